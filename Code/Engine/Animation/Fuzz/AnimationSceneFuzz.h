#pragma once
// The scene the animation component fuzz targets read documents into and round-trip, and the
// scene the seed writer saves: the render storages (for meshes to bind), the animation storages
// and four entities with known Guids that the components' entity references can name.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "AnimationFuzzSupport.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"

#include <cstring>

namespace animfuzz
{
    inline constexpr u32 kKnownEntities = 4;

    inline core::Guid KnownEntity(u32 n) { return core::Guid(0xA0A0000000000000ull, n + 1); }

    // The component blobs of the records a target round-trips, by storage and dense order.
    using BlobsOf = void (*)(scene::Scene& scene, core::Array<core::Array<u8>>& out);

    // The scene written in one encoding and read into `into`.
    inline void RoundTrip(scene::Scene& from, scene::Scene& into, bool text)
    {
        core::MemoryStream written;
        Require(scene::SaveSceneDocument(from, written, text) == core::ErrorCode::Ok, "writing a read scene");
        written.Seek(0, core::SeekOrigin::Begin);
        Require(scene::ReadSceneDocument(written, into) == core::ErrorCode::Ok, "reading our own document");
    }

    // Both scenes hold the same records, byte for byte in their stored form.
    inline void RequireSameComponents(scene::Scene& a, scene::Scene& b, BlobsOf blobs)
    {
        core::Array<core::Array<u8>> first;
        core::Array<core::Array<u8>> second;
        blobs(a, first);
        blobs(b, second);
        Require(first.Size() == second.Size(), "component count changed over a round trip");
        for (usize i = 0; i < first.Size(); ++i)
            Require(first[i].Size() == second[i].Size() &&
                        (first[i].IsEmpty() || std::memcmp(first[i].Data(), second[i].Data(), first[i].Size()) == 0),
                    "a component's stored form changed over a round trip");
    }

    // A scene with the storages; the known entities are made by the seed writer (and by the
    // documents that name them).
    inline void Equip(scene::Scene& scene)
    {
        render::RenderModule::AddSceneSystems(&scene);
        animation::CreateAnimationSceneSystems(&scene);
    }

    // The seed scene: entity 0 animated with its own mesh, entity 1 a listed mesh and the root
    // motion target, entity 2 a crowd with its own instanced mesh, entity 3 an instanced target.
    inline void BuildSeedScene(scene::Scene& scene, bool withGraph)
    {
        scene::EntityHandle e[kKnownEntities];
        for (u32 i = 0; i < kKnownEntities; ++i)
            e[i] = scene.CreateEntity(KnownEntity(i), "e");
        scene.SetParent(e[1], e[0]);
        scene.GetSystem<render::MeshStorage>()->Add(e[0]);
        scene.GetSystem<render::MeshStorage>()->Add(e[1]);
        scene.GetSystem<render::InstancedMeshStorage>()->Add(e[2]);
        scene.GetSystem<render::InstancedMeshStorage>()->Add(e[3]);
        animation::SkeletalAnimationComponent& skeletal = scene.GetSystem<animation::SkeletalAnimationStorage>()->Add(e[0]);
        skeletal.skeleton.SetId(core::Guid(1, 1));
        skeletal.clip.SetId(core::Guid(1, 2));
        skeletal.meshEntities.PushBack(scene::EntityRef{KnownEntity(1)});
        skeletal.meshEntities.PushBack(scene::EntityRef{KnownEntity(0)});
        skeletal.speed = 1.5f;
        skeletal.startTime = 0.25f;
        skeletal.rootMotion = animation::RootMotionMode::Entity;
        skeletal.rootMotionTarget = scene::EntityRef{KnownEntity(1)};
        if (withGraph)
        {
            animation::AnimationGraphComponent& graph = scene.GetSystem<animation::AnimationGraphStorage>()->Add(e[1]);
            graph.skeleton.SetId(core::Guid(1, 1));
            graph.graph.SetId(core::Guid(1, 3));
            graph.meshEntities.PushBack(scene::EntityRef{KnownEntity(1)});
            graph.rootMotion = animation::RootMotionMode::Manual;
        }
        animation::InstancedSkinningComponent& crowd = scene.GetSystem<animation::InstancedSkinningStorage>()->Add(e[2]);
        crowd.skeleton.SetId(core::Guid(1, 1));
        crowd.clips.EmplaceBack(core::Guid(1, 2));
        crowd.clips.EmplaceBack(core::Guid(1, 4));
        crowd.poseCount = 4;
        crowd.speed = -0.5f;
        crowd.targets.PushBack(scene::EntityRef{KnownEntity(3)});
        crowd.targets.PushBack(scene::EntityRef{KnownEntity(2)});
    }

