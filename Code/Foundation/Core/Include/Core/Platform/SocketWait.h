#pragma once
// Waiting, with a bound, for a socket to have something to read (or room to write), for loops
// that would otherwise sleep a fixed time between polls.

#include "Core/Platform/Platform.h"

namespace platform
{
    // Waits up to timeoutMs for the socket to be readable (and, when `writable`, writable too):
    // 1 when it is, or has an error or hang-up to report; 0 when the time ran out; -1 for no socket.
    i32 WaitSocketReady(Socket socket, bool writable, u32 timeoutMs);
} // namespace platform
