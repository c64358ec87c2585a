// What stands between a source and the library's compiler: the check in a child process refuses
// every source on which the compiler crashed, ran away or went over the budget (each row of the
// table runs in a death-test child of its own, so that a crash fails the row instead of the
// program); verdicts are kept by hash; the library's heap never answers null, the budget stops
// scripts where they can stop and the hard ceiling ends the process naming the script; calls by
// name look a name up once per module.

#include "AngelScriptInternal.h"
#include "Script.AngelScript/AngelScriptBackend.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace
{
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    class FirstMessage final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            if (message.empty())
                message = Str(diagnostic.section) + ": " + Str(diagnostic.message);
            ++count;
        }
        std::string message;
        int count = 0;
    };

    script::angel::AngelBackend& Angel(const core::Ref<script::ScriptBackend>& backend)
    {
        return static_cast<script::angel::AngelBackend&>(*backend);
    }

    // A backend with the fuzz harness's 64 MiB budget and a short check, so that a row that runs
    // away ends in seconds.
    core::Ref<script::ScriptBackend> GuardedBackend(u64 memoryBytes = 64u << 20)
    {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        if (!backend)
            return backend;
        script::ScriptLimits limits;
        limits.memoryBytes = memoryBytes;
        limits.budgetSeconds = 1.0;
        backend->SetLimits(limits);
        Angel(backend).Guard().SetSeconds(3);
        return backend;
    }

    std::string Repeat(const std::string& text, usize count)
    {
        std::string out;
        out.reserve(text.size() * count);
        for (usize i = 0; i < count; ++i)
            out += text;
        return out;
    }

    // Each index i through n, as the piece makes it.
    template <class Piece>
    std::string Numbered(usize n, Piece piece)
    {
        std::string out;
        for (usize i = 0; i < n; ++i)
            out += piece(std::to_string(i), std::to_string(i + 1));
        return out;
    }

    // Loads the source in a backend of its own and says on standard error how it went; the death
    // test's child exits 0 only when the process survived the load.
    void LoadAndSay(const std::string& source)
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend();
        core::Ref<script::ScriptContext> context = backend ? backend->CreateContext() : core::Ref<script::ScriptContext>();
        if (!context)
            std::_Exit(2);
        FirstMessage sink;
        context->SetDiagnosticSink(&sink);
        const core::ErrorCode code = context->LoadSource(core::StringView(source.data(), source.size()), "Row.as", {});
        std::fprintf(stderr, "outcome: %s %s (%d reports)\n", code == core::ErrorCode::Ok ? "loaded" : "refused",
                     sink.message.c_str(), sink.count);
        std::fflush(stderr);
        std::_Exit(0);
    }

    // The row's sources survive; `said` is what the first report must hold ("" for any outcome).
    void ExpectSurvived(const std::vector<std::string>& sources, const char* said)
    {
        for (const std::string& source : sources)
            EXPECT_EXIT(LoadAndSay(source), ::testing::ExitedWithCode(0), said) << source.substr(0, 200);
    }

    constexpr const char* kStopped = "outcome: refused Row.as: the script compiler stopped on this source; the script is not loaded";
    // Any refusal of the guard: stopped, out of time or over the budget.
    constexpr const char* kGuarded = "outcome: refused Row.as: the script compiler (stopped|ran out of time|went over)";
} // namespace

TEST(AngelScriptGuardTable, ADefaultArgumentThatCallsItsOwnFunctionIsRefusedAndTheProcessGoesOn)
{
    ExpectSurvived({"void f(int a = f()) {} void main() { f(); }"}, kStopped);
    ExpectSurvived({"int g(int a = h()) { return a; } int h(int b = g()) { return b; } void main() { g(); }",
                    "class A { A(int a = A(1).x) { x = a; } int x; } void main() { A a; }",
                    "int f(int a = int(f())) { return a; } void main() { f(); }",
                    "float f(float a = cast<float>(f())) { return a; } void main() { f(); }"},
                   "outcome: ");
}

TEST(AngelScriptGuardTable, AChoiceOfFloatsForAnIntegerParameterIsRefusedAndTheProcessGoesOn)
{
    ExpectSurvived({"class A { A(int x) {} } void main() { A a(true ? 1.5 : 2.5); }"}, "outcome: refused ");
    ExpectSurvived({"class A { int opIndex(int i) { return i; } } void main() { A a; int x = a[true ? 1.5 : 2.5]; }",
                    "funcdef void F(int); void g(int x) {} void main() { F@ f = g; f(true ? 1.5 : 2.5); }",
                    "class B { void m(int x) {} } void main() { B b; B@ h = b; h.m(true ? 1.5 : 2.5); }",
                    "void o(int x) {} void o(int8 x) {} void main() { o(true ? 1.5 : 2.5); }"},
                   "outcome: ");
}

