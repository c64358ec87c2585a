// Peers whose queues have no room: honest ones that move at their own pace (a narrow link, a
// server that ticks slowly, a burst that takes its link a while) are slowed and kept; what slow
// peers that stay hold is within the stated bound.
#include "NetTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

using nettest::Bytes;
using nettest::View;
using net::NetEventKind;
using net::SendMode;

namespace
{
    const net::NetAddress kServerAddress = net::NetAddress::FromIpPort(0x0A0000FEu, 1);

    // A stock client behind a link of its own: towards it at most `perSecond` datagrams a
    // second (0: no bound), a queue of 2 s of that on the way (past it they are dropped), and
    // `latencyMs` each way.
    struct Link
    {
        struct Flying
        {
            f64 atMs;
            Bytes bytes;
        };

        nettest::ScriptedTransport side;
        net::PeerManager client{&side, net::PeerTransportSettings{}};
        net::NetAddress address;
        f64 perSecond = 0.0;
        f64 latencyMs = 1.0;
        f64 departMs = 0.0; // when the datagram last put on the narrow part leaves it
        std::deque<Flying> toClient;
        std::deque<Flying> toServer;
        u32 id = 0;         // the server's id of it
        u64 burst = 0;      // pieces queued for it once, at its join (0: the game keeps its queue full)
        bool burstSent = false;
        u64 delivered = 0;  // messages the client took
        f64 lastDeliveryMs = -1.0;
        f64 worstGapMs = 0.0; // the longest time between two deliveries
        bool letGo = false;
    };

    // One server (a PeerManager on a scripted transport) and its links, on one clock.
    struct Rig
    {
        nettest::ScriptedTransport serverSide;
        net::PeerManager server;
        std::vector<std::unique_ptr<Link>> links;
        f64 clockMs = 0.0;
        f64 serverTickedMs = 0.0;
        u64 mostQueueBytes = 0;
        u64 mostQueued = 0; // unacknowledged pieces of all peers, at most
        Bytes payload = Bytes(1000, 0x5A);

        explicit Rig(const net::PeerTransportSettings& settings) : server(&serverSide, settings) { server.SetListening(true); }

        Link& Add(f64 perSecond, f64 latencyMs, u64 burst = 0)
        {
            links.push_back(std::make_unique<Link>());
            Link& link = *links.back();
            link.address = net::NetAddress::FromIpPort(0x0A000001u + static_cast<u32>(links.size()), 1);
            link.perSecond = perSecond;
            link.latencyMs = latencyMs;
            link.burst = burst;
            link.client.Connect(kServerAddress);
            return link;
        }

        Link* ByAddress(net::NetAddress address)
        {
            for (std::unique_ptr<Link>& link : links)
            {
                if (link->address == address)
                    return link.get();
            }
            return nullptr;
        }

        // What the game sends before a server tick: a burst once, or as much as each queue takes.
        void Feed()
        {
            for (std::unique_ptr<Link>& link : links)
            {
                if (link->id == 0 || link->letGo)
                    continue;
                if (link->burst != 0 && link->burstSent)
                    continue;
                const u64 count = link->burst != 0 ? link->burst : 20000;
                for (u64 i = 0; i < count; ++i)
                {
                    if (server.Send(link->id, 0, View(payload), SendMode::Reliable) != core::ErrorCode::Ok && link->burst == 0)
                        break;
                }
                link->burstSent = true;
            }
        }

        void Carry(Link& link)
        {
            for (nettest::Datagram& datagram : link.side.sent)
                link.toServer.push_back({clockMs + link.latencyMs, std::move(datagram.bytes)});
            link.side.sent.clear();
            while (!link.toClient.empty() && link.toClient.front().atMs <= clockMs)
            {
                link.side.Push(kServerAddress, link.toClient.front().bytes);
                link.toClient.pop_front();
            }
            while (!link.toServer.empty() && link.toServer.front().atMs <= clockMs)
            {
                serverSide.Push(link.address, link.toServer.front().bytes);
                link.toServer.pop_front();
            }
        }

        void CarryFromServer()
        {
            for (nettest::Datagram& datagram : serverSide.sent)
            {
                Link* link = ByAddress(datagram.address);
                if (link == nullptr)
                    continue;
                if (link->perSecond == 0.0)
                {
                    link->toClient.push_back({clockMs + link->latencyMs, std::move(datagram.bytes)});
                    continue;
                }
                // The narrow part carries one datagram every 1 / perSecond; a full queue drops.
                const f64 start = std::max(clockMs, link->departMs);
                if (start - clockMs >= 2000.0)
                    continue;
                link->departMs = start + 1000.0 / link->perSecond;
                link->toClient.push_back({link->departMs + link->latencyMs, std::move(datagram.bytes)});
            }
            serverSide.sent.clear();
        }

