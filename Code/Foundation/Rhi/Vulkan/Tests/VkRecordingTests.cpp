// Recording, submission, descriptors and pipelines on the CPU driver, checked by reading frames and
// buffers back, with the Khronos layer on.

#include "VkCommands.h"
#include "VkGpu.h"

using namespace rhi;

namespace
{
    // CopySrc is needed because the tests move their targets to the copy source state before
    // reading them back.
    constexpr u32 kTarget = TextureUsage::RenderTarget | TextureUsage::CopySrc | TextureUsage::Sampled;

    // The bytes are expected tightly packed, four to a pixel. At width 16, pixel (2, 1) starts at
    // byte (1 * 16 + 2) * 4 = 72. Red goes into the lowest byte, the order Rgba uses, so both
    // results compare as one integer.
    u32 Pixel(const std::vector<u8>& bytes, u32 width, u32 x, u32 y)
    {
        const u8* p = &bytes[(usize(y) * width + x) * 4];
        return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    }
    // Channels are not masked, so each must lie in 0 to 255 or it spills into the next one.
    // Rgba(255, 0, 0, 255) is 0xFF0000FF.
    constexpr u32 Rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

    // A pass with one cleared colour attachment and defaults for the rest. Tests change the
    // returned copy where they need a resolve target, a depth-stencil view, another load operation
    // or bundle contents.
    RenderPassDesc ClearPass(TextureView* view, f32 r, f32 g, f32 b, f32 a)
    {
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].loadOp = LoadOp::Clear;
        f32 colour[4] = {r, g, b, a};
        std::memcpy(pass.colorAttachments[0].clearColor, colour, sizeof(colour));
        return pass;
    }

    // The triangle pipeline whose colour comes from a uniform buffer at b0, and what it needs.
    struct TrianglePipeline
    {
        // The device is borrowed, so the pipeline has to be gone before the Gpu is. Tests put it
        // in an inner block for this, which also lets the final error count include its
        // destruction.
        vktest::Gpu& gpu;
        BindGroupLayout* groupLayout = nullptr;
        PipelineLayout* layout = nullptr;
        ShaderModule* vertex = nullptr;
        ShaderModule* fragment = nullptr;
        RenderPipeline* pipeline = nullptr;
        Buffer* colour = nullptr;
        BindGroup* group = nullptr;

        // Creation is checked with EXPECT because the fatal gtest assertions return from the
        // function and cannot be used in a constructor. A failed step therefore carries on and
        // later calls report as well.
        TrianglePipeline(vktest::Gpu& owner, f32 r, f32 g, f32 b, f32 a, u8 writeMask = ColorWriteMask::All) : gpu(owner)
        {
            Device* device = gpu.device;
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Fragment);
            entry.count = 1;
            BindGroupLayoutDesc groupDesc;
            // The span refers to the local entry, which has to stay alive until the create call
            // returns; the other descriptions here rely on the same rule.
            groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
            EXPECT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
            PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            vertex = gpu.MakeShader("TriangleVS", "VSMain");
            fragment = gpu.MakeShader("TrianglePS", "PSMain");
            ColorTargetState target;
            target.format = TextureFormat::RGBA8Unorm;
            target.writeMask = writeMask;
            RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex.module = vertex;
            desc.hasFragment = true;
            desc.fragment.module = fragment;
            desc.colorTargets = Span<const ColorTargetState>(&target, 1);
            desc.topology = PrimitiveTopology::TriangleList;
            desc.depthClip = true;
            desc.sampleCount = 1;
            // Every sample may be written; a zero bit would discard its sample whatever the shader
            // returns.
            desc.sampleMask = ~0u;
            EXPECT_EQ(device->CreateRenderPipeline(desc, &pipeline), ErrorCode::Ok);
            colour = gpu.MakeBuffer(256, BufferUsage::Uniform, MemoryUsage::CpuToGpu);
            f32 values[4] = {r, g, b, a};
            // The colour is written once through the mapping, before any command that reads it is
            // submitted. Its 16 bytes lie at the start of the 256-byte buffer.
            std::memcpy(colour->Map(), values, sizeof(values));
            BindGroupEntry bound = BindGroupEntry::FromBuffer(colour, 0, 0);
            BindGroupDesc bind;
            bind.layout = groupLayout;
            bind.entries = &bound;
            bind.entryCount = 1;
            EXPECT_EQ(device->CreateBindGroup(bind, &group), ErrorCode::Ok);
        }
        // The bind group goes first because it refers to both the buffer and the layout, and the
        // layouts go after the pipeline built from them.
        ~TrianglePipeline()
        {
            Device* device = gpu.device;
            device->DestroyBindGroup(&group);
            device->DestroyBuffer(&colour);
            device->DestroyRenderPipeline(&pipeline);
            device->DestroyShaderModule(&vertex);
            device->DestroyShaderModule(&fragment);
            device->DestroyPipelineLayout(&layout);
            device->DestroyBindGroupLayout(&groupLayout);
        }
        // Binds no vertex buffer and sets neither viewport nor scissor, so the caller has to set
        // those on a pass. It adds exactly one pipeline bind, one group bind and one draw to the
        // statistics.
        void Draw(RenderPassEncoder* pass) const
        {
            pass->setPipeline(pipeline);
            pass->setBindGroup(0, group, {});
            pass->draw(3, 1, 0, 0);
        }
    };

    // A square target of `size` cleared blue, the triangle drawn over it through the rows from
    // `viewportY` (`viewportHeight` of them, the whole target scissored), read back.
    std::vector<u8> DrawOverBlue(const TrianglePipeline& triangle, Texture* target, TextureView* view, u32 size,
                                 f32 viewportY, f32 viewportHeight)
    {
        vktest::Gpu& gpu = triangle.gpu;
        CommandEncoder* encoder = gpu.Begin();
        // Starting from Undefined discards the old pixels, so the same target can be drawn again
        // in a loop, whatever state the previous round left it in.
        encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 1, 1));
        pass->setViewport(0, viewportY, static_cast<f32>(size), viewportHeight, 0, 1);
        // The scissor covers the whole target so that nothing but the viewport can limit which
        // rows turn from blue to the triangle's colour.
        pass->setScissor(0, 0, size, size);
        triangle.Draw(pass);
        pass->End();
        // The copy source state has to be recorded in the same submission, because ReadTexture
        // below is handed the target as this encoder leaves it.
        encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
        gpu.Run(encoder);
        return gpu.ReadTexture(target, 0, size, size);
    }

    // Positions (float2) from vertex buffer 0, filled with a colour given as 16 bytes of push constants.
    struct VertexPipeline
    {
        vktest::Gpu& gpu;
        PipelineLayout* layout = nullptr;
        ShaderModule* vertex = nullptr;
        ShaderModule* fragment = nullptr;
        RenderPipeline* pipeline = nullptr;

        // Passing no depth-stencil state gives a pipeline for passes without such an attachment.
        // The sample count has to equal that of the attachments it will draw to.
        VertexPipeline(vktest::Gpu& owner, u32 samples, const DepthStencilState* depthStencil = nullptr) : gpu(owner)
        {
            Device* device = gpu.device;
            PushConstantRange range;
            range.stages = ShaderStage::Fragment;
            // Four floats, the size Bind pushes at offset 0; the stage has to match Bind's as
            // well.
            range.size = 16;
            PipelineLayoutDesc layoutDesc;
            layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&range, 1);
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            vertex = gpu.MakeShader("VerticesVS", "VSMain");
            fragment = gpu.MakeShader("PushPS", "PSMain");
            const VertexAttribute attribute{VertexFormat::Float32x2, 0, 0};
            // The stride of 8 bytes is two floats, so the tests can list their corners as plain x,
            // y pairs.
            const VertexBufferLayout vertices{8, VertexStepMode::Vertex, Span<const VertexAttribute>(&attribute, 1)};
            ColorTargetState target;
            target.format = TextureFormat::RGBA8Unorm;
            target.writeMask = ColorWriteMask::All;
            RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex.module = vertex;
            desc.vertexBuffers = Span<const VertexBufferLayout>(&vertices, 1);
            desc.hasFragment = true;
            desc.fragment.module = fragment;
            desc.colorTargets = Span<const ColorTargetState>(&target, 1);
            desc.topology = PrimitiveTopology::TriangleList;
            desc.depthClip = true;
            desc.sampleCount = samples;
            if (depthStencil != nullptr)
            {
                desc.hasDepthStencil = true;
                // The state is copied, so the caller's object need not outlive the constructor.
                desc.depthStencil = *depthStencil;
            }
            EXPECT_EQ(device->CreateRenderPipeline(desc, &pipeline), ErrorCode::Ok);
        }
        // The pipeline is released before the modules and the layout it was created from.
        ~VertexPipeline()
        {
            Device* device = gpu.device;
            device->DestroyRenderPipeline(&pipeline);
            device->DestroyShaderModule(&vertex);
            device->DestroyShaderModule(&fragment);
            device->DestroyPipelineLayout(&layout);
        }
        // A template because render passes and render bundles have separate encoder types with the
        // same calls. One body guarantees that both paths record the same state. Alpha is fixed at
        // 1.
        template <class Encoder>
        void Bind(Encoder* encoder, Buffer* vertices, f32 r, f32 g, f32 b) const
        {
            const f32 colour[4] = {r, g, b, 1};
            encoder->setPipeline(pipeline);
            encoder->setPushConstants(ShaderStage::Fragment, 0, sizeof(colour), colour);
            encoder->setVertexBuffer(0, vertices, 0);
        }
    };

    // The buffer has 256 bytes whatever the input, so the values must fit; the largest list used
    // here is 12 floats, 48 bytes. The caller owns the result and has to destroy it.
    template <class T>
    Buffer* Filled(vktest::Gpu& gpu, const std::vector<T>& values, u32 usage)
    {
        Buffer* buffer = gpu.MakeBuffer(256, usage, MemoryUsage::CpuToGpu);
        std::memcpy(buffer->Map(), values.data(), values.size() * sizeof(T));
        return buffer;
    }
} // namespace

