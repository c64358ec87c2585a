/*
 * Uploads static meshes on first use into shared vertex, index and skin pools and returns the
 * cached ranges for drawing. Entries are keyed by mesh id and checked against the mesh's revision,
 * so an edited mesh is uploaded again. Ranges that a frame may still be drawing from go through
 * Retire and are freed by Tick after the frames in flight have passed. Tick also evicts meshes
 * whose last strong reference is gone, which it learns through a weak hold on their control block.
 */
#include "Render/Mesh/GpuMeshCache.h"

#include "Assets/StaticMesh.h"
#include "Core/RefCounted.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"

#include <string>

namespace render
{
    namespace
    {
        constexpr u32 kVertexPoolUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex;
        constexpr u32 kIndexPoolUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index;
        // The upload copies this many bytes per record straight from the SkinWeights array, so it
        // must match that type's size: 100 records take 2400 bytes.
        constexpr u64 kSkinRecordBytes = 24;

        bool MeshGone(const core::RefControlBlock* control)
        {
            return control == nullptr || control->strongCount.load(std::memory_order_acquire) <= 0;
        }
    } // namespace

    // A frame count of 0 is raised to 1, so retired ranges wait for at least one Tick.
    GpuMeshCache::GpuMeshCache(rhi::Device* device, u32 framesInFlight)
        : m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
          m_vertexPool(device, kVertexPoolUsage, kVertexBlockBytes, "mesh.vertexPool"),
          m_indexPool(device, kIndexPoolUsage, kIndexBlockBytes, "mesh.indexPool"),
          m_skinPool(device, kVertexPoolUsage, kSkinBlockBytes, "mesh.skinPool")
    {
        if (device != nullptr)
            m_queue = device->GetQueue(rhi::QueueType::Graphics, 0);
    }

    GpuMeshCache::~GpuMeshCache() { Clear(); }

    // Stops logging once the budget is spent, because a bad mesh comes back here with every draw
    // that asks for it. The last message allowed says that the rest are suppressed.
    void GpuMeshCache::WarnNotUploadable(const assets::StaticMesh& mesh)
    {
        if (m_warnings >= kWarningBudget)
            return;
        ++m_warnings;
        std::string name = mesh.Name().IsEmpty() ? std::string("<unnamed>")
                                                 : std::string(mesh.Name().CStr(), mesh.Name().Size());
        const char* suffix = m_warnings == kWarningBudget ? " Further such warnings suppressed." : "";
        rhi::RhiLogInfo("[GpuMeshCache] mesh '%s' not uploadable: %u vertices, %u indices (indexed draw path needs both "
                        "non-zero) - skipping.%s",
                        name.c_str(), mesh.VertexCount(), mesh.IndexCount(), suffix);
    }

    // Clears the fields after letting go, so a second call on the same entry does not release the
    // hold twice.
    void GpuMeshCache::DropWeak(GpuMesh& entry)
    {
        if (entry.hasWeakRef && entry.control != nullptr)
            core::ReleaseWeakHold(entry.control);
        entry.control = nullptr;
        entry.hasWeakRef = false;
    }

    // Skips ranges that were not allocated, which lets the failure paths pass a half-filled entry.
    void GpuMeshCache::FreeRanges(const GpuBufferPool::Allocation& vertex, u64 vertexBytes,
                                  const GpuBufferPool::Allocation& index, u64 indexBytes,
                                  const GpuBufferPool::Allocation& skin, u64 skinBytes)
    {
        if (vertex.ok && vertexBytes != 0)
            m_vertexPool.Free(vertex, vertexBytes);
        if (index.ok && indexBytes != 0)
            m_indexPool.Free(index, indexBytes);
        if (skin.ok && skinBytes != 0)
            m_skinPool.Free(skin, skinBytes);
    }

    // Copies the ranges and leaves the weak hold alone, so callers pair this with DropWeak.
    void GpuMeshCache::Retire(const GpuMesh& entry)
    {
        RetiredMesh retired;
        retired.vertexAlloc = entry.vertexAlloc;
        retired.indexAlloc = entry.indexAlloc;
        retired.skinAlloc = entry.skinAlloc;
        retired.vertexBytes = entry.vertexBytes;
        retired.indexBytes = entry.indexBytes;
        retired.skinBytes = entry.skinBytes;
        retired.framesLeft = m_framesInFlight;
        m_retired.PushBack(retired);
    }

