// Keyboard focus: re-entrant changes, refusals, the Tab order, focus groups and scopes,
// directional moves, access keys, key capture, held-direction repeat and the input queries.

#include "TestGui.h"

#include "Gui/Clipboard.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"

using namespace guitest;

namespace
{
    // These codes go straight to KeyDown and KeyUp. The modifier state is a separate second
    // argument, so a test can press F with Ctrl held without ever sending a Ctrl key.
    constexpr u32 kTab = 4, kEscape = 2, kDown = 15, kRight = 13, kLeftShift = 110, kLeftAlt = 111;
    const u32 kKeyF = gui::GuiKey::kLetters['f' - 'a'];

    class Item : public gui::UIWidget
    {
    public:
        u32 GetAccessKey() override { return accessKey; }
        bool OnActivate() override
        {
            ++activations;
            return true;
        }
        u32 accessKey = 0;
        int activations = 0;
    };

    // Absolutely placed, so layout keeps the node where the test puts it.
    class FocusTest : public TestGui
    {
    protected:
        void SetUp() override
        {
            // The base SetUp must come first, because root is already in use on the next line.
            TestGui::SetUp();
            FixedSize(root.Get(), 1000, 1000);
            root->SetSize({1000, 1000});
            ctx = root->GetContext();
        }

        // With the default arguments the items lie on top of each other at the origin, so tests of
        // the Tab order depend on the order of the Add calls and not on geometry. Tests of
        // directional moves pass their own rectangles.
        core::Ref<Item> Add(gui::Node* parent, const char* id, f32 x = 0, f32 y = 0, f32 w = 10, f32 h = 10)
        {
            core::Ref<Item> n = Make<Item>();
            n->SetId(core::StringView(id));
            n->SetFocusable(true);
            Place(n.Get(), x, y, w, h);
            parent->AddChild(n.Get());
            return n;
        }

        // The container is never made focusable, so it adds no Tab stop of its own. Its default
        // rectangle covers the whole 1000 x 1000 root.
        core::Ref<gui::Node> Group(gui::Node* parent, f32 x = 0, f32 y = 0, f32 w = 1000, f32 h = 1000)
        {
            core::Ref<gui::Node> g = Make<gui::UIWidget>();
            Place(g.Get(), x, y, w, h);
            parent->AddChild(g.Get());
            return g;
        }

        // Gives "-" when the cast yields null, so a failed comparison prints a readable value
        // instead of dereferencing null.
        std::string FocusedId()
        {
            auto* w = core::Cast<gui::UIWidget>(ctx->GetFocused());
            return w != nullptr ? Str(w->GetId()) : std::string("-");
        }

        // Borrowed from root in SetUp, not owned by the fixture.
        gui::GuiContext* ctx = nullptr;
    };
} // namespace

TEST_F(FocusTest, AFocusHandlerChainStopsAfterEightFollowUps)
{
    core::Array<core::Ref<Item>> items;
    for (int i = 0; i < 12; ++i)
        items.PushBack(Add(root.Get(), "x"));
    int focusEvents = 0;
    for (int i = 0; i < 12; ++i)
    {
        // Handler i asks for item i + 1, and item 11 leads back to item 0, so the chain has no
        // natural end. The pointer is captured by value because this local is gone when the
        // handler runs.
        gui::Node* next = items[static_cast<usize>((i + 1) % 12)].Get();
        items[static_cast<usize>(i)]->AddEventListener(gui::event::kFocus, [this, next, &focusEvents](gui::GuiEvent&) {
            ++focusEvents;
            ctx->SetFocus(next);
        });
    }
    ctx->SetFocus(items[0].Get());
    // The first application and 8 follow-ups; the 9th request is dropped.
    EXPECT_EQ(focusEvents, 9);
    // Item 0 is the first application and items 1 to 8 are the follow-ups. The handler of item 8
    // is the ninth event, and its request for item 9 goes nowhere.
    EXPECT_EQ(ctx->GetFocused(), items[8].Get());

    // A single follow-up lands.
    core::Ref<Item> a = Add(root.Get(), "a");
    core::Ref<Item> b = Add(root.Get(), "b");
    // This chain starts after the one above ran into its limit, so it also shows that the count
    // starts afresh with a new outer SetFocus.
    a->AddEventListener(gui::event::kFocus, [this, &b](gui::GuiEvent&) { ctx->SetFocus(b.Get()); });
    ctx->SetFocus(a.Get());
    EXPECT_EQ(ctx->GetFocused(), b.Get());
}

