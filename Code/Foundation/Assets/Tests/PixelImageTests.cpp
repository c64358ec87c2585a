#include "Assets/PixelImage.h"
#include "Core/Hash/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
    using assets::ImageFormat;
    using assets::PixelImage;

    constexpr u32 kBlack = 0xFF000000u;

    std::string HexDigest(const PixelImage& image)
    {
        core::Sha256Hash hash = core::Sha256Digest(image.Pixels());
        std::string text;
        char buffer[3];
        for (u8 b : hash.bytes)
        {
            std::snprintf(buffer, sizeof(buffer), "%02x", b);
            text += buffer;
        }
        return text;
    }

    TEST(PixelImage, FormatTable)
    {
        struct Row { ImageFormat format; u32 bytes; u32 channels; bool alpha; };
        const Row rows[] = {
            {ImageFormat::R8, 1, 1, false},          {ImageFormat::RG8, 2, 2, false},
            {ImageFormat::RGB8, 3, 3, false},        {ImageFormat::RGBA8, 4, 4, true},
            {ImageFormat::R16Float, 2, 1, false},    {ImageFormat::RG16Float, 4, 2, false},
            {ImageFormat::RGB16Float, 6, 3, false},  {ImageFormat::RGBA16Float, 8, 4, true},
            {ImageFormat::R32Float, 4, 1, false},    {ImageFormat::RG32Float, 8, 2, false},
            {ImageFormat::RGB32Float, 12, 3, false}, {ImageFormat::RGBA32Float, 16, 4, true},
            {ImageFormat::BGR8, 3, 3, false},        {ImageFormat::BGRA8, 4, 4, true},
            {ImageFormat::R16Uint, 2, 1, false},     {static_cast<ImageFormat>(15), 4, 0, false},
        };
        for (const Row& row : rows)
        {
            PixelImage image(3, 2, row.format);
            EXPECT_EQ(PixelImage::BytesPerPixel(row.format), row.bytes);
            EXPECT_EQ(image.ChannelCount(), row.channels);
            EXPECT_EQ(image.HasAlpha(), row.alpha);
            EXPECT_EQ(image.ByteSize(), 6u * row.bytes);
            EXPECT_EQ(image.Pixels().Size(), 6u * row.bytes);
            EXPECT_EQ(image.ByteOffset(1, 1), 4u * row.bytes);
            EXPECT_EQ(image.ColorSpace(), 0u);
        }
    }

    TEST(PixelImage, GetPixelOutsideOrUnreadFormatIsOpaqueBlack)
    {
        for (u32 f = 0; f < 16; ++f)
        {
            PixelImage image(2, 2, static_cast<ImageFormat>(f));
            image.Fill(0xFFFFFFFFu);
            EXPECT_EQ(image.GetPixel(2, 0), kBlack) << f;
            EXPECT_EQ(image.GetPixel(0, 2), kBlack) << f;
            EXPECT_EQ(image.GetPixel(-1, 0), kBlack) << f;
        }
        for (ImageFormat f : {ImageFormat::RG8, ImageFormat::R16Float, ImageFormat::RGBA32Float, ImageFormat::R16Uint})
        {
            PixelImage image(1, 1, f);
            for (u8& b : image.MutablePixels())
                b = 0x3C;
            EXPECT_EQ(image.GetPixel(0, 0), kBlack);
        }
    }

    TEST(PixelImage, InitialBytesAreTakenOnlyWhenComplete)
    {
        u8 bytes[70];
        for (u32 i = 0; i < 70; ++i)
            bytes[i] = static_cast<u8>(i + 1);
        PixelImage shortImage(4, 4, ImageFormat::RGBA8, core::Span<const u8>(bytes, 10));
        ASSERT_EQ(shortImage.Pixels().Size(), 64u);
        for (u8 b : shortImage.Pixels())
            EXPECT_EQ(b, 0);
        for (usize count : {usize(64), usize(70)})
        {
            PixelImage image(4, 4, ImageFormat::RGBA8, core::Span<const u8>(bytes, count));
            ASSERT_EQ(image.Pixels().Size(), 64u);
            EXPECT_EQ(image.Pixels()[0], 1);
            EXPECT_EQ(image.Pixels()[63], 64);
        }
    }

    TEST(PixelImage, ResetCopiesWhatThereIsAndZeroesTheRest)
    {
        const u8 bytes[5] = {9, 9, 9, 9, 9};
        PixelImage image(1, 1, ImageFormat::RGBA8);
        image.SetColorSpace(3);
        image.Reset(2, 1, ImageFormat::RGB8, core::Span<const u8>(bytes, 5));
        ASSERT_EQ(image.Pixels().Size(), 6u);
        EXPECT_EQ(image.Pixels()[4], 9);
        EXPECT_EQ(image.Pixels()[5], 0);
        EXPECT_EQ(image.ColorSpace(), 3u);
        image.Reset(1, 1, ImageFormat::RGBA8, core::Span<const u8>(bytes, 5));
        EXPECT_EQ(image.Pixels().Size(), 4u);
        EXPECT_EQ(image.Pixels()[3], 9);
    }

    TEST(PixelImage, PixelAccessByFormat)
    {
        struct Row { ImageFormat format; u32 set; u32 got; u8 b0; };
        const Row rows[] = {
            {ImageFormat::R8, 0x000000FFu, 0xFF555555u, 85},
            {ImageFormat::RG8, 0x44332211u, kBlack, 0},
            {ImageFormat::RGB8, 0x44332211u, 0xFF332211u, 0x11},
            {ImageFormat::RGBA8, 0x44332211u, 0x44332211u, 0x11},
            {ImageFormat::BGR8, 0x44332211u, 0xFF332211u, 0x33},
            {ImageFormat::BGRA8, 0x44332211u, 0x44332211u, 0x33},
            {ImageFormat::RGBA16Float, 0x44332211u, 0u, 0},
        };
        for (const Row& row : rows)
        {
            PixelImage image(2, 2, row.format);
            image.SetPixel(1, 1, row.set);
            image.SetPixel(2, 1, row.set);
            if (row.format != ImageFormat::RGBA16Float)
            {
                EXPECT_EQ(image.GetPixel(1, 1), row.got) << static_cast<u32>(row.format);
            }
            EXPECT_EQ(image.Pixels()[image.ByteOffset(1, 1)], row.b0);
        }
    }

    TEST(PixelImage, HalfFloatPixelsAreClampedAndRounded)
    {
        // 1.0, 0.5, -2.0 and +infinity; then a NaN, a subnormal, 0.25 and 65504.
        const u8 bytes[16] = {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0x00, 0x7C,
                              0x01, 0x7E, 0x01, 0x00, 0x00, 0x34, 0xFF, 0x7B};
        PixelImage image(2, 1, ImageFormat::RGBA16Float, core::Span<const u8>(bytes, 16));
        EXPECT_EQ(image.GetPixel(0, 0), 0xFF0080FFu);
        EXPECT_EQ(image.GetPixel(1, 0), 0xFF400000u);
    }

    TEST(PixelImage, FillWritesEveryPixel)
    {
        PixelImage rg(2, 1, ImageFormat::RG8);
        rg.Fill(0x44332211u);
        EXPECT_EQ(rg.Pixels()[2], 0x11);
        EXPECT_EQ(rg.Pixels()[3], 0x22);
        PixelImage r8(3, 1, ImageFormat::R8);
        r8.Fill(0x00000303u);
        EXPECT_EQ(r8.Pixels()[2], 2);
        PixelImage half(1, 1, ImageFormat::RGBA16Float);
        half.Fill(0xFFFFFFFFu);
        for (u8 b : half.Pixels())
            EXPECT_EQ(b, 0);
        r8.Clear();
        EXPECT_EQ(r8.Pixels()[2], 0);
    }

    TEST(PixelImage, ConvertToGoesThroughRgba8)
    {
        PixelImage image(2, 1, ImageFormat::RGBA8);
        image.SetPixel(0, 0, 0x44332211u);
        image.SetPixel(1, 0, 0x88776655u);
        PixelImage rg = image.ConvertTo(ImageFormat::RG8);
        for (u8 b : rg.Pixels())
            EXPECT_EQ(b, 0);
        PixelImage bgra = image.ConvertTo(ImageFormat::BGRA8);
        const u8 expected[8] = {0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88};
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(bgra.Pixels()[i], expected[i]);
        PixelImage same = image.ConvertTo(ImageFormat::RGBA8);
        EXPECT_NE(same.Id(), image.Id());
        EXPECT_EQ(same.GetPixel(1, 0), 0x88776655u);
    }

    TEST(PixelImage, CopiesTakeNewIdsAndAssignmentKeepsTheTargets)
    {
        PixelImage a(1, 1, ImageFormat::RGBA8);
        a.SetPixel(0, 0, 0x01020304u);
        PixelImage b(a);
        EXPECT_NE(a.Id(), b.Id());
        EXPECT_EQ(b.GetPixel(0, 0), 0x01020304u);
        PixelImage c(3, 3, ImageFormat::R8);
        u64 id = c.Id();
        c = a;
        EXPECT_EQ(c.Id(), id);
        EXPECT_EQ(c.Width(), 1);
        EXPECT_EQ(c.GetPixel(0, 0), 0x01020304u);
        const u64 movedFrom = b.Id();
        PixelImage d(std::move(b));
        EXPECT_NE(d.Id(), a.Id());
        EXPECT_NE(d.Id(), movedFrom); // ids key texture caches: a moved image is a new one
        EXPECT_EQ(d.GetPixel(0, 0), 0x01020304u);
    }

    TEST(PixelImage, Flips)
    {
        PixelImage image(3, 2, ImageFormat::RGB8);
        for (i32 y = 0; y < 2; ++y)
            for (i32 x = 0; x < 3; ++x)
                image.SetPixel(x, y, 0xFF000000u | static_cast<u32>(y * 3 + x));
        image.FlipHorizontal();
        EXPECT_EQ(image.GetPixel(0, 0) & 0xFF, 2u);
        EXPECT_EQ(image.GetPixel(1, 0) & 0xFF, 1u);
        EXPECT_EQ(image.GetPixel(2, 1) & 0xFF, 3u);
        image.FlipVertical();
        EXPECT_EQ(image.GetPixel(0, 0) & 0xFF, 5u);
        EXPECT_EQ(image.GetPixel(0, 1) & 0xFF, 2u);
    }

    TEST(PixelImage, VerticalGradientEnds)
    {
        PixelImage one = PixelImage::VerticalGradient(2, 1, 0x10203040u, 0xF0E0D0C0u, ImageFormat::RGBA8);
        EXPECT_EQ(one.GetPixel(1, 0), 0x10203040u);
        PixelImage tall = PixelImage::VerticalGradient(2, 7, 0x10203040u, 0xF0E0D0C1u, ImageFormat::RGBA8);
        EXPECT_EQ(tall.GetPixel(0, 0), 0x10203040u);
        EXPECT_EQ(tall.GetPixel(1, 6), 0xF0E0D0C1u);
    }

    TEST(PixelImage, NormalEncoding)
    {
        EXPECT_EQ(assets::EncodeNormal({0, 0, 1}), 0xFFFF7F7Fu);
        EXPECT_EQ(assets::EncodeNormal({0, 0, 0}), 0xFF7F7F7Fu);
        PixelImage flat = PixelImage::FlatNormalMap(2, 2, ImageFormat::RGBA8);
        EXPECT_EQ(flat.GetPixel(1, 1), 0xFFFF8080u);
        core::Float3 n = assets::NormalFromHeights(0, 1, 0, 0, 1);
        EXPECT_NEAR(n.x, -0.70710677f, 1e-6f);
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_NEAR(n.z, 0.70710677f, 1e-6f);
        EXPECT_NEAR(assets::LatticeNoise(0), -0.88354f, 1e-5f);
        EXPECT_NEAR(assets::LatticeNoise(1), 0.89026f, 1e-5f);
    }

    TEST(PixelImage, GeneratorLimits)
    {
        PixelImage checker = PixelImage::Checker(3, 0xFF0000FFu, 0xFFFF0000u, 0, ImageFormat::RGBA8);
        EXPECT_EQ(checker.GetPixel(0, 0), 0xFF0000FFu);
        EXPECT_EQ(checker.GetPixel(1, 0), 0xFFFF0000u);
        EXPECT_EQ(checker.GetPixel(1, 1), 0xFF0000FFu);
        // More columns and rows than texels, and no columns at all: clamped, no division by zero.
        PixelImage many = PixelImage::BrickNormalMap(4, 4, 100, 100, 1.0f, ImageFormat::RGBA8);
        PixelImage none = PixelImage::BrickNormalMap(4, 4, 0, 0, 1.0f, ImageFormat::RGBA8);
        EXPECT_EQ(many.Width(), 4);
        EXPECT_EQ(none.GetPixel(0, 0), assets::EncodeNormal({0, 0, -1}));
        PixelImage half = PixelImage::BrickNormalMap(64, 64, 2, 2, 0.5f, ImageFormat::RGBA8);
        EXPECT_EQ(half.GetPixel(0, 0), assets::EncodeNormal({0, 0, 0}));
        EXPECT_EQ(half.GetPixel(16, 16), assets::EncodeNormal({0, 0, 1}));
        PixelImage shallow = PixelImage::BrickNormalMap(64, 64, 2, 2, 0.2f, ImageFormat::RGBA8);
        EXPECT_EQ(shallow.GetPixel(0, 0), assets::EncodeNormal({0, 0, 1}));
    }

    TEST(PixelImage, BrickMortarBordersAndTheOddRowShift)
    {
        // Bricks of 64 x 16 texels: a mortar border of 64 / 16 = 4 texels; odd rows shift by 32.
        PixelImage bricks = PixelImage::BrickNormalMap(128, 32, 2, 2, 1.0f, ImageFormat::RGBA8);
        const u32 mortar = assets::EncodeNormal({0, 0, -1});
        const u32 face = assets::EncodeNormal({0, 0, 1});
        struct Row { i32 x; i32 y; bool isMortar; };
        const Row rows[] = {{3, 8, true},   {4, 8, false},  {59, 8, false}, {60, 8, true},  {64, 8, true},
                            {68, 8, false}, {10, 3, true},  {10, 4, false}, {10, 11, false}, {10, 12, true},
                            {27, 24, false}, {28, 24, true}, {32, 24, true}, {35, 24, true}, {36, 24, false},
                            {4, 24, false}};
        for (const Row& row : rows)
            EXPECT_EQ(bricks.GetPixel(row.x, row.y), row.isMortar ? mortar : face) << row.x << ", " << row.y;
    }

    TEST(PixelImage, GeneratorGoldens)
    {
        struct Row { const char* name; PixelImage image; const char* digest; };
        const Row rows[] = {
            {"Solid", PixelImage::Solid(5, 3, 0x80402010u, ImageFormat::RGBA8),
             "26fb294f3aceccde97a8aa1038d750ae17ac5a8ac167ea29d7cc03009a3ed843"},
            {"Flat", PixelImage::FlatNormalMap(4, 4, ImageFormat::BGR8),
             "db8f4801a39b4417e36f0f6e342c82ab4b3ba3c3393dc7c3b04624f1bdcad738"},
            {"Checker", PixelImage::Checker(8, 0xFFFFFFFFu, 0xFF000000u, 3, ImageFormat::RGBA8),
             "c8fbd0287770f5de06ac32d3c4759ad8cc1722658a69e7db3a35f31813f0fe7d"},
            {"Gradient", PixelImage::VerticalGradient(3, 9, 0xFF0000FFu, 0x80FF0000u, ImageFormat::RGBA8),
             "3deb70d65408fc14a59de4978e11a962bf53362826753ca6ed9a163173f3102c"},
            {"Noise", PixelImage::NoiseNormalMap(16, 16, 0.37f, 1.5f, 7, ImageFormat::RGBA8),
             "43287e8eaab42d58493ebf98fcc22d0a54a4e21c00e7204d1a83e82b898f199a"},
            {"Wave", PixelImage::WaveNormalMap(16, 16, 2.0f, 3.0f, 0.25f, ImageFormat::RGBA8),
             "a0d1de6d2dade4b18a2e01cdcc5b88f66a55d77afcb2074735ec725bb40df91d"},
            {"Dent", PixelImage::DentNormalMap(16, 16, 1.0f, 2.0f, ImageFormat::RGBA8),
             "662d95b483a81bd79e980534f8bacdcb454dc3c5e808e2251b800df068323116"},
            {"Test", PixelImage::TestNormalMap(16, 16, ImageFormat::RGBA8),
             "fa7bbb5f0b3152527fd9b2000270700581b3d238d5765a306fd87e4a9a3a9e85"},
            {"Brick", PixelImage::BrickNormalMap(32, 32, 2, 4, 0.8f, ImageFormat::RGBA8),
             "6763aab4d78673e67744f28159826b1cf709ffa4c86919f242b25eb13042cf2d"},
        };
        for (const Row& row : rows)
            EXPECT_EQ(HexDigest(row.image), row.digest) << row.name;
    }
} // namespace

namespace
{
    TEST(PixelImage, EmptyRowsFlipWithoutTouchingMemory)
    {
        PixelImage image(0, 5, ImageFormat::RGBA8);
        image.FlipVertical();
        image.FlipHorizontal();
        EXPECT_EQ(image.Pixels().Size(), 0u);
    }
} // namespace
