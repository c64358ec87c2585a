// The device tracker, the screen-fit view, the forwarding proxy and the input subsystem.

#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "InputTesting/FakeInput.h"
#include "Input/Input.h"
#include "Input/ScreenFitInputView.h"

#include <gtest/gtest.h>

#include <vector>

using namespace inputtest;
using input::InputDeviceClass;
using input::InputDeviceTracker;

namespace
{
    // Runs one tracker frame and clears the source's edges.
    InputDeviceClass Track(InputDeviceTracker& tracker, FakeSource& source)
    {
        // The update has to come first: NextFrame drops the edges, and a press would go unseen if
        // the two calls were swapped.
        tracker.Update(source);
        source.NextFrame();
        return tracker.Active();
    }
} // namespace

TEST(InputDeviceTracker, HeldStickCountsOnceAndKeysWin)
{
    InputDeviceTracker tracker;
    FakeSource source;
    FakePad& pad = source.AddPad();
    // A new tracker starts on the pointer, before any device is used.
    EXPECT_EQ(tracker.Active(), InputDeviceClass::Pointer);
    pad.axes[0] = 1.0f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pad);
    source.Key(5, true);
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Keyboard);
    // Still deflected: the stick does not count again.
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Keyboard);
    // The stick counts when it crosses the threshold, not while it stays beyond it. Falling to 0.5
    // counts as letting go, so the following 0.6 is a new crossing and the pad wins again.
    pad.axes[0] = 0.5f; // not above the threshold
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Keyboard);
    pad.axes[0] = 0.6f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pad);
    // A trigger and a button also count.
    source.Key(6, true);
    // The result is not needed. This frame only puts the keyboard back in front, so that the next
    // check can show a change.
    Track(tracker, source);
    // The left stick is still at 0.6 from before, so the trigger must be judged on its own to
    // count here.
    pad.axes[5] = 0.9f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pad);
    // Earlier keys are still down, so a fresh code is used each time to get a new press.
    source.Key(7, true);
    Track(tracker, source);
    source.PadButton(0, 20, true);
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pad);
    // The right stick is its own input (axes 2 and 3): deflected alone, it counts.
    source.Key(8, true);
    Track(tracker, source);
    // The value is negative, so the size of the deflection is compared and not the signed number.
    // The left stick and the trigger are still held and must not hide it.
    pad.axes[3] = -0.8f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pad);
}

TEST(InputDeviceTracker, MouseMotionThresholdWheelAndTouch)
{
    InputDeviceTracker tracker;
    FakeSource source;
    // The keyboard is put in front before each kind of pointer input, so a switch back to the
    // pointer shows that this input alone was enough.
    tracker.SetActive(InputDeviceClass::Keyboard);
    source.mouse.deltaX = 2.0f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Keyboard);
    // The default motion threshold lies between the two values tried: a move of 2.0 is ignored and
    // 3.1 counts.
    source.mouse.deltaX = 3.1f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pointer);
    tracker.SetActive(InputDeviceClass::Keyboard);
    // A quarter step of the wheel is enough; the motion threshold does not apply to it.
    source.mouse.wheelX = 0.25f;
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pointer);
    tracker.SetActive(InputDeviceClass::Keyboard);
    source.MouseButton(3, true);
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pointer);
    tracker.SetActive(InputDeviceClass::Keyboard);
    source.touches.points.push_back({});
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Pointer);
    // Mouse button 3 is still down and the touch is still there, yet neither is new, so the
    // keyboard stays in front.
    tracker.SetActive(InputDeviceClass::Keyboard);
    EXPECT_EQ(Track(tracker, source), InputDeviceClass::Keyboard); // the same touch does not count again

    // The axis threshold is held within 0 to 1, so 3 becomes 1 and -1 becomes 0. The mouse
    // threshold is held at 0 or above.
    tracker.SetAxisThreshold(3.0f);
    EXPECT_EQ(tracker.AxisThreshold(), 1.0f);
    tracker.SetAxisThreshold(-1.0f);
    EXPECT_EQ(tracker.AxisThreshold(), 0.0f);
    tracker.SetMouseMoveThreshold(-5.0f);
    EXPECT_EQ(tracker.MouseMoveThreshold(), 0.0f);
}

