// Tweens on a fake clock: value-store numbers, style entries and reflected properties; springs,
// groups, superseding, stopping and retargeting.

#include "TestGui.h"

#include "Gui/Node.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/Tweens.h"

#include "Core/Text/NumberText.h"

#include <cmath>
#include <functional>

using guitest::Make;

namespace
{
    constexpr i64 kSecond = 1000000000;

    // Time moves only when a test calls Step, so every expected value follows from the durations
    // in the test and no real clock is involved.
    class Tweens : public guitest::TestGui
    {
    protected:
        // Turns seconds into whole nanoseconds by truncation: 1.0 / 60.0 becomes 16666666, so
        // sixty such frames fall slightly short of one second. Checks after many frames need a
        // tolerance or must wait for IsDone.
        void Step(f64 seconds) { gui->GetActionRunner()->Update(static_cast<i64>(seconds * 1e9), {}); }

        // Reads a key as f64 whether the store holds f64 or i32. A missing key or another type
        // gives NaN, which fails the near and equal checks, where a fallback of 0 could pass for a
        // real value.
        f64 Number(const char* key)
        {
            core::Variant v = gui->GetStore().Peek(key);
            if (const f64* d = v.TryGet<f64>())
                return *d;
            if (const i32* i = v.TryGet<i32>())
                return *i;
            return std::nan("");
        }

        // The widget is put under the root before it is returned, because animations are run and
        // stopped through the tree a node belongs to.
        core::Ref<gui::UIWidget> Widget()
        {
            core::Ref<gui::UIWidget> w = Make<gui::UIWidget>();
            root->AddChild(w.Get());
            return w;
        }

        // Null when the node has no entry of that name. Look the entry up again after a start or a
        // stop rather than keeping the pointer, since both can replace or remove it.
        const gui::PropertyAnimation* Entry(gui::UINode* node, const char* name) { return node->FindAnimation(name); }
    };
} // namespace

TEST_F(Tweens, ValueTweenRunsLinearlyAndEndsWithItsCallbacks)
{
    gui->GetStore().Set("x", core::Variant(10.0));
    core::Ref<gui::Tween> tween = gui::CreateValueTween(*gui, "x", 20.0, 1.0f, "linear");
    i32 finished = 0;
    tween->SetOnTweenFinished([&]() { ++finished; });
    EXPECT_EQ(gui->GetActionRunner()->GetCount(), 0u); // created, not started
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(tween));
    // A quarter of the way from 10 to 20 is 10 + 0.25 * 10 = 12.5.
    Step(0.25);
    EXPECT_NEAR(Number("x"), 12.5, 1e-4);
    // Goes past the end on purpose: 1.25 s have run against a duration of 1 s, so the value must
    // stop at exactly 20.
    Step(1.0);
    EXPECT_DOUBLE_EQ(Number("x"), 20.0);
    EXPECT_TRUE(tween->IsDone());
    EXPECT_EQ(finished, 1);
    // Overshoot is in nanoseconds. It is the time left after the end, here 1.25 - 1.0 = 0.25 s,
    // which a group can hand to its next step.
    EXPECT_NEAR(static_cast<f64>(tween->Overshoot()) / 1e9, 0.25, 1e-5);
}

TEST_F(Tweens, StartValueIsReadWhenTheDelayEnds)
{
    gui->GetStore().Set("x", core::Variant(10.0));
    core::Ref<gui::Tween> tween = gui::CreateValueTween(*gui, "x", 20.0, 1.0f, "linear");
    tween->SetDelay(1.0f);
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(tween));
    Step(0.5);
    // Changes the start value in the middle of the delay. Had the tween read 10 when it was run,
    // the halfway value below would be 15; read at the end of the delay it is 0, which gives 10.
    gui->GetStore().Set("x", core::Variant(0.0));
    Step(0.5); // the delay ends exactly: progress 0 from the new start
    EXPECT_NEAR(Number("x"), 0.0, 1e-4);
    Step(0.5);
    EXPECT_NEAR(Number("x"), 10.0, 1e-4);
}

TEST_F(Tweens, RepeatsPingPongAndDurationZero)
{
    struct Case
    {
        // The number of runs in all, not of extra ones: 0 and 1 both play once, 2 plays twice, and
        // -1 never ends.
        i32 repeats;
        bool pingPong;
        f64 frame;
        // The value after one update of `frame` seconds, which is the final value only for the
        // cases that are done by then.
        f64 end;
        bool done;
    };
    // One update may cover several runs. With 2 runs and ping-pong, 2.0 s go up to 100 and back to
    // 0; without it, 1.5 s stand halfway through the second run; endless runs after 10.25 s are a
    // quarter into the eleventh.
    const Case cases[] = {
        {0, false, 1.0, 100.0, true},  {1, false, 1.0, 100.0, true}, {2, true, 2.0, 0.0, true},
        {2, false, 1.5, 50.0, false},  {-1, false, 10.25, 25.0, false},
    };
    for (const Case& c : cases)
    {
        gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<gui::Tween> tween = gui::StartValueTween(*gui, "x", 100.0, 1.0f, "linear");
        // The tween is already running, but no update has reached it yet, so these settings still
        // apply from its first step.
        tween->SetRepeats(c.repeats)->SetPingPong(c.pingPong);
        Step(c.frame);
        EXPECT_NEAR(Number("x"), c.end, 1e-3) << c.repeats << " " << c.pingPong;
        EXPECT_EQ(tween->IsDone(), c.done) << c.repeats;
        // Two of the cases are unfinished here; clearing keeps their tweens from running on into
        // the next case.
        gui->GetActionRunner()->Clear();
    }

    // Duration 0 ends at the first update after the delay, the rest of the step as overshoot.
    gui->GetStore().Set("y", core::Variant(0.0));
    core::Ref<gui::Tween> instant = gui::StartValueTween(*gui, "y", 5.0, 0.0f, "");
    instant->SetDelay(0.5f);
    // 0.8 s less the 0.5 s delay leaves 0.3 s, and a duration of 0 uses none of it.
    Step(0.8);
    EXPECT_TRUE(instant->IsDone());
    EXPECT_DOUBLE_EQ(Number("y"), 5.0);
    EXPECT_NEAR(static_cast<f64>(instant->Overshoot()) / 1e9, 0.3, 1e-5);
}

