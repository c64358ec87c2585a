#pragma once
// Stack capture for diagnostics.

namespace platform
{
    // Captures up to 64 return addresses of the calling thread (its own frame first) and writes one
    // "[%p]\n" line per frame to the descriptor. Addresses inside position-independent modules are
    // written relative to the module's load address so that `addr2line -e <module>` resolves them.
    // Returns the number of frames captured.
    int CaptureBacktrace(int fileDescriptor);
} // namespace platform
