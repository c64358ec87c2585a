#pragma once
// Host path helpers: joining a mount's root with a path, creating parent folders, and replacing
// a file whole through a temporary.

#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    // base + "/" + path on `allocator`; the path alone when base is empty or the path is absolute.
    WideString JoinPath(StringView base, StringView path, Allocator* allocator);
    // Creates every directory named by a prefix of the path ending before a separator; failures are ignored.
    void CreateParentDirectories(StringView path);
    // The next temporary name WriteFileAtomic would use for the target: target + ".{pid}-{n}.tmp",
    // n counting from 0 over the whole process.
    WideString TempPathFor(StringView target, Allocator* allocator);
    // Writes the bytes to a fresh temporary beside the target (given the target's permission bits)
    // and renames it over the target, then flushes the target's folder so that the rename lasts: Ok, or Internal with the target left as it was
    // (the failed step's system error then left for platform::LastSystemError). The temporary's name lives on `allocator`.
    ErrorCode WriteFileAtomic(StringView target, Span<const u8> bytes, Allocator* allocator);
    // WriteFileAtomic with the default allocator.
    ErrorCode WriteFile(StringView target, Span<const u8> bytes);
} // namespace core
