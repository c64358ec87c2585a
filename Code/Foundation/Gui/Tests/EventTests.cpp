/*
 * Drives events through small node trees and checks who hears them, in what order and with which
 * data. Dispatch tests write to a log shared by listeners and the nodes' own handlers, then
 * compare it whole, so a missing, extra or misplaced call shows up. Later tests cover event names,
 * drop words, the state bits that focus and state changes leave, and drag queries. The last one
 * follows the links between observables and observers. Logs and state bits are cleared after the
 * tree is built, since building it leaves traces of its own.
 */
#include "TestGui.h"

using namespace gui;
using namespace guitest;

using Log = std::vector<std::string>;

// Removing a listener during a dispatch takes effect at once, even for one whose turn has not
// come, while a listener added during a dispatch waits for the next one.
TEST(Events, ListenersAddedOrRemovedMidDispatch)
{
    core::Ref<Node> n = Make<Node>();
    Log log;
    u32 second = 0;
    u32 added = 0;
    bool firstRemoval = false, secondRemoval = true;
    // Each run tries to remove the same id twice: the first try finds it, the second must report
    // failure. The test on added keeps the second dispatch from adding another listener.
    n->AddEventListener(event::kChange, [&](GuiEvent&) {
        log.push_back("first");
        firstRemoval = n->RemoveEventListener(second);
        secondRemoval = n->RemoveEventListener(second);
        if (added == 0)
            added = n->AddEventListener(event::kChange, [&](GuiEvent&) { log.push_back("added"); });
    });
    // Assigned after the first listener is registered. That listener captures the variable by
    // reference, so it sees the real id when it runs.
    second = n->AddEventListener(event::kChange, [&](GuiEvent&) { log.push_back("second"); });
    GuiEvent e(event::kChange);
    n->DispatchEvent(e);
    EXPECT_EQ(log, (Log{"first"}));
    EXPECT_TRUE(firstRemoval);
    EXPECT_FALSE(secondRemoval);
    EXPECT_TRUE(n->HasEventListener(event::kChange));
    log.clear();
    // The second dispatch overwrites firstRemoval, which is why both flags are checked before it.
    n->DispatchEvent(e);
    EXPECT_EQ(log, (Log{"first", "added"}));
}

// The send goes down from the outermost node with capture listeners, then up again. On each node
// the OnClick handler runs before the plain listeners. The phase reads 0 at the outer node on the
// way down and 2 on the way up.
TEST(Events, CaptureTargetBubbleOrder)
{
    Log log;
    core::Ref<LoggingNode> outer = Make<LoggingNode>(&log, std::string("outer"));
    core::Ref<LoggingNode> target = Make<LoggingNode>(&log, std::string("target"));
    outer->AddChild(target.Get());
    outer->AddEventListener(event::kClick, [&](GuiEvent& e) { log.push_back("outer.capture " + std::to_string(int(e.phase))); }, true);
    outer->AddEventListener(event::kClick, [&](GuiEvent& e) { log.push_back("outer.bubble " + std::to_string(int(e.phase))); });
    target->AddEventListener(event::kClick, [&](GuiEvent&) { log.push_back("target.listener"); });
    target->AddEventListener(event::kClick, [&](GuiEvent&) { log.push_back("target.capture"); }, true);
    // AddChild makes the logging nodes record parent and child changes, so those entries are
    // dropped before the send.
    log.clear();
    PointerEvent click(event::kClick, {0, 0}, 0, 0);
    // SendEvent returns whether the event was handled. No listener here sets the flag, so it is
    // false.
    EXPECT_FALSE(Node::SendEvent(target.Get(), click));
    EXPECT_EQ(log, (Log{"outer.capture 0", "target.capture", "target.OnClick", "target.listener", "outer.OnClick",
                        "outer.bubble 2"}));
}

// A capture listener on the outermost node that sets handled ends the send before the target's own
// handler, and SendEvent returns true.
TEST(Events, HandledInOutermostCaptureStopsTheSend)
{
    Log log;
    core::Ref<LoggingNode> outer = Make<LoggingNode>(&log, std::string("outer"));
    core::Ref<LoggingNode> target = Make<LoggingNode>(&log, std::string("target"));
    outer->AddChild(target.Get());
    outer->AddEventListener(event::kClick, [](GuiEvent& e) { e.handled = true; }, true);
    log.clear();
    PointerEvent click(event::kClick, {0, 0}, 0, 0);
    EXPECT_TRUE(Node::SendEvent(target.Get(), click));
    EXPECT_TRUE(log.empty());
}

