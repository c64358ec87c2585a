/*
 * Plays small hand-made clips through the animator, the one-shot player and the pose modifier
 * list, and checks times, states, events, weights and matrices after chosen steps. A typical test
 * builds a skeleton and a clip, starts playback, advances by a fixed amount and reads the result
 * back, often as m[12] of a skin matrix, the x translation. The chain's first bone is bound at the
 * origin, so that entry equals the x sampled from the clip. Reading the skin matrices is itself a
 * step, because that is when pose modifiers run, so the order of advances and reads matters.
 */
#include "AnimationTestSupport.h"

#include "Animation/Animator.h"

#include <cmath>
#include <string>
#include <vector>

using namespace animation;
using animtest::EventLog;
using animtest::ExpectNear;

namespace
{
    // Adds the events in the order given, without sorting by time, and returns the same clip so
    // the call can wrap a Make function. The order matters to tests that check the sequence of
    // reports.
    core::Ref<AnimationClip> WithEvents(core::Ref<AnimationClip> clip, std::vector<std::pair<f32, const char*>> events)
    {
        for (auto& [time, name] : events)
            clip->AddEvent(time, name);
        return clip;
    }

    // Records the order in which modifiers run, optionally moving a bone.
    struct RecordingModifier final : PoseModifier
    {
        RecordingModifier(std::string* log_, const char* name_) : log(log_), name(name_) {}
        void ModifyPose(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model) override
        {
            *log += name;
            ++calls;
            // Taken before this modifier changes anything, so it shows the model version the
            // modifier was handed.
            seenVersion = model.Version();
            // The default of -1 leaves the pose alone, so the modifier only records its call.
            if (moveBone >= 0)
            {
                // The local pose changes first, because the subtree update derives its matrices
                // from it. Without the update the model would still hold the old place of the bone
                // and its children.
                pose[static_cast<usize>(moveBone)].position.x += 1.0f;
                model.UpdateSubtree(skeleton, pose, moveBone);
            }
        }
        std::string* log;
        const char* name;
        int calls = 0;
        i32 seenVersion = 0;
        i32 moveBone = -1;
    };
} // namespace

TEST(AnimationAnimator, StartsStoppedWithZeroMatrices)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    Animator animator(skeleton.Get());
    EXPECT_EQ(animator.State(), AnimatorState::Stopped);
    // An unrotated, unscaled matrix has 1 in m[0], so 0 here means the previous matrices have not
    // been filled yet. The current ones already give the identity of the bind pose.
    EXPECT_EQ(animator.PreviousSkinMatrices()[1].m[0], 0.0f);
    EXPECT_NEAR(animator.SkinMatrices()[1].m[0], 1.0f, 1e-6f);
}

TEST(AnimationAnimator, NonLoopingClipStopsAtItsEnd)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // The slide covers 2 units in 1 second, so x is twice the time: 0.6 s gives 1.2 and the end
    // gives 2.
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 2.0f, false);
    Animator animator(skeleton.Get());
    animator.Play(clip.Get(), 0.0f);
    animator.Advance(0.6f);
    f32 atFirstAdvance = animator.SkinMatrices()[0].m[12];
    // 0.6 + 0.6 passes the 1 second duration, so the time is clamped to exactly 1.0 and playback
    // stops there.
    animator.Advance(0.6f);
    // An advance keeps the matrices it replaces as the previous ones.
    EXPECT_EQ(animator.PreviousSkinMatrices()[0].m[12], atFirstAdvance);
    EXPECT_NEAR(atFirstAdvance, 1.2f, 1e-5f);
    EXPECT_EQ(animator.Time(), 1.0f);
    EXPECT_EQ(animator.State(), AnimatorState::Stopped);
    // Running out keeps the clip assigned, unlike Stop(), which clears it.
    EXPECT_EQ(animator.Clip(), clip.Get());
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 2.0f, 1e-6f);
    // A third advance changes nothing, not even the previous matrices.
    f32 previous = animator.PreviousSkinMatrices()[0].m[12];
    animator.Advance(0.6f);
    EXPECT_EQ(animator.Time(), 1.0f);
    EXPECT_EQ(animator.PreviousSkinMatrices()[0].m[12], previous);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 2.0f, 1e-6f);
}

