// Terrain assets: the source document, the palette sidecars and the factory's resource.

#include "TerrainTestSupport.h"

using namespace terraintest;
using terrain::TerrainPaletteData;
using terrain::TerrainResource;
using terrain::TerrainSource;

namespace
{
    // Stores terrain documents and binary sidecars in a test catalog, loads them through a
    // resource manager and checks the resource that comes out. Layers, tile scales and texture ids
    // come from the document's lists, while the packed palette bytes come from sidecars that are
    // checked against their own headers, so either can be present without the other. A test fills
    // the catalog first, then makes Resources on it and calls Loaded. The size arithmetic the
    // sidecar checks depend on is tested by itself first.
    const core::Guid kTerrainId{0x3333000000000001ull, 0x8000000000000003ull};
    const core::Guid kFieldId{0x3333000000000002ull, 0x8000000000000004ull};
    const core::Guid kWeightsId{0x3333000000000003ull, 0x8000000000000005ull};

    // Both halves change with n, so two slots that were swapped or mixed up cannot compare equal.
    core::Guid Tex(u64 n) { return core::Guid(0x4444000000000000ull + n, 0x8000000000000000ull + n); }

    // The handle's reference ends with this function and the returned pointer owns nothing, so
    // callers keep their Resources alive while they read it.
    TerrainResource* Loaded(resource::ResourceManager& manager)
    {
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<TerrainResource>(), kTerrainId);
        return core::Cast<TerrainResource>(handle->Instance());
    }
} // namespace

TEST(TerrainPalette, MipChainBytesAndLayerBytes)
{
    struct Case
    {
        const char* name;
        u32 size, mips, layers;
        // Bytes of one layer with all its levels at 4 bytes a texel: a side of 64 gives 4 * (4096
        // + 1024 + 256 + 64 + 16 + 4 + 1) = 21844.
        u64 chain;
        // The chain times the layer count, or kNoLength once the product no longer fits 64 bits.
        u64 layerBytes;
    };
    // A side halves rounding down and stops at 1, so 4 x 4 with 4 levels is 4 * (16 + 4 + 1 + 1) =
    // 88 and 6 x 6 with 3 is 4 * (36 + 9 + 1) = 184. In the last two cases the true product is
    // near 2^66; a wrapped result would look like a usable small length.
    const Case cases[] = {
        {"64 x 64, 7 mips, 2 layers", 64, 7, 2, 21844, 43688},
        {"4 x 4, 4 mips", 4, 4, 1, 88, 88},
        {"6 x 6, 3 mips: an odd side halves down", 6, 3, 2, 184, 368},
        {"1 x 1, 3 mips", 1, 3, 5, 12, 60},
        {"trailing levels in closed form", 2, 0xFFFFFFFFu, 1, 16 + 4ull * 0xFFFFFFFEull, 16 + 4ull * 0xFFFFFFFEull},
        {"no levels", 64, 0, 1, 0, 0},
        {"largest side overflows", 0xFFFFFFFFu, 1, 1, terrain::kNoLength, terrain::kNoLength},
        {"layers overflow", 65536, 1, 0xFFFFFFFFu, 0x400000000ull, terrain::kNoLength},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(terrain::MipChainBytes(c.size, c.mips), c.chain) << c.name;
        core::Ref<TerrainPaletteData> data = core::MakeRef<TerrainPaletteData>(core::DefaultAllocator());
        data->size = c.size;
        data->mipCount = c.mips;
        data->layerCount = c.layers;
        EXPECT_EQ(data->LayerBytes(), c.layerBytes) << c.name;
    }
    // A mip count of 2^32 - 1 costs nothing and is not valid without its bytes.
    core::Ref<TerrainPaletteData> data = core::MakeRef<TerrainPaletteData>(core::DefaultAllocator());
    data->size = 1;
    data->mipCount = 0xFFFFFFFFu;
    data->layerCount = 1;
    EXPECT_FALSE(data->IsValid());
    data->size = 2;
    // One level of 2 x 2 texels at 4 bytes needs exactly 16 bytes. Normal matches that length, orm
    // is one byte short and mask is empty, so only normal counts as present.
    data->mipCount = 1;
    data->albedo.Resize(16);
    EXPECT_TRUE(data->IsValid());
    data->normal.Resize(16);
    data->orm.Resize(15);
    EXPECT_TRUE(data->HasNormal());
    EXPECT_FALSE(data->HasOrm());
    EXPECT_FALSE(data->HasMask());
}

