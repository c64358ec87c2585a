// The SDL shell's start, windows, full screen, displays, text input, clipboard, suspension,
// dialogs and path revealing, under SDL's dummy video driver.

#include "FakeShell.h"
#include "Shell/FileDialogs.h"
#include "ShellTestSupport.h"

#include <string>

using namespace shelltest;

namespace
{
    // Checks the shell as a whole on a display that exists only inside SDL: starting and failing
    // to start, windows and full screen, text input, clipboard, suspension, dialogs, pixels and
    // cursors. Each test makes a shell of its own, acts through its interface and compares the
    // result with what the shell reports, what SDL reports or what was logged. Some effects are
    // immediate and others wait for a pump or a flush, and several tests exist to pin down which
    // is which.
    SDL_Window* PlatformWindow(shell::ShellWindow* window)
    {
        return window != nullptr ? SDL_GetWindowFromID(window->Id()) : nullptr;
    }
} // namespace

TEST(SdlShell, FailedStartLeavesNoWindowAndDoesNotQuitSdl)
{
    // Someone else holds SDL's event part: a shell whose start fails must not shut SDL down.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // The override priority lets this hint win over a driver chosen elsewhere. No driver has this
    // name, so the video start must fail.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "bogus", SDL_HINT_OVERRIDE);
    {
        core::UniquePtr<shell::Shell> shell = MakeShell();
        // A failed start still yields a shell object, one that is not running and has no windows.
        // Callers have to ask IsRunning rather than test the pointer.
        ASSERT_TRUE(shell);
        EXPECT_FALSE(shell->IsRunning());
        EXPECT_EQ(shell->MainWindow(), nullptr);
        EXPECT_TRUE(shell->Windows().Windows().IsEmpty());
        // Pumping a shell that never started must do no harm.
        shell->PumpEvents();
    }
    // The inner block has destroyed the shell by now, so this also covers its destructor.
    EXPECT_NE(SDL_WasInit(SDL_INIT_EVENTS), 0u);
    // Gives up the hold taken at the start. SDL also forgets its hints here, so the false driver
    // name does not reach later tests.
    SDL_Quit();
}

TEST(SdlShell, WritesTheStartLine)
{
    // The line is written while the shell is being made, so the capture has to start first.
    testing::internal::CaptureStdout();
    core::UniquePtr<shell::Shell> shell = MakeShell();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell->IsRunning());
    // Compares the whole output, so any further line printed during the start fails this test.
    EXPECT_EQ(out, "[Info] Shell: SDL video driver: dummy | main window WSI: Unknown\n");
    shell::NativeWindowHandle handle = shell->MainWindow()->NativeHandle();
    EXPECT_EQ(handle.system, shell::WindowSystem::Unknown);
    // A window system that is not known offers no native pointers, so code that uses the handle
    // must check the system first.
    EXPECT_EQ(handle.display, nullptr);
    EXPECT_EQ(handle.window, nullptr);
}

TEST(SdlShell, MainWindowTakesTheDescription)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::ShellWindow* main = shell->MainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Width(), 320);
    EXPECT_EQ(main->Height(), 200);
    EXPECT_EQ(main->PixelWidth(), 320);
    EXPECT_FLOAT_EQ(main->DisplayScale(), 1.0f);
    // Nothing covers part of this window, so the safe area is all of it.
    core::Rectangle safe = main->SafeArea();
    EXPECT_EQ(safe.x, 0.0f);
    EXPECT_EQ(safe.width, 320.0f);
    EXPECT_EQ(safe.height, 200.0f);
    u32 flags = SDL_GetWindowFlags(PlatformWindow(main));
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_NE(flags & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN, 0u);
    main->SetSize(400, 300);
    // The new size is visible at once, without a pump in between.
    EXPECT_EQ(main->Width(), 400);
    EXPECT_TRUE(main->IsOpen());
}

