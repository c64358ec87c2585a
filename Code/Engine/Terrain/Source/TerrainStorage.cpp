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

#include <cstring>

namespace terrain
{
    TerrainStorage::TerrainStorage() : ComponentStorage<TerrainComponent>(core::StringView("terrain"))
    {
        RegisterTerrainModuleTypes();
    }

    TerrainStorage::~TerrainStorage() { Disconnect(); }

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

    TerrainChunkSet* TerrainStorage::ChunkSetFor(const Heightfield& field)
    {
        core::UniquePtr<TerrainChunkSet>* found = m_chunkSets.Find(field.Id());
        if (found != nullptr && (*found) && (*found)->revision == field.Revision())
            return found->Get();
        core::UniquePtr<TerrainChunkSet> set = core::MakeUnique<TerrainChunkSet>(core::DefaultAllocator());
        if (!set)
            return nullptr;
        BuildVegetationChunks(field, set->chunks);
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
            std::memcpy(block, source, sizeof(T) * count);
            return static_cast<const T*>(block);
        }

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
        const u64 revision = field->Revision();
        rhi::TextureView* heightView = m_heightCache.Get(m_device, *field, revision);
        if (heightView == nullptr)
            return;
        core::Span<const TerrainChunkTreeNode> nodes = set->tree.Nodes();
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
        item->flagB = component.castShadows && terrain->castShadows ? 1 : 0;
        item->stateKey = 0;
        item->entity = (static_cast<u64>(entity.generation) << 32) | entity.index;
        item->chunks = chunks;
        item->chunkCount = static_cast<u32>(set->chunks.Size());
        item->nodes = nodeCopy;
        item->nodeCount = static_cast<u32>(nodes.Size());
        item->heightView = heightView;
        item->holedChunks = holedCopy;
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
            for (const TerrainLayer& layer : terrain->palette)
                scales.PushBack(layer.tileScale);
            item->palette = m_paletteCache.Get(m_device, *terrain->paletteData, scales.AsSpan());
            item->paletteLayerCount = item->palette.albedo != nullptr ? terrain->paletteData->layerCount : 0u;
        }
        item->heightBlendContrast = terrain->heightBlendContrast;
        // The bounds follow the world matrix, scale included, so that view and shadow culling keep
        // scaled terrains.
        const core::AABB& b = set->bounds;
        core::Float3 c = b.Center();
        const core::Float4x4& w = item->world;
        item->boundsCenter = core::Float3(c.x * w(0, 0) + c.y * w(1, 0) + c.z * w(2, 0) + w(3, 0),
                                          c.x * w(0, 1) + c.y * w(1, 1) + c.z * w(2, 1) + w(3, 1),
                                          c.x * w(0, 2) + c.y * w(1, 2) + c.z * w(2, 2) + w(3, 2));
        item->boundsRadius = core::Float3::Length(b.Extents()) * MaxAxisScale(w);
        frame.AddItem(item);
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
