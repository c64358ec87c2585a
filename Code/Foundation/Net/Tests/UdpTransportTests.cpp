#include "NetTestSupport.h"

#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

#include <iterator>

namespace
{
    constexpr u32 kLoopback = 0x7F000001;

    bool ReceiveWithin(net::DatagramTransport& transport, net::NetAddress& from, core::Array<u8>& buffer)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (transport.Receive(from, buffer))
                return true;
            platform::Sleep(1);
        }
        return false;
    }
} // namespace

TEST(UdpTransport, AddressFormsTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        u32 ip;
        u16 port;
        u64 value;
    };
    const Case cases[] = {
        {"192.168.1.20", true, 0xC0A80114, 40000, (0xC0A80114ull << 16) | 40000},
        {"127.0.0.1", true, kLoopback, 56552, (0x7F000001ull << 16) | 56552},
        {"255.255.255.255", true, 0xFFFFFFFF, 65535, 0xFFFFFFFFFFFFull},
        {"0.0.0.0", true, 0, 0, 0},
        {"::1", false, 0, 0, 0},
        {"example.org", false, 0, 0, 0},
        {"1.2.3", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        u32 ip = 0;
        EXPECT_EQ(net::ParseIPv4Address(core::StringView(c.text), ip), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(ip, c.ip);
        net::NetAddress address = net::NetAddress::FromIpPort(ip, c.port);
        EXPECT_EQ(address.value, c.value);
        EXPECT_EQ(address.Ip(), c.ip);
        EXPECT_EQ(address.Port(), c.port);
        EXPECT_EQ(address.value >> 48, 0u);
    }
    // The text is copied before parsing: a view into a longer text parses only its own bytes.
    const char* longer = "10.0.0.12345";
    u32 ip = 0;
    EXPECT_TRUE(net::ParseIPv4Address(core::StringView(longer, 9), ip));
    EXPECT_EQ(ip, 0x0A00000Cu);
}

TEST(UdpTransport, PortZeroBindsAnEphemeralPortAndDatagramsArriveInOrder)
{
    net::UdpTransport receiver(0);
    net::UdpTransport sender(0);
    ASSERT_TRUE(receiver.IsOpen());
    ASSERT_TRUE(sender.IsOpen());
    EXPECT_NE(receiver.Port(), 0);
    EXPECT_EQ(receiver.LocalAddress().value, (u64(kLoopback) << 16) | receiver.Port());

    const u8 first[] = {1, 2, 3};
    const u8 second[] = {4};
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(first, 3));
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(second, 1));

    net::NetAddress from;
    core::Array<u8> buffer;
    ASSERT_TRUE(ReceiveWithin(receiver, from, buffer));
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({1, 2, 3}));
    EXPECT_EQ(from.Ip(), kLoopback);
    EXPECT_EQ(from.Port(), sender.Port());
    ASSERT_TRUE(ReceiveWithin(receiver, from, buffer));
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({4}));
    EXPECT_FALSE(receiver.Receive(from, buffer));
    EXPECT_TRUE(buffer.IsEmpty());

    // Forget changes nothing: the next datagram from that address arrives as usual.
    receiver.Forget(from);
    sender.Send(receiver.LocalAddress(), core::Span<const u8>());
    ASSERT_TRUE(ReceiveWithin(receiver, from, buffer));
    EXPECT_TRUE(buffer.IsEmpty()); // an empty datagram is still a datagram
}

TEST(UdpTransport, AnOversizedDatagramNeverReachesTheCaller)
{
    net::UdpTransport receiver(0);
    net::UdpTransport sender(0);
    ASSERT_TRUE(receiver.IsOpen() && sender.IsOpen());
    std::vector<u8> big(3000, 0x5A);
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(big.data(), big.size()));
    const u8 small[] = {9};
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(small, 1));

    net::NetAddress from;
    core::Array<u8> buffer;
    ASSERT_TRUE(ReceiveWithin(receiver, from, buffer)); // the 3000-byte one was met and dropped on the way
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({9}));
}

