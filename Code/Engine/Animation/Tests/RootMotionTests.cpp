#include "AnimationTestSupport.h"

#include "Core/Math/Math.h"

#include <cmath>

using namespace animation;
using animtest::EventLog;
using animtest::ExpectNear;

namespace
{
    // A clip whose root moves +1 along z per second, with the given root samples.
    core::Ref<AnimationClip> MakeWalker(bool looping)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("walk"), 1.0f, looping);
        for (f32 t : {0.0f, 0.5f, 1.0f})
        {
            clip->rootTimes.PushBack(t);
            clip->rootPositions.PushBack(core::Float3(0, t * 2.0f, t));
            clip->rootYaws.PushBack(0.0f);
        }
        clip->rootHorizontal = true;
        return clip;
    }
} // namespace

TEST(AnimationRootMotion, WindowsAcrossCycles)
{
    core::Ref<AnimationClip> clip = MakeWalker(true);
    struct Case
    {
        f32 a, b;
        bool loop;
        f32 z;
    };
    const Case cases[] = {
        {0.25f, 2.75f, true, 2.5f},  {2.75f, 0.25f, true, -2.5f}, {0.25f, 0.75f, true, 0.5f},
        {0.9f, 1.3f, false, 0.1f},   {0.5f, 0.5f, true, 0.0f},    {-0.5f, 0.25f, true, 0.75f},
        {0.0f, 1000.5f, true, 1000.5f},
    };
    for (const Case& c : cases)
    {
        RootMotionDelta delta = clip->ExtractRootMotion(c.a, c.b, c.loop);
        EXPECT_NEAR(delta.translation.z, c.z, 1e-4f) << c.a << " -> " << c.b;
        EXPECT_EQ(delta.translation.y, 0.0f); // vertical motion is not taken
        EXPECT_EQ(delta.yaw, 0.0f);
    }
    clip->rootVertical = true;
    EXPECT_NEAR(clip->ExtractRootMotion(0.0f, 0.5f, false).translation.y, 1.0f, 1e-6f);
    EXPECT_NEAR(AnimationClip::ExtractRootMotionNormalized(clip.Get(), 0.0f, 0.5f, false).translation.z, 0.5f, 1e-6f);
    EXPECT_EQ(AnimationClip::ExtractRootMotionNormalized(nullptr, 0.0f, 0.5f, false).translation.z, 0.0f);
}

TEST(AnimationRootMotion, DegenerateWindowsGiveNothing)
{
    core::Ref<AnimationClip> clip = MakeWalker(true);
    for (auto [a, b] : {std::pair{0.0f, NAN}, {INFINITY, 0.0f}, {0.0f, -INFINITY}})
        EXPECT_EQ(clip->ExtractRootMotion(a, b, true).translation.z, 0.0f);
    // 2^25 durations and beyond return at once.
    RootMotionDelta far = clip->ExtractRootMotion(0.0f, 33554432.0f, true);
    EXPECT_NEAR(far.translation.z, 33554432.0f, 64.0f);
    RootMotionDelta huge = clip->ExtractRootMotion(0.0f, 1e30f, true);
    EXPECT_GT(huge.translation.z, 1e18f);
    core::Ref<AnimationClip> bare = animtest::MakeSlide(1.0f, 1.0f, true);
    EXPECT_EQ(bare->ExtractRootMotion(0.0f, 0.5f, true).translation.x, 0.0f);
}

