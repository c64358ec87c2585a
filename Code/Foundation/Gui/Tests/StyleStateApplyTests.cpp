// A widget whose state alone changed: when its new list differs from the one it last applied only
// in what the opacity and box decoration steps read, those steps alone run, and the widget ends
// as a restyle from scratch leaves it; any other difference applies the whole list.

#include "Gui/Node.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleEngine.h"
#include "StyleTestSupport.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace gui;
using guitest::Add;
using guitest::Make;
using guitest::Widget;

namespace
{
    class StyleStateApply : public guitest::TestGui
    {
    protected:
        // A panel holding a plain widget and a ".b" widget with a label child; the ".b" widget.
        core::Ref<Widget> Build(Node& top)
        {
            core::Ref<Widget> panel = Add(&top, "panel", {"p"});
            Add(panel.Get(), "label", {"x"});
            core::Ref<Widget> b = Add(panel.Get(), "button", {"b"});
            Add(b.Get(), "label", {"t"});
            return b;
        }

        static void SetState(Widget& w, u32 state)
        {
            w.SetHovered((state & 1u) != 0);
            w.SetPressed((state & 2u) != 0);
        }

        static bool SameColor(const core::Color& a, const core::Color& b)
        {
            return std::memcmp(&a, &b, sizeof a) == 0;
        }

        static void ExpectSameStyle(UIWidget& toggled, UIWidget& fresh, const std::string& where)
        {
            EXPECT_EQ(toggled.GetOpacity(), fresh.GetOpacity()) << where;
            const BoxStyle& a = *toggled.GetBoxStyle();
            const BoxStyle& b = *fresh.GetBoxStyle();
            EXPECT_TRUE(SameColor(a.background, b.background)) << where;
            for (usize i = 0; i < 4; ++i)
            {
                EXPECT_TRUE(SameColor(a.borderColors[i], b.borderColors[i])) << where << " border " << i;
                EXPECT_EQ(a.radii[i], b.radii[i]) << where << " radius " << i;
            }
            EXPECT_EQ(a.shadows.Size(), b.shadows.Size()) << where;
            EXPECT_EQ(a.layers.Size(), b.layers.Size()) << where;
            EXPECT_EQ(toggled.IsBoxStyleFromStyles(), fresh.IsBoxStyleFromStyles()) << where;
            EXPECT_TRUE(StyleChangeMask(*toggled.GetComputedStyle(), *fresh.GetComputedStyle()).IsEmpty()) << where;
            const PaddingValues pa = toggled.GetPaddingPixels(), pb = fresh.GetPaddingPixels();
            EXPECT_EQ(std::memcmp(&pa, &pb, sizeof pa), 0) << where;
            EXPECT_TRUE(toggled.GetTextStyle() == fresh.GetTextStyle()) << where;
            EXPECT_EQ(toggled.IsVisible(), fresh.IsVisible()) << where;
            EXPECT_EQ(toggled.IsEnabled(), fresh.IsEnabled()) << where;
        }
    };

