// The vegetation mask: texel layout, sampling and its asset (document plus "densities" sidecar).
#include "TerrainData/VegetationMask.h"
#include "TerrainTestSupport.h"

using namespace terrain;
using namespace terraintest;

namespace
{
    TEST(VegetationMask, LayoutTexelsAndSampling)
    {
        // Four by two texels in two planes, one byte each, make 16 bytes.
        VegetationMask mask(4, 2, 2);
        EXPECT_EQ(mask.Texels().Size(), 16u);
        // The byte index is plane x 8 + y x 4 + x, here 8 + 4 + 3 = 15, the last one.
        mask.SetTexel(1, 3, 1, 0x1FF); // the low byte
        EXPECT_EQ(mask.Texels()[15], 0xFF);
        EXPECT_EQ(mask.Texel(1, 3, 1), 0xFF);
        EXPECT_EQ(mask.Texel(2, 0, 0), 0);
        EXPECT_EQ(mask.Texel(0, -1, 0), 0);
        // A row past the height reads and writes nothing, though its index would land in plane 1.
        EXPECT_EQ(mask.Texel(0, 3, 3), 0);
        // Unchecked, row 2 would give index 2 x 4 = 8, the first byte of plane 1. Each coordinate
        // therefore needs its own bounds check; a check on the final index would let this through.
        mask.SetTexel(0, 0, 2, 7);
        EXPECT_EQ(mask.Texels()[8], 0);
        // The revision starts at 1 and rises only through MarkChanged, so many texel writes can
        // count as one change, but a writer that skips the call leaves the revision as it was.
        EXPECT_EQ(mask.Revision(), 1u); // SetTexel does not raise it
        mask.MarkChanged();
        EXPECT_EQ(mask.Revision(), 2u);

        mask.SetTexel(0, 2, 0, 128);
        EXPECT_NEAR(mask.Sample(0, 0.5f, 0.0f), 128.0f / 255.0f, 1e-6f); // x = trunc(3 x 0.5 + 0.5) = 2
        EXPECT_NEAR(mask.Sample(0, 0.5f, 0.0f), 0.50196f, 1e-5f);
        mask.SetTexel(0, 0, 0, 10);
        mask.SetTexel(0, 3, 0, 20);
        // Coordinates outside 0..1 are held to the edge columns: -5 reads column 0 and 7 reads
        // column 3. NaN also lands in column 0; converting it straight to an integer would be
        // undefined.
        EXPECT_EQ(mask.Sample(0, -5.0f, 0.0f), 10.0f / 255.0f);
        EXPECT_EQ(mask.Sample(0, 7.0f, 0.0f), 20.0f / 255.0f);
        EXPECT_EQ(mask.Sample(0, std::numeric_limits<f32>::quiet_NaN(), 0.0f), 10.0f / 255.0f);
        EXPECT_EQ(mask.Sample(2, 0.5f, 0.5f), 0.0f);
        mask.SetTexel(0, 1, 1, 50);
        // The column is trunc(3 x 0.25 + 0.5) = 1, so this reads the texel just set, byte 1 x 4 +
        // 1 = 5 of plane 0.
        EXPECT_EQ(mask.Sample(0, 0.25f, 0.75f), 50.0f / 255.0f); // y = trunc(1 x 0.75 + 0.5) = 1
        EXPECT_EQ(mask.Plane(1).Size(), 8u);
        EXPECT_EQ(mask.Plane(1)[7], 0xFF); // plane 1 starts after the 8 bytes of plane 0
        EXPECT_EQ(mask.Plane(0)[5], 50);
        EXPECT_TRUE(mask.Plane(2).IsEmpty());

        // The constructor holds the plane count to 1..16, whereas Build below refuses counts
        // outside that range.
        EXPECT_EQ(VegetationMask(4, 4, 0).PlaneCount(), 1u);
        EXPECT_EQ(VegetationMask(4, 4, 40).PlaneCount(), 16u);
        EXPECT_TRUE(VegetationMask(0, 4, 1).Texels().IsEmpty());
        // Two masks with equal content still get different ids, so an id names the object and not
        // its texels.
        EXPECT_NE(VegetationMask().Id(), VegetationMask().Id());
    }

    struct BuildCase
    {
        const char* name;
        i32 width, height;
        u32 planes;
        u64 bytes;
        bool built;
    };

    TEST(VegetationMask, BuildRefusesWhatTheSourceDoesNotDescribe)
    {
        // The seventeen planes come with the right number of bytes, 2 x 2 x 17 = 68, so only the
        // plane count can be the reason for refusal. The short and long cases miss the 16 bytes by
        // one on either side.
        const BuildCase cases[] = {
            {"fits", 4, 2, 2, 16, true},
            {"seventeen planes with their bytes", 2, 2, 17, 68, false},
            {"no planes", 2, 2, 0, 0, false},
            {"short", 4, 2, 2, 15, false},
            {"long", 4, 2, 2, 17, false},
            {"negative width", -4, 2, 1, 8, false},
        };
        for (const BuildCase& c : cases)
        {
            VegetationMaskSource source;
            source.width = c.width;
            source.height = c.height;
            source.planeCount = c.planes;
            // Filled with 7 so that bytes kept by mistake would sample as 7/255 and not as the 0
            // expected of a refused source.
            std::vector<u8> bytes(c.bytes, 7);
            core::Ref<VegetationMask> mask = source.Build(core::Span<const u8>(bytes.data(), bytes.size()), core::DefaultAllocator());
            // A refused source still yields a mask object, only an empty one, so callers test
            // IsEmpty to detect the refusal.
            ASSERT_TRUE(mask) << c.name;
            EXPECT_EQ(!mask->IsEmpty(), c.built) << c.name;
            if (!c.built)
            {
                EXPECT_EQ(mask->PlaneCount(), 1u) << c.name;
                EXPECT_EQ(mask->Sample(0, 0.5f, 0.5f), 0.0f) << c.name;
            }
        }
    }

    TEST(VegetationMask, TheAssetLoadsThroughTheVegetationGroup)
    {
        RegisterVegetationMaskTypes();
        Catalog catalog;
        VegetationMask painted(3, 2, 1);
        // In a 3 by 2 plane this is byte 1 x 3 + 2 = 5, the last of six, so it shows that the row
        // width and the full length survive the round trip.
        painted.SetTexel(0, 2, 1, 200);
        VegetationMaskSource source;
        source.FillFrom(painted);
        const core::Guid id(0x51, 0x52);
        core::AssetEntry* entry = catalog.Add(id, "Grass", source);
        ASSERT_NE(entry, nullptr);
        ExpectInOrder(catalog.DocumentText("Grass"),
                      {"<i32 name=\"width\">3<", "<i32 name=\"height\">2<", "<u32 name=\"planeCount\">1<"});
        // The document holds only the dimensions and plane count; the texels travel separately as
        // the sidecar, so both must be in place before the import.
        std::vector<u8> texels(painted.Texels().begin(), painted.Texels().end());
        ASSERT_TRUE(Catalog::Sidecar(entry, "densities", texels));
        core::Ref<VegetationMask> loaded = ImportVegetationMask(*entry, core::DefaultAllocator());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->Width(), 3);
        EXPECT_EQ(loaded->Texel(0, 2, 1), 200);
        EXPECT_TRUE(IsVegetationMaskSource(&source));
        EXPECT_FALSE(IsVegetationMaskSource(loaded.Get()));

        // A sidecar one byte short gives the empty mask.
        texels.pop_back();
        // Five bytes now stand against the six that the unchanged document describes, and the
        // import takes none of them.
        ASSERT_TRUE(Catalog::Sidecar(entry, "densities", texels));
        EXPECT_TRUE(ImportVegetationMask(*entry, core::DefaultAllocator())->IsEmpty());

        VegetationMaskFactory factory(core::DefaultAllocator());
        EXPECT_EQ(factory.ProductType(), core::TypeInfoOf<VegetationMask>());
        EXPECT_TRUE(factory.SupportsAsync());
        EXPECT_EQ(VegetationResourceGroup().name, core::StringView("vegetation"));
    }
} // namespace