TEST(AngelScriptGuardTable, IsBetweenTwoArrayElementsIsRefusedAndTheProcessGoesOn)
{
    ExpectSurvived({"void main() { array<int> arr = {1,2}; bool b = arr[0] is arr[1]; }"}, kGuarded);
}

TEST(AngelScriptGuardTable, LambdasNestedPastAHundredAreRefusedAndTheProcessGoesOn)
{
    std::string source = "funcdef void F(); void main() { ";
    for (int i = 0; i < 101; ++i)
        source += "F@ f" + std::to_string(i) + " = function() { ";
    source += Repeat("}; ", 101) + "}";
    ExpectSurvived({source}, "outcome: refused ");
}

TEST(AngelScriptGuardTable, DeepNestingIsRefusedAndTheProcessGoesOn)
{
    ExpectSurvived({"void main() { " + Repeat("if (true) {", 10000) + Repeat("}", 10000) + " }",
                    "void main() " + Repeat("{", 100000) + Repeat("}", 100000),
                    Repeat("namespace a {", 10000) + Repeat("}", 10000)},
                   "outcome: refused ");
}

TEST(AngelScriptGuardTable, SourcesPastTheMemoryBudgetAreRefusedAndTheProcessGoesOn)
{
    ExpectSurvived({Numbered(100000, [](const std::string& i, const std::string&) { return "void f" + i + "() {}\n"; }),
                    Numbered(100000, [](const std::string& i, const std::string&) { return "funcdef void F" + i + "();\n"; }),
                    Numbered(100000, [](const std::string& i, const std::string&) { return "namespace n" + i + " { }\n"; }),
                    "class C {\n" + Numbered(100000, [](const std::string& i, const std::string&) { return "void m" + i + "() {}\n"; }) + "}",
                    "void main() { int x = 0;\n" + Repeat("x++;\n", 2000000) + "}",
                    "string s; void main() {\n" + Repeat("s = \"abc\";\n", 40000) + "}"},
                   "outcome: refused ");
}

TEST(AngelScriptGuardTable, SourcesThatRunTheCompilerForTensOfSecondsAreRefusedAndTheProcessGoesOn)
{
    std::string chain = "enum E { " + Numbered(500, [](const std::string& i, const std::string& next) { return "a" + i + " = a" + next + ", "; }) +
                        "a500 = 1 }";
    std::string constants;
    for (int i = 0; i < 1000; ++i)
        constants += "const int c" + std::to_string(i) + " = c" + std::to_string(i + 1) + " + 1;\n";
    constants += "const int c1000 = 1;\n";
    std::string interfaces = "interface I0 {}\n";
    for (int i = 1; i < 500; ++i)
        interfaces += "interface I" + std::to_string(i) + " : I" + std::to_string(i - 1) + " {}\n";
    ExpectSurvived({chain, constants, interfaces,
                    "void main() { " + Repeat("while (false) {", 4000) + Repeat("}", 4000) + " }",
                    "void main() {\n" + Numbered(20000, [](const std::string& i, const std::string&) { return "int v" + i + " = 0;\n"; }) + "}"},
                   "outcome: ");
}

TEST(AngelScriptGuard, ACheckedSourceLoadsAsBeforeAndItsVerdictIsKeptForTheNextRun)
{
    coretest::TempFolder folder;
    const char* source = "int twice(int x) { return 2 * x; }\n";
    const char* crash = "void f(int a = f()) {} void main() { f(); }";
    for (int run = 0; run < 2; ++run)
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend();
        ASSERT_TRUE(backend);
        Angel(backend).Guard().SetCacheFolder(folder / "checks");
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        FirstMessage sink;
        context->SetDiagnosticSink(&sink);
        ASSERT_EQ(context->LoadSource(source, "Twice.as", {}), core::ErrorCode::Ok) << sink.message;
        core::Variant args[] = {core::Variant(i32(21))};
        EXPECT_EQ(context->CallFunction("twice", core::Span<core::Variant>(args, 1)).Value().Get<i32>(), 42);
        EXPECT_EQ(context->LoadSource(crash, "Crash.as", {}), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(sink.message, "Crash.as: the script compiler stopped on this source; the script is not loaded");
        EXPECT_EQ(sink.count, 1);
        // The same source again in this process, and both in the second run, ask no checker; one
        // checker answered both (the crash ended it).
        EXPECT_EQ(context->LoadSource(source, "Twice.as", {}), core::ErrorCode::Ok);
        EXPECT_EQ(Angel(backend).Guard().Checks(), run == 0 ? 2u : 0u);
        EXPECT_EQ(Angel(backend).Guard().Runs(), run == 0 ? 1u : 0u);
        // After the crash another checker serves the next new source.
        EXPECT_EQ(context->LoadSource("int three() { return 3; }\n", run == 0 ? "Three.as" : "Four.as", {}), core::ErrorCode::Ok);
        EXPECT_EQ(Angel(backend).Guard().Runs(), run == 0 ? 2u : 1u);
    }
    usize stored = 0;
    if (DIR* listing = opendir((folder / "checks").c_str()))
    {
        while (dirent* entry = readdir(listing))
            stored += entry->d_name[0] != '.';
        closedir(listing);
    }
    EXPECT_EQ(stored, 4u);
}

