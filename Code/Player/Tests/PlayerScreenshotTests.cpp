// The `player` program on the CPU Vulkan driver with validation on, in a virtual X server: each
// row runs the sample project, takes a screenshot at its frame (60 unless the row says) and exits,
// and the shot is compared with its golden under Tests/Data/Golden (PLAYER_UPDATE_GOLDENS=1
// rewrites it): every channel within the row's tolerance but in at most 1% of the pixels. Run by the CTest
// PlayerVulkanScreenshot through run-screenshot.sh, which sets PLAYER_VULKAN_SCREENSHOT=1; skipped
// otherwise.

#include "PlayerTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <link.h>
#include <thread>
#include <sys/wait.h>
#include <vector>

namespace
{
    struct Shot
    {
        const char* golden;
        std::vector<std::string> extraArguments;
        // The largest difference of a channel that still counts as equal.
        int tolerance;
        // When set, every pixel of the shot has this colour (red, green, blue).
        bool uniform;
        int color[3];
        // When set, the player gets a copy of the data root with its shaders cooked into a pack
        // that it reads first, and must say so.
        bool cookedDataRoot = false;
        // A line the player's output must hold, or null.
        const char* expectedLine = nullptr;
        // A rectangle (x, y, width, height) left out of the compare: live figures that differ from
        // run to run; empty compares every pixel.
        int excluded[4] = {0, 0, 0, 0};
        // The frame the shot is taken at.
        int frame = 60;
    };

    // Pixels with a channel beyond the tolerance that a shot may have: 1% (3 x 3 filters and
    // temporal anti-aliasing round differently at a few edges from one driver build to the next).
    constexpr size_t kMissingPercent = 1;

    // Copies the data root and cooks its shaders beside it, with the marker that makes the pack
    // the first choice; false with the cook's output in `log`.
    bool CookedDataRoot(const std::string& folder, std::string& log)
    {
#ifdef SHADER_COOK_EXECUTABLE
        namespace fs = std::filesystem;
        fs::copy(std::string(ENGINE_SOURCE_DIR) + "/Data", folder, fs::copy_options::recursive);
        std::string pack = folder + "/Engine/Shaders/shaders.dpak";
        std::string command = std::string(SHADER_COOK_EXECUTABLE) + " '" + folder + "' -o '" + pack + "' >'" + folder +
                              "/cook.txt' 2>&1";
        int status = std::system(command.c_str());
        std::ifstream in(folder + "/cook.txt");
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        std::ofstream(folder + "/Engine/Shaders/.pack-first");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
        static_cast<void>(folder);
        log = "shader-cook is not built";
        return false;
#endif
    }

    // The library the pinned Vulkan driver manifest names, or empty.
    std::string DriverLibrary()
    {
        const char* manifest = std::getenv("VK_ICD_FILENAMES");
        if (manifest == nullptr)
            return std::string();
        std::ifstream file(manifest);
        std::stringstream text;
        text << file.rdbuf();
        std::string json = text.str();
        size_t key = json.find("\"library_path\"");
        size_t open = key == std::string::npos ? key : json.find('"', json.find(':', key) + 1);
        size_t close = open == std::string::npos ? open : json.find('"', open + 1);
        return close == std::string::npos ? std::string() : json.substr(open + 1, close - open - 1);
    }

