// Scrolling: clamping, flings, smooth scrolling, stick-to-end, scroll bars, wheel and fading.

#include "TestGui.h"

#include <cmath>

using namespace gui;
using namespace guitest;

namespace
{
    constexpr i64 kFrame = 16666667; // one 60 Hz frame in nanoseconds

    class Scrolling : public TestGui
    {
    protected:
        // Every test starts from a 100 by 100 box over content 1000 tall. The zero-length update
        // lays it out so the scroll range is known, and the listener is added only after that, so
        // scrollEvents counts just the scrolls a test makes itself.
        void SetUp() override
        {
            TestGui::SetUp();
            root->SetViewportSize(400, 400);
            scroller = Make<Node>();
            Place(scroller.Get(), 0, 0, 100, 100);
            Style(scroller.Get(), [](ComputedStyle& s) { s.overflowY = 2; });
            content = Make<Node>();
            FixedSize(content.Get(), 100, 1000);
            scroller->AddChild(content.Get());
            root->AddChild(scroller.Get());
            gui->Update(0);
            scroller->AddEventListener(event::kScroll, [this](GuiEvent&) { ++scrollEvents; });
        }
        // Advances frames until the predicate holds or the frames run out; returns frames run.
        template <class F>
        int RunUntil(F&& done, int maxFrames)
        {
            // The predicate is asked before each frame, so a condition that already holds returns
            // 0. Running out of frames returns maxFrames with no other sign, so callers have to
            // check the state or the count afterwards.
            int frames = 0;
            while (frames < maxFrames && !done())
            {
                gui->Update(kFrame);
                ++frames;
            }
            return frames;
        }
        core::Ref<Node> scroller, content;
        int scrollEvents = 0;
    };
} // namespace

TEST_F(Scrolling, OffsetsAreClampedOnceLaidOutAndEqualOffsetsAreSilent)
{
    // Content of 1000 less the 100 of the box leaves 900 to scroll.
    EXPECT_EQ(scroller->GetMaxScroll().y, 900.0f);
    scroller->SetScrollOffset({0, 5000});
    EXPECT_EQ(scroller->GetScrollOffset().y, 900.0f);
    EXPECT_EQ(scrollEvents, 1);
    scroller->SetScrollOffset({0, 900});
    EXPECT_EQ(scrollEvents, 1);
    // While layout is pending the value is kept and clamped at the next extent.
    FixedSize(content.Get(), 100, 300);
    // The shrunken content allows only 300 - 100 = 200, yet 850 reads back until the update lays
    // out again.
    scroller->SetScrollOffset({0, 850});
    EXPECT_EQ(scroller->GetScrollOffset().y, 850.0f);
    gui->Update(0);
    EXPECT_EQ(scroller->GetScrollOffset().y, 200.0f);
}

TEST_F(Scrolling, AFlingTravelsVelocityTimesTheTimeConstant)
{
    // The range becomes 4900, so the fling runs out by itself and is not cut short by the clamp.
    FixedSize(content.Get(), 100, 5000);
    gui->Update(0);
    scroller->StartInertia({0, 2000});
    const int frames = RunUntil([&] { return !scroller->IsInertiaActive(); }, 400);
    const f32 seconds = f32(frames) * f32(kFrame) / 1e9f;
    // 2000 units per second over a time constant of 0.35 s gives 2000 * 0.35 = 700.
    EXPECT_NEAR(scroller->GetScrollOffset().y, 700.0f, 5.0f);
    EXPECT_NEAR(seconds, 1.79f, 0.03f);
}

TEST_F(Scrolling, SmoothStepsFollowTheCurveAndSnap)
{
    scroller->ScrollTo({0, 100}, 2);
    EXPECT_EQ(scroller->GetScrollOffset().y, 0.0f);
    gui->Update(kFrame);
    // One frame covers 1 - exp(-0.01667 / 0.06), about 0.2425 of the way, so the offset should be
    // near 24.25.
    const f32 expected = 100.0f * (1.0f - std::exp(-(f32(kFrame) / 1e9f) / 0.06f));
    EXPECT_NEAR(scroller->GetScrollOffset().y, expected, 0.01f);
    // An exponential approach never quite arrives, so the exact 100 below holds only because the
    // last step snaps to the target.
    RunUntil([&] { return !scroller->IsSmoothScrolling(); }, 200);
    EXPECT_EQ(scroller->GetScrollOffset().y, 100.0f);
}

