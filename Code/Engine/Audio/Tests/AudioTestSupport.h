/*
 * Builds audio test input in memory, so that tests need no sound files of their own. Sine makes
 * interleaved samples, Encode turns them into the bytes of a sound file by pointing libsndfile at
 * a WriteBuffer through WriteIo, and MakeClip wraps such bytes as a clip. BytesSource serves
 * encoded bytes as a stream instead. LogCapture is separate: it collects log lines for as long as
 * it lives.
 */
#pragma once
// Helpers of the audio tests: a log recorder, encoders writing fixtures with libsndfile, clips.

#include "Audio/AudioClip.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace audio::test
{
    // Records "Level|Category|message" lines while alive.
    class LogCapture final : public core::LogSink
    {
    public:
        LogCapture() { core::Logger::Get().AddSink(this); }
        // The destructor body runs before the members are destroyed, so the logger has let go of
        // this sink while lines still exists.
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The strings are built from pointer and length, so the views need no terminating
            // zero.
            lines.push_back(std::string(core::LogLevelName(level)) + "|" + std::string(category.Data(), category.Size()) + "|" +
                            std::string(message.Data(), message.Size()));
        }
        // Counts exact matches of the whole line, so level, category and message must all agree.
        usize Count(const std::string& line) const
        {
            usize n = 0;
            for (const std::string& l : lines)
                n += l == line ? 1 : 0;
            return n;
        }
        std::vector<std::string> lines;
    };

    // A growable memory file for libsndfile's writer.
    struct WriteBuffer
    {
        std::vector<u8> bytes;
        sf_count_t position = 0;
    };

    // The callbacks keep no state of their own: libsndfile hands each one the WriteBuffer given to
    // sf_open_virtual, so one static table serves all buffers. It is returned as a mutable
    // reference because sf_open_virtual takes a non-const pointer.
    inline SF_VIRTUAL_IO& WriteIo()
    {
        static SF_VIRTUAL_IO io{
            [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<WriteBuffer*>(u)->bytes.size()); },
            [](sf_count_t offset, int whence, void* u) -> sf_count_t {
                auto* b = static_cast<WriteBuffer*>(u);
                // Offsets count from the current position, from the end, or from 0 for SEEK_SET.
                const sf_count_t base = whence == SEEK_CUR ? b->position : whence == SEEK_END ? static_cast<sf_count_t>(b->bytes.size()) : 0;
                b->position = base + offset;
                return b->position;
            },
            [](void* ptr, sf_count_t count, void* u) -> sf_count_t {
                auto* b = static_cast<WriteBuffer*>(u);
                const sf_count_t left = static_cast<sf_count_t>(b->bytes.size()) - b->position;
                // Clamps the read to what is left: with 10 bytes, position 8 and count 4, two
                // bytes are read. A position past the end leaves a negative rest, which gives 0.
                const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
                if (n > 0)
                    std::memcpy(ptr, b->bytes.data() + b->position, static_cast<size_t>(n));
                b->position += n;
                return n;
            },
            [](const void* ptr, sf_count_t count, void* u) -> sf_count_t {
                auto* b = static_cast<WriteBuffer*>(u);
                // Grows the buffer only when the write passes its end. Going back to overwrite a
                // header therefore keeps the bytes behind it.
                if (static_cast<sf_count_t>(b->bytes.size()) < b->position + count)
                    b->bytes.resize(static_cast<size_t>(b->position + count));
                std::memcpy(b->bytes.data() + b->position, ptr, static_cast<size_t>(count));
                b->position += count;
                return count;
            },
            [](void* u) -> sf_count_t { return static_cast<WriteBuffer*>(u)->position; }};
        return io;
    }

    // Encodes interleaved floats in a libsndfile format (SF_FORMAT_WAV | SF_FORMAT_FLOAT, ...).
    inline std::vector<u8> Encode(int format, const std::vector<f32>& samples, u32 channels, u32 rate)
    {
        WriteBuffer buffer;
        SF_INFO info{};
        info.channels = static_cast<int>(channels);
        info.samplerate = static_cast<int>(rate);
        info.format = format;
        SNDFILE* file = sf_open_virtual(&WriteIo(), SFM_WRITE, &info, &buffer);
        if (file == nullptr)
            return {};
        // The writef call counts frames, not floats, hence the division by the channel count.
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
        // Closing completes the header and flushes the data through the callbacks, so the bytes
        // are complete only after this call.
        sf_close(file);
        return buffer.bytes;
    }

    // Writes the same value to each channel of a frame. At 300 Hz and a rate of 44100 one period
    // is 147 frames.
    inline std::vector<f32> Sine(f32 hz, f32 amplitude, u32 rate, u64 frames, u32 channels = 1)
    {
        std::vector<f32> out(frames * channels);
        for (u64 i = 0; i < frames; ++i)
            for (u32 c = 0; c < channels; ++c)
                out[i * channels + c] = amplitude * std::sin(6.283185307f * hz * static_cast<f32>(i) / static_cast<f32>(rate));
        return out;
    }

    // The clip holds an encoded WAV file, not bare samples. Float format keeps the sample values
    // as they are, with no rounding to integers. For 9600 mono samples at 48000 the frame count is
    // 9600 and the duration 0.2 s.
    inline core::Ref<AudioClip> MakeClip(const std::vector<f32>& samples, u32 channels, u32 rate)
    {
        core::Ref<AudioClip> clip = core::MakeRef<AudioClip>(core::DefaultAllocator());
        const std::vector<u8> bytes = Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples, channels, rate);
        for (u8 b : bytes)
            clip->data.PushBack(b);
        clip->channels = channels;
        clip->sampleRate = rate;
        clip->frameCount = samples.size() / channels;
        clip->durationSeconds = static_cast<f32>(clip->frameCount) / static_cast<f32>(rate);
        return clip;
    }
    // A stream source over bytes held by the test.
    class BytesSource final : public AudioClipStreamSource
    {
    public:
        explicit BytesSource(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}
        // Each call builds a new stream from the held bytes, so opening again starts from the
        // first byte.
        core::UniquePtr<core::Stream> Open() override
        {
            auto stream = core::MakeUnique<core::MemoryStream>(core::DefaultAllocator());
            stream->Write(m_bytes.data(), m_bytes.size());
            // Writing leaves the position at the end, where a reader would find nothing.
            stream->Seek(0, core::SeekOrigin::Begin);
            return core::UniquePtr<core::Stream>(std::move(stream));
        }

    private:
        std::vector<u8> m_bytes;
    };
} // namespace audio::test
