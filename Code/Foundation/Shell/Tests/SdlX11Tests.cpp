// The shell on a real X11 server. Runs only through the ShellX11 test, which starts a virtual
// X server (xvfb-run) and sets ENGINE_X11_TEST.

#include "ShellTestSupport.h"

#include <cstdlib>
#include <string>

using namespace shelltest;

TEST(ShellX11, MainWindowHasX11Handles)
{
    if (std::getenv("ENGINE_X11_TEST") == nullptr)
        GTEST_SKIP() << "needs an X server: run through the ShellX11 test (xvfb-run)";
    testing::internal::CaptureStdout();
    core::UniquePtr<shell::Shell> shell = MakeShell();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell->IsRunning()) << SDL_GetError();
    EXPECT_NE(out.find("[Shell] SDL video driver: x11 | main window WSI: X11\n"), std::string::npos) << out;
    shell::NativeWindowHandle handle = shell->MainWindow()->NativeHandle();
    EXPECT_EQ(handle.system, shell::WindowSystem::X11);
    EXPECT_NE(handle.display, nullptr);
    EXPECT_NE(handle.window, nullptr);
}