    TEST_F(StyleStateApply, StateTogglesEndAsARestyleFromScratch)
    {
        struct Case
        {
            const char* name;
            const char* sheet;
            // Set on the toggled widget by code before its first pass.
            bool codeOpacity = false;
        };
        const char* const base = ".b { width: 30px; height: 20px; color: #102030; background-color: #404040; "
                                 "border-radius: 2px; } ";
        const Case cases[] = {
            {"background and opacity", ".b:hover { background-color: #a0a0a0; opacity: 0.5 } "
                                       ".b:active { background-color: #ff0000 }"},
            {"a shadow and border colours only while hovered",
             ".b:hover { box-shadow: 0px 2px 4px #000000; border-color: #00ff00 } .b:active { opacity: 0.25 }"},
            {"a background only while hovered", ".b:hover { background-image: linear-gradient(#ff0000, #0000ff) }"},
            {"opacity set by code", ".b:hover { opacity: 0.5; background-color: #123456 }", true},
            {"padding with the background", ".b:hover { padding: 3px; background-color: #a0a0a0 }"},
            {"a text colour", ".b:hover { color: #ff00ff; background-color: #a0a0a0 }"},
            {"a border width", ".b:hover { border-width: 2px; border-color: #ffffff }"},
            {"a size", ".b:active { width: 40px; opacity: 0.5 }"},
            {"visibility", ".b:hover { visibility: hidden; opacity: 0.5 }"},
        };
        // Sequences of states (bit 0 hovered, bit 1 pressed), each pass after one step.
        const std::vector<std::vector<u32>> sequences = {
            {1}, {1, 0}, {1, 3, 1, 0}, {2, 3, 1}, {1, 0, 1, 0, 1}, {3, 0, 3},
        };
        for (const Case& c : cases)
            for (const std::vector<u32>& steps : sequences)
            {
                std::string where = std::string(c.name) + " after";
                for (const u32 s : steps)
                    where += " " + std::to_string(s);
                const std::string sheet = std::string(base) + c.sheet;
                StyleEngine toggling, fresh;
                toggling.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
                fresh.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
                core::Ref<Node> topA = Make<Node>(), topB = Make<Node>();
                root->AddChild(topA.Get());
                core::Ref<Widget> a = Build(*topA);
                if (c.codeOpacity)
                    a->SetOpacity(0.75f);
                toggling.Update(*topA);
                for (const u32 s : steps)
                {
                    SetState(*a, s);
                    toggling.Update(*topA);
                }
                root->RemoveChild(topA.Get());
                root->AddChild(topB.Get());
                core::Ref<Widget> b = Build(*topB);
                if (c.codeOpacity)
                    b->SetOpacity(0.75f);
                SetState(*b, steps.back());
                fresh.Update(*topB);
                ExpectSameStyle(*a, *b, where);
                root->RemoveChild(topB.Get());
            }
    }

