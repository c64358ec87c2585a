// The style engine over a Gui's root: what each pass restyles (first pass, state changes widened by
// the rule index, sibling and structural rules, viewport changes), the address-keyed caches with
// their registry (entries going with their nodes, purge threshold, a node made at a dead node's
// address), imports (cycles, diamonds, the depth and count bounds) and font-face names.

#include "Core/Log.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleEngine.h"
#include "StyleTestSupport.h"
#include "TestGui.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <gtest/gtest.h>

#include <map>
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
    class StyleEngineTest : public guitest::TestGui
    {
    protected:
        void Sheet(const char* text) { engine.SetThemeSheet(StyleSheet::Parse(text, "theme", nullptr)); }
        i32 Pass()
        {
            engine.Update(*root);
            return engine.GetRestyledCount();
        }
        StyleEngine engine;
    };

    TEST_F(StyleEngineTest, TheFirstPassRestylesEveryWidgetAndACleanTreeNothing)
    {
        Sheet("panel { opacity: 0.5 } label { width: 10px }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        Add(panel.Get(), "label");
        Add(panel.Get(), "label");
        core::Ref<Node> plain = Make<Node>();
        panel->AddChild(plain.Get());
        Add(plain.Get(), "label");
        EXPECT_EQ(Pass(), 4);
        EXPECT_EQ(panel->GetOpacity(), 0.5f);
        EXPECT_EQ(root->GetFrameStats()->restyled, 4u);
        EXPECT_EQ(Pass(), 0);
    }

    TEST_F(StyleEngineTest, APassWithNothingFlaggedStillHandsOnTheDeferredFocus)
    {
        // The pass over a clean tree enters nothing, and the focus a script asked for while the
        // tree was being styled is still given once the pass is over.
        Sheet("panel { opacity: 0.5 }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        core::Ref<Widget> field = Add(panel.Get(), "panel");
        field->SetFocusable(true);
        EXPECT_EQ(Pass(), 2);
        root->GetContext()->SetDeferredFocus(field.Get());
        EXPECT_EQ(Pass(), 0);
        EXPECT_TRUE(field->IsFocused());
        EXPECT_EQ(root->GetContext()->GetDeferredFocus(), nullptr);
    }

    TEST_F(StyleEngineTest, StateChangesRestyleWhatTheRuleIndexNames)
    {
        struct Case
        {
            const char* sheet;
            int hovered; // index into the widgets below
            i32 restyled;
        };
        // widgets: 0 panel.menu > [1 label.item, 2 label.item]; 3 panel.tab; 4 panel.tab > 5 label.item
        const Case cases[] = {
            {".menu:hover .item { opacity: 0.5 }", 0, 2}, // the menu's items (no rule sees the menu's own hover)
            {".menu:hover .item { opacity: 0.5 }", 3, 0}, // another widget: nothing
            {".a:hover { opacity: 0.5 }", 0, 0},          // no rule can match the node: nothing
            {".menu:hover { opacity: 0.5 }", 0, 1},       // a rule sees it: the node only
            {"label:hover { opacity: 0.5 }", 1, 1},       // by its tag
            {":hover { opacity: 0.5 }", 3, 1},            // a rule for every node
            {".tab::scrollbar-thumb:hover { opacity: 0.5 }", 3, 1}, // a part's state follows the node's
            {".menu::scrollbar-thumb:hover { opacity: 0.5 }", 3, 0}, // a part's rule for other nodes
            {".tab:hover + .tab { opacity: 0.5 }", 3, 2}, // the later sibling with its subtree
            {":not(.x:hover) .y { opacity: 0.5 }", 3, 1}, // unrestricted, but no descendants here
            {":not(.x:hover) .y { opacity: 0.5 }", 4, 2}, // unrestricted: descendants restyle
        };
        for (const Case& c : cases)
        {
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(c.sheet, "theme", nullptr));
            core::Ref<Node> top = Make<Node>();
            root->AddChild(top.Get());
            std::vector<core::Ref<Widget>> w;
            w.push_back(Add(top.Get(), "panel", {"menu"}));
            w.push_back(Add(w[0].Get(), "label", {"item"}));
            w.push_back(Add(w[0].Get(), "label", {"item"}));
            w.push_back(Add(top.Get(), "panel", {"tab"}));
            w.push_back(Add(top.Get(), "panel", {"tab"}));
            w.push_back(Add(w[4].Get(), "label", {"item"}));
            fresh.Update(*root);
            w[c.hovered]->SetHovered(true);
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), c.restyled) << c.sheet << " hovering " << c.hovered;
            root->RemoveChild(top.Get());
        }
    }

    TEST_F(StyleEngineTest, AStateChangeEntersItsNodeAndAncestorsNotTheSiblingsBeside)
    {
        // A panel of n labels, one hovered after a clean pass, at n and 4n: the pass enters the
        // root's chain down to the label, whatever the panel holds; a pass with nothing flagged
        // enters no node at all.
        for (const int n : {8, 32})
        {
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(".item:hover { opacity: 0.5 }", "theme", nullptr));
            core::Ref<Widget> panel = Add(root.Get(), "panel");
            std::vector<core::Ref<Widget>> items;
            for (int i = 0; i < n; ++i)
                items.push_back(Add(panel.Get(), "label", {"item"}));
            fresh.Update(*root);
            EXPECT_GE(fresh.GetNodesEntered(), static_cast<u64>(n + 2)) << n;
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetNodesEntered(), 0u) << n;
            items[static_cast<usize>(n / 2)]->SetHovered(true);
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), 1) << n;
            EXPECT_EQ(fresh.GetNodesEntered(), 3u) << n;
            EXPECT_EQ(items[static_cast<usize>(n / 2)]->GetOpacity(), 0.5f);
            EXPECT_EQ(items[0]->GetOpacity(), 1.0f);
            // A change the children inherit from still reaches every one of them.
            panel->MarkStyleDirty(true);
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), n + 1) << n;
            root->RemoveChild(panel.Get());
        }
    }

    TEST_F(StyleEngineTest, AMovedHoverRestylesOnlyTheNodesARuleSeesItOn)
    {
        // The hover moves between two buttons at the ends of chains of d panels, as a pointer
        // moves it (every ancestor hovered too); only the buttons have a hover rule: at d and 4d
        // the pass restyles the two buttons, not the chains above them. The button the hover
        // leaves takes the list it had before its hover, with no cascade: it is not counted.
        for (const int d : {2, 8})
        {
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(".b:hover { opacity: 0.5 } .p { opacity: 0.9 }", "theme", nullptr));
            core::Ref<Node> top = Make<Node>();
            root->AddChild(top.Get());
            std::vector<core::Ref<Widget>> chains[2];
            for (std::vector<core::Ref<Widget>>& chain : chains)
            {
                Node* parent = top.Get();
                for (int i = 0; i < d; ++i)
                {
                    chain.push_back(Add(parent, "panel", {"p"}));
                    parent = chain.back().Get();
                }
                chain.push_back(Add(parent, "button", {"b"}));
            }
            fresh.Update(*root);
            for (const core::Ref<Widget>& node : chains[0])
                node->SetHovered(true);
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), 1) << d;
            for (const core::Ref<Widget>& node : chains[0])
                node->SetHovered(false);
            for (const core::Ref<Widget>& node : chains[1])
                node->SetHovered(true);
            const u64 keptBefore = fresh.GetKeptStateRestyles();
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), 1) << d;
            EXPECT_EQ(fresh.GetKeptStateRestyles() - keptBefore, 1u) << d;
            EXPECT_EQ(chains[0].back()->GetOpacity(), 1.0f);
            EXPECT_EQ(chains[1].back()->GetOpacity(), 0.5f);
            EXPECT_EQ(chains[1][0]->GetOpacity(), 0.9f);
            // A change beside the hover still restyles the node it marks.
            chains[1][0]->SetHovered(false);
            chains[1][0]->MarkStyleDirty(false);
            fresh.Update(*root);
            EXPECT_EQ(fresh.GetRestyledCount(), 1) << d;
            root->RemoveChild(top.Get());
        }
    }

    TEST_F(StyleEngineTest, TheRuleIndexRecordsMasksCompoundsAndConditions)
    {
        Sheet(".menu:hover .item {} .tab:hover + .tab {} li:first-child > a {} @media (min-width: 10px) { .m {} }"
              "@media print { .p {} } .w { width: 50vmin }");
        EXPECT_EQ(engine.GetAncestorStateMask(), pseudo::kHover);
        EXPECT_EQ(engine.GetSiblingStateMask(), pseudo::kHover);
        EXPECT_TRUE(engine.HasStructuralRules());
        EXPECT_EQ(engine.GetMediaConditionCount(), 1u);
        EXPECT_FALSE(engine.UsesViewportUnitsInSheets());
        core::Ref<Widget> li = Add(root.Get(), "li");
        core::Ref<Widget> div = Add(root.Get(), "div");
        EXPECT_TRUE(engine.ChildMayDependOnStructure(*li));
        EXPECT_FALSE(engine.ChildMayDependOnStructure(*div));
        Sheet(".w { width: 50vw }");
        EXPECT_TRUE(engine.UsesViewportUnitsInSheets());

        struct Text
        {
            const char* text;
            bool uses;
        } texts[] = {{"10vw", true}, {".5vh", true}, {"2.vw", true}, {"calc(100vh - 2rem)", true}, {"10vmin", false},
                     {"10vmax", false}, {"overflow", false}, {"vw", false}, {"a vw", false}};
        for (const Text& t : texts)
            EXPECT_EQ(UsesViewportUnits(t.text), t.uses) << t.text;
    }

    // What the index tells of a sheet's declarations: a viewport unit anywhere, and a value reading
    // the parent's (inherit, a var() of an ordinary name), in any declaration of any rule, before or
    // after the other kind, and never for values that only look alike.
    TEST_F(StyleEngineTest, TheRuleIndexFindsViewportUnitsAndParentReadsInAnyDeclaration)
    {
        struct Case
        {
            const char* sheet;
            bool viewport;
            bool readsParent;
        } cases[] = {
            {".a { width: 1px; overflow: visible; height: 2px }", false, false},
            {".a { width: 1px } .b { height: 2px; margin: 3vw }", true, false},
            {".a { width: 10vmin; height: var(--h, 2px) }", false, false},
            {".a { width: inherit }", false, true},
            {".a { width: inherited; height: inheritx }", false, false},
            {".a { width: 1px } .b { margin: 1px; height: var(width) }", false, true},
            {".a { width: 5vh; height: inherit }", true, true},
            {".a { height: inherit } .b { width: 1px; margin: calc(2vw + 1px) }", true, true},
            {".a { width: var(--w) } .b { height: 3vh; margin: var(margin-left, 1px) }", true, true},
            {".a { width: 1px !important; height: inherit !important }", false, true},
            {".a { overflow: visible; font-family: DejaVu, vs; b: 2v w }", false, false},
            {".a { b: vwx; c: 1vhx } .b { d: av; e: v }", false, false},
            {".a { b: x; c: 1vw }", true, false},
            {".a { b: vvar(width) }", false, true},
            {".a { b: calc(1px + var(margin-top)) }", false, true},
        };
        for (const Case& c : cases)
        {
            // A sheet read so restyles the child of a parent whose ordinary declarations changed.
            const std::string sheet = std::string(c.sheet) + " .b { opacity: 0.5 }";
            Sheet(sheet.c_str());
            EXPECT_EQ(engine.UsesViewportUnitsInSheets(), c.viewport) << c.sheet;
            core::Ref<Widget> parent = Add(root.Get(), "panel");
            Add(parent.Get(), "label");
            Pass();
            parent->AddClass("b");
            parent->MarkStyleDirty(false);
            EXPECT_EQ(Pass(), c.readsParent ? 2 : 1) << c.sheet;
            root->RemoveChild(parent.Get());
        }
    }

    TEST_F(StyleEngineTest, StructuralRulesRestyleChildrenWhenTheListChanges)
    {
        Sheet("li:first-child > a { opacity: 0.5 } li { width: 1px }");
        core::Ref<Widget> list = Add(root.Get(), "ul");
        core::Ref<Widget> first = Add(list.Get(), "li");
        Add(first.Get(), "a");
        core::Ref<Widget> second = Add(list.Get(), "li");
        Add(second.Get(), "a");
        Pass();
        // A new first item: every child of the list restyles, and the "li" subtrees with them.
        core::Ref<Widget> added = Make<Widget>();
        added->SetTag("li");
        list->InsertChild(added.Get(), 0);
        EXPECT_EQ(Pass(), 6);
    }

    TEST_F(StyleEngineTest, ClassAndIdChangesLeftOfASiblingCombinatorRestyleTheLaterSiblings)
    {
        // The change is made on the second of five rows after a clean pass (through the widget's
        // own class calls, which mark it); the rows it reaches
        // through the combinator take the rule, the others stay, and undoing it undoes them.
        struct Case
        {
            const char* sheet;
            void (*change)(Widget&);
            void (*undo)(Widget&);
            const char* styled; // opacity 0.5 per row, '1' styled
        };
        const Case cases[] = {
            {".selected + row { opacity: 0.5 }", [](Widget& w) { w.UIWidget::AddClass("selected"); },
             [](Widget& w) { w.RemoveClass("selected"); }, "00100"},
            {".selected ~ row { opacity: 0.5 }", [](Widget& w) { w.AddClasses("selected other"); },
             [](Widget& w) { w.RemoveClasses("selected"); }, "00111"},
            {"#on ~ row { opacity: 0.5 }", [](Widget& w) { w.SetId("on"); }, [](Widget& w) { w.SetId(""); }, "00111"},
            {"picked + row { opacity: 0.5 }", [](Widget& w) { w.SetTag("picked"); }, [](Widget& w) { w.SetTag("row"); },
             "00100"},
            {":is(.selected + row) { opacity: 0.5 }", [](Widget& w) { w.UIWidget::AddClass("selected"); },
             [](Widget& w) { w.RemoveClass("selected"); }, "00100"},
        };
        for (const Case& c : cases)
        {
            Sheet(c.sheet);
            core::Ref<Widget> list = Add(root.Get(), "list");
            std::vector<core::Ref<Widget>> rows;
            for (int i = 0; i < 5; ++i)
                rows.push_back(Add(list.Get(), "row"));
            Pass();
            const auto styled = [&rows]() {
                std::string out;
                for (const core::Ref<Widget>& row : rows)
                    out += row->GetOpacity() == 0.5f ? '1' : '0';
                return out;
            };
            EXPECT_EQ(styled(), "00000") << c.sheet;
            c.change(*rows[1]);
            Pass();
            EXPECT_EQ(styled(), c.styled) << c.sheet;
            c.undo(*rows[1]);
            Pass();
            EXPECT_EQ(styled(), "00000") << c.sheet;
            root->RemoveChild(list.Get());
        }
    }

    TEST_F(StyleEngineTest, SiblingRulesMatchOverManySiblingsWithEachSiblingTriedOnceAPass)
    {
        // 2,000 children alternating a and b, child 10 of class x: each rule styles the children
        // its positions say, and the work of matching stays a few visits per child.
        struct Case
        {
            const char* sheet;
            bool (*styled)(int index, int n);
        };
        const Case cases[] = {
            {".x ~ b { opacity: 0.5 }", [](int i, int) { return i > 10 && i % 2 == 1; }},
            {".x + b { opacity: 0.5 }", [](int i, int) { return i == 11; }},
            {"b:nth-of-type(3n) { opacity: 0.5 }", [](int i, int) { return i % 2 == 1 && ((i + 1) / 2) % 3 == 0; }},
            {"b:nth-last-child(3) { opacity: 0.5 }", [](int i, int n) { return i == n - 3; }},
            {"a:nth-last-of-type(2) { opacity: 0.5 }", [](int i, int n) { return i == n - 4; }},
            {"a:first-of-type { opacity: 0.5 }", [](int i, int) { return i == 0; }},
            {"b:last-of-type { opacity: 0.5 }", [](int i, int n) { return i == n - 1; }},
            {"b:nth-child(2) { opacity: 0.5 }", [](int i, int) { return i == 1; }},
            {".x ~ a ~ b { opacity: 0.5 }", [](int i, int) { return i > 12 && i % 2 == 1; }},
        };
        const int n = 2000;
        for (const Case& c : cases)
        {
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(c.sheet, "theme", nullptr));
            core::Ref<Widget> list = Add(root.Get(), "list");
            std::vector<core::Ref<Widget>> kids;
            for (int i = 0; i < n; ++i)
                kids.push_back(Add(list.Get(), i % 2 == 0 ? "a" : "b"));
            kids[10]->AddClass("x");
            fresh.Update(*root);
            int wrong = 0;
            for (int i = 0; i < n; ++i)
                wrong += (kids[static_cast<usize>(i)]->GetOpacity() == 0.5f) != c.styled(i, n) ? 1 : 0;
            EXPECT_EQ(wrong, 0) << c.sheet;
            EXPECT_LE(fresh.GetSiblingWork(), static_cast<u64>(4 * n)) << c.sheet;
            root->RemoveChild(list.Get());
        }
    }

    TEST_F(StyleEngineTest, AWidthChangeRestylesOnlyInlineViewportUsers)
    {
        Sheet("panel { width: 10px } @media (min-width: 5000px) { panel { width: 20px } }");
        core::Ref<Widget> a = Add(root.Get(), "panel");
        core::Ref<Widget> b = Add(root.Get(), "panel");
        b->SetInlineDeclaration("width", "50vw");
        MediaEnvironment env = engine.GetMediaEnvironment();
        env.width = 800.0f;
        env.height = 600.0f;
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 2);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 400.0f);
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 0);
        env.width = 1000.0f;
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 1);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 500.0f);
        EXPECT_EQ(a->GetComputedStyle()->width.value, 10.0f);
        // The media condition flips: a full restyle.
        env.width = 6000.0f;
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 2);
        EXPECT_EQ(a->GetComputedStyle()->width.value, 20.0f);
        // Preferences always restyle everything; the input kind alone does not here.
        env.inputKind = 1;
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 0);
        env.flags[2] = 1;
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 2);
    }

    TEST_F(StyleEngineTest, InheritedChangesReachChildrenOnlyWhenSomethingTheyInheritChanged)
    {
        Sheet("panel { color: red } panel.b { color: blue } label { opacity: 0.5 }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        core::Ref<Widget> label = Add(panel.Get(), "label");
        Pass();
        EXPECT_EQ(label->GetTextColor().r, 1.0f);
        panel->SetInlineDeclaration("width", "5px");
        EXPECT_EQ(Pass(), 1);
        panel->AddClass("b");
        panel->MarkStyleDirty(false);
        EXPECT_EQ(Pass(), 2);
        EXPECT_EQ(label->GetTextColor().b, 1.0f);
    }

    TEST_F(StyleEngineTest, EntriesGoWithTheirNodesAndThePurgeThresholdFollowsTheLiveCount)
    {
        Sheet("label { width: 1px }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        std::vector<core::Ref<Widget>> labels;
        for (int i = 0; i < 300; ++i)
            labels.push_back(Add(panel.Get(), "label"));
        Pass();
        // 301 live entries: nothing stale, the threshold becomes twice the live count.
        EXPECT_EQ(engine.GetTrackedNodeCount(), 301u);
        EXPECT_EQ(engine.GetPurgeThreshold(), 602u);
        for (int i = 0; i < 200; ++i)
        {
            panel->RemoveChild(labels[i].Get());
            labels[i].Reset();
        }
        // The removed nodes took their entries with them, before any pass.
        EXPECT_EQ(engine.GetTrackedNodeCount(), 101u);
        for (int i = 0; i < 302; ++i)
            labels.push_back(Add(panel.Get(), "label"));
        Pass();
        EXPECT_EQ(engine.GetTrackedNodeCount(), 403u);
        EXPECT_EQ(engine.GetPurgeThreshold(), 602u);
        // Past the threshold the registry is walked once and the threshold doubles the live count.
        for (int i = 0; i < 200; ++i)
            labels.push_back(Add(panel.Get(), "label"));
        Pass();
        EXPECT_EQ(engine.GetTrackedNodeCount(), 603u);
        EXPECT_EQ(engine.GetPurgeThreshold(), 1206u);
        for (const core::Ref<Widget>& label : labels)
        {
            if (label)
            {
                EXPECT_NE(engine.GetCachedDeclarations(*label), nullptr);
            }
        }
    }

    TEST_F(StyleEngineTest, TwoEnginesOverOneTreeEachDropTheEntriesOfAGoneNodeAndAGoneEngineHearsNothing)
    {
        Sheet("label { width: 1px }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        core::Ref<Widget> a = Add(panel.Get(), "label");
        core::Ref<Widget> b = Add(panel.Get(), "label");
        core::Ref<Widget> c = Add(panel.Get(), "label");
        Pass();
        {
            StyleEngine other;
            other.SetThemeSheet(StyleSheet::Parse("label { width: 2px }", "other", nullptr));
            other.Update(*root);
            EXPECT_EQ(other.GetTrackedNodeCount(), 4u);
            panel->RemoveChild(a.Get());
            a.Reset();
            EXPECT_EQ(other.GetTrackedNodeCount(), 3u);
            EXPECT_EQ(engine.GetTrackedNodeCount(), 3u);
            // A node only removed (still held) keeps its entries.
            panel->RemoveChild(b.Get());
            EXPECT_EQ(other.GetTrackedNodeCount(), 3u);
            EXPECT_NE(other.GetCachedDeclarations(*b), nullptr);
        }
        // The other engine is gone: the table no longer reports to it.
        b.Reset();
        EXPECT_EQ(engine.GetTrackedNodeCount(), 2u);
        panel->RemoveChild(c.Get());
        c.Reset();
        EXPECT_EQ(engine.GetTrackedNodeCount(), 1u);
        // A node made afterwards is styled from scratch by the remaining engine.
        core::Ref<Widget> d = Add(panel.Get(), "label");
        Pass();
        EXPECT_EQ(engine.GetTrackedNodeCount(), 2u);
        EXPECT_EQ(d->GetComputedStyle()->width.value, 1.0f);
    }

    TEST_F(StyleEngineTest, ANodeMadeAtADeadNodesAddressStartsWithEmptyCaches)
    {
        RecyclingAllocator recycler;
        Sheet("#first { --v: 1; color: red } label { width: 1px }");
        core::Ref<Widget> first = core::MakeRef<Widget>(&recycler);
        first->SetId("first");
        root->AddChild(first.Get());
        Pass();
        const Node* address = first.Get();
        ASSERT_NE(engine.GetCachedDeclarations(*first), nullptr);
        EXPECT_TRUE(engine.GetCachedDeclarations(*first)->Has("color"));
        root->RemoveChild(first.Get());
        first.Reset();
        core::Ref<Widget> second = core::MakeRef<Widget>(&recycler);
        ASSERT_EQ(static_cast<const Node*>(second.Get()), address);
        EXPECT_EQ(engine.GetCachedDeclarations(*second), nullptr);
        // Restyled under the same address, it is a new node: a label without the first's colour.
        second->SetTag("label");
        root->AddChild(second.Get());
        Pass();
        ASSERT_NE(engine.GetCachedDeclarations(*second), nullptr);
        EXPECT_FALSE(engine.GetCachedDeclarations(*second)->Has("color"));
        EXPECT_EQ(second->GetComputedStyle()->width.value, 1.0f);
        root->RemoveChild(second.Get());
        second.Reset();
    }

    // The same declarations, by name, text and importance, in the same order.
    void ExpectSameLists(const StyleDeclarationList& a, const StyleDeclarationList& b, int node)
    {
        ASSERT_EQ(a.Declarations().Size(), b.Declarations().Size()) << "node " << node;
        for (usize i = 0; i < a.Declarations().Size(); ++i)
        {
            EXPECT_EQ(Str(a.Declarations()[i].name), Str(b.Declarations()[i].name)) << "node " << node;
            EXPECT_EQ(Str(a.Declarations()[i].text), Str(b.Declarations()[i].text)) << "node " << node;
            EXPECT_EQ(a.Declarations()[i].important, b.Declarations()[i].important) << "node " << node;
        }
        EXPECT_EQ(a.HasCurrentColor(), b.HasCurrentColor()) << "node " << node;
    }

    // Screens of more nodes than one block of stored lists come and go, each new node perhaps at a
    // dead one's address and in a slot a dead one freed: every node's stored list is its own, as an
    // engine that never saw the earlier screens computes it, and nothing of a gone node stays.
    TEST_F(StyleEngineTest, ScreensThatComeAndGoLeaveEachNodeItsOwnStoredList)
    {
        RecyclingAllocator recycler;
        Sheet(".a { color: red; width: 3px } .b { opacity: 0.5; height: 4px } label { min-width: 2px }");
        std::vector<core::Ref<Widget>> kept;
        for (int round = 0; round < 5; ++round)
        {
            core::Ref<Widget> screen = core::MakeRef<Widget>(&recycler);
            screen->SetTag("panel");
            root->AddChild(screen.Get());
            std::vector<core::Ref<Widget>> labels;
            for (int i = 0; i < 150; ++i)
            {
                core::Ref<Widget> label = core::MakeRef<Widget>(&recycler);
                label->SetTag("label");
                if ((i + round) % 3 == 0)
                    label->AddClass("a");
                else if ((i + round) % 3 == 1)
                    label->AddClass("b");
                screen->AddChild(label.Get());
                labels.push_back(label);
            }
            // The sheet installed again drops every stored list and restyles everything.
            if (round == 3)
                Sheet(".a { color: red; width: 3px } .b { opacity: 0.5; height: 4px } label { min-width: 2px }");
            Pass();
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(".a { color: red; width: 3px } .b { opacity: 0.5; height: 4px } "
                                                  "label { min-width: 2px }",
                                                  "theme", nullptr));
            fresh.Update(*root);
            for (int i = 0; i < 150; ++i)
            {
                const StyleDeclarationList* stored = engine.GetCachedDeclarations(*labels[i]);
                const StyleDeclarationList* expected = fresh.GetCachedDeclarations(*labels[i]);
                ASSERT_NE(stored, nullptr);
                ASSERT_NE(expected, nullptr);
                ExpectSameLists(*stored, *expected, i);
                EXPECT_EQ(stored->Has("color"), (i + round) % 3 == 0) << i;
                EXPECT_EQ(stored->Has("opacity"), (i + round) % 3 == 1) << i;
            }
            // Every other round keeps a few labels alive under the root for the next one.
            root->RemoveChild(screen.Get());
            for (int i = 0; i < 150; ++i)
            {
                screen->RemoveChild(labels[i].Get());
                if (round % 2 == 0 && i % 50 == 0)
                {
                    root->AddChild(labels[i].Get());
                    kept.push_back(labels[i]);
                }
            }
            labels.clear();
            screen.Reset();
        }
        Pass();
        for (core::Ref<Widget>& label : kept)
        {
            ASSERT_NE(engine.GetCachedDeclarations(*label), nullptr);
            EXPECT_TRUE(engine.GetCachedDeclarations(*label)->Has("min-width"));
            root->RemoveChild(label.Get());
        }
        kept.clear();
    }

    // Sheets by name for imports; counts the loads.
    class SheetTexts final : public vg::ImageSourceCache
    {
    public:
        const assets::ImageBuffer* ResolveImage(core::StringView) override { return nullptr; }
        bool ResolveText(core::StringView source, core::WideString& out) override
        {
            ++loads;
            auto it = texts.find(Str(source));
            if (it == texts.end())
                return false;
            out = core::WideString(core::StringView(it->second.data(), it->second.size()));
            return true;
        }
        vg::VectorPicture* ResolvePicture(core::StringView) override { return nullptr; }
        std::map<std::string, std::string> texts;
        int loads = 0;
    };

    TEST_F(StyleEngineTest, ImportsStopAtCyclesMergeEachSheetOnceAndAreBounded)
    {
        SheetTexts texts;
        texts.texts["a.css"] = "@import \"b.css\"; @import \"c.css\"; .a {}";
        texts.texts["b.css"] = "@import \"d.css\"; .b {}";
        texts.texts["c.css"] = "@import \"d.css\"; .c {}";
        texts.texts["d.css"] = "@import \"a.css\"; .d {}";
        engine.SetImageSourceCache(&texts);
        engine.SetUserSheet(StyleSheet::Parse("@import \"a.css\"; .own {}", "user.css", nullptr));
        Pass();
        const StyleSheet& user = engine.GetUserSheet();
        // The diamond's d merges once, at its place under c (the later import); the cycle stops.
        std::vector<std::string> order;
        for (const StyleRule& rule : user.Rules())
            order.push_back(Str(rule.GetSelectorText()));
        EXPECT_EQ(order, (std::vector<std::string>{".b", ".d", ".c", ".a", ".own"}));
        EXPECT_EQ(texts.loads, 4);

        // A chain of 40 sheets stops at the depth bound; many distinct sheets at the count bound.
        SheetTexts chain;
        for (int i = 0; i < 40; ++i)
            chain.texts["s" + std::to_string(i)] = "@import \"s" + std::to_string(i + 1) + "\"; .s" + std::to_string(i) + " {}";
        StyleEngine deep;
        deep.SetImageSourceCache(&chain);
        deep.SetUserSheet(StyleSheet::Parse("@import \"s0\";", "user", nullptr));
        deep.Update(*root);
        EXPECT_EQ(deep.GetUserSheet().Rules().Size(), StyleEngine::kMaxImportDepth);

        SheetTexts many;
        std::string userText;
        for (int i = 0; i < 300; ++i)
        {
            many.texts["m" + std::to_string(i)] = ".m" + std::to_string(i) + " {}";
            userText += "@import \"m" + std::to_string(i) + "\";";
        }
        StyleEngine wide;
        wide.SetImageSourceCache(&many);
        wide.SetUserSheet(StyleSheet::Parse(core::StringView(userText.data(), userText.size()), "user", nullptr));
        wide.Update(*root);
        EXPECT_EQ(wide.GetUserSheet().Rules().Size(), StyleEngine::kMaxImportedSheets);
        EXPECT_EQ(many.loads, static_cast<int>(StyleEngine::kMaxImportedSheets));
        // The last imports are the strongest: those are the ones kept.
        EXPECT_EQ(Str(wide.GetUserSheet().Rules().Back().GetSelectorText()), ".m299");
    }

    // Counts the warnings logged while it lives.
    struct WarningCount final : core::LogSink
    {
        WarningCount() { core::Logger::Get().AddSink(this); }
        ~WarningCount() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView, core::StringView) override { count += level == core::LogLevel::Warning; }
        int count = 0;
    };

    TEST_F(StyleEngineTest, ImportingOneBigSheetManyTimesMergesItOnceAndTheRulesAreCapped)
    {
        // A user sheet that imports one large sheet 300 times holds its rules once, after one load.
        SheetTexts texts;
        std::string big;
        for (int i = 0; i < 2000; ++i)
            big += ".r" + std::to_string(i) + " { color: red; width: 1px }\n";
        texts.texts["big"] = big;
        std::string userText;
        for (int i = 0; i < 300; ++i)
            userText += "@import \"big\";\n";
        engine.SetImageSourceCache(&texts);
        userText += ".own {}";
        engine.SetUserSheet(StyleSheet::Parse(core::StringView(userText.data(), userText.size()), "user", nullptr));
        Pass();
        EXPECT_EQ(engine.GetUserSheet().Rules().Size(), 2001u);
        EXPECT_EQ(texts.loads, 1);

        // Distinct sheets of 30,000 rules each: the third would pass the rule cap, so it and the
        // imports before it stay out, with one warning.
        SheetTexts large;
        std::string rules;
        for (int i = 0; i < 30000; ++i)
            rules += ".x{}";
        for (const char* name : {"p", "q", "r", "s"})
            large.texts[name] = rules;
        WarningCount warnings;
        StyleEngine capped;
        capped.SetImageSourceCache(&large);
        capped.SetUserSheet(StyleSheet::Parse("@import \"p\"; @import \"q\"; @import \"r\"; @import \"s\"; .own {}", "user", nullptr));
        capped.Update(*root);
        EXPECT_EQ(capped.GetUserSheet().Rules().Size(), 60001u);
        EXPECT_LE(capped.GetUserSheet().Rules().Size(), StyleEngine::kMaxImportedRules + 1);
        EXPECT_EQ(warnings.count, 1);
        EXPECT_EQ(large.loads, 3);
    }

    TEST_F(StyleEngineTest, FontFacesLoadByWeightNamedFaces)
    {
        struct Case
        {
            i32 weight;
            bool italic;
            const char* name;
        } cases[] = {{600, true, "Inter SemiBold Italic"}, {400, false, "Inter"},   {150, false, "Inter ExtraLight"},
                     {50, false, "Inter Thin"},             {990, false, "Inter Black"}, {749, false, "Inter Bold"}};
        for (const Case& c : cases)
            EXPECT_EQ(Str(FontFaceName("Inter", c.weight, c.italic)), c.name);
        std::vector<std::string> loaded;
        engine.SetFontLoader(FontFaceLoader([&](core::StringView face, core::StringView source) {
            loaded.push_back(Str(face) + "<" + Str(source));
        }));
        Sheet("@font-face { font-family: Inter; src: url(inter.ttf); font-weight: 600; font-style: italic }");
        Pass();
        EXPECT_EQ(loaded, std::vector<std::string>{"Inter SemiBold Italic<inter.ttf"});
        // A face whose family the font set already has is not loaded again.
        guitest::AnySizeFonts fonts;
        engine.SetFontSet(&fonts);
        loaded.clear();
        Sheet("@font-face { font-family: Known; src: url(k.ttf) } @font-face { font-family: Other; src: url(o.ttf) }");
        Pass();
        EXPECT_EQ(loaded, std::vector<std::string>{"Other<o.ttf"});
        engine.SetFontSet(nullptr);
    }

    TEST_F(StyleEngineTest, InlineDeclarationsAttachedSheetsAndExplanations)
    {
        Sheet("panel { width: 10px; color: red } .x { width: 20px }");
        core::Ref<Widget> panel = Add(root.Get(), "panel", {"x"});
        core::Ref<Widget> inner = Add(panel.Get(), "label");
        panel->SetInlineDeclaration("height", "7px");
        Pass();
        EXPECT_EQ(panel->GetComputedStyle()->width.value, 20.0f);
        EXPECT_EQ(panel->GetComputedStyle()->height.value, 7.0f);
        EXPECT_TRUE(engine.AttachSheet(*panel, StyleSheet::Parse("panel { width: 30px } label { width: 3px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(panel->GetComputedStyle()->width.value, 30.0f);
        EXPECT_EQ(inner->GetComputedStyle()->width.value, 3.0f);

        const StyleExplanation width = engine.ExplainProperty(*panel, "width");
        EXPECT_EQ(width.source, StyleExplanation::kRule);
        ASSERT_EQ(width.candidates.Size(), 3u);
        EXPECT_EQ(Str(width.candidates[0].sourceName), "own");
        EXPECT_EQ(Str(width.value), "30px");
        EXPECT_EQ(engine.ExplainProperty(*panel, "height").source, StyleExplanation::kInline);
        const StyleExplanation color = engine.ExplainProperty(*inner, "color");
        EXPECT_EQ(color.source, StyleExplanation::kInherited);
        EXPECT_EQ(color.inheritedFrom, panel.Get());
        panel->SetOpacity(0.5f);
        EXPECT_EQ(engine.ExplainProperty(*panel, "opacity").source, StyleExplanation::kLocal);
        EXPECT_EQ(engine.ExplainProperty(*panel, "nothing").source, StyleExplanation::kNone);

        engine.DetachSheet(*panel);
        Pass();
        EXPECT_EQ(inner->GetComputedStyle()->width.kind, Length::kAuto);
    }
} // namespace

namespace
{
    TEST_F(StyleEngineTest, TheGuisMediaPreferencesReachEveryRootsEnvironment)
    {
        EXPECT_EQ(root->GetMediaEnvironment().flags[0], 1);
        gui->SetMediaPreferences(false, 2, true);
        const MediaEnvironment env = root->GetMediaEnvironment();
        EXPECT_EQ(env.flags[0], 0);
        EXPECT_EQ(env.flags[1], 2);
        EXPECT_EQ(env.flags[2], 1);
        // A changed preference restyles everything.
        Sheet("panel { width: 1px }");
        Add(root.Get(), "panel");
        Add(root.Get(), "panel");
        Pass();
        engine.SetMediaEnvironment(env);
        EXPECT_EQ(Pass(), 2);
    }
} // namespace

namespace
{
    std::string TextOf(StyleEngine& engine, const Node& node, const char* name)
    {
        const StyleDeclarationList* list = engine.GetCachedDeclarations(node);
        const StyleDeclaration* d = list != nullptr ? list->FindDeclaration(name) : nullptr;
        return d != nullptr ? Str(d->text) : std::string("(none)");
    }

    // Nodes with the same matched rules reuse one cascade: each input the cascade reads
    // (the parent's custom properties and current colour, a var() of an ordinary property of the
    // parent, the inline style) keeps apart nodes where it differs.
    TEST_F(StyleEngineTest, OnePassSharesACascadeOnlyBetweenNodesWithTheSameInputs)
    {
        Sheet(".p1 { --w: 11px; color: red } .p2 { --w: 22px; color: red } .p3 { --w: 11px; color: red }"
              ".p6 { --w: 11px; color: blue } .p4 { width: 33px } .p5 { width: 44px }"
              ".c { width: var(--w, 5px); background-color: currentcolor } .v { height: var(width) }");
        struct Case
        {
            const char* parentClass;
            const char* inlineHeight;
            const char* width;
            const char* background;
            const char* height;
        };
        const Case cases[] = {
            {"p1", nullptr, "11px", "red", "(none)"},  {"p2", nullptr, "22px", "red", "(none)"},
            {"p3", nullptr, "11px", "red", "(none)"},  {"p6", nullptr, "11px", "blue", "(none)"},
            {"p1", "7px", "11px", "red", "7px"},       {"p1", "8px", "11px", "red", "8px"},
            {"p2", "7px", "22px", "red", "7px"},
            {"p4", nullptr, "5px", "(none)", "33px"}, {"p5", nullptr, "5px", "(none)", "44px"},
        };
        std::vector<core::Ref<Widget>> children;
        for (const Case& c : cases)
        {
            core::Ref<Widget> parent = Add(root.Get(), "panel", {c.parentClass});
            // Two alike children, so that the second one meets the first one's result.
            for (int i = 0; i < 2; ++i)
            {
                core::Ref<Widget> child = Add(parent.Get(), "label", {"c"});
                if (std::string(c.height) != "(none)" && c.inlineHeight == nullptr)
                    child->AddClass("v");
                if (c.inlineHeight != nullptr)
                    child->SetInlineDeclaration("height", c.inlineHeight);
                children.push_back(child);
            }
        }
        Pass();
        for (usize i = 0; i < children.size(); ++i)
        {
            const Case& c = cases[i / 2];
            const std::string where = std::string(c.parentClass) + (c.inlineHeight ? c.inlineHeight : "") + " #" + std::to_string(i);
            EXPECT_EQ(TextOf(engine, *children[i], "width"), c.width) << where;
            EXPECT_EQ(TextOf(engine, *children[i], "background-color"), c.background) << where;
            EXPECT_EQ(TextOf(engine, *children[i], "height"), c.height) << where;
        }
    }

    // What changes between passes reaches a node that shared its cascade with a sibling: a class,
    // an inline style, a hover rule of a sheet attached later, and a rule's declaration.
    TEST_F(StyleEngineTest, ChangesBetweenPassesReachANodeThatSharedItsCascade)
    {
        Sheet(".s { width: 10px } .t { width: 20px }");
        core::Ref<Widget> panel = Add(root.Get(), "panel");
        core::Ref<Widget> a = Add(panel.Get(), "label", {"s"});
        core::Ref<Widget> b = Add(panel.Get(), "label", {"s"});
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 10.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 10.0f);

        b->AddClass("t");
        b->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 10.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 20.0f);

        a->SetInlineDeclaration("width", "15px");
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 15.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 20.0f);
        EXPECT_TRUE(a->RemoveInlineDeclaration("width"));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 10.0f);

        EXPECT_TRUE(engine.AttachSheet(*panel, StyleSheet::Parse(".s:hover { width: 50px }", "later", nullptr)));
        Pass();
        a->SetHovered(true);
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 50.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 20.0f);
        a->SetHovered(false);
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 10.0f);

        StyleRule& rule = const_cast<StyleSheet&>(engine.GetThemeSheet()).Rules()[0];
        EXPECT_TRUE(engine.SetRuleDeclaration(rule, "width", "12px"));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 12.0f);

        // A new sheet's rules may live where the old ones did.
        for (const char* width : {"14px", "16px"})
        {
            Sheet((std::string(".s { width: ") + width + " } .t { width: 20px }").c_str());
            Pass();
            EXPECT_EQ(a->GetComputedStyle()->width.value, std::stof(width));
            EXPECT_EQ(b->GetComputedStyle()->width.value, 20.0f);
        }
    }

    // The rules' declarations that nodes share follow everything they are made of: what var(),
    // currentcolor and inherit read from each parent, the inline style laid over them, a rule
    // edited in place (through the engine or straight on the rule), and a sheet replaced.
    TEST_F(StyleEngineTest, SharedRuleDeclarationsFollowEveryInputTheyAreMadeOf)
    {
        Sheet(".s { width: var(--w, 10px); background-color: currentcolor; height: inherit; margin: 1px }"
              ".r { color: red; height: 5px } .g { color: green; height: 6px } .x { --w: 30px }"
              ".i { opacity: 0.5 !important }");
        core::Ref<Widget> red = Add(root.Get(), "panel", {"r"});
        core::Ref<Widget> green = Add(root.Get(), "panel", {"g"});
        core::Ref<Widget> redWide = Add(root.Get(), "panel", {"r", "x"});
        core::Ref<Widget> a = Add(red.Get(), "label", {"s", "i"});
        core::Ref<Widget> b = Add(red.Get(), "label", {"s", "i"});
        core::Ref<Widget> c = Add(green.Get(), "label", {"s", "i"});
        core::Ref<Widget> d = Add(redWide.Get(), "label", {"s", "i"});
        // Inline over shared rules: a new name, a longhand of a rule's shorthand, a var() and an
        // important rule that the inline style does not beat.
        b->SetInlineDeclaration("margin-top", "4px");
        b->SetInlineDeclaration("value", "0.3");
        b->SetInlineDeclaration("padding-left", "var(--w, 2px)");
        b->SetInlineDeclaration("opacity", "0.25");
        Pass();
        struct Expect
        {
            Widget* node;
            const char* width;
            const char* background;
            const char* height;
            const char* marginTop;
            const char* paddingLeft;
        };
        auto check = [&](std::initializer_list<Expect> expects, const char* when) {
            for (const Expect& e : expects)
            {
                EXPECT_EQ(TextOf(engine, *e.node, "width"), e.width) << when;
                EXPECT_EQ(TextOf(engine, *e.node, "background-color"), e.background) << when;
                EXPECT_EQ(TextOf(engine, *e.node, "height"), e.height) << when;
                EXPECT_EQ(TextOf(engine, *e.node, "margin-top"), e.marginTop) << when;
                EXPECT_EQ(TextOf(engine, *e.node, "padding-left"), e.paddingLeft) << when;
                EXPECT_EQ(TextOf(engine, *e.node, "opacity"), "0.5") << when;
            }
        };
        check({{a.Get(), "10px", "red", "5px", "1px", "(none)"},
               {b.Get(), "10px", "red", "5px", "4px", "2px"},
               {c.Get(), "10px", "green", "6px", "1px", "(none)"},
               {d.Get(), "30px", "red", "5px", "1px", "(none)"}},
              "first pass");
        EXPECT_EQ(TextOf(engine, *b, "value"), "0.3");
        EXPECT_EQ(TextOf(engine, *a, "value"), "(none)");
        EXPECT_EQ(TextOf(engine, *b, "margin-right"), "1px");

        // Straight on the rule, without the engine: the next restyle of a node sees it.
        StyleRule& shared = const_cast<StyleSheet&>(engine.GetThemeSheet()).Rules()[0];
        shared.SetDeclaration("margin", "2px", false);
        a->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(TextOf(engine, *a, "margin-top"), "2px");
        // Through the engine: every node restyles.
        EXPECT_TRUE(engine.SetRuleDeclaration(shared, "background-color", "var(--w, blue)"));
        Pass();
        check({{a.Get(), "10px", "blue", "5px", "2px", "(none)"},
               {b.Get(), "10px", "blue", "5px", "4px", "2px"},
               {c.Get(), "10px", "blue", "6px", "2px", "(none)"},
               {d.Get(), "30px", "30px", "5px", "2px", "(none)"}},
              "rule edited");
        // What a parent gives changes: a new custom property and colour reach the shared rules.
        red->AddClass("x");
        red->AddClass("g");
        red->MarkStyleDirty(true);
        Pass();
        check({{a.Get(), "30px", "30px", "6px", "2px", "(none)"},
               {b.Get(), "30px", "30px", "6px", "4px", "30px"},
               {d.Get(), "30px", "30px", "5px", "2px", "(none)"}},
              "parent changed");
        // Another sheet of the same shape.
        Sheet(".s { width: var(--w, 11px); background-color: currentcolor; height: inherit; margin: 3px }"
              ".r { color: red; height: 7px } .g { color: green; height: 8px } .x { --w: 31px }"
              ".i { opacity: 0.5 !important }");
        Pass();
        check({{a.Get(), "31px", "green", "8px", "3px", "(none)"},
               {b.Get(), "31px", "green", "8px", "4px", "31px"},
               {c.Get(), "11px", "green", "8px", "3px", "(none)"},
               {d.Get(), "31px", "red", "7px", "3px", "(none)"}},
              "sheet replaced");
    }

    // A sheet attached to a node that is gone is dropped at the next pass, and a sheet attached
    // later (its rules perhaps where the dropped ones were) styles its own subtree only.
    TEST_F(StyleEngineTest, SheetsOfNodesThatAreGoneAreDropped)
    {
        Sheet(".q { width: 1px }");
        for (int round = 0; round < 4; ++round)
        {
            core::Ref<Widget> screen = Add(root.Get(), "panel");
            core::Ref<Widget> item = Add(screen.Get(), "label", {"q"});
            const std::string width = std::to_string(10 + round) + "px";
            ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse((".q { width: " + width + " }").c_str(), "own", nullptr)));
            EXPECT_EQ(engine.GetAttachedSheetCount(), 1u);
            Pass();
            EXPECT_EQ(item->GetComputedStyle()->width.value, static_cast<f32>(10 + round));
            root->RemoveChild(screen.Get());
            screen->RemoveChild(item.Get());
            screen.Reset();
            item.Reset();
        }
        Pass();
        EXPECT_EQ(engine.GetAttachedSheetCount(), 0u);
        core::Ref<Widget> plain = Add(root.Get(), "label", {"q"});
        Pass();
        EXPECT_EQ(plain->GetComputedStyle()->width.value, 1.0f);
    }

    // Screens shown one after another, most with a sheet alike to the gone screen's (which the engine
    // keeps with what it made from it), some with one detail changed, and a live screen given an
    // alike sheet and then another: every node's list, computed style and explanation are what an
    // engine that never saw the earlier screens gives.
    TEST_F(StyleEngineTest, AScreenShownAgainWithAnAlikeSheetStylesAsAFreshEngineWould)
    {
        const char* theme = "label { min-width: 2px }";
        Sheet(theme);
        const std::string alike = ".q { width: 7px; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 }";
        const std::string wider = ".q { width: 8px; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 }";
        const std::vector<std::string> texts = {alike, alike, wider, alike, "\n" + alike, alike, wider};
        for (usize round = 0; round < texts.size(); ++round)
        {
            core::Ref<Widget> screen = Add(root.Get(), "panel", {"r"});
            std::vector<core::Ref<Widget>> labels;
            for (int i = 0; i < 100; ++i)
                labels.push_back(Add(screen.Get(), "label", {i % 2 == 0 ? "q" : "r"}));
            ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(texts[round].c_str(), "own", nullptr)));
            Pass();
            const std::string* now = &texts[round];
            // The live screen: an alike sheet again, then the other one.
            for (int again = 0; again < (round == 3 ? 2 : 0); ++again)
            {
                now = again == 0 ? &alike : &wider;
                ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(now->c_str(), "own", nullptr)));
                EXPECT_EQ(engine.GetAttachedSheetCount(), 1u);
                Pass();
            }
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(theme, "theme", nullptr));
            ASSERT_TRUE(fresh.AttachSheet(*screen, StyleSheet::Parse(now->c_str(), "own", nullptr)));
            const f32 width = *now == wider ? 8.0f : 7.0f;
            for (int i = 0; i < 100; i += 2)
                EXPECT_EQ(labels[i]->GetComputedStyle()->width.value, width) << round << " " << i;
            const StyleExplanation explained = engine.ExplainProperty(*labels[0], "width");
            fresh.Update(*root);
            for (int i = 0; i < 100; ++i)
            {
                const StyleDeclarationList* stored = engine.GetCachedDeclarations(*labels[i]);
                const StyleDeclarationList* expected = fresh.GetCachedDeclarations(*labels[i]);
                ASSERT_NE(stored, nullptr);
                ASSERT_NE(expected, nullptr);
                ExpectSameLists(*stored, *expected, i);
            }
            const StyleExplanation expected = fresh.ExplainProperty(*labels[0], "width");
            ASSERT_EQ(explained.candidates.Size(), expected.candidates.Size());
            ASSERT_FALSE(expected.candidates.IsEmpty());
            EXPECT_EQ(explained.candidates[0].line, expected.candidates[0].line) << round;
            EXPECT_EQ(Str(explained.candidates[0].value), Str(expected.candidates[0].value)) << round;
            root->RemoveChild(screen.Get());
            for (core::Ref<Widget>& label : labels)
                screen->RemoveChild(label.Get());
            labels.clear();
            screen.Reset();
        }
        Pass();
        EXPECT_EQ(engine.GetAttachedSheetCount(), 0u);
    }

    // Every part of two lists: ordinary declarations (name, text, parsed kind, importance), the
    // current colour and the custom properties.
    void ExpectSameFullLists(const StyleDeclarationList& a, const StyleDeclarationList& b, const std::string& where)
    {
        ASSERT_EQ(a.Declarations().Size(), b.Declarations().Size()) << where;
        for (usize i = 0; i < a.Declarations().Size(); ++i)
        {
            const StyleDeclaration& x = a.Declarations()[i];
            const StyleDeclaration& y = b.Declarations()[i];
            EXPECT_EQ(Str(x.name), Str(y.name)) << where;
            EXPECT_EQ(Str(x.text), Str(y.text)) << where;
            EXPECT_EQ(x.value.kind, y.value.kind) << where << " " << Str(x.name);
            EXPECT_EQ(x.important, y.important) << where << " " << Str(x.name);
        }
        ASSERT_EQ(a.HasCurrentColor(), b.HasCurrentColor()) << where;
        if (a.HasCurrentColor())
        {
            EXPECT_EQ(Str(a.CurrentColor().text), Str(b.CurrentColor().text)) << where;
        }
        const usize customs = a.CustomProperties() != nullptr ? a.CustomProperties()->Count() : 0;
        ASSERT_EQ(customs, b.CustomProperties() != nullptr ? b.CustomProperties()->Count() : 0) << where;
        for (usize i = 0; i < customs; ++i)
        {
            const StyleDeclaration& x = a.CustomProperties()->Entries()[i].declaration;
            const StyleDeclaration& y = b.CustomProperties()->Entries()[i].declaration;
            EXPECT_EQ(Str(x.name), Str(y.name)) << where;
            EXPECT_EQ(Str(x.text), Str(y.text)) << where;
        }
    }

    // A child whose cascade reads its parent's ordinary declarations (inherit on a property that is
    // not inherited, or a var() naming an ordinary property; in a rule, in a rule edited to read so
    // after the first pass, or in its own inline style) follows a change of only those declarations
    // between two passes, through a class or the parent's inline style, and so does a grandchild
    // reading the child the same way; also with a node that is not styled between the parent and
    // the child (and for a custom property, which is inherited). Every list is what a fresh engine
    // gives.
    TEST_F(StyleEngineTest, ChildrenReadingTheirParentsOrdinaryDeclarationsFollowTheirChanges)
    {
        struct Read
        {
            const char* source;  // the parent's declaration read
            const char* target;  // the child's declaration reading it
            const char* text;
            const char* after;   // the child's value once the parent has class b
        };
        const Read reads[] = {
            {"margin-left", "margin-left", "inherit", "7px"},
            {"width", "width", "var(width)", "22px"},
            {"width", "height", "var(width, 1px)", "22px"},
            {"--w", "width", "var(--w, 1px)", "22px"},
        };
        const char* parents = ".a { margin-left: 3px; width: 11px; --w: 11px } .b { margin-left: 7px; width: 22px; --w: 22px }";
        enum class From { Rule, EditedRule, Inline };
        for (const Read& read : reads)
            for (const From from : {From::Rule, From::EditedRule, From::Inline})
                for (const bool inlineChange : {false, true})
                    for (const bool between : {false, true})
                    {
                        const char* fromName = from == From::Rule         ? ", rule"
                                               : from == From::EditedRule ? ", edited rule"
                                                                          : ", inline";
                        const std::string where = std::string(read.target) + ": " + read.text + fromName +
                                                  (inlineChange ? ", parent's inline style changed" : ", parent's class changed") +
                                                  (between ? ", a plain node between" : "");
                        const bool margin = read.target == std::string("margin-left");
                        const std::string rule =
                            std::string(" .c { ") + read.target + ": " + (from == From::Rule ? read.text : "1px") + " }";
                        const std::string sheet = std::string(parents) + (from == From::Inline ? "" : rule);
                        while (root->GetChildCount() > 0)
                            root->RemoveChild(root->GetChild(root->GetChildCount() - 1));
                        StyleEngine first;
                        first.SetThemeSheet(StyleSheet::Parse(core::StringView(sheet.data(), sheet.size()), "theme", nullptr));
                        core::Ref<Widget> parent = Add(root.Get(), "panel", {"a"});
                        core::Ref<Node> plain = Make<Node>();
                        if (between)
                            parent->AddChild(plain.Get());
                        core::Ref<Widget> child = Add(between ? plain.Get() : parent.Get(), "label", {"c"});
                        core::Ref<Widget> grandchild = Add(child.Get(), "label", {"c"});
                        if (from == From::Inline)
                            for (Widget* w : {child.Get(), grandchild.Get()})
                                w->SetInlineDeclaration(read.target, read.text);
                        first.Update(*root);
                        if (from == From::EditedRule)
                        {
                            StyleRule& edited = const_cast<StyleSheet&>(first.GetThemeSheet()).Rules()[2];
                            ASSERT_TRUE(first.SetRuleDeclaration(edited, read.target, read.text)) << where;
                            first.Update(*root);
                        }
                        ASSERT_EQ(TextOf(first, *child, read.target), margin ? "3px" : "11px") << where;

                        if (inlineChange)
                            parent->SetInlineDeclaration(read.source, "9px");
                        else
                        {
                            parent->AddClass("b");
                            parent->MarkStyleDirty(false);
                        }
                        first.Update(*root);
                        const std::string expected = inlineChange ? "9px" : read.after;
                        EXPECT_EQ(TextOf(first, *child, read.target), expected) << where;
                        const ComputedStyle& computed = *child->GetComputedStyle();
                        const f32 shown = margin                                ? computed.marginPx[0]
                                          : read.target == std::string("width") ? computed.width.value
                                                                                : computed.height.value;
                        EXPECT_EQ(shown, std::stof(expected)) << where;

                        StyleEngine fresh;
                        fresh.SetThemeSheet(StyleSheet::Parse(core::StringView(sheet.data(), sheet.size()), "theme", nullptr));
                        if (from == From::EditedRule)
                        {
                            StyleRule& edited = const_cast<StyleSheet&>(fresh.GetThemeSheet()).Rules()[2];
                            fresh.SetRuleDeclaration(edited, read.target, read.text);
                        }
                        const char* names[] = {"parent", "child", "grandchild"};
                        Widget* widgets[] = {parent.Get(), child.Get(), grandchild.Get()};
                        for (int i = 0; i < 3; ++i)
                        {
                            fresh.RestyleNodeNow(*widgets[i]);
                            const StyleDeclarationList* kept = first.GetCachedDeclarations(*widgets[i]);
                            const StyleDeclarationList* made = fresh.GetCachedDeclarations(*widgets[i]);
                            ASSERT_TRUE(kept != nullptr && made != nullptr) << where << ", " << names[i];
                            ExpectSameFullLists(*kept, *made, where + ", " + names[i]);
                        }
                    }
    }

    // Screens shown one after another, each with a sheet never seen: most repeat the gone screen's
    // rules (the cascades made from those stay), others give the same declarations to other
    // selectors, change one value, its importance or the order of two declarations, or move a rule
    // between the theme's level and the screen's. Every node's list is what an engine that never
    // saw the earlier screens gives, and what the node shows follows the sheet of its own screen.
    TEST_F(StyleEngineTest, SheetsNeverSeenThatRepeatRulesStyleAsAFreshEngineWould)
    {
        const char* theme = "label { min-width: 2px } .t { height: 5px }";
        Sheet(theme);
        const std::string base = ".q { width: 7px; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 } "
                                 ".s { width: var(--v, 9)px; border-color: currentcolor }";
        const std::vector<std::string> texts = {
            base,
            base + " .u1 { color: #010203 }",
            base + " .u2 { color: #010203 }",
            // The same declarations, the selectors swapped.
            ".r { width: 7px; color: red } .q { height: 3px; --v: 1 } .r > .q { opacity: 0.5 } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            // One value, then one importance, then the order of two declarations.
            ".q { width: 8px; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            ".q { width: 7px !important; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5; width: 1px } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            ".q { width: 7px; color: red } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5; width: 1px } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            ".q { color: red; width: 7px; width: 6px } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            ".q { color: red; width: 6px; width: 7px } .r { height: 3px; --v: 1 } .r > .q { opacity: 0.5 } "
            ".s { width: var(--v, 9)px; border-color: currentcolor }",
            // The theme's declarations at the screen's level.
            base + " .t { height: 5px } .q { min-width: 2px }",
            base,
        };
        const char* classes[] = {"q", "r", "s", "t"};
        for (usize round = 0; round < texts.size(); ++round)
        {
            core::Ref<Widget> screen = Add(root.Get(), "panel", {round % 2 == 0 ? "r" : "s"});
            std::vector<core::Ref<Widget>> nodes;
            for (int i = 0; i < 24; ++i)
            {
                nodes.push_back(Add(screen.Get(), "label", {classes[i % 4]}));
                if (i % 3 == 0)
                    nodes.back()->AddClass(classes[(i / 3) % 4]);
                if (i % 5 == 0)
                    nodes.back()->SetInlineDeclaration("value", i % 10 == 0 ? "0.5" : "1");
            }
            ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(texts[round].c_str(), "own", nullptr)));
            Pass();
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse(theme, "theme", nullptr));
            ASSERT_TRUE(fresh.AttachSheet(*screen, StyleSheet::Parse(texts[round].c_str(), "own", nullptr)));
            std::vector<f32> widths, heights;
            for (const core::Ref<Widget>& node : nodes)
            {
                widths.push_back(node->GetComputedStyle()->width.value);
                heights.push_back(node->GetComputedStyle()->height.value);
            }
            fresh.Update(*root);
            for (usize i = 0; i < nodes.size(); ++i)
            {
                const StyleDeclarationList* stored = engine.GetCachedDeclarations(*nodes[i]);
                const StyleDeclarationList* expected = fresh.GetCachedDeclarations(*nodes[i]);
                ASSERT_NE(stored, nullptr);
                ASSERT_NE(expected, nullptr);
                ExpectSameFullLists(*stored, *expected, "round " + std::to_string(round) + " node " + std::to_string(i));
                // The fresh engine restyled the node again: what the kept cascade showed is the same.
                EXPECT_EQ(widths[i], nodes[i]->GetComputedStyle()->width.value) << round << " " << i;
                EXPECT_EQ(heights[i], nodes[i]->GetComputedStyle()->height.value) << round << " " << i;
            }
            root->RemoveChild(screen.Get());
            for (core::Ref<Widget>& node : nodes)
                screen->RemoveChild(node.Get());
            nodes.clear();
            screen.Reset();
        }
    }

    // A live screen's sheet replaced by one that changes a rule's value keeps nothing of the old
    // rule; an edited rule of the new sheet shows at the next pass; and more distinct declaration
    // contents than the engine's table holds (it starts a new one past its bound) never give two
    // contents one number.
    TEST_F(StyleEngineTest, ReplacedAndEditedRulesAndAFullContentTableNeverShowAStaleCascade)
    {
        Sheet("label { min-width: 2px }");
        core::Ref<Widget> screen = Add(root.Get(), "panel");
        core::Ref<Widget> a = Add(screen.Get(), "label", {"q"});
        core::Ref<Widget> b = Add(screen.Get(), "label", {"q"});
        ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(".q { width: 7px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 7.0f);
        ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(".q { width: 8px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->width.value, 8.0f);
        EXPECT_EQ(b->GetComputedStyle()->width.value, 8.0f);
        // Back to the first content: the cascade made for it serves again, and gives 7.
        ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(".q { width: 7px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(b->GetComputedStyle()->width.value, 7.0f);
        // A whole sheet whose every rule matches the node, each rule's content its own: the table
        // fills and starts again in the middle of one cascade.
        for (int round = 0; round < 2; ++round)
        {
            std::string text;
            for (int i = 0; i < 4200; ++i)
                text += ".q { width: " + std::to_string(i + round * 5000) + "px; --n" + std::to_string(i % 7) + ": " +
                        std::to_string(i) + " }\n";
            ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(text.c_str(), "own", nullptr)));
            Pass();
            EXPECT_EQ(a->GetComputedStyle()->width.value, static_cast<f32>(4199 + round * 5000)) << round;
            StyleEngine fresh;
            fresh.SetThemeSheet(StyleSheet::Parse("label { min-width: 2px }", "theme", nullptr));
            ASSERT_TRUE(fresh.AttachSheet(*screen, StyleSheet::Parse(text.c_str(), "own", nullptr)));
            fresh.Update(*root);
            ExpectSameFullLists(*engine.GetCachedDeclarations(*b), *fresh.GetCachedDeclarations(*b),
                                "round " + std::to_string(round));
        }
        // The theme's rule and the screen's give the same declarations (one number); the theme's is
        // edited in place: its number changes, the screen's rule keeps its own.
        b->AddClass("p");
        ASSERT_TRUE(engine.AttachSheet(*screen, StyleSheet::Parse(".q { width: 8px } .p { min-width: 2px }", "own", nullptr)));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->minWidth.value, 2.0f);
        StyleRule& rule = const_cast<StyleSheet&>(engine.GetThemeSheet()).Rules()[0];
        ASSERT_TRUE(engine.SetRuleDeclaration(rule, "min-width", "3px"));
        Pass();
        EXPECT_EQ(a->GetComputedStyle()->minWidth.value, 3.0f);
        EXPECT_EQ(b->GetComputedStyle()->minWidth.value, 2.0f);
        screen->RemoveChild(a.Get());
        screen->RemoveChild(b.Get());
        root->RemoveChild(screen.Get());
    }

    // A list finds declarations by property row; removals shift the later ones, names outside the
    // table and copies still find theirs.
    TEST(StyleDeclarationListIndex, FindsEveryDeclarationAfterSetsRemovalsAndCopies)
    {
        StyleDeclarationList list;
        list.SetDeclaration("width", "1px", StyleValue(), false);
        list.SetDeclaration("not-a-property", "x", StyleValue(), false);
        list.SetDeclaration("height", "2px", StyleValue(), false);
        list.SetDeclaration("opacity", "0.5", StyleValue(), false);
        list.Remove("width");
        ASSERT_NE(list.FindDeclaration("height"), nullptr);
        EXPECT_EQ(Str(list.FindDeclaration("height")->text), "2px");
        EXPECT_EQ(Str(list.FindDeclaration("opacity")->text), "0.5");
        EXPECT_EQ(Str(list.FindDeclaration("not-a-property")->text), "x");
        EXPECT_EQ(list.FindDeclaration("width"), nullptr);
        list.SetDeclaration("height", "3px", StyleValue(), false);
        EXPECT_EQ(list.Declarations().Size(), 3u);
        list.RemoveAt(0);
        EXPECT_EQ(list.FindDeclaration("not-a-property"), nullptr);
        EXPECT_EQ(Str(list.FindDeclaration("height")->text), "3px");
        StyleDeclarationList copy = list;
        StyleDeclarationList moved = static_cast<StyleDeclarationList&&>(list);
        for (const StyleDeclarationList* l : {&copy, &moved})
        {
            EXPECT_EQ(Str(l->FindDeclaration("opacity")->text), "0.5");
            EXPECT_EQ(l->FindDeclaration("width"), nullptr);
        }
        EXPECT_EQ(list.FindDeclaration("opacity"), nullptr);
        for (const StylePropertyInfo& info : GetStyleProperties())
            EXPECT_EQ(FindStyleProperty(info.name), &info) << info.name;
        EXPECT_EQ(FindStyleProperty("widt"), nullptr);
        EXPECT_EQ(FindStyleProperty(""), nullptr);
        // The lookups with the row given find what the name lookups find, custom properties and
        // names outside the table (row -1) included.
        StyleDeclarationList rows;
        rows.SetFromText("opacity", "0.25", false);
        rows.SetDeclaration("not-a-property", "y", StyleValue(), false);
        rows.SetDeclaration("--tone", "red", StyleValue(), false);
        for (const char* name : {"opacity", "not-a-property", "--tone", "width", "--none"})
        {
            const i32 row = StylePropertyRow(name);
            EXPECT_EQ(rows.FindDeclaration(name, row), rows.FindDeclaration(name)) << name;
            EXPECT_EQ(rows.Find(name, row), rows.Find(name)) << name;
        }
        ASSERT_NE(rows.Find("opacity", StylePropertyRow("opacity")), nullptr);
        EXPECT_EQ(rows.Find("opacity", StylePropertyRow("opacity"))->number, 0.25f);
        // Setting with the row: a new property is added once, an important one stays against a
        // normal set, and a name outside the table takes the general path.
        rows.SetDeclaration("width", "4px", StyleValue(), true, StylePropertyRow("width"));
        rows.SetDeclaration("width", "5px", StyleValue(), false, StylePropertyRow("width"));
        rows.SetDeclaration("opacity", "0.5", StyleValue(), false, StylePropertyRow("opacity"));
        rows.SetDeclaration("--tone", "blue", StyleValue(), false, -1);
        EXPECT_EQ(Str(rows.FindDeclaration("width")->text), "4px");
        EXPECT_EQ(Str(rows.FindDeclaration("opacity")->text), "0.5");
        EXPECT_EQ(Str(rows.FindDeclaration("--tone")->text), "blue");
        EXPECT_EQ(rows.Declarations().Size(), 3u);
    }
} // namespace
