/*
 * Submits command buffers, tracks their completion through fences and uploads data through
 * transfer batches. Fences advance when the library reports queue work as done, which it does by
 * callbacks that run while events are processed. Heap records carry the state for those callbacks,
 * because a callback may come after the fence or the waiting function is gone. Transfer batches
 * stage bytes and write records first and hand them to the queue only on submit.
 */
#include "WebGpuQueue.h"

#include "Rhi/Messages.h"
#include "WebGpuCommands.h"
#include "WebGpuDevice.h"
#include "WebGpuResources.h"

#include <cstring>

namespace rhi::webgpu
{
    namespace
    {
        // Runs once for each registered signal and frees it in every case. A null fence means the
        // fence was destroyed first, so only the record is left to clean up. The signal leaves the
        // fence's list before it is freed, so the fence's destructor never touches a dead record.
        void OnSignalDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* user, void*)
        {
            PendingSignal* signal = static_cast<PendingSignal*>(user);
            if (WebGpuFence* fence = signal->fence)
            {
                for (usize i = 0; i < fence->signals.Size(); ++i)
                    if (fence->signals[i] == signal)
                    {
                        fence->signals.RemoveAt(i);
                        break;
                    }
                fence->Reach(signal->value);
            }
            DeleteObject(signal->allocator, signal);
        }

        void OnCompletion(WGPUQueueWorkDoneStatus, WGPUStringView, void* user, void*)
        {
            CompletionRecord* record = static_cast<CompletionRecord*>(user);
            // The waiter gave up and no longer looks at the record, so freeing it falls to this
            // callback. Otherwise the waiter is still polling the flag and frees the record
            // itself.
            if (record->abandoned != 0)
            {
                DeleteObject(record->allocator, record);
                return;
            }
            record->done = 1;
        }

