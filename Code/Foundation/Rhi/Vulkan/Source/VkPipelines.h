#pragma once
// Bind group layouts and bind groups over descriptor sets, shader modules, pipeline layouts and caches,
// and the compute, render, mesh and ray-tracing pipelines. The translations of the device-layer records
// are pure functions so that every table can be checked without a driver.

#include "VkResources.h"

#include <atomic>

namespace rhi::vulkan
{
    // Array length of a bindless binding, and the count that marks one in a layout entry.
    inline constexpr u32 kBindlessCapacity = 16384;
    inline constexpr u32 kBindlessCount = 0xFFFFFFFFu;
    inline constexpr u32 kSetsPerPool = 256;

    // The register class of a binding type (0 constant buffers, 1 shader resources, 2 unordered access,
    // 3 samplers), or -1 for values above AccelStruct.
    i32 BindingClass(BindingType type);
    // The Vulkan binding number: the entry's binding plus the shift of its register class.
    u32 ShiftedBinding(const BindGroupLayoutEntry& entry, const u32 shifts[4]);
    VkDescriptorType ToVkDescriptorType(const BindGroupLayoutEntry& entry);
    // ShaderStage bits to Vulkan stage flags; unknown bits are dropped.
    VkShaderStageFlags ToVkShaderStages(u32 stages);
    // True for the bindless array types (8 to 11).
    bool IsBindlessType(BindingType type);
    // Fills the sizes of one descriptor pool; returns how many (11, or 12 with acceleration structures).
    u32 DescriptorPoolSizes(bool bindless, bool withAccelStructs, VkDescriptorPoolSize out[12]);
    // Pairs the ordinary layout entries with the bind group entries, in order; bindless entries take none.
    // Calls `take(layoutIndex, entryIndex)` for each pair and returns how many entries were consumed.
    template <class Take>
    u64 WalkBindGroupEntries(Span<const BindGroupLayoutEntry> layout, u64 entryCount, Take&& take)
    {
        u64 next = 0;
        for (usize i = 0; i < layout.Size() && next < entryCount; ++i)
        {
            if (IsBindlessType(layout[i].type))
                continue;
            take(i, next);
            ++next;
        }
        return next;
    }

    // Vertex attribute formats; values outside the table give VK_FORMAT_UNDEFINED.
    VkFormat ToVkVertexFormat(VertexFormat format);
    VkBlendFactor ToVkBlendFactor(BlendFactor factor);
    VkBlendOp ToVkBlendOp(BlendOperation operation);
    VkStencilOp ToVkStencilOp(StencilOperation operation);
    VkPrimitiveTopology ToVkTopology(PrimitiveTopology topology);
    VkSampleCountFlagBits ToVkSampleCount(u32 count);
    // The rasterization state of a pipeline; depth bias only with depth-stencil state and a non-zero bias.
    VkPipelineRasterizationStateCreateInfo ToRasterization(FillMode fill, CullMode cull, FrontFace front, bool depthClip,
                                                           bool hasDepthStencil, const DepthStencilState& depth);
    // The attachment formats a pipeline renders to: a depth format only for depth formats, a stencil
    // format only for formats with stencil.
    struct RenderingFormats
    {
        VkFormat colors[kMaxColorAttachments] = {};
        u32 colorCount = 0;
        VkFormat depth = VK_FORMAT_UNDEFINED;
        VkFormat stencil = VK_FORMAT_UNDEFINED;
    };
    RenderingFormats ToRenderingFormats(Span<const ColorTargetState> colors, bool hasDepthStencil, TextureFormat depthFormat);
    // The entry point a stage runs: its own name, else the one its module declares (empty when neither).
    StringView ChooseEntryPoint(const ShaderStageDesc& stage);

    // Hands out descriptor sets from fixed-size pools, searched in creation order. Pools for
    // update-after-bind layouts and for plain layouts are kept apart: a set only comes from a pool of
    // its layout's kind, as Vulkan requires. The live sets of each pool are counted, so that a pool
    // holds at most kSetsPerPool sets also on drivers that would hand out more.
    class VkDescriptorAllocator
    {
    public:
        VkDescriptorAllocator() = default;
        void Initialize(const VkApi* api, VkDevice device, bool withAccelStructs);
        // A set of the layout and the pool it came from; false when no pool can supply one.
        bool Allocate(VkDescriptorSetLayout layout, bool bindless, u32 variableCount, VkDescriptorSet* set,
                      VkDescriptorPool* pool);
        void Free(VkDescriptorPool pool, VkDescriptorSet set);
        // Destroys every pool (device teardown).
        void DestroyAll();
        u32 PoolCount(bool bindless) const { return static_cast<u32>(m_pools[bindless ? 1 : 0].Size()); }
        VkDescriptorPool Pool(bool bindless, u32 index) const { return m_pools[bindless ? 1 : 0][index]; }

