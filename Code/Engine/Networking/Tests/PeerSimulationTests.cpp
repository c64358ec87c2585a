// A seeded multi-peer simulation of one server session: honest clients send numbered reliable
// RPCs at given rates for hundreds of frames beside hostile peers (many ports of one host, joined
// flooders, junk from a stranger), in memory and over real loopback UDP (each client on a
// 127.0.0.x address of its own). Every honest RPC must arrive once and in order, no honest peer may
// be dropped, and the worst lag and what the server holds for waiting events stay within bounds.

#include "NetworkingTestSupport.h"

#include "Net/Loopback.h"
#include "Net/PeerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
    enum class Wire : u8
    {
        Memory,
        Udp,
    };

    enum class Hostile : u8
    {
        None,
        OneHostManyPorts, // hostileCount sockets of one host join before the honest clients
        JoinedFlooders,   // hostileCount joined clients each send hostileRate junk datagrams a frame
        Junk,             // one stranger sends hostileRate junk datagrams a frame
    };

    struct Row
    {
        const char* name;
        u32 honest;
        u32 rate;       // reliable RPCs each honest client sends a frame
        u32 sendFrames; // frames the honest clients send for
        Hostile hostile;
        u32 hostileCount;
        u32 hostileRate;
        u32 maxPeers;
    };

    // What one run measured.
    struct Outcome
    {
        u64 sent = 0;
        u64 delivered = 0;
        bool inOrder = true;
        u32 honestJoined = 0;
        u32 honestDropped = 0; // honest clients no longer members of the server at the end
        u32 worstLag = 0;      // frames from a send to its handler, at worst
        u32 frames = 0;
        u32 joinFrames = 0;      // frames until every honest client had joined
        u64 mostWaiting = 0;     // pieces the server held for waiting events, at most
        u64 mostWaitingEvents = 0;
        u32 hostileMembers = 0;  // hostile peers still members of the server at the end
    };

    constexpr f32 kFrameMs = 10.0f;
    constexpr u32 kMaxFrames = 2000;
    constexpr u32 kLoopbackBase = 0x7F000000u; // 127.0.0.0

    // The transports of one run: the loopback network, or UDP sockets on loopback addresses.
    class Medium
    {
    public:
        explicit Medium(Wire wire)
            : m_wire(wire), m_network(core::DefaultAllocator(), net::LoopbackSettings{5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2026})
        {
        }

        // A transport on host `host` (0 to 255 of a block) and a port of it (0: any).
        net::DatagramTransport* Make(u32 block, u32 host, u16 port)
        {
            if (m_wire == Wire::Memory)
            {
                const u32 ip = 0x0A000000u | (block << 8) | host;
                return m_network.CreateEndpoint(net::NetAddress::FromIpPort(ip, port == 0 ? u16(1) : port));
            }
            auto udp = std::make_unique<net::UdpTransport>(kLoopbackBase | (block << 8) | host, u16(0));
            if (!udp->IsOpen())
                return nullptr;
            m_udp.push_back(std::move(udp));
            return m_udp.back().get();
        }

        void Advance()
        {
            if (m_wire == Wire::Memory)
                m_network.Advance(kFrameMs);
        }

    private:
        Wire m_wire;
        net::LoopbackNetwork m_network;
        std::vector<std::unique_ptr<net::UdpTransport>> m_udp;
    };

    struct Honest
    {
        std::unique_ptr<net::NetSession> session;
        u32 serverPeerId = 0; // the id the server gave it
        u32 sent = 0;
        u32 expected = 0;     // the next sequence the server should run
        std::vector<u32> sentAtFrame;
    };

    Outcome Simulate(const Row& row, Wire wire)
    {
        Outcome out;
        Medium medium(wire);
        net::TransportSettings settings = nettest::Settings();
        settings.maxPeers = row.maxPeers;
        net::DatagramTransport* serverTransport = medium.Make(0, 1, 4000);
        if (serverTransport == nullptr)
            return out;
        net::NetSession server(serverTransport, settings);
        server.Listen(true);
        const net::NetAddress serverAddress = serverTransport->LocalAddress();

        std::vector<std::unique_ptr<net::NetSession>> hostile;
        std::vector<net::DatagramTransport*> hostileTransports;
        auto pumpHostile = [&] {
            for (auto& session : hostile)
                session->PumpTransport(kFrameMs);
        };
        if (row.hostile == Hostile::OneHostManyPorts || row.hostile == Hostile::JoinedFlooders)
        {
            for (u32 i = 0; i < row.hostileCount; ++i)
            {
                // Many ports of one host, or flooders each on a host of its own.
                net::DatagramTransport* transport = row.hostile == Hostile::OneHostManyPorts
                                                        ? medium.Make(2, 1, static_cast<u16>(5000 + i))
                                                        : medium.Make(3, 1 + i, 0);
                if (transport == nullptr)
                    return out;
                hostileTransports.push_back(transport);
                hostile.push_back(std::make_unique<net::NetSession>(transport, settings));
                hostile.back()->Connect(serverAddress);
            }
            // They are in (or refused) before the honest clients come.
            for (u32 frame = 0; frame < 30; ++frame)
            {
                server.PumpTransport(kFrameMs);
                pumpHostile();
                medium.Advance();
            }
        }
        net::DatagramTransport* junk = row.hostile == Hostile::Junk ? medium.Make(4, 1, 0) : nullptr;

        std::vector<Honest> honest(row.honest);
        for (u32 i = 0; i < row.honest; ++i)
        {
            net::DatagramTransport* transport = medium.Make(1, 1 + i, 0);
            if (transport == nullptr)
                return out;
            honest[i].session = std::make_unique<net::NetSession>(transport, settings);
            honest[i].session->Connect(serverAddress);
        }
        std::vector<u32> indexOfPeer; // server peer id to honest index + 1
        u32 frame = 0;
        server.Rpcs().Register("sim", [&](u32 peer, net::WireReader& reader) {
            const u32 sequence = reader.ReadU32();
            const u32 sentFrame = reader.ReadU32();
            if (peer >= indexOfPeer.size() || indexOfPeer[peer] == 0)
            {
                out.inOrder = false;
                return;
            }
            Honest& client = honest[indexOfPeer[peer] - 1];
            out.inOrder = out.inOrder && sequence == client.expected;
            ++client.expected;
            ++out.delivered;
            out.worstLag = std::max(out.worstLag, frame - sentFrame);
        });

        const std::vector<u8> junkBytes(48, 0xA5);
        u32 sendStart = 0;
        for (frame = 0; frame < kMaxFrames; ++frame)
        {
            // Joining: an honest client starts sending once it has its id.
            if (out.honestJoined < row.honest)
            {
                u32 joined = 0;
                for (Honest& client : honest)
                {
                    const u32 id = client.session->Transport().LocalPeerId();
                    if (id != 0 && client.serverPeerId == 0)
                    {
                        client.serverPeerId = id;
                        if (indexOfPeer.size() <= id)
                            indexOfPeer.resize(id + 1, 0);
                        indexOfPeer[id] = static_cast<u32>(&client - honest.data()) + 1;
                    }
                    joined += client.serverPeerId != 0 ? 1 : 0;
                }
                out.honestJoined = joined;
                if (joined == row.honest)
                {
                    out.joinFrames = frame;
                    sendStart = frame;
                }
                else if (frame > 200)
                    break; // they cannot join: the row fails on that
            }
            const bool sending = out.honestJoined == row.honest && frame - sendStart < row.sendFrames;
            if (sending)
            {
                for (Honest& client : honest)
                {
                    net::SessionTransport& transport = client.session->Transport();
                    if (transport.MemberCount() != 1)
                        continue;
                    for (u32 r = 0; r < row.rate; ++r, ++client.sent)
                    {
                        const u32 sequence = client.sent;
                        const u32 at = frame;
                        net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "sim",
                                                 [sequence, at](net::WireWriter& writer) {
                                                     writer.WriteU32(sequence);
                                                     writer.WriteU32(at);
                                                 },
                                                 net::SendMode::Reliable);
                    }
                }
            }
            if (row.hostile == Hostile::JoinedFlooders || row.hostile == Hostile::Junk)
            {
                const bool flooding = out.honestJoined == row.honest && frame - sendStart < row.sendFrames;
                std::vector<net::DatagramTransport*> sources = row.hostile == Hostile::Junk
                                                                   ? std::vector<net::DatagramTransport*>{junk}
                                                                   : hostileTransports;
                for (u32 i = 0; flooding && i < row.hostileRate; ++i)
                {
                    for (net::DatagramTransport* source : sources)
                        source->Send(serverAddress, core::Span<const u8>(junkBytes.data(), junkBytes.size()));
                }
            }

            server.PumpTransport(kFrameMs);
            for (Honest& client : honest)
                client.session->PumpTransport(kFrameMs);
            pumpHostile();
            medium.Advance();
            out.mostWaiting = std::max(out.mostWaiting, server.Transport().Peers().WaitingPieces());
            out.mostWaitingEvents = std::max<u64>(out.mostWaitingEvents, server.WaitingEventCount());

            u64 sent = 0;
            for (const Honest& client : honest)
                sent += client.sent;
            if (out.honestJoined == row.honest && frame - sendStart >= row.sendFrames && out.delivered >= sent)
                break;
        }
        out.frames = frame;
        for (const Honest& client : honest)
        {
            out.sent += client.sent;
            bool member = false;
            for (const net::SessionMember& m : server.Transport().Members())
                member = member || m.peer == client.serverPeerId;
            out.honestDropped += member && client.session->Transport().MemberCount() == 1 ? 0 : 1;
        }
        out.hostileMembers = static_cast<u32>(server.Transport().MemberCount()) - (row.honest - out.honestDropped);
        return out;
    }

    // The lag a fair server cannot beat: everything sent drains at the pump's RPC total.
    u32 IdealLagFrames(const Row& row)
    {
        const u64 total = u64(row.honest) * row.rate * row.sendFrames;
        const u64 drainFrames = (total + net::NetSession::kMaxRpcsPerPump - 1) / net::NetSession::kMaxRpcsPerPump;
        return drainFrames > row.sendFrames ? static_cast<u32>(drainFrames - row.sendFrames) : 0u;
    }

    const Row kRows[] = {
        {"8 x 200", 8, 200, 60, Hostile::None, 0, 0, 64},
        {"64 x 20", 64, 20, 100, Hostile::None, 0, 0, 64},
        {"100 x 64", 100, 64, 20, Hostile::None, 0, 0, 128},
        {"one host with 64 ports", 4, 20, 200, Hostile::OneHostManyPorts, 64, 0, 64},
        {"8 joined flooders", 1, 5, 100, Hostile::JoinedFlooders, 8, 600, 64},
        {"junk past 4,096 a tick", 3, 5, 100, Hostile::Junk, 1, 6000, 64},
    };

    class PeerSimulation : public testing::TestWithParam<Wire>
    {
    };
} // namespace

