/*
 * Finds file changes by polling: it compares the size and modification time of each file with
 * those in a snapshot keyed by path. Watch and Unwatch scan without reporting to set the baseline,
 * while Poll scans again and reports new, altered and vanished files. Directories are walked
 * through but are not reported themselves. The file system must outlive the watcher, which keeps a
 * plain pointer to it.
 */
#include "Core/FileSystem/DirectoryWatcher.h"

namespace core
{
    namespace
    {
        // Guards against directory loops on the host (links to a parent are listed as directories):
        // nesting deeper than this is not followed, and one watched directory lists at most this
        // many directories per scan.
        constexpr u32 kMaxScanDepth = 64;
        constexpr u32 kMaxScanDirectories = 65536;
    } // namespace

    DirectoryWatcher::DirectoryWatcher(FileSystem* fileSystem)
        : m_fileSystem(fileSystem), m_watched(DefaultAllocator()), m_snapshot(DefaultAllocator())
    {
    }

    void DirectoryWatcher::Watch(StringView directory)
    {
        for (const WideString& watched : m_watched)
        {
            if (watched == directory)
                return;
        }
        m_watched.PushBack(WideString(directory, DefaultAllocator()));
        // With no change list the scan only records, so files already present are not reported by
        // the next Poll.
        ScanWatched(directory, nullptr);
    }

    void DirectoryWatcher::Unwatch(StringView directory)
    {
        for (usize i = 0; i < m_watched.Size(); ++i)
        {
            if (m_watched[i] == directory)
            {
                m_watched.RemoveAt(i);
                break;
            }
        }
        // Drops the removed directory's files from the snapshot; left there, they would go unseen
        // in the next Poll and be reported as vanished.
        Rebuild();
    }

    void DirectoryWatcher::Rebuild()
    {
        m_snapshot.Clear();
        for (usize i = 0; i < m_watched.Size(); ++i)
            ScanWatched(m_watched[i], nullptr);
    }

    bool DirectoryWatcher::Poll(Array<WideString>& changes)
    {
        usize before = changes.Size();
        // The scans set the mark again on each file they find, so whatever stays unmarked has
        // gone.
        for (auto& entry : m_snapshot)
            entry.value.seen = false;
        for (usize i = 0; i < m_watched.Size(); ++i)
            ScanWatched(m_watched[i], &changes);

        // Paths are gathered first because erasing from the snapshot while iterating over it would
        // disturb the loop.
        Array<WideString> vanished(DefaultAllocator());
        for (const auto& entry : m_snapshot)
        {
            if (!entry.value.seen)
                vanished.PushBack(entry.key);
        }
        for (WideString& path : vanished)
        {
            m_snapshot.Erase(StringView(path));
            changes.PushBack(std::move(path));
        }
        return changes.Size() > before;
    }

    void DirectoryWatcher::ScanWatched(StringView directory, Array<WideString>* changes)
    {
        // The budget is passed by reference, so all branches below one watched directory draw on
        // the same count.
        u32 budget = kMaxScanDirectories;
        Scan(directory, changes, 0, budget);
    }

    void DirectoryWatcher::Scan(StringView directory, Array<WideString>* changes, u32 depth, u32& budget)
    {
        FileLister* lister = m_fileSystem->Lister();
        FileStat* stat = m_fileSystem->Stat();
        if (lister == nullptr || stat == nullptr || depth > kMaxScanDepth || budget == 0)
            return;
        --budget;
        Array<DirectoryEntry> entries(DefaultAllocator());
        if (lister->List(directory, entries) != ErrorCode::Ok || entries.IsEmpty())
            return;
        for (const DirectoryEntry& entry : entries)
        {
            WideString child(DefaultAllocator());
            child.Reserve(directory.Size() + 1 + entry.name.Size());
            child.Append(directory);
            // The root is the empty path, so its child is "a.txt" and not "/a.txt"; below "data"
            // it is "data/a.txt".
            if (!directory.IsEmpty())
                child.AppendChar('/');
            child.Append(entry.name.View());
            if (entry.isDirectory)
            {
                Scan(child, changes, depth + 1, budget);
                continue;
            }
            FileInfo info;
            // A file that cannot be read here keeps its mark cleared, so Poll treats it as
            // vanished.
            if (!stat->Stat(child, info))
                continue;
            FileState* state = m_snapshot.Find(StringView(child));
            // Decided before the state is overwritten. With overlapping watched directories, the
            // second visit finds the new state and reports nothing twice.
            bool changed = state == nullptr || state->size != info.size ||
                           state->modificationTime != info.modificationTime;
            if (state != nullptr)
                *state = FileState{info.size, info.modificationTime, true};
            else
                m_snapshot.Insert(child, FileState{info.size, info.modificationTime, true});
            if (changed && changes != nullptr)
                changes->PushBack(std::move(child));
        }
    }
} // namespace core