TEST_F(Tweens, WholeRoundsHalvesAwayFromZeroAndKeepsIntegers)
{
    // At half time the raw values are 2.5 and -2.5. They must become 3 and -3; rounding up would
    // give -2 for the second, and rounding to even would give 2 and -2.
    struct Case
    {
        f64 to;
        f64 expected;
    };
    for (const Case& c : {Case{5.0, 3.0}, Case{-5.0, -3.0}})
    {
        gui->GetStore().Set("n", core::Variant(0.0));
        core::Ref<gui::Tween> tween = gui::StartValueTween(*gui, "n", c.to, 1.0f, "linear");
        tween->SetWhole(true);
        Step(0.5);
        EXPECT_DOUBLE_EQ(Number("n"), c.expected);
        gui->GetActionRunner()->Clear();
    }
    gui->GetStore().Set("i", core::Variant(i32{0}));
    gui::StartValueTween(*gui, "i", 10.0, 1.0f, "linear")->SetWhole(true);
    // 0.26 of the way to 10 is 2.6, which rounds to 3, where truncation would give 2.
    Step(0.26);
    // The type needs its own check, because Number would return 3 for an f64 as well.
    EXPECT_NE(gui->GetStore().Peek("i").TryGet<i32>(), nullptr);
    EXPECT_EQ(Number("i"), 3.0);
}

TEST_F(Tweens, ANewerValueTweenOfTheKeyTakesOver)
{
    gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<gui::Tween> first = gui::StartValueTween(*gui, "x", 100.0, 1.0f, "linear");
    Step(0.1);
    // Two tweens on one key would both write it in each frame, so the later start has to end the
    // earlier one.
    core::Ref<gui::Tween> second = gui::StartValueTween(*gui, "x", -100.0, 1.0f, "linear");
    Step(0.1);
    EXPECT_TRUE(first->IsDone());
    EXPECT_FALSE(second->IsDone());
}

TEST_F(Tweens, SpringSettlesWithProgressAtMostOne)
{
    gui->GetStore().Set("s", core::Variant(0.0));
    core::Ref<gui::Tween> spring = gui::StartValueTween(*gui, "s", 10.0, 0.0f, "");
    // Must come before the first update: as a plain tween of duration 0 it would end there at
    // once. The arguments are stiffness, damping and mass; critical damping would be 2 * sqrt(170
    // * 1), about 26.08, so 26 lets the spring pass its target by a hair.
    spring->SetSpring(170.0f, 26.0f, 1.0f);
    i32 frames = 0;
    // The limit of 600 frames, about 10 s, turns a spring that never settles into a failed check
    // instead of a hang.
    while (!spring->IsDone() && frames < 600)
    {
        Step(1.0 / 60.0);
        ++frames;
        // Checked in each frame, since the spring's position may pass 1 for a moment while the
        // reported progress may not.
        EXPECT_LE(spring->Progress(), 1.0f);
        EXPECT_GE(spring->Progress(), 0.0f);
    }
    EXPECT_TRUE(spring->IsDone());
    // An exact comparison: settling has to write the target itself, not the last integrated
    // position close to it.
    EXPECT_DOUBLE_EQ(Number("s"), 10.0);

    // Stiff and light: the integration must not blow up into the store.
    struct Case
    {
        f32 stiffness;
        f32 damping;
        f32 mass;
    };
    // The cases break a naive integrator in different ways. Stiffness 1e9 over mass 0.0001 is an
    // acceleration of 1e13 per unit, far too much for a fixed step; without damping it would swing
    // forever; damping of 1e9 would creep for ages; and 3e38 / 0.0001 overflows f32. Each must
    // still end within 600 frames.
    for (const Case& c : {Case{1e9f, 26.0f, 0.0001f}, Case{1e9f, 0.0f, 0.0001f}, Case{170.0f, 1e9f, 0.0001f},
                          Case{3e38f, 3e38f, 0.0001f}})
    {
        gui->GetStore().Set("t", core::Variant(0.0));
        core::Ref<gui::Tween> stiff = gui::StartValueTween(*gui, "t", 1.0, 0.0f, "");
        stiff->SetSpring(c.stiffness, c.damping, c.mass);
        for (i32 i = 0; i < 600 && !stiff->IsDone(); ++i)
        {
            Step(1.0 / 60.0);
            // Checked in each frame, because the target written at the end would hide an infinity
            // or NaN stored on the way.
            EXPECT_TRUE(std::isfinite(Number("t"))) << c.stiffness << " " << c.damping;
        }
        EXPECT_TRUE(stiff->IsDone()) << c.stiffness << " " << c.damping;
        EXPECT_DOUBLE_EQ(Number("t"), 1.0);
        gui->GetActionRunner()->Clear();
    }
}

