// The sample's Main and Showcase scenes as the player draws them: the CPU Vulkan driver without
// validation, a 1280x720 window, the Low or the High level, every frame stepped by 0.05 s and
// waited for on the device (the fence wait is part of the frame). The level's frames alternate,
// frame by frame, with the same scene as a plain frame (one sample, no shadows, AO, reflections,
// GI, bloom or anti-aliasing, every light but the sun off), the side that goes first changing every
// turn, so that both halves share the host's fast and slow spells; each measured frame follows an
// unmeasured one of its own side (a switch captures the sky's lighting again). The plain frame
// keeps the level's shadow-map and environment sizes (no light casts a shadow, so the maps are not
// drawn), so switching reallocates nothing. The plain median is the `plain_ms` counter and `cost` divides
// the frame by it (a cost-of-feature figure, not a peer: above 1 is what the level's features
// cost). The Main scene's rows are the cost rows CI's pair check runs (under xvfb-run); the
// Showcase is measured beside them. Each pass's median GPU time is a `<pass>_gpu_ms` counter (and
// `plain.<pass>_gpu_ms` for the plain frame).
// Needs an X display: `xvfb-run -a -s "-screen 0 1280x720x24" tools/bench -r 1 PlayerFrameBenchmark`.

#include "Core/FileSystem/FileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Profiler/Profiler.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderSettings.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Scene/Scene.h"
#include "Shell/SdlShell.h"
#include "Shell/Shell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr f32 kFrameTime = 0.05f;
    constexpr int kWarmUpFrames = 20;
    constexpr int kMaxStartFrames = 2000;

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // One player on the sample project with its window, its device and its engine.
    struct SamplePlayer
    {
        core::UniquePtr<shell::Shell> shell;
        core::UniquePtr<rhi::GraphicsDevice> device;
        core::UniquePtr<player::PlayerApp> app;
        core::UniquePtr<player::Engine> engine;

        // False with the reason when any part does not start or the scene never runs.
        bool Open(const char* scene, const char* quality, std::string& why)
        {
            core::Allocator* allocator = core::DefaultAllocator();
            shell::ShellDesc desc;
            desc.title = core::StringView("PlayerFrameBenchmark");
            desc.width = 1280;
            desc.height = 720;
            desc.resizable = false;
            shell = shell::CreateShell(*allocator, desc);
            if (!shell || shell->MainWindow() == nullptr)
                return Fail(why, "no window (an X display is needed)");
            rhi::GraphicsDeviceOptions options;
            options.backend = rhi::BackendKind::Vulkan;
            options.validation = false;
            core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateGraphicsDevice(options);
            if (!made || !made.Value())
                return Fail(why, "no Vulkan device");
            device = std::move(made.Value());
            player::PlayerOptions playerOptions;
            playerOptions.projectPath = core::WideString((std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo").c_str());
            playerOptions.sceneName = core::WideString(scene);
            playerOptions.qualityLabel = core::WideString(quality);
            app = core::MakeUnique<player::PlayerApp>(allocator, std::move(playerOptions));
            engine = core::MakeUnique<player::Engine>(allocator, allocator);
            if (!app || !engine)
                return Fail(why, "out of memory");
            engine->SetRepeatableFrames(true);
            engine->Start(*app, shell.Get(), device.Get());
            for (int i = 0; i < kMaxStartFrames && app->ActiveScene() == nullptr; ++i)
            {
                if (!engine->IsRunning())
                    return Fail(why, "the player stopped before the scene ran");
                Frame();
            }
            if (app->ActiveScene() == nullptr || app->Render() == nullptr)
                return Fail(why, "the scene did not start");
            for (int i = 0; i < kWarmUpFrames; ++i)
                Frame();
            return true;
        }

        static bool Fail(std::string& why, const char* text)
        {
            why = text;
            return false;
        }

        // One stepped frame up to the device's idle; its wall time in milliseconds.
        double Frame()
        {
            Clock::time_point start = Clock::now();
            shell->PumpEvents();
            engine->Tick(kFrameTime);
            device->device()->WaitIdle();
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }

        // Keeps the level and the lights' settings, for switching between the level and the plain frame.
        void KeepLevel()
        {
            level = *app->Render()->DefaultQuality();
            plain = render::RenderQualitySettings();
            plain.label = core::WideString("Plain");
            plain.msaaSamples = 1;
            plain.antialiasing = render::AaMode::Off;
            plain.shadows = level.shadows;
            plain.ambientOcclusion = render::QualityTier::Off;
            plain.reflections = render::QualityTier::Off;
            plain.globalIllumination = render::QualityTier::Off;
            plain.bloom = render::QualityTier::Off;
            plain.environmentResolution = level.environmentResolution;
            lightStates.clear();
            if (render::LightStorage* lights = app->ActiveScene()->GetSystem<render::LightStorage>())
                lights->ForEach([&](render::LightComponent& light, scene::EntityHandle) {
                    lightStates.push_back({light.enabled, light.castsShadows});
                });
        }

        // The plain frame of the same scene (the cheapest level and the sun alone, unshadowed), or the
        // level again with every light as it was.
        void UsePlain(bool on)
        {
            app->Render()->SetQualityLevel(on ? plain : level);
            render::LightStorage* lights = app->ActiveScene()->GetSystem<render::LightStorage>();
            if (lights == nullptr)
                return;
            bool sunKept = false;
            usize index = 0;
            lights->ForEach([&](render::LightComponent& light, scene::EntityHandle) {
                const LightState kept = index < lightStates.size() ? lightStates[index] : LightState{light.enabled, light.castsShadows};
                ++index;
                if (!on)
                {
                    light.enabled = kept.enabled;
                    light.castsShadows = kept.castsShadows;
                    return;
                }
                bool sun = !sunKept && kept.enabled && light.type == render::LightType::Directional;
                sunKept = sunKept || sun;
                light.enabled = sun;
                light.castsShadows = false;
            });
        }

        struct LightState
        {
            bool enabled;
            bool castsShadows;
        };
        render::RenderQualitySettings level;
        render::RenderQualitySettings plain;
        std::vector<LightState> lightStates;

        ~SamplePlayer()
        {
            if (engine)
                engine->Shutdown();
            engine.Reset();
            app.Reset();
            device.Reset();
            shell.Reset();
        }
    };

    // One `<prefix><pass>_gpu_ms` counter per pass: the median of its GPU time a frame (passes of
    // one name in a frame added up) over the profiler's frames of those numbers.
    void SetPassCounters(benchmark::State& state, core::Profiler& profiler, const std::vector<u64>& numbers,
                         const std::string& prefix)
    {
        std::map<std::string, std::vector<double>> passTimes;
        for (u64 number : numbers)
        {
            if (number < profiler.OldestFrameNumber() || number > profiler.LatestFrameNumber())
                continue;
            const core::FrameRecord* record = profiler.Frame(number);
            if (record == nullptr)
                continue;
            std::map<std::string, double> frame;
            for (const core::GpuScope& scope : record->gpuScopes)
            {
                core::StringView name = profiler.ScopeName(scope.scopeId);
                if (scope.end > scope.start)
                    frame[std::string(name.Data(), name.Size())] +=
                        core::TicksToMs(scope.end - scope.start, profiler.TicksPerSecond());
            }
            for (const auto& entry : frame)
                passTimes[entry.first].push_back(entry.second);
        }
        for (const auto& entry : passTimes)
            state.counters[prefix + entry.first + "_gpu_ms"] = Median(entry.second);
    }

    void PlayerFrame(benchmark::State& state, const char* scene, const char* quality, double goal)
    {
        if (std::getenv("DISPLAY") == nullptr)
        {
            state.SkipWithError("needs an X display (run under xvfb-run)");
            return;
        }
        // The CPU driver, unless the caller chose one; the audio device is not needed.
        for (const char* manifest : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
            if (std::filesystem::exists(manifest))
            {
                setenv("VK_ICD_FILENAMES", manifest, 0);
                break;
            }
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        std::string userData = (std::filesystem::temp_directory_path() / "player-frame-bench").string();
        std::filesystem::create_directories(userData);
        setenv("XDG_DATA_HOME", userData.c_str(), 1);

        core::Profiler& profiler = core::Profiler::Get();
        std::vector<double> frames;
        std::vector<double> plainFrames;
        {
            SamplePlayer sample;
            std::string why;
            if (!sample.Open(scene, quality, why))
            {
                state.SkipWithError(why.c_str());
                return;
            }
            sample.KeepLevel();
            // Both halves warm once before the turns begin.
            sample.UsePlain(true);
            for (int i = 0; i < kWarmUpFrames / 2; ++i)
                sample.Frame();
            profiler.Arm();
            std::vector<u64> levelNumbers;
            std::vector<u64> plainNumbers;
            unsigned turn = 0;
            for (auto _ : state)
            {
                double levelMs = 0.0;
                const bool plainFirst = (turn++ & 1u) != 0;
                for (int half = 0; half < 2; ++half)
                {
                    const bool plainHalf = (half == 0) == plainFirst;
                    // The plain frame has no sun of shadows, so its sky differs and the sky's lighting
                    // is captured again at each switch: one unmeasured frame takes that, as the
                    // first frame of a level does.
                    sample.UsePlain(plainHalf);
                    sample.Frame();
                    (plainHalf ? plainNumbers : levelNumbers).push_back(profiler.LatestFrameNumber() + 1);
                    const double ms = sample.Frame();
                    (plainHalf ? plainFrames : frames).push_back(ms);
                    if (!plainHalf)
                        levelMs = ms;
                }
                state.SetIterationTime(levelMs / 1000.0);
            }
            // The last frames' GPU times arrive a few frames later.
            sample.UsePlain(false);
            for (int i = 0; i < 4; ++i)
                sample.Frame();
            SetPassCounters(state, profiler, levelNumbers, "");
            SetPassCounters(state, profiler, plainNumbers, "plain.");
            profiler.Disarm();
        }
        double frame = Median(frames);
        double plain = Median(plainFrames);
        state.counters["frame_ms"] = frame;
        state.counters["plain_ms"] = plain;
        state.counters["cost"] = plain > 0.0 ? frame / plain : 0.0;
        // The goals are the Main scene's; the Showcase is measured beside it.
        if (goal > 0.0)
            state.SetLabel(std::string("goal: cost at most ") + (goal < 3.0 ? "2.0" : "4.0"));
    }

    void PlayerFrameMainLowCost(benchmark::State& state)
    {
        PlayerFrame(state, "Scenes/Main", "Low", 2.0);
    }

    void PlayerFrameMainHighCost(benchmark::State& state)
    {
        PlayerFrame(state, "Scenes/Main", "High", 4.0);
    }

    void BM_PlayerFrame_Showcase_Low(benchmark::State& state)
    {
        PlayerFrame(state, "Scenes/Showcase", "Low", 0.0);
    }

    void BM_PlayerFrame_Showcase_High(benchmark::State& state)
    {
        PlayerFrame(state, "Scenes/Showcase", "High", 0.0);
    }
} // namespace

// Each iteration is four frames: a settling and a measured one of each half.
BENCHMARK(PlayerFrameMainLowCost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(PlayerFrameMainHighCost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PlayerFrame_Showcase_Low)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PlayerFrame_Showcase_High)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
