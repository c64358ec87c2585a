#pragma once
// Pieces of the platform layer that its own files share and that the tests reach directly.

#include "Core/Base.h"

namespace platform
{
    // The socket-library start count.
    i32 SocketsStartCount();
    // Starts `program` (found through PATH when it has no "/") with the path as its one argument,
    // without a shell, and reaps the child in the background. True when the program started.
    bool OpenPathWithProgram(const char* program, const char* path);
} // namespace platform
