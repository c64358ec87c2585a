// How the compile check meets the process it guards: it compiles each module after the modules
// that declare shared entities, as the process does; its limit is the checker's processor time, so
// a checker stopped or starved on a busy machine still passes the sample's scripts (asking a fresh
// checker when the wall clock runs out, even one that stopped reading its request); only an end
// the checker reports is kept as a verdict, and the kept verdicts stay within their count; the
// scans run in the checker, once per source. A checker late twice in a row is given up, however
// its tries are bounded (their own wall clock or a frame's bound); the program's quit ends a
// waiting check at once; a stored verdict that is no regular file of a verdict's size, or a pipe
// where one is written, never holds a load.

#include "AngelScriptInternal.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "ScriptFacades/Facades.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
    namespace angel = script::angel;
    using Verdict = angel::CompileGuard::Verdict;

    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            text += Str(diagnostic.section) + ":" + std::to_string(diagnostic.line) + ": " + Str(diagnostic.message) + "\n";
            severities.push_back(diagnostic.severity);
        }
        std::string text;
        std::vector<u32> severities;
    };

    // The records logged while it is installed, as "<level> <category>: <message>".
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        usize Count(const std::string& line) const { return usize(std::count(lines.begin(), lines.end(), line)); }
        usize CountLevel(const std::string& level) const
        {
            return usize(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(level + " ", 0) == 0; }));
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

    core::Ref<script::ScriptBackend> GuardedBackend(u64 seconds)
    {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        if (!backend)
            return backend;
        script::ScriptLimits limits;
        limits.memoryBytes = 64u << 20;
        limits.budgetSeconds = 1.0;
        backend->SetLimits(limits);
        Angel(backend).Guard().SetSeconds(seconds);
        return backend;
    }

    // A context of the backend reporting to the sink.
    core::Ref<script::ScriptContext> ContextSaying(script::ScriptBackend& backend, Messages& sink)
    {
        core::Ref<script::ScriptContext> context = backend.CreateContext();
        if (context)
            context->SetDiagnosticSink(&sink);
        return context;
    }

    core::ErrorCode Load(script::ScriptContext& context, const std::string& name, const std::string& source)
    {
        return context.LoadSource(core::StringView(source.data(), source.size()), core::StringView(name.data(), name.size()), {});
    }

    // The files a verdict folder holds, and their first words.
    std::vector<std::string> StoredWords(const std::string& folder)
    {
        std::vector<std::string> words;
        if (DIR* listing = opendir(folder.c_str()))
        {
            while (dirent* entry = readdir(listing))
            {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream file(folder + "/" + entry->d_name);
                std::string word;
                file >> word;
                words.push_back(word);
            }
            closedir(listing);
        }
        return words;
    }

    // The sources of the sample's AngelScript classes: the payload's "source" text of each asset.
    std::vector<std::pair<std::string, std::string>> SampleScripts()
    {
        std::vector<std::pair<std::string, std::string>> scripts;
        if (DIR* listing = opendir(ENGINE_SAMPLE_SCRIPTS_DIR))
        {
            while (dirent* entry = readdir(listing))
            {
                const std::string name = entry->d_name;
                if (name.size() < 8 || name.compare(name.size() - 7, 7, ".xasset") != 0)
                    continue;
                std::ifstream file(std::string(ENGINE_SAMPLE_SCRIPTS_DIR) + "/" + name, std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                const std::string open = "<string name=\"source\">";
                const usize payload = text.find("<object name=\"payload\">");
                const usize start = payload == std::string::npos ? payload : text.find(open, payload);
                const usize end = start == std::string::npos ? start : text.find("</string>", start);
                if (end == std::string::npos || text.find("<string name=\"language\">", payload) < start)
                    continue;
                std::string source;
                for (usize i = start + open.size(); i < end; ++i)
                {
                    const struct
                    {
                        const char* entity;
                        char c;
                    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
                    bool replaced = false;
                    for (const auto& e : entities)
                        if (text.compare(i, std::strlen(e.entity), e.entity) == 0)
                        {
                            source += e.c;
                            i += std::strlen(e.entity) - 1;
                            replaced = true;
                            break;
                        }
                    if (!replaced)
                        source += text[i];
                }
                scripts.emplace_back("Scripts/" + name.substr(0, name.size() - 7) + ".as", source);
            }
            closedir(listing);
        }
        return scripts;
    }

    // A module as the backend hands it to the guard: its source and the coroutine prelude.
    std::vector<angel::GuardSection> Sections(const std::string& name, const std::string& source)
    {
        return {angel::GuardSection{name, source}, angel::GuardSection{angel::kCoroutineSection, angel::kCoroutinePrelude}};
    }

    Verdict CheckOne(angel::AngelBackend& backend, u64 registrations, const std::string& name, const std::string& source)
    {
        const std::vector<angel::GuardSection> sections = Sections(name, source);
        return backend.Guard()
            .Check(backend.Engine(), registrations, core::Span<const angel::GuardSection>(sections.data(), sections.size()), 1,
                   64u << 20, nullptr)
            .verdict;
    }

    // One behaviour's module declares shared functions whose default arguments call each other;
    // another's declares one of them external and calls it. Each compiles alone; the second one
    // compiled after the first overflows the library's stack.
    const std::string kSharedDefaults = "shared int f(int a = g()) { return a; } shared int g(int b = 0) { return b; }\n";
    const std::string kExternalUse =
        "external shared int f(int a = 0); int g(int b = f()) { return b; } void callIt() { f(); }\n";

    // Loads the modules in order, each into a context of its own that stays alive, and says on
    // standard error what became of each; the death test's child exits 0 only when the process
    // survived every load. A name starting with '-' lets go the context of the named module
    // (its engine discards the module) instead, and "!" ends the checker (a fresh one is asked
    // next).
    void LoadInOrderAndSay(const std::vector<std::pair<std::string, std::string>>& modules)
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
        if (!backend)
            std::_Exit(2);
        std::vector<std::pair<std::string, core::Ref<script::ScriptContext>>> contexts;
        std::string said;
        for (const auto& [name, source] : modules)
        {
            if (name == "!")
            {
                if (const i32 checker = Angel(backend).Guard().CheckerProcess(); checker > 0)
                    kill(checker, SIGKILL);
                continue;
            }
            if (name[0] == '-')
            {
                for (auto& [loaded, context] : contexts)
                    if (loaded == name.substr(1))
                        context = {};
                continue;
            }
            Messages sink;
            core::Ref<script::ScriptContext> context = ContextSaying(*backend, sink);
            const core::ErrorCode code = Load(*context, name, source);
            said += name + (code == core::ErrorCode::Ok ? " loaded; " : " refused: " + sink.text.substr(0, sink.text.find('\n')) + "; ");
            contexts.emplace_back(name, context);
        }
        std::fprintf(stderr, "outcome: %s\n", said.c_str());
        std::fflush(stderr);
        std::_Exit(0);
    }
} // namespace

