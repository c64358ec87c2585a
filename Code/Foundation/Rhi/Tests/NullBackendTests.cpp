/*
 * Drives the null backend through the Rhi interfaces and checks what it reports back: error codes,
 * statistics, limits, ids and timeline values. Many of the checks sit in a table of small lambdas,
 * which one test runs one by one, with a new backend and device for each. Other tests make their
 * own backend where they need different limits, a failing allocator or repeated destruction.
 * Devices are destroyed before the backend they came from, and objects before their device. The
 * last test needs no device: it captures what the barrier helpers of the encoder interface pass on
 * to barrier().
 */
#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace rhi;

namespace
{
    // One device of a fresh null backend, released at the end of the test.
    struct NullFixture
    {
        // Fatal gtest assertions need a function that returns void, so a constructor has to make
        // do with the EXPECT forms. A failure here is recorded against the running test, but does
        // not stop it.
        NullFixture()
        {
            EXPECT_EQ(CreateNullBackend(&backend, core::DefaultAllocator()), ErrorCode::Ok);
            EXPECT_TRUE(backend->initialized);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc(), &device), ErrorCode::Ok);
        }
        // Runs when the test's scope ends, so whatever a test made from the device must be given
        // back before then. The device goes first because it was created through one of the
        // backend's adapters.
        ~NullFixture()
        {
            device->destroy();
            backend->destroy();
        }
        // The caller gives the chain back with DestroySwapChain while the fixture is still alive.
        // The alternate format is a request: creation is expected to succeed even when the chain
        // drops it and reports Undefined.
        SwapChain* MakeSwapChain(TextureFormat format, TextureFormat alternate, u32 images)
        {
            SwapChainDesc desc;
            desc.width = 64;
            desc.height = 32;
            desc.format = format;
            desc.alternateViewFormat = alternate;
            desc.imageCount = images;
            SwapChain* chain = nullptr;
            EXPECT_EQ(device->CreateSwapChain(nullptr, desc, &chain), ErrorCode::Ok);
            return chain;
        }
        Backend* backend = nullptr;
        Device* device = nullptr;
    };

    // One table entry. The name is what a failure message shows, since the lambdas themselves have
    // none.
    struct Case
    {
        const char* name;
        // An ASSERT that fails in here returns from the lambda alone, so the entries after it
        // still run. The fixture must be left with its device and backend intact, because its
        // destructor uses both.
        std::function<void(NullFixture&)> run;
    };

    // Since no entry shares a device with another, entries can check absolute counts, such as two
    // textures or 128 uploaded bytes, and can be added or reordered without upsetting the rest.
    const Case kCases[] = {
        {"buffer maps to zeroed bytes that keep writes",
         [](NullFixture& f) {
             BufferDesc desc;
             desc.size = 1000;
             desc.memory = MemoryUsage::CpuToGpu;
             Buffer* buffer = nullptr;
             ASSERT_EQ(f.device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
             auto* bytes = static_cast<u8*>(buffer->Map());
             for (u32 i = 0; i < 1000; ++i)
                 ASSERT_EQ(bytes[i], 0);
             std::memset(bytes, 0xAB, 1000);
             buffer->Unmap();
             // Mapping again after Unmap must show the earlier writes. Index 999 is the last of
             // the 1000 bytes, so a mapping that kept only the front of the buffer would fail
             // here.
             EXPECT_EQ(static_cast<u8*>(buffer->Map())[999], 0xAB);
             EXPECT_EQ(buffer->size(), 1000u);
             f.device->DestroyBuffer(&buffer);
             EXPECT_EQ(buffer, nullptr);
         }},
        {"statistics come back after create and destroy",
         [](NullFixture& f) {
             // The buffer figures are compared with this snapshot, so they hold even if a new
             // device already counts some buffers. The texture figures further down are expected
             // to start from zero.
             DeviceStatistics before = f.device->GetStatistics();
             BufferDesc desc;
             desc.size = 1024;
             Buffer* buffer = nullptr;
             f.device->CreateBuffer(desc, &buffer);
             EXPECT_EQ(f.device->GetStatistics().bufferBytes, before.bufferBytes + 1024);
             EXPECT_EQ(f.device->GetStatistics().bufferCount, before.bufferCount + 1);
             Texture* target = nullptr;
             Texture* plain = nullptr;
             f.device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "rt"), &target);
             TextureDesc plainDesc = TextureDesc::RenderTarget2D(TextureFormat::R8Unorm, 8, 8, 1, "plain");
             // RenderTarget2D serves here to fill in the description. Replacing the usage with
             // Sampled is what makes this texture count as a plain one instead of a render target.
             plainDesc.usage = TextureUsage::Sampled;
             f.device->CreateTexture(plainDesc, &plain);
             DeviceStatistics during = f.device->GetStatistics();
             // 4 x 4 texels of 4 bytes make 64 for the target, and 8 x 8 texels of 1 byte make 64
             // for the plain one. The two byte counters do not overlap, or textureBytes would be
             // 128, while textureCount covers both textures.
             EXPECT_EQ(during.renderTargetBytes, 64u);
             EXPECT_EQ(during.textureBytes, 64u);
             EXPECT_EQ(during.textureCount, 2u);
             f.device->DestroyBuffer(&buffer);
             f.device->DestroyTexture(&target);
             f.device->DestroyTexture(&plain);
             DeviceStatistics after = f.device->GetStatistics();
             EXPECT_EQ(after.bufferBytes, before.bufferBytes);
             EXPECT_EQ(after.bufferCount, before.bufferCount);
             EXPECT_EQ(after.textureBytes, 0u);
             EXPECT_EQ(after.renderTargetBytes, 0u);
             EXPECT_EQ(after.textureCount, 0u);
             // Both forms of nothing are accepted: the address of a null handle, and no address at
             // all.
             Buffer* none = nullptr;
             f.device->DestroyBuffer(&none);
             f.device->DestroyBuffer(nullptr);
         }},
        {"one pool hands out the same encoder",
         [](NullFixture& f) {
             CommandPool* pool = nullptr;
             ASSERT_EQ(f.device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
             CommandEncoder* a = nullptr;
             CommandEncoder* b = nullptr;
             // Asking the pool again gives back the encoder it already handed out, so a and b do
             // not record separately. The test destroys just the pool and not the encoder.
             pool->createCommandEncoder(&a);
             pool->createCommandEncoder(&b);
             EXPECT_EQ(a, b);
             EXPECT_NE(a->rayTracing(), nullptr);
             f.device->destroyCommandPool(&pool);
             EXPECT_EQ(pool, nullptr);
         }},
        {"fence waits and submits move the timeline and never lower it",
         [](NullFixture& f) {
             Fence* fence = nullptr;
             f.device->createFence(0, &fence);
             // There is no GPU to wait for, so waiting for 5 succeeds at once and itself raises
             // the completed value from 0 to 5. The submit then signals 7, and waiting for 3
             // leaves it there: the value ends up as the larger of the old and the new.
             EXPECT_TRUE(fence->wait(5, 0));
             EXPECT_EQ(fence->completedValue(), 5u);
             f.device->GetQueue(QueueType::Graphics, 0)->submit({}, fence, 7);
             EXPECT_EQ(fence->completedValue(), 7u);
             EXPECT_TRUE(fence->wait(3, 0));
             EXPECT_EQ(fence->completedValue(), 7u) << "a timeline never goes down";
             f.device->destroyFence(&fence);
         }},
        {"swap chain indices cycle through its images",
         [](NullFixture& f) {
             SwapChain* chain = f.MakeSwapChain(TextureFormat::BGRA8Unorm, TextureFormat::Undefined, 3);
             // Four acquires on three images, so that the wrap shows. The index moves on before it
             // is read: the first acquire gives 1 and not 0, then come 2, 0 and 1 again.
             u32 seen[4];
             for (u32& index : seen)
             {
                 EXPECT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
                 index = chain->currentImageIndex();
             }
             EXPECT_EQ(seen[0], 1u);
             EXPECT_EQ(seen[1], 2u);
             EXPECT_EQ(seen[2], 0u);
             EXPECT_EQ(seen[3], 1u);
             EXPECT_EQ(chain->resize(10, 20), ErrorCode::Ok);
             EXPECT_EQ(chain->width(), 10u);
             EXPECT_EQ(chain->height(), 20u);
             EXPECT_EQ(chain->present(nullptr), ErrorCode::Ok);
             f.device->DestroySwapChain(&chain);
         }},
        {"swap chain with no images acts as one",
         [](NullFixture& f) {
             // A count of 0 is raised to 1, which keeps the step to the next image well defined:
             // with one image, (0 + 1) % 1 stays at 0.
             SwapChain* chain = f.MakeSwapChain(TextureFormat::BGRA8Unorm, TextureFormat::Undefined, 0);
             EXPECT_EQ(chain->imageCount(), 1u);
             EXPECT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
             EXPECT_EQ(chain->currentImageIndex(), 0u);
             f.device->DestroySwapChain(&chain);
         }},
        {"alternate format kept only for the twin",
         [](NullFixture& f) {
             // BGRA8UnormSrgb differs from RGBA8Unorm in channel order as well as in encoding, so
             // it is not the sRGB twin. The chain is still made, but without the alternate format,
             // and its alternate view is null.
             SwapChain* wrong = f.MakeSwapChain(TextureFormat::RGBA8Unorm, TextureFormat::BGRA8UnormSrgb, 2);
             EXPECT_EQ(wrong->alternateViewFormat(), TextureFormat::Undefined);
             EXPECT_EQ(wrong->currentAlternateView(), nullptr);
             SwapChain* twin = f.MakeSwapChain(TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb, 2);
             EXPECT_EQ(twin->alternateViewFormat(), TextureFormat::RGBA8UnormSrgb);
             ASSERT_NE(twin->currentAlternateView(), nullptr);
             EXPECT_EQ(twin->currentAlternateView()->desc.format, TextureFormat::RGBA8UnormSrgb);
             EXPECT_EQ(twin->currentTextureView()->texture, twin->currentTexture());
             // The chain was asked for 64 x 32, yet the texture behind it is 1 wide. The size has
             // to be read from the chain's width() and height(), not from its texture.
             EXPECT_EQ(twin->currentTexture()->desc.width, 1u);
             f.device->DestroySwapChain(&wrong);
             f.device->DestroySwapChain(&twin);
         }},
        {"bundle draws count each time it is executed",
         [](NullFixture& f) {
             CommandPool* pool = nullptr;
             f.device->createCommandPool(QueueType::Graphics, &pool);
             CommandEncoder* encoder = nullptr;
             pool->createCommandEncoder(&encoder);
             RenderBundleEncoder* bundleEncoder = encoder->createRenderBundleEncoder(RenderBundleEncoderDesc());
             // A null pipeline still counts as a bind, and the null buffer in the next call is not
             // read. What counts there is the 3, the number of draws asked for.
             bundleEncoder->setPipeline(nullptr);
             bundleEncoder->drawIndirect(nullptr, 0, 3, 0);
             RenderBundle* bundle = bundleEncoder->finish();
             RenderPassEncoder* pass = encoder->beginRenderPass(RenderPassDesc());
             RenderBundle* twice[] = {bundle, bundle};
             // Recording the bundle adds nothing to the statistics; executing it does. With the
             // same bundle listed twice, its 3 draws count as 6 and its one bind as 2.
             pass->executeBundles(Span<RenderBundle* const>(twice, 2));
             pass->draw(3, 1, 0, 0);
             pass->meshCommands()->drawMeshTasksIndirectCount(nullptr, 0, nullptr, 0, 4, 0);
             pass->End();
             ComputePassEncoder* compute = encoder->beginComputePass(ComputePassDesc());
             compute->setBindGroup(0, nullptr, {});
             compute->dispatch(1, 1, 1);
             compute->End();
             DeviceStatistics s = f.device->GetStatistics();
             // 6 from the bundle, 1 from the direct draw, whatever its vertex count, and 4 from
             // the mesh call. That last one would take its real count from a buffer, so its upper
             // bound of 4 is counted instead.
             EXPECT_EQ(s.draws, 6u + 1u + 4u);
             EXPECT_EQ(s.pipelineBinds, 2u);
             EXPECT_EQ(s.bindGroupBinds, 1u);
             EXPECT_EQ(s.renderPasses, 1u);
             EXPECT_EQ(s.computePasses, 1u);
             EXPECT_EQ(s.dispatches, 1u);
             f.device->destroyCommandPool(&pool);
         }},
        {"indirect draws in a pass count every draw they ask for",
         [](NullFixture& f) {
             CommandPool* pool = nullptr;
             f.device->createCommandPool(QueueType::Graphics, &pool);
             CommandEncoder* encoder = nullptr;
             pool->createCommandEncoder(&encoder);
             RenderPassEncoder* pass = encoder->beginRenderPass(RenderPassDesc());
             // For the indirect calls the third argument is the number of draws, giving 2, 3 and
             // 5. The two direct calls count 1 each: the 6 indices of drawIndexed do not matter.
             pass->drawIndirect(nullptr, 0, 2, 0);
             pass->drawIndexedIndirect(nullptr, 0, 3, 0);
             pass->drawIndexed(6, 1, 0, 0, 0);
             pass->meshCommands()->drawMeshTasks(1, 1, 1);
             pass->meshCommands()->drawMeshTasksIndirect(nullptr, 0, 5, 0);
             pass->End();
             EXPECT_EQ(f.device->GetStatistics().draws, 2u + 3u + 1u + 1u + 5u);
             f.device->destroyCommandPool(&pool);
         }},
        {"transfer batches count uploads",
         [](NullFixture& f) {
             // A high index is still answered with a queue of the type asked for. A type outside
             // the enumeration gives null instead, as the next entry checks.
             Queue* queue = f.device->GetQueue(QueueType::Transfer, 5);
             ASSERT_NE(queue, nullptr);
             EXPECT_EQ(queue->type, QueueType::Transfer);
             TransferBatch* batch = nullptr;
             ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
             u8 data[100] = {};
             batch->writeBuffer(nullptr, 0, Span<const u8>(data, 100));
             // Uploads are counted by the length of the data, 100 + 28 = 128 bytes. The layout and
             // extent are left at their defaults and the destinations are null, so neither can
             // contribute to the sum.
             batch->writeTexture(nullptr, Span<const u8>(data, 28), TextureDataLayout(), Extent3D(), 0, 0);
             EXPECT_EQ(batch->submit(), ErrorCode::Ok);
             EXPECT_EQ(f.device->GetStatistics().uploadBytes, 128u);
             queue->destroyTransferBatch(&batch);
             EXPECT_EQ(queue->timestampPeriod(), 1.0f);
             EXPECT_FALSE(queue->calibrateTimestamps(nullptr, nullptr));
         }},
        {"device answers",
         [](NullFixture& f) {
             EXPECT_EQ(f.device->ShaderFormat(), ShaderFormat::SpirV);
             EXPECT_FALSE(f.device->IsHeadless());
             EXPECT_FALSE(f.device->IsLost());
             EXPECT_EQ(f.device->backendKind, 2u);
             EXPECT_EQ(f.device->QueueCount(QueueType::Compute), 1u);
             // 9 stands for a queue type that does not exist, and the lookup must answer null
             // instead of indexing with it.
             EXPECT_EQ(f.device->GetQueue(static_cast<QueueType>(9), 0), nullptr);
             EXPECT_EQ(f.device->FormatFeatures(TextureFormat::BC7RGBAUnorm), 13u);
             EXPECT_EQ(f.device->MaxSampleCount(), 1u);
             // A sample count of 0 is accepted just like 1, although the maximum is 1; from 2 on
             // the answer turns to no.
             EXPECT_TRUE(f.device->SupportsSampleCount(0));
             EXPECT_TRUE(f.device->SupportsSampleCount(1));
             EXPECT_FALSE(f.device->SupportsSampleCount(2));
             EXPECT_FALSE(f.device->MemoryBudget(nullptr, nullptr));
             EXPECT_EQ(f.device->QueryResultSize(QueryType::PipelineStatistics), 0u);
             EXPECT_EQ(f.device->QueryResultSize(QueryType::Timestamp), 8u);
             EXPECT_EQ(f.device->DecodePipelineStatistics(nullptr).fragmentShaderInvocations, 0u);
             // A made-up address that is not null shows that the refused call really writes null
             // to the handle. Without that write, the destroy call below would be given 0x10 as if
             // it were a pipeline.
             MeshPipeline* mesh = reinterpret_cast<MeshPipeline*>(0x10);
             EXPECT_EQ(f.device->CreateMeshPipeline(MeshPipelineDesc(), &mesh), ErrorCode::NotSupported);
             EXPECT_EQ(mesh, nullptr);
             f.device->DestroyMeshPipeline(&mesh);
             AdapterInfo info = f.backend->enumerateAdapters()[0]->info();
             // Wrapping both sides in StringView compares the characters and not the addresses.
             EXPECT_EQ(StringView(info.name), StringView("Null Device"));
             EXPECT_EQ(info.type, AdapterType::Cpu);
             EXPECT_EQ(info.limits.maxTextureDimension2D, 8192u);
         }},
        {"views take consecutive ids and keep their texture",
         [](NullFixture& f) {
             Texture* texture = nullptr;
             f.device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, ""), &texture);
             TextureView* a = nullptr;
             TextureView* b = nullptr;
             f.device->CreateTextureView(texture, TextureViewDesc(), &a);
             f.device->CreateTextureView(texture, TextureViewDesc(), &b);
             // Two views of one texture with equal descriptions are still two objects with ids of
             // their own; nothing is shared between them.
             EXPECT_EQ(b->id, a->id + 1);
             EXPECT_EQ(a->texture, texture);
             // The views point at the texture, so they are destroyed before it.
             f.device->DestroyTextureView(&a);
             f.device->DestroyTextureView(&b);
             f.device->DestroyTexture(&texture);
         }},
        {"resources keep their base data",
         [](NullFixture& f) {
             QuerySetDesc queryDesc;
             queryDesc.type = QueryType::Occlusion;
             queryDesc.count = 12;
             QuerySet* queries = nullptr;
             f.device->CreateQuerySet(queryDesc, &queries);
             EXPECT_EQ(queries->type, QueryType::Occlusion);
             EXPECT_EQ(queries->count, 12u);
             ShaderModuleDesc shaderDesc;
             // Any four bytes will do: the null device hands back a module without needing real
             // shader code.
             u8 code[4] = {1, 2, 3, 4};
             shaderDesc.code = Span<const u8>(code, 4);
             shaderDesc.entryPoint = "main_vs";
             ShaderModule* shader = nullptr;
             f.device->CreateShaderModule(shaderDesc, &shader);
             EXPECT_EQ(StringView(shader->entryPoint), StringView("main_vs"));
             PipelineCache* cache = nullptr;
             f.device->CreatePipelineCache(PipelineCacheDesc(), &cache);
             EXPECT_EQ(cache->dataSize(), 0u);
             // The cache has no data, so an empty destination is large enough and the call
             // succeeds.
             EXPECT_EQ(cache->getData({}), ErrorCode::Ok);
             BindGroup* group = nullptr;
             f.device->CreateBindGroup(BindGroupDesc(), &group);
             EXPECT_EQ(group->layout(), nullptr);
             f.device->DestroyQuerySet(&queries);
             f.device->DestroyShaderModule(&shader);
             f.device->DestroyPipelineCache(&cache);
             f.device->DestroyBindGroup(&group);
             EXPECT_EQ(queries, nullptr);
         }},
    };
} // namespace

