/*
 * Renders a repeatable mix that exercises bus effects, reverb sends, positioned voices, resampling
 * and a change of music in one pass. The input comes from formulas and a seeded generator, and the
 * engine is advanced in fixed blocks, so nothing depends on a clock. In each block the moving
 * voice is placed first, then the block is rendered, then the engine is updated. Changing a value
 * or that order changes the output that the stored file is compared with.
 */
#pragma once
// The golden scene: two seconds of a small mix rendered in Null mode at 48 kHz, shared by the
// golden test and the benchmark's sanity check.

#include "Audio/AudioEngine.h"
#include "AudioTestSupport.h"

#include <vector>

namespace audio::test
{
    // Deterministic noise in [-amplitude, amplitude].
    inline std::vector<f32> Noise(u64 frames, f32 amplitude, u32 seed)
    {
        std::vector<f32> out(frames);
        u32 state = seed;
        for (f32& s : out)
        {
            // A linear congruential step; unsigned overflow wraps modulo 2^32, so a seed gives the
            // same sequence everywhere.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and map to [-1, 1). Seed 7 gives the state
            // 1025555898, which shifts to 4006077 and becomes about -0.522, or -0.157 at amplitude
            // 0.3.
            s = amplitude * (static_cast<f32>(state >> 8) / 8388608.0f - 1.0f);
        }
        return out;
    }

    // Renders the scene into interleaved stereo frames.
    inline std::vector<f32> RenderGoldenScene()
    {
        constexpr u32 kRate = 48000;
        AudioEngineDesc desc;
        desc.forceNullMode = true;
        desc.nullSampleRate = kRate;
        auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);

        // Effects bus: a low-pass and an echo.
        AudioBusLayout layout;
        AudioBusEffectDesc lowpass;
        lowpass.kind = static_cast<u8>(BusEffectKind::LowPass);
        lowpass.frequencyHz = 3000.0f;
        AudioBusEffectDesc delay;
        delay.kind = static_cast<u8>(BusEffectKind::Delay);
        // At 48 kHz this is 6000 frames.
        delay.delaySeconds = 0.125f;
        delay.delayDecay = 0.4f;
        layout.buses[1].effects.PushBack(lowpass);
        layout.buses[1].effects.PushBack(delay);
        layout.buses[2].volume = 0.8f;
        engine->ApplyBusLayout(layout);

        const u64 scene = engine->CreateSceneMix();
        const u64 source = engine->CreateSourceMix(scene);
        engine->SetMainListener({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});

        // Clips at 44.1 kHz, so every voice is resampled.
        auto tone = MakeClip(Sine(330.0f, 0.4f, 44100, 44100), 1, 44100);
        auto hiss = MakeClip(Noise(22050, 0.3f, 7), 1, 44100);
        auto musicA = MakeClip(Sine(220.0f, 0.3f, 44100, 88200, 2), 2, 44100);
        auto musicB = MakeClip(Sine(277.0f, 0.3f, 44100, 88200, 2), 2, 44100);

        PlayParams spatial;
        spatial.spatial = true;
        spatial.sourceMixId = source;
        spatial.reverbSend = 0.5f;
        spatial.position = {4.0f, 0.0f, -3.0f};
        spatial.loop = true;
        engine->Play(tone, spatial);
        // Copies the looping, the source mix and the spatial flag from the first voice; only what
        // differs is set below.
        PlayParams moving = spatial;
        moving.position = {-20.0f, 0.0f, -2.0f};
        moving.velocity = {20.0f, 0.0f, 0.0f};
        moving.attenuationModel = static_cast<u8>(AudioAttenuationModel::Linear);
        moving.maxDistance = 30.0f;
        moving.reverbSend = 0.2f;
        const VoiceHandle mover = engine->Play(hiss, moving);

        engine->PlayMusic(musicA, 0.0f, 1.0f, scene);

        std::vector<f32> out(static_cast<usize>(kRate) * 2 * 2);
        // 4800 frames a block, so 20 blocks fill the 96000 frames of out exactly.
        const u64 step = kRate / 10;
        for (u32 i = 0; i < 20; ++i)
        {
            if (i == 10)
                engine->PlayMusic(musicB, 0.5f, 1.0f, scene);
            const f32 t = static_cast<f32>(i) * 0.1f;
            // The x position runs from -20 to 18 and passes the listener at t = 1. The velocity of
            // 20 matches that motion, so the doppler shift agrees with the path.
            engine->SetVoicePosition(mover, {-20.0f + 20.0f * t, 0.0f, -2.0f}, {20.0f, 0.0f, 0.0f});
            engine->RenderForTest(out.data() + static_cast<usize>(i) * step * 2, step);
            // A fixed zero instead of a measured time keeps the result independent of the
            // machine's speed.
            engine->Update(0.0f);
        }
        return out;
    }
} // namespace audio::test
