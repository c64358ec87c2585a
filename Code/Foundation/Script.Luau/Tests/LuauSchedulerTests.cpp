// Engine-scheduled coroutines and the line debugger.

#include "LuauTestSupport.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"

#include <chrono>

using luautest::EndsWith;
using luautest::LuauTest;
using luautest::Str;
using luautest::ThreadSeconds;

namespace
{
    // Drops the coroutines of one script object, and of each of a list, from inside a script call.
    class Dropper final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Dropper, "rtti::luautest")

        static void Drop()
        {
            if (backend != nullptr && object != nullptr)
                backend->DropCoroutinesOf(object);
            for (script::ScriptObject* each : many)
                backend->DropCoroutinesOf(each);
        }
        static inline script::ScriptBackend* backend = nullptr;
        static inline script::ScriptObject* object = nullptr;
        static inline std::vector<script::ScriptObject*> many;
    };
    void Dropper::DescribeType(core::TypeBuilder<Dropper>& type) { type.Base<core::Object>().Method<&Dropper::Drop>("drop"); }

    // The wall clock, for coroutines that spend a given time.
    class Wall final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Wall, "rtti::luautest")

        static f64 Seconds() { return luautest::WallSeconds(); }
    };
    void Wall::DescribeType(core::TypeBuilder<Wall>& type) { type.Base<core::Object>().Method<&Wall::Seconds>("seconds"); }

    // Runs a scheduling step from inside a script call, as an engine call that steps a scene would.
    class Stepper final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Stepper, "rtti::luautest")

        static void Step()
        {
            if (backend != nullptr)
                backend->UpdateCoroutines(0.0);
        }
        static inline script::ScriptBackend* backend = nullptr;
    };
    void Stepper::DescribeType(core::TypeBuilder<Stepper>& type) { type.Base<core::Object>().Method<&Stepper::Step>("step"); }

    // Whether the context that runs script code now is the one under test: engine code a script
    // calls finds the run's services through it.
    class Here final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Here, "rtti::luautest")

        static bool IsCurrent() { return expected != nullptr && *core::CurrentContextSlot() == expected; }
        static inline core::ServiceContext* expected = nullptr;
    };
    void Here::DescribeType(core::TypeBuilder<Here>& type) { type.Base<core::Object>().Method<&Here::IsCurrent>("isCurrent"); }

    struct Probe
    {
        f32 a = 1.0f;
        f32 b = 2.0f;
    };

    const core::TypeInfo* ProbeRecord()
    {
        return core::DescribeValueType<Probe>("luautest", "Probe", [](core::TypeBuilder<Probe>& type) {
            type.Property<&Probe::a>("a").Property<&Probe::b>("b").Constructor<>();
        });
    }

    class LuauSchedulerTest : public LuauTest
    {
    protected:
        void Bind() override
        {
            core::RegisterType<Dropper>(core::kRuntimeOwnerId);
            core::RegisterType<Wall>(core::kRuntimeOwnerId);
            core::RegisterType<Stepper>(core::kRuntimeOwnerId);
            backend->AddType(core::TypeInfoOf<Dropper>());
            backend->AddType(core::TypeInfoOf<Wall>());
            backend->AddType(core::TypeInfoOf<Stepper>());
            core::RegisterType<Here>(core::kRuntimeOwnerId);
            backend->AddType(core::TypeInfoOf<Here>());
            backend->AddType(ProbeRecord());
        }
        void Update(f64 dt = 0.4) { backend->UpdateCoroutines(dt); }
    };
} // namespace