TEST(TerrainAsset, ResourceFromTheSourceAndItsSidecars)
{
    Catalog catalog;
    TerrainSource source;
    source.heightfieldId = kFieldId;
    source.weightsId = kWeightsId;
    source.baseAlbedoId = Tex(1);
    source.baseTileScale = 3.0f;
    // The albedo list alone sets the number of layers, here three. The other lists are matched to
    // it by index, and an entry they lack leaves the layer its default.
    source.paletteAlbedoIds.PushBack(Tex(2));
    source.paletteAlbedoIds.PushBack(core::Guid()); // a nil id still makes a layer
    source.paletteAlbedoIds.PushBack(Tex(3));
    source.paletteTileScales.PushBack(0.5f); // the other two get 1.0
    source.paletteNormalIds.PushBack(Tex(4));
    source.paletteMaskIds.PushBack(Tex(5));
    source.paletteMaskIds.PushBack(Tex(6));
    source.paletteMaskIds.PushBack(Tex(7));
    source.paletteMaskIds.PushBack(Tex(8)); // beyond the palette: ignored
    source.heightBlendContrast = 0.75f;
    source.castShadows = false;
    core::AssetEntry* entry = catalog.Add(kTerrainId, "Hills", source);
    ASSERT_NE(entry, nullptr);
    // Two layers of 21844 bytes, the full length for a side of 64 with 7 levels.
    u64 layerBytes = 43688;
    Catalog::Sidecar(entry, "palette", PaletteBytes(64, 7, 2, layerBytes));
    Catalog::Sidecar(entry, "paletteNormal", PaletteBytes(64, 7, 1, layerBytes)); // another layer count
    Catalog::Sidecar(entry, "paletteOrm", PaletteBytes(64, 7, 2, layerBytes));
    // One byte short of what its header asks for, so height is dropped while albedo and orm stay.
    Catalog::Sidecar(entry, "paletteHeight", PaletteBytes(64, 7, 2, layerBytes - 1));

    terrain::HeightfieldSource field;
    field.size = 65;
    field.worldSize = {10, 10};
    core::AssetEntry* fieldEntry = catalog.Add(kFieldId, "Heights", field);
    // 65 * 65 samples at two bytes each; the holes below take one byte a sample, 4225.
    Catalog::Sidecar(fieldEntry, "heights", Bytes(8450));
    Catalog::Sidecar(fieldEntry, "holes", Bytes(4225));

    Resources resources(catalog.Get());
    TerrainResource* terrain = Loaded(resources.Manager());
    ASSERT_NE(terrain, nullptr);
    EXPECT_FALSE(terrain->castShadows);
    EXPECT_EQ(terrain->heightBlendContrast, 0.75f);
    ASSERT_NE(terrain->heightfield.Get(), nullptr);
    EXPECT_EQ(terrain->heightfield.Get()->Size(), 65);
    EXPECT_EQ(terrain->heightfield.Id(), kFieldId);
    EXPECT_EQ(terrain->weights.Id(), kWeightsId);
    // No catalog entry exists for this id, yet a handle is made. The albedo below, whose type has
    // no factory, keeps just its id.
    EXPECT_NE(terrain->weights.Handle(), nullptr);
    EXPECT_EQ(terrain->base.tileScale, 3.0f);
    EXPECT_EQ(terrain->base.albedo.Id(), Tex(1));
    EXPECT_EQ(terrain->base.albedo.Handle(), nullptr); // no texture factory here: the id only
    EXPECT_TRUE(terrain->base.normal.Id().IsNil());
    EXPECT_EQ(terrain->base.normal.Handle(), nullptr);
    EXPECT_TRUE(terrain->base.mask.Id().IsNil());

    ASSERT_EQ(terrain->palette.Size(), 3u);
    EXPECT_EQ(terrain->palette[0].tileScale, 0.5f);
    EXPECT_EQ(terrain->palette[1].tileScale, 1.0f);
    EXPECT_EQ(terrain->palette[2].tileScale, 1.0f);
    EXPECT_EQ(terrain->palette[0].albedo.Id(), Tex(2));
    EXPECT_TRUE(terrain->palette[1].albedo.Id().IsNil());
    EXPECT_EQ(terrain->palette[1].albedo.Handle(), nullptr);
    EXPECT_EQ(terrain->palette[0].normal.Id(), Tex(4));
    EXPECT_TRUE(terrain->palette[1].normal.Id().IsNil());
    EXPECT_EQ(terrain->palette[2].mask.Id(), Tex(7));

    ASSERT_TRUE(terrain->paletteData);
    const TerrainPaletteData& palette = *terrain->paletteData;
    EXPECT_EQ(palette.size, 64u);
    EXPECT_EQ(palette.mipCount, 7u);
    // The count comes from the sidecar's header, not from the three ids in the document; the two
    // are not compared.
    EXPECT_EQ(palette.layerCount, 2u);
    EXPECT_EQ(palette.albedo.Size(), layerBytes);
    // The index counts from the end of the 12-byte header, so byte 300 holds 300 & 0xFF = 44.
    EXPECT_EQ(palette.albedo[300], static_cast<u8>(300 & 0xFF));
    EXPECT_TRUE(palette.normal.IsEmpty());
    EXPECT_TRUE(palette.HasOrm());
    EXPECT_TRUE(palette.height.IsEmpty());
    EXPECT_TRUE(palette.mask.IsEmpty());
}

