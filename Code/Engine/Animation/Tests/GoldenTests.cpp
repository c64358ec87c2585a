// Golden pose tables: sampled and blended poses pinned bit for bit. The tables in Data/ must hold
// in every build configuration; ANIMATION_WRITE_GOLDEN=1 rewrites them after an intended change.

#include "AnimationTestSupport.h"

#include "Animation/Animator.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace animation;

namespace
{
    // The directory comes from a macro set by the build, so the tests do not depend on the working
    // directory.
    const std::string kData = ENGINE_TEST_DATA_DIR;

    // Writes the bit pattern as eight hex digits after a space, so 1.0f becomes " 3f800000".
    // Decimal text could hide a change in the last bit, and this form also tells -0.0 from 0.0.
    void AppendBits(std::string& out, f32 value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), " %08x", std::bit_cast<u32>(value));
        out += text;
    }

    // Writes one line per bone in skeleton order: the label, the bits of the key, then ten values
    // for position, rotation and scale. Labels must stay short, as snprintf cuts the head at 63
    // characters.
    void AppendPose(std::string& out, const char* label, f32 key, core::Span<const core::Transform> pose)
    {
        char head[64];
        std::snprintf(head, sizeof(head), "%s %08x", label, std::bit_cast<u32>(key));
        for (const core::Transform& t : pose)
        {
            out += head;
            for (f32 v : {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y, t.rotation.z,
                          t.rotation.w, t.scale.x, t.scale.y, t.scale.z})
                AppendBits(out, v);
            out += '\n';
        }
    }

    void ExpectGolden(const std::string& name, const std::string& table)
    {
        std::string path = kData + "/" + name;
        // Being set is enough; the value is not looked at. The temporary stream closes at the end
        // of its statement, so the read below gets the complete new table and the comparison then
        // passes.
        if (std::getenv("ANIMATION_WRITE_GOLDEN") != nullptr)
            std::ofstream(path, std::ios::binary) << table;
        // Binary mode on both sides keeps line ends identical across platforms. If the file cannot
        // be opened, the golden text stays empty and a filled table fails the comparison.
        std::ifstream file(path, std::ios::binary);
        std::stringstream golden;
        golden << file.rdbuf();
        EXPECT_EQ(table, golden.str()) << name;
    }

    core::Ref<Skeleton> GoldenSkeleton()
    {
        core::Ref<Skeleton> skeleton =
            animtest::MakeSkeleton({{"root", -1, {0, 1, 0}}, {"mid", 0, {0, 0.75f, 0.1f}}, {"tip", 1, {0.2f, 0.5f, 0}}});
        // BoneSpec carries only a position, so the rotation is set afterwards. It has to come
        // before the inverse bind poses, which are derived from it.
        skeleton->Bone(1)->bindPose.rotation = core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), 0.3f);
        skeleton->ComputeInverseBindPoses();
        return skeleton;
    }

    // Every interpolation on every channel, with uneven key spacing and tangents.
    core::Ref<AnimationClip> GoldenClip(bool looping)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("golden"), 1.5f, looping);
        VectorTrack* move = clip->TranslationTrack(0);
        move->keys.PushBack({0.0f, core::Float3(0, 1, 0), {}, {}});
        move->keys.PushBack({0.4f, core::Float3(0.3f, 1.2f, -0.1f), {}, {}});
        // Repeats the first key's value, so the looping clip has no jump at the wrap.
        move->keys.PushBack({1.5f, core::Float3(0, 1, 0), {}, {}});
        VectorTrack* step = clip->TranslationTrack(1);
        step->interpolation = kInterpolationConstant;
        step->keys.PushBack({0.0f, core::Float3(0, 0.75f, 0.1f), {}, {}});
        step->keys.PushBack({0.9f, core::Float3(0, 0.8f, 0.1f), {}, {}});
        RotationTrack* turn = clip->RotationTrack(1);
        turn->keys.PushBack({0.0f, core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), 0.3f), {}, {}});
        turn->keys.PushBack({0.7f, core::Quaternion::FromAxisAngle(core::Float3(0, 1, 1), 1.9f), {}, {}});
        turn->keys.PushBack({1.5f, core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), 0.3f), {}, {}});
        // The last key lies at 1.0 while the clip runs to 1.5, so this track is also sampled
        // beyond its final key.
        RotationTrack* smooth = clip->RotationTrack(2);
        smooth->interpolation = kInterpolationCubic;
        smooth->keys.PushBack({0.0f, core::Quaternion(), {}, {}});
        smooth->keys.PushBack({1.0f, core::Quaternion::FromAxisAngle(core::Float3(0, 0, 1), 2.5f), {}, {}});
        VectorTrack* grow = clip->ScaleTrack(2);
        grow->interpolation = kInterpolationCubic;
        grow->keys.PushBack({0.0f, core::Float3(1, 1, 1), {}, core::Float3(0.5f, 0, -0.5f)});
        // The two tangents of this key differ, so mixing up its sides would change the table.
        grow->keys.PushBack({0.6f, core::Float3(1.4f, 0.8f, 1), core::Float3(1, 1, 0), core::Float3(-1, 0, 0)});
        grow->keys.PushBack({1.5f, core::Float3(1, 1, 1), core::Float3(0, 0.25f, 0), {}});
        return clip;
    }

    // Covers times before zero, exactly on keys, between keys, just short of the end, at the end
    // and several durations beyond it. Changing the list changes the table.
    const f32 kTimes[] = {-3.1f, -1.5f, -0.4f, 0.0f, 0.2f, 0.4f, 0.65f, 0.9f, 1.2f, 1.4999f, 1.5f, 2.1f, 3.7f, 10.05f};
} // namespace