// A delayed spring starts when its delay ends: the frame that passes the delay steps it by the time
// past the delay only (0.1 s of 0.6 here), in sub-steps of 1/240 s of semi-implicit Euler.
TEST_F(Tweens, ADelayedSpringStepsOnlyTheTimePastItsDelay)
{
    gui->GetStore().Set("late", core::Variant(0.0));
    core::Ref<gui::Tween> spring = gui::StartValueTween(*gui, "late", 10.0, 0.0f, "");
    spring->SetSpring(170.0f, 26.0f, 1.0f);
    spring->SetDelay(0.5f);
    Step(0.6);
    f64 x = 0.0, v = 0.0;
    // 0.1 s at 240 sub-steps a second makes 24 passes. Here x runs from 0 to 1 as a share of the
    // distance, whatever the units of the value.
    for (i32 i = 0; i < 24; ++i)
    {
        // Velocity is updated first and the position then uses the new velocity; swapping the two
        // lines gives explicit Euler and other numbers. The first pass yields v = 170 / 240, about
        // 0.708, and x about 0.00295.
        v += ((x - 1.0) * -170.0 - 26.0 * v) * (1.0 / 240.0);
        x += v * (1.0 / 240.0);
    }
    // The value goes from 0 to 10, so the stored number is ten times the share x.
    EXPECT_NEAR(Number("late"), 10.0 * x, 1e-3);
    EXPECT_NEAR(spring->Progress(), x, 1e-4);
    EXPECT_FALSE(spring->IsDone());
}

// Nothing pulls a spring without stiffness: zero, NaN and infinite stiffness end at once at the
// target instead of running forever.
TEST_F(Tweens, ASpringWithoutStiffnessEndsAtOnceAtItsTarget)
{
    // NaN compares false with everything, so a test for stiffness at or below zero does not catch
    // it. A negative stiffness would push the value away from its target.
    for (const f32 stiffness : {0.0f, std::nanf(""), INFINITY, -INFINITY, -5.0f})
    {
        SCOPED_TRACE(stiffness);
        gui->GetStore().Set("z", core::Variant(2.0));
        core::Ref<gui::Tween> spring = gui::StartValueTween(*gui, "z", 7.0, 0.0f, "");
        i32 finished = 0;
        spring->SetOnTweenFinished([&]() { ++finished; });
        // Damping and mass are ordinary values, so stiffness alone decides the outcome.
        spring->SetSpring(stiffness, 26.0f, 1.0f);
        Step(1.0 / 60.0);
        EXPECT_TRUE(spring->IsDone());
        EXPECT_EQ(finished, 1);
        EXPECT_DOUBLE_EQ(Number("z"), 7.0);
        EXPECT_EQ(spring->Progress(), 1.0f);
        gui->GetActionRunner()->Clear();
    }
}

TEST_F(Tweens, SupersedeAndSpringRetarget)
{
    core::Ref<gui::UIWidget> w = Widget();
    bool firstFinished = false;
    core::Ref<gui::Tween> first = gui::StartTween(*w, "opacity", "0", 1.0f, "linear");
    first->SetOnTweenFinished([&]() { firstFinished = true; });
    core::Ref<gui::Tween> other = gui::StartTween(*w, "width", "40px", 1.0f, "linear");
    Step(0.1);
    core::Ref<gui::Tween> second = gui::StartTween(*w, "opacity", "0.5", 1.0f, "linear");
    // No update lies between the second start and this check: superseding happens inside
    // StartTween itself.
    EXPECT_TRUE(first->IsDone());
    // A superseded tween is done but has not finished, so its callback must stay silent.
    EXPECT_FALSE(firstFinished);
    EXPECT_FALSE(other->IsDone());
    EXPECT_FALSE(second->IsDone());

    // A timed tween is not reused by springTo: a new spring supersedes it.
    core::Ref<gui::Tween> spring = gui::SpringTo(*w, "opacity", "1", 0.0f, -1.0f, 0.0f);
    EXPECT_NE(spring.Get(), second.Get());
    EXPECT_TRUE(second->IsDone());
    // The values passed were 0, -1 and 0. Damping is raised to 0 and mass to 0.0001, which keeps
    // the division by mass defined.
    EXPECT_EQ(spring->GetStiffness(), 0.0f);
    EXPECT_EQ(spring->GetDamping(), 0.0f);
    EXPECT_EQ(spring->GetMass(), 0.0001f);
    // The running tween is now a spring, so SpringTo returns the same object with a new target. No
    // update has run in between, which matters because a spring of stiffness 0 would have ended in
    // it.
    core::Ref<gui::Tween> again = gui::SpringTo(*w, "opacity", "0.2", 170.0f, 26.0f, 1.0f);
    EXPECT_EQ(again.Get(), spring.Get());
    EXPECT_EQ(spring->GetToText(), core::StringView("0.2"));
}

