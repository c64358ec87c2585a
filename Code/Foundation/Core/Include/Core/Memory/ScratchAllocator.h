#pragma once
// An allocator for one call's short-lived arrays: blocks cut from a buffer inside the object (on
// the caller's stack) while it lasts, from the default allocator after.

#include "Core/Memory/Allocator.h"

namespace core
{
    // Lives in the function whose arrays it serves, declared before them so it outlives them; a
    // block that leaves the call with an array (a move) leaves the buffer dangling, so only arrays
    // that die in the call take it. Blocks of the buffer are never handed out twice; the last one
    // is taken back when freed (an array growing out of it).
    template <usize Bytes>
    class ScratchAllocator final : public Allocator
    {
    public:
        ScratchAllocator() = default;
        ScratchAllocator(const ScratchAllocator&) = delete;
        ScratchAllocator& operator=(const ScratchAllocator&) = delete;

        void* Allocate(usize size, usize alignment) override
        {
            const usize at = (m_used + alignment - 1) & ~(alignment - 1);
            if (alignment <= kAlignment && at <= Bytes && size <= Bytes - at)
            {
                m_last = at;
                m_used = at + size;
                return m_bytes + at;
            }
            return DefaultAllocator()->Allocate(size, alignment);
        }

        void Free(void* pointer) override
        {
            unsigned char* p = static_cast<unsigned char*>(pointer);
            if (p >= m_bytes && p < m_bytes + Bytes)
            {
                if (p == m_bytes + m_last)
                    m_used = m_last;
                return;
            }
            DefaultAllocator()->Free(pointer);
        }

    private:
        static constexpr usize kAlignment = 16;
        alignas(kAlignment) unsigned char m_bytes[Bytes];
        usize m_used = 0;
        usize m_last = 0;
    };
} // namespace core
