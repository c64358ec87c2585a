// Net sessions over a seeded loopback network: joining and its announcement, replication end to
// end (also lossy), a lost server, readiness, and the Net facade on two runs: RPC kinds and
// senders, the text limit, the local player, and a handler that stops its own session.

#include "NetworkingTestSupport.h"
#include "PrefabTestSupport.h"
#include "ResourceTestSupport.h"

#include "Core/Platform/Platform.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/ServiceContext.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Net/PeerManager.h"
#include "Net/TcpStream.h"
#include "Networking/NetFacade.h"
#include "Networking/NetModule.h"
#include "Networking/NetStartup.h"
#include "Runtime/Game.h"
#include "Scene/SceneModule.h"
#include "ScriptFacades/Facades.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include <iterator>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace
{
    using namespace nettest;

    // A script callable that records its calls.
    class Recorder final : public script::IScriptDelegate
    {
    public:
        core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override
        {
            std::vector<core::Variant> call;
            for (core::Variant& arg : args)
                call.push_back(arg);
            calls.push_back(std::move(call));
            if (onCall)
                onCall();
            return core::Variant();
        }
        std::vector<std::vector<core::Variant>> calls;
        std::function<void()> onCall;
    };

    core::Ref<Recorder> MakeRecorder() { return core::MakeRef<Recorder>(core::DefaultAllocator()); }


    // Opens sessions over one loopback network.
    class LoopbackOpener final : public runtime::NetSessionOpener
    {
    public:
        explicit LoopbackOpener(net::LoopbackNetwork& network) : m_network(network) {}

        core::UniquePtr<runtime::NetSession> OpenServer(core::Allocator* allocator, u16, bool dedicated,
                                                        const runtime::NetSessionSettings& settings, u16) override
        {
            net::LoopbackEndpoint* endpoint = m_network.CreateEndpoint();
            serverAddress = endpoint->LocalAddress();
            net::TransportSettings transport = net::ToTransportSettings(settings);
            transport.maxMessageBytes = maxMessageBytes;
            auto session = core::MakeUnique<net::NetSession>(allocator, static_cast<net::DatagramTransport*>(endpoint), transport);
            session->Listen(dedicated);
            return core::UniquePtr<runtime::NetSession>(std::move(session));
        }

        core::UniquePtr<runtime::NetSession> Join(core::Allocator* allocator, core::StringView, u16,
                                                  const runtime::NetSessionSettings& settings, web::TlsBackend*,
                                                  const web::TlsVerification&) override
        {
            net::LoopbackEndpoint* endpoint = m_network.CreateEndpoint();
            net::TransportSettings transport = net::ToTransportSettings(settings);
            transport.maxMessageBytes = maxMessageBytes;
            auto session = core::MakeUnique<net::NetSession>(allocator, static_cast<net::DatagramTransport*>(endpoint), transport);
            session->Connect(serverAddress);
            return core::UniquePtr<runtime::NetSession>(std::move(session));
        }

        net::NetAddress serverAddress;
        u32 maxMessageBytes = 262144;

    private:
        net::LoopbackNetwork& m_network;
    };

    // A run: its Game, its scene and a script context that finds its binding.
    struct NetRun
    {
        explicit NetRun(LoopbackOpener& opener, scene::SceneManager& manager, const char* name)
        {
            game.Endpoints().SetOpener(&opener);
            scene = manager.CreateScene(name, false);
            EquipScene(*scene);
            game.Endpoints().SetScene(scene);
            context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
            runtime::NetHandlerBook* book = &game.Endpoints().Book();
            context->SetServiceResolver([book](u64 id) -> void* {
                return id == core::TypeInfoOf<runtime::NetHandlerBook>()->id ? book : nullptr;
            });
        }
        net::NetSession* Session() { return dynamic_cast<net::NetSession*>(game.Session()); }
        // Runs f as the run's script code would.
        template <class F>
        auto As(F&& f)
        {
            core::ScopedCurrentContext scope(context.Get());
            return f();
        }

        runtime::Game game;
        scene::Scene* scene = nullptr;
        core::Ref<core::ServiceContext> context;
    };

    struct TwoRuns
    {
        TwoRuns()
            : network(core::DefaultAllocator(), net::LoopbackSettings{2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3}),
              manager(core::DefaultAllocator()), opener(network)
        {
            net::RegisterNetFacade();
            server = std::make_unique<NetRun>(opener, manager, "server");
            client = std::make_unique<NetRun>(opener, manager, "client");
        }
        ~TwoRuns()
        {
            client.reset();
            server.reset();
            manager.DestroyAll();
        }
        // One frame of both runs, pumped as the net subsystem pumps them.
        void Frame(f32 dtMs = 10.0f)
        {
            net::NetSubsystem::PumpChild(dtMs, &server->game);
            net::NetSubsystem::PumpChild(dtMs, &client->game);
            network.Advance(dtMs);
        }
        bool Joined()
        {
            for (int i = 0; i < 200; ++i)
            {
                if (client->Session() != nullptr && client->Session()->Transport().LocalPeerId() != 0 &&
                    server->Session() != nullptr && server->Session()->Transport().MemberCount() == 1)
                    return true;
                Frame();
            }
            return false;
        }

        net::LoopbackNetwork network;
        scene::SceneManager manager;
        LoopbackOpener opener;
        std::unique_ptr<NetRun> server;
        std::unique_ptr<NetRun> client;
    };

    std::string Text(const core::Variant& v)
    {
        const core::WideString* text = v.TryGet<core::WideString>();
        return text != nullptr ? std::string(text->View().Data(), text->View().Size()) : std::string("?");
    }
} // namespace

TEST(NetSessions, ClientsHearTheirJoinOnceAndFollowTheServersEntities)
{
    for (f32 loss : {0.0f, 0.2f})
    {
        Cluster cluster(2, loss, 11);
        std::vector<std::pair<bool, i32>> serverHeard;
        std::vector<std::vector<std::pair<bool, i32>>> clientHeard(2);
        cluster.server->SetPeerEventCallback([&](bool joined, i32 peer) { serverHeard.push_back({joined, peer}); });
        for (usize i = 0; i < 2; ++i)
            cluster.Client(i).SetPeerEventCallback([&, i](bool joined, i32 peer) { clientHeard[i].push_back({joined, peer}); });
        scene::EntityHandle mover = Networked(*cluster.serverScene, "mover", 0.0f, 0);
        Add<Packed>(*cluster.serverScene, mover).count = 3;
        cluster.AttachScenes();
        ASSERT_TRUE(cluster.Join()) << loss;
        for (u32 frame = 0; frame < 300; ++frame)
        {
            cluster.serverScene->SetLocalPosition(mover, core::Float3(static_cast<f32>(frame) * 0.01f, 0.0f, 0.0f));
            cluster.Step();
        }
        for (usize i = 0; i < 2; ++i)
        {
            ASSERT_EQ(clientHeard[i].size(), 1u) << loss;
            EXPECT_TRUE(clientHeard[i][0].first);
            EXPECT_EQ(static_cast<u32>(clientHeard[i][0].second), cluster.Client(i).Transport().LocalPeerId());
            const u32 id = Get<net::NetworkComponent>(*cluster.serverScene, mover)->id.value;
            scene::EntityHandle copy = cluster.Client(i).Replication().EntityOf(id);
            ASSERT_TRUE(cluster.ClientScene(i).IsAlive(copy)) << loss;
            EXPECT_EQ(Get<Packed>(cluster.ClientScene(i), copy)->count, 3);
            // Shown 100 ms behind the server's clock: the mover makes 0.001 a millisecond and was
            // last at 2.99, so about 0.1 behind that (and a link's delay more), not at the newest
            // sample (2.97 or so).
            const f32 x = cluster.ClientScene(i).GetLocalTransform(copy).position.x;
            EXPECT_GT(x, 2.86f) << loss;
            EXPECT_LT(x, 2.90f) << loss;
        }
        EXPECT_EQ(serverHeard.size(), 2u);
    }
}

TEST(NetSessions, AClientThatLosesItsServerHearsItOnceAndKeepsItsScene)
{
    Cluster cluster(1);
    std::vector<std::pair<bool, i32>> heard;
    cluster.Client(0).SetPeerEventCallback([&](bool joined, i32 peer) { heard.push_back({joined, peer}); });
    Networked(*cluster.serverScene, "thing", 1.0f, 5);
    cluster.AttachScenes();
    ASSERT_TRUE(cluster.Join());
    for (int i = 0; i < 20; ++i)
        cluster.Step();
    ASSERT_TRUE(cluster.Client(0).Replication().EntityOf(5).IsValid());
    cluster.server.reset();
    for (int i = 0; i < 700; ++i)
    {
        cluster.Client(0).PumpTransport(10.0f);
        cluster.network.Advance(10.0f);
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].first);
    EXPECT_EQ(heard[1], std::make_pair(false, 0));
    EXPECT_TRUE(cluster.Client(0).Transport().IsClient());
    EXPECT_TRUE(cluster.ClientScene(0).IsAlive(cluster.Client(0).Replication().EntityOf(5)));
}

// A snapshot refused for the peer's full queue is not sent, and the peer's baseline (which the
// writer moved on) is forgotten: the next snapshot is complete, so a change made meanwhile still
// reaches the client.
// A full queue holds the peer's snapshot back: nothing is written for it and its baseline stays
// what it holds, so the change is sent once the queue has room.
TEST(NetSessions, AFullQueueHoldsTheSnapshotBackAndKeepsTheBaseline)
{
    Cluster cluster(1);
    scene::EntityHandle thing = Networked(*cluster.serverScene, "thing", 1.0f, 5);
    cluster.AttachScenes();
    ASSERT_TRUE(cluster.Join());
    for (int i = 0; i < 20; ++i)
        cluster.Step();
    const u32 peer = cluster.server->Transport().Members()[0].peer;
    ASSERT_NE(cluster.server->Replication().BaselineOf(peer), nullptr);
    // The client is not pumped: the server's queue to it fills.
    u32 queued = 0;
    while (net::RpcRegistry::SendTo(cluster.server->Transport(), peer, "load", [](net::WireWriter&) {},
                                    net::SendMode::Reliable) == core::ErrorCode::Ok)
        ++queued;
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(cluster.server->QueuedReliable(peer), u64(net::PeerTransportSettings{}.maxQueuedReliable));
    cluster.serverScene->SetLocalPosition(thing, core::Float3(4.0f, 0.0f, 0.0f));
    const net::PeerBaseline* before = cluster.server->Replication().BaselineOf(peer);
    const usize records = before->records.Size();
    cluster.server->Replicate();
    ASSERT_EQ(cluster.server->Replication().BaselineOf(peer), before);
    EXPECT_EQ(before->records.Size(), records);
    EXPECT_EQ(cluster.server->QueuedReliable(peer), u64(net::PeerTransportSettings{}.maxQueuedReliable));
    for (int i = 0; i < 300; ++i)
        cluster.Step();
    const scene::EntityHandle copy = cluster.Client(0).Replication().EntityOf(5);
    ASSERT_TRUE(cluster.ClientScene(0).IsAlive(copy));
    EXPECT_NEAR(cluster.ClientScene(0).GetLocalTransform(copy).position.x, 4.0f, 1e-4f);
    EXPECT_EQ(cluster.server->Transport().MemberCount(), 1u);
}

TEST(NetSessions, WaitingPeersGetNothingUntilReadyAndRepeatedMarkersResetRarely)
{
    Cluster cluster(1);
    cluster.server->SetWaitForReady(true);
    Networked(*cluster.serverScene, "thing", 1.0f, 5);
    cluster.AttachScenes();
    ASSERT_TRUE(cluster.Join());
    const u32 peer = cluster.server->Transport().Members()[0].peer;
    for (int i = 0; i < 20; ++i)
        cluster.Step();
    EXPECT_TRUE(cluster.server->IsAwaitingReady(peer));
    EXPECT_FALSE(cluster.Client(0).Replication().EntityOf(5).IsValid());

    cluster.Client(0).SendReadyMarker();
    for (int i = 0; i < 20; ++i)
        cluster.Step();
    EXPECT_FALSE(cluster.server->IsAwaitingReady(peer));
    EXPECT_TRUE(cluster.Client(0).Replication().EntityOf(5).IsValid());
    ASSERT_NE(cluster.server->Replication().BaselineOf(peer), nullptr);

    // A flood of markers: the first within the interval is ignored, so the peer keeps its baseline.
    for (int i = 0; i < 5; ++i)
    {
        cluster.Client(0).SendReadyMarker();
        cluster.Pump();
        cluster.Pump();
        EXPECT_NE(cluster.server->Replication().BaselineOf(peer), nullptr) << i;
    }
    for (int i = 0; i < 100; ++i)
        cluster.Pump();
    cluster.Client(0).SendReadyMarker();
    cluster.Pump();
    cluster.Pump();
    EXPECT_EQ(cluster.server->Replication().BaselineOf(peer), nullptr);
}