TEST(AngelScriptCheckerEngineState, AModuleIsCheckedAfterTheSharedEntitiesOfTheModulesBeforeItInEitherOrder)
{
    const struct
    {
        std::vector<std::pair<std::string, std::string>> modules;
        const char* said;
    } rows[] = {
        {{{"Shared.as", kSharedDefaults}, {"User.as", kExternalUse}},
         "outcome: Shared.as loaded; User.as refused: User.as:1: the script compiler stopped on this source; the script is not loaded; "},
        {{{"User.as", kExternalUse}, {"Shared.as", kSharedDefaults}},
         "outcome: User.as refused: User.as:[0-9]+: External shared entity 'f' not found; Shared.as loaded; "},
    };
    for (const auto& row : rows)
        EXPECT_EXIT(LoadInOrderAndSay(row.modules), ::testing::ExitedWithCode(0), row.said) << row.modules[0].first;
}

// A shared entity outlives the module that declared it while another module uses it: the module
// a check comes after is checked against it. The checker builds the modules new to it before it
// lets go of the ones the engine let go, so the entity is there as it is here, and a fresh checker
// is given the module the engine let go while its entities live on; a module that
// declares anew what the engine let go (its verdict known, so the checker held the old one on) is
// built after they went, as it was here.
TEST(AngelScriptCheckerEngineState, ASharedEntityThatOutlivedItsModuleIsThereForTheNextCheck)
{
    const std::string keeper = "external shared int f(int a = 0); int keep() { return f(1); }\n";
    const std::string anew = "shared class S { float y; }\n" + kSharedDefaults;
    const char* const stopped = "User.as refused: User.as:1: the script compiler stopped on this source; the script is not loaded; ";
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> modules;
        std::string said;
    } rows[] = {
        {"kept by a module that uses it",
         {{"Shared.as", kSharedDefaults}, {"Keeper.as", keeper}, {"-Shared.as", ""}, {"User.as", kExternalUse}},
         std::string("outcome: Shared.as loaded; Keeper.as loaded; ") + stopped},
        {"kept by a module that uses it, and asked of a fresh checker",
         {{"Shared.as", kSharedDefaults}, {"Keeper.as", keeper}, {"-Shared.as", ""}, {"!", ""}, {"User.as", kExternalUse}},
         std::string("outcome: Shared.as loaded; Keeper.as loaded; ") + stopped},
        {"kept and used honestly",
         {{"Shared.as", kSharedDefaults}, {"Keeper.as", keeper}, {"-Shared.as", ""}, {"Honest.as", keeper}},
         "outcome: Shared.as loaded; Keeper.as loaded; Honest.as loaded; "},
        {"declared anew after its module went",
         {{"Shared.as", anew},
          {"-Shared.as", ""},
          {"Old.as", "shared class S { int x; }\n"},
          {"Other.as", "int other() { return 1; }\n"},
          {"-Old.as", ""},
          {"Shared.as", anew},
          {"User.as", kExternalUse}},
         std::string("outcome: Shared.as loaded; Old.as loaded; Other.as loaded; Shared.as loaded; ") + stopped},
    };
    for (const auto& row : rows)
        EXPECT_EXIT(LoadInOrderAndSay(row.modules), ::testing::ExitedWithCode(0), row.said) << row.what;
}