namespace
{
    // Behind the guard (off here), the compile itself may go past the budget: the load ends there
    // with the budget's error, and the next small load fits again.
    void LoadPastTheBudget()
    {
        core::Ref<script::ScriptBackend> backend = GuardedBackend(u64(script::angel::ScriptHeapUsedBytes()) + (4u << 20));
        Angel(backend).Guard().SetEnabled(false);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        FirstMessage sink;
        context->SetDiagnosticSink(&sink);
        const std::string source =
            Numbered(20000, [](const std::string& i, const std::string&) { return "int f" + i + "(int x) { return x + " + i + "; }\n"; });
        const core::ErrorCode code = context->LoadSource(core::StringView(source.data(), source.size()), "Big.as", {});
        backend->CollectGarbage();
        const bool next = context->LoadSource("int one() { return 1; }\n", "Small.as", {}) == core::ErrorCode::Ok;
        std::fprintf(stderr, "outcome: %d %s; next %d\n", int(code), sink.message.c_str(), int(next));
        std::_Exit(0);
    }

    // Past the cap the library still gets its block; past the ceiling the process ends.
    void AllocatePastTheCeiling(u64 cap)
    {
        script::angel::SetScriptHeapCap(cap);
        script::angel::ScriptHeapUser user("Scripts/Hungry.as");
        void* block = script::angel::ScriptHeapAllocateForLibrary(usize(2 * cap));
        if (block == nullptr)
            std::_Exit(1);
        script::angel::ScriptHeapFree(block);
        script::angel::ScriptHeapAllocateForLibrary(usize(script::angel::ScriptHeapCeiling(cap)) + 1);
        std::_Exit(0);
    }
} // namespace

TEST(AngelScriptHeapCeiling, ALoadPastTheBudgetFailsWithTheBudgetsErrorAndTheNextSmallLoadFits)
{
    EXPECT_EXIT(LoadPastTheBudget(), ::testing::ExitedWithCode(0),
                "outcome: 2 Big.as: the scripts' memory passed its [0-9]+-byte budget while this source compiled; "
                "the script is not loaded; next 1");
}

TEST(AngelScriptGuard, ACheckerEndedFromOutsideBetweenChecksIsReplacedWithoutBlamingTheNextSource)
{
    core::Ref<script::ScriptBackend> backend = GuardedBackend();
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    FirstMessage sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("int one() { return 1; }\n", "One.as", {}), core::ErrorCode::Ok) << sink.message;
    const i32 checker = Angel(backend).Guard().CheckerProcess();
    ASSERT_GT(checker, 0);
    kill(checker, SIGKILL);
    // Gone (not reaped: the guard reaps its own child) before the next check.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(checker), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(context->LoadSource("int two() { return 2; }\n", "Two.as", {}), core::ErrorCode::Ok) << sink.message;
    EXPECT_EQ(Angel(backend).Guard().Runs(), 2u);
    EXPECT_NE(Angel(backend).Guard().CheckerProcess(), checker);
    EXPECT_TRUE(sink.message.empty()) << sink.message;
}

TEST(AngelScriptHeapCeiling, AScriptHoldingMoreThanTheBudgetStopsAtItsNextLineWithTheBudgetsError)
{
    core::Ref<script::ScriptBackend> backend = GuardedBackend();
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    FirstMessage sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("class Node { Node@ next; }\nNode@ head;\nint made = 0;\n"
                                  "void grow() {\n  while (true) {\n    Node n;\n    @n.next = head;\n    @head = n;\n    made++;\n  }\n}\n"
                                  "int small() { return 7; }\n",
                                  "Grow.as", {}),
              core::ErrorCode::Ok)
        << sink.message;
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = script::angel::ScriptHeapUsedBytes() + (1u << 20);
    limits.budgetSeconds = 30.0;
    backend->SetLimits(limits);
    EXPECT_FALSE(context->CallFunction("grow", {}));
    EXPECT_EQ(sink.message, "Grow.as: script call stopped: the scripts' memory passed its " + std::to_string(limits.memoryBytes) + "-byte budget");
    EXPECT_EQ(sink.count, 1);
    // Each node takes tens of bytes: the loop ran until the megabyte was spent, and no further.
    const i32 made = context->GetGlobal("made").Get<i32>();
    EXPECT_GT(made, 1000);
    EXPECT_LT(made, 1 << 20);
    // While the nodes are held every call stops at its first line; with room again it runs.
    EXPECT_FALSE(context->CallFunction("small", {}));
    limits.memoryBytes = script::ScriptLimits().memoryBytes;
    backend->SetLimits(limits);
    EXPECT_EQ(context->CallFunction("small", {}).Value().Get<i32>(), 7);
}

