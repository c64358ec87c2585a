#pragma once
// ExtractWorkers: one item arena and one item list per thread that may extract in parallel, so
// that extraction jobs make items without taking a lock. Worker w allocates from Frame(w) and
// appends to Items(w); the main thread then merges the lists into the scene's frame. The arenas
// are rewound once per frame by EnsureWorkers, so merged items live until the next frame begins.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Render/Core/ExtractFrame.h"

namespace render
{
    class ExtractWorkers
    {
    public:
        // No worker yet (active 0); frames come from `allocator`.
        explicit ExtractWorkers(core::Allocator* allocator);
        ~ExtractWorkers();
        ExtractWorkers(const ExtractWorkers&) = delete;
        ExtractWorkers& operator=(const ExtractWorkers&) = delete;

        // Makes max(count, 1) workers active, adding frames and lists as needed (never removing
        // any), rewinds the active workers' arenas (their blocks are kept) and empties their lists.
        void EnsureWorkers(u32 count);
        // Worker i's arena and list (i below the number of frames ever made).
        ExtractFrame& Frame(u32 i);
        core::Array<RenderItem*>& Items(u32 i);
        // Empties the active workers' lists; the arenas are not rewound.
        void ClearItems();
        // Appends the active workers' items to the frame, worker by worker, each in list order.
        void MergeInto(ExtractFrame& frame) const;

        u32 ActiveCount() const { return m_active; }
        u32 FrameCount() const { return static_cast<u32>(m_frames.Size()); }

    private:
        core::Allocator* m_allocator;
        core::Array<core::UniquePtr<ExtractFrame>> m_frames;
        core::Array<core::UniquePtr<core::Array<RenderItem*>>> m_lists;
        u32 m_active = 0;
    };
} // namespace render