TEST_F(Tweens, StyleTweenOwnsItsEntryAndStopTakesItBack)
{
    core::Ref<gui::UIWidget> w = Widget();
    core::Ref<gui::Tween> tween = gui::StartTween(*w, "opacity", "0", 1.0f, "linear");
    Step(0.5);
    const gui::PropertyAnimation* entry = Entry(w.Get(), "opacity");
    ASSERT_NE(entry, nullptr);
    EXPECT_NEAR(entry->progress, 0.5f, 1e-4f);
    EXPECT_TRUE(tween->IsStyleTween());
    // Opacity changes only how a node is drawn, so animating it needs no new layout.
    EXPECT_FALSE(tween->AffectsLayout());
    EXPECT_TRUE(gui::StopAnimation(*w, "opacity"));
    EXPECT_TRUE(tween->IsDone());
    // Stopping removes the entry instead of freezing it at 0.5, so the property is no longer
    // overridden by the animation.
    EXPECT_EQ(Entry(w.Get(), "opacity"), nullptr);
    // The result says whether there was anything to stop; a second call finds neither tween nor
    // entry.
    EXPECT_FALSE(gui::StopAnimation(*w, "opacity"));

    // A node without a tree runs nothing.
    core::Ref<gui::UIWidget> loose = Make<gui::UIWidget>();
    EXPECT_FALSE(gui::StopAnimation(*loose, "opacity"));
}

// A style tween without "from" that replaces a running one starts from what the running one
// showed, not from the property's style value.
TEST_F(Tweens, AReplacingStyleTweenStartsFromTheShownValue)
{
    core::Ref<gui::UIWidget> w = Widget();
    gui::StyleEngine engine;
    gui::StartTween(*w, "opacity", "0", 1.0f, "linear");
    Step(0.5);
    // The engine pass comes before the second start, so that the entry holds a shown value, 0.5 on
    // the way from 1 to 0, for the new tween to take over.
    engine.Update(*root);
    const gui::PropertyAnimation* first = Entry(w.Get(), "opacity");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->hasCurrent);
    core::Ref<gui::Tween> second = gui::StartTween(*w, "opacity", "1", 1.0f, "linear");
    Step(0.0); // resolves at progress 0
    // Fetched again, because the second tween has its own state under the same name.
    const gui::PropertyAnimation* entry = Entry(w.Get(), "opacity");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->hasFrom);
    EXPECT_NEAR(entry->from.number, 0.5f, 1e-3f);
    engine.Update(*root);
    EXPECT_NEAR(w->GetOpacity(), 0.5f, 1e-3f);
    Step(0.5);
    engine.Update(*root);
    // Half of the way from 0.5 to 1 is 0.75. Starting from the style value of 1 would show 1
    // throughout.
    EXPECT_NEAR(w->GetOpacity(), 0.75f, 1e-3f);
}

// A finished style tween leaves its entry at the end value; stopAnimation takes the entry back
// though no tween runs any more.
TEST_F(Tweens, StopTakesBackTheEntryAFinishedTweenLeft)
{
    core::Ref<gui::UIWidget> w = Widget();
    core::Ref<gui::Tween> tween = gui::StartTween(*w, "opacity", "0", 0.5f, "linear");
    Step(1.0);
    EXPECT_TRUE(tween->IsDone());
    const gui::PropertyAnimation* entry = Entry(w.Get(), "opacity");
    ASSERT_NE(entry, nullptr);
    // Progress stays at 1 although twice the duration has passed, and the entry stays so that the
    // node keeps showing the end value.
    EXPECT_EQ(entry->progress, 1.0f);
    EXPECT_TRUE(gui::StopAnimation(*w, "opacity"));
    EXPECT_EQ(Entry(w.Get(), "opacity"), nullptr);
    EXPECT_FALSE(gui::StopAnimation(*w, "opacity"));
}

TEST_F(Tweens, StopInsideASequenceOnlyForTheCurrentChild)
{
    core::Ref<gui::UIWidget> w = Widget();
    core::Ref<gui::TweenSequence> sequence = Make<gui::TweenSequence>();
    // Created but not started: the sequence decides when it begins.
    core::Ref<gui::Tween> later = gui::CreateTween(*w, "opacity", "0", 1.0f, "linear");
    sequence->Wait(1.0f)->Add(core::Ref<gui::Action>(later));
    gui::Play(*w, core::Ref<gui::Action>(sequence));
    Step(0.5);
    EXPECT_FALSE(gui::StopAnimation(*w, "opacity")); // still waiting: the tween is not current
    EXPECT_FALSE(later->IsDone());
    Step(1.0); // the wait ends and the tween gets the remaining 0.5 s in the same update
    EXPECT_NEAR(later->Progress(), 0.5f, 1e-4f);
    // The same call that failed during the wait now succeeds, since the tween has become the
    // current step.
    EXPECT_TRUE(gui::StopAnimation(*w, "opacity"));
    EXPECT_TRUE(later->IsDone());
}

