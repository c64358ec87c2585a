/*
 * Copies ranges of descriptors from the CPU-only heap into blocks of the shader-visible heap and
 * hands back the index of each copy. Stage first drops cached copies that the shared change log
 * marks as outdated, then reuses a cached copy or appends a new one to the current block. A full
 * block is retired, not freed, so indices given out earlier in the cycle stay valid until Reset.
 */
#include "DxStaging.h"

#include "Rhi/Messages.h"

namespace rhi::dx12
{
    // The log is a ring of kKept slots: change 64 overwrites slot 0. A reader more than 64 changes
    // behind can't replay them, and Since then returns false.
    void DxRangeChangeLog::Record(u32 start, u32 count)
    {
        m_lock.Lock();
        m_starts[m_sequence % kKept] = start;
        m_counts[m_sequence % kKept] = count;
        ++m_sequence;
        m_lock.Unlock();
    }

    void DxDescriptorStaging::Init(DxDescriptorRangeAllocator* sourceHeap, DxDescriptorRangeAllocator* visibleHeap,
                                   ID3D12Device* device, DxRangeChangeLog* changes, u32 firstBlock)
    {
        m_source = sourceHeap;
        m_visible = visibleHeap;
        m_device = device;
        m_changes = changes;
        m_blockCapacity = firstBlock;
        // Moves the seen mark to the present, since an empty cache has nothing to drop for older
        // changes.
        if (changes != nullptr)
            changes->Since(m_changesSeen, [](u32, u32) {});
    }

    void DxDescriptorStaging::ReportExhausted()
    {
        if (m_exhaustedReported)
            return;
        m_exhaustedReported = true;
        RhiLogError("DxDescriptorStaging: shader-visible descriptor heap exhausted (type %d) - bind groups will go "
                    "stale this frame",
                    0);
    }

    // Drops cache entries only. The staged descriptors stay in the block for commands already
    // recorded, and the next Stage of that range writes a new copy. The log's lock is held while
    // the lambda runs, so it must not call back into the log.
    void DxDescriptorStaging::ForgetChanged()
    {
        if (m_changes == nullptr)
            return;
        // A copy of a range that changed since it was made would bind the old descriptors.
        const bool kept = m_changes->Since(m_changesSeen, [this](u32 start, u32 count) {
            // Walking backwards keeps the indices still to be visited valid after a removal.
            for (usize i = m_cache.Size(); i-- > 0;)
            {
                const Entry& entry = m_cache[i];
                // Half-open overlap test in 64 bits so the sums can't wrap: an entry at 10 with
                // count 4 overlaps a change at 13, but not one at 14.
                if (u64(entry.sourceStart) < u64(start) + count && u64(start) < u64(entry.sourceStart) + entry.count)
                    m_cache.RemoveAt(i);
            }
        });
        if (!kept)
            m_cache.Clear();
    }

    u32 DxDescriptorStaging::Stage(u32 sourceStart, u32 count)
    {
        if (count == 0)
            return kNothing;
        ForgetChanged();
        for (const Entry& entry : m_cache)
            if (entry.sourceStart == sourceStart && entry.count == count)
                return entry.stagedStart;
        if (m_blockBase < 0)
        {
            const u32 base = m_visible->AllocateRange(m_blockCapacity);
            if (base == kNoDescriptor)
            {
                ReportExhausted();
                return kNothing;
            }
            m_blockBase = i32(base);
            m_blockUsed = 0;
        }
        if (u64(m_blockUsed) + count > m_blockCapacity)
        {
            // With 1000 of 1024 used, 100 more gives a block of 2048, while 3000 more gives 4000.
            const u64 doubled = u64(m_blockCapacity) * 2;
            const u64 needed = u64(m_blockUsed) + count;
            const u64 grown = needed > doubled ? needed : doubled;
            const u32 base = grown <= 0xFFFFFFFFu ? m_visible->AllocateRange(u32(grown)) : kNoDescriptor;
            // The old block stays current here, so a smaller range can still fit later.
            if (base == kNoDescriptor)
            {
                ReportExhausted();
                return kNothing;
            }
            // Commands recorded this cycle still point into the old block: it goes back at Reset.
            m_retired.PushBack(Block{m_blockBase, m_blockCapacity});
            m_blockBase = i32(base);
            m_blockCapacity = u32(grown);
            m_blockUsed = 0;
        }
        const u32 staged = u32(m_blockBase) + m_blockUsed;
        // Without a device the index bookkeeping still runs, but nothing is copied.
        if (m_device != nullptr)
            m_device->CopyDescriptorsSimple(count, m_visible->CpuHandleAt(staged), m_source->CpuHandleAt(sourceStart),
                                            D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        m_blockUsed += count;
        // Past the limit the copy is still good but not remembered, so staging that range again
        // takes new slots.
        if (m_cache.Size() < kCacheLimit)
            m_cache.PushBack(Entry{sourceStart, count, staged});
        return staged;
    }

    void DxDescriptorStaging::Reset()
    {
        // The current block is kept at its grown size and refilled from its start. The cache has
        // to go too, as its indices name slots about to be overwritten.
        m_blockUsed = 0;
        m_cache.Clear();
        m_exhaustedReported = false;
        for (const Block& block : m_retired)
            m_visible->FreeRange(u32(block.base), block.count);
        m_retired.Clear();
    }

    void DxDescriptorStaging::Release()
    {
        if (m_blockBase >= 0)
            m_visible->FreeRange(u32(m_blockBase), m_blockCapacity);
        // A negative base makes the next Stage allocate a block again.
        m_blockBase = -1;
        for (const Block& block : m_retired)
            m_visible->FreeRange(u32(block.base), block.count);
        m_retired.Clear();
        m_cache.Clear();
    }
} // namespace rhi::dx12
