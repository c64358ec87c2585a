// The Luau backend's core: registration, the run's backend made on another thread, the memory cap,
// the call budget, the library set, loading and calling, script objects, delegates, diagnostics,
// bytecode and source checks.

#include "LuauTestSupport.h"

#include "Script/RunScriptContext.h"
#include "Script/ScriptBackendRegistry.h"
#include "ScriptFacades/Facades.h"
#include "Serialization/BinarySerializer.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Threading/Thread.h"

#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

using luautest::EndsWith;
using luautest::LuauTest;
using luautest::Str;
using luautest::ThreadSeconds;

TEST(LuauRegistry, RegistersTheLanguageWithItsExtensionAndAWorkingFactory)
{
    script::RegisterLuauBackend();
    const script::ScriptBackendInfo* info = script::ScriptBackendRegistry::FindByLanguage("luau");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Str(info->displayName.View()), "Luau");
    EXPECT_EQ(script::ScriptBackendRegistry::FindByExtension("luau"), info);
    core::Ref<script::ScriptBackend> made = info->factory(core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Capabilities(), 27u);
    EXPECT_TRUE(made->CreateContext());
}

// The run's backend is made (every reflected type bound, the context made) and a source compiled
// on a thread of its own while this thread registers and unregisters types: the making works from
// the records the main thread copied when it began, and whatever the binding walks of the registry
// it walks in copies taken under the registry's lock (ThreadSanitizer runs this one).
TEST(LuauBackendMaking, StressTheBackendMadeOnAnotherThreadWhileTypesComeAndGo)
{
    script::RegisterLuauBackend();
    // Records no script binds (their names are no identifiers); stable storage, never changed
    // once registered.
    std::vector<core::TypeInfo> records(32);
    for (usize i = 0; i < records.size(); ++i)
    {
        records[i].id = core::HashFnv1a("stress-type", 11, 0x9e3779b97f4a7c15ull + i);
        records[i].name = "<stress>";
        records[i].nameSpace = "";
        records[i].size = 1;
        records[i].alignment = 1;
    }
    for (int round = 0; round < 3; ++round)
    {
        script::RunScriptContext run;
        script::BackendMaking making;
        ASSERT_TRUE(run.BeginBackendForFile("Stress.luau", making));
        std::atomic<bool> done{false};
        // The making waits for the registry's first change, so that at least one falls while the
        // making thread runs however the two threads are scheduled.
        std::atomic<bool> changed{false};
        core::ErrorCode compiled = core::ErrorCode::Unknown;
        core::Thread thread([&making, &compiled, &done, &changed] {
            changed.wait(false, std::memory_order_acquire);
            script::ScriptContext* context = making.Make();
            if (context != nullptr)
                compiled = context->LoadSource("function twice(x) return 2 * x end", "Stress.luau", {});
            if (making.Backend() != nullptr)
                making.Backend()->ReleaseThreadState();
            done.store(true, std::memory_order_release);
        });
        ASSERT_TRUE(thread.IsJoinable());
        // Until the making thread is done: bounded by its end, not by a clock.
        u64 changes = 0;
        do
        {
            core::TypeInfo& record = records[changes % records.size()];
            core::TypeRegistry::Get().Register(&record, core::kRuntimeOwnerId);
            if (changes % 2 == 1)
                core::TypeRegistry::Get().Unregister(records[(changes - 1) % records.size()].id);
            if (changes++ == 0)
            {
                changed.store(true, std::memory_order_release);
                changed.notify_one();
            }
        } while (!done.load(std::memory_order_acquire));
        thread.Join();
        for (core::TypeInfo& record : records)
        {
            core::TypeRegistry::Get().Unregister(record.id);
            EXPECT_EQ(core::TypeRegistry::Get().Find(record.id), nullptr);
        }
        EXPECT_GT(changes, 0u);
        EXPECT_EQ(compiled, core::ErrorCode::Ok);
        core::Ref<script::ScriptContext> context = run.AdoptBackend(making);
        ASSERT_TRUE(context);
        core::Variant three(3.0);
        core::Result<core::Variant> six = context->CallFunction("twice", core::Span<core::Variant>(&three, 1));
        ASSERT_TRUE(six.HasValue());
        EXPECT_EQ(six.Value().Get<f64>(), 6.0);
    }
}

