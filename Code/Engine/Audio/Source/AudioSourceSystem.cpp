// The audio source system: source mixes, sources following their entities, listeners and the
// reverb zones' blend; and the cue variant choice that scene sources and script plays share.

#include "Audio/AudioSourceSystem.h"

#include "Audio/AudioEngine.h"
#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Scene/Scene.h"
#include "Scene/SceneTable.h"

#include <cmath>

namespace audio
{
    namespace
    {
        constexpr const char* kCategory = "Audio";

        // Reads the first three of the four values in a matrix row. Row 1 is used as up, row 2 as
        // backward and row 3 as the position, so row 3 reads elements 12, 13 and 14.
        core::Float3 Row(const core::Float4x4& m, u32 row) { return {m.m[row * 4], m.m[row * 4 + 1], m.m[row * 4 + 2]}; }
        core::Float3 Minus(core::Float3 a, core::Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
        core::Float3 Scaled(core::Float3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
    } // namespace

    core::Float3 NormalisedOrZero(core::Float3 v)
    {
        f32 squared = v.x * v.x + v.y * v.y + v.z * v.z;
        // The limit is on the squared length, so vectors of about 0.000001 or shorter give zero
        // instead of a division by almost nothing. Written as a negated "greater than", the test
        // also catches NaN.
        if (!(squared > 1e-12f))
            return {};
        return Scaled(v, 1.0f / std::sqrt(squared));
    }

    // The seed is fixed, so each generator seeded here yields the same sequence. Variant picks are
    // repeatable as long as plays happen in the same order.
    void SeedDefault(core::RandomGenerator& random) { random.Seed(0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull); }

    // Chooses among the usable variants, then draws pitch and volume factors. Mode 2 goes through
    // them in turn, mode 0 draws by weight without repeating the last one, and other modes draw by
    // weight alone. The caller keeps last and counter between plays; only mode 2 advances the
    // counter.
    CueVariantPick PickCueVariant(const SoundCue& cue, core::RandomGenerator& random, i32 last, u32& counter)
    {
        CueVariantPick pick;
        u32 candidates[kMaxCueVariants];
        u32 count = 0;
        f32 sum = 0.0f;
        // Variants beyond kMaxCueVariants are ignored, which keeps the fixed candidates array from
        // overflowing.
        usize considered = cue.variants.Size() < kMaxCueVariants ? cue.variants.Size() : kMaxCueVariants;
        for (usize i = 0; i < considered; ++i)
        {
            const SoundCueVariant& variant = cue.variants[i];
            if (variant.clip && variant.weight > 0.0f)
            {
                // Stores the index into cue.variants, not the position among candidates, because
                // last and the returned index both refer to the full list.
                candidates[count++] = static_cast<u32>(i);
                sum += variant.weight;
            }
        }
        // With nothing usable the untouched pick goes back before the modulo below could divide by
        // zero, and neither the generator nor the counter moves.
        if (count == 0)
            return pick;
        if (cue.mode == 2)
        {
            // The counter runs over usable variants only. With candidates 0, 2 and 5 and a counter
            // of 4, 4 % 3 is 1 and variant 2 is picked.
            pick.index = static_cast<i32>(candidates[counter % count]);
            counter = counter + 1;
        }
        else
        {
            i32 excluded = -1;
            // A repeat is ruled out only if another candidate exists; a cue with one usable
            // variant must be able to play it again.
            if (cue.mode == 0 && count >= 2 && last >= 0)
            {
                for (u32 c = 0; c < count; ++c)
                {
                    if (static_cast<i32>(candidates[c]) == last)
                    {
                        excluded = last;
                        // The excluded weight leaves the total too, otherwise the draw could land
                        // in a share that belongs to no remaining candidate.
                        sum -= cue.variants[static_cast<usize>(last)].weight;
                    }
                }
            }
            // Walks the weights until the draw falls inside one. With weights 1, 3, 2 and variant
            // 1 excluded the total is 3; a draw of 1.5 passes variant 0, leaves 0.5, and stops at
            // variant 2.
            f32 r = random.Range(0.0f, sum);
            for (u32 c = 0; c < count; ++c)
            {
                i32 index = static_cast<i32>(candidates[c]);
                if (index == excluded)
                    continue;
                // Assigned before the test, so if rounding lets the draw run past the last weight,
                // the last allowed candidate is still picked.
                pick.index = index;
                f32 weight = cue.variants[static_cast<usize>(index)].weight;
                if (weight > r)
                    break;
                r -= weight;
            }
        }
        // Swapped limits are put in order first: a minimum of 1.2 and a maximum of 0.8 still draw
        // from 0.8 to 1.2. Volume is treated the same way.
        f32 pitchLow = cue.pitchMin < cue.pitchMax ? cue.pitchMin : cue.pitchMax;
        f32 pitchHigh = cue.pitchMin < cue.pitchMax ? cue.pitchMax : cue.pitchMin;
        pick.pitchFactor = random.Range(pitchLow, pitchHigh);
        f32 volumeLow = cue.volumeMin < cue.volumeMax ? cue.volumeMin : cue.volumeMax;
        f32 volumeHigh = cue.volumeMin < cue.volumeMax ? cue.volumeMax : cue.volumeMin;
        pick.volumeFactor = random.Range(volumeLow, volumeHigh);
        return pick;
    }

    AudioSourceSystem::AudioSourceSystem() { SeedDefault(m_random); }

    AudioSourceSystem::~AudioSourceSystem() = default;

    // Looked up on each use, so a scene without source storage gives null and callers have to test
    // for it.
    AudioSourceStorage* AudioSourceSystem::Sources() const { return m_scene != nullptr ? m_scene->GetSystem<AudioSourceStorage>() : nullptr; }

    // Creates the mix that this scene's sources play in and starts the autoplay sources. The mix
    // must exist first, because PlaySource puts its id into each voice's parameters.
    void AudioSourceSystem::Start()
    {
        m_started = true;
        AudioSourceStorage* sources = Sources();
        // Registered even without an engine; StopVoice copes with that. Stop takes the pointer
        // back.
        if (sources != nullptr)
            sources->SetVoiceStopper(this);
        m_audible = true;
        if (m_engine == nullptr)
            return;
        // The parent stays 0 unless the scene has a game and a provider was set to name that
        // game's mix.
        u64 parent = 0;
        core::RuntimeObject* game = m_scene != nullptr ? m_scene->GetGame() : nullptr;
        if (m_mixProvider && game != nullptr)
            parent = m_mixProvider(game);
        m_sourceMix = m_engine->CreateSourceMix(parent);
        if (sources == nullptr)
            return;
        sources->ForEach([this](AudioSourceComponent& record, scene::EntityHandle entity) {
            if (!record.autoPlay)
                return;
            if (m_scene->IsActive(entity))
                PlaySource(record, entity);
            else
                record.restartPending = true;
        });
    }

    // Ends what Start began. Voices are not stopped one by one: their handles are dropped and the
    // mix they play in is destroyed. Clearing m_started makes Update return early until the next
    // Start.
    void AudioSourceSystem::Stop()
    {
        m_started = false;
        AudioSourceStorage* sources = Sources();
        if (sources != nullptr)
        {
            sources->SetVoiceStopper(nullptr);
            sources->ForEach([](AudioSourceComponent& record, scene::EntityHandle) {
                record.voice = VoiceHandle();
                record.hasLastPosition = false;
                record.restartPending = false;
            });
        }
        if (m_engine != nullptr && m_sourceMix != 0)
            m_engine->DestroySourceMix(m_sourceMix);
        m_sourceMix = 0;
        m_hasListener = false;
    }

    // Must be called while the engine still exists, since it destroys the source mix through it.
    // Afterwards the null engine makes Update and PlaySource do nothing.
    void AudioSourceSystem::ReleaseEngine()
    {
        if (m_engine != nullptr && m_sourceMix != 0)
            m_engine->DestroySourceMix(m_sourceMix);
        m_sourceMix = 0;
        if (AudioSourceStorage* sources = Sources())
        {
            // The handles name voices of an engine that goes away.
            for (AudioSourceComponent& record : sources->Dense())
            {
                record.voice = VoiceHandle();
                record.hasLastPosition = false;
            }
        }
        m_engine = nullptr;
        m_mixProvider = MixProvider();
    }

    // The callback behind SetVoiceStopper. The handle may name a voice that has already ended, so
    // it is checked before stopping.
    void AudioSourceSystem::StopVoice(VoiceHandle voice)
    {
        if (m_engine != nullptr && m_engine->IsVoiceValid(voice))
            m_engine->Stop(voice);
    }

    void AudioSourceSystem::Update(u8 phase, f32 dt)
    {
        if (phase != 6 || m_engine == nullptr || m_scene == nullptr || !m_started)
            return;
        // A scene that is not playing, or a time step of 0, counts as inaudible. The mix is paused
        // or resumed only when this changes, and per-source work is skipped while it lasts.
        bool audible = m_scene->IsPlaying() && dt > 0.0f;
        if (audible != m_audible && m_sourceMix != 0)
            m_engine->SetSourceMixPaused(m_sourceMix, !audible);
        m_audible = audible;
        if (!audible)
            return;
        core::ProfileScope scope("Audio.Sources");
        if (AudioSourceStorage* sources = Sources())
            sources->ForEach([this, dt](AudioSourceComponent& record, scene::EntityHandle entity) { UpdateSource(record, entity, dt); });
        // Listeners go before reverb, because the zones are measured against the listener found in
        // this same update.
        GatherListeners(dt);
        UpdateReverb();
    }

    void AudioSourceSystem::UpdateSource(AudioSourceComponent& record, scene::EntityHandle entity, f32 dt)
    {
        // Deactivating an entity stops its voice and remembers it. On reactivation the source
        // starts afresh, from a new PlaySource call, and only if it has autoPlay set.
        if (!m_scene->IsActive(entity))
        {
            if (record.voice.IsValid())
            {
                m_engine->Stop(record.voice);
                record.voice = VoiceHandle();
                record.hasLastPosition = false;
                record.restartPending = true;
            }
            return;
        }
        if (record.restartPending)
        {
            // Cleared before playing, so a source whose clip is missing is tried once and does not
            // log a warning on each update.
            record.restartPending = false;
            if (record.autoPlay)
                PlaySource(record, entity);
        }
        if (!record.voice.IsValid())
            return;
        // The engine no longer knows the voice, for example after it has ended. Dropping the
        // position as well keeps a later play from computing speed against an old place.
        if (!m_engine->IsVoiceValid(record.voice))
        {
            record.voice = VoiceHandle();
            record.hasLastPosition = false;
            return;
        }
        if (!record.spatial)
            return;
        core::Float3 position = WorldPosition(entity);
        core::Float3 velocity;
        // Velocity is the distance moved divided by the step: 2 units in 0.5 seconds gives 4 per
        // second. With no earlier position the default value is sent instead of a false jump.
        if (record.hasLastPosition && dt > 0.0f)
            velocity = Scaled(Minus(position, record.lastPosition), 1.0f / dt);
        m_engine->SetVoicePosition(record.voice, position, velocity);
        record.lastPosition = position;
        record.hasLastPosition = true;
    }

    // Starts a source from its clip or a variant of its cue and keeps the new handle in the
    // record. An inactive entity or missing content returns the invalid handle before the current
    // voice is touched, so a failed play does not silence the source.
    VoiceHandle AudioSourceSystem::PlaySource(AudioSourceComponent& record, scene::EntityHandle entity)
    {
        if (m_engine == nullptr || (m_scene != nullptr && !m_scene->IsActive(entity)))
            return VoiceHandle();
        core::Ref<AudioClip> clip;
        f32 pitchFactor = 1.0f;
        f32 volumeFactor = 1.0f;
        if (record.sourceType == AudioSourceType::Cue)
        {
            if (SoundCue* cue = record.cue.Get())
            {
                CueVariantPick pick = PickCueVariant(*cue, m_random, record.lastVariant, record.variantCounter);
                if (pick.index >= 0)
                {
                    // Remembered per source, so the next play in mode 0 can avoid this variant.
                    record.lastVariant = pick.index;
                    clip = cue->variants[static_cast<usize>(pick.index)].clip;
                    pitchFactor = pick.pitchFactor;
                    volumeFactor = pick.volumeFactor;
                }
            }
        }
        else
            clip = core::Ref<AudioClip>(record.clip.Get());
        if (!clip)
        {
            core::StringView name = m_scene != nullptr ? m_scene->GetName(entity) : core::StringView();
            core::Log(core::LogLevel::Warning, kCategory, "'{}': audio source has no clip or cue", name);
            return VoiceHandle();
        }
        // A source holds one handle, so the old voice is stopped before its handle is overwritten;
        // otherwise it could no longer be reached from the record.
        if (m_engine->IsVoiceValid(record.voice))
            m_engine->Stop(record.voice);
        PlayParams params;
        params.bus = static_cast<u8>(record.bus);
        params.customBus = record.busName;
        // The variant's factors scale the source's own settings: a factor of 0.5 on a volume of
        // 0.8 plays at 0.4.
        params.volume = volumeFactor * record.volume;
        params.pitch = pitchFactor * record.pitch;
        params.loop = record.loop;
        params.priority = record.priority;
        params.reverbSend = record.reverbSend;
        // Ties the voice to this scene's mix, which is what lets Update pause all sources
        // together.
        params.sourceMixId = m_sourceMix;
        params.retriggerGuard = false;
        params.spatial = record.spatial;
        if (record.spatial)
        {
            params.distanceLowpassHz = record.distanceLowpassHz;
            params.position = WorldPosition(entity);
            params.minDistance = record.minDistance;
            params.maxDistance = record.maxDistance;
            params.attenuationModel = static_cast<u8>(record.attenuationModel);
            params.rolloff = record.rolloff;
            params.dopplerFactor = record.dopplerFactor;
            params.coneInnerDegrees = record.coneInnerAngleDegrees;
            params.coneOuterDegrees = record.coneOuterAngleDegrees;
            params.coneOuterGain = record.coneOuterGain;
        }
        record.voice = m_engine->Play(clip, params);
        record.lastPosition = params.position;
        // A spatial source starts with its play position as the reference for the first velocity.
        // For others the flag stays false, so the stored position is not used.
        record.hasLastPosition = record.spatial;
        return record.voice;
    }

    // Rebuilds the list on each audible update. The first active listener in storage order becomes
    // m_listener, the one reverb is measured from, while the list keeps all active ones.
    void AudioSourceSystem::GatherListeners(f32 dt)
    {
        m_hasListener = false;
        m_listeners.Clear();
        auto* listeners = m_scene->GetSystem<AudioListenerStorage>();
        if (listeners == nullptr)
            return;
        listeners->ForEach([this, dt](AudioListenerComponent& listener, scene::EntityHandle entity) {
            if (!listener.isActive)
                return;
            core::Float4x4 world = m_scene->GetWorldMatrix(entity);
            ListenerRecord record;
            record.position = Row(world, 3);
            core::Float3 back = Row(world, 2);
            // Row 2 points backward, so it is negated to get the facing direction, as in
            // AudioListenerPoseFromCamera.
            record.forward = NormalisedOrZero({-back.x, -back.y, -back.z});
            record.up = NormalisedOrZero(Row(world, 1));
            if (listener.hasLastPosition && dt > 0.0f)
                record.velocity = Scaled(Minus(record.position, listener.lastPosition), 1.0f / dt);
            // Kept on the component because the records are rebuilt each time; the next update
            // needs it for the velocity.
            listener.lastPosition = record.position;
            listener.hasLastPosition = true;
            if (!m_hasListener)
            {
                m_listener = record;
                m_hasListener = true;
            }
            m_listeners.PushBack(record);
        });
    }

    void AudioSourceSystem::UpdateReverb()
    {
        if (m_engine == nullptr || m_sourceMix == 0)
            return;
        // The starting wet level is 0, so with no listener or no zone in reach the mix is set to
        // no reverb, and leaving a zone clears its effect.
        ReverbParams params{0.6f, 0.4f, 0.0f, -1.0f};
        auto* zones = m_scene->GetSystem<AudioReverbZoneStorage>();
        if (m_hasListener && zones != nullptr)
        {
            zones->ForEach([this, &params](AudioReverbZoneComponent& zone, scene::EntityHandle entity) {
                // The negated comparisons also reject NaN settings.
                if (!zone.enabled || !(zone.radius > 0.0f) || !(zone.wetLevel > 0.0f))
                    return;
                core::Float3 offset = Minus(m_listener.position, m_scene->GetWorldPosition(entity));
                f32 d = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
                if (!(d < zone.radius))
                    return;
                // The level rises from 0 at the rim to full over this width. With radius 10,
                // edgeFade 0.5 and distance 8, the width is 5 and w is 0.4. The floor of 0.001
                // avoids dividing by zero for a hard edge.
                f32 fade = zone.radius * zone.edgeFade;
                f32 w = (zone.radius - d) / (fade > 0.001f ? fade : 0.001f);
                w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                w *= zone.wetLevel;
                // Overlapping zones are not added up: the one with the highest level supplies all
                // values, and on a tie the earlier one stays.
                if (w > params.wetLevel)
                    params = ReverbParams{zone.roomSize, zone.damping, w, -1.0f};
            });
        }
        m_reverb = params;
        m_engine->SetSourceMixReverb(m_sourceMix, params);
    }

    // Goes through the scene table instead of a stored pointer, so callers must expect null if the
    // scene or its system is absent.
    AudioSourceSystem* AudioSourceSystem::Of(scene::SceneHandle handle)
    {
        scene::Scene* scene = scene::SceneTable::Instance().Get(handle);
        return scene != nullptr ? scene->GetSystem<AudioSourceSystem>() : nullptr;
    }

    AudioSourceComponent* AudioSourceSystem::FindSource(scene::EntityHandle entity) const
    {
        AudioSourceStorage* sources = Sources();
        return sources != nullptr ? sources->Get(entity) : nullptr;
    }

    VoiceHandle AudioSourceSystem::Play(scene::EntityHandle entity)
    {
        AudioSourceComponent* record = FindSource(entity);
        return record != nullptr ? PlaySource(*record, entity) : VoiceHandle();
    }

    void AudioSourceSystem::StopSource(scene::EntityHandle entity)
    {
        AudioSourceComponent* record = FindSource(entity);
        if (record == nullptr)
            return;
        if (m_engine != nullptr)
            m_engine->Stop(record->voice);
        // The handle is cleared even without an engine, so the record does not keep a stale voice.
        record->voice = VoiceHandle();
        record->hasLastPosition = false;
    }

    void AudioSourceSystem::SetSourcePaused(scene::EntityHandle entity, bool paused)
    {
        AudioSourceComponent* record = FindSource(entity);
        if (record != nullptr && m_engine != nullptr)
            m_engine->SetVoicePaused(record->voice, paused);
    }

    void AudioSourceSystem::SetSourceVolume(scene::EntityHandle entity, f32 volume, f32 fadeSeconds)
    {
        AudioSourceComponent* record = FindSource(entity);
        if (record == nullptr)
            return;
        // Stored whether or not a voice is playing, so the next PlaySource uses it. The fade
        // concerns only a voice that is live now.
        record->volume = volume;
        if (m_engine != nullptr && m_engine->IsVoiceValid(record->voice))
            m_engine->SetVoiceVolume(record->voice, volume, fadeSeconds);
    }

    void AudioSourceSystem::SetSourcePitch(scene::EntityHandle entity, f32 pitch, f32 fadeSeconds)
    {
        AudioSourceComponent* record = FindSource(entity);
        if (record == nullptr)
            return;
        // As with volume, the stored pitch takes effect at once for later plays, while a live
        // voice gets there over the fade time.
        record->pitch = pitch;
        if (m_engine != nullptr && m_engine->IsVoiceValid(record->voice))
            m_engine->SetVoicePitch(record->voice, pitch, fadeSeconds);
    }

    bool AudioSourceSystem::IsSourcePlaying(scene::EntityHandle entity) const
    {
        AudioSourceComponent* record = FindSource(entity);
        return record != nullptr && m_engine != nullptr && m_engine->IsVoicePlaying(record->voice);
    }

    core::Float3 AudioSourceSystem::WorldPosition(scene::EntityHandle entity) const
    {
        return m_scene != nullptr ? Row(m_scene->GetWorldMatrix(entity), 3) : core::Float3();
    }
} // namespace audio
