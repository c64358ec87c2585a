/*
 * Reports failed assertions and fatal errors on stderr, each with a backtrace. A hook in one
 * atomic slot can take over failed assertions; FatalError never consults it and always ends in
 * abort.
 */
#include "Core/Assert.h"

#include "Core/Platform/Backtrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace core
{
    namespace
    {
        // A plain slot: set before other threads start. Relaxed atomics keep racing readers defined.
        std::atomic<AssertionHook> g_assertionHook{nullptr};
    }

    // The hook's answer is returned unchanged; without a hook the answer is always true. A null
    // message prints as "(none)".
    bool AssertionFailed(const char* expression, const char* message, const char* file, int line, const char* function)
    {
        if (AssertionHook hook = g_assertionHook.load(std::memory_order_relaxed))
            return hook(expression, message, file, line, function);

        std::fprintf(stderr, "\nAssertion failed\n  expression: %s\n  message   : %s\n  location  : %s:%d\n  function  : %s\n",
                     expression, message ? message : "(none)", file, line, function);
        std::fflush(stderr);
        PrintBacktrace();
        return true;
    }

    void DebugBreak()
    {
        // Raises the x86 breakpoint trap, which stops in an attached debugger.
        __asm__ volatile("int3");
    }

    // Null brings back the built-in report. The relaxed store publishes only the pointer, not
    // other data the hook may read.
    void SetAssertionHandler(AssertionHook hook)
    {
        g_assertionHook.store(hook, std::memory_order_relaxed);
    }

    AssertionHook AssertionHandler()
    {
        return g_assertionHook.load(std::memory_order_relaxed);
    }

    void FatalError(const char* message, const char* file, int line, const char* function)
    {
        std::fprintf(stderr, "\nFatal error\n  message : %s\n  location: %s:%d\n  function: %s\n", message, file, line,
                     function);
        std::fflush(stderr);
        PrintBacktrace();
        std::abort();
    }

    int PrintBacktrace()
    {
        std::fputs("  backtrace (addr2line -e <binary> -f -C to resolve):\n", stderr);
        // Puts the heading out before the frames are captured.
        std::fflush(stderr);
        return platform::CaptureBacktrace(2);
    }
} // namespace core
