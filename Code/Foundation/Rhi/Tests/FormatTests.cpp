/*
 * These tests hold the format helpers and the description records to literal values. A table gives
 * every format number its expected answers, and the tests after it check byte sizes, record
 * defaults and the faults reported for bad texture descriptions. Formats in the tables are raw
 * numbers, so invalid values can be tested beside real ones. The tests share no changing state:
 * Desc2D builds a plain 2D texture and each test alters the fields it is about.
 */
#include "Rhi/Types.h"

#include <gtest/gtest.h>

using namespace rhi;

namespace
{
    // Expected answers of every format helper for one value.
    struct Row
    {
        // A number instead of a TextureFormat, so the table can also hold 68 and 255, which are
        // not formats.
        u32 value;
        // 0 for compressed formats as well as for Undefined, because a compressed format has a
        // size per block only.
        u32 bytesPerPixel;
        // 1, not 0, for uncompressed and invalid formats, although their blockBytes is 0.
        u32 blockWidth;
        u32 blockHeight;
        u32 blockBytes;
        // Independent of stencil: row 42 has both, row 41 only depth and row 45 only stencil.
        bool depth;
        bool stencil;
        bool compressed;
        bool srgb;
        // Number of the format that differs only in being sRGB or not, 0 when there is none. A 0
        // does not mean the format is linear: rows 61, 63, 65 and 67 are sRGB and have no twin.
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

    // Fills in every size field so that a test changes only what it is about. The usage keeps its
    // default, which RecordConstructorsAndClasses relies on for a texture that is no render
    // target.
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
    // Rows 0 to 67 are the formats and two more are invalid values, so 68 + 2 rows are needed. A
    // format added without a row stops the test here.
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
        // A twin must lead back to its start, as 18 gives 19 and 19 gives 18. Rows without a twin
        // are left out because 0 is Undefined, not a partner.
        if (row.twin != 0)
        {
            EXPECT_EQ(FormatSrgbTwin(static_cast<TextureFormat>(row.twin)), format) << "twins are symmetric";
        }
        // A compressed 1x1 image is one whole block; an uncompressed format has no block sizes.
        EXPECT_EQ(CompressedImageBytes(format, 1, 1), row.blockBytes);
        // A row of 9 pixels rounds up to whole blocks. Blocks 4 wide need (9 + 3) / 4 = 3, so 24
        // bytes at 8 bytes a block; blocks 5 wide need (9 + 4) / 5 = 2, so 32 bytes at 16.
        EXPECT_EQ(CompressedRowBytes(format, 9), row.compressed ? row.blockBytes * ((9 + row.blockWidth - 1) / row.blockWidth) : 0);
    }
}

TEST(RhiFormats, TextureByteSizeSumsMipsLayersAndSamples)
{
    // Nine mips take 256 down to 1. The levels hold 65536 + 16384 + ... + 4 + 1 = 87381 texels,
    // and 4 bytes each make 349524.
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::RGBA8Unorm, 256, 256, 9)), 349524u);
    // A single pixel still takes a whole 4x4 block, which is 8 bytes in this format.
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::BC1RGBAUnorm, 1, 1, 1)), 8u);

    TextureDesc volume = Desc2D(TextureFormat::RGBA8Unorm, 4, 4, 1);
    volume.dimension = TextureDimension::Dim3D;
    volume.depth = 4;
    // Six layers are set on purpose. If they were counted for a 3D texture, the result below would
    // be six times too large.
    volume.arrayLayers = 6;
    EXPECT_EQ(TextureByteSize(volume), 4u * 4 * 4 * 4) << "a 3D texture ignores its layers";
    volume.mipLevels = 3;
    EXPECT_EQ(TextureByteSize(volume), (64u + 8u + 1u) * 4) << "each level halves the depth too";

    // Levels of 8x8 and 4x4 at one byte a pixel give 64 + 16 = 80 bytes. Three layers and four
    // samples multiply that to 960.
    TextureDesc layered = Desc2D(TextureFormat::R8Unorm, 8, 8, 2);
    layered.arrayLayers = 3;
    layered.sampleCount = 4;
    EXPECT_EQ(TextureByteSize(layered), (64u + 16u) * 3 * 4);

    TextureDesc zeros;
    zeros.format = TextureFormat::R32Float;
    EXPECT_EQ(TextureByteSize(zeros), 4u) << "zero sizes count as 1";

    // 10x6 BC7 with 2 mips: 3x2 blocks, then 5x3 -> 2x1 blocks.
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::BC7RGBAUnorm, 10, 6, 2)), (6u + 2u) * 16);
    // Undefined and out-of-range formats have neither pixel nor block bytes, so the size is 0
    // whatever the dimensions. A caller can't take 0 for a real texture, since even zero
    // dimensions give one texel.
    EXPECT_EQ(TextureByteSize(Desc2D(TextureFormat::Undefined, 64, 64, 1)), 0u);
    EXPECT_EQ(TextureByteSize(Desc2D(static_cast<TextureFormat>(200), 64, 64, 1)), 0u);
}

