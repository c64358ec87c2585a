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

// The rarely set texts live apart from the node: each reads empty until set, keeps its own value
// whatever the others hold, and reads empty again once cleared.
TEST(Node, RarelySetTextsKeepTheirOwnValues)
{
    struct NodeText
    {
        core::StringView (*get)(const Node&);
        void (*set)(Node&, core::StringView);
    };
#define NODE_TEXT(Name) {[](const Node& n) { return n.Get##Name(); }, [](Node& n, core::StringView t) { n.Set##Name(t); }}
    const NodeText nodeTexts[] = {NODE_TEXT(DropTypes), NODE_TEXT(NavUp),   NODE_TEXT(NavDown),
                                  NODE_TEXT(NavLeft),   NODE_TEXT(NavRight), NODE_TEXT(NavNext),
                                  NODE_TEXT(NavPrev),   NODE_TEXT(NavDefault), NODE_TEXT(KeyContext)};
#undef NODE_TEXT
    const core::StringView value = "a-rather-long-target-name-beyond-the-inline-buffer";
    for (usize i = 0; i < std::size(nodeTexts); ++i)
    {
        core::Ref<Node> n = Make<Node>();
        nodeTexts[i].set(*n, "");
        EXPECT_TRUE(nodeTexts[i].get(*n).IsEmpty()) << i;
        nodeTexts[i].set(*n, value);
        for (usize j = 0; j < std::size(nodeTexts); ++j)
            EXPECT_EQ(nodeTexts[j].get(*n) == value, i == j) << i << " " << j;
        nodeTexts[i].set(*n, "");
        EXPECT_TRUE(nodeTexts[i].get(*n).IsEmpty()) << i;
    }

    using WidgetGet = core::WideString (UIWidget::*)() const;
    struct WidgetText
    {
        WidgetGet get;
        void (*set)(UIWidget&, core::StringView);
    };
    const WidgetText widgetTexts[] = {
        {nullptr, [](UIWidget& w, core::StringView t) { w.SetTooltip(t); }},
        {&UIWidget::GetDragType, [](UIWidget& w, core::StringView t) { w.SetDragType(t); }},
        {&UIWidget::GetDragValue, [](UIWidget& w, core::StringView t) { w.SetDragValue(t); }},
        {&UIWidget::GetDragLabel, [](UIWidget& w, core::StringView t) { w.SetDragLabel(t); }},
        {&UIWidget::GetDropReason, [](UIWidget& w, core::StringView t) { w.SetDropReason(t); }},
        {&UIWidget::GetRole, [](UIWidget& w, core::StringView t) { w.SetRole(core::WideString(t)); }},
        {&UIWidget::GetAriaLabel, [](UIWidget& w, core::StringView t) { w.SetAriaLabel(core::WideString(t)); }},
        {&UIWidget::GetAriaLabelledBy, [](UIWidget& w, core::StringView t) { w.SetAriaLabelledBy(core::WideString(t)); }},
        {&UIWidget::GetAriaDescribedBy, [](UIWidget& w, core::StringView t) { w.SetAriaDescribedBy(core::WideString(t)); }},
        {&UIWidget::GetAriaControls, [](UIWidget& w, core::StringView t) { w.SetAriaControls(core::WideString(t)); }},
        {&UIWidget::GetContextMenu, [](UIWidget& w, core::StringView t) { w.SetContextMenu(core::WideString(t)); }}};
    auto read = [](UIWidget& w, const WidgetText& text) {
        return text.get != nullptr ? (w.*text.get)() : core::WideString(w.GetTooltip());
    };
    for (usize i = 0; i < std::size(widgetTexts); ++i)
    {
        core::Ref<UIWidget> w = Make<UIWidget>();
        EXPECT_TRUE(read(*w, widgetTexts[i]).IsEmpty()) << i;
        widgetTexts[i].set(*w, "another-long-value-kept-on-the-heap");
        w->SetNavUp("up");
        for (usize j = 0; j < std::size(widgetTexts); ++j)
            EXPECT_EQ(read(*w, widgetTexts[j]) == "another-long-value-kept-on-the-heap", i == j) << i << " " << j;
        EXPECT_EQ(w->GetNavUp(), "up");
        widgetTexts[i].set(*w, "");
        EXPECT_TRUE(read(*w, widgetTexts[i]).IsEmpty()) << i;
    }
}