TEST(NetSessions, AHandlerThatStopsItsSessionLeavesTheEventsBehindItUndispatched)
{
    Cluster cluster(1);
    ASSERT_TRUE(cluster.Join());
    u32 calls = 0;
    cluster.server->Rpcs().Register("stop", [&](u32, net::WireReader&) {
        ++calls;
        cluster.server->RequestStop();
    });
    net::NetSession& client = cluster.Client(0);
    for (u32 i = 0; i < 3; ++i)
        net::RpcRegistry::SendTo(client.Transport(), client.Transport().ServerPeer(), "stop", [](net::WireWriter&) {},
                                 net::SendMode::Reliable);
    for (int frame = 0; frame < 20; ++frame)
        cluster.Pump();
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(cluster.server->IsClosing());
}

TEST(NetFacade, RpcKindsSendersAndTheTextLimit)
{
    TwoRuns runs;
    runs.opener.maxMessageBytes = 2u * 1048576u;
    core::Ref<Recorder> onServer = MakeRecorder();
    core::Ref<Recorder> onClient = MakeRecorder();
    runs.server->As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onServer)); });
    runs.client->As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onClient)); });
    EXPECT_EQ(runs.client->As([] { return net::Net::LocalPlayer(); }), -1);
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(70000); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); }));
    EXPECT_EQ(runs.client->As([] { return net::Net::LocalPlayer(); }), -1);
    ASSERT_TRUE(runs.Joined());
    EXPECT_EQ(runs.client->As([] { return net::Net::LocalPlayer(); }), 1);
    EXPECT_EQ(runs.server->As([] { return net::Net::LocalPlayer(); }), 0);
    EXPECT_TRUE(runs.server->As([] { return net::Net::IsServer(); }));
    EXPECT_TRUE(runs.client->As([] { return net::Net::IsClient(); }));

    runs.client->As([] {
        net::Net::Rpc(core::WideString("ping"));
        net::Net::RpcNumber(core::WideString("ping"), 2.5);
        net::Net::RpcText(core::WideString("ping"), core::WideString("hi"));
    });
    runs.server->As([] {
        net::Net::Rpc(core::WideString("ping"));
        net::Net::RpcTo(0, core::WideString("ping"));
        net::Net::RpcTo(9, core::WideString("ping"));
        net::Net::RpcNumberTo(1, core::WideString("ping"), -1.0);
    });
    for (int i = 0; i < 20; ++i)
        runs.Frame();
    ASSERT_EQ(onServer->calls.size(), 3u);
    EXPECT_EQ(onServer->calls[0].size(), 1u);
    EXPECT_EQ(onServer->calls[0][0].Get<i32>(), 1);
    EXPECT_EQ(onServer->calls[1][1].Get<f64>(), 2.5);
    EXPECT_EQ(Text(onServer->calls[2][1]), "hi");
    ASSERT_EQ(onClient->calls.size(), 2u);
    EXPECT_EQ(onClient->calls[0][0].Get<i32>(), 0);
    EXPECT_EQ(onClient->calls[1][0].Get<i32>(), 0);
    EXPECT_EQ(onClient->calls[1][1].Get<f64>(), -1.0);

    // Exactly the limit arrives; one byte more (or a megabyte more, or from the server) is never
    // sent: the sender answers false, queues nothing and warns once for the session.
    resourcetest::LogCapture log;
    std::string longest(1048576, 'x');
    const u32 serverPeer = runs.client->Session()->Transport().ServerPeer();
    struct Answer
    {
        const char* what;
        usize bytes;
        bool queued;
    };
    const Answer answers[] = {
        {"a text at the limit", 1048576, true},
        {"a text one byte over", 1048577, false},
        {"a text of 2 MB", 2u * 1048576u, false},
    };
    for (const Answer& a : answers)
    {
        const std::string text(a.bytes, 'x');
        const u64 before = runs.client->Session()->QueuedReliable(serverPeer);
        const bool sent = runs.client->As([&] {
            return net::Net::RpcText(core::WideString("ping"), core::WideString(core::StringView(text.data(), text.size())));
        });
        EXPECT_EQ(sent, a.queued) << a.what;
        const u64 after = runs.client->Session()->QueuedReliable(serverPeer);
        EXPECT_EQ(after > before, a.queued) << a.what << ": " << before << " then " << after << " queued";
    }
    longest.push_back('y');
    EXPECT_FALSE(runs.server->As([&] {
        return net::Net::RpcTextTo(1, core::WideString("ping"), core::WideString(core::StringView(longest.data(), longest.size())));
    }));
    for (int i = 0; i < 400 && onServer->calls.size() < 4; ++i)
        runs.Frame();
    for (int i = 0; i < 100; ++i)
        runs.Frame();
    ASSERT_EQ(onServer->calls.size(), 4u);
    EXPECT_EQ(onServer->calls[3][1].Get<core::WideString>().View().Size(), 1048576u);
    EXPECT_EQ(onClient->calls.size(), 2u) << "the server's long text never arrived";
    int told = 0;
    for (const std::string& line : log.Lines())
        told += line.find("is over the 1048576 B a receiver takes; not sent") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 2) << "once for the client's session, once for the server's";
}

// A script in either language reads the text bound as the sender's answer: a text at the limit is
// queued and arrives, one a byte longer answers false and never arrives.
TEST(NetFacade, BothLanguagesReadTheTextLimitAsTheSendersAnswer)
{
    static_assert(net::kMaxRpcTextBytes == 1048576, "the scripts below build the limit by doubling");
    struct Case
    {
        const char* what;
        core::Ref<script::ScriptBackend> (*make)(core::Allocator*);
        const char* name;
        const char* source;
    };
    const Case cases[] = {
        {"Luau", &script::CreateLuauBackend, "Send.luau",
         "function send()\n"
         "    local text = string.rep('x', 1048576)\n"
         "    local kept = Net.rpcText('ping', text)\n"
         "    local refused = Net.rpcText('ping', text .. 'x')\n"
         "    return (kept and 1 or 0) + (refused and 2 or 0)\n"
         "end\n"},
        {"AngelScript", &script::CreateAngelScriptBackend, "Send.as",
         "int send()\n"
         "{\n"
         "    string text = \"x\";\n"
         "    while (text.length() < 1048576) text += text;\n"
         "    bool kept = Net::rpcText(\"ping\", text);\n"
         "    bool refused = Net::rpcText(\"ping\", text + \"x\");\n"
         "    return (kept ? 1 : 0) + (refused ? 2 : 0);\n"
         "}\n"},
    };
    for (const Case& c : cases)
    {
        TwoRuns runs;
        runs.opener.maxMessageBytes = 2u * 1048576u;
        core::Ref<Recorder> onServer = MakeRecorder();
        runs.server->As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onServer)); });
        ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(70000); })) << c.what;
        ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); })) << c.what;
        ASSERT_TRUE(runs.Joined()) << c.what;

        rtti::core::EnsureTypesRegistered();
        net::RegisterNetScriptTypes();
        core::Ref<script::ScriptBackend> backend = c.make(core::DefaultAllocator());
        ASSERT_TRUE(backend) << c.what;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            backend->AddType(type);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        ASSERT_TRUE(context) << c.what;
        runtime::NetHandlerBook* book = &runs.client->game.Endpoints().Book();
        context->SetServiceResolver([book](u64 id) -> void* {
            return id == core::TypeInfoOf<runtime::NetHandlerBook>()->id ? book : nullptr;
        });
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.what;
        const core::Result<core::Variant> answer = context->CallFunction("send", {});
        ASSERT_TRUE(answer.HasValue()) << c.what;
        const core::Variant& value = answer.Value();
        const i64 code = value.Is<i32>() ? value.Get<i32>() : value.Is<f64>() ? static_cast<i64>(value.Get<f64>()) : -1;
        EXPECT_EQ(code, 1) << c.what << ": the text at the limit queued, the longer one refused";

        for (int i = 0; i < 400 && onServer->calls.empty(); ++i)
            runs.Frame();
        for (int i = 0; i < 50; ++i)
            runs.Frame();
        ASSERT_EQ(onServer->calls.size(), 1u) << c.what;
        EXPECT_EQ(onServer->calls[0][1].Get<core::WideString>().View().Size(), net::kMaxRpcTextBytes) << c.what;
    }
}

// The senders answer whether the call was queued: false without a session or a peer to send to,
// and false (the session kept) once the peer's reliable queue is full, until it has drained.
TEST(NetFacade, TheSendersAnswerWhetherTheCallWasQueued)
{
    TwoRuns runs;
    core::Ref<Recorder> onServer = MakeRecorder();
    runs.server->As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onServer)); });
    EXPECT_FALSE(runs.client->As([] { return net::Net::Rpc(core::WideString("ping")); }));
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(70000); }));
    EXPECT_FALSE(runs.server->As([] { return net::Net::Rpc(core::WideString("ping")); })); // nobody joined
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); }));
    ASSERT_TRUE(runs.Joined());
    struct Case
    {
        const char* name;
        bool (*call)();
        bool onServer;
        bool queued;
    };
    const Case cases[] = {
        {"rpc", [] { return net::Net::Rpc(core::WideString("ping")); }, false, true},
        {"rpcNumber", [] { return net::Net::RpcNumber(core::WideString("ping"), 1.0); }, false, true},
        {"rpcText", [] { return net::Net::RpcText(core::WideString("ping"), core::WideString("hi")); }, false, true},
        {"ready", [] { return net::Net::Ready(); }, false, true},
        {"rpc to all", [] { return net::Net::Rpc(core::WideString("ping")); }, true, true},
        {"rpcTo the client", [] { return net::Net::RpcTo(1, core::WideString("ping")); }, true, true},
        {"rpcTo nobody", [] { return net::Net::RpcTo(9, core::WideString("ping")); }, true, false},
        {"rpcNumberTo 0", [] { return net::Net::RpcNumberTo(0, core::WideString("ping"), 1.0); }, true, false},
        {"rpcTo on a client", [] { return net::Net::RpcTo(1, core::WideString("ping")); }, false, false},
        {"ready on a server", [] { return net::Net::Ready(); }, true, false},
    };
    for (const Case& c : cases)
    {
        NetRun& run = c.onServer ? *runs.server : *runs.client;
        EXPECT_EQ(run.As(c.call), c.queued) << c.name;
    }
    // The server is not pumped: the client's queue fills, and its calls are refused, not its link.
    const u32 limit = net::PeerTransportSettings{}.maxQueuedReliable;
    u32 taken = 0;
    runs.client->As([&] {
        for (u32 i = 0; i < limit + 10; ++i)
            taken += net::Net::Rpc(core::WideString("ping")) ? 1 : 0;
    });
    EXPECT_LE(taken, limit);
    EXPECT_GT(taken, limit - 10);
    EXPECT_FALSE(runs.client->As([] { return net::Net::Rpc(core::WideString("ping")); }));
    EXPECT_FALSE(runs.client->As([] { return net::Net::Ready(); }));
    EXPECT_TRUE(runs.client->As([] { return net::Net::IsClient() && net::Net::LocalPlayer() == 1; }));
    const usize before = onServer->calls.size();
    for (int i = 0; i < 1000 && onServer->calls.size() < before + taken; ++i)
        runs.Frame();
    EXPECT_EQ(onServer->calls.size(), before + 3 + taken); // the client's three calls above, then these
    EXPECT_TRUE(runs.client->As([] { return net::Net::Rpc(core::WideString("ping")); }));
}

