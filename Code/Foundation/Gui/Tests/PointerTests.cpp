// Pointer routing: event order and targets, click counts, context menus, touch panning with
// inertia, the long press, hover and the cursor.

#include "TestGui.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"

using namespace guitest;

namespace
{
    // Drives the context directly with pointer and touch calls and compares the log the listeners
    // write. In the tree, a covers x 0 to 50 and b 100 to 150 along the top of a 200 by 200 panel
    // inside a 400 by 400 root. So {10, 10} hits a, {110, 10} hits b, {75, 100} the panel alone
    // and {300, 300} the root alone.
    class PointerTest : public TestGui
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first because root, used on the next lines, is not created
            // here.
            TestGui::SetUp();
            FixedSize(root.Get(), 400, 400);
            root->SetSize({400, 400});
            ctx = root->GetContext();
            panel = Add(root.Get(), "panel", 0, 0, 200, 200);
            a = Add(panel.Get(), "a", 0, 0, 50, 50);
            b = Add(panel.Get(), "b", 100, 0, 50, 50);
        }

        // Every node made here logs its own events, and root has no such listeners, so root never
        // shows up in the expected logs even when it is hovered. The id is copied into each
        // listener because the lambda outlives this call.
        core::Ref<gui::UIWidget> Add(gui::Node* parent, const char* id, f32 x, f32 y, f32 w, f32 h)
        {
            core::Ref<gui::UIWidget> n = Make<gui::UIWidget>();
            n->SetId(core::StringView(id));
            Place(n.Get(), x, y, w, h);
            parent->AddChild(n.Get());
            for (gui::GuiEventType t : {gui::event::kMouseDown, gui::event::kMouseUp, gui::event::kClick,
                                        gui::event::kContextMenu, gui::event::kPointerCancel, gui::event::kMouseEnter,
                                        gui::event::kMouseLeave})
                n->AddEventListener(t, [this, id = std::string(id)](gui::GuiEvent& e) {
                    // An event on a also bubbles to the panel, whose listener would log it a
                    // second time under the wrong id. Dropping the bubble phase leaves one line
                    // per event, named after its target.
                    if (e.phase == gui::GuiEventPhase::Bubble)
                        return;
                    auto& p = static_cast<gui::PointerEvent&>(e);
                    // A line reads like "mousedown a 1 touch": type, id, click count and a suffix
                    // for pointer kind 1. Enter and leave lines carry a count of 1 too, and no
                    // suffix even when a finger caused them, as the pinch test shows.
                    log.push_back(std::string(Name(e.type)) + " " + id + " " + std::to_string(p.clickCount) +
                                  (p.pointerKind == 1 ? " touch" : ""));
                });
            return n;
        }

        static const char* Name(gui::GuiEventType t)
        {
            switch (t)
            {
            case gui::event::kMouseDown: return "mousedown";
            case gui::event::kMouseUp: return "mouseup";
            case gui::event::kClick: return "click";
            case gui::event::kContextMenu: return "contextmenu";
            case gui::event::kPointerCancel: return "pointercancel";
            case gui::event::kMouseEnter: return "mouseenter";
            // Stands for kMouseLeave. A type added to the list in Add without a case here would be
            // logged as a leave.
            default: return "mouseleave";
            }
        }

        // Keeps the log lines that begin with the prefix, in order. Searching backwards from
        // position 0 can match at the start alone, so this is a starts-with test.
        std::vector<std::string> Only(const char* prefix)
        {
            std::vector<std::string> out;
            for (const std::string& s : log)
                if (s.rfind(prefix, 0) == 0)
                    out.push_back(s);
            return out;
        }

        gui::GuiContext* ctx = nullptr;
        core::Ref<gui::UIWidget> panel, a, b;
        std::vector<std::string> log;
    };
} // namespace

TEST_F(PointerTest, ClickGoesToTheCommonAncestorAfterDownAndUp)
{
    // The press on a holds the pointer, so the release over b still sends mouseup to a while the
    // hover moves on to b. The click then goes to the panel, the nearest node that contains both
    // ends. Entering runs from the outer node inwards.
    ctx->PointerDown({10, 10}, 0, 0);
    ctx->PointerMove({110, 10}, 0);
    ctx->PointerUp({110, 10}, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"mouseenter panel 1", "mouseenter a 1", "mousedown a 1",
                                             "mouseleave a 1", "mouseenter b 1", "mouseup a 1", "click panel 1"}));
}

