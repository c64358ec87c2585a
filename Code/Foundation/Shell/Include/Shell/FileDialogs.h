#pragma once
// FileDialogs: the platform's open, save and folder dialogs, and revealing a path in the file
// browser. Slot order is binding.

#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    // Receives the chosen paths (empty when the dialog was cancelled or failed); it may run on
    // the platform's dialog thread.
    using FileDialogCallback = core::Function<void(core::Span<const WideString>)>;

    // Starts dialogs that return at once and report through their callback.
    class FileDialogs
    {
    public:
        FileDialogs() = default;
        virtual ~FileDialogs();
        FileDialogs(const FileDialogs&) = delete;
        FileDialogs& operator=(const FileDialogs&) = delete;

        // Takes the callback over (the caller's is left empty); windowId 0 means no parent.
        virtual void OpenFile(FileDialogCallback&& callback, core::Span<const FileFilter> filters,
                              StringView defaultLocation, bool allowMany, u32 windowId) = 0;
        virtual void SaveFile(FileDialogCallback&& callback, core::Span<const FileFilter> filters,
                              StringView defaultLocation, u32 windowId) = 0;
        virtual void OpenFolder(FileDialogCallback&& callback, StringView defaultLocation, bool allowMany,
                                u32 windowId) = 0;
        // Shows the path in the operating system's file browser.
        virtual void OpenPath(StringView path) = 0;
    };
} // namespace shell
