/*
 * Records GPU work into Vulkan command buffers and owns their reuse. A command pool hands out
 * command encoders and render bundle encoders; a command encoder lends its embedded render and
 * compute pass encoders, which write into the same command buffer, and finish gives the result
 * back to the pool for keeping until Reset. Barriers are derived from resource states through one
 * table, and each texture carries its tracked layouts, which passes, barriers and mipmap
 * generation update while recording. Draws and dispatches whose pipeline is not ready are left out
 * and counted.
 */
#include "VkCommands.h"

#include "VkObjects.h"

#include <cstring>

namespace rhi::vulkan
{
    // --- translations ---

    namespace
    {
        // What a compute or transfer queue may name in a barrier. StateToStageAccess ANDs these
        // masks in, since Vulkan rejects stages that the queue family does not support.
        constexpr VkPipelineStageFlags2 kComputeQueueStages = 0xF02217803ull;
        constexpr VkAccessFlags2 kComputeQueueAccess = 0x61F869ull;
        constexpr VkPipelineStageFlags2 kTransferQueueStages = 0x900017001ull;
        constexpr VkAccessFlags2 kTransferQueueAccess = 0x1F800ull;
        // Given to SetLayout as a count, it means every mip or every layer.
        constexpr u32 kAll = ~0u;

