/*
 * Runs the procedural sky against a device whose calls are recorded, checking the constants it
 * derives from the scene, the pass and pipelines it makes, and what a shader reload retires. The
 * constants come from a static function and are checked as plain values. The other tests follow
 * the order Init, graph BeginFrame, Declare, graph EndFrame. The recorder counts device calls by
 * name from the start of the test, so each expected count includes the calls made by earlier
 * steps.
 */
#include "PassTestSupport.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ProceduralSky.h"

#include <cmath>

using namespace render;
using namespace rendertest;

namespace
{
    using ProceduralSkyTest = PassFixture;
    constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
    constexpr u32 kDepth = static_cast<u32>(rhi::TextureFormat::Depth32Float);

    TEST_F(ProceduralSkyTest, ConstantsComeFromTheScenesSkyAndSun)
    {
        ExtractFrame frame(core::DefaultAllocator());
        SkyRecord sky;
        sky.skyIntensity = 2.0f;
        sky.skyBackgroundIntensity = 0.5f;
        sky.skyHorizon = core::Float3(0.1f, 0.2f, 0.3f);
        sky.sunAngularSize = 2.0f;
        frame.SetSky(sky);
        SunShadow sun;
        sun.hasSun = true;
        // Points straight down, the way the light travels. The constants hold the opposite vector,
        // so y is expected as +1 below.
        sun.sunDirection = core::Float3(0.0f, -1.0f, 0.0f);
        frame.SetSunShadow(sun);
        SkyDeclare args;
        args.frame = &frame;
        SkyConstants c = ProceduralSky::MakeConstants(args);
        EXPECT_EQ(c.horizon[0], 0.1f);
        EXPECT_EQ(c.horizon[2], 0.3f);
        EXPECT_EQ(c.horizon[3], 1.0f) << "sky times background intensity";
        EXPECT_EQ(c.sun[1], 1.0f) << "towards the sun";
        // The sun's size is a full angle in degrees and the constant is the cosine of half of it:
        // 2 degrees gives cos(1 degree), about 0.99985. The cosine is rounded, hence the
        // tolerance, while the values above compare exactly.
        EXPECT_NEAR(c.zenith[3], std::cos(3.14159265f / 180.0f), 1e-6f);

        // Without a frame: the defaults, and no sun disc.
        SkyConstants plain = ProceduralSky::MakeConstants(SkyDeclare());
        // The cosine of an angle cannot exceed 1, so a threshold above 1 is one that no view
        // direction reaches, which removes the disc without a separate flag.
        EXPECT_GT(plain.zenith[3], 1.0f);
        EXPECT_EQ(plain.horizon[3], 1.0f);
    }

    TEST_F(ProceduralSkyTest, DeclaresOnePassOverTheBackgroundAndKeepsAPipelinePerSampleCount)
    {
        AddProgram("sky");
        // Declared before the sky, which keeps a pointer to it, so that the queue is destroyed
        // after the sky.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ProceduralSky sky(device, shaders.get());
        sky.SetDestroyQueue(&queue);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc colorDesc(kHdr, 64, 32);
        colorDesc.usage = rhi::TextureUsage::RenderTarget;
        RenderGraphTextureDesc depthDesc(kDepth, 64, 32);
        depthDesc.usage = rhi::TextureUsage::DepthStencil;
        SkyDeclare args;
        args.color = graph.CreateTexture("forward.hdr", colorDesc);
        args.depth = graph.CreateTexture("forward.depth", depthDesc);
        args.colorFormat = kHdr;
        args.depthFormat = kDepth;
        args.width = 64;
        args.height = 32;
        sky.Declare(graph, args);
        EXPECT_EQ(graph.PassCount(), 1u);
        ASSERT_EQ(recorder.Count("Device::CreateRenderPipeline"), 1);
        const RecordedPipeline& recorded = recorder.pipelines.back();
        EXPECT_EQ(recorded.label, "sky");
        EXPECT_TRUE(recorded.desc.hasDepthStencil);
        // The sky is tested against scene depth but must not write it. GreaterEqual passes a
        // fragment whose depth is at least the stored one, which suits a depth range where far
        // surfaces have the smaller values.
        EXPECT_FALSE(recorded.desc.depthStencil.depthWriteEnable);
        EXPECT_EQ(recorded.desc.depthStencil.depthCompare, rhi::CompareFunction::GreaterEqual);

        // A probe face (one layer) is not this pass's; the same formats reuse the pipeline.
        SkyDeclare face = args;
        face.colorRange = SubresourceRange{0, 1, 2, 1};
        sky.Declare(graph, face);
        EXPECT_EQ(graph.PassCount(), 1u);
        // Declare has already built the one-sample pipeline, so this lookup must return it from
        // the cache and leave the creation count at 1.
        rhi::RenderPipeline* single = sky.GetPipeline(kHdr, kDepth, 1);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 1);
        // An MSAA change builds its own pipeline; a reload rebuilds and retires the old one.
        EXPECT_NE(sky.GetPipeline(kHdr, kDepth, 4), single);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 2);
        shaders->Invalidate("sky");
        // Invalidate alone builds nothing. The next request for a pipeline notices the reload and
        // makes the third one.
        EXPECT_NE(sky.GetPipeline(kHdr, kDepth, 1), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 3);
        // One entry, not two: the four-sample pipeline has not been requested since the reload and
        // so has not been replaced yet.
        EXPECT_EQ(queue.Size(), 1u);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);
        graph.EndFrame();
    }

    TEST_F(ProceduralSkyTest, WithoutItsProgramNothingIsDeclared)
    {
        ProceduralSky sky(device, shaders.get());
        // Init succeeds even though no program was added. The missing program shows up at Declare,
        // which leaves the graph without a pass instead of failing.
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc colorDesc(kHdr, 8, 8);
        RenderGraphTextureDesc depthDesc(kDepth, 8, 8);
        SkyDeclare args;
        args.color = graph.CreateTexture("c", colorDesc);
        args.depth = graph.CreateTexture("d", depthDesc);
        args.colorFormat = kHdr;
        args.depthFormat = kDepth;
        sky.Declare(graph, args);
        EXPECT_EQ(graph.PassCount(), 0u);
        graph.EndFrame();
    }
} // namespace
