#include "LoopbackSource.h"
#include "WebSocketTestSupport.h"

#include "Net/PeerManager.h"
#include "Web/Tls.h"

#include <algorithm>
#include <thread>

namespace
{
    using namespace wstest;

    const web::SelfSignedCertificate& Localhost()
    {
        static web::SelfSignedCertificate certificate = [] {
            web::SelfSignedCertificate made;
            core::WideString error;
            EXPECT_TRUE(web::MakeSelfSignedCertificate("localhost", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), made, error))
                << error.CStr();
            return made;
        }();
        return certificate;
    }

    // A gateway on free ports and what its Receive handed out.
    struct Gateway
    {
        std::unique_ptr<web::WebSocketGateway> gateway;
        std::vector<std::pair<u64, std::string>> received;

        explicit Gateway(web::TlsBackend* tls = nullptr, const web::TlsServerSettings* settings = nullptr)
            : gateway(std::make_unique<web::WebSocketGateway>(core::DefaultAllocator(), u16(0), u16(0), tls, settings))
        {
        }

        void Tick()
        {
            net::NetAddress from;
            core::Array<u8> buffer;
            while (gateway->Receive(from, buffer))
                received.emplace_back(from.value, Text(buffer));
        }

        u16 Port() const { return gateway->WebSocketPort(); }
    };

    const u64 kPeer = web::WebSocketGateway::kWebSocketPeerBit;

    // A browser stand-in from 127.0.0.`source` that has completed the upgrade; `extra` rides in
    // the request's write.
    struct Browser
    {
        RawPeer peer;
        std::string reply;

        Browser(Gateway& g, const std::string& extra = {}, u32 source = 1) : peer(webtest::ConnectFrom(source, g.Port()))
        {
            std::string request(web::MakeUpgradeRequest("/", "127.0.0.1", g.Port(), "dGhlIHNhbXBsZSBub25jZQ==").CStr());
            peer.Write(Span(request + extra));
            reply = peer.ReadUntil([&] { g.Tick(); }, "\r\n\r\n");
        }

        // What came after the 101 answer.
        std::string After() const { return peer.Input().substr(peer.Input().find("\r\n\r\n") + 4); }
    };

    TEST(WebSocketGateway, CarriesTheClientTransportsDatagramsBothWaysWithCountingIds)
    {
        Gateway g;
        ASSERT_TRUE(g.gateway->IsOpen());
        ASSERT_NE(g.Port(), 0);
        ASSERT_NE(g.gateway->UdpPort(), 0);
        web::WebSocketTransport one(core::DefaultAllocator(), Options(g.Port()));
        one.Send(net::NetAddress{}, Span(std::string("hello from one")));
        net::NetAddress from;
        core::Array<u8> buffer;
        std::vector<std::string> atOne;
        auto step = [&] {
            g.Tick();
            while (one.Receive(from, buffer))
                atOne.push_back(Text(buffer));
        };
        ASSERT_TRUE(PumpUntil(step, [&] { return !g.received.empty(); }));
        EXPECT_EQ(g.received[0], std::make_pair(kPeer | 1, std::string("hello from one")));
        EXPECT_TRUE(one.IsReady());
        g.gateway->Send(net::NetAddress{kPeer | 1}, Span(std::string("welcome")));
        ASSERT_TRUE(PumpUntil(step, [&] { return !atOne.empty(); }));
        EXPECT_EQ(atOne, std::vector<std::string>{"welcome"});

        // A second client, and a reconnect, get new ids.
        for (u64 id : {2u, 3u})
        {
            web::WebSocketTransport other(core::DefaultAllocator(), Options(g.Port()));
            other.Send(net::NetAddress{}, Span(std::string("again")));
            g.received.clear();
            PumpUntil(
                [&] {
                    g.Tick();
                    other.Receive(from, buffer);
                },
                [&] { return !g.received.empty(); });
            ASSERT_EQ(g.received.size(), 1u);
            EXPECT_EQ(g.received[0].first, kPeer | id);
        }
        // The destroyed clients' close frames end their connections.
        PumpUntil(step, [&] { return g.gateway->Server().ConnectionCount() == 1; });
        EXPECT_EQ(g.gateway->Server().ConnectionCount(), 1u);

        // Forget closes with a close frame; later sends to the address go nowhere.
        g.gateway->Forget(net::NetAddress{kPeer | 1});
        g.gateway->Send(net::NetAddress{kPeer | 1}, Span(std::string("too late")));
        PumpUntil(step, [&] { return !one.IsOpen(); });
        EXPECT_EQ(Error(one), "the server closed the connection");
        EXPECT_EQ(atOne, std::vector<std::string>{"welcome"});
    }

    TEST(WebSocketGateway, WssCarriesDatagramsToAClientThatTrustsItsCertificate)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        web::TlsServerSettings settings;
        settings.certificateChainPem = Localhost().certificatePem;
        settings.privateKeyPem = Localhost().privateKeyPem;
        Gateway g(backend.Get(), &settings);
        ASSERT_TRUE(g.gateway->IsOpen()) << std::string(g.gateway->Server().ErrorText().Data(), g.gateway->Server().ErrorText().Size());
        EXPECT_TRUE(g.gateway->Server().IsSecure());

        web::WebSocketConnectOptions trusting = Options(g.Port(), true);
        trusting.tlsBackend = backend.Get();
        trusting.verification = web::TlsVerification::FromPem(Localhost().certificatePem);
        web::WebSocketTransport client(core::DefaultAllocator(), trusting);
        client.Send(net::NetAddress{}, Span(std::string("secret move")));
        net::NetAddress from;
        core::Array<u8> buffer;
        std::vector<std::string> atClient;
        auto step = [&] {
            g.Tick();
            while (client.Receive(from, buffer))
                atClient.push_back(Text(buffer));
        };
        ASSERT_TRUE(PumpUntil(step, [&] { return !g.received.empty(); })) << Error(client);
        EXPECT_EQ(g.received[0].second, "secret move");
        g.gateway->Send(net::NetAddress{g.received[0].first}, Span(std::string("ack")));
        ASSERT_TRUE(PumpUntil(step, [&] { return !atClient.empty(); }));
        EXPECT_EQ(atClient[0], "ack");

        // By default the server must chain to the system's roots, which this one does not.
        web::WebSocketConnectOptions strict = Options(g.Port(), true);
        strict.tlsBackend = backend.Get();
        web::WebSocketTransport refused(core::DefaultAllocator(), strict);
        PumpUntil(
            [&] {
                g.Tick();
                refused.Receive(from, buffer);
            },
            [&] { return !refused.IsOpen(); });
        EXPECT_FALSE(refused.IsReady());
        EXPECT_NE(Error(refused).find("certificate"), std::string::npos) << Error(refused);

        // A plain ws client on the wss port gets no upgrade: the gateway drops it without a reply.
        web::WebSocketConnectOptions plain = Options(g.Port());
        plain.upgradeTimeout = 5.0f;
        web::WebSocketTransport wrongScheme(core::DefaultAllocator(), plain);
        PumpUntil(
            [&] {
                g.Tick();
                wrongScheme.Receive(from, buffer);
            },
            [&] { return !wrongScheme.IsOpen(); });
        EXPECT_FALSE(wrongScheme.IsReady());
    }

    TEST(WebSocketGateway, ANewGatewayGivesTenSecondsToUpgradeAndThirtyOfSilence)
    {
        web::WebSocketGateway gateway(core::DefaultAllocator(), 0, 0, nullptr, nullptr);
        ASSERT_TRUE(gateway.IsOpen());
        EXPECT_EQ(gateway.Server().HandshakeTimeLimit(), 10.0);
        EXPECT_EQ(gateway.Server().IdleTimeLimit(), 30.0);
    }

    TEST(WebSocketGateway, SetUpFailuresLeaveItClosedWithTheReason)
    {
        web::TlsServerSettings bad;
        bad.certificateChainPem = core::StringView("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        bad.privateKeyPem = Localhost().privateKeyPem;
        web::WebSocketGateway none(core::DefaultAllocator(), 0, 0, nullptr, &bad);
        EXPECT_FALSE(none.IsOpen());
        EXPECT_EQ(std::string(none.Server().ErrorText().Data(), none.Server().ErrorText().Size()), "wss needs a TLS backend, and none was given");

        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::TlsStream> trial = backend->CreateServerStream(bad);
        ASSERT_EQ(trial->State(), web::TlsState::Failed);
        web::WebSocketGateway rejected(core::DefaultAllocator(), 0, 0, backend.Get(), &bad);
        EXPECT_FALSE(rejected.IsOpen());
        EXPECT_EQ(rejected.Server().ErrorText(), trial->LastError());
        EXPECT_FALSE(rejected.Server().ErrorText().IsEmpty());
    }

    TEST(WebSocketGateway, BrowsersThatBreakTheProtocolAreClosedWithTheRightReply)
    {
        const std::string bad(reinterpret_cast<const char*>(web::MakeBadRequestReply().Data()), web::MakeBadRequestReply().Size());
        struct Case
        {
            const char* name;
            std::string sent;
            std::string reply; // everything the gateway writes before closing
        };
        std::string wrongVersion(web::MakeUpgradeRequest("/", "h", 1, "dGhlIHNhbXBsZSBub25jZQ==").CStr());
        wrongVersion.replace(wrongVersion.find("Version: 13"), 11, "Version: 12");
        const Case cases[] = {
            {"tls hello on a ws port", std::string("\x16\x03\x01\x00\x05hello", 10), ""},
            {"lower-case method", "get / HTTP/1.1\r\n\r\n", ""},
            {"wrong version", wrongVersion, bad},
            {"not an upgrade", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", bad},
            {"malformed head", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", bad},
        };
        for (const Case& c : cases)
        {
            Gateway g;
            RawPeer peer = RawPeer::Connect(g.Port());
            peer.Write(Span(c.sent));
            EXPECT_TRUE(peer.ClosedWhile([&] { g.Tick(); })) << c.name;
            EXPECT_EQ(peer.Input(), c.reply) << c.name;
        }

        // After an upgrade: frames that break the protocol are answered with a close of status
        // 1002 (a control frame over 125 bytes among them, never ponged); frames it does not take
        // close the connection without one.
        const Bytes protocolError = Frame(0x88, std::string("\x03\xEA", 2), false);
        const std::string closed1002(protocolError.begin(), protocolError.end());
        const std::tuple<const char*, Bytes, std::string> refused[] = {
            {"unmasked", Frame(0x82, "x", false), closed1002},
            {"fragment", Frame(0x02, "x", true), closed1002},
            {"ping of 126 bytes", Frame(0x89, std::string(126, 'p'), true), closed1002},
            {"close of 126 bytes", Frame(0x88, std::string(126, 'c'), true), closed1002},
            {"text", Frame(0x81, "x", true), ""},
            {"unknown opcode", Frame(0x83, "x", true), ""},
        };
        for (const auto& [name, frame, after] : refused)
        {
            Gateway g;
            Browser browser(g, std::string(frame.begin(), frame.end()));
            EXPECT_EQ(browser.reply.rfind("HTTP/1.1 101 ", 0), 0u) << name;
            EXPECT_TRUE(browser.peer.ClosedWhile([&] { g.Tick(); })) << name;
            EXPECT_EQ(browser.After(), after) << name;
            EXPECT_TRUE(g.received.empty()) << name;
        }
        // A datagram in the same write in front of a broken frame still arrives.
        {
            Gateway g;
            Bytes good = Frame(0x82, "in front", true);
            Bytes broken = Frame(0x89, std::string(126, 'p'), true);
            Browser browser(g, std::string(good.begin(), good.end()) + std::string(broken.begin(), broken.end()));
            EXPECT_TRUE(browser.peer.ClosedWhile([&] { g.Tick(); }));
            ASSERT_EQ(g.received.size(), 1u);
            EXPECT_EQ(g.received[0].second, "in front");
            EXPECT_EQ(browser.After(), closed1002);
        }
        // A ping of exactly 125 bytes is ponged with the same bytes.
        Gateway g;
        Browser browser(g, [] {
            Bytes ping = Frame(0x89, std::string(125, 'p'), true);
            return std::string(ping.begin(), ping.end());
        }());
        Bytes pong = Frame(0x8A, std::string(125, 'p'), false);
        const std::string expected(pong.begin(), pong.end());
        const usize headEnd = browser.peer.Input().find("\r\n\r\n") + 4;
        browser.peer.ReadWhile([&] { g.Tick(); }, headEnd + expected.size());
        EXPECT_EQ(browser.After(), expected);
    }

    TEST(WebSocketGateway, AnUpgradeRequestsBodyIsTakenUpTo4096Bytes)
    {
        const std::string bad(reinterpret_cast<const char*>(web::MakeBadRequestReply().Data()), web::MakeBadRequestReply().Size());
        // The over-long one is refused on its head's word, before its body would be read.
        const std::tuple<usize, bool, const char*> cases[] = {
            {4096, true, "HTTP/1.1 101 "},
            {4097, false, ""},
        };
        for (const auto& [length, sendBody, expected] : cases)
        {
            Gateway g;
            std::string request(web::MakeUpgradeRequest("/", "127.0.0.1", g.Port(), "dGhlIHNhbXBsZSBub25jZQ==").CStr());
            request.insert(request.size() - 2, "Content-Length: " + std::to_string(length) + "\r\n");
            if (sendBody)
                request += std::string(length, 'b');
            RawPeer peer = RawPeer::Connect(g.Port());
            peer.Write(Span(request));
            if (sendBody)
            {
                EXPECT_EQ(peer.ReadUntil([&] { g.Tick(); }, "\r\n\r\n").rfind(expected, 0), 0u) << length;
                continue;
            }
            EXPECT_TRUE(peer.ClosedWhile([&] { g.Tick(); })) << length;
            EXPECT_EQ(peer.Input(), bad) << length;
        }
    }

    TEST(WebSocketGateway, FramesBehindTheRequestAreReadPingsPongedAndClosesAnswered)
    {
        Gateway g;
        std::string extra;
        for (const Bytes& f : {Frame(0x82, "in the same write", true), Frame(0x89, "ping payload", true), Frame(0x82, "after ping", true),
                               Frame(0x88, "", true), Frame(0x82, "after close", true)})
            extra.append(f.begin(), f.end());
        Browser browser(g, extra);
        EXPECT_TRUE(browser.peer.ClosedWhile([&] { g.Tick(); }));
        ASSERT_EQ(g.received.size(), 2u);
        EXPECT_EQ(g.received[0], std::make_pair(kPeer | 1, std::string("in the same write")));
        EXPECT_EQ(g.received[1].second, "after ping");
        Bytes pong = Frame(0x8A, "ping payload", false);
        Bytes close = Frame(0x88, "", false);
        EXPECT_EQ(browser.After(), std::string(pong.begin(), pong.end()) + std::string(close.begin(), close.end()));
    }

    // Nothing is sent to a connection before its upgrade; Forget closes one with a close frame.
    TEST(WebSocketGateway, NothingGoesBeforeTheUpgradeAndForgetSendsAClose)
    {
        Gateway g;
        const std::string request(web::MakeUpgradeRequest("/", "127.0.0.1", g.Port(), "dGhlIHNhbXBsZSBub25jZQ==").CStr());
        RawPeer browser = RawPeer::Connect(g.Port());
        browser.Write(Span(request.substr(0, 8)));
        EXPECT_TRUE(PumpUntil([&] { g.Tick(); }, [&] { return g.gateway->Server().ConnectionCount() == 1; }));
        for (int i = 0; i < 20; ++i)
            g.Tick(); // the request's start is read
        g.gateway->Send(net::NetAddress{kPeer | 1}, Span(std::string("too early")));
        browser.Write(Span(request.substr(8)));
        EXPECT_EQ(browser.ReadUntil([&] { g.Tick(); }, "\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);

        g.gateway->Forget(net::NetAddress{kPeer | 1});
        EXPECT_TRUE(browser.ClosedWhile([&] { g.Tick(); }));
        const Bytes close = Frame(0x88, "", false);
        EXPECT_EQ(browser.Input().substr(browser.Input().find("\r\n\r\n") + 4), std::string(close.begin(), close.end()));
        g.gateway->Send(net::NetAddress{kPeer | 1}, Span(std::string("too late"))); // dropped
        g.Tick();
        EXPECT_EQ(g.gateway->Server().ConnectionCount(), 0u);
    }

    TEST(WebSocketGateway, HandshakesAndSilencesAreTimedOut)
    {
        Gateway g;
        g.gateway->Server().SetTimeLimits(0.05, 0.05);
        RawPeer silent = RawPeer::Connect(g.Port());
        silent.Write(Span(std::string("GET / HT")));
        EXPECT_TRUE(silent.ClosedWhile([&] { g.Tick(); }, 2000));
        EXPECT_EQ(silent.Input(), "");

        Browser quiet(g);
        EXPECT_EQ(quiet.reply.rfind("HTTP/1.1 101 ", 0), 0u);
        EXPECT_TRUE(quiet.peer.ClosedWhile([&] { g.Tick(); }, 2000));
        EXPECT_EQ(quiet.After(), "");
    }

    // Connection ids count from 1, so the i-th browser a fresh gateway took (from 0) joins as
    // the peer transport would have it.
    void Join(Gateway& g, usize i)
    {
        g.gateway->Joined(net::NetAddress{kPeer | static_cast<u64>(i + 1)});
    }

    TEST(WebSocketGateway, ConnectionsOverTheCapAreClosedAtOnceWhenEveryOneHasJoined)
    {
        Gateway g;
        std::vector<std::unique_ptr<Browser>> held;
        // From as many addresses as it takes for each to stay within its own cap.
        for (usize i = 0; i < web::WebSocketServer::kMaxConnections; ++i)
        {
            held.push_back(std::make_unique<Browser>(g, std::string(), 1 + static_cast<u32>(i / web::WebSocketServer::kMaxConnectionsPerAddress)));
            ASSERT_EQ(held.back()->reply.rfind("HTTP/1.1 101 ", 0), 0u) << i;
            Join(g, i);
        }
        ASSERT_EQ(g.gateway->Server().ConnectionCount(), web::WebSocketServer::kMaxConnections);
        RawPeer extra(webtest::ConnectFrom(100, g.Port()));
        EXPECT_TRUE(extra.ClosedWhile([&] { g.Tick(); }));
        EXPECT_EQ(g.gateway->Server().ConnectionCount(), web::WebSocketServer::kMaxConnections);

        // One leaves; a newcomer is then admitted and upgraded.
        held[0]->peer.Close();
        PumpUntil([&] { g.Tick(); }, [&] { return g.gateway->Server().ConnectionCount() < web::WebSocketServer::kMaxConnections; });
        Browser late(g);
        EXPECT_EQ(late.reply.rfind("HTTP/1.1 101 ", 0), 0u);
    }

    // Sockets from one address that send a first letter and no more hold at most eight slots: each
    // newcomer past that closes the oldest, and a browser from the same address still gets in.
    TEST(WebSocketGateway, OneAddressHoldsAtMostEightUnfinishedConnections)
    {
        for (usize holders : {usize(20), web::WebSocketServer::kMaxConnections})
        {
            SCOPED_TRACE(holders);
            Gateway g;
            std::vector<std::unique_ptr<RawPeer>> stalled;
            for (usize i = 0; i < holders; ++i)
            {
                stalled.push_back(std::make_unique<RawPeer>(RawPeer::Connect(g.Port())));
                stalled.back()->Write(Span(std::string("G")));
                PumpUntil([&] { g.Tick(); }, [&] { return g.gateway->Server().AcceptCount() == i + 1; });
            }
            g.Tick();
            EXPECT_EQ(g.gateway->Server().ConnectionCount(), web::WebSocketServer::kMaxUnfinishedPerAddress);
            // The oldest went first; the newest are still held.
            EXPECT_TRUE(stalled.front()->ClosedWhile([&] { g.Tick(); }, 200));
            EXPECT_FALSE(stalled.back()->ClosedWhile([&] { g.Tick(); }, 20));
            Browser browser(g);
            EXPECT_EQ(browser.reply.rfind("HTTP/1.1 101 ", 0), 0u);
            EXPECT_EQ(g.gateway->Server().ConnectionCount(), web::WebSocketServer::kMaxUnfinishedPerAddress);
        }
    }

    // Joined connections hold a bounded number of slots per address: one address opening every
    // slot leaves room for browsers from elsewhere, and past its cap its own newcomer is refused.
    TEST(WebSocketGateway, OneAddressHoldsABoundedNumberOfJoinedConnections)
    {
        const usize cap = web::WebSocketServer::kMaxConnectionsPerAddress;
        for (usize holders : {usize(20), web::WebSocketServer::kMaxConnections})
        {
            SCOPED_TRACE(holders);
            Gateway g;
            std::vector<std::unique_ptr<Browser>> held;
            usize upgraded = 0;
            usize refused = 0;
            for (usize i = 0; i < holders; ++i)
            {
                if (held.size() < cap)
                {
                    held.push_back(std::make_unique<Browser>(g, std::string(), 2));
                    upgraded += held.back()->reply.rfind("HTTP/1.1 101 ", 0) == 0 ? 1 : 0;
                    Join(g, held.size() - 1);
                    continue;
                }
                // Past the cap the address's newcomer is closed at once, before it says a word.
                RawPeer extra(webtest::ConnectFrom(2, g.Port()));
                refused += extra.ClosedWhile([&] { g.Tick(); }) ? 1 : 0;
            }
            EXPECT_EQ(upgraded, std::min(holders, cap));
            EXPECT_EQ(refused, holders - std::min(holders, cap));
            g.Tick();
            EXPECT_EQ(g.gateway->Server().ConnectionCount(), std::min(holders, cap));
            // Twelve browsers from twelve other addresses all get in.
            std::vector<std::unique_ptr<Browser>> browsers;
            usize admitted = 0;
            for (u32 source = 3; source < 15; ++source)
            {
                browsers.push_back(std::make_unique<Browser>(g, std::string(), source));
                admitted += browsers.back()->reply.rfind("HTTP/1.1 101 ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(admitted, 12u);
            // What the holder got is still held, and still works: a ping is answered.
            held.front()->peer.Write(Span(Frame(0x89, "hi", true)));
            EXPECT_NE(held.front()->peer.ReadWhile([&] { g.Tick(); }, held.front()->peer.Input().size() + 4).find('\x8A'), std::string::npos);
        }
    }

    TEST(WebSocketGateway, OneTickAcceptsAtMost64Connections)
    {
        for (usize waiting : {usize(100), usize(200)})
        {
            SCOPED_TRACE(waiting);
            Gateway g;
            std::vector<RawPeer> peers;
            for (usize i = 0; i < waiting; ++i)
                peers.push_back(RawPeer::Connect(g.Port()));
            platform::Sleep(50);
            web::WebSocketServer& server = g.gateway->Server();
            for (usize tick = 1; server.AcceptCount() < waiting && tick < 10; ++tick)
            {
                server.BeginTick();
                for (int poll = 0; poll < 3; ++poll)
                    server.Poll();
                EXPECT_EQ(server.AcceptCount(), std::min(waiting, tick * web::WebSocketServer::kMaxAcceptsPerTick));
            }
            EXPECT_EQ(server.AcceptCount(), waiting);
        }
    }

    // A browser that sends without pause is read for its budget once a tick, however many times
    // the tick asks (each Receive that finds the inbox empty polls again); StopReceiving ends its
    // reading for the rest of the tick. Counted in bytes read off the connection.
    TEST(WebSocketGateway, AConnectionIsReadForItsBudgetOncePerTick)
    {
        const usize budget = web::WebSocketServer::kMaxReadPerTick;
        for (usize flood : {4 * budget, 8 * budget})
        {
            SCOPED_TRACE(flood);
            Gateway g;
            Browser browser(g);
            const Bytes frame = Frame(0x82, std::string(1018, 'x'), true); // 1024 bytes on the wire
            Bytes all;
            for (usize i = 0; i < flood / frame.size(); ++i)
                all.insert(all.end(), frame.begin(), frame.end());
            // The socket buffers may not hold the whole flood: it is written beside the ticks.
            std::thread writer([&] { browser.peer.Write(Span(all)); });
            web::WebSocketServer& server = g.gateway->Server();
            usize messages = 0;
            usize ticks = 0;
            u64 most = 0;
            for (; ticks < 5000 && messages < flood / frame.size(); ++ticks)
            {
                platform::Sleep(2);
                const u64 before = server.BytesRead();
                g.gateway->BeginReceives();
                net::NetAddress from;
                core::Array<u8> buffer;
                while (g.gateway->Receive(from, buffer))
                    ++messages;
                most = std::max(most, server.BytesRead() - before);
            }
            writer.join();
            EXPECT_EQ(messages, flood / frame.size());
            EXPECT_EQ(most, budget);
            EXPECT_GE(ticks, flood / budget);
        }

        Gateway g;
        Browser browser(g);
        browser.peer.Write(Span(Frame(0x82, "first", true)));
        platform::Sleep(20);
        web::WebSocketServer& server = g.gateway->Server();
        g.gateway->BeginReceives();
        net::NetAddress from;
        core::Array<u8> buffer;
        ASSERT_TRUE(g.gateway->Receive(from, buffer));
        g.gateway->StopReceiving(from);
        const u64 stoppedAt = server.BytesRead();
        browser.peer.Write(Span(Frame(0x82, "second", true)));
        platform::Sleep(200); // past a delayed acknowledgement that holds the small write back
        EXPECT_FALSE(g.gateway->Receive(from, buffer));
        EXPECT_EQ(server.BytesRead(), stoppedAt);
        g.gateway->BeginReceives();
        ASSERT_TRUE(PumpUntil([] {}, [&] { return g.gateway->Receive(from, buffer); }));
        EXPECT_EQ(Text(buffer), "second");
    }

    // A joined WebSocket peer that floods: the peer transport takes its share of datagrams, tells
    // the gateway, and the gateway reads that connection no further in the tick.
    TEST(WebSocketGateway, AJoinedPeerIsReadNoFurtherOnceThePeerTransportHasItsShare)
    {
        Gateway g;
        net::PeerManager server(g.gateway.get(), net::PeerTransportSettings{});
        server.SetListening(true);
        web::WebSocketTransport socket(core::DefaultAllocator(), Options(g.Port()));
        net::PeerTransportSettings raised;
        raised.maxPacketsPerTick = 1u << 20;
        raised.maxDatagramBytes = 80;
        net::PeerManager client(&socket, raised);
        const u32 serverPeer = client.Connect(net::NetAddress{web::WebSocketTransport::kServerAddress});
        ASSERT_TRUE(PumpUntil(
            [&] {
                server.Tick(1.0f);
                client.Tick(1.0f);
            },
            [&] { return client.FindPeer(serverPeer) != nullptr && client.FindPeer(serverPeer)->state == net::PeerState::Connected; }));
        for (int i = 0; i < 20; ++i)
        {
            server.Tick(1.0f);
            client.Tick(1.0f);
            platform::Sleep(1);
        }
        net::NetEvent event;
        while (server.PollEvent(event))
        {
        }
        const u8 one = 1;
        for (int i = 0; i < 16000; ++i)
            client.Send(serverPeer, 3, core::Span<const u8>(&one, 1), net::SendMode::Unreliable);
        client.Tick(1.0f);
        // What the socket did not take at once leaves as the client's stream is pumped.
        for (int i = 0; i < 50; ++i)
        {
            net::NetAddress from;
            core::Array<u8> ignored;
            socket.Receive(from, ignored);
            platform::Sleep(2);
        }
        const u64 before = g.gateway->Server().BytesRead();
        const u64 dropsBefore = server.Counters().budgetDrops;
        server.Tick(1.0f);
        const u64 read = g.gateway->Server().BytesRead() - before;
        // The share's datagrams and the chunk they ended in, not the connection's whole budget.
        EXPECT_GE(read, u64(net::PeerManager::kMaxDatagramsPerAddressPerTick) * 20);
        EXPECT_LT(read, web::WebSocketServer::kMaxReadPerTick / 2);
        // Dropped: at most the rest of the 4 KiB chunk the share ended in (frames of 40 bytes and more).
        EXPECT_LE(server.Counters().budgetDrops - dropsBefore, 4096u / 40u);
        // The next ticks take the rest, a share each.
        server.Tick(1.0f);
        EXPECT_GT(g.gateway->Server().BytesRead() - before, read);
    }

    TEST(WebSocketGateway, AStreamOfUdpDatagramsLetsTheBrowsersInAfterARun)
    {
        Gateway g;
        Browser browser(g);
        Bytes frame = Frame(0x82, "from the browser", true);
        browser.peer.Write(Span(frame));
        net::UdpTransport sender(0);
        ASSERT_TRUE(sender.IsOpen());
        const u32 udpCount = web::WebSocketGateway::kMaxUdpRun + 16;
        for (u32 i = 0; i < udpCount; ++i)
            sender.Send(net::NetAddress::FromIpPort(0x7F000001u, g.gateway->UdpPort()), Span(std::to_string(i)));
        platform::Sleep(50);

        net::NetAddress from;
        core::Array<u8> buffer;
        std::vector<u64> order;
        for (u32 i = 0; i < udpCount + 1 && g.gateway->Receive(from, buffer); ++i)
            order.push_back(from.value);
        ASSERT_EQ(order.size(), udpCount + 1);
        for (u32 i = 0; i < web::WebSocketGateway::kMaxUdpRun; ++i)
            EXPECT_EQ(order[i] & kPeer, 0u) << i;
        EXPECT_EQ(order[web::WebSocketGateway::kMaxUdpRun], kPeer | 1);
        EXPECT_EQ(order.back() & kPeer, 0u);
        EXPECT_FALSE(g.gateway->Receive(from, buffer));
    }
} // namespace
