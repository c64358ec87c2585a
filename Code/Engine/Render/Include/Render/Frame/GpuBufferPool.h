#pragma once
// Sub-allocation of ranges from a few large device-local buffers.
#include "Core/Containers/Array.h"

namespace rhi { class Device; class Buffer; }

namespace render
{
    // Pool of GPU buffer blocks; owns the blocks, the caller keeps each allocation's size.
    class GpuBufferPool
    {
    public:
        struct Allocation
        {
            rhi::Buffer* buffer = nullptr;
            u64 offset = 0;
            bool ok = false;
        };

        GpuBufferPool(rhi::Device* device, u32 usage, u64 blockSize, const char* name);
        ~GpuBufferPool();
        GpuBufferPool(const GpuBufferPool&) = delete;
        GpuBufferPool& operator=(const GpuBufferPool&) = delete;

        // First fit among the free ranges, else a bump in the current block, else a new block.
        // Alignment 0 counts as 1; a request whose aligned end would pass 2^64 fails.
        Allocation Allocate(u64 size, u64 alignment);
        // Hands a range back, merging it with at most one neighbour.
        void Free(const Allocation& allocation, u64 size);
        u64 FreeBytes() const;
        usize FreeRangeCount() const { return m_freeRanges.Size(); }
        usize BlockCount() const { return m_blocks.Size(); }
        u64 BlockSizeAt(usize index) const;
        // Destroys every block at once.
        void Reset();

    private:
        struct Block
        {
            rhi::Buffer* buffer = nullptr;
            u64 used = 0;
            u64 size = 0;
        };
        struct Range
        {
            rhi::Buffer* buffer = nullptr;
            u64 offset = 0;
            u64 size = 0;
        };
        bool AddBlock(u64 size);

        rhi::Device* m_device;
        u32 m_usage;
        u64 m_blockSize;
        const char* m_name;
        core::Array<Block> m_blocks;
        u64 m_current = 0;
        core::Array<Range> m_freeRanges;
    };
} // namespace render
