#include "AnimationTestSupport.h"

#include "Core/Math/Math.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace animation;
using animtest::ExpectNear;

namespace
{
    // A looping or clamped clip of duration 2 whose bone 0 moves along x by 2 per second.
    core::Ref<AnimationClip> MakeRamp(bool looping)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("ramp"), 2.0f, looping);
        VectorTrack* track = clip->TranslationTrack(0);
        track->keys.PushBack({0.0f, core::Float3(0, 0, 0), {}, {}});
        track->keys.PushBack({2.0f, core::Float3(4, 0, 0), {}, {}});
        return clip;
    }

    f32 SampleX(const AnimationClip& clip, f32 time)
    {
        core::Ref<Skeleton> skeleton = animtest::MakeSkeleton({{"root", -1, {}}});
        core::Transform pose[1];
        AnimationClip::Sample(clip, *skeleton, time, core::Span<core::Transform>(pose));
        return pose[0].position.x;
    }
} // namespace

TEST(AnimationSampling, TimeWrapsForLoopingClipsAndClampsOtherwise)
{
    struct Case
    {
        bool looping;
        f32 time;
        f32 x; // the position, 2 x the effective time
    };
    const Case cases[] = {
        {true, 5.0f, 2.0f},   {true, -0.5f, 3.0f}, {true, 0.5f, 1.0f}, {true, 4.0f, 0.0f},
        {false, 5.0f, 4.0f},  {false, -1.0f, 0.0f}, {false, 0.5f, 1.0f}, {false, 2.0f, 4.0f},
    };
    for (const Case& c : cases)
    {
        core::Ref<AnimationClip> clip = MakeRamp(c.looping);
        EXPECT_FLOAT_EQ(SampleX(*clip, c.time), c.x) << "looping " << c.looping << " time " << c.time;
    }
}

TEST(AnimationSampling, KeyIntervalsAndInterpolations)
{
    VectorTrack track;
    track.keys.PushBack({0.0f, core::Float3(0, 0, 0), {}, {}});
    track.keys.PushBack({1.0f, core::Float3(2, 0, 0), {}, {}});
    track.keys.PushBack({1.0f, core::Float3(6, 0, 0), {}, {}});
    track.keys.PushBack({2.0f, core::Float3(8, 0, 0), {}, {}});
    struct Case
    {
        i32 interpolation;
        f32 time;
        f32 x;
    };
    const Case cases[] = {
        {kInterpolationLinear, -1.0f, 0.0f}, // before the first key
        {kInterpolationLinear, 0.5f, 1.0f},
        {kInterpolationLinear, 1.0f, 6.0f}, // equal key times: the later pair, fraction 0
        {kInterpolationLinear, 1.5f, 7.0f},
        {kInterpolationLinear, 9.0f, 8.0f}, // after the last key
        {kInterpolationConstant, 0.9f, 0.0f},
        {7, 1.5f, 6.0f},                    // unknown interpolation acts as step
        {kInterpolationCubic, 0.5f, 1.0f},  // zero tangents: the midpoint halfway
        {kInterpolationCubic, 0.25f, 0.3125f},
    };
    for (const Case& c : cases)
    {
        track.interpolation = c.interpolation;
        EXPECT_FLOAT_EQ(AnimationClip::SampleVectorTrack(&track, c.time, core::Float3()).x, c.x)
            << "interpolation " << c.interpolation << " time " << c.time;
    }
    EXPECT_EQ(AnimationClip::SampleVectorTrack(nullptr, 1.0f, core::Float3(3, 3, 3)).x, 3.0f);

    // Exactly on two keys of one time, the interval starts at the later of them.
    KeyInterval at = FindKeyInterval(core::Span<const VectorKey>(track.keys.Data(), track.keys.Size()), 1.0f);
    EXPECT_EQ(at.lo, 2);
    EXPECT_EQ(at.t, 0.0f);
}