        struct StateRow
        {
            // One state bit with the stages that touch the resource in that state and the way they
            // access it. A state mask may match several rows.
            u32 bit;
            VkPipelineStageFlags2 stages;
            VkAccessFlags2 access;
        };
        // A state does not tell which shader stage uses the resource, so the graphics stages and
        // compute are all waited for.
        constexpr VkPipelineStageFlags2 kShaderStages =
            VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        // Depth can be tested and written before or after the fragment shader, so both stages
        // belong to each depth state.
        constexpr VkPipelineStageFlags2 kFragmentTests =
            VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
        // StateToStageAccess joins the rows whose bit is set. Present has no access flags because
        // the presentation engine sees to visibility itself. AccelStructRead names the build stage
        // beside the ray-tracing shaders, because a top-level build reads the bottom-level
        // structures. A state without a row here adds nothing to a barrier.
        constexpr StateRow kStateRows[] = {
            {ResourceState::VertexBuffer, VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT, VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT},
            {ResourceState::IndexBuffer, VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT, VK_ACCESS_2_INDEX_READ_BIT},
            {ResourceState::UniformBuffer, kShaderStages, VK_ACCESS_2_UNIFORM_READ_BIT},
            {ResourceState::ShaderRead, kShaderStages, VK_ACCESS_2_SHADER_READ_BIT},
            {ResourceState::Storage, kShaderStages, VK_ACCESS_2_SHADER_WRITE_BIT},
            {ResourceState::RenderTarget, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
             VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT},
            {ResourceState::DepthWrite, kFragmentTests,
             VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
            {ResourceState::DepthRead, kFragmentTests, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT},
            {ResourceState::IndirectArgument, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT},
            {ResourceState::CopySrc, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT},
            {ResourceState::CopyDst, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
            {ResourceState::Present, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0},
            {ResourceState::General, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
             VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
            {ResourceState::AccelStructRead,
             VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR | VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR,
             VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR},
            {ResourceState::AccelStructWrite, VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
             VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR},
        };

        // These three downcasts do not test for null, so each caller must have done it before.
        VkBuffer BufferOf(Buffer* buffer) { return static_cast<VkBufferImpl*>(buffer)->buffer; }
        VkTextureImpl* TextureOf(Texture* texture) { return static_cast<VkTextureImpl*>(texture); }
        VkQueryPool QueryPoolOf(QuerySet* set) { return static_cast<VkQuerySetImpl*>(set)->pool; }
        // Turns an unset mip count, layer count or extent of 0 into the 1 that Vulkan needs at
        // least.
        u32 Max1(u32 value) { return value == 0 ? 1 : value; }
        // The end of a mip or layer range; a count of ~0 (or one past the end) reaches the last.
        u32 RangeEnd(u32 base, u32 count, u32 total)
        {
            // A base past the end gives an empty range, so loops up to the result do not run; it
            // also keeps total - base below from wrapping around.
            if (base >= total)
                return base;
            // The count is compared with what is left, so base + count cannot overflow. With total
            // 10 and base 8, a count of 1 ends at 9 and a count of 5 ends at 10.
            return count == ~0u || count > total - base ? total : base + count;
        }
        // Size of the next smaller mip: rounded down, but at least 1, so 5 gives 2, then 1, then 1
        // again.
        u32 Half(u32 value) { return value / 2 == 0 ? 1 : value / 2; }

        // Covers one mip level and the layers from 0 up to the given count. Callers with another
        // range overwrite subresourceRange afterwards, as barrier does.
        VkImageMemoryBarrier2 ImageBarrier(VkImage image, VkImageAspectFlags aspect, u32 mip, u32 layers,
                                           VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                                           VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess,
                                           VkImageLayout oldLayout, VkImageLayout newLayout)
        {
            VkImageMemoryBarrier2 barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
            barrier.srcStageMask = srcStage;
            barrier.srcAccessMask = srcAccess;
            barrier.dstStageMask = dstStage;
            barrier.dstAccessMask = dstAccess;
            barrier.oldLayout = oldLayout;
            barrier.newLayout = newLayout;
            // Ignored on both sides: the image stays with its queue family and no ownership is
            // transferred.
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = {aspect, mip, 1, 0, layers};
            return barrier;
        }

        // The barriers of one call take effect together, so count must match the array.
        void ImageBarriers(const VkApi* api, VkCommandBuffer commandBuffer, const VkImageMemoryBarrier2* barriers, u32 count)
        {
            VkDependencyInfo dependency{};
            dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
            dependency.imageMemoryBarrierCount = count;
            dependency.pImageMemoryBarriers = barriers;
            api->vkCmdPipelineBarrier2(commandBuffer, &dependency);
        }

        VkBufferImageCopy ToBufferImageCopy(const BufferTextureCopy& region, TextureFormat format, bool packedHeight)
        {
            VkBufferImageCopy copy{};
            copy.bufferOffset = region.bufferOffset;
            // Vulkan counts the row length in texels while the region gives bytes.
            copy.bufferRowLength = CopyRowLength(region.bytesPerRow, format);
            // For formats where FormatBytesPerPixel gives 0, uploads pass 0, which Vulkan reads as
            // rows packed to the height of the copy. Otherwise rowsPerImage goes through
            // unchanged, and a 0 there means the same.
            copy.bufferImageHeight = packedHeight && FormatBytesPerPixel(format) == 0 ? 0 : region.rowsPerImage;
            // One array layer per copy; a texture array needs a call for each layer.
            copy.imageSubresource = {FormatAspect(format), region.mipLevel, region.arrayLayer, 1};
            copy.imageOffset = {region.originX, region.originY, region.originZ};
            copy.imageExtent = {region.width, region.height, CopyDepth(region.depth)};
            return copy;
        }

        VkAttachmentLoadOp ToVkLoadOp(LoadOp op)
        {
            switch (op)
            {
                case LoadOp::Load: return VK_ATTACHMENT_LOAD_OP_LOAD;
                case LoadOp::DontCare: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
                // Any other value clears, so a new LoadOp without a case of its own would wipe the
                // attachment.
                default: return VK_ATTACHMENT_LOAD_OP_CLEAR;
            }
        }
        VkAttachmentStoreOp ToVkStoreOp(StoreOp op)
        {
            // Whatever is not Store lets the driver drop the contents after the pass.
            return op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        }

        // The Vulkan viewport of a device-layer one: flipped so that y grows downwards as on the other backends.
        VkViewport FlippedViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth)
        {
            // A negative height flips y, and the origin moves to the lower edge to match: y 0 with
            // height 600 becomes y 600 with height -600, covering the same pixels.
            return VkViewport{x, y + height, width, -height, minDepth, maxDepth};
        }

        VkPipelineLayout LayoutOf(const VkPipelineData* pipeline)
        {
            // A null pipeline gives a null layout, which BindSet and PushConstants take as the
            // sign to record nothing.
            return pipeline != nullptr ? pipeline->VkLayout() : VK_NULL_HANDLE;
        }

        // The commands render passes and bundles share, on one command buffer.
        void BindVertexBuffer(const VkApi* api, VkCommandBuffer commandBuffer, u32 slot, Buffer* buffer, u64 offset)
        {
            // A null buffer leaves the slot's earlier binding in place.
            if (buffer == nullptr)
                return;
            VkBuffer handle = BufferOf(buffer);
            api->vkCmdBindVertexBuffers(commandBuffer, slot, 1, &handle, &offset);
        }
        void BindIndexBuffer(const VkApi* api, VkCommandBuffer commandBuffer, Buffer* buffer, IndexFormat format, u64 offset)
        {
            if (buffer != nullptr)
                api->vkCmdBindIndexBuffer(commandBuffer, BufferOf(buffer), offset,
                                          format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
        }
        bool BindSet(const VkApi* api, VkCommandBuffer commandBuffer, VkPipelineBindPoint point, VkPipelineLayout layout,
                     u32 index, BindGroup* group, Span<const u32> offsets)
        {
            // Sets are bound against a pipeline layout, so a pipeline must have been set first.
            // The result tells the caller whether a bind was recorded, and thus whether to count
            // it.
            if (group == nullptr || layout == VK_NULL_HANDLE)
                return false;
            VkDescriptorSet set = static_cast<VkBindGroupImpl*>(group)->set;
            // One set per call; the offsets are used up by its dynamic buffers in binding order,
            // and their number must match.
            api->vkCmdBindDescriptorSets(commandBuffer, point, layout, index, 1, &set, static_cast<u32>(offsets.Size()),
                                         offsets.Data());
            return true;
        }
        void PushConstants(const VkApi* api, VkCommandBuffer commandBuffer, VkPipelineLayout layout, u32 stages,
                           u32 offset, u32 size, const void* data)
        {
            // Without a layout the constants are dropped, so they have to be set again once a
            // pipeline is bound.
            if (layout != VK_NULL_HANDLE)
                api->vkCmdPushConstants(commandBuffer, layout, ToVkShaderStages(stages), offset, size, data);
        }
        void DrawIndirect(const VkApi* api, VkCommandBuffer commandBuffer, bool indexed, Buffer* buffer, u64 offset,
                          u32 drawCount, u32 stride)
        {
            if (buffer == nullptr)
                return;
            // A stride of 0 stands for tightly packed commands: an indexed draw command has five
            // 32-bit fields, 20 bytes, and a plain one has four, 16 bytes.
            if (indexed)
                api->vkCmdDrawIndexedIndirect(commandBuffer, BufferOf(buffer), offset, drawCount, stride == 0 ? 20 : stride);
            else
                api->vkCmdDrawIndirect(commandBuffer, BufferOf(buffer), offset, drawCount, stride == 0 ? 16 : stride);
        }
    } // namespace

    // Turns a mask of resource states into the stages and accesses of one side of a barrier,
    // limited to what the queue supports. VertexBuffer on a compute queue shows the last step: its
    // vertex input stage and its read access are both masked away, the stages are 0 and become
    // ALL_COMMANDS, and the access stays 0.
    StageAccess StateToStageAccess(u32 state, QueueType queue)
    {
        StageAccess result;
        for (const StateRow& row : kStateRows)
            if (state & row.bit)
            {
                result.stages |= row.stages;
                result.access |= row.access;
            }
        // A state that matches no row waits for nothing and has no access to make visible.
        if (result.stages == 0)
            result.stages = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
        if (queue == QueueType::Compute)
        {
            result.stages &= kComputeQueueStages;
            result.access &= kComputeQueueAccess;
        }
        else if (queue == QueueType::Transfer)
        {
            result.stages &= kTransferQueueStages;
            result.access &= kTransferQueueAccess;
        }
        // The queue mask can remove every stage. Falling back to all commands keeps the
        // dependency, at the price of a wider wait than needed.
        if (result.stages == 0)
            result.stages = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        return result;
    }

    // An image has one layout at a time, so with several bits set the first test that matches
    // decides. ShaderRead together with CopySrc, for example, gives the shader layout; changing
    // the order changes such mixed states.
    VkImageLayout StateToImageLayout(u32 state, TextureFormat format)
    {
        if (state & ResourceState::Present)
            return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        if (state & ResourceState::RenderTarget)
            return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        if (state & ResourceState::DepthWrite)
            return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // Stands before ShaderRead, so a depth texture that is tested and sampled at once gets the
        // read-only layout that allows both.
        if (state & ResourceState::DepthRead)
            return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        if (state & ResourceState::ShaderRead)
            return IsDepthFormat(format) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                         : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        if (state & ResourceState::Storage)
            return VK_IMAGE_LAYOUT_GENERAL;
        if (state & ResourceState::CopySrc)
            return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        if (state & ResourceState::CopyDst)
            return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        if (state & ResourceState::General)
            return VK_IMAGE_LAYOUT_GENERAL;
        // As the new layout of a barrier this is not allowed in Vulkan, so the after state has to
        // name a real use.
        return VK_IMAGE_LAYOUT_UNDEFINED;
    }

    // Combined depth-stencil formats yield both aspects, which Vulkan expects in layout
    // transitions of such images.
    VkImageAspectFlags FormatAspect(TextureFormat format)
    {
        switch (format)
        {
            case TextureFormat::Depth16Unorm:
            case TextureFormat::Depth24Plus:
            case TextureFormat::Depth32Float: return VK_IMAGE_ASPECT_DEPTH_BIT;
            case TextureFormat::Depth24PlusStencil8:
            case TextureFormat::Depth32FloatStencil8: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
            case TextureFormat::Stencil8: return VK_IMAGE_ASPECT_STENCIL_BIT;
            default: return VK_IMAGE_ASPECT_COLOR_BIT;
        }
    }

    VkPipelineStageFlags UploadReaderStages(bool rayTracing)
    {
        // The ray-tracing stage may be named just where the device has that feature enabled, so
        // the caller has to say so.
        return VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
               (rayTracing ? VkPipelineStageFlags(VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR) : 0u);
    }

    u32 CopyRowLength(u32 bytesPerRow, TextureFormat format)
    {
        u32 texel = FormatBytesPerPixel(format);
        // Example: 1024 bytes per row at 4 bytes per texel give 256 texels. A result of 0 tells
        // Vulkan that the rows are tightly packed, which is also the answer for formats without a
        // size per texel.
        return bytesPerRow == 0 || texel == 0 ? 0 : bytesPerRow / texel;
    }

    // --- command pool ---

    VkCommandPoolImpl::VkCommandPoolImpl(VkDeviceImpl* device)
        : owner(device), statistics(&device->statistics), api(device->api), device(device->device),
          allocator(device->allocator)
    {
    }

    VkCommandPoolImpl::~VkCommandPoolImpl() { Release(); }

    ErrorCode VkCommandPoolImpl::Initialize(QueueType type)
    {
        queueType = type;
        // A negative result means that the adapter has no family for this queue type.
        i32 found = owner->adapter->FindQueueFamily(type);
        if (found < 0)
            return ErrorCode::Unknown;
        family = static_cast<u32>(found);
        // Bundles carry statistics only where the device lets queries be inherited at all.
        pipelineStatisticsFlags = owner->limits.pipelineStatisticsQueries && owner->limits.inheritedQueries ? 0x4C7u : 0u;
        VkCommandPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // The buffers are short-lived, and without the flag for single resets they return to the
        // initial state just through a reset of the whole pool.
        info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        info.queueFamilyIndex = family;
        if (api->vkCreateCommandPool(device, &info, nullptr, &pool) != VK_SUCCESS)
        {
            // Kept null on failure so that Release does not destroy a pool that does not exist.
            pool = VK_NULL_HANDLE;
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }

    // Deletes the wrapper objects, then the pool. Destroying the pool frees its command buffers in
    // one go, so the lists of raw handles are simply emptied. The GPU must be done with the
    // buffers by then. A second call finds empty lists and a null pool.
    void VkCommandPoolImpl::Release()
    {
        for (VkCommandBufferImpl* buffer : finishedBuffers)
            DeleteObject(allocator, buffer);
        for (VkRenderBundleEncoderImpl* encoder : bundleEncoders)
            DeleteObject(allocator, encoder);
        finishedBuffers.Clear();
        bundleEncoders.Clear();
        freePrimary.Clear();
        freeSecondary.Clear();
        usedSecondary.Clear();
        if (pool != VK_NULL_HANDLE)
            api->vkDestroyCommandPool(device, pool, nullptr);
        pool = VK_NULL_HANDLE;
    }

    ErrorCode VkDeviceImpl::createCommandPool(QueueType type, CommandPool** out)
    {
        *out = nullptr;
        VkCommandPoolImpl* pool = NewObject<VkCommandPoolImpl>(allocator, this);
        if (pool == nullptr)
            return ErrorCode::Unknown;
        // Initialize may have failed before the Vulkan pool was made; the destructor copes with
        // that through the null check in Release.
        if (pool->Initialize(type) != ErrorCode::Ok)
        {
            DeleteObject(allocator, pool);
            return ErrorCode::Unknown;
        }
        *out = pool;
        return ErrorCode::Ok;
    }

    void VkDeviceImpl::destroyCommandPool(CommandPool** object)
    {
        // Deletion runs Release, so command buffers and bundles that came from this pool die with
        // it.
        DeleteObject(allocator, static_cast<VkCommandPoolImpl*>(Take(object)));
    }

    // Makes one new buffer and is the fallback when the free lists are empty. Failure is a null
    // handle, which both callers test for.
    VkCommandBuffer VkCommandPoolImpl::AllocateBuffer(VkCommandBufferLevel level)
    {
        VkCommandBufferAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        info.commandPool = pool;
        info.level = level;
        info.commandBufferCount = 1;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        if (api->vkAllocateCommandBuffers(device, &info, &buffer) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        return buffer;
    }

    ErrorCode VkCommandPoolImpl::createCommandEncoder(CommandEncoder** out)
    {
        *out = nullptr;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        // Handles in freePrimary come from Reset, which has reset the whole pool, so they can be
        // begun again at once.
        if (!freePrimary.IsEmpty())
        {
            buffer = freePrimary.Back();
            freePrimary.PopBack();
        }
        else
            buffer = AllocateBuffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        if (buffer == VK_NULL_HANDLE)
            return ErrorCode::Unknown;
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        // Each recording is submitted once; using the commands again means recording them anew.
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        api->vkBeginCommandBuffer(buffer, &begin);
        VkCommandEncoderImpl* encoder = NewObject<VkCommandEncoderImpl>(allocator, buffer, this);
        if (encoder == nullptr)
        {
            // A begun buffer of a transient pool cannot be begun again before the pool is reset: it stays
            // out of reuse until the pool is destroyed, like the buffer of an unfinished encoder.
            api->vkEndCommandBuffer(buffer);
            return ErrorCode::Unknown;
        }
        *out = encoder;
        return ErrorCode::Ok;
    }

    void VkCommandPoolImpl::destroyCommandEncoder(CommandEncoder** encoder)
    {
        // Deleting an encoder does not return its command buffer. The buffer comes back through
        // finishedBuffers, so just those that went through finish are reused.
        DeleteObject(allocator, static_cast<VkCommandEncoderImpl*>(Take(encoder)));
    }

    // Recycles everything recorded since the last reset. The GPU must have finished with these
    // buffers, and pointers to command buffers, bundle encoders and bundles obtained from this
    // pool are dead afterwards.
    void VkCommandPoolImpl::Reset()
    {
        for (VkCommandBufferImpl* buffer : finishedBuffers)
        {
            // The raw handle is saved before its wrapper is deleted.
            freePrimary.PushBack(buffer->commandBuffer);
            DeleteObject(allocator, buffer);
        }
        finishedBuffers.Clear();
        // Bundles belong to their encoders, so they disappear here together.
        for (VkRenderBundleEncoderImpl* encoder : bundleEncoders)
            DeleteObject(allocator, encoder);
        bundleEncoders.Clear();
        for (VkCommandBuffer buffer : usedSecondary)
            freeSecondary.PushBack(buffer);
        usedSecondary.Clear();
        // Comes after the sorting of the handles, but before any of them can be begun again, so
        // everything in the free lists is back in the initial state. Flag 0 lets the pool keep its
        // memory for the next round.
        api->vkResetCommandPool(device, pool, 0);
    }

    VkCommandBuffer VkCommandPoolImpl::AcquireSecondary()
    {
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        if (!freeSecondary.IsEmpty())
        {
            buffer = freeSecondary.Back();
            freeSecondary.PopBack();
        }
        else
            buffer = AllocateBuffer(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
        // Noted as used right away, so the buffer comes back at the next Reset even if making its
        // encoder fails.
        if (buffer != VK_NULL_HANDLE)
            usedSecondary.PushBack(buffer);
        return buffer;
    }

    // Starts a secondary command buffer that can be replayed in later render passes. It inherits
    // no pipeline, bindings or viewport from the pass, so all of that has to be recorded in the
    // bundle, and the formats and sample count given here must match the pass that executes it.
    RenderBundleEncoder* VkCommandPoolImpl::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        VkCommandBuffer buffer = AcquireSecondary();
        if (buffer == VK_NULL_HANDLE)
            return nullptr;
        VkFormat colors[kMaxColorAttachments] = {};
        // Formats beyond kMaxColorAttachments are dropped, as beginRenderPass does with
        // attachments.
        u32 colorCount = desc.colorFormatCount < kMaxColorAttachments ? desc.colorFormatCount : kMaxColorAttachments;
        for (u32 i = 0; i < colorCount; ++i)
            colors[i] = ToVkFormat(desc.colorFormats[i]);
        VkCommandBufferInheritanceRenderingInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
        rendering.colorAttachmentCount = colorCount;
        rendering.pColorAttachmentFormats = colors;
        // Depth and stencil are declared apart, because a format may have one without the other;
        // an undefined format says that the pass has no such attachment.
        rendering.depthAttachmentFormat = IsDepthFormat(desc.depthStencilFormat) ? ToVkFormat(desc.depthStencilFormat)
                                                                                 : VK_FORMAT_UNDEFINED;
        rendering.stencilAttachmentFormat =
            HasStencil(desc.depthStencilFormat) ? ToVkFormat(desc.depthStencilFormat) : VK_FORMAT_UNDEFINED;
        rendering.rasterizationSamples = ToVkSampleCount(desc.sampleCount);
        VkCommandBufferInheritanceInfo inheritance{};
        inheritance.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        inheritance.pNext = &rendering;
        // A statistics query running in the primary buffer has to be covered by these flags when
        // the bundle is executed.
        inheritance.pipelineStatistics = pipelineStatisticsFlags;
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        // A bundle may be executed any number of times until its pool is reset, also several times in one
        // call, which Vulkan allows only for buffers recorded for simultaneous use.
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT | VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT |
                      VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
        begin.pInheritanceInfo = &inheritance;
        api->vkBeginCommandBuffer(buffer, &begin);
        // Viewport and scissor are dynamic state that is not inherited, so they are recorded into
        // the bundle itself when the description sets them.
        if (desc.SetsViewport())
        {
            VkViewport viewport = FlippedViewport(static_cast<f32>(desc.viewportX), static_cast<f32>(desc.viewportY),
                                                  static_cast<f32>(desc.viewportWidth),
                                                  static_cast<f32>(desc.viewportHeight), 0.0f, 1.0f);
            VkRect2D scissor{{desc.viewportX, desc.viewportY}, {desc.viewportWidth, desc.viewportHeight}};
            api->vkCmdSetViewport(buffer, 0, 1, &viewport);
            api->vkCmdSetScissor(buffer, 0, 1, &scissor);
        }
        VkRenderBundleEncoderImpl* encoder = NewObject<VkRenderBundleEncoderImpl>(allocator, api, buffer, allocator, owner);
        if (encoder == nullptr)
        {
            // The buffer stays in usedSecondary and is reusable after the next Reset.
            api->vkEndCommandBuffer(buffer);
            return nullptr;
        }
        // The pool owns the encoder and the encoder owns its bundle; both live until Reset or
        // Release.
        bundleEncoders.PushBack(encoder);
        return encoder;
    }

    // --- render bundles ---

    VkRenderBundleEncoderImpl::~VkRenderBundleEncoderImpl() { DeleteObject(m_allocator, m_bundle); }

    void VkRenderBundleEncoderImpl::setPipeline(RenderPipeline* pipeline)
    {
        m_pipeline = pipeline;
        auto* made = static_cast<VkRenderPipelineImpl*>(pipeline);
        // A pipeline that is not ready, or that the device does not admit, is not bound. While
        // m_unready is set, bind groups and push constants are skipped and draws are counted as
        // left out. Setting another pipeline decides anew.
        m_unready = pipeline != nullptr && (!made->Ready() || (m_owner != nullptr && !m_owner->AdmitDraws(*made)));
        if (pipeline != nullptr && !m_unready)
            m_api->vkCmdBindPipeline(m_commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                     static_cast<VkRenderPipelineImpl*>(pipeline)->pipeline);
        ++m_pipelineBinds;
    }
    void VkRenderBundleEncoderImpl::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        // The CPU driver reads the bound pipeline's shaders at a set's bind: with none bound it is left out.
        if (m_unready)
            return;
        // The layout comes from the pipeline set last, so setPipeline has to come before
        // setBindGroup; without one nothing is bound or counted.
        if (BindSet(m_api, m_commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                    LayoutOf(static_cast<VkRenderPipelineImpl*>(m_pipeline)), index, group, dynamicOffsets))
            ++m_bindGroupBinds;
    }
    void VkRenderBundleEncoderImpl::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        // No pipeline is bound in this state, and whatever the constants would feed is left out
        // too.
        if (m_unready)
            return;
        PushConstants(m_api, m_commandBuffer, LayoutOf(static_cast<VkRenderPipelineImpl*>(m_pipeline)), stages, offset,
                      size, data);
    }
    void VkRenderBundleEncoderImpl::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        BindVertexBuffer(m_api, m_commandBuffer, slot, buffer, offset);
    }
    void VkRenderBundleEncoderImpl::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        BindIndexBuffer(m_api, m_commandBuffer, buffer, format, offset);
    }
    void VkRenderBundleEncoderImpl::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        // Drawing without a bound pipeline is invalid in Vulkan. The skipped draw is counted
        // instead, so that the pass executing the bundle can report it.
        if (m_unready)
        {
            m_leftOut += 1;
            return;
        }
        m_api->vkCmdDraw(m_commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
        ++m_draws;
    }
    void VkRenderBundleEncoderImpl::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                                u32 firstInstance)
    {
        // Same rule as draw: one call counts as one, whatever its instance count.
        if (m_unready)
        {
            m_leftOut += 1;
            return;
        }
        m_api->vkCmdDrawIndexed(m_commandBuffer, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        ++m_draws;
    }
    void VkRenderBundleEncoderImpl::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        // An indirect call stands for drawCount draws, so that number is added both here and to
        // m_draws below.
        if (m_unready)
        {
            m_leftOut += drawCount;
            return;
        }
        DrawIndirect(m_api, m_commandBuffer, false, buffer, offset, drawCount, stride);
        m_draws += drawCount;
    }
    void VkRenderBundleEncoderImpl::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        // Skipped calls count with their full drawCount, as in drawIndirect.
        if (m_unready)
        {
            m_leftOut += drawCount;
            return;
        }
        DrawIndirect(m_api, m_commandBuffer, true, buffer, offset, drawCount, stride);
        m_draws += drawCount;
    }

    RenderBundle* VkRenderBundleEncoderImpl::finish()
    {
        // A second call returns the same bundle, or null if it could not be allocated, and does
        // not end the command buffer twice, which Vulkan forbids.
        if (m_finished)
            return m_bundle;
        m_finished = true;
        m_api->vkEndCommandBuffer(m_commandBuffer);
        m_bundle = NewObject<VkRenderBundleImpl>(m_allocator);
        if (m_bundle != nullptr)
        {
            // The counters are copied into the bundle because the device statistics are raised at
            // each execution, not while recording.
            m_bundle->draws = m_draws;
            m_bundle->pipelineBinds = m_pipelineBinds;
            m_bundle->bindGroupBinds = m_bindGroupBinds;
            m_bundle->leftOut = m_leftOut;
            m_bundle->commandBuffer = m_commandBuffer;
        }
        return m_bundle;
    }

    // --- render pass ---

    VkPipelineLayout VkRenderPassEncoderImpl::BoundLayout() const
    {
        // setPipeline and setMeshPipeline each clear the other's pointer, so at most one is set.
        // With neither, the layout is null and binds record nothing.
        if (renderPipeline != nullptr)
            return LayoutOf(static_cast<VkRenderPipelineImpl*>(renderPipeline));
        return LayoutOf(static_cast<VkMeshPipelineImpl*>(meshPipeline));
    }

    void VkRenderPassEncoderImpl::setPipeline(RenderPipeline* pipeline)
    {
        renderPipeline = pipeline;
        meshPipeline = nullptr;
        auto* made = static_cast<VkRenderPipelineImpl*>(pipeline);
        // Works like the bundle encoder's setPipeline: an unready pipeline stays unbound, and
        // binds and draws are skipped until another one is set.
        unready = pipeline != nullptr && (!made->Ready() || (owner != nullptr && !owner->AdmitDraws(*made)));
        if (pipeline != nullptr && !unready)
            api->vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                   static_cast<VkRenderPipelineImpl*>(pipeline)->pipeline);
        VkDeviceImpl::AddStatistic(statistics->pipelineBinds, 1);
    }
    void VkRenderPassEncoderImpl::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        // The CPU driver reads the bound pipeline's shaders at a set's bind: with none bound it is left out.
        if (unready)
            return;
        if (BindSet(api, commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, BoundLayout(), index, group, dynamicOffsets))
            VkDeviceImpl::AddStatistic(statistics->bindGroupBinds, 1);
    }
    void VkRenderPassEncoderImpl::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        // Skipped constants are not kept for later: after a ready pipeline is set they must be
        // given again.
        if (unready)
            return;
        PushConstants(api, commandBuffer, BoundLayout(), stages, offset, size, data);
    }
    void VkRenderPassEncoderImpl::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        // Not tied to the pipeline, so it is recorded even while unready is set.
        BindVertexBuffer(api, commandBuffer, slot, buffer, offset);
    }
    void VkRenderPassEncoderImpl::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        BindIndexBuffer(api, commandBuffer, buffer, format, offset);
    }
    void VkRenderPassEncoderImpl::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        // leftOut points to the command encoder's counter, which its render and compute passes
        // share.
        if (unready)
        {
            *leftOut += 1;
            return;
        }
        api->vkCmdDraw(commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
        VkDeviceImpl::AddStatistic(statistics->draws, 1);
    }
    void VkRenderPassEncoderImpl::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                              u32 firstInstance)
    {
        // As in draw, the skipped call adds one to the encoder's count and nothing to the
        // statistics.
        if (unready)
        {
            *leftOut += 1;
            return;
        }
        api->vkCmdDrawIndexed(commandBuffer, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        VkDeviceImpl::AddStatistic(statistics->draws, 1);
    }
    void VkRenderPassEncoderImpl::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        // Counts drawCount commands, the same unit that the statistics use below.
        if (unready)
        {
            *leftOut += drawCount;
            return;
        }
        DrawIndirect(api, commandBuffer, false, buffer, offset, drawCount, stride);
        VkDeviceImpl::AddStatistic(statistics->draws, drawCount);
    }
    void VkRenderPassEncoderImpl::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        // One indexed indirect call may stand for many draws, hence drawCount and not 1.
        if (unready)
        {
            *leftOut += drawCount;
            return;
        }
        DrawIndirect(api, commandBuffer, true, buffer, offset, drawCount, stride);
        VkDeviceImpl::AddStatistic(statistics->draws, drawCount);
    }
    void VkRenderPassEncoderImpl::setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth)
    {
        // Callers give the rectangle with y growing downwards in the shared convention, and the
        // flip is applied here.
        VkViewport viewport = FlippedViewport(x, y, width, height, minDepth, maxDepth);
        api->vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    }
    void VkRenderPassEncoderImpl::setScissor(i32 x, i32 y, u32 width, u32 height)
    {
        // Scissors are in framebuffer pixels and need no flip: the flipped viewport still covers
        // the rows from y to y + height.
        VkRect2D scissor{{x, y}, {width, height}};
        api->vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
    }
    void VkRenderPassEncoderImpl::setBlendConstants(f32 r, f32 g, f32 b, f32 a)
    {
        const f32 constants[4] = {r, g, b, a};
        api->vkCmdSetBlendConstants(commandBuffer, constants);
    }
    void VkRenderPassEncoderImpl::setStencilReference(u32 reference)
    {
        // One reference value serves front and back faces.
        api->vkCmdSetStencilReference(commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    }
    // Replays recorded bundles. The pass must have been begun for secondary command buffers, with
    // contents set to 1 in its description, because Vulkan does not let vkCmdExecuteCommands run
    // in a pass begun for inline commands.
    void VkRenderPassEncoderImpl::executeBundles(Span<RenderBundle* const> bundles)
    {
        if (bundles.Size() == 0)
            return;
        core::Array<VkCommandBuffer> buffers;
        buffers.Reserve(bundles.Size());
        for (RenderBundle* bundle : bundles)
        {
            auto* impl = static_cast<VkRenderBundleImpl*>(bundle);
            // Null entries are passed over, so a bundle that could not be created does not stop
            // the others.
            if (impl == nullptr)
                continue;
            buffers.PushBack(impl->commandBuffer);
            *leftOut += impl->leftOut;
            // Added for each execution: a bundle with 100 draws that is listed twice raises the
            // count by 200.
            VkDeviceImpl::AddStatistic(statistics->draws, static_cast<i64>(impl->draws));
            VkDeviceImpl::AddStatistic(statistics->pipelineBinds, static_cast<i64>(impl->pipelineBinds));
            VkDeviceImpl::AddStatistic(statistics->bindGroupBinds, static_cast<i64>(impl->bindGroupBinds));
        }
        // When every entry was null nothing is left, and Vulkan does not accept a count of 0.
        if (!buffers.IsEmpty())
            api->vkCmdExecuteCommands(commandBuffer, static_cast<u32>(buffers.Size()), buffers.Data());
    }
    void VkRenderPassEncoderImpl::writeTimestamp(QuerySet* querySet, u32 index)
    {
        // The bottom of the pipe makes the time stamp wait until the commands before it have
        // completed.
        if (querySet != nullptr)
            api->vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, QueryPoolOf(querySet), index);
    }
    void VkRenderPassEncoderImpl::beginOcclusionQuery(QuerySet* querySet, u32 index)
    {
        // Without the precise flag the result tells whether samples passed, but a nonzero value
        // need not be the exact number.
        if (querySet != nullptr)
            api->vkCmdBeginQuery(commandBuffer, QueryPoolOf(querySet), index, 0);
    }
    void VkRenderPassEncoderImpl::endOcclusionQuery(QuerySet* querySet, u32 index)
    {
        // Must name the same set and index as the matching begin, and both must lie in the same
        // pass.
        if (querySet != nullptr)
            api->vkCmdEndQuery(commandBuffer, QueryPoolOf(querySet), index);
    }
    void VkRenderPassEncoderImpl::End()
    {
        // The encoder object is used again for the next pass, so the pipeline pointers are
        // cleared; otherwise a bind group set early in that pass would take its layout from an old
        // pipeline.
        api->vkCmdEndRendering(commandBuffer);
        renderPipeline = nullptr;
        meshPipeline = nullptr;
        unready = false;
    }

    void VkRenderPassEncoderImpl::setMeshPipeline(MeshPipeline* pipeline)
    {
        meshPipeline = pipeline;
        renderPipeline = nullptr;
        // Mesh pipelines go through no readiness test here, so a flag left by an unready render
        // pipeline has to be cleared, or the binds that follow would be skipped.
        unready = false;
        if (pipeline != nullptr)
            api->vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                   static_cast<VkMeshPipelineImpl*>(pipeline)->pipeline);
        VkDeviceImpl::AddStatistic(statistics->pipelineBinds, 1);
    }

    namespace
    {
        template <class F>
        F LookUp(const VkApi* api, VkDevice device, F& cached, const char* name)
        {
            // Extension functions are fetched by name at their first use and kept in the member
            // passed as cached. A null answer is not remembered, so the next call asks again.
            if (cached == nullptr)
                cached = reinterpret_cast<F>(api->vkGetDeviceProcAddr(device, name));
            return cached;
        }
    } // namespace

    void VkRenderPassEncoderImpl::drawMeshTasks(u32 x, u32 y, u32 z)
    {
        // On a device without mesh shaders the lookup gives null, and the call neither records nor
        // counts anything.
        if (auto call = LookUp(api, device, drawMeshTasksFn, "vkCmdDrawMeshTasksEXT"))
        {
            call(commandBuffer, x, y, z);
            VkDeviceImpl::AddStatistic(statistics->draws, 1);
        }
    }
    void VkRenderPassEncoderImpl::drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (auto call = LookUp(api, device, drawMeshTasksIndirectFn, "vkCmdDrawMeshTasksIndirectEXT"))
        {
            // A packed mesh task command is three 32-bit group counts, 12 bytes.
            if (buffer != nullptr)
                call(commandBuffer, BufferOf(buffer), offset, drawCount, stride == 0 ? 12 : stride);
            VkDeviceImpl::AddStatistic(statistics->draws, drawCount);
        }
    }
    void VkRenderPassEncoderImpl::drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer,
                                                             u64 countOffset, u32 maxDrawCount, u32 stride)
    {
        if (auto call = LookUp(api, device, drawMeshTasksIndirectCountFn, "vkCmdDrawMeshTasksIndirectCountEXT"))
        {
            if (buffer != nullptr && countBuffer != nullptr)
                call(commandBuffer, BufferOf(buffer), offset, BufferOf(countBuffer), countOffset, maxDrawCount,
                     stride == 0 ? 12 : stride);
            // The real number is read from the count buffer by the GPU and is unknown while
            // recording, so the upper limit goes into the statistics.
            VkDeviceImpl::AddStatistic(statistics->draws, maxDrawCount);
        }
    }

    // --- compute pass ---

    void VkComputePassEncoderImpl::setPipeline(ComputePipeline* bound)
    {
        pipeline = bound;
        auto* made = static_cast<VkComputePipelineImpl*>(bound);
        // Same readiness rule as for render pipelines: while the flag is set, bind groups,
        // constants and dispatches are left out.
        unready = bound != nullptr && (!made->Ready() || (owner != nullptr && !owner->AdmitDraws(*made)));
        if (bound != nullptr && !unready)
            api->vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE,
                                   static_cast<VkComputePipelineImpl*>(bound)->pipeline);
        VkDeviceImpl::AddStatistic(statistics->pipelineBinds, 1);
    }
    void VkComputePassEncoderImpl::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        // As in the render pass, a set is not bound when the pipeline itself was left unbound.
        if (unready)
            return;
        // Compute has a bind point of its own, so sets bound for graphics are not seen here and
        // are not disturbed.
        if (BindSet(api, commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE,
                    LayoutOf(static_cast<VkComputePipelineImpl*>(pipeline)), index, group, dynamicOffsets))
            VkDeviceImpl::AddStatistic(statistics->bindGroupBinds, 1);
    }
    void VkComputePassEncoderImpl::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (unready)
            return;
        // Uses the layout of the pipeline set last; after End that is null and nothing is pushed.
        PushConstants(api, commandBuffer, LayoutOf(static_cast<VkComputePipelineImpl*>(pipeline)), stages, offset, size,
                      data);
    }
    void VkComputePassEncoderImpl::dispatch(u32 x, u32 y, u32 z)
    {
        if (unready)
        {
            // The parentheses can be spared: this raises the encoder's shared counter, not the
            // pointer.
            ++*leftOut;
            return;
        }
        api->vkCmdDispatch(commandBuffer, x, y, z);
        VkDeviceImpl::AddStatistic(statistics->dispatches, 1);
    }
    void VkComputePassEncoderImpl::dispatchIndirect(Buffer* buffer, u64 offset)
    {
        if (buffer != nullptr && !unready)
            api->vkCmdDispatchIndirect(commandBuffer, BufferOf(buffer), offset);
        else if (unready)
            ++*leftOut;
        VkDeviceImpl::AddStatistic(statistics->dispatches, 1);
    }
    // Orders dispatches within a pass: shader writes before it are finished and visible to shader
    // reads and writes after it. Vulkan does not order dispatches by itself, so one that uses the
    // output of an earlier one needs this in between. It covers memory in general and changes no
    // image layout.
    void VkComputePassEncoderImpl::memoryBarrier()
    {
        VkMemoryBarrier2 barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
        VkDependencyInfo dependency{};
        dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        api->vkCmdPipelineBarrier2(commandBuffer, &dependency);
    }
    void VkComputePassEncoderImpl::writeTimestamp(QuerySet* querySet, u32 index)
    {
        // Taken at the compute stage, so earlier dispatches have passed it before the time is
        // written.
        if (querySet != nullptr)
            api->vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, QueryPoolOf(querySet), index);
    }
    void VkComputePassEncoderImpl::End()
    {
        // Vulkan has no compute pass to end; just the state of the reused encoder object is
        // cleared.
        pipeline = nullptr;
        unready = false;
    }

    // --- command encoder ---

    VkCommandEncoderImpl::VkCommandEncoderImpl(VkCommandBuffer buffer, VkCommandPoolImpl* pool)
        : commandBuffer(buffer), m_api(pool->api), m_device(pool->device), m_pool(pool), m_statistics(pool->statistics)
    {
        // Both passes write into this encoder's command buffer and are lent out again and again,
        // so they are wired up once here.
        m_renderPass.api = m_api;
        m_renderPass.commandBuffer = buffer;
        m_renderPass.device = m_device;
        m_renderPass.statistics = m_statistics;
        m_renderPass.owner = pool->owner;
        m_computePass.owner = pool->owner;
        m_computePass.api = m_api;
        m_computePass.commandBuffer = buffer;
        m_computePass.statistics = m_statistics;
        // These point at a member of this object, so the encoder must stay at its address: a
        // copied or moved one would keep counting into the old object.
        m_renderPass.leftOut = &m_leftOut;
        m_computePass.leftOut = &m_leftOut;
    }

    // Translates the description to dynamic rendering and lends out the embedded pass encoder. It
    // emits no barrier: the caller must have moved the attachments to the fitting state
    // beforehand, and SetLayout just notes the layout that the pass uses. Since there is one pass
    // encoder per command encoder, a pass must be ended before the next begins.
    RenderPassEncoder* VkCommandEncoderImpl::beginRenderPass(const RenderPassDesc& desc)
    {
        u32 colorCount = desc.colorAttachmentCount < kMaxColorAttachments ? static_cast<u32>(desc.colorAttachmentCount)
                                                                          : kMaxColorAttachments;
        VkRenderingAttachmentInfo colors[kMaxColorAttachments]{};
        for (u32 i = 0; i < colorCount; ++i)
        {
            const ColorAttachment& source = desc.colorAttachments[i];
            VkRenderingAttachmentInfo& color = colors[i];
            color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            // A null view marks the slot as unused, while the attachments after it keep their
            // index.
            color.imageView = source.view != nullptr ? static_cast<VkTextureViewImpl*>(source.view)->view : VK_NULL_HANDLE;
            color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            color.loadOp = ToVkLoadOp(source.loadOp);
            color.storeOp = ToVkStoreOp(source.storeOp);
            // Copies the raw floats into the clear value; sizeof takes the size from the source
            // array, which must fit the four floats of the target.
            std::memcpy(color.clearValue.color.float32, source.clearColor, sizeof(source.clearColor));
            color.resolveMode = VK_RESOLVE_MODE_NONE;
            if (source.resolveTarget != nullptr)
            {
                // Multisampled contents are averaged into the resolve target when the pass ends,
                // and that target must already be in the colour attachment layout.
                color.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
                color.resolveImageView = static_cast<VkTextureViewImpl*>(source.resolveTarget)->view;
                color.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            }
            // Tracks one mip and one layer, the base of the view, in keeping with the layerCount
            // of 1 below.
            if (source.view != nullptr && source.view->texture != nullptr)
                TextureOf(source.view->texture)
                    ->SetLayout(source.view->desc.baseMipLevel, 1, source.view->desc.baseArrayLayer, 1,
                                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        }
        VkRenderingAttachmentInfo depth{};
        VkRenderingAttachmentInfo stencil{};
        VkRenderingInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        TextureView* depthView = desc.hasDepthStencil ? desc.depthView : nullptr;
        if (depthView != nullptr)
        {
            auto* view = static_cast<VkTextureViewImpl*>(depthView);
            depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            depth.imageView = view->view;
            // Read-only depth can be sampled in the same pass, and the tracked layout below
            // follows the same choice.
            depth.imageLayout = desc.depthReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                   : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            depth.loadOp = ToVkLoadOp(desc.depthLoadOp);
            depth.storeOp = ToVkStoreOp(desc.depthStoreOp);
            depth.clearValue.depthStencil = {desc.clearDepth, desc.clearStencil};
            if (view->texture != nullptr)
                TextureOf(view->texture)->SetLayout(view->desc.baseMipLevel, 1, view->desc.baseArrayLayer, 1, depth.imageLayout);
            // A stencil-only view is no depth attachment: Vulkan wants a depth component there.
            if (IsDepthFormat(view->format))
                info.pDepthAttachment = &depth;
            if (HasStencil(view->format))
            {
                // Copied once depth is filled in: Vulkan wants the same image view for both when
                // both are used. The load and store operations are then replaced by the stencil
                // ones, while the clear value already carries clearStencil.
                stencil = depth;
                stencil.loadOp = ToVkLoadOp(desc.stencilLoadOp);
                stencil.storeOp = ToVkStoreOp(desc.stencilStoreOp);
                info.pStencilAttachment = &stencil;
            }
        }
        u32 width = 0, height = 0;
        // The first colour attachment sets the size of the pass, and the depth view does so when
        // there are no colours, as in a shadow pass.
        if (colorCount > 0 && desc.colorAttachments[0].view != nullptr)
        {
            auto* view = static_cast<VkTextureViewImpl*>(desc.colorAttachments[0].view);
            width = view->width;
            height = view->height;
        }
        else if (colorCount == 0 && depthView != nullptr)
        {
            width = static_cast<VkTextureViewImpl*>(depthView)->width;
            height = static_cast<VkTextureViewImpl*>(depthView)->height;
        }
        // Vulkan does not accept an empty render area, hence at least 1 by 1.
        info.renderArea = {{0, 0}, {Max1(width), Max1(height)}};
        info.layerCount = 1;
        info.colorAttachmentCount = colorCount;
        info.pColorAttachments = colors;
        // Decides what the pass may contain: with contents 1 its commands come from bundles
        // through executeBundles, otherwise they are recorded inline.
        info.flags = desc.contents == 1 ? VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT : 0;
        m_api->vkCmdBeginRendering(commandBuffer, &info);
        VkDeviceImpl::AddStatistic(m_statistics->renderPasses, 1);
        return &m_renderPass;
    }

    ComputePassEncoder* VkCommandEncoderImpl::beginComputePass(ComputePassDesc)
    {
        // Vulkan has no begin for compute work, so nothing is recorded here; dispatches go
        // straight into the command buffer.
        VkDeviceImpl::AddStatistic(m_statistics->computePasses, 1);
        return &m_computePass;
    }

    RenderBundleEncoder* VkCommandEncoderImpl::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        // The bundle belongs to the pool and not to this encoder, so it can be executed by other
        // encoders until the pool is reset.
        return m_pool->createRenderBundleEncoder(desc);
    }

    // Turns resource states into Vulkan barriers and records them in one call. For textures the
    // old layout comes from the tracked state, while the caller's before state supplies just the
    // stages and accesses to wait for. Tracking happens while recording, so command buffers that
    // touch the same texture must be submitted in the order they were recorded.
    void VkCommandEncoderImpl::barrier(const BarrierDesc& desc)
    {
        // The pool's queue type limits which stages may be named.
        QueueType queue = m_pool->queueType;
        core::Array<VkMemoryBarrier2> memory;
        core::Array<VkBufferMemoryBarrier2> buffers;
        core::Array<VkImageMemoryBarrier2> images;
        memory.Reserve(desc.memory.Size());
        buffers.Reserve(desc.buffers.Size());
        images.Reserve(desc.textures.Size());
        for (const MemoryBarrier& source : desc.memory)
        {
            StageAccess before = StateToStageAccess(source.before, queue);
            StageAccess after = StateToStageAccess(source.after, queue);
            // PushBack returns the stored element, which is filled in place and not used after the
            // next push.
            VkMemoryBarrier2& barrier = memory.PushBack(VkMemoryBarrier2{});
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
            barrier.srcStageMask = before.stages;
            barrier.srcAccessMask = before.access;
            barrier.dstStageMask = after.stages;
            barrier.dstAccessMask = after.access;
        }
        for (const BufferBarrier& source : desc.buffers)
        {
            // Null entries are left out, so the count given to Vulkan is that of the array built
            // here and not that of the description.
            if (source.buffer == nullptr)
                continue;
            StageAccess before = StateToStageAccess(source.before, queue);
            StageAccess after = StateToStageAccess(source.after, queue);
            VkBufferMemoryBarrier2& barrier = buffers.PushBack(VkBufferMemoryBarrier2{});
            barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2;
            barrier.srcStageMask = before.stages;
            barrier.srcAccessMask = before.access;
            barrier.dstStageMask = after.stages;
            barrier.dstAccessMask = after.access;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.buffer = BufferOf(source.buffer);
            barrier.offset = source.offset;
            // All bits set asks for everything from the offset to the end of the buffer.
            barrier.size = source.size == ~u64(0) ? VK_WHOLE_SIZE : source.size;
        }
        for (const TextureBarrier& source : desc.textures)
        {
            if (source.texture == nullptr)
                continue;
            VkTextureImpl* texture = TextureOf(source.texture);
            TextureFormat format = texture->desc.format;
            VkImageAspectFlags aspect = FormatAspect(format);
            StageAccess after = StateToStageAccess(source.after, queue);
            VkImageLayout newLayout = StateToImageLayout(source.after, format);
            auto add = [&](VkImageLayout oldLayout, VkImageSubresourceRange range) {
                // With an unknown past there is no state to derive the wait from, so it covers
                // every command and every write before the barrier. An undefined old layout also
                // lets the driver discard the contents.
                StageAccess before = oldLayout == VK_IMAGE_LAYOUT_UNDEFINED || source.before == ResourceState::Undefined
                                         ? StageAccess{VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT}
                                         : StateToStageAccess(source.before, queue);
                VkImageMemoryBarrier2& barrier =
                    images.PushBack(ImageBarrier(texture->image, aspect, 0, 1, before.stages, before.access,
                                                 after.stages, after.access, oldLayout, newLayout));
                // Replaces the mip 0, one layer range that ImageBarrier was given as a filler.
                barrier.subresourceRange = range;
            };
            // The range's subresources usually share one layout: one barrier from it. When they differ,
            // each subresource leaves its own layout, as Vulkan requires.
            u32 mipEnd = RangeEnd(source.baseMip, source.mipCount, Max1(texture->desc.mipLevels));
            u32 layerEnd = RangeEnd(source.baseLayer, source.layerCount, Max1(texture->desc.arrayLayers));
            // The base subresource is the yardstick for the others.
            VkImageLayout first = texture->LayoutOf(source.baseMip, source.baseLayer);
            bool uniform = true;
            // Both loops stop at the first difference.
            for (u32 layer = source.baseLayer; layer < layerEnd && uniform; ++layer)
                for (u32 mip = source.baseMip; mip < mipEnd && uniform; ++mip)
                    uniform = texture->LayoutOf(mip, layer) == first;
            if (uniform)
                add(first, {aspect, source.baseMip, source.mipCount, source.baseLayer, source.layerCount});
            else
                for (u32 layer = source.baseLayer; layer < layerEnd; ++layer)
                    for (u32 mip = source.baseMip; mip < mipEnd; ++mip)
                        add(texture->LayoutOf(mip, layer), {aspect, mip, 1, layer, 1});
            // Has to come after the barriers are built, since they read the old layouts. Passes,
            // mipmap generation and later barriers start from what is stored here.
            texture->SetLayout(source.baseMip, source.mipCount, source.baseLayer, source.layerCount, newLayout);
        }
        VkDependencyInfo dependency{};
        dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dependency.memoryBarrierCount = static_cast<u32>(memory.Size());
        dependency.pMemoryBarriers = memory.Data();
        dependency.bufferMemoryBarrierCount = static_cast<u32>(buffers.Size());
        dependency.pBufferMemoryBarriers = buffers.Data();
        dependency.imageMemoryBarrierCount = static_cast<u32>(images.Size());
        dependency.pImageMemoryBarriers = images.Data();
        // All barriers go out in one command, so the driver can merge their waits.
        m_api->vkCmdPipelineBarrier2(commandBuffer, &dependency);
    }

    void VkCommandEncoderImpl::copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // Vulkan requires a size above 0 and, when both buffers are the same, regions that do not
        // overlap.
        VkBufferCopy region{srcOffset, dstOffset, size};
        m_api->vkCmdCopyBuffer(commandBuffer, BufferOf(src), BufferOf(dst), 1, &region);
    }

    void VkCommandEncoderImpl::copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // The texture must already be in the CopyDst state: the copy names the transfer layout
        // outright and does not look at the tracked one.
        VkBufferImageCopy copy = ToBufferImageCopy(region, dst->desc.format, true);
        m_api->vkCmdCopyBufferToImage(commandBuffer, BufferOf(src), TextureOf(dst)->image,
                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }

    void VkCommandEncoderImpl::copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // Readback passes rowsPerImage on for every format, unlike the upload, so the caller's
        // value decides where each slice starts. The source must be in the CopySrc state.
        VkBufferImageCopy copy = ToBufferImageCopy(region, src->desc.format, false);
        m_api->vkCmdCopyImageToBuffer(commandBuffer, TextureOf(src)->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                      BufferOf(dst), 1, &copy);
    }

    void VkCommandEncoderImpl::copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // The offsets stay 0, so the copy starts at the corner of both subresources. It takes one
        // layer of one mip, with no scaling or format conversion.
        VkImageCopy copy{};
        copy.srcSubresource = {FormatAspect(src->desc.format), region.srcMip, region.srcLayer, 1};
        copy.dstSubresource = {FormatAspect(dst->desc.format), region.dstMip, region.dstLayer, 1};
        copy.extent = {region.width, region.height, CopyDepth(region.depth)};
        m_api->vkCmdCopyImage(commandBuffer, TextureOf(src)->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              TextureOf(dst)->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }

    void VkCommandEncoderImpl::blit(Texture* src, Texture* dst)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // Stretches mip 0 of layer 0 over the whole target; offset 0 stays at the origin from the
        // zeroed structure, and the sizes may differ. Linear filtering is not allowed for depth
        // and stencil formats, so this is for colour textures, in the CopySrc and CopyDst states.
        VkImageBlit region{};
        region.srcSubresource = {FormatAspect(src->desc.format), 0, 0, 1};
        region.srcOffsets[1] = {static_cast<i32>(src->desc.width), static_cast<i32>(src->desc.height), 1};
        region.dstSubresource = {FormatAspect(dst->desc.format), 0, 0, 1};
        region.dstOffsets[1] = {static_cast<i32>(dst->desc.width), static_cast<i32>(dst->desc.height), 1};
        m_api->vkCmdBlitImage(commandBuffer, TextureOf(src)->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              TextureOf(dst)->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
    }

    // Fills each mip from the one above it, halving the size: 256 by 128 gives 128 by 64, and so
    // on down to 2 by 1 and 1 by 1. All layers are handled together. Afterwards the whole texture
    // is in the transfer source layout, so a barrier to its next use must follow. Level 0 must
    // hold its contents already.
    void VkCommandEncoderImpl::generateMipmaps(Texture* texture)
    {
        if (texture == nullptr || texture->desc.mipLevels < 2)
            return;
        VkTextureImpl* impl = TextureOf(texture);
        VkImageAspectFlags aspect = FormatAspect(texture->desc.format);
        u32 layers = Max1(texture->desc.arrayLayers);
        u32 w = texture->desc.width, h = texture->desc.height;
        for (u32 i = 1; i < texture->desc.mipLevels; ++i)
        {
            // Level 0 comes in with its tracked layout, read from layer 0 and taken for all
            // layers. Each later source was the target of the round before, so it is in the
            // transfer target layout.
            VkImageLayout sourceLayout = i == 1 ? impl->LayoutOf(0, 0) : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            VkImageMemoryBarrier2 barriers[2] = {
                ImageBarrier(impl->image, aspect, i - 1, layers, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                             VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                             VK_ACCESS_2_TRANSFER_READ_BIT, sourceLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
                ImageBarrier(impl->image, aspect, i, layers, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0,
                             VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL),
            };
            ImageBarriers(m_api, commandBuffer, barriers, 2);
            VkImageBlit region{};
            region.srcSubresource = {aspect, i - 1, 0, layers};
            region.srcOffsets[1] = {static_cast<i32>(w), static_cast<i32>(h), 1};
            region.dstSubresource = {aspect, i, 0, layers};
            // Computed with the same Half that steps w and h below, so the target of one round has
            // the size of the source in the next.
            region.dstOffsets[1] = {static_cast<i32>(Half(w)), static_cast<i32>(Half(h)), 1};
            m_api->vkCmdBlitImage(commandBuffer, impl->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, impl->image,
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
            w = Half(w);
            h = Half(h);
        }
        // The last level was a target but no source, so it alone is still in the transfer target
        // layout. This brings it in line with the others before one layout is recorded for the
        // whole texture.
        VkImageMemoryBarrier2 last =
            ImageBarrier(impl->image, aspect, texture->desc.mipLevels - 1, layers, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                         VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        ImageBarriers(m_api, commandBuffer, &last, 1);
        impl->SetLayout(0, kAll, 0, kAll, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    }

    void VkCommandEncoderImpl::resolveTexture(Texture* src, Texture* dst)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // Averages a multisampled texture into one with a single sample, for mip 0 and layer 0.
        // Both need the same format, the target must be at least as large as the source, and the
        // states must be CopySrc and CopyDst.
        VkImageAspectFlags aspect = FormatAspect(src->desc.format);
        VkImageResolve region{};
        region.srcSubresource = {aspect, 0, 0, 1};
        region.dstSubresource = {aspect, 0, 0, 1};
        region.extent = {src->desc.width, src->desc.height, 1};
        m_api->vkCmdResolveImage(commandBuffer, TextureOf(src)->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 TextureOf(dst)->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }

    void VkCommandEncoderImpl::resetQuerySet(QuerySet* querySet, u32 first, u32 count)
    {
        // Queries must be reset before they are used again, and Vulkan allows this reset just
        // outside a render pass, which is why it sits on the command encoder.
        if (querySet != nullptr)
            m_api->vkCmdResetQueryPool(commandBuffer, QueryPoolOf(querySet), first, count);
    }
    void VkCommandEncoderImpl::writeTimestamp(QuerySet* querySet, u32 index)
    {
        // For times around whole passes; the pass encoders have their own for use inside.
        if (querySet != nullptr)
            m_api->vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, QueryPoolOf(querySet), index);
    }
    void VkCommandEncoderImpl::beginPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        // The query has to be ended in this same command buffer with the same index.
        if (querySet != nullptr)
            m_api->vkCmdBeginQuery(commandBuffer, QueryPoolOf(querySet), index, 0);
    }
    void VkCommandEncoderImpl::endPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        if (querySet != nullptr)
            m_api->vkCmdEndQuery(commandBuffer, QueryPoolOf(querySet), index);
    }
    void VkCommandEncoderImpl::resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset)
    {
        if (querySet == nullptr || dst == nullptr)
            return;
        // Distance between two results in the target buffer: 48 bytes hold six 64-bit counters for
        // pipeline statistics, and other types write one 64-bit value of 8 bytes.
        u64 stride = querySet->type == QueryType::PipelineStatistics ? 48 : 8;
        // The wait flag makes the GPU hold the copy until the results exist, so each query in the
        // range must really have been written or ended before, or the wait does not finish.
        m_api->vkCmdCopyQueryPoolResults(commandBuffer, QueryPoolOf(querySet), first, count, BufferOf(dst), dstOffset,
                                         stride, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    }

    void VkCommandEncoderImpl::Label(PFN_vkCmdBeginDebugUtilsLabelEXT call, StringView text, f32 r, f32 g, f32 b, f32 a)
    {
        // Without the debug extension there is no function, and labels silently do nothing.
        if (call == nullptr)
            return;
        char name[256] = {};
        // A StringView need not end in a zero, but Vulkan expects one. The zeroed buffer supplies
        // it: at most 255 bytes are copied, so a name of 300 bytes is cut and the last byte
        // remains 0.
        std::memcpy(name, text.Data(), text.Size() < 255 ? text.Size() : 255);
        VkDebugUtilsLabelEXT label{};
        label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
        label.pLabelName = name;
        label.color[0] = r;
        label.color[1] = g;
        label.color[2] = b;
        label.color[3] = a;
        call(commandBuffer, &label);
    }
    void VkCommandEncoderImpl::beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a)
    {
        // Looked up at each call, not cached like the ray-tracing functions.
        auto call = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            m_api->vkGetDeviceProcAddr(m_device, "vkCmdBeginDebugUtilsLabelEXT"));
        Label(call, text, r, g, b, a);
    }
    void VkCommandEncoderImpl::insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a)
    {
        auto call = reinterpret_cast<PFN_vkCmdInsertDebugUtilsLabelEXT>(
            m_api->vkGetDeviceProcAddr(m_device, "vkCmdInsertDebugUtilsLabelEXT"));
        // Begin and insert have the same signature, so both function types can go through Label.
        Label(call, text, r, g, b, a);
    }
    void VkCommandEncoderImpl::endDebugLabel()
    {
        auto call = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
            m_api->vkGetDeviceProcAddr(m_device, "vkCmdEndDebugUtilsLabelEXT"));
        // Closes the label opened last; each beginDebugLabel needs one of these.
        if (call != nullptr)
            call(commandBuffer);
    }

    CommandBuffer* VkCommandEncoderImpl::finish()
    {
        // Nothing may be recorded after this, through this encoder or its passes.
        m_api->vkEndCommandBuffer(commandBuffer);
        VkCommandBufferImpl* buffer = NewObject<VkCommandBufferImpl>(m_pool->allocator, commandBuffer);
        // The pool owns the wrapper and takes its buffer back at Reset. Without a wrapper the
        // buffer stays out of reuse until the pool is destroyed, and the caller gets null.
        if (buffer != nullptr)
            m_pool->finishedBuffers.PushBack(buffer);
        return buffer;
    }

    // --- ray-tracing commands ---

    template <class F>
    F VkCommandEncoderImpl::DeviceFunction(F& cached, const char* name)
    {
        // Ties LookUp to this encoder's device; the cache is a member, so each encoder looks a
        // function up for itself.
        return LookUp(m_api, m_device, cached, name);
    }

    u64 VkCommandEncoderImpl::BufferAddress(Buffer* buffer)
    {
        auto call = DeviceFunction(m_bufferAddress, "vkGetBufferDeviceAddress");
        // 0 stands for no address; the build and trace functions add their offsets to it, so they
        // test the buffers they cannot do without first.
        if (call == nullptr || buffer == nullptr)
            return 0;
        VkBufferDeviceAddressInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
        info.buffer = BufferOf(buffer);
        // The buffer must have been created for use by device address, as Vulkan demands for this
        // query.
        return call(m_device, &info);
    }

    void VkCommandEncoderImpl::BuildAccelerationStructure(const VkAccelerationStructureBuildGeometryInfoKHR& info,
                                                          const VkAccelerationStructureBuildRangeInfoKHR* ranges)
    {
        // Vulkan takes an array of range pointers, one for each structure built. With a single
        // structure the address of the one pointer serves as that array.
        if (auto call = DeviceFunction(m_buildAccelerationStructures, "vkCmdBuildAccelerationStructuresKHR"))
            call(commandBuffer, 1, &info, &ranges);
    }

    void VkCommandEncoderImpl::buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset,
                                         Span<const BlasTriangles> triangles, Span<const BlasAabbs> aabbs)
    {
        if (dst == nullptr || scratch == nullptr)
            return;
        // The result must outlive the build call: info keeps pointers into its geometries, and its
        // ranges are passed along with one entry per geometry.
        BlasGeometries built = BuildBlasGeometries(triangles, aabbs, [&](Buffer* buffer) { return BufferAddress(buffer); });
        VkAccelerationStructureBuildGeometryInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
        info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
        // A build from scratch, so the earlier contents of dst are not read.
        info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.dstAccelerationStructure = static_cast<VkAccelStructImpl*>(dst)->handle;
        info.geometryCount = static_cast<u32>(built.geometries.Size());
        info.pGeometries = built.geometries.Data();
        // Vulkan requires the sum to meet the device's scratch alignment, so the caller has to
        // choose an offset that fits.
        info.scratchData.deviceAddress = BufferAddress(scratch) + scratchOffset;
        BuildAccelerationStructure(info, built.ranges.Data());
    }

    void VkCommandEncoderImpl::buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances,
                                         u64 instancesOffset, u32 instanceCount)
    {
        if (dst == nullptr || scratch == nullptr || instances == nullptr)
            return;
        // A top-level structure has a single geometry, the array of instances. The zeroed fields
        // say that the buffer holds the instance records themselves and not pointers to them.
        VkAccelerationStructureGeometryKHR geometry{};
        geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
        geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
        // The bottom-level structures these instances refer to must be built before; a barrier
        // from AccelStructWrite to AccelStructRead orders the two builds.
        geometry.geometry.instances.data.deviceAddress = BufferAddress(instances) + instancesOffset;
        VkAccelerationStructureBuildGeometryInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
        info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
        info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.dstAccelerationStructure = static_cast<VkAccelStructImpl*>(dst)->handle;
        info.geometryCount = 1;
        info.pGeometries = &geometry;
        info.scratchData.deviceAddress = BufferAddress(scratch) + scratchOffset;
        VkAccelerationStructureBuildRangeInfoKHR range{};
        // For this geometry type the number of primitives is the number of instances; the offsets
        // stay 0 because instancesOffset is already in the address.
        range.primitiveCount = instanceCount;
        BuildAccelerationStructure(info, &range);
    }

    void VkCommandEncoderImpl::setRayTracingPipeline(RayTracingPipeline* pipeline)
    {
        // Remembered for the layout that setBindGroup and setPushConstants need. Ray tracing has
        // no pass object, so its state sits on the command encoder and is not cleared between
        // uses.
        m_rayTracingPipeline = pipeline;
        if (pipeline != nullptr)
            m_api->vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                                     static_cast<VkRayTracingPipelineImpl*>(pipeline)->pipeline);
        VkDeviceImpl::AddStatistic(m_statistics->pipelineBinds, 1);
    }

    void VkCommandEncoderImpl::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        // Binds at the ray-tracing point, apart from the sets of render and compute passes. Before
        // a pipeline is set the layout is null and the call does nothing.
        if (BindSet(m_api, commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                    LayoutOf(static_cast<VkRayTracingPipelineImpl*>(m_rayTracingPipeline)), index, group, dynamicOffsets))
            VkDeviceImpl::AddStatistic(m_statistics->bindGroupBinds, 1);
    }

    void VkCommandEncoderImpl::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        // Needs the pipeline first, for the same reason as setBindGroup.
        PushConstants(m_api, commandBuffer, LayoutOf(static_cast<VkRayTracingPipelineImpl*>(m_rayTracingPipeline)),
                      stages, offset, size, data);
    }

    void VkCommandEncoderImpl::traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable,
                                         u64 missOffset, u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride,
                                         u32 width, u32 height, u32 depth)
    {
        // A trace has to start from a ray generation shader, so without that table nothing is
        // recorded.
        if (rayGenTable == nullptr)
            return;
        auto call = DeviceFunction(m_traceRays, "vkCmdTraceRaysKHR");
        if (call == nullptr)
            return;
        auto address = [&](Buffer* buffer) { return BufferAddress(buffer); };
        VkStridedDeviceAddressRegionKHR rayGen = ShaderTableRegion(rayGenTable, rayGenOffset, rayGenStride, address);
        VkStridedDeviceAddressRegionKHR miss = ShaderTableRegion(missTable, missOffset, missStride, address);
        VkStridedDeviceAddressRegionKHR hit = ShaderTableRegion(hitTable, hitOffset, hitStride, address);
        // Left empty: callable shaders are not offered, so shaders traced here must not call any.
        VkStridedDeviceAddressRegionKHR callable{};
        call(commandBuffer, &rayGen, &miss, &hit, &callable, width, height, depth);
        // Counted among the dispatches, one for each call whatever its width, height and depth.
        VkDeviceImpl::AddStatistic(m_statistics->dispatches, 1);
    }
} // namespace rhi::vulkan
