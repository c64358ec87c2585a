/*
 * Keeps the scene's terrain components and turns each visible one into a render item, and also
 * gathers terrain triangles for callers that need geometry on the CPU. Connect supplies the device
 * that extraction depends on, and Disconnect empties the GPU caches while that device is still
 * held. During Extract, each component passes through a chunk set cached per heightfield, then the
 * caches for height, holes, splat and palette views, and ends as an item in frame memory.
 * Heightfield revisions drive this reuse, so an edited field has its chunk set rebuilt on the next
 * extraction. Triangle collection bypasses the device and the caches and reads the heightfield
 * directly.
 */
#include "Terrain/TerrainStorage.h"

#include "Assets/Texture.h"
#include "Core/Profiler/Profiler.h"
#include "Render/Core/ExtractFrame.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRef.h"
#include "Scene/Scene.h"
#include "Terrain/TerrainRenderItem.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/SplatWeights.h"

#include <cmath>
#include <cstring>

namespace terrain
{
    // Type registration runs for every storage built, and the scene module below hands out the
    // same function, so RegisterTerrainModuleTypes has to tolerate repeated calls.
    TerrainStorage::TerrainStorage() : ComponentStorage<TerrainComponent>(core::StringView("terrain"))
    {
        RegisterTerrainModuleTypes();
    }

    // The caches are cleared through m_device, so the device must still be alive here unless
    // Disconnect has already run.
    TerrainStorage::~TerrainStorage() { Disconnect(); }

    // Returns the length of the longest of the first three matrix rows, which are the transformed
    // local axes. A scale of (2, 1, 3) gives 3, and rotation does not change the result.
    // Extraction multiplies the bounding radius by it, so the sphere still encloses a terrain
    // scaled unevenly.
    f32 MaxAxisScale(const core::Float4x4& m)
    {
        f32 best = 0.0f;
        for (u32 row = 0; row < 3; ++row)
        {
            f32 length = core::Float3::Length(core::Float3(m(row, 0), m(row, 1), m(row, 2)));
            best = length > best ? length : best;
        }
        return best;
    }

    // Extraction does nothing until this has stored a non-null device. All five caches share the
    // one destroy queue. Nothing is cleared here, so call Disconnect before moving to another
    // device.
    void TerrainStorage::Connect(rhi::Device* device, u16 rendererId, render::DeferredDestroyQueue* queue)
    {
        m_device = device;
        m_rendererId = rendererId;
        m_heightCache.SetDestroyQueue(queue);
        m_splatCache.SetDestroyQueue(queue);
        m_paletteCache.SetDestroyQueue(queue);
        m_holedIndexCache.SetDestroyQueue(queue);
        m_holesCache.SetDestroyQueue(queue);
    }

    // A second call returns at once because m_device is already null. The pointer is reset last
    // since every Clear needs it. Chunk sets stay, as they are built from the heightfield without
    // a device.
    void TerrainStorage::Disconnect()
    {
        if (m_device == nullptr)
            return;
        m_heightCache.Clear(m_device);
        m_splatCache.Clear(m_device);
        m_paletteCache.Clear(m_device);
        m_holedIndexCache.Clear(m_device);
        m_holesCache.Clear(m_device);
        m_device = nullptr;
    }

    // Returns the chunks, tree and merged bounds for a field, rebuilding them when the stored
    // revision differs from the field's. The map owns the result, and a later rebuild for the same
    // field destroys it, so callers must not hold the pointer across frames. Null means an
    // allocation or insertion failed.
    TerrainChunkSet* TerrainStorage::ChunkSetFor(const Heightfield& field)
    {
        core::UniquePtr<TerrainChunkSet>* found = m_chunkSets.Find(field.Id());
        if (found != nullptr && (*found) && (*found)->revision == field.Revision())
            return found->Get();
        core::UniquePtr<TerrainChunkSet> set = core::MakeUnique<TerrainChunkSet>(core::DefaultAllocator());
        if (!set)
            return nullptr;
        BuildVegetationChunks(field, set->chunks);
        // Size counts samples along a side, so 65 samples make 64 quads, which are then divided
        // into chunks. Fields with fewer than two samples have no quads and give 0.
        i32 perSide = field.Size() < 2 ? 0 : (field.Size() - 1) / kChunkQuads;
        set->tree.Build(set->chunks.AsSpan(), perSide);
        for (const VegetationChunk& chunk : set->chunks)
        {
            const core::AABB& b = chunk.bounds;
            set->bounds.min = core::Float3(b.min.x < set->bounds.min.x ? b.min.x : set->bounds.min.x,
                                           b.min.y < set->bounds.min.y ? b.min.y : set->bounds.min.y,
                                           b.min.z < set->bounds.min.z ? b.min.z : set->bounds.min.z);
            set->bounds.max = core::Float3(b.max.x > set->bounds.max.x ? b.max.x : set->bounds.max.x,
                                           b.max.y > set->bounds.max.y ? b.max.y : set->bounds.max.y,
                                           b.max.z > set->bounds.max.z ? b.max.z : set->bounds.max.z);
        }
        set->revision = field.Revision();
        // A stale entry is replaced in its existing slot; only an unknown id inserts a new one.
        // Nothing has been inserted since the lookup, so found still points at the slot.
        if (found != nullptr)
        {
            *found = std::move(set);
            return found->Get();
        }
        core::UniquePtr<TerrainChunkSet>* stored = m_chunkSets.Insert(field.Id(), std::move(set));
        return stored != nullptr ? stored->Get() : nullptr;
    }

