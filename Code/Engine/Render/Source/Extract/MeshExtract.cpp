/*
 * Turns the mesh components of a scene into render items, spread over job threads when there are
 * enough of them. ExtractMeshes cuts the dense component array into ranges; ExtractMeshRange takes
 * memory and an output list from its own thread's worker slot, and the lists are merged into the
 * frame once the jobs are done. ExtractMesh writes one item, and SplitByMaterialPhase adds copies
 * when its materials fall into different phases. Items hold bare pointers into components, meshes
 * and poses, so these must stay alive and unmoved while the items are in use.
 */
#include "Render/Extract/MeshExtract.h"

#include "Assets/StaticMesh.h"
#include "Core/Threading/JobSystem.h"
#include "Materials/Material.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/CameraExtract.h"
#include "Scene/Scene.h"
#include "Scene/SkinningProvider.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace render
{
    // Item material lists point straight into the resolved-material arrays.
    static_assert(sizeof(core::Ref<MaterialAsset>) == sizeof(const materials::Material*));
    static_assert(std::is_standard_layout_v<core::Ref<MaterialAsset>>);

    namespace
    {
        // MaterialPhase returns 0, 1 or 2, so a split never finds more than three extra phases and
        // this cap is not reached.
        constexpr u32 kMaxExtraPhases = 4;

        u64 Bits(const void* pointer) { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(pointer)); }

        f32 RowLength(const core::Float4x4& m, u32 row)
        {
            return core::Float3::Length(core::Float3(m(row, 0), m(row, 1), m(row, 2)));
        }

        // Treats the point as a row vector with the translation in row 3. There is no divide by w,
        // so the matrix must be affine.
        core::Float3 TransformPoint(const core::Float3& p, const core::Float4x4& m)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        // The first skinning provider's pose for the entity, in the scene's system order.
        bool FindSkinPose(const scene::Scene* scene, scene::EntityHandle entity, scene::SkinPose& out)
        {
            for (scene::SceneSystem* system : scene->Systems())
            {
                scene::SkinningProvider* provider = system->QueryPoseSource();
                if (provider == nullptr)
                    continue;
                scene::SkinPose pose;
                // A provider that answers with a null or empty pose is passed over for the next
                // one; out is written only on success.
                if (provider->GetSkinPose(entity, pose) && pose.current != nullptr && pose.count > 0)
                {
                    out = pose;
                    return true;
                }
            }
            return false;
        }

        // Re-resolves every material slot into the component's resolved list.
        void ResolveMaterials(core::Array<MaterialRef>& slots, core::Array<core::Ref<MaterialAsset>>& resolved)
        {
            resolved.Resize(slots.Size());
            for (usize i = 0; i < slots.Size(); ++i)
            {
                // An unchanged slot keeps its reference: no count is touched, so threads that
                // extract meshes sharing a material do not fight over its count.
                MaterialAsset* material = slots[i].Get();
                if (resolved[i].Get() != material)
                    resolved[i] = material;
            }
        }

        // Whether the component yields an item at all.
        bool Drawable(const scene::Scene* scene, const MeshComponent& component, scene::EntityHandle entity)
        {
            // ExtractMesh reads the mesh without a null test, so this check has to come before it.
            return scene->IsActive(entity) && component.visible && component.mesh.Get() != nullptr;
        }

        RenderItem* NewItem(ExtractFrame& arena)
        {
            void* memory = arena.Allocate(sizeof(RenderItem), 8);
            // Default-initialised, not value-initialised: every member has its initialiser, and
            // value-initialisation would first zero the whole record (a string store that cost
            // the serial path a tenth of its time) only to write the defaults over it.
            return memory != nullptr ? new (memory) RenderItem : nullptr;
        }
    } // namespace

    core::Float4 LinearColor(const core::Color& color)
    {
        return SrgbToLinear(core::Float4(color.r, color.g, color.b, color.a));
    }

    // Blend mode 0 gives phase 0, or 1 when the material names a depth shader; mode 1 gives 1 and
    // higher modes give 2. A fade above 0 lifts phase 0 to 1 and leaves the others, so a plain
    // mode 0 material at fade 0.3 lands in phase 1. A null material starts as phase 0.
    u16 MaterialPhase(const materials::Material* material, f32 fade)
    {
        u16 phase = 0;
        if (material != nullptr)
        {
            u8 blend = material->Key().blendMode;
            if (blend == 0)
                phase = material->DepthShaderName().Size() > 0 ? 1 : 0;
            else if (blend == 1)
                phase = 1;
            else
                phase = 2;
        }
        if (fade > 0.0f && phase == 0)
            phase = 1;
        return phase;
    }

    // Hashes addresses into 24 bits, so the same mesh and materials share a key within a run, but
    // different ones may collide and an equal key proves nothing. The order of the materials
    // matters. The low four address bits are dropped: a mesh at 0x20 with a first material at 0x30
    // and no list gives 2 * 435 + 3 = 873.
    u32 MeshSortKey(const assets::StaticMesh* mesh, const materials::Material* first,
                    const materials::Material* const* materials, u32 materialCount)
    {
        u64 k = (Bits(mesh) >> 4) * 435 + (Bits(first) >> 4);
        for (u32 i = 0; i < materialCount; ++i)
            k = k * 435 + (Bits(materials[i]) >> 4);
        return static_cast<u32>(k & 0xFFFFFFu);
    }

    // Uses the longest of the three axis rows as the scale, so uneven scaling never shrinks the
    // sphere below its largest axis: row lengths 1, 3 and 2 scale the radius by 3.
    f32 WorldBoundsRadius(const core::AABB& box, const core::Float4x4& matrix)
    {
        f32 scale = RowLength(matrix, 0);
        f32 y = RowLength(matrix, 1);
        f32 z = RowLength(matrix, 2);
        scale = y > scale ? y : scale;
        scale = z > scale ? z : scale;
        return core::Float3::Length(box.Extents()) * scale;
    }

    // Fills an item for a component that passed Drawable. It also writes to the component, by
    // refreshing its resolved material list, so two threads must not be given the same one.
    void ExtractMesh(const scene::Scene* scene, MeshComponent& component, scene::EntityHandle entity, RenderItem& item)
    {
        // Has to run before the list's address is taken below, since resizing can move its
        // storage.
        ResolveMaterials(component.materials, component.runtimeReferences);
        const materials::Material* first =
            component.runtimeReferences.IsEmpty() ? nullptr : component.runtimeReferences[0].Get();

        scene::SkinPose pose;
        bool skinned = FindSkinPose(scene, entity, pose);

        const assets::StaticMesh* mesh = component.mesh.Get();
        item.transform = scene->GetWorldMatrix(entity);
        core::AABB box = mesh->Bounds();
        if (skinned)
        {
            core::AABB skinnedBox;
            if (mesh->ComputeSkinnedBounds(core::Span<const core::Float4x4>(pose.current, pose.count), skinnedBox))
                box = skinnedBox;
        }
        item.boundsCenter = TransformPoint(box.Center(), item.transform);
        item.boundsRadius = WorldBoundsRadius(box, item.transform);
        item.tint = LinearColor(component.color);
        item.mesh = mesh;
        item.material = first;
        item.entity = entity.ToU64();
        f32 fade = component.fade;
        // Clamps to 0..1, and the order of the tests turns a NaN into 0. The phase is then chosen
        // from the clamped value.
        item.fade = fade > 0.0f ? (fade < 1.0f ? fade : 1.0f) : 0.0f;
        item.phase = MaterialPhase(first, item.fade);
        item.skinMatrices = skinned ? pose.current : nullptr;
        item.previousSkinMatrices = skinned && scene->IsPlaying() ? pose.previous : nullptr;
        item.skinMatrixCount = skinned ? pose.count : 0;
        item.lodBias = component.lodBias;
        item.index = component.forceLod;
        u32 slots = static_cast<u32>(component.runtimeReferences.Size());
        if (slots >= 2)
        {
            // The array of references is read as an array of plain pointers, which relies on the
            // static asserts at the top, and stays owned by the component. A single material
            // travels in item.material alone, so a null list does not mean that there is no
            // material.
            item.materials = reinterpret_cast<const materials::Material* const*>(component.runtimeReferences.Data());
            item.materialCount = slots;
        }
        else
        {
            item.materials = nullptr;
            item.materialCount = 0;
        }
        u32 key = MeshSortKey(mesh, first, item.materials, item.materialCount);
        // Flipping the lowest bit gives a skinned item a different key from an unskinned one with
        // the same mesh and materials.
        item.stateKey = item.skinMatrices != nullptr ? key ^ 1u : key;
        item.overrides = component.overrides.IsEmpty() ? nullptr : component.overrides.Data();
        item.overrideCount = static_cast<u32>(component.overrides.Size());
        item.overrideVersion = component.overridesRevision;
    }

    // Collects the distinct phases that differ from the item's own and appends one copy for each.
    // An item in phase 0 with materials in phases 0, 2, 2 and 1 gets copies for 2 and 1, and the
    // result is 2. The item itself is not appended; that is left to the caller.
    u32 SplitByMaterialPhase(RenderItem& item, ExtractFrame& arena, core::Array<RenderItem*>& list)
    {
        if (item.materials == nullptr || item.materialCount == 0)
            return 0;
        u16 phases[kMaxExtraPhases];
        u32 found = 0;
        for (u32 j = 0; j < item.materialCount; ++j)
        {
            u16 p = MaterialPhase(item.materials[j], item.fade);
            if (p == item.phase)
                continue;
            bool seen = false;
            for (u32 k = 0; k < found; ++k)
                seen = seen || phases[k] == p;
            if (!seen && found < kMaxExtraPhases)
                phases[found++] = p;
        }
        if (found == 0)
            return 0;
        // Set before the copying so that the copies carry the flag too.
        item.multiPhase = 1;
        u32 made = 0;
        for (u32 k = 0; k < found; ++k)
        {
            RenderItem* copy = NewItem(arena);
            if (copy == nullptr)
                continue;
            list.PushBack(copy);
            *copy = item;
            copy->phase = phases[k];
            ++made;
        }
        return made;
    }

    u32 SplitByMaterialPhase(RenderItem& item, ExtractFrame& frame)
    {
        if (item.materials == nullptr || item.materialCount == 0)
            return 0;
        // The frame's list is private: the copies go through a local list.
        core::Array<RenderItem*> copies(core::DefaultAllocator());
        u32 made = SplitByMaterialPhase(item, frame, copies);
        for (RenderItem* copy : copies)
            frame.AddItem(copy);
        return made;
    }

    u32 SplitByMaterialPhase(RenderItem& item, ExtractWorkers& workers, u32 worker)
    {
        return SplitByMaterialPhase(item, workers.Frame(worker), workers.Items(worker));
    }

    // Ranges do not overlap, so the writes ExtractMesh makes to a component come from one thread.
    // The context is shared by the chunks and must outlive them.
    void ExtractMeshRange(const MeshRangeChunk& chunk)
    {
        const MeshRangeContext& c = *chunk.context;
        // A chunk runs on one thread from start to end: its slot, arena and list are fixed.
        const u32 slot = c.jobs != nullptr ? c.jobs->CurrentSlot() : 0;
        ExtractFrame& arena = c.workers->Frame(slot);
        core::Array<RenderItem*>& list = c.workers->Items(slot);
        for (u32 i = chunk.first; i < chunk.end; ++i)
        {
            MeshComponent& component = c.components[i];
            scene::EntityHandle entity = c.entities[i];
            if (!Drawable(c.scene, component, entity))
                continue;
            RenderItem* item = NewItem(arena);
            if (item == nullptr)
                continue;
            ExtractMesh(c.scene, component, entity, *item);
            list.PushBack(item);
            if (item->materials != nullptr)
                SplitByMaterialPhase(*item, arena, list);
        }
    }

    // Aims at four chunks per worker, so a thread that finishes early can take another. For 1000
    // meshes and 4 workers the batch is 1015 / 16 = 63, and 1062 / 63 gives 16 chunks, the last
    // holding 55. With few meshes the batch is 1; with none there are no chunks.
    u32 MeshChunks(u32 n, u32 workerCount, u32& batch)
    {
        u64 w = workerCount > 0 ? workerCount : 1;
        u64 size = (u64{n} + w * 4 - 1) / (w * 4);
        size = size > 0 ? size : 1;
        batch = static_cast<u32>(size);
        return static_cast<u32>((u64{n} + size - 1) / size);
    }

    void ExtractMeshes(const scene::Scene* scene, ExtractFrame& frame, ExtractWorkers& workers)
    {
        ExtractMeshes(scene, frame, workers, core::JobSystem::Instance());
    }

    void ExtractMeshes(const scene::Scene* scene, ExtractFrame& frame, ExtractWorkers& workers, core::JobSystem* jobs)
    {
        // The reset comes before the early returns, so it also happens for a null scene or one
        // without meshes.
        frame.Reset();
        MeshStorage* storage = scene != nullptr ? scene->GetSystem<MeshStorage>() : nullptr;
        if (storage == nullptr)
            return;
        core::Span<MeshComponent> components = storage->Dense();
        core::Span<const scene::EntityHandle> entities = storage->Components();
        u32 n = static_cast<u32>(components.Size());
        if (n == 0)
            return;
        // The serial path uses slot 0, so at least one worker has to exist.
        if (workers.ActiveCount() == 0)
            workers.EnsureWorkers(1);
        workers.ClearItems();
        MeshRangeContext context;
        context.components = components.Data();
        context.entities = entities.Data();
        context.count = n;
        context.scene = scene;
        context.workers = &workers;
        // Every thread that may run a chunk needs its slot; with fewer the work stays here.
        if (jobs != nullptr && n >= kParallelMeshThreshold && workers.ActiveCount() >= jobs->ThreadCount())
        {
            context.jobs = jobs;
            u32 batchSize = 0;
            u32 chunks = MeshChunks(n, jobs->WorkerCount(), batchSize);
            u64 batch = batchSize;
            // The counter starts at the number of chunks, so exactly that many jobs must be
            // enqueued. A job whose record could not be allocated still goes in; leaving it out
            // would keep Wait from returning.
            core::JobCounter counter(static_cast<i32>(chunks));
            core::Allocator* allocator = jobs->GetAllocator();
            for (u32 i = 0; i < chunks; ++i)
            {
                core::Job job;
                // A range whose record cannot be allocated is skipped: its job runs nothing.
                job.run = [](void* data) {
                    if (data != nullptr)
                        ExtractMeshRange(*static_cast<MeshRangeChunk*>(data));
                };
                job.release = [](void* data, core::Allocator* owner) {
                    if (data != nullptr)
                        owner->Free(data);
                };
                job.counter = &counter;
                if (void* memory = allocator->Allocate(sizeof(MeshRangeChunk), alignof(MeshRangeChunk)))
                {
                    u64 first = batch * i;
                    u64 end = first + batch < n ? first + batch : n;
                    job.data = new (memory) MeshRangeChunk{&context, static_cast<u32>(first), static_cast<u32>(end)};
                }
                jobs->Enqueue(job);
            }
            // The jobs point at context and counter on this stack frame, so the function may not
            // go on before they finish.
            jobs->Wait(counter);
        }
        else
        {
            // Serial: slot 0, storage order.
            ExtractFrame& arena = workers.Frame(0);
            core::Array<RenderItem*>& list = workers.Items(0);
            for (u32 i = 0; i < n; ++i)
            {
                MeshComponent& component = context.components[i];
                scene::EntityHandle entity = context.entities[i];
                if (!Drawable(scene, component, entity))
                    continue;
                RenderItem* item = NewItem(arena);
                if (item == nullptr)
                    continue;
                list.PushBack(item);
                ExtractMesh(scene, component, entity, *item);
                if (item->materials != nullptr)
                    SplitByMaterialPhase(*item, arena, list);
            }
        }
        workers.MergeInto(frame);
    }
} // namespace render