// An isolating popup keeps clicks inside it from its owner altogether. A popup excluded from
// layout still lets the owner's listeners hear them, but the owner's OnClick is skipped.
TEST(Events, IsolatingAndExcludedNodes)
{
    Log log;
    core::Ref<LoggingNode> owner = Make<LoggingNode>(&log, std::string("owner"));
    core::Ref<LoggingNode> popup = Make<LoggingNode>(&log, std::string("popup"));
    core::Ref<LoggingNode> item = Make<LoggingNode>(&log, std::string("item"));
    owner->AddChild(popup.Get());
    popup->AddChild(item.Get());
    owner->AddEventListener(event::kClick, [&](GuiEvent&) { log.push_back("owner.listener"); });

    popup->SetIsolating(true);
    log.clear();
    PointerEvent click(event::kClick, {0, 0}, 0, 0);
    Node::SendEvent(item.Get(), click);
    EXPECT_EQ(log, (Log{"item.OnClick", "popup.OnClick"}));

    // Isolation has to be off here, or it would hide what exclusion from layout does alone.
    popup->SetIsolating(false);
    popup->SetExcludedFromLayout(true);
    log.clear();
    Node::SendEvent(item.Get(), click);
    EXPECT_EQ(log, (Log{"item.OnClick", "popup.OnClick", "owner.listener"}));
}

// The outer node detaches the middle one while the click is still on its way down. Neither b nor t
// gets OnClick afterwards, but a, which is still on the path, gets its own on the way up.
TEST(Events, NodeRemovedDuringCaptureGetsNothingMore)
{
    Log log;
    core::Ref<LoggingNode> a = Make<LoggingNode>(&log, std::string("a"));
    core::Ref<LoggingNode> b = Make<LoggingNode>(&log, std::string("b"));
    core::Ref<LoggingNode> t = Make<LoggingNode>(&log, std::string("t"));
    a->AddChild(b.Get());
    b->AddChild(t.Get());
    a->AddEventListener(event::kClick, [&](GuiEvent&) { a->RemoveChild(b.Get()); }, true);
    log.clear();
    PointerEvent click(event::kClick, {0, 0}, 0, 0);
    Node::SendEvent(t.Get(), click);
    EXPECT_EQ(log, (Log{"b.OnParentChanged(detached)", "a.OnChildrenChanged", "a.OnClick"}));
}

TEST(Events, ClickAtTheCentre)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({100, 40});
    // Starts at a value that is no event code, so a listener that never ran would fail the check.
    GuiEventType type = -1;
    Float2 at;
    n->AddEventListener(event::kClick, [&](GuiEvent& e) {
        type = e.type;
        at = static_cast<PointerEvent&>(e).position;
    });
    // Click aims at the middle of the node's size: 100 by 40 gives (50, 20).
    EXPECT_TRUE(n->Click());
    EXPECT_EQ(type, 11);
    EXPECT_EQ(at.x, 50.0f);
    EXPECT_EQ(at.y, 20.0f);
}

