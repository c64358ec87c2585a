#include "FileSystem/NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{
    FileHandle CreateNewFile(const char* path)
    {
        if (path == nullptr || path[0] == '\0')
            return kInvalidFile;
        int descriptor;
        do
            descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (descriptor < 0 && errno == EINTR);
        return descriptor < 0 ? kInvalidFile : static_cast<FileHandle>(descriptor);
    }
} // namespace platform
