// The audio subsystem: the engine's lifetime, scene and Game tracking, listener push, and the
// content lookup and play operations behind script plays.

#include "Audio/AudioSubsystem.h"

#include "Audio/AudioComponents.h"
#include "Audio/AudioSceneModule.h"
#include "Core/Log.h"
#include "Core/Object.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Scene/SceneTable.h"
#include "Serialization/AssetCatalog.h"

namespace audio
{
    namespace
    {
        // Log category of the warnings that WarnOnce writes.
        constexpr const char* kCategory = "Audio";

        // Only `a` is folded to lower case, and only its ASCII letters, so `b` must already be
        // lower case: "Music" matches "music", but nothing with an upper-case letter in `b` could
        // match at that place.
        bool EqualsIgnoringCase(core::StringView a, const char* b)
        {
            usize n = 0;
            while (b[n] != '\0')
                ++n;
            // The lengths are compared first, so the loop below can index both strings up to n
            // without running past the end of `a`.
            if (a.Size() != n)
                return false;
            for (usize i = 0; i < n; ++i)
            {
                char c = a.Data()[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                if (c != b[i])
                    return false;
            }
            return true;
        }

        // Loads by the runtime type T and returns a Ref to the instance itself, not to its handle.
        // An empty handle gives an empty Ref, which LoadContentByPath tests before it reports
        // success.
        template <class T>
        core::Ref<T> LoadAs(resource::ResourceManager& resources, const core::Guid& id)
        {
            core::Ref<resource::ResourceHandle> handle = resources.Load(*core::TypeInfoOf<T>(), id);
            T* instance = handle ? core::Cast<T>(handle->Instance()) : nullptr;
            return core::Ref<T>(instance);
        }
    } // namespace

    // The place of a name in the table is the numeric value of the bus, so the table must stay in
    // the order of the AudioBus enumerators. "UI" matches index 3 whatever its case. For an
    // unknown name the result is false and `bus` keeps the value the caller gave it.
    bool ParseBusName(core::StringView name, AudioBus& bus)
    {
        static const char* const kNames[] = {"master", "effects", "music", "ui"};
        for (u8 i = 0; i < 4; ++i)
        {
            if (EqualsIgnoringCase(name, kNames[i]))
            {
                bus = static_cast<AudioBus>(i);
                return true;
            }
        }
        return false;
    }

    // The engine is not created here but in Init; until then the play calls return an empty
    // VoiceHandle. The generator is seeded once and then shared by all cue variant picks.
    AudioSubsystem::AudioSubsystem(const AudioEngineDesc& desc) : m_desc(desc) { SeedDefault(m_random); }

    // The bookkeeping goes first and the engine last, so no mix id or tracked scene is held once
    // the engine is gone.
    AudioSubsystem::~AudioSubsystem()
    {
        m_warned = {};
        m_retiring = {};
        m_sceneMixes = {};
        m_cueStates = {};
        m_scenes = {};
        m_engine.Reset();
    }

    void AudioSubsystem::OnRegistered(core::SubsystemRegistry* registry)
    {
        Subsystem::OnRegistered(registry);
        if (registry != nullptr)
            registry->RegisterService<AudioSubsystem>(this);
    }

    // Mirrors OnRegistered: the service is withdrawn while Registry() can still be asked, and the
    // base class is told last.
    void AudioSubsystem::OnUnregistered()
    {
        if (core::SubsystemRegistry* registry = Registry())
            registry->UnregisterService<AudioSubsystem>();
        Subsystem::OnUnregistered();
    }