TEST_F(LuauSchedulerTest, WaitsCountDownFromTheStartingUpdateAndPredicatesResumeAtTheNextOne)
{
    Load("a, b, c, d = 0, 0, 0, 0\nready = false\n"
         "startCoroutine(function() a = 1; waitSeconds(1); a = 2 end)\n"
         "startCoroutine(function() b = 1; waitSeconds(0); b = 2; waitSeconds(0); b = 3 end)\n"
         "startCoroutine(function() c = 1; waitUntil(function() return true end); c = 2 end)\n"
         "startCoroutine(function() d = 1; waitUntil(function() return ready end); d = 2; coroutine.yield(); d = 3 end, 5)\n");
    EXPECT_EQ(Number("a"), 0.0);
    EXPECT_EQ(Manager().CoroutineCount(), 4u);
    Update();
    EXPECT_EQ(Number("a"), 1.0);
    // A first wait no longer than the starting update's time resumes within that update.
    EXPECT_EQ(Number("b"), 2.0);
    EXPECT_EQ(Number("c"), 1.0);
    EXPECT_EQ(Number("d"), 1.0);
    Update();
    EXPECT_EQ(Number("a"), 1.0);
    EXPECT_EQ(Number("b"), 3.0);
    EXPECT_EQ(Number("c"), 2.0);
    EXPECT_EQ(Number("d"), 1.0);
    context->SetGlobal("ready", core::Variant(true));
    Update();
    EXPECT_EQ(Number("a"), 2.0);
    EXPECT_EQ(Number("d"), 2.0);
    Update();
    EXPECT_EQ(Number("d"), 3.0);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

TEST_F(LuauSchedulerTest, CoroutinesStartedInsideAnUpdateRunInTheNextOneAndDroppedOwnersAreSkipped)
{
    Load("hits, inner, drops = 0, 0, 0\n"
         "startCoroutine(function()\n  while true do\n    drops = drops + 1\n    Dropper.drop()\n    waitSeconds(0)\n  end\nend)\n"
         "Owner = {}\n"
         "function Owner.new()\n  local o = {}\n"
         "  startCoroutine(function() while true do hits = hits + 1; waitSeconds(0) end end, o)\n  return o\nend\n"
         "function spawn() startCoroutine(function() inner = inner + 1 end) end\n");
    core::Ref<script::ScriptObject> owner = context->Instantiate("Owner", {});
    ASSERT_TRUE(owner);
    EXPECT_EQ(Manager().CoroutineCount(), 2u);
    Dropper::backend = backend.Get();
    Dropper::object = owner.Get();
    Update();
    Dropper::backend = nullptr;
    Dropper::object = nullptr;
    // The owner's coroutine was dropped by the one before it and never ran; that one waited 0 s
    // and so ran twice in its first update.
    EXPECT_EQ(Number("drops"), 2.0);
    EXPECT_EQ(Number("hits"), 0.0);
    EXPECT_EQ(Manager().CoroutineCount(), 1u);

    Load("startCoroutine(function() spawn(); waitSeconds(0) end)\n");
    Update();
    EXPECT_EQ(Number("inner"), 0.0);
    Update();
    EXPECT_EQ(Number("inner"), 1.0);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

// Owners' records interleaved in start order: one that ends amid its owner's others, dropping one
// owner between updates, another from inside one, and starting again for a dropped owner leave
// the others running in start order, and an owner's drop reaches every record it still has.
TEST_F(LuauSchedulerTest, DroppingOwnersKeepsTheOthersInStartOrder)
{
    Load("order = ''\nKeeper = {}\nKeeper.__index = Keeper\n"
         "function Keeper.new() return setmetatable({}, Keeper) end\n"
         "function Keeper:start(tag, times)\n"
         "  startCoroutine(function()\n"
         "    for i = 1, times do order = order .. tag; coroutine.yield() end\n  end, self)\nend\n");
    core::Ref<script::ScriptObject> keepers[3];
    for (core::Ref<script::ScriptObject>& keeper : keepers)
    {
        keeper = context->Instantiate("Keeper", {});
        ASSERT_TRUE(keeper) << sink.Messages();
    }
    auto start = [&](usize keeper, const char* tag, f64 times = 1e9) {
        core::Variant arguments[] = {core::Variant(core::WideString(tag)), core::Variant(times)};
        ASSERT_TRUE(keepers[keeper]->Call("start", core::Span<core::Variant>(arguments, 2))) << sink.Messages();
    };
    auto step = [&] {
        context->SetGlobal("order", core::Variant(core::WideString("")));
        Update();
        return Str(context->GetGlobal("order").Get<core::WideString>().View());
    };
    // The fourth, the middle one of the first owner's three, ends at its third update.
    for (usize i = 0; i < 7; ++i)
        start(i % 3, std::to_string(i + 1).c_str(), i == 3 ? 3.0 : 1e9);
    // A first yield resumes again within the starting update.
    EXPECT_EQ(step(), "11223344556677");
    EXPECT_EQ(step(), "1234567");
    backend->DropCoroutinesOf(keepers[1].Get());
    EXPECT_EQ(Manager().CoroutineCount(), 5u);
    EXPECT_EQ(step(), "1367");

    // Dropped from inside an update, after its coroutines ran in it.
    Load("startCoroutine(function() Dropper.drop() end)\n");
    Dropper::backend = backend.Get();
    Dropper::object = keepers[2].Get();
    EXPECT_EQ(step(), "1367");
    Dropper::backend = nullptr;
    Dropper::object = nullptr;
    EXPECT_EQ(Manager().CoroutineCount(), 2u);
    EXPECT_EQ(step(), "17");

    start(1, "8");
    EXPECT_EQ(step(), "1788");
    backend->DropCoroutinesOf(keepers[0].Get());
    EXPECT_EQ(step(), "8");
    backend->DropCoroutinesOf(keepers[1].Get());
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    EXPECT_EQ(step(), "");
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

// A coroutine's body and its waitUntil predicate are entered as the context's own script code:
// engine code they call finds the context as the current one, and the slot is restored after.
TEST_F(LuauSchedulerTest, BodiesAndPredicatesRunWithTheirContextCurrent)
{
    Here::expected = context.Get();
    Load("seen = ''\n"
         "local function mark(where) seen = seen .. where .. (Here.isCurrent() and '+' or '-') end\n"
         "startCoroutine(function()\n  mark('start')\n  waitUntil(function() mark('ask'); return true end)\n  mark('end')\nend)\n");
    ASSERT_EQ(*core::CurrentContextSlot(), nullptr);
    Update();
    EXPECT_EQ(*core::CurrentContextSlot(), nullptr);
    Update();
    EXPECT_EQ(*core::CurrentContextSlot(), nullptr);
    EXPECT_EQ(Str(context->GetGlobal("seen").Get<core::WideString>().View()), "start+ask+end+");
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
    Here::expected = nullptr;
}

TEST_F(LuauSchedulerTest, MisuseAndFailuresAreReportedAndTheRecordGoes)
{
    struct Case
    {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"startCoroutine(5)", "startCoroutine expects a function"},
        {"waitSeconds(1)", "waitSeconds outside a startCoroutine coroutine"},
        {"waitUntil(function() end)", "waitUntil expects a predicate, inside a coroutine"},
    };
    for (const Case& c : cases)
    {
        sink.all.clear();
        EXPECT_EQ(context->LoadSource(c.source, "Misuse", {}), core::ErrorCode::Unknown) << c.source;
        ASSERT_EQ(sink.all.size(), 1u);
        EXPECT_TRUE(EndsWith(sink.all[0].message, c.message)) << sink.all[0].message;
    }
    sink.all.clear();
    Load("startCoroutine(function() waitSeconds(0); error('boom') end)\n"
         "startCoroutine(function() waitUntil(function() error('bad predicate') end) end)\n",
         "Fail");
    // The first resumes twice in its first update and fails there; the predicate runs at the next.
    Update();
    ASSERT_EQ(sink.all.size(), 1u) << sink.Messages();
    Update();
    ASSERT_EQ(sink.all.size(), 2u) << sink.Messages();
    // Each names the script's own section, not the scheduler's.
    EXPECT_EQ(sink.all[0].section, "Fail");
    EXPECT_TRUE(EndsWith(sink.all[0].message, "boom"));
    EXPECT_EQ(sink.all[0].stack.size(), 1u);
    EXPECT_EQ(sink.all[1].section, "Fail");
    EXPECT_TRUE(EndsWith(sink.all[1].message, "bad predicate"));
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
}

namespace
{
    class Listener final : public script::ScriptDebuggerListener
    {
    public:
        bool OnDebuggerEvent(i32 event) override
        {
            events.push_back(event);
            return true;
        }
        std::vector<i32> events;
    };

    class LuauDebuggerTest : public LuauSchedulerTest
    {
    protected:
        void SetUp() override
        {
            LuauSchedulerTest::SetUp();
            owned = backend->CreateDebugger();
            ASSERT_NE(owned.debugger, nullptr);
            debugger = owned.debugger;
            debugger->SetListener(&listener);
        }
        void TearDown() override
        {
            script::DestroyDebugger(owned);
            LuauSchedulerTest::TearDown();
        }
        i32 TopLine()
        {
            core::Array<script::ScriptStackFrame> frames = debugger->CallStack();
            return frames.IsEmpty() ? -1 : frames[0].line;
        }

        script::OwnedDebugger owned;
        script::ScriptDebugger* debugger = nullptr;
        Listener listener;
    };
} // namespace

TEST_F(LuauDebuggerTest, ALoopBreakpointStopsOncePerPassAndContinueNotAgainOnItsLine)
{
    EXPECT_EQ(backend->CreateDebugger().debugger, nullptr);
    Load("function loop()\n"
         "  local total = 0\n"
         "  for i = 1, 3 do\n"
         "    total = total + i\n"
         "  end\n"
         "  done = total\n"
         "end\n"
         "function oneLine()\n"
         "  local n = 0\n"
         "  for i = 1, 3 do n = n + i end\n"
         "  oneDone = n\n"
         "end\n",
         "Dbg");
    debugger->AddBreakpoint("Dbg", 4);
    debugger->AddBreakpoint("Dbg", 4);
    debugger->AddBreakpoint("Dbg", 10);
    // The engine call returns at the stop with nothing.
    EXPECT_TRUE(Call("loop").Value().IsEmpty());
    EXPECT_EQ(listener.events, std::vector<i32>{1});
    EXPECT_EQ(TopLine(), 4);
    int stops = 1;
    while (stops < 10 && !listener.events.empty() && listener.events.back() == 1)
    {
        debugger->Continue();
        stops += listener.events.back() == 1 ? 1 : 0;
    }
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(listener.events.back(), 3);
    EXPECT_EQ(Number("done"), 6.0);

    // A loop on one line stops there once: Continue does not stop again at that line and depth.
    listener.events.clear();
    Call("oneLine");
    EXPECT_EQ(listener.events, std::vector<i32>{1});
    debugger->Continue();
    EXPECT_EQ(listener.events, (std::vector<i32>{1, 0, 3}));
    EXPECT_EQ(Number("oneDone"), 6.0);

    // Removing the one record removes the breakpoint.
    debugger->RemoveBreakpoint("Dbg", 4);
    listener.events.clear();
    Call("loop");
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(LuauDebuggerTest, StepsLocalsAndChildrenWhoseIdsEndWithTheStop)
{
    Load("function inner(x)\n"
         "  local y = x * 2\n"
         "  return y\n"
         "end\n"
         "function outer()\n"
         "  local p = Probe.new()\n"
         "  local a = inner(1)\n"
         "  local b = inner(2)\n"
         "  result = a + b\n"
         "end\n",
         "Steps");
    debugger->AddBreakpoint("Steps", 7);
    Call("outer");
    ASSERT_EQ(TopLine(), 7);
    core::Array<script::DebugVariable> locals = debugger->Locals(0);
    ASSERT_EQ(locals.Size(), 1u);
    EXPECT_EQ(Str(locals[0].name.View()), "p");
    EXPECT_EQ(Str(locals[0].type.View()), "Probe");
    ASSERT_NE(locals[0].childrenId, 0u);
    const u64 id = locals[0].childrenId;
    core::Array<script::DebugVariable> children = debugger->Children(id);
    ASSERT_EQ(children.Size(), 2u);
    EXPECT_EQ(Str(children[1].name.View()), "b");
    EXPECT_EQ(Str(children[1].type.View()), "float");
    // Only doubles show their number; a float shows its type.
    EXPECT_EQ(Str(children[1].value.View()), "float");

    debugger->StepInto();
    EXPECT_EQ(TopLine(), 2);
    EXPECT_EQ(debugger->CallStack().Size(), 2u);
    // An id from before the resume no longer opens anything.
    EXPECT_TRUE(debugger->Children(id).IsEmpty());
    debugger->StepOver();
    EXPECT_EQ(TopLine(), 3);
    // Returning lands in the caller, whose next line is the stop.
    debugger->StepOver();
    EXPECT_EQ(TopLine(), 8);
    EXPECT_EQ(debugger->CallStack().Size(), 1u);
    debugger->StepOver();
    EXPECT_EQ(TopLine(), 9);
    debugger->Continue();
    EXPECT_EQ(listener.events.back(), 3);
    EXPECT_EQ(Number("result"), 6.0);
    EXPECT_TRUE(debugger->CallStack().IsEmpty());
    EXPECT_TRUE(debugger->Locals(0).IsEmpty());
}

TEST_F(LuauDebuggerTest, PauseRequestsCoroutinesAndChunksAndADeadContextsPause)
{
    Load("function work()\n  local n = 1\n  n = n + 1\n  return n\nend\n"
         "steps = 0\nstartCoroutine(function()\n  steps = 1\n  waitSeconds(0)\n  steps = 2\nend)\n",
         "Pause");
    debugger->RequestPause();
    Call("work");
    EXPECT_EQ(listener.events, std::vector<i32>{2});
    EXPECT_EQ(TopLine(), 2);
    debugger->Continue();

    // A coroutine stopped in the debugger is neither resumed nor counted down until resumed.
    debugger->AddBreakpoint("Pause", 10);
    listener.events.clear();
    Update();
    EXPECT_EQ(Number("steps"), 1.0);
    EXPECT_EQ(listener.events, std::vector<i32>{1});
    Update();
    Update();
    EXPECT_EQ(Number("steps"), 1.0);
    debugger->Continue();
    EXPECT_EQ(Number("steps"), 2.0);
    EXPECT_EQ(listener.events.back(), 3);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);

    // Chunks never stop.
    debugger->AddBreakpoint("Chunk", 1);
    listener.events.clear();
    Load("chunkRan = true\n", "Chunk");
    EXPECT_TRUE(listener.events.empty());

    // A context that goes while paused drops its pause first.
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->LoadSource("function f()\n  local x = 1\n  return x\nend\n", "Other", {}), core::ErrorCode::Ok);
    debugger->AddBreakpoint("Other", 2);
    other->CallFunction("f", {});
    EXPECT_EQ(listener.events.back(), 1);
    other = core::Ref<script::ScriptContext>();
    EXPECT_EQ(listener.events.back(), 3);
    EXPECT_TRUE(debugger->CallStack().IsEmpty());
    debugger->Continue();
}

// A debugger that goes while it holds a stop lets it go: a paused call's thread returns to its
// pool with its pending `<close>` handlers run and the rest of the call dropped; a paused coroutine
// is the scheduler's again and runs on at its next update.
TEST_F(LuauDebuggerTest, ADebuggerThatGoesLetsItsStopGo)
{
    Load("closed, rest, steps = 0, 0, 0\n"
         "function held()\n  local c <close> = setmetatable({}, { __close = function() closed = closed + 1 end })\n"
         "  rest = 1\n  rest = 2\nend\n"
         "startCoroutine(function()\n  steps = 1\n  steps = 2\nend)\n",
         "Gone");
    Call("held");
    const usize pooled = Luau().PooledThreads();
    ASSERT_GE(pooled, 1u);
    context->SetGlobal("closed", core::Variant(0.0));
    context->SetGlobal("rest", core::Variant(0.0));
    debugger->AddBreakpoint("Gone", 4);
    Call("held");
    ASSERT_EQ(listener.events, std::vector<i32>{1});
    EXPECT_EQ(Luau().PooledThreads() + 1, pooled);
    script::DestroyDebugger(owned);
    debugger = nullptr;
    EXPECT_EQ(Number("closed"), 1.0);
    EXPECT_EQ(Number("rest"), 0.0);
    EXPECT_EQ(Luau().PooledThreads(), pooled);
    EXPECT_EQ(Luau().CallDepth(), 0);

    // Again with the coroutine stopped.
    owned = backend->CreateDebugger();
    ASSERT_NE(owned.debugger, nullptr);
    debugger = owned.debugger;
    debugger->SetListener(&listener);
    debugger->AddBreakpoint("Gone", 9);
    listener.events.clear();
    Update();
    ASSERT_EQ(listener.events, std::vector<i32>{1});
    EXPECT_EQ(Number("steps"), 1.0);
    script::DestroyDebugger(owned);
    debugger = nullptr;
    Update();
    EXPECT_EQ(Number("steps"), 2.0);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

// A run the debugger resumes, a plain call's or a coroutine's, is a call with its own budget: a
// loop there stops at it and is reported once. Each loop would end by itself after two seconds.
TEST_F(LuauDebuggerTest, ARunResumedFromAStopStopsAtItsBudget)
{
    SetBudget(0.1);
    Load("finished = 0\nfunction spin()\n  local t = os.clock()\n  while os.clock() - t < 2 do end\n  finished = finished + 1\nend\n"
         "function co() startCoroutine(function()\n  spin()\nend) end\n",
         "Resume");
    debugger->AddBreakpoint("Resume", 3);
    EXPECT_TRUE(Call("spin").Value().IsEmpty());
    EXPECT_EQ(listener.events, std::vector<i32>{1});
    debugger->Continue();
    EXPECT_EQ(listener.events, (std::vector<i32>{1, 0, 3}));
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].section, "debug");
    EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.1 s budget")) << sink.all[0].message;

    debugger->RemoveBreakpoint("Resume", 3);
    debugger->AddBreakpoint("Resume", 8);
    Call("co");
    listener.events.clear();
    sink.all.clear();
    Update();
    EXPECT_EQ(listener.events, std::vector<i32>{1});
    debugger->Continue();
    EXPECT_EQ(listener.events, (std::vector<i32>{1, 0, 3}));
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.1 s budget")) << sink.all[0].message;
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    EXPECT_EQ(Number("finished"), 0.0);
    EXPECT_EQ(Luau().CallDepth(), 0);
}

