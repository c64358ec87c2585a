// What the style engine keeps between nodes and passes gives what a fresh computation gives: the
// parse of a list's font size kept by its store, the holders of attached sheets found once, cascades
// kept for nodes with many matched rules, and the bucket keys of widgets with many classes.

#include "Gui/Node.h"
#include "Gui/Style/StyleEngine.h"
#include "StyleTestSupport.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui;
using guitest::Make;
using guitest::RecyclingAllocator;
using guitest::Str;
using guitest::Widget;
using guitest::Add;

namespace
{
    class StyleReuseTest : public guitest::TestGui
    {
    protected:
        void Sheet(const char* text) { engine.SetThemeSheet(StyleSheet::Parse(text, "theme", nullptr)); }
        void Pass() { engine.Update(*root); }
        std::string TextOf(const Node& node, const char* name)
        {
            const StyleDeclarationList* list = engine.GetCachedDeclarations(node);
            const StyleDeclaration* d = list != nullptr ? list->FindDeclaration(name) : nullptr;
            return d != nullptr ? Str(d->text) : std::string("(none)");
        }
        StyleEngine engine;
    };

    // The kept parse follows every change of the declarations, and a list that shares the store
    // until the other one changes keeps its own answer.
    TEST(StyleFontSizeLength, TheKeptParseFollowsTheListsDeclarations)
    {
        StyleDeclarationList a;
        EXPECT_EQ(a.FontSizeLength(), nullptr);
        a.SetFromText("font-size", " 2em ", false);
        a.SetFromText("width", "4px", false);
        ASSERT_NE(a.FontSizeLength(), nullptr);
        EXPECT_EQ(a.FontSizeLength()->value, 2.0f);
        EXPECT_EQ(a.FontSizeLength()->unit, static_cast<i32>(LengthUnit::Em));

        StyleDeclarationList b = a;
        ASSERT_EQ(b.FontSizeLength(), a.FontSizeLength()) << "copies share the store and its parse";
        b.SetFromText("font-size", "12px", false);
        ASSERT_NE(b.FontSizeLength(), nullptr);
        EXPECT_EQ(b.FontSizeLength()->value, 12.0f);
        EXPECT_EQ(b.FontSizeLength()->unit, static_cast<i32>(LengthUnit::Px));
        EXPECT_EQ(a.FontSizeLength()->value, 2.0f);
        EXPECT_EQ(a.FontSizeLength()->unit, static_cast<i32>(LengthUnit::Em));

        // Texts that are no length, a removal, and a list rewritten from another.
        b.SetDeclaration("font-size", "large-ish", StyleValue(), false);
        EXPECT_EQ(b.FontSizeLength(), nullptr);
        b.SetDeclaration("font-size", "3rem", StyleValue(), false);
        ASSERT_NE(b.FontSizeLength(), nullptr);
        EXPECT_EQ(b.FontSizeLength()->value, 3.0f);
        EXPECT_EQ(b.FontSizeLength()->unit, static_cast<i32>(LengthUnit::Rem));
        b.Remove("font-size");
        EXPECT_EQ(b.FontSizeLength(), nullptr);
        b.CopyIntoOwnStore(a);
        ASSERT_NE(b.FontSizeLength(), nullptr);
        EXPECT_EQ(b.FontSizeLength()->value, 2.0f);
        b.Clear();
        EXPECT_EQ(b.FontSizeLength(), nullptr);
    }