TEST(AnimationGolden, SampledPoses)
{
    core::Ref<Skeleton> skeleton = GoldenSkeleton();
    std::string table;
    // Both settings run over the same 14 times, and three bones each give 84 rows. The order of
    // the loops is part of the table.
    for (bool looping : {true, false})
    {
        core::Ref<AnimationClip> clip = GoldenClip(looping);
        for (f32 time : kTimes)
        {
            core::Transform pose[3];
            AnimationClip::Sample(*clip, *skeleton, time, core::Span<core::Transform>(pose));
            AppendPose(table, looping ? "loop" : "once", time, core::Span<const core::Transform>(pose));
        }
    }
    ExpectGolden("sampling.golden", table);
}

TEST(AnimationGolden, BlendedPoses)
{
    core::Ref<Skeleton> skeleton = GoldenSkeleton();
    core::Ref<AnimationClip> first = GoldenClip(true);
    core::Ref<AnimationClip> second = GoldenClip(true);
    // Only the middle key differs from the first clip, so the fade has a visible difference on
    // bone 0.
    second->TranslationTrack(0)->keys[1].value = core::Float3(-0.5f, 0.7f, 0.4f);
    core::Ref<AnimationClip> gesture = GoldenClip(false);
    gesture->RotationTrack(2)->keys[1].value = core::Quaternion::FromAxisAngle(core::Float3(1, 1, 0), -1.2f);

    std::string table;
    Animator animator(skeleton.Get());
    animator.Play(first.Get(), 0.0f);
    animator.Advance(0.35f);
    animator.SkinMatrices();
    animator.Play(second.Get(), 0.3f); // cross-fade from the frozen pose
    // Eight steps of 0.05 make 0.4 s, so the rows cover the whole 0.3 second fade and a little of
    // the second clip alone.
    for (int frame = 0; frame < 8; ++frame)
    {
        animator.Advance(0.05f);
        // Evaluates the frame before its pose is recorded.
        animator.SkinMatrices();
        AppendPose(table, "fade", animator.Time(), animator.Pose());
    }
    // At speed 1.5 the 1.5 second clip lasts 1 second of real time. The 14 steps of 0.1 therefore
    // cover the ramp in, the ramp out and a few frames after the end.
    animator.OneShot().Play(gesture.Get(), OneShotParams{1.5f, 0.2f, 0.25f, 0});
    for (int frame = 0; frame < 14; ++frame)
    {
        animator.Advance(0.1f);
        animator.SkinMatrices();
        // The weight gets its own row, so a changed ramp can be told apart from changed sampling.
        table += "weight";
        AppendBits(table, animator.OneShot().Weight());
        table += '\n';
        AppendPose(table, "shot", animator.Time(), animator.Pose());
    }
    // The pose rows hold only local transforms. These last rows, one per bone, also pin the
    // hierarchy and the inverse bind poses.
    for (const core::Float4x4& m : animator.SkinMatrices())
    {
        table += "skin";
        for (f32 v : m.m)
            AppendBits(table, v);
        table += '\n';
    }
    ExpectGolden("blending.golden", table);
}
