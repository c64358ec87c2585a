/*
 * Loads a heightfield from a source document holding its dimensions and two raw sidecars,
 * "heights" and "holes". ImportHeightfield reads the document, derives the exact sidecar lengths
 * from its size, reads them through ReadSidecarExact and lets Build assemble the object. The
 * factory's Load and Decode both run that import, so Finalize has only to pass the result on. The
 * resource group ties the factory to the function that registers the types.
 */
#include "TerrainData/HeightfieldAsset.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <cstring>

namespace terrain
{
    void HeightfieldSource::DescribeType(core::TypeBuilder<HeightfieldSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kDataVersion, false);
    }

    void HeightfieldSource::Serialize(core::Serializer& s)
    {
        s.Field("size", size);
        core::VectorField(s, "worldSize", worldSize);
        s.Field("minY", minY);
        s.Field("maxY", maxY);
    }

    // Copies the dimensions only; the samples and holes have to be stored separately as sidecar
    // bytes.
    void HeightfieldSource::FillFrom(const Heightfield& field)
    {
        size = field.Size();
        worldSize = field.WorldSize();
        minY = field.MinY();
        maxY = field.MaxY();
    }

    core::Ref<Heightfield> HeightfieldSource::Build(core::Span<const u8> heights, core::Span<const u8> holes,
                                                    core::Allocator* allocator) const
    {
        if (IsValidHeightfieldSize(size))
        {
            u64 count = static_cast<u64>(size) * static_cast<u64>(size);
            // Both arrays must fit exactly or neither is used: size 65 asks for 4225 samples, so
            // 8450 height bytes and 4225 hole bytes. Anything else falls through to an empty
            // heightfield.
            if (heights.Size() == count * 2 && holes.Size() == count)
            {
                core::Ref<Heightfield> field = core::MakeRef<Heightfield>(allocator, size, worldSize, minY, maxY);
                if (field)
                {
                    core::Span<u16> samples = field->MutableHeights();
                    // The sidecar is little-endian, as is every machine the engine runs on.
                    std::memcpy(samples.Data(), heights.Data(), heights.Size());
                    // Goes through SetHoles and not a plain copy so that the hole count is set
                    // along with the bytes. Its length check cannot fail here, as the sizes were
                    // compared above.
                    field->SetHoles(holes);
                }
                return field;
            }
        }
        return core::MakeRef<Heightfield>(allocator);
    }

    // On every failure out is left empty, which callers can rely on without looking at the result.
    bool ReadSidecarExact(core::AssetEntry& entry, core::StringView name, u64 expected, core::Array<u8>& out)
    {
        out.Clear();
        core::UniquePtr<core::Stream> stream = entry.OpenSidecar(name);
        if (!stream)
            return false;
        i64 size = stream->Size();
        // The length is compared before the array grows, so a sidecar of the wrong size costs no
        // memory. The negative test comes first because the cast would turn such a size into a
        // huge one; the last test keeps the later cast to usize from cutting the length.
        if (size < 0 || static_cast<u64>(size) != expected || expected > static_cast<u64>(~usize(0)))
            return false;
        if (expected == 0)
            return true;
        out.Resize(static_cast<usize>(expected));
        // A short read discards the partial bytes, so they cannot be taken for samples.
        if (stream->Read(out.Data(), expected) != expected)
        {
            out.Clear();
            return false;
        }
        return true;
    }

    core::Ref<Heightfield> ImportHeightfield(core::AssetEntry& entry, core::Allocator* allocator)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        // source points into the object that document owns, so document must live until Build has
        // returned. A document of another type gives a null reference, while sidecars that do not
        // fit give an empty heightfield.
        const HeightfieldSource* source = core::Cast<HeightfieldSource>(document.Get());
        if (source == nullptr)
            return {};
        core::Array<u8> heights;
        core::Array<u8> holes;
        if (IsValidHeightfieldSize(source->size))
        {
            // The lengths the size asks, in 64 bits: a size below 2^31 cannot overflow them.
            u64 count = static_cast<u64>(source->size) * static_cast<u64>(source->size);
            // The results need no further handling: a failed read leaves its array empty, and
            // Build then finds the wrong length. The holes are not opened when the heights already
            // failed.
            if (ReadSidecarExact(entry, core::StringView("heights"), count * 2, heights))
                ReadSidecarExact(entry, core::StringView("holes"), count, holes);
        }
        return source->Build(heights.AsSpan(), holes.AsSpan(), allocator);
    }

    const core::TypeInfo* HeightfieldFactory::ProductType() const { return core::TypeInfoOf<Heightfield>(); }
    const core::TypeInfo* HeightfieldFactory::SourceType() const { return core::TypeInfoOf<HeightfieldSource>(); }

    core::Ref<core::RefCounted> HeightfieldFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        // The temporary reference lives to the end of the full expression, so the object survives
        // until the new reference holds it.
        return core::Ref<core::RefCounted>(ImportHeightfield(entry, m_allocator).Get());
    }

    // Takes no manager and does the entire import, leaving nothing that depends on other resources
    // for Finalize.
    core::Ref<core::RefCounted> HeightfieldFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(ImportHeightfield(entry, m_allocator).Get());
    }

    core::Ref<core::RefCounted> HeightfieldFactory::Finalize(resource::ResourceManager&,
                                                             core::Ref<core::RefCounted>&& intermediate)
    {
        return std::move(intermediate);
    }

    core::Ref<resource::ResourceHandle> LoadHeightfield(resource::ResourceManager& manager, const core::Guid& id)
    {
        return manager.Load(*core::TypeInfoOf<Heightfield>(), id);
    }

    void RegisterHeightfieldAssetTypes()
    {
        // The initialiser of a local static runs once, even when threads arrive together, so later
        // calls register nothing.
        static const bool registered = [] {
            core::RegisterType<Heightfield>(core::kRuntimeOwnerId);
            core::RegisterType<HeightfieldSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<HeightfieldSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<HeightfieldSource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        static_cast<void>(registered);
    }

    namespace
    {
        core::UniquePtr<resource::ResourceFactory> CreateHeightfieldFactory(core::Allocator* allocator,
                                                                           const resource::FactoryServices&)
        {
            // The first allocator provides the factory's own memory, the second is handed to its
            // constructor for the heightfields it will make.
            return core::MakeUnique<HeightfieldFactory>(allocator, allocator);
        }

        // The types are given as functions, so they are looked up on call and not while this table
        // is being initialised.
        const resource::ResourceFactoryDescriptor kHeightfieldFactories[] = {
            {[] { return core::TypeInfoOf<Heightfield>(); }, [] { return core::TypeInfoOf<HeightfieldSource>(); }, nullptr,
             &CreateHeightfieldFactory, nullptr, 0},
        };
    } // namespace

    const resource::ResourceFactoryGroup& HeightfieldResourceGroup()
    {
        // The group only views the table, whose static lifetime keeps the span valid. The length 1
        // is written by hand and must follow the number of entries.
        static const resource::ResourceFactoryGroup group{
            "heightfield", &RegisterHeightfieldAssetTypes,
            core::Span<const resource::ResourceFactoryDescriptor>(kHeightfieldFactories, 1)};
        return group;
    }
} // namespace terrain
