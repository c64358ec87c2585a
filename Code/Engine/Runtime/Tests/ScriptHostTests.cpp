// The game script host over the recording backend: start failures and their texts, update
// faults, the scaled frame time, what a restart stops, and the event handlers' binding.

#include "InputTesting/FakeInput.h"
#include "FakeNet.h"
#include "FakeScriptBackend.h"
#include "ResourceTestSupport.h"
#include "TempFolder.h"

#include "Core/Runtime/EventBus.h"
#include "Runtime/Game.h"
#include "Runtime/Run.h"
#include "Scene/Scene.h"
#include "Settings/SaveValues.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    using resourcetest::LogCapture;
    using runtime::Game;
    using scripttest::ScriptJournal;

    // Runs a real Game against a fake script backend that journals the calls it receives as text
    // lines, so a test can compare exact call sequences. Faults are armed on the journal before
    // Start, because a start compiles, instantiates and launches in one go. Tests then clear the
    // journal to isolate what a Tick, an event drain or a second start adds. Log texts are counted
    // through LogCapture and the stored fault is read from ScriptFault, with Str copying the sized
    // view into a string that can be compared and printed.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // A Game with the recording backend for ".fake" files; a second language keeps other
    // extensions from falling back to the only one registered.
    struct ScriptedGame
    {
        ScriptedGame()
        {
            scripttest::RegisterFakeBackend(journal, "fake", {"fake"});
            scripttest::RegisterFakeBackend(other, "other", {"other"});
        }

        // The text "src" is the whole script; it comes back in the journal's compile line, which
        // proves that the source given here reached the backend.
        bool Start(const char* path = "main.fake") { return game.RunGameScriptSource("src", path); }

        // Both journals are declared before game and so are destroyed after it, since members go
        // in reverse order; whatever the game's teardown still reports finds a live journal.
        ScriptJournal journal;
        ScriptJournal other;
        Game game;
    };
} // namespace

TEST(ScriptHost, EachStartFailureLogsAndLeavesItsFaultText)
{
    // One way to fail: setup changes the journal before the start, log must be captured exactly
    // once, fault must match in full, and what names the case in a failed check.
    struct Case
    {
        const char* what;
        const char* path;
        std::function<void(ScriptJournal&)> setup;
        const char* log;
        const char* fault;
    };
    // 'main.lua' matches neither the "fake" nor the "other" extension, so the first case needs no
    // setup to end up without a backend.
    std::vector<Case> cases = {
        {"no backend", "main.lua", [](ScriptJournal&) {}, "Error App: no script backend for 'main.lua'",
         "no script backend runs 'main.lua'"},
        {"compile error with text", "main.fake",
         [](ScriptJournal& j) {
             // With an error text set, the fault gains file, line and message after a colon. The
             // next case leaves the text unset and expects the sentence to end at "did not
             // compile".
             j.compileFails = true;
             j.compileError = "missing ;";
         },
         "Error App: game script 'main.fake' failed to compile",
         "the game script 'main.fake' did not compile: main.fake (line 3): missing ;"},
        {"compile error without text", "main.fake", [](ScriptJournal& j) { j.compileFails = true; },
         "Error App: game script 'main.fake' failed to compile", "the game script 'main.fake' did not compile"},
        {"no Game class", "main.fake", [](ScriptJournal& j) { j.classes.clear(); },
         "Error App: game script 'main.fake' has no `Game` class (construct new())",
         "the game script 'main.fake' did not instantiate (log_read, category Script, has why)"},
    };
    for (const Case& c : cases)
    {
        // A new game for each case keeps one case's journal settings and fault from reaching the
        // next.
        ScriptedGame run;
        c.setup(run.journal);
        LogCapture log;
        EXPECT_FALSE(run.Start(c.path)) << c.what;
        EXPECT_EQ(log.Count(c.log), 1) << c.what;
        EXPECT_EQ(Str(run.game.ScriptFault()), c.fault) << c.what;
        EXPECT_FALSE(run.game.HasGameScript()) << c.what;
        EXPECT_FALSE(run.game.ScriptContext().IsKeptByHost()) << c.what;
        // Drops the lines of the failed start, so that anything found after the Tick could only be
        // a call into a script that never started.
        run.journal.lines.clear();
        run.game.Tick(0.1f, 1.0f);
        EXPECT_TRUE(run.journal.lines.empty()) << c.what;
    }
}

