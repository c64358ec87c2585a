// What a change that touches one row or one tooltip costs beside many others, at n and 4n:
// - TreeRemovals: n top-level nodes of a tree model under a tree view (every row listed and
//   selected), the first n/2 removed one at a time from the front, then the next frame (update,
//   style, layout and a culled draw): the model's removal, the view's rows, the selection and
//   the frame, per removal. Cost that follows what each removal touches grows about 4x for 4x.
// - TreeRemovalsFramed: the same with a frame after every removal (a removal a frame): the rows'
//   heights settle once per frame, so this row shows what a frame costs beside n rows.
// - TreeRemovalsBothEnds: as TreeRemovals, the n/2 removals alternating between the first and
//   the last top-level node. Grows about 4x for 4x, as the front-only row does.
// - TreeOpenCloseBothEnds: n top-level nodes with a child each under a tree view; n/2 times the
//   first and the last row opened, then both closed, then one frame: per open or close.
// - TreeModelBackRemovals: the last n/2 of n top-level nodes of a tree model removed one at a
//   time from the back, no view: per removal.
// - MeasuredRowRemovals: n rows of row metrics, each measured at one height, n/2 removed one at
//   a time alternating between the front and the back, the total asked after each: per removal.
// - TooltipSwitch: n root children with tooltips, the pointer moved between two of them so the
//   shown tooltip switches owner each frame; each frame updates, styles, lays out and draws the
//   root (culled) as the system runs it: per switch. Cost that follows the tooltip alone stays
//   about the same at 4x the children.

#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/RowMetrics.h"
#include "Gui/Widgets/TreeView.h"
#include "VectorGraphics/VGContext.h"

