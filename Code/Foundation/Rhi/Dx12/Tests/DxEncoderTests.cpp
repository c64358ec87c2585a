// Command pools, encoders and passes: what they record (over a list whose calls are written down)
// and what vkd3d on lavapipe draws, dispatches and copies with them (read back).
#include "DxTestPipelines.h"
#include "DxTestSupport.h"

#include "DxEncoders.h"
#include "DxRecordingList.h"
#include "DxResources.h"
#include "DxbcWriter.h"

#include <cstring>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

// Each row feeds a state mask and a format through DxResourceState. ShaderRead is the state whose
// result depends on the format here: depth formats give 0x20, the same value as DepthRead, while
// Stencil8 gives the 0xC0 of a colour format.
TEST(DxResourceStates, InterfaceStatesBecomeDirect3DStates)
{
    struct Case
    {
        // A mask of ResourceState bits, so one row can combine several. Vertex and uniform both
        // land on 0x1 and stay 0x1 together, while index and indirect add up to 0x202.
        u32 states;
        TextureFormat format;
        u32 expected;
    };
    const Case cases[] = {
        {ResourceState::ShaderRead, TextureFormat::RGBA8Unorm, 0xC0},
        {ResourceState::ShaderRead, TextureFormat::Depth32Float, 0x20},
        {ResourceState::ShaderRead, TextureFormat::Depth16Unorm, 0x20},
        {ResourceState::ShaderRead, TextureFormat::Stencil8, 0xC0},
        {ResourceState::VertexBuffer | ResourceState::UniformBuffer, TextureFormat::Undefined, 0x1},
        {ResourceState::IndexBuffer | ResourceState::IndirectArgument, TextureFormat::Undefined, 0x202},
        {ResourceState::Storage, TextureFormat::Undefined, 0x8},
        {ResourceState::RenderTarget, TextureFormat::Undefined, 0x4},
        {ResourceState::DepthWrite, TextureFormat::Undefined, 0x10},
        {ResourceState::DepthRead, TextureFormat::Depth24PlusStencil8, 0x20},
        {ResourceState::ShaderRead, TextureFormat::Depth32FloatStencil8, 0x20},
        {ResourceState::CopySrc | ResourceState::CopyDst, TextureFormat::Undefined, 0xC00},
        {ResourceState::Present, TextureFormat::Undefined, 0},
        {ResourceState::General, TextureFormat::Undefined, 0},
        {ResourceState::AccelStructRead, TextureFormat::Undefined, 0x400000},
        {ResourceState::AccelStructWrite, TextureFormat::Undefined, 0x8},
    };
    // The masks and formats are printed as numbers on failure, because the row's index is not
    // otherwise shown.
    for (const Case& c : cases)
        EXPECT_EQ(DxResourceState(c.states, c.format), c.expected) << c.states << " " << u32(c.format);
}

// A pool's lists are of its queue's kind: a queue refuses lists of another kind.
TEST_F(Vkd3dDevice, PoolsRecordListsOfTheirQueueKind)
{
    // Each queue type is paired with the list type that Direct3D must report for lists made by its
    // pool.
    const std::pair<QueueType, D3D12_COMMAND_LIST_TYPE> cases[] = {
        {QueueType::Graphics, D3D12_COMMAND_LIST_TYPE_DIRECT},
        {QueueType::Compute, D3D12_COMMAND_LIST_TYPE_COMPUTE},
        {QueueType::Transfer, D3D12_COMMAND_LIST_TYPE_COPY},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(u32(c.first));
        CommandPool* pool = nullptr;
        ASSERT_EQ(device->createCommandPool(c.first, &pool), ErrorCode::Ok);
        CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
        // The list is reached through the finished command buffer, so the encoder has to finish
        // first. Finishing also leaves nothing recording when the pool is destroyed below.
        auto* buffer = static_cast<DxCommandBuffer*>(encoder->finish());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->list->GetType(), c.second);
        // The encoder goes back to its pool before the pool itself is destroyed.
        pool->destroyCommandEncoder(&encoder);
        device->destroyCommandPool(&pool);
    }
}

