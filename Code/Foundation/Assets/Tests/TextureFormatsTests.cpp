#include "Assets/TextureFormats.h"

#include <gtest/gtest.h>

namespace
{
    using assets::ImageFormat;
    using rhi::TextureFormat;

    TEST(TextureFormats, ImageToDeviceTable)
    {
        const u32 expected[16][2] = {{1, 1},   {8, 8},   {19, 18}, {19, 18}, {7, 7},   {17, 17}, {34, 34}, {34, 34},
                                     {14, 14}, {31, 31}, {39, 39}, {39, 39}, {24, 23}, {24, 23}, {5, 5},   {0, 0}};
        for (u32 f = 0; f < 16; ++f)
        {
            EXPECT_EQ(static_cast<u32>(assets::TextureFormatOf(static_cast<ImageFormat>(f), 0)), expected[f][0]) << f;
            EXPECT_EQ(static_cast<u32>(assets::TextureFormatOf(static_cast<ImageFormat>(f), 1)), expected[f][1]) << f;
        }
        EXPECT_EQ(assets::TextureFormatOf(static_cast<ImageFormat>(99), 0), TextureFormat::Undefined);
    }

    u32 ExpectedTexelBytes(u32 code)
    {
        if ((code >= 1 && code <= 4) || code == 45)
            return 1;
        if ((code >= 5 && code <= 11) || code == 40)
            return 2;
        if ((code >= 12 && code <= 28) || (code >= 41 && code <= 43))
            return 4;
        if ((code >= 29 && code <= 36) || code == 44)
            return 8;
        if (code >= 37 && code <= 39)
            return 16;
        return 0;
    }

    TEST(TextureFormats, TexelBytesOverEveryCode)
    {
        for (u32 code = 0; code < 80; ++code)
            EXPECT_EQ(assets::TexelBytes(code), ExpectedTexelBytes(code)) << code;
    }

    TEST(TextureFormats, LevelSizesOverEveryCode)
    {
        for (u32 code = 1; code < rhi::kTextureFormatCount; ++code)
        {
            auto format = static_cast<TextureFormat>(code);
            assets::TextureExtent extent{format, 37, 19, 3};
            u64 size = assets::MipLevelByteSize(extent, 1);
            if (code < 46)
            {
                EXPECT_EQ(size, u64(ExpectedTexelBytes(code)) * 18 * 9 * 3) << code;
                continue;
            }
            u32 block = code == 62 || code == 63 ? 5 : code == 64 || code == 65 ? 6 : code >= 66 ? 8 : 4;
            u32 bytes = code == 46 || code == 47 || code == 52 || code == 53 ? 8 : 16;
            EXPECT_EQ(size, u64((18 + block - 1) / block) * ((9 + block - 1) / block) * bytes * 3) << code;
        }
    }

    TEST(TextureFormats, LevelSizeEdgeCases)
    {
        EXPECT_EQ(assets::MipLevelByteSize({TextureFormat::BC1RGBAUnorm, 4, 4, 1}, 0), 8u);
        EXPECT_EQ(assets::MipLevelByteSize({TextureFormat::BC1RGBAUnorm, 5, 5, 1}, 0), 32u);
        EXPECT_EQ(assets::MipLevelByteSize({TextureFormat::RGBA8Unorm, 4, 4, 1}, 3), 4u);
        EXPECT_EQ(assets::MipLevelByteSize({TextureFormat::RGBA8Unorm, 4, 4, 6}, 40), 24u);
        // Sizes past 32 bits stay exact.
        EXPECT_EQ(assets::MipLevelByteSize({TextureFormat::RGBA32Float, 65536, 65536, 2}, 0), 137438953472ull);
    }

    TEST(TextureFormats, DataDescriptors)
    {
        const u8 bytes[4] = {};
        auto plain = assets::TextureData2D(bytes, 4, 2, 3, TextureFormat::R8Unorm);
        EXPECT_EQ(plain.width, 2u);
        EXPECT_EQ(plain.height, 3u);
        EXPECT_EQ(plain.layers, 1u);
        EXPECT_EQ(plain.levels, 1u);
        EXPECT_EQ(plain.count, 1u);
        auto volume = assets::TextureDataVolume(bytes, 4, 2, 3, 5, TextureFormat::R8Unorm);
        EXPECT_EQ(volume.layers, 5u);
        auto levels = assets::TextureDataWithLevels(bytes, 4, 2, 3, 4, TextureFormat::R8Unorm);
        EXPECT_EQ(levels.levels, 4u);
        auto cube = assets::TextureDataCube(bytes, 4, 8, TextureFormat::R8Unorm);
        EXPECT_EQ(cube.width, 8u);
        EXPECT_EQ(cube.height, 8u);
        EXPECT_EQ(cube.layers, 6u);
        assets::ImageBufferView view(2, 2, ImageFormat::BGRA8, bytes, 4, 1);
        auto fromImage = assets::TextureDataOf(view);
        EXPECT_EQ(fromImage.data, bytes);
        EXPECT_EQ(fromImage.byteCount, 4u);
        EXPECT_EQ(fromImage.format, TextureFormat::BGRA8Unorm);
        // A strip, so a swap of width and height shows.
        assets::ImageBufferView strip(4, 1, ImageFormat::R8, bytes, 4, 1);
        auto fromStrip = assets::TextureDataOf(strip);
        EXPECT_EQ(fromStrip.width, 4u);
        EXPECT_EQ(fromStrip.height, 1u);
        EXPECT_EQ(fromStrip.format, TextureFormat::R8Unorm);
    }

    TEST(ImageBufferView, NullPointerMeansNoPixels)
    {
        assets::ImageBufferView view(4, 4, ImageFormat::RGBA8, nullptr, 64, 0);
        EXPECT_EQ(view.Pixels().Size(), 0u);
        assets::ImageBufferView placeholder(8, 8, ImageFormat::RGBA8, 0);
        EXPECT_EQ(placeholder.Pixels().Size(), 0u);
        EXPECT_EQ(placeholder.Width(), 8);
    }
} // namespace
