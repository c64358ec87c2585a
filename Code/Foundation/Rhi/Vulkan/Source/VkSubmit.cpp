// Queue submission on timeline semaphores (with the swap chain's binary ones for a frame) and the
// transfer batches that stage uploads in a mapped buffer of their own.

#include "VkCommands.h"
#include "VkObjects.h"
#include "VkSwapChain.h"

#include <cstring>

namespace rhi::vulkan
{
    namespace
    {
        // The smallest staging buffer that is created, 4 MiB, so that many small uploads share one
        // allocation.
        constexpr u64 kMinimumStaging = 4194304;

        // Casts without a null check, so callers test the fence before they get here.
        VkSemaphore SemaphoreOf(Fence* fence) { return static_cast<VkFenceImpl*>(fence)->semaphore; }

        // Submits with timeline waits and signal, and the binary semaphores of a frame when given.
        void SubmitWithSemaphores(VkQueueImpl& queue, Span<CommandBuffer* const> commandBuffers,
                                  Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                                  u64 signalValue, VkSemaphore acquire, VkSemaphore renderFinished)
        {
            // With no command buffers or no signal fence nothing reaches the queue: no wait is
            // consumed and no value is signalled.
            if (commandBuffers.Size() == 0 || signalFence == nullptr)
                return;
            // Null entries are dropped. A list holding only null entries still goes to the queue
            // with zero command buffers, so its waits and signals take effect.
            core::Array<VkCommandBuffer> buffers;
            buffers.Reserve(commandBuffers.Size());
            for (CommandBuffer* buffer : commandBuffers)
                if (buffer != nullptr)
                    buffers.PushBack(static_cast<VkCommandBufferImpl*>(buffer)->commandBuffer);
            // Three parallel arrays: entry i of each describes the same wait, so every push into
            // one needs a push into the other two. A skipped null fence adds to none of them.
            core::Array<VkSemaphore> waits;
            core::Array<u64> waitValueList;
            core::Array<VkPipelineStageFlags> waitStages;
            for (usize i = 0; i < waitFences.Size(); ++i)
            {
                if (waitFences[i] == nullptr)
                    continue;
                waits.PushBack(SemaphoreOf(waitFences[i]));
                // A fence without a matching value waits for 0, which a timeline counter has
                // always reached. With two fences and the values {7}, the first waits for 7 and
                // the second does not block.
                waitValueList.PushBack(i < waitValues.Size() ? waitValues[i] : 0);
                // The fence does not say which work depends on it, so the wait holds back every
                // stage of the submission.
                waitStages.PushBack(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
            }
            // The acquire semaphore goes in after the fences and waits only at colour output, so
            // earlier stages such as vertex work may run before the swap-chain image is available.
            if (acquire != VK_NULL_HANDLE)
            {
                waits.PushBack(acquire);
                // Vulkan ignores the value of a binary semaphore, but the value array must still
                // have one entry per wait semaphore, hence the 0.
                waitValueList.PushBack(0);
                waitStages.PushBack(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
            }
            // The timeline semaphore sits in slot 0 so that a count of 1 leaves out just the
            // binary one. The 0 in `signalValues` is the ignored value of that binary semaphore.
            VkSemaphore signals[2] = {SemaphoreOf(signalFence), renderFinished};
            u64 signalValues[2] = {signalValue, 0};
            // The render-finished semaphore is signalled only for a frame that also waits on an
            // acquire semaphore; if either handle is null, only the timeline is signalled.
            u32 signalCount = acquire != VK_NULL_HANDLE && renderFinished != VK_NULL_HANDLE ? 2 : 1;

            // Carries the timeline values beside the semaphores in `info`. Its counts have to
            // equal the semaphore counts there, which is why both take `signalCount` and both wait
            // lists grow together.
            VkTimelineSemaphoreSubmitInfo timeline{};
            timeline.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
            timeline.waitSemaphoreValueCount = static_cast<u32>(waitValueList.Size());
            timeline.pWaitSemaphoreValues = waitValueList.Data();
            timeline.signalSemaphoreValueCount = signalCount;
            timeline.pSignalSemaphoreValues = signalValues;
            VkSubmitInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            info.pNext = &timeline;
            info.waitSemaphoreCount = static_cast<u32>(waits.Size());
            info.pWaitSemaphores = waits.Data();
            info.pWaitDstStageMask = waitStages.Data();
            info.commandBufferCount = static_cast<u32>(buffers.Size());
            info.pCommandBuffers = buffers.Data();
            info.signalSemaphoreCount = signalCount;
            info.pSignalSemaphores = signals;
            // No VkFence is passed, since completion is observed through the timeline semaphore.
            if (queue.owner()->api->vkQueueSubmit(queue.handle(), 1, &info, VK_NULL_HANDLE) == VK_ERROR_DEVICE_LOST)
                queue.owner()->MarkLost();
        }
    } // namespace

    // The two null handles mark a submission outside a frame, so only the timeline semaphores take
    // part.
    void VkQueueImpl::submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                             Span<const u64> waitValues, Fence* signalFence, u64 signalValue)
    {
        SubmitWithSemaphores(*this, commandBuffers, waitFences, waitValues, signalFence, signalValue, VK_NULL_HANDLE,
                             VK_NULL_HANDLE);
    }

