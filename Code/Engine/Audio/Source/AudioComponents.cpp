// The audio components: stored forms, reflection records with their enums, and the storages.

#include "Audio/AudioComponents.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "ScriptFacades/ScriptBounds.h"
#include "Serialization/Serializer.h"

#include <mutex>

namespace audio
{
    namespace
    {
        // An enum held in one byte is stored as its numeric value.
        template <class E>
        void SerializeEnum(core::Serializer& s, const char* name, E& value)
        {
            // raw holds one byte, so a wider enum would lose its upper bits; the assert stops that
            // at compile time.
            static_assert(sizeof(E) == 1);
            // raw starts as the current value: writing sends it out, and reading overwrites it
            // before it is cast back.
            u8 raw = static_cast<u8>(value);
            s.Key(name);
            s.Scalar(&raw, core::ScalarKind::U8);
            value = static_cast<E>(raw);
        }
    } // namespace

    void AudioListenerComponent::Serialize(core::Serializer& s) { s.Field("isActive", isActive); }

    void AudioReverbZoneComponent::Serialize(core::Serializer& s)
    {
        s.Field("radius", radius);
        s.Field("edgeFade", edgeFade);
        s.Field("roomSize", roomSize);
        s.Field("damping", damping);
        s.Field("wetLevel", wetLevel);
        s.Field("enabled", enabled);
    }

    // The fields stored here are the same ones that DescribeSource lists, so a new stored property
    // belongs in both. voice is in neither, as it refers to a sound being played and not to a
    // setting.
    void AudioSourceComponent::Serialize(core::Serializer& s)
    {
        // A resource ref serializes its own value, so its key has to be given first; the same
        // holds for cue below.
        s.Key("clip");
        clip.Serialize(s);
        SerializeEnum(s, "bus", bus);
        s.Field("volume", volume);
        s.Field("pitch", pitch);
        s.Field("loop", loop);
        s.Field("spatial", spatial);
        s.Field("autoPlay", autoPlay);
        s.Field("distanceLowpassHz", distanceLowpassHz);
        s.Key("cue");
        cue.Serialize(s);
        s.Field("priority", priority);
        s.Field("minDistance", minDistance);
        s.Field("maxDistance", maxDistance);
        SerializeEnum(s, "attenuationModel", attenuationModel);
        s.Field("rolloff", rolloff);
        s.Field("dopplerFactor", dopplerFactor);
        s.Field("coneInnerAngleDegrees", coneInnerAngleDegrees);
        s.Field("coneOuterAngleDegrees", coneOuterAngleDegrees);
        s.Field("coneOuterGain", coneOuterGain);
        s.Field("busName", busName);
        s.Field("reverbSend", reverbSend);
        SerializeEnum(s, "sourceType", sourceType);
    }

    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::audio";

        // An enum property: the enum itself, or an integer or a double whose low eight bits are
        // stored (a double truncated toward zero first; one outside the 64-bit range is refused).
        template <class T, auto Member>
        struct EnumAccess
        {
            using M = typename core::detail::MemberPointerTraits<decltype(Member)>::Member;
            // The cast is unchecked, so the owner has to be a T. Get, Set and Address all reach
            // the field through here.
            static M& Field(core::ObjectRef owner) { return static_cast<T*>(owner.object)->*Member; }
            static void Get(core::Variant& out, core::ObjectRef owner) { out = core::Variant(Field(owner)); }
            // An exact enum value is stored as it is. Numbers go through i64 first: 2.9 becomes 2,
            // 257 becomes 1 and -1 becomes 255. Any other kind of value is refused and the field
            // stays unchanged.
            static core::ErrorCode Set(core::ObjectRef owner, const core::Variant& value)
            {
                i64 number;
                if (value.Is<M>())
                {
                    Field(owner) = value.Get<M>();
                    return core::ErrorCode::Ok;
                }
                if (const i64* integer = value.TryGet<i64>())
                    number = *integer;
                else if (const f64* real = value.TryGet<f64>())
                {
                    // NaN fails both comparisons.
                    if (!(*real >= -9223372036854775808.0 && *real < 9223372036854775808.0))
                        return core::ErrorCode::InvalidArgument;
                    // The range test has to come first, because casting a double outside the i64
                    // range is undefined. The upper bound, 2 to the power 63, is itself excluded,
                    // as i64 ends one below it.
                    number = static_cast<i64>(*real);
                }
                else
                    return core::ErrorCode::InvalidArgument;
                Field(owner) = static_cast<M>(static_cast<u8>(static_cast<u64>(number) & 0xFFu));
                return core::ErrorCode::Ok;
            }
            // Hands out the live field, so a write through this pointer skips the conversions in
            // Set.
            static void* Address(core::ObjectRef owner) { return &Field(owner); }
        };

