// Project loading: the form a folder has, the settings it reads, and the development library list.

#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "Player/UserSettings.h"
#include "Plugins/PluginManifest.h"
#include "PlayerTestSupport.h"
#include "Project/ProjectSettings.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Default settings with only the name set. The tests write this text both as Project.xml and
    // as player.xml, and tell by the name which file was read.
    std::string ProjectText(const char* name)
    {
        project::ProjectSettings settings;
        settings.name = core::WideString(name);
        core::WideString text = project::WriteProjectSettings(settings);
        return std::string(text.CStr(), text.Size());
    }

    // Writes a valid pack with a single small entry, which is why the log of a mounted pack speaks
    // of 1 entry. A failed write ends only this helper, and the test goes on with the failure
    // recorded.
    void WritePack(const std::string& path)
    {
        core::PackWriter writer;
        const u8 bytes[] = {1, 2, 3};
        writer.Add("readme.txt", core::Span<const u8>(bytes, 3));
        ASSERT_EQ(writer.Write(path.c_str()), core::ErrorCode::Ok);
    }

    // Loads the folder as the player does (no shell, no device) and keeps the outcome; the user
    // folder is a temporary one unless the test chose its own.
    struct Loaded
    {
        // With ownUserFolder false the caller must have set XDG_DATA_HOME before, and several runs
        // can then share one user folder. The variable stays set after the object is gone, so a
        // test that leaves it alone would get the folder of an earlier one.
        explicit Loaded(const std::string& folder, bool ownUserFolder = true) : engine(core::DefaultAllocator())
        {
            if (ownUserFolder)
            {
                // EXPECT and not ASSERT, because a fatal assertion contains a return that a
                // constructor does not accept.
                EXPECT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
            }
            player::PlayerOptions options;
            options.projectPath = core::WideString(folder.c_str());
            app = core::MakeUnique<player::PlayerApp>(core::DefaultAllocator(), std::move(options));
            // Start may fail, and some tests want it to. The object is kept either way, so they
            // can read the log, the exit code and the settings afterwards.
            engine.Start(*app, nullptr, nullptr);
        }
        // Runs for a failed start as well as for a running engine, and before the application is
        // destroyed.
        ~Loaded() { engine.Shutdown(); }
        coretest::TempFolder home;
        // Declared before the engine, so it is there for the messages of the start and outlives
        // those of the shutdown.
        playertest::LogRecorder log;
        player::Engine engine;
        core::UniquePtr<player::PlayerApp> app;
    };

    TEST(PlayerLoading, PackBesideProjectFileIsADistributionReadFromPlayerXml)
    {
        coretest::TempFolder folder;
        WritePack(folder / "Content.pak");
        // The two files carry different names, so the name that comes out shows which of them was
        // read.
        std::ofstream(folder / "Project.xml") << ProjectText("FromProject");
        std::ofstream(folder / "player.xml") << ProjectText("FromPlayer");
        Loaded loaded(folder.Path());
        EXPECT_TRUE(loaded.app->IsDistribution());
        EXPECT_EQ(std::string(loaded.app->Settings().name.CStr()), "FromPlayer");
        EXPECT_TRUE(loaded.log.Saw("[Info] Player: dist mode (1 pak entries)"));
        EXPECT_TRUE(loaded.engine.IsRunning());
    }

    // Without player.xml beside the pack the distribution does not read, a project file there or not.
    TEST(PlayerLoading, DistributionWithoutPlayerXmlIsUnreadable)
    {
        // The second round adds a readable Project.xml: the pack alone decides the form, and the
        // project file must not step in for the missing player.xml.
        for (const bool projectFile : {false, true})
        {
            SCOPED_TRACE(projectFile ? "with Project.xml" : "the pack alone");
            coretest::TempFolder folder;
            WritePack(folder / "Content.pak");
            if (projectFile)
                std::ofstream(folder / "Project.xml") << ProjectText("FromProject");
            Loaded loaded(folder.Path());
            // The general line comes first and the reason after it; the order is checked as well
            // as the presence. The recorded lines are printed on a failure.
            EXPECT_TRUE(loaded.log.SawInTurn({"[Error] Player: dist at '" + folder.Path() + "' is unreadable",
                                              "[Error] Player: 'player.xml': there is none"}))
                << testing::PrintToString(loaded.log.lines);
            EXPECT_FALSE(loaded.engine.IsRunning());
            EXPECT_EQ(loaded.engine.ExitCode(), 1);
        }
    }

    // A distribution's player.xml whose value does not read: the Error names the file, the key and the text.
    TEST(PlayerLoading, ADistributionsManifestValueThatDoesNotReadIsNamed)
    {
        coretest::TempFolder folder;
        WritePack(folder / "Content.pak");
        std::string text = ProjectText("Game");
        const std::string from = "<u32 name=\"renderHeight\">0</u32>";
        // Relies on the default height being written out as 0. If the writer left out default
        // values, the assertion below would stop the test here with the text printed.
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), "<u32 name=\"renderHeight\">tall</u32>");
        std::ofstream(folder / "player.xml") << text;
        Loaded loaded(folder.Path());
        const std::vector<std::string>& lines = loaded.log.lines;
        const auto error = std::find(lines.begin(), lines.end(), "[Error] Player: dist at '" + folder.Path() + "' is unreadable");
        // The reason is expected on the line right after the error, so there has to be one more
        // line before error[1] is read.
        ASSERT_TRUE(error != lines.end() && error + 1 != lines.end()) << testing::PrintToString(lines);
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the text. Whatever the reader adds after it is left open.
        EXPECT_EQ(error[1].rfind("[Error] Player: 'player.xml': not a u32: <u32> 'renderHeight' holding \"tall\"", 0), 0u)
            << error[1];
        EXPECT_EQ(loaded.engine.ExitCode(), 1);
    }

    TEST(PlayerLoading, PackThatDoesNotMountIsUnreadable)
    {
        coretest::TempFolder folder;
        std::ofstream(folder / "Content.pak") << "not a pack";
        // A readable player.xml keeps the pack as the only cause of the failure.
        std::ofstream(folder / "player.xml") << ProjectText("Game");
        Loaded loaded(folder.Path());
        EXPECT_TRUE(loaded.log.SawInTurn({"[Error] Player: dist at '" + folder.Path() + "' is unreadable",
                                          "[Error] Player: 'Content.pak' does not mount"}))
            << testing::PrintToString(loaded.log.lines);
        EXPECT_EQ(loaded.engine.ExitCode(), 1);
    }

    // Reads the bytes unchanged; a file that is not there gives an empty string. The comparison
    // with the broken text below therefore also fails if the file was not moved aside.
    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TEST(PlayerLoading, StartReadsTheUserSettingsAndMovesAnUnreadableFileAside)
    {
        // One user folder for the three runs below, each created with false so that it does not
        // bring its own. Each run stands in its own block, so its engine is shut down before the
        // next one starts or the file is changed.
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        coretest::TempFolder folder;
        std::ofstream(folder / "Project.xml") << ProjectText("Folder");
        {
            // First run: no file, no message.
            Loaded loaded(folder.Path(), false);
            EXPECT_EQ(std::string(loaded.app->UserSettingsFileName().CStr()), "Folder.user.settings.xml");
            EXPECT_FALSE(loaded.log.Saw("[Warning] Player: the user settings did not read; the game starts with its own"));
            ASSERT_NE(loaded.app->UserSettings(), nullptr);
            // Any id that is not nil will do: it has to differ from what a run without saved
            // settings reports.
            player::QualitySettingsIn(loaded.app->UserSettings()->Store()).level = core::Guid(5, 6);
            ASSERT_TRUE(loaded.app->SaveUserSettings());
        }
        // The file name starts with the project's name, "Folder", as the first run confirmed.
        const std::string path = home.Path() + "/rezirivaduzadod/Folder.user.settings.xml";
        {
            Loaded loaded(folder.Path(), false);
            EXPECT_FALSE(loaded.log.Saw("[Warning] Player: the user settings did not read; the game starts with its own"));
            // Read by a new application, so the value came from the file and not from memory.
            EXPECT_EQ(player::ChosenQualityLevel(loaded.app->UserSettings()->Store()), core::Guid(5, 6));
        }
        // Cut off in the middle of a tag, so the file cannot be parsed. It replaces the good file
        // of the first run.
        std::ofstream(path, std::ios::trunc) << "<root><array name=\"sections\"";
        {
            Loaded loaded(folder.Path(), false);
            EXPECT_TRUE(loaded.log.Saw("[Warning] Player: the user settings did not read; the game starts with its own"));
            // Nothing of the earlier choice is left: the settings are empty, but the object exists
            // and the game can use it.
            EXPECT_TRUE(player::ChosenQualityLevel(loaded.app->UserSettings()->Store()).IsNil());
        }
        // The broken file is kept under a new name with its bytes unchanged, so a player's
        // settings are not lost when new ones are saved.
        EXPECT_EQ(ReadFile(path + ".unreadable"), "<root><array name=\"sections\"");
    }

    TEST(PlayerLoading, ProjectFolderReadsProjectXml)
    {
        coretest::TempFolder folder;
        std::ofstream(folder / "Project.xml") << ProjectText("Folder");
        Loaded loaded(folder.Path());
        EXPECT_FALSE(loaded.app->IsDistribution());
        EXPECT_EQ(std::string(loaded.app->Settings().name.CStr()), "Folder");
        // A project folder has a name catalog even when it holds nothing but Project.xml.
        EXPECT_NE(loaded.app->NameCatalog(), nullptr);
        // The settings name no startup scene. That is a valid project and not an error, so the
        // engine keeps running.
        EXPECT_TRUE(loaded.log.Saw("[Info] Player: no startup scene - the game script owns boot"));
        EXPECT_TRUE(loaded.engine.IsRunning());
    }

    TEST(PlayerLoading, DevelopmentLibraryList)
    {
        struct Case
        {
            const char* text;
            std::vector<std::string> lines; // id|kind number|path
        };
        // The kinds count from Engine 0 over Pipeline 1 and Tooling 2 to Editor 3, and their case
        // matters: "engine" drops the line. A line with fewer than two bars is dropped too. Only
        // the first two bars divide it, so "b|Tooling|y|z" gives id b, kind 2 and path "y|z".
        // Blank lines, carriage returns and outer spaces disappear, while an empty id or path is
        // kept.
        const Case cases[] = {
            {"  myplugin|Engine|bin/part.dll \t", {"myplugin|0|bin/part.dll"}},
            {"myplugin|engine|bin/part.dll", {}},
            {"myplugin|bin/part.dll", {}},
            {"a|Pipeline|x\r\nb|Tooling|y|z\n\nc|Editor|", {"a|1|x", "b|2|y|z", "c|3|"}},
            {"|Engine|p", {"|0|p"}},
            {"", {}},
        };
        for (const Case& c : cases)
        {
            core::Array<player::PluginDevLibrary> libraries = player::ParsePluginDevLibraries(c.text);
            std::vector<std::string> lines;
            // Each library is written back in the form of the expected lines, so a failure shows
            // plain text and the count and order are compared too.
            for (const player::PluginDevLibrary& library : libraries)
                lines.push_back(std::string(library.pluginId.CStr()) + "|" + std::to_string(static_cast<int>(library.kind)) +
                                "|" + library.libraryPath.CStr());
            EXPECT_EQ(lines, c.lines) << c.text;
        }
    }

    TEST(PlayerLoading, DevelopmentListIsReadFromTheProjectsCacheFolder)
    {
        coretest::TempFolder folder;
        // The folder has no cache folder yet: a missing list is an empty one and not an error.
        EXPECT_EQ(player::ReadPluginDevLibraries(folder.Path().c_str()).Size(), 0u);
        ASSERT_TRUE(platform::CreateDirectory((folder / ".cache").c_str()));
        ASSERT_TRUE(platform::CreateDirectory((folder / ".cache/plugins-dev").c_str()));
        std::ofstream(folder / ".cache/plugins-dev/plugin-libraries.txt") << "p|Engine|lib/p.so\n";
        core::Array<player::PluginDevLibrary> libraries = player::ReadPluginDevLibraries(folder.Path().c_str());
        ASSERT_EQ(libraries.Size(), 1u);
        EXPECT_EQ(std::string(libraries[0].libraryPath.CStr()), "lib/p.so");
        // A distribution never takes native libraries from the list.
        EXPECT_EQ(player::DevelopmentLibraries(folder.Path().c_str(), false).Size(), 1u);
        // The list file still exists; only the second argument differs from the call above.
        EXPECT_EQ(player::DevelopmentLibraries(folder.Path().c_str(), true).Size(), 0u);
    }

    TEST(PlayerLoading, PluginFolderWithoutAManifestOfThatIdIsSkipped)
    {
        coretest::TempFolder folder;
        project::ProjectSettings settings;
        settings.name = core::WideString("Plugged");
        // Captures the settings by reference and adds to them, so each call has to come before the
        // settings are written to text below.
        auto addEntry = [&](const char* id, const char* path) {
            plugins::ProjectPluginEntry entry;
            entry.id = core::WideString(id);
            entry.path = core::WideString(path);
            settings.plugins.PushBack(std::move(entry));
        };
        // This folder is not created, so there is no manifest to find.
        addEntry("thing", "Plugins/Thing");
        // An entry with an empty path is passed over without this warning, which the check for the
        // missing line confirms.
        addEntry("nowhere", "");
        // A folder whose manifest names another plugin is not the entry's plugin either.
        addEntry("wanted", "Plugins/Other");
        plugins::PluginManifest other;
        other.id = core::WideString("other");
        std::filesystem::create_directories(folder.Path() + "/Plugins/Other");
        std::ofstream(folder.Path() + "/Plugins/Other/Plugin.xml") << plugins::WriteManifest(other).CStr();
        core::WideString text = project::WriteProjectSettings(settings);
        std::ofstream(folder / "Project.xml") << text.CStr();
        Loaded loaded(folder.Path());
        EXPECT_TRUE(loaded.log.Saw("[Warning] Plugins: plugin 'thing': 'Plugins/Thing' holds no Plugin.xml of that id"));
        EXPECT_TRUE(loaded.log.Saw("[Warning] Plugins: plugin 'wanted': 'Plugins/Other' holds no Plugin.xml of that id"));
        // Searches for a part of a line, so the check does not depend on the level or the wording
        // around it.
        EXPECT_FALSE(loaded.log.SawPart("'nowhere': ''"));
        // Entries that cannot be used cost the project only those plugins and do not stop the
        // start.
        EXPECT_TRUE(loaded.engine.IsRunning());
    }

    // Each plugin that loads is named with the host that loaded it, each refusal with its reason
    // and the note that the project keeps its entry.
    TEST(PlayerLoading, PluginOutcomesAreLoggedWithTheHostAndTheKeptEntry)
    {
        coretest::TempFolder folder;
        project::ProjectSettings settings;
        settings.name = core::WideString("Plugged");
        // Adds the entry to the settings and writes a matching manifest under Plugins/ followed by
        // the id. Both sides use the same id, so the plugin is found, and only the version and the
        // part vary between calls.
        auto addPlugin = [&](const char* id, const char* engineVersion, const char* part) {
            plugins::ProjectPluginEntry entry;
            entry.id = core::WideString(id);
            entry.path = core::WideString((std::string("Plugins/") + id).c_str());
            settings.plugins.PushBack(std::move(entry));
            plugins::PluginManifest manifest;
            manifest.id = core::WideString(id);
            manifest.version = core::WideString("1.0");
            manifest.engineVersion = core::WideString(engineVersion);
            manifest.parts.PushBack(plugins::PluginPartDecl{core::WideString(part)});
            plugins::PluginPlatform platform;
            // The variable hides the namespace of the same name, but a name before :: is looked up
            // among namespaces and types only, so the call still works. Naming the platform the
            // test runs on leaves the engine version as the only ground for a refusal.
            platform.platform = core::WideString(platform::PlatformName());
            manifest.platforms.PushBack(std::move(platform));
            std::filesystem::create_directories(folder.Path() + "/Plugins/" + id);
            std::ofstream(folder.Path() + "/Plugins/" + id + "/Plugin.xml") << plugins::WriteManifest(manifest).CStr();
        };
        // An editor-only plugin has nothing for the player to load, and loads.
        addPlugin("tools", "0.1", "Editor");
        // The same part as the plugin above, so the version alone makes the difference: 0.1 is met
        // by engine 0.1.0, while 9.0 is not.
        addPlugin("future", "9.0", "Editor");
        core::WideString text = project::WriteProjectSettings(settings);
        std::ofstream(folder / "Project.xml") << text.CStr();
        Loaded loaded(folder.Path());
        EXPECT_TRUE(loaded.log.Saw("[Info] Plugins: plugin 'tools' loaded (player)"));
        EXPECT_TRUE(loaded.log.Saw("[Warning] Plugins: plugin 'future' needs engine 9.0; this engine is 0.1.0; its entry and "
                                   "settings are kept"));
        EXPECT_TRUE(loaded.engine.IsRunning());
    }

    // The loading bar's script step moves by the parts done (the making, each step asked of the
    // checker, the compile after it) and creeps within the part under way without reaching its
    // end, however long that part takes: a check held for seconds leaves the bar short of full.
    TEST(PlayerLoading, TheScriptStepMovesByThePartsDoneAndNeverFillsBeforeTheEnd)
    {
        struct Row
        {
            // The first of the parts. The total is the making, the asked steps (at least one is
            // counted) and the compile: 2 asked give 1 + 2 + 1 = 4, and 0 asked give 3.
            bool made;
            u32 asked, answered;
            f64 seconds;
            // The range the fraction has to lie in. Equal bounds stand for a part that has just
            // begun; a wider range leaves the shape of the creep open and holds only how far it
            // has got by then.
            f32 low, high;
        };
        // Worked through for 2 asked and 1 answered: the making and one answer are done, 2 of 4,
        // so the part starts at 0.5 and ends at 0.75. After 20 seconds the bar has to be at 0.7 or
        // more and still within the part.
        const Row rows[] = {
            {false, 0, 0, 0.0, 0.0f, 0.0f},
            // The making alone, long: short of its third (making, a check, the compile).
            {false, 0, 0, 3.0, 0.25f, 1.0f / 3.0f},
            {false, 0, 0, 1e9, 0.25f, 1.0f / 3.0f},
            {true, 0, 0, 0.0, 1.0f / 3.0f, 1.0f / 3.0f},
            // A fresh checker configures first: four parts, two done once configured.
            {true, 2, 0, 0.0, 0.25f, 0.25f},
            {true, 2, 1, 0.0, 0.5f, 0.5f},
            {true, 2, 1, 20.0, 0.7f, 0.75f},
            {true, 2, 2, 0.0, 0.75f, 0.75f},
            {true, 2, 2, 1e9, 0.95f, 1.0f},
            // More answered than asked (read apart) counts no more than asked.
            {true, 1, 3, 0.0, 2.0f / 3.0f, 2.0f / 3.0f},
            // Time that is no time is none.
            {true, 1, 0, -1.0, 1.0f / 3.0f, 1.0f / 3.0f},
            {true, 1, 0, std::numeric_limits<f64>::quiet_NaN(), 1.0f / 3.0f, 1.0f / 3.0f},
        };
        for (const Row& row : rows)
        {
            // The rows differ only in numbers, so the label tells which one failed.
            SCOPED_TRACE(std::to_string(row.asked) + " asked, " + std::to_string(row.answered) + " answered, " +
                         std::to_string(row.seconds) + " s");
            const f32 fraction = player::ScriptCompileFraction(row.made, row.asked, row.answered, row.seconds);
            // The small tolerance is for thirds, which have no exact binary form. A fraction that
            // is not a number fails here, since each comparison with it is false.
            EXPECT_GE(fraction, row.low - 1e-6f);
            EXPECT_LE(fraction, row.high + 1e-6f);
            // No tolerance here: even after 1e9 seconds in the last part, rounding must not bring
            // the value to exactly 1.
            EXPECT_LT(fraction, 1.0f);
        }
    }
} // namespace
