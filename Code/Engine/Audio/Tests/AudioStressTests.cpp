/*
 * Drives a running engine from the main thread through 60 short frames, with SDL's dummy audio
 * driver in place of hardware. One looping FLAC stream plays throughout, while short tones start
 * in a source mix whose reverb changes, whose scene pauses and whose voices are stopped now and
 * then. The checks are few: the engine must start on a device, and the stream must still be
 * playing after the last frame.
 */
#include "Audio/AudioEngine.h"
#include "AudioTestSupport.h"

#include "Core/IO/Stream.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace audio;
using audio::test::BytesSource;

// The device thread mixes and the stream worker decodes while the main thread plays, steers,
// stops and rewires voices, buses and mixes.
TEST(AudioDeviceStress, MainThreadChangesWhileTheDeviceAndStreamWorkerRun)
{
    // Must come before Create, because SDL picks its audio driver from the environment when audio
    // is initialised. The final 1 replaces a value that is already set.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioEngineDesc desc;
    desc.memoryVoiceCount = 8;
    desc.streamVoiceCount = 2;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    ASSERT_TRUE(engine->IsRunning());
    ASSERT_FALSE(engine->IsNullMode());

    auto stream = core::MakeRef<AudioClip>(core::DefaultAllocator());
    stream->stream = true;
    stream->channels = 2;
    stream->sampleRate = 44100;
    stream->streamSource = core::MakeUnique<BytesSource>(
        core::DefaultAllocator(), test::Encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, test::Sine(300.0f, 0.3f, 44100, 44100, 2), 2, 44100));
    auto tone = test::MakeClip(test::Sine(500.0f, 0.3f, 48000, 9600), 1, 48000);

    const u64 scene = engine->CreateSceneMix();
    const u64 source = engine->CreateSourceMix(scene);
    AudioBusLayout layout;
    AudioBusEffectDesc lowpass;
    lowpass.kind = 1;
    layout.buses[1].effects.PushBack(lowpass);
    AudioCustomBusDesc custom;
    custom.name = core::WideString(core::StringView("Amb"));
    layout.customBuses.PushBack(custom);

    PlayParams looped;
    looped.loop = true;
    looped.retriggerGuard = false;
    // The music names no source mix, so the StopAllInSourceMix calls below must leave it playing.
    const VoiceHandle music = engine->Play(stream, looped);
    EXPECT_TRUE(music.IsValid());
    for (int frame = 0; frame < 60; ++frame)
    {
        PlayParams params;
        params.retriggerGuard = false;
        params.spatial = (frame % 2) == 0;
        params.position = {static_cast<f32>(frame % 7), 0.0f, -2.0f};
        params.sourceMixId = source;
        params.reverbSend = 0.3f;
        // The layout swaps below mean the named bus is in the applied layout at frame 3 but not at
        // frames 6 and 9.
        params.customBus = (frame % 3) == 0 ? custom.name : core::WideString();
        // A tone lasts 9600 / 48000 = 0.2 s and a new one is requested about every 5 ms, so
        // requests outrun the eight memory voices.
        const VoiceHandle h = engine->Play(tone, params);
        engine->SetVoicePitch(h, 1.0f + 0.01f * static_cast<f32>(frame % 5), 0.0f);
        engine->SetVoicePosition(h, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
        engine->SetMainListener({0.0f, 0.0f, static_cast<f32>(frame) * 0.1f}, {0, 0, -1}, {0, 1, 0}, {});
        if (frame % 10 == 0)
            engine->ApplyBusLayout(layout);
        if (frame % 10 == 5)
            engine->ApplyBusLayout(AudioBusLayout());
        engine->SetSourceMixReverb(source, {0.5f, 0.5f, 0.2f * static_cast<f32>(frame % 4), -1.0f});
        engine->SetScenePaused(scene, frame % 20 == 10);
        // At the highest pitch the device thread skips stream frames while the worker writes them.
        engine->SetVoicePitch(music, frame % 10 < 5 ? kMaxPitch : 1.0f, 0.0f);
        if (frame % 15 == 0)
            engine->StopAllInSourceMix(source);
        SDL_Delay(5);
        engine->Update(0.005f);
    }
    EXPECT_TRUE(engine->IsVoicePlaying(music));
    engine->DestroySceneMix(scene);
    engine.Reset();
}
