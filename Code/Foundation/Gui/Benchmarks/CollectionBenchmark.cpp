// The collection views' costs against straightforward references. Sorting: 100,000 table rows
// sorted by one column through a SortProxyModel (integer cells, then text cells) against
// std::stable_sort of the column's values read from the same model, paired with their rows and
// ordered by ModelValue::Compare; the row orders of both sides are checked equal once. A third
// row of each kind sorts the values from a plain std::vector, outside any model: the floor that
// the model's cell layout (a value of every kind per cell) keeps both sides above.

#include "Gui/Widgets/Models.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr usize kSortRows = 100000;

    // Repeatable values with many ties, so stability matters.
    i64 IntegerOf(usize row) { return static_cast<i64>((row * 2654435761u) % 5000u) - 2500; }
    std::string TextOf(usize row) { return "item " + std::to_string((row * 40503u) % 7919u); }

    // Column 0 integers, column 1 texts.
    struct SortTable
    {
        gui::TableModel model;
        SortTable()
        {
            core::Array<core::WideString> titles;
            titles.PushBack(core::WideString("n"));
            titles.PushBack(core::WideString("name"));
            model.SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
            for (usize row = 0; row < kSortRows; ++row)
            {
                core::Array<gui::ModelValue> cells;
                cells.PushBack(gui::ModelValue(IntegerOf(row)));
                cells.PushBack(gui::ModelValue(core::StringView(TextOf(row).c_str())));
                model.AppendRow(static_cast<core::Array<gui::ModelValue>&&>(cells));
            }
        }
    };

    SortTable& Table()
    {
        static SortTable table;
        return table;
    }

    template <class Value>
    std::vector<std::pair<Value, i32>> ReferenceSort(const std::vector<Value>& values)
    {
        std::vector<std::pair<Value, i32>> rows;
        rows.reserve(values.size());
        for (usize i = 0; i < values.size(); ++i)
            rows.emplace_back(values[i], static_cast<i32>(i));
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return rows;
    }

    std::vector<i64> IntegerValues()
    {
        std::vector<i64> values;
        for (usize row = 0; row < kSortRows; ++row)
            values.push_back(IntegerOf(row));
        return values;
    }

    std::vector<std::string> TextValues()
    {
        std::vector<std::string> values;
        for (usize row = 0; row < kSortRows; ++row)
            values.push_back(TextOf(row));
        return values;
    }

    template <class Value>
    bool SameOrder(const gui::SortProxyModel& proxy, const std::vector<std::pair<Value, i32>>& reference)
    {
        if (proxy.RowCount(gui::ModelIndex()) != reference.size())
            return false;
        for (usize i = 0; i < reference.size(); ++i)
            if (proxy.SourceRow(static_cast<i32>(i)) != reference[i].second)
            {
                std::fprintf(stderr, "sorted row %zu: source row %d against %d\n", static_cast<size_t>(i),
                             proxy.SourceRow(static_cast<i32>(i)), reference[i].second);
                return false;
            }
        return true;
    }

    void CheckSortsOnce()
    {
        static bool checked = false;
        if (checked)
            return;
        checked = true;
        gui::SortProxyModel proxy(&Table().model);
        proxy.Sort(0, static_cast<i32>(gui::SortOrder::Ascending));
        const bool integers = SameOrder(proxy, ReferenceSort(IntegerValues()));
        proxy.Sort(1, static_cast<i32>(gui::SortOrder::Ascending));
        const bool texts = SameOrder(proxy, ReferenceSort(TextValues()));
        if (!integers || !texts)
        {
            std::fprintf(stderr, "the proxy and std::stable_sort disagree: integers %d, texts %d\n", integers ? 1 : 0,
                         texts ? 1 : 0);
            std::abort();
        }
    }

    // Each iteration sorts the unsorted rows: the proxy reads every value and orders the rows.
    void SortByProxy(benchmark::State& state, i32 column)
    {
        CheckSortsOnce();
        gui::SortProxyModel proxy(&Table().model);
        for (auto _ : state)
        {
            proxy.Sort(column, static_cast<i32>(gui::SortOrder::Ascending));
            benchmark::DoNotOptimize(proxy.SourceRow(0));
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(kSortRows));
    }

    // The reference copies the values out of its own vector, pairs them with rows and sorts.
    template <class Value>
    void SortByStableSort(benchmark::State& state, const std::vector<Value>& values)
    {
        CheckSortsOnce();
        for (auto _ : state)
        {
            std::vector<std::pair<Value, i32>> rows = ReferenceSort(values);
            benchmark::DoNotOptimize(rows.data());
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(kSortRows));
    }

    // The straightforward peer: the column's values out of the model, paired with rows and sorted.
    void SortModelValuesByStableSort(benchmark::State& state, i32 column)
    {
        CheckSortsOnce();
        const gui::TableModel& model = Table().model;
        for (auto _ : state)
        {
            std::vector<std::pair<gui::ModelValue, i32>> rows;
            rows.reserve(kSortRows);
            for (usize i = 0; i < kSortRows; ++i)
                rows.emplace_back(model.Data(gui::ModelIndex{static_cast<i32>(i), column, -1}, gui::modelrole::kSort),
                                  static_cast<i32>(i));
            std::stable_sort(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.first.Compare(b.first) < 0; });
            benchmark::DoNotOptimize(rows.data());
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(kSortRows));
    }

    void BM_SortIntegersByProxy(benchmark::State& state) { SortByProxy(state, 0); }
    void BM_SortIntegersByStableSort(benchmark::State& state) { SortModelValuesByStableSort(state, 0); }
    void BM_SortIntegersFromPlainVector(benchmark::State& state) { SortByStableSort(state, IntegerValues()); }
    void BM_SortTextsByProxy(benchmark::State& state) { SortByProxy(state, 1); }
    void BM_SortTextsByStableSort(benchmark::State& state) { SortModelValuesByStableSort(state, 1); }
    void BM_SortTextsFromPlainVector(benchmark::State& state) { SortByStableSort(state, TextValues()); }

    BENCHMARK(BM_SortIntegersByProxy)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortIntegersByStableSort)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortIntegersFromPlainVector)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortTextsByProxy)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortTextsByStableSort)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortTextsFromPlainVector)->Unit(benchmark::kMillisecond);
} // namespace
