// Who keeps a slot when a few addresses press on the servers' tables: over real loopback TCP
// from many 127.0.0.x sources, an honest client beside reconnecting half-requests, draining
// connections, event streams and upgraded connections that never join gets everything it asks
// for, and the attackers stay within their caps. The servers listen on every interface, where
// those sources are distinct clients, unless a row is about the loopback listener.
#include "Web/HttpServer.h"

#include "Net/PeerManager.h"

#include "LoopbackSource.h"
#include "WebSocketTestSupport.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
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

    bool Past(const core::Stopwatch& clock, i64 milliseconds)
    {
        return clock.Elapsed() > milliseconds * 1000000;
    }

    web::HttpServerSettings EveryInterface()
    {
        web::HttpServerSettings settings;
        settings.loopbackOnly = false;
        return settings;
    }

    // Starts `server` with `settings`, answering every request 200 "ok"; false when it did not start.
    bool StartAnsweringOk(web::HttpServer& server, const web::HttpServerSettings& settings)
    {
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
        return server.Start(settings);
    }

    // A client from 127.0.0.`address` that sends `pieces` one after another, `gapMs` apart, while
    // `step` runs, then reads until the server closes; what it read (empty when it was closed
    // before its last piece went out).
    std::string SlowClient(u32 address, u16 port, const std::vector<std::string>& pieces, i64 gapMs, const std::function<void()>& step)
    {
        net::TcpStream client = webtest::ConnectFrom(address, port);
        usize next = 0;
        std::string input;
        core::Stopwatch clock;
        core::Stopwatch sinceLast;
        while (!Past(clock, 10000))
        {
            step();
            if (next < pieces.size() && client.PollConnect() == 1 && (next == 0 || Past(sinceLast, gapMs)))
            {
                if (client.Send(Bytes(pieces[next])) != static_cast<i64>(pieces[next].size()))
                    return {};
                ++next;
                sinceLast.Restart();
            }
            u8 buffer[4096];
            const i64 n = next > 0 ? client.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
            if (n < 0)
                return next == pieces.size() ? input : std::string();
            if (n > 0)
                input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            else
                platform::Sleep(0);
        }
        return input;
    }

    // The request of a client that takes 1.5 s over it: six pieces 300 ms apart.
    std::vector<std::string> SlowRequest(const std::string& whole)
    {
        std::vector<std::string> pieces;
        const usize size = (whole.size() + 5) / 6;
        for (usize at = 0; at < whole.size(); at += size)
            pieces.push_back(whole.substr(at, size));
        return pieces;
    }

    // Reconnecting half-requests from a few addresses hold every slot; a client whose request
    // takes 1.5 s is never the one given up, since its address holds one connection and theirs
    // hold many.
    TEST(HttpServerRoom, ASlowClientIsAnsweredBesideReconnectingHalfRequests)
    {
        for (usize addresses : {usize(4), usize(8)})
        {
            SCOPED_TRACE(addresses);
            web::HttpServer server(core::DefaultAllocator());
            const web::HttpServerSettings settings = EveryInterface();
            ASSERT_TRUE(StartAnsweringOk(server, settings));
            webtest::HalfRequestFlood flood(server.BoundPort(), 10, addresses, 10);
            core::Stopwatch clock;
            while (server.ConnectionCount() < settings.maxConnections && !Past(clock, 5000))
            {
                flood.Step();
                server.Poll();
            }
            ASSERT_EQ(server.ConnectionCount(), settings.maxConnections);
            usize answered = 0;
            usize reopened = 0;
            u64 most = 0;
            const std::vector<std::string> request = SlowRequest("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                const std::string answer = SlowClient(200, server.BoundPort(), request, 300, [&] {
                    reopened += flood.Step();
                    server.Poll();
                    most = std::max(most, server.ConnectionCount() - server.DrainingCount());
                });
                answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(answered, 3u);
            // The flood kept pressing, and the table never held more than its size.
            EXPECT_GE(reopened, 3u);
            EXPECT_LE(most, settings.maxConnections);
        }
    }

    // A hundred addresses hold one connection each and press for more slots than the table has:
    // reconnecting half-requests, or slow senders that add a byte of their request line every
    // 250 ms. A client whose request takes 1.5 s moves faster than any of them, so it is never the
    // one given up, however old it gets.
    TEST(HttpServerRoom, ASlowClientIsAnsweredBesideAHundredAddressesOfOneConnectionEach)
    {
        struct Case
        {
            const char* label;
            i64 dripMs; // 0: half-requests that send one letter
        };
        for (const Case& c : {Case{"half-requests", 0}, Case{"slow senders", 250}})
        {
            SCOPED_TRACE(c.label);
            web::HttpServer server(core::DefaultAllocator());
            const web::HttpServerSettings settings = EveryInterface();
            ASSERT_TRUE(StartAnsweringOk(server, settings));
            webtest::HalfRequestFlood flood(server.BoundPort(), 10, 100, 1, c.dripMs);
            core::Stopwatch clock;
            while (server.ConnectionCount() < settings.maxConnections && !Past(clock, 5000))
            {
                flood.Step();
                server.Poll();
            }
            ASSERT_EQ(server.ConnectionCount(), settings.maxConnections);
            usize answered = 0;
            usize reopened = 0;
            const usize attempts = 1;
            const std::vector<std::string> request = SlowRequest("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
            for (usize attempt = 0; attempt < attempts; ++attempt)
            {
                const std::string answer = SlowClient(200, server.BoundPort(), request, 300, [&] {
                    reopened += flood.Step();
                    server.Poll();
                });
                answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(answered, attempts);
            // The others kept pressing: the server gave up their connections over and over.
            EXPECT_GE(reopened, 10u);
            std::printf("[ figures  ] %s: the slow client answered %zu of %zu, %zu reopened\n", c.label, answered, attempts, reopened);
        }
    }

    // The request in four pieces, sent 500 ms apart: 1.5 s over it.
    std::vector<std::string> FourPieces(const std::string& whole)
    {
        std::vector<std::string> pieces;
        const usize size = (whole.size() + 3) / 4;
        for (usize at = 0; at < whole.size(); at += size)
            pieces.push_back(whole.substr(at, size));
        return pieces;
    }

    // `count` clients at once, from 127.0.0.`first` on, each sending `pieces` 500 ms apart while
    // `step` runs and reading until the server closes it or `done` holds for what it read; what
    // each read. The 20 s deadline only ends a run that hangs.
    std::vector<std::string> SlowClientsAtOnce(u32 first, usize count, u16 port, const std::vector<std::string>& pieces,
                                               const std::function<void()>& step,
                                               const std::function<bool(const std::string&)>& done)
    {
        struct Client
        {
            net::TcpStream socket;
            usize next = 0;
            std::string input;
            bool over = false;
            core::Stopwatch sinceLast;
        };
        std::vector<Client> clients(count);
        for (usize i = 0; i < count; ++i)
            clients[i].socket = webtest::ConnectFrom(first + static_cast<u32>(i), port);
        core::Stopwatch clock;
        usize over = 0;
        while (over < count && !Past(clock, 20000))
        {
            step();
            for (Client& c : clients)
            {
                if (c.over)
                    continue;
                if (c.next < pieces.size() && c.socket.PollConnect() == 1 && (c.next == 0 || Past(c.sinceLast, 500)))
                {
                    c.over = c.socket.Send(Bytes(pieces[c.next])) != static_cast<i64>(pieces[c.next].size());
                    ++c.next;
                    c.sinceLast.Restart();
                }
                u8 buffer[4096];
                const i64 n = c.next > 0 && !c.over ? c.socket.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
                if (n > 0)
                    c.input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                c.over = c.over || n < 0 || done(c.input);
                over += c.over ? 1 : 0;
            }
            platform::Sleep(0);
        }
        std::vector<std::string> inputs;
        for (Client& c : clients)
            inputs.push_back(c.next == pieces.size() ? c.input : std::string());
        return inputs;
    }

    // Steps the flood and `serve` until `count` shows `full` connections (5 s at most), then
    // `settleMs` more; what `count` showed when it was full.
    usize HoldTable(webtest::DripFlood& flood, const std::function<void()>& serve, const std::function<usize()>& count, usize full,
                    i64 settleMs)
    {
        core::Stopwatch clock;
        while (count() < full && !Past(clock, 5000))
        {
            flood.Step();
            serve();
        }
        const usize filled = count();
        for (core::Stopwatch settle; !Past(settle, settleMs);)
        {
            flood.Step();
            serve();
        }
        return filled;
    }

    // An HTTP server on every interface beside a dripping flood that fills its table and drips
    // `settleMs` more; then thirteen clients whose GET takes 1.5 s in four pieces come at once,
    // from 127.0.0.200 on.
    struct SlowRequests
    {
        usize filled = 0;   // connections the server held before the clients came
        usize answered = 0; // clients answered 200
        usize reopened = 0; // the flood's connections the server closed meanwhile
        usize most = 0;     // connections the server held at most, draining ones apart
        f64 seconds = 0.0;  // until the last client was done
    };

    SlowRequests SlowRequestsBeside(web::HttpServer& server, webtest::DripFlood& flood, usize full, i64 settleMs)
    {
        SlowRequests result;
        result.filled = HoldTable(flood, [&] { server.Poll(); }, [&] { return static_cast<usize>(server.ConnectionCount()); }, full, settleMs);
        core::Stopwatch took;
        const std::vector<std::string> answers = SlowClientsAtOnce(
            200, 13, server.BoundPort(), FourPieces("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"),
            [&] {
                result.reopened += flood.Step();
                server.Poll();
                result.most = std::max(result.most, server.ConnectionCount() - server.DrainingCount());
            },
            [](const std::string&) { return false; });
        result.seconds = static_cast<f64>(took.Elapsed()) * 1e-9;
        for (const std::string& answer : answers)
            result.answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
        return result;
    }

    // Addresses of one connection each post a body they never finish (a 16 MiB declared length,
    // four bytes every 100 ms) and come back at once when let go; thirteen clients whose GET
    // takes 1.5 s in four pieces come at once. A dripper's pace over its whole request could not
    // end it in the request time limit, so it gives way before a slow request that ends. Rated
    // by bytes over age alone, the drippers' heads outran the slow requests' first pieces.
    TEST(HttpServerRoom, ASlowRequestIsAnsweredBesideBodiesDrippedIntoLengthsNeverReached)
    {
        for (usize drippers : {usize(32), usize(100)})
        {
            SCOPED_TRACE(drippers);
            web::HttpServer server(core::DefaultAllocator());
            const web::HttpServerSettings settings = EveryInterface();
            ASSERT_TRUE(StartAnsweringOk(server, settings));
            webtest::BodyDrip flood(server.BoundPort(), 10, drippers, 16777216);
            const SlowRequests run = SlowRequestsBeside(server, flood, settings.maxConnections, 0);
            ASSERT_EQ(run.filled, settings.maxConnections);
            std::printf("[ figures  ] %zu drippers: the slow requests answered %zu of 13, %zu reopened\n", drippers, run.answered,
                        run.reopened);
            EXPECT_GE(run.answered, 12u);
            EXPECT_GE(run.reopened, 10u);
            EXPECT_LE(run.most, settings.maxConnections);
        }
    }

    // Addresses of one connection each, as many as the table holds and 100 (68 more, waiting in
    // the listener's backlog), send a request line, a Host line and then a 20-byte header line
    // every 100 ms, never ending the head, and come back at once when let go; they move faster
    // than a slow request, and no declared length shows them hopeless. Once they have held the
    // table a second, thirteen clients whose GET takes 1.5 s in four pieces come at once: a
    // request that keeps coming, or the one connection of its address, is given up only once it
    // stalls or cannot end in time, and a head not whole within its time cannot, so the slow
    // requests are answered, within a few seconds (a dripper's head runs out of time long before
    // the time-out). A dripper that waited in the backlog comes in with all it sent meanwhile in
    // one read, and as old as it is: judged as young by that read, it outran a slow request's
    // first piece and every slow request was pushed out.
    TEST(HttpServerRoom, ASlowRequestIsAnsweredBesideHeadsDrippedLineByLine)
    {
        for (usize drippers : {usize(32), usize(100)})
        {
            SCOPED_TRACE(drippers);
            web::HttpServer server(core::DefaultAllocator());
            const web::HttpServerSettings settings = EveryInterface();
            ASSERT_TRUE(StartAnsweringOk(server, settings));
            webtest::HeaderDrip flood(server.BoundPort(), 10, drippers);
            const SlowRequests run = SlowRequestsBeside(server, flood, settings.maxConnections, 1000);
            ASSERT_EQ(run.filled, settings.maxConnections);
            std::printf("[ figures  ] %zu header drippers: the slow requests answered %zu of 13 in %.1f s, %zu reopened\n", drippers,
                        run.answered, run.seconds, run.reopened);
            EXPECT_GE(run.answered, 12u);
            EXPECT_LT(run.seconds, 6.0);
            EXPECT_LE(run.most, settings.maxConnections);
        }
    }

    // Four addresses ask for answers larger than what the sockets hold and never read them, as
    // many as they are let (a quarter of the table each): the table is full of answers that do
    // not move. They give up their slots first, so an honest client from elsewhere is answered
    // every time, and the readers stay within their caps.
    TEST(HttpServerRoom, AnHonestClientIsAnsweredBesideStalledReadersOfLargeAnswers)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings = EveryInterface();
        ASSERT_TRUE(server.Start(settings));
        const std::string big(6u << 20, 'b');
        server.SetOnRequest([&](const web::HttpServerRequest& request) {
            if (request.target == core::StringView("/big"))
                return Answer(web::MakeResponse(200, "application/octet-stream", Bytes(big)));
            return Answer(web::MakeResponse(200, "text/plain", Bytes("ok")));
        });
        // Each address opens another connection every 100 ms, keeping the ones before: a
        // reader never reads, so it never learns whether the server let its connection go.
        std::vector<net::TcpStream> readers;
        std::vector<bool> sent;
        usize opened = 0;
        const std::string ask = "GET /big HTTP/1.1\r\n\r\n";
        auto open = [&](usize each) {
            for (u32 address = 10; address < 14; ++address)
            {
                for (usize i = 0; i < each; ++i)
                {
                    readers.push_back(webtest::ConnectFrom(address, server.BoundPort(), 4096));
                    sent.push_back(false);
                    ++opened;
                }
            }
        };
        open(10);
        core::Stopwatch sinceOpen;
        auto step = [&] {
            if (Past(sinceOpen, 100))
            {
                open(1);
                sinceOpen.Restart();
            }
            for (usize i = 0; i < readers.size(); ++i)
            {
                if (!sent[i] && readers[i].PollConnect() == 1)
                    sent[i] = readers[i].Send(Bytes(ask)) == static_cast<i64>(ask.size());
            }
            server.Poll();
        };
        // The table fills with answers the readers leave in it; then they stay put for a while.
        core::Stopwatch clock;
        while (!(server.ConnectionCount() == settings.maxConnections && server.PendingRequestCount() == 0) && !Past(clock, 5000))
            step();
        ASSERT_EQ(server.ConnectionCount(), settings.maxConnections);
        core::Stopwatch still;
        while (!Past(still, 1200))
            step();
        EXPECT_EQ(server.DrainingCount(), 0u);
        usize answered = 0;
        const usize attempts = 8;
        for (usize i = 0; i < attempts; ++i)
        {
            const std::string answer = SlowClient(200, server.BoundPort(), {"GET /small HTTP/1.1\r\n\r\n"}, 0, step);
            answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(answered, attempts);
        EXPECT_LE(server.ConnectionCount() - server.DrainingCount(), settings.maxConnections);
        std::printf("[ figures  ] the honest client answered %zu of %zu beside stalled readers from 4 addresses (%zu connections)\n",
                    answered, attempts, opened);
    }

    // Forty connections read their answer and keep their side open, and open a new one whenever
    // the server lets one go (a few at a time, within an address's share of unfinished
    // connections): they drain in a set of their own, so the table keeps room and an honest
    // client is answered every time, whether the forty come from one address or from five.
    TEST(HttpServerRoom, DrainingConnectionsLeaveRoomForAnHonestClient)
    {
        for (usize addresses : {usize(1), usize(5)})
        {
            SCOPED_TRACE(addresses);
            web::HttpServer server(core::DefaultAllocator());
            const web::HttpServerSettings settings = EveryInterface();
            ASSERT_TRUE(StartAnsweringOk(server, settings));
            struct Holder
            {
                u32 address = 0;
                net::TcpStream socket;
                bool open = false;
                bool sent = false;
                bool answered = false; // the answer and the server's end came; the socket is kept open
                usize read = 0;
            };
            std::vector<Holder> holders(40);
            for (usize i = 0; i < holders.size(); ++i)
                holders[i].address = 50 + static_cast<u32>(i % addresses);
            const u16 port = server.BoundPort();
            u64 mostTable = 0;
            u64 mostDraining = 0;
            usize reopened = 0;
            const u8 probe = 'p';
            auto reset = [](Holder& h) {
                const u32 address = h.address;
                h = Holder();
                h.address = address;
            };
            auto step = [&] {
                std::vector<usize> inProgress(addresses, 0);
                for (const Holder& h : holders)
                    inProgress[h.address - 50] += h.open && !h.answered ? 1 : 0;
                for (Holder& h : holders)
                {
                    usize& mine = inProgress[h.address - 50];
                    if (!h.open && mine < 4)
                    {
                        h.socket = webtest::ConnectFrom(h.address, port);
                        h.open = true;
                        ++mine;
                    }
                    if (!h.open)
                        continue;
                    if (!h.sent && h.socket.PollConnect() == 1)
                        h.sent = h.socket.Send(Bytes("GET /hold HTTP/1.1\r\n\r\n")) == 22;
                    if (!h.sent)
                        continue;
                    if (h.answered)
                    {
                        // Still open on our side; a byte the server drops while it drains, and a
                        // failure once it has let the connection go.
                        if (h.socket.Send(core::Span<const u8>(&probe, 1)) < 0)
                        {
                            reset(h);
                            ++reopened;
                        }
                        continue;
                    }
                    u8 buffer[256];
                    const i64 n = h.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                    h.read += n > 0 ? static_cast<usize>(n) : 0;
                    if (n >= 0)
                        continue;
                    --mine;
                    if (h.read > 0)
                        h.answered = true;
                    else
                    {
                        reset(h); // turned away: back at the next chance
                        ++reopened;
                    }
                }
                server.Poll();
                const u64 draining = server.DrainingCount();
                mostDraining = std::max(mostDraining, draining);
                mostTable = std::max(mostTable, server.ConnectionCount() - draining);
            };
            core::Stopwatch clock;
            while (server.DrainingCount() < settings.maxDrainingConnections && !Past(clock, 3000))
                step();
            EXPECT_EQ(server.DrainingCount(), settings.maxDrainingConnections) << server.ConnectionCount() << " held";
            usize answered = 0;
            const usize attempts = 8;
            for (usize i = 0; i < attempts; ++i)
            {
                const std::string answer = SlowClient(60, port, {"GET /honest HTTP/1.1\r\n\r\n"}, 0, step);
                answered += answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(answered, attempts);
            // The holders were let go over and over, and held no more than their caps.
            EXPECT_GT(reopened, 0u);
            EXPECT_LE(mostDraining, settings.maxDrainingConnections);
            EXPECT_LE(mostTable, std::min<u64>(addresses * server.SourceCaps().connections, settings.maxConnections) + 1);
            std::printf("[ figures  ] %zu address(es): honest %zu of %zu, most held %llu in the table and %llu draining, %zu reopened\n",
                        addresses, answered, attempts, static_cast<unsigned long long>(mostTable), static_cast<unsigned long long>(mostDraining),
                        reopened);
        }
    }

    // Whole requests whose answers the handler keeps back: one address holds a quarter of the
    // table and no more (its next connections are closed without a byte), and a client from
    // elsewhere is answered.
    TEST(HttpServerRoom, OneAddressOfWaitingRequestsHoldsItsCapAndOthersAreAnswered)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings = EveryInterface();
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest& request) {
            if (request.target == core::StringView("/wait"))
                return web::HttpServerAnswer();
            return Answer(web::MakeResponse(200, "text/plain", Bytes("ok")));
        });
        const usize cap = static_cast<usize>(server.SourceCaps().connections);
        EXPECT_EQ(cap, settings.maxConnections / 4);
        std::vector<net::TcpStream> waiting;
        usize refused = 0;
        for (usize i = 0; i < settings.maxConnections; ++i)
        {
            waiting.push_back(webtest::ConnectFrom(30, server.BoundPort()));
            bool sent = false;
            bool closed = false;
            // Within the cap each is taken; past it each is closed at once.
            for (int pass = 0; pass < 2000 && (i < cap ? server.PendingRequestCount() < i + 1 : !closed); ++pass)
            {
                server.Poll();
                if (!sent && waiting.back().PollConnect() == 1)
                    sent = waiting.back().Send(Bytes("GET /wait HTTP/1.1\r\n\r\n")) == 22;
                u8 buffer[64];
                closed = sent && waiting.back().Receive(core::Span<u8>(buffer, sizeof(buffer))) < 0;
                platform::Sleep(0);
            }
            refused += closed ? 1 : 0;
        }
        EXPECT_EQ(server.PendingRequestCount(), cap);
        EXPECT_EQ(refused, static_cast<usize>(settings.maxConnections) - cap);
        const std::string answer = SlowClient(31, server.BoundPort(), {"GET / HTTP/1.1\r\n\r\n"}, 0, [&] { server.Poll(); });
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    }

    // Asks for `count` event streams from the address, one after another, each held open in
    // `held`; how many were answered 200.
    usize OpenStreams(web::HttpServer& server, std::vector<net::TcpStream>& held, u32 address, usize count)
    {
        usize opened = 0;
        for (usize i = 0; i < count; ++i)
        {
            held.push_back(webtest::ConnectFrom(address, server.BoundPort()));
            net::TcpStream& client = held.back();
            bool sent = false;
            std::string input;
            core::Stopwatch clock;
            while (input.find("\r\n\r\n") == std::string::npos && !Past(clock, 5000))
            {
                server.Poll();
                if (!sent && client.PollConnect() == 1)
                    sent = client.Send(Bytes("GET /events HTTP/1.1\r\n\r\n")) == 24;
                u8 buffer[512];
                const i64 n = sent ? client.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
                if (n < 0)
                    break;
                if (n > 0)
                    input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            }
            opened += input.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
        }
        return opened;
    }

    // Ten addresses that each ask for many event streams hold their share of the table, a
    // sixteenth each, and a stream from elsewhere is still opened.
    TEST(HttpServerRoom, TenAddressesOfEventStreamsLeaveRoomForAnother)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings = EveryInterface();
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        std::vector<net::TcpStream> held;
        const usize share = static_cast<usize>(server.SourceCaps().eventStreams);
        usize attackers = 0;
        for (u32 address = 10; address < 20; ++address)
            attackers += OpenStreams(server, held, address, 6);
        EXPECT_EQ(attackers, 10 * share);
        EXPECT_LT(attackers, settings.maxEventStreams);
        EXPECT_EQ(OpenStreams(server, held, 200, 1), 1u);
        EXPECT_EQ(server.EventStreamCount(), attackers + 1);
    }

    // Sixteen addresses hold every event stream, their share each: a stream from elsewhere takes
    // the place of one of an address holding two, and an address cannot win it back from one that
    // holds fewer.
    TEST(HttpServerRoom, SixteenAddressesOfEventStreamsLeaveRoomForOthers)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings = EveryInterface();
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        std::vector<net::TcpStream> held;
        const usize share = static_cast<usize>(server.SourceCaps().eventStreams);
        usize attackers = 0;
        for (u32 address = 10; address < 26; ++address)
            attackers += OpenStreams(server, held, address, share);
        ASSERT_EQ(attackers, settings.maxEventStreams);
        usize honest = 0;
        for (u32 address = 200; address < 204; ++address)
            honest += OpenStreams(server, held, address, 1);
        EXPECT_EQ(honest, 4u);
        EXPECT_EQ(server.EventStreamCount(), settings.maxEventStreams);
        // The attackers ask again, each address for its share: none of them is opened.
        usize again = 0;
        for (u32 address = 10; address < 26; ++address)
            again += OpenStreams(server, held, address, share);
        EXPECT_EQ(again, 0u);
        std::printf("[ figures  ] honest streams opened %zu of 4 beside 16 addresses holding all %llu; reopened by them %zu\n", honest,
                    static_cast<unsigned long long>(settings.maxEventStreams), again);
    }

    // On a loopback listener every client is one address: one address may use the whole table,
    // of unfinished connections and of event streams, and the table's own limit still holds.
    TEST(HttpServerRoom, ALoopbackListenerGivesOneAddressTheTablesLimits)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings;
        ASSERT_TRUE(server.Start(settings));
        const web::HttpSourceCaps caps = server.SourceCaps();
        EXPECT_EQ(caps.unfinished, settings.maxConnections);
        EXPECT_EQ(caps.connections, settings.maxConnections);
        EXPECT_EQ(caps.eventStreams, settings.maxEventStreams);
        {
            webtest::HalfRequestFlood flood(server.BoundPort(), 1, 1, static_cast<usize>(settings.maxConnections));
            core::Stopwatch clock;
            while (server.ConnectionCount() < settings.maxConnections && !Past(clock, 5000))
            {
                flood.Step();
                server.Poll();
            }
            EXPECT_EQ(server.ConnectionCount(), settings.maxConnections);
        }
        for (int pass = 0; pass < 200 && server.ConnectionCount() > 0; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        std::vector<net::TcpStream> held;
        EXPECT_EQ(OpenStreams(server, held, 1, static_cast<usize>(settings.maxEventStreams) + 1), settings.maxEventStreams);
        EXPECT_EQ(server.EventStreamCount(), settings.maxEventStreams);
    }

    // The request time-out counts from the last byte that came: a 16 MiB body sent at a rate that
    // takes 1.6 time-outs over it is answered (10 s and 1 MB/s scaled down together, so the row
    // stays short), while a request that stops is cut one time-out after its last byte.
    TEST(HttpServerRoom, AProgressingUploadOutlivesTheRequestTimeOutAndAStalledOneIsCut)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        settings.requestTimeoutMs = 1000;
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest& request) {
            const std::string size = std::to_string(request.Body().Size());
            return Answer(web::MakeResponse(200, "text/plain", Bytes(size)));
        });
        const usize bodyBytes = 16u << 20;
        const std::string head = "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
        const std::string body(bodyBytes, 'u');
        const i64 uploadMs = settings.requestTimeoutMs * 16 / 10;

        net::TcpStream uploader = webtest::ConnectFrom(1, server.BoundPort());
        net::TcpStream stalled = webtest::ConnectFrom(2, server.BoundPort());
        bool headSent = false;
        usize bodySent = 0;
        bool stalledSent = false;
        bool stalledClosed = false;
        std::string stalledInput;
        i64 stalledFor = 0;
        core::Stopwatch sinceStalled;
        std::string answer;
        bool ended = false;
        core::Stopwatch clock;
        core::Stopwatch uploadClock;
        i64 uploadTook = 0;
        while (!(ended && stalledClosed) && !Past(clock, 20000))
        {
            server.Poll();
            if (!stalledSent && stalled.PollConnect() == 1)
            {
                stalledSent = stalled.Send(Bytes("POST /stalled HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc")) == 50;
                sinceStalled.Restart();
            }
            if (stalledSent && !stalledClosed)
            {
                u8 buffer[256];
                const i64 n = stalled.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (n > 0)
                    stalledInput.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                if (n < 0)
                {
                    stalledClosed = true;
                    stalledFor = sinceStalled.Elapsed();
                }
            }
            if (!headSent && uploader.PollConnect() == 1)
            {
                headSent = uploader.Send(Bytes(head)) == static_cast<i64>(head.size());
                uploadClock.Restart();
            }
            if (headSent && bodySent < bodyBytes)
            {
                // What the rate allows by now, and no more.
                const i64 elapsedMs = uploadClock.Elapsed() / 1000000;
                const usize due = std::min(bodyBytes, static_cast<usize>(static_cast<u64>(elapsedMs) * bodyBytes / static_cast<u64>(uploadMs)));
                if (due > bodySent)
                {
                    const i64 n = uploader.Send(core::Span<const u8>(reinterpret_cast<const u8*>(body.data()) + bodySent, due - bodySent));
                    bodySent += n > 0 ? static_cast<usize>(n) : 0;
                    if (bodySent == bodyBytes)
                        uploadTook = uploadClock.Elapsed();
                }
            }
            if (headSent && !ended)
            {
                u8 buffer[4096];
                const i64 n = uploader.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (n > 0)
                    answer.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                ended = n < 0;
            }
            platform::Sleep(1);
        }
        EXPECT_EQ(bodySent, bodyBytes);
        // The upload outlasted the time-out, so a time-out from the accept would have cut it.
        EXPECT_GT(uploadTook, static_cast<i64>(settings.requestTimeoutMs) * 1000000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::to_string(bodyBytes));
        EXPECT_TRUE(stalledClosed);
        EXPECT_EQ(stalledInput, "");
        EXPECT_GE(stalledFor, static_cast<i64>(settings.requestTimeoutMs) * 1000000);
    }

    using wstest::RawPeer;

    // A gateway on every interface, on free ports.
    struct Gateway
    {
        web::WebSocketGateway gateway{core::DefaultAllocator(), u16(0), u16(0)};

        void Tick()
        {
            net::NetAddress from;
            core::Array<u8> buffer;
            while (gateway.Receive(from, buffer))
            {
            }
        }

        u16 Port() const { return gateway.WebSocketPort(); }
        usize Count() { return gateway.Server().ConnectionCount(); }
    };

    std::string UpgradeRequest(u16 port)
    {
        return std::string(web::MakeUpgradeRequest("/", "127.0.0.1", port, "dGhlIHNhbXBsZSBub25jZQ==").CStr());
    }

    // The gateway beside a dripping flood that fills `full` of its slots and drips `settleMs`
    // more; then thirteen browsers whose upgrade takes 1.5 s in four pieces come at once, from
    // 127.0.0.150 on (they keep their side open after the 101 and stop at the answer's head).
    struct SlowUpgrades
    {
        usize filled = 0;   // connections the gateway held before the browsers came
        usize upgraded = 0; // browsers answered 101
        usize reopened = 0; // the flood's connections the gateway closed meanwhile
        usize most = 0;     // connections the gateway held at most
        f64 seconds = 0.0;  // until the last browser was done
    };

    SlowUpgrades SlowUpgradesBeside(Gateway& g, webtest::DripFlood& flood, usize full, i64 settleMs)
    {
        SlowUpgrades result;
        result.filled = HoldTable(flood, [&] { g.Tick(); }, [&] { return g.Count(); }, full, settleMs);
        core::Stopwatch took;
        const std::vector<std::string> heads = SlowClientsAtOnce(
            150, 13, g.Port(), FourPieces(UpgradeRequest(g.Port())),
            [&] {
                result.reopened += flood.Step();
                g.Tick();
                result.most = std::max(result.most, g.Count());
            },
            [](const std::string& input) { return input.find("\r\n\r\n") != std::string::npos; });
        result.seconds = static_cast<f64>(took.Elapsed()) * 1e-9;
        for (const std::string& head : heads)
            result.upgraded += head.rfind("HTTP/1.1 101 ", 0) == 0 ? 1 : 0;
        return result;
    }

    // Reconnecting half-requests from eight and sixteen addresses, or from a hundred of one
    // connection each, hold every gateway slot; a browser whose upgrade request takes 1.5 s is
    // upgraded every time.
    TEST(WebSocketGatewayRoom, ASlowUpgradeIsAdmittedBesideReconnectingHalfRequests)
    {
        struct Case
        {
            usize addresses;
            usize each;
            int attempts;
        };
        for (const Case& c : {Case{8, 10, 3}, Case{16, 10, 3}, Case{100, 1, 1}})
        {
            SCOPED_TRACE(c.addresses);
            Gateway g;
            webtest::HalfRequestFlood flood(g.Port(), 10, c.addresses, c.each);
            core::Stopwatch clock;
            while (g.Count() < web::WebSocketServer::kMaxConnections && !Past(clock, 5000))
            {
                flood.Step();
                g.Tick();
            }
            ASSERT_EQ(g.Count(), web::WebSocketServer::kMaxConnections);
            usize upgraded = 0;
            usize reopened = 0;
            usize most = 0;
            for (int attempt = 0; attempt < c.attempts; ++attempt)
            {
                // The browser keeps its side open after the 101: the client stops at the answer's head.
                net::TcpStream browser = webtest::ConnectFrom(200, g.Port());
                const std::vector<std::string> pieces = SlowRequest(UpgradeRequest(g.Port()));
                usize next = 0;
                std::string input;
                core::Stopwatch sinceLast;
                core::Stopwatch limit;
                bool closed = false;
                while (input.find("\r\n\r\n") == std::string::npos && !closed && !Past(limit, 10000))
                {
                    reopened += flood.Step();
                    g.Tick();
                    most = std::max(most, g.Count());
                    if (next < pieces.size() && browser.PollConnect() == 1 && (next == 0 || Past(sinceLast, 300)))
                    {
                        closed = browser.Send(Bytes(pieces[next])) != static_cast<i64>(pieces[next].size());
                        ++next;
                        sinceLast.Restart();
                    }
                    u8 buffer[1024];
                    const i64 n = next > 0 ? browser.Receive(core::Span<u8>(buffer, sizeof(buffer))) : 0;
                    closed = closed || n < 0;
                    if (n > 0)
                        input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
                    platform::Sleep(0);
                }
                upgraded += input.rfind("HTTP/1.1 101 ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(upgraded, static_cast<usize>(c.attempts));
            EXPECT_GE(reopened, 3u);
            EXPECT_LE(most, web::WebSocketServer::kMaxConnections);
        }
    }

    // The gateway beside addresses of one connection each that post a body they never finish
    // (the largest declared length it takes, four bytes every 100 ms), enough to fill its table
    // and more: thirteen browsers whose upgrade takes 1.5 s in four pieces come at once and are
    // upgraded.
    TEST(WebSocketGatewayRoom, ASlowUpgradeIsAdmittedBesideBodiesDrippedIntoLengthsNeverReached)
    {
        for (usize drippers : {usize(web::WebSocketServer::kMaxConnections), usize(100)})
        {
            SCOPED_TRACE(drippers);
            Gateway g;
            webtest::BodyDrip flood(g.Port(), 10, drippers, 4096);
            const SlowUpgrades run = SlowUpgradesBeside(g, flood, web::WebSocketServer::kMaxConnections, 0);
            ASSERT_EQ(run.filled, web::WebSocketServer::kMaxConnections);
            std::printf("[ figures  ] %zu drippers: the slow upgrades admitted %zu of 13, %zu reopened\n", drippers, run.upgraded,
                        run.reopened);
            EXPECT_GE(run.upgraded, 12u);
            EXPECT_GE(run.reopened, 10u);
            EXPECT_LE(run.most, web::WebSocketServer::kMaxConnections);
        }
    }

    // The gateway beside addresses of one connection each that drip header lines into a head
    // they never end, 32 (half its table), as many as its table holds and 100 (36 waiting in the
    // backlog), their heads begun with the request and Host lines alone or with eight lines more
    // (a newcomer then outruns a slow upgrade's first piece): once they have dripped a second,
    // thirteen browsers whose upgrade takes 1.5 s in four pieces come at once and are upgraded.
    TEST(WebSocketGatewayRoom, ASlowUpgradeIsAdmittedBesideHeadsDrippedLineByLine)
    {
        struct Case
        {
            usize drippers;
            usize openingLines;
        };
        const usize table = web::WebSocketServer::kMaxConnections;
        for (const Case& c : {Case{32, 0}, Case{table, 0}, Case{32, 8}, Case{100, 0}, Case{100, 8}})
        {
            SCOPED_TRACE(c.drippers);
            SCOPED_TRACE(c.openingLines);
            Gateway g;
            webtest::HeaderDrip flood(g.Port(), 10, c.drippers, c.openingLines);
            const SlowUpgrades run = SlowUpgradesBeside(g, flood, std::min(c.drippers, table), 1000);
            ASSERT_EQ(run.filled, std::min(c.drippers, table));
            std::printf("[ figures  ] %zu header drippers opening with %zu lines: the slow upgrades admitted %zu of 13 in %.1f s, "
                        "%zu reopened\n",
                        c.drippers, c.openingLines, run.upgraded, run.seconds, run.reopened);
            EXPECT_GE(run.upgraded, 12u);
            EXPECT_LT(run.seconds, 6.0);
            EXPECT_LE(run.most, table);
        }
    }

    // Upgraded connections that never join: `each` from every one of `addresses` addresses
    // (127.0.0.`first` on) upgrade and then only ping, every 100 ms; one the gateway closes
    // comes back at once.
    class UpgradeFlood
    {
    public:
        UpgradeFlood(u16 port, u32 first, usize addresses, usize each) : m_port(port)
        {
            for (usize a = 0; a < addresses; ++a)
            {
                for (usize i = 0; i < each; ++i)
                    m_slots.push_back(Slot{first + static_cast<u32>(a), webtest::ConnectFrom(first + static_cast<u32>(a), port), false, core::Stopwatch()});
            }
        }

        // Sends what is due, reopens what the gateway closed; the reopen count.
        usize Step()
        {
            usize reopened = 0;
            const std::string request = UpgradeRequest(m_port);
            const wstest::Bytes ping = wstest::Frame(0x89, "p", true);
            for (Slot& slot : m_slots)
            {
                if (slot.socket.PollConnect() == 1 && (!slot.sent || Past(slot.sinceSent, 100)))
                {
                    const core::Span<const u8> bytes = slot.sent ? wstest::Span(ping) : Bytes(request);
                    slot.sent = slot.sent || slot.socket.Send(bytes) == static_cast<i64>(bytes.Size());
                    slot.sinceSent.Restart();
                }
                u8 buffer[512];
                i64 n = 0;
                while ((n = slot.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)))) > 0)
                {
                }
                if (n >= 0 && slot.socket.PollConnect() >= 0)
                    continue;
                slot.socket = webtest::ConnectFrom(slot.address, m_port);
                slot.sent = false;
                ++reopened;
            }
            return reopened;
        }

    private:
        struct Slot
        {
            u32 address = 0;
            net::TcpStream socket;
            bool sent = false;
            core::Stopwatch sinceSent;
        };
        u16 m_port;
        std::vector<Slot> m_slots;
    };

    // Eight or sixteen addresses open upgraded connections that never join, a share of the table
    // each, and come back whenever one is closed: they hold every slot, yet a browser that joins
    // the game behind the gateway gets in every time.
    TEST(WebSocketGatewayRoom, ABrowserJoinsBesideAddressesOfUpgradesThatNeverJoin)
    {
        for (usize addresses : {usize(8), usize(16)})
        {
            SCOPED_TRACE(addresses);
            Gateway g;
            net::PeerManager server(&g.gateway, net::PeerTransportSettings{});
            server.SetListening(true);
            UpgradeFlood flood(g.Port(), 10, addresses, web::WebSocketServer::kMaxConnectionsPerAddress);
            core::Stopwatch clock;
            while (g.Count() < web::WebSocketServer::kMaxConnections && !Past(clock, 5000))
            {
                flood.Step();
                server.Tick(1.0f);
            }
            ASSERT_EQ(g.Count(), web::WebSocketServer::kMaxConnections);
            usize joined = 0;
            usize reopened = 0;
            usize most = 0;
            const usize attempts = 16;
            for (usize attempt = 0; attempt < attempts; ++attempt)
            {
                web::WebSocketTransport socket(core::DefaultAllocator(), wstest::Options(g.Port()));
                net::PeerManager client(&socket, net::PeerTransportSettings{});
                const u32 serverPeer = client.Connect(net::NetAddress{web::WebSocketTransport::kServerAddress});
                core::Stopwatch limit;
                bool in = false;
                while (!in && socket.ErrorText().IsEmpty() && !Past(limit, 3000))
                {
                    reopened += flood.Step();
                    server.Tick(1.0f);
                    client.Tick(1.0f);
                    most = std::max(most, g.Count());
                    const net::Peer* peer = client.FindPeer(serverPeer);
                    in = peer != nullptr && peer->state == net::PeerState::Connected;
                    platform::Sleep(0);
                }
                joined += in ? 1 : 0;
                client.DisconnectAll();
                client.Tick(1.0f);
            }
            EXPECT_EQ(joined, attempts);
            EXPECT_GE(reopened, attempts);
            EXPECT_LE(most, web::WebSocketServer::kMaxConnections);
            std::printf("[ figures  ] %zu addresses of upgrades: browsers joined %zu of %zu, %zu reopened\n", addresses, joined, attempts,
                        reopened);
        }
    }

    // A browser the peer transport took in is finished: half-requests from its own address, past
    // the address's share, close their own oldest and never it, though it is the oldest there.
    TEST(WebSocketGatewayRoom, APeerTheTransportTookInIsNotGivenUpForItsAddresssNewcomers)
    {
        Gateway g;
        net::PeerManager server(&g.gateway, net::PeerTransportSettings{});
        server.SetListening(true);
        web::WebSocketTransport socket(core::DefaultAllocator(), wstest::Options(g.Port()));
        net::PeerManager client(&socket, net::PeerTransportSettings{});
        const u32 serverPeer = client.Connect(net::NetAddress{web::WebSocketTransport::kServerAddress});
        auto tick = [&] {
            server.Tick(1.0f);
            client.Tick(1.0f);
        };
        auto connected = [&] {
            const net::Peer* peer = client.FindPeer(serverPeer);
            return peer != nullptr && peer->state == net::PeerState::Connected;
        };
        ASSERT_TRUE(wstest::PumpUntil(tick, connected));
        // The browser connects from 127.0.0.1, as the flood does.
        webtest::HalfRequestFlood flood(g.Port(), 1, 1, 2 * web::WebSocketServer::kMaxConnectionsPerAddress);
        usize reopened = 0;
        core::Stopwatch clock;
        while (!Past(clock, 300))
        {
            reopened += flood.Step();
            tick();
            platform::Sleep(0);
        }
        EXPECT_GE(reopened, web::WebSocketServer::kMaxConnectionsPerAddress);
        EXPECT_TRUE(socket.IsOpen()) << std::string(socket.ErrorText().Data(), socket.ErrorText().Size());
        EXPECT_TRUE(connected());
        EXPECT_LE(g.Count(), web::WebSocketServer::kMaxConnectionsPerAddress);
    }

    // Four addresses open upgraded connections that never join, as many as they are let: each
    // holds its cap, an eighth of the table, its next one taking the place of its oldest, and
    // sixteen browsers from elsewhere all get in.
    TEST(WebSocketGatewayRoom, FourAddressesOfUpgradedConnectionsLeaveRoomForSixteenBrowsers)
    {
        Gateway g;
        const usize cap = web::WebSocketServer::kMaxConnectionsPerAddress;
        // Upgrades `count` connections from `address`, held in `held`; the upgraded ones.
        auto upgrade = [&](std::vector<std::unique_ptr<RawPeer>>& held, u32 address, usize count) {
            usize upgraded = 0;
            for (usize i = 0; i < count; ++i)
            {
                held.push_back(std::make_unique<RawPeer>(webtest::ConnectFrom(address, g.Port())));
                held.back()->Write(Bytes(UpgradeRequest(g.Port())));
                const std::string reply = held.back()->ReadUntil([&] { g.Tick(); }, "\r\n\r\n");
                upgraded += reply.rfind("HTTP/1.1 101 ", 0) == 0 ? 1 : 0;
            }
            return upgraded;
        };
        std::vector<std::unique_ptr<RawPeer>> attackers;
        usize held = 0;
        usize replaced = 0;
        for (u32 address = 10; address < 14; ++address)
        {
            const usize first = attackers.size();
            held += upgrade(attackers, address, cap);
            // Past its cap the address's next one is upgraded in the place of its oldest.
            held += upgrade(attackers, address, 1) - 1;
            replaced += attackers[first]->ClosedWhile([&] { g.Tick(); }) ? 1 : 0;
        }
        EXPECT_EQ(held, 4 * cap);
        EXPECT_EQ(replaced, 4u);
        EXPECT_EQ(g.Count(), 4 * cap);
        std::vector<std::unique_ptr<RawPeer>> browsers;
        usize admitted = 0;
        for (u32 address = 100; address < 116; ++address)
            admitted += upgrade(browsers, address, 1);
        EXPECT_EQ(admitted, 16u);
        EXPECT_EQ(g.Count(), 4 * cap + 16);
        std::printf("[ figures  ] browsers admitted %zu of 16; the four addresses hold %zu\n", admitted, held);
    }
} // namespace
