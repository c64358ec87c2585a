// Action evaluation as frame tables with a fixed frame time: bindings, dead zones, smoothing,
// interactions, sets, capture, lookups and rumble.

#include "InputTesting/FakeInput.h"
#include "Input/InputActions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace inputtest;
using input::InputAction;
using input::InputActions;
using input::InputActionSet;
using input::InputBinding;
using input::InputBindingSource;

namespace
{
    constexpr i32 kA = 1;
    constexpr i32 kB = 2;
    constexpr i32 kD = 4;

    InputBinding Binding(InputBindingSource source, u32 code = 0, f32 scale = 1.0f)
    {
        // Fields not set here keep the defaults of InputBinding; the stick and axis tests below
        // rely on its default dead zone.
        InputBinding b;
        b.source = static_cast<u8>(source);
        b.code = code;
        b.scale = scale;
        return b;
    }

    InputAction Action(const char* name, std::initializer_list<InputBinding> bindings)
    {
        InputAction action;
        action.name = core::StringView(name);
        for (const InputBinding& b : bindings)
            action.bindings.PushBack(b);
        return action;
    }

    InputActionSet Set(const char* name, std::initializer_list<InputAction> actions, i32 priority = 0)
    {
        InputActionSet set;
        set.name = core::StringView(name);
        set.priority = priority;
        for (const InputAction& a : actions)
            set.actions.PushBack(a);
        return set;
    }

    class ActionsTest : public testing::Test
    {
    protected:
        void Bind(std::initializer_list<InputActionSet> sets)
        {
            core::Array<InputActionSet> list;
            for (const InputActionSet& s : sets)
                list.PushBack(s);
            actions.Bind(list.AsSpan());
        }
        // One frame: the source's edges are cleared after the update, as the shell does at the
        // start of the next pump.
        void Step(f32 dt = 0.1f)
        {
            // The update must come before NextFrame, which would otherwise wipe the edges before
            // the evaluator saw them. The results stay readable after the step because they are
            // held in actions.
            actions.Update(source, dt);
            source.NextFrame();
        }
        // These helpers resolve the name on every call, so they also follow a new Bind or a change
        // of sets.
        bool Down(const char* name) { return actions.IsDown(actions.Resolve(name)); }
        bool Pressed(const char* name) { return actions.WasPressed(actions.Resolve(name)); }
        bool Released(const char* name) { return actions.WasReleased(actions.Resolve(name)); }
        f32 Value(const char* name) { return actions.Value(actions.Resolve(name)); }
        core::Float2 Value2D(const char* name) { return actions.Value2D(actions.Resolve(name)); }

        // GoogleTest builds a new fixture for each test, so no key, set stack or rumble carries
        // over between tests.
        FakeSource source;
        InputActions actions;
    };
} // namespace

TEST_F(ActionsTest, UnboundAndUnknownActionsAnswerNothing)
{
    // Asked before any Bind, so a lookup without a table must work too.
    EXPECT_FALSE(Down("jump"));
    EXPECT_FALSE(Pressed("jump"));
    EXPECT_EQ(actions.StateOf(input::kNoAction), nullptr);
    Bind({});
    Step();
    EXPECT_FALSE(Down("jump"));
    EXPECT_EQ(Value("jump"), 0.0f);
    // An unknown name still gets a cache entry, the same one every time.
    EXPECT_EQ(actions.Resolve("jump"), actions.Resolve("jump"));
    // An index with no bound action behind it has no state to point at, while the queries by index
    // still answer false or 0.
    EXPECT_EQ(actions.StateOf(actions.Resolve("jump")), nullptr);
}

TEST_F(ActionsTest, TwoKeysOnOneButton)
{
    Bind({Set("game", {Action("fire", {Binding(InputBindingSource::Key, kA), Binding(InputBindingSource::Key, kB)})})});
    struct Frame
    {
        int a;
        int b;
        bool down;
        bool pressed;
        bool released;
    };
    // The action is down while either key is down. In the second frame kB adds no new press
    // because the action is already down, and the release comes in the fourth frame, when the last
    // key goes up.
    const Frame frames[] = {
        {1, 0, true, true, false}, {1, 1, true, false, false}, {0, 1, true, false, false},
        {0, 0, false, false, true}, {0, 0, false, false, false},
    };
    int n = 0;
    for (const Frame& f : frames)
    {
        source.Key(kA, f.a != 0);
        source.Key(kB, f.b != 0);
        // Update and NextFrame are called separately here, with the checks between them.
        actions.Update(source, 0.1f);
        EXPECT_EQ(Down("fire"), f.down) << "frame " << n;
        EXPECT_EQ(Pressed("fire"), f.pressed) << "frame " << n;
        EXPECT_EQ(Released("fire"), f.released) << "frame " << n;
        source.NextFrame();
        ++n;
    }
}