TEST(VkRecording, ClearReadsBack)
{
    VKTEST_OPEN_GPU(gpu);
    Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 1, kTarget);
    TextureView* view = gpu.MakeView(target);
    // A load operation of no known value clears, as Clear does (a second colour, so a load of the
    // first pass's pixels shows).
    struct Case
    {
        LoadOp load;
        f32 blue;
        u32 expected;
    };
    // Eight-bit values round to the nearest step: 0.08 * 255 = 20.4 gives 20, 0.09 * 255 = 22.95
    // gives 23 and 0.12 * 255 = 30.6 gives 31. The second row differs in blue alone, 255 against
    // 31.
    const Case cases[] = {{LoadOp::Clear, 0.12f, Rgba(20, 23, 31, 255)},
                          {static_cast<LoadOp>(7), 1.0f, Rgba(20, 23, 255, 255)}};
    for (const Case& c : cases)
    {
        const LoadOp load = c.load;
        CommandEncoder* encoder = gpu.Begin();
        encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass = ClearPass(view, 0.08f, 0.09f, c.blue, 1.0f);
        pass.colorAttachments[0].loadOp = load;
        // The pass holds no draws; the clear comes from the load operation by itself, and ending
        // the pass stores it.
        encoder->beginRenderPass(pass)->End();
        encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
        gpu.Run(encoder);
        std::vector<u8> pixels = gpu.ReadTexture(target, 0, 16, 16);
        // Each pixel is checked, so a clear that reached just part of the target fails too.
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                ASSERT_EQ(Pixel(pixels, 16, x, y), c.expected) << int(load) << ": " << x << "," << y;
    }
    // One pass was recorded per row; copying and reading back must not count as render passes.
    EXPECT_EQ(gpu.device->GetStatistics().renderPasses, 2u);
    // A view goes before the texture it looks at.
    gpu.device->DestroyTextureView(&view);
    gpu.device->DestroyTexture(&target);
    // The validation layer reports through messages. Counting them after the destroy calls also
    // catches wrong use during teardown, and the whole log is printed on failure.
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, FlippedViewportColoursTheLowerHalf)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        TrianglePipeline triangle(gpu, 1, 0, 0, 1);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 64, 64, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        // A viewport that starts at row 32 and is 32 high covers rows 32 to 63. A flip that
        // mirrored it about the target instead of within itself would colour rows 0 to 31.
        std::vector<u8> pixels = DrawOverBlue(triangle, target, view, 64, 32, 32);
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x)
                ASSERT_EQ(Pixel(pixels, 64, x, y), y >= 32 ? Rgba(255, 0, 0, 255) : Rgba(0, 0, 255, 255))
                    << x << "," << y;
        // Draw makes one call of each kind, so each counter must stand at exactly 1; reading the
        // pixels back adds none.
        DeviceStatistics statistics = gpu.device->GetStatistics();
        EXPECT_EQ(statistics.draws, 1u);
        EXPECT_EQ(statistics.pipelineBinds, 1u);
        EXPECT_EQ(statistics.bindGroupBinds, 1u);
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

namespace
{
    // The first colour attachment's write mask of each pipeline the driver is asked to make.
    struct WriteMaskLog
    {
        // The real entry point, kept so that the recorder can pass the call on.
        PFN_vkCreateGraphicsPipelines driver = nullptr;
        std::vector<VkColorComponentFlags> masks;
    };
    // A Vulkan entry point has no parameter for user data, so the recorder has to find its log in
    // a global.
    WriteMaskLog g_writeMasks;
    // Stands in for the driver's entry point with the same signature. It notes the masks first and
    // then forwards all arguments unchanged, so real pipelines are still made and the triangles
    // can be drawn.
    VkResult VKAPI_PTR RecordWriteMasks(VkDevice device, VkPipelineCache cache, uint32_t count,
                                        const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks* callbacks,
                                        VkPipeline* pipelines)
    {
        // A pipeline without blend state or colour attachments has no first attachment to read, so
        // it is passed on without a record.
        for (uint32_t i = 0; i < count; ++i)
            if (infos[i].pColorBlendState != nullptr && infos[i].pColorBlendState->attachmentCount > 0)
                g_writeMasks.masks.push_back(infos[i].pColorBlendState->pAttachments[0].colorWriteMask);
        return g_writeMasks.driver(device, cache, count, infos, callbacks, pipelines);
    }
} // namespace

// A colour target's write mask keeps the channels it leaves out, blending off: a yellow, half
// transparent triangle over a blue clear. Bits above the four channels are dropped before the
// driver sees the mask.
TEST(VkRecording, TheWriteMaskKeepsTheChannelsItLeavesOut)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    struct Row
    {
        // The mask as the caller gives it; driverMask is what must arrive at Vulkan, with unknown
        // bits gone.
        u8 mask;
        u32 expected;
        VkColorComponentFlags driverMask;
    };
    // The triangle writes (255, 255, 0, 128), where 0.5 * 255 = 127.5 becomes 128, over a clear of
    // (0, 0, 255, 255). With Red alone, red becomes 255 and the rest stays: (255, 0, 255, 255).
    // With Blue alone the source's 0 replaces 255, which leaves (0, 0, 0, 255). Bit 0x10 changes
    // nothing.
    const Row rows[] = {
        {ColorWriteMask::All, Rgba(255, 255, 0, 128), 0xF},
        {ColorWriteMask::Red, Rgba(255, 0, 255, 255), VK_COLOR_COMPONENT_R_BIT},
        {ColorWriteMask::Green | ColorWriteMask::Alpha, Rgba(0, 255, 255, 128), VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_A_BIT},
        {ColorWriteMask::Blue, Rgba(0, 0, 0, 255), VK_COLOR_COMPONENT_B_BIT},
        {0, Rgba(0, 0, 255, 255), 0},
        {0x10 | ColorWriteMask::Red, Rgba(255, 0, 255, 255), VK_COLOR_COMPONENT_R_BIT},
    };
    // The cast reaches the table of Vulkan entry points through which the device calls the driver.
    auto* inner = static_cast<vulkan::VkDeviceImpl*>(gpu.device);
    const vulkan::VkApi* driver = inner->api;
    Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 1, kTarget);
    TextureView* view = gpu.MakeView(target);
    for (const Row& row : rows)
    {
        // The mask is an u8, which would print as a character without the cast.
        SCOPED_TRACE(static_cast<int>(row.mask));
        // The device's driver table with pipeline creation recorded, while the pipeline is made.
        vulkan::VkApi recording = *driver;
        // The log is emptied for each row so that the comparison below sees this row's pipeline
        // alone.
        g_writeMasks = WriteMaskLog{};
        // The real pointer has to be saved before the copied table is changed, or the recorder
        // would forward to itself without end.
        g_writeMasks.driver = recording.vkCreateGraphicsPipelines;
        recording.vkCreateGraphicsPipelines = &RecordWriteMasks;
        // From here the device uses a table that lives on this iteration's stack.
        inner->api = &recording;
        TrianglePipeline triangle(gpu, 1, 1, 0, 0.5f, row.mask);
        // Restored at once, before drawing, and before the copied table goes out of scope;
        // otherwise the device would be left with a dangling pointer.
        inner->api = driver;
        // The list must hold a single mask, which also shows that one pipeline was created and no
        // more.
        EXPECT_EQ(g_writeMasks.masks, std::vector<VkColorComponentFlags>{row.driverMask});
        std::vector<u8> pixels = DrawOverBlue(triangle, target, view, 16, 0, 16);
        EXPECT_EQ(Pixel(pixels, 16, 8, 8), row.expected);
    }
    gpu.device->DestroyTextureView(&view);
    gpu.device->DestroyTexture(&target);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// A triangle over the upper half of clip space (y from 0 up to 1) lands on the target's upper rows,
