/*
 * Hands out slots for per-frame CPU uploads from one mapped buffer, split into a section for each
 * frame in flight. The order is EnsureCapacity, BeginFrame, any number of Allocate calls, then
 * EndFrame, which flushes what was written. ViewConstantRing builds on this for constant blocks:
 * equal blocks pushed in one frame share a slot, and when a frame needs more than the capacity,
 * the ring grows at its next BeginFrame.
 */
#include "Render/Frame/UploadRing.h"

#include "Core/Log.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Rhi/Interfaces.h"

#include <cstring>

namespace render
{
    // Zero frames become one because BeginFrame divides by the count. The buffer itself is created
    // by EnsureCapacity.
    UploadRing::UploadRing(rhi::Device* device, u32 framesInFlight, u64 slotSize, u32 bufferUsage, const char* name)
        : m_device(device), m_bufferUsage(bufferUsage), m_name(name), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
          m_slotSize(slotSize)
    {
    }

    UploadRing::~UploadRing() { Release(); }

    void UploadRing::Release()
    {
        if (m_buffer != nullptr)
            m_device->DestroyBuffer(&m_buffer);
        m_buffer = nullptr;
        m_mapped = nullptr;
    }

    // Grows only. Call it before BeginFrame, which computes the first slot from the slots per
    // frame.
    bool UploadRing::EnsureCapacity(u32 slotsPerFrame)
    {
        if (m_slotsPerFrame >= slotsPerFrame && m_buffer != nullptr)
            return true;
        if (m_buffer != nullptr)
        {
            if (m_destroyQueue != nullptr)
            {
                // The queue takes over the old buffer, which frames in flight may still read;
                // clearing the member stops Release from destroying it. Without a queue, the
                // device is idled first.
                m_destroyQueue->PushBuffer(m_buffer);
                m_buffer = nullptr;
            }
            else
                m_device->WaitIdle();
        }
        Release();
        u32 n = slotsPerFrame == 0 ? 1 : slotsPerFrame;
        rhi::BufferDesc desc;
        desc.size = u64(m_framesInFlight) * m_slotSize * n;
        desc.usage = m_bufferUsage;
        desc.memory = rhi::MemoryUsage::CpuToGpu;
        desc.label = m_name;
        rhi::Buffer* buffer = nullptr;
        if (m_device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
            return false;
        m_buffer = buffer;
        // Lets users of the buffer notice that it was replaced.
        m_generation += 1;
        m_slotsPerFrame = n;
        return true;
    }

    void UploadRing::BeginFrame(u32 frameIndex)
    {
        m_inFrame = true;
        m_used = 0;
        m_mapped = nullptr;
        // With 2 frames and 8 slots each, frame 5 starts at slot 8. The GPU must be done with the
        // frame that last used this section.
        m_firstSlot = (frameIndex % m_framesInFlight) * m_slotsPerFrame;
    }

    UploadRing::Allocation UploadRing::Allocate(u32 count)
    {
        if (!m_inFrame || m_buffer == nullptr || count == 0)
            return {};
        // Widened to 64 bits so that a huge count cannot wrap around and pass the test.
        if (u64(m_used) + count <= m_slotsPerFrame)
        {
            if (m_mapped == nullptr)
                m_mapped = static_cast<u8*>(m_buffer->Map());
            if (m_mapped == nullptr)
                return {};
            u32 slot = m_firstSlot + m_used;
            m_used += count;
            // The mapping covers the whole buffer, so offsets count from its start: slot 11 with
            // 256-byte slots is at 2816.
            u64 offset = u64(slot) * m_slotSize;
            return Allocation{slot, static_cast<u32>(offset), m_mapped + offset, true};
        }
        if (!m_warned)
        {
            m_warned = true;
            core::Log(core::LogLevel::Warning, "Render", "{}: ring full ({} slots per frame), dropped a request for {}",
                      m_name, m_slotsPerFrame, count);
        }
        return {};
    }

    void UploadRing::EndFrame()
    {
        if (m_mapped != nullptr && m_buffer != nullptr)
        {
            // Only the slots used this frame are flushed.
            if (m_used > 0)
                m_buffer->FlushRange(u64(m_firstSlot) * m_slotSize, u64(m_used) * m_slotSize);
            m_buffer->Unmap();
        }
        m_mapped = nullptr;
        m_inFrame = false;
    }

    ViewConstantRing::ViewConstantRing(rhi::Device* device, u32 framesInFlight, u64 blockSize, u32 capacity, const char* name)
        : UploadRing(device, framesInFlight, blockSize, rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, name),
          m_viewName(name), m_blockSize(blockSize), m_capacity(capacity == 0 ? 1 : capacity)
    {
    }

    bool ViewConstantRing::BeginFrame(u32 frameIndex)
    {
        // Applies any growth that Push asked for during the previous frame.
        if (!EnsureCapacity(m_capacity))
            return false;
        UploadRing::BeginFrame(frameIndex);
        m_entries.Clear();
        m_log.Clear();
        m_viewsThisFrame = 0;
        return true;
    }

    // Returns the slot holding these bytes, reusing one if the same block was pushed earlier in
    // the frame.
    bool ViewConstantRing::Push(const void* bytes, u32 size, u32* slot)
    {
        for (const Entry& entry : m_entries)
        {
            // Compares with a CPU-side copy, as reading back upload memory can be slow. Empty
            // blocks match without touching the pointer.
            if (entry.size == size && (size == 0 || std::memcmp(m_log.Data() + entry.logOffset, bytes, size) == 0))
            {
                *slot = entry.slot;
                return true;
            }
        }
        m_viewsThisFrame += 1;
        if (m_capacity < m_viewsThisFrame)
        {
            if (!m_viewWarned)
            {
                m_viewWarned = true;
                core::Log(core::LogLevel::Warning, "Render", "{}: {} views this frame, ring holds {}, growing next frame",
                          m_viewName, m_viewsThisFrame, m_capacity);
            }
            // Only the wish is recorded: with 4 slots, a fifth distinct block sets 5 here but
            // still fails below, since the buffer is unchanged.
            m_capacity = m_viewsThisFrame;
        }
        if (size > m_blockSize)
            return false;
        Allocation allocation = AllocateOne();
        if (!allocation.ok)
            return false;
        if (size > 0)
            std::memcpy(allocation.cpu, bytes, size);
        // An offset stays valid when Resize moves the log; a pointer would not.
        u32 logOffset = static_cast<u32>(m_log.Size());
        m_log.Resize(m_log.Size() + size);
        if (size > 0)
            std::memcpy(m_log.Data() + logOffset, bytes, size);
        m_entries.PushBack(Entry{logOffset, size, allocation.slot});
        *slot = allocation.slot;
        return true;
    }
} // namespace render
