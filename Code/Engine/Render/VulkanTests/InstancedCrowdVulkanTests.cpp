// An animated instanced crowd on the CPU Vulkan driver: a set of skinned cubes whose palette the
// animation module samples for two clips, extracted as the player extracts it and drawn by the
// mesh renderer. The palette is a heap array of exactly clips x poses x bones matrices, so an
// upload that reads past it stops the address sanitizer.
#include "Animation/AnimationClip.h"
#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/Skeleton.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/InstancedExtract.h"
#include "SceneSetup.h"
#include "Scene/Scene.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

using namespace render;
using namespace rendertest;

namespace
{
    constexpr u32 kWidth = 320;
    constexpr u32 kHeight = 180;
    constexpr u32 kBones = 3;
    constexpr u32 kPosesPerClip = 4;
    // Blue is well above red here, while the paint is the reverse. The pixel checks at the end of
    // the test tell crowd from background by that alone.
    const f32 kClear[4] = {0.25f, 0.35f, 0.55f, 1.0f};

    // Three bones stacked 0.5 apart.
    core::Ref<animation::Skeleton> Chain()
    {
        // Builds the skeleton in two steps: first every bone's name, parent and bind pose, then
        // the data derived from them.
        core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        skeleton->Reset(static_cast<i32>(kBones));
        const char* names[] = {"Root", "Middle", "Tip"};
        for (i32 i = 0; i < static_cast<i32>(kBones); ++i)
        {
            animation::Bone* bone = skeleton->Bone(i);
            bone->name = core::StringView(names[i]);
            // Each bone hangs on the one before it, so parents come before their children; the
            // root gets -1, meaning no parent.
            bone->parent = i - 1;
            // The position is relative to the parent, so the bones stand at heights 0, 0.5 and
            // 1.0.
            bone->bindPose.position = core::Float3{0.0f, i == 0 ? 0.0f : 0.5f, 0.0f};
        }
        // These calls work from the names, parents and poses filled in above, so they come after
        // the loop.
        skeleton->BuildNameLookup();
        skeleton->CollectRoots();
        skeleton->BuildHierarchy();
        skeleton->ComputeInverseBindPoses();
        return skeleton;
    }