namespace
{
    // Honest coroutines that resume a few times each, and endless ones among them.
    const char kManyCoroutines[] =
        "ran, finished = 0, 0\n"
        "local function honest()\n  for k = 1, 3 do ran = ran + 1; coroutine.yield() end\n  finished = finished + 1\nend\n"
        "local function endless() while true do end end\n"
        "local function endlessPredicate() waitUntil(function() while true do end end) end\n"
        "function spawn(count, every, looper)\n"
        "  for i = 1, count do\n"
        "    startCoroutine((every > 0 and i % every == every // 2) and (looper == 'body' and endless or endlessPredicate) or honest)\n"
        "  end\nend\n";
} // namespace

// The scheduler's own work at n and 4n coroutines of each shape a script can grow: it grows
// with the coroutines (at most five times for four times as many), not with their square.
TEST_F(LuauSchedulerTest, ASchedulingStepsOwnWorkGrowsLinearlyWithItsCoroutines)
{
    // How a row's coroutines come: started by spawn(n), or one per owner object of n, whose
    // owners are then dropped one by one between updates or all from inside one.
    enum class Made
    {
        kSpawned,
        kOwnersDroppedBetweenUpdates,
        kOwnersDroppedInAnUpdate,
    };
    struct Row
    {
        const char* shape;
        const char* source;
        i32 updates;
        bool finish;
        Made made = Made::kSpawned;
    };
    const char kOwners[] = "Owner = {}\n"
                           "function Owner.new() local o = {} startCoroutine(function() waitSeconds(100) end, o) return o end\n"
                           "function spawn() startCoroutine(function() Dropper.drop() end) end\n";
    const Row rows[] = {
        // Each resume of a parent starts children; they yield, are resumed and finish.
        {"children started each resume",
         "done = 0\nlocal function child() coroutine.yield(); done = done + 1 end\n"
         "local function parent() for i = 1, 7 do startCoroutine(child) end coroutine.yield(); done = done + 1 end\n"
         "function spawn(n) for i = 1, n // 8 do startCoroutine(parent) end end\n",
         3, true},
        {"timed and predicate waits",
         "done = 0\nlocal function waiter()\n  waitSeconds(0); waitSeconds(0.5)\n"
         "  waitUntil(function() return true end); done = done + 1\nend\n"
         "function spawn(n) for i = 1, n do startCoroutine(waiter) end end\n",
         4, true},
        {"failures", "function spawn(n) for i = 1, n do startCoroutine(function() error('x') end) end end\n", 1, false},
        {"left waiting when the context goes",
         "function spawn(n) for i = 1, n do startCoroutine(function() waitSeconds(100) end) end end\n", 1, false},
        {"owners dropped one by one between updates", kOwners, 1, false, Made::kOwnersDroppedBetweenUpdates},
        {"owners dropped inside an update", kOwners, 1, false, Made::kOwnersDroppedInAnUpdate},
    };
    for (const Row& row : rows)
    {
        u64 work[2] = {};
        for (usize run = 0; run < 2; ++run)
        {
            const f64 n = run == 0 ? 256.0 : 1024.0;
            core::Ref<script::ScriptContext> other = backend->CreateContext();
            ASSERT_TRUE(other);
            other->SetDiagnosticSink(&sink);
            ASSERT_EQ(other->LoadSource(row.source, "Growth", {}), core::ErrorCode::Ok) << sink.Messages();
            const u64 before = Manager().SchedulerWork();
            core::Variant count(n);
            ASSERT_TRUE(other->CallFunction("spawn", core::Span<core::Variant>(&count, 1))) << row.shape;
            std::vector<core::Ref<script::ScriptObject>> owners;
            for (usize i = 0; row.made != Made::kSpawned && i < usize(n); ++i)
            {
                owners.push_back(other->Instantiate("Owner", {}));
                ASSERT_TRUE(owners.back()) << sink.Messages();
            }
            if (row.made == Made::kOwnersDroppedBetweenUpdates)
            {
                for (core::Ref<script::ScriptObject>& owner : owners)
                    backend->DropCoroutinesOf(owner.Get());
                EXPECT_EQ(Manager().CoroutineCount(), 1u) << row.shape;
            }
            Dropper::backend = backend.Get();
            for (usize i = 0; row.made == Made::kOwnersDroppedInAnUpdate && i < owners.size(); ++i)
                Dropper::many.push_back(owners[i].Get());
            for (i32 i = 0; i < row.updates; ++i)
                Update();
            Dropper::many.clear();
            Dropper::backend = nullptr;
            if (row.made != Made::kSpawned)
            {
                EXPECT_EQ(Manager().CoroutineCount(), 0u) << row.shape;
            }
            owners.clear();
            if (row.finish)
            {
                EXPECT_EQ(other->GetGlobal("done").Get<f64>(), n) << row.shape;
                EXPECT_EQ(Manager().CoroutineCount(), 0u) << row.shape;
            }
            other = core::Ref<script::ScriptContext>();
            EXPECT_EQ(Manager().CoroutineCount(), 0u) << row.shape;
            work[run] = Manager().SchedulerWork() - before;
            sink.all.clear();
        }
        EXPECT_GT(work[0], 0u) << row.shape;
        EXPECT_LE(work[1], 5 * work[0]) << row.shape << ": " << work[0] << " at n, " << work[1] << " at 4n";
    }
}