namespace
{
    // One mip, one layer and one sample, so the whole texture is a single subresource and one copy
    // region can read it back.
    TextureDesc Target(u32 width, u32 height, TextureFormat format = TextureFormat::RGBA8Unorm)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        // The | binds tighter than the ?:, so a colour target gets both RenderTarget and CopySrc.
        // A depth target gets DepthStencil alone and cannot be passed to CopyToReadback.
        desc.usage = IsDepthFormat(format) ? TextureUsage::DepthStencil : TextureUsage::RenderTarget | TextureUsage::CopySrc;
        return desc;
    }

    // A pool, an encoder and a readback buffer on the vkd3d device.
    struct Recording
    {
        // Failures are reported with EXPECT because gtest's ASSERT macros cannot be used in a
        // constructor. A failed creation therefore does not stop the test here.
        explicit Recording(DxDevice* device) : device(device)
        {
            EXPECT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            EXPECT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
            BufferDesc desc;
            // A 64 x 64 image at 256 bytes per row takes 16384 bytes from the start. That leaves
            // the upper half, from 32768, free for other results.
            desc.size = 64 * 1024;
            desc.memory = MemoryUsage::GpuToCpu;
            desc.usage = BufferUsage::CopyDst;
            EXPECT_EQ(device->CreateBuffer(desc, &readback), ErrorCode::Ok);
        }
        // The encoder is handed back before its pool. Run has waited on the fence by then, so the
        // GPU no longer uses the list or the readback buffer.
        ~Recording()
        {
            pool->destroyCommandEncoder(&encoder);
            device->destroyCommandPool(&pool);
            device->destroyFence(&fence);
            device->DestroyBuffer(&readback);
        }
        // Finishes, submits and waits; answers the readback buffer's bytes.
        const u8* Run()
        {
            // An encoder finishes once and answers null after that, so Run can be called a single
            // time per Recording.
            CommandBuffer* buffer = encoder->finish();
            EXPECT_NE(buffer, nullptr);
            // The value is raised before it is signalled: the fence starts at 0, so the first
            // submission signals 1. Signalling 0 would let the wait return before any work was
            // done.
            device->GetQueue(QueueType::Graphics, 0)->submit(Span<CommandBuffer* const>(&buffer, 1), fence, ++value);
            // The largest timeout is passed, so the wait ends with the GPU work rather than with a
            // time limit. Mapping before this point could show bytes the copies have not yet
            // written.
            EXPECT_TRUE(fence->wait(value, ~u64(0)));
            return static_cast<const u8*>(readback->Map());
        }

        DxDevice* device;
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        Fence* fence = nullptr;
        Buffer* readback = nullptr;
        // The last value given to the fence. It starts equal to the fence's initial value.
        u64 value = 0;
    };

    // Packs four bytes with the first one lowest, so an RGBA8 pixel reads as 0xAABBGGRR. Bytes 14
    // 17 1F FF become 0xFF1F1714.
    u32 Pixel(const u8* bytes, u32 pitch, u32 x, u32 y)
    {
        const u8* p = bytes + usize(y) * pitch + usize(x) * 4;
        return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    }

    // The texture must be in the render-target state when this is called, and it is left as a copy
    // source. The pixels land at the start of the readback buffer because the region's offset
    // keeps its default.
    void CopyToReadback(CommandEncoder* encoder, Texture* texture, Buffer* readback, u32 width, u32 height)
    {
        encoder->textureBarrier(texture, ResourceState::RenderTarget, ResourceState::CopySrc);
        BufferTextureCopy region;
        // Direct3D 12 wants texture rows in buffers aligned to 256 bytes. At 4 bytes a pixel this
        // holds at most 64 pixels, exactly the widest target used here, and Pixel must be given
        // the same pitch.
        region.bytesPerRow = 256;
        region.width = width;
        region.height = height;
        region.depth = 1;
        encoder->copyTextureToBuffer(texture, readback, region);
    }

    // The caller owns the module and destroys it.
    ShaderModule* Module(Device* device, const std::vector<u8>& code)
    {
        ShaderModuleDesc desc;
        // The span only points into the vector, so the bytes must live until CreateShaderModule
        // returns. A temporary passed by the caller does, since it lasts to the end of the calling
        // expression.
        desc.code = Span<const u8>(code.data(), code.size());
        ShaderModule* module = nullptr;
        EXPECT_EQ(device->CreateShaderModule(desc, &module), ErrorCode::Ok);
        return module;
    }
} // namespace

