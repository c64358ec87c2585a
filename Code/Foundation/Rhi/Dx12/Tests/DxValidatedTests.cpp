// The vkd3d device under the engine's validation layer: what the backend makes and destroys in the
// ordinary way reports nothing.
#include "DxTestSupport.h"

#include "Rhi/Validation/Validation.h"
#include "../../Tests/CapturedFd.h"

using namespace rhi;

// Goes through each resource kind once on the validated device, then looks for the tag
// "[Validation]" in the two places searched at the end: the collected messages and the text
// captured from descriptor 2, standard error.
TEST(DxValidated, ObjectsLiveAndDieWithoutAReport)
{
    std::string why;
    if (!dxtest::Vkd3dAvailable(&why))
        GTEST_SKIP() << why;
    // Both collectors start before the backend is created and sit outside the inner scope, so they
    // cover device creation as well as teardown.
    dxtest::Messages messages;
    rhitest::CapturedFd err(2);
    {
        Backend* backend = nullptr;
        ASSERT_EQ(dx12::CreateVkd3dBackend(GraphicsDeviceOptions{}, &backend, core::DefaultAllocator()), ErrorCode::Ok);
        Backend* validated = CreateValidatedBackend(backend, core::DefaultAllocator());
        ASSERT_NE(validated, nullptr);
        auto made = GraphicsDevice::FromBackend(validated, 2, DeviceLimits{});
        ASSERT_TRUE(made);
        // The inner scope owns the device, so it is destroyed at the closing brace, before the
        // captured text is read.
        core::UniquePtr<GraphicsDevice> graphics = std::move(made.Value());
        Device* device = graphics->device();
        EXPECT_EQ(device->backendKind, u32(BackendKind::DX12));
        EXPECT_STREQ(graphics->adapterInfo().name.CStr(), "vkd3d");

        BufferDesc bufferDesc;
        bufferDesc.size = 100;
        bufferDesc.usage = BufferUsage::Storage | BufferUsage::CopyDst;
        Buffer* buffer = nullptr;
        ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
        // The memory field was left at its default here, and a buffer made that way is expected to
        // give no CPU pointer.
        EXPECT_EQ(buffer->Map(), nullptr);
        // The description is reused, so usage is assigned afresh; otherwise the storage flags
        // would carry over to the upload buffer.
        bufferDesc.size = 257;
        bufferDesc.memory = MemoryUsage::CpuToGpu;
        bufferDesc.usage = BufferUsage::CopySrc;
        Buffer* upload = nullptr;
        ASSERT_EQ(device->CreateBuffer(bufferDesc, &upload), ErrorCode::Ok);
        EXPECT_NE(upload->Map(), nullptr);

        TextureDesc textureDesc;
        textureDesc.dimension = TextureDimension::Dim2D;
        textureDesc.format = TextureFormat::RGBA8Unorm;
        textureDesc.depth = 1;
        textureDesc.arrayLayers = 1;
        textureDesc.mipLevels = 1;
        textureDesc.sampleCount = 1;
        textureDesc.width = 16;
        textureDesc.height = 16;
        textureDesc.usage = TextureUsage::Sampled | TextureUsage::RenderTarget;
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(textureDesc, &texture), ErrorCode::Ok);
        TextureViewDesc viewDesc;
        viewDesc.dimension = TextureViewDimension::View2D;
        TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
        Sampler* sampler = nullptr;
        ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &sampler), ErrorCode::Ok);

        Fence* fence = nullptr;
        ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
        // The fence starts at 0, so polling for 1 with a zero timeout must fail before anything is
        // submitted.
        EXPECT_FALSE(fence->wait(1, 0));
        // A submission with no work must still signal the fence to 1. The wait uses the largest
        // timeout, so a slow machine does not fail it.
        graphics->queue()->submit({}, fence, 1);
        EXPECT_TRUE(fence->wait(1, ~u64(0)));

        QuerySet* sets[3] = {};
        const QueryType types[3] = {QueryType::Timestamp, QueryType::Occlusion, QueryType::PipelineStatistics};
        for (int i = 0; i < 3; ++i)
        {
            QuerySetDesc desc;
            desc.type = types[i];
            desc.count = 2;
            ASSERT_EQ(device->CreateQuerySet(desc, &sets[i]), ErrorCode::Ok);
        }

        // Everything goes while the device is still alive, and the view goes before the texture it
        // was made from.
        for (QuerySet*& set : sets)
            device->DestroyQuerySet(&set);
        device->destroyFence(&fence);
        device->DestroySampler(&sampler);
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
        device->DestroyBuffer(&upload);
        device->DestroyBuffer(&buffer);
    }
    // Read after the scope has closed, so reports made while the device was being destroyed are
    // included.
    std::string written = err.Text();
    for (const std::string& text : messages.texts)
        EXPECT_EQ(text.find("[Validation]"), std::string::npos) << text;
    EXPECT_EQ(written.find("[Validation]"), std::string::npos) << written;
}
