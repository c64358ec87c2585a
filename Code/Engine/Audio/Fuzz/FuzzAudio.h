#pragma once
// Shared pieces of the audio fuzz targets.

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Core/IO/Stream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// libsndfile 1.2 leaves the Vorbis decoder's setup behind when an Ogg stream breaks off while it is
// being opened; that leak belongs to the library, not to the reader under test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\nleak:libogg.so\n";
}

namespace fuzz
{
    inline void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "audio fault: %s\n", what);
        std::abort();
    }

    // A small Null-mode engine at a low rate.
    inline core::UniquePtr<audio::AudioEngine> MakeNullEngine()
    {
        audio::AudioEngineDesc desc;
        desc.forceNullMode = true;
        desc.nullSampleRate = 8000;
        desc.memoryVoiceCount = 4;
        desc.streamVoiceCount = 2;
        desc.maxTails = 2;
        return audio::AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }

    // One engine for the whole run.
    inline audio::AudioEngine& NullEngine()
    {
        static core::UniquePtr<audio::AudioEngine> engine = MakeNullEngine();
        return *engine;
    }

    // Renders a few blocks and checks every sample is finite.
    inline void RenderFinite(audio::AudioEngine& engine, u64 frames)
    {
        static f32 out[2048 * 2];
        while (frames > 0)
        {
            const u64 n = frames < 2048 ? frames : 2048;
            engine.RenderForTest(out, n);
            for (u64 i = 0; i < n * 2; ++i)
                Require(std::isfinite(out[i]), "non-finite sample in the mix");
            frames -= n;
        }
    }

    // Opens a stream over bytes owned by the caller.
    class BytesStreamSource final : public audio::AudioClipStreamSource
    {
    public:
        BytesStreamSource(const u8* data, size_t size) : m_data(data), m_size(size) {}
        core::UniquePtr<core::Stream> Open() override
        {
            auto stream = core::MakeUnique<core::MemoryStream>(core::DefaultAllocator());
            stream->Write(m_data, m_size);
            stream->Seek(0, core::SeekOrigin::Begin);
            return core::UniquePtr<core::Stream>(std::move(stream));
        }

    private:
        const u8* m_data;
        size_t m_size;
    };
} // namespace fuzz
