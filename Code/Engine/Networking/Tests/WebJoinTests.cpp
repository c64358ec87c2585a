#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include "Core/Platform/Platform.h"
#include "LocalHttpsServer.h"
#include "Net/TcpStream.h"
#include "Networking/WebJoins.h"
#include "TestPorts.h"
#include "Web/WebSocketGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace
{
    using namespace nettest;

    // A server session whose gateway listens on a port that was free, below the range the
    // system hands out to connections; should another test's listener still take it before the
    // gateway binds it, the session is made again on another (`asked`, when given, receives the
    // port of the session returned).
    core::UniquePtr<net::NetSession> ServerWithGateway(const net::TransportSettings& settings, u16* asked = nullptr,
                                                       web::TlsBackend* tls = nullptr,
                                                       const web::TlsServerSettings* credentials = nullptr)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const u16 port = webtest::FreeTcpPortBelowLocalRange();
            core::UniquePtr<net::NetSession> server = net::CreateServerSession(core::DefaultAllocator(), 0, false, settings, port, tls, credentials);
            if (server)
            {
                if (asked)
                    *asked = port;
                return server;
            }
        }
        return {};
    }

    // Real-time frames of a server and its clients on loopback, until `done` (bounded).
    bool Frames(net::NetSession& server, std::vector<net::NetSession*> clients, const std::function<bool()>& done,
                const std::function<void()>& step = {})
    {
        for (int frame = 0; frame < 3000; ++frame)
        {
            if (done())
                return true;
            if (step)
                step();
            server.Replicate();
            for (net::NetSession* client : clients)
                client->Replicate();
            server.PumpTransport(10.0f);
            for (net::NetSession* client : clients)
                client->PumpTransport(10.0f);
            platform::Sleep(1);
        }
        return done();
    }

    // A narrow link between a WebSocket client and the gateway: a TCP relay of the test's own that
    // passes at most `bytesPerFrame` each way a frame. What it has not passed yet stays in the
    // sockets' buffers and then in the sender's stream, as on a link that cannot carry the rate.
    class NarrowTcpRelay
    {
    public:
        NarrowTcpRelay(u16 serverPort, usize bytesPerFrame, u32 delayFrames)
            : m_listener(0, true), m_serverPort(serverPort), m_bytesPerFrame(bytesPerFrame), m_delayFrames(delayFrames)
        {
        }

        u16 Port() const { return m_listener.Port(); }
        // Bytes taken from the client and handed to the server so far.
        u64 Carried() const { return m_carried; }

        // One frame of the link: each way up to the frame's bytes go on.
        void Advance()
        {
            if (!m_client.IsOpen())
            {
                m_client = m_listener.Accept();
                if (!m_client.IsOpen())
                    return;
                m_server = net::TcpStream::Connect("127.0.0.1", m_serverPort);
            }
            ++m_frame;
            if (m_server.PollConnect() != 1)
                return;
            m_carried += Pass(m_client, m_server, m_toServer);
            Pass(m_server, m_client, m_toClient);
        }

    private:
        // Reads what the frame allows and sends what the other side takes; the rest waits here.
        struct Piece
        {
            u32 dueFrame;
            std::vector<u8> bytes;
        };

        usize Pass(net::TcpStream& from, net::TcpStream& to, std::vector<Piece>& held)
        {
            usize taken = 0;
            u8 buffer[4096];
            while (taken < m_bytesPerFrame)
            {
                const usize room = std::min(sizeof(buffer), m_bytesPerFrame - taken);
                const i64 count = from.Receive(core::Span<u8>(buffer, room));
                if (count <= 0)
                    break;
                held.push_back({m_frame + m_delayFrames, std::vector<u8>(buffer, buffer + count)});
                taken += static_cast<usize>(count);
            }
            while (!held.empty() && held.front().dueFrame <= m_frame)
            {
                std::vector<u8>& bytes = held.front().bytes;
                const i64 sent = to.Send(core::Span<const u8>(bytes.data(), bytes.size()));
                if (sent <= 0)
                    break;
                bytes.erase(bytes.begin(), bytes.begin() + sent);
                if (bytes.empty())
                    held.erase(held.begin());
            }
            return taken;
        }

        net::TcpListener m_listener;
        u16 m_serverPort;
        usize m_bytesPerFrame;
        u32 m_delayFrames;
        u32 m_frame = 0;
        net::TcpStream m_client;
        net::TcpStream m_server;
        std::vector<Piece> m_toServer;
        std::vector<Piece> m_toClient;
        u64 m_carried = 0;
    };

    // WebSocket clients on links that cannot carry their rate (200 reliable RPCs of a 60 Hz frame,
    // some 150 KB a second, against 10 to 100 KB a second), stock settings on both sides, for 60 s:
    // each sender's queue fills and its sends are refused, its connection and its link are kept,
    // and everything it was let queue arrives in order. What the sender's peer transport has sent
    // and the link has not carried yet (in its stream and the sockets' buffers) stays far below
    // what a stream may hold unsent: the packets in flight bound it. On a narrow link the way
    // holds seconds of the link; a resend sooner than that round trip would only queue a copy of
    // what it still carries, until nothing new gets through and the sender gives up its server.
    TEST(WebJoins, WebSocketClientsOnNarrowLinksAreSlowedNotDisconnected)
    {
        struct Link
        {
            const char* name;
            u32 kilobytesPerSecond;
            u32 delayFrames; // each way, on top of the rate
        };
        const Link links[] = {
            {"100 KB a second", 100, 0},
            {"100 KB a second, 83 ms each way", 100, 5},
            {"20 KB a second", 20, 0},
            {"10 KB a second", 10, 0},
        };
        constexpr f32 kFrameMs = 1000.0f / 60.0f;
        constexpr u32 kRate = 200;
        constexpr u32 kSendFrames = 3600;
        for (const Link& link : links)
        {
            SCOPED_TRACE(link.name);
            u16 gatewayPort = 0;
            core::UniquePtr<net::NetSession> server = ServerWithGateway(Settings(), &gatewayPort);
            ASSERT_TRUE(server);
            NarrowTcpRelay relay(gatewayPort, link.kilobytesPerSecond * 1000 / 60, link.delayFrames);
            core::UniquePtr<net::NetSession> client =
                net::JoinNetSession(core::DefaultAllocator(), "ws://127.0.0.1/", relay.Port(), Settings());
            ASSERT_TRUE(client);
            u32 delivered = 0;
            bool inOrder = true;
            server->Rpcs().Register("narrow", [&](u32, net::WireReader& reader) {
                inOrder = inOrder && reader.ReadU32() == delivered;
                ++delivered;
            });
            net::SessionTransport& transport = client->Transport();
            u32 sent = 0;
            u32 sendingFrames = 0;
            u64 refused = 0;
            u64 mostOnTheWay = 0; // the peer transport's bytes sent and not carried yet (framing not counted)
            for (u32 frame = 0; frame < kSendFrames + 6000; ++frame)
            {
                const bool joined = transport.LocalPeerId() != 0 && transport.MemberCount() == 1;
                if (!joined && (frame > 300 || sendingFrames != 0))
                    break;
                if (joined && sendingFrames < kSendFrames)
                {
                    ++sendingFrames;
                    for (u32 r = 0; r < kRate; ++r, ++sent)
                    {
                        const u32 sequence = sent;
                        if (net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "narrow",
                                                     [sequence](net::WireWriter& writer) { writer.WriteU32(sequence); },
                                                     net::SendMode::Reliable) != core::ErrorCode::Ok)
                        {
                            ++refused; // its queue is full: it tries again next frame
                            break;
                        }
                    }
                }
                server->PumpTransport(kFrameMs);
                client->PumpTransport(kFrameMs);
                relay.Advance();
                const u64 bytesSent = transport.Peers().Stats(transport.ServerPeer()).bytesSent;
                mostOnTheWay = std::max(mostOnTheWay, bytesSent > relay.Carried() ? bytesSent - relay.Carried() : 0u);
                if (sendingFrames == kSendFrames && delivered == sent)
                    break;
            }
            std::printf("[narrow ws] %-32s delivered %u of %u, refused %llu frames, at most %llu bytes on the way\n", link.name,
                        delivered, sent, static_cast<unsigned long long>(refused), static_cast<unsigned long long>(mostOnTheWay));
            EXPECT_EQ(sendingFrames, kSendFrames);
            EXPECT_GT(refused, 0u);
            EXPECT_EQ(delivered, sent);
            EXPECT_TRUE(inOrder);
            EXPECT_EQ(transport.MemberCount(), 1u);
            EXPECT_EQ(server->Transport().MemberCount(), 1u);
            EXPECT_LT(mostOnTheWay, web::kMaxUnsentBytes / 8);
            client.Reset();
            server.Reset();
        }
    }

    TEST(WebJoins, AServerWithAGatewayReplicatesToWebSocketAndUdpClients)
    {
        u16 gatewayPort = 0;
        core::UniquePtr<net::NetSession> server = ServerWithGateway(Settings(), &gatewayPort);
        ASSERT_TRUE(server);
        EXPECT_EQ(server->GatewayPort(), gatewayPort);
        ASSERT_NE(server->LocalPort(), 0);
        core::UniquePtr<net::NetSession> overWeb = net::JoinNetSession(core::DefaultAllocator(), "ws://127.0.0.1/", gatewayPort, Settings());
        core::UniquePtr<net::NetSession> overUdp = net::JoinNetSession(core::DefaultAllocator(), "127.0.0.1", server->LocalPort(), Settings());
        ASSERT_TRUE(overWeb);
        ASSERT_TRUE(overUdp);
        EXPECT_EQ(overWeb->LocalPort(), 0);

        scene::SceneManager manager(core::DefaultAllocator());
        scene::Scene* serverScene = manager.CreateScene("server", true);
        scene::Scene* webScene = manager.CreateScene("web", false);
        EquipScene(*serverScene);
        EquipScene(*webScene);
        scene::EntityHandle mover = Networked(*serverScene, "mover", 0.0f, 0);
        server->SetScene(serverScene);
        overWeb->SetScene(webScene);

        ASSERT_TRUE(Frames(*server, {overWeb.Get(), overUdp.Get()}, [&] {
            return server->Transport().MemberCount() == 2 && overWeb->Transport().LocalPeerId() != 0 &&
                   overUdp->Transport().LocalPeerId() != 0;
        }));
        f32 x = 0.0f;
        const u32 id = Get<net::NetworkComponent>(*serverScene, mover)->id.value;
        ASSERT_TRUE(Frames(
            *server, {overWeb.Get(), overUdp.Get()},
            [&] {
                scene::EntityHandle copy = overWeb->Replication().EntityOf(id);
                return webScene->IsAlive(copy) && webScene->GetLocalTransform(copy).position.x > 1.0f;
            },
            [&] {
                x += 0.01f;
                serverScene->SetLocalPosition(mover, core::Float3(x, 0.0f, 0.0f));
                serverScene->FlushPending();
                webScene->FlushPending();
            }));
        overWeb.Reset();
        overUdp.Reset();
        server.Reset();
        manager.DestroyAll();
    }

    // Browsers joining through the gateway count towards the host they connect from, beside its
    // UDP players: at the stock cap of four a host's fifth player is refused, raised to five it joins.
    TEST(WebJoins, GatewayJoinsCountTowardsTheirHostsCap)
    {
        for (u32 cap : {4u, 5u})
        {
            net::TransportSettings settings = Settings();
            settings.maxPeersPerIp = cap;
            u16 gatewayPort = 0;
            core::UniquePtr<net::NetSession> server = ServerWithGateway(settings, &gatewayPort);
            ASSERT_TRUE(server);
            std::vector<core::UniquePtr<net::NetSession>> clients;
            for (int i = 0; i < 3; ++i)
                clients.push_back(net::JoinNetSession(core::DefaultAllocator(), "ws://127.0.0.1/", gatewayPort, Settings()));
            for (int i = 0; i < 2; ++i)
                clients.push_back(net::JoinNetSession(core::DefaultAllocator(), "127.0.0.1", server->LocalPort(), Settings()));
            std::vector<net::NetSession*> all;
            for (auto& client : clients)
            {
                ASSERT_TRUE(client);
                all.push_back(client.Get());
            }
            // Every client has its answer: joined, or refused and disconnected.
            Frames(*server, all, [&] { return server->Transport().MemberCount() == 5; });
            int settle = 300;
            Frames(*server, all, [&] { return --settle < 0; });
            EXPECT_EQ(server->Transport().MemberCount(), cap) << cap;
            clients.clear();
            server.Reset();
        }
    }

    // A server session made with a TLS backend serves its gateway as wss.
    TEST(WebJoins, AWssJoinTrustsOnlyWhatItIsToldToTrust)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        const web::TlsServerSettings credentials = webtest::ServerSettings();
        core::UniquePtr<net::NetSession> created = ServerWithGateway(Settings(), nullptr, backend.Get(), &credentials);
        ASSERT_TRUE(created);
        net::NetSession& server = *created;
        const u16 port = server.GatewayPort();
        ASSERT_NE(port, 0);

        resourcetest::LogCapture log;
        core::UniquePtr<net::NetSession> trusting = net::JoinNetSession(core::DefaultAllocator(), "wss://localhost", port, Settings(), backend.Get(),
                                                                        web::TlsVerification::FromPem(webtest::Localhost().certificatePem));
        ASSERT_TRUE(trusting);
        EXPECT_TRUE(Frames(server, {trusting.Get()}, [&] { return trusting->Transport().LocalPeerId() != 0; }));
        EXPECT_EQ(log.CountPrefix("Error Net: could not join"), 0);

        // The default trusts the system's roots only: the handshake fails and no peer id comes.
        // A certificate that is trusted but names another host is refused too. Each says why once.
        struct Refused
        {
            const char* what;
            const char* address;
            web::TlsVerification verification;
            const char* host;
        };
        const Refused refusals[] = {
            {"the system's roots", "wss://localhost", web::TlsVerification(), "localhost"},
            {"a trusted certificate of another name", "wss://127.0.0.1",
             web::TlsVerification::FromPem(webtest::Localhost().certificatePem), "127.0.0.1"},
        };
        for (const Refused& r : refusals)
        {
            core::UniquePtr<net::NetSession> strict =
                net::JoinNetSession(core::DefaultAllocator(), r.address, port, Settings(), backend.Get(), r.verification);
            ASSERT_TRUE(strict) << r.what;
            int frames = 0;
            Frames(server, {trusting.Get(), strict.Get()}, [&] { return ++frames > 300; });
            EXPECT_EQ(strict->Transport().LocalPeerId(), 0u) << r.what;
            EXPECT_EQ(server.Transport().MemberCount(), 1u) << r.what;
            EXPECT_EQ(log.CountPrefix(std::string("Error Net: could not join ") + r.host + ": "), 1) << r.what;
        }
    }

    // A WebSocket join that fails after it started (a host that takes the connection and never
    // upgrades it, a port nobody listens on) says why once, as one that cannot start does, without
    // waiting for the peer's time-out.
    TEST(WebJoins, AJoinThatFailsAfterItStartedSaysWhyOnce)
    {
        net::TcpListener silent(0, true);
        ASSERT_TRUE(silent.IsOpen());
        u16 closedPort = 0;
        {
            net::TcpListener gone(0, true);
            ASSERT_TRUE(gone.IsOpen());
            closedPort = gone.Port();
        }
        struct Case
        {
            const char* what;
            u16 port;
            std::string line;
        };
        const Case cases[] = {
            {"a host that never upgrades", silent.Port(),
             "Error Net: could not join 127.0.0.1: the server did not upgrade the connection in time (is it a WebSocket host, "
             "and ws or wss as asked?)"},
            {"a port nobody listens on", closedPort, "Error Net: could not join 127.0.0.1: the connection could not be made"},
        };
        for (const Case& c : cases)
        {
            web::WebSocketConnectOptions options;
            ASSERT_TRUE(web::ParseJoinAddress("ws://127.0.0.1/", c.port, options)) << c.what;
            options.upgradeTimeout = 0.05f;
            resourcetest::LogCapture log;
            core::UniquePtr<net::NetSession> client = net::JoinThroughGateway(core::DefaultAllocator(), options, Settings());
            ASSERT_TRUE(client) << c.what;
            std::vector<std::pair<bool, i32>> heard;
            client->SetPeerEventCallback([&](bool joined, i32 peer) { heard.push_back({joined, peer}); });
            for (int frame = 0; frame < 3000 && log.Count(c.line) == 0; ++frame)
            {
                client->PumpTransport(1.0f);
                platform::Sleep(1);
            }
            // Then the session ends as a join without an answer does: the script hears it leave.
            const f32 waitMs = Settings().timeoutMs + 500.0f;
            for (f32 ms = 0.0f; ms < waitMs; ms += 10.0f)
                client->PumpTransport(10.0f);
            EXPECT_EQ(log.Count(c.line), 1) << c.what;
            EXPECT_EQ(log.CountPrefix("Error Net: "), 1) << c.what;
            EXPECT_EQ(heard, (std::vector<std::pair<bool, i32>>{{false, 0}})) << c.what;
        }
    }

    TEST(WebJoins, JoinsAndGatewaysThatCannotStartGiveNoSession)
    {
        resourcetest::LogCapture log;
        EXPECT_FALSE(net::JoinNetSession(core::DefaultAllocator(), "wss://localhost", 9000, Settings()));
        EXPECT_EQ(log.Count("Error Net: could not join localhost: wss needs a TLS backend, and none was given"), 1);
        EXPECT_FALSE(net::JoinNetSession(core::DefaultAllocator(), "ws://host:bad", 9000, Settings()));

        // The gateway's port is taken: no server, and nothing to say beyond the caller's own line.
        net::TcpListener taken(0, false);
        ASSERT_TRUE(taken.IsOpen());
        EXPECT_FALSE(net::CreateServerSession(core::DefaultAllocator(), 0, false, Settings(), taken.Port()));
        EXPECT_EQ(log.CountPrefix("Error Net: the wss gateway did not open"), 0);

        // A TLS backend without credentials the backend takes: no server, and the backend's reason.
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        EXPECT_FALSE(net::CreateServerSession(core::DefaultAllocator(), 0, false, Settings(), webtest::FreeTcpPortBelowLocalRange(), backend.Get()));
        EXPECT_EQ(log.CountPrefix("Error Net: the wss gateway did not open: "), 1);
    }
} // namespace
