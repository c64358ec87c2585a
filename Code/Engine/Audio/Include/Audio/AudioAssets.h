#pragma once
// The audio assets: bus layouts, sound clips and sound cues, each as a source (the document an
// asset file holds) and a product (the shared object the engine uses), and the module's factories.

#include "Audio/AudioClip.h"
#include "Audio/AudioTypes.h"
#include "Core/Math/Guid.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"

namespace core
{
    class IAssetCatalog;
}

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace audio
{
    // Largest counts a stored layout or cue may declare; larger ones fail the read.
    constexpr u32 kMaxStoredEffects = 16;
    constexpr u32 kMaxStoredCustomBuses = 256;
    constexpr u32 kMaxStoredVariants = 4096;

    // Source of a bus layout.
    class AudioBusLayoutSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(AudioBusLayoutSource, "rtti::audio")
        void Serialize(core::Serializer& serializer) override;
        AudioBusLayout layout;
    };

    // Product of a bus layout: a deep copy of its source's layout.
    class AudioBusLayoutResource final : public core::Object
    {
        CORE_REFLECTED_OBJECT(AudioBusLayoutResource, "rtti::audio")
        AudioBusLayout layout;
    };

    // Source of a sound clip; its encoded sound is the asset's "data" sidecar.
    class AudioClipSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(AudioClipSource, "rtti::audio")
        void Serialize(core::Serializer& serializer) override;

        u32 channels = 0;
        u32 sampleRate = 0;
        u64 frameCount = 0;
        f32 durationSeconds = 0.0f;
        f32 gain = 1.0f;
        bool loop = false;
        u64 loopStartFrame = 0;
        u64 loopEndFrame = 0;
        bool stream = false;
        bool keepCompressed = false;
        core::WideString containerExtension;
    };

    // One variant of a stored cue.
    struct SoundCueVariantDesc
    {
        core::Guid clip;
        f32 weight = 1.0f;
    };

    // Source of a sound cue.
    class SoundCueSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SoundCueSource, "rtti::audio")
        void Serialize(core::Serializer& serializer) override;

        core::Array<SoundCueVariantDesc> variants;
        u8 mode = 0;
        f32 pitchMin = 1.0f;
        f32 pitchMax = 1.0f;
        f32 volumeMin = 1.0f;
        f32 volumeMax = 1.0f;
    };

    // One variant of a loaded cue; clip is null when its clip did not load.
    struct SoundCueVariant
    {
        core::Ref<AudioClip> clip;
        f32 weight = 1.0f;
    };

    // Product of a sound cue; keeps its clips loaded.
    class SoundCue final : public core::Object
    {
        CORE_REFLECTED_OBJECT(SoundCue, "rtti::audio")

        core::Array<SoundCueVariant> variants;
        u8 mode = 0;
        f32 pitchMin = 1.0f;
        f32 pitchMax = 1.0f;
        f32 volumeMin = 1.0f;
        f32 volumeMax = 1.0f;
    };

    // Opens a streamed clip's "data" sidecar through the catalog and the asset's Guid each time.
    class CatalogStreamSource final : public AudioClipStreamSource
    {
    public:
        // The catalog is not owned and must outlive the clip.
        CatalogStreamSource(core::IAssetCatalog* catalog, const core::Guid& id) : m_catalog(catalog), m_id(id) {}
        core::UniquePtr<core::Stream> Open() override;

    private:
        core::IAssetCatalog* m_catalog;
        core::Guid m_id;
    };

    // Registers the six audio asset types with the type and factory registries (once).
    void RegisterAudioAssetTypes();
    // The module's resource group "audio": the bus layout, clip and cue factories.
    const resource::ResourceFactoryGroup& AudioResourceGroup();
} // namespace audio
