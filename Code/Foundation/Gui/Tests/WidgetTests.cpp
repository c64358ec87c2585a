// The widget base: classes, id and tag, position in set, drag mode, enter and leave transitions,
// command bindings; the action and deferred-call runners; the range widget base.

#include "Gui/Actions.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Ranges.h"
#include "TestGui.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace gui;
using guitest::Make;
using guitest::Str;

namespace
{
    // Counts restyle requests by watching the restyle flag after clearing it.
    bool Restyled(UIWidget* w, auto&& change)
    {
        // The flag may still be up from the widget's creation or an earlier change, so it is
        // cleared first; what is read afterwards comes from change() alone. The answer is yes or
        // no, however many requests change() makes.
        w->ClearStyleFlags();
        change();
        return w->NeedsRestyle();
    }

    // Copies the classes in stored order, so one vector comparison checks the words, their order
    // and the absence of duplicates together.
    std::vector<std::string> Classes(const UIWidget& w)
    {
        std::vector<std::string> out;
        for (usize i = 0; i < w.GetClasses().Size(); ++i)
            out.push_back(Str(w.GetClasses()[i]));
        return out;
    }
} // namespace

TEST(Widget, ClassesRestyleOnlyWhenTheyChange)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    EXPECT_FALSE(Restyled(w.Get(), [&] { w->AddClass(""); }));
    EXPECT_TRUE(Restyled(w.Get(), [&] { w->AddClass("a"); }));
    EXPECT_FALSE(Restyled(w.Get(), [&] { w->AddClass("a"); }));
    EXPECT_FALSE(Restyled(w.Get(), [&] { w->RemoveClass("zzz"); }));
    // Runs of spaces and tabs separate the words. The widget already has "a", so of b, a and c
    // only b and c are appended, giving a, b, c.
    w->AddClasses("  b \t a   c ");
    EXPECT_EQ(Classes(*w), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(Restyled(w.Get(), [&] { w->RemoveClass("b"); }));
    // The list is a, c here. Toggling "a" takes it out and toggling "d" appends it, which leaves
    // c, d.
    w->ToggleClass("a");
    w->ToggleClass("d");
    EXPECT_EQ(Classes(*w), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(w->GetClassCount(), 2u);
    EXPECT_TRUE(w->HasClass("c"));
    // Class names are matched with their case.
    EXPECT_FALSE(w->HasClass("C"));
    // The same id again still restyles the subtree.
    w->SetId("x");
    EXPECT_TRUE(Restyled(w.Get(), [&] { w->SetId("x"); }));
}

TEST(Widget, ClassListsKeepTheFirstOfEachWordInOrder)
{
    // Lists around the few words a list is read in one scan for, with repeats on either side of
    // that count, onto a widget holding a class already.
    struct Case
    {
        const char* text;
        std::vector<std::string> classes;
        bool restyles;
    };
    // Every row starts from a widget with "z" alone, so z stays first and is not added twice: "a b
    // c d e f g z" brings seven new classes, not eight. The last row puts its one new word behind
    // nine repeats, where giving up early would miss it.
    const Case cases[] = {
        {"", {"z"}, false},
        {" \t\n ", {"z"}, false},
        {"z z", {"z"}, false},
        {"a b c d e f g h", {"z", "a", "b", "c", "d", "e", "f", "g", "h"}, true},
        {"a b c d e f g z", {"z", "a", "b", "c", "d", "e", "f", "g"}, true},
        {"a b c d e f g h i", {"z", "a", "b", "c", "d", "e", "f", "g", "h", "i"}, true},
        {" a b c d e f g h a i\tj ", {"z", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, true},
        {"z z z z z z z z z y", {"z", "y"}, true},
    };
    for (const Case& c : cases)
    {
        // A fresh widget for each row keeps one row's classes out of the next. Adding "z" outside
        // Restyled() keeps its own restyle request out of the result.
        core::Ref<UIWidget> w = Make<UIWidget>();
        w->AddClass("z");
        EXPECT_EQ(Restyled(w.Get(), [&] { w->AddClasses(c.text); }), c.restyles) << c.text;
        EXPECT_EQ(Classes(*w), c.classes) << c.text;
    }
}

TEST(Widget, DebugNameAndDragMode)
{
    core::Ref<Button> b = Make<Button>();
    // The name is the type's, with " #" and the id appended once an id is set.
    EXPECT_EQ(Str(b->GetDebugName()), "Button");
    b->SetId("ok");
    EXPECT_EQ(Str(b->GetDebugName()), "Button #ok");
    struct Case
    {
        const char* text;
        u8 mode;
    };
    // Surrounding spaces are trimmed, so " block " is 2, but case counts: "Block" is not
    // recognised and gives 0, the same as "auto" and the empty text.
    for (const Case& c : {Case{" block ", 2}, Case{"Block", 0}, Case{"none", 1}, Case{"auto", 0}, Case{"", 0}})
    {
        b->SetDragMode(core::StringView(c.text));
        EXPECT_EQ(b->GetDragModeValue(), c.mode) << c.text;
    }
}

TEST(Widget, PositionInSetCountsWidgetsOnly)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<UIWidget> a = Make<UIWidget>(), c = Make<UIWidget>(), d = Make<UIWidget>();
    core::Ref<Node> plain = Make<Node>();
    parent->AddChild(a.Get());
    parent->AddChild(plain.Get());
    parent->AddChild(c.Get());
    u32 pos = 0, size = 0;
    // The children are a, plain, c. The plain node is skipped, so c is the third child yet second
    // of two; positions count from 1.
    c->GetPositionInSet(&pos, &size);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(size, 2u);
    // Position and size follow the tree as it is at the call: with d added, a becomes first of
    // three.
    parent->AddChild(d.Get());
    a->GetPositionInSet(&pos, &size);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(size, 3u);
}

// Puts one widget under the root and counts its entered events. Tests that need the enter phases
// call MarkStyledOnce() on the root before Enter(). No style pass runs here, so the tests play its
// part: ClearStyleFlags() followed by UpdateTransitionState() queues the next step, and
// gui->Update() runs it. Leaving out any of the three leaves the widget in its phase.
class Transitions : public guitest::TestGui
{
protected:
    void SetUp() override
    {
        TestGui::SetUp();
        w = Make<UIWidget>();
        root->AddChild(w.Get());
        w->AddEventListener(event::kEntered, [this](GuiEvent&) { ++entered; });
    }
    core::Ref<UIWidget> w;
    int entered = 0;
};

TEST_F(Transitions, EnterInAnUnstyledTreeIsImmediate)
{
    // The root was not marked as styled, so there is no earlier look to animate from: the event
    // fires inside Enter() itself, before any update.
    w->Enter();
    EXPECT_EQ(entered, 1);
    EXPECT_FALSE(w->IsEntering());
}

TEST_F(Transitions, EnterRunsThroughEnteringAndFinishing)
{
    root->MarkStyledOnce();
    w->Enter();
    EXPECT_TRUE(w->IsEnteringPhase());
    // Taking the pending mark also clears it, so one Enter() starts its transition once; the
    // second call must return false.
    EXPECT_TRUE(w->TakeEnterTransitionPending());
    EXPECT_FALSE(w->TakeEnterTransitionPending());
    // The first round of clear, transition check and update moves the widget from phase 1 to phase
    // 2. The second round moves it from 2 to 0, idle, and only then does the entered event fire.
    w->ClearStyleFlags();
    w->UpdateTransitionState();
    gui->Update(0);
    EXPECT_EQ(w->GetEnterPhase(), 2);
    w->ClearStyleFlags();
    w->UpdateTransitionState();
    gui->Update(0);
    EXPECT_EQ(w->GetEnterPhase(), 0);
    EXPECT_EQ(entered, 1);
}

TEST_F(Transitions, LeaveDuringEnteringWinsAndRemovesAtTheNextUpdate)
{
    root->MarkStyledOnce();
    w->Enter();
    w->ClearStyleFlags();
    w->UpdateTransitionState(); // queues the enter step for phase 1
    w->Leave();
    EXPECT_FALSE(w->IsEntering());
    EXPECT_TRUE(w->IsLeaving());
    w->Enter(); // a leaving node does not enter
    w->Leave(); // nor leave twice
    // Two steps are waiting after this: the stale enter step and the removal. The update below
    // runs both, and only the removal may have an effect.
    w->ClearStyleFlags();
    w->UpdateTransitionState();
    // UpdateTransitionState() only queues the removal; the parent lets go of the widget in the
    // next update, not in the middle of this pass.
    EXPECT_EQ(w->GetParent(), root.Get());
    gui->Update(0);
    EXPECT_EQ(w->GetParent(), nullptr);
    EXPECT_EQ(entered, 0);
    EXPECT_FALSE(w->IsEntering()) << "the enter step queued for the entering phase did nothing";
}

// A node taken out and put back while its enter step waits is idle again: the step, queued for
// the entering phase, finds another phase and does nothing.
TEST_F(Transitions, AnEnterStepQueuedBeforeTheNodeMovedDoesNothing)
{
    root->MarkStyledOnce();
    w->Enter();
    w->ClearStyleFlags();
    w->UpdateTransitionState();
    // The fixture's own reference keeps the widget alive while it has no parent. Moving it drops
    // the entering phase but leaves the queued step in the runner.
    root->RemoveChild(w.Get());
    root->AddChild(w.Get());
    gui->Update(0);
    EXPECT_FALSE(w->IsEntering());
    // The second update would expose a follow-up step that the stale one had queued; the entered
    // count must still be 0 after it.
    gui->Update(0);
    EXPECT_EQ(entered, 0);
}

TEST_F(Transitions, LeaveWithoutTransitionsWaitsForTheUpdateAndWithoutContextGoesAtOnce)
{
    // Even with nothing to animate, the removal is put off to the update, so code that calls
    // Leave() still finds the widget in its place.
    w->Leave();
    EXPECT_EQ(w->GetParent(), root.Get());
    gui->Update(0);
    EXPECT_EQ(w->GetParent(), nullptr);

    // This parent hangs under no scene root, so there is no update to wait for and Leave()
    // detaches the child before it returns.
    core::Ref<Node> detachedParent = Make<Node>();
    core::Ref<UIWidget> x = Make<UIWidget>();
    detachedParent->AddChild(x.Get());
    x->Leave();
    EXPECT_EQ(x->GetParent(), nullptr);
}

TEST_F(Transitions, DestroyPlaysTheLeaveFirst)
{
    // Destroying an attached widget takes the same path as Leave(): it is marked as leaving and
    // keeps its parent until the update.
    w->Destroy();
    EXPECT_TRUE(w->IsLeaving());
    EXPECT_EQ(w->GetParent(), root.Get());
    gui->Update(0);
    EXPECT_EQ(w->GetParent(), nullptr);
}

// ---- commands ----

namespace
{
    // Keeps copies of what a command binding hands to its widget: the reason and checked state
    // through one hook, the label through the other. The test can then read them after the call
    // has returned.
    class CommandProbe : public UIWidget
    {
    public:
        void ApplyCommandState(const CommandState* state) override
        {
            // The base version still runs, because the test also reads IsEnabled() and not just
            // the copies taken here.
            UIWidget::ApplyCommandState(state);
            // Built from pointer and length, since a view need not end in a zero and its text may
            // be gone after the call.
            reason = std::string(state->reason.Data(), state->reason.Size());
            checked = state->checked;
        }
        void ApplyCommandPresentation(const core::StringView* l, const core::StringView*, const core::StringView*) override
        {
            label = std::string(l->Data(), l->Size());
        }
        std::string reason, label;
        bool checked = false;
    };
} // namespace

TEST_F(Transitions, ACommandBindingMirrorsStateAndReason)
{
    gui->SetActiveRoot(root.Get());
    Command* save = gui->DefineCommand("doc.save");
    save->SetLabel("Save");
    save->SetEnabled(false);
    save->SetDisabledReason("Nothing to save");
    core::Ref<CommandProbe> probe = Make<CommandProbe>();
    root->AddChild(probe.Get());
    // Binding applies the command's state and label at once; the three checks below run without an
    // update in between.
    probe->SetCommand("doc.save");
    EXPECT_FALSE(probe->IsEnabled());
    EXPECT_EQ(probe->reason, "Nothing to save");
    EXPECT_EQ(probe->label, "Save");
    // No command of this name has been defined. After the update the widget shows the name itself
    // in place of a label, so "Save" does not linger from the earlier binding.
    probe->SetCommand("doc.undefined");
    gui->Update(0);
    EXPECT_EQ(probe->label, "doc.undefined");
    EXPECT_EQ(probe->GetBindingCount(), 2u);
}

TEST_F(Transitions, DisablingABoundCommandDisablesItsButtonAndEnablingGivesItBack)
{
    // The command changes after the button is bound: the binding follows it, frame by frame.
    gui->SetActiveRoot(root.Get());
    Command* save = gui->DefineCommand("doc.save");
    // A handler on the way from the focus: the command can run while it is enabled.
    root->AddCommandHandler("doc.save", core::Function<bool()>([] { return true; }));
    core::Ref<Button> button = Make<Button>();
    root->AddChild(button.Get());
    button->SetCommand("doc.save");
    gui->Update(0);
    EXPECT_TRUE(button->IsEnabled());
    // The button starts enabled, so each of the three values is a real change, and the last one
    // shows that disabling still works after the command was given back.
    for (const bool enabled : {false, true, false})
    {
        save->SetEnabled(enabled);
        gui->Update(0);
        EXPECT_EQ(button->IsEnabled(), enabled);
    }
}

// ---- runners ----

TEST(Runners, PausedAndScaledTreesAdvanceByTheirScale)
{
    core::Ref<Gui> gui = Make<Gui>();
    // The root takes its reference by move. Moving this second handle leaves gui valid for the
    // calls below.
    core::Ref<Gui> handed = gui;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    core::Ref<Node> node = Make<Node>();
    root->AddChild(node.Get());
    i64 advanced = 0;
    // Returning true keeps the action running, so it adds up the nanoseconds of every update until
    // its target goes.
    node->RunAction(Make<TickAction>(core::Function<bool(i64)>([&](i64 dt) {
        advanced += dt;
        return true;
    })));
    // One second at half speed reaches the action as 500000000 ns. While paused it gets nothing,
    // yet it stays in the runner, hence the count of 1 further down.
    root->SetAnimationTimeScale(0.5f);
    gui->Update(1000000000);
    EXPECT_EQ(advanced, 500000000);
    root->SetAnimationsPaused(true);
    gui->Update(1000000000);
    EXPECT_EQ(advanced, 500000000);
    EXPECT_EQ(gui->GetActionRunner()->GetCount(), 1u);
    // The maximum step clamps the frame.
    root->SetAnimationsPaused(false);
    root->SetAnimationTimeScale(1.0f);
    gui->SetMaxStep(0.1f);
    gui->Update(1000000000);
    // The odd last digit comes from the float: 0.1f is about 0.1000000015, which is 100000001
    // whole nanoseconds, not 100000000.
    EXPECT_EQ(advanced, 500000000 + 100000001);
    // A gone target drops the action without another update.
    root->RemoveChild(node.Get());
    // With the node out of the tree, this was its last reference. The action does not keep its
    // target alive, so the next update finds it gone.
    node.Reset();
    gui->Update(1000);
    EXPECT_EQ(gui->GetActionRunner()->GetCount(), 0u);
    root.Reset();
}

TEST(Runners, ADeferredCallAddedWhileRunningWaitsForTheNextRun)
{
    TransitionRunner runner;
    std::vector<int> order;
    // The outer call adds the inner one while the runner is working through its list. Holding the
    // new call back for the next run means that a call which keeps adding another cannot trap
    // RunPending() in an endless loop.
    runner.Add(core::Function<void()>([&] {
        order.push_back(1);
        runner.Add(core::Function<void()>([&] { order.push_back(2); }));
    }));
    runner.RunPending();
    EXPECT_EQ(order, std::vector<int>{1});
    runner.RunPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// ---- range widget ----

TEST(RangeWidgetValues, ClampValueSnapsInDoubleAndOnlyClampsWhatCannotBeSnapped)
{
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    struct Case
    {
        const char* what;
        RangeSpec range;
        f64 in;
        f64 out;
    };
    // A default RangeSpec runs from 0 to 1 with step 0, as the two step 0 rows show; each spec
    // below changes just the fields its rows are about.
    RangeSpec tenth;
    tenth.step = 0.1;
    RangeSpec paged;
    paged.max = 100.0;
    paged.page = 20.0;
    paged.pageLimitsMax = true;
    RangeSpec greater;
    greater.allowGreater = true;
    RangeSpec lesser;
    lesser.allowLesser = true;
    RangeSpec wide;
    wide.max = 1e308;
    wide.step = 0.1;
    RangeSpec nanStep;
    nanStep.step = nan;
    // With pageLimitsMax the upper bound is max less page: 100 - 20 = 80 for paged. Here it would
    // be 100 - 500 = -400, below min, so min wins and the result is 0.
    RangeSpec bigPage = paged;
    bigPage.page = 500.0;
    // For 0.26 with step 0.1 the nearest step is the third, so 0.3. At 1e300 the step count would
    // be 1e301, far past the whole numbers a double can tell apart, so the value comes back as it
    // went in.
    const Case cases[] = {
        {"0.26 to 0.3", tenth, 0.26, 0.3},
        {"0.24 to 0.2", tenth, 0.24, 0.2},
        {"step 0 only clamps up", RangeSpec(), 1.7, 1.0},
        {"step 0 only clamps down", RangeSpec(), -0.2, 0.0},
        {"allowGreater", greater, 1.7, 1.7},
        {"allowLesser", lesser, -0.2, -0.2},
        {"95 to 80 under pageLimitsMax", paged, 95.0, 80.0},
        {"a page past the range leaves min", bigPage, 50.0, 0.0},
        {"1e300 is clamped, not rounded", wide, 1e300, 1e300},
        {"a NaN step only clamps", nanStep, 0.55, 0.55},
    };
    // The doubles are compared exactly. In double, 3 * 0.1 is 0.30000000000000004 and not 0.3, so
    // a bare product of count and step would fail the first row.
    for (const Case& c : cases)
        EXPECT_EQ(RangeWidget::ClampValue(c.range, c.in), c.out) << c.what;
    // Checked outside the table because a NaN never equals itself. It passes through and is not
    // turned into one of the bounds.
    EXPECT_TRUE(std::isnan(RangeWidget::ClampValue(tenth, nan)));
    // 0.125 needs three decimals. 1e-9 would need nine but the count stops at 8, and a step of 0
    // falls back to 3.
    EXPECT_EQ(RangeWidget::StepDecimals(0.125), 3);
    EXPECT_EQ(RangeWidget::StepDecimals(1e-9), 8);
    EXPECT_EQ(RangeWidget::StepDecimals(0.0), 3);
}

TEST(RangeWidgetValues, InputAndChangeEvents)
{
    core::Ref<Slider> s = Make<Slider>();
    s->SetMax(10.0);
    std::vector<std::string> log;
    s->AddEventListener(event::kInput, [&](GuiEvent&) { log.push_back("input"); });
    s->AddEventListener(event::kChange, [&](GuiEvent&) { log.push_back("change"); });
    s->SetValue(3.0); // not user input
    EXPECT_TRUE(log.empty());
    // The second argument commits the value. Each user edit that moves the value sends input,
    // while change is sent on a commit that differs from the last committed value, here the 3 set
    // by code.
    s->SetValueFromUser(4.0, false);
    s->SetValueFromUser(3.0, true); // back where it was committed: no change
    EXPECT_EQ(log, (std::vector<std::string>{"input", "input"}));
    // The committed value is still 3, so committing 5 sends input and then change, which leaves
    // change as the last entry.
    s->SetValueFromUser(5.0, true);
    EXPECT_EQ(log.back(), "change");
    // Raising min moves the value silently and commits it.
    log.clear();
    // The value is 5, below the new minimum, and is lifted to 7. The committed value moves along
    // with it, so the lift does not later pass for an edit by the user.
    s->SetMin(7.0);
    EXPECT_EQ(s->GetValueUntracked(), 7.0);
    EXPECT_EQ(s->GetCommittedValue(), 7.0);
    EXPECT_TRUE(log.empty());
    // A negative step is stored as no step.
    s->SetStep(-0.5);
    EXPECT_EQ(s->GetStep(), 0.0);
}

// ---- UINode ----

namespace
{
    // Counts the style hooks, so a test can tell a setter that reported a change from one that
    // found nothing new.
    class TextProbe : public UINode
    {
    public:
        void OnTextStyleChanged() override { ++textChanges; }
        void OnPartStyleChanged(core::StringView) override { ++partChanges; }
        int textChanges = 0, partChanges = 0;
    };
} // namespace

TEST(UINodeStyles, TextSetterEdgeCases)
{
    core::Ref<TextProbe> n = Make<TextProbe>();
    // Weights are kept within 1 to 1000: 0 is raised to 1 and 5000 is cut to 1000. A negative line
    // height becomes 0.
    n->SetFontWeight(0);
    EXPECT_EQ(n->GetTextStyle().fontDescription.weight, 1);
    n->SetFontWeight(5000);
    EXPECT_EQ(n->GetTextStyle().fontDescription.weight, 1000);
    n->SetLineHeight(-3.0f, false);
    EXPECT_EQ(n->GetTextStyle().lineHeight, 0.0f);
    TextStyle withFamily = n->GetTextStyle();
    withFamily.fontDescription.family = core::WideString("Serif");
    n->SetTextStyle(withFamily);
    // A null font is accepted: the size drops to 0 and the family set just above is cleared, while
    // the weight of 1000 from earlier survives.
    n->SetFont(nullptr);
    EXPECT_EQ(n->GetTextStyle().fontSize, 0.0f);
    EXPECT_TRUE(n->GetTextStyle().fontDescription.family.IsEmpty()) << "a font replaces any family request";
    EXPECT_EQ(n->GetTextStyle().fontDescription.weight, 1000) << "weight and style stay";
    EXPECT_TRUE(n->IsPropertySet(54));
    EXPECT_TRUE(n->IsPropertySet(55));
    // An equal style changes nothing; a style holding a NaN always counts as changed.
    const int before = n->textChanges;
    n->SetTextStyle(n->GetTextStyle());
    EXPECT_EQ(n->textChanges, before);
    TextStyle withNan = n->GetTextStyle();
    withNan.letterSpacing = std::numeric_limits<f32>::quiet_NaN();
    n->SetTextStyle(withNan);
    n->SetTextStyle(withNan);
    EXPECT_EQ(n->textChanges, before + 2);
    // The base style is captured once.
    n->SetTextColor(core::Color(1, 0, 0, 1));
    const f32 capturedRed = n->GetBaseTextStyle().color.r;
    n->SetTextColor(core::Color(0, 1, 0, 1));
    EXPECT_EQ(n->GetBaseTextStyle().color.r, capturedRed);
}

TEST(UINodeStyles, ApplyTextStyleToGivesTheFontAsStyle)
{
    core::Ref<TextProbe> from = Make<TextProbe>(), to = Make<TextProbe>();
    from->SetFontWeight(700);
    from->SetTextColor(core::Color(1, 0, 0, 1));
    to->SetTextAlignment(1, 2);
    // Setting the alignment may have raised the restyle flag, so it is cleared here and the check
    // below sees only what ApplyTextStyleTo() does.
    to->ClearStyleFlags();
    from->ApplyTextStyleTo(to.Get(), false);
    EXPECT_EQ(to->GetTextStyle().fontDescription.weight, 700);
    // The source colour has a green of 0, so a 1 here shows that the target's own colour was left
    // alone.
    EXPECT_EQ(to->GetTextStyle().color.g, 1.0f); // colour kept
    EXPECT_EQ(to->GetTextAlignment(), 1u);
    // The style arrives as if from the style pass: it asks for no new restyle and does not mark
    // the property as set by code, which would set it against later styling.
    EXPECT_FALSE(to->NeedsRestyle());
    EXPECT_FALSE(to->IsPropertySet(62));
}

TEST(UINodeStyles, PartStylesAttributesAndAnimations)
{
    core::Ref<TextProbe> n = Make<TextProbe>();
    const PartStyle& a = n->FindPartStyle("thumb");
    // Names without a style of their own share one default object, opaque and with no background;
    // the same address for two names proves it. Once "thumb" is set, it gets an object of its own.
    EXPECT_EQ(&a, &n->FindPartStyle("track"));
    EXPECT_EQ(a.m_opacity, 1.0f);
    EXPECT_FALSE(a.m_hasBackground);
    PartStyle thumb;
    n->SetPartStyle("thumb", thumb);
    // Part styles are not compared with the old ones: setting an equal one still calls the hook,
    // so two calls count 2.
    n->SetPartStyle("thumb", thumb);
    EXPECT_EQ(n->partChanges, 2);
    EXPECT_NE(&n->FindPartStyle("thumb"), &a);

    n->ClearStyleFlags();
    n->SetAttribute("kind", "x");
    EXPECT_TRUE(n->NeedsRestyle());
    n->ClearStyleFlags();
    // Writing the value an attribute already has, or removing one that is absent, changes nothing
    // a style could match, so no restyle is asked for.
    n->SetAttribute("kind", "x");
    n->RemoveAttribute("absent");
    EXPECT_FALSE(n->NeedsRestyle());

    // Only the addresses of these two are used, to tell the owners apart.
    int tokenA = 0, tokenB = 0;
    PropertyAnimation first;
    first.name = core::WideString("opacity");
    first.owner = &tokenA;
    PropertyAnimation other;
    other.name = core::WideString("color");
    n->AddAnimation(static_cast<PropertyAnimation&&>(first));
    n->AddAnimation(static_cast<PropertyAnimation&&>(other));
    PropertyAnimation second;
    second.name = core::WideString("opacity");
    second.owner = &tokenB;
    // Animations are unique by name. The second "opacity" takes the slot of the first, so the size
    // stays 2 and entry 0 now has the new owner.
    n->AddAnimation(static_cast<PropertyAnimation&&>(second));
    ASSERT_EQ(n->GetAnimations().Size(), 2u);
    EXPECT_EQ(n->GetAnimations()[0].owner, &tokenB);
    EXPECT_FALSE(n->RemoveAnimation("width"));
    EXPECT_TRUE(n->RemoveAnimation("opacity"));
}

TEST(UINodeStyles, BackdropWithoutAPartIsTranslucentBlack)
{
    core::Ref<UINode> n = Make<UINode>();
    RecordingCanvas canvas;
    // No part style was set, so the fallback is drawn: the full rectangle in black at 0.45 alpha.
    // The recorded log is searched, so other entries around it do not matter.
    n->DrawBackdrop(&canvas, {0, 0, 10, 20});
    EXPECT_NE(Str(canvas.Log()).find("DrawBox 0 0 10 20 bg 0 0 0 0.45"), std::string::npos) << Str(canvas.Log());
}

TEST(UINodeStyles, BackdropOfAPlainNodeIsTheSameTranslucentBlack)
{
    // A plain Node has no part styles to look up, yet its backdrop must match the one a UINode
    // falls back to.
    core::Ref<Node> n = Make<Node>();
    RecordingCanvas canvas;
    n->DrawBackdrop(&canvas, {0, 0, 10, 20});
    EXPECT_NE(Str(canvas.Log()).find("DrawBox 0 0 10 20 bg 0 0 0 0.45"), std::string::npos) << Str(canvas.Log());
}

TEST(UINodeStyles, DirectionStateFollowsTheNearestExplicitDirection)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<UINode> n = Make<UINode>();
    parent->AddChild(n.Get());
    struct Case
    {
        const char* parentDir;
        u8 state0, state1;
    };
    // The first state is 1 for left to right, 2 for right to left and 0 for auto. The second is
    // raised only when an auto direction resolves to right to left, which none of these rows
    // reaches.
    for (const Case& c : {Case{"rtl", 2, 0}, Case{"ltr", 1, 0}, Case{"auto", 0, 0}})
    {
        parent->SetDirectionText(core::WideString(c.parentDir));
        n->OnInheritedChanged();
        EXPECT_EQ(n->GetDirectionState()[0], c.state0) << c.parentDir;
        EXPECT_EQ(n->GetDirectionState()[1], c.state1) << c.parentDir;
    }
}

// After each step of a table of tree changes (directions set and cleared above and between nodes,
// a plain node between two UINodes, subtrees moved, built bottom-up and attached, a parent dropped
// while code still holds its child, children added under that orphan), every UINode's direction
// state is the one its place in the tree gives.
TEST(UINodeStyles, DirectionStatesFollowEveryTreeChange)
{
    // Holds a reference to each UINode made through ui(), so the nodes stay alive and are checked
    // after every step, even when a step has cut them off from the tree.
    std::vector<core::Ref<UINode>> all;
    auto ui = [&all](Node* parent) {
        core::Ref<UINode> n = Make<UINode>();
        all.push_back(n);
        if (parent != nullptr)
            parent->AddChild(n.Get());
        return n;
    };
    // The starting tree is r > a, with two branches under a: plain > b > c, and d > e. Only d has
    // a direction of its own, ltr, so e follows it.
    core::Ref<UINode> r = ui(nullptr);
    core::Ref<UINode> a = ui(r.Get());
    core::Ref<Node> plain = Make<Node>();
    a->AddChild(plain.Get());
    core::Ref<UINode> b = ui(plain.Get());
    core::Ref<UINode> c = ui(b.Get());
    core::Ref<UINode> d = ui(a.Get());
    d->SetDirectionText(core::WideString("ltr"));
    core::Ref<UINode> e = ui(d.Get());
    // Declared outside the steps because one step fills them and later ones use them.
    core::Ref<UINode> orphan, late;

    struct Step
    {
        const char* what;
        std::function<void()> run;
    };
    // The steps work on one tree in this order and build on each other: orphan, for instance, is
    // empty until the step that drops its parent has run.
    const Step steps[] = {
        {"root rtl", [&] { r->SetDirectionText(core::WideString("rtl")); }},
        {"plain node auto", [&] { plain->SetDirectionText(core::WideString("auto")); }},
        {"a ltr", [&] { a->SetDirectionText(core::WideString("ltr")); }},
        {"a inherits again", [&] { a->SetDirectionText(core::WideString("")); }},
        {"b moves under the ltr node", [&] { d->AddChild(b.Get()); }},
        {"b's child gets a child", [&] { ui(c.Get()); }},
        {"b moves back under the plain node", [&] { plain->AddChild(b.Get()); }},
        {"a subtree built alone is attached",
         [&] {
             // Three nodes, top > mid > a leaf, are linked before any of them has a place in the
             // main tree. The subtree is then attached under e, which is ltr, and moved straight
             // on to b; AddChild() takes it from its old parent.
             core::Ref<UINode> top = ui(nullptr);
             core::Ref<UINode> mid = ui(top.Get());
             ui(mid.Get());
             mid->SetDirectionText(core::WideString("auto"));
             e->AddChild(top.Get());
             b->AddChild(top.Get());
         }},
        {"a parent dropped while its child is held",
         [&] {
             // Made without ui(), so the list does not keep holder and doomed alive. Once both
             // handles are reset they are gone, and orphan, held outside, must lose the rtl it had
             // from holder.
             core::Ref<UINode> holder = Make<UINode>();
             holder->SetDirectionText(core::WideString("rtl"));
             core::Ref<UINode> doomed = Make<UINode>();
             holder->AddChild(doomed.Get());
             orphan = ui(doomed.Get());
             ui(orphan.Get());
             doomed.Reset();
             holder.Reset();
         }},
        {"the orphan takes a child", [&] { late = ui(orphan.Get()); }},
        {"the orphan joins the rtl root", [&] { r->AddChild(orphan.Get()); }},
        {"the root goes ltr", [&] { r->SetDirectionText(core::WideString("ltr")); }},
        {"the root goes auto", [&] { r->SetDirectionText(core::WideString("auto")); }},
    };
    for (const Step& step : steps)
    {
        step.run();
        for (usize i = 0; i < all.size(); ++i)
        {
            UINode& n = *all[i];
            // The expected pair comes from the node's own direction queries: {2, 0} for rtl, {1,
            // 0} for ltr, {0, 1} for auto that resolves to right to left and {0, 0} for other auto
            // nodes. The stored state must agree with them for every node, including those the
            // step did not touch.
            const bool isAuto = n.IsDirectionAuto(), rtl = n.IsRightToLeft();
            EXPECT_EQ(n.GetDirectionState()[0], isAuto ? 0 : rtl ? 2 : 1) << step.what << ", node " << i;
            EXPECT_EQ(n.GetDirectionState()[1], isAuto && rtl ? 1 : 0) << step.what << ", node " << i;
        }
    }
}

TEST_F(Transitions, APopupWithALeaveTransitionStaysUntilItHasPlayed)
{
    root->MarkStyledOnce();
    core::Ref<UIWidget> popup = Make<UIWidget>();
    int closed = 0;
    PopupOptions options;
    options.animateLeave = true;
    options.onClosed = [&] { ++closed; };
    GuiContext* ctx = root->GetContext();
    ctx->OpenPopup(w.Get(), popup.Get(), static_cast<PopupOptions&&>(options));
    EXPECT_TRUE(popup->IsEnteringPhase());
    // Closing splits in two here. The popup stops counting as open at once, but it stays under its
    // anchor in the context's leaving list, and onClosed is held back until the leave is over.
    ctx->ClosePopup(popup.Get(), popupreason::kCode);
    EXPECT_FALSE(ctx->IsPopupOpen(popup.Get()));
    EXPECT_TRUE(popup->IsLeaving());
    EXPECT_EQ(popup->GetParent(), w.Get());
    EXPECT_EQ(ctx->GetLeavingPopupCount(), 1u);
    EXPECT_EQ(closed, 0);
    // The popup's style flags have not been cleared yet, so this update must not remove it.
    gui->Update(0);
    EXPECT_EQ(popup->GetParent(), w.Get()) << "the transition has not ended yet";
    popup->ClearStyleFlags(); // the style pass restyled it and its transitions ended
    popup->UpdateTransitionState();
    gui->Update(0); // the removal runs
    EXPECT_EQ(popup->GetParent(), nullptr);
    gui->Update(0); // the context lets the entry go
    EXPECT_EQ(ctx->GetLeavingPopupCount(), 0u);
    EXPECT_EQ(closed, 1);
}

TEST(Widget, ClassScriptMethods)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    const core::TypeInfo* type = core::TypeInfoOf<UIWidget>();
    // Finds a method by name in the type's reflected list and invokes it with one string, the way
    // a script would. An unknown name fails the test; a failed invocation gives an empty variant.
    auto call = [&](const char* name, const char* arg) {
        for (u32 i = 0; i < type->methodCount; ++i)
            if (core::StringView(type->methods[i].name) == core::StringView(name))
            {
                core::Variant args[1] = {core::Variant(core::WideString(arg))};
                core::Result<core::Variant> r =
                    type->methods[i].Invoke(core::ObjectRef(w.Get(), ValueTypeInfo()), core::Span<core::Variant>(args, 1));
                return r.HasValue() ? r.Value() : core::Variant();
            }
        ADD_FAILURE() << name;
        return core::Variant();
    };
    call("addClass", "a");
    call("toggleClass", "b");
    const core::Variant has = call("hasClass", "b");
    // An assert and not an expect, because the next line dereferences the pointer, which is null
    // when the call gave no bool.
    ASSERT_NE(has.TryGet<bool>(), nullptr);
    EXPECT_TRUE(*has.TryGet<bool>());
    call("removeClass", "a");
    EXPECT_EQ(Classes(*w), std::vector<std::string>{"b"});
}

