// What a compile check may wait on: a checker that says it configured itself and then never
// answers is given up after two late tries in a row (one Warning, every module loads as without a
// checker), however the try is bounded (its own wall clock, or the bound of a frame); the program's
// quit ends a waiting check at once and kills its checker; and a stored verdict that is no regular
// file of a verdict's size, or a leftover in the place of the one being written, never holds a load.

#include "AngelScriptInternal.h"
#include "Core/Log.h"
#include "Script.AngelScript/AngelScriptBackend.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    namespace angel = script::angel;
    using Seconds = std::chrono::duration<double>;

    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            text += Str(diagnostic.section) + ":" + std::to_string(diagnostic.line) + ": " + Str(diagnostic.message) + "\n";
        }
        std::string text;
    };

    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        usize Starting(const std::string& start) const
        {
            return usize(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
        }
        std::string Joined() const
        {
            std::string text;
            for (const std::string& l : lines)
                text += l + "\n";
            return text;
        }
        std::vector<std::string> lines;
    };

    angel::AngelBackend& Angel(const core::Ref<script::ScriptBackend>& backend)
    {
        return static_cast<angel::AngelBackend&>(*backend);
    }

    core::Ref<script::ScriptBackend> GuardedBackend()
    {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        if (!backend)
            return backend;
        script::ScriptLimits limits;
        limits.memoryBytes = 64u << 20;
        limits.budgetSeconds = 1.0;
        backend->SetLimits(limits);
        Angel(backend).Guard().SetSeconds(3);
        return backend;
    }

    core::ErrorCode Load(script::ScriptBackend& backend, Messages& sink, const std::string& name, const std::string& source)
    {
        core::Ref<script::ScriptContext> context = backend.CreateContext();
        context->SetDiagnosticSink(&sink);
        return context->LoadSource(core::StringView(source.data(), source.size()), core::StringView(name.data(), name.size()), {});
    }

    // A stand-in checker that names its process in `pids`, says it configured itself and then
    // never answers (nor reads its request).
    std::string SilentChecker(const coretest::TempFolder& folder)
    {
        const std::string checker = folder / "angelscript-check";
        std::ofstream(checker) << "#!/bin/sh\necho $$ >> '" << (folder / "pids") << "'\nprintf 'configured\\n'\nexec sleep 100\n";
        chmod(checker.c_str(), 0755);
        return checker;
    }

    // The stand-in's processes still alive.
    std::vector<int> Alive(const coretest::TempFolder& folder)
    {
        std::vector<int> alive;
        std::ifstream pids(folder / "pids");
        for (int pid = 0; pids >> pid;)
            if (kill(pid, 0) == 0)
                alive.push_back(pid);
        return alive;
    }

    std::string ModuleSource(int module) { return "int value() { return " + std::to_string(module) + "; }\n"; }
} // namespace