// A server's call to every client, refused for one client's full queue, was queued for nobody: the
// script's resend once that queue has room runs it exactly once on every client, for each sender.
TEST(NetFacade, ACallToAllRefusedForOneFullClientRunsOnceEverywhereAfterTheResend)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3});
    scene::SceneManager manager(core::DefaultAllocator());
    LoopbackOpener opener(network);
    net::RegisterNetFacade();
    {
        NetRun server(opener, manager, "server");
        NetRun slow(opener, manager, "slow");
        NetRun quick(opener, manager, "quick");
        core::Ref<Recorder> onSlow = MakeRecorder();
        core::Ref<Recorder> onQuick = MakeRecorder();
        slow.As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onSlow)); });
        quick.As([&] { net::Net::On("ping", core::Ref<script::IScriptDelegate>(onQuick)); });
        auto frame = [&](bool pumpSlow) {
            net::NetSubsystem::PumpChild(10.0f, &server.game);
            if (pumpSlow)
                net::NetSubsystem::PumpChild(10.0f, &slow.game);
            net::NetSubsystem::PumpChild(10.0f, &quick.game);
            network.Advance(10.0f);
        };
        ASSERT_TRUE(server.As([] { return net::Net::StartServer(70000); }));
        ASSERT_TRUE(slow.As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); }));
        ASSERT_TRUE(quick.As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); }));
        for (int i = 0; i < 200 && (server.Session() == nullptr || server.Session()->Transport().MemberCount() < 2); ++i)
            frame(true);
        ASSERT_EQ(server.Session()->Transport().MemberCount(), 2u);
        for (int i = 0; i < 20; ++i)
            frame(true);
        net::SessionTransport& transport = server.Session()->Transport();
        const u32 slowPeer = slow.Session()->Transport().LocalPeerId();
        while (net::RpcRegistry::SendTo(transport, slowPeer, "load", [](net::WireWriter&) {}, net::SendMode::Reliable) ==
               core::ErrorCode::Ok)
        {
        }
        struct Sender
        {
            const char* name;
            bool (*call)();
        };
        const Sender senders[] = {
            {"rpc", [] { return net::Net::Rpc(core::WideString("ping")); }},
            {"rpcNumber", [] { return net::Net::RpcNumber(core::WideString("ping"), 2.5); }},
            {"rpcText", [] { return net::Net::RpcText(core::WideString("ping"), core::WideString("hi")); }},
        };
        for (const Sender& sender : senders)
            EXPECT_FALSE(server.As(sender.call)) << sender.name;
        for (int i = 0; i < 30; ++i)
            frame(false);
        EXPECT_EQ(onQuick->calls.size(), 0u);
        // The slow client catches up; the script sends again what was refused.
        for (int i = 0; i < 2000 && server.Session()->QueuedReliable(slowPeer) != 0; ++i)
            frame(true);
        for (const Sender& sender : senders)
            EXPECT_TRUE(server.As(sender.call)) << sender.name;
        for (int i = 0; i < 200 && (onQuick->calls.size() < 3 || onSlow->calls.size() < 3); ++i)
            frame(true);
        for (int i = 0; i < 20; ++i)
            frame(true);
        for (Recorder* recorder : {onQuick.Get(), onSlow.Get()})
        {
            ASSERT_EQ(recorder->calls.size(), 3u);
            EXPECT_EQ(recorder->calls[1][1].Get<f64>(), 2.5);
            EXPECT_EQ(Text(recorder->calls[2][1]), "hi");
        }
        EXPECT_EQ(transport.MemberCount(), 2u);
    }
    manager.DestroyAll();
}

// A null handler neither registers nor removes: the earlier handler of the name still answers.
TEST(NetFacade, IsMineComparesTheOwnerWithTheLocalPlayer)
{
    TwoRuns runs;
    auto owned = [](NetRun& run, const char* name, u32 owner) {
        scene::EntityHandle e = run.scene->CreateEntity(core::StringView(name));
        Add<net::NetworkComponent>(*run.scene, e).owner = owner;
        return script::Entity{scene::Scene::HandleOf(run.scene), e};
    };
    const script::Entity serverOwn = owned(*runs.server, "server's", 0);
    const script::Entity serverPlayers = owned(*runs.server, "player's", 1);
    const script::Entity clientOwn = owned(*runs.client, "mine", 1);
    const script::Entity clientServers = owned(*runs.client, "server's", 0);
    const script::Entity unowned = owned(*runs.client, "no player yet", 0xFFFFFFFFu);
    const script::Entity bare{scene::Scene::HandleOf(runs.client->scene), runs.client->scene->CreateEntity("bare")};
    const script::Entity invalid{scene::SceneHandle(), scene::EntityHandle::Invalid()};
    auto isMine = [](NetRun& run, script::Entity e) { return run.As([e] { return net::Net::IsMine(e); }); };
    // Before any session the local player is -1: nothing is anyone's.
    EXPECT_FALSE(isMine(*runs.client, unowned));
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(7000); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 7000); }));
    // Joining, with no player id yet.
    EXPECT_FALSE(isMine(*runs.client, unowned));
    EXPECT_FALSE(isMine(*runs.client, clientServers));
    ASSERT_TRUE(runs.Joined());
    struct Case
    {
        NetRun* run;
        script::Entity entity;
        bool mine;
    };
    const Case cases[] = {
        {runs.server.get(), serverOwn, true},      {runs.server.get(), serverPlayers, false},
        {runs.client.get(), clientOwn, true},      {runs.client.get(), clientServers, false},
        {runs.client.get(), unowned, false},       {runs.client.get(), bare, false},
        {runs.client.get(), invalid, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMine(*c.run, c.entity), c.mine) << "case " << (&c - cases);
}

// The module's entries: its name and no dependencies, a scene set up with the two storages and the
// scene system in that order, and a script registration that names Net and NetworkComponent once
// however often it runs.
TEST(NetModule, TheDescriptorSetsUpScenesAndNamesBothFacadesOnce)
{
    const scene::SceneModule* module = net::NetModule();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->name == core::StringView("net"));
    EXPECT_TRUE(module->dependsOn.IsEmpty());
    EXPECT_TRUE(module->factoryGroups.IsEmpty());
    ASSERT_NE(module->setupScene, nullptr);
    ASSERT_NE(module->registerModule, nullptr);

    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", false);
    const usize before = scene.Systems().Size();
    module->setupScene(&scene);
    ASSERT_EQ(scene.Systems().Size(), before + 3);
    scene::ComponentStorage<void>* identities = scene.Systems()[before]->AsComponentStorage();
    scene::ComponentStorage<void>* transforms = scene.Systems()[before + 1]->AsComponentStorage();
    ASSERT_NE(identities, nullptr);
    ASSERT_NE(transforms, nullptr);
    EXPECT_TRUE(identities->Name() == core::StringView("net.Network"));
    EXPECT_TRUE(transforms->Name() == core::StringView("net.Transform"));
    EXPECT_NE(scene.GetSystem<net::NetSceneSystem>(), nullptr);
    manager.DestroyAll();

    module->registerModule();
    module->registerModule();
    auto named = [](const char* name) {
        usize n = 0;
        for (core::StringView known : script::FacadeNames())
            n += known == core::StringView(name) ? 1 : 0;
        return n;
    };
    usize typed = 0;
    for (const core::TypeInfo* known : script::FacadeTypes())
        typed += known == core::TypeInfoOf<net::NetworkComponent>() ? 1 : 0;
    EXPECT_EQ(named("Net"), 1u);
    EXPECT_EQ(named("NetworkComponent"), 1u);
    EXPECT_EQ(typed, 1u);
}

TEST(NetModule, TheSubsystemPumpsEveryRunByItsFrameTimeAndTheSceneReplicatesInItsFixedSteps)
{
    core::RuntimeRoot root(core::DefaultAllocator());
    core::SubsystemRegistry registry(core::DefaultAllocator());
    TwoRuns runs;
    net::NetSubsystem* subsystem = registry.Create<net::NetSubsystem>();
    ASSERT_NE(subsystem, nullptr);
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(7000); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 7000); }));
    const f64 serverStart = runs.server->Session()->Transport().ClockMs();
    // Without a runtime root nothing is pumped.
    subsystem->PostUpdate(0.5f);
    EXPECT_EQ(runs.server->Session()->Transport().ClockMs(), serverStart);
    registry.SetRuntimeRoot(&root);
    core::RuntimeObject::AddChild(root, runs.server->game);
    core::RuntimeObject::AddChild(root, runs.client->game);
    // Seconds in, milliseconds to each run's transport; a frame time of 0 stands the clock still.
    const f32 frames[] = {0.25f, 0.0f, 0.01f};
    for (const f32 dt : frames)
    {
        const f64 server = runs.server->Session()->Transport().ClockMs();
        const f64 client = runs.client->Session()->Transport().ClockMs();
        subsystem->PostUpdate(dt);
        EXPECT_NEAR(runs.server->Session()->Transport().ClockMs() - server, dt * 1000.0, 1e-3) << dt;
        EXPECT_NEAR(runs.client->Session()->Transport().ClockMs() - client, dt * 1000.0, 1e-3) << dt;
    }
    ASSERT_TRUE(runs.Joined());

    // The server's scene (not playing) replicates in its fixed steps and only there.
    scene::Scene& scene = *runs.server->scene;
    Networked(scene, "thing", 1.0f, 12);
    runs.server->Session()->SetScene(&scene);
    for (int i = 0; i < 20; ++i)
        runs.Frame();
    EXPECT_FALSE(runs.client->Session()->Replication().EntityOf(12).IsValid());
    for (int i = 0; i < 20 && !runs.client->Session()->Replication().EntityOf(12).IsValid(); ++i)
    {
        scene.FixedUpdate(1.0f / 60.0f);
        runs.Frame();
    }
    EXPECT_TRUE(runs.client->Session()->Replication().EntityOf(12).IsValid());
}

TEST(NetFacade, OnWithANullHandlerKeepsTheEarlierOne)
{
    TwoRuns runs;
    core::Ref<Recorder> onServer = MakeRecorder();
    runs.server->As([&] {
        net::Net::On("ping", core::Ref<script::IScriptDelegate>(onServer));
        net::Net::On("ping", core::Ref<script::IScriptDelegate>());
        net::Net::On("other", core::Ref<script::IScriptDelegate>());
    });
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(70000); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 4464); }));
    ASSERT_TRUE(runs.Joined());
    runs.client->As([] {
        net::Net::Rpc(core::WideString("ping"));
        net::Net::Rpc(core::WideString("other"));
    });
    for (int i = 0; i < 20; ++i)
        runs.Frame();
    ASSERT_EQ(onServer->calls.size(), 1u);
    EXPECT_EQ(onServer->calls[0][0].Get<i32>(), 1);
}

TEST(NetFacade, AHandlerThatStopsItsSessionDefersTheDestruction)
{
    TwoRuns runs;
    core::Ref<Recorder> join = MakeRecorder();
    NetRun* server = runs.server.get();
    join->onCall = [server] { server->As([] { net::Net::Disconnect(); }); };
    runs.server->As([&] { net::Net::OnJoin(core::Ref<script::IScriptDelegate>(join)); });
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(0); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 1); }));
    for (int i = 0; i < 100 && join->calls.empty(); ++i)
        runs.Frame();
    ASSERT_EQ(join->calls.size(), 1u);
    EXPECT_EQ(runs.server->game.Session(), nullptr);
    EXPECT_EQ(runs.server->game.Endpoints().RetiredCount(), 0u);
    EXPECT_EQ(runs.server->As([] { return net::Net::LocalPlayer(); }), -1);
    EXPECT_FALSE(runs.server->As([] { return net::Net::IsServer(); }));
}

TEST(NetFacade, WithoutABindingEverythingIsNeutral)
{
    net::RegisterNetFacade();
    EXPECT_FALSE(net::Net::IsServer());
    EXPECT_EQ(net::Net::PeerCount(), 0);
    EXPECT_EQ(net::Net::NetworkTimeMs(), 0.0);
    EXPECT_EQ(net::Net::LocalPlayer(), -1);
    EXPECT_TRUE(net::Net::CanHost());
    EXPECT_FALSE(net::Net::StartServer(1));
    const core::Result<script::Entity> spawned = net::Net::Spawn(core::Guid(1, 2), 0, 0, 0);
    ASSERT_TRUE(spawned.HasValue());
    EXPECT_FALSE(spawned.Value().entity.IsValid());
    const core::TypeInfo* type = core::TypeInfoOf<net::Net>();
    EXPECT_EQ(type->methodCount, 26u);
    EXPECT_STREQ(type->methods[15].name, "on");
    EXPECT_STREQ(type->methods[25].overloadedName, "startServer");
    EXPECT_EQ(type->methods[25].paramCount, 2u);
    EXPECT_FALSE(net::Net::StartServerWithCap(1, 8));
}

