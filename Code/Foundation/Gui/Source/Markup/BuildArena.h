#pragma once
// The allocator one markup load makes its nodes with: blocks cut in order from a few large
// chunks of the load's allocator, so a document's nodes cost no heap search each and lie in
// document order, the order the style, layout and draw walks visit them.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"

#include <atomic>

namespace gui
{
    // Made open by Open; serves blocks from its chunks until Close, then passes new requests to
    // the parent (the blocks of nodes made later, e.g. a button's text part, still come back
    // here). It owns its chunks and frees them, and itself, when the load is closed and the last
    // block it handed out came back: until then a chunk stays whole (a block returned early is
    // not reused), so the memory of a document lives as long as its longest-living node.
    class BuildArena final : public core::Allocator
    {
    public:
        // A new open arena over parent (which must outlive every block the arena hands out).
        static BuildArena* Open(core::Allocator* parent);
        // Ends the load: later requests go to the parent. The arena goes once no block is out.
        void Close();

        void* Allocate(usize size, usize alignment) override;
        void Free(void* pointer) override;

        // Blocks handed out and not yet back (chunk and passed-on ones).
        i64 Outstanding() const { return m_outstanding.load(std::memory_order_relaxed) - (m_open ? 1 : 0); }
        // Bytes of chunks held.
        usize ChunkBytes() const { return m_chunkBytes; }

    private:
        // One block of the parent's; the arena's blocks lie in [begin, end).
        struct Chunk
        {
            u8* begin;
            u8* end;
        };

        explicit BuildArena(core::Allocator* parent) : m_parent(parent), m_chunks(parent) {}
        ~BuildArena() override;
        bool InChunk(const void* pointer) const;
        // Where a block of bytes with front bytes ahead of it fits in the current chunk, or null.
        u8* Place(usize front, usize bytes, usize alignment) const;
        void Drop();

        core::Allocator* m_parent;
        core::Array<Chunk> m_chunks; // by address, for the free's search
        u8* m_next = nullptr;
        u8* m_end = nullptr;
        usize m_chunkBytes = 0;
        usize m_lastChunkSize = 0;
        // One for the open load, one per block out.
        std::atomic<i64> m_outstanding{1};
        bool m_open = true;
    };
} // namespace gui
