/*
 * Checks the logger, its sinks and the console line format. Records go through the one
 * process-wide logger, so each test that registers sinks does so through a SinkScope, which takes
 * them out again and sets the level back to Info. Recording sinks show what was delivered and in
 * which order, and pipes put in place of the standard streams show what the console sink writes.
 * The last test logs from four threads at once.
 */
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Threading/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Owns copies of the texts, so a record stays readable after the views passed to Write are
    // gone.
    struct Record
    {
        core::LogLevel level;
        std::string category;
        std::string message;
    };

    // Records every record with a tag naming the sink.
    class RecordingSink final : public core::LogSink
    {
    public:
        // Sinks that share one list add their names to it, which shows the order of delivery; a
        // null list turns that off.
        RecordingSink(std::vector<std::string>* order, const char* name) : m_order(order), m_name(name) {}
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            records.push_back({level, std::string(category.Data(), category.Size()),
                               std::string(message.Data(), message.Size())});
            if (m_order != nullptr)
                m_order->push_back(m_name);
        }

        std::vector<Record> records;

    private:
        std::vector<std::string>* m_order;
        const char* m_name;
    };

    // Counts how often it was formatted.
    struct Tracked
    {
        int* formatted;
    };
    void AppendFormatArgument(core::FormatWriter& writer, const Tracked& value)
    {
        // The value is const, so the count lives in the test's own variable behind the pointer.
        ++*value.formatted;
        writer.Write("tracked", 7);
    }

    // Removes the sinks it was given when the test ends, so the process-wide logger stays clean.
    class SinkScope
    {
    public:
        // A scope must be declared after its sinks: it is then destroyed first, and the logger
        // keeps no pointer to a dead sink.
        explicit SinkScope(std::vector<core::LogSink*> sinks) : m_sinks(std::move(sinks))
        {
            for (core::LogSink* sink : m_sinks)
                core::Logger::Get().AddSink(sink);
        }
        ~SinkScope()
        {
            for (core::LogSink* sink : m_sinks)
                core::Logger::Get().RemoveSink(sink);
            // DefaultsToInfo relies on this level whatever test ran before it.
            core::Logger::Get().SetLevel(core::LogLevel::Info);
        }

    private:
        std::vector<core::LogSink*> m_sinks;
    };

    // Sends a standard stream into a pipe for the scope and hands back what was written.
    class StreamCapture
    {
    public:
        // Nothing reads the pipe until Finish, so the text written meanwhile must fit in the
        // pipe's buffer or the writer blocks.
        explicit StreamCapture(int descriptor) : m_descriptor(descriptor)
        {
            m_ok = pipe(m_pipe) == 0;
            m_saved = dup(descriptor);
            if (m_ok)
                dup2(m_pipe[1], descriptor);
        }
        ~StreamCapture() { Finish(); }

        std::string Finish()
        {
            if (m_saved >= 0)
            {
                // Putting the saved stream back drops one copy of the write end, and closing
                // m_pipe[1] drops the other. Both must be gone before the loop, since read reports
                // the end of the text once no writer is left. Resetting m_saved lets a second
                // call, such as the destructor's, return the stored text without touching
                // descriptors.
                dup2(m_saved, m_descriptor);
                close(m_saved);
                m_saved = -1;
                close(m_pipe[1]);
                char chunk[256];
                ssize_t got;
                while ((got = read(m_pipe[0], chunk, sizeof(chunk))) > 0)
                    m_text.append(chunk, static_cast<usize>(got));
                close(m_pipe[0]);
            }
            return m_text;
        }

    private:
        int m_descriptor;
        int m_pipe[2] = {-1, -1};
        int m_saved = -1;
        bool m_ok = false;
        std::string m_text;
    };

    std::string Line(core::LogLevel level, const char* category, const char* message)
    {
        core::WideString line;
        core::FormatLogLine(line, level, category, message);
        return std::string(line.CStr(), line.Size());
    }
} // namespace

