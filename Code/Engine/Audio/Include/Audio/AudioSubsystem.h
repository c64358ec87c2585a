#pragma once
// AudioSubsystem: the audio module's engine-wide service. It owns the process's AudioEngine
// (made at Init, destroyed at Deinit), hands it to every scene's AudioSourceSystem, keeps one scene
// mix per Game of the runtime root (silenced while another Game has the focus, paused with its
// Game, faded out and destroyed when it stops), pushes the frame's listeners to the engine and
// advances it. It also finds audio content by id or path for script plays, chooses cue variants
// and reports unplayable content once per key. Main thread only.

#include "Audio/AudioEngine.h"
#include "Audio/AudioSourceSystem.h"
#include "Core/Containers/HashMap.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneSubsystem.h"

namespace resource
{
    class ResourceManager;
} // namespace resource

namespace audio
{
    // Compares the name, ignoring ASCII case, with "master", "effects", "music" and "ui".
    bool ParseBusName(core::StringView name, AudioBus& bus);

    // A clip or a cue found by path; at most one is set.
    struct AudioContent
    {
        core::Ref<AudioClip> clip;
        core::Ref<SoundCue> cue;
    };

    class AudioSubsystem final : public core::Subsystem, public scene::SceneListener, public core::RuntimeListener
    {
    public:
        static constexpr i32 kPriority = -100;
        // Seconds a retired scene mix's voices fade over, and seconds until the mix is destroyed.
        static constexpr f32 kRetireFadeSeconds = 0.1f;
        static constexpr f32 kRetireSeconds = 0.15f;

        explicit AudioSubsystem(const AudioEngineDesc& desc = AudioEngineDesc());
        ~AudioSubsystem() override;

        i32 Priority() const override { return kPriority; }
        // Also offers the subsystem as a service under its own type.
        void OnRegistered(core::SubsystemRegistry* registry) override;
        void OnUnregistered() override;
        void Update(f32 dt) override;
        void Pause() override;
        void Resume() override;
        // Makes the engine and hands it to the known source systems, then registers the audio types.
        void Init() override;
        // Follows the scenes and the runtime root's Games.
        void Start() override;
        // Stops following; each tracked scene's source mix is destroyed and its source system
        // forgets the engine before the engine is destroyed, so scenes torn down later touch nothing.
        void Deinit() override;

        // SceneListener: tracks the new scene's source system (when it has one).
        void AfterSceneSetup(scene::Scene* scene) override { AttachScene(scene); }
        void BeforeSceneDestroy(scene::Scene* scene) override { DetachScene(scene); }

        // RuntimeListener.
        void OnChildAdded(core::RuntimeObject*) override {}
        void OnChildStarted(core::RuntimeObject*) override {}
        void OnChildPauseChanged(core::RuntimeObject* game, bool paused) override;
        void OnChildStopping(core::RuntimeObject* game) override { RetireSceneMix(game); }
        void OnChildRemoved(core::RuntimeObject* game) override { RetireSceneMix(game); }
        void OnActiveChanged(core::RuntimeObject* active) override;

        void AttachScene(scene::Scene* scene);
        void DetachScene(scene::Scene* scene);

        AudioEngine* Engine() const { return m_engine.Get(); }
        const AudioEngineDesc& Desc() const { return m_desc; }
        // The Game's scene mix, made on first request; 0 for null or without a running engine.
        u64 SceneMixFor(core::RuntimeObject* game);
        bool IsGameAudible(const core::RuntimeObject* game) const;
        void SetAllGamesAudible(bool audible);
        // Fades the Game's scene mix out and destroys it kRetireSeconds of frame time later.
        void RetireSceneMix(core::RuntimeObject* game);
        usize TrackedSceneCount() const { return m_scenes.Size(); }
        usize RetiringCount() const { return m_retiring.Size(); }