TEST(AngelScriptCheckerEngineState, TheModulesTheEngineLetGoAreNotCompiledBeforeTheNextCheck)
{
    core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
    ASSERT_TRUE(backend);
    Messages sink;
    ASSERT_EQ(Load(*ContextSaying(*backend, sink), "Shared.as", kSharedDefaults), core::ErrorCode::Ok) << sink.text;
    // With the first module gone its entities are gone too: the second one fails as it does alone.
    EXPECT_EQ(Load(*ContextSaying(*backend, sink), "User.as", kExternalUse), core::ErrorCode::InvalidArgument);
    EXPECT_NE(sink.text.find("External shared entity 'f' not found"), std::string::npos) << sink.text;
    EXPECT_EQ(Angel(backend).Guard().Runs(), 1u);
}

TEST(AngelScriptCheckerClock, TheSamplesScriptsPassWhileTheCheckerIsStoppedOrStopsReading)
{
    const std::vector<std::pair<std::string, std::string>> scripts = SampleScripts();
    ASSERT_GE(scripts.size(), 10u);
    // How the checker is held up while it checks: stopped for longer than its processor-time
    // limit and let go again, stopped for good (the wall clock runs out and a fresh checker is
    // asked), stopped for good when a changed interface makes the request larger than the socket
    // holds, and stopped while it configures itself for a changed interface for longer than the
    // steps' wall-clock bound (configuring has a bound of its own).
    const struct
    {
        const char* name;
        u64 stopSeconds;
        bool newInterface;
        u64 stepsWall;
        u64 configureWall;
        u64 runs;
    } rows[] = {
        {"stopped for a while", 2, false, 4, 4, 1},
        {"stopped for good", 0, false, 4, 4, 2},
        {"stopped with a request it cannot take", 0, true, 4, 4, 2},
        {"stopped while it configures", 3, true, 2, 6, 1},
    };
    // Every registered type is bound, the facades among them, as in the player.
    script::RegisterScriptFacadeTypes();
    for (const auto& row : rows)
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend(1);
        ASSERT_TRUE(backend);
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            backend->AddType(type);
        angel::AngelBackend& angel = Angel(backend);
        angel.BindPendingTypes();
        angel.Guard().SetWallSeconds(row.stepsWall, row.configureWall);
        ASSERT_EQ(CheckOne(angel, 1, "First.as", "int one() { return 1; }\n"), Verdict::Passed) << row.name;
        const i32 checker = angel.Guard().CheckerProcess();
        ASSERT_GT(checker, 0);
        kill(checker, SIGSTOP);
        std::thread release;
        if (row.stopSeconds > 0)
            release = std::thread([checker, seconds = row.stopSeconds] {
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
                kill(checker, SIGCONT);
            });
        const u64 registrations = row.newInterface ? 2 : 1;
        for (const auto& [name, source] : scripts)
            EXPECT_EQ(CheckOne(angel, registrations, name, source), Verdict::Passed) << row.name << ": " << name;
        if (release.joinable())
            release.join();
        EXPECT_EQ(angel.Guard().Runs(), row.runs) << row.name;
        if (row.stopSeconds == 0)
        {
            EXPECT_NE(angel.Guard().CheckerProcess(), checker);
        }
    }
}

