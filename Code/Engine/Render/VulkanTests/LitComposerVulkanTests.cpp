// The whole lighting set drawn through the render subsystem's frame composer on the CPU Vulkan
// driver with the validation layer on, with the creators the player installs: a red cube and a
// white sphere on a ground slab under a sun with cascaded shadows, a shadowed point light and a
// shadowed spot light, the procedural sky and its image-based lighting, a reflection probe around
// the objects, a decal on the ground and two sprites. The first frame captures the environment and
// the probe; the second only imports them and must look the same.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Golden.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Extract/SpriteExtract.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/ProjectedDecals.h"
#include "Render/Passes/ShadowMaps.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Render/Passes/SpriteRenderer.h"
#include "SceneSetup.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace render;
using namespace rendertest;

namespace
{
    // The stored golden image is compared at this size, so changing it calls for a new golden.
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 360;

    // The capture passes: the environment's faces, mips, irradiance and prefilter, the BRDF table
    // and the probe's blit and prefilter.
    u32 CapturePasses(const RenderGraph& graph)
    {
        // Tells the passes apart by the start of their names alone: rfind with position 0 can
        // match only at the first character, so "ibl." counts at the front of a name but not in
        // its middle. A capture pass named with another prefix would be missed.
        u32 count = 0;
        for (u32 i = 0; i < graph.PassCount(); ++i)
        {
            core::StringView view(graph.PassAt(i)->name);
            // Built from pointer and length, so the view does not have to end in a zero.
            std::string name(view.Data(), view.Size());
            if (name.rfind("ibl.", 0) == 0 || name.rfind("probes.", 0) == 0)
                ++count;
        }
        return count;
    }

