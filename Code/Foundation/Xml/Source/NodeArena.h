#pragma once
// Bulk storage for the nodes of one parse: blocks carved from the document's allocator, handed
// out front to back (on the default allocator, blocks an earlier arena of the thread left are
// taken first). Individual frees only count down; the blocks go back when the document has
// let go of the arena and the last node made from it is freed, so a node detached from a parsed
// document stays valid after the document is gone.
//
// While the tree is exactly as the parser left it (nothing allocated from the arena since, nothing
// detached, no node from elsewhere linked in, no namespace table filled) every block the arena
// handed out belongs to that tree, so the document can drop the whole tree at once (Discard)
// instead of destroying node by node. Any of those edits marks the arena as edited, and the tree
// is then destroyed node by node as usual. A built tree reports its edits in one place
// (Node::BeforeTreeEdit); the parser marks the arena itself when it fills a namespace table, and
// the arena sees its own allocations after the parse. Debug builds check a whole drop (Discard's
// caller) for nodes from elsewhere.

#include "Core/Memory/Allocator.h"

#include <cstdint>

namespace xml
{
    class NodeArena final : public core::Allocator
    {
    public:
        // A new arena (itself a block of `parent`), held by its creator; null when out of memory.
        static NodeArena* Create(core::Allocator* parent);

        void* Allocate(usize size, usize alignment) override;
        // Counts one allocation as returned; the memory is reused only after a Reset.
        void Free(void* pointer) override;

        // Allocations not yet freed.
        usize Live() const { return m_live; }
        // Makes every block reusable; only valid while nothing made from the arena is alive.
        void Reset();

        // The parser's allocations (alignment 8): no virtual call, and no alignment work since every
        // allocation of a parse keeps the cursor at a multiple of 8 (sizes of nodes and lists are
        // multiples of 8, and AllocateBytes rounds up).
        CORE_FORCEINLINE void* AllocateNode(usize size)
        {
            char* at = m_cursor;
            if (CORE_UNLIKELY(static_cast<usize>(m_limit - at) < size))
                return Allocate(size, 8);
            // Without a block both are null and the test above fails: the cursor here is a real
            // address, which spares callers their null test.
            if (at == nullptr)
                __builtin_unreachable();
            m_cursor = at + size;
            ++m_live;
            return at;
        }
        // Bytes for the parse's copy of its text and for decoded values (rounded up to a multiple
        // of 8, see AllocateNode). They are not counted as allocations: they live as long as the
        // blocks, which outlive every node.
        CORE_FORCEINLINE char* AllocateBytes(usize size)
        {
            size = (size + 7) & ~usize(7);
            if (CORE_UNLIKELY(m_cursor == nullptr || static_cast<usize>(m_limit - m_cursor) < size))
            {
                if (!NextBlock(size))
                    return nullptr;
            }
            char* bytes = m_cursor;
            m_cursor += size;
            return bytes;
        }
        // Between these, allocations are the parser's own and leave the tree untouched.
        void BeginParse() { m_parsing = true; }
        void EndParse() { m_parsing = false; }
        // Something the arena cannot see happened to the parsed tree (see above).
        void MarkEdited() { m_untouched = false; }
        // True while the tree is as the parser left it.
        bool Untouched() const { return m_untouched; }
        // True when pointer lies in one of the arena's blocks.
        bool Owns(const void* pointer) const;
        // Forgets every allocation at once (the tree is being dropped whole) and makes the blocks
        // reusable; only valid while Untouched.
        void Discard();
        // The creator lets go; the arena destroys itself once nothing made from it is alive.
        void Release();

    private:
        struct Block
        {
            Block* next;
            usize size; // usable bytes after the header
        };
        static constexpr usize kHeader = (sizeof(Block) + 15) & ~usize(15);
        static constexpr usize kFirstBlock = 64 * 1024;
        static constexpr usize kLargestBlock = 4 * 1024 * 1024;

        struct BlockCache;
        // The calling thread's cache of blocks left by arenas on the default allocator.
        static BlockCache& ThreadCache();

        explicit NodeArena(core::Allocator* parent) : m_parent(parent) {}
        ~NodeArena() override = default;
        // Moves to the next block with room for `size` bytes (an unused one, or a new one).
        bool NextBlock(usize size);
        void Destroy();

        core::Allocator* m_parent;
        Block* m_first = nullptr;
        Block* m_current = nullptr;
        char* m_cursor = nullptr;
        char* m_limit = nullptr;
        usize m_live = 0;
        usize m_nextSize = kFirstBlock;
        bool m_held = true;
        bool m_parsing = false;
        bool m_untouched = true;
    };
} // namespace xml
