// The `player` program run as a process: dummy SDL drivers, no display, and a temporary
// XDG_DATA_HOME, on temporary folders and on the sample project of the checkout.

#include "Core/Platform/Platform.h"
#include "LocalHttpsServer.h"
#include "Net/DatagramTransport.h"
#include "Net/TcpStream.h"
#include "Player/CommandLine.h"
#include "PlayerTestSupport.h"
#include "TempFolder.h"
#include "TestPorts.h"
#include "Xml/Writer.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
    struct RunResult
    {
        int code = -1;
        std::string out;
        std::string err;
    };

    std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
        {
            if (c == '\'')
                quoted += "'\\''";
            else
                quoted += c;
        }
        return quoted + "'";
    }

    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The shell words that run the player with the arguments from the scratch folder, its output
    // in out.txt and err.txt there; video driver "dummy" unless given; the user's data folder is a
    // scratch one unless given. `environment` holds further NAME=value words for the process.
    std::string PlayerCommand(const coretest::TempFolder& scratch, const std::vector<std::string>& arguments,
                              const std::string& videoDriver, const std::string& userData,
                              const std::vector<std::string>& environment,
                              const std::string& executable = PLAYER_EXECUTABLE)
    {
        std::string data = userData.empty() ? scratch / "userdata" : userData;
        std::string command = "cd " + Quote(scratch.Path()) + " || exit 1; env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=" +
                              Quote(videoDriver) + " SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + Quote(data);
        for (const std::string& variable : environment)
            command += " " + Quote(variable);
        command += " " + Quote(executable);
        for (const std::string& argument : arguments)
            command += " " + Quote(argument);
        return command + " >" + Quote(scratch / "out.txt") + " 2>" + Quote(scratch / "err.txt");
    }

    RunResult Outcome(const coretest::TempFolder& scratch, int code)
    {
        RunResult result;
        result.code = code;
        result.out = ReadAll(scratch / "out.txt");
        result.err = ReadAll(scratch / "err.txt");
        return result;
    }

    // Runs the player to its own end (see PlayerCommand).
    RunResult RunPlayer(const std::vector<std::string>& arguments, const std::string& videoDriver = "dummy",
                        const std::string& userData = std::string(),
                        const std::vector<std::string>& environment = std::vector<std::string>())
    {
        coretest::TempFolder scratch;
        int status = std::system(PlayerCommand(scratch, arguments, videoDriver, userData, environment).c_str());
        return Outcome(scratch, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    // Runs the player (see PlayerCommand) until its output holds every one of the lines (parts of
    // lines, on either stream), then `after` seconds more, and quits it (see QuitOnceSeen); a row
    // whose lines never came fails on what is missing.
    RunResult RunPlayerUntil(const std::vector<std::string>& lines, double after, const std::vector<std::string>& arguments,
                             const std::string& userData = std::string(),
                             const std::vector<std::string>& environment = std::vector<std::string>())
    {
        coretest::TempFolder scratch;
        const std::string script = playertest::QuitOnceSeen(PlayerCommand(scratch, arguments, "dummy", userData, environment),
                                                            {scratch / "out.txt", scratch / "err.txt"}, lines, after,
                                                            scratch / "code.txt");
        std::system(("sh -c " + Quote(script)).c_str());
        int code = -1;
        std::stringstream(ReadAll(scratch / "code.txt")) >> code;
        return Outcome(scratch, code);
    }

    std::string Sample()
    {
        return std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo";
    }

    // A copy of the sample in the folder, to damage without touching the checkout.
    std::string CopySample(const coretest::TempFolder& folder)
    {
        std::string copy = folder / "Demo";
        std::filesystem::copy(Sample(), copy, std::filesystem::copy_options::recursive);
        return copy;
    }

    // Replaces the one occurrence of the text in the file.
    void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to)
    {
        std::string text = ReadAll(path);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << path << ": " << from;
        text.replace(at, from.size(), to);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::stringstream stream(text);
        std::string line;
        while (std::getline(stream, line))
            lines.push_back(line);
        return lines;
    }

    // The position of the first line that is exactly the text, or npos.
    usize LineIndex(const std::vector<std::string>& lines, const std::string& text)
    {
        for (usize i = 0; i < lines.size(); ++i)
        {
            if (lines[i] == text)
                return i;
        }
        return std::string::npos;
    }

    TEST(PlayerProcess, VersionPrintsOneLineAndStartsNothing)
    {
        RunResult run = RunPlayer({"--scene", "x", "--version"});
        EXPECT_EQ(run.code, 0);
        std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].rfind("Player 0.1.0-beta.4 (local build, ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].back(), ')');
        EXPECT_EQ(run.err, "");
        // Built from a checkout, the stamp is its revision.
        if (std::filesystem::exists(std::string(ENGINE_SOURCE_DIR) + "/.git"))
        {
            EXPECT_EQ(lines[0].find("(local build, unknown)"), std::string::npos) << lines[0];
        }
    }

    TEST(PlayerProcess, HelpNamesEveryOptionAndStartsNothing)
    {
        for (const char* flag : {"--help", "-h"})
        {
            RunResult run = RunPlayer({flag});
            EXPECT_EQ(run.code, 0) << flag;
            for (const char* option :
                 {"--version", "--scene", "--quality", "--exit-after", "--exit-after-running", "--profile-capture", "--profile-overlay",
                  "--data-root", "--vulkan", "--vk", "--dx12", "--d3d12", "--webgpu", "--wgpu", "--null-gpu",
                  "--gpu-validation", "--no-gpu-validation", "--screenshot", "--screenshot-frame", "--screenshot-after",
                  "--screenshot-count", "--screenshot-exit", "--help", "-h"})
                EXPECT_NE(run.out.find(option), std::string::npos) << option;
            EXPECT_EQ(run.out.find("[Info]"), std::string::npos) << "nothing started";
            EXPECT_EQ(run.out.find("ENGINE_FIXED_FRAME_TIME"), std::string::npos) << "a switch for tests, not an option";
        }
    }

    // The options that end or shoot after some seconds count the frames' time, and --webgpu says
    // when its library is not where the player looks (the system loader's folders here; the test
    // build's stand-in makes it available).
    TEST(PlayerProcess, HelpSaysFrameTimeAndWhetherWebGpusLibraryIsThere)
    {
        auto lineOf = [](const std::string& text, const std::string& option) {
            const usize at = text.find("  " + option + " ");
            return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
        };
        const std::string unserved = "(built, but not available on this platform)";
        RunResult plain = RunPlayer({"--help"});
        for (const char* option : {"--exit-after", "--screenshot-after"})
            EXPECT_NE(lineOf(plain.out, option).find("frame time"), std::string::npos) << lineOf(plain.out, option);
        // A timed end counts capped frames: on a slow driver it comes later than the figure.
        const usize timed = plain.out.find("  --exit-after ");
        const usize running = plain.out.find("  --exit-after-running ");
        ASSERT_NE(timed, std::string::npos) << plain.out;
        ASSERT_NE(running, std::string::npos) << plain.out;
        EXPECT_NE(plain.out.substr(timed, running - timed).find("a frame counts at most 0.25 s"), std::string::npos) << plain.out;
#ifdef FAKE_WEBGPU_FOLDER
        const std::string webgpu = lineOf(plain.out, "--webgpu,");
        ASSERT_FALSE(webgpu.empty()) << plain.out;
        if (webgpu.find("(not built)") != std::string::npos)
            GTEST_SKIP() << "this build has no WebGPU backend";
        const bool systemHasIt = std::system("ldconfig -p 2>/dev/null | grep -q libwgpu_native.so") == 0;
        EXPECT_EQ(webgpu.find(unserved) != std::string::npos, !systemHasIt) << webgpu;
        RunResult standIn = RunPlayer({"--help"}, "dummy", std::string(), {"LD_LIBRARY_PATH=" + std::string(FAKE_WEBGPU_FOLDER)});
        EXPECT_EQ(lineOf(standIn.out, "--webgpu,").find(unserved), std::string::npos) << standIn.out;
#endif
    }

    TEST(PlayerProcess, EmptyFolderIsNeitherProjectNorDist)
    {
        coretest::TempFolder empty;
        RunResult run = RunPlayer({empty.Path(), "--null-gpu"});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("[Error] Player: '" + empty.Path() +
                               "' is neither a project (Project.xml) nor a dist (Content.pak)"),
                  std::string::npos)
            << run.err;
    }

    // A Project.xml that is there but no XML: the default window with its Warning, then the Error
    // and, on the line after it, what the parser said.
    TEST(PlayerProcess, ProjectFileThatIsNoXmlIsUnreadable)
    {
        coretest::TempFolder project;
        std::ofstream(project / "Project.xml") << "this is not XML";
        RunResult run = RunPlayer({project.Path(), "--null-gpu"});
        EXPECT_EQ(run.code, 1);
        const std::vector<std::string> out = Lines(run.out);
        const std::vector<std::string> errors = Lines(run.err);
        EXPECT_EQ(std::count(out.begin(), out.end(), "[Warning] Player: no manifest in '" + project.Path() + "', the default window"),
                  1)
            << run.out;
        const usize error = LineIndex(errors, "[Error] Player: project manifest at '" + project.Path() + "' is unreadable");
        ASSERT_NE(error, std::string::npos) << run.err;
        ASSERT_LT(error + 1, errors.size()) << run.err;
        EXPECT_EQ(errors[error + 1], "[Error] Player: 'Project.xml': it is not well-formed XML (Document has no root element)")
            << run.err;
    }

    // A value of the sample's Project.xml that does not read: the default window with its Warning,
    // the Error, then a line naming the file, the key and the text.
    TEST(PlayerProcess, AManifestValueThatDoesNotReadIsNamedWithItsKeyOnce)
    {
        struct Case
        {
            const char* from;
            const char* to;
            const char* named;
        };
        const Case cases[] = {
            {"<u32 name=\"renderWidth\">0</u32>", "<u32 name=\"renderWidth\">wide</u32>",
             "'Project.xml': not a u32: <u32> 'renderWidth' holding \"wide\""},
            {"<i32 name=\"orientation\">0</i32>", "<i32 name=\"orientation\">sideways</i32>",
             "'Project.xml': not a i32: <i32> 'orientation' holding \"sideways\""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.to);
            coretest::TempFolder folder;
            const std::string project = CopySample(folder);
            ReplaceInFile(project + "/Project.xml", c.from, c.to);
            RunResult run = RunPlayer({project, "--null-gpu", "--exit-after", "30"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            const std::vector<std::string> errors = Lines(run.err);
            std::vector<std::string> said;
            std::copy_if(errors.begin(), errors.end(), std::back_inserter(said),
                         [](const std::string& line) { return line.find("[Error]") != std::string::npos; });
            ASSERT_EQ(said.size(), 2u) << run.err;
            EXPECT_EQ(said[0], "[Error] Player: project manifest at '" + project + "' is unreadable");
            EXPECT_EQ(said[1].rfind(std::string("[Error] Player: ") + c.named, 0), 0u) << said[1];
            const std::vector<std::string> out = Lines(run.out);
            EXPECT_EQ(std::count(out.begin(), out.end(), "[Warning] Player: no manifest in '" + project + "', the default window"),
                      1)
                << run.out;
        }
    }

    // A render size the device cannot draw (a side 0 beside one that is not, negative, past the
    // device's largest image side) is named once with its key and value, and the game is drawn at
    // the window's size instead: the run reaches its scene and ends by its timer.
    TEST(PlayerProcess, ARenderSizeTheDeviceCannotDrawIsNamedOnceAndTheWindowsSizeIsDrawn)
    {
        struct Case
        {
            const char* width;
            const char* height;
            std::string named;
        };
        const std::string lead = "[Warning] Player: Project.xml: ";
        const std::string instead = "): the game is drawn at the window's size instead";
        const Case cases[] = {
            {"100000", "180", lead + "renderWidth 100000 is no render size the device can draw (past the graphics device's largest image side, "},
            {"-5", "180", lead + "renderWidth -5 is no render size the device can draw (a side is at least 1 px" + instead},
            {"320", "0", lead + "renderHeight 0 is no render size the device can draw (a fixed size needs both sides" + instead},
            {"320", "-180", lead + "renderHeight -180 is no render size the device can draw (a side is at least 1 px" + instead},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.width) + "x" + c.height);
            coretest::TempFolder folder;
            const std::string project = CopySample(folder);
            ReplaceInFile(project + "/Project.xml", "<u32 name=\"renderWidth\">0</u32>",
                          std::string("<u32 name=\"renderWidth\">") + c.width + "</u32>");
            ReplaceInFile(project + "/Project.xml", "<u32 name=\"renderHeight\">0</u32>",
                          std::string("<u32 name=\"renderHeight\">") + c.height + "</u32>");
            RunResult run = RunPlayerUntil({"running scene"}, 0.5, {project, "--null-gpu"});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            const std::vector<std::string> lines = Lines(run.out);
            const auto named = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("is no render size the device can draw") != std::string::npos;
            });
            EXPECT_EQ(named, 1) << run.out;
            EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("transient alloc FAILED"), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find("[Error]"), std::string::npos) << run.err;
        }
    }

    TEST(PlayerProcess, DataRootWithoutMarkerEndsTheRun)
    {
        coretest::TempFolder root;
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--data-root", root.Path()});
        EXPECT_EQ(run.code, 1);
        size_t vfs = run.err.find("[Error] VFS: --data-root '" + root.Path() + "' is not a data root");
        size_t app = run.err.find("[Error] App: no data root - cannot start");
        ASSERT_NE(vfs, std::string::npos) << run.err;
        ASSERT_NE(app, std::string::npos) << run.err;
        EXPECT_LT(vfs, app);
    }

    TEST(PlayerProcess, ShellThatCannotStartIsReportedOnStandardError)
    {
        RunResult run = RunPlayer({Sample(), "--null-gpu"}, "nonexistent");
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Korvath: failed to create the OS shell/window\n"), std::string::npos) << run.err;
    }

    // The development path: the checkout's data root holds HLSL sources and no pack, so the
    // shaders compile at run time.
    TEST(PlayerProcess, SampleRunsAndExitsAfterTheTimer)
    {
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--exit-after", "0.5"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::string dataRoot = "[Info] App: data root: " + std::string(ENGINE_SOURCE_DIR) + "/Data";
        EXPECT_NE(run.out.find(dataRoot), std::string::npos) << run.out;
        std::vector<std::string> lines = Lines(run.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Info] RenderSubsystem: using runtime shader compiler (SPIR-V)"), 1)
            << run.out;
        EXPECT_EQ(run.out.find("using cooked shader pack"), std::string::npos) << run.out;
    }

    // "[Level] Category: text", the category one word (letters, digits, '_', ':').
    bool InLogForm(const std::string& line)
    {
        for (const char* level : {"[Trace] ", "[Debug] ", "[Info] ", "[Warning] ", "[Error] ", "[Fatal] "})
        {
            if (line.rfind(level, 0) != 0)
                continue;
            const usize start = std::strlen(level);
            usize end = start;
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_' ||
                                         (line[end] == ':' && line.compare(end, 2, ": ") != 0)))
                ++end;
            return end > start && line.compare(end, 2, ": ") == 0;
        }
        return false;
    }

    // Without a display the run is a headless one: every line the player writes, the device
    // layer's and the shell's among them, has the log's "[Level] Category: " form (the sound
    // library's own complaints about a machine without a sound card aside), and the timer's end
    // of the running scene is said once, last.
    TEST(PlayerProcess, AHeadlessRunWritesEveryLineInTheLogsFormAndSaysItsTimedEnd)
    {
        RunResult run = RunPlayer({Sample(), "--exit-after", "3"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        for (const std::string& text : {run.out, run.err})
            for (const std::string& line : Lines(text))
            {
                if (line.rfind("ALSA lib ", 0) == 0)
                    continue;
                EXPECT_TRUE(InLogForm(line)) << line;
            }
        const std::vector<std::string> out = Lines(run.out);
        EXPECT_NE(LineIndex(out, "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << run.out;
        const std::string end = "[Info] Player: --exit-after 3.00 s: that much frame time has passed; the run ends";
        EXPECT_EQ(std::count(out.begin(), out.end(), end), 1) << run.out;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), end) << run.out;
        EXPECT_NE(LineIndex(out, "[Info] Shell: SDL video driver: dummy | main window WSI: Unknown"), std::string::npos)
            << run.out;
    }

    // A data root as the release build lays it beside the player: the marker and the cooked pack,
    // no sources. The player reads every shader from the pack.
    TEST(PlayerProcess, DataRootWithOnlyTheCookedPackCompilesNoShader)
    {
#ifdef SHADER_COOK_EXECUTABLE
        coretest::TempFolder root;
        std::filesystem::create_directories(root / "Engine/Shaders");
        std::ofstream(root / ".dataroot");
        std::string cook = Quote(SHADER_COOK_EXECUTABLE) + " " + Quote(std::string(ENGINE_SOURCE_DIR) + "/Data") + " -o " +
                           Quote(root / "Engine/Shaders/shaders.dpak") + " >" + Quote(root / "cook.txt") + " 2>&1";
        int status = std::system(cook.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(root / "cook.txt");
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--exit-after", "0.5", "--data-root", root.Path()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        bool cooked = false;
        for (const std::string& line : Lines(run.out))
            cooked = cooked || (line.rfind("[Info] RenderSubsystem: using cooked shader pack (", 0) == 0 &&
                                line.find(" variants, SPIR-V) - no runtime compiler") != std::string::npos);
        EXPECT_TRUE(cooked) << run.out;
        // The pack is read once: the GUI draws with the render subsystem's shaders.
        usize packLines = 0;
        for (const std::string& line : Lines(run.out))
            packLines += line.rfind("[Info] ShaderSystemHost: cooked shader pack (", 0) == 0 ? 1 : 0;
        EXPECT_EQ(packLines, 1u) << run.out;
        EXPECT_EQ(run.out.find("using runtime shader compiler"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("[Error]"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("[Error]"), std::string::npos) << run.err;
#else
        GTEST_SKIP() << "shader-cook is not built";
#endif
    }

    TEST(PlayerProcess, SampleRunsItsStartupSceneAndKeepsTheUserSettings)
    {
        coretest::TempFolder userData;
        // Until the crates' behaviour turned the light up and the crates 90 degrees, the speaker's
        // reported and the scene's first frame was timed.
        RunResult run = RunPlayerUntil({"demo: Crates turned 90 degrees", "speaker playing: true", "demo: Light intensity 2",
                                        " s after it began running"},
                                       0, {Sample(), "--null-gpu"}, userData.Path());
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> lines = Lines(run.out);
        usize input = LineIndex(lines, "[Info] Player: input map bound (1 set(s))");
        // The null device allows one sample: the line says what is used.
        usize quality = LineIndex(lines, "[Info] Player: quality level 'High' (1x MSAA: the device allows no more; the level asks for 4x)");
        usize launched = LineIndex(lines, "[Info] Script: demo: game script launched, run 1");
        usize running = LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'");
        ASSERT_NE(input, std::string::npos) << run.out;
        ASSERT_NE(quality, std::string::npos) << run.out;
        ASSERT_NE(launched, std::string::npos) << run.out;
        usize turned = LineIndex(lines, "[Info] Script: demo: Crates turned 90 degrees");
        usize speaker = LineIndex(lines, "[Info] Script: speaker playing: true");
        usize light = LineIndex(lines, "[Info] Script: demo: Light intensity 2");
        ASSERT_NE(running, std::string::npos) << run.out;
        ASSERT_NE(light, std::string::npos) << run.out;
        EXPECT_LT(launched, light);
        ASSERT_NE(turned, std::string::npos) << run.out;
        ASSERT_NE(speaker, std::string::npos) << run.out;
        EXPECT_LT(running, speaker);
        // The scene's first presented frame is timed once, after the scene began running.
        const std::string firstFrame = "[Info] Player: first frame of 'Scenes/Main' presented ";
        usize presented = std::string::npos;
        usize presentedLines = 0;
        for (usize i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(firstFrame, 0) == 0 && lines[i].size() > firstFrame.size() &&
                lines[i].find(" s after it began running") == lines[i].size() - 25)
            {
                presented = presented == std::string::npos ? i : presented;
                ++presentedLines;
            }
        EXPECT_EQ(presentedLines, 1u) << run.out;
        EXPECT_LT(running, presented);
        EXPECT_LT(input, quality);
        EXPECT_LT(quality, launched);
        EXPECT_LT(launched, running);
        EXPECT_LT(launched, turned);
        EXPECT_EQ(run.out.find("[Error]"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("[Warning]"), std::string::npos) << run.out;
        EXPECT_TRUE(std::ifstream(userData / "rezirivaduzadod/Demo.user.settings.xml").good());

        RunResult again = RunPlayerUntil({"running scene 'Scenes/Main'"}, 0, {Sample(), "--null-gpu"}, userData.Path());
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_EQ(again.out.find("[Warning]"), std::string::npos) << again.out;
        EXPECT_EQ(again.out.find("the user settings"), std::string::npos) << again.out;
        // The game script counts the runs in the save data.
        EXPECT_NE(LineIndex(Lines(again.out), "[Info] Script: demo: game script launched, run 2"), std::string::npos) << again.out;
    }

    // The Navigator goes round the block on the sample's baked zone (at most 8 units, about 3 s at
    // its default speed): it sets off, then arrives, both after the scene starts.
    TEST(PlayerProcess, SampleNavigatorSetsOffAndArrives)
    {
        coretest::TempFolder userData;
        RunResult run = RunPlayerUntil({"demo: walker arrived"}, 0, {Sample(), "--null-gpu"}, userData.Path());
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> lines = Lines(run.out);
        usize running = LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'");
        usize setOff = LineIndex(lines, "[Info] Script: demo: walker set off");
        usize arrived = LineIndex(lines, "[Info] Script: demo: walker arrived");
        ASSERT_NE(running, std::string::npos) << run.out;
        ASSERT_NE(setOff, std::string::npos) << run.out;
        ASSERT_NE(arrived, std::string::npos) << run.out;
        EXPECT_LT(running, setOff);
        EXPECT_LT(setOff, arrived);
        EXPECT_EQ(run.out.find("[Warning] Navigation"), std::string::npos) << run.out;
    }

    TEST(PlayerProcess, ScreenshotOfTheNullDeviceIsAPngOfTheWindowSize)
    {
        coretest::TempFolder shots;
        std::string path = shots / "s.png";
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--screenshot", path, "--screenshot-frame", "1",
                                   "--screenshot-exit", "--exit-after", "30"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        int width = 0, height = 0, channels = 0;
        unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
        ASSERT_NE(pixels, nullptr) << run.out << run.err;
        stbi_image_free(pixels);
        // The sample's window.
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 360);
        EXPECT_EQ(channels, 4);
        EXPECT_EQ(run.out.find("[Warning] Screenshot"), std::string::npos) << run.out;
    }

    TEST(PlayerProcess, ScreenshotThatCannotBeWrittenExitsWithOne)
    {
        coretest::TempFolder shots;
        std::string path = shots / "missing/folder/s.png";
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--screenshot", path, "--screenshot-frame", "1",
                                   "--screenshot-exit", "--exit-after", "30"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("[Error] Screenshot: could not write '" + path + "'"), std::string::npos) << run.err;
    }

    TEST(PlayerProcess, AnyFailedShotOfASeriesExitsWithOne)
    {
        coretest::TempFolder shots;
        // The first of the two files cannot be written: a folder stands in its place.
        ASSERT_TRUE(platform::CreateDirectory((shots / "out-0.png").c_str()));
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--screenshot", shots / "out.png", "--screenshot-count", "2",
                                   "--screenshot-frame", "1", "--screenshot-exit", "--exit-after", "30"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("[Info] Screenshot: wrote '" + (shots / "out-1.png") + "' (640x360)"), std::string::npos)
            << run.out;
    }

    // ---- input through the window system

    // Runs the player on the Gallery (null device, 640 x 360 window) under a virtual X server of its
    // own and drives it with another X client: once the scene runs and the window has the focus,
    // `steps` run in a shell where `$w` is the window, `until_line TEXT` waits (up to 120 s) for a log
    // line, `until_count TEXT N` for the Nth line holding the text, and `hold down ARGS up` holds a button or key for half a second (a slow frame must not
    // swallow a press and its release together). Answers the log; `window` the window id found.
    std::string RunGalleryUnderX(const coretest::TempFolder& scratch, const std::string& steps, std::string& window)
    {
        const std::string out = scratch / "out.txt";
        const std::string player = "env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + Quote(scratch / "userdata") +
                                   " " + Quote(PLAYER_EXECUTABLE) + " " + Quote(Sample()) +
                                   " --scene Scenes/Gallery --null-gpu --exit-after 600 >" + Quote(out) + " 2>&1";
        // The steps end the run; the player's timer and the waits are deadlines for a run that
        // hangs, not checks of their own, long enough for a host loaded past its cores.
        const std::string script =
            "until_line() { for i in $(seq 1 1200); do grep -qF \"$1\" " + Quote(out) + " && return 0; sleep 0.1; done; return 1; };"
            " until_count() { for i in $(seq 1 1200); do [ \"$(grep -cF \"$1\" " + Quote(out) +
            ")\" -ge \"$2\" ] && return 0; sleep 0.1; done; return 1; };"
            " hold() { xdotool \"$1\" $2; sleep 0.5; xdotool \"$3\" $2; };" +
            player + " & pid=$!; w=$(timeout 120 xdotool search --sync --pid $pid | head -n 1);"
                     " until_line 'running scene'; sleep 1; xdotool windowfocus --sync \"$w\"; " + steps +
            "; kill $pid; wait $pid; echo \"$w\" > " + Quote(scratch / "window.txt");
        const std::string command = "cd " + Quote(scratch.Path()) + " && env -u WAYLAND_DISPLAY xvfb-run -a -s '-screen 0 1024x768x24 -noreset' sh -c " +
                                    Quote(script) + " >/dev/null 2>&1";
        std::system(command.c_str());
        window = ReadAll(scratch / "window.txt");
        return ReadAll(out);
    }

    bool HasXvfbAndXdotool()
    {
        return std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
    }

    // CI (ENGINE_REQUIRE_X_TESTS=1) lets no windowed check go missing: there a missing tool fails.
    bool XTestsRequired()
    {
        const char* required = std::getenv("ENGINE_REQUIRE_X_TESTS");
        return required != nullptr && std::string(required) == "1";
    }

    // The Gallery in a window of a virtual X server (the null device draws nothing, but the world
    // panels are laid out and picked as on a GPU), driven by another X client: on the Controls
    // panel it starts on, a press and release over the Music box, then M, escape (the box's No)
    // and M again, escape, T and F4; then 3 brings
    // the text entry panel before the camera, and a click into its Search field and four letters
    // follow, then one more with the pointer beside the panel, and a P after a press there. The
    // gallery's behaviour reports what the panels' widgets hold through the value store, and which
    // panel it shows: the Search field is only under the pointer once the camera has moved.
    TEST(PlayerProcess, TheGallerysWorldPanelsTakeClicksKeysAndTyping)
    {
        if (!HasXvfbAndXdotool() && XTestsRequired())
            FAIL() << "xvfb-run and xdotool are not installed, and ENGINE_REQUIRE_X_TESTS=1 allows no skip";
        if (!HasXvfbAndXdotool())
            GTEST_SKIP() << "xvfb-run and xdotool are not installed (tools/install-deps installs them)";
        coretest::TempFolder scratch;
        // Window pixels: the Music box of the controls panel and the Search field of the text entry
        // panel, each framed by the camera. Each step waits for the line that says the last one
        // arrived.
        std::string window;
        const std::string text = RunGalleryUnderX(
            scratch,
            "until_line \"showing 'Controls'\";"
            " xdotool mousemove --window \"$w\" 108 70; sleep 0.3; hold mousedown 1 mouseup; until_line 'Music checked';"
            " hold keydown m keyup; until_count 'message box shown' 1; hold keydown Escape keyup; until_count 'message box gone' 1;"
            " hold keydown m keyup; until_count 'message box shown' 2;"
            " hold keydown Escape keyup; until_count 'message box gone' 2; hold keydown t keyup; until_line 'toast posted';"
            " hold keydown F4 keyup; until_line 'debug drawing on';"
            " hold keydown 3 keyup; until_line \"showing 'TextEntry'\";"
            " xdotool mousemove --window \"$w\" 200 158; sleep 0.3; hold mousedown 1 mouseup; sleep 0.5;"
            " xdotool type --delay 100 cape; until_line \"search 'cape'\";"
            " xdotool mousemove --window \"$w\" 600 158; sleep 0.5; xdotool type --delay 100 s; until_line \"search 'capes'\";"
            " hold mousedown 1 mouseup; sleep 0.5; xdotool type --delay 100 p; until_line 'Profiler armed'",
            window);
        ASSERT_NE(window.find_first_of("0123456789"), std::string::npos) << "no window: " << text;
        std::vector<std::string> lines = Lines(text);
        usize running = LineIndex(lines, "[Info] Player: running scene 'Scenes/Gallery'");
        usize controls = LineIndex(lines, "[Info] Script: gallery: showing 'Controls'");
        usize textEntry = LineIndex(lines, "[Info] Script: gallery: showing 'TextEntry'");
        usize music = LineIndex(lines, "[Info] Script: gallery: Music checked");
        usize box = LineIndex(lines, "[Info] Script: gallery: message box open");
        usize toast = LineIndex(lines, "[Info] Script: gallery: toast posted");
        usize debug = LineIndex(lines, "[Info] GUI: debug drawing on");
        usize search = LineIndex(lines, "[Info] Script: gallery: search 'cape'");
        ASSERT_NE(running, std::string::npos) << text;
        EXPECT_NE(music, std::string::npos) << text;
        EXPECT_NE(box, std::string::npos) << text;
        EXPECT_NE(toast, std::string::npos) << text;
        EXPECT_NE(debug, std::string::npos) << text;
        ASSERT_NE(controls, std::string::npos) << text;
        ASSERT_NE(textEntry, std::string::npos) << text;
        ASSERT_NE(search, std::string::npos) << text;
        EXPECT_LT(running, controls);
        EXPECT_LT(controls, music);
        EXPECT_LT(music, textEntry);
        EXPECT_LT(textEntry, search);
        // The one panel the keys asked for, once each.
        EXPECT_EQ(LineIndex(lines, "[Info] Script: gallery: showing 'Lists'"), std::string::npos) << text;
        EXPECT_EQ(text.find("showing 'Controls'", text.find("showing 'Controls'") + 1), std::string::npos) << text;
        // The message box, answered (escape: No), opens again at the next M; each opening ends
        // (the box drawn whole) before its answer, and each answered box leaves.
        const std::vector<std::string> boxLines = {"[Info] Script: gallery: message box open", "[Info] Script: gallery: message box shown",
                                                   "[Info] Script: gallery: message box gone"};
        std::vector<std::string> boxSeen;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(boxSeen),
                     [&](const std::string& line) { return std::find(boxLines.begin(), boxLines.end(), line) != boxLines.end(); });
        const std::vector<std::string> twice = {boxLines[0], boxLines[1], boxLines[2], boxLines[0], boxLines[1], boxLines[2]};
        EXPECT_EQ(boxSeen, twice) << text;
        EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
        // The P typed into the field is text, not the profiler's key; so is the S typed with the
        // pointer beside the panel, the field still focused. A press beside the panel takes the
        // field's focus with the keys: the next P is the profiler's.
        const usize capes = text.find("[Info] Script: gallery: search 'capes'");
        const usize armed = text.find("Profiler armed");
        ASSERT_NE(capes, std::string::npos) << text;
        ASSERT_NE(armed, std::string::npos) << text;
        EXPECT_LT(capes, armed) << text;
        EXPECT_EQ(text.find("search 'capesp'"), std::string::npos) << text;
    }

    // The Gallery's World tree (Collections panel, brought before the camera by 5) under another X
    // client: its Mill row is pressed and dragged down onto the closed Farm row and held there;
    // resting over it opens Farm, and the gallery's behaviour sees the Barn row appear. The drag
    // is then cancelled.
    TEST(PlayerProcess, ADragRestingOverTheGallerysClosedTreeRowOpensIt)
    {
        if (!HasXvfbAndXdotool() && XTestsRequired())
            FAIL() << "xvfb-run and xdotool are not installed, and ENGINE_REQUIRE_X_TESTS=1 allows no skip";
        if (!HasXvfbAndXdotool())
            GTEST_SKIP() << "xvfb-run and xdotool are not installed (tools/install-deps installs them)";
        coretest::TempFolder scratch;
        // Window pixels: the tree's rows are about 17 pixels apart, Mill at y 266 and Farm at 283.
        // The pointer moves in small steps, delivered in order however slow the frames; each stage
        // waits for the gallery's line that says the player reached it: the drag begun on Mill
        // before the pointer goes down to Farm, the drag ended by escape before the release.
        std::string window;
        const std::string text = RunGalleryUnderX(
            scratch,
            "until_line \"row 'Barn' hidden\"; hold keydown 5 keyup; until_line \"showing 'Collections'\";"
            " xdotool mousemove --window \"$w\" 358 266; xdotool mousedown 1;"
            " for x in 360 362 364 366 368; do xdotool mousemove --window \"$w\" $x 266; done;"
            " until_line 'gallery: drag started';"
            " for y in 270 274 278 283; do xdotool mousemove --window \"$w\" 368 $y; done;"
            " until_line \"row 'Barn' shown\"; xdotool key Escape; until_line 'gallery: drag ended'; xdotool mouseup 1",
            window);
        ASSERT_NE(window.find_first_of("0123456789"), std::string::npos) << "no window: " << text;
        std::vector<std::string> lines = Lines(text);
        usize running = LineIndex(lines, "[Info] Player: running scene 'Scenes/Gallery'");
        usize hidden = LineIndex(lines, "[Info] Script: gallery: World row 'Barn' hidden");
        usize shown = LineIndex(lines, "[Info] Script: gallery: World row 'Barn' shown");
        usize collections = LineIndex(lines, "[Info] Script: gallery: showing 'Collections'");
        ASSERT_NE(running, std::string::npos) << text;
        ASSERT_NE(hidden, std::string::npos) << text;
        ASSERT_NE(shown, std::string::npos) << text;
        ASSERT_NE(collections, std::string::npos) << text;
        usize started = LineIndex(lines, "[Info] Script: gallery: drag started");
        usize ended = LineIndex(lines, "[Info] Script: gallery: drag ended");
        ASSERT_NE(started, std::string::npos) << text;
        ASSERT_NE(ended, std::string::npos) << text;
        EXPECT_LT(hidden, shown);
        EXPECT_LT(collections, shown);
        EXPECT_LT(started, shown);
        EXPECT_LT(shown, ended);
        EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
    }

    // ---- damaged copies of the sample

    TEST(PlayerProcess, ADefaultSceneThatDoesNotResolveIsNamedBeforeTheGameScriptBoots)
    {
        const std::string sampleId = "<string name=\"defaultSceneId\">5a3c1d2e-4f60-4a71-8b9c-0d1e2f304152</string>";
        const std::string samplePath = "<string name=\"defaultScene\">Scenes/Main</string>";
        const std::string unknownId = "00000000-0000-0011-0000-000000000099";
        struct Case
        {
            std::string id;
            std::string path;
            std::vector<std::string> warnings;
        };
        const Case cases[] = {
            {unknownId, "Scenes/Nowhere",
             {"[Warning] Player: defaultSceneId " + unknownId + " did not resolve",
              "[Warning] Player: defaultScene 'Scenes/Nowhere' did not resolve"}},
            {"00000000-0000-0000-0000-000000000000", "Scenes/Nowhere",
             {"[Warning] Player: defaultScene 'Scenes/Nowhere' did not resolve"}},
            {unknownId, "", {"[Warning] Player: defaultSceneId " + unknownId + " did not resolve"}},
            {"00000000-0000-0000-0000-000000000000", "", {}},
        };
        for (const Case& c : cases)
        {
            coretest::TempFolder folder;
            std::string project = CopySample(folder);
            ReplaceInFile(project + "/Project.xml", sampleId, "<string name=\"defaultSceneId\">" + c.id + "</string>");
            ReplaceInFile(project + "/Project.xml", samplePath,
                          c.path.empty() ? "<string name=\"defaultScene\"/>"
                                         : "<string name=\"defaultScene\">" + c.path + "</string>");
            RunResult run = RunPlayer({project, "--null-gpu", "--exit-after", "0.2"});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            std::vector<std::string> lines = Lines(run.out);
            std::vector<std::string> warnings;
            for (const std::string& line : lines)
            {
                if (line.rfind("[Warning]", 0) == 0)
                    warnings.push_back(line);
            }
            EXPECT_EQ(warnings, c.warnings) << run.out;
            usize boot = LineIndex(lines, "[Info] Player: no startup scene - the game script owns boot");
            ASSERT_NE(boot, std::string::npos) << run.out;
            for (const std::string& warning : c.warnings)
                EXPECT_LT(LineIndex(lines, warning), boot) << warning;
        }
    }

    TEST(PlayerProcess, ATextPrefabCutShortIsNamedAndTheSceneRunsWithoutItsInstances)
    {
        coretest::TempFolder folder;
        std::string project = CopySample(folder);
        std::string prefab = project + "/Content/Prefabs/Crate.scene.data";
        std::string text = ReadAll(prefab);
        ASSERT_GT(text.size(), 600u);
        std::ofstream(prefab, std::ios::binary | std::ios::trunc) << text.substr(0, 600);
        RunResult run = RunPlayerUntil({"running scene 'Scenes/Main'"}, 0, {project, "--null-gpu"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        // The sample's crate prefab, as its asset document names it.
        EXPECT_NE(LineIndex(Lines(run.err), "[Error] Scene: prefab 6b4d2e3f-5071-4b82-9cad-1e2f30415263 payload does not "
                                            "read - its instance is not created"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(LineIndex(Lines(run.out), "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << run.out;
    }

    // Damaged content, one file of a copy of the sample at a time: each says which file and why in
    // one warning or error, nothing repeats it or says something else, and the run goes on as it
    // does (only a startup scene that does not read, or a data root with nothing to draw with,
    // ends it, with 1).
    namespace damage
    {
        // Bytes of a fixed pseudo-random sequence, none of them zero.
        std::string Noise(usize size)
        {
            std::string bytes(size, '\0');
            u32 state = 0x2545f491u;
            for (char& c : bytes)
            {
                state = state * 1664525u + 1013904223u;
                c = static_cast<char>(1 + (state >> 24) % 255);
            }
            return bytes;
        }

        void Write(const std::string& path, const std::string& bytes)
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }

        // The file's first half.
        void CutInHalf(const std::string& path)
        {
            const std::string bytes = ReadAll(path);
            ASSERT_GT(bytes.size(), 16u) << path;
            Write(path, bytes.substr(0, bytes.size() / 2));
        }

        // The whole file replaced by noise of its size.
        void Scramble(const std::string& path)
        {
            const std::string bytes = ReadAll(path);
            ASSERT_FALSE(bytes.empty()) << path;
            Write(path, Noise(bytes.size()));
        }

        // The text a binary asset stores after its 32-bit length, found by its first bytes, replaced
        // by noise of the same length: the asset still reads, its text does not.
        void ScrambleStoredText(const std::string& path, const std::string& textStart)
        {
            std::string bytes = ReadAll(path);
            const usize at = bytes.find(textStart);
            ASSERT_NE(at, std::string::npos) << path;
            ASSERT_GE(at, 4u);
            u32 length = 0;
            std::memcpy(&length, bytes.data() + at - 4, 4);
            ASSERT_LE(at + length, bytes.size()) << path;
            bytes.replace(at, length, Noise(length));
            Write(path, bytes);
        }
    } // namespace damage

    TEST(PlayerProcess, DamagedContentNamesItsFileAndWhyOnce)
    {
        struct Case
        {
            const char* what;
            // The damaged file, relative to the project (or to the data root for the shader pack).
            const char* file;
            void (*damage)(const std::string& path);
            // The start of the one line that names the file, and words it holds.
            const char* prefix;
            const char* says;
            int exitCode;
            // Words at most one line may hold (what follows from the damage, said once), or null.
            const char* once = nullptr;
            // Words no line may hold (a misleading or second account of the damage), or null.
            const char* absent = nullptr;
            // The line right before the one that names the file (what failed, in its fixed words), or null.
            const char* before = nullptr;
        };
        const Case cases[] = {
            {"a font file cut short", "Cooked/Fonts/DejaVuSans.font.data", &damage::CutInHalf, "[Warning] Fonts: ",
             "is damaged or cut short", 0},
            {"a font's atlas data cut short", "Cooked/Fonts/DejaVuSans.data.data", &damage::CutInHalf, "[Warning] Fonts: ",
             "is cut short", 0},
            {"a style sheet of garbage", "Cooked/Gui/HudSheet.rasset",
             [](const std::string& path) { damage::ScrambleStoredText(path, "/* The Demo's HUD. */"); }, "[Warning] GUI: ",
             "does not read in full", 0},
            {"a texture's texels cut short", "Cooked/Textures/Checker.data.data", &damage::CutInHalf, "[Warning] Assets: ",
             "cut short", 0},
            {"markup of garbage", "Cooked/Gui/Hud.rasset",
             [](const std::string& path) { damage::ScrambleStoredText(path, "<Panel id=\"hudlayer\">"); }, "[Warning] GUI: ",
             "does not build: the markup does not parse", 0, nullptr, nullptr, "[Warning] GUI: a component's document did not build"},
            {"a GUI asset of random bytes", "Cooked/Gui/Hud.rasset", &damage::Scramble, "[Warning] Player: ",
             "its header is damaged or cut short", 0, "no content instance for id"},
            {"a mesh asset of random bytes", "Cooked/Meshes/Cube.rasset", &damage::Scramble, "[Warning] Player: ",
             "its header is damaged or cut short", 0, "no content instance for id"},
            {"a texture asset of random bytes", "Cooked/Textures/Checker.rasset", &damage::Scramble, "[Warning] Player: ",
             "its header is damaged or cut short", 0, "failed to bind (no product / no texture factory?)"},
            {"the startup scene cut in half", "Content/Scenes/Main.scene.data", &damage::CutInHalf, "[Error] Player: ",
             "its document 'Scenes/Main.scene.data'", 1, nullptr, nullptr, "[Error] Player: scene 'Scenes/Main' failed to load"},
            {"the startup scene of random bytes", "Content/Scenes/Main.scene.data", &damage::Scramble, "[Error] Player: ",
             "is not a scene document this player reads", 1, nullptr, "expected 3",
             "[Error] Player: scene 'Scenes/Main' failed to load"},
            // Another XML document (the project file) where the scene should be: no scene, and there.
            {"the startup scene replaced by the project file", "Content/Scenes/Main.scene.data",
             [](const std::string& path) {
                 const std::filesystem::path scene(path);
                 std::filesystem::copy_file(scene.parent_path().parent_path().parent_path() / "Project.xml", scene,
                                            std::filesystem::copy_options::overwrite_existing);
             },
             "[Error] Player: ", "is not a scene document this player reads", 1, nullptr, "expected 3",
             "[Error] Player: scene 'Scenes/Main' failed to load"},
            // A release data root holds the pack and no shader sources: nothing to fall back on.
            {"the cooked shader pack cut in half", "Engine/Shaders/shaders.dpak", &damage::CutInHalf, "[Error] ShaderSystemHost: ",
             "is damaged", 1, nullptr, "falling back"},
            {"the cooked shader pack of random bytes", "Engine/Shaders/shaders.dpak", &damage::Scramble, "[Error] ShaderSystemHost: ",
             "holds no shader sources to compile - cook the pack again", 1, nullptr, "no shader compiler and no shader pack"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            coretest::TempFolder folder;
            std::string project = CopySample(folder);
            std::vector<std::string> arguments = {project, "--null-gpu"};
            std::string damaged = project + "/" + c.file;
            if (std::string(c.file).rfind("Engine/", 0) == 0)
            {
#ifdef SHADER_COOK_EXECUTABLE
                const std::string root = folder / "data";
                std::filesystem::create_directories(root + "/Engine/Shaders");
                std::ofstream(root + "/.dataroot");
                const std::string cook = Quote(SHADER_COOK_EXECUTABLE) + " " + Quote(std::string(ENGINE_SOURCE_DIR) + "/Data") +
                                         " -o " + Quote(root + "/Engine/Shaders/shaders.dpak") + " >" +
                                         Quote(folder / "cook.txt") + " 2>&1";
                const int status = std::system(cook.c_str());
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(folder / "cook.txt");
                damaged = root + "/" + c.file;
                arguments.push_back("--data-root");
                arguments.push_back(root);
#else
                continue;
#endif
            }
            c.damage(damaged);
            // Half a second of the running scene, for what its first frames read.
            RunResult run = RunPlayerUntil({"running scene 'Scenes/Main'"}, 0.5, arguments);
            EXPECT_EQ(run.code, c.exitCode) << run.out << run.err;
            const std::string name = std::filesystem::path(c.file).filename().string();
            std::vector<std::string> naming;
            std::string preceding;
            for (const std::string& text : {run.out, run.err})
            {
                const std::vector<std::string> lines = Lines(text);
                for (usize i = 0; i < lines.size(); ++i)
                    if (lines[i].find(name) != std::string::npos)
                    {
                        naming.push_back(lines[i]);
                        preceding = i > 0 ? lines[i - 1] : std::string();
                    }
            }
            ASSERT_EQ(naming.size(), 1u) << name << "\n" << run.out << run.err;
            if (c.before != nullptr)
            {
                EXPECT_EQ(preceding, c.before) << run.out << run.err;
            }
            EXPECT_EQ(naming[0].rfind(c.prefix, 0), 0u) << naming[0];
            EXPECT_NE(naming[0].find(c.says), std::string::npos) << naming[0];
            usize holding = 0;
            for (const std::string& text : {run.out, run.err})
                for (const std::string& line : Lines(text))
                {
                    holding += c.once != nullptr && line.find(c.once) != std::string::npos ? 1 : 0;
                    if (c.absent != nullptr)
                    {
                        EXPECT_EQ(line.find(c.absent), std::string::npos) << line;
                    }
                }
            EXPECT_LE(holding, 1u) << c.once << "\n" << run.out << run.err;
            if (c.exitCode == 0)
            {
                EXPECT_NE(LineIndex(Lines(run.out), "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << run.out;
            }
        }
    }

    // A user folder that cannot be made (a plain file stands where its parent should be): the save
    // and the user settings each say once which file could not be written and the system's reason,
    // however often the run tries, and the run ends as usual.
    TEST(PlayerProcess, AUserFolderThatCannotBeWrittenIsNamedOnceForEachFile)
    {
        coretest::TempFolder folder;
        const std::string blocked = folder / "blocked";
        std::ofstream(blocked) << "a file where the user folder's parent should be";
        const std::string data = blocked + "/data";
        RunResult run = RunPlayerUntil({"running scene 'Scenes/Main'"}, 0, {Sample(), "--null-gpu"}, data);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::string user = data + "/rezirivaduzadod/";
        struct Expected
        {
            std::string line;
            std::string detail;
        };
        const Expected expected[] = {
            {"[Warning] Save: could not write the save '" + user + "Demo.save.xml'",
             "[Warning] Save: '" + user + "Demo.save.xml': Not a directory"},
            {"[Warning] Player: the user settings could not be written",
             "[Warning] Player: '" + user + "Demo.user.settings.xml': Not a directory"},
        };
        const std::vector<std::string> out = Lines(run.out);
        for (const Expected& e : expected)
        {
            EXPECT_EQ(std::count(out.begin(), out.end(), e.line), 1) << run.out;
            EXPECT_EQ(std::count(out.begin(), out.end(), e.detail), 1) << run.out;
            const usize at = LineIndex(out, e.line);
            ASSERT_LT(at + 1, out.size()) << run.out;
            EXPECT_EQ(out[at + 1], e.detail) << run.out;
        }
    }

    // A behaviour whose constructor is marked `final` (which the script library's compiler would
    // stop the process on) fails to load like any compile error: named with its script and line,
    // it stays disabled, and the rest of the scene runs to the end of the run.
    TEST(PlayerProcess, ABehaviourWithAConstructorMarkedFinalIsNamedAndTheRunGoesOn)
    {
        coretest::TempFolder folder;
        std::string project = CopySample(folder);
        ReplaceInFile(project + "/Content/Scripts/IkCheck.xasset", "IkCheck(Entity owner)\n", "IkCheck(Entity owner) final\n");
        RunResult run = RunPlayerUntil({"demo: Crates turned 90 degrees"}, 0, {project, "--null-gpu"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> errors = Lines(run.err);
        EXPECT_NE(LineIndex(errors, "[Error] Script: Scripts/IkCheck.as:7: 'final' is not allowed on a constructor"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(LineIndex(errors, "[Error] Script: behavior class 'IkCheck' failed to load"), std::string::npos) << run.err;
        std::vector<std::string> lines = Lines(run.out);
        EXPECT_NE(LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(lines, "[Info] Script: demo: Crates turned 90 degrees"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(" IK reached: "), std::string::npos) << run.out;
    }

    // Destructors that never end (a global's, the behaviour class's own) run when the scene
    // unloads at the end of the run: the behaviours' instances are released in one clean-up under
    // one budget, however many there are, and the module's globals in another; each stop is named,
    // and the player exits as it would have.
    TEST(PlayerProcess, DestructorsThatNeverEndAreStoppedAtShutdownAndThePlayerExits)
    {
        coretest::TempFolder folder;
        std::string project = CopySample(folder);
        const std::string asset = project + "/Content/Scripts/IkCheck.xasset";
        ReplaceInFile(asset, "<string name=\"source\">class IkCheck\n",
                      "<string name=\"source\">class Hang { ~Hang() { while (true) {} } } Hang@ keep = Hang();\nclass IkCheck\n");
        ReplaceInFile(asset, "        self = owner;\n    }\n", "        self = owner;\n    }\n\n    ~IkCheck() { while (true) {} }\n");
        RunResult run = RunPlayerUntil({"Watcher IK reached: true"}, 0, {project, "--null-gpu"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::vector<std::string> errors = Lines(run.err);
        // The scene's two IK behaviours share one stop, then the module's global has its own.
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                             "[Error] Script: Scripts/IkCheck.as:13: IkCheck::~IkCheck(): script call stopped: ran past its 5 s budget"),
                  1)
            << run.err;
        EXPECT_NE(LineIndex(errors, "[Error] Script: Scripts/IkCheck.as:1: Hang::~Hang(): script call stopped: ran past its 5 s budget"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(LineIndex(Lines(run.out), "[Info] Script: Watcher IK reached: true"), std::string::npos) << run.out;
    }

    // A destructor that makes cycles of its own class, held by a behaviour: each collection at
    // shutdown makes a thousand times more garbage for the next, until the object cap (or the
    // budget) stops it. The stop comes while the run's script context tears down, and its Error
    // line is on the console like every other: the log ends after the last script context went.
    TEST(PlayerProcess, ACycleMakingDestructorsStopAtShutdownIsLoggedOnceAndThePlayerExits)
    {
        coretest::TempFolder folder;
        std::string project = CopySample(folder);
        const std::string asset = project + "/Content/Scripts/IkCheck.xasset";
        ReplaceInFile(asset, "<string name=\"source\">class IkCheck\n",
                      "<string name=\"source\">class CycA { CycA@ self; ~CycA() { for (int i = 0; i &lt; 1000; i++) { CycA b; "
                      "@b.self = b; } } }\nclass IkCheck\n");
        ReplaceInFile(asset, "        self = owner;\n    }\n", "        self = owner;\n        CycA a;\n        @a.self = a;\n"
                                                         "        @held = a;\n    }\n\n    CycA@ held;\n");
        RunResult run = RunPlayerUntil({"Watcher IK reached: true"}, 0, {project, "--null-gpu"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::vector<std::string> errors = Lines(run.err);
        const auto stops = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
            return line.rfind("[Error] Script: Scripts/IkCheck.as:1: CycA::", 0) == 0 &&
                   line.find(": script call stopped: ") != std::string::npos;
        });
        EXPECT_EQ(stops, 1) << run.err;
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](const std::string& line) { return line.rfind("[Error]", 0) == 0; }),
                  1)
            << run.err;
        EXPECT_NE(LineIndex(Lines(run.out), "[Info] Script: Watcher IK reached: true"), std::string::npos) << run.out;
    }

    TEST(PlayerProcess, ABehaviourWhoseSourceStopsTheScriptCompilerIsNamedAndTheRunGoesOn)
    {
        // A default argument calling its own function overflowed the compiler's stack; a choice of
        // floats for a constructor's integer tripped an assertion that aborted the process.
        const char* const shapes[] = {"void f(int a = f()) {} void main() { f(); }",
                                      "class A { A(int x) {} } void main() { A a(true ? 1.5 : 2.5); }"};
        for (const char* shape : shapes)
        {
            coretest::TempFolder folder;
            std::string project = CopySample(folder);
            ReplaceInFile(project + "/Content/Scripts/IkCheck.xasset", "<string name=\"source\">class IkCheck\n",
                          std::string("<string name=\"source\">") + shape + "\nclass IkCheck\n");
            // The second run finds the verdicts the first one kept in the user's folder.
            for (int run = 0; run < 2; ++run)
            {
                RunResult played = RunPlayerUntil({"demo: Crates turned 90 degrees"}, 0, {project, "--null-gpu"}, folder / "userdata");
                EXPECT_EQ(played.code, 0) << shape << played.out << played.err;
                std::vector<std::string> errors = Lines(played.err);
                EXPECT_NE(LineIndex(errors, "[Error] Script: Scripts/IkCheck.as:1: the script compiler stopped on this source; "
                                            "the script is not loaded"),
                          std::string::npos)
                    << shape << played.err;
                EXPECT_NE(LineIndex(errors, "[Error] Script: behavior class 'IkCheck' failed to load"), std::string::npos) << played.err;
                std::vector<std::string> lines = Lines(played.out);
                EXPECT_NE(LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << played.out;
                EXPECT_NE(LineIndex(lines, "[Info] Script: demo: Crates turned 90 degrees"), std::string::npos) << played.out;
            }
            EXPECT_FALSE(std::filesystem::is_empty(folder / "userdata/rezirivaduzadod/script-checks"));
        }
    }

    // Two behaviours whose modules meet through shared entities: one declares shared functions
    // whose default arguments call each other, the other declares one of them external. Each
    // compiles alone, and the second compiled after the first overflowed the script compiler's
    // stack; whichever the player loads first, the run goes on and the behaviour using the
    // external function is named.
    TEST(PlayerProcess, BehavioursSharingEntitiesAreCheckedTogetherInEitherOrderAndTheRunGoesOn)
    {
        const std::string shared = "shared int f(int a = g()) { return a; } shared int g(int b = 0) { return b; }";
        const std::string user = "external shared int f(int a = 0); int g(int b = f()) { return b; } void callIt() { f(); }";
        const struct
        {
            const char* declares;
            const char* uses;
        } orders[] = {{"IkCheck", "DoorCheck"}, {"DoorCheck", "IkCheck"}};
        for (const auto& order : orders)
        {
            coretest::TempFolder folder;
            std::string project = CopySample(folder);
            for (const auto& [name, source] : {std::pair<std::string, std::string>{order.declares, shared}, {order.uses, user}})
                ReplaceInFile(project + "/Content/Scripts/" + name + ".xasset", "<string name=\"source\">class " + name + "\n",
                              "<string name=\"source\">" + source + "\nclass " + name + "\n");
            RunResult run = RunPlayerUntil({"demo: Crates turned 90 degrees"}, 0, {project, "--null-gpu"}, folder / "userdata");
            EXPECT_EQ(run.code, 0) << order.uses << run.out << run.err;
            const std::string named = "[Error] Script: Scripts/" + std::string(order.uses) + ".as:";
            EXPECT_NE(run.err.find(named), std::string::npos) << order.uses << run.err;
            std::vector<std::string> lines = Lines(run.out);
            EXPECT_NE(LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'"), std::string::npos) << run.out;
            EXPECT_NE(LineIndex(lines, "[Info] Script: demo: Crates turned 90 degrees"), std::string::npos) << run.out;
        }
    }

    TEST(PlayerProcess, AScreenshotTheRunEndedBeforeIsReported)
    {
        coretest::TempFolder shots;
        struct Case
        {
            std::vector<std::string> arguments;
            std::string warning;
        };
        const Case cases[] = {
            {{"--screenshot", shots / "a.png", "--screenshot-frame", "100000"},
             "[Warning] Screenshot: '" + (shots / "a.png") + "' not taken: the run ended before frame 100000"},
            {{"--screenshot", shots / "b.png", "--screenshot-after", "60", "--screenshot-count", "3"},
             "[Warning] Screenshot: '" + (shots / "b-0.png") + "' (and 2 more) not taken: the run ended before 60 seconds"},
        };
        for (const Case& c : cases)
        {
            std::vector<std::string> arguments = {Sample(), "--null-gpu", "--exit-after", "0.2"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            RunResult run = RunPlayer(arguments);
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_NE(LineIndex(Lines(run.out), c.warning), std::string::npos) << run.out;
        }
        EXPECT_TRUE(std::filesystem::is_empty(shots.Path()));
    }

    // Loading counts as frame time: a timed end of the run, or a timed shot, that comes before the
    // startup scene ran says so in one Warning (frames of 0.5 s: the first update is past 0.2 s
    // while the scene still loads); one that comes after it says nothing.
    TEST(PlayerProcess, ATimedEndDuringLoadingSaysSoOnce)
    {
        coretest::TempFolder shots;
        const std::string ended = " while the startup scene was still loading";
        struct Case
        {
            std::vector<std::string> arguments;
            std::string warning; // empty: none
        };
        const Case cases[] = {
            {{"--exit-after", "0.2"},
             "[Warning] Player: --exit-after 0.20 s ended" + ended +
                 " (the run ends on the loading screen; loading counts as frame time, give more seconds)"},
            {{"--exit-after", "3", "--screenshot", shots / "a.png", "--screenshot-after", "0.2", "--screenshot-exit"},
             "[Warning] Player: --screenshot-after 0.20 s came due" + ended +
                 " (the shot shows the loading screen; loading counts as frame time, give more seconds)"},
            {{"--exit-after", "3", "--screenshot", shots / "b.png", "--screenshot-after", "2", "--screenshot-exit"}, ""},
            {{"--exit-after", "3"}, ""},
        };
        for (const Case& c : cases)
        {
            std::vector<std::string> arguments = {Sample(), "--null-gpu"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            RunResult run = RunPlayer(arguments, "dummy", std::string(), {"ENGINE_FIXED_FRAME_TIME=0.5"});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            const std::vector<std::string> lines = Lines(run.out);
            const auto saying = std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.find(ended) != std::string::npos; });
            EXPECT_EQ(saying, c.warning.empty() ? 0 : 1) << run.out;
            // What the timed end stops of the loading (the script backend's binding, its compile
            // check) is noted at Info: the one Warning is the timed end's.
            const auto scriptWarnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("[Warning] Script: ", 0) == 0;
            });
            EXPECT_EQ(scriptWarnings, 0) << run.out;
            if (!c.warning.empty())
            {
                EXPECT_NE(LineIndex(lines, c.warning), std::string::npos) << run.out;
            }
        }
    }

    // Without a display (SDL's dummy video driver) and without --null-gpu the run is a headless
    // one: one line says so, nothing is an Error, and the scene runs until the running timer ends
    // the run, its loading not counted (a first start's long load is no matter).
    TEST(PlayerProcess, WithoutADisplayTheRunIsHeadlessAndTheRunningTimerEndsIt)
    {
        RunResult run = RunPlayer({Sample(), "--exit-after-running", "1", "--exit-after", "600"}, "dummy", std::string(),
                                  {"ENGINE_FIXED_FRAME_TIME=0.25"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        const auto headless = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("no display to draw on") != std::string::npos;
        });
        EXPECT_EQ(headless, 1) << run.out;
        EXPECT_NE(LineIndex(lines, "[Info] Player: no display to draw on (the window has no native surface): running headless "
                                   "on the null graphics device, as --null-gpu does"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ((run.out + run.err).find("[Error]"), std::string::npos) << run.out << run.err;
        EXPECT_EQ((run.out + run.err).find("renders NOTHING"), std::string::npos) << run.err;
        const size_t running = LineIndex(lines, "[Info] Player: running scene 'Scenes/Main'");
        const size_t ended = LineIndex(lines, "[Info] Player: --exit-after-running 1.00 s: the scene has run that long; the run ends");
        ASSERT_NE(running, std::string::npos) << run.out;
        ASSERT_NE(ended, std::string::npos) << run.out;
        EXPECT_LT(running, ended) << run.out;
        EXPECT_EQ(run.out.find("while the startup scene was still loading"), std::string::npos) << run.out;
    }

    // A compile checker that never configures itself (it never reads a request) would hold the
    // game script's check for two tries of a minute each. The check waits on its own thread: the
    // loading screen is presented frame after frame meanwhile (paced), the frames count toward
    // --exit-after, and the timer ends the run on the loading screen with exit code 0, the ended
    // check said once and the one checker asked gone.
    TEST(PlayerProcess, ACheckerThatNeverConfiguresHoldsNoFrameAndTheTimerEndsTheRun)
    {
        coretest::TempFolder scratch;
        // The checker the player finds beside itself: it names its process and never answers.
        const std::string player = playertest::PlayerBesideChecker(scratch / "bin", scratch / "held.txt", "exec sleep 100\n");
        coretest::TempFolder run;
        // Ten seconds of frames, more on a host loaded past its cores (up to six times as many): the
        // engine's types are bound and the checker asked before the timer comes due, which a host at
        // seven times its cores' load took ten seconds to reach.
        double load = 0.0;
        std::ifstream("/proc/loadavg") >> load;
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        const int timer = static_cast<int>(10.0 * std::clamp(load / cores, 1.0, 6.0));
        const int status = std::system(
            PlayerCommand(run, {Sample(), "--null-gpu", "--exit-after", std::to_string(timer), "--data-root", std::string(ENGINE_SOURCE_DIR) + "/Data"},
                          "dummy", std::string(), {}, player)
                .c_str());
        const RunResult result = Outcome(run, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        const std::string text = result.out + result.err;
        EXPECT_EQ(result.code, 0) << text;
        ASSERT_FALSE(ReadAll(scratch / "held.txt").empty()) << "the player never asked the checker:\n" << text;
        // One checker was asked: a check that waited out its first try would have asked a second.
        std::vector<std::string> asked;
        {
            std::stringstream pids(ReadAll(scratch / "held.txt"));
            for (std::string pid; pids >> pid;)
                asked.push_back(pid);
        }
        EXPECT_EQ(asked.size(), 1u) << text;
        const std::vector<std::string> lines = Lines(result.out);
        const std::string timed =
            "[Warning] Player: --exit-after " + std::to_string(timer) + ".00 s ended while the startup scene was still loading";
        const auto countStarting = [&lines](const std::string& start) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        };
        EXPECT_EQ(countStarting(timed), 1) << text;
        // The timed end's Warning is the one: the check it ended is only noted.
        EXPECT_EQ(countStarting("[Warning]"), 1) << text;
        EXPECT_EQ(countStarting("[Info] Script: Scripts/Game.as:1: the compile check was ended as the program quits"), 1)
            << text;
        EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
        EXPECT_EQ(text.find("running scene"), std::string::npos) << text;
        // The loading screen was presented through the wait: at least two frames a second of it, and
        // paced (each frame waits for the compile up to about one display refresh), so it leaves
        // the compile's core alone rather than presenting thousands of frames a second.
        const std::string shown = "[Info] Player: loading screen shown ";
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(shown, 0) == 0; });
        ASSERT_NE(line, lines.end()) << text;
        const usize at = static_cast<usize>(line - lines.begin());
        double showed = 0.0;
        unsigned frames = 0;
        ASSERT_EQ(std::sscanf(lines[at].c_str() + shown.size(), "%lf s, in %u presented", &showed, &frames), 2) << lines[at];
        EXPECT_GE(showed, 2.5) << lines[at];
        EXPECT_GE(frames, static_cast<unsigned>(2.0 * showed)) << lines[at];
        EXPECT_LE(frames, static_cast<unsigned>(100.0 * showed)) << lines[at];
        // The checker is ended with the check (one that lives on is ended here).
        for (const std::string& pid : asked)
        {
            EXPECT_NE(std::system(("kill -0 " + pid + " 2>/dev/null").c_str()), 0) << "checker " << pid << " lives on";
            std::system(("kill -9 " + pid + " 2>/dev/null").c_str());
        }
    }

    // A compile checker that says it configured itself and then never answers, asked from inside
    // the scene's frames (a copy of the sample without its game script, so that every check is a
    // behaviour's, asked by a frame): the frame that asks holds at most two tries of the frame's
    // bound, the checker is then given up with one Warning, every behaviour loads and runs as
    // without a checker, the running timer ends the run on its own and no checker is left. A
    // SIGINT while such a check waits ends the check at once (its checker killed) and the player
    // exits on its own within a few seconds, not after the try's bound.
    TEST(PlayerProcess, ACheckerThatNeverAnswersHoldsAFrameAtMostTwoTriesAndASignalEndsItsCheckAtOnce)
    {
        for (const bool interrupted : {false, true})
        {
            SCOPED_TRACE(interrupted ? "SIGINT during the check" : "the running timer");
            coretest::TempFolder scratch;
            const std::string player =
                playertest::PlayerBesideChecker(scratch / "bin", scratch / "held.txt", "printf 'configured\\n'\nexec sleep 600\n");
            const std::string checker = scratch / "bin/angelscript-check";
            const std::string project = CopySample(scratch);
            ReplaceInFile(project + "/Project.xml", "<string name=\"startupScriptId\">c1a38495-b63d-4de8-f203-748596a7b8c9</string>",
                          "<string name=\"startupScriptId\"></string>");
            const std::string out = scratch / "out.txt";
            // A job the shell starts in the background ignores SIGINT unless given back its default.
            const std::string command = "cd " + Quote(scratch.Path()) +
                                        " && env -u DISPLAY -u WAYLAND_DISPLAY --default-signal=INT SDL_VIDEODRIVER=dummy "
                                        "SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                        Quote(scratch / "userdata") + " " + Quote(player) + " " + Quote(project) +
                                        " --null-gpu --exit-after 600 --exit-after-running 2 --data-root " +
                                        Quote(std::string(ENGINE_SOURCE_DIR) + "/Data") + " >" + Quote(out) + " 2>&1";
            // The check waits once the checker named itself and the check's line is out; the signal
            // comes a second into it. The watchdog ends a player the hold keeps (exit code 137): a
            // bound for a hung run, far past what an honest one takes on a busy host.
            const std::string waiting = "[ -s " + Quote(scratch / "held.txt") + " ] && grep -qF 'sources go through the compile check' " +
                                        Quote(out);
            const std::string quit = interrupted ? "for i in $(seq 1 1200); do " + waiting +
                                                       " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; sleep 1; "
                                                       "kill -INT $pid; "
                                                 : std::string();
            const std::string script = command + " & pid=$!; " + quit +
                                       "sent=$(date +%s.%N); ( sleep 90; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!; "
                                       "wait $pid; code=$?; ended=$(date +%s.%N); kill $killer 2>/dev/null; echo $code $sent $ended > " +
                                       Quote(scratch / "result.txt");
            std::system(("sh -c " + Quote(script)).c_str());
            const std::string text = ReadAll(out);
            int code = -1;
            double sent = 0.0;
            double ended = 0.0;
            ASSERT_EQ(std::sscanf(ReadAll(scratch / "result.txt").c_str(), "%d %lf %lf", &code, &sent, &ended), 3) << text;
            EXPECT_EQ(code, 0) << text;
            std::vector<std::string> asked;
            {
                std::stringstream pids(ReadAll(scratch / "held.txt"));
                for (std::string pid; pids >> pid;)
                    asked.push_back(pid);
            }
            ASSERT_FALSE(asked.empty()) << "the player never asked the checker:\n" << text;
            for (const std::string& pid : asked)
            {
                EXPECT_NE(std::system(("kill -0 " + pid + " 2>/dev/null").c_str()), 0) << "checker " << pid << " lives on";
                std::system(("kill -9 " + pid + " 2>/dev/null").c_str());
            }
            const std::vector<std::string> lines = Lines(text);
            const auto countStarting = [&lines](const std::string& start) {
                return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
            };
            const std::string givenUp = "[Warning] Script: AngelScript: '" + checker +
                                        "' did not answer within 5 s, twice in a row: it is not asked again and sources compile "
                                        "without the compile check";
            if (interrupted)
            {
                // Ended a second into the first try: no try ran out, the check was ended by the quit.
                EXPECT_LT(ended - sent, 3.5) << text;
                EXPECT_EQ(asked.size(), 1u) << text;
                EXPECT_EQ(countStarting(givenUp), 0) << text;
                const auto endedChecks = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.rfind("[Warning] Script: Scripts/", 0) == 0 &&
                           line.find(".as:1: the compile check was ended as the program quits; the script is not loaded") !=
                               std::string::npos;
                });
                EXPECT_GE(endedChecks, 1) << text;
                continue;
            }
            // Two tries, two checkers, one Warning; the behaviours compiled here run.
            EXPECT_EQ(asked.size(), 2u) << text;
            EXPECT_EQ(countStarting(givenUp), 1) << text;
            EXPECT_EQ(countStarting("[Warning]"), 1) << text;
            EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
            EXPECT_EQ(countStarting("[Info] Script: demo: Crates turned 90 degrees"), 1) << text;
            EXPECT_EQ(countStarting("[Info] Player: --exit-after-running 2.00 s: the scene has run that long; the run ends"), 1)
                << text;
        }
    }

    // ---- repeatable frames

    TEST(PlayerProcess, AFixedFrameTimeMakesTheFramesOfARunRepeatable)
    {
        // Eight frames of 0.125 s reach --exit-after 1: the eighth frame is drawn, the ninth never.
        coretest::TempFolder shots;
        for (const char* frame : {"8", "9"})
        {
            std::string path = shots / (std::string("frame-") + frame + ".png");
            RunResult run = RunPlayer({Sample(), "--null-gpu", "--exit-after", "1", "--screenshot", path,
                                       "--screenshot-frame", frame},
                                      "dummy", std::string(), {"ENGINE_FIXED_FRAME_TIME=0.125"});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            std::vector<std::string> lines = Lines(run.out);
            EXPECT_NE(LineIndex(lines, "[Info] Runtime: every frame advances 0.125 s (ENGINE_FIXED_FRAME_TIME)"),
                      std::string::npos)
                << run.out;
            bool drawn = std::string(frame) == "8";
            EXPECT_EQ(std::ifstream(path).good(), drawn) << frame << "\n" << run.out;
            EXPECT_EQ(LineIndex(lines, "[Warning] Screenshot: '" + path + "' not taken: the run ended before frame 9") !=
                          std::string::npos,
                      !drawn)
                << run.out;
        }
    }

    TEST(PlayerProcess, AFixedFrameTimeThatIsNoTimeIsIgnoredWithAWarning)
    {
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--exit-after", "0.2"}, "dummy", std::string(),
                                  {"ENGINE_FIXED_FRAME_TIME=-1"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(LineIndex(Lines(run.out),
                            "[Warning] Runtime: ENGINE_FIXED_FRAME_TIME '-1' is not a finite number of seconds above 0 - "
                            "ignored"),
                  std::string::npos)
            << run.out;
    }

    // ---- user files

    TEST(PlayerProcess, ARelativeDataHomeIsIgnoredForTheUsersFolderBelowHome)
    {
        coretest::TempFolder home;
        RunResult run = RunPlayer({Sample(), "--null-gpu", "--exit-after", "0.2"}, "dummy", std::string(),
                                  {"XDG_DATA_HOME=relative/data", "HOME=" + home.Path()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_TRUE(std::ifstream(home / ".local/share/rezirivaduzadod/Demo.user.settings.xml").good()) << run.out;
    }
} // namespace

namespace
{
    // A hosting player and its joiner each run until the lines a test waits for are in the outputs
    // (both players' outputs, for the host), then are quit as a user quits: a busy host that takes
    // long to load lengthens the run instead of shortening the window the joiner has. A line that
    // never comes ends the wait after QuitOnceSeen's two minutes, and the test fails on that line.
    constexpr double kAfterSeen = 0.5;

    // The shell words that run the player with the arguments headless, its output in outPath.
    std::string NetworkedCommand(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& userData)
    {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                              Quote(userData) + " " + Quote(PLAYER_EXECUTABLE);
        for (const std::string& argument : arguments)
            command += " " + Quote(argument);
        return command + " >" + Quote(outPath) + " 2>&1";
    }

    // Runs the player (see NetworkedCommand) until the outputs hold every one of the lines, then
    // quits it; the exit code is read from codePath.
    int RunNetworkedUntil(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& userData,
                          const std::vector<std::string>& outputs, const std::vector<std::string>& lines,
                          const std::string& codePath)
    {
        const std::string script =
            playertest::QuitOnceSeen(NetworkedCommand(arguments, outPath, userData), outputs, lines, kAfterSeen, codePath);
        std::system(("sh -c " + Quote(script)).c_str());
        int code = -1;
        std::stringstream(ReadAll(codePath)) >> code;
        return code;
    }

    // Starts RunNetworkedUntil in the background; the returned thread ends with the process, leaves
    // the exit code in code and then sets ended.
    std::thread StartPlayer(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& userData,
                            const std::vector<std::string>& outputs, const std::vector<std::string>& lines,
                            const std::string& codePath, int& code, std::atomic<bool>& ended)
    {
        return std::thread([=, &code, &ended] {
            code = RunNetworkedUntil(arguments, outPath, userData, outputs, lines, codePath);
            ended = true;
        });
    }

    // A copy of the Demo whose game script adds a join handler (the function text) and then runs
    // the call text at launch.
    std::string NetworkedDemo(const coretest::TempFolder& folder, const std::string& handler, const std::string& call)
    {
        std::string copy = CopySample(folder);
        std::string game = copy + "/Content/Scripts/Game.xasset";
        ReplaceInFile(game, "class Game\n", "void joined(int player)\n{\n    " + handler + "\n}\nclass Game\n");
        ReplaceInFile(game, "Log::info(\"demo: game script launched, run \" + count);",
                      "Log::info(\"demo: game script launched, run \" + count);\n        Net::onJoin(@joined);\n        " + call);
        return copy;
    }

    // Two copies of the Demo, one hosting and one joining it on this machine: each hears the join,
    // and the server's Mover reaches the client.
    TEST(PlayerProcess, TwoDemosHostAndJoinAndTheMoverReplicates)
    {
        coretest::TempFolder serverFolder;
        coretest::TempFolder clientFolder;
        std::string server = NetworkedDemo(serverFolder, "Log::info(\"demo: player \" + player + \" joined\");",
                                           "Net::startServer(0);");
        int serverCode = -1;
        std::string serverOut = serverFolder / "out.txt";
        std::string clientOut = clientFolder / "out.txt";
        // The server outlasts the client's start-up, its scripts' first compile check included: it
        // runs until it heard the join and the client saw the mover.
        std::atomic<bool> serverEnded{false};
        std::thread serverRun = StartPlayer({server, "--null-gpu"}, serverOut, serverFolder / "userdata", {serverOut, clientOut},
                                            {"[Info] Script: demo: player 1 joined", "[Info] Script: demo: mover replicated"},
                                            serverFolder / "code.txt", serverCode, serverEnded);
        const std::string listening = "[Info] App: server listening on port ";
        std::string port;
        while (port.empty() && !serverEnded)
        {
            for (const std::string& line : Lines(ReadAll(serverOut)))
            {
                if (line.rfind(listening, 0) == 0)
                    port = line.substr(listening.size());
            }
            if (port.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (port.empty())
        {
            serverRun.join();
            FAIL() << ReadAll(serverOut);
        }
        std::string client = NetworkedDemo(clientFolder, "Log::info(\"demo: joined as player \" + player);",
                                           "Net::connect(\"127.0.0.1\", " + port + ");");
        RunResult run;
        run.code = RunNetworkedUntil({client, "--null-gpu"}, clientOut, clientFolder / "userdata", {clientOut},
                                     {"[Info] Script: demo: joined as player 1", "[Info] Script: demo: mover replicated"},
                                     clientFolder / "code.txt");
        run.out = ReadAll(clientOut);
        serverRun.join();
        std::string serverText = ReadAll(serverOut);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(serverCode, 0) << serverText;
        std::vector<std::string> clientLines = Lines(run.out);
        std::vector<std::string> serverLines = Lines(serverText);
        EXPECT_NE(LineIndex(serverLines, "[Info] Script: demo: player 1 joined"), std::string::npos) << serverText;
        EXPECT_NE(LineIndex(clientLines, "[Info] App: connecting to 127.0.0.1:" + port), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(clientLines, "[Info] Script: demo: joined as player 1"), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(clientLines, "[Info] Script: demo: mover replicated"), std::string::npos) << run.out;
    }
} // namespace

namespace
{
    // A UDP port P whose TCP neighbour P + 1 is free too, as a server with its browser gateway needs,
    // below the range the system hands out to connections, so no other test's connection takes
    // either before the player binds them.
    u16 FreeGamePort()
    {
        return webtest::PortBelowLocalRange([](u16 port) {
            if (port == 65535)
                return false;
            net::UdpTransport udp(port);
            net::TcpListener neighbour(static_cast<u16>(port + 1), false);
            return udp.IsOpen() && neighbour.IsOpen();
        });
    }

    // The Demo hosting with its gateway, and a second Demo joining it over ws on the gateway port.
    TEST(PlayerProcess, ADemoJoinsAnotherThroughItsBrowserGatewayAndTheMoverReplicates)
    {
        coretest::TempFolder serverFolder;
        coretest::TempFolder clientFolder;
        const u16 port = FreeGamePort();
        ASSERT_NE(port, 0);
        const std::string p = std::to_string(port);
        const std::string gateway = std::to_string(port + 1);
        std::string server = NetworkedDemo(serverFolder, "Log::info(\"demo: player \" + player + \" joined\");",
                                           "Net::startServer(" + p + ");");
        int serverCode = -1;
        std::string serverOut = serverFolder / "out.txt";
        std::string clientOut = clientFolder / "out.txt";
        // The server outlasts the client's start-up, its scripts' first compile check included: it
        // runs until it heard the join and the client saw the mover.
        std::atomic<bool> serverEnded{false};
        std::thread serverRun = StartPlayer({server, "--null-gpu"}, serverOut, serverFolder / "userdata", {serverOut, clientOut},
                                            {"[Info] Script: demo: player 1 joined", "[Info] Script: demo: mover replicated"},
                                            serverFolder / "code.txt", serverCode, serverEnded);
        const std::string listening = "[Info] App: server listening on port " + p + " (browser gateway ws://:" + gateway + ")";
        bool up = false;
        while (!up && !serverEnded)
        {
            up = LineIndex(Lines(ReadAll(serverOut)), listening) != std::string::npos;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!up)
        {
            serverRun.join();
            FAIL() << ReadAll(serverOut);
        }
        std::string client = NetworkedDemo(clientFolder, "Log::info(\"demo: joined as player \" + player);",
                                           "Net::connect(\"ws://127.0.0.1\", " + p + ");");
        RunResult run;
        run.code = RunNetworkedUntil({client, "--null-gpu"}, clientOut, clientFolder / "userdata", {clientOut},
                                     {"[Info] Script: demo: joined as player 1", "[Info] Script: demo: mover replicated"},
                                     clientFolder / "code.txt");
        run.out = ReadAll(clientOut);
        serverRun.join();
        std::string serverText = ReadAll(serverOut);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(serverCode, 0) << serverText;
        std::vector<std::string> clientLines = Lines(run.out);
        EXPECT_NE(LineIndex(Lines(serverText), "[Info] Script: demo: player 1 joined"), std::string::npos) << serverText;
        EXPECT_NE(LineIndex(clientLines, "[Info] App: connecting to ws://127.0.0.1:" + gateway), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(clientLines, "[Info] Script: demo: joined as player 1"), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(clientLines, "[Info] Script: demo: mover replicated"), std::string::npos) << run.out;
    }

    // The Demo's game script asks a local https server (TLS 1.2 over mbedtls, and TLS 1.3 only over
    // OpenSSL); the server is trusted only when the run is told to trust its certificate.
    TEST(PlayerProcess, AGameScriptsHttpsRequestIsAnsweredOnlyWhenTheCertificateIsTrusted)
    {
        struct ServerCase
        {
            const char* label;
            core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*);
            web::TlsVersion minVersion;
        };
        const ServerCase servers[] = {
            {"TLS 1.2 over mbedtls", &web::MakeMbedTlsBackend, web::TlsVersion::Tls12},
            {"TLS 1.3 over OpenSSL", &web::MakeOpenSslBackend, web::TlsVersion::Tls13},
        };
        for (const ServerCase& server : servers)
        {
            SCOPED_TRACE(server.label);
            core::UniquePtr<web::TlsBackend> backend = server.make(core::DefaultAllocator());
            web::TlsServerSettings settings = webtest::ServerSettings();
            settings.minVersion = server.minVersion;
            webtest::LocalHttpsServer https(*backend, "hello from 127.0.0.1", settings);
            std::atomic<bool> stop{false};
            std::thread serving([&] {
                while (!stop)
                {
                    https.Poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            coretest::TempFolder folder;
            const std::string bundle = folder / "trusted.pem";
            std::ofstream(bundle, std::ios::binary) << webtest::Localhost().certificatePem.CStr();
            std::string copy = CopySample(folder);
            std::string game = copy + "/Content/Scripts/Game.xasset";
            ReplaceInFile(game, "class Game\n",
                          "void answered(int status, const string &amp;in body, const string &amp;in error)\n{\n"
                          "    if (error.isEmpty())\n        Log::info(\"demo: https answered \" + status + \" '\" + body + \"'\");\n"
                          "    else\n        Log::info(\"demo: https failed: \" + error);\n}\nclass Game\n");
            ReplaceInFile(game, "Log::info(\"demo: game script launched, run \" + count);",
                          "Log::info(\"demo: game script launched, run \" + count);\n        Http::get(\"https://localhost:" +
                              std::to_string(https.Port()) + "/hello\", @answered);");
            RunResult trusted = RunPlayerUntil({"demo: https "}, 0, {copy, "--null-gpu"}, std::string(), {"SSL_CERT_FILE=" + bundle});
            // An empty SSL_CERT_FILE counts as unset: the system's bundle, which never signed this server.
            RunResult strict = RunPlayerUntil({"demo: https "}, 0, {copy, "--null-gpu"}, std::string(), {"SSL_CERT_FILE="});
            stop = true;
            serving.join();
            EXPECT_EQ(trusted.code, 0) << trusted.out << trusted.err;
            EXPECT_NE(LineIndex(Lines(trusted.out), "[Info] Script: demo: https answered 200 'hello from 127.0.0.1'"), std::string::npos)
                << trusted.out;
            EXPECT_EQ(https.Answered(), 1u);
            EXPECT_EQ(strict.code, 0) << strict.out << strict.err;
            const std::string refused = "[Info] Script: demo: https failed: the server's certificate was refused: ";
            bool found = false;
            for (const std::string& line : Lines(strict.out))
                found = found || line.rfind(refused, 0) == 0;
            EXPECT_TRUE(found) << strict.out;
        }
    }
} // namespace

namespace
{
    // A class line of `count` handle members of `type`, each set to `value` by its initialiser.
    std::string HandleClass(const std::string& name, const std::string& type, int count, const std::string& value)
    {
        std::string text = "class " + name + " {";
        for (int i = 0; i < count; ++i)
            text += " " + type + "@ m" + std::to_string(i) + " = " + value + ";";
        return text + " }\n";
    }

    // The text as it stands in an XML asset document.
    std::string EscapeXml(const std::string& text)
    {
        core::WideString escaped;
        xml::EscapeText(core::StringView(text.data(), text.size()), escaped);
        return std::string(escaped.CStr(), escaped.Size());
    }

    // The 1-based line of the script source in the asset at which `text` starts.
    int SourceLine(const std::string& asset, const std::string& text)
    {
        const std::string whole = ReadAll(asset);
        const usize source = whole.find("<string name=\"source\">");
        const usize at = whole.find(EscapeXml(text), source);
        if (source == std::string::npos || at == std::string::npos)
            return -1;
        return 1 + int(std::count(whole.begin() + std::ptrdiff_t(source), whole.begin() + std::ptrdiff_t(at), '\n'));
    }

    // A way of making references to one object from a behaviour's first update.
    struct ReferenceRow
    {
        const char* name;
        // The handle members' type, each set to one object or one function; null: coroutines that
        // wait with handle locals to one object.
        const char* type;
        int members;
        // Objects made (or coroutines started).
        int count;
        // Whether that takes one object past the cap: the call stops at the line that made them.
        bool stops;
    };

    void PrintTo(const ReferenceRow& row, std::ostream* out)
    {
        *out << row.name;
    }

    // A script budget for runs whose calls are not what they check: the default 5 s times the
    // host's load over its cores (1 to 12 times). The budget is judged on the wall clock, and a
    // call that passes the reference cap spends up to a tenth of a second of it in a sanitized
    // build on an idle host (at a budget of 0.02 s the coroutine row's calls stop for their time):
    // a host loaded or stalled far past its cores stretches that to the default budget, and the
    // call then stops for its time rather than for what it holds.
    std::string LoadFollowingScriptBudget()
    {
        double load = 0.0;
        std::ifstream("/proc/loadavg") >> load;
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        return "ENGINE_SCRIPT_BUDGET_SECONDS=" + std::to_string(5.0 * std::clamp(load / cores, 1.0, 12.0));
    }

    class PlayerReferenceCap : public ::testing::TestWithParam<ReferenceRow>
    {
    };

    // The library ends the process once one object's reference count passes 10^6. A behaviour of
    // the sample that makes that many references to one object on its first update (through handle
    // members, function handles, a class of a thousand members, or 13 coroutines waiting with
    // 80,000 handle locals each) is stopped once, at the script's line that made them, and
    // disabled (the coroutines, which run only at the steps after their start, each at their own
    // outermost line); the other behaviours keep running and the player exits as it would have.
    // Just under the cap, the same behaviour runs on.
    TEST_P(PlayerReferenceCap, ABehaviourTakingOneObjectPastTheLibrarysCountStopsOnceAndTheRunGoesOn)
    {
        const ReferenceRow& row = GetParam();
        std::string declarations = "class Target {}\nfuncdef void Fn();\nvoid f() {}\nTarget target;\n";
        std::string statement;
        std::string stopLine;
        if (row.type != nullptr)
        {
            declarations += HandleClass("Held", row.type, row.members, row.type == std::string("Fn") ? "f" : "target");
            declarations += "array<Held@> keep;\n";
            stopLine = "for (int i = 0; i < " + std::to_string(row.count) + ";";
            statement = stopLine + " i++) keep.insertLast(Held());";
        }
        else
        {
            // 800 frames of 100 handle locals each.
            declarations += "void deep(int n) {";
            for (int i = 0; i < 100; ++i)
                declarations += " Target@ l" + std::to_string(i) + " = target;";
            declarations += " if (n > 0) deep(n - 1); else wait(100); }\nvoid co() { deep(800); }\n";
            statement = "for (int i = 0; i < " + std::to_string(row.count) + "; i++) startCoroutine(co);";
            // A coroutine's stop names its own outermost line.
            stopLine = "void co() {";
        }
        coretest::TempFolder folder;
        const std::string project = CopySample(folder);
        const std::string asset = project + "/Content/Scripts/DoorCheck.xasset";
        ReplaceInFile(asset, "<string name=\"source\">class DoorCheck\n",
                      "<string name=\"source\">" + EscapeXml(declarations) + "class DoorCheck\n");
        ReplaceInFile(asset, "    bool told = false;\n", "    bool told = false;\n    bool made = false;\n");
        ReplaceInFile(asset, "        if (told)\n",
                      "        if (!made)\n        {\n            made = true;\n            " + EscapeXml(statement) +
                          "\n            Log::info(\"door: went on\");\n        }\n        if (told)\n");
        const int line = SourceLine(asset, stopLine);
        ASSERT_GT(line, 0);
        RunResult run = RunPlayer({project, "--null-gpu", "--exit-after", "1.5"}, "dummy", std::string(),
                                  {"ENGINE_FIXED_FRAME_TIME=0.05", LoadFollowingScriptBudget()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> errors;
        for (const std::string& entry : Lines(run.err))
        {
            if (entry.rfind("[Error]", 0) == 0)
                errors.push_back(entry);
        }
        const std::vector<std::string> lines = Lines(run.out);
        if (row.stops && row.type == nullptr)
        {
            // The coroutines are only queued by the update that starts them: each that takes the
            // object past the cap stops in its own step, at its outermost line, and the behaviour
            // that started them goes on.
            ASSERT_FALSE(errors.empty()) << run.out << run.err;
            EXPECT_LT(errors.size(), usize(row.count)) << run.err;
            for (const std::string& error : errors)
                EXPECT_EQ(error, "[Error] Script: Scripts/DoorCheck.as (line " + std::to_string(line) +
                                     "): script call stopped: the scripts held more than 500000 references to one object");
            EXPECT_NE(LineIndex(lines, "[Info] Script: door: went on"), std::string::npos) << run.out;
        }
        else if (row.stops)
        {
            // The stop, then the behaviour system's note that it disabled the behaviour.
            const std::vector<std::string> expected = {
                "[Error] Script: Scripts/DoorCheck.as (line " + std::to_string(line) +
                    "): script call stopped: the scripts held more than 500000 references to one object",
                "[Error] Script: 'Door': behavior 'DoorCheck' faulted in onUpdate - behavior disabled"};
            EXPECT_EQ(errors, expected) << run.out << run.err;
            EXPECT_EQ(run.out.find("door: went on"), std::string::npos) << run.out;
        }
        else
        {
            EXPECT_EQ(errors, std::vector<std::string>()) << run.err;
            EXPECT_NE(LineIndex(lines, "[Info] Script: door: went on"), std::string::npos) << run.out;
        }
        // The behaviours beside it keep running after its first update.
        EXPECT_NE(LineIndex(lines, "[Info] Script: Watcher IK reached: true"), std::string::npos) << run.out;
        EXPECT_NE(LineIndex(lines, "[Info] Script: Walker finished WalkerWave"), std::string::npos) << run.out;
    }

    // ENGINE_SCRIPT_BUDGET_SECONDS gives every script call its budget, in either language: a
    // behaviour that loops for good on its first update is stopped at that budget, once, and
    // disabled, and the run goes on.
    // A value that is no number of seconds above 0 and at most an hour is said once and ignored.
    TEST(PlayerProcess, TheScriptBudgetVariableGivesEveryCallItsBudgetAndAValueThatDoesNotReadIsIgnored)
    {
        const struct
        {
            const char* value;
            bool kept;
            // A number past the hour is named too large; anything else that does not serve, no number.
            bool large = false;
        } rows[] = {{"0.5", true},         {"0", false},          {"-2", false},  {"nan", false},
                    {"7200", false, true}, {"1e9", false, true}, {"soon", false}};
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.value);
            coretest::TempFolder folder;
            const std::string project = CopySample(folder);
            const std::string asset = project + "/Content/Scripts/DoorCheck.xasset";
            ReplaceInFile(asset, "    bool told = false;\n", "    bool told = false;\n    bool made = false;\n");
            // Only a budget that is kept stops the loop within the run: the others leave the door
            // as it was.
            if (row.kept)
                ReplaceInFile(asset, "        if (told)\n",
                              "        if (!made)\n        {\n            made = true;\n            while (true) {}\n        }\n        if (told)\n");
            const int line = SourceLine(asset, "while (true) {}");
            RunResult run = RunPlayer({project, "--null-gpu", "--exit-after", "1.5"}, "dummy", std::string(),
                                      {"ENGINE_FIXED_FRAME_TIME=0.05", std::string("ENGINE_SCRIPT_BUDGET_SECONDS=") + row.value});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            const std::vector<std::string> lines = Lines(run.out);
            const std::string kept = "[Info] Player: ENGINE_SCRIPT_BUDGET_SECONDS: every script call may run " + std::string(row.value) + " s";
            const std::string ignored = "[Warning] Player: ENGINE_SCRIPT_BUDGET_SECONDS '" + std::string(row.value) +
                                        (row.large ? "' is too large: at most 3600 seconds - ignored"
                                                   : "' is not a number of seconds above 0 and at most 3600 - ignored");
            std::vector<std::string> errors;
            for (const std::string& entry : Lines(run.err))
                if (entry.rfind("[Error]", 0) == 0)
                    errors.push_back(entry);
            if (row.kept)
            {
                ASSERT_GT(line, 0);
                EXPECT_NE(LineIndex(lines, kept), std::string::npos) << run.out;
                const std::vector<std::string> expected = {
                    "[Error] Script: Scripts/DoorCheck.as (line " + std::to_string(line) + "): script call stopped: ran past its 0.5 s budget",
                    "[Error] Script: 'Door': behavior 'DoorCheck' faulted in onUpdate - behavior disabled"};
                EXPECT_EQ(errors, expected) << run.out << run.err;
            }
            else
            {
                EXPECT_EQ(std::count(lines.begin(), lines.end(), ignored), 1) << run.out << run.err;
                EXPECT_EQ(run.out.find("every script call may run"), std::string::npos) << run.out;
                EXPECT_EQ(errors, std::vector<std::string>()) << run.err;
            }
            // The behaviours beside it keep running.
            EXPECT_NE(LineIndex(lines, "[Info] Script: Watcher IK reached: true"), std::string::npos) << run.out;
        }
        // Luau's calls take it too: the Luau demo's spinner that loops for good is stopped at it,
        // and the crates' watchers beside it go on.
        coretest::TempFolder folder;
        const std::string project = folder / "DemoLuau";
        std::filesystem::copy(std::string(ENGINE_SOURCE_DIR) + "/Samples/DemoLuau", project, std::filesystem::copy_options::recursive);
        const std::string asset = project + "/Content/Scripts/Spinner.xasset";
        ReplaceInFile(asset, "function Spinner:onUpdate(dt)\n",
                      "function Spinner:onUpdate(dt)\n    if not self.looped then self.looped = true; while true do end end\n");
        const int line = SourceLine(asset, "if not self.looped");
        ASSERT_GT(line, 0);
        RunResult run = RunPlayer({project, "--null-gpu", "--data-root", std::string(ENGINE_SOURCE_DIR) + "/Data", "--exit-after", "1.5"},
                                  "dummy", std::string(), {"ENGINE_FIXED_FRAME_TIME=0.05", "ENGINE_SCRIPT_BUDGET_SECONDS=0.5"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> errors;
        for (const std::string& entry : Lines(run.err))
            if (entry.rfind("[Error]", 0) == 0)
                errors.push_back(entry);
        const std::vector<std::string> expected = {
            "[Error] Script: Scripts/Spinner.luau (line " + std::to_string(line) + "): script call stopped: ran past its 0.5 s budget",
            "[Error] Script: 'Crates': behavior 'Spinner' faulted in onUpdate - behavior disabled"};
        EXPECT_EQ(errors, expected) << run.out << run.err;
        EXPECT_NE(LineIndex(Lines(run.out), "[Info] Script: luau: crate rests at y=0.50"), std::string::npos) << run.out;
    }

    // Each row a process of its own, so that they run side by side.
    INSTANTIATE_TEST_SUITE_P(PlayerProcess, PlayerReferenceCap,
                             ::testing::Values(ReferenceRow{"HandleMembers", "Target", 20, 51000, true},
                                               ReferenceRow{"FunctionHandles", "Fn", 20, 51000, true},
                                               ReferenceRow{"AThousandMembers", "Target", 1000, 1010, true},
                                               ReferenceRow{"CoroutinesWaitingWithHandleLocals", nullptr, 0, 13, true},
                                               ReferenceRow{"HandleMembersUnderTheCap", "Target", 20, 40000, false}),
                             [](const ::testing::TestParamInfo<ReferenceRow>& info) { return std::string(info.param.name); });
} // namespace
