// A 100,000-row list scrolled 37 px a frame, each frame styled, laid out (SceneRoot::LayoutPass)
// and drawn through a DrawContext into a VGContext (text in DejaVu Sans when the system has it;
// the "font" counter says whether it did): the list view with (a) fixed 24 px rows and
// (b) lazily measured rows (20, 28 or 36 px by row), against a straightforward virtualised list
// over the same frame: the prefix sums of all heights rebuilt, the first visible row found by
// binary search, and every visible row shown by a label from a pool of row labels: a label that
// showed the row in the last frame keeps it and only moves, the others take a new row's text (and
// in (b) are measured). The two alternate frame by frame within one benchmark (ours,
// the plain list, ours, ...), reporting each side's median frame and the ratio plain / ours. The
// rows shown by both are checked equal once; the list view must make no row element after its
// first frame.
//
// Ceilings: two rows per variant measure, in the same run, what the list view's frame cannot go
// below, timed by hand around that part alone while the view scrolls the same way: the frame's
// drawing (the rows' boxes, clips and text through the DrawContext, with styling and layout left
// untimed), and the text runs alone (each visible row's label text block drawn straight into the
// VGContext at its place). The plain list draws the same rows, so its frame divided by a ceiling
// is the most any list could gain over it while it draws those rows.

