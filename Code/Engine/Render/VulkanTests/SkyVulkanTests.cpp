// The sky pass on the CPU Vulkan driver: the background's velocity that it writes for TAA, read
// back from the velocity target, against the motion the forward pass's convention gives (uv
// units, current minus previous, both jitters taken out); and its colour: the environment by the
// background intensity, with the sun's disc by the sun's intensity.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/RenderView.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/EnvironmentSky.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace render;

namespace
{
    // The view is small because each measured pixel is checked on the CPU; its aspect of 2 also
    // goes into the camera's projection.
    constexpr u32 kWidth = 64;
    constexpr u32 kHeight = 32;

    // Decodes an IEEE half: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3800 has exponent 14
    // and mantissa 0, which gives 1024 * 2^(14 - 25) = 0.5.
    f32 HalfToFloat(u16 h)
    {
        u32 sign = (h >> 15) & 1u, exponent = (h >> 10) & 31u, mantissa = h & 1023u;
        // Exponent 0 marks zero and the subnormals, which have no implicit leading bit. The other
        // exponents add it as 1024, and 25 is the bias of 15 plus the 10 mantissa bits.
        f32 magnitude = exponent == 0 ? std::ldexp(static_cast<f32>(mantissa), -24)
                                      : std::ldexp(static_cast<f32>(mantissa | 1024u), static_cast<i32>(exponent) - 25);
        return sign != 0 ? -magnitude : magnitude;
    }

    // Row vector times matrix, as the programs multiply.
    core::Float4 Transform(const core::Float4x4& m, core::Float4 v)
    {
        // With row vectors the translation sits in elements 12 to 14 and is weighted by v.w, so a
        // w of 0 transforms a pure direction.
        const f32 in[4] = {v.x, v.y, v.z, v.w};
        f32 out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (u32 j = 0; j < 4; ++j)
            for (u32 i = 0; i < 4; ++i)
                out[j] += in[i] * m.m[i * 4 + j];
        return core::Float4(out[0], out[1], out[2], out[3]);
    }