TEST_F(LuauTest, GrowthReachesTheCapExactlyOneByteMoreFailsAndFreesAtTheCapSucceed)
{
    script::LuauContext& luau = Luau();
    const u64 used = luau.BytesInUse();
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = used + 64;
    backend->SetLimits(limits);
    void* block = script::LuauContext::Allocate(&luau, nullptr, LUA_TTABLE, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(luau.BytesInUse(), used + 64);
    EXPECT_EQ(script::LuauContext::Allocate(&luau, nullptr, LUA_TSTRING, 1), nullptr);
    EXPECT_EQ(script::LuauContext::Allocate(&luau, block, 64, 65), nullptr);
    EXPECT_EQ(luau.BytesInUse(), used + 64);
    block = script::LuauContext::Allocate(&luau, block, 64, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(luau.BytesInUse(), used + 16);
    EXPECT_EQ(script::LuauContext::Allocate(&luau, block, 16, 0), nullptr);
    EXPECT_EQ(luau.BytesInUse(), used);
}

TEST_F(LuauTest, AnAllocationLoopGetsNotEnoughMemoryAndTheNextCallRuns)
{
    Load("kept = 0\n"
         "function grow()\n  local t = {}\n  for i = 1, 100000000 do\n    t[i] = string.rep('x', 1000) .. i\n    kept = i\n  end\nend\n"
         "function small() return #string.rep('ab', 4) end\n",
         "Grow");
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = Luau().BytesInUse() + (4u << 20);
    backend->SetLimits(limits);
    core::Result<core::Variant> result = Call("grow");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "not enough memory");
    EXPECT_EQ(sink.all[0].section, "grow");
    EXPECT_GT(Number("kept"), 100.0);
    EXPECT_LE(Luau().BytesInUse(), limits.memoryBytes);
    EXPECT_EQ(Call("small").Value().Get<f64>(), 8.0);
}

namespace
{
    // A reflected type whose static methods call back into a context and wait natively.
    class Reentry final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Reentry, "rtti::luautest")

        static i32 Call(core::WideString function)
        {
            if (target == nullptr)
                return -1;
            core::Result<core::Variant> result = target->CallFunction(function.View(), {});
            return result ? i32(result.Value().Get<f64>()) : -2;
        }
        static void Sleep(f64 seconds) { std::this_thread::sleep_for(std::chrono::duration<f64>(seconds)); }
        static i32 CallAfter(f64 seconds, core::WideString function)
        {
            Sleep(seconds);
            return Call(std::move(function));
        }
        // Counts the clean-ups that ran (a context's globals go with it).
        static void Tally() { ++tallied; }
        static inline script::ScriptContext* target = nullptr;
        static inline i32 tallied = 0;
    };

    void Reentry::DescribeType(core::TypeBuilder<Reentry>& type)
    {
        type.Base<core::Object>().Method<&Reentry::Call>("call", "function").Method<&Reentry::Sleep>("sleep", "seconds")
            .Method<&Reentry::CallAfter>("callAfter", "seconds", "function").Method<&Reentry::Tally>("tally");
    }

    class LuauBudgetTest : public LuauTest
    {
    protected:
        void Bind() override
        {
            core::RegisterType<Reentry>(core::kRuntimeOwnerId);
            backend->AddType(core::TypeInfoOf<Reentry>());
        }
    };
} // namespace

namespace
{
    // The hook mask of the state that calls it: within budget, script code runs unhooked.
    int HookMask(lua_State* state)
    {
        lua_pushinteger(state, lua_gethookmask(state));
        return 1;
    }
} // namespace

TEST_F(LuauBudgetTest, ARunawayCallStopsAtItsBudgetEvenInsidePcallOrACoroutineAndTheStateStaysUsable)
{
    SetBudget(0.2);
    lua_register(Luau().State(), "hookMask", &HookMask);
    Load("entered = 0\n"
         "co = coroutine.create(function() while true do coroutine.yield(hookMask()) end end)\n"
         "function spin()\n  entered = entered + 1\n  while true do end\nend\n"
         "function pcallLoop()\n  while true do pcall(function() while true do end end) end\nend\n"
         "function resumeLoop()\n  coroutine.resume(co)\n"
         "  while true do coroutine.resume(coroutine.create(function() while true do end end)) end\nend\n"
         "function wrapped()\n  coroutine.wrap(function() while true do end end)()\nend\n"
         "function get() return entered end\n"
         "function masks()\n  local ok, inner = coroutine.resume(co)\n  return hookMask() * 1000 + inner\nend\n",
         "Spin");
    for (const char* name : {"spin", "pcallLoop", "resumeLoop", "wrapped"})
    {
        sink.all.clear();
        core::Result<core::Variant> result = Call(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        ASSERT_EQ(sink.all.size(), 1u) << name;
        EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kRunError);
        EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.2 s budget")) << sink.all[0].message;
        EXPECT_EQ(sink.all[0].section, name);
    }
    // The next call gets a fresh budget on the same pooled thread and sees the globals as left;
    // neither that thread nor a coroutine that ran in a stopped call keeps the budget's hook.
    EXPECT_EQ(Call("get").Value().Get<f64>(), 1.0);
    EXPECT_EQ(Call("masks").Value().Get<f64>(), 0.0);
    EXPECT_EQ(Luau().PooledThreads(), 1u);
    EXPECT_EQ(Luau().CallDepth(), 0);
}

