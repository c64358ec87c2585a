/*
 * Exposes audio playback, bus mixing and per-entity source control to scripts. The static Audio
 * calls look up the subsystem, engine and resources through ScriptAudioServices on each call and
 * fall back to a neutral result when one is absent. The scene mix id decides where a bus setting
 * lands: a nonzero id addresses the running game's own mix, while 0 addresses the engine's global
 * buses. SceneAudio carries only a scene handle and forwards to that scene's AudioSourceSystem.
 * RegisterAudioScriptTypes has to run before scripts can see these types.
 */
#include "Audio/AudioScript.h"

#include "Audio/AudioComponents.h"
#include "Audio/AudioSubsystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Resource/ResourceManager.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptBounds.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <mutex>

namespace audio
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::audio";

        // Keeps a bus volume within 0 to 4, so -1 becomes 0 and 5 becomes 4. Both the fixed and
        // the custom bus setters pass through here.
        f32 ClampBusVolume(f32 volume) { return volume < 0.0f ? 0.0f : (volume > 4.0f ? 4.0f : volume); }

        // Whether a script may name the custom bus: a name of at most script::kMaxScriptNameBytes
        // and, in a game's scene mix, one it holds a setting for or room for one more.
        bool BusNameFits(const AudioEngine* engine, u64 mix, core::StringView name)
        {
            // The length limit applies even with no engine or scene mix, which is why it is tested
            // before the shortcuts below.
            if (name.Size() > script::kMaxScriptNameBytes)
                return false;
            // A bus that already has a setting can be changed when the mix is full; only a new
            // name needs a free place. The global buses, mix 0, are not counted here.
            return engine == nullptr || mix == 0 || engine->HasSceneCustomBusSetting(mix, name) ||
                   engine->SceneCustomBusSettingCount(mix) < kMaxScriptBusSettings;
        }

        // The fixed bus a name stands for, or false for a custom bus name.
        bool FixedBus(const core::WideString& name, u8& bus)
        {
            // The output is written only after a successful parse, so callers must go by the
            // returned flag and not by the bus value.
            AudioBus parsed = AudioBus::Master;
            if (!ParseBusName(name.View(), parsed))
                return false;
            bus = static_cast<u8>(parsed);
            return true;
        }

        // Plays content found by id through the subsystem; the invalid handle when anything is missing.
        template <class Play>
        VoiceHandle PlayClipById(const core::Guid& id, Play&& play)
        {
            AudioSubsystem* subsystem = ScriptAudioServices::Subsystem();
            resource::ResourceManager* resources = ScriptAudioServices::Resources();
            if (subsystem == nullptr || resources == nullptr)
                return VoiceHandle();
            // The callback runs only with a loaded clip, so the callers' lambdas use the reference
            // without testing it.
            core::Ref<AudioClip> clip = subsystem->LoadClipById(*resources, id);
            return clip ? play(*subsystem, clip) : VoiceHandle();
        }

        // The cue counterpart of PlayClipById: the same two services are required, and a cue that
        // does not load ends in the invalid handle without calling play.
        template <class Play>
        VoiceHandle PlayCueById(const core::Guid& id, Play&& play)
        {
            AudioSubsystem* subsystem = ScriptAudioServices::Subsystem();
            resource::ResourceManager* resources = ScriptAudioServices::Resources();
            if (subsystem == nullptr || resources == nullptr)
                return VoiceHandle();
            core::Ref<SoundCue> cue = subsystem->LoadCueById(*resources, id);
            return cue ? play(*subsystem, cue) : VoiceHandle();
        }

        // Here the callback does the loading as well, from a path, so it receives the resource
        // manager. The voice handle is reduced to whether a voice was started, which leaves
        // path-based callers nothing to stop or fade later.
        template <class Play>
        bool PlayByPath(Play&& play)
        {
            AudioSubsystem* subsystem = ScriptAudioServices::Subsystem();
            resource::ResourceManager* resources = ScriptAudioServices::Resources();
            if (subsystem == nullptr || resources == nullptr)
                return false;
            return play(*subsystem, *resources).IsValid();
        }

        // The default play parameters in the running Game's scene mix.
        PlayParams ParamsInSceneMix()
        {
            PlayParams params;
            // Set for the 3D plays, which hand over a whole PlayParams; the 2D plays pass the mix
            // id as an argument instead.
            params.sceneMixId = ScriptAudioServices::SceneMix();
            return params;
        }

        // Registered below as the scene's "audio" extension. It copies just the handle, so the
        // scene is looked up again on each SceneAudio call and no scene pointer is kept by the
        // script value.
        SceneAudio AudioOf(const script::Scene& scene) { return SceneAudio{scene.handle}; }

        void DescribeVoiceHandle(core::TypeBuilder<VoiceHandle>& type)
        {
            // Slot and generation together identify a voice, so scripts can read both. The default
            // constructor lets a script declare a handle before it has played anything.
            type.Property<&VoiceHandle::slot>("slot").Property<&VoiceHandle::generation>("generation");
            type.Method<&VoiceHandle::IsValid>("isValid");
            type.Constructor<>();
        }

        void DescribeSceneAudio(core::TypeBuilder<SceneAudio>& type)
        {
            // The strings after each method name are the script-side parameter names and must stay
            // in the order of the C++ parameters.
            type.Method<&SceneAudio::Play>("play", "entity")
                .Method<&SceneAudio::Stop>("stop", "entity")
                .Method<&SceneAudio::Pause>("pause", "entity", "paused")
                .Method<&SceneAudio::IsPlaying>("isPlaying", "entity")
                .Method<&SceneAudio::SetVolume>("setVolume", "entity", "volume", "seconds")
                .Method<&SceneAudio::SetPitch>("setPitch", "entity", "pitch", "seconds")
                .Method<&SceneAudio::SetClip>("setClip", "entity", "resourceId")
                .Constructor<>();
        }
    } // namespace

    // Queried anew on each call and not cached, so a change of the registered service is picked up
    // by the next script call.
    AudioSubsystem* ScriptAudioServices::Subsystem() { return core::QueryService<AudioSubsystem>(); }

    AudioEngine* ScriptAudioServices::Engine()
    {
        AudioSubsystem* subsystem = Subsystem();
        return subsystem != nullptr ? subsystem->Engine() : nullptr;
    }

    // The run services' hook has first say, which lets a script run supply its own resource
    // manager. A missing hook, or one that returns null, falls through to the globally registered
    // manager.
    resource::ResourceManager* ScriptAudioServices::Resources()
    {
        if (script::ScriptRunServices* services = core::QueryService<script::ScriptRunServices>())
        {
            if (services->resourceHook)
            {
                if (resource::ResourceManager* resources = services->resourceHook())
                    return resources;
            }
        }
        return core::QueryService<resource::ResourceManager>();
    }

    // Finds the mix that belongs to the host of the current script run. The result is 0 when the
    // subsystem, the run services or the host is missing, and callers treat 0 as "use the global
    // buses".
    u64 ScriptAudioServices::SceneMix()
    {
        AudioSubsystem* subsystem = Subsystem();
        script::ScriptRunServices* services = core::QueryService<script::ScriptRunServices>();
        if (subsystem == nullptr || services == nullptr || services->host == nullptr)
            return 0;
        return subsystem->SceneMixFor(services->host);
    }

    // ---- Audio

    void Audio::DescribeType(core::TypeBuilder<Audio>& type)
    {
        // The lambdas below are template arguments and so cannot capture. A constexpr local can
        // still be read inside them by value, which an ordinary local could not.
        constexpr auto kEffects = AudioBus::Effects;
        // Scripts get default arguments through overloads: each shorter form is a lambda that
        // fills in the rest, such as volume 1, pitch 1, the Effects bus or a one second music
        // cross-fade. A changed default has to be changed in each overload that repeats it.
        type.Base<core::Object>()
            .Method<[](core::Guid clip) { return PlayOneShot(clip, kEffects, 1.0f, 1.0f); }>("playOneShot", "clip")
            .Method<[](core::Guid clip, AudioBus bus) { return PlayOneShot(clip, bus, 1.0f, 1.0f); }>("playOneShot", "clip",
                                                                                                      "bus")
            .Method<[](core::Guid clip, AudioBus bus, f32 volume) { return PlayOneShot(clip, bus, volume, 1.0f); }>(
                "playOneShot", "clip", "bus", "volume")
            .Method<&Audio::PlayOneShot>("playOneShot", "clip", "bus", "volume", "pitch")
            .Method<&Audio::PlayOneShot3D>("playOneShot3D", "clip", "position")
            .Method<[](core::Guid cue) { return PlayCue(cue, kEffects); }>("playCue", "cue")
            .Method<&Audio::PlayCue>("playCue", "cue", "bus")
            .Method<&Audio::PlayCue3D>("playCue3D", "cue", "position")
            .Method<[](core::Guid clip) { return PlayMusic(clip, 1.0f, 1.0f); }>("playMusic", "clip")
            .Method<[](core::Guid clip, f32 seconds) { return PlayMusic(clip, seconds, 1.0f); }>("playMusic", "clip",
                                                                                                 "crossFadeSeconds")
            .Method<&Audio::PlayMusic>("playMusic", "clip", "crossFadeSeconds", "volume")
            .Method<&Audio::SetBusVolume>("setBusVolume", "bus", "volume")
            .Method<&Audio::BusVolume>("busVolume", "bus");
        // The setters that return an ErrorCode are bound through RefusingStaticMethod instead of
        // Method. It takes the builder as an argument, which is why the chain is broken off and
        // restarted here and again for setBusMuted.
        script::RefusingStaticMethod<&Audio::SetNamedBusVolume>(type, "setNamedBusVolume", "bus", "volume")
            .Method<&Audio::NamedBusVolume>("namedBusVolume", "bus");
        script::RefusingStaticMethod<&Audio::SetBusMuted>(type, "setBusMuted")
            .Method<&Audio::BusMuted>("busMuted")
            .Method<&Audio::StopMusic>("stopMusic")
            .Method<&Audio::MusicVoice>("musicVoice")
            .Method<&Audio::IsVoicePlaying>("isVoicePlaying", "voice")
            .Method<[](VoiceHandle voice) { StopVoice(voice, 0.0f); }>("stopVoice", "voice")
            .Method<&Audio::StopVoice>("stopVoice", "voice", "fadeSeconds")
            .Method<&Audio::SetVoicePaused>("setVoicePaused", "voice", "paused")
            .Method<[](VoiceHandle voice, f32 volume) { SetVoiceVolume(voice, volume, 0.0f); }>("setVoiceVolume", "voice",
                                                                                                "volume")
            .Method<&Audio::SetVoiceVolume>("setVoiceVolume", "voice", "volume", "seconds")
            .Method<[](VoiceHandle voice, f32 pitch) { SetVoicePitch(voice, pitch, 0.0f); }>("setVoicePitch", "voice", "pitch")
            .Method<&Audio::SetVoicePitch>("setVoicePitch", "voice", "pitch", "seconds")
            .Method<&Audio::PlayOneShotPath>("playOneShotPath")
            .Method<&Audio::PlayOneShot3DPath>("playOneShot3DPath")
            .Method<&Audio::PlayCuePath>("playCuePath")
            .Method<&Audio::PlayMusicPath>("playMusicPath");
    }

    // The scene mix is read inside the callback, so it is looked up only once the clip has loaded.
    // Volume and pitch are passed on as given.
    VoiceHandle Audio::PlayOneShot(core::Guid clip, AudioBus bus, f32 volume, f32 pitch)
    {
        return PlayClipById(clip, [&](AudioSubsystem& subsystem, const core::Ref<AudioClip>& loaded) {
            return subsystem.PlayClip(loaded, static_cast<u8>(bus), volume, pitch, ScriptAudioServices::SceneMix());
        });
    }

    // Takes no bus, volume or pitch: apart from the scene mix, the defaults of PlayParams apply.
    VoiceHandle Audio::PlayOneShot3D(core::Guid clip, core::Float3 position)
    {
        return PlayClipById(clip, [&](AudioSubsystem& subsystem, const core::Ref<AudioClip>& loaded) {
            return subsystem.PlayClipAt(loaded, position, ParamsInSceneMix());
        });
    }

    // Volume and pitch are not parameters here, unlike in PlayOneShot; a script that wants to
    // change them has to use the returned voice handle.
    VoiceHandle Audio::PlayCue(core::Guid cue, AudioBus bus)
    {
        return PlayCueById(cue, [&](AudioSubsystem& subsystem, const core::Ref<SoundCue>& loaded) {
            return subsystem.PlayCue(loaded, static_cast<u8>(bus), ScriptAudioServices::SceneMix());
        });
    }

    VoiceHandle Audio::PlayCue3D(core::Guid cue, core::Float3 position)
    {
        return PlayCueById(cue, [&](AudioSubsystem& subsystem, const core::Ref<SoundCue>& loaded) {
            return subsystem.PlayCueAt(loaded, position, ParamsInSceneMix());
        });
    }

    // A negative cross-fade counts as 0. The scene mix goes along, and StopMusic and MusicVoice
    // pass the same id to address this music again.
    VoiceHandle Audio::PlayMusic(core::Guid clip, f32 crossFadeSeconds, f32 volume)
    {
        return PlayClipById(clip, [&](AudioSubsystem& subsystem, const core::Ref<AudioClip>& loaded) {
            return subsystem.PlayMusic(loaded, crossFadeSeconds < 0.0f ? 0.0f : crossFadeSeconds, volume,
                                       ScriptAudioServices::SceneMix());
        });
    }

    // With a scene mix the change stays in that mix and the global bus is left alone. Without an
    // engine the call does nothing and the value is not remembered.
    void Audio::SetBusVolume(AudioBus bus, f32 volume)
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        if (engine == nullptr)
            return;
        const u64 mix = ScriptAudioServices::SceneMix();
        if (mix != 0)
            engine->SetSceneBusVolume(mix, static_cast<u8>(bus), ClampBusVolume(volume));
        else
            engine->SetBusVolume(static_cast<u8>(bus), ClampBusVolume(volume));
    }

    // Reads from the same place SetBusVolume writes to. With no engine the answer is 1, the
    // neutral volume, and not 0.
    f32 Audio::BusVolume(AudioBus bus)
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        if (engine == nullptr)
            return 1.0f;
        const u64 mix = ScriptAudioServices::SceneMix();
        return mix != 0 ? engine->SceneBusVolume(mix, static_cast<u8>(bus)) : engine->BusVolume(static_cast<u8>(bus));
    }

    // Names of fixed buses are tried first and go through SetBusVolume, so they skip the custom
    // name limits and always report Ok. Other names are refused with OutOfMemory if they are too
    // long or the scene mix has no place left for them.
    core::ErrorCode Audio::SetNamedBusVolume(core::WideString bus, f32 volume)
    {
        u8 fixed = 0;
        if (FixedBus(bus, fixed))
        {
            SetBusVolume(static_cast<AudioBus>(fixed), volume);
            return core::ErrorCode::Ok;
        }
        AudioEngine* engine = ScriptAudioServices::Engine();
        // The mix is looked up only with an engine present; otherwise 0 makes BusNameFits judge
        // the length alone.
        const u64 mix = engine != nullptr ? ScriptAudioServices::SceneMix() : 0;
        if (!BusNameFits(engine, mix, bus.View()))
            return core::ErrorCode::OutOfMemory;
        // Tested after the name check, so an overlong name is refused with or without an engine,
        // while an acceptable one is silently dropped as Ok.
        if (engine == nullptr)
            return core::ErrorCode::Ok;
        if (mix != 0)
            engine->SetSceneCustomBusVolume(mix, bus.View(), ClampBusVolume(volume));
        else
            engine->SetCustomBusVolume(bus.View(), ClampBusVolume(volume));
        return core::ErrorCode::Ok;
    }

    f32 Audio::NamedBusVolume(core::WideString bus)
    {
        u8 fixed = 0;
        // Has to match the order in SetNamedBusVolume: a name that parses as a fixed bus must be
        // read from where the setter stored it.
        if (FixedBus(bus, fixed))
            return BusVolume(static_cast<AudioBus>(fixed));
        AudioEngine* engine = ScriptAudioServices::Engine();
        if (engine == nullptr)
            return 1.0f;
        const u64 mix = ScriptAudioServices::SceneMix();
        if (mix != 0)
            return engine->SceneCustomBusVolume(mix, bus.View());
        // A custom bus the engine does not have reads as 1, the same answer as with no engine.
        return engine->HasCustomBus(bus.View()) ? engine->CustomBusVolume(bus.View()) : 1.0f;
    }

    // Works in three steps: refuse an unfit custom name, accept silently without an engine, then
    // pick one of four engine calls by fixed or custom bus and scene mix or global.
    core::ErrorCode Audio::SetBusMuted(core::WideString bus, bool muted)
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        const u64 mix = engine != nullptr ? ScriptAudioServices::SceneMix() : 0;
        u8 fixed = 0;
        const bool isFixed = FixedBus(bus, fixed);
        // Fixed names are exempt because they take up no custom bus setting in the mix.
        if (!isFixed && !BusNameFits(engine, mix, bus.View()))
            return core::ErrorCode::OutOfMemory;
        if (engine == nullptr)
            return core::ErrorCode::Ok;
        if (isFixed)
        {
            if (mix != 0)
                engine->SetSceneBusMuted(mix, fixed, muted);
            else
                engine->SetBusMuted(fixed, muted);
        }
        else if (mix != 0)
            engine->SetSceneCustomBusMuted(mix, bus.View(), muted);
        else
            engine->SetCustomBusMuted(bus.View(), muted);
        return core::ErrorCode::Ok;
    }

    // Makes the same four-way choice as SetBusMuted, so a mute is read back from the mix it was
    // set in. Without an engine nothing counts as muted.
    bool Audio::BusMuted(core::WideString bus)
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        if (engine == nullptr)
            return false;
        const u64 mix = ScriptAudioServices::SceneMix();
        u8 fixed = 0;
        if (FixedBus(bus, fixed))
            return mix != 0 ? engine->IsSceneBusMuted(mix, fixed) : engine->IsBusMuted(fixed);
        return mix != 0 ? engine->IsSceneCustomBusMuted(mix, bus.View()) : engine->IsCustomBusMuted(bus.View());
    }

    void Audio::StopMusic(f32 fadeSeconds)
    {
        // Only the music of the caller's scene mix is addressed. A negative fade is raised to 0.
        if (AudioEngine* engine = ScriptAudioServices::Engine())
            engine->StopMusic(fadeSeconds < 0.0f ? 0.0f : fadeSeconds, ScriptAudioServices::SceneMix());
    }

    VoiceHandle Audio::MusicVoice()
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        // The handle can be given to the voice methods below, for example to change the volume of
        // the music that is playing.
        return engine != nullptr ? engine->MusicVoice(ScriptAudioServices::SceneMix()) : VoiceHandle();
    }

    // Voice methods need no scene mix: the handle alone names the voice. Without an engine the
    // answer is false.
    bool Audio::IsVoicePlaying(VoiceHandle voice)
    {
        AudioEngine* engine = ScriptAudioServices::Engine();
        return engine != nullptr && engine->IsVoicePlaying(voice);
    }

    // The one-argument script overload passes a fade of 0. The fade time is handed on without a
    // lower limit, unlike in StopMusic.
    void Audio::StopVoice(VoiceHandle voice, f32 fadeSeconds)
    {
        if (AudioEngine* engine = ScriptAudioServices::Engine())
            engine->StopWithFade(voice, fadeSeconds);
    }

    void Audio::SetVoicePaused(VoiceHandle voice, bool paused)
    {
        if (AudioEngine* engine = ScriptAudioServices::Engine())
            engine->SetVoicePaused(voice, paused);
    }

    // Only the lower end is limited: -0.5 becomes 0, but the cap of 4 used for bus volumes does
    // not apply to single voices.
    void Audio::SetVoiceVolume(VoiceHandle voice, f32 volume, f32 seconds)
    {
        if (AudioEngine* engine = ScriptAudioServices::Engine())
            engine->SetVoiceVolume(voice, volume < 0.0f ? 0.0f : volume, seconds);
    }

    // Pitch is kept at 0.01 or more, so a script passing 0 or a negative value gets 0.01 and the
    // engine never receives a zero or negative pitch from here.
    void Audio::SetVoicePitch(VoiceHandle voice, f32 pitch, f32 seconds)
    {
        if (AudioEngine* engine = ScriptAudioServices::Engine())
            engine->SetVoicePitch(voice, pitch < 0.01f ? 0.01f : pitch, seconds);
    }

    // The path forms take no bus; this one and PlayCuePath are fixed to Effects.
    bool Audio::PlayOneShotPath(core::WideString path)
    {
        return PlayByPath([&](AudioSubsystem& subsystem, resource::ResourceManager& resources) {
            return subsystem.PlayOneShotPath(resources, path.View(), static_cast<u8>(AudioBus::Effects),
                                             ScriptAudioServices::SceneMix());
        });
    }

    bool Audio::PlayOneShot3DPath(core::WideString path, f32 x, f32 y, f32 z)
    {
        return PlayByPath([&](AudioSubsystem& subsystem, resource::ResourceManager& resources) {
            // The position arrives as three separate numbers and is put together here, where the
            // id-based PlayOneShot3D takes a Float3.
            return subsystem.PlayOneShotAtPath(resources, path.View(), core::Float3{x, y, z}, ScriptAudioServices::SceneMix());
        });
    }

    bool Audio::PlayCuePath(core::WideString path)
    {
        return PlayByPath([&](AudioSubsystem& subsystem, resource::ResourceManager& resources) {
            return subsystem.PlayCuePath(resources, path.View(), static_cast<u8>(AudioBus::Effects), ScriptAudioServices::SceneMix());
        });
    }

    bool Audio::PlayMusicPath(core::WideString path, f32 crossFadeSeconds)
    {
        return PlayByPath([&](AudioSubsystem& subsystem, resource::ResourceManager& resources) {
            // Applies the same lower limit of 0 to the cross-fade as the id-based PlayMusic.
            return subsystem.PlayMusicPath(resources, path.View(), crossFadeSeconds < 0.0f ? 0.0f : crossFadeSeconds,
                                           ScriptAudioServices::SceneMix());
        });
    }

    // ---- SceneAudio

    void SceneAudio::Play(scene::Entity entity)
    {
        // Of gives null when the handle no longer leads to a scene or the scene has no source
        // system, so this and the calls below then do nothing.
        AudioSourceSystem* system = AudioSourceSystem::Of(scene);
        if (system != nullptr && system->FindSource(entity.entity) != nullptr)
            system->Play(entity.entity);
    }

    void SceneAudio::Stop(scene::Entity entity)
    {
        // Also clears the source's voice handle, so a later isPlaying is false until the source is
        // played again.
        if (AudioSourceSystem* system = AudioSourceSystem::Of(scene))
            system->StopSource(entity.entity);
    }

    void SceneAudio::Pause(scene::Entity entity, bool paused)
    {
        if (AudioSourceSystem* system = AudioSourceSystem::Of(scene))
            system->SetSourcePaused(entity.entity, paused);
    }

    bool SceneAudio::IsPlaying(scene::Entity entity)
    {
        AudioSourceSystem* system = AudioSourceSystem::Of(scene);
        // A missing scene, system or source component all read as not playing.
        return system != nullptr && system->IsSourcePlaying(entity.entity);
    }

    void SceneAudio::SetVolume(scene::Entity entity, f32 volume, f32 seconds)
    {
        // The value is also stored in the component, so it holds for later plays even if nothing
        // is playing now.
        if (AudioSourceSystem* system = AudioSourceSystem::Of(scene))
            system->SetSourceVolume(entity.entity, volume, seconds);
    }

    void SceneAudio::SetPitch(scene::Entity entity, f32 pitch, f32 seconds)
    {
        if (AudioSourceSystem* system = AudioSourceSystem::Of(scene))
            system->SetSourcePitch(entity.entity, pitch, seconds);
    }

    // Changes the component directly without going through the source system. A voice that is
    // already playing is not touched; the new clip is read the next time the source is played.
    void SceneAudio::SetClip(scene::Entity entity, core::Guid resourceId)
    {
        scene::Scene* owner = scene.Resolve();
        if (owner == nullptr)
            return;
        // Storage is looked up by the component's type info, and the cast relies on that type
        // being stored in an AudioSourceStorage.
        auto* storage = static_cast<AudioSourceStorage*>(owner->FindStorage(core::TypeInfoOf<AudioSourceComponent>()));
        AudioSourceComponent* record = storage != nullptr ? storage->Get(entity.entity) : nullptr;
        if (record == nullptr)
            return;
        // The id is set before resolving and stays set when there is no resource manager, in which
        // case the reference is left unresolved here.
        record->clip.SetId(resourceId);
        if (resource::ResourceManager* resources = ScriptAudioServices::Resources())
            record->clip.Resolve(*resources);
    }

    // ---- registration

    void RegisterAudioScriptTypes()
    {
        static std::once_flag once;
        // Makes repeated and concurrent calls harmless: later callers wait for the first to finish
        // and then skip the work. Nothing in the body may call this function again, since
        // re-entering the same flag would deadlock.
        std::call_once(once, [] {
            RegisterAudioModuleTypes();
            auto add = [](const core::TypeInfo* type) {
                core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            };
            // The two value types are described here by the functions above, while Audio supplies
            // its description through its own DescribeType.
            const core::TypeInfo* voice = core::DescribeValueType<VoiceHandle>(kNamespace, "VoiceHandle", &DescribeVoiceHandle);
            const core::TypeInfo* sceneAudio = core::DescribeValueType<SceneAudio>(kNamespace, "SceneAudio", &DescribeSceneAudio);
            add(voice);
            add(sceneAudio);
            // All three types enter the type registry before being announced as script facades
            // below.
            add(core::TypeInfoOf<Audio>());
            script::RegisterFacadeName("Audio");
            script::RegisterFacadeType(core::TypeInfoOf<Audio>());
            script::RegisterFacadeType(voice);
            script::RegisterFacadeType(sceneAudio);
            script::RegisterFacadeName("SceneAudio");
            script::RegisterFacadeType(core::TypeInfoOf<AudioSourceComponent>());
            script::RegisterFacadeName("AudioSourceComponent");
            // Gives script scenes an "audio" member whose value comes from AudioOf.
            script::ExtendScene<&AudioOf>("audio");
        });
    }
} // namespace audio
