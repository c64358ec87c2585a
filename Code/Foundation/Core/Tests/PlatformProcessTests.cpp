/*
 * Checks how the platform layer quotes arguments, runs child processes and hands a path to another
 * program. Real children are started and report what they received, either through captured output
 * and an exit code or through a record file in a temporary folder. RunProcess returns once the
 * exit code is known, whereas the path-opening tests poll for the record because the child may
 * still be running after the call. One test replaces PATH for the whole process while it runs.
 */
#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

#include "TempFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
    // The length check holds only while the quoted text fits in 255 characters, because
    // QuoteArgument returns the full length even when it cuts the text.
    std::string Quote(const char* argument)
    {
        char buffer[256];
        usize length = platform::QuoteArgument(argument, buffer, sizeof(buffer));
        EXPECT_EQ(length, std::string(buffer).size());
        return buffer;
    }

    // A file that cannot be opened gives "", so a record that never arrived shows up as a failed
    // comparison.
    std::string ReadWhole(const std::string& path)
    {
        std::string text;
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return text;
        char chunk[256];
        usize got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
            text.append(chunk, got);
        std::fclose(file);
        return text;
    }
} // namespace

TEST(PlatformProcess, QuoteArgumentTable)
{
    struct QuoteCase
    {
        const char* argument;
        const char* quoted;
    };
    // A backslash is special only in front of a quote. In the row a\"b the backslash is doubled
    // and the quote gets one of its own, hence three. The trailing backslash is doubled because it
    // would otherwise escape the closing quote.
    const QuoteCase cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},   // backslashes without quotes or blanks stay
        {"", "\"\""},                         // empty becomes two quotes
        {"a b", "\"a b\""},                   // a blank encloses it
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""}, // each quote gets a backslash
        {"dir with space\\", "\"dir with space\\\\\""}, // a trailing backslash is doubled
        {"a\\\"b", "\"a\\\\\\\"b\""},         // backslash + quote: three backslashes and the quote
        {"a\\\\b c", "\"a\\\\b c\""},         // backslashes before an ordinary character stay as they are
        {"\"", "\"\\\"\""},
    };
    for (const QuoteCase& c : cases)
    {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(Quote(c.argument), c.quoted);
    }
    // Null is quoted like an empty text, so the argument still keeps its place in the command
    // line.
    EXPECT_EQ(Quote(nullptr), "\"\"");
}

TEST(PlatformProcess, QuoteArgumentCutsAtTheBufferButCountsEverything)
{
    char buffer[4];
    // Five characters and two enclosing quotes make 7. The buffer of 4 keeps the opening quote,
    // the a and the blank, then the terminator.
    EXPECT_EQ(platform::QuoteArgument("a b c", buffer, sizeof(buffer)), 7u);
    EXPECT_STREQ(buffer, "\"a ");
    // A null buffer of size 0 only measures, which lets a caller find the length first.
    EXPECT_EQ(platform::QuoteArgument("abc", nullptr, 0), 3u);
}

TEST(PlatformProcess, RunProcessReturnsTheExitCodeAndOutput)
{
    // With sh -c, the text after the script becomes $0 and the next one $1, so "sh" only fills a
    // slot. The script writes to both output streams, and both must end up in the one buffer.
    const char* arguments[] = {"-c", "printf 'out:%s|' \"$1\"; printf err >&2; exit 7", "sh", "two words"};
    char output[128];
    EXPECT_EQ(platform::RunProcess("sh", arguments, 4, output, sizeof(output)), 7);
    EXPECT_STREQ(output, "out:two words|err");
}

TEST(PlatformProcess, RunProcessPassesArgumentsVerbatim)
{
    // Quotes, backslashes, blanks and shell characters arrive as the very same texts.
    const char* arguments[] = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh", "a \"b\"", "c\\", "",
                               "$(echo x);|&"};
    char output[128];
    // The brackets make each argument's limits visible: the empty one appears as [] and would
    // vanish if it were dropped. The $(echo x) would come out changed if a shell had parsed it on
    // the way.
    EXPECT_EQ(platform::RunProcess("sh", arguments, 7, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "[a \"b\"][c\\][][$(echo x);|&]");
}

