#include "Core/FileSystem/Path.h"

#include "Core/IO/Stream.h"
#include "FileSystem/NewFile.h"

#include <atomic>
#include <cerrno>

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

    WideString TempPathFor(StringView target, Allocator* allocator)
    {
        static std::atomic<u64> s_temporaryCounter{0};
        u64 number = s_temporaryCounter.fetch_add(1, std::memory_order_relaxed);
        WideString temporary(target, allocator);
        temporary.AppendFormat(".{}-{}.tmp", platform::ProcessId(), number);
        return temporary;
    }

    ErrorCode WriteFileAtomic(StringView target, Span<const u8> bytes, Allocator* allocator)
    {
        // A name left taken (by an earlier process that had this id, or by anything else) moves
        // the write on to the next number; a few tries are plenty.
        constexpr u32 kMaxAttempts = 16;
        WideString targetPath(target, allocator);
        WideString temporary(allocator);
        platform::FileHandle handle = -1;
        for (u32 attempt = 0; attempt < kMaxAttempts && handle == -1; ++attempt)
        {
            temporary = TempPathFor(target, allocator);
            // The temporary is made fresh: an existing file or a symbolic link under its name is
            // never opened, followed or truncated (and, not being ours, never deleted).
            bool nameTaken = false;
            handle = platform::CreateNewFile(temporary.CStr(), &nameTaken);
            if (handle == -1 && !nameTaken)
                return ErrorCode::Internal;
        }
        if (handle == -1)
            return ErrorCode::Internal;

        // One write call moves at most about 2 GiB on this system, so larger files take several.
        constexpr u64 kMaxTransfer = u64{1} << 30;
        bool written = true;
        for (u64 done = 0; done < bytes.Size() && written;)
        {
            u64 remaining = bytes.Size() - done;
            u32 count = static_cast<u32>(remaining < kMaxTransfer ? remaining : kMaxTransfer);
            i64 result = platform::WriteFile(handle, bytes.Data() + done, count);
            written = result > 0;
            if (written)
                done += static_cast<u64>(result);
        }
        // A replaced file keeps its permissions (a private save stays private).
        bool flushed = written && platform::CopyPermissions(targetPath.CStr(), handle) && platform::FlushFile(handle);
        platform::CloseFile(handle);
        if (flushed && platform::RenameFile(temporary.CStr(), targetPath.CStr()))
        {
            // The rename is an entry of the folder: flushing the folder makes it survive a crash.
            // The file is in place either way, so a folder that cannot be flushed is no failure.
            WideString folder(allocator);
            usize slash = targetPath.View().Size();
            while (slash > 0 && targetPath.View()[slash - 1] != '/')
                --slash;
            if (slash == 0)
                folder.Append(".");
            else
                folder.Append(targetPath.View().SubStr(0, slash == 1 ? 1 : slash - 1));
            platform::FlushDirectory(folder.CStr());
            return ErrorCode::Ok;
        }
        // The failed step's system error outlives the clean-up, for the caller to report.
        const int failure = errno;
        platform::DeleteFile(temporary.CStr());
        errno = failure;
        return ErrorCode::Internal;
    }

    ErrorCode WriteFile(StringView target, Span<const u8> bytes)
    {
        return WriteFileAtomic(target, bytes, DefaultAllocator());
    }
} // namespace core
