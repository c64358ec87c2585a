// Drag and drop through the context: starting, targeting, dropping, cancelling, dwelling, files.

#include "Gui/DragRouter.h"
#include "TestGui.h"

using namespace gui;
using namespace guitest;

namespace
{
    // A widget that logs the drag events it receives.
    class DragProbe : public UIWidget
    {
    public:
        // The log is borrowed, not owned, so the vector has to outlive the probe. Sharing one
        // vector between probes is what lets a test check the order of events across several
        // nodes.
        DragProbe(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
        void OnDragEnter(DragEvent*) override { m_log->push_back(m_name + ".dragenter"); }
        void OnDragOver(DragEvent*) override { m_log->push_back(m_name + ".dragover"); }
        void OnDragLeave(DragEvent*) override { m_log->push_back(m_name + ".dragleave"); }
        // The effect number becomes part of the entry, so "b.drop2" says both who took the drop
        // and with which effect.
        void OnDrop(DragEvent* e) override { m_log->push_back(m_name + ".drop" + std::to_string(e->effect)); }
        void OnDragEnd(DragEndInfo* info, DragEvent*) override
        {
            // A finished drop reads "source.dragend2", a cancelled drag "source.dragend0
            // cancelled".
            m_log->push_back(m_name + ".dragend" + std::to_string(info->effect) + (info->cancelled ? " cancelled" : ""));
        }
        void OnPointerCancel(GuiEvent*) override { m_log->push_back(m_name + ".pointercancel"); }
        bool OnLongPress(Float2) override
        {
            m_log->push_back(m_name + ".longpress");
            return true;
        }
        core::Ref<Node> CreateDragPreview(const DragData* payload) override
        {
            // With the switch set the probe returns an empty reference, which means a drag without
            // a preview. Otherwise the widget's own preview is used.
            return m_noPreview ? core::Ref<Node>() : UIWidget::CreateDragPreview(payload);
        }
        bool m_noPreview = false;
        std::vector<std::string>* m_log;
        std::string m_name;
    };

