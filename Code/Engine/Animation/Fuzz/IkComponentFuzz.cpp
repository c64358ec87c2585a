// Reads the input as a scene document (text or binary) into a scene with the render and animation
// storages and a ground answering ray queries; when it reads, the IK (two-bone, aim, foot) and
// attachment components are written back and read again
// (their stored form must then be stable), every skeletal record gets a four-bone arm and a still
// clip, every IK component a script point as well, and the scene is updated while playing, so
// the components bind, their modifiers solve once and the attachments follow; the debug drawing
// of every IK component is walked through.
#include "AnimationFuzzSupport.h"
#include "AnimationSceneFuzz.h"

#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Core/Log.h"
#include "Physics/PhysicsQueries.h"
#include "Scene/SceneDocument.h"


namespace
{
    // The arm the seeds name: Shoulder, UpperArm, Forearm, Hand, each 0.3 along +x, bent at the
    // elbow by the clip.
    struct Assets
    {
        Assets()
        {
            skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
            skeleton->Reset(4);
            const char* names[] = {"Shoulder", "UpperArm", "Forearm", "Hand"};
            for (i32 i = 0; i < 4; ++i)
            {
                skeleton->Bone(i)->name = core::StringView(names[i]);
                skeleton->Bone(i)->parent = i - 1;
                skeleton->Bone(i)->bindPose.position = core::Float3(i == 0 ? 0.0f : 0.3f, i == 0 ? 1.4f : 0.0f, 0.0f);
            }
            skeleton->BuildNameLookup();
            skeleton->CollectRoots();
            skeleton->BuildHierarchy();
            skeleton->ComputeInverseBindPoses();
            clip = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("hold"), 1.0f, true);
            animation::RotationTrack* elbow = clip->RotationTrack(2);
            animation::RotationKey key;
            key.value = core::Quaternion::FromAxisAngle(core::Float3(0.0f, 0.0f, 1.0f), 0.3f);
            elbow->keys.PushBack(key);
        }
        core::Ref<animation::Skeleton> skeleton;
        core::Ref<animation::AnimationClip> clip;
    };

    Assets& Shared()
    {
        static Assets assets;
        return assets;
    }

    void Blobs(scene::Scene& scene, core::Array<core::Array<u8>>& out)
    {
        scene::ComponentStorage<void>* storages[] = {scene.GetSystem<animation::TwoBoneIkStorage>(),
                                                      scene.GetSystem<animation::AimIkStorage>(),
                                                      scene.GetSystem<animation::FootIkStorage>(),
                                                      scene.GetSystem<animation::BoneAttachmentStorage>()};
        for (scene::ComponentStorage<void>* storage : storages)
        {
            for (scene::EntityHandle entity : storage->Components())
                storage->WriteComponentBlob(entity, out.EmplaceBack());
        }
    }


    // Ground at y 0 (tilted where x is positive), through the scene's ray query.
    class Ground final : public scene::SceneSystem, public physics::PhysicsQueries
    {
    public:
        physics::PhysicsQueries* AsPhysicsQueries() override { return this; }
        bool RayCast(const core::Float3& origin, const core::Float3& direction, f32 maxDistance, u32,
                     physics::RayHit& out) override
        {
            if (!(direction.y < -1e-3f))
                return false;
            const f32 distance = origin.y / -direction.y;
            if (!(distance >= 0.0f && distance <= maxDistance))
                return false;
            out.distance = distance;
            out.point = core::Float3::Add(origin, core::Float3::Mul(direction, distance));
            out.normal = out.point.x > 0.0f ? core::Float3(0.3f, 1.0f, 0.0f) : core::Float3(0.0f, 1.0f, 0.0f);
            return true;
        }
    };

    // Counts what the drawing hands over.
    class CountingSink final : public scene::DebugDrawSink
    {
    public:
        void Line(core::Float3, core::Float3, const core::Float4&, bool) override { ++shapes; }
        void CenteredBox(core::Float3, core::Float3, const core::Float4&, bool) override { ++shapes; }
        void WireBox(core::Float3, core::Float3, const core::Float4x4&, const core::Float4&, bool) override { ++shapes; }
        void WireSphere(core::Float3, f32, const core::Float4&, i32, bool) override { ++shapes; }
        u64 shapes = 0;
    };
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
    // Outlives the scene that lists it.
    Ground ground;
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    animfuzz::Equip(scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
        return 0;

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

    Assets& assets = Shared();
    scene.GetSystem<animation::SkeletalAnimationStorage>()->ForEach(
        [&](animation::SkeletalAnimationComponent& c, scene::EntityHandle) {
            c.skeleton.SetObject(assets.skeleton);
            c.clip.SetObject(assets.clip);
        });
    scene.AddSystem(&ground);
    u32 n = 0;
    scene.GetSystem<animation::TwoBoneIkStorage>()->ForEach([&n](animation::TwoBoneIkComponent& c, scene::EntityHandle) {
        // Every other component reaches for a script's point.
        if ((n++ & 1u) != 0)
        {
            c.ik.hasScriptTarget = true;
            c.ik.scriptTarget = core::Float3(0.2f, 1.0f, 0.4f);
        }
    });
    scene.GetSystem<animation::AimIkStorage>()->ForEach([&n](animation::AimIkComponent& c, scene::EntityHandle) {
        if ((n++ & 1u) != 0)
        {
            c.ik.hasScriptTarget = true;
            c.ik.scriptTarget = core::Float3(-0.5f, 1.2f, 0.8f);
        }
    });
    scene.SetPlaying(true);
    for (int frame = 0; frame < 3; ++frame)
        scene.Update(1.0f / 30.0f);

    CountingSink sink;
    scene.GetSystem<animation::TwoBoneIkStorage>()->ForEach([&sink](animation::TwoBoneIkComponent& c, scene::EntityHandle) {
        animation::DrawIkDebug(sink, c.ik);
        if (c.ik.modifier)
            animfuzz::Require(c.ik.modifier->debugCount <= animation::kIkDebugBones, "debug bones beyond the limit");
    });
    scene.GetSystem<animation::AimIkStorage>()->ForEach([&sink](animation::AimIkComponent& c, scene::EntityHandle) {
        animation::DrawIkDebug(sink, c.ik);
        if (c.ik.modifier)
            animfuzz::Require(c.ik.modifier->debugCount <= animation::kIkDebugBones, "debug bones beyond the limit");
    });
    scene.GetSystem<animation::FootIkStorage>()->ForEach([&sink](animation::FootIkComponent& c, scene::EntityHandle) {
        animation::DrawIkDebug(sink, c.ik);
        if (c.ik.modifier)
            animfuzz::Require(c.ik.modifier->legs.Size() <= animation::kMaxFootLegs, "more legs than a foot IK takes");
    });
    // Removing every IK component leaves no modifier in any list.
    core::Array<scene::EntityHandle> owners;
    for (scene::EntityHandle entity : scene.GetSystem<animation::TwoBoneIkStorage>()->Components())
        owners.PushBack(entity);
    for (scene::EntityHandle entity : owners)
        scene.GetSystem<animation::TwoBoneIkStorage>()->Remove(entity);
    owners.Clear();
    for (scene::EntityHandle entity : scene.GetSystem<animation::AimIkStorage>()->Components())
        owners.PushBack(entity);
    for (scene::EntityHandle entity : owners)
        scene.GetSystem<animation::AimIkStorage>()->Remove(entity);
    owners.Clear();
    for (scene::EntityHandle entity : scene.GetSystem<animation::FootIkStorage>()->Components())
        owners.PushBack(entity);
    for (scene::EntityHandle entity : owners)
        scene.GetSystem<animation::FootIkStorage>()->Remove(entity);
    scene.Update(1.0f / 30.0f);
    return 0;
}