    void VkQueueImpl::submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue)
    {
        // Ends in the same helper, so a null `signalFence` submits nothing here, unlike in the
        // overload that takes no fence.
        submit(commandBuffers, {}, {}, signalFence, signalValue);
    }

    // Submits without any semaphore or fence, so the caller has no value to wait on and needs
    // something like waitIdle() to learn that the work has finished.
    void VkQueueImpl::submit(Span<CommandBuffer* const> commandBuffers)
    {
        if (commandBuffers.Size() == 0)
            return;
        core::Array<VkCommandBuffer> buffers;
        for (CommandBuffer* buffer : commandBuffers)
            if (buffer != nullptr)
                buffers.PushBack(static_cast<VkCommandBufferImpl*>(buffer)->commandBuffer);
        VkSubmitInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        info.commandBufferCount = static_cast<u32>(buffers.Size());
        info.pCommandBuffers = buffers.Data();
        if (m_owner->api->vkQueueSubmit(m_queue, 1, &info, VK_NULL_HANDLE) == VK_ERROR_DEVICE_LOST)
            m_owner->MarkLost();
    }

    // Submits like submit(), adding the swap chain's semaphores: the work waits for the acquired
    // image and signals when rendering is done. A null swap chain gives an ordinary timeline
    // submission that still counts as a frame.
    void VkQueueImpl::submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain,
                                  Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                                  u64 signalValue)
    {
        auto* chain = static_cast<VkSwapChainImpl*>(swapChain);
        SubmitWithSemaphores(*this, commandBuffers, waitFences, waitValues, signalFence, signalValue,
                             chain != nullptr ? chain->AcquireSemaphore() : VK_NULL_HANDLE,
                             chain != nullptr ? chain->RenderFinishedSemaphore() : VK_NULL_HANDLE);
        m_owner->FrameSubmitted();
    }

    void VkQueueImpl::waitIdle() { m_owner->api->vkQueueWaitIdle(m_queue); }

    // Creates only the object. Its staging buffer is made by the first write and its command pool
    // by the first submission that has copies. `out` must not be null; it receives null when
    // allocation fails.
    ErrorCode VkQueueImpl::createTransferBatch(TransferBatch** out)
    {
        *out = NewObject<VkTransferBatchImpl>(m_owner->allocator, this);
        return *out != nullptr ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    }

    void VkQueueImpl::destroyTransferBatch(TransferBatch** batch)
    {
        TransferBatch* taken = Take(batch);
        if (taken == nullptr)
            return;
        // Waits for a pending asynchronous upload and releases the Vulkan objects before the
        // memory of the batch itself goes back to the device's allocator.
        taken->destroy();
        DeleteObject(m_owner->allocator, static_cast<VkTransferBatchImpl*>(taken));
    }

    // --- transfer batches ---

    VkTransferBatchImpl::VkTransferBatchImpl(VkQueueImpl* queue)
        : m_api(queue->owner()->api), m_device(queue->owner()->device),
          m_physicalDevice(queue->owner()->adapter->physicalDevice), m_queue(queue->handle()), m_family(queue->family()),
          m_uploadReaders(UploadReaderStages(queue->owner()->rayTracing)), m_statistics(&queue->owner()->statistics)
    {
    }

    // May follow an explicit destroy(); that call has nulled the handles and the pending fence, so
    // this one then finds nothing to release.
    VkTransferBatchImpl::~VkTransferBatchImpl() { destroy(); }

    // Makes the staging buffer hold at least `needed` bytes, counted from its start and not as
    // extra room. The members change only after every Vulkan call has succeeded, so on false the
    // old buffer and the bytes staged in it remain in use.
    bool VkTransferBatchImpl::EnsureStaging(u64 needed)
    {
        if (m_stagingBuffer != VK_NULL_HANDLE && stagingCapacity >= needed)
            return true;
        // Takes the largest of the need, twice the old capacity and the minimum; doubling keeps
        // reallocations rare. A first need of 100 gives 4194304; a later need of 5000000 gives
        // 8388608, and one of 20000000 after that gives exactly 20000000.
        u64 capacity = needed;
        if (capacity < 2 * stagingCapacity)
            capacity = 2 * stagingCapacity;
        if (capacity < kMinimumStaging)
            capacity = kMinimumStaging;
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = capacity;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkBuffer buffer = VK_NULL_HANDLE;
        if (m_api->vkCreateBuffer(m_device, &info, nullptr, &buffer) != VK_SUCCESS)
            return false;
        VkMemoryRequirements requirements{};
        m_api->vkGetBufferMemoryRequirements(m_device, buffer, &requirements);
        VkPhysicalDeviceMemoryProperties memory{};
        m_api->vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &memory);
        // Coherent memory lets the writes through the mapped pointer reach the device without
        // explicit flushes.
        i32 type = FindMemoryType(memory, requirements.memoryTypeBits,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        VkDeviceMemory allocation = VK_NULL_HANDLE;
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = static_cast<u32>(type);
        void* mapped = nullptr;
        // The type is tested first, so the index made from -1 is never handed to vkAllocateMemory.
        if (type < 0 || m_api->vkAllocateMemory(m_device, &allocate, nullptr, &allocation) != VK_SUCCESS)
        {
            m_api->vkDestroyBuffer(m_device, buffer, nullptr);
            return false;
        }
        if (m_api->vkBindBufferMemory(m_device, buffer, allocation, 0) != VK_SUCCESS ||
            m_api->vkMapMemory(m_device, allocation, 0, capacity, 0, &mapped) != VK_SUCCESS)
        {
            m_api->vkFreeMemory(m_device, allocation, nullptr);
            m_api->vkDestroyBuffer(m_device, buffer, nullptr);
            return false;
        }
        // Pending copies hold offsets into the staging buffer, not pointers or handles. Moving the
        // staged bytes to the same offsets keeps those copies valid, and Record() picks up
        // whichever buffer is current.
        if (m_stagingMapped != nullptr && stagingUsed != 0)
            std::memcpy(mapped, m_stagingMapped, stagingUsed);
        if (m_stagingMemory != VK_NULL_HANDLE)
        {
            m_api->vkUnmapMemory(m_device, m_stagingMemory);
            m_api->vkFreeMemory(m_device, m_stagingMemory, nullptr);
        }
        if (m_stagingBuffer != VK_NULL_HANDLE)
            m_api->vkDestroyBuffer(m_device, m_stagingBuffer, nullptr);
        m_stagingBuffer = buffer;
        m_stagingMemory = allocation;
        m_stagingMapped = static_cast<u8*>(mapped);
        stagingCapacity = capacity;
        return true;
    }

    // Appends the data to the staging buffer and returns its offset, or ~0 when the buffer could
    // not grow. The bytes are copied at once, so the caller may release its data on return.
    u64 VkTransferBatchImpl::Stage(Span<const u8> data)
    {
        u64 size = data.Size();
        if (!EnsureStaging(stagingUsed + size))
            return ~u64(0);
        u64 offset = stagingUsed;
        if (size != 0)
            std::memcpy(m_stagingMapped + offset, data.Data(), size);
        // Counts the payload only, not the padding added below.
        VkDeviceImpl::AddStatistic(m_statistics->uploadBytes, static_cast<i64>(size));
        // Rounds the next start up to a multiple of 16. Staging 20 bytes at offset 0 gives (0 + 20
        // + 15) & ~15 = 32, so the next upload begins at 32.
        stagingUsed = (offset + size + 15) & ~u64(15);
        return offset;
    }

    // Queues a copy that runs on submission. Only the pointer to the destination is kept, so the
    // buffer has to outlive the upload. When staging fails, no copy is queued.
    void VkTransferBatchImpl::writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data)
    {
        u64 size = data.Size();
        u64 offset = Stage(data);
        if (offset != ~u64(0))
            bufferCopies.PushBack(PendingBufferCopy{destination, destinationOffset, offset, size});
    }

    // Queues the upload of one mip of one layer. `layout` describes the rows inside `data`, so its
    // offset counts from the start of that span and is added to the staging offset when the copy
    // is recorded.
    void VkTransferBatchImpl::writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout,
                                           Extent3D extent, u32 mipLevel, u32 arrayLayer)
    {
        u64 offset = Stage(data);
        if (offset != ~u64(0))
            textureCopies.PushBack(PendingTextureCopy{destination, offset, mipLevel, arrayLayer, extent, layout});
    }

    // Turns the pending copies into one command buffer, all buffer copies ahead of all texture
    // copies, whatever order they were written in. Returns null on failure. The lists are left for
    // the caller to clear, so a failed submission keeps its copies.
    VkCommandBuffer VkTransferBatchImpl::Record()
    {
        if (m_pool == VK_NULL_HANDLE)
        {
            // The pool is made once, for the family of the batch's queue, because its command
            // buffers may only be submitted to that family. Command buffers are recycled by
            // resetting the whole pool.
            VkCommandPoolCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
            info.queueFamilyIndex = m_family;
            if (m_api->vkCreateCommandPool(m_device, &info, nullptr, &m_pool) != VK_SUCCESS)
            {
                // A failed call leaves no handle to rely on; null keeps the rule that a non-null
                // pool is usable, and lets the next Record() try again.
                m_pool = VK_NULL_HANDLE;
                return VK_NULL_HANDLE;
            }
        }
        VkCommandBufferAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocate.commandPool = m_pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        if (m_api->vkAllocateCommandBuffers(m_device, &allocate, &commandBuffer) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        m_api->vkBeginCommandBuffer(commandBuffer, &begin);
        for (const PendingBufferCopy& copy : bufferCopies)
        {
            if (copy.dst == nullptr)
                continue;
            VkBufferCopy region{copy.stagingOffset, copy.dstOffset, copy.size};
            m_api->vkCmdCopyBuffer(commandBuffer, m_stagingBuffer, static_cast<VkBufferImpl*>(copy.dst)->buffer, 1,
                                   &region);
        }
        for (const PendingTextureCopy& copy : textureCopies)
        {
            if (copy.dst == nullptr)
                continue;
            auto* texture = static_cast<VkTextureImpl*>(copy.dst);
            TextureFormat format = texture->desc.format;
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            // An undefined old layout works whatever state the subresource was in, but lets the
            // driver discard its contents. An upload covering only part of a mip therefore cannot
            // count on the rest surviving.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture->image;
            barrier.subresourceRange = {FormatAspect(format), copy.mipLevel, 1, copy.arrayLayer, 1};
            m_api->vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                        0, nullptr, 0, nullptr, 1, &barrier);
            VkBufferImageCopy region{};
            // Offset of the texels in the staging buffer: data staged at 32 with a layout offset
            // of 256 is read from 288.
            region.bufferOffset = copy.stagingOffset + copy.layout.offset;
            // Vulkan wants the row length in texels while the layout gives it in bytes, hence the
            // conversion by format.
            region.bufferRowLength = CopyRowLength(copy.layout.bytesPerRow, format);
            // A height of 0 tells Vulkan that the rows are packed as tightly as the copy extent.
            region.bufferImageHeight = FormatBytesPerPixel(format) == 0 ? 0 : copy.layout.rowsPerImage;
            region.imageSubresource = {FormatAspect(format), copy.mipLevel, copy.arrayLayer, 1};
            region.imageExtent = {copy.extent.width, copy.extent.height, CopyDepth(copy.extent.depth)};
            m_api->vkCmdCopyBufferToImage(commandBuffer, m_stagingBuffer, texture->image,
                                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            // Any shader stage may sample the upload, not only fragment shaders.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            m_api->vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, m_uploadReaders, 0, 0, nullptr,
                                        0, nullptr, 1, &barrier);
            // Updates the CPU-side record while recording, before the GPU has run the barrier, so
            // that whatever consults it next starts from the layout this upload ends in.
            texture->SetLayout(copy.mipLevel, 1, copy.arrayLayer, 1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        }
        m_api->vkEndCommandBuffer(commandBuffer);
        return commandBuffer;
    }

    // Uploads and blocks until the queue is idle. Without pending copies it returns Ok and leaves
    // the queue alone. On an error the copies stay pending.
    ErrorCode VkTransferBatchImpl::submit()
    {
        if (bufferCopies.IsEmpty() && textureCopies.IsEmpty())
            return ErrorCode::Ok;
        VkCommandBuffer commandBuffer = Record();
        if (commandBuffer == VK_NULL_HANDLE)
            return ErrorCode::Unknown;
        VkSubmitInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        info.commandBufferCount = 1;
        info.pCommandBuffers = &commandBuffer;
        if (m_api->vkQueueSubmit(m_queue, 1, &info, VK_NULL_HANDLE) != VK_SUCCESS)
            return ErrorCode::Unknown;
        // A pool must not be reset while its command buffers are executing, so the wait has to
        // come first. It covers all work on this queue, not just the batch. The staging offset
        // keeps its value; reset() is what rewinds it.
        m_api->vkQueueWaitIdle(m_queue);
        m_api->vkResetCommandPool(m_device, m_pool, 0);
        bufferCopies.Clear();
        textureCopies.Clear();
        return ErrorCode::Ok;
    }

    // Submits without blocking and signals `value` on the fence when the copies are done. The
    // check for pending copies precedes the fence check, so an empty batch returns Ok even with a
    // null fence.
    ErrorCode VkTransferBatchImpl::submitAsync(Fence* fence, u64 value)
    {
        if (bufferCopies.IsEmpty() && textureCopies.IsEmpty())
            return ErrorCode::Ok;
        if (fence == nullptr)
            return ErrorCode::Unknown;
        VkCommandBuffer commandBuffer = Record();
        if (commandBuffer == VK_NULL_HANDLE)
            return ErrorCode::Unknown;
        VkSemaphore semaphore = SemaphoreOf(fence);
        VkTimelineSemaphoreSubmitInfo timeline{};
        timeline.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        timeline.signalSemaphoreValueCount = 1;
        // Pointing at the parameter is enough, as vkQueueSubmit reads these structures before it
        // returns.
        timeline.pSignalSemaphoreValues = &value;
        VkSubmitInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        info.pNext = &timeline;
        info.commandBufferCount = 1;
        info.pCommandBuffers = &commandBuffer;
        info.signalSemaphoreCount = 1;
        info.pSignalSemaphores = &semaphore;
        m_api->vkQueueSubmit(m_queue, 1, &info, VK_NULL_HANDLE);
        // Remembered so that destroy() can wait for the upload, which means the fence has to live
        // until then. Only the latest pair is kept.
        m_pendingFence = fence;
        m_pendingValue = value;
        bufferCopies.Clear();
        textureCopies.Clear();
        return ErrorCode::Ok;
    }

    // Drops the pending copies and rewinds the staging buffer, keeping its memory for reuse. It
    // does not wait, so call it only once the value given to submitAsync() is reached: the pool
    // may still be executing, and new writes overwrite the staged bytes from offset 0.
    void VkTransferBatchImpl::reset()
    {
        bufferCopies.Clear();
        textureCopies.Clear();
        stagingUsed = 0;
        if (m_pool != VK_NULL_HANDLE)
            m_api->vkResetCommandPool(m_device, m_pool, 0);
    }

    void VkTransferBatchImpl::destroy()
    {
        // The GPU may still be reading the staging buffer and running commands from the pool, so
        // this wait, with the longest possible timeout, precedes every release below.
        if (m_pendingFence != nullptr)
        {
            m_pendingFence->wait(m_pendingValue, ~u64(0));
            m_pendingFence = nullptr;
        }
        if (m_pool != VK_NULL_HANDLE)
            m_api->vkDestroyCommandPool(m_device, m_pool, nullptr);
        if (m_stagingMemory != VK_NULL_HANDLE)
        {
            m_api->vkUnmapMemory(m_device, m_stagingMemory);
            m_api->vkFreeMemory(m_device, m_stagingMemory, nullptr);
        }
        if (m_stagingBuffer != VK_NULL_HANDLE)
            m_api->vkDestroyBuffer(m_device, m_stagingBuffer, nullptr);
        // Cleared handles make a repeated destroy() do nothing, which the destructor depends on.
        m_pool = VK_NULL_HANDLE;
        m_stagingMemory = VK_NULL_HANDLE;
        m_stagingBuffer = VK_NULL_HANDLE;
        m_stagingMapped = nullptr;
        stagingCapacity = 0;
    }
} // namespace rhi::vulkan
