#include "Core/Platform/Backtrace.h"

#include <cstdio>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        constexpr int kMaxFrames = 64;

        // Position-independent modules (ET_DYN: PIE executables and shared objects) are loaded at
        // random addresses; addr2line wants the offset from the module's base instead.
        const void* ModuleRelative(void* address)
        {
            Dl_info info{};
            if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
                return address;
            auto* header = static_cast<const Elf64_Ehdr*>(info.dli_fbase);
            if (header->e_type != ET_DYN)
                return address;
            return reinterpret_cast<const void*>(reinterpret_cast<const char*>(address) -
                                                 static_cast<const char*>(info.dli_fbase));
        }
    } // namespace

    __attribute__((noinline)) int CaptureBacktrace(int fileDescriptor)
    {
        void* frames[kMaxFrames];
        int count = backtrace(frames, kMaxFrames);
        for (int i = 0; i < count; ++i)
        {
            char line[32];
            int length = std::snprintf(line, sizeof(line), "[%p]\n", ModuleRelative(frames[i]));
            if (length <= 0)
                continue;
            if (length >= static_cast<int>(sizeof(line)))
                length = static_cast<int>(sizeof(line)) - 1;
            ssize_t written = write(fileDescriptor, line, static_cast<size_t>(length));
            (void)written;
        }
        return count;
    }
} // namespace platform