TEST_F(ActionsTest, StickDeadZone)
{
    // The dead zone is left at its default, and the cases fit a value of 0.15.
    InputBinding stick = Binding(InputBindingSource::GamepadStick, 0);
    Bind({Set("game", {Action("move", {stick})})});
    FakePad& pad = source.AddPad();
    struct Case
    {
        f32 x;
        f32 y;
        f32 wantX;
        f32 wantLength;
    };
    // A length of 0.1 lies inside the dead zone and gives 0. A length of 0.575 is rescaled to
    // (0.575 - 0.15) / (1 - 0.15) = 0.5. The direction is kept, so (0.6, 0.8), of length 1, comes
    // out unchanged.
    const Case cases[] = {{0.1f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {0.6f, 0.8f, 0.6f, 1.0f},
                          {0.575f, 0.0f, 0.5f, 0.5f},
                          // Past full deflection (a square gate's corner) the length stays 1.
                          {1.0f, 1.0f, 0.70710678f, 1.0f}};
    for (const Case& c : cases)
    {
        pad.axes[0] = c.x;
        pad.axes[1] = c.y;
        Step();
        core::Float2 v = Value2D("move");
        EXPECT_NEAR(v.x, c.wantX, 1e-5f) << c.x;
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y), c.wantLength, 1e-5f) << c.x;
    }
    // A disconnected pad reads nothing; another device index reads nothing.
    pad.connected = false;
    Step();
    EXPECT_EQ(Value("move"), 0.0f);
}

