#pragma once
// Bind groups keep their views in a CPU-only heap; shaders read tables only from the shader-visible
// one. Each command pool stages the ranges it binds into blocks of the shader-visible heap, once per
// range and reset cycle.

#include "Core/Containers/Array.h"
#include "DxDescriptorHeaps.h"

namespace rhi::dx12
{
    // The CPU-only ranges whose descriptors changed (a group updated) or were given up (a group
    // destroyed), in order; stagings drop their copies of them. Shared by the device's pools; locked.
    class DxRangeChangeLog
    {
    public:
        void Record(u32 start, u32 count);
        // Calls `drop(start, count)` for each change after `seen` and moves `seen` on; false (nothing
        // called) when the changes since `seen` are no longer all kept, so every copy must go.
        template <class Drop>
        bool Since(u64& seen, Drop&& drop);

    private:
        static constexpr u32 kKept = 64;
        core::Mutex m_lock;
        u64 m_sequence = 0;
        u32 m_starts[kKept] = {};
        u32 m_counts[kKept] = {};
    };

    class DxDescriptorStaging
    {
    public:
        static constexpr u32 kNothing = 0xFFFFFFFFu;
        static constexpr u32 kCacheLimit = 256;

        // Over the device's CPU-only and shader-visible view heaps; `changes` may be null.
        void Init(DxDescriptorRangeAllocator* sourceHeap, DxDescriptorRangeAllocator* visibleHeap, ID3D12Device* device,
                  DxRangeChangeLog* changes, u32 firstBlock = 1024);
        // The shader-visible index of a copy of `count` descriptors from `sourceStart`, or kNothing.
        u32 Stage(u32 sourceStart, u32 count);
        // Starts a new cycle once the GPU is done with what the pool recorded.
        void Reset();
        // Gives every block back.
        void Release();

        u32 BlockCapacity() const { return m_blockCapacity; }
        i32 BlockBase() const { return m_blockBase; }
        usize CacheSize() const { return m_cache.Size(); }
        usize RetiredBlocks() const { return m_retired.Size(); }

    private:
        struct Block
        {
            i32 base;
            u32 count;
        };
        struct Entry
        {
            u32 sourceStart;
            u32 count;
            u32 stagedStart;
        };
        void ReportExhausted();
        void ForgetChanged();

        DxDescriptorRangeAllocator* m_source = nullptr;
        DxDescriptorRangeAllocator* m_visible = nullptr;
        ID3D12Device* m_device = nullptr;
        DxRangeChangeLog* m_changes = nullptr;
        u64 m_changesSeen = 0;
        i32 m_blockBase = -1;
        u32 m_blockCapacity = 1024;
        u32 m_blockUsed = 0;
        bool m_exhaustedReported = false;
        core::Array<Block> m_retired;
        core::Array<Entry> m_cache;
    };

    template <class Drop>
    bool DxRangeChangeLog::Since(u64& seen, Drop&& drop)
    {
        m_lock.Lock();
        const u64 now = m_sequence;
        const bool kept = now - seen <= kKept;
        if (kept)
            for (u64 i = seen; i < now; ++i)
                drop(m_starts[i % kKept], m_counts[i % kKept]);
        seen = now;
        m_lock.Unlock();
        return kept;
    }
} // namespace rhi::dx12
