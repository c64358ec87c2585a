/*
 * Fallback behaviour for the shell interfaces: an implementation that overrides none of these gets
 * requests that do nothing, a window that reports pixels as not presented, and frames that are not
 * skipped.
 */
#include "Shell/Shell.h"

#include "Shell/FileDialogs.h"
#include "Shell/ShellWindow.h"
#include "Shell/WindowManager.h"

namespace shell
{
    ShellWindow::~ShellWindow() = default;

    core::Rectangle ShellWindow::SafeArea() const
    {
        // The sizes come from the derived window's overrides, so one reporting 1280 by 960 pixels
        // gets the area (0, 0, 1280, 960).
        return core::Rectangle(0.0f, 0.0f, static_cast<f32>(PixelWidth()), static_cast<f32>(PixelHeight()));
    }

    void ShellWindow::SetTextInputArea(i32, i32, i32, i32, i32) {}

    void ShellWindow::SetIcon(core::Span<const IconImage>) {}

    void ShellWindow::Show() {}

    bool ShellWindow::PresentPixels(core::Span<const u8>, u32, u32)
    {
        return false;
    }

    WindowManager::~WindowManager() = default;

    FileDialogs::~FileDialogs() = default;

    Shell::~Shell() = default;

    ShellWindow* Shell::MainWindow()
    {
        return Windows().MainWindow();
    }

    bool Shell::ShouldSkipFrame() const
    {
        return false;
    }

    void Shell::HandleShellRequest() {}

    void Shell::TakeDroppedFiles(core::Array<DroppedFile>&) {}
} // namespace shell
