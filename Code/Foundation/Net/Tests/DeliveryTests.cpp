// Message delivery: reliability, ordering, sequencing, fragmentation, resends and acknowledgements.
#include "NetTestSupport.h"

#include "Net/Loopback.h"

#include <algorithm>
#include <cstdio>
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
    Bytes Pattern(usize size, u32 seed)
    {
        Bytes bytes(size);
        for (usize i = 0; i < size; ++i)
            bytes[i] = static_cast<u8>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
        return bytes;
    }

    // A server and a client manager on one loopback network, each behind a tap.
    struct Pair
    {
        explicit Pair(const net::LoopbackSettings& conditions, net::PeerTransportSettings settings = {})
            : network(core::DefaultAllocator(), conditions),
              serverTap(network.CreateEndpoint()),
              clientTap(network.CreateEndpoint()),
              server(&serverTap, settings),
              client(&clientTap, settings)
        {
            server.SetListening(true);
            serverPeer = client.Connect(serverTap.LocalAddress());
        }

        void Pump(f32 dtMs)
        {
            network.Advance(dtMs);
            server.Tick(dtMs);
            client.Tick(dtMs);
        }

        // Pumps until both ends are connected; false when that did not happen in time.
        bool Connect(f32 stepMs = 1.0f)
        {
            for (int i = 0; i < 20000; ++i)
            {
                Pump(stepMs);
                for (net::NetEvent& event : nettest::Drain(server))
                {
                    if (event.kind == NetEventKind::Connected)
                        clientPeer = event.peer;
                }
                net::Peer* toServer = client.FindPeer(serverPeer);
                if (clientPeer != 0 && toServer != nullptr && toServer->state == net::PeerState::Connected)
                {
                    nettest::Drain(client);
                    return true;
                }
            }
            return false;
        }

        net::LoopbackNetwork network;
        nettest::Tap serverTap;
        nettest::Tap clientTap;
        net::PeerManager server;
        net::PeerManager client;
        u32 serverPeer = 0; // the client's id of the server
        u32 clientPeer = 0; // the server's id of the client
    };

    const net::LoopbackSettings kPerfect{0, 0, 0, 0, 0, 1};

    u64 Fnv(u64 hash, u64 value)
    {
        for (int i = 0; i < 8; ++i)
        {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
        return hash;
    }
} // namespace

TEST(Delivery, EveryReliableMessageArrivesOnceInOrderOverALossyNetwork)
{
    Pair pair(net::LoopbackSettings{20, 10, 0.3f, 0.1f, 0.2f, 0x5eed});
    ASSERT_TRUE(pair.Connect(5.0f));

    constexpr u32 kMessages = 240;
    auto sizeOf = [](u32 i) -> usize { return i % 9 == 0 ? 3000 + i : 1 + (i * 37) % 400; };
    u32 sent = 0;
    std::vector<u32> toServer;
    std::vector<u32> toClient;
    u64 log = 0xcbf29ce484222325ull;
    for (u32 tick = 0; tick < 4000 && (toServer.size() < kMessages || toClient.size() < kMessages); ++tick)
    {
        // Four messages each way per tick until all are queued.
        for (int k = 0; k < 4 && sent < kMessages; ++k, ++sent)
        {
            Bytes payload = Pattern(sizeOf(sent), sent);
            pair.client.Send(pair.serverPeer, static_cast<u8>(sent % 5), View(payload), SendMode::Reliable);
            pair.server.Send(pair.clientPeer, static_cast<u8>(sent % 3), View(payload), SendMode::Reliable);
        }
        pair.Pump(5.0f);
        for (net::NetEvent& event : nettest::Drain(pair.server))
        {
            ASSERT_EQ(event.kind, NetEventKind::Message);
            u32 index = static_cast<u32>(toServer.size());
            ASSERT_LT(index, kMessages);
            EXPECT_EQ(event.channel, index % 5);
            EXPECT_EQ(nettest::ToBytes(event.payload.AsSpan()), Pattern(sizeOf(index), index));
            toServer.push_back(index);
            log = Fnv(Fnv(Fnv(log, tick), 1), event.payload.Size());
        }
        for (net::NetEvent& event : nettest::Drain(pair.client))
        {
            ASSERT_EQ(event.kind, NetEventKind::Message);
            u32 index = static_cast<u32>(toClient.size());
            ASSERT_LT(index, kMessages);
            EXPECT_EQ(event.channel, index % 3);
            EXPECT_EQ(nettest::ToBytes(event.payload.AsSpan()), Pattern(sizeOf(index), index));
            toClient.push_back(index);
            log = Fnv(Fnv(Fnv(log, tick), 2), event.payload.Size());
        }
    }
    EXPECT_EQ(toServer.size(), kMessages);
    EXPECT_EQ(toClient.size(), kMessages);
    // The same seed and the same traffic give the same deliveries at the same ticks.
    EXPECT_EQ(log, 9080340400643395889ull);
    // The conditions did bite: datagrams were lost on the way.
    EXPECT_LT(pair.serverTap.received.size(), pair.clientTap.sent.size());
}

TEST(Delivery, ReliableMessagesSplitIntoFragmentsOfAtMost1136Bytes)
{
    struct Case
    {
        usize size;
        std::vector<usize> fragmentSizes; // fragment sizes, or one size for an unfragmented message
        bool fragmented;
    };
    const Case cases[] = {
        {3000, {1136, 1136, 728}, true}, {1136, {1136}, false}, {1137, {1136, 1}, true},
        {2272, {1136, 1136}, true},       {0, {0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        Pair pair(kPerfect);
        ASSERT_TRUE(pair.Connect());
        pair.clientTap.sent.clear();
        Bytes payload = Pattern(c.size, 3);
        pair.client.Send(pair.serverPeer, 7, View(payload), SendMode::Reliable);
        pair.Pump(1.0f);
        std::vector<WireMessage> carried;
        for (const DataPacket& packet : nettest::DataPackets(pair.clientTap.sent))
        {
            EXPECT_TRUE(packet.ok);
            for (const WireMessage& message : packet.messages)
                carried.push_back(message);
        }
        ASSERT_EQ(carried.size(), c.fragmentSizes.size());
        for (usize i = 0; i < carried.size(); ++i)
        {
            EXPECT_TRUE(carried[i].reliable);
            EXPECT_EQ(carried[i].channel, 7);
            EXPECT_EQ(carried[i].payload.size(), c.fragmentSizes[i]);
            EXPECT_EQ(carried[i].fragment, c.fragmented);
            EXPECT_EQ(carried[i].sequence, carried[0].sequence + i);
            if (c.fragmented)
            {
                EXPECT_EQ(carried[i].group, carried[0].group);
                EXPECT_EQ(carried[i].index, i);
                EXPECT_EQ(carried[i].count, c.fragmentSizes.size());
            }
        }
        pair.Pump(1.0f);
        std::vector<net::NetEvent> events = nettest::Drain(pair.server);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].channel, 7);
        EXPECT_EQ(nettest::ToBytes(events[0].payload.AsSpan()), payload);
    }
}

