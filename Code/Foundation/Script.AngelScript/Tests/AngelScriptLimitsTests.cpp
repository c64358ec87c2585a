// The limits of the library that no script may reach: its reference counts (it aborts the process
// once one passes 10^6), and the budget of the destructors it runs outside our calls.

#include "AngelScriptInternal.h"
#include "Script.AngelScript/AngelScriptBackend.h"

#include "Core/Log.h"
#include "Core/Reflection/Reflection.h"
#include "ScriptFacades/Facades.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    struct Recorded
    {
        u32 severity;
        std::string section;
        i32 line;
        std::string message;
    };

    class RecordingSink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            all.push_back(Recorded{diagnostic.severity, Str(diagnostic.section), diagnostic.line, Str(diagnostic.message)});
        }
        std::vector<Recorded> all;
    };

    class LogRecorder final : public core::LogSink
    {
    public:
        LogRecorder() { core::Logger::Get().AddSink(this); }
        ~LogRecorder() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        i64 Containing(const std::string& text) const
        {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
        }
        // How many times the lines say text was raised: once a line, and the count of a line
        // "<text>: raised N more times in this clean-up".
        i64 Raised(const std::string& text) const
        {
            const std::string more = text + ": raised ";
            i64 raised = 0;
            for (const std::string& line : lines)
            {
                const usize at = line.find(more);
                if (at != std::string::npos)
                    raised += std::atoll(line.c_str() + at + more.size());
                else if (line.find(text) != std::string::npos)
                    ++raised;
            }
            return raised;
        }
        std::vector<std::string> lines;
    };

    // A backend and one context of it whose diagnostics the sink records, for a test to load into.
    struct ScriptHost
    {
        // The calls are judged by the objects and bytes they hold, not by time: the wall-clock budget
        // is out of their reach, however long a busy host makes a million objects take.
        ScriptHost()
        {
            script::ScriptLimits limits = backend->Limits();
            limits.budgetSeconds = 600.0;
            backend->SetLimits(limits);
            context->SetDiagnosticSink(&sink);
        }
        // The backend as its own type, for the counters only it keeps.
        script::angel::AngelBackend& Angel() const { return static_cast<script::angel::AngelBackend&>(*backend); }
        // Compiles and runs the source under the name, with no includes.
        core::ErrorCode Load(const char* source, const char* name) { return context->LoadSource(source, name, {}); }
        // Calls the function with the arguments.
        core::Result<core::Variant> Call(const char* function, std::vector<core::Variant> args = {})
        {
            return context->CallFunction(function, core::Span<core::Variant>(args.data(), args.size()));
        }
        // Sets the scripts' memory budget, the other limits kept.
        void SetMemoryBytes(u64 bytes)
        {
            script::ScriptLimits limits = backend->Limits();
            limits.memoryBytes = bytes;
            backend->SetLimits(limits);
        }

        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        RecordingSink sink;
    };

    // The sink holds one report: at the section's line, with the message.
    void ExpectSaidOnce(const RecordingSink& sink, const char* section, i32 line, const char* message)
    {
        ASSERT_EQ(sink.all.size(), 1u);
        EXPECT_EQ(sink.all[0].message, message);
        EXPECT_EQ(sink.all[0].section, section);
        EXPECT_EQ(sink.all[0].line, line);
    }

    // Calls the script's ok(), which returns 7: the scripts run again.
    void ExpectOkRuns(ScriptHost& host)
    {
        core::Result<core::Variant> ok = host.Call("ok");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok.Value().Get<i32>(), 7);
    }

    // This process's processor time: what the work cost, whatever else the host runs.
    f64 ProcessSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return f64(now.tv_sec) + f64(now.tv_nsec) * 1e-9;
    }

    // A chain of links from the global head, made by chain(n) and dropped by drop().
    constexpr const char* kChainSource =
        "class Link { Link@ next; }\n"
        "Link@ head;\n"
        "void chain(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } }\n"
        "void drop() { @head = null; }\n";

    constexpr const char* kStopped = "script call stopped: the scripts held more than their cap of 500000 objects";
    constexpr const char* kRefused = "the array refused to grow: the scripts may hold at most 500000 objects";

    constexpr const char* kObjectsSource =
        "class MillionA {}\n"
        "class Pair { Pair@ self; }\n"
        "array<MillionA@> keep;\n"
        "array<MillionA@> same;\n"
        "MillionA shared;\n"
        "void loop() { for (int i = 0; i < 1100000; i++) keep.insertLast(MillionA()); }\n"
        "int cycles() { for (int i = 0; i < 100000; i++) { Pair p; @p.self = p; } return 100000; }\n"
        "void sized() { array<MillionA> many(1100000); }\n"
        "void resized() { array<MillionA> many; many.resize(1100000); }\n"
        "void nested() { array<array<int>> many(1100000); }\n"
        "void handles() { array<MillionA@> many(1100000, shared); }\n"
        "void inserts() { for (int i = 0; i < 1100000; i++) same.insertLast(shared); }\n"
        "void copies() { array<MillionA@> a(400000, shared); array<MillionA@> b = a; }\n"
        "void insertsArray() { array<MillionA@> a(400000, shared); array<MillionA@> b; b.insertAt(0, a); }\n"
        "int honestObjects() { array<MillionA> many(400000); return many.length(); }\n"
        "int honestHandles() { array<MillionA@> a(400000, shared); array<MillionA@> b(90000, shared); return a.length() + b.length(); }\n"
        "int honestNumbers() { array<int> many(3000000); many.resize(4000000); return many.length(); }\n"
        "int honestLoop() { for (int i = 0; i < 400000; i++) keep.insertLast(MillionA()); int n = keep.length(); keep.resize(0); return n; }\n"
        "int few() { array<Pair@> made; for (int i = 0; i < 100; i++) made.insertLast(Pair()); return made.length(); }\n"
        "void drop() { keep.resize(0); same.resize(0); }\n"
        "int ok() { return 7; }\n";
} // namespace

// Scripts hold at most 500000 objects (instances, arrays, delegates): the library aborts the
// process once one of its reference counts passes 10^6. Every way past it stops the call at its
// next line or is refused before anything is made, with one error; the run goes on, and what an
// honest script holds at the edge fits.
TEST(AngelScriptObjectCap, NoScriptPassesTheLibrarysCountsAndHonestOnesAtTheEdgeFit)
{
    struct Case
    {
        const char* function;
        // Empty: the call succeeds and returns `value`.
        const char* message;
        i32 value;
        // Calls made one after another, with no collection of the test's between them.
        i32 calls = 1;
    };
    const Case cases[] = {
        {"loop", kStopped, 0},
        {"sized", kRefused, 0},
        {"resized", kRefused, 0},
        {"nested", kRefused, 0},
        {"handles", kRefused, 0},
        {"inserts", kRefused, 0},
        {"copies", kRefused, 0},
        {"insertsArray", kRefused, 0},
        {"honestObjects", "", 400000},
        {"honestHandles", "", 490000},
        {"honestNumbers", "", 4000000},
        {"honestLoop", "", 400000},
        // Last, a long run: 700,000 cycles made and dropped by seven calls of 100,000, as a game's
        // frames would (past the cap and its margin, each call far within the budget in a
        // sanitizer's build on a busy host), are collected before any stop: the collector keeps a
        // record of each object it once tracked, and those do not count.
        {"cycles", "", 100000, 7},
    };
    ScriptHost host;
    ASSERT_EQ(host.Load(kObjectsSource, "Objects.as"), core::ErrorCode::Ok);
    // While the loop's objects are held, other calls still make a few.
    EXPECT_FALSE(host.Call("loop"));
    EXPECT_EQ(host.sink.all.size(), 1u);
    {
        core::Result<core::Variant> few = host.Call("few");
        ASSERT_TRUE(few);
        EXPECT_EQ(few.Value().Get<i32>(), 100);
    }
    ASSERT_TRUE(host.Call("drop"));
    host.backend->CollectGarbage();
    // The collector keeps the records it made for those few.
    const u64 before = script::angel::ScriptObjectsLive();
    ASSERT_LT(before, 100000u) << "what the engine itself holds leaves room for the honest rows";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        host.sink.all.clear();
        const u64 start = script::angel::ScriptObjectsLive();
        for (i32 call = 1; call < c.calls; ++call)
            ASSERT_TRUE(host.Call(c.function)) << call << (host.sink.all.empty() ? "" : ": " + host.sink.all[0].message);
        core::Result<core::Variant> result = host.Call(c.function);
        if (c.message[0] == '\0')
        {
            ASSERT_TRUE(result) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
            EXPECT_EQ(result.Value().Get<i32>(), c.value);
        }
        else
        {
            EXPECT_FALSE(result);
            ASSERT_EQ(host.sink.all.size(), 1u);
            EXPECT_EQ(host.sink.all[0].message, c.message);
            EXPECT_EQ(host.sink.all[0].section, "Objects.as");
            EXPECT_GT(host.sink.all[0].line, 0);
            // A refusal makes nothing: the script holds what it held.
            if (std::string(c.message) == kRefused && std::string(c.function) != "inserts")
            {
                EXPECT_LE(script::angel::ScriptObjectsLive(), start + 400010);
            }
        }
        ASSERT_TRUE(host.Call("drop"));
        host.backend->CollectGarbage();
        // The run goes on.
        ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
        // The collector keeps its records of the cycles it tracked (at most what the cap let live).
        EXPECT_LE(script::angel::ScriptObjectsLive(), before + 16 + (std::string(c.function) == "cycles" ? 600000 : 0));
    }
}