TEST(AngelScriptHeapCeiling, AnAllocationOfTheLibraryPastTheHardCeilingEndsTheProcessNamingTheScript)
{
    const u64 cap = 1u << 20;
    EXPECT_EQ(script::angel::ScriptHeapCeiling(cap), cap + (1ull << 30));
    EXPECT_EQ(script::angel::ScriptHeapCeiling(1ull << 31), 1ull << 33);
    EXPECT_EXIT(AllocatePastTheCeiling(cap), ::testing::ExitedWithCode(70),
                "'Scripts/Hungry.as' took the scripts' memory past its hard ceiling of 1074790400 bytes");
}

TEST(AngelScriptCallsByName, AFunctionIsFoundByItsNameWithoutAWalkOverTheModule)
{
    // Steps of name comparisons for 100 calls by name into a module of n functions: the module's
    // index is made once (n steps), each call then looks at the functions of its name only.
    auto steps = [](usize n) {
        core::Ref<script::ScriptBackend> backend = GuardedBackend();
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        FirstMessage sink;
        context->SetDiagnosticSink(&sink);
        const std::string source = Numbered(n, [](const std::string& i, const std::string&) { return "int f" + i + "() { return " + i + "; }\n"; }) +
                                   "class Box { int get() { return 3; } int get(int x) { return x; } }\n";
        EXPECT_EQ(context->LoadSource(core::StringView(source.data(), source.size()), "Many.as", {}), core::ErrorCode::Ok) << sink.message;
        core::Ref<script::ScriptObject> box = context->Instantiate("Box", {});
        const u64 before = Angel(backend).NameLookupSteps();
        for (int call = 0; call < 100; ++call)
        {
            const std::string last = "f" + std::to_string(n - 1);
            EXPECT_EQ(context->CallFunction(core::StringView(last.data(), last.size()), {}).Value().Get<i32>(), i32(n - 1));
            core::Variant args[] = {core::Variant(i32(call))};
            EXPECT_EQ(box->Call("get", core::Span<core::Variant>(args, 1)).Value().Get<i32>(), call);
        }
        EXPECT_FALSE(context->CallFunction("missing", {}));
        return Angel(backend).NameLookupSteps() - before;
    };
    const u64 small = steps(500);
    const u64 large = steps(5000);
    EXPECT_EQ(large - small, 4500u);
    // The module's functions with the coroutine prelude's, the class's two methods, then one
    // function and two methods per call.
    EXPECT_EQ(small, 501u + 2u + 100u * 3u);
}

// The checker program is the first candidate that is an executable file; when none is, the one
// that is there but cannot run is named with what is wrong with it, not reported as missing.
TEST(AngelScriptGuard, ACheckerThatIsThereButCannotRunIsReportedAsWhatItIs)
{
    coretest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    auto make = [&](const std::string& name, mode_t mode) {
        const std::string path = folder / name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file != nullptr)
        {
            std::fputs("#!/bin/sh\n", file);
            std::fclose(file);
        }
        chmod(path.c_str(), mode);
        return path;
    };
    const std::string plain = make("plain", 0644);
    const std::string runnable = make("runnable", 0755);
    const std::string missing = folder / "missing";
    const std::string directory = folder / "directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    struct Case
    {
        std::vector<std::string> candidates;
        std::string found;
        std::string problem;
    };
    const Case cases[] = {
        {{missing}, "", ""},
        {{missing, runnable}, runnable, ""},
        {{plain, runnable}, runnable, ""},
        {{missing, plain}, "", "'" + plain + "' cannot be run (Permission denied): make it executable"},
        {{directory, plain}, "", "'" + directory + "' is not a file"},
    };
    // A file without any execute bit cannot be run, by root either.
    for (const Case& c : cases)
    {
        std::string problem = "stale";
        const std::string found =
            script::angel::LocateChecker(core::Span<const std::string>(c.candidates.data(), c.candidates.size()), problem);
        EXPECT_EQ(found, c.found) << c.candidates[0];
        EXPECT_EQ(problem, c.problem) << c.candidates[0];
    }
}