    // Three probes of 50 by 50 stand in a row at x = 0, 100 and 200. The first is dragged as an
    // "item" with the value "7", the other two take that type, and the space between and below
    // them belongs to no probe. The tests steer by these positions: (120, 10) is over a, (220, 10)
    // over b and (300, 300) over neither.
    class DragDrop : public TestGui
    {
    protected:
        void SetUp() override
        {
            TestGui::SetUp();
            root->SetViewportSize(400, 400);
            source = Add("source", 0, 0, 50, 50);
            source->SetDragType("item");
            source->SetDragValue("7");
            // The start is logged through a listener, as the probe has no override for it.
            source->AddEventListener(event::kDragStart, [this](GuiEvent&) { log.push_back("source.dragstart"); });
            a = Add("a", 100, 0, 50, 50);
            b = Add("b", 200, 0, 50, 50);
            a->SetDropTypes("item");
            b->SetDropTypes("item");
            ctx = root->GetContext();
        }
        core::Ref<DragProbe> Add(const char* name, f32 x, f32 y, f32 w, f32 h)
        {
            core::Ref<DragProbe> n = Make<DragProbe>(&log, name);
            Place(n.Get(), x, y, w, h);
            n->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
            root->AddChild(n.Get());
            return n;
        }
        // Presses on the source and moves 7 units right without modifier keys, which is enough to
        // start a drag while the pointer is still over the source. The events of the start stay in
        // the log, so tests that compare it clear it first.
        void Pick()
        {
            ctx->PointerDown({10, 10}, 0, 0);
            ctx->PointerMove({17, 10}, 0);
        }
        std::vector<std::string> log;
        core::Ref<DragProbe> source, a, b;
        GuiContext* ctx = nullptr;
    };
} // namespace

TEST_F(DragDrop, APressMovedSevenUnitsStartsAfterThePointerCancel)
{
    Pick();
    ASSERT_TRUE(ctx->IsDragging());
    // The press ends with a cancel before the drag begins, so the source never has both going on
    // at once. No target event follows, because the source itself takes no drop type.
    EXPECT_EQ(log, (std::vector<std::string>{"source.pointercancel", "source.dragstart"}));
    EXPECT_EQ(Str(ctx->GetDragPayload().text), "7");
}

TEST_F(DragDrop, ModifiersPickTheEffect)
{
    // The allowed value is a bit mask: bit 1 permits effect 1, bit 2 effect 2 and bit 4 effect 3.
    // Ctrl asks for 1, Shift for 2 and both together for 3. Without keys the order of preference
    // is 2, 1, 3, so 7 gives 2, 5 gives 1 and 4 gives 3. A key asking for something not allowed
    // falls back to what is: Ctrl with mask 2 gives 2. An empty mask gives 0.
    struct Case
    {
        u32 modifiers;
        u8 allowed;
        u8 effect;
    };
    const u32 ctrl = GuiKeyModifier::kCtrl, shift = GuiKeyModifier::kShift;
    for (const Case& c : {Case{ctrl, 3, 1}, Case{shift, 3, 2}, Case{0, 7, 2}, Case{0, 5, 1}, Case{0, 4, 3},
                          Case{ctrl | shift, 7, 3}, Case{ctrl, 2, 2}, Case{0, 0, 0}})
        EXPECT_EQ(GuiContext::ResolveDropEffect(c.modifiers, c.allowed), c.effect) << c.modifiers << "/" << int(c.allowed);
}

// The keys held while the pointer moves and is released pick the effect, not those of the start.
TEST_F(DragDrop, ModifiersHeldDuringTheDragPickTheDropEffect)
{
    // The effect shown over the target and the one dropped are separate columns, because the
    // release works the effect out again. With Ctrl on the move but not on the release, the target
    // shows 1 and the drop is 2.
    struct Case
    {
        u32 moveModifiers;
        u32 releaseModifiers;
        u8 effectOverTarget;
        const char* drop;
    };
    const u32 ctrl = GuiKeyModifier::kCtrl, shift = GuiKeyModifier::kShift;
    for (const Case& c : {Case{0, 0, 2, "b.drop2"}, Case{ctrl, ctrl, 1, "b.drop1"}, Case{ctrl | shift, ctrl | shift, 3, "b.drop3"},
                          Case{ctrl, 0, 1, "b.drop2"}, Case{0, ctrl, 2, "b.drop1"}})
    {
        Pick();
        ASSERT_TRUE(ctx->IsDragging());
        log.clear();
        ctx->PointerMove({220, 10}, c.moveModifiers);
        EXPECT_EQ(ctx->GetDropEffect(), c.effectOverTarget) << c.drop;
        ctx->PointerUp({220, 10}, 0, c.releaseModifiers);
        EXPECT_NE(std::find(log.begin(), log.end(), std::string(c.drop)), log.end()) << c.drop;
        // The drag must be over here, since the next case picks up the same source again.
        EXPECT_FALSE(ctx->IsDragging());
    }

    // Ctrl pressed and let go over the target, the pointer at rest, asks the target again; the
    // keys reach no node and the drag goes on.
    int keys = 0;
    // Counts key presses that get as far as the tree; none should while the drag is using them.
    root->AddEventListener(event::kKeyDown, [&](GuiEvent&) { ++keys; });
    Pick();
    ctx->PointerMove({220, 10}, 0);
    EXPECT_EQ(ctx->GetDropEffect(), 2);
    // The modifiers passed with the key change the effect at once, from 2 to 1 and back to 2 on
    // the way up, with no pointer move in between.
    EXPECT_TRUE(ctx->KeyDown(109, ctrl));
    EXPECT_EQ(ctx->GetDropEffect(), 1);
    EXPECT_TRUE(ctx->KeyUp(109, 0));
    EXPECT_EQ(ctx->GetDropEffect(), 2);
    EXPECT_TRUE(ctx->IsDragging());
    EXPECT_EQ(keys, 0);
    ctx->PointerUp({220, 10}, 0, 0);
}

// A finger held on a drag source arms a drag instead of the context menu; the next move past the
// threshold starts it and the release drops it.
TEST_F(DragDrop, ATouchLongPressOnADragSourceStartsADragOnTheNextMove)
{
    int menus = 0;
    source->AddEventListener(event::kContextMenu, [&](GuiEvent&) { ++menus; });
    ctx->TouchDown(1, {10, 10});
    ctx->TouchMove(1, {13, 10});
    EXPECT_FALSE(ctx->IsDragging()) << "a touch starts no drag before the long press";
    // Half a second completes the long press. It only arms the drag, so the context is still not
    // dragging afterwards.
    ctx->Update(0.5f);
    EXPECT_EQ(menus, 0) << "a press that can drag opens no context menu";
    EXPECT_FALSE(ctx->IsDragging());
    // The finger is now 10 units from where it went down, past the threshold, and the armed drag
    // begins.
    ctx->TouchMove(1, {20, 10});
    ASSERT_TRUE(ctx->IsDragging());
    log.clear();
    ctx->TouchMove(1, {220, 10});
    ctx->TouchUp(1, {220, 10});
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("b.drop2")), log.end());
    EXPECT_FALSE(ctx->IsDragging());

    // Without a drag source under the finger the long press stays a context menu.
    menus = 0;
    int aMenus = 0;
    a->AddEventListener(event::kContextMenu, [&](GuiEvent&) { ++aMenus; });
    // This finger lands on a, which has no drag type, so the same half second opens its context
    // menu and the 20 units moved afterwards start nothing.
    ctx->TouchDown(1, {110, 10});
    ctx->Update(0.5f);
    EXPECT_EQ(aMenus, 1);
    ctx->TouchMove(1, {130, 10});
    EXPECT_FALSE(ctx->IsDragging());
    ctx->TouchUp(1, {130, 10});
}

