// Screen overlays drawn by the render subsystem on the CPU Vulkan driver with the validation layer:
// three quads of an overlay whose HLSL is registered with the shader system, over a render texture,
// against a golden image. The overlay pass's depth is cleared to 1.0, so the overlay uses standard
// depth (Less): the green quad (depth 0.3) covers the red one (0.6) and hides the blue one (0.8).
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Log.h"
#include "Render/Core/SceneRenderer.h"
#include "Golden.h"
#include "Render/Core/RenderSubsystem.h"
#include "SceneSetup.h"
#include "Shaders/ShaderSystem.h"
#include "TempFolder.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace
{
    // Side of the square target in pixels. The target, its clear, the overlay's viewport and the
    // golden comparison share it, so changing it also calls for a new golden image.
    constexpr u32 kSize = 256;

    // The vertices come from SV_VertexID alone, so no vertex buffer is bound. Id 7 gives quad 7 /
    // 6 = 1 and corner 7 % 6 = 1, which lands at (-0.3 + 0.8, -0.3) = (0.5, -0.3), depth 0.3,
    // green. The quads go out in the order red, green, blue: green would cover red by order alone,
    // but only the depth test can keep the later blue from covering green.
    const char* kOverlayVs = R"(
struct Out { float4 position : SV_Position; float4 color : COLOR0; };
Out main(uint id : SV_VertexID)
{
    // Three quads of six vertices: red at depth 0.6, green at 0.3, blue at 0.8.
    const float2 corners[6] = { float2(0, 0), float2(1, 0), float2(0, 1), float2(1, 0), float2(1, 1), float2(0, 1) };
    const float3 origins[3] = { float3(-0.7, -0.7, 0.6), float3(-0.3, -0.3, 0.3), float3(0.1, 0.1, 0.8) };
    const float4 colors[3] = { float4(1, 0, 0, 1), float4(0, 1, 0, 1), float4(0, 0, 1, 1) };
    uint quad = id / 6;
    Out o;
    o.position = float4(origins[quad].xy + corners[id % 6] * 0.8, origins[quad].z, 1);
    o.color = colors[quad];
    return o;
}
)";

    // The six corners of a quad carry one colour, so interpolation leaves it flat.
    const char* kOverlayPs = R"(
