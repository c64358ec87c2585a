#pragma once
// The sound clip product: its description, its encoded bytes (or, for a streamed clip, the source
// that opens its data file) as the engine plays it.

#include "Audio/AudioDecode.h"
#include "Core/Memory/Allocator.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"

namespace core
{
    class Stream;
}

namespace audio
{
    // Opens a new stream over a streamed clip's data each time the engine starts playing it.
    class AudioClipStreamSource
    {
    public:
        virtual ~AudioClipStreamSource() = default;
        // A new stream over the clip's data, or empty when it cannot be opened.
        virtual core::UniquePtr<core::Stream> Open() = 0;
    };

    // A loaded sound clip; shared by the resource handle, the engine's clip cache, voices and cues.
    class AudioClip final : public core::Object
    {
        CORE_REFLECTED_OBJECT(AudioClip, "rtti::audio")

        AudioClip() = default;

        u32 channels = 0;
        u32 sampleRate = 0;
        u64 frameCount = 0;
        f32 durationSeconds = 0.0f;
        f32 gain = 1.0f;
        bool loop = false;
        u64 loopStartFrame = 0;
        u64 loopEndFrame = 0;
        bool stream = false;
        bool keepCompressed = false;
        // The whole "data" file; empty for a streamed clip.
        core::Array<u8> data;
        // Set for a streamed clip only; owned.
        core::UniquePtr<AudioClipStreamSource> streamSource;

        // A view of data.
        EncodedAudio PayloadBytes() const { return {data.Data(), data.Size()}; }
    };
} // namespace audio
