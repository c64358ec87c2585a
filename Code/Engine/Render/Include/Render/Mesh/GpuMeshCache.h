#pragma once
// GpuMeshCache: the GPU copy of every mesh the mesh renderer draws. Vertices, indices and skinning
// records live in three growing buffer pools; a mesh is uploaded the first time a draw asks for
// it and again when its revision changes. Space given up by a changed or destroyed mesh goes back
// to its pool only after the frames in flight have passed, so no frame on the GPU reads reused
// memory. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Render/Frame/GpuBufferPool.h"

namespace assets
{
    class StaticMesh;
}

namespace core
{
    struct RefControlBlock;
}

namespace rhi
{
    class Buffer;
    class Device;
    class Queue;
} // namespace rhi

namespace render
{
    // What a draw reads of one uploaded mesh. Vertices are bound at `vertexOffset`, so indices are
    // used as they are (base vertex 0).
    struct GpuMesh
    {
        rhi::Buffer* vertexBuffer = nullptr;
        u64 vertexOffset = 0;
        rhi::Buffer* indexBuffer = nullptr;
        u64 indexOffset = 0;
        u32 indexCount = 0;
        // 1 for 32-bit indices, 0 for 16-bit.
        u32 index32 = 0;
        // Null and 0 without skinning records.
        rhi::Buffer* skinBuffer = nullptr;
        u64 skinOffset = 0;
        // A weak hold on the mesh: it does not keep the mesh alive.
        const assets::StaticMesh* mesh = nullptr;
        core::RefControlBlock* control = nullptr;
        bool hasWeakRef = false;
        i32 revision = 0;
        GpuBufferPool::Allocation vertexAlloc;
        GpuBufferPool::Allocation indexAlloc;
        GpuBufferPool::Allocation skinAlloc;
        u64 vertexBytes = 0;
        u64 indexBytes = 0;
        u64 skinBytes = 0;

        // Byte offset of the index at `firstIndex` in the index buffer.
        u64 IndexByteOffset(u32 firstIndex) const { return indexOffset + static_cast<u64>(firstIndex) * (index32 != 0 ? 4u : 2u); }
    };

    class GpuMeshCache
    {
    public:
        static constexpr u64 kVertexBlockBytes = 4u << 20;
        static constexpr u64 kIndexBlockBytes = 1u << 20;
        static constexpr u64 kSkinBlockBytes = 4u << 20;
        // "not uploadable" warnings a cache writes; the last one says that the rest are suppressed.
        static constexpr u32 kWarningBudget = 8;

        // Takes the device's upload queue (kind 0, index 0; may be null); frames in flight 0 is 1.
        // Takes no GPU memory before the first upload.
        GpuMeshCache(rhi::Device* device, u32 framesInFlight);
        ~GpuMeshCache();
        GpuMeshCache(const GpuMeshCache&) = delete;
        GpuMeshCache& operator=(const GpuMeshCache&) = delete;

        // The mesh's entry, uploaded first when missing or stale; null when the mesh has no
        // vertices or no indices, when a pool cannot grow or when nothing could be uploaded (then
        // nothing is kept and the next call tries again). The pointer lasts until the next call
        // that inserts or removes an entry.
        const GpuMesh* GetOrUpload(const assets::StaticMesh* mesh);
        // Once a frame before any draw: frees retired space whose frames have passed and retires
        // the entries of destroyed meshes.
        void Tick();
        // Destroys every pool block at once and forgets every entry; the device must be done with them.
        void Clear();

        usize EntryCount() const { return m_entries.Size(); }
        usize RetiredCount() const { return m_retired.Size(); }
        u32 FramesInFlight() const { return m_framesInFlight; }
        u32 WarningsWritten() const { return m_warnings; }
        const GpuBufferPool& VertexPool() const { return m_vertexPool; }
        const GpuBufferPool& IndexPool() const { return m_indexPool; }
        const GpuBufferPool& SkinPool() const { return m_skinPool; }

    private:
        struct RetiredMesh
        {
            GpuBufferPool::Allocation vertexAlloc;
            GpuBufferPool::Allocation indexAlloc;
            GpuBufferPool::Allocation skinAlloc;
            u64 vertexBytes = 0;
            u64 indexBytes = 0;
            u64 skinBytes = 0;
            u32 framesLeft = 0;
        };

        void Retire(const GpuMesh& entry);
        void FreeRanges(const GpuBufferPool::Allocation& vertex, u64 vertexBytes, const GpuBufferPool::Allocation& index,
                        u64 indexBytes, const GpuBufferPool::Allocation& skin, u64 skinBytes);
        static void DropWeak(GpuMesh& entry);
        void WarnNotUploadable(const assets::StaticMesh& mesh);

        rhi::Queue* m_queue = nullptr;
        u32 m_framesInFlight;
        GpuBufferPool m_vertexPool;
        GpuBufferPool m_indexPool;
        GpuBufferPool m_skinPool;
        core::HashMap<u64, GpuMesh> m_entries;
        core::Array<RetiredMesh> m_retired;
        core::Array<u64> m_dead;
        u32 m_warnings = 0;
    };
} // namespace render