TEST(AnimationAnimator, LoopingWindowReportsEventsAcrossTheWrap)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // The events are deliberately out of time order. Within one window they are reported in the
    // order they were added, so at09 comes before at01 although its time is later.
    core::Ref<AnimationClip> clip =
        WithEvents(animtest::MakeSlide(1.0f, 1.0f, true), {{0.9f, "at09"}, {0.95f, "at095"}, {0.1f, "at01"}});
    Animator animator(skeleton.Get());
    EventLog log;
    animator.SetEventCallback(log.Sink());
    animator.Play(clip.Get(), 0.0f);
    animator.Advance(0.9f);
    // The window's end is inclusive: an event exactly at the new time is reported now, not later.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].first, "at09");
    EXPECT_EQ(log.events[1].first, "at01");
    log.events.clear();
    // 0.9 + 0.3 wraps to 0.2, so the window is made of 0.9 to 1.0 and 0 to 0.2. The start is
    // exclusive: at09 was reported by the last step and is not repeated.
    animator.Advance(0.3f);
    EXPECT_NEAR(animator.Time(), 0.2f, 1e-6f);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].first, "at095");
    EXPECT_EQ(log.events[1].first, "at01");
}

TEST(AnimationAnimator, SeveralDurationsAtOnce)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> clip = WithEvents(animtest::MakeSlide(1.0f, 1.0f, true), {{0.2f, "early"}, {0.7f, "late"}});
    // The root times, positions and yaws are parallel arrays with one entry per key, so each needs
    // the same number of pushes. This track moves 1 unit along z per cycle without turning.
    clip->rootTimes = {};
    clip->rootTimes.PushBack(0.0f);
    clip->rootTimes.PushBack(1.0f);
    clip->rootPositions.PushBack(core::Float3(0, 0, 0));
    clip->rootPositions.PushBack(core::Float3(0, 0, 1));
    clip->rootYaws.PushBack(0.0f);
    clip->rootYaws.PushBack(0.0f);
    clip->rootHorizontal = true;
    Animator animator(skeleton.Get());
    EventLog log;
    animator.SetEventCallback(log.Sink());
    animator.Play(clip.Get(), 0.0f);
    animator.Advance(0.5f);
    // The first half second has its own events and root motion. Both are drained here so that the
    // checks below measure the long step alone.
    log.events.clear();
    animator.TakeRootMotion();
    animator.Advance(2.5f); // 0.5 -> 3.0
    EXPECT_EQ(animator.Time(), 0.0f);
    ASSERT_EQ(log.events.size(), 1u); // 0.7 of the first cycle; nothing at or before 0 of the last
    EXPECT_EQ(log.events[0].first, "late");
    // Root motion counts every cycle passed, unlike the events: 2.5 durations at 1 unit each give
    // 2.5. Taking it also resets it, so the second call returns zero.
    ExpectNear(animator.TakeRootMotion().translation, core::Float3(0, 0, 2.5f));
    ExpectNear(animator.TakeRootMotion().translation, core::Float3(0, 0, 0));
}

TEST(AnimationAnimator, NegativeSpeed)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> looping = animtest::MakeSlide(1.0f, 1.0f, true);
    core::Ref<AnimationClip> once = animtest::MakeSlide(1.0f, 1.0f, false);
    Animator animator(skeleton.Get());
    // The speed belongs to the animator and stays in force across the second Play below.
    animator.speed = -1.0f;
    animator.Play(looping.Get(), 0.0f);
    // Going back 0.25 from 0 wraps a looping clip to 0.75 and it keeps playing.
    animator.Advance(0.25f);
    EXPECT_EQ(animator.Time(), 0.75f);
    EXPECT_EQ(animator.State(), AnimatorState::Playing);
    animator.Play(once.Get(), 0.0f);
    // Starts in the middle so there is room to run backwards. 0.5 - 0.75 is below zero, which a
    // non-looping clip clamps to 0 before it stops.
    animator.SetTime(0.5f);
    animator.Advance(0.75f);
    EXPECT_EQ(animator.Time(), 0.0f);
    EXPECT_EQ(animator.State(), AnimatorState::Stopped);
}