// Each resume has its own budget, and a step that has spent one budget starts no more: an endless
// loop in one of many coroutines, in its body or in its predicate, stops at its own budget; the
// step leaves the records it has not reached for the next one, which begins there, so one update
// costs about one budget and each looper is reported once. The honest coroutines all finish.
TEST_F(LuauSchedulerTest, AnEndlessLoopInOneOfManyCoroutinesStopsAtItsOwnBudgetAndTheStepThere)
{
    SetBudget(0.1);
    Load(kManyCoroutines);
    for (const char* looper : {"body", "predicate"})
    {
        sink.all.clear();
        context->SetGlobal("ran", core::Variant(0.0));
        context->SetGlobal("finished", core::Variant(0.0));
        // Eight loopers among 64 coroutines: per-resume budgets would spend eight in one update.
        ASSERT_TRUE(Call("spawn", 64.0, 8.0, core::WideString(looper))) << sink.Messages();
        usize reports = 0;
        for (i32 update = 0; update < 16 && Manager().CoroutineCount() > 0; ++update)
        {
            const f64 start = ThreadSeconds();
            Update();
            const f64 spent = ThreadSeconds() - start;
            EXPECT_LE(sink.all.size() - reports, 1u) << looper << ", update " << update << ":\n" << sink.Messages();
            EXPECT_LT(spent, 0.4) << looper << ", update " << update;
            reports = sink.all.size();
        }
        EXPECT_EQ(Manager().CoroutineCount(), 0u) << looper;
        ASSERT_EQ(sink.all.size(), 8u) << looper << ":\n" << sink.Messages();
        for (const luautest::Recorded& recorded : sink.all)
        {
            EXPECT_EQ(recorded.section, "Test");
            EXPECT_TRUE(EndsWith(recorded.message, "script call stopped: ran past its 0.1 s budget")) << recorded.message;
            // The line of the loop that ran.
            EXPECT_EQ(recorded.line, std::string(looper) == "body" ? 6 : 7) << recorded.message;
        }
        EXPECT_EQ(Number("finished"), 56.0) << looper;
        EXPECT_EQ(Number("ran"), 168.0) << looper;
    }
}

