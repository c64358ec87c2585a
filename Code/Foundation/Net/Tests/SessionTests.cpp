// The session layer: members, peer ids, clock synchronisation, network ticks and RPCs.
#include "NetTestSupport.h"

#include "Net/Loopback.h"
#include "Net/SessionTransport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>

using nettest::Bytes;
using nettest::DataPacket;
using nettest::View;
using nettest::WireMessage;
using net::NetEventKind;
using net::SendMode;

namespace
{
    // A server session and client sessions on one perfect loopback network.
    struct Sessions
    {
        // Clients are not yet members when this returns. Connect merely starts the handshake, so a
        // test must Pump before it reads MemberCount or a peer id.
        explicit Sessions(int clients)
        {
            // Only the server's endpoint is wrapped, so `sent` holds what the server put on the
            // network and nothing a client sent.
            serverTap = std::make_unique<nettest::Tap>(network.CreateEndpoint());
            server = std::make_unique<net::SessionTransport>(serverTap.get(), net::PeerTransportSettings{});
            server->Listen(false);
            for (int i = 0; i < clients; ++i)
                AddClient();
        }
        // The reference points into a heap object owned by a unique_ptr, so it survives growth of
        // the vector and ends when that element is erased.
        net::SessionTransport& AddClient()
        {
            this->clients.push_back(std::make_unique<net::SessionTransport>(network.CreateEndpoint(),
                                                                             net::PeerTransportSettings{}));
            this->clients.back()->Connect(serverTap->LocalAddress());
            return *this->clients.back();
        }
        void Pump(f32 dtMs)
        {
            // The server ticks before the clients, so a client's answer sent in this Pump reaches
            // the server in the next one at the earliest. A handshake therefore needs several
            // Pumps.
            network.Advance(dtMs);
            server->Tick(dtMs);
            for (auto& client : clients)
                client->Tick(dtMs);
        }

        // Declared first and so destroyed last: the tap and the sessions below hold pointers to
        // its endpoints.
        net::LoopbackNetwork network{core::DefaultAllocator(), net::LoopbackSettings{0, 0, 0, 0, 0, 3}};
        // Must stay above `server`, which keeps a raw pointer to the tap and has to be destroyed
        // before it.
        std::unique_ptr<nettest::Tap> serverTap;
        std::unique_ptr<net::SessionTransport> server;
        std::vector<std::unique_ptr<net::SessionTransport>> clients;
    };

    // Clock values of the ClockSync messages among the sends.
    std::vector<f64> ClockSyncs(const std::vector<nettest::Datagram>& sent)
    {
        std::vector<f64> clocks;
        // A ClockSync is told from other session control by its shape: channel 255, unreliable, a
        // type byte of 0 and then eight bytes of clock. A peer id message has type 1 and four
        // bytes of id.
        for (const DataPacket& packet : nettest::DataPackets(sent))
            for (const WireMessage& message : packet.messages)
                if (message.channel == 255 && !message.reliable && message.payload.size() == 9 && message.payload[0] == 0)
                {
                    // The clock travels as the bit pattern of an f64, low byte first: payload[1]
                    // fills bits 0 to 7 and payload[8] bits 56 to 63.
                    u64 bits = 0;
                    for (int i = 0; i < 8; ++i)
                        bits |= u64(message.payload[1 + i]) << (8 * i);
                    f64 clock;
                    std::memcpy(&clock, &bits, sizeof(clock));
                    clocks.push_back(clock);
                }
        return clocks;
    }

} // namespace

