/*
 * Checks how far a change on one node spreads: to the redraw rectangles and changed marks, to the
 * layout and measure flags of its ancestors, and to the record of properties set by code. Tests of
 * single rules first bring a small tree to a clean state by drawing it or laying it out, then make
 * one change and read the flags, since marks left over from setup would hide the result. Two later
 * tests compare two routes to the same end: installing a style against comparing and setting it,
 * and passes that follow the marks against passes over the whole tree. The random test runs on a
 * fixed seed, so a failure repeats.
 */
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "TestGui.h"
#include "GuiHarness.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace gui;
using namespace guitest;

class InvalidationTest : public TestGui
{
protected:
    // Adds a node and draws the root once. The draw makes the node count as drawn last frame and
    // uses up the marks that adding and sizing left behind, so a test sees only what its own
    // change causes.
    core::Ref<Node> AddDrawn(f32 w, f32 h)
    {
        core::Ref<Node> n = Make<Node>();
        root->AddChild(n.Get());
        n->SetSize({w, h});
        root->SetSize({200, 200});
        RecordingCanvas canvas;
        root->Draw(&canvas);
        return n;
    }
};

// The second call must find the node already marked and add nothing; otherwise repeated
// invalidation within a frame would grow the list with copies of the same 10x10 rectangle.
TEST_F(InvalidationTest, TwoInvalidationsHandOneRect)
{
    core::Ref<Node> n = AddDrawn(10, 10);
    ASSERT_TRUE(n->WasDrawnLastFrame());
    n->InvalidateLayout();
    n->InvalidateLayout();
    ASSERT_EQ(root->GetPendingDirty().Size(), 1u);
    EXPECT_EQ(root->GetPendingDirty()[0].width, 10.0f);
}

TEST_F(InvalidationTest, UndrawnNodeHandsNoRectButMarksAncestors)
{
    core::Ref<Node> far = Make<Node>();
    root->AddChild(far.Get());
    far->SetSize({10, 10});
    // At 5000 the node is far outside the 200x200 root, so the draw skips it. With nothing of it
    // on screen there is no area to repaint, yet its ancestors still have to learn that something
    // below them changed.
    far->SetPosition({5000, 5000});
    root->SetSize({200, 200});
    RecordingCanvas canvas;
    root->Draw(&canvas);
    ASSERT_FALSE(far->WasDrawnLastFrame());
    ASSERT_FALSE(root->ChangedSinceDraw());
    far->InvalidateLayout();
    EXPECT_EQ(root->GetPendingDirty().Size(), 0u);
    EXPECT_TRUE(root->ChangedSinceDraw());
}

TEST_F(InvalidationTest, InvisibleNodeMarksOnlyItself)
{
    core::Ref<Node> n = AddDrawn(10, 10);
    n->SetVisible(false);
    RecordingCanvas canvas;
    // The second draw takes in the change of visibility itself, so that the marks read further
    // down come from InvalidateLayout alone.
    root->Draw(&canvas);
    EXPECT_FALSE(root->ChangedSinceDraw());
    n->InvalidateLayout();
    EXPECT_TRUE(n->ChangedSinceDraw());
    EXPECT_FALSE(root->ChangedSinceDraw());
    // The accessibility mark is present on the root even though the redraw mark is not: the two
    // are kept apart.
    EXPECT_TRUE(root->IsAccessibilityChildDirty());
}

TEST_F(InvalidationTest, InvalidateLayoutAloneNeverSchedulesLayout)
{
    core::Ref<Node> n = AddDrawn(10, 10);
    // AddDrawn only draws, so a layout pass is needed to clear the layout flags left by adding and
    // sizing. The asserts make sure that both start false.
    root->LayoutPass();
    ASSERT_FALSE(root->NeedsLayout());
    ASSERT_FALSE(root->ChildNeedsLayout());
    n->InvalidateLayout();
    EXPECT_FALSE(n->NeedsLayout());
    EXPECT_FALSE(root->ChildNeedsLayout());
}

