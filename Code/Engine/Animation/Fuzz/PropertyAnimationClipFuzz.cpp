// Reads the input as a property animation clip document (first byte: encoding and steering).
// Whatever reads must write and read back to the same bytes; the clip built from it must capture
// back into a source that builds the same tracks, sample every track at odd times, and play on a
// scene entity that carries the components its tracks may name.
#include "AnimationFuzzSupport.h"
#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/PropertyAnimator.h"
#include "Scene/Scene.h"

#include <limits>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    animation::RegisterPropertyAnimationTypes();
    animation::RegisterAnimationComponentTypes();
    return animfuzz::Initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    animation::PropertyAnimationClipSource source;
    if (!animfuzz::ReadInput(data, size, source))
        return 0;

    core::Ref<animation::PropertyAnimationClipResource> clip =
        core::MakeRef<animation::PropertyAnimationClipResource>(core::DefaultAllocator());
    clip->FromSource(source);
    animfuzz::Require(clip->tracks.Size() == source.trackKind.Size(), "track count");
    for (const animation::PropertyAnimationTrack& track : clip->tracks)
    {
        animfuzz::Require(static_cast<u8>(track.kind) <= 3, "a kind outside the four");
        for (const core::Array<core::CurveKey>& channel : track.channels)
        {
            // Channels may share keys, but none holds more than are stored.
            animfuzz::Require(channel.Size() <= source.keyTime.Size(), "more keys than stored");
            for (usize k = 1; k < channel.Size(); ++k)
                animfuzz::Require(!(channel[k].time < channel[k - 1].time), "channel keys out of order");
        }
    }

    animation::PropertyAnimationClipSource captured;
    clip->ToSource(captured);
    core::Ref<animation::PropertyAnimationClipResource> again =
        core::MakeRef<animation::PropertyAnimationClipResource>(core::DefaultAllocator());
    again->FromSource(captured);
    animfuzz::Require(again->tracks.Size() == clip->tracks.Size(), "captured track count");
    for (usize i = 0; i < clip->tracks.Size(); ++i)
    {
        for (usize j = 0; j < 4; ++j)
            animfuzz::Require(again->tracks[i].channels[j].Size() == clip->tracks[i].channels[j].Size(), "captured keys");
        animfuzz::Require(again->tracks[i].rotationKeys.Size() == clip->tracks[i].rotationKeys.Size(), "captured rotations");
    }

    const f32 times[] = {-1.0f, 0.0f, 0.37f, clip->duration * 1.5f, std::numeric_limits<f32>::quiet_NaN(), 1e30f, -1e30f};
    for (const animation::PropertyAnimationTrack& track : clip->tracks)
    {
        for (f32 t : times)
        {
            static_cast<void>(track.Sample(t));
            static_cast<void>(track.SampleOnto(t, core::Variant(core::Float3(1, 2, 3))));
        }
    }
    static_cast<void>(clip->EndTime());

    // Played on an entity with a skeletal component (whose float and bool fields a clip may name).
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    animation::CreateAnimationSceneSystems(&scene);
    scene.SetPlaying(true);
    scene::EntityHandle entity = scene.CreateEntity(core::Guid(0xF0, 1), "e");
    scene.GetSystem<animation::SkeletalAnimationStorage>()->Add(entity);
    animation::PropertyAnimatorComponent& animator = scene.GetSystem<animation::PropertyAnimatorStorage>()->Add(entity);
    animator.clip = resource::ResourceRef<animation::PropertyAnimationClipResource>(core::Guid(0xF0, 2));
    animator.clip.SetObject(clip);
    animator.loopMode = static_cast<animation::PropertyLoopMode>(data[0] & 3);
    animator.speed = (data[0] & 4) != 0 ? -1.5f : 1.0f;
    const f32 steps[] = {1.0f / 60.0f, 0.25f, 2.5f, 0.0f, 1e9f};
    for (f32 dt : steps)
        scene.Update(dt);
    animfuzz::Require(animator.bindings.Size() == clip->tracks.Size(), "one binding per track");
    return 0;
}