// Listeners, bindings, commands, translation and scrolling state live in the rare state too: each
// reads its default on a fresh node, writing the default keeps it, and a written value reads back
// without disturbing the others.
TEST(Node, RareStateMembersReadTheirDefaultsUntilWritten)
{
    struct Member
    {
        const char* name;
        bool (*isDefault)(Node&);
        void (*writeDefault)(Node&); // null: the member has no plain default to write
        void (*write)(Node&);
    };
    const Member members[] = {
        {"scrollStep", [](Node& n) { return n.GetScrollStep() == 40.0f; }, [](Node& n) { n.SetScrollStep(40.0f); },
         [](Node& n) { n.SetScrollStep(12.5f); }},
        {"keyboardScroll", [](Node& n) { return n.GetKeyboardScroll(); }, [](Node& n) { n.SetKeyboardScroll(true); },
         [](Node& n) { n.SetKeyboardScroll(false); }},
        {"lang", [](Node& n) { return n.GetLang().IsEmpty(); }, [](Node& n) { n.SetLang(core::WideString()); },
         [](Node& n) { n.SetLang(core::WideString("fr")); }},
        {"command", [](Node& n) { return n.GetCommand().IsEmpty() && !n.RunOwnCommand(); }, nullptr,
         [](Node& n) { n.SetCommand("save"); }},
        {"translation", [](Node& n) { return n.FindTranslationSource("text") == nullptr; }, nullptr,
         [](Node& n) { n.AddTranslationSource("text", "greeting"); }},
        // A command brings its own two bindings.
        {"binding", [](Node& n) { return n.GetBindingCount() == (n.GetCommand().IsEmpty() ? 0u : 2u); },
         [](Node& n) { n.ClearBindings(); },
         [](Node& n) { n.AddBinding(core::Function<void()>([] {})); }},
        {"listener", [](Node& n) { return !n.HasEventListener(event::kClick); }, nullptr,
         [](Node& n) { n.AddEventListener(event::kClick, core::Function<void(GuiEvent&)>([](GuiEvent&) {})); }},
        {"commandHandler", [](Node& n) { return !n.HasCommandHandler("save"); }, nullptr,
         [](Node& n) { n.AddCommandHandler("save", core::Function<bool()>([] { return true; })); }},
        {"inertia", [](Node& n) { return Float2::Equals(n.GetInertiaVelocity(), Float2{}); }, nullptr,
         [](Node& n) { n.StartInertia({120.0f, 0.0f}); }},
        {"rememberedFocus", [](Node& n) { return n.GetRememberedFocus() == nullptr; },
         [](Node& n) { n.RememberFocus(nullptr); }, nullptr},
    };
    for (usize i = 0; i < std::size(members); ++i)
    {
        core::Ref<Node> n = Make<Node>();
        for (usize j = 0; j < std::size(members); ++j)
            EXPECT_TRUE(members[j].isDefault(*n)) << members[i].name << " " << members[j].name;
        if (members[i].writeDefault != nullptr)
        {
            members[i].writeDefault(*n);
            for (usize j = 0; j < std::size(members); ++j)
                EXPECT_TRUE(members[j].isDefault(*n)) << members[i].name << " " << members[j].name;
        }
        if (members[i].write == nullptr)
            continue;
        members[i].write(*n);
        for (usize j = 0; j < std::size(members); ++j)
            EXPECT_EQ(members[j].isDefault(*n), i != j) << members[i].name << " " << members[j].name;
    }
    // Removing from a fresh node finds nothing; the written values read back.
    core::Ref<Node> n = Make<Node>();
    EXPECT_FALSE(n->RemoveEventListener(1));
    EXPECT_FALSE(n->RemoveCommandHandler(1));
    EXPECT_FALSE(n->RemoveHandler(1));
    n->SetScrollStep(12.5f);
    n->SetKeyboardScroll(false);
    n->SetLang(core::WideString("fr"));
    n->SetCommand("save");
    n->AddTranslationSource("text", "greeting");
    n->StartInertia({9000.0f, -120.0f});
    EXPECT_EQ(n->GetScrollStep(), 12.5f);
    EXPECT_FALSE(n->GetKeyboardScroll());
    EXPECT_EQ(n->GetLang(), "fr");
    EXPECT_EQ(n->GetCommand(), "save");
    ASSERT_NE(n->FindTranslationSource("text"), nullptr);
    EXPECT_EQ(*n->FindTranslationSource("text"), "greeting");
    EXPECT_TRUE(Float2::Equals(n->GetInertiaVelocity(), Float2{8000.0f, -120.0f}));
    // Back to the defaults: they read as on a fresh node.
    n->SetScrollStep(40.0f);
    n->SetKeyboardScroll(true);
    n->SetLang(core::WideString());
    EXPECT_EQ(n->GetScrollStep(), 40.0f);
    EXPECT_TRUE(n->GetKeyboardScroll());
    EXPECT_TRUE(n->GetLang().IsEmpty());
}