// A destructor that makes 1000 cycles: each collection of such cycles makes a thousand times more
// garbage for the next one (shutdown collects round by round, each refused load's discard once).
// They stop at the object cap (or the budget) under the clean-up's one budget, with one error per
// clean-up, and the process goes on.
TEST(AngelScriptObjectCap, DestructorsMakingCyclesStopAtTheCapAtShutdownAndAtARefusedLoad)
{
    constexpr const char* kCycles = "class CycA { CycA@ self; ~CycA() { for (int i = 0; i < 1000; i++) { CycA b; @b.self = b; } } }\n"
                                    "void make() { CycA a; @a.self = a; }\n"
                                    "int ok() { return 7; }\n";
    // Its initialisers make a cycle of its own class and then fail.
    constexpr const char* kRefusedSource = "class CycB { CycB@ self; ~CycB() { for (int i = 0; i < 1000; i++) { CycB b; @b.self = b; } } }\n"
                                           "int made = make();\n"
                                           "int make() { CycB a; @a.self = a; return 1; }\n"
                                           "int failed = fail();\n"
                                           "int fail() { array<int> none; return none[1]; }\n";
    // Stopped at the cap, or by the budget first on a slow host (a sanitizer's build).
    constexpr const char* kStop = "script call stopped: ";
    for (const bool atShutdown : {true, false})
    {
        SCOPED_TRACE(atShutdown ? "shutdown" : "refused loads");
        const u64 before = script::angel::ScriptObjectsLive();
        LogRecorder log;
        {
            ScriptHost host;
            ASSERT_EQ(host.Load(kCycles, "Cycles.as"), core::ErrorCode::Ok);
            ASSERT_TRUE(host.Call("make"));
            if (!atShutdown)
            {
                for (int load = 0; load < 3; ++load)
                {
                    EXPECT_EQ(host.context->LoadSource(kRefusedSource, "Refused.as", {}), core::ErrorCode::Internal);
                }
                EXPECT_GE(log.Containing(kStop), 1) << (log.lines.empty() ? "nothing logged" : log.lines.back());
                // Each load has up to two clean-ups: the collection of what a stop left, and the
                // refused module's discard.
                EXPECT_LE(log.Containing(kStop), 6);
                ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
                // The collector's records of the cycles stay; the objects alive are judged.
                EXPECT_LE(host.Angel().LiveObjectsBound(), script::angel::kScriptObjectCeiling);
            }
            const i64 stopsBefore = log.Containing(kStop);
            host.context = {};
            host.backend = {};
            // The context's discard and the backend's rounds, each within one budget.
            EXPECT_LE(log.Containing(kStop) - stopsBefore, 2);
        }
        EXPECT_GE(log.Containing(kStop), 1);
        // The library keeps a block or two process-wide once an engine ran.
        EXPECT_LE(script::angel::ScriptObjectsLive(), before + 8);
    }
}

// Objects the engine releases outside a call run their destructors under one clean-up budget:
// eight endless destructors released at shutdown, or one after the other, take about one budget
// (not eight) and say one stop; the next call makes the budget whole, so an honest destructor
// released after it runs to its end.
TEST(AngelScriptCleanupBudget, EightEndlessDestructorsReleasedTogetherTakeOneBudget)
{
    constexpr f64 kBudget = 0.25;
    constexpr const char* kSource = "class Endless { ~Endless() { while (true) {} } }\n"
                                    "int counted = 0;\n"
                                    "class Honest { ~Honest() { for (int i = 0; i < 1000; i++) counted++; } }\n"
                                    "int count() { return counted; }\n";
    for (const bool inScope : {true, false})
    {
        SCOPED_TRACE(inScope ? "in a clean-up (a scene unload, shutdown)" : "one release after the other");
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        script::ScriptLimits limits = backend->Limits();
        limits.budgetSeconds = kBudget;
        backend->SetLimits(limits);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        RecordingSink sink;
        context->SetDiagnosticSink(&sink);
        ASSERT_EQ(context->LoadSource(kSource, "Endless.as", {}), core::ErrorCode::Ok);
        std::vector<core::Ref<script::ScriptObject>> objects;
        for (int i = 0; i < 8; ++i)
            objects.push_back(context->Instantiate("Endless", {}));
        core::Ref<script::ScriptObject> honest = context->Instantiate("Honest", {});
        ASSERT_TRUE(honest);
        LogRecorder log;
        const f64 start = ProcessSeconds();
        {
            script::ScriptCleanupScope cleanup(inScope ? backend.Get() : nullptr);
            for (core::Ref<script::ScriptObject>& object : objects)
                object = {};
            // A call inside the clean-up has a budget of its own and leaves the clean-up's spent.
            if (inScope)
            {
                EXPECT_TRUE(context->CallFunction("count", {}));
            }
        }
        const f64 spent = ProcessSeconds() - start;
        EXPECT_LT(spent, 2.5 * kBudget);
        EXPECT_EQ(log.Containing("Endless::~Endless(): script call stopped: ran past its 0.25 s budget"), 1)
            << (log.lines.empty() ? "nothing logged" : log.lines.back());

        core::Result<core::Variant> counted = context->CallFunction("count", {});
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted.Value().Get<i32>(), 0);
        honest = {};
        core::Result<core::Variant> after = context->CallFunction("count", {});
        ASSERT_TRUE(after);
        EXPECT_EQ(after.Value().Get<i32>(), 1000);
        EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
    }
}

// The cap judges the objects alive, not the collector's records of objects it once tracked: a
// long run that makes and drops more than the cap's worth of objects with handles (few alive at
// once), after one that held many of them, is never stopped; one that keeps just under the cap
// alive is not either, and one that keeps past it is stopped with nothing half made.
TEST(AngelScriptObjectCap, TheCapCountsTheObjectsAliveNotTheCollectorsRecords)
{
    constexpr const char* kSource = "class Node { Node@ next; }\n"
                                    "class MillionA {}\n"
                                    "array<Node@> held;\n"
                                    "array<MillionA@> keep;\n"
                                    "int hold(int n) { for (int i = 0; i < n; i++) held.insertLast(Node()); return held.length(); }\n"
                                    "int churn(int n) { for (int i = 0; i < n; i++) { Node a; Node b; @a.next = b; } return n; }\n"
                                    "void drop() { held.resize(0); }\n"
                                    "void loop() { for (int i = 0; i < 1100000; i++) keep.insertLast(MillionA()); }\n"
                                    "void dropKept() { keep.resize(0); }\n"
                                    "int ok() { return 7; }\n";
    ScriptHost host;
    ASSERT_EQ(host.Load(kSource, "Alive.as"), core::ErrorCode::Ok);
    const auto call = [&](const char* function, std::vector<core::Variant> args) {
        host.sink.all.clear();
        return host.Call(function, std::move(args));
    };
    struct Row
    {
        const char* what;
        i32 held;
        bool stopped;
    };
    // Each row holds its objects through a collection (so the collector keeps a record of each),
    // then drops them; a make-and-drop run follows each.
    const Row rows[] = {
        {"most of the cap", 400000, false},
        {"just under the cap", 499000, false},
        {"past the cap", 520000, true},
        {"just under the cap again", 499000, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        core::Result<core::Variant> held = call("hold", {core::Variant(row.held)});
        if (row.stopped)
        {
            EXPECT_FALSE(held);
            ASSERT_EQ(host.sink.all.size(), 1u);
            EXPECT_EQ(host.sink.all[0].message, kStopped);
        }
        else
        {
            ASSERT_TRUE(held) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
            EXPECT_EQ(held.Value().Get<i32>(), row.held);
            host.backend->CollectGarbage();
        }
        ASSERT_TRUE(call("drop", {}));
        host.backend->CollectGarbage();
        // Many calls (frames) making and dropping 60000 each, 1.2 million in all.
        for (int frame = 0; frame < 20; ++frame)
        {
            core::Result<core::Variant> made = call("churn", {core::Variant(30000)});
            ASSERT_TRUE(made) << "frame " << frame << ": " << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        }
        core::Result<core::Variant> ok = call("ok", {});
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok.Value().Get<i32>(), 7);
    }
    // Growth: with the collector's records past the cap, the counting and the collections before
    // a stop grow with the objects made, at n and 4n frames.
    u64 work[2] = {};
    for (int size = 0; size < 2; ++size)
    {
        ASSERT_TRUE(call("hold", {core::Variant(400000)}));
        ASSERT_TRUE(call("drop", {}));
        host.backend->CollectGarbage();
        const u64 startSteps = host.Angel().LiveCountSteps() + host.Angel().CollectionsBeforeStop() * 1000;
        for (int frame = 0; frame < (size == 0 ? 5 : 20); ++frame)
        {
            ASSERT_TRUE(call("churn", {core::Variant(30000)}));
        }
        work[size] = host.Angel().LiveCountSteps() + host.Angel().CollectionsBeforeStop() * 1000 - startSteps;
    }
    EXPECT_LE(work[1], 4 * work[0] + 2000) << work[0] << " then " << work[1];
    // The loop of 1.1 million instances still ends in a stop, not the library's abort.
    EXPECT_FALSE(call("loop", {}));
    ASSERT_EQ(host.sink.all.size(), 1u);
    EXPECT_EQ(host.sink.all[0].message, kStopped);
    ASSERT_TRUE(call("dropKept", {}));
    ASSERT_TRUE(call("ok", {}));
}

TEST(AngelScriptMemoryBudget, CallsOverTheBudgetWithLiveObjectsCollectOnceNotEveryCall)
{
    constexpr const char* kSource = "class Node { Node@ next; }\n"
                                    "array<Node@> held;\n"
                                    "void fill() { for (int i = 0; i < 400000; i++) held.insertLast(Node()); }\n"
                                    "int ok() { return 7; }\n";
    ScriptHost host;
    ASSERT_EQ(host.Load(kSource, "Over.as"), core::ErrorCode::Ok);
    // Room for a compile above what the loaded module holds: the filled array's objects pass it.
    const u64 budget = script::angel::ScriptHeapUsedBytes() + (16u << 20);
    host.SetMemoryBytes(budget);
    EXPECT_FALSE(host.Call("fill"));
    ASSERT_GT(script::angel::ScriptHeapUsedBytes(), budget);
    // The objects stay alive in the global: each later call stops, and no collection can lower
    // the heap, so only the first call after the stop pays one.
    const u64 before = host.Angel().ReclaimCollections();
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(host.Call("ok"));
    EXPECT_EQ(host.Angel().ReclaimCollections() - before, 1u);
    // With a budget that holds them, the next call runs.
    host.SetMemoryBytes(script::angel::ScriptHeapUsedBytes() + (16u << 20));
    ExpectOkRuns(host);
}