TEST(Log, LevelNames)
{
    // The position is the numeric level: Trace is 0 and Off is 6. Numbers past that get a question
    // mark.
    const char* names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "Off", "?", "?"};
    for (u32 value = 0; value < 9; ++value)
    {
        SCOPED_TRACE(value);
        EXPECT_STREQ(core::LogLevelName(static_cast<core::LogLevel>(value)), names[value]);
    }
    EXPECT_STREQ(core::LogLevelName(static_cast<core::LogLevel>(255)), "?");
}

TEST(Log, ConsoleLineLayout)
{
    EXPECT_EQ(Line(core::LogLevel::Info, "Player", "Ready"), "[Info] Player: Ready\n");
    EXPECT_EQ(Line(core::LogLevel::Warning, "VFS", ""), "[Warning] VFS: \n");
    EXPECT_EQ(Line(static_cast<core::LogLevel>(7), "App", "x"), "[?] App: x\n");

    // FormatLogLine replaces what the string held, and braces in the message are kept as plain
    // text.
    core::WideString target("previous text that goes away");
    core::FormatLogLine(target, core::LogLevel::Error, "Scene", "lost {}");
    EXPECT_EQ(target, "[Error] Scene: lost {}\n");
}

TEST(Log, DefaultsToInfo)
{
    core::Logger& logger = core::Logger::Get();
    EXPECT_EQ(&logger, &core::Logger::Get());
    EXPECT_EQ(logger.Level(), core::LogLevel::Info);
    EXPECT_FALSE(logger.IsEnabled(core::LogLevel::Debug));
    EXPECT_TRUE(logger.IsEnabled(core::LogLevel::Info));
    EXPECT_TRUE(logger.IsEnabled(core::LogLevel::Fatal));
}

TEST(Log, MessagesBelowTheMinimumAreNeitherFormattedNorDelivered)
{
    RecordingSink sink(nullptr, "sink");
    SinkScope scope({&sink});
    core::Logger::Get().SetLevel(core::LogLevel::Warning);

    int formatted = 0;
    // The level is checked before formatting, so a dropped message does not cost the conversion of
    // its arguments.
    core::Log(core::LogLevel::Info, "App", "value {}", Tracked{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink.records.empty());

    core::Log(core::LogLevel::Warning, "App", "value {} {}", Tracked{&formatted}, 42);
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].level, core::LogLevel::Warning);
    EXPECT_EQ(sink.records[0].category, "App");
    EXPECT_EQ(sink.records[0].message, "value tracked 42");

    // A direct write skips the level check.
    core::Logger::Get().Write(core::LogLevel::Info, "Render", "direct");
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[1].message, "direct");
}

TEST(Log, LevelsCompareAsUnsignedBytes)
{
    core::Logger& logger = core::Logger::Get();
    // A level passes when its number is at least the minimum. With Off, 6, as the minimum, Fatal
    // at 5 is held back, while 6, 7 and 200 pass; as a signed byte 200 would be -56 and fail.
    logger.SetLevel(core::LogLevel::Off);
    EXPECT_FALSE(logger.IsEnabled(core::LogLevel::Fatal));
    EXPECT_TRUE(logger.IsEnabled(core::LogLevel::Off));
    EXPECT_TRUE(logger.IsEnabled(static_cast<core::LogLevel>(7)));
    EXPECT_TRUE(logger.IsEnabled(static_cast<core::LogLevel>(200)));
    logger.SetLevel(core::LogLevel::Trace);
    EXPECT_TRUE(logger.IsEnabled(core::LogLevel::Trace));
    logger.SetLevel(core::LogLevel::Info);
}

TEST(Log, SinkListOrderDuplicatesAndRemoval)
{
    std::vector<std::string> order;
    RecordingSink first(&order, "first");
    RecordingSink second(&order, "second");
    RecordingSink third(&order, "third");
    core::Logger& logger = core::Logger::Get();
    SinkScope scope({&first, &second, &third});
    logger.AddSink(nullptr); // ignored

    logger.Write(core::LogLevel::Info, "App", "one");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

    order.clear();
    logger.RemoveSink(&second); // the last entry takes its place
    logger.Write(core::LogLevel::Info, "App", "two");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));

    order.clear();
    logger.AddSink(&first); // twice: every record twice
    logger.Write(core::LogLevel::Info, "App", "three");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third", "first"}));

    order.clear();
    // The list is first, third, first. The leading entry goes and the last one moves into its
    // place, so the order reads first, third again.
    logger.RemoveSink(&first); // only the first entry goes
    logger.RemoveSink(&second); // not registered: nothing
    logger.Write(core::LogLevel::Info, "App", "four");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(logger.SinkCount(), 2u);
}

