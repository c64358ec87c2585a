#pragma once
// The file operations through which the engine's streamed sounds read their data: plain paths go
// through the engine's file system, "dstream:<hex address>" names a streamed clip.

#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"

namespace core
{
    class Stream;
}

namespace audio
{
    class AudioEngine;

    // The six operations and their result codes.
    struct AudioVfs
    {
        static constexpr i32 kSuccess = 0;
        static constexpr i32 kError = -1;
        static constexpr i32 kDoesNotExist = -7;
        static constexpr i32 kAtEnd = -17;
        static constexpr i32 kNotImplemented = -29;
        // Open modes.
        static constexpr u32 kRead = 1;
        static constexpr u32 kWrite = 2;

        // An open file: the stream it reads.
        struct File
        {
            core::UniquePtr<core::Stream> stream;
        };

        AudioEngine* engine = nullptr;

        i32 Open(core::StringView path, u32 mode, File** out) const;
        i32 Close(File* file) const;
        i32 Read(File* file, void* buffer, u64 size, u64* bytesRead) const;
        // origin 0 start, 1 current, 2 end.
        i32 Seek(File* file, i64 offset, u32 origin) const;
        i32 Tell(File* file, i64* cursor) const;
        i32 Info(File* file, u64* size) const;
    };
} // namespace audio
