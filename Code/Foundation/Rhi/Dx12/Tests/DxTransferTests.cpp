// The queue's submissions, texture transitions and the transfer batch: staging arithmetic and
// barriers over a recording list, and uploads read back from vkd3d on lavapipe.
#include "DxTestSupport.h"

#include "DxCommands.h"
#include "DxRecordingList.h"
#include "DxResources.h"
#include "DxSwapChain.h"
#include "DxTransfer.h"

#include <cstring>
#include <utility>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

// Checks the arithmetic alone, without a device: how many rows a slice stages, the pitch they are
// staged at, the staging size, and whether the source span covers what the layout asks for.
TEST(DxTransferStaging, RowsPitchAndTheSourceTheyNeed)
{
    struct Case
    {
        const char* name;
        TextureDataLayout layout;
        Extent3D extent;
        u64 sourceBytes;
        u32 rows;
        u32 pitch;
        u64 bytes;
        bool fits;
    };
    // In the first case 100-byte rows round up to the 256-byte pitch D3D12 copies need, so staging
    // takes 4 * 256 = 1024 bytes while the source needs only 4 * 100 = 400. With an offset of 8
    // the source needs 408, so 407 is one short. Eight rows per image over two slices stage 8 * 2
    // * 256 = 4096 bytes, although the extent is only four rows high.
    const Case cases[] = {
        {"100-byte rows stage at 256", {0, 100, 0}, {25, 4, 1}, 400, 4, 256, 1024, true},
        {"one byte short", {0, 100, 0}, {25, 4, 1}, 399, 4, 256, 1024, false},
        {"the offset counts", {8, 100, 0}, {25, 4, 1}, 407, 4, 256, 1024, false},
        {"rows per image over the height", {0, 256, 8}, {64, 4, 2}, 4096, 8, 256, 4096, true},
        {"depth 0 is one slice", {0, 512, 0}, {128, 2, 0}, 1024, 2, 512, 1024, true},
        {"sizes that overflow are refused", {~u64(0) - 4, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 1, 0xFFFFFFFFu}, ~u64(0), 0xFFFFFFFFu,
         0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DxTextureStaging staging = TextureStagingOf(c.layout, c.extent, c.sourceBytes);
        EXPECT_EQ(staging.rows, c.rows);
        // Pitch and size are compared only for a source that fits; for a refused one, only the row
        // count and the refusal itself are checked.
        if (c.fits)
        {
            EXPECT_EQ(staging.pitch, c.pitch);
            EXPECT_EQ(staging.bytes, c.bytes);
        }
        EXPECT_EQ(staging.sourceFits, c.fits);
    }
}

TEST(DxQueueAnswers, TimestampPeriodsAndTheListsASubmitExecutes)
{
    // The period is nanoseconds per tick: 1000000000 / 10000000 = 100. A frequency of zero answers
    // 1 instead of dividing by zero.
    EXPECT_EQ(TimestampPeriodOf(10000000), 100.0f);
    EXPECT_EQ(TimestampPeriodOf(0), 1.0f);
    EXPECT_EQ(TimestampPeriodOf(1000000000), 1.0f);

    // These addresses are made up. They are only stored and compared, so collecting the lists must
    // not call through them.
    auto* first = reinterpret_cast<ID3D12GraphicsCommandList*>(0x100);
    auto* third = reinterpret_cast<ID3D12GraphicsCommandList*>(0x300);
    DxCommandBuffer a;
    a.list = first;
    DxCommandBuffer c;
    c.list = third;
    // The null entry in the middle is skipped and the result is packed: the third buffer's list
    // lands in slot 1 and the count is 2, not 3.
    CommandBuffer* buffers[3] = {&a, nullptr, &c};
    ID3D12CommandList* lists[3] = {};
    ASSERT_EQ(CollectCommandLists(Span<CommandBuffer* const>(buffers, 3), lists), 2u);
    EXPECT_EQ(lists[0], reinterpret_cast<ID3D12CommandList*>(first));
    EXPECT_EQ(lists[1], reinterpret_cast<ID3D12CommandList*>(third));
    EXPECT_EQ(CollectCommandLists({}, lists), 0u);
}

namespace
{
    // `depthOrLayers` is the depth of a 3D texture, which then has one layer, and the layer count
    // of any other texture, which then has depth 1. The copy usages in both directions let a test
    // upload to the texture and read it back.
    TextureDesc TextureOf(TextureDimension dimension, u32 width, u32 height, u32 depthOrLayers, u32 mips)
    {
        TextureDesc desc;
        desc.dimension = dimension;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = width;
        desc.height = height;
        desc.depth = dimension == TextureDimension::Dim3D ? depthOrLayers : 1;
        desc.arrayLayers = dimension == TextureDimension::Dim3D ? 1 : depthOrLayers;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc;
        return desc;
    }

    // A direct command list with its own allocator. D3D12 creates a list already open, so a test
    // records into it at once and has to close it before submitting.
    struct RawList
    {
        explicit RawList(ID3D12Device* device)
        {
            EXPECT_TRUE(SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                                 allocator.PutVoid())));
            EXPECT_TRUE(SUCCEEDED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                                            IID_ID3D12GraphicsCommandList, list.PutVoid())));
        }
        // Declared before the list so that it is released after it.
        DxComPtr<ID3D12CommandAllocator> allocator;
        DxComPtr<ID3D12GraphicsCommandList> list;
    };
} // namespace

