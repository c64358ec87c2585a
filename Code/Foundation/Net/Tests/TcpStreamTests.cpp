// TCP streams and listeners over 127.0.0.1.
#include "Net/TcpStream.h"

#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // Caps the polling loops of the helpers and of the raw handle test, so a connection or byte
    // that never comes ends in a failed expectation instead of a hang.
    constexpr int kPolls = 3000;

    // Polls until the state leaves 0, which means still connecting. The result is 1 for connected,
    // -1 for failed, or 0 if the polls ran out. When seen is given it receives each polled state,
    // the final one included.
    i32 WaitConnect(const net::TcpStream& stream, std::vector<i32>* seen = nullptr)
    {
        i32 state = 0;
        for (int i = 0; i < kPolls && state == 0; ++i)
        {
            state = stream.PollConnect();
            if (seen != nullptr)
                seen->push_back(state);
            if (state == 0)
                platform::Sleep(1);
        }
        return state;
    }

    // Accept returns at once with a closed stream when nobody is waiting, hence the loop. After
    // the last poll the caller gets a closed stream too, so it must check IsOpen.
    net::TcpStream AcceptOne(net::TcpListener& listener)
    {
        for (int i = 0; i < kPolls; ++i)
        {
            net::TcpStream stream = listener.Accept();
            if (stream.IsOpen())
                return stream;
            platform::Sleep(1);
        }
        return net::TcpStream();
    }

    // Returns the first non-zero result: a byte count, or -1 once the stream has ended or failed.
    // A 0 from here means that nothing came within all the polls.
    i64 ReceiveSome(net::TcpStream& stream, core::Span<u8> buffer)
    {
        for (int i = 0; i < kPolls; ++i)
        {
            i64 got = stream.Receive(buffer);
            if (got != 0)
                return got;
            platform::Sleep(1);
        }
        return 0;
    }
} // namespace

TEST(TcpStream, LoopbackListenerReportsItsPortAndAddress)
{
    i32 before = platform::SocketsStartCount();
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        EXPECT_NE(listener.Port(), 0);
        EXPECT_EQ(listener.Address(), 0x7F000001u);
        // Nobody has connected, so this stream holds no start and the count below is the
        // listener's alone.
        net::TcpStream none = listener.Accept();
        EXPECT_FALSE(none.IsOpen());
        EXPECT_FALSE(none.OwnsStart());
        EXPECT_EQ(platform::SocketsStartCount(), before + 1);

        net::TcpListener everywhere(0, false);
        ASSERT_TRUE(everywhere.IsOpen());
        EXPECT_EQ(everywhere.Address(), 0u);
    }
    EXPECT_EQ(platform::SocketsStartCount(), before);
}

TEST(TcpStream, ABusyPortGivesAClosedListener)
{
    i32 before = platform::SocketsStartCount();
    {
        net::TcpListener first(0, false);
        ASSERT_TRUE(first.IsOpen());
        // The first listener must still be alive here, because it is what keeps the port taken.
        net::TcpListener second(first.Port(), false);
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(second.Port(), 0);
        EXPECT_EQ(second.Address(), 0u);
    }
    EXPECT_EQ(platform::SocketsStartCount(), before); // the closed one gave its start back too
}

TEST(TcpStream, ConnectSendReceiveAndPeerClose)
{
    net::TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    net::TcpStream client = net::TcpStream::Connect("127.0.0.1", listener.Port());
    ASSERT_TRUE(client.IsOpen());
    EXPECT_TRUE(client.OwnsStart());
    // The system completes the handshake while the connection waits in the listener's queue, so
    // the client can be connected before Accept is called.
    EXPECT_EQ(WaitConnect(client), 1);
    net::TcpStream server = AcceptOne(listener);
    ASSERT_TRUE(server.IsOpen());
    EXPECT_TRUE(server.OwnsStart());
    EXPECT_EQ(server.PollConnect(), 1); // an accepted stream is connected

    u8 buffer[16] = {};
    EXPECT_EQ(server.Receive(core::Span<u8>(buffer, sizeof(buffer))), 0); // nothing yet
    const u8 hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(client.Send(core::Span<const u8>(hello, 5)), 5);
    EXPECT_EQ(client.Send(core::Span<const u8>()), 0);
    EXPECT_EQ(ReceiveSome(server, core::Span<u8>(buffer, sizeof(buffer))), 5);
    EXPECT_EQ(buffer[4], 'o');

    client.Close();
    // End of stream is -1 and not 0, because 0 already means that nothing has arrived yet.
    EXPECT_EQ(ReceiveSome(server, core::Span<u8>(buffer, sizeof(buffer))), -1); // the peer closed
    EXPECT_EQ(client.Receive(core::Span<u8>(buffer, sizeof(buffer))), -1);     // no socket
    EXPECT_EQ(client.Send(core::Span<const u8>(hello, 5)), -1);
    EXPECT_EQ(client.PollConnect(), -1);
}