// Late twice in a row, bounded by the check's own wall clock or by the bound of a frame (its own
// bound put far away): the first module's two tries, each ended at the bound, give the checker up
// with one Warning; that module and every later one load (as without a checker), no checker is
// started again and none is left, and the whole wait is the two tries.
TEST(AngelScriptCheckWait, ACheckerLateTwiceInARowIsGivenUpWithOneWarningAndEveryModuleLoads)
{
    const struct
    {
        const char* name;
        u64 wall;
        u64 frame;
    } rows[] = {
        {"its own wall clock", 1, 0},
        {"the bound of a frame", 600, 1},
    };
    for (const auto& row : rows)
    {
        coretest::TempFolder folder;
        const std::string checker = SilentChecker(folder);
        core::Ref<script::ScriptBackend> backend = GuardedBackend();
        ASSERT_TRUE(backend);
        angel::CompileGuard& guard = Angel(backend).Guard();
        guard.SetChecker(checker);
        guard.SetWallSeconds(row.wall, row.wall);
        script::SetAngelScriptCheckWait(*backend, row.frame);
        Angel(backend).BindPendingTypes();
        LogLines log;
        Messages sink;
        std::vector<double> waits;
        for (int module = 0; module < 4; ++module)
        {
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(Load(*backend, sink, "M" + std::to_string(module) + ".as", ModuleSource(module)), core::ErrorCode::Ok)
                << row.name << " " << module;
            waits.push_back(Seconds(std::chrono::steady_clock::now() - began).count());
        }
        EXPECT_EQ(sink.text, "") << row.name;
        EXPECT_EQ(guard.Runs(), 2u) << row.name;
        EXPECT_EQ(guard.CheckerProcess(), -1) << row.name;
        EXPECT_TRUE(Alive(folder).empty()) << row.name;
        EXPECT_EQ(log.Starting("Warning Script: AngelScript: '" + checker +
                               "' did not answer within 1 s, twice in a row: it is not asked again and sources compile "
                               "without the compile check"),
                  1u)
            << row.name << "\n" << log.Joined();
        EXPECT_EQ(log.Starting("Warning"), 1u) << row.name << "\n" << log.Joined();
        // Two tries of a second each, on a host however busy; the later modules do not wait.
        EXPECT_GE(waits[0], 1.9) << row.name;
        EXPECT_LT(waits[0], 30.0) << row.name;
        for (int module = 1; module < 4; ++module)
            EXPECT_LT(waits[usize(module)], 10.0) << row.name << " " << module;
    }
}

