#include "Rhi/Types.h"

#include <gtest/gtest.h>

using namespace rhi;

namespace
{
    // Expected answers of every format helper for one value.
    struct Row
    {
        u32 value;
        u32 bytesPerPixel;
        u32 blockWidth;
        u32 blockHeight;
        u32 blockBytes;
        bool depth;
        bool stencil;
        bool compressed;
        bool srgb;
        u32 twin;
    };

    constexpr bool N = false;
    constexpr bool Y = true;

    // value, bpp, bw, bh, block bytes, depth, stencil, compressed, srgb, twin
    const Row kRows[] = {
        {0, 0, 1, 1, 0, N, N, N, N, 0},     {1, 1, 1, 1, 0, N, N, N, N, 0},     {2, 1, 1, 1, 0, N, N, N, N, 0},
        {3, 1, 1, 1, 0, N, N, N, N, 0},     {4, 1, 1, 1, 0, N, N, N, N, 0},     {5, 2, 1, 1, 0, N, N, N, N, 0},
        {6, 2, 1, 1, 0, N, N, N, N, 0},     {7, 2, 1, 1, 0, N, N, N, N, 0},     {8, 2, 1, 1, 0, N, N, N, N, 0},
        {9, 2, 1, 1, 0, N, N, N, N, 0},     {10, 2, 1, 1, 0, N, N, N, N, 0},    {11, 2, 1, 1, 0, N, N, N, N, 0},
        {12, 4, 1, 1, 0, N, N, N, N, 0},    {13, 4, 1, 1, 0, N, N, N, N, 0},    {14, 4, 1, 1, 0, N, N, N, N, 0},
        {15, 4, 1, 1, 0, N, N, N, N, 0},    {16, 4, 1, 1, 0, N, N, N, N, 0},    {17, 4, 1, 1, 0, N, N, N, N, 0},
        {18, 4, 1, 1, 0, N, N, N, N, 19},   {19, 4, 1, 1, 0, N, N, N, Y, 18},   {20, 4, 1, 1, 0, N, N, N, N, 0},
        {21, 4, 1, 1, 0, N, N, N, N, 0},    {22, 4, 1, 1, 0, N, N, N, N, 0},    {23, 4, 1, 1, 0, N, N, N, N, 24},
        {24, 4, 1, 1, 0, N, N, N, Y, 23},   {25, 4, 1, 1, 0, N, N, N, N, 0},    {26, 4, 1, 1, 0, N, N, N, N, 0},
        {27, 4, 1, 1, 0, N, N, N, N, 0},    {28, 4, 1, 1, 0, N, N, N, N, 0},    {29, 8, 1, 1, 0, N, N, N, N, 0},
        {30, 8, 1, 1, 0, N, N, N, N, 0},    {31, 8, 1, 1, 0, N, N, N, N, 0},    {32, 8, 1, 1, 0, N, N, N, N, 0},
        {33, 8, 1, 1, 0, N, N, N, N, 0},    {34, 8, 1, 1, 0, N, N, N, N, 0},    {35, 8, 1, 1, 0, N, N, N, N, 0},
        {36, 8, 1, 1, 0, N, N, N, N, 0},    {37, 16, 1, 1, 0, N, N, N, N, 0},   {38, 16, 1, 1, 0, N, N, N, N, 0},
        {39, 16, 1, 1, 0, N, N, N, N, 0},   {40, 2, 1, 1, 0, Y, N, N, N, 0},    {41, 4, 1, 1, 0, Y, N, N, N, 0},
        {42, 4, 1, 1, 0, Y, Y, N, N, 0},    {43, 4, 1, 1, 0, Y, N, N, N, 0},    {44, 8, 1, 1, 0, Y, Y, N, N, 0},
        {45, 1, 1, 1, 0, N, Y, N, N, 0},    {46, 0, 4, 4, 8, N, N, Y, N, 47},   {47, 0, 4, 4, 8, N, N, Y, Y, 46},
        {48, 0, 4, 4, 16, N, N, Y, N, 49},  {49, 0, 4, 4, 16, N, N, Y, Y, 48},  {50, 0, 4, 4, 16, N, N, Y, N, 51},
        {51, 0, 4, 4, 16, N, N, Y, Y, 50},  {52, 0, 4, 4, 8, N, N, Y, N, 0},    {53, 0, 4, 4, 8, N, N, Y, N, 0},
        {54, 0, 4, 4, 16, N, N, Y, N, 0},   {55, 0, 4, 4, 16, N, N, Y, N, 0},   {56, 0, 4, 4, 16, N, N, Y, N, 0},
        {57, 0, 4, 4, 16, N, N, Y, N, 0},   {58, 0, 4, 4, 16, N, N, Y, N, 59},  {59, 0, 4, 4, 16, N, N, Y, Y, 58},
        {60, 0, 4, 4, 16, N, N, Y, N, 0},   {61, 0, 4, 4, 16, N, N, Y, Y, 0},   {62, 0, 5, 5, 16, N, N, Y, N, 0},
        {63, 0, 5, 5, 16, N, N, Y, Y, 0},   {64, 0, 6, 6, 16, N, N, Y, N, 0},   {65, 0, 6, 6, 16, N, N, Y, Y, 0},
        {66, 0, 8, 8, 16, N, N, Y, N, 0},   {67, 0, 8, 8, 16, N, N, Y, Y, 0},
        // Invalid values answer like Undefined.
        {68, 0, 1, 1, 0, N, N, N, N, 0},    {255, 0, 1, 1, 0, N, N, N, N, 0},
    };

    TextureDesc Desc2D(TextureFormat format, u32 width, u32 height, u32 mips)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        return desc;
    }
} // namespace