// Built-in names match by exact case. "click" is the built-in event, while "Click" is a custom one
// that a real click does not fire.
TEST(Events, ScriptNamesAndCustomEvents)
{
    core::Ref<Node> n = Make<Node>();
    int clicks = 0, customs = 0;
    // An empty name or an empty function registers nothing and returns 0, so 0 is never the id of
    // a live listener.
    EXPECT_EQ(n->On("", [](GuiEvent&) {}), 0u);
    EXPECT_EQ(n->On("click", core::Function<void(GuiEvent&)>()), 0u);
    u32 lower = n->On("click", [&](GuiEvent&) { ++clicks; });
    u32 upper = n->On("Click", [&](GuiEvent&) { ++customs; });
    EXPECT_NE(lower, 0u);
    EXPECT_NE(upper, lower);
    n->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(customs, 0);
    n->DispatchCustomEvent("Click", "");
    // No listener has this name, so customs stays at 1.
    n->DispatchCustomEvent("other", "");
    EXPECT_EQ(customs, 1);
    EXPECT_EQ(EventTypeFromName("moved"), -1);
    // Scripts and markup listen by these names; a wrong code is a listener that never runs.
    const std::pair<const char*, GuiEventType> names[] = {
        {"close", 5}, {"mousedown", 6}, {"mouseup", 7}, {"mousemove", 8}, {"mouseenter", 9}, {"mouseleave", 10},
        {"click", 11}, {"wheel", 12}, {"keydown", 13}, {"keyup", 14}, {"textinput", 15}, {"focus", 16},
        {"blur", 17}, {"dragenter", 18}, {"dragover", 19}, {"dragleave", 20}, {"drop", 21}, {"dragstart", 22},
        {"dragend", 23}, {"dragquery", 24}, {"change", 25}, {"input", 26}, {"submit", 27}, {"pointercancel", 29},
        {"link", 30}, {"composition", 31}, {"toggle", 32}, {"contextmenu", 33}, {"scroll", 34}, {"tabclose", 35},
        {"activate", 36}, {"gesturestart", 37}, {"gesturechange", 38}, {"gestureend", 39}, {"gesturecancel", 40},
        {"transitionend", 41}, {"animationend", 42}, {"inputkind", 43}, {"entered", 45},
    };
    for (const auto& [name, code] : names)
        EXPECT_EQ(EventTypeFromName(name), code) << name;
    // Command handlers take ids that Off accepts as well, just like listener ids. Off returns
    // false for an id already removed, for 0 and for a negative number.
    u32 command = n->AddCommandHandler("menu.context", [] { return true; });
    EXPECT_TRUE(n->Off(command));
    EXPECT_TRUE(n->Off(upper));
    EXPECT_FALSE(n->Off(upper));
    EXPECT_FALSE(n->Off(0));
    EXPECT_FALSE(n->Off(-3));
}

// Runs of blanks count as one separator and words match whole, so "ima" does not match "image". A
// list of blanks alone holds no words, not one empty word.
TEST(Events, DropTypesAreBlankSeparatedWords)
{
    core::Ref<Node> n = Make<Node>();
    n->SetDropTypes("  image   file ");
    EXPECT_TRUE(n->AcceptsDropType("image"));
    EXPECT_TRUE(n->AcceptsDropType("file"));
    EXPECT_FALSE(n->AcceptsDropType("ima"));
    n->SetDropTypes(" \t ");
    EXPECT_FALSE(n->AcceptsDropType(""));
}

// Focus marks the node itself and its ancestors. Both get 0x40, and the focused node gets 0x12 on
// top, which makes 0x52. Blur takes the mark off the ancestor again.
TEST(Events, FocusMarksAncestors)
{
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    a->AddChild(b.Get());
    a->ClearStyleFlags();
    b->ClearStyleFlags();
    b->NotifyFocus();
    EXPECT_TRUE(b->IsFocused());
    EXPECT_TRUE(a->HasFocusWithin());
    EXPECT_EQ(b->GetStateChanges(), 0x52u);
    EXPECT_EQ(a->GetStateChanges(), 0x40u);
    b->NotifyBlur();
    EXPECT_FALSE(a->HasFocusWithin());
}

// Each state change marks the pseudo-class bits a style rule may see change with it.
TEST(Events, StateChangesMarkTheirPseudoClassBits)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(Node&);
        u32 bits;
    };
    // Setting the state word directly must mark the same bits as the matching setter: 0x8 gives
    // 0x28, just as SetEnabled(false) does.
    const Case cases[] = {
        {"disabled", [](Node& n) { n.SetEnabled(false); }, 0x28u},
        {"hovered", [](Node& n) { n.SetHovered(true); }, 0x5u},
        {"pressed", [](Node& n) { n.SetPressed(true); }, 0x5u},
        {"drop target", [](Node& n) { n.SetDropTarget(true); }, 0x80000u},
        {"drag source", [](Node& n) { n.SetDragSource(true); }, 0x100000u},
        {"state word with disabled", [](Node& n) { n.SetStateFlags(0x8); }, 0x28u},
        {"state word with focus-visible", [](Node& n) { n.SetStateFlags(0x10); }, 0x12u},
        {"state word with checked", [](Node& n) { n.SetStateFlags(0x80); }, 0x80u},
    };
    for (const Case& c : cases)
    {
        // A new node for each row, so bits marked by an earlier row cannot leak into this one.
        core::Ref<Node> n = Make<Node>();
        n->ClearStyleFlags();
        c.change(*n);
        EXPECT_EQ(n->GetStateChanges(), c.bits) << c.what;
    }
}