TEST_F(PointerTest, ClickCountsAndTheSecondaryButton)
{
    // Seconds waited before each click. The count runs on after 0.4 and starts again at 0.5. The
    // wait is measured from the previous click, not the first, since the third comes 0.8 s after
    // the first and still counts 3.
    const f32 gaps[] = {0.0f, 0.4f, 0.4f, 0.5f};
    for (f32 gap : gaps)
    {
        ctx->Update(gap);
        ctx->PointerDown({10, 10}, 0, 0);
        ctx->PointerUp({10, 10}, 0, 0);
    }
    EXPECT_EQ(Only("click"), (std::vector<std::string>{"click a 1", "click a 2", "click a 3", "click a 1"}));
    log.clear();
    // A long wait ends the click series, so the count is 1 again. The pointer already rests on a,
    // so no enter line appears, and the secondary button ends in a context menu in place of a
    // click.
    ctx->Update(1.0f);
    ctx->PointerDown({10, 10}, 1, 0);
    ctx->PointerUp({10, 10}, 1, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"mousedown a 1", "mouseup a 1", "contextmenu a 1"}));
}

TEST_F(PointerTest, APressFocusesTheNearestFocusableAncestor)
{
    // The press lands on a, which was not made focusable, so the focus climbs to the panel. Focus
    // gained by pointer is not marked visible, and a press on the bare root clears it.
    panel->SetFocusable(true);
    ctx->PointerDown({10, 10}, 0, 0);
    EXPECT_EQ(ctx->GetFocused(), panel.Get());
    EXPECT_FALSE(panel->IsFocusVisible());
    ctx->PointerUp({10, 10}, 0, 0);
    ctx->PointerDown({300, 300}, 0, 0);
    EXPECT_EQ(ctx->GetFocused(), nullptr);
}

TEST_F(PointerTest, TouchPansAVerticalListAndFlingsOnlyWhenFast)
{
    core::Ref<gui::UIWidget> list = Add(root.Get(), "list", 250, 0, 100, 100);
    Style(list.Get(), [](gui::ComputedStyle& s) { s.overflowY = 2; });
    // The row is 400 tall in a 100-tall list, so the offset can reach 300 and the starting value
    // of 100 leaves room both ways.
    core::Ref<gui::UIWidget> row = Add(list.Get(), "row", 0, 0, 90, 400);
    for (bool fast : {true, false})
    {
        log.clear();
        // The fast pass runs first and leaves the list flinging. Without this stop, the leftover
        // motion could shift the offset in the slow pass.
        list->StopInertia();
        list->SetScrollOffset({0, 100});
        ctx->TouchDown(1, {260, 50});
        ctx->Update(0.05f);
        ctx->TouchMove(1, {260, 41}); // 9 units up
        EXPECT_EQ(Only("pointercancel"), (std::vector<std::string>{"pointercancel row 1 touch"}));
        EXPECT_TRUE(ctx->IsPanning());
        // All 9 units count, including those spent on passing the pan threshold, and a finger
        // moving up raises the offset: 100 + 9 = 109. The row held the press, so it is the one
        // that gets the cancel, and no click follows.
        EXPECT_FLOAT_EQ(list->GetScrollOffset().y, 109.0f);
        // Fast: the last 0.02 s moved 2 units (100 per second); slow: nothing moved within 0.1 s.
        ctx->Update(fast ? 0.01f : 0.2f);
        ctx->TouchMove(1, {260, 40});
        ctx->Update(fast ? 0.01f : 0.2f);
        ctx->TouchUp(1, {260, fast ? 39.0f : 40.0f});
        EXPECT_EQ(list->IsInertiaActive(), fast) << (fast ? "fast" : "slow");
        if (fast)
        {
            EXPECT_GT(list->GetInertiaVelocity().y, 0.0f);
        }
        EXPECT_TRUE(Only("click").empty());
    }
    // Touch-action without pan-y: no panning, the press goes on.
    log.clear();
    list->SetTouchAction(1);
    ctx->TouchDown(2, {260, 50});
    ctx->TouchMove(2, {260, 41});
    EXPECT_FALSE(ctx->IsPanning());
    ctx->TouchUp(2, {260, 41});
    // An assertion, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(Only("click").size(), 1u);
    EXPECT_EQ(Only("click")[0].rfind("click row", 0), 0u);
}

