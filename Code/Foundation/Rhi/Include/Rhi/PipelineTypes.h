#pragma once
// Pipeline, pass, swap chain, adapter and statistics records of the graphics device interface.

#include "Core/Text/String.h"
#include "Rhi/Types.h"

namespace rhi
{
    class RenderPipeline;
    class MeshPipeline;
    class RayTracingPipeline;

    // Vertex attribute formats (component type, bit width and count).
    enum class VertexFormat : u32
    {
        Uint8x2 = 0, Uint8x4, Sint8x2, Sint8x4, Unorm8x2, Unorm8x4, Snorm8x2, Snorm8x4,
        Uint16x2, Uint16x4, Sint16x2, Sint16x4, Unorm16x2, Unorm16x4, Snorm16x2, Snorm16x4,
        Float16x2, Float16x4, Float32, Float32x2, Float32x3, Float32x4,
        Uint32, Uint32x2, Uint32x3, Uint32x4, Sint32, Sint32x2, Sint32x3, Sint32x4,
    };
    enum class VertexStepMode : u32 { Vertex = 0, Instance = 1 };
    enum class PrimitiveTopology : u32 { PointList = 0, LineList, LineStrip, TriangleList, TriangleStrip };
    enum class CullMode : u32 { None = 0, Front = 1, Back = 2 };
    enum class FrontFace : u32 { CounterClockwise = 0, Clockwise = 1 };
    enum class FillMode : u32 { Solid = 0, Wireframe = 1 };
    // Blend factors. What another value blends with is the backend's: Zero on Vulkan, One on
    // Direct3D 12 and WebGPU; the engine's own pipelines pass only these names.
    enum class BlendFactor : u32
    {
        Zero = 0, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha, Dst, OneMinusDst, DstAlpha, OneMinusDstAlpha,
        SrcAlphaSaturated, Constant, OneMinusConstant,
    };
    enum class BlendOperation : u32 { Add = 0, Subtract, ReverseSubtract, Min, Max };
    enum class StencilOperation : u32 { Keep = 0, Zero, Replace, IncrementClamp, DecrementClamp, Invert, IncrementWrap, DecrementWrap };
    enum class LoadOp : u32 { Load = 0, Clear = 1, DontCare = 2 };
    enum class StoreOp : u32 { Store = 0, Discard = 1 };
    // Any value other than 0, 1 and 3 means Fifo.
    enum class PresentMode : u32 { Immediate = 0, Mailbox = 1, Fifo = 2, FifoRelaxed = 3 };
    enum class RayTracingGroupType : u32 { General = 0, TrianglesHitGroup, ProceduralHitGroup };
    enum class AdapterType : u32 { Discrete = 0, Integrated = 1, Cpu = 2, Other = 3 };

    // The present mode a value stands for (unknown values are Fifo).
    PresentMode EffectivePresentMode(PresentMode mode);

    // --- pipelines ---

