// The run's network endpoints over recording sessions: gateways, join ports and their log
// lines, handlers kept across sessions, and sessions released inside a guarded step.

#include "FakeNet.h"
#include "ResourceTestSupport.h"

#include "Core/Runtime/EventBus.h"
#include "RunScope.h"
#include "Runtime/Game.h"

#include <gtest/gtest.h>

namespace
{
    using resourcetest::LogCapture;
    using runtimetest::FakeOpener;
    using runtimetest::NetJournal;

    // Member order matters. The opener holds on to the journal, so the journal comes first; the
    // game comes last and is therefore destroyed first, while the opener and journal its sessions
    // report to still exist. The constructor body runs after all three are built.
    struct NetRun
    {
        NetRun() { game.Endpoints().SetOpener(&opener); }
        NetJournal journal;
        FakeOpener opener{journal};
        runtime::Game game;
    };
} // namespace

TEST(NetEndpoints, ServersOpenAGatewayOnTheNextPortUnlessThereIsNone)
{
    struct Case
    {
        u16 port;
        const char* open;
        const char* log;
    };
    // The gateway takes the port plus one, as 56552 gives 56553. Port 0 has no fixed successor and
    // 65535 + 1 does not fit in a u16, so both pass gateway 0 and the log line drops its gateway
    // part. For port 0 the log shows 40000, the port in use rather than the one asked for.
    const Case cases[] = {
        {56552, "open server 56552 gateway 56553 max 262144",
         "Info App: server listening on port 56552 (browser gateway ws://:56553)"},
        {0, "open server 0 gateway 0 max 262144", "Info App: server listening on port 40000"},
        {65535, "open server 65535 gateway 0 max 262144", "Info App: server listening on port 65535"},
    };
    for (const Case& c : cases)
    {
        // A fresh run for each case keeps the open call at index 0 of the journal.
        NetRun run;
        LogCapture log;
        EXPECT_TRUE(run.game.StartServer(c.port, false));
        ASSERT_FALSE(run.journal.lines.empty());
        EXPECT_EQ(run.journal.lines[0], c.open);
        EXPECT_EQ(log.Count(c.log), 1) << c.port;
    }
}

TEST(NetEndpoints, JoinPortsFollowTheAddressAndTheLogShowsThePortUsed)
{
    struct Case
    {
        const char* address;
        u16 port;
        u16 used;
    };
    const Case cases[] = {
        {"ws://example.org:9000", 56552, 9000}, {"ws://example.org", 56552, 56553}, {"wss://example.org/game", 56552, 56553},
        {"example.org", 56552, 56552},          {"ws://example.org", 65535, 65535}, {"ws://:80", 56552, 56552},
        {"ws://h:99999", 56552, 56552},
        // The scheme is read in any case, as the join reads it: still the gateway's port.
        {"WS://example.org", 56552, 56553},     {"Wss://example.org/game", 56552, 56553},
        {"ws://h:009000", 56552, 9000},         {"ws://example.org", 0, 80},
        {"wss://example.org", 0, 443},
    };
    for (const Case& c : cases)
    {
        // The rule is checked alone first, then through Connect, so the opener and the log must
        // both carry the same computed port.
        EXPECT_EQ(runtime::JoinPort(c.address, c.port), c.used) << c.address;
        NetRun run;
        LogCapture log;
        EXPECT_TRUE(run.game.Connect(c.address, c.port));
        EXPECT_EQ(run.journal.lines[0], std::string("join ") + c.address + " " + std::to_string(c.used) + " verified");
        EXPECT_EQ(log.Count(std::string("Info App: connecting to ") + c.address + ":" + std::to_string(c.used)), 1);
    }
}

TEST(NetEndpoints, FailedOpensLeaveNoSession)
{
    NetRun run;
    // A session is open before the opener starts refusing, which shows that a failed Connect also
    // gives up the session it was to replace.
    ASSERT_TRUE(run.game.Connect("example.org", 1000));
    run.journal.refuse = true;
    LogCapture log;
    EXPECT_FALSE(run.game.Connect("example.org", 1000));
    EXPECT_EQ(log.Count("Error App: failed to open a client socket"), 1);
    EXPECT_EQ(run.game.Session(), nullptr);
    EXPECT_FALSE(run.game.StartServer(7, false));
    EXPECT_EQ(log.Count("Error App: failed to open a server socket on port 7"), 1);
    EXPECT_EQ(log.Count("Info App: networking stopped"), 0);
    // With no session left, stopping is a silent no-op.
    run.game.StopNetworking();
    EXPECT_EQ(log.Count("Info App: networking stopped"), 0);
}