TEST(SdlShell, FullscreenModes)
{
    // One start with a given mode and size, the full screen flags the window must end up with, and
    // whether a warning is due.
    struct Case
    {
        u8 mode;
        i32 width;
        i32 height;
        u32 wantFlags;
        bool warns;
    };
    // Mode 1 asks for a display mode of its own. At 5000x5000 none is large enough, so the
    // desktop's is used and a warning is logged. Mode 2 asks for the desktop's directly and does
    // not warn; the unknown mode 7 is treated the same way.
    const Case cases[] = {
        // The dummy display's one mode is 1024x768, the smallest at least as large as 800x600.
        {1, 800, 600, SDL_WINDOW_FULLSCREEN, false},
        {1, 5000, 5000, SDL_WINDOW_FULLSCREEN_DESKTOP, true},
        {2, 320, 200, SDL_WINDOW_FULLSCREEN_DESKTOP, false},
        {7, 320, 200, SDL_WINDOW_FULLSCREEN_DESKTOP, false},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case and before the shell, so a warning from one case cannot count
        // for the next.
        LogCapture log;
        shell::ShellDesc desc = HiddenDesc();
        desc.fullscreenMode = c.mode;
        desc.width = c.width;
        desc.height = c.height;
        core::UniquePtr<shell::Shell> shell = MakeShell(desc);
        ASSERT_TRUE(shell->IsRunning());
        u32 flags = SDL_GetWindowFlags(PlatformWindow(shell->MainWindow()));
        // SDL's desktop flag contains the plain full screen bit plus one more. Masking with it and
        // comparing the whole result tells the two kinds apart, where a test for non-zero could
        // not.
        EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN_DESKTOP, c.wantFlags) << int(c.mode) << " " << c.width;
        std::string warning =
            "no fullscreen mode near " + std::to_string(c.width) + "x" + std::to_string(c.height) + "; the desktop's is used";
        EXPECT_EQ(log.Has(core::LogLevel::Warning, warning), c.warns) << warning;
    }
}

// The role of main window is not passed on: when the main window goes, the shell has none, even
// with another window open.
TEST(SdlShell, SecondWindowNeverBecomesMain)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::WindowManager& windows = shell->Windows();
    shell::ShellWindow* main = shell->MainWindow();
    core::Result<shell::ShellWindow*> second = windows.CreateWindow(HiddenDesc());
    ASSERT_TRUE(second.HasValue());
    EXPECT_EQ(windows.Windows().Size(), 2u);
    EXPECT_EQ(windows.FindWindow(second.Value()->Id()), second.Value());
    EXPECT_EQ(shell->MainWindow(), main);

    // A window of another manager is left alone.
    FakeWindow foreign(main->Id());
    // The foreign window carries the main window's id on purpose. A manager that looked it up by
    // id would destroy its own main window here.
    windows.DestroyWindow(&foreign);
    windows.FlushDestroyedWindows();
    EXPECT_TRUE(foreign.IsOpen());
    EXPECT_EQ(windows.Windows().Size(), 2u);

    windows.DestroyWindow(main);
    // Still a valid pointer: destroying closes the window and stops the shell at once, but the
    // object lives on until the flush. After the flush, main must not be used again.
    EXPECT_FALSE(main->IsOpen());
    EXPECT_FALSE(shell->IsRunning());
    EXPECT_EQ(windows.Windows().Size(), 2u);
    windows.FlushDestroyedWindows();
    ASSERT_EQ(windows.Windows().Size(), 1u);
    EXPECT_EQ(windows.Windows()[0], second.Value());
    EXPECT_EQ(shell->MainWindow(), nullptr);
    EXPECT_FALSE(shell->IsRunning());
}

TEST(SdlShell, RequestQuitStopsTheShell)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    EXPECT_TRUE(shell->IsRunning());
    // Takes effect at once and needs no pump.
    shell->RequestQuit();
    EXPECT_FALSE(shell->IsRunning());
}

