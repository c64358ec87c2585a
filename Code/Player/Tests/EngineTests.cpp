/*
 * Checks the engine's run from Start() through Tick() to Shutdown() without a graphics device, so
 * nothing here depends on rendering. LoopFixture starts an engine with an application and a
 * subsystem that write their hooks into one journal, and comparing that journal shows both the
 * order of the calls and the times passed to them. Tests with a shell declare it before the
 * fixture, because the engine must let go of it first. The rest covers the profiler scopes, the
 * main-thread task pool and the reading of a fixed frame time from text and from the environment.
 * The profiler and the environment belong to the process, so tests compare differences or put
 * values back.
 */
#include "Player/Engine.h"

#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Threading/Thread.h"
#include "FakeShell.h"
#include "PlayerTestSupport.h"
#include "Shell/ShellTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
    using player::Engine;
    using playertest::Journal;
    using playertest::Number;
    using playertest::RecordingApp;
    using playertest::RecordingSubsystem;

    // The same length as the default fixed step, so a plain tick is expected to run one step.
    constexpr f32 kStep = 1.0f / 60.0f;

    // An engine started with a recording app and one recording subsystem registered by the app.
    struct LoopFixture
    {
        // The subsystem is added before Start(), which is when the registry's init and start hooks
        // run. The graphics device is null throughout.
        explicit LoopFixture(player::AppTiming timing = {}, shell::Shell* shell = nullptr)
            : app(journal, timing), subsystem(journal), engine(core::DefaultAllocator())
        {
            engine.Subsystems().Add(core::TypeInfoOf<RecordingSubsystem>(), &subsystem);
            engine.Start(app, shell, nullptr);
        }
        // Ends the run while the application, the subsystem and the journal are all still there to
        // take the shutdown hooks.
        ~LoopFixture() { engine.Shutdown(); }

        // The journal entries since the last call.
        Journal Take()
        {
            // Copies the entries and then clears them, so the next check starts from an empty
            // journal.
            Journal taken = journal;
            journal.clear();
            return taken;
        }
        // How many entries of the last Take-window start with the text.
        static int Count(const Journal& entries, const std::string& prefix)
        {
            int count = 0;
            // A prefix match, so "app fixed" counts the steps whatever time follows it in the
            // entry.
            for (const std::string& entry : entries)
                count += entry.rfind(prefix, 0) == 0 ? 1 : 0;
            return count;
        }

        // Declared first because the application and the subsystem write into it; the engine comes
        // last, so it is destroyed before them.
        Journal journal;
        RecordingApp app;
        RecordingSubsystem subsystem;
        Engine engine;
    };

    TEST(EngineTest, StartRunsTheApplicationAndTheRegistryInOrder)
    {
        LoopFixture loop;
        EXPECT_EQ(loop.Take(), (Journal{"app timing", "app initialize", "sub init", "sub start", "app load", "app start"}));
        EXPECT_TRUE(loop.engine.IsRunning());
        EXPECT_TRUE(loop.engine.IsStarted());
        EXPECT_TRUE(loop.engine.Subsystems().IsStarted());
        // Start() names the thread it is called on, which is what profiler output shows for it.
        EXPECT_EQ(core::CurrentThreadName(), core::StringView("Main"));
        // A second Start does nothing.
        loop.engine.Start(loop.app, nullptr, nullptr);
        EXPECT_TRUE(loop.Take().empty());
    }

    TEST(EngineTest, TickRunsTheHooksInOrder)
    {
        LoopFixture loop;
        loop.Take();
        loop.engine.Tick(kStep);
        // The journal stores times as text, so the expected values are formatted with the same
        // helper instead of being typed out.
        const std::string dt = Number(kStep);
        EXPECT_EQ(loop.Take(), (Journal{"sub pre " + dt, "app fixed " + dt, "sub update " + dt, "app update " + dt,
                                        "sub post " + dt, "sub endframe"}));
    }

    TEST(EngineTest, FixedStepsFollowTheFrameTime)
    {
        LoopFixture loop;
        loop.Take();
        // Checked tick by tick, because a rounding error in the accumulated time would show as a 0
        // followed by a 2 while the total still looked right.
        for (int i = 0; i < 10; ++i)
        {
            loop.engine.Tick(kStep);
            EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 1) << i;
        }
        // A quarter of a second holds 15 steps of 1/60 s, but the default limit lets 4 run in one
        // tick.
        loop.engine.Tick(0.25f);
        EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 4);
        // The surplus of the long frame was dropped: less than one step is left.
        loop.engine.Tick(0.0f);
        EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 0);
        loop.engine.Tick(kStep);
        EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 1);
        // The limit holds back long frames alone: a frame of two steps still runs both.
        loop.engine.Tick(2.0f * kStep);
        EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 2);
        EXPECT_EQ(loop.engine.Subsystems().FixedStep(), kStep);
    }

    TEST(EngineTest, TimeScaleZeroRunsNoStepsAndScalesOnlyTheSubsystems)
    {
        LoopFixture loop;
        loop.engine.Subsystems().SetTimeScale(0.0f);
        loop.Take();
        // The application's update and the subsystems' pre-update get the real 0.1 s. The
        // subsystems' update and post-update get 0, and so do the fixed steps, of which none runs.
        loop.engine.Tick(0.1f);
        const std::string dt = Number(0.1f);
        const std::string zero = Number(0.0f);
        EXPECT_EQ(loop.Take(),
                  (Journal{"sub pre " + dt, "sub update " + zero, "app update " + dt, "sub post " + zero, "sub endframe"}));
    }

    TEST(EngineTest, HalfTimeScaleHalvesTheStepsNotTheirLength)
    {
        LoopFixture loop;
        loop.engine.Subsystems().SetTimeScale(0.5f);
        loop.Take();
        // Four steps of real time at half speed make two steps. The count is taken over entries
        // with the full kStep, so shortened steps would not match.
        loop.engine.Tick(4.0f * kStep);
        Journal entries = loop.Take();
        EXPECT_EQ(LoopFixture::Count(entries, "app fixed " + Number(kStep)), 2);
    }

    TEST(EngineTest, ZeroMaxFixedStepsRunsNone)
    {
        // The last value is the limit of fixed steps per tick. Zero has to be kept as given and
        // not replaced by a default.
        LoopFixture loop(player::AppTiming{kStep, 0.25f, 0});
        EXPECT_EQ(loop.engine.Timing().maxFixedSteps, 0u);
        loop.Take();
        // Half a second passes in total, enough for about 30 steps.
        for (int i = 0; i < 5; ++i)
            loop.engine.Tick(0.1f);
        EXPECT_EQ(LoopFixture::Count(loop.Take(), "app fixed"), 0);
    }

    TEST(EngineTest, RequestExitFromInitializeLeavesTheEngineNotRunning)
    {
        Journal journal;
        RecordingApp app(journal);
        // The value is also the exit code the engine must report below.
        app.exitFromInitialize = 1;
        Engine engine(core::DefaultAllocator());
        engine.Start(app, nullptr, nullptr);
        EXPECT_FALSE(engine.IsRunning());
        EXPECT_EQ(engine.ExitCode(), 1);
        // Start still completes, so shutdown runs in order.
        EXPECT_TRUE(engine.IsStarted());
        journal.clear();
        engine.Shutdown();
        // There are no subsystem entries because this test registers none.
        EXPECT_EQ(journal, (Journal{"app onshutdown", "app shutdown"}));
    }

    TEST(EngineTest, RequestExitKeepsTheCode)
    {
        LoopFixture loop;
        loop.engine.Tick(kStep);
        loop.engine.RequestExit(7);
        EXPECT_FALSE(loop.engine.IsRunning());
        EXPECT_EQ(loop.engine.ExitCode(), 7);
    }

    TEST(EngineTest, ASkippedFrameRunsNoHookAndNoProfilerFrame)
    {
        shelltest::FakeShell shell;
        LoopFixture loop({}, &shell);
        loop.engine.Tick(kStep);
        // The profiler is shared by the whole process, so its count is taken here and compared as
        // a difference.
        u64 frames = core::Profiler::Get().FrameCount();
        loop.Take();
        // Sets the state without firing the suspend callback, so the journal stays empty unless a
        // tick calls a hook.
        shell.suspended = true;
        loop.engine.Tick(kStep);
        loop.engine.Tick(kStep);
        EXPECT_TRUE(loop.Take().empty());
        EXPECT_EQ(core::Profiler::Get().FrameCount(), frames);
        shell.suspended = false;
        loop.engine.Tick(kStep);
        EXPECT_FALSE(loop.Take().empty());
        EXPECT_EQ(core::Profiler::Get().FrameCount(), frames + 1);
    }

    TEST(EngineTest, SuspendAndResumeReachTheAppAndTheRegistry)
    {
        shelltest::FakeShell shell;
        LoopFixture loop({}, &shell);
        loop.Take();
        shell.EnterBackground();
        // The repeated call must not suspend twice: the journal holds one pair of entries.
        shell.EnterBackground();
        EXPECT_EQ(loop.Take(), (Journal{"app suspend", "sub pause"}));
        shell.EnterForeground();
        // The reverse of the suspend order: the subsystems are running again before the
        // application hears of it.
        EXPECT_EQ(loop.Take(), (Journal{"sub resume", "app resume"}));
        loop.engine.Shutdown();
        // The shell outlives the engine here. Callbacks left in place would reach an engine that
        // has ended.
        EXPECT_FALSE(static_cast<bool>(shell.m_onSuspend));
        EXPECT_FALSE(static_cast<bool>(shell.m_onResume));
    }

    TEST(EngineTest, TheShellsDestroyedWindowsAreFlushedEveryTick)
    {
        shelltest::FakeShell shell;
        LoopFixture loop({}, &shell);
        loop.engine.Tick(kStep);
        loop.engine.Tick(kStep);
        // One flush for each tick, even though there is no graphics device and no render window.
        EXPECT_EQ(shell.manager.flushes, 2);
    }

    TEST(EngineTest, ShutdownWithoutStartOrTwiceDoesNothing)
    {
        Journal journal;
        RecordingApp app(journal);
        {
            Engine engine(core::DefaultAllocator());
            engine.Shutdown();
            EXPECT_TRUE(journal.empty());
        }
        RecordingSubsystem subsystem(journal);
        Engine engine(core::DefaultAllocator());
        engine.Subsystems().Add(core::TypeInfoOf<RecordingSubsystem>(), &subsystem);
        engine.Start(app, nullptr, nullptr);
        journal.clear();
        engine.Shutdown();
        // The application is told first and finishes last, so it can still use its subsystems in
        // its first hook. The second Shutdown() below must add nothing to this.
        EXPECT_EQ(journal, (Journal{"app onshutdown", "sub stop", "sub deinit", "app shutdown"}));
        EXPECT_FALSE(engine.IsRunning());
        journal.clear();
        engine.Shutdown();
        EXPECT_TRUE(journal.empty());
    }

    // A recording application whose destructor ends a run still going, as a final one does.
    class EndingApp final : public RecordingApp
    {
    public:
        using RecordingApp::RecordingApp;
        // The run is ended here and not in a base class, because once this destructor has
        // finished, virtual calls no longer reach this class.
        ~EndingApp() override
        {
            EndRun();
            // Written after EndRun(), so its place at the end of the journal proves that the
            // shutdown hooks ran before the application was gone.
            journal.push_back("app gone");
        }
    };

    // Whichever of the application and the engine goes first (a test that returns early at a failed
    // assertion, before its Shutdown), the run ends once, with every hook, while both are whole.
    TEST(EngineTest, ARunNotShutDownEndsOnceWhenTheApplicationOrTheEngineGoesFirst)
    {
        for (const bool appFirst : {true, false})
        {
            SCOPED_TRACE(appFirst ? "the application goes first" : "the engine goes first");
            Journal journal;
            RecordingSubsystem subsystem(journal);
            auto app = std::make_unique<EndingApp>(journal);
            // Held by pointers so that the test can choose which of the two is destroyed first.
            auto engine = std::make_unique<Engine>(core::DefaultAllocator());
            engine->Subsystems().Add(core::TypeInfoOf<RecordingSubsystem>(), &subsystem);
            engine->Start(*app, nullptr, nullptr);
            journal.clear();
            if (appFirst)
            {
                // The application's destructor ends the run, and the engine must know it: it is no
                // longer started, and destroying it adds no second set of hooks.
                app.reset();
                EXPECT_FALSE(engine->IsStarted());
                engine.reset();
            }
            else
            {
                // The engine's destructor ends the run this time, and the application's EndRun()
                // then finds nothing left to end.
                engine.reset();
                app.reset();
            }
            // Both orders must give the same entries, each once.
            EXPECT_EQ(journal, (Journal{"app onshutdown", "sub stop", "sub deinit", "app shutdown", "app gone"}));
        }
    }

    TEST(EngineTest, WithoutADeviceThereAreNoWindows)
    {
        shelltest::FakeShell shell;
        LoopFixture loop({}, &shell);
        EXPECT_EQ(loop.engine.MainWindow(), nullptr);
        EXPECT_EQ(loop.engine.CreateWindow(shell::ShellDesc(), player::RenderWindowDesc()), nullptr);
        EXPECT_EQ(shell.manager.Windows().Size(), 1u); // no shell window left behind
        EXPECT_TRUE(loop.engine.Windows().IsEmpty());
        EXPECT_FALSE(loop.engine.IsIdle());
        // A null window is accepted and ignored, and the tick after it still runs.
        loop.engine.DestroyWindow(nullptr);
        loop.engine.Tick(kStep);
    }

    TEST(EngineTest, TickIsWrappedInNamedProfilerScopes)
    {
        LoopFixture loop;
        core::Profiler& profiler = core::Profiler::Get();
        // Armed for one tick, so the latest frame is the one checked.
        profiler.Arm();
        loop.engine.Tick(kStep);
        profiler.Disarm();
        ASSERT_NE(profiler.LatestFrame(), nullptr);
        std::vector<std::string> names = playertest::LatestFrameScopeNames();
        // Scopes are listed in closing order.
        EXPECT_EQ(names, (std::vector<std::string>{"Update.Fixed", "Update.Tasks", "Update.Subsystems", "Update.App",
                                                   "Update.PostSubsystems", "Update"}));
    }

    TEST(EngineTest, TheTaskPoolsCompletionsRunDuringTheTick)
    {
        LoopFixture loop;
        bool completed = false;
        // The work runs on a pool thread, but the completion runs inside Tick() on this thread,
        // which is why a plain bool is enough.
        core::Ref<core::Task> task = loop.engine.MainThreadTasks().Submit(
            "work", [](core::TaskContext&) { return core::ErrorCode::Ok; }, [&completed](core::ErrorCode) { completed = true; });
        EXPECT_GE(loop.engine.MainThreadTasks().ThreadCount(), 1u);
        EXPECT_LE(loop.engine.MainThreadTasks().ThreadCount(), 4u);
        // Bounded to 2000 rounds with a pause of 1 ms, so a lost completion fails the test after a
        // few seconds and does not hang it.
        for (int i = 0; i < 2000 && !completed; ++i)
        {
            loop.engine.Tick(kStep);
            if (!completed)
                platform::Sleep(1);
        }
        EXPECT_TRUE(completed);
    }

    // With repeatable frames a task submitted before an update has completed in it, however slowly
    // it runs; without, the update does not wait for it.
    TEST(EngineTest, RepeatableFramesDeliverEveryTaskSubmittedBeforeTheUpdate)
    {
        for (bool repeatable : {true, false})
        {
            // Read by the pool thread and written here, hence atomic. It is declared before the
            // fixture, so it outlives the engine and its tasks.
            std::atomic<bool> release{false};
            bool completed = false;
            LoopFixture loop;
            loop.engine.SetRepeatableFrames(repeatable);
            core::Ref<core::Task> task = loop.engine.MainThreadTasks().Submit(
                "slow",
                [&release](core::TaskContext&) {
                    // Keeps the task busy for at least 200 ms unless it is released, and the limit
                    // lets it end by itself.
                    for (int i = 0; i < 200 && !release.load(); ++i)
                        platform::Sleep(1);
                    return core::ErrorCode::Ok;
                },
                [&completed](core::ErrorCode) { completed = true; });
            // With repeatable frames this tick waits out the whole task, as nobody releases it
            // meanwhile. Without them it returns while the task is still running.
            loop.engine.Tick(kStep);
            EXPECT_EQ(completed, repeatable) << "repeatable " << repeatable;
            release = true;
            // Lets the task finish before the next round makes a new flag and a new engine.
            loop.engine.MainThreadTasks().Wait(*task);
        }
    }

    TEST(EngineTest, AFixedFrameTimeIsOneFiniteNumberOfSecondsAboveZero)
    {
        struct Case
        {
            const char* text;
            bool accepted;
            f32 seconds;
        };
        // Among the refused texts, 1e-60 is above 0 but too small for an f32, and 1e60 is too
        // large for one. A trailing unit, a leading space and an empty text are refused too, since
        // the whole text must be the number.
        const Case cases[] = {{"0.125", true, 0.125f}, {"1e-2", true, 0.01f}, {"2", true, 2.0f},
                              {"0", false, 0.0f},      {"-0.1", false, 0.0f}, {"1e-60", false, 0.0f},
                              {"1e60", false, 0.0f},   {"inf", false, 0.0f},  {"nan", false, 0.0f},
                              {"0.1s", false, 0.0f},   {" 0.1", false, 0.0f}, {"", false, 0.0f}};
        for (const Case& c : cases)
        {
            // A value the parser does not give, to show that a refused text leaves the output as
            // it was.
            f32 seconds = -1.0f;
            EXPECT_EQ(player::ParseFixedFrameTime(c.text, seconds), c.accepted) << c.text;
            EXPECT_EQ(seconds, c.accepted ? c.seconds : -1.0f) << c.text;
        }
    }

    TEST(EngineTest, TheFixedFrameTimeIsReadFromTheEnvironmentAndAnUnfitValueIsIgnoredWithAWarning)
    {
        playertest::LogRecorder log;
        // 0.25 is exact in binary, so the comparison below needs no tolerance.
        ASSERT_TRUE(platform::SetEnvironment(player::kFixedFrameTimeVariable, "0.25"));
        EXPECT_EQ(player::FixedFrameTimeFromEnvironment(), 0.25f);
        ASSERT_TRUE(platform::SetEnvironment(player::kFixedFrameTimeVariable, "fast"));
        // Zero stands for no fixed frame time. It cannot be mistaken for a setting, because the
        // parser refuses 0.
        EXPECT_EQ(player::FixedFrameTimeFromEnvironment(), 0.0f);
        EXPECT_TRUE(log.Saw("[Warning] Runtime: ENGINE_FIXED_FRAME_TIME 'fast' is not a finite number of seconds above 0 - "
                            "ignored"));
        // Besides being a case of its own, this leaves the variable empty, so later tests in the
        // process do not see the bad value.
        ASSERT_TRUE(platform::SetEnvironment(player::kFixedFrameTimeVariable, ""));
        usize lines = log.lines.size();
        EXPECT_EQ(player::FixedFrameTimeFromEnvironment(), 0.0f);
        EXPECT_EQ(log.lines.size(), lines) << "an empty variable is no request";
    }
} // namespace