TEST(AnimationSampling, ExactlyOnAKeyAStepTrackGivesThatKeyWhateverItsLengthTable)
{
    // Baked clips sampled at their own frame rate land exactly on keys: short tracks walk to the
    // key, long ones bisect, and both must stop at the last key at or before the time.
    for (u32 n : {5u, 40u, 101u})
    {
        VectorTrack track;
        track.interpolation = kInterpolationConstant;
        for (u32 k = 0; k < n; ++k)
            track.keys.PushBack({static_cast<f32>(k) * 0.5f, core::Float3(static_cast<f32>(k), 0, 0), {}, {}});
        for (u32 k = 0; k < n; ++k)
        {
            const f32 time = static_cast<f32>(k) * 0.5f;
            EXPECT_EQ(AnimationClip::SampleVectorTrack(&track, time, core::Float3()).x, static_cast<f32>(k)) << n << " keys, key " << k;
            EXPECT_EQ(AnimationClip::SampleVectorTrack(&track, time + 0.25f, core::Float3()).x, static_cast<f32>(k))
                << n << " keys, after key " << k;
        }
    }
}

TEST(AnimationSampling, CubicTangentsArePerSecond)
{
    VectorTrack track;
    track.interpolation = kInterpolationCubic;
    track.keys.PushBack({0.0f, core::Float3(0, 0, 0), {}, core::Float3(1, 0, 0)});
    track.keys.PushBack({2.0f, core::Float3(0, 0, 0), core::Float3(1, 0, 0), {}});
    // h10 = h11 magnitude at t = 0.5: 0.125 x 2 x 1 - 0.125 x 2 x 1 = 0.
    EXPECT_FLOAT_EQ(AnimationClip::SampleVectorTrack(&track, 1.0f, core::Float3()).x, 0.0f);
    // At t = 0.25: h10 = 0.140625, h11 = -0.046875, times h = 2.
    EXPECT_FLOAT_EQ(AnimationClip::SampleVectorTrack(&track, 0.5f, core::Float3()).x, 0.1875f);
}

TEST(AnimationSampling, SlerpThresholdsNegationAndRotationModes)
{
    // Two rotations about z whose dot products sit either side of the linear-blend threshold.
    auto pair = [](f32 dot) {
        f32 angle = 2.0f * std::acos(dot);
        return core::Quaternion(0, 0, std::sin(angle / 2), std::cos(angle / 2));
    };
    core::Quaternion a;
    for (f32 dot : {0.9994f, 0.9996f})
    {
        core::Quaternion b = pair(dot);
        core::Quaternion mid = core::Quaternion::Slerp(a, b, 0.3f);
        f32 d = b.w;
        core::Quaternion expected;
        if (d > 0.9995f)
            expected = core::Quaternion::Normalized(core::Quaternion(0, 0, b.z * 0.3f, 1.0f + (b.w - 1.0f) * 0.3f));
        else
        {
            f32 theta = std::acos(d);
            f32 k1 = std::sin(theta * 0.3f) / std::sin(theta);
            f32 k0 = std::cos(theta * 0.3f) - d * k1;
            expected = core::Quaternion(0, 0, k1 * b.z, k0 + k1 * b.w);
        }
        ExpectNear(mid, expected, 1e-6f);
    }

    // A quaternion and its negation: the shorter arc has length 0.
    core::Quaternion q = core::Quaternion::Normalized(core::Quaternion(0.1f, 0.7f, -0.2f, 0.6f));
    core::Quaternion negated(-q.x, -q.y, -q.z, -q.w);
    for (f32 t : {0.0f, 0.25f, 0.8f})
        ExpectNear(core::Quaternion::Slerp(q, negated, t), q);

    // A linear track between rotations whose dot is negative takes the shorter arc.
    RotationTrack track;
    core::Quaternion quarter = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), core::kPi / 2);
    track.keys.PushBack({0.0f, core::Quaternion(), {}, {}});
    track.keys.PushBack({1.0f, core::Quaternion(-quarter.x, -quarter.y, -quarter.z, -quarter.w), {}, {}});
    core::Quaternion half = AnimationClip::SampleRotationTrack(&track, 0.5f, core::Quaternion());
    ExpectNear(half, core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), core::kPi / 4));

    // Smooth rotation: slerp by smoothstep, normalised; interpolation 7 steps.
    track.interpolation = kInterpolationCubic;
    core::Quaternion smooth = AnimationClip::SampleRotationTrack(&track, 0.25f, core::Quaternion());
    ExpectNear(smooth, core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), core::kPi / 2 * 0.15625f));
    track.interpolation = 7;
    ExpectNear(AnimationClip::SampleRotationTrack(&track, 0.9f, core::Quaternion()), core::Quaternion());
}