    // Returns null for a missing or empty mesh and when allocation or upload fails. The result
    // points into m_entries, so it must not be kept across a Tick or Clear, which may erase it.
    const GpuMesh* GpuMeshCache::GetOrUpload(const assets::StaticMesh* mesh)
    {
        if (mesh == nullptr)
            return nullptr;
        if (mesh->VertexCount() == 0 || mesh->IndexCount() == 0)
        {
            WarnNotUploadable(*mesh);
            return nullptr;
        }
        u64 id = mesh->Id();
        if (GpuMesh* found = m_entries.Find(id))
        {
            // A changed revision retires the old ranges instead of overwriting them, as earlier
            // frames may still read them. The old entry is gone even if the new upload then fails.
            if (found->revision == mesh->Revision())
                return found;
            Retire(*found);
            DropWeak(*found);
            m_entries.Erase(id);
        }

        GpuMesh entry;
        entry.vertexBytes = mesh->VertexBytes();
        entry.indexBytes = mesh->m_indices.ByteSize();
        // Later ranges are requested only if the earlier ones succeeded, so a failure leaves
        // little to give back.
        entry.vertexAlloc = m_vertexPool.Allocate(entry.vertexBytes, 16);
        if (entry.vertexAlloc.ok)
            entry.indexAlloc = m_indexPool.Allocate(entry.indexBytes, 4);
        core::Span<const assets::SkinWeights> skin = mesh->SkinWeightsData();
        bool wantsSkin = mesh->IsSkinned() && skin.Size() != 0;
        if (wantsSkin && entry.vertexAlloc.ok && entry.indexAlloc.ok)
        {
            entry.skinBytes = static_cast<u64>(skin.Size()) * kSkinRecordBytes;
            entry.skinAlloc = m_skinPool.Allocate(entry.skinBytes, 16);
        }
        // A skinned mesh without its skin range counts as a failure as a whole. The ranges are
        // freed at once, since no draw has seen them yet.
        if (!entry.vertexAlloc.ok || !entry.indexAlloc.ok || (wantsSkin && !entry.skinAlloc.ok))
        {
            FreeRanges(entry.vertexAlloc, entry.vertexBytes, entry.indexAlloc, entry.indexBytes, entry.skinAlloc,
                       entry.skinBytes);
            return nullptr;
        }

        // Without a transfer batch (or a submit that takes it) the ranges would hold no data: keep
        // nothing, so that the next draw tries again instead of drawing garbage until the mesh changes.
        rhi::TransferBatch* batch = nullptr;
        if (m_queue == nullptr || m_queue->createTransferBatch(&batch) != core::ErrorCode::Ok || batch == nullptr)
        {
            FreeRanges(entry.vertexAlloc, entry.vertexBytes, entry.indexAlloc, entry.indexBytes, entry.skinAlloc,
                       entry.skinBytes);
            return nullptr;
        }
        batch->writeBuffer(entry.vertexAlloc.buffer, entry.vertexAlloc.offset,
                           rhi::Span<const u8>(reinterpret_cast<const u8*>(mesh->VertexData()), entry.vertexBytes));
        batch->writeBuffer(entry.indexAlloc.buffer, entry.indexAlloc.offset,
                           rhi::Span<const u8>(mesh->m_indices.Data(), entry.indexBytes));
        if (entry.skinAlloc.ok)
            batch->writeBuffer(entry.skinAlloc.buffer, entry.skinAlloc.offset,
                               rhi::Span<const u8>(reinterpret_cast<const u8*>(skin.Data()), entry.skinBytes));
        // The result is kept so the batch can be destroyed on both paths before the outcome is
        // acted on.
        const bool submitted = batch->submit() == core::ErrorCode::Ok;
        m_queue->destroyTransferBatch(&batch);
        if (!submitted)
        {
            FreeRanges(entry.vertexAlloc, entry.vertexBytes, entry.indexAlloc, entry.indexBytes, entry.skinAlloc,
                       entry.skinBytes);
            return nullptr;
        }

        entry.vertexBuffer = entry.vertexAlloc.buffer;
        entry.vertexOffset = entry.vertexAlloc.offset;
        entry.indexBuffer = entry.indexAlloc.buffer;
        entry.indexOffset = entry.indexAlloc.offset;
        entry.indexCount = mesh->IndexCount();
        entry.index32 = mesh->m_indices.Is32Bit() ? 1u : 0u;
        if (entry.skinAlloc.ok)
        {
            entry.skinBuffer = entry.skinAlloc.buffer;
            entry.skinOffset = entry.skinAlloc.offset;
        }
        entry.mesh = mesh;
        entry.revision = mesh->Revision();
        // A mesh without a control block gets no weak hold, so Tick cannot notice its end; its
        // entry stays until the revision changes or Clear runs.
        if (mesh->HasControlBlock() && !MeshGone(mesh->ControlBlock()))
        {
            entry.control = core::AcquireWeakHold(*mesh);
            entry.hasWeakRef = entry.control != nullptr;
        }
        GpuMesh* stored = m_entries.Insert(id, entry);
        // The copy into these ranges has already been submitted, so they are retired rather than
        // freed at once.
        if (stored == nullptr)
        {
            DropWeak(entry);
            Retire(entry);
        }
        return stored;
    }

    // Meant to run once per frame, as framesLeft counts calls. With 2 frames in flight, the first
    // call lowers the count to 1 and the second frees the ranges. Dead meshes are retired after
    // this loop, so they wait the full count.
    void GpuMeshCache::Tick()
    {
        for (usize i = 0; i < m_retired.Size();)
        {
            RetiredMesh& retired = m_retired[i];
            if (retired.framesLeft > 1)
            {
                --retired.framesLeft;
                ++i;
                continue;
            }
            FreeRanges(retired.vertexAlloc, retired.vertexBytes, retired.indexAlloc, retired.indexBytes,
                       retired.skinAlloc, retired.skinBytes);
            // The last element fills the gap, and i stays put so that the moved element is
            // examined next.
            m_retired[i] = m_retired[m_retired.Size() - 1];
            m_retired.PopBack();
        }

        // Ids are gathered first, because erasing from m_entries would disturb the loop that walks
        // it.
        m_dead.Clear();
        for (auto& slot : m_entries)
            if (slot.value.hasWeakRef && MeshGone(slot.value.control))
                m_dead.PushBack(slot.key);
        for (u64 id : m_dead)
        {
            GpuMesh* entry = m_entries.Find(id);
            Retire(*entry);
            DropWeak(*entry);
            m_entries.Erase(id);
        }
    }

    // Resets the pools without waiting for the retired counts, so the GPU must be done with their
    // buffers. The retired list can simply be dropped, as its ranges went with the pools, but weak
    // holds still have to be released one by one.
    void GpuMeshCache::Clear()
    {
        m_vertexPool.Reset();
        m_indexPool.Reset();
        m_skinPool.Reset();
        for (auto& slot : m_entries)
            DropWeak(slot.value);
        m_entries.Clear();
        m_retired.Clear();
    }
} // namespace render
