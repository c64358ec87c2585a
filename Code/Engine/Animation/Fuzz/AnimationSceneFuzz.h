#pragma once
// The scene the animation component fuzz target reads documents into, and the scene the seed
// writer saves: the render storages (for meshes to bind), the animation storages and four
// entities with known Guids that the components' entity references can name.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"

namespace animfuzz
{
    inline constexpr u32 kKnownEntities = 4;

    inline core::Guid KnownEntity(u32 n) { return core::Guid(0xA0A0000000000000ull, n + 1); }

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
} // namespace animfuzz