    // The address sanitizer's runtime library this process runs with, or empty.
    std::string SanitizerRuntime()
    {
        std::string found;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libasan.so") != nullptr)
                {
                    *static_cast<std::string*>(out) = info->dlpi_name;
                    return 1;
                }
                return 0;
            },
            &found);
        return found;
    }

    // What the player preloads: the Vulkan driver stays mapped until the process ends, so that the
    // leak checker attributes what the driver keeps for the process to it (the loader unloads the
    // driver with the instance, and a fast stack of an unloaded library names no module); the
    // sanitizer's runtime comes first, as it must lead the library list. The slow unwinder that
    // would attribute those stacks instead deadlocks once the driver registers the unwind tables
    // of the code it compiles for a draw (the unwinder allocates under the lock it then takes again).
    std::string PlayerPreload()
    {
        std::string driver = DriverLibrary();
        if (driver.empty())
            return std::string();
        std::string runtime = SanitizerRuntime();
        return runtime.empty() ? driver : runtime + " " + driver;
    }

    std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    struct Image
    {
        int width = 0, height = 0;
        std::vector<unsigned char> rgba;
        bool Load(const std::string& path)
        {
            int channels = 0;
            unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
            if (pixels == nullptr)
                return false;
            rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
            stbi_image_free(pixels);
            return true;
        }
    };

    const Shot kShots[] = {
        // The sample's scene at its default quality level (High: 4x MSAA and TAA), lit, with GTAO
        // and bloom, tone-mapped; every frame advances a fixed time, so the crates have landed and
        // the shot repeats.
        {"demo", {}, 6, false, {0, 0, 0}, false, "[Info] Player: quality level 'High' (4x MSAA)"},
        // The same frame with the shaders from the cooked pack.
        {"demo", {}, 6, false, {0, 0, 0}, true},
        // The Low level: no MSAA, FXAA, AO and bloom at their low tiers.
        {"demo_low", {"--quality", "Low"}, 6, false, {0, 0, 0}, false, "[Info] Player: quality level 'Low' (1x MSAA)"},
        // The Showcase scene at both levels: the crowd, sprite, monitor, decal, follower, mirror in
        // its probe, crates, character, jointed bob and sparks under SSR, SSGI, auto exposure and the
        // grade; its script's pick at the mirror's middle finds the mirror.
        {"showcase", {"--scene", "Scenes/Showcase"}, 6, false, {0, 0, 0}, false, "[Info] Script: showcase: picked 'Mirror'"},
        {"showcase_low", {"--scene", "Scenes/Showcase", "--quality", "Low"}, 6, false, {0, 0, 0}, false,
         "[Info] Player: quality level 'Low' (1x MSAA)"},
        // The gallery as it starts: the camera frames the Controls panel, its document drawn into
        // its GUI texture and shown by its sprite, nearly as high as the window and readable.
        {"gallery", {"--scene", "Scenes/Gallery"}, 6, false, {0, 0, 0}, false, "[Info] Player: running scene 'Scenes/Gallery'"},
        // Direct3D 12 asked for: without DXGI the backend is refused and the same frame comes from Vulkan.
        {"demo", {"--dx12"}, 6, false, {0, 0, 0}, false, "CreateGraphicsDevice: DX12 unavailable; using Vulkan instead"},
        // WebGPU asked for: without its library the backend is refused and the same frame comes from Vulkan.
        {"demo", {"--webgpu"}, 6, false, {0, 0, 0}, false, "CreateGraphicsDevice: WebGPU unavailable; using Vulkan instead"},
        // The profiler overlay over the sample: its panel's frame and margins and the scene around it
        // match; the panel's inner area (plot, timings, scopes, counters) shows this run's own times.
        {"demo_overlay", {"--profile-overlay"}, 6, false, {0, 0, 0}, false, nullptr, {280, 16, 344, 344}},
        // The first frame: the scene has loaded and is drawn out of sight, and the window still
        // shows the project's loading document over its own background, the bar on the boot
        // progress full.
        {"loading", {}, 6, false, {0, 0, 0}, false, "[Info] Player: loading screen shown ", {0, 0, 0, 0}, 1},
    };

    // Game seconds a frame: the shot at frame 60 shows the sample three seconds in.
    const char* const kFrameTime = "0.05";

    // Window pixels (x, y, width, height) of the No and Yes buttons of the Gallery's message box
    // over the Controls panel.
    constexpr int kGalleryBox[4] = {312, 186, 140, 30};

    // Compares the shot at `png` with the golden of that name (PLAYER_UPDATE_GOLDENS=1 first
    // rewrites the golden): every channel within the tolerance, outside the excluded rectangle
    // (x, y, width, height), in all but kMissingPercent of the pixels. A shot that fails is kept
    // beside the test as <golden>.actual.png.
    void ExpectGolden(const std::string& png, const char* name, int tolerance, const int (&excluded)[4])
    {
        SCOPED_TRACE(name);
        Image actual;
        ASSERT_TRUE(actual.Load(png)) << "no screenshot " << png;
        std::string golden = std::string(PLAYER_GOLDEN_DIR) + "/" + name + ".png";
        const char* update = std::getenv("PLAYER_UPDATE_GOLDENS");
        if (update != nullptr && std::string(update) == "1")
        {
            std::filesystem::create_directories(PLAYER_GOLDEN_DIR);
            std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing);
        }
        Image expected;
        ASSERT_TRUE(expected.Load(golden)) << "missing golden " << golden << " (PLAYER_UPDATE_GOLDENS=1 writes it)";
        ASSERT_EQ(expected.width, actual.width);
        ASSERT_EQ(expected.height, actual.height);
        size_t wrong = 0;
        for (size_t i = 0; i < actual.rgba.size(); i += 4)
        {
            const int x = static_cast<int>((i / 4) % static_cast<size_t>(actual.width));
            const int y = static_cast<int>((i / 4) / static_cast<size_t>(actual.width));
            if (x >= excluded[0] && x < excluded[0] + excluded[2] && y >= excluded[1] && y < excluded[1] + excluded[3])
                continue;
            bool off = false;
            for (size_t c = 0; c < 4; ++c)
                off = off || std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c])) > tolerance;
            wrong += off ? 1 : 0;
        }
        const size_t pixels = actual.rgba.size() / 4;
        if (wrong * 100 > pixels * kMissingPercent)
        {
            std::string kept = std::filesystem::current_path().string() + "/" + name + ".actual.png";
            std::filesystem::copy_file(png, kept, std::filesystem::copy_options::overwrite_existing);
            ADD_FAILURE() << wrong << " of " << pixels << " pixels differ by more than " << tolerance << " in a channel (at most "
                          << kMissingPercent << "% may); the shot is kept as " << kept;
        }
    }

    TEST(PlayerScreenshot, TheSampleMatchesItsGoldens)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        for (const Shot& shot : kShots)
        {
            SCOPED_TRACE(shot.golden);
            coretest::TempFolder scratch;
            std::string png = scratch / "s.png";
            std::string command = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                  Quote(scratch / "userdata") + " ENGINE_FIXED_FRAME_TIME=" + kFrameTime + " LD_PRELOAD=" +
                                  Quote(PlayerPreload()) + " " + Quote(PLAYER_EXECUTABLE) + " " +
                                  Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") +
                                  " --gpu-validation --screenshot " + Quote(png) + " --screenshot-frame " +
                                  std::to_string(shot.frame) + " --screenshot-exit --exit-after 120";
            for (const std::string& argument : shot.extraArguments)
                command += " " + Quote(argument);
            if (shot.cookedDataRoot)
            {
                std::string cookLog;
                ASSERT_TRUE(CookedDataRoot(scratch / "data", cookLog)) << cookLog;
                command += " --data-root " + Quote(scratch / "data");
            }
            command += " >" + Quote(scratch / "out.txt") + " 2>" + Quote(scratch / "err.txt");
            int status = std::system(command.c_str());
            std::string out = ReadAll(scratch / "out.txt");
            std::string err = ReadAll(scratch / "err.txt");
            ASSERT_TRUE(WIFEXITED(status)) << out << err;
            EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
            EXPECT_EQ(out.find("[Vulkan ERROR]"), std::string::npos) << out;
            EXPECT_EQ(err.find("[Vulkan ERROR]"), std::string::npos) << err;
            EXPECT_EQ(out.find("] Validation: "), std::string::npos) << out;
            EXPECT_EQ(err.find("] Validation: "), std::string::npos) << err;

            if (shot.cookedDataRoot)
            {
                EXPECT_NE(out.find("using cooked shader pack"), std::string::npos) << out << err;
            }
            if (shot.expectedLine != nullptr)
            {
                EXPECT_NE(out.find(shot.expectedLine), std::string::npos) << out << err;
            }

            Image actual;
            ASSERT_TRUE(actual.Load(png)) << "no screenshot: " << out << err;
            if (shot.uniform)
            {
                size_t off = 0;
                for (size_t i = 0; i < actual.rgba.size(); i += 4)
                    off += (actual.rgba[i] != shot.color[0] || actual.rgba[i + 1] != shot.color[1] ||
                            actual.rgba[i + 2] != shot.color[2] || actual.rgba[i + 3] != 255)
                               ? 1
                               : 0;
                EXPECT_EQ(off, 0u) << "first pixel " << int(actual.rgba[0]) << "," << int(actual.rgba[1]) << ","
                                   << int(actual.rgba[2]) << "," << int(actual.rgba[3]);
            }
            ExpectGolden(png, shot.golden, shot.tolerance, shot.excluded);
        }
    }

    // A copy of the sample whose project asks for `window` (width, height) and `orientation`.
    std::string SampleCopy(const coretest::TempFolder& scratch, int width, int height, int orientation)
    {
        namespace fs = std::filesystem;
        const std::string project = scratch / "project";
        fs::copy(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo", project, fs::copy_options::recursive);
        std::string xml = ReadAll(project + "/Project.xml");
        const auto set = [&xml](const std::string& name, const std::string& value) {
            const std::string lead = "name=\"" + name + "\">";
            const size_t at = xml.find(lead);
            EXPECT_NE(at, std::string::npos) << name;
            if (at == std::string::npos)
                return;
            const size_t from = at + lead.size();
            xml.replace(from, xml.find('<', from) - from, value);
        };
        set("windowWidth", std::to_string(width));
        set("windowHeight", std::to_string(height));
        set("orientation", std::to_string(orientation));
        std::ofstream(project + "/Project.xml", std::ios::binary) << xml;
        return project;
    }

    // A landscape game on an upright window is drawn turned a quarter, fitted whole: the sample's
    // sky at the window's left, its HUD up its lower left, as the pointer is mapped through the
    // same turn.
    TEST(PlayerScreenshot, ALandscapeGameOnAnUprightWindowIsDrawnTurned)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        coretest::TempFolder scratch;
        const std::string project = SampleCopy(scratch, 360, 640, 1);
        const std::string png = scratch / "s.png";
        const std::string command = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                    Quote(scratch / "userdata") + " ENGINE_FIXED_FRAME_TIME=" + kFrameTime + " LD_PRELOAD=" +
                                    Quote(PlayerPreload()) + " " + Quote(PLAYER_EXECUTABLE) + " " + Quote(project) +
                                    " --gpu-validation --screenshot " + Quote(png) +
                                    " --screenshot-frame 60 --screenshot-exit --exit-after 120 >" + Quote(scratch / "out.txt") +
                                    " 2>" + Quote(scratch / "err.txt");
        const int status = std::system(command.c_str());
        const std::string out = ReadAll(scratch / "out.txt") + ReadAll(scratch / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out.find("] Validation: "), std::string::npos) << out;
        Image actual;
        ASSERT_TRUE(actual.Load(png)) << "no screenshot: " << out;
        EXPECT_EQ(actual.width, 360);
        EXPECT_EQ(actual.height, 640);
        ExpectGolden(png, "demo_turned", 6, {0, 0, 0, 0});
    }

    // A render size at the window's edges draws: one the device cannot draw is drawn at the
    // window's size (the sample's own frame), and whole multiples on a window smaller than the game
    // show it once, centred, its middle seen (it drew a flat sky before).
    TEST(PlayerScreenshot, RenderSizesAtTheWindowsEdgesDrawTheGame)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        struct Row
        {
            const char* golden;
            int windowWidth, windowHeight;
            const char* renderWidth;
            const char* renderHeight;
            const char* fit;
            const char* warning;
        };
        const Row rows[] = {
            {"demo", 640, 360, "100000", "180", "1", "renderWidth 100000 is no render size the device can draw"},
            {"demo", 640, 360, "-5", "180", "1", "renderWidth -5 is no render size the device can draw"},
            {"demo_integer_small", 300, 150, "320", "180", "3", nullptr},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.golden) + " " + row.renderWidth);
            coretest::TempFolder scratch;
            const std::string project = SampleCopy(scratch, row.windowWidth, row.windowHeight, 0);
            std::string xml = ReadAll(project + "/Project.xml");
            for (const auto& [name, value] : {std::pair{"renderWidth", row.renderWidth}, std::pair{"renderHeight", row.renderHeight},
                                              std::pair{"renderFit", row.fit}})
            {
                const std::string lead = std::string("name=\"") + name + "\">";
                const size_t at = xml.find(lead);
                ASSERT_NE(at, std::string::npos) << name;
                const size_t from = at + lead.size();
                xml.replace(from, xml.find('<', from) - from, value);
            }
            std::ofstream(project + "/Project.xml", std::ios::binary) << xml;
            const std::string png = scratch / "s.png";
            const std::string command = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                        Quote(scratch / "userdata") + " ENGINE_FIXED_FRAME_TIME=" + kFrameTime + " LD_PRELOAD=" +
                                        Quote(PlayerPreload()) + " " + Quote(PLAYER_EXECUTABLE) + " " + Quote(project) +
                                        " --gpu-validation --screenshot " + Quote(png) +
                                        " --screenshot-frame 60 --screenshot-exit --exit-after 120 >" + Quote(scratch / "out.txt") +
                                        " 2>" + Quote(scratch / "err.txt");
            const int status = std::system(command.c_str());
            const std::string out = ReadAll(scratch / "out.txt") + ReadAll(scratch / "err.txt");
            ASSERT_TRUE(WIFEXITED(status)) << out;
            EXPECT_EQ(WEXITSTATUS(status), 0) << out;
            EXPECT_EQ(out.find("] Validation: "), std::string::npos) << out;
            EXPECT_EQ(out.find("transient alloc FAILED"), std::string::npos) << out;
            if (row.warning != nullptr)
            {
                EXPECT_NE(out.find(row.warning), std::string::npos) << out;
            }
            Image actual;
            ASSERT_TRUE(actual.Load(png)) << "no screenshot: " << out;
            EXPECT_EQ(actual.width, row.windowWidth);
            EXPECT_EQ(actual.height, row.windowHeight);
            ExpectGolden(png, row.golden, 6, {0, 0, 0, 0});
        }
    }

    // The start of a player command in the scratch folder: the sample project with a scratch user
    // folder and a fixed frame time, validation on.
    std::string SampleCommand(const coretest::TempFolder& scratch)
    {
        return "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + Quote(scratch / "userdata") +
               " ENGINE_FIXED_FRAME_TIME=" + kFrameTime + " LD_PRELOAD=" + Quote(PlayerPreload()) + " " +
               Quote(PLAYER_EXECUTABLE) + " " + Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") + " --gpu-validation";
    }

    // The seconds and the frame count of the line "loading screen shown N s, in K presented
    // frame(s)"; false without it.
    bool LoadingFigures(const std::string& out, double& seconds, int& frames)
    {
        const std::string lead = "[Info] Player: loading screen shown ";
        const size_t at = out.find(lead);
        return at != std::string::npos &&
               std::sscanf(out.c_str() + at + lead.size(), "%lf s, in %d presented frame(s)", &seconds, &frames) == 2;
    }

    // The sample on the CPU driver at its measured pace (no fixed frame time), twice with one
    // scratch shader cache of the driver: the first run fills it, the second is timed. The
    // loading screen goes on being presented through the whole wait (the script's compile, the
    // loads and the drawing out of sight), at least two frames a second, and its bar moves: the
    // first and the sixth loading frames differ, and only in a band as high as the bar.
    TEST(PlayerScreenshot, TheLoadingScreenKeepsPresentingAndItsBarMoves)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        coretest::TempFolder scratch;
        // Each run ends a few seconds after the scene starts (a kill after four minutes fails it).
        auto run = [&](const std::string& name, const std::string& extra) {
            const std::string out = scratch / (name + ".txt");
            const std::string player = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                       Quote(scratch / "userdata") + " XDG_CACHE_HOME=" + Quote(scratch / "cache") +
                                       " LD_PRELOAD=" + Quote(PlayerPreload()) + " " + Quote(PLAYER_EXECUTABLE) + " " +
                                       Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") + " --exit-after 600" + extra +
                                       " >" + Quote(out) + " 2>&1";
            const std::string script = player + " & pid=$!; for i in $(seq 1 2400); do grep -q 'running scene' " + Quote(out) +
                                       " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; sleep 3; kill $pid; wait $pid";
            std::system(("sh -c " + Quote(script)).c_str());
            return ReadAll(out);
        };
        const std::string warming = run("warming", "");
        ASSERT_NE(warming.find("running scene 'Scenes/Main'"), std::string::npos) << warming;
        const std::string out = run("timed", " --screenshot " + Quote(scratch / "loading.png") +
                                                 " --screenshot-frame 1 --screenshot-count 6");
        ASSERT_NE(out.find("running scene 'Scenes/Main'"), std::string::npos) << out;
        double seconds = 0.0;
        int frames = 0;
        ASSERT_TRUE(LoadingFigures(out, seconds, frames)) << out;
        EXPECT_GE(frames, 2.0 * seconds) << out;

        Image first, sixth;
        ASSERT_TRUE(first.Load(scratch / "loading-0.png")) << out;
        ASSERT_TRUE(sixth.Load(scratch / "loading-5.png")) << out;
        ASSERT_EQ(first.width, sixth.width);
        ASSERT_EQ(first.height, sixth.height);
        int top = first.height, bottom = -1;
        for (size_t i = 0; i < first.rgba.size(); i += 4)
        {
            bool off = false;
            for (size_t c = 0; c < 3; ++c)
                off = off || std::abs(int(first.rgba[i + c]) - int(sixth.rgba[i + c])) > 8;
            if (!off)
                continue;
            const int y = static_cast<int>((i / 4) / static_cast<size_t>(first.width));
            top = y < top ? y : top;
            bottom = y > bottom ? y : bottom;
        }
        ASSERT_GE(bottom, top) << "the two loading frames are the same";
        EXPECT_LE(bottom - top, 12) << "rows " << top << " to " << bottom << " changed: more than the bar";
    }

    // A quit while the game script's compile check waits on its checker does not wait for it:
    // a checker beside a copy of the player holds every check (it never answers), and the player,
    // asked to quit one second into that check, ends the one checker it asked and exits on its own
    // (the hold would keep it until the player gives up on the checker) with the user's settings
    // written. Nor does a quit while the script's backend still binds the engine's types (each
    // step of the binding held by ENGINE_SCRIPT_BINDING_PAUSE_MS, so that it would take minutes):
    // the binding stops and no checker is asked. Each row quits another way:
    // SIGTERM, SIGINT, the window closed by another X client and the --exit-after timer (coming due
    // during the hold).
    TEST(PlayerScreenshot, AQuitDuringAHeldScriptCheckEndsTheCheckerAndExitsAtOnce)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        struct Row
        {
            const char* what;
            // The shell words that quit the player ($pid) once the hold has lasted a second; empty:
            // the player's own --exit-after timer quits it.
            const char* quit;
            // The backend's binding is held, not the check.
            bool binding;
        };
        const char* const closeWindow = "xdotool windowclose $(xdotool search --pid $pid | head -n 1)";
        const Row rows[] = {
            {"SIGTERM", "kill -TERM $pid", false},
            {"SIGINT", "kill -INT $pid", false},
            {"the window closed", closeWindow, false},
            {"--exit-after", "", false},
            {"SIGTERM while the backend binds", "kill -TERM $pid", true},
            {"the window closed while the backend binds", closeWindow, true},
            {"--exit-after while the backend binds", "", true},
        };
        const std::string bindingStopped =
            "[Warning] Script: the run's script backend was still binding the engine's types as the program quits; no script is "
            "loaded";
        // The timer of the row that quits during the check: eight seconds, more on a host loaded past
        // its cores (up to six times as many), so that the engine's types are bound and the checker
        // asked before it comes due. The binding row's timer comes due in a binding held for minutes.
        double load = 0.0;
        std::ifstream("/proc/loadavg") >> load;
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        const int checkTimer = static_cast<int>(8.0 * std::clamp(load / cores, 1.0, 6.0));
        const auto timerEnded = [](int seconds) {
            return "[Warning] Player: --exit-after " + std::to_string(seconds) + ".00 s ended while the startup scene was still loading";
        };
        const bool xdotool = std::system("command -v xdotool >/dev/null 2>&1") == 0;
        // A row left out for want of xdotool skips the test once the others ran, so that the
        // wrapper sees the skip.
        bool leftOut = false;
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.what);
            if (!xdotool && row.quit == closeWindow)
            {
                leftOut = true;
                continue;
            }
            const bool timer = row.quit[0] == '\0';
            const int timerSeconds = row.binding ? 8 : checkTimer;
            const std::string timedEnd = timerEnded(timerSeconds);
            coretest::TempFolder scratch;
            namespace fs = std::filesystem;
            // The checker the player finds beside itself: it names its process and then holds.
            const std::string player = playertest::PlayerBesideChecker(scratch / "bin", scratch / "held.txt", "exec sleep 600\n");
            const std::string out = scratch / "out.txt";
            // A fresh user folder: no kept verdict spares the check. A job the shell starts in the
            // background ignores SIGINT unless given back its default.
            const std::string command =
                "cd " + Quote(scratch.Path()) + " && env --default-signal=INT SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + Quote(scratch / "userdata") +
                " XDG_CACHE_HOME=" + Quote(scratch / "cache") + (row.binding ? " ENGINE_SCRIPT_BINDING_PAUSE_MS=100" : "") +
                " LD_PRELOAD=" + Quote(PlayerPreload()) + " " + Quote(player) + " " +
                Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") + " --data-root " +
                Quote(std::string(ENGINE_SOURCE_DIR) + "/Data") + (timer ? " --exit-after " + std::to_string(timerSeconds) : std::string(" --exit-after 600")) + " >" +
                Quote(out) + " 2>&1";
            // What says the hold is on: the checker named itself, or the paused binding began; for
            // the timer, the Warning it gives as it comes due.
            const std::string held = timer ? "grep -qF " + Quote(timedEnd) + " " + Quote(out)
                                     : row.binding ? "grep -q ENGINE_SCRIPT_BINDING_PAUSE_MS " + Quote(out)
                                                   : "[ -s " + Quote(scratch / "held.txt") + " ]";
            // The quit is waited for to the player's exit. A quit that waits on the hold lasts until
            // the player gives up on the checker (a minute for one that never configures) or the
            // binding ends (minutes): the watchdog kills it before that, and the exit code (137)
            // tells it from a player that ended on its own. It is a bound for a hung quit, far past
            // what an honest one takes on a busy host, not a measure of the quit.
            const std::string script =
                command + " & pid=$!; for i in $(seq 1 1200); do " + held + " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " +
                (timer ? std::string() : std::string("sleep 1; ") + row.quit + "; ") +
                "( sleep 50; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!; wait $pid; code=$?;"
                " kill $killer 2>/dev/null; echo $code > " +
                Quote(scratch / "result.txt");
            std::system(("sh -c " + Quote(script)).c_str());
            const std::string text = ReadAll(out);
            if (row.binding)
            {
                EXPECT_TRUE(ReadAll(scratch / "held.txt").empty()) << "the player asked the checker:\n" << text;
            }
            else
            {
                ASSERT_FALSE(ReadAll(scratch / "held.txt").empty()) << "the player never asked the checker:\n" << text;
            }
            int code = -1;
            ASSERT_EQ(std::sscanf(ReadAll(scratch / "result.txt").c_str(), "%d", &code), 1) << text;
            // Ended on its own with the user's exit code; 137: the watchdog ended a quit that
            // waited on the hold.
            EXPECT_EQ(code, 0) << text;
            EXPECT_EQ(text.find("running scene"), std::string::npos) << "the hold did not hold:\n" << text;
            // The user asked to quit: the ended check or binding is said once, and nothing is an error.
            // A timed end during the binding or the check is the user's short run: its own Warning
            // is the one line, the stopped binding or check only an Info.
            EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
            std::vector<std::string> scriptWarnings;
            size_t warnings = 0;
            std::stringstream lines(text);
            for (std::string line; std::getline(lines, line);)
            {
                warnings += line.rfind("[Warning] ", 0) == 0 ? 1 : 0;
                if (line.rfind("[Warning] Script: ", 0) == 0)
                    scriptWarnings.push_back(line);
            }
            if (timer)
            {
                EXPECT_EQ(warnings, 1u) << text;
                EXPECT_TRUE(scriptWarnings.empty()) << text;
                const std::string noted = row.binding ? "[Info] " + bindingStopped.substr(10)
                                                      : std::string("[Info] Script: Scripts/Game.as:1: the compile check was ended as the program quits");
                EXPECT_NE(text.find(noted), std::string::npos) << text;
            }
            else
            {
                EXPECT_EQ(scriptWarnings.size(), 1u) << text;
            }
            if (!scriptWarnings.empty() && row.binding)
            {
                EXPECT_EQ(scriptWarnings[0], bindingStopped) << text;
            }
            else if (!scriptWarnings.empty())
            {
                EXPECT_EQ(scriptWarnings[0].rfind("[Warning] Script: Scripts/", 0), 0u) << text;
            }
            if (timer)
            {
                EXPECT_EQ(text.find(timedEnd), text.rfind(timedEnd)) << text;
            }
            // What a quit saves is saved: the user's settings.
            bool written = false;
            if (fs::exists(scratch / "userdata"))
                for (const auto& entry : fs::recursive_directory_iterator(scratch / "userdata"))
                {
                    const std::string name = entry.path().filename().string();
                    written = written || (name.size() > 18 && name.compare(name.size() - 18, 18, ".user.settings.xml") == 0);
                }
            EXPECT_TRUE(written) << text;
            // No checker is left behind (one that is, is ended here), and no second one was asked
            // after a first try waited out.
            std::vector<std::string> asked;
            std::stringstream heldPids(ReadAll(scratch / "held.txt"));
            for (std::string pid; heldPids >> pid;)
                asked.push_back(pid);
            EXPECT_EQ(asked.size(), row.binding ? 0u : 1u) << text;
            for (const std::string& pid : asked)
            {
                EXPECT_NE(std::system(("kill -0 " + pid + " 2>/dev/null").c_str()), 0) << "checker " << pid << " lives on";
                std::system(("kill -9 " + pid + " 2>/dev/null").c_str());
            }
        }
        if (leftOut)
            GTEST_SKIP() << "the rows that close the window need xdotool (tools/install-deps installs it)";
    }

    // The sample's Main at the CPU driver's own pace (frames far longer than the physics step):
    // each crate says where it rests only after it landed, and the Walker names its clip. The run
    // ends once both crates rested (a kill after three minutes fails it).
    TEST(PlayerScreenshot, TheSamplesLinesFollowWhatTheyReportOnTheCpuDriver)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        coretest::TempFolder scratch;
        const std::string out = scratch / "out.txt";
        const std::string player = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                                   Quote(scratch / "userdata") + " LD_PRELOAD=" + Quote(PlayerPreload()) + " " +
                                   Quote(PLAYER_EXECUTABLE) + " " + Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") +
                                   " --quality Low --exit-after 600 >" + Quote(out) + " 2>&1";
        const std::string script = player + " & pid=$!; for i in $(seq 1 1800); do [ $(grep -c 'crate rests' " + Quote(out) +
                                   ") -ge 2 ] && grep -q 'Walker finished' " + Quote(out) +
                                   " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; kill $pid; wait $pid";
        std::system(("sh -c " + Quote(script)).c_str());
        const std::string text = ReadAll(out);
        const size_t running = text.find("\n[Info] Player: running scene 'Scenes/Main'\n");
        ASSERT_NE(running, std::string::npos) << text;
        const size_t landed = text.rfind("\n[Info] Script: crate landed\n");
        const size_t rests = text.find("\n[Info] Script: crate rests at y=0.50\n");
        ASSERT_NE(landed, std::string::npos) << text;
        ASSERT_NE(rests, std::string::npos) << text;
        EXPECT_LT(running, text.find("\n[Info] Script: crate landed\n")) << text;
        EXPECT_LT(landed, rests) << "a crate rested before both had landed:\n" << text;
        EXPECT_EQ(text.find("crate rests at y=2"), std::string::npos) << text;
        const size_t walker = text.find("\n[Info] Script: Walker finished WalkerWave\n");
        ASSERT_NE(walker, std::string::npos) << text;
        EXPECT_LT(running, walker) << text;
    }

    TEST(PlayerScreenshot, TheArmedProfilerRaisesNoValidationErrors)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        coretest::TempFolder scratch;
        // Sixty frames with the profiler armed from the start, its statistics queries included.
        std::string command = SampleCommand(scratch) + " --profile-capture 1 --exit-after 3 >" + Quote(scratch / "out.txt") +
                              " 2>" + Quote(scratch / "err.txt");
        int status = std::system(command.c_str());
        std::string out = ReadAll(scratch / "out.txt");
        std::string err = ReadAll(scratch / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
        EXPECT_EQ(out.find("VUID"), std::string::npos) << out;
        EXPECT_EQ(err.find("VUID"), std::string::npos) << err;
        EXPECT_EQ(out.find("[Vulkan ERROR]"), std::string::npos) << out;
        EXPECT_EQ(err.find("[Vulkan ERROR]"), std::string::npos) << err;
    }

    TEST(PlayerScreenshot, AWindowDestroyedFromOutsideEndsTheRunAsAClose)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs it)";
        coretest::TempFolder scratch;
        // The player runs until its window goes (a kill after two minutes fails the test); once the
        // window is up and has drawn a little, another client destroys it. The watchdog holds none of
        // the test's output streams, so its sleep, left behind when it is killed, keeps no reader waiting.
        std::string command = SampleCommand(scratch) + " >" + Quote(scratch / "out.txt") + " 2>" + Quote(scratch / "err.txt") +
                              " & pid=$!; window=$(timeout 60 xdotool search --sync --pid $pid | head -n 1); sleep 2;"
                              " xdotool windowclose \"$window\"; ( sleep 120; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!;"
                              " wait $pid; code=$?; kill $killer 2>/dev/null; echo \"$window\" > " +
                              Quote(scratch / "window.txt") + "; exit $code";
        int status = std::system(("sh -c " + Quote(command)).c_str());
        std::string out = ReadAll(scratch / "out.txt");
        std::string err = ReadAll(scratch / "err.txt");
        std::string window = ReadAll(scratch / "window.txt");
        ASSERT_NE(window.find_first_of("0123456789"), std::string::npos) << "no window found: " << out << err;
        ASSERT_TRUE(WIFEXITED(status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
        EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
        // The user's settings were written on the way out, as after a close.
        bool written = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch / "userdata"))
        {
            const std::string name = entry.path().filename().string();
            written = written || (name.size() > 18 && name.compare(name.size() - 18, 18, ".user.settings.xml") == 0);
        }
        EXPECT_TRUE(written) << out << err;
    }
    // The lines of the log that say a screenshot was written, in order, as the paths they name.
    std::vector<std::string> WrittenShots(const std::string& log)
    {
        std::vector<std::string> paths;
        const std::string marker = "[Info] Screenshot: wrote '";
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        {
            const size_t start = at + marker.size();
            const size_t end = log.find('\'', start);
            if (end != std::string::npos)
                paths.push_back(log.substr(start, end - start));
        }
        return paths;
    }

    // How many pixels of the rectangle (x, y, width, height) have the colour of the message box's
    // buttons: green well above red and blue.
    size_t ButtonPixels(const Image& image, const int (&rect)[4])
    {
        size_t found = 0;
        for (int y = rect[1]; y < rect[1] + rect[3] && y < image.height; ++y)
            for (int x = rect[0]; x < rect[0] + rect[2] && x < image.width; ++x)
            {
                const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
                const int r = image.rgba[i], g = image.rgba[i + 1], b = image.rgba[i + 2];
                found += g > r + 30 && g > b + 15 ? 1 : 0;
            }
        return found;
    }

    // The Gallery on the CPU driver under another X client: with the pointer over the Controls
    // panel (the one it starts on) M opens its message box, which shows at the panel's centre: F11's shot
    // then has the box's two buttons there, which the shots before it and after its Yes lack (a
    // backdrop alone only dims the panel). Return answers the box's focused Yes, and the panel
    // then takes a click on its Music box again. Then, with the pointer on the sky beside the
    // panel, the box opens again each time M asks, and has the keyboard: escape answers No, and
    // Return answers the reopened box's Yes.
    TEST(PlayerScreenshot, TheGallerysMessageBoxShowsAndAnswers)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs it)";
        coretest::TempFolder scratch;
        const std::string out = scratch / "out.txt";
        // Each step waits for the log line that says the last one arrived; `shots N` waits for
        // the Nth written screenshot, `shown N` for the Nth opening of the box to have ended (the
        // box drawn whole from then on), `gone N` for the Nth answered box to have left. A
        // watchdog ends a run that hangs.
        const std::string steps =
            "until_line() { for i in $(seq 1 900); do grep -qF \"$1\" " + Quote(out) + " && return 0; sleep 0.1; done; return 1; };"
            " shots() { for i in $(seq 1 900); do [ \"$(grep -cF 'Screenshot: wrote' " + Quote(out) +
            ")\" -ge \"$1\" ] && return 0; sleep 0.1; done; return 1; };"
            " shown() { for i in $(seq 1 900); do [ \"$(grep -cF 'message box shown' " + Quote(out) +
            ")\" -ge \"$1\" ] && return 0; sleep 0.1; done; return 1; };"
            " gone() { for i in $(seq 1 900); do [ \"$(grep -cF 'message box gone' " + Quote(out) +
            ")\" -ge \"$1\" ] && return 0; sleep 0.1; done; return 1; };"
            " hold() { xdotool \"$1\" $2; sleep 0.5; xdotool \"$3\" $2; };"
            " w=$(timeout 120 xdotool search --sync --pid $pid | head -n 1); until_line 'running scene'; sleep 2;"
            " xdotool windowfocus --sync \"$w\"; xdotool mousemove --window \"$w\" 108 70; sleep 1;"
            " hold keydown F11 keyup; shots 1;"
            " hold keydown m keyup; shown 1;"
            " hold keydown F11 keyup; shots 2;"
            " hold keydown Return keyup; gone 1; hold mousedown 1 mouseup; until_line 'Music checked';"
            " hold keydown F11 keyup; shots 3;"
            " xdotool mousemove --window \"$w\" 20 20; sleep 1;"
            " hold keydown m keyup; shown 2; hold keydown F11 keyup; shots 4;"
            " hold keydown Escape keyup; gone 2; hold keydown F11 keyup; shots 5;"
            " hold keydown m keyup; shown 3; hold keydown F11 keyup; shots 6;"
            " hold keydown Return keyup; gone 3; hold keydown F11 keyup; shots 7; kill $pid";
        const std::string command = SampleCommand(scratch) + " --scene Scenes/Gallery --exit-after 600 >" + Quote(out) + " 2>" +
                                    Quote(scratch / "err.txt") + " & pid=$!; ( sleep 300; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!; " +
                                    steps + "; wait $pid; kill $killer 2>/dev/null; true";
        std::system(("env SDL_VIDEODRIVER=x11 sh -c " + Quote(command)).c_str());
        const std::string log = ReadAll(out);
        const std::string err = ReadAll(scratch / "err.txt");
        const size_t open = log.find("[Info] Script: gallery: message box open");
        const size_t music = log.find("[Info] Script: gallery: Music checked");
        ASSERT_NE(open, std::string::npos) << log << err;
        const std::vector<std::string> shots = WrittenShots(log);
        ASSERT_EQ(shots.size(), 7u) << log << err;
        Image images[7];
        size_t buttons[7] = {};
        for (size_t i = 0; i < 7; ++i)
        {
            ASSERT_TRUE(images[i].Load(scratch / shots[i])) << shots[i];
            buttons[i] = ButtonPixels(images[i], kGalleryBox);
        }
        const size_t before = buttons[0], shown = buttons[1], answered = buttons[2];
        EXPECT_GT(shown, 1500u) << "the box's buttons show: " << before << " before, " << shown << " open, " << answered << " after";
        EXPECT_GT(shown, before * 5);
        EXPECT_GT(shown, answered * 5) << "Yes closed the box";
        // Opened again twice, each answered with the pointer away: shown, gone after escape (No),
        // shown again, gone after Return (Yes).
        const char* states[] = {"open again", "closed by escape", "open a third time", "closed by Return"};
        for (size_t i = 3; i < 7; ++i)
        {
            const bool open = i == 3 || i == 5;
            if (open)
                EXPECT_GT(buttons[i], 1500u) << states[i - 3] << ": " << buttons[i];
            else
                EXPECT_GT(buttons[i - 1], buttons[i] * 5) << states[i - 3] << ": " << buttons[i - 1] << " then " << buttons[i];
        }
        size_t opened = 0;
        const std::string openLine = "[Info] Script: gallery: message box open\n";
        for (size_t at = log.find(openLine); at != std::string::npos; at = log.find(openLine, at + 1))
            ++opened;
        EXPECT_EQ(opened, 3u) << log;
        // Each opening ended, once, before the shot that shows the box.
        size_t entered = 0;
        const std::string shownLine = "[Info] Script: gallery: message box shown\n";
        for (size_t at = log.find(shownLine); at != std::string::npos; at = log.find(shownLine, at + 1))
            ++entered;
        EXPECT_EQ(entered, 3u) << log;
        ASSERT_NE(music, std::string::npos) << "the panel took no click after Yes: " << log << err;
        EXPECT_LT(open, music);
        EXPECT_EQ(log.find("] Validation: "), std::string::npos) << log;
        EXPECT_EQ(err.find("] Validation: "), std::string::npos) << err;
    }

    // The Gallery's other panels, each brought before the camera by its number key (2 to 5) and
    // shot by F11 once it says it shows it, against its golden; 1 then brings Controls back. The
    // pointer rests on the sky beside the panels, so that nothing shows hover. At the Low level:
    // the shots land on whichever frame the keys reach, and the High level's temporal
    // anti-aliasing moves the edges by its jitter from one frame to the next.
    TEST(PlayerScreenshot, TheGallerysNumberKeysFrameEachPanel)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs it)";
        const struct
        {
            const char* key;
            const char* panel;
            const char* golden;
        } panels[] = {
            {"2", "Lists", "gallery_lists"},
            {"3", "TextEntry", "gallery_textentry"},
            {"4", "Panels", "gallery_panels"},
            {"5", "Collections", "gallery_collections"},
        };
        coretest::TempFolder scratch;
        const std::string out = scratch / "out.txt";
        std::string steps =
            "until_line() { for i in $(seq 1 900); do grep -qF \"$1\" " + Quote(out) + " && return 0; sleep 0.1; done; return 1; };"
            " shots() { for i in $(seq 1 900); do [ \"$(grep -cF 'Screenshot: wrote' " + Quote(out) +
            ")\" -ge \"$1\" ] && return 0; sleep 0.1; done; return 1; };"
            " hold() { xdotool \"$1\" $2; sleep 0.5; xdotool \"$3\" $2; };"
            " w=$(timeout 60 xdotool search --sync --pid $pid | head -n 1); until_line \"showing 'Controls'\"; sleep 2;"
            " xdotool windowfocus --sync \"$w\"; xdotool mousemove --window \"$w\" 20 20; sleep 1;";
        int count = 0;
        for (const auto& p : panels)
            steps += " hold keydown " + std::string(p.key) + " keyup; until_line \"showing '" + p.panel +
                     "'\"; sleep 2; hold keydown F11 keyup; shots " + std::to_string(++count) + ";";
        steps += " hold keydown 1 keyup; sleep 2; kill $pid";
        const std::string command = SampleCommand(scratch) + " --scene Scenes/Gallery --quality Low --exit-after 600 >" + Quote(out) +
                                    " 2>" + Quote(scratch / "err.txt") +
                                    " & pid=$!; ( sleep 300; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!; " + steps +
                                    "; wait $pid; kill $killer 2>/dev/null; true";
        std::system(("env SDL_VIDEODRIVER=x11 sh -c " + Quote(command)).c_str());
        const std::string log = ReadAll(out);
        const std::string err = ReadAll(scratch / "err.txt");
        const std::vector<std::string> shots = WrittenShots(log);
        ASSERT_EQ(shots.size(), std::size(panels)) << log << err;
        // Each panel is said to show before its shot is written, and in the keys' order; the
        // last key brings the first panel back.
        size_t at = log.find("[Info] Script: gallery: showing 'Controls'");
        ASSERT_NE(at, std::string::npos) << log;
        for (size_t i = 0; i < std::size(panels); ++i)
        {
            SCOPED_TRACE(panels[i].panel);
            const size_t showing = log.find(std::string("[Info] Script: gallery: showing '") + panels[i].panel + "'", at);
            ASSERT_NE(showing, std::string::npos) << log;
            at = log.find("[Info] Screenshot: wrote '" + shots[i] + "'", showing);
            ASSERT_NE(at, std::string::npos) << "the shot came before the panel showed: " << log;
            const int everything[4] = {0, 0, 0, 0};
            ExpectGolden(scratch / shots[i], panels[i].golden, 6, everything);
        }
        EXPECT_NE(log.find("[Info] Script: gallery: showing 'Controls'", at), std::string::npos) << "1 brought Controls back: " << log;
        EXPECT_EQ(log.find("] Validation: "), std::string::npos) << log;
        EXPECT_EQ(err.find("] Validation: "), std::string::npos) << err;
    }

    TEST(PlayerScreenshot, TheSampleRunsOnTheWebGpuStandIn)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        coretest::TempFolder scratch;
        // The test build's stand-in for the WebGPU library, found by the system loader; it draws
        // nothing and keeps a log of every call.
        std::string command = "cd " + Quote(scratch.Path()) + " && env SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" +
                              Quote(scratch / "userdata") + " ENGINE_FIXED_FRAME_TIME=" + kFrameTime +
                              " LD_LIBRARY_PATH=" + Quote(FAKE_WEBGPU_FOLDER) + " FAKE_WEBGPU_LOG=" + Quote(scratch / "calls.txt") +
                              " " + Quote(PLAYER_EXECUTABLE) + " " + Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") +
                              " --webgpu --gpu-validation --exit-after 5 >" + Quote(scratch / "out.txt") + " 2>" + Quote(scratch / "err.txt");
        int status = std::system(command.c_str());
        std::string out = ReadAll(scratch / "out.txt");
        std::string err = ReadAll(scratch / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
        EXPECT_NE(out.find("[Info] webgpu: adapter 0: 'Fake Adapter' (discrete, vulkan)"), std::string::npos) << out;
        EXPECT_NE(out.find("[Info] RHI: swapchain surface format: requested BGRA8UnormSrgb, negotiated BGRA8UnormSrgb"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("unavailable; using"), std::string::npos) << out;
        EXPECT_EQ(err.find("] webgpu: "), std::string::npos) << err;
        EXPECT_EQ(out.find("] Validation: "), std::string::npos) << out;
        EXPECT_EQ(err.find("] Validation: "), std::string::npos) << err;
        // Every acquired image was presented, and there were frames.
        std::string calls = ReadAll(scratch / "calls.txt");
        size_t acquired = 0, presented = 0;
        for (size_t at = calls.find("wgpuSurfaceGetCurrentTexture"); at != std::string::npos;
             at = calls.find("wgpuSurfaceGetCurrentTexture", at + 1))
            ++acquired;
        for (size_t at = calls.find("wgpuSurfacePresent"); at != std::string::npos; at = calls.find("wgpuSurfacePresent", at + 1))
            ++presented;
        EXPECT_GT(presented, 10u);
        EXPECT_EQ(presented, acquired);
    }

    // The mean red, green and blue of the rectangle (x, y, width, height) of an image.
    struct ColorMean
    {
        double c[3] = {0.0, 0.0, 0.0};
    };
    ColorMean MeanOf(const Image& image, int x, int y, int width, int height)
    {
        ColorMean mean;
        double count = 0.0;
        for (int row = y; row < y + height && row < image.height; ++row)
            for (int column = x; column < x + width && column < image.width; ++column)
            {
                const size_t i = (static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(column)) * 4;
                for (int c = 0; c < 3; ++c)
                    mean.c[c] += image.rgba[i + static_cast<size_t>(c)];
                count += 1.0;
            }
        for (double& c : mean.c)
            c = count > 0.0 ? c / count : 0.0;
        return mean;
    }

    // Whether every channel of `actual` is within `band` of `expected`; otherwise a line for the report.
    bool WithinBand(const char* what, const ColorMean& actual, const ColorMean& expected, double band, std::string& report)
    {
        bool within = true;
        for (int c = 0; c < 3; ++c)
            within = within && std::abs(actual.c[c] - expected.c[c]) <= band;
        if (!within)
        {
            char line[160];
            std::snprintf(line, sizeof(line), "%s: (%.0f, %.0f, %.0f), the golden (%.0f, %.0f, %.0f), band %.0f\n", what, actual.c[0],
                          actual.c[1], actual.c[2], expected.c[0], expected.c[1], expected.c[2], band);
            report += line;
        }
        return within;
    }

    // How far a real-time frame may stray from its fixed-time golden. Things move on their own
    // clock (crates, sparks, the crowd), so only colour over areas is compared: the whole frame's
    // mean, the mean of each cell of a 4 x 3 grid, and the sky's band at the top. A frame drawn
    // white, black or without the environment's light misses them by far more (the black sky of
    // an environment never captured misses the top cells by over 50, a probe never captured and
    // an exposure adapted from nothing lift the Showcase's mean by over 20).
    constexpr double kFrameBand = 10.0;
    constexpr double kCellBand = 24.0;
    constexpr double kSkyBand = 16.0;

    // Real-time runs (no fixed frame time, so the loading screen draws the scene out of sight in
    // steps while the device still makes its pipelines) of Main and the Showcase at both levels,
    // each scene once with the driver's shader cache and the user folder fresh and once reusing
    // the previous run's: the frame F11 takes once a crate has come to rest after the scene began
    // running is lit as the fixed-time golden of that scene and level is. Without validation, as
    // a user runs it.
    TEST(PlayerScreenshot, RealTimeRunsAreLitAsTheFixedTimeGoldens)
    {
        if (std::getenv("PLAYER_VULKAN_SCREENSHOT") == nullptr)
            GTEST_SKIP() << "run through the PlayerVulkanScreenshot test (a virtual X server and the CPU Vulkan driver)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs it)";
        const struct
        {
            const char* scene;
            const char* quality;
            const char* golden;
            // The caches this run reads and fills; a row that names the row before's reuses them.
            const char* caches;
        } rows[] = {
            {"Scenes/Main", "High", "demo", "main"},
            {"Scenes/Main", "Low", "demo_low", "main"},
            {"Scenes/Showcase", "Low", "showcase_low", "showcase"},
            {"Scenes/Showcase", "High", "showcase", "showcase"},
        };
        coretest::TempFolder scratch;
        std::string previousCaches;
        for (const auto& row : rows)
        {
            const std::string name = std::string(row.golden) + (row.caches == previousCaches ? " (warm caches)" : " (cold caches)");
            SCOPED_TRACE(name);
            previousCaches = row.caches;
            const std::string folder = scratch / (std::string(row.golden) + ".run");
            std::filesystem::create_directories(folder);
            const std::string caches = scratch / row.caches;
            const std::string out = folder + "/out.txt";
            const std::string steps =
                "until_line() { for i in $(seq 1 1800); do grep -qF \"$1\" " + Quote(out) + " && return 0; sleep 0.1; done; return 1; };"
                " w=$(timeout 120 xdotool search --sync --pid $pid | head -n 1); until_line 'running scene';"
                " until_line 'crate rests at y=0.50'; sleep 1;"
                " xdotool windowfocus --sync \"$w\"; xdotool keydown F11; sleep 0.3; xdotool keyup F11; until_line 'Screenshot: wrote';"
                " kill $pid";
            const std::string command = "cd " + Quote(folder) + " && env -u ENGINE_FIXED_FRAME_TIME SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy" +
                                        " XDG_DATA_HOME=" + Quote(caches + "/userdata") + " MESA_SHADER_CACHE_DIR=" + Quote(caches + "/driver") +
                                        " LD_PRELOAD=" + Quote(PlayerPreload()) + " " + Quote(PLAYER_EXECUTABLE) + " " +
                                        Quote(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo") + " --scene " + row.scene + " --quality " +
                                        row.quality + " --exit-after 600 >" + Quote(out) + " 2>" + Quote(folder + "/err.txt") +
                                        " & pid=$!; ( sleep 300; kill -9 $pid ) </dev/null >/dev/null 2>&1 & killer=$!; " + steps +
                                        "; wait $pid; kill $killer 2>/dev/null; true";
            std::system(("sh -c " + Quote(command)).c_str());
            const std::string log = ReadAll(out);
            const std::string err = ReadAll(folder + "/err.txt");
            const size_t running = log.find(std::string("[Info] Player: running scene '") + row.scene + "'");
            ASSERT_NE(running, std::string::npos) << log << err;
            const std::vector<std::string> shots = WrittenShots(log);
            ASSERT_EQ(shots.size(), 1u) << log << err;
            EXPECT_GT(log.find("[Info] Screenshot: wrote"), running) << "the shot shows the running scene";
            Image actual, expected;
            ASSERT_TRUE(actual.Load(folder + "/" + shots[0])) << shots[0];
            ASSERT_TRUE(expected.Load(std::string(PLAYER_GOLDEN_DIR) + "/" + row.golden + ".png"));
            ASSERT_EQ(actual.width, expected.width);
            ASSERT_EQ(actual.height, expected.height);
            const int w = actual.width, h = actual.height;
            std::string report;
            bool lit = WithinBand("the frame", MeanOf(actual, 0, 0, w, h), MeanOf(expected, 0, 0, w, h), kFrameBand, report);
            for (int cy = 0; cy < 3; ++cy)
                for (int cx = 0; cx < 4; ++cx)
                {
                    const std::string cell = "cell " + std::to_string(cx) + "," + std::to_string(cy);
                    const int x = cx * w / 4, y = cy * h / 3, cw = (cx + 1) * w / 4 - x, ch = (cy + 1) * h / 3 - y;
                    lit = WithinBand(cell.c_str(), MeanOf(actual, x, y, cw, ch), MeanOf(expected, x, y, cw, ch), kCellBand, report) && lit;
                }
            // The sky above the far hills, right of the HUD.
            lit = WithinBand("the sky", MeanOf(actual, w / 2, 0, w / 2, h / 12), MeanOf(expected, w / 2, 0, w / 2, h / 12), kSkyBand, report) &&
                  lit;
            if (!lit)
            {
                const std::string kept = std::filesystem::current_path().string() + "/" + row.golden + ".realtime.actual.png";
                std::filesystem::copy_file(folder + "/" + shots[0], kept, std::filesystem::copy_options::overwrite_existing);
                ADD_FAILURE() << "the real-time frame is not lit as its golden (kept as " << kept << "):\n" << report;
            }
        }
    }
} // namespace