TEST_F(FocusTest, RefusalsAndRemovalLeaveFocusAlone)
{
    core::Ref<Item> a = Add(root.Get(), "a");
    core::Ref<Item> inert = Add(root.Get(), "inert");
    core::Ref<Item> leaving = Add(root.Get(), "leaving");
    // Never added to a parent, so it stands for a node outside the context's tree.
    core::Ref<Item> outside = Make<Item>();
    inert->SetInert(true);
    leaving->SetLeavingForTest(true);
    // Focus has to sit on a real node first. A refusal then shows as focus staying on it, which
    // differs from focus being cleared.
    ctx->SetFocus(a.Get());
    for (gui::Node* refused : {static_cast<gui::Node*>(inert.Get()), static_cast<gui::Node*>(leaving.Get()),
                               static_cast<gui::Node*>(outside.Get())})
    {
        ctx->SetFocus(refused);
        EXPECT_EQ(ctx->GetFocused(), a.Get());
    }
    a->RemoveFromParent();
    // Removing the focused node clears the focus. It does not pass to inert or leaving, which are
    // still in the tree.
    EXPECT_EQ(ctx->GetFocused(), nullptr);
}

TEST_F(FocusTest, TabOrderByIndexWrapsBothWays)
{
    // Positive indexes come first in rising order, then the zeros in tree order, and a negative
    // index is left out. So 2, 0, 1, 0, -1 gives one, two, zeroA, zeroB.
    const i32 indexes[] = {2, 0, 1, 0, -1};
    const char* ids[] = {"two", "zeroA", "one", "zeroB", "minus"};
    core::Array<core::Ref<Item>> items;
    for (int i = 0; i < 5; ++i)
    {
        items.PushBack(Add(root.Get(), ids[i]));
        items.Back()->SetTabIndex(indexes[i]);
    }
    std::vector<std::string> order;
    for (gui::Node* n : ctx->BuildFocusOrder())
        order.push_back(Str(core::Cast<gui::UIWidget>(n)->GetId()));
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "zeroA", "zeroB"}));
    // Item 3 is zeroB, the last stop, so Tab must wrap to the first one, and Shift+Tab from there
    // must wrap back.
    ctx->SetFocus(items[3].Get());
    EXPECT_TRUE(ctx->KeyDown(kTab, 0));
    EXPECT_EQ(FocusedId(), "one");
    EXPECT_TRUE(ctx->KeyDown(kTab, gui::GuiKeyModifier::kShift));
    EXPECT_EQ(FocusedId(), "zeroB");
    EXPECT_TRUE(ctx->GetFocused()->IsFocusVisible());
}

TEST_F(FocusTest, FocusGroupsAndScopes)
{
    core::Ref<Item> before = Add(root.Get(), "before");
    core::Ref<gui::Node> group = Group(root.Get());
    group->SetFocusGroup(true);
    core::Ref<Item> g1 = Add(group.Get(), "g1");
    core::Ref<Item> g2 = Add(group.Get(), "g2");
    core::Ref<Item> g3 = Add(group.Get(), "g3");
    core::Ref<Item> after = Add(root.Get(), "after");
    // A focus group counts as a single stop, so the five items give three entries: before, one
    // member of the group, and after.
    EXPECT_EQ(ctx->BuildFocusOrder().Size(), 3u);
    ctx->SetFocus(g2.Get());
    // While a member has focus, that member stands for the group at index 1, not the first child
    // g1.
    EXPECT_EQ(ctx->BuildFocusOrder()[1], g2.Get());
    ctx->SetFocus(after.Get());
    EXPECT_EQ(ctx->BuildFocusOrder()[1], g2.Get()) << "remembered member";
    group->SetNavDefault(core::StringView("g3"));
    // g2 is still the remembered member here. Hiding it is what forces the choice on to the
    // default g3, ahead of g1, which comes first in the tree.
    g2->SetVisible(false);
    EXPECT_EQ(ctx->BuildFocusOrder()[1], g3.Get()) << "default member when the remembered one cannot take focus";

    // "contain": Tab cycles inside.
    core::Ref<gui::Node> box = Group(root.Get());
    box->SetNavScope(3);
    core::Ref<Item> c1 = Add(box.Get(), "c1");
    core::Ref<Item> c2 = Add(box.Get(), "c2");
    // c2 is the last item of the box and of the whole tree. Without the scope the next stop would
    // lie outside the box, so landing on c1 proves the cycle.
    ctx->SetFocus(c2.Get());
    ctx->FocusNext();
    EXPECT_EQ(FocusedId(), "c1");
}