// A texture whose subresources are in different states has to be moved by one barrier per
// subresource. Each expected entry gives the subresource index, the state before and the state
// after, in the order the barriers are issued.
TEST_F(Vkd3dDevice, TransitionsNameOnlySubresourcesThatExist)
{
    RawList raw(device->device.Get());
    struct Case
    {
        const char* name;
        TextureDesc desc;
        std::vector<dxtest::RecordingList::Barrier> expected;
    };
    // D3D12 resource state bits: 0x400 is COPY_DEST, and 0xC0 joins the non-pixel (0x40) and pixel
    // (0x80) shader resource states.
    const u32 common = 0, copyDest = 0x400, shaderRead = 0xC0;
    const Case cases[] = {
        // Depth 4 with three mips: three subresources, whatever the depth.
        {"3D: one subresource per mip", TextureOf(TextureDimension::Dim3D, 8, 8, 4, 3),
         {{0, common, shaderRead}, {1, copyDest, shaderRead}, {2, common, shaderRead}}},
        // Two layers of three mips: mip 1 of layer 0 differs; the rest move from COMMON.
        {"2D array: layer x mips + mip", TextureOf(TextureDimension::Dim2D, 8, 8, 2, 3),
         {{0, common, shaderRead}, {1, copyDest, shaderRead}, {2, common, shaderRead}, {3, common, shaderRead},
          {4, common, shaderRead}, {5, common, shaderRead}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(c.desc, &texture), ErrorCode::Ok);
        auto* dx = static_cast<DxTexture*>(texture);
        dx->SetWholeState(common);
        // Puts one mip of one layer in another state, which ends uniformity. Without this the
        // transition could use a single whole-texture barrier and the per-subresource path would
        // not run.
        dx->SetRangeState(1, 1, 0, 1, copyDest);
        ASSERT_FALSE(dx->IsStateUniform());
        {
            dxtest::RecordingList recording(raw.list.Get());
            TransitionTexture(raw.list.Get(), dx, shaderRead);
            ASSERT_EQ(recording.barriers.size(), c.expected.size());
            for (usize i = 0; i < c.expected.size(); ++i)
            {
                EXPECT_EQ(recording.barriers[i].subresource, c.expected[i].subresource) << i;
                EXPECT_EQ(recording.barriers[i].before, c.expected[i].before) << i;
                EXPECT_EQ(recording.barriers[i].after, c.expected[i].after) << i;
            }
            // The transition also updates the tracked state. Once every subresource has arrived in
            // the same state, the texture counts as uniform again, which the next checks depend
            // on.
            EXPECT_TRUE(dx->IsStateUniform());
            EXPECT_EQ(dx->WholeState(), shaderRead);

            // A uniform texture moves with one whole-texture barrier, and not at all to its own state.
            recording.barriers.clear();
            TransitionTexture(raw.list.Get(), dx, shaderRead);
            EXPECT_TRUE(recording.barriers.empty());
            TransitionTexture(raw.list.Get(), dx, common);
            ASSERT_EQ(recording.barriers.size(), 1u);
            EXPECT_EQ(recording.barriers[0].subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
            // A null texture is ignored: the count stays at the one barrier recorded just before.
            TransitionTexture(raw.list.Get(), nullptr, common);
            EXPECT_EQ(recording.barriers.size(), 1u);
        }
        device->DestroyTexture(&texture);
    }
    // The list is closed but not executed; this test looks only at the recorded barriers.
    raw.list->Close();
}

// Follows the upload count and the device's byte statistic through refused and accepted writes, to
// show that a refused write leaves both untouched.
TEST_F(Vkd3dDevice, TransferBatchStagesTexturesAtThePitchAndRefusesShortSpans)
{
    dxtest::Messages messages;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(TextureOf(TextureDimension::Dim2D, 25, 4, 2, 2), &texture), ErrorCode::Ok);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(device->GetQueue(QueueType::Graphics, 0)->createTransferBatch(&batch), ErrorCode::Ok);
    auto* dxBatch = static_cast<DxTransferBatch*>(batch);
    // Four rows of 100 bytes, exactly what the texture write needs, so the 399-byte span below is
    // short by a single byte.
    std::vector<u8> rows(400, 7);
    dxBatch->writeBuffer(nullptr, 0, Span<const u8>(rows.data(), rows.size()));
    EXPECT_EQ(dxBatch->UploadCount(), 0u) << "no destination, no upload";
    batch->writeTexture(texture, Span<const u8>(rows.data(), 399), TextureDataLayout{0, 100, 0}, Extent3D{25, 4, 1}, 1, 1);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxTransferBatch: writeTexture source too small"});
    EXPECT_EQ(dxBatch->UploadCount(), 0u) << "a short span copies nothing";
    EXPECT_EQ(device->GetStatistics().uploadBytes, 0u);
    batch->writeTexture(texture, Span<const u8>(rows.data(), rows.size()), TextureDataLayout{0, 100, 0},
                        Extent3D{25, 4, 1}, 1, 1);
    EXPECT_EQ(dxBatch->UploadCount(), 1u);
    // The statistic counts source bytes, not staged ones: 400 here, although four rows at a pitch
    // of 256 take 1024 bytes of staging.
    EXPECT_EQ(device->GetStatistics().uploadBytes, 400u);
    BufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.usage = BufferUsage::CopyDst;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    batch->writeBuffer(buffer, 0, Span<const u8>(rows.data(), 64));
    // 400 bytes from the texture write plus 64 from the buffer write.
    EXPECT_EQ(device->GetStatistics().uploadBytes, 464u) << "buffer writes count their bytes too";
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    device->DestroyBuffer(&buffer);
    // submit() empties the batch by itself, unlike submitAsync(), whose uploads stay until
    // reset().
    EXPECT_EQ(dxBatch->UploadCount(), 0u);
    // State 0 is COMMON: after the copy the batch returns the whole texture to it, so later users
    // can start from a known state.
    EXPECT_EQ(static_cast<DxTexture*>(texture)->WholeState(), 0u);
    device->GetQueue(QueueType::Graphics, 0)->destroyTransferBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    device->DestroyTexture(&texture);
}

// Sends known bytes to the GPU and compares what comes back, first through a buffer write, then
// through a texture that a separate command list copies out. One fence serves both round trips
// with rising values.
TEST_F(Vkd3dDevice, UploadsReadBackThroughTheQueue)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    Fence* fence = nullptr;
    ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);

    // Nothing written: neither submission executes or signals anything.
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    // An empty batch leaves the fence alone, so a caller waiting for the value 5 would wait
    // forever. Idling the queue first makes sure that a stray signal would have shown up by the
    // time the fence is read.
    EXPECT_EQ(batch->submitAsync(fence, 5), ErrorCode::Ok);
    queue->waitIdle();
    EXPECT_EQ(fence->completedValue(), 0u);

    // A buffer written straight into a readback buffer.
    BufferDesc readbackDesc;
    readbackDesc.size = 1024;
    readbackDesc.memory = MemoryUsage::GpuToCpu;
    readbackDesc.usage = BufferUsage::CopyDst;
    Buffer* readback = nullptr;
    ASSERT_EQ(device->CreateBuffer(readbackDesc, &readback), ErrorCode::Ok);
    std::vector<u8> bytes(64);
    // The values run from 1 to 190 without repeating, so a shifted or partial copy cannot match.
    for (usize i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(3 * i + 1);
    // The destination offset of 16 is not zero so that the comparison below also proves the offset
    // is honoured.
    batch->writeBuffer(readback, 16, Span<const u8>(bytes.data(), bytes.size()));
    EXPECT_EQ(batch->submitAsync(fence, 1), ErrorCode::Ok);
    EXPECT_EQ(static_cast<DxTransferBatch*>(batch)->UploadCount(), 1u) << "uploads stay until reset";
    // The wait has to come before reset(): the batch still holds the uploads that the GPU may be
    // reading until the fence reaches 1.
    ASSERT_TRUE(fence->wait(1, ~u64(0)));
    EXPECT_EQ(fence->completedValue(), 1u) << "the caller's fence is signalled with the caller's value";
    batch->reset();
    EXPECT_EQ(static_cast<DxTransferBatch*>(batch)->UploadCount(), 0u);
    const u8* mapped = static_cast<const u8*>(readback->Map());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped + 16, bytes.data(), bytes.size()), 0);

    // A texture of 100-byte rows, copied back to the readback buffer at a pitch of 256 by a list the
    // queue executes.
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(TextureOf(TextureDimension::Dim2D, 25, 4, 1, 1), &texture), ErrorCode::Ok);
    std::vector<u8> texels(400);
    // The values wrap at 256, but the four rows start at 0, 188, 120 and 52, so swapped rows would
    // be noticed.
    for (usize i = 0; i < texels.size(); ++i)
        texels[i] = u8(i * 7);
    batch->writeTexture(texture, Span<const u8>(texels.data(), texels.size()), TextureDataLayout{0, 100, 0},
                        Extent3D{25, 4, 1}, 0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);

    RawList raw(device->device.Get());
    auto* dxTexture = static_cast<DxTexture*>(texture);
    // The barrier's before state comes from the state tracked on the texture, which the batch's
    // submission has already updated. A copy source has to be in COPY_SOURCE when the copy runs.
    TransitionTexture(raw.list.Get(), dxTexture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = static_cast<DxBuffer*>(readback)->Resource();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    // A placed footprint needs a row pitch that is a multiple of 256. The last row ends at 3 * 256
    // + 100 = 868, inside the 1024-byte buffer. The copy starts at offset 0 and so overwrites the
    // bytes checked earlier.
    dst.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, 25, 4, 1, 256};
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = dxTexture->Resource();
    // The subresource index stays 0 from the zero initialisation, which is the only mip of the
    // only layer.
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    raw.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // Returns the texture to COMMON in the same list, so the tracked state and the state on the
    // GPU agree once the list has run.
    TransitionTexture(raw.list.Get(), dxTexture, D3D12_RESOURCE_STATE_COMMON);
    raw.list->Close();
    DxCommandBuffer commands;
    commands.list = raw.list.Get();
    // Null buffers on both sides of the real one: the submission has to skip them and still
    // execute the list and signal the fence.
    CommandBuffer* submitted[3] = {nullptr, &commands, nullptr};
    // The value must be above the 1 already reached. Waiting for 1 again would return at once,
    // before the copy had finished.
    queue->submit(Span<CommandBuffer* const>(submitted, 3), fence, 2);
    ASSERT_TRUE(fence->wait(2, ~u64(0)));
    mapped = static_cast<const u8*>(readback->Map());
    // Rows lie 256 bytes apart in the readback buffer but 100 apart in the source. Only the 100
    // bytes of texels are compared, not the padding after them.
    for (u32 row = 0; row < 4; ++row)
        EXPECT_EQ(std::memcmp(mapped + row * 256, texels.data() + row * 100, 100), 0) << "row " << row;

    // Everything is destroyed only after the fence has reached 2, when the GPU has finished with
    // the texture and the readback buffer.
    queue->destroyTransferBatch(&batch);
    device->destroyFence(&fence);
    device->DestroyTexture(&texture);
    device->DestroyBuffer(&readback);
}

