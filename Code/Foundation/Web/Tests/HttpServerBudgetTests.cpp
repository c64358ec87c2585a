// The server's budgets, counted in connections, accepts and bytes: what one address may hold,
// how many connections one poll takes, and that answers and events wait for slow readers
// without the server waiting on them.
#include "Web/HttpServer.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    web::HttpServerAnswer Answer(web::HttpServerResponse&& response)
    {
        web::HttpServerAnswer answer;
        answer.has = true;
        answer.response = std::move(response);
        return answer;
    }

    net::TcpStream ConnectNow(u16 port)
    {
        net::TcpStream socket = net::TcpStream::Connect("127.0.0.1", port);
        for (int pass = 0; pass < 2000 && socket.PollConnect() == 0; ++pass)
            platform::Sleep(1);
        return socket;
    }

    // Reads what has arrived; -1 once the server closed.
    i64 Drain(net::TcpStream& socket, std::string& into, usize most = 65536)
    {
        std::vector<u8> buffer(most);
        i64 n = socket.Receive(core::Span<u8>(buffer.data(), buffer.size()));
        if (n > 0)
            into.append(reinterpret_cast<const char*>(buffer.data()), static_cast<usize>(n));
        return n;
    }

    // Polls the server and reads the client until the server closes it; the bytes it sent.
    std::string Exchange(web::HttpServer& server, net::TcpStream& client, const std::string& request)
    {
        EXPECT_EQ(client.Send(Bytes(request)), static_cast<i64>(request.size()));
        std::string answer;
        for (int pass = 0; pass < 5000; ++pass)
        {
            server.Poll();
            if (Drain(client, answer) < 0)
                break;
            platform::Sleep(1);
        }
        return answer;
    }

    // Makes every request an event stream and opens one for the client; null when it did not open.
    core::Ref<web::EventStream> OpenEventStream(web::HttpServer& server, net::TcpStream& client)
    {
        core::Ref<web::EventStream> stream;
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        server.SetOnEventStream([&](const web::HttpServerRequest&, core::Ref<web::EventStream> opened) { stream = opened; });
        EXPECT_EQ(client.Send(Bytes("GET /events HTTP/1.1\r\n\r\n")), 24);
        for (int pass = 0; pass < 2000 && !stream; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        server.SetOnEventStream({});
        return stream;
    }

    TEST(HttpServerBudgets, OneAddressKeepsItsNewestUnfinishedConnectionsAndOthersGetIn)
    {
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
        // Forty connections of one address that each send a request's first byte and no more.
        std::vector<net::TcpStream> flood;
        for (int i = 0; i < 40; ++i)
        {
            flood.push_back(ConnectNow(server.BoundPort()));
            EXPECT_EQ(flood.back().Send(Bytes("G")), 1);
            server.Poll();
        }
        for (int pass = 0; pass < 20; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        // The oldest were closed to make room, never the newcomers; no slot is held beyond the share.
        const usize share = static_cast<usize>(web::HttpServerSettings().maxUnfinishedPerSource);
        EXPECT_EQ(server.ConnectionCount(), share);
        for (usize i = 0; i < flood.size(); ++i)
        {
            std::string ignored;
            i64 n = 0;
            for (int pass = 0; pass < 200 && n == 0; ++pass)
            {
                n = Drain(flood[i], ignored);
                if (i >= flood.size() - share)
                    break;
                platform::Sleep(1);
            }
            EXPECT_EQ(n < 0, i < flood.size() - share) << i;
        }
        // A client with a whole request is answered while the flood still holds its share.
        net::TcpStream client = ConnectNow(server.BoundPort());
        std::string answer = Exchange(server, client, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    }

    TEST(HttpServerBudgets, AConnectFloodIsTakenABoundedNumberAPoll)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.maxConnections = 1000;
        settings.maxUnfinishedPerSource = 1000;
        ASSERT_TRUE(server.Start(settings));
        for (usize count : {100u, 200u})
        {
            std::vector<net::TcpStream> clients;
            for (usize i = 0; i < count; ++i)
                clients.push_back(ConnectNow(server.BoundPort()));
            // The kernel finished every handshake; each poll takes at most its share of them.
            std::vector<u64> accepts;
            u64 total = 0;
            for (int pass = 0; pass < 100 && total < count; ++pass)
            {
                server.Poll();
                accepts.push_back(server.LastPollAccepts());
                total += server.LastPollAccepts();
            }
            EXPECT_EQ(total, count);
            ASSERT_FALSE(accepts.empty());
            EXPECT_EQ(accepts[0], settings.maxAcceptsPerPoll);
            for (u64 taken : accepts)
                EXPECT_LE(taken, settings.maxAcceptsPerPoll);
            EXPECT_EQ(accepts.size(), (count + settings.maxAcceptsPerPoll - 1) / settings.maxAcceptsPerPoll) << count;
            clients.clear();
            for (int pass = 0; pass < 50; ++pass)
                server.Poll();
        }
    }

    TEST(HttpServerBudgets, ASlowReaderGetsAllOfALargeAnswerAndOneThatStopsIsClosed)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.requestTimeoutMs = 300;
        ASSERT_TRUE(server.Start(settings));
        const std::string big(8u << 20, 'b');
        server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "application/octet-stream", Bytes(big))); });

        // One client reads 64 KiB a pass, so the answer waits in the server for most of its way.
        net::TcpStream slow = ConnectNow(server.BoundPort());
        net::TcpStream stopped = ConnectNow(server.BoundPort());
        ASSERT_EQ(slow.Send(Bytes("GET /slow HTTP/1.1\r\n\r\n")), 22);
        ASSERT_EQ(stopped.Send(Bytes("GET /stop HTTP/1.1\r\n\r\n")), 22);
        std::string got;
        bool closed = false;
        for (int pass = 0; pass < 20000 && !closed; ++pass)
        {
            server.Poll();
            closed = Drain(slow, got) < 0;
            platform::Sleep(1);
        }
        EXPECT_TRUE(closed);
        ASSERT_GT(got.size(), big.size());
        EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, big.size());

        // The other never read: once it has taken nothing for the time-out its slot is free.
        for (int pass = 0; pass < 5000 && server.ConnectionCount() > 0; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        EXPECT_EQ(server.ConnectionCount(), 0u);
        std::string partial;
        i64 n = 0;
        for (int pass = 0; pass < 20000 && n >= 0; ++pass)
        {
            n = Drain(stopped, partial);
            if (n == 0)
                platform::Sleep(1);
        }
        EXPECT_LT(partial.size(), big.size());
    }

    TEST(HttpServerBudgets, EventStreamsHaveACapAndQueueForClientsThatDoNotRead)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.maxEventStreams = 3;
        ASSERT_TRUE(server.Start(settings));
        std::vector<core::Ref<web::EventStream>> streams;
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        server.SetOnEventStream([&](const web::HttpServerRequest&, core::Ref<web::EventStream> opened) { streams.push_back(opened); });
        std::vector<net::TcpStream> clients;
        for (int i = 0; i < 4; ++i)
        {
            clients.push_back(ConnectNow(server.BoundPort()));
            ASSERT_EQ(clients.back().Send(Bytes("GET /events HTTP/1.1\r\n\r\n")), 24);
            for (int pass = 0; pass < 2000 && streams.size() + (i == 3 ? 1u : 0u) < static_cast<usize>(i + 1); ++pass)
            {
                server.Poll();
                platform::Sleep(1);
            }
        }
        // The fourth is over the cap: answered 503 and closed, and it never became a stream.
        std::string refused;
        for (int pass = 0; pass < 2000 && Drain(clients[3], refused) >= 0; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
        EXPECT_EQ(streams.size(), 3u);
        EXPECT_EQ(server.EventStreamCount(), 3u);

        // Nobody reads: every send is queued at once until the queue's bound, then the stream closes.
        const std::string data(4000, 'e');
        const usize eventBytes = 6 + data.size() + 2;
        for (core::Ref<web::EventStream>& stream : streams)
        {
            usize accepted = 0;
            while (stream->Send("", core::StringView(data.c_str())))
            {
                accepted += eventBytes;
                EXPECT_LE(stream->QueuedBytes(), web::kMaxEventStreamQueueBytes);
                ASSERT_LT(accepted, usize(256) << 20);
            }
            EXPECT_GE(accepted + eventBytes, web::kMaxEventStreamQueueBytes);
            EXPECT_FALSE(stream->IsOpen());
            EXPECT_EQ(stream->QueuedBytes(), 0u);
        }
        server.Poll();
        EXPECT_EQ(server.EventStreamCount(), 0u);
    }

    TEST(HttpServerBudgets, QueuedEventsReachAReaderInOrder)
    {
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        net::TcpStream client = ConnectNow(server.BoundPort());
        core::Ref<web::EventStream> stream = OpenEventStream(server, client);
        ASSERT_TRUE(stream);
        // More than the socket holds, sent before the client reads a byte.
        std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        const std::string data(1000, 'x');
        for (int i = 0; i < 4000; ++i)
        {
            std::string name = std::to_string(i);
            ASSERT_TRUE(stream->Send(core::StringView(name.c_str()), core::StringView(data.c_str())));
            expected += "event: " + name + "\ndata: " + data + "\n\n";
        }
        std::string got;
        for (int pass = 0; pass < 20000 && got.size() < expected.size(); ++pass)
        {
            server.Poll();
            Drain(client, got);
        }
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
    }
    // Threads queue events on one stream while the server's polls send the queue and the client reads.
    TEST(HttpServerStress, EventsQueuedFromManyThreadsArriveWholeAndInEachThreadsOrder)
    {
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        net::TcpStream client = ConnectNow(server.BoundPort());
        core::Ref<web::EventStream> stream = OpenEventStream(server, client);
        ASSERT_TRUE(stream);
        constexpr int kThreads = 4;
        constexpr int kEvents = 500;
        std::atomic<int> refused{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
        {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kEvents; ++i)
                {
                    std::string data = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(200, 'd');
                    if (!stream->Send("", core::StringView(data.c_str())))
                        ++refused;
                }
            });
        }
        std::string got;
        usize events = 0;
        for (int pass = 0; pass < 20000 && events < kThreads * kEvents; ++pass)
        {
            server.Poll();
            Drain(client, got);
            events = 0;
            for (usize at = got.find("\n\n"); at != std::string::npos; at = got.find("\n\n", at + 2))
                ++events;
        }
        for (std::thread& sender : senders)
            sender.join();
        EXPECT_EQ(refused.load(), 0);
        ASSERT_EQ(events, static_cast<usize>(kThreads * kEvents));
        std::vector<int> next(kThreads, 0);
        for (usize at = got.find("data: "); at != std::string::npos; at = got.find("data: ", at + 6))
        {
            int thread = got[at + 6] - '0';
            usize colon = got.find(':', at + 8);
            int index = std::stoi(got.substr(at + 8, colon - at - 8));
            EXPECT_EQ(index, next[static_cast<usize>(thread)]++);
            EXPECT_EQ(got.compare(colon + 1, 201, std::string(200, 'd') + "\n"), 0);
        }
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(next[static_cast<usize>(t)], kEvents);
    }
} // namespace