TEST(RhiNullBackend, EdgeCases)
{
    for (const Case& c : kCases)
    {
        // The trace is declared before the fixture, so failures in the fixture's constructor and
        // destructor carry the entry's name too.
        SCOPED_TRACE(c.name);
        // Made inside the loop on purpose: one fixture for the whole table would let the counts of
        // one entry leak into the next.
        NullFixture fixture;
        c.run(fixture);
    }
}

TEST(RhiNullBackend, TexturesAreHeldToTheLimitsTheBackendWasMadeWith)
{
    // The CPU Vulkan driver's sizes: what the fuzz targets run the null device with.
    DeviceLimits limits;
    limits.maxTextureDimension2D = 16384;
    limits.maxTextureArrayLayers = 2048;
    Backend* backend = nullptr;
    // Without the third argument the width limit is 8192, as the table above checks. Reading 16384
    // from both the adapter and the device shows that the limits given here reach the two of them.
    ASSERT_EQ(CreateNullBackend(&backend, core::DefaultAllocator(), limits), ErrorCode::Ok);
    AdapterInfo info = backend->enumerateAdapters()[0]->info();
    EXPECT_EQ(info.limits.maxTextureDimension2D, 16384u);
    EXPECT_EQ(info.limits.maxTextureArrayLayers, 2048u);
    Device* device = nullptr;
    ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc(), &device), ErrorCode::Ok);
    EXPECT_EQ(device->limits.maxTextureDimension2D, 16384u);
    EXPECT_EQ(device->limits.maxTextureArrayLayers, 2048u);

    // The format is a plain number so that a row can hold values outside the enumeration. The made
    // flag sets all three expectations: the error code, the handle and the texture count.
    struct Case
    {
        const char* name;
        u32 format, width, height, layers, mips;
        bool made;
    };
    // Past the first two, each refused row breaks a single rule, so a failure points at the check
    // concerned. A full mip chain halves the size down to 1: 16 gives 16, 8, 4, 2, 1, which is 5
    // levels, so 6 is one too many; 16384 is 2 to the power 14 and gives 15. The last two rows sit
    // exactly on the limits and must pass.
    const Case cases[] = {
        {"0 x 0", 18, 0, 0, 1, 1, false},
        {"65536 x 65536", 18, 65536, 65536, 1, 1, false},
        {"16 x 16 x 100,000,000 layers", 18, 16, 16, 100000000, 1, false},
        {"one over in width", 18, 16385, 1, 1, 1, false},
        {"one layer over", 18, 16, 16, 2049, 1, false},
        {"no layers", 18, 16, 16, 0, 1, false},
        {"no mips", 18, 16, 16, 1, 0, false},
        {"a mip past the chain", 18, 16, 16, 1, 6, false},
        {"format past the table", kTextureFormatCount, 16, 16, 1, 1, false},
        {"Undefined format", 0, 16, 16, 1, 1, false},
        {"the largest size with its full chain", 18, 16384, 16384, 1, 15, true},
        {"the most layers", 18, 16, 16, 2048, 5, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureDesc desc = TextureDesc::RenderTarget2D(static_cast<TextureFormat>(c.format), c.width, c.height, 1, "");
        // Layers and mips are written after the helper has run, so that the row's values,
        // including 0, reach CreateTexture unchanged.
        desc.arrayLayers = c.layers;
        desc.mipLevels = c.mips;
        // Starts out non-null so that a refusal has to write null itself. The destroy call below
        // runs for refused rows too, and relies on that.
        Texture* texture = reinterpret_cast<Texture*>(0x10);
        EXPECT_EQ(device->CreateTexture(desc, &texture), c.made ? ErrorCode::Ok : ErrorCode::InvalidArgument);
        EXPECT_EQ(texture != nullptr, c.made);
        EXPECT_EQ(device->GetStatistics().textureCount, c.made ? 1u : 0u);
        // Needed in each round: the last two rows both make a texture, and without this the second
        // would find a count of 2 instead of 1.
        device->DestroyTexture(&texture);
    }
    device->destroy();
    backend->destroy();
}

