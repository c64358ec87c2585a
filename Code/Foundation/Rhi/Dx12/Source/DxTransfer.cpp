/*
 * Copies CPU data into GPU buffers and textures by way of upload buffers that the batch holds
 * until it is reset. The first write after a submission reopens the command list; each accepted
 * write fills a new upload buffer and records a copy from it. Both submit calls close and run the
 * list and then signal the batch's own fence, but only submit waits and frees the upload buffers
 * at once. Init must succeed before anything is written, and destroy waits for the last signalled
 * value before it releases the rest.
 */
#include "DxTransfer.h"

#include "DxCommands.h"
#include "DxDevice.h"
#include "DxFormat.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "Rhi/Messages.h"

#include <cstring>

namespace rhi::dx12
{
    // Only computes sizes for writeTexture and touches no texel. A rowsPerImage of 0 means the
    // extent's height. If a product or the sum overflows 64 bits, sourceFits is false, so a
    // wrapped total cannot pass for a small one.
    DxTextureStaging TextureStagingOf(const TextureDataLayout& layout, const Extent3D& extent, u64 sourceBytes)
    {
        DxTextureStaging staging;
        staging.rows = layout.rowsPerImage != 0 ? layout.rowsPerImage : extent.height;
        // D3D12 wants the row pitch of a placed footprint in multiples of 256: 300 bytes per row
        // become (300 + 255) / 256 * 256 = 512, while 256 stay 256. Widening first keeps the added
        // 255 from wrapping in 32 bits.
        staging.pitch = u32((u64(layout.bytesPerRow) + 255) / 256 * 256);
        const u64 depth = CopyDepth(extent.depth);
        // depth and rows are 32-bit, so their product fits; the products with the row sizes are checked.
        const u64 rowCount = depth * staging.rows;
        u64 needed = 0;
        u64 staged = 0;
        const bool neededFits = !__builtin_mul_overflow(rowCount, u64(layout.bytesPerRow), &needed) &&
                                !__builtin_add_overflow(needed, layout.offset, &needed);
        const bool stagedFits = !__builtin_mul_overflow(rowCount, u64(staging.pitch), &staged);
        staging.bytes = stagedFits ? staged : 0;
        // For one slice of 4 rows of 300 bytes at offset 16 the source must hold 4 * 300 + 16 =
        // 1216 bytes, while the upload takes 4 * 512 = 2048.
        staging.sourceFits = neededFits && stagedFits && needed <= sourceBytes;
        return staging;
    }

    // A frequency of 25,000,000 ticks a second gives 1e9 / 25,000,000 = 40 ns.
    f32 TimestampPeriodOf(u64 frequency) { return frequency == 0 ? 1.0f : f32(1e9 / f64(frequency)); }

    ErrorCode DxTransferBatch::Init(ID3D12Device* device, ID3D12CommandQueue* queue, D3D12_COMMAND_LIST_TYPE type)
    {
        m_device = device;
        m_queue = queue;
        HRESULT result = device->CreateCommandAllocator(type, IID_ID3D12CommandAllocator, m_allocator.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxTransferBatch: CreateCommandAllocator failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        result = device->CreateCommandList(0, type, m_allocator.Get(), nullptr, IID_ID3D12GraphicsCommandList,
                                           m_list.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxTransferBatch: CreateCommandList failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        // A new list starts out open, but EnsureRecording resets it before recording, and Reset
        // needs a closed list.
        m_list->Close();
        result = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, m_fence.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxTransferBatch: CreateFence failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        m_event = GetDxPlatform().createEvent();
        // Matches the fence's initial value, so a destroy before any submission waits for 0, which
        // is already reached.
        m_fenceValue = 0;
        return m_event != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void DxTransferBatch::EnsureRecording()
    {
        if (m_recording)
            return;
        m_allocator->Reset();
        m_list->Reset(m_allocator.Get(), nullptr);
        m_recording = true;
    }

    // Returns null on failure. Otherwise m_uploads keeps a reference and the returned pointer is
    // borrowed: it is good until reset clears that array.
    ID3D12Resource* DxTransferBatch::MakeUpload(u64 bytes)
    {
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = D3D12_HEAP_TYPE_UPLOAD;
        heap.CreationNodeMask = 1;
        heap.VisibleNodeMask = 1;
        D3D12_RESOURCE_DESC desc{};
        // D3D12 accepts a buffer only with height, depth and mip count 1, an unknown format and
        // the row-major layout.
        desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        desc.Width = bytes;
        desc.Height = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.Format = DXGI_FORMAT_UNKNOWN;
        desc.SampleDesc.Count = 1;
        desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        DxComPtr<ID3D12Resource> upload;
        // Resources in an upload heap must be created in the GENERIC_READ state.
        if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                                     nullptr, IID_ID3D12Resource, upload.PutVoid())) ||
            !upload)
            return nullptr;
        m_uploads.PushBack(upload);
        return upload.Get();
    }