TEST(NetEndpoints, HandlersRegisteredEarlyAreActiveInTheFirstSession)
{
    NetRun run;
    runtime::NetHandlerBook* book = nullptr;
    {
        // The service lookup needs the run's context to be current, which holds only inside this
        // block. The book pointer is used after it, while the game is still alive.
        runtimetest::RunScope scope(run.game);
        book = core::QueryService<runtime::NetHandlerBook>();
    }
    ASSERT_NE(book, nullptr);
    ASSERT_EQ(book->endpoints, &run.game.Endpoints());
    book->endpoints->On("chat", core::Ref<runtime::IScriptDelegate>(core::MakeRef<runtimetest::NoDelegate>(core::DefaultAllocator())));
    book->endpoints->OnJoin(core::Ref<runtime::IScriptDelegate>(core::MakeRef<runtimetest::NoDelegate>(core::DefaultAllocator())));
    // The hook is a factory: it returns the spawner that the session receives, and that spawner
    // yields an invalid entity here.
    run.game.Endpoints().SetSpawnHook([] { return runtime::NetSpawner([](scene::Scene*, core::Guid, u32) { return scene::EntityHandle::Invalid(); }); });
    EXPECT_TRUE(run.game.StartServer(56552, false));
    // The whole journal is compared, so the order counts too: the socket opens first, then the
    // scene, the named handlers, the join delegate and the spawner are handed over.
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"open server 56552 gateway 56553 max 262144", "server1 no scene",
                                                           "server1 handler chat", "server1 delegates join -",
                                                           "server1 spawner"}));
}

TEST(NetEndpoints, DisconnectInsideAGuardedStepDefersTheDestruction)
{
    NetRun run;
    ASSERT_TRUE(run.game.StartServer(56552, false));
    // Dropping the lines of the first start makes the retirement the first entry checked below.
    run.journal.lines.clear();
    {
        core::Signal::DispatchGuard guard(run.game.Deferred());
        // Under the guard the session stops being current at once, but its object is only retired,
        // so code still running inside it keeps a live object. A new server can open meanwhile.
        run.game.StopNetworking();
        EXPECT_EQ(run.game.Session(), nullptr);
        EXPECT_TRUE(run.game.StartServer(56552, false));
        EXPECT_EQ(run.game.Endpoints().RetiredCount(), 1u);
        EXPECT_EQ(run.journal.lines[0], "server1 retired");
        EXPECT_EQ(std::count(run.journal.lines.begin(), run.journal.lines.end(), "server1 destroyed"), 0);
    }
    // Compacting after the guard has ended destroys the retired session, and the session opened
    // inside the block stays current.
    run.game.Deferred().Compact();
    EXPECT_EQ(std::count(run.journal.lines.begin(), run.journal.lines.end(), "server1 destroyed"), 1);
    EXPECT_EQ(run.game.Endpoints().RetiredCount(), 0u);
    EXPECT_NE(run.game.Session(), nullptr);
}

TEST(NetEndpoints, TheCurrentSceneIsTheSceneTheOpenSessionServes)
{
    NetRun run;
    ASSERT_TRUE(run.game.StartServer(56552, false));
    scene::Scene* level = run.game.CreateScene("level", true);
    // The server is already open, so the change has to reach the live session; its newest journal
    // line shows what was passed on.
    run.game.SetCurrentScene(level);
    ASSERT_FALSE(run.journal.lines.empty());
    const std::string served = run.journal.lines.back();
    EXPECT_EQ(served.substr(served.size() - 6), " scene") << served;
    // Null is passed on as well, and the session ends up with no scene instead of keeping the
    // previous one.
    run.game.SetCurrentScene(nullptr);
    const std::string cleared = run.journal.lines.back();
    EXPECT_EQ(cleared.substr(cleared.size() - 9), " no scene") << cleared;
}

TEST(NetEndpoints, AHandlerRegisteredAgainUnderItsNameReplacesTheFirst)
{
    // A script that registers its handlers every frame keeps one entry a name.
    NetRun run;
    // All three registrations come before the server opens, so the journal shows what was kept by
    // name: one handler line, not three.
    for (int i = 0; i < 3; ++i)
        run.game.Endpoints().On("chat", core::Ref<runtime::IScriptDelegate>(core::MakeRef<runtimetest::NoDelegate>(core::DefaultAllocator())));
    EXPECT_TRUE(run.game.StartServer(56552, false));
    int registered = 0;
    for (const std::string& line : run.journal.lines)
        registered += line == "server1 handler chat" ? 1 : 0;
    EXPECT_EQ(registered, 1);
}
