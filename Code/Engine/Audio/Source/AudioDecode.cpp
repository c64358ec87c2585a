/*
 * Decodes encoded audio held in memory, by way of libsndfile, and writes 16-bit WAV data.
 * DecodeLoop is the shared path: it opens the bytes, reads them in chunks, changes the channel
 * count and passes each chunk to a sink. The sample decoders and Peaks put their own work in that
 * sink, while Probe reports only what opening the file reveals. An EncodedAudio points at its
 * bytes, so they must stay alive throughout a call.
 */
#include "Audio/AudioDecode.h"

#include "SndfileIo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace audio
{
    namespace
    {
        constexpr u32 kChunkSamples = 4096;

        // Reads the whole file as floats in `outputChannels` (0: native), calling sink(frames, count, channels).
        template <class Sink>
        bool DecodeLoop(const EncodedAudio& audio, u32 outputChannels, u32& channelsOut, u32& rateOut, Sink&& sink)
        {
            if (audio.data == nullptr || audio.size == 0)
                return false;
            detail::MemoryFile memory{audio.data, static_cast<sf_count_t>(audio.size)};
            detail::SndFile file;
            if (!file.Open(detail::MemoryIo(), &memory))
                return false;
            const u32 native = static_cast<u32>(file.info.channels);
            const u32 channels = outputChannels == 0 ? native : std::min(outputChannels, EncodedAudio::kMaxChannels);
            channelsOut = channels;
            rateOut = static_cast<u32>(file.info.samplerate);
            f32 raw[kChunkSamples];
            f32 converted[kChunkSamples];
            // The side with more channels sets the chunk size, so both buffers can hold it: stereo
            // to mono reads 4096 / 2 = 2048 frames at a time.
            const u32 framesPerRead = std::max(1u, kChunkSamples / std::max(native, channels));
            u64 samplesLeft = EncodedAudio::kMaxSamples;
            // The budget counts output samples. Comparing by division keeps the product below from
            // overflowing; a limit of 1000 stereo frames gives 2000 samples.
            if (audio.frameLimit != 0 && audio.frameLimit < samplesLeft / channels)
                samplesLeft = audio.frameLimit * channels;
            for (;;)
            {
                const sf_count_t read = sf_readf_float(file.file, raw, framesPerRead);
                if (read <= 0)
                    break;
                detail::SanitizeSamples(raw, static_cast<usize>(read) * native);
                u32 frames = static_cast<u32>(read);
                // Cuts the last chunk to the whole frames that fit the budget: with 5 samples left
                // in stereo, 2 frames are kept.
                if (static_cast<u64>(frames) * channels > samplesLeft)
                    frames = static_cast<u32>(samplesLeft / channels);
                for (u32 f = 0; f < frames; ++f)
                {
                    const f32* in = raw + static_cast<usize>(f) * native;
                    f32* out = converted + static_cast<usize>(f) * channels;
                    // Equal counts are copied, and mono output is the average of the inputs.
                    // Otherwise channels repeat or are dropped: mono to stereo puts channel 0 in
                    // both, and six to stereo keeps the first two without mixing.
                    if (channels == native)
                        std::memcpy(out, in, native * sizeof(f32));
                    else if (channels == 1)
                    {
                        f32 sum = 0.0f;
                        for (u32 c = 0; c < native; ++c)
                            sum += in[c];
                        out[0] = sum / static_cast<f32>(native);
                    }
                    else
                        for (u32 c = 0; c < channels; ++c)
                            out[c] = in[c % native];
                }
                if (frames > 0)
                    sink(converted, frames, channels);
                samplesLeft -= static_cast<u64>(frames) * channels;
                // Stops when the budget cut this chunk, when a short read marks the end of the
                // file, or when less than one frame still fits.
                if (frames < static_cast<u32>(read) || read < static_cast<sf_count_t>(framesPerRead) || samplesLeft < channels)
                    break;
            }
            return true;
        }

        i16 ToPcm16(f32 value)
        {
            // NaN is the only value unequal to itself. It becomes silence here, since clamp would
            // let it through and lrintf has no defined result for it.
            if (!(value == value))
                return 0;
            // 1.0 gives 32767 and -1.0 gives -32767, so -32768 is never produced.
            const f32 scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
            return static_cast<i16>(std::lrintf(scaled));
        }
    } // namespace

    bool EncodedAudio::DecodeF32(u32 outputChannels, core::Array<f32>& samples, u32& channels, u64& frameCount) const
    {
        u32 rate = 0;
        return DecodeF32(outputChannels, samples, channels, frameCount, rate);
    }

    bool EncodedAudio::DecodeF32(u32 outputChannels, core::Array<f32>& samples, u32& channels, u64& frameCount, u32& rate) const
    {
        samples.Clear();
        channels = 0;
        frameCount = 0;
        rate = 0;
        // DecodeLoop sets channels and rate only after opening, so a failed open leaves the zeros
        // from above. A file that opens but yields no frames also returns false, with channels and
        // rate filled in.
        const bool opened = DecodeLoop(*this, outputChannels, channels, rate, [&](const f32* frames, u32 count, u32 ch) {
            for (u32 i = 0; i < count * ch; ++i)
                samples.PushBack(frames[i]);
            frameCount += count;
        });
        if (!opened)
            samples.Clear();
        return opened && frameCount > 0;
    }

    bool EncodedAudio::DecodePcm16(u32 outputChannels, core::Array<i16>& samples, DecodeInfo& info) const
    {
        samples.Clear();
        info = DecodeInfo{};
        u64 frames = 0;
        const bool opened = DecodeLoop(*this, outputChannels, info.channels, info.sampleRate, [&](const f32* data, u32 count, u32 ch) {
            for (u32 i = 0; i < count * ch; ++i)
                samples.PushBack(ToPcm16(data[i]));
            frames += count;
        });
        info.frameCount = frames;
        // The duration comes from the frames actually decoded, so a frameLimit shortens it: 24000
        // frames at 48000 Hz give 0.5 seconds.
        info.durationSeconds = info.sampleRate == 0 ? 0.0f : static_cast<f32>(static_cast<f64>(frames) / info.sampleRate);
        if (!opened)
            samples.Clear();
        return opened && frames > 0;
    }

    bool EncodedAudio::Probe(DecodeInfo& info) const
    {
        info = DecodeInfo{};
        if (data == nullptr || size == 0)
            return false;
        detail::MemoryFile memory{data, static_cast<sf_count_t>(size)};
        detail::SndFile file;
        if (!file.Open(detail::MemoryIo(), &memory))
            return false;
        info.channels = static_cast<u32>(file.info.channels);
        info.sampleRate = static_cast<u32>(file.info.samplerate);
        // When the reported length is unusable, frameCount keeps its reset value; Peaks treats 0
        // as unknown.
        if (file.info.frames > 0 && file.info.frames < (INT64_MAX >> 1))
            info.frameCount = static_cast<u64>(file.info.frames);
        info.durationSeconds = static_cast<f32>(static_cast<f64>(info.frameCount) / info.sampleRate);
        return info.channels != 0 && info.sampleRate != 0;
    }

    bool EncodedAudio::Peaks(u32 count, core::Array<f32>& peaks) const
    {
        peaks.Clear();
        if (data == nullptr || size == 0 || count == 0)
            return false;
        DecodeInfo probe;
        u64 total = 0;
        if (Probe(probe))
            total = probe.frameCount;
        peaks.Resize(count, 0.0f);
        core::Array<f32> framePeaks;
        u64 index = 0;
        u32 channels = 0;
        u32 rate = 0;
        const bool opened = DecodeLoop(*this, 0, channels, rate, [&](const f32* frames, u32 n, u32 ch) {
            for (u32 f = 0; f < n; ++f, ++index)
            {
                f32 peak = 0.0f;
                for (u32 c = 0; c < ch; ++c)
                {
                    const f32 v = std::fabs(frames[static_cast<usize>(f) * ch + c]);
                    if (v > peak)
                        peak = v;
                }
                // With a known total each frame goes straight to its bucket: for count 4 and total
                // 10, frame 9 gives 4 * 9 / 10 = 3. The min catches a file that decodes to more
                // frames than reported. With no total, the frame peaks are kept and sorted into
                // buckets once the length is known.
                if (total > 0)
                {
                    const u64 bucket = std::min<u64>(count - 1, static_cast<u64>(count) * index / total);
                    peaks[static_cast<usize>(bucket)] = std::max(peaks[static_cast<usize>(bucket)], peak);
                }
                else
                    framePeaks.PushBack(peak);
            }
        });
        if (!opened || index == 0)
        {
            peaks.Clear();
            return false;
        }
        if (total == 0)
            for (usize j = 0; j < framePeaks.Size(); ++j)
            {
                const u64 bucket = std::min<u64>(count - 1, static_cast<u64>(j) * count / framePeaks.Size());
                peaks[static_cast<usize>(bucket)] = std::max(peaks[static_cast<usize>(bucket)], framePeaks[j]);
            }
        // Float audio can go above full scale, so the peaks are capped at 1.
        for (usize i = 0; i < peaks.Size(); ++i)
            peaks[i] = std::min(peaks[i], 1.0f);
        return true;
    }

    bool EncodePcm16Wav(core::Span<const i16> samples, u32 channels, u32 sampleRate, core::Array<u8>& out)
    {
        // Refusals come before out is touched, so it keeps its old contents. An empty span passes
        // and gives a bare 44-byte header.
        if (channels == 0 || sampleRate == 0 || samples.Size() % channels != 0)
            return false;
        const u64 dataBytes = static_cast<u64>(samples.Size()) * 2;
        const u64 byteRate = static_cast<u64>(channels) * sampleRate * 2;
        // Both size fields and the byte rate are 32-bit: refuse what they cannot hold.
        if (dataBytes + 36 > 0xFFFFFFFFull || byteRate > 0xFFFFFFFFull || channels * 2ull > 0xFFFFull)
            return false;
        out.Clear();
        out.Reserve(static_cast<usize>(44 + dataBytes));
        // Sending the low byte first gives little-endian fields whatever the host's byte order.
        auto put32 = [&](u64 v) {
            for (u32 i = 0; i < 4; ++i)
                out.PushBack(static_cast<u8>(v >> (8 * i)));
        };
        auto put16 = [&](u32 v) {
            out.PushBack(static_cast<u8>(v));
            out.PushBack(static_cast<u8>(v >> 8));
        };
        auto tag = [&](const char* t) {
            for (u32 i = 0; i < 4; ++i)
                out.PushBack(static_cast<u8>(t[i]));
        };
        tag("RIFF");
        // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36. Samples take 2
        // bytes each, so the data size is even and needs no pad byte.
        put32(36 + dataBytes);
        tag("WAVE");
        tag("fmt ");
        put32(16);
        put16(1);
        put16(channels);
        put32(sampleRate);
        put32(byteRate);
        put16(channels * 2);
        put16(16);
        tag("data");
        put32(dataBytes);
        for (usize i = 0; i < samples.Size(); ++i)
            put16(static_cast<u16>(samples[i]));
        return true;
    }

    // The address becomes 16 hex digits, so with the terminator a prefix of up to 47 characters
    // fits. A longer one is cut by snprintf and pushes address digits out, after which keys may
    // coincide.
    void FormatClipKey(char (&buffer)[64], const char* prefix, const void* address)
    {
        std::snprintf(buffer, sizeof(buffer), "%s%016llx", prefix,
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    }
} // namespace audio
