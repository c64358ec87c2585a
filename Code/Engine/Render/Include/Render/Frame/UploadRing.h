#pragma once
// Per-frame CPU-written GPU records: a mapped buffer with one region of fixed-size slots per frame in flight.
#include "Core/Containers/Array.h"

namespace rhi { class Device; class Buffer; }

namespace render
{
    class DeferredDestroyQueue;

    // A ring of slots; owns its buffer.
    class UploadRing
    {
    public:
        struct Allocation
        {
            u32 slot = 0;
            u32 byteOffset = 0;
            u8* cpu = nullptr;
            bool ok = false;
        };

        UploadRing(rhi::Device* device, u32 framesInFlight, u64 slotSize, u32 bufferUsage, const char* name);
        ~UploadRing();
        UploadRing(const UploadRing&) = delete;
        UploadRing& operator=(const UploadRing&) = delete;

        void SetDestroyQueue(DeferredDestroyQueue* queue) { m_destroyQueue = queue; }
        // Makes sure the buffer holds at least that many slots per region (never shrinks).
        bool EnsureCapacity(u32 slotsPerFrame);
        void BeginFrame(u32 frameIndex);
        Allocation Allocate(u32 count);
        Allocation AllocateOne() { return Allocate(1); }
        // Flushes the written range and unmaps.
        void EndFrame();
        // Destroys the buffer at once.
        void Release();

        rhi::Buffer* Buffer() const { return m_buffer; }
        u32 Generation() const { return m_generation; }
        u32 SlotsPerFrame() const { return m_slotsPerFrame; }
        u32 Used() const { return m_used; }
        u64 SlotSize() const { return m_slotSize; }
        u8* Mapped() const { return m_mapped; }
        DeferredDestroyQueue* DestroyQueue() const { return m_destroyQueue; }
        u64 TotalBytes() const { return m_slotSize * m_slotsPerFrame * m_framesInFlight; }

    private:
        rhi::Device* m_device;
        u32 m_bufferUsage;
        const char* m_name;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::Buffer* m_buffer = nullptr;
        u8* m_mapped = nullptr;
        u32 m_framesInFlight;
        u64 m_slotSize;
        u32 m_slotsPerFrame = 0;
        u32 m_firstSlot = 0;
        u32 m_used = 0;
        u32 m_generation = 0;
        bool m_inFrame = false;
        bool m_warned = false;
    };

    // A ring of per-view constant blocks; identical blocks of a frame share one slot.
    class ViewConstantRing : public UploadRing
    {
    public:
        ViewConstantRing(rhi::Device* device, u32 framesInFlight, u64 blockSize, u32 capacity, const char* name);
        // Grows the ring to the capacity the last frame needed and opens the frame.
        bool BeginFrame(u32 frameIndex);
        // The slot holding these bytes this frame; false when it finds no room.
        bool Push(const void* bytes, u32 size, u32* slot);
        u32 Capacity() const { return m_capacity; }
        u32 ViewsThisFrame() const { return m_viewsThisFrame; }

    private:
        struct Entry
        {
            u32 logOffset = 0;
            u32 size = 0;
            u32 slot = 0;
        };
        const char* m_viewName;
        u64 m_blockSize;
        u32 m_capacity;
        u32 m_viewsThisFrame = 0;
        bool m_viewWarned = false;
        core::Array<Entry> m_entries;
        core::Array<u8> m_log;
    };
} // namespace render
