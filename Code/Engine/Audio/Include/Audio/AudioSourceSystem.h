#pragma once
// AudioSourceSystem: the audio module's scene system. At the scene's start it makes the scene's
// source mix under its game's scene mix and starts the auto-playing sources; every audible frame
// (phase 6, after the world pass) it follows the sources' entities, stops and restarts sources with
// their entities' activity, collects the active listeners for the audio subsystem and blends the
// reverb zones around the first listener into the source mix. Main thread only.

#include "Audio/AudioComponents.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/RandomGenerator.h"
#include "Scene/Handles.h"
#include "Scene/SceneSystem.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace scene
{
    class Scene;
} // namespace scene

namespace audio
{
    class AudioEngine;

    // What one listener hands to AudioEngine::SetListener, in argument order.
    struct ListenerRecord
    {
        core::Float3 position;
        core::Float3 forward{0.0f, 0.0f, -1.0f};
        core::Float3 up{0.0f, 1.0f, 0.0f};
        core::Float3 velocity;
    };

    // Variant memory of one cue: the variant played last (-1: none) and the step of sequence mode.
    struct CueVariantState
    {
        i32 lastVariant = -1;
        u32 variantCounter = 0;
    };

    // The variant chosen for one play (index -1: nothing playable) with its drawn factors.
    struct CueVariantPick
    {
        i32 index = -1;
        f32 pitchFactor = 1.0f;
        f32 volumeFactor = 1.0f;
    };

    // Only the first variants of a cue are ever chosen.
    constexpr u32 kMaxCueVariants = 64;

    // Chooses a variant among the first 64 with a clip and a weight above 0: mode 2 in turn (the
    // counter advances), mode 0 weighted without an immediate repeat of `last` when two or more
    // are playable, any other mode weighted; then draws the pitch and volume factors.
    CueVariantPick PickCueVariant(const SoundCue& cue, core::RandomGenerator& random, i32 last, u32& counter);

    // Seeds a generator with PCG32's default initialiser, as every audio variant draw starts.
    void SeedDefault(core::RandomGenerator& random);

    class AudioSourceSystem final : public scene::SceneSystem, public VoiceStopper
    {
    public:
        using MixProvider = core::Function<u64(core::RuntimeObject*)>;

        AudioSourceSystem();
        ~AudioSourceSystem() override;

        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Start() override;
        void Stop() override;
        // Works in phase 6 only.
        void Update(u8 phase, f32 dt) override;

        // Stops the voice when there is an engine and the voice is alive.
        void StopVoice(VoiceHandle voice) override;

        void SetEngine(AudioEngine* engine) { m_engine = engine; }
        AudioEngine* Engine() const { return m_engine; }
        // Destroys the source mix (its voices go with it), forgets every voice handle and the
        // engine; for an engine about to be destroyed while the scene lives on.
        void ReleaseEngine();
        void SetMixProvider(MixProvider&& provider) { m_mixProvider = std::move(provider); }
        bool IsStarted() const { return m_started; }
        core::Span<const ListenerRecord> Listeners() const { return m_listeners.AsSpan(); }
        bool HasListener() const { return m_hasListener; }
        const ListenerRecord& MainListener() const { return m_listener; }
        u64 SourceMix() const { return m_sourceMix; }
        // The reverb handed to the source mix in the last audible update.
        const ReverbParams& LastReverb() const { return m_reverb; }
        scene::Scene* OwningScene() const { return m_scene; }

        // The system of the scene the handle names, or null.
        static AudioSourceSystem* Of(scene::SceneHandle handle);
        // The entity's source record, null without one (or while it is pending removal).
        AudioSourceComponent* FindSource(scene::EntityHandle entity) const;
        // Starts the record's content (a cue picks its variant); the invalid handle when nothing plays.
        VoiceHandle PlaySource(AudioSourceComponent& record, scene::EntityHandle entity);
        VoiceHandle Play(scene::EntityHandle entity);
        void StopSource(scene::EntityHandle entity);
        void SetSourcePaused(scene::EntityHandle entity, bool paused);
        void SetSourceVolume(scene::EntityHandle entity, f32 volume, f32 fadeSeconds);
        void SetSourcePitch(scene::EntityHandle entity, f32 pitch, f32 fadeSeconds);
        bool IsSourcePlaying(scene::EntityHandle entity) const;
        core::Float3 WorldPosition(scene::EntityHandle entity) const;

    private:
        AudioSourceStorage* Sources() const;
        void UpdateSource(AudioSourceComponent& record, scene::EntityHandle entity, f32 dt);
        void GatherListeners(f32 dt);
        void UpdateReverb();

        scene::Scene* m_scene = nullptr;
        AudioEngine* m_engine = nullptr;
        u64 m_sourceMix = 0;
        MixProvider m_mixProvider;
        bool m_started = false;
        bool m_audible = true;
        core::RandomGenerator m_random;
        bool m_hasListener = false;
        ListenerRecord m_listener;
        core::Array<ListenerRecord> m_listeners;
        ReverbParams m_reverb{0.6f, 0.4f, 0.0f, -1.0f};
    };

    // Listener pose rules shared with the camera fallback: a row whose squared length is at most
    // 1e-12 gives (0, 0, 0), any other is normalised.
    core::Float3 NormalisedOrZero(core::Float3 v);
} // namespace audio