// Every way the engine enters script code runs under the budget: a chunk, a class's constructor,
// an instance's method, a delegate, and a global read or write through a metatable the script set.
TEST_F(LuauBudgetTest, EveryDoorIntoScriptCodeStopsAtItsBudget)
{
    SetBudget(0.1);
    // Each loop ends by itself after two seconds, so a door left unguarded fails instead of hanging.
    Load("finished = 0\nfunction spin() local t = os.clock() while os.clock() - t < 2 do end finished = finished + 1 end\n"
         "Looper = {}\nLooper.__index = Looper\n"
         "function Looper.new(spinning)\n  if spinning then spin() end\n  return setmetatable({}, Looper)\nend\n"
         "function Looper:run() spin() end\n"
         "function delegate() return function() spin() end end\n"
         "function ok() return 1 end\n",
         "Doors");
    core::Ref<script::ScriptObject> looper = context->Instantiate("Looper", {});
    ASSERT_TRUE(looper);
    core::Ref<script::IScriptDelegate> spinning = Call("delegate").Value().Get<script::ScriptFunctionValue>().delegate;
    ASSERT_TRUE(spinning);
    struct Door
    {
        const char* name;
        std::function<bool()> enter; // true when the door answered a failure
        const char* section;
    };
    core::Variant yes(true);
    const Door doors[] = {
        {"chunk", [&] { return context->LoadSource("spin()", "Chunk", {}) == core::ErrorCode::Unknown; }, "Chunk"},
        {"constructor", [&] { return !context->Instantiate("Looper", core::Span<core::Variant>(&yes, 1)); }, "Looper"},
        {"method", [&] { return looper->Call("run", {}).Error() == core::ErrorCode::Unknown; }, "run"},
        {"delegate", [&] { return spinning->Invoke({}).Error() == core::ErrorCode::Unknown; }, "delegate"},
    };
    for (const Door& door : doors)
    {
        sink.all.clear();
        EXPECT_TRUE(door.enter()) << door.name;
        ASSERT_EQ(sink.all.size(), 1u) << door.name;
        EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.1 s budget")) << door.name;
        EXPECT_EQ(sink.all[0].section, door.section) << door.name;
        EXPECT_EQ(Luau().CallDepth(), 0) << door.name;
        EXPECT_EQ(Call("ok").Value().Get<f64>(), 1.0) << door.name;
    }
    // Metamethods of the globals run inside the engine's read or write: stopped, a neutral answer.
    Load("setmetatable(_G, { __index = function() spin() end, __newindex = function() spin() end })\n", "Globals");
    EXPECT_TRUE(context->GetGlobal("absent").IsEmpty());
    context->SetGlobal("absentToo", core::Variant(1.0));
    EXPECT_FALSE(context->HasFunction("absent"));
    EXPECT_EQ(Call("ok").Value().Get<f64>(), 1.0);
    EXPECT_EQ(Luau().CallDepth(), 0);
    lua_State* state = Luau().State();
    // No loop ran to its end (read past the globals' metatable).
    lua_pushglobaltable(state);
    lua_pushstring(state, "finished");
    lua_rawget(state, -2);
    EXPECT_EQ(lua_tonumber(state, -1), 0.0);
    lua_pop(state, 2);
}

TEST_F(LuauBudgetTest, StressCallsEndingAroundTheirDeadlineEitherFinishOrStopCleanly)
{
    // Calls about as long as their budget: the watchdog's interruptions race the calls' ends, and
    // arrive for calls that have ended, or while a hook is being set.
    SetBudget(0.002);
    lua_register(Luau().State(), "hookMask", &HookMask);
    Load("function sum(n)\n  local s = 0\n  for i = 1, n do s = s + 1 end\n  return s\nend\n"
         "function inCoroutine(n) return coroutine.wrap(sum)(n) end\n"
         "function mask() return hookMask() end\n");
    for (i32 i = 0; i < 400; ++i)
    {
        sink.all.clear();
        const f64 count = f64(250000 + (i % 7) * 40000);
        core::Result<core::Variant> result = Call(i % 2 == 0 ? "sum" : "inCoroutine", count);
        if (result)
        {
            EXPECT_EQ(result.Value().Get<f64>(), count);
            continue;
        }
        ASSERT_EQ(sink.all.size(), 1u);
        EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.0 s budget")) << sink.all[0].message;
    }
    SetBudget(5.0);
    EXPECT_EQ(Call("sum", 10.0).Value().Get<f64>(), 10.0);
    EXPECT_EQ(Call("mask").Value().Get<f64>(), 0.0);
    EXPECT_EQ(Luau().CallDepth(), 0);
}

TEST_F(LuauBudgetTest, ACallbackIntoTheContextSharesTheOuterCallsStart)
{
    SetBudget(0.05);
    Load("counted = 0\n"
         "function count()\n  while true do counted = counted + 1 end\nend\n"
         "function seven() return 7 end\n"
         "function outer() return Reentry.call('seven') end\n"
         "function late()\n  local r = Reentry.callAfter(0.1, 'count')\n  while true do end\n  return r\nend\n",
         "Nested");
    Reentry::target = context.Get();
    EXPECT_EQ(Call("outer").Value().Get<f64>(), 7.0);
    // The outer call spent its budget in native code: the inner call stops at its first
    // instruction, and the outer one as soon as it runs script code again.
    core::Result<core::Variant> result = Call("late");
    Reentry::target = nullptr;
    ASSERT_FALSE(result);
    ASSERT_EQ(sink.all.size(), 2u) << sink.Messages();
    EXPECT_EQ(sink.all[0].section, "count");
    EXPECT_TRUE(EndsWith(sink.all[0].message, "script call stopped: ran past its 0.1 s budget")) << sink.all[0].message;
    EXPECT_EQ(sink.all[1].section, "late");
    EXPECT_LT(Number("counted"), 2000.0);
}

TEST_F(LuauTest, AYieldOutsideACoroutineFailsAndThePooledThreadIsReused)
{
    Load("function yields() coroutine.yield(1) end\nfunction fine() return 3 end\n");
    core::Result<core::Variant> result = Call("yields");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "script call yielded outside a coroutine");
    EXPECT_EQ(sink.all[0].line, 1);
    EXPECT_EQ(Call("fine").Value().Get<f64>(), 3.0);
    EXPECT_EQ(Luau().PooledThreads(), 1u);
}