TEST(Events, DragQueryAndDragStart)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    DragData data;
    data.type = core::StringView("file");
    struct Case
    {
        const char* dropTypes;
        const char* reason;
        bool decided;
        const char* hint;
    };
    // The dragged type is "file". The first two rows list it and decide the query, with or without
    // a reason to show. The third does not, so the query stays undecided and its hint empty
    // although a reason is set.
    const Case cases[] = {{"image file", "copy here", true, "copy here"}, {"image file", "", true, ""},
                          {"image", "copy here", false, ""}};
    for (const Case& c : cases)
    {
        w->SetDropTypes(c.dropTypes);
        w->SetDropReason(c.reason);
        DropQuery q;
        q.data = &data;
        q.proposedEffect = 2;
        w->NotifyDragQuery(&q);
        EXPECT_EQ(q.decided, c.decided) << c.dropTypes << "/" << c.reason;
        EXPECT_EQ(Str(q.hint), c.hint);
        // The effect is compared just for decided queries, where it takes the proposed one.
        if (c.decided)
        {
            EXPECT_EQ(q.effect, 2);
        }
    }

    // A listener sees the default effect and the held modifiers, and its yes takes the default.
    core::Ref<Node> plain = Make<Node>();
    DropQuery q;
    q.data = &data;
    q.proposedEffect = 3;
    q.modifiers = 2;
    u8 seenEffect = 0;
    i32 seenModifiers = 0;
    plain->AddEventListener(event::kDragQuery, [&](GuiEvent& e) {
        const DragEvent& drag = static_cast<const DragEvent&>(e);
        seenEffect = drag.effect;
        seenModifiers = drag.modifiers;
        e.handled = true;
    });
    plain->NotifyDragQuery(&q);
    EXPECT_TRUE(q.decided);
    EXPECT_EQ(q.effect, 3);
    EXPECT_EQ(seenEffect, 3);
    EXPECT_EQ(seenModifiers, 2);

    DragRequest request;
    // Without a drag type the widget refuses to start a drag. Once type and value are set, the
    // value becomes the payload text.
    EXPECT_FALSE(w->NotifyDragStart(&request));
    w->SetDragType("card");
    w->SetDragValue("ace");
    EXPECT_TRUE(w->NotifyDragStart(&request));
    EXPECT_EQ(Str(request.payload.text), "ace");
    w->SetDragMode(1);
    bool hooked = false;
    // The assignment is also the return value, so the hook both records its call and lets the drag
    // go on.
    w->SetDragStartHook([&hooked](DragRequest*) { return hooked = true; });
    EXPECT_TRUE(w->NotifyDragStart(&request));
    EXPECT_TRUE(hooked);
}

// The link is known to both sides, and whichever dies first removes itself from the other.
// Tracking the same observer twice makes one link, so one Notify counts once.
TEST(Events, ObservableAndObserverUnlinkEitherWay)
{
    struct Counter : Observer
    {
        void Invalidate() override { ++count; }
        int count = 0;
    };
    // Declared outside the block so that it outlives the source and can show its dependency count
    // falling to 0.
    Counter a;
    {
        Observable source;
        source.Track(&a);
        source.Track(&a);
        source.Notify();
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(a.DependencyCount(), 1u);
    }
    EXPECT_EQ(a.DependencyCount(), 0u);
    Observable source;
    {
        Counter b;
        source.Track(&b);
        EXPECT_EQ(source.ObserverCount(), 1u);
    }
    EXPECT_EQ(source.ObserverCount(), 0u);
    ObservableValue<int> value;
    Counter c;
    value.GetObservable().Track(&c);
    // The value already is 0, so this Set notifies nobody; the change to 3 gives the single count.
    value.Set(0);
    value.Set(3);
    EXPECT_EQ(c.count, 1);
}