// drawn by the pass or by a bundle with its own viewport: the y flip of both viewports.
TEST(VkRecording, UpperClipSpaceDrawsOnTheUpperRows)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        VertexPipeline pipeline(gpu, 1);
        // The corners (-1, 0), (3, 0) and (-1, 4) make a triangle whose long side is x + y = 3.
        // Clip space ends at x + y = 2, so the part with y from 0 to 1 is covered completely.
        Buffer* vertices = Filled(gpu, std::vector<f32>{-1, 0, 3, 0, -1, 4}, BufferUsage::Vertex);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        for (bool bundled : {false, true})
        {
            CommandEncoder* encoder = gpu.Begin();
            RenderBundle* bundle = nullptr;
            if (bundled)
            {
                RenderBundleEncoderDesc bundleDesc;
                // A bundle is recorded before its pass exists, so it has to be told the attachment
                // format and sample count it will run with.
                bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
                bundleDesc.colorFormatCount = 1;
                bundleDesc.sampleCount = 1;
                // Viewport and scissor are not inherited by a secondary command buffer in core
                // Vulkan. The bundle sets them itself from this size, which is why its y flip
                // needs a test of its own.
                bundleDesc.viewportWidth = 16;
                bundleDesc.viewportHeight = 16;
                RenderBundleEncoder* bundleEncoder = encoder->createRenderBundleEncoder(bundleDesc);
                ASSERT_NE(bundleEncoder, nullptr);
                pipeline.Bind(bundleEncoder, vertices, 1, 0, 0);
                bundleEncoder->draw(3, 1, 0, 0);
                // The bundle has to be finished before the pass executes it.
                bundle = bundleEncoder->finish();
            }
            encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
            RenderPassDesc passDesc = ClearPass(view, 0, 0, 1, 1);
            // Contents 1 says that the pass is filled by bundles and 0 that commands are recorded
            // directly. Vulkan wants this known when the pass begins, so the two branches below
            // must agree with it.
            passDesc.contents = bundled ? 1 : 0;
            RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
            if (bundled)
                pass->executeBundles(Span<RenderBundle* const>(&bundle, 1));
            else
            {
                pass->setViewport(0, 0, 16, 16, 0, 1);
                pass->setScissor(0, 0, 16, 16);
                pipeline.Bind(pass, vertices, 1, 0, 0);
                pass->draw(3, 1, 0, 0);
            }
            pass->End();
            encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> pixels = gpu.ReadTexture(target, 0, 16, 16);
            // Clip y from 0 to 1 is half of the height, so rows 0 to 7 are red. Without the flip
            // the red half would be rows 8 to 15.
            for (u32 y = 0; y < 16; ++y)
                for (u32 x = 0; x < 16; ++x)
                    ASSERT_EQ(Pixel(pixels, 16, x, y), y < 8 ? Rgba(255, 0, 0, 255) : Rgba(0, 0, 255, 255))
                        << (bundled ? "bundle " : "pass ") << x << "," << y;
        }
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        gpu.device->DestroyBuffer(&vertices);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// A pass's resolve target gets the average of the samples: a 4 x 4 target whose left 2.5 columns are
// drawn with four samples resolves column 2 (half its samples covered) to about half the colour.
TEST(VkRecording, PassResolveAveragesTheSamples)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        // Four samples, the same as the multisampled target below.
        VertexPipeline pipeline(gpu, 4);
        // A vertical edge at x = 0.25 in clip space, pixel x = 2.5; the other corner far to the left.
        Buffer* vertices = Filled(gpu, std::vector<f32>{0.25f, -3, 0.25f, 3, -3, 0}, BufferUsage::Vertex);
        // RenderTarget usage is enough, since this texture is neither copied nor read; its content
        // leaves through the resolve.
        Texture* multisampled = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 4, 4, 1, 4, TextureUsage::RenderTarget);
        Texture* resolved = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 4, 4, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(multisampled);
        TextureView* resolveView = gpu.MakeView(resolved);
        CommandEncoder* encoder = gpu.Begin();
        encoder->textureBarrier(multisampled, ResourceState::Undefined, ResourceState::RenderTarget);
        // The resolve target is written as an attachment at the end of the pass, so it needs the
        // RenderTarget state too, not CopyDst.
        encoder->textureBarrier(resolved, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc passDesc = ClearPass(view, 0, 0, 0, 1);
        passDesc.colorAttachments[0].resolveTarget = resolveView;
        RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
        pass->setViewport(0, 0, 4, 4, 0, 1);
        pass->setScissor(0, 0, 4, 4);
        pipeline.Bind(pass, vertices, 1, 1, 1);
        pass->draw(3, 1, 0, 0);
        pass->End();
        // The resolved texture alone goes to the copy source state; the multisampled one is done
        // with.
        encoder->textureBarrier(resolved, ResourceState::RenderTarget, ResourceState::CopySrc);
        gpu.Run(encoder);
        std::vector<u8> pixels = gpu.ReadTexture(resolved, 0, 4, 4);
        for (u32 y = 0; y < 4; ++y)
        {
            // Columns 0 and 1 lie wholly left of the edge at 2.5, so all four samples are white
            // and the average is exact. Column 3 lies wholly right and keeps the clear colour.
            EXPECT_EQ(Pixel(pixels, 4, 0, y), Rgba(255, 255, 255, 255)) << y;
            EXPECT_EQ(Pixel(pixels, 4, 1, y), Rgba(255, 255, 255, 255)) << y;
            const u32 red = pixels[(y * 4 + 2) * 4];
            // With the standard sample positions two of four samples lie left of the pixel's
            // middle, giving 255 * 2 / 4, about 128. The wide bounds allow for rounding yet reject
            // 0, 255 and a single covered sample (64), as picking one sample instead of averaging
            // would give.
            EXPECT_TRUE(red > 64 && red < 192) << "column 2, row " << y << ": " << red;
            EXPECT_EQ(Pixel(pixels, 4, 3, y), Rgba(0, 0, 0, 255)) << y;
        }
        gpu.device->DestroyTextureView(&resolveView);
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&resolved);
        gpu.device->DestroyTexture(&multisampled);
        gpu.device->DestroyBuffer(&vertices);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// The stencil aspect of a depth-stencil target takes the stencil load operation and clear value:
// cleared to 4 or 5 while the depth is left alone, an equal-to-5 stencil test draws only on 5.
TEST(VkRecording, StencilAttachmentTakesTheStencilOperations)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        DepthStencilState state;
        state.format = TextureFormat::Depth32FloatStencil8;
        state.stencilEnable = true;
        state.stencilReadMask = 0xFF;
        // A write mask of 0 keeps the draw from changing the stencil, so the test compares against
        // the cleared value and nothing else.
        state.stencilWriteMask = 0;
        // Both faces get the same comparison, so the result does not depend on the winding of the
        // triangle after the y flip.
        state.stencilFront.compare = CompareFunction::Equal;
        state.stencilBack.compare = CompareFunction::Equal;
        VertexPipeline pipeline(gpu, 1, &state);
        // One triangle that covers the whole of clip space, so any pixel would show the result.
        Buffer* vertices = Filled(gpu, std::vector<f32>{-1, -1, 3, -1, -1, 3}, BufferUsage::Vertex);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 8, 8, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        Texture* depth = nullptr;
        const TextureDesc depthDesc = TextureDesc::DepthTarget2D(TextureFormat::Depth32FloatStencil8, 8, 8, 1, "ds");
        // Fatal, because the view and both passes below need this texture.
        ASSERT_EQ(gpu.device->CreateTexture(depthDesc, &depth), ErrorCode::Ok);
        TextureView* depthView = gpu.MakeView(depth);
        const u32 stencils[] = {4, 5};
        for (u32 stencil : stencils)
        {
            CommandEncoder* encoder = gpu.Begin();
            encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
            // Undefined discards the earlier stencil content as well, so the value 4 of the first
            // round cannot carry over into the second.
            encoder->textureBarrier(depth, ResourceState::Undefined, ResourceState::DepthWrite);
            RenderPassDesc passDesc = ClearPass(view, 0, 0, 1, 1);
            passDesc.hasDepthStencil = true;
            passDesc.depthView = depthView;
            // Depth and stencil share one view but get different operations. If the stencil took
            // the depth's DontCare, its value would be undefined and the comparison with 5 would
            // prove nothing.
            passDesc.depthLoadOp = LoadOp::DontCare;
            passDesc.depthStoreOp = StoreOp::Discard;
            passDesc.stencilLoadOp = LoadOp::Clear;
            passDesc.stencilStoreOp = StoreOp::Store;
            passDesc.clearStencil = stencil;
            RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
            pass->setViewport(0, 0, 8, 8, 0, 1);
            pass->setScissor(0, 0, 8, 8);
            // The reference stays at 5 in both rounds; what varies is the clear value.
            pass->setStencilReference(5);
            pipeline.Bind(pass, vertices, 1, 0, 0);
            pass->draw(3, 1, 0, 0);
            pass->End();
            encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> pixels = gpu.ReadTexture(target, 0, 8, 8);
            // Cleared to 5 the test 5 == 5 passes and the centre turns red; cleared to 4 each
            // fragment is rejected and the blue clear shows.
            EXPECT_EQ(Pixel(pixels, 8, 4, 4), stencil == 5 ? Rgba(255, 0, 0, 255) : Rgba(0, 0, 255, 255))
                << "stencil cleared to " << stencil;
        }
        gpu.device->DestroyTextureView(&depthView);
        gpu.device->DestroyTexture(&depth);
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        gpu.device->DestroyBuffer(&vertices);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// Two indirect draws with the stride left at 0 read their arguments 16 bytes apart (plain) and 20
// bytes apart (indexed): the second one draws the right-hand triangle. Through the pass and a bundle.
TEST(VkRecording, IndirectDrawsWithTheDefaultStride)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        VertexPipeline pipeline(gpu, 1);
        // Left: x from -1 to 0; right: x from 0 to 1; both over the whole height.
        Buffer* vertices = Filled(gpu, std::vector<f32>{-1, -3, -1, 3, 0, 0, 1, -3, 1, 3, 0, 0}, BufferUsage::Vertex);
        // Indices 0 to 2 form the left triangle and 3 to 5 the right one.
        Buffer* indices = Filled(gpu, std::vector<u16>{0, 1, 2, 3, 4, 5}, BufferUsage::Index);
        // Each command is vertexCount, instanceCount, firstVertex, firstInstance: four words, so
        // the second begins at byte 16. Its firstVertex of 3 selects the right-hand triangle.
        Buffer* plainArguments = Filled(gpu, std::vector<u32>{3, 1, 0, 0, 3, 1, 3, 0}, BufferUsage::Indirect);
        // indexCount, instanceCount, firstIndex, vertexOffset, firstInstance.
        Buffer* indexedArguments = Filled(gpu, std::vector<u32>{3, 1, 0, 0, 0, 3, 1, 3, 0, 0}, BufferUsage::Indirect);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        for (bool indexed : {false, true})
            for (bool bundled : {false, true})
            {
                // The counter runs on through all four combinations, so each one compares the
                // difference.
                const u64 drawsBefore = gpu.device->GetStatistics().draws;
                // The generic parameter lets the same recording go to a pass or to a bundle.
                auto record = [&](auto* encoder) {
                    pipeline.Bind(encoder, vertices, 0, 1, 0);
                    if (indexed)
                    {
                        encoder->setIndexBuffer(indices, IndexFormat::Uint16, 0);
                        // Two draws from offset 0 with a stride of 0, which must become 20 bytes,
                        // the size of five words. The second command then reads firstIndex 3; with
                        // 16 bytes its fields would be shifted by one word.
                        encoder->drawIndexedIndirect(indexedArguments, 0, 2, 0);
                    }
                    else
                        encoder->drawIndirect(plainArguments, 0, 2, 0);
                };
                CommandEncoder* encoder = gpu.Begin();
                RenderBundle* bundle = nullptr;
                if (bundled)
                {
                    // The bundle needs the target's format, sample count and size up front,
                    // because it inherits none of them from the pass.
                    RenderBundleEncoderDesc bundleDesc;
                    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
                    bundleDesc.colorFormatCount = 1;
                    bundleDesc.sampleCount = 1;
                    bundleDesc.viewportWidth = 16;
                    bundleDesc.viewportHeight = 16;
                    RenderBundleEncoder* bundleEncoder = encoder->createRenderBundleEncoder(bundleDesc);
                    ASSERT_NE(bundleEncoder, nullptr);
                    record(bundleEncoder);
                    bundle = bundleEncoder->finish();
                }
                encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
                RenderPassDesc passDesc = ClearPass(view, 0, 0, 0, 1);
                passDesc.contents = bundled ? 1 : 0;
                RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
                if (bundled)
                    pass->executeBundles(Span<RenderBundle* const>(&bundle, 1));
                else
                {
                    pass->setViewport(0, 0, 16, 16, 0, 1);
                    pass->setScissor(0, 0, 16, 16);
                    record(pass);
                }
                pass->End();
                encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
                gpu.Run(encoder);
                std::vector<u8> pixels = gpu.ReadTexture(target, 0, 16, 16);
                const char* row = indexed ? (bundled ? "indexed bundle" : "indexed pass")
                                          : (bundled ? "plain bundle" : "plain pass");
                // Pixel 1 lies in the left triangle and pixel 14 in the right one. If the second
                // draw read the first command again, pixel 14 would stay black while pixel 1
                // looked right.
                EXPECT_EQ(Pixel(pixels, 16, 1, 8), Rgba(0, 255, 0, 255)) << row << ": the first draw";
                EXPECT_EQ(Pixel(pixels, 16, 14, 8), Rgba(0, 255, 0, 255)) << row << ": the second draw";
                // An indirect call counts as many draws as its draw count, here 2.
                EXPECT_EQ(gpu.device->GetStatistics().draws - drawsBefore, 2u) << row;
            }
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        gpu.device->DestroyBuffer(&indexedArguments);
        gpu.device->DestroyBuffer(&plainArguments);
        gpu.device->DestroyBuffer(&indices);
        gpu.device->DestroyBuffer(&vertices);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// While pipelines are deferred a frame draws with at most two pipelines it has not drawn with
