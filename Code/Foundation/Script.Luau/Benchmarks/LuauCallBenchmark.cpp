// The cost of a script calling a reflected engine function: a script loop calls the reflected static
// `float add(float, float)` through the binding (under the call budget, as every call runs), against a C++ loop
// calling the same function directly, and beside the same function registered raw (a
// lua_CFunction of its own, the virtual machine's floor), called both as a global (`rawAdd`) and,
// like the reflected one, as a field of a global table (`Raw.add`: the same two lookups per call,
// so that raw_field_cost is the floor of `cost` on this virtual machine). Each iteration times
// one block of every side in turn; the counters are the medians per call and the costs relative to
// the direct call ("cost": a reflected call's time over a direct one's, a cost-of-feature figure,
// not a peer; goal: a reflected call at most 50 times a direct one).
#include "LuauInternal.h"

#include "Core/Log.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/Reflection/Reflection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
    __attribute__((noinline)) f32 Add(f32 a, f32 b)
    {
        benchmark::ClobberMemory();
        return a + b;
    }

    struct Bench
    {
        static f32 AddReflected(f32 a, f32 b) { return Add(a, b); }
    };

    const core::TypeInfo* BenchRecord()
    {
        return core::DescribeValueType<Bench>("luaubench", "Bench", [](core::TypeBuilder<Bench>& type) {
            type.Method<&Bench::AddReflected>("add", "a", "b");
        });
    }

    int RawAdd(lua_State* state)
    {
        lua_pushnumber(state, f64(Add(f32(lua_tonumber(state, 1)), f32(lua_tonumber(state, 2)))));
        return 1;
    }

    __attribute__((noinline)) f32 DirectLoop(i32 count)
    {
        f32 sum = 0.0f;
        for (i32 i = 0; i < count; ++i)
            sum = Add(sum, 1.0f);
        return sum;
    }

    f64 Median(std::vector<f64> values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    void CallReflectedStaticCost(benchmark::State& state)
    {
        constexpr i32 kCalls = 20000;
        core::Logger::Get().SetLevel(core::LogLevel::Off);
        core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
        backend->AddType(BenchRecord());
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        if (!context)
        {
            state.SkipWithError("no context");
            return;
        }
        lua_State* lua = static_cast<script::LuauContext&>(*context).State();
        lua_register(lua, "rawAdd", &RawAdd);
        lua_createtable(lua, 0, 1);
        lua_pushcfunction(lua, &RawAdd);
        lua_setfield(lua, -2, "add");
        lua_setglobal(lua, "Raw");
        if (context->LoadSource("function reflected(n)\n  local s = 0\n  for i = 1, n do s = Bench.add(s, 1) end\n  return s\nend\n"
                                "function raw(n)\n  local s = 0\n  for i = 1, n do s = rawAdd(s, 1) end\n  return s\nend\n"
                                "function rawField(n)\n  local s = 0\n  for i = 1, n do s = Raw.add(s, 1) end\n  return s\nend\n",
                                "Bench", {}) != core::ErrorCode::Ok)
        {
            state.SkipWithError("the script did not load");
            return;
        }
        core::Variant count(kCalls);
        std::vector<f64> direct, reflected, raw, rawField;
        int first = 0;
        for (auto _ : state)
        {
            for (int k = 0; k < 4; ++k)
            {
                const int side = (first + k) % 4;
                core::Stopwatch watch;
                f64 sum = 0.0;
                if (side == 0)
                    sum = f64(DirectLoop(kCalls));
                else
                {
                    core::Result<core::Variant> result =
                        context->CallFunction(side == 1 ? "reflected" : side == 2 ? "raw" : "rawField",
                                              core::Span<core::Variant>(&count, 1));
                    bool ok = false;
                    sum = result ? result.Value().TryGetNumber(ok) : 0.0;
                    if (!ok || sum != f64(kCalls))
                    {
                        state.SkipWithError("the script call failed");
                        return;
                    }
                }
                benchmark::DoNotOptimize(sum);
                const f64 ns = static_cast<f64>(watch.Elapsed()) / kCalls;
                (side == 0 ? direct : side == 1 ? reflected : side == 2 ? raw : rawField).push_back(ns);
            }
            first = (first + 1) % 4;
        }
        state.counters["direct_ns"] = Median(direct);
        state.counters["reflected_ns"] = Median(reflected);
        state.counters["raw_ns"] = Median(raw);
        state.counters["cost"] = Median(reflected) / Median(direct);
        state.counters["raw_cost"] = Median(raw) / Median(direct);
        state.counters["raw_field_cost"] = Median(rawField) / Median(direct);
    }
    BENCHMARK(CallReflectedStaticCost)->Unit(benchmark::kMillisecond)->MinTime(1.0);
} // namespace