namespace
{
    // A to-be-closed value whose handler tallies, then spins for two seconds of CPU time and
    // counts an escape: far past the tests' budgets, yet it ends where the budget does not stop it.
    const char kSpinningClose[] =
        "function spinner()\n"
        "  return setmetatable({}, {__close = function()\n"
        "    Reentry.tally()\n"
        "    local t = os.clock()\n"
        "    while os.clock() - t < 2 do end\n"
        "    escaped = (escaped or 0) + 1\n"
        "  end})\n"
        "end\n"
        "function counter() return setmetatable({}, {__close = function() closed = (closed or 0) + 1 end}) end\n"
        "function closings() return closed or 0 end\n";
} // namespace

// A yield outside a coroutine ends the call with its error, and the to-be-closed variables it left
// pending run inside the call's guard and budget, however the yield was reached.
TEST_F(LuauBudgetTest, AYieldOutsideACoroutineClosesWhatItLeftPendingWithinTheCallsBudget)
{
    SetBudget(0.2);
    Load(kSpinningClose);
    Load("function plain() local g <close> = spinner() coroutine.yield(1) end\n"
         "function inPcall() local g <close> = spinner() pcall(coroutine.yield) end\n"
         "function inLoop() for i = 1, 3 do local g <close> = spinner() coroutine.yield(i) end end\n"
         "function afterWrap()\n  local g <close> = spinner()\n"
         "  local f = coroutine.wrap(function() local h <close> = counter() coroutine.yield(1) return 2 end)\n"
         "  f() f() coroutine.yield(3)\nend\n"
         "function honest() local g <close> = counter() coroutine.yield(1) end\n"
         "function fine() return 3 end\n",
         "Closing");
    struct Case
    {
        const char* name;
        i32 tallies;
    };
    for (const Case c : {Case{"plain", 1}, Case{"inPcall", 1}, Case{"inLoop", 1}, Case{"afterWrap", 1}, Case{"honest", 0}})
    {
        SCOPED_TRACE(c.name);
        sink.all.clear();
        Reentry::tallied = 0;
        const f64 start = ThreadSeconds();
        core::Result<core::Variant> result = Call(c.name);
        const f64 spent = ThreadSeconds() - start;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        ASSERT_EQ(sink.all.size(), 1u) << sink.Messages();
        EXPECT_EQ(sink.all[0].message, "script call yielded outside a coroutine");
        EXPECT_EQ(sink.all[0].section, c.name);
        EXPECT_EQ(Reentry::tallied, c.tallies);
        EXPECT_TRUE(context->GetGlobal("escaped").IsEmpty()) << "a handler ran on past the budget";
        // About one budget of CPU (the budget is wall time, so a busy host spends less).
        EXPECT_LT(spent, 1.0);
        EXPECT_EQ(Luau().CallDepth(), 0);
    }
    // The honest handler and the wrapped coroutine's own ran to their end.
    EXPECT_EQ(Call("closings").Value().Get<f64>(), 2.0);
    EXPECT_EQ(Call("fine").Value().Get<f64>(), 3.0);
    EXPECT_EQ(Luau().PooledThreads(), 1u);
}

// Scheduled coroutines the engine drops (their owner released, the context shut down) run their
// pending to-be-closed variables outside any call: all such clean-ups until the next call share
// one budget, so eight endless ones take about one budget, not eight.
TEST_F(LuauBudgetTest, DroppedCoroutinesCloseUnderOneSharedCleanupBudget)
{
    SetBudget(0.2);
    Load(kSpinningClose);
    Load("Holder = {}\n"
         "function Holder.new(kind)\n  local self = {}\n"
         "  startCoroutine(function()\n"
         "    local g <close> = kind == 'spin' and spinner() or counter()\n"
         "    waitSeconds(100)\n  end, self)\n  return self\nend\n"
         "function fine() return 3 end\n",
         "Holders");
    auto make = [&](const char* kind, usize count) {
        std::vector<core::Ref<script::ScriptObject>> made;
        for (usize i = 0; i < count; ++i)
        {
            core::Variant argument{core::WideString(kind)};
            made.push_back(context->Instantiate("Holder", core::Span<core::Variant>(&argument, 1)));
            EXPECT_TRUE(made.back());
        }
        backend->UpdateCoroutines(0.016);
        return made;
    };

    // At the edge: a handler that ends runs whole when its owner goes.
    std::vector<core::Ref<script::ScriptObject>> honest = make("count", 1);
    backend->DropCoroutinesOf(honest[0].Get());
    EXPECT_EQ(Call("closings").Value().Get<f64>(), 1.0);
    EXPECT_TRUE(sink.all.empty()) << sink.Messages();

    // Owners released one by one, between no calls.
    std::vector<core::Ref<script::ScriptObject>> spinning = make("spin", 8);
    Reentry::tallied = 0;
    f64 start = ThreadSeconds();
    for (core::Ref<script::ScriptObject>& holder : spinning)
        backend->DropCoroutinesOf(holder.Get());
    f64 spent = ThreadSeconds() - start;
    // The first spends the budget; every later one stops at its first instruction.
    EXPECT_EQ(Reentry::tallied, 1);
    EXPECT_TRUE(context->GetGlobal("escaped").IsEmpty());
    EXPECT_LT(spent, 0.6);
    ASSERT_EQ(sink.all.size(), 8u);
    // Each at the handler's line where it stopped (its first, or its loop).
    for (const luautest::Recorded& recorded : sink.all)
    {
        EXPECT_TRUE(EndsWith(recorded.message, "script call stopped: ran past its 0.2 s budget")) << recorded.message;
        // The handler's own script, where it stopped.
        EXPECT_EQ(recorded.section, "Test");
        EXPECT_GE(recorded.line, 3) << recorded.message;
        EXPECT_LE(recorded.line, 5) << recorded.message;
    }
    EXPECT_EQ(Manager().CoroutineCount(), 0u);

    // A call renews it; then the context shuts down with eight more pending, and no sink left:
    // each stop is logged in the script category with its section and line.
    EXPECT_EQ(Call("fine").Value().Get<f64>(), 3.0);
    spinning = make("spin", 8);
    Reentry::tallied = 0;
    sink.all.clear();
    context->SetDiagnosticSink(nullptr);
    luautest::LogLines log;
    start = ThreadSeconds();
    spinning.clear();
    honest.clear();
    context = core::Ref<script::ScriptContext>();
    spent = ThreadSeconds() - start;
    EXPECT_EQ(Reentry::tallied, 1);
    EXPECT_TRUE(sink.all.empty());
    ASSERT_EQ(log.lines.size(), 8u);
    // One place a line: the handler's own, which its message gives.
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.rfind("Error Script: Test:", 0), 0u) << line;
    EXPECT_EQ(log.lines[0], "Error Script: Test:5: script call stopped: ran past its 0.2 s budget");
    EXPECT_LT(spent, 0.6);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
}