// before: the third triangle's pipeline records nothing (no bind, set or draw) and its third of the
// target keeps the clear colour; once deferral is off every triangle draws.
TEST(VkRecording, DeferredPipelinesSpreadTheirFirstDrawsOverFrames)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    {
        // Three separate pipeline objects that differ in their uniform colour, so the colour in
        // each third tells which one drew.
        TrianglePipeline red(gpu, 1, 0, 0, 1), green(gpu, 0, 1, 0, 1), white(gpu, 1, 1, 1, 1);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 48, 16, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        // The caller evaluates drawsBefore before the frame is recorded, so the difference
        // returned covers this frame alone.
        auto frame = [&](u64 drawsBefore) {
            CommandEncoder* encoder = gpu.Begin();
            encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
            RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 1, 1));
            const TrianglePipeline* triangles[3] = {&red, &green, &white};
            for (u32 i = 0; i < 3; ++i)
            {
                // Each triangle fills a 16-pixel-wide third: x from 0, 16 and 32. The scissor has
                // the same bounds, so no triangle can colour a neighbour's third.
                pass->setViewport(static_cast<f32>(16 * i), 0, 16, 16, 0, 1);
                pass->setScissor(static_cast<i32>(16 * i), 0, 16, 16);
                triangles[i]->Draw(pass);
            }
            pass->End();
            encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> pixels = gpu.ReadTexture(target, 0, 48, 16);
            return std::make_pair(pixels, gpu.device->GetStatistics().draws - drawsBefore);
        };
        // The middle of each third: a triangle covering the viewport's centre.
        auto centre = [](const std::vector<u8>& pixels, u32 third) { return Pixel(pixels, 48, 16 * third + 8, 8); };
        // Switched on after the pipelines were created, so what is spread over frames here is
        // their first use.
        gpu.device->SetDeferredPipelines(true);
        auto [deferred, deferredDraws] = frame(gpu.device->GetStatistics().draws);
        // Red and green use up the two new pipelines of this frame. The white draw is dropped from
        // the count as well as from the picture.
        EXPECT_EQ(deferredDraws, 2u);
        EXPECT_EQ(centre(deferred, 0), Rgba(255, 0, 0, 255));
        EXPECT_EQ(centre(deferred, 1), Rgba(0, 255, 0, 255));
        EXPECT_EQ(centre(deferred, 2), Rgba(0, 0, 255, 255)) << "left out: the clear colour";
        gpu.device->SetDeferredPipelines(false);
        // Switching deferral off must leave no pipeline waiting, so the next frame can draw with
        // all three.
        EXPECT_EQ(gpu.device->PendingPipelines(), 0u);
        // In this second frame red and green have been drawn with before and white has not; all
        // three must draw.
        auto [made, madeDraws] = frame(gpu.device->GetStatistics().draws);
        EXPECT_EQ(madeDraws, 3u);
        EXPECT_EQ(centre(made, 2), Rgba(255, 255, 255, 255));
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, BufferToTextureToBufferKeepsTheData)
{
    VKTEST_OPEN_GPU(gpu);
    constexpr u32 kSize = 8;
    std::vector<u8> data(kSize * kSize * 4);
    // Seven is odd, so i * 7 + 3 taken modulo 256 gives each of the 256 bytes a different value.
    // Any byte that lands in the wrong place therefore shows.
    for (usize i = 0; i < data.size(); ++i)
        data[i] = static_cast<u8>(i * 7 + 3);
    Buffer* upload = gpu.MakeBuffer(data.size(), BufferUsage::CopySrc, MemoryUsage::CpuToGpu);
    std::memcpy(upload->Map(), data.data(), data.size());
    Texture* texture =
        gpu.MakeTexture(TextureFormat::RGBA8Unorm, kSize, kSize, 1, 1, TextureUsage::CopySrc | TextureUsage::CopyDst);
    CommandEncoder* encoder = gpu.Begin();
    // The copy needs its destination in the CopyDst state, and the barrier after it both ends the
    // write and prepares the read.
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::CopyDst);
    BufferTextureCopy region;
    // Eight texels of 4 bytes are 32 bytes a row, exactly packed, so the upload buffer needs no
    // padding.
    region.bytesPerRow = kSize * 4;
    region.rowsPerImage = kSize;
    region.width = kSize;
    region.height = kSize;
    region.depth = 1;
    encoder->copyBufferToTexture(upload, texture, region);
    encoder->textureBarrier(texture, ResourceState::CopyDst, ResourceState::CopySrc);
    gpu.Run(encoder);
    // Whole vectors are compared, so a wrong size fails like a wrong byte.
    EXPECT_EQ(gpu.ReadTexture(texture, 0, kSize, kSize), data);
    gpu.device->DestroyTexture(&texture);
    gpu.device->DestroyBuffer(&upload);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, MipmapsBlitAndResolve)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    // A 5 x 3 texture of one colour: its mips keep the colour at 2 x 1 and 1 x 1.
    Texture* mipped = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 5, 3, 3, 1,
                                      TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled);
    std::vector<u8> texels(5 * 3 * 4);
    for (usize i = 0; i < texels.size(); i += 4)
    {
        texels[i] = 10;
        texels[i + 1] = 20;
        texels[i + 2] = 30;
        texels[i + 3] = 40;
    }
    TransferBatch* batch = nullptr;
    ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
    TextureDataLayout layout;
    // Five texels of 4 bytes each, without padding.
    layout.bytesPerRow = 20;
    layout.rowsPerImage = 3;
    batch->writeTexture(mipped, Span<const u8>(texels.data(), texels.size()), layout, Extent3D{5, 3, 1}, 0, 0);
    // The write has to be submitted before the encoder below is run, since generateMipmaps reads
    // mip 0.
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    gpu.queue->destroyTransferBatch(&batch);

    // A 4 x 4 target cleared with 4 samples, resolved, and blitted to 2 x 2.
    Texture* multisampled = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 4, 4, 1, 4,
                                            TextureUsage::RenderTarget | TextureUsage::CopySrc);
    // Only the multisampled texture is rendered to, so it alone needs a view; the other two are
    // reached by transfer commands.
    TextureView* multisampledView = gpu.MakeView(multisampled);
    Texture* resolved = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 4, 4, 1, 1,
                                        TextureUsage::CopySrc | TextureUsage::CopyDst);
    Texture* small = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 2, 2, 1, 1, TextureUsage::CopySrc | TextureUsage::CopyDst);

    CommandEncoder* encoder = gpu.Begin();
    // No barrier is recorded for the mipped texture before this call: it has to move each mip from
    // the layout the transfer left it in.
    encoder->generateMipmaps(mipped);
    encoder->textureBarrier(multisampled, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->beginRenderPass(ClearPass(multisampledView, 0.08f, 0.09f, 0.12f, 1.0f))->End();
    TextureBarrier barriers[3];
    barriers[0] = TextureBarrier{multisampled, ResourceState::RenderTarget, ResourceState::CopySrc};
    barriers[1] = TextureBarrier{resolved, ResourceState::Undefined, ResourceState::CopyDst};
    barriers[2] = TextureBarrier{small, ResourceState::Undefined, ResourceState::CopyDst};
    BarrierDesc desc;
    desc.textures = Span<const TextureBarrier>(barriers, 3);
    // Three transitions go into one barrier command: the cleared target becomes a source and both
    // destinations become writable before the resolve and the blit.
    encoder->barrier(desc);
    encoder->resolveTexture(multisampled, resolved);
    // The resolved texture turns from destination to source here; without this barrier the blit
    // could read before the resolve has finished writing.
    encoder->textureBarrier(resolved, ResourceState::CopyDst, ResourceState::CopySrc);
    encoder->blit(resolved, small);
    encoder->textureBarrier(small, ResourceState::CopyDst, ResourceState::CopySrc);
    gpu.Run(encoder);

    // generateMipmaps leaves every mip in TRANSFER_SRC_OPTIMAL.
    EXPECT_EQ(static_cast<vulkan::VkTextureImpl*>(mipped)->LayoutOf(2, 0), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Halving 5 x 3 and rounding down gives 2 x 1, two texels; the next mip is 1 x 1, as a side
    // does not go below 1.
    EXPECT_EQ(gpu.ReadTexture(mipped, 1, 2, 1), std::vector<u8>({10, 20, 30, 40, 10, 20, 30, 40}));
    EXPECT_EQ(gpu.ReadTexture(mipped, 2, 1, 1), std::vector<u8>({10, 20, 30, 40}));
    std::vector<u8> resolvedPixels = gpu.ReadTexture(resolved, 0, 4, 4);
    // All four samples hold the same clear colour, so their average is that colour exactly and no
    // tolerance is needed.
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(Pixel(resolvedPixels, 4, i % 4, i / 4), Rgba(20, 23, 31, 255));
    std::vector<u8> smallPixels = gpu.ReadTexture(small, 0, 2, 2);
    // The same reasoning holds for the blit: filtering equal texels must not change them.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(Pixel(smallPixels, 2, i % 2, i / 2), Rgba(20, 23, 31, 255));

    device->DestroyTexture(&small);
    device->DestroyTexture(&resolved);
    device->DestroyTextureView(&multisampledView);
    device->DestroyTexture(&multisampled);
    device->DestroyTexture(&mipped);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, ComputeShaderFillsAStorageBuffer)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    Device* device = gpu.device;
    constexpr u32 kCount = 256;
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4);
    entry.count = 1;
    BindGroupLayoutDesc groupDesc;
    groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);

    // The stage names no entry point: the module's declared one is used.
    ShaderModule* module = gpu.MakeShader("FillCS", "CSMain");
    ComputePipelineDesc desc;
    desc.layout = layout;
    desc.compute.module = module;
    ComputePipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::Ok);

    // The shader's output lies in memory the CPU does not map, so CopySrc is needed to read it
    // back.
    Buffer* values = gpu.MakeBuffer(kCount * 4, BufferUsage::Storage | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
    BindGroupEntry bound = BindGroupEntry::FromBuffer(values, 0, 0);
    BindGroupDesc bind;
    bind.layout = groupLayout;
    bind.entries = &bound;
    bind.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(bind, &group), ErrorCode::Ok);

    CommandEncoder* encoder = gpu.Begin();
    ComputePassEncoder* pass = encoder->beginComputePass(ComputePassDesc{});
    pass->setPipeline(pipeline);
    pass->setBindGroup(0, group, {});
    // 256 / 64 = 4 groups. Each runs 64 invocations, one for each value, which the invocation
    // counter below confirms.
    pass->dispatch(kCount / 64, 1, 1);
    pass->End();
    // Makes the shader's writes available to the copy that follows; without it the read back could
    // see old memory.
    encoder->bufferBarrier(values, ResourceState::Storage, ResourceState::CopySrc);
    gpu.Run(encoder);
    std::vector<u8> bytes = gpu.ReadBuffer(values, kCount * 4);
    // The expected value i * 3 + 1 is not 0 for any index, so memory left at zero fails from the
    // first element on.
    for (u32 i = 0; i < kCount; ++i)
    {
        u32 value = 0;
        std::memcpy(&value, &bytes[i * 4], 4);
        ASSERT_EQ(value, i * 3 + 1) << i;
    }
    // Checked here, before the second dispatch below raises both counters.
    EXPECT_EQ(device->GetStatistics().dispatches, 1u);
    EXPECT_EQ(device->GetStatistics().computePasses, 1u);

    // The same dispatch under a pipeline-statistics query: six counters come back, in their order,
    // and the last one counts the 256 compute invocations.
    QuerySetDesc statsDesc;
    statsDesc.type = QueryType::PipelineStatistics;
    statsDesc.count = 1;
    QuerySet* stats = nullptr;
    ASSERT_EQ(device->CreateQuerySet(statsDesc, &stats), ErrorCode::Ok);
    // Six 64-bit counters, 6 * 8 = 48 bytes.
    ASSERT_EQ(device->QueryResultSize(QueryType::PipelineStatistics), 48u);
    Buffer* counters = gpu.MakeBuffer(64, BufferUsage::CopyDst, MemoryUsage::GpuToCpu);
    // The buffer is 16 bytes longer than the result and filled with a pattern, so a write past
    // byte 48 can be seen afterwards.
    std::memset(counters->Map(), 0xAB, 64);
    encoder = gpu.Begin();
    // A query has to be reset before it is begun, and its earlier value is undefined until then.
    encoder->resetQuerySet(stats, 0, 1);
    // The query begins and ends outside the compute pass and so encloses the whole of it.
    encoder->beginPipelineStatisticsQuery(stats, 0);
    pass = encoder->beginComputePass(ComputePassDesc{});
    pass->setPipeline(pipeline);
    pass->setBindGroup(0, group, {});
    pass->dispatch(kCount / 64, 1, 1);
    pass->End();
    encoder->endPipelineStatisticsQuery(stats, 0);
    encoder->resolveQuerySet(stats, 0, 1, counters, 0);
    gpu.Run(encoder);
    const u8* raw = static_cast<const u8*>(counters->Map());
    PipelineStatistics decoded = device->DecodePipelineStatistics(raw);
    EXPECT_EQ(decoded.computeShaderInvocations, kCount);
    // No vertex or fragment work ran, so these must be 0. Counters decoded in the wrong order
    // would put 256 into one of the other fields.
    EXPECT_EQ(decoded.vertexShaderInvocations, 0u);
    EXPECT_EQ(decoded.fragmentShaderInvocations, 0u);
    for (u32 i = 48; i < 64; ++i)
        ASSERT_EQ(raw[i], 0xAB) << "one result is 48 bytes; byte " << i;
    device->DestroyBuffer(&counters);
    device->DestroyQuerySet(&stats);

    device->DestroyBindGroup(&group);
    device->DestroyBuffer(&values);
    device->DestroyComputePipeline(&pipeline);
    device->DestroyShaderModule(&module);
    device->DestroyPipelineLayout(&layout);
    device->DestroyBindGroupLayout(&groupLayout);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, PipelineCreationResults)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    Device* device = gpu.device;
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4);
    entry.count = 1;
    BindGroupLayoutDesc groupDesc;
    groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
    ShaderModule* named = gpu.MakeShader("FillCS", "CSMain");
    // The same shader without a declared entry point, so that the name has to come from the stage
    // or be found missing.
    ShaderModule* unnamed = gpu.MakeShader("FillCS", "");

    struct Case
    {
        ShaderModule* module;
        const char* entry;
        ErrorCode expected;
    };
    const Case cases[] = {
        {named, "", ErrorCode::Ok},                   // the module's own entry point
        {unnamed, "CSMain", ErrorCode::Ok},           // the stage's entry point
        {unnamed, "", ErrorCode::InvalidArgument},    // neither names one
        {nullptr, "", ErrorCode::Unknown},            // no module
    };
    for (const Case& c : cases)
    {
        ComputePipelineDesc desc;
        desc.layout = layout;
        desc.compute.module = c.module;
        desc.compute.entryPoint = c.entry;
        // A non-null marker that is not dereferenced: it shows that a failed creation writes null
        // to the output and does not leave it as it was.
        ComputePipeline* pipeline = reinterpret_cast<ComputePipeline*>(0x10);
        EXPECT_EQ(device->CreateComputePipeline(desc, &pipeline), c.expected);
        // The pointer must be null exactly when an error was expected.
        EXPECT_EQ(pipeline == nullptr, c.expected != ErrorCode::Ok);
        // Also called after a failed creation, with the null pointer that creation left behind.
        device->DestroyComputePipeline(&pipeline);
    }

    // A render pipeline without vertex module is refused before an entry point is looked for in it.
    RenderPipelineDesc render;
    render.layout = layout;
    RenderPipeline* renderPipeline = reinterpret_cast<RenderPipeline*>(0x10);
    // The two error codes tell the checks apart: a missing module gives Unknown, and a module
    // without any entry point name gives InvalidArgument below.
    EXPECT_EQ(device->CreateRenderPipeline(render, &renderPipeline), ErrorCode::Unknown);
    EXPECT_EQ(renderPipeline, nullptr);
    render.vertex.module = unnamed;
    EXPECT_EQ(device->CreateRenderPipeline(render, &renderPipeline), ErrorCode::InvalidArgument);

    // A cache's data cannot be read into a buffer shorter than it.
    PipelineCache* cache = nullptr;
    ASSERT_EQ(device->CreatePipelineCache(PipelineCacheDesc{}, &cache), ErrorCode::Ok);
    u32 size = cache->dataSize();
    // Ensures that the buffer shortened by one byte further down still has something in it.
    ASSERT_GT(size, 1u);
    std::vector<u8> data(size);
    EXPECT_EQ(cache->getData(Span<u8>(data.data(), size)), ErrorCode::Ok);
    // One byte short is refused with an error, so a cut-off cache is not taken for a complete one.
    EXPECT_EQ(cache->getData(Span<u8>(data.data(), size - 1)), ErrorCode::Unknown);
    device->DestroyPipelineCache(&cache);
    // Destroying also clears the caller's pointer.
    EXPECT_EQ(cache, nullptr);

    device->DestroyShaderModule(&named);
    device->DestroyShaderModule(&unnamed);
    device->DestroyPipelineLayout(&layout);
    device->DestroyBindGroupLayout(&groupLayout);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, BundleCountersAndTimestamps)
{
    VKTEST_OPEN_GPU(gpu);
    VKTEST_REQUIRE_SHADERS();
    Device* device = gpu.device;
    {
        TrianglePipeline triangle(gpu, 0, 1, 0, 1);
        Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 32, 32, 1, 1, kTarget);
        TextureView* view = gpu.MakeView(target);
        QuerySetDesc queryDesc;
        queryDesc.type = QueryType::Timestamp;
        queryDesc.count = 4;
        QuerySet* queries = nullptr;
        ASSERT_EQ(device->CreateQuerySet(queryDesc, &queries), ErrorCode::Ok);
        Buffer* results = gpu.MakeBuffer(64, BufferUsage::CopyDst | BufferUsage::CopySrc, MemoryUsage::GpuToCpu);
        // The four results need 32 of the 64 bytes; the pattern shows both a timestamp that was
        // not written and a write beyond them.
        std::memset(results->Map(), 0xAB, 64);

        CommandEncoder* encoder = gpu.Begin();
        // The bundle's format and sample count have to match the pass that will execute it.
        RenderBundleEncoderDesc bundleDesc;
        bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
        bundleDesc.colorFormatCount = 1;
        bundleDesc.sampleCount = 1;
        bundleDesc.viewportWidth = 32;
        bundleDesc.viewportHeight = 32;
        RenderBundleEncoder* bundleEncoder = encoder->createRenderBundleEncoder(bundleDesc);
        ASSERT_NE(bundleEncoder, nullptr);
        bundleEncoder->setPipeline(triangle.pipeline);
        bundleEncoder->setBindGroup(0, triangle.group, {});
        bundleEncoder->draw(3, 1, 0, 0);
        RenderBundle* bundle = bundleEncoder->finish();
        // A second finish hands back the same bundle and does not end the recording twice.
        EXPECT_EQ(bundleEncoder->finish(), bundle);

        // The four queries are reset before the first timestamp is written, and outside the render
        // pass, where Vulkan requires it.
        encoder->resetQuerySet(queries, 0, 4);
        encoder->writeTimestamp(queries, 0);
        encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc passDesc = ClearPass(view, 0, 0, 0, 1);
        passDesc.contents = 1;
        RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
        // The same bundle three times in one call. Vulkan allows this just for secondary command
        // buffers recorded for simultaneous use, so the validation layer would report a bundle
        // recorded without it.
        RenderBundle* bundles[3] = {bundle, bundle, bundle};
        pass->executeBundles(Span<RenderBundle* const>(bundles, 3));
        pass->End();
        encoder->writeTimestamp(queries, 1);
        encoder->writeTimestamp(queries, 2);
        encoder->writeTimestamp(queries, 3);
        encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
        // Recorded after the pass has ended, since copying query results is not allowed inside
        // one.
        encoder->resolveQuerySet(queries, 0, 4, results, 0);
        gpu.Run(encoder);

        DeviceStatistics statistics = device->GetStatistics();
        // The counts a bundle collected while it was recorded are added at each execution: 1 draw
        // * 3 = 3, and likewise for the pipeline and group binds.
        EXPECT_EQ(statistics.draws, 3u);
        EXPECT_EQ(statistics.pipelineBinds, 3u);
        EXPECT_EQ(statistics.bindGroupBinds, 3u);
        std::vector<u8> pixels = gpu.ReadTexture(target, 0, 32, 32);
        EXPECT_EQ(Pixel(pixels, 32, 5, 5), Rgba(0, 255, 0, 255));
        // The far corner shows that the bundle's viewport and scissor reach the whole 32 x 32
        // target.
        EXPECT_EQ(Pixel(pixels, 32, 31, 31), Rgba(0, 255, 0, 255));

        // Four 8-byte timestamps, in order; nothing past the 32 bytes.
        const u8* mapped = static_cast<const u8*>(results->Map());
        u64 stamps[4];
        std::memcpy(stamps, mapped, 32);
        // Equal neighbours are allowed, because two timestamps can fall on the same tick.
        for (u32 i = 1; i < 4; ++i)
            EXPECT_GE(stamps[i], stamps[i - 1]);
        // The order alone would also hold for four untouched results, so this check shows that
        // something was written.
        EXPECT_NE(stamps[0], 0xABABABABABABABABull);
        for (u32 i = 32; i < 64; ++i)
            ASSERT_EQ(mapped[i], 0xAB) << i;

        device->DestroyBuffer(&results);
        device->DestroyQuerySet(&queries);
        device->DestroyTextureView(&view);
        device->DestroyTexture(&target);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, DescriptorPoolsGrowAndReuseFreedSets)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    auto* inner = static_cast<vulkan::VkDeviceImpl*>(device);
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex);
    entry.count = 1;
    BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &layout), ErrorCode::Ok);
    Buffer* uniform = gpu.MakeBuffer(256, BufferUsage::Uniform, MemoryUsage::CpuToGpu);
    BindGroupEntry bound = BindGroupEntry::FromBuffer(uniform, 0, 0);
    BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = &bound;
    desc.entryCount = 1;

    // One more than the 256 groups that a single pool takes here.
    std::vector<BindGroup*> groups(257, nullptr);
    for (u32 i = 0; i < 256; ++i)
        ASSERT_EQ(device->CreateBindGroup(desc, &groups[i]), ErrorCode::Ok) << i;
    // All 256 groups share the first pool; the next creation finds it full and has to open a
    // second one instead of failing.
    EXPECT_EQ(inner->descriptorAllocator->PoolCount(false), 1u);
    ASSERT_EQ(device->CreateBindGroup(desc, &groups[256]), ErrorCode::Ok);
    EXPECT_EQ(inner->descriptorAllocator->PoolCount(false), 2u);
    // Each group remembers the pool its set came from, which is needed to free the set there.
    EXPECT_EQ(static_cast<vulkan::VkBindGroupImpl*>(groups[256])->pool, inner->descriptorAllocator->Pool(false, 1));
    // The two kinds of pool are kept apart, and none of the other kind is made while nobody asks
    // for it.
    EXPECT_EQ(inner->descriptorAllocator->PoolCount(true), 0u);

    // Group 17 came from the first pool, so this frees one place there.
    device->DestroyBindGroup(&groups[17]);
    ASSERT_EQ(device->CreateBindGroup(desc, &groups[17]), ErrorCode::Ok);
    // The new set goes to the first pool although the second has plenty of room, so earlier pools
    // are tried first and freed places are used again. The pool count stays at 2.
    EXPECT_EQ(static_cast<vulkan::VkBindGroupImpl*>(groups[17])->pool, inner->descriptorAllocator->Pool(false, 0));
    EXPECT_EQ(inner->descriptorAllocator->PoolCount(false), 2u);

    // The loop variable is a reference because the destroy call takes the address of the caller's
    // pointer.
    for (BindGroup*& group : groups)
        device->DestroyBindGroup(&group);
    device->DestroyBuffer(&uniform);
    device->DestroyBindGroupLayout(&layout);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