// A node below that overlaps the current one by less than a quarter of their height still
// counts as below; one overlapping by more does not.
TEST_F(FocusTest, ANodeBelowMayOverlapByAQuarterOfTheHeight)
{
    core::Ref<Item> current = Add(root.Get(), "current", 100, 100, 50, 40);
    core::Ref<Item> below = Add(root.Get(), "below", 100, 135, 50, 40); // 5 units of overlap
    ctx->SetFocus(current.Get());
    // Direction 1 is down and 3 is right, as the calls in these tests show.
    EXPECT_TRUE(ctx->NavigateDirection(1));
    // current spans y 100 to 140 and below starts at 135. The overlap of 5 is under the limit of
    // 0.25 x 40 = 10.
    EXPECT_EQ(FocusedId(), "below");
    below->SetPosition({100, 125}); // 15 units of overlap: more than 0.25 x 40
    ctx->SetFocus(current.Get());
    // The test adds no other item, so once this one is ruled out there is nowhere to go and the
    // call returns false.
    EXPECT_FALSE(ctx->NavigateDirection(1));
}

TEST_F(FocusTest, DirectionalMovesScoresOverridesAndScopes)
{
    core::Ref<Item> current = Add(root.Get(), "current", 100, 100, 50, 20);
    core::Ref<Item> far = Add(root.Get(), "far", 100, 420, 50, 20);       // 300 below, overlapping
    core::Ref<Item> nearSide = Add(root.Get(), "side", 200, 130, 50, 20); // 10 below, shifted right
    ctx->SetFocus(current.Get());
    EXPECT_TRUE(ctx->KeyDown(kDown, 0));
    // far wins although it is 300 units away and side just 10, because far shares the current
    // item's x range of 100 to 150 while side starts at 200. Being in line outweighs distance
    // here.
    EXPECT_EQ(FocusedId(), "far");
    // Both items were scored, so side lost on its score and was not filtered out beforehand.
    EXPECT_EQ(ctx->GetNavDebug().candidates.Size(), 2u);

    ctx->SetFocus(current.Get());
    // The value "none" blocks the direction even though two candidates lie below. Any change to
    // the lookup must keep it from being treated as an id.
    current->SetNavDown(core::StringView("none"));
    EXPECT_FALSE(ctx->NavigateDirection(1));
    // side lost the scoring above, so reaching it now shows that the override goes before the
    // scores.
    current->SetNavDown(core::StringView("side"));
    EXPECT_TRUE(ctx->NavigateDirection(1));
    EXPECT_EQ(FocusedId(), "side");
    EXPECT_TRUE(ctx->GetNavDebug().usedOverride);

    // Inside a wrapping row, moving right past the end wraps to its start; "contain" stays put.
    core::Ref<gui::Node> row = Group(root.Get(), 0, 600, 300, 20);
    core::Ref<Item> r1 = Add(row.Get(), "r1", 0, 0, 50, 20);
    // r2 is the last item of the row, ending at x 150, so a move to the right finds nothing more
    // inside the row.
    core::Ref<Item> r2 = Add(row.Get(), "r2", 100, 0, 50, 20);
    row->SetNavScope(2);
    ctx->SetFocus(r2.Get());
    EXPECT_TRUE(ctx->KeyDown(kRight, 0));
    EXPECT_EQ(FocusedId(), "r1");
    EXPECT_TRUE(ctx->GetNavDebug().wrapped);
    row->SetNavScope(3);
    ctx->SetFocus(r2.Get());
    // The same move with the scope set to contain fails and leaves the focus where it was.
    EXPECT_FALSE(ctx->NavigateDirection(3));
    EXPECT_EQ(FocusedId(), "r2");
}