namespace
{
    const char kHolders[] = "Holder = {}\n"
                            "function Holder.new(kind)\n  local self = {}\n"
                            "  startCoroutine(function()\n"
                            "    local g <close> = kind == 'spin' and spinner() or counter()\n"
                            "    waitSeconds(100)\n  end, self)\n  return self\nend\n"
                            "function fine() return 3 end\n";
} // namespace

// Within a clean-up (a scene's teardown, shutdown) the calls made between the releases (each
// behaviour's onDestroy) do not renew the clean-up budget: eight endless handlers, each dropped
// after a call, take one budget together.
TEST_F(LuauBudgetTest, CallsInsideACleanupDoNotRenewItsSharedBudget)
{
    SetBudget(0.2);
    Load(kSpinningClose);
    Load(kHolders, "Holders");
    std::vector<core::Ref<script::ScriptObject>> holders;
    for (int i = 0; i < 8; ++i)
    {
        core::Variant argument{core::WideString("spin")};
        holders.push_back(context->Instantiate("Holder", core::Span<core::Variant>(&argument, 1)));
        ASSERT_TRUE(holders.back());
    }
    backend->UpdateCoroutines(0.016);
    Reentry::tallied = 0;
    {
        script::ScriptCleanupScope cleanup(backend.Get());
        for (core::Ref<script::ScriptObject>& holder : holders)
        {
            ASSERT_EQ(Call("fine").Value().Get<f64>(), 3.0);
            backend->DropCoroutinesOf(holder.Get());
        }
    }
    // The first spends the budget; every later one stops at its first instruction.
    EXPECT_EQ(Reentry::tallied, 1);
    EXPECT_EQ(sink.all.size(), 8u);
    EXPECT_EQ(Manager().CoroutineCount(), 0u);
    // After the clean-up a call renews it again: an honest handler runs whole.
    EXPECT_EQ(Call("fine").Value().Get<f64>(), 3.0);
    core::Variant argument{core::WideString("count")};
    core::Ref<script::ScriptObject> honest = context->Instantiate("Holder", core::Span<core::Variant>(&argument, 1));
    backend->UpdateCoroutines(0.016);
    backend->DropCoroutinesOf(honest.Get());
    EXPECT_EQ(Call("closings").Value().Get<f64>(), 1.0);
}

