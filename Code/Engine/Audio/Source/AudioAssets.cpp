/*
 * Turns stored audio assets into runtime resources and defines how the stored forms are read and
 * written. Each factory loads an entry's document, casts it to its source type and copies the
 * fields into a new product; a document of the wrong type gives an empty ref. Blank source objects
 * come from MakeEmpty and are filled by their Serialize methods, so RegisterAudioAssetTypes has to
 * run before documents load. AudioResourceGroup hands out that function together with the factory
 * table. One Serialize body serves both directions, with Count and Elements handling the stored
 * arrays.
 */
#include "Audio/AudioAssets.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

namespace audio
{
    namespace
    {
        constexpr u32 kLayoutDataVersion = 2;

        // Reads or writes a stored count; on reading, a count above `maximum` fails the read.
        bool Count(core::Serializer& s, const char* key, u32& count, u32 maximum)
        {
            s.Field(key, count);
            // The limit is tested before any element is built, so a damaged count of 4,000,000,000
            // fails the read instead of driving a loop of that length. The Ok test keeps an
            // earlier error from being replaced by OutOfRange.
            if (s.Mode() == core::SerializeMode::Read && s.Ok() && count > maximum)
                s.SetError(core::ErrorCode::OutOfRange);
            return s.Ok();
        }

        // Reads `count` elements: existing ones are kept and read over, surplus ones dropped, new
        // ones appended one at a time with their defaults (so storage never runs ahead of the
        // bytes actually read). Writes every element.
        template <class T, class Visit>
        void Elements(core::Serializer& s, core::Array<T>& items, u32 count, Visit&& visit)
        {
            // Only the read branch looks at count. The write branch goes by items.Size(), so the
            // count written just before must be that same size.
            if (s.Mode() == core::SerializeMode::Read)
            {
                // With 5 items held and a count of 3, two are popped and three read over; with 2
                // held and a count of 4, two are read over and two appended.
                while (items.Size() > count)
                    items.PopBack();
                // The array grows in step with i, so an appended element lands at index i. Its
                // reference is used only for this one visit, because the next append may move the
                // storage.
                for (u32 i = 0; i < count && s.Ok(); ++i)
                    visit(s, i < items.Size() ? items[i] : items.EmplaceBack());
                if (!s.Ok())
                    while (items.Size() > count)
                        items.PopBack();
            }
            else
                for (usize i = 0; i < items.Size(); ++i)
                    visit(s, items[i]);
        }

        void VisitEffect(core::Serializer& s, AudioBusEffectDesc& e)
        {
            s.Field("kind", e.kind);
            s.Field("frequencyHz", e.frequencyHz);
            s.Field("delaySeconds", e.delaySeconds);
            s.Field("delayDecay", e.delayDecay);
            s.Field("roomSize", e.roomSize);
            s.Field("damping", e.damping);
            s.Field("wetLevel", e.wetLevel);
        }

        // A refused count leaves the effects as they were and the error in the serializer, which
        // the bus loops test before they go on.
        void VisitEffects(core::Serializer& s, core::Array<AudioBusEffectDesc>& effects)
        {
            u32 count = static_cast<u32>(effects.Size());
            if (Count(s, "effectCount", count, kMaxStoredEffects))
                Elements(s, effects, count, VisitEffect);
        }

        template <class Product>
        core::Ref<Product> Make(core::Allocator* allocator)
        {
            return core::MakeRef<Product>(allocator);
        }

        class BusLayoutFactory final : public resource::ResourceFactory
        {
        public:
            explicit BusLayoutFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<AudioBusLayoutResource>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<AudioBusLayoutSource>(); }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                // source points into the document, so document has to stay in scope until the
                // layout has been copied.
                const auto* source = core::Cast<AudioBusLayoutSource>(document.Get());
                if (source == nullptr)
                    return {};
                core::Ref<AudioBusLayoutResource> resource = Make<AudioBusLayoutResource>(m_allocator);
                if (!resource)
                    return {};
                resource->layout = source->layout;
                return resource;
            }

