#pragma once
// What the entry point, project loading and the application share: the user's folder for what
// the player writes, the reader of project-settings documents and the options record the entry
// point hands to the player application. Main thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class FileSystem;
    class PackFileSystem;
} // namespace core

namespace project
{
    class ProjectSettings;
} // namespace project

namespace player
{
    using core::StringView;
    using core::WideString;

    // The folder of everything the player writes for the user (profiles), below the user's data folder.
    inline constexpr const char* kUserFolder = "rezirivaduzadod";
    // A user data base this long or longer is not used.
    inline constexpr usize kUserDataBaseLimit = 1024;

    // The folder joined to a base; the bare folder when the base is empty or 1024 bytes or longer.
    WideString UserDataPathFrom(StringView base, StringView folder);
    // UserDataPathFrom with the platform's local data folder (XDG_DATA_HOME, else ~/.local/share).
    WideString UserDataPath(StringView folder);
    // The running executable's full file name; empty when unknown.
    WideString ExecutablePath();

    // Reads a project-settings document through the mount: NotFound when the file does not open,
    // Internal when it is not an XML document, else Ok or the reader's first error (the record
    // keeps what was read before it).
    core::ErrorCode ReadProjectSettingsFile(core::FileSystem& fs, project::ProjectSettings& settings, StringView fileName);
    // The same, with what kept a file that opened from reading in `problem` (the key and the text
    // of a value that does not read, or why the document is no XML); empty when it read or did
    // not open.
    core::ErrorCode ReadProjectSettingsFile(core::FileSystem& fs, project::ProjectSettings& settings, StringView fileName,
                                            WideString& problem);

    // What the entry point settles and moves into the player application.
    struct PlayerOptions
    {
        WideString projectPath;
        // The host's project mount and content pack (owned), or empty.
        core::UniquePtr<core::FileSystem> projectMount;
        core::UniquePtr<core::PackFileSystem> contentPack;
        WideString sceneName;
        WideString qualityLabel;
        // Seconds of frame time after which the run ends with code 0; 0 never.
        f32 exitAfter = 0.0f;
        // Seconds of frame time from the startup scene's start (or the start, without one) after
        // which the run ends with code 0; 0 never. Loading frames do not count.
        f32 exitAfterRunning = 0.0f;
    };
} // namespace player
