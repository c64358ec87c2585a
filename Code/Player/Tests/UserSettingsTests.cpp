// The user settings file and the quality levels: first runs, bus counts, choices, unknown
// sections, file names, unreadable files, and the resolution table.

#include "Audio/AudioEngine.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Player/QualityLevels.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettings.h"
#include "Player/UserSettings.h"
#include "Project/ProjectSettings.h"
#include "Settings/SettingsStore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    using player::UserSettingsFile;

    // Stores each log line as "<level> <category>: <message>", so a test can compare whole lines
    // such as "Warning Player: ..." and can tell from an empty vector that nothing was logged.
    struct RecordingSink final : core::LogSink
    {
        std::vector<std::string> lines;
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The views are copied with their explicit sizes, so the text needs no terminating
            // null and the stored line outlives the call.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) + ": " +
                            std::string(message.Data(), message.Size()));
        }
    };

    // Records the log from its construction to the end of the enclosing block. The logger is
    // handed the address of the member, so the scope must stay where it was built. Where a test
    // opens it decides which lines count: setup done before it is not recorded.
    struct SinkScope
    {
        RecordingSink sink;
        SinkScope() { core::Logger::Get().AddSink(&sink); }
        ~SinkScope() { core::Logger::Get().RemoveSink(&sink); }
    };

    // A file that is missing or cannot be opened gives an empty string, the same as an empty file,
    // so callers that care check for existence separately.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Follows symbolic links and is true for folders too. Any failure of stat counts as absent.
    bool Exists(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0;
    }

    // Replaces what the file held before. The temporary stream closes at the end of the statement,
    // so the bytes can be read back as soon as this returns.
    void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // One session loads nothing, changes one volume and saves; a second session reads it back.
    // Neither may log a line, because a missing file is the normal state of a first run.
    TEST(UserSettings, FirstRunIsSilentAndShutdownWritesTheFile)
    {
        coretest::TempFolder temp;
        // Nothing has created this folder, so Load finds no file and Save has to make the folder
        // before it can write into it.
        std::string folder = temp / "rezirivaduzadod";
        SinkScope scope;
        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        EXPECT_TRUE(scope.sink.lines.empty());
        EXPECT_TRUE(file.Store().m_sections.Size() == 0);
        EXPECT_TRUE(player::ChosenQualityLevel(file.Store()).IsNil()) << "no section: no choice";
        // FindAudioSettings only looks, while AudioSettingsIn adds the section when it is absent.
        // This check must therefore come before the next line, which would make it fail.
        EXPECT_EQ(player::FindAudioSettings(file.Store()), nullptr);
        player::AudioSettingsIn(file.Store()).volumes[2] = 0.25f;
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(scope.sink.lines.empty());
        std::string path = folder + "/Demo.user.settings.xml";
        ASSERT_TRUE(Exists(path));

        UserSettingsFile again(folder.c_str(), "Demo");
        again.Load();
        EXPECT_TRUE(scope.sink.lines.empty());
        // 0.25 has an exact binary form, so plain equality holds after the trip through text. Bus
        // 0 was not changed and comes back at its default of 1.0.
        EXPECT_EQ(player::AudioSettingsIn(again.Store()).volumes[2], 0.25f);
        EXPECT_EQ(player::AudioSettingsIn(again.Store()).volumes[0], 1.0f);
    }

    // Applies settings to an engine and captures them into a second object, so the values have to
    // pass through the engine's own buses.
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
        // Starts from the defaults (volume 1.0, not muted). The chosen values differ from these on
        // buses 1, 2 and 3, so a capture that copied nothing would fail there.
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
        // Bus i gets volume 0.(i+1): a count of 2 writes 0.1 and 0.2. The values stay distinct up
        // to nine buses; a tenth would be written 0.10, equal to the first.
        for (u32 i = 0; i < busCount; ++i)
            payload += "<f32 name=\"volume\">0." + std::to_string(i + 1) + "</f32><bool name=\"muted\">true</bool>";
        // Replace the payload of the written audio section with ours.
        usize begin = written.find("<u32 name=\"busCount\">");
        // Looks for the last muted element, then steps past its closing tag, which is 7 characters
        // long. The cut so runs from the count to the end of the last pair, and the section's
        // header and the rest of the document are kept. The input has to contain an audio section.
        usize end = written.rfind("<bool name=\"muted\">");
        end = written.find("</bool>", end) + 7;
        return written.substr(0, begin) + payload + written.substr(end);
    }

    // Saves a real document once, then swaps its bus payload for ones with more and fewer buses
    // than the program has, and checks what Load makes of each.
    TEST(UserSettings, BusCountsReadAtMostFourBuses)
    {
        coretest::TempFolder temp;
        std::string folder = temp.Path();
        std::string written;
        {
            UserSettingsFile file(folder.c_str(), "Demo");
            // Called for its side effect: it adds an audio section with default values, which
            // gives Save something to write.
            player::AudioSettingsIn(file.Store());
            ASSERT_TRUE(file.Save());
            written = ReadAll(folder + "/Demo.user.settings.xml");
        }
        // The writer always stores four buses and says so, so an older reader finds its count.
        EXPECT_NE(written.find("<u32 name=\"busCount\">4</u32>"), std::string::npos) << written;
        usize pairs = 0;
        // Each search starts one character after the last match, so the same element is not
        // counted twice.
        for (usize at = written.find("<f32 name=\"volume\">"); at != std::string::npos;
             at = written.find("<f32 name=\"volume\">", at + 1))
            ++pairs;
        EXPECT_EQ(pairs, 4u) << written;
        struct Case
        {
            u32 busCount;
            f32 volumes[4];
            bool muted[4];
        };
        // With six buses in the file the fifth and sixth (0.5 and 0.6) are dropped. With two,
        // buses 2 and 3 keep their defaults of 1.0 and not muted.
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
            // The streamed text is evaluated only when the expectation fails, so lines[0] is not
            // touched while the vector is empty.
            EXPECT_TRUE(scope.sink.lines.empty()) << c.busCount << ": " << scope.sink.lines[0];
            player::AudioUserSettings& audio = player::AudioSettingsIn(file.Store());
            for (u32 i = 0; i < 4; ++i)
            {
                // Values such as 0.1 have no exact binary form and come from decimal text, so this
                // compares with a small tolerance.
                EXPECT_FLOAT_EQ(audio.volumes[i], c.volumes[i]) << c.busCount << " bus " << i;
                EXPECT_EQ(audio.muted[i], c.muted[i]) << c.busCount << " bus " << i;
            }
        }
    }

    // Edits a saved file so that it holds one known and one unknown section, then checks that the
    // known choice is read and that the unknown section outlives a load and a save.
    TEST(UserSettings, ChoiceAndUnknownSectionsSurvive)
    {
        coretest::TempFolder temp;
        std::string folder = temp.Path();
        std::string path = folder + "/Demo.user.settings.xml";
        {
            UserSettingsFile file(folder.c_str(), "Demo");
            // The quality section is the sole one in this store, which is why the search below can
            // expect a count of exactly 1.
            player::QualitySettingsIn(file.Store()).level = core::Guid(1, 2);
            ASSERT_TRUE(file.Save());
        }
        std::string written = ReadAll(path);
        // Add a copy of the section under a type this program does not know.
        const std::string arrayOpen = "<array name=\"sections\" count=\"1\">";
        usize open = written.find(arrayOpen);
        ASSERT_NE(open, std::string::npos) << written;
        usize bodyStart = open + arrayOpen.size();
        // Searching from the end finds the close of the outer array, so an array nested inside the
        // section would stay part of its body.
        usize bodyEnd = written.rfind("</array>");
        std::string section = written.substr(bodyStart, bodyEnd - bodyStart);
        std::string unknown = section;
        const std::string typeName = "RenderQualityUserSettings";
        // Renames just the first occurrence of the type name. If the name were not in the section,
        // replace would throw and the test would fail here.
        unknown.replace(unknown.find(typeName), typeName.size(), "SomeOtherSettings");
        // The count is raised to 2 to match the contents. The unknown section goes first, so the
        // reader has to get past it to reach the choice.
        std::string combined = written.substr(0, open) + "<array name=\"sections\" count=\"2\">" + unknown + section +
                               written.substr(bodyEnd);
        WriteText(path, combined);

        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        EXPECT_EQ(player::ChosenQualityLevel(file.Store()), core::Guid(1, 2));
        // Saves over the edited file without touching the store, so the unknown name found below
        // can only come from what Load kept.
        ASSERT_TRUE(file.Save());
        EXPECT_NE(ReadAll(path).find("SomeOtherSettings"), std::string::npos);
    }

    // Checks the name mapping on its own first, then with a real save using a project name that
    // tries to climb out of the folder.
    TEST(UserSettings, FileNamesStayInsideTheFolder)
    {
        struct Case
        {
            const char* name;
            const char* file;
        };
        // An empty name, "." and ".." become "project". Elsewhere '/', '\' and ':' each turn into
        // '_' while dots stay, so "../x" gives ".._x". Spaces and non-ASCII letters pass
        // unchanged.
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
        // A subfolder, so that a name escaping by one level would land in the temporary folder
        // itself, where the last check looks for it.
        std::string folder = temp / "user";
        UserSettingsFile file(folder.c_str(), "../x");
        // Saving without a Load and with no section added still succeeds and writes a file.
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(Exists(folder + "/.._x.user.settings.xml"));
        EXPECT_FALSE(Exists(temp / "x.user.settings.xml"));
    }

    TEST(UserSettings, AFileThatCannotBeWrittenWarnsOnce)
    {
        coretest::TempFolder temp;
        // The user folder's name is taken by a plain file.
        std::string folder = temp / "user";
        WriteText(folder, "not a folder");
        SinkScope scope;
        UserSettingsFile file(folder.c_str(), "Demo");
        // A path that runs through a plain file counts as no settings file, so Load stays as quiet
        // as on a first run.
        file.Load();
        EXPECT_TRUE(scope.sink.lines.empty());
        player::QualitySettingsIn(file.Store()).level = core::Guid(5, 6);
        EXPECT_FALSE(file.Save());
        // The second attempt still reports failure to its caller but must add no log lines; the
        // comparison below covers both calls together.
        EXPECT_FALSE(file.Save()) << "the same failure again";
        // Once, the file's path and the system's reason on the line after it.
        const std::vector<std::string> expected = {"Warning Player: the user settings could not be written",
                                                   "Warning Player: '" + folder + "/Demo.user.settings.xml': Not a directory"};
        // Compares the complete log, so an extra or missing line fails too. "Not a directory" is
        // the system's text for this error, passed through as it is.
        EXPECT_EQ(scope.sink.lines, expected);
        EXPECT_EQ(ReadAll(folder), "not a folder");
    }

    // A file that opens but cannot be read is renamed with the suffix ".unreadable". The run goes
    // on with defaults, and a later save must leave the renamed file alone.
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
        // The character after '>' is the first digit of the value, and one character is
        // overwritten: a version of 1 becomes 9. The document stays well formed, so it is the
        // version that stops the read.
        broken.replace(broken.find('>', version) + 1, 1, "9");
        WriteText(path, broken);

        SinkScope scope;
        UserSettingsFile file(folder.c_str(), "Demo");
        file.Load();
        ASSERT_FALSE(scope.sink.lines.empty());
        // Just the first line is pinned; the log may hold more lines with details after it.
        EXPECT_EQ(scope.sink.lines[0], "Warning Player: the user settings did not read; the game starts with its own");
        EXPECT_TRUE(player::ChosenQualityLevel(file.Store()).IsNil());
        EXPECT_EQ(ReadAll(path + ".unreadable"), broken);
        ASSERT_TRUE(file.Save());
        // Save has written a new file at the normal path by now. Comparing again shows that it did
        // not reuse or overwrite the one moved aside.
        EXPECT_EQ(ReadAll(path + ".unreadable"), broken);
    }

    // The folder's mount with every read failing as a disk error or a missing permission makes it.
    class UnreadableMount final : public core::FileSystem
    {
    public:
        explicit UnreadableMount(const std::string& folder) : m_inner(folder.c_str()) {}
        core::UniquePtr<core::Stream> Open(core::StringView path, core::FileMode mode) override
        {
            // Reads yield a null stream while Exists still answers truthfully, which is how a file
            // that is there but does not open looks to the loader. Other modes reach the disk, so
            // a save that wrongly went ahead could really replace the file.
            return mode == core::FileMode::Read ? core::UniquePtr<core::Stream>() : m_inner.Open(path, mode);
        }
        bool Exists(core::StringView path) override { return m_inner.Exists(path); }
        core::FileWriter* Writer() override { return m_inner.Writer(); }

    private:
        core::DirectoryFileSystem m_inner;
    };

    // A settings file that is there but does not open may hold the user's choices: the run starts
    // from the defaults, says so once, and leaves the file exactly as it found it.
    TEST(UserSettings, AFileThatIsThereButDoesNotOpenIsNeverReplaced)
    {
        struct Case
        {
            const char* what;
            // Puts something at the path that cannot be opened for reading; false to skip the case.
            bool (*place)(const std::string& path);
            // Whether the reads fail in the mount rather than on the disk.
            bool failingMount;
        };
        // Opening a pipe that has no writer normally blocks, so a loader that simply opened it
        // would hang the test. The last case leaves the file readable on disk and relies on
        // UnreadableMount to refuse it.
        const Case cases[] = {
            {"named pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }, false},
            {"no read permission",
             [](const std::string& path) {
                 // Permissions do not stop the superuser, so this case only runs for other users.
                 WriteText(path, "kept");
                 return geteuid() != 0 && chmod(path.c_str(), 0) == 0;
             },
             false},
            {"reads fail", [](const std::string& path) { return WriteText(path, "<root/>"), true; }, true},
        };
        for (const Case& c : cases)
        {
            // A fresh folder for each case, so that nothing left by one case is at the path when
            // the next one places its file.
            coretest::TempFolder temp;
            std::string path = temp / "Demo.user.settings.xml";
            if (!c.place(path))
                continue;
            struct stat before;
            // Taken before Load as the reference for the checks at the end. lstat describes the
            // entry itself rather than the target of a link.
            ASSERT_EQ(lstat(path.c_str(), &before), 0) << c.what;
            // Reading the pipe here would block, so just regular files are read. The file without
            // read permission gives an empty string both before and after; for it, inode, mode and
            // size carry the check.
            const std::string bytes = S_ISREG(before.st_mode) ? ReadAll(path) : std::string();
            SinkScope scope;
            UserSettingsFile file = c.failingMount
                                        ? UserSettingsFile(temp.Path().c_str(), "Demo",
                                                           core::MakeUnique<UnreadableMount>(core::DefaultAllocator(), temp.Path()))
                                        : UserSettingsFile(temp.Path().c_str(), "Demo");
            file.Load();
            EXPECT_EQ(scope.sink.lines,
                      std::vector<std::string>{"Warning Player: the user settings file '" + path +
                                               "' is there but does not open; the game starts with its own, and this "
                                               "run leaves the file as it is"})
                << c.what;
            EXPECT_TRUE(player::ChosenQualityLevel(file.Store()).IsNil()) << c.what;
            // Gives the store a change worth saving, so the refusal below is not simply a case of
            // having nothing to write.
            player::AudioSettingsIn(file.Store()).volumes[0] = 0.5f;
            EXPECT_FALSE(file.Save()) << c.what;
            struct stat after;
            ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.what;
            // Writing a new file and renaming it over the old one would give the path another
            // inode, even with identical contents.
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the file was replaced";
            EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
            EXPECT_EQ(after.st_size, before.st_size) << c.what;
            EXPECT_EQ(S_ISREG(before.st_mode) ? ReadAll(path) : std::string(), bytes) << c.what;
        }
    }

    // Level entries held in memory, under the render module's quality source type.
    class LevelCatalog final : public core::IAssetCatalog
    {
    public:
        LevelCatalog() : m_root(nullptr, nullptr, core::StringView()) {}
        void Add(const core::Guid& id, const std::string& name)
        {
            // Entries are held by pointer, so the addresses FindByGuid hands out stay valid when
            // the vector grows. The two type strings name the source type that LevelFactory
            // declares.
            m_entries.push_back(std::make_unique<core::AssetEntry>(nullptr, nullptr, id, core::StringView(name.c_str()),
                                                                   core::StringView("rtti::engine::render"),
                                                                   core::StringView("RenderQualitySource")));
        }
        core::AssetFolder& Root() override { return m_root; }
        core::AssetEntry* FindByPath(core::StringView) override { return nullptr; }
        // An id that was not added gives null. The tests use this to stand for a level that is
        // listed in the project but cannot be loaded.
        core::AssetEntry* FindByGuid(const core::Guid& guid) override
        {
            for (auto& entry : m_entries)
            {
                if (entry->Guid() == guid)
                    return entry.get();
            }
            return nullptr;
        }
        // Loads nothing: the levels in these tests are made by LevelFactory from the entry's name.
        core::Ref<core::ISerializable> LoadByGuid(const core::Guid&) override { return core::Ref<core::ISerializable>(); }

    private:
        core::AssetFolder m_root;
        std::vector<std::unique_ptr<core::AssetEntry>> m_entries;
    };

    // Makes a level named by the entry: "other:<label>" gives another product type (an environment
    // profile), any other name a level of that label with 4x MSAA, an 80 m shadow cap and Low bloom.
    class LevelFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<render::RenderQualityLevel>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<render::RenderQualitySource>(); }
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
        {
            std::string name(entry.Name().Data(), entry.Name().Size());
            // rfind with position 0 is a prefix test. The object returned here is not of the type
            // ProductType declares, which lets a test check that such a result is not taken for a
            // level.
            if (name.rfind("other:", 0) == 0)
                return core::MakeRef<render::EnvironmentProfile>(core::DefaultAllocator());
            core::Ref<render::RenderQualityLevel> level = core::MakeRef<render::RenderQualityLevel>(core::DefaultAllocator());
            // Settings not assigned here keep the defaults of RenderQualityLevel; a later test
            // relies on that for reflections.
            level->settings.label = core::WideString(name.c_str());
            level->settings.msaaSamples = 4;
            level->settings.shadowDistanceMax = 80.0f;
            level->settings.bloom = render::QualityTier::Low;
            return level;
        }
    };

    // The quality list over a resource manager whose catalog holds the loadable levels.
    struct FakeLevels
    {
        FakeLevels() { render::RegisterRenderTypes(); }
        std::vector<std::pair<core::Guid, std::string>> loadable;
        LevelCatalog catalog;
        LevelFactory factory;
        // Declared after the catalog and the factory, so it is destroyed before the two objects it
        // holds pointers to.
        std::unique_ptr<resource::ResourceManager> resources;
        resource::ResourceManager* Resources()
        {
            // The old manager goes first because it points at the catalog replaced on the next
            // line. Each call builds everything anew from the loadable list, so a pointer from an
            // earlier call is no longer valid.
            resources.reset();
            catalog = LevelCatalog();
            for (const auto& [id, name] : loadable)
                catalog.Add(id, name);
            resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), &catalog, nullptr);
            resources->AddFactory(&factory);
            return resources.get();
        }
    };

    // Project settings that list these level ids.
    project::ProjectSettings Offering(const std::vector<core::Guid>& ids)
    {
        project::ProjectSettings settings;
        for (const core::Guid& id : ids)
            settings.qualityLevelIds.PushBack(id);
        return settings;
    }

    // The lines logged on the "Quality" channel.
    std::vector<std::string> QualityLines(const RecordingSink& sink)
    {
        std::vector<std::string> lines;
        for (const std::string& line : sink.lines)
        {
            // Matches the "<level> <category>: " form that RecordingSink writes: "Warning Quality:
            // ..." is kept and "Warning Player: ..." is not.
            if (line.find(" Quality: ") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Runs the choice of the current level through a table of offered ids, default, loadable ids
    // and stored request.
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
        // The order is the request if offered, then the default, then the last level. A default
        // that is set but does not load ends the search: with low and high loaded and mid as
        // default, the result is the nil id, not high.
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
            project::ProjectSettings settings = Offering(c.offered);
            settings.defaultQualityId = c.defaultLevel;
            FakeLevels levels;
            for (const core::Guid& id : c.loadable)
                levels.loadable.push_back({id, "level"});
            render::RenderQualityLevels list;
            SinkScope scope;
            core::Guid current = player::BuildQualityLevels(list, settings, levels.Resources(), c.requested);
            EXPECT_EQ(current, c.expected) << c.what;
            EXPECT_EQ(list.current, c.expected) << c.what;
            EXPECT_EQ(list.entries.Size(), c.loadable.size()) << c.what;
            // One line for each offered level that did not load: 3 offered and 2 loaded give 1. A
            // stored choice that is no longer listed adds none here.
            EXPECT_EQ(QualityLines(scope.sink).size(), c.offered.size() - c.loadable.size()) << c.what;
        }
    }

    // Offers one good level, one entry that loads as another type and one id unknown to the
    // catalog. Just the first may enter the list, with its settings copied from the asset.
    TEST(QualityLevels, OfferedLevelsCarryTheirAssetsSettings)
    {
        const core::Guid plain(2, 1), other(2, 3), missing(2, 4);
        project::ProjectSettings settings = Offering({plain, other, missing});
        FakeLevels levels;
        levels.loadable = {{plain, "Low"}, {other, "other:Odd"}};
        render::RenderQualityLevels list;
        SinkScope scope;
        EXPECT_EQ(player::BuildQualityLevels(list, settings, levels.Resources(), plain), plain);
        ASSERT_EQ(list.entries.Size(), 1u) << "another product type is no level";
        const render::RenderQualityLevelEntry& entry = list.entries[0];
        EXPECT_EQ(entry.id, plain);
        EXPECT_EQ(entry.settings.label.View(), core::StringView("Low"));
        EXPECT_EQ(entry.settings.msaaSamples, 4u);
        EXPECT_EQ(entry.settings.shadowDistanceMax, 80.0f);
        EXPECT_EQ(entry.settings.bloom, render::QualityTier::Low);
        // The factory does not set reflections, so this is the default of the settings coming
        // through.
        EXPECT_EQ(entry.settings.reflections, render::QualityTier::High);
        // One line for the entry of the wrong type and one for the missing id.
        EXPECT_EQ(QualityLines(scope.sink).size(), 2u);

        render::RenderQualityLevels none;
        // Without a manager even the requested and listed level is not chosen: the result is nil
        // and the list stays empty.
        EXPECT_TRUE(player::BuildQualityLevels(none, settings, nullptr, plain).IsNil()) << "nothing loads without a manager";
        EXPECT_EQ(none.entries.Size(), 0u);
    }

    // Checks lookup by label and id, then builds again into the same list with fewer loadable
    // levels.
    TEST(QualityLevels, LabelsAndFailures)
    {
        const core::Guid a(1, 1), b(1, 2), c(1, 3);
        project::ProjectSettings settings = Offering({a, b, c});
        FakeLevels levels;
        levels.loadable = {{a, "Low"}, {b, "High"}, {c, "High"}};
        render::RenderQualityLevels list;
        player::BuildQualityLevels(list, settings, levels.Resources(), core::Guid());
        ASSERT_NE(list.FindByLabel("High"), nullptr);
        // Two levels share the label "High"; the lookup returns b, which is listed before c.
        // Labels are compared with case, and c can still be reached by its id.
        EXPECT_EQ(list.FindByLabel("High")->id, b);
        EXPECT_EQ(list.FindByLabel("high"), nullptr);
        EXPECT_EQ(list.FindById(c)->settings.msaaSamples, 4u);

        levels.loadable = {{a, "Low"}};
        SinkScope scope;
        player::BuildQualityLevels(list, settings, levels.Resources(), core::Guid());
        // The list held three entries from the first build. One entry now shows that building
        // replaces the old contents and does not append to them.
        EXPECT_EQ(list.entries.Size(), 1u);
        std::vector<std::string> warned = QualityLines(scope.sink);
        ASSERT_EQ(warned.size(), 2u);
        // The start and a later part of the message are checked separately, which leaves the text
        // between them free.
        EXPECT_EQ(warned[0].rfind("Warning Quality: the quality level ", 0), 0u) << warned[0];
        EXPECT_NE(warned[0].find("did not resolve; it is not offered"), std::string::npos);
    }
} // namespace