TEST_F(FocusTest, TabCapturesAccessKeysAndActivation)
{
    core::Ref<Item> area = Add(root.Get(), "area");
    core::Ref<Item> other = Add(root.Get(), "other");
    area->SetTabCaptures(true);
    int tabs = 0;
    area->AddEventListener(gui::event::kKeyDown, [&](gui::GuiEvent& e) {
        // The key field is signed while the test's constant is unsigned, hence the cast before
        // comparing.
        if (static_cast<gui::KeyEvent&>(e).key == static_cast<i32>(kTab))
            ++tabs;
    });
    ctx->SetFocus(area.Get());
    // The node receives Tab as an ordinary key and keeps the focus. The call returns true although
    // the listener does not mark the event as handled.
    EXPECT_TRUE(ctx->KeyDown(kTab, 0));
    EXPECT_EQ(FocusedId(), "area");
    EXPECT_EQ(tabs, 1);
    // Ctrl+Tab still leaves a node that captures Tab, so the keyboard user is not stuck in it.
    EXPECT_TRUE(ctx->KeyDown(kTab, gui::GuiKeyModifier::kCtrl));
    EXPECT_EQ(FocusedId(), "other");

    // Shares the key with f and comes before it in the tree, so a search that took the first match
    // without checking visibility would activate the wrong node.
    core::Ref<Item> hidden = Add(root.Get(), "hidden");
    hidden->accessKey = 'f';
    hidden->SetVisible(false);
    core::Ref<Item> f = Add(root.Get(), "f");
    f->accessKey = 'f';
    EXPECT_FALSE(ctx->AreAccessKeysShown());
    ctx->KeyDown(kLeftAlt, gui::GuiKeyModifier::kAlt);
    EXPECT_TRUE(ctx->AreAccessKeysShown());
    // An access key both activates the node and moves the focus to it. The checks on Space and the
    // pad button below depend on that focus.
    EXPECT_TRUE(ctx->KeyDown(kKeyF, gui::GuiKeyModifier::kAlt));
    ctx->KeyUp(kLeftAlt, 0);
    EXPECT_FALSE(ctx->AreAccessKeysShown());
    EXPECT_EQ(f->activations, 1);
    EXPECT_EQ(hidden->activations, 0);
    EXPECT_EQ(FocusedId(), "f");
    EXPECT_TRUE(ctx->KeyDown(5, 0)); // space activates
    EXPECT_EQ(f->activations, 2);
    EXPECT_TRUE(ctx->PadButton(0));
    EXPECT_EQ(f->activations, 3);
}

TEST_F(FocusTest, KeyCaptureEscapeLoneShiftAndSwallowedText)
{
    std::vector<std::string> log;
    // The callbacks run after this lambda has returned. They refer to log, which lives until the
    // end of the test.
    auto begin = [&](bool acceptsEscape) {
        ctx->BeginKeyCapture([&](const gui::KeyChord& c) { log.push_back("got " + Str(gui::FormatKeyChord(c))); },
                             [&] { log.push_back("cancelled"); }, acceptsEscape);
    };
    // Without acceptsEscape the Escape key ends the capture as a cancel. With it, Escape is
    // reported like another key.
    begin(false);
    EXPECT_TRUE(ctx->KeyDown(kEscape, 0));
    begin(true);
    EXPECT_TRUE(ctx->KeyDown(kEscape, 0));
    begin(false);
    // A modifier pressed and released with nothing in between is reported as a key itself, giving
    // "got leftshift".
    EXPECT_TRUE(ctx->KeyDown(kLeftShift, gui::GuiKeyModifier::kShift));
    EXPECT_TRUE(ctx->KeyUp(kLeftShift, 0));
    begin(false);
    EXPECT_TRUE(ctx->KeyDown(kKeyF, gui::GuiKeyModifier::kCtrl));
    // The captured letter may still arrive as text input, so the context swallows it after the
    // capture has ended.
    EXPECT_TRUE(ctx->IsSwallowingTextInput());
    begin(false);
    begin(false); // a new capture cancels the running one
    EXPECT_TRUE(ctx->PadButton(1));
    // Six captures give six entries, one each. The second "cancelled" belongs to the fifth
    // capture, which the sixth replaced.
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "got escape", "got leftshift", "got ctrl-f", "cancelled",
                                             "got pad-east"}));
    EXPECT_FALSE(ctx->IsCapturingKey());
}

