/*
 * Exercises the socket calls of the platform namespace over real loopback traffic, with both ends
 * held by one thread. Connecting, accepting and reading return at once, so the helpers at the top
 * repeat a call with a short sleep until it gives something other than its "nothing yet" value: 0
 * for connecting and stream reads, -1 for accepting, -2 for datagrams. Ports are picked by the
 * system and read back, so no fixed port has to be free. The start count is shared by the whole
 * process and expected to be zero when a test begins, so a test must end the starts it makes.
 */
#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>

namespace
{
    constexpr u32 kLoopback = 0x7f000001;
    // Loopback traffic arrives almost at once; polls are bounded so a failure cannot hang.
    constexpr int kPolls = 2000;

    // Gives 1 once connected and -1 once failed. A result of 0 means the attempt was still pending
    // after 2000 polls, at least two seconds of sleeping, so callers compare with the exact value.
    i32 WaitConnected(platform::Socket socket)
    {
        i32 state = 0;
        for (int i = 0; i < kPolls && state == 0; ++i)
        {
            state = platform::WaitSocket(socket);
            if (state == 0)
                platform::Sleep(1);
        }
        return state;
    }

    // Accept gives -1 both when nobody is waiting and when the listener is bad, so a broken
    // listener is noticed only after the full run of polls.
    platform::Socket AcceptOne(platform::Socket listener, u32* address, u16* port)
    {
        for (int i = 0; i < kPolls; ++i)
        {
            platform::Socket accepted = platform::Accept(listener, address, port);
            if (accepted != -1)
                return accepted;
            platform::Sleep(1);
        }
        return -1;
    }

    // Returns the first result that is not 0: a byte count, or -1 for a closed or failed
    // connection. It does not gather until the buffer is full, so the tests send messages of a few
    // bytes and expect each in one piece.
    i64 ReceiveSome(platform::Socket socket, void* buffer, usize size)
    {
        for (int i = 0; i < kPolls; ++i)
        {
            i64 got = platform::Receive(socket, buffer, size);
            if (got != 0)
                return got;
            platform::Sleep(1);
        }
        return 0;
    }

    // Here 0 is a real result, an empty datagram, so the wait goes on only while the call says -2.
    // Waiting on 0, as the stream helper does, would swallow empty datagrams.
    i64 ReceiveDatagram(platform::Socket socket, void* buffer, usize size, u32* address, u16* port)
    {
        for (int i = 0; i < kPolls; ++i)
        {
            i64 got = platform::ReceiveFrom(socket, buffer, size, address, port);
            if (got != -2)
                return got;
            platform::Sleep(1);
        }
        return -2;
    }

    // Reads the descriptor flags (F_GETFD), which are separate from the status flags read below.
    bool ClosesOnExec(platform::Socket socket)
    {
        int flags = fcntl(static_cast<int>(socket), F_GETFD);
        // The sign has to be tested first: fcntl gives -1 on a bad descriptor, and -1 has the
        // FD_CLOEXEC bit set along with the rest, so the mask alone would report true.
        return flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }

    // O_NONBLOCK is a status flag of the open file, hence F_GETFL here. The check for a negative
    // result matters for the same reason as above.
    bool IsNonBlocking(platform::Socket socket)
    {
        int flags = fcntl(static_cast<int>(socket), F_GETFL);
        return flags >= 0 && (flags & O_NONBLOCK) != 0;
    }
} // namespace

// Two starts need two ends: the count goes 0, 1, 2, then 1, then 0. The cleanup before any start
// must leave it at 0, since a count of -1 would make the next start look like no start at all.
TEST(PlatformSockets, StartCountNestsAndNeverGoesBelowZero)
{
    EXPECT_EQ(platform::SocketsStartCount(), 0);
    platform::SocketsCleanup(); // nothing to end
    EXPECT_EQ(platform::SocketsStartCount(), 0);
    EXPECT_TRUE(platform::SocketsStartup());
    EXPECT_TRUE(platform::SocketsStartup());
    platform::SocketsCleanup();
    EXPECT_EQ(platform::SocketsStartCount(), 1); // still running
    platform::SocketsCleanup();
    EXPECT_EQ(platform::SocketsStartCount(), 0);
}

TEST(PlatformSockets, ParseIPv4Table)
{
    struct ParseCase
    {
        // The address is compared only in rows that are expected to parse, so its value in the
        // failing rows has no effect.
        const char* text;
        bool ok;
        u32 address;
    };
    const ParseCase cases[] = {
        {"127.0.0.1", true, 0x7f000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xffffffff},
        {"10.1.2.3", true, 0x0a010203},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"1.2.3.4 ", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        u32 address = 0xdeadbeef;
        EXPECT_EQ(platform::ParseIPv4(c.text, &address), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(address, c.address);
        }
    }
    // Null text is refused before the output pointer matters, so both may be null.
    EXPECT_FALSE(platform::ParseIPv4(nullptr, nullptr));
}

