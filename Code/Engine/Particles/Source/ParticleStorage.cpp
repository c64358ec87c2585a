/*
 * Holds particle data as separate streams, one per attribute, in slots indexed by stream id.
 * AddStream fills a slot and records its id in m_present, which removal walks; growth walks the
 * slots themselves. All streams share three numbers: m_count live particles, m_allocated slots
 * with room, and m_capacity as the fixed ceiling. SetCount raises the live count and calls Ensure
 * when room runs out, while RemoveParticle keeps the live particles packed in 0..m_count-1, so an
 * index is valid only until the next removal.
 */
#include "Particles/ParticleStorage.h"

#include <new>

namespace particles
{
    namespace
    {
        // Returns null both when the block can't be had and when the built stream reports itself
        // invalid. Placement new means the destructor and Free must be called by hand, here and in
        // DestroyStreams, which frees through the same default allocator.
        template <class S>
        ParticleStream* MakeStream(u8 id, u32 capacity, u32 allocated)
        {
            core::Allocator* allocator = core::DefaultAllocator();
            void* block = allocator->Allocate(sizeof(S), alignof(S));
            if (block == nullptr)
                return nullptr;
            S* stream = new (block) S(id, capacity, allocated);
            if (!stream->IsValid())
            {
                stream->~S();
                allocator->Free(block);
                return nullptr;
            }
            return stream;
        }
    } // namespace

    // A negative capacity becomes 0 and a large one is cut to the maximum before the first stream
    // is made, because AddStream hands m_capacity to the stream.
    ParticleStorage::ParticleStorage(i32 capacity)
        : m_capacity(capacity < 0 ? 0 : (capacity > kMaxParticleCapacity ? kMaxParticleCapacity : capacity))
    {
        AddStream(ParticleStreamId::Position, ParticleStreamKind::Float3);
        AddStream(ParticleStreamId::Age, ParticleStreamKind::Float);
        AddStream(ParticleStreamId::Lifetime, ParticleStreamKind::Float);
    }

    ParticleStorage::~ParticleStorage() { DestroyStreams(); }

    // Stream pointers change owner, so the source's slots are nulled; otherwise both destructors
    // would free them.
    ParticleStorage::ParticleStorage(ParticleStorage&& other) noexcept
        : m_count(other.m_count), m_allocated(other.m_allocated), m_capacity(other.m_capacity)
    {
        for (i32 i = 0; i < kMaxParticleStreams; ++i)
        {
            m_streams[i] = other.m_streams[i];
            other.m_streams[i] = nullptr;
            m_present[i] = other.m_present[i];
        }
        m_presentCount = other.m_presentCount;
        other.m_presentCount = 0;
        other.m_count = 0;
        other.m_allocated = 0;
    }

    ParticleStorage& ParticleStorage::operator=(ParticleStorage&& other) noexcept
    {
        if (this == &other)
            return *this;
        DestroyStreams();
        for (i32 i = 0; i < kMaxParticleStreams; ++i)
        {
            m_streams[i] = other.m_streams[i];
            other.m_streams[i] = nullptr;
            m_present[i] = other.m_present[i];
        }
        m_presentCount = other.m_presentCount;
        other.m_presentCount = 0;
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_allocated = other.m_allocated;
        other.m_count = 0;
        other.m_allocated = 0;
        return *this;
    }

    void ParticleStorage::DestroyStreams()
    {
        for (ParticleStream*& stream : m_streams)
        {
            if (stream == nullptr)
                continue;
            stream->~ParticleStream();
            core::DefaultAllocator()->Free(stream);
            stream = nullptr;
        }
        m_presentCount = 0;
    }

    // The first kind registered for an id wins: a later call for a filled slot returns without
    // comparing kinds, so modules may ask for the same stream repeatedly.
    void ParticleStorage::AddStream(u32 id, ParticleStreamKind kind)
    {
        if (id >= kMaxParticleStreams || m_streams[id] != nullptr)
            return;
        u8 small = static_cast<u8>(id);
        u32 capacity = static_cast<u32>(m_capacity);
        u32 allocated = static_cast<u32>(m_allocated);
        switch (kind)
        {
        case ParticleStreamKind::Float:
            m_streams[id] = MakeStream<FloatParticleStream>(small, capacity, allocated);
            break;
        case ParticleStreamKind::Float2:
            m_streams[id] = MakeStream<Float2ParticleStream>(small, capacity, allocated);
            break;
        case ParticleStreamKind::Float3:
            m_streams[id] = MakeStream<Float3ParticleStream>(small, capacity, allocated);
            break;
        case ParticleStreamKind::Float4:
            m_streams[id] = MakeStream<Float4ParticleStream>(small, capacity, allocated);
            break;
        case ParticleStreamKind::Int:
            m_streams[id] = MakeStream<IntParticleStream>(small, capacity, allocated);
            break;
        default:
            break;
        }
        if (m_streams[id] == nullptr)
            return;
        // Kept in slot order.
        u32 at = m_presentCount++;
        // Insertion from the back: with 0, 3, 5 present, adding 1 shifts 5 and 3 up and lands at
        // index 1.
        for (; at > 0 && m_present[at - 1] > small; --at)
            m_present[at] = m_present[at - 1];
        m_present[at] = small;
    }

    bool ParticleStorage::Ensure(i32 n)
    {
        if (n <= m_allocated)
            return true;
        // Doubles from at least 32, in 64 bits so doubling can't overflow. With 64 allocated and a
        // capacity of 100, asking for 65 gives 128, cut to 100.
        i64 target = m_allocated < 32 ? 32 : static_cast<i64>(m_allocated) * 2;
        if (target < n)
            target = n;
        if (target > m_capacity)
            target = m_capacity;
        bool grown = true;
        for (ParticleStream* stream : m_streams)
        {
            if (stream != nullptr && !stream->Grow(static_cast<u32>(target)))
                grown = false;
        }
        // Moves only when all streams grew, so a partial failure leaves the old figure standing.
        if (grown)
            m_allocated = static_cast<i32>(target);
        return grown;
    }

    void ParticleStorage::SetCount(i32 count)
    {
        count = count < 0 ? 0 : (count > m_capacity ? m_capacity : count);
        // If growth fails the count settles at what is already allocated, so callers may get fewer
        // than they asked for.
        if (count > m_allocated && !Ensure(count))
            count = m_allocated;
        m_count = count;
    }

    void ParticleStorage::RemoveParticle(i32 index)
    {
        if (index < 0 || index >= m_count)
            return;
        // The streams get the count from before the decrement, as the last live slot is m_count -
        // 1.
        for (u32 i = 0; i < m_presentCount; ++i)
            m_streams[m_present[i]]->SwapRemove(index, m_count);
        --m_count;
    }

    void ParticleStorage::RemoveExpired()
    {
        FloatParticleStream* ages = Ages();
        FloatParticleStream* lifetimes = Lifetimes();
        if (ages == nullptr || lifetimes == nullptr)
            return;
        // Runs backwards because a removal fills slot i from the end, with a particle this loop
        // has already checked.
        for (i32 i = m_count - 1; i >= 0; --i)
        {
            if ((*ages)[i] >= (*lifetimes)[i])
                RemoveParticle(i);
        }
    }

} // namespace particles
