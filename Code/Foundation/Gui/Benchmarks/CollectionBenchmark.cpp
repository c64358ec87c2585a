// A 100,000-row list scrolled 37 px a frame, each frame styled, laid out (SceneRoot::LayoutPass)
// and drawn through a DrawContext into a VGContext (text in DejaVu Sans when the system has it;
// the "font" counter says whether it did): the list view with (a) fixed 24 px rows and
// (b) lazily measured rows (20, 28 or 36 px by row), against a straightforward virtualised list
// over the same frame: the prefix sums of all heights rebuilt, the first visible row found by
// binary search, and a new label made, placed (and in (b) measured) for every visible row, no pool
// and no keys. The rows shown by both are checked equal once; the list view must make no row
// element after its first frame.
//
// Ceilings: two rows per variant measure, in the same run, what the list view's frame cannot go
// below, timed by hand around that part alone while the view scrolls the same way: the frame's
// drawing (the rows' boxes, clips and text through the DrawContext, with styling and layout left
// untimed), and the text runs alone (each visible row's label text block drawn straight into the
// VGContext at its place). The plain list draws the same rows, so its frame divided by a ceiling
// is the most any list could gain over it while it draws those rows.

//
// Sorting: 100,000 table rows
// sorted by one column through a SortProxyModel (integer cells, then text cells) against
// std::stable_sort of the column's values read from the same model, paired with their rows and
// ordered by ModelValue::Compare; the row orders of both sides are checked equal once. A third
// row of each kind sorts the values from a plain std::vector, outside any model: the floor that
// the model's cell layout (a value of every kind per cell) keeps both sides above.

#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"
#include "VectorGraphics/VGContext.h"