TEST(RhiFormats, RecordConstructorsAndClasses)
{
    TextureDesc target = TextureDesc::RenderTarget2D(TextureFormat::RGBA16Float, 640, 480, 1, "hdr");
    // Usage masks are compared as raw numbers, so a renumbered flag shows up. 20 and the depth
    // target's 32 have no bit in common, so IsRenderTargetUsage has to accept either kind.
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

    // A cube needs six layers and square faces. Five layers fail on the first rule, and 128x64
    // fails on the second even with eight layers.
    TextureDesc cube = Desc2D(TextureFormat::RGBA8Unorm, 16, 16, 1);
    cube.arrayLayers = 6;
    EXPECT_TRUE(cube.IsCubeCompatible());
    cube.arrayLayers = 5;
    EXPECT_FALSE(cube.IsCubeCompatible());
    TextureDesc wide = Desc2D(TextureFormat::RGBA8Unorm, 128, 64, 1);
    wide.arrayLayers = 8;
    EXPECT_FALSE(wide.IsCubeCompatible());

    // The third argument makes the buffer read-only, and the factory turns it into a binding type
    // of its own instead of storing a flag.
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(3, ShaderStage::Compute, true, 16);
    EXPECT_EQ(entry.type, BindingType::ReadOnlyStorageBuffer);
    EXPECT_EQ(entry.count, 1u);
    EXPECT_EQ(entry.viewDimension, TextureViewDimension::View2D);
    // The largest count alone does not make an array bindless. The same entry qualifies below once
    // only its type is changed.
    entry.count = 0xFFFFFFFFu;
    EXPECT_FALSE(entry.IsBindlessArray()) << "only types 8-11 are bindless arrays";
    entry.type = BindingType::BindlessSamplers;
    EXPECT_TRUE(entry.IsBindlessArray());

    // Values that are no present mode fall back to Fifo, while a known mode passes through
    // unchanged.
    EXPECT_EQ(EffectivePresentMode(static_cast<PresentMode>(7)), PresentMode::Fifo);
    EXPECT_EQ(EffectivePresentMode(static_cast<PresentMode>(100)), PresentMode::Fifo);
    EXPECT_EQ(EffectivePresentMode(PresentMode::FifoRelaxed), PresentMode::FifoRelaxed);

    DeviceLimits limits;
    EXPECT_FALSE(limits.rayTracing);
    EXPECT_EQ(limits.maxBindGroups, 4u);
    // 268435456 is 2 to the 28th, or 256 MiB.
    EXPECT_EQ(limits.maxStorageBufferRange, 268435456u);
    // The limits a device reports before its backend fills them (the null device keeps them).
    const u32 defaults[][2] = {{limits.maxUniformBuffers, 16},
                               {limits.maxPushConstantBytes, 128},
                               {limits.maxTextureDimension2D, 8192},
                               {limits.maxTextureArrayLayers, 256},
                               {limits.maxComputeWorkgroupSizeX, 256},
                               {limits.maxComputeWorkgroupSizeY, 256},
                               {limits.maxComputeWorkgroupSizeZ, 64},
                               {limits.maxComputeWorkgroupsPerDimension, 65535},
                               {limits.minUniformBufferOffsetAlignment, 256},
                               {limits.minStorageBufferOffsetAlignment, 256},
                               {limits.timestampPeriodNs, 1},
                               {limits.maxMeshOutputVertices, 0}};
    // The pairs hold bare numbers, so the row index in the message is what tells which limit
    // differs.
    for (usize i = 0; i < sizeof(defaults) / sizeof(defaults[0]); ++i)
        EXPECT_EQ(defaults[i][0], defaults[i][1]) << "default limit row " << i;
    ColorAttachment attachment;
    EXPECT_EQ(attachment.loadOp, LoadOp::Clear);
    EXPECT_EQ(attachment.storeOp, StoreOp::Store);
    EXPECT_EQ(attachment.clearColor[3], 1.0f) << "a default clear is opaque black";
    DeviceDesc deviceDesc;
    // Asking for no graphics queue still yields one, so a device always has a queue to submit to.
    deviceDesc.graphicsQueueCount = 0;
    EXPECT_EQ(deviceDesc.EffectiveGraphicsQueueCount(), 1u);
}