TEST(NetFacade, AServersSpawnMakesNoEntityPastTheScenesCap)
{
    // Net.spawn and Net.spawnFor make entities for a script as Scene.createEntity does, so the
    // scene's cap holds for them too: filled to one below the cap, the scene still takes a spawn
    // (an unknown prefab answers an invalid entity); at the cap both answer OutOfMemory, make
    // nothing and leave the count, while the engine's own creation goes on.
    constexpr i32 kCap = script::kMaxScriptSceneEntities;
    TwoRuns runs;
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(7002); }));
    scene::Scene& scene = *runs.server->scene;
    const core::TypeInfo* type = core::TypeInfoOf<net::Net>();
    auto invoke = [&](const char* name, std::vector<core::Variant> args) {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].paramCount == args.size())
                return runs.server->As([&] {
                    return type->methods[i].Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
                });
        }
        return core::Result<core::Variant>(core::ErrorCode::NotFound);
    };
    const core::Variant prefab(core::Guid(7, 7));
    const core::Variant x(0.0f);
    const core::Variant player(1);
    struct Case
    {
        const char* what;
        i32 entities;
        bool refused;
    };
    const Case cases[] = {
        {"a scene far below the cap", 10, false},
        {"a scene one below the cap", kCap - 1, false},
        {"a scene at the cap", kCap, true},
        {"a scene the engine took past the cap", kCap + 5, true},
    };
    for (const Case& c : cases)
    {
        while (scene.EntityCount() < c.entities)
            scene.CreateEntity(core::StringView());
        ASSERT_EQ(scene.EntityCount(), c.entities) << c.what;
        for (const char* door : {"spawn", "spawnFor"})
        {
            core::Result<core::Variant> made = std::strcmp(door, "spawn") == 0 ? invoke(door, {prefab, x, x, x})
                                                                               : invoke(door, {player, prefab, x, x, x});
            if (c.refused)
            {
                ASSERT_FALSE(made.HasValue()) << c.what << " " << door;
                EXPECT_EQ(made.Error(), core::ErrorCode::OutOfMemory) << c.what << " " << door;
            }
            else
            {
                ASSERT_TRUE(made.HasValue()) << c.what << " " << door;
                EXPECT_FALSE(made.Value().Get<script::Entity>().entity.IsValid()) << c.what << " " << door;
            }
            EXPECT_EQ(scene.EntityCount(), c.entities) << c.what << " " << door;
        }
    }
    EXPECT_TRUE(scene.CreateEntity("engine").IsValid());
}

// A script's Net.spawn below the scene's entity cap answers (an unknown prefab: an invalid
// entity); at the cap the call fails in the script, in both languages, and makes nothing.
TEST(NetFacade, BothLanguagesReadTheSpawnRefusalAtTheEntityCap)
{
    constexpr i32 kCap = script::kMaxScriptSceneEntities;
    struct Case
    {
        const char* what;
        core::Ref<script::ScriptBackend> (*make)(core::Allocator*);
        const char* name;
        const char* source;
    };
    const Case cases[] = {
        {"Luau", &script::CreateLuauBackend, "Spawn.luau",
         "function spawn(prefab)\n"
         "    local made = Net.spawn(prefab, 0, 0, 0)\n"
         "    local given = Net.spawnFor(1, prefab, 0, 0, 0)\n"
         "    return 1\n"
         "end\n"},
        {"AngelScript", &script::CreateAngelScriptBackend, "Spawn.as",
         "int spawn(Guid prefab)\n"
         "{\n"
         "    Entity made = Net::spawn(prefab, 0, 0, 0);\n"
         "    Entity given = Net::spawnFor(1, prefab, 0, 0, 0);\n"
         "    return 1;\n"
         "}\n"},
    };
    for (const Case& c : cases)
    {
        TwoRuns runs;
        ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(7003); })) << c.what;
        rtti::core::EnsureTypesRegistered();
        net::RegisterNetScriptTypes();
        core::Ref<script::ScriptBackend> backend = c.make(core::DefaultAllocator());
        ASSERT_TRUE(backend) << c.what;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            backend->AddType(type);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        ASSERT_TRUE(context) << c.what;
        runtime::NetHandlerBook* book = &runs.server->game.Endpoints().Book();
        context->SetServiceResolver([book](u64 id) -> void* {
            return id == core::TypeInfoOf<runtime::NetHandlerBook>()->id ? book : nullptr;
        });
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.what;
        scene::Scene& scene = *runs.server->scene;
        for (const bool atCap : {false, true})
        {
            while (scene.EntityCount() < (atCap ? kCap : kCap - 1))
                scene.CreateEntity(core::StringView());
            const i32 before = scene.EntityCount();
            core::Variant prefab(core::Guid(7, 7));
            const core::Result<core::Variant> answer = context->CallFunction("spawn", core::Span<core::Variant>(&prefab, 1));
            EXPECT_EQ(answer.HasValue(), !atCap) << c.what << (atCap ? " at the cap" : " below the cap");
            EXPECT_EQ(scene.EntityCount(), before) << c.what;
        }
    }
}

// A server's spawn of a prefab it loads places the root and gives it a network id, the prefab and
// its owner: the player when positive, else the server (0); the client then has a copy of it.
TEST(NetFacade, SpawnsOwnTheRootByAPositivePlayerElseByTheServer)
{
    const core::Guid prefab(0x5EED, 1);
    prefabtest::PrefabWorld world(false);
    world.WritePrefab(prefab, "Crate", prefabtest::PayloadPlain("Crate"));
    TwoRuns runs;
    for (NetRun* run : {runs.server.get(), runs.client.get()})
        run->scene->CreateSystem<scene::ScenePrefabSystem>()->SetResourceManager(&world.Manager());
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(7004); }));
    ASSERT_TRUE(runs.client->As([] { return net::Net::Connect(core::WideString("127.0.0.1"), 7004); }));
    ASSERT_TRUE(runs.Joined());
    struct Case
    {
        const char* what;
        bool forPlayer;
        i32 player;
        u32 owner;
    };
    const Case cases[] = {
        {"spawn", false, 0, 0},        {"spawnFor a player", true, 2, 2}, {"spawnFor 0", true, 0, 0},
        {"spawnFor -3", true, -3, 0},  {"spawnFor the lowest int", true, std::numeric_limits<i32>::min(), 0},
    };
    std::vector<u32> ids;
    for (const Case& c : cases)
    {
        const f32 x = static_cast<f32>(ids.size()) + 1.5f;
        const core::Result<script::Entity> made = runs.server->As([&] {
            return c.forPlayer ? net::Net::SpawnFor(c.player, prefab, x, 2.0f, -3.0f) : net::Net::Spawn(prefab, x, 2.0f, -3.0f);
        });
        ASSERT_TRUE(made.HasValue()) << c.what;
        const scene::EntityHandle root = made.Value().entity;
        ASSERT_TRUE(runs.server->scene->IsAlive(root)) << c.what;
        EXPECT_EQ(made.Value().scene.Resolve(), runs.server->scene) << c.what;
        EXPECT_EQ(runs.server->scene->GetLocalTransform(root).position.x, x) << c.what;
        EXPECT_EQ(runs.server->scene->GetLocalTransform(root).position.z, -3.0f) << c.what;
        const net::NetworkComponent* identity = Get<net::NetworkComponent>(*runs.server->scene, root);
        ASSERT_NE(identity, nullptr) << c.what;
        EXPECT_EQ(identity->owner, c.owner) << c.what;
        EXPECT_EQ(identity->prefab, prefab) << c.what;
        EXPECT_NE(identity->id.value, 0u) << c.what;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), identity->id.value), 0) << c.what;
        ids.push_back(identity->id.value);
        EXPECT_EQ(runs.server->As([&] { return net::Net::IsMine(made.Value()); }), c.owner == 0) << c.what;
    }
    // A client's spawn makes nothing, though its scene could load the prefab.
    const i32 before = runs.client->scene->EntityCount();
    const core::Result<script::Entity> refused = runs.client->As([&] { return net::Net::SpawnFor(1, prefab, 0, 0, 0); });
    ASSERT_TRUE(refused.HasValue());
    EXPECT_FALSE(refused.Value().entity.IsValid());
    EXPECT_EQ(runs.client->scene->EntityCount(), before);
    // The spawned roots reach the client (as plain entities: it has no spawn hook here).
    auto copies = [&] {
        usize found = 0;
        for (const u32 id : ids)
            found += runs.client->Session()->Replication().EntityOf(id).IsValid() ? 1 : 0;
        return found;
    };
    for (int i = 0; i < 200 && copies() < ids.size(); ++i)
    {
        runs.server->scene->FixedUpdate(1.0f / 60.0f);
        runs.Frame();
    }
    EXPECT_EQ(copies(), ids.size());
}

TEST(NetFacade, TheConstructorMakesACountedNetAndRefusesArguments)
{
    net::RegisterNetFacade();
    const core::TypeInfo* type = core::TypeInfoOf<net::Net>();
    ASSERT_EQ(type->constructorCount, 1u);
    EXPECT_EQ(type->constructors[0].paramCount, 0u);
    core::Result<core::Variant> made = type->constructors[0].Invoke(core::Span<core::Variant>());
    ASSERT_TRUE(made.HasValue());
    EXPECT_EQ(made.Value().Type(), type);
    EXPECT_TRUE(made.Value().HoldsObject());
    core::Variant argument(1);
    core::Result<core::Variant> refused = type->constructors[0].Invoke(core::Span<core::Variant>(&argument, 1));
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), core::ErrorCode::InvalidArgument);
}

TEST(NetStartup, TheRecordsModeOpensNothingAServerOrAClientThatJoinsIt)
{
    net::NetworkSettings none;
    none.mode = 0;
    none.hostPort = 1;
    net::StartupSession nothing = net::OpenNetSessionFromStartup(core::DefaultAllocator(), none);
    EXPECT_FALSE(nothing.transport);
    EXPECT_FALSE(nothing.session);

    net::NetworkSettings host;
    host.mode = 1;
    host.dedicated = true;
    net::StartupSession server = net::OpenNetSessionFromStartup(core::DefaultAllocator(), host);
    ASSERT_TRUE(server.transport && server.session);
    ASSERT_TRUE(server.transport->IsOpen());
    EXPECT_EQ(server.session->Transport().Role(), net::SessionRole::FlaggedServer);
    // The session borrows the transport, so it reports no ports of its own.
    EXPECT_EQ(server.session->LocalPort(), 0u);

    // Any mode but 0 and 1 connects.
    for (u32 mode : {2u, 7u})
    {
        net::NetworkSettings join;
        join.mode = mode;
        join.serverPort = server.transport->Port();
        net::StartupSession client = net::OpenNetSessionFromStartup(core::DefaultAllocator(), join);
        ASSERT_TRUE(client.transport && client.session) << mode;
        EXPECT_TRUE(client.session->Transport().IsClient()) << mode;
        for (int i = 0; i < 500 && client.session->Transport().LocalPeerId() == 0; ++i)
        {
            server.session->PumpTransport(5.0f);
            client.session->PumpTransport(5.0f);
        }
        EXPECT_NE(client.session->Transport().LocalPeerId(), 0u) << mode;
    }

    // The record's configuration block reaches the peer layer.
    net::NetworkSettings other = host;
    other.dedicated = false;
    other.session.protocolId = 1234;
    net::StartupSession listen = net::OpenNetSessionFromStartup(core::DefaultAllocator(), other);
    ASSERT_TRUE(listen.session);
    EXPECT_EQ(listen.session->Transport().Role(), net::SessionRole::Server);
    EXPECT_EQ(listen.session->Transport().Peers().Settings().protocolId, 1234u);

    resourcetest::LogCapture log;
    net::NetworkSettings lost;
    lost.mode = 2;
    lost.serverAddress = core::WideString("no-such-host.invalid");
    lost.serverPort = 9000;
    net::StartupSession unresolved = net::OpenNetSessionFromStartup(core::DefaultAllocator(), lost);
    EXPECT_FALSE(unresolved.transport);
    EXPECT_FALSE(unresolved.session);
    EXPECT_EQ(log.Count("Error Net: could not join no-such-host.invalid: 'no-such-host.invalid' could not be found"), 1);
}

