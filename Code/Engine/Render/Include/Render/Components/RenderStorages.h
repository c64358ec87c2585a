#pragma once
// The eight render component storages of a scene, addressed by documents through their names, and
// the bounds and ray queries the mesh storages answer.

#include "Core/Function.h"
#include "Core/Math/AABB.h"
#include "Render/Components/RenderComponents.h"
#include "Scene/BoundsQueries.h"
#include "Scene/Component.h"

namespace scene
{
    class Scene;
}

namespace render
{
    // World-space boxes of entities' components: the scene's one bounds interface.
    using BoundsQueries = scene::BoundsQueries;

    // The nearest hit of a ray against the triangles of the mesh components.
    struct MeshRayHit
    {
        scene::EntityHandle entity;
        f32 distance = 0.0f; // ray parameter: the hit lies at origin + distance x direction
        core::Float3 position;
        core::Float3 normal;
        core::Float3 nearestVertex;
    };

    // Accepts or refuses an entity; an empty filter accepts every one.
    using RayEntityFilter = core::Function<bool(scene::EntityHandle)>;

    class RayQueries
    {
    public:
        virtual ~RayQueries() = default;
        // True when a mesh is hit closer than maxDistance; out then holds the nearest hit. The
        // direction is not normalised.
        virtual bool RayTest(scene::Scene* scene, const core::Float3& origin, const core::Float3& direction,
                             f32 maxDistance, const RayEntityFilter& filter, MeshRayHit& out) = 0;
    };

    // The level every render storage shares: a document name, resource resolution and the
    // record's field visitor through the generic storage.
    template <class T>
    class RenderStorage : public scene::ComponentStorage<T>
    {
    public:
        explicit RenderStorage(core::StringView name);
        bool IsSaved() override { return true; }
        // Resolves the references of every record not pending removal, in dense order.
        void LoadResources(resource::ResourceManager* resources) override;
        // Resolves the references of the entity's record, when it has one.
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // Appends the distinct ids of the records' reflected references marked for collection.
        void CollectResources(core::Array<core::Guid>& ids) override;
    };

    // "mesh"; also answers bounds and ray queries.
    class MeshStorage final : public RenderStorage<MeshComponent>, public BoundsQueries, public RayQueries
    {
    public:
        MeshStorage();
        void* QueryShapeInterface() override { return static_cast<BoundsQueries*>(this); }
        void* QueryMeshInterface() override { return static_cast<RayQueries*>(this); }
        // The mesh's box under the entity's world matrix.
        bool WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out) override;
        bool RayTest(scene::Scene* scene, const core::Float3& origin, const core::Float3& direction, f32 maxDistance,
                     const RayEntityFilter& filter, MeshRayHit& out) override;
    };

    // "instanced_mesh"; answers bounds queries from the extraction's bounding sphere.
    class InstancedMeshStorage final : public RenderStorage<InstancedMeshComponent>, public BoundsQueries
    {
    public:
        InstancedMeshStorage();
        void* QueryShapeInterface() override { return static_cast<BoundsQueries*>(this); }
        bool WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out) override;
    };

    class InstanceMemberStorage final : public RenderStorage<InstanceMemberComponent>
    {
    public:
        InstanceMemberStorage();
    };

    class SpriteStorage final : public RenderStorage<SpriteComponent>
    {
    public:
        SpriteStorage();
    };

    class DecalStorage final : public RenderStorage<DecalComponent>
    {
    public:
        DecalStorage();
    };

    class CameraStorage final : public RenderStorage<CameraComponent>
    {
    public:
        CameraStorage();
    };

    class LightStorage final : public RenderStorage<LightComponent>
    {
    public:
        LightStorage();
    };

    class ReflectionProbeStorage final : public RenderStorage<ReflectionProbeComponent>
    {
    public:
        ReflectionProbeStorage();
    };

    // The nearest triangle hit of one mesh in mesh space, closer than maxDistance.
    struct MeshTriangleHit
    {
        f32 t = 0.0f;
        core::Float3 point;
        core::Float3 normal;
        core::Float3 corners[3];
    };
    bool RayTestStaticMesh(const assets::StaticMesh& mesh, const core::Float3& origin, const core::Float3& direction,
                           f32 maxDistance, MeshTriangleHit& out);
    // Slab test of the ray against the box between 0 and maxDistance.
    bool RayIntersectsBounds(const core::Float3& origin, const core::Float3& direction, const core::AABB& box,
                             f32 maxDistance);
} // namespace render
