// Deep and wide trees a document or a script can make, one operation each:
// (a) a style pass with ".y .z panel panel panel" over 511 nested markup panels (outermost of
//     class z, the next of class y, so the rule matches nothing), and with ".y .z panel panel" over
//     a chain of 1,023 panels;
// (b) the first layout of 511 nested markup windows, and a layout after a resize;
// (c) the sprite rewrite of 20,000 frames named by 20,000 rules, and of one rule of 8,000
//     declarations;
// (d) a popup opened and closed over 40,000 labels under the root, a layout after each;
// (e) 1,000 rules ".y .z panel panel" that differ in their declarations alone over the chain;
// (f) n rules ".y{r} .z panel panel", each with its own left part, over the chain with the
//     y{r} on its top four panels and z on the fifth (so every rule matches every panel below);
// (g) a tooltip switch between two of 10,000 or 40,000 widgets under the root: the hover, the
//     GUI update, a style pass, a layout and a culled draw.

#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"

#include "VectorGraphics/VGContext.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
    // All openings are written before the first closing, so the n elements nest instead of
    // standing side by side: Nested("<Panel>", "</Panel>", 2) gives
    // "<Panel><Panel></Panel></Panel>". With n = 0 the result is empty.
    std::string Nested(const char* open, const char* close, int n)
    {
        std::string markup;
        for (int i = 0; i < n; ++i)
            markup += open;
        for (int i = 0; i < n; ++i)
            markup += close;
        return markup;
    }

    // Registers the element types on each call, so no benchmark here depends on another one having
    // run first. The builder ends with the call, and the caller holds the tree through the
    // returned Ref.
    core::Ref<gui::Node> Build(const std::string& markup)
    {
        gui::RegisterGuiElementTypes();
        gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
        return builder.Build(core::StringView(markup.c_str()));
    }

    struct Scene
    {
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        Scene()
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            // The root's constructor takes its Ref as an rvalue, so a copy is given away and `gui`
            // stays usable, here for SetActiveRoot and later for the tooltip benchmark's Update.
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(800.0f, 600.0f);
            gui->SetActiveRoot(root.Get());
        }
    };

    // Each iteration makes a new tree and a new engine while the timer is paused, so Update always
    // meets a tree that no engine has styled. Reusing either would measure a repeated pass instead
    // of a first one.
    void StylePass(benchmark::State& state, const char* sheet, core::Ref<gui::Node> (*make)())
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            core::Ref<gui::Node> top = make();
            gui::StyleEngine engine;
            engine.SetThemeSheet(gui::StyleSheet::Parse(sheet, "theme", nullptr));
            state.ResumeTiming();
            engine.Update(*top);
        }
    }

    core::Ref<gui::Node> MarkupPanels()
    {
        // The two classed panels and the 509 inside them make the 511. The selector part ".y .z"
        // asks for a z somewhere below a y; here y is below z, so the search for it has to fail
        // for every panel.
        return Build("<Panel class=\"z\"><Panel class=\"y\">" + Nested("<Panel>", "</Panel>", 509) + "</Panel></Panel>");
    }

    core::Ref<gui::Node> PanelChain()
    {
        // `at` is a plain pointer that outlives the loop's `panel` Ref, so each panel must be held
        // by something else before its turn ends: the first by `top`, the others by the parent
        // they were added to.
        core::Ref<gui::Node> top;
        gui::Node* at = nullptr;
        for (int i = 0; i < 1023; ++i)
        {
            core::Ref<gui::Panel> panel = core::MakeRef<gui::Panel>(core::DefaultAllocator());
            // Panel 0 gets z and panel 1 gets y, the same inverted order as in the markup tree;
            // the remaining 1,021 panels have no class.
            if (i < 2)
                panel->AddClass(i == 0 ? "z" : "y");
            if (at == nullptr)
                top = core::Ref<gui::Node>(panel.Get());
            else
                at->AddChild(panel.Get());
            at = panel.Get();
        }
        return top;
    }

    void BM_DescendantRule511MarkupPanels(benchmark::State& state)
    {
        // The depth is what makes this rule costly for a matcher that tries every choice of
        // ancestors: the innermost panel has 510 panels above it, which gives 510 * 509 / 2 =
        // 129,795 pairs for the two ancestor panels, each ending without a match.
        StylePass(state, ".y .z panel panel panel { opacity: 0.5 }", &MarkupPanels);
    }
    // One iteration is fixed because the library would otherwise pick the count itself and repeat
    // the untimed setup each time.
    BENCHMARK(BM_DescendantRule511MarkupPanels)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_DescendantRule1023Chain(benchmark::State& state)
    {
        StylePass(state, ".y .z panel panel { opacity: 0.5 }", &PanelChain);
    }
    BENCHMARK(BM_DescendantRule1023Chain)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_NestedWindowsFirstLayout(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            Scene scene;
            // The Ref that Build returns lasts only until the end of this statement; from then on
            // the tree lives through the root. The scene is rebuilt for each iteration, since a
            // second LayoutPass on it would no longer be the first layout.
            scene.root->AddChild(Build(Nested("<Window>", "</Window>", 511)).Get());
            state.ResumeTiming();
            scene.root->LayoutPass();
        }
    }
    BENCHMARK(BM_NestedWindowsFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_NestedWindowsResize(benchmark::State& state)
    {
        Scene scene;
        core::Ref<gui::Node> built = Build(Nested("<Window>", "</Window>", 511));
        scene.root->AddChild(built.Get());
        // Done before the loop, so the timed passes start from a tree that already has its sizes.
        scene.root->LayoutPass();
        gui::Window* outer = core::Cast<gui::Window>(static_cast<core::Object*>(built.Get()));
        f32 step = -40.0f;
        for (auto _ : state)
        {
            // The sign flips before use, so the first turn grows the window by 40 px each way and
            // the next takes it back. The size therefore differs from the previous turn's and
            // stays within two values.
            step = -step;
            outer->SetWindowSize({outer->GetSize().x + step, outer->GetSize().y + step});
            scene.root->LayoutPass();
        }
    }
    BENCHMARK(BM_NestedWindowsResize)->Unit(benchmark::kMillisecond)->Iterations(1);

    void Rewrite(benchmark::State& state, const std::string& text)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            // Parsed anew for each iteration because ResolveSprites works on the sheet itself,
            // using that sheet's own sprite rules; a sheet already resolved would not offer the
            // same work.
            gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.c_str()), "s", nullptr);
            const core::Array<gui::SpriteSheetRule>& sprites = sheet.SpriteSheets();
            state.ResumeTiming();
            sheet.ResolveSprites(core::Span<const gui::SpriteSheetRule>(sprites.Data(), sprites.Size()));
            benchmark::DoNotOptimize(sheet.Rules().Data());
        }
    }

    void BM_Sprites20kFramesAndRules(benchmark::State& state)
    {
        std::string text = "@spritesheet s { src: url(atlas.png);";
        for (int i = 0; i < 20000; ++i)
            text += " f" + std::to_string(i) + ": " + std::to_string(i) + " 0 4 4;";
        text += " }\n";
        // The rules name the frames in reverse: .r0 uses f19999 and .r19999 uses f0. A lookup that
        // scanned the frames from the start would need 20,000 steps for the first rule and
        // 200,010,000 for all of them.
        for (int i = 0; i < 20000; ++i)
            text += ".r" + std::to_string(i) + " { background-image: url(f" + std::to_string(19999 - i) + ") }\n";
        Rewrite(state, text);
    }
    BENCHMARK(BM_Sprites20kFramesAndRules)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_SpriteRewrite8000Declarations(benchmark::State& state)
    {
        std::string text = "@spritesheet s { src: url(atlas.png); f: 1 2 3 4 }\n.r {";
        // The property names differ, --v0 to --v7999, so none replaces another, while all use the
        // one frame f. The load is thus in the number of declarations, not in finding frames.
        for (int i = 0; i < 8000; ++i)
            text += " --v" + std::to_string(i) + ": url(f);";
        Rewrite(state, text + " }\n");
    }
    BENCHMARK(BM_SpriteRewrite8000Declarations)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_PopupSwitchOver40kLabels(benchmark::State& state)
    {
        Scene scene;
        std::vector<core::Ref<gui::Label>> labels;
        for (int i = 0; i < 40000; ++i)
        {
            labels.push_back(core::MakeRef<gui::Label>(core::DefaultAllocator()));
            scene.root->AddChild(labels.back().Get());
        }
        core::Ref<gui::Panel> popup = core::MakeRef<gui::Panel>(core::DefaultAllocator());
        popup->AddChild(core::MakeRef<gui::Label>(core::DefaultAllocator()).Get());
        scene.root->LayoutPass();
        usize at = 0;
        for (auto _ : state)
        {
            gui::PopupOptions options;
            options.kind = 2;
            options.anchor = labels[at].Get();
            options.sizeToContent = true;
            // 997 shares no factor with 40,000, so the anchor visits every label before one
            // repeats: 0, 997, 1994, up to 39,880, then 877.
            at = (at + 997) % labels.size();
            scene.root->GetContext()->OpenPopup(scene.root.Get(), popup.Get(), static_cast<gui::PopupOptions&&>(options));
            scene.root->LayoutPass();
            scene.root->GetContext()->ClosePopup(popup.Get(), 0);
            // One iteration covers two layouts, with the popup open and after it has closed.
            // Ending closed lets the next turn start from the same state, so the iteration count
            // need not be fixed.
            scene.root->LayoutPass();
        }
    }
    BENCHMARK(BM_PopupSwitchOver40kLabels)->Unit(benchmark::kMillisecond);

    void BM_SameLeftPart1000Rules1023Chain(benchmark::State& state)
    {
        std::string sheet;
        // The selectors are identical and match nothing on this chain; only the declared names
        // --v0 to --v999 tell the rules apart. Matching work done for one of them could serve all.
        for (int i = 0; i < 1000; ++i)
            sheet += ".y .z panel panel { --v" + std::to_string(i) + ": 1 }\n";
        StylePass(state, sheet.c_str(), &PanelChain);
    }
    BENCHMARK(BM_SameLeftPart1000Rules1023Chain)->Unit(benchmark::kMillisecond)->Iterations(1);

    // The chain of 1,023 panels whose top four hold the classes y0 to y{n-1} (y{r} on panel r / 250,
    // a widget holds at most 256) and the fifth z.
    core::Ref<gui::Node> DistinctLeftPartChain(int rules)
    {
        core::Ref<gui::Node> top = PanelChain();
        gui::UIWidget* panels[5] = {};
        gui::Node* at = top.Get();
        for (gui::UIWidget*& panel : panels)
        {
            panel = core::Cast<gui::UIWidget>(static_cast<core::Object*>(at));
            // PanelChain leaves z on the first panel and y on the second; both go, so that z ends
            // up on the fifth panel alone.
            panel->RemoveClass("z");
            panel->RemoveClass("y");
            at = at->GetChild(0);
        }
        for (int r = 0; r < rules; ++r)
            panels[r / 250]->AddClass(core::StringView(("y" + std::to_string(r)).c_str()));
        panels[4]->AddClass("z");
        return top;
    }

    void BM_DistinctLeftPartRules1023Chain(benchmark::State& state)
    {
        const int rules = static_cast<int>(state.range(0));
        std::string sheet;
        // Both panel names must lie below z, the fifth panel, so the seventh to the last match:
        // 1,017 panels per rule, or 1,017,000 matches for 1,000 rules.
        for (int r = 0; r < rules; ++r)
            sheet += ".y" + std::to_string(r) + " .z panel panel { --v: 1 }\n";
        for (auto _ : state)
        {
            state.PauseTiming();
            core::Ref<gui::Node> top = DistinctLeftPartChain(rules);
            gui::StyleEngine engine;
            engine.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(sheet.c_str()), "theme", nullptr));
            state.ResumeTiming();
            engine.Update(*top);
        }
    }
    BENCHMARK(BM_DistinctLeftPartRules1023Chain)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

    void BM_TooltipSwitch(benchmark::State& state)
    {
        Scene scene;
        gui::StyleEngine engine;
        engine.SetThemeSheet(gui::StyleSheet::Parse("tooltip { color: red }", "theme", nullptr));
        std::vector<core::Ref<gui::UIWidget>> owners;
        for (i64 i = 0; i < state.range(0); ++i)
        {
            owners.push_back(core::MakeRef<gui::UIWidget>(core::DefaultAllocator()));
            gui::ComputedStyle style = *owners.back()->GetComputedStyle();
            style.position = 2;
            // Eight columns of 50 px and rows of 10 px: widget 9 stands at left 50, top 10. The
            // 600 px viewport shows 60 rows, 480 widgets, whatever the total.
            style.left = gui::Length::Px(static_cast<f32>(i % 8) * 50.0f);
            style.top = gui::Length::Px(static_cast<f32>(i / 8) * 10.0f);
            style.width = gui::Length::Px(50.0f);
            style.height = gui::Length::Px(10.0f);
            {
                gui::ScopedStyleApply apply(owners.back().Get());
                owners.back()->SetComputedStyle(style);
            }
            owners.back()->SetTooltip("tip");
            scene.root->AddChild(owners.back().Get());
        }
        {
            // A root of its viewport's size clips and culls what it draws.
            gui::ComputedStyle style = *scene.root->GetComputedStyle();
            style.width = gui::Length::Px(800.0f);
            style.height = gui::Length::Px(600.0f);
            gui::ScopedStyleApply apply(scene.root.Get());
            scene.root->SetComputedStyle(style);
        }
        vg::VGContext canvas;
        u32 drawn = 0;
        // The order matters: what the GUI update changes for the tooltip is styled, then laid out,
        // then drawn within the same frame. The engine and scene persist between frames, unlike in
        // the style benchmarks above.
        const auto frame = [&](i64 nanoseconds) {
            scene.gui->Update(nanoseconds);
            engine.Update(*scene.root);
            scene.root->LayoutPass();
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            scene.root->Draw(&dc);
            drawn = dc.DrawnCount();
        };
        gui::GuiContext* context = scene.root->GetContext();
        // Gives the widgets their places before the pointer move needs them. The point (25, 5)
        // then lies in widget 0, and the one-second step lets time pass on that hover before the
        // timed 10 ms frames.
        frame(10000000);
        context->PointerMove({25.0f, 5.0f}, 0);
        frame(1000000000);
        int at = 0;
        for (auto _ : state)
        {
            at = 1 - at;
            // x = 75 lies in widget 1 (50 to 100) and x = 125 in widget 2 (100 to 150), so every
            // turn moves the hover to another owner.
            context->PointerMove({at == 1 ? 75.0f : 125.0f, 5.0f}, 0);
            frame(10000000);
        }
        benchmark::DoNotOptimize(context->GetTooltip());
        // Each frame overwrites `drawn`, so this is the last frame's count and not a sum.
        state.counters["drawn"] = static_cast<double>(drawn);
    }
    BENCHMARK(BM_TooltipSwitch)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
