#pragma once
// The transfer batch: CPU data copied into buffers and textures through upload buffers of its own,
// recorded on its own list and submitted to its queue.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // How texture data is staged: rows per slice, the row pitch (a multiple of 256) and the upload size;
    // `sourceFits` is false when the span is shorter than layout.offset + depth x rows x bytesPerRow.
    struct DxTextureStaging
    {
        u32 rows = 0;
        u32 pitch = 0;
        u64 bytes = 0;
        bool sourceFits = false;
    };
    DxTextureStaging TextureStagingOf(const TextureDataLayout& layout, const Extent3D& extent, u64 sourceBytes);

    // Nanoseconds per tick of a timestamp frequency; 1.0 when the frequency is 0.
    f32 TimestampPeriodOf(u64 frequency);

    class DxTransferBatch final : public TransferBatch
    {
    public:
        // Makes the allocator, the (closed) list, the fence and the event; Unknown with a message.
        ErrorCode Init(ID3D12Device* device, ID3D12CommandQueue* queue, D3D12_COMMAND_LIST_TYPE type);
        void SetStatistics(DeviceStatistics* statistics) { m_statistics = statistics; }

        void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) override;
        void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent,
                          u32 mipLevel, u32 arrayLayer) override;
        ErrorCode submit() override;
        ErrorCode submitAsync(Fence* fence, u64 value) override;
        void reset() override;
        void destroy() override;

        usize UploadCount() const { return m_uploads.Size(); }

    private:
        void EnsureRecording();
        ID3D12Resource* MakeUpload(u64 bytes);
        void Execute();
        void WaitFor(u64 value);

        DeviceStatistics* m_statistics = nullptr;
        ID3D12Device* m_device = nullptr;
        ID3D12CommandQueue* m_queue = nullptr;
        DxComPtr<ID3D12CommandAllocator> m_allocator;
        DxComPtr<ID3D12GraphicsCommandList> m_list;
        bool m_recording = false;
        core::Array<DxComPtr<ID3D12Resource>> m_uploads;
        DxComPtr<ID3D12Fence> m_fence;
        u64 m_fenceValue = 0;
        HANDLE m_event = nullptr;
    };
} // namespace rhi::dx12
