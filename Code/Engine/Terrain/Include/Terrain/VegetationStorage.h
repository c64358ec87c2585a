#pragma once
// TerrainVegetationStorage ("terrainVegetation"): the TerrainVegetationComponent records of one
// scene, the resolution of their meshes, materials and masks, and their stored form; and the
// "vegetation" scene module that gives every scene one storage and declares the "vegetation"
// resource group (vegetation masks). The storage also keeps the scene's layer caches and answers
// two consumers from them: the render extraction ("Vegetation.Extract": one instanced item per
// visible chunk, faded by distance from the view) and physics (one upright trunk per instance of
// every layer with a collision radius).

#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Render/Core/RenderObjects.h"
#include "Scene/Component.h"
#include "Scene/SceneModule.h"
#include "Terrain/VegetationCache.h"
#include "Terrain/VegetationComponent.h"

namespace resource
{
    class ResourceManager;
}

namespace render
{
    class ExtractFrame;
}

namespace terrain
{
    struct TerrainComponent;
    class TerrainResource;

    // Every mesh and material reference of the procedural layers, then of the prop layers, then the
    // mask: a nil Guid releases the held handle, any other asks the manager for it.
    void ResolveVegetationResources(resource::ResourceManager& resources, TerrainVegetationComponent& component);

    // The terrain component on the entity or its nearest ancestor (the entity and at most 63 above
    // it); null when there is none or the scene has no terrain storage.
    const TerrainComponent* FindTerrainAncestor(scene::Scene* scene, scene::EntityHandle entity,
                                                scene::EntityHandle* carrier = nullptr);

    // What the layer's inputs are for one pass.
    struct VegetationLayerInputs
    {
        scene::EntityHandle entity;
        core::Guid entityGuid;
        const Heightfield* field = nullptr;
        const SplatWeights* weights = nullptr;
        const VegetationMask* mask = nullptr;
        core::Float4x4 world = core::Float4x4::Identity();
    };