TEST(SdlShell, TextInputRestartsOnlyForAnotherKind)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::ShellWindow* main = shell->MainWindow();
    main->StartTextInput(shell::TextInputKind::Password);
    EXPECT_TRUE(main->IsTextInputActive());
    EXPECT_EQ(main->ActiveTextInputKind(), shell::TextInputKind::Password);
    EXPECT_TRUE(SDL_IsTextInputActive());

    // Stopped behind the window's back: a second Password start must not restart it.
    SDL_StopTextInput();
    // The window compares with the kind it remembers and does nothing if it is the same, so SDL
    // stays off here. That shows that no restart took place.
    main->StartTextInput(shell::TextInputKind::Password);
    EXPECT_FALSE(SDL_IsTextInputActive());

    main->StartTextInput(shell::TextInputKind::Text);
    EXPECT_TRUE(SDL_IsTextInputActive());
    EXPECT_EQ(main->ActiveTextInputKind(), shell::TextInputKind::Text);

    // No such kind exists; it falls back to plain text.
    main->StartTextInput(static_cast<shell::TextInputKind>(9));
    EXPECT_EQ(main->ActiveTextInputKind(), shell::TextInputKind::Text);

    main->StopTextInput();
    EXPECT_FALSE(main->IsTextInputActive());
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST(SdlShell, ClipboardRoundTrip)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    // The view ends after six bytes with no terminator there, so the shell has to respect its
    // length and not read on to the end of the literal.
    shell->SetClipboardText(core::StringView("copied text", 6));
    EXPECT_TRUE(shell->HasClipboardText());
    EXPECT_EQ(shell->GetClipboardText(), "copied");
}

TEST(SdlShell, ListsTheDummyDisplay)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    core::Span<const shell::DisplayInfo> displays = shell->Windows().Displays();
    ASSERT_EQ(displays.Size(), 1u);
    EXPECT_EQ(displays[0].id, 0u);
    EXPECT_TRUE(displays[0].primary);
    EXPECT_EQ(displays[0].bounds.w, 1024);
    EXPECT_EQ(displays[0].bounds.h, 768);
    EXPECT_EQ(displays[0].usableBounds.w, 1024);
    EXPECT_FLOAT_EQ(displays[0].contentScale, 1.0f);
    shell::ShellCapabilities capabilities = shell->Windows().Capabilities();
    EXPECT_TRUE(capabilities.supportsWindows);
    EXPECT_TRUE(capabilities.supportsWindowPositioning);
}

// No pump runs between a push and its check: these notices act while the event is being pushed,
// since a program going to the background may not reach another pump.
TEST(SdlShell, BackgroundNoticesSuspendOnce)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    int suspends = 0;
    int resumes = 0;
    shell->m_onSuspend = [&suspends]() { ++suspends; };
    shell->m_onResume = [&resumes]() { ++resumes; };

    SDL_Event event{};
    event.type = SDL_APP_DIDENTERFOREGROUND;
    Push(event);
    // Coming to the foreground without having been suspended is not a resume.
    EXPECT_EQ(resumes, 0);

    event.type = SDL_APP_WILLENTERBACKGROUND;
    Push(event);
    Push(event);
    // Two notices in a row count as one suspension.
    EXPECT_EQ(suspends, 1);
    EXPECT_TRUE(shell->ShouldSkipFrame());
    shell->PumpEvents();
    // The pump does not lift the suspension; only the foreground notice does.
    EXPECT_TRUE(shell->ShouldSkipFrame());

    event.type = SDL_APP_DIDENTERFOREGROUND;
    Push(event);
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(shell->ShouldSkipFrame());
    EXPECT_TRUE(shell->IsRunning());
}

TEST(SdlShell, EmptyOpenPathLogsNothing)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    // Made after the shell, so the line logged at its start is not counted.
    LogCapture log;
    shell->Dialogs().OpenPath(core::StringView());
    EXPECT_TRUE(log.records.empty());
}