TEST(AnimationAnimator, NonFiniteAndHugeStepsReturnAtOnce)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> clip = WithEvents(animtest::MakeSlide(1.0f, 1.0f, true), {{0.5f, "mid"}});
    Animator animator(skeleton.Get());
    EventLog log;
    animator.SetEventCallback(log.Sink());
    animator.Play(clip.Get(), 0.0f);
    animator.Advance(0.25f);
    // A step that is not finite must leave the time where it was. Once NaN got into the time,
    // every later sum would be NaN as well.
    for (f32 dt : {std::nanf(""), INFINITY, -INFINITY})
    {
        animator.Advance(dt);
        EXPECT_EQ(animator.Time(), 0.25f);
    }
    // The step is finite here but its product with the speed is not, so checking the step alone
    // would not be enough.
    animator.speed = INFINITY;
    animator.Advance(0.1f);
    EXPECT_EQ(animator.Time(), 0.25f);
    animator.speed = 1.0f;
    // A float this large has no fractional part, so no exact phase can be expected. The test asks
    // only that the time lands inside one duration.
    animator.Advance(1e30f);
    EXPECT_GE(animator.Time(), 0.0f);
    EXPECT_LT(animator.Time(), 1.0f);
    // Neighbouring floats at 2^25 are 4 apart, so a step of 0.25 added to an unwrapped time there
    // would vanish.
    animator.SetTime(33554432.0f + 0.5f); // 2^25 durations
    animator.Advance(0.25f);
    EXPECT_GE(animator.Time(), 0.0f);
    EXPECT_LT(animator.Time(), 1.0f);
}

TEST(AnimationAnimator, CrossFadeMovesLinearlyFromTheFrozenPose)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // Zero distance keeps this clip at x 0, and the target clip has a single key at x 3. Any
    // movement seen below therefore comes from the fade and not from either clip.
    core::Ref<AnimationClip> from = animtest::MakeSlide(1.0f, 0.0f, true);
    core::Ref<AnimationClip> to = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("to"), 1.0f, true);
    to->TranslationTrack(0)->keys.PushBack({0.0f, core::Float3(3, 0, 0), {}, {}});
    Animator animator(skeleton.Get());
    animator.Play(from.Get(), 0.0f);
    animator.SkinMatrices();
    // Each advance of 0.1 is a third of the 0.3 second fade, so x goes 0, 1, 2, 3. At the moment
    // of the switch the old pose still has full weight.
    animator.Play(to.Get(), 0.3f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 0.0f, 1e-6f);
    animator.Advance(0.1f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 1.0f, 1e-5f);
    animator.Advance(0.1f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 2.0f, 1e-5f);
    animator.Advance(0.1f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 3.0f, 1e-5f);
}

TEST(AnimationAnimator, SetTimeStopAndBindPose)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 4.0f, true);
    Animator animator(skeleton.Get());
    animator.Play(clip.Get(), 0.0f);
    animator.SetTime(0.5f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 2.0f, 1e-6f);
    // The same time again does not resample: a pose written by hand survives.
    core::Transform moved;
    moved.position = core::Float3(9, 0, 0);
    animator.SetBoneLocal(0, moved);
    animator.SetSkinMatrices(core::Span<const core::Float4x4>(), core::Span<const core::Float4x4>());
    animator.SetTime(0.5f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 2.0f, 1e-6f);
    animator.Pause();
    EXPECT_EQ(animator.State(), AnimatorState::Paused);
    animator.Resume();
    EXPECT_EQ(animator.State(), AnimatorState::Playing);
    // Stop() drops the clip and returns to the bind pose, hence x 0 below.
    animator.Stop();
    EXPECT_EQ(animator.Clip(), nullptr);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 0.0f, 1e-6f);
}

TEST(AnimationAnimator, ModifiersRerunWhilePaused)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 1.0f, true);
    Animator animator(skeleton.Get());
    std::string log;
    RecordingModifier modifier(&log, "m");
    modifier.moveBone = 1;
    animator.Modifiers().Add(&modifier, 0);
    animator.Play(clip.Get(), 0.0f);
    animator.Advance(0.5f);
    animator.Pause();
    animator.SkinMatrices();
    animator.SkinMatrices();
    animator.SkinMatrices();
    // One run for each read of the matrices, even though the animator is paused. Play and Advance
    // ran none.
    EXPECT_EQ(modifier.calls, 3);
    // The modifier's move is not accumulated: the final pose starts from the local pose each time.
    EXPECT_NEAR(animator.Pose()[1].position.x, 1.0f, 1e-6f);
    // The modifier works on the final pose, so the local pose keeps the unmoved value that the
    // next read starts from.
    EXPECT_NEAR(animator.LocalPose()[1].position.x, 0.0f, 1e-6f);
    animator.Modifiers().Remove(&modifier);
    animator.SkinMatrices();
    EXPECT_EQ(modifier.calls, 3);
}

