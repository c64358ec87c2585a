#include "Core/FileSystem/Path.h"

#include "Core/IO/Stream.h"
#include "FileSystem/NewFile.h"

#include <atomic>
#include <limits>

namespace core
{
    namespace
    {
        bool IsSeparator(char c)
        {
            return c == '/' || c == '\\';
        }

        bool IsAsciiLetter(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }

        bool IsAbsolute(StringView path)
        {
            if (!path.IsEmpty() && IsSeparator(path[0]))
                return true;
            return path.Size() > 2 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
        }
    } // namespace

    WideString JoinPath(StringView base, StringView path, Allocator* allocator)
    {
        WideString result(allocator);
        if (base.IsEmpty() || IsAbsolute(path))
        {
            result.Append(path);
            return result;
        }
        result.Reserve(base.Size() + 1 + path.Size());
        result.Append(base);
        if (!IsSeparator(base[base.Size() - 1]))
            result.AppendChar('/');
        result.Append(path);
        return result;
    }

    void CreateParentDirectories(StringView path)
    {
        if (path.IsEmpty())
            return;
        WideString prefix(path);
        for (usize i = 1; i < path.Size(); ++i)
        {
            if (!IsSeparator(path[i]))
                continue;
            // Cut the copy at the separator, create, then put the separator back.
            char separator = prefix[i];
            prefix[i] = '\0';
            platform::CreateDirectory(prefix.CStr());
            prefix[i] = separator;
        }
    }

    ErrorCode WriteFileAtomic(StringView target, Span<const u8> bytes, Allocator* allocator)
    {
        static std::atomic<u64> s_temporaryCounter{0};
        u64 number = s_temporaryCounter.fetch_add(1, std::memory_order_relaxed);

        WideString temporary(allocator);
        temporary.Append(target);
        temporary.AppendFormat(".{}-{}.tmp", platform::ProcessId(), number);

        // The temporary is made fresh: an existing file or a symbolic link under its name is
        // never opened, followed or truncated (and, not being ours, never deleted).
        platform::FileHandle handle = platform::CreateNewFile(temporary.CStr());
        if (handle == -1)
            return ErrorCode::Internal;

        constexpr u64 kMaxTransfer = std::numeric_limits<u32>::max();
        u32 count = static_cast<u32>(bytes.Size() < kMaxTransfer ? bytes.Size() : kMaxTransfer);
        bool written = true;
        if (!bytes.IsEmpty())
        {
            i64 result = platform::WriteFile(handle, bytes.Data(), count);
            written = result >= 0 && static_cast<u64>(result) == bytes.Size();
        }
        bool flushed = written && platform::FlushFile(handle);
        platform::CloseFile(handle);
        if (flushed && platform::RenameFile(temporary.CStr(), WideString(target, allocator).CStr()))
            return ErrorCode::Ok;
        platform::DeleteFile(temporary.CStr());
        return ErrorCode::Internal;
    }

    ErrorCode WriteFile(StringView target, Span<const u8> bytes)
    {
        return WriteFileAtomic(target, bytes, DefaultAllocator());
    }
} // namespace core
