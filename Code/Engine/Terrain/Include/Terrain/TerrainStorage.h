#pragma once
// TerrainStorage ("terrain"): the TerrainComponent records of one scene, their resolution and their
// stored form, and the "terrain" scene module that gives every scene one storage and declares the
// resource groups "terrain" and "heightfield". Once the terrain subsystem connects it to the
// renderer, the storage also holds the scene's terrain GPU caches and chunk sets and extracts one
// TerrainRenderItem per visible component into each of the scene's frames.

#include "Core/Containers/HashMap.h"
#include "Physics/PhysicsStorages.h"
#include "Render/Core/RenderObjects.h"
#include "Scene/Component.h"
#include "Scene/SceneModule.h"
#include "Terrain/TerrainComponent.h"
#include "Terrain/TerrainGpuCaches.h"
#include "TerrainData/TerrainChunks.h"

namespace render
{
    class DeferredDestroyQueue;
    class ExtractFrame;
} // namespace render

namespace rhi
{
    class Device;
}

namespace terrain
{
    // A heightfield's chunk grid and the tree over it, rebuilt when its revision changes.
    struct TerrainChunkSet
    {
        core::Array<VegetationChunk> chunks;
        TerrainChunkTree tree;
        core::AABB bounds = core::AABB::Empty();
        u64 revision = 0;
    };

    // The largest length of the matrix's three axis rows: how far it stretches any direction.
    f32 MaxAxisScale(const core::Float4x4& m);

    // The cell size a static-geometry caller asks the terrain for, as the bits the query's third
    // argument carries (the physics storage does not read it).
    u32 TerrainCellSizeArgument(f32 cellSize);

    // The triangles of one terrain component's surface inside `bounds` (world space), three corners
    // each, sampled every cellSize / spacing grid lines (at least 1; the box's edges always taken);
    // a quad with any hole sample is left out. Invisible terrains give triangles, inactive ones none.
    void CollectTerrainTriangles(scene::Scene* scene, const core::AABB& bounds, f32 cellSize, core::Array<core::Float3>& out,
                                 const TerrainComponent& component, scene::EntityHandle entity);

    class TerrainStorage final : public scene::ComponentStorage<TerrainComponent>,
                                 public render::SceneExtractor,
                                 public physics::StaticGeometrySource
    {
    public:
        TerrainStorage();
        // Disconnects first when still connected, so no GPU object outlives the storage.
        ~TerrainStorage() override;
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        bool IsSaved() override { return true; }
        // Resolves the terrain of every record not waiting for removal, in dense order.
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // The references marked for collection; the terrain reference is not, so nothing is added.
        void CollectResources(core::Array<core::Guid>& ids) override;
        scene::Scene* OwningScene() const { return m_scene; }
        // The ground as triangles for whoever asks the scene for static geometry.
        void* QueryStaticGeometry() override { return static_cast<physics::StaticGeometrySource*>(this); }
        // Every record's surface inside `bounds`; `cellSizeBits` is TerrainCellSizeArgument's.
        void CollectTriangles(scene::Scene* scene, const core::AABB& bounds, u32 cellSizeBits,
                              core::Array<core::Float3>& out) override;

        // ---- GPU side
        // Stores the device and renderer id and hands the queue to the five caches.
        void Connect(rhi::Device* device, u16 rendererId, render::DeferredDestroyQueue* queue);
        // Clears the caches through the device when connected; the chunk sets stay.
        void Disconnect();
        bool IsConnected() const { return m_device != nullptr; }
        u16 RendererId() const { return m_rendererId; }
        // "Terrain.Extract": one item per visible component with a drawable heightfield; nothing
        // while disconnected.
        void Extract(render::ExtractFrame& frame) override;
        // At most one item for the component.
        void ExtractComponent(render::ExtractFrame& frame, const TerrainComponent& component, scene::EntityHandle entity);
        // The heightfield's chunk set, rebuilt when its revision changed; valid until the next insertion.
        TerrainChunkSet* ChunkSetFor(const Heightfield& field);
        usize ChunkSetCount() const { return m_chunkSets.Size(); }

        TerrainHeightCache& HeightCache() { return m_heightCache; }
        TerrainHolesCache& HolesCache() { return m_holesCache; }
        TerrainSplatCache& SplatCache() { return m_splatCache; }
        TerrainPaletteCache& PaletteCache() { return m_paletteCache; }
        TerrainHoledIndexCache& HoledIndexCache() { return m_holedIndexCache; }

    private:
        scene::Scene* m_scene = nullptr;
        rhi::Device* m_device = nullptr;
        u16 m_rendererId = 0;
        TerrainHeightCache m_heightCache;
        TerrainSplatCache m_splatCache;
        TerrainPaletteCache m_paletteCache;
        TerrainHoledIndexCache m_holedIndexCache;
        TerrainHolesCache m_holesCache;
        core::HashMap<u64, core::UniquePtr<TerrainChunkSet>> m_chunkSets;
    };

    // The module's scene setup: one TerrainStorage for the scene.
    void CreateTerrainSystems(scene::Scene* scene);
    // The "terrain" scene module's descriptor.
    const scene::SceneModule& TerrainSceneModule();
} // namespace terrain
