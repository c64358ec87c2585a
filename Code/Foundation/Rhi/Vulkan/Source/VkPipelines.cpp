/*
 * Turns device-layer descriptions into Vulkan descriptor sets, shader modules, layouts, caches and
 * pipelines. Enum translations feed the Create calls, which fill Vulkan create info and pass the
 * result through HandOut, so a failed creation frees its object and leaves the caller's pointer
 * null. Bind groups take their sets from pools that grow on demand, and number their bindings with
 * the same shifts as their layouts. Render and compute pipelines are built in heap blocks that
 * outlive the call: while deferral is on and the frame's creation time is spent, a block is queued
 * and made later by MakeQueuedPipelines. Objects whose handles a queued block holds (shader
 * modules, pipeline layouts, caches) therefore drain the queue before they are destroyed.
 */
#include "VkPipelines.h"

#include "VkObjects.h"

#include "Core/Containers/HashMap.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"

#include <cstring>

namespace rhi::vulkan
{
    // --- translations ---

    bool IsBindlessType(BindingType type)
    {
        // Relies on the numeric order of BindingType: the four bindless kinds sit together at 8 to
        // 11, between the samplers (6 and 7) and the acceleration structure (12). CreateBindGroup
        // tests the same numbers, so reordering the enum breaks both.
        u32 value = static_cast<u32>(type);
        return value >= 8 && value <= 11;
    }

    // The class picks which of the four binding shifts applies: 0 for uniform buffers, 1 for
    // read-only resources, 2 for storage resources, 3 for samplers. A read-only storage texture
    // counts as class 2, unlike a read-only storage buffer, which is class 1. Values outside the
    // enum give -1, which ShiftedBinding takes as "no shift".
    i32 BindingClass(BindingType type)
    {
        switch (type)
        {
            case BindingType::UniformBuffer: return 0;
            case BindingType::ReadOnlyStorageBuffer:
            case BindingType::SampledTexture:
            case BindingType::BindlessSampledTextures:
            case BindingType::AccelStruct: return 1;
            case BindingType::StorageBuffer:
            case BindingType::ReadOnlyStorageTexture:
            case BindingType::StorageTexture:
            case BindingType::BindlessStorageBuffers:
            case BindingType::BindlessStorageTextures: return 2;
            case BindingType::Sampler:
            case BindingType::ComparisonSampler:
            case BindingType::BindlessSamplers: return 3;
        }
        return -1;
    }

    // Resources of different classes may share a binding number in the device layer, while a
    // Vulkan set has a single number space; the shift keeps them apart. With shifts 0, 100, 200,
    // 300, binding 3 becomes 3 for a uniform buffer, 103 for a sampled texture, 203 for a storage
    // buffer and 303 for a sampler. Shader code must be compiled with the same shifts, and a
    // binding of 100 or more would run into the next class.
    u32 ShiftedBinding(const BindGroupLayoutEntry& entry, const u32 shifts[4])
    {
        i32 registerClass = BindingClass(entry.type);
        return registerClass < 0 ? entry.binding : entry.binding + shifts[registerClass];
    }

    // The layout and the later descriptor writes both get their type from here, which keeps them
    // equal, as Vulkan requires. Read-only and writable storage buffers share one Vulkan type, and
    // so do both kinds of storage texture. The dynamic-offset flag counts for single buffers;
    // bindless storage buffers ignore it.
    VkDescriptorType ToVkDescriptorType(const BindGroupLayoutEntry& entry)
    {
        switch (entry.type)
        {
            case BindingType::UniformBuffer:
                return entry.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            case BindingType::ReadOnlyStorageBuffer:
            case BindingType::StorageBuffer:
                return entry.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            case BindingType::SampledTexture:
            case BindingType::BindlessSampledTextures: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            case BindingType::ReadOnlyStorageTexture:
            case BindingType::StorageTexture:
            case BindingType::BindlessStorageTextures: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            case BindingType::Sampler:
            case BindingType::ComparisonSampler:
            case BindingType::BindlessSamplers: return VK_DESCRIPTOR_TYPE_SAMPLER;
            case BindingType::BindlessStorageBuffers: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            case BindingType::AccelStruct: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
        }
        // Reached for a value outside the enum, since the switch covers the named types without a
        // default.
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }

    // Maps bit by bit through the table, so Vertex and Fragment together give both Vulkan flags.
    // Bits with no row are dropped, and an empty mask gives 0.
    VkShaderStageFlags ToVkShaderStages(u32 stages)
    {
        static constexpr struct
        {
            u32 bit;
            VkShaderStageFlags flag;
        } kStages[] = {
            {ShaderStage::Vertex, VK_SHADER_STAGE_VERTEX_BIT},
            {ShaderStage::Fragment, VK_SHADER_STAGE_FRAGMENT_BIT},
            {ShaderStage::Compute, VK_SHADER_STAGE_COMPUTE_BIT},
            {ShaderStage::Mesh, VK_SHADER_STAGE_MESH_BIT_EXT},
            {ShaderStage::Task, VK_SHADER_STAGE_TASK_BIT_EXT},
            {ShaderStage::RayGen, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
            {ShaderStage::ClosestHit, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
            {ShaderStage::Miss, VK_SHADER_STAGE_MISS_BIT_KHR},
            {ShaderStage::AnyHit, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
            {ShaderStage::Intersection, VK_SHADER_STAGE_INTERSECTION_BIT_KHR},
            {ShaderStage::Callable, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
        };
        VkShaderStageFlags flags = 0;
        for (const auto& stage : kStages)
            if (stages & stage.bit)
                flags |= stage.flag;
        return flags;
    }

    // Fills the pool sizes for one pool of kSetsPerPool sets and returns how many are valid. The
    // numbers are totals shared by the whole pool, not limits per set: 4 * S sampled images let
    // one set use ten as long as others use fewer. Bindless pools get far larger shares of the
    // types that come in bindless arrays.
    u32 DescriptorPoolSizes(bool bindless, bool withAccelStructs, VkDescriptorPoolSize out[12])
    {
        constexpr u32 S = kSetsPerPool;
        const VkDescriptorPoolSize sizes[12] = {
            {VK_DESCRIPTOR_TYPE_SAMPLER, bindless ? 64 * S : S},
            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, bindless ? 256 * S : 4 * S},
            {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, bindless ? 64 * S : S},
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2 * S},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, bindless ? 128 * S : 2 * S},
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, S},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, S},
            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, bindless ? 256 * S : 4 * S},
            {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, S},
            {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, S},
            {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, S},
            {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, S},
        };
        // The acceleration-structure row must stay last: it is left out by returning 11 instead of
        // 12, because that descriptor type is valid only where the device has the extension.
        u32 count = withAccelStructs ? 12 : 11;
        for (u32 i = 0; i < count; ++i)
            out[i] = sizes[i];
        return count;
    }

    // Indexes the table by the enum's value, so the rows must stay in the order of VertexFormat.
    // Index 20, for example, gives the three-component 32-bit float format; index 30 and above lie
    // past the table and give VK_FORMAT_UNDEFINED.
    VkFormat ToVkVertexFormat(VertexFormat format)
    {
        static constexpr VkFormat kFormats[] = {
            VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8A8_SINT,
            VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8A8_SNORM,
            VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16A16_SINT,
            VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16A16_SNORM,
            VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT,
            VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
            VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT,
            VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT,
        };
        u32 index = static_cast<u32>(format);
        return index < sizeof(kFormats) / sizeof(kFormats[0]) ? kFormats[index] : VK_FORMAT_UNDEFINED;
    }

    // A table and not a cast, because the two orders differ: source alpha is 4 here but 6 in
    // Vulkan, where 4 is destination colour. Values past the thirteen rows fall back to zero.
    VkBlendFactor ToVkBlendFactor(BlendFactor factor)
    {
        static constexpr VkBlendFactor kFactors[] = {
            VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
            VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_COLOR,
            VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
            VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        };
        u32 index = static_cast<u32>(factor);
        return index < sizeof(kFactors) / sizeof(kFactors[0]) ? kFactors[index] : VK_BLEND_FACTOR_ZERO;
    }

    VkBlendOp ToVkBlendOp(BlendOperation operation)
    {
        // The device-layer order is the Vulkan order.
        u32 value = static_cast<u32>(operation);
        // 4 is VK_BLEND_OP_MAX, the last of the core operations; anything above becomes an add.
        return value <= 4 ? static_cast<VkBlendOp>(value) : VK_BLEND_OP_ADD;
    }

    // Cast directly, so StencilOperation has to keep Vulkan's order from keep (0) to
    // decrement-and-wrap (7). Larger values become keep, which leaves the stencil untouched.
    VkStencilOp ToVkStencilOp(StencilOperation operation)
    {
        u32 value = static_cast<u32>(operation);
        return value <= 7 ? static_cast<VkStencilOp>(value) : VK_STENCIL_OP_KEEP;
    }

    // The first five Vulkan topologies run from point list (0) to triangle strip (4), and the enum
    // must follow that order. Anything larger is drawn as a triangle list.
    VkPrimitiveTopology ToVkTopology(PrimitiveTopology topology)
    {
        u32 value = static_cast<u32>(topology);
        return value <= 4 ? static_cast<VkPrimitiveTopology>(value) : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }

    // Vulkan's sample-count bits have the value of the count itself, so 8 casts to
    // VK_SAMPLE_COUNT_8_BIT. Counts that are no power of two, 0 and anything above 64 give one
    // sample; whether the device supports the count is not checked here.
    VkSampleCountFlagBits ToVkSampleCount(u32 count)
    {
        switch (count)
        {
            case 2: case 4: case 8: case 16: case 32: case 64: return static_cast<VkSampleCountFlagBits>(count);
            default: return VK_SAMPLE_COUNT_1_BIT;
        }
    }

    VkPipelineRasterizationStateCreateInfo ToRasterization(FillMode fill, CullMode cull, FrontFace front, bool depthClip,
                                                           bool hasDepthStencil, const DepthStencilState& depth)
    {
        VkPipelineRasterizationStateCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // Vulkan's switch is the inverse of the description's: enabling the clamp turns off
        // clipping against the near and far planes.
        info.depthClampEnable = depthClip ? VK_FALSE : VK_TRUE;
        info.polygonMode = fill == FillMode::Solid ? VK_POLYGON_MODE_FILL : VK_POLYGON_MODE_LINE;
        info.cullMode = cull == CullMode::Front  ? VK_CULL_MODE_FRONT_BIT
                        : cull == CullMode::Back ? VK_CULL_MODE_BACK_BIT
                                                 : VK_CULL_MODE_NONE;
        info.frontFace = front == FrontFace::CounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
        // Line width is not among the dynamic states of GraphicsState, so the pipeline must carry
        // a valid one, also when it fills triangles.
        info.lineWidth = 1.0f;
        if (hasDepthStencil)
        {
            // Either the constant or the slope term switches the bias on; a clamp alone does not.
            // A constant of 0 with a slope scale of 1.5 enables it, while 0 and 0 with a clamp of
            // 0.01 leaves it off.
            info.depthBiasEnable = (depth.depthBias != 0 || depth.depthBiasSlopeScale != 0) ? VK_TRUE : VK_FALSE;
            info.depthBiasConstantFactor = static_cast<f32>(depth.depthBias);
            info.depthBiasSlopeFactor = depth.depthBiasSlopeScale;
            info.depthBiasClamp = depth.depthBiasClamp;
        }
        return info;
    }

    // Gives the attachment formats that a pipeline is built against under dynamic rendering.
    // Colour targets past kMaxColorAttachments are ignored, the same cap GraphicsState::Fill puts
    // on its blend attachments, so the two counts agree.
    RenderingFormats ToRenderingFormats(Span<const ColorTargetState> colors, bool hasDepthStencil, TextureFormat depthFormat)
    {
        RenderingFormats formats;
        for (usize i = 0; i < colors.Size() && i < kMaxColorAttachments; ++i)
            formats.colors[formats.colorCount++] = ToVkFormat(colors[i].format);
        if (hasDepthStencil)
        {
            // Depth and stencil are separate slots in Vulkan, so a combined format goes into both
            // with the same value, while a depth-only format leaves the stencil slot as it was
            // initialised. ToVkFormat applies the device's depth support here, so the pipeline
            // follows the same 24-bit fallback as other users of that function.
            if (IsDepthFormat(depthFormat))
                formats.depth = ToVkFormat(depthFormat);
            if (HasStencil(depthFormat))
                formats.stencil = ToVkFormat(depthFormat);
        }
        return formats;
    }

    // The stage's own name wins, then the name stored in the module by CreateShaderModule, and
    // otherwise the result is empty. The view borrows its text from the stage or the module, so it
    // must be copied before either goes away; StageList::Add does that.
    StringView ChooseEntryPoint(const ShaderStageDesc& stage)
    {
        if (stage.entryPoint.Size() != 0)
            return stage.entryPoint;
        if (stage.module != nullptr)
            return StringView(stage.module->entryPoint);
        return StringView();
    }

    // --- descriptor sets ---

    void VkDescriptorAllocator::Initialize(const VkApi* api, VkDevice device, bool withAccelStructs)
    {
        // Makes no pool yet: the first Allocate does. The device and the acceleration-structure
        // choice have to be in place by then, since every pool is created from them.
        m_api = api;
        m_device = device;
        m_withAccelStructs = withAccelStructs;
    }

    // One attempt to get one set from one pool. A failure is an ordinary outcome here, such as a
    // pool that has run out of some descriptor type, and the callers go on to another pool.
    VkResult VkDescriptorAllocator::TryAllocate(VkDescriptorPool pool, VkDescriptorSetLayout layout, u32 variableCount,
                                                VkDescriptorSet* set)
    {
        VkDescriptorSetVariableDescriptorCountAllocateInfo variable{};
        variable.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO;
        variable.descriptorSetCount = 1;
        variable.pDescriptorCounts = &variableCount;
        VkDescriptorSetAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        // The variable-count record is chained only for a non-zero count; with 0 the layout is
        // treated as having fixed sizes. Both the record and the count live on this stack frame,
        // which is long enough because the call reads them before it returns.
        info.pNext = variableCount != 0 ? &variable : nullptr;
        info.descriptorPool = pool;
        info.descriptorSetCount = 1;
        info.pSetLayouts = &layout;
        return m_api->vkAllocateDescriptorSets(m_device, &info, set);
    }

    // Takes a set from one known pool and, on success, counts it and reports the pool it came
    // from, which Free needs later. The live count is checked first, so a pool already holding
    // kSetsPerPool sets is passed over without asking the driver. On failure the counts and the
    // pool output are unchanged.
    bool VkDescriptorAllocator::TryPool(u32 kind, usize index, VkDescriptorSetLayout layout, u32 variableCount,
                                        VkDescriptorSet* set, VkDescriptorPool* pool)
    {
        if (m_liveSets[kind][index] >= kSetsPerPool ||
            TryAllocate(m_pools[kind][index], layout, variableCount, set) != VK_SUCCESS)
            return false;
        ++m_liveSets[kind][index];
        *pool = m_pools[kind][index];
        lastSet = *set;
        return true;
    }

    // Tries the existing pools of the kind from the oldest on, so room given back by Free is used
    // before a new pool is made. Ordinary and bindless sets never share a pool, because their
    // pools are created with different flags and sizes. If even a fresh pool cannot serve the
    // layout, the result is false and that pool stays for later requests.
    bool VkDescriptorAllocator::Allocate(VkDescriptorSetLayout layout, bool bindless, u32 variableCount,
                                         VkDescriptorSet* set, VkDescriptorPool* pool)
    {
        u32 kind = bindless ? 1 : 0;
        for (usize i = 0; i < m_pools[kind].Size(); ++i)
            if (TryPool(kind, i, layout, variableCount, set, pool))
                return true;
        return AddPool(bindless) && TryPool(kind, m_pools[kind].Size() - 1, layout, variableCount, set, pool);
    }

    // Appends a pool and its live count together: m_pools and m_liveSets are parallel arrays, and
    // an index must mean the same pool in both. Nothing is appended when Vulkan refuses.
    bool VkDescriptorAllocator::AddPool(bool bindless)
    {
        VkDescriptorPoolSize sizes[12];
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // The free bit is what allows Free to return single sets. The update-after-bind bit has to
        // match the flag CreateBindGroupLayout puts on bindless layouts, or sets of those layouts
        // could not be allocated from the pool.
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT |
                     (bindless ? VkDescriptorPoolCreateFlags(VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT) : 0u);
        info.maxSets = kSetsPerPool;
        info.poolSizeCount = DescriptorPoolSizes(bindless, m_withAccelStructs, sizes);
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (m_api->vkCreateDescriptorPool(m_device, &info, nullptr, &pool) != VK_SUCCESS)
            return false;
        m_pools[bindless ? 1 : 0].PushBack(pool);
        m_liveSets[bindless ? 1 : 0].PushBack(0);
        return true;
    }

    // Returns one set to its pool; a null pool or set is ignored. The pool itself is kept, even
    // when empty, until DestroyAll.
    void VkDescriptorAllocator::Free(VkDescriptorPool pool, VkDescriptorSet set)
    {
        if (pool == VK_NULL_HANDLE || set == VK_NULL_HANDLE)
            return;
        m_api->vkFreeDescriptorSets(m_device, pool, 1, &set);
        // A bind group remembers its pool's handle but not its kind or index, so both lists are
        // searched. The test for a count above 0 keeps the unsigned count from wrapping to a huge
        // value, which would make TryPool regard the pool as full for good.
        for (u32 kind = 0; kind < 2; ++kind)
            for (usize i = 0; i < m_pools[kind].Size(); ++i)
                if (m_pools[kind][i] == pool && m_liveSets[kind][i] > 0)
                    --m_liveSets[kind][i];
    }

    // Destroying a pool also frees the sets allocated from it, so sets still held by bind groups
    // become invalid here. Pools and counts are cleared together to stay parallel; a second call
    // then finds nothing to destroy.
    void VkDescriptorAllocator::DestroyAll()
    {
        for (core::Array<VkDescriptorPool>& pools : m_pools)
        {
            for (VkDescriptorPool pool : pools)
                m_api->vkDestroyDescriptorPool(m_device, pool, nullptr);
            pools.Clear();
        }
        m_liveSets[0].Clear();
        m_liveSets[1].Clear();
    }

    // Builds the set layout and keeps a copy of the entries, since CreateBindGroup and
    // updateBindless later need each entry's type and binding to write descriptors.
    ErrorCode VkDeviceImpl::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out)
    {
        *out = nullptr;
        VkBindGroupLayoutImpl* object = NewObject<VkBindGroupLayoutImpl>(allocator);
        if (object == nullptr)
            return ErrorCode::Unknown;
        usize count = desc.entries.Size();
        core::Array<VkDescriptorSetLayoutBinding> bindings;
        core::Array<VkDescriptorBindingFlags> flags;
        bindings.Resize(count);
        // One flag word per binding, 0 for ordinary ones: Vulkan pairs the flag array with the
        // bindings by index, so it needs an element for each of them.
        flags.Resize(count, 0);
        for (usize i = 0; i < count; ++i)
        {
            const BindGroupLayoutEntry& entry = desc.entries[i];
            object->entryCopies.PushBack(entry);
            VkDescriptorSetLayoutBinding& binding = bindings[i];
            binding = VkDescriptorSetLayoutBinding{};
            binding.binding = ShiftedBinding(entry, BindingShifts);
            binding.descriptorType = ToVkDescriptorType(entry);
            binding.stageFlags = ToVkShaderStages(entry.visibility);
            binding.descriptorCount = entry.count;
            // The count, not the binding type, makes an entry and its whole layout bindless. Such
            // an array gets room for kBindlessCapacity descriptors, may be written after the set
            // is bound and may have unwritten elements. Vulkan allows a variable count on just the
            // binding with the highest number in the set, which means the highest after the shift.
            if (entry.count == kBindlessCount)
            {
                binding.descriptorCount = kBindlessCapacity;
                flags[i] = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                           VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
                object->isBindless = true;
                object->bindlessCapacity = kBindlessCapacity;
            }
        }
        VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlags{};
        bindingFlags.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        bindingFlags.bindingCount = static_cast<u32>(count);
        bindingFlags.pBindingFlags = flags.Data();
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        // Flags and the pool bit go in for bindless layouts alone, so ordinary layouts can be
        // allocated from ordinary pools.
        if (object->isBindless)
        {
            info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
            info.pNext = &bindingFlags;
        }
        info.bindingCount = static_cast<u32>(count);
        info.pBindings = bindings.Data();
        return HandOut(allocator, object, api->vkCreateDescriptorSetLayout(device, &info, nullptr, &object->layout), out);
    }

    // Bind groups hold a plain pointer to their layout, and updateBindless reads the entries
    // through it, so a layout must outlive the updates of its groups. The pipeline queue is not
    // drained, as queued builds hold pipeline layouts and not set layouts.
    void VkDeviceImpl::DestroyBindGroupLayout(BindGroupLayout** object)
    {
        DestroyWith<VkBindGroupLayoutImpl>(allocator, object, [&](VkBindGroupLayoutImpl& layout) {
            api->vkDestroyDescriptorSetLayout(device, layout.layout, nullptr);
        });
    }

    namespace
    {
        // The descriptor writes of one update, with the records they point at kept alive beside them.
        struct DescriptorWrites
        {
            // Each write points at a record in one of the arrays below, so those arrays must not
            // move once a record is added. Reserving the full capacity up front guarantees that,
            // provided no more than that many descriptors are added; each one uses at most one
            // element of each array.
            explicit DescriptorWrites(usize capacity)
            {
                writes.Reserve(capacity);
                buffers.Reserve(capacity);
                images.Reserve(capacity);
                accels.Reserve(capacity);
                accelWrites.Reserve(capacity);
            }
            // Appends a write for one descriptor and returns it so the caller can attach the
            // buffer, image or acceleration-structure record. Each write must get its record
            // before Submit. The reference stays valid because of the reserved capacity.
            VkWriteDescriptorSet& Add(VkDescriptorSet set, u32 binding, u32 element, VkDescriptorType type)
            {
                VkWriteDescriptorSet& write = writes.PushBack(VkWriteDescriptorSet{});
                write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                write.dstSet = set;
                write.dstBinding = binding;
                write.dstArrayElement = element;
                write.descriptorCount = 1;
                write.descriptorType = type;
                return write;
            }
            // A size of 0 stands for the rest of the buffer from the offset. With offset 256 and
            // size 0 in a buffer of 1024 bytes, the descriptor covers 768 bytes.
            void Buffer(VkWriteDescriptorSet& write, rhi::Buffer* buffer, u64 offset, u64 size)
            {
                write.pBufferInfo = &buffers.PushBack(VkDescriptorBufferInfo{
                    static_cast<VkBufferImpl*>(buffer)->buffer, offset, size == 0 ? VK_WHOLE_SIZE : size});
            }
            // Serves samplers and images alike: the caller passes a null handle for the half that
            // the descriptor type does not read.
            void Image(VkWriteDescriptorSet& write, VkSampler sampler, VkImageView view, VkImageLayout layout)
            {
                write.pImageInfo = &images.PushBack(VkDescriptorImageInfo{sampler, view, layout});
            }
            // Vulkan copies the records during the call, so this object may go out of scope right
            // after it. When each resource was missing there is nothing to write and no call is
            // made.
            void Submit(const VkApi* api, VkDevice device)
            {
                if (!writes.IsEmpty())
                    api->vkUpdateDescriptorSets(device, static_cast<u32>(writes.Size()), writes.Data(), 0, nullptr);
            }

            core::Array<VkWriteDescriptorSet> writes;
            core::Array<VkDescriptorBufferInfo> buffers;
            core::Array<VkDescriptorImageInfo> images;
            core::Array<VkAccelerationStructureKHR> accels;
            core::Array<VkWriteDescriptorSetAccelerationStructureKHR> accelWrites;
        };

        VkImageView ViewOf(TextureView* view) { return static_cast<VkTextureViewImpl*>(view)->view; }
        VkSampler SamplerOf(Sampler* sampler) { return static_cast<VkSamplerImpl*>(sampler)->sampler; }
    } // namespace

    // Allocates a set from the layout's kind of pool, then writes one descriptor for each entry
    // that has its resource. An entry whose resource is null is skipped without an error, leaving
    // that descriptor unwritten, so a shader must not read it. Bindless arrays get nothing here;
    // updateBindless fills them.
    ErrorCode VkDeviceImpl::CreateBindGroup(const BindGroupDesc& desc, BindGroup** out)
    {
        *out = nullptr;
        auto* layout = static_cast<VkBindGroupLayoutImpl*>(desc.layout);
        if (layout == nullptr)
            return ErrorCode::Unknown;
        VkBindGroupImpl* group = NewObject<VkBindGroupImpl>(allocator, api);
        if (group == nullptr)
            return ErrorCode::Unknown;
        group->device = device;
        // The group takes its own copy of the shifts, so updateBindless can compute binding
        // numbers without the device.
        std::memcpy(group->shifts, BindingShifts, sizeof(group->shifts));
        group->layoutImpl = layout;
        // Bindless sets ask for the full capacity as their variable count, the same number the
        // layout declared; ordinary sets pass 0, so no count is chained.
        if (!descriptorAllocator->Allocate(layout->layout, layout->isBindless, layout->isBindless ? kBindlessCapacity : 0,
                                           &group->set, &group->pool))
        {
            // No set was allocated, so freeing the group object is all the cleanup needed.
            DeleteObject(allocator, group);
            return ErrorCode::Unknown;
        }

        Span<const BindGroupLayoutEntry> entries = layout->entries();
        DescriptorWrites writes(entries.Size());
        // The walk pairs a layout entry with an index into the caller's entries. A null entry
        // array is passed as a count of 0, so its elements are not to be read whatever entryCount
        // says.
        WalkBindGroupEntries(entries, desc.entries != nullptr ? desc.entryCount : 0, [&](usize layoutIndex, u64 index) {
            const BindGroupLayoutEntry& entry = entries[layoutIndex];
            const BindGroupEntry& source = desc.entries[index];
            u32 binding = ShiftedBinding(entry, group->shifts);
            VkDescriptorType type = ToVkDescriptorType(entry);
            // The numeric kinds group the types by the resource they take: 0 to 2 a buffer, 3 to 5
            // a texture view, 6 and 7 a sampler, 12 an acceleration structure. Bindless kinds 8 to
            // 11 match no branch.
            u32 kind = static_cast<u32>(entry.type);
            if (kind <= 2 && source.buffer != nullptr)
                writes.Buffer(writes.Add(group->set, binding, 0, type), source.buffer, source.offset, source.size);
            else if (kind >= 3 && kind <= 5 && source.textureView != nullptr)
            {
                // The layout written must be the one the image is in when the shader reads it:
                // general for storage access, depth-stencil read-only for a sampled depth texture,
                // shader read-only for other sampled textures. A view without a texture is treated
                // as colour.
                VkImageLayout imageLayout = VK_IMAGE_LAYOUT_GENERAL;
                if (entry.type == BindingType::SampledTexture)
                    imageLayout = source.textureView->texture != nullptr &&
                                          IsDepthFormat(source.textureView->texture->desc.format)
                                      ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                      : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                writes.Image(writes.Add(group->set, binding, 0, type), VK_NULL_HANDLE, ViewOf(source.textureView),
                             imageLayout);
            }
            else if ((kind == 6 || kind == 7) && source.sampler != nullptr)
                writes.Image(writes.Add(group->set, binding, 0, type), SamplerOf(source.sampler), VK_NULL_HANDLE,
                             VK_IMAGE_LAYOUT_UNDEFINED);
            else if (kind == 12 && source.accelStruct != nullptr)
            {
                // Acceleration structures have no field in the ordinary write; the handle travels
                // in a chained record. Three objects point at one another here, the write to the
                // record and the record to the stored handle, and all of them sit in the reserved
                // arrays until Submit.
                VkWriteDescriptorSet& write = writes.Add(group->set, binding, 0, type);
                VkWriteDescriptorSetAccelerationStructureKHR& accel =
                    writes.accelWrites.PushBack(VkWriteDescriptorSetAccelerationStructureKHR{});
                accel.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
                accel.accelerationStructureCount = 1;
                accel.pAccelerationStructures =
                    &writes.accels.PushBack(static_cast<VkAccelStructImpl*>(source.accelStruct)->handle);
                write.pNext = &accel;
            }
        });
        writes.Submit(api, device);
        *out = group;
        return ErrorCode::Ok;
    }

    // Writes single elements of the group's bindless arrays. The entry index counts within the
    // layout's entries and is not a binding number. Updates with an index past the end, a type
    // that is not bindless or a missing resource are skipped, and the others still go through. An
    // element already written is replaced; the array element itself is not checked against the
    // capacity, so the caller must keep it below that.
    void VkBindGroupImpl::updateBindless(Span<const BindlessWrite> updates)
    {
        if (updates.Size() == 0 || layoutImpl == nullptr)
            return;
        Span<const BindGroupLayoutEntry> entries = layoutImpl->entries();
        DescriptorWrites writes(updates.Size());
        for (const BindlessWrite& update : updates)
        {
            if (update.entryIndex >= entries.Size())
                continue;
            const BindGroupLayoutEntry& entry = entries[update.entryIndex];
            // Must come out as the number the layout was created with, hence the same function and
            // the group's copy of the shifts.
            u32 binding = ShiftedBinding(entry, shifts);
            VkDescriptorType type = ToVkDescriptorType(entry);
            switch (entry.type)
            {
                case BindingType::BindlessSampledTextures:
                    if (update.textureView != nullptr)
                        writes.Image(writes.Add(set, binding, update.arrayElement, type), VK_NULL_HANDLE,
                                     ViewOf(update.textureView), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                    break;
                case BindingType::BindlessStorageTextures:
                    if (update.textureView != nullptr)
                        writes.Image(writes.Add(set, binding, update.arrayElement, type), VK_NULL_HANDLE,
                                     ViewOf(update.textureView), VK_IMAGE_LAYOUT_GENERAL);
                    break;
                case BindingType::BindlessSamplers:
                    if (update.sampler != nullptr)
                        writes.Image(writes.Add(set, binding, update.arrayElement, type), SamplerOf(update.sampler),
                                     VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED);
                    break;
                case BindingType::BindlessStorageBuffers:
                    if (update.buffer != nullptr)
                        writes.Buffer(writes.Add(set, binding, update.arrayElement, type), update.buffer, update.offset,
                                      update.size);
                    break;
                default: break;
            }
        }
        writes.Submit(m_api, device);
    }

    // The set goes back to its pool before the group is freed, since the group holds the only
    // record of which pool that was. The GPU must have finished with the set by then.
    void VkDeviceImpl::DestroyBindGroup(BindGroup** object)
    {
        DestroyWith<VkBindGroupImpl>(allocator, object,
                                     [&](VkBindGroupImpl& group) { descriptorAllocator->Free(group.pool, group.set); });
    }

    // --- shader modules, layouts, caches ---

    u64 SpirvInputLocations(Span<const u8> code)
    {
        // Result when the inputs cannot be determined. With all 64 bits set, CreateRenderPipeline
        // keeps all attributes, so a module that cannot be read loses nothing. Otherwise bit n is
        // set for each input variable at location n: inputs at 0 and 2 give 5, and a program
        // without located inputs gives 0.
        constexpr u64 kUnknown = ~u64(0);
        constexpr u32 kOpDecorate = 71, kOpVariable = 59, kStorageInput = 1, kDecorationLocation = 30, kDecorationBuiltIn = 11;
        const usize wordCount = code.Size() / 4;
        // SPIR-V is a stream of 32-bit words with a five-word header, so shorter code or a length
        // that is not a multiple of 4 cannot be a module.
        if (code.Size() % 4 != 0 || wordCount < 5)
            return kUnknown;
        // Copies the word out instead of casting the pointer, because the byte span need not be
        // aligned to 4. The callers below keep the index under wordCount.
        auto word = [&code](usize i) {
            u32 value = 0;
            std::memcpy(&value, code.Data() + i * 4, 4);
            return value;
        };
        // The SPIR-V magic number. A module stored in the opposite byte order fails this test too
        // and counts as unknown.
        if (word(0) != 0x07230203u)
            return kUnknown;
        // Ids are below the header's bound; the maps grow as decorations arrive, never past it.
        const u32 bound = word(3);
        // Decorations and variables are gathered first and matched by id after the scan, so the
        // result does not depend on which comes first in the stream.
        core::HashMap<u32, u32> locations;
        core::HashMap<u32, u8> builtIns;
        core::Array<u32> inputs;
        // Starts after the header and moves from instruction to instruction by each one's own word
        // count.
        for (usize at = 5; at < wordCount;)
        {
            const u32 first = word(at);
            // The low half of an instruction's first word is its opcode and the high half its
            // length in words, the first included. 0x00040047 is opcode 71 (a decoration) with 4
            // words.
            const u32 opcode = first & 0xffffu, count = first >> 16;
            // A length of 0 would keep the loop in place for ever, and one past the end would read
            // outside the code. The subtraction cannot wrap because at is below wordCount.
            if (count == 0 || count > wordCount - at)
                return kUnknown;
            // A decoration holds the target id, the decoration's kind and then its operands, so a
            // location needs a fourth word. A variable holds its type, its own id and its storage
            // class, which is why the id is read from the second word after the opcode and the
            // class from the third.
            if (opcode == kOpDecorate && count >= 3)
            {
                const u32 target = word(at + 1), decoration = word(at + 2);
                if (target < bound && decoration == kDecorationLocation && count >= 4)
                    locations.InsertOrAssign(target, word(at + 3));
                else if (target < bound && decoration == kDecorationBuiltIn)
                    builtIns.InsertOrAssign(target, static_cast<u8>(1));
            }
            else if (opcode == kOpVariable && count >= 4 && word(at + 3) == kStorageInput)
                inputs.PushBack(word(at + 2));
            at += count;
        }
        u64 mask = 0;
        for (u32 id : inputs)
        {
            // Built-in inputs such as the vertex index have no location and take no vertex
            // attribute, so they must not make the result unknown.
            if (builtIns.Contains(id))
                continue;
            const u32* location = locations.Find(id);
            // An input without a location of its own, or with one that does not fit in 64 bits,
            // makes the whole mask unreliable, so the function gives up and reports unknown
            // instead of leaving the input out.
            if (location == nullptr || *location >= 64)
                return kUnknown;
            mask |= u64(1) << *location;
        }
        return mask;
    }

    // The code's size must be a multiple of 4 and its data aligned for 32-bit words, as the bytes
    // are handed to Vulkan in place. Vulkan keeps its own copy, so the caller may free the code
    // afterwards.
    ErrorCode VkDeviceImpl::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out)
    {
        *out = nullptr;
        VkShaderModuleImpl* object = NewObject<VkShaderModuleImpl>(allocator);
        if (object == nullptr)
            return ErrorCode::Unknown;
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = desc.code.Size();
        info.pCode = reinterpret_cast<const u32*>(desc.code.Data());
        ErrorCode result = HandOut(allocator, object, api->vkCreateShaderModule(device, &info, nullptr, &object->module), out);
        // On failure HandOut has already freed the object, so it may be touched only after Ok.
        if (result == ErrorCode::Ok)
        {
            object->entryPoint = core::WideString(desc.entryPoint);
            // Scanned once here, while the code is still at hand; each render pipeline built from
            // the module then reads the stored mask.
            object->inputLocations = SpirvInputLocations(desc.code);
        }
        return result;
    }

    void VkDeviceImpl::DestroyShaderModule(ShaderModule** object)
    {
        // A deferred pipeline creation may still read the module.
        WaitForPendingPipelines();
        DestroyWith<VkShaderModuleImpl>(allocator, object, [&](VkShaderModuleImpl& module) {
            api->vkDestroyShaderModule(device, module.module, nullptr);
        });
    }

    // The position in the list becomes the set number in the shader: the third layout is set 2. A
    // null layout is an error and not a gap, since skipping it would renumber the sets after it.
    ErrorCode VkDeviceImpl::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout** out)
    {
        *out = nullptr;
        core::Array<VkDescriptorSetLayout> setLayouts;
        for (BindGroupLayout* layout : desc.bindGroupLayouts)
        {
            // Returns before the object is allocated, so there is nothing to free.
            if (layout == nullptr)
                return ErrorCode::Unknown;
            setLayouts.PushBack(static_cast<VkBindGroupLayoutImpl*>(layout)->layout);
        }
        core::Array<VkPushConstantRange> ranges;
        // Offsets and sizes pass through in bytes; the stages are translated like those of
        // bindings.
        for (const PushConstantRange& range : desc.pushConstantRanges)
            ranges.PushBack(VkPushConstantRange{ToVkShaderStages(range.stages), range.offset, range.size});
        VkPipelineLayoutImpl* object = NewObject<VkPipelineLayoutImpl>(allocator);
        if (object == nullptr)
            return ErrorCode::Unknown;
        VkPipelineLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = static_cast<u32>(setLayouts.Size());
        info.pSetLayouts = setLayouts.Data();
        info.pushConstantRangeCount = static_cast<u32>(ranges.Size());
        info.pPushConstantRanges = ranges.Data();
        return HandOut(allocator, object, api->vkCreatePipelineLayout(device, &info, nullptr, &object->layout), out);
    }

    void VkDeviceImpl::DestroyPipelineLayout(PipelineLayout** object)
    {
        // A queued build's create info holds this layout's Vulkan handle, so the queue is emptied
        // before the handle is destroyed.
        WaitForPendingPipelines();
        DestroyWith<VkPipelineLayoutImpl>(allocator, object, [&](VkPipelineLayoutImpl& layout) {
            api->vkDestroyPipelineLayout(device, layout.layout, nullptr);
        });
    }

    ErrorCode VkDeviceImpl::CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache** out)
    {
        *out = nullptr;
        VkPipelineCacheImpl* object = NewObject<VkPipelineCacheImpl>(allocator, api);
        if (object == nullptr)
            return ErrorCode::Unknown;
        object->device = device;
        VkPipelineCacheCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        // Without initial data the size stays 0 and the cache starts empty.
        if (desc.initialData.Size() != 0)
        {
            info.initialDataSize = desc.initialData.Size();
            info.pInitialData = desc.initialData.Data();
        }
        return HandOut(allocator, object, api->vkCreatePipelineCache(device, &info, nullptr, &object->cache), out);
    }

    void VkDeviceImpl::DestroyPipelineCache(PipelineCache** object)
    {
        // Queued builds store the cache's raw handle in PipelineBuild::cache, so they are made
        // before it goes away.
        WaitForPendingPipelines();
        DestroyWith<VkPipelineCacheImpl>(allocator, object, [&](VkPipelineCacheImpl& cache) {
            api->vkDestroyPipelineCache(device, cache.cache, nullptr);
        });
    }

    // With a null data pointer Vulkan reports the size needed and writes nothing. A failure gives
    // 0, which the caller cannot tell from a cache with no data.
    u32 VkPipelineCacheImpl::dataSize()
    {
        usize size = 0;
        if (m_api->vkGetPipelineCacheData(device, cache, &size, nullptr) != VK_SUCCESS)
            return 0;
        return static_cast<u32>(size);
    }

    // The span should be at least dataSize bytes. For a shorter one Vulkan returns VK_INCOMPLETE,
    // which is not VK_SUCCESS, so the result is Unknown even though some bytes may have been
    // written. The number of bytes written is not passed back.
    ErrorCode VkPipelineCacheImpl::getData(Span<u8> out)
    {
        usize size = out.Size();
        return m_api->vkGetPipelineCacheData(device, cache, &size, out.Data()) == VK_SUCCESS ? ErrorCode::Ok
                                                                                              : ErrorCode::Unknown;
    }

    // --- pipelines ---

    namespace
    {
        // A pipeline cache is optional: Vulkan accepts a null handle and then creates the pipeline
        // without one.
        VkPipelineCache CacheOf(PipelineCache* cache)
        {
            return cache != nullptr ? static_cast<VkPipelineCacheImpl*>(cache)->cache : VK_NULL_HANDLE;
        }

        // A NUL-terminated copy of an entry-point name, alive as long as the stage list.
        struct StageList
        {
            // Room for the longest case, task, mesh and fragment. Add does not check the count, so
            // a caller must not add a fourth stage.
            VkPipelineShaderStageCreateInfo stages[3]{};
            core::WideString names[3];
            u32 count = 0;

            // Copies the name into the list and points the stage at that copy, since a view need
            // not end in NUL. The stage points into the same object, so the list must stay where
            // it is until the pipeline has been created. The module must not be null.
            void Add(VkShaderStageFlagBits stage, ShaderModule* module, StringView name)
            {
                names[count] = core::WideString(name);
                VkPipelineShaderStageCreateInfo& info = stages[count];
                info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
                info.stage = stage;
                info.module = static_cast<VkShaderModuleImpl*>(module)->module;
                info.pName = names[count].CStr();
                ++count;
            }
        };

        // The fixed-function state both graphics pipeline kinds share.
        struct GraphicsState
        {
            // Several of these structures point at members beside them: the sample mask, the blend
            // attachments, the dynamic states and the colour formats. After Fill the object must
            // therefore not be copied or moved until the pipeline is created.
            VkPipelineViewportStateCreateInfo viewport{};
            VkPipelineRasterizationStateCreateInfo rasterization{};
            VkPipelineMultisampleStateCreateInfo multisample{};
            VkPipelineDepthStencilStateCreateInfo depthStencil{};
            VkPipelineColorBlendAttachmentState attachments[kMaxColorAttachments]{};
            VkPipelineColorBlendStateCreateInfo blend{};
            // Set while recording commands instead of being baked in, so one pipeline serves all
            // viewport sizes, scissors, blend constants and stencil references. An encoder has to
            // set them before it draws.
            VkDynamicState dynamicStates[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                               VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
            VkPipelineDynamicStateCreateInfo dynamic{};
            RenderingFormats formats;
            VkPipelineRenderingCreateInfo rendering{};
            u32 sampleMask = 0;

            // A template because the render and mesh descriptions are separate types with the same
            // field names. The colours come as their own argument so that a render pipeline
            // without a fragment stage can pass none.
            template <class Desc>
            void Fill(const Desc& desc, Span<const ColorTargetState> colors)
            {
                viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
                // The counts stay fixed at one each, while the rectangles themselves are dynamic
                // and need no pointers.
                viewport.viewportCount = 1;
                viewport.scissorCount = 1;
                rasterization = ToRasterization(desc.fillMode, desc.cullMode, desc.frontFace, desc.depthClip,
                                                desc.hasDepthStencil, desc.depthStencil);
                sampleMask = EffectiveSampleMask(desc.sampleMask);
                multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
                multisample.rasterizationSamples = ToVkSampleCount(desc.sampleCount);
                multisample.pSampleMask = &sampleMask;
                multisample.alphaToCoverageEnable = desc.alphaToCoverage ? VK_TRUE : VK_FALSE;
                // Without a depth-stencil attachment the structure stays zeroed, even without its
                // type, and Apply hands Vulkan a null pointer instead.
                if (desc.hasDepthStencil)
                {
                    const DepthStencilState& ds = desc.depthStencil;
                    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
                    depthStencil.depthTestEnable = ds.depthTestEnable ? VK_TRUE : VK_FALSE;
                    depthStencil.depthWriteEnable = ds.depthWriteEnable ? VK_TRUE : VK_FALSE;
                    // Cast without a range check, here and for the stencil faces, so the device
                    // layer's compare functions must keep Vulkan's order.
                    depthStencil.depthCompareOp = static_cast<VkCompareOp>(ds.depthCompare);
                    depthStencil.stencilTestEnable = ds.stencilEnable ? VK_TRUE : VK_FALSE;
                    // The description has one read mask and one write mask, so both faces get the
                    // same ones. The reference value stays 0 here because it is dynamic.
                    auto face = [&](const StencilFaceState& state) {
                        VkStencilOpState op{};
                        op.failOp = ToVkStencilOp(state.failOp);
                        op.passOp = ToVkStencilOp(state.passOp);
                        op.depthFailOp = ToVkStencilOp(state.depthFailOp);
                        op.compareOp = static_cast<VkCompareOp>(state.compare);
                        op.compareMask = ds.stencilReadMask;
                        op.writeMask = ds.stencilWriteMask;
                        return op;
                    };
                    depthStencil.front = face(ds.stencilFront);
                    depthStencil.back = face(ds.stencilBack);
                }
                u32 colorCount = 0;
                // Counts the attachments used, at most kMaxColorAttachments, the size of the
                // array.
                for (usize i = 0; i < colors.Size() && i < kMaxColorAttachments; ++i, ++colorCount)
                {
                    const ColorTargetState& target = colors[i];
                    VkPipelineColorBlendAttachmentState& attachment = attachments[i];
                    // Applies with or without blending. The low four bits are red, green, blue and
                    // alpha in Vulkan's order; a mask of 0x1F becomes 0xF, and 0 writes nothing to
                    // the target.
                    attachment.colorWriteMask = target.writeMask & 0xF;
                    if (target.blendEnable)
                    {
                        attachment.blendEnable = VK_TRUE;
                        attachment.srcColorBlendFactor = ToVkBlendFactor(target.srcColorFactor);
                        attachment.dstColorBlendFactor = ToVkBlendFactor(target.dstColorFactor);
                        attachment.colorBlendOp = ToVkBlendOp(target.colorOperation);
                        attachment.srcAlphaBlendFactor = ToVkBlendFactor(target.srcAlphaFactor);
                        attachment.dstAlphaBlendFactor = ToVkBlendFactor(target.dstAlphaFactor);
                        attachment.alphaBlendOp = ToVkBlendOp(target.alphaOperation);
                    }
                }
                blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
                // Has to equal the colour count of the rendering formats set below. Both loops run
                // over the same span with the same cap, so changing one means changing the other.
                blend.attachmentCount = colorCount;
                blend.pAttachments = attachments;
                dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
                dynamic.dynamicStateCount = 4;
                dynamic.pDynamicStates = dynamicStates;
                formats = ToRenderingFormats(colors, desc.hasDepthStencil, desc.depthStencil.format);
                // Stands in for a render pass: with dynamic rendering the pipeline learns its
                // attachment formats from this chained record, and it can be used only in
                // rendering with matching formats.
                rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
                rendering.colorAttachmentCount = formats.colorCount;
                rendering.pColorAttachmentFormats = formats.colors;
                rendering.depthAttachmentFormat = formats.depth;
                rendering.stencilAttachmentFormat = formats.stencil;
            }

            // Hangs the filled structures on the create info; call it after Fill, with the same
            // hasDepthStencil value as the description. It replaces pNext, so any other record
            // must be chained after this call.
            void Apply(VkGraphicsPipelineCreateInfo& info, bool hasDepthStencil)
            {
                info.pNext = &rendering;
                info.pViewportState = &viewport;
                info.pRasterizationState = &rasterization;
                info.pMultisampleState = &multisample;
                info.pDepthStencilState = hasDepthStencil ? &depthStencil : nullptr;
                info.pColorBlendState = &blend;
                info.pDynamicState = &dynamic;
            }
        };

        // Creates a graphics pipeline at once, bypassing the deferral queue. The create info and
        // what it points at may therefore live on the caller's stack.
        template <class Impl, class Base>
        ErrorCode MakeGraphicsPipeline(VkDeviceImpl& device, PipelineLayout* layout, PipelineCache* cache,
                                       VkGraphicsPipelineCreateInfo& info, Base** out)
        {
            Impl* object = NewObject<Impl>(device.allocator);
            if (object == nullptr)
                return ErrorCode::Unknown;
            object->layout = layout;
            // VkLayout is asked after the layout has been stored in the object, and the order must
            // stay that way.
            info.layout = object->VkLayout();
            return HandOut(device.allocator, object,
                           device.api->vkCreateGraphicsPipelines(device.device, CacheOf(cache), 1, &info, nullptr,
                                                                 &object->pipeline),
                           out);
        }

        // Frees the create info a pipeline keeps (defined with the pipeline builds below).
        void FreePipelineBuild(VkDeviceImpl& device, VkPipelineData& pipeline);

        // Shared by the four pipeline kinds. The pending test reads the object before DestroyWith
        // takes it, because the queue still holds a block that points at the object.
        template <class Impl, class Base>
        void DestroyPipeline(VkDeviceImpl& device, Base** object)
        {
            // A pipeline still queued is made first: its block goes with it.
            if (object != nullptr && *object != nullptr && static_cast<Impl*>(*object)->pending.load(std::memory_order_acquire))
                device.WaitForPendingPipelines();
            DestroyWith<Impl>(device.allocator, object, [&](Impl& pipeline) {
                // A deferred pipeline whose creation failed has a null handle here, with just its
                // block left to free.
                if (pipeline.pipeline != VK_NULL_HANDLE)
                    device.api->vkDestroyPipeline(device.device, pipeline.pipeline, nullptr);
                FreePipelineBuild(device, pipeline);
            });
        }
    } // namespace

    namespace
    {
        // Everything a render or compute pipeline's creation reads, kept in one block so that a
        // worker can make it after the call returned: the create info points into the block.
        struct PipelineBuild
        {
            // Device and object are filled in by FinishPipelineBuild and used by Make. The object
            // is a plain pointer, so it has to live until the build has been made; DestroyPipeline
            // sees to that.
            VkDeviceImpl* device = nullptr;
            VkPipelineData* object = nullptr;
            VkPipelineCache cache = VK_NULL_HANDLE;
            StageList stages;
            // Owned here because the vertex input state points at their elements. They must be
            // complete before those pointers are taken, as growing an array may move it.
            core::Array<VkVertexInputBindingDescription> bindings;
            core::Array<VkVertexInputAttributeDescription> attributes;
            VkPipelineVertexInputStateCreateInfo vertexInput{};
            VkPipelineInputAssemblyStateCreateInfo assembly{};
            GraphicsState state;
            VkGraphicsPipelineCreateInfo graphics{};
            VkComputePipelineCreateInfo compute{};
            // Chooses which of the two create infos above Make uses; the other one stays zeroed.
            bool isCompute = false;

            // Runs the driver's creation on the calling thread and writes the handle straight into
            // the pipeline object. Needs device and object to be set.
            VkResult Make()
            {
                return isCompute ? device->api->vkCreateComputePipelines(device->device, cache, 1, &compute, nullptr,
                                                                          &object->pipeline)
                                 : device->api->vkCreateGraphicsPipelines(device->device, cache, 1, &graphics, nullptr,
                                                                           &object->pipeline);
            }
        };

        // Makes a queued pipeline: stored and no longer pending (a failure draws nothing).
        void MakeQueuedBuild(PipelineBuild& build)
        {
            // Runs long after the Create call reported Ok, so a failure can no longer be returned:
            // it is logged and the handle stays null.
            if (build.Make() != VK_SUCCESS)
            {
                build.object->pipeline = VK_NULL_HANDLE;
                core::Log(core::LogLevel::Error, "Rhi", "Vulkan: a deferred pipeline failed to be made; what uses it draws nothing");
            }
            // Cleared last, with release order, so that a thread which sees pending as false
            // through an acquire load also sees the finished handle. It is cleared after a failure
            // too, or the pipeline would look queued for ever.
            build.object->pending.store(false, std::memory_order_release);
        }

        // Frees the block through the untyped pointer the pipeline keeps and clears that pointer,
        // so a second call does nothing. With a null pointer there is nothing to free. The block
        // must no longer be in the queue.
        void FreePipelineBuild(VkDeviceImpl& device, VkPipelineData& pipeline)
        {
            auto* build = static_cast<PipelineBuild*>(pipeline.createInfo);
            pipeline.createInfo = nullptr;
            if (build != nullptr)
                DeleteObject(device.allocator, build);
        }

        // Makes the pipeline now, or (deferred, with a job system) hands the object out pending
        // and makes it on a worker. Takes the build.
        template <class Impl, class Base>
        ErrorCode FinishPipelineBuild(VkDeviceImpl& device, Impl* object, PipelineBuild* build, Base** out)
        {
            // From here the pipeline object owns the block, made now or later, and it stays
            // allocated until the pipeline is destroyed or its creation fails.
            build->device = &device;
            build->object = object;
            object->createInfo = build;
            // Deferred, and this frame's time for making pipelines spent: made between later frames.
            if (device.deferPipelines.load(std::memory_order_acquire) && !device.CreationTimeLeft())
            {
                // Marked before the block enters the queue. The other way round, another thread
                // could make it and clear the mark first, and the late store would leave a
                // finished pipeline pending.
                object->pending.store(true, std::memory_order_release);
                device.queuedBuildsMutex.lock();
                device.queuedBuilds.PushBack(build);
                // Counted while the lock is held. A thread that takes the block needs the same
                // lock, so it cannot subtract before this addition and wrap the unsigned count.
                device.pendingPipelines.fetch_add(1, std::memory_order_acq_rel);
                device.queuedBuildsMutex.unlock();
                *out = object;
                // Ok means accepted, not created: the pipeline has no Vulkan handle yet.
                return ErrorCode::Ok;
            }
            // A creation starts as soon as any time is left, so it may overrun. With 10 ms left
            // and a creation of 40 ms, the balance falls to -30 ms, and while deferral is on,
            // later pipelines are queued until the next refill.
            const i64 start = platform::PerformanceCounter();
            const VkResult result = build->Make();
            device.SpendCreationTime(platform::PerformanceCounter() - start);
            // The block is freed first because HandOut then deletes the object, which holds the
            // pointer to it.
            if (result != VK_SUCCESS)
                FreePipelineBuild(device, *object);
            return HandOut(device.allocator, object, result, out);
        }
    } // namespace

    // Switches deferral on or off. Turning it on resets the frame budgets; turning it off makes
    // all queued pipelines before returning, which can take long.
    void VkDeviceImpl::SetDeferredPipelines(bool deferred)
    {
        // Just the change from off to on resets the state. Calling again with true leaves the
        // adapted budget and the remaining time alone.
        if (deferred && !deferPipelines.load(std::memory_order_acquire))
        {
            firstDrawsPerFrame = 2;
            firstDrawBudget.store(firstDrawsPerFrame, std::memory_order_release);
            leftOutDraws.store(0, std::memory_order_release);
            lastLeftOut = 0;
            lastFrameAt = 0;
            // Converts seconds to counter ticks: at 10 MHz, 0.15 s is 1,500,000 ticks.
            creationTicksLeft.store(static_cast<i64>(kCreationSecondsPerFrame * static_cast<f64>(platform::PerformanceFrequency())),
                                    std::memory_order_release);
        }
        // Stored after the budgets, so a thread that sees deferral on finds them filled, and
        // before the drain below, so creations that see it off are made directly instead of
        // joining the queue.
        deferPipelines.store(deferred, std::memory_order_release);
        // Off again: whatever is still queued is made now.
        if (!deferred)
            MakeQueuedPipelines(-1);
    }

    // Adds queued pipelines and, while deferring, the draws left out of the last submitted frame:
    // 3 queued and 2 left out give 5. Zero thus means that nothing is queued and that the last
    // frame skipped no draw for lack of budget.
    u32 VkDeviceImpl::PendingPipelines()
    {
        return pendingPipelines.load(std::memory_order_acquire) + (deferPipelines.load(std::memory_order_acquire) ? lastLeftOut : 0u);
    }

    // Spreads out the cost a driver may have at a pipeline's first draw. An encoder that gets
    // false leaves the draw out, and the pipeline gets another chance in a later frame.
    bool VkDeviceImpl::AdmitDraws(VkPipelineData& pipeline)
    {
        // The usual path once a pipeline is warm: it costs no budget and touches no shared
        // counter.
        if (pipeline.drawn.load(std::memory_order_relaxed))
            return true;
        // With deferral off the test stops early and the budget is not spent. fetch_sub returns
        // the value before the subtraction, so a budget of 2 admits two calls (2, then 1) and
        // refuses the third (0). The counter may sink below zero; FrameSubmitted overwrites it.
        if (!deferPipelines.load(std::memory_order_relaxed) || firstDrawBudget.fetch_sub(1, std::memory_order_acq_rel) > 0)
        {
            pipeline.drawn.store(true, std::memory_order_relaxed);
            return true;
        }
        // Counts refused draws and not pipelines: one pipeline refused for three draws adds 3.
        leftOutDraws.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Call once per submitted frame. It closes the count of left-out draws, adapts and refills the
    // first-draw budget, and then spends up to one frame's creation time on the queue, on the
    // calling thread.
    void VkDeviceImpl::FrameSubmitted()
    {
        if (!deferPipelines.load(std::memory_order_acquire))
            return;
        // Reads and clears in one step, so a draw refused on another thread at that moment is
        // counted in this frame or the next but not lost.
        lastLeftOut = leftOutDraws.exchange(0, std::memory_order_acq_rel);
        // The time from one frame's submission to the next holds the driver's compiles of the
        // first draws of the frame before: the budget follows it, between 1 and 64 pipelines.
        constexpr f64 kQuickFrame = 0.2;
        constexpr f64 kSlowFrame = 0.4;
        const i64 now = platform::PerformanceCounter();
        // The first frame after deferral is switched on has no earlier submission to measure from,
        // so the budget stays as it is.
        if (lastFrameAt != 0)
        {
            // From 2, a frame of 0.1 s raises the share to 4, and one of 0.5 s then lowers it to 2
            // again. Between 0.2 s and 0.4 s it holds still, which keeps it from swinging back and
            // forth. Integer halving and the limits keep it a power of two.
            const f64 seconds = static_cast<f64>(now - lastFrameAt) / static_cast<f64>(platform::PerformanceFrequency());
            if (seconds < kQuickFrame && firstDrawsPerFrame < 64)
                firstDrawsPerFrame *= 2;
            else if (seconds > kSlowFrame && firstDrawsPerFrame > 1)
                firstDrawsPerFrame /= 2;
        }
        // Taken before the queue is worked on below, so the time spent there counts towards the
        // next frame's interval and can lower its budget.
        lastFrameAt = now;
        // Overwrites instead of adding: admissions not used in the last frame are not saved up,
        // and a negative rest is forgotten.
        firstDrawBudget.store(firstDrawsPerFrame, std::memory_order_release);
        // Between frames, the pipelines queued while the last frame's time for them was spent
        // are made, within the time one frame may give them; what is left waits for the next.
        const i64 budget = static_cast<i64>(kCreationSecondsPerFrame * static_cast<f64>(platform::PerformanceFrequency()));
        // Refilled before the queue is served, and the time used is then subtracted. If the queue
        // takes 0.05 s, pipelines asked for during the coming frame have 0.10 s left before they
        // are queued.
        creationTicksLeft.store(budget, std::memory_order_release);
        const i64 before = platform::PerformanceCounter();
        MakeQueuedPipelines(budget);
        SpendCreationTime(platform::PerformanceCounter() - before);
    }

    // Works on the calling thread and ignores the frame's time, so destroying a shader module,
    // pipeline layout or cache can stall while pipelines are queued.
    void VkDeviceImpl::WaitForPendingPipelines() { MakeQueuedPipelines(-1); }

    bool VkDeviceImpl::CreationTimeLeft() const { return creationTicksLeft.load(std::memory_order_acquire) > 0; }

    // May push the balance below zero, which CreationTimeLeft reads as spent.
    void VkDeviceImpl::SpendCreationTime(i64 ticks) { creationTicksLeft.fetch_sub(ticks, std::memory_order_acq_rel); }

    // Makes queued pipelines in the order they were asked for, until the queue is empty or the
    // time is up.
    void VkDeviceImpl::MakeQueuedPipelines(i64 ticks)
    {
        const i64 start = platform::PerformanceCounter();
        for (;;)
        {
            queuedBuildsMutex.lock();
            // The time is checked between pipelines and not during one, so the last may run past
            // the limit. A limit of 0 makes none, and a negative one skips the check.
            if (queuedBuilds.IsEmpty() || (ticks >= 0 && platform::PerformanceCounter() - start >= ticks))
            {
                queuedBuildsMutex.unlock();
                return;
            }
            auto* build = static_cast<PipelineBuild*>(queuedBuilds[0]);
            // The block leaves the queue under the lock, so two threads cannot make the same one.
            // The creation itself runs unlocked, because it can be slow and other threads must
            // still be able to queue.
            queuedBuilds.RemoveAt(0);
            queuedBuildsMutex.unlock();
            MakeQueuedBuild(*build);
            // Subtracted after the creation, so PendingPipelines still counts the one being made.
            pendingPipelines.fetch_sub(1, std::memory_order_acq_rel);
        }
    }


    // Fills a heap block with all that the creation reads and leaves the choice between now and
    // later to FinishPipelineBuild. The description itself is not needed after the return, but the
    // module, layout and cache it names are.
    ErrorCode VkDeviceImpl::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out)
    {
        *out = nullptr;
        if (desc.layout == nullptr || desc.compute.module == nullptr)
            return ErrorCode::Unknown;
        StringView entry = ChooseEntryPoint(desc.compute);
        if (entry.Size() == 0)
            return ErrorCode::InvalidArgument;
        PipelineBuild* build = NewObject<PipelineBuild>(allocator);
        if (build == nullptr)
            return ErrorCode::Unknown;
        VkComputePipelineImpl* object = NewObject<VkComputePipelineImpl>(allocator);
        if (object == nullptr)
        {
            // The block does not belong to the object until FinishPipelineBuild, so up to that
            // point each failure has to free it here.
            DeleteObject(allocator, build);
            return ErrorCode::Unknown;
        }
        object->layout = desc.layout;
        build->isCompute = true;
        build->cache = CacheOf(desc.cache);
        build->stages.Add(VK_SHADER_STAGE_COMPUTE_BIT, desc.compute.module, entry);
        VkComputePipelineCreateInfo& info = build->compute;
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        // Copies the stage record by value; its name pointer still refers to the string in the
        // block's stage list, which lives as long as the block.
        info.stage = build->stages.stages[0];
        info.layout = object->VkLayout();
        return FinishPipelineBuild(*this, object, build, out);
    }

    // Checks its input before anything is allocated, then fills the block: stages, vertex input,
    // fixed-function state, and last the pipeline object. A missing layout or vertex module gives
    // Unknown, a missing entry point InvalidArgument.
    ErrorCode VkDeviceImpl::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out)
    {
        *out = nullptr;
        if (desc.layout == nullptr)
            return ErrorCode::Unknown;
        // A missing module is checked before an entry point is looked for in it.
        if (desc.vertex.module == nullptr)
            return ErrorCode::Unknown;
        StringView vertexEntry = ChooseEntryPoint(desc.vertex);
        if (vertexEntry.Size() == 0)
            return ErrorCode::InvalidArgument;
        StringView fragmentEntry;
        // A fragment stage that is announced must yield an entry point. If it has a name but no
        // module, it passes this check and is left out of the stages below.
        if (desc.hasFragment)
        {
            fragmentEntry = ChooseEntryPoint(desc.fragment);
            if (fragmentEntry.Size() == 0)
                return ErrorCode::InvalidArgument;
        }
        PipelineBuild* build = NewObject<PipelineBuild>(allocator);
        if (build == nullptr)
            return ErrorCode::Unknown;
        StageList& stages = build->stages;
        stages.Add(VK_SHADER_STAGE_VERTEX_BIT, desc.vertex.module, vertexEntry);
        if (desc.hasFragment && desc.fragment.module != nullptr)
            stages.Add(VK_SHADER_STAGE_FRAGMENT_BIT, desc.fragment.module, fragmentEntry);

        // Mask of the locations the vertex program reads. With a mask of 5 and attributes at
        // locations 0, 1 and 2, the attribute at 1 is dropped. Locations of 64 and above are
        // always kept: the mask cannot describe them, and shifting a 64-bit value that far is
        // undefined.
        const u64 vertexInputs = static_cast<const VkShaderModuleImpl*>(desc.vertex.module)->inputLocations;
        for (usize i = 0; i < desc.vertexBuffers.Size(); ++i)
        {
            const VertexBufferLayout& buffer = desc.vertexBuffers[i];
            // Added even when none of the buffer's attributes survive, so the binding number stays
            // equal to the buffer's index in the description.
            build->bindings.PushBack(VkVertexInputBindingDescription{
                static_cast<u32>(i), buffer.stride,
                buffer.stepMode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
            // A layout may describe attributes the vertex program does not read (a depth program over
            // the full mesh vertex): only those it reads are handed to the pipeline.
            for (const VertexAttribute& attribute : buffer.attributes)
                if (attribute.shaderLocation >= 64 || (vertexInputs >> attribute.shaderLocation & 1u) != 0)
                    build->attributes.PushBack(VkVertexInputAttributeDescription{
                        attribute.shaderLocation, static_cast<u32>(i), ToVkVertexFormat(attribute.format), attribute.offset});
        }
        // The array pointers are taken only now, after the last attribute was added, because
        // adding could still move them.
        VkPipelineVertexInputStateCreateInfo& vertexInput = build->vertexInput;
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vertexInput.vertexBindingDescriptionCount = static_cast<u32>(build->bindings.Size());
        vertexInput.pVertexBindingDescriptions = build->bindings.Data();
        vertexInput.vertexAttributeDescriptionCount = static_cast<u32>(build->attributes.Size());
        vertexInput.pVertexAttributeDescriptions = build->attributes.Data();
        build->assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        build->assembly.topology = ToVkTopology(desc.topology);

        // Without a fragment stage the colour targets are dropped, so the pipeline has no colour
        // attachments and must be used in rendering that has none, such as a depth pass.
        build->state.Fill(desc, desc.hasFragment ? desc.colorTargets : Span<const ColorTargetState>());
        VkGraphicsPipelineCreateInfo& info = build->graphics;
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = stages.count;
        // Points into the heap block and not at a local, as do the other pointers set here; a
        // queued creation reads them after this function has returned.
        info.pStages = stages.stages;
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &build->assembly;
        build->state.Apply(info, desc.hasDepthStencil);
        VkRenderPipelineImpl* object = NewObject<VkRenderPipelineImpl>(allocator);
        if (object == nullptr)
        {
            // Nothing else refers to the block yet, so it is freed here.
            DeleteObject(allocator, build);
            return ErrorCode::Unknown;
        }
        object->layout = desc.layout;
        info.layout = object->VkLayout();
        build->cache = CacheOf(desc.cache);
        return FinishPipelineBuild(*this, object, build, out);
    }

    // Goes through MakeGraphicsPipeline, so it is made before the call returns, whether deferral
    // is on or not. Devices without mesh shaders answer NotSupported before the description is
    // looked at.
    ErrorCode VkDeviceImpl::CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline** out)
    {
        *out = nullptr;
        if (!meshShader)
            return ErrorCode::NotSupported;
        if (desc.layout == nullptr)
            return ErrorCode::Unknown;
        StringView meshEntry = ChooseEntryPoint(desc.mesh);
        if (meshEntry.Size() == 0)
            return ErrorCode::InvalidArgument;
        // The stages, and the state below, can live on the stack since the creation finishes
        // within this call. Task, mesh and fragment together fill the list's three places.
        StageList stages;
        if (desc.hasTask && desc.task.module != nullptr)
            stages.Add(VK_SHADER_STAGE_TASK_BIT_EXT, desc.task.module, ChooseEntryPoint(desc.task));
        if (desc.mesh.module == nullptr)
            return ErrorCode::Unknown;
        stages.Add(VK_SHADER_STAGE_MESH_BIT_EXT, desc.mesh.module, meshEntry);
        if (desc.hasFragment && desc.fragment.module != nullptr)
            stages.Add(VK_SHADER_STAGE_FRAGMENT_BIT, desc.fragment.module, ChooseEntryPoint(desc.fragment));
        GraphicsState state;
        state.Fill(desc, desc.colorTargets);
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        // No vertex input or input assembly is set: a mesh pipeline generates its primitives in
        // the shader, and Vulkan ignores both.
        info.stageCount = stages.count;
        info.pStages = stages.stages;
        state.Apply(info, desc.hasDepthStencil);
        return MakeGraphicsPipeline<VkMeshPipelineImpl>(*this, desc.layout, desc.cache, info, out);
    }

    // Creates the pipeline at once from any number of stages and groups; it takes no part in the
    // deferral queue.
    ErrorCode VkDeviceImpl::CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline** out)
    {
        *out = nullptr;
        if (!rayTracing)
            return ErrorCode::NotSupported;
        if (desc.layout == nullptr)
            return ErrorCode::Unknown;
        core::Array<core::WideString> names;
        // Each stage below keeps a pointer into its name. Without the reserved room, a growing
        // array could move the strings and leave the earlier pointers dangling.
        names.Reserve(desc.stages.Size());
        core::Array<VkPipelineShaderStageCreateInfo> stages;
        for (const ShaderStageDesc& stage : desc.stages)
        {
            if (stage.module == nullptr)
                return ErrorCode::Unknown;
            names.PushBack(core::WideString(stage.entryPoint));
            VkPipelineShaderStageCreateInfo& info = stages.PushBack(VkPipelineShaderStageCreateInfo{});
            info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            // Whatever is none of the five named stages is taken as ray generation.
            info.stage = stage.stage == ShaderStage::ClosestHit     ? VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR
                         : stage.stage == ShaderStage::Miss         ? VK_SHADER_STAGE_MISS_BIT_KHR
                         : stage.stage == ShaderStage::AnyHit       ? VK_SHADER_STAGE_ANY_HIT_BIT_KHR
                         : stage.stage == ShaderStage::Intersection ? VK_SHADER_STAGE_INTERSECTION_BIT_KHR
                         : stage.stage == ShaderStage::Callable     ? VK_SHADER_STAGE_CALLABLE_BIT_KHR
                                                                    : VK_SHADER_STAGE_RAYGEN_BIT_KHR;
            info.module = static_cast<VkShaderModuleImpl*>(stage.module)->module;
            info.pName = names.Back().CStr();
        }
        core::Array<VkRayTracingShaderGroupCreateInfoKHR> groups;
        for (const RayTracingShaderGroup& group : desc.groups)
        {
            VkRayTracingShaderGroupCreateInfoKHR& info = groups.PushBack(VkRayTracingShaderGroupCreateInfoKHR{});
            info.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
            // Anything but the two hit-group types becomes a general group, the kind that holds a
            // ray generation, miss or callable shader.
            info.type = group.type == RayTracingGroupType::TrianglesHitGroup
                            ? VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR
                        : group.type == RayTracingGroupType::ProceduralHitGroup
                            ? VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR
                            : VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
            // These are indices into desc.stages, whose order the stage array keeps. They pass
            // through unchanged, so a slot a group does not use must already hold Vulkan's marker
            // for an unused shader.
            info.generalShader = group.generalShader;
            info.closestHitShader = group.closestHitShader;
            info.anyHitShader = group.anyHitShader;
            info.intersectionShader = group.intersectionShader;
        }
        // An extension function, so it is looked up through the device; null means that the device
        // does not offer it.
        auto create = reinterpret_cast<PFN_vkCreateRayTracingPipelinesKHR>(
            api->vkGetDeviceProcAddr(device, "vkCreateRayTracingPipelinesKHR"));
        if (create == nullptr)
            return ErrorCode::Unknown;
        VkRayTracingPipelineImpl* object = NewObject<VkRayTracingPipelineImpl>(allocator);
        if (object == nullptr)
            return ErrorCode::Unknown;
        object->layout = desc.layout;
        VkRayTracingPipelineCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
        info.stageCount = static_cast<u32>(stages.Size());
        info.pStages = stages.Data();
        info.groupCount = static_cast<u32>(groups.Size());
        info.pGroups = groups.Data();
        info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
        info.layout = object->VkLayout();
        // The null handle after the device is the deferred operation: without one, the driver
        // finishes the pipeline before it returns.
        return HandOut(allocator, object,
                       create(device, VK_NULL_HANDLE, CacheOf(desc.cache), 1, &info, nullptr, &object->pipeline), out);
    }

    // Copies the opaque handles of a run of groups, packed one after another, which a shader
    // binding table is built from. The span must hold groupCount times the device's handle size;
    // with 32-byte handles, three groups need 96 bytes.
    ErrorCode VkDeviceImpl::GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount, Span<u8> out)
    {
        if (!rayTracing)
            return ErrorCode::NotSupported;
        auto get = reinterpret_cast<PFN_vkGetRayTracingShaderGroupHandlesKHR>(
            api->vkGetDeviceProcAddr(device, "vkGetRayTracingShaderGroupHandlesKHR"));
        if (pipeline == nullptr || get == nullptr)
            return ErrorCode::Unknown;
        return get(device, static_cast<VkRayTracingPipelineImpl*>(pipeline)->pipeline, firstGroup, groupCount, out.Size(),
                   out.Data()) == VK_SUCCESS
                   ? ErrorCode::Ok
                   : ErrorCode::Unknown;
    }

    // The concrete type has to match what the Create call made, because DestroyPipeline casts to
    // it without a check and frees the object as that type.
    void VkDeviceImpl::DestroyRenderPipeline(RenderPipeline** object) { DestroyPipeline<VkRenderPipelineImpl>(*this, object); }
    void VkDeviceImpl::DestroyComputePipeline(ComputePipeline** object)
    {
        DestroyPipeline<VkComputePipelineImpl>(*this, object);
    }
    void VkDeviceImpl::DestroyMeshPipeline(MeshPipeline** object) { DestroyPipeline<VkMeshPipelineImpl>(*this, object); }
    void VkDeviceImpl::DestroyRayTracingPipeline(RayTracingPipeline** object)
    {
        DestroyPipeline<VkRayTracingPipelineImpl>(*this, object);
    }
} // namespace rhi::vulkan