TEST_F(Scrolling, AStuckViewFollowsGrowingContent)
{
    scroller->SetScrollOffset({0, 900});
    scroller->SetStickToEnd(true);
    EXPECT_TRUE(scroller->IsStuckToEnd());
    // The end moves from 900 to 1200 - 100 = 1100, and the stuck view goes with it.
    FixedSize(content.Get(), 100, 1200);
    gui->Update(0);
    EXPECT_EQ(scroller->GetScrollOffset().y, 1100.0f);
    // A fling under way is not pulled back to the end by content that grows.
    scroller->StartInertia({0, -2000});
    FixedSize(content.Get(), 100, 1500);
    // Only layout runs here, not a whole update, so the fling has no time to move the offset.
    // Staying at exactly 1100 then shows that layout did not pull it to the new end at 1400.
    root->LayoutPass();
    EXPECT_EQ(scroller->GetScrollOffset().y, 1100.0f);
    scroller->StopInertia();
    scroller->SetScrollOffset({0, 500});
    EXPECT_FALSE(scroller->IsStuckToEnd());
}

TEST_F(Scrolling, ScrollBarGeometry)
{
    FixedSize(content.Get(), 100, 100000);
    gui->Update(0);
    // In proportion the thumb would be 100 * 100 / 100000 = 0.1 long, so the minimum decides. The
    // argument 1 asks for the vertical bar.
    const Rect thumb = scroller->GetScrollbarThumbRect(1);
    EXPECT_EQ(thumb.height, 20.0f) << "a thumb is never shorter than 20";
    EXPECT_EQ(scroller->GetScrollbarTrackRect(1).x, 92.0f);
    // Right to left: the vertical bar goes left, the horizontal range is [-max, 0].
    Style(scroller.Get(), [](ComputedStyle& s) { s.overflowX = 2; });
    FixedSize(content.Get(), 300, 1000);
    scroller->SetDirectionText(core::WideString("rtl"));
    gui->Update(0);
    EXPECT_EQ(scroller->GetScrollbarTrackRect(1).x, 0.0f);
    EXPECT_LT(scroller->GetMinScroll().x, 0.0f);
    EXPECT_EQ(scroller->GetScrollRangeEnd().x, 0.0f);
}

TEST_F(Scrolling, WheelShiftAndOverscrollChaining)
{
    core::Ref<Node> outer = Make<Node>();
    Place(outer.Get(), 0, 0, 200, 200);
    Style(outer.Get(), [](ComputedStyle& s) { s.overflowY = 2; });
    // The scroller moves from the root into outer, so that a wheel event sent to it has a
    // scrolling ancestor to pass on to.
    scroller->RemoveFromParent();
    Style(scroller.Get(), [](ComputedStyle& s) { s.overflowX = 2; });
    FixedSize(content.Get(), 300, 1000);
    core::Ref<Node> tall = Make<Node>();
    FixedSize(tall.Get(), 200, 2000);
    outer->AddChild(scroller.Get());
    outer->AddChild(tall.Get());
    root->AddChild(outer.Get());
    gui->Update(0);
    // The last argument holds the modifiers, here shift, which turns a vertical notch into 40
    // units of horizontal scroll.
    WheelEvent shift({50, 50}, {0, -1}, 1);
    Node::SendEvent(scroller.Get(), shift);
    EXPECT_EQ(scroller->GetScrollOffset().x, 40.0f);
    // At the bottom of the inner scroller the wheel goes on to the outer one.
    scroller->SetScrollOffset({0, 900});
    WheelEvent down({50, 50}, {0, -1}, 0);
    Node::SendEvent(scroller.Get(), down);
    EXPECT_EQ(outer->GetScrollOffset().y, 40.0f);
    // With overscroll-behavior contain it stops there.
    Style(scroller.Get(), [](ComputedStyle& s) { s.overscrollBehavior = 1; });
    gui->Update(0); // laid out again: the inner offset is clamped at its end, not left open
    WheelEvent again({50, 50}, {0, -1}, 0);
    // The event still counts as handled although nothing moves; outer keeps the 40 from the step
    // before.
    EXPECT_TRUE(Node::SendEvent(scroller.Get(), again));
    EXPECT_EQ(scroller->GetScrollOffset().y, 900.0f);
    EXPECT_EQ(outer->GetScrollOffset().y, 40.0f);
}

TEST_F(Scrolling, OverlayBarsFadeAfterTheIdleDelay)
{
    Style(scroller.Get(), [](ComputedStyle& s) { s.scrollbarVisibility = 1; });
    scroller->SetScrollOffset({0, 10});
    EXPECT_EQ(scroller->GetScrollbarDrawOpacity(), 1.0f);
    const int idle = RunUntil([&] { return scroller->GetScrollbarDrawOpacity() < 1.0f; }, 200);
    // The bar stays opaque for 0.8 s and drops below 1 on the frame after, hence the extra
    // sixtieth of a second.
    EXPECT_NEAR(f32(idle) * f32(kFrame) / 1e9f, 0.8f + 1.0f / 60.0f, 0.02f);
    const int fade = RunUntil([&] { return scroller->GetScrollbarDrawOpacity() <= 0.0f; }, 200);
    // The frame that ended the first wait already belonged to the fade, so it is added back: 17
    // further frames and that one make 18, or 0.3 s.
    EXPECT_NEAR(f32(fade + 1) * f32(kFrame) / 1e9f, 0.3f, 0.02f);
}
