// Paths, the project-settings reader and the command line of the player, as tables.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Player/CommandLine.h"
#include "Player/PlayerPaths.h"
#include "Project/ProjectSettings.h"
#include "Rhi/GraphicsDevice.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cfloat>

#include <fstream>
#include <string>
#include <vector>

namespace
{
    // argv from a list; argv[0] is the program.
    struct Args
    {
        explicit Args(std::vector<std::string> list) : texts(std::move(list))
        {
            // The program name goes in before any pointer is taken: inserting shifts the strings
            // and may reallocate the vector, and a short string keeps its characters inside
            // itself, so earlier pointers would dangle.
            texts.insert(texts.begin(), "player");
            // The pointers refer to the characters held in `texts`, so `texts` must not change
            // after this loop; a copied Args would still point at the strings of the original.
            for (std::string& text : texts)
                pointers.push_back(text.data());
        }
        // Counts the program name, so an empty list gives 1. No null entry follows the last
        // argument, so what is called has to stop at this count.
        i32 argc() const { return static_cast<i32>(pointers.size()); }
        char** argv() { return pointers.data(); }
        std::vector<std::string> texts;
        std::vector<char*> pointers;
    };

    std::string Text(const core::WideString& text)
    {
        // Built from pointer and length, so a zero byte inside the text would show up in a
        // comparison instead of cutting it short.
        return std::string(text.CStr(), text.Size());
    }