    namespace
    {
        // A frame-arena copy of n records; null for none or when the arena cannot grow.
        template <class T>
        const T* CopyToFrame(render::ExtractFrame& frame, const T* source, usize count, u64 alignment)
        {
            if (count == 0 || source == nullptr)
                return nullptr;
            void* block = frame.Allocate(sizeof(T) * count, alignment);
            if (block == nullptr)
                return nullptr;
            // The bytes are copied without running constructors, so T must be trivially copyable.
            std::memcpy(block, source, sizeof(T) * count);
            return static_cast<const T*>(block);
        }

        // An unresolved texture gives a null view rather than stopping extraction, so a terrain
        // can be drawn while its textures are absent.
        rhi::TextureView* ViewOf(const resource::ResourceRef<assets::Texture>& reference)
        {
            assets::Texture* texture = reference.Get();
            return texture != nullptr ? texture->View() : nullptr;
        }
    } // namespace

    void TerrainStorage::Extract(render::ExtractFrame& frame)
    {
        core::ProfileScope scope("Terrain.Extract");
        if (m_device == nullptr)
            return;
        ForEach([this, &frame](TerrainComponent& component, scene::EntityHandle entity) { ExtractComponent(frame, component, entity); });
    }

    // Builds one render item, or none if the component is hidden, its entity inactive, or its
    // field, chunks or height view unavailable. Holes, splat weights, base textures and palette
    // are optional and leave null views or zero counts.
    void TerrainStorage::ExtractComponent(render::ExtractFrame& frame, const TerrainComponent& component, scene::EntityHandle entity)
    {
        if (m_device == nullptr || !component.visible)
            return;
        if (m_scene != nullptr && !m_scene->IsActive(entity))
            return;
        TerrainResource* terrain = component.Terrain();
        if (terrain == nullptr)
            return;
        Heightfield* field = terrain->heightfield.Get();
        if (field == nullptr || field->IsEmpty())
            return;
        TerrainChunkSet* set = ChunkSetFor(*field);
        if (set == nullptr || set->chunks.IsEmpty())
            return;
        // The same revision value keys the height, holed index and holes lookups, so the views in
        // one item describe the same state of the field.
        const u64 revision = field->Revision();
        rhi::TextureView* heightView = m_heightCache.Get(m_device, *field, revision);
        if (heightView == nullptr)
            return;
        core::Span<const TerrainChunkTreeNode> nodes = set->tree.Nodes();
        // The item refers to frame copies because the chunk set may be rebuilt, and its arrays
        // freed, by a later ChunkSetFor call.
        const VegetationChunk* chunks = CopyToFrame(frame, set->chunks.Data(), set->chunks.Size(), 4);
        const TerrainChunkTreeNode* nodeCopy = CopyToFrame(frame, nodes.Data(), nodes.Size(), 4);
        if (chunks == nullptr || nodeCopy == nullptr)
            return;
        core::Span<const HoledChunkIndices> holed = m_holedIndexCache.Get(m_device, *field, set->chunks.AsSpan(), revision);
        const HoledChunkIndices* holedCopy = CopyToFrame(frame, holed.Data(), holed.Size(), 8);
        rhi::TextureView* holesView = field->HasHoles() ? m_holesCache.Get(m_device, *field, revision) : nullptr;

        void* block = frame.Allocate(sizeof(TerrainRenderItem), 8);
        if (block == nullptr)
            return;
        auto* item = new (block) TerrainRenderItem();
        item->phase = 0;
        item->rendererId = m_rendererId;
        item->flagA = 0;
        // Shadows need the consent of both the component and the shared terrain resource.
        item->flagB = component.castShadows && terrain->castShadows ? 1 : 0;
        item->stateKey = 0;
        // Generation fills the high 32 bits and index the low ones: generation 3 with index 5
        // becomes 0x300000005. The cast must come before the shift, or the generation would be
        // shifted out of a 32-bit value.
        item->entity = (static_cast<u64>(entity.generation) << 32) | entity.index;
        item->chunks = chunks;
        item->chunkCount = static_cast<u32>(set->chunks.Size());
        item->nodes = nodeCopy;
        item->nodeCount = static_cast<u32>(nodes.Size());
        item->heightView = heightView;
        item->holedChunks = holedCopy;
        // The count follows the copied pointer, so a failed copy gives zero entries instead of a
        // count beside a null pointer.
        item->holedChunkCount = holedCopy != nullptr ? static_cast<u32>(holed.Size()) : 0u;
        item->holesView = holesView;
        item->world = m_scene != nullptr ? m_scene->GetWorldMatrix(entity) : core::Float4x4::Identity();
        item->transform = item->world;
        item->heightfieldSize = field->Size();
        item->worldSize = field->WorldSize();
        item->minY = field->MinY();
        item->maxY = field->MaxY();
        for (u32 i = 0; i < kTerrainLodThresholds; ++i)
            item->lodThresholds[i] = kTerrainLodThresholdValues[i];
        item->lodThresholdCount = 7;
        item->lodBias = component.lodBias;
        if (SplatWeights* weights = terrain->weights.Get())
        {
            TerrainSplatViews splat = m_splatCache.Get(m_device, *weights, weights->Revision());
            item->splatWeightsView = splat.weights;
            item->splatIndicesView = splat.indices;
        }
        item->baseAlbedoView = ViewOf(terrain->base.albedo);
        item->baseNormalView = ViewOf(terrain->base.normal);
        item->baseOrmView = ViewOf(terrain->base.orm);
        item->baseHeightView = ViewOf(terrain->base.height);
        item->baseTileScale = terrain->base.tileScale;
        if (terrain->paletteData && terrain->paletteData->IsValid())
        {
            core::Array<f32> scales;
            scales.Reserve(terrain->palette.Size());
            // Scales are gathered in palette order, so each index refers to the same layer as in
            // the palette.
            for (const TerrainLayer& layer : terrain->palette)
                scales.PushBack(layer.tileScale);
            item->palette = m_paletteCache.Get(m_device, *terrain->paletteData, scales.AsSpan());
            // Without an albedo view the layer count is 0, whatever the palette data says.
            item->paletteLayerCount = item->palette.albedo != nullptr ? terrain->paletteData->layerCount : 0u;
        }
        item->heightBlendContrast = terrain->heightBlendContrast;
        // The bounds follow the world matrix, scale included, so that view and shadow culling keep
        // scaled terrains.
        const core::AABB& b = set->bounds;
        core::Float3 c = b.Center();
        const core::Float4x4& w = item->world;
        // The centre is multiplied as a row vector, with translation in row 3. With no rotation or
        // scale and a translation of (10, 0, 0), a centre of (1, 2, 3) becomes (11, 2, 3).
        item->boundsCenter = core::Float3(c.x * w(0, 0) + c.y * w(1, 0) + c.z * w(2, 0) + w(3, 0),
                                          c.x * w(0, 1) + c.y * w(1, 1) + c.z * w(2, 1) + w(3, 1),
                                          c.x * w(0, 2) + c.y * w(1, 2) + c.z * w(2, 2) + w(3, 2));
        item->boundsRadius = core::Float3::Length(b.Extents()) * MaxAxisScale(w);
        frame.AddItem(item);
    }

