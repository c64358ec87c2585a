#pragma once
// The data root: the folder of the engine's own content, marked by a ".dataroot" file directly
// inside it. Found beside the executable or up the tree from it (then from the working
// directory), or given with --data-root; mounted as the content file system. Main thread only.

#include "Core/FileSystem/FileSystem.h"
#include "Core/Text/String.h"

namespace player
{
    using core::StringView;
    using core::WideString;

    // The marker's file name.
    inline constexpr const char* kDataRootMarker = ".dataroot";

    // True when dir holds a marker that is a file (a directory of that name does not count).
    bool IsDataRoot(StringView dir);
    // The first "<folder>/Data" holding the marker, walking from start towards the root (the
    // root itself is never tried); empty when none, and for an empty start.
    WideString SearchUpForDataRoot(StringView start);
    // The search from the executable's folder, then from the working directory; logs (channel
    // "VFS") when both fail and returns empty.
    WideString FindDataRoot(StringView executableDirectory, StringView workingDirectory);
    // The option when it is a data root (unchanged); empty with a "VFS" error when it is not (no
    // search then); the search from both folders when the option is empty.
    WideString ResolveDataRoot(StringView option, StringView executableDirectory, StringView workingDirectory);
    // The process's current directory (at most 4095 bytes); empty when it cannot be read.
    WideString WorkingDirectory();
    // The running executable's folder (its path cut before the last separator); empty when unknown.
    WideString ExecutableDirectory();

    // What the mounting step gives the application.
    struct ContentMount
    {
        // The mount of the data root, owned; null when the host's mount is used.
        core::UniquePtr<core::FileSystem> fileSystem;
        // The resolved data root; empty when the host's mount is used or none was found.
        WideString dataRoot;
        // True when no data root was found: the run must end with exit code 1.
        bool requestExit = false;
    };

    // The application's mounting step. With the host's mount, logs that and does nothing else.
    // Otherwise resolves the data root and mounts it; without one, logs the error, asks for exit
    // and still mounts "<executable folder>/Data" so that start-up can finish and shut down in order.
    ContentMount MountContent(bool hostMountGiven, StringView dataRootOption, StringView executableDirectory,
                              StringView workingDirectory);
    // The same with the process's own executable folder and working directory.
    ContentMount MountContent(bool hostMountGiven, StringView dataRootOption);
} // namespace player
