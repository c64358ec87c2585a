// Style snapshots held outside the node: the value a node falls back to when its declarations stop
// giving a property is its own pre-style value, whether the node holds the one default snapshot, a
// block its tree's context interned or a block of its own; shared blocks never change under a node.

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/StyleSnapshotTable.h"
#include "Gui/Widgets/Buttons.h"
#include "TestGui.h"
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

using namespace gui;
using guitest::kContext;
using guitest::List;
using guitest::Make;

namespace
{
    void Apply(Node& node, const StyleDeclarationList& list)
    {
        UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(&node));
        ASSERT_NE(ui, nullptr);
        ApplyDeclarations(*ui, list, nullptr, nullptr, kContext);
    }

    // Code defaults set before the first style pass (as a widget's constructor sets them).
    template <class F>
    void Preset(Node& node, F&& change)
    {
        ScopedStyleApply apply(&node);
        change(node);
    }

    void PresetStyle(Node& node, const std::function<void(ComputedStyle&)>& change)
    {
        Preset(node, [&](Node& n) {
            ComputedStyle style = *n.GetComputedStyle();
            change(style);
            n.SetComputedStyle(style);
        });
    }

    u32 Bits(f32 v) { return std::bit_cast<u32>(v); }

    class StyleSnapshots : public guitest::TestGui
    {
    };

    // One pre-style field unlike a fresh node's per case, styled away and then back: the node must
    // come back to its own value (bit for bit), detached (a block of its own) and in a tree (the
    // context's interned block).
    TEST_F(StyleSnapshots, EachFieldFallsBackToTheNodesOwnPreStyleValue)
    {
        struct Case
        {
            const char* name;
            std::function<void(Node&)> preset;
            std::initializer_list<std::pair<const char*, const char*>> styled;
            std::function<f32(const Node&)> read;
        };
        const auto padding = [](usize side, f32 v) {
            return [side, v](Node& n) {
                f32 px[4] = {0, 0, 0, 0};
                px[side] = v;
                n.SetPadding({px[0], px[1], px[2], px[3]});
            };
        };
        const auto paddingOf = [](usize side) {
            return [side](const Node& n) {
                const PaddingValues p = n.GetPaddingPixels();
                return (&p.left)[side];
            };
        };
        const Case cases[] = {
            {"opacity", [](Node& n) { n.SetOpacity(0.25f); }, {{"opacity", "0.5"}},
             [](const Node& n) { return n.GetOpacity(); }},
            {"padding-left", padding(0, 3.0f), {{"padding-left", "9px"}}, paddingOf(0)},
            {"padding-top", padding(1, 3.0f), {{"padding-top", "9px"}}, paddingOf(1)},
            {"padding-right", padding(2, 3.0f), {{"padding-right", "9px"}}, paddingOf(2)},
            {"padding-bottom", padding(3, 3.0f), {{"padding-bottom", "9px"}}, paddingOf(3)},
            {"flex-grow",
             [](Node& n) { PresetStyle(n, [](ComputedStyle& s) { s.flexGrow = 2.0f; }); },
             {{"flex-grow", "5"}},
             [](const Node& n) { return n.GetComputedStyle()->flexGrow; }},
            // Equal to a fresh node's 0 by comparison, not by its bits: it must not take the default.
            // (A style equal by comparison is not installed, so it comes in along with a change
            // that is then undone.)
            {"negative zero margin",
             [](Node& n) {
                 PresetStyle(n, [](ComputedStyle& s) {
                     s.marginPx[0] = -0.0f;
                     s.flexGrow = 1.0f;
                 });
                 PresetStyle(n, [](ComputedStyle& s) { s.flexGrow = 0.0f; });
             },
             {{"margin-left", "4px"}},
             [](const Node& n) { return n.GetComputedStyle()->marginPx[0]; }},
            {"visible", [](Node& n) { n.SetVisible(false); }, {{"visibility", "visible"}},
             [](const Node& n) { return n.IsVisible() ? 1.0f : 0.0f; }},
            {"enabled", [](Node& n) { n.SetEnabled(false); }, {{"enabled", "true"}},
             [](const Node& n) { return n.IsEnabled() ? 1.0f : 0.0f; }},
            {"clip", [](Node& n) { n.SetClipChildren(true); }, {{"overflow-x", "visible"}},
             [](const Node& n) { return n.GetClipChildren() ? 1.0f : 0.0f; }},
        };
        for (const Case& c : cases)
        {
            for (const bool inTree : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + (inTree ? " in a tree" : " detached"));
                core::Ref<UIWidget> w = Make<UIWidget>();
                if (inTree)
                    root->AddChild(w.Get());
                Preset(*w, c.preset);
                const f32 own = c.read(*w);
                EXPECT_FALSE(w->HasStyleSnapshot());
                EXPECT_FALSE(w->GetStyleSnapshot().valid);

                Apply(*w, List(c.styled));
                EXPECT_NE(Bits(c.read(*w)), Bits(own));
                EXPECT_TRUE(w->HasStyleSnapshot());
                EXPECT_TRUE(w->GetStyleSnapshot().valid);
                EXPECT_NE(w->GetStyleSnapshotBlock(), nullptr);

                Apply(*w, StyleDeclarationList());
                EXPECT_EQ(Bits(c.read(*w)), Bits(own));
                // And again after another round, from the same snapshot.
                Apply(*w, List(c.styled));
                Apply(*w, List({{"x-read-by-nothing", "1"}}));
                EXPECT_EQ(Bits(c.read(*w)), Bits(own));
                if (inTree)
                    root->RemoveChild(w.Get());
            }
        }
    }

    // Nodes with a fresh node's values hold no block and read the one default snapshot; alike
    // nodes of one tree hold one interned block, unlike ones another.
    TEST_F(StyleSnapshots, AlikeNodesShareTheDefaultOrOneInternedBlock)
    {
        core::Ref<UIWidget> plain[2] = {Make<UIWidget>(), Make<UIWidget>()};
        core::Ref<UIWidget> grown[2] = {Make<UIWidget>(), Make<UIWidget>()};
        core::Ref<UIWidget> other = Make<UIWidget>();
        for (UIWidget* w : {plain[0].Get(), plain[1].Get(), grown[0].Get(), grown[1].Get(), other.Get()})
            root->AddChild(w);
        for (core::Ref<UIWidget>& w : grown)
            PresetStyle(*w, [](ComputedStyle& s) { s.flexGrow = 2.0f; });
        PresetStyle(*other, [](ComputedStyle& s) { s.flexGrow = 3.0f; });
        for (UIWidget* w : {plain[0].Get(), plain[1].Get(), grown[0].Get(), grown[1].Get(), other.Get()})
            Apply(*w, List({{"width", "10px"}}));

        for (core::Ref<UIWidget>& w : plain)
        {
            EXPECT_TRUE(w->HasStyleSnapshot());
            EXPECT_EQ(w->GetStyleSnapshotBlock(), nullptr);
        }
        EXPECT_EQ(&plain[0]->GetStyleSnapshot(), &plain[1]->GetStyleSnapshot());
        EXPECT_TRUE(plain[0]->GetStyleSnapshot().valid);
        EXPECT_TRUE(StyleChangeMask(plain[0]->GetStyleSnapshot().computed, ComputedStyle()).IsEmpty());

        ASSERT_NE(grown[0]->GetStyleSnapshotBlock(), nullptr);
        EXPECT_EQ(grown[0]->GetStyleSnapshotBlock(), grown[1]->GetStyleSnapshotBlock());
        EXPECT_EQ(grown[0]->GetStyleSnapshot().computed.flexGrow, 2.0f);
        ASSERT_NE(other->GetStyleSnapshotBlock(), nullptr);
        EXPECT_NE(other->GetStyleSnapshotBlock(), grown[0]->GetStyleSnapshotBlock());
        EXPECT_EQ(other->GetStyleSnapshot().computed.flexGrow, 3.0f);
        EXPECT_EQ(root->GetContext()->GetStyleSnapshots().Size(), 2u);

        // Detached alike nodes hold equal blocks of their own.
        core::Ref<UIWidget> alone[2] = {Make<UIWidget>(), Make<UIWidget>()};
        for (core::Ref<UIWidget>& w : alone)
        {
            PresetStyle(*w, [](ComputedStyle& s) { s.flexGrow = 2.0f; });
            Apply(*w, StyleDeclarationList());
        }
        ASSERT_NE(alone[0]->GetStyleSnapshotBlock(), nullptr);
        EXPECT_NE(alone[0]->GetStyleSnapshotBlock(), alone[1]->GetStyleSnapshotBlock());
        EXPECT_TRUE(SameStyleSnapshot(ValuesOf(alone[0]->GetStyleSnapshot()), ValuesOf(grown[0]->GetStyleSnapshot())));

        // A node keeps its block after leaving the tree and after the tree is gone.
        root->RemoveChild(grown[0].Get());
        root.Reset();
        gui.Reset();
        EXPECT_EQ(grown[0]->GetStyleSnapshot().computed.flexGrow, 2.0f);
        Apply(*grown[0], List({{"flex-grow", "7"}}));
        Apply(*grown[0], StyleDeclarationList());
        EXPECT_EQ(grown[0]->GetComputedStyle()->flexGrow, 2.0f);
    }

    // Code defaults adopted after the first pass give the node a block of its own values; the
    // node that shared the old block keeps it unchanged.
    TEST_F(StyleSnapshots, AdoptedCodeDefaultsLeaveTheSharedBlockAlone)
    {
        core::Ref<UIWidget> a = Make<UIWidget>(), b = Make<UIWidget>(), fresh = Make<UIWidget>();
        for (UIWidget* w : {a.Get(), b.Get(), fresh.Get()})
        {
            root->AddChild(w);
            if (w != fresh.Get())
                PresetStyle(*w, [](ComputedStyle& s) { s.flexGrow = 2.0f; });
            Apply(*w, List({{"flex-grow", "5"}}));
        }
        const core::Ref<const SharedStyleSnapshot> shared = a->GetStyleSnapshotBlock();
        ASSERT_EQ(shared, b->GetStyleSnapshotBlock());

        PresetStyle(*a, [](ComputedStyle& s) { s.flexShrink = 0.0f; });
        // A default node adopting one leaves the default snapshot.
        PresetStyle(*fresh, [](ComputedStyle& s) { s.order = 4; });
        EXPECT_NE(a->GetStyleSnapshotBlock(), shared);
        EXPECT_EQ(b->GetStyleSnapshotBlock(), shared);
        EXPECT_EQ(shared->snapshot.computed.flexShrink, 1.0f);
        EXPECT_EQ(a->GetStyleSnapshot().computed.flexShrink, 0.0f);
        EXPECT_EQ(a->GetStyleSnapshot().computed.flexGrow, 2.0f);
        ASSERT_NE(fresh->GetStyleSnapshotBlock(), nullptr);
        EXPECT_EQ(fresh->GetStyleSnapshot().computed.order, 4);

        for (UIWidget* w : {a.Get(), b.Get(), fresh.Get()})
            Apply(*w, StyleDeclarationList());
        EXPECT_EQ(a->GetComputedStyle()->flexShrink, 0.0f);
        EXPECT_EQ(a->GetComputedStyle()->flexGrow, 2.0f);
        EXPECT_EQ(b->GetComputedStyle()->flexShrink, 1.0f);
        EXPECT_EQ(b->GetComputedStyle()->flexGrow, 2.0f);
        EXPECT_EQ(fresh->GetComputedStyle()->order, 4);
        EXPECT_EQ(fresh->GetComputedStyle()->flexGrow, 0.0f);
    }

    // Adopts a code default from a hook the style step runs midway through its application.
    class AdoptsOnEnable final : public UIWidget
    {
    public:
        void OnEnabledChanged() override
        {
            ComputedStyle style = *GetComputedStyle();
            style.flexShrink = 0.0f;
            SetComputedStyle(style);
        }
    };

    // The node's block changes while the application still reads the old one: what it reads later
    // must stay alive (a detached node's block is its own) and give the same values.
    TEST(StyleSnapshotAlone, ABlockReplacedDuringTheApplicationStaysReadable)
    {
        core::Ref<AdoptsOnEnable> w = Make<AdoptsOnEnable>();
        Preset(*w, [](Node& n) {
            n.SetEnabled(false);
            n.SetVisible(false);
            n.SetOpacity(0.5f);
        });
        Apply(*w, List({{"opacity", "1"}}));
        const SharedStyleSnapshot* first = w->GetStyleSnapshotBlock().Get();
        Apply(*w, List({{"enabled", "true"}, {"flex-shrink", "3"}}));
        EXPECT_NE(w->GetStyleSnapshotBlock().Get(), first);
        EXPECT_FALSE(w->IsVisible());
        EXPECT_EQ(w->GetOpacity(), 0.5f);
        EXPECT_EQ(w->GetStyleSnapshot().computed.flexShrink, 0.0f);
        Apply(*w, StyleDeclarationList());
        EXPECT_FALSE(w->IsEnabled());
        EXPECT_FALSE(w->IsVisible());
        EXPECT_EQ(w->GetComputedStyle()->flexShrink, 0.0f);
    }

    // Blocks no node holds leave the table as it grows, so distinct snapshots of nodes long gone
    // do not pile up.
    TEST_F(StyleSnapshots, TheTableDropsBlocksNoNodeHolds)
    {
        const StyleSnapshotTable& table = root->GetContext()->GetStyleSnapshots();
        core::Ref<UIWidget> kept = Make<UIWidget>();
        root->AddChild(kept.Get());
        PresetStyle(*kept, [](ComputedStyle& s) { s.order = -1; });
        Apply(*kept, StyleDeclarationList());
        for (int round = 0; round < 20; ++round)
        {
            std::vector<core::Ref<UIWidget>> nodes;
            for (int i = 0; i < 40; ++i)
            {
                core::Ref<UIWidget> w = Make<UIWidget>();
                root->AddChild(w.Get());
                PresetStyle(*w, [&](ComputedStyle& s) { s.order = round * 40 + i + 1; });
                Apply(*w, StyleDeclarationList());
                EXPECT_EQ(w->GetStyleSnapshot().computed.order, round * 40 + i + 1);
                nodes.push_back(w);
            }
            for (core::Ref<UIWidget>& w : nodes)
                root->RemoveChild(w.Get());
        }
        EXPECT_LE(table.Size(), 200u);
        EXPECT_EQ(kept->GetStyleSnapshot().computed.order, -1);
        // A node made now with the kept node's values finds its block.
        core::Ref<UIWidget> again = Make<UIWidget>();
        root->AddChild(again.Get());
        PresetStyle(*again, [](ComputedStyle& s) { s.order = -1; });
        Apply(*again, StyleDeclarationList());
        EXPECT_EQ(again->GetStyleSnapshotBlock(), kept->GetStyleSnapshotBlock());
    }

    // A markup load styles its nodes before they join a tree: alike ones share the builder's block,
    // which stays with them after the builder is gone.
    TEST(StyleSnapshotAlone, AMarkupLoadSharesItsNodesBlocks)
    {
        RegisterGuiElementTypes();
        core::Ref<Node> built;
        {
            MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kContext);
            built = builder.Build("<Panel><Button text=\"a\"/><Button text=\"b\" width=\"9px\"/>"
                                  "<CheckBox text=\"c\"/><Label text=\"d\"/></Panel>");
        }
        ASSERT_TRUE(built);
        ASSERT_EQ(built->GetChildCount(), 4u);
        Node* first = built->GetChild(0);
        Node* second = built->GetChild(1);
        Node* check = built->GetChild(2);
        Node* label = built->GetChild(3);
        for (Node* n : {built.Get(), first, second, check, label})
            EXPECT_TRUE(n->HasStyleSnapshot());
        // A button's constructor leaves it unlike a fresh node; a panel and a label are alike.
        ASSERT_NE(first->GetStyleSnapshotBlock(), nullptr);
        EXPECT_EQ(first->GetStyleSnapshotBlock(), second->GetStyleSnapshotBlock());
        EXPECT_EQ(second->GetComputedStyle()->width.value, 9.0f);
        EXPECT_EQ(second->GetStyleSnapshot().computed.width.kind, Length::kAuto);
        ASSERT_NE(check->GetStyleSnapshotBlock(), nullptr);
        EXPECT_NE(check->GetStyleSnapshotBlock(), first->GetStyleSnapshotBlock());
        EXPECT_EQ(built->GetStyleSnapshotBlock(), nullptr);
        EXPECT_EQ(label->GetStyleSnapshotBlock(), nullptr);
        // The values are the constructor's, whatever the builder shared.
        core::Ref<Button> fresh = Make<Button>();
        const PaddingValues p = fresh->GetPaddingPixels();
        const f32 padding[4] = {p.left, p.top, p.right, p.bottom};
        EXPECT_TRUE(SameStyleSnapshot(ValuesOf(first->GetStyleSnapshot()),
                                      {fresh->GetOpacity(), padding, fresh->GetComputedStyle(), fresh->IsVisible(),
                                       fresh->IsEnabled(), fresh->GetClipChildren()}));
        Apply(*second, StyleDeclarationList());
        EXPECT_EQ(second->GetComputedStyle()->width.kind, Length::kAuto);
    }
} // namespace