    TEST_F(StyleStateApply, AHoverToggleAppliesOnlyTheDeclarationsThatDiffer)
    {
        // The widget's list holds twelve declarations; hovering changes two of them (opacity
        // and background), each toggle applies those two. A change of layout applies the whole
        // list again.
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse(
            ".b { width: 30px; height: 20px; min-width: 0px; min-height: 0px; margin: 0px; padding: 1px; "
            "flex-shrink: 0; font-size: 10px; color: #e0e0e0; background-color: #406090; border-radius: 3px } "
            ".b:hover { background-color: #60a0e0; opacity: 0.9 } .b:active { padding: 2px }",
            "theme", nullptr));
        core::Ref<Node> top = Make<Node>();
        root->AddChild(top.Get());
        core::Ref<Widget> b = Build(*top);
        engine.Update(*top);
        const usize whole = engine.GetCachedDeclarations(*b)->Declarations().Size();
        ASSERT_GE(whole, 12u);
        for (int toggle = 0; toggle < 4; ++toggle)
        {
            const u64 before = engine.GetDeclarationsApplied();
            b->SetHovered(toggle % 2 == 0);
            engine.Update(*top);
            EXPECT_EQ(engine.GetRestyledCount(), 1) << toggle;
            EXPECT_EQ(engine.GetDeclarationsApplied() - before, 2u) << toggle;
            EXPECT_EQ(b->GetOpacity(), toggle % 2 == 0 ? 0.9f : 1.0f) << toggle;
        }
        const u64 before = engine.GetDeclarationsApplied();
        b->SetPressed(true);
        engine.Update(*top);
        EXPECT_EQ(engine.GetDeclarationsApplied() - before, whole);
        EXPECT_EQ(b->GetPaddingPixels().left, 2.0f);
        root->RemoveChild(top.Get());
    }
    TEST_F(StyleStateApply, AStateChangeBackTakesTheKeptListOnlyWhenItsRulesSetPaintAlone)
    {
        // Hover toggles after the first (which keeps the list of the first pass): a change whose
        // hover rules set paint properties alone takes the list the widget had in that state, with no
        // cascade; any other rule, a transition or a part's rule sends every toggle through the
        // cascade. Either way the widget ends as a restyle from scratch leaves it (a transition
        // aside, which is still running).
        struct Case
        {
            const char* name;
            const char* sheet;
            bool kept;
            bool settled = true;
        };
        const char* const base = ".b { width: 30px; height: 20px; color: #102030; background-color: #404040; "
                                 "border-radius: 2px; } ";
        const Case cases[] = {
            {"background and opacity", ".b:hover { background-color: #a0a0a0; opacity: 0.5 }", true},
            {"a shadow, border colours and an image",
             ".b:hover { box-shadow: 0px 2px 4px #000000; border-color: #00ff00 } "
             "button:hover { border-image: var(--skin, none) }",
             true},
            {"a rule for another class sets padding", ".b:hover { opacity: 0.5 } .c:hover { padding: 4px }", true},
            {"padding", ".b:hover { padding: 3px; background-color: #a0a0a0 }", false},
            {"a text colour", ".b:hover { color: #ff00ff }", false},
            {"a custom property", ".b:hover { --x: 1; opacity: 0.5 }", false},
            {"a border width", ".b:hover { border-width: 2px; border-color: #ffffff }", false},
            {"a transition", ".b { transition: opacity 1s } .b:hover { opacity: 0.5 }", false, false},
            {"a rule on a part", ".b:hover { opacity: 0.5 } .b:hover::thumb { opacity: 0.5 }", false},
        };
        for (const Case& c : cases)
        {
            const std::string sheet = std::string(base) + c.sheet;
            StyleEngine toggling;
            toggling.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
            core::Ref<Node> topA = Make<Node>();
            root->AddChild(topA.Get());
            core::Ref<Widget> a = Build(*topA);
            toggling.Update(*topA);
            u64 kept = 0;
            for (int toggle = 0; toggle < 6; ++toggle)
            {
                const u64 before = toggling.GetKeptStateRestyles();
                SetState(*a, toggle % 2 == 0 ? 1u : 0u);
                toggling.Update(*topA);
                if (toggle >= 1)
                {
                    kept += toggling.GetKeptStateRestyles() - before;
                    // A toggle that takes the kept list runs no cascade, and is no restyle; any
                    // other restyles the widget (and, for a text colour, the label it holds).
                    if (c.kept)
                        EXPECT_EQ(toggling.GetRestyledCount(), 0) << c.name << " toggle " << toggle;
                    else
                        EXPECT_GE(toggling.GetRestyledCount(), 1) << c.name << " toggle " << toggle;
                }
                if (!c.settled)
                    continue;
                StyleEngine fresh;
                fresh.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
                core::Ref<Node> topB = Make<Node>();
                root->AddChild(topB.Get());
                core::Ref<Widget> b = Build(*topB);
                SetState(*b, toggle % 2 == 0 ? 1u : 0u);
                fresh.Update(*topB);
                ExpectSameStyle(*a, *b, std::string(c.name) + " toggle " + std::to_string(toggle));
                root->RemoveChild(topB.Get());
            }
            EXPECT_EQ(kept, c.kept ? 5u : 0u) << c.name;
            root->RemoveChild(topA.Get());
        }
    }

    TEST_F(StyleStateApply, AHoverMovedAmongButtonsByTheContextRestylesNoneOnceEachStateIsKnown)
    {
        // As a pointer moves over a screen: the context moves the hover among six buttons in two
        // panels (each move leaves one button and enters another, the panels and the top on the
        // way). The sheet's hover rules set paint alone (background, border colour, opacity). From
        // the second round on each pass takes both buttons' kept lists, runs no cascade (a restyle
        // count of 0), and every button ends as a restyle from scratch leaves it.
        const char* const sheet = ".b { width: 30px; height: 20px; color: #102030; background-color: #404040; } "
                                  ".b:hover { background-color: #a0a0a0; border-color: #00ff00; opacity: 0.9 } "
                                  ".p { padding: 2px }";
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
        core::Ref<Node> top = Make<Node>();
        root->AddChild(top.Get());
        std::vector<core::Ref<Widget>> buttons;
        for (int p = 0; p < 2; ++p)
        {
            core::Ref<Widget> panel = Add(top.Get(), "panel", {"p"});
            for (int b = 0; b < 3; ++b)
            {
                buttons.push_back(Add(panel.Get(), "button", {"b"}));
                Add(buttons.back().Get(), "label", {"t"});
            }
        }
        engine.Update(*root);
        const usize n = buttons.size();
        for (usize move = 0; move < 3 * n; ++move)
        {
            const usize hovered = (move * 5) % n;
            root->GetContext()->SetHoverTarget(buttons[hovered].Get());
            const u64 keptBefore = engine.GetKeptStateRestyles();
            engine.Update(*root);
            const std::string where = "move " + std::to_string(move);
            if (move >= 2 * n)
            {
                EXPECT_EQ(engine.GetRestyledCount(), 0) << where;
                EXPECT_EQ(engine.GetKeptStateRestyles() - keptBefore, 2u) << where;
            }
            for (usize i = 0; i < n; ++i)
            {
                StyleEngine fresh;
                fresh.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
                core::Ref<Node> other = Make<Node>();
                root->AddChild(other.Get());
                core::Ref<Widget> panel = Add(other.Get(), "panel", {"p"});
                core::Ref<Widget> twin = Add(panel.Get(), "button", {"b"});
                Add(twin.Get(), "label", {"t"});
                twin->SetHovered(i == hovered);
                fresh.Update(*other);
                ExpectSameStyle(*buttons[i], *twin, where + " button " + std::to_string(i));
                root->RemoveChild(other.Get());
            }
        }
        root->GetContext()->SetHoverTarget(nullptr);
        root->RemoveChild(top.Get());
    }

    TEST_F(StyleStateApply, AResizeNoRuleReadsKeepsTheListsKeptForOtherStates)
    {
        // The window grows from 400 to 800 pixels wide between hover toggles that take kept
        // lists. When no rule reads the size, the next toggles take the kept lists still (no
        // cascade: a restyle count of 0); when a media condition flips, a hover rule reads the
        // viewport or the widget's own declaration does, the first toggle cascades again. Every
        // toggle ends as a restyle from scratch at the new size does.
        const char* const base = ".b { width: 30px; height: 20px; background-color: #404040 } "
                                 ".b:hover { background-color: #a0a0a0; opacity: 0.5 } ";
        struct Case
        {
            const char* name;
            const char* rules;
            const char* inlineWidth; // the widget's own width declaration, or none
            bool keeps;
        };
        const Case cases[] = {
            {"no rule reads the size", "", nullptr, true},
            {"a media condition flips", "@media (min-width: 600px) { .b:hover { background-color: #00ff00 } }", nullptr, false},
            {"a media condition that holds at both sizes", "@media (min-width: 300px) { .b:hover { opacity: 0.25 } }", nullptr,
             true},
            {"a hover rule reads the viewport", ".b:hover { box-shadow: 0px 0px 2vw #000000 }", nullptr, false},
            {"the widget's own width reads the viewport", "", "5vw", false},
        };
        auto sized = [](StyleEngine& engine, f32 width) {
            MediaEnvironment media = engine.GetMediaEnvironment();
            media.width = width;
            media.height = 300.0f;
            engine.SetMediaEnvironment(media);
        };
        for (const Case& c : cases)
        {
            const std::string sheet = std::string(base) + c.rules;
            // The sheet and the size set on the engine, the widget built under a top of its own.
            auto made = [&](StyleEngine& engine, core::Ref<Node>& top, f32 width) {
                engine.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
                sized(engine, width);
                top = Make<Node>();
                root->AddChild(top.Get());
                core::Ref<Widget> widget = Build(*top);
                if (c.inlineWidth != nullptr)
                    widget->SetInlineDeclaration("width", c.inlineWidth);
                return widget;
            };
            StyleEngine engine;
            core::Ref<Node> top;
            core::Ref<Widget> b = made(engine, top, 400.0f);
            engine.Update(*top);
            for (int toggle = 0; toggle < 4; ++toggle)
            {
                SetState(*b, toggle % 2 == 0 ? 1u : 0u);
                engine.Update(*top);
            }
            sized(engine, 800.0f);
            engine.Update(*top);
            u64 kept = 0;
            for (int toggle = 0; toggle < 4; ++toggle)
            {
                const std::string where = std::string(c.name) + " toggle " + std::to_string(toggle);
                const u64 before = engine.GetKeptStateRestyles();
                SetState(*b, toggle % 2 == 0 ? 1u : 0u);
                engine.Update(*top);
                kept += engine.GetKeptStateRestyles() - before;
                if (c.keeps)
                {
                    EXPECT_EQ(engine.GetRestyledCount(), 0) << where;
                }
                StyleEngine fresh;
                core::Ref<Node> other;
                core::Ref<Widget> twin = made(fresh, other, 800.0f);
                SetState(*twin, toggle % 2 == 0 ? 1u : 0u);
                fresh.Update(*other);
                ExpectSameStyle(*b, *twin, where);
                root->RemoveChild(other.Get());
            }
            // A toggle that cascades learns the state it left: the toggles after it take kept lists.
            EXPECT_EQ(kept, c.keeps ? 4u : 3u) << c.name;
            root->RemoveChild(top.Get());
        }
    }

    TEST_F(StyleStateApply, AKeptListGoesWithAnyChangeBeyondTheState)
    {
        // Between hover toggles that take kept lists, something else changes what the widget's
        // cascade is made from: a class, an inline declaration, its parent's inherited colour, a
        // rule's declaration, the media. The next toggles cascade again and end as a restyle from
        // scratch does.
        const char* const sheet = ".b { width: 30px; height: 20px; background-color: #404040 } "
                                  ".b:hover { background-color: #a0a0a0 } .b.z:hover { background-color: #00ff00 } "
                                  ".p.q .b:hover { background-color: #0000ff }";
        struct Case
        {
            const char* name;
            void (*change)(StyleEngine& engine, Widget& panel, Widget& b);
        };
        const Case cases[] = {
            {"a class", [](StyleEngine&, Widget&, Widget& b) { static_cast<UIWidget&>(b).AddClass("z"); }},
            {"an inline declaration", [](StyleEngine&, Widget&, Widget& b) { b.SetInlineDeclaration("opacity", "0.5"); }},
            {"an ancestor's class", [](StyleEngine&, Widget& panel, Widget&) { static_cast<UIWidget&>(panel).AddClass("q"); }},
            {"the inherited colour", [](StyleEngine&, Widget& panel, Widget&) { panel.SetInlineDeclaration("color", "#ff0000"); }},
            {"a rule's declaration",
             [](StyleEngine& engine, Widget&, Widget&) {
                 StyleRule& rule = const_cast<StyleRule&>(engine.GetThemeSheet().Rules()[1]);
                 engine.SetRuleDeclaration(rule, "background-color", "#123456");
             }},
            {"the media",
             [](StyleEngine& engine, Widget&, Widget&) {
                 MediaEnvironment media = engine.GetMediaEnvironment();
                 media.width += 100.0f;
                 engine.SetMediaEnvironment(media);
             }},
        };
        for (const Case& c : cases)
        {
            StyleEngine engine;
            engine.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
            core::Ref<Node> top = Make<Node>();
            root->AddChild(top.Get());
            core::Ref<Widget> b = Build(*top);
            Widget& panel = *static_cast<Widget*>(b->GetParent());
            engine.Update(*top);
            for (int toggle = 0; toggle < 4; ++toggle)
            {
                SetState(*b, toggle % 2 == 0 ? 1u : 0u);
                engine.Update(*top);
            }
            ASSERT_GT(engine.GetKeptStateRestyles(), 0u) << c.name;
            c.change(engine, panel, *b);
            engine.Update(*top);
            for (int toggle = 0; toggle < 4; ++toggle)
            {
                SetState(*b, toggle % 2 == 0 ? 1u : 0u);
                engine.Update(*top);
                // The same change made to a twin under an engine of its own, restyled once.
                StyleEngine fresh;
                fresh.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
                core::Ref<Node> other = Make<Node>();
                root->AddChild(other.Get());
                core::Ref<Widget> twin = Build(*other);
                c.change(fresh, *static_cast<Widget*>(twin->GetParent()), *twin);
                SetState(*twin, toggle % 2 == 0 ? 1u : 0u);
                fresh.Update(*other);
                ExpectSameStyle(*b, *twin, std::string(c.name) + " toggle " + std::to_string(toggle));
                root->RemoveChild(other.Get());
            }
            root->RemoveChild(top.Get());
        }
    }

    TEST(StyleStatePaintDifference, AKeptDifferenceFollowsChangesOfTheListItCameFrom)
    {
        // The difference from one store to another is kept with the second: a change of the
        // first's declarations in place (its only list writes them) is seen, so a layout
        // difference written after the first answer sends the widget to the whole list.
        StyleDeclarationList to = guitest::List({{"width", "30px"}, {"background-color", "#ff0000"}, {"opacity", "0.5"}});
        StyleDeclarationList from = guitest::List({{"width", "30px"}, {"background-color", "#00ff00"}});
        core::Ref<Widget> w = Make<Widget>();
        // Two applications give the store what it keeps (the first is not kept).
        ApplyDeclarations(*w, from, nullptr, nullptr, guitest::kContext);
        ApplyDeclarations(*w, to, nullptr, nullptr, guitest::kContext);
        ApplyDeclarations(*w, to, nullptr, nullptr, guitest::kContext);
        ApplyDeclarations(*w, from, nullptr, nullptr, guitest::kContext);
        EXPECT_EQ(ApplyChangedPaintDeclarations(*w, to, from, nullptr, guitest::kContext), 2);
        EXPECT_EQ(w->GetOpacity(), 0.5f);
        EXPECT_EQ(ApplyChangedPaintDeclarations(*w, to, from, nullptr, guitest::kContext), 2);
        from.SetFromText("padding-top", "5px", false);
        EXPECT_EQ(ApplyChangedPaintDeclarations(*w, to, from, nullptr, guitest::kContext), -1);
        from.Remove("padding-top");
        EXPECT_EQ(ApplyChangedPaintDeclarations(*w, to, from, nullptr, guitest::kContext), 2);
        // A name outside the table (a reflected property, say) takes the whole list.
        StyleDeclarationList unlisted = guitest::List({{"width", "30px"}, {"background-color", "#00ff00"}, {"size", "3px"}});
        EXPECT_EQ(ApplyChangedPaintDeclarations(*w, to, unlisted, nullptr, guitest::kContext), -1);
    }

    // A property code set is kept through the node's next restyles, a class toggled on it and
    // its sheet set again, whatever rule the class brings: the clip as opacity, and a direction or
    // padding set to the value the node already held. The clip is also read from the drawing.
    TEST_F(StyleStateApply, APropertySetInCodeOutlivesTheNextRestyles)
    {
        struct Case
        {
            const char* name;
            std::function<void(Widget&)> set;
            std::function<bool(Widget&)> kept;
            bool drawsClip = false;
        };
        const Case cases[] = {
            {"the clip", [](Widget& w) { w.SetClipChildren(true); }, [](Widget& w) { return w.GetClipChildren(); }, true},
            {"the clip taken off", [](Widget& w) { w.SetClipChildren(false); },
             [](Widget& w) { return !w.GetClipChildren(); }},
            {"opacity", [](Widget& w) { w.SetOpacity(0.5f); }, [](Widget& w) { return w.GetOpacity() == 0.5f; }},
            {"the direction it had", [](Widget& w) { w.SetDirection(0); }, [](Widget& w) { return w.GetDirection() == 0; }},
            {"the padding it had", [](Widget& w) { w.SetPadding({0.0f, 0.0f, 0.0f, 0.0f}); },
             [](Widget& w) { return w.GetPaddingPixels().left == 0.0f; }},
        };
        // ".q" sets neither overflow nor opacity, but a direction and a padding. The panel's clip is
        // drawn in its own units, after its transform.
        const char* const sheet = ".p { background-color: #404040 } .q { background-color: #ff0000; direction: rtl; "
                                  "padding-left: 9px }";
        for (const Case& c : cases)
        {
            StyleEngine styles;
            styles.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
            guitest::FixedSize(root.Get(), 320, 200);
            root->SetViewportSize(320, 200);
            core::Ref<Widget> panel = Add(root.Get(), "panel", {"p"});
            guitest::Place(panel.Get(), 10, 10, 100, 50);
            core::Ref<Widget> child = Add(panel.Get(), "label");
            guitest::Place(child.Get(), 80, 30, 100, 50);
            styles.Update(*root);
            c.set(*panel);
            const auto expectKept = [&](const char* after) {
                EXPECT_TRUE(c.kept(*panel)) << c.name << " after " << after;
                if (!c.drawsClip)
                    return;
                root->LayoutPass();
                RecordingCanvas canvas;
                root->Draw(&canvas);
                const std::string log(canvas.Log().CStr());
                EXPECT_NE(log.find("PushClip 0 0 100 50"), std::string::npos) << c.name << " after " << after << "\n" << log;
            };
            expectKept("the set");
            static_cast<UIWidget&>(*panel).AddClass("q");
            styles.Update(*root);
            expectKept("a class toggled on");
            static_cast<UIWidget&>(*panel).RemoveClass("q");
            styles.Update(*root);
            expectKept("the class toggled off");
            styles.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
            styles.Update(*root);
            expectKept("the sheet set again");
            root->RemoveChild(panel.Get());
        }
    }
} // namespace