TEST(Delivery, OversizedMessagesAreDroppedWithAWarning)
{
    struct Case
    {
        usize size;
        SendMode mode;
        const char* warning; // null: sent
        u32 maxQueuedReliable = net::PeerTransportSettings{}.maxQueuedReliable;
    };
    const Case cases[] = {
        {1137, SendMode::Unreliable, "unreliable message 1137 B exceeds one datagram (1136 B) - dropped"},
        {1137, SendMode::Sequenced, "unreliable message 1137 B exceeds one datagram (1136 B) - dropped"},
        {1136, SendMode::Unreliable, nullptr},
        {262145, SendMode::Reliable, "message 262145 B exceeds maxMessageBytes 262144 - dropped"},
        {262144, SendMode::Reliable, nullptr},
        // More pieces than the queue ever holds could never be sent: refused as too large, not
        // as a queue that is full for now.
        {3409, SendMode::Reliable, "message 3409 B needs 4 pieces, over maxQueuedReliable 3 - dropped", 3},
        {3408, SendMode::Reliable, nullptr, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        net::PeerTransportSettings settings;
        settings.maxQueuedReliable = c.maxQueuedReliable;
        Pair pair(kPerfect, settings);
        ASSERT_TRUE(pair.Connect());
        nettest::LogCapture log;
        Bytes payload = Pattern(c.size, 1);
        EXPECT_EQ(pair.client.Send(pair.serverPeer, 1, View(payload), c.mode),
                  c.warning != nullptr ? core::ErrorCode::InvalidArgument : core::ErrorCode::Ok);
        for (int i = 0; i < 20; ++i)
            pair.Pump(1.0f);
        std::vector<net::NetEvent> events = nettest::Drain(pair.server);
        if (c.warning != nullptr)
        {
            EXPECT_EQ(log.Count(c.warning), 1);
            EXPECT_TRUE(events.empty());
        }
        else
        {
            EXPECT_TRUE(log.lines.empty());
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].payload.Size(), c.size);
        }
    }
}

// A full reliable queue refuses the send and keeps the peer: nothing is queued, no packet goes,
// one Warning tells it; a fragmented message that does not fit whole is refused whole; once the
// peer has acknowledged the queue the same sends are taken, and everything taken arrives in order.
TEST(Delivery, AFullReliableQueueRefusesTheSendAndKeepsThePeer)
{
    Pair pair(kPerfect);
    ASSERT_TRUE(pair.Connect());
    nettest::LogCapture log;
    const u32 limit = net::PeerTransportSettings{}.maxQueuedReliable;
    u32 sent = 0;
    auto send = [&](usize size) {
        Bytes payload = Pattern(size, sent);
        const u32 index = sent;
        std::memcpy(payload.data(), &index, sizeof(index));
        const core::ErrorCode result = pair.client.Send(pair.serverPeer, 0, View(payload), SendMode::Reliable);
        sent += result == core::ErrorCode::Ok ? 1 : 0;
        return result;
    };
    for (u32 i = 0; i + 2 < limit; ++i)
        ASSERT_EQ(send(8), core::ErrorCode::Ok);
    EXPECT_EQ(send(3000), net::kSendQueueFull); // three pieces where two are left
    EXPECT_EQ(send(8), core::ErrorCode::Ok);
    EXPECT_EQ(send(8), core::ErrorCode::Ok);
    EXPECT_EQ(pair.client.QueuedReliable(pair.serverPeer), u64(limit));
    pair.clientTap.sent.clear();
    EXPECT_EQ(send(8), net::kSendQueueFull);
    EXPECT_EQ(send(4), net::kSendQueueFull);
    EXPECT_TRUE(nettest::Drain(pair.client).empty());
    EXPECT_TRUE(pair.clientTap.sent.empty());
    ASSERT_NE(pair.client.FindPeer(pair.serverPeer), nullptr);
    EXPECT_EQ(pair.client.FindPeer(pair.serverPeer)->state, net::PeerState::Connected);
    // Told once, at the first refusal (the fragmented one, two short of the limit).
    EXPECT_EQ(log.Count("peer 1: 16382 reliable messages unacked, at maxQueuedReliable 16384; reliable sends to it "
                        "are refused until it acknowledges them"),
              1);
    for (const nettest::LogCapture::Line& line : log.lines)
        EXPECT_EQ(line.message.find("disconnecting"), std::string::npos) << line.message;
    // The server takes it all; the queue drains and sends are taken again.
    std::vector<u32> arrived;
    for (int tick = 0; tick < 4000 && arrived.size() < limit + 100u; ++tick)
    {
        if (tick > 0 && sent < limit + 100u)
            send(8);
        pair.Pump(1.0f);
        for (net::NetEvent& event : nettest::Drain(pair.server))
        {
            u32 index = 0;
            std::memcpy(&index, event.payload.Data(), sizeof(index));
            arrived.push_back(index);
        }
        EXPECT_TRUE(nettest::Drain(pair.client).empty());
    }
    ASSERT_EQ(arrived.size(), usize(limit) + 100u);
    for (int tick = 0; tick < 10; ++tick)
        pair.Pump(1.0f);
    for (usize i = 0; i < arrived.size(); ++i)
        ASSERT_EQ(arrived[i], i);
    EXPECT_EQ(pair.client.FindPeer(pair.serverPeer)->state, net::PeerState::Connected);
    EXPECT_EQ(pair.client.QueuedReliable(pair.serverPeer), 0u);
}

namespace
{
    // A listening manager on a scripted transport with one joined scripted client.
    struct ScriptedServer
    {
        ScriptedServer()
        {
            server.SetListening(true);
            peer = nettest::JoinScripted(server, transport, kClient, kConnection);
            nettest::Drain(server);
        }
        void Data(std::vector<WireMessage> messages)
        {
            transport.Push(kClient, nettest::DataPacketBytes(kConnection, sequence++, messages));
            server.Tick(1.0f);
        }
        std::vector<u8> Firsts()
        {
            std::vector<u8> firsts;
            for (net::NetEvent& event : nettest::Drain(server))
                firsts.push_back(event.payload.IsEmpty() ? 0 : event.payload[0]);
            return firsts;
        }

        static constexpr net::NetAddress kClient{0x7F0000010FA0ull};
        static constexpr u32 kConnection = 0xC0FFEE;
        nettest::ScriptedTransport transport;
        net::PeerManager server{&transport, net::PeerTransportSettings{}};
        u32 peer = 0;
        u16 sequence = 0;
    };
} // namespace