TEST_F(DragDrop, TargetsChangeInOrderAndTheDropEndsAtTheSource)
{
    Pick();
    log.clear();
    ctx->PointerMove({120, 10}, 0);
    ctx->PointerMove({220, 10}, 0);
    ctx->PointerUp({220, 10}, 0, 0);
    // Entering a target also sends it a first dragover. The old target is left before the new one
    // is entered. The release sends b one more dragover before the drop, and the source hears of
    // the end last, with the effect that was dropped.
    EXPECT_EQ(log, (std::vector<std::string>{"a.dragenter", "a.dragover", "a.dragleave", "b.dragenter", "b.dragover",
                                             "b.dragover", "b.drop2", "source.dragend2"}));
    EXPECT_FALSE(ctx->IsDragging());
}

TEST_F(DragDrop, TheSourceAndTargetCarryTheirDragStates)
{
    // The source carries its state from the start of the drag to its end, while the target state
    // moves with the pointer and is on one probe at a time.
    Pick();
    EXPECT_TRUE(source->IsDragSource());
    ctx->PointerMove({120, 10}, 0);
    EXPECT_TRUE(a->IsDropTarget());
    ctx->PointerMove({220, 10}, 0);
    EXPECT_FALSE(a->IsDropTarget());
    EXPECT_TRUE(b->IsDropTarget());
    ctx->PointerUp({220, 10}, 0, 0);
    EXPECT_FALSE(b->IsDropTarget());
    EXPECT_FALSE(source->IsDragSource());

    // A target removed mid-drag leaves its state behind it.
    Pick();
    ctx->PointerMove({120, 10}, 0);
    ASSERT_TRUE(a->IsDropTarget());
    // Removal clears the state at once, without waiting for another pointer move.
    a->RemoveFromParent();
    EXPECT_FALSE(a->IsDropTarget());
    // Taking out the source ends the drag itself, as well as clearing its state.
    source->RemoveFromParent();
    EXPECT_FALSE(source->IsDragSource());
    EXPECT_FALSE(ctx->IsDragging());
}

TEST_F(DragDrop, ARejectionStopsTheSearch)
{
    core::Ref<DragProbe> inner = Make<DragProbe>(&log, "inner");
    Place(inner.Get(), 0, 0, 20, 20);
    inner->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    // The hook refuses every query that reaches the inner node.
    inner->SetDragQueryHook([](DropQuery* q) { q->Reject("no"); });
    a->AddChild(inner.Get());
    Pick();
    // The inner node covers 100..120 of the root, so this point hits it. Its refusal leaves no
    // target, although a behind it takes the type.
    ctx->PointerMove({105, 5}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), nullptr);
    // This point is inside a but outside the inner node, so a is asked directly and accepts.
    ctx->PointerMove({140, 40}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), a.Get());
}