    // The share of pixels of which some channel differs by more than `channel`.
    f64 DifferingShare(const std::vector<u8>& a, const std::vector<u8>& b, u32 channel)
    {
        // Expects two RGBA images of the same size. A pixel counts once however many of its
        // channels are off, and alpha is compared too. With `channel` at 4, a difference of 4
        // still passes and one of 5 marks the pixel.
        usize wrong = 0;
        for (usize p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
        {
            bool off = false;
            for (usize c = 0; c < 4; ++c)
                off = off || static_cast<u32>(std::abs(static_cast<int>(a[p + c]) - static_cast<int>(b[p + c]))) > channel;
            wrong += off ? 1 : 0;
        }
        // Divides by the number of pixels. An empty image gives 0 / 0, which is not a number and
        // fails the comparison made with the result.
        return static_cast<f64>(wrong) / static_cast<f64>(a.size() / 4);
    }

    // The mean of the colour channels over the image, 0 to 255.
    f64 MeanLevel(const std::vector<u8>& image)
    {
        // Alpha is left out: each pixel adds three values to the sum and three to the count, so a
        // single pixel of (30, 60, 90) gives 60. An empty image gives 0.
        f64 sum = 0.0;
        usize count = 0;
        for (usize p = 0; p + 3 < image.size(); p += 4, count += 3)
            sum += image[p] + image[p + 1] + image[p + 2];
        return count > 0 ? sum / static_cast<f64>(count) : 0.0;
    }

    TEST(LitComposerVulkan, ShadowsSkyLightingProbeDecalAndSpritesMatchTheGoldenAndTheNextFrameCapturesNothing)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        // The player's creators.
        RenderCreators creators = DefaultRenderCreators();
        // Each call adds to the same set, which the subsystem receives in its constructor, so all
        // of them have to run before it is made. The slot check further down shows whether every
        // object the scene needs was created.
        AddMeshRenderingCreators(creators);
        AddSpriteRendererCreator(creators);
        AddDecalCreator(creators);
        AddLightingCreators(creators);
        // The third frame is drawn at EV +2.
        std::vector<u8> images[3];
        // Declared outside the renderer's scope, so the images and counts are still there for the
        // checks that run after everything is torn down.
        u32 captures[3] = {0, 0, 0};
        {
            RenderSubsystem renderer(core::DefaultAllocator(), gpu.device, 2, &dataRoot, creators);
            renderer.Init();
            ASSERT_TRUE(renderer.HasComposer());
            using S = RenderObjectSlot;
            for (S slot : {S::MeshRenderer, S::SpriteRenderer, S::Decals, S::ShadowResources, S::ClusteredLights, S::ImageBasedLighting,
                           S::ReflectionProbes, S::Sky})
                ASSERT_NE(renderer.PassObject(slot), nullptr) << static_cast<u32>(slot);
            // The cast has no check at run time; it relies on the installed creators having made a
            // SceneFrameComposer.
            auto* composer = static_cast<SceneFrameComposer*>(renderer.Composer());
            // Each item carries the id of the renderer that is to draw it, so the ids are fetched
            // once here and written into every mesh and sprite item.
            const u16 meshId = renderer.PassObject(S::MeshRenderer)->AsSceneRenderer()->Id();
            const u16 spriteId = renderer.PassObject(S::SpriteRenderer)->AsSceneRenderer()->Id();

            // A white texture for the sprites and the decal.
            rhi::Texture* white = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 4, 4, 1, 1,
                                                  rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled);
            rhi::TextureView* whiteView = gpu.MakeView(white);
            {
                // The white texture is cleared in a submission of its own, ahead of the first
                // frame. Sprites and decal hold only its view, so it has to be filled and in
                // ShaderRead by the time they sample it.
                rhi::CommandEncoder* encoder = gpu.Begin();
                Transition(encoder, white, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
                rhi::RenderPassDesc clear;
                clear.colorAttachmentCount = 1;
                clear.colorAttachments[0].view = whiteView;
                clear.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
                clear.colorAttachments[0].storeOp = rhi::StoreOp::Store;
                for (f32& c : clear.colorAttachments[0].clearColor)
                    c = 1.0f;
                rhi::RenderPassEncoder* pass = encoder->beginRenderPass(clear);
                ASSERT_NE(pass, nullptr);
                // The pass ends without a draw: the clear on load writes the white.
                pass->End();
                Transition(encoder, white, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
                gpu.Run(encoder);
            }

            assets::StaticMesh cube, sphere;
            MakeCube(cube);
            MakeSphere(sphere, 16, 24);
            // The frame's items store raw pointers taken with Get(), so these references and the
            // meshes above have to outlive the loop.
            core::Ref<materials::Material> red =
                materials::BuildPbrTemplate("red", core::Color(0.8f, 0.2f, 0.15f, 1.0f), 0.0f, 0.6f, "forward");
            core::Ref<materials::Material> white_ =
                materials::BuildPbrTemplate("white", core::Color(0.95f, 0.95f, 0.95f, 1.0f), 0.0f, 0.2f, "forward");
            core::Ref<materials::Material> grey =
                materials::BuildPbrTemplate("grey", core::Color(0.6f, 0.6f, 0.6f, 1.0f), 0.0f, 0.7f, "forward");

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            ExtractFrame frame(core::DefaultAllocator());
            CameraView camera;
            // The eye point is written in three places, here, in LookAt and in SetCameraPosition
            // inside the loop, and they have to agree. The fourth component repeats the
            // projection's far plane of 100.
            camera.position = core::Float4(0.0f, 1.8f, 5.5f, 100.0f);
            camera.view = core::Float4x4::LookAt({0.0f, 1.8f, 5.5f}, {0.0f, 0.3f, 0.0f}, {0.0f, 1.0f, 0.0f});
            camera.projection = PerspectiveProjection(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);

            // Frame 0 captures the environment and the probe, frame 1 draws the same scene from
            // what was captured, and frame 2 changes nothing but the exposure.
            for (u32 f = 0; f < 3; ++f)
            {
                // The frame is emptied and filled again with the same values each time, so a
                // difference between the first two images cannot come from the input.
                frame.Reset();
                frame.SetSceneId(1);
                frame.SetCameraPosition(core::Float3(0.0f, 1.8f, 5.5f));
                frame.SetAmbient(0.02f, 0.02f, 0.025f);
                struct Mesh
                {
                    const assets::StaticMesh* mesh;
                    const materials::Material* material;
                    core::Float4x4 transform;
                    f32 radius;
                };
                // The last number is the radius of a sphere around the mesh and must not be too
                // small. For a one-unit cube scaled to 10 by 0.2 by 9 half the diagonal is about
                // 6.73, so 7 holds it; for the unscaled cube it is 0.87, within 0.9.
                const Mesh meshes[3] = {{&cube, grey.Get(), Placed(0.0f, -0.6f, -1.0f, 10.0f, 0.2f, 9.0f), 7.0f},
                                        {&cube, red.Get(), Placed(-0.9f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f), 0.9f},
                                        {&sphere, white_.Get(), Placed(0.9f, 0.1f, 0.0f, 1.0f, 1.0f, 1.0f), 0.6f}};
                for (u32 i = 0; i < 3; ++i)
                {
                    RenderItem* item = frame.NewItem();
                    ASSERT_NE(item, nullptr);
                    item->phase = kPhaseOpaque;
                    item->rendererId = meshId;
                    item->mesh = meshes[i].mesh;
                    item->material = meshes[i].material;
                    item->transform = meshes[i].transform;
                    // Elements 12 to 14 of the matrix hold the translation, so the bounds follow
                    // the mesh if it is moved.
                    item->boundsCenter = core::Float3(meshes[i].transform.m[12], meshes[i].transform.m[13], meshes[i].transform.m[14]);
                    item->boundsRadius = meshes[i].radius;
                    // Counted from 1, so each mesh has its own non-zero key and entity; the
                    // sprites use 10 and 11 and do not collide with them.
                    item->stateKey = i + 1;
                    item->entity = i + 1;
                    frame.AddItem(item);
                }
                // Two camera-facing sprites behind the objects, one green, one magenta.
                const core::Float3 spriteAt[2] = {{-2.6f, 1.2f, -1.5f}, {2.6f, 1.2f, -1.5f}};
                const core::Float4 spriteTint[2] = {{0.1f, 0.9f, 0.2f, 1.0f}, {0.9f, 0.1f, 0.8f, 1.0f}};
                for (u32 i = 0; i < 2; ++i)
                {
                    // Built in memory taken from the frame, so there is no delete to match it, and
                    // the pointer must not be kept beyond the next frame.Reset().
                    auto* sprite = new (frame.Allocate(sizeof(SpriteItem), 8)) SpriteItem();
                    sprite->rendererId = spriteId;
                    sprite->boundsCenter = spriteAt[i];
                    // Half the diagonal of a 0.8 by 0.8 square is about 0.57, so 0.6 encloses the
                    // sprite whichever way it turns.
                    sprite->boundsRadius = 0.6f;
                    sprite->size = core::Float2(0.8f, 0.8f);
                    sprite->tint = spriteTint[i];
                    sprite->entity = 10 + i;
                    sprite->texture = whiteView;
                    // The frame's list takes RenderItem pointers, so the sprite goes in under that
                    // type; its rendererId leads it back to the sprite renderer, which knows what
                    // it really is.
                    frame.AddItem(reinterpret_cast<RenderItem*>(sprite));
                }

                // The sun with its cascades.
                LightRecord sun;
                sun.direction = core::Float3::Normalized(core::Float3(-0.5f, -1.0f, -0.6f));
                sun.intensity = 2.0f;
                sun.type = 0.0f;
                frame.AddLight(sun);
                SunShadow sunShadow;
                // Copied from the light record, so the cascades are laid out along the direction
                // the sun shines in.
                sunShadow.sunDirection = sun.direction;
                sunShadow.hasSun = true;
                frame.SetSunShadow(sunShadow);
                // A warm point light low left of the cube (six shadow slots), throwing the cube's
                // shadow across the gap to the sphere, and a cold spot light high behind the
                // sphere pointing at the ground before it (the seventh), throwing the sphere's
                // shadow towards the camera.
                LightRecord lamp;
                lamp.position = core::Float3(-2.2f, 0.25f, 0.2f);
                lamp.range = 4.0f;
                lamp.color = core::Float3(1.0f, 0.6f, 0.25f);
                lamp.intensity = 8.0f;
                lamp.type = 1.0f;
                // The lamp's first slot. A point light needs six, one for each cube face, so it
                // takes 0 to 5.
                lamp.shadowSlot = 0.0f;
                frame.AddLight(lamp);
                LightRecord spot;
                spot.position = core::Float3(1.5f, 2.4f, -1.4f);
                spot.range = 6.0f;
                spot.color = core::Float3(0.3f, 0.6f, 1.0f);
                spot.intensity = 16.0f;
                // Aims from (1.5, 2.4, -1.4) at (1.0, -0.5, 0.7), on top of the slab. The distance
                // is about 3.6, well within the range of 6.
                spot.direction = core::Float3::Normalized(core::Float3(-0.5f, -2.9f, 2.1f));
                spot.type = 2.0f;
                spot.cosInner = std::cos(0.35f);
                spot.cosOuter = std::cos(0.55f);
                // The first slot after the lamp's six. This number depends on the order of the two
                // shadow requests below: with the spot's request first, the spot would own slot 0
                // and the lamp would start at 1.
                spot.shadowSlot = 6.0f;
                frame.AddLight(spot);
                // Position and range are taken from the light itself, so the shadow is rendered
                // from the place the light shines from.
                ShadowRequest lampShadow;
                lampShadow.type = 1;
                lampShadow.position = lamp.position;
                lampShadow.range = lamp.range;
                lampShadow.normalBias = 0.02f;
                lampShadow.depthBias = 0.0015f;
                frame.AddShadowRequest(lampShadow);
                ShadowRequest spotShadow;
                spotShadow.type = 2;
                spotShadow.position = spot.position;
                spotShadow.direction = spot.direction;
                spotShadow.range = spot.range;
                // The request takes the angle in radians, while the light record above holds its
                // cosine; both have to describe the same cone of 0.55.
                spotShadow.outerAngle = 0.55f;
                spotShadow.normalBias = 0.02f;
                spotShadow.depthBias = 0.0015f;
                frame.AddShadowRequest(spotShadow);

                // The procedural sky lights the scene through its environment.
                SkyRecord sky;
                sky.skyMode = 0;
                sky.iblDiffuseIntensity = 0.6f;
                sky.iblSpecularIntensity = 0.6f;
                frame.SetSky(sky);
                // A probe around the cube and the sphere.
                ProbeRecord probe;
                // Id, position and size are the same in each frame, so the second frame has no
                // reason to capture the probe again.
                probe.id = 1;
                probe.position = core::Float3(0.0f, 0.5f, 0.0f);
                probe.halfExtents = core::Float3(3.0f, 1.5f, 3.0f);
                frame.AddProbe(probe);
                // An orange decal on the ground in front of the objects: the box's z axis (the
                // one it projects along) turned up, 1.6 wide, 1.2 deep, 0.6 through the ground.
                DecalRecord decal;
                // The y and z scales are 0 on purpose: the next two lines fill in those axes,
                // already rotated.
                decal.transform = Placed(0.0f, -0.5f, 1.6f, 1.6f, 0.0f, 0.0f);
                // Elements 4 to 6 are the box's y axis, which becomes (0, 0, -1.2). With z at (0,
                // 0.6, 0) the minus sign keeps the axes right-handed, as x cross y then points up;
                // a plus would mirror the box. Centred at y = -0.5, the box reaches from -0.8 to
                // -0.2 and so cuts through the slab's top.
                decal.transform.m[6] = -1.2f;
                decal.transform.m[9] = 0.6f;
                decal.color = core::Float4(1.0f, 0.35f, 0.0f, 1.0f);
                decal.texture = whiteView;
                frame.AddDecal(decal);

                RenderViewDesc desc;
                desc.clearColor = core::Float4(0.0f, 0.0f, 0.0f, 1.0f);
                desc.cullingEnabled = false;
                desc.post.bloomEnabled = false;
                // Two stops up scale the light by 2^2 = 4. The tone curve compresses bright
                // values, so the mean level of the picture rises by much less than that, and the
                // check at the end asks for a factor of 1.25 only.
                desc.post.exposure = ExposureScaleFromEv(f == 2 ? 2.0f : 0.0f);
                desc.output.texture = output;
                // The states form a chain: the transition below brings the output into
                // RenderTarget, the composer leaves it in CopySrc for the readback, and the next
                // frame starts its transition from CopySrc.
                desc.output.stateBefore = rhi::ResourceState::RenderTarget;
                desc.output.stateAfter = rhi::ResourceState::CopySrc;
                desc.viewKey = 1;
                desc.historyId = 1;
                desc.isMainView = true;
                ComposerView view;
                // The view holds the addresses of the frame, the camera and this iteration's desc,
                // so they have to stay in place until the frame has been composed.
                view.frame = &frame;
                view.camera = &camera;
                view.desc = &desc;
                view.target = outputView;
                view.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                view.width = kWidth;
                view.height = kHeight;

                rhi::CommandEncoder* encoder = gpu.Begin();
                // A new texture has no contents and no known state, so the first frame starts from
                // Undefined.
                Transition(encoder, output, f == 0 ? rhi::ResourceState::Undefined : rhi::ResourceState::CopySrc,
                           rhi::ResourceState::RenderTarget);
                // The subsystem was made for two frames in flight, so the index runs 0, 1, 0 and
                // the third frame takes up the first one's resources again.
                renderer.Begin(encoder, f % 2);
                composer->AddView(view);
                renderer.Compose();
                // Counted after Compose has built the graph and before EndFrame closes the frame.
                captures[f] = CapturePasses(composer->Graph());
                gpu.Run(encoder);
                images[f] = gpu.ReadTexture(output, 0, kWidth, kHeight);
                renderer.EndFrame();
            }
            // Nothing may be destroyed while the GPU still uses it. Views go before their
            // textures, and the subsystem is shut down last.
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            gpu.device->DestroyTextureView(&whiteView);
            gpu.device->DestroyTexture(&white);
            renderer.Deinit();
        }
        // Gives the next check its meaning: a count of 0 in the second frame proves reuse only if
        // the same count found passes in the first.
        EXPECT_GT(captures[0], 0u) << "the first frame captures the environment and the probe";
        EXPECT_EQ(captures[1], 0u) << "the second frame only imports them";
        rendertest::GoldenTolerance tolerance;
        tolerance.channel = 4;
        // Half a percent of 230400 pixels, so up to 1152 may be off by more than 4 levels. The
        // same limits serve for the two frames against each other and for each against the golden.
        tolerance.pixelFraction = 0.005;
        EXPECT_LE(DifferingShare(images[0], images[1], tolerance.channel), tolerance.pixelFraction) << "the two frames differ";
        // The third frame is left out, since its exposure makes it differ from the golden by
        // design.
        for (u32 f = 0; f < 2; ++f)
        {
            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("LitComposerScene", images[f], kWidth, kHeight, message, tolerance))
                << "frame " << f << ": " << message;
        }
        // EV +2 multiplies the scene's light by four before the tone curve: the picture is brighter.
        EXPECT_GT(MeanLevel(images[2]), MeanLevel(images[0]) * 1.25) << "EV +2 against EV 0";
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
