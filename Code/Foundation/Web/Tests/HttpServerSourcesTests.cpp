// The server under clients from many source addresses (127.0.0.x): a few addresses holding every
// slot with requests they never finish, or every event stream, leave room for everyone else; and
// a client with unread input still reads its whole answer.
#include "Web/HttpServer.h"

#include "LoopbackSource.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"

#include <gtest/gtest.h>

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

    bool Seconds(const core::Stopwatch& clock, i64 seconds)
    {
        return clock.Elapsed() > seconds * 1000000000;
    }

    // Connections that send a request's first letter and no more, `each` from every one of
    // `addresses` source addresses; one the server closes is opened again at once.
    class UnfinishedFlood
    {
    public:
        UnfinishedFlood(u16 port, u32 firstAddress, usize addresses, usize each) : m_port(port)
        {
            for (usize a = 0; a < addresses; ++a)
            {
                for (usize i = 0; i < each; ++i)
                    m_slots.push_back(Slot{firstAddress + static_cast<u32>(a), webtest::ConnectFrom(firstAddress + static_cast<u32>(a), port)});
            }
        }

        // Sends the first letters that can go, reopens what the server closed; the reopen count.
        usize Step()
        {
            usize reopened = 0;
            for (Slot& slot : m_slots)
            {
                if (!slot.sent && slot.socket.PollConnect() == 1)
                    slot.sent = slot.socket.Send(Bytes("G")) == 1;
                u8 buffer[256];
                if (!slot.sent || slot.socket.Receive(core::Span<u8>(buffer, sizeof(buffer))) >= 0)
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
        };
        u16 m_port;
        std::vector<Slot> m_slots;
    };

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
    TEST(HttpServerSources, LegitimateRequestsAreAnsweredWhileAFewAddressesHoldEverySlot)
    {
        struct Case
        {
            const char* label;
            usize addresses;
            usize each;
            usize requests;
        };
        const Case cases[] = {
            {"four addresses, eight each", 4, 8, 73},
            {"a hundred addresses, ten each", 100, 10, 69},
        };
        for (const Case& c : cases)
        {
            web::HttpServer server(core::DefaultAllocator());
            ASSERT_TRUE(server.Start(web::HttpServerSettings()));
            server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
            UnfinishedFlood flood(server.BoundPort(), 10, c.addresses, c.each);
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
    TEST(HttpServerSources, OneAddressHoldsOnlyItsShareOfEventStreams)
    {
        web::HttpServer server(core::DefaultAllocator());
        const web::HttpServerSettings settings;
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
        const usize share = static_cast<usize>(settings.maxEventStreamsPerSource);
        const usize total = static_cast<usize>(settings.maxEventStreams);
        // One address asks for every stream and gets its share.
        EXPECT_EQ(open(2, total), total - share);
        EXPECT_EQ(streams.size(), share);
        // Other addresses take the rest, a share each, up to the total.
        for (u32 address = 3; streams.size() < total; ++address)
            EXPECT_EQ(open(address, share), 0u) << address;
        EXPECT_EQ(streams.size(), total);
        EXPECT_EQ(server.EventStreamCount(), total);
        // The server is full: a newcomer from anywhere is answered 503.
        EXPECT_EQ(open(200, 1), 1u);
    }

    // A client whose input the server never reads (requests pipelined behind the first, or bytes
    // after it) still reads the whole answer however slowly it reads: the close resets nothing.
    TEST(HttpServerSources, AClientWithUnreadInputReadsItsWholeAnswer)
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
    TEST(HttpServerSources, TheDrainAfterAnAnswerEndsAtItsBounds)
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
