#pragma once
// A polling change watcher over any mount with listing and status facets.

#include "Core/Containers/HashMap.h"
#include "Core/FileSystem/FileSystem.h"

namespace core
{
    // Watches directories of a mount by comparing file sizes and times between polls.
    // It has no timer or thread: the owner decides when to poll.
    class DirectoryWatcher final : public FileWatcher
    {
    public:
        // Over `fileSystem`, which it does not own and which must outlive it.
        explicit DirectoryWatcher(FileSystem* fileSystem);

        // Adds the directory (once) and records its files as the baseline, without reporting.
        void Watch(StringView directory) override;
        // Removes the directory from the watched list and rebuilds the baseline.
        void Unwatch(StringView directory) override;
        // Forgets the baseline and records every watched directory again, without reporting.
        void Rebuild();
        // Appends new, changed and vanished files; true when any was appended.
        bool Poll(Array<WideString>& changes) override;

        // The watched directories in the order they were added.
        const Array<WideString>& Watched() const { return m_watched; }

    private:
        struct FileState
        {
            u64 size = 0;
            i64 modificationTime = 0;
            bool seen = false;
        };

        void ScanWatched(StringView directory, Array<WideString>* changes);
        void Scan(StringView directory, Array<WideString>* changes, u32 depth, u32& budget);

        FileSystem* m_fileSystem;
        Array<WideString> m_watched;
        HashMap<WideString, FileState> m_snapshot;
    };
} // namespace core