TEST(Widget, ArrowStepFollowsTheWritingDirection)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> n = Make<Node>();
    parent->AddChild(n.Get());
    // Without a direction, code 12 steps back, 13 steps forward, and 14 is no step along the line.
    EXPECT_EQ(n->ArrowStep(12), -1);
    EXPECT_EQ(n->ArrowStep(13), 1);
    EXPECT_EQ(n->ArrowStep(14), 0);
    // Set on the parent, so the child has to inherit it; both signs then swap.
    parent->SetDirectionText(core::WideString("rtl"));
    EXPECT_EQ(n->ArrowStep(12), 1);
    EXPECT_EQ(n->ArrowStep(13), -1);
}

TEST_F(Transitions, AContextMenuOpensTheMenuItNames)
{
    core::Ref<Menu> menu = Make<Menu>();
    menu->SetId("edit-menu");
    root->AddChild(menu.Get());
    // The widget stores just an id, and a menu is looked up when it is to be opened. An id that
    // matches nothing can therefore be set, and opening simply returns false.
    w->SetContextMenu(core::WideString("nothing"));
    PointerEvent press(event::kContextMenu, {5, 5}, 1, 0);
    EXPECT_FALSE(w->OpenContextMenu(&press)) << "no menu of that id";
    w->SetContextMenu(core::WideString("edit-menu"));
    // A second event is used so that its handled mark can come only from the call below.
    PointerEvent again(event::kContextMenu, {5, 5}, 1, 0);
    w->OnContextMenu(&again);
    EXPECT_TRUE(again.handled);
    EXPECT_TRUE(root->GetContext()->IsPopupOpen(menu.Get()));
}
