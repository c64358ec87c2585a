#pragma once
// The audio components of scenes: the listener (the scene is heard from its entity), the reverb
// zone (a sphere inside which the listener hears reverb) and the source (plays a clip or a cue
// from its entity), their records, their stored form and their per-scene storages. A record holds
// its reflected fields first, then the run-time fields that only the audio source system uses.

#include "Audio/AudioAssets.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioTypes.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"

namespace core
{
    class Serializer;
} // namespace core

namespace audio
{
    // Which reference a source plays.
    enum class AudioSourceType : u8
    {
        Clip = 0,
        Cue = 1,
    };

    struct AudioListenerComponent
    {
        static constexpr u32 kDataVersion = 1;

        // The listener takes part; the first active one is the main listener.
        bool isActive = true;

        // Run-time state of the source system (neither reflected nor stored).
        core::Float3 lastPosition;
        bool hasLastPosition = false;

        // "isActive".
        void Serialize(core::Serializer& serializer);
    };

    struct AudioReverbZoneComponent
    {
        static constexpr u32 kDataVersion = 1;

        f32 radius = 8.0f;
        // Fraction of the radius over which the zone fades in from its edge.
        f32 edgeFade = 0.25f;
        f32 roomSize = 0.6f;
        f32 damping = 0.4f;
        // Wet level at full strength.
        f32 wetLevel = 0.5f;
        bool enabled = true;

        // "radius", "edgeFade", "roomSize", "damping", "wetLevel", "enabled".
        void Serialize(core::Serializer& serializer);
    };

    struct AudioSourceComponent
    {
        static constexpr u32 kDataVersion = 4;

        AudioSourceType sourceType = AudioSourceType::Clip;
        resource::ResourceRef<AudioClip> clip;
        resource::ResourceRef<SoundCue> cue;
        AudioBus bus = AudioBus::Effects;
        // A custom bus of the layout; when set and known the voice goes there instead of `bus`.
        core::WideString busName;
        f32 volume = 1.0f;
        f32 pitch = 1.0f;
        bool loop = false;
        bool spatial = true;
        bool autoPlay = false;
        f32 distanceLowpassHz = 4000.0f;
        f32 reverbSend = 0.0f;
        u8 priority = 128;
        f32 minDistance = 1.0f;
        f32 maxDistance = 100.0f;
        AudioAttenuationModel attenuationModel = AudioAttenuationModel::Inverse;
        f32 rolloff = 1.0f;
        f32 dopplerFactor = 1.0f;
        f32 coneInnerAngleDegrees = 360.0f;
        f32 coneOuterAngleDegrees = 360.0f;
        f32 coneOuterGain = 0.0f;

        // Run-time state of the source system (neither reflected nor stored).
        VoiceHandle voice;
        // The entity went inactive while the voice played; an autoPlay source restarts on reactivation.
        bool restartPending = false;
        i32 lastVariant = -1;
        u32 variantCounter = 0;
        core::Float3 lastPosition;
        bool hasLastPosition = false;

        // The stored keys, in the stored order (which is not the property order).
        void Serialize(core::Serializer& serializer);
    };

    // Stops a voice in the engine when it is still alive; the source storage calls it for the
    // record of a removed source.
    class VoiceStopper
    {
    public:
        virtual ~VoiceStopper() = default;
        virtual void StopVoice(VoiceHandle voice) = 0;
    };

    // "audio.Listener".
    class AudioListenerStorage final : public scene::ComponentStorage<AudioListenerComponent>
    {
    public:
        AudioListenerStorage();
        bool IsSaved() override { return true; }
    };

    // "audio.ReverbZone".
    class AudioReverbZoneStorage final : public scene::ComponentStorage<AudioReverbZoneComponent>
    {
    public:
        AudioReverbZoneStorage();
        bool IsSaved() override { return true; }
    };

    // "audio.Source": resolves the clip and cue references and stops a removed record's voice.
    class AudioSourceStorage final : public scene::ComponentStorage<AudioSourceComponent>
    {
    public:
        AudioSourceStorage();
        bool IsSaved() override { return true; }
        // Resolves clip, then cue, of every record not pending removal.
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // The clip and cue ids, each once; nil ids are skipped.
        void CollectResources(core::Array<core::Guid>& ids) override;
        // Stops the removed record's voice through the stopper (when set), then forgets the voice.
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;
        // Set by the audio source system while it is started, else null.
        void SetVoiceStopper(VoiceStopper* stopper) { m_stopper = stopper; }
        VoiceStopper* Stopper() const { return m_stopper; }

    private:
        VoiceStopper* m_stopper = nullptr;
    };

    // Registers the three enums and the three component types (once per process, thread-safe).
    void RegisterAudioModuleTypes();
} // namespace audio
