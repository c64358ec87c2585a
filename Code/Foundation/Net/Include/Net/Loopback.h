#pragma once
// An in-process network of datagram endpoints with simulated latency, jitter, loss, duplication
// and reordering, drawn from a seeded generator so that equal runs see equal conditions.

#include "Core/Math/RandomGenerator.h"
#include "Core/Memory/Allocator.h"
#include "Net/DatagramTransport.h"

namespace net
{
    // The simulated conditions; there are no defaults, the creator gives all six.
    struct LoopbackSettings
    {
        f32 latencyMs;       // base delay of every datagram
        f32 jitterMs;        // half-width of a uniform random delay added to the latency
        f32 lossChance;      // 0 to 1: a datagram is dropped
        f32 duplicateChance; // a datagram is delivered twice, the copy less than 1 ms later
        f32 reorderChance;   // a datagram is held back up to max(latency, 1) ms more
        u64 seed;            // seed of the network's generator
    };

    class LoopbackNetwork;

    // One endpoint of a LoopbackNetwork; made and owned by the network.
    class LoopbackEndpoint final : public DatagramTransport
    {
    public:
        struct Received
        {
            NetAddress from;
            core::Array<u8> bytes;
        };

        LoopbackEndpoint(LoopbackNetwork* network, NetAddress address, core::Allocator* allocator)
            : m_network(network), m_address(address), m_inbox(allocator)
        {
        }

        void Send(const NetAddress& to, core::Span<const u8> bytes) override;
        bool Receive(NetAddress& from, core::Array<u8>& buffer) override;
        NetAddress LocalAddress() override { return m_address; }

    private:
        friend class LoopbackNetwork;

        LoopbackNetwork* m_network;
        NetAddress m_address;
        core::Array<Received> m_inbox;
        u64 m_readPos = 0;
    };

    // Delivers datagrams between its endpoints when advanced; owns the endpoints.
    class LoopbackNetwork
    {
    public:
        LoopbackNetwork(core::Allocator* allocator, const LoopbackSettings& settings);
        ~LoopbackNetwork();
        LoopbackNetwork(const LoopbackNetwork&) = delete;
        LoopbackNetwork& operator=(const LoopbackNetwork&) = delete;

        // A new endpoint on a host of its own, the next of 10.0.0.1, 10.0.0.2, ... at port 1;
        // valid for the life of the network.
        LoopbackEndpoint* CreateEndpoint();
        // A new endpoint at the address (another port of a host, say); null when one is there.
        LoopbackEndpoint* CreateEndpoint(NetAddress address);
        // The address CreateEndpoint gives its nth endpoint (from 1).
        static NetAddress NumberedAddress(u64 n) { return NetAddress::FromIpPort(0x0A000000u + static_cast<u32>(n), 1); }
        // Replaces the conditions; the generator goes on as it was.
        void SetSettings(const LoopbackSettings& settings) { m_settings = settings; }
        // Moves the clock and delivers every datagram that is due.
        void Advance(f32 dtMs);
        f64 ClockMs() const { return m_clock; }
        // Datagrams waiting for delivery.
        usize QueuedCount() const { return m_queue.Size(); }

    private:
        friend class LoopbackEndpoint;

        struct QueuedDatagram
        {
            NetAddress from;
            NetAddress to;
            core::Array<u8> bytes;
            f64 deliverAtMs = 0.0;
            u64 order = 0;
        };

        void SendFrom(NetAddress from, NetAddress to, core::Span<const u8> bytes);
        bool Chance(f32 chance);
        void Queue(NetAddress from, NetAddress to, core::Span<const u8> bytes, f64 deliverAt);

        core::Allocator* m_allocator;
        LoopbackSettings m_settings;
        core::RandomGenerator m_random;
        f64 m_clock = 0.0;
        u64 m_nextAddress = 1;
        u64 m_nextOrder = 0;
        core::Array<QueuedDatagram> m_queue; // by (deliverAtMs, order)
        core::Array<core::UniquePtr<LoopbackEndpoint>> m_endpoints;
    };
} // namespace net