TEST(InputDeviceTracker, ListenersAndRemovalDuringDispatch)
{
    InputDeviceTracker tracker;
    std::vector<int> calls;
    // This is declared ahead of the first listener because that listener captures it by reference.
    // It gets its id before any dispatch runs.
    i32 second = 0;
    i32 first = tracker.AddListener([&](InputDeviceClass) {
        calls.push_back(1);
        // Only the first call removes the other listener, while the dispatch that would reach it
        // is still running. The list then holds a single 1, so a removed listener is skipped at
        // once. Removing it again reports false.
        if (calls.size() == 1)
        {
            EXPECT_TRUE(tracker.RemoveListener(second));
            EXPECT_FALSE(tracker.RemoveListener(second));
        }
    });
    second = tracker.AddListener([&](InputDeviceClass) { calls.push_back(2); });
    // Ids start at 1 and go up by one with each listener added.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    tracker.SetActive(InputDeviceClass::Pad);
    tracker.SetActive(InputDeviceClass::Pad); // the same class: no call
    EXPECT_EQ(calls, std::vector<int>{1});
    tracker.SetActive(InputDeviceClass::Keyboard);
    EXPECT_EQ(calls, (std::vector<int>{1, 1}));
    EXPECT_FALSE(tracker.RemoveListener(99));
    EXPECT_TRUE(tracker.RemoveListener(first));
    // Both listeners are gone by now, so this change of class must not add a call.
    tracker.SetActive(InputDeviceClass::Pointer);
    EXPECT_EQ(calls.size(), 2u);

    // A listener that adds listeners during the dispatch.
    int added = 0;
    // Adding listeners can make their storage grow while the dispatch is walking it, so the
    // dispatch must not depend on the storage staying in place.
    tracker.AddListener([&](InputDeviceClass) {
        for (int i = 0; i < 20; ++i)
            tracker.AddListener([&](InputDeviceClass) { ++added; });
    });
    tracker.SetActive(InputDeviceClass::Pad);
    // Listeners added during a dispatch are not called by that dispatch.
    EXPECT_EQ(added, 0);
    tracker.SetActive(InputDeviceClass::Keyboard);
    // The second dispatch calls the 20 added by the first one. It also adds 20 more, which must
    // wait, or the count would be 40.
    EXPECT_EQ(added, 20);
}