TEST(Delivery, SequencedMessagesNeverGoBackwards)
{
    ScriptedServer s;
    ASSERT_NE(s.peer, 0u);
    s.Data({nettest::Sequenced(5, 1, {5})});
    s.Data({nettest::Sequenced(4, 1, {4})});
    s.Data({nettest::Sequenced(6, 1, {6})});
    s.Data({nettest::Sequenced(6, 1, {7})}); // the newest number again: a duplicate
    s.Data({nettest::Sequenced(0, 2, {10})}); // another channel has its own numbers
    EXPECT_EQ(s.Firsts(), std::vector<u8>({5, 6, 10}));

    // The sender numbers each channel from 0.
    Pair pair(kPerfect);
    ASSERT_TRUE(pair.Connect());
    pair.clientTap.sent.clear();
    const u8 byte = 0;
    for (int i = 0; i < 3; ++i)
        pair.client.Send(pair.serverPeer, 1, core::Span<const u8>(&byte, 1), SendMode::Sequenced);
    pair.client.Send(pair.serverPeer, 2, core::Span<const u8>(&byte, 1), SendMode::Sequenced);
    pair.Pump(1.0f);
    std::vector<std::pair<u8, u16>> numbers;
    for (const DataPacket& packet : nettest::DataPackets(pair.clientTap.sent))
        for (const WireMessage& message : packet.messages)
        {
            EXPECT_TRUE(message.sequenced);
            numbers.push_back({message.channel, message.sequence});
        }
    EXPECT_EQ(numbers, (std::vector<std::pair<u8, u16>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}}));
}

TEST(Delivery, ReliableMessagesAreReorderedAndDeduplicated)
{
    ScriptedServer s;
    s.Data({nettest::Reliable(0, 1, {0})});
    EXPECT_EQ(s.Firsts(), std::vector<u8>({0}));
    s.Data({nettest::Reliable(2, 3, {2})});
    EXPECT_TRUE(s.Firsts().empty());
    s.Data({nettest::Reliable(1, 2, {1})});
    EXPECT_EQ(s.Firsts(), std::vector<u8>({1, 2}));
    s.Data({nettest::Reliable(1, 2, {1}), nettest::Reliable(2, 3, {2}), nettest::Reliable(0, 3, {0})});
    EXPECT_TRUE(s.Firsts().empty()); // repeats
}

TEST(Delivery, ADuplicateOfAHeldBackMessageCostsOneLookUp)
{
    ScriptedServer s;
    // Sequences 1 to 1023 held back behind the missing 0, in packets of 32 messages.
    auto sendHeldBack = [&s]() {
        std::vector<WireMessage> batch;
        for (u16 q = 1; q < 1024; ++q)
        {
            batch.push_back(nettest::Reliable(q, 0, {static_cast<u8>(q)}));
            if (batch.size() == 32 || q == 1023)
            {
                s.Data(batch);
                batch.clear();
            }
        }
    };
    sendHeldBack();
    EXPECT_TRUE(s.Firsts().empty());
    u64 before = s.server.Counters().pendingProbes;
    sendHeldBack(); // every one of them again
    sendHeldBack();
    EXPECT_TRUE(s.Firsts().empty());
    EXPECT_LE(s.server.Counters().pendingProbes - before, 2u * 1023u);

    before = s.server.Counters().pendingProbes;
    s.Data({nettest::Reliable(0, 0, {0})});
    std::vector<u8> firsts = s.Firsts();
    ASSERT_EQ(firsts.size(), 1024u);
    for (u32 q = 0; q < 1024; ++q)
        ASSERT_EQ(firsts[q], static_cast<u8>(q));
    EXPECT_LE(s.server.Counters().pendingProbes - before, 1024u);
}

TEST(Delivery, AReliableMessageOutsideTheWindowIsDroppedUntilResentInside)
{
    // The receive window holds whatever a sender's widest window may send past a hole.
    constexpr u16 kWindow = static_cast<u16>(net::PeerManager::kReceiveWindow);
    constexpr u16 kLast = 5 + kWindow - 1; // the last sequence inside the window while 5 is expected
    ScriptedServer s;
    for (u16 q = 0; q < 5; ++q)
        s.Data({nettest::Reliable(q, 0, {static_cast<u8>(q)})});
    EXPECT_EQ(s.Firsts().size(), 5u);
    s.Data({nettest::Reliable(kLast + 2, 0, {0xAA})}); // past the window: dropped
    s.Data({nettest::Reliable(kLast, 0, {0xBB})});     // inside the window: held back
    std::vector<WireMessage> batch;
    for (u16 q = 5; q < kLast; ++q)
    {
        batch.push_back(nettest::Reliable(q, 0, {static_cast<u8>(q)}));
        if (batch.size() == 32 || q + 1 == kLast)
        {
            s.Data(batch);
            batch.clear();
        }
    }
    std::vector<u8> firsts = s.Firsts();
    ASSERT_EQ(firsts.size(), u64(kWindow)); // 5 .. kLast
    EXPECT_EQ(firsts.back(), 0xBB);
    s.Data({nettest::Reliable(kLast + 2, 0, {0xAA})}); // resent, not yet its turn
    EXPECT_TRUE(s.Firsts().empty());
    s.Data({nettest::Reliable(kLast + 1, 0, {0xCC})});
    EXPECT_EQ(s.Firsts(), std::vector<u8>({0xCC, 0xAA}));
}

// A peer sending large messages far ahead of a hole cannot make the receiver hold more than its
// bound: at the bound a packet is left unacknowledged (its sender sends it again), and once the
// hole fills what was held is delivered in order and what was refused is taken when it comes again.
TEST(Delivery, HeldBackMessagesStayWithinTheReceiversBound)
{
    ScriptedServer s;
    const net::PeerTransportSettings defaults;
    const u64 charge = defaults.maxDatagramBytes + net::PeerManager::kHeldMessageCost;
    const u64 bound = u64(net::Peer::kSentPacketSlots) * defaults.maxDatagramBytes;
    const u64 fits = bound / charge;
    const Bytes large(defaults.maxDatagramBytes, 0x5A);
    // Sequence 0 missing; 1, 9, 17, ... spread over the whole window, one message a packet.
    constexpr u16 kStride = 8;
    const u16 count = static_cast<u16>((net::PeerManager::kReceiveWindow - 1) / kStride);
    for (u16 i = 0; i < count; ++i)
        s.Data({nettest::Reliable(static_cast<u16>(1 + i * kStride), 0, large)});
    const net::Peer& peer = *s.server.FindPeer(s.peer);
    EXPECT_EQ(peer.pendingCount, fits);
    EXPECT_LE(peer.pendingBytes, bound);
    EXPECT_GT(peer.pendingBytes + charge, bound); // held up to the edge
    EXPECT_EQ(s.server.Counters().heldRefusals, count - fits);
    // The packets of the refused messages are not acknowledged; the newest one is not either.
    const std::vector<DataPacket> answers = nettest::DataPackets(s.transport.sent);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().ack, static_cast<u16>(fits - 1));

    // The hole filled: message 0 and the held 1 go out, the rest waits for its own holes.
    s.Data({nettest::Reliable(0, 0, {0}), nettest::Reliable(2, 0, {2})});
    EXPECT_EQ(s.Firsts(), std::vector<u8>({0, 0x5A, 2}));
    EXPECT_EQ(peer.pendingBytes, (fits - 1) * charge);
    // Room again for one refused message, resent.
    const u16 refused = static_cast<u16>(1 + fits * kStride);
    s.Data({nettest::Reliable(refused, 0, large)});
    EXPECT_EQ(peer.pendingCount, fits);
    EXPECT_EQ(s.server.Counters().heldRefusals, count - fits);
}