// A texture write lands in the layer and level it names, read from the layout's offset on.
TEST_F(Vkd3dDevice, TextureWritesLandInTheirLayerFromTheirOffset)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    Fence* fence = nullptr;
    ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
    BufferDesc readbackDesc;
    readbackDesc.size = 1024;
    readbackDesc.memory = MemoryUsage::GpuToCpu;
    readbackDesc.usage = BufferUsage::CopyDst;
    Buffer* readback = nullptr;
    ASSERT_EQ(device->CreateBuffer(readbackDesc, &readback), ErrorCode::Ok);
    Texture* texture = nullptr;
    // Two layers and two mips make a mixed-up index visible: layer 1, mip 0 is subresource 2,
    // while layer 0, mip 1 is subresource 1.
    ASSERT_EQ(device->CreateTexture(TextureOf(TextureDimension::Dim2D, 25, 4, 2, 2), &texture), ErrorCode::Ok);
    // Eight bytes before the rows that are not part of them.
    std::vector<u8> texels(8 + 400, 0xEE);
    // The first real byte is 3, so a write that ignored the offset would begin with 0xEE and fail
    // on row 0.
    for (usize i = 0; i < 400; ++i)
        texels[8 + i] = u8(i * 5 + 3);
    // The layout needs 8 + 4 * 100 = 408 bytes, exactly the size of the span. The last two
    // arguments are the mip level, 0, and the layer, 1.
    batch->writeTexture(texture, Span<const u8>(texels.data(), texels.size()), TextureDataLayout{8, 100, 0},
                        Extent3D{25, 4, 1}, 0, 1);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);

    RawList raw(device->device.Get());
    auto* dxTexture = static_cast<DxTexture*>(texture);
    TransitionTexture(raw.list.Get(), dxTexture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = static_cast<DxBuffer*>(readback)->Resource();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, 25, 4, 1, 256};
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = dxTexture->Resource();
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = 1 * 2 + 0; // layer 1, mip 0
    raw.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    TransitionTexture(raw.list.Get(), dxTexture, D3D12_RESOURCE_STATE_COMMON);
    raw.list->Close();
    DxCommandBuffer commands;
    commands.list = raw.list.Get();
    CommandBuffer* submitted[1] = {&commands};
    // The batch was submitted without this fence, so 1 is the first value it is asked to signal.
    queue->submit(Span<CommandBuffer* const>(submitted, 1), fence, 1);
    ASSERT_TRUE(fence->wait(1, ~u64(0)));
    const u8* mapped = static_cast<const u8*>(readback->Map());
    ASSERT_NE(mapped, nullptr);
    // The source side skips the eight leading bytes; the readback side has none, because the copy
    // out starts at offset 0.
    for (u32 row = 0; row < 4; ++row)
        EXPECT_EQ(std::memcmp(mapped + row * 256, texels.data() + 8 + row * 100, 100), 0) << "row " << row;

    queue->destroyTransferBatch(&batch);
    device->destroyFence(&fence);
    device->DestroyTexture(&texture);
    device->DestroyBuffer(&readback);
}

