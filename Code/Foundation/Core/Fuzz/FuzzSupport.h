#pragma once
// Shared pieces of the libFuzzer targets.

#include "Core/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz
{
    // A failed check on outside input is a fault of the reader: report it and abort, so that
    // libFuzzer records the input (a trap would end the process without an artifact).
    inline bool AbortOnCheck(const char* expression, const char* message, const char* file, int line,
                             const char* function)
    {
        std::fprintf(stderr, "check failed: %s (%s) at %s:%d in %s\n", expression, message ? message : "", file,
                     line, function);
        std::abort();
    }

    // Installs the hook above; call from LLVMFuzzerInitialize.
    inline void InstallCheckHook()
    {
        core::SetAssertionHandler(&AbortOnCheck);
    }
} // namespace fuzz
