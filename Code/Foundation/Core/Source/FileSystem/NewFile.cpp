/*
 * Creates files under unused names and copies permission bits between files with POSIX calls,
 * repeating a call that a signal interrupted.
 */
#include "FileSystem/NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    FileHandle CreateNewFile(const char* path, bool* nameTaken)
    {
        if (nameTaken != nullptr)
            *nameTaken = false;
        if (path == nullptr || path[0] == '\0')
            return kInvalidFile;
        int descriptor;
        do
            descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (descriptor < 0 && errno == EINTR);
        // Reads errno straight after open, before another call can change it.
        if (descriptor < 0 && nameTaken != nullptr)
            *nameTaken = errno == EEXIST;
        return descriptor < 0 ? kInvalidFile : static_cast<FileHandle>(descriptor);
    }

    bool CopyPermissions(const char* target, FileHandle file)
    {
        struct stat info;
        if (target == nullptr || stat(target, &info) != 0)
            return true;
        int result;
        // The mask drops the file type: 0100644 becomes 0644. Unlike open's mode, fchmod's is not
        // reduced by the umask.
        do
            result = fchmod(static_cast<int>(file), info.st_mode & 07777);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }
} // namespace platform
