/*
 * Loads a terrain from its document and sidecars, and registers the terrain and splat map
 * factories. The document names a heightfield, a splat map and textures by id, and these are
 * requested through the resource manager. Packed palette texels come from sidecars of the same
 * asset and are optional: if they are absent or don't fit, the terrain is still returned without
 * them. Lengths derived from a sidecar header are worked out with overflow checks and compared
 * with the stream before memory is set aside.
 */
#include "TerrainData/TerrainResource.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

#include <cstring>

namespace terrain
{
    namespace
    {
        // A counted list; on reading the list grows as elements arrive, so a stored count never
        // sizes anything by itself.
        template <class T, class Visit>
        void ListField(core::Serializer& s, const char* key, core::Array<T>& values, Visit visit)
        {
            s.Key(key);
            u32 count = static_cast<u32>(values.Size());
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
            {
                values.Clear();
                // After a failed start the count may not be a stored one, so no element is read.
                if (!s.Ok())
                    count = 0;
                for (u32 i = 0; i < count; ++i)
                {
                    T value{};
                    visit(value);
                    // Tested before appending, so the element that failed is dropped and the list
                    // keeps those read before it.
                    if (!s.Ok())
                        break;
                    values.PushBack(value);
                }
            }
            else
            {
                for (usize i = 0; i < values.Size(); ++i)
                    visit(values[i]);
            }
            s.EndArray();
        }

        void GuidList(core::Serializer& s, const char* key, core::Array<core::Guid>& values)
        {
            ListField(s, key, values, [&s](core::Guid& id) { s.Guid(id); });
        }

        void FloatList(core::Serializer& s, const char* key, core::Array<f32>& values)
        {
            ListField(s, key, values, [&s](f32& v) { s.Scalar(v); });
        }

        // The builtin reports an overflow with true, hence the negation: true here means that out
        // holds the exact product. After false, out holds a wrapped value and must not be used.
        bool MulChecked(u64 a, u64 b, u64& out)
        {
            return !__builtin_mul_overflow(a, b, &out);
        }

        bool AddChecked(u64 a, u64 b, u64& out)
        {
            return !__builtin_add_overflow(a, b, &out);
        }

        // The lowest byte comes first whatever the host's byte order: 0, 1, 0, 0 reads as 256.
        // Each byte is widened before the shift, as a u8 would otherwise become a signed int and a
        // shift by 24 could reach its sign bit.
        u32 ReadU32(const u8* p)
        {
            return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
                   (static_cast<u32>(p[3]) << 24);
        }

        // A nil id means that nothing is assigned, so it clears the handle without asking the
        // manager.
        void ResolveResource(resource::ResourceManager& manager, const core::TypeInfo& type, const core::Guid& id,
                             core::Ref<resource::ResourceHandle>& handle)
        {
            handle = id.IsNil() ? core::Ref<resource::ResourceHandle>() : manager.Load(type, id);
        }
    } // namespace