TEST(ScreenFitInputView, LetterboxedClicksMapOutsideTheTarget)
{
    FakeSource source;
    input::ScreenFitInputView view(&source);
    // A 100x100 target letterboxed into a 200x100 window: bars of 50 on each side.
    view.fit.windowWidth = 200.0f;
    view.fit.windowHeight = 100.0f;
    view.fit.renderWidth = 100.0f;
    view.fit.renderHeight = 100.0f;
    view.fit.fitMode = core::FitMode::Letterbox;
    source.mouse.x = 10.0f; // in the left bar
    source.mouse.y = 50.0f;
    source.mouse.deltaX = 4.0f;
    shell::MouseState* mouse = view.Mouse();
    ASSERT_NE(mouse, nullptr);
    // The scale is the smaller of 200/100 and 100/100, which is 1, and the left bar is (200 - 100)
    // / 2 = 50. So 10 - 50 gives -40. The result is not clamped, which lets a click in a bar be
    // told from one on the edge.
    EXPECT_FLOAT_EQ(mouse->X(), -40.0f);
    EXPECT_FLOAT_EQ(mouse->Y(), 50.0f);
    // An event's window point lands where the mouse at that point would; a plain source keeps it.
    EXPECT_FLOAT_EQ(view.MapEventPoint({10.0f, 50.0f}).x, -40.0f);
    // 150 - 50 = 100, the right edge of the target. There are no bars above or below, so y stays
    // 20.
    EXPECT_FLOAT_EQ(view.MapEventPoint({150.0f, 20.0f}).x, 100.0f);
    EXPECT_FLOAT_EQ(view.MapEventPoint({150.0f, 20.0f}).y, 20.0f);
    EXPECT_FLOAT_EQ(source.MapEventPoint({150.0f, 20.0f}).x, 150.0f);
    // Motion is divided by the scale but not shifted by the bar. The scale is 1 here, so 4 stays
    // 4.
    EXPECT_FLOAT_EQ(mouse->DeltaX(), 4.0f);
    EXPECT_EQ(mouse->GlobalX(), 1010.0f);
    // A cursor set on the mapped mouse has to reach the real one behind it.
    mouse->SetCursor(shell::CursorShape::Pointer);
    EXPECT_EQ(source.mouse.shape, shell::CursorShape::Pointer);

    source.touches.points.push_back({3, 0.5f, 0.5f, 1.0f, 150.0f, 25.0f});
    shell::TouchState* touches = view.Touches();
    ASSERT_NE(touches, nullptr);
    shell::TouchPoint point;
    ASSERT_TRUE(touches->GetTouch(0, point));
    // The window position maps like the mouse, 150 - 50 = 100. The normalised pair is worked out
    // anew from it, 100/100 and 25/100, in place of the incoming 0.5 and 0.5.
    EXPECT_FLOAT_EQ(point.windowX, 100.0f);
    EXPECT_FLOAT_EQ(point.windowY, 25.0f);
    EXPECT_FLOAT_EQ(point.x, 1.0f);
    EXPECT_FLOAT_EQ(point.y, 0.25f);
    EXPECT_TRUE(touches->AnyTouch());
    EXPECT_FALSE(touches->GetTouch(1, point));

    // Keyboard and pads pass through.
    source.AddPad();
    // The very same objects come back, not wrappers, because keys and pads have no position to
    // map.
    EXPECT_EQ(view.Keyboard(), &source.keyboard);
    EXPECT_EQ(view.GamepadCount(), 1);
    EXPECT_EQ(view.Gamepad(0), source.Gamepad(0));
}