TEST(TcpStream, AConnectToAClosedPortPollsZeroThenMinusOne)
{
    u16 port = 0;
    {
        // Borrows a free port number. The listener closes at the end of this scope, so the connect
        // below finds nobody listening there.
        net::TcpListener probe(0, true);
        port = probe.Port();
    }
    net::TcpStream stream = net::TcpStream::Connect("127.0.0.1", port);
    if (!stream.IsOpen())
    {
        // The refusal can come back inside connect itself; the start still went to the stream.
        EXPECT_TRUE(stream.OwnsStart());
        return;
    }
    std::vector<i32> seen;
    EXPECT_EQ(WaitConnect(stream, &seen), -1);
    // Checks all states but the last: for 0, 0, -1 it looks at indexes 0 and 1. Writing i + 1 on
    // the left avoids the unsigned wrap of size() - 1 on an empty vector.
    for (usize i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], 0);
    EXPECT_EQ(stream.PollConnect(), -1);
}

TEST(TcpStream, HostsThatDoNotResolveGiveAStreamWithoutAStart)
{
    i32 before = platform::SocketsStartCount();
    for (const char* host : {"", "::1", "fe80::1", "256.1.1.1.1"})
    {
        SCOPED_TRACE(host);
        net::TcpStream stream = net::TcpStream::Connect(host, 80);
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_FALSE(stream.OwnsStart());
        // Counted while the failed stream is still alive, so a start it held would show here.
        EXPECT_EQ(platform::SocketsStartCount(), before);
    }
}

TEST(TcpStream, MovesAndClosesBalanceTheStart)
{
    i32 before = platform::SocketsStartCount();
    net::TcpListener listener(0, true);
    net::TcpStream a = net::TcpStream::Connect("127.0.0.1", listener.Port());
    ASSERT_TRUE(a.IsOpen());
    i64 handle = a.Handle();

    net::TcpStream& alias = a;
    // A move assignment that closed its target without checking for itself would close the very
    // handle it is about to take.
    a = std::move(alias); // moving into itself changes nothing
    EXPECT_EQ(a.Handle(), handle);
    EXPECT_TRUE(a.OwnsStart());

    net::TcpStream b(std::move(a));
    EXPECT_EQ(a.Handle(), -1);
    // The start moves along with the handle. If the source kept it, both destructors would give it
    // back.
    EXPECT_FALSE(a.OwnsStart());
    EXPECT_EQ(b.Handle(), handle);

    net::TcpStream c = net::TcpStream::Connect("127.0.0.1", listener.Port());
    ASSERT_TRUE(c.IsOpen());
    // The three are the listener, b and c; the moved-from a holds none.
    EXPECT_EQ(platform::SocketsStartCount(), before + 3);
    c = std::move(b); // c's own connection is closed first
    EXPECT_EQ(c.Handle(), handle);
    EXPECT_EQ(platform::SocketsStartCount(), before + 2);

    c.Close();
    EXPECT_EQ(platform::SocketsStartCount(), before + 1);
    c.Close(); // a second close gives nothing back
    EXPECT_EQ(platform::SocketsStartCount(), before + 1);

    // An accepted stream holds a start of its own, given back when it closes.
    net::TcpStream d = net::TcpStream::Connect("127.0.0.1", listener.Port());
    ASSERT_TRUE(d.IsOpen());
    // The queue may still hold the earlier connections of a and c, so this need not be d's. The
    // counts hold either way: listener, d and the accepted stream.
    net::TcpStream accepted = AcceptOne(listener);
    ASSERT_TRUE(accepted.IsOpen());
    EXPECT_EQ(platform::SocketsStartCount(), before + 3);
    accepted.Close();
    EXPECT_EQ(platform::SocketsStartCount(), before + 2);
}