// A clean-up that continues a shared budget most of which is spent starts with its deadline
// near, while the watchdog may have planned to sleep a whole budget (no call ran when it last
// looked): it is woken, so the endless handler stops at the shared budget's end, not a budget
// later.
TEST_F(LuauBudgetTest, ACleanupThatContinuesTheSharedBudgetStopsAtItsEndHoweverTheWatchdogSleeps)
{
    SetBudget(1.0);
    Load(kSpinningClose);
    Load("function spender()\n"
         "  return setmetatable({}, {__close = function() local t = os.clock() while os.clock() - t < 0.7 do end end})\n"
         "end\n"
         "Holder = {}\n"
         "function Holder.new(kind)\n  local self = {}\n"
         "  startCoroutine(function()\n"
         "    local g <close> = kind == 'spin' and spinner() or spender()\n"
         "    waitSeconds(100)\n  end, self)\n  return self\nend\n",
         "Holders");
    core::Variant spend{core::WideString("spend")};
    core::Variant spin{core::WideString("spin")};
    core::Ref<script::ScriptObject> first = context->Instantiate("Holder", core::Span<core::Variant>(&spend, 1));
    core::Ref<script::ScriptObject> second = context->Instantiate("Holder", core::Span<core::Variant>(&spin, 1));
    ASSERT_TRUE(first && second);
    backend->UpdateCoroutines(0.016);
    // 0.7 s of the 1 s clean-up budget spent by an honest handler.
    backend->DropCoroutinesOf(first.Get());
    // The watchdog looks again with no call running: its next look is a whole budget away.
    SetBudget(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const f64 start = ThreadSeconds();
    backend->DropCoroutinesOf(second.Get());
    const f64 spent = ThreadSeconds() - start;
    // What was left of the budget (0.3 s at most), not a budget more.
    EXPECT_LT(spent, 0.6);
    ASSERT_FALSE(sink.all.empty());
    EXPECT_TRUE(EndsWith(sink.all.back().message, "script call stopped: ran past its 1.0 s budget")) << sink.all.back().message;
}

TEST_F(LuauTest, OnlyTheSafeLibrariesAreOpen)
{
    const char* absent[] = {"io",    "os.execute", "os.exit", "os.getenv", "package", "require", "dofile", "loadfile",
                            "load",  "debug",      "string.dump", "warn",  "newproxy", "bit32",  "buffer"};
    const char* present[] = {"os.clock", "os.date",      "os.difftime", "os.time",  "coroutine.wrap", "table.insert",
                             "string.format", "math.floor", "utf8.char", "pcall",    "xpcall",         "rawget",
                             "select",   "setmetatable", "getmetatable", "tostring", "tonumber",     "collectgarbage"};
    for (const char* name : absent)
    {
        std::string source = std::string("probe = (") + name + " == nil)";
        Load(source.c_str());
        EXPECT_TRUE(context->GetGlobal("probe").Get<bool>()) << name;
    }
    for (const char* name : present)
    {
        std::string source = std::string("probe = type(") + name + ")";
        Load(source.c_str());
        EXPECT_EQ(Str(context->GetGlobal("probe").Get<core::WideString>().View()), "function") << name;
    }
    luautest::LogRecorder log;
    Load("print('hello', 1, true)");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Info Script: hello\t1\ttrue"});
    Load("kb = collectgarbage('count')\ncollected = collectgarbage()");
    EXPECT_GT(Number("kb"), 1.0);
    EXPECT_EQ(context->LoadSource("collectgarbage('step')", "Step", {}), core::ErrorCode::Unknown);
    // A script finalizer would run with the budget's hook off.
    EXPECT_EQ(context->LoadSource("setmetatable({}, {__gc = function() while true do end end})", "Gc", {}),
              core::ErrorCode::Unknown);
    EXPECT_TRUE(EndsWith(sink.all.back().message, "setmetatable: a __gc metamethod is not supported"));
}

TEST_F(LuauTest, PrintCutsALongLineAsTheLogFacadeDoes)
{
    // print writes the script's log line as Log.info does: whole up to kMaxScriptLogLineBytes,
    // else its head and a marker with the bytes left out, so one call cannot write megabytes.
    constexpr usize kCap = script::kMaxScriptLogLineBytes;
    struct Case
    {
        const char* what;
        std::string source;
        std::string line;
    };
    const std::string cap = std::to_string(kCap);
    const Case cases[] = {
        {"a line at the cap", "print(string.rep('x', " + cap + "))", std::string(kCap, 'x')},
        {"a line one past the cap", "print(string.rep('x', " + cap + " + 1))", std::string(kCap, 'x') + " [... 1 more bytes]"},
        {"a megabyte line", "print(string.rep('x', 1000000))",
         std::string(kCap, 'x') + " [... " + std::to_string(1000000 - kCap) + " more bytes]"},
        {"parts joined past the cap", "print(string.rep('a', " + cap + " - 5), string.rep('b', 10))",
         std::string(kCap - 5, 'a') + "\t" + std::string(4, 'b') + " [... 6 more bytes]"},
    };
    for (const Case& c : cases)
    {
        luautest::LogRecorder log;
        Load(c.source.c_str());
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0], "Info Script: " + c.line) << c.what;
    }
}

TEST_F(LuauTest, LoadingReportsSyntaxErrorsWithTheirLineAndRunErrorsWithTheirStack)
{
    EXPECT_EQ(context->LoadSource("local x = 1\n\nfunction (", "Broken", {}), core::ErrorCode::InvalidArgument);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kLoadError);
    EXPECT_EQ(sink.all[0].section, "Broken");
    EXPECT_EQ(sink.all[0].line, 3);
    EXPECT_EQ(sink.all[0].column, -1);

    sink.all.clear();
    EXPECT_EQ(context->LoadSource("local t = nil\nt.x = 1\n", "Top", {}), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kRunError);
    EXPECT_EQ(sink.all[0].line, 2);

    sink.all.clear();
    Load("function inner(t)\n  return t.x\nend\nfunction main()\n  return inner(nil) + 1\nend\n", "Throw");
    core::Result<core::Variant> result = Call("main");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].section, "main");
    EXPECT_EQ(sink.all[0].line, 2);
    EXPECT_EQ(sink.all[0].stack, (std::vector<std::string>{"inner@Throw:2", "?@Throw:5"}));
}