TEST(Invalidation, StateFlagsMarkPairedBits)
{
    struct Case
    {
        u32 flags;
        u32 marks;
    };
    // Some flags mark a second bit along with their own: 0x8 also marks 0x20, giving 0x28, and
    // 0x10 also marks 0x2, giving 0x12. 0x1 marks only itself. Set together, 0x18 gives the union,
    // 0x28 | 0x12 = 0x3A.
    const Case cases[] = {{0x8, 0x28}, {0x10, 0x12}, {0x1, 0x1}, {0x18, 0x3A}};
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        n->ClearStyleFlags();
        n->SetStateFlags(c.flags);
        EXPECT_EQ(n->GetStateChanges(), c.marks) << c.flags;
        // With the marks cleared but the flags kept, setting the same flags again must mark
        // nothing, because marks record differences and not calls.
        n->ClearStyleFlags();
        n->SetStateFlags(c.flags);
        EXPECT_EQ(n->GetStateChanges(), 0u);
    }
}

TEST(Invalidation, LocallySetMaskWordsAndStyleGuard)
{
    core::Ref<Node> n = Make<Node>();
    // Bit 64 is the first one past a 64-bit word. A shift that wrapped around would set bit 0
    // instead, which the next check rules out.
    n->MarkPropertiesSet(StylePropertyMask::FromBit(64));
    EXPECT_TRUE(n->IsPropertySet(64));
    EXPECT_FALSE(n->IsPropertySet(0));
    {
        ScopedStyleApply apply(n.Get());
        {
            // The guard can be nested: when the inner one ends, the node must still count as
            // applying style until the outer one ends too.
            ScopedStyleApply nested(n.Get());
            n->SetPadding({1, 2, 3, 4});
        }
        EXPECT_TRUE(n->IsApplyingStyle());
    }
    EXPECT_FALSE(n->IsApplyingStyle());
    // Padding owns bits 1 to 4. Set under the guard it leaves them clear, because the value came
    // from the style; the same setter called after the guard marks all four as set by code.
    for (u32 bit = 1; bit <= 4; ++bit)
        EXPECT_FALSE(n->IsPropertySet(bit));
    n->SetPadding({5, 5, 5, 5});
    for (u32 bit = 1; bit <= 4; ++bit)
        EXPECT_TRUE(n->IsPropertySet(bit));
    n->ClearPropertiesSet(StylePropertyMask::FromBit(1));
    EXPECT_FALSE(n->IsPropertySet(1));
}

TEST(Invalidation, StyleChangeMaskEdgeCases)
{
    struct Case
    {
        const char* name;
        // Both styles are passed so that a case can change either side. The NaN row needs this,
        // since it puts the same value in both.
        void (*change)(ComputedStyle& a, ComputedStyle& b);
        int bit; // -1: no bit
    };
    // NaN differs from itself, so equal NaN fields still report a change, while 0 and -0 compare
    // equal and report none. Margin arrays start at the left side but the bits do not: index 0,
    // left, is bit 8 and index 1, top, is bit 5. A percentage and a pixel value both count for
    // their side.
    const Case cases[] = {
        {"nan aspect", [](ComputedStyle& a, ComputedStyle& b) { a.aspectRatio = b.aspectRatio = std::numeric_limits<f32>::quiet_NaN(); }, 65},
        {"grow 0 vs -0", [](ComputedStyle& a, ComputedStyle& b) { a.flexGrow = 0.0f; b.flexGrow = -0.0f; }, -1},
        {"repeat count", [](ComputedStyle&, ComputedStyle& b) { b.columnRepeatCount = 2; }, 41},
        {"top margin percent", [](ComputedStyle&, ComputedStyle& b) { b.marginPercent[1] = 5; }, 5},
        {"left margin", [](ComputedStyle&, ComputedStyle& b) { b.marginPx[0] = 5; }, 8},
        {"z-index", [](ComputedStyle&, ComputedStyle& b) { b.zIndex = 3; }, 23},
        {"identical", [](ComputedStyle&, ComputedStyle&) {}, -1},
    };
    for (const Case& c : cases)
    {
        ComputedStyle a, b;
        c.change(a, b);
        StylePropertyMask m = StyleChangeMask(a, b);
        if (c.bit < 0)
        {
            EXPECT_TRUE(m.IsEmpty()) << c.name;
        }
        else
        {
            EXPECT_TRUE(m.Test(static_cast<u32>(c.bit))) << c.name;
            // Taking the expected bit away must leave an empty mask, so a change that also reports
            // a neighbouring property fails here.
            EXPECT_EQ(m & ~StylePropertyMask::FromBit(static_cast<u32>(c.bit)), StylePropertyMask()) << c.name;
        }
    }
}

