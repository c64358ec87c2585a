/*
 * Turns the vegetation layers attached to a terrain into instanced render items and into static
 * trunk colliders. Both passes walk the components, gather the terrain's inputs and call
 * PrepareLayerCache, which compares ids, revisions and hashes with the cached ones and marks stale
 * batches dirty; BuildVegetationBatch then refills those and EvictOverBudget limits what a
 * procedural layer holds. The passes share the layer caches and a use clock, which each advances
 * at its start so that batches of the current pass can be told from older ones. Regions recorded
 * by MarkRegionDirty narrow a rebuild to the chunks they touch and last until Extract ends. A
 * layer yields nothing until its mesh reference has resolved.
 */
#include "Terrain/VegetationStorage.h"

#include "Assets/StaticMesh.h"
#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Materials/Material.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/MeshExtract.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRef.h"
#include "Scene/Scene.h"
#include "Terrain/TerrainStorage.h"
#include "TerrainData/TerrainResource.h"
#include "TerrainData/VegetationMask.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/SplatWeights.h"

#include <cstring>
#include <new>

namespace terrain
{
    namespace
    {
        // Counts the starting entity too, so at most 63 parents above it are looked at, and the
        // walk ends however long the parent chain is.
        constexpr u32 kMaxTerrainSearch = 64;

        // Row-vector convention: row 3 holds the translation, so the point (1, 0, 0) lands on row
        // 0 plus row 3. The fourth column is ignored, which fits affine matrices only.
        core::Float3 TransformPoint(const core::Float3& p, const core::Float4x4& m)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        // All sixteen equal; a NaN anywhere counts as a change.
        bool SameMatrix(const core::Float4x4& a, const core::Float4x4& b)
        {
            for (u32 i = 0; i < 16; ++i)
            {
                if (!(a.m[i] == b.m[i]))
                    return false;
            }
            return true;
        }

        // A Guid is set but nothing has arrived yet (its load is queued or has not been asked for).
        template <class T>
        bool IsPending(const resource::ResourceRef<T>& reference)
        {
            // No Guid means there is nothing to wait for, and a pointer means the wait is over.
            if (reference.Id().IsNil() || reference.Get() != nullptr)
                return false;
            const resource::ResourceHandle* handle = reference.Handle();
            // In any other state with no resource to show for it, the reference counts as settled,
            // so a caller that waits on it does not wait for good.
            return handle == nullptr || handle->State() == resource::ResourceHandleState::Unbound ||
                   handle->State() == resource::ResourceHandleState::Loading;
        }

        // Everything about the terrain under a component that a pass needs; false when it is not there.
        bool GatherInputs(scene::Scene* scene, TerrainVegetationComponent& component, scene::EntityHandle entity,
                          VegetationLayerInputs& in, const TerrainResource** terrainOut)
        {
            // The entity that holds the terrain component, which may be the vegetation entity
            // itself or one of its ancestors.
            scene::EntityHandle carrier;
            const TerrainComponent* terrainComponent = FindTerrainAncestor(scene, entity, &carrier);
            const TerrainResource* terrain = terrainComponent != nullptr ? terrainComponent->Terrain() : nullptr;
            // Written before the checks below can fail, so the caller gets the terrain (or null)
            // even when the result is false. On true it is non-null.
            if (terrainOut != nullptr)
                *terrainOut = terrain;
            const Heightfield* field = terrain != nullptr ? terrain->heightfield.Get() : nullptr;
            // The heightfield is the one required input; the weights and the mask gathered below
            // may be null.
            if (field == nullptr || field->IsEmpty())
                return false;
            in.entity = entity;
            in.field = field;
            in.weights = terrain->weights.Get();
            in.mask = component.mask.Get();
            in.entityGuid = scene->GetGuid(entity);
            // The matrix is the terrain carrier's, not the vegetation entity's own: chunks and
            // instances live in terrain space, and an offset on the vegetation entity does not
            // move them.
            in.world = scene->GetWorldMatrix(carrier);
            return true;
        }
    } // namespace