TEST_F(Tweens, GroupsRunAtMost64PassesAndParallelsWaitForAll)
{
    core::Ref<gui::TweenSequence> forever = Make<gui::TweenSequence>();
    i32 calls = 0;
    // A callback takes no time, so endless repeats would never leave a single update if passes
    // without duration were allowed to follow each other.
    forever->Call([&]() { ++calls; })->SetRepeats(-1);
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(forever));
    Step(0.016);
    EXPECT_EQ(calls, 1) << "a pass that took no time waits for the next frame";
    Step(0.016);
    EXPECT_EQ(calls, 2);
    gui->GetActionRunner()->Clear();

    // Passes that take a little time each repeat within the frame, 64 at most.
    core::Ref<gui::TweenSequence> brief = Make<gui::TweenSequence>();
    i32 briefCalls = 0;
    brief->Wait(0.0001f)->Call([&]() { ++briefCalls; })->SetRepeats(-1);
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(brief));
    // 160 passes of 0.1 ms would fit into 16 ms; the limit stops them at 64.
    Step(0.016);
    EXPECT_EQ(briefCalls, 64);
    gui->GetActionRunner()->Clear();

    // Nested repeats share one budget: four levels of 64 repeats run 64 passes a frame in all,
    // not 64 to the fourth.
    core::Array<core::Ref<gui::TweenSequence>> levels;
    i32 nestedCalls = 0;
    levels.PushBack(Make<gui::TweenSequence>());
    levels.Back()->Wait(0.00001f)->Call([&]() { ++nestedCalls; })->SetRepeats(64);
    // Wraps the innermost group three times, so the last element is the outermost group and the
    // only one that is run.
    for (int level = 1; level < 4; ++level)
    {
        core::Ref<gui::TweenSequence> outer = Make<gui::TweenSequence>();
        outer->Add(core::Ref<gui::Action>(levels.Back()))->SetRepeats(64);
        levels.PushBack(outer);
    }
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(levels.Back()));
    // 1600 inner waits of 0.01 ms would fit into this frame, and the nested repeats ask for 64^4,
    // about 16.8 million, so only the shared budget ends the update.
    Step(0.016);
    u64 passes = 0;
    for (const core::Ref<gui::TweenSequence>& g : levels)
        passes += g->GetPassesRun();
    EXPECT_EQ(passes, static_cast<u64>(gui::TweenGroup::kMaxFramePasses));
    EXPECT_GT(nestedCalls, 0);
    // Passes of the outer groups draw on the same 64, so fewer than 64 are left for the innermost
    // callback.
    EXPECT_LT(nestedCalls, 64);
    gui->GetActionRunner()->Clear();

    core::Ref<gui::TweenParallel> both = Make<gui::TweenParallel>();
    i32 done = 0;
    both->Wait(0.5f)->Wait(1.0f)->SetOnGroupFinished([&]() { ++done; });
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(both));
    // The shorter wait is over and the longer one is not, so the group has to go on.
    Step(0.75);
    EXPECT_FALSE(both->IsDone());
    Step(0.5);
    EXPECT_TRUE(both->IsDone());
    EXPECT_EQ(done, 1);
    // Measured from the end of the longest step: 1.25 - 1.0 = 0.25 s.
    EXPECT_NEAR(static_cast<f64>(both->Overshoot()) / 1e9, 0.25, 1e-5);
    EXPECT_FALSE(both->AffectsLayout());
}

TEST_F(Tweens, RetargetOfATimedTween)
{
    struct Case
    {
        const char* to;
        f64 afterHalf;
        f64 afterFull;
    };
    // Retargeting starts a new run of full duration from the shown value. From 50 to 200, half a
    // second later gives 50 + 0.5 * 150 = 125; a target of 50 is already reached and stays put.
    for (const Case& c : {Case{"50", 50.0, 50.0}, Case{"200", 125.0, 200.0}})
    {
        gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<gui::Tween> tween = gui::StartValueTween(*gui, "x", 100.0, 1.0f, "linear");
        Step(0.5);
        EXPECT_NEAR(Number("x"), 50.0, 1e-3);
        tween->Retarget(c.to);
        Step(0.5);
        EXPECT_NEAR(Number("x"), c.afterHalf, 1e-3) << c.to;
        Step(0.5);
        EXPECT_NEAR(Number("x"), c.afterFull, 1e-3) << c.to;
        gui->GetActionRunner()->Clear();
    }

    // Before its first step only the text changes; the run then goes to the new target.
    gui->GetStore().Set("y", core::Variant(0.0));
    core::Ref<gui::Tween> early = gui::CreateValueTween(*gui, "y", 100.0, 1.0f, "linear");
    early->Retarget("10");
    gui->GetActionRunner()->Run(core::Ref<gui::Action>(early));
    Step(2.0);
    EXPECT_DOUBLE_EQ(Number("y"), 10.0);
}