TEST(Invalidation, SetComputedStyleMarksLocalOutsideTheGuard)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> n = Make<Node>();
    parent->AddChild(n.Get());
    // Starting from a copy of the present style leaves the top margin as the only difference. Only
    // its bit, 5, may be marked as set by code, and bit 6 shows that the other sides are not swept
    // along.
    ComputedStyle s = *n->GetComputedStyle();
    s.marginPercent[1] = 3;
    n->SetComputedStyle(s);
    EXPECT_TRUE(n->IsPropertySet(5));
    EXPECT_FALSE(n->IsPropertySet(6));
    EXPECT_TRUE(parent->NeedsLayout());
}

TEST(Invalidation, MeasureWalkStopsAtAbsoluteAndDefiniteNodes)
{
    core::Ref<Node> top = Make<Node>();
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> child = Make<Node>();
    top->AddChild(parent.Get());
    parent->AddChild(child.Get());
    Style(child.Get(), [](ComputedStyle& s) { s.position = ComputedStyle::kPositionAbsolute; });
    // The measure fills the parent's cache and the arrange clears the layout flags. The asserts
    // confirm both, since the checks after them are about what survives.
    parent->Measure(LayoutConstraints());
    top->Arrange({0, 0, 10, 10});
    ASSERT_GT(parent->GetMeasureCacheCount(), 0);
    ASSERT_FALSE(top->ChildNeedsLayout());
    // An absolute child adds nothing to its parent's size, so the parent's cached measures stay
    // valid. The parent must still lay out again to place the child, and the node above only notes
    // that a child needs layout.
    child->InvalidateMeasure();
    EXPECT_TRUE(parent->NeedsLayout());
    EXPECT_GT(parent->GetMeasureCacheCount(), 0);
    EXPECT_TRUE(top->ChildNeedsLayout());
    EXPECT_FALSE(top->NeedsLayout());

    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    core::Ref<Node> fixed = Make<Node>();
    a->AddChild(b.Get());
    b->AddChild(fixed.Get());
    // With a definite width and height, nothing inside the node can change the size its parent
    // sees. The walk therefore marks the node itself and leaves only the child mark on b and a,
    // which is how the layout pass finds its way down.
    FixedSize(fixed.Get(), 10, 10);
    a->Arrange({0, 0, 50, 50});
    a->RunLayoutPasses();
    fixed->InvalidateMeasure();
    EXPECT_TRUE(fixed->NeedsLayout());
    EXPECT_FALSE(b->NeedsLayout());
    EXPECT_TRUE(b->ChildNeedsLayout());
    EXPECT_TRUE(a->ChildNeedsLayout());
}

TEST(Invalidation, SuspendedPropagationStillRequestsRedraw)
{
    core::Ref<Gui> g = Make<Gui>();
    // The scene root takes its reference by move, so a second one is made to hand over and g keeps
    // its own.
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    core::Ref<Node> n = Make<Node>();
    root->AddChild(n.Get());
    n->SetSize({5, 5});
    RecordingCanvas canvas;
    root->Draw(&canvas);
    // While suspended, the node still hands its rectangle to the root, so the screen is repainted,
    // but the root is not marked as changed. Resume pairs with the suspend before the test ends.
    n->SuspendLayoutPropagation();
    n->InvalidateLayout();
    EXPECT_EQ(root->GetPendingDirty().Size(), 1u);
    EXPECT_FALSE(root->ChangedSinceDraw());
    n->ResumeLayoutPropagation();
}