// Compares the ids the server assigned with the ids the clients were told, then replaces one
// client to see that its old id is not handed out again.
TEST(Session, EachClientLearnsItsOwnPeerId)
{
    Sessions s(2);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    ASSERT_EQ(s.server->MemberCount(), 2u);
    // Both lists are sorted before they are compared, since the order of the server's members need
    // not be the order in which the clients were added.
    std::vector<u32> serverSide = {s.server->Members()[0].peer, s.server->Members()[1].peer};
    std::vector<u32> told = {s.clients[0]->LocalPeerId(), s.clients[1]->LocalPeerId()};
    std::sort(serverSide.begin(), serverSide.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, serverSide);
    EXPECT_NE(told[0], told[1]);
    // Zero is what LocalPeerId returns while no id has been received, so a real id must differ
    // from it.
    EXPECT_NE(told[0], 0u);
    for (auto& client : s.clients)
    {
        EXPECT_TRUE(client->IsClient());
        ASSERT_EQ(client->MemberCount(), 1u);
        EXPECT_EQ(client->Members()[0].peer, client->ServerPeer());
    }
    EXPECT_TRUE(s.server->IsServer());
    EXPECT_EQ(s.server->Role(), net::SessionRole::Server);

    // A client that reconnects is known under a new id.
    u32 before = s.clients[0]->LocalPeerId();
    // The old client is never ticked again, so whatever tells the server it has left must go out
    // before the erase is done. The final count of 2 depends on the server dropping it within ten
    // Pumps.
    s.clients[0]->Peers().DisconnectAll();
    s.clients.erase(s.clients.begin());
    net::SessionTransport& again = s.AddClient();
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    EXPECT_NE(again.LocalPeerId(), 0u);
    EXPECT_NE(again.LocalPeerId(), before);
    EXPECT_EQ(s.server->MemberCount(), 2u);
}

// Sync times count from the join and not from the start of the server's clock, so the 600 ms spent
// without members must leave no trace in them.
TEST(Session, ClockSyncEvery250MsFromTheFirstMember)
{
    Sessions s(0);
    for (int i = 0; i < 60; ++i)
        s.Pump(10.0f);
    EXPECT_TRUE(ClockSyncs(s.serverTap->sent).empty()); // no members, no clock
    s.AddClient();
    // -1 marks "not joined yet". The clock is read right after the Pump in which the member
    // appeared, so it equals that tick's time exactly.
    f64 joined = -1;
    for (int i = 0; i < 100; ++i)
    {
        s.Pump(10.0f);
        if (joined < 0 && s.server->MemberCount() == 1)
            joined = s.server->ClockMs();
    }
    ASSERT_GE(joined, 0.0);
    EXPECT_EQ(s.server->Members()[0].joinedAtMs, joined);
    std::vector<f64> syncs = ClockSyncs(s.serverTap->sent);
    // The loop covers 1000 ms and the join uses at least one Pump, leaving at most 990 ms: room
    // for syncs at 0, 250, 500 and 750 ms after the join, but not at 1000.
    ASSERT_EQ(syncs.size(), 4u);
    // Exact comparison works because each time is a sum of whole milliseconds, which an f64 holds
    // without rounding. The first sync falls on the join itself.
    for (usize i = 0; i < syncs.size(); ++i)
        EXPECT_EQ(syncs[i], joined + 250.0 * i);
    EXPECT_TRUE(s.clients[0]->HasClockOffset());
}

TEST(Session, AServerIgnoresSessionControlFromItsClients)
{
    Sessions s(1);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    ASSERT_EQ(s.server->MemberCount(), 1u);
    net::SessionTransport& client = *s.clients[0];
    // Both messages are well formed, so it is the server's role that must reject them and not a
    // failed parse. This one would set the local peer id to 77.
    net::WireWriter peerId;
    peerId.WriteU8(1);
    peerId.WriteU32(77);
    const f64 clock = 1.0e6;
    u64 bits = 0;
    std::memcpy(&bits, &clock, sizeof(bits));
    net::WireWriter clockSync;
    clockSync.WriteU8(0);
    clockSync.WriteU64(bits);
    ASSERT_EQ(client.Send(client.ServerPeer(), 255, peerId.Bytes(), SendMode::Reliable), core::ErrorCode::Ok);
    ASSERT_EQ(client.Send(client.ServerPeer(), 255, clockSync.Bytes(), SendMode::Reliable), core::ErrorCode::Ok);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    // Zero and not 77: a server has no id given by someone else. Without an offset, its network
    // time is simply its own clock.
    EXPECT_EQ(s.server->LocalPeerId(), 0u);
    EXPECT_FALSE(s.server->HasClockOffset());
    EXPECT_EQ(s.server->NetworkTimeMs(), s.server->ClockMs());
    net::NetEvent event;
    while (s.server->PollEvent(event))
        EXPECT_NE(event.channel, 255); // consumed, never handed on
}

