#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include "Core/Platform/Platform.h"
#include "LocalHttpsServer.h"
#include "Net/TcpStream.h"
#include "Networking/WebJoins.h"
#include "TestPorts.h"
#include "Web/WebSocketGateway.h"

#include <gtest/gtest.h>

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

        core::UniquePtr<net::NetSession> trusting = net::JoinNetSession(core::DefaultAllocator(), "wss://localhost", port, Settings(), backend.Get(),
                                                                        web::TlsVerification::FromPem(webtest::Localhost().certificatePem));
        ASSERT_TRUE(trusting);
        EXPECT_TRUE(Frames(server, {trusting.Get()}, [&] { return trusting->Transport().LocalPeerId() != 0; }));

        // The default trusts the system's roots only: the handshake fails and no peer id comes.
        core::UniquePtr<net::NetSession> strict = net::JoinNetSession(core::DefaultAllocator(), "wss://localhost", port, Settings(), backend.Get());
        ASSERT_TRUE(strict);
        int frames = 0;
        Frames(server, {strict.Get()}, [&] { return ++frames > 300; });
        EXPECT_EQ(strict->Transport().LocalPeerId(), 0u);
        EXPECT_EQ(server.Transport().MemberCount(), 1u);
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
