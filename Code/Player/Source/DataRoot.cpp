/*
 * Finds the engine's data folder and puts a file system on it. MountContent takes the host's own
 * mount if there is one, otherwise the folder given as an option, otherwise the result of a search
 * upwards from the executable's folder and then from the working folder. Between these functions
 * an empty string means "not found". When nothing is found the mount asks for an exit but is still
 * given a file system.
 */
#include "Player/DataRoot.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"

namespace player
{
    namespace
    {
        // Paths the platform reports are taken up to this many bytes.
        constexpr usize kPathBufferSize = 4096;

        // Both kinds of slash count on every platform, so mixed paths are split correctly.
        bool IsSeparator(char c)
        {
            return c == '/' || c == '\\';
        }
    } // namespace

    // The marker file alone decides; a folder that is merely called Data does not qualify.
    bool IsDataRoot(StringView dir)
    {
        WideString marker = core::JoinPath(dir, kDataRootMarker, core::DefaultAllocator());
        return platform::FileExists(marker.CStr());
    }

    // Tests the Data folder beside each level of the path. From "/opt/app/bin" it tries
    // /opt/app/bin/Data, /opt/app/Data and /opt/Data; the next cut leaves an empty view, which
    // ends the loop. Each round drops at least one character, so the walk always finishes.
    WideString SearchUpForDataRoot(StringView start)
    {
        // A view into the caller's text that is shortened in place; nothing is copied.
        StringView dir = start;
        while (!dir.IsEmpty())
        {
            WideString candidate = core::JoinPath(dir, "Data", core::DefaultAllocator());
            if (IsDataRoot(candidate.View()))
                return candidate;
            usize cut = dir.Size();
            while (cut > 0 && !IsSeparator(dir[cut - 1]))
                --cut;
            // No separator left: the walk ends. Otherwise the parent is the text before the last one.
            dir = cut == 0 ? StringView() : dir.SubStr(0, cut - 1);
        }
        return WideString();
    }

    // The executable's folder has priority, and the working folder is searched only if that fails.
    // The error is logged once, after both have failed.
    WideString FindDataRoot(StringView executableDirectory, StringView workingDirectory)
    {
        WideString root = SearchUpForDataRoot(executableDirectory);
        if (root.IsEmpty())
            root = SearchUpForDataRoot(workingDirectory);
        if (root.IsEmpty())
        {
            core::Log(core::LogLevel::Error, "VFS",
                      "no data root found (searched up from exe dir '{}' and cwd '{}' for a Data/.dataroot marker) - "
                      "put Data/ beside the executable or pass --data-root <dir>",
                      executableDirectory, workingDirectory);
        }
        return root;
    }

    WideString ResolveDataRoot(StringView option, StringView executableDirectory, StringView workingDirectory)
    {
        if (option.IsEmpty())
            return FindDataRoot(executableDirectory, workingDirectory);
        // A given folder that has no marker is an error and does not fall back to the search, so a
        // mistyped path cannot quietly select other data.
        if (IsDataRoot(option))
            return WideString(option);
        core::Log(core::LogLevel::Error, "VFS", "--data-root '{}' is not a data root (no {} marker inside it)", option,
                  kDataRootMarker);
        return WideString();
    }

    WideString WorkingDirectory()
    {
        char buffer[kPathBufferSize];
        usize length = platform::CurrentDirectory(buffer, sizeof(buffer));
        // A length that reaches the buffer size is treated as a failure, because a cut path could
        // name a different folder.
        if (length == 0 || length >= sizeof(buffer))
            return WideString();
        return WideString(StringView(buffer, length));
    }

    WideString ExecutableDirectory()
    {
        char buffer[kPathBufferSize];
        usize length = platform::ExecutablePath(buffer, sizeof(buffer));
        if (length == 0 || length >= sizeof(buffer))
            return WideString();
        // Drops the file name: for "/opt/app/player" the loop stops at length 9, just after the
        // last slash, and the return below takes 8 characters, "/opt/app".
        while (length > 0 && !IsSeparator(buffer[length - 1]))
            --length;
        if (length == 0)
            return WideString();
        return WideString(StringView(buffer, length - 1));
    }

    ContentMount MountContent(bool hostMountGiven, StringView dataRootOption, StringView executableDirectory,
                              StringView workingDirectory)
    {
        ContentMount mount;
        if (hostMountGiven)
        {
            core::Log(core::LogLevel::Info, "App", "data root: the mount the host gave");
            // The data root stays empty and no file system is made here, as the host has its own
            // mount.
            return mount;
        }
        mount.dataRoot = ResolveDataRoot(dataRootOption, executableDirectory, workingDirectory);
        core::Allocator* allocator = core::DefaultAllocator();
        if (!mount.dataRoot.IsEmpty())
        {
            core::Log(core::LogLevel::Info, "App", "data root: {}", mount.dataRoot.View());
            // The allocator appears twice: the first is for making the object, the second is
            // handed to its constructor.
            mount.fileSystem = core::MakeUnique<core::DirectoryFileSystem>(allocator, mount.dataRoot.View(), allocator);
            return mount;
        }
        core::Log(core::LogLevel::Error, "App",
                  "no data root - cannot start (expected Data/.dataroot beside the executable or up the tree, or "
                  "--data-root <dir>)");
        // The caller must look at this flag: the file system made below is present even though no
        // data root was found.
        mount.requestExit = true;
        WideString fallback = core::JoinPath(executableDirectory, "Data", allocator);
        mount.fileSystem = core::MakeUnique<core::DirectoryFileSystem>(allocator, fallback.View(), allocator);
        return mount;
    }

    ContentMount MountContent(bool hostMountGiven, StringView dataRootOption)
    {
        // With a host mount the directories are not needed, so the platform is not asked for them.
        if (hostMountGiven)
            return MountContent(true, dataRootOption, StringView(), StringView());
        WideString executableDirectory = ExecutableDirectory();
        WideString workingDirectory = WorkingDirectory();
        return MountContent(false, dataRootOption, executableDirectory.View(), workingDirectory.View());
    }
} // namespace player