// One client with raised send caps floods unreliable RPCs in more datagrams than one tick takes;
// the server runs a bounded number of them in its pump, drops the rest and says so once, and the
// other client's RPC, sent after the whole flood, still runs in the same pump.
TEST(NetSessions, OnePeersRpcFloodIsCutAtItsBudgetAndTheOthersStillRun)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 11});
    net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
    net::NetSession server(serverEnd, Settings());
    server.SetPumpClock(nettest::StillPumpClock());
    server.Listen(false);
    net::TransportSettings raised = Settings();
    raised.maxPacketsPerTick = 1u << 20;
    raised.maxDatagramBytes = 80;
    net::NetSession flooder(network.CreateEndpoint(), raised);
    net::NetSession polite(network.CreateEndpoint(), Settings());
    flooder.Connect(serverEnd->LocalAddress());
    polite.Connect(serverEnd->LocalAddress());
    for (int frame = 0; frame < 200; ++frame)
    {
        if (server.Transport().MemberCount() == 2 && flooder.Transport().LocalPeerId() != 0 && polite.Transport().LocalPeerId() != 0)
            break;
        server.PumpTransport(10.0f);
        flooder.PumpTransport(10.0f);
        polite.PumpTransport(10.0f);
        network.Advance(10.0f);
    }
    ASSERT_EQ(server.Transport().MemberCount(), 2u);
    // Settle: nothing of the joins is left in flight.
    for (int frame = 0; frame < 5; ++frame)
    {
        server.PumpTransport(10.0f);
        flooder.PumpTransport(10.0f);
        polite.PumpTransport(10.0f);
        network.Advance(10.0f);
    }

    u32 floods = 0;
    u32 hellos = 0;
    server.Rpcs().Register("flood", [&](u32, net::WireReader&) { ++floods; });
    server.Rpcs().Register("hello", [&](u32, net::WireReader&) { ++hellos; });
    const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
    const u32 sent = 8000;
    for (u32 i = 0; i < sent; ++i)
        net::RpcRegistry::SendTo(flooder.Transport(), flooder.Transport().ServerPeer(), "flood", none, net::SendMode::Unreliable);
    flooder.PumpTransport(10.0f);
    net::RpcRegistry::SendTo(polite.Transport(), polite.Transport().ServerPeer(), "hello", none, net::SendMode::Reliable);
    polite.PumpTransport(10.0f);
    // The flood alone is more datagrams than one tick takes from everyone together.
    ASSERT_GT(network.QueuedCount(), usize(net::PeerManager::kMaxDatagramsPerTick) + 16);
    network.Advance(10.0f);

    resourcetest::LogCapture log;
    server.PumpTransport(10.0f);
    EXPECT_EQ(hellos, 1u);
    EXPECT_EQ(floods, net::NetSession::kMaxRpcsPerPeerPerPump);
    auto warnings = [&] {
        int count = 0;
        const std::string tail = " sent more than " + std::to_string(net::NetSession::kMaxRpcsPerPeerPerPump) + " RPCs in one frame; the unreliable ones past that are dropped";
        for (const std::string& line : log.Lines())
        {
            if (line.rfind("Warning Net: peer ", 0) == 0 && line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                ++count;
        }
        return count;
    };
    EXPECT_EQ(warnings(), 1);
    // The next frames take more of it, still within the budget each, and warn no more within the second.
    u32 before = floods;
    server.PumpTransport(10.0f);
    EXPECT_LE(floods - before, net::NetSession::kMaxRpcsPerPeerPerPump);
    EXPECT_EQ(warnings(), 1);
}

TEST(NetJoins, JoinAddressesThatWouldBreakTheUpgradeRequestFailUnsent)
{
    net::TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    const std::string address = "ws://127.0.0.1:" + std::to_string(listener.Port()) + "/a HTTP/1.1\r\nX-Injected: 1\r\nY: /b";
    resourcetest::LogCapture log;
    EXPECT_FALSE(net::JoinNetSession(core::DefaultAllocator(), address.c_str(), 0, nettest::Settings()));
    EXPECT_EQ(log.Count("Error Net: could not join " + address + ": '/a HTTP/1.1\r\nX-Injected: 1\r\nY: /b' is not allowed in an HTTP request"), 1);
    bool accepted = false;
    for (int pass = 0; pass < 20 && !accepted; ++pass)
    {
        accepted = listener.Accept().IsOpen();
        platform::Sleep(1);
    }
    EXPECT_FALSE(accepted);
}

TEST(NetJoins, WebSocketAndUnresolvableJoinsFailAtOnce)
{
    resourcetest::LogCapture log;
    EXPECT_FALSE(net::JoinNetSession(core::DefaultAllocator(), "ws://example.test/play", 9000, nettest::Settings()));
    EXPECT_EQ(log.Count("Error Net: could not join example.test: 'example.test' could not be found"), 1);
    EXPECT_FALSE(net::JoinNetSession(core::DefaultAllocator(), "no-such-host.invalid", 9000, nettest::Settings()));
    EXPECT_EQ(log.Count("Error Net: could not join no-such-host.invalid: 'no-such-host.invalid' could not be found"), 1);
    EXPECT_EQ(net::ResolveNetAddress("127.0.0.1", 7).value, (0x7F000001ull << 16) | 7u);
}

// A burst of reliable RPCs past the per-peer budget waits for the next pumps in order, also after
// loss releases it behind a resent message; unreliable ones past it are dropped. Counted per pump.
TEST(NetSessions, ReliableRpcsPastTheBudgetWaitForTheNextPumpsInOrder)
{
    struct Case
    {
        const char* name;
        f32 loss;
        net::SendMode mode;
        u32 sent;
        u32 ran; // in all
    };
    const Case cases[] = {
        {"reliable", 0.0f, net::SendMode::Reliable, 300, 300},
        {"reliable, 50 % loss", 0.5f, net::SendMode::Reliable, 300, 300},
        {"reliable, four budgets", 0.0f, net::SendMode::Reliable, 4 * net::NetSession::kMaxRpcsPerPeerPerPump, 4 * net::NetSession::kMaxRpcsPerPeerPerPump},
        {"unreliable", 0.0f, net::SendMode::Unreliable, 300, net::NetSession::kMaxRpcsPerPeerPerPump},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Cluster cluster(1, c.loss, 23);
        ASSERT_TRUE(cluster.Join());
        for (int frame = 0; frame < 20; ++frame)
            cluster.Pump();
        std::vector<u32> order;
        cluster.server->Rpcs().Register("burst", [&](u32, net::WireReader& reader) { order.push_back(reader.ReadU32()); });
        net::NetSession& client = cluster.Client(0);
        for (u32 i = 0; i < c.sent; ++i)
            net::RpcRegistry::SendTo(client.Transport(), client.Transport().ServerPeer(), "burst",
                                     [i](net::WireWriter& writer) { writer.WriteU32(i); }, c.mode);
        u32 mostInOnePump = 0;
        for (int frame = 0; frame < 400 && order.size() < c.ran; ++frame)
        {
            const usize before = order.size();
            cluster.Pump();
            mostInOnePump = std::max(mostInOnePump, static_cast<u32>(order.size() - before));
        }
        for (int frame = 0; frame < 5; ++frame)
            cluster.Pump();
        EXPECT_EQ(order.size(), c.ran);
        EXPECT_LE(mostInOnePump, net::NetSession::kMaxRpcsPerPeerPerPump);
        if (c.mode == net::SendMode::Reliable)
        {
            for (u32 i = 0; i < order.size(); ++i)
                ASSERT_EQ(order[i], i);
        }
        EXPECT_EQ(cluster.server->WaitingEventCount(), 0u);
        EXPECT_EQ(cluster.server->Transport().MemberCount(), 1u);
    }
}

// Eight peers each send a burst of reliable RPCs in one frame: the pump's total is every live
// peer's budget, so a burst within the budget runs in the pump it arrives (a fixed total would hold
// 8 x 200 back and let the clients' queues grow), and past it each peer runs its own budget, in
// turn, and the rest in the next pump.
TEST(NetSessions, ThePumpsRpcTotalGrowsWithThePeersAndEachRunsItsBudget)
{
    constexpr usize kPeers = 8;
    const u32 budget = net::NetSession::kMaxRpcsPerPeerPerPump;
    const u32 bursts[] = {200, budget, budget + 44};
    for (const u32 each : bursts)
    {
        SCOPED_TRACE(each);
        Cluster cluster(kPeers, 0.0f, 31);
        ASSERT_TRUE(cluster.Join());
        for (int frame = 0; frame < 20; ++frame)
            cluster.Pump();
        std::map<u32, u32> perPeer;
        cluster.server->Rpcs().Register("burst", [&](u32 peer, net::WireReader&) { ++perPeer[peer]; });
        const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
        for (usize p = 0; p < kPeers; ++p)
        {
            net::NetSession& client = cluster.Client(p);
            for (u32 i = 0; i < each; ++i)
                net::RpcRegistry::SendTo(client.Transport(), client.Transport().ServerPeer(), "burst", none, net::SendMode::Reliable);
            client.PumpTransport(10.0f);
        }
        cluster.network.Advance(10.0f);
        cluster.server->PumpTransport(10.0f);
        const u32 first = std::min(each, budget);
        u32 total = 0;
        for (const auto& [peer, count] : perPeer)
        {
            EXPECT_EQ(count, first) << peer;
            total += count;
        }
        EXPECT_EQ(perPeer.size(), kPeers);
        EXPECT_EQ(total, kPeers * first);
        EXPECT_EQ(cluster.server->WaitingEventCount(), kPeers * (each - first));
        cluster.server->PumpTransport(10.0f);
        for (const auto& [peer, count] : perPeer)
            EXPECT_EQ(count, each) << peer;
        EXPECT_EQ(cluster.server->WaitingEventCount(), 0u);
    }
}

