#pragma once
// WindowManager: makes, owns, lists and destroys the shell's windows, and keeps the window events
// of the last pump and the display list. Slot order is binding.

#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    class ShellWindow;

    // Owner of every ShellWindow; spans it returns stay valid until the next change of that list.
    class WindowManager
    {
    public:
        WindowManager() = default;
        virtual ~WindowManager();
        WindowManager(const WindowManager&) = delete;
        WindowManager& operator=(const WindowManager&) = delete;

        // A new window (the first becomes the main window); error Unknown when the platform refuses.
        virtual core::Result<ShellWindow*> CreateWindow(const ShellDesc& desc) = 0;
        // For a window of this manager: marks it closed and queues it for FlushDestroyedWindows.
        virtual void DestroyWindow(ShellWindow* window) = 0;
        // Every live window, in creation order.
        virtual core::Span<ShellWindow* const> Windows() const = 0;
        // The main window, or null once it is gone.
        virtual ShellWindow* MainWindow() const = 0;
        // The first window with that id, or null.
        virtual ShellWindow* FindWindow(u32 id) const = 0;
        // The window events of the last pump.
        virtual core::Span<const WindowEvent> Events() const = 0;
        virtual core::Span<const DisplayInfo> Displays() const = 0;
        virtual ShellCapabilities Capabilities() const = 0;
        // Destroys every window queued by DestroyWindow.
        virtual void FlushDestroyedWindows() = 0;
    };
} // namespace shell