TEST(TerrainAsset, EveryTextureSlotTakesItsOwnId)
{
    Catalog catalog;
    TerrainSource source;
    source.baseAlbedoId = Tex(1);
    source.baseNormalId = Tex(2);
    source.baseOrmId = Tex(3);
    source.baseHeightId = Tex(4);
    source.paletteAlbedoIds.PushBack(Tex(10));
    source.paletteAlbedoIds.PushBack(Tex(20));
    // The tens digit tells the layer and the units digit the slot: palette[1] is filled when layer
    // is 2, so its height is Tex(23).
    for (u64 layer : {1u, 2u})
    {
        source.paletteNormalIds.PushBack(Tex(layer * 10 + 1));
        source.paletteOrmIds.PushBack(Tex(layer * 10 + 2));
        source.paletteHeightIds.PushBack(Tex(layer * 10 + 3));
        source.paletteMaskIds.PushBack(Tex(layer * 10 + 4));
    }
    catalog.Add(kTerrainId, "Slots", source);
    Resources resources(catalog.Get());
    TerrainResource* terrain = Loaded(resources.Manager());
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->palette.Size(), 2u);
    struct Case
    {
        const char* name;
        core::Guid actual;
        core::Guid expected;
    };
    const terrain::TerrainLayer& base = terrain->base;
    const terrain::TerrainLayer& second = terrain->palette[1];
    const Case cases[] = {
        {"base albedo", base.albedo.Id(), Tex(1)},
        {"base normal", base.normal.Id(), Tex(2)},
        {"base orm", base.orm.Id(), Tex(3)},
        {"base height", base.height.Id(), Tex(4)},
        {"base mask never set", base.mask.Id(), core::Guid()},
        {"layer 1 albedo", second.albedo.Id(), Tex(20)},
        {"layer 1 normal", second.normal.Id(), Tex(21)},
        {"layer 1 orm", second.orm.Id(), Tex(22)},
        {"layer 1 height", second.height.Id(), Tex(23)},
        {"layer 1 mask", second.mask.Id(), Tex(24)},
        {"layer 0 height", terrain->palette[0].height.Id(), Tex(13)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(TerrainAsset, PaletteSidecarsThatDoNotFitLeaveNoPaletteData)
{
    struct Case
    {
        const char* name;
        std::vector<u8> bytes;
        bool hasPalette;
    };
    // A header of three u32 values with no texels after it, although 4 x 4 with 4 levels calls for
    // 88 bytes.
    std::vector<u8> twelve = PaletteBytes(4, 4, 1, 0);
    const Case cases[] = {
        {"exactly 12 bytes", twelve, false},
        {"4 x 4 with 4 mips", PaletteBytes(4, 4, 1, 88), true},
        {"one byte short", PaletteBytes(4, 4, 1, 87), false},
        {"one byte long", PaletteBytes(4, 4, 1, 89), false},
        {"zero layers", PaletteBytes(4, 4, 0, 88), false},
        {"overflowing header", PaletteBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 88), false},
        {"missing", {}, false},
    };
    for (const Case& c : cases)
    {
        Catalog catalog;
        TerrainSource source;
        core::AssetEntry* entry = catalog.Add(kTerrainId, "T", source);
        // The last case attaches no sidecar at all, which differs from attaching an empty one.
        if (!c.bytes.empty())
            Catalog::Sidecar(entry, "palette", c.bytes);
        Resources resources(catalog.Get());
        TerrainResource* terrain = Loaded(resources.Manager());
        // A rejected sidecar costs only the palette data; the terrain itself still loads.
        ASSERT_NE(terrain, nullptr) << c.name;
        EXPECT_EQ(static_cast<bool>(terrain->paletteData), c.hasPalette) << c.name;
        // Layers come from the document's id list, which is empty here, so even the sidecar that
        // fits adds none.
        EXPECT_TRUE(terrain->palette.IsEmpty()) << c.name;
        EXPECT_EQ(terrain->heightfield.Handle(), nullptr) << c.name;
    }
}

TEST(TerrainAsset, OnlyTerrainSourcesLoad)
{
    Catalog catalog;
    terrain::SplatWeightsSource other;
    // The entry sits under the terrain's id but holds another document type, so the refusal has to
    // come from the type and not from a failed lookup.
    core::AssetEntry* entry = catalog.Add(kTerrainId, "NotTerrain", other);
    terrain::TerrainFactory factory(core::DefaultAllocator());
    Resources resources(catalog.Get());
    EXPECT_FALSE(factory.Load(resources.Manager(), *entry));
    EXPECT_FALSE(factory.SupportsAsync());
    EXPECT_FALSE(terrain::IsTerrainSource(nullptr));
    core::Ref<TerrainSource> source = core::MakeRef<TerrainSource>(core::DefaultAllocator());
    EXPECT_TRUE(terrain::IsTerrainSource(source.Get()));
    EXPECT_EQ(source->baseTileScale, 1.0f);
    EXPECT_EQ(source->heightBlendContrast, 0.25f);
    EXPECT_TRUE(source->castShadows);
    EXPECT_EQ(core::TypeInfoOf<TerrainSource>()->dataVersion, 5u);
}

TEST(TerrainAsset, SourceListsReadBackInOrder)
{
    Catalog catalog;
    TerrainSource source;
    source.paletteAlbedoIds.PushBack(Tex(9));
    source.paletteAlbedoIds.PushBack(Tex(10));
    source.paletteTileScales.PushBack(2.5f);
    source.paletteOrmIds.PushBack(Tex(11));
    source.baseHeightId = Tex(12);
    core::AssetEntry* entry = catalog.Add(kTerrainId, "Lists", source);
    // The document reference must outlive read, which is a plain pointer into it.
    core::Ref<core::ISerializable> document = entry->LoadDocument();
    const TerrainSource* read = core::Cast<TerrainSource>(document.Get());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->paletteAlbedoIds.Size(), 2u);
    EXPECT_EQ(read->paletteAlbedoIds[1], Tex(10));
    // Lists are stored at their own lengths. The missing scale for the second layer is filled with
    // 1.0 when the resource is built, not in the document.
    ASSERT_EQ(read->paletteTileScales.Size(), 1u);
    EXPECT_EQ(read->paletteTileScales[0], 2.5f);
    ASSERT_EQ(read->paletteOrmIds.Size(), 1u);
    EXPECT_EQ(read->baseHeightId, Tex(12));
    EXPECT_TRUE(read->paletteMaskIds.IsEmpty());
    // The stored keys, in the order every stored form visits them.
    ExpectInOrder(catalog.DocumentText("Lists"),
                  {"name=\"heightfieldId\"", "name=\"weightsId\"", "name=\"baseAlbedoId\"", "name=\"baseTileScale\"",
                   "name=\"paletteAlbedoIds\"", "name=\"paletteTileScales\"", "name=\"baseNormalId\"",
                   "name=\"baseOrmId\"", "name=\"paletteNormalIds\"", "name=\"paletteOrmIds\"",
                   "name=\"baseHeightId\"", "name=\"paletteHeightIds\"", "name=\"heightBlendContrast\"",
                   "name=\"paletteMaskIds\"", "name=\"castShadows\""});
}