    // Covers the layer meshes, their materials and the component's mask. The terrain's heightfield
    // and weights are not resolved here.
    void ResolveVegetationResources(resource::ResourceManager& resources, TerrainVegetationComponent& component)
    {
        // Takes the common base, so procedural and prop layers go through the same steps.
        auto resolveLayer = [&resources](VegetationLayerBase& layer) {
            layer.mesh.Resolve(resources);
            for (render::MaterialRef& material : layer.materials)
                material.Resolve(resources);
        };
        for (ProceduralVegetationLayer& layer : component.proceduralLayers)
            resolveLayer(layer);
        for (PropVegetationLayer& layer : component.propLayers)
            resolveLayer(layer);
        component.mask.Resolve(resources);
    }

    // The search starts at the entity itself and climbs, so the nearest terrain wins. The carrier
    // is written only on success; on null it keeps whatever the caller put there.
    const TerrainComponent* FindTerrainAncestor(scene::Scene* scene, scene::EntityHandle entity, scene::EntityHandle* carrier)
    {
        TerrainStorage* terrains = scene != nullptr ? scene->GetSystem<TerrainStorage>() : nullptr;
        if (terrains == nullptr)
            return nullptr;
        scene::EntityHandle current = entity;
        for (u32 depth = 0; depth < kMaxTerrainSearch && current.IsValid(); ++depth)
        {
            if (const TerrainComponent* found = terrains->Get(current))
            {
                if (carrier != nullptr)
                    *carrier = current;
                return found;
            }
            current = scene->GetParent(current);
        }
        return nullptr;
    }

    TerrainVegetationStorage::TerrainVegetationStorage()
        : ComponentStorage<TerrainVegetationComponent>(core::StringView("terrainVegetation"))
    {
        // Runs for each storage constructed, and the scene module below hands out the same
        // function, so the registration has to tolerate repeated calls.
        RegisterVegetationTypes();
    }

    TerrainVegetationStorage::~TerrainVegetationStorage() = default;