        template <auto Member, class T>
        core::TypeBuilder<T>& EnumProperty(core::TypeBuilder<T>& type, const char* name)
        {
            using Access = EnumAccess<T, Member>;
            // Adds the record straight to the builder's list, with the EnumAccess functions as its
            // accessors. Returning the builder lets an Attribute call follow, as it does for
            // attenuationModel.
            type.m_data.properties.PushBack(core::PropertyInfo{name, core::TypeInfoOf<typename Access::M>(), 0,
                                                               &Access::Get, &Access::Set, &Access::Address, nullptr,
                                                               0});
            return type;
        }

        void DescribeListener(core::TypeBuilder<AudioListenerComponent>& type)
        {
            using C = AudioListenerComponent;
            type.TypeAttribute("displayName", "Audio Listener")
                .TypeAttribute("category", "Audio")
                .TypeAttribute("description", "Hears the scene from the entity; the first active listener is the one used.")
                .DataVersion(C::kDataVersion, 0, true);
            // The flag is set directly here, as for the reverb zone; the audio source calls
            // Component with ComponentServices instead, which gives scripts their way in.
            type.isComponent = true;
            type.Property<&C::isActive>("isActive");
        }

        void DescribeReverbZone(core::TypeBuilder<AudioReverbZoneComponent>& type)
        {
            using C = AudioReverbZoneComponent;
            type.TypeAttribute("displayName", "Reverb Zone")
                .TypeAttribute("category", "Audio")
                .TypeAttribute("description", "Adds reverb to the scene's sound while the listener is inside its sphere.")
                .DataVersion(C::kDataVersion, 0, true);
            type.isComponent = true;
            type.Property<&C::radius>("radius")
                .Property<&C::edgeFade>("edgeFade")
                .Property<&C::roomSize>("roomSize")
                .Property<&C::damping>("damping")
                .Property<&C::wetLevel>("wetLevel")
                .Property<&C::enabled>("enabled");
        }

        void DescribeSource(core::TypeBuilder<AudioSourceComponent>& type)
        {
            using C = AudioSourceComponent;
            type.TypeAttribute("displayName", "Audio Source")
                .TypeAttribute("category", "Audio")
                .TypeAttribute("description", "Plays a sound clip or cue from the entity, positioned in 3D or flat.")
                .DataVersion(C::kDataVersion, 0, true);
            // Scripts reach an entity's source through of, addTo and removeFrom.
            type.Component<scene::ComponentServices>();
            EnumProperty<&C::sourceType>(type, "sourceType");
            // These conditions compare sourceType with numbers, not enumerator names, so
            // renumbering AudioSourceType means changing them too: clip goes with 0, cue with 1.
            type.Property<&C::clip>("clip").Attribute("visibleWhen", "sourceType=0");
            type.Property<&C::cue>("cue").Attribute("visibleWhen", "sourceType=1");
            EnumProperty<&C::bus>(type, "bus");
            // The chain continues from the builder that CappedTextProperty returns. Each Attribute
            // call belongs to the property just before it, so a property inserted between the two
            // would take over the condition.
            script::CappedTextProperty<C, &C::busName>(type, "busName")
                .Property<&C::volume>("volume")
                .Property<&C::pitch>("pitch")
                .Property<&C::loop>("loop")
                .Property<&C::autoPlay>("autoPlay")
                .Property<&C::priority>("priority")
                .Property<&C::reverbSend>("reverbSend")
                .Property<&C::spatial>("spatial")
                .Property<&C::distanceLowpassHz>("distanceLowpassHz")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::minDistance>("minDistance")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::maxDistance>("maxDistance")
                .Attribute("visibleWhen", "spatial");
            EnumProperty<&C::attenuationModel>(type, "attenuationModel").Attribute("visibleWhen", "spatial");
            type.Property<&C::rolloff>("rolloff")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::dopplerFactor>("dopplerFactor")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::coneInnerAngleDegrees>("coneInnerAngleDegrees")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::coneOuterAngleDegrees>("coneOuterAngleDegrees")
                .Attribute("visibleWhen", "spatial")
                .Property<&C::coneOuterGain>("coneOuterGain")
                .Attribute("visibleWhen", "spatial");
        }

        // These strings are the names that reflection gives the values, while Serialize stores the
        // numbers. Renaming an entry here leaves stored components readable; renumbering the enum
        // changes what they mean.
        void DescribeBus(core::EnumBuilder& e)
        {
            e.Value("Master", AudioBus::Master).Value("Effects", AudioBus::Effects).Value("Music", AudioBus::Music).Value("UI", AudioBus::UI);
        }