    // The view-projection of a camera at (0, 1, 0) looking slightly upwards. Yaw 0 looks along (0,
    // 0.2, -1) and a positive yaw turns it towards +x; zero jitters give the unjittered matrix.
    core::Float4x4 Camera(f32 yaw, f32 jitterX, f32 jitterY)
    {
        core::Float3 eye(0.0f, 1.0f, 0.0f);
        core::Float3 forward(std::sin(yaw), 0.2f, -std::cos(yaw));
        core::Float4x4 projection =
            core::Float4x4::Perspective(1.0f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
        // The jitter goes into the projection before the view is multiplied in, so it shifts the
        // image on screen without moving the camera.
        RenderView::JitterProjection(projection, jitterX, jitterY);
        return core::Float4x4::Mul(core::Float4x4::LookAt(eye, core::Float3::Add(eye, forward), {0.0f, 1.0f, 0.0f}), projection);
    }

    // One case of camera movement. `current` carries no jitter while `previous` already contains
    // `previousJitter`; mixing this up would put a constant offset into the expected motion.
    struct Motion
    {
        const char* name;
        core::Float4x4 current;  // unjittered
        core::Float4x4 previous; // as the composer hands it: last frame's, jittered
        core::Float2 jitter;
        core::Float2 previousJitter;
        bool still;
    };

    // What a draw reads back and the environment's values it is given.
    struct SkyLook
    {
        bool colour = false; // the colour's red and green instead of the velocity
        f32 background = 1.0f;
        f32 sun = 1.0f;
        f32 sunSize = 0.5f; // degrees
        core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
    };

    // The sky's velocity over the view, as (u, v) per pixel (or its colour's red and green).
    std::vector<f32> DrawVelocity(vktest::Gpu& gpu, shaders::ShaderSystemHost& host, const Motion& motion, const SkyLook& look = SkyLook())
    {
        std::vector<f32> velocity;
        // The passes and the target are made anew on each call, so that nothing but the shader
        // host carries over from one look to the next.
        ImageBasedLighting ibl(gpu.device, host.System());
        EnvironmentSky sky(gpu.device, host.System(), 1);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a function
        // that returns void.
        EXPECT_EQ(ibl.Init(), core::ErrorCode::Ok);
        EXPECT_EQ(sky.Init(), core::ErrorCode::Ok);
        // Two half floats a pixel, the velocity's own format; CopySrc is needed for the read-back.
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RG16Float, kWidth, kHeight, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        rhi::TextureView* targetView = gpu.MakeView(target);
        {
            ExtractFrame scene(core::DefaultAllocator());
            scene.SetSceneId(1);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 1);
            graph.BeginFrame(0);
            graph.SetReferenceSize(kWidth, kHeight);
            rhi::CommandEncoder* encoder = gpu.Begin();
            ibl.Prepare(encoder);
            ibl.BuildPipelines(graph);
            // The environment is declared with a fixed sun pointing straight down, whatever the
            // look says. Pictures of different looks therefore differ only through the values
            // handed to the sky below.
            const IblEnvironment* environment = ibl.Declare(scene, nullptr, core::Float3(0.0f, -1.0f, 0.0f), graph);
            EXPECT_NE(environment, nullptr);
            RenderGraphTextureDesc colorDesc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), kWidth, kHeight);
            colorDesc.usage = rhi::TextureUsage::RenderTarget;
            RenderGraphTextureDesc depthDesc(static_cast<u32>(rhi::TextureFormat::Depth32Float), kWidth, kHeight);
            depthDesc.usage = rhi::TextureUsage::DepthStencil;
            // The colour is read back through a two-channel target of the velocity's format.
            if (look.colour)
                colorDesc.format = static_cast<u32>(rhi::TextureFormat::RG16Float);
            // The one texture that is read back takes the place of either the colour or the
            // velocity; the other becomes a transient of the graph. CopySrc is the state
            // ReadTexture copies from.
            RenderGraphResource read =
                graph.ImportTexture(look.colour ? "forward.hdr" : "forward.velocity", target, targetView, u32(rhi::ResourceState::CopySrc), std::nullopt);
            RenderGraphResource color = look.colour ? read : graph.CreateTexture("forward.hdr", colorDesc);
            RenderGraphResource depth = graph.CreateTexture("forward.depth", depthDesc);
            RenderGraphTextureDesc velocityDesc(static_cast<u32>(rhi::TextureFormat::RG16Float), kWidth, kHeight);
            velocityDesc.usage = rhi::TextureUsage::RenderTarget;
            RenderGraphResource out = look.colour ? graph.CreateTexture("forward.velocity", velocityDesc) : read;
            // The opaque pass that drew nothing: far depth everywhere, no motion.
            graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, color, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
                b.SetColorAttachment(1, out, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                // Depth is reversed here, with 0 as the far plane. Clearing to 0 leaves each pixel
                // as background, so the sky covers the whole view.
                b.SetDepthAttachment(depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                b.SetSideEffects();
                b.SetExecute([](rhi::RenderPassEncoder&) {});
            });
            SkyDeclare args;
            args.color = color;
            args.velocity = out;
            args.depth = depth;
            // Taken from the descriptor, which was switched to RG16Float for a colour read-back,
            // so that the format given to the sky matches the attachment.
            args.colorFormat = colorDesc.format;
            args.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
            // The unjittered matrix is inverted, and the jitter travels separately in `jitter`.
            // The previous matrix is passed as it is, jitter included, with `previousJitter`
            // beside it.
            args.inverseViewProjection = core::Float4x4::Inverse(motion.current);
            args.previousViewProjection = motion.previous;
            args.jitter = motion.jitter;
            args.previousJitter = motion.previousJitter;
            args.cameraPosition = core::Float3(0.0f, 1.0f, 0.0f);
            args.width = kWidth;
            args.height = kHeight;
            args.environment = environment;
            args.backgroundIntensity = look.background;
            args.sunIntensity = look.sun;
            args.sunAngularSize = look.sunSize;
            args.sunDirection = look.sunDirection;
            sky.Declare(graph, args);
            EXPECT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
            gpu.Run(encoder);
            graph.EndFrame();
        }
        // Read only after the commands ran and the graph's frame ended: 64 * 32 pixels of 4 bytes,
        // which become 4096 floats.
        std::vector<u8> bytes = gpu.ReadTexture(target, 0, kWidth, kHeight);
        velocity.resize(bytes.size() / 2);
        for (usize i = 0; i < velocity.size(); ++i)
        {
            u16 half;
            // Copied rather than cast, since a byte buffer may not be read through a u16 pointer.
            std::memcpy(&half, bytes.data() + 2 * i, 2);
            velocity[i] = HalfToFloat(half);
        }
        // The device must be idle before the target and the passes' own resources are released.
        gpu.device->WaitIdle();
        gpu.device->DestroyTextureView(&targetView);
        gpu.device->DestroyTexture(&target);
        sky.Release();
        ibl.ReleaseAll();
        return velocity;
    }

    // Recomputes the expected motion on the CPU and compares it with what the sky wrote, once for
    // a camera at rest and once for one that turned.
    TEST(SkyVulkan, TheBackgroundsVelocityIsTheCamerasTurnWithTheJittersTakenOut)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        // Offsets in clip units, where a pixel is 2 / kWidth wide: 0.6 / 64 is 0.3 of a pixel. The
        // two frames differ by 1.1 / 64 in x, about 0.0086 in uv, so a jitter left in the velocity
        // would exceed the tolerance of 2e-4 many times over.
        const core::Float2 jitter(0.6f / kWidth, -0.4f / kHeight), previousJitter(-0.5f / kWidth, 0.7f / kHeight);
        const Motion motions[] = {
            {"a still camera under jitter", Camera(0.0f, 0.0f, 0.0f), Camera(0.0f, previousJitter.x, previousJitter.y), jitter,
             previousJitter, true},
            {"a camera turned since last frame", Camera(0.0f, 0.0f, 0.0f), Camera(0.05f, previousJitter.x, previousJitter.y), jitter,
             previousJitter, false},
        };
        for (const Motion& motion : motions)
        {
            SCOPED_TRACE(motion.name);
            std::vector<f32> velocity = DrawVelocity(gpu, host, motion);
            ASSERT_EQ(velocity.size(), 2u * kWidth * kHeight);
            // Every pixel: where its unjittered direction was on last frame's unjittered screen.
            core::Float4x4 inverse = core::Float4x4::Inverse(motion.current);
            f32 worst = 0.0f;
            // Steps of 3 in both directions sample 22 columns by 11 rows.
            for (u32 y = 0; y < kHeight; y += 3)
                for (u32 x = 0; x < kWidth; x += 3)
                {
                    // The pixel's centre in clip units, y pointing up, with this frame's jitter
                    // taken out. For x = 33 that is 2 * 33.5 / 64 - 1 + 0.6 / 64 = 0.05625.
                    core::Float2 ndc((2.0f * (static_cast<f32>(x) + 0.5f) / kWidth - 1.0f) + motion.jitter.x,
                                     (1.0f - 2.0f * (static_cast<f32>(y) + 0.5f) / kHeight) + motion.jitter.y);
                    // Unprojects at depth 1, the near plane under reversed depth. The far plane
                    // would serve less well, as its points lie much further out and lose
                    // precision.
                    core::Float4 nearPoint = Transform(inverse, core::Float4(ndc.x, ndc.y, 1.0f, 1.0f));
                    // The eye at (0, 1, 0) is subtracted to get a direction, hence the 1.0 in y
                    // alone; it must follow the eye set in Camera.
                    core::Float3 d(nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w - 1.0f, nearPoint.z / nearPoint.w);
                    // A w of 0 drops the translation, so the background counts as infinitely far
                    // away and only the camera's turn moves it.
                    core::Float4 clip = Transform(motion.previous, core::Float4(d.x, d.y, d.z, 0.0f));
                    f32 px = clip.x / clip.w + motion.previousJitter.x, py = clip.y / clip.w + motion.previousJitter.y;
                    // Clip units span 2 where uv spans 1, hence the half; v runs downwards, hence
                    // its minus sign. A point that moved from 0.1 to 0.3 in clip x has u = 0.1.
                    f32 u = (ndc.x - px) * 0.5f, v = (ndc.y - py) * -0.5f;
                    const f32* got = &velocity[2 * (y * kWidth + x)];
                    worst = std::fmax(worst, std::fmax(std::fabs(got[0] - u), std::fabs(got[1] - v)));
                }
            // Half floats of motions up to about 0.05 uv.
            EXPECT_LT(worst, 2e-4f);
            // An error shared by the shader and the CPU formula would pass the comparison above,
            // so the still camera is also checked against plain zero.
            if (motion.still)
            {
                f32 largest = 0.0f;
                for (f32 value : velocity)
                    largest = std::fmax(largest, std::fabs(value));
                EXPECT_LT(largest, 2e-4f) << "a still background does not move";
            }
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The colour read back: the environment scaled by the background intensity everywhere, and a
    // sun disc in the middle of the view whose light (over the background) follows the sun's
    // intensity and is gone at intensity 0.
    TEST(SkyVulkan, TheBackgroundFollowsItsIntensityAndTheSunDiscItsOwn)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        // Both matrices are equal and the jitters are zero, so no motion plays a part in the
        // colour pictures.
        const Motion still{"still", Camera(0.0f, 0.0f, 0.0f), Camera(0.0f, 0.0f, 0.0f), {}, {}, true};
        // The sun straight ahead of the camera (Camera looks along (0, 0.2, -1)), 10 degrees across.
        SkyLook look;
        look.colour = true;
        look.sunSize = 10.0f;
        // The direction in which the light travels, so it is the reverse of the camera's forward
        // and puts the disc in the centre.
        look.sunDirection = core::Float3(0.0f, -0.2f, 1.0f);
        // Intensity 0 gives the environment without a disc, the base that the other three pictures
        // are compared with.
        look.sun = 0.0f;
        const std::vector<f32> plain = DrawVelocity(gpu, host, still, look);
        look.background = 0.25f;
        const std::vector<f32> dim = DrawVelocity(gpu, host, still, look);
        // Back to full background before the sun is turned on, so that subtracting `plain` leaves
        // the disc alone.
        look.background = 1.0f;
        look.sun = 1.0f;
        const std::vector<f32> sun = DrawVelocity(gpu, host, still, look);
        look.sun = 2.0f;
        const std::vector<f32> brighter = DrawVelocity(gpu, host, still, look);
        ASSERT_EQ(plain.size(), 2u * kWidth * kHeight);
        ASSERT_EQ(dim.size(), plain.size());
        ASSERT_EQ(sun.size(), plain.size());
        ASSERT_EQ(brighter.size(), plain.size());
        f32 worst = 0.0f;
        for (usize i = 0; i < plain.size(); ++i)
        {
            // Guards the division below: a black background would make the ratio meaningless. The
            // index runs over red and green alike.
            ASSERT_GT(plain[i], 1e-3f) << i;
            worst = std::fmax(worst, std::fabs(dim[i] / plain[i] - 0.25f));
        }
        EXPECT_LT(worst, 2e-3f) << "the background scales by its intensity";
        // The red value of pixel (32, 16): 2 * (16 * 64 + 32) = 2112. Its centre lies half a pixel
        // off the view's axis, well inside a disc 10 degrees across.
        const usize middle = 2 * (kHeight / 2 * kWidth + kWidth / 2);
        const f32 disc = sun[middle] - plain[middle];
        EXPECT_GT(disc, 1.0f) << "a sun disc in the middle of the view";
        // Doubling the sun must double the added light and leave the background alone. Scaling the
        // whole pixel instead would add the background a second time.
        EXPECT_NEAR(brighter[middle] - plain[middle], 2.0f * disc, 0.01f * disc) << "the disc scales by the sun's intensity";
        // Index 0 is the red value of a corner pixel, which the disc does not reach; a sun that
        // lit the whole sky would fail here.
        EXPECT_NEAR(sun[0], plain[0], 1e-3f * plain[0]) << "no disc in the corner";
        host.Shutdown();
        // Counted after the host's shutdown, so that errors from releasing its objects are seen
        // too.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
