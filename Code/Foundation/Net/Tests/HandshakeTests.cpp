// The handshake and connection lifecycle, over UDP on 127.0.0.1 and over a loopback network.
#include "NetTestSupport.h"

#include "Core/Platform/Platform.h"
#include "Net/Loopback.h"

#include <algorithm>
#include <memory>
#include <set>

using nettest::Bytes;
using nettest::ControlPacket;
using nettest::Datagram;
using nettest::ParseHeader;
using net::NetEventKind;
using net::PacketType;

namespace
{
    // Where the transports of one test come from.
    class Medium
    {
    public:
        virtual ~Medium() = default;
        virtual net::DatagramTransport* Make() = 0;
        // Lets what was sent arrive.
        virtual void Settle() = 0;
    };

    class LoopbackMedium final : public Medium
    {
    public:
        net::DatagramTransport* Make() override { return m_network.CreateEndpoint(); }
        void Settle() override { m_network.Advance(0.0f); }

    private:
        net::LoopbackNetwork m_network{core::DefaultAllocator(), net::LoopbackSettings{0, 0, 0, 0, 0, 1}};
    };

    class UdpMedium final : public Medium
    {
    public:
        net::DatagramTransport* Make() override
        {
            m_transports.push_back(std::make_unique<net::UdpTransport>(0));
            EXPECT_TRUE(m_transports.back()->IsOpen());
            return m_transports.back().get();
        }
        // Loopback datagrams are queued by the time the send returns; the pause is a margin.
        void Settle() override { platform::Sleep(2); }

    private:
        std::vector<std::unique_ptr<net::UdpTransport>> m_transports;
    };

    class Handshake : public testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            if (std::string(GetParam()) == "Udp")
                medium = std::make_unique<UdpMedium>();
            else
                medium = std::make_unique<LoopbackMedium>();
        }

        // A listening server on a tapped transport.
        net::PeerManager& Server(net::PeerTransportSettings settings = {})
        {
            serverTap = std::make_unique<nettest::Tap>(medium->Make());
            server = std::make_unique<net::PeerManager>(serverTap.get(), settings);
            server->SetListening(true);
            return *server;
        }

        // A raw endpoint the test writes packets through.
        net::DatagramTransport* Raw() { return medium->Make(); }

        void TickServer(f32 dtMs)
        {
            medium->Settle();
            server->Tick(dtMs);
        }

        // Every datagram waiting at the raw endpoint.
        std::vector<Datagram> Replies(net::DatagramTransport* raw)
        {
            medium->Settle();
            std::vector<Datagram> replies;
            net::NetAddress from;
            core::Array<u8> buffer;
            while (raw->Receive(from, buffer))
                replies.push_back({from, nettest::ToBytes(buffer.AsSpan())});
            return replies;
        }

        void SendRaw(net::DatagramTransport* raw, const Bytes& bytes)
        {
            raw->Send(serverTap->LocalAddress(), nettest::View(bytes));
        }

        // Connect then request from a raw endpoint; the server's answer to the request.
        std::vector<Datagram> Join(net::DatagramTransport* raw, u32 connectionId)
        {
            u64 zero = 0;
            SendRaw(raw, ControlPacket(PacketType::Connect, connectionId, &zero));
            TickServer(0.0f);
            std::vector<Datagram> challenge = Replies(raw);
            EXPECT_EQ(challenge.size(), 1u);
            if (challenge.empty())
                return {};
            u64 token = ParseHeader(challenge[0].bytes).token;
            SendRaw(raw, ControlPacket(PacketType::Request, connectionId, &token));
            TickServer(0.0f);
            return Replies(raw);
        }

        std::unique_ptr<Medium> medium;
        std::unique_ptr<nettest::Tap> serverTap;
        std::unique_ptr<net::PeerManager> server;
    };
} // namespace