    // The IK seed scene: entity 0 an animated arm (the fixture's bone names), entity 1 below it
    // reaching entity 2 with a pole at entity 3, entity 2 attached to the hand, entity 3 a chain
    // whose names are long and missing; with `script`, entity 1 reaches a script's point instead.
    inline void BuildIkSeedScene(scene::Scene& scene, bool script)
    {
        scene::EntityHandle e[kKnownEntities];
        for (u32 i = 0; i < kKnownEntities; ++i)
            e[i] = scene.CreateEntity(KnownEntity(i), "e");
        scene.SetParent(e[1], e[0]);
        scene.SetParent(e[2], e[0]);
        scene.SetLocalPosition(e[2], core::Float3(0.4f, 1.1f, 0.3f));
        scene.SetLocalPosition(e[3], core::Float3(0.0f, 2.0f, -1.0f));
        animation::SkeletalAnimationComponent& arm = scene.GetSystem<animation::SkeletalAnimationStorage>()->Add(e[0]);
        arm.skeleton.SetId(core::Guid(1, 1));
        arm.clip.SetId(core::Guid(1, 2));
        animation::TwoBoneIkComponent& reach = scene.GetSystem<animation::TwoBoneIkStorage>()->Add(e[1]);
        reach.startBone = core::WideString("UpperArm");
        reach.midBone = core::WideString("Forearm");
        reach.endBone = core::WideString("Hand");
        if (!script)
            reach.target = scene::EntityRef{KnownEntity(2)};
        reach.pole = scene::EntityRef{KnownEntity(3)};
        reach.matchRotation = true;
        reach.hingeAxis = core::Float3(0.0f, 0.0f, 1.0f);
        reach.weight = 0.75f;
        reach.fadeSeconds = 0.0f;
        reach.order = -3;
        reach.debugDraw = true;
        scene.GetSystem<animation::BoneAttachmentStorage>()->Add(e[2]).bone = core::WideString("Hand");
        animation::TwoBoneIkComponent& lost = scene.GetSystem<animation::TwoBoneIkStorage>()->Add(e[3]);
        for (u32 i = 0; i < 40; ++i)
            lost.startBone.Append(core::StringView("Shoulder"));
        lost.midBone = core::WideString("Forearm");
        lost.endBone = core::WideString("Shoulder");
        scene.GetSystem<animation::BoneAttachmentStorage>()->Add(e[3]).bone = core::WideString("Tail");
        animation::AimIkComponent& look = scene.GetSystem<animation::AimIkStorage>()->Add(e[0]);
        const char* chain[] = {"UpperArm", "Forearm", "Hand"};
        for (u32 i = 0; i < 3; ++i)
        {
            animation::AimIkBone& bone = look.bones.EmplaceBack();
            bone.bone = core::WideString(chain[i]);
            bone.share = 0.3f * static_cast<f32>(i + 1);
        }
        look.up = scene::EntityRef{KnownEntity(3)};
        look.maxTurn = 200.0f;
        look.maxTilt = -5.0f;
        look.beyondLimits = animation::AimBeyondLimits::Release;
        if (!script)
            look.target = scene::EntityRef{KnownEntity(2)};
        animation::FootIkComponent& feet = scene.GetSystem<animation::FootIkStorage>()->Add(e[1]);
        for (u32 i = 0; i < (script ? 5u : 2u); ++i)
        {
            animation::FootIkLegBones& leg = feet.legs.EmplaceBack();
            leg.startBone = core::WideString("Shoulder");
            leg.midBone = core::WideString("UpperArm");
            leg.endBone = core::WideString(i == 0 ? "Forearm" : "Hand");
            leg.hingeAxis = core::Float3(0.0f, 0.0f, 1.0f);
        }
        feet.pelvisBone = core::WideString("Shoulder");
        feet.rayUp = 2.0f;
        feet.rayDown = 3.0f;
        feet.fadeSeconds = 0.0f;
        animation::AimIkComponent& crowded = scene.GetSystem<animation::AimIkStorage>()->Add(e[2]);
        for (u32 i = 0; i < 20; ++i)
            crowded.bones.EmplaceBack().bone = core::WideString(i % 2 == 0 ? "Hand" : "Forearm");
    }
} // namespace animfuzz