// Readers of a node's place in the tree run again whenever any ancestor of the node moves, however
// the subtree came to be: built apart and attached whole, read before or after it was attached,
// moved under ancestors that never held a reader, taken out and put back; a subtree without
// readers beside them tells nobody.
TEST(Node, ReadersOfTheirPlaceRerunWhenAnyAncestorMoves)
{
    core::Ref<Node> outer = Make<Node>(), holder = Make<Node>(), top = Make<Node>(), mid = Make<Node>(),
                    leaf = Make<Node>(), other = Make<Node>(), late = Make<Node>(), quiet = Make<Node>();
    // top -> mid -> leaf (read while the whole branch is apart), top -> other -> late, top -> quiet.
    top->AddChild(mid.Get());
    mid->AddChild(leaf.Get());
    top->AddChild(other.Get());
    top->AddChild(quiet.Get());
    int leafRuns = 0, lateRuns = 0;
    Observer leafReader(core::Function<void()>([&] {
                            leaf->GetSceneRootTracked();
                            ++leafRuns;
                        }),
                        core::Function<ObserverQueue*()>());
    Observer lateReader(core::Function<void()>([&] {
                            late->GetSceneRootTracked();
                            ++lateRuns;
                        }),
                        core::Function<ObserverQueue*()>());
    leafReader.Run();
    EXPECT_EQ(leafRuns, 1);
    // The subtree goes under ancestors that never held a reader, then under more of them.
    holder->AddChild(top.Get());
    EXPECT_EQ(leafRuns, 2);
    outer->AddChild(holder.Get());
    EXPECT_EQ(leafRuns, 3);
    // A reader that starts once the subtree is in place, under a branch that had none.
    other->AddChild(late.Get());
    lateReader.Run();
    EXPECT_EQ(lateRuns, 1);
    outer->RemoveChild(holder.Get());
    EXPECT_EQ(leafRuns, 4);
    EXPECT_EQ(lateRuns, 2);
    // A move inside the subtree (out of its parent, under another) tells only the readers below
    // the moved node.
    quiet->AddChild(mid.Get());
    EXPECT_EQ(leafRuns, 6);
    EXPECT_EQ(lateRuns, 2);
    // Taken out, the branch moves alone and then goes back under a fresh parent.
    core::Ref<Node> fresh = Make<Node>();
    other->RemoveFromParent();
    EXPECT_EQ(lateRuns, 3);
    fresh->AddChild(other.Get());
    EXPECT_EQ(lateRuns, 4);
    core::Ref<Node> above = Make<Node>();
    above->AddChild(fresh.Get());
    EXPECT_EQ(lateRuns, 5);
    EXPECT_EQ(leafRuns, 6);
}

// An outside reader of a fresh node's tracked values (its place in the tree, its auto-translate
// setting, its language) runs again when they change: reading them as a dependency makes the state
// they are kept in.
TEST(Node, TrackedReadsOfAFreshNodeRerunTheirReader)
{
    core::Ref<Node> parent = Make<Node>(), child = Make<Node>();
    int runs = 0;
    bool translate = false;
    Observer reader(core::Function<void()>([&] {
                        child->GetSceneRootTracked();
                        translate = child->ShouldAutoTranslate();
                        ++runs;
                    }),
                    core::Function<ObserverQueue*()>());
    reader.Run();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(translate);
    parent->AddChild(child.Get());
    EXPECT_EQ(runs, 2);
    parent->SetAutoTranslate(2);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(translate);
    child->SetAutoTranslate(1);
    EXPECT_EQ(runs, 4);
    EXPECT_TRUE(translate);
    // Reads outside any observer make nothing and track nothing.
    core::Ref<Node> plain = Make<Node>();
    EXPECT_TRUE(plain->ShouldAutoTranslate());
    EXPECT_EQ(plain->GetSceneRootTracked(), nullptr);
    parent->SetLang(core::WideString("de"));
    EXPECT_EQ(child->GetLanguage(), "de");
    EXPECT_TRUE(child->GetLang().IsEmpty());
}

// Drag hooks set, replaced and cleared: only the installed one runs; an empty hook on a fresh node
// leaves the virtual handler's answer.
TEST(Node, DragHooksRunOnlyWhileInstalled)
{
    core::Ref<Node> n = Make<Node>();
    n->SetDragStartHook(core::Function<bool(DragRequest*)>());
    n->SetDragQueryHook(core::Function<void(DropQuery*)>());
    n->SetDragEndHook(core::Function<void(DragEndInfo*)>());
    DragRequest request;
    EXPECT_FALSE(n->NotifyDragStart(&request));
    DragData data;
    data.type = core::StringView("text/plain");
    DropQuery query;
    query.data = &data;
    n->NotifyDragQuery(&query);
    EXPECT_FALSE(query.decided);

    int starts = 0, ends = 0;
    n->SetDragStartHook([&starts](DragRequest*) { ++starts; return true; });
    n->SetDragQueryHook([](DropQuery* q) { q->Reject("no"); });
    n->SetDragEndHook([&ends](DragEndInfo*) { ++ends; });
    EXPECT_TRUE(n->NotifyDragStart(&request));
    DropQuery refused;
    refused.data = &data;
    n->NotifyDragQuery(&refused);
    EXPECT_TRUE(refused.refused);
    DragEndInfo info;
    DragEvent event(event::kDragEnd, &data);
    n->NotifyDragEnd(&info, event);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);

    n->SetDragStartHook(core::Function<bool(DragRequest*)>());
    n->SetDragQueryHook(core::Function<void(DropQuery*)>());
    n->SetDropTypes("  image/png text/plain ");
    EXPECT_FALSE(n->NotifyDragStart(&request));
    DropQuery accepted;
    accepted.data = &data;
    n->NotifyDragQuery(&accepted);
    EXPECT_TRUE(accepted.decided);
    EXPECT_EQ(starts, 1);
}