// A peer that sends past its budget every frame: what waits for it stays bounded (the transport
// stops taking its packets, and its own transport holds them), the other peer's RPC runs in the
// frame it arrives, and when the flooder's own unacknowledged queue reaches maxQueuedReliable its
// further sends are refused, not its link: everything its queue took runs, in order, and it is
// still a member (it is not flooding for the window the server judges its rate over).
TEST(NetSessions, AFloodingPeerIsHeldBackByTheTransportAndLosesNothingTaken)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 13});
    net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
    net::NetSession server(serverEnd, Settings());
    server.SetPumpClock(nettest::StillPumpClock());
    server.Listen(false);
    net::TransportSettings bounded = Settings();
    bounded.maxQueuedReliable = 6000;
    net::NetSession flooder(network.CreateEndpoint(), bounded);
    net::NetSession polite(network.CreateEndpoint(), Settings());
    flooder.Connect(serverEnd->LocalAddress());
    polite.Connect(serverEnd->LocalAddress());
    auto frame = [&] {
        server.PumpTransport(10.0f);
        flooder.PumpTransport(10.0f);
        polite.PumpTransport(10.0f);
        network.Advance(10.0f);
    };
    for (int i = 0; i < 200 && server.Transport().MemberCount() < 2; ++i)
        frame();
    for (int i = 0; i < 10; ++i)
        frame();
    ASSERT_EQ(server.Transport().MemberCount(), 2u);
    std::vector<std::pair<bool, i32>> heard;
    u32 floods = 0;
    u32 floodsAtLeave = 0;
    server.SetPeerEventCallback([&](bool joined, i32 peer) {
        heard.push_back({joined, peer});
        floodsAtLeave = floods;
    });
    u32 nextFlood = 0;
    bool inOrder = true;
    u32 hellos = 0;
    server.Rpcs().Register("flood", [&](u32, net::WireReader& reader) {
        inOrder = inOrder && reader.ReadU32() == nextFlood++;
        ++floods;
    });
    server.Rpcs().Register("hello", [&](u32, net::WireReader&) { ++hellos; });
    const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
    resourcetest::LogCapture log;
    // 500 a frame against a budget of 256.
    u32 sent = 0;
    u32 refused = 0;
    u64 mostWaiting = 0;
    int rounds = 0;
    bool hellosOnTime = true;
    for (; rounds < 200 && heard.empty(); ++rounds)
    {
        for (u32 i = 0; i < 500 && flooder.Transport().MemberCount() == 1; ++i)
        {
            const bool taken = net::RpcRegistry::SendTo(flooder.Transport(), flooder.Transport().ServerPeer(), "flood",
                                                        [sent](net::WireWriter& writer) { writer.WriteU32(sent); },
                                                        net::SendMode::Reliable) == core::ErrorCode::Ok;
            sent += taken ? 1 : 0;
            refused += taken ? 0 : 1;
        }
        EXPECT_EQ(net::RpcRegistry::SendTo(polite.Transport(), polite.Transport().ServerPeer(), "hello", none,
                                           net::SendMode::Reliable),
                  core::ErrorCode::Ok);
        frame();
        // Each hello runs within two frames of its sending.
        hellosOnTime = hellosOnTime && hellos + 2 >= static_cast<u32>(rounds + 1);
        mostWaiting = std::max<u64>(mostWaiting, server.WaitingEventCount());
    }
    // The flooder's sends were refused at its queue's limit; nobody was disconnected.
    EXPECT_GT(refused, 0u);
    EXPECT_LE(flooder.QueuedReliable(flooder.Transport().ServerPeer()), 6000u);
    int refusals = 0;
    for (const std::string& line : log.Lines())
    {
        refusals += line.find("at maxQueuedReliable 6000; reliable sends to it are refused") != std::string::npos ? 1 : 0;
        EXPECT_EQ(line.find("disconnect"), std::string::npos) << line;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(server.Transport().MemberCount(), 2u);
    EXPECT_EQ(flooder.Transport().MemberCount(), 1u);
    EXPECT_TRUE(hellosOnTime);
    EXPECT_LE(mostWaiting, net::NetSession::kMaxWaitingPiecesPerPeer + net::PeerManager::kReceiveWindow);
    // Once it stops, everything its queue took runs, in order.
    for (int i = 0; i < 2000 && floods < sent; ++i)
        frame();
    EXPECT_EQ(hellos, static_cast<u32>(rounds));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(floods, sent);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(server.WaitingEventCount(), 0u);
    EXPECT_EQ(server.Transport().Peers().WaitingPieces(), 0u);
}

namespace
{
    // A transport that counts every peer towards one source host, as a gateway does with the
    // connections it takes from one IPv4 address.
    class OneHostTransport final : public net::DatagramTransport
    {
    public:
        explicit OneHostTransport(net::DatagramTransport* inner) : m_inner(inner) {}
        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override { m_inner->Send(to, bytes); }
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override { return m_inner->Receive(from, buffer); }
        net::NetAddress LocalAddress() override { return m_inner->LocalAddress(); }
        u64 SourceHost(const net::NetAddress&) override { return 0x0A000063u; }

    private:
        net::DatagramTransport* m_inner;
    };
} // namespace

// Every field of the project's record reaches its own transport setting: the stock record gives the
// documented values, and a record of distinct values shows no two fields crossed.
TEST(NetSessions, TheProjectsSettingsReachTheTransportFieldByField)
{
    runtime::NetSessionSettings distinct;
    distinct.protocolId = 4242;
    const f32 timing[6] = {11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f};
    std::copy(std::begin(timing), std::end(timing), std::begin(distinct.timing));
    distinct.maxMessageBytes = 21;
    distinct.limits[0] = 22;
    distinct.limits[1] = 23;
    distinct.limits[2] = 24;
    distinct.maxQueuedReliable = 25;
    distinct.maxPeersPerIp = 26;
    struct Case
    {
        const char* name;
        runtime::NetSessionSettings record;
        u16 protocolId;
        f32 times[6]; // keep-alive, connect retry, time-out, min, max and initial resend
        u32 counts[6]; // message bytes, datagram bytes, packets a tick, peers, queued reliable, peers an address
    };
    const Case cases[] = {
        {"stock", runtime::NetSessionSettings{}, 56552, {100.0f, 100.0f, 5000.0f, 20.0f, 1000.0f, 200.0f},
         {262144, 1200, 64, 64, 16384, 4}},
        {"distinct", distinct, 4242, {11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f}, {21, 22, 23, 24, 25, 26}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const net::TransportSettings t = net::ToTransportSettings(c.record);
        EXPECT_EQ(t.protocolId, c.protocolId);
        const f32 times[6] = {t.sendIntervalMs, t.connectRetryMs, t.timeoutMs, t.minResendMs, t.maxResendMs, t.initialResendMs};
        const u32 counts[6] = {t.maxMessageBytes, t.maxDatagramBytes, t.maxPacketsPerTick, t.maxPeers, t.maxQueuedReliable, t.maxPeersPerIp};
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(times[i], c.times[i]) << "time " << i;
            EXPECT_EQ(counts[i], c.counts[i]) << "count " << i;
        }
    }
}

// Players behind one address (a NAT): past the server's maxPeersPerIp the newcomer is refused with
// one server Warning naming the address and its cap, its Disconnected event says why (and so does
// a client Warning); a project's settings raise the cap, and peers a transport counts towards one
// host (a gateway's joins) count as that host's.
TEST(NetSessions, AHostAtItsCapIsRefusedAndToldWhyAndTheCapIsASetting)
{
    struct Case
    {
        const char* name;
        i32 cap; // the project's setting
        u32 players;
        bool counted; // the players come from hosts of their own that the server's transport counts as one
        u32 joined;
    };
    const Case cases[] = {
        {"stock cap, five players", runtime::NetSessionSettings{}.maxPeersPerIp, 5, false, 4},
        {"the cap raised to five", 5, 5, false, 5},
        {"a cap below one reads as one", 0, 2, false, 1},
        {"counted towards one host", runtime::NetSessionSettings{}.maxPeersPerIp, 5, true, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        runtime::NetSessionSettings project;
        project.maxPeersPerIp = c.cap;
        net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5});
        net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
        OneHostTransport counting(serverEnd);
        net::NetSession server(c.counted ? static_cast<net::DatagramTransport*>(&counting) : serverEnd,
                               net::ToTransportSettings(project));
        server.Listen(false);
        std::vector<std::unique_ptr<net::NetSession>> players;
        std::vector<net::DisconnectReason> reasons(c.players, net::DisconnectReason::None);
        resourcetest::LogCapture log;
        for (u32 i = 0; i < c.players; ++i)
        {
            net::LoopbackEndpoint* end = c.counted ? network.CreateEndpoint()
                                                   : network.CreateEndpoint(net::NetAddress::FromIpPort(0x0A000063u, static_cast<u16>(7000 + i)));
            players.push_back(std::make_unique<net::NetSession>(end, Settings()));
            players.back()->Connect(serverEnd->LocalAddress());
        }
        for (int frame = 0; frame < 100; ++frame)
        {
            server.PumpTransport(10.0f);
            for (u32 i = 0; i < c.players; ++i)
                players[i]->PumpTransport(10.0f, [&reasons, i](const net::NetEvent& event) {
                    if (event.kind == net::NetEventKind::Disconnected)
                        reasons[i] = event.reason;
                });
            network.Advance(10.0f);
        }
        EXPECT_EQ(server.Transport().MemberCount(), c.joined);
        const u32 refused = static_cast<u32>(std::count(reasons.begin(), reasons.end(), net::DisconnectReason::HostFull));
        EXPECT_EQ(refused, c.players - c.joined);
        const std::string cap = std::to_string(c.cap < 1 ? 1 : c.cap);
        EXPECT_EQ(log.Count("Warning Net: refused a peer from 10.0.0.99: that address holds " + cap + " peers, its cap (maxPeersPerIp " +
                            cap + ")"),
                  c.players > c.joined ? 1 : 0);
        EXPECT_EQ(log.Count("Warning Net: the server refused the join: it holds as many peers from this address as it takes "
                            "(maxPeersPerIp)"),
                  static_cast<int>(c.players - c.joined));
    }
}

// A session destroyed with peers connected says goodbye to each at once: the client hears its server
// gone within a few frames, long before the silence time-out, and the destroyed server calls none of
// its handlers.
TEST(NetSessions, DestroyingAServerTellsItsClientAtOnceAndCallsNoHandler)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 31});
    net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
    net::LoopbackEndpoint* clientEnd = network.CreateEndpoint();
    auto server = std::make_unique<net::NetSession>(serverEnd, Settings());
    server->Listen(false);
    int serverEvents = 0;
    server->SetPeerEventCallback([&serverEvents](bool, int) { ++serverEvents; });
    net::NetSession client(clientEnd, Settings());
    std::vector<std::pair<bool, int>> heard;
    client.SetPeerEventCallback([&heard](bool joined, int peer) { heard.emplace_back(joined, peer); });
    client.Connect(serverEnd->LocalAddress());
    for (int frame = 0; frame < 500 && heard.empty(); ++frame)
    {
        server->PumpTransport(10.0f);
        client.PumpTransport(10.0f);
        network.Advance(10.0f);
    }
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_TRUE(heard[0].first);
    const int before = serverEvents;
    server.reset();
    EXPECT_EQ(serverEvents, before);
    // Ten frames of 10 ms: far below the 5000 ms a silent server takes to time out.
    for (int frame = 0; frame < 10 && heard.size() < 2; ++frame)
    {
        client.PumpTransport(10.0f);
        network.Advance(10.0f);
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], std::make_pair(false, 0));
}

// A server that lets a client go for acknowledging hardly anything of a full queue says so in its
// disconnect packet (the peer transport's tests hold the server's side): the client's Disconnected
// event carries the reason, and the client logs why it was let go. The server here is scripted.
TEST(NetSessions, AClientLetGoAsASlowAcknowledgerHearsWhy)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 23});
    net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
    net::LoopbackEndpoint* clientEnd = network.CreateEndpoint();
    net::NetSession client(clientEnd, Settings());
    client.SetPumpClock(nettest::StillPumpClock());
    client.Connect(serverEnd->LocalAddress());
    resourcetest::LogCapture log;
    net::DisconnectReason heard = net::DisconnectReason::None;
    bool disconnected = false;
    auto control = [&](net::NetAddress to, net::PacketType type, u32 connection, const u64* token, u8 reason) {
        net::WireWriter writer;
        writer.WriteU16(net::kProtocolId);
        writer.WriteU8(static_cast<u8>(type));
        writer.WriteU32(connection);
        if (token != nullptr)
            writer.WriteU64(*token);
        if (reason != 0)
            writer.WriteU8(reason);
        serverEnd->Send(to, writer.Bytes());
    };
    bool accepted = false;
    for (int frame = 0; frame < 100 && !disconnected; ++frame)
    {
        client.PumpTransport(10.0f, [&](const net::NetEvent& event) {
            if (event.kind == net::NetEventKind::Disconnected)
            {
                disconnected = true;
                heard = event.reason;
            }
        });
        network.Advance(10.0f);
        net::NetAddress from;
        core::Array<u8> bytes;
        while (serverEnd->Receive(from, bytes))
        {
            net::WireReader reader(bytes.AsSpan());
            reader.ReadU16();
            const u8 type = reader.ReadU8();
            const u32 connection = reader.ReadU32();
            const u64 token = 77;
            if (type == static_cast<u8>(net::PacketType::Connect))
                control(from, net::PacketType::Challenge, connection, &token, 0);
            else if (type == static_cast<u8>(net::PacketType::Request) && !accepted)
            {
                accepted = true;
                control(from, net::PacketType::Accept, connection, nullptr, 0);
                control(from, net::PacketType::Disconnect, connection, nullptr,
                        static_cast<u8>(net::DisconnectReason::SlowAcknowledger));
            }
        }
    }
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(heard, net::DisconnectReason::SlowAcknowledger);
    EXPECT_EQ(log.Count("Warning Net: the server disconnected this client: it acknowledged hardly any of what it was "
                        "sent for 30 s"),
              1);
}

