// What a change that touches one row or one tooltip costs beside many others, at n and 4n:
// - TreeRemovals: n top-level nodes of a tree model under a tree view (every row listed and
//   selected), the first n/2 removed one at a time from the front, then the next frame (update,
//   style, layout and a culled draw): the model's removal, the view's rows, the selection and
//   the frame, per removal. Cost that follows what each removal touches grows about 4x for 4x.
// - TreeRemovalsFramed: the same with a frame after every removal (a removal a frame): the rows'
//   heights settle once per frame, so this row shows what a frame costs beside n rows.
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

    // Removes the first half of an n-row tree, with a frame after each removal or one at the end.
    void TreeRemovals(benchmark::State& state, bool framePerRemoval)
    {
        const int n = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                Screen screen(400.0f, 300.0f);
                core::Ref<gui::TreeView> view = core::MakeRef<gui::TreeView>(core::DefaultAllocator());
                Place(view.Get(), 0, 0, 400, 300);
                screen.root->AddChild(view.Get());
                core::Ref<gui::TreeModel> tree = core::MakeRef<gui::TreeModel>(core::DefaultAllocator());
                for (int i = 0; i < n; ++i)
                    tree->AddNode(-1, "t");
                view->SetModel(core::Ref<gui::ListModel>(tree.Get()));
                view->SetSelectionModeText("multi");
                view->SelectAll();
                screen.Frame(0.01);
                state.ResumeTiming();
                for (int i = 0; i < n / 2; ++i)
                {
                    tree->RemoveNode(i);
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
        state.SetItemsProcessed(state.iterations() * (n / 2));
        state.counters["per_removal_us"] =
            benchmark::Counter(static_cast<double>(state.iterations() * (n / 2)),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    }

    void BM_TreeRemovals(benchmark::State& state) { TreeRemovals(state, false); }
    BENCHMARK(BM_TreeRemovals)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_TreeRemovalsFramed(benchmark::State& state) { TreeRemovals(state, true); }
    BENCHMARK(BM_TreeRemovalsFramed)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