    // A looping 1 s clip turning the middle bone about `axis` and back.
    core::Ref<animation::AnimationClip> Sway(const char* name, core::Float3 axis)
    {
        core::Ref<animation::AnimationClip> clip =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView(name), 1.0f, true);
        // Track 1 belongs to the middle bone. The tip is its child and turns with it, while the
        // root stays still.
        animation::RotationTrack* track = clip->RotationTrack(1);
        const f32 angles[] = {-0.4f, 0.4f, -0.4f};
        for (i32 k = 0; k < 3; ++k)
        {
            animation::RotationKey key;
            // The keys fall at 0, 0.5 and 1 s. The first and last angles are equal, so the loop
            // closes without a jump.
            key.time = 0.5f * static_cast<f32>(k);
            key.value = core::Quaternion::FromAxisAngle(axis, angles[k]);
            track->keys.PushBack(key);
        }
        return clip;
    }

    TEST(InstancedCrowdVulkan, ATwoClipCrowdExtractsThePosesOfOneClipAndDrawsWithinItsPalette)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            // Everything in this scope that uses the device or the shader system is gone before
            // the host shuts down below.
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            MeshRenderer& renderer = meshes.renderer;
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);

            scene::Scene scene(core::DefaultAllocator(), "Crowd");
            RenderModule::AddSceneSystems(&scene);
            // The animation systems fill the palette during scene.Update; the extraction below
            // hands that palette to the renderer.
            animation::CreateAnimationSceneSystems(&scene);
            scene::EntityHandle crowd = scene.CreateEntity(core::Guid(0x51, 0x1), "Crowd");
            core::Ref<assets::SkinnedMesh> body = core::MakeRef<assets::SkinnedMesh>(core::DefaultAllocator());
            MakeCube(*body);
            for (u32 v = 0; v < body->VertexCount(); ++v)
            {
                assets::SkinWeights weights;
                // The upper half of the cube follows the tip and the lower half the middle bone,
                // so both move with the clips. Exactly one weight entry is added for each vertex,
                // in vertex order.
                weights.joints[0] = static_cast<u16>(body->m_vertices[v].position.y > 0.0f ? 2 : 1);
                body->m_skinWeights.PushBack(weights);
            }
            core::Ref<materials::Material> paint =
                materials::BuildPbrTemplate("paint", core::Color(0.8f, 0.5f, 0.2f, 1.0f), 0.0f, 0.6f, "forward");
            paint->Key().cullMode = 0;
            InstancedMeshComponent& set = scene.GetSystem<InstancedMeshStorage>()->Add(crowd);
            set.mesh.SetObject(body);
            set.materials.EmplaceBack().SetObject(paint);
            // Sixteen in a 4 x 4 grid, every other one on the second clip.
            for (u32 i = 0; i < 16; ++i)
            {
                core::Float4x4 at = core::Float4x4::Identity();
                at(0, 0) = at(1, 1) = at(2, 2) = 0.4f;
                // Row 3 of the matrix holds the translation. Columns run along x and rows along z,
                // each from -1.5 to 1.5: instance 6 stands at x = 0.5, z = -0.5.
                at(3, 0) = -1.5f + static_cast<f32>(i % 4);
                at(3, 2) = -1.5f + static_cast<f32>(i / 4);
                set.instances.PushBack(at);
                // The value is an index into skinning.clips below, so it must stay under 2. A row
                // holds four instances, so the clips alternate by column.
                set.instanceClips.PushBack(i % 2);
            }
            // The arrays were filled in place, so the revision is raised to mark the change.
            ++set.instancesRevision;
            animation::InstancedSkinningComponent& skinning = scene.GetSystem<animation::InstancedSkinningStorage>()->Add(crowd);
            skinning.skeleton.SetObject(Chain());
            // The order sets the clip numbers used by the instances: 0 turns about z and leans
            // sideways, 1 turns about x and leans back and forth.
            skinning.clips.EmplaceBack().SetObject(Sway("Sway", core::Float3{0.0f, 0.0f, 1.0f}));
            skinning.clips.EmplaceBack().SetObject(Sway("Nod", core::Float3{1.0f, 0.0f, 0.0f}));
            skinning.poseCount = kPosesPerClip;
            scene.SetPlaying(true);

            core::Float4x4 view = core::Float4x4::LookAt({0.0f, 3.0f, 4.5f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            LightRecord sun = Sun(3.0f);
            // The context is given a span over `sun`, which therefore has to live as long as the
            // context is used.
            SceneDrawContext context = ForwardContext(view, projection, core::Float3(0.0f, 3.0f, 4.5f), core::Float3(0.1f, 0.1f, 0.12f),
                                                      core::Span<const LightRecord>(&sun, 1),
                                                      static_cast<u32>(rhi::TextureFormat::RGBA16Float));
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            ExtractFrame frame(core::DefaultAllocator());
            // Three frames over two frame slots give slots 0, 1, 0, so the last frame reuses the
            // first one's slot.
            for (u32 f = 0; f < 3; ++f)
            {
                // The update comes before the extraction, so that the palette exists and holds
                // this frame's poses.
                scene.Update(1.0f / 30.0f);
                // Drops the previous frame's item; without it the count checked below would grow
                // with each pass of the loop.
                frame.Reset();
                ExtractInstancedMeshes(&scene, frame);
                ASSERT_EQ(frame.Items().Size(), 1u);
                const auto* item = static_cast<const InstancedRenderItem*>(frame.Items()[0]);
                ASSERT_NE(item->palette, nullptr);
                EXPECT_EQ(item->clipCount, 2u);
                // The pose count is for one clip, 4, not the 8 of both clips together. The whole
                // palette is 2 x 4 x 3 = 24 matrices, so a reader that took 8 as the count per
                // clip would run past its end.
                EXPECT_EQ(item->poseCount, kPosesPerClip) << "the poses of one clip";
                EXPECT_EQ(item->boneCount, kBones);
                EXPECT_EQ(skinning.palette.Size(), usize(2) * kPosesPerClip * kBones);
                core::Span<RenderItem* const> items = frame.Items();

                graph.BeginFrame(f % 2);
                graph.SetReferenceSize(kWidth, kHeight);
                renderer.Prepare(static_cast<u32>(items.Size()), f % 2);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // Uploads go into the encoder before the graph records its passes there, so the
                // data is in place when the draws read it.
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                core::Array<DrawPacket> depth, forward;
                // Works on a copy, so the flag for the depth pass does not leak into the forward
                // draw that uses `context`.
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);
                // The sixteen instances must come out as one instanced packet, not as one packet
                // each.
                ASSERT_EQ(forward.Size(), 1u);
                EXPECT_GE(forward[0].instanceCount, 16u);
                ForwardTargets targets = CreateForwardTargets(graph, kWidth, kHeight);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                AddForwardPasses(graph, targets, depth, forward, kClear);
                ASSERT_TRUE(tonemap.DeclareArgs(graph, ToneMapInto(targets.color, out, kWidth, kHeight, f)));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }
            // The crowd covers part of the view: some pixels are lit paint, the corners are the clear.
            std::vector<u8> rgba = gpu.ReadTexture(output, 0, kWidth, kHeight);
            usize painted = 0;
            // Counts the pixels with more red than blue. The paint is 0.8 red against 0.2 blue and
            // the clear colour 0.25 against 0.55, so only the crowd should count.
            for (usize p = 0; p < usize(kWidth) * kHeight; ++p)
                painted += rgba[p * 4] > rgba[p * 4 + 2] ? 1u : 0u;
            // The limit is 2% of the view, 1152 of 57600 pixels: low enough to ignore the exact
            // pose, high enough to notice a crowd that was not drawn.
            EXPECT_GT(painted, usize(kWidth) * kHeight / 50);
            EXPECT_LT(rgba[0], rgba[2]) << "the corner shows the clear colour";
            // The last frame's work must be finished before the output, its view and the tone
            // mapping resources are released.
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            tonemap.Release();
        }
        host.Shutdown();
        // Comes after the shutdown, so validation errors from the teardown fail the test as well.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