        VkDescriptorSet lastSet = VK_NULL_HANDLE;

    private:
        bool AddPool(bool bindless);
        bool TryPool(u32 kind, usize index, VkDescriptorSetLayout layout, u32 variableCount, VkDescriptorSet* set,
                     VkDescriptorPool* pool);
        VkResult TryAllocate(VkDescriptorPool pool, VkDescriptorSetLayout layout, u32 variableCount, VkDescriptorSet* set);

        const VkApi* m_api = nullptr;
        VkDevice m_device = VK_NULL_HANDLE;
        core::Array<VkDescriptorPool> m_pools[2];
        core::Array<u32> m_liveSets[2];
        bool m_withAccelStructs = false;
    };

    class VkBindGroupLayoutImpl final : public BindGroupLayout
    {
    public:
        Span<const BindGroupLayoutEntry> entries() override { return entryCopies.AsSpan(); }

        VkDescriptorSetLayout layout = VK_NULL_HANDLE;
        core::Array<BindGroupLayoutEntry> entryCopies;
        bool isBindless = false;
        u32 bindlessCapacity = 0;
    };

    class VkBindGroupImpl final : public BindGroup
    {
    public:
        explicit VkBindGroupImpl(const VkApi* api) : m_api(api) {}
        BindGroupLayout* layout() override { return layoutImpl; }
        void updateBindless(Span<const BindlessWrite> writes) override;

        VkDevice device = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkBindGroupLayoutImpl* layoutImpl = nullptr;
        u32 shifts[4] = {};

    private:
        const VkApi* m_api;
    };

    class VkShaderModuleImpl final : public ShaderModule
    {
    public:
        VkShaderModule module = VK_NULL_HANDLE;
        // Bit L set: the module has an input variable at location L (0-63). All bits when the
        // code cannot tell (an input without a location, or code that does not parse).
        u64 inputLocations = ~u64(0);
    };

    // The input locations the SPIR-V code's variables are decorated with, as VkShaderModuleImpl
    // keeps them; ~0 when the code cannot tell.
    u64 SpirvInputLocations(Span<const u8> code);

    class VkPipelineLayoutImpl final : public PipelineLayout
    {
    public:
        VkPipelineLayout layout = VK_NULL_HANDLE;
    };

    class VkPipelineCacheImpl final : public PipelineCache
    {
    public:
        explicit VkPipelineCacheImpl(const VkApi* api) : m_api(api) {}
        u32 dataSize() override;
        ErrorCode getData(Span<u8> out) override;

        VkPipelineCache cache = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;

    private:
        const VkApi* m_api;
    };

    // The Vulkan pipeline and the layout given at its creation (which must outlive it).
    struct VkPipelineData
    {
        PipelineLayout* layout = nullptr;
        VkPipeline pipeline = VK_NULL_HANDLE;
        // True while a worker still makes the pipeline (deferred creation): the encoders bind
        // nothing and draw nothing with it until the worker has stored it and cleared this.
        std::atomic<bool> pending{false};
        // Drawn with at least once (a CPU driver compiles a pipeline's code at its first draw).
        std::atomic<bool> drawn{false};
        // The block of create info a render or compute pipeline was made from, kept while the
        // pipeline lives (the CPU driver reads parts of it at the pipeline's first draws); owned.
        void* createInfo = nullptr;

        // Stored and not pending (read by the encoders, possibly on another thread than the maker).
        bool Ready() const { return !pending.load(std::memory_order_acquire) && pipeline != VK_NULL_HANDLE; }

        VkPipelineLayout VkLayout() const
        {
            return layout != nullptr ? static_cast<VkPipelineLayoutImpl*>(layout)->layout : VK_NULL_HANDLE;
        }
    };
    class VkRenderPipelineImpl final : public RenderPipeline, public VkPipelineData {};
    class VkComputePipelineImpl final : public ComputePipeline, public VkPipelineData {};
    class VkMeshPipelineImpl final : public MeshPipeline, public VkPipelineData {};
    class VkRayTracingPipelineImpl final : public RayTracingPipeline, public VkPipelineData {};
} // namespace rhi::vulkan