// Clears a target through a pass with no draws, copies it out and compares two opposite corners,
// which shows that the clear covers the full extent.
TEST_F(Vkd3dDevice, ClearsReadBack)
{
    // Collects what is logged from here on, so it is made before any of the work it has to watch.
    dxtest::Messages messages;
    Recording r(device);
    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(Target(64, 64), &target), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, viewDesc, &view), ErrorCode::Ok);

    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    // Multiples of 1/255 convert to exact 8-bit values: 20, 23, 31 and 255 are 0x14, 0x17, 0x1F
    // and 0xFF. The comparison below therefore needs no tolerance.
    const f32 colour[4] = {20 / 255.0f, 23 / 255.0f, 31 / 255.0f, 1.0f};
    std::memcpy(pass.colorAttachments[0].clearColor, colour, sizeof(colour));
    r.encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    // Beginning and ending the pass is enough, since the clear comes from the load operation and
    // not from a draw.
    r.encoder->beginRenderPass(pass)->End();
    CopyToReadback(r.encoder, target, r.readback, 64, 64);
    const u8* pixels = r.Run();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(Pixel(pixels, 256, 0, 0), 0xFF1F1714u);
    EXPECT_EQ(Pixel(pixels, 256, 63, 63), 0xFF1F1714u);
    // A pass counts even when nothing is drawn in it.
    EXPECT_EQ(device->GetStatistics().renderPasses, 1u);
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
}