TEST(Delivery, MalformedDataPacketsKeepWhatPrecedesTheFault)
{
    ScriptedServer s;
    Bytes packet = nettest::DataPacketBytes(ScriptedServer::kConnection, 0,
                                            {nettest::Reliable(0, 1, {1}), nettest::Reliable(1, 1, {2, 2, 2})});
    Bytes cut(packet.begin(), packet.end() - 2); // the second message is cut
    s.transport.Push(ScriptedServer::kClient, cut);
    // A message count far beyond the bytes: reading stops at the end of the packet.
    net::WireWriter writer;
    writer.WriteU16(net::kProtocolId);
    writer.WriteU8(2);
    writer.WriteU32(ScriptedServer::kConnection);
    writer.WriteU16(1);
    writer.WriteBool(false);
    writer.WriteVarUint(0xFFFFFFFFu);
    s.transport.Push(ScriptedServer::kClient, nettest::ToBytes(writer.Bytes()));
    // A message whose size is beyond the datagram budget.
    Bytes big = nettest::DataPacketBytes(ScriptedServer::kConnection, 2, {nettest::Reliable(1, 1, Bytes(1201, 7))});
    s.transport.Push(ScriptedServer::kClient, big);
    s.server.Tick(1.0f);
    EXPECT_EQ(s.Firsts(), std::vector<u8>({1}));
}

TEST(Delivery, BadFragmentsAreAbandoned)
{
    struct Case
    {
        const char* name;
        std::vector<WireMessage> fragments;
        usize delivered; // bytes of the one message delivered, or 0 for none
    };
    auto fragment = [](u16 sequence, u32 group, u32 index, u32 count, usize size) {
        WireMessage message = nettest::Reliable(sequence, 4, Bytes(size, static_cast<u8>(index + 1)));
        message.fragment = true;
        message.group = group;
        message.index = index;
        message.count = count;
        return message;
    };
    const Case cases[] = {
        {"whole", {fragment(0, 9, 0, 2, 10), fragment(1, 9, 1, 2, 5)}, 15},
        {"foreign group", {fragment(0, 9, 0, 2, 10), fragment(1, 8, 1, 2, 5)}, 0},
        {"gap", {fragment(0, 9, 0, 3, 10), fragment(1, 9, 2, 3, 5)}, 0},
        {"out of order", {fragment(0, 9, 0, 3, 10), fragment(1, 9, 2, 3, 5), fragment(2, 9, 1, 3, 5)}, 0},
        {"no start", {fragment(0, 9, 1, 2, 10)}, 0},
        {"count zero", {fragment(0, 9, 0, 0, 10)}, 0},
        {"huge count", {fragment(0, 9, 0, 0xFFFFFFFFu, 10), fragment(1, 9, 1, 0xFFFFFFFFu, 10)}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        for (const WireMessage& message : c.fragments)
            s.Data({message});
        std::vector<net::NetEvent> events = nettest::Drain(s.server);
        if (c.delivered == 0)
        {
            EXPECT_TRUE(events.empty());
        }
        else
        {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].channel, 4);
            EXPECT_EQ(events[0].payload.Size(), c.delivered);
        }
    }
}

TEST(Delivery, AFragmentedMessageOverTheLimitWarnsOnce)
{
    net::PeerTransportSettings small;
    small.maxMessageBytes = 12;
    nettest::ScriptedTransport transport;
    net::PeerManager server(&transport, small);
    server.SetListening(true);
    net::NetAddress client{99};
    ASSERT_NE(nettest::JoinScripted(server, transport, client, 5), 0u);
    nettest::LogCapture log;
    u16 sequence = 0;
    for (u16 group = 0; group < 2; ++group)
    {
        for (u32 index = 0; index < 2; ++index)
        {
            WireMessage message = nettest::Reliable(static_cast<u16>(group * 2 + index), 0, Bytes(8, 1));
            message.fragment = true;
            message.group = group;
            message.index = index;
            message.count = 2;
            transport.Push(client, nettest::DataPacketBytes(5, sequence++, {message}));
        }
    }
    server.Tick(1.0f);
    EXPECT_TRUE(nettest::Drain(server).size() <= 1u); // only the Connected event of the join may remain
    EXPECT_EQ(log.Count("peer 1: fragmented message over maxMessageBytes 12, dropped"), 1);
}

namespace
{
    // A client manager connected to a scripted server that acknowledges nothing unless told.
    struct ScriptedClient
    {
        ScriptedClient()
        {
            connection = nettest::ConnectScripted(client, transport, kServer, &peer);
        }
        // Ticks 1 ms at a time for `ms`, noting the clock of every packet carrying reliable `sequence`.
        std::vector<f64> SendTimes(u16 sequence, int ms)
        {
            std::vector<f64> times;
            for (int i = 0; i < ms; ++i)
            {
                transport.sent.clear();
                client.Tick(1.0f);
                for (const DataPacket& packet : nettest::DataPackets(transport.sent))
                    for (const WireMessage& message : packet.messages)
                        if (message.reliable && message.sequence == sequence)
                            times.push_back(client.ClockMs());
            }
            return times;
        }
        // The sequence of the last data packet sent.
        u16 LastPacket() { return nettest::DataPackets(transport.sent).back().sequence; }
        void Ack(u16 ack, u32 bits)
        {
            transport.Push(kServer, nettest::DataPacketBytes(connection, serverSequence++, {}, true, ack, bits));
        }

        static constexpr net::NetAddress kServer{0x7F0000011234ull};
        nettest::ScriptedTransport transport;
        net::PeerManager client{&transport, net::PeerTransportSettings{}};
        u32 peer = 0;
        u32 connection = 0;
        u16 serverSequence = 0;
    };

    std::vector<f64> Intervals(const std::vector<f64>& times)
    {
        std::vector<f64> intervals;
        for (usize i = 1; i < times.size(); ++i)
            intervals.push_back(times[i] - times[i - 1]);
        return intervals;
    }
} // namespace

TEST(Delivery, ResendsBackOffWithoutARoundTripTime)
{
    ScriptedClient c;
    const u8 byte = 1;
    c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable);
    std::vector<f64> times = c.SendTimes(0, 3500);
    EXPECT_EQ(Intervals(times), std::vector<f64>({200, 400, 800, 1000, 1000}));
}