    // Two alike labels share a cascade and its store: a font size given to one of them (inline, by
    // a class) moves its em lengths and never the other's, and a new root font size reaches both
    // through the same kept parse.
    TEST_F(StyleReuseTest, EmLengthsFollowEachNodesOwnFontSize)
    {
        Sheet(".e { width: 2em; font-size: 1.5em } .r { font-size: 2rem }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        core::Ref<Widget> a = Add(panel.Get(), "label", {"e"});
        core::Ref<Widget> b = Add(panel.Get(), "label", {"e"});
        Pass();
        // 2em of 1.5 x 16px.
        EXPECT_EQ(a->GetComputedStyle()->width.value, 48.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 48.0f);
        EXPECT_EQ(engine.GetCachedDeclarations(*a)->Store(), engine.GetCachedDeclarations(*b)->Store());

        b->SetInlineDeclaration("font-size", "3em");
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 48.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 96.0f);

        ASSERT_TRUE(b->RemoveInlineDeclaration("font-size"));
        b->AddClass("r");
        b->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(TextOf(*b, "font-size"), "2rem");
        EXPECT_EQ(b->GetComputedStyle()->width.value, 64.0f);
        EXPECT_EQ(a->GetComputedStyle()->width.value, 48.0f);

        engine.SetRootFontSize(10.0f);
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 30.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 40.0f);
    }

    // A restyle outside a pass after the holder of a sheet went, with a node made in its place
    // (often at its address) before any pass dropped the sheet: the new node's children never
    // take the gone holder's sheet; and a holder's children that move out leave its sheet behind.
    TEST_F(StyleReuseTest, AttachedSheetsReachOnlyTheirHoldersLiveSubtrees)
    {
        Sheet(".q { width: 1px }");
        RecyclingAllocator recycler;
        core::Ref<Widget> screen = core::MakeRef<Widget>(&recycler);
        screen->SetTag("panel");
        root->AddChild(screen.Get());
        core::Ref<Widget> item = Add(screen.Get(), "label", {"q"});
        ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(".q { width: 5px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(item->GetComputedStyle()->width.value, 5.0f);

        const Node* gone = screen.Get();
        root->RemoveChild(screen.Get());
        screen->RemoveChild(item.Get());
        screen.Reset();
        item.Reset();
        core::Ref<Widget> next = core::MakeRef<Widget>(&recycler);
        ASSERT_EQ(static_cast<const Node*>(next.Get()), gone);
        next->SetTag("panel");
        root->AddChild(next.Get());
        core::Ref<Widget> child = Add(next.Get(), "label", {"q"});
        engine.RestyleNodeNow(*child);
        EXPECT_EQ(child->GetComputedStyle()->width.value, 1.0f);
        root->RemoveChild(next.Get());
        next->RemoveChild(child.Get());
        next.Reset();
        Pass();
        EXPECT_EQ(engine.GetAttachedSheetCount(), 0u);

        core::Ref<Widget> holder = Add(root.Get(), "panel");
        core::Ref<Widget> moving = Add(holder.Get(), "label", {"q"});
        ASSERT_TRUE(engine.AttachSheet(*holder, StyleSheet::Parse(".q { width: 7px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(moving->GetComputedStyle()->width.value, 7.0f);
        holder->RemoveChild(moving.Get());
        root->AddChild(moving.Get());
        engine.RestyleNodeNow(*moving);
        EXPECT_EQ(moving->GetComputedStyle()->width.value, 1.0f);
        // A second holder attached later is found, and its sheet comes after the first's.
        core::Ref<Widget> inner = Add(holder.Get(), "panel");
        core::Ref<Widget> deep = Add(inner.Get(), "label", {"q"});
        ASSERT_TRUE(engine.AttachSheet(*inner, StyleSheet::Parse(".q { width: 9px }", "inner", nullptr)));
        Pass();
        EXPECT_EQ(deep->GetComputedStyle()->width.value, 9.0f);
        engine.DetachSheet(*inner);
        Pass();
        EXPECT_EQ(deep->GetComputedStyle()->width.value, 7.0f);
    }

    // Nodes matching more rules than a kept cascade holds in itself: alike ones share one kept
    // cascade, and nodes that differ only in a late match, in its level or in their inline style
    // each get their own result.
    TEST_F(StyleReuseTest, KeptCascadesOfManyMatchesTellNodesApart)
    {
        std::string sheet;
        for (int i = 0; i < 11; ++i)
            sheet += ".m" + std::to_string(i) + " { --k" + std::to_string(i) + ": " + std::to_string(i) + " }";
        sheet += ".late { height: 3px } .other { height: 4px }";
        Sheet(sheet.c_str());
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        auto many = [&](const char* last) {
            core::Ref<Widget> w = Add(panel.Get(), "label");
            for (int i = 0; i < 11; ++i)
                w->AddClass(("m" + std::to_string(i)).c_str());
            w->AddClass(last);
            return w;
        };
        core::Ref<Widget> a = many("late"), b = many("late"), c = many("other"), d = many("late");
        d->SetInlineDeclaration("width", "2px");
        core::Ref<Widget> e = many("late");
        ASSERT_TRUE(engine.AttachSheet(*e, StyleSheet::Parse(".late { height: 5px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(engine.GetCachedDeclarations(*a)->Store(), engine.GetCachedDeclarations(*b)->Store());
        EXPECT_EQ(TextOf(*a, "height"), "3px");
        EXPECT_EQ(TextOf(*b, "height"), "3px");
        EXPECT_EQ(TextOf(*c, "height"), "4px");
        EXPECT_EQ(TextOf(*d, "height"), "3px");
        EXPECT_EQ(TextOf(*d, "width"), "2px");
        EXPECT_EQ(TextOf(*a, "width"), "(none)");
        EXPECT_EQ(TextOf(*e, "height"), "5px");
        ASSERT_NE(engine.GetCachedDeclarations(*a)->CustomProperties(), nullptr);
        EXPECT_EQ(engine.GetCachedDeclarations(*a)->CustomProperties()->Count(), 11u);

        // A fresh engine gives the same lists.
        StyleEngine fresh;
        fresh.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
        for (Widget* w : {a.Get(), b.Get(), c.Get(), d.Get()})
        {
            fresh.RestyleNodeNow(*w);
            const StyleDeclarationList* kept = engine.GetCachedDeclarations(*w);
            const StyleDeclarationList* made = fresh.GetCachedDeclarations(*w);
            ASSERT_NE(made, nullptr);
            ASSERT_EQ(kept->Declarations().Size(), made->Declarations().Size());
            for (usize i = 0; i < kept->Declarations().Size(); ++i)
            {
                EXPECT_EQ(Str(kept->Declarations()[i].name), Str(made->Declarations()[i].name));
                EXPECT_EQ(Str(kept->Declarations()[i].text), Str(made->Declarations()[i].text));
            }
        }
    }

    // A widget with more distinct classes than the keys hold in themselves, one of them twice:
    // every class's bucket is examined once, in class order.
    TEST(StyleRuleKeys, ManyClassesReachEachBucketOnce)
    {
        core::Ref<Widget> w = Make<Widget>();
        w->SetTag("label");
        w->SetId("top");
        for (int i = 0; i < 12; ++i)
            w->AddClass(("c" + std::to_string(i)).c_str());
        w->AddClass("c10");
        w->AddClass("");
        const WidgetRuleKeys keys(*w);
        EXPECT_TRUE(keys.hasId);
        EXPECT_TRUE(keys.hasTag);
        EXPECT_EQ(keys.classCount, 12u);

        StyleSheet sheet = StyleSheet::Parse(".c10 {} .c11.c0 {} .c3 {} label {} #top {} .c12 {}", "theme", nullptr);
        MediaEnvironment environment{};
        environment.width = 800.0f;
        environment.height = 600.0f;
        core::Array<RuleMatch> matches;
        CollectMatchingRules(sheet, *w, keys, environment, true, {}, 0, matches, 0, nullptr);
        auto texts = [](const core::Array<RuleMatch>& list) {
            std::string out;
            for (const RuleMatch& m : list)
                out += (out.empty() ? "" : " ") + Str(m.rule->GetSelectorText());
            return out;
        };
        SortMatches(matches);
        EXPECT_EQ(texts(matches), "label .c10 .c3 .c11.c0 #top");
        // The overload that makes the keys itself finds the same matches in the same order.
        core::Array<RuleMatch> again, unsorted;
        CollectMatchingRules(sheet, *w, keys, environment, true, {}, 0, unsorted, 0, nullptr);
        CollectMatchingRules(sheet, *w, environment, true, {}, 0, again, 0, nullptr);
        EXPECT_EQ(texts(again), texts(unsorted));
    }

    // Widgets with the same tag and classes share what those decide, and nothing else: their own
    // state (:disabled, :empty, :root), their place (a descendant rule), the media, their part and
    // the sheets that reach them each still tell them apart, pass after pass and after a sheet
    // is replaced.
    TEST_F(StyleReuseTest, AlikeWidgetsShareOnlyWhatTheirNamesDecide)
    {
        Sheet(".a { width: 1px } .a:disabled { width: 2px } .a:empty { height: 3px } :root { opacity: 0.25 } "
              ".box .a { max-width: 8px } @media (min-width: 500px) { .a { min-width: 4px } }");
        MediaEnvironment env = engine.GetMediaEnvironment();
        env.width = 400.0f;
        engine.SetMediaEnvironment(env);
        core::Ref<Widget> boxed = Add(root.Get(), "panel", {"box"});
        core::Ref<Widget> plain = Add(root.Get(), "panel");
        core::Ref<Widget> a1 = Add(boxed.Get(), "label", {"a"});
        core::Ref<Widget> a2 = Add(boxed.Get(), "label", {"a"});
        a2->SetEnabled(false);
        core::Ref<Widget> a3 = Add(boxed.Get(), "label", {"a"});
        core::Ref<Widget> inner = Add(a3.Get(), "label");
        core::Ref<Widget> b1 = Add(plain.Get(), "label", {"a"});
        Pass();
        EXPECT_EQ(TextOf(*a1, "width"), "1px");
        EXPECT_EQ(TextOf(*a2, "width"), "2px");
        EXPECT_EQ(TextOf(*a1, "height"), "3px");
        EXPECT_EQ(TextOf(*a3, "height"), "(none)");
        EXPECT_EQ(TextOf(*a1, "max-width"), "8px");
        EXPECT_EQ(TextOf(*b1, "max-width"), "(none)");
        EXPECT_EQ(TextOf(*b1, "min-width"), "(none)");
        EXPECT_EQ(TextOf(*a1, "opacity"), "(none)");

        a1->SetEnabled(true);
        a2->SetEnabled(true);
        a1->SetEnabled(false);
        a3->RemoveChild(inner.Get());
        a3->MarkStyleDirty(false);
        env.width = 600.0f;
        engine.SetMediaEnvironment(env);
        Pass();
        EXPECT_EQ(TextOf(*a1, "width"), "2px");
        EXPECT_EQ(TextOf(*a2, "width"), "1px");
        EXPECT_EQ(TextOf(*a3, "height"), "3px");
        EXPECT_EQ(TextOf(*a1, "min-width"), "4px");
        EXPECT_EQ(TextOf(*b1, "min-width"), "4px");

        // A sheet on one holder reaches its subtree only, and its replacement takes its place.
        ASSERT_TRUE(engine.AttachSheet(*plain, StyleSheet::Parse(".a { width: 9px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(TextOf(*b1, "width"), "9px");
        EXPECT_EQ(TextOf(*a2, "width"), "1px");
        ASSERT_TRUE(engine.AttachSheet(*plain, StyleSheet::Parse(".a { width: 7px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(TextOf(*b1, "width"), "7px");
        engine.DetachSheet(*plain);
        Pass();
        EXPECT_EQ(TextOf(*b1, "width"), "1px");
    }

    // Alike widgets take the list an earlier one came out as only when everything it was made of
    // is the same: the parent's current colour (panels under one coloured panel share it while
    // their custom properties differ) and custom properties (shared by panels of different
    // colours under one panel that sets them), the inline style and the rules their places decide
    // (also past the 64th such rule); and each of those changed later reaches them.
    TEST_F(StyleReuseTest, AlikeWidgetsTakeAnEarlierListOnlyWithTheSameInputs)
    {
        std::string sheet = ".a { background-color: currentcolor; width: var(--w, 1px) } .red { color: #ff0000 } "
                            ".blue { color: #0000ff } .wide { --w: 5px } .narrow { --w: 2px }";
        for (int i = 0; i < 70; ++i)
            sheet += " .p" + std::to_string(i) + " .m { height: " + std::to_string(i) + "px }";
        Sheet(sheet.c_str());
        core::Ref<Widget> red = Add(root.Get(), "panel", {"red"});
        core::Ref<Widget> wide = Add(red.Get(), "panel", {"wide"});
        core::Ref<Widget> narrow = Add(red.Get(), "panel", {"narrow"});
        core::Ref<Widget> w1 = Add(wide.Get(), "label", {"a"});
        core::Ref<Widget> w2 = Add(wide.Get(), "label", {"a"});
        core::Ref<Widget> n1 = Add(narrow.Get(), "label", {"a"});
        core::Ref<Widget> inlined = Add(wide.Get(), "label", {"a"});
        core::Ref<Widget> inlinedToo = Add(wide.Get(), "label", {"a"});
        inlined->SetInlineDeclaration("height", "7px");
        inlinedToo->SetInlineDeclaration("height", "8px");
        core::Ref<Widget> wideToo = Add(root.Get(), "panel", {"wide"});
        core::Ref<Widget> reddish = Add(wideToo.Get(), "panel", {"red"});
        core::Ref<Widget> bluish = Add(wideToo.Get(), "panel", {"blue"});
        core::Ref<Widget> r1 = Add(reddish.Get(), "label", {"a"});
        core::Ref<Widget> b1 = Add(bluish.Get(), "label", {"a"});
        core::Ref<Widget> p64 = Add(root.Get(), "panel", {"p64"});
        core::Ref<Widget> p65 = Add(root.Get(), "panel", {"p65"});
        core::Ref<Widget> at64 = Add(p64.Get(), "label", {"m"});
        core::Ref<Widget> at65 = Add(p65.Get(), "label", {"m"});
        struct Expect
        {
            Widget* node;
            const char* background;
            const char* width;
            const char* height;
        };
        auto check = [&](std::initializer_list<Expect> expects, const char* when) {
            for (const Expect& e : expects)
            {
                EXPECT_EQ(TextOf(*e.node, "background-color"), e.background) << when;
                EXPECT_EQ(TextOf(*e.node, "width"), e.width) << when;
                EXPECT_EQ(TextOf(*e.node, "height"), e.height) << when;
            }
        };
        Pass();
        check({{w1.Get(), "#ff0000", "5px", "(none)"},
               {w2.Get(), "#ff0000", "5px", "(none)"},
               {n1.Get(), "#ff0000", "2px", "(none)"},
               {inlined.Get(), "#ff0000", "5px", "7px"},
               {inlinedToo.Get(), "#ff0000", "5px", "8px"},
               {r1.Get(), "#ff0000", "5px", "(none)"},
               {b1.Get(), "#0000ff", "5px", "(none)"},
               {at64.Get(), "(none)", "(none)", "64px"},
               {at65.Get(), "(none)", "(none)", "65px"}},
              "first pass");
        EXPECT_EQ(engine.GetCachedDeclarations(*w1)->Store(), engine.GetCachedDeclarations(*w2)->Store());

        wide->RemoveClass("wide");
        wide->AddClass("narrow");
        reddish->RemoveClass("red");
        reddish->AddClass("blue");
        inlined->SetInlineDeclaration("height", "9px");
        inlined->MarkStyleDirty(false);
        Pass();
        check({{w1.Get(), "#ff0000", "2px", "(none)"},
               {n1.Get(), "#ff0000", "2px", "(none)"},
               {inlined.Get(), "#ff0000", "2px", "9px"},
               {inlinedToo.Get(), "#ff0000", "2px", "8px"},
               {r1.Get(), "#0000ff", "5px", "(none)"},
               {b1.Get(), "#0000ff", "5px", "(none)"}},
              "inputs changed");
    }

    // A part's rules are decided with the part's own state: alike widgets whose parts are in
    // different states each get their part's rules.
    TEST_F(StyleReuseTest, PartStatesDecideAPartsRules)
    {
        StyleSheet sheet = StyleSheet::Parse(".a::thumb { width: 1px } .a::thumb:hover { width: 2px }", "t", nullptr);
        core::Ref<Widget> w = Add(root.Get(), "label", {"a"});
        const WidgetRuleKeys keys(*w);
        MediaEnvironment environment;
        for (const u32 state : {0u, static_cast<u32>(pseudo::kHover)})
        {
            core::Array<RuleMatch> decided, candidates, direct;
            CollectRuleCandidates(sheet, *w, keys, environment, "thumb", 0, state, ~0u, decided, candidates);
            CollectMatchingRules(sheet, *w, keys, environment, true, "thumb", 0, direct, state, nullptr);
            EXPECT_TRUE(candidates.IsEmpty());
            EXPECT_EQ(decided.Size(), direct.Size()) << "part state " << state;
        }
    }
} // namespace