    void DxTransferBatch::writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data)
    {
        if (destination == nullptr || data.Size() == 0)
            return;
        if (m_statistics != nullptr)
            DxDevice::AddStatistic(m_statistics->uploadBytes, i64(data.Size()));
        EnsureRecording();
        ID3D12Resource* upload = MakeUpload(data.Size());
        if (upload == nullptr)
            return;
        void* mapped = nullptr;
        if (FAILED(upload->Map(0, nullptr, &mapped)) || mapped == nullptr)
            return;
        std::memcpy(mapped, data.Data(), data.Size());
        upload->Unmap(0, nullptr);
        m_list->CopyBufferRegion(static_cast<DxBuffer*>(destination)->Resource(), destinationOffset, upload, 0,
                                 data.Size());
    }

    void DxTransferBatch::writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout,
                                       Extent3D extent, u32 mipLevel, u32 arrayLayer)
    {
        if (destination == nullptr || data.Size() == 0)
            return;
        const DxTextureStaging staging = TextureStagingOf(layout, extent, data.Size());
        if (!staging.sourceFits)
        {
            // Reading past the caller's span would copy whatever lies behind it.
            RhiLogErrorText("DxTransferBatch: writeTexture source too small");
            return;
        }
        // Counts the caller's bytes, not the padded size of the upload buffer.
        if (m_statistics != nullptr)
            DxDevice::AddStatistic(m_statistics->uploadBytes, i64(data.Size()));
        EnsureRecording();
        ID3D12Resource* upload = MakeUpload(staging.bytes);
        if (upload == nullptr)
            return;
        u8* mapped = nullptr;
        if (FAILED(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped))) || mapped == nullptr)
            return;
        const u32 depth = CopyDepth(extent.depth);
        // Rows lie bytesPerRow apart in the source and pitch apart in the upload, so each is
        // copied on its own and the padding stays unwritten. With 4 rows a slice, z = 1 and y = 2
        // give row 6.
        for (u32 z = 0; z < depth; ++z)
            for (u32 y = 0; y < staging.rows; ++y)
            {
                const u64 row = u64(z) * staging.rows + y;
                std::memcpy(mapped + row * staging.pitch, data.Data() + layout.offset + row * layout.bytesPerRow,
                            layout.bytesPerRow);
            }
        upload->Unmap(0, nullptr);

        auto* texture = static_cast<DxTexture*>(destination);
        TransitionTexture(m_list.Get(), texture, D3D12_RESOURCE_STATE_COPY_DEST);
        D3D12_TEXTURE_COPY_LOCATION target{};
        target.pResource = texture->Resource();
        target.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // A mip count of 0 is taken as 1, since multiplying by 0 would put every layer on the same
        // subresource. With 4 mips, layer 2 and mip 1 give 2 * 4 + 1 = 9.
        const u32 mips = texture->desc.mipLevels == 0 ? 1 : texture->desc.mipLevels;
        target.SubresourceIndex = arrayLayer * mips + mipLevel;
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = upload;
        source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        source.PlacedFootprint.Offset = 0;
        source.PlacedFootprint.Footprint.Format = ToDxgiFormat(texture->desc.format);
        source.PlacedFootprint.Footprint.Width = extent.width;
        source.PlacedFootprint.Footprint.Height = extent.height;
        source.PlacedFootprint.Footprint.Depth = depth;
        source.PlacedFootprint.Footprint.RowPitch = staging.pitch;
        m_list->CopyTextureRegion(&target, 0, 0, 0, &source, nullptr);
        TransitionTexture(m_list.Get(), texture, D3D12_RESOURCE_STATE_COMMON);
    }

    void DxTransferBatch::Execute()
    {
        m_list->Close();
        // Makes the next write reset the allocator and the list, as a closed list takes no more
        // commands.
        m_recording = false;
        ID3D12CommandList* lists[] = {m_list.Get()};
        m_queue->ExecuteCommandLists(1, lists);
    }

    void DxTransferBatch::WaitFor(u64 value)
    {
        WaitForFenceValue(m_fence.Get(), m_event, value, ~u64(0));
    }

    ErrorCode DxTransferBatch::submit()
    {
        if (!m_recording)
            return ErrorCode::Ok;
        Execute();
        // The queue reaches this signal only after the copies before it, so once the wait ends no
        // copy reads the upload buffers and reset may release them.
        m_queue->Signal(m_fence.Get(), ++m_fenceValue);
        WaitFor(m_fenceValue);
        reset();
        return ErrorCode::Ok;
    }

    // Returns without waiting, so the upload buffers stay in m_uploads for the GPU to read. The
    // caller's fence, when given, reaches `value` after the copies.
    ErrorCode DxTransferBatch::submitAsync(Fence* fence, u64 value)
    {
        if (!m_recording)
            return ErrorCode::Ok;
        Execute();
        if (fence != nullptr)
            m_queue->Signal(static_cast<DxFence*>(fence)->NativeFence(), value);
        // The batch's own fence too, so that destroying it waits for the copies before their uploads go.
        m_queue->Signal(m_fence.Get(), ++m_fenceValue);
        return ErrorCode::Ok;
    }

    // Does not wait itself; submit and destroy both wait on the fence before they call it.
    void DxTransferBatch::reset() { m_uploads.Clear(); }

    void DxTransferBatch::destroy()
    {
        // The checks let a batch whose Init stopped halfway be destroyed too. Clearing the event
        // and the pointers below keeps a second call from closing or waiting on anything again.
        if (m_fence && m_event != nullptr)
            WaitFor(m_fenceValue);
        reset();
        if (m_event != nullptr)
            GetDxPlatform().closeEvent(m_event);
        m_event = nullptr;
        m_fence.Reset();
        m_list.Reset();
        m_allocator.Reset();
    }
} // namespace rhi::dx12