TEST(RhiFormats, EveryFormatAnswersItsTableRow)
{
    ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), kTextureFormatCount + 2);
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.value);
        auto format = static_cast<TextureFormat>(row.value);
        EXPECT_EQ(FormatBytesPerPixel(format), row.bytesPerPixel);
        EXPECT_EQ(FormatBlockWidth(format), row.blockWidth);
        EXPECT_EQ(FormatBlockHeight(format), row.blockHeight);
        EXPECT_EQ(FormatBlockBytes(format), row.blockBytes);
        EXPECT_EQ(IsDepthFormat(format), row.depth);
        EXPECT_EQ(HasStencil(format), row.stencil);
        EXPECT_EQ(IsCompressedFormat(format), row.compressed);
        EXPECT_EQ(IsSrgbFormat(format), row.srgb);
        EXPECT_EQ(static_cast<u32>(FormatSrgbTwin(format)), row.twin);
        if (row.twin != 0)
        {
            EXPECT_EQ(FormatSrgbTwin(static_cast<TextureFormat>(row.twin)), format) << "twins are symmetric";
        }
        // A compressed 1x1 image is one whole block; an uncompressed format has no block sizes.
        EXPECT_EQ(CompressedImageBytes(format, 1, 1), row.blockBytes);
        EXPECT_EQ(CompressedRowBytes(format, 9), row.compressed ? row.blockBytes * ((9 + row.blockWidth - 1) / row.blockWidth) : 0);
    }
}

TEST(RhiFormats, TextureByteSizeSumsMipsLayersAndSamples)
{
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::RGBA8Unorm, 256, 256, 9)), 349524u);
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::BC1RGBAUnorm, 1, 1, 1)), 8u);

    TextureDesc volume = Desc2D(TextureFormat::RGBA8Unorm, 4, 4, 1);
    volume.dimension = TextureDimension::Dim3D;
    volume.depth = 4;
    volume.arrayLayers = 6;
    EXPECT_EQ(TextureByteSize(volume), 4u * 4 * 4 * 4) << "a 3D texture ignores its layers";

    TextureDesc layered = Desc2D(TextureFormat::R8Unorm, 8, 8, 2);
    layered.arrayLayers = 3;
    layered.sampleCount = 4;
    EXPECT_EQ(TextureByteSize(layered), (64u + 16u) * 3 * 4);

    TextureDesc zeros;
    zeros.format = TextureFormat::R32Float;
    EXPECT_EQ(TextureByteSize(zeros), 4u) << "zero sizes count as 1";

    // 10x6 BC7 with 2 mips: 3x2 blocks, then 5x3 -> 2x1 blocks.
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::BC7RGBAUnorm, 10, 6, 2)), (6u + 2u) * 16);
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::Undefined, 64, 64, 1)), 0u);
    EXPECT_EQ(TextureByteSize(Desc2D(static_cast<TextureFormat>(200), 64, 64, 1)), 0u);
}

TEST(RhiFormats, RecordConstructorsAndClasses)
{
    TextureDesc target = TextureDesc::RenderTarget2D(TextureFormat::RGBA16Float, 640, 480, 1, "hdr");
    EXPECT_EQ(target.usage, 20u);
    EXPECT_EQ(target.dimension, TextureDimension::Dim2D);
    EXPECT_EQ(target.depth, 1u);
    EXPECT_EQ(target.mipLevels, 1u);
    EXPECT_EQ(target.alternateViewFormat, TextureFormat::Undefined);
    EXPECT_TRUE(IsRenderTargetUsage(target));
    TextureDesc depth = TextureDesc::DepthTarget2D(TextureFormat::Depth32Float, 640, 480, 1, "depth");
    EXPECT_EQ(depth.usage, 32u);
    EXPECT_TRUE(IsRenderTargetUsage(depth));
    EXPECT_FALSE(IsRenderTargetUsage(Desc2D(TextureFormat::R8Unorm, 1, 1, 1)));

    TextureDesc cube = Desc2D(TextureFormat::RGBA8Unorm, 16, 16, 1);
    cube.arrayLayers = 6;
    EXPECT_TRUE(cube.IsCubeCompatible());
    cube.arrayLayers = 5;
    EXPECT_FALSE(cube.IsCubeCompatible());
    TextureDesc wide = Desc2D(TextureFormat::RGBA8Unorm, 128, 64, 1);
    wide.arrayLayers = 8;
    EXPECT_FALSE(wide.IsCubeCompatible());

    BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(3, ShaderStage::Compute, true, 16);
    EXPECT_EQ(entry.type, BindingType::ReadOnlyStorageBuffer);
    EXPECT_EQ(entry.count, 1u);
    EXPECT_EQ(entry.viewDimension, TextureViewDimension::View2D);
    entry.count = 0xFFFFFFFFu;
    EXPECT_FALSE(entry.IsBindlessArray()) << "only types 8-11 are bindless arrays";
    entry.type = BindingType::BindlessSamplers;
    EXPECT_TRUE(entry.IsBindlessArray());

    EXPECT_EQ(EffectivePresentMode(static_cast<PresentMode>(7)), PresentMode::Fifo);
    EXPECT_EQ(EffectivePresentMode(static_cast<PresentMode>(100)), PresentMode::Fifo);
    EXPECT_EQ(EffectivePresentMode(PresentMode::FifoRelaxed), PresentMode::FifoRelaxed);

    DeviceLimits limits;
    EXPECT_FALSE(limits.rayTracing);
    EXPECT_EQ(limits.maxBindGroups, 4u);
    EXPECT_EQ(limits.maxStorageBufferRange, 268435456u);
    DeviceDesc deviceDesc;
    deviceDesc.graphicsQueueCount = 0;
    EXPECT_EQ(deviceDesc.EffectiveGraphicsQueueCount(), 1u);
}