        f32 BusVolume(u8 bus) const { return m_engine ? m_engine->BusVolume(bus) : 0.0f; }
        void SetBusVolume(u8 bus, f32 volume);
        bool IsVoicePlaying(VoiceHandle voice) const { return m_engine && m_engine->IsVoicePlaying(voice); }
        void StopVoice(VoiceHandle voice);
        void StopMusic(f32 fadeSeconds, u64 sceneMixId);

        // Content by id: false for a nil id (silently), else a warning once per id when the
        // catalog has no such entry or it is not of the expected source type.
        bool CheckContentType(resource::ResourceManager& resources, const core::Guid& id, core::StringView expectedType);
        core::Ref<AudioClip> LoadClipById(resource::ResourceManager& resources, const core::Guid& id);
        core::Ref<SoundCue> LoadCueById(resource::ResourceManager& resources, const core::Guid& id);
        AudioContent LoadContentByPath(resource::ResourceManager& resources, core::StringView path);
        // Logs "script audio play '{key}': {reason} - call ignored (warned once per path)" once per key.
        void WarnOnce(core::StringView key, core::StringView reason);

        VoiceHandle PlayClip(const core::Ref<AudioClip>& clip, u8 bus, f32 volume, f32 pitch, u64 sceneMixId);
        VoiceHandle PlayClipAt(const core::Ref<AudioClip>& clip, core::Float3 position, PlayParams params);
        VoiceHandle PlayCue(const core::Ref<SoundCue>& cue, u8 bus, u64 sceneMixId);
        VoiceHandle PlayCueAt(const core::Ref<SoundCue>& cue, core::Float3 position, PlayParams params);
        // Picks the cue's variant with the cue's remembered state; the guard is switched off.
        VoiceHandle PlayCueWith(const core::Ref<SoundCue>& cue, PlayParams params);
        VoiceHandle PlayMusic(const core::Ref<AudioClip>& clip, f32 crossFadeSeconds, f32 volume, u64 sceneMixId);
        VoiceHandle PlayOneShotPath(resource::ResourceManager& resources, core::StringView path, u8 bus, u64 sceneMixId);
        VoiceHandle PlayCuePath(resource::ResourceManager& resources, core::StringView path, u8 bus, u64 sceneMixId)
        {
            return PlayOneShotPath(resources, path, bus, sceneMixId);
        }
        VoiceHandle PlayOneShotAtPath(resource::ResourceManager& resources, core::StringView path, core::Float3 position,
                                      u64 sceneMixId);
        VoiceHandle PlayMusicPath(resource::ResourceManager& resources, core::StringView path, f32 crossFadeSeconds,
                                  u64 sceneMixId);

    private:
        // A scene is found again through its generation-checked handle, so one freed without
        // the destroy notice (a manager's teardown) is passed over.
        struct TrackedScene
        {
            scene::SceneHandle handle;
            scene::Scene* scene;
            AudioSourceSystem* system;
        };
        // The tracked scene's source system while its scene is alive, else null.
        static AudioSourceSystem* Live(const TrackedScene& tracked);
        struct GameMix
        {
            u64 game;
            u64 mix;
        };
        struct RetiringMix
        {
            u64 mix;
            f32 secondsLeft;
        };

        void ApplyGameFocus();
        CueVariantState& CueStateOf(const SoundCue* cue);

        AudioEngineDesc m_desc;
        core::UniquePtr<AudioEngine> m_engine;
        core::Array<TrackedScene> m_scenes;
        core::RandomGenerator m_random;
        core::HashMap<u64, CueVariantState> m_cueStates;
        core::Array<GameMix> m_sceneMixes;
        core::Array<RetiringMix> m_retiring;
        u64 m_activeGame = 0;
        core::RuntimeRoot* m_runtimeRoot = nullptr;
        scene::SceneSubsystem* m_sceneSubsystem = nullptr;
        bool m_allGamesAudible = false;
        core::HashMap<core::WideString, bool> m_warned;
    };
} // namespace audio
