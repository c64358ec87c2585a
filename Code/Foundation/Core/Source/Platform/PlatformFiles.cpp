// Files and directories over POSIX descriptors.
#include "Core/Platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        int ToDescriptor(FileHandle file)
        {
            return static_cast<int>(file);
        }

        bool IsOpenDescriptor(FileHandle file)
        {
            return file >= 0 && file <= 0x7fffffff;
        }

        // Opens a regular file, or fails (-1). A named pipe would block the open until a writer
        // came, and a device is no file either, so the open does not wait, anything but a
        // regular file is refused like a directory, and only then does the descriptor block again.
        int OpenRegularFile(const char* path, int flags, mode_t permissions)
        {
            int descriptor;
            do
                descriptor = open(path, flags | O_NONBLOCK, permissions);
            while (descriptor < 0 && errno == EINTR);
            if (descriptor < 0)
                return -1;
            struct stat info;
            bool usable = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
            if (usable && (flags & O_PATH) == 0)
            {
                int status = fcntl(descriptor, F_GETFL);
                usable = status >= 0 && fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) == 0;
            }
            if (!usable)
            {
                close(descriptor);
                return -1;
            }
            return descriptor;
        }
    } // namespace

    FileHandle OpenFile(const char* path, FileMode mode)
    {
        if (path == nullptr || path[0] == '\0')
            return kInvalidFile;
        int flags = O_CLOEXEC;
        switch (mode)
        {
        case FileMode::Read:
            flags |= O_RDONLY;
            break;
        case FileMode::Write:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case FileMode::ReadWrite:
            flags |= O_RDWR | O_CREAT;
            break;
        case FileMode::Append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            // No access at all: the file must exist, and neither reads nor writes are allowed.
            flags |= O_PATH;
            break;
        }
        int descriptor = OpenRegularFile(path, flags, 0666);
        if (descriptor < 0)
            return kInvalidFile;
        // An append handle starts at the end, so its position tells the current size; O_APPEND
        // alone only moves each write there.
        if (mode == FileMode::Append && lseek(descriptor, 0, SEEK_END) < 0)
        {
            close(descriptor);
            return kInvalidFile;
        }
        return descriptor;
    }

    void CloseFile(FileHandle file)
    {
        if (IsOpenDescriptor(file))
            close(ToDescriptor(file));
    }

    bool IsValidFile(FileHandle file)
    {
        return file != kInvalidFile;
    }

    i64 ReadFile(FileHandle file, void* buffer, u32 count)
    {
        if (!IsOpenDescriptor(file) || (buffer == nullptr && count > 0))
            return -1;
        ssize_t result;
        do
            result = read(ToDescriptor(file), buffer, count);
        while (result < 0 && errno == EINTR);
        return result < 0 ? -1 : static_cast<i64>(result);
    }

    i64 WriteFile(FileHandle file, const void* data, u32 count)
    {
        if (!IsOpenDescriptor(file) || (data == nullptr && count > 0))
            return -1;
        ssize_t result;
        do
            result = write(ToDescriptor(file), data, count);
        while (result < 0 && errno == EINTR);
        return result < 0 ? -1 : static_cast<i64>(result);
    }

    i64 SeekFile(FileHandle file, i64 offset, SeekOrigin origin)
    {
        if (!IsOpenDescriptor(file))
            return -1;
        int whence = SEEK_SET;
        if (origin == SeekOrigin::Current)
            whence = SEEK_CUR;
        else if (origin == SeekOrigin::End)
            whence = SEEK_END;
        off_t position = lseek(ToDescriptor(file), static_cast<off_t>(offset), whence);
        return position < 0 ? -1 : static_cast<i64>(position);
    }

    i64 FileSize(FileHandle file)
    {
        if (!IsOpenDescriptor(file))
            return -1;
        struct stat info;
        if (fstat(ToDescriptor(file), &info) != 0)
            return -1;
        return static_cast<i64>(info.st_size);
    }

    bool FlushFile(FileHandle file)
    {
        if (!IsOpenDescriptor(file))
            return false;
        return fsync(ToDescriptor(file)) == 0;
    }

    bool FlushDirectory(const char* path)
    {
        if (path == nullptr || path[0] == '\0')
            return false;
        int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        bool flushed = fsync(descriptor) == 0;
        close(descriptor);
        return flushed;
    }

    // The lock stands for "this file is in use by one owner": a whole-file advisory lock of the
    // open file description gives exactly that, for handles of any access mode, also between two
    // handles of one process.
    bool LockFile(FileHandle file)
    {
        if (!IsOpenDescriptor(file))
            return false;
        int result;
        do
            result = flock(ToDescriptor(file), LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

    void UnlockFile(FileHandle file)
    {
        if (IsOpenDescriptor(file))
            flock(ToDescriptor(file), LOCK_UN);
    }

    bool FileExists(const char* path)
    {
        struct stat info;
        if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0)
            return false;
        return !S_ISDIR(info.st_mode);
    }

    bool DirectoryExists(const char* path)
    {
        struct stat info;
        if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0)
            return false;
        return S_ISDIR(info.st_mode);
    }

    bool StatFile(const char* path, u64* outSize, i64* outModificationTime)
    {
        struct stat info;
        if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0 || S_ISDIR(info.st_mode))
            return false;
        if (outSize != nullptr)
            *outSize = static_cast<u64>(info.st_size);
        if (outModificationTime != nullptr)
            *outModificationTime = static_cast<i64>(info.st_mtim.tv_sec);
        return true;
    }

    bool CreateDirectory(const char* path)
    {
        if (path == nullptr || path[0] == '\0')
            return false;
        if (mkdir(path, 0777) == 0)
            return true;
        return errno == EEXIST && DirectoryExists(path);
    }

    bool RemoveDirectory(const char* path)
    {
        if (path == nullptr || path[0] == '\0')
            return false;
        return rmdir(path) == 0;
    }

    usize LastSystemError(char* buffer, usize size)
    {
        if (buffer == nullptr || size == 0)
            return 0;
        const int code = errno;
        // The GNU form returns its text, which may or may not be the buffer.
        const char* text = strerror_r(code, buffer, size);
        usize length = 0;
        while (text[length] != '\0' && length + 1 < size)
            ++length;
        if (text != buffer)
            std::memmove(buffer, text, length);
        buffer[length] = '\0';
        return length;
    }

    bool DeleteFile(const char* path)
    {
        if (path == nullptr || path[0] == '\0')
            return false;
        return unlink(path) == 0;
    }

    bool CopyFile(const char* source, const char* target)
    {
        if (source == nullptr || target == nullptr || source[0] == '\0' || target[0] == '\0')
            return false;
        int input = OpenRegularFile(source, O_RDONLY | O_CLOEXEC, 0);
        if (input < 0)
            return false;
        struct stat sourceInfo;
        if (fstat(input, &sourceInfo) != 0)
        {
            close(input);
            return false;
        }
        // Copying a file onto itself would truncate it before the first byte is read.
        struct stat targetInfo;
        if (stat(target, &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
            targetInfo.st_ino == sourceInfo.st_ino)
        {
            close(input);
            return false;
        }
        int output = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, sourceInfo.st_mode & 0777);
        if (output < 0)
        {
            close(input);
            return false;
        }
        char buffer[8192];
        bool ok = true;
        for (;;)
        {
            ssize_t got = read(input, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            ssize_t done = 0;
            while (done < got)
            {
                ssize_t put = write(output, buffer + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                {
                    ok = false;
                    break;
                }
                done += put;
            }
            if (!ok)
                break;
        }
        close(input);
        if (close(output) != 0)
            ok = false;
        return ok;
    }

    bool RenameFile(const char* source, const char* target)
    {
        if (source == nullptr || target == nullptr || source[0] == '\0' || target[0] == '\0')
            return false;
        // rename replaces the target atomically; readers of the old target keep their open file.
        return rename(source, target) == 0;
    }

    bool ListDirectory(const char* directory, ListDirectoryCallback callback, void* context)
    {
        if (directory == nullptr || directory[0] == '\0' || callback == nullptr)
            return false;
        DIR* stream = opendir(directory);
        if (stream == nullptr)
            return false;
        int directoryDescriptor = dirfd(stream);
        for (;;)
        {
            errno = 0;
            dirent* entry = readdir(stream);
            if (entry == nullptr)
                break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            {
                // A link counts as what it points to, as a file browser shows it.
                struct stat info;
                isDirectory = fstatat(directoryDescriptor, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
            }
            callback(context, name, isDirectory);
        }
        closedir(stream);
        return true;
    }

    bool CopyPathSafe(const char* text, char* buffer, usize size)
    {
        if (text == nullptr || text[0] == '\0' || buffer == nullptr)
            return false;
        usize length = std::strlen(text);
        if (size < length + 1)
            return false;
        for (usize i = 0; i < length; ++i)
            buffer[i] = text[i] == '/' ? '\\' : text[i];
        buffer[length] = '\0';
        return true;
    }
} // namespace platform