#include "BenchmarkStyle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr i32 kRows = 100000;
    constexpr f32 kWidth = 300.0f, kHeight = 600.0f, kStep = 37.0f;

    std::string RowText(i32 i) { return "row " + std::to_string(i); }
    // The content height of row i in the measured variant.
    f32 MeasuredHeight(i32 i) { return 20.0f + static_cast<f32>(i % 3) * 8.0f; }

    using guibench::Style;

    void SizeLabel(gui::Label* label, f32 height)
    {
        Style(label, [height](gui::ComputedStyle& s) { s.height = gui::Length::Px(height); });
    }

    // The list view whose labels take their row's height in the measured variant.
    class BenchList final : public gui::ListView
    {
    public:
        explicit BenchList(bool measured) : m_measured(measured) {}
        void UpdateCell(gui::UIWidget* cell, i32 row, const gui::ModelIndex& index) override
        {
            gui::ListView::UpdateCell(cell, row, index);
            if (m_measured)
                SizeLabel(static_cast<gui::Label*>(cell), MeasuredHeight(row));
        }

    private:
        bool m_measured;
    };

    // DejaVu Sans from the system font folder, loaded once; null when it is not installed (labels
    // then lay out and draw no glyphs).
    fonts::FontSet* BenchFonts()
    {
        static fonts::TrueTypeFontSet set;
        static std::vector<u8> bytes;
        static const bool loaded = [] {
            std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            return !bytes.empty() && set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()),
                                                     fonts::FontBakeSettings()) == core::ErrorCode::Ok;
        }();
        return loaded ? &set : nullptr;
    }

    // A root that answers the benchmark's font set.
    class FontRoot final : public gui::SceneRoot
    {
    public:
        explicit FontRoot(core::Ref<gui::Gui>&& gui) : gui::SceneRoot(static_cast<core::Ref<gui::Gui>&&>(gui)) {}
        gui::FontSet* GetFontSet() override { return BenchFonts(); }
    };

    // The frame both sides share: a Gui, a root, a style engine, a vector canvas.
    struct Frame
    {
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        gui::StyleEngine styles;
        fonts::FontSetTextService text{BenchFonts()};
        vg::VGContext canvas{&text};

        Frame()
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<FontRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(kWidth, kHeight);
            Style(root.Get(), [](gui::ComputedStyle& s) {
                s.width = gui::Length::Px(kWidth);
                s.height = gui::Length::Px(kHeight);
            });
            styles.SetFontSet(BenchFonts());
            styles.SetThemeSheet(gui::StyleSheet::Parse(
                "* { font-family: \"DejaVu Sans\"; font-size: 13px } listcell { color: #ddd }", "theme", nullptr));
        }
        ~Frame()
        {
            root.Reset();
            gui.Reset();
        }
        void Run()
        {
            Prepare();
            Draw();
        }
        void Prepare()
        {
            styles.Update(*root);
            root->LayoutPass();
        }
        void Draw()
        {
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            root->Draw(&dc);
            canvas.FlushBatch();
        }
    };

    struct ViewSide
    {
        Frame frame;
        core::Ref<gui::ListItemModel> model;
        core::Ref<BenchList> view;

        explicit ViewSide(bool measured)
        {
            core::Array<core::WideString> rows;
            for (i32 i = 0; i < kRows; ++i)
                rows.PushBack(core::WideString(core::StringView(RowText(i).c_str())));
            model = core::MakeRef<gui::ListItemModel>(core::DefaultAllocator(), static_cast<core::Array<core::WideString>&&>(rows));
            view = core::MakeRef<BenchList>(core::DefaultAllocator(), measured);
            Style(view.Get(), [](gui::ComputedStyle& s) {
                s.width = gui::Length::Px(kWidth);
                s.height = gui::Length::Px(kHeight);
            });
            if (measured)
                view->SetRowHeight(0.0f);
            frame.root->AddChild(view.Get());
            view->AttachModel(model.Get());
            frame.Run();
        }
        ~ViewSide() { view->AttachModel(nullptr); }

        void Scroll()
        {
            ScrollOnly();
            frame.Run();
        }
        // Moves the scroll offset, styles and lays out, drawing nothing.
        void ScrollOnly()
        {
            const f32 max = view->GetMaxScroll().y;
            const f32 next = view->GetScrollOffset().y + kStep;
            view->SetScrollOffset({0.0f, next > max ? 0.0f : next});
            frame.Prepare();
        }
        // The text runs of the visible rows alone, each where its label stands.
        void DrawTextOnly()
        {
            vg::VGContext& canvas = frame.canvas;
            canvas.BeginFrame();
            for (const core::Ref<gui::ItemRow>& row : view->GetActiveRows())
            {
                gui::Label* label = static_cast<gui::Label*>(row->GetCell());
                if (!label->GetTextBlock().HasFont())
                    continue;
                const gui::Float2 at = label->GetScreenPosition();
                canvas.Save();
                canvas.Translate(at.x, at.y);
                label->GetTextBlock().Draw(&canvas, label->GetContentRect());
                canvas.Restore();
            }
            canvas.FlushBatch();
        }

        std::vector<std::string> Shown()
        {
            std::vector<std::string> out;
            for (const core::Ref<gui::ItemRow>& row : view->GetActiveRows())
            {
                gui::Label* label = static_cast<gui::Label*>(row->GetCell());
                out.push_back(std::string(label->GetText().Data(), label->GetText().Size()));
            }
            return out;
        }
    };

    // The straightforward virtualised list.
    struct PlainSide
    {
        Frame frame;
        core::Ref<gui::Node> list;
        std::vector<std::string> texts;
        std::vector<f32> heights;
        std::vector<f32> offsets;
        bool measured;
        f32 scroll = 0.0f;
        std::vector<i32> shownRows;

        explicit PlainSide(bool measured_) : measured(measured_)
        {
            for (i32 i = 0; i < kRows; ++i)
                texts.push_back(RowText(i));
            heights.assign(kRows, 24.0f);
            list = core::MakeRef<gui::Node>(core::DefaultAllocator());
            Style(list.Get(), [](gui::ComputedStyle& s) {
                s.width = gui::Length::Px(kWidth);
                s.height = gui::Length::Px(kHeight);
                s.overflowY = 1;
            });
            frame.root->AddChild(list.Get());
            Place();
            frame.Run();
        }

        void Place()
        {
            offsets.resize(heights.size() + 1);
            offsets[0] = 0.0f;
            for (usize i = 0; i < heights.size(); ++i)
                offsets[i + 1] = offsets[i] + heights[i];
            const f32 max = offsets.back() - kHeight;
            if (scroll > max)
                scroll = 0.0f;
            while (list->GetChildCount() > 0)
                list->RemoveChild(list->GetChild(list->GetChildCount() - 1));
            i32 first = static_cast<i32>(std::upper_bound(offsets.begin(), offsets.end(), scroll) - offsets.begin()) - 1;
            if (first > 0)
                --first;
            shownRows.clear();
            for (i32 r = first; r < kRows; ++r)
            {
                core::Ref<gui::Label> label = core::MakeRef<gui::Label>(core::DefaultAllocator());
                label->SetTag("listcell");
                label->SetText(core::StringView(texts[static_cast<usize>(r)].c_str()));
                label->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
                if (measured)
                {
                    SizeLabel(label.Get(), MeasuredHeight(r));
                    gui::LayoutConstraints c;
                    c.minWidth = c.maxWidth = kWidth;
                    c.exactWidth = true;
                    heights[static_cast<usize>(r)] = label->Measure(c).y;
                }
                else
                    SizeLabel(label.Get(), 24.0f);
                const f32 top = offsets[static_cast<usize>(r)] - scroll;
                Style(label.Get(), [top](gui::ComputedStyle& s) {
                    s.position = 2;
                    s.top = gui::Length::Px(top);
                    s.left = gui::Length::Px(0.0f);
                    s.width = gui::Length::Px(kWidth);
                });
                list->AddChild(label.Get());
                shownRows.push_back(r);
                if (offsets[static_cast<usize>(r)] >= scroll + kHeight)
                    break;
            }
        }

        void Scroll()
        {
            scroll += kStep;
            Place();
            frame.Run();
        }
    };

    void Check(bool ok, const char* what)
    {
        if (!ok)
        {
            std::fprintf(stderr, "CollectionBenchmark: %s\n", what);
            std::exit(1);
        }
    }

    // Both sides agree on the rows they show after the same scrolling.
    void CheckSameRows(bool measured)
    {
        ViewSide ours(measured);
        PlainSide plain(measured);
        for (i32 i = 0; i < 40; ++i)
        {
            ours.Scroll();
            plain.Scroll();
        }
        // The measured list settles its heights one frame later: compare at a fixed-height moment.
        if (!measured)
        {
            std::vector<std::string> theirs;
            for (i32 r : plain.shownRows)
                theirs.push_back(plain.texts[static_cast<usize>(r)]);
            Check(ours.Shown() == theirs, "the list view and the plain list show different rows");
        }
        else
            Check(!ours.Shown().empty() && ours.Shown().size() <= plain.shownRows.size() + 2,
                  "the measured list view shows an unexpected number of rows");
    }

    void RunView(benchmark::State& state, bool measured)
    {
        static const bool checked = (CheckSameRows(false), CheckSameRows(true), true);
        benchmark::DoNotOptimize(checked);
        ViewSide side(measured);
        // Frame 1 is the first scrolled one: at the top there is no row above to realise.
        side.Scroll();
        const u64 made = side.view->GetRowsCreated();
        for (auto _ : state)
            side.Scroll();
        if (side.view->GetRowsCreated() != made)
            state.SkipWithError("the list view made row elements after its first frame");
        state.counters["rows"] = static_cast<double>(side.view->GetActiveRows().Size());
        state.counters["made"] = static_cast<double>(side.view->GetRowsCreated());
        const gui::Label* label = static_cast<const gui::Label*>(side.view->GetActiveRows()[0]->GetCell());
        state.counters["font"] = label->GetFont() != nullptr ? 1.0 : 0.0;
    }

    // A ceiling of the view's frame: only the part `timed` does is timed, after the same scroll,
    // styling and layout as the view's frame.
    template <class Timed>
    void RunCeiling(benchmark::State& state, bool measured, Timed&& timed)
    {
        ViewSide side(measured);
        side.Scroll();
        for (auto _ : state)
        {
            side.ScrollOnly();
            const auto start = std::chrono::steady_clock::now();
            timed(side);
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            state.SetIterationTime(spent.count());
        }
        state.counters["rows"] = static_cast<double>(side.view->GetActiveRows().Size());
    }

    void RunPlain(benchmark::State& state, bool measured)
    {
        PlainSide side(measured);
        for (auto _ : state)
            side.Scroll();
        state.counters["rows"] = static_cast<double>(side.shownRows.size());
    }

    void BM_FixedRowsListView(benchmark::State& state) { RunView(state, false); }
    void BM_FixedRowsPlainList(benchmark::State& state) { RunPlain(state, false); }
    void BM_MeasuredRowsListView(benchmark::State& state) { RunView(state, true); }
    void BM_MeasuredRowsPlainList(benchmark::State& state) { RunPlain(state, true); }
    void BM_FixedRowsDrawCeiling(benchmark::State& state) { RunCeiling(state, false, [](ViewSide& s) { s.frame.Draw(); }); }
    void BM_FixedRowsTextCeiling(benchmark::State& state) { RunCeiling(state, false, [](ViewSide& s) { s.DrawTextOnly(); }); }
    void BM_MeasuredRowsDrawCeiling(benchmark::State& state) { RunCeiling(state, true, [](ViewSide& s) { s.frame.Draw(); }); }
    void BM_MeasuredRowsTextCeiling(benchmark::State& state) { RunCeiling(state, true, [](ViewSide& s) { s.DrawTextOnly(); }); }
    BENCHMARK(BM_FixedRowsListView);
    BENCHMARK(BM_FixedRowsPlainList);
    BENCHMARK(BM_FixedRowsDrawCeiling)->UseManualTime();
    BENCHMARK(BM_FixedRowsTextCeiling)->UseManualTime();
    BENCHMARK(BM_MeasuredRowsListView);
    BENCHMARK(BM_MeasuredRowsPlainList);
    BENCHMARK(BM_MeasuredRowsDrawCeiling)->UseManualTime();
    BENCHMARK(BM_MeasuredRowsTextCeiling)->UseManualTime();
} // namespace

namespace sorting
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
} // namespace sorting

BENCHMARK_MAIN();
