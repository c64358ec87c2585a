/*
 * Runs a real engine with an application that does nothing and checks what the process-wide
 * CaptureManager leaves on disk and in the log. Both tests go through the same order: start the
 * engine, drop any older capture, arm a new one, tick a few frames, shut down, then inspect. One
 * reads the written capture back together with its JSON twin; the other aims at a folder that
 * cannot exist.
 */
#include "Core/IO/Stream.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/ProfileCapture.h"
#include "Player/BuildInfo.h"
#include "Player/CaptureManager.h"
#include "Player/Engine.h"
#include "PlayerTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
    // An application that overrides nothing.
    class IdleApp final : public player::IApp
    {
    };

    TEST(EngineCaptureTest, ADoNothingAppWritesAnArmedCapture)
    {
        coretest::TempFolder temp;
        playertest::LogRecorder log;
        IdleApp app;
        player::Engine engine(core::DefaultAllocator());
        engine.Start(app, nullptr, nullptr);
        // The default timing, since the application overrides none: sixty fixed steps a second.
        EXPECT_EQ(engine.Timing().fixedStep, 1.0f / 60.0f);
        engine.Tick(1.0f / 60.0f);

        player::CaptureManager& capture = player::CaptureManager::Instance();
        // The manager is the process's: a capture another test left under way is dropped.
        capture.Abandon();
        std::string folder = temp / "profiles";
        // Armed with 0.0, the capture ends up holding a single frame, as FrameCount() confirms
        // below.
        ASSERT_TRUE(capture.Arm(core::Profiler::Get(), 0.0, core::StringView(folder.data(), folder.size())));
        // More ticks than the one captured frame needs, so the capture can begin, end and be
        // written while the engine runs.
        for (int i = 0; i < 6; ++i)
            engine.Tick(1.0f / 60.0f);
        engine.Shutdown();

        std::string path(capture.LastPath().Data(), capture.LastPath().Size());
        ASSERT_FALSE(path.empty());
        // rfind() with position 0 can match at the very start alone, which makes it a prefix test.
        EXPECT_EQ(path.rfind(folder + "/Engine-", 0), 0u);
        EXPECT_TRUE(log.Saw("[Info] Profiler: capture written: " + path));

        core::FileStream file(core::StringView(path.data(), path.size()), core::FileMode::Read);
        core::ProfileCapture read(core::DefaultAllocator());
        ASSERT_TRUE(read.Read(&file));
        EXPECT_EQ(read.FrameCount(), 1u);
        EXPECT_EQ(read.PlatformName(), core::StringView(platform::PlatformName()));
        EXPECT_EQ(read.BuildText(), core::StringView(player::BuildStamp()));
        EXPECT_EQ(read.ApplicationName(), core::StringView("Engine"));

        // The JSON file shares the capture's base name: the ten characters of ".beprofile" are cut
        // off and ".json" is put in their place.
        std::string jsonPath = path.substr(0, path.size() - std::string(".beprofile").size()) + ".json";
        std::ifstream json(jsonPath);
        std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(playertest::IsWellFormedJson(text));
        EXPECT_NE(text.find("\"Update.App\""), std::string::npos);
        // The trace event format names a thread with a metadata event, "ph":"M"; without it a
        // viewer shows just the number.
        EXPECT_NE(text.find("\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":\"Main\"}"),
                  std::string::npos);
    }

    TEST(EngineCaptureTest, AnUnwritableFolderIsReportedAndNoCaptureIsAnnounced)
    {
        coretest::TempFolder temp;
        // A plain file stands where a parent folder is needed, so making "file/profiles" fails
        // whatever rights the user running the tests has.
        std::ofstream(temp / "file") << "x";
        playertest::LogRecorder log;
        IdleApp app;
        player::Engine engine(core::DefaultAllocator());
        engine.Start(app, nullptr, nullptr);
        std::string folder = temp / "file/profiles";
        player::CaptureManager& capture = player::CaptureManager::Instance();
        // The manager is the process's: a capture another test left under way is dropped.
        capture.Abandon();
        // Arming succeeds even with this folder. The failure comes out when the capture is
        // written.
        ASSERT_TRUE(capture.Arm(core::Profiler::Get(), 0.0, core::StringView(folder.data(), folder.size())));
        // Read while the capture is armed, to build the exact path the warning has to name.
        std::string base(capture.BasePath().Data(), capture.BasePath().Size());
        for (int i = 0; i < 6; ++i)
            engine.Tick(1.0f / 60.0f);
        engine.Shutdown();
        EXPECT_FALSE(capture.IsCapturing());
        EXPECT_TRUE(log.Saw("[Warning] Profiler: capture: cannot write " + base + ".beprofile"));
        EXPECT_FALSE(log.SawPart("capture written"));
    }
} // namespace
