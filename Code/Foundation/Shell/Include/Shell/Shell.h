#pragma once
// Shell: the engine's one contact with the operating system's windowing and event layer. It owns
// the window manager, the raw input state and the file dialogs, pumps events once per frame and
// tells the engine loop when the application goes to the background. Slot order is binding.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    class WindowManager;
    class ShellWindow;
    class ShellInput;
    class FileDialogs;

    // The process's shell; made before anything that needs a window and destroyed last.
    class Shell
    {
    public:
        Shell() = default;
        virtual ~Shell();
        Shell(const Shell&) = delete;
        Shell& operator=(const Shell&) = delete;

        virtual WindowManager& Windows() = 0;
        // The window manager's main window, or null when there is none.
        virtual ShellWindow* MainWindow();
        // The raw input state the event pump fills.
        virtual ShellInput& Input() = 0;
        virtual FileDialogs& Dialogs() = 0;
        // Turns the platform's pending events into window events and input state.
        virtual void PumpEvents() = 0;
        // Running, with a main window that is open.
        virtual bool IsRunning() const = 0;
        virtual void RequestQuit() = 0;
        // True while the application is in the background; the base answers false.
        virtual bool ShouldSkipFrame() const;
        // Called in a frame in which the GUI asks for the shell; the base does nothing.
        virtual void HandleShellRequest();
        // Appends the pending dropped files in drop order and forgets them; the base does nothing.
        virtual void TakeDroppedFiles(core::Array<DroppedFile>& files);
        virtual void SetClipboardText(StringView text) = 0;
        // The clipboard's text; empty when there is none.
        virtual WideString GetClipboardText() = 0;
        virtual bool HasClipboardText() = 0;

        // Asked before a quit or a close of the main window is honoured; false vetoes it.
        core::Function<bool()> m_onQuitRequest;
        // Called once when the application goes to the background (the engine loop sets it).
        core::Function<void()> m_onSuspend;
        // Called once when it comes back (the engine loop sets it).
        core::Function<void()> m_onResume;
    };
} // namespace shell