TEST_F(LuauTest, AFailureDeepInARecursionReportsItsInnermostFramesOnly)
{
    Load("function deep(n)\n  if n == 0 then error('bottom') end\n  return deep(n - 1) + 1\nend\n", "Deep");
    EXPECT_EQ(Call("deep", 20000.0).Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    ASSERT_EQ(sink.all[0].stack.size(), 32u);
    EXPECT_EQ(sink.all[0].stack[0], "deep@Deep:2");
    EXPECT_EQ(sink.all[0].stack[31], "deep@Deep:3");
    EXPECT_EQ(script::StackDepth(Luau().State()), 0);
}

TEST_F(LuauTest, GlobalsFunctionsAndResults)
{
    Load("answer = 42\nname = 'a\\0b'\nfunction many() return 1, 2 end\nfunction none() end\n"
         "function echo(...) return ... end\n");
    lua_State* state = Luau().State();
    const int top = lua_gettop(state);
    EXPECT_EQ(Call("answer").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(Call("missing").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(lua_gettop(state), top);
    EXPECT_EQ(Call("many").Value().Get<f64>(), 1.0);
    EXPECT_TRUE(Call("none").Value().IsEmpty());
    EXPECT_EQ(context->GetGlobal("name").Get<core::WideString>().Size(), 3u);
    EXPECT_EQ(Call("echo", core::WideString(core::StringView("x\0y", 3))).Value().Get<core::WideString>().Size(), 3u);
    EXPECT_EQ(Call("echo", i32(5)).Value().Get<f64>(), 5.0);
    EXPECT_TRUE(Call("echo", true).Value().Get<bool>());
    EXPECT_TRUE(context->HasFunction("many"));
    EXPECT_FALSE(context->HasFunction("answer"));
    context->SetGlobal("answer", core::Variant(7.5));
    EXPECT_EQ(Number("answer"), 7.5);
    EXPECT_EQ(lua_gettop(state), top);
}

TEST_F(LuauTest, ScriptObjectsCallMethodsAssignFieldsAndReadOnlyTheirOwn)
{
    Load("Game = {}\nGame.__index = Game\nGame.speed = 2\n"
         "function Game.new(start)\n  local self = setmetatable({}, Game)\n  self.runs = start or 0\n  return self\nend\n"
         "function Game:launch() self.runs = self.runs + 1 end\n"
         "function Game:add(n) self.runs = self.runs + n; return self.runs end\n"
         "function Game:fail() error('broken') end\n"
         "Nothing = { new = function() return nil end }\n");
    core::Ref<script::ScriptObject> game = context->Instantiate("Game", {});
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->Call("launch", {}));
    EXPECT_EQ(game->GetField("runs").Value().Get<f64>(), 1.0);
    core::Variant five(5.0);
    EXPECT_EQ(game->Call("add", core::Span<core::Variant>(&five, 1)).Value().Get<f64>(), 6.0);
    EXPECT_TRUE(game->Call("runs=", core::Span<core::Variant>(&five, 1)).Value().IsEmpty());
    EXPECT_EQ(game->GetField("runs").Value().Get<f64>(), 5.0);
    core::Variant two[2] = {five, five};
    EXPECT_EQ(game->Call("runs=", core::Span<core::Variant>(two, 2)).Error(), core::ErrorCode::NotFound);
    // Inherited through the metatable: not a field of the instance.
    EXPECT_EQ(game->GetField("speed").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->GetField("launch").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->Call("missing", {}).Error(), core::ErrorCode::NotFound);
    EXPECT_TRUE(sink.all.empty());
    EXPECT_EQ(game->Call("fail", {}).Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].section, "fail");

    core::Ref<script::ScriptObject> started = context->Instantiate("Game", core::Span<core::Variant>(&five, 1));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->GetField("runs").Value().Get<f64>(), 5.0);
    sink.all.clear();
    EXPECT_FALSE(context->Instantiate("Nothing", {}));
    EXPECT_FALSE(context->Instantiate("Missing", {}));
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(LuauTest, DelegatesOutliveTheScriptsLocalAndFailWithInternalOnceTheContextIsGone)
{
    Load("function makeAdder(n)\n  local f = function(x) return x + n end\n  return f\nend\n"
         "function broken() return function() error('no') end end\n");
    core::Variant three(3.0);
    core::Ref<script::IScriptDelegate> adder;
    {
        core::Result<core::Variant> made = Call("makeAdder", 2.0);
        ASSERT_TRUE(made);
        const auto* function = made.Value().TryGet<script::ScriptFunctionValue>();
        ASSERT_NE(function, nullptr);
        adder = function->delegate;
    }
    backend->CollectGarbage();
    EXPECT_EQ(adder->Invoke(core::Span<core::Variant>(&three, 1)).Value().Get<f64>(), 5.0);
    core::Ref<script::IScriptDelegate> failing = Call("broken").Value().Get<script::ScriptFunctionValue>().delegate;
    EXPECT_EQ(failing->Invoke({}).Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].section, "delegate");

    context = core::Ref<script::ScriptContext>();
    EXPECT_EQ(adder->Invoke(core::Span<core::Variant>(&three, 1)).Error(), core::ErrorCode::Internal);
    adder = core::Ref<script::IScriptDelegate>();
}

TEST(LuauParseErrorLine, FindsTheFirstColonDigitsColonRun)
{
    struct Case
    {
        const char* text;
        i32 line;
    };
    const Case cases[] = {
        {"Name:12: oops", 12},  {"a:b:7: late", 7},     {"x:12 no colon", -1}, {":", -1},
        {"", -1},               {"[string]:3:", 3},     {"no digits::", -1},   {"t:1:2:", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script::ParseErrorLine(c.text), c.line) << c.text;
}

namespace
{
    class Hidden final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Hidden, "rtti::luautest")
        static i32 Make() { return 1; }
    };
    void Hidden::DescribeType(core::TypeBuilder<Hidden>& type) { type.Base<core::Object>().Method<&Hidden::Make>("make"); }
} // namespace