TEST(ScreenFitInputView, TouchesAreNormalisedToTheVisiblePartAndMotionIsScaled)
{
    struct Case
    {
        const char* what;
        core::FitMode mode;
        f32 windowWidth, windowHeight, renderWidth, renderHeight;
        // The touch is given in window pixels, and the expected value is a share of the visible
        // part of the target.
        f32 touchX, expectedX;
        f32 deltaX, expectedDeltaX;
    };
    const Case cases[] = {
        // The middle 100 of a 200-wide target fills a 100-wide window.
        {"crop, left edge", core::FitMode::Crop, 100, 100, 200, 100, 0.0f, 0.0f, 4.0f, 4.0f},
        {"crop, middle", core::FitMode::Crop, 100, 100, 200, 100, 50.0f, 0.5f, 4.0f, 4.0f},
        // Integer scale below 1x: the game at 1x, centred and cut to the window's 300.
        {"integer below 1x, left edge", core::FitMode::IntegerScale, 300, 150, 320, 180, 0.0f, 0.0f, 4.0f, 4.0f},
        {"integer below 1x, right edge", core::FitMode::IntegerScale, 300, 150, 320, 180, 300.0f, 1.0f, 4.0f, 4.0f},
        // A 320-wide target letterboxed at 2x: motion halves.
        {"letterbox 2x", core::FitMode::Letterbox, 640, 360, 320, 180, 320.0f, 0.5f, 4.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        FakeSource source;
        input::ScreenFitInputView view(&source);
        view.fit.windowWidth = c.windowWidth;
        view.fit.windowHeight = c.windowHeight;
        view.fit.renderWidth = c.renderWidth;
        view.fit.renderHeight = c.renderHeight;
        view.fit.fitMode = c.mode;
        // The touch sits at half the window's height, so its y must come out as 0.5 in each case.
        source.touches.points.push_back({1, 0.5f, 0.5f, 1.0f, c.touchX, c.windowHeight * 0.5f});
        shell::TouchPoint point;
        ASSERT_TRUE(view.Touches()->GetTouch(0, point)) << c.what;
        // For the integer case, 320 at 1x in a 300-wide window loses 10 on each side. A touch at
        // 300 is target pixel 310, and (310 - 10) / 300 = 1. Dividing by the full 320 would miss
        // the edges.
        EXPECT_NEAR(point.x, c.expectedX, 1e-5f) << c.what;
        EXPECT_NEAR(point.y, 0.5f, 1e-5f) << c.what;
        source.mouse.deltaX = c.deltaX;
        // At 2x, 4 window pixels are 2 target pixels. The crop and integer cases run at 1x and
        // keep 4.
        EXPECT_FLOAT_EQ(view.Mouse()->DeltaX(), c.expectedDeltaX) << c.what;
    }
}

TEST(ScreenFitInputView, EmptyLayoutPassesPositionsThrough)
{
    FakeSource source;
    // The fit keeps its defaults here, so there is no layout to map with.
    input::ScreenFitInputView view(&source);
    source.mouse.x = 12.0f;
    source.mouse.y = 34.0f;
    source.touches.points.push_back({3, 0.3f, 0.4f, 1.0f, 30.0f, 40.0f});
    EXPECT_EQ(view.Mouse()->X(), 12.0f);
    EXPECT_EQ(view.Mouse()->Y(), 34.0f);
    shell::TouchPoint point;
    ASSERT_TRUE(view.Touches()->GetTouch(0, point));
    EXPECT_EQ(point.windowX, 30.0f);
    EXPECT_EQ(point.x, 0.3f); // no visible rectangle: the normalised value stays
    // When the source has no mouse or touch device, the view has to answer null too, not a wrapper
    // around nothing.
    source.hasMouse = false;
    source.hasTouches = false;
    EXPECT_EQ(view.Mouse(), nullptr);
    EXPECT_EQ(view.Touches(), nullptr);
}

TEST(InputSubsystem, WithoutShellEverythingIsEmpty)
{
    input::Input subsystem(nullptr);
    input::InputSource& state = subsystem.State();
    EXPECT_EQ(state.Keyboard(), nullptr);
    EXPECT_EQ(state.Mouse(), nullptr);
    EXPECT_EQ(state.Touches(), nullptr);
    EXPECT_EQ(state.GamepadCount(), 0);
    EXPECT_EQ(state.Gamepad(0), nullptr);
    EXPECT_TRUE(state.InputEvents().IsEmpty());
    // The update must cope with null devices, and it still counts as a frame.
    subsystem.Update(0.1f);
    EXPECT_EQ(subsystem.Actions().FrameCounter(), 1u);
    EXPECT_EQ(subsystem.Priority(), 0);
}

TEST(InputSubsystem, OverrideTagAndClear)
{
    input::Input subsystem(nullptr);
    FakeSource view;
    FakeSource other;
    EXPECT_EQ(&subsystem.Source(), &subsystem.State());
    subsystem.SetSourceOverride(&view, 42);
    EXPECT_EQ(&subsystem.Source(), &view);
    EXPECT_EQ(subsystem.SourceTag(), 42u);
    // Clearing works only for the caller whose source is installed, so one owner cannot remove an
    // override that another has set since.
    subsystem.ClearSourceOverride(&other); // not the installed one
    EXPECT_EQ(&subsystem.Source(), &view);
    subsystem.ClearSourceOverride(&view);
    EXPECT_EQ(&subsystem.Source(), &subsystem.State());
    EXPECT_EQ(subsystem.SourceTag(), 0u);
    // A null override means no override, so the tag 7 is dropped and the tag reads 0.
    subsystem.SetSourceOverride(nullptr, 7);
    EXPECT_EQ(subsystem.SourceTag(), 0u);
    EXPECT_FALSE(subsystem.TargetFlag());
    subsystem.SetTargetFlag(true);
    EXPECT_TRUE(subsystem.TargetFlag());

    // The update reads the override: a key press there switches the tracker.
    subsystem.SetSourceOverride(&view, 0);
    view.Key(3, true);
    subsystem.Update(0.1f);
    // The subsystem has no shell and so no keyboard of its own, which means this press can only
    // have come from the override.
    EXPECT_EQ(subsystem.DeviceTracker().Active(), InputDeviceClass::Keyboard);
}

TEST(InputSubsystem, PublishesServicesAndEditsEveryEvaluator)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    input::Input* subsystem = registry.Create<input::Input>(nullptr);
    ASSERT_NE(subsystem, nullptr);
    EXPECT_EQ(registry.FindService<input::InputActions>(), &subsystem->Actions());
    EXPECT_EQ(registry.FindService<input::InputDeviceTracker>(), &subsystem->DeviceTracker());

    // Without a runtime root only the own evaluator is edited.
    int edits = 0;
    subsystem->EditMap([&edits](input::InputActions& actions) {
        ++edits;
        actions.SetCaptureFlags(true, true);
    });
    EXPECT_EQ(edits, 1);

    core::RuntimeRoot root(core::DefaultAllocator());
    core::RuntimeObject game(core::DefaultAllocator(), "game");
    core::RuntimeObject plain(core::DefaultAllocator(), "plain");
    core::RuntimeObject::AddChild(root, game);
    core::RuntimeObject::AddChild(root, plain);
    // Only this object gets an evaluator. The other one stays without, to show that the walk skips
    // it.
    input::InputActions* gameActions = game.Emplace<input::InputActions>(false);
    ASSERT_NE(gameActions, nullptr);
    registry.SetRuntimeRoot(&root);
    subsystem->EditMap([&edits](input::InputActions& actions) {
        ++edits;
        actions.SetCaptureFlags(true, false);
    });
    // One edit came from the first call. The second adds two: the subsystem's own evaluator and
    // the one on the game object.
    EXPECT_EQ(edits, 3);
    EXPECT_TRUE(gameActions->CaptureFlags().pointer);
    // The first edit had set this flag to true, so false shows that the own evaluator was edited
    // again.
    EXPECT_FALSE(subsystem->Actions().CaptureFlags().keyboard);

    // The registry's time scale reaches the own evaluator.
    registry.SetTimeScale(0.5f);
    subsystem->Update(0.1f);
    EXPECT_EQ(subsystem->Actions().TimeScale(), 0.5f);

    // Removing the subsystem must also withdraw its services, or a lookup would return pointers
    // into a removed object.
    registry.Remove(core::TypeInfoOf<input::Input>());
    EXPECT_EQ(registry.FindService<input::InputActions>(), nullptr);
    EXPECT_EQ(registry.FindService<input::InputDeviceTracker>(), nullptr);
    // The root is declared after the registry and is destroyed before it, so the registry must let
    // go of the pointer first.
    registry.SetRuntimeRoot(nullptr);
}