TEST_F(ActionsTest, GamepadAxisMouseAndCompositeValues)
{
    // Axis 5 on the pad at position 1 reads 0.575. The dead zone turns that into 0.5 and the scale
    // of 2 makes it 1.0.
    InputBinding trigger = Binding(InputBindingSource::GamepadAxis, 5, 2.0f);
    trigger.device = 1;
    InputBinding wheel = Binding(InputBindingSource::MouseAxis, 2);
    wheel.invert = true;
    InputBinding delta = Binding(InputBindingSource::MouseDelta, 0, 0.5f);
    // For a two-axis binding invert flips only y: (4, 2) scaled by 0.5 is (2, 1), which becomes
    // (2, -1).
    delta.invert = true;
    InputBinding composite = Binding(InputBindingSource::KeyComposite);
    // negY stays unbound. With kD and kB held the raw vector is (1, 1), and normalising it gives
    // about 0.707 on each axis.
    composite.negX = kA;
    composite.posX = kD;
    composite.posY = kB;
    Bind({Set("game", {Action("trigger", {trigger}), Action("wheel", {wheel}), Action("look", {delta}),
                       Action("walk", {composite})})});
    source.AddPad().axes[5] = 1.0f; // position 0: not the bound device
    source.AddPad().axes[5] = 0.575f;
    source.mouse.wheelY = 3.0f;
    source.mouse.deltaX = 4.0f;
    source.mouse.deltaY = 2.0f;
    source.Key(kD, true);
    source.Key(kB, true);
    actions.Update(source, 0.1f);
    EXPECT_NEAR(Value("trigger"), 1.0f, 1e-5f);
    // The wheel value is neither clamped to 1 nor cut by a dead zone: 3 inverted is -3.
    EXPECT_EQ(Value("wheel"), -3.0f);
    EXPECT_EQ(Value2D("look").x, 2.0f);
    EXPECT_EQ(Value2D("look").y, -1.0f);
    EXPECT_NEAR(Value2D("walk").x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(Value2D("walk").y, std::sqrt(0.5f), 1e-6f);
    EXPECT_TRUE(Down("walk"));
    // Mouse axes never count as pressed, but a value beyond 0.5 makes the action active.
    EXPECT_TRUE(Down("wheel"));
    // Set after the first update, so the second one reads 0.4, which is below the 0.5 threshold.
    source.mouse.wheelY = 0.4f;
    actions.Update(source, 0.1f);
    EXPECT_FALSE(Down("wheel"));
}

TEST_F(ActionsTest, KeyModifierGroups)
{
    InputBinding ctrlS = Binding(InputBindingSource::Key, 19);
    ctrlS.modifiers = 0x4; // left Ctrl, satisfied by either Ctrl
    InputBinding numS = Binding(InputBindingSource::Key, 19);
    numS.modifiers = 0x100; // Num Lock must itself be held
    Bind({Set("game", {Action("save", {ctrlS}), Action("num", {numS})})});
    // The key stays held through every case, so only the modifiers decide the outcome.
    source.Key(19, true);
    struct Case
    {
        u32 held;
        bool save;
        bool num;
    };
    // 0x8 alone satisfies the binding for 0x4. In the third case both modifiers are held and both
    // actions go down, so an extra modifier does not block a binding. 0x1 satisfies neither.
    const Case cases[] = {{0x0, false, false}, {0x8, true, false}, {0x4 | 0x100, true, true}, {0x1, false, false}};
    for (const Case& c : cases)
    {
        source.keyboard.modifiers = c.held;
        actions.Update(source, 0.1f);
        EXPECT_EQ(Down("save"), c.save) << c.held;
        EXPECT_EQ(Down("num"), c.num) << c.held;
    }
}

TEST_F(ActionsTest, AxisSmoothingAndGravity)
{
    InputAction slow = Action("throttle", {Binding(InputBindingSource::Key, kA)});
    slow.kind = 1;
    // A sensitivity of 2 per second at 0.1 s a frame moves the value by 0.2 per step.
    slow.sensitivity = 2.0f;
    InputAction quick = slow;
    quick.name = core::StringView("brake");
    // Gravity sets the falling rate: 4 per second is 0.4 per step. throttle does not set it and
    // falls at its sensitivity instead.
    quick.gravity = 4.0f;
    Bind({Set("game", {slow, quick})});
    source.Key(kA, true);
    // The sixth entry repeats 1.0 because the value stops at its target instead of running past
    // it.
    const f32 rising[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f};
    for (f32 want : rising)
    {
        Step();
        EXPECT_NEAR(Value("throttle"), want, 1e-5f);
    }
    source.Key(kA, false);
    const f32 slowFall[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    // From 1.0 the brake goes to 0.6 and 0.2. Another 0.4 would take it below zero, so it stops at
    // 0.
    const f32 quickFall[] = {0.6f, 0.2f, 0.0f, 0.0f, 0.0f};
    for (usize i = 0; i < 5; ++i)
    {
        Step();
        EXPECT_NEAR(Value("throttle"), slowFall[i], 1e-5f) << i;
        EXPECT_NEAR(Value("brake"), quickFall[i], 1e-5f) << i;
    }
    // A Button kind is never smoothed.
    InputAction button = slow;
    button.kind = 0;
    Bind({Set("game", {button})});
    source.Key(kA, true);
    Step();
    EXPECT_EQ(Value("throttle"), 1.0f);
}

TEST_F(ActionsTest, SnapRestartsFromZeroOnReversal)
{
    for (bool snap : {true, false})
    {
        InputAction axis = Action("steer", {Binding(InputBindingSource::Key, kD, 1.0f), Binding(InputBindingSource::Key, kA, -1.0f)});
        axis.kind = 1;
        axis.sensitivity = 2.0f;
        axis.snap = snap;
        // The second pass needs Bind to restart the value at 0. From the -0.2 left by the first
        // pass, five steps of 0.2 would reach only 0.8.
        Bind({Set("game", {axis})});
        // kA is still held from the previous pass and would pull against kD.
        source.Key(kA, false);
        source.Key(kD, true);
        for (int i = 0; i < 5; ++i)
            Step();
        EXPECT_NEAR(Value("steer"), 1.0f, 1e-5f);
        source.Key(kD, false);
        source.Key(kA, true);
        Step();
        // The target flips from 1 to -1. With snap the value first drops to 0 and then moves one
        // step to -0.2; without it the step starts at 1.0 and gives 0.8.
        EXPECT_NEAR(Value("steer"), snap ? -0.2f : 0.8f, 1e-5f) << snap;
    }
}

TEST_F(ActionsTest, ResponseCurveAndTimeScale)
{
    InputAction curve = Action("aim", {Binding(InputBindingSource::GamepadAxis, 0)});
    curve.responseExponent = 2.0f;
    // The default dead zone would reshape the 0.5 before the exponent is applied.
    curve.bindings[0].deadZone = 0.0f;
    // The time scale applies to an action only if it opts in here.
    curve.timeScale = true;
    Bind({Set("game", {curve})});
    source.AddPad().axes[0] = -0.5f;
    actions.SetTimeScale(2.0f);
    Step();
    EXPECT_NEAR(Value("aim"), -0.5f, 1e-6f); // -(0.5^2) x 2
    actions.SetTimeScale(-3.0f);
    // A negative scale is stored as 0, so it cannot reverse an action's value.
    EXPECT_EQ(actions.TimeScale(), 0.0f);
    actions.SetTimeScale(std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(actions.TimeScale(), 0.0f);
}

TEST_F(ActionsTest, TapFiresOnceAtAQuickRelease)
{
    InputAction tap = Action("tap", {Binding(InputBindingSource::Key, kA)});
    tap.interaction = 2;
    tap.interactionSeconds = 0.3f;
    Bind({Set("game", {tap})});
    // Held for two updates (0.2 s): fires for one update, the release.
    const int quick[] = {1, 1, 0, 0};
    const bool quickDown[] = {false, false, true, false};
    for (usize i = 0; i < 4; ++i)
    {
        source.Key(kA, quick[i] != 0);
        Step();
        EXPECT_EQ(Down("tap"), quickDown[i]) << i;
    }
    // Held for four updates (0.4 s): never fires.
    for (int i = 0; i < 4; ++i)
    {
        source.Key(kA, true);
        Step();
        EXPECT_FALSE(Down("tap"));
    }
    source.Key(kA, false);
    Step();
    EXPECT_FALSE(Down("tap"));
}

TEST_F(ActionsTest, DoubleTapFiresOnceForTwoPresses)
{
    InputAction dbl = Action("dash", {Binding(InputBindingSource::Key, kA)});
    dbl.interaction = 3;
    dbl.interactionSeconds = 0.3f;
    Bind({Set("game", {dbl})});
    // Presses at 0.1 s and 0.3 s (0.2 s apart) fire once; a third press right after does not.
    const int keys[] = {1, 0, 1, 0, 1, 0};
    const bool fired[] = {false, false, true, false, false, false};
    for (usize i = 0; i < 6; ++i)
    {
        source.Key(kA, keys[i] != 0);
        Step();
        EXPECT_EQ(Down("dash"), fired[i]) << i;
    }
}

TEST_F(ActionsTest, HoldGoesDownOnceTheTimeHasAccumulated)
{
    InputAction hold = Action("charge", {Binding(InputBindingSource::Key, kA)});
    hold.interaction = 1;
    hold.interactionSeconds = 0.3f;
    Bind({Set("game", {hold})});
    const f32 dt = 0.1f;
    f32 held = 0.0f;
    source.Key(kA, true);
    for (int i = 0; i < 6; ++i)
    {
        // Summed in f32 with the same steps as the evaluator gets, so the expected change falls on
        // the update where the float sum reaches 0.3f. That is the third one, i = 2.
        held += dt;
        Step(dt);
        EXPECT_EQ(Down("charge"), held >= 0.3f) << i;
    }
    source.Key(kA, false);
    Step(dt);
    EXPECT_FALSE(Down("charge"));
    // Once the hold has gone down, letting go gives an ordinary release edge.
    EXPECT_TRUE(Released("charge"));
}

TEST_F(ActionsTest, KeyHeldThroughAPushBlocksUntilReleased)
{
    // Both sets use the same key, so without the block a held jump would at once trigger ok in the
    // menu.
    Bind({Set("game", {Action("jump", {Binding(InputBindingSource::Key, kA)})}),
          Set("menu", {Action("ok", {Binding(InputBindingSource::Key, kA)})})});
    source.Key(kA, true);
    Step();
    EXPECT_TRUE(Down("jump"));
    u64 revision = actions.Revision();
    actions.PushSet("menu");
    EXPECT_EQ(actions.Revision(), revision + 1);
    // ExclusiveSet is the position in the bound list: game is 0 and menu is 1.
    EXPECT_EQ(actions.ExclusiveSet(), 1);
    Step();
    EXPECT_FALSE(Down("ok"));
    EXPECT_FALSE(Down("jump"));
    Step();
    EXPECT_FALSE(Down("ok"));
    EXPECT_EQ(Value("ok"), 0.0f); // blocked: its value is held at zero too
    source.Key(kA, false);
    // This update has to see the key up. Without it the release and the new press would merge, and
    // the key would still count as held since the push.
    Step();
    source.Key(kA, true);
    Step();
    EXPECT_TRUE(Down("ok"));
    EXPECT_TRUE(Pressed("ok"));
    // The game set is suppressed: its action reads up and zero.
    EXPECT_FALSE(actions.StateOf(actions.Resolve("jump"))->isDown);
}

TEST_F(ActionsTest, PopOnAnEmptyStackChangesNothing)
{
    Bind({Set("game", {Action("jump", {Binding(InputBindingSource::Key, kA)})})});
    // The key is held so that a switch wrongly made by PopSet would show up as a blocked, and
    // therefore up, action.
    source.Key(kA, true);
    Step();
    u64 revision = actions.Revision();
    actions.PopSet();
    EXPECT_EQ(actions.Revision(), revision);
    Step();
    EXPECT_TRUE(Down("jump")); // no switch happened, so the held key is not blocked

    actions.PushSet("nothing by this name");
    // The push is accepted although no set has this name. -1 means that no bound set is the
    // exclusive one.
    EXPECT_EQ(actions.ExclusiveSet(), -1);
    Step();
    EXPECT_FALSE(Down("jump")); // the switch still blocks held inputs
}

TEST_F(ActionsTest, TheSetStackHoldsAtMostItsDepthAndARefusedPushChangesNothing)
{
    // Pushes of "game" after one "menu": a refused push keeps the stack, the exclusive set and the
    // revision as they were, and a pop frees a place for the next push.
    constexpr usize kCap = InputActions::kMaxSetStackDepth;
    struct Case
    {
        usize pushes;
        usize depth;
    };
    for (const Case& c : {Case{10, 10}, Case{kCap, kCap}, Case{kCap + 1, kCap}, Case{1000, kCap}})
    {
        InputActions fresh;
        // No sets are needed: the stack stores pushed names whether or not they match a bound set.
        fresh.Bind(core::Span<const input::InputActionSet>());
        ASSERT_EQ(fresh.PushSet("menu"), core::ErrorCode::Ok);
        usize refused = 0;
        u64 revision = fresh.Revision();
        // Starts at 1 because the push of menu above was the first of c.pushes. The revision is
        // likewise read after that push.
        for (usize i = 1; i < c.pushes; ++i)
        {
            const core::ErrorCode pushed = fresh.PushSet("game");
            refused += pushed == core::ErrorCode::OutOfMemory ? 1 : 0;
            revision += pushed == core::ErrorCode::Ok ? 1 : 0;
        }
        EXPECT_EQ(fresh.SetStackDepth(), c.depth) << c.pushes;
        // For kCap + 1 pushes the depth is kCap and one push is refused; for 10 nothing is
        // refused.
        EXPECT_EQ(refused, c.pushes - c.depth) << c.pushes;
        EXPECT_EQ(fresh.Revision(), revision) << c.pushes;
        // Popping from a full stack frees one place, so the next push succeeds and the depth
        // returns to what it was.
        fresh.PopSet();
        EXPECT_EQ(fresh.PushSet("game"), core::ErrorCode::Ok) << c.pushes;
        EXPECT_EQ(fresh.SetStackDepth(), c.depth) << c.pushes;
    }
}

TEST_F(ActionsTest, APushedNameOverItsCapIsRefusedAndTheStackKeepsItsTop)
{
    constexpr usize kCap = InputActions::kMaxSetNameBytes;
    struct Case
    {
        usize bytes;
        bool kept;
    };
    Bind({Set("game", {Action("jump", {Binding(InputBindingSource::Key, kA)})})});
    for (const Case& c : {Case{10, true}, Case{1000, true}, Case{kCap, true}, Case{kCap + 1, false}, Case{1000000, false}})
    {
        // All cases share one evaluator, so the stack is emptied first to give each the same
        // start: game alone, at depth 1.
        while (actions.SetStackDepth() > 0)
            actions.PopSet();
        ASSERT_EQ(actions.PushSet("game"), core::ErrorCode::Ok);
        const u64 revision = actions.Revision();
        const std::string name(c.bytes, 's');
        // The cap is inclusive: kCap bytes are kept and kCap + 1 are refused with the same error
        // as a full stack.
        EXPECT_EQ(actions.PushSet(core::StringView(name.data(), name.size())), c.kept ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory)
            << c.bytes;
        EXPECT_EQ(actions.SetStackDepth(), c.kept ? 2u : 1u) << c.bytes;
        // A kept name matches no bound set, so the result is -1. After a refusal game is still on
        // top, at position 0.
        EXPECT_EQ(actions.ExclusiveSet(), c.kept ? -1 : 0) << c.bytes;
        EXPECT_EQ(actions.Revision(), c.kept ? revision + 1 : revision) << c.bytes;
    }
}

TEST_F(ActionsTest, PointerCaptureHoldsMouseActionsUp)
{
    Bind({Set("game", {Action("shoot", {Binding(InputBindingSource::MouseButton, 0)})})});
    // The first flag captures the pointer and the second the keyboard.
    actions.SetCaptureFlags(true, false);
    source.MouseButton(0, true);
    Step();
    EXPECT_FALSE(Down("shoot"));
    Step();
    EXPECT_FALSE(Down("shoot"));
    actions.SetCaptureFlags(false, false);
    // The button was held all along, yet the action goes down with a press edge as soon as the
    // capture ends. A set switch differs: it blocks a held input until it is released.
    Step();
    EXPECT_TRUE(Down("shoot"));
    EXPECT_TRUE(Pressed("shoot"));
    EXPECT_FALSE(actions.CaptureFlags().pointer);
}

TEST_F(ActionsTest, KeyboardCaptureHoldsKeyActionsUp)
{
    InputBinding composite = Binding(InputBindingSource::KeyComposite);
    composite.posX = kD;
    Bind({Set("game", {Action("walk", {composite}), Action("jump", {Binding(InputBindingSource::Key, kA)}),
                       Action("shoot", {Binding(InputBindingSource::MouseButton, 0)})})});
    // Keyboard capture covers single keys and key composites alike, and leaves the mouse button
    // alone.
    actions.SetCaptureFlags(false, true);
    source.Key(kD, true);
    source.Key(kA, true);
    source.MouseButton(0, true);
    Step();
    EXPECT_FALSE(Down("walk"));
    EXPECT_EQ(Value("walk"), 0.0f);
    EXPECT_FALSE(Down("jump"));
    EXPECT_TRUE(Down("shoot"));
    EXPECT_TRUE(actions.CaptureFlags().keyboard);
}

TEST_F(ActionsTest, PrioritiesAndTheExclusiveSet)
{
    Bind({Set("low", {Action("jump", {Binding(InputBindingSource::Key, kA)})}, 0),
          Set("high", {Action("jump", {Binding(InputBindingSource::Key, kB)})}, 5)});
    source.Key(kB, true);
    Step();
    EXPECT_TRUE(Down("jump")); // from the priority 5 set
    // The push makes the priority 0 set exclusive, so from here on kB in the higher set no longer
    // counts.
    actions.PushSet("low");
    source.Key(kB, false);
    source.Key(kA, true);
    Step();
    // Releasing and pressing kA again gives a full press after the switch, so the check below does
    // not depend on whether the first press was blocked as held.
    source.Key(kA, false);
    Step();
    source.Key(kA, true);
    Step();
    EXPECT_TRUE(Down("jump")); // now from the pushed priority 0 set
    // No step follows, so the checks below show that disabling a set affects lookups at once and
    // not only at the next update.
    actions.SetSetEnabled("low", false);
    EXPECT_FALSE(actions.IsSetEnabled("low"));
    // An unknown name reads as disabled.
    EXPECT_FALSE(actions.IsSetEnabled("missing"));
    // The exclusive set is disabled: the enabled high set answers, suppressed (up).
    EXPECT_FALSE(Down("jump"));
}

TEST_F(ActionsTest, EnablingCountsEffectiveChangesOnly)
{
    // Two sets share one name and a call by name reaches both, so disabling counts two changes.
    // Enabling sets that are already enabled counts none.
    Bind({Set("game", {}), Set("game", {})});
    u64 revision = actions.Revision();
    actions.SetSetEnabled("game", true);
    EXPECT_EQ(actions.Revision(), revision);
    actions.SetSetEnabled("game", false);
    EXPECT_EQ(actions.Revision(), revision + 2);
}

TEST_F(ActionsTest, RumbleClampsReplacesAndFlushes)
{
    Bind({});
    FakePad& pad = source.AddPad();
    // Strengths are clamped to 0..1, so 2.0 becomes 1 and -1.0 becomes 0, and 1.2 s becomes 1200
    // ms.
    actions.Rumble(0, 2.0f, -1.0f, 1.2f);
    ASSERT_EQ(actions.PendingRumble().Size(), 1u);
    EXPECT_EQ(actions.PendingRumble()[0].low, 1.0f);
    EXPECT_EQ(actions.PendingRumble()[0].high, 0.0f);
    EXPECT_EQ(actions.PendingRumble()[0].durationMs, 1200u);
    // Replaces the request still waiting for pad 0 instead of queueing behind it, so the count of
    // 2 below is this one plus the one for pad 3.
    actions.Rumble(0, 0.5f, 0.25f, 0.1f);
    actions.Rumble(3, 0.5f, 0.5f, 1.0f); // no such pad at flush time: dropped
    actions.Rumble(-1, 1.0f, 1.0f, 1.0f); // ignored
    ASSERT_EQ(actions.PendingRumble().Size(), 2u);
    EXPECT_EQ(actions.PendingRumble()[0].durationMs, 100u);
    // Update delivers the waiting requests and empties the list, including the one whose pad does
    // not exist.
    Step();
    ASSERT_EQ(pad.rumbles.size(), 1u);
    EXPECT_EQ(pad.rumbles[0].low, 0.5f);
    EXPECT_EQ(pad.rumbles[0].ms, 100u);
    EXPECT_TRUE(actions.PendingRumble().IsEmpty());

    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case
    {
        f32 low;
        f32 seconds;
        f32 wantLow;
        u32 wantMs;
    };
    // NaN becomes 0 and a negative time becomes 0 ms. 1e10 s is 1e13 ms, too large for 32 bits, so
    // it stops at the maximum, as infinity does. Times round to the nearest millisecond: 0.4 ms
    // gives 0 and 0.5 ms gives 1.
    const Case cases[] = {{nan, nan, 0.0f, 0u}, {0.5f, -2.0f, 0.5f, 0u}, {0.5f, 1e10f, 0.5f, 0xFFFFFFFFu},
                          {0.5f, std::numeric_limits<f32>::infinity(), 0.5f, 0xFFFFFFFFu}, {0.5f, 0.0004f, 0.5f, 0u},
                          {0.5f, 0.0005f, 0.5f, 1u}};
    for (const Case& c : cases)
    {
        actions.Rumble(0, c.low, nan, c.seconds);
        // There is no update inside the loop, so each request replaces the one before and the pad
        // receives none of them.
        ASSERT_EQ(actions.PendingRumble().Size(), 1u);
        EXPECT_EQ(actions.PendingRumble()[0].low, c.wantLow);
        EXPECT_EQ(actions.PendingRumble()[0].high, 0.0f);
        EXPECT_EQ(actions.PendingRumble()[0].durationMs, c.wantMs) << c.seconds;
    }
    actions.StopRumble();
    EXPECT_TRUE(actions.PendingRumble().IsEmpty());
    Step();
    // StopRumble drops what was waiting, but the next update still sends a single call with zero
    // strength and time to stop the motor. With the earlier delivery that makes two.
    ASSERT_EQ(pad.rumbles.size(), 2u);
    EXPECT_EQ(pad.rumbles[1].low, 0.0f);
    EXPECT_EQ(pad.rumbles[1].ms, 0u);
}

TEST_F(ActionsTest, TouchRegionAndTouchStick)
{
    // The button takes the left half of the surface and the stick the right half, so touch 7 at x
    // 0.25 and touch 9 at x 0.75 each reach one binding.
    InputBinding region = Binding(InputBindingSource::TouchRegion);
    region.regionW = 0.5f;
    InputBinding stick = Binding(InputBindingSource::TouchStick);
    stick.regionX = 0.5f;
    stick.regionW = 0.5f;
    stick.deadZone = 0.0f;
    stick.stickRadius = 0.1f;
    stick.invert = true;
    Bind({Set("game", {Action("button", {region}), Action("stick", {stick})})});
    source.touches.points = {{7, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f}, {9, 0.75f, 0.5f, 1.0f, 0.0f, 0.0f}};
    Step();
    EXPECT_TRUE(Down("button"));
    EXPECT_FALSE(Down("stick")); // the first frame only starts tracking
    source.touches.points[1].x = 0.8f;
    source.touches.points[1].y = 0.7f; // travel (0.05, 0.2) over radius 0.1, cut to length 1
    Step();
    core::Float2 v = Value2D("stick");
    // Over the radius the travel is (0.5, 2), about 2.06 long. Cut to length 1 it is about (0.243,
    // 0.970), and invert turns y into -0.970.
    EXPECT_NEAR(v.x, 0.05f / std::sqrt(0.0425f), 1e-4f);
    EXPECT_NEAR(v.y, -0.2f / std::sqrt(0.0425f), 1e-4f);
    EXPECT_TRUE(Down("stick"));

    int seen = 0;
    actions.ForEachTouchBinding([&](const input::TouchBindingInfo& info) {
        ++seen;
        if (info.action == core::StringView("stick"))
        {
            EXPECT_TRUE(info.stickActive);
            // The origin stays where the touch was first seen, while the current position follows
            // the finger.
            EXPECT_EQ(info.stickOriginX, 0.75f);
            EXPECT_EQ(info.stickCurrentY, 0.7f);
        }
        else
            EXPECT_FALSE(info.stickActive);
    });
    // The checks in the callback would pass unnoticed if it never ran; the count shows that both
    // bindings were visited.
    EXPECT_EQ(seen, 2);

    // Losing the touch device ends stick tracking as well, so no old origin is kept for a later
    // touch.
    source.hasTouches = false;
    Step();
    EXPECT_FALSE(actions.StateOf(actions.Resolve("stick"))->stickTracking);
    EXPECT_FALSE(Down("button"));
}

TEST_F(ActionsTest, TiesGoToTheEarlierBindingAndCompositesNormaliseOnlyWhenAsked)
{
    InputBinding up = Binding(InputBindingSource::KeyComposite);
    up.posY = kA;
    InputBinding down = Binding(InputBindingSource::KeyComposite);
    down.negY = kB;
    InputBinding diagonal = Binding(InputBindingSource::KeyComposite);
    diagonal.posX = kA;
    diagonal.posY = kB;
    diagonal.normalize = false;
    Bind({Set("game", {Action("tie", {up, down}), Action("raw", {diagonal})})});
    // With both keys held, up gives y = 1 and down gives y = -1. In the raw action the same keys
    // form (1, 1), which stays unscaled because normalize is off.
    source.Key(kA, true);
    source.Key(kB, true);
    Step();
    // Equal magnitudes: the first binding's sign stands.
    EXPECT_EQ(Value2D("tie").y, 1.0f);
    EXPECT_EQ(Value2D("raw").x, 1.0f);
    EXPECT_EQ(Value2D("raw").y, 1.0f);
}

TEST_F(ActionsTest, ATouchStickInsideItsDeadZoneIsNotDown)
{
    InputBinding stick = Binding(InputBindingSource::TouchStick);
    stick.deadZone = 0.5f;
    stick.stickRadius = 0.1f;
    Bind({Set("game", {Action("stick", {stick})})});
    source.touches.points = {{4, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}};
    // This update only records the origin at 0.5; the travel in the next ones is measured from
    // there.
    Step();
    source.touches.points[0].x = 0.53f; // travel 0.3 of the radius, inside the 0.5 dead zone
    Step();
    EXPECT_FALSE(Down("stick"));
    EXPECT_EQ(Value("stick"), 0.0f);
    source.touches.points[0].x = 0.58f; // 0.8 of the radius
    Step();
    EXPECT_TRUE(Down("stick"));
    EXPECT_NEAR(Value("stick"), 0.6f, 1e-5f); // (0.8 - 0.5) / (1 - 0.5)

    // A radius of 0 or less means 0.15: half of it is half a deflection.
    InputBinding unsized = Binding(InputBindingSource::TouchStick);
    unsized.deadZone = 0.0f;
    unsized.stickRadius = 0.0f;
    Bind({Set("game", {Action("stick", {unsized})})});
    // A new touch id and another update start a fresh origin for the rebound stick. Moving by
    // 0.075 is then half of the 0.15 radius.
    source.touches.points = {{5, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}};
    Step();
    source.touches.points[0].x = 0.575f;
    Step();
    EXPECT_NEAR(Value("stick"), 0.5f, 1e-5f);
}

TEST_F(ActionsTest, FindBindingTakesTheFirstSetOfTheHighestPriority)
{
    Bind({Set("low", {Action("fire", {Binding(InputBindingSource::Key, 10)})}, 0),
          Set("high", {Action("fire", {Binding(InputBindingSource::Key, 11)})}, 5),
          Set("alsoHigh", {Action("fire", {Binding(InputBindingSource::Key, 12)})}, 5)});
    const InputBinding* found = actions.FindBinding("fire", "", input::InputDeviceClass::Keyboard);
    ASSERT_NE(found, nullptr);
    // Two sets share priority 5, and the one bound first wins, so the code is 11 and not 12.
    EXPECT_EQ(found->code, 11u);
    // Named, a set is searched whatever the priorities.
    ASSERT_NE(actions.FindBinding("fire", "low", input::InputDeviceClass::Keyboard), nullptr);
    EXPECT_EQ(actions.FindBinding("fire", "low", input::InputDeviceClass::Keyboard)->code, 10u);
}

// A binding whose source is outside the list counts as a keyboard binding when the binding for
// the keyboard (or the pointer) is looked for, ahead of the action's first binding.
TEST_F(ActionsTest, FindBindingCountsUnknownSourcesAsKeyboard)
{
    Bind({Set("game", {Action("use", {Binding(InputBindingSource::GamepadButton, 0),
                                      Binding(static_cast<InputBindingSource>(12), 3)})})});
    for (input::InputDeviceClass asked : {input::InputDeviceClass::Keyboard, input::InputDeviceClass::Pointer})
    {
        const InputBinding* found = actions.FindBinding("use", "", asked);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->source, 12u);
    }
    // For a pad the gamepad binding matches directly, so the unknown source does not get in its
    // way.
    const InputBinding* pad = actions.FindBinding("use", "", input::InputDeviceClass::Pad);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->source, static_cast<u8>(InputBindingSource::GamepadButton));
}

TEST_F(ActionsTest, KeyBoundFindBindingAndDescription)
{
    InputBinding composite = Binding(InputBindingSource::KeyComposite);
    composite.posY = 30;
    Bind({Set("game",
              {Action("jump", {Binding(InputBindingSource::GamepadButton, 0), Binding(InputBindingSource::Key, 44)}),
               Action("walk", {composite})}),
          Set("menu", {Action("jump", {Binding(InputBindingSource::MouseButton, 0)})}, 3)});
    EXPECT_TRUE(actions.IsKeyBound(44));
    // Key 30 appears only as one direction of the composite, and it counts as bound too.
    EXPECT_TRUE(actions.IsKeyBound(30));
    EXPECT_FALSE(actions.IsKeyBound(45));

    const InputBinding* pad = actions.FindBinding("jump", "game", input::InputDeviceClass::Pad);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->source, static_cast<u8>(InputBindingSource::GamepadButton));
    // The pointer class accepts keyboard bindings, so the second binding is chosen over the pad
    // binding listed before it.
    const InputBinding* key = actions.FindBinding("jump", "game", input::InputDeviceClass::Pointer);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->source, static_cast<u8>(InputBindingSource::Key));
    // Without a set name the enabled sets compete by priority: the menu's mouse binding; asked
    // for a pad binding it has none, so its first binding stands.
    const InputBinding* menu = actions.FindBinding("jump", "", input::InputDeviceClass::Pad);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->source, static_cast<u8>(InputBindingSource::MouseButton));
    actions.SetSetEnabled("menu", false);
    // Compares addresses: with the menu disabled the search ends at the very binding found in the
    // game set above.
    EXPECT_EQ(actions.FindBinding("jump", "", input::InputDeviceClass::Pad), pad);
    // A set asked for by name is searched even while it is disabled.
    EXPECT_NE(actions.FindBinding("jump", "menu", input::InputDeviceClass::Pad), nullptr);
    EXPECT_EQ(actions.FindBinding("", "", input::InputDeviceClass::Pad), nullptr);
    EXPECT_EQ(actions.FindBinding("missing", "", input::InputDeviceClass::Pad), nullptr);

    // The menu is still disabled at this point, yet pushing it is enough to suppress the game set.
    actions.PushSet("menu");
    EXPECT_FALSE(actions.IsKeyBound(44)); // the game set is suppressed

    source.Key(44, true);
    // The pop is a set switch as well, so key 44, already held, is blocked. The release and the
    // second press that follow are what bring jump down.
    actions.PopSet();
    Step();
    Step();
    source.Key(44, false);
    Step();
    source.Key(44, true);
    Step();
    core::WideString text;
    actions.DescribeState(text);
    // The text lists the actions in the order they were bound, sets first, and includes the
    // disabled menu's jump. Only an action that is down gets the extra word.
    EXPECT_EQ(std::string(text.CStr()), "jump=(1,0) down walk=(0,0) jump=(0,0)");
}
