// Engine::Tick with an application and thirteen subsystems that do nothing, so what is measured
// is the loop itself: the registry walks, the fixed-step clock, the task pump, the profiler frame
// and scopes, and the capture check. Run with the profiler disarmed (the normal case) and armed.

#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/Subsystem.h"
#include "Player/App.h"
#include "Player/Engine.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace
{
    class IdleApp final : public player::IApp
    {
    };

    // The thirteen subsystems the player registers, as types that do nothing, with spread priorities.
    template <int N>
    class IdleSubsystem final : public core::Subsystem
    {
    public:
        i32 Priority() const override { return N * 100 - 600; }
    };

    template <int... N>
    void CreateAll(core::SubsystemRegistry& registry, std::integer_sequence<int, N...>)
    {
        (registry.Create<IdleSubsystem<N>>(), ...);
    }

    void TickLoop(benchmark::State& state, bool armed)
    {
        IdleApp app;
        player::Engine engine(core::DefaultAllocator());
        CreateAll(engine.Subsystems(), std::make_integer_sequence<int, 13>());
        engine.Start(app, nullptr, nullptr);
        core::Profiler& profiler = core::Profiler::Get();
        if (armed)
            profiler.Arm();
        // Warm up: the first ticks register profiler names and fill the frame ring once.
        for (int i = 0; i < 400; ++i)
            engine.Tick(1.0f / 60.0f);
        for (auto _ : state)
            engine.Tick(1.0f / 60.0f);
        if (armed)
            profiler.Disarm();
        engine.Shutdown();
        state.counters["subsystems"] = static_cast<double>(engine.Subsystems().Subsystems().Size());
    }

    void BM_EngineTick_ProfilerDisarmed(benchmark::State& state)
    {
        TickLoop(state, false);
    }

    void BM_EngineTick_ProfilerArmed(benchmark::State& state)
    {
        TickLoop(state, true);
    }
} // namespace

BENCHMARK(BM_EngineTick_ProfilerDisarmed);
BENCHMARK(BM_EngineTick_ProfilerArmed);
