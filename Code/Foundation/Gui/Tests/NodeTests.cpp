#include "TestGui.h"

using namespace gui;
using namespace guitest;

TEST(Node, FirstSerialIsOneAndTheNextFollows)
{
    // The counter is the process's: other tests may have made nodes first.
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<UIWidget>();
    EXPECT_GE(a->GetSerial(), 1u);
    EXPECT_EQ(b->GetSerial(), a->GetSerial() + 1);
}

TEST(Node, FreshNodeDefaults)
{
    core::Ref<Node> n = Make<Node>();
    EXPECT_EQ(n->GetParent(), nullptr);
    EXPECT_TRUE(n->NeedsRestyle());
    EXPECT_TRUE(n->IsRestyleSubtree());
    EXPECT_TRUE(n->ChangedSinceDraw());
    EXPECT_TRUE(n->IsAccessibilityDirty());
    EXPECT_TRUE(n->IsVisible());
    EXPECT_TRUE(n->IsEnabled());
    EXPECT_EQ(n->GetOpacity(), 1.0f);
    EXPECT_FALSE(n->IsFocusable());
    EXPECT_EQ(n->GetComputedStyle()->flexDirection, 1);
    EXPECT_EQ(n->GetContext(), nullptr);
    EXPECT_EQ(n->GetGui(), nullptr);
    EXPECT_TRUE(n->GetHandle().IsEmpty());
}

TEST(Node, VisualBoundsGrowByOuterShadowsOnly)
{
    struct Case
    {
        bool inset;
        Rect expected;
    };
    const Case cases[] = {{false, {0, 0, 108, 58}}, {true, {0, 0, 100, 50}}};
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        n->SetSize({100, 50});
        BoxStyle box;
        BoxShadow shadow;
        shadow.offset = {4, 4};
        shadow.blur = 2;
        shadow.spread = 1;
        shadow.inset = c.inset;
        box.shadows.PushBack(shadow);
        n->SetBoxStyle(static_cast<BoxStyle&&>(box), false);
        Rect r;
        n->GetVisualBounds(&r);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

TEST(Node, BaselineIsSizeLessBottomInset)
{
    core::Ref<Node> n = Make<Node>();
    n->SetPadding({0, 0, 0, 3});
    BoxStyle box;
    box.borderWidths.bottom = 2;
    n->SetBoxStyle(static_cast<BoxStyle&&>(box), false);
    EXPECT_EQ(n->GetBaseline({100, 40}), 35.0f);
}

TEST(Node, DestroyedParentLeavesHeldChildrenDetached)
{
    core::Ref<Node> child = Make<Node>();
    {
        core::Ref<Node> parent = Make<Node>();
        parent->AddChild(child.Get());
        EXPECT_EQ(child->GetParent(), parent.Get());
    }
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(child->RefCount(), 1);
}

TEST(Node, ContainsPointNeedsPointerEvents)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({10, 10});
    EXPECT_TRUE(n->ContainsPoint({5, 5}));
    n->SetPointerEvents(false);
    EXPECT_FALSE(n->ContainsPoint({5, 5}));
}

TEST(Node, PointerTargetFollowsListenersAndFocusability)
{
    core::Ref<Node> n = Make<Node>();
    EXPECT_FALSE(n->IsPointerTarget());
    u32 id = n->AddEventListener(event::kClick, [](GuiEvent&) {});
    EXPECT_TRUE(n->IsPointerTarget());
    n->RemoveEventListener(id);
    EXPECT_FALSE(n->IsPointerTarget());
    n->SetFocusable(true);
    EXPECT_TRUE(n->IsPointerTarget());
}

TEST(Node, DebugNameAndReflectedRecords)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    EXPECT_EQ(Str(w->GetDebugName()), "UIWidget");
    w->SetId("ok");
    EXPECT_EQ(Str(w->GetDebugName()), "UIWidget #ok");
    const core::TypeInfo* type = w->GetType();
    EXPECT_STREQ(type->nameSpace, "rtti::gui");
    EXPECT_STREQ(type->base->name, "UINode");
    EXPECT_STREQ(type->base->base->name, "Node");
    EXPECT_STREQ(type->base->base->base->name, "Object");
    EXPECT_STREQ(core::TypeInfoOf<RangeWidget>()->base->name, "UIWidget");
    EXPECT_STREQ(core::TypeInfoOf<MarkupChildHost>()->base->name, "UIWidget");
    EXPECT_STREQ(core::TypeInfoOf<DragLayer>()->base->name, "Node");
    EXPECT_STREQ(core::TypeInfoOf<SceneRoot>()->base->name, "Node");
}

TEST(Node, BlockDragModeHitsScrollbarEverywhere)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    EXPECT_FALSE(w->HitsScrollbar({1, 1}));
    w->SetDragMode(2);
    EXPECT_TRUE(w->HitsScrollbar({-100, 5000}));
}

// Bit 4 of the widget state means editable text: set reads ":read-write", clear ":read-only".
TEST(Node, EditableTextBitSelectsReadWrite)
{
    struct Case
    {
        u32 flags;
        u32 expected;
    };
    const Case cases[] = {{0, 0x200}, {widgetstate::kEditableText, 0x400}, {widgetstate::kChecked, 0x200},
                          {widgetstate::kEditableText | widgetstate::kSelected, 0x400}};
    for (const Case& c : cases)
        EXPECT_EQ(ReadWriteStateBits(c.flags), c.expected) << c.flags;
    core::Ref<UIWidget> plain = Make<UIWidget>();
    EXPECT_EQ(ReadWriteStateBits(plain->GetWidgetStateFlags(true)), 0x200u);
}

TEST(Node, BoxFromStylesIsRemembered)
{
    core::Ref<Node> n = Make<Node>();
    n->SetBoxStyle(BoxStyle(core::Color(1, 0, 0, 1), 0, 0, 0, 0), false);
    EXPECT_FALSE(n->IsBoxStyleFromStyles());
    n->SetBoxStyle(BoxStyle(), true);
    EXPECT_TRUE(n->IsBoxStyleFromStyles());
}

TEST(Node, MarkupChildHostIsHiddenAndHandsItsChildrenOn)
{
    core::Ref<Node> target = Make<Node>();
    int calls = 0;
    core::Ref<MarkupChildHost> host = Make<MarkupChildHost>(core::Function<void(MarkupChildHost*)>([&](MarkupChildHost* h) {
        ++calls;
        while (h->GetChildCount() > 0)
            target->AddChild(h->GetChild(0));
    }));
    EXPECT_FALSE(host->IsDisplayed());
    core::Ref<Node> a = Make<Node>(), b = Make<Node>();
    host->AddChild(a.Get());
    host->AddChild(b.Get());
    // Each arrival runs the function once; the removals it makes leave the host empty, so they
    // do not run it again.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(host->GetChildCount(), 0u);
    EXPECT_EQ(target->GetChildCount(), 2u);
}