// Over the budget with a dropped chain no one collection frees (the collector takes one link per
// sweep), calls stop at their first line without each paying a pass over every object: the
// collection runs again once the heap grew or a module went, and the chain goes in later ones.
TEST(AngelScriptMemoryBudget, CallsOverTheBudgetWithGarbageLeftForLaterCollectOnceNotEveryCall)
{
    const std::string source = std::string(kChainSource) + "int ok() { return 7; }\n";
    ScriptHost host;
    ASSERT_EQ(host.Load(source.c_str(), "Chain.as"), core::ErrorCode::Ok);
    ASSERT_TRUE(host.Call("chain", {core::Variant(20000)}));
    ASSERT_TRUE(host.Call("drop"));
    // The budget below what the chain's garbage holds: only collecting it lets calls run again.
    const u64 budget = script::angel::ScriptHeapUsedBytes() - 1024;
    host.SetMemoryBytes(budget);
    const u64 before = host.Angel().ReclaimCollections();
    for (int i = 0; i < 50; ++i)
        (void)host.Call("ok");
    EXPECT_EQ(host.Angel().ReclaimCollections() - before, 1u);
    // The chain goes in later collections; then calls run.
    for (int i = 0; i < 1000 && script::angel::ScriptHeapUsedBytes() > budget; ++i)
        host.backend->CollectGarbage();
    ExpectOkRuns(host);
}

TEST(AngelScriptCollector, ADroppedChainCostsACollectionWorkLinearInItsLength)
{
    ScriptHost host;
    ASSERT_EQ(host.Load(kChainSource, "Chain.as"), core::ErrorCode::Ok);
    AngelScript::asUINT baseline = 0;
    host.backend->CollectGarbage();
    host.Angel().Engine()->GetGCStatistics(&baseline);
    // One collection's work at n and 4n links; then the rest of the chain goes in later ones.
    const int lengths[] = {2000, 8000};
    u64 work[2] = {};
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(lengths[row]);
        ASSERT_TRUE(host.Call("chain", {core::Variant(lengths[row])}));
        host.backend->CollectGarbage();
        ASSERT_TRUE(host.Call("drop"));
        const u64 start = host.Angel().CollectSteps();
        host.backend->CollectGarbage();
        work[row] = host.Angel().CollectSteps() - start;
        AngelScript::asUINT left = 0;
        int collections = 1;
        for (host.Angel().Engine()->GetGCStatistics(&left); left > baseline && collections < 1000; ++collections)
        {
            host.backend->CollectGarbage();
            host.Angel().Engine()->GetGCStatistics(&left);
        }
        EXPECT_EQ(left, baseline) << "after " << collections << " collections";
    }
    EXPECT_LE(work[1], 4 * work[0] + 20000) << work[0] << " then " << work[1];
}

namespace
{
    // Shapes of garbage whose destructors read what their objects hold: each make(n) builds n
    // objects and drops them; every destructor that finds the object it holds with the value it
    // expects (v one more than its own) counts in seen().
    struct SeeingShape
    {
        const char* what;
        const char* source;
        // Destructors call through a delegate the search may have emptied first.
        bool delegates = false;
    };
    constexpr const char* kSeeingLink =
        "int seen = 0;\n"
        "int seenSoFar() { return seen; }\n"
        "class L { L@ next; int v; ~L() { if (next !is null && next.v == v + 1) seen++; } }\n";
    const SeeingShape kSeeingShapes[] = {
        {"a chain made from its head", "void make(int n) { L@ head = L(); L@ l = head; for (int i = 1; i < n; i++) { @l.next = L(); @l = l.next; l.v = i; } }\n"},
        {"a chain made from its tail", "void make(int n) { L@ head; for (int i = n - 1; i >= 0; i--) { L l; l.v = i; @l.next = head; @head = l; } }\n"},
        {"a chain an array held",
         "void make(int n) { array<L@> a; L@ l = L(); a.insertLast(l); for (int i = 1; i < n; i++) { @l.next = L(); @l = l.next; l.v = i; } }\n"},
        {"a chain of a class whose base's destructor reads",
         "class D : L {}\n"
         "void make(int n) { L@ head = D(); L@ l = head; for (int i = 1; i < n; i++) { @l.next = D(); @l = l.next; l.v = i; } }\n"},
        {"a chain through delegates",
         "funcdef void F(int);\n"
         "class G { F@ next; int v; void m(int from) { if (v == from + 1) seen++; } ~G() { if (next !is null) next(v); } }\n"
         "void make(int n) { G@ head = G(); G@ l = head; for (int i = 1; i < n; i++) { G m; m.v = i; @l.next = F(m.m); @l = m; } }\n",
         true},
        {"a chain through delegates from a delegate an array held",
         "funcdef void F(int);\n"
         "class G { F@ next; int v; void m(int from) { if (v == from + 1) seen++; } ~G() { if (next !is null) next(v); } }\n"
         "void make(int n) { array<F@> a; G@ l = G(); a.insertLast(F(l.m)); for (int i = 1; i < n; i++) { G m; m.v = i; @l.next = F(m.m); @l = m; } }\n",
         true},
    };
} // namespace

// A dropped chain whose destructors read what they hold goes in one collection, each destructor
// seeing its object's next link; the collection's work at five times the links is about five
// times as much (the collector alone takes one link per sweep of its list, the square). The
// search empties a found cycle in the order of its objects' addresses, so a delegate may be
// emptied before the destructor that calls it: that call raises "Null pointer access", said with
// its count (how many follows the allocator's addresses: none in the sanitized build, one in a
// thousand to one in ten in an optimized one), and every other destructor sees its link.
TEST(AngelScriptCollector, ADroppedChainWhoseDestructorsReadGoesInOneCollectionLinearInItsLength)
{
    for (const SeeingShape& shape : kSeeingShapes)
    {
        SCOPED_TRACE(shape.what);
        LogRecorder log;
        ScriptHost host;
        const std::string source = std::string(kSeeingLink) + shape.source;
        ASSERT_EQ(host.Load(source.c_str(), "Seeing.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        host.backend->CollectGarbage();
        AngelScript::asUINT baseline = 0;
        host.Angel().Engine()->GetGCStatistics(&baseline);
        const int lengths[] = {20000, 100000};
        u64 work[2] = {};
        i32 seenBefore = 0;
        for (int row = 0; row < 2; ++row)
        {
            SCOPED_TRACE(lengths[row]);
            ASSERT_TRUE(host.Call("make", {core::Variant(lengths[row])}));
            const u64 start = host.Angel().CollectSteps();
            host.backend->CollectGarbage();
            work[row] = host.Angel().CollectSteps() - start;
            AngelScript::asUINT left = 0;
            host.Angel().Engine()->GetGCStatistics(&left);
            EXPECT_EQ(left, baseline);
            core::Result<core::Variant> seen = host.Call("seenSoFar");
            ASSERT_TRUE(seen);
            const i64 raised = log.Raised("Null pointer access");
            log.lines.clear();
            EXPECT_EQ(seen.Value().Get<i32>() - seenBefore + raised, lengths[row] - 1);
            if (!shape.delegates)
            {
                EXPECT_EQ(raised, 0);
            }
            seenBefore = seen.Value().Get<i32>();
            EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
        }
        EXPECT_LE(work[1], 6 * work[0]) << work[0] << " then " << work[1];
    }
}

// A module's discard frees what its globals held with work linear in the objects: a long chain
// (the collector alone would free it one link per sweep, the square of its length), one whose
// links log as they go, a cycle, a tree, chains through arrays and through objects held by value,
// one dropped before, one a global held by value holds and one two globals share each take about
// four times the work at four times the objects, and leave nothing behind; each destructor runs
// once.
TEST(AngelScriptCollector, ADiscardFreesWhatItsGlobalsHeldInWorkLinearInTheObjects)
{
    struct Shape
    {
        const char* name;
        const char* source;
        // Whether each object's destructor logs "gone <id>", a line of its own.
        bool logs;
    };
    constexpr const char* kChain = "class Link { Link@ next; }\n"
                                   "Link@ head;\n"
                                   "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } }\n";
    const Shape shapes[] = {
        {"a chain", kChain, false},
        {"a chain whose destructors log",
         "class Link { Link@ next; int id; ~Link() { Log::info(\"gone \" + id); } }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; l.id = i; } }\n",
         true},
        {"a chain whose destructors read what they hold",
         "class Link { Link@ next; int id; ~Link() { if (next is null || next.id == id + 1) Log::info(\"gone \" + id); } }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; l.id = i; } }\n",
         true},
        {"a cycle",
         "class Link { Link@ next; }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } @l.next = head; }\n",
         false},
        {"a tree, two children a node",
         "class Node { Node@ left; Node@ right; }\n"
         "Node@ root;\n"
         "Node@ build(int d) { Node@ n = Node(); if (d > 1) { @n.left = build(d - 1); @n.right = build(d - 1); } return n; }\n"
         "void make(int n) { int d = 1; while ((1 << d) - 1 < n) d++; @root = build(d); }\n",
         false},
        {"a chain through arrays",
         "class Link { array<Link@> next; }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { Link m; l.next.insertLast(m); @l = m; } }\n",
         false},
        {"a chain through objects held by value",
         "class Box { Link@ link; }\n"
         "class Link { Box box; }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.box.link = Link(); @l = l.box.link; } }\n",
         false},
        {"a chain dropped before the discard",
         "class Link { Link@ next; }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } @head = null; }\n",
         false},
        {"a chain through delegates",
         "funcdef void F();\n"
         "class Link { F@ next; void m() {} }\n"
         "Link@ head;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { Link m; @l.next = F(m.m); @l = m; } }\n",
         false},
        {"a chain a global held by value holds",
         "class Link { Link@ next; }\n"
         "class Holder { Link@ head; }\n"
         "Holder holder;\n"
         "void make(int n) { @holder.head = Link(); Link@ l = holder.head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } }\n",
         false},
        {"a chain two globals share",
         "class Link { Link@ next; }\n"
         "Link@ head;\n"
         "Link@ middle;\n"
         "void make(int n) { @head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; if (i == n / 2) @middle = l; } }\n",
         false},
    };
    script::RegisterScriptFacadeTypes();
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const int lengths[] = {2000, 8000};
        u64 work[2] = {};
        for (int row = 0; row < 2; ++row)
        {
            SCOPED_TRACE(lengths[row]);
            ScriptHost host;
            host.backend->AddType(core::TypeInfoOf<script::Log>());
            host.context = host.backend->CreateContext();
            host.context->SetDiagnosticSink(&host.sink);
            ASSERT_EQ(host.Load(shape.source, "Shape.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
            ASSERT_TRUE(host.Call("make", {core::Variant(lengths[row])}));
            LogRecorder log;
            const u64 start = host.Angel().DiscardSteps();
            host.context = {};
            work[row] = host.Angel().DiscardSteps() - start;
            AngelScript::asUINT left = 0;
            host.Angel().Engine()->GetGCStatistics(&left);
            EXPECT_EQ(left, 0u);
            std::set<std::string> gone;
            for (const std::string& line : log.lines)
            {
                EXPECT_EQ(line.find("script call stopped"), std::string::npos) << line;
                if (line.find("gone ") != std::string::npos)
                    gone.insert(line);
            }
            EXPECT_EQ(i64(gone.size()), shape.logs ? lengths[row] : 0);
            EXPECT_EQ(log.Containing("gone "), shape.logs ? lengths[row] : 0);
        }
        EXPECT_LE(work[1], 5 * work[0]) << work[0] << " then " << work[1];
    }
}

namespace
{
    constexpr const char* kReferencesStopped = "script call stopped: the scripts held more than 500000 references to one object";

    // A class of `members` handle members, each set to `value` by its initialiser.
    std::string ClassOf(const char* name, const char* type, int members, const char* value)
    {
        std::string text = std::string("class ") + name + " {";
        for (int i = 0; i < members; ++i)
            text += std::string(" ") + type + "@ m" + std::to_string(i) + " = " + value + ";";
        return text + " }\n";
    }

    // Handles to one object (or one function) through members, and through coroutines' stacks.
    std::string ReferencesSource()
    {
        std::string source = "class Target {}\n"
                             "funcdef void Fn();\n"
                             "void f() {}\n"
                             "Target target;\n";
        source += ClassOf("H20", "Target", 20, "target");
        source += ClassOf("F20", "Fn", 20, "f");
        source += ClassOf("Big", "Target", 1000, "target");
        std::string locals;
        for (int i = 0; i < 100; ++i)
            locals += " Target@ l" + std::to_string(i) + " = target;";
        source += "array<H20@> keepH;\narray<F20@> keepF;\narray<Big@> keepB;\n"
                  "int members(int n) {\n  for (int i = 0; i < n; i++)\n    keepH.insertLast(H20());\n  return n;\n}\n"
                  "int functions(int n) {\n  for (int i = 0; i < n; i++)\n    keepF.insertLast(F20());\n  return n;\n}\n"
                  "int big(int n) {\n  for (int i = 0; i < n; i++)\n    keepB.insertLast(Big());\n  return n;\n}\n"
                  "void deep(int n) {" +
                  locals +
                  " if (n > 0) deep(n - 1); else wait(1); }\n"
                  "int depth = 800;\n"
                  "void co() { deep(depth); }\n"
                  "void coroutines(int n, int d) { depth = d; for (int i = 0; i < n; i++) startCoroutine(co); }\n"
                  "void drop() { keepH.resize(0); keepF.resize(0); keepB.resize(0); }\n"
                  "int ok() { return 7; }\n";
        return source;
    }
} // namespace

// The library aborts once one reference count passes 10^6, whatever holds the references: handle
// members to one object or to one function, a class of a thousand of them, coroutines waiting
// with handle locals. Each way stops with one Error at the script's line that made them, and the
// run goes on; as many references just under the ceiling, spread over other objects, run.
TEST(AngelScriptReferenceCeiling, NoPathTakesAnObjectPastTheLibrarysCount)
{
    struct Row
    {
        const char* function;
        i32 count;
        // Expected line of the stop; 0: the call succeeds.
        i32 line;
    };
    const Row rows[] = {
        {"members", 51000, 13},
        {"functions", 51000, 18},
        {"big", 1010, 23},
        // Honest: under the ceiling by a few thousand.
        {"members", 40000, 0},
        {"functions", 40000, 0},
        {"big", 800, 0},
    };
    ScriptHost host;
    ASSERT_EQ(host.Load(ReferencesSource().c_str(), "References.as"), core::ErrorCode::Ok);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.function) + " " + std::to_string(row.count));
        host.sink.all.clear();
        core::Result<core::Variant> result = host.Call(row.function, {core::Variant(row.count)});
        if (row.line == 0)
        {
            ASSERT_TRUE(result) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
            EXPECT_EQ(result.Value().Get<i32>(), row.count);
        }
        else
        {
            EXPECT_FALSE(result);
            ASSERT_EQ(host.sink.all.size(), 1u);
            EXPECT_EQ(host.sink.all[0].message, kReferencesStopped);
            EXPECT_EQ(host.sink.all[0].section, "References.as");
            EXPECT_EQ(host.sink.all[0].line, row.line);
        }
        ASSERT_TRUE(host.Call("drop"));
        host.backend->CollectGarbage();
        ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
    }
}