TEST(PlatformProcess, RunProcessCutsOutputAtTheBufferAndDrainsTheRest)
{
    // Far more than a pipe holds, so the child only finishes when the rest is read and dropped.
    const char* arguments[] = {"-c", "i=0; while [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done; exit 3"};
    // The child writes 20000 lines of 11 bytes, 220000 in all, of which seven characters and a
    // terminator fit. Exit code 3 proves that it reached its last command.
    char output[8];
    EXPECT_EQ(platform::RunProcess("sh", arguments, 2, output, sizeof(output)), 3);
    EXPECT_STREQ(output, "0123456");

    // One byte has room only for the terminator, which must still be written over the x.
    char one[1] = {'x'};
    EXPECT_EQ(platform::RunProcess("sh", arguments, 2, one, sizeof(one)), 3);
    EXPECT_EQ(one[0], '\0');
}

TEST(PlatformProcess, RunProcessGivesTheChildAnEmptyStandardInput)
{
    // cat ends only at the end of its input. With this process's own input it could wait for ever.
    const char* arguments[] = {"-c", "cat; echo done"};
    char output[32];
    EXPECT_EQ(platform::RunProcess("sh", arguments, 2, output, sizeof(output)), 0);
    EXPECT_STREQ(output, "done\n");
}

TEST(PlatformProcess, RunProcessGivesTheChildTheDefaultBrokenPipeSignal)
{
    // The engine ignores SIGPIPE for its own console; a child must not inherit that.
    platform::StartupHook();
    // Set here directly, so the test does not depend on what the hook did. An ignored signal stays
    // ignored across exec unless it is reset for the child.
    std::signal(SIGPIPE, SIG_IGN);
    // /proc/self is whichever process reads it, so grep reports its own signal mask.
    const char* arguments[] = {"SigIgn", "/proc/self/status"};
    char output[128];
    ASSERT_EQ(platform::RunProcess("grep", arguments, 2, output, sizeof(output)), 0);
    const char* mask = std::strchr(output, ':');
    ASSERT_NE(mask, nullptr);
    unsigned long long ignored = std::strtoull(mask + 1, nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so this tests bit 12, or 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0ull) << output;
}