TEST(RhiFormats, TextureDescFaultHoldsEachKindOfTextureToItsOwnSize)
{
    // Distinct sizes per kind, as a Vulkan adapter reports them.
    TextureLimits limits;
    // All four sizes differ so that a check against the wrong one changes a result: a width of 65
    // fits the 2D limit but not the 1D limit.
    limits.maxDimension1D = 64;
    limits.maxDimension2D = 128;
    limits.maxDimension3D = 32;
    limits.maxDimensionCube = 16;
    limits.maxArrayLayers = 8;
    constexpr const char* kAbove = "width or height is above the device's limit";
    const auto dim1D = TextureDimension::Dim1D, dim2D = TextureDimension::Dim2D, dim3D = TextureDimension::Dim3D;
    struct Case
    {
        const char* name;
        TextureDimension dimension;
        // The format is a number so that a case can use kTextureFormatCount, the first value past
        // the table.
        u32 format, width, height, depth, layers, mips;
        // Null when the description is acceptable.
        const char* fault;
    };
    // Each faulty case breaks one rule, so the expected text does not depend on the order of the
    // checks. A full chain halves the largest side down to 1: 128 has 8 levels, 64 has 7 and 32
    // has 6. Depth counts only for 3D, so 1x1x32 may have 6 levels. The cube limit applies from
    // six layers on, and only to square textures.
    const Case cases[] = {
        {"2D at the size, full chain", dim2D, 18, 128, 128, 1, 1, 8, nullptr},
        {"2D one over", dim2D, 18, 129, 1, 1, 1, 1, kAbove},
        {"2D one over in height", dim2D, 18, 1, 129, 1, 1, 1, kAbove},
        {"an unknown dimension is 2D", static_cast<TextureDimension>(7), 18, 128, 1, 1, 1, 1, nullptr},
        {"an unknown dimension is held like 2D", static_cast<TextureDimension>(7), 18, 129, 1, 1, 1, 1, kAbove},
        {"1D at its size", dim1D, 18, 64, 1, 1, 1, 7, nullptr},
        {"1D held to the 1D size", dim1D, 18, 65, 1, 1, 1, 1, kAbove},
        {"3D at its size", dim3D, 18, 32, 32, 32, 1, 6, nullptr},
        {"3D held to the 3D size", dim3D, 18, 33, 1, 1, 1, 1, kAbove},
        {"3D depth over", dim3D, 18, 8, 8, 33, 1, 1, "depth is above the device's limit"},
        {"3D depth 0", dim3D, 18, 8, 8, 0, 1, 1, "depth is 0"},
        {"3D mips count the depth", dim3D, 18, 1, 1, 32, 1, 6, nullptr},
        {"2D depth is not looked at", dim2D, 18, 8, 8, 0, 1, 1, nullptr},
        {"six square layers are held to the cube size", dim2D, 18, 17, 17, 1, 6, 1, kAbove},
        {"six square layers at the cube size", dim2D, 18, 16, 16, 1, 6, 1, nullptr},
        {"five square layers are no cube", dim2D, 18, 17, 17, 1, 5, 1, nullptr},
        {"six oblong layers are no cube", dim2D, 18, 17, 16, 1, 6, 1, nullptr},
        {"layers at the limit", dim2D, 18, 4, 4, 1, 8, 1, nullptr},
        {"layers over", dim2D, 18, 4, 4, 1, 9, 1, "array layer count is above the device's limit"},
        {"no layers", dim2D, 18, 4, 4, 1, 0, 1, "array layer count is 0"},
        {"no mips", dim2D, 18, 4, 4, 1, 1, 0, "mip level count is 0"},
        {"a mip beyond the chain", dim2D, 18, 128, 1, 1, 1, 9, "more mip levels than the largest side has"},
        {"width 0", dim2D, 18, 0, 4, 1, 1, 1, "width or height is 0"},
        {"Undefined format", dim2D, 0, 4, 4, 1, 1, 1, "format is not a texture format"},
        {"format past the table", dim2D, kTextureFormatCount, 4, 4, 1, 1, 1, "format is not a texture format"},
        {"last format of the table", dim2D, kTextureFormatCount - 1, 8, 8, 1, 1, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Desc2D sets one layer, depth 1 and the 2D dimension, so those three are replaced
        // afterwards.
        TextureDesc desc = Desc2D(static_cast<TextureFormat>(c.format), c.width, c.height, c.mips);
        desc.dimension = c.dimension;
        desc.depth = c.depth;
        desc.arrayLayers = c.layers;
        const char* fault = TextureDescFault(desc, limits);
        // EXPECT_STREQ treats two null pointers as equal and null against text as different, so
        // valid and faulty cases share this line.
        EXPECT_STREQ(fault, c.fault);
    }

    // Device limits carry one size, which bounds every kind.
    DeviceLimits device;
    device.maxTextureDimension2D = 300;
    device.maxTextureArrayLayers = 7;
    // The 2D limit of 300 is copied to all four sizes. The layer limit is carried over on its own.
    TextureLimits of = TextureLimits::Of(device);
    EXPECT_EQ(of.maxDimension1D, 300u);
    EXPECT_EQ(of.maxDimension2D, 300u);
    EXPECT_EQ(of.maxDimension3D, 300u);
    EXPECT_EQ(of.maxDimensionCube, 300u);
    EXPECT_EQ(of.maxArrayLayers, 7u);
}