TEST_P(PeerSimulation, HonestPeersGetEveryRpcInOrderBesideHostileOnes)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        const Outcome out = Simulate(row, GetParam());
        std::printf("[sim] %-24s %s: delivered %llu of %llu, worst lag %u frames (fair %u), joined in %u frames, "
                    "waiting at most %llu pieces / %llu events, %u frames, hostile members %u\n",
                    row.name, GetParam() == Wire::Memory ? "memory" : "udp", static_cast<unsigned long long>(out.delivered),
                    static_cast<unsigned long long>(out.sent), out.worstLag, IdealLagFrames(row), out.joinFrames,
                    static_cast<unsigned long long>(out.mostWaiting), static_cast<unsigned long long>(out.mostWaitingEvents),
                    out.frames, out.hostileMembers);
        ASSERT_EQ(out.honestJoined, row.honest);
        EXPECT_EQ(out.sent, u64(row.honest) * row.rate * row.sendFrames);
        EXPECT_EQ(out.delivered, out.sent);
        EXPECT_TRUE(out.inOrder);
        EXPECT_EQ(out.honestDropped, 0u);
        // Within eight times what a fair server needs, and a second of resends: packets the
        // server leaves unacknowledged come again after the sender's growing resend delay.
        EXPECT_LE(out.worstLag, 8 * IdealLagFrames(row) + 100);
        // The waiting total, and what each peer's reliable window releases at once.
        EXPECT_LE(out.mostWaiting, net::NetSession::kMaxWaitingPieces + u64(row.honest) * net::PeerManager::kReliableWindow);
        EXPECT_EQ(out.mostWaiting, out.mostWaitingEvents); // small RPCs: a piece each
        EXPECT_LE(out.joinFrames, 30u);
        if (row.hostile == Hostile::OneHostManyPorts)
        {
            EXPECT_EQ(out.hostileMembers, net::PeerTransportSettings{}.maxPeersPerIp);
        }
        if (row.hostile == Hostile::JoinedFlooders)
        {
            EXPECT_EQ(out.hostileMembers, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Net, PeerSimulation, testing::Values(Wire::Memory, Wire::Udp),
                         [](const testing::TestParamInfo<Wire>& info) { return info.param == Wire::Memory ? "Memory" : "Udp"; });