TEST(AngelScriptReferenceCeiling, CoroutinesWaitingWithHandleLocalsStopAtTheCeiling)
{
    ScriptHost host;
    ASSERT_EQ(host.Load(ReferencesSource().c_str(), "References.as"), core::ErrorCode::Ok);
    LogRecorder log;
    // 13 coroutines of 80,000 handle locals each (800 frames of 100) would hold 1.04 million
    // references to one object; each runs to its wait at the step after its start. Each that
    // passes the cap stops in its own step, the others wait; the call that started them is not
    // charged.
    ASSERT_TRUE(host.Call("coroutines", {core::Variant(13), core::Variant(800)}));
    EXPECT_TRUE(host.sink.all.empty());
    host.backend->UpdateCoroutines(0.0);
    ASSERT_FALSE(host.sink.all.empty());
    EXPECT_LT(host.sink.all.size(), 13u);
    EXPECT_EQ(host.Angel().CoroutineCount(), 13u - host.sink.all.size());
    for (const Recorded& stop : host.sink.all)
    {
        EXPECT_EQ(stop.message, kReferencesStopped);
        // At the coroutine's own outermost line.
        EXPECT_EQ(stop.line, 28);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
    // The coroutines that wait end; honest ones under the cap run and end.
    host.backend->UpdateCoroutines(2.0);
    host.backend->UpdateCoroutines(2.0);
    host.sink.all.clear();
    ASSERT_TRUE(host.Call("coroutines", {core::Variant(6), core::Variant(800)}));
    host.backend->UpdateCoroutines(2.0);
    host.backend->UpdateCoroutines(2.0);
    EXPECT_EQ(host.Angel().CoroutineCount(), 0u);
    EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    EXPECT_EQ(log.Containing("Error"), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
}

namespace
{
    // A command runner of the engine: runs the script's handler at once with the depth given, as
    // a console runs a command a handler issued.
    struct Commands
    {
    };
    core::Result<core::Variant> RunCommand(core::ObjectRef, core::Span<core::Variant> args)
    {
        auto* counted = args.Size() == 2 ? static_cast<core::RefCounted*>(args[0].HeldObject()) : nullptr;
        auto* handler = dynamic_cast<script::IScriptDelegate*>(counted);
        if (handler == nullptr)
            return core::ErrorCode::InvalidArgument;
        return handler->Invoke(core::Span<core::Variant>(&args[1], 1));
    }
    // The handler a script gave to run later, from engine code (as an event's).
    core::Ref<script::IScriptDelegate>& KeptHandler()
    {
        static core::Ref<script::IScriptDelegate> kept;
        return kept;
    }
    core::Result<core::Variant> KeepCommand(core::ObjectRef, core::Span<core::Variant> args)
    {
        auto* counted = args.Size() == 1 ? static_cast<core::RefCounted*>(args[0].HeldObject()) : nullptr;
        auto* handler = dynamic_cast<script::IScriptDelegate*>(counted);
        if (handler == nullptr)
            return core::ErrorCode::InvalidArgument;
        KeptHandler() = core::Ref<script::IScriptDelegate>(handler);
        return core::Variant();
    }
    void DescribeCommands(core::TypeBuilder<Commands>& type)
    {
        static const core::ParamInfo kParams[] = {{&core::TypeInfoOf<script::IScriptDelegate>, "handler"},
                                                  {&core::TypeInfoOf<i32>, "depth"}};
        type.MethodEntry(core::MethodInfo{"run", nullptr, nullptr, 2, true, 0, &RunCommand, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kParams, 2));
        type.MethodEntry(core::MethodInfo{"keep", nullptr, nullptr, 1, true, 0, &KeepCommand, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kParams, 1));
        type.Constructor<>();
    }
    const core::TypeInfo* CommandsType() { return core::DescribeValueType<Commands>("limits::test", "Commands", &DescribeCommands); }

    // A handler that runs its command again to the depth asked, then either returns or runs on
    // past the budget; a coroutine that starts another until the depth asked, each waiting.
    constexpr const char* kNestingSource = "int deepest = 0;\n"
                                           "bool endless = false;\n"
                                           "void command(int n) {\n"
                                           "  deepest++;\n"
                                           "  if (n > 1) { Commands::run(@command, n - 1); return; }\n"
                                           "  while (endless) {}\n"
                                           "}\n"
                                           "int commands(int n, bool forever) { deepest = 0; endless = forever; command(n); return deepest; }\n"
                                           "int started = 0;\n"
                                           "int wanted = 0;\n"
                                           "void co() { if (++started < wanted) startCoroutine(co); wait(1); }\n"
                                           "int coroutines(int n) { started = 0; wanted = n; startCoroutine(co); return started; }\n"
                                           "int startedSoFar() { return started; }\n";
} // namespace

// Calls nested through the engine (a command handler that runs its command again) hold what their
// frames hold, and a coroutine that starts another only queues it: 50 deep is no reference stop, and
// a stop in the innermost one is said once through the context's sink at its line, never on
// standard error.
TEST(AngelScriptReferenceCeiling, CallsNestedThroughTheEngineCountTheirFramesNotAStackEach)
{
    ScriptHost host;
    host.backend->AddType(CommandsType());
    ASSERT_EQ(host.Load(kNestingSource, "Nesting.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
    LogRecorder log;
    for (const i32 depth : {50, 99})
    {
        SCOPED_TRACE(depth);
        host.sink.all.clear();
        core::Result<core::Variant> commands = host.Call("commands", {core::Variant(depth), core::Variant(false)});
        ASSERT_TRUE(commands) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        EXPECT_EQ(commands.Value().Get<i32>(), depth);
        EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    }
    // A start only queues: the chain of 50 coroutines that each start the next runs one a step,
    // each in its own budget, and none is a reference stop.
    core::Result<core::Variant> coroutines = host.Call("coroutines", {core::Variant(50)});
    ASSERT_TRUE(coroutines) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
    EXPECT_EQ(coroutines.Value().Get<i32>(), 0) << "nothing runs inside the starting call";
    EXPECT_EQ(host.Angel().CoroutineCount(), 1u);
    i32 started = 0;
    for (u32 step = 0; step < 200 && host.Angel().CoroutineCount() > 0; ++step)
    {
        host.backend->UpdateCoroutines(2.0);
        core::Result<core::Variant> soFar = host.Call("startedSoFar", {});
        ASSERT_TRUE(soFar);
        started = soFar.Value().Get<i32>();
    }
    EXPECT_EQ(started, 50);
    EXPECT_EQ(host.Angel().CoroutineCount(), 0u);
    EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    // Past the budget 50 deep: one stop, at the innermost handler's loop, through the sink.
    script::ScriptLimits limits = host.backend->Limits();
    limits.budgetSeconds = 0.2;
    host.backend->SetLimits(limits);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.Call("commands", {core::Variant(50), core::Variant(true)}));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "");
    ASSERT_EQ(host.sink.all.size(), 1u);
    EXPECT_EQ(host.sink.all[0].message, "script call stopped: ran past its 0.2 s budget");
    EXPECT_EQ(host.sink.all[0].section, "Nesting.as");
    EXPECT_EQ(host.sink.all[0].line, 6);
    EXPECT_EQ(log.Containing("Error"), 0);
}

namespace
{
    // Holders of 20 handles to 20 leaves of a `final` class (the collector tracks neither), kept in
    // an array; work() runs 100 statements.
    std::string FinalLeavesSource()
    {
        std::string source = "final class Leaf {}\n";
        std::string members;
        for (int i = 0; i < 20; ++i)
        {
            source += "Leaf leaf" + std::to_string(i) + ";\n";
            members += " Leaf@ m" + std::to_string(i) + " = leaf" + std::to_string(i) + ";";
        }
        source += "class Holder {" + members + " }\n"
                  "array<Holder@> holders;\n"
                  "int hold(int n) {\n  for (int i = 0; i < n; i++)\n    holders.insertLast(Holder());\n  return n;\n}\n"
                  "int work() { int sum = 0; for (int i = 0; i < 50; i++) sum += i; return sum; }\n"
                  "void drop() { holders.resize(0); }\n";
        return source;
    }
} // namespace

// Handles to objects of a `final` class count toward the objects they hold: 45,000 holders of 20
// handles to 20 leaves (45,000 references each) are no stop, and a later call does no more
// walks over what the slots hold than at 1,000 holders.
TEST(AngelScriptReferenceCeiling, HandlesToFinalObjectsCountTowardTheObjectsTheyHold)
{
    ScriptHost host;
    ASSERT_EQ(host.Load(FinalLeavesSource().c_str(), "Leaves.as"), core::ErrorCode::Ok)
        << (host.sink.all.empty() ? "" : host.sink.all[0].message);
    u64 walks[2] = {};
    const i32 counts[2] = {1000, 45000};
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(counts[row]);
        core::Result<core::Variant> held = host.Call("hold", {core::Variant(counts[row])});
        ASSERT_TRUE(held) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        EXPECT_EQ(held.Value().Get<i32>(), counts[row]);
        const u64 before = host.Angel().ReferenceWalks();
        core::Result<core::Variant> work = host.Call("work");
        ASSERT_TRUE(work) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        EXPECT_EQ(work.Value().Get<i32>(), 1225);
        walks[row] = host.Angel().ReferenceWalks() - before;
        ASSERT_TRUE(host.Call("drop"));
        host.backend->CollectGarbage();
    }
    EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    // At most one walk for the later call, however many holders: never one per statement.
    EXPECT_LE(walks[1], 2 * walks[0] + 1) << walks[0] << " then " << walks[1];
}

// A destructor that raises an exception where no call of ours runs it (a module's discard, the
// collection of garbage left for it, shutdown) is reported once, as a call's exception is.
TEST(AngelScriptCleanupBudget, AnExceptionInADestructorAtADiscardOrShutdownIsReportedOnce)
{
    struct Row
    {
        const char* what;
        const char* make;
    };
    const Row rows[] = {
        {"a global's object at the discard", "void make() { @g = E(); }\n"},
        {"a dropped cycle at the discard", "void make() { E e; @e.self = e; }\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string source = std::string("class E { E@ self; int x; ~E() { E@ none; none.x = 1; } }\n"
                                               "E@ g;\n") +
                                   row.make;
        LogRecorder log;
        {
            ScriptHost host;
            ASSERT_EQ(host.Load(source.c_str(), "Raise.as"), core::ErrorCode::Ok);
            ASSERT_TRUE(host.Call("make"));
        }
        EXPECT_EQ(log.Containing("Null pointer access"), 1) << (log.lines.empty() ? "" : log.lines[0]);
        EXPECT_EQ(log.Containing("Raise.as:1: E::~E(): Null pointer access"), 1);
    }
    // An instance the engine made (a behaviour's), released outside every call.
    LogRecorder log;
    ScriptHost host;
    ASSERT_EQ(host.Load("class E { int x; ~E() { E@ none; none.x = 1; } }\n", "Raise.as"), core::ErrorCode::Ok);
    core::Ref<script::ScriptObject> object = host.context->Instantiate("E", {});
    ASSERT_TRUE(object);
    object = {};
    EXPECT_EQ(log.Containing("Raise.as:1: E::~E(): Null pointer access"), 1);
    EXPECT_TRUE(host.sink.all.empty());
}

// A dropped chain of a thousand destructors that raise the same exception: one collection says
// it once, and once more with how many more times it was raised.
TEST(AngelScriptCleanupBudget, IdenticalDestructorExceptionsOfOneCollectionAreSaidOnceWithTheirCount)
{
    LogRecorder log;
    ScriptHost host;
    ASSERT_EQ(host.Load("class E { E@ next; int x; ~E() { E@ none; none.x = 1; } }\n"
                        "E@ head;\n"
                        "void make(int n) { @head = E(); E@ l = head; for (int i = 1; i < n; i++) { @l.next = E(); @l = l.next; } }\n"
                        "void drop() { @head = null; }\n",
                        "Raise.as"),
              core::ErrorCode::Ok);
    ASSERT_TRUE(host.Call("make", {core::Variant(1000)}));
    host.Call("drop");
    log.lines.clear();
    host.backend->CollectGarbage();
    EXPECT_EQ(log.Containing("Null pointer access"), 2) << log.lines.size() << " " << (log.lines.empty() ? "" : log.lines[0] + log.lines.back());
    EXPECT_EQ(log.Containing("Error Script: Raise.as:1: E::~E(): Null pointer access"), 2);
    EXPECT_EQ(log.Containing("Raise.as:1: E::~E(): Null pointer access: raised 999 more times in this clean-up"), 1);
    // The next collection says its own again.
    ASSERT_TRUE(host.Call("make", {core::Variant(3)}));
    host.Call("drop");
    log.lines.clear();
    host.backend->CollectGarbage();
    EXPECT_EQ(log.Containing("Raise.as:1: E::~E(): Null pointer access"), 2);
    EXPECT_EQ(log.Containing("raised 2 more times in this clean-up"), 1);
}

// At a discard, the destructors of an acyclic chain get what their objects hold: each link's
// destructor reads `next` (the tail's is null, raising once); in a cycle the collector empties
// what the cycle needs. A base's destructor that reads counts for its derived classes.
TEST(AngelScriptCollector, ADiscardGivesAnAcyclicChainsDestructorsWhatTheyHold)
{
    struct Row
    {
        const char* what;
        const char* source;
        // "seen <id>" lines logged, null accesses raised.
        i64 seen;
        i64 raised;
    };
    const Row rows[] = {
        {"a chain",
         "class DLink { DLink@ next; int id; ~DLink() { Log::info(\"seen \" + next.id); } }\n"
         "DLink@ head;\n"
         "void make(int n) { @head = DLink(); DLink@ l = head; for (int i = 1; i < n; i++) { @l.next = DLink(); @l = l.next; l.id = i; } }\n",
         499, 1},
        {"a chain of a derived class",
         "class Base { Base@ next; int id; ~Base() { Log::info(\"seen \" + next.id); } }\n"
         "class DLink : Base {}\n"
         "Base@ head;\n"
         "void make(int n) { @head = DLink(); Base@ l = head; for (int i = 1; i < n; i++) { @l.next = DLink(); @l = l.next; l.id = i; } }\n",
         499, 1},
        {"a chain dropped before the discard",
         "class DLink { DLink@ next; int id; ~DLink() { Log::info(\"seen \" + next.id); } }\n"
         "DLink@ head;\n"
         "void make(int n) { @head = DLink(); DLink@ l = head; for (int i = 1; i < n; i++) { @l.next = DLink(); @l = l.next; l.id = i; } @head = null; }\n",
         499, 1},
    };
    script::RegisterScriptFacadeTypes();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptHost host;
        host.backend->AddType(core::TypeInfoOf<script::Log>());
        host.context = host.backend->CreateContext();
        host.context->SetDiagnosticSink(&host.sink);
        ASSERT_EQ(host.Load(row.source, "Chain.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        LogRecorder log;
        ASSERT_TRUE(host.Call("make", {core::Variant(500)}));
        host.context = {};
        EXPECT_EQ(log.Containing("seen "), row.seen);
        EXPECT_EQ(log.Containing("Null pointer access"), row.raised);
    }
}

namespace
{
    constexpr const char* kFramesSource =
        "class Link { Link@ next; }\n"
        "class Pair { Pair@ other; }\n"
        "array<Link@> kept;\n"
        "int churn(int n) { Link@ head = Link(); Link@ l = head; for (int i = 1; i < n; i++) { @l.next = Link(); @l = l.next; } return n; }\n"
        "class Seeing { Seeing@ next; int v; ~Seeing() { if (next !is null && next.v == v + 1) seen++; } }\n"
        "int seen = 0;\n"
        "int churnSeeing(int n) { Seeing@ head = Seeing(); Seeing@ l = head; for (int i = 1; i < n; i++) { @l.next = Seeing(); @l = l.next; l.v = i; } return n; }\n"
        "int pairs(int n) { for (int i = 0; i < n; i++) { Pair a; Pair b; @a.other = b; @b.other = a; } return n; }\n"
        "int hold(int n) { for (int i = 0; i < n; i++) kept.insertLast(Link()); return kept.length(); }\n"
        "int drop() { kept.resize(0); return 0; }\n";

    // Frames as a game's: each calls a function of kFramesSource that makes and drops n objects,
    // then the runtime's collection slice. No call may stop, and after each slice the collector
    // may hold at most what is alive, half of it again and four frames' worth.
    struct FrameRun
    {
        FrameRun() { loaded = host.Load(kFramesSource, "Frames.as") == core::ErrorCode::Ok; }

        u64 Tracked() const
        {
            AngelScript::asUINT size = 0;
            host.Angel().Engine()->GetGCStatistics(&size);
            return u64(size);
        }

        // Runs the frames; the collector's steps they took (0 at the first frame that failed).
        u64 Frames(const char* function, i32 n, i32 count, u64 alive)
        {
            const f64 slice = host.backend->Limits().gcSliceSeconds;
            const u64 start = host.Angel().CollectSteps();
            peak = peakBytes = 0;
            for (i32 frame = 0; frame < count; ++frame)
            {
                host.sink.all.clear();
                core::Result<core::Variant> made = host.Call(function, {core::Variant(n)});
                EXPECT_TRUE(made) << function << " " << n << " frame " << frame << ": " << (host.sink.all.empty() ? "" : host.sink.all[0].message);
                if (!made)
                    return 0;
                host.backend->CollectGarbageFor(slice);
                // Garbage waits for the slice until it is a share of what the collector holds; in
                // a row's first frames, the last row's frames' garbage may still be going.
                const u64 frameMade = frame < 4 ? std::max(u64(n), lastMade) : u64(n);
                const u64 most = alive + alive / 2 + 4 * frameMade + 4096;
                peak = std::max(peak, Tracked());
                peakBytes = std::max(peakBytes, script::angel::ScriptHeapUsedBytes());
                EXPECT_LE(Tracked(), most) << function << " " << n << " frame " << frame;
                if (Tracked() > most)
                    return 0;
            }
            lastMade = u64(n);
            return host.Angel().CollectSteps() - start;
        }

        ScriptHost host;
        bool loaded = false;
        // What each frame of the last row made.
        u64 lastMade = 0;
        // The most objects the collector held, and the script heap's most bytes in use, after a
        // slice in the last Frames.
        u64 peak = 0;
        u64 peakBytes = 0;
    };

    // Frames of one function of kFramesSource, each making and dropping n objects.
    struct FrameRow
    {
        const char* function;
        i32 n;
        i32 frames;
    };
} // namespace

// Frames that make and drop chains or cycles, with the runtime's collection slice after each:
// their garbage is freed in work linear in it, so no call meets the object cap, the collector
// holds a small multiple of what a frame makes, and what is held alive (490,000 links) leaves
// the other frames running.
TEST(AngelScriptCollector, FramesThatDropChainsAndCyclesKeepTheHeapToWhatIsAlive)
{
    FrameRun run;
    ASSERT_TRUE(run.loaded);
    // Fewer frames than a long run, each as a game's: past the frames where the garbage once
    // outgrew the bound.
    // Chains whose destructors read what they hold once went a link per sweep: they met the
    // object cap from the 37th frame of 20,000. A slice spends at most 50 ms, about what
    // 20,000 of them a frame need in the sanitized build on a busy host (the heap then grows
    // there): 10,000 here, 20,000 in the gated row below (the Release build needs about 20 ms).
    const FrameRow rows[] = {{"churn", 20000, 12}, {"churn", 2000, 60}, {"churn", 200, 200}, {"pairs", 1000, 60}, {"churnSeeing", 10000, 40}};
    for (const FrameRow& row : rows)
        run.Frames(row.function, row.n, row.frames, 0);
    // Growth: the same frames at n and 4n links cost the collector in proportion.
    const u64 small = run.Frames("churn", 2000, 20, 0);
    const u64 large = run.Frames("churn", 8000, 20, 0);
    EXPECT_LE(large, 5 * small + 4096) << small << " then " << large;
    // 490,000 links held alive while other frames make and drop theirs.
    ASSERT_TRUE(run.host.Call("hold", {core::Variant(490000)}));
    run.Frames("churn", 2000, 30, 490000);
    run.Frames("pairs", 1000, 10, 490000);
    ASSERT_TRUE(run.host.Call("drop"));
}

// The same frames for as long as a game plays (6,000 frames, five minutes at 20 a second; 600 of
// 20,000 links whose destructors read what they hold): the collector never falls behind. Minutes in the sanitized build, so run only when
// ANGELSCRIPT_LONG_FRAMES is set; the row above is its short form.
TEST(AngelScriptCollector, SixThousandFramesThatDropChainsAndCyclesKeepTheHeapToWhatIsAlive)
{
    if (std::getenv("ANGELSCRIPT_LONG_FRAMES") == nullptr)
        GTEST_SKIP() << "set ANGELSCRIPT_LONG_FRAMES to run 6,000 frames of each";
    FrameRun run;
    ASSERT_TRUE(run.loaded);
    const FrameRow rows[] = {{"churn", 20000, 6000}, {"churn", 2000, 6000}, {"churn", 200, 6000}, {"pairs", 1000, 6000}, {"churnSeeing", 20000, 600}};
    // Says what each row cost: the collector's steps, the most it held, processor time.
    const auto say = [&](const FrameRow& row, u64 alive) {
        const f64 start = ProcessSeconds();
        const u64 steps = run.Frames(row.function, row.n, row.frames, alive);
        std::printf("%s %d x %d frames beside %llu held: %llu collector steps, at most %llu objects in the collector and %llu "
                    "bytes in the script heap after a slice, %.1f s\n",
                    row.function, row.n, row.frames, static_cast<unsigned long long>(alive), static_cast<unsigned long long>(steps),
                    static_cast<unsigned long long>(run.peak), static_cast<unsigned long long>(run.peakBytes), ProcessSeconds() - start);
        std::fflush(stdout);
    };
    for (const FrameRow& row : rows)
        say(row, 0);
    // 490,000 links held alive while other frames make and drop theirs.
    ASSERT_TRUE(run.host.Call("hold", {core::Variant(490000)}));
    say(FrameRow{"churn", 2000, 6000}, 490000);
    say(FrameRow{"pairs", 1000, 6000}, 490000);
    ASSERT_TRUE(run.host.Call("drop"));
}

// The collections a call's caps run free such garbage at once too: one call that makes and drops
// 600,000 links 20,000 at a time (past the object cap, whose collection runs inside the call) is
// not stopped, and a call over the memory budget with a dropped chain runs after the one
// collection the first call pays.
TEST(AngelScriptCollector, TheCapsCollectionsFreeChainsWhoseDestructorsReadAtOnce)
{
    const std::string source = std::string(kSeeingLink) + kSeeingShapes[0].source +
                               "void many(int n, int times) { for (int t = 0; t < times; t++) make(n); }\n"
                               "L@ kept;\n"
                               "void keep(int n) { @kept = L(); L@ l = kept; for (int i = 1; i < n; i++) { @l.next = L(); @l = l.next; l.v = i; } }\n"
                               "void drop() { @kept = null; }\n"
                               "int ok() { return 7; }\n";
    {
        SCOPED_TRACE("the object cap");
        ScriptHost host;
        ASSERT_EQ(host.Load(source.c_str(), "Seeing.as"), core::ErrorCode::Ok);
        const u64 before = host.Angel().CollectionsBeforeStop();
        EXPECT_TRUE(host.Call("many", {core::Variant(20000), core::Variant(30)})) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        EXPECT_GT(host.Angel().CollectionsBeforeStop(), before);
        // What the call dropped after that collection goes in the next.
        host.backend->CollectGarbage();
        core::Result<core::Variant> seen = host.Call("seenSoFar");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen.Value().Get<i32>(), 30 * 19999);
    }
    {
        SCOPED_TRACE("the memory budget");
        ScriptHost host;
        ASSERT_EQ(host.Load(source.c_str(), "Seeing.as"), core::ErrorCode::Ok);
        ASSERT_TRUE(host.Call("keep", {core::Variant(20000)}));
        ASSERT_TRUE(host.Call("drop"));
        host.SetMemoryBytes(script::angel::ScriptHeapUsedBytes() - 1024);
        const u64 before = host.Angel().ReclaimCollections();
        ExpectOkRuns(host);
        EXPECT_EQ(host.Angel().ReclaimCollections() - before, 1u);
    }
}

namespace
{
    // Dropped garbage whose destructors read what they hold, freed by frames' slices alone.
    struct DroppedRow
    {
        const char* what;
        // Makes the garbage (dropped when it returns, or held until drop()).
        const char* make;
        i32 size;
        // Destructors that see what they hold alive: each link or edge counts once.
        i32 seen;
        // Held, collected by a slice, then dropped.
        bool heldFirst;
        // More destructors than one slice's share runs.
        bool spread;
    };

    constexpr const char* kDroppedSource =
        "class T { T@ left; T@ right; int v; ~T() { if (left !is null && left.v == 2 * v) seen++; if (right !is null && right.v == 2 * v + 1) seen++; } }\n"
        "T@ tree(int v, int depth) { T t; t.v = v; if (depth > 1) { @t.left = tree(2 * v, depth - 1); @t.right = tree(2 * v + 1, depth - 1); } return t; }\n"
        "void makeTree(int depth) { T@ root = tree(1, depth); }\n"
        "L@ kept;\n"
        "void keep(int n) { @kept = L(); L@ l = kept; for (int i = 1; i < n; i++) { @l.next = L(); @l = l.next; l.v = i; } }\n"
        "void drop() { @kept = null; }\n";
} // namespace

// A dropped chain or tree of any size whose destructors read what they hold goes over as many
// frames as it needs: no slice runs past its share by more than one step, a destructor or the
// walk that hands the garbage over (here, generously, a tenth of a second on a busy host; one
// slice ran all 490,000 destructors, 0.66 s), no share is more than the slice's own time and 50
// ms (the slice that began a collection once searched every object in one pass, 0.24 s), all of it
// is freed, each destructor seeing what it holds, and none is stopped by the budget, at the
// stock limits. Garbage a slice saw alive and that was dropped after goes so too.
TEST(AngelScriptCollector, DroppedGarbageWhoseDestructorsReadGoesOverFramesEachSliceWithinItsShare)
{
    const DroppedRow rows[] = {
        {"a chain of 490,000 links", "make", 490000, 489999, false, true},
        {"a tree of 262,143 nodes", "makeTree", 18, 262142, false, true},
        {"a chain of 20,000 links held, collected, then dropped", "keep", 20000, 19999, true, false},
    };
    for (const DroppedRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptHost host;
        const std::string source = std::string(kSeeingLink) + kSeeingShapes[0].source + kDroppedSource;
        ASSERT_EQ(host.Load(source.c_str(), "Dropped.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        host.backend->CollectGarbage();
        AngelScript::asUINT baseline = 0;
        host.Angel().Engine()->GetGCStatistics(&baseline);
        ASSERT_TRUE(host.Call(row.make, {core::Variant(row.size)}));
        // The frames run at the stock limits.
        host.backend->SetLimits(script::ScriptLimits{});
        const f64 slice = host.backend->Limits().gcSliceSeconds;
        if (row.heldFirst)
        {
            host.backend->CollectGarbageFor(slice);
            ASSERT_TRUE(host.Call("drop"));
        }
        LogRecorder log;
        f64 longestOver = 0.0;
        f64 longestShare = 0.0;
        f64 longest = 0.0;
        i32 frames = 0;
        // Slices that ran destructors, and the most one ran.
        i32 running = 0;
        i32 most = 0;
        i32 seenBefore = 0;
        AngelScript::asUINT left = 0;
        for (; frames < 20000; ++frames)
        {
            const auto start = std::chrono::steady_clock::now();
            host.backend->CollectGarbageFor(slice);
            const f64 took = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
            longestOver = std::max(longestOver, took - host.Angel().LastSliceShare());
            longestShare = std::max(longestShare, host.Angel().LastSliceShare());
            longest = std::max(longest, took);
            core::Result<core::Variant> seenNow = host.Call("seenSoFar");
            ASSERT_TRUE(seenNow);
            const i32 ran = seenNow.Value().Get<i32>() - seenBefore;
            seenBefore += ran;
            running += ran > 0 ? 1 : 0;
            most = std::max(most, ran);
            host.Angel().Engine()->GetGCStatistics(&left);
            // The slices keep one holder made ahead for their next collection.
            if (left <= baseline + 1 && host.Angel().HoldersPending() == 0)
                break;
        }
        std::printf("%s: freed in %d frames, %d of them running destructors (at most %d), the longest slice %.4f s, %.4f s past "
                    "its share\n",
                    row.what, frames + 1, running, most, longest, longestOver);
        EXPECT_LE(longestOver, 0.1);
        // A share is the slice's own time and at most 50 ms of what the objects made earned.
        EXPECT_LE(longestShare, slice + 0.05 + 1e-9);
        // The destructors go over slices, not all in one.
        if (row.spread)
        {
            EXPECT_GE(running, 2);
            EXPECT_LT(most, row.seen);
        }
        EXPECT_LE(left, baseline + 1);
        core::Result<core::Variant> seen = host.Call("seenSoFar");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen.Value().Get<i32>(), row.seen);
        EXPECT_EQ(log.Containing("budget"), 0) << log.lines.front();
        EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    }
}

// Beside a large live heap (490,000 links held), frames that make and drop a little spend their
// earned time only while a collection has work: once its sweeps ran, over as many slices as they
// took, a slice takes its own time until the next collection begins. Once every slice spent what
// was earned (its sweeps never finished inside one slice), a frame's slice took 40 ms. How many
// frames a collection there takes follows the host's load, so the frames run until one ended.
TEST(AngelScriptCollector, BesideALargeLiveHeapSlicesSpendTheirEarnedTimeOnlyWhileACollectionHasWork)
{
    FrameRun run;
    ASSERT_TRUE(run.loaded);
    ASSERT_TRUE(run.host.Call("hold", {core::Variant(490000)}));
    const f64 slice = run.host.backend->Limits().gcSliceSeconds;
    const auto frame = [&] {
        EXPECT_TRUE(run.host.Call("churn", {core::Variant(2000)}));
        run.host.backend->CollectGarbageFor(slice);
    };
    // The frames of the collection the held links began, until it is through.
    i32 collecting = 0;
    for (frame(); run.host.Angel().SliceCollecting() && collecting < 5000; frame())
        ++collecting;
    ASSERT_LT(collecting, 5000) << "the collection was never through";
    // Then, until the next collection begins, each slice takes its own time.
    i32 idle = 0;
    i32 spending = 0;
    for (frame(); !run.host.Angel().SliceCollecting() && idle < 1000; frame())
    {
        ++idle;
        spending += run.host.Angel().LastSliceShare() > slice ? 1 : 0;
    }
    std::printf("the collection took %d frames, then %d frames collected for their own time, %d more\n", collecting + 1, idle, spending);
    EXPECT_GE(idle, 10);
    EXPECT_EQ(spending, 0);
    EXPECT_LE(run.Tracked(), 490000u + 490000u / 2 + 8000u);
    ASSERT_TRUE(run.host.Call("drop"));
}

// A slice's walk goes over as many slices as it needs, scripts making objects in between: it
// still reads every object the collector held when it began, so a dropped chain whose head the
// collector kept a while is emptied, each link freed in the next sweep, not one a sweep (the
// chain is made from its tail, so the collector's list has its head last).
TEST(AngelScriptCollector, AWalkInStepsReadsEveryObjectTheCollectorHeldWhileNewOnesArrive)
{
    ScriptHost host;
    ASSERT_EQ(host.Load("class Chained { Chained@ next; }\n"
                        "class Link { Link@ next; }\n"
                        "Chained@ chain;\n"
                        "void keep(int n) { Chained@ head; for (int i = 0; i < n; i++) { Chained c; @c.next = head; @head = c; } @chain = head; }\n"
                        "void drop() { @chain = null; }\n"
                        "array<Link@> made;\n"
                        "void more(int n) { for (int i = 0; i < n; i++) made.insertLast(Link()); }\n",
                        "Walk.as"),
              core::ErrorCode::Ok);
    AngelScript::asIScriptEngine* engine = host.Angel().Engine();
    // Only appends change the collector's lists in between: its own steps are off.
    engine->SetEngineProperty(AngelScript::asEP_AUTO_GARBAGE_COLLECT, 0);
    const auto chained = [&] {
        i32 count = 0;
        void* object = nullptr;
        AngelScript::asITypeInfo* type = nullptr;
        for (AngelScript::asUINT i = 0; engine->GetObjectInGC(i, nullptr, &object, &type) >= 0; ++i)
            count += type != nullptr && std::string(type->GetName()) == "Chained" ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(host.Call("keep", {core::Variant(5000)}));
    // Every object moves among those the collector kept a while.
    engine->GarbageCollect(AngelScript::asGC_FULL_CYCLE | AngelScript::asGC_DETECT_GARBAGE);
    ASSERT_TRUE(host.Call("drop"));
    ASSERT_EQ(chained(), 5000);
    script::angel::CollectorWalk walk;
    walk.Begin(engine);
    std::vector<script::angel::HeldGarbage> seeing;
    u64 steps = 0;
    i32 calls = 0;
    // A deadline already past: each call reads a few objects.
    while (!walk.Step(std::chrono::steady_clock::now() - std::chrono::seconds(1), seeing, steps) && calls < 100000)
    {
        ++calls;
        ASSERT_TRUE(host.Call("more", {core::Variant(64)}));
    }
    EXPECT_GT(calls, 100);
    EXPECT_TRUE(seeing.empty());
    // Two sweeps free the emptied chain whole (a link each when it is not).
    AngelScript::asUINT size = 0;
    engine->GetGCStatistics(&size);
    engine->GarbageCollect(AngelScript::asGC_ONE_STEP | AngelScript::asGC_DESTROY_GARBAGE, 2 * size + 4);
    EXPECT_EQ(chained(), 0);
    engine->SetEngineProperty(AngelScript::asEP_AUTO_GARBAGE_COLLECT, 1);
}

// Between a walk's steps the collector's own sweeps may run (the automatic steps a script's
// objects run): what waits on the walk's list then is held by the walk, and every reference it
// took goes once the object is read, so the walk and the sweeps together free all of it.
// Dropped chains and objects holding others by value, a walk of a few objects a call (often
// pausing with a dropped object waiting on its list), a short sweep between calls.
TEST(AngelScriptCollector, AWalkInStepsBesideTheCollectorsSweepsLeavesNothingHeld)
{
    ScriptHost host;
    ASSERT_EQ(host.Load("class Link { Link@ next; }\n"
                        "class Box { Link inner; Link@ link; }\n"
                        "array<Link@> links;\n"
                        "array<Box@> boxes;\n"
                        "void make(int n) { for (int i = 0; i < n; i++) { Link l; @l.next = Link(); links.insertLast(l); Box b; @b.link = Link(); boxes.insertLast(b); } }\n"
                        "void drop() { links.resize(0); boxes.resize(0); }\n",
                        "Sweeps.as"),
              core::ErrorCode::Ok);
    AngelScript::asIScriptEngine* engine = host.Angel().Engine();
    engine->SetEngineProperty(AngelScript::asEP_AUTO_GARBAGE_COLLECT, 0);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(host.Call("make", {core::Variant(2000)}));
        engine->GarbageCollect(AngelScript::asGC_FULL_CYCLE | AngelScript::asGC_DETECT_GARBAGE);
        ASSERT_TRUE(host.Call("drop"));
        script::angel::CollectorWalk walk;
        walk.Begin(engine);
        std::vector<script::angel::HeldGarbage> seeing;
        u64 steps = 0;
        for (i32 calls = 0; !walk.Step(std::chrono::steady_clock::now() - std::chrono::seconds(1), seeing, steps) && calls < 100000; ++calls)
            engine->GarbageCollect(AngelScript::asGC_ONE_STEP | AngelScript::asGC_DESTROY_GARBAGE, 61);
        EXPECT_TRUE(seeing.empty());
        host.backend->CollectGarbage();
        AngelScript::asUINT left = 0;
        engine->GetGCStatistics(&left);
        EXPECT_LE(left, 2u);
    }
    engine->SetEngineProperty(AngelScript::asEP_AUTO_GARBAGE_COLLECT, 1);
}

// The holder the collector is given for such garbage is of a type no script can name; the one
// name it takes is in the engine's own namespace.
TEST(AngelScriptCollector, TheCollectorsHolderIsNoNameForScripts)
{
    struct Row
    {
        const char* what;
        const char* source;
        bool loads;
    };
    const Row rows[] = {
        {"a handle to it", "_engine::CollectorHolder@ h;\nint ok() { return 7; }\n", false},
        {"a class of the same name", "class CollectorHolder { int v; }\nint ok() { CollectorHolder c; c.v = 7; return c.v; }\n", true},
        {"a class of the same name in another namespace",
         "namespace engine { class CollectorHolder { int v; } }\nint ok() { engine::CollectorHolder c; c.v = 7; return c.v; }\n", true},
        {"a class of its very name", "namespace _engine { class CollectorHolder {} }\nint ok() { return 7; }\n", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptHost host;
        EXPECT_EQ(host.Load(row.source, "Holder.as") == core::ErrorCode::Ok, row.loads) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
        if (row.loads)
            ExpectOkRuns(host);
    }
}

namespace
{
    // Handlers that run their command again to the depth asked, one faulting at the innermost; one
    // kept for engine code to run.
    constexpr const char* kNestedFaultsSource = "class Obj { int x; }\n"
                                                "int deepest = 0;\n"
                                                "void command(int n) {\n"
                                                "  deepest++;\n"
                                                "  if (n > 1) { Commands::run(@command, n - 1); return; }\n"
                                                "}\n"
                                                "int commands(int n) { deepest = 0; command(n); return deepest; }\n"
                                                "void faulty(int n) {\n"
                                                "  if (n > 1) { Commands::run(@faulty, n - 1); return; }\n"
                                                "  Obj@ none; none.x = 1;\n"
                                                "}\n"
                                                "int faults(int n) { faulty(n); return 0; }\n"
                                                "void keep() { Commands::keep(@faulty); }\n"
                                                "void many(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,\n"
                                                "          int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16) {}\n"
                                                "void keepMany() { Commands::keep(@many); }\n";
} // namespace

// Calls nested through the engine end at the library's limit of nested calls (100) with one line
// through the context's sink at the script's line that made the call too deep; a nested handler's
// fault fails the engine call that ran it, said once by the outermost call, not at each level; a
// handler engine code runs says its exception through its context's sink at its own line. Nothing
// goes to standard error or the log.
TEST(AngelScriptNesting, TheLibrarysLimitAndNestedExceptionsAreSaidOnceThroughTheSink)
{
    ScriptHost host;
    host.backend->AddType(CommandsType());
    ASSERT_EQ(host.Load(kNestedFaultsSource, "Faults.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
    LogRecorder log;
    struct Row
    {
        const char* what;
        const char* function;
        i32 depth;
        // The one line said, or none when the call runs.
        const char* message;
        i32 line;
    };
    const Row rows[] = {
        {"100 deep", "commands", 100, nullptr, 0},
        {"101 deep", "commands", 101, "Too many nested calls", 5},
        {"1000 deep", "commands", 1000, "Too many nested calls", 5},
        {"a fault 1 deep", "faults", 1, "Null pointer access", 10},
        {"a fault 3 deep", "faults", 3, "'run' failed", 9},
        {"a fault 101 deep", "faults", 101, "Too many nested calls", 9},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        host.sink.all.clear();
        testing::internal::CaptureStderr();
        core::Result<core::Variant> result = host.Call(row.function, {core::Variant(row.depth)});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (row.message == nullptr)
        {
            ASSERT_TRUE(result) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
            EXPECT_EQ(result.Value().Get<i32>(), row.depth);
            EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
            continue;
        }
        EXPECT_FALSE(result);
        ExpectSaidOnce(host.sink, "Faults.as", row.line, row.message);
    }
    // Run by engine code, with no script call to pass it to.
    host.sink.all.clear();
    ASSERT_TRUE(host.Call("keep"));
    ASSERT_TRUE(KeptHandler());
    core::Variant depth(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KeptHandler()->Invoke(core::Span<core::Variant>(&depth, 1)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(host.sink.all.size(), 1u);
    EXPECT_EQ(host.sink.all[0].message, "Null pointer access");
    EXPECT_EQ(host.sink.all[0].line, 10);
    // Engine code that runs it with more arguments than a call carries is refused through the sink.
    host.sink.all.clear();
    ASSERT_TRUE(host.Call("keepMany"));
    std::vector<core::Variant> many(17, core::Variant(1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KeptHandler()->Invoke(core::Span<core::Variant>(many.data(), many.size())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    KeptHandler() = {};
    ASSERT_EQ(host.sink.all.size(), 1u);
    EXPECT_EQ(host.sink.all[0].message, "'many' takes 17 parameters; a call carries at most 16");
    EXPECT_EQ(log.Containing("Error"), 0);
}

namespace
{
    // Destructors a script's own statement runs: a scoped object leaving its block, a handle set
    // to null. One raises at its array's bounds, one runs a command loop far past the library's
    // limit of nested calls.
    constexpr const char* kStatementDestructorsSource = "void command(int n) { if (n > 1) Commands::run(@command, n - 1); }\n"
                                                        "class Bounds { array<int> a = {0};\n"
                                                        "  ~Bounds() {\n"
                                                        "    a[1] = 0;\n"
                                                        "  }\n"
                                                        "}\n"
                                                        "class Deep { ~Deep() {\n"
                                                        "    Commands::run(@command, 10000);\n"
                                                        "  }\n"
                                                        "}\n"
                                                        "class Quiet { int v; ~Quiet() { v = 1; } }\n"
                                                        "int after = 0;\n"
                                                        "void scopedBounds() { { Bounds b; }\n after = 1; }\n"
                                                        "void droppedBounds() { Bounds@ h = Bounds();\n @h = null;\n after = 1; }\n"
                                                        "void scopedDeep() { { Deep d; }\n after = 1; }\n"
                                                        "void droppedDeep() { Deep@ h = Deep();\n @h = null;\n after = 1; }\n"
                                                        "int quiet() { { Quiet q; } Quiet@ h = Quiet(); @h = null; return 7; }\n"
                                                        "class Endless { ~Endless() {\n"
                                                        "    while (true) {}\n"
                                                        "  }\n"
                                                        "}\n"
                                                        "void scopedEndless() { { Endless e; }\n after = 1; }\n"
                                                        "int ok() { return 7; }\n";
} // namespace

// An exception or a stop inside a destructor that the script's own statement runs fails that
// statement's call, said once through the context's sink at the destructor's line, as a
// collection's or a shutdown's is said in the log; a destructor that raises nothing changes nothing.
TEST(AngelScriptNesting, ADestructorsExceptionInTheScriptsOwnStatementIsSaidOnceAtItsLine)
{
    ScriptHost host;
    host.backend->AddType(CommandsType());
    ASSERT_EQ(host.Load(kStatementDestructorsSource, "Dtor.as"), core::ErrorCode::Ok) << (host.sink.all.empty() ? "" : host.sink.all[0].message);
    LogRecorder log;
    struct Row
    {
        const char* function;
        const char* message;
        i32 line;
    };
    const Row rows[] = {
        {"scopedBounds", "Index out of bounds", 4},
        {"droppedBounds", "Index out of bounds", 4},
        {"scopedDeep", "Too many nested calls", 8},
        {"droppedDeep", "Too many nested calls", 8},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.function);
        host.sink.all.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(host.Call(row.function));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ExpectSaidOnce(host.sink, "Dtor.as", row.line, row.message);
    }
    // A destructor stopped by the budget: the stop is said at its line.
    script::ScriptLimits limits = host.backend->Limits();
    limits.budgetSeconds = 0.2;
    host.backend->SetLimits(limits);
    host.sink.all.clear();
    EXPECT_FALSE(host.Call("scopedEndless"));
    ExpectSaidOnce(host.sink, "Dtor.as", 25, "script call stopped: ran past its 0.2 s budget");
    limits.budgetSeconds = 600.0;
    host.backend->SetLimits(limits);
    host.sink.all.clear();
    core::Result<core::Variant> quiet = host.Call("quiet");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet.Value().Get<i32>(), 7);
    EXPECT_TRUE(host.sink.all.empty()) << host.sink.all[0].message;
    ASSERT_NO_FATAL_FAILURE(ExpectOkRuns(host));
    EXPECT_EQ(log.Containing("Error"), 0);
}

namespace
{
    // A coroutine that recurses to the depth asked, each in a fresh context of its own.
    constexpr const char* kDeepCoroutineSource = "int reached = -1;\n"
                                                 "int wanted = 0;\n"
                                                 "int down(int n) { if (n == 0) return 0; return down(n - 1) + 1; }\n"
                                                 "void deep() { reached = down(wanted); }\n"
                                                 "void start(int n) { reached = -1; wanted = n; startCoroutine(deep); }\n"
                                                 "int depth() { return reached; }\n";

    // The processor time a coroutine's first reach of the depth takes, or a negative number when it
    // did not get there.
    f64 FirstReachSeconds(i32 depth)
    {
        ScriptHost host;
        script::ScriptLimits limits = host.backend->Limits();
        limits.budgetSeconds = 30.0;
        host.backend->SetLimits(limits);
        if (host.Load(kDeepCoroutineSource, "Deep.as") != core::ErrorCode::Ok || !host.Call("start", {core::Variant(depth)}))
            return -1.0;
        const f64 before = ProcessSeconds();
        host.backend->UpdateCoroutines(0.0);
        const f64 spent = ProcessSeconds() - before;
        core::Result<core::Variant> reached = host.Call("depth");
        if (!reached || reached.Value().Get<i32>() != depth || !host.sink.all.empty())
            return -1.0;
        return spent;
    }
} // namespace

// The first reach of a deep recursion costs time in proportion to its depth, not its square: the
// library grows a context's call stack a few frames at a time, and every coroutine has a fresh
// context. The allowed depth, reached first inside a coroutine, stays well inside the budget.
TEST(AngelScriptRecursion, TheFirstReachOfTheAllowedDepthInACoroutineIsLinearInTheDepth)
{
    const f64 shallow = FirstReachSeconds(4990);
    const f64 deep = FirstReachSeconds(19990);
    ASSERT_GE(shallow, 0.0);
    ASSERT_GE(deep, 0.0);
    std::printf("first reach in a coroutine: 4,990 deep %.4f s, 19,990 deep %.4f s of processor time\n", shallow, deep);
    // Four times the depth: four times the work, with room for a busy host (the square is sixteen).
    EXPECT_LT(deep, 8.0 * shallow + 0.05) << shallow << " s, then " << deep << " s";
    // Within the stock budget of 5 s, with room for a host three times as busy.
    EXPECT_LT(deep, 5.0 / 3.0) << deep;
}