// Plays the server by hand, so that the round trip and each clock sample have known values and the
// offset can be worked out exactly.
TEST(Session, TheClockOffsetIsSmoothed)
{
    nettest::ScriptedTransport transport;
    net::SessionTransport client(&transport, net::PeerTransportSettings{});
    const net::NetAddress server{0x7F0000010001ull};
    client.Connect(server);
    // The client picks the connection id and sends it in its first datagram. Each scripted reply
    // has to carry the same id to be taken as part of this connection.
    nettest::Header connect = nettest::ParseHeader(transport.sent.back().bytes);
    u64 token = 1;
    transport.Push(server, nettest::ControlPacket(net::PacketType::Challenge, connect.connectionId, &token));
    // Ticks of 0 ms process the replies without moving the clock, so the connection is complete at
    // time 0 and the times below hold.
    client.Tick(0.0f);
    transport.Push(server, nettest::ControlPacket(net::PacketType::Accept, connect.connectionId));
    client.Tick(0.0f);
    u32 id = connect.connectionId;

    // The first data packet goes out at 100 ms; acknowledging it at 140 ms gives an RTT of 40.
    u16 serverSequence = 0;
    // Stops at 139 so that the next 1 ms tick handles the pushed packet at exactly 140. The loops
    // to 299 and 399 work the same way.
    while (client.ClockMs() < 139.0)
        client.Tick(1.0f);
    // Carries no messages, just an acknowledgement of the client's packet 0.
    transport.Push(server, nettest::DataPacketBytes(id, serverSequence++, {}, true, 0, 0));
    client.Tick(1.0f);
    ASSERT_EQ(client.PeerStats(client.ServerPeer()).rttMs, 40.0f);
    // A measured round trip is not enough for an offset; that takes a ClockSync. Until then
    // network time falls back to the local clock.
    EXPECT_FALSE(client.HasClockOffset());
    EXPECT_EQ(client.NetworkTimeMs(), client.ClockMs());

    while (client.ClockMs() < 299.0)
        client.Tick(1.0f);
    transport.Push(server, nettest::DataPacketBytes(id, serverSequence++, {netwire::Unreliable(255, netwire::ClockSyncMessage(1000))}));
    client.Tick(1.0f);
    EXPECT_TRUE(client.HasClockOffset());
    // The sample is half the round trip plus the server's clock less the local clock: 20 + 1000 -
    // 300 = 720. With no earlier offset to blend with, it is taken whole.
    EXPECT_DOUBLE_EQ(client.ClockOffsetMs(), 720.0);
    EXPECT_DOUBLE_EQ(client.NetworkTimeMs(), 1020.0);

    while (client.ClockMs() < 399.0)
        client.Tick(1.0f);
    transport.Push(server, nettest::DataPacketBytes(id, serverSequence++, {netwire::Unreliable(255, netwire::ClockSyncMessage(1110))}));
    client.Tick(1.0f); // sample 0.5 * 40 + 1110 - 400 = 730
    // Later samples move the offset by a tenth of the difference: 720 + 0.1 * (730 - 720) = 721.
    // Taking the sample whole would give 730.
    EXPECT_DOUBLE_EQ(client.ClockOffsetMs(), 721.0);

    // Malformed and unknown session messages change nothing and never surface.
    transport.Push(server, nettest::DataPacketBytes(id, serverSequence++,
                                                    {netwire::Unreliable(255, {0, 1, 2}), netwire::Unreliable(255, {9, 1}),
                                                     netwire::Unreliable(255, {}), netwire::Unreliable(255, {1, 5})}));
    // The packet holds a clock cut to two bytes, an unknown type 9, an empty payload and a peer id
    // cut to one byte. They share one packet, so a bad message must not upset the handling of
    // those after it.
    client.Tick(1.0f);
    EXPECT_DOUBLE_EQ(client.ClockOffsetMs(), 721.0);
    EXPECT_EQ(client.LocalPeerId(), 0u);
    // Nothing was drained earlier, so this list covers the whole test: the valid ClockSyncs did
    // not surface either.
    std::vector<net::NetEvent> events = nettest::Drain(client);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Connected);
}

