// Processes and the file browser.
#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

namespace platform
{
    usize QuoteArgument(const char*, char* buffer, usize size)
    {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    i32 RunProcess(const char*, const char* const*, u32, char*, usize) { return -1; }
    bool OpenPathWithProgram(const char*, const char*) { return false; }
    bool OpenInFileExplorer(const char* path) { return OpenPathWithProgram("xdg-open", path); }
} // namespace platform
