#pragma once
// IndexIterator: walks a container that is read by index (elements not in one piece), each step
// reading `owner[at]`.

#include "Core/Base.h"

namespace fonts
{
    template <class E, class Owner>
    class IndexIterator
    {
    public:
        IndexIterator(Owner* owner, usize at) : m_owner(owner), m_at(at) {}
        E& operator*() const { return (*m_owner)[m_at]; }
        IndexIterator& operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator!=(const IndexIterator& other) const { return m_at != other.m_at; }

    private:
        Owner* m_owner;
        usize m_at;
    };
} // namespace fonts