// Checks the choices a swap chain makes from plain values, so neither a window nor a device is
// needed.
TEST(DxSwapChainChoices, BuffersTwinsPresentModesAndResize)
{
    // Flip-model swap chains do not accept sRGB buffers, so the buffer takes the plain format and
    // sRGB is left to the views. A format without sRGB, such as the float one, passes through
    // unchanged.
    EXPECT_EQ(DxSwapChainBufferFormat(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(DxSwapChainBufferFormat(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB), DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(DxSwapChainBufferFormat(DXGI_FORMAT_BC7_UNORM_SRGB), DXGI_FORMAT_BC7_UNORM);
    EXPECT_EQ(DxSwapChainBufferFormat(DXGI_FORMAT_R16G16B16A16_FLOAT), DXGI_FORMAT_R16G16B16A16_FLOAT);

    // The second format is accepted only when it differs from the first in nothing but sRGB
    // encoding. A different channel order or block compression gives Undefined.
    EXPECT_EQ(SwapChainAlternateFormat(TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb),
              TextureFormat::BGRA8UnormSrgb);
    EXPECT_EQ(SwapChainAlternateFormat(TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8Unorm), TextureFormat::RGBA8Unorm);
    EXPECT_EQ(SwapChainAlternateFormat(TextureFormat::BGRA8Unorm, TextureFormat::RGBA8UnormSrgb), TextureFormat::Undefined)
        << "not the format's twin: no alternate views";
    EXPECT_EQ(SwapChainAlternateFormat(TextureFormat::BC3RGBAUnormSrgb, TextureFormat::BC3RGBAUnorm),
              TextureFormat::BC3RGBAUnorm);

    // Every sRGB buffer format loses its sRGB, and every twin is accepted both ways (and no cousin).
    const std::pair<DXGI_FORMAT, DXGI_FORMAT> buffers[] = {
        {DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM},
        {DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_BC2_UNORM},
        {DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    for (const auto& [format, buffer] : buffers)
        EXPECT_EQ(DxSwapChainBufferFormat(format), buffer) << u32(format);
    const std::pair<TextureFormat, TextureFormat> twins[] = {
        {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb},
        {TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb},
        {TextureFormat::BC1RGBAUnorm, TextureFormat::BC1RGBAUnormSrgb},
        {TextureFormat::BC2RGBAUnorm, TextureFormat::BC2RGBAUnormSrgb},
        {TextureFormat::BC3RGBAUnorm, TextureFormat::BC3RGBAUnormSrgb},
        {TextureFormat::BC7RGBAUnorm, TextureFormat::BC7RGBAUnormSrgb},
    };
    for (const auto& [unorm, srgb] : twins)
    {
        EXPECT_EQ(SwapChainAlternateFormat(unorm, srgb), srgb) << u32(unorm);
        EXPECT_EQ(SwapChainAlternateFormat(srgb, unorm), unorm) << u32(srgb);
    }
    EXPECT_EQ(SwapChainAlternateFormat(TextureFormat::BC7RGBAUnorm, TextureFormat::BC3RGBAUnormSrgb), TextureFormat::Undefined);

    struct Case
    {
        PresentMode mode;
        u32 interval;
        u32 presentFlags;
        u32 chainFlags;
    };
    // Only Immediate may tear. DXGI wants that stated both at creation (0x800, the chain's
    // allow-tearing flag) and at each present (0x200, the present flag), with a sync interval of
    // 0. Mailbox shares the interval but sets neither flag. A value outside the listed modes, here
    // 9, behaves like Fifo.
    const Case cases[] = {{PresentMode::Immediate, 0, 0x200, 0x800},
                          {PresentMode::Mailbox, 0, 0, 0},
                          {PresentMode::Fifo, 1, 0, 0},
                          {PresentMode::FifoRelaxed, 1, 0, 0},
                          {static_cast<PresentMode>(9), 1, 0, 0}};
    for (const Case& c : cases)
    {
        DxPresentParameters parameters = PresentParametersOf(c.mode);
        EXPECT_EQ(parameters.syncInterval, c.interval) << u32(c.mode);
        EXPECT_EQ(parameters.flags, c.presentFlags) << u32(c.mode);
        EXPECT_EQ(SwapChainFlagsOf(c.mode), c.chainFlags) << u32(c.mode);
    }
    // A zero in either dimension is enough to keep the current buffers, as swap chain buffers
    // cannot be given an empty size from the caller.
    EXPECT_TRUE(ResizeKeepsBuffers(0, 600));
    EXPECT_TRUE(ResizeKeepsBuffers(800, 0));
    EXPECT_FALSE(ResizeKeepsBuffers(800, 600));
}

// Walks the two refusals in the order they are met: first the surface, then the swap chain itself.
// Each has its own error code.
TEST_F(Vkd3dDevice, SwapChainsNeedASurfaceAndThenDxgi)
{
    dxtest::Messages messages;
    // Starts as a non-null dummy so that the checks below prove a failed call clears the output.
    // It is set to null by the first call and must still be null after the second.
    SwapChain* chain = reinterpret_cast<SwapChain*>(0x10);
    EXPECT_EQ(device->CreateSwapChain(nullptr, SwapChainDesc{}, &chain), ErrorCode::Unknown);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxDevice: cast to DxSurfaceImpl failed"});
    DxSurfaceImpl surface;
    // Any non-null address serves as the window handle here; it only has to get the call past the
    // surface check.
    int window = 0;
    surface.windowHandle = &window;
    EXPECT_EQ(device->CreateSwapChain(&surface, SwapChainDesc{}, &chain), ErrorCode::NotSupported);
    EXPECT_EQ(chain, nullptr);
    // The second refusal adds no message: the one collected is still that of the failed cast.
    EXPECT_EQ(messages.texts.size(), 1u);
}