// The RPC rule judges a rate: a peer is disconnected only when it ran its whole budget with more
// waiting in every pump for the window and sent in it more than it ran by over a long link's burst,
// which a backlog draining at the budget or a sender at its budget never does; the flooder's
// address is refused (and told so) for the cool-down, then let in.
TEST(NetSessions, OnlyARateAboveTheBudgetForTheWholeWindowDisconnects)
{
    struct Case
    {
        const char* name;
        u32 backlog; // queued at once before the first frame
        u32 rate;    // a frame
        bool disconnected;
    };
    const u32 budget = net::NetSession::kMaxRpcsPerPeerPerPump;
    const Case cases[] = {
        {"at the budget", 0, budget, false},
        {"12,000 queued, then 200 a frame", 12000, 200, false},
        // What it sent past its budget in the window (500) is within one long link's burst: its
        // backlog costs the server no more than a burst, and drains once it slows.
        {"one past the budget", 0, budget + 1, false},
        {"12,000 queued, then the budget", 12000, budget, false},
        {"a fifth past the budget", 0, budget + budget / 5, true},
        {"300 a frame", 0, 300, true},
        // Past the margin at once and never drained: what it sent in the window passed what it
        // ran by more than a burst.
        {"13,000 queued, then the budget", 13000, budget, true},
    };
    const u32 windowFrames = static_cast<u32>(net::NetSession::kRpcRateWindowMs / 10.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 17});
        net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
        net::LoopbackEndpoint* senderEnd = network.CreateEndpoint();
        net::NetSession server(serverEnd, Settings());
        server.SetPumpClock(nettest::StillPumpClock());
        server.Listen(false);
        // The rule, not the pump's time bound: a pump clock that stands still never ends a pump
        // early (on a busy host the system's clock would, and a backlog the server holds whole
        // would then drain past the window).
        server.SetPumpClock([] { return i64(0); });
        // Its own queue never gives up: only the server's rule can end it.
        net::TransportSettings unbounded = Settings();
        unbounded.maxQueuedReliable = 1u << 30;
        auto sender = std::make_unique<net::NetSession>(senderEnd, unbounded);
        sender->SetPumpClock(nettest::StillPumpClock());
        sender->Connect(serverEnd->LocalAddress());
        net::DisconnectReason heard = net::DisconnectReason::None;
        auto frame = [&] {
            server.PumpTransport(10.0f);
            sender->PumpTransport(10.0f, [&heard](const net::NetEvent& event) {
                if (event.kind == net::NetEventKind::Disconnected)
                    heard = event.reason;
            });
            network.Advance(10.0f);
        };
        for (int i = 0; i < 30; ++i)
            frame();
        ASSERT_EQ(server.Transport().MemberCount(), 1u);
        u64 ran = 0;
        server.Rpcs().Register("load", [&](u32, net::WireReader&) { ++ran; });
        const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
        resourcetest::LogCapture log;
        u32 goneAt = 0;
        u64 sent = 0;
        for (u32 f = 0; f < windowFrames + 100 && goneAt == 0; ++f)
        {
            const u32 count = c.rate + (f == 0 ? c.backlog : 0u);
            for (u32 i = 0; i < count; ++i, ++sent)
                net::RpcRegistry::SendTo(sender->Transport(), sender->Transport().ServerPeer(), "load", none,
                                         net::SendMode::Reliable);
            frame();
            goneAt = server.Transport().MemberCount() == 0 ? f + 1 : 0u;
        }
        if (!c.disconnected)
        {
            for (int i = 0; i < 200 && ran < sent; ++i)
                frame();
            EXPECT_EQ(goneAt, 0u);
            EXPECT_EQ(ran, sent);
            continue;
        }
        // Dropped once the window has passed, with one line, and told why.
        EXPECT_GE(goneAt, windowFrames);
        EXPECT_LE(goneAt, windowFrames + 20);
        EXPECT_EQ(log.Count("Warning Net: peer 1 sent more RPCs than its budget (" + std::to_string(budget) +
                            " a frame) for 5 s; it is disconnected"),
                  1);
        for (int i = 0; i < 5; ++i)
            frame();
        EXPECT_EQ(heard, net::DisconnectReason::Flooding);
        // It joins again at once: refused, and told so, for the cool-down; then let in.
        const u32 cooldownFrames = static_cast<u32>(net::PeerManager::kFloodCooldownMs / 10.0);
        u32 refusals = 0;
        u32 joinedAt = 0;
        for (u32 f = 0; f < cooldownFrames + 100 && joinedAt == 0; ++f)
        {
            if (sender->Transport().MemberCount() == 0 && heard != net::DisconnectReason::None)
            {
                refusals += heard == net::DisconnectReason::CoolingDown ? 1 : 0;
                heard = net::DisconnectReason::None;
                sender = std::make_unique<net::NetSession>(senderEnd, unbounded);
                sender->SetPumpClock(nettest::StillPumpClock());
                sender->Connect(serverEnd->LocalAddress());
            }
            frame();
            joinedAt = server.Transport().MemberCount() == 1 ? f + 1 : 0u;
        }
        EXPECT_GE(refusals, 1u);
        EXPECT_GE(joinedAt, cooldownFrames - 20);
        EXPECT_LE(joinedAt, cooldownFrames + 20);
    }
}

// The host cap reaches the transport from the endpoints' settings (a project's) and, for one
// session, from startServer's second argument; a cap below one reads as one.
TEST(NetFacade, StartServerCarriesTheHostCap)
{
    TwoRuns runs;
    auto cap = [&] { return runs.server->Session()->Transport().Peers().Settings().maxPeersPerIp; };
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(0); }));
    EXPECT_EQ(cap(), net::PeerTransportSettings{}.maxPeersPerIp);
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServerWithCap(0, 6); }));
    EXPECT_EQ(cap(), 6u);
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServerWithCap(0, -3); }));
    EXPECT_EQ(cap(), 1u);
    // Not kept for the next session: that one has the endpoints' settings again.
    runtime::NetSessionSettings project;
    project.maxPeersPerIp = 7;
    runs.server->game.Endpoints().SetSessionSettings(project);
    ASSERT_TRUE(runs.server->As([] { return net::Net::StartServer(0); }));
    EXPECT_EQ(cap(), 7u);
    EXPECT_FALSE(net::Net::StartServerWithCap(0, 6)); // no binding
}

// A sender whose peer takes nothing is told once past half of maxQueuedReliable and can ask how
// far its queue is; at the limit its sends are refused (told once) and its link is kept.
TEST(NetSessions, ASenderIsWarnedAtHalfItsQueueAndRefusedAtTheLimit)
{
    const u32 limit = net::PeerTransportSettings{}.maxQueuedReliable;
    struct Case
    {
        u32 sent;
        int warnings;
        u32 refused;
    };
    const Case cases[] = {{limit / 2, 0, 0}, {limit / 2 + 1, 1, 0}, {limit, 1, 0}, {limit + 1, 2, 1}, {limit + 50, 2, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sent);
        Cluster cluster(1, 0.0f, 41);
        ASSERT_TRUE(cluster.Join());
        net::NetSession& client = cluster.Client(0);
        const u32 server = client.Transport().ServerPeer();
        resourcetest::LogCapture log;
        // The server is not pumped: nothing is acknowledged.
        u32 refused = 0;
        for (u32 i = 0; i < c.sent; ++i)
            refused += net::RpcRegistry::SendTo(client.Transport(), server, "load", [](net::WireWriter&) {},
                                                net::SendMode::Reliable) == net::kSendQueueFull
                           ? 1
                           : 0;
        int warnings = 0;
        for (const std::string& line : log.Lines())
            warnings += line.find("reliable messages unacked, past half of maxQueuedReliable") != std::string::npos ||
                                line.find("reliable messages unacked, at maxQueuedReliable") != std::string::npos
                            ? 1
                            : 0;
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(client.Transport().MemberCount(), 1u);
        EXPECT_EQ(client.Transport().Peers().LivePeerCount(), 1u);
        EXPECT_GE(client.QueuedReliable(server), c.sent - c.refused);
        EXPECT_LE(client.QueuedReliable(server), u64(limit));
    }
}

// A server whose time bound holds fewer RPCs than it has peers: the pump that stopped short goes
// on next time with the peer after the last one served, so the peers at the end of the list are
// reached as often as those at its front, and none waits for good behind them.
TEST(NetSessions, APumpShortOfTimeForEveryPeerServesThemInTurn)
{
    constexpr usize kPeers = 9;
    constexpr u32 kFrames = 90;
    const i64 handlerNs = static_cast<i64>(net::NetSession::kPumpTimeBoundMs * 1000000.0 / 4.0);
    Cluster cluster(kPeers, 0.0f, 59);
    ASSERT_TRUE(cluster.Join());
    i64 clock = 0;
    cluster.server->SetPumpClock([&clock] { return clock; });
    std::map<u32, u64> ran;
    cluster.server->Rpcs().Register("load", [&](u32 peer, net::WireReader&) {
        clock += handlerNs;
        ++ran[peer];
    });
    for (u32 frame = 0; frame < kFrames; ++frame)
    {
        for (usize c = 0; c < kPeers; ++c)
        {
            net::NetSession& client = cluster.Client(c);
            net::RpcRegistry::SendTo(client.Transport(), client.Transport().ServerPeer(), "load", [](net::WireWriter&) {},
                                     net::SendMode::Reliable);
        }
        cluster.Pump();
    }
    // About four RPCs a pump among nine peers: each peer is served in close to its ninth of them.
    u64 least = ~0ull, most = 0;
    for (usize c = 0; c < kPeers; ++c)
    {
        const u64 served = ran[cluster.Client(c).Transport().LocalPeerId()];
        least = std::min(least, served);
        most = std::max(most, served);
    }
    EXPECT_GT(least, kFrames * 4 / kPeers / 2) << "a peer at the end of the list was left waiting";
    EXPECT_LE(most, least + 4);
    EXPECT_EQ(cluster.server->Transport().MemberCount(), kPeers);
}

// A peer once held back by its own budget, then for seconds by the server's time (pumps short of
// time that never offer it its whole budget), and then draining its backlog at the budget for a
// few pumps, ran its whole budget for a few pumps' time, not for the seconds between: it is no
// flooder. Counting the time from its first such pump, the server called it one.
TEST(NetSessions, PumpsShortOfTimeDoNotCountTowardsTheRateWindow)
{
    Cluster cluster(2, 0.0f, 61);
    ASSERT_TRUE(cluster.Join());
    i64 clock = 0;
    i64 handlerNs = 0;
    cluster.server->SetPumpClock([&clock] { return clock; });
    u64 ran = 0;
    cluster.server->Rpcs().Register("load", [&](u32, net::WireReader&) {
        clock += handlerNs;
        ++ran;
    });
    resourcetest::LogCapture log;
    auto send = [&](usize client, u32 count) {
        net::NetSession& session = cluster.Client(client);
        for (u32 i = 0; i < count; ++i)
            EXPECT_EQ(net::RpcRegistry::SendTo(session.Transport(), session.Transport().ServerPeer(), "load",
                                               [](net::WireWriter&) {}, net::SendMode::Reliable),
                      core::ErrorCode::Ok);
    };
    // A burst past its budget in one pump: held back by its own budget once.
    send(0, 3 * net::NetSession::kMaxRpcsPerPeerPerPump);
    for (int i = 0; i < 3; ++i)
        cluster.Pump();
    // Then 6 s of RPCs a quarter of the bound each: four a pump among both peers.
    handlerNs = static_cast<i64>(net::NetSession::kPumpTimeBoundMs * 1000000.0 / 4.0);
    const u32 frames = static_cast<u32>(net::NetSession::kRpcRateWindowMs / 10.0) + 100;
    for (u32 frame = 0; frame < frames; ++frame)
    {
        send(0, 6);
        send(1, 6);
        cluster.Pump();
        EXPECT_TRUE(cluster.server->PumpOutOfTime());
    }
    // The server is fast again: the backlogs drain at the budget.
    handlerNs = 0;
    for (int i = 0; i < 200; ++i)
        cluster.Pump();
    EXPECT_EQ(ran, u64(3 * net::NetSession::kMaxRpcsPerPeerPerPump) + 12u * frames);
    EXPECT_EQ(cluster.server->Transport().MemberCount(), 2u);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("sent more RPCs than its budget"), std::string::npos) << line;
}

