// The player's side of the threaded start-up compile, for ThreadSanitizer (tools/test-tsan runs the
// tests named "Stress"): frames go on while the game script's backend is made and its source
// compiled on a thread of their own, and a quit during the making ends it.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "PlayerTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    player::PlayerOptions DemoOptions()
    {
        player::PlayerOptions options;
        options.projectPath = core::WideString((std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo").c_str());
        return options;
    }

    int Count(const playertest::LogRecorder& log, const std::string& line)
    {
        int count = 0;
        for (const std::string& seen : log.lines)
            count += seen == line ? 1 : 0;
        return count;
    }

    constexpr const char* kLaunched = "[Info] Script: demo: game script launched, run 1";

    // Frames run (each one asking whether the compile is done) until the game script launched and
    // the scene is active: the check's answers and the compile's end reach the main thread.
    TEST(PlayerStartupCompileStress, FramesGoOnThroughTheCompileAndTheScriptLaunchesAtItsEnd)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        playertest::LogRecorder log;
        player::Engine engine{core::DefaultAllocator()};
        player::PlayerApp app(DemoOptions());
        engine.Start(app, nullptr, nullptr);
        int frames = 0;
        for (playertest::StartupClock clock; clock.Running() && app.IsActivationPending(); ++frames)
            engine.Tick(1.0f / 60.0f);
        ASSERT_NE(app.ActiveScene(), nullptr);
        engine.Shutdown();
        EXPECT_GT(frames, 0);
        EXPECT_EQ(Count(log, kLaunched), 1);
    }

    // A quit while the backend binds its types (each step held a few milliseconds) ends the making
    // between two types and the compile with it: the shutdown joins the thread, and the script
    // never launches.
    TEST(PlayerStartupCompileStress, AQuitDuringTheMakingEndsTheCompileAndTheScriptNeverLaunches)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        ASSERT_TRUE(platform::SetEnvironment("ENGINE_SCRIPT_BINDING_PAUSE_MS", "5"));
        playertest::LogRecorder log;
        {
            player::Engine engine{core::DefaultAllocator()};
            player::PlayerApp app(DemoOptions());
            engine.Start(app, nullptr, nullptr);
            for (int frame = 0; frame < 3; ++frame)
                engine.Tick(1.0f / 60.0f);
            EXPECT_TRUE(app.IsActivationPending());
            engine.RequestExit(0);
            engine.Shutdown();
        }
        ASSERT_TRUE(platform::SetEnvironment("ENGINE_SCRIPT_BINDING_PAUSE_MS", ""));
        EXPECT_EQ(Count(log, "[Info] Player: ENGINE_SCRIPT_BINDING_PAUSE_MS: the game script's backend waits 5 ms at each "
                             "step of its binding"),
                  1);
        EXPECT_EQ(Count(log, kLaunched), 0);
    }
} // namespace