TEST(AnimationRootMotion, YawTurnsTheMovementBack)
{
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("turn"), 2.0f, false);
    // Faces +pi/2 from its first key's heading from t = 1 and moves 1 along +x until t = 2.
    clip->rootTimes.PushBack(0.0f);
    clip->rootTimes.PushBack(1.0f);
    clip->rootTimes.PushBack(2.0f);
    clip->rootPositions.PushBack(core::Float3(0, 0, 0));
    clip->rootPositions.PushBack(core::Float3(0, 0, 0));
    clip->rootPositions.PushBack(core::Float3(1, 0, 0));
    clip->rootYaws.PushBack(0.0f);
    clip->rootYaws.PushBack(core::kPi / 2);
    clip->rootYaws.PushBack(core::kPi / 2 + 0.25f);
    clip->rootHorizontal = true;
    clip->rootYaw = true;
    RootMotionDelta delta = clip->ExtractRootMotion(1.0f, 2.0f, false);
    ExpectNear(delta.translation, core::Float3(0, 0, 1));
    EXPECT_NEAR(delta.yaw, 0.25f, 1e-6f);
    // The heading is measured from the first key's: a curve that starts turned by 1 moves the same.
    for (f32& yaw : clip->rootYaws)
        yaw += 1.0f;
    RootMotionDelta shifted = clip->ExtractRootMotion(1.0f, 2.0f, false);
    ExpectNear(shifted.translation, core::Float3(0, 0, 1));
    EXPECT_NEAR(shifted.yaw, 0.25f, 1e-6f);

    // Accumulating lays each step out in the heading reached so far.
    RootMotionDelta total{core::Float3(1, 0, 0), core::kPi / 2};
    RootMotionDelta step{core::Float3(0, 0, 2), 0.5f};
    RootMotionDelta sum = RootMotionDelta::Accumulate(total, step);
    ExpectNear(sum.translation, core::Float3(3, 0, 0));
    EXPECT_NEAR(sum.yaw, core::kPi / 2 + 0.5f, 1e-6f);
}

TEST(AnimationRootMotion, RootKeysAtEqualTimesTakeTheLaterOne)
{
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    for (auto [t, z] : {std::pair{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 5.0f}, {2.0f, 6.0f}})
    {
        clip->rootTimes.PushBack(t);
        clip->rootPositions.PushBack(core::Float3(0, 0, z));
        clip->rootYaws.PushBack(0.0f);
    }
    EXPECT_EQ(clip->SampleRootKey(1.0f).position.z, 5.0f);
    EXPECT_EQ(clip->SampleRootKey(-3.0f).position.z, 0.0f);
    EXPECT_EQ(clip->SampleRootKey(3.0f).position.z, 6.0f);
    // Unequal root arrays: the shortest counts.
    clip->rootYaws.Resize(1);
    EXPECT_EQ(clip->SampleRootKey(1.5f).position.z, 0.0f);
}

TEST(AnimationEventWindows, Boundaries)
{
    struct Case
    {
        bool looping;
        f32 a, b;
        const char* expected; // event names in report order
    };
    const Case cases[] = {
        {true, 0.0f, 0.5f, "mid"},          // the start is excluded, the end included
        {true, 0.5f, 1.0f, "end"},
        {true, 0.7f, 1.2f, "endzero"},      // the event at 0 fires on the wrap, not at the start
        {true, 0.7f, 3.2f, "endzero"},      // whole cycles in between fire nothing
        {false, 0.7f, 1.2f, "end"},         // no wrap without looping
        {true, 0.6f, 0.2f, ""},             // backwards: nothing
        {true, 0.2f, NAN, ""},
    };
    for (const Case& c : cases)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("e"), 1.0f, c.looping);
        clip->AddEvent(0.5f, "mid");
        clip->AddEvent(1.0f, "end");
        clip->AddEvent(0.0f, "zero");
        EventLog log;
        clip->CollectEvents(c.a, c.b, log.Sink());
        std::string names;
        for (auto& event : log.events)
            names += event.first;
        EXPECT_EQ(names, c.expected) << c.a << " -> " << c.b;
    }
}

TEST(AnimationEventWindows, NormalizedWindowsWrapWithTheCallersLoopFlag)
{
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("e"), 2.0f, false);
    clip->AddEvent(1.8f, "late");
    clip->AddEvent(0.2f, "early");
    clip->AddEvent(1.0f, "mid");
    EventLog log;
    clip->CollectEventsNormalized(0.8f, 0.2f, true, log.Sink());
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].first, "late");
    EXPECT_EQ(log.events[0].second, 1.8f);
    EXPECT_EQ(log.events[1].first, "early");
    log.events.clear();
    clip->CollectEventsNormalized(0.25f, 0.5f, false, log.Sink());
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, "mid");
    log.events.clear();
    clip->CollectEventsNormalized(0.8f, 0.2f, false, log.Sink());
    EXPECT_TRUE(log.events.empty());
    // Across the wrap too, an event at the window's start is left out and one at its end is in.
    clip->CollectEventsNormalized(0.9f, 0.1f, true, log.Sink());
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, "early");
}
