/*
 * Builds small scenes in memory for tests of extraction: meshes and materials are made on the
 * spot, attached to entities through the scene's own storages, and no asset is loaded from disk.
 * ExtractScene owns the scene and installs the render systems in its constructor, so a storage can
 * be fetched as soon as the object exists. The pose and ray classes are scene systems that hand
 * themselves out as the provider the scene asks for. They keep their script and their records in
 * public fields, which a test fills before a run and reads after it.
 */
#pragma once
// Helpers of the extraction tests: scenes built in code with the render storages, unit-cube
// meshes, materials of chosen blend modes, scripted skin poses and a recording ray fake.

#include "Assets/StaticMesh.h"
#include "Core/RefCounted.h"
#include "Materials/Material.h"
#include "Physics/PhysicsQueries.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Scene.h"
#include "Scene/SceneSystem.h"
#include "Scene/SkinningProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace extracttest
{
    using core::Float3;
    using core::Float4x4;

    // A unit cube from (-0.5, -0.5, -0.5) to (0.5, 0.5, 0.5), CPU side only.
    inline core::Ref<assets::StaticMesh> CubeMesh()
    {
        core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
        // Two opposite corners are enough, because the mesh serves for its bounds: ComputeBounds
        // gets a box around the origin with half extents of 0.5. No indices are added.
        mesh->m_vertices.EmplaceBack().position = Float3(-0.5f, -0.5f, -0.5f);
        mesh->m_vertices.EmplaceBack().position = Float3(0.5f, 0.5f, 0.5f);
        mesh->ComputeBounds();
        return mesh;
    }

    // A material of that blend mode (0 opaque, 1 masked, 2 alpha, ...), with a depth shader when asked.
    inline core::Ref<materials::Material> BlendMaterial(u8 blend, bool depthShader = false)
    {
        core::Ref<materials::Material> material = core::MakeRef<materials::Material>(core::DefaultAllocator());
        material->Key().blendMode = blend;
        if (depthShader)
            material->SetDepthShaderName("depth");
        return material;
    }

    inline core::Transform At(Float3 position, f32 scale = 1.0f)
    {
        core::Transform t;
        t.position = position;
        t.scale = Float3(scale, scale, scale);
        return t;
    }

    struct ExtractScene
    {
        ExtractScene() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "extract"))
        {
            // Has to come before the first Storage call, which looks up the systems registered
            // here.
            render::RenderModule::AddSceneSystems(scene.get());
        }

        // The entities made here all share the name "e", so a test tells them apart by the
        // returned handle and not by name.
        scene::EntityHandle Entity(Float3 position = Float3(), f32 scale = 1.0f)
        {
            scene::EntityHandle e = scene->CreateEntity("e");
            scene->SetLocalTransform(e, At(position, scale));
            return e;
        }

        template <class S>
        S& Storage()
        {
            // The pointer from GetSystem is dereferenced without a check, so S must be a system
            // already registered in this scene.
            return *scene->GetSystem<S>();
        }

        // A mesh component with the cube and one material slot per given material.
        render::MeshComponent& AddMesh(scene::EntityHandle e, const core::Ref<assets::StaticMesh>& mesh,
                                       std::vector<core::Ref<materials::Material>> materials = {})
        {
            render::MeshComponent& c = Storage<render::MeshStorage>().Add(e);
            c.mesh.SetObject(mesh);
            // Slots follow the order of the list: the material at position 0 fills slot 0. An
            // empty list adds no slot.
            for (const core::Ref<materials::Material>& m : materials)
                c.materials.EmplaceBack().SetObject(m);
            return c;
        }

        std::unique_ptr<scene::Scene> scene;
    };

    // Scripted poses and palettes for chosen entities.
    class ScriptedPoses final : public scene::SceneSystem, public scene::SkinningProvider
    {
    public:
        scene::SkinningProvider* QueryPoseSource() override { return this; }
        bool GetSkinPose(scene::EntityHandle entity, scene::SkinPose& out) const override
        {
            // One entity has a pose. For another entity the answer is false and the output stays
            // as the caller left it.
            if (!(entity == poseEntity))
                return false;
            out = pose;
            return true;
        }
        bool GetPalette(scene::EntityHandle entity, scene::PaletteView& out) const override
        {
            if (!(entity == paletteEntity))
                return false;
            out = palette;
            return true;
        }

        scene::EntityHandle poseEntity;
        scene::SkinPose pose;
        scene::EntityHandle paletteEntity;
        scene::PaletteView palette;
    };

    // Records every ray and answers with `hit`.
    class RecordingRays final : public scene::SceneSystem, public physics::PhysicsQueries
    {
    public:
        struct Ray
        {
            Float3 origin;
            Float3 direction;
            f32 length = 0.0f;
            u32 mask = 0;
        };
        physics::PhysicsQueries* AsPhysicsQueries() override { return this; }
        bool RayCast(const Float3& origin, const Float3& direction, f32 maxDistance, u32 groupMask,
                     physics::RayHit& out) override
        {
            // Recorded before the answer is given, so rays that miss are in the list too.
            rays.push_back(Ray{origin, direction, maxDistance, groupMask});
            // Half the ray's reach: a ray of length 10 reports 5. It is written even when `hit` is
            // false, so the return value alone tells whether the distance counts.
            out.distance = maxDistance * 0.5f;
            return hit;
        }
        bool hit = false;
        std::vector<Ray> rays;
    };
} // namespace extracttest