// The style the sheets give, installed with one comparison, ends as the compare-then-set steps
// do on a twin (the computed style, the flags set by code, the invalidation of the node and its
// parent), for a table of styles: the present one, a changed width, a changed z-index, a field
// unequal to itself.
TEST(Invalidation, InstallingTheStyledStyleEndsAsCompareThenSet)
{
    struct Case
    {
        const char* name;
        void (*edit)(ComputedStyle&);
    };
    const Case cases[] = {
        {"the present style", [](ComputedStyle&) {}},
        {"a changed width", [](ComputedStyle& s) { s.width = Length::Px(30.0f); }},
        {"a changed z-index", [](ComputedStyle& s) { s.zIndex = 2; }},
        {"a field unequal to itself", [](ComputedStyle& s) { s.flexGrow = std::numeric_limits<f32>::quiet_NaN(); }},
    };
    for (const Case& c : cases)
    {
        // Index 0 takes the single install call and index 1 the separate compare and set. Each
        // node has its own parent, so marks that climb from one twin cannot reach the other.
        core::Ref<Node> parents[2] = {Make<Node>(), Make<Node>()};
        core::Ref<Node> nodes[2] = {Make<Node>(), Make<Node>()};
        u64 before[2], parentBefore[2];
        bool installed = false;
        for (int i = 0; i < 2; ++i)
        {
            parents[i]->AddChild(nodes[i].Get());
            parents[i]->SetSize({100, 100});
            nodes[i]->SetSize({10, 10});
            // The draw versions are read after adding and sizing, so any later difference comes
            // from the style step alone.
            before[i] = nodes[i]->GetDrawVersion();
            parentBefore[i] = parents[i]->GetDrawVersion();
            ComputedStyle s = *nodes[i]->GetComputedStyle();
            c.edit(s);
            // Both twins work under the apply guard, as the style pass does, so the new values are
            // not recorded as set by code. Bits that differed between the two routes would show in
            // the loop over all 128 at the end.
            ScopedStyleApply apply(nodes[i].Get());
            if (i == 0)
                installed = nodes[i]->InstallStyledComputedStyle(s);
            else if (!StyleChangeMask(*nodes[i]->GetComputedStyle(), s).IsEmpty())
            {
                ScopedStyleResolve resolving(nodes[i].Get());
                nodes[i]->SetComputedStyle(s);
            }
        }
        const bool changed = nodes[1]->GetDrawVersion() != before[1];
        // Only the first row leaves the style as it was. The NaN row counts as changed although it
        // sets a single field, because that field is unequal to itself in any comparison.
        EXPECT_EQ(changed, &c != &cases[0]) << c.name;
        // The return value of the install must say whether anything changed, in step with what the
        // twin's draw version shows.
        EXPECT_EQ(installed, changed) << c.name;
        EXPECT_EQ(nodes[0]->GetDrawVersion() != before[0], changed) << c.name;
        EXPECT_EQ(parents[0]->GetDrawVersion() != parentBefore[0], parents[1]->GetDrawVersion() != parentBefore[1]) << c.name;
        EXPECT_EQ(nodes[0]->NeedsLayout(), nodes[1]->NeedsLayout()) << c.name;
        EXPECT_EQ(parents[0]->NeedsLayout(), parents[1]->NeedsLayout()) << c.name;
        EXPECT_EQ(nodes[0]->GetComputedStyle()->zIndex, nodes[1]->GetComputedStyle()->zIndex) << c.name;
        EXPECT_EQ(nodes[0]->GetComputedStyle()->width.value, nodes[1]->GetComputedStyle()->width.value) << c.name;
        for (u32 bit = 0; bit < 128; ++bit)
            EXPECT_EQ(nodes[0]->IsPropertySet(bit), nodes[1]->IsPropertySet(bit)) << c.name << " bit " << bit;
    }
}

namespace
{
    class Holder : public UIWidget
    {
    };
} // namespace