    // Carries a float through an integer argument bit for bit, so 1.0f becomes 0x3F800000 rather
    // than 1. CollectTriangles reverses it with the same memcpy, and the two must change together.
    u32 TerrainCellSizeArgument(f32 cellSize)
    {
        u32 bits = 0;
        std::memcpy(&bits, &cellSize, 4);
        return bits;
    }

    // Appends world-space triangles, three points each, for the part of one terrain near the
    // bounds. The output is not cleared, so several terrains can add to one array.
    void CollectTerrainTriangles(scene::Scene* scene, const core::AABB& bounds, f32 cellSize, core::Array<core::Float3>& out,
                                 const TerrainComponent& component, scene::EntityHandle entity)
    {
        TerrainResource* terrain = component.Terrain();
        if (terrain == nullptr || scene == nullptr)
            return;
        Heightfield* field = terrain->heightfield.Get();
        if (field == nullptr || field->Size() < 2 || !scene->IsActive(entity))
            return;
        const core::Float4x4 world = scene->GetWorldMatrix(entity);
        const core::Float2 size = field->WorldSize();
        // Local space is centred on the origin in x and z, and size.y is the extent along z.
        // Testing this box first spares distant terrains the inverse and the grid walk.
        const core::AABB local({-size.x * 0.5f, field->MinY(), -size.y * 0.5f}, {size.x * 0.5f, field->MaxY(), size.y * 0.5f});
        if (!core::AABB::Transform(local, world).Intersects(bounds))
            return;
        // The query box is refitted around the transformed bounds, so with a rotated terrain it
        // covers more than the bounds, and some triangles may lie outside them.
        const core::AABB query = core::AABB::Transform(bounds, core::Float4x4::Inverse(world));
        const i32 last = field->Size() - 1;
        // Grid coordinates become integers only once they are known finite and within the grid.
        auto toGrid = [last](f32 value, bool up) {
            if (!(value > 0.0f))
                return 0;
            if (!(value < static_cast<f32>(last)))
                return last;
            f32 rounded = up ? std::ceil(value) : std::floor(value);
            return static_cast<i32>(rounded);
        };
        core::Float2 g0 = field->LocalToGrid(query.min.x, query.min.z);
        core::Float2 g1 = field->LocalToGrid(query.max.x, query.max.z);
        const i32 x0 = toGrid(g0.x, false), z0 = toGrid(g0.y, false);
        const i32 x1 = toGrid(g1.x, true), z1 = toGrid(g1.y, true);
        // A box wholly beyond one side of the grid has both ends clamped to the same edge, which
        // leaves no cells.
        if (x0 >= x1 || z0 >= z1)
            return;
        f32 spacing = size.x / static_cast<f32>(last);
        f32 ratio = cellSize / (spacing > 0.0001f ? spacing : 0.0001f);
        // NaN, negative and tiny cell sizes take every grid line; a huge one only the box's edges.
        i32 step = ratio >= 1.0f ? (ratio < static_cast<f32>(last) ? static_cast<i32>(ratio) : last) : 1;
        core::Array<i32> columns, rows;
        // The end line is added separately so the last cell may be narrower but the range is fully
        // covered. From 3 to 12 with a step of 4, the columns are 3, 7, 11 and 12.
        for (i32 x = x0; x < x1; x += step)
            columns.PushBack(x);
        columns.PushBack(x1);
        for (i32 z = z0; z < z1; z += step)
            rows.PushBack(z);
        rows.PushBack(z1);
        auto point = [&](i32 x, i32 z) {
            core::Float2 l = field->GridToLocal(static_cast<f32>(x), static_cast<f32>(z));
            f32 h = field->HeightAt(x, z);
            return core::Float3(l.x * world(0, 0) + h * world(1, 0) + l.y * world(2, 0) + world(3, 0),
                                l.x * world(0, 1) + h * world(1, 1) + l.y * world(2, 1) + world(3, 1),
                                l.x * world(0, 2) + h * world(1, 2) + l.y * world(2, 2) + world(3, 2));
        };
        for (usize r = 0; r + 1 < rows.Size(); ++r)
        {
            const i32 za = rows[r], zb = rows[r + 1];
            for (usize c = 0; c + 1 < columns.Size(); ++c)
            {
                const i32 xa = columns[c], xb = columns[c + 1];
                // A coarse cell is dropped whole if it touches a hole, so larger steps widen the
                // gap around it.
                if (field->AnyHoleIn(xa, za, xb, zb))
                    continue;
                // Both triangles share the a-d diagonal and run in the same winding order;
                // reordering the points of one would flip its facing.
                const core::Float3 a = point(xa, za), b = point(xa, zb), d = point(xb, zb), e = point(xb, za);
                out.PushBack(a);
                out.PushBack(b);
                out.PushBack(d);
                out.PushBack(a);
                out.PushBack(d);
                out.PushBack(e);
            }
        }
    }