TEST(RhiNullBackend, AllocationFailureGivesOutOfMemoryAndNull)
{
    // Refuses the very first request, so creation fails at its earliest allocation. Free has
    // nothing to do, since no memory was ever handed out.
    struct Failing final : core::Allocator
    {
        void* Allocate(usize, usize) override { return nullptr; }
        void Free(void*) override {}
    } failing;
    // As with the textures, a non-null start proves that the failing call clears the handle, so a
    // caller may test the pointer as well as the error code.
    Backend* backend = reinterpret_cast<Backend*>(0x10);
    EXPECT_EQ(CreateNullBackend(&backend, &failing), ErrorCode::OutOfMemory);
    EXPECT_EQ(backend, nullptr);
}

TEST(NullBackend, TransferBatchDestroyIsIdempotent)
{
    Backend* backend = nullptr;
    ASSERT_EQ(CreateNullBackend(&backend, core::DefaultAllocator()), ErrorCode::Ok);
    Device* device = nullptr;
    ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc(), &device), ErrorCode::Ok);
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    // The batch is used again after this returns, so destroy() must leave the object itself alive.
    // Just the queue's destroyTransferBatch ends it and sets the handle to null.
    batch->destroy();
    batch->destroy();
    queue->destroyTransferBatch(&batch);  // destroys it once more on the way
    EXPECT_EQ(batch, nullptr);
    device->destroy();
    backend->destroy();
}

