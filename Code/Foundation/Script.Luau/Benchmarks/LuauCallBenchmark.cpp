// The cost of a script calling engine code, paired with its baselines: the same addition as a
// direct C++ call, through a reflected static method bound into Luau, and through a plain native
// function registered by hand (the virtual machine's own floor). Every script loop runs with the
// budget's count hook on. Items are calls: compare the items-per-second rates (goal: a reflected
// call at most 50 times a direct one).
#include "LuauInternal.h"

#include "Core/Log.h"
#include "Core/Reflection/Reflection.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr i64 kCallsPerRun = 10000;

    struct Bench
    {
        static i32 Add(i32 a, i32 b) { return a + b; }
    };

    const core::TypeInfo* BenchRecord()
    {
        return core::DescribeValueType<Bench>("luaubench", "Bench", [](core::TypeBuilder<Bench>& type) {
            type.Method<&Bench::Add>("add", "a", "b");
        });
    }

    [[gnu::noinline]] i32 DirectAdd(i32 a, i32 b)
    {
        benchmark::ClobberMemory();
        return a + b;
    }

    int RawAdd(lua_State* state)
    {
        lua_pushinteger(state, lua_tointeger(state, 1) + lua_tointeger(state, 2));
        return 1;
    }

    struct Fixture
    {
        Fixture()
        {
            core::Logger::Get().SetLevel(core::LogLevel::Off);
            backend = script::CreateLuauBackend(core::DefaultAllocator());
            backend->AddType(BenchRecord());
            context = backend->CreateContext();
            lua_register(static_cast<script::LuauContext&>(*context).State(), "rawAdd", &RawAdd);
            context->LoadSource("function reflected(n)\n  local s = 0\n  for i = 1, n do s = Bench.add(s, 1) end\n  return s\nend\n"
                                "function raw(n)\n  local s = 0\n  for i = 1, n do s = rawAdd(s, 1) end\n  return s\nend\n",
                                "Bench", {});
        }
        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
    };

    Fixture& Shared()
    {
        static Fixture fixture;
        return fixture;
    }

    void RunScript(benchmark::State& state, const char* function)
    {
        Fixture& fixture = Shared();
        core::Variant count{f64(kCallsPerRun)};
        for (auto _ : state)
        {
            core::Result<core::Variant> result = fixture.context->CallFunction(function, core::Span<core::Variant>(&count, 1));
            if (!result || result.Value().Get<f64>() != f64(kCallsPerRun))
                state.SkipWithError("the script call failed");
        }
        state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    }

    void BM_DirectCall(benchmark::State& state)
    {
        for (auto _ : state)
        {
            i32 s = 0;
            for (i64 i = 0; i < kCallsPerRun; ++i)
                s = DirectAdd(s, 1);
            benchmark::DoNotOptimize(s);
        }
        state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    }

    void BM_LuauReflectedCall(benchmark::State& state) { RunScript(state, "reflected"); }
    void BM_LuauRawCall(benchmark::State& state) { RunScript(state, "raw"); }
} // namespace

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_LuauReflectedCall);
BENCHMARK(BM_LuauRawCall);