TEST(AnimationAnimator, BlendClipMixesIntoTheLocalPose)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 4.0f, false);
    Animator animator(skeleton.Get());
    // No clip is playing, so the local pose starts at the bind x of 0. The clip is at x 4 at time
    // 1, and a quarter of that gives 1.
    animator.BlendClip(clip.Get(), 1.0f, 0.25f);
    EXPECT_NEAR(animator.LocalPose()[0].position.x, 1.0f, 1e-6f);
    // A zero weight and a null clip both leave the pose as it was.
    animator.BlendClip(clip.Get(), 1.0f, 0.0f);
    animator.BlendClip(nullptr, 1.0f, 1.0f);
    EXPECT_NEAR(animator.LocalPose()[0].position.x, 1.0f, 1e-6f);
}

TEST(AnimationOneShot, WeightsRampInAndOutInRealTime)
{
    core::Ref<AnimationClip> longClip = animtest::MakeSlide(5.0f, 1.0f, false);
    OneShotPlayer player;
    // The ramp ignores the play speed: 0.1 s of a 0.2 s ramp gives 0.5. Measured in clip time,
    // which runs twice as fast here, the weight would already be 1.
    player.Play(longClip.Get(), OneShotParams{2.0f, 0.2f, 0.2f, 0});
    EXPECT_EQ(player.Weight(), 0.0f);
    player.Advance(0.1f);
    EXPECT_FLOAT_EQ(player.Weight(), 0.5f);

    core::Ref<AnimationClip> second = animtest::MakeSlide(1.0f, 1.0f, false);
    OneShotPlayer looped;
    // The last parameter counts extra passes, so 1 plays the 1 second clip twice and the length is
    // 2.
    looped.Play(second.Get(), OneShotParams{1.0f, 0.0f, 0.2f, 1});
    EXPECT_EQ(looped.PlayLength(), 2.0f);
    EXPECT_FALSE(looped.Advance(1.7f));
    EXPECT_EQ(looped.Weight(), 1.0f);
    // At 1.9 s there is 0.1 left of the 0.2 second ramp out, so the weight is 0.5. The sample time
    // is taken within the second pass: 1.9 - 1 = 0.9.
    EXPECT_FALSE(looped.Advance(0.2f));
    EXPECT_NEAR(looped.Weight(), 0.5f, 1e-5f);
    EXPECT_NEAR(looped.SampleTime(), 0.9f, 1e-5f);
    // Advance returns true only on the step that ends the play. The call after it returns false
    // again.
    EXPECT_TRUE(looped.Advance(0.1f));
    EXPECT_EQ(looped.Weight(), 0.0f);
    EXPECT_FALSE(looped.IsPlaying());
    EXPECT_FALSE(looped.Advance(0.1f));

    // The ramp out is real time too: at speed 2 a 1 s clip lasts 0.5 s and fades over its last 0.2 s.
    OneShotPlayer fast;
    fast.Play(second.Get(), OneShotParams{2.0f, 0.0f, 0.2f, 0});
    EXPECT_FALSE(fast.Advance(0.4f));
    EXPECT_NEAR(fast.Weight(), 0.5f, 1e-5f);
}