TEST(InputSubsystem, ProxyForwardsTheShellInput)
{
    // A small shell that hands out the fake's devices, so that the proxy's answers can be compared
    // by address.
    struct Shell final : shell::ShellInput
    {
        FakeSource source;
        shell::InputEvent events[2];
        shell::KeyboardState* Keyboard() override { return source.Keyboard(); }
        shell::MouseState* Mouse() override { return source.Mouse(); }
        shell::TouchState* Touches() override { return source.Touches(); }
        // This is fixed and not read from the fake, so it has to match the single pad added below.
        i32 GamepadCount() const override { return 1; }
        shell::GamepadState* Gamepad(i32 i) override { return source.Gamepad(i); }
        // The span points into the member array and is valid only as long as this object lives.
        core::Span<const shell::InputEvent> InputEvents() const override { return core::Span<const shell::InputEvent>(events, 2); }
        u32 MouseFocusWindow() const override { return 0; }
        u32 KeyboardFocusWindow() const override { return 0; }
        void BeginFrame() override {}
    } raw;
    raw.source.AddPad();
    input::InputSourceProxy proxy(&raw);
    EXPECT_EQ(proxy.Keyboard(), &raw.source.keyboard);
    EXPECT_EQ(proxy.Mouse(), &raw.source.mouse);
    EXPECT_EQ(proxy.Touches(), &raw.source.touches);
    EXPECT_EQ(proxy.GamepadCount(), 1);
    EXPECT_EQ(proxy.Gamepad(0), raw.source.Gamepad(0));
    EXPECT_EQ(proxy.InputEvents().Size(), 2u);
}