    void TerrainStorage::CollectTriangles(scene::Scene* scene, const core::AABB& bounds, u32 cellSizeBits,
                                          core::Array<core::Float3>& out)
    {
        f32 cellSize = 0.0f;
        std::memcpy(&cellSize, &cellSizeBits, 4);
        ForEach([&](TerrainComponent& component, scene::EntityHandle entity) {
            CollectTerrainTriangles(scene, bounds, cellSize, out, component, entity);
        });
    }

    void TerrainStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](TerrainComponent& c, scene::EntityHandle) { c.terrain.Resolve(*resources); });
    }

    void TerrainStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (TerrainComponent* c = Get(entity))
            c->terrain.Resolve(*resources);
    }

    // Passes the component's type information along with its address, so no resource field is
    // named here.
    void TerrainStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](TerrainComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<TerrainComponent>(), &c, ids);
        });
    }

    void CreateTerrainSystems(scene::Scene* scene)
    {
        if (scene != nullptr)
            scene->CreateSystem<TerrainStorage>();
    }

    // The statics are built on the first call and last for the program. The module's span points
    // at groups, so that array must be static too, and the length 2 must match its entries.
    const scene::SceneModule& TerrainSceneModule()
    {
        static const resource::ResourceFactoryGroup* const groups[] = {&TerrainResourceGroup(),
                                                                       &HeightfieldResourceGroup()};
        static const scene::SceneModule module{"terrain", {}, &CreateTerrainSystems, &RegisterTerrainModuleTypes,
                                               nullptr,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 2)};
        return module;
    }
} // namespace terrain