TEST(Delivery, ResendsFollowTheRoundTripTimeAndBackOff)
{
    struct Case
    {
        int rttMs;
        std::vector<f64> intervals;
    };
    // 1.5 x RTT, doubled for every send after the first, within minResendMs and maxResendMs; past
    // that ceiling never under 1.5 x RTT, when its acknowledgement could first be back.
    const Case cases[] = {{40, {60, 120, 240, 480}}, {10, {20, 30, 60, 120}}, {600, {900, 1000, 1000, 1000}},
                          {1000, {1500, 1500, 1500}}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.rttMs);
        ScriptedClient c;
        const u8 byte = 1;
        c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable);
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        u16 first = c.LastPacket();
        for (int i = 0; i < k.rttMs - 1; ++i)
            c.client.Tick(1.0f);
        c.Ack(first, 0);
        c.client.Tick(1.0f);
        EXPECT_EQ(c.client.Stats(c.peer).rttMs, static_cast<f32>(k.rttMs));
        EXPECT_TRUE(c.client.FindPeer(c.peer)->reliableQueue.IsEmpty());
        c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable);
        f64 total = 0;
        for (f64 interval : k.intervals)
            total += interval;
        EXPECT_EQ(Intervals(c.SendTimes(1, static_cast<int>(total) + 1)), k.intervals);
    }
}

// A round trip that grows sample by sample (a queue filling on the way) moves the resend past
// the answer the next sample would bring: the delay follows how far the samples stray, not 1.5
// times their smoothed time, which lags behind them. A steady round trip adds nothing for it: it
// waits the round trip and what the answers, 40 ms apart, are slower than our 1 ms ticks.
TEST(Delivery, AResendWaitsOutARoundTripThatGrowsAsAQueueFills)
{
    struct Case
    {
        const char* name;
        std::vector<int> samplesMs; // the round trips the peer answers four messages after
        f64 earliestResendMs;       // the fifth message's resend comes no sooner than this after it
        f64 latestResendMs;         // and no later than this
    };
    const Case cases[] = {
        {"steady", {40, 40, 40, 40}, 79, 80},
        {"growing by 40 ms a sample", {40, 80, 120, 160}, 201, 300},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ScriptedClient c;
        const u8 byte = 1;
        for (int sample : k.samplesMs)
        {
            ASSERT_EQ(c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable), core::ErrorCode::Ok);
            c.transport.sent.clear();
            c.client.Tick(1.0f);
            const u16 packet = c.LastPacket();
            for (int i = 0; i < sample - 1; ++i)
                c.client.Tick(1.0f);
            c.Ack(packet, 0);
            c.client.Tick(1.0f);
            ASSERT_TRUE(c.client.FindPeer(c.peer)->reliableQueue.IsEmpty());
        }
        ASSERT_EQ(c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable), core::ErrorCode::Ok);
        const std::vector<f64> times = c.SendTimes(static_cast<u16>(k.samplesMs.size()), 400);
        ASSERT_GE(times.size(), 2u);
        EXPECT_GE(times[1] - times[0], k.earliestResendMs);
        EXPECT_LE(times[1] - times[0], k.latestResendMs);
    }
}

// A packet the peer's newer acknowledged packets show lost has its messages sent again at once,
// not after the resend delay; one overtaken by fewer packets may only be late, and waits.
TEST(Delivery, APacketShownLostByNewerAcknowledgementsIsResentAtOnce)
{
    struct Case
    {
        u16 newerAcknowledged; // packets after the first that the peer acknowledges
        bool resentAtOnce;
    };
    const Case cases[] = {{net::PeerManager::kLossReorderPackets - 1, false}, {net::PeerManager::kLossReorderPackets, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.newerAcknowledged);
        ScriptedClient c;
        const Bytes payload(1000, 0x42); // one message a packet
        for (u16 i = 0; i <= k.newerAcknowledged; ++i)
            c.client.Send(c.peer, 0, View(payload), SendMode::Reliable);
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        const std::vector<DataPacket> sent = nettest::DataPackets(c.transport.sent);
        ASSERT_EQ(sent.size(), u64(k.newerAcknowledged) + 1);
        const u16 first = sent.front().sequence;
        // Acknowledged: the newest and every one between it and the first, not the first.
        const u16 newest = static_cast<u16>(first + k.newerAcknowledged);
        c.Ack(newest, (1u << (k.newerAcknowledged - 1)) - 1);
        // Well inside the resend delay (20 ms, the least, with the round trip of about 1 ms the
        // acknowledgement gave).
        const std::vector<f64> times = c.SendTimes(0, 10);
        EXPECT_EQ(times.size(), k.resentAtOnce ? 1u : 0u);
        EXPECT_EQ(c.client.Counters().packetsLost, k.resentAtOnce ? 1u : 0u);
        if (k.resentAtOnce)
        {
            // Shown lost again by the same acknowledgement, it is not sent twice for one packet.
            c.Ack(newest, (1u << (k.newerAcknowledged - 1)) - 1);
            EXPECT_TRUE(c.SendTimes(0, 10).empty());
        }
    }
}

// An acknowledgement naming a packet not sent yet is ignored whole, its bits too: nothing in
// flight is taken as lost or acknowledged, however often it comes. The honest row beside it
// acknowledges the newest packet sent and its bits.
TEST(Delivery, AnAcknowledgementOfAPacketNeverSentIsIgnored)
{
    struct Case
    {
        u16 ahead; // how far past the newest packet sent the acknowledgement names
        bool honest;
    };
    const Case cases[] = {{0, true}, {1, false}, {40, false}, {1000, false}, {32767, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.ahead);
        ScriptedClient c;
        const Bytes payload(1000, 0x42); // one message a packet
        for (int i = 0; i < 400; ++i)
            c.client.Send(c.peer, 0, View(payload), SendMode::Reliable);
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        const u64 inFlight = nettest::DataPackets(c.transport.sent).size();
        ASSERT_EQ(inFlight, u64(net::Peer::kAckSpanPackets)); // what one acknowledgement covers
        const u16 newest = c.LastPacket();
        const u64 queued = c.client.QueuedReliable(c.peer);
        // Every tick for 150 ms, well inside the first resend delay (200 ms, no round trip yet):
        // the honest peer names the newest packet of the flight, a liar one past the newest sent
        // so far (the client's answers to it are packets too).
        u64 bytes = 0;
        for (int ms = 0; ms < 150; ++ms)
        {
            const u16 sentLast = static_cast<u16>(c.client.FindPeer(c.peer)->nextPacketSequence - 1);
            c.Ack(k.honest ? newest : static_cast<u16>(sentLast + k.ahead), 0xFFFFFFFFu);
            c.transport.sent.clear();
            c.client.Tick(1.0f);
            for (const nettest::Datagram& datagram : c.transport.sent)
                bytes += datagram.bytes.size();
        }
        EXPECT_EQ(c.client.Counters().packetsLost, 0u);
        if (k.honest)
        {
            EXPECT_EQ(c.client.QueuedReliable(c.peer), queued - inFlight);
            continue;
        }
        EXPECT_EQ(c.client.Counters().reliableResends, 0u);
        EXPECT_EQ(c.client.QueuedReliable(c.peer), queued);
        // What went out answered the packets that came: a few acknowledgements a tick, no flight.
        EXPECT_LE(bytes, 150u * 2u * 64u);
    }
}

