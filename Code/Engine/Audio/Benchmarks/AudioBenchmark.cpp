// 64 spatial voices, each resampled from 44.1 kHz, distance low-passed and sent to the reverb,
// mixed into one 512-frame stereo buffer at 48 kHz. "budget_ratio" is the real-time budget of
// that buffer (512 / 48000 s = 10.67 ms) divided by the time the mix took: above 1 is faster
// than real time.

#include "GoldenScene.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr u32 kVoices = 64;
    constexpr u32 kFrames = 512;
    constexpr f64 kBudgetSeconds = static_cast<f64>(kFrames) / 48000.0;

    void BM_Mix64SpatialVoices(benchmark::State& state)
    {
        audio::AudioEngineDesc desc;
        desc.forceNullMode = true;
        desc.memoryVoiceCount = kVoices;
        auto engine = audio::AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
        const u64 scene = engine->CreateSceneMix();
        const u64 source = engine->CreateSourceMix(scene);
        engine->SetSourceMixReverb(source, {0.6f, 0.4f, 0.3f, -1.0f});
        auto clip = audio::test::MakeClip(audio::test::Noise(44100 * 2, 0.2f, 3), 1, 44100);
        for (u32 i = 0; i < kVoices; ++i)
        {
            audio::PlayParams params;
            params.spatial = true;
            params.loop = true;
            params.retriggerGuard = false;
            params.sourceMixId = source;
            params.reverbSend = 0.3f;
            params.pitch = 0.9f + 0.003f * static_cast<f32>(i);
            params.position = {static_cast<f32>(i % 8) * 4.0f - 16.0f, 0.0f, -static_cast<f32>(i / 8) * 5.0f};
            engine->Play(clip, params);
        }
        engine->Update(0.016f); // sets every voice's low-pass cutoff
        if (engine->ActiveVoiceCount() != kVoices)
        {
            state.SkipWithError("not every voice started");
            return;
        }
        std::vector<f32> out(kFrames * 2);
        for (auto _ : state)
        {
            engine->RenderForTest(out.data(), kFrames);
            benchmark::DoNotOptimize(out.data());
        }
        state.counters["budget_ratio"] = benchmark::Counter(kBudgetSeconds * static_cast<f64>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
        state.SetItemsProcessed(state.iterations() * kFrames * kVoices);
    }
    BENCHMARK(BM_Mix64SpatialVoices)->Unit(benchmark::kMicrosecond);
} // namespace