TEST(UdpTransport, OneReceiveSkipsEveryOversizedDatagramBeforeTheNextFittingOne)
{
    net::UdpTransport receiver(0);
    net::UdpTransport sender(0);
    ASSERT_TRUE(receiver.IsOpen() && sender.IsOpen());
    // A flood of datagrams over 2048 bytes must not hold back the one behind it.
    std::vector<u8> big(3000, 0x5A);
    constexpr int kOversized = 24;
    for (int i = 0; i < kOversized; ++i)
        sender.Send(receiver.LocalAddress(), core::Span<const u8>(big.data(), big.size()));
    const u8 small[] = {9};
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(small, 1));
    platform::Sleep(20);

    net::NetAddress from;
    core::Array<u8> buffer;
    ASSERT_TRUE(receiver.Receive(from, buffer));
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({9}));
    EXPECT_EQ(from.Port(), sender.Port());

    // Only oversized datagrams waiting: one Receive takes them all and says there is nothing.
    for (int i = 0; i < kOversized; ++i)
        sender.Send(receiver.LocalAddress(), core::Span<const u8>(big.data(), big.size()));
    platform::Sleep(20);
    EXPECT_FALSE(receiver.Receive(from, buffer));
    EXPECT_TRUE(buffer.IsEmpty());
    sender.Send(receiver.LocalAddress(), core::Span<const u8>(small, 1));
    ASSERT_TRUE(ReceiveWithin(receiver, from, buffer));
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({9}));
}

TEST(UdpTransport, HeldSendsLeaveAtEndSendsWholeAndInOrder)
{
    net::UdpTransport first(0);
    net::UdpTransport second(0);
    net::UdpTransport sender(0);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen() && sender.IsOpen());
    struct Case
    {
        int to; // 0: first, 1: second
        usize size;
    };
    // Runs of one size to one address (sent together where the system can), a shorter last one,
    // a switch of address, an empty datagram and one of the largest size received.
    const Case cases[] = {{0, 1100}, {0, 1100}, {0, 1100}, {0, 700}, {0, 1100}, {1, 1100}, {1, 1100}, {0, 0},
                          {0, 5},    {0, 5},    {1, 2048}, {1, 2048}, {1, 9}};
    sender.BeginSends();
    for (usize i = 0; i < std::size(cases); ++i)
    {
        nettest::Bytes bytes(cases[i].size, static_cast<u8>(i + 1));
        sender.Send((cases[i].to == 0 ? first : second).LocalAddress(), nettest::View(bytes));
    }
    platform::Sleep(20);
    net::NetAddress from;
    core::Array<u8> buffer;
    EXPECT_FALSE(first.Receive(from, buffer)); // held until EndSends
    sender.EndSends();

    for (int to = 0; to < 2; ++to)
    {
        SCOPED_TRACE(to);
        net::UdpTransport& receiver = to == 0 ? first : second;
        for (usize i = 0; i < std::size(cases); ++i)
        {
            if (cases[i].to != to)
                continue;
            SCOPED_TRACE(i);
            ASSERT_TRUE(ReceiveWithin(receiver, from, buffer));
            EXPECT_EQ(from.Port(), sender.Port());
            EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes(cases[i].size, static_cast<u8>(i + 1)));
        }
        EXPECT_FALSE(receiver.Receive(from, buffer));
    }

    // A run longer than one segmented send takes (60000 bytes) is split, nothing lost or reordered.
    sender.BeginSends();
    for (int i = 0; i < 45; ++i)
    {
        nettest::Bytes bytes(1400, static_cast<u8>(i));
        sender.Send(first.LocalAddress(), nettest::View(bytes));
    }
    sender.EndSends();
    for (int i = 0; i < 45; ++i)
    {
        ASSERT_TRUE(ReceiveWithin(first, from, buffer)) << i;
        EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes(1400, static_cast<u8>(i)));
    }

    // Outside BeginSends a send leaves at once.
    const u8 one[] = {42};
    sender.Send(first.LocalAddress(), core::Span<const u8>(one, 1));
    ASSERT_TRUE(ReceiveWithin(first, from, buffer));
    EXPECT_EQ(nettest::ToBytes(buffer.AsSpan()), nettest::Bytes({42}));
}

