// Reads the input as a scene document (text or binary) into a scene with the render and animation
// storages; when it reads, every animation component is written back and read again (its stored
// form must then be stable: at once in binary, after one pass in text), then the records get a small skeleton and clips and the scene is
// updated once while playing, and every skin pose and palette handed out is read through.
#include "AnimationFuzzSupport.h"
#include "AnimationSceneFuzz.h"

#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Core/Log.h"
#include "Scene/SceneDocument.h"

#include <cmath>

namespace
{
    // A three-bone chain and a one-second sliding clip, shared by every run.
    struct Assets
    {
        Assets()
        {
            skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
            skeleton->Reset(3);
            for (i32 i = 0; i < 3; ++i)
            {
                skeleton->Bone(i)->parent = i - 1;
                skeleton->Bone(i)->bindPose.position = core::Float3(0.0f, 0.5f, 0.0f);
            }
            skeleton->BuildNameLookup();
            skeleton->CollectRoots();
            skeleton->BuildHierarchy();
            skeleton->ComputeInverseBindPoses();
            clip = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("c"), 1.0f, true);
            animation::VectorTrack* track = clip->TranslationTrack(0);
            track->keys.PushBack({0.0f, core::Float3(0.0f, 0.0f, 0.0f), {}, {}});
            track->keys.PushBack({1.0f, core::Float3(1.0f, 0.0f, 0.0f), {}, {}});
            for (f32 t : {0.0f, 1.0f})
            {
                clip->rootTimes.PushBack(t);
                clip->rootPositions.PushBack(core::Float3(0.0f, 0.0f, t));
                clip->rootYaws.PushBack(0.5f * t);
            }
            clip->rootHorizontal = true;
            clip->rootYaw = true;
        }
        core::Ref<animation::Skeleton> skeleton;
        core::Ref<animation::AnimationClip> clip;
    };

    Assets& Shared()
    {
        static Assets assets;
        return assets;
    }

    // The component blob of every animation record of the scene, by storage and dense order.
    void Blobs(scene::Scene& scene, core::Array<core::Array<u8>>& out)
    {
        scene::ComponentStorage<void>* storages[] = {scene.GetSystem<animation::AnimationGraphStorage>(),
                                                      scene.GetSystem<animation::SkeletalAnimationStorage>(),
                                                      scene.GetSystem<animation::InstancedSkinningStorage>()};
        for (scene::ComponentStorage<void>* storage : storages)
        {
            for (scene::EntityHandle entity : storage->Components())
                storage->WriteComponentBlob(entity, out.EmplaceBack());
        }
    }


    void ReadThrough(const core::Float4x4* matrices, u64 count)
    {
        f32 sum = 0.0f;
        for (u64 i = 0; i < count; ++i)
            sum += matrices[i].m[0] + matrices[i].m[15];
        static_cast<void>(sum);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    animfuzz::Initialize();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    animation::RegisterAnimationComponentTypes();
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    animfuzz::Equip(scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
        return 0;

    // Written back and read again: the binary form gives the same component bytes at once; the
    // text form after one pass (text keeps no NaN payload), so a second text round trip changes nothing.
    for (bool text : {false, true})
    {
        scene::Scene once(core::DefaultAllocator(), "once");
        animfuzz::Equip(once);
        animfuzz::RoundTrip(scene, once, text);
        scene::Scene twice(core::DefaultAllocator(), "twice");
        animfuzz::Equip(twice);
        animfuzz::RoundTrip(once, twice, text);
        if (!text)
            animfuzz::RequireSameComponents(scene, once, &Blobs);
        animfuzz::RequireSameComponents(once, twice, &Blobs);
    }

    // One playing update with loaded resources.
    Assets& assets = Shared();
    scene.GetSystem<animation::SkeletalAnimationStorage>()->ForEach(
        [&](animation::SkeletalAnimationComponent& c, scene::EntityHandle) {
            c.skeleton.SetObject(assets.skeleton);
            c.clip.SetObject(assets.clip);
            c.oneShot.clip.SetObject(assets.clip);
            c.oneShot.pending = true;
        });
    scene.GetSystem<animation::InstancedSkinningStorage>()->ForEach(
        [&](animation::InstancedSkinningComponent& c, scene::EntityHandle) {
            c.skeleton.SetObject(assets.skeleton);
            for (resource::ResourceRef<animation::AnimationClip>& clip : c.clips)
                clip.SetObject(assets.clip);
            // Palettes between 2^16 and the limit are valid but slow to sample; keep runs quick.
            u64 matrices = static_cast<u64>(c.clips.Size()) * c.poseCount * 3u;
            if (matrices > (1u << 16) && matrices <= animation::kMaxPaletteMatrices)
                c.poseCount = 1;
        });
    scene.SetPlaying(true);
    scene.Update(1.0f / 60.0f);
    scene.Update(0.5f);

    for (u32 i = 0; i < static_cast<u32>(scene.EntityCount()) + 2u; ++i)
    {
        scene::EntityHandle entity = scene.FindByGuid(animfuzz::KnownEntity(i));
        if (!entity.IsValid())
            continue;
        scene::SkinPose pose;
        if (scene.GetSystem<animation::SkeletalAnimationStorage>()->GetSkinPose(entity, pose))
        {
            ReadThrough(pose.current, pose.count);
            if (pose.previous != nullptr)
                ReadThrough(pose.previous, pose.count);
        }
        scene::PaletteView palette;
        if (scene.GetSystem<animation::InstancedSkinningStorage>()->GetPalette(entity, palette))
        {
            animfuzz::Require(palette.poseCount == palette.clipCount * palette.posesPerClip, "palette shape");
            u64 count = static_cast<u64>(palette.poseCount) * palette.boneCount;
            animfuzz::Require(count <= animation::kMaxPaletteMatrices, "palette above the limit");
            ReadThrough(palette.palette, count);
            ReadThrough(palette.previousPalette, count);
        }
        animation::AnimatorLookup lookup;
        static_cast<void>(animation::FindAnimatorAround(scene, entity, &animation::FindAnimatorAt, lookup));
    }
    return 0;
}
