// A seeded multi-peer simulation of one server session: honest clients with stock settings send
// numbered reliable RPCs at given rates for hundreds of frames (after a backlog, to a server that
// pumps at half their rate, over a lossy link, behind one address, over long or narrow links, to
// a server whose RPCs outrun its pump's time bound) beside hostile peers (many ports of one host,
// joined flooders, junk from a stranger, peers past their own RPC budget that rejoin when
// dropped), in memory and over real loopback UDP (each client on a 127.0.x.y address of its
// own). Every honest RPC its queue took must arrive once and in order, no honest peer may be
// dropped, a sender is refused only where the link or the server cannot take its rate, and the
// worst lag and what the server and the clients hold stay within bounds. Beside them, a heavy
// peer's RPCs cannot take eight light peers' turns, and a flooder that takes a new port for every
// join cannot shut out the honest newcomers from its address. Time is the simulation's frames, so
// the rows repeat exactly in memory.

#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include "Net/Loopback.h"
#include "Net/PeerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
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
        RpcFlooders,      // hostileCount joined clients each send hostileRate reliable RPCs a frame
        RejoiningFlooders, // the same, and each joins again as soon as it is dropped
    };

    struct Row
    {
        const char* name;
        u32 honest;
        u32 rate;          // reliable RPCs each honest client sends a frame
        u32 sendFrames;    // frames the honest clients send for, in memory
        u32 udpSendFrames; // the same over loopback UDP, where each frame costs system calls
        Hostile hostile;
        u32 hostileCount;
        u32 hostileRate;
        u32 maxPeers;
        u32 backlog = 0;       // reliable RPCs each honest client queues at once before its first frame of sending
        u32 serverEvery = 1;   // the server pumps once every this many client frames, with their time
        f32 loss = 0.0f;       // chance of a datagram being lost, in memory or (each way) in the relay
        bool oneHost = false;  // the honest clients share one address, on ports of their own (a NAT)
        u32 maxPeersPerIp = 0; // the server's cap of peers per address, 0: stock
        f32 frameMs = 10.0f;   // the clients' frame
        f32 linkMs = 0.0f;     // over UDP: each way, a relay holds every datagram this long
        f32 jitterMs = 0.0f;   // and up to this much longer, drawn per datagram
        f32 linkKBps = 0.0f;   // over UDP: the relay carries at most this many KB a second each way (0: no limit)
        f32 handlerUs = 0.0f;  // each RPC takes this long of the server's pump clock (a counting clock)
        bool light = false;    // one more client beside them sends one RPC a frame; its lag is told apart
        bool slowed = false;   // the link or the server cannot take the rate: the senders are refused, not dropped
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
        u64 mostParkedBytes = 0; // bytes of data packets the server kept aside, at most
        u32 hostileMembers = 0;  // hostile peers still members of the server at the end
        u64 mostClientQueued = 0; // unacknowledged reliable messages an honest client held, at most
        u32 hostileJoins = 0;     // times the server let a hostile peer in, its first joins included
        u32 firstCutFrames = 0;   // frames from the first of sending to the first peer the server let go (0: none)
        u64 floodRun = 0;         // hostile RPCs the server ran
        u64 refused = 0;          // honest sends refused for a full queue (the sender then waits a frame)
        u32 lightWorstLag = 0;    // the light client's worst lag, frames
        i64 longestPumpNs = 0;    // the server's longest pump on its counting clock
        u64 residentBefore = 0;   // the process's resident bytes before the run and after it
        u64 residentAfter = 0;
        // Once the clients have had a round trip to learn the link: reliable messages in their
        // datagrams the relay lost, and those they sent again.
        u64 lostReliable = 0;
        u64 resent = 0;
        u64 waitingDrops = 0; // and the server's data packets dropped unacknowledged while its RPCs waited
    };

    // The process's resident bytes (0 where the system does not say).
    u64 ResidentBytes()
    {
        unsigned long long pages = 0, resident = 0;
        FILE* file = std::fopen("/proc/self/statm", "r");
        if (file == nullptr)
            return 0;
        const int read = std::fscanf(file, "%llu %llu", &pages, &resident);
        std::fclose(file);
        return read == 2 ? static_cast<u64>(resident) * 4096u : 0u;
    }

    constexpr u32 kLoopbackBase = 0x7F000000u; // 127.0.0.0

    // Reliable messages in a data packet (0 for any other packet).
    u64 ReliableMessagesIn(core::Span<const u8> bytes)
    {
        net::WireReader reader(bytes);
        reader.ReadU16();
        if (reader.ReadU8() != static_cast<u8>(net::PacketType::Data))
            return 0;
        reader.ReadU32();
        reader.ReadU16();
        if (reader.ReadBool())
        {
            reader.ReadU16();
            reader.ReadU32();
        }
        const u32 count = reader.ReadVarUint();
        u64 reliable = 0;
        std::vector<u8> payload;
        for (u32 m = 0; m < count && reader.Ok(); ++m)
        {
            reader.ReadU8();
            const bool isReliable = reader.ReadBool();
            if (isReliable)
            {
                reader.ReadU16();
                if (reader.ReadBool())
                {
                    reader.ReadVarUint();
                    reader.ReadVarUint();
                    reader.ReadVarUint();
                }
            }
            else if (reader.ReadBool())
            {
                reader.ReadU16();
            }
            payload.resize(reader.ReadSize());
            reader.ReadBytes(core::Span<u8>(payload.data(), payload.size()));
            reliable += isReliable && reader.Ok() ? 1 : 0;
        }
        return reliable;
    }

    // A long link over loopback UDP: the client talks to the relay's front socket, the server to
    // its back socket (the client's address as the server sees it), and each datagram is handed
    // on after the link's delay and a seeded jitter of its own, in the order it came, or lost at
    // the link's chance of loss.
    class DelayingRelay
    {
    public:
        DelayingRelay(u32 front, u32 back, net::NetAddress server, f32 linkMs, f32 jitterMs, f32 linkKBps, f32 loss,
                      u32 seed)
            : m_front(front, u16(0)), m_back(back, u16(0)), m_server(server), m_linkMs(linkMs), m_jitterMs(jitterMs),
              m_msPerByte(linkKBps > 0.0f ? 1.0 / static_cast<f64>(linkKBps) : 0.0), m_loss(loss), m_seed(seed | 1u)
        {
        }

        bool IsOpen() const { return m_front.IsOpen() && m_back.IsOpen(); }
        net::NetAddress FrontAddress() { return m_front.LocalAddress(); }
        // Reliable messages in the client's datagrams it lost.
        u64 LostReliable() const { return m_lostReliable; }

        // The relay's clock moves on by a frame: what arrived is held, what is due goes on.
        void Advance(f32 frameMs)
        {
            m_nowMs += frameMs;
            net::NetAddress from;
            while (m_front.Receive(from, m_buffer))
            {
                m_client = from;
                Hold(true);
            }
            while (m_back.Receive(from, m_buffer))
                Hold(false);
            usize kept = 0;
            for (usize i = 0; i < m_held.size(); ++i)
            {
                Held& held = m_held[i];
                if (held.dueMs > m_nowMs)
                {
                    if (kept != i)
                        m_held[kept] = std::move(held);
                    ++kept;
                    continue;
                }
                const core::Span<const u8> bytes(held.bytes.data(), held.bytes.size());
                if (held.toServer)
                    m_back.Send(m_server, bytes);
                else
                    m_front.Send(m_client, bytes);
            }
            m_held.resize(kept);
        }

    private:
        struct Held
        {
            f64 dueMs;
            bool toServer;
            std::vector<u8> bytes;
        };

        // The next seeded draw, in [0, 1).
        f64 Draw()
        {
            m_seed = m_seed * 1664525u + 1013904223u;
            return static_cast<f64>(m_seed >> 8) / static_cast<f64>(1u << 24);
        }

        void Hold(bool toServer)
        {
            if (m_loss > 0.0f && Draw() < m_loss)
            {
                m_lostReliable += toServer ? ReliableMessagesIn(m_buffer.AsSpan()) : 0u;
                return;
            }
            const f64 jitter = m_jitterMs * Draw();
            // One path: the delay varies, but no datagram overtakes the one sent before it; a narrow
            // link passes one datagram after the other at its rate.
            f64& last = m_lastDueMs[toServer ? 1 : 0];
            last = std::max(last + m_msPerByte * static_cast<f64>(m_buffer.Size()), m_nowMs + m_linkMs + jitter);
            m_held.push_back({last, toServer, std::vector<u8>(m_buffer.Data(), m_buffer.Data() + m_buffer.Size())});
        }

        net::UdpTransport m_front;
        net::UdpTransport m_back;
        net::NetAddress m_server;
        net::NetAddress m_client;
        f32 m_linkMs;
        f32 m_jitterMs;
        f64 m_msPerByte; // 1 KB a second is a byte a millisecond
        f32 m_loss;
        u32 m_seed;
        u64 m_lostReliable = 0;
        f64 m_nowMs = 0.0;
        f64 m_lastDueMs[2] = {0.0, 0.0};
        core::Array<u8> m_buffer;
        std::vector<Held> m_held;
    };

    // The transports of one run: the loopback network, or UDP sockets on loopback addresses.
    class Medium
    {
    public:
        Medium(Wire wire, f32 loss)
            : m_wire(wire), m_network(core::DefaultAllocator(), net::LoopbackSettings{5.0f, 0.0f, loss, 0.0f, 0.0f, 2026})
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
            // The system may hand a closed socket's port to the next one; a peer that comes back
            // takes a port no earlier transport here had (a server refuses a flooder's address,
            // its port with it, for a while), so a port seen before is held while another is taken.
            std::vector<std::unique_ptr<net::UdpTransport>> held;
            for (int attempt = 0; attempt < 64; ++attempt)
            {
                auto udp = std::make_unique<net::UdpTransport>(kLoopbackBase | (block << 8) | host, u16(0));
                if (!udp->IsOpen())
                    return nullptr;
                if (!m_givenPorts.insert(udp->Port()).second)
                {
                    held.push_back(std::move(udp));
                    continue;
                }
                m_udp.push_back(std::move(udp));
                return m_udp.back().get();
            }
            return nullptr;
        }

        // A client's transport behind a relay that delays its link (UDP only), on host `host` of
        // block 1 as the server sees it.
        net::DatagramTransport* MakeDelayed(u32 host, net::NetAddress server, const Row& row, net::NetAddress& connectTo)
        {
            const u32 front = kLoopbackBase | (6u << 8) | host;
            const u32 back = kLoopbackBase | (1u << 8) | host;
            auto relay = std::make_unique<DelayingRelay>(front, back, server, row.linkMs, row.jitterMs, row.linkKBps,
                                                         row.loss, 2026u + host);
            if (!relay->IsOpen())
                return nullptr;
            connectTo = relay->FrontAddress();
            m_relays.push_back(std::move(relay));
            return Make(5, host, 0);
        }

        u64 LostReliable() const
        {
            u64 lost = 0;
            for (const auto& relay : m_relays)
                lost += relay->LostReliable();
            return lost;
        }

        // Closes a transport Make gave (a UDP socket; the loopback network keeps its endpoints),
        // once the session on it is gone: a peer that comes back then takes a new port.
        void Close(net::DatagramTransport* transport)
        {
            m_udp.erase(std::remove_if(m_udp.begin(), m_udp.end(),
                                       [transport](const auto& udp) { return udp.get() == transport; }),
                        m_udp.end());
        }

        void Advance(f32 frameMs)
        {
            if (m_wire == Wire::Memory)
                m_network.Advance(frameMs);
            for (auto& relay : m_relays)
                relay->Advance(frameMs);
        }

    private:
        Wire m_wire;
        net::LoopbackNetwork m_network;
        std::vector<std::unique_ptr<net::UdpTransport>> m_udp;
        std::set<u16> m_givenPorts;
        std::vector<std::unique_ptr<DelayingRelay>> m_relays;
    };

    struct Honest
    {
        std::unique_ptr<net::NetSession> session;
        u32 serverPeerId = 0; // the id the server gave it
        u32 sent = 0;
        u32 expected = 0;     // the next sequence the server should run
        std::vector<u32> sentAtFrame;
    };

    u32 SendFrames(const Row& row, Wire wire) { return wire == Wire::Memory ? row.sendFrames : row.udpSendFrames; }

    // The lag a fair server cannot beat: each client's RPCs drain at its budget of every server
    // pump, the fair rate a second of the pump's time (at least a pump's budget).
    u32 IdealLagFrames(const Row& row, Wire wire)
    {
        const f64 pumpMs = static_cast<f64>(row.frameMs) * row.serverEvery;
        const u32 budget = std::max(net::NetSession::kMaxRpcsPerPeerPerPump,
                                    static_cast<u32>(net::NetSession::kRpcsPerPeerPerSecond * pumpMs / 1000.0));
        struct Batch
        {
            u32 frame;
            u64 count;
        };
        std::vector<Batch> waiting;
        usize head = 0;
        u32 worst = 0;
        const u32 sendFrames = SendFrames(row, wire);
        for (u32 frame = 0; frame < sendFrames || head < waiting.size(); ++frame)
        {
            if (frame < sendFrames)
                waiting.push_back({frame, row.rate + (frame == 0 ? u64(row.backlog) : 0u)});
            if (frame % row.serverEvery != 0)
                continue;
            u64 left = budget;
            while (left != 0 && head < waiting.size())
            {
                const u64 taken = std::min(left, waiting[head].count);
                waiting[head].count -= taken;
                left -= taken;
                worst = std::max(worst, frame - waiting[head].frame);
                head += waiting[head].count == 0 ? 1 : 0;
            }
        }
        return worst;
    }

    // Frames a long link takes to learn: up to three times its delay one way.
    u32 LinkFrames(const Row& row, Wire wire)
    {
        const bool longLink = wire == Wire::Udp && row.linkMs > 0.0f;
        return longLink ? static_cast<u32>(3.0f * (row.linkMs + row.jitterMs) / row.frameMs) + 2 : 0u;
    }

    Outcome Simulate(const Row& row, Wire wire)
    {
        Outcome out;
        out.residentBefore = ResidentBytes();
        Medium medium(wire, wire == Wire::Memory ? row.loss : 0.0f);
        const u32 sendFrames = SendFrames(row, wire);
        // A slowed sender's full queue drains at what the link or the server takes.
        const u32 maxFrames = sendFrames + 2 * IdealLagFrames(row, wire) + (row.slowed ? 3000u : 500u);
        // The server's caps are raised only where a row says so; every honest client is stock.
        net::TransportSettings settings = nettest::Settings();
        settings.maxPeers = row.maxPeers;
        if (row.maxPeersPerIp != 0)
            settings.maxPeersPerIp = row.maxPeersPerIp;
        const net::TransportSettings clientSettings = nettest::Settings();
        // An attacker's own transport never gives up on what it floods.
        net::TransportSettings hostileSettings = nettest::Settings();
        hostileSettings.maxQueuedReliable = 1u << 30;
        const bool rpcFlood = row.hostile == Hostile::RpcFlooders || row.hostile == Hostile::RejoiningFlooders;
        net::DatagramTransport* serverTransport = medium.Make(0, 1, 4000);
        if (serverTransport == nullptr)
            return out;
        net::NetSession server(serverTransport, settings);
        server.Listen(true);
        // Time is the simulation's frames: the pump's time bound, of the host's clock, ends a pump
        // here only through the handler's time, which each RPC adds to a counting clock.
        i64 pumpClockNs = 0;
        const i64 handlerNs = static_cast<i64>(row.handlerUs * 1000.0f);
        server.SetPumpClock([&pumpClockNs] { return pumpClockNs; });
        const net::NetAddress serverAddress = serverTransport->LocalAddress();

        std::vector<std::unique_ptr<net::NetSession>> hostile;
        std::vector<net::DatagramTransport*> hostileTransports;
        auto pumpHostile = [&] {
            for (auto& session : hostile)
                session->PumpTransport(row.frameMs);
        };
        std::vector<u32> hostileIds;
        u32 frame = 0;
        u32 sendStart = 0;
        server.SetPeerEventCallback([&](bool joined, i32) {
            out.hostileJoins += joined ? 1 : 0;
            if (!joined && out.firstCutFrames == 0 && frame > sendStart)
                out.firstCutFrames = frame - sendStart;
        });
        if (row.hostile == Hostile::OneHostManyPorts || row.hostile == Hostile::JoinedFlooders || rpcFlood)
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
                hostile.push_back(std::make_unique<net::NetSession>(transport, rpcFlood ? hostileSettings : settings));
                hostile.back()->Connect(serverAddress);
            }
            // They are in (or refused) before the honest clients come.
            for (u32 frame = 0; frame < 30; ++frame)
            {
                server.PumpTransport(row.frameMs);
                pumpHostile();
                medium.Advance(row.frameMs);
            }
        }
        net::DatagramTransport* junk = row.hostile == Hostile::Junk ? medium.Make(4, 1, 0) : nullptr;
        u32 honestJoins = 0;

        const u32 clients = row.honest + (row.light ? 1u : 0u);
        std::vector<Honest> honest(clients);
        for (u32 i = 0; i < clients; ++i)
        {
            net::NetAddress connectTo = serverAddress;
            const bool delayed = wire == Wire::Udp && (row.linkMs > 0.0f || row.linkKBps > 0.0f);
            net::DatagramTransport* transport =
                delayed    ? medium.MakeDelayed(1 + i, serverAddress, row, connectTo)
                : row.oneHost ? medium.Make(1, 1, static_cast<u16>(6000 + i))
                              : medium.Make(1, 1 + i, 0);
            if (transport == nullptr)
                return out;
            honest[i].session = std::make_unique<net::NetSession>(transport, clientSettings);
            honest[i].session->Connect(connectTo);
        }
        std::vector<u32> indexOfPeer; // server peer id to honest index + 1
        server.Rpcs().Register("flood", [&](u32, net::WireReader&) { ++out.floodRun; });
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
            pumpClockNs += handlerNs;
            const bool isLight = row.light && &client == &honest.back();
            u32& worst = isLight ? out.lightWorstLag : out.worstLag;
            worst = std::max(worst, frame - sentFrame);
        });

        const std::vector<u8> junkBytes(48, 0xA5);
        auto resentSoFar = [&honest] {
            u64 resent = 0;
            for (const Honest& client : honest)
                resent += client.session->Transport().Peers().Counters().reliableResends;
            return resent;
        };
        for (frame = 0; frame < maxFrames; ++frame)
        {
            if (out.honestJoined == clients && frame == sendStart + LinkFrames(row, wire))
            {
                out.lostReliable = medium.LostReliable();
                out.resent = resentSoFar();
                out.waitingDrops = server.Transport().Peers().Counters().waitingDrops;
            }
            // Joining: an honest client starts sending once it has its id.
            if (out.honestJoined < clients)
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
                honestJoins = joined;
                if (joined == clients)
                {
                    out.joinFrames = frame;
                    sendStart = frame;
                }
                else if (frame > 200)
                    break; // they cannot join: the row fails on that
            }
            const bool sending = out.honestJoined == clients && frame - sendStart < sendFrames;
            if (sending)
            {
                for (Honest& client : honest)
                {
                    net::SessionTransport& transport = client.session->Transport();
                    if (transport.MemberCount() != 1)
                        continue;
                    const bool isLight = row.light && &client == &honest.back();
                    const u32 count = isLight ? 1u : row.rate + (frame == sendStart ? row.backlog : 0u);
                    for (u32 r = 0; r < count; ++r, ++client.sent)
                    {
                        const u32 sequence = client.sent;
                        const u32 at = frame;
                        const core::ErrorCode sent =
                            net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "sim",
                                                     [sequence, at](net::WireWriter& writer) {
                                                         writer.WriteU32(sequence);
                                                         writer.WriteU32(at);
                                                     },
                                                     net::SendMode::Reliable);
                        if (sent != core::ErrorCode::Ok)
                        {
                            // Refused: the sender's queue is full; it tries again next frame.
                            ++out.refused;
                            break;
                        }
                    }
                }
            }
            if (rpcFlood && sending)
            {
                for (usize h = 0; h < hostile.size(); ++h)
                {
                    if (row.hostile == Hostile::RejoiningFlooders && hostile[h]->Transport().MemberCount() == 0 &&
                        hostile[h]->Transport().Peers().LivePeerCount() == 0)
                    {
                        // Dropped or refused: a new session from the same address at once.
                        hostile[h] = std::make_unique<net::NetSession>(hostileTransports[h], hostileSettings);
                        hostile[h]->Connect(serverAddress);
                    }
                    net::SessionTransport& transport = hostile[h]->Transport();
                    for (u32 r = 0; transport.MemberCount() == 1 && r < row.hostileRate; ++r)
                        net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "flood",
                                                 [r](net::WireWriter& writer) { writer.WriteU32(r); },
                                                 net::SendMode::Reliable);
                }
            }
            if (row.hostile == Hostile::JoinedFlooders || row.hostile == Hostile::Junk)
            {
                const bool flooding = out.honestJoined == clients && frame - sendStart < sendFrames;
                std::vector<net::DatagramTransport*> sources = row.hostile == Hostile::Junk
                                                                   ? std::vector<net::DatagramTransport*>{junk}
                                                                   : hostileTransports;
                for (u32 i = 0; flooding && i < row.hostileRate; ++i)
                {
                    for (net::DatagramTransport* source : sources)
                        source->Send(serverAddress, core::Span<const u8>(junkBytes.data(), junkBytes.size()));
                }
            }

            if (frame % row.serverEvery == 0)
            {
                const i64 before = pumpClockNs;
                server.PumpTransport(row.frameMs * static_cast<f32>(row.serverEvery));
                out.longestPumpNs = std::max(out.longestPumpNs, pumpClockNs - before);
            }
            for (Honest& client : honest)
            {
                client.session->PumpTransport(row.frameMs);
                net::PeerManager& peers = client.session->Transport().Peers();
                if (const net::Peer* link = peers.FindPeer(client.session->Transport().ServerPeer()))
                    out.mostClientQueued = std::max<u64>(out.mostClientQueued, link->reliableQueue.Size() - link->reliableAcked);
            }
            pumpHostile();
            medium.Advance(row.frameMs);
            out.mostWaiting = std::max(out.mostWaiting, server.Transport().Peers().WaitingPieces());
            out.mostWaitingEvents = std::max<u64>(out.mostWaitingEvents, server.WaitingEventCount());
            out.mostParkedBytes = std::max(out.mostParkedBytes, server.Transport().Peers().ParkedBytes());

            u64 sent = 0;
            for (const Honest& client : honest)
                sent += client.sent;
            if (out.honestJoined == clients && frame - sendStart >= sendFrames && out.delivered >= sent)
                break;
        }
        out.frames = frame;
        out.lostReliable = medium.LostReliable() - out.lostReliable;
        out.waitingDrops = server.Transport().Peers().Counters().waitingDrops - out.waitingDrops;
        out.resent = resentSoFar() - out.resent;
        for (const Honest& client : honest)
        {
            out.sent += client.sent;
            bool member = false;
            for (const net::SessionMember& m : server.Transport().Members())
                member = member || m.peer == client.serverPeerId;
            out.honestDropped += member && client.session->Transport().MemberCount() == 1 ? 0 : 1;
        }
        out.hostileMembers = static_cast<u32>(server.Transport().MemberCount()) - (clients - out.honestDropped);
        out.hostileJoins = out.hostileJoins > honestJoins ? out.hostileJoins - honestJoins : 0u;
        out.residentAfter = ResidentBytes();
        return out;
    }

    // The rate rows send for as long as a running world does, with stock settings on both sides:
    // long enough that a server which holds peers to a fixed total of its pump, or withholds the
    // acknowledgement of what it keeps aside, has every stock client drop itself (8 x 200 near
    // frame 228, 64 x 20 near frame 4,099, 100 x 64 near frame 304, the backlog near frame 201, the
    // half-rate server near frame 402, the lossy link within seconds). An entry of 0 UDP frames runs
    // in memory only (the loss is the loopback network's).
    constexpr f32 k60Hz = 1000.0f / 60.0f;
    const Row kRows[] = {
        {"8 x 200", 8, 200, 300, 60, Hostile::None, 0, 0, 64},
        {"64 x 20", 64, 20, 4200, 100, Hostile::None, 0, 0, 64},
        {"100 x 64", 100, 64, 330, 20, Hostile::None, 0, 0, 128},
        {"12,000 queued, then 200", 4, 200, 300, 100, Hostile::None, 0, 0, 64, 12000},
        {"150 to a half-rate server", 8, 150, 600, 100, Hostile::None, 0, 0, 64, 0, 2},
        {"5 % loss at 200", 4, 200, 600, 0, Hostile::None, 0, 0, 64, 0, 1, 0.05f},
        {"five behind one address", 5, 20, 200, 100, Hostile::None, 0, 0, 64, 0, 1, 0.0f, true, 5},
        {"one host with 64 ports", 4, 20, 200, 200, Hostile::OneHostManyPorts, 64, 0, 64},
        {"8 joined flooders", 1, 5, 100, 100, Hostile::JoinedFlooders, 8, 600, 64},
        {"junk past 4,096 a tick", 3, 5, 100, 100, Hostile::Junk, 1, 6000, 64},
        {"RPCs past own budget", 4, 100, 800, 800, Hostile::RpcFlooders, 1, 300, 64},
        // At 60 frames a second: 300 a frame, 17 % past the budget of 256, and twice the budget,
        // beside honest clients at 98 % of it.
        {"RPCs at 300 a 60 Hz frame", 2, 250, 600, 600, Hostile::RpcFlooders, 1, 300, 64, 0, 1, 0.0f, false, 0, k60Hz},
        {"RPCs at twice the budget", 2, 250, 600, 600, Hostile::RpcFlooders, 1, 512, 64, 0, 1, 0.0f, false, 0, k60Hz},
        // A backlog at once, then 98 % of the budget: the backlog drains by 6 a frame, for far
        // longer than the window the rate is judged over, and the peer never sends past its budget.
        {"8,000 queued, then 250", 4, 250, 900, 0, Hostile::None, 0, 0, 64, 8000, 1, 0.0f, false, 0, k60Hz},
        {"rejoining RPC flooders", 2, 50, 2000, 0, Hostile::RejoiningFlooders, 2, 300, 64},
        // Long links (UDP through the relay, clients at 60 frames a second): more in flight than
        // 33 packets or 1,024 sequences hold, every packet acknowledged however many arrive in a
        // tick. 200 ms links: 180 ms and up to 40 more each way.
        {"100 ms link at 64", 2, 64, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 90.0f, 20.0f},
        {"100 ms link at 200", 2, 200, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 90.0f, 20.0f},
        {"200 ms link at 64", 2, 64, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        {"200 ms link at 200", 2, 200, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        // A 600 ms round trip (280 ms and up to 40 more each way) at 200 a frame, 78 % of the fair
        // rate: the join's round trip sizes the client's window from its first send, and the
        // server takes what arrives.
        {"600 ms link at 200", 2, 200, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 280.0f, 40.0f},
        // At 98 % of the fair rate a backlog drains by 6 a frame, for longer than the window the
        // rate is judged over: what arrives at once (a window held back by a short first window,
        // or after a hole) must not make the client a flooder.
        {"200 ms link at 250", 2, 250, 0, 600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        {"600 ms link at 250", 2, 250, 0, 600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 280.0f, 40.0f},
        // A 750 ms round trip (355 ms and up to 40 more each way) at 98 % of the fair rate: the
        // join's round trip sizes the window, so no send waits at the start.
        {"750 ms link at 250", 2, 250, 0, 600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 355.0f, 40.0f},
        // The same link losing 5 % of its datagrams each way, at two rates: a hole is repaired by
        // resending what was lost, and what lies past it is kept however much that is.
        {"200 ms 5 % lossy link at 50", 2, 50, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.05f, false, 0, k60Hz, 180.0f, 40.0f},
        {"200 ms 5 % lossy link at 200", 2, 200, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.05f, false, 0, k60Hz, 180.0f, 40.0f},
        // A server ticking at 10 Hz under clients at 60: each pump takes 100 ms of their RPCs.
        {"10 Hz server, 4 x 200", 4, 200, 360, 240, Hostile::None, 0, 0, 64, 0, 6, 0.0f, false, 0, k60Hz},
        // A link that cannot carry the rate (100 KB a second, a 180 ms round trip, against 200 RPCs
        // a frame): each sender's queue fills and its sends are refused, its link kept, everything
        // it was let queue delivered in order.
        {"narrow link at 200", 2, 200, 0, 240, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 90.0f, 0.0f, 100.0f,
         0.0f, false, true},
        // 64 clients just under their budget, each RPC 2 us of the server's time: about 2 s of work
        // a second, so the pump's time bound shares 8 ms a frame among them and their queues fill
        // (slowed, not dropped, never called flooders, their drained queues past the window the
        // rate is judged over); a light client beside them keeps its lag.
        {"64 x 255, a 2 us handler", 64, 255, 0, 120, Hostile::None, 0, 0, 128, 0, 1, 0.0f, false, 0, k60Hz, 0.0f,
         0.0f, 0.0f, 2.0f, true, true},
    };

    // The same rows at their full length (60 s, and 100 s for the busy server), over loopback UDP:
    // minutes of running each, so they run only when NET_LONG_ROWS is set.
    const Row kLongRows[] = {
        {"100 ms link at 64, 60 s", 2, 64, 0, 3600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 90.0f, 20.0f},
        {"100 ms link at 200, 60 s", 2, 200, 0, 3600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 90.0f, 20.0f},
        {"200 ms link at 64, 60 s", 2, 64, 0, 3600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        {"200 ms link at 200, 60 s", 2, 200, 0, 3600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        {"600 ms link at 200, 90 s", 2, 200, 0, 5400, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 280.0f, 40.0f},
        {"200 ms link at 250, 60 s", 2, 250, 0, 3600, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 180.0f, 40.0f},
        {"600 ms link at 250, 90 s", 2, 250, 0, 5400, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 280.0f, 40.0f},
        {"750 ms link at 250, 90 s", 2, 250, 0, 5400, Hostile::None, 0, 0, 64, 0, 1, 0.0f, false, 0, k60Hz, 355.0f, 40.0f},
        {"10 Hz server, 4 x 200, 60 s", 4, 200, 0, 3600, Hostile::None, 0, 0, 64, 0, 6, 0.0f, false, 0, k60Hz},
        {"64 x 255, a 2 us handler, 100 s", 64, 255, 0, 6000, Hostile::None, 0, 0, 128, 0, 1, 0.0f, false, 0, k60Hz,
         0.0f, 0.0f, 0.0f, 2.0f, true, true},
    };

    void CheckRow(const Row& row, Wire wire)
    {
        SCOPED_TRACE(row.name);
        const Outcome out = Simulate(row, wire);
        const u32 fair = IdealLagFrames(row, wire);
        std::printf("[sim] %-26s %s: delivered %llu of %llu, worst lag %u frames (fair %u), joined in %u frames, "
                    "waiting at most %llu pieces / %llu events / %llu parked bytes, client queue at most %llu, "
                    "%u frames, hostile members %u, hostile joins %u, hostile RPCs run %llu, refused %llu, light lag "
                    "%u, longest pump %.2f ms, resident %.1f -> %.1f MiB, resent %llu (lost %llu, dropped while waiting "
                    "%llu packets), first peer let go after %u frames\n",
                    row.name, wire == Wire::Memory ? "memory" : "udp", static_cast<unsigned long long>(out.delivered),
                    static_cast<unsigned long long>(out.sent), out.worstLag, fair, out.joinFrames,
                    static_cast<unsigned long long>(out.mostWaiting), static_cast<unsigned long long>(out.mostWaitingEvents),
                    static_cast<unsigned long long>(out.mostParkedBytes),
                    static_cast<unsigned long long>(out.mostClientQueued), out.frames, out.hostileMembers, out.hostileJoins,
                    static_cast<unsigned long long>(out.floodRun), static_cast<unsigned long long>(out.refused),
                    out.lightWorstLag, static_cast<f64>(out.longestPumpNs) / 1e6,
                    static_cast<f64>(out.residentBefore) / 1048576.0, static_cast<f64>(out.residentAfter) / 1048576.0,
                    static_cast<unsigned long long>(out.resent), static_cast<unsigned long long>(out.lostReliable),
                    static_cast<unsigned long long>(out.waitingDrops), out.firstCutFrames);
        const u32 clients = row.honest + (row.light ? 1u : 0u);
        ASSERT_EQ(out.honestJoined, clients);
        const u64 offered = u64(row.honest) * (row.backlog + u64(row.rate) * SendFrames(row, wire)) +
                            (row.light ? u64(SendFrames(row, wire)) : 0u);
        // A sender within what the link and the server take is never refused; one past it is,
        // and everything it was let queue still arrives, once and in order.
        if (row.slowed)
        {
            EXPECT_GT(out.refused, 0u);
            EXPECT_LT(out.sent, offered);
        }
        else
        {
            EXPECT_EQ(out.refused, 0u);
            EXPECT_EQ(out.sent, offered);
        }
        EXPECT_EQ(out.delivered, out.sent);
        EXPECT_TRUE(out.inOrder);
        EXPECT_EQ(out.honestDropped, 0u);
        // Near what a fair server needs: a peer's packets are kept aside while its RPCs wait, so
        // none waits out the sender's growing resend delay. A lost packet costs its messages their
        // resends (each delay twice the one before), and the receive window holds the sender
        // back meanwhile: at 5 % a message lost four times in a row waits about half a second.
        const bool lossy = row.loss > 0.0f && wire == Wire::Memory;
        // A long link adds its delay one way, and up to a round trip while its first samples come
        // (a join whose first request was lost is taken as a longer link).
        const bool longLink = wire == Wire::Udp && row.linkMs > 0.0f;
        const u32 linkFrames = LinkFrames(row, wire);
        // On a lossy long link a message lost, and its resend lost too, waits a round trip for each.
        const bool lossyLink = longLink && row.loss > 0.0f;
        // A slowed sender's RPCs wait in its own full queue; only the light client's lag is bounded.
        if (!row.slowed)
        {
            EXPECT_LE(out.worstLag,
                      fair + fair / 8 + 10 + linkFrames + (lossy ? 50u : 0u) + (lossyLink ? 2 * linkFrames + 20 : 0u));
        }
        if (row.light)
        {
            EXPECT_LE(out.lightWorstLag, 3u);
        }
        // The pump's time bound holds, past it by one RPC at most.
        EXPECT_LE(out.longestPumpNs, static_cast<i64>(net::NetSession::kPumpTimeBoundMs * 1e6 + row.handlerUs * 1000.0f));
        // What was lost is sent again, and what lies past it is kept: resends stay near the
        // messages lost (a resend lost too goes again), besides what the server dropped for its
        // waiting RPCs, at most a datagram's worth of messages a packet. Nothing else goes twice,
        // not even to a server ticking slower than its clients. (In memory the loopback network's
        // losses are not counted.)
        const u64 perPacket = net::PeerTransportSettings{}.maxDatagramBytes / 24u;
        if (!lossy)
        {
            EXPECT_LE(out.resent, 2 * out.lostReliable + perPacket * out.waitingDrops);
        }
        // A link that loses nothing, with senders within what it and the server take (no backlog
        // past what the server holds): the server takes what arrives, so hardly anything goes twice.
        if (row.loss == 0.0f && !row.slowed && row.hostile == Hostile::None && row.backlog == 0)
        {
            EXPECT_LE(out.resent * 100, out.sent);
        }
        // No honest client comes near its own limit: past what it queued at once it is never
        // warned, let alone refused; on the lossy link what it sends while the window holds it
        // back stays under three quarters of the limit. A slowed one reaches the limit, never more.
        const u64 limit = net::PeerTransportSettings{}.maxQueuedReliable;
        // A long link's sender holds about a round trip of its rate (its window follows the join's
        // round trip), and a hole's repair more: at most about two round trips.
        const u64 twoRoundTrips = longLink ? static_cast<u64>(4.0f * (row.linkMs + row.jitterMs) / row.frameMs) * row.rate : 0u;
        const u64 unslowed = std::max<u64>(lossy || longLink ? limit * 3 / 4 : limit / 2, twoRoundTrips);
        EXPECT_LE(out.mostClientQueued, row.slowed ? limit : std::min(unslowed, limit) + row.backlog);
        // The waiting total, and what each peer's receive window releases at once when a hole fills.
        EXPECT_LE(out.mostWaiting, net::NetSession::kMaxWaitingPieces + u64(clients) * net::PeerManager::kReceiveWindow);
        EXPECT_EQ(out.mostWaiting, out.mostWaitingEvents); // small RPCs: a piece each
        EXPECT_LE(out.mostParkedBytes, u64(clients + row.hostileCount) * net::PeerManager::kMaxParkedDatagramsPerPeer *
                                           (net::PeerTransportSettings{}.maxDatagramBytes + 4));
        EXPECT_LE(out.joinFrames, 30u + linkFrames);
        if (row.hostile == Hostile::OneHostManyPorts)
        {
            EXPECT_EQ(out.hostileMembers, net::PeerTransportSettings{}.maxPeersPerIp);
        }
        if (row.hostile == Hostile::JoinedFlooders || row.hostile == Hostile::RpcFlooders)
        {
            EXPECT_EQ(out.hostileMembers, 0u);
        }
        if (row.hostile == Hostile::RpcFlooders)
        {
            // Let go once its pumps past the budget add up to the window the rate is judged over
            // (the server pumps every frame), a frame or two later for the link.
            EXPECT_GT(out.firstCutFrames, 0u);
            EXPECT_LE(out.firstCutFrames * row.frameMs, net::NetSession::kRpcRateWindowMs + 3 * row.frameMs);
        }
        if (row.hostile == Hostile::RejoiningFlooders)
        {
            // Each is let in again only after its cool-down has passed, so it runs its budget at most
            // for the window the rate is judged over, once per window and cool-down.
            const f64 seconds = SendFrames(row, wire) * row.frameMs / 1000.0;
            const f64 cycle = (net::NetSession::kRpcRateWindowMs + net::PeerManager::kFloodCooldownMs) / 1000.0;
            const u32 joinsEach = 1 + static_cast<u32>(seconds / cycle);
            EXPECT_LE(out.hostileJoins, row.hostileCount * joinsEach);
            EXPECT_GT(out.hostileJoins, row.hostileCount); // the cool-down ends
        }
    }

    class PeerSimulation : public testing::TestWithParam<Wire>
    {
    };
} // namespace

TEST_P(PeerSimulation, HonestPeersGetEveryRpcInOrderBesideHostileOnes)
{
    // NET_ROW=<text> runs only the rows whose name holds the text.
    const char* only = std::getenv("NET_ROW");
    for (const Row& row : kRows)
    {
        if (only != nullptr && std::string(row.name).find(only) == std::string::npos)
            continue;
        if (SendFrames(row, GetParam()) != 0)
            CheckRow(row, GetParam());
    }
}

TEST(PeerSimulationLong, TheRowsAtTheirFullLength)
{
    const char* wanted = std::getenv("NET_LONG_ROWS");
    if (wanted == nullptr || wanted[0] == '\0' || wanted[0] == '0')
        GTEST_SKIP() << "set NET_LONG_ROWS=1 to run the rows at their full length (minutes)";
    for (const Row& row : kLongRows)
    {
        // NET_LONG_ROWS=<text> runs the rows whose name holds the text.
        if (std::string(wanted) == "1" || std::string(row.name).find(wanted) != std::string::npos)
            CheckRow(row, Wire::Udp);
    }
}

// One peer whose RPCs take 2 ms each of the server's pump clock beside eight light ones (10 us
// each), all on stock settings sending 20 a frame: the pump's time is shared by time, so the heavy
// peer runs what its share holds and every light peer's RPCs run within a few frames of their send.
TEST_P(PeerSimulation, AHeavyPeersRpcsDoNotTakeTheLightPeersTurns)
{
    constexpr u32 kLight = 8;
    constexpr u32 kFrames = 200;
    constexpr u32 kPerFrame = 20;
    constexpr f32 kFrameMs = 10.0f;
    constexpr i64 kHeavyNs = 2000000;
    constexpr i64 kLightNs = 10000;
    Medium medium(GetParam(), 0.0f);
    net::DatagramTransport* serverTransport = medium.Make(0, 1, 4000);
    ASSERT_NE(serverTransport, nullptr);
    net::NetSession server(serverTransport, nettest::Settings());
    server.Listen(true);
    // The handlers' cost is this clock's, not the host's: the row does not depend on its load.
    i64 clock = 0;
    server.SetPumpClock([&clock] { return clock; });
    std::vector<std::unique_ptr<net::NetSession>> clients;
    for (u32 i = 0; i <= kLight; ++i)
    {
        net::DatagramTransport* transport = medium.Make(1, 1 + i, 0);
        ASSERT_NE(transport, nullptr);
        clients.push_back(std::make_unique<net::NetSession>(transport, nettest::Settings()));
        clients.back()->SetPumpClock(nettest::StillPumpClock());
        clients.back()->Connect(serverTransport->LocalAddress());
    }
    auto pump = [&] {
        server.PumpTransport(kFrameMs);
        for (auto& client : clients)
            client->PumpTransport(kFrameMs);
        medium.Advance(kFrameMs);
    };
    auto allJoined = [&] {
        bool all = true;
        for (auto& client : clients)
            all = all && client->Transport().MemberCount() == 1 && client->Transport().LocalPeerId() != 0;
        return all;
    };
    for (u32 frame = 0; frame < 300 && !allJoined(); ++frame)
        pump();
    ASSERT_TRUE(allJoined());
    const u32 heavyPeer = clients.back()->Transport().LocalPeerId();
    std::map<u32, u64> ran;
    u32 frame = 0;
    u32 worstLightLag = 0;
    server.Rpcs().Register("load", [&](u32 peer, net::WireReader& reader) {
        clock += peer == heavyPeer ? kHeavyNs : kLightNs;
        ++ran[peer];
        const u32 sentAt = reader.ReadU32();
        if (peer != heavyPeer)
            worstLightLag = std::max(worstLightLag, frame - sentAt);
    });
    resourcetest::LogCapture log;
    std::map<u32, u64> sent;
    i64 longestPump = 0;
    auto lightDone = [&] {
        bool done = true;
        for (u32 c = 0; c < kLight; ++c)
        {
            const u32 peer = clients[c]->Transport().LocalPeerId();
            done = done && ran[peer] == sent[peer];
        }
        return done;
    };
    // The frames of sending, then a generous drain for what is still on its way.
    for (frame = 0; frame < kFrames || (frame < kFrames + 200 && !lightDone()); ++frame)
    {
        for (u32 c = 0; frame < kFrames && c <= kLight; ++c)
        {
            net::SessionTransport& transport = clients[c]->Transport();
            const u32 serverPeer = transport.ServerPeer();
            const net::RpcRegistry::ArgumentWriter stamp = [frame](net::WireWriter& writer) { writer.WriteU32(frame); };
            for (u32 i = 0; i < kPerFrame && clients[c]->QueuedReliable(serverPeer) < 2000; ++i)
                sent[transport.LocalPeerId()] +=
                    net::RpcRegistry::SendTo(transport, serverPeer, "load", stamp, net::SendMode::Reliable) ==
                            core::ErrorCode::Ok
                        ? 1
                        : 0;
        }
        const i64 before = clock;
        pump();
        longestPump = std::max(longestPump, clock - before);
    }
    u64 leastLightRun = ~0ull;
    u64 lightSent = 0;
    u64 lightRan = 0;
    for (u32 c = 0; c < kLight; ++c)
    {
        const u32 peer = clients[c]->Transport().LocalPeerId();
        leastLightRun = std::min(leastLightRun, ran[peer]);
        lightSent += sent[peer];
        lightRan += ran[peer];
    }
    std::printf("[sim] heavy beside light %s: light peers delivered %llu of %llu, the least served %llu of %u, worst "
                "lag %u frames; the heavy peer ran %llu of %llu; longest pump %.2f ms; %u frames\n",
                GetParam() == Wire::Memory ? "memory" : "udp",
                static_cast<unsigned long long>(lightRan), static_cast<unsigned long long>(lightSent),
                static_cast<unsigned long long>(leastLightRun), kFrames * kPerFrame, worstLightLag,
                static_cast<unsigned long long>(ran[heavyPeer]), static_cast<unsigned long long>(sent[heavyPeer]),
                static_cast<f64>(longestPump) / 1e6, frame);
    EXPECT_LE(worstLightLag, 3u);
    for (u32 c = 0; c < kLight; ++c)
    {
        const u32 peer = clients[c]->Transport().LocalPeerId();
        EXPECT_EQ(sent[peer], u64(kFrames) * kPerFrame) << c; // stock light senders are never refused
        EXPECT_EQ(ran[peer], sent[peer]) << c;
    }
    // The heavy peer still had its share, about three of its RPCs a pump, and no pump ran past the
    // bound by more than one RPC.
    EXPECT_GT(ran[heavyPeer], u64(kFrames) * 2);
    EXPECT_LE(longestPump, static_cast<i64>(net::NetSession::kPumpTimeBoundMs * 1e6) + kHeavyNs);
    EXPECT_EQ(server.Transport().MemberCount(), kLight + 1);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("sent more RPCs than its budget"), std::string::npos) << line;
}

// An RPC flooder that takes a new port (a new socket over UDP) and token for every join, beside 45
// honest newcomers on stock settings from its host, one a second, each playing within its budget
// for a moment: once its host is on watch, each of its joins is let go at its first pump past its
// budget, and the newcomers join.
TEST_P(PeerSimulation, APortHoppingRpcFlooderIsCutAndItsNeighboursJoin)
{
    constexpr f32 kFrameMs = 100.0f; // long frames: the rate window passes in 50 pumps
    constexpr u32 kNewcomers = 45;
    const u32 budget = net::NetSession::RpcBudgetPerPeer(kFrameMs);
    Medium medium(GetParam(), 0.0f);
    net::DatagramTransport* serverTransport = medium.Make(0, 1, 4000);
    ASSERT_NE(serverTransport, nullptr);
    net::NetSession server(serverTransport, nettest::Settings());
    // A clock that stands still: what a join runs depends on the frames, not on the host's load.
    server.SetPumpClock(nettest::StillPumpClock());
    server.Listen(true);
    u64 floodRun = 0;
    server.Rpcs().Register("flood", [&](u32, net::WireReader&) { ++floodRun; });
    server.Rpcs().Register("play", [](u32, net::WireReader&) {});
    const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
    net::TransportSettings unbounded = nettest::Settings();
    unbounded.maxQueuedReliable = 1u << 30;
    struct Joiner
    {
        net::DatagramTransport* transport = nullptr;
        std::unique_ptr<net::NetSession> session;
        u32 frames = 0;
        bool joined = false;
    };
    // Every joiner on host 9 of block 1, each on a port of its own.
    u16 nextPort = 5000;
    auto open = [&](const net::TransportSettings& settings) {
        Joiner joiner;
        joiner.transport = medium.Make(1, 9, nextPort++);
        if (joiner.transport == nullptr)
            return joiner;
        joiner.session = std::make_unique<net::NetSession>(joiner.transport, settings);
        joiner.session->SetPumpClock(nettest::StillPumpClock());
        joiner.session->Connect(serverTransport->LocalAddress());
        return joiner;
    };
    auto close = [&](Joiner& joiner) {
        joiner.session.reset();
        if (joiner.transport != nullptr)
            medium.Close(joiner.transport);
        joiner.transport = nullptr;
    };
    Joiner flooder = open(unbounded);
    ASSERT_NE(flooder.session, nullptr);
    u32 flooderKicks = 0;      // its joins that ended
    u32 longestAfterWatch = 0; // of its joins once its host was on watch, the longest, in frames
    u32 watchedJoins = 0;
    u32 flooderJoins = 0;
    u64 floodRunAtWatch = 0;
    bool watched = false;
    Joiner newcomer;
    u32 newcomers = 0;
    u32 joined = 0;
    u32 frame = 0;
    resourcetest::LogCapture log;
    for (frame = 0; frame < 3000 && newcomers <= kNewcomers; ++frame)
    {
        // The flooder: as soon as it is out, back from a new port.
        net::SessionTransport& flood = flooder.session->Transport();
        if (flood.MemberCount() == 1)
        {
            if (flooder.frames++ == 0)
            {
                ++flooderJoins;
                watchedJoins += watched ? 1 : 0;
            }
            if (watched)
                longestAfterWatch = std::max(longestAfterWatch, flooder.frames);
            for (u32 i = 0; i < 2 * budget; ++i)
                net::RpcRegistry::SendTo(flood, flood.ServerPeer(), "flood", none, net::SendMode::Reliable);
        }
        else if (flooder.frames != 0 || frame % 20 == 19)
        {
            flooderKicks += flooder.frames != 0 ? 1 : 0;
            close(flooder);
            flooder = open(unbounded);
            ASSERT_NE(flooder.session, nullptr);
        }
        if (!watched && flooderKicks >= net::PeerManager::kHostFloodRepeats)
        {
            watched = true;
            floodRunAtWatch = floodRun;
        }
        // Once the host is on watch, a newcomer a second: it joins, plays within its budget for
        // five frames and leaves.
        if (watched && (newcomer.session == nullptr || newcomer.frames >= 10) && frame % 10 == 0)
        {
            joined += newcomer.joined ? 1 : 0;
            close(newcomer);
            newcomer = Joiner{};
            if (++newcomers <= kNewcomers)
            {
                newcomer = open(nettest::Settings());
                ASSERT_NE(newcomer.session, nullptr);
            }
        }
        if (newcomer.session != nullptr)
        {
            net::SessionTransport& transport = newcomer.session->Transport();
            newcomer.joined = newcomer.joined || transport.MemberCount() == 1;
            for (u32 i = 0; transport.MemberCount() == 1 && i < 20; ++i)
                net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "play", none, net::SendMode::Reliable);
            ++newcomer.frames;
            if (newcomer.joined && newcomer.frames >= 6)
                close(newcomer);
        }
        server.PumpTransport(kFrameMs);
        flooder.session->PumpTransport(kFrameMs);
        if (newcomer.session != nullptr)
            newcomer.session->PumpTransport(kFrameMs);
        medium.Advance(kFrameMs);
    }
    std::printf("[sim] port-hopping flooder %s: newcomers joined %u of %u; the flooder joined %u times, %u of them on "
                "watch, at most %u frames each, %llu of its RPCs run on watch; %u frames\n",
                GetParam() == Wire::Memory ? "memory" : "udp", joined, kNewcomers, flooderJoins, watchedJoins,
                longestAfterWatch, static_cast<unsigned long long>(floodRun - floodRunAtWatch), frame);
    ASSERT_TRUE(watched);
    EXPECT_GE(joined, 40u);
    EXPECT_EQ(joined, kNewcomers);
    // On watch, each join of the flooder lasted a few frames and ran about a pump's budget.
    EXPECT_GT(watchedJoins, 10u);
    EXPECT_LE(longestAfterWatch, 4u);
    EXPECT_LE(floodRun - floodRunAtWatch, u64(watchedJoins + 1) * budget * 2);
    int probationLines = 0;
    for (const std::string& line : log.Lines())
        probationLines += line.find("from an address on watch for flooding; it is disconnected") != std::string::npos ? 1 : 0;
    EXPECT_GT(probationLines, 0);
    EXPECT_GT(server.Transport().Peers().Counters().probationJoins, u64(kNewcomers));
}

INSTANTIATE_TEST_SUITE_P(Net, PeerSimulation, testing::Values(Wire::Memory, Wire::Udp),
                         [](const testing::TestParamInfo<Wire>& info) { return info.param == Wire::Memory ? "Memory" : "Udp"; });