    class TerrainVegetationStorage : public scene::ComponentStorage<TerrainVegetationComponent>,
                                     public render::SceneExtractor,
                                     public physics::StaticColliderSource
    {
    public:
        TerrainVegetationStorage();
        ~TerrainVegetationStorage() override;
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        bool IsSaved() override { return true; }
        // Resolves every record not waiting for removal, in dense order.
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // The mask reference is not marked for collection and the layers' references load with
        // the scene's resource pass: nothing is added.
        void CollectResources(core::Array<core::Guid>& ids) override { static_cast<void>(ids); }
        scene::Scene* OwningScene() const { return m_scene; }

        // ---- Layer caches
        // The cache of the entity's layer, made when missing.
        VegetationLayerCache& FindOrCreateLayerCache(scene::EntityHandle entity, u32 layerKey);
        VegetationLayerCache* FindLayerCache(scene::EntityHandle entity, u32 layerKey);
        usize LayerCacheCount() const { return m_layerCacheCount; }
        // Brings the cache up to date with the layer's inputs; null when the mesh does not resolve.
        VegetationLayerCache* PrepareLayerCache(const VegetationLayerInputs& in, u32 layerKey, const VegetationLayerBase& layer,
                                                const VegetationPlacementParams& params,
                                                core::Span<const core::Float4x4> placed);
        void BuildVegetationBatch(VegetationLayerCache& cache, u32 index, const VegetationLayerInputs& in,
                                  const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                                  const core::AABB& meshBounds, core::Span<const core::Float4x4> placed);
        // A region (0..1 across the terrain) whose content changed; the next pass rebuilds only
        // the chunks it touches.
        void MarkRegionDirty(f32 uMin, f32 vMin, f32 uMax, f32 vMax, i32 size);
        core::Span<const VegetationDirtyRect> DirtyRegions() const { return m_dirtyRegions.AsSpan(); }
        u64 ChunkBuilds() const { return m_chunkBuilds; }
        void SetChunkBuildsPerExtract(i32 builds) { m_chunkBuildsPerExtract = builds; }
        // Procedural instances one extraction pass may scatter, over all its chunk builds; a chunk
        // whose scatter could pass it waits for a later pass, unless it is the pass's first build
        // (kScatteredInstancesPerExtract from construction).
        void SetScatteredInstancesPerExtract(u64 instances) { m_scatteredPerExtract = instances; }
        u64 ScatteredInstancesPerExtract() const { return m_scatteredPerExtract; }
        // Procedural instances the last extraction pass scattered.
        u64 ScatteredLastExtract() const { return m_scatteredThisExtract; }
        // Terrain-local instances one procedural layer's built batches may hold; past it the least
        // recently used batches are released (kMaxBuiltInstancesPerLayer from construction).
        void SetBuiltInstancesPerLayer(u64 instances) { m_builtInstancesPerLayer = instances; }
        u64 BuiltInstancesPerLayer() const { return m_builtInstancesPerLayer; }
        // Batches released to keep a layer within its budget, since construction.
        u64 BatchEvictions() const { return m_batchEvictions; }
        // Every layer's mesh is there (or none is named).
        bool MeshesResolved();
        // Built batches holding world instances, and their instance total.
        void Statistics(u64& batches, u64& instances) const;

        // ---- Extraction
        // The mesh renderer's id that the items carry.
        void SetMeshRendererId(u16 id) { m_meshRendererId = id; }
        u16 MeshRendererId() const { return m_meshRendererId; }
        void Extract(render::ExtractFrame& frame) override;

        // ---- Trunks
        void* QueryColliderSource() override { return static_cast<physics::StaticColliderSource*>(this); }
        // One upright collider per instance of every layer with a collision radius; false (with
        // what could be collected) while a resource they depend on is still loading.
        bool GetColliders(scene::Scene* scene, core::Array<physics::StaticCollider>& out) override;

    protected:
        void ExtractComponent(render::ExtractFrame& frame, TerrainVegetationComponent& component, scene::EntityHandle entity,
                              i32& budget);
        void ExtractLayer(render::ExtractFrame& frame, const VegetationLayerInputs& in, u32 layerKey,
                          const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                          core::Span<const core::Float4x4> placed, i32& budget);
        void TouchAll(const TerrainVegetationComponent& component, scene::EntityHandle entity);
        bool CollectComponentTrunks(scene::Scene* scene, TerrainVegetationComponent& component, scene::EntityHandle entity,
                                    core::Array<physics::StaticCollider>& out);
        void CollectLayerTrunks(VegetationLayerCache& cache, const VegetationLayerInputs& in, const VegetationLayerBase& layer,
                                const VegetationPlacementParams& params, core::Span<const core::Float4x4> placed,
                                const core::AABB& meshBounds, core::Array<physics::StaticCollider>& out);

        // Releases least recently used built batches of a procedural layer until it is within its
        // budget, sparing batches drawn this pass; `kept` (just built) goes last, and only when
        // the rest cannot make room. False when `kept` itself was released.
        bool EvictOverBudget(VegetationLayerCache& cache, u32 kept);

        scene::Scene* m_scene = nullptr;
        i32 m_chunkBuildsPerExtract = 4;
        u64 m_scatteredPerExtract = kScatteredInstancesPerExtract;
        u64 m_scatteredThisExtract = 0;
        u32 m_scatterBuildsThisExtract = 0;
        u64 m_builtInstancesPerLayer = kMaxBuiltInstancesPerLayer;
        u64 m_batchEvictions = 0;
        // +1 per extraction pass and trunk collection: the batches' lastUsed stamps.
        u64 m_useClock = 1;
        u64 m_chunkBuilds = 0;
        u16 m_meshRendererId = 0;
        // Buckets by LayerCacheKey; a bucket holds every cache whose key hashes alike, told apart
        // by entity and layer key.
        core::HashMap<u64, core::Array<core::UniquePtr<VegetationLayerCache>>> m_layerCaches;
        usize m_layerCacheCount = 0;
        core::Array<VegetationDirtyRect> m_dirtyRegions;
    };

    // The module's scene setup: one TerrainVegetationStorage for the scene.
    void CreateVegetationSystems(scene::Scene* scene);
    // The "vegetation" scene module's descriptor.
    const scene::SceneModule& VegetationSceneModule();
} // namespace terrain