#include "BenchmarkStyle.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    using guibench::Style;

    void Place(gui::Node* n, f32 x, f32 y, f32 w, f32 h)
    {
        Style(n, [&](gui::ComputedStyle& s) {
            s.position = 2;
            s.left = gui::Length::Px(x);
            s.top = gui::Length::Px(y);
            s.width = gui::Length::Px(w);
            s.height = gui::Length::Px(h);
        });
        n->SetSize({w, h});
        n->SetPosition({x, y});
    }

    // The time of one of `steps` steps per iteration, as a counter named `name`.
    void PerStep(benchmark::State& state, int steps, const char* name)
    {
        state.SetItemsProcessed(state.iterations() * steps);
        state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations() * steps),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    }

    // A GUI with one active root of the given size.
    struct Screen
    {
        Screen(f32 width, f32 height)
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(width, height);
            Style(root.Get(), [&](gui::ComputedStyle& s) {
                s.width = gui::Length::Px(width);
                s.height = gui::Length::Px(height);
            });
            gui->SetActiveRoot(root.Get());
        }
        ~Screen()
        {
            root.Reset();
            gui.Reset();
        }
        void Step(f64 seconds) { gui->Update(static_cast<i64>(seconds * 1e9)); }
        // A frame as the system runs it: update, style, layout and a culled draw.
        void Frame(f64 seconds)
        {
            Step(seconds);
            styles.Update(*root);
            root->LayoutPass();
            fonts::FontSetTextService text(nullptr);
            vg::VGContext canvas(&text);
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            root->Draw(&dc);
        }

        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        gui::StyleEngine styles;
    };

    // A tree view filling a screen over a tree model of n top-level nodes, each with a child or not.
    struct TreeScreen
    {
        TreeScreen(int n, bool children) : screen(400.0f, 300.0f)
        {
            view = core::MakeRef<gui::TreeView>(core::DefaultAllocator());
            Place(view.Get(), 0, 0, 400, 300);
            screen.root->AddChild(view.Get());
            tree = core::MakeRef<gui::TreeModel>(core::DefaultAllocator());
            for (int i = 0; i < n; ++i)
            {
                const i32 top = tree->AddNode(-1, "t");
                if (children)
                    tree->AddNode(top, "c");
            }
            view->SetModel(core::Ref<gui::ListModel>(tree.Get()));
        }

        Screen screen;
        core::Ref<gui::TreeView> view;
        core::Ref<gui::TreeModel> tree;
    };

    // Which top-level node goes at removal i of an n-row tree.
    enum class Ends : u8
    {
        Front, // the first standing
        Both,  // the first and the last standing, in turn
    };

    i32 RemovedNode(Ends ends, int n, int i)
    {
        if (ends == Ends::Front || i % 2 == 0)
            return ends == Ends::Front ? i : i / 2;
        return n - 1 - i / 2;
    }

    // Removes half of an n-row tree, with a frame after each removal or one at the end.
    void TreeRemovals(benchmark::State& state, bool framePerRemoval, Ends ends)
    {
        const int n = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                TreeScreen shown(n, false);
                Screen& screen = shown.screen;
                gui::TreeView* view = shown.view.Get();
                gui::TreeModel* tree = shown.tree.Get();
                view->SetSelectionModeText("multi");
                view->SelectAll();
                screen.Frame(0.01);
                state.ResumeTiming();
                for (int i = 0; i < n / 2; ++i)
                {
                    tree->RemoveNode(RemovedNode(ends, n, i));
                    if (framePerRemoval)
                        screen.Frame(0.01);
                }
                if (!framePerRemoval)
                    screen.Frame(0.01);
                benchmark::DoNotOptimize(view->GetRowCount());
                state.PauseTiming();
                view->SetModel(core::Ref<gui::ListModel>());
            }
            state.ResumeTiming();
        }
        PerStep(state, n / 2, "per_removal_us");
    }

    void BM_TreeRemovals(benchmark::State& state) { TreeRemovals(state, false, Ends::Front); }
    BENCHMARK(BM_TreeRemovals)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_TreeRemovalsFramed(benchmark::State& state) { TreeRemovals(state, true, Ends::Front); }
    BENCHMARK(BM_TreeRemovalsFramed)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_TreeRemovalsBothEnds(benchmark::State& state) { TreeRemovals(state, false, Ends::Both); }
    BENCHMARK(BM_TreeRemovalsBothEnds)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_TreeOpenCloseBothEnds(benchmark::State& state)
    {
        const int n = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                TreeScreen shown(n, true);
                Screen& screen = shown.screen;
                gui::TreeView* view = shown.view.Get();
                screen.Frame(0.01);
                state.ResumeTiming();
                for (int i = 0; i < n / 2; ++i)
                {
                    const i32 last = view->GetRowCount() - 1;
                    view->SetRowExpanded(0, true);
                    view->SetRowExpanded(last + 1, true);
                    view->SetRowExpanded(0, false);
                    view->SetRowExpanded(last, false);
                }
                screen.Frame(0.01);
                benchmark::DoNotOptimize(view->GetRowCount());
                state.PauseTiming();
                view->SetModel(core::Ref<gui::ListModel>());
            }
            state.ResumeTiming();
        }
        PerStep(state, 2 * n, "per_change_us");
    }
    BENCHMARK(BM_TreeOpenCloseBothEnds)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_TreeModelBackRemovals(benchmark::State& state)
    {
        const int n = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                core::Ref<gui::TreeModel> tree = core::MakeRef<gui::TreeModel>(core::DefaultAllocator());
                for (int i = 0; i < n; ++i)
                    tree->AddNode(-1, "t");
                state.ResumeTiming();
                for (int i = n - 1; i >= n / 2; --i)
                    tree->RemoveNode(i);
                benchmark::DoNotOptimize(tree->RowCount(gui::ModelIndex()));
                state.PauseTiming();
            }
            state.ResumeTiming();
        }
        PerStep(state, n / 2, "per_removal_us");
    }
    BENCHMARK(BM_TreeModelBackRemovals)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_MeasuredRowRemovals(benchmark::State& state)
    {
        const int n = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            gui::RowMetrics metrics;
            metrics.Reset(static_cast<u64>(n), 20.0f);
            for (int i = 0; i < n; ++i)
                metrics.SetHeight(static_cast<u64>(i), 20.0f, true);
            benchmark::DoNotOptimize(metrics.GetTotal());
            state.ResumeTiming();
            for (int i = 0; i < n / 2; ++i)
            {
                metrics.Remove(i % 2 == 0 ? 0 : metrics.Size() - 1, 1);
                benchmark::DoNotOptimize(metrics.GetTotal());
            }
        }
        PerStep(state, n / 2, "per_removal_us");
    }
    BENCHMARK(BM_MeasuredRowRemovals)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_TooltipSwitch(benchmark::State& state)
    {
        const int n = static_cast<int>(state.range(0));
        Screen screen(400.0f, 300.0f);
        screen.styles.SetThemeSheet(gui::StyleSheet::Parse("tooltip { color: red }", "theme", nullptr));
        std::vector<core::Ref<gui::UIWidget>> owners;
        for (int i = 0; i < n; ++i)
        {
            owners.push_back(core::MakeRef<gui::UIWidget>(core::DefaultAllocator()));
            Place(owners.back().Get(), static_cast<f32>(i % 8) * 50.0f, static_cast<f32>(i / 8) * 10.0f, 50, 10);
            owners.back()->SetTooltip("tip");
            screen.root->AddChild(owners.back().Get());
        }
        auto centre = [](gui::Node* node) {
            const gui::Float2 s = node->GetSize();
            return node->LocalToScreen({s.x * 0.5f, s.y * 0.5f});
        };
        screen.Frame(0.01);
        screen.root->GetContext()->PointerMove(centre(owners[0].Get()), 0);
        screen.Frame(1.0);
        usize i = 0;
        u64 shown = 0;
        for (auto _ : state)
        {
            gui::UIWidget* owner = owners[1 + i++ % 2].Get();
            screen.root->GetContext()->PointerMove(centre(owner), 0);
            screen.Frame(0.01);
            shown += screen.root->GetContext()->GetTooltipOwner() == owner ? 1 : 0;
        }
        state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
    }
    BENCHMARK(BM_TooltipSwitch)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
} // namespace