TEST(AnimationOneShot, ReplayingFadesInFromThePreviousOutput)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // A single key makes the clip constant, so its sample time has no influence on the expected
    // values.
    auto hold = [](f32 x) {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("hold"), 4.0f, false);
        clip->TranslationTrack(0)->keys.PushBack({0.0f, core::Float3(x, 0, 0), {}, {}});
        return clip;
    };
    core::Ref<AnimationClip> first = hold(2.0f);
    core::Ref<AnimationClip> second = hold(-2.0f);
    OneShotPlayer player;
    std::vector<core::Transform> pose(1);
    player.Play(first.Get(), OneShotParams{1.0f, 0.0f, 0.0f, 0});
    player.Advance(0.1f);
    // Apply mixes into the pose it receives, so the pose is reset first to stand for a fresh base
    // at x 0.
    pose[0] = core::Transform();
    player.Apply(*skeleton, core::Span<core::Transform>(pose.data(), pose.size()));
    EXPECT_NEAR(pose[0].position.x, 2.0f, 1e-6f);

    // Half way through the new blend-in: the live pose (x 0) is first mixed half way towards the
    // previous output (x 2), then the new clip (x -2) is weighted in by half.
    player.Play(second.Get(), OneShotParams{1.0f, 0.5f, 0.0f, 0});
    player.Advance(0.25f);
    pose[0] = core::Transform();
    player.Apply(*skeleton, core::Span<core::Transform>(pose.data(), pose.size()));
    EXPECT_NEAR(player.Weight(), 0.5f, 1e-6f);
    // The base goes from 0 half way to 2, giving 1, and then half way from 1 to -2, giving -0.5.
    EXPECT_NEAR(pose[0].position.x, -0.5f, 1e-5f);
}

TEST(AnimationOneShot, StopFadesOrEndsAtOnce)
{
    core::Ref<AnimationClip> clip = animtest::MakeSlide(10.0f, 1.0f, false);
    OneShotPlayer player;
    player.Play(clip.Get(), OneShotParams{1.0f, 0.25f, 0.0f, 0});
    player.Advance(0.2f);
    EXPECT_FLOAT_EQ(player.Weight(), 0.8f);
    // The fade starts from the weight reached so far, not from 1: half of 0.5 s takes 0.8 down to
    // 0.4.
    player.Stop(0.5f);
    player.Advance(0.25f);
    EXPECT_NEAR(player.Weight(), 0.4f, 1e-6f);
    EXPECT_TRUE(player.Advance(0.25f));
    EXPECT_FALSE(player.IsPlaying());

    player.Play(clip.Get(), OneShotParams{0.0f, 0.0f, 0.0f, 0}); // speed 0 plays at 1
    player.Advance(0.5f);
    EXPECT_EQ(player.Time(), 0.5f);
    // With no fade the play ends at once, but the player stays active until the next Advance has
    // reported the end, even if that step is zero.
    player.Stop(0.0f);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.IsActive());
    EXPECT_TRUE(player.Advance(0.0f));
    EXPECT_FALSE(player.IsActive());

    // Stopped before its ramp-in gave it any weight: nothing to fade, so it ends at once.
    player.Play(clip.Get(), OneShotParams{1.0f, 0.25f, 0.0f, 0});
    ASSERT_EQ(player.Weight(), 0.0f);
    player.Stop(0.5f);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.Advance(0.1f));
}

TEST(AnimationOneShot, EndlessPlayWrapsAndKeepsItsTimeSmall)
{
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 1.0f, false);
    OneShotPlayer player;
    // A count of -1 repeats without end, and the length is reported as -1. With no end to count
    // back from, the ramp out does not begin by itself.
    player.Play(clip.Get(), OneShotParams{1.0f, 0.5f, 0.2f, -1});
    EXPECT_EQ(player.PlayLength(), -1.0f);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(player.Advance(0.35f));
    EXPECT_EQ(player.Weight(), 1.0f);
    // Ten steps of 0.35 make 3.5 s, which is 0.5 into the fourth pass.
    EXPECT_NEAR(player.SampleTime(), 0.5f, 1e-5f);
    player.Advance(33554432.0f); // 2^25 durations at once
    EXPECT_LT(player.Time(), 1.0f);
    EXPECT_EQ(player.Weight(), 1.0f);
}

TEST(AnimationOneShot, AnimatorOverlayAndFinishedFlag)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> gesture = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("g"), 1.0f, false);
    gesture->TranslationTrack(0)->keys.PushBack({0.0f, core::Float3(2, 0, 0), {}, {}});
    Animator animator(skeleton.Get());
    animator.OneShot().Play(gesture.Get(), OneShotParams{1.0f, 0.5f, 0.0f, 0});
    animator.Advance(0.25f);
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 1.0f, 1e-6f);
    // The one-shot lies over the bind pose and leaves the base state untouched. Half way through
    // its ramp-in, x 2 counts as 1.
    EXPECT_EQ(animator.State(), AnimatorState::Stopped);
    animator.Advance(1.0f);
    // Reading the flag clears it, so a finish is seen once.
    EXPECT_TRUE(animator.TakeOneShotFinished());
    EXPECT_FALSE(animator.TakeOneShotFinished());
    EXPECT_NEAR(animator.SkinMatrices()[0].m[12], 0.0f, 1e-6f);
}