TEST(AngelScriptCheckerClock, ACheckerThatNeverConfiguresIsDroppedAfterTwoTriesWithOneWarning)
{
    // A stand-in checker that never reads its request: configuring times out in both tries of the
    // first module; that checker is not asked again, and every module loads as without a checker
    // (scanned and compiled here).
    coretest::TempFolder folder;
    const std::string checker = folder / "angelscript-check";
    {
        std::ofstream script(checker);
        script << "#!/bin/sh\nexec sleep 100\n";
    }
    ASSERT_EQ(chmod(checker.c_str(), 0755), 0);
    core::Ref<script::ScriptBackend> backend = GuardedBackend(1);
    ASSERT_TRUE(backend);
    angel::CompileGuard& guard = Angel(backend).Guard();
    guard.SetChecker(checker);
    guard.SetWallSeconds(1, 1);
    // The engine's own delegate shapes (the process's, however many its other parts registered)
    // are declared and scanned here first.
    Angel(backend).BindPendingTypes();
    LogLines log;
    Messages sink;
    usize bytes = Angel(backend).ScannedHereBytes();
    for (int module = 0; module < 4; ++module)
    {
        const std::string source = "int value() { return " + std::to_string(module) + "; }\n";
        bytes += source.size();
        EXPECT_EQ(Load(*ContextSaying(*backend, sink), "M" + std::to_string(module) + ".as", source), core::ErrorCode::Ok) << module;
    }
    EXPECT_EQ(sink.text, "");
    EXPECT_EQ(guard.Runs(), 2u);
    EXPECT_EQ(guard.CheckerProcess(), -1);
    EXPECT_EQ(log.Count("Warning Script: AngelScript: '" + checker +
                        "' did not configure itself within 1 s, twice: it is not asked again and sources compile without the "
                        "compile check"),
              1u)
        << log.Joined();
    EXPECT_EQ(log.CountLevel("Warning"), 1u) << log.Joined();
    // Every source was scanned here, the first one's included, as without a checker.
    EXPECT_EQ(Angel(backend).ScannedHereBytes(), bytes);
}

