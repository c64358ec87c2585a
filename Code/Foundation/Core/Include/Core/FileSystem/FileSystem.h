#pragma once
// Mounts: the interface that maps paths to streams, and its optional facets (listing, writing,
// file status, change watching). A facet is implemented by the mount object itself, so asking
// for one is a pointer adjustment.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/IO/Stream.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class FileLister;
    class FileWriter;
    class FileStat;
    class ChangeSource;
    class FileWatcher;

    // One entry of a directory listing: its name without the directory.
    struct DirectoryEntry
    {
        WideString name;
        bool isDirectory = false;
    };

    // Status of a file: byte count and last-write time in Unix seconds.
    struct FileInfo
    {
        u64 size = 0;
        i64 modificationTime = 0;
    };

    // A mount: opens paths of its namespace as streams.
    class FileSystem
    {
    public:
        virtual ~FileSystem() = default;
        // A stream on the path in that mode, owned by the caller; empty when it cannot be opened.
        virtual UniquePtr<Stream> Open(StringView path, FileMode mode) = 0;
        // Whether the path exists.
        virtual bool Exists(StringView path) = 0;
        // The listing facet, or null.
        virtual FileLister* Lister() { return nullptr; }
        // The writing facet, or null.
        virtual FileWriter* Writer() { return nullptr; }
        // The change-watching facet, or null.
        virtual ChangeSource* Watchable() { return nullptr; }
        // The file-status facet, or null.
        virtual FileStat* Stat() { return nullptr; }
    };

    // Lists directories of a mount.
    class FileLister
    {
    public:
        virtual ~FileLister() = default;
        // Appends the directory's entries to `entries`.
        virtual ErrorCode List(StringView directory, Array<DirectoryEntry>& entries) = 0;
    };

    // Changes files and directories of a mount.
    class FileWriter
    {
    public:
        virtual ~FileWriter() = default;
        // Replaces (or creates) the file with the bytes.
        virtual ErrorCode WriteFile(StringView path, Span<const u8> bytes) = 0;
        // Deletes the file.
        virtual ErrorCode Delete(StringView path) = 0;
        // Creates the directory; NotSupported unless the mount can.
        virtual ErrorCode CreateDirectory(StringView path);
        // Renames a file; NotSupported unless the mount can.
        virtual ErrorCode Rename(StringView from, StringView to);
        // Removes an empty directory; NotSupported unless the mount can.
        virtual ErrorCode RemoveDirectory(StringView path);
    };

    // Reads file status of a mount.
    class FileStat
    {
    public:
        virtual ~FileStat() = default;
        // Fills info for an existing file; false for a missing path or a directory.
        virtual bool Stat(StringView path, FileInfo& info) = 0;
    };

    // Gives access to the mount's change watcher.
    class ChangeSource
    {
    public:
        virtual ~ChangeSource() = default;
        // The mount's watcher, owned by the mount.
        virtual FileWatcher* Watcher() = 0;
    };

    // Reports files of watched directories that appeared, changed or disappeared.
    class FileWatcher
    {
    public:
        virtual ~FileWatcher() = default;
        // Starts watching a directory (of the mount's namespace).
        virtual void Watch(StringView directory) = 0;
        // Stops watching a directory.
        virtual void Unwatch(StringView directory) = 0;
        // Appends the changed paths to `changes`; true when any was appended.
        virtual bool Poll(Array<WideString>& changes) = 0;
    };
} // namespace core