    void TerrainVegetationStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](TerrainVegetationComponent& c, scene::EntityHandle) { ResolveVegetationResources(*resources, c); });
    }

    // Same work as LoadResources for a single entity; an entity without the component is ignored.
    void TerrainVegetationStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (TerrainVegetationComponent* c = Get(entity))
            ResolveVegetationResources(*resources, *c);
    }

    // ---- Layer caches

    VegetationLayerCache* TerrainVegetationStorage::FindLayerCache(scene::EntityHandle entity, u32 layerKey)
    {
        // The key only picks a bucket. Different entity and layer pairs may share one, so the loop
        // below compares both parts before accepting a cache.
        core::Array<core::UniquePtr<VegetationLayerCache>>* bucket = m_layerCaches.Find(LayerCacheKey(entity, layerKey));
        if (bucket == nullptr)
            return nullptr;
        for (core::UniquePtr<VegetationLayerCache>& cache : *bucket)
        {
            if (cache->entity == entity && cache->layerKey == layerKey)
                return cache.Get();
        }
        return nullptr;
    }

    // The returned reference survives later insertions: each cache has its own heap allocation,
    // and a growing bucket moves just the owning pointers.
    VegetationLayerCache& TerrainVegetationStorage::FindOrCreateLayerCache(scene::EntityHandle entity, u32 layerKey)
    {
        if (VegetationLayerCache* found = FindLayerCache(entity, layerKey))
            return *found;
        const u64 key = LayerCacheKey(entity, layerKey);
        core::Array<core::UniquePtr<VegetationLayerCache>>* bucket = m_layerCaches.Find(key);
        if (bucket == nullptr)
            bucket = m_layerCaches.Insert(key, core::Array<core::UniquePtr<VegetationLayerCache>>());
        core::UniquePtr<VegetationLayerCache> cache = core::MakeUnique<VegetationLayerCache>(core::DefaultAllocator());
        cache->entity = entity;
        cache->layerKey = layerKey;
        // Taken before the move, because the local owner is empty afterwards.
        VegetationLayerCache& made = *cache;
        bucket->PushBack(std::move(cache));
        // Counted by hand and paired with the decrement in Extract's sweep; code that adds or
        // removes caches elsewhere must keep the two in step.
        ++m_layerCacheCount;
        return made;
    }

    // Brings a cache up to date without building anything. A changed identity (field, entity, mesh
    // or parameters) resets it, changed content only marks batches dirty, and a changed matrix
    // only refreshes world data. Null means there is no mesh to work with.
    VegetationLayerCache* TerrainVegetationStorage::PrepareLayerCache(const VegetationLayerInputs& in, u32 layerKey,
                                                                      const VegetationLayerBase& layer,
                                                                      const VegetationPlacementParams& params,
                                                                      core::Span<const core::Float4x4> placed)
    {
        VegetationLayerCache& cache = FindOrCreateLayerCache(in.entity, layerKey);
        const assets::StaticMesh* mesh = layer.mesh.Get();
        if (mesh == nullptr)
        {
            // A mesh still on its way is no fault: it draws once it arrives.
            const resource::ResourceHandle* handle = layer.mesh.Handle();
            const bool loading = handle != nullptr && (handle->State() == resource::ResourceHandleState::Loading ||
                                                       handle->State() == resource::ResourceHandleState::Unbound);
            // A layer with no mesh assigned stays silent, and an unresolved one is reported once.
            // The flag is cleared when the mesh resolves, so a later loss is reported again.
            if (layer.mesh.Id().IsNil() || cache.meshWarned || loading)
                return nullptr;
            cache.meshWarned = true;
            core::Log(core::LogLevel::Warning, "Vegetation", "{} ('{}'): its mesh reference does not resolve (a deleted, uncooked or stale asset) - "
                                           "nothing will draw",
                             DescribeLayer(layerKey), layer.name);
            return nullptr;
        }
        cache.meshWarned = false;
        const u64 paramsHash = HashPlacementParams(params);
        // Empty chunks mean first use. The reset comes before the assignments below so that the
        // stored hash and mesh id describe the new chunks.
        if (cache.chunks.IsEmpty() || cache.heightfieldId != in.field->Id() || !(cache.entityGuid == in.entityGuid) ||
            cache.meshId != mesh->Id() || cache.paramsHash != paramsHash)
        {
            ResetLayerCache(cache, *in.field, in.entityGuid, layerKey);
            cache.paramsHash = paramsHash;
            cache.meshId = mesh->Id();
            cache.budgetWarned = false;
        }
        const bool isProp = IsPropLayerKey(layerKey);
        // Procedural layers have no placed list, so theirs is a constant 0 and nothing is hashed.
        const u64 placedHash = isProp ? HashPlacedInstances(placed) : 0;
        if (placedHash != cache.placedHash)
        {
            // A moved instance can leave one chunk and enter another, and the hash does not tell
            // which, so all of them are selected again.
            MarkAllBatchesDirty(cache);
            cache.placedHash = placedHash;
        }
        // Zeros stand in for an absent map, so assigning or removing weights or a mask shows up as
        // a change just like an edit does.
        const u64 splatId = in.weights != nullptr ? in.weights->Id() : 0, splatRevision = in.weights != nullptr ? in.weights->Revision() : 0;
        const u64 maskId = in.mask != nullptr ? in.mask->Id() : 0, maskRevision = in.mask != nullptr ? in.mask->Revision() : 0;
        if (cache.heightfieldRevision != in.field->Revision() || cache.splatId != splatId || cache.splatRevision != splatRevision ||
            cache.maskId != maskId || cache.maskRevision != maskRevision)
        {
            // Without recorded regions the extent of the change is unknown and the whole layer is
            // rebuilt. With them, only the touched chunks are. MarkRegionDirty therefore has to be
            // called before the first pass that sees the new revision, since the revisions are
            // stored below and the next comparison finds no difference.
            if (m_dirtyRegions.IsEmpty())
                MarkAllBatchesDirty(cache);
            else
            {
                core::Array<u32> touched;
                for (const VegetationDirtyRect& rect : m_dirtyRegions)
                    ChunksTouched(rect, cache.chunksPerSide, touched);
                for (u32 index : touched)
                {
                    if (index < cache.batches.Size())
                        cache.batches[index].dirty = true;
                }
            }
            cache.heightfieldRevision = in.field->Revision();
            cache.splatId = splatId;
            cache.splatRevision = splatRevision;
            cache.maskId = maskId;
            cache.maskRevision = maskRevision;
        }
        // Nothing moved, so the world instances still hold. A matrix containing NaN never compares
        // equal and is refreshed on each call.
        if (cache.worldValid && SameMatrix(cache.world, in.world))
            return &cache;
        cache.world = in.world;
        cache.worldValid = true;
        // The new matrix must already be in the cache here, as UpdateBatchWorld receives no other.
        // Unbuilt batches have no local instances yet; theirs are transformed at the end of
        // BuildVegetationBatch.
        for (VegetationBatch& batch : cache.batches)
        {
            if (batch.built)
                UpdateBatchWorld(cache, batch);
        }
        return &cache;
    }

    // Replaces the contents of one batch, either selecting from the placed instances or scattering
    // anew, and keeps the layer's instance total in step. The cache must have come through
    // PrepareLayerCache first, because its chunks and world matrix are used as they are.
    void TerrainVegetationStorage::BuildVegetationBatch(VegetationLayerCache& cache, u32 index, const VegetationLayerInputs& in,
                                                        const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                                                        const core::AABB& meshBounds, core::Span<const core::Float4x4> placed)
    {
        if (index >= cache.batches.Size() || index >= cache.chunks.Size())
            return;
        VegetationBatch& batch = cache.batches[index];
        VegetationScatterResult result;
        if (IsPropLayerKey(cache.layerKey))
            SelectPlacedInstances(cache.chunks[index], cache.chunks[0], cache.chunksPerSide, *in.field, placed, params, meshBounds,
                                  result);
        else
            ScatterVegetationChunk(batch.seed, cache.chunks[index], *in.field, in.weights, in.mask, params, meshBounds, result);
        // Warned once per cache until a reset, as neighbouring chunks with the same parameters
        // would otherwise repeat the message.
        if (result.overBudget && !cache.budgetWarned)
        {
            cache.budgetWarned = true;
            core::Log(core::LogLevel::Warning, "Vegetation", "{} over budget: {} instances/m2 wanted, {} used (maxInstancesPerChunk = {})",
                             DescribeLayer(cache.layerKey), params.density, result.density, layer.maxInstancesPerChunk);
        }
        // A rebuild replaces instances rather than adding to them, so the old count is taken off
        // before the move below overwrites it. With a total of 1000, 300 held and 250 new, it goes
        // to 700 and then 950. The comparison keeps the unsigned total from wrapping below zero.
        if (batch.built)
        {
            const u64 held = batch.localInstances.Size();
            cache.builtInstances = cache.builtInstances > held ? cache.builtInstances - held : 0;
        }
        batch.localInstances = std::move(result.instances);
        cache.builtInstances += batch.localInstances.Size();
        batch.localBounds = result.bounds;
        batch.built = true;
        batch.dirty = false;
        // Stamped with the current pass, which keeps evictions made for other chunks of the same
        // pass from choosing this batch.
        batch.lastUsed = m_useClock;
        UpdateBatchWorld(cache, batch);
        ++m_chunkBuilds;
    }

    // Releases the least recently used batches until the layer is within its limit. False means
    // the kept batch itself was given up, so the caller must not draw it. Example: with a limit of
    // 1000 and 1200 held, releasing an old batch of 300 leaves 900 and returns true.
    bool TerrainVegetationStorage::EvictOverBudget(VegetationLayerCache& cache, u32 kept)
    {
        // Prop layers hold what their document placed, each instance once: nothing to bound.
        if (IsPropLayerKey(cache.layerKey))
            return true;
        while (cache.builtInstances > m_builtInstancesPerLayer)
        {
            VegetationBatch* oldest = nullptr;
            for (u32 i = 0; i < cache.batches.Size(); ++i)
            {
                VegetationBatch& batch = cache.batches[i];
                // Batches drawn this pass are in the frame's items: they stay until it is over.
                if (i == kept || !batch.built || batch.lastUsed >= m_useClock)
                    continue;
                // The smallest clock value is the oldest use; on a tie the lower index goes.
                if (oldest == nullptr || batch.lastUsed < oldest->lastUsed)
                    oldest = &batch;
            }
            if (oldest == nullptr)
            {
                // Everything else is unbuilt or used in this pass, so the kept batch is the last
                // candidate. If it is not built either, the loop must stop here although the total
                // is still over the limit, or it would never end.
                if (kept >= cache.batches.Size() || !cache.batches[kept].built)
                    return true;
                ReleaseBatch(cache, cache.batches[kept]);
                ++m_batchEvictions;
                return false;
            }
            ReleaseBatch(cache, *oldest);
            ++m_batchEvictions;
        }
        return true;
    }

    // A region for which no rect comes back is dropped. Recorded rects stay until the end of the
    // next Extract, so each layer it prepares can see them.
    void TerrainVegetationStorage::MarkRegionDirty(f32 uMin, f32 vMin, f32 uMax, f32 vMax, i32 size)
    {
        VegetationDirtyRect rect;
        if (DirtyRectFromRegion(uMin, vMin, uMax, vMax, size, rect))
            m_dirtyRegions.PushBack(rect);
    }

    // A layer with no mesh assigned counts as resolved. One whose mesh never arrives keeps the
    // answer false, so a caller should not wait on this without a limit.
    bool TerrainVegetationStorage::MeshesResolved()
    {
        bool resolved = true;
        ForEach([&resolved](TerrainVegetationComponent& c, scene::EntityHandle) {
            for (const ProceduralVegetationLayer& layer : c.proceduralLayers)
                resolved = resolved && (layer.mesh.Id().IsNil() || layer.mesh.Get() != nullptr);
            for (const PropVegetationLayer& layer : c.propLayers)
                resolved = resolved && (layer.mesh.Id().IsNil() || layer.mesh.Get() != nullptr);
        });
        return resolved;
    }

    // Counts whole batches that are built and not empty, whether or not they were drawn, and
    // before any distance fade thins them.
    void TerrainVegetationStorage::Statistics(u64& batches, u64& instances) const
    {
        batches = instances = 0;
        for (const auto& entry : m_layerCaches)
        {
            for (const core::UniquePtr<VegetationLayerCache>& cache : entry.value)
            {
                for (const VegetationBatch& batch : cache->batches)
                {
                    if (batch.built && !batch.worldInstances.IsEmpty())
                    {
                        ++batches;
                        instances += batch.worldInstances.Size();
                    }
                }
            }
        }
    }

    // ---- Extraction

    void TerrainVegetationStorage::Extract(render::ExtractFrame& frame)
    {
        core::ProfileScope scope("Vegetation.Extract");
        if (m_scene == nullptr)
            return;
        // Advanced before any batch is touched, so that a last use equal to the clock means this
        // pass.
        ++m_useClock;
        // First half of a mark and sweep: the flags are cleared here, set again by ExtractLayer or
        // TouchAll, and caches left unmarked are removed below.
        for (auto& entry : m_layerCaches)
        {
            for (core::UniquePtr<VegetationLayerCache>& cache : entry.value)
                cache->touched = false;
        }
        // One allowance for the whole pass, handed down by reference. Components and layers
        // visited early use it first; chunks that miss out stay dirty and are tried again in a
        // later pass.
        i32 budget = m_chunkBuildsPerExtract;
        m_scatteredThisExtract = 0;
        m_scatterBuildsThisExtract = 0;
        ForEach([&](TerrainVegetationComponent& component, scene::EntityHandle entity) {
            ExtractComponent(frame, component, entity, budget);
        });
        // Caches no component visited this pass belong to removed components or layers.
        core::Array<u64> emptied;
        for (auto& entry : m_layerCaches)
        {
            core::Array<core::UniquePtr<VegetationLayerCache>>& bucket = entry.value;
            // Runs backwards so that a removal shifts only entries already checked. The index is
            // one above the element, which lets the unsigned counter stop at 0 without wrapping.
            for (usize i = bucket.Size(); i > 0; --i)
            {
                if (!bucket[i - 1]->touched)
                {
                    bucket.RemoveAt(i - 1);
                    --m_layerCacheCount;
                }
            }
            if (bucket.IsEmpty())
                emptied.PushBack(entry.key);
        }
        // Erased after the loop, because removing entries from the map while iterating over it
        // would disturb the iteration.
        for (u64 key : emptied)
            m_layerCaches.Erase(key);
        // Only now have all the layers had a chance to read the regions; clearing sooner would
        // make the later ones rebuild in full.
        m_dirtyRegions.Clear();
    }

    // Keeps the caches of a component that cannot draw at the moment alive through the sweep, so
    // showing it again does not scatter everything anew.
    void TerrainVegetationStorage::TouchAll(const TerrainVegetationComponent& component, scene::EntityHandle entity)
    {
        for (u32 i = 0; i < component.proceduralLayers.Size(); ++i)
            FindOrCreateLayerCache(entity, ProceduralLayerKey(i)).touched = true;
        for (u32 i = 0; i < component.propLayers.Size(); ++i)
            FindOrCreateLayerCache(entity, PropLayerKey(i)).touched = true;
    }

    void TerrainVegetationStorage::ExtractComponent(render::ExtractFrame& frame, TerrainVegetationComponent& component,
                                                    scene::EntityHandle entity, i32& budget)
    {
        VegetationLayerInputs in;
        if (!component.visible || !m_scene->IsActive(entity) || !GatherInputs(m_scene, component, entity, in, nullptr))
        {
            TouchAll(component, entity);
            return;
        }
        for (u32 i = 0; i < component.proceduralLayers.Size(); ++i)
        {
            // The cache key comes from the layer's index. After a removal the following layers
            // find their predecessor's cache, and PrepareLayerCache resets it where the mesh or
            // parameters differ.
            const ProceduralVegetationLayer& layer = component.proceduralLayers[i];
            ExtractLayer(frame, in, ProceduralLayerKey(i), layer, layer.PlacementParams(), {}, budget);
        }
        for (u32 i = 0; i < component.propLayers.Size(); ++i)
        {
            const PropVegetationLayer& layer = component.propLayers[i];
            ExtractLayer(frame, in, PropLayerKey(i), layer, layer.PlacementParams(), layer.instances.AsSpan(), budget);
        }
    }

    // For each chunk the order is: cull by distance, build if dirty, fade, then emit an item. The
    // items point into the cache's matrices and materials, so these must stay put until the frame
    // has been consumed.
    void TerrainVegetationStorage::ExtractLayer(render::ExtractFrame& frame, const VegetationLayerInputs& in, u32 layerKey,
                                                const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                                                core::Span<const core::Float4x4> placed, i32& budget)
    {
        // Marked before the visibility test, so a hidden layer keeps its cache.
        FindOrCreateLayerCache(in.entity, layerKey).touched = true;
        if (!layer.visible)
            return;
        VegetationLayerCache* cache = PrepareLayerCache(in, layerKey, layer, params, placed);
        if (cache == nullptr)
            return;
        const assets::StaticMesh* mesh = layer.mesh.Get();
        const bool hasView = frame.CameraPositionValid();
        const core::Float3 view = frame.CameraPosition();
        // The largest axis scale keeps the scaled bounding sphere around the chunk even when the
        // terrain is scaled unevenly.
        const f32 maxScale = MaxAxisScale(in.world);
        const bool isProp = IsPropLayerKey(layerKey);

        // The cache holds references to the materials, which keeps alive the raw pointers that the
        // items carry.
        cache->materials.Resize(layer.materials.Size());
        for (usize i = 0; i < layer.materials.Size(); ++i)
            cache->materials[i] = core::Ref<materials::Material>(layer.materials[i].Get());
        // The first material alone decides the phase and the state key, also for a mesh with
        // several.
        const materials::Material* first = cache->materials.IsEmpty() ? nullptr : cache->materials[0].Get();
        const u32 key = VegetationBatchKey(mesh, first);

        for (u32 o = 0; o < cache->batches.Size(); ++o)
        {
            VegetationBatch& batch = cache->batches[o];
            f32 distance = 0.0f;
            // Without a valid camera nothing is culled or faded, and the distance stays 0.
            if (hasView)
            {
                core::Float3 center = batch.worldCenter;
                f32 radius = batch.worldRadius;
                // An unbuilt batch has no instance bounds yet, so the chunk's own box stands in.
                // This decides the cull before any build is paid for, and far chunks do not use up
                // the pass's allowance.
                if (!batch.built)
                {
                    center = TransformPoint(cache->chunks[o].bounds.Center(), in.world);
                    radius = core::Float3::Length(cache->chunks[o].bounds.Extents()) * maxScale;
                }
                // Distance to the surface of the sphere, or 0 with the camera inside it. A centre
                // 120 away with radius 20 gives 100, which a fadeEnd of 100 already culls because
                // the test below is strict.
                const f32 gap = core::Float3::Length(core::Float3::Sub(view, center)) - radius;
                distance = gap > 0.0f ? gap : 0.0f;
                // A NaN distance (a degenerate matrix) culls the chunk as well.
                if (!(distance < layer.fadeEnd))
                    continue;
            }
            if (batch.dirty)
            {
                // A procedural chunk is built when the pass has builds left and the most it could
                // scatter still fits the pass's instance bound (the pass's first build always goes).
                const u64 bound = isProp ? 0 : VegetationScatterBound(cache->chunks[o], params);
                // The test uses the worst case, while the running total adds what was really
                // scattered. With a limit of 10000 and 9000 scattered, a chunk bounded at 1500
                // waits but a later one bounded at 800 still goes.
                const bool fits = m_scatterBuildsThisExtract == 0 || m_scatteredThisExtract + bound <= m_scatteredPerExtract;
                // Prop layers bypass both limits, as they only select from instances that already
                // exist.
                if (isProp || (budget > 0 && fits))
                {
                    BuildVegetationBatch(*cache, o, in, layer, params, mesh->Bounds(), placed);
                    if (!isProp)
                    {
                        --budget;
                        ++m_scatterBuildsThisExtract;
                        m_scatteredThisExtract += batch.localInstances.Size();
                    }
                    // The fresh batch itself was released to stay within the layer's limit, so
                    // there is nothing left to draw.
                    if (!EvictOverBudget(*cache, o))
                        continue;
                }
                else if (!batch.built)
                    continue;
            }
            u32 n = static_cast<u32>(batch.worldInstances.Size());
            if (n == 0)
                continue;
            const f32 fade = hasView ? FadeFactor(distance, layer.fadeStart, layer.fadeEnd) : 1.0f;
            if (!(fade > 0.0f))
                continue;
            if (fade < 1.0f)
            {
                // Thinning just shortens the prefix that is drawn; the batch's instance array
                // stays as it is.
                n = FadedCount(n, fade);
                if (n == 0)
                    continue;
            }
            void* memory = frame.Allocate(sizeof(render::InstancedRenderItem), 8);
            if (memory == nullptr)
                return;
            // Protects the matrices this item points to from evictions later in the pass. Batches
            // skipped above keep their older stamp, unless they were just built, and so are the
            // first to go.
            batch.lastUsed = m_useClock;
            auto* item = new (memory) render::InstancedRenderItem();
            frame.AddItem(item);
            item->rendererId = m_meshRendererId;
            item->phase = render::MaterialPhase(first, 0.0f);
            item->boundsCenter = batch.worldCenter;
            item->boundsRadius = batch.worldRadius;
            item->stateKey = key;
            item->flagB = layer.castShadows ? 1 : 0;
            item->entity = in.entity.ToU64();
            item->mesh = mesh;
            item->material = first;
            if (cache->materials.Size() >= 2)
            {
                // Reads the array of references as an array of raw pointers, which holds only
                // while a Ref consists of exactly one pointer. A single material travels in the
                // field above instead.
                item->materials = reinterpret_cast<const materials::Material* const*>(cache->materials.Data());
                item->materialCount = static_cast<u32>(cache->materials.Size());
            }
            item->flagC = 1;
            item->instanceSetId = batch.seed;
            item->instanceMatrices = batch.worldInstances.Data();
            // The mesh renderer uploads the whole batch (reserved[0]) and draws the faded prefix.
            item->instanceCount = n;
            item->reserved[0] = static_cast<u32>(batch.worldInstances.Size());
            item->instanceVersion = batch.version;
        }
    }

    // ---- Trunks

    bool TerrainVegetationStorage::GetColliders(scene::Scene* scene, core::Array<physics::StaticCollider>& out)
    {
        if (m_scene == nullptr)
            return true;
        if (scene == nullptr)
            scene = m_scene;
        ++m_useClock;
        bool ready = true;
        ForEach([&](TerrainVegetationComponent& component, scene::EntityHandle entity) {
            // The call stands left of the operator so that it runs for each component; the other
            // way round, one unready component would skip all that follow.
            ready = CollectComponentTrunks(scene, component, entity, out) && ready;
        });
        return ready;
    }

    // True means there is nothing to wait for, which includes having no solid layer, an inactive
    // entity or no terrain above it. Visibility is not consulted, so a hidden layer still yields
    // trunks.
    bool TerrainVegetationStorage::CollectComponentTrunks(scene::Scene* scene, TerrainVegetationComponent& component,
                                                          scene::EntityHandle entity, core::Array<physics::StaticCollider>& out)
    {
        bool solid = false;
        for (const ProceduralVegetationLayer& layer : component.proceduralLayers)
            solid = solid || layer.collisionRadius > 0.0f;
        for (const PropVegetationLayer& layer : component.propLayers)
            solid = solid || layer.collisionRadius > 0.0f;
        if (!solid || !scene->IsActive(entity))
            return true;
        scene::EntityHandle carrier;
        const TerrainComponent* terrainComponent = FindTerrainAncestor(scene, entity, &carrier);
        if (terrainComponent == nullptr)
            return true;
        const TerrainResource* terrain = nullptr;
        VegetationLayerInputs in;
        // The terrain component exists but its heightfield is missing or empty: this counts as not
        // ready, unlike having no terrain at all.
        if (!GatherInputs(scene, component, entity, in, &terrain))
            return false;
        // Scattering without weights or a mask that are still on their way would place trunks
        // where the finished vegetation has none.
        if (IsPending(terrain->weights) || IsPending(component.mask))
            return false;
        bool ready = true;
        auto collect = [&](u32 key, const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                           core::Span<const core::Float4x4> placed) {
            if (!(layer.collisionRadius > 0.0f))
                return;
            if (IsPending(layer.mesh))
            {
                // Only this layer is put off; the others are still collected in the same call.
                ready = false;
                return;
            }
            VegetationLayerCache* cache = PrepareLayerCache(in, key, layer, params, placed);
            // A non-null cache implies a resolved mesh, so the dereference here holds.
            if (cache != nullptr)
                CollectLayerTrunks(*cache, in, layer, params, placed, layer.mesh.Get()->Bounds(), out);
        };
        for (u32 i = 0; i < component.proceduralLayers.Size(); ++i)
            collect(ProceduralLayerKey(i), component.proceduralLayers[i], component.proceduralLayers[i].PlacementParams(), {});
        for (u32 i = 0; i < component.propLayers.Size(); ++i)
            collect(PropLayerKey(i), component.propLayers[i], component.propLayers[i].PlacementParams(),
                    component.propLayers[i].instances.AsSpan());
        return ready;
    }

    void TerrainVegetationStorage::CollectLayerTrunks(VegetationLayerCache& cache, const VegetationLayerInputs& in,
                                                      const VegetationLayerBase& layer, const VegetationPlacementParams& params,
                                                      core::Span<const core::Float4x4> placed, const core::AABB& meshBounds,
                                                      core::Array<physics::StaticCollider>& out)
    {
        // Works chunk by chunk, building, copying and then evicting, so a large procedural layer
        // need not be held in full. The eviction's result is not needed, as nothing reads the
        // batch after that.
        for (u32 o = 0; o < cache.batches.Size(); ++o)
        {
            if (cache.batches[o].dirty)
                BuildVegetationBatch(cache, o, in, layer, params, meshBounds, placed);
            for (const core::Float4x4& m : cache.batches[o].worldInstances)
            {
                // The length of row 0 is the scale along the local x axis and is used for both
                // radius and height, which is exact for uniform scaling. A row of (0, 2, 0) gives
                // 2, turning a radius of 0.25 into 0.5 and a height of 4 into 8.
                const f32 scale = core::Float3::Length(core::Float3(m(0, 0), m(0, 1), m(0, 2)));
                physics::StaticCollider trunk;
                trunk.base = core::Float3(m(3, 0), m(3, 1), m(3, 2));
                trunk.radius = layer.collisionRadius * scale;
                trunk.height = layer.collisionHeight * scale;
                trunk.collisionGroup = layer.collisionGroup;
                out.PushBack(trunk);
            }
            // The trunks are copied out: the batch may give its instances back at once.
            EvictOverBudget(cache, o);
        }
    }

    // Matches the callback slot of the scene module below; a null scene is ignored.
    void CreateVegetationSystems(scene::Scene* scene)
    {
        if (scene != nullptr)
            scene->CreateSystem<TerrainVegetationStorage>();
    }

    const scene::SceneModule& VegetationSceneModule()
    {
        // Static because the module keeps a span over this array rather than a copy. Both are
        // initialised on the first call and live until the program ends, so the returned reference
        // stays valid.
        static const resource::ResourceFactoryGroup* const groups[] = {&VegetationResourceGroup()};
        static const scene::SceneModule module{"vegetation", {}, &CreateVegetationSystems, &RegisterVegetationTypes, nullptr,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        return module;
    }
} // namespace terrain