// A checker that ends before it configures itself (it exits, it crashes) has judged no source: the
// run warns once naming it and what it did, loads every script as without a checker and keeps no
// verdict; a later run with the real checker asks it afresh and loads them all.
TEST(AngelScriptCheckerVerdicts, ACheckerThatFailsBeforeItConfiguresKeepsNoVerdictAndTheRealOneLoadsEveryScript)
{
    const struct
    {
        const char* name;
        const char* body;
        const char* did;
    } rows[] = {
        {"exits 1", "exit 1", "exited with status 1 without an answer"},
        {"crashes", "kill -SEGV $$", "crashed (signal 11)"},
    };
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"One.as", "int one() { return 1; }\n"},
        {"Walker.as", "class Walker { int steps = 0; void step() { steps++; } }\nWalker walker;\n"},
        {"Shared.as", "shared int twice(int x) { return 2 * x; }\n"},
        {"Uses.as", "external shared int twice(int x); int four() { return twice(2); }\n"},
    };
    for (const auto& row : rows)
    {
        coretest::TempFolder folder;
        const std::string checker = folder / "angelscript-check";
        {
            std::ofstream script(checker);
            script << "#!/bin/sh\n" << row.body << "\n";
        }
        ASSERT_EQ(chmod(checker.c_str(), 0755), 0);
        for (const bool real : {false, true})
        {
            core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
            ASSERT_TRUE(backend);
            angel::CompileGuard& guard = Angel(backend).Guard();
            guard.SetCacheFolder(folder / "checks");
            if (!real)
                guard.SetChecker(checker);
            LogLines log;
            Messages sink;
            // Each module stays loaded, so that the shared function is there for the one after it.
            std::vector<core::Ref<script::ScriptContext>> contexts;
            for (const auto& [name, source] : scripts)
            {
                contexts.push_back(ContextSaying(*backend, sink));
                EXPECT_EQ(Load(*contexts.back(), name, source), core::ErrorCode::Ok) << row.name << " " << name;
            }
            EXPECT_EQ(sink.text, "") << row.name;
            if (real)
            {
                EXPECT_EQ(log.CountLevel("Warning"), 0u) << row.name << "\n" << log.Joined();
                const std::vector<std::string> words = StoredWords(folder / "checks");
                EXPECT_EQ(words.size(), scripts.size()) << row.name;
                EXPECT_EQ(std::count(words.begin(), words.end(), "passed"), std::ptrdiff_t(words.size())) << row.name;
                continue;
            }
            EXPECT_EQ(guard.Runs(), 1u) << row.name;
            EXPECT_EQ(log.Count("Warning Script: AngelScript: '" + checker + "' " + row.did +
                                " before it configured itself: it is not asked again and sources compile without the "
                                "compile check"),
                      1u)
                << row.name << "\n" << log.Joined();
            EXPECT_EQ(log.CountLevel("Warning"), 1u) << row.name << "\n" << log.Joined();
            EXPECT_TRUE(StoredWords(folder / "checks").empty()) << row.name;
        }
    }
    // A verdict holds for the checker that gave it: one that stops on every source has its
    // verdicts kept, and the real checker is asked afresh.
    coretest::TempFolder folder;
    const std::string stops = folder / "angelscript-check";
    {
        std::ofstream script(stops);
        script << "#!/bin/sh\nprintf 'configured\\nstopped\\n'\nexec cat >/dev/null\n";
    }
    ASSERT_EQ(chmod(stops.c_str(), 0755), 0);
    for (const bool real : {false, true})
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
        ASSERT_TRUE(backend);
        Angel(backend).Guard().SetCacheFolder(folder / "checks");
        if (!real)
            Angel(backend).Guard().SetChecker(stops);
        Messages sink;
        EXPECT_EQ(Load(*ContextSaying(*backend, sink), "One.as", scripts[0].second),
                  real ? core::ErrorCode::Ok : core::ErrorCode::InvalidArgument);
        EXPECT_EQ(sink.text, real ? "" : "One.as:1: the script compiler stopped on this source; the script is not loaded\n");
    }
    std::vector<std::string> words = StoredWords(folder / "checks");
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, std::vector<std::string>({"passed", "stopped"}));
}