TEST_F(Tweens, SpringRetargetKeepsItsSpeedInValueUnits)
{
    gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<gui::Tween> spring = gui::StartValueTween(*gui, "x", 100.0, 0.0f, "");
    spring->SetSpring(170.0f, 26.0f, 1.0f);
    Step(0.05);
    const f64 now = Number("x");
    // Spring velocity is counted in spans per second, not in value units, so it has to be rescaled
    // whenever the span changes.
    const f32 velocity = spring->GetSpringVelocity();
    spring->Retarget("300");
    // Old span 100, new distance 300 - now.
    EXPECT_NEAR(spring->GetSpringVelocity(), velocity * 100.0f / static_cast<f32>(300.0 - now), 1e-3f);
    // The shown value becomes the new start, so the position begins again at 0 while the speed
    // carries over.
    EXPECT_EQ(spring->GetSpringPosition(), 0.0f);
    const f32 kept = spring->GetSpringVelocity();
    char text[40];
    // Formats the current value as the target text, so the new distance is zero. Rescaling the
    // velocity by that distance would divide by zero.
    const usize size = core::FormatDouble(text, sizeof(text), Number("x"));
    spring->Retarget(core::StringView(text, size)); // distance 0: velocity unchanged
    EXPECT_NEAR(spring->GetSpringVelocity(), kept, 1e-6f);
}

TEST_F(Tweens, ReflectedPropertyTweenAndPlayBindsToTheNode)
{
    core::Ref<gui::ProgressBar> bar = Make<gui::ProgressBar>();
    root->AddChild(bar.Get());
    bar->SetMax(100.0);
    bar->SetValue(0.0);
    core::Ref<gui::UIWidget> elsewhere = Widget();
    // Created for another widget on purpose: Play has to bind it to the bar, whose own "value"
    // property it then drives.
    core::Ref<gui::Tween> tween = gui::CreateTween(*elsewhere, "value", "80", 1.0f, "linear");
    gui::Play(*bar, core::Ref<gui::Action>(tween));
    Step(0.5);
    EXPECT_NEAR(bar->GetValue(), 40.0, 1e-3);
    Step(0.5);
    EXPECT_NEAR(bar->GetValue(), 80.0, 1e-3);

    // Names the node cannot resolve end the tween silently.
    core::Ref<gui::Tween> nothing = gui::StartTween(*bar, "no-such-thing", "1", 1.0f, "linear");
    Step(0.1);
    // An unknown name is found out only when the tween runs, so the check follows an update.
    EXPECT_TRUE(nothing->IsDone());
}

// These functions need neither a gui nor a clock, so the test does without the fixture.
TEST(TweenValues, LerpDistancesAndLocallySetNames)
{
    // 2.5 rounds to 3, and below to -3: integers round halves away from zero, as whole tweens do.
    EXPECT_EQ(*gui::LerpVariant(core::Variant(i32{0}), core::Variant(i32{5}), 0.5f).TryGet<i32>(), 3);
    EXPECT_EQ(*gui::LerpVariant(core::Variant(i32{0}), core::Variant(i32{-5}), 0.5f).TryGet<i32>(), -3);
    // Four times INT32_MAX does not fit into i32, so the result is held at the limit instead of
    // wrapping around.
    EXPECT_EQ(*gui::LerpVariant(core::Variant(i32{0}), core::Variant(INT32_MAX), 4.0f).TryGet<i32>(), INT32_MAX);
    // A NaN factor yields the start value; converting NaN to an integer is undefined in C++.
    EXPECT_EQ(*gui::LerpVariant(core::Variant(i32{0}), core::Variant(i32{1}), std::nanf("")).TryGet<i32>(), 0);
    EXPECT_FLOAT_EQ(*gui::LerpVariant(core::Variant(1.0f), core::Variant(3.0f), 0.25f).TryGet<f32>(), 1.5f);
    // Strings cannot be blended, so they switch from one to the other, and at 0.5 the second
    // already shows.
    core::Variant stepped = gui::LerpVariant(core::Variant(core::WideString("a")), core::Variant(core::WideString("b")), 0.5f);
    EXPECT_EQ(stepped.TryGet<core::WideString>()->View(), core::StringView("b"));
    EXPECT_FLOAT_EQ(gui::VariantDistance(core::Variant(core::Float2(0, 0)), core::Variant(core::Float2(3, 4))), 5.0f);
    EXPECT_FLOAT_EQ(gui::VariantDistance(core::Variant(2.0), core::Variant(-1.0)), 3.0f);
    // Values of different types have no distance, which is reported as 0 rather than as an error.
    EXPECT_EQ(gui::VariantDistance(core::Variant(core::WideString("a")), core::Variant(1.0)), 0.0f);

    EXPECT_EQ(gui::LocallySetPropertyBit("opacity"), 0);
    // Index 65 lies beyond a single 64-bit word, so code that turns the result into a mask must
    // allow for more than one word; -1 stands for a name without a bit.
    EXPECT_EQ(gui::LocallySetPropertyBit("aspect-ratio"), 65);
    EXPECT_EQ(gui::LocallySetPropertyBit("background-color"), -1);
}

TEST_F(Tweens, AGroupCannotHoldItselfAndBindsItsSteps)
{
    core::Ref<gui::TweenSequence> outer = Make<gui::TweenSequence>();
    core::Ref<gui::TweenParallel> inner = Make<gui::TweenParallel>();
    outer->Add(core::Ref<gui::Action>(inner));
    // Would close a ring of groups. It is refused without an error, so callers can tell only from
    // the list of children.
    inner->Add(core::Ref<gui::Action>(outer));
    outer->Add(core::Ref<gui::Action>(outer));
    EXPECT_EQ(inner->GetChildren().Size(), 0u);
    EXPECT_EQ(outer->GetChildren().Size(), 1u);

    core::Ref<gui::UIWidget> w = Widget();
    // Made without a node. Play on the outer group has to pass the node down through the inner
    // one.
    core::Ref<gui::Tween> loose = Make<gui::Tween>("opacity", "0", 1.0f, gui::EasingSpec());
    inner->Add(core::Ref<gui::Action>(loose));
    gui::Play(*w, core::Ref<gui::Action>(outer));
    Step(0.5);
    EXPECT_EQ(loose->GetTarget(), w.Get());
    EXPECT_TRUE(loose->IsStyleTween());
    EXPECT_TRUE(outer->AffectsLayout() == false);
}