// At stock limits many coroutines that each do a little work are all resumed, every update, and
// all finish.
TEST_F(LuauSchedulerTest, ManyCoroutinesThatEachDoALittleWorkAllFinishWithinStockBudgets)
{
    Load(kManyCoroutines);
    ASSERT_TRUE(Call("spawn", 4000.0, 0.0, core::WideString("none"))) << sink.Messages();
    // The first yield is no longer than the starting update's time: each resumes twice in it.
    Update();
    EXPECT_EQ(Number("ran"), 8000.0);
    Update();
    EXPECT_EQ(Number("ran"), 12000.0);
    EXPECT_EQ(Number("finished"), 0.0);
    Update();
    EXPECT_EQ(Number("finished"), 4000.0);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

// Honest coroutines at the edge of the step's share: 200 that spend 6% of the budget on every
// resume and 40 that spend 4% (30 and 20 ms of a 0.5 s budget, here scaled to 0.2 s, which a busy
// host's scheduling pauses do not eat up as they would a smaller one's). None is
// stopped, since none runs past its own budget; each step runs about one budget of them and the
// next begins where it stopped, so all have run within the steps their work needs, and each has
// had as many turns as any other, give or take one.
TEST_F(LuauSchedulerTest, ManyHonestCoroutinesAtTheStepsShareAreNeverStoppedAndAllTakeTurns)
{
    SetBudget(0.2);
    Load("turns = {}\n"
         "local function burn(s) local t = Wall.seconds() + s; while Wall.seconds() < t do end end\n"
         "function spawn(count, seconds)\n"
         "  for i = 1, count do\n"
         "    local slot = #turns + 1; turns[slot] = 0\n"
         "    startCoroutine(function() while true do waitSeconds(0); burn(seconds); turns[slot] = turns[slot] + 1 end end)\n"
         "  end\nend\n"
         "function least() local m = math.huge; for _, n in ipairs(turns) do m = math.min(m, n) end; return m end\n"
         "function most() local m = 0; for _, n in ipairs(turns) do m = math.max(m, n) end; return m end\n");
    ASSERT_TRUE(Call("spawn", 200.0, 0.012)) << sink.Messages();
    ASSERT_TRUE(Call("spawn", 40.0, 0.008)) << sink.Messages();
    // One turn each is 2.72 s of work: 14 shares of 0.2 s on an idle host. A busy one stretches
    // the turns (a coroutine descheduled at its end overruns its time) but not the share a step
    // runs: every step but the last ran one whole share of the wall time the steps took.
    i32 steps = 0;
    f64 wall = 0.0;
    bool allRan = false;
    for (; steps < 240 && !allRan; ++steps)
    {
        const f64 start = ThreadSeconds();
        const auto began = std::chrono::steady_clock::now();
        Update(0.0);
        wall += std::chrono::duration<f64>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(ThreadSeconds() - start, 0.4) << "step " << steps;
        allRan = Call("least").Value().Get<f64>() >= 1.0;
    }
    ASSERT_TRUE(allRan) << steps << " steps";
    EXPECT_LE(f64(steps - 1) * 0.2, wall) << "steps until every coroutine had run once: " << steps << " in " << wall << " s";
    EXPECT_LE(Call("most").Value().Get<f64>(), 2.0);
    EXPECT_EQ(Manager().CoroutineCount(), 240u);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
}

// A scheduled coroutine that the script resumes itself (through the coroutine library) to its end
// or to an error its own resume answers leaves the schedule with nothing said; one it resumed to a
// plain yield goes on at the next step.
TEST_F(LuauSchedulerTest, ACoroutineTheScriptResumedItselfLeavesTheScheduleSilently)
{
    Load("saved = nil\nsteps = 0\n"
         "function begin(fails)\n"
         "  startCoroutine(function()\n"
         "    saved = coroutine.running(); waitSeconds(1); steps = steps + 1\n"
         "    if fails == 1 then error('boom') end\n"
         "    if fails == 2 then coroutine.yield(); steps = steps + 10 end\n"
         "  end)\nend\n"
         "function finish() local ok = coroutine.resume(saved); return ok and 1.0 or 0.0 end\n");
    struct Row
    {
        f64 fails;
        f64 resumed;
        f64 steps;
    };
    const Row rows[] = {{0.0, 1.0, 1.0}, {1.0, 0.0, 1.0}, {2.0, 1.0, 11.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fails);
        context->SetGlobal("steps", core::Variant(0.0));
        ASSERT_TRUE(Call("begin", row.fails));
        Update(0.1);
        EXPECT_EQ(Call("finish").Value().Get<f64>(), row.resumed);
        Update(5.0);
        Update(5.0);
        EXPECT_EQ(Number("steps"), row.steps);
        EXPECT_EQ(Manager().CoroutineCount(), 0u);
        EXPECT_TRUE(sink.all.empty()) << sink.Messages();
    }
}

// A scheduling step that runs inside another context's call (an engine call of the game script
// that steps the scene's coroutines) charges that call nothing: a share of honest coroutines, a
// whole budget of them, runs and the call goes on within its own budget.
TEST_F(LuauSchedulerTest, ACoroutinesTimeIsNeverChargedToAnotherContextsCall)
{
    SetBudget(0.2);
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    luautest::RecordingSink otherSink;
    other->SetDiagnosticSink(&otherSink);
    ASSERT_EQ(other->LoadSource("turns = 0\n"
                                "local function burn(s) local t = Wall.seconds() + s; while Wall.seconds() < t do end end\n"
                                "for i = 1, 20 do startCoroutine(function() burn(0.03); turns = turns + 1 end) end\n",
                                "Other", {}),
              core::ErrorCode::Ok);
    Stepper::backend = backend.Get();
    Load("function update() Stepper.step(); local x = 0; for i = 1, 1000 do x = x + i end; return x end\n");
    core::Result<core::Variant> result = Call("update");
    Stepper::backend = nullptr;
    EXPECT_TRUE(result) << sink.Messages();
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();
    EXPECT_TRUE(otherSink.all.empty()) << otherSink.Messages();
    // The step ran its share, a budget's worth of them (20 would take three), inside the call.
    EXPECT_GE(other->GetGlobal("turns").Get<f64>(), 1.0);
    EXPECT_LT(other->GetGlobal("turns").Get<f64>(), 20.0);
    other.Reset();
}