// Pipelines made while deferral is on are made only when it is turned off: until then the draws
// and dispatches with them bound are left out, and the encoder counts them (bundles' too); the
// draws with a pipeline made at once are kept. The statistics count only the kept ones.
TEST(RhiNullBackend, DeferredPipelinesLeaveTheirDrawsOutUntilMade)
{
    NullFixture f;
    RenderPipeline* early = nullptr;
    ASSERT_EQ(f.device->CreateRenderPipeline(RenderPipelineDesc(), &early), ErrorCode::Ok);
    // The switch affects pipelines created from here on. The one above already exists and stays
    // usable, which gives the test a draw that must be kept.
    f.device->SetDeferredPipelines(true);
    RenderPipeline* late = nullptr;
    ComputePipeline* compute = nullptr;
    // Creation still reports Ok and hands out a handle that can be bound; that the pipeline is not
    // made yet shows in PendingPipelines, which counts these two and not the early one.
    ASSERT_EQ(f.device->CreateRenderPipeline(RenderPipelineDesc(), &late), ErrorCode::Ok);
    ASSERT_EQ(f.device->CreateComputePipeline(ComputePipelineDesc(), &compute), ErrorCode::Ok);
    EXPECT_EQ(f.device->PendingPipelines(), 2u);
    CommandPool* pool = nullptr;
    ASSERT_EQ(f.device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    // Records the same work each time and returns how many draws and dispatches the statistics
    // gained. It asks for 8 in all: one with the early pipeline, then one direct, four indirect,
    // one in the bundle and one dispatch. Running it before and after the pipelines are made
    // leaves that as the one difference.
    auto record = [&] {
        // The statistics keep adding up over the device's life, so the gain of one run has to be
        // taken against a snapshot.
        const u64 before = f.device->GetStatistics().draws + f.device->GetStatistics().dispatches;
        RenderPassEncoder* pass = encoder->beginRenderPass(RenderPassDesc());
        pass->setPipeline(early);
        pass->draw(3, 1, 0, 0);
        pass->setPipeline(late);
        pass->draw(3, 1, 0, 0);
        pass->drawIndirect(nullptr, 0, 4, 16);
        RenderBundleEncoder* bundleEncoder = encoder->createRenderBundleEncoder(RenderBundleEncoderDesc());
        // The bundle binds the late pipeline for itself, so its draw is left out on its own
        // account and not because of what the pass has bound.
        bundleEncoder->setPipeline(late);
        bundleEncoder->draw(3, 1, 0, 0);
        RenderBundle* bundle = bundleEncoder->finish();
        pass->executeBundles(Span<RenderBundle* const>(&bundle, 1));
        pass->End();
        ComputePassEncoder* computePass = encoder->beginComputePass(ComputePassDesc());
        computePass->setPipeline(compute);
        computePass->dispatch(1, 1, 1);
        computePass->End();
        return f.device->GetStatistics().draws + f.device->GetStatistics().dispatches - before;
    };
    // The encoder's counter also adds up over both runs, hence the differences here and below.
    // Kept and left out must make up the whole: 1 + 7 = 8.
    const u64 leftOut = encoder->leftOutDraws();
    EXPECT_EQ(record(), 1u) << "only the draw with the pipeline made at once";
    EXPECT_EQ(encoder->leftOutDraws() - leftOut, 7u) << "one draw, four indirect ones, the bundle's and the dispatch";
    // Turning deferral off makes the waiting pipelines before it returns, so the pending count is
    // 0 right away and the handles bound earlier work without being created again.
    f.device->SetDeferredPipelines(false);
    EXPECT_EQ(f.device->PendingPipelines(), 0u);
    const u64 afterMade = encoder->leftOutDraws();
    // With the same handles all 8 are now kept, and the left-out counter stands still.
    EXPECT_EQ(record(), 8u);
    EXPECT_EQ(encoder->leftOutDraws(), afterMade);
    f.device->DestroyRenderPipeline(&early);
    f.device->DestroyRenderPipeline(&late);
    f.device->DestroyComputePipeline(&compute);
    f.device->destroyCommandPool(&pool);
}

namespace
{
    // An encoder that keeps the last barrier description it was given and ignores the rest.
    class BarrierCapture final : public CommandEncoder
    {
    public:
        // The calls that would return an object give null, so this encoder serves for barriers and
        // must not be used to record passes or bundles.
        RenderPassEncoder* beginRenderPass(const RenderPassDesc&) override { return nullptr; }
        ComputePassEncoder* beginComputePass(ComputePassDesc) override { return nullptr; }
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc&) override { return nullptr; }
        // The barrier helpers end up here. The entries are copied because the description may
        // refer to arrays that live only as long as the call. Assigning replaces the earlier
        // contents, so after each call the members show that call alone; for memory barriers just
        // the number is kept.
        void barrier(const BarrierDesc& desc) override
        {
            buffers.assign(desc.buffers.begin(), desc.buffers.end());
            textures.assign(desc.textures.begin(), desc.textures.end());
            memoryCount = desc.memory.Size();
        }
        void copyBufferToBuffer(Buffer*, u64, Buffer*, u64, u64) override {}
        void copyBufferToTexture(Buffer*, Texture*, const BufferTextureCopy&) override {}
        void copyTextureToBuffer(Texture*, Buffer*, const BufferTextureCopy&) override {}
        void copyTextureToTexture(Texture*, Texture*, const TextureCopy&) override {}
        void blit(Texture*, Texture*) override {}
        void generateMipmaps(Texture*) override {}
        void resolveTexture(Texture*, Texture*) override {}
        void resetQuerySet(QuerySet*, u32, u32) override {}
        void writeTimestamp(QuerySet*, u32) override {}
        void beginPipelineStatisticsQuery(QuerySet*, u32) override {}
        void endPipelineStatisticsQuery(QuerySet*, u32) override {}
        void resolveQuerySet(QuerySet*, u32, u32, Buffer*, u64) override {}
        void beginDebugLabel(StringView, f32, f32, f32, f32) override {}
        void endDebugLabel() override {}
        void insertDebugLabel(StringView, f32, f32, f32, f32) override {}
        CommandBuffer* finish() override { return nullptr; }

        std::vector<BufferBarrier> buffers;
        std::vector<TextureBarrier> textures;
        usize memoryCount = 0;
    };

    TEST(RhiInterfaces, BarrierHelpersCoverTheWholeResource)
    {
        // A helper that moved only part of a resource would leave the other mips or bytes in their
        // old state, which the device then reads in the wrong layout.
        BarrierCapture encoder;
        // Made-up addresses are enough, since the pointers are passed through and compared but not
        // followed. Two different values would expose a mix-up.
        auto* buffer = reinterpret_cast<Buffer*>(0x100);
        auto* texture = reinterpret_cast<Texture*>(0x200);
        encoder.bufferBarrier(buffer, ResourceState::CopyDst, ResourceState::VertexBuffer);
        ASSERT_EQ(encoder.buffers.size(), 1u);
        EXPECT_TRUE(encoder.textures.empty());
        EXPECT_EQ(encoder.memoryCount, 0u);
        EXPECT_EQ(encoder.buffers[0].buffer, buffer);
        EXPECT_EQ(encoder.buffers[0].before, u32(ResourceState::CopyDst));
        EXPECT_EQ(encoder.buffers[0].after, u32(ResourceState::VertexBuffer));
        EXPECT_EQ(encoder.buffers[0].offset, 0u);
        // All bits set stands for the rest of the resource: together with offset 0 it covers the
        // whole buffer, without the helper having to know its size. The mip and layer counts below
        // work the same way in 32 bits.
        EXPECT_EQ(encoder.buffers[0].size, ~u64(0));

        encoder.textureBarrier(texture, ResourceState::RenderTarget, ResourceState::ShaderRead);
        ASSERT_EQ(encoder.textures.size(), 1u);
        // Empty again because the second call replaced what the first one left, which also shows
        // that the texture helper sends no buffer barrier along.
        EXPECT_TRUE(encoder.buffers.empty());
        EXPECT_EQ(encoder.textures[0].texture, texture);
        EXPECT_EQ(encoder.textures[0].before, u32(ResourceState::RenderTarget));
        EXPECT_EQ(encoder.textures[0].after, u32(ResourceState::ShaderRead));
        EXPECT_EQ(encoder.textures[0].baseMip, 0u);
        EXPECT_EQ(encoder.textures[0].mipCount, ~u32(0));
        EXPECT_EQ(encoder.textures[0].baseLayer, 0u);
        EXPECT_EQ(encoder.textures[0].layerCount, ~u32(0));
        // BarrierCapture does not override these two, so the answers are the interface's defaults:
        // no ray tracing and nothing left out. The null backend's own encoder does return a ray
        // tracing object.
        EXPECT_EQ(encoder.rayTracing(), nullptr);
        EXPECT_EQ(encoder.leftOutDraws(), 0u);
    }
} // namespace