TEST_F(PointerTest, LongPressUnlessMovedMoreThan24)
{
    ctx->TouchDown(1, {10, 10});
    ctx->TouchMove(1, {30, 10}); // 20 units: still armed
    // The finger is off its start but within 24 units, so half a second is enough for the menu.
    // The press is cancelled with it, which is why lifting the finger gives no click.
    ctx->Update(0.5f);
    EXPECT_EQ(Only("contextmenu"), (std::vector<std::string>{"contextmenu a 1 touch"}));
    EXPECT_EQ(Only("pointercancel").size(), 1u);
    ctx->TouchUp(1, {30, 10});
    EXPECT_TRUE(Only("click").empty());
    log.clear();
    ctx->TouchDown(1, {10, 10});
    ctx->TouchMove(1, {35, 10}); // 25 units
    // Waits longer than the 0.5 s that was enough above, so the missing menu comes from the 25
    // units moved and not from too short a hold.
    ctx->Update(0.6f);
    EXPECT_TRUE(Only("contextmenu").empty());
}

// A pointer polled where it rests (every frame) leaves and enters nothing and keeps the hover
// chain as it is, its block included; a move to another node changes both.
TEST_F(PointerTest, ARestingPointerKeepsItsHoverChain)
{
    struct Row
    {
        const char* what;
        gui::Float2 at;
        std::vector<std::string> events;
        std::vector<gui::Node*> chain;
        // True demands that the chain's storage address stays the same. False demands nothing, as
        // a rebuilt chain may happen to land at the same address.
        bool sameBlock;
    };
    // The rows build on each other, each starting where the last left the pointer, so their order
    // matters. Going from b to the bare panel logs b's leave alone, because the panel is in both
    // chains.
    const std::vector<Row> rows = {
        {"onto a", {10, 10}, {"mouseenter panel 1", "mouseenter a 1"}, {root.Get(), panel.Get(), a.Get()}, false},
        {"resting on a", {10, 10}, {}, {root.Get(), panel.Get(), a.Get()}, true},
        {"moved within a", {20, 30}, {}, {root.Get(), panel.Get(), a.Get()}, true},
        {"onto b", {110, 10}, {"mouseleave a 1", "mouseenter b 1"}, {root.Get(), panel.Get(), b.Get()}, false},
        {"resting on b", {110, 10}, {}, {root.Get(), panel.Get(), b.Get()}, true},
        {"onto the panel alone", {75, 100}, {"mouseleave b 1"}, {root.Get(), panel.Get()}, false},
        {"resting on the panel", {75, 100}, {}, {root.Get(), panel.Get()}, true},
        {"off the root", {500, 500}, {"mouseleave panel 1"}, {}, false},
        {"resting off the root", {500, 500}, {}, {}, true},
        {"back onto a", {10, 10}, {"mouseenter panel 1", "mouseenter a 1"}, {root.Get(), panel.Get(), a.Get()}, false},
    };
    for (const Row& row : rows)
    {
        // Taken before the move and later compared as an address only. It is not read through,
        // since the move may have replaced the block.
        const gui::Node* const* block = ctx->GetHoverChain().Data();
        log.clear();
        ctx->PointerMove(row.at, 0);
        EXPECT_EQ(log, row.events) << row.what;
        const core::Span<gui::Node* const> chain = ctx->GetHoverChain();
        EXPECT_EQ(std::vector<gui::Node*>(chain.begin(), chain.end()), row.chain) << row.what;
        EXPECT_EQ(ctx->GetHoverTarget(), row.chain.empty() ? nullptr : row.chain.back()) << row.what;
        if (row.sameBlock)
        {
            EXPECT_EQ(chain.Data(), block) << row.what;
        }
    }
}

