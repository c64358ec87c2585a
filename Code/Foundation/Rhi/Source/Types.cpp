/*
 * Answers questions about texture formats, fills in common descriptions and checks texture
 * descriptions against limits. The format queries and size calculations all read one constant
 * table through Info(), which maps invalid values to the Undefined row. The factories return plain
 * values and create no device objects. Statistics are exposed by index through two lists that have
 * to keep the same order.
 */
#include "Rhi/Types.h"

namespace rhi
{
    namespace
    {
        // Bits that may be combined in FormatInfo::flags: Depth32FloatStencil8 carries kDepth |
        // kStencil = 3, and BC1RGBAUnormSrgb carries kCompressed | kSrgb = 12.
        enum FormatFlags : u8
        {
            kDepth = 1,
            kStencil = 2,
            kCompressed = 4,
            kSrgb = 8,
        };

        // One row per format: texel bytes (uncompressed) or block bytes (compressed), block size, class
        // flags and the sRGB/UNORM twin.
        struct FormatInfo
        {
            // Zero only in the Undefined row, which TextureByteSize uses to recognise a format
            // without a size.
            u8 bytes;
            // Uncompressed formats use 1x1 blocks, so dividing by the block size works for every
            // row.
            u8 blockWidth;
            u8 blockHeight;
            u8 flags;
            // Table index of the twin, or 0 when the row names none. Paired rows point at each
            // other, as 18 and 19 do.
            u8 twin;
        };

