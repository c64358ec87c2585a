// The text list model on 100,000 rows: RemoveKeys of 1,000 keys, and a 1,000-row drop from one
// model into another, each against a straightforward reference (texts and keys in vectors, the
// keys to take in a hash set, the source's key-to-row map built for the call), the two timed in
// turns within one benchmark (ours, the reference, ours, ...; each call on fresh lists made
// untimed); the counters give each side's median and the ratio reference / ours. The results of
// both sides are checked equal once. Then 10^6 ColorGradient::Evaluate calls per interpolation, with
// the allocations made during them counted (and required to be none).

#include "Gui/Widgets/Models.h"

#include "BenchmarkSupport/Alternating.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Every allocation of the process goes through these; glibc's own entry points do the work.
extern "C"
{
    // The replacements below must call these names, since calling malloc from inside its own
    // replacement would recurse without end.
    void* __libc_malloc(size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{
    // A std::atomic with a constant initial value is ready before any constructor runs, so
    // allocations made during start-up count correctly. The total covers all threads, so only a
    // difference between two reads says something about a stretch of code.
    std::atomic<u64> g_allocations{0};
} // namespace

// Defining malloc in the program takes the place of the library's. The block still comes from
// glibc's heap, so the ordinary free releases it. Relaxed order is enough because the counter
// guards no other data.
extern "C" void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

namespace
{
    constexpr usize kRows = 100000;
    constexpr usize kTaken = 1000;

    std::string RowText(usize i) { return "row " + std::to_string(i); }

    core::Array<core::WideString> Texts()
    {
        core::Array<core::WideString> rows;
        for (usize i = 0; i < kRows; ++i)
            rows.PushBack(core::WideString(core::StringView(RowText(i).c_str())));
        return rows;
    }

    // Every 100th row, in a shuffled order.
    std::vector<usize> TakenRows()
    {
        std::vector<usize> rows;
        // 37 and 1000 share no factor, so i * 37 % 1000 takes each value from 0 to 999 once and no
        // row repeats. i = 0, 1, 2 give rows 7, 3707, 7407, and i = 27 gives the highest, 99907,
        // still below kRows. A new kTaken must stay free of the factor 37 and divide kRows.
        for (usize i = 0; i < kTaken; ++i)
            rows.push_back((i * 37 % kTaken) * (kRows / kTaken) + 7);
        return rows;
    }

    // Keys come back in the order of the rows given, so they are as shuffled as TakenRows. Read
    // them before the model changes, because a removal shifts the rows.
    core::Array<u64> KeysOf(gui::ListItemModel& model, const std::vector<usize>& rows)
    {
        core::Array<u64> keys;
        for (usize row : rows)
            keys.PushBack(static_cast<u64>(model.GetKey(gui::ModelIndex{static_cast<i32>(row), 0, -1})));
        return keys;
    }

    // The reference: texts and keys side by side in vectors.
    struct ReferenceList
    {
        // texts[i] and keys[i] describe the same row, so every change has to be made to both
        // vectors at the same place.
        std::vector<std::string> texts;
        std::vector<u64> keys;
        // Only ever counts up, so a key is not given out again after its row is removed. A full
        // list starts with keys 0 to 99999, and the first row dropped into it gets 100000.
        u64 nextKey = 0;

        ReferenceList()
        {
            for (usize i = 0; i < kRows; ++i)
            {
                texts.push_back(RowText(i));
                keys.push_back(nextKey++);
            }
        }

        // Compacts in one pass and keeps the order of the surviving rows. Duplicate keys collapse
        // in the set, and keys the list does not hold have no effect.
        void RemoveKeys(const std::vector<u64>& gone)
        {
            const std::unordered_set<u64> set(gone.begin(), gone.end());
            usize write = 0;
            for (usize read = 0; read < texts.size(); ++read)
            {
                if (set.count(keys[read]) != 0)
                    continue;
                // Until the first removed row both indices are equal, and moving a string onto
                // itself could lose its text. With row 7 gone, rows 0 to 6 stay put and row 8
                // moves to 7.
                if (write != read)
                {
                    texts[write] = std::move(texts[read]);
                    keys[write] = keys[read];
                }
                ++write;
            }
            // Cuts off the leftover tail of moved-from strings: 100,000 rows less 1,000 leaves
            // 99,000.
            texts.resize(write);
            keys.resize(write);
        }

        // The rows of source holding the keys, in row order, copied in before row `at`.
        void DropFrom(const ReferenceList& source, const std::vector<u64>& taken, usize at)
        {
            std::unordered_map<u64, usize> rowOfKey;
            rowOfKey.reserve(source.keys.size());
            for (usize i = 0; i < source.keys.size(); ++i)
                rowOfKey.emplace(source.keys[i], i);
            // A key listed twice must yield its row once, and the lookup below skips keys the
            // source lacks.
            const std::unordered_set<u64> set(taken.begin(), taken.end());
            std::vector<usize> rows;
            for (u64 key : set)
                if (auto found = rowOfKey.find(key); found != rowOfKey.end())
                    rows.push_back(found->second);
            // A hash set iterates in no useful order, so sorting the row numbers restores the
            // source's order.
            std::sort(rows.begin(), rows.end());
            // Collecting the rows first lets each insert below shift the tail once instead of once
            // per row. The new rows take keys from this list's own counter, because source keys
            // such as 7 or 107 already exist here.
            std::vector<std::string> moved;
            std::vector<u64> fresh;
            for (usize row : rows)
            {
                moved.push_back(source.texts[row]);
                fresh.push_back(nextKey++);
            }
            // `at` may be at most the row count. Dropping 1,000 rows at 50000 puts them at 50000
            // to 50999 and pushes the old row 50000 to 51000.
            texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
            keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
        }
    };

    // Compares texts and their order, not keys. The count is checked first so that no row index
    // runs past the model's end.
    bool SameTexts(gui::ListItemModel& model, const ReferenceList& reference)
    {
        if (model.GetRowCount() != reference.texts.size())
            return false;
        for (usize i = 0; i < reference.texts.size(); ++i)
        {
            const core::StringView text = model.GetRowText(i);
            if (std::string(text.Data(), text.Size()) != reference.texts[i])
            {
                std::fprintf(stderr, "row %zu: \"%s\" against \"%s\"\n", static_cast<size_t>(i),
                             std::string(text.Data(), text.Size()).c_str(), reference.texts[i].c_str());
                return false;
            }
        }
        return true;
    }

    // The library may call a benchmark function several times while it settles the iteration
    // count, and both paired benchmarks call this. The flag keeps the costly comparison to one run
    // per process.
    void CheckOnce()
    {
        static bool checked = false;
        if (checked)
            return;
        checked = true;
        gui::ListItemModel model(Texts());
        ReferenceList reference;
        const core::Array<u64> keys = KeysOf(model, TakenRows());
        std::vector<u64> referenceKeys;
        for (usize row : TakenRows())
            referenceKeys.push_back(reference.keys[row]);
        model.RemoveKeys(keys.AsSpan());
        reference.RemoveKeys(referenceKeys);
        gui::ListItemModel source(Texts());
        gui::ListItemModel target(Texts());
        ReferenceList referenceSource, referenceTarget;
        gui::ModelDropRequest request;
        request.sourceModel = &source;
        request.effect = gui::DropEffect::Move;
        request.position = gui::DropPosition::Before;
        // Must name the same place as the `at` given to DropFrom below, or the texts will differ.
        request.target = gui::ModelIndex{static_cast<i32>(kRows / 2), 0, -1};
        request.sourceKeys = KeysOf(source, TakenRows());
        target.Drop(request);
        // The model's keys are looked up in the reference source, so this relies on a fresh model
        // numbering its rows from 0 as ReferenceList does.
        referenceTarget.DropFrom(referenceSource, std::vector<u64>(request.sourceKeys.begin(), request.sourceKeys.end()),
                                 kRows / 2);
        if (!SameTexts(model, reference) || !SameTexts(target, referenceTarget))
        {
            std::fprintf(stderr, "the model and the reference disagree: removal %d (%zu rows), drop %d (%zu rows)\n",
                         SameTexts(model, reference) ? 1 : 0, static_cast<size_t>(model.GetRowCount()),
                         SameTexts(target, referenceTarget) ? 1 : 0, static_cast<size_t>(target.GetRowCount()));
            // Timings of two sides that do different work would mean nothing, so the run ends
            // here.
            std::abort();
        }
    }

    void BM_RemoveKeysPaired(benchmark::State& state)
    {
        CheckOnce();
        bench::Alternating times;
        for (auto _ : state)
        {
            // Both lists are rebuilt in each iteration, because a second removal of the same keys
            // would find nothing to take.
            gui::ListItemModel model(Texts());
            // Reading keys by row leaves the new model's key map unbuilt, as after any change:
            // the call builds it once.
            const core::Array<u64> keys = KeysOf(model, TakenRows());
            ReferenceList reference;
            std::vector<u64> referenceKeys;
            for (usize row : TakenRows())
                referenceKeys.push_back(reference.keys[row]);
            times.Turn([&] { benchmark::DoNotOptimize(model.RemoveKeys(keys.AsSpan())); },
                       [&] {
                           // The reference returns nothing, so the address of its texts is handed
                           // over to keep the work from being optimised away.
                           reference.RemoveKeys(referenceKeys);
                           benchmark::DoNotOptimize(reference.texts.data());
                       });
        }
        // The loop never pauses the library's clock, so its own time column includes building the
        // lists. The counters written here are the figures to compare.
        times.Report(state, "ms");
    }
    BENCHMARK(BM_RemoveKeysPaired)->Unit(benchmark::kMillisecond);

    void BM_DropBetweenModelsPaired(benchmark::State& state)
    {
        CheckOnce();
        bench::Alternating times;
        for (auto _ : state)
        {
            // A drop grows the target to 101,000 rows, so reusing the lists would make each
            // iteration larger than the last.
            gui::ListItemModel source(Texts());
            gui::ListItemModel target(Texts());
            gui::ModelDropRequest request;
            request.sourceModel = &source;
            request.effect = gui::DropEffect::Move;
            request.position = gui::DropPosition::Before;
            request.target = gui::ModelIndex{static_cast<i32>(kRows / 2), 0, -1};
            request.sourceKeys = KeysOf(source, TakenRows());
            ReferenceList referenceSource, referenceTarget;
            std::vector<u64> keys;
            for (usize row : TakenRows())
                keys.push_back(referenceSource.keys[row]);
            times.Turn([&] { benchmark::DoNotOptimize(target.Drop(request)); },
                       [&] {
                           referenceTarget.DropFrom(referenceSource, keys, kRows / 2);
                           benchmark::DoNotOptimize(referenceTarget.texts.data());
                       });
        }
        times.Report(state, "ms");
    }
    BENCHMARK(BM_DropBetweenModelsPaired)->Unit(benchmark::kMillisecond);

    // 10^6 evaluations along a three-stop gradient; the counter is the allocations they made.
    void BM_GradientEvaluate(benchmark::State& state)
    {
        gui::ColorGradient gradient;
        gradient.colorStops.PushBack({0.0f, core::Color(0.1f, 0.2f, 0.9f, 1.0f)});
        gradient.colorStops.PushBack({0.4f, core::Color(0.9f, 0.8f, 0.1f, 1.0f)});
        gradient.colorStops.PushBack({1.0f, core::Color(0.2f, 0.9f, 0.3f, 1.0f)});
        gradient.alphaStops.PushBack({0.0f, 1.0f});
        gradient.alphaStops.PushBack({1.0f, 0.25f});
        // The argument is cast straight to the enum, so the range registered below has to match
        // its values.
        gradient.interpolation = static_cast<core::GradientInterpolation>(state.range(0));
        u64 allocations = 0;
        for (auto _ : state)
        {
            // Nothing but the evaluation loop may stand between the two reads of the counter,
            // since any other allocation would end the run as a failure.
            const u64 before = g_allocations.load(std::memory_order_relaxed);
            f32 sum = 0.0f;
            for (int i = 0; i < 1000000; ++i)
            {
                // t runs from 0 to about 0.999999 and does not reach the last stop at 1.
                const f32 t = static_cast<f32>(i) * 1e-6f;
                // Even steps call the member and odd steps the static overload on spans, so each
                // gets 500,000 calls per iteration.
                const core::Float4 c = i % 2 == 0 ? gradient.Evaluate(t)
                                                   : gui::ColorGradient::Evaluate(gradient.colorStops.AsSpan(),
                                                                                  gradient.alphaStops.AsSpan(),
                                                                                  gradient.interpolation, t);
                sum += c.x + c.w;
            }
            benchmark::DoNotOptimize(sum);
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
        }
        state.counters["allocations"] = static_cast<double>(allocations);
        if (allocations != 0)
        {
            std::fprintf(stderr, "ColorGradient::Evaluate allocated %llu times\n", static_cast<unsigned long long>(allocations));
            std::abort();
        }
    }
    BENCHMARK(BM_GradientEvaluate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
} // namespace