// A container whose own handler takes any drop, as an item view takes rows, still never becomes
// the target of a drop a child refused: the refusal ends the search, not only the child's answer.
TEST_F(DragDrop, ARejectionStopsTheSearchAtAContainerThatTakesEveryDrop)
{
    struct TakesAll : UIWidget
    {
        // Accepts without looking at the type, so if the search went on past a refusal it would
        // end here.
        void OnDragQuery(DropQuery* query) override { query->Accept(0); }
    };
    core::Ref<TakesAll> container = Make<TakesAll>();
    Place(container.Get(), 0, 0, 40, 40);
    container->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    a->AddChild(container.Get());
    core::Ref<DragProbe> inner = Make<DragProbe>(&log, "inner");
    Place(inner.Get(), 0, 0, 20, 20);
    inner->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    container->AddChild(inner.Get());
    Pick();
    // The container covers 100..140 and the inner node 100..120, so this point hits the container
    // alone. It shows that the container does take the drop when nothing refuses, which gives the
    // null below its meaning.
    ctx->PointerMove({130, 30}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), container.Get());
    // The refusal is added in the middle of the drag and counts from the next move, as targets are
    // asked again then.
    inner->SetDragQueryHook([](DropQuery* q) { q->Reject("no"); });
    ctx->PointerMove({105, 5}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), nullptr);
}

TEST_F(DragDrop, EscapeCancels)
{
    Pick();
    ctx->PointerMove({120, 10}, 0);
    log.clear();
    ctx->KeyDown(2, 0);
    EXPECT_FALSE(ctx->IsDragging());
    // The target is left first and the source is told afterwards, with effect 0. No drop is
    // logged.
    EXPECT_EQ(log, (std::vector<std::string>{"a.dragleave", "source.dragend0 cancelled"}));
}

TEST_F(DragDrop, APressCancelsAndItsReleaseIsSwallowed)
{
    int clicks = 0;
    a->AddEventListener(event::kClick, [&](GuiEvent&) { ++clicks; });
    Pick();
    ctx->PointerMove({120, 10}, 0);
    // A second press with no release before it cancels the drag. This press and its release both
    // land on a, which would make a click if the release were not swallowed.
    ctx->PointerDown({120, 10}, 0, 0);
    EXPECT_FALSE(ctx->IsDragging());
    ctx->PointerUp({120, 10}, 0, 0);
    EXPECT_EQ(clicks, 0);
}

TEST_F(DragDrop, ARestingDragCallsOnLongPressOnce)
{
    Pick();
    ctx->PointerMove({120, 10}, 0);
    log.clear();
    // Sixty frames of a sixtieth of a second make about one second at rest. That is long enough
    // for the dwell to fire, and the count of 1 shows that it does not repeat while the pointer
    // stays put.
    for (int i = 0; i < 60; ++i)
        gui->Update(16666667);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("a.longpress")), 1);
}

TEST_F(DragDrop, FilesNoNodeTakesGoToTheHandler)
{
    core::Array<core::WideString> seen;
    // Copies the paths out for the checks below and returns true to say that the files were taken.
    ctx->SetFileDropHandler([&](const core::Array<core::WideString>& paths, Float2) {
        seen = paths;
        return true;
    });
    std::string text;
    // With no drop types, and a hook that reads the data but accepts nothing, a is asked and still
    // does not take the files. That leaves them to the handler.
    a->SetDropTypes("");
    a->SetDragQueryHook([&](DropQuery* q) { text = Str(q->data->text); });
    core::Array<core::WideString> paths;
    for (const char* p : {"/a.png", "/b.png", "/c.png"})
        paths.PushBack(core::WideString(p));
    EXPECT_TRUE(ctx->DropFiles({120, 10}, paths));
    // The nodes see a summary as the text of the data, while the handler gets the three paths
    // themselves.
    EXPECT_EQ(text, "3 files");
    EXPECT_EQ(seen.Size(), 3u);
    // A file drop is over within the one call and leaves no drag running.
    EXPECT_FALSE(ctx->IsDragging());
}

TEST_F(DragDrop, AKeyboardDragFollowsTheFocusAndDropsOnEnter)
{
    source->SetFocusable(true);
    b->SetFocusable(true);
    root->LayoutPass();
    ctx->SetFocus(source.Get());
    // The command picks up from the focused node, so the focus has to be on the source first.
    EXPECT_TRUE(root->RunCommand("drag.pick"));
    ASSERT_TRUE(ctx->IsKeyboardDrag());
    log.clear();
    // Moving the focus takes the place of moving the pointer: the newly focused node becomes the
    // target.
    ctx->SetFocus(b.Get());
    EXPECT_EQ(ctx->GetDropTarget(), b.Get());
    ctx->KeyDown(1, 0); // Enter drops
    EXPECT_FALSE(ctx->IsDragging());
    EXPECT_EQ(log.back(), "source.dragend2");
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("b.drop2")), log.end());
}

