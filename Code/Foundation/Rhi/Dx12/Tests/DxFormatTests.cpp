/*
 * Checks how interface formats become DXGI formats, how Direct3D support bits become feature bits,
 * and which questions reach the device. The mapping and bit tests are plain tables, while the
 * query tests go through dxtest::FakeFeatures, whose call counter shows when an answer was given
 * without asking. In those tests the count grows from one check to the next, so the order of the
 * checks matters.
 */
#include "DxFakes.h"

#include <gtest/gtest.h>

using namespace rhi;
using namespace rhi::dx12;

// Goes from chosen names, through a check that no entry is missing, to the number of every entry.
// ASTC formats and values past the table must give DXGI_FORMAT_UNKNOWN rather than read beyond it.
TEST(DxFormat, TableMapsEveryFormatAndNothingPastIt)
{
    struct Case
    {
        TextureFormat format;
        DXGI_FORMAT dxgi;
    };
    const Case cases[] = {
        {TextureFormat::Undefined, DXGI_FORMAT_UNKNOWN},
        {TextureFormat::R8Unorm, DXGI_FORMAT_R8_UNORM},
        {TextureFormat::R32Float, DXGI_FORMAT_R32_FLOAT},
        {TextureFormat::R32Uint, DXGI_FORMAT_R32_UINT},
        {TextureFormat::RGBA8UnormSrgb, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {TextureFormat::BGRA8UnormSrgb, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
        {TextureFormat::RGB9E5Ufloat, DXGI_FORMAT_R9G9B9E5_SHAREDEXP},
        {TextureFormat::RGBA16Snorm, DXGI_FORMAT_R16G16B16A16_SNORM},
        {TextureFormat::Depth16Unorm, DXGI_FORMAT_D16_UNORM},
        {TextureFormat::Depth24Plus, DXGI_FORMAT_D24_UNORM_S8_UINT},
        {TextureFormat::Depth24PlusStencil8, DXGI_FORMAT_D24_UNORM_S8_UINT},
        {TextureFormat::Depth32Float, DXGI_FORMAT_D32_FLOAT},
        {TextureFormat::Depth32FloatStencil8, DXGI_FORMAT_D32_FLOAT_S8X24_UINT},
        {TextureFormat::Stencil8, DXGI_FORMAT_R8_UINT},
        {TextureFormat::BC6HRGBUfloat, DXGI_FORMAT_BC6H_UF16},
        {TextureFormat::BC7RGBAUnormSrgb, DXGI_FORMAT_BC7_UNORM_SRGB},
        {TextureFormat::ASTC4x4Unorm, DXGI_FORMAT_UNKNOWN},
        {TextureFormat::ASTC8x8UnormSrgb, DXGI_FORMAT_UNKNOWN},
        {static_cast<TextureFormat>(1000), DXGI_FORMAT_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToDxgiFormat(c.format), c.dxgi) << static_cast<u32>(c.format);

    // Every named format below 60 has its own DXGI format, except the two depth formats that share one.
    for (u32 format = 1; format < 60; ++format)
        EXPECT_NE(ToDxgiFormat(static_cast<TextureFormat>(format)), DXGI_FORMAT_UNKNOWN) << format;
    // The published number of every entry, in the interface's order: a swapped pair of neighbours
    // (signed for unsigned, sRGB for linear) shows here.
    const int published[60] = {0,  61, 63, 62, 64, 57, 59, 54, 49, 51, 50, 52, 42, 43, 41, 36, 38, 34, 28, 29,
                               31, 30, 32, 87, 91, 24, 25, 26, 67, 17, 18, 16, 12, 14, 10, 11, 13, 3,  4,  2,
                               55, 45, 45, 40, 20, 62, 71, 72, 74, 75, 77, 78, 80, 81, 83, 84, 95, 96, 98, 99};
    // Starts at 0, unlike the loop above, since Undefined has a number to check too: 0.
    for (u32 format = 0; format < 60; ++format)
        EXPECT_EQ(static_cast<int>(ToDxgiFormat(static_cast<TextureFormat>(format))), published[format]) << format;
    // The published numbers, not only the names.
    EXPECT_EQ(static_cast<int>(ToDxgiFormat(TextureFormat::R8Unorm)), 61);
    EXPECT_EQ(static_cast<int>(ToDxgiFormat(TextureFormat::BGRA8Unorm)), 87);
    EXPECT_EQ(static_cast<int>(ToDxgiFormat(TextureFormat::BC7RGBAUnormSrgb)), 99);
}

// Each feature bit is first tried alone, then in combination. StorageTexelBuffer needs two bits at
// once: 0x2000000 alone gives Storage, 0x1 alone gives UniformTexelBuffer, and both together give
// all three.
TEST(DxFormat, Support1BitsGiveFeatureBits)
{
    struct Case
    {
        u32 support1;
        u32 features;
    };
    const Case cases[] = {
        {0, 0},
        {0x20, FormatFeature::Sampled},
        {0x2000000, FormatFeature::Storage},
        {0x4000, FormatFeature::RenderTarget},
        {0x10000, FormatFeature::DepthStencil},
        {0x1, FormatFeature::UniformTexelBuffer},
        {0x1 | 0x2000000, FormatFeature::UniformTexelBuffer | FormatFeature::StorageTexelBuffer | FormatFeature::Storage},
        {0x2, FormatFeature::VertexBuffer},
        {0x8000, FormatFeature::Blendable},
        {0x200, FormatFeature::Filterable},
        // Bits with no feature of their own change nothing.
        {0x8 | 0x10 | 0x40, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFeaturesFromSupport1(c.support1), c.features) << std::hex << c.support1;
}

TEST(DxFormat, FeaturesAskTheDeviceOnlyForKnownFormats)
{
    dxtest::FakeFeatures fake;
    // The fake knows three formats. Any other DXGI format makes its query fail, which the
    // RGBA8Unorm check relies on.
    fake.support1[DXGI_FORMAT_R32_FLOAT] = 0x20 | 0x200;
    fake.support1[DXGI_FORMAT_D24_UNORM_S8_UINT] = 0x10000;
    // Stencil8 maps to R8_UINT, so this entry answers for it.
    fake.support1[DXGI_FORMAT_R8_UINT] = 0x2000000;

    EXPECT_EQ(QueryFormatFeatures(fake, TextureFormat::R32Float), FormatFeature::Sampled | FormatFeature::Filterable);
    EXPECT_EQ(QueryFormatFeatures(fake, TextureFormat::Depth24Plus), FormatFeature::DepthStencil);
    EXPECT_EQ(QueryFormatFeatures(fake, TextureFormat::Depth24PlusStencil8), FormatFeature::DepthStencil);
    // Typed unordered access without buffer support: storage, but no storage texel buffer.
    EXPECT_EQ(QueryFormatFeatures(fake, TextureFormat::Stencil8), FormatFeature::Storage);
    // One call per query. The two 24-bit depth formats share a DXGI format, yet each asks again,
    // so no answer is cached between them.
    EXPECT_EQ(fake.calls, 4);
    ASSERT_EQ(fake.askedFormats.size(), 4u);
    // The second query was Depth24Plus, and it was asked about under the shared depth-stencil
    // format.
    EXPECT_EQ(fake.askedFormats[1], DXGI_FORMAT_D24_UNORM_S8_UINT);

    // A failed call answers 0.
    EXPECT_EQ(QueryFormatFeatures(fake, TextureFormat::RGBA8Unorm), 0u);
    // The failing call was still made, which tells it apart from the formats below that are
    // refused beforehand.
    EXPECT_EQ(fake.calls, 5);

    // Formats without a DXGI twin never reach the device.
    for (u32 format : {0u, 60u, 67u, 1000u})
        EXPECT_EQ(QueryFormatFeatures(fake, static_cast<TextureFormat>(format)), 0u) << format;
    // Unchanged after Undefined, after 60, the first value past the table's 60 entries, and after
    // larger ones.
    EXPECT_EQ(fake.calls, 5);
}

// Single sampling is accepted and 3, 8 and 16 are refused without a call. For 4 the device is
// asked once per format, and one format short is enough to refuse the count.
TEST(DxFormat, SampleCountsCheckSixFormats)
{
    dxtest::FakeFeatures fake;
    EXPECT_TRUE(QuerySampleCount(fake, 0));
    EXPECT_TRUE(QuerySampleCount(fake, 1));
    EXPECT_FALSE(QuerySampleCount(fake, 3));
    EXPECT_FALSE(QuerySampleCount(fake, 8));
    EXPECT_FALSE(QuerySampleCount(fake, 16));
    // Five answers so far, and none needed the device.
    EXPECT_EQ(fake.calls, 0);

    EXPECT_TRUE(QuerySampleCount(fake, 4));
    // Six formats, one call each, because all of them support 4x at this point.
    EXPECT_EQ(fake.calls, 6);
    EXPECT_EQ(QueryMaxSampleCount(fake), 4u);

    // One format short of 4x brings the largest count down to 2, then to 1 when it also lacks 2x.
    fake.missingSamples.insert({DXGI_FORMAT_R8G8_UNORM, 4});
    EXPECT_FALSE(QuerySampleCount(fake, 4));
    EXPECT_TRUE(QuerySampleCount(fake, 2));
    EXPECT_EQ(QueryMaxSampleCount(fake), 2u);
    // The missing 4x entry from above is still there, so now both 4 and 2 fail and 1 remains.
    fake.missingSamples.insert({DXGI_FORMAT_B8G8R8A8_UNORM, 2});
    EXPECT_EQ(QueryMaxSampleCount(fake), 1u);
}