    TEST(PlayerPaths, JoinPath)
    {
        struct Case
        {
            const char* base;
            const char* relative;
            const char* joined;
        };
        // A separator is added only when the base does not already end in '/' or '\\'. A relative
        // part that starts at a root ("/x", "C:\\x") replaces the base, while a bare "C:" is
        // joined like any name. An empty base adds no separator, an empty relative part still gets
        // one ("a/"), and ".." is kept as written.
        const Case cases[] = {
            {".", "Content.pak", "./Content.pak"}, {"a/", "b", "a/b"},   {"a", "", "a/"},      {"", "b", "b"},
            {"a", "C:\\x", "C:\\x"},               {"a", "C:", "a/C:"}, {"a", "/x", "/x"},     {"a\\", "b", "a\\b"},
            {"a", "b/../c", "a/b/../c"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Text(core::JoinPath(c.base, c.relative, core::DefaultAllocator())), c.joined)
                << c.base << " + " << c.relative;
    }

    TEST(PlayerPaths, UserDataPath)
    {
        // These two lengths stand on either side of the limit: a base of 1024 characters is
        // dropped as if it were empty, one of 1023 is used. The limit is on the base alone, as the
        // joined result of the second is 1023 + 1 + 15 = 1039 characters.
        std::string longBase(1024, 'x');
        std::string almost(1023, 'y');
        struct Case
        {
            std::string base;
            std::string expected;
        };
        const Case cases[] = {
            {"", "brunhavenengine"},
            {longBase, "brunhavenengine"},
            {almost, almost + "/brunhavenengine"},
            {"/home/u/.local/share", "/home/u/.local/share/brunhavenengine"},
            {"/data/", "/data/brunhavenengine"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Text(player::UserDataPathFrom(core::StringView(c.base.data(), c.base.size()), "brunhavenengine")),
                      c.expected);
    }

    TEST(PlayerPaths, UserDataPathFollowsTheEnvironment)
    {
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", "/tmp/userdata"));
        EXPECT_EQ(Text(player::UserDataPath(player::kUserFolder)), "/tmp/userdata/rezirivaduzadod");
        // 1101 characters, past the longest base that is used. The leading slash keeps the value
        // an absolute path, so its length alone is what makes the result fall back to the bare
        // folder name.
        std::string tooLong = "/" + std::string(1100, 'z');
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", tooLong.c_str()));
        EXPECT_EQ(Text(player::UserDataPath(player::kUserFolder)), "rezirivaduzadod");
    }

    TEST(PlayerPaths, ReadProjectSettingsFile)
    {
        coretest::TempFolder folder;
        project::ProjectSettings written;
        written.name = core::WideString("Game");
        core::WideString full = project::WriteProjectSettings(written);
        std::string fullText(full.CStr(), full.Size());
        std::string withoutKey = fullText;
        size_t at = withoutKey.find("<string name=\"defaultUiFontId\">");
        // Has to stop the test here: erasing at npos would throw.
        ASSERT_NE(at, std::string::npos);
        // Removes the element up to, but not including, its line end, which relies on the writer
        // putting the whole element on one line. The rest stays well-formed, so the missing key is
        // the only difference from full.xml.
        withoutKey.erase(at, withoutKey.find('\n', at) - at);
        // Each unnamed stream is destroyed at the end of its statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream(folder / "full.xml") << fullText;
        std::ofstream(folder / "prose.xml") << "just words, no markup";
        std::ofstream(folder / "nokey.xml") << withoutKey;
        std::ofstream(folder / "window.xml") << "<root><u32 name=\"windowWidth\">99</u32></root>";
        struct Case
        {
            const char* file;
            core::ErrorCode code;
        };
        // NotFound stands for a file that is not there as well as for a document that lacks a key;
        // Internal is for text that does not parse as XML. window.xml parses and holds one key,
        // but the others are missing, so it is NotFound too.
        const Case cases[] = {
            {"missing.xml", core::ErrorCode::NotFound}, {"prose.xml", core::ErrorCode::Internal},
            {"nokey.xml", core::ErrorCode::NotFound},   {"window.xml", core::ErrorCode::NotFound},
            {"full.xml", core::ErrorCode::Ok},
        };
        core::DirectoryFileSystem fs(folder.Path().c_str());
        for (const Case& c : cases)
        {
            // A new object for each file, so values read from one cannot hide what another lacks.
            project::ProjectSettings settings;
            EXPECT_EQ(player::ReadProjectSettingsFile(fs, settings, c.file), c.code) << c.file;
        }
        project::ProjectSettings settings;
        ASSERT_EQ(player::ReadProjectSettingsFile(fs, settings, "full.xml"), core::ErrorCode::Ok);
        EXPECT_EQ(Text(settings.name), "Game");
    }

    TEST(PlayerCommandLine, BackendFirstOneWins)
    {
        struct Case
        {
            std::vector<std::string> args;
            rhi::BackendKind kind;
        };
        // The first known option decides and later ones are ignored; unknown words before it are
        // passed over, as "x" is before --wgpu. Names must match whole: "--null-gpu=1" does not
        // choose the null device, so that row ends at the fallback, Vulkan.
        const Case cases[] = {
            {{}, rhi::BackendKind::Vulkan},
            {{"--dx12", "--vulkan"}, rhi::BackendKind::DX12},
            {{"--null-gpu", "--vk"}, rhi::BackendKind::Null},
            {{"x", "--wgpu", "--d3d12"}, rhi::BackendKind::WebGPU},
            {{"--webgpu"}, rhi::BackendKind::WebGPU},
            {{"--d3d12"}, rhi::BackendKind::DX12},
            {{"--null-gpu=1", "--vulkanx"}, rhi::BackendKind::Vulkan},
        };
        for (const Case& c : cases)
        {
            Args args(c.args);
            EXPECT_EQ(player::ParseBackendOption(args.argc(), args.argv(), rhi::BackendKind::Vulkan), c.kind);
        }
        // Repeats the empty command line with another fallback, which shows that the answer is the
        // caller's value and not a fixed Vulkan.
        Args program({});
        EXPECT_EQ(player::ParseBackendOption(program.argc(), program.argv(), rhi::BackendKind::Null), rhi::BackendKind::Null);
    }

    TEST(PlayerCommandLine, UsageMarksWhatThisBuildCannotServe)
    {
        // The line of an option in the usage text, up to its end.
        auto lineOf = [](const std::string& text, const std::string& option) {
            // The two leading spaces tie the match to the place where an option is listed, not to
            // a mention of it within other text. Without a following line end the count is large
            // enough for substr to run to the end of the text.
            usize at = text.find("  " + option);
            return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
        };
        auto endsWith = [](const std::string& line, const std::string& mark) {
            // The length is compared first because the subtraction is unsigned and would wrap for
            // a line shorter than the mark. A line that is nothing but the mark does not count.
            return line.size() > mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
        };
        const std::string notBuilt = " (not built)";
        const std::string unserved = " (built, but not available on this platform)";
        auto endsNotBuilt = [&](const std::string& line) { return endsWith(line, notBuilt); };
        auto endsUnserved = [&](const std::string& line) { return endsWith(line, unserved); };
        struct Table
        {
            // Both arrays share the index order of `options` below: Vulkan, DX12, the null device,
            // WebGPU.
            bool compiled[4];
            bool unservedHere[4];
        };
        // A backend not built is marked so even when also marked unserved; the null device is never marked.
        const Table tables[] = {{{true, false, true, false}, {false, false, false, false}},
                                {{true, true, true, true}, {false, false, false, false}},
                                {{true, true, true, true}, {false, true, false, false}},
                                {{true, false, true, true}, {true, true, false, true}}};
        for (const Table& t : tables)
        {
            // A copy of the current table, so only the two flag arrays differ from it and the rest
            // stays as it was.
            rhi::BackendCreatorTable table = rhi::GetBackendCreators();
            for (u32 i = 0; i < 4; ++i)
            {
                table.compiledIn[i] = t.compiled[i];
                table.unservedHere[i] = t.unservedHere[i];
            }
            rhi::SetBackendCreators(&table);
            const std::string text(player::UsageText().CStr());
            // Reset while the local table still exists, and before any check can fail. The usage
            // text is already copied into a std::string, so the checks no longer need the table.
            rhi::SetBackendCreators(nullptr);
            // The null device has no entry, since the flags never mark it; its line is checked on
            // its own after the loop.
            const char* options[4] = {"--vulkan", "--dx12", nullptr, "--webgpu"};
            for (u32 i = 0; i < 4; ++i)
            {
                if (options[i] == nullptr)
                    continue;
                const std::string line = lineOf(text, options[i]);
                EXPECT_EQ(endsNotBuilt(line), !t.compiled[i]) << line;
                // The two marks exclude each other. In the last table DX12 is neither built nor
                // served, so its line must end in "(not built)" and not in the other mark.
                EXPECT_EQ(endsUnserved(line), t.compiled[i] && t.unservedHere[i]) << line;
            }
            EXPECT_FALSE(endsNotBuilt(lineOf(text, "--profile-overlay"))) << "the overlay is part of every build";
            EXPECT_FALSE(endsNotBuilt(lineOf(text, "--null-gpu")));
            // A "{}" left in the text would be a placeholder that no value was filled into.
            EXPECT_EQ(text.find("{}"), std::string::npos);
        }
    }

    TEST(PlayerCommandLine, UsageMarksDx12UnservedWithoutDxgi)
    {
        // The built-in table: where the backend is built without DXGI (no DXBC shaders, no adapters,
        // no swap chain), --dx12 says it cannot serve rather than offering itself.
        const std::string text(player::UsageText().CStr());
        const usize at = text.find("  --dx12");
        ASSERT_NE(at, std::string::npos);
        const std::string line = text.substr(at, text.find('\n', at) - at);
#ifdef _WIN32
        const bool unservedHere = false;
#else
        // Off Windows the mark is expected exactly when the backend is compiled in; a build
        // without it says "(not built)" instead.
        const bool unservedHere = rhi::IsBackendCompiledIn(rhi::BackendKind::DX12);
#endif
        EXPECT_EQ(line.find("(built, but not available on this platform)") != std::string::npos, unservedHere) << line;
        // On Windows this comes down to whether the backend is compiled in. Elsewhere it is false
        // both ways: compiled in means unserved, and not compiled in cannot serve.
        EXPECT_EQ(rhi::CanBackendServeHere(rhi::BackendKind::DX12), !unservedHere && rhi::IsBackendCompiledIn(rhi::BackendKind::DX12));
    }

    TEST(PlayerCommandLine, ValidationLastOneWins)
    {
        struct Case
        {
            std::vector<std::string> args;
            bool start;
            bool expected;
        };
        // The last of the two options decides, the opposite of the backend options. With neither
        // given, the value the caller put in before the call stays, whether true or false.
        const Case cases[] = {
            {{"--gpu-validation", "--no-gpu-validation"}, true, false},
            {{"--no-gpu-validation", "--gpu-validation"}, false, true},
            {{}, true, true},
            {{}, false, false},
            {{"--gpu-validation"}, false, true},
        };
        for (const Case& c : cases)
        {
            Args args(c.args);
            rhi::GraphicsDeviceOptions desc;
            desc.validation = c.start;
            player::ParseGpuValidation(args.argc(), args.argv(), desc);
            EXPECT_EQ(desc.validation, c.expected);
        }
    }

    TEST(PlayerCommandLine, OptionScan)
    {
        struct Case
        {
            std::vector<std::string> args;
            const char* scene;
            const char* quality;
            f32 exitAfter;
            f64 capture;
        };
        // An option takes the next word as its value even when that word is an option, and the
        // word is still scanned itself: "--scene --quality high" gives the scene "--quality" and
        // the quality "high". An option at the very end has no value and changes nothing, and a
        // repeated one keeps its last value. Text that is no number, and "nan", give 0; numbers
        // beyond the range of f32 are clamped, so 1e39 becomes FLT_MAX.
        const Case cases[] = {
            {{"--scene", "--quality", "high"}, "--quality", "high", 0.0f, 0.0},
            {{"proj", "--scene"}, "", "", 0.0f, 0.0},
            {{"--exit-after", "soon", "--profile-capture", "x"}, "", "", 0.0f, 0.0},
            {{"--exit-after", "2.5", "--profile-capture", "3"}, "", "", 2.5f, 3.0},
            {{"--scene", "a", "--scene", "b"}, "b", "", 0.0f, 0.0},
            {{"--quality", "low", "--exit-after"}, "", "low", 0.0f, 0.0},
            {{"--exit-after", "1e39"}, "", "", FLT_MAX, 0.0},
            {{"--exit-after", "inf"}, "", "", FLT_MAX, 0.0},
            {{"--exit-after", "-1e300"}, "", "", -FLT_MAX, 0.0},
            {{"--exit-after", "nan"}, "", "", 0.0f, 0.0},
        };
        for (const Case& c : cases)
        {
            Args args(c.args);
            player::ValueOptions options = player::ScanValueOptions(args.argc(), args.argv());
            EXPECT_EQ(Text(options.sceneName), c.scene);
            EXPECT_EQ(Text(options.qualityLabel), c.quality);
            // Exact comparison works here because the expected values, such as 2.5 and FLT_MAX,
            // are represented exactly.
            EXPECT_EQ(options.exitAfter, c.exitAfter);
            EXPECT_EQ(options.profileCapture, c.capture);
            EXPECT_EQ(options.exitAfterRunning, 0.0f);
        }
        // The running scene's timer is its own option, apart from --exit-after.
        Args running({"--exit-after-running", "3", "--exit-after", "20"});
        // One name is the beginning of the other, so a match by prefix would mix up the 3 and the
        // 20.
        const player::ValueOptions both = player::ScanValueOptions(running.argc(), running.argv());
        EXPECT_EQ(both.exitAfterRunning, 3.0f);
        EXPECT_EQ(both.exitAfter, 20.0f);
    }

    TEST(PlayerCommandLine, DataRootForms)
    {
        struct Case
        {
            std::vector<std::string> args;
            const char* value;
        };
        // The first value that is not empty wins, in either form: "--data-root=" is passed over
        // and the later "/f" is taken, but after "/h" the "/i" is ignored. "--data-rootx=" shares
        // only the beginning of the name and does not count.
        const Case cases[] = {
            {{"--data-root", "/d"}, "/d"},
            {{"--data-root=/e"}, "/e"},
            {{"--data-root="}, ""},
            {{"--data-root"}, ""},
            {{"--data-root=", "--data-root", "/f"}, "/f"},
            {{"--data-rootx=/g"}, ""},
            {{"--data-root=/h", "--data-root", "/i"}, "/h"},
            {{}, ""},
        };
        for (const Case& c : cases)
        {
            Args args(c.args);
            EXPECT_EQ(Text(player::DataRootArgument(args.argc(), args.argv())), c.value);
        }
    }

    TEST(PlayerCommandLine, BuildText)
    {
        // Build number 0 is worded as a local build; any other number is printed.
        EXPECT_EQ(Text(player::FormatBuildText("0.1.0-beta.4", 0, "abc 2026-01-01")),
                  "0.1.0-beta.4 (local build, abc 2026-01-01)");
        EXPECT_EQ(Text(player::FormatBuildText("1.0", 42, "def")), "1.0 (build 42, def)");
    }

    TEST(PlayerCommandLine, ProjectLocation)
    {
        coretest::TempFolder folder;
        // A first argument that is not an option is the location and is returned as given; no such
        // folder is created here.
        Args named({"some/where", "--scene", "x"});
        EXPECT_EQ(Text(player::ProjectLocation(named.argc(), named.argv(), folder.Path().c_str())), "some/where");
        // "other" is the value of --scene, so it must not be taken for the project's location.
        Args option({"--scene", "other"});
        // Neither the working folder nor the (empty) executable folder holds a project.
        EXPECT_EQ(Text(player::ProjectLocation(option.argc(), option.argv(), folder.Path().c_str())), "EditorProject");
        // Having a file of this name is enough, whatever it holds: one byte turns the executable's
        // folder into a project, and the same arguments now lead there instead of to
        // "EditorProject".
        std::ofstream(folder / "Content.pak") << "x";
        EXPECT_EQ(Text(player::ProjectLocation(option.argc(), option.argv(), folder.Path().c_str())), folder.Path());
        EXPECT_TRUE(player::IsProjectDirectory(folder.Path().c_str()));
        coretest::TempFolder withFolder;
        // A folder named Project.xml must not pass for the manifest, so the check has to ask for a
        // file and not merely for something of that name.
        ASSERT_TRUE(platform::CreateDirectory((withFolder / "Project.xml").c_str()));
        EXPECT_FALSE(player::IsProjectDirectory(withFolder.Path().c_str()));
    }
} // namespace
