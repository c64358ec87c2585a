// The shell on a real X11 server. Runs only through the ShellX11 test, which starts a virtual
// X server (xvfb-run) and sets ENGINE_X11_TEST.

#include "ShellTestSupport.h"

#include <cstdlib>
#include <string>

#if defined(SHELL_WITH_XLIB)
#include <X11/Xlib.h>
#endif

using namespace shelltest;

TEST(ShellX11, MainWindowHasX11Handles)
{
    if (std::getenv("ENGINE_X11_TEST") == nullptr)
        GTEST_SKIP() << "needs an X server: run through the ShellX11 test (xvfb-run)";
    testing::internal::CaptureStdout();
    core::UniquePtr<shell::Shell> shell = MakeShell();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell->IsRunning()) << SDL_GetError();
    EXPECT_NE(out.find("[Info] Shell: SDL video driver: x11 | main window WSI: X11\n"), std::string::npos) << out;
    shell::NativeWindowHandle handle = shell->MainWindow()->NativeHandle();
    EXPECT_EQ(handle.system, shell::WindowSystem::X11);
    EXPECT_NE(handle.display, nullptr);
    EXPECT_NE(handle.window, nullptr);
}

#if defined(SHELL_WITH_XLIB)
TEST(ShellX11, AMainWindowDestroyedByAnotherClientClosesTheShell)
{
    if (std::getenv("ENGINE_X11_TEST") == nullptr)
        GTEST_SKIP() << "needs an X server: run through the ShellX11 test (xvfb-run)";
    testing::internal::CaptureStdout();
    core::UniquePtr<shell::Shell> shell = MakeShell();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell->IsRunning()) << SDL_GetError();
    // A quit handler that refuses does not keep a window that no longer exists.
    shell->m_onQuitRequest = [] { return false; };
    const u32 mainId = shell->Windows().MainWindow()->Id();
    shell::NativeWindowHandle handle = shell->MainWindow()->NativeHandle();
    ASSERT_EQ(handle.system, shell::WindowSystem::X11);

    // Another client destroys the window, as a window manager's kill or xdotool windowclose does.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, static_cast<Window>(reinterpret_cast<uintptr_t>(handle.window)));
    XSync(other, False);
    XCloseDisplay(other);

    bool closeEvent = false;
    for (int pump = 0; pump < 100 && shell->IsRunning(); ++pump)
    {
        shell->PumpEvents();
        for (const shell::WindowEvent& event : shell->Windows().Events())
            closeEvent = closeEvent || (event.kind == shell::WindowEventKind::CloseRequested && event.windowId == mainId);
        // The requests a frame makes of its window (its size, the cursor) must not end the process.
        shell->MainWindow()->SetTitle("still here");
        SDL_Delay(5);
    }
    EXPECT_FALSE(shell->IsRunning());
    EXPECT_TRUE(closeEvent);
    // Destroying the shell destroys the window once more; that error is not fatal either.
    shell.Reset();
    SUCCEED();
}
#endif