// The offset is blended from its previous value, so one NaN or infinity let in would spoil every
// later offset and the network time with it.
TEST(Session, ClockSyncsWithANonFiniteOrNegativeTimeAreIgnored)
{
    const f64 bad[] = {std::numeric_limits<f64>::quiet_NaN(), std::numeric_limits<f64>::infinity(),
                       -std::numeric_limits<f64>::infinity(), -1.0};
    // Each value gets a fresh session, because the first check needs a client that has no offset
    // yet.
    for (f64 time : bad)
    {
        SCOPED_TRACE(time);
        nettest::ScriptedTransport transport;
        net::SessionTransport client(&transport, net::PeerTransportSettings{});
        const net::NetAddress server{0x7F0000010001ull};
        client.Connect(server);
        nettest::Header connect = nettest::ParseHeader(transport.sent.back().bytes);
        u64 token = 1;
        transport.Push(server, nettest::ControlPacket(net::PacketType::Challenge, connect.connectionId, &token));
        client.Tick(0.0f);
        transport.Push(server, nettest::ControlPacket(net::PacketType::Accept, connect.connectionId));
        client.Tick(0.0f);
        u32 id = connect.connectionId;
        u16 serverSequence = 0;
        // Each call moves the clock by 10 ms, so the three syncs below are handled at 10, 20 and
        // 30 ms. No acknowledgement is ever pushed, so the round trip adds nothing to a sample.
        auto sync = [&](f64 clock) {
            transport.Push(server, nettest::DataPacketBytes(id, serverSequence++,
                                                            {netwire::Unreliable(255, netwire::ClockSyncMessage(clock))}));
            client.Tick(10.0f);
        };

        // A bad first sample leaves the client without an offset; a bad later one keeps the offset.
        sync(time);
        EXPECT_FALSE(client.HasClockOffset());
        EXPECT_EQ(client.NetworkTimeMs(), client.ClockMs());
        sync(500.0); // sample 500 - 20
        ASSERT_TRUE(client.HasClockOffset());
        // Exactly 480 also shows that the bad sample was not counted as the first: this one is
        // taken whole and not blended.
        EXPECT_DOUBLE_EQ(client.ClockOffsetMs(), 480.0);
        sync(time);
        // The value -1 would have passed as a finite number: its sample of -1 - 30 = -31 would
        // pull the offset down to 428.9.
        EXPECT_DOUBLE_EQ(client.ClockOffsetMs(), 480.0);
        EXPECT_TRUE(std::isfinite(client.NetworkTimeMs()));
    }
}

TEST(Session, NetworkTicksTable)
{
    struct Case
    {
        f32 elapsed;
        f32 interval;
        u64 tick;
    };
    // The tick is the network time divided by the interval, rounded down: 149 / 50 gives 2 and 150
    // / 50 gives 3. An interval of zero or less counts as 1 ms, so 10 ms give tick 10.
    const Case cases[] = {{149, 50, 2}, {150, 50, 3}, {0, 50, 0}, {10, 0, 10}, {10, -5, 10}, {49.5f, 50, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.elapsed << " / " << c.interval);
        nettest::ScriptedTransport transport;
        net::SessionTransport session(&transport, net::PeerTransportSettings{});
        // Listen(true) yields the role FlaggedServer, which still counts as a server. Its network
        // time is its own clock, so `elapsed` feeds the tick directly.
        session.Listen(true);
        EXPECT_EQ(session.Role(), net::SessionRole::FlaggedServer);
        EXPECT_TRUE(session.IsServer());
        session.SetTickInterval(c.interval);
        session.Tick(c.elapsed);
        EXPECT_EQ(session.NetworkTick(), c.tick);
    }
}