        // Runs for `seconds`: clients tick every 10 ms, the server at the given intervals in turn.
        void Run(f64 seconds, const std::vector<f64>& serverIntervalsMs)
        {
            usize nextInterval = 0;
            f64 nextServerMs = 0.0;
            const f64 stepMs = 10.0;
            while (clockMs < seconds * 1000.0)
            {
                clockMs += stepMs;
                for (std::unique_ptr<Link>& link : links)
                    Carry(*link);
                if (clockMs >= nextServerMs)
                {
                    Feed();
                    server.Tick(static_cast<f32>(clockMs - serverTickedMs));
                    serverTickedMs = clockMs;
                    nextServerMs = clockMs + serverIntervalsMs[nextInterval++ % serverIntervalsMs.size()];
                    for (const net::NetEvent& event : nettest::Drain(server))
                        Note(event);
                    CarryFromServer();
                    Measure();
                }
                for (std::unique_ptr<Link>& link : links)
                {
                    link->client.Tick(static_cast<f32>(stepMs));
                    for (const net::NetEvent& event : nettest::Drain(link->client))
                        Delivered(*link, event);
                }
            }
        }

        void Note(const net::NetEvent& event)
        {
            for (std::unique_ptr<Link>& link : links)
            {
                if (event.kind == NetEventKind::Connected && link->id == 0 && server.FindPeer(event.peer) != nullptr &&
                    server.FindPeer(event.peer)->address == link->address)
                    link->id = event.peer;
                if (event.kind == NetEventKind::Disconnected && event.peer == link->id)
                    link->letGo = true;
            }
        }

        void Delivered(Link& link, const net::NetEvent& event)
        {
            if (event.kind != NetEventKind::Message)
                return;
            ++link.delivered;
            if (link.lastDeliveryMs >= 0.0)
                link.worstGapMs = std::max(link.worstGapMs, clockMs - link.lastDeliveryMs);
            link.lastDeliveryMs = clockMs;
        }

        void Measure()
        {
            u64 bytes = 0;
            for (std::unique_ptr<Link>& link : links)
            {
                if (const net::Peer* peer = server.FindPeer(link->id))
                {
                    bytes += peer->reliableQueue.Capacity() * sizeof(net::OutgoingMessage);
                    for (const net::OutgoingMessage& message : peer->reliableQueue)
                        bytes += message.payload.Capacity();
                }
            }
            mostQueueBytes = std::max(mostQueueBytes, bytes);
            mostQueued = std::max(mostQueued, server.QueuedReliableTotal());
        }

        usize LetGo() const
        {
            usize count = 0;
            for (const std::unique_ptr<Link>& link : links)
                count += link->letGo ? 1 : 0;
            return count;
        }
    };

    void Report(const char* name, const Rig& rig, const Link& honest)
    {
        std::printf("[ figures  ] %s: %llu delivered, worst gap %.0f ms, %zu let go, server queues held at most %.1f MiB\n",
                    name, static_cast<unsigned long long>(honest.delivered), honest.worstGapMs, rig.LetGo(),
                    static_cast<f64>(rig.mostQueueBytes) / 1048576.0);
    }
} // namespace