// Steps nest as a tree: a step already in a group (this one or another) is not added again, so a
// group added twice to a new group, level after level, runs its steps once; nesting stops at 64
// levels, and a group gone leaves its steps free for another.
TEST_F(Tweens, AStepBelongsToOneGroupAndNestingStopsAtItsDepth)
{
    int calls = 0;
    core::Ref<gui::TweenParallel> shared = Make<gui::TweenParallel>();
    shared->Call([&calls] { ++calls; });
    core::Ref<gui::TweenParallel> top = shared;
    // If a group could be added twice, the callback would run 2^30 times, over a billion, in one
    // update.
    for (int level = 0; level < 30; ++level)
    {
        core::Ref<gui::TweenParallel> outer = Make<gui::TweenParallel>();
        outer->Add(core::Ref<gui::Action>(top));
        outer->Add(core::Ref<gui::Action>(top));
        ASSERT_EQ(outer->GetChildren().Size(), 1u) << level;
        top = outer;
    }
    core::Ref<gui::TweenSequence> other = Make<gui::TweenSequence>();
    other->Add(core::Ref<gui::Action>(shared));
    EXPECT_EQ(other->GetChildren().Size(), 0u) << "already a step of a group";
    EXPECT_EQ(top->GetHeight(), 30u);
    core::Ref<gui::UIWidget> w = Widget();
    gui::Play(*w, core::Ref<gui::Action>(top));
    Step(0.016);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(top->IsDone());
    // Contains looks through all levels, not just direct children: the shared group lies 30 levels
    // down.
    EXPECT_TRUE(top->Contains(shared.Get()));
    EXPECT_FALSE(shared->Contains(top.Get()));

    // 64 levels at most, counted from the outermost group.
    core::Ref<gui::TweenSequence> deep = Make<gui::TweenSequence>();
    core::Ref<gui::TweenSequence> chain = deep;
    // Starts at 1 because the innermost group is itself a level.
    u32 levels = 1;
    for (int i = 0; i < 100; ++i)
    {
        core::Ref<gui::TweenSequence> outer = Make<gui::TweenSequence>();
        outer->Add(core::Ref<gui::Action>(chain));
        // A refused add leaves the new group empty, which is how the loop finds the limit; its 100
        // rounds are more than enough to reach it.
        if (outer->GetChildren().Size() == 0)
            break;
        chain = outer;
        ++levels;
    }
    EXPECT_EQ(levels, gui::TweenGroup::kMaxDepth);
    core::Ref<gui::TweenSequence> leaf = Make<gui::TweenSequence>();
    // The depth check has to look upwards too: `deep` has no steps of its own, but 63 groups lie
    // around it.
    deep->Add(core::Ref<gui::Action>(leaf));
    EXPECT_EQ(deep->GetChildren().Size(), 0u) << "one more level below the deepest";

    core::Ref<gui::TweenWait> freed = Make<gui::TweenWait>(1.0f);
    {
        // The group dies at the end of this block while `freed` lives on, so its mark as a group's
        // step has to go with the group.
        core::Ref<gui::TweenSequence> gone = Make<gui::TweenSequence>();
        gone->Add(core::Ref<gui::Action>(freed));
    }
    other->Add(core::Ref<gui::Action>(freed));
    EXPECT_EQ(other->GetChildren().Size(), 1u);
}

