/*
 * Gives each extraction worker its own ExtractFrame and item list, then joins the lists into one
 * frame. EnsureWorkers must run before Frame or Items is used, and its reset ends the life of the
 * items made since the previous call. MergeInto copies only pointers, so the items stay in the
 * workers' memory.
 */
#include "Render/Core/ExtractWorkers.h"

#include "Core/Assert.h"

#include <new>

namespace render
{
    ExtractWorkers::ExtractWorkers(core::Allocator* allocator)
        : m_allocator(allocator), m_frames(allocator), m_lists(allocator)
    {
    }

    ExtractWorkers::~ExtractWorkers() = default;

    void ExtractWorkers::EnsureWorkers(u32 count)
    {
        u32 n = count > 0 ? count : 1;
        while (m_frames.Size() < n)
        {
            void* frame = m_allocator->Allocate(sizeof(ExtractFrame), alignof(ExtractFrame));
            void* list = m_allocator->Allocate(sizeof(core::Array<RenderItem*>), alignof(core::Array<RenderItem*>));
            if (!CORE_CHECK_MSG(frame != nullptr && list != nullptr, "ExtractWorkers allocation failed"))
                CORE_FATAL("ExtractWorkers allocation failed");
            m_frames.PushBack(core::UniquePtr<ExtractFrame>(new (frame) ExtractFrame(m_allocator), m_allocator));
            m_lists.PushBack(core::UniquePtr<core::Array<RenderItem*>>(
                new (list) core::Array<RenderItem*>(core::DefaultAllocator()), m_allocator));
        }
        // The count may shrink from one call to the next; surplus frames are kept for later but
        // are neither reset nor merged.
        m_active = n;
        for (u32 i = 0; i < n; ++i)
        {
            m_frames[i]->Reset();
            m_lists[i]->Clear();
        }
    }

    ExtractFrame& ExtractWorkers::Frame(u32 i) { return *m_frames[i]; }

    core::Array<RenderItem*>& ExtractWorkers::Items(u32 i) { return *m_lists[i]; }

    void ExtractWorkers::ClearItems()
    {
        for (u32 i = 0; i < m_active; ++i)
            m_lists[i]->Clear();
    }

    void ExtractWorkers::MergeInto(ExtractFrame& frame) const
    {
        // Summing first lets the target reserve once. Items arrive in worker order, and within a
        // worker in the order they were added.
        u64 total = 0;
        for (u32 i = 0; i < m_active; ++i)
            total += m_lists[i]->Size();
        frame.ReserveItems(total);
        for (u32 i = 0; i < m_active; ++i)
        {
            for (RenderItem* item : *m_lists[i])
                frame.AddItem(item);
        }
    }
} // namespace render