TEST(SdlShell, DialogsCompleteEmptyOnTheNextPump)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    int calls = 0;
    // A value that no result would give, so the 0 below proves the callback set it.
    usize lastCount = 99;
    shell::FileDialogCallback callback = [&](core::Span<const shell::WideString> paths) {
        ++calls;
        lastCount = paths.Size();
    };
    shell::FileFilter filters[] = {{"Images", "png;jpg"}};
    shell->Dialogs().OpenFile(std::move(callback), core::Span<const shell::FileFilter>(filters), "/tmp", true, 0);
    // The dialog service has taken the callback over, and the caller's is left empty.
    EXPECT_FALSE(static_cast<bool>(callback));
    shell::FileDialogCallback folder = [&](core::Span<const shell::WideString> paths) {
        ++calls;
        lastCount = paths.Size();
    };
    shell->Dialogs().OpenFolder(std::move(folder), "", false, shell->MainWindow()->Id());
    // The answer never comes from inside the call. A caller can finish its own setup before the
    // callback runs.
    EXPECT_EQ(calls, 0);
    shell->PumpEvents();
    EXPECT_EQ(calls, 2);
    // Without a real dialog there is no choice to report; the callback still runs, with an empty
    // list, as the caller may be waiting for it.
    EXPECT_EQ(lastCount, 0u);
    shell->PumpEvents();
    // Each request is answered once and then forgotten.
    EXPECT_EQ(calls, 2);
}

TEST(SdlShell, PresentsPixelsScaledAndUnscaled)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::ShellWindow* main = shell->MainWindow();
    // Four bytes for each pixel of the 320 by 200 window.
    std::vector<u8> pixels(320 * 200 * 4, 0x80);
    EXPECT_TRUE(main->PresentPixels(core::Span<const u8>(pixels.data(), pixels.size()), 320, 200));
    // The image is smaller than the window and has to be scaled up. It needs 64 * 32 * 4 = 8192
    // bytes, which is exactly the length given.
    EXPECT_TRUE(main->PresentPixels(core::Span<const u8>(pixels.data(), 64 * 32 * 4), 64, 32));
    // Too few bytes for the size.
    EXPECT_FALSE(main->PresentPixels(core::Span<const u8>(pixels.data(), 10), 64, 32));
    // The icon only points at the pixels, so the buffer has to outlive the SetIcon call.
    shell::IconImage icon{pixels.data(), 16, 16};
    main->SetIcon(core::Span<const shell::IconImage>(&icon, 1));
}

TEST(SdlShell, MouseModesAndCursors)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::MouseState* mouse = shell->Input().Mouse();
    EXPECT_FALSE(mouse->IsRelativeMode());
    mouse->SetRelativeMode(true);
    EXPECT_TRUE(mouse->IsRelativeMode());
    // Asking twice is not counted: a single switch off ends the mode.
    mouse->SetRelativeMode(true);
    mouse->SetRelativeMode(false);
    EXPECT_FALSE(mouse->IsRelativeMode());

    EXPECT_TRUE(mouse->IsCursorVisible());
    mouse->SetCursorVisible(false);
    EXPECT_FALSE(mouse->IsCursorVisible());
    mouse->SetCursorVisible(true);
    // Every shape, twice (the second time from the cache), and one past the end.
    for (i32 shape = 0; shape <= shell::kCursorShapeCount; ++shape)
    {
        mouse->SetCursor(static_cast<shell::CursorShape>(shape));
        mouse->SetCursor(static_cast<shell::CursorShape>(shape));
    }
    mouse->SetCapture(true);
    mouse->SetCapture(false);
    // The position depends on the desktop, so only the call itself is exercised.
    static_cast<void>(mouse->GlobalX());
    // A number out of range must be harmless: with nothing pressed it reads the same as number 0.
    // The next line checks the keyboard in the same way.
    EXPECT_EQ(mouse->IsDown(7), mouse->IsDown(0));
    EXPECT_EQ(shell->Input().Keyboard()->IsDown(500), shell->Input().Keyboard()->IsDown(0));
}