TEST(AnimationSampling, BindPoseFallbackInertBonesAndPoseLengths)
{
    core::Ref<Skeleton> skeleton = animtest::MakeSkeleton({{"a", -1, {1, 0, 0}}, {"b", 0, {0, 2, 0}}});
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("c"), 1.0f, false);
    clip->TranslationTrack(-1)->keys.PushBack({0.0f, core::Float3(9, 9, 9), {}, {}});
    clip->TranslationTrack(5)->keys.PushBack({0.0f, core::Float3(9, 9, 9), {}, {}});
    clip->ScaleTrack(1)->keys.PushBack({0.0f, core::Float3(3, 3, 3), {}, {}});
    // A track without keys keeps what its channel had.
    clip->ScaleTrack(0);

    core::Transform pose[3];
    pose[2].position = core::Float3(7, 7, 7);
    pose[0].position = core::Float3(8, 8, 8);
    AnimationClip::Sample(*clip, *skeleton, 0.5f, core::Span<core::Transform>(pose));
    ExpectNear(pose[0].position, core::Float3(1, 0, 0)); // reset to the bind pose, tracks -1 and 5 inert
    ExpectNear(pose[1].position, core::Float3(0, 2, 0));
    ExpectNear(pose[1].scale, core::Float3(3, 3, 3));
    ExpectNear(pose[0].scale, core::Float3(1, 1, 1));
    ExpectNear(pose[2].position, core::Float3(7, 7, 7)); // past the bone count: untouched

    core::Transform shorter[1];
    AnimationClip::Sample(*clip, *skeleton, 0.5f, core::Span<core::Transform>(shorter));
    ExpectNear(shorter[0].position, core::Float3(1, 0, 0));
}

TEST(AnimationSampling, TrackLookupSortingAndDuration)
{
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    EXPECT_EQ(clip->RotationTrack(3), clip->RotationTrack(3));
    EXPECT_NE(clip->RotationTrack(3), clip->RotationTrack(4));
    EXPECT_EQ(clip->RotationTracks().Size(), 2u);
    clip->RecomputeDuration();
    EXPECT_EQ(clip->duration, 0.0f);

    for (auto [time, name] : {std::pair{0.5f, "x"}, {0.2f, "y"}, {0.5f, "z"}, {0.1f, "w"}})
        clip->AddEvent(time, name);
    clip->SortEvents();
    std::string order;
    for (const AnimationEvent& event : clip->Events())
        order += event.name.CStr();
    EXPECT_EQ(order, "wyxz");

    VectorTrack* track = clip->ScaleTrack(0);
    track->keys.PushBack({3.0f, core::Float3(1, 0, 0), {}, {}});
    track->keys.PushBack({1.0f, core::Float3(2, 0, 0), {}, {}});
    track->keys.PushBack({3.0f, core::Float3(3, 0, 0), {}, {}});
    clip->SortKeys();
    EXPECT_EQ(track->keys[0].value.x, 2.0f);
    EXPECT_EQ(track->keys[1].value.x, 1.0f);
    EXPECT_EQ(track->keys[2].value.x, 3.0f);
    clip->RecomputeDuration();
    EXPECT_EQ(clip->duration, 3.0f);
    // The latest last key of any kind sets the duration.
    clip->RotationTrack(4)->keys.PushBack({4.0f, core::Quaternion(), {}, {}});
    clip->RecomputeDuration();
    EXPECT_EQ(clip->duration, 4.0f);
    clip->TranslationTrack(1)->keys.PushBack({5.0f, core::Float3(), {}, {}});
    clip->RecomputeDuration();
    EXPECT_EQ(clip->duration, 5.0f);

    // A cleared clip keeps nothing of what it was, so a rebuild starts from an empty clip.
    clip->SetName("walk");
    clip->isLooping = true;
    clip->rootHorizontal = clip->rootVertical = clip->rootYaw = true;
    clip->rootTimes.PushBack(0.0f);
    clip->rootPositions.PushBack(core::Float3());
    clip->rootYaws.PushBack(0.0f);
    clip->Clear();
    EXPECT_TRUE(clip->TranslationTracks().IsEmpty());
    EXPECT_TRUE(clip->RotationTracks().IsEmpty());
    EXPECT_TRUE(clip->ScaleTracks().IsEmpty());
    EXPECT_TRUE(clip->Events().IsEmpty());
    EXPECT_TRUE(clip->Name().IsEmpty());
    EXPECT_EQ(clip->duration, 0.0f);
    EXPECT_FALSE(clip->isLooping);
    EXPECT_FALSE(clip->rootHorizontal);
    EXPECT_FALSE(clip->rootVertical);
    EXPECT_FALSE(clip->rootYaw);
    EXPECT_TRUE(clip->rootTimes.IsEmpty());
    EXPECT_TRUE(clip->rootPositions.IsEmpty());
    EXPECT_TRUE(clip->rootYaws.IsEmpty());
}