        // The numeric value of a TextureFormat is the row index, so rows must stay in enum order
        // and a new format needs its row at the same position. A row left out at the end would be
        // zero-filled, and its block size of 0 would then be used as a divisor.
        constexpr FormatInfo kFormats[kTextureFormatCount] = {
            {0, 1, 1, 0, 0},                      // 0 Undefined
            {1, 1, 1, 0, 0},                      // 1 R8Unorm
            {1, 1, 1, 0, 0},                      // 2 R8Snorm
            {1, 1, 1, 0, 0},                      // 3 R8Uint
            {1, 1, 1, 0, 0},                      // 4 R8Sint
            {2, 1, 1, 0, 0},                      // 5 R16Uint
            {2, 1, 1, 0, 0},                      // 6 R16Sint
            {2, 1, 1, 0, 0},                      // 7 R16Float
            {2, 1, 1, 0, 0},                      // 8 RG8Unorm
            {2, 1, 1, 0, 0},                      // 9 RG8Snorm
            {2, 1, 1, 0, 0},                      // 10 RG8Uint
            {2, 1, 1, 0, 0},                      // 11 RG8Sint
            {4, 1, 1, 0, 0},                      // 12 R32Uint
            {4, 1, 1, 0, 0},                      // 13 R32Sint
            {4, 1, 1, 0, 0},                      // 14 R32Float
            {4, 1, 1, 0, 0},                      // 15 RG16Uint
            {4, 1, 1, 0, 0},                      // 16 RG16Sint
            {4, 1, 1, 0, 0},                      // 17 RG16Float
            {4, 1, 1, 0, 19},                     // 18 RGBA8Unorm
            {4, 1, 1, kSrgb, 18},                 // 19 RGBA8UnormSrgb
            {4, 1, 1, 0, 0},                      // 20 RGBA8Snorm
            {4, 1, 1, 0, 0},                      // 21 RGBA8Uint
            {4, 1, 1, 0, 0},                      // 22 RGBA8Sint
            {4, 1, 1, 0, 24},                     // 23 BGRA8Unorm
            {4, 1, 1, kSrgb, 23},                 // 24 BGRA8UnormSrgb
            {4, 1, 1, 0, 0},                      // 25 RGB10A2Unorm
            {4, 1, 1, 0, 0},                      // 26 RGB10A2Uint
            {4, 1, 1, 0, 0},                      // 27 RG11B10Ufloat
            {4, 1, 1, 0, 0},                      // 28 RGB9E5Ufloat
            {8, 1, 1, 0, 0},                      // 29 RG32Uint
            {8, 1, 1, 0, 0},                      // 30 RG32Sint
            {8, 1, 1, 0, 0},                      // 31 RG32Float
            {8, 1, 1, 0, 0},                      // 32 RGBA16Uint
            {8, 1, 1, 0, 0},                      // 33 RGBA16Sint
            {8, 1, 1, 0, 0},                      // 34 RGBA16Float
            {8, 1, 1, 0, 0},                      // 35 RGBA16Unorm
            {8, 1, 1, 0, 0},                      // 36 RGBA16Snorm
            {16, 1, 1, 0, 0},                     // 37 RGBA32Uint
            {16, 1, 1, 0, 0},                     // 38 RGBA32Sint
            {16, 1, 1, 0, 0},                     // 39 RGBA32Float
            {2, 1, 1, kDepth, 0},                 // 40 Depth16Unorm
            {4, 1, 1, kDepth, 0},                 // 41 Depth24Plus
            {4, 1, 1, kDepth | kStencil, 0},      // 42 Depth24PlusStencil8
            {4, 1, 1, kDepth, 0},                 // 43 Depth32Float
            {8, 1, 1, kDepth | kStencil, 0},      // 44 Depth32FloatStencil8
            {1, 1, 1, kStencil, 0},               // 45 Stencil8
            {8, 4, 4, kCompressed, 47},           // 46 BC1RGBAUnorm
            {8, 4, 4, kCompressed | kSrgb, 46},   // 47 BC1RGBAUnormSrgb
            {16, 4, 4, kCompressed, 49},          // 48 BC2RGBAUnorm
            {16, 4, 4, kCompressed | kSrgb, 48},  // 49 BC2RGBAUnormSrgb
            {16, 4, 4, kCompressed, 51},          // 50 BC3RGBAUnorm
            {16, 4, 4, kCompressed | kSrgb, 50},  // 51 BC3RGBAUnormSrgb
            {8, 4, 4, kCompressed, 0},            // 52 BC4RUnorm
            {8, 4, 4, kCompressed, 0},            // 53 BC4RSnorm
            {16, 4, 4, kCompressed, 0},           // 54 BC5RGUnorm
            {16, 4, 4, kCompressed, 0},           // 55 BC5RGSnorm
            {16, 4, 4, kCompressed, 0},           // 56 BC6HRGBUfloat
            {16, 4, 4, kCompressed, 0},           // 57 BC6HRGBFloat
            {16, 4, 4, kCompressed, 59},          // 58 BC7RGBAUnorm
            {16, 4, 4, kCompressed | kSrgb, 58},  // 59 BC7RGBAUnormSrgb
            {16, 4, 4, kCompressed, 0},           // 60 ASTC4x4Unorm
            {16, 4, 4, kCompressed | kSrgb, 0},   // 61 ASTC4x4UnormSrgb
            {16, 5, 5, kCompressed, 0},           // 62 ASTC5x5Unorm
            {16, 5, 5, kCompressed | kSrgb, 0},   // 63 ASTC5x5UnormSrgb
            {16, 6, 6, kCompressed, 0},           // 64 ASTC6x6Unorm
            {16, 6, 6, kCompressed | kSrgb, 0},   // 65 ASTC6x6UnormSrgb
            {16, 8, 8, kCompressed, 0},           // 66 ASTC8x8Unorm
            {16, 8, 8, kCompressed | kSrgb, 0},   // 67 ASTC8x8UnormSrgb
        };

        // Invalid values read as Undefined.
        const FormatInfo& Info(TextureFormat format)
        {
            u32 index = static_cast<u32>(format);
            // Row 0 keeps the lookup inside the table, and its 1x1 block keeps later divisions
            // valid.
            return kFormats[index < kTextureFormatCount ? index : 0];
        }

        u32 AtLeastOne(u32 value) { return value == 0 ? 1 : value; }
        // Rounds up: 5 texels in blocks of 4 give (5 + 3) / 4 = 2, and 0 gives 0. The divisor must
        // not be 0.
        u64 CeilDiv(u64 value, u64 divisor) { return (value + divisor - 1) / divisor; }
    } // namespace

