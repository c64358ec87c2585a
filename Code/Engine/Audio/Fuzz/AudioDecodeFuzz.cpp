// Reads the input as an encoded audio file: decoded to floats (native and mono) and to 16-bit
// samples, probed and reduced to peaks, all with the frames capped; then streamed through the
// engine's file operations into a Null-mode voice. Nothing may crash, hang or give non-finite audio.
#include "Audio/AudioDecode.h"
#include "FuzzAudio.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    audio::EncodedAudio encoded{data, size, u64(1) << 16};
    core::Array<f32> samples;
    u32 channels = 0;
    u64 frames = 0;
    for (u32 layout : {0u, 1u})
        if (encoded.DecodeF32(layout, samples, channels, frames))
        {
            fuzz::Require(frames > 0 && samples.Size() == frames * channels, "decoded sizes disagree");
            fuzz::Require(frames <= encoded.frameLimit, "frame cap passed");
        }
        else
            fuzz::Require(samples.IsEmpty(), "failed decode left samples");
    core::Array<i16> pcm;
    audio::DecodeInfo info;
    if (encoded.DecodePcm16(0, pcm, info))
        fuzz::Require(pcm.Size() == info.frameCount * info.channels, "16-bit sizes disagree");
    (void)encoded.Probe(info);
    core::Array<f32> peaks;
    if (encoded.Peaks(16, peaks))
        for (usize i = 0; i < peaks.Size(); ++i)
            fuzz::Require(peaks[i] <= 1.0f && !(peaks[i] < 0.0f), "peak out of range");

    // The same bytes as a streamed clip, read through the file operations on the Null pump. The
    // engine keeps every clip it streamed, so each input gets an engine of its own.
    core::UniquePtr<audio::AudioEngine> owned = fuzz::MakeNullEngine();
    audio::AudioEngine& engine = *owned;
    core::Ref<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    clip->stream = true;
    clip->channels = 2;
    clip->sampleRate = 8000;
    clip->streamSource = core::MakeUnique<fuzz::BytesStreamSource>(core::DefaultAllocator(), data, size);
    audio::PlayParams params;
    params.retriggerGuard = false;
    params.pitch = 1.5f;
    const audio::VoiceHandle voice = engine.Play(clip, params);
    fuzz::RenderFinite(engine, 2048);
    engine.Stop(voice);
    fuzz::RenderFinite(engine, 256);
    engine.Update(0.0f);
    engine.StopAll();
    fuzz::RenderFinite(engine, 256);
    engine.Update(0.0f);
    return 0;
}
