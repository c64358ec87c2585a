// The cost of a script calling a reflected engine function: a script loop calls the reflected static
// `float add(float, float)` through the binding's generic entry point (the call budget's line
// callback on), against a C++ loop calling the same function directly, and beside the same function
// registered raw (a generic function of its own). Each iteration times one block of every side in
// turn; the counters are the medians per call and the costs relative to the direct call
// ("cost": a reflected call's time over a direct one's, a cost-of-feature figure, not a peer).
// Beside it, the time of the collection that releases a dropped chain whose destructors read.
#include "AngelScriptInternal.h"

#include "Script.AngelScript/AngelScriptBackend.h"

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

    class BenchMath final : public core::Object
    {
        CORE_REFLECTED_OBJECT(BenchMath, "rtti::bench")

        static f32 AddReflected(f32 a, f32 b) { return Add(a, b); }
    };

    void BenchMath::DescribeType(core::TypeBuilder<BenchMath>& type)
    {
        type.Base<core::Object>().Method<&BenchMath::AddReflected>("add", "a", "b");
    }

    void RawAdd(AngelScript::asIScriptGeneric* generic)
    {
        generic->SetReturnFloat(Add(generic->GetArgFloat(0), generic->GetArgFloat(1)));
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
        core::RegisterType<BenchMath>(core::kRuntimeOwnerId);
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        backend->AddType(core::TypeInfoOf<BenchMath>());
        auto& angel = static_cast<script::angel::AngelBackend&>(*backend);
        angel.Engine()->RegisterGlobalFunction("float rawAdd(float, float)", AngelScript::asFUNCTION(RawAdd),
                                               AngelScript::asCALL_GENERIC);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        if (!context || context->LoadSource("float reflected(int n) { float s = 0; for (int i = 0; i < n; ++i) s = BenchMath::add(s, 1.0f); return s; }\n"
                                            "float raw(int n) { float s = 0; for (int i = 0; i < n; ++i) s = rawAdd(s, 1.0f); return s; }\n"
                                            "float empty(int n) { float s = 0; for (int i = 0; i < n; ++i) s = s + 1.0f; return s; }\n",
                                            "Bench.as", {}) != core::ErrorCode::Ok)
        {
            state.SkipWithError("the script did not load");
            return;
        }
        core::Variant count(kCalls);
        std::vector<f64> direct, reflected, raw;
        int first = 0;
        for (auto _ : state)
        {
            for (int k = 0; k < 3; ++k)
            {
                const int side = (first + k) % 3;
                core::Stopwatch watch;
                f32 sum = 0.0f;
                if (side == 0)
                    sum = DirectLoop(kCalls);
                else
                    sum = context->CallFunction(side == 1 ? "reflected" : "raw", core::Span<core::Variant>(&count, 1)).Value().Get<f32>();
                benchmark::DoNotOptimize(sum);
                const f64 ns = static_cast<f64>(watch.Elapsed()) / kCalls;
                (side == 0 ? direct : side == 1 ? reflected : raw).push_back(ns);
            }
            first = (first + 1) % 3;
        }
        state.counters["direct_ns"] = Median(direct);
        state.counters["reflected_ns"] = Median(reflected);
        state.counters["raw_ns"] = Median(raw);
        state.counters["cost"] = Median(reflected) / Median(direct);
        state.counters["raw_cost"] = Median(raw) / Median(direct);
    }
    BENCHMARK(CallReflectedStaticCost)->Unit(benchmark::kMillisecond)->MinTime(1.0);

    // The collection that releases a dropped chain whose destructors read what they hold (each
    // adds its next link's value): its time at 20,000 and 100,000 links, which grows with the
    // links, not their square. The chain is made outside the timing.
    void DroppedChainRelease(benchmark::State& state)
    {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        if (!context || context->LoadSource("int total = 0;\n"
                                            "class L { L@ next; int v = 1; ~L() { if (next !is null) total += next.v; } }\n"
                                            "void make(int n) { L@ head = L(); L@ l = head; for (int i = 1; i < n; i++) { @l.next = L(); @l = l.next; } }\n",
                                            "Chain.as", {}) != core::ErrorCode::Ok)
        {
            state.SkipWithError("the script did not load");
            return;
        }
        core::Variant links(static_cast<i32>(state.range(0)));
        for (auto _ : state)
        {
            state.PauseTiming();
            const bool made = static_cast<bool>(context->CallFunction("make", core::Span<core::Variant>(&links, 1)));
            state.ResumeTiming();
            backend->CollectGarbage();
            if (!made)
            {
                state.SkipWithError("the chain was not made");
                return;
            }
        }
        state.counters["links"] = static_cast<f64>(state.range(0));
        state.counters["s_per_link"] = benchmark::Counter(static_cast<f64>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                                            benchmark::Counter::kInvert);
    }
    BENCHMARK(DroppedChainRelease)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace
