// Splat weight queries and imports.

#include "TerrainTestSupport.h"

#include "TerrainData/SplatWeights.h"

#include <cmath>

using namespace terraintest;
using terrain::SplatWeights;

namespace
{
    const core::Guid kId{0x2222000000000001ull, 0x8000000000000002ull};

    // Sets texel (x, y) to the four indices and weights.
    void SetTexel(SplatWeights& map, i32 x, i32 y, const u8 (&indices)[4], const u8 (&weights)[4])
    {
        // The offset counts bytes, four per texel, and is the same for indices and weights.
        // TexelOffset clamps its coordinates, so a position outside the map would overwrite an
        // edge texel.
        usize at = map.TexelOffset(x, y);
        for (usize c = 0; c < 4; ++c)
        {
            map.MutableIndices()[at + c] = indices[c];
            map.MutableWeights()[at + c] = weights[c];
        }
    }
} // namespace

TEST(SplatWeights, BaseAndLayerWeights)
{
    core::Ref<SplatWeights> map = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 4, 2);
    struct Case
    {
        const char* name;
        u8 indices[4];
        u8 weights[4];
        u32 layer;
        u8 layerWeight;
        u8 baseWeight;
    };
    // The base weight is whatever the four weights leave of 255, floored at 0: 100 + 50 leaves
    // 105, while 4 * 200 leaves nothing. When a layer is named twice, the first channel with a
    // nonzero weight answers alone, so 20 and 40 give 20 and not 60. The base still subtracts
    // both, leaving 195.
    const Case cases[] = {
        {"weights reach 255: base 0", {0, 1, 2, 3}, {100, 100, 55, 0}, 1, 100, 0},
        {"base takes the rest", {0, 1, 2, 3}, {100, 50, 0, 0}, 0, 100, 105},
        {"zero-weight channel skipped", {0, 3, 3, 0}, {0, 0, 200, 0}, 3, 200, 55},
        {"first channel wins", {3, 3, 0, 0}, {20, 40, 0, 0}, 3, 20, 195},
        {"layer not named", {0, 1, 2, 3}, {10, 10, 10, 10}, 9, 0, 215},
        {"sum above 255", {0, 1, 2, 3}, {200, 200, 200, 200}, 2, 200, 0},
    };
    for (const Case& c : cases)
    {
        // Each case overwrites all eight bytes of the same texel, so nothing carries over from the
        // one before.
        SetTexel(*map, 1, 1, c.indices, c.weights);
        EXPECT_EQ(map->LayerWeight(1, 1, c.layer), c.layerWeight) << c.name;
        EXPECT_EQ(map->BaseWeight(1, 1), c.baseWeight) << c.name;
    }
    // Four different indices and weights make it visible which channel and which array was read.
    SetTexel(*map, 3, 1, {4, 5, 6, 7}, {1, 2, 3, 4});
    EXPECT_EQ(map->ChannelWeight(3, 1, 5), 2); // channel 5 reads channel 1
    EXPECT_EQ(map->LayerIndex(3, 1, 7), 7);
    EXPECT_EQ(map->ChannelWeight(99, 99, 0), 1); // clamped to (3, 1)
    // (-4, 7) clamps to (0, 1), one full row of four texels at four bytes each.
    EXPECT_EQ(map->TexelOffset(-4, 7), 4u * 4u);
}

TEST(SplatWeights, SampleWeightReadsTheNearestTexel)
{
    core::Ref<SplatWeights> map = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 3, 3);
    // Each texel gets its own weight, 10 * (y * 3 + x) + 5, so the value read names the texel: 45
    // is (1, 1) and 75 is (1, 2).
    for (i32 y = 0; y < 3; ++y)
        for (i32 x = 0; x < 3; ++x)
            SetTexel(*map, x, y, {1, 0, 0, 0}, {static_cast<u8>(10 * (y * 3 + x) + 5), 0, 0, 0});
    core::Ref<terrain::Heightfield> field =
        core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), 65, core::Float2{10, 10}, 0.0f, 1.0f);
    // A field with no extent along X, which would otherwise divide by zero when a position is
    // turned into a column.
    core::Ref<terrain::Heightfield> flat =
        core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), 65, core::Float2{0, 10}, 0.0f, 1.0f);
    struct Case
    {
        const char* name;
        const terrain::Heightfield* field;
        i32 layer;
        f32 x, z;
        u8 expected;
    };
    // The field spans -5 to 5. World x 3 is 0.8 of the way, times 2 is 1.6, which rounds to column
    // 2; x 2 gives 1.4 and column 1. Layer -1 asks for the base, 255 - 45 = 210. On the field
    // without width, x 0 stays in the middle, while x 1 becomes a huge ratio and clamps to the
    // last column.
    const Case cases[] = {
        {"(0, 0) reads (1, 1)", field.Get(), 1, 0, 0, 45},
        {"-X edge reads column 0", field.Get(), 1, -5, 0, 35},
        {"beyond +X reads column 2", field.Get(), 1, 50, 0, 55},
        {"beyond -Z reads row 0", field.Get(), 1, 0, -50, 15},
        {"0.8 of the way along X rounds to column 2", field.Get(), 1, 3, 0, 55},
        {"0.8 of the way along Z rounds to row 2", field.Get(), 1, 0, 3, 75},
        {"0.7 of the way along X rounds to column 1", field.Get(), 1, 2, 0, 45},
        {"base layer", field.Get(), -1, 0, 0, 210},
        {"another layer", field.Get(), 2, 0, 0, 0},
        {"worldSize 0 divides by 1e-6", flat.Get(), 1, 0, 0, 45},
        {"worldSize 0, a point off the axis", flat.Get(), 1, 1, 0, 55},
        {"no-number point", field.Get(), 1, NAN, NAN, 5},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(map->SampleWeight(*c.field, c.layer, c.x, c.z), c.expected / 255.0f) << c.name;
    // A map taller than it is wide: rows follow the height, columns the width.
    core::Ref<SplatWeights> tall = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 2, 3);
    for (i32 y = 0; y < 3; ++y)
        for (i32 x = 0; x < 2; ++x)
            SetTexel(*tall, x, y, {1, 0, 0, 0}, {static_cast<u8>(10 * (y * 2 + x) + 5), 0, 0, 0});
    // x 3 gives 0.8 * 1, column 1, and z 3 gives 0.8 * 2 = 1.6, row 2. That is texel 2 * 2 + 1 = 5
    // with weight 55; scaling both axes by the same side would pick another texel.
    EXPECT_FLOAT_EQ(tall->SampleWeight(*field, 1, 3, 3), 55 / 255.0f);
    EXPECT_FLOAT_EQ(tall->SampleWeight(*field, 1, -3, 0), 25 / 255.0f);
    // A map without texels has nothing to clamp to, so it must answer 0 before any lookup.
    core::Ref<SplatWeights> empty = core::MakeRef<SplatWeights>(core::DefaultAllocator());
    EXPECT_EQ(empty->SampleWeight(*field, 1, 0, 0), 0.0f);
    EXPECT_TRUE(empty->IsEmpty());
}

TEST(SplatWeights, ImportCases)
{
    struct Case
    {
        const char* name;
        i32 width, height;
        usize pixels, indices;
        bool loads;
    };
    // 2 x 3 texels at four bytes make 24 bytes in each sidecar. The huge sizes multiply to just
    // under 2^64 bytes, far beyond 32-bit arithmetic, and must be refused without trying to
    // allocate that much.
    const Case cases[] = {
        {"2 x 3", 2, 3, 24, 24, true},
        {"width 0", 0, 3, 0, 0, false},
        {"pixels one byte short", 2, 3, 23, 24, false},
        {"indices one byte long", 2, 3, 24, 25, false},
        {"negative height", 2, -3, 24, 24, false},
        {"huge sizes", 0x7FFFFFFF, 0x7FFFFFFF, 24, 24, false},
    };
    for (const Case& c : cases)
    {
        Catalog catalog;
        Resources resources(catalog.Get());
        terrain::SplatWeightsSource source;
        source.width = c.width;
        source.height = c.height;
        core::AssetEntry* entry = catalog.Add(kId, "Splat", source);
        ASSERT_NE(entry, nullptr);
        // A count of 0 writes no sidecar at all, so the width 0 case has neither.
        if (c.pixels != 0)
            Catalog::Sidecar(entry, "pixels", Bytes(c.pixels, 7));
        if (c.indices != 0)
            Catalog::Sidecar(entry, "indices", Bytes(c.indices, 2));
        core::Ref<SplatWeights> map = terrain::ImportSplatWeights(*entry, core::DefaultAllocator());
        ASSERT_TRUE(map) << c.name;
        // Refused data gives an empty map and not null, and the managed load below must follow the
        // same rule.
        EXPECT_EQ(!map->IsEmpty(), c.loads) << c.name;
        const SplatWeights* managed =
            core::Cast<SplatWeights>(terrain::LoadSplatWeights(resources.Manager(), kId)->Instance());
        ASSERT_NE(managed, nullptr) << c.name;
        EXPECT_EQ(managed->Width(), map->Width()) << c.name;
        if (c.loads)
        {
            EXPECT_EQ(map->Width(), c.width);
            // Byte 5 is channel 1 of the second texel. The fill values 7 and 2 differ, so swapped
            // sidecars would be noticed.
            EXPECT_EQ(map->Weights()[5], 7);
            EXPECT_EQ(map->Indices()[5], 2);
        }
        else
        {
            EXPECT_EQ(map->Width(), 0) << c.name;
            EXPECT_EQ(map->Height(), 0) << c.name;
        }
    }
    {
        // The stored keys, in the order every stored form visits them.
        Catalog catalog;
        terrain::SplatWeightsSource source;
        source.width = 2;
        source.height = 3;
        ASSERT_NE(catalog.Add(kId, "Splat", source), nullptr);
        // The opening bracket after each number marks its end, so a stored 20 would not pass for
        // 2.
        ExpectInOrder(catalog.DocumentText("Splat"), {"<i32 name=\"width\">2<", "<i32 name=\"height\">3<"});
    }
    Catalog catalog;
    // A valid source of the wrong type: here the import returns null, unlike the refused lengths
    // above.
    terrain::HeightfieldSource other;
    core::AssetEntry* entry = catalog.Add(kId, "Other", other);
    EXPECT_FALSE(terrain::ImportSplatWeights(*entry, core::DefaultAllocator()));
}

TEST(SplatWeights, IdsComeFromTheSharedTerrainCounter)
{
    // Two different types built back to back get neighbouring ids, so an id is not reused between
    // them. Creating any other object that draws from the counter in between would break the
    // check.
    core::Ref<SplatWeights> a = core::MakeRef<SplatWeights>(core::DefaultAllocator());
    core::Ref<terrain::TerrainPaletteData> b = core::MakeRef<terrain::TerrainPaletteData>(core::DefaultAllocator());
    EXPECT_EQ(b->id, a->Id() + 1);
    EXPECT_EQ(a->Revision(), 1u);
    a->MarkChanged();
    EXPECT_EQ(a->Revision(), 2u);
}
