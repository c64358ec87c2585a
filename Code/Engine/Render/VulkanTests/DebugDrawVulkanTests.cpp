// The frame composer on the CPU Vulkan driver with the validation layer: a stub mesh renderer's
// quads (draw packets recorded into bundles) under depth-tested and overlay debug lines, the grid,
// screen text and world labels drawn by the debug-draw renderer with the engine's own programs,
// into a 320 x 240 RGBA8 target, against golden images; then 256 packets recorded on three workers.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Threading/JobSystem.h"
#include "Golden.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Debug/DebugDrawRenderer.h"
#include "Render/Extract/CameraExtract.h"
#include "SceneSetup.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // The target, the camera's aspect ratio, the readback and the golden compare all use this
    // size, so changing it means writing both goldens again: a PNG of another size fails before
    // any pixel is compared.
    constexpr u32 kWidth = 320;
    constexpr u32 kHeight = 240;

    // Quads given in clip space (x, y, reversed depth), into the forward pass's five targets.
    const char* kStubVs = R"(
struct In { [[vk::location(0)]] float3 position : POSITION; [[vk::location(1)]] float4 color : COLOR; };
struct Out { float4 position : SV_Position; [[vk::location(0)]] float4 color : COLOR; };
Out main(In input)
{
    Out o;
    o.position = float4(input.position, 1.0);
    o.color = input.color;
    return o;
}
)";
    // The five outputs must stay in the order of the formats the StubMeshRenderer constructor
    // gives its pipeline. Everything but colour and albedo is a constant, so the quads look the
    // same whatever the camera or the lights are.
    const char* kStubPs = R"(