TEST(PlatformSockets, ResolveHost)
{
    u32 address = 0;
    EXPECT_TRUE(platform::ResolveHost("192.168.7.9", &address));
    // The octets are 192 = c0, 168 = a8, 7 = 07 and 9 = 09, first octet on top.
    EXPECT_EQ(address, 0xc0a80709u);
    EXPECT_EQ(platform::SocketsStartCount(), 0);
    // "localhost" comes from the hosts file; no query leaves the machine.
    EXPECT_TRUE(platform::ResolveHost("localhost", &address));
    // Only the first octet is compared, because the whole 127 block is loopback and a hosts file
    // may map the name to another address in it.
    EXPECT_EQ(address >> 24, 127u);
    EXPECT_EQ(platform::SocketsStartCount(), 0); // its own start was ended again
    EXPECT_FALSE(platform::ResolveHost("", &address));
    EXPECT_FALSE(platform::ResolveHost(nullptr, &address));
}

TEST(PlatformSockets, TcpConnectAcceptSendReceiveAndClosedPeer)
{
    u16 port = 0;
    u32 boundAddress = 0;
    // Port 0 asks the system for a free port, which comes back through the pointer. With true as
    // the second argument the listener is bound to loopback, as the address check shows.
    platform::Socket listener = platform::Listen(0, true, &port, &boundAddress);
    ASSERT_NE(listener, -1);
    EXPECT_NE(port, 0);
    EXPECT_EQ(boundAddress, kLoopback);
    EXPECT_TRUE(ClosesOnExec(listener));
    EXPECT_TRUE(IsNonBlocking(listener));
    EXPECT_EQ(platform::Accept(listener, nullptr, nullptr), -1); // nothing waiting

    platform::Socket client = platform::Connect(kLoopback, port);
    ASSERT_NE(client, -1);
    EXPECT_TRUE(ClosesOnExec(client));
    // The system completes the handshake while the connection sits in the listener's queue, so the
    // client can be connected before Accept is called. A single thread can play both sides because
    // of this.
    EXPECT_EQ(WaitConnected(client), 1);

    u32 peerAddress = 0;
    u16 peerPort = 0;
    platform::Socket server = AcceptOne(listener, &peerAddress, &peerPort);
    ASSERT_NE(server, -1);
    EXPECT_EQ(peerAddress, kLoopback);
    EXPECT_NE(peerPort, 0);
    EXPECT_TRUE(ClosesOnExec(server));
    EXPECT_TRUE(IsNonBlocking(server));

    char buffer[16] = {};
    EXPECT_EQ(platform::Receive(server, buffer, sizeof(buffer)), 0); // nothing yet
    EXPECT_EQ(platform::Send(client, "hello", 5), 5);
    EXPECT_EQ(ReceiveSome(server, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(platform::Send(server, "ok", 2), 2);
    EXPECT_EQ(ReceiveSome(client, buffer, sizeof(buffer)), 2);
    // Sending zero bytes gives 0 and puts nothing on the wire, so the closing check below still
    // finds the stream empty.
    EXPECT_EQ(platform::Send(client, "x", 0), 0);

    platform::CloseSocket(client);
    // A plain recv reports a closed peer as 0. Here 0 already means "nothing yet", so the end of
    // the stream has to arrive as -1.
    EXPECT_EQ(ReceiveSome(server, buffer, sizeof(buffer)), -1); // the peer closed

    // Sending into the closed connection fails without a SIGPIPE ending the process.
    i64 result = 0;
    // The first send can still succeed, because the system accepts the bytes before the other end
    // has answered with a reset. The loop therefore repeats until a send fails, within the usual
    // bound.
    for (int i = 0; i < kPolls && result >= 0; ++i)
        result = platform::Send(server, "data", 4);
    EXPECT_EQ(result, -1);

    platform::CloseSocket(server);
    platform::CloseSocket(listener);
}

TEST(PlatformSockets, SecondListenerOnABusyPortIsRefused)
{
    u16 port = 0;
    platform::Socket first = platform::Listen(0, true, &port, nullptr);
    ASSERT_NE(first, -1);
    // The first listener must still be open at this point, since it is what makes the port busy.
    EXPECT_EQ(platform::Listen(port, true, nullptr, nullptr), -1);
    platform::CloseSocket(first);
}

TEST(PlatformSockets, ConnectToAClosedPortFails)
{
    u16 port = 0;
    platform::Socket listener = platform::Listen(0, true, &port, nullptr);
    ASSERT_NE(listener, -1);
    // Opening and closing a listener yields a port number that was free a moment ago, so very
    // likely nothing answers there.
    platform::CloseSocket(listener);
    platform::Socket client = platform::Connect(kLoopback, port);
    // A refusal may show up at once, as -1 from Connect, or later through WaitSocket. Both are
    // accepted, and the polls run only when there is a socket to poll.
    if (client != -1)
    {
        EXPECT_EQ(WaitConnected(client), -1);
        // A failed connection stays failed on every later poll.
        EXPECT_EQ(platform::WaitSocket(client), -1);
        EXPECT_EQ(platform::WaitSocket(client), -1);
        platform::CloseSocket(client);
    }
}

TEST(PlatformSockets, UdpTellsAnEmptyDatagramFromNone)
{
    u16 receiverPort = 0;
    u16 senderPort = 0;
    platform::Socket receiver = platform::OpenUdp(0, &receiverPort);
    platform::Socket sender = platform::OpenUdp(0, &senderPort);
    ASSERT_NE(receiver, -1);
    ASSERT_NE(sender, -1);
    EXPECT_NE(receiverPort, 0);
    EXPECT_TRUE(ClosesOnExec(receiver));
    EXPECT_TRUE(IsNonBlocking(receiver));

    // Eight bytes are enough for "abc" but not for the ten-byte datagram sent further down, which
    // is what provokes the error.
    char buffer[8];
    u32 address = 0;
    u16 port = 0;
    EXPECT_EQ(platform::ReceiveFrom(receiver, buffer, sizeof(buffer), &address, &port), -2); // none waiting

    // No data and a null pointer still send a datagram; the 0 returned is the number of payload
    // bytes, not a failure.
    EXPECT_EQ(platform::SendTo(sender, kLoopback, receiverPort, nullptr, 0), 0);
    EXPECT_EQ(ReceiveDatagram(receiver, buffer, sizeof(buffer), &address, &port), 0); // an empty datagram
    EXPECT_EQ(address, kLoopback);
    EXPECT_EQ(port, senderPort);

    EXPECT_EQ(platform::SendTo(sender, kLoopback, receiverPort, "abc", 3), 3);
    EXPECT_EQ(ReceiveDatagram(receiver, buffer, sizeof(buffer), &address, &port), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // A datagram larger than the buffer is an error rather than silently cut.
    EXPECT_EQ(platform::SendTo(sender, kLoopback, receiverPort, "0123456789", 10), 10);
    EXPECT_EQ(ReceiveDatagram(receiver, buffer, sizeof(buffer), &address, &port), -1);
    EXPECT_EQ(platform::ReceiveFrom(receiver, buffer, sizeof(buffer), &address, &port), -2); // it was consumed

    platform::CloseSocket(sender);
    platform::CloseSocket(receiver);
}

TEST(PlatformSockets, UdpPortsAreNotShared)
{
    u16 port = 0;
    platform::Socket first = platform::OpenUdp(0, &port);
    ASSERT_NE(first, -1);
    // Without address reuse a second socket cannot bind the port and take its datagrams.
    EXPECT_EQ(platform::OpenUdp(port, nullptr), -1);
    platform::CloseSocket(first);
    // Once the first is closed the port is free again.
    platform::Socket again = platform::OpenUdp(port, nullptr);
    EXPECT_NE(again, -1);
    platform::CloseSocket(again);
}

// -1 stands for "no socket", and each call must take it without crashing. ReceiveFrom has to
// answer -1 here and not -2, or a caller polling a missing socket would wait for a datagram that
// cannot come.
TEST(PlatformSockets, TheMissingSocketFailsEverywhere)
{
    char buffer[4];
    EXPECT_EQ(platform::WaitSocket(-1), -1);
    EXPECT_EQ(platform::Accept(-1, nullptr, nullptr), -1);
    EXPECT_EQ(platform::Receive(-1, buffer, 4), -1);
    EXPECT_EQ(platform::Send(-1, buffer, 4), -1);
    EXPECT_EQ(platform::ReceiveFrom(-1, buffer, 4, nullptr, nullptr), -1);
    EXPECT_EQ(platform::SendTo(-1, kLoopback, 9, buffer, 4), -1);
    platform::SetNonBlocking(-1);
    platform::SetInheritable(-1);
    platform::CloseSocket(-1);
}

TEST(PlatformSockets, SetNonBlockingAndSetInheritableChangeTheFlags)
{
    // Pipe ends are used because pipe() leaves both flags clear, while the sockets opened in the
    // tests above already carry them. Only so can a change be seen.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_FALSE(IsNonBlocking(pipeEnds[0]));
    EXPECT_FALSE(ClosesOnExec(pipeEnds[0]));
    platform::SetNonBlocking(pipeEnds[0]);
    platform::SetInheritable(pipeEnds[0]);
    EXPECT_TRUE(IsNonBlocking(pipeEnds[0]));
    // After SetInheritable the close-on-exec flag is expected to be set; go by this check when
    // calling it, not by the name.
    EXPECT_TRUE(ClosesOnExec(pipeEnds[0]));
    platform::CloseSocket(pipeEnds[0]);
    platform::CloseSocket(pipeEnds[1]);
}