// The quit, cancelled from another thread (as the quit signals' handler does) while a check waits
// on a checker that will never answer: the load ends at once, refused as ended by the quit, its
// checker killed; a later load is refused without starting another.
TEST(AngelScriptCheckWait, AQuitEndsAWaitingCheckAtOnceAndKillsItsChecker)
{
    coretest::TempFolder folder;
    const std::string checker = SilentChecker(folder);
    core::Ref<script::ScriptBackend> backend = GuardedBackend();
    ASSERT_TRUE(backend);
    angel::CompileGuard& guard = Angel(backend).Guard();
    guard.SetChecker(checker);
    // Far past the quit, yet a quit that does not reach the wait fails in bounded time.
    guard.SetWallSeconds(20, 20);
    core::Ref<core::CancelToken> quit = core::MakeRef<core::CancelToken>(core::DefaultAllocator());
    script::SetAngelScriptCheckQuit(*backend, quit);
    Angel(backend).BindPendingTypes();
    Messages sink;
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point at;
    std::thread quitter([&] {
        // Once the checker runs, so that the check is waiting on it.
        for (int i = 0; i < 3000 && guard.StepsAsked() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        at = std::chrono::steady_clock::now();
        quit->Cancel();
        cancelled = true;
    });
    const core::ErrorCode code = Load(*backend, sink, "Held.as", ModuleSource(1));
    const auto ended = std::chrono::steady_clock::now();
    quitter.join();
    ASSERT_TRUE(cancelled.load());
    EXPECT_EQ(code, core::ErrorCode::InvalidArgument);
    EXPECT_EQ(sink.text, "Held.as:1: the compile check was ended as the program quits; the script is not loaded\n");
    EXPECT_LT(Seconds(ended - at).count(), 1.0);
    EXPECT_EQ(guard.CheckerProcess(), -1);
    EXPECT_TRUE(Alive(folder).empty());
    Messages later;
    EXPECT_EQ(Load(*backend, later, "Later.as", ModuleSource(2)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(later.text, "Later.as:1: the compile check was ended as the program quits; the script is not loaded\n");
    EXPECT_EQ(guard.Runs(), 1u);
}

namespace
{
    // The one file of the folder, or empty.
    std::string OnlyFile(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* listing = opendir(folder.c_str()))
        {
            while (dirent* entry = readdir(listing))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(listing);
        }
        return names.size() == 1 ? names[0] : std::string();
    }

    // Loads the source on a thread of its own; past the time allowed, whatever the load waits to
    // open under `path` (a pipe, from either end) is opened from the other end, so that a failing
    // row ends rather than holding the suite. True when the load ended in time.
    bool LoadWithin(script::ScriptBackend& backend, Messages& sink, const std::string& source, const std::string& path,
                    core::ErrorCode& code)
    {
        std::atomic<bool> done{false};
        std::thread load([&] {
            code = Load(backend, sink, "Stored.as", source);
            backend.ReleaseThreadState();
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool inTime = done.load();
        while (!done)
        {
            for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK})
                if (const int fd = open(path.c_str(), flags); fd >= 0)
                    close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        load.join();
        return inTime;
    }
} // namespace

// Whatever stands in the verdict folder under a verdict's name that is no regular file of a
// verdict's size (a pipe, a folder, a link, a file too long), or under the name of the verdict being
// written (a pipe left there): the load does not wait on it, asks the checker afresh and loads; the
// verdict is written again where it can be, and a quit then ends the next check at once.
TEST(AngelScriptCheckWait, AVerdictThatIsNoRegularFileIsPassedOverAndTheScriptLoads)
{
    enum class Put
    {
        Pipe,
        Folder,
        Link,
        TooLong,
        PipeBeingWritten,
    };
    const struct
    {
        const char* name;
        Put put;
        bool rewritten;
    } rows[] = {
        {"a pipe", Put::Pipe, true},
        {"a folder", Put::Folder, false},
        {"a link to a verdict", Put::Link, true},
        {"a file longer than a verdict", Put::TooLong, true},
        {"a pipe where the verdict is written", Put::PipeBeingWritten, true},
    };
    const std::string source = ModuleSource(7);
    for (const auto& row : rows)
    {
        coretest::TempFolder folder;
        const std::string checks = folder / "checks";
        std::string name;
        {
            core::Ref<script::ScriptBackend> first = GuardedBackend();
            ASSERT_TRUE(first);
            Angel(first).Guard().SetCacheFolder(checks);
            Messages sink;
            ASSERT_EQ(Load(*first, sink, "Stored.as", source), core::ErrorCode::Ok) << sink.text;
            name = OnlyFile(checks);
            ASSERT_FALSE(name.empty()) << row.name;
        }
        const std::string path = checks + "/" + name;
        std::string waitsOn = path;
        unlink(path.c_str());
        switch (row.put)
        {
        case Put::Pipe: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        case Put::Folder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
        case Put::Link:
            std::ofstream(folder / "elsewhere") << "passed";
            ASSERT_EQ(symlink((folder / "elsewhere").c_str(), path.c_str()), 0);
            break;
        case Put::TooLong: std::ofstream(path) << "passed" << std::string(4096, ' '); break;
        case Put::PipeBeingWritten:
            waitsOn = path + ".partial";
            ASSERT_EQ(mkfifo(waitsOn.c_str(), 0600), 0);
            break;
        }
        core::Ref<script::ScriptBackend> backend = GuardedBackend();
        ASSERT_TRUE(backend);
        angel::CompileGuard& guard = Angel(backend).Guard();
        guard.SetCacheFolder(checks);
        core::Ref<core::CancelToken> quit = core::MakeRef<core::CancelToken>(core::DefaultAllocator());
        script::SetAngelScriptCheckQuit(*backend, quit);
        Messages sink;
        core::ErrorCode code = core::ErrorCode::Internal;
        EXPECT_TRUE(LoadWithin(*backend, sink, source, waitsOn, code)) << row.name << ": the load waited on it";
        EXPECT_EQ(code, core::ErrorCode::Ok) << row.name;
        EXPECT_EQ(sink.text, "") << row.name;
        EXPECT_EQ(guard.Checks(), 1u) << row.name;
        struct stat info{};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << row.name;
        EXPECT_EQ(S_ISREG(info.st_mode), row.rewritten) << row.name;
        if (row.rewritten)
        {
            std::string word;
            std::ifstream(path) >> word;
            EXPECT_EQ(word, "passed") << row.name;
        }
        // The quit ends the next load at once.
        quit->Cancel();
        Messages later;
        EXPECT_EQ(Load(*backend, later, "Later.as", ModuleSource(8)), core::ErrorCode::InvalidArgument) << row.name;
        EXPECT_EQ(guard.CheckerProcess(), -1) << row.name;
    }
}
