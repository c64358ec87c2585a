// The reactive core at two sizes each, so a row's growth shows whether it is linear: one value
// read by n observers changed and flushed (each observer runs again and reads it again); one
// observer reading n values run again; and n queued observers destroyed before their flush.

#include "Gui/Observable.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    void BM_ValueReadByManyObservers(benchmark::State& state)
    {
        gui::ObserverQueue queue;
        gui::ObservableValue<int> value;
        std::vector<std::unique_ptr<gui::Observer>> observers;
        for (i64 i = 0; i < state.range(0); ++i)
        {
            observers.push_back(std::make_unique<gui::Observer>([&value]() { value.GetObservable().Track(); },
                                                                [&queue]() { return &queue; }));
            observers.back()->Run();
        }
        int next = 0;
        for (auto _ : state)
        {
            value.Set(++next);
            benchmark::DoNotOptimize(queue.Flush());
        }
    }
    BENCHMARK(BM_ValueReadByManyObservers)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

    void BM_ObserverReadingManyValues(benchmark::State& state)
    {
        std::vector<gui::Observable> values(static_cast<usize>(state.range(0)));
        gui::Observer observer([&values]() {
            for (gui::Observable& v : values)
                v.Track();
        },
                               nullptr);
        for (auto _ : state)
        {
            observer.Run();
            benchmark::DoNotOptimize(observer.DependencyCount());
        }
    }
    BENCHMARK(BM_ObserverReadingManyValues)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

    void BM_QueuedObserversDestroyed(benchmark::State& state)
    {
        gui::ObserverQueue queue;
        gui::Observable value;
        for (auto _ : state)
        {
            state.PauseTiming();
            std::vector<std::unique_ptr<gui::Observer>> observers;
            for (i64 i = 0; i < state.range(0); ++i)
            {
                observers.push_back(std::make_unique<gui::Observer>([&value]() { value.Track(); }, [&queue]() { return &queue; }));
                observers.back()->Run();
            }
            value.Notify();
            state.ResumeTiming();
            observers.clear();
        }
        benchmark::DoNotOptimize(queue.Flush());
    }
    BENCHMARK(BM_QueuedObserversDestroyed)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
} // namespace
