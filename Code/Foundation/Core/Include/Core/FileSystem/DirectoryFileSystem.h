#pragma once
// The mount over a host folder, with every facet: listing, writing, status and change watching.

#include "Core/FileSystem/DirectoryWatcher.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Function.h"

namespace core
{
    // Maps mount paths below a host root folder. Paths that are absolute, contain a ".." segment
    // or a NUL byte are refused, so a mount never reaches outside its root by name.
    class DirectoryFileSystem final : public FileSystem,
                                      public FileLister,
                                      public FileWriter,
                                      public FileStat,
                                      public ChangeSource
    {
    public:
        // Copies the root; touches nothing on the host (the root need not exist yet).
        DirectoryFileSystem(StringView root, Allocator* allocator = DefaultAllocator());
        ~DirectoryFileSystem() override;
        DirectoryFileSystem(const DirectoryFileSystem&) = delete;
        DirectoryFileSystem& operator=(const DirectoryFileSystem&) = delete;

        // The host folder, as given.
        StringView Root() const { return m_root.View(); }
        // Installs the callback told about every path this mount changes (with the path as given).
        void SetChangeCallback(Function<void(StringView)> callback) { m_changeCallback = std::move(callback); }
        // Whether the path stays inside the root: not absolute, no ".." segment, no NUL byte.
        static bool IsMountPath(StringView path);

        UniquePtr<Stream> Open(StringView path, FileMode mode) override;
        bool Exists(StringView path) override;
        FileLister* Lister() override { return this; }
        FileWriter* Writer() override { return this; }
        ChangeSource* Watchable() override { return this; }
        FileStat* Stat() override { return this; }

        ErrorCode List(StringView directory, Array<DirectoryEntry>& entries) override;

        ErrorCode WriteFile(StringView path, Span<const u8> bytes) override;
        ErrorCode Delete(StringView path) override;
        ErrorCode CreateDirectory(StringView path) override;
        ErrorCode Rename(StringView from, StringView to) override;
        ErrorCode RemoveDirectory(StringView path) override;

        bool Stat(StringView path, FileInfo& info) override;

        // The mount's watcher, made on first use from the mount's allocator.
        FileWatcher* Watcher() override;

    private:
        WideString HostPath(StringView path) const;
        void NotifyChanged(StringView path);

        Function<void(StringView)> m_changeCallback;
        WideString m_root;
        Allocator* m_allocator;
        UniquePtr<DirectoryWatcher> m_watcher;
    };
} // namespace core