namespace
{
    // The image layouts the bind group writes hand to the driver, in order, before they go on to it.
    struct ImageLayoutLog
    {
        PFN_vkUpdateDescriptorSets driver = nullptr;
        std::vector<VkImageLayout> layouts;
    };
    // Global for the same reason as the write mask log: the entry point gets no user data.
    ImageLayoutLog g_imageLayouts;
    // Has the signature of the driver's update function and forwards the call, so the descriptors
    // are really written and the group stays usable.
    void VKAPI_PTR RecordImageLayouts(VkDevice device, uint32_t count, const VkWriteDescriptorSet* writes, uint32_t copyCount,
                                      const VkCopyDescriptorSet* copies)
    {
        // Buffer writes carry no image info and are skipped. The first image info of each write is
        // noted, which suffices for the bindings here, as each has a count of 1.
        for (uint32_t i = 0; i < count; ++i)
            if (writes[i].pImageInfo != nullptr)
                g_imageLayouts.layouts.push_back(writes[i].pImageInfo->imageLayout);
        g_imageLayouts.driver(device, count, writes, copyCount, copies);
    }
} // namespace

// A sampled depth texture is read in the read-only depth layout its passes leave it in; other
// sampled textures (Stencil8 among them) in the shader read-only layout; storage textures in the
// general layout.
TEST(VkRecording, BindGroupsWriteEachTextureInTheLayoutItIsReadIn)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    auto* inner = static_cast<vulkan::VkDeviceImpl*>(device);
    struct Row
    {
        TextureFormat format;
        u32 usage;
        BindingType type;
        VkImageLayout expected;
    };
    // The order of the rows is also the order of the bindings and of the layouts expected in the
    // log.
    const Row rows[] = {
        {TextureFormat::Depth32Float, TextureUsage::Sampled | TextureUsage::DepthStencil, BindingType::SampledTexture,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {TextureFormat::Depth16Unorm, TextureUsage::Sampled | TextureUsage::DepthStencil, BindingType::SampledTexture,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {TextureFormat::RGBA8Unorm, TextureUsage::Sampled, BindingType::SampledTexture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {TextureFormat::Stencil8, TextureUsage::Sampled | TextureUsage::DepthStencil, BindingType::SampledTexture,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {TextureFormat::RGBA8Unorm, TextureUsage::Storage, BindingType::StorageTexture, VK_IMAGE_LAYOUT_GENERAL},
    };
    // These vectors run in parallel, one element for each row, and the entry's binding number is
    // its index.
    std::vector<BindGroupLayoutEntry> entries;
    std::vector<BindGroupEntry> bound;
    std::vector<Texture*> textures;
    std::vector<TextureView*> views;
    std::vector<VkImageLayout> expected;
    for (const Row& row : rows)
    {
        // Starts as a sampled texture entry; the type is replaced afterwards so that the storage
        // row can take the same path.
        BindGroupLayoutEntry entry = BindGroupLayoutEntry::SampledTexture(static_cast<u32>(entries.size()),
                                                                          ShaderStage::Fragment, TextureViewDimension::View2D);
        entry.type = row.type;
        entry.count = 1;
        // The layout entry has to describe what the texture really is: a storage format for
        // storage use, depth samples for depth formats and unsigned integers for stencil.
        // Otherwise the view would not fit the binding.
        if (row.type == BindingType::StorageTexture)
            entry.storageFormat = row.format;
        else if (IsDepthFormat(row.format))
            entry.sampleType = TextureSampleType::Depth;
        else if (row.format == TextureFormat::Stencil8)
            entry.sampleType = TextureSampleType::Uint;
        entries.push_back(entry);
        textures.push_back(gpu.MakeTexture(row.format, 4, 4, 1, 1, row.usage));
        views.push_back(gpu.MakeView(textures.back()));
        bound.push_back(BindGroupEntry::FromTextureView(views.back()));
        expected.push_back(row.expected);
    }
    BindGroupLayoutDesc layoutDesc;
    // The spans point into the vectors, which are complete by now; another push_back could move
    // their elements.
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &layout), ErrorCode::Ok);
    BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = bound.data();
    desc.entryCount = static_cast<u32>(bound.size());

    // The device's driver table with the descriptor update recorded, for this one creation.
    vulkan::VkApi recording = *inner->api;
    g_imageLayouts = ImageLayoutLog{};
    // Saved from the copied table before its pointer is replaced, so the recorder calls the driver
    // and not itself.
    g_imageLayouts.driver = recording.vkUpdateDescriptorSets;
    recording.vkUpdateDescriptorSets = &RecordImageLayouts;
    const vulkan::VkApi* driver = inner->api;
    // The replaced table is a local variable, so the original pointer must be back in place before
    // the function ends.
    inner->api = &recording;
    BindGroup* group = nullptr;
    // Not a fatal check: returning here would skip the line that restores the driver table.
    EXPECT_EQ(device->CreateBindGroup(desc, &group), ErrorCode::Ok);
    inner->api = driver;
    // Comparing whole lists checks the order and the number of image writes along with each
    // layout.
    EXPECT_EQ(g_imageLayouts.layouts, expected);

    // The group goes before its layout, and the views before their textures.
    device->DestroyBindGroup(&group);
    device->DestroyBindGroupLayout(&layout);
    for (TextureView*& view : views)
        device->DestroyTextureView(&view);
    for (Texture*& texture : textures)
        device->DestroyTexture(&texture);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, ResetReusesTheLastPrimaryBuffer)
{
    VKTEST_OPEN_GPU(gpu);
    auto* pool = static_cast<vulkan::VkCommandPoolImpl*>(gpu.pool);
    CommandEncoder* encoder = gpu.Begin();
    // The raw handle is kept to compare later, because the encoder object itself says nothing
    // about which buffer it reuses.
    VkCommandBuffer first = static_cast<vulkan::VkCommandEncoderImpl*>(encoder)->commandBuffer;
    gpu.Run(encoder);
    // After the run the command buffer is back in the pool's free list and not released to the
    // driver.
    EXPECT_EQ(pool->freePrimary.Size(), 1u);
    encoder = gpu.Begin();
    // The next encoder must take the buffer from the free list; the list being empty afterwards
    // shows that it was removed and cannot be handed out twice.
    EXPECT_EQ(static_cast<vulkan::VkCommandEncoderImpl*>(encoder)->commandBuffer, first);
    EXPECT_TRUE(pool->freePrimary.IsEmpty());
    EXPECT_NE(encoder->rayTracing(), nullptr);
    gpu.Run(encoder);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkTransferBatch, StagingOffsetsGrowthAndAsyncSubmission)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    // Six MiB hold the largest write that is submitted, 5 MiB from offset 1024.
    Buffer* destination = gpu.MakeBuffer(u64(6) << 20, BufferUsage::CopyDst | BufferUsage::CopySrc, MemoryUsage::GpuOnly);

    TransferBatch* batch = nullptr;
    ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
    auto* impl = static_cast<vulkan::VkTransferBatchImpl*>(batch);
    u8 bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Three writes of odd sizes. Each starts at the next multiple of 16: the first ends at 1, so
    // the second starts at 16; that ends at 36, so the third starts at 48; that ends at 53, and
    // the used size becomes 64.
    batch->writeBuffer(destination, 0, Span<const u8>(bytes, 1));
    batch->writeBuffer(destination, 100, Span<const u8>(bytes, 20));
    batch->writeBuffer(destination, 200, Span<const u8>(bytes, 5));
    ASSERT_EQ(impl->bufferCopies.Size(), 3u);
    EXPECT_EQ(impl->bufferCopies[0].stagingOffset, 0u);
    EXPECT_EQ(impl->bufferCopies[1].stagingOffset, 16u);
    EXPECT_EQ(impl->bufferCopies[2].stagingOffset, 48u);
    EXPECT_EQ(impl->stagingUsed, 64u);
    // The first allocation has a lower limit of 4 MiB, 4 * 1048576 bytes, even for 26 bytes of
    // data.
    EXPECT_EQ(impl->stagingCapacity, 4194304u);

    // Growing past 4 MiB doubles the staging buffer and keeps what was written.
    std::vector<u8> large(u64(5) << 20, 0x5A);
    // The 64 bytes used plus 5 MiB exceed 4 MiB, so the staging buffer has to grow while three
    // writes are still pending in it.
    batch->writeBuffer(destination, 1024, Span<const u8>(large.data(), large.size()));
    EXPECT_EQ(impl->stagingCapacity, u64(8) << 20);
    Fence* fence = nullptr;
    ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
    // The fence reaches 5 when the copies are done; until then the staging buffer is still being
    // read by the GPU.
    EXPECT_EQ(batch->submitAsync(fence, 5), ErrorCode::Ok);
    // The pending list is emptied at submission, so the same copies cannot be sent again.
    EXPECT_TRUE(impl->bufferCopies.IsEmpty());
    EXPECT_TRUE(fence->wait(5, ~u64(0)));
    // The first 2048 bytes contain the three small writes and the first KiB of the large one. The
    // small ones were written before the growth, so they prove that the old staging content was
    // carried over.
    std::vector<u8> back = gpu.ReadBuffer(destination, 2048);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(std::vector<u8>(back.begin() + 100, back.begin() + 120), std::vector<u8>(bytes, bytes + 20));
    EXPECT_EQ(std::vector<u8>(back.begin() + 200, back.begin() + 205), std::vector<u8>(bytes, bytes + 5));
    EXPECT_EQ(back[1024], 0x5A);
    EXPECT_EQ(back[2047], 0x5A);

    // Nothing pending: submitted nothing, the fence is not touched.
    EXPECT_EQ(batch->submitAsync(fence, 9), ErrorCode::Ok);
    EXPECT_EQ(fence->completedValue(), 5u);

    // Destroying after an asynchronous submission waits for it first.
    batch->reset();
    batch->writeBuffer(destination, 0, Span<const u8>(bytes, 4));
    // Deliberately not waited for, so that the batch is destroyed while its copy may still be
    // running.
    EXPECT_EQ(batch->submitAsync(fence, 6), ErrorCode::Ok);
    gpu.queue->destroyTransferBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    // No wait stands between the destroy call and this check, so a value of 6 means that the
    // destroy call itself waited.
    EXPECT_GE(fence->completedValue(), 6u);

    // First writes of 10 MiB and of 100 bytes size the staging buffer 10 MiB and 4 MiB.
    const u64 sizes[2][2] = {{u64(10) << 20, u64(10) << 20}, {100, 4194304}};
    // Each pair is the size written and the capacity expected. 10 MiB are taken as they are and
    // not rounded up by doubling from 4 MiB, which would give 16; 100 bytes get the lower limit.
    for (const auto& size : sizes)
    {
        ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
        std::vector<u8> data(size[0], 1);
        batch->writeBuffer(destination, 0, Span<const u8>(data.data(), data.size()));
        EXPECT_EQ(static_cast<vulkan::VkTransferBatchImpl*>(batch)->stagingCapacity, size[1]);
        // Drops the pending write before anything is submitted. The 10 MiB would not fit the 6 MiB
        // destination; the data serves just to size the staging buffer.
        batch->reset();
        gpu.queue->destroyTransferBatch(&batch);
    }

    // The fence goes last among the users of the submissions above, after the batches that
    // signalled it.
    device->destroyFence(&fence);
    device->DestroyBuffer(&destination);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// A texture write reads its rows bytesPerRow apart from the layout's offset on, packed or padded.
TEST(VkTransferBatch, TextureWritesFollowTheRowPitchAndOffset)
{
    VKTEST_OPEN_GPU(gpu);
    struct Case
    {
        u32 bytesPerRow;
        u64 offset;
    };
    // Four texels are 16 bytes, so the first row is tightly packed. The second has 16 bytes of
    // padding after each row and 12 bytes in front.
    const Case cases[] = {{16, 0}, {32, 12}};
    for (const Case& c : cases)
    {
        Texture* texture = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 4, 2, 1, 1,
                                           TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled);
        std::vector<u8> texels(4 * 2 * 4);
        // The values run from 1 to 94, so the filler 0xEE cannot be mistaken for a texel.
        for (usize i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<u8>(i * 3 + 1);
        // The caller's bytes: `offset` bytes of filler, then each row at its pitch, padded with 0xEE.
        std::vector<u8> data(c.offset + 2 * c.bytesPerRow, 0xEE);
        // With pitch 32 and offset 12 the rows start at bytes 12 and 44. Reading them as packed
        // would take the second row from byte 28, which is filler.
        for (u32 row = 0; row < 2; ++row)
            std::memcpy(&data[c.offset + row * c.bytesPerRow], &texels[row * 16], 16);
        TransferBatch* batch = nullptr;
        ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
        batch->writeTexture(texture, Span<const u8>(data.data(), data.size()),
                            TextureDataLayout{c.offset, c.bytesPerRow, 2}, Extent3D{4, 2, 1}, 0, 0);
        // Submitted and finished before the texture is used by the encoder below.
        EXPECT_EQ(batch->submit(), ErrorCode::Ok);
        gpu.queue->destroyTransferBatch(&batch);
        CommandEncoder* encoder = gpu.Begin();
        // A texture write leaves its texture ready for shader reads, so that is the state this
        // barrier starts from.
        encoder->textureBarrier(texture, ResourceState::ShaderRead, ResourceState::CopySrc);
        gpu.Run(encoder);
        EXPECT_EQ(gpu.ReadTexture(texture, 0, 4, 2), texels) << "pitch " << c.bytesPerRow << ", offset " << c.offset;
        gpu.device->DestroyTexture(&texture);
    }
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

// A submission waits on the GPU for each wait fence's own value, and for 0 on a fence given no value:
// the signal fence stays short of its value until the waited-for fence gets there.
TEST(VkQueueSubmit, WaitsHoldTheSubmissionUntilTheirValues)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    // Three timeline fences, all starting at 0: one to hold the submission back, one that is
    // listed without a value and one that the submission signals.
    Fence* waited = nullptr;
    Fence* unvalued = nullptr;
    Fence* signalled = nullptr;
    ASSERT_EQ(device->createFence(0, &waited), ErrorCode::Ok);
    ASSERT_EQ(device->createFence(0, &unvalued), ErrorCode::Ok);
    ASSERT_EQ(device->createFence(0, &signalled), ErrorCode::Ok);
    CommandPool* pool = gpu.pool;
    CommandEncoder* held = nullptr;
    // The encoder is created here and not through gpu.Begin and gpu.Run, because the test has to
    // hand the fences to the submission itself.
    ASSERT_EQ(pool->createCommandEncoder(&held), ErrorCode::Ok);
    CommandBuffer* heldBuffer = held->finish();
    // The waited-for fence is raised from the host: a later submission on the same queue could not
    // overtake the held one.
    auto* waitedImpl = static_cast<vulkan::VkFenceImpl*>(waited);
    const vulkan::VkApi* api = static_cast<vulkan::VkQueueImpl*>(gpu.queue)->owner()->api;
    // The test needs the host-side signal function of timeline semaphores, so it asks the device
    // for it by name.
    auto signal =
        reinterpret_cast<PFN_vkSignalSemaphore>(api->vkGetDeviceProcAddr(waitedImpl->device, "vkSignalSemaphore"));
    ASSERT_NE(signal, nullptr);

    Fence* waits[2] = {waited, unvalued};
    // One value for two fences: the first has to reach 2, while the second has none and counts as
    // 0, which it has already reached.
    const u64 values[1] = {2};
    gpu.queue->submit(Span<CommandBuffer* const>(&heldBuffer, 1), Span<Fence* const>(waits, 2),
                      Span<const u64>(values, 1), signalled, 1);
    // The wait has to time out. A submission that ignored the wait list would signal within this
    // time and make it return true.
    EXPECT_FALSE(signalled->wait(1, 100'000'000)) << "ran before the fence it waits for reached 2";
    EXPECT_EQ(signalled->completedValue(), 0u);
    // Raising the semaphore from the host to 2, the exact value waited for, must release the
    // submission.
    VkSemaphoreSignalInfo raise{};
    raise.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    raise.semaphore = waitedImpl->semaphore;
    raise.value = 2;
    ASSERT_EQ(signal(waitedImpl->device, &raise), VK_SUCCESS);
    // The limit is generous but finite, so a submission that is still held makes the test fail and
    // not hang.
    const bool released = signalled->wait(1, 10'000'000'000ull);
    EXPECT_TRUE(released) << "still held once the fence reached 2";
    // Raising the second fence to 1 as well releases a batch that was wrongly waiting for it;
    // WaitIdle below would otherwise not return.
    if (!released)
    {
        // Let the held batch go (it waits for more than it should) so the device can drain.
        raise.semaphore = static_cast<vulkan::VkFenceImpl*>(unvalued)->semaphore;
        raise.value = 1;
        signal(waitedImpl->device, &raise);
    }

    // Nothing may be destroyed while the submission can still be running, so the device is drained
    // before the encoder and the fences go.
    device->WaitIdle();
    pool->destroyCommandEncoder(&held);
    pool->Reset();
    device->destroyFence(&signalled);
    device->destroyFence(&unvalued);
    device->destroyFence(&waited);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, FeaturesTheDriverLacksRecordNothing)
{
    VKTEST_OPEN_GPU(gpu);
    Device* device = gpu.device;
    Buffer* buffer = gpu.MakeBuffer(256, BufferUsage::Uniform | BufferUsage::Indirect, MemoryUsage::GpuOnly);
    Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 8, 8, 1, 1, kTarget);
    TextureView* view = gpu.MakeView(target);

    // A bindless write naming an ordinary entry writes nothing.
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex);
    entry.count = 1;
    BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &layout), ErrorCode::Ok);
    BindGroupEntry bound = BindGroupEntry::FromBuffer(buffer, 0, 0);
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = &bound;
    groupDesc.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    BindlessWrite writes[2];
    // Entry 0 is an ordinary uniform buffer, and entry 4 lies beyond a layout of one entry. Both
    // must be skipped, the second without reading past the layout.
    writes[0].entryIndex = 0;
    writes[0].buffer = buffer;
    writes[1].entryIndex = 4;
    writes[1].buffer = buffer;
    group->updateBindless(Span<const BindlessWrite>(writes, 2));

    // Without ray tracing or mesh shaders those commands record and count nothing.
    CommandEncoder* encoder = gpu.Begin();
    // An object comes back even without the feature, so callers need no null check before
    // recording; its commands do nothing.
    RayTracingCommands* rays = encoder->rayTracing();
    ASSERT_NE(rays, nullptr);
    rays->setBindGroup(0, group, {});
    // The first launch names its first table and the second leaves it out; neither may reach a
    // driver function that was not loaded.
    rays->traceRays(buffer, 0, 32, nullptr, 0, 0, nullptr, 0, 0, 4, 4, 1);
    rays->traceRays(nullptr, 0, 32, buffer, 0, 32, nullptr, 0, 0, 4, 4, 1);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 0, 1));
    MeshCommands* mesh = pass->meshCommands();
    ASSERT_NE(mesh, nullptr);
    mesh->drawMeshTasks(1, 1, 1);
    // Asks for three draws, which would show up in the draw counter if the call were counted
    // before the feature check.
    mesh->drawMeshTasksIndirect(buffer, 0, 3, 0);
    // No pipeline has been set in this pass, so the bind group has no layout to be bound with. It
    // is neither recorded nor counted.
    pass->setBindGroup(0, group, {});
    pass->End();
    gpu.Run(encoder);
    // All three counters stay at 0, so the skipped commands do not distort the statistics.
    DeviceStatistics statistics = device->GetStatistics();
    EXPECT_EQ(statistics.dispatches, 0u);
    EXPECT_EQ(statistics.draws, 0u);
    EXPECT_EQ(statistics.bindGroupBinds, 0u);

    device->DestroyBindGroup(&group);
    device->DestroyBindGroupLayout(&layout);
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
    device->DestroyBuffer(&buffer);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}