TEST(Delivery, APeerThatStopsAcknowledgingGetsBoundedResendsAndTimesOut)
{
    // The server acknowledges the first packet once, then only keeps the connection alive with
    // a packet every 4 s that acknowledges nothing new.
    ScriptedClient c;
    const net::PeerTransportSettings defaults;
    Bytes payload(1000, 0x42);
    for (int i = 0; i < 400; ++i)
        c.client.Send(c.peer, 0, View(payload), SendMode::Reliable);
    constexpr u64 kLimit = 400ull * 1200 * 12; // what is in flight (all of it, inside the window) a dozen times
    u64 bytes = 0;
    u64 firstTickBytes = 0;
    f64 closedAt = -1.0;
    for (int ms = 1; ms <= 60000 && bytes <= kLimit && closedAt < 0.0; ++ms)
    {
        if (ms == 40 || ms % 4000 == 0)
            c.Ack(0, 0);
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        for (const nettest::Datagram& datagram : c.transport.sent)
            bytes += datagram.bytes.size();
        if (ms == 1)
            firstTickBytes = bytes;
        for (const net::NetEvent& event : nettest::Drain(c.client))
        {
            if (event.kind == NetEventKind::Disconnected)
                closedAt = c.client.ClockMs();
        }
    }
    // No more packets in a tick than maxPacketsPerTick, none over the budget.
    EXPECT_LE(firstTickBytes, u64(defaults.maxPacketsPerTick) * defaults.maxDatagramBytes);
    EXPECT_LE(bytes, kLimit);
    // Nothing new was acknowledged for timeoutMs after the acknowledgement at 40 ms.
    EXPECT_GT(closedAt, 40.0 + defaults.timeoutMs);
    EXPECT_LE(closedAt, 41.0 + defaults.timeoutMs);
}

TEST(Delivery, ABulkReliableSendAtTheDefaultsNeverResends)
{
    struct Case
    {
        usize size;
        u32 count;
    };
    const Case cases[] = {{64, 2000}, {1024, 1000}, {16384, 64}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.size);
        Pair pair(kPerfect);
        ASSERT_TRUE(pair.Connect());
        u32 sentBefore = pair.client.Stats(pair.serverPeer).bytesSent;
        u32 answersBefore = pair.server.Stats(pair.clientPeer).bytesSent;
        Bytes payload = Pattern(k.size, 3);
        for (u32 i = 0; i < k.count; ++i)
            pair.client.Send(pair.serverPeer, 0, View(payload), SendMode::Reliable);
        u32 received = 0;
        for (int tick = 0; tick < 10000 && received < k.count; ++tick)
        {
            pair.Pump(1.0f);
            for (const net::NetEvent& event : nettest::Drain(pair.server))
                received += event.kind == NetEventKind::Message && event.payload.Size() == k.size ? 1 : 0;
        }
        EXPECT_EQ(received, k.count);
        EXPECT_EQ(pair.client.Counters().reliableResends, 0u);
        f64 wire = static_cast<f64>(pair.client.Stats(pair.serverPeer).bytesSent - sentBefore) +
                   static_cast<f64>(pair.server.Stats(pair.clientPeer).bytesSent - answersBefore);
        EXPECT_LT(wire / (static_cast<f64>(k.size) * k.count), 1.1);
    }
}

// A long link is known from the join: the client's first window and resend delay follow the
// join's round trip, so a burst sent at once right after joining arrives in one trip, none of it
// twice (before any data came back a window of 1,024 held the rest for a round trip, and a resend
// after 200 ms sent the first ones again). A link answered within a tick of the clock is left to
// the data's samples.
TEST(Delivery, TheJoinsRoundTripSizesALongLinksFirstWindow)
{
    struct Case
    {
        f32 oneWayMs;
        u32 messages;
    };
    const Case cases[] = {{100.0f, 3000}, {300.0f, 8000}, {375.0f, 12000}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.oneWayMs);
        Pair pair(net::LoopbackSettings{k.oneWayMs, 0, 0, 0, 0, 1});
        ASSERT_TRUE(pair.Connect(1.0f));
        const f32 rtt = pair.client.Stats(pair.serverPeer).rttMs;
        EXPECT_GE(rtt, 2.0f * k.oneWayMs);
        EXPECT_LE(rtt, 2.0f * k.oneWayMs + 4.0f);
        Bytes payload = Pattern(16, 5);
        for (u32 i = 0; i < k.messages; ++i)
            ASSERT_EQ(pair.client.Send(pair.serverPeer, 0, View(payload), SendMode::Reliable), core::ErrorCode::Ok);
        u32 received = 0;
        int tick = 0;
        for (; tick < 10000 && received < k.messages; ++tick)
        {
            pair.Pump(1.0f);
            for (const net::NetEvent& event : nettest::Drain(pair.server))
                received += event.kind == NetEventKind::Message ? 1 : 0;
        }
        EXPECT_EQ(received, k.messages);
        // One way, and the few ticks the packets of one tick take to leave.
        EXPECT_LE(tick, static_cast<int>(k.oneWayMs) + 10);
        EXPECT_EQ(pair.client.Counters().reliableResends, 0u);
    }
}

TEST(Delivery, AckBitsAcknowledgeOlderPackets)
{
    ScriptedClient c;
    const u8 byte = 1;
    for (int i = 0; i < 40; ++i)
    {
        c.client.Send(c.peer, 0, core::Span<const u8>(&byte, 1), SendMode::Unreliable);
        c.client.Tick(1.0f);
    }
    u16 last = c.LastPacket();
    c.Ack(last, 1u | (1u << 31));
    c.client.Tick(1.0f);
    net::Peer* peer = c.client.FindPeer(c.peer);
    auto acked = [&](int back) {
        u16 sequence = static_cast<u16>(last - back);
        const net::SentPacket& record = peer->sentPackets[sequence % 256];
        return record.sequence == sequence && record.acked;
    };
    EXPECT_TRUE(acked(0));
    EXPECT_TRUE(acked(1));
    EXPECT_TRUE(acked(32));
    for (int back : {2, 3, 31, 33})
        EXPECT_FALSE(acked(back)) << back;
}