// Every way a label's text style changes (its own setters, an editable label's, a button handing
// its label its text style, an inherited direction) asks for a new measure of the label and a new
// layout above it: the label's change notification itself leaves that to these callers.
TEST_F(InvalidationTest, EveryTextStyleChangeOfALabelAsksForANewMeasure)
{
    struct Case
    {
        const char* name;
        // Builds the label's subtree under the holder and returns the label to watch, which need
        // not be the holder's direct child. The pointer is borrowed: the tree keeps the label
        // alive after the local reference is gone.
        std::function<Label*(Node& holder)> make;
        std::function<void(Node& holder)> change;
    };
    const auto plain = [](Node& holder) {
        core::Ref<Label> label = Make<Label>();
        label->SetText("text");
        holder.AddChild(label.Get());
        return label.Get();
    };
    // The cast is unchecked, so each case that uses this must put a UINode first under the holder.
    // For the button case that is the button and not its label.
    const auto first = [](Node& holder) { return static_cast<UINode*>(holder.GetChild(0)); };
    const Case cases[] = {
        {"colour", plain, [&](Node& holder) { first(holder)->SetTextColor({1.0f, 0.0f, 0.0f, 1.0f}); }},
        {"weight", plain, [&](Node& holder) { first(holder)->SetFontWeight(700); }},
        {"alignment", plain, [&](Node& holder) { first(holder)->SetTextAlignment(1, 2); }},
        {"editable label",
         [](Node& holder) {
             core::Ref<EditableLabel> label = Make<EditableLabel>();
             label->SetText("text");
             holder.AddChild(label.Get());
             return static_cast<Label*>(label.Get());
         },
         [&](Node& holder) { first(holder)->SetLetterSpacing(2.0f); }},
        {"button's label",
         [](Node& holder) {
             core::Ref<Button> button = Make<Button>();
             button->SetText("text");
             holder.AddChild(button.Get());
             // The label inside the button is watched while the colour is set on the button, so
             // the case passes only if the button hands the change down.
             return button->GetLabel();
         },
         [&](Node& holder) { first(holder)->SetTextColor({0.0f, 1.0f, 0.0f, 1.0f}); }},
        {"inherited direction", plain, [](Node& holder) { holder.SetDirection(2); }},
    };
    for (const Case& c : cases)
    {
        core::Ref<Holder> holder = Make<Holder>();
        root->AddChild(holder.Get());
        Label* label = c.make(*holder);
        ASSERT_NE(label, nullptr) << c.name;
        // Layout and then a draw bring the label to rest. The asserts that follow matter because a
        // label still waiting for layout would pass the later checks whatever the change did.
        root->SetSize({200, 200});
        root->Layout();
        RecordingCanvas canvas;
        root->Draw(&canvas);
        ASSERT_FALSE(label->NeedsLayout()) << c.name;
        ASSERT_FALSE(root->ChildNeedsLayout()) << c.name;
        const u64 version = label->GetDrawVersion();
        c.change(*holder);
        EXPECT_TRUE(label->NeedsLayout()) << c.name;
        // Either flag will do: how far up the request climbs depends on the nodes between, but the
        // root must know that there is work below it.
        EXPECT_TRUE(root->ChildNeedsLayout() || root->NeedsLayout()) << c.name;
        EXPECT_NE(label->GetDrawVersion(), version) << c.name;
        EXPECT_TRUE(label->ChangedSinceDraw()) << c.name;
        // The holder is taken out again so that the next case finds neither its children nor its
        // marks under the shared root.
        root->RemoveChild(holder.Get());
    }
}

namespace
{
    // Every node's box, opacity and classes, depth first.
    void Describe(Node& node, std::string& out)
    {
        // Numbers are printed with six decimals, so smaller differences do not count. The brackets
        // enclose each node's children, so the same boxes nested differently give different texts.
        const Float2 p = node.GetPosition(), s = node.GetSize();
        out += std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(s.x) + "x" + std::to_string(s.y) +
               " o" + std::to_string(node.GetOpacity()) + (node.IsHovered() ? " h" : "") + " [";
        for (usize i = 0; i < node.GetChildCount(); ++i)
            Describe(*node.GetChild(i), out);
        out += "]";
    }
} // namespace

