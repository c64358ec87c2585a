// Command encoders, passes with push-constant emulation, bundles, blits, mipmaps, resolves and queries.

#include "WebGpuTestSupport.h"

#include <atomic>
#include <cstring>

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    // Gives each test a device, a graphics pool and one open encoder. The textures and views made
    // through the helpers are remembered and destroyed in TearDown; whatever a test creates by
    // other means it has to destroy or register itself. No test destroys the encoder: only its
    // pool is given back.
    class WebGpuCommandTest : public FakeBackendTest
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first because MakeDevice relies on the fake it prepares. A
            // failed ASSERT in here makes googletest skip the test body, so tests can use the pool
            // and encoder without checking them.
            FakeBackendTest::SetUp();
            MakeDevice();
            CommandPool* made = nullptr;
            ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &made), ErrorCode::Ok);
            pool = made;
            ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
        }
        void TearDown() override
        {
            // TearDown also runs after a failed SetUp, when there may be no device to destroy
            // things with. The base TearDown is called in either case, and last, so that the
            // device is still there for the loops and the pool.
            if (device != nullptr)
            {
                for (Texture* texture : textures)
                    device->DestroyTexture(&texture);
                for (TextureView* view : views)
                    device->DestroyTextureView(&view);
                device->destroyCommandPool(&pool);
            }
            FakeBackendTest::TearDown();
        }
        // For a 3D texture `layers` is taken as the depth and the array layer count is put back to
        // 1: a call with 4 layers and Dim3D makes a volume of depth 4. For the other dimensions it
        // stays the number of array layers.
        Texture* MakeTexture(TextureFormat format, u32 width, u32 height, u32 mips = 1, u32 layers = 1,
                             TextureDimension dimension = TextureDimension::Dim2D, u32 samples = 1)
        {
            TextureDesc desc = TextureDesc::RenderTarget2D(format, width, height, samples, "");
            desc.mipLevels = mips;
            desc.arrayLayers = layers;
            desc.dimension = dimension;
            if (dimension == TextureDimension::Dim3D)
            {
                desc.depth = layers;
                desc.arrayLayers = 1;
            }
            Texture* texture = nullptr;
            // EXPECT is used because googletest's ASSERT macros only work in functions that return
            // void. After a failure the null pointer is still stored and returned.
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            textures.push_back(texture);
            return texture;
        }
        // The view covers one mip level and one layer. The level is not compared with the
        // texture's mip count, which lets a test ask for a level beyond the last one.
        TextureView* MakeView(Texture* texture, u32 baseMip)
        {
            TextureViewDesc desc;
            desc.dimension = TextureViewDimension::View2D;
            desc.baseMipLevel = baseMip;
            desc.mipLevelCount = 1;
            desc.arrayLayerCount = 1;
            TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, desc, &view), ErrorCode::Ok);
            views.push_back(view);
            return view;
        }
        // A render pass over one colour view of `texture` at `baseMip`.
        WebGpuRenderPassEncoder* BeginPass(Texture* texture, u32 baseMip = 0)
        {
            // Each call makes a new view, which is destroyed in TearDown and not at the end of the
            // pass. The returned type is the backend's own, so that tests can read its attachment
            // size and its push-constant shadow.
            RenderPassDesc desc;
            desc.colorAttachmentCount = 1;
            desc.colorAttachments[0].view = MakeView(texture, baseMip);
            return static_cast<WebGpuRenderPassEncoder*>(encoder->beginRenderPass(desc));
        }
        // A render pipeline whose layout emulates push constants at group 0.
        RenderPipeline* EmulatingPipeline()
        {
            // The flag has to be set before the layout is created, since that is where the
            // emulated group is set up. The range is 20 bytes long, which is later uploaded as 32,
            // the next multiple of 16.
            device->m_emulatePushConstants = true;
            PushConstantRange range{ShaderStage::Vertex, 0, 20, 0};
            PipelineLayoutDesc layoutDesc;
            layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&range, 1);
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            const char wgsl[] = "fn f() {}";
            ShaderModuleDesc moduleDesc;
            // The size leaves out the literal's terminating zero, so the module receives just the
            // text.
            moduleDesc.code = Span<const u8>(reinterpret_cast<const u8*>(wgsl), sizeof(wgsl) - 1);
            moduleDesc.entryPoint = "main";
            EXPECT_EQ(device->CreateShaderModule(moduleDesc, &module), ErrorCode::Ok);
            RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex.module = module;
            RenderPipeline* pipeline = nullptr;
            EXPECT_EQ(device->CreateRenderPipeline(desc, &pipeline), ErrorCode::Ok);
            return pipeline;
        }
        // Destroys in the reverse order of creation. The pipeline comes in by value, so only this
        // copy is changed and the caller must not use its own pointer afterwards.
        void DestroyEmulating(RenderPipeline* pipeline)
        {
            device->DestroyRenderPipeline(&pipeline);
            device->DestroyShaderModule(&module);
            device->DestroyPipelineLayout(&layout);
        }

        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        std::vector<Texture*> textures;
        std::vector<TextureView*> views;
        // The layout and the module stay null until a test builds a pipeline. TearDown does not
        // destroy them, so a test that fills them has to do so, through DestroyEmulating or by
        // itself.
        PipelineLayout* layout = nullptr;
        ShaderModule* module = nullptr;
    };

    // A negative origin eats into the size: x = -5 with a width of 20 covers -5 to 15 and becomes
    // 0 with a width of 15. A rectangle that is empty or lies fully outside becomes all zeros. An
    // attachment of size 0 by 0 means the size is not known, and the values pass through
    // unclamped, even -5 turned into an unsigned number. The last row has an x and width whose sum
    // does not fit in 32 bits and must still end up empty.
    TEST(WebGpuScissor, RectanglesAreClampedToTheAttachment)
    {
        struct Case
        {
            i32 x, y;
            u32 width, height, attachmentWidth, attachmentHeight;
            u32 expected[4];
        };
        const Case cases[] = {
            {10, 10, 20, 20, 100, 100, {10, 10, 20, 20}}, {-5, 0, 20, 10, 100, 100, {0, 0, 15, 10}},
            {90, 90, 50, 50, 100, 100, {90, 90, 10, 10}}, {200, 0, 10, 10, 100, 100, {0, 0, 0, 0}},
            {10, 10, 0, 10, 100, 100, {0, 0, 0, 0}},      {-5, -5, 10, 10, 0, 0, {u32(-5), u32(-5), 10, 10}},
            {0x7FFFFFFF, 0, 0xFFFFFFFF, 5, 100, 100, {0, 0, 0, 0}},
        };
        for (const Case& c : cases)
        {
            u32 out[4];
            ClampScissor(c.x, c.y, c.width, c.height, c.attachmentWidth, c.attachmentHeight, out);
            EXPECT_EQ(std::vector<u32>(out, out + 4), std::vector<u32>(c.expected, c.expected + 4)) << c.x << " " << c.y;
        }
    }

    // The pass size is the texture size halved once per level and never below 1: at level 2, 1000
    // by 600 becomes 250 by 150. Level 12 would shift both to 0 and gives 1 by 1. The oversized
    // scissor shows that setScissor clamps to this size.
    TEST_F(WebGpuCommandTest, PassesTakeTheirAttachmentSizeFromTheFirstViewsMip)
    {
        Texture* texture = MakeTexture(TextureFormat::RGBA8Unorm, 1000, 600, 10);
        struct Case
        {
            u32 mip;
            u32 width, height;
        };
        const Case cases[] = {{0, 1000, 600}, {2, 250, 150}, {12, 1, 1}};
        for (const Case& c : cases)
        {
            WebGpuRenderPassEncoder* pass = BeginPass(texture, c.mip);
            EXPECT_EQ(pass->attachmentWidth, c.width);
            EXPECT_EQ(pass->attachmentHeight, c.height);
            pass->setScissor(0, 0, 5000, 5000);
            // The log is not cleared between rounds. The count is still 1 because each case has a
            // different size and therefore a different line.
            EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetScissorRect 0 0 " + std::to_string(c.width) + " " +
                                   std::to_string(c.height)),
                      1u);
            pass->End();
        }
        // A pass without attachments has no view to take a size from, so its width stays 0. It is
        // still counted, which makes four passes together with the three cases above.
        RenderPassDesc none;
        WebGpuRenderPassEncoder* pass = static_cast<WebGpuRenderPassEncoder*>(encoder->beginRenderPass(none));
        EXPECT_EQ(pass->attachmentWidth, 0u);
        pass->End();
        EXPECT_EQ(device->GetStatistics().renderPasses, 4u);
    }

    // Both attachments get the same operations, but only the second one gets a clear colour, so
    // mixing up the attachments would show. The colour parts are sums of powers of two, so turning
    // them from float into double is exact and they can be compared for equality.
    TEST_F(WebGpuCommandTest, ColourAttachmentsMapTheirOperationsAndClearColours)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        struct Case
        {
            u32 load, store;
            WGPULoadOp wantLoad;
            WGPUStoreOp wantStore;
        };
        // Any load other than 0 clears; any store other than 0 discards.
        const Case cases[] = {{0, 0, WGPULoadOp_Load, WGPUStoreOp_Store}, {1, 1, WGPULoadOp_Clear, WGPUStoreOp_Discard},
                              {2, 0, WGPULoadOp_Clear, WGPUStoreOp_Store}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.load << " " << c.store);
            RenderPassDesc desc;
            desc.colorAttachmentCount = 2;
            for (u32 i = 0; i < 2; ++i)
            {
                desc.colorAttachments[i].view = MakeView(target, 0);
                desc.colorAttachments[i].loadOp = static_cast<LoadOp>(c.load);
                desc.colorAttachments[i].storeOp = static_cast<StoreOp>(c.store);
            }
            const f32 clear[4] = {0.25f, 0.5f, 0.75f, 0.125f};
            std::memcpy(desc.colorAttachments[1].clearColor, clear, sizeof(clear));
            encoder->beginRenderPass(desc)->End();
            ASSERT_EQ(state->lastColorAttachments.size(), 2u);
            for (const WGPURenderPassColorAttachment& attachment : state->lastColorAttachments)
            {
                EXPECT_EQ(attachment.loadOp, c.wantLoad);
                EXPECT_EQ(attachment.storeOp, c.wantStore);
                // WebGPU allows a depth slice only for views of 3D textures. For the 2D views used
                // here the field must hold the undefined marker, because 0 would name a slice.
                EXPECT_EQ(attachment.depthSlice, WGPU_DEPTH_SLICE_UNDEFINED);
            }
            const WGPUColor& colour = state->lastColorAttachments[1].clearValue;
            EXPECT_EQ(std::vector<double>({colour.r, colour.g, colour.b, colour.a}), std::vector<double>({0.25, 0.5, 0.75, 0.125}));
            EXPECT_FALSE(state->lastPassHasDepth);
            EXPECT_FALSE(state->lastPassHasTimestamps);
        }
    }

    // WebGPU wants no load or store operation for an aspect that is read-only, so those fields
    // must be 0 there even though the description asks for clear and discard. Each row makes just
    // one aspect read-only, so swapping depth and stencil would be noticed. The depth clear value
    // is passed on in both rows, while the stencil one becomes 0 when the stencil is read-only.
    TEST_F(WebGpuCommandTest, DepthStencilAttachmentsHonourReadOnlyAndPassesTakeTheirQuerySets)
    {
        Texture* depth = MakeTexture(TextureFormat::Depth24PlusStencil8, 8, 8);
        QuerySetDesc timestampDesc;
        timestampDesc.type = QueryType::Timestamp;
        timestampDesc.count = 4;
        QuerySet* timestamps = nullptr;
        ASSERT_EQ(device->CreateQuerySet(timestampDesc, &timestamps), ErrorCode::Ok);
        struct Case
        {
            bool depthReadOnly, stencilReadOnly;
        };
        const Case cases[] = {{true, false}, {false, true}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.depthReadOnly << c.stencilReadOnly);
            RenderPassDesc desc;
            desc.hasDepthStencil = true;
            desc.depthView = MakeView(depth, 0);
            desc.depthLoadOp = LoadOp::Clear;
            desc.depthStoreOp = StoreOp::Discard;
            desc.clearDepth = 0.5f;
            desc.depthReadOnly = c.depthReadOnly;
            desc.stencilLoadOp = LoadOp::Clear;
            desc.stencilStoreOp = StoreOp::Store;
            desc.clearStencil = 9;
            desc.stencilReadOnly = c.stencilReadOnly;
            desc.timestampQuerySet = timestamps;
            // The begin and end indices differ from each other and from 0, so a swapped or
            // forgotten index would fail the checks below.
            desc.timestampBeginIndex = 2;
            desc.timestampEndIndex = 3;
            encoder->beginRenderPass(desc)->End();
            ASSERT_TRUE(state->lastPassHasDepth);
            const WGPURenderPassDepthStencilAttachment& d = state->lastPassDepth;
            EXPECT_EQ(d.depthClearValue, 0.5f);
            EXPECT_EQ(d.depthReadOnly, c.depthReadOnly ? 1u : 0u);
            EXPECT_EQ(d.depthLoadOp, c.depthReadOnly ? 0u : WGPULoadOp_Clear);
            EXPECT_EQ(d.depthStoreOp, c.depthReadOnly ? 0u : WGPUStoreOp_Discard);
            EXPECT_EQ(d.stencilReadOnly, c.stencilReadOnly ? 1u : 0u);
            EXPECT_EQ(d.stencilLoadOp, c.stencilReadOnly ? 0u : WGPULoadOp_Clear);
            EXPECT_EQ(d.stencilStoreOp, c.stencilReadOnly ? 0u : WGPUStoreOp_Store);
            EXPECT_EQ(d.stencilClearValue, c.stencilReadOnly ? 0u : 9u);
            ASSERT_TRUE(state->lastPassHasTimestamps);
            EXPECT_EQ(state->lastPassTimestamps.querySet, static_cast<WebGpuQuerySet*>(timestamps)->handle);
            EXPECT_EQ(state->lastPassTimestamps.beginningOfPassWriteIndex, 2u);
            EXPECT_EQ(state->lastPassTimestamps.endOfPassWriteIndex, 3u);
        }
        device->DestroyQuerySet(&timestamps);
    }

    // WebGPU has one z origin for both array layers and volume slices. With originZ at 0 the layer
    // is used, so layer 3 gives z = 3. A non-zero originZ wins, so originZ = 2 with layer 3 gives
    // z = 2.
    TEST_F(WebGpuCommandTest, BufferTextureCopiesTakeTheLayerAsTheirDepthOriginUnlessAZIsGiven)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8, 1, 4);
        struct Case
        {
            i32 originZ;
            u32 layer;
            u32 wantZ;
        };
        const Case cases[] = {{0, 3, 3}, {2, 3, 2}};
        for (const Case& c : cases)
        {
            BufferTextureCopy region;
            region.bufferOffset = 256;
            region.bytesPerRow = 32;
            region.rowsPerImage = 8;
            region.mipLevel = 0;
            region.arrayLayer = c.layer;
            region.originX = 1;
            region.originY = 2;
            region.originZ = c.originZ;
            region.width = region.height = 2;
            region.depth = 1;
            // The source buffer is null because only the texture side and the data layout are read
            // back from the fake's record.
            encoder->copyBufferToTexture(nullptr, target, region);
            EXPECT_EQ(state->lastCopyTexture.origin.x, 1u);
            EXPECT_EQ(state->lastCopyTexture.origin.y, 2u);
            EXPECT_EQ(state->lastCopyTexture.origin.z, c.wantZ);
            EXPECT_EQ(state->lastCopyLayout.offset, 256u);
            EXPECT_EQ(state->lastCopyLayout.bytesPerRow, 32u);
            EXPECT_EQ(state->lastCopyLayout.rowsPerImage, 8u);
        }
        encoder->finish();
    }

    // Depth32Float has no stencil part. The clear operation and the value 7 asked for here must
    // not reach the library: each stencil field stays 0. The pass also has no colour view, so its
    // width of 8 can only come from the depth view.
    TEST_F(WebGpuCommandTest, DepthWithoutStencilLeavesTheStencilFieldsAlone)
    {
        TextureDesc desc = TextureDesc::DepthTarget2D(TextureFormat::Depth32Float, 8, 8, 1, "");
        Texture* depth = nullptr;
        ASSERT_EQ(device->CreateTexture(desc, &depth), ErrorCode::Ok);
        // The texture was not made by MakeTexture, so it is added by hand for TearDown to destroy.
        textures.push_back(depth);
        RenderPassDesc pass;
        pass.hasDepthStencil = true;
        pass.depthView = MakeView(depth, 0);
        pass.stencilLoadOp = LoadOp::Clear;
        pass.clearStencil = 7;
        RenderPassEncoder* encoded = encoder->beginRenderPass(pass);
        EXPECT_EQ(static_cast<WebGpuRenderPassEncoder*>(encoded)->attachmentWidth, 8u);
        encoded->End();
        ASSERT_TRUE(state->lastPassHasDepth);
        EXPECT_EQ(state->lastPassDepth.stencilLoadOp, 0u);
        EXPECT_EQ(state->lastPassDepth.stencilStoreOp, 0u);
        EXPECT_EQ(state->lastPassDepth.stencilClearValue, 0u);
        EXPECT_EQ(state->lastPassDepth.stencilReadOnly, 0u);
        EXPECT_EQ(state->lastPassDepth.depthLoadOp, WGPULoadOp_Load);
    }

    // Push constants are written to a shadow copy, and a draw uploads that copy into a new uniform
    // buffer only if it changed. The pipeline's 20-byte block is rounded up to 32 bytes for the
    // first draw; the second draw reuses that buffer.
    TEST_F(WebGpuCommandTest, PushConstantsBecomeOneUniformBufferPerChange)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        RenderPipeline* pipeline = EmulatingPipeline();
        WebGpuRenderPassEncoder* pass = BeginPass(target);
        pass->setPipeline(pipeline);
        u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        pass->setPushConstants(ShaderStage::Vertex, 0, 4, bytes);
        pass->draw(3, 1, 0, 0);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=32 usage=0x48"), 1u);
        pass->draw(3, 1, 0, 0);
        EXPECT_EQ(pass->shadow.buffers.Size(), 1u);
        // 4 bytes at 252 fit; 8 bytes there are dropped but still re-send the block.
        pass->setPushConstants(ShaderStage::Vertex, 252, 4, bytes);
        // The shadow holds 256 bytes, and 252 + 4 just reaches its end. That write also stretches
        // the used range, so the next upload is 256 bytes long instead of 32.
        EXPECT_EQ(pass->shadow.data[252], 1);
        pass->draw(3, 1, 0, 0);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=256 usage=0x48"), 1u);
        pass->setPushConstants(ShaderStage::Vertex, 252, 8, bytes + 4);
        // The refused write would have stored 5 at this place, since it starts at the fifth byte
        // of the source. The old value 1 proves that no part of it was copied, although the block
        // is marked dirty.
        EXPECT_EQ(pass->shadow.data[252], 1);
        EXPECT_EQ(pass->shadow.dirty, 1);
        // An offset and size whose 32-bit sum wraps below 256 are refused too.
        pass->setPushConstants(ShaderStage::Vertex, 8, 0xFFFFFFFCu, bytes);
        // 8 + 0xFFFFFFFC is 4 in 32-bit arithmetic, which would pass a careless comparison with
        // 256. This draw uploads the dirty block once more, which makes three buffers for four
        // draws.
        pass->draw(3, 1, 0, 0);
        EXPECT_EQ(pass->shadow.buffers.Size(), 3u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetBindGroup 0 offsets=0"), 3u);
        // The binds that carry the emulated constants are internal. They appear in the library's
        // log three times but are left out of the statistics.
        EXPECT_EQ(device->GetStatistics().bindGroupBinds, 0u);
        EXPECT_EQ(device->GetStatistics().draws, 4u);
        // Releases are compared as a difference, so buffers given back earlier do not matter. The
        // pass keeps its three buffers until End, because the recorded draws still refer to them.
        size_t released = state->Count("wgpuBufferRelease");
        pass->End();
        EXPECT_EQ(state->Count("wgpuBufferRelease") - released, 3u);
        EXPECT_EQ(pass->shadow.groupIndex, -1);
        DestroyEmulating(pipeline);
    }

    // Uses the shadow directly, without a pass. Taking a pipeline is enough to make the first
    // Flush upload, even if no constants were written, and the upload is at least 16 bytes. The
    // second Flush finds no change and returns null, which tells the caller that there is no new
    // group to bind.
    TEST_F(WebGpuCommandTest, AnUnchangedEmptyBlockUploadsSixteenBytes)
    {
        PushConstantShadow shadow;
        shadow.Reset(&backend->procs(), device->device);
        PushConstantGroup group;
        // The device's address only serves as a layout handle that is not null; no real layout is
        // needed here.
        WGPUBindGroupLayout layoutHandle = reinterpret_cast<WGPUBindGroupLayout>(device);
        group.groupIndex = 1;
        group.layout = layoutHandle;
        shadow.TakePipeline(group);
        state->makeObjects = true;
        EXPECT_NE(shadow.Flush(), nullptr);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=16 usage=0x48"), 1u);
        EXPECT_EQ(shadow.Flush(), nullptr);
        // No pass ends here that would give the buffer and its group back, so the shadow has to be
        // emptied by hand.
        shadow.ReleaseAll();
    }

    // The block grows to the largest size seen in the pass: a later pipeline with a smaller block
    // still uploads the bytes written for the larger one.
    TEST_F(WebGpuCommandTest, ASmallerPipelineBlockKeepsThePassSize)
    {
        PushConstantShadow shadow;
        shadow.Reset(&backend->procs(), device->device);
        PushConstantGroup large;
        large.groupIndex = 1;
        large.layout = reinterpret_cast<WGPUBindGroupLayout>(device);
        large.size = 64;
        // A copy with only the size changed: the group index and the layout are the same, so the
        // size alone decides the result. Taking 64 and then 16 must still upload 64 bytes.
        PushConstantGroup small = large;
        small.size = 16;
        shadow.TakePipeline(large);
        shadow.TakePipeline(small);
        state->makeObjects = true;
        EXPECT_NE(shadow.Flush(), nullptr);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=64 usage=0x48"), 1u);
        shadow.ReleaseAll();
    }

    // No pipeline with an emulated group is set, so the constants go straight to the library as
    // immediates if it exports that entry. Without the entry they are dropped and the pass carries
    // on. An indirect draw with a count of 0 must neither call the library nor change the
    // statistics.
    TEST_F(WebGpuCommandTest, WithoutAGroupPushConstantsGoNativeWhenTheLibraryCan)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        u32 value = 5;
        for (bool native : {true, false})
        {
            // The entry is removed from the backend's live table and not put back, so the native
            // round has to come first. The log covers both rounds, hence the single expected line.
            if (!native)
                backend->procs().wgpuRenderPassEncoderSetImmediates = nullptr;
            RenderPassEncoder* pass = BeginPass(target);
            pass->setPushConstants(ShaderStage::Vertex, 4, 4, &value);
            pass->drawIndirect(nullptr, 0, 0, 16);
            pass->End();
        }
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetImmediates 4 4"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndirect"), 0u);
        EXPECT_EQ(device->GetStatistics().draws, 0u);
    }

    // Each wgpu indirect call issues one draw, so a count of 3 becomes three calls. The offsets
    // start at 16 and grow by the stride of 20: 16, 36 and 56. The statistics count the three
    // draws, not the one request.
    TEST_F(WebGpuCommandTest, IndirectDrawsUnrollAndIndexFormatsTranslate)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        RenderPassEncoder* pass = BeginPass(target);
        pass->drawIndexedIndirect(nullptr, 16, 3, 20);
        pass->setIndexBuffer(nullptr, IndexFormat::Uint16, 0);
        pass->setIndexBuffer(nullptr, IndexFormat::Uint32, 4);
        pass->setVertexBuffer(1, nullptr, 8);
        pass->End();
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndexedIndirect 16"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndexedIndirect 36"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndexedIndirect 56"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetIndexBuffer format=1 0"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetIndexBuffer format=2 4"), 1u);
        // A vertex buffer binds from its offset to the buffer's end.
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetVertexBuffer 1 8 size=18446744073709551615"), 1u);
        EXPECT_EQ(device->GetStatistics().draws, 3u);
    }

    // An indirect draw of count 2 from offset 8 with a stride of 12 gives calls at 8 and 20, and
    // the request with count 0 adds none. The statistics match the calls made, and a direct and an
    // indirect dispatch count as one each.
    TEST_F(WebGpuCommandTest, PassStatePassesThroughAndIndirectDrawsAndDispatchesCount)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        RenderPassEncoder* pass = BeginPass(target);
        pass->setViewport(1, 2, 3, 4, 0.25f, 0.75f);
        pass->setBlendConstants(0.25f, 0.5f, 0.75f, 1.0f);
        pass->setStencilReference(7);
        pass->drawIndirect(nullptr, 8, 2, 12);
        pass->drawIndirect(nullptr, 8, 0, 12);
        pass->End();
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetViewport 1 2 3 4 0.25 0.75"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetBlendConstant 0.25 0.5 0.75 1"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderSetStencilReference 7"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndirect 8"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndirect 20"), 1u);
        // Count looks at the beginning of a line, so leaving out the offset gives the total for
        // all offsets.
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDrawIndirect"), 2u);
        EXPECT_EQ(device->GetStatistics().draws, 2u);

        ComputePassEncoder* compute = encoder->beginComputePass(ComputePassDesc{});
        compute->dispatch(1, 2, 3);
        compute->dispatchIndirect(nullptr, 0);
        compute->End();
        EXPECT_EQ(device->GetStatistics().dispatches, 2u);
        EXPECT_EQ(device->GetStatistics().computePasses, 1u);
        EXPECT_EQ(device->GetStatistics().renderPasses, 1u);
        encoder->finish();
    }

    // WebGPU debug groups and markers take only a text, so the four colour values passed with each
    // label have nowhere to go and only the names are checked.
    TEST_F(WebGpuCommandTest, EncoderTimestampsAndDebugLabelsPassThrough)
    {
        QuerySetDesc desc;
        desc.type = QueryType::Timestamp;
        desc.count = 8;
        QuerySet* timestamps = nullptr;
        ASSERT_EQ(device->CreateQuerySet(desc, &timestamps), ErrorCode::Ok);
        encoder->writeTimestamp(timestamps, 5);
        encoder->beginDebugLabel("shadow.cascades", 1, 0, 0, 1);
        encoder->insertDebugLabel("split", 0, 1, 0, 1);
        encoder->endDebugLabel();
        encoder->finish();
        EXPECT_EQ(state->Count("wgpuCommandEncoderWriteTimestamp 5"), 1u);
        EXPECT_EQ(state->Count("wgpuCommandEncoderPushDebugGroup shadow.cascades"), 1u);
        EXPECT_EQ(state->Count("wgpuCommandEncoderInsertDebugMarker split"), 1u);
        EXPECT_EQ(state->Count("wgpuCommandEncoderPopDebugGroup"), 1u);
        device->DestroyQuerySet(&timestamps);
    }

    // The compute side of the push-constant emulation: one dispatch binds one group at index 0,
    // and End releases the buffer and the bind group behind it. The emulation flag again has to be
    // set before the layout is made.
    TEST_F(WebGpuCommandTest, AComputePassGivesBackItsPushConstantBuffersAtItsEnd)
    {
        device->m_emulatePushConstants = true;
        PushConstantRange range{ShaderStage::Compute, 0, 16, 0};
        PipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&range, 1);
        ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
        const char wgsl[] = "fn f() {}";
        ShaderModuleDesc moduleDesc;
        moduleDesc.code = Span<const u8>(reinterpret_cast<const u8*>(wgsl), sizeof(wgsl) - 1);
        moduleDesc.entryPoint = "main";
        ASSERT_EQ(device->CreateShaderModule(moduleDesc, &module), ErrorCode::Ok);
        ComputePipelineDesc desc;
        desc.layout = layout;
        desc.compute.module = module;
        ComputePipeline* pipeline = nullptr;
        ASSERT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::Ok);

        const u8 bytes[4] = {1, 2, 3, 4};
        ComputePassEncoder* compute = encoder->beginComputePass(ComputePassDesc{});
        compute->setPipeline(pipeline);
        compute->setPushConstants(ShaderStage::Compute, 0, 4, bytes);
        compute->dispatch(1, 1, 1);
        EXPECT_EQ(state->Count("wgpuComputePassEncoderSetBindGroup 0 offsets=0"), 1u);
        // Both counts are taken right before End, so the differences below show what the end of
        // the pass gives back and nothing earlier.
        size_t buffers = state->Count("wgpuBufferRelease"), groups = state->Count("wgpuBindGroupRelease");
        compute->End();
        EXPECT_EQ(state->Count("wgpuBufferRelease") - buffers, 1u);
        EXPECT_EQ(state->Count("wgpuBindGroupRelease") - groups, 1u);
        encoder->finish();
        device->DestroyComputePipeline(&pipeline);
        device->DestroyShaderModule(&module);
        device->DestroyPipelineLayout(&layout);
    }

    // Two colour formats check that the list is passed on completely and in order. Each row sets
    // only one of the read-only flags and uses its own sample count, so a swapped flag or a fixed
    // count would fail.
    TEST_F(WebGpuCommandTest, BundleEncodersTakeTheirTargetsFormatsAndReadOnlyFlags)
    {
        struct Case
        {
            bool depthReadOnly, stencilReadOnly;
            u32 sampleCount;
        };
        const Case cases[] = {{true, false, 1}, {false, true, 4}};
        for (const Case& c : cases)
        {
            RenderBundleEncoderDesc desc;
            desc.colorFormatCount = 2;
            desc.colorFormats[0] = TextureFormat::RGBA8Unorm;
            desc.colorFormats[1] = TextureFormat::RGBA16Float;
            desc.depthStencilFormat = TextureFormat::Depth32Float;
            desc.depthReadOnly = c.depthReadOnly;
            desc.stencilReadOnly = c.stencilReadOnly;
            desc.sampleCount = c.sampleCount;
            RenderBundleEncoder* recorder = pool->createRenderBundleEncoder(desc);
            ASSERT_NE(recorder, nullptr);
            EXPECT_EQ(state->lastBundleColorFormats,
                      (std::vector<WGPUTextureFormat>{ToWGPUTextureFormat(TextureFormat::RGBA8Unorm),
                                                      ToWGPUTextureFormat(TextureFormat::RGBA16Float)}));
            EXPECT_EQ(state->lastBundleEncoder.depthStencilFormat, ToWGPUTextureFormat(TextureFormat::Depth32Float));
            EXPECT_EQ(state->lastBundleEncoder.depthReadOnly, c.depthReadOnly ? 1u : 0u);
            EXPECT_EQ(state->lastBundleEncoder.stencilReadOnly, c.stencilReadOnly ? 1u : 0u);
            EXPECT_EQ(state->lastBundleEncoder.sampleCount, c.sampleCount);
        }
    }

    // Bundles are handed to the library in groups of at most 16: 17 of them become 16 and 1,
    // exactly 16 cause no empty second call, and none cause no call at all. Running a bundle adds
    // the draws and binds it was recorded with to the statistics.
    TEST_F(WebGpuCommandTest, BundlesRunInBatchesOfSixteenAndCarryTheirCounts)
    {
        Texture* target = MakeTexture(TextureFormat::RGBA8Unorm, 64, 64);
        RenderBundleEncoderDesc desc;
        desc.colorFormatCount = 1;
        desc.colorFormats[0] = TextureFormat::RGBA8Unorm;
        RenderBundleEncoder* recorder = pool->createRenderBundleEncoder(desc);
        ASSERT_NE(recorder, nullptr);
        recorder->draw(3, 1, 0, 0);
        recorder->drawIndexed(3, 1, 0, 0, 0);
        recorder->drawIndirect(nullptr, 0, 1, 16);
        recorder->setBindGroup(0, nullptr, {});
        recorder->setBindGroup(1, nullptr, {});
        recorder->setVertexBuffer(2, nullptr, 12);
        RenderBundle* bundle = recorder->finish();
        ASSERT_NE(bundle, nullptr);
        // As on a pass, a bundle's vertex buffer binds from its offset to the buffer's end.
        EXPECT_EQ(state->Count("wgpuRenderBundleEncoderSetVertexBuffer 2 12 size=18446744073709551615"), 1u);
        // Finishing again returns the same bundle without asking the library a second time.
        EXPECT_EQ(recorder->finish(), bundle);
        EXPECT_EQ(state->Count("wgpuRenderBundleEncoderFinish"), 1u);

        struct Case
        {
            u32 bundles;
            std::vector<size_t> batches;
        };
        const Case cases[] = {{17, {16, 1}}, {16, {16}}, {0, {}}};
        for (const Case& c : cases)
        {
            state->bundleBatches.clear();
            // The same bundle fills the whole list. Running one bundle several times is allowed,
            // and its counts are added each time.
            std::vector<RenderBundle*> list(c.bundles, bundle);
            RenderPassEncoder* pass = BeginPass(target);
            pass->executeBundles(Span<RenderBundle* const>(list.data(), list.size()));
            pass->End();
            EXPECT_EQ(state->bundleBatches, c.batches) << c.bundles;
        }
        // 17 + 16 + 0 bundles ran, which is 33. Each holds three draws and two bind group binds,
        // so 99 draws and 66 binds are expected, but no pipeline bind.
        EXPECT_EQ(device->GetStatistics().draws, 33u * 3);
        EXPECT_EQ(device->GetStatistics().bindGroupBinds, 33u * 2);
        EXPECT_EQ(device->GetStatistics().pipelineBinds, 0u);

        // A bundle recorded for a viewport gets it, and its scissor, on the pass first.
        RenderBundleEncoderDesc framed = desc;
        // WebGPU bundles cannot set a viewport or a scissor themselves, so the values are kept
        // with the bundle and applied to the pass that runs it.
        framed.viewportX = 4;
        framed.viewportY = 8;
        framed.viewportWidth = 16;
        framed.viewportHeight = 32;
        RenderBundleEncoder* framedRecorder = encoder->createRenderBundleEncoder(framed);
        ASSERT_NE(framedRecorder, nullptr);
        framedRecorder->draw(3, 1, 0, 0);
        RenderBundle* framedBundle = framedRecorder->finish();
        RenderBundle* both[2] = {bundle, framedBundle};
        // Clearing the log leaves only the lines of the pass below, so their order can be compared
        // as a whole. The plain bundle has to run on its own first: batched with the framed one,
        // it would be drawn with the wrong viewport.
        state->log.clear();
        RenderPassEncoder* pass = BeginPass(target);
        pass->executeBundles(Span<RenderBundle* const>(both, 2));
        pass->End();
        std::vector<std::string> order;
        for (const std::string& line : state->log)
            if (line.rfind("wgpuRenderPassEncoderExecuteBundles", 0) == 0 || line.rfind("wgpuRenderPassEncoderSetViewport", 0) == 0 ||
                line.rfind("wgpuRenderPassEncoderSetScissorRect", 0) == 0)
                order.push_back(line);
        EXPECT_EQ(order, (std::vector<std::string>{"wgpuRenderPassEncoderExecuteBundles 1",
                                                   "wgpuRenderPassEncoderSetViewport 4 8 16 32 0 1",
                                                   "wgpuRenderPassEncoderSetScissorRect 4 8 16 32",
                                                   "wgpuRenderPassEncoderExecuteBundles 1"}));
    }

    // Textures of equal size and format are copied directly. A different size or format needs a
    // pass that draws a single triangle, with a pipeline kept per target format: the first blit to
    // c makes one, b to c reuses it, and d with its BGRA format adds a second.
    TEST_F(WebGpuCommandTest, BlitsCopyEqualTexturesAndDrawOthers)
    {
        Texture* a = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
        Texture* b = MakeTexture(TextureFormat::RGBA8Unorm, 16, 16);
        Texture* c = MakeTexture(TextureFormat::RGBA8Unorm, 17, 16);
        Texture* d = MakeTexture(TextureFormat::BGRA8Unorm, 17, 16);
        encoder->blit(a, b);
        EXPECT_EQ(state->Count("wgpuCommandEncoderCopyTextureToTexture 16x16x1"), 1u);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDraw"), 0u);
        encoder->blit(a, c);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderDraw 3 1 0 0"), 1u);
        // The blit resamples linearly, clears its whole target first and writes every channel, reading
        // the source (not the target) through its bind group.
        EXPECT_EQ(state->lastSampler.magFilter, WGPUFilterMode_Linear);
        EXPECT_EQ(state->lastSampler.minFilter, WGPUFilterMode_Linear);
        EXPECT_EQ(state->lastSampler.lodMaxClamp, 32.0f);
        EXPECT_EQ(state->lastWriteMasks, std::vector<WGPUColorWriteMask>{0xF});
        ASSERT_EQ(state->lastColorAttachments.size(), 1u);
        EXPECT_EQ(state->lastColorAttachments[0].loadOp, WGPULoadOp_Clear);
        EXPECT_EQ(state->lastColorAttachments[0].storeOp, WGPUStoreOp_Store);
        EXPECT_EQ(state->lastColorAttachments[0].clearValue.a, 0.0);
        EXPECT_EQ(state->lastColorAttachments[0].resolveTarget, nullptr);
        ASSERT_EQ(state->lastGroupEntries.size(), 2u);
        EXPECT_NE(state->lastGroupEntries[0].textureView, nullptr);
        // The view that is sampled must not be the one that is drawn to; equal views would mean
        // that the target is read instead of the source.
        EXPECT_NE(state->lastGroupEntries[0].textureView, state->lastColorAttachments[0].view);
        EXPECT_NE(state->lastGroupEntries[1].sampler, nullptr);
        EXPECT_EQ(device->blitter.PipelineCount(), 1u);
        encoder->blit(b, c);
        EXPECT_EQ(device->blitter.PipelineCount(), 1u);
        // The shader module is made once and kept for later blits, just like the pipeline.
        EXPECT_EQ(state->Count("wgpuDeviceCreateShaderModule"), 1u);
        encoder->blit(a, d);
        EXPECT_EQ(device->blitter.PipelineCount(), 2u);
        // Missing handles and an undefined format are refused with false before any drawing.
        EXPECT_FALSE(device->blitter.Blit(nullptr, nullptr, nullptr, WGPUTextureFormat_Undefined));
        // A pipeline the library refuses is not kept: the next blit to that format asks again.
        const WGPUTextureFormat half = ToWGPUTextureFormat(TextureFormat::RGBA16Float);
        state->makeObjects = false;
        EXPECT_EQ(device->blitter.PipelineFor(half), nullptr);
        state->makeObjects = true;
        // Still two: the refused pipeline left no empty entry behind, which would otherwise have
        // been returned as null for this format from then on.
        EXPECT_EQ(device->blitter.PipelineCount(), 2u);
        EXPECT_NE(device->blitter.PipelineFor(half), nullptr);
        EXPECT_EQ(device->blitter.PipelineCount(), 3u);
        encoder->finish();
    }

    // Each level after the first is drawn from the one above it, once per layer: 4 levels and 2
    // layers give (4 - 1) * 2 = 6 blits. A texture with one level, a volume, and the R8Snorm
    // format are skipped without a draw.
    TEST_F(WebGpuCommandTest, MipmapsAreDrawnLevelByLevelForColourTexturesOnly)
    {
        struct Case
        {
            TextureFormat format;
            u32 mips, layers;
            TextureDimension dimension;
            size_t blits;
        };
        const Case cases[] = {
            {TextureFormat::RGBA8Unorm, 4, 2, TextureDimension::Dim2D, 6},
            {TextureFormat::RGBA8Unorm, 1, 1, TextureDimension::Dim2D, 0},
            {TextureFormat::RGBA8Unorm, 3, 4, TextureDimension::Dim3D, 0},
            {TextureFormat::R8Snorm, 3, 1, TextureDimension::Dim2D, 0},
            {TextureFormat::RGBA16Float, 2, 1, TextureDimension::Dim2D, 1},
        };
        for (const Case& c : cases)
        {
            Texture* texture = MakeTexture(c.format, 16, 16, c.mips, c.layers, c.dimension);
            // The log runs on over all cases, so the draws of this case are the difference from
            // the count taken here.
            size_t before = state->Count("wgpuRenderPassEncoderDraw 3 1 0 0");
            size_t encoders = state->Count("wgpuDeviceCreateCommandEncoder");
            encoder->generateMipmaps(texture);
            EXPECT_EQ(state->Count("wgpuRenderPassEncoderDraw 3 1 0 0") - before, c.blits) << static_cast<u32>(c.format);
            if (c.blits == 0 && encoders == 0)
            {
                EXPECT_EQ(state->Count("wgpuDeviceCreateCommandEncoder"), 0u);
            }
        }
        encoder->finish();
    }

    // A query result takes 8 bytes, so 4 queries need a staging buffer of 32 bytes and 8 queries
    // need 64. The last resolve needs only 16, fits into the 64-byte buffer and must not replace
    // it. The copy to the destination covers just the bytes in use, not the whole staging buffer.
    TEST_F(WebGpuCommandTest, QueryResolvesStageThroughAGrowingBuffer)
    {
        QuerySetDesc desc;
        desc.type = QueryType::Timestamp;
        desc.count = 8;
        QuerySet* set = nullptr;
        ASSERT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Ok);
        WebGpuCommandEncoder* own = static_cast<WebGpuCommandEncoder*>(encoder);
        for (u32 count : {4u, 8u, 2u})
            encoder->resolveQuerySet(set, 0, count, nullptr, 0);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=32 usage=0x204"), 1u);
        EXPECT_EQ(state->Count("wgpuDeviceCreateBuffer size=64 usage=0x204"), 1u);
        EXPECT_EQ(own->resolveBufferSize, 64u);
        EXPECT_EQ(state->Count("wgpuCommandEncoderCopyBufferToBuffer 0->0 size=16"), 1u);
        device->DestroyQuerySet(&set);
    }

    // WebGPU resolves a multisampled attachment when a pass ends, so a pass without any draw does
    // the work.
    TEST_F(WebGpuCommandTest, ResolvesAreEmptyPassesAndFinishesReplaceUnsubmittedBuffers)
    {
        Texture* multisampled = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8, 1, 1, TextureDimension::Dim2D, 4);
        Texture* single = MakeTexture(TextureFormat::RGBA8Unorm, 8, 8);
        encoder->resolveTexture(multisampled, single);
        EXPECT_EQ(state->Count("wgpuCommandEncoderBeginRenderPass"), 1u);
        // The multisampled contents are kept as they are and only the resolve target is written.
        ASSERT_EQ(state->lastColorAttachments.size(), 1u);
        EXPECT_EQ(state->lastColorAttachments[0].loadOp, WGPULoadOp_Load);
        EXPECT_EQ(state->lastColorAttachments[0].storeOp, WGPUStoreOp_Discard);
        EXPECT_NE(state->lastColorAttachments[0].resolveTarget, nullptr);
        EXPECT_NE(state->lastColorAttachments[0].resolveTarget, state->lastColorAttachments[0].view);
        EXPECT_EQ(state->Count("wgpuRenderPassEncoderEnd"), 1u);
        CommandBuffer* first = encoder->finish();
        EXPECT_NE(static_cast<WebGpuCommandBuffer*>(first)->handle, nullptr);
        // The first buffer was never submitted. Finishing again therefore releases its handle and
        // puts the new one into the same command buffer object, so `first` and `second` are equal
        // and a handle read earlier is no longer valid. The second finish also needs a new library
        // encoder, which makes two.
        CommandBuffer* second = encoder->finish();
        EXPECT_EQ(first, second);
        EXPECT_EQ(state->Count("wgpuCommandBufferRelease"), 1u);
        EXPECT_EQ(state->Count("wgpuDeviceCreateCommandEncoder"), 2u);
    }

    // An allocator that refuses once asked to.
    class RefusingAllocator final : public core::Allocator
    {
    public:
        // Returns null while `refuse` is set, as an exhausted allocator would, and otherwise
        // passes the request on unchanged.
        void* Allocate(usize size, usize alignment) override
        {
            return refuse ? nullptr : core::DefaultAllocator()->Allocate(size, alignment);
        }
        // Freeing ignores the flag: blocks handed out before the refusal must still go back to the
        // allocator they came from.
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        bool refuse = false;
    };

    // Builds its own library, backend and device instead of using the fixture, because the backend
    // has to be created with the refusing allocator. A failed allocation must come back as
    // OutOfMemory with a null encoder.
    TEST(WebGpuCommandPool, AnEncoderThatCannotBeAllocatedIsOutOfMemoryAndNull)
    {
        FakeLibrary fake;
        ASSERT_TRUE(fake.Loaded());
        FakeWebGpuControl& state = fake.Reset();
        state.adapters.push_back(ScriptAdapter("GPU", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan));
        // Declared ahead of the backend and still alive when the backend is destroyed at the end,
        // since memory taken from it is returned through it until then.
        RefusingAllocator allocator;
        Backend* backend = nullptr;
        ASSERT_EQ(CreateBackend(FAKE_WEBGPU_LIBRARY, &backend, &allocator), ErrorCode::Ok);
        Device* device = nullptr;
        ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &device), ErrorCode::Ok);
        CommandPool* pool = nullptr;
        ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
        // Refusal starts only after the pool exists, so the encoder is the first thing that cannot
        // be allocated. The junk value below shows that the failing call really writes null.
        allocator.refuse = true;
        CommandEncoder* encoder = reinterpret_cast<CommandEncoder*>(1);
        EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::OutOfMemory);
        EXPECT_EQ(encoder, nullptr);
        // Allocation works again before the clean-up, so that tearing down the pool, the device
        // and the backend, in this order, is not affected by the refusal.
        allocator.refuse = false;
        device->destroyCommandPool(&pool);
        device->destroy();
        backend->destroy();
    }
} // namespace