    void TerrainSource::DescribeType(core::TypeBuilder<TerrainSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kDataVersion, false);
    }

    // The palette lists run in parallel, one entry per layer. TerrainFactory::Load takes the
    // number of layers from paletteAlbedoIds and accepts shorter lists beside it, so reordering
    // one list alone would mix up the layers.
    void TerrainSource::Serialize(core::Serializer& s)
    {
        s.Field("heightfieldId", heightfieldId);
        s.Field("weightsId", weightsId);
        s.Field("baseAlbedoId", baseAlbedoId);
        s.Field("baseTileScale", baseTileScale);
        GuidList(s, "paletteAlbedoIds", paletteAlbedoIds);
        FloatList(s, "paletteTileScales", paletteTileScales);
        s.Field("baseNormalId", baseNormalId);
        s.Field("baseOrmId", baseOrmId);
        GuidList(s, "paletteNormalIds", paletteNormalIds);
        GuidList(s, "paletteOrmIds", paletteOrmIds);
        s.Field("baseHeightId", baseHeightId);
        GuidList(s, "paletteHeightIds", paletteHeightIds);
        s.Field("heightBlendContrast", heightBlendContrast);
        GuidList(s, "paletteMaskIds", paletteMaskIds);
        s.Field("castShadows", castShadows);
    }

    void TerrainLayer::ResolveTexture(resource::ResourceManager& manager, resource::ResourceRef<assets::Texture>& reference,
                                      const core::Guid& id)
    {
        // A nil id leaves the reference untouched, so a layer may lack any of its maps.
        if (id.IsNil())
            return;
        reference.ReplaceIdKeepingReferences(id);
        // Textures are made on the graphics device: a host without one has no texture factory, and
        // a load could only fail with a warning. The id stays for a later resolve.
        if (!manager.HasFactory(core::TypeInfoOf<assets::Texture>()->id))
        {
            reference.Release();
            return;
        }
        reference.Adopt(manager.Load(*core::TypeInfoOf<assets::Texture>(), id));
    }

    // Adds up square levels of 4 bytes per texel, halving the side and rounding down. Size 4 with
    // 3 levels gives 64 + 16 + 4 = 84; with 5 levels the side stays at 1 and the sum is 64 + 16 +
    // 3 * 4 = 92. An overflow returns kNoLength, which callers must test before they use the
    // length.
    u64 MipChainBytes(u32 size, u32 mipCount)
    {
        u64 total = 0;
        u64 side = size;
        u32 level = 0;
        // Each level above 1 x 1 halves the side, so this runs at most 32 times.
        for (; level < mipCount && side > 1; ++level)
        {
            // The square of a 32-bit side fits a u64; only the factor 4 and the running sum can
            // overflow, so only those are checked.
            u64 bytes = 0;
            if (!MulChecked(side * side, 4u, bytes) || !AddChecked(total, bytes, total))
                return kNoLength;
            side /= 2;
        }
        // The remaining levels are counted in one product, so even a huge mipCount from a header
        // costs no long loop.
        if (level < mipCount)
        {
            // The rest are 1 x 1 levels of 4 bytes each (a side of 0 counts as 1 as well).
            u64 rest = 0;
            if (!MulChecked(static_cast<u64>(mipCount - level), 4u, rest) || !AddChecked(total, rest, total))
                return kNoLength;
        }
        return total;
    }

    void TerrainPaletteData::DescribeType(core::TypeBuilder<TerrainPaletteData>& type) { type.Base<core::Object>(); }

    TerrainPaletteData::TerrainPaletteData() : id(NextTerrainDataId()) {}

    // The length of all layers together, not of one: size 4 with 3 levels and 2 layers gives 84 *
    // 2 = 168. The other planes of the palette are held to this same length.
    u64 TerrainPaletteData::LayerBytes() const
    {
        u64 chain = MipChainBytes(size, mipCount);
        u64 total = 0;
        if (chain == kNoLength || !MulChecked(chain, layerCount, total))
            return kNoLength;
        return total;
    }

    // Only the albedo plane is required; empty normal, orm, height and mask planes don't make the
    // data invalid. The test against kNoLength comes first, so that marker is not taken for a real
    // length.
    bool TerrainPaletteData::IsValid() const
    {
        if (size == 0 || mipCount == 0 || layerCount == 0)
            return false;
        u64 bytes = LayerBytes();
        return bytes != kNoLength && albedo.Size() == bytes;
    }

    // A sidecar is three 32-bit numbers (size, level count, layer count) followed by the texels.
    // On false, bytes is empty, but the header may already have been filled, so it means something
    // only after true.
    bool ReadPaletteSidecar(core::AssetEntry& entry, core::StringView name, PaletteHeader& header, core::Array<u8>& bytes)
    {
        bytes.Clear();
        core::UniquePtr<core::Stream> stream = entry.OpenSidecar(name);
        if (!stream)
            return false;
        i64 size = stream->Size();
        // Twelve bytes would be a header without texels. This also turns away a negative size,
        // which the later conversion to u64 would make huge.
        if (size <= 12)
            return false;
        u8 raw[12];
        if (stream->Read(raw, 12) != 12)
            return false;
        header.size = ReadU32(raw);
        header.mipCount = ReadU32(raw + 4);
        header.layerCount = ReadU32(raw + 8);
        if (header.size == 0 || header.mipCount == 0 || header.layerCount == 0)
            return false;
        u64 chain = MipChainBytes(header.size, header.mipCount);
        u64 expected = 0;
        if (chain == kNoLength || !MulChecked(chain, header.layerCount, expected))
            return false;
        u64 rest = static_cast<u64>(size) - 12u;
        // The header must account for every remaining byte, no more and no fewer. Because this
        // comes before the Resize, the numbers in a header cannot cause an allocation larger than
        // the stream itself. The second test matters where usize is narrower than 64 bits.
        if (rest != expected || expected > static_cast<u64>(~usize(0)))
            return false;
        bytes.Resize(static_cast<usize>(expected));
        // A short read discards what has arrived, so that callers don't see a partly filled plane.
        if (stream->Read(bytes.Data(), expected) != expected)
        {
            bytes.Clear();
            return false;
        }
        return true;
    }

    void TerrainResource::DescribeType(core::TypeBuilder<TerrainResource>& type) { type.Base<core::Object>(); }

    bool IsTerrainSource(const core::Object* object) { return core::Cast<TerrainSource>(object) != nullptr; }

    const core::TypeInfo* TerrainFactory::ProductType() const { return core::TypeInfoOf<TerrainResource>(); }
    const core::TypeInfo* TerrainFactory::SourceType() const { return core::TypeInfoOf<TerrainSource>(); }

    // Null is returned only if the document is not a TerrainSource or the resource cannot be made.
    // Any later trouble leaves out the part concerned and keeps the terrain.
    core::Ref<core::RefCounted> TerrainFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const TerrainSource* source = core::Cast<TerrainSource>(document.Get());
        if (source == nullptr)
            return {};
        core::Ref<TerrainResource> terrain = core::MakeRef<TerrainResource>(m_allocator);
        if (!terrain)
            return {};
        terrain->castShadows = source->castShadows;
        terrain->heightBlendContrast = source->heightBlendContrast;

        // One variable serves both loads below; each moves it away, and ResolveResource assigns it
        // afresh before the next use.
        core::Ref<resource::ResourceHandle> handle;
        if (!source->heightfieldId.IsNil())
        {
            ResolveResource(manager, *core::TypeInfoOf<Heightfield>(), source->heightfieldId, handle);
            terrain->heightfield.ReplaceIdKeepingReferences(source->heightfieldId);
            terrain->heightfield.Adopt(std::move(handle));
        }
        if (!source->weightsId.IsNil())
        {
            ResolveResource(manager, *core::TypeInfoOf<SplatWeights>(), source->weightsId, handle);
            terrain->weights.ReplaceIdKeepingReferences(source->weightsId);
            terrain->weights.Adopt(std::move(handle));
        }

        // The base layer is filled from single fields, and the document holds no mask for it,
        // unlike the palette layers.
        TerrainLayer& base = terrain->base;
        base.tileScale = source->baseTileScale;
        TerrainLayer::ResolveTexture(manager, base.albedo, source->baseAlbedoId);
        TerrainLayer::ResolveTexture(manager, base.normal, source->baseNormalId);
        TerrainLayer::ResolveTexture(manager, base.orm, source->baseOrmId);
        TerrainLayer::ResolveTexture(manager, base.height, source->baseHeightId);

        // The albedo list decides how many layers there are, even where an id in it is nil. With 3
        // albedo ids and 1 tile scale, layers 1 and 2 get scale 1, and a map whose list is too
        // short stays unset.
        for (usize i = 0; i < source->paletteAlbedoIds.Size(); ++i)
        {
            TerrainLayer layer;
            layer.tileScale = i < source->paletteTileScales.Size() ? source->paletteTileScales[i] : 1.0f;
            TerrainLayer::ResolveTexture(manager, layer.albedo, source->paletteAlbedoIds[i]);
            if (i < source->paletteNormalIds.Size())
                TerrainLayer::ResolveTexture(manager, layer.normal, source->paletteNormalIds[i]);
            if (i < source->paletteOrmIds.Size())
                TerrainLayer::ResolveTexture(manager, layer.orm, source->paletteOrmIds[i]);
            if (i < source->paletteHeightIds.Size())
                TerrainLayer::ResolveTexture(manager, layer.height, source->paletteHeightIds[i]);
            if (i < source->paletteMaskIds.Size())
                TerrainLayer::ResolveTexture(manager, layer.mask, source->paletteMaskIds[i]);
            terrain->palette.PushBack(std::move(layer));
        }

        // From here on, each early return hands back the terrain as it stands, with its references
        // but without palette data.
        PaletteHeader header;
        core::Array<u8> bytes;
        if (!ReadPaletteSidecar(entry, core::StringView("palette"), header, bytes))
            return core::Ref<core::RefCounted>(terrain.Get());
        core::Ref<TerrainPaletteData> palette = core::MakeRef<TerrainPaletteData>(m_allocator);
        if (!palette)
            return core::Ref<core::RefCounted>(terrain.Get());
        palette->size = header.size;
        palette->mipCount = header.mipCount;
        palette->layerCount = header.layerCount;
        // Moved, not copied, so the texels exist only once.
        palette->albedo = std::move(bytes);
        // Keeps the rule that paletteData, once this function sets it, has passed IsValid.
        if (!palette->IsValid())
            return core::Ref<core::RefCounted>(terrain.Get());

        // Pairs a sidecar's name with the plane it fills, so one loop can treat the four optional
        // planes alike.
        struct Secondary
        {
            const char* name;
            core::Array<u8>* target;
        };
        const Secondary secondaries[] = {{"paletteNormal", &palette->normal},
                                         {"paletteOrm", &palette->orm},
                                         {"paletteHeight", &palette->height},
                                         {"paletteMask", &palette->mask}};
        for (const Secondary& secondary : secondaries)
        {
            PaletteHeader other;
            core::Array<u8> data;
            // A plane is taken only if its size, level count and layer count equal those of the
            // albedo plane, so one layer and level offset holds for all of them. Comparing lengths
            // alone would not do: 2 layers of 84 bytes are as long as 1 layer of 168. A plane that
            // fails stays empty and does not hold up the others.
            if (ReadPaletteSidecar(entry, core::StringView(secondary.name), other, data) && other.size == header.size &&
                other.mipCount == header.mipCount && other.layerCount == header.layerCount &&
                data.Size() == palette->LayerBytes())
                *secondary.target = std::move(data);
        }
        // Attached last, once the optional planes are settled. The table above points into the
        // palette object, so it must not be used after this function ends.
        terrain->paletteData = std::move(palette);
        return core::Ref<core::RefCounted>(terrain.Get());
    }

    // The static's initialiser runs once, even if several threads arrive together, so calling this
    // again does nothing. Source types also get a creator, which makes an empty document of that
    // type from the default allocator; the product types are registered without one.
    void RegisterTerrainAssetTypes()
    {
        static const bool registered = [] {
            core::RegisterType<TerrainResource>(core::kRuntimeOwnerId);
            core::RegisterType<TerrainPaletteData>(core::kRuntimeOwnerId);
            core::RegisterType<TerrainSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<TerrainSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<TerrainSource>(core::DefaultAllocator()).Get());
            });
            core::RegisterType<SplatWeights>(core::kRuntimeOwnerId);
            core::RegisterType<SplatWeightsSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SplatWeightsSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<SplatWeightsSource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        // Marks the variable as used, since only its initialisation matters.
        static_cast<void>(registered);
    }

    namespace
    {
        // The allocator is passed twice: the first makes the factory object, the second goes to
        // the factory's constructor.
        core::UniquePtr<resource::ResourceFactory> CreateTerrainFactory(core::Allocator* allocator,
                                                                       const resource::FactoryServices&)
        {
            return core::MakeUnique<TerrainFactory>(allocator, allocator);
        }

        core::UniquePtr<resource::ResourceFactory> CreateSplatWeightsFactory(core::Allocator* allocator,
                                                                            const resource::FactoryServices&)
        {
            return core::MakeUnique<SplatWeightsFactory>(allocator, allocator);
        }

        // The types are given as functions, so TypeInfoOf runs when a descriptor is used and not
        // while globals are being initialised. Each entry ties a product type to its source type
        // and to the function that makes its factory.
        const resource::ResourceFactoryDescriptor kTerrainFactories[] = {
            {[] { return core::TypeInfoOf<TerrainResource>(); }, [] { return core::TypeInfoOf<TerrainSource>(); },
             nullptr, &CreateTerrainFactory, nullptr, 0},
            {[] { return core::TypeInfoOf<SplatWeights>(); }, [] { return core::TypeInfoOf<SplatWeightsSource>(); },
             nullptr, &CreateSplatWeightsFactory, nullptr, 0},
        };
    } // namespace

    const resource::ResourceFactoryGroup& TerrainResourceGroup()
    {
        // The length 2 is written by hand and must follow the table: a third entry would stay
        // unseen until it is raised. The span stays valid because the table lives as long as the
        // program.
        static const resource::ResourceFactoryGroup group{
            "terrain", &RegisterTerrainAssetTypes, core::Span<const resource::ResourceFactoryDescriptor>(kTerrainFactories, 2)};
        return group;
    }
} // namespace terrain
