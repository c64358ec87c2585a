// Reading the project file at every data version, from the small files under Data/.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Plugins/StoredArrays.h"
#include "Project/ProjectSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::ErrorCode;
using project::ProjectSettings;

namespace
{
    // Checks how project settings are read from XML and written back, by comparing the returned
    // error code and the resulting fields. Load reads the stored test files through a directory
    // mount, while ReadText feeds text held in memory; both fill a ProjectSettings owned by the
    // caller, so a test can preset fields first. Filled supplies the populated object for the
    // round trip and for the test of oversized counts. The last test needs no project file and
    // checks how a plugin id and folder are derived from a module path.
    std::string Text(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    ErrorCode Load(const char* file, ProjectSettings& settings)
    {
        core::DirectoryFileSystem mount(ENGINE_TEST_DATA_DIR);
        return project::LoadProjectSettings(mount, file, &settings);
    }

    ErrorCode ReadText(const std::string& text, ProjectSettings& settings)
    {
        core::MemoryStream stream;
        stream.Write(text.data(), text.size());
        // Writing leaves the position at the end, so without this the reader would start past the
        // text.
        stream.Seek(0, core::SeekOrigin::Begin);
        return project::ReadProjectSettings(stream, settings);
    }

    const core::Guid kScene(0x6a1d3c2e00004000ull, 0x800000000000000aull);
    const core::Guid kBusLayout(0x6a1d3c2e00004000ull, 0x800000000000000bull);

    struct CodeCase
    {
        const char* file;
        ErrorCode code;
    };

    // Data versions 9 to 12 are accepted, so 8 and 13 both give NotSupported. What is required
    // depends on the version: a missing sample count fails version 11 but not version 12. A
    // malformed number fails the load with Internal, while a malformed guid is passed over and the
    // load succeeds.
    TEST(ProjectFileTest, ErrorCodes)
    {
        const CodeCase cases[] = {
            {"v12_required_only.xml", ErrorCode::Ok},     {"v12_no_bus_layout.xml", ErrorCode::NotFound},
            {"v13.xml", ErrorCode::NotSupported},          {"v8.xml", ErrorCode::NotSupported},
            {"v11_no_msaa.xml", ErrorCode::NotFound},      {"v12_with_msaa.xml", ErrorCode::Ok},
            {"v11_msaa.xml", ErrorCode::Ok},
            {"v9_loading_document.xml", ErrorCode::Ok},    {"bad_render_width.xml", ErrorCode::Internal},
            {"bad_guid.xml", ErrorCode::Ok},               {"window_width_first.xml", ErrorCode::Ok},
            {"no_such_file.xml", ErrorCode::NotFound},
        };
        for (const CodeCase& c : cases)
        {
            ProjectSettings settings;
            EXPECT_EQ(Load(c.file, settings), c.code) << c.file;
        }
    }

    TEST(ProjectFileTest, RequiredKeysOnlyGiveDefaults)
    {
        ProjectSettings settings;
        ASSERT_EQ(Load("v12_required_only.xml", settings), ErrorCode::Ok);
        EXPECT_EQ(Text(settings.name), "Demo");
        EXPECT_EQ(Text(settings.engineVersion), "0.1.0");
        EXPECT_EQ(settings.defaultSceneId, kScene);
        EXPECT_EQ(Text(settings.defaultScene), "Scenes/Main.scene");
        EXPECT_EQ(settings.defaultBusLayoutId, kBusLayout);
        // From here on the expected values are the defaults of a fresh object, since the file has
        // no keys for them.
        EXPECT_EQ(settings.windowWidth, 1280u);
        EXPECT_EQ(settings.windowHeight, 720u);
        EXPECT_EQ(settings.windowMode, project::WindowMode::Windowed);
        EXPECT_TRUE(settings.windowResizable);
        EXPECT_EQ(settings.renderFit, core::FitMode::Letterbox);
        EXPECT_EQ(settings.orientation, core::ScreenOrientation::Any);
        EXPECT_TRUE(settings.plugins.IsEmpty());
        EXPECT_TRUE(settings.uiFontIds.IsEmpty());
        EXPECT_EQ(settings.renderMsaaSamples, 0u);
    }

    TEST(ProjectFileTest, OldKeysAreReadOnlyFromOldFiles)
    {
        ProjectSettings current;
        ASSERT_EQ(Load("v12_with_msaa.xml", current), ErrorCode::Ok);
        EXPECT_EQ(current.renderMsaaSamples, 0u);
        EXPECT_EQ(current.renderWidth, 640u);

        // Version 11 has the sample count but no longer the native module path.
        ProjectSettings eleven;
        ASSERT_EQ(Load("v11_msaa.xml", eleven), ErrorCode::Ok);
        EXPECT_EQ(eleven.renderMsaaSamples, 8u);
        EXPECT_TRUE(eleven.plugins.IsEmpty());

        ProjectSettings old;
        ASSERT_EQ(Load("v9_loading_document.xml", old), ErrorCode::Ok);
        EXPECT_TRUE(old.guiLoadingDocumentId.IsNil());
        EXPECT_EQ(old.renderMsaaSamples, 4u);
        EXPECT_TRUE(old.plugins.IsEmpty());
    }

    struct NativeCase
    {
        const char* file;
        std::vector<std::pair<std::string, std::string>> plugins; // id, path
    };

    // Version 10 files name a native module by path, which is turned into a plugin entry with a
    // lower-case id and a folder under Plugins. An entry already present under that id stays and
    // no second one is added: the result is foo with Custom/Foo, not Plugins/Foo. An empty path,
    // or one with no name before the extension, adds nothing.
    TEST(ProjectFileTest, NativeModuleBecomesAPluginEntry)
    {
        const NativeCase cases[] = {
            {"v10_native_libfoo.xml", {{"foo", "Plugins/Foo"}}},
            {"v10_native_game_native.xml", {{"game_native", "Plugins/Game.Native"}}},
            {"v10_native_3d_racer.xml", {{"game_3d_racer", "Plugins/3D-Racer"}}},
            {"v10_native_present.xml", {{"foo", "Custom/Foo"}}},
            {"v10_native_empty.xml", {}},
            {"v10_native_dot_so.xml", {}},
        };
        for (const NativeCase& c : cases)
        {
            ProjectSettings settings;
            ASSERT_EQ(Load(c.file, settings), ErrorCode::Ok) << c.file;
            EXPECT_EQ(settings.renderMsaaSamples, 2u) << c.file;
            std::vector<std::pair<std::string, std::string>> plugins;
            for (usize i = 0; i < settings.plugins.Size(); ++i)
                plugins.emplace_back(Text(settings.plugins[i].id), Text(settings.plugins[i].path));
            EXPECT_EQ(plugins, c.plugins) << c.file;
        }
    }

    TEST(ProjectFileTest, StoredValuesAsTheyStand)
    {
        ProjectSettings mode;
        ASSERT_EQ(Load("window_mode_7.xml", mode), ErrorCode::Ok);
        // A number outside the enum is kept as stored, neither clamped nor rejected, so code that
        // uses windowMode has to cope with unnamed values.
        EXPECT_EQ(static_cast<u8>(mode.windowMode), 7);

        ProjectSettings badGuid;
        // The preset id tells a reader that skips the bad value from one that overwrites it with
        // nil; a fresh object alone can't show the difference.
        badGuid.defaultInputMapId = kScene;
        ASSERT_EQ(Load("bad_guid.xml", badGuid), ErrorCode::Ok);
        EXPECT_EQ(badGuid.defaultInputMapId, kScene); // left unchanged: the fresh object's nil
        ProjectSettings fresh;
        ASSERT_EQ(Load("bad_guid.xml", fresh), ErrorCode::Ok);
        EXPECT_TRUE(fresh.defaultInputMapId.IsNil());
    }

    // A key stored ahead of keys that are read before it is missed, because the lookup doesn't go
    // back. The load still succeeds: the width keeps its default of 1280, while the height is read
    // as 600.
    TEST(ProjectFileTest, KeyBeforeAnEarlierKeyIsNotFound)
    {
        ProjectSettings settings;
        ASSERT_EQ(Load("window_width_first.xml", settings), ErrorCode::Ok);
        EXPECT_EQ(Text(settings.name), "Demo");
        EXPECT_EQ(settings.windowWidth, 1280u);
        EXPECT_EQ(settings.windowHeight, 600u);
    }

    // Truncated markup and an empty stream give the same code, so an empty file isn't taken for a
    // project with default settings.
    TEST(ProjectFileTest, NotXml)
    {
        ProjectSettings settings;
        EXPECT_EQ(ReadText("<root><string", settings), ErrorCode::InvalidArgument);
        EXPECT_EQ(ReadText("", settings), ErrorCode::InvalidArgument);
    }

    // Fills the caller's object and returns the same reference, so the call can sit inside
    // another. It expects a fresh object, because the lists are appended to and a second call
    // would double them.
    ProjectSettings& Filled(ProjectSettings& s)
    {
        s.name = core::StringView("Racer \xc3\xa9");
        s.engineVersion = core::StringView("0.1.0");
        s.defaultSceneId = kScene;
        s.defaultScene = core::StringView("Scenes/Main.scene");
        s.startupScriptId = core::Guid(3, 4);
        s.startupScript = core::StringView("Scripts/Start.as");
        s.defaultInputMapId = core::Guid(5, 6);
        s.defaultBusLayoutId = kBusLayout;
        s.defaultUiFontId = core::Guid(7, 8);
        s.uiFontIds.PushBack(core::Guid(9, 10));
        s.uiFontIds.PushBack(core::Guid(11, 12));
        s.guiStyleSheetIds.PushBack(core::Guid(13, 14));
        s.guiLoadingDocumentId = core::Guid(15, 16);
        // From here to the orientation the values differ from the defaults, so a field lost in the
        // round trip changes the written text.
        s.renderWidth = 1920;
        s.renderHeight = 1080;
        s.renderFit = core::FitMode::IntegerScale;
        s.windowWidth = 800;
        s.windowHeight = 600;
        s.windowMode = project::WindowMode::Borderless;
        s.windowResizable = false;
        s.orientation = core::ScreenOrientation::Portrait;
        // The reference points into the plugin array, so its last use has to come before the next
        // EmplaceBack, which may move the entries.
        plugins::ProjectPluginEntry& entry = s.plugins.EmplaceBack();
        entry.id = core::StringView("water");
        entry.path = core::StringView("Plugins/Water");
        entry.platforms.PushBack(core::WideString("Linux64"));
        const char settingsXml[] = "<f32 name=\"depth\">2.5</f32>";
        // Stopping at the terminator stores the 27 characters of markup without a trailing zero
        // byte.
        for (const char* c = settingsXml; *c != '\0'; ++c)
            entry.settings.PushBack(static_cast<u8>(*c));
        s.plugins.EmplaceBack().id = core::StringView("fire");
        s.qualityLevelIds.PushBack(core::Guid(17, 18));
        s.defaultQualityId = core::Guid(17, 18);
        return s;
    }

    // Comparing the text of two writes covers each field that the writer puts out, without a check
    // per field. It can't reveal a field that the writer leaves out.
    TEST(ProjectFileTest, WriteThenReadIsIdentical)
    {
        ProjectSettings original;
        std::string first = Text(project::WriteProjectSettings(Filled(original)));
        ProjectSettings read;
        ASSERT_EQ(ReadText(first, read), ErrorCode::Ok);
        EXPECT_EQ(Text(project::WriteProjectSettings(read)), first);
        ASSERT_EQ(read.plugins.Size(), 2u);
        EXPECT_EQ(std::string(read.plugins[0].settings.Data(), read.plugins[0].settings.Data() + read.plugins[0].settings.Size()),
                  "<f32 name=\"depth\">2.5</f32>");
        EXPECT_EQ(read.windowMode, project::WindowMode::Borderless);
        EXPECT_EQ(read.uiFontIds.Size(), 2u);

        ProjectSettings defaults;
        std::string empty = Text(project::WriteProjectSettings(defaults));
        ProjectSettings readDefaults;
        ASSERT_EQ(ReadText(empty, readDefaults), ErrorCode::Ok);
        EXPECT_EQ(Text(project::WriteProjectSettings(readDefaults)), empty);
    }

    // A stored count doesn't prove that the elements exist. The reader has to fail with NotFound
    // when they run out, and must not allocate for the whole count first: 4294967295 guids of 16
    // bytes would take about 64 GiB.
    TEST(ProjectFileTest, HugeCountsNeitherAssertNorReserve)
    {
        ProjectSettings original;
        std::string text = Text(project::WriteProjectSettings(Filled(original)));
        // One stored count at a time (the data versions' excepted) becomes four billion.
        std::vector<usize> counts;
        // The searched text is seven characters long, so at + 7 is the first digit of the count.
        for (usize at = text.find("count=\"", 0); at != std::string::npos; at = text.find("count=\"", at + 1))
            counts.push_back(at + 7);
        // The number depends on what Filled stores, so adding or removing a list there can change
        // it.
        ASSERT_EQ(counts.size(), 7u);
        for (usize c = 1; c < counts.size(); ++c)
        {
            usize end = text.find('"', counts[c]);
            std::string huge = text.substr(0, counts[c]) + "4294967295" + text.substr(end);
            // Declared outside the inner block, so the arrays that use this allocator are
            // destroyed before it is examined and before it goes away.
            coretest::CountingAllocator counting;
            {
                ProjectSettings read;
                read.uiFontIds = core::Array<core::Guid>(&counting);
                read.guiStyleSheetIds = core::Array<core::Guid>(&counting);
                read.qualityLevelIds = core::Array<core::Guid>(&counting);
                read.plugins = core::Array<plugins::ProjectPluginEntry>(&counting);
                EXPECT_EQ(ReadText(huge, read), ErrorCode::NotFound) << c;
            }
            for (const coretest::CountingAllocator::Request& request : counting.requests)
                EXPECT_LE(request.size, plugins::kReserveAhead * sizeof(plugins::ProjectPluginEntry)) << c;
        }
    }

    // Directories and the last extension are dropped, and a leading lib goes with .so: libFoo.so
    // gives foo, but libBar without an extension stays libbar. The id is lower case, with an
    // underscore for each unsuitable byte, so a two-byte UTF-8 letter gives two. An id starting
    // with a digit gets game_ in front. The folder keeps the original spelling. If no name is
    // left, both strings are empty.
    TEST(ProjectPluginIdTest, ModulePathTable)
    {
        struct Case
        {
            const char* path;
            const char* id;
            const char* folder;
        };
        const Case cases[] = {
            {"bin/libFoo.so", "foo", "Plugins/Foo"},
            {"C:\\Game\\Game.Native.dll", "game_native", "Plugins/Game.Native"},
            {"3D-Racer.dll", "game_3d_racer", "Plugins/3D-Racer"},
            {"libBar", "libbar", "Plugins/libBar"},
            {"lib.so", "", ""},
            {"bin/Caf\xc3\xa9.so", "caf__", "Plugins/Caf\xc3\xa9"},
            {"", "", ""},
            {".so", "", ""},
            {"bin/", "", ""},
        };
        for (const Case& c : cases)
        {
            plugins::ProjectPluginEntry entry = project::PluginEntryFromModulePath(c.path);
            EXPECT_EQ(Text(entry.id), c.id) << c.path;
            EXPECT_EQ(Text(entry.path), c.folder) << c.path;
        }
        // A leading underscore also calls for the prefix, and it is kept, hence the two
        // underscores in a row.
        EXPECT_EQ(Text(project::PluginIdFromName("_x")), "game__x");
    }
} // namespace
