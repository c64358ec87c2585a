#pragma once
// AudioEngine: the mixer of the audio module. It owns the voice pool, the clip cache and streamed
// clips, the four fixed buses and the custom buses with their effect chains, the per-game scene
// mixes and per-scene source mixes, and the output: an SDL playback device, or Null mode where
// Update pulls the graph itself and voices advance silently.

#include "Audio/AudioTypes.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"

namespace audio
{
    class AudioClip;
    struct AudioVfs;

    // The engine; every operation is main-thread only and does nothing (queries give defaults)
    // when the engine failed to start.
    class AudioEngine
    {
    public:
        // Allocates the engine through `allocator`; it allocates its records through `engineAllocator`.
        // Never null unless the allocation failed; a failed start shows in the log only.
        static core::UniquePtr<AudioEngine> Create(core::Allocator* allocator, core::Allocator* engineAllocator,
                                                   const AudioEngineDesc& desc);
        AudioEngine(core::Allocator* allocator, const AudioEngineDesc& desc);
        ~AudioEngine();
        AudioEngine(const AudioEngine&) = delete;
        AudioEngine& operator=(const AudioEngine&) = delete;

        // Core.
        void Update(f32 dt);
        void PauseDevice();
        void ResumeDevice();
        void SetMasterVolume(f32 volume);
        f32 MasterVolume() const;
        void SetListener(u32 index, core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity);
        void SetMainListener(core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity);
        void SetListenerEnabled(u32 index, bool enabled);
        u32 ListenerCount() const;
        bool IsNullMode() const;
        bool IsDevicePaused() const;
        bool IsRunning() const;
        u32 SampleRate() const;
        f64 Clock() const;
        // Test hook: renders `frames` stereo frames through the same path as the Null-mode pump.
        void RenderForTest(f32* out, u64 frames);

        // Voices.
        VoiceHandle Play(const core::Ref<AudioClip>& clip, const PlayParams& params);
        VoiceHandle PlayMusic(const core::Ref<AudioClip>& clip, f32 crossFadeSeconds, f32 volume, u64 sceneMixId);
        void StopMusic(f32 fadeSeconds, u64 sceneMixId);
        VoiceHandle MusicVoice(u64 sceneMixId) const;
        void Stop(VoiceHandle handle);
        void StopWithFade(VoiceHandle handle, f32 seconds);
        void StopAll();
        void StopAllInSourceMix(u64 sourceMixId);
        void StopScene(u64 sceneMixId, f32 fadeSeconds);
        void SetVoicePaused(VoiceHandle handle, bool paused);
        void SetVoiceVolume(VoiceHandle handle, f32 volume, f32 seconds);
        void SetVoicePitch(VoiceHandle handle, f32 pitch, f32 seconds);
        void SetVoicePan(VoiceHandle handle, f32 pan);
        void SetVoiceLooping(VoiceHandle handle, bool loop);
        void SetVoicePosition(VoiceHandle handle, core::Float3 position, core::Float3 velocity);
        void SetVoiceReverbSend(VoiceHandle handle, f32 level);
        bool IsVoiceValid(VoiceHandle handle) const;
        bool IsVoicePlaying(VoiceHandle handle) const;
        bool GetVoiceInfo(VoiceHandle handle, VoiceInfo& info) const;
        u32 ActiveVoiceCount() const;
        u32 TailCount() const;

        // Clip cache: registers the clip's data ("dclip:", and "dclipm:" when wantMono); false when
        // it does not decode.
        bool EnsureClipRegistered(const core::Ref<AudioClip>& clip, bool wantMono);
        // Whether a clip data name is registered.
        bool IsClipKeyRegistered(const char* key) const;
        // How many times clip payloads were decoded.
        u32 DecodeCount() const;

        // Fixed buses.
        void SetBusVolume(u8 bus, f32 volume);
        void SetBusMuted(u8 bus, bool muted);
        f32 BusVolume(u8 bus) const;
        bool IsBusMuted(u8 bus) const;
        u32 BusEffectCount(u8 bus) const;
        static u8 VoiceBusIndex(u8 value) { return value < 4 ? value : 1; }

        // Custom buses.
        i32 FindCustomBus(core::StringView name) const;
        bool HasCustomBus(core::StringView name) const { return FindCustomBus(name) >= 0; }
        u32 CustomBusCount() const;
        void SetCustomBusVolume(core::StringView name, f32 volume);
        void SetCustomBusMuted(core::StringView name, bool muted);
        f32 CustomBusVolume(core::StringView name) const;
        bool IsCustomBusMuted(core::StringView name) const;
        u32 CustomBusEffectCount(core::StringView name) const;
        // The parent a custom bus feeds: a custom bus index, else -1 and the fixed bus in parentFixed.
        i32 CustomBusParent(core::StringView name, u8& parentFixed) const;
        void ApplyBusLayout(const AudioBusLayout& layout);

        // Scene mixes (one per game) and source mixes (one per scene).
        u64 CreateSceneMix();
        void DestroySceneMix(u64 id);
        bool HasSceneMix(u64 id) const;
        void SetSceneBusVolume(u64 id, u8 bus, f32 volume);
        void SetSceneBusMuted(u64 id, u8 bus, bool muted);
        f32 SceneBusVolume(u64 id, u8 bus) const;
        bool IsSceneBusMuted(u64 id, u8 bus) const;
        void SetSceneMasterVolume(u64 id, f32 volume);
        void SetSceneCustomBusVolume(u64 id, core::StringView name, f32 volume);
        void SetSceneCustomBusMuted(u64 id, core::StringView name, bool muted);
        f32 SceneCustomBusVolume(u64 id, core::StringView name) const;
        bool IsSceneCustomBusMuted(u64 id, core::StringView name) const;
        void SetSceneMixSilenced(u64 id, bool silenced);
        bool IsSceneMixSilenced(u64 id) const;
        void SetScenePaused(u64 id, bool paused);
        bool IsScenePaused(u64 id) const;
        // The gain the scene mix's group of a fixed bus has (-1 when that group does not exist).
        f32 SceneGroupGain(u64 id, u8 bus) const;
        u64 CreateSourceMix(u64 sceneMixId);
        void DestroySourceMix(u64 id);
        bool HasSourceMix(u64 id) const;
        void SetSourceMixPaused(u64 id, bool paused);
        bool IsSourceMixPaused(u64 id) const;
        void SetSourceMixReverb(u64 id, const ReverbParams& params);
        f32 SourceMixReverbWet(u64 id) const;
        bool HasSourceMixZoneReverb(u64 id) const;

        struct Impl;

    private:
        friend struct AudioVfs;
        Impl* m_impl;
    };
} // namespace audio
