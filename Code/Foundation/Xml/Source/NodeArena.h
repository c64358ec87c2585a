#pragma once
// Bulk storage for the nodes of one parse: blocks carved from the document's allocator, handed
// out front to back. Individual frees only count down; the blocks go back when the document has
// let go of the arena and the last node made from it is freed, so a node detached from a parsed
// document stays valid after the document is gone.

#include "Core/Memory/Allocator.h"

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
    };
} // namespace xml