TEST(AngelScriptCheckerClock, TheLimitIsTheCheckersProcessorTimeAndAnOverrunIsSaidAsTime)
{
    core::Ref<script::ScriptBackend> backend = GuardedBackend(1);
    ASSERT_TRUE(backend);
    // The limit judged is the checker's processor time: its wall-clock bound, which a host loaded
    // past six times its cores reaches first, is put out of the way.
    Angel(backend).Guard().SetWallSeconds(600, 600);
    Messages sink;
    // Thousands of constants each defined through the next: compiled for many seconds.
    std::string constants;
    for (int i = 0; i < 3000; ++i)
        constants += "const int c" + std::to_string(i) + " = c" + std::to_string(i + 1) + " + 1;\n";
    constants += "const int c3000 = 1;\n";
    EXPECT_EQ(Load(*ContextSaying(*backend, sink), "Slow.as", constants), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(sink.text, "Slow.as:1: the script compiler ran out of time on this source; the script is not loaded\n");
}

TEST(AngelScriptCheckerVerdicts, ACheckerEndedFromOutsideDuringACheckIsAskedAgainAndNothingIsKept)
{
    for (int signal : {SIGKILL, SIGTERM})
    {
        coretest::TempFolder folder;
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
        ASSERT_TRUE(backend);
        Angel(backend).Guard().SetCacheFolder(folder / "checks");
        Messages sink;
        core::Ref<script::ScriptContext> context = ContextSaying(*backend, sink);
        ASSERT_EQ(Load(*context, "One.as", "int one() { return 1; }\n"), core::ErrorCode::Ok) << sink.text;
        const i32 checker = Angel(backend).Guard().CheckerProcess();
        ASSERT_GT(checker, 0);
        // Held still, so that the signal lands while the next source is being checked.
        kill(checker, SIGSTOP);
        std::thread end([checker, signal] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(checker, signal);
            kill(checker, SIGCONT);
        });
        EXPECT_EQ(Load(*context, "Walker.as", "int two() { return 2; }\n"), core::ErrorCode::Ok) << signal;
        end.join();
        EXPECT_EQ(sink.text, "") << signal;
        EXPECT_EQ(Angel(backend).Guard().Runs(), 2u) << signal;
        const std::vector<std::string> words = StoredWords(folder / "checks");
        EXPECT_EQ(words, std::vector<std::string>({"passed", "passed"})) << signal;
    }
}

