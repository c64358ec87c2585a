// Reads the input as a clip document (first byte: encoding and skeleton size), builds the clip and,
// when it builds, samples it at odd times, extracts root motion and events over odd windows and
// advances an animator with a one-shot through odd steps. Nothing may crash, hang or leave a time
// outside the clip.
#include "AnimationFuzzSupport.h"
#include "Animation/AnimationClip.h"
#include "Animation/Animator.h"
#include "Animation/Skeleton.h"
#include "Core/Log.h"

#include <cmath>
#include <limits>

namespace
{
    const f32 kOddTimes[] = {0.0f, -0.0f, 0.5f, -1.25f, 1e-30f, 7.0f, 33554432.0f, -33554432.0f, 1e30f, -1e30f,
                             std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(),
                             std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::denorm_min()};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused clips warn; thousands of lines a second would only slow the run.
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    return animfuzz::Initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    animation::AnimationClipSource source;
    if (!animfuzz::ReadInput(data, size, source))
        return 0;
    i32 bones = data[0] & 0x3F;

    core::Ref<animation::AnimationClip> clip = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator());
    const bool disjoint = source.KeyRangesAreDisjoint(source.keyTimes.Size() < source.keyValues.Size() ? source.keyTimes.Size()
                                                                                                         : source.keyValues.Size());
    if (!source.BuildClip(*clip))
    {
        animfuzz::Require(clip->TranslationTracks().IsEmpty() && clip->Events().IsEmpty(), "a refused clip keeps data");
        return 0;
    }
    animfuzz::Require(disjoint, "a clip built from ranges that share keys");
    core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
    skeleton->Reset(bones);
    for (i32 i = 1; i < bones; ++i)
        skeleton->Bone(i)->parent = (i - 1) / 2;
    skeleton->CollectRoots();
    skeleton->BuildHierarchy();

    core::Array<core::Transform> pose;
    pose.Resize(static_cast<usize>(bones) + 2);
    animation::ClipEventSink sink([](core::StringView name, f32) { static_cast<void>(name.Size()); });
    for (f32 a : kOddTimes)
    {
        animation::AnimationClip::Sample(*clip, *skeleton, a, pose.AsSpan());
        for (f32 b : kOddTimes)
        {
            clip->ExtractRootMotion(a, b, true);
            clip->ExtractRootMotion(a, b, false);
            clip->CollectEvents(a, b, sink);
            clip->CollectEventsNormalized(a, b, true, sink);
        }
    }

    animation::Animator animator(skeleton.Get());
    animator.SetEventCallback(animation::ClipEventSink([](core::StringView, f32) {}));
    animator.Play(clip.Get(), 0.25f);
    animator.OneShot().Play(clip.Get(), animation::OneShotParams{2.0f, 0.1f, 0.1f, -1});
    f32 d = clip->duration;
    for (f32 speed : {1.0f, -3.0f, 1e20f})
    {
        animator.speed = speed;
        for (f32 dt : kOddTimes)
        {
            animator.Advance(dt);
            animator.SkinMatrices();
            f32 t = animator.Time();
            if (clip->isLooping && d > 0.0f && std::isfinite(d))
                animfuzz::Require(!(t < 0.0f) && !(t > d), "looping time outside the clip");
            animator.TakeRootMotion();
            animator.TakeOneShotFinished();
        }
        animator.Play(clip.Get(), 0.1f);
    }
    animator.OneShot().Stop(0.0f);
    animator.Advance(0.1f);
    animator.Stop();
    return 0;
}
