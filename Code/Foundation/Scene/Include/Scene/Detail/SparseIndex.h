#pragma once
// A map from entity index to a u32 (a storage's dense position), held as pages of 4096 entries
// indexed directly by the entity index: lookups are one bounds check and two loads, and entities
// created together share pages. Pages are made on first use and kept until the index goes.

#include "Core/Containers/Array.h"

#include <cstring>

namespace scene::detail
{
    class SparseIndex
    {
    public:
        static constexpr u32 kNone = 0xFFFFFFFFu;
        static constexpr u32 kPageBits = 12;
        static constexpr u32 kPageSize = 1u << kPageBits;

        SparseIndex() = default;
        SparseIndex(const SparseIndex&) = delete;
        SparseIndex& operator=(const SparseIndex&) = delete;
        ~SparseIndex()
        {
            for (u32* page : m_pages)
                core::DefaultAllocator()->Free(page);
        }

        // The value stored for the key, or kNone.
        u32 Find(u32 key) const
        {
            u32 page = key >> kPageBits;
            if (page >= m_pages.Size() || m_pages.Data()[page] == nullptr)
                return kNone;
            return m_pages.Data()[page][key & (kPageSize - 1)];
        }
        // Stores the value for the key; false when the page could not be made.
        bool Set(u32 key, u32 value)
        {
            u32 page = key >> kPageBits;
            if ((page >= m_pages.Size() || m_pages.Data()[page] == nullptr) && !MakePage(page))
                return false;
            m_pages.Data()[page][key & (kPageSize - 1)] = value;
            return true;
        }
        // Forgets the key.
        void Erase(u32 key)
        {
            u32 page = key >> kPageBits;
            if (page < m_pages.Size() && m_pages.Data()[page] != nullptr)
                m_pages.Data()[page][key & (kPageSize - 1)] = kNone;
        }

    private:
        CORE_NOINLINE bool MakePage(u32 page)
        {
            if (page >= m_pages.Size())
                m_pages.Resize(page + 1, nullptr);
            if (m_pages.Size() <= page)
                return false;
            auto* entries = static_cast<u32*>(core::DefaultAllocator()->Allocate(kPageSize * sizeof(u32), alignof(u32)));
            if (!CORE_CHECK_MSG(entries != nullptr, "SparseIndex allocation failed"))
                return false;
            std::memset(entries, 0xFF, kPageSize * sizeof(u32));
            m_pages[page] = entries;
            return true;
        }

        core::Array<u32*> m_pages;
    };
} // namespace scene::detail