TEST(AngelScriptCheckerVerdicts, TheVerdictFolderKeepsItsBoundAndListsItselfOncePerQuarterOfIt)
{
    // Per bound: n distinct sources stored; the folder stays within the bound, the newest verdict
    // and a verdict read since stay, and the folder is listed once at the start and then once per
    // quarter of the bound's stores.
    auto store = [](usize bound, usize n) {
        coretest::TempFolder folder;
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
        angel::AngelBackend& angel = Angel(backend);
        angel.Guard().SetStoredLimit(bound);
        angel.Guard().SetCacheFolder(folder / "checks");
        for (usize i = 0; i < n; ++i)
        {
            EXPECT_EQ(CheckOne(angel, 1, "N.as", "int f() { return " + std::to_string(i) + "; }\n"), Verdict::Passed);
            // The first source's verdict is read again by each later backend: in use, it stays.
            if (i % 2 == 1)
            {
                core::Ref<script::ScriptBackend> again = GuardedBackend(3);
                Angel(again).Guard().SetCacheFolder(folder / "checks");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_EQ(CheckOne(Angel(again), 1, "N.as", "int f() { return 0; }\n"), Verdict::Passed);
                EXPECT_EQ(Angel(again).Guard().Checks(), 0u);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_LE(StoredWords(folder / "checks").size(), bound);
        // Both the first and the last source are answered from the folder.
        core::Ref<script::ScriptBackend> last = GuardedBackend(3);
        Angel(last).Guard().SetCacheFolder(folder / "checks");
        EXPECT_EQ(CheckOne(Angel(last), 1, "N.as", "int f() { return " + std::to_string(n - 1) + "; }\n"), Verdict::Passed);
        EXPECT_EQ(CheckOne(Angel(last), 1, "N.as", "int f() { return 0; }\n"), Verdict::Passed);
        EXPECT_EQ(Angel(last).Guard().Checks(), 0u);
        return angel.Guard().FolderListings();
    };
    const struct
    {
        usize bound;
        usize n;
    } rows[] = {{8, 24}, {16, 48}};
    for (const auto& row : rows)
        EXPECT_LE(store(row.bound, row.n), 1 + (row.n - row.bound) / (row.bound / 4)) << row.bound;
}

TEST(AngelScriptCheckerScan, TheScansRunInTheCheckerOncePerSourceAndSayWhereTheFaultIs)
{
    core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
    ASSERT_TRUE(backend);
    const std::string source = "class Mover\n{\n    Mover() final {}\n}\n";
    const std::string clean = "class Walker\n{\n    int steps = 0;\n}\n";
    Messages sink;
    // A class checked for an entity and then loaded for two entities: one scan and compile.
    EXPECT_TRUE(backend->CheckClassSource(core::StringView(clean.data(), clean.size()), "Scripts/Walker.as", &sink));
    for (int entity = 0; entity < 2; ++entity)
        EXPECT_EQ(Load(*ContextSaying(*backend, sink), "Scripts/Walker.as", clean), core::ErrorCode::Ok);
    EXPECT_EQ(Angel(backend).Guard().Checks(), 1u);
    EXPECT_EQ(sink.text, "");
    // A fault the checker's scan found is said at its section and line, from an include too.
    core::Ref<script::ScriptContext> context = ContextSaying(*backend, sink);
    const script::ScriptInclude includes[] = {{"Scripts/Mover.as", core::StringView(source.data(), source.size())}};
    EXPECT_EQ(context->LoadSource("#include \"Scripts/Mover.as\"\nint x = 1;\n", "Scripts/Main.as",
                                  core::Span<const script::ScriptInclude>(includes, 1)),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Angel(backend).Guard().Checks(), 2u);
    EXPECT_NE(sink.text.find("Scripts/Mover.as:3: "), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find('\n'), sink.text.size() - 1) << sink.text;
}

TEST(AngelScriptCheckerScan, ASourceTheScansTakeLongOverIsBoundedByTheCheckersLimitNotScannedHere)
{
    // A million globals (12 MB): the scans alone take tens of seconds on a busy host. Checked, it
    // ends within the checker's processor-time limit, and this process reads none of it; without
    // a checker the backend scans the (small) engine declarations and sources itself.
    core::Ref<script::ScriptBackend> backend = GuardedBackend(1);
    ASSERT_TRUE(backend);
    // The checker's processor time bounds it, not the wall clock a busy host stretches.
    Angel(backend).Guard().SetWallSeconds(600, 600);
    // The engine's own delegate shapes (the process's, however many its other parts registered)
    // are declared and scanned here first.
    Angel(backend).BindPendingTypes();
    std::string globals;
    for (int i = 0; i < 1000000; ++i)
        globals += "int g" + std::to_string(i) + " = 0;\n";
    Messages sink;
    const u64 before = Angel(backend).ScannedHereBytes();
    EXPECT_EQ(Load(*ContextSaying(*backend, sink), "Globals.as", globals), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Angel(backend).ScannedHereBytes(), before);
    EXPECT_EQ(sink.text.rfind("Globals.as:1: the script compiler ", 0), 0u) << sink.text;
    EXPECT_EQ(sink.text.find('\n'), sink.text.size() - 1) << sink.text;
    Angel(backend).Guard().SetEnabled(false);
    const std::string small = "int one() { return 1; }\n";
    EXPECT_EQ(Load(*ContextSaying(*backend, sink), "Small.as", small), core::ErrorCode::Ok);
    EXPECT_EQ(Angel(backend).ScannedHereBytes(), before + small.size());
}

namespace
{
    using Seconds = std::chrono::duration<double>;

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

    // A guarded backend asking the checker, each step and configuring bounded by `wall` seconds.
    core::Ref<script::ScriptBackend> BackendAsking(const std::string& checker, u64 wall)
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
        if (backend)
        {
            Angel(backend).Guard().SetChecker(checker);
            Angel(backend).Guard().SetWallSeconds(wall, wall);
        }
        return backend;
    }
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
        core::Ref<script::ScriptBackend> backend = BackendAsking(checker, row.wall);
        ASSERT_TRUE(backend);
        angel::CompileGuard& guard = Angel(backend).Guard();
        script::SetAngelScriptCheckWait(*backend, row.frame);
        Angel(backend).BindPendingTypes();
        LogLines log;
        Messages sink;
        std::vector<double> waits;
        for (int module = 0; module < 4; ++module)
        {
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(Load(*ContextSaying(*backend, sink), "M" + std::to_string(module) + ".as", ModuleSource(module)), core::ErrorCode::Ok)
                << row.name << " " << module;
            waits.push_back(Seconds(std::chrono::steady_clock::now() - began).count());
        }
        EXPECT_EQ(sink.text, "") << row.name;
        EXPECT_EQ(guard.Runs(), 2u) << row.name;
        EXPECT_EQ(guard.CheckerProcess(), -1) << row.name;
        EXPECT_TRUE(Alive(folder).empty()) << row.name;
        EXPECT_EQ(log.Count("Warning Script: AngelScript: '" + checker +
                               "' did not answer within 1 s, twice in a row: it is not asked again and sources compile "
                               "without the compile check"),
                  1u)
            << row.name << "\n" << log.Joined();
        EXPECT_EQ(log.CountLevel("Warning"), 1u) << row.name << "\n" << log.Joined();
        // The check said it runs as it began, before it was given up.
        const std::string inUse = "Info Script: AngelScript: sources go through the compile check ('angelscript-check')";
        EXPECT_EQ(log.Count(inUse), 1u) << row.name << "\n" << log.Joined();
        EXPECT_LT(std::find(log.lines.begin(), log.lines.end(), inUse) - log.lines.begin(),
                  std::find_if(log.lines.begin(), log.lines.end(), [](const std::string& l) { return l.rfind("Warning", 0) == 0; }) -
                      log.lines.begin())
            << row.name;
        // Two tries of a second each, on a host however busy; the later modules do not wait.
        EXPECT_GE(waits[0], 1.9) << row.name;
        EXPECT_LT(waits[0], 30.0) << row.name;
        for (int module = 1; module < 4; ++module)
            EXPECT_LT(waits[usize(module)], 10.0) << row.name << " " << module;
    }
}