// Random marks spread over many siblings (classes that sibling rules read, hovers, children that
// come and go, measures asked again, several at once under one parent): the style pass and layout
// that visit the children their parents noted give what a pass over every node gives.
TEST(Invalidation, NotedChildrenPassesMatchAWholePass)
{
    // The fixed seed makes each run produce the same trees and changes, so the sequence and step
    // named in a failure can be reached again.
    u32 seed = 777;
    auto next = [&seed](u32 bound) {
        // The unsigned product wraps modulo 2^32, which the generator relies on. The low 8 bits
        // are dropped because they repeat after short periods. The result lies in 0 to bound - 1,
        // so bound must not be zero.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const char* classes[] = {"a", "b", "c"};
    for (int sequence = 0; sequence < 30; ++sequence)
    {
        guitest::GuiHarness h(400, 300);
        StyleEngine engine;
        // The rules are chosen so that a class on one node can restyle others: the next sibling,
        // later siblings, children and deeper descendants. They change widths, heights and
        // opacity, which Describe prints, so a node that was missed shows in the text.
        engine.SetThemeSheet(StyleSheet::Parse(
            "* { width: 10px; height: 6px } .a { width: 30px; height: 8px } .b { height: 12px } .a.b { opacity: 0.5 } .a + .b { width: 44px } "
            ".c ~ .a { height: 9px } :hover { width: 21px } .c > * { opacity: 0.25 } .b .a { width: 17px }",
            "theme", nullptr));
        std::vector<core::Ref<UIWidget>> nodes;
        for (int i = 0; i < 120; ++i)
        {
            core::Ref<UIWidget> n = guitest::Make<UIWidget>();
            // The first node goes under the root, and later ones do so one time in three. The rest
            // take a parent among the nodes already made, so no cycle can form and the tree gets
            // both wide and deep.
            Node* parent = nodes.empty() || next(3) == 0 ? static_cast<Node*>(h.root.Get()) : nodes[next(static_cast<u32>(nodes.size()))].Get();
            parent->AddChild(n.Get());
            nodes.push_back(n);
        }
        // Styles are brought up to date before layout, because the layout reads the sizes that the
        // rules give.
        engine.Update(*h.root);
        h.root->LayoutPass();
        for (int step = 0; step < 25; ++step)
        {
            SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(step));
            // Half the changes fall under one parent, so that several of its children are marked.
            Node* focus = nodes[next(static_cast<u32>(nodes.size()))]->GetParent();
            // Between 1 and 7 changes pile up before the passes run. The focus may be null, when
            // the node picked is detached at the time, and then every pick comes from the whole
            // list.
            for (u32 change = 0, changes = 1 + next(7); change < changes; ++change)
            {
                Node* pick = focus != nullptr && focus->GetChildCount() > 0 && next(2) == 0
                                 ? focus->GetChild(next(static_cast<u32>(focus->GetChildCount())))
                                 : nodes[next(static_cast<u32>(nodes.size()))].Get();
                UIWidget* n = core::Cast<UIWidget>(static_cast<core::Object*>(pick));
                if (n == nullptr)
                    continue;
                switch (next(5))
                {
                case 0: n->ToggleClass(classes[next(3)]); break;
                case 1: n->SetHovered(!n->IsHovered()); break;
                case 2: n->InvalidateMeasure(); break;
                case 3:
                    // A removed node stays in the list, which keeps it alive, and can be changed
                    // while it is out of the tree. When picked for this case again it returns
                    // under the root, not under its former parent, and brings its children and
                    // their marks along.
                    if (n->GetParent() != nullptr)
                        n->RemoveFromParent();
                    else
                        h.root->AddChild(n);
                    break;
                default:
                {
                    core::Ref<UIWidget> made = guitest::Make<UIWidget>();
                    made->AddClass(classes[next(3)]);
                    n->AddChild(made.Get());
                    // The new node joins the list, so later changes can pick it and the tree keeps
                    // growing through the sequence.
                    nodes.push_back(made);
                    break;
                }
                }
            }
            engine.Update(*h.root);
            h.root->LayoutPass();
            // The text is taken before the full pass below, which works on the same tree and would
            // overwrite any mistake.
            std::string incremental;
            Describe(*h.root, incremental);
            // The same state through a pass that restyles and lays out every node.
            h.root->MarkStyleDirty(true);
            engine.Update(*h.root);
            // Restyling alone would leave cached measures in use where no size changed, so they
            // are dropped for the whole tree before the layout runs.
            h.root->InvalidateMeasureTree();
            h.root->LayoutPass();
            std::string whole;
            Describe(*h.root, whole);
            // The full pass has just recomputed everything, so each step starts from a correct
            // tree and a mismatch belongs to the changes of this step, not to an earlier one.
            ASSERT_EQ(incremental, whole);
        }
    }
}