namespace
{
    // Stands in for the device's texture factory: every texture loads as nothing.
    class NoTextures final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<assets::Texture>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<assets::TextureResource>(); }
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry&) override { return {}; }
    };
} // namespace

TEST(TerrainAsset, TexturesLoadOnlyWhereATextureFactoryExists)
{
    Catalog catalog;
    TerrainSource source;
    source.baseAlbedoId = Tex(1);
    source.paletteAlbedoIds.PushBack(Tex(2));
    catalog.Add(kTerrainId, "T", source);
    for (bool withTextures : {false, true})
    {
        // A new manager for each pass, so the second pass cannot get back the terrain loaded
        // without the texture factory.
        Resources resources(catalog.Get());
        NoTextures textures;
        if (withTextures)
            resources.Manager().AddFactory(&textures);
        TerrainResource* terrain = Loaded(resources.Manager());
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->base.albedo.Id(), Tex(1));
        // The handle depends on the factory being registered, not on a texture arriving:
        // NoTextures returns nothing and the handle still exists.
        EXPECT_EQ(terrain->base.albedo.Handle() != nullptr, withTextures);
        ASSERT_EQ(terrain->palette.Size(), 1u);
        EXPECT_EQ(terrain->palette[0].albedo.Handle() != nullptr, withTextures);
    }
}