TEST(VkRecording, TextureBarriersTrackLayoutsPerMip)
{
    VKTEST_OPEN_GPU(gpu);
    // Four mips, 16, 8, 4 and 2 texels wide, so that a barrier can cover just some of them.
    Texture* texture = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 4, 1,
                                       TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    auto* impl = static_cast<vulkan::VkTextureImpl*>(texture);
    CommandEncoder* encoder = gpu.Begin();
    // Covers the whole texture, so a single layout describes it. The tracked layout changes when
    // the barrier is recorded, which is why it can be checked before the run.
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::ShaderRead);
    EXPECT_EQ(impl->uniformLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Covers two mips from mip 2 on and all layers; the last field, ~0u, stands for the remaining
    // layers.
    TextureBarrier upper{texture, ResourceState::ShaderRead, ResourceState::CopyDst, 2, 2, 0, ~0u};
    BarrierDesc desc;
    desc.textures = Span<const TextureBarrier>(&upper, 1);
    encoder->barrier(desc);
    // Mips 0 and 1 keep their layout while 2 and 3 change, so from here on one layout no longer
    // describes the texture.
    EXPECT_EQ(impl->LayoutOf(0, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(impl->LayoutOf(1, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(impl->LayoutOf(2, 0), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(impl->LayoutOf(3, 0), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // An empty barrier is still one valid command.
    encoder->barrier(BarrierDesc{});
    // CopyDst is true of mips 2 and 3 alone; 0 and 1 are already in ShaderRead. The old layout of
    // each mip has to come from the tracking, or the validation layer would report a wrong one for
    // the first two.
    encoder->textureBarrier(texture, ResourceState::CopyDst, ResourceState::ShaderRead);
    gpu.Run(encoder);
    // All mips agree again, so the list of separate layouts is dropped and the single layout takes
    // over.
    EXPECT_TRUE(impl->subresourceLayouts.IsEmpty());
    gpu.device->DestroyTexture(&texture);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}