        void DescribeAttenuation(core::EnumBuilder& e)
        {
            e.Value("None", AudioAttenuationModel::None)
                .Value("Inverse", AudioAttenuationModel::Inverse)
                .Value("Linear", AudioAttenuationModel::Linear)
                .Value("Exponential", AudioAttenuationModel::Exponential);
        }

        void DescribeSourceType(core::EnumBuilder& e) { e.Value("Clip", AudioSourceType::Clip).Value("Cue", AudioSourceType::Cue); }
    } // namespace

    // The storage constructors below all call this, so the types are registered by the time a
    // storage exists. A second thread waits in call_once until the first has finished. Nothing
    // called inside may build one of these storages, since entering call_once again on the same
    // flag would deadlock.
    void RegisterAudioModuleTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // Core types come first, then the asset types that the clip and cue refs point to.
            rtti::core::EnsureTypesRegistered();
            RegisterAudioAssetTypes();
            // Enums and resource refs are described before the components whose properties use
            // them, and each enum and component is described before RegisterType is called for it.
            core::DescribeEnum<AudioBus>(kNamespace, "AudioBus", &DescribeBus);
            core::DescribeEnum<AudioAttenuationModel>(kNamespace, "AudioAttenuationModel", &DescribeAttenuation);
            core::DescribeEnum<AudioSourceType>(kNamespace, "AudioSourceType", &DescribeSourceType);
            resource::DescribeResourceRef<AudioClip>("rtti::audio", "AudioClipRef", true);
            resource::DescribeResourceRef<SoundCue>("rtti::audio", "SoundCueRef", true);
            core::DescribeValueType<AudioSourceComponent>(kNamespace, "AudioSourceComponent", &DescribeSource);
            core::DescribeValueType<AudioListenerComponent>(kNamespace, "AudioListenerComponent", &DescribeListener);
            core::DescribeValueType<AudioReverbZoneComponent>(kNamespace, "AudioReverbZoneComponent", &DescribeReverbZone);
            core::RegisterType<AudioBus>(core::kRuntimeOwnerId);
            core::RegisterType<AudioAttenuationModel>(core::kRuntimeOwnerId);
            core::RegisterType<AudioSourceType>(core::kRuntimeOwnerId);
            core::RegisterType<AudioSourceComponent>(core::kRuntimeOwnerId);
            core::RegisterType<AudioListenerComponent>(core::kRuntimeOwnerId);
            core::RegisterType<AudioReverbZoneComponent>(core::kRuntimeOwnerId);
        });
    }

    // The base constructor runs before the body, so for the first storage built it finishes before
    // the audio types are registered. The same order holds for the two storages below.
    AudioListenerStorage::AudioListenerStorage() : ComponentStorage<AudioListenerComponent>(core::StringView("audio.Listener"))
    {
        RegisterAudioModuleTypes();
    }

    AudioReverbZoneStorage::AudioReverbZoneStorage()
        : ComponentStorage<AudioReverbZoneComponent>(core::StringView("audio.ReverbZone"))
    {
        RegisterAudioModuleTypes();
    }

    AudioSourceStorage::AudioSourceStorage() : ComponentStorage<AudioSourceComponent>(core::StringView("audio.Source"))
    {
        RegisterAudioModuleTypes();
    }

    // Without a manager the refs stay as they were. Both refs of a source are resolved, whatever
    // its sourceType says.
    void AudioSourceStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](AudioSourceComponent& c, scene::EntityHandle) {
            c.clip.Resolve(*resources);
            c.cue.Resolve(*resources);
        });
    }

    // Does the work of LoadResources for a single entity; one without an audio source is skipped,
    // because Get then returns null.
    void AudioSourceStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (AudioSourceComponent* c = Get(entity))
        {
            c->clip.Resolve(*resources);
            c->cue.Resolve(*resources);
        }
    }

    void AudioSourceStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        // The refs are found through the component's type record and not by name, so a new
        // resource field has to be listed in DescribeSource to be collected.
        ForEach([&ids](AudioSourceComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<AudioSourceComponent>(), &c, ids);
        });
    }

    // The cast is unchecked, so component has to point at an AudioSourceComponent.
    void AudioSourceStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        auto* source = static_cast<AudioSourceComponent*>(component);
        // Stopping comes before the reset below, because StopVoice needs the handle. With no
        // stopper set, the handle is still cleared, so the removed component keeps no reference to
        // a voice.
        if (m_stopper != nullptr && source->voice.IsValid())
            m_stopper->StopVoice(source->voice);
        source->voice = VoiceHandle();
    }
} // namespace audio
