// The user settings file and the quality levels: first runs, bus counts, choices, unknown
// sections, file names, unreadable files, and the resolution table.

#include "Audio/AudioEngine.h"
#include "Core/Log.h"
#include "Player/QualityLevels.h"
#include "Player/UserSettings.h"
#include "Project/ProjectSettings.h"
#include "Settings/SettingsStore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
    using player::UserSettingsFile;

    struct RecordingSink final : core::LogSink
    {
        std::vector<std::string> lines;
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) + ": " +
                            std::string(message.Data(), message.Size()));
        }
    };

    struct SinkScope
    {
        RecordingSink sink;
        SinkScope() { core::Logger::Get().AddSink(&sink); }
        ~SinkScope() { core::Logger::Get().RemoveSink(&sink); }
    };

    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Exists(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0;
    }

    void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    TEST(UserSettings, FirstRunIsSilentAndShutdownWritesTheFile)
    {
        coretest::TempFolder temp;
        std::string folder = temp / "rezirivaduzadod";
        SinkScope scope;
        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        EXPECT_TRUE(scope.sink.lines.empty());
        EXPECT_TRUE(file.Store().m_sections.Size() == 0);
        player::AudioSettingsIn(file.Store()).volumes[2] = 0.25f;
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(scope.sink.lines.empty());
        std::string path = folder + "/Demo.user.settings.xml";
        ASSERT_TRUE(Exists(path));

        UserSettingsFile again(folder.c_str(), "Demo");
        again.Load();
        EXPECT_TRUE(scope.sink.lines.empty());
        EXPECT_EQ(player::AudioSettingsIn(again.Store()).volumes[2], 0.25f);
        EXPECT_EQ(player::AudioSettingsIn(again.Store()).volumes[0], 1.0f);
    }

    TEST(UserSettings, AudioBusesRoundTripThroughTheEngine)
    {
        audio::AudioEngineDesc desc;
        desc.forceNullMode = true;
        core::UniquePtr<audio::AudioEngine> engine = audio::AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
        ASSERT_TRUE(engine);
        player::AudioUserSettings chosen;
        chosen.volumes[1] = 0.5f;
        chosen.volumes[3] = 0.25f;
        chosen.muted[2] = true;
        player::ApplyAudioUserSettings(*engine, chosen);
        player::AudioUserSettings captured;
        player::CaptureAudioUserSettings(*engine, captured);
        for (u32 i = 0; i < 4; ++i)
        {
            EXPECT_EQ(captured.volumes[i], chosen.volumes[i]) << i;
            EXPECT_EQ(captured.muted[i], chosen.muted[i]) << i;
        }
    }

    // A document with the audio section's bus count and volumes 0.1, 0.2, ...
    std::string AudioDocument(const std::string& written, u32 busCount)
    {
        std::string payload = "<u32 name=\"busCount\">" + std::to_string(busCount) + "</u32>";
        for (u32 i = 0; i < busCount; ++i)
            payload += "<f32 name=\"volume\">0." + std::to_string(i + 1) + "</f32><bool name=\"muted\">true</bool>";
        // Replace the payload of the written audio section with ours.
        usize begin = written.find("<u32 name=\"busCount\">");
        usize end = written.rfind("<bool name=\"muted\">");
        end = written.find("</bool>", end) + 7;
        return written.substr(0, begin) + payload + written.substr(end);
    }

    TEST(UserSettings, BusCountsReadAtMostFourBuses)
    {
        coretest::TempFolder temp;
        std::string folder = temp.Path();
        std::string written;
        {
            UserSettingsFile file(folder.c_str(), "Demo");
            player::AudioSettingsIn(file.Store());
            ASSERT_TRUE(file.Save());
            written = ReadAll(folder + "/Demo.user.settings.xml");
        }
        struct Case
        {
            u32 busCount;
            f32 volumes[4];
            bool muted[4];
        };
        const Case cases[] = {
            {6, {0.1f, 0.2f, 0.3f, 0.4f}, {true, true, true, true}},
            {2, {0.1f, 0.2f, 1.0f, 1.0f}, {true, true, false, false}},
        };
        for (const Case& c : cases)
        {
            WriteText(folder + "/Demo.user.settings.xml", AudioDocument(written, c.busCount));
            SinkScope scope;
            UserSettingsFile file(folder.c_str(), "Demo");
            file.Load();
            EXPECT_TRUE(scope.sink.lines.empty()) << c.busCount << ": " << scope.sink.lines[0];
            player::AudioUserSettings& audio = player::AudioSettingsIn(file.Store());
            for (u32 i = 0; i < 4; ++i)
            {
                EXPECT_FLOAT_EQ(audio.volumes[i], c.volumes[i]) << c.busCount << " bus " << i;
                EXPECT_EQ(audio.muted[i], c.muted[i]) << c.busCount << " bus " << i;
            }
        }
    }

    TEST(UserSettings, ChoiceAndUnknownSectionsSurvive)
    {
        coretest::TempFolder temp;
        std::string folder = temp.Path();
        std::string path = folder + "/Demo.user.settings.xml";
        {
            UserSettingsFile file(folder.c_str(), "Demo");
            player::QualitySettingsIn(file.Store()).level = core::Guid(1, 2);
            ASSERT_TRUE(file.Save());
        }
        std::string written = ReadAll(path);
        // Add a copy of the section under a type this program does not know.
        const std::string arrayOpen = "<array name=\"sections\" count=\"1\">";
        usize open = written.find(arrayOpen);
        ASSERT_NE(open, std::string::npos) << written;
        usize bodyStart = open + arrayOpen.size();
        usize bodyEnd = written.rfind("</array>");
        std::string section = written.substr(bodyStart, bodyEnd - bodyStart);
        std::string unknown = section;
        const std::string typeName = "RenderQualityUserSettings";
        unknown.replace(unknown.find(typeName), typeName.size(), "SomeOtherSettings");
        std::string combined = written.substr(0, open) + "<array name=\"sections\" count=\"2\">" + unknown + section +
                               written.substr(bodyEnd);
        WriteText(path, combined);

        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        EXPECT_EQ(player::ChosenQualityLevel(file.Store()), core::Guid(1, 2));
        ASSERT_TRUE(file.Save());
        EXPECT_NE(ReadAll(path).find("SomeOtherSettings"), std::string::npos);
    }

    TEST(UserSettings, FileNamesStayInsideTheFolder)
    {
        struct Case
        {
            const char* name;
            const char* file;
        };
        const Case cases[] = {
            {"", "project.user.settings.xml"},
            {".", "project.user.settings.xml"},
            {"..", "project.user.settings.xml"},
            {"../x", ".._x.user.settings.xml"},
            {"a/b\\c:d", "a_b_c_d.user.settings.xml"},
            {"Démo Game", "Démo Game.user.settings.xml"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(std::string(player::UserSettingsFileName(c.name).CStr()), c.file) << c.name;
        coretest::TempFolder temp;
        std::string folder = temp / "user";
        UserSettingsFile file(folder.c_str(), "../x");
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(Exists(folder + "/.._x.user.settings.xml"));
        EXPECT_FALSE(Exists(temp / "x.user.settings.xml"));
    }

    TEST(UserSettings, UnreadableFileIsMovedAsideAndNotOverwritten)
    {
        coretest::TempFolder temp;
        std::string folder = temp.Path();
        std::string path = folder + "/Demo.user.settings.xml";
        {
            UserSettingsFile file(folder.c_str(), "Demo");
            player::QualitySettingsIn(file.Store()).level = core::Guid(3, 4);
            ASSERT_TRUE(file.Save());
        }
        std::string written = ReadAll(path);
        // Another data version of the audio section's type.
        std::string broken = written;
        usize version = broken.find("<u32 name=\"version\">");
        ASSERT_NE(version, std::string::npos) << written;
        broken.replace(broken.find('>', version) + 1, 1, "9");
        WriteText(path, broken);

        SinkScope scope;
        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        ASSERT_FALSE(scope.sink.lines.empty());
        EXPECT_EQ(scope.sink.lines[0], "Warning Player: the user settings did not read; the game starts with its own");
        EXPECT_TRUE(player::ChosenQualityLevel(file.Store()).IsNil());
        EXPECT_EQ(ReadAll(path + ".unreadable"), broken);
        ASSERT_TRUE(file.Save());
        EXPECT_EQ(ReadAll(path + ".unreadable"), broken);
    }

    // The quality list over a fake loader: levels with labels, some failing to load.
    struct FakeLevels
    {
        std::vector<std::pair<core::Guid, std::string>> loadable;
        player::QualityLevelLoader Loader()
        {
            return [this](const core::Guid& id, player::QualityLevelEntry& entry) {
                for (const auto& [known, label] : loadable)
                {
                    if (known == id)
                    {
                        entry.label = core::WideString(label.c_str());
                        entry.msaaSamples = 4;
                        return true;
                    }
                }
                return false;
            };
        }
    };

    TEST(QualityLevels, ResolutionTable)
    {
        const core::Guid low(1, 1), mid(1, 2), high(1, 3), gone(9, 9);
        struct Case
        {
            const char* what;
            std::vector<core::Guid> offered;
            core::Guid defaultLevel;
            std::vector<core::Guid> loadable;
            core::Guid requested;
            core::Guid expected;
        };
        const Case cases[] = {
            {"stored choice offered", {low, mid, high}, mid, {low, mid, high}, high, high},
            {"stored choice no longer listed: default", {low, mid, high}, mid, {low, mid, high}, gone, mid},
            {"stored choice no longer listed, no default: last", {low, mid, high}, core::Guid(), {low, mid, high}, gone, high},
            {"no section: zero request, default decides", {low, mid, high}, low, {low, mid, high}, core::Guid(), low},
            {"default fails to load: none", {low, mid, high}, mid, {low, high}, core::Guid(), core::Guid()},
            {"no levels", {}, core::Guid(), {}, core::Guid(), core::Guid()},
        };
        for (const Case& c : cases)
        {
            project::ProjectSettings settings;
            for (const core::Guid& id : c.offered)
                settings.qualityLevelIds.PushBack(id);
            settings.defaultQualityId = c.defaultLevel;
            FakeLevels levels;
            for (const core::Guid& id : c.loadable)
                levels.loadable.push_back({id, "level"});
            player::QualityLevelList list;
            SinkScope scope;
            core::Guid current = player::BuildQualityLevels(list, settings, levels.Loader(), c.requested);
            EXPECT_EQ(current, c.expected) << c.what;
            EXPECT_EQ(list.current, c.expected) << c.what;
            EXPECT_EQ(list.entries.Size(), c.loadable.size()) << c.what;
            EXPECT_EQ(scope.sink.lines.size(), c.offered.size() - c.loadable.size()) << c.what;
        }
    }

    TEST(QualityLevels, LabelsAndFailures)
    {
        project::ProjectSettings settings;
        const core::Guid a(1, 1), b(1, 2), c(1, 3);
        settings.qualityLevelIds.PushBack(a);
        settings.qualityLevelIds.PushBack(b);
        settings.qualityLevelIds.PushBack(c);
        FakeLevels levels;
        levels.loadable = {{a, "Low"}, {b, "High"}, {c, "High"}};
        player::QualityLevelList list;
        player::BuildQualityLevels(list, settings, levels.Loader(), core::Guid());
        ASSERT_NE(list.FindByLabel("High"), nullptr);
        EXPECT_EQ(list.FindByLabel("High")->id, b);
        EXPECT_EQ(list.FindByLabel("high"), nullptr);
        EXPECT_EQ(list.FindById(c)->msaaSamples, 4u);

        levels.loadable = {{a, "Low"}};
        SinkScope scope;
        player::BuildQualityLevels(list, settings, levels.Loader(), core::Guid());
        EXPECT_EQ(list.entries.Size(), 1u);
        ASSERT_EQ(scope.sink.lines.size(), 2u);
        EXPECT_EQ(scope.sink.lines[0].rfind("Warning Quality: the quality level ", 0), 0u) << scope.sink.lines[0];
        EXPECT_NE(scope.sink.lines[0].find("did not resolve; it is not offered"), std::string::npos);
    }
} // namespace
