/*
 * Pins the default values of a shell description and the behaviour of the window and shell base
 * classes, reached through the fake window and fake shell.
 */
#include "FakeShell.h"

#include <gtest/gtest.h>

namespace
{
    using shelltest::FakeShell;
    using shelltest::FakeWindow;

    TEST(ShellBaseTest, DescriptionDefaults)
    {
        shell::ShellDesc desc;
        EXPECT_EQ(desc.title, core::StringView("Shell"));
        EXPECT_EQ(desc.width, 1280);
        EXPECT_EQ(desc.height, 720);
        EXPECT_FALSE(desc.hasPosition);
        EXPECT_TRUE(desc.resizable);
        EXPECT_FALSE(desc.borderless);
        EXPECT_EQ(desc.fullscreenMode, 0);
        EXPECT_FALSE(desc.hidden);
        EXPECT_FALSE(desc.imeCompositionUi);
    }

    TEST(ShellBaseTest, WindowBaseBodiesAreHarmless)
    {
        FakeWindow window(7, 300, 200);
        window.pixelScale = 2;
        // The safe area starts at the origin and is in pixels: 300 x 200 at a scale of 2 gives 600
        // x 400.
        core::Rectangle area = window.SafeArea();
        EXPECT_EQ(area.x, 0.0f);
        EXPECT_EQ(area.y, 0.0f);
        EXPECT_EQ(area.width, 600.0f);
        EXPECT_EQ(area.height, 400.0f);
        // 2 x 2 pixels of 4 bytes fill the 16 bytes exactly.
        const u8 pixels[16] = {};
        EXPECT_FALSE(window.PresentPixels(core::Span<const u8>(pixels, 16), 2, 2));
        window.SetTextInputArea(1, 2, 3, 4, 5);
        window.SetIcon({});
        window.Show();
    }

    TEST(ShellBaseTest, ShellBaseBodiesAndMainWindow)
    {
        FakeShell shell;
        shell::Shell& base = shell;
        ASSERT_NE(base.MainWindow(), nullptr);
        EXPECT_EQ(base.MainWindow(), shell.manager.MainWindow());
        // The qualified call bypasses virtual dispatch, so the body in Shell runs even where the
        // fake has an override.
        EXPECT_FALSE(base.Shell::ShouldSkipFrame());
        base.HandleShellRequest();
        core::Array<shell::DroppedFile> files;
        base.Shell::TakeDroppedFiles(files);
        EXPECT_TRUE(files.IsEmpty());
        // No handler is installed until a user of the shell sets one.
        EXPECT_FALSE(static_cast<bool>(base.m_onSuspend));
        EXPECT_FALSE(static_cast<bool>(base.m_onResume));
        EXPECT_FALSE(static_cast<bool>(base.m_onQuitRequest));
    }
} // namespace