TEST(AnimationSampling, HugeTimesReturnAtOnce)
{
    core::Ref<AnimationClip> clip = MakeRamp(true);
    f32 far = 2.0f * 33554432.0f + 1.0f; // 2^25 durations and change
    f32 x = SampleX(*clip, far);
    EXPECT_GE(x, 0.0f);
    EXPECT_LE(x, 4.0f);
    EXPECT_EQ(WrapTime(-1e-9f, 2.0f), 0.0f);
    // A tiny duration overflows t / d: the exact remainder still lies in [0, d).
    f32 tiny = 1e-40f;
    f32 r = WrapTime(0.5f, tiny);
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, tiny);
    EXPECT_EQ(WrapTime(NAN, 2.0f), 0.0f);
    EXPECT_EQ(WrapTime(-0.5f, 2.0f), 1.5f);
}

// A cursor only changes where the key searches start: through any sequence of times (small steps,
// jumps both ways, the ends, exact key times, repeated key times, NaN) the pose equals the plain
// sampling's, for short tracks (walked) and long ones (bisected), with a cursor reused across clips.
TEST(AnimationSampling, CursorSamplingGivesThePlainPose)
{
    struct Case
    {
        const char* name;
        i32 keys;
        bool repeatTimes;
    };
    const Case cases[] = {{"short tracks", 9, false}, {"long tracks", 100, false}, {"repeated key times", 40, true}};
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 times[] = {0.0f, 0.01f, 0.02f, 0.5f, 0.51f, 0.3f, 1.9f, 2.0f, 2.5f, -1.0f, 0.25f, nan, 0.26f, 2.0f, 1.0f, 0.0f, 1.5f, 1.99f};
    core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    SampleCursor cursor;
    for (const Case& c : cases)
    {
        for (bool looping : {false, true})
        {
            core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("c"), 2.0f, looping);
            for (i32 bone = 0; bone < 2; ++bone)
            {
                VectorTrack* move = clip->TranslationTrack(bone);
                RotationTrack* turn = clip->RotationTrack(bone);
                VectorTrack* grow = clip->ScaleTrack(bone);
                move->interpolation = bone == 0 ? kInterpolationLinear : kInterpolationCubic;
                for (i32 k = 0; k < c.keys; ++k)
                {
                    f32 t = 2.0f * static_cast<f32>(c.repeatTimes ? k / 2 * 2 : k) / static_cast<f32>(c.keys - 1);
                    f32 v = static_cast<f32>((k * 37) % 11);
                    move->keys.PushBack({t, core::Float3(v, 1.0f, -v), core::Float3(1, 0, 0), core::Float3(0, 1, 0)});
                    turn->keys.PushBack({t, core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 0.1f * v), {}, {}});
                    grow->keys.PushBack({t, core::Float3(1.0f + 0.1f * v, 1.0f, 1.0f), {}, {}});
                }
            }
            core::Transform plain[2];
            core::Transform hinted[2];
            for (f32 time : times)
            {
                AnimationClip::Sample(*clip, *skeleton, time, core::Span<core::Transform>(plain, 2));
                AnimationClip::Sample(*clip, *skeleton, time, core::Span<core::Transform>(hinted, 2), cursor);
                for (i32 b = 0; b < 2; ++b)
                {
                    const f32* p = &plain[b].position.x;
                    const f32* h = &hinted[b].position.x;
                    // Bitwise the same, NaN included.
                    EXPECT_EQ(std::memcmp(p, h, sizeof(core::Transform)), 0) << c.name << " at " << time;
                }
            }
        }
    }
}