// Picking a drag up with the keys is keyboard input, whatever came before; a press that
// cancels it is pointer input again.
TEST_F(DragDrop, APressThatCancelsAKeyboardDragReturnsToPointerInput)
{
    source->SetFocusable(true);
    root->LayoutPass();
    // A click on empty space makes the pointer the current input. Setting the focus from code does
    // not change that, so the kind is still 0 before the pick and the switch to 1 must come from
    // the command.
    ctx->PointerDown({300, 300}, 0, 0);
    ctx->PointerUp({300, 300}, 0, 0);
    ctx->SetFocus(source.Get());
    ASSERT_EQ(ctx->GetInputKind(), 0);
    EXPECT_TRUE(root->RunCommand("drag.pick"));
    ASSERT_TRUE(ctx->IsKeyboardDrag());
    EXPECT_EQ(ctx->GetInputKind(), 1);
    EXPECT_TRUE(source->IsFocusVisible());
    // The press returns true although no probe is under it, as it is used up by cancelling the
    // drag.
    EXPECT_TRUE(ctx->PointerDown({300, 300}, 0, 0));
    EXPECT_FALSE(ctx->IsDragging());
    EXPECT_EQ(ctx->GetInputKind(), 0) << "the pointer is the input now";
    EXPECT_FALSE(source->IsFocusVisible());
}

TEST_F(DragDrop, TheRouterCarriesADragIntoAnotherTree)
{
    core::Ref<Gui> handed = gui;
    // The copy is moved into the second root, so the fixture keeps its own reference and both
    // trees share one Gui. The router is set on that Gui.
    core::Ref<SceneRoot> other = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    other->SetViewportSize(400, 400);
    core::Ref<DragProbe> far = Make<DragProbe>(&log, "far");
    Place(far.Get(), 0, 0, 50, 50);
    far->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    far->SetDropTypes("item");
    other->AddChild(far.Get());
    // Everything right of x = 400 in the first tree is the second tree's surface.
    struct Router : DragRouter
    {
        bool SurfaceAt(GuiContext*, Float2 p, Float2* surface) override
        {
            *surface = p;
            return p.x >= 400.0f;
        }
        // Surface x from 400 to 800 becomes 0 to 400 in the second tree, so 410 lands at 10,
        // inside the far probe. From 800 on there is no tree, and the move to 900 therefore leaves
        // the drag without a target.
        GuiContext* MapSurface(Float2 s, Float2* local) override
        {
            *local = {s.x - 400.0f, s.y};
            return s.x < 800.0f ? target : nullptr;
        }
        GuiContext* target = nullptr;
    } router;
    router.target = other->GetContext();
    gui->SetDragRouter(&router);
    Pick();
    ctx->PointerMove({410, 10}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), far.Get());
    EXPECT_EQ(other->GetContext()->IsPopupOpen(ctx->GetDragLayerNode()), true) << "the layer moved along";
    ctx->PointerMove({900, 10}, 0);
    EXPECT_EQ(ctx->GetDropTarget(), nullptr);
    ctx->PointerMove({410, 10}, 0);
    ctx->PointerUp({410, 10}, 0, 0);
    // The drop lands in the second tree, but the end is still reported to the source in the first.
    EXPECT_EQ(log.back(), "source.dragend2");
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("far.drop2")), log.end());
    // The router is a local object, so the Gui must let go of the pointer before the test returns.
    gui->SetDragRouter(nullptr);
}