TEST(TcpStream, AListenerRestartsOnAPortWithAConnectionInTimeWait)
{
    u16 port = 0;
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        port = listener.Port();
        net::TcpStream client = net::TcpStream::Connect("127.0.0.1", port);
        ASSERT_EQ(WaitConnect(client), 1);
        net::TcpStream server = AcceptOne(listener);
        ASSERT_TRUE(server.IsOpen());
        server.Close(); // the side that closes first keeps the connection in TIME_WAIT
        u8 buffer[4];
        // Waits until the client has seen the close, so that its own close at the end of the scope
        // completes the shutdown.
        EXPECT_EQ(ReceiveSome(client, core::Span<u8>(buffer, 4)), -1);
    }
    // Asks for the same port by number, since 0 would pick another one and prove nothing about the
    // restart.
    net::TcpListener again(port, true);
    EXPECT_TRUE(again.IsOpen());
    EXPECT_EQ(again.Port(), port);
}

TEST(TcpStream, RawHandleFunctionsForward)
{
    // The raw functions work on bare handles with no owner, so this start is paired by hand with
    // the Cleanup at the end, after the three handles are closed.
    EXPECT_TRUE(net::tcp::Startup());
    u16 port = 0;
    u32 address = 0;
    i64 listener = net::tcp::Listen(0, true, &port, &address);
    ASSERT_NE(listener, -1);
    EXPECT_EQ(address, 0x7F000001u);
    i64 client = net::tcp::Connect(0x7F000001, port);
    ASSERT_NE(client, -1);
    i32 state = 0;
    for (int i = 0; i < kPolls && state == 0; ++i)
    {
        state = net::tcp::PollConnect(client);
        platform::Sleep(state == 0 ? 1 : 0);
    }
    EXPECT_EQ(state, 1);
    i64 accepted = -1;
    u32 peer = 0;
    u16 peerPort = 0;
    // At this level -1 stands for no connection yet, where the listener class returns a closed
    // stream.
    for (int i = 0; i < kPolls && accepted == -1; ++i)
    {
        accepted = net::tcp::Accept(listener, &peer, &peerPort);
        if (accepted == -1)
            platform::Sleep(1);
    }
    ASSERT_NE(accepted, -1);
    EXPECT_EQ(peer, 0x7F000001u);
    EXPECT_EQ(net::tcp::Send(client, "ab", 2), 2);
    char buffer[4] = {};
    i64 got = 0;
    for (int i = 0; i < kPolls && got == 0; ++i)
    {
        got = net::tcp::Receive(accepted, buffer, 4);
        if (got == 0)
            platform::Sleep(1);
    }
    EXPECT_EQ(got, 2);
    EXPECT_EQ(net::tcp::Receive(accepted, buffer, -1), -1);
    EXPECT_EQ(net::tcp::Send(client, "ab", -1), -1); // a negative length sends nothing
    EXPECT_EQ(net::tcp::Receive(accepted, buffer, 4), 0); // and nothing arrived
    net::tcp::Close(accepted);
    net::tcp::Close(client);
    net::tcp::Close(listener);
    net::tcp::Cleanup();
}

TEST(TcpStreamStress, ConcurrentConnectsAndClosesKeepTheStartCountBalanced)
{
    net::TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    // Taken after the listener opened, so its start is already included and the final count must
    // equal this value exactly.
    i32 before = platform::SocketsStartCount();
    std::atomic<bool> stop{false};
    // The listener's owner keeps accepting and dropping while the workers connect.
    std::thread acceptor([&] {
        while (!stop.load())
        {
            net::TcpStream accepted = listener.Accept();
            if (!accepted.IsOpen())
                platform::Sleep(0);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
    {
        workers.emplace_back([&listener] {
            for (int i = 0; i < 200; ++i)
            {
                net::TcpStream stream = net::TcpStream::Connect("127.0.0.1", listener.Port());
                // Polls on 67 of the 200 rounds (0, 3, up to 198); the other streams are moved and
                // closed without asking whether the connect finished.
                if (i % 3 == 0)
                    stream.PollConnect();
                net::TcpStream moved = std::move(stream);
                moved.Close();
                moved.Close();
            }
        });
    }
    // The workers are joined before the stop flag is set, so the acceptor keeps emptying the queue
    // for as long as they connect.
    for (std::thread& worker : workers)
        worker.join();
    stop.store(true);
    acceptor.join();
    // Takes what the acceptor left in the queue. Each accepted temporary closes at once and gives
    // its start back before the count is read.
    while (listener.Accept().IsOpen())
    {
    }
    EXPECT_EQ(platform::SocketsStartCount(), before);
}