TEST_P(Handshake, AShortConnectIsIgnoredAndAFullOneChallenged)
{
    Server();
    net::DatagramTransport* raw = Raw();
    Bytes shortConnect = ControlPacket(PacketType::Connect, 0x01020304);
    shortConnect.resize(14, 0);
    SendRaw(raw, shortConnect);
    TickServer(1.0f);
    EXPECT_TRUE(Replies(raw).empty());

    u64 zero = 0;
    SendRaw(raw, ControlPacket(PacketType::Connect, 0x01020304, &zero));
    TickServer(1.0f);
    std::vector<Datagram> replies = Replies(raw);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.size(), 15u);
    nettest::Header challenge = ParseHeader(replies[0].bytes);
    EXPECT_EQ(challenge.protocolId, 0xDCE8);
    EXPECT_EQ(challenge.type, PacketType::Challenge);
    EXPECT_EQ(challenge.connectionId, 0x01020304u);
    EXPECT_EQ(Bytes(replies[0].bytes.begin(), replies[0].bytes.begin() + 7),
              Bytes({0xE8, 0xDC, 0x04, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(server->LivePeerCount(), 0u); // nothing is kept before a valid request
}

TEST_P(Handshake, ForeignAndMalformedPacketsGetNoAnswer)
{
    Server();
    net::DatagramTransport* raw = Raw();
    u64 zero = 0;
    const Bytes packets[] = {
        ControlPacket(PacketType::Connect, 5, &zero, 0x1234), // another protocol
        ControlPacket(static_cast<PacketType>(6), 5, &zero),   // unknown type
        Bytes({0xE8, 0xDC, 0x00}),                             // cut inside the header
        ControlPacket(PacketType::Request, 5, &zero),          // forged token
        Bytes(),
    };
    for (const Bytes& packet : packets)
        SendRaw(raw, packet);
    TickServer(1.0f);
    EXPECT_TRUE(Replies(raw).empty());
    EXPECT_EQ(server->LivePeerCount(), 0u);
    EXPECT_TRUE(nettest::Drain(*server).empty());
}

TEST_P(Handshake, ATokenLivesForOneToTwoBuckets)
{
    struct Case
    {
        f32 challengeAt;
        f32 requestAt;
        bool accepted;
    };
    const Case cases[] = {
        {10000, 10000, true}, {10000, 29999, true}, {10000, 30000, false}, {9999, 19999, true}, {9999, 20000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.challengeAt << " -> " << c.requestAt);
        server.reset();
        serverTap.reset();
        SetUp();
        Server();
        net::DatagramTransport* raw = Raw();
        TickServer(c.challengeAt);
        u64 zero = 0;
        SendRaw(raw, ControlPacket(PacketType::Connect, 77, &zero));
        TickServer(0.0f);
        std::vector<Datagram> challenge = Replies(raw);
        ASSERT_EQ(challenge.size(), 1u);
        u64 token = ParseHeader(challenge[0].bytes).token;
        TickServer(c.requestAt - c.challengeAt);
        SendRaw(raw, ControlPacket(PacketType::Request, 77, &token));
        TickServer(0.0f);
        std::vector<Datagram> replies = Replies(raw);
        if (c.accepted)
        {
            ASSERT_GE(replies.size(), 1u);
            EXPECT_EQ(replies[0].bytes.size(), 7u);
            EXPECT_EQ(ParseHeader(replies[0].bytes).type, PacketType::Accept);
            std::vector<net::NetEvent> events = nettest::Drain(*server);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, NetEventKind::Connected);
        }
        else
        {
            EXPECT_TRUE(replies.empty());
            EXPECT_TRUE(nettest::Drain(*server).empty());
        }
    }
}

TEST_P(Handshake, AFullServerRefusesWithASevenByteDisconnect)
{
    net::PeerTransportSettings settings;
    settings.maxPeers = 1;
    Server(settings);
    net::DatagramTransport* first = Raw();
    ASSERT_FALSE(Join(first, 11).empty());
    nettest::Drain(*server);

    // A client manager at a second address is refused.
    nettest::Tap clientTap(Raw());
    net::PeerManager client(&clientTap, net::PeerTransportSettings{});
    u32 peer = client.Connect(serverTap->LocalAddress());
    u32 connectionId = client.FindPeer(peer)->connectionId;
    std::vector<net::NetEvent> events;
    for (int i = 0; i < 4 && events.empty(); ++i)
    {
        TickServer(1.0f);
        medium->Settle();
        client.Tick(1.0f);
        events = nettest::Drain(client);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Disconnected);
    EXPECT_EQ(events[0].peer, peer);
    EXPECT_EQ(client.FindPeer(peer), nullptr); // closed and removed
    ASSERT_FALSE(clientTap.received.empty());
    const Bytes& refusal = clientTap.received.back().bytes;
    EXPECT_EQ(refusal.size(), 7u);
    EXPECT_EQ(ParseHeader(refusal).type, PacketType::Disconnect);
    EXPECT_EQ(ParseHeader(refusal).connectionId, connectionId);
    EXPECT_EQ(server->LivePeerCount(), 1u);
    EXPECT_TRUE(nettest::Drain(*server).empty());
}

TEST_P(Handshake, ARestartWithANewConnectionIdReplacesThePeerInOneTick)
{
    Server();
    net::DatagramTransport* raw = Raw();
    Join(raw, 100);
    std::vector<net::NetEvent> joined = nettest::Drain(*server);
    ASSERT_EQ(joined.size(), 1u);
    u32 oldPeer = joined[0].peer;

    u64 zero = 0;
    SendRaw(raw, ControlPacket(PacketType::Connect, 200, &zero));
    TickServer(0.0f);
    u64 token = 0;
    for (const Datagram& reply : Replies(raw))
    {
        if (ParseHeader(reply.bytes).type == PacketType::Challenge)
            token = ParseHeader(reply.bytes).token;
    }
    SendRaw(raw, ControlPacket(PacketType::Request, 200, &token));
    TickServer(0.0f);
    std::vector<net::NetEvent> events = nettest::Drain(*server);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, NetEventKind::Disconnected);
    EXPECT_EQ(events[0].peer, oldPeer);
    EXPECT_EQ(events[1].kind, NetEventKind::Connected);
    EXPECT_NE(events[1].peer, oldPeer);
    EXPECT_EQ(server->FindPeer(events[1].peer)->connectionId, 200u);
    EXPECT_EQ(server->LivePeerCount(), 1u);
    // The removed peer's address is the new peer's: the transport must keep what it holds for it.
    EXPECT_TRUE(serverTap->forgotten.empty());
}

TEST_P(Handshake, ARepeatedRequestGetsAnotherAcceptAndNoSecondEvent)
{
    Server();
    net::DatagramTransport* raw = Raw();
    u64 zero = 0;
    SendRaw(raw, ControlPacket(PacketType::Connect, 5, &zero));
    TickServer(0.0f);
    std::vector<Datagram> challenge = Replies(raw);
    ASSERT_EQ(challenge.size(), 1u);
    u64 token = ParseHeader(challenge[0].bytes).token;
    SendRaw(raw, ControlPacket(PacketType::Request, 5, &token));
    TickServer(0.0f);
    (void)Replies(raw);
    std::vector<net::NetEvent> joined = nettest::Drain(*server);
    ASSERT_EQ(joined.size(), 1u);

    // The client missed the accept and repeats what it sent last, or starts over with its connect.
    const struct
    {
        PacketType type;
        const u64* token;
    } repeats[] = {{PacketType::Request, &token}, {PacketType::Connect, &zero}};
    for (const auto& repeat : repeats)
    {
        SCOPED_TRACE(static_cast<int>(repeat.type));
        SendRaw(raw, ControlPacket(repeat.type, 5, repeat.token));
        TickServer(0.0f);
        std::vector<Datagram> replies = Replies(raw);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(ParseHeader(replies[0].bytes).type, PacketType::Accept);
        EXPECT_TRUE(nettest::Drain(*server).empty());
        ASSERT_NE(server->FindPeer(joined[0].peer), nullptr);
        EXPECT_EQ(server->LivePeerCount(), 1u);
    }
}