TEST_F(DragDrop, ATargetInAnotherTreeThatLeavesIsLetGo)
{
    // The dragging context keeps the other tree's node as its target and dwell node: that tree's
    // removal of it reaches the dragging context too, whether the node dies or lives on.
    for (const bool keepAlive : {false, true})
    {
        SCOPED_TRACE(keepAlive ? "kept alive" : "freed");
        // Each pass builds its own second tree on the shared Gui, so nothing of the first pass is
        // left in the second.
        core::Ref<Gui> handed = gui;
        core::Ref<SceneRoot> other = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
        other->SetViewportSize(400, 400);
        core::Ref<DragProbe> far = Make<DragProbe>(&log, "far");
        Place(far.Get(), 0, 0, 50, 50);
        far->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
        far->SetDropTypes("item");
        other->AddChild(far.Get());
        struct Router : DragRouter
        {
            bool SurfaceAt(GuiContext*, Float2 p, Float2* surface) override
            {
                *surface = p;
                return p.x >= 400.0f;
            }
            GuiContext* MapSurface(Float2 s, Float2* local) override
            {
                *local = {s.x - 400.0f, s.y};
                return target;
            }
            GuiContext* target = nullptr;
        } router;
        router.target = other->GetContext();
        gui->SetDragRouter(&router);
        Pick();
        ctx->PointerMove({410, 10}, 0);
        ASSERT_EQ(ctx->GetDropTarget(), far.Get());
        // Kept only to compare addresses. In the freed pass the node may be gone, so it must not
        // be used through this pointer.
        const Node* gone = far.Get();
        far->RemoveFromParent();
        if (!keepAlive)
            far.Reset();
        // The target is let go by the removal itself, before any move or update.
        EXPECT_EQ(ctx->GetDropTarget(), nullptr);
        // A whole second passes, long enough for a dwell to fire, so a dwell node that had been
        // kept would be used here. The move that follows goes to where the probe used to be, and
        // the second update repeats the test there.
        ctx->Update(1.0f);
        ctx->PointerMove({420, 20}, 0);
        ctx->Update(1.0f);
        EXPECT_NE(ctx->GetDropTarget(), gone);
        if (keepAlive)
        {
            // Only in this pass does the test still hold the probe, so only here can its state be
            // read.
            EXPECT_FALSE(far->IsDropTarget());
        }
        ctx->PointerUp({420, 20}, 0, 0);
        // Clears the Gui's pointer to this pass's router before the router goes out of scope.
        gui->SetDragRouter(nullptr);
    }
}

TEST_F(DragDrop, ThePreviewAndTheHintLiveOnTheDragLayer)
{
    // The reason set on the target is the text that the hint shows while the drag is over it.
    a->SetDropReason("Move here");
    Pick();
    ASSERT_NE(ctx->GetDragPreview(), nullptr);
    EXPECT_EQ(ctx->GetDragPreview()->GetParent(), ctx->GetDragLayerNode());
    ctx->PointerMove({120, 10}, 0);
    auto* hint = core::Cast<UIWidget>(static_cast<core::Object*>(ctx->GetDropHint()));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->HasClass("drophint"));
    EXPECT_FALSE(hint->HasClass("refused"));
    EXPECT_EQ(Str(core::WideString(ctx->GetDropHintText())), "Move here");
    // The preview sits 14 right of and 12 below the pointer, the hint 4 below the preview.
    root->LayoutPass();
    const Node* preview = ctx->GetDragPreview();
    // The pointer is at (120, 10), so the preview is at 120 + 14 = 134 and 10 + 12 = 22. The hint
    // shares its left edge and goes 4 below its bottom, so its place depends on the preview's
    // height.
    EXPECT_NEAR(preview->GetPosition().x, 134.0f, 0.6f);
    EXPECT_NEAR(preview->GetPosition().y, 22.0f, 0.6f);
    EXPECT_NEAR(hint->GetPosition().x, 134.0f, 0.6f);
    EXPECT_NEAR(hint->GetPosition().y, 22.0f + preview->GetSize().y + 4.0f, 0.6f);
    // Over empty space there is no target to explain, so the hint goes while the drag continues.
    ctx->PointerMove({300, 300}, 0);
    EXPECT_EQ(ctx->GetDropHint(), nullptr);
    // Cancelling the drag takes the whole layer away, and the preview with it.
    ctx->KeyDown(2, 0);
    EXPECT_EQ(ctx->GetDragLayerNode(), nullptr);
}

// With no preview the hint sits 16 right of and 22 below the pointer itself.
TEST_F(DragDrop, WithoutAPreviewTheHintSitsBesideThePointer)
{
    a->SetDropReason("Move here");
    // Has to be set before the pick, because the preview is asked for when the drag starts.
    source->m_noPreview = true;
    Pick();
    ASSERT_TRUE(ctx->IsDragging());
    EXPECT_EQ(ctx->GetDragPreview(), nullptr);
    ctx->PointerMove({120, 10}, 0);
    ASSERT_NE(ctx->GetDropHint(), nullptr);
    root->LayoutPass();
    // From the pointer at (120, 10) this gives 120 + 16 = 136 and 10 + 22 = 32.
    EXPECT_NEAR(ctx->GetDropHint()->GetPosition().x, 136.0f, 0.6f);
    EXPECT_NEAR(ctx->GetDropHint()->GetPosition().y, 32.0f, 0.6f);
    ctx->KeyDown(2, 0);
}
