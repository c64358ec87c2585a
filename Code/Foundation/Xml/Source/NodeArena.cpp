#include "NodeArena.h"

#include <new>

namespace xml
{
    // Blocks of arenas made on the default allocator outlive their arena in a small per-thread
    // cache, so that a loader parsing one document after another reuses memory that is already
    // mapped instead of faulting in fresh pages for every file. Blocks of other allocators always
    // go straight back to them.
    struct NodeArena::BlockCache
    {
        static constexpr usize kCapacity = 8 * 1024 * 1024;

        Block* first = nullptr;
        usize bytes = 0;

        ~BlockCache()
        {
            while (first != nullptr)
            {
                Block* next = first->next;
                core::DefaultAllocator()->Free(first);
                first = next;
            }
        }

        // The first cached block of at least `size` usable bytes, unlinked; null when none.
        Block* Take(usize size)
        {
            for (Block** link = &first; *link != nullptr; link = &(*link)->next)
            {
                Block* block = *link;
                if (block->size < size)
                    continue;
                *link = block->next;
                bytes -= block->size;
                block->next = nullptr;
                return block;
            }
            return nullptr;
        }

        // Keeps the block when it fits under the cap; false when the caller must free it.
        bool Keep(Block* block)
        {
            if (bytes + block->size > kCapacity)
                return false;
            block->next = first;
            first = block;
            bytes += block->size;
            return true;
        }
    };

    NodeArena::BlockCache& NodeArena::ThreadCache()
    {
        thread_local BlockCache cache;
        return cache;
    }

    NodeArena* NodeArena::Create(core::Allocator* parent)
    {
        void* block = parent->Allocate(sizeof(NodeArena), alignof(NodeArena));
        return block != nullptr ? new (block) NodeArena(parent) : nullptr;
    }

    void* NodeArena::Allocate(usize size, usize alignment)
    {
        if (!CORE_CHECK(core::IsPowerOfTwo(alignment) && alignment <= 16))
            return nullptr;
        // Outside a parse, only an edit of the tree allocates here (a new node, a longer string,
        // a grown attribute list).
        if (!m_parsing)
            m_untouched = false;
        auto address = reinterpret_cast<std::uintptr_t>(m_cursor);
        auto aligned = (address + (alignment - 1)) & ~static_cast<std::uintptr_t>(alignment - 1);
        if (m_cursor == nullptr || aligned + size > reinterpret_cast<std::uintptr_t>(m_limit))
        {
            if (!NextBlock(size))
                return nullptr;
            aligned = reinterpret_cast<std::uintptr_t>(m_cursor);
        }
        m_cursor = reinterpret_cast<char*>(aligned + size);
        ++m_live;
        return reinterpret_cast<void*>(aligned);
    }

    bool NodeArena::NextBlock(usize size)
    {
        // Unused blocks left from before a Reset come first.
        Block* candidate = m_current != nullptr ? m_current->next : m_first;
        while (candidate != nullptr && candidate->size < size)
            candidate = candidate->next;
        if (candidate == nullptr)
        {
            usize wanted = m_nextSize;
            while (wanted < size)
                wanted *= 2;
            if (wanted > size && m_nextSize < kLargestBlock)
                m_nextSize *= 2;
            candidate = m_parent == core::DefaultAllocator() ? ThreadCache().Take(wanted) : nullptr;
            if (candidate == nullptr)
            {
                void* memory = m_parent->Allocate(kHeader + wanted, 16);
                if (memory == nullptr)
                    return false;
                candidate = new (memory) Block{nullptr, wanted};
            }
            // Appended at the end of the chain, so the chain stays in order of use.
            if (m_first == nullptr)
                m_first = candidate;
            else
            {
                Block* last = m_current != nullptr ? m_current : m_first;
                while (last->next != nullptr)
                    last = last->next;
                last->next = candidate;
            }
        }
        m_current = candidate;
        m_cursor = reinterpret_cast<char*>(candidate) + kHeader;
        m_limit = m_cursor + candidate->size;
        return true;
    }

    void NodeArena::Free(void* pointer)
    {
        if (pointer == nullptr)
            return;
        if (!CORE_CHECK(m_live > 0))
            return;
        --m_live;
        if (m_live == 0 && !m_held)
            Destroy();
    }

    void NodeArena::Reset()
    {
        if (!CORE_CHECK(m_live == 0))
            return;
        m_current = nullptr;
        m_cursor = nullptr;
        m_limit = nullptr;
        m_untouched = true;
    }

    bool NodeArena::Owns(const void* pointer) const
    {
        auto address = reinterpret_cast<std::uintptr_t>(pointer);
        for (const Block* block = m_first; block != nullptr; block = block->next)
        {
            auto first = reinterpret_cast<std::uintptr_t>(block) + kHeader;
            if (address >= first && address < first + block->size)
                return true;
        }
        return false;
    }

    void NodeArena::Discard()
    {
        if (!CORE_CHECK(m_untouched))
            return;
        m_live = 0;
        Reset();
    }

    void NodeArena::Release()
    {
        m_held = false;
        if (m_live == 0)
            Destroy();
    }

    void NodeArena::Destroy()
    {
        core::Allocator* parent = m_parent;
        bool cached = parent == core::DefaultAllocator();
        Block* block = m_first;
        while (block != nullptr)
        {
            Block* next = block->next;
            if (!cached || !ThreadCache().Keep(block))
                parent->Free(block);
            block = next;
        }
        this->~NodeArena();
        parent->Free(this);
    }
} // namespace xml