TEST(Session, RpcNamesHashWithFnv1a32)
{
    // The hash of an empty name is the FNV-1a offset basis. The id travels in each RPC, so sender
    // and receiver must compute the same value, and a change to the hash breaks calls between
    // them.
    EXPECT_EQ(net::RpcNameId(""), 2166136261u);
    EXPECT_EQ(net::RpcNameId("a"), 0xE40C292Cu);
    EXPECT_EQ(net::RpcNameId("foobar"), 0xBF9CF968u);

    net::RpcRegistry registry;
    std::vector<std::pair<u32, u32>> calls;
    registry.Register("", [&](u32 peer, net::WireReader& reader) { calls.push_back({peer, reader.ReadU8()}); });
    // Registering a name again replaces its handler. If this one still ran, the pair {0, 0xDEAD}
    // would show up in `calls`.
    registry.Register("fire", [&](u32, net::WireReader&) { calls.push_back({0, 0xDEAD}); });
    registry.Register("fire", [&](u32 peer, net::WireReader& reader) { calls.push_back({peer, reader.ReadU32()}); });

    net::WireWriter empty;
    empty.WriteU32(2166136261u);
    empty.WriteU8(9);
    // Dispatch reads the four-byte id and hands the handler a reader placed after it, so ReadU8
    // yields 9. An empty name is a name like any other.
    registry.Dispatch(3, empty.Bytes());
    net::WireWriter fire;
    fire.WriteU32(net::RpcNameId("fire"));
    fire.WriteU32(77);
    registry.Dispatch(4, fire.Bytes());
    const u8 shortId[] = {1, 2, 3};
    // Three bytes cannot hold an id, and 12345 below belongs to no registered name. Both are
    // dropped without calling a handler.
    registry.Dispatch(5, core::Span<const u8>(shortId, 3));
    net::WireWriter unknown;
    unknown.WriteU32(12345);
    registry.Dispatch(6, unknown.Bytes());
    EXPECT_EQ(calls, (std::vector<std::pair<u32, u32>>{{3, 9}, {4, 77}}));
}

TEST(Session, RpcsAndSessionChannelsEndToEnd)
{
    Sessions s(1);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    net::SessionTransport& client = *s.clients[0];
    ASSERT_EQ(s.server->MemberCount(), 1u);
    u32 clientOnServer = s.server->Members()[0].peer;
    // Throws away the Connected events, so that the channel lists below hold just what this test
    // sends.
    nettest::Drain(*s.server);
    nettest::Drain(client);

    net::RpcRegistry serverRpcs;
    std::vector<std::pair<u32, u32>> calls;
    serverRpcs.Register("score", [&](u32 peer, net::WireReader& reader) { calls.push_back({peer, reader.ReadU32()}); });
    net::RpcRegistry::SendTo(client, client.ServerPeer(), "score", [](net::WireWriter& w) { w.WriteU32(42); },
                             SendMode::Reliable);
    // A client's only member is the server, so "to all" reaches the same handler as SendTo.
    net::RpcRegistry::SendToAll(client, "score", [](net::WireWriter& w) { w.WriteU32(43); }, SendMode::Reliable);
    const u8 snapshot[] = {1, 2};
    const u8 foreign[] = {7};
    client.Send(client.ServerPeer(), 253, core::Span<const u8>(snapshot, 2), SendMode::Reliable);
    // Type 7 is no known session message, yet the session still consumes it because it is on
    // channel 255.
    client.Send(client.ServerPeer(), 255, core::Span<const u8>(foreign, 1), SendMode::Reliable);
    s.server->Broadcast(253, core::Span<const u8>(snapshot, 2), SendMode::Reliable);
    net::RpcRegistry::SendToAll(*s.server, "ping", nullptr, SendMode::Reliable);
    // Leaves out the only member, so channel 9 must not appear at the client.
    s.server->BroadcastExcept(clientOnServer, 9, core::Span<const u8>(snapshot, 2), SendMode::Reliable);
    s.server->Broadcast(255, core::Span<const u8>(foreign, 1), SendMode::Reliable);

    std::vector<u8> serverOthers;
    std::vector<u8> clientChannels;
    // 600 ms is longer than two sync intervals, so ClockSyncs do arrive and have the chance to
    // leak into the client's events.
    for (int i = 0; i < 600; ++i)
    {
        s.Pump(1.0f);
        // PollAll hands RPCs to the registry and passes other events to the callback. The client
        // is drained without a registry, so its "ping" appears as a plain message on channel 254.
        serverRpcs.PollAll(*s.server, [&](net::NetEvent& event) { serverOthers.push_back(event.channel); });
        for (net::NetEvent& event : nettest::Drain(client))
            clientChannels.push_back(event.channel);
    }
    EXPECT_EQ(calls, (std::vector<std::pair<u32, u32>>{{clientOnServer, 42}, {clientOnServer, 43}}));
    EXPECT_EQ(serverOthers, std::vector<u8>({253}));
    EXPECT_EQ(clientChannels, std::vector<u8>({253, 254})); // ClockSyncs and 255 stay inside
    EXPECT_TRUE(client.HasClockOffset());
}

