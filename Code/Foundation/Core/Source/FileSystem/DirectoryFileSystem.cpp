/*
 * Serves a host directory as a file system. Each call that takes a path first passes it through
 * IsMountPath, then turns it into a host path below m_root and hands that to the platform layer. A
 * refused path never reaches the host. Successful changes are announced through NotifyChanged with
 * the mount path, not the host path. Change polling is left to a DirectoryWatcher that is created
 * on first request and works back through this object.
 */
#include "Core/FileSystem/DirectoryFileSystem.h"

#include "Core/FileSystem/Path.h"

namespace core
{
    namespace
    {
        bool IsSeparator(char c)
        {
            return c == '/' || c == '\\';
        }

        struct ListContext
        {
            Array<DirectoryEntry>* entries;
        };

        // Callback for platform::ListDirectory: context is the ListContext on List's stack, so it
        // is valid only during that call.
        void AppendEntry(void* context, const char* name, bool isDirectory)
        {
            auto* list = static_cast<ListContext*>(context);
            DirectoryEntry entry{WideString(StringView(name), DefaultAllocator()), isDirectory};
            list->entries->PushBack(std::move(entry));
        }
    } // namespace

    DirectoryFileSystem::DirectoryFileSystem(StringView root, Allocator* allocator)
        : m_root(root, allocator), m_allocator(allocator)
    {
    }

    DirectoryFileSystem::~DirectoryFileSystem() = default;

    bool DirectoryFileSystem::IsMountPath(StringView path)
    {
        // Anything JoinPath would not put below the root, or that the host could read as
        // leaving it, is refused. "\" counts as a separator as it does for JoinPath.
        if (!path.IsEmpty() && IsSeparator(path[0]))
            return false;
        // Refuses a drive prefix: "C:/x" has ':' at 1 and a separator at 2.
        if (path.Size() > 2 && path[1] == ':' && IsSeparator(path[2]))
            return false;
        usize segmentStart = 0;
        // Runs one step past the end so that the last segment is checked without a trailing
        // separator.
        for (usize i = 0; i <= path.Size(); ++i)
        {
            // Host paths are passed on as C strings, which would end early at an embedded zero
            // byte.
            if (i < path.Size() && path[i] == '\0')
                return false;
            if (i == path.Size() || IsSeparator(path[i]))
            {
                // Only a segment that is exactly ".." is refused. In "a/../b" the segment starts
                // at 2 and ends at 4, so it matches; "a..b" is one segment of length 4 and passes.
                if (i - segmentStart == 2 && path[segmentStart] == '.' && path[segmentStart + 1] == '.')
                    return false;
                segmentStart = i + 1;
            }
        }
        return true;
    }

    // Does no checking itself: callers must have passed the path through IsMountPath.
    WideString DirectoryFileSystem::HostPath(StringView path) const
    {
        return JoinPath(m_root.View(), path, m_allocator);
    }

    void DirectoryFileSystem::NotifyChanged(StringView path)
    {
        if (m_changeCallback)
            m_changeCallback(path);
    }

    UniquePtr<Stream> DirectoryFileSystem::Open(StringView path, FileMode mode)
    {
        if (!IsMountPath(path))
            return UniquePtr<Stream>(nullptr, m_allocator);
        WideString host = HostPath(path);
        UniquePtr<FileStream> stream = MakeUnique<FileStream>(m_allocator, StringView(host), mode);
        // A stream object exists even when the host file could not be opened; dropping it lets
        // callers test for null alone.
        if (stream && !stream->IsOpen())
            stream.Reset();
        return UniquePtr<Stream>(std::move(stream));
    }

    bool DirectoryFileSystem::Exists(StringView path)
    {
        if (!IsMountPath(path))
            return false;
        WideString host = HostPath(path);
        return platform::FileExists(host.CStr()) || platform::DirectoryExists(host.CStr());
    }

    // Appends to entries without clearing them, so earlier contents stay.
    ErrorCode DirectoryFileSystem::List(StringView directory, Array<DirectoryEntry>& entries)
    {
        if (!IsMountPath(directory))
            return ErrorCode::InvalidArgument;
        WideString host = HostPath(directory);
        ListContext context{&entries};
        if (!platform::ListDirectory(host.CStr(), &AppendEntry, &context))
            return ErrorCode::NotFound;
        return ErrorCode::Ok;
    }

    ErrorCode DirectoryFileSystem::WriteFile(StringView path, Span<const u8> bytes)
    {
        if (!IsMountPath(path))
            return ErrorCode::InvalidArgument;
        WideString host = HostPath(path);
        // Lets a file be written into directories that do not exist yet.
        CreateParentDirectories(host);
        ErrorCode result = WriteFileAtomic(host, bytes, m_allocator);
        NotifyChanged(path);
        return result;
    }

    ErrorCode DirectoryFileSystem::Delete(StringView path)
    {
        if (!IsMountPath(path))
            return ErrorCode::InvalidArgument;
        WideString host = HostPath(path);
        if (!platform::DeleteFile(host.CStr()))
            return ErrorCode::NotFound;
        NotifyChanged(path);
        return ErrorCode::Ok;
    }

    ErrorCode DirectoryFileSystem::CreateDirectory(StringView path)
    {
        if (!IsMountPath(path))
            return ErrorCode::InvalidArgument;
        WideString host = HostPath(path);
        CreateParentDirectories(host);
        if (!platform::CreateDirectory(host.CStr()))
            return ErrorCode::Unknown;
        NotifyChanged(path);
        return ErrorCode::Ok;
    }

    ErrorCode DirectoryFileSystem::Rename(StringView from, StringView to)
    {
        // Both names are checked before the host is touched, so a bad target leaves no new
        // directories behind.
        if (!IsMountPath(from) || !IsMountPath(to))
            return ErrorCode::InvalidArgument;
        WideString hostFrom = HostPath(from);
        WideString hostTo = HostPath(to);
        CreateParentDirectories(hostTo);
        if (!platform::RenameFile(hostFrom.CStr(), hostTo.CStr()))
            return ErrorCode::NotFound;
        // A rename is announced as two changes, the old name first, because both paths now read
        // differently.
        NotifyChanged(from);
        NotifyChanged(to);
        return ErrorCode::Ok;
    }

    ErrorCode DirectoryFileSystem::RemoveDirectory(StringView path)
    {
        if (!IsMountPath(path))
            return ErrorCode::InvalidArgument;
        WideString host = HostPath(path);
        if (!platform::RemoveDirectory(host.CStr()))
            return ErrorCode::NotFound;
        NotifyChanged(path);
        return ErrorCode::Ok;
    }

    bool DirectoryFileSystem::Stat(StringView path, FileInfo& info)
    {
        if (!IsMountPath(path))
            return false;
        WideString host = HostPath(path);
        // Locals take the results, so info keeps its old values when the call fails.
        u64 size = 0;
        i64 time = 0;
        if (!platform::StatFile(host.CStr(), &size, &time))
            return false;
        info.size = size;
        info.modificationTime = time;
        return true;
    }

    FileWatcher* DirectoryFileSystem::Watcher()
    {
        // Later calls return the same watcher. It stays owned by this object, so callers must not
        // free it or keep it longer.
        if (!m_watcher)
            m_watcher = MakeUnique<DirectoryWatcher>(m_allocator, this);
        return m_watcher.Get();
    }
} // namespace core