TEST(ScriptHost, AStartedScriptLaunchesAndLogsIt)
{
    ScriptedGame run;
    // Set before the start, to show that the value is still in the script context after compiling
    // and launching.
    run.game.SetHostValue(77);
    LogCapture log;
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(log.Count("Info App: game script 'main.fake' launched"), 1);
    // Comparing the whole vector checks the order and also that no further call was made.
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"compile main.fake src includes 0", "new Game", "launch()"}));
    EXPECT_TRUE(run.game.ScriptFault().IsEmpty());
    EXPECT_EQ(run.game.ScriptContext().HostValue(), 77u);
    core::Result<core::Variant> level = run.game.GameScriptProperty("level");
    ASSERT_TRUE(level.HasValue());
    EXPECT_EQ(*level.Value().TryGet<i32>(), 3);
}

TEST(ScriptHost, AnUpdateFaultStopsTheUpdatesWhileRealTimeKeepsCounting)
{
    ScriptedGame run;
    // Only update is armed to fail, so compile, construction and launch still succeed and the
    // fault first shows in a Tick.
    run.journal.failing["update"].message = "division by zero";
    ASSERT_TRUE(run.Start());
    run.journal.lines.clear();
    LogCapture log;
    run.game.Tick(0.25f, 1.0f);
    EXPECT_EQ(log.Count("Error App: game script update() faulted - stopping script"), 1);
    EXPECT_EQ(Str(run.game.ScriptFault()), "faulted in update: Game (line 7): division by zero");
    EXPECT_FALSE(run.game.HasGameScript());
    run.game.Tick(0.25f, 1.0f);
    run.game.Tick(0.5f, 1.0f);
    // Three ticks ran but only the first reached the script; the fault cut off the other two.
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"update(0.25)"}));
    // 0.25 + 0.25 + 0.5 = 1.0, and the delta is that of the last tick, 0.5. These fractions are
    // exact in binary, so comparing with == is sound.
    EXPECT_EQ(run.game.Hooks().realTime, 1.0);
    EXPECT_EQ(run.game.Hooks().realDeltaTime, 0.5f);
    EXPECT_EQ(run.game.TotalTime(), 1.0);
}

TEST(ScriptHost, UpdateGetsTheFrameTimeScaledByEngineSpeedAndScene)
{
    ScriptedGame run;
    ASSERT_TRUE(run.Start());
    scene::Scene* scene = run.game.CreateScene("level", true);
    scene->SetTimeScale(2.0f);
    // The scene's factor of 2 counts for the script's update once this scene is the current one.
    run.game.SetCurrentScene(scene);
    run.journal.lines.clear();
    run.game.Tick(0.125f, 0.5f);
    run.game.SetSpeed(4.0f);
    run.game.Tick(0.125f, 0.5f);
    // First tick: 0.125 * 0.5 * 2 (scene) = 0.125. With speed 4 the second is 0.125 * 0.5 * 4 * 2
    // = 0.5.
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"update(0.125)", "update(0.5)"}));
}