TEST(UdpTransport, ASecondTransportOnABoundPortIsNotOpen)
{
    net::UdpTransport first(0);
    ASSERT_TRUE(first.IsOpen());
    net::UdpTransport second(first.Port());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Port(), 0);
    net::NetAddress from;
    core::Array<u8> buffer;
    EXPECT_FALSE(second.Receive(from, buffer));
    second.Send(first.LocalAddress(), core::Span<const u8>()); // does nothing
}

TEST(UdpTransport, EveryTransportGivesBackItsLibraryStart)
{
    i32 before = platform::SocketsStartCount();
    {
        net::UdpTransport open(0);
        net::UdpTransport refused(open.Port());
        EXPECT_EQ(platform::SocketsStartCount(), before + 2);
    }
    EXPECT_EQ(platform::SocketsStartCount(), before);
}

// Strangers' datagrams that arrive between two ticks on a real socket: the socket asks for a
// receive buffer that holds a frame's worth of them (with the system's default one only about a
// tenth of them is still there to be read), and the tick reads past them, parsing only its stranger
// budget, so the joined peer's message behind them arrives in every frame.
TEST(UdpTransport, AJoinedPeerIsHeardThroughAFloodOfStrangersEveryFrame)
{
    net::UdpTransport serverSocket(0);
    net::UdpTransport clientSocket(0);
    net::UdpTransport floodSocket(0);
    ASSERT_TRUE(serverSocket.IsOpen() && clientSocket.IsOpen() && floodSocket.IsOpen());
    if (serverSocket.SocketReceiveBufferBytes() < net::UdpTransport::kSocketReceiveBufferBytes)
        GTEST_SKIP() << "the system grants a receive buffer of " << serverSocket.SocketReceiveBufferBytes()
                     << " bytes (tools/install-deps raises net.core.rmem_max to "
                     << net::UdpTransport::kSocketReceiveBufferBytes << " as root; else sudo sysctl -w net.core.rmem_max="
                     << net::UdpTransport::kSocketReceiveBufferBytes << ")";
    net::PeerManager server(&serverSocket, net::PeerTransportSettings{});
    server.SetListening(true);
    net::PeerManager client(&clientSocket, net::PeerTransportSettings{});
    const u32 serverPeer = client.Connect(serverSocket.LocalAddress());
    for (int i = 0; i < 500 && client.FindPeer(serverPeer)->state != net::PeerState::Connected; ++i)
    {
        client.Tick(1.0f);
        platform::Sleep(1);
        server.Tick(1.0f);
        platform::Sleep(1);
    }
    ASSERT_EQ(client.FindPeer(serverPeer)->state, net::PeerState::Connected);
    nettest::Drain(server);

    constexpr int kFrames = 10;
    constexpr int kFloodPerFrame = 2400;
    const nettest::Bytes garbage(200, 0xEE);
    int heard = 0;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        floodSocket.BeginSends();
        for (int i = 0; i < kFloodPerFrame; ++i)
            floodSocket.Send(serverSocket.LocalAddress(), nettest::View(garbage));
        floodSocket.EndSends();
        const u8 message[] = {static_cast<u8>(frame)};
        client.Send(serverPeer, 5, core::Span<const u8>(message, 1), net::SendMode::Reliable);
        client.Tick(16.0f);
        platform::Sleep(2);
        server.Tick(16.0f);
        for (const net::NetEvent& event : nettest::Drain(server))
            heard += event.kind == net::NetEventKind::Message && event.channel == 5 ? 1 : 0;
    }
    EXPECT_EQ(heard, kFrames);
    EXPECT_GE(server.Counters().budgetDrops, u64(kFrames) * (kFloodPerFrame - net::PeerManager::kMaxStrangerDatagramsPerTick));
}
