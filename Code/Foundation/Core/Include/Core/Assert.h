#pragma once
// Assertions, fatal errors and back-traces. Nothing here allocates through engine allocators,
// so a report still works when an allocator is what failed.
//
// What a failed check does: the condition's text, an optional fixed message, the file, line and
// routine go to core::AssertionFailed. Without a hook the built-in report is printed and the call
// site traps (SIGTRAP). An installed hook decides: true traps as well; false lets the call site go
// on, and then every check in the engine SKIPS the operation it guards (nothing is written through
// a missing block or past the end). A routine that must return a reference and cannot skip stops
// with core::FatalError instead.

namespace core
{
    // Replaceable handler: (expression, message or null, file, line, function) -> true to trap.
    using AssertionHook = bool (*)(const char* expression, const char* message, const char* file, int line,
                                   const char* function);

    // Reports a failed check through the hook, or prints the built-in report; true asks for the trap.
    bool AssertionFailed(const char* expression, const char* message, const char* file, int line, const char* function);
    // Executes the processor's breakpoint trap (SIGTRAP without a debugger), then returns.
    void DebugBreak();
    // Installs the process-wide hook; null restores the built-in report. Set it before threads start.
    void SetAssertionHandler(AssertionHook hook);
    // The installed hook, or null.
    AssertionHook AssertionHandler();
    // Prints the fatal-error report and the back-trace to standard error, then aborts.
    [[noreturn]] void FatalError(const char* message, const char* file, int line, const char* function);
    // Prints the back-trace header and up to 64 frames to standard error; returns the frame count.
    int PrintBacktrace();
} // namespace core

// Expression form: true when the condition holds. On failure reports, traps when asked and yields
// false so that the call site can skip what it guards: `if (!CORE_CHECK(i < n)) return;`.
#define CORE_CHECK_MSG(cond, msg)                                                                                     \
    (__builtin_expect(!!(cond), 1) ? true                                                                                       \
                       : (::core::AssertionFailed(#cond, msg, __FILE__, __LINE__, __func__) ? (::core::DebugBreak(), false) \
                                                                                            : false))
#define CORE_CHECK(cond) CORE_CHECK_MSG(cond, nullptr)

// Statement form, for checks whose failure leaves nothing to skip.
#define CORE_ASSERT_MSG(cond, msg) static_cast<void>(CORE_CHECK_MSG(cond, msg))
#define CORE_ASSERT(cond) CORE_ASSERT_MSG(cond, nullptr)

// Ends the process with the fatal-error report.
#define CORE_FATAL(msg) ::core::FatalError(msg, __FILE__, __LINE__, __func__)