TEST(Delivery, IdlePeersKeepSendingAndAnArrivingPacketIsAnsweredAtOnce)
{
    ScriptedClient c;
    std::vector<f64> times;
    for (int i = 0; i < 450; ++i)
    {
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        if (!nettest::DataPackets(c.transport.sent).empty())
            times.push_back(c.client.ClockMs());
    }
    EXPECT_EQ(Intervals(times), std::vector<f64>({100, 100, 100}));

    // A packet with messages, or one that acknowledges nothing new (a keep-alive), is answered in
    // the tick it arrives; one that only acknowledges packets of ours is not.
    struct Case
    {
        const char* name;
        bool newAck;
        bool message;
        usize answers;
    };
    const Case cases[] = {
        {"only a new acknowledgement", true, false, 0},
        {"a keep-alive", false, false, 1},
        {"a message", false, true, 1},
        {"a message and a new acknowledgement", true, true, 1},
    };
    u16 lastAcked = 0;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::vector<WireMessage> messages;
        if (k.message)
            messages.push_back(netwire::Unreliable(0, {1}));
        // A new acknowledgement covers the client's newest packet; the others repeat the last one.
        u16 newest = static_cast<u16>(c.client.FindPeer(c.peer)->nextPacketSequence - 1);
        u16 ack = k.newAck ? newest : lastAcked;
        lastAcked = ack;
        c.transport.Push(ScriptedClient::kServer,
                         nettest::DataPacketBytes(c.connection, c.serverSequence++, messages, true, ack,
                                                  k.newAck ? 0xFFFFFFFFu : 0u));
        c.transport.sent.clear();
        c.client.Tick(1.0f);
        std::vector<DataPacket> packets = nettest::DataPackets(c.transport.sent);
        ASSERT_EQ(packets.size(), k.answers);
        if (k.answers != 0)
        {
            EXPECT_TRUE(packets[0].hasAcks);
            EXPECT_EQ(packets[0].ack, static_cast<u16>(c.serverSequence - 1));
        }
    }
}

TEST(Delivery, IdlePeersDoNotAnswerEachOthersAcknowledgements)
{
    Pair pair(kPerfect);
    ASSERT_TRUE(pair.Connect());
    usize clientBefore = nettest::DataPackets(pair.clientTap.sent).size();
    usize serverBefore = nettest::DataPackets(pair.serverTap.sent).size();
    for (int ms = 0; ms < 1000; ++ms)
        pair.Pump(1.0f);
    // A keep-alive each way every 100 ms, each answered once: about 20 packets a side, not one a tick.
    EXPECT_LE(nettest::DataPackets(pair.clientTap.sent).size() - clientBefore, 22u);
    EXPECT_LE(nettest::DataPackets(pair.serverTap.sent).size() - serverBefore, 22u);
}

namespace
{
    // The bytes a peer's unacknowledged reliable queue holds: its array and every payload's.
    u64 ReliableQueueBytes(const net::Peer& peer)
    {
        u64 bytes = peer.reliableQueue.Capacity() * sizeof(net::OutgoingMessage);
        for (const net::OutgoingMessage& message : peer.reliableQueue)
            bytes += message.payload.Capacity();
        return bytes;
    }
} // namespace

// 64 peers that each acknowledge one packet every 4 s (which keeps them alive and renews their
// progress), sent to as fast as their queues take for 60 s of the clock: what the server holds
// for them together stays within the stated total, not 64 times one peer's limit.
TEST(Delivery, SlowAcknowledgersTogetherHoldNoMoreThanTheTotal)
{
    const net::PeerTransportSettings defaults;
    constexpr u32 kPeers = 64;
    nettest::ScriptedServer scripted(defaults, kPeers, 0x5000u);
    nettest::ScriptedTransport& transport = scripted.transport;
    net::PeerManager& server = scripted.server;
    std::vector<nettest::ScriptedPeer>& peers = scripted.peers;
    for (const nettest::ScriptedPeer& peer : peers)
        ASSERT_NE(peer.id, 0u);
    // Twice the total (peers under their part still fill it), each piece its payload and its
    // record twice over (a queue's array grows by doubling).
    const u64 total = server.ReliableTotalBound();
    const u64 bound = 2 * total * (defaults.maxDatagramBytes + 2 * sizeof(net::OutgoingMessage));
    const Bytes payload(1000, 0x42);
    u64 mostBytes = 0;
    u64 refused = 0;
    u64 packets = 0;
    u32 letGo = 0;
    int lastLetGoTick = 0;
    // A server ticking at 10 Hz, for 60 s.
    for (int tick = 1; tick <= 600 && mostBytes <= bound; ++tick)
    {
        for (nettest::ScriptedPeer& slow : peers)
        {
            for (int m = 0; m < 40; ++m)
                refused += server.Send(slow.id, 0, View(payload), SendMode::Reliable) == net::kSendQueueFull ? 1 : 0;
        }
        // Each acknowledges the newest packet with messages it was sent, once every 4 s, the peers
        // spread over those 4 s.
        for (u32 i = 0; i < kPeers; ++i)
        {
            if ((tick + static_cast<int>(i) % 40) % 40 == 0)
                transport.Push(peers[i].address, nettest::DataPacketBytes(peers[i].connection, peers[i].sequence++, {},
                                                                          true, peers[i].newest, 0));
        }
        server.Tick(100.0f);
        for (const nettest::Datagram& datagram : transport.sent)
        {
            net::WireReader reader(View(datagram.bytes));
            reader.ReadU16();
            const bool data = reader.ReadU8() == static_cast<u8>(net::PacketType::Data);
            reader.ReadU32();
            const u16 sequence = reader.ReadU16();
            if (reader.ReadBool())
            {
                reader.ReadU16();
                reader.ReadU32();
            }
            const bool carries = reader.ReadVarUint() != 0;
            for (nettest::ScriptedPeer& slow : peers)
            {
                if (data && carries && reader.Ok() && slow.address == datagram.address)
                    slow.newest = sequence;
            }
        }
        packets += transport.sent.size();
        transport.sent.clear();
        for (const net::NetEvent& event : nettest::Drain(server))
        {
            if (event.kind == NetEventKind::Disconnected && event.reason == net::DisconnectReason::SlowAcknowledger)
            {
                ++letGo;
                lastLetGoTick = tick;
            }
        }
        if (tick % 10 != 0)
            continue;
        u64 bytes = 0;
        for (const nettest::ScriptedPeer& slow : peers)
        {
            if (const net::Peer* peer = server.FindPeer(slow.id))
                bytes += ReliableQueueBytes(*peer);
        }
        mostBytes = std::max(mostBytes, bytes);
    }
    std::printf("[slow] 64 peers acknowledging a packet in 4 s hold at most %.1f MiB (bound %.1f MiB), %llu sends "
                "refused, %llu packets\n",
                static_cast<f64>(mostBytes) / 1048576.0, static_cast<f64>(bound) / 1048576.0,
                static_cast<unsigned long long>(refused), static_cast<unsigned long long>(packets));
    EXPECT_LE(mostBytes, bound);
    EXPECT_LE(server.QueuedReliableTotal(), 2 * total);
    EXPECT_GT(refused, 0u);
    // Refused, then let go once their queues had no room for 30 s with hardly anything
    // acknowledged (the last of them joined some 4 s after the first came to its part).
    EXPECT_EQ(letGo, kPeers);
    EXPECT_EQ(server.LivePeerCount(), 0u);
    EXPECT_LE(lastLetGoTick * 100.0, net::PeerManager::kSlowAcknowledgerMs + 10000.0);
}