        private:
            core::Allocator* m_allocator;
        };

        // Load and Decode both go through Build, which needs only the entry and the allocator.
        // Decode gets no manager, so work that needs one can't go into Build; it would have to be
        // done in both Load and Finalize.
        class ClipFactory final : public resource::ResourceFactory
        {
        public:
            explicit ClipFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<AudioClip>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<AudioClipSource>(); }
            bool SupportsAsync() const override { return true; }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override { return Build(entry); }
            core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override { return Build(entry); }
            core::Ref<core::RefCounted> Finalize(resource::ResourceManager&, core::Ref<core::RefCounted>&& intermediate) override
            {
                // The named parameter is an lvalue, so std::move hands its reference on instead of
                // taking a second one. Build has already finished the clip.
                return std::move(intermediate);
            }

        private:
            // Both kinds of clip take their figures from the document; the encoded bytes are not
            // parsed to check them. A failure after the clip is made drops it with the local ref,
            // so no half-filled clip gets out.
            core::Ref<core::RefCounted> Build(core::AssetEntry& entry)
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                const auto* source = core::Cast<AudioClipSource>(document.Get());
                if (source == nullptr)
                    return {};
                core::Ref<AudioClip> clip = Make<AudioClip>(m_allocator);
                if (!clip)
                    return {};
                clip->channels = source->channels;
                clip->sampleRate = source->sampleRate;
                clip->frameCount = source->frameCount;
                clip->durationSeconds = source->durationSeconds;
                clip->gain = source->gain;
                clip->loop = source->loop;
                clip->loopStartFrame = source->loopStartFrame;
                clip->loopEndFrame = source->loopEndFrame;
                clip->stream = source->stream;
                clip->keepCompressed = source->keepCompressed;
                // A streamed clip returns before the sidecar is opened, so a missing sidecar shows
                // only when the stream source's Open is called.
                if (clip->stream)
                {
                    // The source finds the entry again by its Guid, never through a kept entry pointer.
                    clip->streamSource = core::MakeUnique<CatalogStreamSource>(m_allocator, entry.Catalog(), entry.Guid());
                    if (!clip->streamSource)
                        return {};
                    return clip;
                }
                core::UniquePtr<core::Stream> data = entry.OpenSidecar("data");
                if (!data)
                    return {};
                // The size stays signed until it is known to be positive; a negative one cast to
                // usize would ask Resize for a huge buffer. An empty sidecar fails the load.
                const i64 size = data->Size();
                if (size <= 0)
                    return {};
                clip->data.Resize(static_cast<usize>(size));
                // A short read fails the whole clip: with a size of 1000, getting 999 bytes gives
                // an empty ref.
                if (data->Read(clip->data.Data(), static_cast<u64>(size)) < static_cast<u64>(size))
                    return {};
                return clip;
            }

            core::Allocator* m_allocator;
        };

        // Builds a cue together with the clips it names. Those nested loads need the manager, so
        // the work sits in Load, and SupportsAsync is left at the base behaviour.
        class CueFactory final : public resource::ResourceFactory
        {
        public:
            explicit CueFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<SoundCue>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<SoundCueSource>(); }
            core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                const auto* source = core::Cast<SoundCueSource>(document.Get());
                if (source == nullptr)
                    return {};
                core::Ref<SoundCue> cue = Make<SoundCue>(m_allocator);
                if (!cue)
                    return {};
                cue->mode = source->mode;
                cue->pitchMin = source->pitchMin;
                cue->pitchMax = source->pitchMax;
                cue->volumeMin = source->volumeMin;
                cue->volumeMax = source->volumeMax;
                for (usize i = 0; i < source->variants.Size(); ++i)
                {
                    const SoundCueVariantDesc& desc = source->variants[i];
                    SoundCueVariant variant;
                    variant.weight = desc.weight;
                    if (desc.clip != core::Guid())
                    {
                        // The cue takes its own reference to the clip, so the clip stays alive
                        // after the local handle goes out of scope.
                        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<AudioClip>(), desc.clip);
                        if (handle)
                            variant.clip = core::Ref<AudioClip>(core::Cast<AudioClip>(handle->Instance()));
                    }
                    // Pushed even when the clip is unset or failed to load, so cue and source
                    // variants keep the same indices and weights. Weights 3 and 1 with a broken
                    // first clip still give two variants, the first with an empty clip, and code
                    // that plays a cue has to expect that.
                    cue->variants.PushBack(std::move(variant));
                }
                return cue;
            }

        private:
            core::Allocator* m_allocator;
        };

        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        template <class Factory>
        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            // The first allocator holds the factory object itself; the second is the constructor
            // argument that the factory uses for its products.
            return core::MakeUnique<Factory>(allocator, allocator);
        }

        // The two types in a row must agree with ProductType and SourceType of the factory that
        // the row makes; nothing here checks it.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&TypeOf<AudioBusLayoutResource>, &TypeOf<AudioBusLayoutSource>, nullptr, &MakeFactory<BusLayoutFactory>, nullptr, 0},
            {&TypeOf<AudioClip>, &TypeOf<AudioClipSource>, nullptr, &MakeFactory<ClipFactory>, nullptr, 0},
            {&TypeOf<SoundCue>, &TypeOf<SoundCueSource>, nullptr, &MakeFactory<CueFactory>, nullptr, 0},
        };

        template <class T>
        core::Ref<core::RefCounted> MakeEmpty()
        {
            // The temporary ref lives until the end of the full expression, so the object is still
            // held when the returned ref takes its own count.
            return core::Ref<core::RefCounted>(core::MakeRef<T>(core::DefaultAllocator()).Get());
        }
    } // namespace

    void AudioBusLayoutSource::DescribeType(core::TypeBuilder<AudioBusLayoutSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kLayoutDataVersion, 0, true);
    }
    void AudioBusLayoutResource::DescribeType(core::TypeBuilder<AudioBusLayoutResource>& type) { type.Base<core::Object>(); }
    void AudioClipSource::DescribeType(core::TypeBuilder<AudioClipSource>& type) { type.Base<core::ISerializable>(); }
    void AudioClip::DescribeType(core::TypeBuilder<AudioClip>& type) { type.Base<core::Object>(); }
    void SoundCueSource::DescribeType(core::TypeBuilder<SoundCueSource>& type) { type.Base<core::ISerializable>(); }
    void SoundCue::DescribeType(core::TypeBuilder<SoundCue>& type) { type.Base<core::Object>(); }

    void AudioBusLayoutSource::Serialize(core::Serializer& s)
    {
        u32 busCount = 4;
        s.Field("busCount", busCount);
        if (!s.Ok())
            return;
        // busCount is written as 4 but may read back as another number. A stored 2 reads buses 0
        // and 1 and leaves the other two as they were; the cap at 4 keeps b inside the fixed
        // buses.
        const u32 visited = busCount < 4 ? busCount : 4;
        for (u32 b = 0; b < visited && s.Ok(); ++b)
        {
            AudioBusDesc& bus = layout.buses[b];
            s.Field("volume", bus.volume);
            s.Field("muted", bus.muted);
            VisitEffects(s, bus.effects);
        }
        u32 customCount = static_cast<u32>(layout.customBuses.Size());
        if (!Count(s, "customBusCount", customCount, kMaxStoredCustomBuses))
            return;
        // Each custom bus carries its own effect count and list inside its element, so the effect
        // limit holds per bus and not for the layout as a whole.
        Elements(s, layout.customBuses, customCount, [](core::Serializer& ser, AudioCustomBusDesc& bus) {
            ser.Field("name", bus.name);
            ser.Field("parent", bus.parent);
            ser.Field("volume", bus.volume);
            ser.Field("muted", bus.muted);
            VisitEffects(ser, bus.effects);
        });
    }

    void AudioClipSource::Serialize(core::Serializer& s)
    {
        s.Field("channels", channels);
        s.Field("sampleRate", sampleRate);
        s.Field("frameCount", frameCount);
        s.Field("durationSeconds", durationSeconds);
        s.Field("gain", gain);
        s.Field("loop", loop);
        s.Field("loopStartFrame", loopStartFrame);
        s.Field("loopEndFrame", loopEndFrame);
        s.Field("stream", stream);
        s.Field("keepCompressed", keepCompressed);
        s.Field("containerExtension", containerExtension);
    }

    void SoundCueSource::Serialize(core::Serializer& s)
    {
        u32 count = static_cast<u32>(variants.Size());
        if (!Count(s, "variantCount", count, kMaxStoredVariants))
            return;
        Elements(s, variants, count, [](core::Serializer& ser, SoundCueVariantDesc& variant) {
            ser.Field("clip", variant.clip);
            ser.Field("weight", variant.weight);
        });
        s.Field("mode", mode);
        s.Field("pitchMin", pitchMin);
        s.Field("pitchMax", pitchMax);
        s.Field("volumeMin", volumeMin);
        s.Field("volumeMax", volumeMax);
    }

    core::UniquePtr<core::Stream> CatalogStreamSource::Open()
    {
        if (m_catalog == nullptr)
            return {};
        // The lookup runs on each call, so an entry that has left the catalog gives an empty
        // stream, not a stale pointer. The catalog itself is held by pointer and has to outlive
        // this object.
        core::AssetEntry* entry = m_catalog->FindByGuid(m_id);
        if (entry == nullptr)
            return {};
        return entry->OpenSidecar("data");
    }

    void RegisterAudioAssetTypes()
    {
        // Initialising a function-local static runs the lambda once, even when several threads
        // arrive together, so callers such as RegisterAudioModuleTypes can repeat the call.
        static const bool registered = [] {
            core::RegisterType<AudioBusLayoutSource>(core::kRuntimeOwnerId);
            core::RegisterType<AudioBusLayoutResource>(core::kRuntimeOwnerId);
            core::RegisterType<AudioClipSource>(core::kRuntimeOwnerId);
            core::RegisterType<AudioClip>(core::kRuntimeOwnerId);
            core::RegisterType<SoundCueSource>(core::kRuntimeOwnerId);
            core::RegisterType<SoundCue>(core::kRuntimeOwnerId);
            // Only the source types get a maker for blank objects, because Serialize fills them
            // afterwards; the factories create the products themselves.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<AudioBusLayoutSource>(), &MakeEmpty<AudioBusLayoutSource>);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<AudioClipSource>(), &MakeEmpty<AudioClipSource>);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SoundCueSource>(), &MakeEmpty<SoundCueSource>);
            return true;
        }();
        (void)registered;
    }

    const resource::ResourceFactoryGroup& AudioResourceGroup()
    {
        // The span points at kFactories, which has static storage, so it stays valid as long as
        // the group. Registration is passed on as a function and does not happen here.
        static const resource::ResourceFactoryGroup group{"audio", &RegisterAudioAssetTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace audio