// Moving the hover by code between nodes sets exactly the new chain hovered, each time.
TEST_F(PointerTest, MovesOfTheHoverTargetHoverExactlyTheNewChain)
{
    // The steps cover a change between siblings, a climb to the parent, a descent, clearing the
    // hover and starting from nothing.
    gui::Node* const targets[] = {a.Get(), b.Get(), a.Get(), panel.Get(), b.Get(), nullptr, a.Get()};
    for (gui::Node* target : targets)
    {
        ctx->SetHoverTarget(target);
        // All four nodes are checked each time, so a flag left over from the previous target is
        // caught. For b, root, panel and b must be hovered and a must not. With no target the null
        // test comes first and all four must be clear.
        for (gui::Node* n : {static_cast<gui::Node*>(root.Get()), static_cast<gui::Node*>(panel.Get()),
                             static_cast<gui::Node*>(a.Get()), static_cast<gui::Node*>(b.Get())})
            EXPECT_EQ(n->IsHovered(), target != nullptr && n->IsInclusiveAncestorOf(target))
                << (target != nullptr ? "a target" : "no target");
        const core::Span<gui::Node* const> chain = ctx->GetHoverChain();
        EXPECT_EQ(chain.Size() == 0 ? nullptr : chain[chain.Size() - 1], target);
        if (chain.Size() > 0)
        {
            EXPECT_EQ(chain[0], root.Get());
        }
    }
}

TEST_F(PointerTest, CursorFromTheHoverChainAndPadMode)
{
    panel->SetCursor(2);
    EXPECT_EQ(ctx->GetCursor(), 1); // default
    ctx->PointerMove({10, 10}, 0);
    // The pointer is on a, which has no cursor yet, so the panel's applies. Once a has its own,
    // the innermost one wins without another move. Input kind 2 then overrides the whole chain.
    EXPECT_EQ(ctx->GetCursor(), 2);
    a->SetCursor(3);
    EXPECT_EQ(ctx->GetCursor(), 3);
    ctx->SetInputKind(2);
    EXPECT_EQ(ctx->GetCursor(), 19);
}

TEST_F(PointerTest, PinchOrderUnderTouchActionNoneAndNothingUnderAuto)
{
    for (gui::GuiEventType t : {gui::event::kGestureStart, gui::event::kGestureChange, gui::event::kGestureEnd,
                                gui::event::kGestureCancel})
        panel->AddEventListener(t, [this, t](gui::GuiEvent& e) {
            if (e.phase == gui::GuiEventPhase::Bubble)
                return;
            // Indexed by distance from kGestureStart, so the four gesture types must have
            // consecutive values in this order.
            const char* names[] = {"gesturestart", "gesturechange", "gestureend", "gesturecancel"};
            log.push_back(std::string(names[t - gui::event::kGestureStart]) + " " +
                          std::to_string(static_cast<gui::GestureEvent&>(e).position.x));
        });
    // Default touch action: the second finger is not consumed and the first press goes on.
    EXPECT_TRUE(ctx->TouchDown(1, {10, 10}));
    EXPECT_FALSE(ctx->TouchDown(2, {110, 10}));
    EXPECT_FALSE(ctx->IsGestureActive());
    ctx->TouchUp(2, {110, 10});
    ctx->TouchUp(1, {10, 10});

    log.clear();
    // Lets the click series from the touches above run out, so the next press counts as 1.
    ctx->Update(1.0f);
    panel->SetTouchAction(0);
    ctx->TouchDown(1, {10, 10});
    EXPECT_TRUE(ctx->TouchDown(2, {110, 10}));
    ctx->TouchMove(2, {130, 10});
    ctx->TouchMove(1, {0, 10});
    // Lifting one of the two fingers ends the gesture and is consumed. The other finger then has
    // nothing left to end, so its release returns false.
    EXPECT_TRUE(ctx->TouchUp(1, {0, 10}));
    EXPECT_FALSE(ctx->TouchUp(2, {130, 10}));
    // The second finger takes the press away from a, and the hover is left from the inside out
    // before the gesture starts. Positions are midpoints: (10 + 110) / 2 = 60, then (10 + 130) / 2
    // = 70, then (0 + 130) / 2 = 65. The end reports 60, the same as the start, and not the last
    // midpoint.
    EXPECT_EQ(log, (std::vector<std::string>{"mouseenter panel 1", "mouseenter a 1", "mousedown a 1 touch",
                                             "pointercancel a 1 touch", "mouseleave a 1", "mouseleave panel 1",
                                             "gesturestart 60.000000", "gesturechange 70.000000",
                                             "gesturechange 65.000000", "gestureend 60.000000"}));
}