    // One shader stage of a pipeline.
    struct ShaderStageDesc
    {
        ShaderModule* module = nullptr;
        StringView entryPoint;
        u32 stage = 0;
    };
    // One attribute of a vertex buffer layout.
    struct VertexAttribute
    {
        VertexFormat format = VertexFormat::Uint8x2;
        u32 offset = 0;
        u32 shaderLocation = 0;
    };
    // One vertex buffer of a pipeline; its index is its slot.
    struct VertexBufferLayout
    {
        u32 stride = 0;
        VertexStepMode stepMode = VertexStepMode::Vertex;
        Span<const VertexAttribute> attributes;
    };
    // Format, blending and write mask of one colour target.
    struct ColorTargetState
    {
        TextureFormat format = TextureFormat::Undefined;
        bool blendEnable = false;
        BlendFactor srcColorFactor = BlendFactor::Zero, dstColorFactor = BlendFactor::Zero;
        BlendOperation colorOperation = BlendOperation::Add;
        BlendFactor srcAlphaFactor = BlendFactor::Zero, dstAlphaFactor = BlendFactor::Zero;
        BlendOperation alphaOperation = BlendOperation::Add;
        u8 writeMask = 0;
    };
    // Stencil test and operations of one face.
    struct StencilFaceState
    {
        CompareFunction compare = CompareFunction::Never;
        StencilOperation failOp = StencilOperation::Keep, depthFailOp = StencilOperation::Keep, passOp = StencilOperation::Keep;
    };
    // Depth and stencil state of a pipeline.
    struct DepthStencilState
    {
        TextureFormat format = TextureFormat::Undefined;
        bool depthTestEnable = false, depthWriteEnable = false;
        CompareFunction depthCompare = CompareFunction::Never;
        bool stencilEnable = false;
        u8 stencilReadMask = 0, stencilWriteMask = 0;
        StencilFaceState stencilFront, stencilBack;
        i32 depthBias = 0;
        f32 depthBiasSlopeScale = 0, depthBiasClamp = 0;
    };
    // What a graphics pipeline is made from.
    struct RenderPipelineDesc
    {
        PipelineLayout* layout = nullptr;
        ShaderStageDesc vertex;
        Span<const VertexBufferLayout> vertexBuffers;
        bool hasFragment = false;
        ShaderStageDesc fragment;
        Span<const ColorTargetState> colorTargets;
        PrimitiveTopology topology = PrimitiveTopology::PointList;
        FrontFace frontFace = FrontFace::CounterClockwise;
        CullMode cullMode = CullMode::None;
        FillMode fillMode = FillMode::Solid;
        bool depthClip = false;
        bool hasDepthStencil = false;
        DepthStencilState depthStencil;
        u32 sampleCount = 0;
        // The samples written; 0 (the default) writes every sample, as all ones does.
        u32 sampleMask = 0;
        bool alphaToCoverage = false;
        PipelineCache* cache = nullptr;
        StringView label;
    };
    // The mask a pipeline's sampleMask stands for on every backend: 0 is all samples.
    inline u32 EffectiveSampleMask(u32 sampleMask) { return sampleMask != 0 ? sampleMask : ~0u; }
    // What a compute pipeline is made from.
    struct ComputePipelineDesc
    {
        PipelineLayout* layout = nullptr;
        ShaderStageDesc compute;
        PipelineCache* cache = nullptr;
        StringView label;
    };
    // What a mesh-shader pipeline is made from.
    struct MeshPipelineDesc
    {
        PipelineLayout* layout = nullptr;
        bool hasTask = false;
        ShaderStageDesc task;
        ShaderStageDesc mesh;
        bool hasFragment = false;
        ShaderStageDesc fragment;
        Span<const ColorTargetState> colorTargets;
        PrimitiveTopology topology = PrimitiveTopology::PointList;
        FrontFace frontFace = FrontFace::CounterClockwise;
        CullMode cullMode = CullMode::None;
        FillMode fillMode = FillMode::Solid;
        bool depthClip = false;
        bool hasDepthStencil = false;
        DepthStencilState depthStencil;
        u32 sampleCount = 0;
        // The samples written; 0 (the default) writes every sample, as all ones does.
        u32 sampleMask = 0;
        bool alphaToCoverage = false;
        PipelineCache* cache = nullptr;
        StringView label;
    };
    // One shader group of a ray-tracing pipeline (indices into its stages).
    struct RayTracingShaderGroup
    {
        RayTracingGroupType type = RayTracingGroupType::General;
        u32 generalShader = ~u32(0), closestHitShader = ~u32(0), anyHitShader = ~u32(0), intersectionShader = ~u32(0);
    };
    // What a ray-tracing pipeline is made from.
    struct RayTracingPipelineDesc
    {
        PipelineLayout* layout = nullptr;
        Span<const ShaderStageDesc> stages;
        Span<const RayTracingShaderGroup> groups;
        u32 maxRecursionDepth = 0;
        u32 maxPayloadSize = 0;
        u32 maxAttributeSize = 0;
        PipelineCache* cache = nullptr;
    };
    // What a pipeline cache starts from.
    struct PipelineCacheDesc
    {
        Span<const u8> initialData;
        StringView label;
    };

