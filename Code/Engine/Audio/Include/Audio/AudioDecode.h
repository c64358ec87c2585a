#pragma once
// Decoding of encoded audio containers (WAV, FLAC, Ogg Vorbis, MP3, recognised by their content),
// the PCM WAV writer and the names of clip data in the engine's clip registry.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace audio
{
    // What the 16-bit decoder and the probe report.
    struct DecodeInfo
    {
        u32 channels = 0;
        u32 sampleRate = 0;
        u64 frameCount = 0;
        f32 durationSeconds = 0.0f;
    };

    // A view of one encoded audio file in memory (not owned).
    struct EncodedAudio
    {
        const u8* data = nullptr;
        u64 size = 0;
        // Most frames a decode produces (0: only kMaxSamples applies).
        u64 frameLimit = 0;

        // Most samples (frames x channels) a decode produces; longer content is cut there.
        static constexpr u64 kMaxSamples = u64(1) << 25;
        // Most channels a container may declare.
        static constexpr u32 kMaxChannels = 16;

        // Interleaved floats; outputChannels 0 keeps the container's layout, 1 mixes down to mono.
        // Stored samples that are not finite read as 0, others are clamped to +-64.
        // True when at least one frame was decoded.
        bool DecodeF32(u32 outputChannels, core::Array<f32>& samples, u32& channels, u64& frameCount) const;
        // The same, also giving the sample rate the container declares.
        bool DecodeF32(u32 outputChannels, core::Array<f32>& samples, u32& channels, u64& frameCount, u32& sampleRate) const;
        // The same as signed 16-bit samples, with the stream's description.
        bool DecodePcm16(u32 outputChannels, core::Array<i16>& samples, DecodeInfo& info) const;
        // Channels, rate and length without decoding; true when channels and rate are non-zero.
        bool Probe(DecodeInfo& info) const;
        // `count` buckets of the largest absolute sample, each at most 1.
        bool Peaks(u32 count, core::Array<f32>& peaks) const;
    };

    // A little-endian RIFF WAVE image of 16-bit PCM samples. False (output untouched) when channels
    // or rate is 0, the count is not a multiple of channels, or the sizes reach 4 GiB.
    bool EncodePcm16Wav(core::Span<const i16> samples, u32 channels, u32 sampleRate, core::Array<u8>& out);

    // Writes prefix + the address as 16 lower-case hex digits into a 64-byte buffer.
    void FormatClipKey(char (&buffer)[64], const char* prefix, const void* address);
} // namespace audio