// A peer whose queue has no room is let go only when it also gives back almost nothing: one that
// acknowledges a packet every 4 s goes after 30 s, told why in its disconnect packet, with one
// Warning; one on a narrow link, its queue at its limit because its sender sends more than the
// link carries, acknowledges the link's rate and keeps its link.
TEST(Delivery, AQueueWithNoRoomLetsGoOnlyAPeerThatAcknowledgesAlmostNothing)
{
    struct Case
    {
        const char* name;
        int ackEveryTicks; // ticks of 100 ms between its acknowledgements
        u32 ackBits;       // the older packets each acknowledgement names besides its newest
        bool letGo;
    };
    const Case cases[] = {
        {"a packet every 4 s", 40, 0u, true},
        {"33 packets every 200 ms", 2, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        net::PeerManager server(&transport, net::PeerTransportSettings{});
        server.SetListening(true);
        const net::NetAddress address = net::NetAddress::FromIpPort(0x0A000001u, 4000);
        const u32 connection = 0x5000u;
        const u32 id = nettest::JoinScripted(server, transport, address, connection);
        ASSERT_NE(id, 0u);
        nettest::Drain(server);
        nettest::LogCapture log;
        const Bytes payload(1000, 0x42);
        const u32 limit = net::PeerTransportSettings{}.maxQueuedReliable;
        u16 sequence = 0;
        u16 newest = 0;
        bool sawNewest = false;
        int goneTick = 0;
        u8 reasonSent = 0;
        for (int tick = 1; tick <= 600 && goneTick == 0; ++tick)
        {
            for (int m = 0; m < 400; ++m)
                server.Send(id, 0, View(payload), SendMode::Reliable);
            if (sawNewest && tick % c.ackEveryTicks == 0)
                transport.Push(address, nettest::DataPacketBytes(connection, sequence++, {}, true, newest, c.ackBits));
            server.Tick(100.0f);
            for (const nettest::Datagram& datagram : transport.sent)
            {
                const std::vector<DataPacket> data = nettest::DataPackets({datagram});
                if (!data.empty() && !data.back().messages.empty())
                {
                    newest = data.back().sequence;
                    sawNewest = true;
                }
                if (datagram.bytes.size() == 8 && datagram.bytes[2] == static_cast<u8>(net::PacketType::Disconnect))
                    reasonSent = datagram.bytes[7];
            }
            transport.sent.clear();
            for (const net::NetEvent& event : nettest::Drain(server))
            {
                if (event.kind == NetEventKind::Disconnected)
                {
                    goneTick = tick;
                    EXPECT_EQ(event.reason, net::DisconnectReason::SlowAcknowledger);
                }
            }
        }
        if (!c.letGo)
        {
            EXPECT_EQ(goneTick, 0);
            // Its sender is held at the limit all along.
            EXPECT_GT(server.QueuedReliable(id) + 400u, limit);
            continue;
        }
        // 30 s after its queue first had no room (it fills at 400 a tick).
        const f64 filledMs = 100.0 * (limit / 400 + 1);
        EXPECT_GE(goneTick * 100.0, net::PeerManager::kSlowAcknowledgerMs + filledMs - 100.0);
        EXPECT_LE(goneTick * 100.0, net::PeerManager::kSlowAcknowledgerMs + filledMs + 200.0);
        EXPECT_EQ(reasonSent, static_cast<u8>(net::DisconnectReason::SlowAcknowledger));
        int told = 0;
        for (const nettest::LogCapture::Line& line : log.lines)
            told += line.level == core::LogLevel::Warning && line.message.rfind("peer 1 acknowledged ", 0) == 0 &&
                    line.message.find(" in 30 s with no room for more; it is disconnected") != std::string::npos;
        EXPECT_EQ(told, 1);
    }
}

// The total of all peers' queues: below it each peer has its own limit; at it, a peer past its
// part (the total shared among the live peers) is refused and keeps its link, one under its part
// is not; acknowledgements bring the total down and sends are taken again.
TEST(Delivery, AtTheTotalOnlyAPeerPastItsPartIsRefused)
{
    nettest::ScriptedTransport transport;
    net::PeerTransportSettings settings;
    settings.maxQueuedReliable = 100;
    settings.maxQueuedReliableTotal = 150;
    net::PeerManager server(&transport, settings);
    server.SetListening(true);
    const net::NetAddress first = net::NetAddress::FromIpPort(0x0A000001u, 4000);
    const net::NetAddress second = net::NetAddress::FromIpPort(0x0A000002u, 4000);
    const u32 a = nettest::JoinScripted(server, transport, first, 0x51);
    const u32 b = nettest::JoinScripted(server, transport, second, 0x52);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    server.Tick(0.0f); // both counted live: a part is 75
    transport.sent.clear();
    nettest::Drain(server);
    nettest::LogCapture log;
    const u8 byte = 7;
    auto send = [&](u32 peer) { return server.Send(peer, 0, core::Span<const u8>(&byte, 1), SendMode::Reliable); };
    struct Step
    {
        u32 peer;
        u32 count;
        core::ErrorCode last; // what the last of them answers
        u64 total;            // queued after them
    };
    const Step steps[] = {
        {a, 100, core::ErrorCode::Ok, 100},  // its own limit, under the total
        {a, 1, net::kSendQueueFull, 100},    // past its own limit
        {b, 50, core::ErrorCode::Ok, 150},   // up to the total
        {b, 25, core::ErrorCode::Ok, 175},   // at the total, up to its part
        {b, 1, net::kSendQueueFull, 175},    // past its part
    };
    for (const Step& step : steps)
    {
        core::ErrorCode last = core::ErrorCode::Ok;
        for (u32 i = 0; i < step.count; ++i)
            last = send(step.peer);
        EXPECT_EQ(last, step.last) << step.peer << " " << step.count;
        EXPECT_EQ(server.QueuedReliableTotal(), step.total);
    }
    EXPECT_EQ(log.Count("peer 2: 75 reliable messages unacked, past its part 75 of maxQueuedReliableTotal 150 that all "
                        "peers hold; reliable sends to it are refused until it acknowledges them"),
              1);
    EXPECT_EQ(server.LivePeerCount(), 2u);
    // The first acknowledges everything it was sent: the total comes down, the second sends again.
    server.Tick(1.0f);
    u16 newest = 0;
    for (const DataPacket& packet : nettest::DataPackets(transport.sent))
        newest = packet.connectionId == 0x51 && !packet.messages.empty() ? packet.sequence : newest;
    transport.Push(first, nettest::DataPacketBytes(0x51, 0, {}, true, newest, 0xFFFFFFFFu));
    server.Tick(1.0f);
    EXPECT_EQ(server.QueuedReliable(a), 0u);
    EXPECT_EQ(server.QueuedReliableTotal(), 75u);
    EXPECT_EQ(send(b), core::ErrorCode::Ok);
    EXPECT_EQ(server.QueuedReliableTotal(), 76u);
    // A peer that goes takes its queue out of the total.
    server.Disconnect(b);
    server.Tick(1.0f);
    EXPECT_EQ(server.QueuedReliableTotal(), 0u);
}