TEST(AnimationPoseModifiers, OrderAndMembership)
{
    std::string log;
    RecordingModifier a(&log, "a"), b(&log, "b"), c(&log, "c"), d(&log, "d");
    PoseModifierList list;
    list.Add(&a, 5);
    list.Add(&b, -2);
    list.Add(&c, 5);
    list.Add(&d, 0);
    // Adding a listed modifier again neither moves nor repeats it; otherwise a would run first or
    // twice.
    list.Add(&a, -9);  // already listed
    list.Add(nullptr, 1);
    list.Remove(nullptr);
    core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    core::Transform pose[2];
    list.Apply(*skeleton, core::Span<core::Transform>(pose));
    // Lower numbers run first and equal ones keep the order they were added: b at -2, d at 0, then
    // a and c at 5.
    EXPECT_EQ(log, "bdac");
    EXPECT_EQ(a.seenVersion, 1);
    list.Remove(&b);
    EXPECT_FALSE(list.Contains(&b));
    EXPECT_TRUE(list.Contains(&c));

    PoseModifierList empty;
    empty.Apply(*skeleton, core::Span<core::Transform>(pose));
    // With no modifiers the model matrices are not computed at all, so the version stays 0.
    EXPECT_EQ(empty.Model().Version(), 0);
}

TEST(AnimationPoseModifiers, UpdateSubtreeTouchesOnlyTheSubtree)
{
    // Two roots: 0 -> 1 -> 2 and 3 -> 4; bone 5's parent is out of range.
    core::Ref<Skeleton> skeleton = animtest::MakeSkeleton(
        {{"", -1, {}}, {"", 0, {0, 1, 0}}, {"", 1, {0, 1, 0}}, {"", -1, {5, 0, 0}}, {"", 3, {0, 1, 0}}, {"", 8, {}}});
    core::Array<core::Transform> pose;
    for (i32 i = 0; i < skeleton->BoneCount(); ++i)
        pose.PushBack(skeleton->Bone(i)->bindPose);
    // The span views the array's storage, so later edits to pose are seen through it. The array
    // must not grow from here on.
    core::Span<core::Transform> span(pose.Data(), pose.Size());
    ModelPose model;
    model.UpdateSubtree(*skeleton, span, 0); // before Compute: nothing
    EXPECT_TRUE(model.Matrices().IsEmpty());
    model.Compute(*skeleton, span);
    // Every pose entry but the root's changes; only the updated subtree may show it.
    pose[1].position.x = 1.0f;
    pose[3].position.x = 7.0f;
    pose[4].position.x = 7.0f;
    pose[5].position.x = 7.0f;
    model.UpdateSubtree(*skeleton, span, 1);
    std::vector<f32> x;
    for (const core::Float4x4& m : model.Matrices())
        x.push_back(m.m[12]);
    // Bone 2 inherits the 1 from bone 1. Bones 3 and 4 still show 5, and bone 5 shows 0, although
    // their pose entries now say 7.
    EXPECT_EQ(x, (std::vector<f32>{0, 1, 1, 5, 5, 0}));
    EXPECT_EQ(model.Matrices()[2].m[13], 2.0f);

    // A leaf: itself only.
    pose[1].position.x = 2.0f;
    pose[2].position.x = 3.0f;
    model.UpdateSubtree(*skeleton, span, 2);
    EXPECT_EQ(model.Matrices()[1].m[12], 1.0f);
    // The update builds on the stored matrix of the parent, which is still at 1 although its pose
    // entry says 2, so the result is 1 + 3 = 4.
    EXPECT_EQ(model.Matrices()[2].m[12], 4.0f);

    // Another root reaches its children but not the bone under an out-of-range parent.
    model.UpdateSubtree(*skeleton, span, 3);
    EXPECT_EQ(model.Matrices()[4].m[12], 14.0f);
    EXPECT_EQ(model.Matrices()[5].m[12], 0.0f);
}
