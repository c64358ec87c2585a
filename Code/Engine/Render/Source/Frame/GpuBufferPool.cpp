/*
 * Sub-allocates GPU-only buffers: Allocate first searches the ranges handed back through Free,
 * then bumps an offset in the current block, and creates a new block only when both fail. Callers
 * receive a buffer and an offset, and must give Free the size they asked for, because the pool
 * keeps no record of live allocations. Reset, which the destructor also runs, destroys the blocks
 * through the device, so the device has to outlive the pool.
 */
#include "Render/Frame/GpuBufferPool.h"

#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        // Rounds up to a power-of-two alignment; false when the result would pass 2^64.
        bool AlignUp(u64 value, u64 alignment, u64* out)
        {
            // The mask works only for powers of two: 100 aligned to 64 gives (100 + 63) & ~63 =
            // 128.
            u64 mask = alignment - 1;
            if (value > ~u64(0) - mask)
                return false;
            *out = (value + mask) & ~mask;
            return true;
        }
        bool EndOf(u64 start, u64 size, u64* out)
        {
            if (start > ~u64(0) - size)
                return false;
            *out = start + size;
            return true;
        }
    } // namespace

    GpuBufferPool::GpuBufferPool(rhi::Device* device, u32 usage, u64 blockSize, const char* name)
        : m_device(device), m_usage(usage), m_blockSize(blockSize), m_name(name)
    {
    }

    GpuBufferPool::~GpuBufferPool() { Reset(); }

    bool GpuBufferPool::AddBlock(u64 size)
    {
        rhi::BufferDesc desc;
        desc.size = size;
        desc.usage = m_usage;
        desc.memory = rhi::MemoryUsage::GpuOnly;
        desc.label = m_name;
        rhi::Buffer* buffer = nullptr;
        if (m_device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
            return false;
        m_blocks.PushBack(Block{buffer, 0, size});
        m_current = m_blocks.Size() - 1;
        return true;
    }

    GpuBufferPool::Allocation GpuBufferPool::Allocate(u64 size, u64 alignment)
    {
        if (size == 0)
            return {};
        if (alignment == 0)
            alignment = 1;
        for (usize i = 0; i < m_freeRanges.Size(); ++i)
        {
            Range& range = m_freeRanges[i];
            u64 a, allocEnd;
            u64 end = range.offset + range.size;
            if (!AlignUp(range.offset, alignment, &a) || !EndOf(a, size, &allocEnd) || end < allocEnd)
                continue;
            // Copied out because the entry may be overwritten, or the array may move, before the
            // return.
            rhi::Buffer* buffer = range.buffer;
            if (range.offset < a)
            {
                // Alignment padding stays free as its own range: taking 64 bytes at alignment 64
                // from 100..300 leaves 100..128 here and pushes 192..300. The size is cut before
                // PushBack, which may move the array and leave the reference dangling.
                u64 head = a - range.offset;
                range.size = head;
                if (allocEnd < end)
                    m_freeRanges.PushBack(Range{buffer, allocEnd, end - allocEnd});
            }
            else if (allocEnd < end)
            {
                range.offset = allocEnd;
                range.size = end - allocEnd;
            }
            else
            {
                // The order of free ranges carries no meaning, so the last one can fill the hole.
                m_freeRanges[i] = m_freeRanges.Back();
                m_freeRanges.PopBack();
            }
            return Allocation{buffer, a, true};
        }
        if (!m_blocks.IsEmpty())
        {
            Block& block = m_blocks[m_current];
            u64 a, allocEnd;
            if (AlignUp(block.used, alignment, &a) && EndOf(a, size, &allocEnd) && block.size >= allocEnd)
            {
                block.used = allocEnd;
                return Allocation{block.buffer, a, true};
            }
        }
        if (!AddBlock(size > m_blockSize ? size : m_blockSize))
            return {};
        // Offset 0 meets any alignment, so no padding is consumed. A request larger than
        // m_blockSize gets a block of exactly its own size.
        m_blocks[m_current].used = size;
        return Allocation{m_blocks[m_current].buffer, 0, true};
    }

    void GpuBufferPool::Free(const Allocation& allocation, u64 size)
    {
        if (!allocation.ok || size == 0)
            return;
        for (Range& range : m_freeRanges)
        {
            if (range.buffer != allocation.buffer)
                continue;
            // The freed bytes join the first adjacent range found, behind it here or in front of
            // it below.
            if (range.offset + range.size == allocation.offset)
            {
                range.size += size;
                return;
            }
            if (range.offset == allocation.offset + size)
            {
                range.offset = allocation.offset;
                range.size += size;
                return;
            }
        }
        m_freeRanges.PushBack(Range{allocation.buffer, allocation.offset, size});
    }

    u64 GpuBufferPool::FreeBytes() const
    {
        // Counts freed ranges only; the part of a block that was never handed out is not included.
        u64 total = 0;
        for (const Range& range : m_freeRanges)
            total += range.size;
        return total;
    }

    u64 GpuBufferPool::BlockSizeAt(usize index) const { return index < m_blocks.Size() ? m_blocks[index].size : 0; }

    void GpuBufferPool::Reset()
    {
        for (Block& block : m_blocks)
            if (block.buffer != nullptr)
                m_device->DestroyBuffer(&block.buffer);
        m_blocks.Clear();
        m_freeRanges.Clear();
        m_current = 0;
    }
} // namespace render
