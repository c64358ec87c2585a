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

        // Once a frame: clamps dt to [0, 0.25], ramps silenced scene mixes, pumps the graph in Null
        // mode and frees the voices and tails whose sounds ended.
        void Update(f32 dt);
        // Stops the playback device (nothing else changes in Null mode).
        void PauseDevice();
        // Restarts the playback device.
        void ResumeDevice();
        // Stores max(volume, 0) as the endpoint's volume.
        void SetMasterVolume(f32 volume);
        // The stored master volume.
        f32 MasterVolume() const;
        // Moves listener `index` (ignored at or beyond the listener count).
        void SetListener(u32 index, core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity);
        // SetListener for listener 0.
        void SetMainListener(core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity);
        // Lets listener `index` be chosen by the spatializer, or not.
        void SetListenerEnabled(u32 index, bool enabled);
        // The placement and enabled flag of listener `index`; false (and `out` left alone) at or
        // beyond the listener count.
        bool GetListener(u32 index, ListenerState& out) const;
        // Listeners of the spatializer (1 to 4; 0 when not running).
        u32 ListenerCount() const;
        // True when running headless.
        bool IsNullMode() const;
        // True between PauseDevice and ResumeDevice.
        bool IsDevicePaused() const;
        // False when the engine could not start; every operation then does nothing.
        bool IsRunning() const;
        // The graph's sample rate (0 when not running).
        u32 SampleRate() const;
        // Sum of the clamped frame times.
        f64 Clock() const;
        // Test hook: renders `frames` stereo frames through the same path as the Null-mode pump.
        void RenderForTest(f32* out, u64 frames);

        // Starts a voice of the clip; the invalid handle on any failure.
        VoiceHandle Play(const core::Ref<AudioClip>& clip, const PlayParams& params);
        // Cross-fades the scene mix's (or the global) music to the clip, looping on the Music bus.
        VoiceHandle PlayMusic(const core::Ref<AudioClip>& clip, f32 crossFadeSeconds, f32 volume, u64 sceneMixId);
        // Fades out and forgets the music voice.
        void StopMusic(f32 fadeSeconds, u64 sceneMixId);
        // The stored music handle (invalid when none).
        VoiceHandle MusicVoice(u64 sceneMixId) const;
        // StopWithFade with 0 seconds.
        void Stop(VoiceHandle handle);
        // Fades a voice out over at least the stop fade; a paused voice is freed at once.
        void StopWithFade(VoiceHandle handle, f32 seconds);
        // Stop for every live voice.
        void StopAll();
        // Stop for every live voice of a source mix.
        void StopAllInSourceMix(u64 sourceMixId);
        // Fades a scene mix's voices over exactly fadeSeconds, clears its music and unpauses it.
        void StopScene(u64 sceneMixId, f32 fadeSeconds);
        // Pauses or resumes a voice with the stop fade.
        void SetVoicePaused(VoiceHandle handle, bool paused);
        // Sets or fades the voice's volume (not finite: 0).
        void SetVoiceVolume(VoiceHandle handle, f32 volume, f32 seconds);
        // Sets or fades the voice's pitch (0.01 to kMaxPitch; not a number: 0.01).
        void SetVoicePitch(VoiceHandle handle, f32 pitch, f32 seconds);
        // Pan of a voice that is not spatial.
        void SetVoicePan(VoiceHandle handle, f32 pan);
        // Turns looping on or off.
        void SetVoiceLooping(VoiceHandle handle, bool loop);
        // Moves a voice (components that are not finite read as 0).
        void SetVoicePosition(VoiceHandle handle, core::Float3 position, core::Float3 velocity);
        // Level of a voice's reverb send, clamped to [0, 1]; only for voices with a send.
        void SetVoiceReverbSend(VoiceHandle handle, f32 level);
        // True when the handle names a live voice.
        bool IsVoiceValid(VoiceHandle handle) const;
        // True only while the voice is Playing.
        bool IsVoicePlaying(VoiceHandle handle) const;
        // Fills info; false (and the defaults) for a stale handle.
        bool GetVoiceInfo(VoiceHandle handle, VoiceInfo& info) const;
        // Voices that are not Free.
        u32 ActiveVoiceCount() const;
        // Stolen voices still fading out.
        u32 TailCount() const;

        // Registers the clip's data ("dclip:", and "dclipm:" when wantMono); false when it does not decode.
        bool EnsureClipRegistered(const core::Ref<AudioClip>& clip, bool wantMono);
        // Whether a clip data name is registered.
        bool IsClipKeyRegistered(const char* key) const;
        // How many times clip payloads were decoded.
        u32 DecodeCount() const;

        // Stores max(volume, 0) for a fixed bus (index 0 to 3, others ignored).
        void SetBusVolume(u8 bus, f32 volume);
        // Mutes or unmutes a fixed bus.
        void SetBusMuted(u8 bus, bool muted);
        // The stored volume (0 for an invalid index).
        f32 BusVolume(u8 bus) const;
        // The mute flag (false for an invalid index).
        bool IsBusMuted(u8 bus) const;
        // Nodes in a fixed bus's effect chain.
        u32 BusEffectCount(u8 bus) const;
        // The fixed bus a voice of this bus value plays on: the value below 4, else Effects.
        static u8 VoiceBusIndex(u8 value) { return value < 4 ? value : 1; }

        // Index of the custom bus of exactly that name, or -1.
        i32 FindCustomBus(core::StringView name) const;
        // True when the custom bus exists.
        bool HasCustomBus(core::StringView name) const { return FindCustomBus(name) >= 0; }
        // Number of custom buses.
        u32 CustomBusCount() const;
        // Stores max(volume, 0) for a custom bus (unknown names change nothing).
        void SetCustomBusVolume(core::StringView name, f32 volume);
        // Mutes or unmutes a custom bus.
        void SetCustomBusMuted(core::StringView name, bool muted);
        // The custom bus's volume (0 when absent).
        f32 CustomBusVolume(core::StringView name) const;
        // The custom bus's mute flag (false when absent).
        bool IsCustomBusMuted(core::StringView name) const;
        // Nodes in a custom bus's effect chain (0 when absent).
        u32 CustomBusEffectCount(core::StringView name) const;
        // The parent a custom bus feeds: a custom bus index, else -1 and the fixed bus in parentFixed.
        i32 CustomBusParent(core::StringView name, u8& parentFixed) const;
        // Applies fixed bus settings and effects, then creates, parents and removes custom buses.
        void ApplyBusLayout(const AudioBusLayout& layout);

        // A new scene mix (one per game); 0 when not running.
        u64 CreateSceneMix();
        // Destroys a scene mix, its source mixes and its voices.
        void DestroySceneMix(u64 id);
        // True when the scene mix exists.
        bool HasSceneMix(u64 id) const;
        // Stores a scene mix's fixed bus volume and pushes its gains.
        void SetSceneBusVolume(u64 id, u8 bus, f32 volume);
        // Stores a scene mix's fixed bus mute and pushes its gains.
        void SetSceneBusMuted(u64 id, u8 bus, bool muted);
        // The stored volume (1 when unknown).
        f32 SceneBusVolume(u64 id, u8 bus) const;
        // The stored mute (false when unknown).
        bool IsSceneBusMuted(u64 id, u8 bus) const;
        // Stores the scene mix's master volume and pushes its gains.
        void SetSceneMasterVolume(u64 id, f32 volume);
        // Stores the scene mix's volume for a custom bus name and pushes its gains.
        void SetSceneCustomBusVolume(u64 id, core::StringView name, f32 volume);
        // Stores the scene mix's mute for a custom bus name and pushes its gains.
        void SetSceneCustomBusMuted(u64 id, core::StringView name, bool muted);
        // The scene mix's volume for a custom bus name (1 without a setting).
        f32 SceneCustomBusVolume(u64 id, core::StringView name) const;
        // The scene mix's mute for a custom bus name (false without a setting).
        bool IsSceneCustomBusMuted(u64 id, core::StringView name) const;
        // Whether the scene mix holds a setting for the custom bus name.
        bool HasSceneCustomBusSetting(u64 id, core::StringView name) const;
        // The custom bus names the scene mix holds settings for (0 when unknown).
        u32 SceneCustomBusSettingCount(u64 id) const;
        // Silences a scene mix (ramped over 0.1 s by Update), or lets it be heard.
        void SetSceneMixSilenced(u64 id, bool silenced);
        // The silenced flag.
        bool IsSceneMixSilenced(u64 id) const;
        // Pauses or resumes the scene mix's groups with the stop fade.
        void SetScenePaused(u64 id, bool paused);
        // The paused flag.
        bool IsScenePaused(u64 id) const;
        // The gain the scene mix's group of a fixed bus has (-1 when that group does not exist).
        f32 SceneGroupGain(u64 id, u8 bus) const;
        // A new source mix (one per scene) under a scene mix; 0 when not running.
        u64 CreateSourceMix(u64 sceneMixId);
        // Destroys a source mix, its voices and its reverbs.
        void DestroySourceMix(u64 id);
        // True when the source mix exists.
        bool HasSourceMix(u64 id) const;
        // Pauses or resumes the source mix's groups with the stop fade.
        void SetSourceMixPaused(u64 id, bool paused);
        // The paused flag.
        bool IsSourceMixPaused(u64 id) const;
        // Inserts (once) or updates the source mix's zone reverb on its Effects group.
        void SetSourceMixReverb(u64 id, const ReverbParams& params);
        // The zone reverb's wet level (0 when unknown).
        f32 SourceMixReverbWet(u64 id) const;
        // True once the zone reverb is inserted.
        bool HasSourceMixZoneReverb(u64 id) const;

        // The engine's state (private to the module).
        struct Impl;

    private:
        friend struct AudioVfs;
        Impl* m_impl;
    };
} // namespace audio