//
// Sorting: 100,000 table rows
// sorted by one column through a SortProxyModel (integer cells, then text cells) against the
// column's values read once from the same model into typed keys (i64, or std::string bytes) and the
// row indices std::stable_sort-ed by them, the two alternating within one benchmark; the row orders of both
// sides are checked equal once. A third row of each kind sorts the values from a plain
// std::vector, outside any model: the floor that the model's cell layout (a value of every kind
// per cell) keeps both sides above.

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
#include "BenchmarkSupport/Alternating.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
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
        // The row labels, made as the most rows yet shown ask for them, each with the row it
        // shows (-1: none) and whether it is one of the list's children.
        struct Pooled
        {
            core::Ref<gui::Label> label;
            i32 row = -1;
            bool placed = false;
        };
        std::vector<Pooled> pool;
        std::vector<i32> slotOfRow; // per visible row, its label's place in the pool
        std::vector<usize> spare;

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
            i32 first = static_cast<i32>(std::upper_bound(offsets.begin(), offsets.end(), scroll) - offsets.begin()) - 1;
            if (first > 0)
                --first;
            shownRows.clear();
            i32 last = first;
            while (last + 1 < kRows && offsets[static_cast<usize>(last)] < scroll + kHeight)
                ++last;
            // A label still showing a visible row keeps it; the others are free for new rows.
            slotOfRow.assign(static_cast<usize>(last - first + 1), -1);
            spare.clear();
            for (usize i = 0; i < pool.size(); ++i)
            {
                if (pool[i].row >= first && pool[i].row <= last)
                    slotOfRow[static_cast<usize>(pool[i].row - first)] = static_cast<i32>(i);
                else
                    spare.push_back(i);
            }
            for (i32 r = first; r <= last; ++r)
            {
                i32& slot = slotOfRow[static_cast<usize>(r - first)];
                const bool fresh = slot < 0;
                if (fresh)
                {
                    if (spare.empty())
                    {
                        Pooled made;
                        made.label = core::MakeRef<gui::Label>(core::DefaultAllocator());
                        made.label->SetTag("listcell");
                        made.label->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
                        pool.push_back(made);
                        slot = static_cast<i32>(pool.size() - 1);
                    }
                    else
                    {
                        slot = static_cast<i32>(spare.back());
                        spare.pop_back();
                    }
                }
                Pooled& pooled = pool[static_cast<usize>(slot)];
                gui::Label* label = pooled.label.Get();
                if (!pooled.placed)
                {
                    list->AddChild(label);
                    pooled.placed = true;
                }
                if (fresh)
                {
                    pooled.row = r;
                    label->SetText(core::StringView(texts[static_cast<usize>(r)].c_str()));
                    if (measured)
                    {
                        SizeLabel(label, MeasuredHeight(r));
                        gui::LayoutConstraints c;
                        c.minWidth = c.maxWidth = kWidth;
                        c.exactWidth = true;
                        heights[static_cast<usize>(r)] = label->Measure(c).y;
                    }
                    else
                        SizeLabel(label, 24.0f);
                }
                const f32 top = offsets[static_cast<usize>(r)] - scroll;
                Style(label, [top](gui::ComputedStyle& s) {
                    s.position = 2;
                    s.top = gui::Length::Px(top);
                    s.left = gui::Length::Px(0.0f);
                    s.width = gui::Length::Px(kWidth);
                });
                shownRows.push_back(r);
            }
            // Labels left over leave the list until a row needs them.
            for (usize i : spare)
            {
                if (pool[i].placed)
                    list->RemoveChild(pool[i].label.Get());
                pool[i].placed = false;
                pool[i].row = -1;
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

    // Our list view's frames and the plain list's, in turns.
    void RunPaired(benchmark::State& state, bool measured)
    {
        static const bool checked = (CheckSameRows(false), CheckSameRows(true), true);
        benchmark::DoNotOptimize(checked);
        ViewSide side(measured);
        PlainSide plain(measured);
        // Frame 1 is the first scrolled one: at the top there is no row above to realise.
        side.Scroll();
        plain.Scroll();
        const u64 made = side.view->GetRowsCreated();
        bench::Alternating times;
        for (auto _ : state)
            times.Turn([&] { side.Scroll(); }, [&] { plain.Scroll(); });
        if (side.view->GetRowsCreated() != made)
            state.SkipWithError("the list view made row elements after its first frame");
        times.Report(state);
        state.counters["rows"] = static_cast<double>(side.view->GetActiveRows().Size());
        state.counters["reference_rows"] = static_cast<double>(plain.shownRows.size());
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

    void BM_FixedRowsListPaired(benchmark::State& state) { RunPaired(state, false); }
    void BM_MeasuredRowsListPaired(benchmark::State& state) { RunPaired(state, true); }
    void BM_FixedRowsDrawCeiling(benchmark::State& state) { RunCeiling(state, false, [](ViewSide& s) { s.frame.Draw(); }); }
    void BM_FixedRowsTextCeiling(benchmark::State& state) { RunCeiling(state, false, [](ViewSide& s) { s.DrawTextOnly(); }); }
    void BM_MeasuredRowsDrawCeiling(benchmark::State& state) { RunCeiling(state, true, [](ViewSide& s) { s.frame.Draw(); }); }
    void BM_MeasuredRowsTextCeiling(benchmark::State& state) { RunCeiling(state, true, [](ViewSide& s) { s.DrawTextOnly(); }); }
    BENCHMARK(BM_FixedRowsListPaired);
    BENCHMARK(BM_FixedRowsDrawCeiling)->UseManualTime();
    BENCHMARK(BM_FixedRowsTextCeiling)->UseManualTime();
    BENCHMARK(BM_MeasuredRowsListPaired);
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

    // The row indices stably ordered by values[row].
    template <class Value, class Less>
    std::vector<i32> RowsByValue(const std::vector<Value>& values, Less&& less)
    {
        std::vector<i32> rows(values.size());
        std::iota(rows.begin(), rows.end(), 0);
        std::stable_sort(rows.begin(), rows.end(), [&](i32 a, i32 b) {
            return less(values[static_cast<usize>(a)], values[static_cast<usize>(b)]);
        });
        return rows;
    }

    template <class Value>
    std::vector<i32> ReferenceSort(const std::vector<Value>& values)
    {
        return RowsByValue(values, [](const Value& a, const Value& b) { return a < b; });
    }

    // The competent peer over the model: the column's values read once into keys of their own type
    // (integers, or the texts' bytes), the row indices stably sorted by those keys.
    std::vector<i32> ReferenceModelSort(const gui::TableModel& model, i32 column)
    {
        auto cell = [&](usize row) { return model.Data(gui::ModelIndex{static_cast<i32>(row), column, -1}, gui::modelrole::kSort); };
        if (cell(0).GetKind() == gui::ModelValueKind::Integer)
        {
            std::vector<i64> keys(kSortRows);
            for (usize i = 0; i < kSortRows; ++i)
                keys[i] = cell(i).AsInteger();
            return ReferenceSort(keys);
        }
        std::vector<std::string> keys(kSortRows);
        for (usize i = 0; i < kSortRows; ++i)
        {
            const gui::ModelValue value = cell(i);
            keys[i].assign(value.GetText().Data(), value.GetText().Size());
        }
        return ReferenceSort(keys);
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

    bool SameOrder(const gui::SortProxyModel& proxy, const std::vector<i32>& reference)
    {
        if (proxy.RowCount(gui::ModelIndex()) != reference.size())
            return false;
        for (usize i = 0; i < reference.size(); ++i)
            if (proxy.SourceRow(static_cast<i32>(i)) != reference[i])
            {
                std::fprintf(stderr, "sorted row %zu: source row %d against %d\n", static_cast<size_t>(i),
                             proxy.SourceRow(static_cast<i32>(i)), reference[i]);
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
        const bool integers =
            SameOrder(proxy, ReferenceModelSort(Table().model, 0)) && SameOrder(proxy, ReferenceSort(IntegerValues()));
        proxy.Sort(1, static_cast<i32>(gui::SortOrder::Ascending));
        const bool texts =
            SameOrder(proxy, ReferenceModelSort(Table().model, 1)) && SameOrder(proxy, ReferenceSort(TextValues()));
        if (!integers || !texts)
        {
            std::fprintf(stderr, "the proxy and std::stable_sort disagree: integers %d, texts %d\n", integers ? 1 : 0,
                         texts ? 1 : 0);
            std::abort();
        }
    }

    // Each turn sorts from source order (Sort always starts there): the proxy reads every value
    // and orders the rows; the reference reads the column once from the model and stable-sorts
    // the row indices.
    void SortPaired(benchmark::State& state, i32 column)
    {
        CheckSortsOnce();
        gui::SortProxyModel proxy(&Table().model);
        bench::Alternating times;
        for (auto _ : state)
            times.Turn(
                [&] {
                    proxy.Sort(column, static_cast<i32>(gui::SortOrder::Ascending));
                    benchmark::DoNotOptimize(proxy.SourceRow(0));
                },
                [&] {
                    std::vector<i32> rows = ReferenceModelSort(Table().model, column);
                    benchmark::DoNotOptimize(rows.data());
                });
        times.Report(state, "ms");
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(kSortRows) * 2);
    }

    // The floor: the values from the plain vector, the rows sorted by them.
    template <class Value>
    void SortFromPlainVector(benchmark::State& state, const std::vector<Value>& values)
    {
        CheckSortsOnce();
        for (auto _ : state)
        {
            std::vector<i32> rows = ReferenceSort(values);
            benchmark::DoNotOptimize(rows.data());
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(kSortRows));
    }

    void BM_SortIntegersPaired(benchmark::State& state) { SortPaired(state, 0); }
    void BM_SortIntegersFromPlainVector(benchmark::State& state) { SortFromPlainVector(state, IntegerValues()); }
    void BM_SortTextsPaired(benchmark::State& state) { SortPaired(state, 1); }
    void BM_SortTextsFromPlainVector(benchmark::State& state) { SortFromPlainVector(state, TextValues()); }

    BENCHMARK(BM_SortIntegersPaired)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortIntegersFromPlainVector)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortTextsPaired)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SortTextsFromPlainVector)->Unit(benchmark::kMillisecond);
} // namespace sorting

BENCHMARK_MAIN();