    TextureDesc TextureDesc::RenderTarget2D(TextureFormat format, u32 width, u32 height, u32 sampleCount, StringView label)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = sampleCount;
        desc.usage = TextureUsage::Sampled | TextureUsage::RenderTarget;
        desc.label = label;
        return desc;
    }

    TextureDesc TextureDesc::DepthTarget2D(TextureFormat format, u32 width, u32 height, u32 sampleCount, StringView label)
    {
        TextureDesc desc = RenderTarget2D(format, width, height, sampleCount, label);
        // Replaces the usage set by RenderTarget2D instead of adding to it, so a caller that wants
        // to sample the depth texture has to add Sampled itself.
        desc.usage = TextureUsage::DepthStencil;
        return desc;
    }

    bool TextureDesc::IsCubeCompatible() const
    {
        // Unknown dimensions are 2D. Cube faces are square, so a non-square array never is one.
        bool is2D = dimension != TextureDimension::Dim1D && dimension != TextureDimension::Dim3D;
        // Six layers make one cube. The test looks only at the shape, so a square 2D array with 6
        // or more layers counts even if it is never viewed as a cube, and TextureDescFault then
        // applies the cube limit to it.
        return is2D && arrayLayers >= 6 && width == height;
    }

    // Also the base of the other factories here, which take the binding, visibility, 2D view and
    // count of 1 from it and overwrite what differs.
    BindGroupLayoutEntry BindGroupLayoutEntry::UniformBuffer(u32 binding, u32 visibility)
    {
        BindGroupLayoutEntry entry;
        entry.binding = binding;
        entry.visibility = visibility;
        entry.type = BindingType::UniformBuffer;
        entry.viewDimension = TextureViewDimension::View2D;
        entry.count = 1;
        return entry;
    }

    BindGroupLayoutEntry BindGroupLayoutEntry::StorageBuffer(u32 binding, u32 visibility, bool readOnly, u32 structureStride)
    {
        BindGroupLayoutEntry entry = UniformBuffer(binding, visibility);
        entry.type = readOnly ? BindingType::ReadOnlyStorageBuffer : BindingType::StorageBuffer;
        entry.structureStride = structureStride;
        return entry;
    }

    BindGroupLayoutEntry BindGroupLayoutEntry::SampledTexture(u32 binding, u32 visibility, TextureViewDimension viewDimension)
    {
        BindGroupLayoutEntry entry = UniformBuffer(binding, visibility);
        entry.type = BindingType::SampledTexture;
        // The sample type is fixed to Float; a caller that binds another kind has to change the
        // field on the returned entry.
        entry.sampleType = TextureSampleType::Float;
        entry.viewDimension = viewDimension;
        return entry;
    }

    BindGroupLayoutEntry BindGroupLayoutEntry::Sampler(u32 binding, u32 visibility)
    {
        BindGroupLayoutEntry entry = UniformBuffer(binding, visibility);
        entry.type = BindingType::Sampler;
        return entry;
    }

    bool BindGroupLayoutEntry::IsBindlessArray() const
    {
        u32 value = static_cast<u32>(type);
        // Both parts must hold: a count of all ones and a type inside the bindless range. A
        // bindless type with a count of 16 is therefore not a bindless array. The range test
        // relies on the bindless values of BindingType lying next to each other, with sampled
        // textures first and storage textures last.
        return count == 0xFFFFFFFFu && value >= static_cast<u32>(BindingType::BindlessSampledTextures) &&
               value <= static_cast<u32>(BindingType::BindlessStorageTextures);
    }

    // Each of the From functions sets only the fields of its own resource kind and leaves the rest
    // at the defaults of BindGroupEntry. Offset and size are stored as given.
    BindGroupEntry BindGroupEntry::FromBuffer(Buffer* buffer, u64 offset, u64 size)
    {
        BindGroupEntry entry;
        entry.buffer = buffer;
        entry.offset = offset;
        entry.size = size;
        return entry;
    }

    BindGroupEntry BindGroupEntry::FromTextureView(TextureView* view)
    {
        BindGroupEntry entry;
        entry.textureView = view;
        return entry;
    }

    BindGroupEntry BindGroupEntry::FromSampler(rhi::Sampler* sampler)
    {
        BindGroupEntry entry;
        entry.sampler = sampler;
        return entry;
    }

    BindGroupEntry BindGroupEntry::FromAccelStruct(rhi::AccelStruct* accelStruct)
    {
        BindGroupEntry entry;
        entry.accelStruct = accelStruct;
        return entry;
    }

    // Works in both directions: 23 gives 24 and 24 gives 23. A format whose row has no twin gives
    // Undefined, so callers should test for that before using the result.
    TextureFormat FormatSrgbTwin(TextureFormat format) { return static_cast<TextureFormat>(Info(format).twin); }
    bool IsSrgbFormat(TextureFormat format) { return (Info(format).flags & kSrgb) != 0; }
    bool IsDepthFormat(TextureFormat format) { return (Info(format).flags & kDepth) != 0; }
    bool HasStencil(TextureFormat format) { return (Info(format).flags & kStencil) != 0; }
    bool IsCompressedFormat(TextureFormat format) { return (Info(format).flags & kCompressed) != 0; }

    u32 FormatBytesPerPixel(TextureFormat format)
    {
        const FormatInfo& info = Info(format);
        // A compressed block covers several texels, so there is no whole byte count per texel and
        // the answer is 0. RGBA8Unorm gives 4, BC1RGBAUnorm gives 0.
        return (info.flags & kCompressed) != 0 ? 0 : info.bytes;
    }

    u32 FormatBlockWidth(TextureFormat format) { return Info(format).blockWidth; }
    u32 FormatBlockHeight(TextureFormat format) { return Info(format).blockHeight; }

    u32 FormatBlockBytes(TextureFormat format)
    {
        const FormatInfo& info = Info(format);
        // The counterpart of FormatBytesPerPixel: 0 for uncompressed formats, which makes the two
        // Compressed functions below return 0 for them as well.
        return (info.flags & kCompressed) != 0 ? info.bytes : 0;
    }

    u64 CompressedRowBytes(TextureFormat format, u32 width)
    {
        // A partly covered block is stored whole. BC1 at width 10 needs ceil(10 / 4) = 3 blocks of
        // 8 bytes, which is 24. Widening first keeps the product in 64 bits.
        return u64(FormatBlockBytes(format)) * CeilDiv(width, FormatBlockWidth(format));
    }

    u64 CompressedImageBytes(TextureFormat format, u32 width, u32 height)
    {
        // Counts rows of blocks, not rows of texels: BC1 at 10x6 has 2 block rows of 24 bytes, 48
        // in all.
        return CompressedRowBytes(format, width) * CeilDiv(height, FormatBlockHeight(format));
    }

    // Adds up the mip chain of one layer, then multiplies by layers and samples. RGBA8Unorm at 4x2
    // with 3 mips takes 32 + 8 + 4 = 44 bytes, and 6 layers of it take 264. This counts texel data
    // only, without any padding or alignment a device may add.
    u64 TextureByteSize(const TextureDesc& desc)
    {
        const FormatInfo& info = Info(desc.format);
        // Undefined and out-of-range formats both end here.
        if (info.bytes == 0)
            return 0;
        // Zero fields count as 1, so a partly filled description still gets a size.
        // TextureDescFault is the place where zeros are rejected.
        u64 width = AtLeastOne(desc.width);
        u64 height = AtLeastOne(desc.height);
        u64 depth = AtLeastOne(desc.depth);
        u32 mips = AtLeastOne(desc.mipLevels);
        // A volume has depth slices instead of array layers, so its layer count is ignored.
        u64 layers = desc.dimension == TextureDimension::Dim3D ? 1 : AtLeastOne(desc.arrayLayers);
        u64 samples = AtLeastOne(desc.sampleCount);
        bool compressed = (info.flags & kCompressed) != 0;

        u64 total = 0;
        for (u32 mip = 0; mip < mips; ++mip)
        {
            // Small mips still occupy a whole block: a 1x1 mip of a BC1 texture takes 8 bytes.
            if (compressed)
                total += info.bytes * CeilDiv(width, info.blockWidth) * CeilDiv(height, info.blockHeight) * depth;
            else
                total += info.bytes * width * height * depth;
            // Each level halves the sides, rounding down and stopping at 1, so a side of 5 runs 5,
            // 2, 1, 1.
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
            depth = depth > 1 ? depth / 2 : 1;
        }
        return total * layers * samples;
    }

    bool IsRenderTargetUsage(const TextureDesc& desc)
    {
        // Either attachment usage is enough, so depth targets count as render targets too.
        return (desc.usage & (TextureUsage::RenderTarget | TextureUsage::DepthStencil)) != 0;
    }

    TextureLimits TextureLimits::Of(const DeviceLimits& limits)
    {
        TextureLimits out;
        // The device limits used here give one side length, so the 2D limit stands in for 1D, 3D
        // and cube textures. A caller with separate limits can overwrite the fields afterwards.
        out.maxDimension1D = out.maxDimension2D = out.maxDimension3D = out.maxDimensionCube = limits.maxTextureDimension2D;
        out.maxArrayLayers = limits.maxTextureArrayLayers;
        return out;
    }

    // Returns the first fault found as a string literal, which the caller must not free, or null
    // when every check passes. The zero checks come first, so the limit and mip checks below work
    // with real sizes.
    const char* TextureDescFault(const TextureDesc& desc, const TextureLimits& limits)
    {
        if (desc.format == TextureFormat::Undefined || static_cast<u32>(desc.format) >= kTextureFormatCount)
            return "format is not a texture format";
        if (desc.width == 0 || desc.height == 0)
            return "width or height is 0";
        const bool volume = desc.dimension == TextureDimension::Dim3D;
        // Depth is checked only for volumes; other dimensions may leave it at 0.
        if (volume && desc.depth == 0)
            return "depth is 0";
        if (desc.arrayLayers == 0)
            return "array layer count is 0";
        if (desc.mipLevels == 0)
            return "mip level count is 0";
        // Unknown dimensions are 2D, as in every backend.
        u32 maxSide = desc.dimension == TextureDimension::Dim1D ? limits.maxDimension1D
                      : volume                                  ? limits.maxDimension3D
                                                                : limits.maxDimension2D;
        // The cube limit can only tighten the bound. With a 2D limit of 16384 and a cube limit of
        // 8192, a square array of 6 layers is held to 8192, while one of 5 layers may reach 16384.
        if (desc.IsCubeCompatible() && limits.maxDimensionCube < maxSide)
            maxSide = limits.maxDimensionCube;
        if (desc.width > maxSide || desc.height > maxSide)
            return "width or height is above the device's limit";
        if (volume && desc.depth > maxSide)
            return "depth is above the device's limit";
        if (desc.arrayLayers > limits.maxArrayLayers)
            return "array layer count is above the device's limit";
        u32 largest = desc.width > desc.height ? desc.width : desc.height;
        // Depth adds mip levels only in a volume: 4x4x16 has a largest side of 16 and so 5 levels.
        if (volume && desc.depth > largest)
            largest = desc.depth;
        // The full chain of a side of n texels has floor(log2 n) + 1 levels.
        u32 fullChain = 1;
        // For a largest side of 256, the shift by 8 leaves 1 and the shift by 9 leaves 0, so the
        // loop stops at 9 levels. The bound of 32 is needed because shifting a 32-bit value by its
        // full width is undefined.
        while (fullChain < 32 && (largest >> fullChain) != 0)
            ++fullChain;
        if (desc.mipLevels > fullChain)
            return "more mip levels than the largest side has";
        return nullptr;
    }

    PresentMode EffectivePresentMode(PresentMode mode)
    {
        switch (mode)
        {
        case PresentMode::Immediate:
        case PresentMode::Mailbox:
        case PresentMode::FifoRelaxed:
            return mode;
        // Fifo itself and values outside the enum both end up as Fifo.
        default:
            return PresentMode::Fifo;
        }
    }

    namespace
    {
        // Entry i names the value that DeviceStatisticValue returns for index i, so a new
        // statistic must go into both lists at the same position.
        constexpr const char* kStatisticNames[kDeviceStatisticCount] = {
            "draws",         "dispatches",  "renderPasses", "computePasses",     "pipelineBinds", "bindGroupBinds",
            "uploadBytes",   "bufferBytes", "textureBytes", "renderTargetBytes", "bufferCount",   "textureCount",
        };
    } // namespace

    // An index past the end gives an empty string and not null, so the result can be printed
    // directly.
    const char* DeviceStatisticName(u32 index) { return index < kDeviceStatisticCount ? kStatisticNames[index] : ""; }

    u64 DeviceStatisticValue(const DeviceStatistics& s, u32 index)
    {
        // Must follow the order of kStatisticNames: index 6 is uploadBytes in both. The array is
        // built in full on each call, before the index is checked.
        const u64 values[kDeviceStatisticCount] = {s.draws,         s.dispatches,    s.renderPasses,   s.computePasses,
                                                   s.pipelineBinds, s.bindGroupBinds, s.uploadBytes,   s.bufferBytes,
                                                   s.textureBytes,  s.renderTargetBytes, s.bufferCount, s.textureCount};
        return index < kDeviceStatisticCount ? values[index] : 0;
    }
} // namespace rhi