TEST(Log, ConsoleSinkSplitsLevelsBetweenTheStreams)
{
    core::ConsoleLogSink console;
    SinkScope scope({&console});
    core::Logger::Get().SetLevel(core::LogLevel::Trace);

    StreamCapture out(STDOUT_FILENO);
    StreamCapture err(STDERR_FILENO);
    core::Log(core::LogLevel::Trace, "App", "t{}", 1);
    core::Log(core::LogLevel::Debug, "App", "d");
    core::Log(core::LogLevel::Info, "Player", "Ready");
    core::Log(core::LogLevel::Warning, "VFS", "missing {}", "a.txt");
    core::Log(core::LogLevel::Error, "Resource", "failed {}", 3);
    core::Log(core::LogLevel::Fatal, "Script", "dead");
    // Error and Fatal go to the error stream, and so does the unnamed level 7.
    core::Logger::Get().Write(static_cast<core::LogLevel>(7), "Render", "odd");
    // Both streams are restored before the checks, so failure messages reach the real output and
    // not a pipe.
    std::string outText = out.Finish();
    std::string errText = err.Finish();

    EXPECT_EQ(outText, "[Trace] App: t1\n[Debug] App: d\n[Info] Player: Ready\n[Warning] VFS: missing a.txt\n");
    EXPECT_EQ(errText, "[Error] Resource: failed 3\n[Fatal] Script: dead\n[?] Render: odd\n");
}

TEST(LogDeathTest, AConsoleLineToAClosedPipeIsLostWithoutEndingTheProcess)
{
    // As in "player | head -n 1": the reader is gone before the line is written.
    auto writeToClosedPipe = []
    {
        int ends[2];
        if (pipe(ends) != 0)
            std::_Exit(2);
        // With the reading end closed, a write raises SIGPIPE, which by default ends the process.
        // Exit code 0 shows that the sink keeps that from happening.
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        core::ConsoleLogSink console;
        console.Write(core::LogLevel::Info, "Player", "lost");
        console.Write(core::LogLevel::Error, "Player", "lost too");
        std::_Exit(0);
    };
    // The lambda runs in a child process, so the test program keeps its own streams. Exit code 2
    // would mean that no pipe could be made.
    EXPECT_EXIT(writeToClosedPipe(), ::testing::ExitedWithCode(0), "");
}

TEST(Log, ManyThreadsLogWholeRecords)
{
    class CountingSink final : public core::LogSink
    {
    public:
        void Write(core::LogLevel, core::StringView, core::StringView message) override
        {
            // The logger's mutex makes sinks run one record at a time.
            int inside = ++m_inside;
            // The counter of calls inside is atomic because it must be right even when two calls
            // overlap, whereas m_count is a plain int that relies on the lock.
            if (inside != 1)
                m_overlaps.fetch_add(1);
            if (message == core::StringView("hello"))
                ++m_count;
            --m_inside;
        }
        int m_count = 0;
        std::atomic<int> m_inside{0};
        std::atomic<int> m_overlaps{0};
    };
    CountingSink sink;
    SinkScope scope({&sink});
    core::Thread threads[4];
    for (core::Thread& thread : threads)
        thread = core::Thread([] {
            for (int i = 0; i < 500; ++i)
                core::Log(core::LogLevel::Info, "App", "{}", "hello");
        });
    // The threads must be done before the counts are read and the sink goes away. Four threads
    // with 500 messages each give 2000.
    for (core::Thread& thread : threads)
        thread.Join();
    EXPECT_EQ(sink.m_count, 2000);
    EXPECT_EQ(sink.m_overlaps.load(), 0);
}
