// The markup load's node arena: bump allocation over growing chunks, counted blocks, and the
// arena's own end when the load is closed and every block came back.

#include "BuildArena.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GUI_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GUI_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GUI_ARENA_POISON(p, n) static_cast<void>(0)
#define GUI_ARENA_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace gui
{
    namespace
    {
        // The first chunk holds a handful of nodes (a template's item); each next one doubles up
        // to the largest, so a small load wastes at most about half of what it used.
        constexpr usize kFirstChunk = 32 * 1024;
        // Under the C heap's threshold for mapping blocks of their own: a chunk comes from memory
        // the heap keeps (as the nodes' own blocks did), not from fresh pages faulted in.
        constexpr usize kLargestChunk = 96 * 1024;
        // Larger blocks go to the parent as they are.
        constexpr usize kLargestBlock = kLargestChunk / 4;
        constexpr usize kChunkAlignment = 64;
#if defined(__SANITIZE_ADDRESS__)
        constexpr bool kSizeInFront = true;
#else
        constexpr bool kSizeInFront = false;
#endif
    } // namespace

    BuildArena* BuildArena::Open(core::Allocator* parent)
    {
        void* memory = parent->Allocate(sizeof(BuildArena), alignof(BuildArena));
        if (memory == nullptr)
            return nullptr;
        return new (memory) BuildArena(parent);
    }

    BuildArena::~BuildArena()
    {
        for (const Chunk& chunk : m_chunks)
        {
            GUI_ARENA_UNPOISON(chunk.begin, static_cast<usize>(chunk.end - chunk.begin));
            m_parent->Free(chunk.begin);
        }
    }

    void BuildArena::Drop()
    {
        core::Allocator* parent = m_parent;
        this->~BuildArena();
        parent->Free(this);
    }

    void BuildArena::Close()
    {
        m_open = false;
        if (m_outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Drop();
    }

    void* BuildArena::Allocate(usize size, usize alignment)
    {
        if (!m_open || size > kLargestBlock || alignment > kChunkAlignment)
        {
            void* block = m_parent->Allocate(size, alignment);
            if (block != nullptr)
                m_outstanding.fetch_add(1, std::memory_order_relaxed);
            return block;
        }
        // Under the address sanitizer each block keeps its size in front, so its free can poison it.
        const usize front = kSizeInFront ? (alignment > sizeof(usize) ? alignment : sizeof(usize)) : 0;
        const usize bytes = size == 0 ? 1 : size;
        u8* at = Place(front, bytes, alignment);
        if (at == nullptr)
        {
            usize chunkSize = m_chunks.IsEmpty() ? kFirstChunk : m_lastChunkSize * 2;
            if (chunkSize > kLargestChunk)
                chunkSize = kLargestChunk;
            void* memory = m_parent->Allocate(chunkSize, kChunkAlignment);
            if (memory == nullptr)
                return nullptr;
            Chunk chunk{static_cast<u8*>(memory), static_cast<u8*>(memory) + chunkSize};
            usize index = m_chunks.Size();
            while (index > 0 && m_chunks[index - 1].begin > chunk.begin)
                --index;
            m_chunks.Insert(index, chunk);
            m_lastChunkSize = chunkSize;
            m_chunkBytes += chunkSize;
            m_next = chunk.begin;
            m_end = chunk.end;
            GUI_ARENA_POISON(chunk.begin, chunkSize);
            at = Place(front, bytes, alignment);
            if (at == nullptr)
                return nullptr;
        }
        m_next = at + bytes;
        if (kSizeInFront)
        {
            GUI_ARENA_UNPOISON(at - sizeof(usize), sizeof(usize) + bytes);
            std::memcpy(at - sizeof(usize), &bytes, sizeof bytes);
        }
        m_outstanding.fetch_add(1, std::memory_order_relaxed);
        return at;
    }

    u8* BuildArena::Place(usize front, usize bytes, usize alignment) const
    {
        if (m_next == nullptr)
            return nullptr;
        const usize start = reinterpret_cast<usize>(m_next) + front;
        const usize aligned = (start + alignment - 1) & ~(alignment - 1);
        const usize end = reinterpret_cast<usize>(m_end);
        if (aligned > end || end - aligned < bytes)
            return nullptr;
        return reinterpret_cast<u8*>(aligned);
    }

    bool BuildArena::InChunk(const void* pointer) const
    {
        // The last chunk starting at or before the pointer is the only one that may hold it.
        const u8* p = static_cast<const u8*>(pointer);
        usize low = 0, high = m_chunks.Size();
        while (low < high)
        {
            const usize mid = low + (high - low) / 2;
            if (m_chunks[mid].begin <= p)
                low = mid + 1;
            else
                high = mid;
        }
        return low > 0 && p < m_chunks[low - 1].end;
    }

    void BuildArena::Free(void* pointer)
    {
        if (pointer == nullptr)
            return;
        // A block in a chunk stays there until the arena goes (poisoned under the address
        // sanitizer, so a use after its free is still caught); the others go back to the parent.
        // The chunk list only changes while the load is open, on the load's thread.
        if (InChunk(pointer))
        {
#if defined(__SANITIZE_ADDRESS__)
            u8* at = static_cast<u8*>(pointer);
            usize bytes = 0;
            std::memcpy(&bytes, at - sizeof(usize), sizeof bytes);
            GUI_ARENA_POISON(at - sizeof(usize), sizeof(usize) + bytes);
#endif
        }
        else
            m_parent->Free(pointer);
        if (m_outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Drop();
    }
} // namespace gui