        // Registers `signal` to be reached when the queue's work so far is done.
        void RegisterSignal(const WebGpuProcs* procs, WGPUQueue queue, PendingSignal* signal)
        {
            WGPUQueueWorkDoneCallbackInfo info{};
            // This mode lets the callback run from wgpuInstanceProcessEvents, which the waiting
            // loops call. Without such calls the fence would not advance through its signals.
            info.mode = WGPUCallbackMode_AllowProcessEvents;
            info.callback = &OnSignalDone;
            info.userdata1 = signal;
            procs->wgpuQueueOnSubmittedWorkDone(queue, info);
        }
    } // namespace

    // --- fences ---

    WebGpuFence::~WebGpuFence()
    {
        // Registered callbacks cannot be withdrawn here, so the signals outlive the fence.
        // Clearing their back pointer keeps OnSignalDone from reaching into the destroyed object.
        for (PendingSignal* signal : signals)
            signal->fence = nullptr;
    }

    void WebGpuFence::Arm(WGPUQueue queue, u64 value, core::Allocator* allocator)
    {
        PendingSignal* signal = NewObject<PendingSignal>(allocator);
        if (signal == nullptr)
            return;
        signal->fence = this;
        signal->value = value;
        signal->allocator = allocator;
        // The signal is listed before it is registered, so the callback can find and remove it
        // whenever it runs. The fence only refers to the signal; the callback owns and deletes it.
        signals.PushBack(signal);
        RegisterSignal(m_procs, queue, signal);
    }

    bool WebGpuFence::wait(u64 value, u64)
    {
        if (completed >= value)
            return true;
        // Fast path: block on the remembered submission instead of spinning. With pendingValue 7,
        // a wait for 5 blocks until the submission for 7 is done, then marks 7 as reached. The
        // signals armed for these values stay listed until their callbacks run.
        if (hasPending != 0 && pendingValue >= value && m_procs->wgpuDevicePoll != nullptr && m_device != nullptr)
        {
            // The queue runs in order: the latest signalling submission covers every earlier value.
            WGPUSubmissionIndex index = pendingIndex;
            m_procs->wgpuDevicePoll(m_device, 1, &index);
            Reach(pendingValue);
            hasPending = 0;
            return true;
        }
        // Used when no remembered submission covers the value, for example after
        // TransferBatch::submitAsync, which arms a signal without recording an index. Progress
        // comes from OnSignalDone, and false is returned if the bound runs out first.
        for (u32 round = 0; round < kDevicePumpBound && completed < value; ++round)
        {
            m_procs->wgpuInstanceProcessEvents(m_instance);
            if (completed >= value)
                break;
            if (m_procs->wgpuDevicePoll != nullptr && m_device != nullptr)
                m_procs->wgpuDevicePoll(m_device, 0, nullptr);
        }
        return completed >= value;
    }

    // --- queue ---

    void WebGpuQueue::Init(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                           core::Allocator* allocator, u32 kind, core::Array<WebGpuBuffer*>* buffers,
                           DeviceStatistics* statistics)
    {
        m_procs = procs;
        m_instance = instance;
        m_device = device;
        handle = queue;
        m_allocator = allocator;
        type = static_cast<QueueType>(kind);
        m_buffers = buffers;
        m_statistics = statistics;
    }

    // Takes over the handles of the given command buffers and returns the index of the last
    // submission made, or 0 when the library gives no indices. Lists longer than kHandleBatch go
    // out as several submissions in list order.
    WGPUSubmissionIndex WebGpuQueue::SubmitBuffers(Span<CommandBuffer* const> commandBuffers)
    {
        // Flushing comes before any command buffer is sent, so that the commands find the flushed
        // contents.
        if (m_buffers != nullptr)
            for (WebGpuBuffer* buffer : *m_buffers)
                buffer->FlushIfDirty();
        WGPUCommandBuffer batch[kHandleBatch] = {};
        u32 count = 0;
        WGPUSubmissionIndex index = 0;
        auto send = [&]() {
            if (m_procs->wgpuQueueSubmitForIndex != nullptr)
                index = m_procs->wgpuQueueSubmitForIndex(handle, count, batch);
            else
            {
                m_procs->wgpuQueueSubmit(handle, count, batch);
                index = 0;
            }
            // The queue has the work once it is submitted, so the references taken from the
            // wrappers are dropped here. Resetting count lets the same array serve the next batch.
            for (u32 i = 0; i < count; ++i)
                m_procs->wgpuCommandBufferRelease(batch[i]);
            count = 0;
        };
        bool any = false;
        for (CommandBuffer* buffer : commandBuffers)
        {
            WebGpuCommandBuffer* own = static_cast<WebGpuCommandBuffer*>(buffer);
            if (own == nullptr || own->handle == nullptr)
                continue;
            // A full batch is sent only when another handle needs room, so exactly kHandleBatch
            // buffers make one submission and one more buffer makes two.
            if (count == kHandleBatch)
                send();
            batch[count++] = own->handle;
            // A command buffer can be submitted only once. With the handle cleared, the wrapper
            // neither releases it a second time nor sends it again, even if it appears twice in
            // the list.
            own->handle = nullptr;
            any = true;
        }
        // An empty list still makes a submission, so that a signal has one to follow.
        if (any || commandBuffers.IsEmpty())
            send();
        return index;
    }

    void WebGpuQueue::ArmFence(Fence* fence, u64 value, WGPUSubmissionIndex index)
    {
        if (fence == nullptr)
            return;
        WebGpuFence* own = static_cast<WebGpuFence*>(fence);
        // Only the newest submission is remembered, since it covers the earlier ones. The signal
        // armed below is still needed: it advances the fence when nobody calls wait.
        if (m_procs->wgpuQueueSubmitForIndex != nullptr)
        {
            own->pendingValue = value;
            own->pendingIndex = index;
            own->hasPending = 1;
        }
        own->Arm(handle, value, m_allocator);
    }

    void WebGpuQueue::submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                             Span<const u64> waitValues, Fence* signalFence, u64 signalValue)
    {
        // Waits are paired by position and the shorter span sets the count. They block the calling
        // thread before anything is submitted.
        usize waits = waitFences.Size() < waitValues.Size() ? waitFences.Size() : waitValues.Size();
        for (usize i = 0; i < waits; ++i)
            if (waitFences[i] != nullptr)
                waitFences[i]->wait(waitValues[i], ~u64(0));
        // The argument is evaluated first, so the work is on the queue before the fence is armed.
        // The signal then covers this submission too.
        ArmFence(signalFence, signalValue, SubmitBuffers(commandBuffers));
    }

    void WebGpuQueue::submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue)
    {
        ArmFence(signalFence, signalValue, SubmitBuffers(commandBuffers));
    }

    void WebGpuQueue::submit(Span<CommandBuffer* const> commandBuffers) { SubmitBuffers(commandBuffers); }

    void WebGpuQueue::submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain*, Span<Fence* const> waitFences,
                                  Span<const u64> waitValues, Fence* signalFence, u64 signalValue)
    {
        submit(commandBuffers, waitFences, waitValues, signalFence, signalValue);
    }

    bool WaitForQueue(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                      core::Allocator* allocator)
    {
        // On the heap rather than the stack, because after a timeout the callback can still arrive
        // and write to it.
        CompletionRecord* record = NewObject<CompletionRecord>(allocator);
        if (record == nullptr)
            return false;
        record->allocator = allocator;
        WGPUQueueWorkDoneCallbackInfo info{};
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = &OnCompletion;
        info.userdata1 = record;
        procs->wgpuQueueOnSubmittedWorkDone(queue, info);
        procs->PumpDeviceEvents(instance, device, &record->done);
        if (record->done == 0)
        {
            // Ownership passes to OnCompletion, which sees the mark and frees the record. Deleting
            // it here would leave the library with a dangling pointer.
            record->abandoned = 1;
            return false;
        }
        DeleteObject(allocator, record);
        return true;
    }

    void WebGpuQueue::waitIdle() { WaitForQueue(m_procs, m_instance, m_device, handle, m_allocator); }

    ErrorCode WebGpuQueue::createTransferBatch(TransferBatch** out)
    {
        *out = NewObject<WebGpuTransferBatch>(m_allocator, m_procs, m_instance, m_device, handle, m_allocator, m_statistics);
        return *out != nullptr ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    }

    void WebGpuQueue::destroyTransferBatch(TransferBatch** batch)
    {
        if (*batch == nullptr)
            return;
        (*batch)->destroy();
        *batch = nullptr;
    }

    f32 WebGpuQueue::timestampPeriod()
    {
        return m_procs->wgpuQueueGetTimestampPeriod != nullptr ? m_procs->wgpuQueueGetTimestampPeriod(handle) : 1.0f;
    }

    // --- transfer batches ---

    void WebGpuTransferBatch::writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data)
    {
        if (destination == nullptr || data.IsEmpty())
            return;
        WebGpuBuffer* buffer = static_cast<WebGpuBuffer*>(destination);
        u64 size = data.Size();
        u64 shadowSize = buffer->shadow.Size();
        // Comparing the offset first keeps the subtraction from wrapping. With a 16-byte shadow,
        // offset 12 and size 4 fit (4 <= 4), while offset 12 and size 8 do not.
        bool inShadow = destinationOffset <= shadowSize && size <= shadowSize - destinationOffset;
        if (size % 4 != 0 && !inShadow)
        {
            // The library writes whole words; without the buffer's own bytes the padding would overwrite them.
            RhiLogError("[webgpu] TransferBatch::writeBuffer: %llu bytes is not a multiple of 4 and the buffer keeps no "
                        "copy to pad it from - write dropped",
                        static_cast<unsigned long long>(size));
            return;
        }
        if (inShadow)
        {
            // The shadow and the uploaded copy follow the write, so a later flush neither undoes nor repeats it.
            std::memcpy(buffer->shadow.Data() + destinationOffset, data.Data(), static_cast<usize>(size));
            if (buffer->uploaded.Size() == shadowSize)
                std::memcpy(buffer->uploaded.Data() + destinationOffset, data.Data(), static_cast<usize>(size));
        }
        BufferWrite write;
        write.buffer = buffer;
        write.offset = destinationOffset;
        // An offset, not a pointer, since later writes can make the staging array move its
        // storage.
        write.staged = m_staging.Size();
        write.size = size;
        for (u8 byte : data)
            m_staging.PushBack(byte);
        m_bufferWrites.PushBack(write);
        AddStatistic(m_statistics, &DeviceStatistics::uploadBytes, static_cast<i64>(size));
    }

    void WebGpuTransferBatch::writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout,
                                           Extent3D extent, u32 mipLevel, u32 arrayLayer)
    {
        if (destination == nullptr)
            return;
        WebGpuTexture* texture = static_cast<WebGpuTexture*>(destination);
        u32 block = WebGpuBlockSize(texture->desc.format);
        // Rounds up to whole blocks, as copies of block-compressed formats need: with a block of
        // 4, a width of 5 becomes 8 and 8 stays 8. The sum is 64-bit so that adding block - 1
        // cannot overflow.
        extent.width = static_cast<u32>((u64(extent.width) + block - 1) / block * block);
        extent.height = static_cast<u32>((u64(extent.height) + block - 1) / block * block);
        TextureWrite write;
        write.texture = texture->handle;
        write.layout = layout;
        write.extent = extent;
        write.mipLevel = mipLevel;
        write.arrayLayer = arrayLayer;
        write.staged = m_staging.Size();
        write.size = data.Size();
        for (u8 byte : data)
            m_staging.PushBack(byte);
        m_textureWrites.PushBack(write);
        AddStatistic(m_statistics, &DeviceStatistics::uploadBytes, static_cast<i64>(data.Size()));
    }

    // Hands the recorded writes to the queue, all buffer writes before all texture writes, each
    // kind in recorded order. Buffers are read here through their wrappers, so they must live
    // until the batch is submitted.
    void WebGpuTransferBatch::Send()
    {
        for (const BufferWrite& write : m_bufferWrites)
        {
            const u8* bytes = m_staging.Data() + write.staged;
            if (write.size % 4 == 0)
            {
                m_procs->wgpuQueueWriteBuffer(m_queue, write.buffer->handle, write.offset, bytes, write.size);
                continue;
            }
            // Whole words, the bytes past the write taken from the buffer's own copy.
            const u64 rounded = (write.size + 3) & ~u64(3);
            // Staged bytes never come near the top of the range; the check also tells the
            // optimiser that the rounding did not wrap.
            if (rounded < write.size)
                continue;
            core::Array<u8> padded;
            padded.Resize(static_cast<usize>(rounded), u8(0));
            std::memcpy(padded.Data(), bytes, static_cast<usize>(write.size));
            const core::Array<u8>& shadow = write.buffer->shadow;
            // Six bytes at offset 8 round up to 8, so padding bytes 6 and 7 come from shadow bytes
            // 14 and 15. Positions past the end of the shadow stay zero.
            for (u64 i = write.size; i < rounded; ++i)
                if (write.offset + i < shadow.Size())
                    padded[static_cast<usize>(i)] = shadow[static_cast<usize>(write.offset + i)];
            m_procs->wgpuQueueWriteBuffer(m_queue, write.buffer->handle, write.offset, padded.Data(), rounded);
        }
        for (const TextureWrite& write : m_textureWrites)
        {
            WGPUTexelCopyTextureInfo destination{};
            destination.texture = write.texture;
            destination.mipLevel = write.mipLevel;
            // For a 2D array texture, the z origin of a copy selects the array layer.
            destination.origin.z = write.arrayLayer;
            WGPUTexelCopyBufferLayout layout{write.layout.offset, write.layout.bytesPerRow, write.layout.rowsPerImage};
            WGPUExtent3D extent{write.extent.width, write.extent.height, CopyDepth(write.extent.depth)};
            m_procs->wgpuQueueWriteTexture(m_queue, &destination, m_staging.Data() + write.staged, write.size, &layout, &extent);
        }
    }

    ErrorCode WebGpuTransferBatch::submit()
    {
        Send();
        bool finished = WaitForQueue(m_procs, m_instance, m_device, m_queue, m_allocator);
        // The queue write calls copy their data before returning, so the staging can be cleared
        // even when the wait timed out. A timed-out batch is therefore empty, though its writes
        // are already queued.
        reset();
        if (!finished)
        {
            RhiLogError("[webgpu] TransferBatch::submit timed out");
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuTransferBatch::submitAsync(Fence* fence, u64 value)
    {
        Send();
        // Armed after Send, so the signal follows the queued writes. With a null fence the writes
        // still go out, but nothing reports their completion.
        if (fence != nullptr)
            static_cast<WebGpuFence*>(fence)->Arm(m_queue, value, m_allocator);
        reset();
        return ErrorCode::Ok;
    }

    void WebGpuTransferBatch::reset()
    {
        // The records hold offsets into the staging bytes, so all three arrays must be cleared
        // together. Writes not yet sent are dropped.
        m_bufferWrites.Clear();
        m_textureWrites.Clear();
        m_staging.Clear();
    }

    void WebGpuTransferBatch::destroy()
    {
        // Copied out first, because the member goes away with the object being deleted.
        core::Allocator* allocator = m_allocator;
        DeleteObject(allocator, this);
    }
} // namespace rhi::webgpu
