/*
 * Simulates a datagram network in memory. A send is first rolled for loss, then given a delivery
 * time from latency, jitter and reordering, and waits in one queue sorted by that time, perhaps
 * twice. Advance moves the clock and hands what has come due to the inbox of the addressed
 * endpoint, where Receive picks it up. So nothing arrives before Advance runs, even with zero
 * latency. The rolls share one generator seeded from the settings, so their outcome depends on the
 * order of sends.
 */
#include "Net/Loopback.h"

#include <cstring>

namespace net
{
    namespace
    {
        constexpr u64 kLoopbackStream = 0xda3e39cb94b95bdbull;
    } // namespace

    void LoopbackEndpoint::Send(const NetAddress& to, core::Span<const u8> bytes)
    {
        if (m_network != nullptr)
            m_network->SendFrom(m_address, to, bytes);
    }

    bool LoopbackEndpoint::Receive(NetAddress& from, core::Array<u8>& buffer)
    {
        // Entries are read through a cursor and stay in the inbox, emptied, until a call finds
        // none left and clears it. Call this until it returns false, or the inbox keeps growing.
        if (m_readPos < m_inbox.Size())
        {
            Received& entry = m_inbox[m_readPos];
            from = entry.from;
            buffer = std::move(entry.bytes);
            ++m_readPos;
            return true;
        }
        m_inbox.Clear();
        m_readPos = 0;
        return false;
    }

    LoopbackNetwork::LoopbackNetwork(core::Allocator* allocator, const LoopbackSettings& settings)
        : m_allocator(allocator), m_settings(settings), m_queue(allocator), m_endpoints(allocator)
    {
        m_random.Seed(settings.seed, kLoopbackStream);
    }

    LoopbackNetwork::~LoopbackNetwork() = default;

    LoopbackEndpoint* LoopbackNetwork::CreateEndpoint()
    {
        LoopbackEndpoint* endpoint = CreateEndpoint(NumberedAddress(m_nextAddress));
        if (endpoint != nullptr)
            ++m_nextAddress;
        return endpoint;
    }

    // The network owns the endpoint and the caller only borrows it. The pointer survives later
    // growth of the array, which moves the owning pointers and not the endpoints. Null means the
    // address is taken or the allocation failed.
    LoopbackEndpoint* LoopbackNetwork::CreateEndpoint(NetAddress address)
    {
        for (const core::UniquePtr<LoopbackEndpoint>& existing : m_endpoints)
        {
            if (existing->m_address == address)
                return nullptr;
        }
        core::UniquePtr<LoopbackEndpoint> endpoint = core::MakeUnique<LoopbackEndpoint>(m_allocator, this, address, m_allocator);
        if (!endpoint)
            return nullptr;
        LoopbackEndpoint* pointer = endpoint.Get();
        m_endpoints.PushBack(std::move(endpoint));
        return pointer;
    }

    bool LoopbackNetwork::Chance(f32 chance)
    {
        // A chance of zero draws no number, so a disabled effect does not shift the random
        // sequence for the others.
        return chance > 0.0f && chance > m_random.NextFloat();
    }

    void LoopbackNetwork::SendFrom(NetAddress from, NetAddress to, core::Span<const u8> bytes)
    {
        if (Chance(m_settings.lossChance))
            return;
        f32 jitter = 0.0f;
        // Spreads the draw evenly to both sides of the latency: with jitterMs 20, a draw of 0.75
        // gives +10 ms and 0.25 gives -10 ms.
        if (m_settings.jitterMs > 0.0f)
            jitter = (2.0f * m_random.NextFloat() - 1.0f) * m_settings.jitterMs;
        f32 delay = m_settings.latencyMs + jitter;
        // Jitter larger than the latency would put delivery in the past; the negated test also
        // turns a NaN into zero.
        if (!(delay > 0.0f))
            delay = 0.0f;
        f64 deliverAt = m_clock + delay;
        if (Chance(m_settings.reorderChance))
        {
            // The extra hold scales with the latency but spans at least 1 ms, so reordering still
            // works at zero latency. At 50 ms, a draw of 0.5 adds 25 ms, and datagrams sent
            // meanwhile can overtake this one.
            f32 hold = m_settings.latencyMs > 1.0f ? m_settings.latencyMs : 1.0f;
            deliverAt += m_random.NextFloat() * hold;
        }
        Queue(from, to, bytes, deliverAt);
        if (Chance(m_settings.duplicateChance))
            Queue(from, to, bytes, deliverAt + m_random.NextFloat());
    }

    void LoopbackNetwork::Queue(NetAddress from, NetAddress to, core::Span<const u8> bytes, f64 deliverAt)
    {
        QueuedDatagram datagram;
        datagram.from = from;
        datagram.to = to;
        datagram.bytes = core::Array<u8>(m_allocator);
        datagram.bytes.Resize(bytes.Size());
        if (bytes.Size() != 0 && datagram.bytes.Size() == bytes.Size())
            std::memcpy(datagram.bytes.Data(), bytes.Data(), bytes.Size());
        datagram.deliverAtMs = deliverAt;
        datagram.order = m_nextOrder++;
        // After every datagram due earlier or at the same time (those were queued before).
        usize position = m_queue.Size();
        // With 10, 20, 20, 30 queued, a new 20 stops at position 3, behind both equals.
        while (position > 0 && m_queue[position - 1].deliverAtMs > deliverAt)
            --position;
        m_queue.Insert(position, std::move(datagram));
    }

    void LoopbackNetwork::Advance(f32 dtMs)
    {
        m_clock += dtMs;
        usize delivered = 0;
        while (delivered < m_queue.Size() && m_clock >= m_queue[delivered].deliverAtMs)
        {
            QueuedDatagram& datagram = m_queue[delivered];
            // The address is looked up at delivery, so an endpoint created while a datagram is
            // under way still gets it; with no match the datagram is dropped.
            for (core::UniquePtr<LoopbackEndpoint>& endpoint : m_endpoints)
            {
                if (endpoint->m_address == datagram.to)
                {
                    LoopbackEndpoint::Received& entry = endpoint->m_inbox.EmplaceBack();
                    entry.from = datagram.from;
                    entry.bytes = std::move(datagram.bytes);
                    break;
                }
            }
            ++delivered;
        }
        if (delivered == 0)
            return;
        // Taken off the front in one step.
        usize remaining = m_queue.Size() - delivered;
        // With 5 queued and 2 delivered, slots 2 to 4 move to 0 to 2 and the last two are popped.
        // Going upward never overwrites one not yet moved.
        for (usize i = 0; i < remaining; ++i)
            m_queue[i] = std::move(m_queue[i + delivered]);
        while (m_queue.Size() > remaining)
            m_queue.PopBack();
    }
} // namespace net