// A server whose RPCs take longer than the pump's time bound: each pump stops at the bound (its
// clock is the test's, moved on by every handler), the next begins with the peer after the last
// one served, so the busy peers share the time evenly and a light peer's RPC runs in the frame it
// arrives; and none of them, held back by the server's time rather than its own budget, is ever
// judged a flooder, over more than the window the rate is judged over.
TEST(NetSessions, ThePumpsTimeIsSharedInTurnAndAPeerItDidNotReachIsNoFlooder)
{
    constexpr usize kBusy = 8;
    constexpr i64 kHandlerNs = 20000;
    Cluster cluster(kBusy + 1, 0.0f, 53);
    ASSERT_TRUE(cluster.Join());
    i64 clock = 0;
    cluster.server->SetPumpClock([&clock] { return clock; });
    std::map<u32, u64> ran;
    u32 frame = 0;
    u32 worstLightLag = 0;
    const u32 lightPeer = cluster.Client(kBusy).Transport().LocalPeerId();
    cluster.server->Rpcs().Register("load", [&](u32 peer, net::WireReader& reader) {
        clock += kHandlerNs;
        ++ran[peer];
        const u32 sentAt = reader.ReadU32();
        if (peer == lightPeer)
            worstLightLag = std::max(worstLightLag, frame - sentAt);
    });
    resourcetest::LogCapture log;
    const u32 frames = static_cast<u32>(net::NetSession::kRpcRateWindowMs / 10.0) + 200;
    const i64 bound = static_cast<i64>(net::NetSession::kPumpTimeBoundMs * 1000000.0);
    i64 longestPump = 0;
    u32 shortPumps = 0;
    for (frame = 0; frame < frames; ++frame)
    {
        for (usize c = 0; c <= kBusy; ++c)
        {
            // Just under the budget, the busy ones as fast as their own queue lets them.
            net::NetSession& client = cluster.Client(c);
            const u32 server = client.Transport().ServerPeer();
            const u32 count = c == kBusy ? 1u : net::NetSession::kMaxRpcsPerPeerPerPump - 1;
            const net::RpcRegistry::ArgumentWriter stamp = [frame](net::WireWriter& writer) { writer.WriteU32(frame); };
            for (u32 i = 0; i < count && client.QueuedReliable(server) < 2000; ++i)
                net::RpcRegistry::SendTo(client.Transport(), server, "load", stamp, net::SendMode::Reliable);
        }
        const i64 before = clock;
        cluster.Pump();
        longestPump = std::max(longestPump, clock - before);
        shortPumps += cluster.server->PumpOutOfTime() ? 1 : 0;
    }
    // The server was short of time in most pumps, and never ran past its bound by more than one RPC.
    EXPECT_GT(shortPumps, frames / 2);
    EXPECT_LE(longestPump, bound + kHandlerNs);
    // Every busy peer had its turn, more than an RPC a frame each.
    for (usize c = 0; c < kBusy; ++c)
        EXPECT_GT(ran[cluster.Client(c).Transport().LocalPeerId()], frames) << c;
    EXPECT_LE(worstLightLag, 3u);
    EXPECT_GE(ran[lightPeer], frames - 10);
    // Nobody called a flooder, nobody dropped.
    EXPECT_EQ(cluster.server->Transport().MemberCount(), kBusy + 1);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("sent more RPCs than its budget"), std::string::npos) << line;
}

// One peer whose RPCs take 2 ms each beside eight light ones (10 us each), all sending 20 a frame:
// the pump's time is shared by time, so the heavy peer runs what its share holds and the light
// peers run all of theirs in the frame they arrive. Shared by count (a round of one RPC each),
// the heavy one's four RPCs filled the bound and the light peers got a fifth of their RPCs.
TEST(NetSessions, AHeavyPeersRpcsDoNotTakeTheLightPeersTurns)
{
    constexpr usize kLight = 8;
    constexpr u32 kFrames = 200;
    constexpr u32 kPerFrame = 20;
    constexpr i64 kHeavyNs = 2000000;
    constexpr i64 kLightNs = 10000;
    Cluster cluster(kLight + 1, 0.0f, 67);
    ASSERT_TRUE(cluster.Join());
    i64 clock = 0;
    cluster.server->SetPumpClock([&clock] { return clock; });
    const u32 heavyPeer = cluster.Client(kLight).Transport().LocalPeerId();
    std::map<u32, u64> ran;
    u32 frame = 0;
    u32 worstLightLag = 0;
    cluster.server->Rpcs().Register("load", [&](u32 peer, net::WireReader& reader) {
        clock += peer == heavyPeer ? kHeavyNs : kLightNs;
        ++ran[peer];
        const u32 sentAt = reader.ReadU32();
        if (peer != heavyPeer)
            worstLightLag = std::max(worstLightLag, frame - sentAt);
    });
    resourcetest::LogCapture log;
    std::map<u32, u64> sent;
    for (frame = 0; frame < kFrames; ++frame)
    {
        for (usize c = 0; c <= kLight; ++c)
        {
            net::NetSession& client = cluster.Client(c);
            const u32 server = client.Transport().ServerPeer();
            const net::RpcRegistry::ArgumentWriter stamp = [frame](net::WireWriter& writer) { writer.WriteU32(frame); };
            for (u32 i = 0; i < kPerFrame && client.QueuedReliable(server) < 2000; ++i)
                sent[client.Transport().LocalPeerId()] +=
                    net::RpcRegistry::SendTo(client.Transport(), server, "load", stamp, net::SendMode::Reliable) ==
                            core::ErrorCode::Ok
                        ? 1
                        : 0;
        }
        cluster.Pump();
    }
    for (int i = 0; i < 5; ++i)
        cluster.Pump();
    u64 leastLightRun = ~0ull;
    for (usize c = 0; c < kLight; ++c)
        leastLightRun = std::min(leastLightRun, ran[cluster.Client(c).Transport().LocalPeerId()]);
    std::printf("[ figures  ] light peers: worst lag %u frames, the least served ran %llu of %u; the heavy peer ran %llu\n",
                worstLightLag, static_cast<unsigned long long>(leastLightRun), kFrames * kPerFrame,
                static_cast<unsigned long long>(ran[heavyPeer]));
    EXPECT_LE(worstLightLag, 3u);
    for (usize c = 0; c < kLight; ++c)
    {
        const u32 peer = cluster.Client(c).Transport().LocalPeerId();
        EXPECT_EQ(ran[peer], sent[peer]) << c;
    }
    // The heavy peer still had its share: about three of its RPCs a pump.
    EXPECT_GT(ran[heavyPeer], u64(kFrames) * 2);
    EXPECT_EQ(cluster.server->Transport().MemberCount(), kLight + 1);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("sent more RPCs than its budget"), std::string::npos) << line;
}

// An RPC flooder that takes a new port (and token) for every join, beside 45 honest newcomers from
// other ports of its host, one a second, each playing within its budget for a moment: once it has
// flooded kHostFloodRepeats times in a row its host is on watch, each of its later joins is let go
// at its first pump past its budget, and every newcomer joins. Refusing the whole host instead
// shut the newcomers out while it kept coming.
TEST(NetSessions, APortHoppingRpcFlooderIsCutAtItsFirstOffenceAndItsNeighboursJoin)
{
    constexpr u32 kHost = 0x0A000109u;
    constexpr f32 kFrameMs = 100.0f; // long frames: the rate window passes in 50 pumps
    constexpr u32 kNewcomers = 45;
    const u32 budget = net::NetSession::RpcBudgetPerPeer(kFrameMs);
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 23});
    net::LoopbackEndpoint* serverEnd = network.CreateEndpoint(net::NetAddress::FromIpPort(0x0A000001u, 4000));
    net::NetSession server(serverEnd, Settings());
    // A clock that stands still: the pump's time bound never cuts a dispatch short, so what a join
    // runs depends on the frames alone, not on how busy the host is.
    server.SetPumpClock([] { return i64(0); });
    server.Listen(false);
    u64 floodRun = 0;
    server.Rpcs().Register("flood", [&](u32, net::WireReader&) { ++floodRun; });
    server.Rpcs().Register("play", [](u32, net::WireReader&) {});
    const net::RpcRegistry::ArgumentWriter none = [](net::WireWriter&) {};
    net::TransportSettings unbounded = Settings();
    unbounded.maxQueuedReliable = 1u << 30;
    u16 nextPort = 5000;
    auto open = [&](const net::TransportSettings& settings) {
        auto session = std::make_unique<net::NetSession>(
            network.CreateEndpoint(net::NetAddress::FromIpPort(kHost, nextPort++)), settings);
        session->Connect(serverEnd->LocalAddress());
        return session;
    };
    struct Newcomer
    {
        std::unique_ptr<net::NetSession> session;
        u32 frames = 0;
        bool joined = false;
    };
    std::unique_ptr<net::NetSession> flooder = open(unbounded);
    u32 flooderFrames = 0;      // frames the current flooder has been in
    u32 flooderKicks = 0;       // its joins that ended
    u32 longestAfterWatch = 0;  // of its joins once its host was on watch, the longest, in frames
    u32 watchedJoins = 0;
    u64 floodRunAtWatch = 0;
    bool watched = false;
    Newcomer newcomer;
    u32 newcomers = 0;
    u32 joined = 0;
    resourcetest::LogCapture log;
    for (u32 frame = 0; frame < 3000 && newcomers <= kNewcomers; ++frame)
    {
        // The flooder: as soon as it is out, back from a new port.
        net::SessionTransport& flood = flooder->Transport();
        if (flood.MemberCount() == 1)
        {
            if (flooderFrames++ == 0 && watched)
                ++watchedJoins;
            if (watched)
                longestAfterWatch = std::max(longestAfterWatch, flooderFrames);
            for (u32 i = 0; i < 2 * budget; ++i)
                net::RpcRegistry::SendTo(flood, flood.ServerPeer(), "flood", none, net::SendMode::Reliable);
        }
        else if (flooderFrames != 0 || frame % 20 == 19)
        {
            flooderKicks += flooderFrames != 0 ? 1 : 0;
            flooder = open(unbounded);
            flooderFrames = 0;
        }
        if (!watched && flooderKicks >= net::PeerManager::kHostFloodRepeats)
        {
            watched = true;
            floodRunAtWatch = floodRun;
        }
        // Once the host is on watch, a newcomer a second: it joins, plays within its budget for
        // five frames and leaves.
        if (watched && (newcomer.session == nullptr || newcomer.frames >= 10) && frame % 10 == 0)
        {
            joined += newcomer.joined ? 1 : 0;
            newcomer = Newcomer{};
            if (++newcomers <= kNewcomers)
                newcomer.session = open(Settings());
        }
        if (newcomer.session != nullptr)
        {
            net::SessionTransport& transport = newcomer.session->Transport();
            newcomer.joined = newcomer.joined || transport.MemberCount() == 1;
            for (u32 i = 0; transport.MemberCount() == 1 && i < 20; ++i)
                net::RpcRegistry::SendTo(transport, transport.ServerPeer(), "play", none, net::SendMode::Reliable);
            ++newcomer.frames;
            if (newcomer.joined && newcomer.frames >= 6)
                newcomer.session.reset();
        }
        server.PumpTransport(kFrameMs);
        flooder->PumpTransport(kFrameMs);
        if (newcomer.session != nullptr)
            newcomer.session->PumpTransport(kFrameMs);
        network.Advance(kFrameMs);
    }
    std::printf("[ figures  ] newcomers joined %u of %u; the flooder's joins on watch %u, at most %u frames each, "
                "%llu of its RPCs run on watch\n",
                joined, kNewcomers, watchedJoins, longestAfterWatch,
                static_cast<unsigned long long>(floodRun - floodRunAtWatch));
    ASSERT_TRUE(watched);
    EXPECT_GE(joined, 40u);
    EXPECT_EQ(joined, kNewcomers);
    // On watch, each join of the flooder lasted a few frames and ran about a pump's budget.
    EXPECT_GT(watchedJoins, 10u);
    EXPECT_LE(longestAfterWatch, 4u);
    EXPECT_LE(floodRun - floodRunAtWatch, u64(watchedJoins + 1) * budget * 2);
    int probationLines = 0;
    for (const std::string& line : log.Lines())
        probationLines += line.find("from an address on watch for flooding; it is disconnected") != std::string::npos ? 1 : 0;
    EXPECT_GT(probationLines, 0);
    EXPECT_GT(server.Transport().Peers().Counters().probationJoins, u64(kNewcomers));
}