TEST_P(Handshake, ASilentPeerTimesOutAfter5000Ms)
{
    Server();
    net::DatagramTransport* raw = Raw();
    Join(raw, 9);
    std::vector<net::NetEvent> joined = nettest::Drain(*server);
    ASSERT_EQ(joined.size(), 1u);
    net::NetAddress address = server->FindPeer(joined[0].peer)->address;

    TickServer(5000.0f);
    EXPECT_TRUE(nettest::Drain(*server).empty());
    EXPECT_TRUE(serverTap->forgotten.empty());
    TickServer(1.0f);
    std::vector<net::NetEvent> events = nettest::Drain(*server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Disconnected);
    EXPECT_EQ(events[0].peer, joined[0].peer);
    ASSERT_EQ(serverTap->forgotten.size(), 1u);
    EXPECT_EQ(serverTap->forgotten[0], address);
    EXPECT_EQ(server->FindPeer(joined[0].peer), nullptr);
    TickServer(1.0f);
    EXPECT_TRUE(nettest::Drain(*server).empty());
}

TEST_P(Handshake, TwoManagersConnectAndAnOwnerDisconnectRaisesNoEvent)
{
    Server();
    nettest::Tap clientTap(Raw());
    net::PeerManager client(&clientTap, net::PeerTransportSettings{});
    u32 serverPeer = client.Connect(serverTap->LocalAddress());
    EXPECT_EQ(serverPeer, 1u);
    std::vector<net::NetEvent> clientEvents;
    std::vector<net::NetEvent> serverEvents;
    for (int i = 0; i < 10 && (clientEvents.empty() || serverEvents.empty()); ++i)
    {
        TickServer(1.0f);
        medium->Settle();
        client.Tick(1.0f);
        for (net::NetEvent& e : nettest::Drain(client))
            clientEvents.push_back(std::move(e));
        for (net::NetEvent& e : nettest::Drain(*server))
            serverEvents.push_back(std::move(e));
    }
    ASSERT_EQ(clientEvents.size(), 1u);
    EXPECT_EQ(clientEvents[0].kind, NetEventKind::Connected);
    EXPECT_EQ(clientEvents[0].peer, serverPeer);
    ASSERT_EQ(serverEvents.size(), 1u);
    EXPECT_EQ(serverEvents[0].kind, NetEventKind::Connected);

    clientTap.sent.clear();
    client.Disconnect(serverPeer);
    ASSERT_EQ(clientTap.sent.size(), 1u);
    EXPECT_EQ(clientTap.sent[0].bytes.size(), 7u);
    EXPECT_EQ(ParseHeader(clientTap.sent[0].bytes).type, PacketType::Disconnect);
    EXPECT_TRUE(nettest::Drain(client).empty());
    EXPECT_NE(client.FindPeer(serverPeer), nullptr);
    client.Tick(1.0f);
    EXPECT_EQ(client.FindPeer(serverPeer), nullptr);

    TickServer(1.0f);
    std::vector<net::NetEvent> gone = nettest::Drain(*server);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].kind, NetEventKind::Disconnected);

    // Peer ids are never reused.
    EXPECT_EQ(client.Connect(serverTap->LocalAddress()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Net, Handshake, testing::Values("Loopback", "Udp"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(PeerManager, AConnectingClientRepeatsItsPacketEveryConnectRetryMs)
{
    nettest::ScriptedTransport transport;
    net::PeerTransportSettings settings;
    net::PeerManager client(&transport, settings);
    const net::NetAddress server{0x7F00000100AAull};
    u32 peer = client.Connect(server);
    ASSERT_EQ(transport.sent.size(), 1u);
    client.Tick(settings.connectRetryMs - 1.0f);
    EXPECT_EQ(transport.sent.size(), 1u);
    client.Tick(1.0f); // exactly connectRetryMs since the first
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(ParseHeader(transport.sent[1].bytes).type, PacketType::Connect);
    EXPECT_EQ(ParseHeader(transport.sent[1].bytes).connectionId, client.FindPeer(peer)->connectionId);

    // After the challenge the repeat is the request, carrying its token.
    const u64 token = 0x0102030405060708ull;
    transport.Push(server, ControlPacket(PacketType::Challenge, client.FindPeer(peer)->connectionId, &token));
    client.Tick(1.0f);
    ASSERT_EQ(transport.sent.size(), 3u);
    EXPECT_EQ(ParseHeader(transport.sent[2].bytes).type, PacketType::Request);
    client.Tick(settings.connectRetryMs);
    ASSERT_EQ(transport.sent.size(), 4u);
    EXPECT_EQ(ParseHeader(transport.sent[3].bytes).type, PacketType::Request);
    EXPECT_EQ(ParseHeader(transport.sent[3].bytes).token, token);
}

TEST(PeerManager, EveryManagerHasItsOwnChallengeKey)
{
    nettest::ScriptedTransport transport;
    net::PeerManager first(&transport, net::PeerTransportSettings{});
    net::PeerManager second(&transport, net::PeerTransportSettings{});
    const net::NetAddress address{0x7F0000011000ull};
    EXPECT_EQ(first.Token(address, 5, 0), first.Token(address, 5, 0));
    EXPECT_NE(first.Token(address, 5, 0), second.Token(address, 5, 0));
    EXPECT_NE(first.Token(address, 5, 0), first.Token(address, 5, 1));
    EXPECT_NE(first.Token(address, 5, 0), first.Token(address, 6, 0));
    EXPECT_NE(first.Token(address, 5, 0), first.Token(net::NetAddress{address.value + 1}, 5, 0));
}

// The receive budgets of one tick, counted: strangers (addresses without a peer record) have a
// small budget of their own and are read past, so a joined peer behind any number of them is heard
// in the same tick, also past the peers' read budget; a peer's own share ends its reading for the
// tick; only more strangers than a tick reads leave the peer waiting.
TEST(PeerManager, ATicksBudgetsKeepStrangersApartFromThePeers)
{
    using net::PeerManager;
    struct Case
    {
        const char* name;
        u32 strangerAddresses;
        u32 strangerDatagrams;
        u32 peerDatagrams; // from the one joined peer, behind the strangers
        u64 parsedStrangers;
        usize delivered;    // the peer's messages delivered in the tick
        usize left;         // datagrams left for the next tick
    };
    const Case cases[] = {
        {"one stranger address", 1, 2400, 1, PeerManager::kMaxStrangerDatagramsPerAddressPerTick, 1, 0},
        {"199 stranger addresses", 199, 2400, 1, PeerManager::kMaxStrangerDatagramsPerTick, 1, 0},
        {"the peer over its share", 0, 0, 300, 0, PeerManager::kMaxDatagramsPerAddressPerTick, 0},
        {"junk past the peers' reads", 1, PeerManager::kMaxDatagramsReadPerTick + 2000, 1, PeerManager::kMaxStrangerDatagramsPerAddressPerTick, 1, 0},
        {"more than a tick reads of strangers", 199, PeerManager::kMaxStrangerReadsPerTick, 1, PeerManager::kMaxStrangerDatagramsPerTick, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        PeerManager server(&transport, net::PeerTransportSettings{});
        server.SetListening(true);
        const net::NetAddress peerAddress{0x0A0000010001ull};
        const u32 connectionId = 77;
        ASSERT_NE(nettest::JoinScripted(server, transport, peerAddress, connectionId), 0u);
        nettest::Drain(server);
        const u64 strangersBefore = server.Counters().strangerDatagrams;
        const u32 roundsBefore = transport.receiveRounds;
        u64 zero = 0;
        for (u32 i = 0; i < c.strangerDatagrams; ++i)
            transport.Push(net::NetAddress{0x0B0000000000ull + (i % c.strangerAddresses) * 65536 + 9},
                           ControlPacket(PacketType::Connect, i + 1, &zero));
        for (u32 i = 0; i < c.peerDatagrams; ++i)
            transport.Push(peerAddress, nettest::DataPacketBytes(connectionId, static_cast<u16>(i),
                                                                 {nettest::Reliable(static_cast<u16>(i), 3, Bytes{1, 2})}));
        transport.sent.clear();
        server.Tick(1.0f);
        EXPECT_EQ(transport.receiveRounds, roundsBefore + 1);
        EXPECT_EQ(server.Counters().strangerDatagrams - strangersBefore, c.parsedStrangers);
        usize challenges = 0;
        for (const Datagram& sent : transport.sent)
            challenges += ParseHeader(sent.bytes).type == PacketType::Challenge ? 1 : 0;
        EXPECT_EQ(challenges, c.parsedStrangers);
        usize delivered = 0;
        for (const net::NetEvent& event : nettest::Drain(server))
            delivered += event.kind == NetEventKind::Message && event.channel == 3 && event.reliable ? 1 : 0;
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(transport.inbox.size(), c.left);
        // Reading stops for the peer once its share is used, and only then.
        const bool overShare = c.peerDatagrams >= PeerManager::kMaxDatagramsPerAddressPerTick;
        EXPECT_EQ(std::count(transport.stopped.begin(), transport.stopped.end(), peerAddress), overShare ? 1 : 0);
    }
}

TEST(PeerManager, PeersTogetherTakeAtMost1024DatagramsATick)
{
    nettest::ScriptedTransport transport;
    net::PeerManager server(&transport, net::PeerTransportSettings{});
    server.SetListening(true);
    auto address = [](u32 p) { return net::NetAddress::FromIpPort(0x0A000002u + p, 9); };
    for (u32 p = 0; p < 6; ++p)
        ASSERT_NE(nettest::JoinScripted(server, transport, address(p), 100 + p), 0u);
    nettest::Drain(server);
    for (u32 i = 0; i < 250; ++i)
    {
        for (u32 p = 0; p < 6; ++p)
            transport.Push(address(p), nettest::DataPacketBytes(100 + p, static_cast<u16>(i), {}));
    }
    server.Tick(1.0f);
    // Past the total each peer has its fair part; the rest is read and dropped, for its senders
    // to send again, so nothing is left queued behind the tick.
    EXPECT_TRUE(transport.inbox.empty());
    EXPECT_EQ(server.Counters().budgetDrops, 6u * 250u - net::PeerManager::kMaxDatagramsPerTick);
}

namespace
{
    // A listening server where one message waiting fills a peer's room, and a peer joined to it.
    u32 JoinWaitingServer(net::PeerManager& server, nettest::ScriptedTransport& transport, net::NetAddress from,
                          u32 connectionId)
    {
        server.SetListening(true);
        server.SetWaitingBound(1, 1);
        const u32 id = nettest::JoinScripted(server, transport, from, connectionId);
        nettest::Drain(server);
        return id;
    }
} // namespace

// A peer whose messages wait has its data packets kept aside, in order, up to their bound, and
// taken first as room frees; past the bound, and for another connection, they are dropped.
TEST(PeerManager, AWaitingPeersPacketsAreKeptAsideInOrderUpToTheirBound)
{
    using net::PeerManager;
    struct Case
    {
        const char* name;
        u32 packets;   // data packets of the peer in one tick, each with one reliable message
        u32 foreign;   // of those, the first ones carry another connection id
        u64 parked;
        u64 dropped;
    };
    const u32 bound = PeerManager::kMaxParkedDatagramsPerPeer;
    const Case cases[] = {
        {"within the bound", 10, 0, 9, 0},
        {"past the bound", 200, 0, bound, 199 - bound},
        {"another connection's", 10, 3, 6, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        PeerManager server(&transport, net::PeerTransportSettings{});
        const net::NetAddress peerAddress{0x0A0000010001ull};
        const u32 connectionId = 77;
        const u32 id = JoinWaitingServer(server, transport, peerAddress, connectionId);
        ASSERT_NE(id, 0u);
        // The first packet is taken; the foreign ones come right behind it.
        for (u32 i = 0, own = 0; i < c.packets; ++i)
        {
            const bool foreign = i >= 1 && i <= c.foreign;
            const u16 sequence = static_cast<u16>(foreign ? 999 : own++);
            transport.Push(peerAddress, nettest::DataPacketBytes(foreign ? connectionId + 1 : connectionId, sequence,
                                                                 {nettest::Reliable(sequence, 3, Bytes{u8(sequence)})}));
        }
        server.Tick(1.0f);
        EXPECT_EQ(server.Counters().parkedDatagrams, c.parked);
        EXPECT_EQ(server.Counters().waitingDrops, c.dropped + c.foreign);
        const usize packetBytes = nettest::DataPacketBytes(connectionId, 0, {nettest::Reliable(0, 3, Bytes{0})}).size();
        EXPECT_EQ(server.ParkedBytes(), c.parked * (packetBytes + 4));
        // What is kept aside is acknowledged in the same tick: its sender neither keeps it queued
        // nor sends it again while it waits here.
        const std::vector<nettest::DataPacket> answers = nettest::DataPackets(transport.sent);
        ASSERT_FALSE(answers.empty());
        EXPECT_TRUE(answers.back().hasAcks);
        EXPECT_EQ(answers.back().ack, static_cast<u16>(c.parked));
        EXPECT_EQ(server.Counters().parkedAcks, c.parked);
        // Each release makes room for one message: the parked packets come one a tick, in order.
        std::vector<u8> order;
        for (u32 tick = 0; tick < c.packets + 2; ++tick)
        {
            for (const net::NetEvent& event : nettest::Drain(server))
            {
                if (event.kind != NetEventKind::Message)
                    continue;
                order.push_back(event.payload[0]);
                server.ReleaseWaiting(id, server.MessagePieces(event.payload.Size()));
            }
            server.Tick(1.0f);
        }
        ASSERT_EQ(order.size(), 1u + c.parked);
        for (usize k = 0; k < order.size(); ++k)
            EXPECT_EQ(order[k], k);
        EXPECT_EQ(server.ParkedBytes(), 0u);
    }
}

// The waiting bound is for memory: below the total a peer is held back only at its own figure, so
// honest load never waits for nothing; at the total the peers past their part (total / live
// peers) are held back and a quiet one under its part is still taken.
TEST(PeerManager, TheWaitingBoundHoldsPeersBackOnlyAtItsFigures)
{
    struct Send
    {
        u32 peer; // of four joined peers
        u32 packets;
    };
    struct Case
    {
        const char* name;
        std::vector<Send> sends; // in arrival order, one reliable message a packet
        std::vector<u32> parked; // each peer's packets kept aside
    };
    const Case cases[] = {
        {"under its own figure, below the total", {{0, 6}}, {0, 0, 0, 0}},
        {"past its own figure", {{0, 10}}, {2, 0, 0, 0}},
        {"at the total, past its part, and a quiet peer", {{1, 5}, {2, 5}, {0, 8}, {3, 3}}, {2, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        net::PeerManager server(&transport, net::PeerTransportSettings{});
        server.SetListening(true);
        server.SetWaitingBound(8, 16); // four live peers: a part of 4 each
        std::vector<net::NetAddress> addresses;
        std::vector<u32> ids;
        for (u32 p = 0; p < 4; ++p)
        {
            addresses.push_back(net::NetAddress::FromIpPort(0x0A000020u + p, 3000));
            ids.push_back(nettest::JoinScripted(server, transport, addresses.back(), 60 + p));
            ASSERT_NE(ids.back(), 0u);
        }
        nettest::Drain(server);
        std::vector<u16> next(4, 0);
        for (const Send& send : c.sends)
        {
            for (u32 k = 0; k < send.packets; ++k, ++next[send.peer])
                transport.Push(addresses[send.peer],
                               nettest::DataPacketBytes(60 + send.peer, next[send.peer],
                                                        {nettest::Reliable(next[send.peer], 3, Bytes{u8(k)})}));
        }
        server.Tick(1.0f);
        for (u32 p = 0; p < 4; ++p)
            EXPECT_EQ(server.FindPeer(ids[p])->parkedCount, c.parked[p]) << p;
    }
}

// One host's many ports hold at most its share of the peers: its further newcomers are refused
// (and told), other hosts still join, and a slot its peer frees takes the host's next newcomer.
TEST(PeerManager, OneSourceHostHoldsAtMostItsShareOfThePeers)
{
    struct Case
    {
        const char* name;
        u32 perHost;
        u32 ports;
        u32 joined; // of the host's ports
    };
    const Case cases[] = {
        {"the default share, 64 ports", net::PeerTransportSettings{}.maxPeersPerIp, 64, net::PeerTransportSettings{}.maxPeersPerIp},
        {"one a host", 1, 3, 1},
        {"fewer ports than the share", 8, 3, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        net::PeerTransportSettings settings;
        settings.maxPeersPerIp = c.perHost;
        net::PeerManager server(&transport, settings);
        server.SetListening(true);
        nettest::LogCapture log;
        std::vector<u32> joined;
        u32 refusals = 0;
        for (u32 p = 0; p < c.ports; ++p)
        {
            const net::NetAddress from = net::NetAddress::FromIpPort(0x0A000009u, static_cast<u16>(2000 + p));
            u64 zero = 0;
            transport.Push(from, ControlPacket(PacketType::Connect, 500 + p, &zero));
            server.Tick(1.0f);
            ASSERT_FALSE(transport.sent.empty());
            const nettest::Header challenge = ParseHeader(transport.sent.back().bytes);
            transport.sent.clear();
            transport.Push(from, ControlPacket(PacketType::Request, 500 + p, &challenge.token));
            server.Tick(1.0f);
            net::Peer* peer = server.FindPeerByAddress(from);
            if (peer != nullptr && peer->state == net::PeerState::Connected)
                joined.push_back(peer->id);
            for (const Datagram& sent : transport.sent)
                refusals += sent.address == from && ParseHeader(sent.bytes).type == PacketType::Disconnect ? 1 : 0;
            transport.sent.clear();
        }
        EXPECT_EQ(joined.size(), c.joined);
        EXPECT_EQ(refusals, c.ports - c.joined);
        EXPECT_EQ(server.Counters().hostRefusals, c.ports - c.joined);
        // The refusals fall within one warning interval: one line, naming the host as it is written.
        const std::string share = std::to_string(c.perHost);
        EXPECT_EQ(log.Count("refused a peer from 10.0.0.9: that address holds " + share + " peers, its cap (maxPeersPerIp " + share + ")"),
                  c.ports > c.joined ? 1 : 0);
        // Another host is not held back by the full one.
        EXPECT_NE(nettest::JoinScripted(server, transport, net::NetAddress::FromIpPort(0x0A00000Au, 2000), 900), 0u);
        // A freed slot of the host goes to its next newcomer.
        server.Disconnect(joined.front());
        server.Tick(1.0f);
        EXPECT_NE(nettest::JoinScripted(server, transport, net::NetAddress::FromIpPort(0x0A000009u, 3000), 901), 0u);
    }
}

// Joined peers that flood past their share: the others' datagrams are still heard in every tick
// of the flood, and a flooder is disconnected (with its leaving and one warning each) once heard
// past its share in kMaxOverShareTicks ticks in a row; a peer at its share is not.
TEST(PeerManager, JoinedFloodersAreCutThenDisconnectedAndTheOthersAreHeard)
{
    using net::PeerManager;
    struct Case
    {
        const char* name;
        u32 flooders;
        u32 floodPerTick;  // each
        bool disconnected; // the flooders, after the ticks
    };
    const Case cases[] = {
        {"8 flooders, 600 a tick each", 8, 600, true},
        {"8 flooders, one past the share", 8, PeerManager::kMaxDatagramsPerAddressPerTick + 1, true},
        {"3 peers at their share", 3, PeerManager::kMaxDatagramsPerAddressPerTick, false},
        {"one flooder past the peers' reads", 1, PeerManager::kMaxDatagramsReadPerTick + 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nettest::ScriptedTransport transport;
        PeerManager server(&transport, net::PeerTransportSettings{});
        server.SetListening(true);
        auto flooder = [](u32 f) { return net::NetAddress::FromIpPort(0x0A000100u + f, 7); };
        const net::NetAddress honest = net::NetAddress::FromIpPort(0x0A000200u, 7);
        std::vector<u32> flooderIds;
        for (u32 f = 0; f < c.flooders; ++f)
            flooderIds.push_back(nettest::JoinScripted(server, transport, flooder(f), 10 + f));
        ASSERT_NE(nettest::JoinScripted(server, transport, honest, 99), 0u);
        nettest::Drain(server);
        nettest::LogCapture log;
        const u32 ticks = PeerManager::kMaxOverShareTicks + 3;
        u32 heard = 0;
        std::vector<u32> left;
        for (u32 tick = 0; tick < ticks; ++tick)
        {
            for (u32 i = 0; i < c.floodPerTick; ++i)
            {
                for (u32 f = 0; f < c.flooders; ++f)
                    transport.Push(flooder(f), nettest::DataPacketBytes(10 + f, static_cast<u16>(tick * c.floodPerTick + i), {}));
            }
            transport.Push(honest, nettest::DataPacketBytes(99, static_cast<u16>(tick),
                                                            {nettest::Reliable(static_cast<u16>(tick), 3, Bytes{1})}));
            server.Tick(1.0f);
            for (const net::NetEvent& event : nettest::Drain(server))
            {
                heard += event.kind == NetEventKind::Message && event.channel == 3 ? 1 : 0;
                if (event.kind == NetEventKind::Disconnected)
                    left.push_back(event.peer);
            }
            transport.inbox.clear(); // what a tick did not read is lost, as a full socket would lose it
        }
        EXPECT_EQ(heard, ticks);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.disconnected ? flooderIds : std::vector<u32>{});
        int warnings = 0;
        for (u32 id : flooderIds)
            warnings += log.Count("peer " + std::to_string(id) + " sent more than 256 datagrams a tick for 4 ticks; it is disconnected");
        EXPECT_EQ(warnings, c.disconnected ? static_cast<int>(c.flooders) : 0);
        EXPECT_EQ(server.LivePeerCount(), c.disconnected ? 1u : c.flooders + 1);
    }
}

// A flooder's cool-down falls on its address: rejoining from it, it is refused, while newcomers
// from other ports of its host (players behind the same address) still join. A flooder that comes
// back from new ports repeats, and after kHostFloodRepeats floods in a row its whole host is
// refused for the cool-down; another host never is.
TEST(PeerManager, AFloodersCoolDownFallsOnItsAddressAndOnItsHostOnlyWhenItRepeats)
{
    using net::PeerManager;
    constexpr u32 kHost = 0x0A000009u;
    auto at = [](u16 port) { return net::NetAddress::FromIpPort(kHost, port); };
    nettest::ScriptedTransport transport;
    PeerManager server(&transport, net::PeerTransportSettings{});
    server.SetListening(true);
    u32 connection = 100;
    // Joins from the address and floods past its share until it is disconnected.
    auto joinAndFlood = [&](net::NetAddress from) {
        const u32 id = nettest::JoinScripted(server, transport, from, ++connection);
        if (id == 0)
            return false;
        for (u32 tick = 0; tick < PeerManager::kMaxOverShareTicks + 1; ++tick)
        {
            for (u32 i = 0; i < PeerManager::kMaxDatagramsPerAddressPerTick + 10; ++i)
                transport.Push(from, nettest::DataPacketBytes(connection, static_cast<u16>(tick * 1000 + i), {}));
            server.Tick(1.0f);
        }
        transport.inbox.clear();
        transport.sent.clear();
        nettest::Drain(server);
        EXPECT_EQ(server.FindPeer(id), nullptr);
        return true;
    };
    // One flooder rejoining from its own address, beside 45 newcomers from the same host's
    // other ports over 20 s: each newcomer joins, plays a moment and leaves.
    u32 flooderJoins = 0;
    u32 newcomers = 0;
    for (u32 round = 0; round < 45; ++round)
    {
        flooderJoins += joinAndFlood(at(7000)) ? 1 : 0;
        const u32 id = nettest::JoinScripted(server, transport, at(static_cast<u16>(8000 + round)), ++connection);
        newcomers += id != 0 ? 1 : 0;
        if (id != 0)
            server.Disconnect(id);
        server.Tick(450.0f);
        transport.sent.clear();
        nettest::Drain(server);
    }
    EXPECT_GE(newcomers, 40u);
    EXPECT_EQ(newcomers, 45u);
    // In once, then once after each cool-down has passed.
    EXPECT_GE(flooderJoins, 2u);
    EXPECT_LE(flooderJoins, 1u + static_cast<u32>(45 * 450.0 / PeerManager::kFloodCooldownMs));
    EXPECT_GT(server.Counters().cooldownRefusals, 0u);

    // A flooder that hops ports: once it has flooded kHostFloodRepeats times in a row its host is
    // on watch, not refused: a newcomer from it joins on probation, one from another host does
    // not, and once the watch has passed nobody from it is on probation.
    server.Tick(static_cast<f32>(PeerManager::kFloodCooldownMs));
    for (u32 i = 0; i < PeerManager::kHostFloodRepeats; ++i)
        EXPECT_TRUE(joinAndFlood(at(static_cast<u16>(9100 + i)))) << "repeat " << i;
    const u32 watched = nettest::JoinScripted(server, transport, at(9500), ++connection);
    ASSERT_NE(watched, 0u);
    EXPECT_TRUE(server.OnProbation(watched));
    const u32 elsewhere = nettest::JoinScripted(server, transport, net::NetAddress::FromIpPort(kHost + 1, 9500), ++connection);
    ASSERT_NE(elsewhere, 0u);
    EXPECT_FALSE(server.OnProbation(elsewhere));
    server.Tick(static_cast<f32>(PeerManager::kFloodCooldownMs) + 1.0f);
    EXPECT_FALSE(server.OnProbation(watched));
    const u32 later = nettest::JoinScripted(server, transport, at(9501), ++connection);
    ASSERT_NE(later, 0u);
    EXPECT_FALSE(server.OnProbation(later));
}

// A flooder that takes a new port (and so a new token) for every join beside 45 newcomers from
// other ports of its host over 20 s: the newcomers all join, as they would without it, and once
// its host is on watch each of the flooder's joins lasts one tick past its share, not the
// kMaxOverShareTicks a first offence gets. Refusing its whole host instead shut the newcomers
// out for as long as it kept coming.
TEST(PeerManager, APortHoppingFloodersNeighboursJoinAndEachOfItsJoinsIsCutAtItsFirstOffence)
{
    using net::PeerManager;
    constexpr u32 kHost = 0x0A000009u;
    auto at = [](u16 port) { return net::NetAddress::FromIpPort(kHost, port); };
    nettest::ScriptedTransport transport;
    PeerManager server(&transport, net::PeerTransportSettings{});
    server.SetListening(true);
    u32 connection = 100;
    // Joins from the address and floods past its share; the ticks it flooded before it was let go.
    auto joinAndFlood = [&](net::NetAddress from) {
        const u32 id = nettest::JoinScripted(server, transport, from, ++connection);
        u32 ticks = 0;
        while (id != 0 && server.FindPeer(id) != nullptr && ticks <= PeerManager::kMaxOverShareTicks)
        {
            for (u32 i = 0; i < PeerManager::kMaxDatagramsPerAddressPerTick + 10; ++i)
                transport.Push(from, nettest::DataPacketBytes(connection, static_cast<u16>(ticks * 1000 + i), {}));
            server.Tick(1.0f);
            ++ticks;
        }
        transport.inbox.clear();
        transport.sent.clear();
        nettest::Drain(server);
        EXPECT_EQ(server.FindPeer(id), nullptr);
        return id != 0 ? ticks : 0u;
    };
    u32 flooderJoins = 0;
    u32 floodTicks = 0;
    u32 newcomers = 0;
    for (u32 round = 0; round < 45; ++round)
    {
        const u32 ticks = joinAndFlood(at(static_cast<u16>(7000 + round)));
        flooderJoins += ticks != 0 ? 1 : 0;
        floodTicks += ticks;
        if (round >= PeerManager::kHostFloodRepeats)
        {
            EXPECT_EQ(ticks, 1u) << "round " << round;
        }
        const u32 id = nettest::JoinScripted(server, transport, at(static_cast<u16>(8000 + round)), ++connection);
        newcomers += id != 0 ? 1 : 0;
        if (id != 0)
            server.Disconnect(id);
        server.Tick(450.0f);
        transport.sent.clear();
        nettest::Drain(server);
    }
    EXPECT_GE(newcomers, 40u);
    EXPECT_EQ(newcomers, 45u);
    EXPECT_LE(floodTicks, PeerManager::kHostFloodRepeats * PeerManager::kMaxOverShareTicks +
                              (flooderJoins - PeerManager::kHostFloodRepeats));
    EXPECT_GT(server.Counters().probationJoins, 0u);
}

namespace
{
    // The packet sequences the data packets sent to the address acknowledge.
    std::set<u16> Acknowledged(const std::vector<Datagram>& sent, net::NetAddress to)
    {
        std::set<u16> acknowledged;
        for (const Datagram& datagram : sent)
        {
            if (!(datagram.address == to) || ParseHeader(datagram.bytes).type != PacketType::Data)
                continue;
            const nettest::DataPacket packet = nettest::ParseData(datagram.bytes);
            if (!packet.hasAcks)
                continue;
            acknowledged.insert(packet.ack);
            for (u32 bit = 0; bit < 32; ++bit)
            {
                if ((packet.ackBits >> bit) & 1u)
                    acknowledged.insert(static_cast<u16>(packet.ack - 1 - bit));
            }
        }
        return acknowledged;
    }
} // namespace

// Every data packet that arrives is acknowledged, however many arrive in one tick (more than the
// 33 one acknowledgement covers), and a packet with a reliable message past the receive window is
// not: its sender sends it again, and once the window has moved on it is taken.
TEST(PeerManager, EveryPacketIsAcknowledgedAndOnePastTheReceiveWindowIsNot)
{
    using net::PeerManager;
    nettest::ScriptedTransport transport;
    PeerManager server(&transport, net::PeerTransportSettings{});
    server.SetListening(true);
    const net::NetAddress from = net::NetAddress::FromIpPort(0x0A000009u, 4000);
    ASSERT_NE(nettest::JoinScripted(server, transport, from, 77), 0u);
    // 100 packets in one tick, each with the next reliable message.
    for (u16 p = 0; p < 100; ++p)
        transport.Push(from, nettest::DataPacketBytes(77, p, {nettest::Reliable(p, 1, Bytes{1})}));
    server.Tick(1.0f);
    std::set<u16> acknowledged = Acknowledged(transport.sent, from);
    for (u16 p = 0; p < 100; ++p)
        EXPECT_EQ(acknowledged.count(p), 1u) << p;
    EXPECT_GE(server.Counters().acknowledgementPackets, 2u);
    nettest::Drain(server);
    transport.sent.clear();

    // Messages 100 on: 101 first (held back), then one a window past the next to deliver.
    const u16 window = static_cast<u16>(PeerManager::kReceiveWindow);
    transport.Push(from, nettest::DataPacketBytes(77, 100, {nettest::Reliable(101, 1, Bytes{2})}));
    transport.Push(from, nettest::DataPacketBytes(77, 101, {nettest::Reliable(static_cast<u16>(100 + window), 1, Bytes{3})}));
    server.Tick(1.0f);
    acknowledged = Acknowledged(transport.sent, from);
    EXPECT_EQ(acknowledged.count(100), 1u);
    EXPECT_EQ(acknowledged.count(101), 0u);
    EXPECT_EQ(server.Counters().windowRefusals, 1u);
    transport.sent.clear();
    // The gap filled, the same message sent again is inside the window and taken.
    transport.Push(from, nettest::DataPacketBytes(77, 102, {nettest::Reliable(100, 1, Bytes{4})}));
    transport.Push(from, nettest::DataPacketBytes(77, 103, {nettest::Reliable(static_cast<u16>(100 + window), 1, Bytes{3})}));
    server.Tick(1.0f);
    acknowledged = Acknowledged(transport.sent, from);
    EXPECT_EQ(acknowledged.count(102), 1u);
    EXPECT_EQ(acknowledged.count(103), 1u);
    EXPECT_EQ(acknowledged.count(101), 0u);
    std::vector<Bytes> payloads;
    for (const net::NetEvent& event : nettest::Drain(server))
    {
        if (event.kind == NetEventKind::Message)
            payloads.push_back(nettest::ToBytes(event.payload.AsSpan()));
    }
    EXPECT_EQ(payloads, (std::vector<Bytes>{Bytes{4}, Bytes{2}}));
    EXPECT_EQ(server.FindPeerByAddress(from)->pendingCount, 1u);
}

// While a peer's messages wait, a packet is kept aside only if its messages fit beside those held
// back behind a hole; one kept aside was acknowledged, so it is taken even where the bound would
// refuse it (two kept aside may each fit alone), and nothing acknowledged is lost.
TEST(PeerManager, APacketIsKeptAsideOnlyWhileItsMessagesFitBesideTheHeldBackOnes)
{
    using net::PeerManager;
    nettest::ScriptedTransport transport;
    const net::PeerTransportSettings defaults;
    PeerManager server(&transport, defaults);
    const net::NetAddress from{0x0A0000010001ull};
    const u32 connectionId = 77;
    const u32 id = JoinWaitingServer(server, transport, from, connectionId);
    ASSERT_NE(id, 0u);
    const u64 charge = defaults.maxDatagramBytes + PeerManager::kHeldMessageCost;
    const u64 bound = u64(net::Peer::kSentPacketSlots) * defaults.maxDatagramBytes;
    const u16 fits = static_cast<u16>(bound / charge);
    const Bytes large(defaults.maxDatagramBytes, 0x5A);
    // Behind the missing 0: messages 1 .. fits, up to the bound.
    u16 packet = 0;
    for (u16 q = 1; q <= fits; ++q)
    {
        transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {nettest::Reliable(q, 0, large)}));
        if (q % 128 == 0 || q == fits)
            server.Tick(1.0f); // within one address's datagrams of a tick
    }
    const net::Peer& peer = *server.FindPeer(id);
    ASSERT_EQ(peer.pendingCount, fits);
    // An unreliable message waits, then: a large reliable one does not fit beside the held ones
    // and is not kept; two smaller ones each fit alone, not together, and both are kept.
    transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {netwire::Unreliable(1, Bytes{0xEE})}));
    server.Tick(1.0f);
    const u16 refusedPacket = packet;
    transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {nettest::Reliable(fits + 1, 0, large)}));
    const u64 room = bound - fits * charge;
    const Bytes half((room - 2 * PeerManager::kHeldMessageCost) / 2 + 1, 0x11);
    ASSERT_LE(half.size() + PeerManager::kHeldMessageCost, room);
    const u16 keptPacket = packet;
    transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {nettest::Reliable(fits + 2, 0, half)}));
    transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {nettest::Reliable(fits + 3, 0, half)}));
    transport.sent.clear();
    server.Tick(1.0f);
    EXPECT_EQ(server.Counters().parkedDatagrams, 2u);
    const std::set<u16> acknowledged = Acknowledged(transport.sent, from);
    EXPECT_EQ(acknowledged.count(refusedPacket), 0u);
    EXPECT_EQ(acknowledged.count(keptPacket), 1u);
    EXPECT_EQ(acknowledged.count(static_cast<u16>(keptPacket + 1)), 1u);
    // Released, the kept packets are taken and their messages held; the hole filled, all go in order.
    for (const net::NetEvent& event : nettest::Drain(server))
        server.ReleaseWaiting(id, server.MessagePieces(event.payload.Size()));
    server.Tick(1.0f);
    EXPECT_EQ(peer.pendingCount, fits + 2u);
    EXPECT_EQ(server.ParkedBytes(), 0u);
    transport.Push(from, nettest::DataPacketBytes(connectionId, packet++, {nettest::Reliable(0, 0, Bytes{0})}));
    server.Tick(1.0f);
    u32 delivered = 0;
    for (const net::NetEvent& event : nettest::Drain(server))
        delivered += event.kind == NetEventKind::Message ? 1u : 0u;
    EXPECT_EQ(delivered, 1u + fits); // 0 .. fits; fits + 1 comes again, then the kept ones
    EXPECT_EQ(peer.pendingCount, 2u);
}