    // --- acceleration structures ---

    // What an acceleration structure is made from.
    struct AccelStructDesc
    {
        AccelStructType type = AccelStructType::TopLevel;
    };
    // Triangle geometry of a bottom-level acceleration structure build.
    struct BlasTriangles
    {
        Buffer* vertexBuffer = nullptr;
        u64 vertexOffset = 0;
        u32 vertexCount = 0, vertexStride = 0;
        VertexFormat vertexFormat = VertexFormat::Uint8x2;
        Buffer* indexBuffer = nullptr;
        u64 indexOffset = 0;
        u32 indexCount = 0;
        IndexFormat indexFormat = IndexFormat::Uint16;
        Buffer* transformBuffer = nullptr;
        u64 transformOffset = 0;
        u32 flags = 0;
    };
    // Box geometry of a bottom-level acceleration structure build.
    struct BlasAabbs
    {
        Buffer* buffer = nullptr;
        u64 offset = 0;
        u32 count = 0, stride = 0;
        u32 flags = 0;
    };

    // --- passes ---

    // One colour attachment of a render pass.
    struct ColorAttachment
    {
        TextureView* view = nullptr;
        TextureView* resolveTarget = nullptr;
        LoadOp loadOp = LoadOp::Clear;
        StoreOp storeOp = StoreOp::Store;
        f32 clearColor[4] = {0, 0, 0, 1};
    };
    inline constexpr u32 kMaxColorAttachments = 8;
    // What a render pass draws into and how it starts and ends.
    struct RenderPassDesc
    {
        ColorAttachment colorAttachments[kMaxColorAttachments];
        u64 colorAttachmentCount = 0;
        bool hasDepthStencil = false;
        TextureView* depthView = nullptr;
        LoadOp depthLoadOp = LoadOp::Load;
        StoreOp depthStoreOp = StoreOp::Store;
        f32 clearDepth = 0;
        bool depthReadOnly = false;
        LoadOp stencilLoadOp = LoadOp::Load;
        StoreOp stencilStoreOp = StoreOp::Store;
        u32 clearStencil = 0;
        bool stencilReadOnly = false;
        QuerySet* timestampQuerySet = nullptr;
        u32 timestampBeginIndex = 0, timestampEndIndex = 0;
        QuerySet* occlusionQuerySet = nullptr;
        u32 contents = 0;
        StringView label;
    };
    // A compute pass's name for debugging tools.
    struct ComputePassDesc
    {
        StringView label;
    };
    // The attachment formats and viewport a render bundle is recorded for.
    struct RenderBundleEncoderDesc
    {
        TextureFormat colorFormats[kMaxColorAttachments] = {};
        u32 colorFormatCount = 0;
        TextureFormat depthStencilFormat = TextureFormat::Undefined;
        bool depthReadOnly = false, stencilReadOnly = false;
        u32 sampleCount = 0;
        i32 viewportX = 0, viewportY = 0;
        u32 viewportWidth = 0, viewportHeight = 0;
        StringView label;

        // True when the bundle sets its own viewport and scissor (both sizes non-zero).
        bool SetsViewport() const { return viewportWidth != 0 && viewportHeight != 0; }
    };

    // --- swap chains, adapters, devices ---

    // What a swap chain is made from.
    struct SwapChainDesc
    {
        u32 width = 0, height = 0;
        TextureFormat format = TextureFormat::Undefined;
        PresentMode presentMode = PresentMode::Immediate;
        u32 imageCount = 0;
        TextureFormat alternateViewFormat = TextureFormat::Undefined;
        bool preRotate = false;
        StringView label;
    };