TEST_F(Tweens, AStartEndsTheRunningTweensOfItsNodeAndPropertyOnly)
{
    // Each case leaves an earlier tween somewhere, then starts an opacity tween on `w`: the
    // earlier one ends exactly when it is a running tween of the same node and property, inside
    // running groups too.
    struct Case
    {
        const char* what;
        // Sets up the earlier tween and returns it, still unfinished, so the loop can see what the
        // later start does to it.
        std::function<core::Ref<gui::Tween>(gui::UIWidget& w)> leave;
        bool ends;
    };
    const Case cases[] = {
        {"a running tween of the node and property",
         [](gui::UIWidget& w) { return gui::StartTween(w, "opacity", "0", 1.0f, "linear"); }, true},
        {"another property of the node",
         [](gui::UIWidget& w) { return gui::StartTween(w, "width", "40px", 1.0f, "linear"); }, false},
        {"the property on another node",
         [this](gui::UIWidget&) { return gui::StartTween(*Widget(), "opacity", "0", 1.0f, "linear"); }, false},
        {"a step of a running parallel",
         [](gui::UIWidget& w) {
             core::Ref<gui::TweenParallel> group = Make<gui::TweenParallel>();
             core::Ref<gui::Tween> step = gui::CreateTween(w, "opacity", "0", 1.0f, "linear");
             // The start that follows comes without an update in between, so a step must be found
             // as soon as its group has been played.
             group->Wait(2.0f)->Add(core::Ref<gui::Action>(step));
             gui::Play(w, core::Ref<gui::Action>(group));
             return step;
         },
         true},
        {"the current step of a sequence inside a parallel",
         [](gui::UIWidget& w) {
             core::Ref<gui::TweenParallel> outer = Make<gui::TweenParallel>();
             core::Ref<gui::TweenSequence> inner = Make<gui::TweenSequence>();
             core::Ref<gui::Tween> step = gui::CreateTween(w, "opacity", "0", 1.0f, "linear");
             inner->Add(core::Ref<gui::Action>(step));
             outer->Add(core::Ref<gui::Action>(inner));
             gui::Play(w, core::Ref<gui::Action>(outer));
             return step;
         },
         true},
        {"a tween the runner let go of while it ran",
         [this](gui::UIWidget& w) {
             core::Ref<gui::Tween> dropped = gui::StartTween(w, "opacity", "0", 1.0f, "linear");
             // Clearing drops the tween without marking it done. It no longer runs, so a later
             // start must leave it as it is.
             gui->GetActionRunner()->Clear();
             return dropped;
         },
         false},
        {"a step of a group the runner let go of",
         [this](gui::UIWidget& w) {
             core::Ref<gui::TweenParallel> group = Make<gui::TweenParallel>();
             core::Ref<gui::Tween> step = gui::CreateTween(w, "opacity", "0", 1.0f, "linear");
             group->Add(core::Ref<gui::Action>(step));
             gui::Play(w, core::Ref<gui::Action>(group));
             gui->GetActionRunner()->Clear();
             return step;
         },
         false},
        {"a tween run again after a later one ended it",
         [this](gui::UIWidget& w) {
             core::Ref<gui::Tween> first = gui::StartTween(w, "opacity", "0", 1.0f, "linear");
             core::Ref<gui::Tween> second = gui::StartTween(w, "opacity", "1", 1.0f, "linear");
             EXPECT_TRUE(first->IsDone());
             Step(0.1); // drops the ended one
             // A tween ended by superseding can be run again. It then counts as the newest one for
             // the property and ends the second in turn.
             gui->GetActionRunner()->Run(core::Ref<gui::Action>(first));
             EXPECT_TRUE(second->IsDone()) << "the restarted tween takes over again";
             EXPECT_FALSE(first->IsDone());
             return first;
         },
         true},
    };
    for (const Case& c : cases)
    {
        // Removes what the previous case left running, so that a case can meet only its own
        // tweens.
        gui->GetActionRunner()->Clear();
        core::Ref<gui::UIWidget> w = Widget();
        core::Ref<gui::Tween> earlier = c.leave(*w);
        ASSERT_TRUE(earlier) << c.what;
        EXPECT_FALSE(earlier->IsDone()) << c.what;
        core::Ref<gui::Tween> later = gui::StartTween(*w, "opacity", "0.5", 1.0f, "linear");
        EXPECT_EQ(earlier->IsDone(), c.ends) << c.what;
        EXPECT_FALSE(later->IsDone()) << c.what;
        // Stopping finds what a start would end, and the new tween in every case.
        EXPECT_TRUE(gui::StopAnimation(*w, "opacity")) << c.what;
        EXPECT_TRUE(later->IsDone()) << c.what;
    }
}

TEST_F(Tweens, TheFilingOfStartedTweensLetsGoOfEndedOnesAndGoneNodes)
{
    // Tweens on nodes that go, and tweens that end, leave the filing as later starts sweep it: it
    // never holds much more than twice what still runs.
    gui::ActionRunner* runner = gui->GetActionRunner();
    for (int round = 0; round < 8; ++round)
    {
        core::Array<core::Ref<gui::UIWidget>> nodes;
        for (int i = 0; i < 300; ++i)
        {
            nodes.PushBack(Widget());
            // Even rounds use tweens that end within the step below; odd rounds use 10 s tweens
            // that can end only because their node is gone.
            gui::StartTween(*nodes.Back(), "opacity", "0", round % 2 == 0 ? 0.05f : 10.0f, "linear");
        }
        // The tree lets go first and the array after it, so no reference made here keeps a node
        // alive when the step runs.
        for (const core::Ref<gui::UIWidget>& node : nodes)
            root->RemoveChild(node.Get());
        nodes.Clear();
        Step(0.1);
        // At most the entries live at the last sweep twice over, and 64: one round's worth.
        EXPECT_LE(runner->GetFiledCount(), 2u * 300u + 64u) << "round " << round;
    }
    // The last round used 10 s tweens and only 0.1 s has passed, so they left because their nodes
    // were gone.
    EXPECT_EQ(runner->GetCount(), 0u);

    // The filing never keeps a tween alive: one that ended and was dropped dies with its last holder.
    core::Ref<gui::UIWidget> w = Widget();
    core::Ref<gui::Tween> brief = gui::StartTween(*w, "opacity", "0", 0.05f, "linear");
    const core::WeakRef<gui::Tween> watched(brief.Get());
    // From here on the runner's own reference keeps the tween alive, which the next check confirms
    // before the step ends it.
    brief.Reset();
    EXPECT_NE(watched.Get(), nullptr);
    Step(0.1);
    EXPECT_EQ(runner->GetCount(), 0u);
    EXPECT_EQ(watched.Get(), nullptr);
}
