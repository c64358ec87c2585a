#pragma once
// libsndfile virtual IO over a block of memory or an engine stream.

#include "Core/IO/Stream.h"

#include <sndfile.h>

namespace audio::detail
{
    // Largest magnitude a decoded sample keeps; float containers may hold anything.
    constexpr f32 kMaxSampleMagnitude = 64.0f;

    // Replaces non-finite samples with 0 and clamps the rest to +-kMaxSampleMagnitude, so that
    // nothing a file holds can turn the mix into infinities or NaNs.
    inline void SanitizeSamples(f32* samples, usize count)
    {
        for (usize i = 0; i < count; ++i)
        {
            const f32 v = samples[i];
            samples[i] = (v > -kMaxSampleMagnitude && v < kMaxSampleMagnitude) ? v
                         : v >= kMaxSampleMagnitude                            ? kMaxSampleMagnitude
                         : v <= -kMaxSampleMagnitude                           ? -kMaxSampleMagnitude
                                                                               : 0.0f;
        }
    }

    // A read-only memory file.
    struct MemoryFile
    {
        const u8* data;
        sf_count_t size;
        sf_count_t position = 0;
    };

    // The callbacks for a MemoryFile passed as user data.
    SF_VIRTUAL_IO& MemoryIo();
    // The callbacks for a core::Stream passed as user data.
    SF_VIRTUAL_IO& StreamIo();

    // An open libsndfile handle, closed on destruction.
    struct SndFile
    {
        SNDFILE* file = nullptr;
        SF_INFO info{};
        SndFile() = default;
        SndFile(const SndFile&) = delete;
        SndFile& operator=(const SndFile&) = delete;
        ~SndFile()
        {
            if (file != nullptr)
                sf_close(file);
        }
        // Opens for reading; false when the content is not recognised or describes no audio.
        bool Open(SF_VIRTUAL_IO& io, void* user);
    };
} // namespace audio::detail