TEST(ScriptHost, ARestartRunsExitNetworkStopHttpResetFlushAndRumbleInOrder)
{
    coretest::TempFolder folder;
    std::string path = folder.Path() + "/Demo.save.xml";
    // Looks at the disk at the moment of the call, so a journal line tagged with it tells whether
    // the save file existed when that step ran.
    auto saved = [&path] {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? ":saved" : ":unsaved";
    };
    ScriptedGame run;
    inputtest::FakeSource devices;
    devices.AddPad();
    devices.AddPad();
    run.game.SetInputDevices(&devices);
    run.game.LoadSave(core::StringView(path.c_str()));
    runtimetest::NetJournal net;
    runtimetest::FakeOpener opener(net);
    // Writes into the script's own journal, which puts the network teardown in one sequence with
    // the script calls.
    net.onDestroy = [&] { run.journal.lines.push_back(std::string("network stop") + saved()); };
    run.game.Endpoints().SetOpener(&opener);
    ASSERT_TRUE(run.Start());
    // Comes after the first Start because a start stops the network; the server has to be alive
    // when the second one begins.
    ASSERT_TRUE(run.game.StartServer(56552, false));
    // Does no web work; its destructor is the signal that the game dropped its client.
    struct Client final : web::IHttpClient
    {
        Client(std::function<void()> onDestroy) : m_onDestroy(std::move(onDestroy)) {}
        ~Client() override { m_onDestroy(); }
        u64 Send(web::HttpRequest&&, web::HttpCompletion&&) override { return 0; }
        void Cancel(u64) override {}
        void Poll() override {}
        u64 ActiveCount() override { return 0; }
        std::function<void()> m_onDestroy;
    };
    run.game.HttpClients().SetFactory([&] {
        return core::UniquePtr<web::IHttpClient>(core::MakeUnique<Client>(
            core::DefaultAllocator(), [&] { run.journal.lines.push_back(std::string("http reset") + saved()); }));
    });
    // Has the factory make a client now; without one the restart would destroy nothing and the
    // "http reset" line would be missing.
    ASSERT_NE(run.game.HttpClients().Client(), nullptr);
    // A changed value gives the restart something to flush; the file must not exist before that.
    run.game.Save().Values().SetInt("coins", 3);
    run.game.Save().MarkChanged();
    run.journal.lines.clear();
    ASSERT_TRUE(run.Start());
    // Both ":unsaved" tags show that the flush comes after the network stop and the HTTP reset;
    // the check below shows that it is done by the time Start returns.
    std::vector<std::string> expected = {"exit()", "network stop:unsaved", "http reset:unsaved",
                                         "compile main.fake src includes 0", "new Game", "launch()"};
    EXPECT_EQ(run.journal.lines, expected);
    EXPECT_STREQ(saved(), ":saved");
    for (usize pad = 0; pad < 2; ++pad)
    {
        // Entry 0 belongs to the first start and entry 1 to the restart; a stop is a rumble with
        // zero strengths and zero duration, sent to both pads.
        ASSERT_EQ(devices.pads[pad]->rumbles.size(), 2u) << "one stop at each start";
        EXPECT_EQ(devices.pads[pad]->rumbles[1].low, 0.0f);
        EXPECT_EQ(devices.pads[pad]->rumbles[1].high, 0.0f);
        EXPECT_EQ(devices.pads[pad]->rumbles[1].ms, 0u);
    }
    EXPECT_FALSE(run.game.HttpClients().HasClient());
}

TEST(ScriptHost, OnlyHandlersNamedOnAndAnUpperCaseLetterReceiveEvents)
{
    ScriptedGame run;
    run.journal.methods.insert({"onLevelWon", "onlevelwon", "onUpdate", "onBoom"});
    // The bare index creates an entry without a message, which makes the handler fail with a fault
    // text that ends after its name.
    run.journal.failing["onBoom"];
    // launch lacks the prefix, onlevelwon has a small letter after it, and onLevelWon is listed
    // twice. onUpdate has the right form, yet an Update event must not call it.
    const core::StringView handlers[] = {"launch", "onLevelWon", "onlevelwon", "onUpdate", "onBoom", "onLevelWon"};
    ASSERT_TRUE(run.game.StartGameScript("src", "main.fake", core::Span<const core::StringView>(handlers, 6),
                                         core::Span<const script::ScriptInclude>()));
    run.journal.lines.clear();
    core::EventBus& bus = run.game.Events();
    bus.Emit(runtime::EventChannel("LevelWon"), core::Variant());
    bus.Emit(runtime::EventChannel("LevelWon"), core::Variant(i32(5)));
    bus.Emit(runtime::EventChannel("levelwon"), core::Variant());
    bus.Emit(runtime::EventChannel("Update"), core::Variant());
    run.game.DrainEvents();
    // Two LevelWon events give two lines, not four, so the repeated name was bound once. An empty
    // Variant becomes a call without arguments, while 5 is passed on.
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"onLevelWon()", "onLevelWon(5)"}));

    run.journal.lines.clear();
    LogCapture log;
    bus.Emit(runtime::EventChannel("Boom"), core::Variant());
    // Queued behind the faulting event: the script is stopped within the same drain, so this one
    // must no longer reach onLevelWon.
    bus.Emit(runtime::EventChannel("LevelWon"), core::Variant());
    run.game.DrainEvents();
    EXPECT_EQ(log.Count("Error App: game script event handler onBoom faulted - stopping script"), 1);
    EXPECT_EQ(Str(run.game.ScriptFault()), "faulted in onBoom");
    EXPECT_EQ(run.journal.lines, (std::vector<std::string>{"onBoom()"}));
    run.game.StopGameScript();
    // Stopping must take the handlers off the bus, or later events would still be sent to a script
    // that is gone.
    EXPECT_EQ(run.game.Events().SubscriberCount(), 0u);
}