TEST_F(LuauTest, CheckClassSourceReportsParseErrorsAndEveryUseOfAnUnboundTypeName)
{
    core::RegisterType<Hidden>(core::kRuntimeOwnerId);
    EXPECT_FALSE(backend->CheckClassSource("local x = 1\nlocal = 2\n", "Probe", &sink));
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].line, 2);
    EXPECT_EQ(sink.all[0].column, -1);
    EXPECT_EQ(sink.all[0].section, "Probe");

    sink.all.clear();
    const char* source = "local a = Hidden.make()\n"
                         "local b = obj.Hidden + obj:Hidden()\n"
                         "local t = { Hidden = 1 } -- Hidden\n"
                         "local s = 'Hidden' .. [[Hidden]]\n"
                         "return Hidden\n";
    EXPECT_FALSE(backend->CheckClassSource(source, "Probe", &sink));
    ASSERT_EQ(sink.all.size(), 2u) << sink.Messages();
    EXPECT_EQ(sink.all[0].message, "'Hidden' is not available here: its type is not registered on this surface");
    EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kLoadError);
    EXPECT_EQ(sink.all[0].line, 1);
    EXPECT_EQ(sink.all[0].column, 11);
    EXPECT_EQ(sink.all[1].line, 5);
    EXPECT_EQ(sink.all[1].column, 8);

    sink.all.clear();
    EXPECT_TRUE(backend->CheckClassSource("local Hidden = 1\nfunction f(Hidden) return Hidden end\n", "Probe", &sink));
    EXPECT_TRUE(sink.all.empty());
    // Nothing checked reaches a context.
    EXPECT_FALSE(context->HasFunction("f"));
}

namespace
{
    std::vector<u8> WriteHolder(script::ScriptBytecode& holder)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = core::BinarySerializerFactory(stream, core::SerializeMode::Write);
        holder.Serialize(*handle->serializer);
        handle->Finish(stream);
        core::Span<const u8> bytes = stream.Data();
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    bool ReadHolder(script::ScriptBytecode& holder, const std::vector<u8>& bytes)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle = core::BinarySerializerFactory(stream, core::SerializeMode::Read);
        holder.Serialize(*handle->serializer);
        return handle->serializer->Ok();
    }
} // namespace

TEST_F(LuauTest, OnlyThisProcesssCompiledBytecodeLoadsAndEverythingElseLoadsAsText)
{
    const char* source = "counter = 3\nfunction main()\n  local t = nil\n  return t.x\nend\nfunction get() return counter end\n";
    core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(source, "Compiled");
    ASSERT_TRUE(compiled);
    core::Ref<script::ScriptContext> loaded = backend->CreateContext();
    ASSERT_TRUE(loaded);
    luautest::RecordingSink loadedSink;
    loaded->SetDiagnosticSink(&loadedSink);
    ASSERT_EQ(loaded->LoadBytecode(*compiled.Value()), core::ErrorCode::Ok);
    EXPECT_EQ(loaded->CallFunction("get", {}).Value().Get<f64>(), 3.0);
    EXPECT_EQ(loaded->CallFunction("main", {}).Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(loadedSink.all.size(), 1u);
    EXPECT_EQ(loadedSink.all[0].line, 4);

    // The same bytes read back from a document are kept but never loaded.
    std::vector<u8> document = WriteHolder(*compiled.Value());
    core::Ref<script::ScriptBytecode> read = backend->CreateBytecodeHolder();
    ASSERT_TRUE(ReadHolder(*read, document));
    EXPECT_EQ(WriteHolder(*read), document);
    EXPECT_EQ(loaded->LoadBytecode(*read), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(loaded->LoadBytecode(*backend->CreateBytecodeHolder()), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(backend->CompileToBytecode("function (", "Broken").Error(), core::ErrorCode::InvalidArgument);

    // A source entry carrying stored bytecode compiles from its text; a binary chunk as text fails.
    auto* bytes = static_cast<script::LuauBytecode*>(compiled.Value().Get());
    script::ScriptSourceEntry entries[2] = {
        {"Text", "fromText = 1\n", {}, core::Span<const u8>(bytes->bytes.Data(), bytes->bytes.Size())},
        {"Blob", core::StringView(reinterpret_cast<const char*>(bytes->bytes.Data()), bytes->bytes.Size()), {}, {}},
    };
    EXPECT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(entries, 1), "Module"), core::ErrorCode::Ok);
    EXPECT_EQ(Number("fromText"), 1.0);
    EXPECT_TRUE(context->GetGlobal("counter").IsEmpty());
    sink.all.clear();
    EXPECT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(entries + 1, 1), "Module"),
              core::ErrorCode::InvalidArgument);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_NE(sink.all[0].message.find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << sink.all[0].message;
}

TEST_F(LuauTest, GarbageCollectionRunsInEveryContextWithinItsSlice)
{
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    Load("junk = {}\nfor i = 1, 10000 do junk[i] = {i} end\njunk = nil\n");
    const u64 before = Luau().BytesInUse();
    for (int i = 0; i < 1000; ++i)
        backend->CollectGarbageFor(0.0);
    backend->CollectGarbage();
    EXPECT_LT(Luau().BytesInUse(), before);
}

TEST(LuauBinding, EveryRegisteredTypeAddedValidatesAndBindsWhateverTheSurfaceReaches)
{
    core::RegisterType<Reentry>(core::kRuntimeOwnerId);
    core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    // Unnamed native records among them share one placeholder name but bind nothing.
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    backend->AddType(core::TypeInfoOf<u16>());
    backend->AddType(core::TypeInfoOf<i8>());
    backend->ValidateScriptTypeNames();
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->LoadSource("kind = type(Reentry.call)", "All", {}), core::ErrorCode::Ok);
    EXPECT_EQ(Str(context->GetGlobal("kind").Get<core::WideString>().View()), "function");
}