TEST_F(FocusTest, HeldDirectionRepeatsAfterPointFourThenFaster)
{
    core::Ref<Item> a = Add(root.Get(), "a");
    int downs = 0;
    a->AddEventListener(gui::event::kKeyDown, [&](gui::GuiEvent& e) {
        ++downs;
        e.handled = true;
    });
    ctx->SetFocus(a.Get());
    ctx->NavigatePress(1);
    // The press itself fires at once, and the listener on the focused node counts it together with
    // the later repeats.
    EXPECT_EQ(downs, 1);
    // Step by 0.01 s and record when each repeat fires.
    std::vector<int> at;
    // 200 steps make 2 s, enough to get past the 1.6 s after which the interval has reached its
    // shortest.
    for (int step = 1; step <= 200; ++step)
    {
        int before = downs;
        ctx->Update(0.01f);
        if (downs != before)
            at.push_back(step);
    }
    // Stops the test before the indexing below, which would run out of range with fewer than two
    // entries.
    ASSERT_GE(at.size(), 6u);
    EXPECT_NEAR(at[0], 40, 1);            // 0.4 s
    EXPECT_NEAR(at[1] - at[0], 16, 1);    // then 0.16 s
    EXPECT_NEAR(at.back() - at[at.size() - 2], 5, 1); // down to 0.05 s after 1.6 s
    ctx->NavigateRelease(1);
    int held = downs;
    // A full second is far longer than any repeat interval, so a direction still held would fire
    // here.
    ctx->Update(1.0f);
    EXPECT_EQ(downs, held);
}

namespace
{
    // Asks for a new layout at the end of every layout, so it never settles. The caller has to
    // bound its passes or it would loop forever.
    class Relayouting : public gui::Node
    {
    public:
        void Layout() override
        {
            ++layouts;
            Node::Layout();
            InvalidateLayout();
        }
        int layouts = 0;
    };

    class TextClipboard : public gui::Clipboard
    {
    public:
        bool HasText() override { return !text.IsEmpty(); }
        void GetText(core::WideString* out) override { *out = text; }
        void SetText(core::StringView t) override { text = t; }
        core::WideString text;
    };
} // namespace

TEST_F(FocusTest, QueriesNodeAtKeyTargetAndClipboard)
{
    core::Ref<Item> a = Add(root.Get(), "a", 0, 0, 100, 100);
    EXPECT_EQ(ctx->NodeAt({50, 50}), a.Get());
    EXPECT_EQ(ctx->KeyTarget(), root.Get());
    ctx->SetFocus(a.Get());
    EXPECT_EQ(ctx->KeyTarget(), a.Get());
    // A disabled focused node leaves keys with no target. They do not fall back to the root as
    // they do when nothing has focus.
    a->SetEnabled(false);
    EXPECT_EQ(ctx->KeyTarget(), nullptr);
    a->SetEnabled(true);
    EXPECT_EQ(ctx->InputRoot(), root.Get());
    // The two negations cancel out: a null node is expected to count as reachable.
    EXPECT_FALSE(ctx->IsReachable(nullptr) == false);

    core::Ref<Relayouting> busy = Make<Relayouting>();
    root->AddChild(busy.Get());
    busy->InvalidateLayout();
    // The query brings the layout up to date before it looks for a node, which is why it runs the
    // busy node's Layout at least once.
    ctx->NodeAt({1, 1});
    EXPECT_LE(busy->layouts, 8);
    EXPECT_GE(busy->layouts, 1);

    EXPECT_EQ(ctx->GetClipboard(), nullptr);
    TextClipboard clip;
    ctx->SetClipboard(&clip);
    ctx->GetClipboard()->SetText(core::StringView("x"));
    EXPECT_TRUE(ctx->GetClipboard()->HasText());
}