// The quit, cancelled from another thread (as the quit signals' handler does) while a check waits
// on a checker that will never answer: the load ends at once, refused as ended by the quit (a
// Warning: the quit cut it short), its checker killed; a later load is refused without starting
// another, and only noted, as the quit came before it and cut nothing short.
TEST(AngelScriptCheckWait, AQuitEndsAWaitingCheckAtOnceAndKillsItsChecker)
{
    coretest::TempFolder folder;
    // Its bound far past the quit, yet a quit that does not reach the wait fails in bounded time.
    core::Ref<script::ScriptBackend> backend = BackendAsking(SilentChecker(folder), 20);
    ASSERT_TRUE(backend);
    angel::CompileGuard& guard = Angel(backend).Guard();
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
    const core::ErrorCode code = Load(*ContextSaying(*backend, sink), "Held.as", ModuleSource(1));
    const auto ended = std::chrono::steady_clock::now();
    quitter.join();
    ASSERT_TRUE(cancelled.load());
    EXPECT_EQ(code, core::ErrorCode::InvalidArgument);
    EXPECT_EQ(sink.text, "Held.as:1: the compile check was ended as the program quits; the script is not loaded\n");
    EXPECT_EQ(sink.severities, std::vector<u32>{script::ScriptDiagnostic::kWarning});
    EXPECT_LT(Seconds(ended - at).count(), 1.0);
    EXPECT_EQ(guard.CheckerProcess(), -1);
    EXPECT_TRUE(Alive(folder).empty());
    Messages later;
    EXPECT_EQ(Load(*ContextSaying(*backend, later), "Later.as", ModuleSource(2)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(later.text, "Later.as:1: the compile check was ended as the program quits; the script is not loaded\n");
    EXPECT_EQ(later.severities, std::vector<u32>{script::ScriptDiagnostic::kNote});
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
            code = Load(*ContextSaying(backend, sink), "Stored.as", source);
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
            core::Ref<script::ScriptBackend> first = GuardedBackend(3);
            ASSERT_TRUE(first);
            Angel(first).Guard().SetCacheFolder(checks);
            Messages sink;
            ASSERT_EQ(Load(*ContextSaying(*first, sink), "Stored.as", source), core::ErrorCode::Ok) << sink.text;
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
        core::Ref<script::ScriptBackend> backend = GuardedBackend(3);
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
        EXPECT_EQ(Load(*ContextSaying(*backend, later), "Later.as", ModuleSource(8)), core::ErrorCode::InvalidArgument) << row.name;
        EXPECT_EQ(guard.CheckerProcess(), -1) << row.name;
    }
}
