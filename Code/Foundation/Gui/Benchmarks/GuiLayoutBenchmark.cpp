// Layout of 1,000 fixed-size items (20 x 10, gap 2) by SceneRoot::LayoutPass, in a grid whose
// single 20 px column repeats across 1,000 px, in a wrapping flex row of the same width (whose
// lines fall where the grid's rows do), and in a stack, against a straightforward reference
// over the same nodes after the same invalidation: each item measured once, columns from the
// width, row heights as maxima (the stack's size as the maxima), each item arranged at its place.
// The positions of the layout pass and of the reference are checked equal once. A clean pass
// (nothing invalidated) is measured against the full one.

#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"

#include "BenchmarkStyle.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr int kItems = 1000;
    constexpr f32 kWidth = 1000.0f, kItemW = 20.0f, kItemH = 10.0f, kGap = 2.0f;

    using guibench::Style;

    struct Fixture
    {
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        core::Ref<gui::Node> container;
        std::vector<core::Ref<gui::Node>> items;

        explicit Fixture(u8 display)
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(kWidth, 10000.0f);
            // The root stacks its one child, so the container is measured once per pass.
            Style(root.Get(), [](gui::ComputedStyle& s) {
                s.display = 2;
                s.alignItems = 1;
                s.justifyItems = 1;
                s.width = gui::Length::Px(kWidth);
                s.height = gui::Length::Px(10000.0f);
            });
            container = core::MakeRef<gui::Node>(core::DefaultAllocator());
            Style(container.Get(), [display](gui::ComputedStyle& s) {
                s.display = display;
                s.width = gui::Length::Px(kWidth);
                s.alignItems = 1;
                s.justifyItems = 1;
                s.columnGapPx = kGap;
                s.rowGapPx = kGap;
                s.gridTemplateColumns.PushBack(gui::GridTrack{gui::Length::Px(kItemW), gui::Length::Px(kItemW), 0.0f});
                s.columnRepeatStart = 0;
                s.columnRepeatCount = 1;
                s.flexDirection = 0;
                s.flexWrap = 1;
            });
            root->AddChild(container.Get());
            for (int i = 0; i < kItems; ++i)
            {
                core::Ref<gui::Node> n = core::MakeRef<gui::Node>(core::DefaultAllocator());
                Style(n.Get(), [](gui::ComputedStyle& s) {
                    s.width = gui::Length::Px(kItemW);
                    s.height = gui::Length::Px(kItemH);
                });
                container->AddChild(n.Get());
                items.push_back(n);
            }
            root->LayoutPass();
        }

        // Everything measured and placed again.
        void Full()
        {
            root->InvalidateMeasureTree();
            root->LayoutPass();
        }
    };

    // The grid laid out directly: every item measured, columns from the width, row heights as
    // maxima, every item arranged in its cell.
    void ReferenceGrid(Fixture& f, std::vector<gui::Float2>* out)
    {
        f.root->InvalidateMeasureTree();
        const int columns = static_cast<int>((kWidth + kGap) / (kItemW + kGap));
        std::vector<gui::Float2> sizes(kItems);
        for (int i = 0; i < kItems; ++i)
            sizes[static_cast<size_t>(i)] = f.items[static_cast<size_t>(i)]->Measure(gui::LayoutConstraints());
        std::vector<f32> rowHeights((kItems + columns - 1) / columns, 0.0f);
        for (int i = 0; i < kItems; ++i)
        {
            f32& h = rowHeights[static_cast<size_t>(i / columns)];
            h = h > sizes[static_cast<size_t>(i)].y ? h : sizes[static_cast<size_t>(i)].y;
        }
        std::vector<f32> rowTops(rowHeights.size(), 0.0f);
        for (size_t r = 1; r < rowHeights.size(); ++r)
            rowTops[r] = rowTops[r - 1] + rowHeights[r - 1] + kGap;
        out->resize(kItems);
        const gui::Float2 origin = f.container->GetPosition();
        for (int i = 0; i < kItems; ++i)
        {
            const gui::Float2 p{static_cast<f32>(i % columns) * (kItemW + kGap), rowTops[static_cast<size_t>(i / columns)]};
            (*out)[static_cast<size_t>(i)] = p;
            const gui::Float2 s = sizes[static_cast<size_t>(i)];
            f.items[static_cast<size_t>(i)]->Arrange({p.x, p.y, s.x, s.y});
        }
        static_cast<void>(origin);
    }

    // The stack laid out directly: its size is the largest item; every item at the start corner.
    gui::Float2 ReferenceStack(Fixture& f, std::vector<gui::Float2>* out)
    {
        f.root->InvalidateMeasureTree();
        gui::Float2 size{0.0f, 0.0f};
        out->resize(kItems);
        for (int i = 0; i < kItems; ++i)
        {
            const gui::Float2 s = f.items[static_cast<size_t>(i)]->Measure(gui::LayoutConstraints());
            size.x = size.x > s.x ? size.x : s.x;
            size.y = size.y > s.y ? size.y : s.y;
            (*out)[static_cast<size_t>(i)] = {0.0f, 0.0f};
            f.items[static_cast<size_t>(i)]->Arrange({0.0f, 0.0f, s.x, s.y});
        }
        return size;
    }

    void CheckSame(Fixture& f, const std::vector<gui::Float2>& expected, const char* what)
    {
        for (int i = 0; i < kItems; ++i)
        {
            const gui::Float2 p = f.items[static_cast<size_t>(i)]->GetPosition();
            if (p.x != expected[static_cast<size_t>(i)].x || p.y != expected[static_cast<size_t>(i)].y)
            {
                std::fprintf(stderr, "%s: item %d at (%g, %g), reference (%g, %g)\n", what, i, p.x, p.y,
                             expected[static_cast<size_t>(i)].x, expected[static_cast<size_t>(i)].y);
                std::abort();
            }
        }
    }

    // Full passes over a fixture laid out by `mode`, first checked against the grid formula.
    void LayoutPass(benchmark::State& state, int mode, const char* what)
    {
        Fixture f(mode);
        Fixture g(1);
        std::vector<gui::Float2> expected;
        ReferenceGrid(g, &expected);
        CheckSame(f, expected, what);
        CheckSame(g, expected, "grid reference");
        for (auto _ : state)
            f.Full();
        state.SetItemsProcessed(state.iterations() * kItems);
    }

    void BM_GridLayoutPass(benchmark::State& state) { LayoutPass(state, 1, "grid"); }
    BENCHMARK(BM_GridLayoutPass);

    void BM_GridReference(benchmark::State& state)
    {
        Fixture f(1);
        std::vector<gui::Float2> positions;
        for (auto _ : state)
        {
            ReferenceGrid(f, &positions);
            benchmark::DoNotOptimize(positions.data());
        }
        state.SetItemsProcessed(state.iterations() * kItems);
    }
    BENCHMARK(BM_GridReference);

    // Fixed-size flex items: each measured for its basis and placed in its line.
    void BM_FlexWrapLayoutPass(benchmark::State& state) { LayoutPass(state, 0, "flex wrap"); }
    BENCHMARK(BM_FlexWrapLayoutPass);

    void BM_StackLayoutPass(benchmark::State& state)
    {
        Fixture f(2);
        Fixture g(2);
        std::vector<gui::Float2> expected;
        ReferenceStack(g, &expected);
        CheckSame(f, expected, "stack");
        CheckSame(g, expected, "stack reference");
        for (auto _ : state)
            f.Full();
        state.SetItemsProcessed(state.iterations() * kItems);
    }
    BENCHMARK(BM_StackLayoutPass);

    void BM_StackReference(benchmark::State& state)
    {
        Fixture f(2);
        std::vector<gui::Float2> positions;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(ReferenceStack(f, &positions));
            benchmark::DoNotOptimize(positions.data());
        }
        state.SetItemsProcessed(state.iterations() * kItems);
    }
    BENCHMARK(BM_StackReference);

    // Nothing invalidated: the pass only looks at the root's flags.
    void BM_GridCleanLayoutPass(benchmark::State& state)
    {
        Fixture f(1);
        for (auto _ : state)
            f.root->LayoutPass();
        state.SetItemsProcessed(state.iterations() * kItems);
    }
    BENCHMARK(BM_GridCleanLayoutPass);
} // namespace
