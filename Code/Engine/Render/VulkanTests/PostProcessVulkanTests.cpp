// The post-processing passes on the CPU Vulkan driver with the validation layer on: the mesh
// renderer's lit scene with bloom and auto exposure before the tone mapping, with one sample, with a
// 4x scene pass resolved by a colour resolve and the MSAA resolve pass, with SSGI, SSR, GTAO and TAA over eight
// jittered frames, with 4x and FXAA after the tone mapping, and a debug blit of "forward.normal";
// and the shader formulas no picture pins down (exposure, TAA's clamp and blend, the grading LUT,
// the view copy's rectangle and turn) read back as numbers from tiny flat or striped inputs.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Golden.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Passes/AoPass.h"
#include "Render/Passes/BloomPass.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/SsrPass.h"
#include "Render/Passes/ExposurePass.h"
#include "Render/Passes/FxaaPass.h"
#include "Render/Passes/MsaaResolvePass.h"
#include "Render/Passes/PostHelpers.h"
#include "Render/Passes/PostProcessCreators.h"
#include "Render/Core/RenderSubsystem.h"
#include "Core/Log.h"
#include "Render/Passes/SsgiPass.h"
#include "Render/Passes/TaaPass.h"
#include "SceneSetup.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace render;
using namespace rendertest;

namespace
{
    // Size of the lit scene's targets and of its goldens; one pixel of the jitter is also derived
    // from it. The tests that read back numbers use tiny targets of their own instead.
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 360;

    // One run of RenderLitScene. The cases at the end of the file are filled by position, so the
    // order of the fields matters: a field inserted in the middle would silently shift the flags
    // after it. composerMatrices comes last and is set by name.
    struct PostCase
    {
        // Names the stored picture and also the test itself in the suite. The still-scene test
        // compares two renders with each other and does not look up a golden.
        const char* golden;
        // Above 1, the scene is drawn multisampled, its colour gets a colour resolve and its other
        // targets go through the MSAA resolve pass, whose results the later passes then read.
        u32 samples;
        // Also switches on the projection's jitter and raises the frame count from three to nine.
        // TAA reads the scene pass's own velocity target, so the cases here pair it with one
        // sample.
        bool taa = false;
        bool fxaa = false;
        bool debugNormal = false;
        bool ao = false;
        bool ssr = false;
        bool ssgi = false;
        // The matrices as the frame composer hands them over: last frame's jittered view-projection
        // as the previous one, with both jitters (a still scene whose projection moves each frame).
        bool composerMatrices = false;
    };

    // The radical inverse: the digits of n in the given base are mirrored behind the point. For n
    // = 6 in base 2 the digits 0, 1, 1 come off lowest first and add 0, 0.25 and 0.125, giving
    // 0.375. n = 0 gives 0, any larger n a value between 0 and 1. The base must be at least 2, or
    // the loop cannot end.
    f32 Halton(u32 n, u32 base)
    {
        f32 value = 0.0f, scale = 1.0f / static_cast<f32>(base);
        for (; n > 0; n /= base, scale /= static_cast<f32>(base))
            value += static_cast<f32>(n % base) * scale;
        return value;
    }

    // The fixture has no state; it only gives TEST_P its parameter. The device is opened in the
    // test body.
    class PostProcessVulkan : public ::testing::TestWithParam<PostCase>
    {
    };

    // Renders the lit scene through the passes `param` names and reads the output back into `rgba`.
    void RenderLitScene(vktest::Gpu& gpu, const PostCase& param, std::vector<u8>& rgba)
    {
        // The passes are chained through one running handle, color: scene, resolve, SSGI, SSR, AO
        // and TAA each replace it when the case asks for them, then bloom and exposure read it and
        // the tone mapping writes it out. An ASSERT in here returns from this function only, so
        // callers must check HasFatalFailure before using rgba.
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            MeshRenderer& renderer = meshes.renderer;
            // A reference into meshes, which all the passes below are built from. meshes is
            // declared first and so is destroyed after them.
            const RenderObjectArgs& args = meshes.args;
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            // Every pass is created and initialised in every case, used or not, so each case also
            // checks that all their programs build. The flags only decide which ones are declared
            // in the graph.
            post::BloomPass bloom(args);
            ASSERT_EQ(bloom.Init(), core::ErrorCode::Ok);
            post::ExposurePass exposure(args);
            ASSERT_EQ(exposure.Init(), core::ErrorCode::Ok);
            post::MsaaResolvePass resolve(args);
            ASSERT_EQ(resolve.Init(), core::ErrorCode::Ok);
            post::TaaPass taa(args);
            ASSERT_EQ(taa.Init(), core::ErrorCode::Ok);
            post::FxaaPass fxaa(args);
            ASSERT_EQ(fxaa.Init(), core::ErrorCode::Ok);
            post::DebugBlitPass blit(args);
            ASSERT_EQ(blit.Init(), core::ErrorCode::Ok);
            post::AoPass occlusion(args);
            ASSERT_EQ(occlusion.Init(), core::ErrorCode::Ok);
            SsrPass reflections(args);
            ASSERT_EQ(reflections.Init(), core::ErrorCode::Ok);
            post::SsgiPass indirect(args);
            ASSERT_EQ(indirect.Init(), core::ErrorCode::Ok);

            assets::StaticMesh cube, sphere;
            MakeCube(cube);
            MakeSphere(sphere, 16, 24);
            core::Ref<materials::Material> red =
                materials::BuildPbrTemplate("red", core::Color(0.8f, 0.2f, 0.15f, 1.0f), 0.0f, 0.6f, "forward");
            core::Ref<materials::Material> white =
                materials::BuildPbrTemplate("white", core::Color(0.95f, 0.95f, 0.95f, 1.0f), 0.0f, 0.2f, "forward");
            red->Key().cullMode = 0;
            white->Key().cullMode = 0;
            RenderItem cubeItem, sphereItem;
            cubeItem.mesh = &cube;
            cubeItem.material = red.Get();
            cubeItem.entity = 7;
            cubeItem.transform = Translation(-0.9f, 0.0f, 0.0f);
            sphereItem.mesh = &sphere;
            sphereItem.material = white.Get();
            sphereItem.entity = 9;
            sphereItem.transform = Translation(0.9f, 0.0f, 0.0f);
            // A wide flat box under both: the contact shadows of the occlusion land on it.
            core::Ref<materials::Material> grey =
                materials::BuildPbrTemplate("grey", core::Color(0.5f, 0.5f, 0.5f, 1.0f), 0.0f, 0.3f, "forward");
            grey->Key().cullMode = 0;
            RenderItem floorItem;
            floorItem.mesh = &cube;
            floorItem.material = grey.Get();
            floorItem.entity = 11;
            // The cube mesh stretched to 8 by 0.1 by 6 and set just below the two objects.
            floorItem.transform = Placed(0.0f, -0.65f, -0.5f, 8.0f, 0.1f, 6.0f);
            RenderItem* list[3] = {&cubeItem, &sphereItem, &floorItem};
            core::Span<RenderItem* const> items(list, 3);

            // A strong sun: the white sphere's lit side is well above 1 and blooms.
            LightRecord sun = Sun(12.0f);
            core::Float4x4 view = core::Float4x4::LookAt({0.0f, 1.2f, 4.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            SceneDrawContext context = ForwardContext(view, projection, core::Float3(0.0f, 1.2f, 4.0f), core::Float3(0.08f, 0.08f, 0.1f),
                                                      core::Span<const LightRecord>(&sun, 1),
                                                      static_cast<u32>(rhi::TextureFormat::RGBA16Float));
            // The draws' sample count and that of the targets made below both come from
            // param.samples. Vulkan requires a pipeline's sample count to match its attachments.
            context.sampleCount = param.samples;

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            const u32 depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
            // Nine frames are one full round of the eight jitter offsets plus one: frames 0 to 7
            // use samples 1 to 8, and frame 8 starts again with sample 1. Without TAA three frames
            // are enough to exercise both frame indices and return to the first.
            const u32 frames = param.taa || param.composerMatrices ? 9 : 3;
            for (u32 frame = 0; frame < frames; ++frame)
            {
                if (param.taa)
                {
                    // The eight-sample Halton (2, 3) jitter; the scene stands still, so the velocity is 0.
                    core::Float4x4 jittered = projection;
                    // Counting starts at 1 because Halton(0) is 0 in both bases, which would put
                    // the sample in the pixel's corner instead of inside it.
                    u32 n = frame % 8 + 1;
                    // The sample is centred to -0.5 to 0.5 of a pixel and scaled to clip space,
                    // where the screen is 2 wide. For n = 1 it is (0.5, 1/3): no shift in x, and
                    // -1/6 of a pixel in y, which is -1/6 x 2 / 360 = -0.00093.
                    core::Float2 jitter((Halton(n, 2) - 0.5f) * 2.0f / kWidth, (Halton(n, 3) - 0.5f) * 2.0f / kHeight);
                    RenderView::JitterProjection(jittered, jitter.x, jitter.y);
                    // Last frame's matrix must be saved before the next line overwrites it in the
                    // context. It is needed only for the composer's way of handing over the
                    // matrices.
                    core::Float4x4 previous = context.viewProjection;
                    context.viewProjection = core::Float4x4::Mul(view, jittered);
                    // By default the previous matrix is this frame's own, jitter included, so a
                    // scene that stands still gets a velocity of exactly zero.
                    context.previousViewProjection = context.viewProjection;
                    if (param.composerMatrices)
                    {
                        // context.jitter still holds last frame's value here, so it has to be
                        // moved to previousJitter before it is overwritten two lines down. Frame 0
                        // has no predecessor and uses its own jitter and matrix, which again means
                        // no motion.
                        context.previousJitter = frame == 0 ? jitter : context.jitter;
                        context.previousViewProjection = frame == 0 ? context.viewProjection : previous;
                        context.jitter = jitter;
                    }
                }
                // The graph and the renderer are created for two frames, so their index wraps. The
                // passes further down are handed the running frame number instead.
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kWidth, kHeight);
                renderer.Prepare(2, frame % 2);
                rhi::CommandEncoder* encoder = gpu.Begin();
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                core::Array<DrawPacket> depth, forward;
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);

                // Makes a scene target at the full size with the case's sample count. All
                // attachments of the scene pass go through it, because a pass cannot mix sizes or
                // sample counts freely.
                auto target = [&](const char* name, u32 format) {
                    RenderGraphTextureDesc desc(format, kWidth, kHeight);
                    desc.sampleCount = param.samples;
                    return graph.CreateTexture(name, desc);
                };
                using F = rhi::TextureFormat;
                RenderGraphResource hdr = target("forward.hdr", static_cast<u32>(F::RGBA16Float));
                ResolvedGBuffer gbuffer;
                gbuffer.normal = target("forward.normal", static_cast<u32>(F::RG16Float));
                gbuffer.velocity = target("forward.velocity", static_cast<u32>(F::RG16Float));
                gbuffer.material = target("forward.material", static_cast<u32>(F::RG8Unorm));
                gbuffer.albedo = target("forward.albedo", static_cast<u32>(F::RGBA8Unorm));
                gbuffer.depth = target("forward.depth", depthFormat);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 clear[4] = {0.05f, 0.07f, 0.12f, 1.0f};
                // The order is colour, normal, velocity, material, albedo, depth. Five of the six
                // are plain colour handles of the same type, so a swap would still compile.
                ForwardTargets targets{hdr, gbuffer.normal, gbuffer.velocity, gbuffer.material, gbuffer.albedo, gbuffer.depth};
                AddForwardPasses(graph, targets, depth, forward, clear);
                // From here on color names whatever the latest pass produced. A pass that is
                // skipped leaves it alone, and the next one reads the right input without knowing
                // which came before.
                RenderGraphResource color = hdr;
                if (param.samples > 1)
                {
                    // The resolved copy keeps the description's own sample count rather than
                    // param.samples, as it receives the averaged colour. Normals, depth and the
                    // rest must not be averaged and take the separate resolve pass below.
                    RenderGraphTextureDesc resolvedDesc(static_cast<u32>(F::RGBA16Float), kWidth, kHeight);
                    color = graph.CreateTexture("forward.hdr.resolved", resolvedDesc);
                    AddResolvePass(graph, "msaa.colorResolve", ResolvePassSetup{hdr, color});
                    ResolvedGBuffer resolved = resolve.Declare(graph, gbuffer, depthFormat, kWidth, kHeight);
                    ASSERT_TRUE(resolved.depth.IsValid());
                    // The resolved normal is read back below: keep the pass alive.
                    graph.AddPass("resolved.use", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.ReadTexture(resolved.normal);
                        b.ReadTexture(resolved.albedo);
                        b.ReadDepth(resolved.depth);
                        // This pass writes nothing, so a graph that drops unused work could remove
                        // it and, with it, the resolve it keeps alive.
                        b.SetNeverCull();
                        b.SetExecute([](rhi::RenderPassEncoder&) {});
                    });
                }
                // The screen-space passes below need single-sample inputs. Only depth and normal
                // are replaced in this copy; its velocity, material and albedo stay the
                // multisampled ones. The passes that need those look up the resolved textures by
                // name.
                ResolvedGBuffer single = gbuffer;
                if (param.samples > 1)
                {
                    single.depth = graph.FindResource("msaa.resolvedDepth");
                    single.normal = graph.FindResource("msaa.resolvedNormal");
                }
                if (param.ssgi)
                {
                    // SSGI runs first in the chain, so the light it adds is already in the colour
                    // that the reflections, the occlusion and TAA work on.
                    SsgiDeclare giArgs;
                    giArgs.color = color;
                    giArgs.depth = single.depth;
                    giArgs.normal = single.normal;
                    giArgs.velocity = param.samples > 1 ? graph.FindResource("msaa.resolvedVelocity") : gbuffer.velocity;
                    giArgs.albedo = param.samples > 1 ? graph.FindResource("msaa.resolvedAlbedo") : gbuffer.albedo;
                    giArgs.environment.inverseView = core::Float4x4::Inverse(view);
                    giArgs.width = giArgs.viewportWidth = kWidth;
                    giArgs.height = giArgs.viewportHeight = kHeight;
                    // SSGI, SSR and AO are given the plain projection and its inverse. The jitter
                    // is present only in the context's view-projection, which the scene is drawn
                    // with.
                    giArgs.projection = projection;
                    giArgs.inverseProjection = core::Float4x4::Inverse(projection);
                    giArgs.parameters.tier = 2;
                    giArgs.frameCounter = frame;
                    RenderGraphResource lit = indirect.Declare(graph, giArgs);
                    // A pass that has nothing to do can hand back its input handle. The case asks
                    // for SSGI, so getting the same handle back would mean that it was silently
                    // skipped.
                    ASSERT_FALSE(lit == color);
                    color = lit;
                }
                if (param.ssr)
                {
                    // Reflections read the colour after SSGI, together with the material target,
                    // which the other screen-space passes do not need.
                    SsrDeclare ssrArgs;
                    ssrArgs.color = color;
                    ssrArgs.depth = single.depth;
                    ssrArgs.normal = single.normal;
                    ssrArgs.material = param.samples > 1 ? graph.FindResource("msaa.resolvedMaterial") : gbuffer.material;
                    ssrArgs.velocity = param.samples > 1 ? graph.FindResource("msaa.resolvedVelocity") : gbuffer.velocity;
                    ssrArgs.width = ssrArgs.viewportWidth = kWidth;
                    ssrArgs.height = ssrArgs.viewportHeight = kHeight;
                    ssrArgs.projection = projection;
                    ssrArgs.inverseProjection = core::Float4x4::Inverse(projection);
                    ssrArgs.settings.stepLimit = 96;
                    ssrArgs.frameNumber = static_cast<i32>(frame);
                    RenderGraphResource reflected = reflections.Declare(graph, ssrArgs);
                    ASSERT_FALSE(reflected == color);
                    color = reflected;
                }
                if (param.ao)
                {
                    AoDeclare aoArgs;
                    aoArgs.depth = single.depth;
                    aoArgs.normal = single.normal;
                    aoArgs.width = kWidth;
                    aoArgs.height = kHeight;
                    aoArgs.projection = projection;
                    aoArgs.inverseProjection = core::Float4x4::Inverse(projection);
                    aoArgs.radius = 0.5f;
                    aoArgs.frameIndex = frame;
                    aoArgs.mode = 1;
                    // Occlusion takes two steps: the first computes a separate term from depth and
                    // normals, the second darkens the colour with it at strength 0.8. The term
                    // must be valid before it can be applied.
                    RenderGraphResource term = occlusion.Declare(graph, aoArgs);
                    ASSERT_TRUE(term.IsValid());
                    color = occlusion.DeclareApply(graph, color, term, kWidth, kHeight, 0.8f);
                }
                if (param.taa)
                {
                    // TAA comes after the screen-space effects, so their noise is smoothed along
                    // with the edges, and before bloom and exposure, which then read the steadied
                    // colour. The near and far planes repeat those of the projection.
                    TaaDeclare resolveArgs;
                    resolveArgs.color = color;
                    resolveArgs.velocity = gbuffer.velocity;
                    resolveArgs.depth = single.depth;
                    resolveArgs.width = kWidth;
                    resolveArgs.height = kHeight;
                    resolveArgs.nearPlane = 0.1f;
                    resolveArgs.farPlane = 100.0f;
                    color = taa.Declare(graph, resolveArgs);
                    ASSERT_FALSE(color == hdr);
                }
                // Bloom leaves color alone. It returns a separate glow texture, which the tone
                // mapping adds at intensity 0.3.
                RenderGraphResource glow = bloom.Declare(graph, color, kWidth, kHeight, 1.0f, 0.5f, 7);
                ASSERT_TRUE(glow.IsValid());
                // Measures the whole colour, with scale 1 and offset 0. The owner stays 1, so the
                // adaptation carries on from frame to frame: at 1/60 s and speed 2 each step
                // covers 1 - exp(-1/30), about 3.3%, of the remaining distance.
                post::ExposureResult adapted = exposure.DeclareMeasure(graph, color, 0, frame, core::Float2(1.0f, 1.0f), core::Float2(0.0f, 0.0f),
                                                                      1.0f / 60.0f, 2.0f, 1);
                ASSERT_TRUE(adapted.handle.IsValid());
                // Without FXAA the tone mapping writes straight to the output. With it, the tone
                // mapping writes post.ldr instead, and FXAA, which works on the finished colours,
                // writes the output.
                RenderGraphResource ldr = out;
                if (param.fxaa)
                {
                    RenderGraphTextureDesc ldrDesc(static_cast<u32>(F::RGBA8Unorm), kWidth, kHeight);
                    ldr = graph.CreateTexture("post.ldr", ldrDesc);
                }
                TonemapArgs tone = ToneMapInto(color, ldr, kWidth, kHeight, frame);
                tone.bloom = glow;
                tone.bloomIntensity = 0.3f;
                tone.agx = true;
                tone.exposure.present = true;
                // The handle links the measured luminance to the tone mapping inside the graph, so
                // the measuring passes are ordered before it.
                tone.exposure.handle = adapted.handle;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                if (param.fxaa)
                {
                    FxaaDeclare fx;
                    fx.input = ldr;
                    fx.output = out;
                    fx.clear = true;
                    fx.format = static_cast<u32>(F::RGBA8Unorm);
                    fx.width = kWidth;
                    fx.height = kHeight;
                    fx.frameIndex = frame;
                    fx.texelSize = core::Float2(1.0f / kWidth, 1.0f / kHeight);
                    fxaa.Declare(graph, fx);
                }
                if (param.debugNormal)
                {
                    // Declared last and aimed at the same output, so the normals are what remains
                    // in the picture. The multisampled case would take the resolved normal, since
                    // the blit needs a single-sample source.
                    DebugBlitDeclare debug;
                    debug.source = param.samples > 1 ? graph.FindResource("msaa.resolvedNormal") : gbuffer.normal;
                    debug.target = out;
                    debug.format = static_cast<u32>(F::RGBA8Unorm);
                    debug.width = kWidth;
                    debug.height = kHeight;
                    debug.frameIndex = frame;
                    debug.sourceWidth = static_cast<f32>(kWidth);
                    debug.sourceHeight = static_cast<f32>(kHeight);
                    blit.Declare(graph, debug);
                }
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }

            // Only the last frame is read back. The earlier ones serve to build up the histories
            // of TAA and exposure.
            rgba = gpu.ReadTexture(output, 0, kWidth, kHeight);
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            tonemap.Release();
            bloom.Release();
            exposure.Release();
            resolve.Release();
            taa.Release();
            fxaa.Release();
            blit.Release();
            occlusion.Release();
            reflections.Release();
            indirect.Release();
        }
        host.Shutdown();
    }

    // Runs once for each case listed at the end of the file and compares the last frame with the
    // golden of that name.
    TEST_P(PostProcessVulkan, LitScene)
    {
        const PostCase& param = GetParam();
        VKTEST_OPEN_GPU(gpu);
        std::vector<u8> rgba;
        RenderLitScene(gpu, param, rgba);
        // A failed ASSERT inside the helper does not stop this function by itself. Without the
        // check, the golden comparison would go on with a picture that was never read back.
        ASSERT_FALSE(HasFatalFailure());
        std::string message;
        rendertest::GoldenTolerance tolerance;
        // A little slack for rounding in the longer pass chains. A fraction of 0.01 of the 640 x
        // 360 pixels is 2304 pixels.
        tolerance.channel = 6;
        tolerance.pixelFraction = 0.01;
        EXPECT_TRUE(rendertest::MatchesGolden(param.golden, rgba, kWidth, kHeight, message, tolerance)) << message;
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // A still scene under TAA, its projection jittered as the frame composer does it (last frame's
    // jittered matrix as the previous one): after nine frames the picture stays the plain frame's
    // away from the edges that TAA smooths. A velocity that kept the jitter step resampled the
    // history by it every frame and smeared the whole picture.
    TEST(PostProcessTaaVulkan, StillSceneStaysSharpUnderJitter)
    {
        VKTEST_OPEN_GPU(gpu);
        std::vector<u8> plain, accumulated;
        // The same nine frames without TAA: the exposure adapts alike in both.
        PostCase plainCase{"", 1};
        // Set by name because it is the last field. TAA stays off here, so the projection is not
        // jittered and this run serves as the sharp reference.
        plainCase.composerMatrices = true;
        RenderLitScene(gpu, plainCase, plain);
        ASSERT_FALSE(HasFatalFailure());
        // The third value switches on TAA; everything else matches the plain case, so the two
        // pictures can differ only through the jitter and the history.
        PostCase taaCase{"", 1, true};
        taaCase.composerMatrices = true;
        RenderLitScene(gpu, taaCase, accumulated);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(plain.size(), accumulated.size());
        usize differing = 0;
        u64 total = 0;
        // Steps from pixel to pixel, four bytes at a time, and skips alpha. A pixel counts once by
        // its worst channel, while the total adds up all three: differences of 2, 13 and 1 make
        // the pixel count as differing and add 16 to the total.
        for (usize i = 0; i < plain.size(); i += 4)
        {
            u32 worst = 0;
            for (usize c = 0; c < 3; ++c)
            {
                u32 d = static_cast<u32>(std::abs(static_cast<i32>(plain[i + c]) - static_cast<i32>(accumulated[i + c])));
                worst = std::max(worst, d);
                total += d;
            }
            if (worst > 12)
                ++differing;
        }
        // 640 x 360 gives 230400 pixels, so the limit of 0.004 below allows about 921 of them to
        // differ.
        const f64 pixels = static_cast<f64>(plain.size() / 4);
        // The edges TAA smooths keep about 0.26% of the pixels apart (mean 0.14); a velocity with the
        // jitter step in it smeared 0.66% (mean 0.27).
        EXPECT_LT(static_cast<f64>(differing) / pixels, 0.004) << differing << " pixels differ by more than 12";
        // The total was summed over three channels, so it is divided by three times the pixel
        // count.
        EXPECT_LT(static_cast<f64>(total) / (pixels * 3.0), 0.2) << "mean difference per channel";
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The sRGB-encoded 8-bit level of a linear value in 0 to 1.
    i32 SrgbLevel(f64 linear)
    {
        // The clamp matches the tone mapping's plain curve, so an expected value above 1 becomes
        // 255 like the picture itself. As an example, linear 0.18 encodes to 0.461, which is level
        // 118.
        const f64 v = std::clamp(linear, 0.0, 1.0);
        // sRGB is a straight line close to black and a power curve above it. The power alone would
        // go below zero near black.
        const f64 encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return static_cast<i32>(std::lround(encoded * 255.0));
    }

    // The numbers of auto exposure read back: the first frame of a view adopts the logarithmic
    // average of its scene, a later one moves the previous value towards the new scene by
    // 1 - exp(-frame time x speed), a new owner starts afresh, and the tone map's scale key / L is
    // held within its bounds. A flat grey scene through the plain clamp curve shows each as a level.
    TEST(PostProcessExposureVulkan, AdaptationAndItsBoundsReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 8;
        // One frame of the test. The steps run in order on the same history, so the expected
        // luminance of a step depends on the ones before it that have the same owner; they cannot
        // be reordered freely.
        struct Step
        {
            f32 scene;      // the flat scene's linear value
            f32 frameTime;  // seconds
            u64 owner;      // what the view shows
            f32 minimum, maximum;
            f64 adapted;    // the luminance the tone map should see
        };
        // The share of the distance covered in one step, 0.632. From 0.2 towards 0.8 the adapted
        // luminance becomes 0.2 + 0.6 x 0.632 = 0.579.
        const f64 amount = 1.0 - std::exp(-1.0); // 0.5 s x speed 2
        // The first row shows 0.2 x 0.18 / 0.2 = 0.18, level 118. The second scales 0.8 by 0.18 /
        // 0.579 to about 0.249, level 137, and the third must repeat it. The fourth gives 0.002 x
        // 16 = 0.032, level 50, and the last 4 x 0.1 = 0.4, level 170.
        const Step steps[] = {
            {0.2f, 0.5f, 1, 0.0625f, 16.0f, 0.2},                           // first frame: measured as it is
            {0.8f, 0.5f, 1, 0.0625f, 16.0f, 0.2 + (0.8 - 0.2) * amount},    // adapting towards 0.8
            {0.8f, -1.0f, 1, 0.0625f, 16.0f, 0.2 + (0.8 - 0.2) * amount},   // a negative time holds it
            {0.002f, 0.5f, 2, 0.0625f, 16.0f, 0.002},                        // a new owner: afresh; 90x held at 16
            {4.0f, 0.5f, 3, 0.1f, 16.0f, 4.0},                               // 0.045x raised to 0.1
        };
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            post::ExposurePass exposure(meshes.args);
            ASSERT_EQ(exposure.Init(), core::ErrorCode::Ok);
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            // The graph outlives the steps, as does the exposure pass, whose stored luminance the
            // second and third steps build on.
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Step& step : steps)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphTextureDesc sceneDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSide, kSide);
                RenderGraphResource scene = graph.CreateTexture("scene", sceneDesc);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 flat[4] = {step.scene, step.scene, step.scene, 1.0f};
                // The clear on load fills the target, so there is nothing to draw. The never-cull
                // mark keeps the pass, and the attachment tells the graph that it writes the scene
                // colour.
                graph.AddPass("scene.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, flat);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                // Slot 0 is used in every step, so the pass sees one view whose owner changes. The
                // rectangle covers the whole texture.
                post::ExposureResult adapted =
                    exposure.DeclareMeasure(graph, scene, 0, frame, core::Float2(1.0f, 1.0f), core::Float2(0.0f, 0.0f), step.frameTime, 2.0f, step.owner);
                ASSERT_TRUE(adapted.handle.IsValid());
                TonemapArgs tone = ToneMapInto(scene, out, kSide, kSide, frame);
                // With the curve switched off the output is just the clamped, sRGB-encoded
                // product, which SrgbLevel can reproduce exactly. The read-back tests that check
                // such formulas all do this.
                tone.agx = false;
                tone.exposure.present = true;
                tone.exposure.handle = adapted.handle;
                // The key and the bounds are set explicitly here; the formula below repeats the
                // 0.18, so the two must change together.
                tone.exposure.key = 0.18f;
                tone.exposure.minExposure = step.minimum;
                tone.exposure.maxExposure = step.maximum;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                // Each step is read back before the next one draws over the same output.
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                // The size is asserted first because the next check indexes a texel in the middle:
                // 8 x 8 / 2 + 4 = 36, which is texel (4, 4).
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // The tone mapping's scale, computed from the expected luminance and not from
                // anything read back, so an error in the adaptation shows up as a wrong level.
                const f64 scale = std::clamp(0.18 / step.adapted, static_cast<f64>(step.minimum), static_cast<f64>(step.maximum));
                // Half floats and 8-bit levels: within two levels of the formula.
                EXPECT_NEAR(rgba[(kSide * kSide / 2 + kSide / 2) * 4], SrgbLevel(step.scene * scale), 2)
                    << "frame " << frame << ": scene " << step.scene << ", adapted " << step.adapted << ", scale " << scale;
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            tonemap.Release();
            exposure.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // Writes `texels` (4 bytes each, rows of `width`) into mip 0 of a sampled texture and waits.
    void Upload(vktest::Gpu& gpu, rhi::Texture* texture, u32 width, u32 height, const std::vector<u8>& texels)
    {
        // A blocking upload used by many of the tests below. The vector must hold width x height x
        // 4 bytes. It also serves RG16Float textures, whose texels are four bytes too. A failure
        // to get the queue or the batch is fatal, so callers that depend on the texels wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        rhi::Queue* queue = gpu.device->GetQueue(rhi::QueueType::Graphics, 0);
        ASSERT_NE(queue, nullptr);
        rhi::TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->createTransferBatch(&batch), rhi::ErrorCode::Ok);
        rhi::TextureDataLayout layout;
        // The rows lie directly behind one another, without padding.
        layout.bytesPerRow = width * 4;
        layout.rowsPerImage = height;
        batch->writeTexture(texture, rhi::Span<const u8>(texels.data(), texels.size()), layout, rhi::Extent3D{width, height, 1}, 0, 0);
        // An EXPECT rather than an ASSERT, so the batch is still destroyed when the submission
        // fails.
        EXPECT_EQ(batch->submit(), rhi::ErrorCode::Ok);
        queue->destroyTransferBatch(&batch);
        gpu.device->WaitIdle();
    }

    // Top-left, top-right, bottom-left and bottom-right levels of MakeQuadrants.
    constexpr u8 kQuadrantLevels[4] = {40, 80, 120, 160};

    // A side x side RGBA8 texture of four flat grey quadrants.
    void MakeQuadrants(vktest::Gpu& gpu, u32 side, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        // The texture and the view are returned through the references and belong to the caller,
        // who must destroy them. The usage flags allow the upload and the sampling, nothing else.
        texture = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, side, side, 1, 1, rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
        view = gpu.MakeView(texture);
        std::vector<u8> texels(side * side * 4);
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x)
            {
                u8* t = &texels[(y * side + x) * 4];
                // The lower half adds 2 to the index and the right half adds 1. On a side of 8,
                // texel (5, 2) is in the upper right, index 0 + 1, level 80. The side should be
                // even, so that all four quadrants are the same size.
                t[0] = t[1] = t[2] = kQuadrantLevels[(y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1)];
                t[3] = 255;
            }
        Upload(gpu, texture, side, side, texels);
    }

    // The measure of auto exposure read back: it averages the logarithm of the luminance over the
    // view's rectangle of the scene colour (uvScale, uvOffset), not over the whole texture. Each row
    // measures a 64 x 64 source of four flat quadrants afresh (a new owner) and tone-maps a flat
    // scene by key / L, so the level shows the measured L.
    TEST(PostProcessExposureVulkan, TheMeasureIsTheLogAverageOfTheViewsRectangle)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        // The measured source and the displayed scene are separate textures: the quadrants only
        // set the exposure, and the flat 0.1 is what gets shown.
        constexpr u32 kSource = 64, kSide = 4;
        constexpr f32 kScene = 0.1f;
        // The bytes divided by 255 are the linear values the shader reads, since the texture is
        // plain RGBA8Unorm without sRGB decoding.
        const f64 tl = kQuadrantLevels[0] / 255.0, tr = kQuadrantLevels[1] / 255.0, bl = kQuadrantLevels[2] / 255.0;
        // A rectangle of the source and the luminance it should measure. The rectangle runs from
        // offset to offset + scale in texture coordinates, with v = 0 at the top.
        struct Row
        {
            const char* name;
            f32 scale[2], offset[2];
            f64 measured;
        };
        // The first row covers u 0.5 to 1 and v 0 to 0.5, the quadrant of level 80. The last spans
        // levels 40 and 80 in equal parts: the average of the logarithms is the geometric mean,
        // sqrt(40 x 80) = 56.6, where a plain average would give 60.
        const Row rows[] = {
            {"top-right quadrant", {0.5f, 0.5f}, {0.5f, 0.0f}, tr},
            {"bottom-left quadrant", {0.5f, 0.5f}, {0.0f, 0.5f}, bl},
            {"top half: the geometric mean", {1.0f, 0.5f}, {0.0f, 0.0f}, std::sqrt(tl * tr)},
        };
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            post::ExposurePass exposure(meshes.args);
            ASSERT_EQ(exposure.Init(), core::ErrorCode::Ok);
            rhi::Texture* quadrants = nullptr;
            rhi::TextureView* quadrantsView = nullptr;
            ASSERT_NO_FATAL_FAILURE(MakeQuadrants(gpu, kSource, quadrants, quadrantsView));
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // The quadrants are in the ShaderRead state before and after the frame, so the
                // next row can import them the same way.
                RenderGraphResource source = graph.ImportTexture("quadrants", quadrants, quadrantsView, u32(rhi::ResourceState::ShaderRead),
                                                                 u32(rhi::ResourceState::ShaderRead));
                RenderGraphTextureDesc sceneDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSide, kSide);
                RenderGraphResource scene = graph.CreateTexture("scene", sceneDesc);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 flat[4] = {kScene, kScene, kScene, 1.0f};
                graph.AddPass("scene.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, flat);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                // The owner is frame + 1, so no two rows share one. Each measurement then starts
                // afresh, and the frame time and the speed have no influence on the result.
                post::ExposureResult adapted = exposure.DeclareMeasure(graph, source, 0, frame, core::Float2(row.scale[0], row.scale[1]),
                                                                       core::Float2(row.offset[0], row.offset[1]), 0.5f, 2.0f, frame + 1);
                ASSERT_TRUE(adapted.handle.IsValid());
                // The key and the exposure bounds stay at the defaults of TonemapArgs. The formula
                // below counts on them being 0.18, 0.0625 and 16.
                TonemapArgs tone = ToneMapInto(scene, out, kSide, kSide, frame);
                tone.agx = false;
                tone.exposure.present = true;
                tone.exposure.handle = adapted.handle;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // For the top-right quadrant the measured value is 80 / 255 = 0.314, the scale
                // 0.18 / 0.314 = 0.574 and the expected linear output 0.0574.
                const f64 expected = kScene * std::clamp(0.18 / row.measured, 0.0625, 16.0);
                // Half floats and 8-bit levels: within two levels of the formula.
                EXPECT_NEAR(rgba[(kSide * kSide / 2 + kSide / 2) * 4], SrgbLevel(expected), 2)
                    << row.name << ": measured " << row.measured << ", expected linear " << expected;
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&quadrantsView);
            gpu.device->DestroyTexture(&quadrants);
            tonemap.Release();
            exposure.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The bloom chain read back on a flat input: every down level of a flat image is the first
    // pass's thresholded value p (energy above the threshold, with the soft knee below it), and the
    // additive up passes stack the smaller levels onto the larger, so the 32 x 32 result of a
    // 64 x 64 input (three levels) is 3p. A black scene tone-mapped with that glow shows 3p x
    // intensity as a level.
    TEST(PostProcessBloomVulkan, ThresholdKneeAndTheAdditiveChainReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        // The bloom's input and the tone-mapped scene have different sizes. The scene only needs
        // to be large enough for one texel to be sampled in the middle.
        constexpr u32 kInput = 64, kSide = 4;
        // The number of levels the chain builds for a 64 x 64 input, each adding p once. A
        // different input size or level limit would change this factor.
        constexpr f64 kLevels = 3.0;
        // The scene's flat level, the two prefilter settings and the weight at which the tone
        // mapping adds the glow. The weights keep 3p x intensity below 1, where the clamp would
        // hide an error.
        struct Row
        {
            f32 input, threshold, knee, intensity;
        };
        // Expected linear results: the first row gives p = 1, so 3 x 0.1 = 0.3. The second gives p
        // = 0.245, so 3 x 0.245 x 0.25 = 0.184. The third gives 3 x 0.045 = 0.135, the fourth 0
        // and the last 3 x 1 x 0.2 = 0.6.
        const Row rows[] = {
            {2.0f, 1.0f, 0.5f, 0.1f},  // well above: the knee is full
            {1.2f, 1.0f, 0.5f, 0.25f}, // just above: the knee's curve is still above the plain excess
            {0.8f, 1.0f, 0.5f, 1.0f},  // below, inside the knee
            {0.4f, 1.0f, 0.5f, 1.0f},  // below the knee: no glow
            {1.5f, 0.5f, 0.1f, 0.2f},  // a lower threshold and a narrow knee
        };
        // The first down pass's answer for a flat grey input.
        auto prefiltered = [](const Row& r) {
            const f64 brightness = r.input;
            // The lower limit keeps the division two lines down away from zero when the knee is
            // zero.
            const f64 knee = std::max(static_cast<f64>(r.knee), 1e-4);
            // Zero below threshold - knee and 2 x knee above threshold + knee, rising in between.
            // For input 1.2, threshold 1 and knee 0.5 this is 0.7.
            f64 soft = std::clamp(brightness - r.threshold + knee, 0.0, 2.0 * knee);
            // The square bends the ramp into a smooth curve that meets the plain excess at the
            // knee's upper end. The example goes on with 0.49 / 2 = 0.245, still above the plain
            // excess of 0.2.
            soft = soft * soft / (4.0 * knee);
            // The larger of the curve and the plain excess wins. The colour is scaled by that
            // contribution over its brightness; for grey the two brightness factors cancel, but
            // the input must not be zero.
            return brightness * std::max(soft, brightness - r.threshold) / brightness;
        };
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            post::BloomPass bloom(meshes.args);
            ASSERT_EQ(bloom.Init(), core::ErrorCode::Ok);
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphTextureDesc inputDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kInput, kInput);
                // The bloom reads this target, while the tone mapping reads the separate black
                // scene, so the picture contains the glow and nothing else.
                RenderGraphResource input = graph.CreateTexture("bloom.input", inputDesc);
                RenderGraphTextureDesc sceneDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSide, kSide);
                RenderGraphResource scene = graph.CreateTexture("scene", sceneDesc);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 flat[4] = {row.input, row.input, row.input, 1.0f};
                const f32 black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                graph.AddPass("input.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, input, rhi::LoadOp::Clear, rhi::StoreOp::Store, flat);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                graph.AddPass("scene.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, black);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                // The glow is the only link between the filled input and the output. The threshold
                // and the knee come from the row, and the limit of 7 is the same as in the lit
                // scene.
                RenderGraphResource glow = bloom.Declare(graph, input, kInput, kInput, row.threshold, row.knee, 7);
                ASSERT_TRUE(glow.IsValid());
                TonemapArgs tone = ToneMapInto(scene, out, kSide, kSide, frame);
                tone.agx = false;
                tone.bloom = glow;
                tone.bloomIntensity = row.intensity;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // Sum of the three equal levels times the tone mapping's weight, with no exposure
                // in between.
                const f64 expected = kLevels * prefiltered(row) * row.intensity;
                // Half floats through four levels and 8-bit output: within two levels of the formula.
                EXPECT_NEAR(rgba[(kSide * kSide / 2 + kSide / 2) * 4], SrgbLevel(expected), 2)
                    << "input " << row.input << ", threshold " << row.threshold << ", knee " << row.knee << ": expected linear " << expected;
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            tonemap.Release();
            bloom.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // What both TAA read-backs draw with: a side x side pattern of columns (even ones `low`, odd
    // ones `high`) to resolve, and the view's output the tone mapping writes and the test reads.
    struct TaaViews
    {
        // Created by MakeTaaViews and released by DestroyTaaViews. The textures outlive the
        // graph's frames, which import them anew each time.
        rhi::Texture* columns = nullptr;
        rhi::TextureView* columnsView = nullptr;
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
    };

    // Uploads the columns and makes the output. Every row is the same, so a pixel's upper and
    // lower neighbours equal the pixel itself and only the left and right ones differ; the
    // expected clip box relies on that.
    void MakeTaaViews(vktest::Gpu& gpu, u32 side, u8 low, u8 high, TaaViews& views)
    {
        views.columns = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, side, side, 1, 1, rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
        views.columnsView = gpu.MakeView(views.columns);
        std::vector<u8> texels(side * side * 4);
        for (u32 i = 0; i < side * side; ++i)
        {
            // i % side is the column, and its parity picks the level.
            const u8 level = (i % side) % 2 == 0 ? low : high;
            texels[i * 4 + 0] = texels[i * 4 + 1] = texels[i * 4 + 2] = level;
            texels[i * 4 + 3] = 255;
        }
        // Passes a failed upload on to the caller's own check. Without it the test would go on
        // with an undefined pattern.
        ASSERT_NO_FATAL_FAILURE(Upload(gpu, views.columns, side, side, texels));
        views.output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, side, side, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        views.outputView = gpu.MakeView(views.output);
    }

    // Releases in the reverse order of creation, each view before its texture. The device must be
    // idle by then; both tests wait for it first.
    void DestroyTaaViews(vktest::Gpu& gpu, TaaViews& views)
    {
        gpu.device->DestroyTextureView(&views.outputView);
        gpu.device->DestroyTexture(&views.output);
        gpu.device->DestroyTextureView(&views.columnsView);
        gpu.device->DestroyTexture(&views.columns);
    }

    // One frame's graph resources before TAA: the scene pass's targets, the imported columns and
    // the imported output.
    struct TaaFrame
    {
        // These handles belong to one frame of the graph. BeginTaaFrame makes new ones each time,
        // so they must not be kept for the next frame.
        RenderGraphResource flat;
        RenderGraphResource velocity;
        RenderGraphResource depth;
        // The pattern is imported in each frame, but TAA is given either this or the flat colour,
        // never both.
        RenderGraphResource pattern;
        RenderGraphResource out;
    };

    // Begins `frame` with the scene pass of a still view: the colour cleared to the flat `level`,
    // no motion, the depth cleared to `depth` everywhere.
    TaaFrame BeginTaaFrame(RenderGraph& graph, u32 frame, u32 side, const TaaViews& views, f32 level, f32 depth)
    {
        // Starts the graph's frame itself, so callers must not do it again. They begin the command
        // encoder afterwards and end the frame once it has run.
        graph.BeginFrame(frame % 2);
        graph.SetReferenceSize(side, side);
        RenderGraphTextureDesc flatDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), side, side);
        // The scene targets name only their attachment usage here. That TAA can sample them
        // afterwards is left to the graph, which learns of the reads when the passes are declared.
        flatDesc.usage = rhi::TextureUsage::RenderTarget;
        RenderGraphTextureDesc velocityDesc(static_cast<u32>(rhi::TextureFormat::RG16Float), side, side);
        velocityDesc.usage = rhi::TextureUsage::RenderTarget;
        RenderGraphTextureDesc depthDesc(static_cast<u32>(rhi::TextureFormat::Depth32Float), side, side);
        depthDesc.usage = rhi::TextureUsage::DepthStencil;
        TaaFrame f;
        f.flat = graph.CreateTexture("flat", flatDesc);
        f.velocity = graph.CreateTexture("forward.velocity", velocityDesc);
        f.depth = graph.CreateTexture("forward.depth", depthDesc);
        f.pattern = graph.ImportTexture("columns", views.columns, views.columnsView, u32(rhi::ResourceState::ShaderRead),
                                        u32(rhi::ResourceState::ShaderRead));
        f.out = graph.ImportTexture("view.output", views.output, views.outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
        // All three attachments are filled by their clears, so the execute step stays empty. Zero
        // velocity makes TAA fetch its history from the very same pixel.
        graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, f.flat, rhi::LoadOp::Clear, rhi::StoreOp::Store, {level, level, level, 1.0f});
            b.SetColorAttachment(1, f.velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
            b.SetDepthAttachment(f.depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, depth);
            b.SetNeverCull();
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });
        return f;
    }

    // TAA over `color` with the frame's velocity and depth into history slot 0, at the view's size.
    TaaDeclare TaaArgs(const TaaFrame& f, RenderGraphResource color, u32 side, f32 blend, f32 gamma)
    {
        TaaDeclare args;
        args.color = color;
        args.velocity = f.velocity;
        args.depth = f.depth;
        // The same slot in every frame, so each resolve finds the previous result. The clamp test
        // names this slot when it throws the history away.
        args.historySlot = 0;
        args.width = args.height = side;
        // The blend factor is the weight of the history, not of the current colour: 0.75 keeps
        // three quarters of what was there. The gamma sets the width of the clip box in standard
        // deviations.
        args.blendFactor = blend;
        args.varianceGamma = gamma;
        return args;
    }

    // The numbers of TAA's neighbourhood clamp read back: a still view (no motion) whose current
    // colour is columns of two levels. A history far above them is clipped to the top of the
    // variance box (mean + varianceGamma x sigma of the pixel and its four edge neighbours, in the
    // luminance-weighted space the pass works in) before the blend; a history inside the box is
    // blended with the current colour by blendFactor as it is; a reset slot takes the current
    // colour alone. The plain clamp curve after it shows each as a level.
    TEST(PostProcessTaaVulkan, NeighbourhoodClampAndBlendReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 8;
        constexpr u8 kLow = 13, kHigh = 153; // even columns, odd columns
        // kFar is 8, far above both columns, so the clamp has to act in frame 1. The tone mapping
        // shows it as white in frame 0, which is all that frame checks.
        constexpr f32 kBlend = 0.75f, kGamma = 1.25f, kFar = 8.0f;
        const f64 low = kLow / 255.0, high = kHigh / 255.0;
        // The pass's weighting of a grey level, and back.
        auto compress = [](f64 v) { return v / (1.0 + v); };
        auto expand = [](f64 v) { return v / (1.0 - v); };
        // The clip box of a pixel whose left and right neighbours hold `other`.
        auto box = [&](f64 self, f64 other, f64& bottom, f64& top) {
            const f64 s = compress(self), o = compress(other);
            // Five samples: the pixel and its equal upper and lower neighbours make three, the
            // left and right ones two. For a dark column the compressed values are 0.0485 and
            // 0.375, the mean is 0.179 and sigma 0.160, so the top of the box is 0.179 + 1.25 x
            // 0.160 = 0.379.
            const f64 mean = (3.0 * s + 2.0 * o) / 5.0;
            // The variance is the mean of the squares minus the square of the mean. Rounding can
            // push it slightly below zero on a flat area, where the root would fail, hence the
            // lower limit.
            const f64 sigma = std::sqrt(std::max((3.0 * s * s + 2.0 * o * o) / 5.0 - mean * mean, 0.0));
            bottom = mean - kGamma * sigma;
            top = mean + kGamma * sigma;
        };
        // One frame's resolve of a pixel from its history (both as levels).
        auto resolve = [&](f64 self, f64 other, f64 history) {
            // Clips the history, blends and converts back. For a dark column in frame 1 the
            // history 0.889 is clipped to 0.379, the blend gives 0.0485 + 0.331 x 0.75 = 0.296,
            // and expanding that gives 0.421.
            f64 bottom = 0.0, top = 0.0;
            box(self, other, bottom, top);
            const f64 h = std::clamp(compress(history), bottom, top);
            const f64 s = compress(self);
            return expand(s + (h - s) * kBlend);
        };
        // Frame 0: a flat far level (no history yet); 1: the columns over that history, clipped;
        // 2: the columns over frame 1's result, inside the box; 3: the slot reset, the columns alone.
        f64 expected[4][2];
        expected[0][0] = expected[0][1] = kFar;
        expected[1][0] = resolve(low, high, kFar);
        expected[1][1] = resolve(high, low, kFar);
        // The box is always taken from the current colours, so low and high stay as they are and
        // only the history changes. The dark column's history is now 0.296, below the top of
        // 0.379, and blends to 0.234, which is 0.306 expanded.
        expected[2][0] = resolve(low, high, expected[1][0]);
        expected[2][1] = resolve(high, low, expected[1][1]);
        expected[3][0] = low;
        expected[3][1] = high;
        {
            f64 bottom = 0.0, top = 0.0;
            box(low, high, bottom, top);
            // These checks run before any drawing. They guard the choice of constants: if someone
            // changes the levels, gamma or blend so that a frame no longer shows its case, the
            // test says so instead of passing for the wrong reason.
            ASSERT_GT(compress(kFar), top) << "the far history must lie outside the box";
            ASSERT_LT(compress(expected[1][0]), top) << "frame 1's result must lie inside the box";
            ASSERT_LT(expected[2][1], 1.0) << "every level below the clamp curve's top";
        }
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            post::TaaPass taa(meshes.args);
            ASSERT_EQ(taa.Init(), core::ErrorCode::Ok);
            TaaViews views;
            ASSERT_NO_FATAL_FAILURE(MakeTaaViews(gpu, kSide, kLow, kHigh, views));
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            // The four frames depend on each other through the history slot, so one wrong frame
            // usually makes the next one wrong too.
            for (u32 frame = 0; frame < 4; ++frame)
            {
                // The history has to be dropped before this frame's Declare, which decides whether
                // it may be used.
                if (frame == 3)
                    taa.InvalidateHistory(0);
                const TaaFrame f = BeginTaaFrame(graph, frame, kSide, views, kFar, 0.5f);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // Frame 0 resolves the flat bright colour only to put it into the history. The
                // later frames resolve the columns.
                const TaaDeclare args = TaaArgs(f, frame == 0 ? f.flat : f.pattern, kSide, kBlend, kGamma);
                RenderGraphResource resolved = taa.Declare(graph, args);
                ASSERT_NE(resolved.index, args.color.index) << "frame " << frame << ": TAA declared nothing";
                // Checks the decision itself as well as the picture. No history exists in frame 0,
                // and frame 3 has just dropped it, so only frames 1 and 2 may use one.
                // LastConstants is read right after the Declare it belongs to.
                EXPECT_EQ(taa.LastConstants().historyValid, frame == 1 || frame == 2 ? 1.0f : 0.0f) << "frame " << frame;
                TonemapArgs tone = ToneMapInto(resolved, f.out, kSide, kSide, frame);
                tone.agx = false;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(views.output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // One dark and one bright column in row 4, away from the screen's borders, where a
                // neighbour would be missing.
                for (u32 column = 2; column < 4; ++column)
                {
                    const f64 level = expected[frame][column % 2];
                    // Half floats and 8-bit levels: within two levels of the formula.
                    EXPECT_NEAR(rgba[(4 * kSide + column) * 4], SrgbLevel(level), 2)
                        << "frame " << frame << ", column " << column << ": expected linear " << level;
                }
            }
            gpu.device->WaitIdle();
            DestroyTaaViews(gpu, views);
            tonemap.Release();
            taa.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // TAA's use of the velocity read back: a history reprojected from outside the screen is not
    // blended (the current colour stands alone), motion lowers the history's weight by the tuning
    // value per pixel moved, and a pixel takes the velocity of the nearest surface around it. Frame
    // 0 lays down a flat history; frame 1 shows columns of two levels moving right by three pixels,
    // but column 5, nearer than the rest, by five; the box is wide enough that the clamp keeps the
    // history.
    TEST(PostProcessTaaVulkan, OffScreenHistoryIsDroppedMotionLowersItsWeightAndTheNearestSurfaceMoves)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 8;
        constexpr u8 kLow = 13, kHigh = 153; // even columns, odd columns
        // A gamma of 1000 makes the clip box so wide that no history is clipped, which leaves the
        // velocity rules as the only thing that affects the result.
        constexpr f32 kBlend = 0.9f, kTuning = 0.1f, kGamma = 1000.0f, kHistory = 0.5f;
        constexpr f32 kMotion = 3.0f; // pixels to the right
        const f64 low = kLow / 255.0, high = kHigh / 255.0;
        auto compress = [](f64 v) { return v / (1.0 + v); };
        auto expand = [](f64 v) { return v / (1.0 - v); };
        constexpr u32 kNearColumn = 5;
        constexpr f32 kNearMotion = 5.0f;
        auto blended = [&](f64 level, f64 motion) {
            // Three pixels of motion lower the weight from 0.9 to 0.6, five pixels to 0.4.
            const f64 weight = kBlend - motion * kTuning;
            // Blends in the compressed space, as the pass does. Column 3 gives 0.375 + (0.333 -
            // 0.375) x 0.6 = 0.35, expanded 0.538. Column 6 gives 0.0485 + (0.333 - 0.0485) x 0.4
            // = 0.162, expanded 0.194.
            return expand(compress(level) + (compress(kHistory) - compress(level)) * weight);
        };
        // A column to read and the linear value it should show. Each probe stands for one of the
        // three rules in the test's name.
        struct Probe
        {
            u32 column;
            f64 expected;
        };
        // Column 1 came from outside the left edge; column 3 from column 0, on screen; column 6
        // moves with its nearer neighbour, column 5, from column 1.
        const Probe probes[] = {{1, high}, {3, blended(high, kMotion)}, {6, blended(low, kNearMotion)}};
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            post::TaaPass taa(meshes.args);
            ASSERT_EQ(taa.Init(), core::ErrorCode::Ok);
            TaaViews views;
            ASSERT_NO_FATAL_FAILURE(MakeTaaViews(gpu, kSide, kLow, kHigh, views));
            // The scene pass of BeginTaaFrame can only clear its velocity to one value. Two
            // different motions need a texture written from the CPU.
            rhi::Texture* motion = gpu.MakeTexture(rhi::TextureFormat::RG16Float, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* motionView = gpu.MakeView(motion);
            {
                // Each texel is two half floats of two bytes, low byte first. Byte 1 is therefore
                // the high byte of the x motion, the only part that is not zero; the y motion
                // stays 0.
                std::vector<u8> velocities(kSide * kSide * 4, 0);
                for (u32 i = 0; i < kSide * kSide; ++i)
                    // 3/8 of the screen to the right as a half float, 0x3600; the near column 5/8, 0x3900.
                    velocities[i * 4 + 1] = i % kSide == kNearColumn ? 0x39 : 0x36;
                ASSERT_NO_FATAL_FAILURE(Upload(gpu, motion, kSide, kSide, velocities));
            }
            // The depth: cleared near (0.9), then a full-screen draw of the debug blit's program at the
            // far plane (0, reversed) everywhere but the near column.
            rhi::Texture* any = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* anyView = gpu.MakeView(any);
            ASSERT_NO_FATAL_FAILURE(Upload(gpu, any, kSide, kSide, std::vector<u8>(kSide * kSide * 4, 0)));
            rhi::BindGroupLayout* farLayout = nullptr;
            rhi::PipelineLayout* farPipelineLayout = nullptr;
            // One texture, no samplers and room for the blit's push constants, to match what the
            // bind group below provides.
            ASSERT_TRUE(post::CreateLayouts(gpu.device, 1, 0, sizeof(post::DebugBlitConstants), "far.layout", &farLayout, &farPipelineLayout, 1u));
            rhi::BindGroup* farGroup = post::CreateBindGroup(gpu.device, farLayout, core::Span<rhi::TextureView* const>(&anyView, 1),
                                                             core::Span<rhi::Sampler* const>(), "far.group");
            ASSERT_NE(farGroup, nullptr);
            // The program writes a colour as well, so the pipeline needs a colour target. It goes
            // to a scratch texture that nothing reads.
            const rhi::ColorTargetState scratchTarget = post::ColorTarget(rhi::TextureFormat::RG16Float);
            rhi::RenderPipelineDesc farDesc;
            farDesc.layout = farPipelineLayout;
            farDesc.vertex = rhi::ShaderStageDesc{host.System()->GetShaderModule("debug_blit", 0, 0), rhi::StringView(), 0};
            farDesc.hasFragment = true;
            farDesc.fragment = rhi::ShaderStageDesc{host.System()->GetShaderModule("debug_blit", 1, 0), rhi::StringView(), 1};
            ASSERT_NE(farDesc.vertex.module, nullptr);
            ASSERT_NE(farDesc.fragment.module, nullptr);
            // The span points at the local scratchTarget, which has to live until
            // CreateRenderPipeline has been called.
            farDesc.colorTargets = core::Span<const rhi::ColorTargetState>(&scratchTarget, 1);
            farDesc.topology = rhi::PrimitiveTopology::TriangleList;
            farDesc.depthClip = true;
            farDesc.hasDepthStencil = true;
            farDesc.depthStencil.format = rhi::TextureFormat::Depth32Float;
            farDesc.depthStencil.depthTestEnable = true;
            farDesc.depthStencil.depthWriteEnable = true;
            // With reversed depth, the far value 0 would lose a nearer-wins test against the
            // cleared 0.9. Always lets it replace what is there.
            farDesc.depthStencil.depthCompare = rhi::CompareFunction::Always;
            farDesc.label = "far.writer";
            rhi::RenderPipeline* farWriter = nullptr;
            ASSERT_EQ(gpu.device->CreateRenderPipeline(farDesc, &farWriter), rhi::ErrorCode::Ok);
            post::DebugBlitConstants farConstants;
            // The constants are declared outside the frame loop because the pass's execute lambda
            // reads them by reference while the graph runs.
            farConstants.sourceSize[0] = farConstants.sourceSize[1] = static_cast<f32>(kSide);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 2; ++frame)
            {
                // Clears the depth to 0.9, near, over the whole target; the two draws below then
                // push all but one column to the far plane.
                const TaaFrame f = BeginTaaFrame(graph, frame, kSide, views, kHistory, 0.9f);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphResource moving = graph.ImportTexture("moving", motion, motionView, u32(rhi::ResourceState::ShaderRead),
                                                                 u32(rhi::ResourceState::ShaderRead));
                RenderGraphTextureDesc scratchDesc(static_cast<u32>(rhi::TextureFormat::RG16Float), kSide, kSide);
                scratchDesc.usage = rhi::TextureUsage::RenderTarget;
                RenderGraphResource scratch = graph.CreateTexture("scratch", scratchDesc);
                // Start and width of the columns left and right of the near one: 0 to 4, and 6 to
                // 7 as start 6, width 8 - 5 - 1 = 2. The gap between them is column 5, which keeps
                // its near depth.
                const u32 spans[2][2] = {{0, kNearColumn}, {kNearColumn + 1, kSide - kNearColumn - 1}};
                for (const auto& span : spans)
                    graph.AddPass("depth.far", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.SetColorAttachment(0, scratch, rhi::LoadOp::Load, rhi::StoreOp::Store);
                        // Loading keeps the 0.9 in the gap and the zeros of the first draw. A
                        // clear here would wipe the near column.
                        b.SetDepthAttachment(f.depth, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                        // The viewport limits a full-screen draw to the span, so no geometry of
                        // its own is needed.
                        b.SetViewport(span[0], 0, span[1], kSide);
                        b.SetNeverCull();
                        b.SetExecute([&](rhi::RenderPassEncoder& pass) {
                            pass.setPipeline(farWriter);
                            pass.setBindGroup(0, farGroup, {});
                            pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(farConstants), &farConstants);
                            // Three vertices and no vertex buffer: the program's vertex stage
                            // makes the covering triangle by itself.
                            pass.draw(3, 1, 0, 0);
                        });
                    });
                TaaDeclare args = TaaArgs(f, frame == 0 ? f.flat : f.pattern, kSide, kBlend, kGamma);
                // Frame 0 uses the cleared, motionless velocity, so the flat colour goes into the
                // history unshifted. The motion starts with frame 1.
                args.velocity = frame == 0 ? f.velocity : moving;
                // The weight that the history loses for each pixel moved, 0.1.
                args.extra = kTuning;
                RenderGraphResource resolved = taa.Declare(graph, args);
                ASSERT_NE(resolved.index, args.color.index) << "frame " << frame << ": TAA declared nothing";
                TonemapArgs tone = ToneMapInto(resolved, f.out, kSide, kSide, frame);
                tone.agx = false;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                // Frame 0 only prepares the history; there is nothing to probe in it.
                if (frame == 0)
                    continue;
                const std::vector<u8> rgba = gpu.ReadTexture(views.output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                for (const Probe& probe : probes)
                    // Half floats and 8-bit levels: within two levels of the formula.
                    EXPECT_NEAR(rgba[(4 * kSide + probe.column) * 4], SrgbLevel(probe.expected), 2)
                        << "column " << probe.column << ": expected linear " << probe.expected;
            }
            gpu.device->WaitIdle();
            // These objects were made by the test and not by a pass, so it has to destroy them
            // itself. The pipeline and the bind group go before the layouts they were created
            // with.
            gpu.device->DestroyRenderPipeline(&farWriter);
            gpu.device->DestroyBindGroup(&farGroup);
            post::DestroyLayouts(gpu.device, farLayout, farPipelineLayout);
            gpu.device->DestroyTextureView(&anyView);
            gpu.device->DestroyTexture(&any);
            gpu.device->DestroyTextureView(&motionView);
            gpu.device->DestroyTexture(&motion);
            DestroyTaaViews(gpu, views);
            tonemap.Release();
            taa.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The grading LUT read back: a flat grey scene through the plain clamp curve, looked up in a
    // two-slice strip (4 x 2 texels; its level falls across a slice's red axis and from slice to
    // slice) and blended in by the grading intensity.
    TEST(PostProcessToneMapVulkan, GradingLutLookupAndIntensityReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        // The tone mapping is built directly on the device and the shader system here, with no
        // mesh renderer, since nothing but clears feeds it.
        constexpr u32 kSide = 4;
        // Texels of the strip along x (both rows alike): slice 0 is x 0 and 1, slice 1 is x 2 and 3.
        const u8 strip[4] = {255, 128, 0, 128};
        // From a byte to the value the shader samples from the RGBA8Unorm strip.
        auto texel = [&](u32 x) { return strip[x] / 255.0; };
        // The strip's answer for grey v: each slice read at red v (between its two texels), then
        // the two slices blended by blue v.
        auto lookup = [&](f64 v) {
            // For v = 0.25 slice 0 gives 0.875 and slice 1 gives 0.125, and a quarter of the way
            // from one to the other is 0.688. Grey has the same value on all three axes, and the
            // two rows of the strip are equal, so green has no effect.
            const f64 inSlice0 = texel(0) + (texel(1) - texel(0)) * v;
            const f64 inSlice1 = texel(2) + (texel(3) - texel(2)) * v;
            return inSlice0 + (inSlice1 - inSlice0) * v;
        };
        // The grey level looked up and how much of the answer is mixed in.
        struct Row
        {
            f32 scene, intensity;
        };
        // Half intensity on 0.25 gives the midpoint of 0.25 and 0.688, which is 0.469. The last
        // row has intensity 0 and must leave 0.6 as it is, although the strip would answer 0.461.
        const Row rows[] = {{0.25f, 0.5f}, {0.25f, 1.0f}, {0.6f, 0.25f}, {0.6f, 0.0f}};
        {
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            rhi::Texture* lut = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 4, 2, 1, 1, rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* lutView = gpu.MakeView(lut);
            {
                std::vector<u8> texels(4 * 2 * 4);
                for (u32 i = 0; i < 8; ++i)
                {
                    // i % 4 is the column, so the second row repeats the first.
                    texels[i * 4 + 0] = texels[i * 4 + 1] = texels[i * 4 + 2] = strip[i % 4];
                    texels[i * 4 + 3] = 255;
                }
                ASSERT_NO_FATAL_FAILURE(Upload(gpu, lut, 4, 2, texels));
            }
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphTextureDesc sceneDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSide, kSide);
                RenderGraphResource scene = graph.CreateTexture("scene", sceneDesc);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 flat[4] = {row.scene, row.scene, row.scene, 1.0f};
                graph.AddPass("scene.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, flat);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                TonemapArgs tone = ToneMapInto(scene, out, kSide, kSide, frame);
                tone.agx = false;
                // The strip is passed as a plain view and not as a graph resource, so the graph
                // neither orders nor tracks it. It must stay alive and readable until the frame
                // has run.
                tone.lut.view = lutView;
                tone.lut.identity = 1;
                // Two entries along each axis: two slices of 2 x 2 texels side by side make the 4
                // x 2 strip.
                tone.lut.lutSize = 2.0f;
                tone.lut.gradingIntensity = row.intensity;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // A straight blend between the scene and the strip's answer, in linear values; the
                // sRGB encoding comes afterwards.
                const f64 expected = row.scene + (lookup(row.scene) - row.scene) * row.intensity;
                // 8-bit texels and levels: within two levels of the formula.
                EXPECT_NEAR(rgba[(kSide * kSide / 2 + kSide / 2) * 4], SrgbLevel(expected), 2)
                    << "scene " << row.scene << ", intensity " << row.intensity << ": expected linear " << expected;
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&lutView);
            gpu.device->DestroyTexture(&lut);
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The view copy and the AO debug view read back from an 8 x 8 source of four flat quadrants:
    // the copy reads the rectangle uvScale and uvOffset pick, turned back by the option word's
    // quarter turns, and writes it as it is; the AO debug view shows the AO term in place of the
    // tone-mapped scene. The corners of the 4 x 4 output name the quadrant they show.
    TEST(PostProcessToneMapVulkan, ViewCopyRectangleTurnAndAoDebugReadBack)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSource = 8, kSide = 4;
        // Short names for the four levels, so the expected corners below can be read as positions
        // in the source.
        const u8 TL = kQuadrantLevels[0], TR = kQuadrantLevels[1], BL = kQuadrantLevels[2], BR = kQuadrantLevels[3];
        struct Row
        {
            const char* name;
            bool aoDebug;
            // Quarter turns, passed on as the view option.
            u32 turns;
            f32 scale[2], offset[2];
            u8 topLeft, topRight; // the levels of output texels (0, 0) and (3, 0)
        };
        // One quarter turn brings the source's bottom-left to the top-left corner and its top-left
        // to the top-right, so the picture turns clockwise. The four turns give four different
        // pairs of corners, and two corners are enough to tell them apart.
        const Row rows[] = {
            {"right half of the top", false, 0, {0.5f, 0.5f}, {0.5f, 0.0f}, TR, TR},
            {"left half of the bottom", false, 0, {0.5f, 0.5f}, {0.0f, 0.5f}, BL, BL},
            {"one quarter turn", false, 1, {1.0f, 1.0f}, {0.0f, 0.0f}, BL, TL},
            {"half turn", false, 2, {1.0f, 1.0f}, {0.0f, 0.0f}, BR, BL},
            {"three quarter turns", false, 3, {1.0f, 1.0f}, {0.0f, 0.0f}, TR, BR},
            {"AO debug", true, 0, {1.0f, 1.0f}, {0.0f, 0.0f}, TL, TR},
        };
        {
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            rhi::Texture* quadrants = nullptr;
            rhi::TextureView* quadrantsView = nullptr;
            ASSERT_NO_FATAL_FAILURE(MakeQuadrants(gpu, kSource, quadrants, quadrantsView));
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphResource source = graph.ImportTexture("quadrants", quadrants, quadrantsView, u32(rhi::ResourceState::ShaderRead),
                                                                 u32(rhi::ResourceState::ShaderRead));
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                RenderGraphTextureDesc sceneDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSource, kSource);
                // A flat grey scene for the AO row. If the debug view showed the scene instead of
                // the AO term, both corners would have the same level.
                RenderGraphResource flat = graph.CreateTexture("scene", sceneDesc);
                graph.AddPass("scene.fill", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, flat, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.5f, 0.5f, 0.5f, 1.0f});
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                // The quadrants play two parts: the copy reads them as its input, while the AO row
                // passes them as the AO term and gives the flat scene as input.
                TonemapArgs tone = ToneMapInto(row.aoDebug ? flat : source, out, kSide, kSide, frame);
                tone.agx = false;
                // The copies get an empty handle, which stands for no AO term.
                tone.ao = row.aoDebug ? source : RenderGraphResource();
                tone.aoDebug = row.aoDebug;
                tone.viewCopy = !row.aoDebug;
                tone.viewOption = row.turns;
                // As in the exposure test, the rectangle starts at the offset and spans the scale.
                // The turned rows use the whole texture, so the rectangle and the turn are tested
                // apart.
                tone.uvScale[0] = row.scale[0];
                tone.uvScale[1] = row.scale[1];
                tone.uvOffset[0] = row.offset[0];
                tone.uvOffset[1] = row.offset[1];
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // The levels are compared directly with the source bytes and not through
                // SrgbLevel, because neither view applies the sRGB encoding. A tolerance of one
                // level is enough for that.
                EXPECT_NEAR(rgba[0], row.topLeft, 1) << row.name << ": texel (0, 0)";
                EXPECT_NEAR(rgba[(kSide - 1) * 4], row.topRight, 1) << row.name << ": texel (3, 0)";
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&quadrantsView);
            gpu.device->DestroyTexture(&quadrants);
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The tone map's exposure, bloom and encoding read back: a flat scene and a flat bloom through
    // the plain clamp curve show scene x exposureScale + bloom x bloomIntensity as a level, into a
    // plain target (the shader encodes sRGB) and into an sRGB target (the hardware does, once).
    TEST(PostProcessToneMapVulkan, ExposureBloomAndEncodingReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 4;
        // The first linear value is scaled by 2 to the power ev, the second by its intensity.
        struct Row
        {
            const char* name;
            f32 scene, ev;
            f32 bloom, bloomIntensity; // bloom < 0: no bloom texture (the scene stands in)
            bool srgbTarget;
        };
        // The fourth row gives 0.1 x 2 + 0.4 x 0.25 = 0.3: the exposure scales the scene but not
        // the bloom, which would otherwise make 0.4. The fifth reaches 0.3 x 4 = 1.2 and must come
        // out as plain white.
        const Row rows[] = {
            {"EV 1 doubles", 0.1f, 1.0f, -1.0f, 0.8f, false},
            {"EV -1 halves", 0.4f, -1.0f, -1.0f, 0.8f, false},
            {"bloom weighted in", 0.1f, 0.0f, 0.4f, 0.5f, false},
            {"bloom with exposure", 0.1f, 1.0f, 0.4f, 0.25f, false},
            {"clamped at white", 0.3f, 2.0f, -1.0f, 0.0f, false},
            {"sRGB target encodes once", 0.2f, 0.0f, -1.0f, 0.0f, true},
        };
        {
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            // Index 0 is the plain target and index 1 the sRGB one; outputs and outputViews follow
            // the same order.
            const rhi::TextureFormat formats[2] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::RGBA8UnormSrgb};
            rhi::Texture* outputs[2] = {};
            rhi::TextureView* outputViews[2] = {};
            for (u32 i = 0; i < 2; ++i)
            {
                outputs[i] = gpu.MakeTexture(formats[i], kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
                outputViews[i] = gpu.MakeView(outputs[i]);
            }
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                const u32 o = row.srgbTarget ? 1 : 0;
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphTextureDesc hdrDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kSide, kSide);
                RenderGraphResource scene = graph.CreateTexture("scene", hdrDesc);
                // Passing the scene itself stands for having no bloom. The first two rows still
                // carry an intensity of 0.8, so the tone mapping must notice this and not add the
                // scene twice: row one has to show 0.2 and not 0.28.
                RenderGraphResource bloom = row.bloom >= 0.0f ? graph.CreateTexture("bloom", hdrDesc) : scene;
                RenderGraphResource out =
                    graph.ImportTexture("view.output", outputs[o], outputViews[o], u32(rhi::ResourceState::CopySrc), std::nullopt);
                // Adds one clearing pass. The flat array ends with this call, so it can serve only
                // the setup lambda, which reads it while the pass is being added, and not the
                // execute step.
                auto fill = [&](const char* name, RenderGraphResource target, f32 level) {
                    const f32 flat[4] = {level, level, level, 1.0f};
                    graph.AddPass(name, RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, flat);
                        b.SetNeverCull();
                        b.SetExecute([](rhi::RenderPassEncoder&) {});
                    });
                };
                fill("scene.fill", scene, row.scene);
                if (row.bloom >= 0.0f)
                    fill("bloom.fill", bloom, row.bloom);
                TonemapArgs tone = ToneMapInto(scene, out, kSide, kSide, frame);
                // Must name the format of the target that this row draws into. It also tells the
                // tone mapping whether the shader has to encode or the hardware does.
                tone.outputFormat = static_cast<u32>(formats[o]);
                tone.agx = false;
                tone.bloom = bloom;
                tone.bloomIntensity = row.bloomIntensity;
                // The helper is checked against 2 to the power ev, written out independently in
                // the formula below.
                tone.exposureScale = ExposureScaleFromEv(row.ev);
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(outputs[o], 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                const f64 bloomTerm = row.bloom >= 0.0f ? static_cast<f64>(row.bloom) * row.bloomIntensity : 0.0;
                // Both targets are held to the same level. For linear 0.2 that is 124; encoding it
                // twice would give 185, far outside the tolerance.
                const f64 expected = static_cast<f64>(row.scene) * std::exp2(static_cast<f64>(row.ev)) + bloomTerm;
                // Half floats and 8-bit levels: within two levels of the formula.
                EXPECT_NEAR(rgba[(kSide * kSide / 2 + kSide / 2) * 4], SrgbLevel(expected), 2)
                    << row.name << ": expected linear " << expected;
                ++frame;
            }
            gpu.device->WaitIdle();
            for (u32 i = 0; i < 2; ++i)
            {
                gpu.device->DestroyTextureView(&outputViews[i]);
                gpu.device->DestroyTexture(&outputs[i]);
            }
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The debug blit's display modes read back: one flat texel shown as its colour, each channel,
    // a signed vector as 0.5 + 0.5 v and through a narrower range; and a reversed depth shown as
    // its linear distance between near and far.
    TEST(PostProcessDebugBlitVulkan, ModesRangesAndDepthReadBackAsTheirFormulas)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 4;
        // Four different channels, so a mode that shows the wrong one gives a wrong level.
        const u8 texel[4] = {40, 120, 200, 160};
        constexpr f32 kDepth = 0.01f, kNear = 0.1f, kFar = 100.0f;
        // The display mode, the range spread over black to white, and whether the depth is shown
        // in place of the colour.
        struct Row
        {
            u8 mode;
            f32 low, high;
            bool depth;
        };
        // Modes 0 to 5 over the full range, then mode 0 through a narrower range, and last the
        // depth with its upper limit at half the distance.
        const Row rows[] = {{0, 0.0f, 1.0f, false}, {1, 0.0f, 1.0f, false}, {2, 0.0f, 1.0f, false}, {3, 0.0f, 1.0f, false},
                            {4, 0.0f, 1.0f, false}, {5, 0.0f, 1.0f, false}, {0, 0.25f, 0.75f, false}, {0, 0.0f, 0.5f, true}};
        // What each row should show in channel c, as a linear value.
        auto shown = [&](const Row& row, u32 c) {
            if (row.depth)
            {
                // Undoes the reversed projection: depth 1 gives the near plane 0.1 and depth 0 the
                // far plane 100. The cleared 0.01 gives 10 / 1.099 = 9.1.
                const f64 distance = kNear * kFar / (kDepth * (kFar - kNear) + kNear);
                // The distance becomes a share of the way from near to far and then goes through
                // the row's range: 9.0 / 99.9 = 0.090, divided by 0.5 is 0.18, about level 46.
                return std::clamp(((distance - kNear) / (kFar - kNear) - row.low) / (row.high - row.low), 0.0, 1.0);
            }
            // For each mode, the texel's channel that appears in red, green and blue. Modes 1 to 4
            // repeat a single channel, so those pictures are grey.
            const u32 channel[6][3] = {{0, 1, 2}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {0, 1, 2}};
            f64 v = texel[channel[row.mode][c]] / 255.0;
            // Maps a signed value from -1 to 1 into 0 to 1. The texel has no negative values, so
            // only the upper half is reached: red 40 is 0.157 and shows as 0.578.
            if (row.mode == 5)
                v = 0.5 + 0.5 * v;
            // The range 0.25 to 0.75 makes 120 (0.471) into 0.441, while 40 falls below it and
            // becomes 0, and 200 lies above it and becomes 1.
            return std::clamp((v - row.low) / (row.high - row.low), 0.0, 1.0);
        };
        {
            post::DebugBlitPass blit(gpu.device, host.System(), 2);
            ASSERT_EQ(blit.Init(), core::ErrorCode::Ok);
            rhi::Texture* flat = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                 rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* flatView = gpu.MakeView(flat);
            {
                std::vector<u8> texels(kSide * kSide * 4);
                for (u32 i = 0; i < kSide * kSide * 4; ++i)
                    texels[i] = texel[i % 4];
                ASSERT_NO_FATAL_FAILURE(Upload(gpu, flat, kSide, kSide, texels));
            }
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            u32 frame = 0;
            for (const Row& row : rows)
            {
                graph.BeginFrame(frame % 2);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                RenderGraphResource colour = graph.ImportTexture("flat", flat, flatView, u32(rhi::ResourceState::ShaderRead),
                                                                 u32(rhi::ResourceState::ShaderRead));
                RenderGraphTextureDesc depthDesc(static_cast<u32>(rhi::TextureFormat::Depth32Float), kSide, kSide);
                depthDesc.usage = rhi::TextureUsage::DepthStencil;
                RenderGraphResource depth = graph.CreateTexture("forward.depth", depthDesc);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                // Gives the output a known black to start from and fills the depth with its test
                // value in the same pass. The depth is cleared in every row, though only the last
                // one reads it.
                graph.AddPass("output.clear", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, out, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
                    b.SetDepthAttachment(depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, kDepth);
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                // The range and the mode travel in the lens's general value fields: valueB is the
                // low end, valueC the high end and valueD the mode. The near and far planes are
                // needed for the depth row.
                ViewNameAndLens lens;
                lens.valueB = row.low;
                lens.valueC = row.high;
                lens.valueD = row.mode;
                lens.nearZ = kNear;
                lens.farZ = kFar;
                DebugBlitDeclare args;
                // Either source goes through the same declaration; isDepth below tells the pass
                // how to read it.
                args.source = row.depth ? depth : colour;
                args.target = out;
                args.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                args.width = args.height = kSide;
                args.frameIndex = frame;
                args.sourceWidth = args.sourceHeight = static_cast<f32>(kSide);
                args.isDepth = row.depth;
                // Passed by address. The lens belongs to the loop body and so outlives the graph's
                // execution in this row.
                args.nameAndLens = &lens;
                blit.Declare(graph, args);
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // Texel (1, 1) in each colour channel. The blit writes values without sRGB
                // encoding, so they are compared after a plain scaling by 255.
                for (u32 c = 0; c < 3; ++c)
                    EXPECT_NEAR(rgba[(kSide + 1) * 4 + c], shown(row, c) * 255.0, 1.0)
                        << "mode " << u32(row.mode) << (row.depth ? " depth" : "") << ", range " << row.low << " to " << row.high
                        << ", channel " << c;
                ++frame;
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&flatView);
            gpu.device->DestroyTexture(&flat);
            blit.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // FXAA reads the rectangle uvScale and uvOffset pick: an 8 x 8 source of four flat quadrants
    // through the top-right quarter gives that quadrant's level away from its edges.
    TEST(PostProcessFxaaVulkan, TheSourceRectangleIsReadThroughScaleAndOffset)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSource = 8, kSide = 4;
        {
            post::FxaaPass fxaa(gpu.device, host.System(), 2);
            ASSERT_EQ(fxaa.Init(), core::ErrorCode::Ok);
            rhi::Texture* quadrants = nullptr;
            rhi::TextureView* quadrantsView = nullptr;
            ASSERT_NO_FATAL_FAILURE(MakeQuadrants(gpu, kSource, quadrants, quadrantsView));
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kSide, kSide, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            graph.BeginFrame(0);
            graph.SetReferenceSize(kSide, kSide);
            rhi::CommandEncoder* encoder = gpu.Begin();
            FxaaDeclare args;
            // The pattern stands in for the tone-mapped picture, so FXAA is tested without any
            // pass before it.
            args.input = graph.ImportTexture("post.ldr", quadrants, quadrantsView, u32(rhi::ResourceState::ShaderRead),
                                             u32(rhi::ResourceState::ShaderRead));
            args.output = graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
            args.clear = true;
            args.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            args.width = args.height = kSide;
            // The size of a source texel, an eighth, and not of an output texel, a quarter: the
            // edge search steps through the source.
            args.texelSize = core::Float2(1.0f / kSource, 1.0f / kSource);
            // Output texel (2, 1) has its centre at (0.625, 0.375). Halved and shifted that is
            // (0.8125, 0.1875), the centre of source texel (6, 1). Its neighbours, columns 5 to 7
            // and rows 0 to 2, lie in the same quadrant, so no edge is found there.
            args.viewportScale = core::Float2(0.5f, 0.5f);
            args.viewportOffset = core::Float2(0.5f, 0.0f);
            fxaa.Declare(graph, args);
            ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
            gpu.Run(encoder);
            graph.EndFrame();
            const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
            ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
            // Output texel (2, 1) reads source texel (6, 1), inside the top-right quadrant.
            EXPECT_NEAR(rgba[(kSide + 2) * 4], kQuadrantLevels[1], 1);
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&quadrantsView);
            gpu.device->DestroyTexture(&quadrants);
            fxaa.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // FXAA's edge test and sub-pixel blend read back on 8 x 8 images, one draw each: a lone texel
    // whose luma differs from its field by less than the edge threshold as stored but by more
    // after the square root a linear target's luma takes is softened only on a linear (sRGB)
    // target; a lone bright texel is softened more with a larger sub-pixel amount.
    TEST(PostProcessFxaaVulkan, TheEdgeTestFollowsTheTargetsEncodingAndTheSubpixelAmount)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 8;
        // Levels 8 in 3: 0.0196 apart as stored (below the 0.0312 floor), 0.069 apart as square roots.
        auto faint = [](u32 x, u32 y) { return static_cast<u8>(x == 3 && y == 3 ? 8 : 3); };
        // A strong dot, 200 on 40, well above the edge threshold, so only the sub-pixel amount
        // decides how much it is softened.
        auto dot = [](u32 x, u32 y) { return static_cast<u8>(x == 3 && y == 3 ? 200 : 40); };
        using F = rhi::TextureFormat;
        // The level at texel `at` (x, y) after one FXAA draw of `pattern` into `format`.
        auto draw = [&](auto pattern, F format, f32 subpixel, u32 atX, u32 atY) -> i32 {
            // Stays -1 if the picture could not be read back. The lambda returns a value, so it
            // can use only EXPECT: gtest's ASSERT needs a function that returns nothing.
            i32 level = -1;
            // Each draw builds and releases its own pass, textures and graph, so nothing carries
            // over from one draw to the next and the format can change freely.
            post::FxaaPass fxaa(gpu.device, host.System(), 2);
            EXPECT_EQ(fxaa.Init(), core::ErrorCode::Ok);
            rhi::Texture* source = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* sourceView = gpu.MakeView(source);
            std::vector<u8> texels(kSide * kSide * 4);
            for (u32 y = 0; y < kSide; ++y)
                for (u32 x = 0; x < kSide; ++x)
                {
                    u8* t = &texels[(y * kSide + x) * 4];
                    t[0] = t[1] = t[2] = pattern(x, y);
                    t[3] = 255;
                }
            Upload(gpu, source, kSide, kSide, texels);
            rhi::Texture* output = gpu.MakeTexture(format, kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            {
                // The graph is kept in an inner block, so it is gone before the textures it
                // imported are destroyed.
                RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
                graph.BeginFrame(0);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                FxaaDeclare args;
                args.input = graph.ImportTexture("post.ldr", source, sourceView, u32(rhi::ResourceState::ShaderRead),
                                                 u32(rhi::ResourceState::ShaderRead));
                args.output = graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                args.clear = true;
                // The format does more than match the target: it decides whether FXAA treats its
                // input as linear or as already encoded, which is what the faint texel tests.
                args.format = static_cast<u32>(format);
                args.width = args.height = kSide;
                args.texelSize = core::Float2(1.0f / kSide, 1.0f / kSide);
                args.subpixel = subpixel;
                fxaa.Declare(graph, args);
                EXPECT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                if (rgba.size() == kSide * kSide * 4u)
                    level = rgba[(atY * kSide + atX) * 4];
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&sourceView);
            gpu.device->DestroyTexture(&source);
            fxaa.Release();
            return level;
        };
        // The faint texel as stored (sRGB-encoded on the sRGB target).
        const i32 linearFaint = draw(faint, F::RGBA8UnormSrgb, 0.75f, 3, 3);
        const i32 encodedFaint = draw(faint, F::RGBA8Unorm, 0.75f, 3, 3);
        // Left alone, level 8 would read back as 50 from the sRGB target. Softening mixes in the
        // surrounding 3 and darkens it, so it must fall below 47.
        EXPECT_LT(linearFaint, SrgbLevel(8.0 / 255.0) - 3) << "a linear target sees the texel and softens it";
        // On the plain target the bytes pass through unchanged, so an untouched texel still reads
        // 8.
        EXPECT_NEAR(encodedFaint, 8, 1) << "an encoded target's luma stays below the threshold";
        // With an amount of 0 the dot keeps more of its 200; with 1 it is pulled further towards
        // the 40 around it.
        const i32 sharp = draw(dot, F::RGBA8Unorm, 0.0f, 3, 3);
        const i32 soft = draw(dot, F::RGBA8Unorm, 1.0f, 3, 3);
        EXPECT_LT(soft, sharp - 3) << "more sub-pixel blend softens the lone texel more";
        // No inner scope is needed before this, as the draw lambda has already released all that
        // it made from the shader system.
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The MSAA resolve keeps the sample nearest the camera for every target: a 4x depth cleared to
    // 0.5 and a normal cleared to (0.1, 0.2), then one full-screen draw into sample 0 only at the
    // far plane (depth 0, reversed) with another normal, and into sample 0 of the albedo, velocity
    // and material. Every resolved target holds the cleared value of the three nearer samples
    // (one surface for all five), read back through view copies.
    TEST(PostProcessMsaaResolveVulkan, TheNearestSampleStandsForThePixel)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        constexpr u32 kSide = 4, kSamples = 4;
        using F = rhi::TextureFormat;
        {
            post::MsaaResolvePass resolve(gpu.device, host.System());
            ASSERT_EQ(resolve.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            // The far sample's writer: the debug blit's program showing a flat texel, into sample 0.
            rhi::Texture* far = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst);
            rhi::TextureView* farView = gpu.MakeView(far);
            // All bytes are 200, so the far sample gets 200 / 255 = 0.784 in each channel, clearly
            // different from the cleared values.
            ASSERT_NO_FATAL_FAILURE(Upload(gpu, far, kSide, kSide, std::vector<u8>(kSide * kSide * 4, 200)));
            rhi::BindGroupLayout* layout = nullptr;
            rhi::PipelineLayout* pipelineLayout = nullptr;
            ASSERT_TRUE(post::CreateLayouts(gpu.device, 1, 0, sizeof(post::DebugBlitConstants), "far.layout", &layout, &pipelineLayout, 1u));
            rhi::BindGroup* group = post::CreateBindGroup(gpu.device, layout, core::Span<rhi::TextureView* const>(&farView, 1),
                                                          core::Span<rhi::Sampler* const>(), "far.group");
            ASSERT_NE(group, nullptr);
            // The normal target's format. The writers for the other targets replace it below.
            const rhi::ColorTargetState target = post::ColorTarget(F::RG16Float);
            rhi::RenderPipelineDesc desc;
            desc.layout = pipelineLayout;
            desc.vertex = rhi::ShaderStageDesc{host.System()->GetShaderModule("debug_blit", 0, 0), rhi::StringView(), 0};
            desc.hasFragment = true;
            desc.fragment = rhi::ShaderStageDesc{host.System()->GetShaderModule("debug_blit", 1, 0), rhi::StringView(), 1};
            ASSERT_NE(desc.vertex.module, nullptr);
            ASSERT_NE(desc.fragment.module, nullptr);
            desc.colorTargets = core::Span<const rhi::ColorTargetState>(&target, 1);
            desc.topology = rhi::PrimitiveTopology::TriangleList;
            desc.depthClip = true;
            desc.hasDepthStencil = true;
            desc.depthStencil.format = F::Depth32Float;
            desc.depthStencil.depthTestEnable = true;
            desc.depthStencil.depthWriteEnable = true;
            // The far value 0 must overwrite the cleared 0.5, which a nearer-wins test would
            // refuse under reversed depth.
            desc.depthStencil.depthCompare = rhi::CompareFunction::Always;
            desc.sampleCount = kSamples;
            // Only bit 0 is set, so the draw covers the whole target but reaches only sample 0 of
            // each pixel. Samples 1 to 3 keep their cleared values.
            desc.sampleMask = 1u;
            desc.label = "far.writer";
            rhi::RenderPipeline* writer = nullptr;
            ASSERT_EQ(gpu.device->CreateRenderPipeline(desc, &writer), rhi::ErrorCode::Ok);
            // The far sample's albedo, velocity and material, written into sample 0 the same way (without depth:
            // the normal pass's depth already makes sample 0 the farthest).
            auto sampleZeroWriter = [&](F format, rhi::RenderPipeline** out) {
                // Copies the whole description, with its shaders, sample count and sample mask,
                // and changes only the target and the depth. The span points at a local, which is
                // enough because the pipeline is created before the lambda returns.
                rhi::RenderPipelineDesc plain = desc;
                const rhi::ColorTargetState plainTarget = post::ColorTarget(format);
                plain.colorTargets = core::Span<const rhi::ColorTargetState>(&plainTarget, 1);
                // The passes that use these pipelines have no depth attachment, so the pipelines
                // must not declare one.
                plain.hasDepthStencil = false;
                plain.label = "far.writer.plain";
                return gpu.device->CreateRenderPipeline(plain, out);
            };
            rhi::RenderPipeline* albedoWriter = nullptr;
            rhi::RenderPipeline* velocityWriter = nullptr;
            rhi::RenderPipeline* materialWriter = nullptr;
            ASSERT_EQ(sampleZeroWriter(F::RGBA8Unorm, &albedoWriter), rhi::ErrorCode::Ok);
            ASSERT_EQ(sampleZeroWriter(F::RG16Float, &velocityWriter), rhi::ErrorCode::Ok);
            ASSERT_EQ(sampleZeroWriter(F::RG8Unorm, &materialWriter), rhi::ErrorCode::Ok);
            // One output for each resolved target that is checked. Reading all of them as RGBA8
            // spares the test from decoding half floats.
            rhi::Texture* output = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            rhi::Texture* albedoOutput = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* albedoOutputView = gpu.MakeView(albedoOutput);
            rhi::Texture* velocityOutput = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* velocityOutputView = gpu.MakeView(velocityOutput);
            rhi::Texture* materialOutput = gpu.MakeTexture(F::RGBA8Unorm, kSide, kSide, 1, 1, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* materialOutputView = gpu.MakeView(materialOutput);
            {
                RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
                graph.BeginFrame(0);
                graph.SetReferenceSize(kSide, kSide);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // All five inputs of the resolve share the size and the sample count; only the
                // format and the usage differ.
                auto multisampled = [&](const char* name, F format, u32 usage) {
                    RenderGraphTextureDesc d(static_cast<u32>(format), kSide, kSide);
                    d.sampleCount = kSamples;
                    d.usage = usage;
                    return graph.CreateTexture(name, d);
                };
                ResolvedGBuffer in;
                in.normal = multisampled("forward.normal", F::RG16Float, rhi::TextureUsage::RenderTarget);
                in.velocity = multisampled("forward.velocity", F::RG16Float, rhi::TextureUsage::RenderTarget);
                in.material = multisampled("forward.material", F::RG8Unorm, rhi::TextureUsage::RenderTarget);
                in.albedo = multisampled("forward.albedo", F::RGBA8Unorm, rhi::TextureUsage::RenderTarget);
                in.depth = multisampled("forward.depth", F::Depth32Float, rhi::TextureUsage::DepthStencil);
                // Clears the three other colour targets in all four samples. Their zeros are the
                // values that the nearest samples hold in the end.
                graph.AddPass("forward.others", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, in.velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(1, in.material, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(2, in.albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
                    b.SetNeverCull();
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                post::DebugBlitConstants constants;
                constants.sourceSize[0] = constants.sourceSize[1] = static_cast<f32>(kSide);
                graph.AddPass("forward.normal", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    // After this pass, sample 0 holds (0.784, 0.784) at depth 0 and the other
                    // three (0.1, 0.2) at depth 0.5. An averaging resolve would give (0.784 + 3 x
                    // 0.1) / 4 = 0.27 in red, level 69, where the test expects 25 or 26.
                    b.SetColorAttachment(0, in.normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.1f, 0.2f, 0.0f, 0.0f});
                    b.SetDepthAttachment(in.depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.5f);
                    b.SetNeverCull();
                    b.SetExecute([&](rhi::RenderPassEncoder& pass) {
                        pass.setPipeline(writer);
                        pass.setBindGroup(0, group, {});
                        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(constants), &constants);
                        pass.draw(3, 1, 0, 0);
                    });
                });
                // Adds a pass that writes sample 0 of one target. The target is loaded and not
                // cleared, which keeps the zeros in the other samples.
                auto farSample = [&](const char* name, RenderGraphResource target, rhi::RenderPipeline* pipeline) {
                    graph.AddPass(name, RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.SetColorAttachment(0, target, rhi::LoadOp::Load, rhi::StoreOp::Store);
                        b.SetNeverCull();
                        // The pipeline is a parameter of the outer lambda and is gone by the time
                        // the graph runs this, so it is captured by value. The constants live in
                        // the enclosing block until after Execute and may be taken by reference.
                        b.SetExecute([&constants, pipeline, group](rhi::RenderPassEncoder& pass) {
                            pass.setPipeline(pipeline);
                            pass.setBindGroup(0, group, {});
                            pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(constants), &constants);
                            pass.draw(3, 1, 0, 0);
                        });
                    });
                };
                // Declared before the resolve, so the graph sees the far samples written before
                // the resolve reads them.
                farSample("far.albedo", in.albedo, albedoWriter);
                farSample("far.velocity", in.velocity, velocityWriter);
                farSample("far.material", in.material, materialWriter);
                // One call resolves all five targets. Depth picks the sample, and the checks below
                // show that the other targets follow the same choice.
                ResolvedGBuffer resolved = resolve.Declare(graph, in, static_cast<u32>(F::Depth32Float), kSide, kSide);
                ASSERT_TRUE(resolved.normal.IsValid());
                RenderGraphResource out = graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                RenderGraphResource albedoOut =
                    graph.ImportTexture("albedo.output", albedoOutput, albedoOutputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                RenderGraphResource velocityOut =
                    graph.ImportTexture("velocity.output", velocityOutput, velocityOutputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                RenderGraphResource materialOut =
                    graph.ImportTexture("material.output", materialOutput, materialOutputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                // Sources and targets are matched by index, so both lists must keep the same
                // order.
                const RenderGraphResource sources[4] = {resolved.normal, resolved.albedo, resolved.velocity, resolved.material};
                const RenderGraphResource targets[4] = {out, albedoOut, velocityOut, materialOut};
                for (u32 i = 0; i < 4; ++i)
                {
                    TonemapArgs copy = ToneMapInto(sources[i], targets[i], kSide, kSide, 0);
                    // A view copy passes the values through without exposure, curve or encoding,
                    // so the bytes can be compared with the plain value times 255.
                    copy.viewCopy = true;
                    // Four copies are declared within a single frame, each under a view index of
                    // its own.
                    copy.viewIndex = i;
                    ASSERT_TRUE(tonemap.DeclareArgs(graph, copy));
                }
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                const std::vector<u8> rgba = gpu.ReadTexture(output, 0, kSide, kSide);
                ASSERT_EQ(rgba.size(), kSide * kSide * 4u);
                // Texel (1, 1) stands for the picture; every pixel was written alike. 0.1 x 255 is
                // 25.5, and either neighbouring level passes.
                EXPECT_NEAR(rgba[(kSide + 1) * 4 + 0], 0.1 * 255.0, 1.0) << "the nearer samples' normal, not the far one's";
                EXPECT_NEAR(rgba[(kSide + 1) * 4 + 1], 0.2 * 255.0, 1.0);
                // The same surface's albedo, velocity and material: the nearer samples' cleared zeros, not the far 200.
                const std::vector<u8> albedo = gpu.ReadTexture(albedoOutput, 0, kSide, kSide);
                const std::vector<u8> velocity = gpu.ReadTexture(velocityOutput, 0, kSide, kSide);
                const std::vector<u8> material = gpu.ReadTexture(materialOutput, 0, kSide, kSide);
                ASSERT_EQ(albedo.size(), kSide * kSide * 4u);
                ASSERT_EQ(velocity.size(), kSide * kSide * 4u);
                ASSERT_EQ(material.size(), kSide * kSide * 4u);
                // The far sample would show up as about 200, and an average of the four samples as
                // 50, so a tolerance of one level tells the cases apart.
                EXPECT_NEAR(material[(kSide + 1) * 4 + 0], 0.0, 1.0) << "the nearer samples' material, not the far one's";
                EXPECT_NEAR(albedo[(kSide + 1) * 4 + 0], 0.0, 1.0) << "the nearer samples' albedo, not the far one's";
                EXPECT_NEAR(velocity[(kSide + 1) * 4 + 0], 0.0, 1.0) << "the nearer samples' velocity, not the far one's";
            }
            gpu.device->WaitIdle();
            gpu.device->DestroyRenderPipeline(&materialWriter);
            gpu.device->DestroyRenderPipeline(&velocityWriter);
            gpu.device->DestroyTextureView(&materialOutputView);
            gpu.device->DestroyTexture(&materialOutput);
            gpu.device->DestroyRenderPipeline(&albedoWriter);
            gpu.device->DestroyTextureView(&velocityOutputView);
            gpu.device->DestroyTexture(&velocityOutput);
            gpu.device->DestroyTextureView(&albedoOutputView);
            gpu.device->DestroyTexture(&albedoOutput);
            gpu.device->DestroyRenderPipeline(&writer);
            gpu.device->DestroyBindGroup(&group);
            // The layouts go after the pipelines and the bind group that were created with them.
            post::DestroyLayouts(gpu.device, layout, pipelineLayout);
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&farView);
            gpu.device->DestroyTexture(&far);
            tonemap.Release();
            resolve.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The flags follow the order of PostCase's fields: taa, fxaa, debugNormal, ao, ssr, ssgi.
    // PostFull thus has TAA, AO, SSR and SSGI on, and FXAA and the debug view off. The golden's
    // name becomes the test's name, so it may hold only letters and digits, as gtest requires, and
    // must be unique.
    INSTANTIATE_TEST_SUITE_P(Samples, PostProcessVulkan,
                             ::testing::Values(PostCase{"PostBloomExposure", 1}, PostCase{"PostBloomExposureMsaa", 4},
                                               PostCase{"PostFull", 1, true, false, false, true, true, true}, PostCase{"PostMsaaFxaa", 4, false, true},
                                               PostCase{"PostDebugNormal", 1, false, false, true}),
                             [](const ::testing::TestParamInfo<PostCase>& info) { return std::string(info.param.golden); });

    // Collects the log lines written while it exists. It registers its own address with the logger
    // and removes it again in the destructor, so it must not be copied or moved, and it has to
    // outlive the code whose lines are wanted.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel, core::StringView category, core::StringView message) override
        {
            // Built from pointer and length, since a string view need not end in a zero. The level
            // is dropped, so a line can be searched for by its text alone.
            lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // The render subsystem with the post-processing creators: every pass builds its programs on the
    // device, and the MSAA resolve pass raises the scene pass's sample ceiling to lavapipe's 4x.
    TEST(PostProcessSubsystemVulkan, EveryPassStartsAndTheResolveRaisesTheCeiling)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        // Starts from the default creators and adds the mesh rendering, then the post-processing.
        // Without the last step the slots checked below would have nothing to fill them.
        render::RenderCreators creators = render::DefaultRenderCreators();
        render::AddMeshRenderingCreators(creators);
        render::AddPostProcessCreators(creators);
        // Created before the subsystem, so the line that Init writes about the sample ceiling is
        // caught, and destroyed after it.
        LogLines log;
        {
            render::RenderSubsystem renderer(core::DefaultAllocator(), gpu.device, 2, &dataRoot, creators);
            renderer.Init();
            using S = render::RenderObjectSlot;
            // A slot that is null after Init means that its creator is missing or its pass failed
            // to start. The message gives the slot's number.
            for (S slot : {S::AutoExposure, S::Bloom, S::MsaaResolve, S::Taa, S::Fxaa, S::DebugBlit, S::Ao, S::Ssr, S::Ssgi})
                EXPECT_NE(renderer.PassObject(slot), nullptr) << static_cast<u32>(slot);
            // Asks the subsystem for the effect itself, while the log line checked below shows
            // why: the resolve pass came up and the device allows 4x.
            EXPECT_TRUE(renderer.SupportsMsaa(4));
            renderer.Deinit();
        }
        // The category, a colon and the message, put together as LogLines stores them. The whole
        // line is compared, so rewording the message in the subsystem means changing it here too.
        const std::string expected = "Render: scene-pass MSAA: resolve-pass=ok device-ceiling=4x";
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), expected), log.lines.end()) << expected;
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