// Honest peers whose queues have no room for a long time, each at its own pace, for 90 s of the
// clock: a lone link that carries 33 datagrams a second; a peer sent 6,000 pieces at once on a
// link of 40 a second beside 16 links of 4 a second whose queues hold the total; stock clients of
// a server that ticks once a second (alone and beside 7 others), or one to three times, or sends
// a datagram every 2 s. Each
// acknowledges all it is sent, at the pace of its link or of its server: none is let go, each is
// delivered its link's rate, and together they hold at most twice the total.
TEST(SlowPeers, HonestPeersAtTheirOwnPaceAreSlowedNeverLetGo)
{
    struct Case
    {
        const char* name;
        f64 honestPerSecond;   // the link of the peer watched
        u64 honestBurst;       // 0: its queue kept full
        usize besideLinks;     // other peers
        f64 besidePerSecond;   // their links
        std::vector<f64> serverIntervalsMs;
        u64 leastDelivered;    // of the peer watched, in the 90 s
        u32 serverPacketsPerTick = 0; // what the server sends a peer in one tick (0: stock)
    };
    const Case cases[] = {
        {"a lone link of 33 a second", 33.0, 0, 0, 0.0, {50.0}, 2500},
        {"6,000 at once on 40 a second beside 16 full links of 4", 40.0, 6000, 16, 4.0, {50.0}, 3000},
        {"a stock client of a server ticking once a second", 0.0, 0, 0, 0.0, {1000.0}, 4000},
        {"8 stock clients of a server ticking once a second", 0.0, 0, 7, 0.0, {1000.0}, 4000},
        {"8 stock clients of a server ticking 1 to 3 times a second", 0.0, 0, 7, 0.0, {1000.0, 333.0, 500.0, 1000.0}, 4000},
        {"a stock client of a server sending one datagram every 2 s", 0.0, 0, 0, 0.0, {2000.0}, 40, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        net::PeerTransportSettings settings;
        settings.maxPacketsPerTick = c.serverPacketsPerTick != 0 ? c.serverPacketsPerTick : settings.maxPacketsPerTick;
        Rig rig(settings);
        Link& honest = rig.Add(c.honestPerSecond, 20.0, c.honestBurst);
        for (usize i = 0; i < c.besideLinks; ++i)
            rig.Add(c.besidePerSecond, 20.0);
        rig.Run(90.0, c.serverIntervalsMs);
        Report(c.name, rig, honest);
        EXPECT_NE(honest.id, 0u);
        EXPECT_FALSE(honest.letGo);
        EXPECT_EQ(rig.LetGo(), 0u);
        EXPECT_GE(honest.delivered, c.leastDelivered);
        // Peers that joined in one tick and were sent all their queues took at once still hold
        // at most twice the total between them.
        EXPECT_LE(rig.mostQueued, 2 * rig.server.ReliableTotalBound() + rig.links.size());
    }
}

// 16 peers that each acknowledge every 7th data packet they are sent, just over an eighth of what
// they are sent and some 90 messages a second, so that they stay, while the game sends them as
// much as their queues take, for 90 s of a 10 Hz server: what the server holds for them stays
// within the bound the README states: payloads of what they have not acknowledged (at most twice
// the total, each piece at most 1,136 bytes), and the queues' records.
TEST(SlowPeers, PeersThatStayHoldNoMorePayloadThanTheStatedBound)
{
    const net::PeerTransportSettings defaults;
    constexpr u32 kPeers = 16;
    nettest::ScriptedServer scripted(defaults, kPeers, 0x6000u);
    for (const nettest::ScriptedPeer& peer : scripted.peers)
        ASSERT_NE(peer.id, 0u);
    const u64 piece = defaults.maxDatagramBytes - 64;
    const Bytes payload(piece, 0x42);
    const u64 total = scripted.server.ReliableTotalBound();
    // What the README states: twice the total and one message each of unacknowledged payload;
    // the records of the queues (72 bytes each, acknowledged ones until half the queue is) at
    // most four for every piece not acknowledged.
    const u64 payloadBound = (2 * total + kPeers) * piece;
    const u64 bound = payloadBound + 4 * (2 * total + kPeers) * sizeof(net::OutgoingMessage);
    u64 mostPayload = 0;
    u64 mostBytes = 0;
    usize letGo = 0;
    for (int tick = 1; tick <= 900; ++tick)
    {
        for (nettest::ScriptedPeer& slow : scripted.peers)
        {
            for (int m = 0; m < 20000; ++m)
            {
                if (scripted.server.Send(slow.id, 0, View(payload), SendMode::Reliable) != core::ErrorCode::Ok)
                    break;
            }
        }
        scripted.server.Tick(100.0f);
        for (const nettest::DataPacket& packet : nettest::DataPackets(scripted.transport.sent))
        {
            for (nettest::ScriptedPeer& slow : scripted.peers)
            {
                if (packet.connectionId != slow.connection || packet.messages.empty() || ++slow.packets % 7 != 0)
                    continue;
                scripted.transport.Push(slow.address, nettest::DataPacketBytes(slow.connection, slow.sequence++, {}, true, packet.sequence, 0));
            }
        }
        scripted.transport.sent.clear();
        for (const net::NetEvent& event : nettest::Drain(scripted.server))
            letGo += event.kind == NetEventKind::Disconnected ? 1 : 0;
        u64 held = 0;
        u64 records = 0;
        for (const nettest::ScriptedPeer& slow : scripted.peers)
        {
            if (const net::Peer* peer = scripted.server.FindPeer(slow.id))
            {
                records += peer->reliableQueue.Capacity() * sizeof(net::OutgoingMessage);
                for (const net::OutgoingMessage& message : peer->reliableQueue)
                    held += message.payload.Capacity();
            }
        }
        mostPayload = std::max(mostPayload, held);
        mostBytes = std::max(mostBytes, held + records);
    }
    std::printf("[ figures  ] 16 peers acknowledging every 7th packet for 90 s: %zu let go, at most %.1f MiB of payload "
                "(bound %.1f MiB), %.1f MiB with the records (bound %.1f MiB)\n",
                letGo, static_cast<f64>(mostPayload) / 1048576.0, static_cast<f64>(payloadBound) / 1048576.0,
                static_cast<f64>(mostBytes) / 1048576.0, static_cast<f64>(bound) / 1048576.0);
    EXPECT_EQ(letGo, 0u);
    EXPECT_LE(mostPayload, payloadBound);
    EXPECT_LE(mostBytes, bound);
    EXPECT_LE(scripted.server.QueuedReliableTotal(), 2 * total + kPeers);
}
