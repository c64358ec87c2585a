/*
 * Exercises the assertion reporter through its three outcomes: a report on stderr, a decision
 * taken by an installed hook, and the death of the process. The helpers capture stderr around a
 * call and count the back-trace frames in the text, so the tests compare what was printed with
 * what was returned. The installed hook and the two g_hook variables are shared by the whole
 * process, so tests that install the hook first zero its counter and finally uninstall it.
 */
#include "Core/Assert.h"
#include "Core/Platform/Backtrace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace
{
    int g_hookCalls = 0;
    bool g_hookAnswer = false;

    // Ignores the report it is given. It counts the call and returns whatever answer the test put
    // in g_hookAnswer beforehand.
    bool CountingHook(const char*, const char*, const char*, int, const char*)
    {
        ++g_hookCalls;
        return g_hookAnswer;
    }

    // Passes the handler's verdict out through result and returns the stderr text. File and
    // function are fixed, so the expected texts can spell them out.
    std::string CaptureAssertion(const char* expression, const char* message, int line, bool* result)
    {
        testing::internal::CaptureStderr();
        *result = core::AssertionFailed(expression, message, "Code/Foundation/Core/Containers/Array.h", line, "operator[]");
        return testing::internal::GetCapturedStderr();
    }

    // Counts the "[0x...]" frame lines that follow the back-trace header.
    int CountFrameLines(const std::string& text)
    {
        const std::string header = "  backtrace (addr2line -e <binary> -f -C to resolve):\n";
        size_t at = text.find(header);
        // A missing header gives -1, while a header with nothing after it gives 0. Callers that
        // expect more than 0 therefore reject both.
        if (at == std::string::npos)
            return -1;
        int lines = 0;
        for (size_t p = at + header.size(); p < text.size();)
        {
            size_t end = text.find('\n', p);
            // Text after the header has to consist of complete bracketed lines. "[0x1]\n[0x2]\n"
            // counts 2, but an unterminated last line or a stray message makes the whole result
            // -1.
            if (end == std::string::npos || text[p] != '[' || text[end - 1] != ']')
                return -1;
            ++lines;
            p = end + 1;
        }
        return lines;
    }

    // Grows the stack by depth calls before printing, then hands the frame count back unchanged
    // through the levels.
    int Recurse(int depth)
    {
        if (depth == 0)
            return core::PrintBacktrace();
        int result = Recurse(depth - 1);
        __asm__ volatile("" ::: "memory"); // keep the frames: no tail call
        return result;
    }
} // namespace

TEST(Assert, ReportTextIsExactWithAndWithoutMessage)
{
    struct Case
    {
        const char* message;
        int line;
        const char* expectedHead;
    };
    // The second case covers the fallbacks: a null message prints as "(none)", and a negative line
    // number keeps its sign.
    const Case cases[] = {
        {"Array allocation failed", 114,
         "\nAssertion failed\n  expression: index < m_size\n  message   : Array allocation failed\n"
         "  location  : Code/Foundation/Core/Containers/Array.h:114\n  function  : operator[]\n"},
        {nullptr, -7,
         "\nAssertion failed\n  expression: index < m_size\n  message   : (none)\n"
         "  location  : Code/Foundation/Core/Containers/Array.h:-7\n  function  : operator[]\n"},
    };
    for (const Case& c : cases)
    {
        bool result = false;
        std::string text = CaptureAssertion("index < m_size", c.message, c.line, &result);
        EXPECT_TRUE(result);
        std::string head = c.expectedHead;
        ASSERT_GE(text.size(), head.size());
        EXPECT_EQ(text.substr(0, head.size()), head);
        // The fixed head is cut off first, because frame addresses differ between runs and can
        // only be counted.
        EXPECT_GT(CountFrameLines(text.substr(head.size())), 0);
    }
}

TEST(Assert, HookReplacesReportAndDecides)
{
    g_hookCalls = 0;
    EXPECT_EQ(core::AssertionHandler(), nullptr);
    core::SetAssertionHandler(&CountingHook);
    EXPECT_EQ(core::AssertionHandler(), &CountingHook);
    for (bool answer : {false, true})
    {
        g_hookAnswer = answer;
        testing::internal::CaptureStderr();
        bool result = core::AssertionFailed("x", nullptr, "f", 1, "g");
        // With a hook installed nothing may reach stderr, whichever answer the hook gives.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result, answer);
    }
    EXPECT_EQ(g_hookCalls, 2);

    core::SetAssertionHandler(nullptr);
    EXPECT_EQ(core::AssertionHandler(), nullptr);
    bool result = false;
    std::string text = CaptureAssertion("x", nullptr, 1, &result);
    EXPECT_NE(text.find("Assertion failed"), std::string::npos);
    // Still 2, one call per answer in the loop above: after the reset, the failure went to stderr
    // instead of the hook.
    EXPECT_EQ(g_hookCalls, 2);
}

TEST(Assert, CheckMacroSkipsWhenHookDeclines)
{
    g_hookCalls = 0;
    core::SetAssertionHandler(&CountingHook);
    g_hookAnswer = false;
    int guarded = 0;
    int value = 3;
    if (CORE_CHECK(value < 2))
        ++guarded;
    EXPECT_EQ(guarded, 0);
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_TRUE(CORE_CHECK(value > 2));
    // The count stays at 1 because 3 > 2 holds, and a check that passes does not consult the hook.
    EXPECT_EQ(g_hookCalls, 1);
    core::SetAssertionHandler(nullptr);
}

TEST(Assert, BacktraceStopsAtSixtyFourFrames)
{
    testing::internal::CaptureStderr();
    // A depth of 100 exceeds the limit of 64, so both the returned count and the printed lines
    // must stop there.
    int frames = Recurse(100);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames, 64);
    EXPECT_EQ(CountFrameLines(text), 64);
}

TEST(Assert, BacktraceCountsShallowStacks)
{
    testing::internal::CaptureStderr();
    int frames = core::PrintBacktrace();
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 64);
    EXPECT_EQ(CountFrameLines(text), frames);
}

TEST(AssertDeathTest, FatalErrorReportsAndAborts)
{
    // The expected text is a regular expression, hence the escaped parentheses and brackets. Its
    // tail requires at least one frame line.
    EXPECT_DEATH(core::FatalError("disk on fire", "Code/Player/Main.cpp", 42, "Run"),
                 "\nFatal error\n  message : disk on fire\n  location: Code/Player/Main.cpp:42\n  function: Run\n"
                 "  backtrace \\(addr2line -e <binary> -f -C to resolve\\):\n\\[0x[0-9a-f]+\\]\n");
}

TEST(AssertDeathTest, FailedCheckWithoutHookTraps)
{
    int size = 0;
    // The line number is matched by a pattern so that edits to the file don't break the test.
    // TestBody is the method GoogleTest generates around a TEST body.
    EXPECT_EXIT(CORE_ASSERT(size > 0), testing::KilledBySignal(SIGTRAP),
                "expression: size > 0\n  message   : \\(none\\)\n  location  : Code/Foundation/Core/Tests/AssertTests.cpp:[0-9]+\n"
                "  function  : TestBody\n");
}
