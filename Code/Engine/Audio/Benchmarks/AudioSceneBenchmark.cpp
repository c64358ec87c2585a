// 64 looping spatial sources on moving entities in one scene, heard from a listener entity.
// One frame is the scene update (sources follow their entities), AudioSubsystem::Update (listener
// push, the Null-mode pump of the frame's time, distance low-pass updates) and a 512-frame render
// at 48 kHz. The reference does the same work the plain way: per voice linear resampling, the
// mixer's inverse-distance gain, constant-power pan and a cookbook low-pass, summed; no reverb.
// Both run in one process; before timing, one rendered buffer of each is compared (1e-4).
// "ratio" is the reference's time per frame divided by the engine's: 1 is as fast.

#include "Audio/AudioComponents.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioSceneModule.h"
#include "Audio/AudioSourceSystem.h"
#include "Audio/AudioSubsystem.h"
#include "Audio/Mixer/Mixer.h"
#include "GoldenScene.h"
#include "Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr u32 kSources = 64;
    constexpr u32 kFrames = 512;
    constexpr u32 kRate = 48000;
    constexpr u32 kClipRate = 44100;
    constexpr u32 kBlock = 256;
    constexpr f32 kDt = static_cast<f32>(kFrames) / static_cast<f32>(kRate);
    constexpr f32 kLowpassHz = 3000.0f;
    constexpr f32 kMaxDistance = 60.0f;

    // Where source i stands in frame n: a grid in front of the listener, each drifting sideways.
    core::Float3 SourcePosition(u32 i, u32 n)
    {
        const f32 phase = 0.05f * static_cast<f32>(n) + 0.3f * static_cast<f32>(i);
        return {static_cast<f32>(i % 8) * 4.0f - 14.0f + 2.0f * std::sin(phase), 0.5f * static_cast<f32>(i % 3),
                -2.0f - static_cast<f32>(i / 8) * 5.0f};
    }

    // The plain mixer: one record per voice, everything recomputed per block.
    class ReferenceMixer
    {
    public:
        explicit ReferenceMixer(const std::vector<f32>& samples) : m_samples(samples)
        {
            m_voices.resize(kSources);
            for (Voice& v : m_voices)
            {
                v.a = samples[0];
                v.b = samples[1];
                SetCutoff(v, std::min(0.45f * static_cast<f32>(kRate), 20000.0f));
            }
        }

        void SetPosition(u32 i, core::Float3 position) { m_voices[i].position = position; }

        // Renders `frames` frames (blocks of up to 256) into out (stereo, interleaved).
        void Render(f32* out, u32 frames)
        {
            while (frames > 0)
            {
                const u32 n = std::min(frames, kBlock);
                std::fill(out, out + n * 2, 0.0f);
                for (Voice& v : m_voices)
                    RenderVoice(v, out, n);
                out += n * 2;
                frames -= n;
            }
        }

        // The distance low-pass as the engine sets it: a change under 1 % keeps the old cutoff.
        void UpdateCutoffs()
        {
            const f32 ceiling = std::min(0.45f * static_cast<f32>(kRate), 20000.0f);
            for (Voice& v : m_voices)
            {
                const f32 d = std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y + v.position.z * v.position.z);
                const f32 t = std::clamp((d - 1.0f) / std::max(0.001f, kMaxDistance - 1.0f), 0.0f, 1.0f);
                const f32 cutoff = ceiling + (kLowpassHz - ceiling) * t;
                if (v.lastCutoff > 0.0f && std::fabs(cutoff - v.lastCutoff) < v.lastCutoff * 0.01f)
                    continue;
                SetCutoff(v, cutoff);
                v.lastCutoff = cutoff;
            }
        }

    private:
        struct Voice
        {
            core::Float3 position;
            u64 index = 0; // source frame of a
            f64 frac = 0.0;
            f32 a = 0.0f;
            f32 b = 0.0f;
            f32 b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
            f32 x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
            f32 lastCutoff = 0.0f;
        };

        static void SetCutoff(Voice& v, f32 cutoffHz)
        {
            const f32 hz = std::clamp(cutoffHz, 1.0f, 0.49f * static_cast<f32>(kRate));
            const f64 w = 2.0 * 3.14159265358979323846 * hz / kRate;
            const f64 cw = std::cos(w);
            const f64 alpha = std::sin(w) / (2.0 * 0.7071);
            const f64 a0 = 1.0 + alpha;
            v.b0 = static_cast<f32>((1.0 - cw) / 2.0 / a0);
            v.b1 = static_cast<f32>((1.0 - cw) / a0);
            v.b2 = v.b0;
            v.a1 = static_cast<f32>(-2.0 * cw / a0);
            v.a2 = static_cast<f32>((1.0 - alpha) / a0);
        }

        void RenderVoice(Voice& v, f32* out, u32 frames)
        {
            // Gain and pan for the block: listener at the origin facing -Z, right = +X.
            const f32 distance = std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y + v.position.z * v.position.z);
            const f32 gain = audio::mixer::Attenuation(1, distance, 1.0f, kMaxDistance, 1.0f);
            const f32 pan = distance > 1e-6f ? v.position.x * (1.0f / distance) : 0.0f;
            f32 left = 1.0f;
            f32 right = 1.0f;
            audio::mixer::PanGains(pan, left, right);
            const f32 gl = gain * left;
            const f32 gr = gain * right;
            const f64 step = static_cast<f32>(kClipRate) / static_cast<f32>(kRate);
            const u64 count = m_samples.size();
            for (u32 i = 0; i < frames; ++i)
            {
                const f32 t = static_cast<f32>(v.frac);
                const f32 s = v.a + (v.b - v.a) * t;
                const f32 in[2] = {s * 1.0f * gl, s * 1.0f * gr};
                for (u32 c = 0; c < 2; ++c)
                {
                    const f32 y = v.b0 * in[c] + v.b1 * v.x1[c] + v.b2 * v.x2[c] - v.a1 * v.y1[c] - v.a2 * v.y2[c];
                    v.x2[c] = v.x1[c];
                    v.x1[c] = in[c];
                    v.y2[c] = v.y1[c];
                    v.y1[c] = y;
                    out[i * 2 + c] += y;
                }
                v.frac += step;
                if (v.frac >= 1.0)
                {
                    v.frac -= 1.0;
                    v.index = (v.index + 1) % count;
                    v.a = v.b;
                    v.b = m_samples[(v.index + 1) % count];
                }
            }
        }

        const std::vector<f32>& m_samples;
        std::vector<Voice> m_voices;
    };

    // The engine side: a scene with the audio systems, a listener entity and the moving sources.
    class SceneSide
    {
    public:
        explicit SceneSide(const core::Ref<audio::AudioClip>& clip) : m_scene(core::DefaultAllocator(), core::StringView("Bench"))
        {
            audio::AudioEngineDesc desc;
            desc.forceNullMode = true;
            desc.memoryVoiceCount = kSources;
            m_audio = core::MakeUnique<audio::AudioSubsystem>(core::DefaultAllocator(), desc);
            m_audio->EnsureInitialized();
            audio::CreateAudioSceneSystems(&m_scene);
            m_audio->AttachScene(&m_scene);
            m_scene.GetSystem<audio::AudioListenerStorage>()->Add(m_scene.CreateEntity(core::StringView("Ears")));
            auto* sources = m_scene.GetSystem<audio::AudioSourceStorage>();
            for (u32 i = 0; i < kSources; ++i)
            {
                scene::EntityHandle e = m_scene.CreateEntity(core::StringView("Source"));
                m_entities.push_back(e);
                core::Transform t;
                t.position = SourcePosition(i, 0);
                m_scene.SetLocalTransform(e, t);
                audio::AudioSourceComponent& source = sources->Add(e);
                source.clip.SetObject(clip);
                source.loop = true;
                source.autoPlay = true;
                source.dopplerFactor = 0.0f;
                source.distanceLowpassHz = kLowpassHz;
                source.maxDistance = kMaxDistance;
            }
            m_scene.StartSystems();
        }
        ~SceneSide() { m_audio->DeinitIfInitialized(); }

        // Moves the sources to frame n, updates the scene and the subsystem, renders 512 frames.
        void Frame(u32 n, f32* out)
        {
            for (u32 i = 0; i < kSources; ++i)
            {
                core::Transform t;
                t.position = SourcePosition(i, n);
                m_scene.SetLocalTransform(m_entities[i], t);
            }
            m_scene.Update(kDt);
            m_audio->Update(kDt);
            m_audio->Engine()->RenderForTest(out, kFrames);
        }

        u32 Voices() const { return m_audio->Engine()->ActiveVoiceCount(); }

    private:
        scene::Scene m_scene;
        core::UniquePtr<audio::AudioSubsystem> m_audio;
        std::vector<scene::EntityHandle> m_entities;
    };

    // The reference's frame: the same movement, the pump of the frame's time, the cutoffs, the render.
    void ReferenceFrame(ReferenceMixer& reference, u32 n, std::vector<f32>& pump, f32* out)
    {
        for (u32 i = 0; i < kSources; ++i)
            reference.SetPosition(i, SourcePosition(i, n));
        const u32 pumped = static_cast<u32>(static_cast<f64>(kRate) * static_cast<f64>(kDt));
        reference.Render(pump.data(), pumped);
        reference.UpdateCutoffs();
        reference.Render(out, kFrames);
    }

    void BM_SceneFrame64MovingSources(benchmark::State& state)
    {
        const std::vector<f32> samples = audio::test::Noise(kClipRate * 2, 0.2f, 3);
        core::Ref<audio::AudioClip> clip = audio::test::MakeClip(samples, 1, kClipRate);
        SceneSide engine(clip);
        ReferenceMixer reference(samples);
        if (engine.Voices() != kSources)
        {
            state.SkipWithError("not every source started");
            return;
        }
        std::vector<f32> out(kFrames * 2);
        std::vector<f32> expected(kFrames * 2);
        std::vector<f32> pump(kFrames * 4);
        // Frame 0 is the start; the comparison is made on the fourth frame.
        u32 n = 1;
        for (; n <= 4; ++n)
        {
            engine.Frame(n, out.data());
            ReferenceFrame(reference, n, pump, expected.data());
        }
        f32 worst = 0.0f;
        f32 peak = 0.0f;
        for (usize i = 0; i < out.size(); ++i)
        {
            worst = std::max(worst, std::fabs(out[i] - expected[i]));
            peak = std::max(peak, std::fabs(expected[i]));
        }
        state.counters["max_difference"] = worst;
        state.counters["peak"] = peak;
        if (!(worst <= 1e-4f) || !(peak > 0.01f))
        {
            state.SkipWithError("the engine's render differs from the reference");
            return;
        }

        using Clock = std::chrono::steady_clock;
        f64 engineSeconds = 0.0;
        f64 referenceSeconds = 0.0;
        for (auto _ : state)
        {
            const auto t0 = Clock::now();
            engine.Frame(n, out.data());
            const auto t1 = Clock::now();
            ReferenceFrame(reference, n, pump, expected.data());
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(expected.data());
            engineSeconds += std::chrono::duration<f64>(t1 - t0).count();
            referenceSeconds += std::chrono::duration<f64>(t2 - t1).count();
            ++n;
        }
        state.counters["engine_us"] = 1e6 * engineSeconds / static_cast<f64>(state.iterations());
        state.counters["reference_us"] = 1e6 * referenceSeconds / static_cast<f64>(state.iterations());
        state.counters["ratio"] = engineSeconds > 0.0 ? referenceSeconds / engineSeconds : 0.0;
    }
    BENCHMARK(BM_SceneFrame64MovingSources)->Unit(benchmark::kMicrosecond);
} // namespace