TEST(PlatformProcess, RunProcessWithoutOutputBuffer)
{
    const char* arguments[] = {"-c", "exit 0"};
    EXPECT_EQ(platform::RunProcess("sh", arguments, 2, nullptr, 0), 0);
    EXPECT_EQ(platform::RunProcess("true", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(platform::RunProcess("false", nullptr, 0, nullptr, 0), 1);
}

TEST(PlatformProcess, RunProcessFailuresGiveMinusOne)
{
    // The old text shows that a failed start empties the buffer, so a caller never reads leftovers
    // as output.
    char output[16] = "stale";
    EXPECT_EQ(platform::RunProcess("no-such-program-anywhere", nullptr, 0, output, sizeof(output)), -1);
    EXPECT_STREQ(output, "");
    EXPECT_EQ(platform::RunProcess("/nonexistent/program", nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(platform::RunProcess(nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(platform::RunProcess("", nullptr, 0, nullptr, 0), -1);
    // A death by a signal has no exit code.
    const char* arguments[] = {"-c", "kill -9 $$"};
    // The shell kills itself. The result is the same -1 as for a program that did not start, so
    // callers cannot tell the two apart.
    EXPECT_EQ(platform::RunProcess("sh", arguments, 2, output, sizeof(output)), -1);
}

TEST(PlatformProcess, OpenPathHandsThePathOverAsOneArgumentWithoutAShell)
{
    coretest::TempFolder folder;
    std::string record = folder / "record";
    std::string program = folder / "fake-browser";
    {
        FILE* script = std::fopen(program.c_str(), "w");
        ASSERT_NE(script, nullptr);
        // The script writes to a .tmp name and then renames it, because the test waits for the
        // record to exist and must not read it half written.
        std::fprintf(script, "#!/bin/sh\nprintf '%%s|%%s' \"$#\" \"$1\" > '%s.tmp'\nmv '%s.tmp' '%s'\n", record.c_str(),
                     record.c_str(), record.c_str());
        // Close before starting it: this flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        std::fclose(script);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    std::string pwned = folder / "pwned";
    // Any shell that parsed this path would run one of the touch commands and create the pwned
    // file.
    std::string path = "/a dir/\"quoted\" $(touch " + pwned + "); touch '" + pwned + "' `touch " + pwned + "`";
    ASSERT_TRUE(platform::OpenPathWithProgram(program.c_str(), path.c_str()));
    // The fake browser writes its record and ends; wait (bounded) for the record.
    for (int i = 0; i < 1000 && !platform::FileExists(record.c_str()); ++i)
        platform::Sleep(5);
    // The leading 1 is the script's argument count, so the blanks did not split the path.
    EXPECT_EQ(ReadWhole(record), std::string("1|") + path);
    EXPECT_FALSE(platform::FileExists(pwned.c_str()));

    // The child is reaped in the background: eventually this process has no child left. WNOWAIT
    // only looks, so this loop cannot do the reaping itself.
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i)
    {
        siginfo_t info{};
        // waitid fails with ECHILD only when the process has no children at all. A running or
        // unreaped child makes it return 0 and the loop goes on.
        reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
        if (!reaped)
            platform::Sleep(5);
    }
    EXPECT_TRUE(reaped);
}

TEST(PlatformProcess, OpenPathKeepsALeadingDashFromBeingAnOption)
{
    coretest::TempFolder folder;
    std::string record = folder / "record";
    std::string program = folder / "fake-browser";
    {
        FILE* script = std::fopen(program.c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fprintf(script, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s.tmp'\nmv '%s.tmp' '%s'\n", record.c_str(),
                     record.c_str(), record.c_str());
        std::fclose(script);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    ASSERT_TRUE(platform::OpenPathWithProgram(program.c_str(), "--help"));
    for (int i = 0; i < 1000 && !platform::FileExists(record.c_str()); ++i)
        platform::Sleep(5);
    // The added ./ still names the same relative path but cannot be read as an option.
    EXPECT_EQ(ReadWhole(record), "./--help");
}

TEST(PlatformProcess, OpenInFileExplorerStartsXdgOpenFromThePath)
{
    // A stand-in "xdg-open" first on PATH, so that no real browser starts.
    coretest::TempFolder folder;
    std::string record = folder / "record";
    std::string program = folder / "xdg-open";
    {
        FILE* script = std::fopen(program.c_str(), "w");
        ASSERT_NE(script, nullptr);
        // mv is called by its full path because PATH will hold only the temporary folder, where
        // there is no mv.
        std::fprintf(script, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s.tmp'\n/bin/mv '%s.tmp' '%s'\n", record.c_str(),
                     record.c_str(), record.c_str());
        std::fclose(script);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    coretest::EnvironmentScope path("PATH", nullptr); // put back at the end
    ASSERT_TRUE(platform::SetEnvironment("PATH", folder.Path().c_str()));
    ASSERT_TRUE(platform::OpenInFileExplorer("/some/folder with space"));
    for (int i = 0; i < 1000 && !platform::FileExists(record.c_str()); ++i)
        platform::Sleep(5);
    EXPECT_EQ(ReadWhole(record), "/some/folder with space");

    // This folder is never created, so the search finds no xdg-open and the failed start must
    // reach the caller as false.
    ASSERT_TRUE(platform::SetEnvironment("PATH", (folder / "empty").c_str()));
    EXPECT_FALSE(platform::OpenInFileExplorer("/some/folder")); // no browser to start
}

TEST(PlatformProcess, OpenPathRefusesBadInput)
{
    EXPECT_FALSE(platform::OpenInFileExplorer(nullptr));
    EXPECT_FALSE(platform::OpenInFileExplorer(""));
    // Linux's limit of 4096 for a path includes the terminator, so this text is one byte too long.
    std::string tooLong(4096, 'a');
    EXPECT_FALSE(platform::OpenInFileExplorer(tooLong.c_str()));
    EXPECT_FALSE(platform::OpenPathWithProgram("/nonexistent/browser", "/tmp"));
}