    // Features and limits of an adapter or device, and the request at device creation.
    struct DeviceLimits
    {
        bool bindless = false;
        bool timestampQueries = false;
        bool timestampCalibration = false;
        bool memoryBudget = false;
        bool pipelineStatisticsQueries = false;
        // Queries may stay active while a render pass executes bundles (and bundles inherit
        // pipeline statistics); without it no query may span a bundle's execution.
        bool inheritedQueries = false;
        bool multiDrawIndirect = false;
        bool depthClamp = false;
        bool wireframe = false;
        bool textureCompressionBC = false;
        bool textureCompressionASTC = false;
        bool independentBlend = false;
        bool multiViewport = false;
        bool meshShaders = false;
        bool rayTracing = false;
        u32 maxBindGroups = 4;
        u32 maxUniformBuffers = 16;
        u32 maxPushConstantBytes = 128;
        u32 maxTextureDimension2D = 8192;
        u32 maxTextureArrayLayers = 256;
        u32 maxComputeWorkgroupSizeX = 256, maxComputeWorkgroupSizeY = 256, maxComputeWorkgroupSizeZ = 64;
        u32 maxComputeWorkgroupsPerDimension = 65535;
        u32 minUniformBufferOffsetAlignment = 256;
        u32 minStorageBufferOffsetAlignment = 256;
        u32 timestampPeriodNs = 1;
        u64 maxStorageBufferRange = u64(1) << 28;
        u32 maxMeshOutputVertices = 0, maxMeshOutputPrimitives = 0;
        u32 maxMeshWorkgroupInvocations = 0, maxTaskWorkgroupInvocations = 0;
    };

    // The largest textures a device makes, by kind.
    struct TextureLimits
    {
        u32 maxDimension1D = 0;
        u32 maxDimension2D = 0;
        u32 maxDimension3D = 0;
        u32 maxDimensionCube = 0;
        u32 maxArrayLayers = 0;

        // What device limits tell: they carry one size, which then bounds every kind of texture.
        static TextureLimits Of(const DeviceLimits& limits);
    };

    // Why a device with `limits` does not make the texture `desc` describes (a static text), or null when
    // it does: a format outside the table; a width, height, 3D depth, layer or mip count of 0; a size or
    // layer count above the limits (a square 2D texture of six layers or more is also held to the cube
    // size); more mip levels than the largest side has. Drivers do not check these and may crash or make
    // a wrong image, so every backend and the validation layer refuse by this one check.
    const char* TextureDescFault(const TextureDesc& desc, const TextureLimits& limits);

    // What an adapter is; Adapter::info fills the defaults before asking the backend.
    struct AdapterInfo
    {
        core::WideString name;
        u32 vendorId = 0;
        u32 deviceId = 0;
        AdapterType type = AdapterType::Other;
        DeviceLimits limits;
    };

    // Argument of Adapter::CreateDevice; a graphics queue count of 0 means 1.
    struct DeviceDesc
    {
        DeviceLimits requested;
        u32 graphicsQueueCount = 1;
        u32 computeQueueCount = 0;
        u32 transferQueueCount = 0;

        // The graphics queues to make (at least 1).
        u32 EffectiveGraphicsQueueCount() const { return graphicsQueueCount == 0 ? 1 : graphicsQueueCount; }
    };

    // The device's twelve counters (Device::GetStatistics).
    struct DeviceStatistics
    {
        u64 draws = 0;
        u64 dispatches = 0;
        u64 renderPasses = 0;
        u64 computePasses = 0;
        u64 pipelineBinds = 0;
        u64 bindGroupBinds = 0;
        u64 uploadBytes = 0;
        u64 bufferBytes = 0;
        u64 textureBytes = 0;
        u64 renderTargetBytes = 0;
        u64 bufferCount = 0;
        u64 textureCount = 0;
    };
    // Number of counters in DeviceStatistics and their names in member order.
    inline constexpr u32 kDeviceStatisticCount = 12;
    const char* DeviceStatisticName(u32 index);
    // The counter at `index` (0..11) in member order; 0 past the end.
    u64 DeviceStatisticValue(const DeviceStatistics& statistics, u32 index);
} // namespace rhi