struct In { float4 position : SV_Position; [[vk::location(0)]] float4 color : COLOR; };
struct Out
{
    float4 color : SV_Target0;
    float2 normal : SV_Target1;
    float2 velocity : SV_Target2;
    float2 material : SV_Target3;
    float4 albedo : SV_Target4;
};
Out main(In input)
{
    Out o;
    o.color = input.color;
    o.normal = float2(0.5, 0.5);
    o.velocity = float2(0.0, 0.0);
    o.material = float2(0.0, 1.0);
    o.albedo = input.color;
    return o;
}
)";

    // Mirrors the pipeline's vertex layout: 16 bytes, the position at offset 0 and the colour at
    // 12. The colour is read as four unorm bytes, so on a little-endian machine the lowest byte is
    // red and the highest is alpha.
    struct QuadVertex
    {
        f32 x, y, z;
        u32 color;
    };

    // One packet per item: quad i of its vertex buffer, one pipeline, shared indices.
    class StubMeshRenderer final : public render::SceneRenderer
    {
    public:
        // Fetches its programs by the name "stub_mesh" (stage 0 vertex, stage 1 fragment), so both
        // sources must be registered before this runs. It uses EXPECT throughout because gtest's
        // fatal ASSERT macros return from the function and cannot be used in a constructor.
        StubMeshRenderer(vktest::Gpu& gpu, shaders::ShaderSystem* shaders, u32 quads) : m_gpu(gpu)
        {
            rhi::PipelineLayoutDesc layoutDesc;
            EXPECT_EQ(gpu.device->CreatePipelineLayout(layoutDesc, &m_layout), rhi::ErrorCode::Ok);
            // Each entry is format, byte offset and shader location; the locations match the
            // vk::location numbers of the vertex shader's inputs.
            const rhi::VertexAttribute attributes[2] = {{rhi::VertexFormat::Float32x3, 0, 0}, {rhi::VertexFormat::Unorm8x4, 12, 1}};
            rhi::VertexBufferLayout layout{16, rhi::VertexStepMode::Vertex, rhi::Span<const rhi::VertexAttribute>(attributes, 2)};
            rhi::ColorTargetState targets[5];
            const rhi::TextureFormat formats[5] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                                   rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};
            for (u32 i = 0; i < 5; ++i)
            {
                targets[i].format = formats[i];
                targets[i].writeMask = 0xF;
            }
            rhi::RenderPipelineDesc desc;
            desc.layout = m_layout;
            desc.vertex = rhi::ShaderStageDesc{shaders->GetShaderModule("stub_mesh", 0, 0), "main", rhi::ShaderStage::Vertex};
            desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
            desc.hasFragment = true;
            desc.fragment = rhi::ShaderStageDesc{shaders->GetShaderModule("stub_mesh", 1, 0), "main", rhi::ShaderStage::Fragment};
            EXPECT_NE(desc.vertex.module, nullptr);
            EXPECT_NE(desc.fragment.module, nullptr);
            desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(targets, 5);
            desc.topology = rhi::PrimitiveTopology::TriangleList;
            desc.hasDepthStencil = true;
            desc.depthStencil.format = rhi::TextureFormat::Depth32Float;
            desc.depthStencil.depthTestEnable = true;
            desc.depthStencil.depthWriteEnable = true;
            // Depth is reversed, so the nearer fragment has the larger value and GreaterEqual is
            // what lets it win.
            desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
            desc.sampleCount = 1;
            desc.sampleMask = 0xFFFFFFFFu;
            desc.label = "stub_mesh";
            EXPECT_EQ(gpu.device->CreateRenderPipeline(desc, &m_pipeline), rhi::ErrorCode::Ok);

            // A grid of quads over the middle of the target, at the depth of a point 6 units away.
            std::vector<QuadVertex> vertices;
            u32 side = 1;
            // Finds the smallest square grid that holds all quads: 4 quads give a side of 2, 256
            // give 16. A count that is not a square leaves the last cells empty.
            while (side * side < quads)
                ++side;
            // The grid spans -0.6 to 0.6 in clip space on both axes. With 256 quads a cell is
            // 0.075 wide, which is 12 x 9 pixels of the 320 x 240 target; the 10% inset on each
            // side keeps neighbouring quads visibly apart.
            f32 cell = 1.2f / static_cast<f32>(side);
            for (u32 i = 0; i < quads; ++i)
            {
                f32 x = -0.6f + cell * static_cast<f32>(i % side), y = -0.6f + cell * static_cast<f32>(i / side);
                f32 inset = cell * 0.1f;
                // Gives neighbours different colours that are the same on every run, as the
                // goldens need. Red stays within 40 to 239, green within 60 to 239 and blue within
                // 120 to 239, so no channel carries into the next byte. Quad 1 gets red 77, green
                // 151 and blue 173.
                u32 color = 0xFF000000u | ((40 + (i * 37) % 200) << 0) | ((60 + (i * 91) % 180) << 8) | ((120 + (i * 53) % 120) << 16);
                f32 x0 = x + inset, y0 = y + inset, x1 = x + cell - inset, y1 = y + cell - inset;
                const f32 depth = 0.0167f;
                // Four vertices in a row for each quad, going round its edge. Draw finds a quad by
                // this fixed count, and the shared indices rely on this corner order.
                vertices.push_back({x0, y0, depth, color});
                vertices.push_back({x1, y0, depth, color});
                vertices.push_back({x1, y1, depth, color});
                vertices.push_back({x0, y1, depth, color});
            }
            m_vertices = Upload(vertices.data(), vertices.size() * sizeof(QuadVertex), rhi::BufferUsage::Vertex);
            // Two triangles that share the diagonal from corner 0 to corner 2. Each packet moves
            // the vertex buffer offset instead of the indices, so these six 16-bit values serve
            // any number of quads.
            const u16 indices[6] = {0, 1, 2, 0, 2, 3};
            m_indices = Upload(indices, sizeof(indices), rhi::BufferUsage::Index);
        }
        // The GPU must have finished with these objects by now. RenderFrame sees to that by
        // waiting for the device to go idle before its renderer goes out of scope.
        ~StubMeshRenderer() override
        {
            m_gpu.device->DestroyBuffer(&m_vertices);
            m_gpu.device->DestroyBuffer(&m_indices);
            m_gpu.device->DestroyRenderPipeline(&m_pipeline);
            m_gpu.device->DestroyPipelineLayout(&m_layout);
        }
        // The span points at the member m_phase, not at a temporary, so it stays valid for as long
        // as the renderer lives.
        core::Span<const u16> Phases() const override { return core::Span<const u16>(&m_phase, 1); }
        // Appends one packet for each item, in the order of the items. It only reads handles set
        // in the constructor and writes nothing but `out`, so calls share no changing state.
        void Draw(const render::SceneDrawContext&, core::Span<render::RenderItem* const> items, core::Array<render::DrawPacket>& out) override
        {
            for (render::RenderItem* item : items)
            {
                render::DrawPacket packet;
                packet.pipeline = m_pipeline;
                packet.vertexBuffers[0] = m_vertices;
                // A quad takes 4 x 16 = 64 bytes, so the item with index 3 starts at byte 192. The
                // index must be below the quad count given to the constructor, or the draw would
                // read past the buffer.
                packet.vertexOffsets[0] = static_cast<u64>(item->index) * 4 * sizeof(QuadVertex);
                packet.indexBuffer = m_indices;
                packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
                packet.indexCount = 6;
                out.PushBack(packet);
            }
        }

    private:
        // Fills the buffer through a direct mapping, which is why it asks for CpuToGpu memory; no
        // encoder or staging copy is involved, so the constructor can call it outside a frame. The
        // destructor destroys the returned buffer.
        rhi::Buffer* Upload(const void* data, u64 size, u32 usage)
        {
            rhi::Buffer* buffer = m_gpu.MakeBuffer(size, usage, rhi::MemoryUsage::CpuToGpu);
            std::memcpy(buffer->Map(), data, static_cast<usize>(size));
            buffer->Unmap();
            return buffer;
        }
        vktest::Gpu& m_gpu;
        rhi::PipelineLayout* m_layout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        rhi::Buffer* m_vertices = nullptr;
        rhi::Buffer* m_indices = nullptr;
        u16 m_phase = render::kPhaseOpaque;
    };

    // One frame of the scene: `quads` packets, recorded with `jobs` (null: the main thread).
    std::vector<u8> RenderFrame(vktest::Gpu& gpu, u32 quads, core::JobSystem* jobs)
    {
        // The host gets a pointer to this file system, so it is declared first and thereby
        // destroyed last.
        core::DirectoryFileSystem files(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        EXPECT_TRUE(host.Init(gpu.device, &files, shaders::ShaderHostMode::Development));
        // Both stages must be known to the shader system before StubMeshRenderer is built below,
        // since its constructor asks for the modules at once.
        host.System()->RegisterSource("stub_mesh", 0, kStubVs, "main", std::nullopt);
        host.System()->RegisterSource("stub_mesh", 1, kStubPs, "main", std::nullopt);
        render::DebugDrawRenderer debug(gpu.device, host.System(), 2);
        EXPECT_EQ(debug.Init(), core::ErrorCode::Ok);
        StubMeshRenderer mesh(gpu, host.System(), quads);
        core::Array<render::SceneRenderer*> renderers;
        renderers.PushBack(&mesh);

        // RenderTarget lets the composer draw into it, CopySrc lets ReadTexture copy it out
        // afterwards.
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        rhi::TextureView* view = gpu.MakeView(target);
        std::vector<u8> pixels;
        {
            // This inner scope ends the composer, the draw lists and the extracted frame before
            // the target and its view are destroyed below.
            render::FrameComposerArgs args;
            args.device = gpu.device;
            args.sceneRenderers = &renderers;
            args.framesInFlight = 2;
            render::SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Recorder().SetJobSystem(jobs);

            // Depth-tested lines (half behind the quads), overlay lines, a triangle, the grid, labels and text.
            render::DebugDrawList global, scene, screen;
            // The three lists take different routes: `global` and `screen` reach the composer
            // through its frame settings, `scene` through the view. Each is passed by address and
            // has to live until Compose has run.
            global.WireBox({-1.5f, -1.0f, -1.5f}, {1.5f, 1.0f, 1.5f}, core::Float4(1.0f, 0.9f, 0.2f, 1.0f));
            global.Line({-3, 0, 3}, {3, 0, -3}, core::Float4(0.2f, 1.0f, 0.4f, 1.0f));
            scene.WireSphere({0, 0.5f, 2.0f}, 0.8f, 16, core::Float4(0.3f, 0.8f, 1.0f, 1.0f));
            scene.OverlayLine({-2, -1, 0}, {2, 1.5f, 0}, core::Float4(1.0f, 0.3f, 1.0f, 1.0f));
            scene.Triangle({2.0f, -0.5f, 2.0f}, {3.0f, -0.5f, 2.0f}, {2.5f, 0.5f, 2.0f}, core::Float4(1.0f, 0.5f, 0.0f, 0.7f));
            core::Float4x4 grid = core::Float4x4::Identity();
            // The diagonal scales the grid by 4. Element 13 is the y translation, which puts the
            // grid 0.01 under the bottom of the box at y = -1, so that the two do not compete at
            // equal depth.
            grid.m[0] = grid.m[5] = grid.m[10] = 4.0f;
            grid.m[13] = -1.01f;
            scene.SetGrid(grid);
            scene.Text({0.0f, 1.4f, 0.0f}, "origin", core::Float4(1, 1, 1, 1));
            screen.ScreenText(8, 8, "Korvath debug 0123", core::Float4(1, 1, 1, 1), 1.0f);
            screen.ScreenTextRight(8, 8, "x2", core::Float4(1.0f, 0.8f, 0.2f, 1.0f), 2.0f);
            screen.ScreenRect(8, 220, 60, 12, core::Float4(0.1f, 0.6f, 0.2f, 0.8f));
            screen.ScreenLine(80, 226, 200, 214, core::Float4(1.0f, 0.2f, 0.2f, 1.0f), 3.0f);

            render::ComposerFrameSettings settings;
            settings.debugRenderer = &debug;
            settings.globalDebugDraw = &global;
            settings.screenDebugDraw = &screen;
            composer.Configure(settings);

            render::ExtractFrame frame(core::DefaultAllocator());
            for (u32 i = 0; i < quads; ++i)
            {
                render::RenderItem* item = frame.NewItem();
                item->phase = render::kPhaseOpaque;
                // The index selects the quad in StubMeshRenderer::Draw. The state key rises with
                // it, so no two items have equal keys.
                item->index = static_cast<i32>(i);
                item->stateKey = i;
                frame.AddItem(item);
            }
            render::CameraView camera;
            camera.view = core::Float4x4::LookAt({0.0f, 2.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            camera.projection = core::Float4x4::Perspective(1.0f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            // Repeats the eye given to LookAt, and its w equals the far distance given to
            // Perspective; change them together.
            camera.position = core::Float4(0.0f, 2.0f, 6.0f, 100.0f);
            render::RenderViewDesc desc;
            desc.clearColor = core::Float4(0.08f, 0.09f, 0.12f, 1.0f);
            // The quads are placed in clip space and their items are given no world bounds, so
            // there is nothing meaningful to cull by.
            desc.cullingEnabled = false;
            desc.output.texture = target;
            // Must name the state the target is really in when the composer gets it, which the
            // transition below sets up. The state after is the one the readback copies from.
            desc.output.stateBefore = rhi::ResourceState::RenderTarget;
            desc.output.stateAfter = rhi::ResourceState::CopySrc;
            render::ComposerView composed;
            composed.frame = &frame;
            composed.camera = &camera;
            composed.desc = &desc;
            composed.target = view;
            composed.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            composed.width = kWidth;
            composed.height = kHeight;
            composed.sceneDebugDraw = &scene;

            rhi::CommandEncoder* encoder = gpu.Begin();
            // A new texture starts in the undefined state, so it is moved to the state that the
            // view's output declares.
            rendertest::Transition(encoder, target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            // The order matters: the frame is opened on the encoder, the view is added, Compose
            // records it, and only then is the encoder run and the target read.
            composer.BeginFrame(encoder, 0);
            composer.AddView(composed);
            composer.Compose();
            gpu.Run(encoder);
            pixels = gpu.ReadTexture(target, 0, kWidth, kHeight);
            // The composer and its resources are destroyed at the end of this scope, so the device
            // must be idle first.
            gpu.device->WaitIdle();
        }
        // The view refers to the texture and therefore goes first.
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        return pixels;
    }

    TEST(DebugDrawVulkan, LinesGridAndScreenTextOverStubQuadsMatchTheGolden)
    {
        VKTEST_OPEN_GPU(gpu);
        std::vector<u8> pixels = RenderFrame(gpu, 4, nullptr);
        std::string message;
        EXPECT_TRUE(rendertest::MatchesGolden("DebugDraw", pixels, kWidth, kHeight, message)) << message;
        // Runs after RenderFrame has returned, so validation errors raised while its objects are
        // destroyed count too, even if the image matches.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    TEST(DebugDrawVulkan, TwoHundredFiftySixPacketsOnThreeWorkersMatchTheirGoldenAndTheMainThreadsImage)
    {
        VKTEST_OPEN_GPU(gpu);
        // Declared outside RenderFrame, so the workers outlive the composer that records with
        // them.
        core::JobSystem jobs(core::DefaultAllocator(), 3);
        std::vector<u8> parallel = RenderFrame(gpu, 256, &jobs);
        std::string message;
        EXPECT_TRUE(rendertest::MatchesGolden("DebugDrawParallel", parallel, kWidth, kHeight, message)) << message;
        std::vector<u8> serial = RenderFrame(gpu, 256, nullptr);
        // Compares byte for byte, without the golden's tolerance: the same 256 packets must give
        // the same image whichever threads record them. This still checks something when
        // RENDER_UPDATE_GOLDENS=1 makes the compare above write its file instead.
        EXPECT_TRUE(serial == parallel);
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
