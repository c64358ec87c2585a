#pragma once
// Plain records and enumerations that cross the graphics device interface. Records are value
// types the interface never retains; spans and labels point at memory the caller owns for the call.

#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace rhi
{
    using core::Span;
    using core::StringView;
    using ErrorCode = core::ErrorCode;

    // Returned by SwapChain::acquireNextImage and present when the swap chain no longer fits its surface.
    inline constexpr ErrorCode kSwapChainOutOfDate = static_cast<ErrorCode>(10);

    class Buffer;
    class Texture;
    class TextureView;
    class Sampler;
    class ShaderModule;
    class BindGroupLayout;
    class BindGroup;
    class PipelineLayout;
    class PipelineCache;
    class AccelStruct;
    class QuerySet;

    // Texel formats; values above 67 are invalid and act as Undefined.
    enum class TextureFormat : u32
    {
        Undefined = 0,
        R8Unorm, R8Snorm, R8Uint, R8Sint,
        R16Uint, R16Sint, R16Float,
        RG8Unorm, RG8Snorm, RG8Uint, RG8Sint,
        R32Uint, R32Sint, R32Float,
        RG16Uint, RG16Sint, RG16Float,
        RGBA8Unorm, RGBA8UnormSrgb, RGBA8Snorm, RGBA8Uint, RGBA8Sint,
        BGRA8Unorm, BGRA8UnormSrgb,
        RGB10A2Unorm, RGB10A2Uint, RG11B10Ufloat, RGB9E5Ufloat,
        RG32Uint, RG32Sint, RG32Float,
        RGBA16Uint, RGBA16Sint, RGBA16Float, RGBA16Unorm, RGBA16Snorm,
        RGBA32Uint, RGBA32Sint, RGBA32Float,
        Depth16Unorm, Depth24Plus, Depth24PlusStencil8, Depth32Float, Depth32FloatStencil8, Stencil8,
        BC1RGBAUnorm, BC1RGBAUnormSrgb, BC2RGBAUnorm, BC2RGBAUnormSrgb, BC3RGBAUnorm, BC3RGBAUnormSrgb,
        BC4RUnorm, BC4RSnorm, BC5RGUnorm, BC5RGSnorm, BC6HRGBUfloat, BC6HRGBFloat,
        BC7RGBAUnorm, BC7RGBAUnormSrgb,
        ASTC4x4Unorm, ASTC4x4UnormSrgb, ASTC5x5Unorm, ASTC5x5UnormSrgb,
        ASTC6x6Unorm, ASTC6x6UnormSrgb, ASTC8x8Unorm, ASTC8x8UnormSrgb,
    };
    // Number of defined formats (0..67).
    inline constexpr u32 kTextureFormatCount = 68;

    enum class TextureDimension : u32 { Dim1D = 0, Dim2D = 1, Dim3D = 2 };
    enum class TextureViewDimension : u32 { View1D = 0, View1DArray, View2D, View2DArray, ViewCube, ViewCubeArray, View3D };
    enum class TextureAspect : u32 { All = 0, DepthOnly = 1, StencilOnly = 2 };
    enum class MemoryUsage : u32 { GpuOnly = 0, CpuToGpu = 1, GpuToCpu = 2, GpuPreferred = 3 };
    // Type of one bind group layout entry; 8-11 are bindless arrays.
    enum class BindingType : u32
    {
        UniformBuffer = 0, ReadOnlyStorageBuffer, StorageBuffer, SampledTexture, ReadOnlyStorageTexture, StorageTexture,
        Sampler, ComparisonSampler, BindlessSampledTextures, BindlessSamplers, BindlessStorageBuffers,
        BindlessStorageTextures, AccelStruct,
    };
    enum class TextureSampleType : u32 { Float = 0, UnfilterableFloat, Depth, Uint, Sint };
    enum class FilterMode : u32 { Nearest = 0, Linear = 1 };
    enum class AddressMode : u32 { Repeat = 0, MirrorRepeat, ClampToEdge, ClampToBorder };
    enum class BorderColor : u32 { TransparentBlack = 0, OpaqueBlack, OpaqueWhite };
    enum class CompareFunction : u32 { Never = 0, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
    enum class QueryType : u32 { Timestamp = 0, Occlusion = 1, PipelineStatistics = 2 };
    enum class QueueType : u32 { Graphics = 0, Compute = 1, Transfer = 2 };
    enum class ShaderFormat : u32 { SpirV = 0, Dxil = 1, Wgsl = 2 };
    enum class AccelStructType : u32 { TopLevel = 0, BottomLevel = 1 };
    enum class IndexFormat : u32 { Uint16 = 0, Uint32 = 1 };

    // Bit sets (32-bit masks).
    struct TextureUsage
    {
        enum : u32 { CopySrc = 1, CopyDst = 2, Sampled = 4, Storage = 8, RenderTarget = 16, DepthStencil = 32, InputAttachment = 64 };
    };
    // How a buffer may be used (bits).
    struct BufferUsage
    {
        enum : u32
        {
            CopySrc = 1, CopyDst = 2, Vertex = 4, Index = 8, Uniform = 16, Storage = 32, StorageRead = 64, Indirect = 128,
            AccelStructInput = 256, ShaderBindingTable = 512, AccelStructScratch = 1024,
        };
    };
    // States of barriers (bits, several may be combined).
    struct ResourceState
    {
        enum : u32
        {
            Undefined = 0, VertexBuffer = 0x1, IndexBuffer = 0x2, UniformBuffer = 0x4, ShaderRead = 0x8, Storage = 0x10,
            RenderTarget = 0x20, DepthWrite = 0x40, DepthRead = 0x80, IndirectArgument = 0x100, CopySrc = 0x200,
            CopyDst = 0x400, Present = 0x800, General = 0x2000, AccelStructRead = 0x4000, AccelStructWrite = 0x8000,
        };
    };
    // Shader stages of bindings and push constants (bits).
    struct ShaderStage
    {
        enum : u32
        {
            Vertex = 1, Fragment = 2, Compute = 4, Mesh = 8, Task = 16, RayGen = 32, ClosestHit = 64, Miss = 128,
            AnyHit = 256, Intersection = 512, Callable = 1024,
        };
    };
    // What a device can do with a format (bits).
    struct FormatFeature
    {
        enum : u32
        {
            Sampled = 1, Storage = 2, RenderTarget = 4, DepthStencil = 8, UniformTexelBuffer = 16, StorageTexelBuffer = 32,
            VertexBuffer = 64, Blendable = 128, Filterable = 256,
        };
    };
    // Channels a colour target writes (bits).
    struct ColorWriteMask
    {
        enum : u8 { Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15 };
    };

    // --- resources and bindings ---

    // What a texture is made from; a texture keeps a copy for its whole life.
    struct TextureDesc
    {
        TextureDimension dimension = TextureDimension::Dim1D;
        TextureFormat format = TextureFormat::Undefined;
        u32 width = 0, height = 0, depth = 0;
        u32 arrayLayers = 0;
        u32 mipLevels = 0;
        u32 sampleCount = 0;
        u32 usage = 0;
        TextureFormat alternateViewFormat = TextureFormat::Undefined;
        StringView label;

        // A 2D colour target: one layer, one mip, sampled and render-target usage.
        static TextureDesc RenderTarget2D(TextureFormat format, u32 width, u32 height, u32 sampleCount, StringView label);
        // A 2D depth target: one layer, one mip, depth-stencil usage.
        static TextureDesc DepthTarget2D(TextureFormat format, u32 width, u32 height, u32 sampleCount, StringView label);
        // True for a square 2D texture with 6 or more layers (views may be cubes).
        bool IsCubeCompatible() const;
    };

    // A view of a texture; format 0 means the texture's own, counts of 0 mean "to the last".
    struct TextureViewDesc
    {
        TextureFormat format = TextureFormat::Undefined;
        TextureViewDimension dimension = TextureViewDimension::View1D;
        u32 baseMipLevel = 0, mipLevelCount = 0;
        u32 baseArrayLayer = 0, arrayLayerCount = 0;
        TextureAspect aspect = TextureAspect::All;
        StringView label;
    };

    // What a buffer is made from.
    struct BufferDesc
    {
        u64 size = 0;
        u32 usage = 0;
        MemoryUsage memory = MemoryUsage::GpuOnly;
        StringView label;
    };

    // What a sampler is made from; a present compare function makes a comparison sampler.
    struct SamplerDesc
    {
        FilterMode minFilter = FilterMode::Nearest, magFilter = FilterMode::Nearest, mipmapFilter = FilterMode::Nearest;
        AddressMode addressModeU = AddressMode::Repeat, addressModeV = AddressMode::Repeat, addressModeW = AddressMode::Repeat;
        f32 mipLodBias = 0, minLod = 0, maxLod = 0;
        u16 maxAnisotropy = 0;
        bool hasCompare = false;
        CompareFunction compare = CompareFunction::Never;
        BorderColor borderColor = BorderColor::TransparentBlack;
        StringView label;
    };

    // What a shader module is made from.
    struct ShaderModuleDesc
    {
        Span<const u8> code;
        StringView label;
        StringView entryPoint;
    };

    // One binding of a bind group layout.
    struct BindGroupLayoutEntry
    {
        u32 binding = 0;
        u32 visibility = 0;
        BindingType type = BindingType::UniformBuffer;
        TextureViewDimension viewDimension = TextureViewDimension::View1D;
        TextureSampleType sampleType = TextureSampleType::Float;
        bool nonFiltering = false;
        bool multisampled = false;
        TextureFormat storageFormat = TextureFormat::Undefined;
        bool hasDynamicOffset = false;
        u32 structureStride = 0;
        u32 count = 0;

        static BindGroupLayoutEntry UniformBuffer(u32 binding, u32 visibility);
        static BindGroupLayoutEntry StorageBuffer(u32 binding, u32 visibility, bool readOnly, u32 structureStride);
        static BindGroupLayoutEntry SampledTexture(u32 binding, u32 visibility, TextureViewDimension viewDimension);
        static BindGroupLayoutEntry Sampler(u32 binding, u32 visibility);
        // True when this entry is a bindless array (types 8-11 with count 0xFFFFFFFF).
        bool IsBindlessArray() const;
    };

    // What a bind group layout is made from.
    struct BindGroupLayoutDesc
    {
        Span<const BindGroupLayoutEntry> entries;
        StringView label;
    };

    // One resource of a bind group; only the member that fits the layout entry is read.
    struct BindGroupEntry
    {
        Buffer* buffer = nullptr;
        u64 offset = 0;
        u64 size = 0;
        TextureView* textureView = nullptr;
        rhi::Sampler* sampler = nullptr;
        rhi::AccelStruct* accelStruct = nullptr;

        static BindGroupEntry FromBuffer(Buffer* buffer, u64 offset, u64 size);
        static BindGroupEntry FromTextureView(TextureView* view);
        static BindGroupEntry FromSampler(rhi::Sampler* sampler);
        static BindGroupEntry FromAccelStruct(rhi::AccelStruct* accelStruct);
    };

    // What a bind group is made from: one entry per non-bindless layout entry.
    struct BindGroupDesc
    {
        BindGroupLayout* layout = nullptr;
        const BindGroupEntry* entries = nullptr;
        u64 entryCount = 0;
        StringView label;
    };

    // One element write into a bindless array.
    struct BindlessWrite
    {
        u32 entryIndex = 0;
        u32 arrayElement = 0;
        Buffer* buffer = nullptr;
        u64 offset = 0;
        u64 size = 0;
        TextureView* textureView = nullptr;
        Sampler* sampler = nullptr;
    };

    // One push-constant range (offset and size multiples of 4). Where push constants become a uniform
    // buffer (WebGPU without native immediates), the last range's groupIndex names the bind group that holds it.
    struct PushConstantRange
    {
        u32 stages = 0;
        u32 offset = 0;
        u32 size = 0;
        u32 groupIndex = 0;
    };

    // What a pipeline layout is made from.
    struct PipelineLayoutDesc
    {
        Span<BindGroupLayout* const> bindGroupLayouts;
        Span<const PushConstantRange> pushConstantRanges;
        StringView label;
    };

    // What a query set is made from.
    struct QuerySetDesc
    {
        QueryType type = QueryType::Timestamp;
        u32 count = 0;
        StringView label;
    };

    // The six counters of one pipeline-statistics query.
    struct PipelineStatistics
    {
        u64 inputAssemblyVertices = 0;
        u64 inputAssemblyPrimitives = 0;
        u64 vertexShaderInvocations = 0;
        u64 clippingPrimitives = 0;
        u64 fragmentShaderInvocations = 0;
        u64 computeShaderInvocations = 0;
    };

    // --- barriers and copies ---

    // A state change of a buffer range.
    struct BufferBarrier
    {
        Buffer* buffer = nullptr;
        u32 before = 0, after = 0;
        u64 offset = 0;
        u64 size = ~u64(0);
    };
    // A state change of texture mips and layers.
    struct TextureBarrier
    {
        Texture* texture = nullptr;
        u32 before = 0, after = 0;
        u32 baseMip = 0, mipCount = ~u32(0);
        u32 baseLayer = 0, layerCount = ~u32(0);
    };
    // A global state change that names no resource.
    struct MemoryBarrier
    {
        u32 before = 0, after = 0;
    };
    // The barriers of one CommandEncoder::barrier call.
    struct BarrierDesc
    {
        Span<const BufferBarrier> buffers;
        Span<const TextureBarrier> textures;
        Span<const MemoryBarrier> memory;
    };

    // A size in texels.
    struct Extent3D
    {
        u32 width = 0, height = 0, depth = 0;
    };
    // Where texture data lies in a byte span.
    struct TextureDataLayout
    {
        u64 offset = 0;
        u32 bytesPerRow = 0;
        u32 rowsPerImage = 0;
    };
    // One copy region between a buffer and a texture.
    struct BufferTextureCopy
    {
        u64 bufferOffset = 0;
        u32 bytesPerRow = 0, rowsPerImage = 0;
        u32 mipLevel = 0, arrayLayer = 0;
        i32 originX = 0, originY = 0, originZ = 0;
        u32 width = 0, height = 0, depth = 0;
    };
    // One copy region between two textures, from texel (0, 0, 0).
    struct TextureCopy
    {
        u32 srcMip = 0, srcLayer = 0, dstMip = 0, dstLayer = 0;
        u32 width = 0, height = 0, depth = 0;
    };
    // The number of slices a copy region's depth means on every backend: 0 is one slice.
    constexpr u32 CopyDepth(u32 depth) { return depth == 0 ? 1 : depth; }

    // --- format helpers (pure) ---

    // The other member of an sRGB/UNORM pair (18/19, 23/24, 46/47, 48/49, 50/51, 58/59), else Undefined.
    TextureFormat FormatSrgbTwin(TextureFormat format);
    bool IsSrgbFormat(TextureFormat format);
    // Formats 40-44 (Stencil8 is not a depth format).
    bool IsDepthFormat(TextureFormat format);
    // Formats 42, 44 and 45.
    bool HasStencil(TextureFormat format);
    // Formats 46-67.
    bool IsCompressedFormat(TextureFormat format);
    // Bytes of one texel; 0 for Undefined, compressed and invalid formats.
    u32 FormatBytesPerPixel(TextureFormat format);
    // Block width/height in texels; 1 for uncompressed formats.
    u32 FormatBlockWidth(TextureFormat format);
    u32 FormatBlockHeight(TextureFormat format);
    // Bytes of one compressed block; 0 for uncompressed formats.
    u32 FormatBlockBytes(TextureFormat format);
    // Bytes of one row of blocks (width rounded up to whole blocks); 0 for uncompressed formats.
    u64 CompressedRowBytes(TextureFormat format, u32 width);
    // Bytes of a whole compressed image; 0 for uncompressed formats.
    u64 CompressedImageBytes(TextureFormat format, u32 width, u32 height);
    // Tightly packed bytes of every mip, layer and sample of a texture.
    u64 TextureByteSize(const TextureDesc& desc);
    // True when the usage has RenderTarget or DepthStencil.
    bool IsRenderTargetUsage(const TextureDesc& desc);
} // namespace rhi

#include "Rhi/PipelineTypes.h"
