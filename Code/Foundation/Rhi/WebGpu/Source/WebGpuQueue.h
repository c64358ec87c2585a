#pragma once
// The queue over the device's one library queue, CPU timeline fences signalled by work-done
// callbacks, and transfer batches that stage uploads and send them as queue writes.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "WebGpuProcs.h"

namespace rhi::webgpu
{
    class WebGpuBuffer;
    class WebGpuFence;

    // One armed signal, shared with its work-done callback; the fence is null once it was destroyed.
    struct PendingSignal
    {
        WebGpuFence* fence = nullptr;
        u64 value = 0;
        core::Allocator* allocator = nullptr;
    };
    // A wait for all work so far, shared with its callback; freed by whichever side finishes last.
    struct CompletionRecord
    {
        core::Allocator* allocator = nullptr;
        volatile u8 done = 0;
        volatile u8 abandoned = 0;
    };

    class WebGpuFence final : public Fence
    {
    public:
        WebGpuFence(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, u64 initialValue)
            : completed(initialValue), m_procs(procs), m_instance(instance), m_device(device)
        {
        }
        // Detaches the signals still pending: their callbacks then only free them.
        ~WebGpuFence() override;
        u64 completedValue() override { return completed; }
        bool wait(u64 value, u64 timeoutNs) override;
        // Registers a signal of `value` when the queue's work so far is done.
        void Arm(WGPUQueue queue, u64 value, core::Allocator* allocator);
        // Raises the completed value (never lowers it).
        void Reach(u64 value)
        {
            if (value > completed)
                completed = value;
        }

        u64 completed;
        u64 pendingValue = 0;
        WGPUSubmissionIndex pendingIndex = 0;
        u8 hasPending = 0;
        core::Array<PendingSignal*> signals;

    private:
        const WebGpuProcs* m_procs;
        WGPUInstance m_instance;
        WGPUDevice m_device;
    };

    class WebGpuQueue final : public Queue
    {
    public:
        void Init(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                  core::Allocator* allocator, u32 kind, core::Array<WebGpuBuffer*>* buffers, DeviceStatistics* statistics);

        void submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences, Span<const u64> waitValues,
                    Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers) override;
        void submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain, Span<Fence* const> waitFences,
                         Span<const u64> waitValues, Fence* signalFence, u64 signalValue) override;
        void waitIdle() override;
        ErrorCode createTransferBatch(TransferBatch** out) override;
        void destroyTransferBatch(TransferBatch** batch) override;
        f32 timestampPeriod() override;
        bool calibrateTimestamps(u64*, u64*) override { return false; }

        WGPUQueue handle = nullptr;

    private:
        // Flushes mapped buffers and submits the command buffers in batches: the last submission index.
        WGPUSubmissionIndex SubmitBuffers(Span<CommandBuffer* const> commandBuffers);
        void ArmFence(Fence* fence, u64 value, WGPUSubmissionIndex index);

        const WebGpuProcs* m_procs = nullptr;
        WGPUInstance m_instance = nullptr;
        WGPUDevice m_device = nullptr;
        core::Allocator* m_allocator = nullptr;
        core::Array<WebGpuBuffer*>* m_buffers = nullptr;
        DeviceStatistics* m_statistics = nullptr;
    };

    // Waits for all work submitted to `queue` so far by pumping events: true when it finished in time.
    bool WaitForQueue(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                      core::Allocator* allocator);

    class WebGpuTransferBatch final : public TransferBatch
    {
    public:
        WebGpuTransferBatch(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                            core::Allocator* allocator, DeviceStatistics* statistics)
            : m_procs(procs), m_instance(instance), m_device(device), m_queue(queue), m_allocator(allocator),
              m_statistics(statistics)
        {
        }

        void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) override;
        void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent, u32 mipLevel,
                          u32 arrayLayer) override;
        ErrorCode submit() override;
        ErrorCode submitAsync(Fence* fence, u64 value) override;
        void reset() override;
        void destroy() override;

    private:
        struct BufferWrite
        {
            WebGpuBuffer* buffer = nullptr;
            u64 offset = 0;
            u64 staged = 0;
            u64 size = 0;
        };
        struct TextureWrite
        {
            WGPUTexture texture = nullptr;
            TextureDataLayout layout;
            Extent3D extent;
            u32 mipLevel = 0;
            u32 arrayLayer = 0;
            u64 staged = 0;
            u64 size = 0;
        };
        void Send();

        const WebGpuProcs* m_procs;
        WGPUInstance m_instance;
        WGPUDevice m_device;
        WGPUQueue m_queue;
        core::Allocator* m_allocator;
        DeviceStatistics* m_statistics;
        core::Array<BufferWrite> m_bufferWrites;
        core::Array<TextureWrite> m_textureWrites;
        core::Array<u8> m_staging;
    };
} // namespace rhi::webgpu