// A send to many members is queued for all of them or for none, so that sending it again later
// doubles nothing; SendAll queues its messages to one peer all or none the same way.
TEST(Session, ABroadcastIsQueuedForEveryMemberOrForNone)
{
    Sessions s(2);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    ASSERT_EQ(s.server->MemberCount(), 2u);
    const u32 full = s.server->Members()[0].peer;
    const u32 other = s.server->Members()[1].peer;
    net::PeerManager& peers = s.server->Peers();
    const u64 limit = net::PeerTransportSettings{}.maxQueuedReliable;
    const u8 one[] = {1};
    const core::Span<const u8> bytes(one, 1);
    // Nobody is pumped: what is queued stays queued.
    while (s.server->Send(full, 9, bytes, SendMode::Reliable) == core::ErrorCode::Ok)
    {
    }
    // Shows that the loop ended at the limit and not on some other error.
    ASSERT_EQ(peers.QueuedReliable(full), limit);
    // The other member may already have reliable messages queued from its join, so the rows count
    // from this value and not from zero.
    const u64 before = peers.QueuedReliable(other);
    struct Row
    {
        const char* send;
        core::ErrorCode answer;
        u64 otherQueued; // what the other member has queued after it
    };
    // The rows build on each other and must run in this order. The third adds one message to the
    // other member; the fourth leaves that count alone, since unreliable sends take no place in
    // the reliable queue.
    const Row rows[] = {
        {"broadcast", net::kSendQueueFull, before},
        {"RPC to all", net::kSendQueueFull, before},
        {"broadcast past the full member", core::ErrorCode::Ok, before + 1},
        {"unreliable broadcast", core::ErrorCode::Ok, before + 1},
    };
    for (usize r = 0; r < std::size(rows); ++r)
    {
        core::ErrorCode answer = core::ErrorCode::Ok;
        if (r == 0)
            answer = s.server->Broadcast(9, bytes, SendMode::Reliable);
        else if (r == 1)
            answer = net::RpcRegistry::SendToAll(*s.server, "ping", nullptr, SendMode::Reliable);
        else if (r == 2)
            answer = s.server->BroadcastExcept(full, 9, bytes, SendMode::Reliable);
        else
            answer = s.server->Broadcast(9, bytes, SendMode::Unreliable);
        EXPECT_EQ(answer, rows[r].answer) << rows[r].send;
        EXPECT_EQ(peers.QueuedReliable(other), rows[r].otherQueued) << rows[r].send;
        EXPECT_EQ(peers.QueuedReliable(full), limit) << rows[r].send;
    }

    // Two messages with room for one: neither is queued; one too large among them: neither.
    while (peers.QueuedReliable(other) + 1 < limit && s.server->Send(other, 9, bytes, SendMode::Reliable) == core::ErrorCode::Ok)
    {
    }
    // Exactly one place is left, which is what makes a pair of messages fail and a single one fit.
    ASSERT_EQ(peers.QueuedReliable(other), limit - 1);
    const std::vector<u8> large(net::PeerTransportSettings{}.maxMessageBytes + 1, 0);
    const core::Span<const u8> two[] = {bytes, bytes};
    const core::Span<const u8> tooLarge[] = {core::Span<const u8>(large.data(), large.size()), bytes};
    const core::Span<const u8> single[] = {bytes};
    EXPECT_EQ(s.server->SendAll(other, 9, core::Span<const core::Span<const u8>>(two, 2)), net::kSendQueueFull);
    // Here the size is wrong and the room is short as well: the size error is the one reported, as
    // waiting for room would not help.
    EXPECT_EQ(s.server->SendAll(other, 9, core::Span<const core::Span<const u8>>(tooLarge, 2)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(peers.QueuedReliable(other), limit - 1);
    // The last place is still free, so the refused calls kept nothing reserved.
    EXPECT_EQ(s.server->SendAll(other, 9, core::Span<const core::Span<const u8>>(single, 1)), core::ErrorCode::Ok);
    EXPECT_EQ(peers.QueuedReliable(other), limit);
    EXPECT_EQ(s.server->SendAll(9999, 9, core::Span<const core::Span<const u8>>(single, 1)), core::ErrorCode::NotFound);
}

// A member under its own limit but past its part of all peers' total refuses a send; a broadcast
// asks the same rule first, so nobody else is sent it either.
TEST(Session, ABroadcastRefusedForAMemberPastItsPartOfTheTotalIsQueuedForNobody)
{
    Sessions s(3);
    for (int i = 0; i < 10; ++i)
        s.Pump(1.0f);
    ASSERT_EQ(s.server->MemberCount(), 3u);
    net::PeerManager& peers = s.server->Peers();
    const u8 one[] = {1};
    const core::Span<const u8> bytes(one, 1);
    // The counts below need this total to stay under 33,000. Only then is 11,000 more than a third
    // of it, and the remainder left for the third member less than a third.
    const u64 total = net::PeerTransportSettings{}.maxQueuedReliableTotal;
    const u32 past = s.server->Members()[0].peer, second = s.server->Members()[1].peer, under = s.server->Members()[2].peer;
    // 11,000 + 11,000 + the rest: the total is held, the first two are past their part (a third).
    for (u32 peer : {past, second})
        while (peers.QueuedReliable(peer) < 11000)
            ASSERT_EQ(s.server->Send(peer, 9, bytes, SendMode::Reliable), core::ErrorCode::Ok);
    while (peers.QueuedReliableTotal() < total)
        ASSERT_EQ(s.server->Send(under, 9, bytes, SendMode::Reliable), core::ErrorCode::Ok);
    // A precondition, not the behaviour under test: the third member has to be under its part, or
    // its own refusal would hide the reason the broadcasts fail.
    ASSERT_LT(peers.QueuedReliable(under), total / 3);
    const u64 underBefore = peers.QueuedReliable(under);
    // The same member took 11,000 messages while the total had room, so its own limit is not what
    // stops it now.
    EXPECT_EQ(s.server->Send(past, 9, bytes, SendMode::Reliable), net::kSendQueueFull) << "past its part";
    EXPECT_EQ(s.server->Broadcast(9, bytes, SendMode::Reliable), net::kSendQueueFull);
    EXPECT_EQ(net::RpcRegistry::SendToAll(*s.server, "ping", nullptr, SendMode::Reliable), net::kSendQueueFull);
    EXPECT_EQ(s.server->BroadcastExcept(past, 9, bytes, SendMode::Reliable), net::kSendQueueFull) << "the second is past too";
    EXPECT_EQ(peers.QueuedReliable(under), underBefore) << "nobody was sent what one member refused";
    EXPECT_EQ(peers.QueuedReliable(past), 11000u);
    // The total is already reached here, so it is no hard cap: a member under its part may still
    // push the sum past it.
    EXPECT_EQ(s.server->Send(under, 9, bytes, SendMode::Reliable), core::ErrorCode::Ok) << "under its part it still sends";
}
