#pragma once
// Plain records of the audio engine: handles, play requests, the creation record, voice queries,
// reverb parameters and the bus layout the engine applies.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"

namespace core
{
    class FileSystem;
}

namespace audio
{
    // The four fixed buses.
    enum class AudioBus : u8
    {
        Master = 0,
        Effects = 1,
        Music = 2,
        UI = 3,
    };

    // Distance attenuation models of spatial voices.
    enum class AudioAttenuationModel : u8
    {
        None = 0,
        Inverse = 1,
        Linear = 2,
        Exponential = 3,
    };

    // Kinds of bus effect.
    enum class BusEffectKind : u8
    {
        None = 0,
        LowPass = 1,
        HighPass = 2,
        Delay = 3,
        Reverb = 4,
    };

    // A voice: pool slot and the slot's generation when it started; passed as one 64-bit value.
    struct VoiceHandle
    {
        u32 slot = 0xFFFFFFFFu;
        u32 generation = 0;

        bool IsValid() const { return slot != 0xFFFFFFFFu; }
        u64 ToU64() const { return (static_cast<u64>(generation) << 32) | slot; }
        static VoiceHandle FromU64(u64 value) { return {static_cast<u32>(value), static_cast<u32>(value >> 32)}; }
        friend bool operator==(const VoiceHandle& a, const VoiceHandle& b) { return a.slot == b.slot && a.generation == b.generation; }
    };

    // Highest sample rate the engine mixes at or plays a clip from, in hertz.
    constexpr u32 kMaxSampleRate = 768000;

    // Creation record of AudioEngine (copied whole).
    struct AudioEngineDesc
    {
        bool forceNullMode = false;
        u32 memoryVoiceCount = 64;
        u32 streamVoiceCount = 8;
        u32 nullSampleRate = 48000; // 0 means 48000; above kMaxSampleRate the engine does not start
        u32 listenerCount = 1;
        f32 stopFadeSeconds = 0.01f;
        f32 stealFadeSeconds = 0.03f;
        u32 maxTails = 8;
        f32 retriggerWindowSeconds = 1.0f / 30.0f;
        core::FileSystem* fileSystem = nullptr; // not owned
    };

    // Highest pitch factor of a voice (four octaves up); higher requests are capped to it.
    constexpr f32 kMaxPitch = 16.0f;

    // Request record of AudioEngine::Play.
    struct PlayParams
    {
        u8 bus = 1;
        core::WideString customBus;
        f32 volume = 1.0f;
        f32 pitch = 1.0f;
        f32 pan = 0.0f;
        bool loop = false;
        u8 priority = 128;
        u64 sourceMixId = 0;
        u64 sceneMixId = 0;
        bool startPaused = false;
        bool retriggerGuard = true;
        f32 reverbSend = 0.0f;
        bool spatial = false;
        f32 distanceLowpassHz = 4000.0f;
        core::Float3 position;
        core::Float3 velocity;
        f32 minDistance = 1.0f;
        f32 maxDistance = 100.0f;
        u8 attenuationModel = 1;
        f32 rolloff = 1.0f;
        f32 dopplerFactor = 1.0f;
        f32 coneInnerDegrees = 360.0f;
        f32 coneOuterDegrees = 360.0f;
        f32 coneOuterGain = 0.0f;
    };

    // What AudioEngine::GetVoiceInfo reports.
    struct VoiceInfo
    {
        bool valid = false;
        bool playing = false;
        bool paused = false;
        bool stopping = false;
        bool spatial = false;
        f32 volume = 1.0f;
        f32 pitch = 1.0f;
        u8 bus = 1;
        core::WideString customBusName;
        u8 priority = 0;
        core::Float3 position;
        core::Float3 velocity;
        f32 lastCutoffHz = 0.0f;
        f32 cursorSeconds = 0.0f;
        f32 sendLevel = 0.0f;
    };

    // One listener of the spatializer as the engine holds it.
    struct ListenerState
    {
        core::Float3 position;
        core::Float3 forward{0.0f, 0.0f, -1.0f};
        core::Float3 up{0.0f, 1.0f, 0.0f};
        core::Float3 velocity;
        bool enabled = true;
    };

    // Reverb settings; a negative dryLevel makes the dry level 1 - wet.
    struct ReverbParams
    {
        f32 roomSize = 0.5f;
        f32 damping = 0.5f;
        f32 wetLevel = 0.4f;
        f32 dryLevel = -1.0f;
    };

    // One effect of a bus chain.
    struct AudioBusEffectDesc
    {
        u8 kind = 0;
        f32 frequencyHz = 1000.0f;
        f32 delaySeconds = 0.25f;
        f32 delayDecay = 0.3f;
        f32 roomSize = 0.6f;
        f32 damping = 0.4f;
        f32 wetLevel = 0.4f;
    };

    // A fixed bus of a layout.
    struct AudioBusDesc
    {
        f32 volume = 1.0f;
        bool muted = false;
        core::Array<AudioBusEffectDesc> effects;
    };

    // A custom bus of a layout.
    struct AudioCustomBusDesc
    {
        core::WideString name;
        core::WideString parent;
        f32 volume = 1.0f;
        bool muted = false;
        core::Array<AudioBusEffectDesc> effects;
    };

    // A bus layout: the four fixed buses in AudioBus order, then the custom buses.
    struct AudioBusLayout
    {
        AudioBusDesc buses[4];
        core::Array<AudioCustomBusDesc> customBuses;
    };
} // namespace audio