    // A scene attached before this point was handed a null engine by AttachScene, so the new
    // engine is passed to the source systems already tracked.
    void AudioSubsystem::Init()
    {
        m_engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), m_desc);
        for (TrackedScene& tracked : m_scenes)
        {
            if (AudioSourceSystem* system = Live(tracked))
                system->SetEngine(m_engine.Get());
        }
        RegisterAudioModuleTypes();
    }

    // Hooks up the sources of events: scenes, and the active Game. Without a registry neither is
    // available and nothing is hooked.
    void AudioSubsystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        m_sceneSubsystem = registry->Get<scene::SceneSubsystem>();
        if (m_sceneSubsystem != nullptr)
        {
            m_sceneSubsystem->AddSceneListener(this, 1);
            m_sceneSubsystem->AddSceneListener(this, 2);
        }
        m_runtimeRoot = registry->RuntimeRoot();
        if (m_runtimeRoot != nullptr)
        {
            m_runtimeRoot->AddListener(this);
            // Adding a listener does not tell it about a Game that was already active, so the
            // current one is fed in by hand to set m_activeGame.
            OnActiveChanged(m_runtimeRoot->Active());
        }
    }

    // Undoes Start and Init: the listeners go first so no callback arrives during teardown, then
    // the scenes let go of the engine, and the engine is destroyed last.
    void AudioSubsystem::Deinit()
    {
        core::SubsystemRegistry* registry = Registry();
        // The registry's current answer is preferred to the pointer kept from Start, which serves
        // only when there is no registry.
        scene::SceneSubsystem* scenes = registry != nullptr ? registry->Get<scene::SceneSubsystem>() : m_sceneSubsystem;
        if (scenes != nullptr)
            scenes->RemoveSceneListener(this);
        m_sceneSubsystem = nullptr;
        if (m_runtimeRoot != nullptr)
        {
            m_runtimeRoot->RemoveListener(this);
            m_runtimeRoot = nullptr;
        }
        // The scenes may outlive the engine: their source systems let go of it first, and the
        // subsystem stops tracking them, since it no longer hears of their destruction.
        for (TrackedScene& tracked : m_scenes)
        {
            if (AudioSourceSystem* system = Live(tracked))
                system->ReleaseEngine();
        }
        m_scenes.Clear();
        // Mix ids have meaning only to the engine that issued them, so both lists are emptied
        // before it goes; a later Init starts with none.
        m_sceneMixes.Clear();
        m_retiring.Clear();
        m_engine.Reset();
    }

    // Pauses the whole device, unlike OnChildPauseChanged, which pauses the mix of a single Game.
    // Without an engine it does nothing.
    void AudioSubsystem::Pause()
    {
        if (m_engine)
            m_engine->PauseDevice();
    }

    void AudioSubsystem::Resume()
    {
        if (m_engine)
            m_engine->ResumeDevice();
    }

    // Scenes without an AudioSourceSystem are not tracked. The engine may still be null here; Init
    // then supplies it.
    void AudioSubsystem::AttachScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        auto* system = scene->GetSystem<AudioSourceSystem>();
        if (system == nullptr)
            return;
        system->SetEngine(m_engine.Get());
        // The source system asks for its mix through this callback, so a mix is created on the
        // first request for a Game and not on attach. The lambda holds `this`, so the subsystem
        // must outlive any call to it.
        system->SetMixProvider(AudioSourceSystem::MixProvider([this](core::RuntimeObject* game) { return SceneMixFor(game); }));
        // The handle is stored next to the raw pointers because Live needs it to tell whether they
        // still point at anything.
        m_scenes.PushBack(TrackedScene{scene->Handle(), scene, system});
    }

    // Compares addresses only and never reads the scene, so the state the scene is in does not
    // matter. An untracked scene is ignored.
    void AudioSubsystem::DetachScene(scene::Scene* scene)
    {
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene == scene)
            {
                m_scenes.RemoveAt(i);
                return;
            }
        }
    }

    // Returns the source system only while the tracked pointers still hold. The handle is looked
    // up first, and tracked.scene is dereferenced only once the table has returned that same
    // pointer. The second test catches a system that was removed or replaced in a living scene.
    AudioSourceSystem* AudioSubsystem::Live(const TrackedScene& tracked)
    {
        if (scene::SceneTable::Instance().Get(tracked.handle) != tracked.scene)
            return nullptr;
        return tracked.scene->GetSystem<AudioSourceSystem>() == tracked.system ? tracked.system : nullptr;
    }

    // Finds or creates the mix of a Game, keyed by its serial number and not its address. Zero
    // means no mix: no Game, no engine, or a failed creation.
    u64 AudioSubsystem::SceneMixFor(core::RuntimeObject* game)
    {
        if (game == nullptr || !m_engine)
            return 0;
        u64 id = game->Serial();
        for (const GameMix& entry : m_sceneMixes)
        {
            if (entry.game == id)
                return entry.mix;
        }
        u64 mix = m_engine->CreateSceneMix();
        // A failure is not recorded, so the next request tries again.
        if (mix == 0)
            return 0;
        m_sceneMixes.PushBack(GameMix{id, mix});
        // Focus and pause changes reach only mixes that exist at that moment, so a new one has to
        // take over the Game's present state here.
        m_engine->SetSceneMixSilenced(mix, !IsGameAudible(game));
        m_engine->SetScenePaused(mix, game->State() == core::RuntimeState::Paused);
        return mix;
    }

    // Audible means that all Games may sound, that none is active (m_activeGame is 0), or that
    // this one is active. With serial 7 active, 7 is heard and 9 is not. A scene without a Game is
    // always audible.
    bool AudioSubsystem::IsGameAudible(const core::RuntimeObject* game) const
    {
        if (game == nullptr)
            return true;
        return m_allGamesAudible || m_activeGame == 0 || m_activeGame == game->Serial();
    }

    void AudioSubsystem::SetAllGamesAudible(bool audible)
    {
        m_allGamesAudible = audible;
        ApplyGameFocus();
    }

    // Repeats the rule of IsGameAudible on serial numbers, since a GameMix holds no object
    // pointer. A change to one must be made in the other, or the mixes and the listener choice in
    // Update would disagree.
    void AudioSubsystem::ApplyGameFocus()
    {
        if (!m_engine)
            return;
        for (const GameMix& entry : m_sceneMixes)
        {
            bool audible = m_allGamesAudible || m_activeGame == 0 || m_activeGame == entry.game;
            m_engine->SetSceneMixSilenced(entry.mix, !audible);
        }
    }

    // A Game without a mix is passed over; SceneMixFor reads its pause state when the mix is made.
    void AudioSubsystem::OnChildPauseChanged(core::RuntimeObject* game, bool paused)
    {
        if (game == nullptr || !m_engine)
            return;
        for (const GameMix& entry : m_sceneMixes)
        {
            if (entry.game == game->Serial())
                m_engine->SetScenePaused(entry.mix, paused);
        }
    }

    void AudioSubsystem::OnActiveChanged(core::RuntimeObject* active)
    {
        m_activeGame = active != nullptr ? active->Serial() : 0;
        ApplyGameFocus();
    }

    // Starts a fade and hands the mix to m_retiring instead of destroying it, because the fade
    // needs further updates to be heard. Update destroys it after kRetireSeconds. The entry leaves
    // m_sceneMixes at once, so a later request for the same Game gets a fresh mix.
    void AudioSubsystem::RetireSceneMix(core::RuntimeObject* game)
    {
        if (game == nullptr)
            return;
        for (usize i = 0; i < m_sceneMixes.Size(); ++i)
        {
            if (m_sceneMixes[i].game != game->Serial())
                continue;
            if (m_engine)
            {
                m_engine->StopScene(m_sceneMixes[i].mix, kRetireFadeSeconds);
                m_retiring.PushBack(RetiringMix{m_sceneMixes[i].mix, kRetireSeconds});
            }
            m_sceneMixes.RemoveAt(i);
            return;
        }
    }

    // Expires retired mixes, then pushes the listener poses, and updates the engine last so that
    // it works with the poses of this frame.
    void AudioSubsystem::Update(f32 dt)
    {
        if (!m_engine)
            return;
        core::ProfileScope scope("Audio.Engine");
        // Walks backwards because RemoveAt shifts the later entries down; those have already been
        // visited.
        for (usize i = m_retiring.Size(); i > 0; --i)
        {
            RetiringMix& entry = m_retiring[i - 1];
            entry.secondsLeft -= dt;
            if (entry.secondsLeft <= 0.0f)
            {
                m_engine->DestroySceneMix(entry.mix);
                m_retiring.RemoveAt(i - 1);
            }
        }
        // Listeners fill the engine's slots in the order the scenes were attached, until the slots
        // run out. With two slots, one listener in the first scene and two in the second, the last
        // one is dropped.
        u32 n = m_engine->ListenerCount();
        u32 i = 0;
        for (usize s = 0; s < m_scenes.Size() && i < n; ++s)
        {
            const TrackedScene& tracked = m_scenes[s];
            AudioSourceSystem* system = Live(tracked);
            // A scene of a silenced Game must not supply the ears, or the audible Game would be
            // heard from the wrong place.
            if (system == nullptr || !system->IsStarted() || !IsGameAudible(tracked.scene->GetGame()))
                continue;
            for (const ListenerRecord& listener : system->Listeners())
            {
                if (i >= n)
                    break;
                m_engine->SetListener(i, listener.position, listener.forward, listener.up, listener.velocity);
                m_engine->SetListenerEnabled(i, true);
                ++i;
            }
        }
        // No listener was found, so the first eligible scene whose camera yields a pose stands in,
        // using slot 0.
        if (i == 0 && n > 0)
        {
            for (const TrackedScene& tracked : m_scenes)
            {
                AudioSourceSystem* system = Live(tracked);
                if (system == nullptr || !system->IsStarted() || !IsGameAudible(tracked.scene->GetGame()))
                    continue;
                core::Float3 position;
                core::Float3 forward;
                core::Float3 up;
                if (!AudioListenerPoseFromCamera(tracked.scene, position, forward, up))
                    continue;
                m_engine->SetListener(0, position, forward, up, core::Float3());
                m_engine->SetListenerEnabled(0, true);
                i = 1;
                break;
            }
        }
        // Slot 0 is never disabled here: with i = 0 and n = 4 slots 1 to 3 go off and slot 0 keeps
        // its last pose; with i = 2 slots 2 and 3 go off.
        for (u32 j = i > 1 ? i : 1; j < n; ++j)
            m_engine->SetListenerEnabled(j, false);
        m_engine->Update(dt);
    }

    void AudioSubsystem::SetBusVolume(u8 bus, f32 volume)
    {
        if (m_engine)
            m_engine->SetBusVolume(bus, volume);
    }

    void AudioSubsystem::StopVoice(VoiceHandle voice)
    {
        if (m_engine)
            m_engine->Stop(voice);
    }

    void AudioSubsystem::StopMusic(f32 fadeSeconds, u64 sceneMixId)
    {
        if (m_engine)
            m_engine->StopMusic(fadeSeconds, sceneMixId);
    }

    // The first reason logged for a key is the only one; a later failure of the same key for
    // another reason stays quiet. This keeps a script that plays a bad path every frame from
    // flooding the log.
    void AudioSubsystem::WarnOnce(core::StringView key, core::StringView reason)
    {
        // The set needs its own copy, since a StringView does not keep its text alive. After the
        // move below, only `key` may be used for the log.
        core::WideString owned(key);
        if (m_warned.Find(owned.View()) != nullptr)
            return;
        m_warned.Insert(std::move(owned), true);
        core::Log(core::LogLevel::Warning, kCategory, "script audio play '{}': {} - call ignored (warned once per path)", key,
                  reason);
    }

    // Compares the type recorded in the catalog before anything is loaded, so content of another
    // type costs no load. A nil id fails without a warning; the other failures warn once per id.
    bool AudioSubsystem::CheckContentType(resource::ResourceManager& resources, const core::Guid& id, core::StringView expectedType)
    {
        if (id.IsNil())
            return false;
        core::IAssetCatalog* catalog = resources.Catalog();
        core::AssetEntry* entry = catalog != nullptr ? catalog->FindByGuid(id) : nullptr;
        const char* reason = nullptr;
        if (entry == nullptr)
            reason = "no content with this id";
        else if (entry->TypeName() == expectedType)
            return true;
        else
            reason = "not of the type this call plays";
        char text[40] = {};
        core::Guid::ToString(id, text);
        WarnOnce(core::StringView(text), core::StringView(reason));
        return false;
    }

    core::Ref<AudioClip> AudioSubsystem::LoadClipById(resource::ResourceManager& resources, const core::Guid& id)
    {
        // The catalog records the name of the source type, while LoadAs asks for the runtime type,
        // AudioClip. LoadCueById pairs its two names in the same way.
        if (!CheckContentType(resources, id, core::StringView("AudioClipSource")))
            return {};
        return LoadAs<AudioClip>(resources, id);
    }

    core::Ref<SoundCue> AudioSubsystem::LoadCueById(resource::ResourceManager& resources, const core::Guid& id)
    {
        if (!CheckContentType(resources, id, core::StringView("SoundCueSource")))
            return {};
        return LoadAs<SoundCue>(resources, id);
    }

    // Lets the catalog type decide which loader runs. On success exactly one of `cue` and `clip`
    // is set; on failure both are empty and the path has been warned about, so callers need no log
    // of their own.
    AudioContent AudioSubsystem::LoadContentByPath(resource::ResourceManager& resources, core::StringView path)
    {
        AudioContent content;
        core::IAssetCatalog* catalog = resources.Catalog();
        core::AssetEntry* entry = catalog != nullptr ? catalog->FindByPath(path) : nullptr;
        const char* reason = nullptr;
        if (entry == nullptr)
            reason = "no content at this path";
        else if (entry->TypeName() == core::StringView("SoundCueSource"))
        {
            content.cue = LoadAs<SoundCue>(resources, entry->Guid());
            if (content.cue)
                return content;
            reason = "sound cue failed to load (uncooked?)";
        }
        else if (entry->TypeName() == core::StringView("AudioClipSource"))
        {
            content.clip = LoadAs<AudioClip>(resources, entry->Guid());
            if (content.clip)
                return content;
            reason = "audio clip failed to load (uncooked?)";
        }
        else
            reason = "not an audio clip or sound cue";
        WarnOnce(path, core::StringView(reason));
        return {};
    }

    VoiceHandle AudioSubsystem::PlayClip(const core::Ref<AudioClip>& clip, u8 bus, f32 volume, f32 pitch, u64 sceneMixId)
    {
        if (!m_engine)
            return {};
        PlayParams params;
        params.bus = bus;
        params.volume = volume;
        params.pitch = pitch;
        params.sceneMixId = sceneMixId;
        return m_engine->Play(clip, params);
    }

    // Spatial and position are overwritten whatever the caller put in them; the other parameters
    // go through as given.
    VoiceHandle AudioSubsystem::PlayClipAt(const core::Ref<AudioClip>& clip, core::Float3 position, PlayParams params)
    {
        if (!m_engine)
            return {};
        params.spatial = true;
        params.position = position;
        return m_engine->Play(clip, params);
    }

    VoiceHandle AudioSubsystem::PlayCue(const core::Ref<SoundCue>& cue, u8 bus, u64 sceneMixId)
    {
        PlayParams params;
        params.bus = bus;
        params.sceneMixId = sceneMixId;
        return PlayCueWith(cue, std::move(params));
    }

    VoiceHandle AudioSubsystem::PlayCueAt(const core::Ref<SoundCue>& cue, core::Float3 position, PlayParams params)
    {
        params.spatial = true;
        params.position = position;
        return PlayCueWith(cue, std::move(params));
    }

    // Remembers the last variant and the counter per cue object, so that successive plays of one
    // cue build on each other while different cues stay independent.
    CueVariantState& AudioSubsystem::CueStateOf(const SoundCue* cue)
    {
        u64 key = reinterpret_cast<u64>(cue);
        if (CueVariantState* state = m_cueStates.Find(key))
            return *state;
        return *m_cueStates.Insert(key, CueVariantState{});
    }

    // The common end of PlayCue and PlayCueAt: picks one variant, folds its variation into the
    // parameters and plays that variant's clip.
    VoiceHandle AudioSubsystem::PlayCueWith(const core::Ref<SoundCue>& cue, PlayParams params)
    {
        if (!m_engine || !cue)
            return {};
        CueVariantState& state = CueStateOf(cue.Get());
        CueVariantPick pick = PickCueVariant(*cue, m_random, state.lastVariant, state.variantCounter);
        // A negative index means that no variant was picked, and it must not reach the array
        // access below.
        if (pick.index < 0)
            return {};
        // Stored for the next pick, which is given the last variant as an input.
        state.lastVariant = pick.index;
        params.retriggerGuard = false;
        // The factors scale the caller's values and do not replace them: volume 0.5 with a factor
        // of 0.8 plays at 0.4.
        params.pitch *= pick.pitchFactor;
        params.volume *= pick.volumeFactor;
        return m_engine->Play(cue->variants[static_cast<usize>(pick.index)].clip, params);
    }

    VoiceHandle AudioSubsystem::PlayMusic(const core::Ref<AudioClip>& clip, f32 crossFadeSeconds, f32 volume, u64 sceneMixId)
    {
        if (!m_engine)
            return {};
        return m_engine->PlayMusic(clip, crossFadeSeconds, volume, sceneMixId);
    }

    // A cue brings its own variation; a plain clip plays at volume and pitch 1. When the load
    // failed both tests fail, and the empty handle is returned.
    VoiceHandle AudioSubsystem::PlayOneShotPath(resource::ResourceManager& resources, core::StringView path, u8 bus, u64 sceneMixId)
    {
        AudioContent content = LoadContentByPath(resources, path);
        if (content.cue)
            return PlayCue(content.cue, bus, sceneMixId);
        if (content.clip)
            return PlayClip(content.clip, bus, 1.0f, 1.0f, sceneMixId);
        return {};
    }

    VoiceHandle AudioSubsystem::PlayOneShotAtPath(resource::ResourceManager& resources, core::StringView path, core::Float3 position,
                                                  u64 sceneMixId)
    {
        AudioContent content = LoadContentByPath(resources, path);
        PlayParams params;
        params.sceneMixId = sceneMixId;
        if (content.cue)
            return PlayCueAt(content.cue, position, std::move(params));
        if (content.clip)
            return PlayClipAt(content.clip, position, std::move(params));
        return {};
    }

    // A clip is played as it is. For a cue, one variant is chosen and its clip becomes the music;
    // the pick shares its state with PlayCueWith, so music and effect plays of the same cue
    // advance the same history.
    VoiceHandle AudioSubsystem::PlayMusicPath(resource::ResourceManager& resources, core::StringView path, f32 crossFadeSeconds,
                                              u64 sceneMixId)
    {
        AudioContent content = LoadContentByPath(resources, path);
        if (content.clip)
            return PlayMusic(content.clip, crossFadeSeconds, 1.0f, sceneMixId);
        if (!content.cue)
            return {};
        CueVariantState& state = CueStateOf(content.cue.Get());
        CueVariantPick pick = PickCueVariant(*content.cue, m_random, state.lastVariant, state.variantCounter);
        if (pick.index < 0)
            return {};
        state.lastVariant = pick.index;
        return PlayMusic(content.cue->variants[static_cast<usize>(pick.index)].clip, crossFadeSeconds, 1.0f, sceneMixId);
    }
} // namespace audio
