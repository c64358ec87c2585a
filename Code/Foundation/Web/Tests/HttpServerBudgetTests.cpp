// The server's budgets, counted in connections, accepts and bytes: what one address may hold,
// how many connections one poll takes, and that answers and events wait for slow readers
// without the server waiting on them. Clients from many source addresses (127.0.0.x) show that a
// few addresses holding every slot or every event stream leave room for everyone else, and that a
// client with unread input still reads its whole answer.
#include "Web/HttpServer.h"

#include "LoopbackSource.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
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
        // Listening on every address, where 127.0.0.1 is one client among others.
        web::HttpServerSettings settings;
        settings.loopbackOnly = false;
        ASSERT_TRUE(server.Start(settings));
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
        const usize share = static_cast<usize>(server.SourceCaps().unfinished);
        EXPECT_EQ(share, settings.maxUnfinishedPerSource);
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

    // A head that keeps coming and never ends is closed at the request time-out from its
    // accept (its lines restart no clock), with nobody else pressing for its slot; a request
    // whose head came whole keeps its time from its last byte (the upload rows of the room tests).
    TEST(HttpServerBudgets, AHeadThatKeepsComingAndNeverEndsIsClosedAtTheTimeOut)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.requestTimeoutMs = 1000;
        ASSERT_TRUE(server.Start(settings));
        net::TcpStream client = ConnectNow(server.BoundPort());
        ASSERT_EQ(client.Send(Bytes("GET / HTTP/1.1\r\nHost: x\r\n")), 25);
        core::Stopwatch clock;
        core::Stopwatch sinceLine;
        std::string input;
        i64 closedAtMs = -1;
        while (closedAtMs < 0 && clock.Elapsed() < 5000000000)
        {
            server.Poll();
            if (sinceLine.Elapsed() > 100000000)
            {
                client.Send(Bytes("X-Drip: 0123456789\r\n"));
                sinceLine.Restart();
            }
            if (Drain(client, input) < 0)
                closedAtMs = clock.Elapsed() / 1000000;
            platform::Sleep(1);
        }
        EXPECT_EQ(input, "");
        EXPECT_GE(closedAtMs, static_cast<i64>(settings.requestTimeoutMs));
        EXPECT_LE(closedAtMs, 3 * static_cast<i64>(settings.requestTimeoutMs));
        EXPECT_EQ(server.ConnectionCount(), 0u);
    }

    // A connection's clocks run from the end of its handshake, not from its accept: what it
    // waited in the listener's backlog counts towards the head's time-out and towards its quiet
    // time, so a head that waited past the time-out is closed at its first poll, and one that
    // sent nothing for as long too. What came whole while it waited is answered however long it
    // waited, and a head still within its time keeps it and is answered once it ends.
    TEST(HttpServerBudgets, TheWaitInTheBacklogCountsTowardsTheTimeOut)
    {
        struct Case
        {
            const char* label;
            const char* opening; // sent before the server polls at all
            i64 waitMs;          // then waited, the connection unaccepted in the backlog
            const char* rest;    // sent once polled a while ("" for none)
            bool answered;       // else closed without an answer, at once
        };
        const Case cases[] = {
            {"an unfinished head past its time", "GET / HTTP/1.1\r\nHost: x\r\n", 700, "", false},
            {"nothing sent for longer than the time-out", "", 700, "", false},
            {"an unfinished head within its time", "GET / HTTP/1.1\r\n", 150, "Host: x\r\n\r\n", true},
            {"a whole request that waited past the time-out", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 700, "", true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.label);
            web::HttpServer server(core::DefaultAllocator());
            web::HttpServerSettings settings;
            settings.requestTimeoutMs = 500;
            ASSERT_TRUE(server.Start(settings));
            server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
            net::TcpStream client = ConnectNow(server.BoundPort());
            const std::string opening = c.opening;
            if (!opening.empty())
            {
                ASSERT_EQ(client.Send(Bytes(opening)), static_cast<i64>(opening.size()));
            }
            platform::Sleep(static_cast<u32>(c.waitMs));
            core::Stopwatch polled;
            std::string input;
            bool restSent = false;
            i64 closedAtMs = -1;
            while (closedAtMs < 0 && polled.Elapsed() < 5000000000)
            {
                server.Poll();
                if (!restSent && std::strlen(c.rest) > 0 && polled.Elapsed() > 100000000)
                    restSent = client.Send(Bytes(c.rest)) == static_cast<i64>(std::strlen(c.rest));
                if (Drain(client, input) < 0)
                    closedAtMs = polled.Elapsed() / 1000000;
                platform::Sleep(1);
            }
            EXPECT_EQ(input.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, c.answered) << input;
            EXPECT_GE(closedAtMs, 0);
            // Closed at its first polls, not a whole time-out after its accept.
            if (!c.answered)
            {
                EXPECT_LT(closedAtMs, static_cast<i64>(settings.requestTimeoutMs) / 2);
            }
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

    bool Seconds(const core::Stopwatch& clock, i64 seconds)
    {
        return clock.Elapsed() > seconds * 1000000000;
    }

    // One whole request from the address while `step` runs; the answer's bytes once the server
    // closed, or what came within the time.
    std::string Request(u32 address, u16 port, const std::string& request, const std::function<void()>& step)
    {
        net::TcpStream client = webtest::ConnectFrom(address, port);
        bool sent = false;
        std::string answer;
        core::Stopwatch clock;
        while (!Seconds(clock, 5))
        {
            step();
            if (!sent && client.PollConnect() == 1)
                sent = client.Send(Bytes(request)) == static_cast<i64>(request.size());
            u8 buffer[4096];
            i64 n = sent ? client.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
            if (n < 0)
                break;
            if (n > 0)
                answer.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            else
                platform::Sleep(0);
        }
        return answer;
    }

    // Every slot held by a few addresses' unfinished requests: a newcomer takes the place of the
    // oldest of them instead of being turned away, and every legitimate request is answered.
    TEST(HttpServerBudgets, LegitimateRequestsAreAnsweredWhileAFewAddressesHoldEverySlot)
    {
        struct Case
        {
            const char* label;
            usize addresses;
            usize each;
            usize requests;
            bool loopbackOnly; // a loopback listener takes the table's limits as the per-address caps
        };
        const Case cases[] = {
            {"four addresses, eight each", 4, 8, 73, true},
            {"a hundred addresses, ten each", 100, 10, 69, true},
            {"four addresses, eight each, every interface", 4, 8, 73, false},
            {"four addresses, ten each, every interface", 4, 10, 40, false},
            {"a hundred addresses, ten each, every interface", 100, 10, 69, false},
        };
        for (const Case& c : cases)
        {
            web::HttpServer server(core::DefaultAllocator());
            web::HttpServerSettings settings;
            settings.loopbackOnly = c.loopbackOnly;
            ASSERT_TRUE(server.Start(settings));
            server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
            webtest::HalfRequestFlood flood(server.BoundPort(), 10, c.addresses, c.each);
            // The flood holds every slot before the first legitimate client comes.
            core::Stopwatch clock;
            while (server.ConnectionCount() < 32 && !Seconds(clock, 5))
            {
                flood.Step();
                server.Poll();
            }
            ASSERT_EQ(server.ConnectionCount(), 32u) << c.label;
            usize answered = 0;
            usize reopened = 0;
            for (usize i = 0; i < c.requests; ++i)
            {
                std::string answer = Request(200, server.BoundPort(), "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n", [&] {
                    reopened += flood.Step();
                    server.Poll();
                });
                answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(answered, c.requests) << c.label;
            // The flood kept up its pressure: the server closed its oldest connections over and over.
            EXPECT_GE(reopened, c.requests) << c.label;
        }
    }

    // One address may not hold every event stream: past its share its next is answered 503, and
    // other addresses still get theirs up to the server's total.
    TEST(HttpServerBudgets, OneAddressHoldsOnlyItsShareOfEventStreams)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.loopbackOnly = false;
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        std::vector<core::Ref<web::EventStream>> streams;
        server.SetOnEventStream([&](const web::HttpServerRequest&, core::Ref<web::EventStream> opened) { streams.push_back(opened); });
        // Asks for `count` streams from the address, one after another (each held open); how many
        // of them were answered 503.
        std::vector<net::TcpStream> held;
        auto open = [&](u32 address, usize count) {
            usize refused = 0;
            for (usize i = 0; i < count; ++i)
            {
                held.push_back(webtest::ConnectFrom(address, server.BoundPort()));
                net::TcpStream& client = held.back();
                bool sent = false;
                std::string input;
                core::Stopwatch clock;
                while (input.find("\r\n\r\n") == std::string::npos && !Seconds(clock, 5))
                {
                    server.Poll();
                    if (!sent && client.PollConnect() == 1)
                        sent = client.Send(Bytes("GET /events HTTP/1.1\r\n\r\n")) == 24;
                    u8 buffer[512];
                    i64 n = sent ? client.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
                    if (n < 0)
                        break;
                    if (n > 0)
                        input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                }
                refused += input.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 ? 1 : 0;
                EXPECT_TRUE(input.rfind("HTTP/1.1 503 ", 0) == 0 || input.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << input;
            }
            return refused;
        };
        // The share scales with the table: a sixteenth of it.
        const usize share = static_cast<usize>(server.SourceCaps().eventStreams);
        EXPECT_EQ(share, settings.maxEventStreams / 16);
        const usize total = static_cast<usize>(settings.maxEventStreams);
        // One address asks for every stream and gets its share.
        EXPECT_EQ(open(2, total), total - share);
        EXPECT_EQ(streams.size(), share);
        // Other addresses take the rest, a share each, up to the total.
        for (u32 address = 3; streams.size() < total; ++address)
            EXPECT_EQ(open(address, share), 0u) << address;
        EXPECT_EQ(streams.size(), total);
        EXPECT_EQ(server.EventStreamCount(), total);
        // Full, with every address at its share: a newcomer from elsewhere takes the place of a
        // stream of one of them, and the total holds.
        EXPECT_EQ(open(200, 1), 0u);
        EXPECT_EQ(server.EventStreamCount(), total);
        usize closed = 0;
        for (const core::Ref<web::EventStream>& stream : streams)
            closed += stream->IsOpen() ? 0 : 1;
        EXPECT_EQ(closed, 1u);
    }

    // A client whose input the server never reads (requests pipelined behind the first, or bytes
    // after it) still reads the whole answer however slowly it reads: the close resets nothing.
    TEST(HttpServerBudgets, AClientWithUnreadInputReadsItsWholeAnswer)
    {
        std::string pipelined;
        for (int i = 0; i < 2000; ++i)
            pipelined += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        struct Case
        {
            const char* label;
            std::string request;
            usize bodyBytes;
            usize readPerPass; // the client's reads between two polls
        };
        const Case cases[] = {
            {"2,000 pipelined requests, a slow reader", pipelined, 262144, 4096},
            {"2,000 pipelined requests, a slower reader", pipelined, 262144, 1024},
            {"a request and 64 KiB of junk behind it", "GET / HTTP/1.1\r\n\r\n" + std::string(65536, 'j'), 65536, 4096},
            {"a bad request with more behind it", "GET / HTTP/1.1\r\nTransfer-Encoding: x\r\n\r\n" + std::string(65536, 'j'), 0, 4096},
        };
        for (const Case& c : cases)
        {
            web::HttpServer server(core::DefaultAllocator());
            ASSERT_TRUE(server.Start(web::HttpServerSettings()));
            const std::string body(c.bodyBytes, 'a');
            server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes(body))); });
            net::TcpStream client = webtest::ConnectFrom(1, server.BoundPort());
            usize sent = 0;
            std::string got;
            bool ended = false;
            core::Stopwatch clock;
            while (!ended && !Seconds(clock, 20))
            {
                server.Poll();
                if (sent < c.request.size() && client.PollConnect() == 1)
                {
                    i64 n = client.Send(core::Span<const u8>(reinterpret_cast<const u8*>(c.request.data()) + sent, c.request.size() - sent));
                    sent += n > 0 ? static_cast<usize>(n) : 0;
                }
                u8 buffer[4096];
                i64 n = client.Receive(core::Span<u8>(buffer, c.readPerPass));
                if (n > 0)
                    got.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                ended = n < 0;
                platform::Sleep(1);
            }
            EXPECT_TRUE(ended) << c.label;
            const usize head = got.find("\r\n\r\n");
            ASSERT_NE(head, std::string::npos) << c.label << ": " << got.size() << " bytes";
            if (c.bodyBytes > 0)
            {
                EXPECT_EQ(got.size() - head - 4, c.bodyBytes) << c.label;
            }
            else
            {
                EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.label;
                EXPECT_EQ(got.substr(head + 4), "malformed HTTP request") << c.label;
            }
        }
    }

    // The drain after an answer is bounded in bytes and in time: a client that keeps sending, or
    // one that never ends its side, gives its slot back all the same.
    TEST(HttpServerBudgets, TheDrainAfterAnAnswerEndsAtItsBounds)
    {
        struct Case
        {
            const char* label;
            u64 maxDrainBytes;
            u32 drainMs;
            bool keepsSending;
        };
        const Case cases[] = {
            {"keeps sending, 64 KiB bound", 65536, 60000, true},
            {"keeps sending, 1 MiB bound", 1048576, 60000, true},
            {"sends nothing and never ends, 100 ms", 1048576, 100, false},
            {"sends nothing and never ends, 400 ms", 1048576, 400, false},
        };
        for (const Case& c : cases)
        {
            web::HttpServer server(core::DefaultAllocator());
            web::HttpServerSettings settings;
            settings.maxDrainBytes = c.maxDrainBytes;
            settings.drainMs = c.drainMs;
            ASSERT_TRUE(server.Start(settings));
            server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
            net::TcpStream client = webtest::ConnectFrom(1, server.BoundPort());
            bool sent = false;
            bool answered = false;
            usize junk = 0;
            const std::string chunk(4096, 'j');
            core::Stopwatch clock;
            i64 answeredAt = 0;
            while ((!answered || server.ConnectionCount() > 0) && !Seconds(clock, 20))
            {
                server.Poll();
                if (!sent && client.PollConnect() == 1)
                    sent = client.Send(Bytes("GET / HTTP/1.1\r\n\r\n")) == 18;
                if (sent && c.keepsSending)
                {
                    i64 n = client.Send(Bytes(chunk));
                    junk += n > 0 ? static_cast<usize>(n) : 0;
                }
                u8 buffer[4096];
                if (!answered && client.Receive(core::Span<u8>(buffer, sizeof(buffer))) > 0)
                {
                    answered = true;
                    answeredAt = clock.Elapsed();
                }
            }
            EXPECT_TRUE(answered) << c.label;
            EXPECT_EQ(server.ConnectionCount(), 0u) << c.label;
            if (c.keepsSending)
            {
                // Closed once the bound was dropped, long before the time bound.
                EXPECT_GE(junk, c.maxDrainBytes) << c.label;
                EXPECT_LT(clock.Elapsed(), i64(10) * 1000000000) << c.label;
            }
            else
            {
                const i64 held = clock.Elapsed() - answeredAt;
                EXPECT_GE(held, i64(c.drainMs) * 1000000) << c.label;
            }
        }
    }
} // namespace