// Runs a compute fill and a full-target draw in one list and reads both back from one buffer. The
// image sits at offset 0 and the 64 filled values at 32768.
TEST_F(Vkd3dDevice, FillDispatchAndTriangleDrawReadBack)
{
    dxtest::Messages messages;
    Recording r(device);

    // The fill program through a storage-buffer bind group: element i becomes 3i + 1.
    BindGroupLayoutEntry storageEntry;
    storageEntry.binding = 0;
    storageEntry.type = BindingType::StorageBuffer;
    storageEntry.count = 1;
    // The shader writes 32-bit values, so one structured element is 4 bytes.
    storageEntry.structureStride = 4;
    BindGroupLayoutDesc storageLayoutDesc;
    storageLayoutDesc.entries = Span<const BindGroupLayoutEntry>(&storageEntry, 1);
    BindGroupLayout* storageLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(storageLayoutDesc, &storageLayout), ErrorCode::Ok);
    PipelineLayoutDesc computeLayoutDesc;
    computeLayoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&storageLayout, 1);
    PipelineLayout* computeLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(computeLayoutDesc, &computeLayout), ErrorCode::Ok);
    ShaderModule* fill = Module(device, dxbc::FillComputeShader());
    ComputePipelineDesc computeDesc;
    computeDesc.layout = computeLayout;
    computeDesc.compute.module = fill;
    ComputePipeline* compute = nullptr;
    ASSERT_EQ(device->CreateComputePipeline(computeDesc, &compute), ErrorCode::Ok);
    BufferDesc valuesDesc;
    // Room for 64 values of 4 bytes, which is the number checked at the end.
    valuesDesc.size = 256;
    valuesDesc.usage = BufferUsage::Storage | BufferUsage::CopySrc;
    Buffer* values = nullptr;
    ASSERT_EQ(device->CreateBuffer(valuesDesc, &values), ErrorCode::Ok);
    BindGroupEntry valuesEntry = BindGroupEntry::FromBuffer(values, 0, 256);
    BindGroupDesc valuesGroupDesc;
    valuesGroupDesc.layout = storageLayout;
    valuesGroupDesc.entries = &valuesEntry;
    valuesGroupDesc.entryCount = 1;
    BindGroup* valuesGroup = nullptr;
    ASSERT_EQ(device->CreateBindGroup(valuesGroupDesc, &valuesGroup), ErrorCode::Ok);

    // The triangle program: the whole target in cb0's colour.
    BindGroupLayout* uniformLayout = nullptr;
    // A fatal failure inside a helper returns from that helper alone. This wrapper makes it end
    // the test too, before a null layout is used.
    ASSERT_NO_FATAL_FAILURE(dxtest::MakeOneBindingLayout(device, BindingType::UniformBuffer, &uniformLayout));
    dxtest::TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.Make(device, Span<BindGroupLayout* const>(&uniformLayout, 1)));
    BufferDesc colourDesc;
    // Constant buffer views are sized in multiples of 256 bytes, so the buffer is that large
    // although the colour fills the first 16.
    colourDesc.size = 256;
    colourDesc.usage = BufferUsage::Uniform;
    colourDesc.memory = MemoryUsage::CpuToGpu;
    Buffer* colour = nullptr;
    ASSERT_EQ(device->CreateBuffer(colourDesc, &colour), ErrorCode::Ok);
    const f32 rgba[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(colour->Map(), rgba, sizeof(rgba));
    BindGroupEntry colourEntry = BindGroupEntry::FromBuffer(colour, 0, 256);
    BindGroupDesc colourGroupDesc;
    colourGroupDesc.layout = uniformLayout;
    colourGroupDesc.entries = &colourEntry;
    colourGroupDesc.entryCount = 1;
    BindGroup* colourGroup = nullptr;
    ASSERT_EQ(device->CreateBindGroup(colourGroupDesc, &colourGroup), ErrorCode::Ok);
    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(Target(64, 64), &target), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, viewDesc, &view), ErrorCode::Ok);

    // The shader's writes need the storage state, and a new buffer has no earlier contents to
    // keep.
    r.encoder->bufferBarrier(values, ResourceState::Undefined, ResourceState::Storage);
    ComputePassEncoder* computePass = r.encoder->beginComputePass(ComputePassDesc{});
    // Set before the pipeline: kept and applied when the pipeline comes.
    computePass->setBindGroup(0, valuesGroup, {});
    computePass->setPipeline(compute);
    computePass->dispatch(1, 1, 1);
    computePass->End();
    // Ends the shader's writes before the copy reads them. Without this transition the copy could
    // run against the dispatch.
    r.encoder->bufferBarrier(values, ResourceState::Storage, ResourceState::CopySrc);
    // The image copied later covers bytes 0 to 16383, so the values at 32768 are not overwritten
    // by it.
    r.encoder->copyBufferToBuffer(values, 0, r.readback, 32768, 256);

    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    // The clear colour is left at its default, so red pixels must come from the draw.
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    RenderPassEncoder* renderPass = r.encoder->beginRenderPass(pass);
    renderPass->setPipeline(triangle.pipeline);
    renderPass->setBindGroup(0, colourGroup, {});
    renderPass->setViewport(0, 0, 64, 64, 0, 1);
    // Direct3D 12 has no way to switch the scissor test off, and a fresh list starts with an empty
    // rectangle. Without this call nothing would be drawn.
    renderPass->setScissor(0, 0, 64, 64);
    // Three vertices without a vertex buffer: one triangle that covers the whole target.
    renderPass->draw(3, 1, 0, 0);
    renderPass->End();
    CopyToReadback(r.encoder, target, r.readback, 64, 64);

    const u8* bytes = r.Run();
    ASSERT_NE(bytes, nullptr);
    u32 written[64];
    std::memcpy(written, bytes + 32768, sizeof(written));
    // Runs from 1 for element 0 to 190 for element 63. The ASSERT stops at the first wrong element
    // instead of printing up to 64 failures.
    for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(written[i], 3 * i + 1) << i;
    // Red is FF 00 00 FF in memory, which Pixel packs as 0xFF0000FF.
    EXPECT_EQ(Pixel(bytes, 256, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(bytes, 256, 32, 40), 0xFF0000FFu);
    EXPECT_EQ(Pixel(bytes, 256, 63, 63), 0xFF0000FFu);
    DeviceStatistics stats = device->GetStatistics();
    EXPECT_EQ(stats.dispatches, 1u);
    EXPECT_EQ(stats.draws, 1u);
    // One bind in the compute pass and one in the render pass. The group set before its pipeline
    // counts once, although it is applied later.
    EXPECT_EQ(stats.bindGroupBinds, 2u);
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();

    // Objects go before what they were made from: the view before its texture, the groups before
    // their buffers and layouts.
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
    device->DestroyBindGroup(&colourGroup);
    device->DestroyBuffer(&colour);
    triangle.Destroy(device);
    device->DestroyBindGroupLayout(&uniformLayout);
    device->DestroyBindGroup(&valuesGroup);
    device->DestroyBuffer(&values);
    device->DestroyComputePipeline(&compute);
    device->DestroyShaderModule(&fill);
    device->DestroyPipelineLayout(&computeLayout);
    device->DestroyBindGroupLayout(&storageLayout);
}

namespace
{
    // Run on its own by CTest (it is disabled in the ordinary run): it must draw the Khronos layer's
    // layout error, which shows that the layer watches vkd3d's Vulkan and that its errors reach the log.
    class DxLayerWatch : public Vkd3dDevice
    {
    };
} // namespace

// The pass leaves the image in the render-target state, then the tracked state is overwritten so
// that the copy sees nothing to change. The layer's report appears in the log; the test itself
// checks just that the readback buffer could be mapped.
TEST_F(DxLayerWatch, DISABLED_ACopyFromARenderTargetTrackedAsACopySourceIsReported)
{
    Recording r(device);
    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(Target(16, 16), &target), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, viewDesc, &view), ErrorCode::Ok);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    r.encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    r.encoder->beginRenderPass(pass)->End();
    // The fault: the tracked state says copy source, so the copy records no transition.
    static_cast<DxTexture*>(target)->SetWholeState(D3D12_RESOURCE_STATE_COPY_SOURCE);
    BufferTextureCopy region;
    region.bytesPerRow = 256;
    region.width = 16;
    region.height = 16;
    r.encoder->copyTextureToBuffer(target, r.readback, region);
    EXPECT_NE(r.Run(), nullptr);
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
}