float4 main(float4 position : SV_Position, float4 color : COLOR0) : SV_Target0 { return color; }
)";

    // An overlay that builds its pipeline on the first Prepare, from the formats of the target it
    // is handed, and replays it in Draw. The pipeline is kept from then on, so one instance serves
    // targets of one colour and depth format. The counters it fills let the test check that it was
    // really called.
    class QuadsOverlay final : public render::ScreenOverlay
    {
    public:
        QuadsOverlay(rhi::Device* device, shaders::ShaderSystem* shaders) : m_device(device), m_shaders(shaders) {}
        // Both handles stay null when Prepare never ran, hence the checks. The GPU must have
        // finished with the pipeline before this runs; the test waits for idle first.
        ~QuadsOverlay() override
        {
            if (m_pipeline != nullptr)
                m_device->DestroyRenderPipeline(&m_pipeline);
            if (m_layout != nullptr)
                m_device->DestroyPipelineLayout(&m_layout);
        }

        void Prepare(rhi::CommandEncoder*, const render::OverlayTarget& target) override
        {
            // Later calls keep the first pipeline and do not look at the target's formats again.
            if (m_pipeline != nullptr)
                return;
            // An empty layout is enough because the two programs read no buffers, textures or
            // constants.
            rhi::PipelineLayoutDesc layoutDesc;
            EXPECT_EQ(m_device->CreatePipelineLayout(layoutDesc, &m_layout), rhi::ErrorCode::Ok);
            rhi::RenderPipelineDesc desc;
            desc.layout = m_layout;
            // The name and the stage numbers, 0 for vertex and 1 for fragment, must match what the
            // test passed to RegisterSource.
            desc.vertex.module = m_shaders->GetShaderModule("screen_quads", 0, 0);
            desc.vertex.entryPoint = "main";
            desc.vertex.stage = 0;
            desc.hasFragment = true;
            desc.fragment.module = m_shaders->GetShaderModule("screen_quads", 1, 0);
            desc.fragment.entryPoint = "main";
            desc.fragment.stage = 1;
            // A failed ASSERT returns from Prepare with the pipeline still null; Draw then does
            // nothing and the test's draw count stays at 0.
            ASSERT_NE(desc.vertex.module, nullptr);
            ASSERT_NE(desc.fragment.module, nullptr);
            rhi::ColorTargetState color;
            color.format = static_cast<rhi::TextureFormat>(target.format);
            color.writeMask = 0xF;
            // The span only points at the local `color`, which therefore has to live until
            // CreateRenderPipeline has returned.
            desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&color, 1);
            desc.topology = rhi::PrimitiveTopology::TriangleList;
            // The depth state follows the target: a depth format of 0 means that there is no depth
            // attachment to test against.
            desc.hasDepthStencil = target.depthFormat != 0;
            desc.depthStencil.format = static_cast<rhi::TextureFormat>(target.depthFormat);
            desc.depthStencil.depthTestEnable = true;
            desc.depthStencil.depthWriteEnable = true;
            // With depth cleared to 1.0 the first quad passes at 0.6, green passes over it at 0.3,
            // and blue fails where 0.8 meets 0.3. A reversed comparison would reject all three
            // quads.
            desc.depthStencil.depthCompare = rhi::CompareFunction::Less;
            desc.sampleCount = 1;
            desc.sampleMask = 0xFFFFFFFFu;
            desc.label = "screen_quads";
            EXPECT_EQ(m_device->CreateRenderPipeline(desc, &m_pipeline), rhi::ErrorCode::Ok);
            depthFormat = target.depthFormat;
        }

        void Draw(rhi::RenderPassEncoder* pass, const render::OverlayTarget& target) override
        {
            // Recording with a null pipeline would be invalid, so a failed Prepare shows up as a
            // missing draw instead.
            if (m_pipeline == nullptr)
                return;
            pass->setPipeline(m_pipeline);
            pass->setViewport(0, 0, static_cast<f32>(target.width), static_cast<f32>(target.height), 0, 1);
            pass->setScissor(0, 0, target.width, target.height);
            // Three quads of six vertices; the shader's arrays hold exactly three entries, so a
            // higher count would index past them.
            pass->draw(18, 1, 0, 0);
            ++draws;
        }

        // The depth format the pipeline was built with; it stays 0 until Prepare succeeds in
        // finding both shader modules.
        u32 depthFormat = 0;
        int draws = 0;

    private:
        // Borrowed, not owned: the device must outlive the overlay, whose destructor still calls
        // it.
        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        rhi::PipelineLayout* m_layout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
    };

    // Stub objects for the slots Init needs to reach the MSAA resolve pass.
    class StubObject : public render::RenderPassObject
    {
    public:
        explicit StubObject(const render::RenderObjectArgs&) {}
    };

    // Fills the mesh renderer slot without drawing: it names no phases and appends no packets, yet
    // hands itself out as a SceneRenderer.
    class StubMeshRenderer final : public render::RenderPassObject, public render::SceneRenderer
    {
    public:
        explicit StubMeshRenderer(const render::RenderObjectArgs&) {}
        core::Span<const u16> Phases() const override { return {}; }
        void Draw(const render::SceneDrawContext&, core::Span<render::RenderItem* const>, core::Array<render::DrawPacket>&) override {}
        render::SceneRenderer* AsSceneRenderer() override { return this; }
    };

    // Collects the log for as long as it lives, adding itself as a sink on construction and
    // removing itself on destruction, so that the logger is not left with a dangling pointer.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel, core::StringView category, core::StringView message) override
        {
            // Copies by pointer and size, since the views are only borrowed for the call; the
            // stored form is "category: message".
            lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    TEST(ScreenOverlayVulkan, AResolvePassRaisesTheSampleCeilingToTheDevices)
    {
        VKTEST_OPEN_GPU(gpu);
        coretest::TempFolder dataRoot;
        std::string shaderFolder = dataRoot.Path() + "/Engine/Shaders";
        // Only the parents of the path are created, so the dummy "x" makes the shader folder
        // itself exist.
        core::CreateParentDirectories((shaderFolder + "/x").c_str());
        std::ofstream(shaderFolder + "/screen_quads.vs.hlsl") << kOverlayVs;
        core::DirectoryFileSystem files(dataRoot.Path().c_str());
        render::RenderCreators creators = render::DefaultRenderCreators();
        // Only these two slots are replaced; the others keep the default creators.
        creators.passes[static_cast<u32>(render::RenderObjectSlot::MeshRenderer)] = &render::CreatePassObject<StubMeshRenderer>;
        creators.passes[static_cast<u32>(render::RenderObjectSlot::MsaaResolve)] = &render::CreatePassObject<StubObject>;
        // Declared before the renderer so that the line logged while it starts is caught.
        LogLines log;
        {
            render::RenderSubsystem renderer(core::DefaultAllocator(), gpu.device, 2, &files, creators);
            renderer.Init();
            EXPECT_EQ(renderer.MsaaCeiling(), gpu.device->MaxSampleCount());
            EXPECT_TRUE(renderer.SupportsMsaa(4));
            renderer.Deinit();
        }
        // The whole line has to match, category prefix included; with a ceiling of 4 it ends in
        // "device-ceiling=4x".
        std::string expected = "Render: scene-pass MSAA: resolve-pass=ok device-ceiling=" +
                               std::to_string(gpu.device->MaxSampleCount()) + "x";
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), expected), log.lines.end()) << expected;
        // Pins the value as well, because the comparisons above would hold for whatever ceiling
        // the device reports.
        EXPECT_EQ(gpu.device->MaxSampleCount(), 4u) << "lavapipe's ceiling";
    }

    TEST(ScreenOverlayVulkan, QuadsOverARenderTextureMatchTheGolden)
    {
        VKTEST_OPEN_GPU(gpu);
        // A data root with a shader source, so that the subsystem starts its shader system.
        coretest::TempFolder dataRoot;
        std::string shaderFolder = dataRoot.Path() + "/Engine/Shaders";
        core::CreateParentDirectories((shaderFolder + "/x").c_str());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the subsystem looks for it.
        std::ofstream(shaderFolder + "/screen_quads.vs.hlsl") << kOverlayVs;
        core::DirectoryFileSystem files(dataRoot.Path().c_str());
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSize, kSize, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        ASSERT_NE(target, nullptr);
        rhi::TextureView* view = gpu.MakeView(target);
        std::vector<u8> pixels;
        int draws = 0;
        u32 depthFormat = 0;
        {
            render::RenderSubsystem renderer(core::DefaultAllocator(), gpu.device, 2, &files);
            renderer.Init();
            ASSERT_NE(renderer.Shaders(), nullptr);
            // Both stages go under one name, told apart by stage number, and must be registered
            // before the overlay's first Prepare asks for them.
            renderer.Shaders()->RegisterSource("screen_quads", 0, kOverlayVs, "main", std::nullopt);
            renderer.Shaders()->RegisterSource("screen_quads", 1, kOverlayPs, "main", std::nullopt);
            // Declared after the renderer, so it is destroyed first if an ASSERT leaves the block
            // early.
            QuadsOverlay overlay(gpu.device, renderer.Shaders());
            renderer.AddOverlay(&overlay);

            rhi::CommandEncoder* encoder = gpu.Begin();
            rendertest::Transition(encoder, target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            rhi::RenderPassDesc clear;
            clear.colorAttachmentCount = 1;
            clear.colorAttachments[0].view = view;
            clear.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
            clear.colorAttachments[0].storeOp = rhi::StoreOp::Store;
            clear.colorAttachments[0].clearColor[0] = 0.1f;
            clear.colorAttachments[0].clearColor[1] = 0.1f;
            clear.colorAttachments[0].clearColor[2] = 0.1f;
            clear.colorAttachments[0].clearColor[3] = 1.0f;
            rhi::RenderPassEncoder* pass = encoder->beginRenderPass(clear);
            ASSERT_NE(pass, nullptr);
            pass->End();
            // Runs the overlay's Prepare and Draw. The format passed here is the one the pipeline
            // is built for, so it has to be that of `view`.
            renderer.DrawOverlays(encoder, view, static_cast<u32>(rhi::TextureFormat::RGBA8Unorm), kSize, kSize, 0, nullptr,
                                  nullptr, 0);
            rendertest::Transition(encoder, target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            gpu.Run(encoder);
            pixels = gpu.ReadTexture(target, 0, kSize, kSize);
            // Copied out because the overlay is gone by the time the expectations run.
            draws = overlay.draws;
            depthFormat = overlay.depthFormat;
            // The overlay destroys its pipeline at the end of this block, so no submitted work may
            // still use it.
            gpu.device->WaitIdle();
            renderer.RemoveOverlay(&overlay);
            renderer.Deinit();
        }
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        EXPECT_EQ(draws, 1);
        // Without a depth attachment the later blue quad would simply paint over the green one.
        EXPECT_NE(depthFormat, 0u);
        std::string message;
        EXPECT_TRUE(rendertest::MatchesGolden("ScreenOverlay", pixels, kSize, kSize, message)) << message;
        // Counted last, so that validation errors raised during the teardown are included.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
