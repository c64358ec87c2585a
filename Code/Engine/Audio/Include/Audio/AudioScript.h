#pragma once
// The audio module's script surface (reflection namespace rtti::engine::audio): the static
// `Audio` facade for fire-and-forget sound, music, buses and voices; `VoiceHandle` as a script
// value; `SceneAudio`, the scene-bound value behind the script Scene's "audio" property, which
// drives an entity's AudioSourceComponent. Every body only forwards: it finds the AudioSubsystem,
// its engine, the resource manager and the running Game's scene mix through the calling thread's
// script context, and does nothing (or answers a neutral value) without them. Main thread only.

#include "Audio/AudioTypes.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Vector.h"
#include "Core/Object.h"
#include "Core/Result.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace resource
{
    class ResourceManager;
} // namespace resource

namespace audio
{
    class AudioSubsystem;
    class AudioEngine;

    // What the script bodies reach through the calling thread's script context.
    // Custom bus names a game's scripts may hold settings for in its scene mix: far more than a
    // project's bus layout names, so that a script naming buses it makes up cannot grow the table
    // without bound. Settings already held are always changed.
    inline constexpr u32 kMaxScriptBusSettings = 1024;

    struct ScriptAudioServices
    {
        // The running subsystem, or null.
        static AudioSubsystem* Subsystem();
        // The subsystem's engine, null before its Init and after its Deinit.
        static AudioEngine* Engine();
        // The run's resource manager, or null.
        static resource::ResourceManager* Resources();
        // The scene mix of the Game whose script runs (made on first use), 0 without one.
        static u64 SceneMix();
    };

    // Static members only. Content by asset id or content path; buses by AudioBus (numbers follow
    // the engine's one enum rule) or by name (fixed names ignore ASCII case, others are custom).
    class Audio final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Audio";
        static constexpr const char* kReflectedNamespace = "rtti::engine::audio";
        static void DescribeType(core::TypeBuilder<Audio>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<Audio>(); }

        static VoiceHandle PlayOneShot(core::Guid clip, AudioBus bus, f32 volume, f32 pitch);
        static VoiceHandle PlayOneShot3D(core::Guid clip, core::Float3 position);
        static VoiceHandle PlayCue(core::Guid cue, AudioBus bus);
        static VoiceHandle PlayCue3D(core::Guid cue, core::Float3 position);
        static VoiceHandle PlayMusic(core::Guid clip, f32 crossFadeSeconds, f32 volume);
        // Volumes are clamped to 0..4 first.
        static void SetBusVolume(AudioBus bus, f32 volume);
        static f32 BusVolume(AudioBus bus);
        // OutOfMemory, changing nothing, for a bus name over script::kMaxScriptNameBytes or a new
        // custom bus name past kMaxScriptBusSettings in the game's scene mix.
        static core::ErrorCode SetNamedBusVolume(core::WideString bus, f32 volume);
        static f32 NamedBusVolume(core::WideString bus);
        static core::ErrorCode SetBusMuted(core::WideString bus, bool muted);
        static bool BusMuted(core::WideString bus);
        static void StopMusic(f32 fadeSeconds);
        static VoiceHandle MusicVoice();
        static bool IsVoicePlaying(VoiceHandle voice);
        static void StopVoice(VoiceHandle voice, f32 fadeSeconds);
        static void SetVoicePaused(VoiceHandle voice, bool paused);
        static void SetVoiceVolume(VoiceHandle voice, f32 volume, f32 seconds);
        static void SetVoicePitch(VoiceHandle voice, f32 pitch, f32 seconds);
        static bool PlayOneShotPath(core::WideString path);
        static bool PlayOneShot3DPath(core::WideString path, f32 x, f32 y, f32 z);
        static bool PlayCuePath(core::WideString path);
        static bool PlayMusicPath(core::WideString path, f32 crossFadeSeconds);
    };

    // The "audio" property's value: one scene's audio sources, by entity. A stale scene, a scene
    // without an AudioSourceSystem or an entity without a source does nothing (false).
    struct SceneAudio
    {
        scene::SceneHandle scene;

        void Play(scene::Entity entity);
        void Stop(scene::Entity entity);
        void Pause(scene::Entity entity, bool paused);
        bool IsPlaying(scene::Entity entity);
        void SetVolume(scene::Entity entity, f32 volume, f32 seconds);
        void SetPitch(scene::Entity entity, f32 pitch, f32 seconds);
        // Points the source's clip reference at the id and resolves it when a resource manager
        // is at hand; a playing voice goes on with its old clip.
        void SetClip(scene::Entity entity, core::Guid resourceId);
    };

    // Describes VoiceHandle, Audio and SceneAudio, gives AudioSourceComponent its of, addTo and
    // removeFrom, registers the facades and hangs "audio" on the script Scene (once per process).
    void RegisterAudioScriptTypes();
} // namespace audio
