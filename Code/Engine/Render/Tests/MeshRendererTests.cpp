/*
 * Runs the mesh renderer on a recording device and checks its pipeline keys, draw packets, ring
 * contents and object lifetimes. Most tests follow one frame: Prepare readies the rings for a
 * frame index, UploadFrameData stages bones and multimesh instances, Draw, DrawDepth and DrawPick
 * append packets, and EndFrame closes the frame. The tests then read the mapped rings through the
 * offsets in the packets, or count destroy calls over several frames. The fixture owns the caches,
 * mesh and items, which the renderer is handed as plain pointers. The last test starts a whole
 * render subsystem with the mesh creators.
 */
#include "Assets/StaticMesh.h"
#include "Core/Log.h"
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "PassTestSupport.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/LightClusters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Builds the smallest mesh the draws need: 4 vertices and the indices 0, 1, 2, 3, 0, 1.
    // Submesh s covers the two indices from 2 * s, so three submeshes use up all six; more than
    // three would reach past the index list. With 0 the submesh list stays empty and the mesh
    // draws as a whole.
    void FillMesh(assets::StaticMesh& mesh, u32 submeshes = 0)
    {
        mesh.m_vertices.Resize(4);
        mesh.m_indices.Resize(6);
        for (u32 i = 0; i < 6; ++i)
            mesh.m_indices.Set(i, i % 4);
        for (u32 s = 0; s < submeshes; ++s)
            mesh.m_submeshes.PushBack(assets::Submesh{static_cast<i32>(s * 2), 2, static_cast<i32>(s), 0});
    }

    // Collects warnings for as long as it lives. It hands its own address to the logger, so the
    // destructor has to take it out again before the object goes.
    class WarningLines final : public core::LogSink
    {
    public:
        WarningLines() { core::Logger::Get().AddSink(this); }
        ~WarningLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Other levels are dropped. The views are copied with their length, since a StringView
            // need not end in a zero and its text may not outlive the call.
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        // Counts exact matches of the whole line, category included, so a changed wording shows as
        // a count of 0.
        int CountOf(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
        std::vector<std::string> lines;
    };

    // Sets up one renderer with its caches, for two frames in flight, plus an opaque and a blended
    // material. Tests call Prepare and EndFrame themselves.
    class MeshRendererTest : public PassFixture
    {
    protected:
        // The order follows the dependencies: the base fixture provides device and shaders, the
        // caches need those, and the renderer takes pointers to all of them in its arguments.
        void SetUp() override
        {
            PassFixture::SetUp();
            AddProgram("forward");
            AddProgram("shadow_depth");
            AddProgram("pick_ids");
            // The frame count of 2 is given to the pipeline cache, the material cache and the
            // renderer alike; the destroy delays the tests expect rest on it.
            pipelines = std::make_unique<materials::MeshPipelineCache>(shaders.get(), device, 2);
            materialCache = std::make_unique<materials::MaterialGpuCache>();
            ASSERT_EQ(materialCache->Init(device, 2), 0);
            RenderObjectArgs args;
            args.device = device;
            args.shaders = shaders.get();
            args.framesInFlight = 2;
            args.meshStore = pipelines.get();
            args.materialCache = materialCache.get();
            renderer = std::make_unique<MeshRenderer>(core::DefaultAllocator(), args);
            ASSERT_EQ(renderer->Init(), core::ErrorCode::Ok);
            FillMesh(mesh);
            opaque = materials::BuildPbrTemplate("opaque", core::Color(1, 1, 1, 1), 0.0f, 0.5f, "forward");
            blended = materials::BuildPbrTemplate("glass", core::Color(1, 1, 1, 0.5f), 0.0f, 0.5f, "forward");
            // Blend mode 2 puts this material in the transparent phase and gives it a single
            // colour target in the forward pass.
            blended->Key().blendMode = 2;
            blended->Key().depthMode = 1;
        }
        // Undoes SetUp from the end: the renderer goes first because it uses the caches, the
        // materials are released before their cache, and the base fixture comes last because the
        // others were built on its device.
        void TearDown() override
        {
            renderer.reset();
            opaque = nullptr;
            blended = nullptr;
            materialCache.reset();
            pipelines.reset();
            PassFixture::TearDown();
        }
        // Each item has its own allocation, so the returned pointer stays valid when the vector
        // grows. The renderer's id is filled in because the draws skip items that carry another
        // one. Tests that depend on per-entity history pass distinct entities instead of the
        // default 1.
        RenderItem* Item(const materials::Material* material, u64 entity = 1, u16 phase = kPhaseOpaque)
        {
            items.push_back(std::make_unique<RenderItem>());
            RenderItem* item = items.back().get();
            item->mesh = &mesh;
            item->material = material;
            item->entity = entity;
            item->phase = phase;
            item->rendererId = renderer->Id();
            return item;
        }
        std::vector<DrawPacket> Packets(const core::Array<DrawPacket>& list)
        {
            return std::vector<DrawPacket>(list.begin(), list.end());
        }
        std::unique_ptr<materials::MeshPipelineCache> pipelines;
        std::unique_ptr<materials::MaterialGpuCache> materialCache;
        std::unique_ptr<MeshRenderer> renderer;
        // Shared by all items from Item(), so two of them can form a batch when their materials
        // agree too.
        assets::StaticMesh mesh;
        core::Ref<materials::Material> opaque;
        core::Ref<materials::Material> blended;
        std::vector<std::unique_ptr<RenderItem>> items;
    };

    TEST_F(MeshRendererTest, ForwardKeysFollowTheBlendPreset)
    {
        SceneDrawContext context;
        RenderItem* item = Item(opaque.Get());
        // The material passed in decides the key, not the one in the item, whose own material is
        // opaque here.
        materials::MeshPipelineKey key = renderer->ForwardKey(*item, blended.Get(), context, false);
        EXPECT_EQ(key.colorCount, 1);
        EXPECT_EQ(key.depthMode, 2); // compare only: no depth write
        EXPECT_EQ(key.variantFlags & 0x80u, 0u);

        key = renderer->ForwardKey(*item, opaque.Get(), context, true);
        // Opaque surfaces write five colour targets and set the G-buffer bit, where the blended
        // one wrote a single target and left the bit clear. The last argument asks for the
        // instanced variant.
        EXPECT_EQ(key.colorCount, 5);
        EXPECT_NE(key.variantFlags & 0x80u, 0u); // "GBUFFER"
        EXPECT_NE(key.variantFlags & 0x2u, 0u);  // "INSTANCED"
        // GreaterEqual means that larger depth values are nearer. It also lets a surface pass at
        // exactly the depth that a pre-pass has stored for it.
        EXPECT_EQ(key.depthCompare, static_cast<u32>(rhi::CompareFunction::GreaterEqual));
        EXPECT_EQ(key.colorFormats[1], static_cast<u32>(rhi::TextureFormat::RG16Float));
        EXPECT_EQ(key.colorFormats[4], static_cast<u32>(rhi::TextureFormat::RGBA8Unorm));

        // The fade comes from the item, so one material yields different keys for a solid and a
        // fading item.
        item->fade = 0.5f;
        EXPECT_NE(renderer->ForwardKey(*item, opaque.Get(), context, false).variantFlags & 0x400u, 0u); // "DITHER"

        core::Ref<materials::Material> masked = materials::BuildPbrTemplate("masked", core::Color(1, 1, 1, 1), 0.0f, 0.5f, "forward");
        masked->Key().blendMode = 1;
        // Alpha testing changes the variant bits but not the targets: a masked surface still fills
        // all five.
        key = renderer->ForwardKey(*item, masked.Get(), context, false);
        EXPECT_EQ(key.colorCount, 5);
        EXPECT_NE(key.variantFlags & 0x4u, 0u); // "ALPHA_TEST"
        EXPECT_EQ(renderer->ForwardKey(*item, opaque.Get(), context, false).variantFlags & 0x4u, 0u);
    }

    TEST_F(MeshRendererTest, ShadowViewsGetDepthBiasAndTheCameraPrepassDoesNot)
    {
        SceneDrawContext shadow;
        shadow.sampleCount = 4;
        // Starts as the opposite of the expected result, so the check fails if DepthKey does not
        // write it.
        bool needs = true;
        materials::MeshPipelineKey key = renderer->DepthKey(shadow, opaque.Get(), false, false, needs);
        EXPECT_FALSE(needs);
        // Larger depths are nearer here, so the negative bias pushes the shadow caster away from
        // the light and keeps a surface from shadowing itself.
        EXPECT_EQ(key.depthBias, -50);
        EXPECT_EQ(key.depthBiasSlope, -1.5f);
        // The context asks for 4 samples, but a shadow view is drawn with 1; the pre-pass below
        // keeps the 4.
        EXPECT_EQ(key.sampleCount, 1);
        EXPECT_EQ(key.depthOnly, 1);
        EXPECT_EQ(key.colorCount, 0);
        EXPECT_EQ(key.depthCompare, static_cast<u32>(rhi::CompareFunction::Greater));

        SceneDrawContext prepass = shadow;
        // passFlag is what tells the camera pre-pass from a shadow view. Its depths have to match
        // those of the forward pass, so a bias would make surfaces fail the depth test there.
        prepass.passFlag = 1;
        key = renderer->DepthKey(prepass, opaque.Get(), false, false, needs);
        EXPECT_EQ(key.depthBias, 0);
        EXPECT_EQ(key.depthBiasSlope, 0.0f);
        EXPECT_EQ(key.sampleCount, 4);

        // With both flags set the key switches to the id program and gains one colour target for
        // the ids.
        key = renderer->DepthKey(prepass, opaque.Get(), true, true, needs);
        EXPECT_EQ(core::StringView("pick_ids"), key.shader);
        EXPECT_EQ(key.colorCount, 1);
        EXPECT_EQ(key.depthBias, 0);
    }

    // Depth and shadow keys follow the material: an alpha-tested one keeps its fragment stage,
    // effect bits and a material depth program need the material's own layout, and the cull mode
    // comes from the material.
    TEST_F(MeshRendererTest, DepthKeysFollowTheMaterial)
    {
        auto make = [](const char* name) {
            return materials::BuildPbrTemplate(name, core::Color(1, 1, 1, 1), 0.0f, 0.5f, "forward");
        };
        core::Ref<materials::Material> masked = make("masked");
        masked->Key().blendMode = 1;
        core::Ref<materials::Material> normals = make("normals");
        const u8 gate[16] = {0, 0, 0x80, 0x3f}; // 1.0f
        const materials::MaterialProperty on{"enabled", static_cast<u8>(materials::MaterialPropertyType::Float), 0, 0, 4};
        // Adds a parameter block tied to variant bit 0x8. That bit has to turn up in the depth key
        // below, and with it the need for the material's own layout.
        normals->SetPropertyBlock("NormalMap", 0x8, 0, 16, core::Span<const materials::MaterialProperty>(&on, 1),
                                  core::Span<const u8>(gate, 16));
        core::Ref<materials::Material> own = make("own");
        own->SetDepthShaderName("foliage_depth");
        core::Ref<materials::Material> twoSided = make("twoSided");
        twoSided->Key().cullMode = 0;
        // One row per property that can change a depth key. The opaque row is the baseline; the
        // two-sided row shows that a different cull mode alone does not make the material
        // necessary.
        const struct
        {
            const char* name;
            const materials::Material* material;
            bool needs;
            u8 depthOnly;
            u32 bits;
            const char* program;
            u8 cull;
        } rows[] = {
            {"opaque", opaque.Get(), false, 1, 0, "shadow_depth", 1},
            {"alpha-tested", masked.Get(), true, 0, 0x4, "shadow_depth", 1},
            {"effect bits", normals.Get(), true, 1, 0x8, "shadow_depth", 1},
            {"own depth program", own.Get(), true, 1, 0, "foliage_depth", 1},
            {"two-sided", twoSided.Get(), false, 1, 0, "shadow_depth", 0},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            // Inverted first, so each row proves that DepthKey wrote the flag.
            bool needs = !row.needs;
            materials::MeshPipelineKey key = renderer->DepthKey(SceneDrawContext(), row.material, false, false, needs);
            EXPECT_EQ(needs, row.needs);
            EXPECT_EQ(key.depthOnly, row.depthOnly);
            EXPECT_EQ(key.variantFlags, row.bits);
            EXPECT_EQ(core::StringView(row.program), key.shader);
            EXPECT_EQ(key.cullMode, row.cull);
        }
    }

    TEST_F(MeshRendererTest, NoItemsNoRing)
    {
        // With no items the renderer stays unprepared and allocates no buffer. EndFrame is still
        // called, and the next Prepare starts normally.
        renderer->Prepare(0, 0);
        EXPECT_FALSE(renderer->IsPrepared());
        EXPECT_EQ(renderer->Ring(MeshRenderer::kViewRing).Buffer(), nullptr);
        core::Array<DrawPacket> out;
        RenderItem* item = Item(opaque.Get());
        // Drawing without prepared rings must append nothing; it must not touch the missing
        // buffers.
        renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), out);
        EXPECT_EQ(out.Size(), 0u);
        renderer->EndFrame();
        renderer->Prepare(1, 1);
        EXPECT_TRUE(renderer->IsPrepared());
        EXPECT_NE(renderer->Ring(MeshRenderer::kViewRing).Buffer(), nullptr);
        renderer->EndFrame();
    }

    // Every Draw takes a view slot whatever the item count: one item seen by a probe capture's six
    // faces and then by the main view draws seven times. With the view ring sized by the item count
    // the faces filled it and the main view, declared after them, drew nothing.
    TEST_F(MeshRendererTest, OneItemUnderAProbeCaptureStillDrawsTheMainView)
    {
        // Set before Prepare, because that is where the view ring gets its size. One item and six
        // extra views need at least seven slots.
        renderer->SetOption1(6);
        renderer->Prepare(1, 0);
        ASSERT_TRUE(renderer->IsPrepared());
        RenderItem* item = Item(opaque.Get());
        for (u32 view = 0; view < 7; ++view)
        {
            core::Array<DrawPacket> out;
            SceneDrawContext context;
            // The faces use the view indices 64 to 69 and the main view, drawn last, uses 0.
            context.viewIndex = view == 6 ? 0 : 64 + view;
            renderer->Draw(context, core::Span<RenderItem* const>(&item, 1), out);
            EXPECT_EQ(out.Size(), 1u) << "view " << view;
        }
        EXPECT_GE(renderer->Ring(MeshRenderer::kViewRing).SlotsPerFrame(), 7u);
        renderer->EndFrame();
    }

    // Hands over one record more than the limit: the 65th is dropped, and both the count and the
    // ring stop at 64.
    TEST_F(MeshRendererTest, LocalShadowsKeepSixtyFour)
    {
        renderer->Prepare(1, 0);
        std::vector<u8> records(65 * MeshRenderer::kLocalShadowBytes, 7);
        renderer->SetLocalShadowRecords(records.data(), 65);
        EXPECT_EQ(renderer->LocalShadowCount(), 64u);
        EXPECT_EQ(renderer->Ring(MeshRenderer::kLocalShadowRing).Used(), 64u);
        renderer->EndFrame();
    }

    // A view is lit by at most 256 lights. A longer list is cut to that length and the view is
    // still drawn lit.
    TEST_F(MeshRendererTest, ThreeHundredLightsUploadTwoHundredFiftySix)
    {
        renderer->Prepare(2, 0);
        std::vector<LightRecord> lights(300);
        SceneDrawContext context;
        context.lights = core::Span<const LightRecord>(lights.data(), lights.size());
        RenderItem* item = Item(opaque.Get());
        core::Array<DrawPacket> out;
        // The packet list is not cleared between the two calls, so it holds one packet per view at
        // the end.
        renderer->Draw(context, core::Span<RenderItem* const>(&item, 1), out);
        EXPECT_EQ(renderer->LastViewConstants().lightCount, 256.0f);
        EXPECT_EQ(renderer->Ring(MeshRenderer::kLightRing).Used(), 256u);
        // A second view over the same list reuses the upload.
        renderer->Draw(context, core::Span<RenderItem* const>(&item, 1), out);
        EXPECT_EQ(renderer->Ring(MeshRenderer::kLightRing).Used(), 256u);
        EXPECT_EQ(renderer->LastViewConstants().lightCount, 256.0f) << "the second view is lit by the same slots";
        ASSERT_EQ(out.Size(), 2u);
        EXPECT_NE(out[0].pipeline, nullptr);
        EXPECT_NE(out[0].bindGroup2, nullptr);
        renderer->EndFrame();
    }

    // A view with light clusters binds a group over its cluster buffers (one per buffer pair and
    // generation) and fills the view block's cluster fields; a view without them keeps the dummy
    // group and zeros. A pair no view drew with for a few frames gives up its group.
    TEST_F(MeshRendererTest, ClusteredViewsBindTheirClusterBuffers)
    {
        rhi::Buffer* buffers[2] = {};
        for (rhi::Buffer*& buffer : buffers)
        {
            rhi::BufferDesc desc;
            desc.size = 1024;
            desc.usage = rhi::BufferUsage::Storage;
            ASSERT_EQ(device->CreateBuffer(desc, &buffer), core::ErrorCode::Ok);
        }
        ClusterResult clusters;
        clusters.offsets = buffers[0];
        clusters.indices = buffers[1];
        // The generation tells buffer sets apart even when the pointers are the same, so it has to
        // be part of what identifies a bind group.
        clusters.generation = 1;
        clusters.tilesX = 120;
        clusters.tilesY = 68;
        clusters.slices = 24;
        clusters.tileSize = 16;
        clusters.originX = 8;
        clusters.nearPlane = 0.1f;
        clusters.farPlane = 100.0f;
        clusters.scale = 3.5f;
        clusters.bias = 8.0f;
        LightRecord light;
        light.type = 1.0f;
        SceneDrawContext plain;
        plain.lights = core::Span<const LightRecord>(&light, 1);
        SceneDrawContext clustered = plain;
        // The context keeps a pointer to clusters, so the change of generation further down
        // reaches the next Draw without touching the context.
        clustered.lightGrid.builderData = &clusters;
        RenderItem* item = Item(opaque.Get());
        core::Span<RenderItem* const> one(&item, 1);

        // Room for the four draws of this frame, each of which takes its own view and object
        // slots.
        renderer->Prepare(4, 0);
        core::Array<DrawPacket> out;
        renderer->Draw(plain, one, out);
        // Copied, because the next Draw replaces the renderer's last view constants.
        const MeshViewConstants plainView = renderer->LastViewConstants();
        renderer->Draw(clustered, one, out);
        const MeshViewConstants clusteredView = renderer->LastViewConstants();
        renderer->Draw(clustered, one, out);
        clusters.generation = 2;
        renderer->Draw(clustered, one, out);
        renderer->EndFrame();
        ASSERT_EQ(out.Size(), 4u);
        EXPECT_NE(out[1].bindGroup3, out[0].bindGroup3) << "the dummy group without clusters";
        EXPECT_EQ(out[2].bindGroup3, out[1].bindGroup3) << "one group per pair and generation";
        EXPECT_NE(out[3].bindGroup3, out[1].bindGroup3) << "new buffers under a new generation";
        EXPECT_EQ(plainView.clusterGrid[2], 0u);
        // Tiles across, tiles down, depth slices and the tile size, in the order the view block
        // stores them.
        const u32 grid[4] = {120, 68, 24, 16};
        const f32 depth[4] = {0.1f, 100.0f, 3.5f, 8.0f};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(clusteredView.clusterGrid[i], grid[i]) << i;
            EXPECT_EQ(clusteredView.clusterDepth[i], depth[i]) << i;
        }
        EXPECT_EQ(clusteredView.viewportOrigin[0], 8u);

        int destroyed = recorder.Count("Device::DestroyBindGroup");
        // Five frames without a clustered view are enough for both groups, those of generations 1
        // and 2, to be given up and destroyed, hence the 2 below.
        for (u32 frame = 1; frame < 6; ++frame)
        {
            renderer->Prepare(1, frame);
            renderer->EndFrame();
        }
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed + 2);
        // The buffers go last, after the groups that bind them have been destroyed.
        for (rhi::Buffer*& buffer : buffers)
            device->DestroyBuffer(&buffer);
    }

    // A frame group is kept while what it binds is unchanged; a new shadow map view rebuilds it
    // once, and the old group lives on for the frames in flight (2 here) before it is destroyed.
    TEST_F(MeshRendererTest, ANewShadowMapRebuildsTheFrameGroupAndTheOldOneWaitsTheFramesInFlight)
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::Depth32Float;
        desc.width = desc.height = desc.depth = 4;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::DepthStencil;
        rhi::Texture* shadow = nullptr;
        ASSERT_EQ(device->CreateTexture(desc, &shadow), core::ErrorCode::Ok);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = desc.format;
        // A 2D array view even for a single layer; the aspect is limited to depth so that the
        // texture can be sampled.
        viewDesc.dimension = rhi::TextureViewDimension::View2DArray;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        viewDesc.aspect = rhi::TextureAspect::DepthOnly;
        rhi::TextureView* shadowView = nullptr;
        ASSERT_EQ(device->CreateTextureView(shadow, viewDesc, &shadowView), core::ErrorCode::Ok);

        RenderItem* item = Item(opaque.Get());
        // Runs one complete frame and returns the frame group its draw bound, or null when nothing
        // was drawn.
        auto frame = [&](u32 index) {
            renderer->Prepare(1, index);
            core::Array<DrawPacket> out;
            renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), out);
            renderer->EndFrame();
            return out.Size() == 1 ? out[0].bindGroup0 : nullptr;
        };
        rhi::BindGroup* first = frame(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(frame(1), first) << "nothing changed: the group is kept";
        const int destroyed = recorder.Count("Device::DestroyBindGroup");
        renderer->SetShadowMap(shadowView, 0); // same generation as the default: only the view differs
        rhi::BindGroup* second = frame(2);
        EXPECT_NE(second, first);
        EXPECT_EQ(frame(3), second) << "rebuilt once, then kept";
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed) << "a frame in flight may still bind it";
        // The first group was replaced in frame 2 and last bound in frame 1. With two frames in
        // flight, frame 4 is the first that destroys it.
        frame(4);
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed + 1);
        // Takes the view out of the renderer and runs a frame without it, so that the current
        // frame group no longer refers to the view when it is destroyed below.
        renderer->SetShadowMap(nullptr, 0);
        frame(5);
        device->DestroyTextureView(&shadowView);
        device->DestroyTexture(&shadow);
    }

    // When the object ring grows (new buffer, new generation) its group is rebuilt over the new
    // buffer at the next Prepare; the old group waits the frames in flight.
    TEST_F(MeshRendererTest, AGrownObjectRingRebuildsItsGroup)
    {
        RenderItem* item = Item(opaque.Get());
        // Takes the item count given to Prepare, which sizes the ring; the frame itself draws a
        // single item whatever the count.
        auto frame = [&](u32 items, u32 index) {
            renderer->Prepare(items, index);
            core::Array<DrawPacket> out;
            renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), out);
            renderer->EndFrame();
            return out.Size() == 1 ? out[0].bindGroup1 : nullptr;
        };
        rhi::BindGroup* small = frame(1, 0);
        ASSERT_NE(small, nullptr);
        const u32 generation = renderer->Ring(MeshRenderer::kObjectRing).Generation();
        const int destroyed = recorder.Count("Device::DestroyBindGroup");
        // 4096 items do not fit the ring made for one, so Prepare replaces the buffer and raises
        // the generation.
        rhi::BindGroup* grown = frame(4096, 1);
        ASSERT_NE(renderer->Ring(MeshRenderer::kObjectRing).Generation(), generation);
        EXPECT_NE(grown, small);
        // Back at frame index 0 with the same size: the ring does not grow again and the rebuilt
        // group is kept.
        EXPECT_EQ(frame(4096, 0), grown);
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed);
    }

    TEST_F(MeshRendererTest, TransparentItemsBatchOnlyInDepthPasses)
    {
        renderer->Prepare(2, 0);
        // Different entities but the same mesh and material, so nothing except the blending can
        // stop them from being batched.
        RenderItem* pair[2] = {Item(blended.Get(), 1, kPhaseTransparent), Item(blended.Get(), 2, kPhaseTransparent)};
        SceneDrawContext context;
        core::Array<DrawPacket> forward;
        renderer->Draw(context, core::Span<RenderItem* const>(pair, 2), forward);
        ASSERT_EQ(forward.Size(), 2u);
        EXPECT_EQ(forward[0].instanceCount, 1u);
        core::Array<DrawPacket> depth;
        // The depth pass merges the same two transparent items into one draw of two instances,
        // which the forward pass kept apart.
        renderer->DrawDepth(context, core::Span<RenderItem* const>(pair, 2), depth);
        ASSERT_EQ(depth.Size(), 1u);
        EXPECT_EQ(depth[0].instanceCount, 2u);

        // Opaque items of one mesh and material batch in both.
        RenderItem* solid[2] = {Item(opaque.Get(), 3), Item(opaque.Get(), 4)};
        core::Array<DrawPacket> batched;
        renderer->Draw(context, core::Span<RenderItem* const>(solid, 2), batched);
        ASSERT_EQ(batched.Size(), 1u);
        EXPECT_EQ(batched[0].instanceCount, 2u);
        renderer->EndFrame();
    }

    TEST_F(MeshRendererTest, PickIdOfEntityIndexZeroIsOne)
    {
        renderer->Prepare(1, 0);
        // The upper half of an entity is its generation, 5, and the lower half its index, 0.
        RenderItem* item = Item(opaque.Get(), (u64(5) << 32) | 0u);
        SceneDrawContext context;
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
        core::Array<DrawPacket> out;
        renderer->DrawPick(context, core::Span<RenderItem* const>(&item, 1), out);
        ASSERT_EQ(out.Size(), 1u);
        // The packet's dynamic offset leads to this draw's object block in the mapped ring. The
        // words read from byte 144 hold the index plus one in the third and the generation in the
        // fourth.
        const u8* object = renderer->Ring(MeshRenderer::kObjectRing).Mapped() + out[0].dynamicOffset1;
        u32 words[4];
        std::memcpy(words, object + 144, 16);
        // Adding one keeps entity index 0 apart from a cleared id target, where 0 means that
        // nothing was hit.
        EXPECT_EQ(words[2], 1u);
        EXPECT_EQ(words[3], 5u);
        renderer->EndFrame();
    }

    // The plain opaque materials need nothing of their own in the depth pass, as DepthKey reports,
    // so one draw can cover all three submeshes. The forward pass shades with the materials and
    // keeps one draw per submesh.
    TEST_F(MeshRendererTest, SubmeshesOfPlainOpaqueMaterialsShareOneDepthDraw)
    {
        assets::StaticMesh three;
        FillMesh(three, 3);
        core::Ref<materials::Material> other = materials::BuildPbrTemplate("other", core::Color(1, 0, 0, 1), 0.0f, 0.5f, "forward");
        // Slots 0 and 2 hold the same material, but the forward pass still draws them separately.
        const materials::Material* slots[3] = {opaque.Get(), other.Get(), opaque.Get()};
        renderer->Prepare(1, 0);
        RenderItem* item = Item(opaque.Get());
        item->mesh = &three;
        item->materials = slots;
        item->materialCount = 3;
        core::Array<DrawPacket> depth;
        renderer->DrawDepth(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), depth);
        ASSERT_EQ(depth.Size(), 1u);
        EXPECT_EQ(depth[0].indexCount, 6u); // the whole mesh
        core::Array<DrawPacket> forward;
        renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), forward);
        EXPECT_EQ(forward.Size(), 3u); // one per submesh material
        renderer->EndFrame();
    }

    // A submesh whose depth pipeline needs its material keeps the depth draws per submesh, each
    // over its own index range; split by phase, a depth pass draws only the submeshes of its phase.
    TEST_F(MeshRendererTest, DepthDrawsStayPerSubmeshWhenAMaterialIsNeeded)
    {
        assets::StaticMesh three;
        FillMesh(three, 3);
        core::Ref<materials::Material> masked = materials::BuildPbrTemplate("masked", core::Color(1, 1, 1, 1), 0.0f, 0.5f, "forward");
        masked->Key().blendMode = 1;
        // A single masked slot is enough to split the depth draw of the whole item; the two opaque
        // submeshes around it get their own draws as well.
        const materials::Material* slots[3] = {opaque.Get(), masked.Get(), opaque.Get()};
        renderer->Prepare(2, 0);
        RenderItem* item = Item(opaque.Get());
        item->mesh = &three;
        item->materials = slots;
        item->materialCount = 3;
        core::Array<DrawPacket> depth;
        renderer->DrawDepth(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), depth);
        ASSERT_EQ(depth.Size(), 3u);
        for (u32 i = 0; i < 3; ++i)
        {
            EXPECT_EQ(depth[i].indexCount, 2u) << i;
            // Offsets are in bytes, relative to the first submesh: 0, 8 and 16 for two indices of
            // 4 bytes per submesh.
            EXPECT_EQ(depth[i].indexOffset, depth[0].indexOffset + i * 2u * 4u) << i; // 32-bit indices
        }

        RenderItem* maskedPhase = Item(opaque.Get(), 2, kPhaseMasked);
        *maskedPhase = *item;
        // Set again after the copy above, which overwrote the phase that Item() had filled in.
        maskedPhase->phase = kPhaseMasked;
        // From here the renderer compares each slot's phase with the item's. Only slot 1 is
        // masked, so one draw of two indices is left of the three.
        maskedPhase->multiPhase = 1;
        // The draw functions append, so the packets of the earlier call have to be removed before
        // counting.
        depth.Clear();
        renderer->DrawDepth(SceneDrawContext(), core::Span<RenderItem* const>(&maskedPhase, 1), depth);
        ASSERT_EQ(depth.Size(), 1u);
        EXPECT_EQ(depth[0].indexCount, 2u);
        renderer->EndFrame();
    }

    // A fade of 0.5 moves the opaque slot to the masked phase, while the blended slot stays
    // transparent. The masked copy of the item therefore draws one submesh and the opaque copy
    // none; if the opaque copy ignored the fade, the submesh would be drawn twice.
    TEST_F(MeshRendererTest, FadingOpaqueSubmeshDrawsOnlyAsMasked)
    {
        assets::StaticMesh two;
        FillMesh(two, 2);
        const materials::Material* slots[2] = {opaque.Get(), blended.Get()};
        renderer->Prepare(2, 0);
        RenderItem* masked = Item(opaque.Get(), 1, kPhaseMasked);
        masked->mesh = &two;
        masked->materials = slots;
        masked->materialCount = 2;
        masked->multiPhase = 1;
        masked->fade = 0.5f;
        RenderItem* opaquePhase = Item(opaque.Get(), 1, kPhaseOpaque);
        *opaquePhase = *masked;
        // The copy above carried the masked phase over, so the opaque one has to be restored.
        opaquePhase->phase = kPhaseOpaque;
        core::Array<DrawPacket> out;
        renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&masked, 1), out);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_EQ(out[0].indexCount, 2u);
        out.Clear();
        renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&opaquePhase, 1), out);
        EXPECT_EQ(out.Size(), 0u);
        renderer->EndFrame();
    }

    TEST_F(MeshRendererTest, ForcedLodIsClampedAndNoViewDrawsTheLast)
    {
        assets::StaticMesh lods;
        FillMesh(lods, 1);
        // Three levels, with one coverage threshold for each.
        lods.m_lodCount = 3;
        lods.m_lodCoverage.PushBack(1.0f);
        lods.m_lodCoverage.PushBack(0.5f);
        lods.m_lodCoverage.PushBack(0.25f);
        RenderItem* item = Item(opaque.Get());
        item->mesh = &lods;
        // Past the end: a forced level of 7 is clamped to the last one, 3 - 1 = 2. A forced level
        // inside the range is taken as it stands.
        item->index = 7;
        SceneDrawContext context;
        EXPECT_EQ(renderer->SelectLod(context, *item), 2u);
        item->index = 1;
        EXPECT_EQ(renderer->SelectLod(context, *item), 1u);
        // A negative index leaves the choice to the screen size. Without a render view there is
        // nothing to measure with, so the coarsest level is used.
        item->index = -1;
        EXPECT_EQ(renderer->SelectLod(context, *item), 2u); // no render view
    }

    // PreviousTransform does two things: it returns where the entity was in the last frame, and it
    // records the given transform for the next one. With no entry from the last frame it returns
    // the transform passed in, which means no motion.
    TEST_F(MeshRendererTest, TransformHistoryIgnoresEntriesOlderThanLastFrame)
    {
        auto at = [](f32 x) {
            // Element 12 holds the x translation, so one number is enough to tell the transforms
            // apart.
            core::Float4x4 m = core::Float4x4::Identity();
            m.m[12] = x;
            return m;
        };
        const u64 entity = 3;
        renderer->Prepare(0, 0);
        EXPECT_EQ(renderer->PreviousTransform(entity, at(1.0f)).m[12], 1.0f); // never drawn
        renderer->EndFrame();
        renderer->Prepare(0, 1);
        EXPECT_EQ(renderer->PreviousTransform(entity, at(2.0f)).m[12], 1.0f); // last frame's
        renderer->EndFrame();
        // The entity is not asked for in this frame, so its entry with x = 2 grows one frame too
        // old for the next.
        renderer->Prepare(0, 0); // not drawn this frame
        renderer->EndFrame();
        renderer->Prepare(0, 1);
        // Two frames ago the entity was at 2; that is no motion of the last frame.
        EXPECT_EQ(renderer->PreviousTransform(entity, at(4.0f)).m[12], 4.0f);
        renderer->EndFrame();
    }

    TEST_F(MeshRendererTest, ASharedSkinPoseIsStagedOnceWithItsPreviousCopy)
    {
        assets::SkinnedMesh skinned;
        skinned.m_vertices.Resize(4);
        skinned.m_indices.Resize(6);
        // One weight entry per vertex, as the skinning stream runs parallel to the vertices.
        skinned.m_skinWeights.Resize(4);
        std::vector<core::Float4x4> pose(3, core::Float4x4::Identity());
        RenderItem* a = Item(opaque.Get(), 1);
        RenderItem* b = Item(opaque.Get(), 2);
        for (RenderItem* item : {a, b})
        {
            item->mesh = &skinned;
            // Both items point at the same matrices, and the pose is recognised by that pointer.
            // Two equal poses in separate memory would not show the sharing.
            item->skinMatrices = pose.data();
            item->skinMatrixCount = 3;
        }
        RenderItem* list[2] = {a, b};
        core::Span<RenderItem* const> frame(list, 2);
        renderer->Prepare(2, 0);
        LogEncoder encoder(&recorder);
        // Has to run between Prepare and the draws, because the draws look up the bone offsets
        // that are staged here.
        renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), &encoder);
        // One pose: its current and (copied) previous matrices, six slots in all.
        EXPECT_EQ(renderer->Ring(MeshRenderer::kBoneRing).Used(), 6u);
        // All poses of the frame go from the staging ring to the GPU's bone buffer in one copy.
        EXPECT_EQ(std::count(encoder.log.begin(), encoder.log.end(), std::string("copyBufferToBuffer")), 1);
        core::Array<DrawPacket> out;
        renderer->DrawDepth(SceneDrawContext(), frame, out);
        ASSERT_EQ(out.Size(), 1u);
        // Sharing the mesh, the material and the skinned state is enough to batch the two items.
        EXPECT_EQ(out[0].instanceCount, 2u);
        EXPECT_NE(out[0].vertexBuffers[1], nullptr); // the skinning stream
        EXPECT_NE(out[0].vertexBuffers[2], nullptr); // then the instance stream
        renderer->EndFrame();
    }

    // Each pose takes its current matrices and then its previous ones (a copy of the current
    // when there are none) in the staging ring; each instance of a skinned batch reads both of
    // its pose's offsets. A wrong previous offset or a missing copy shows as motion-vector noise.
    TEST_F(MeshRendererTest, SkinPosesStageCurrentThenPreviousAndInstancesReadTheirOffsets)
    {
        assets::SkinnedMesh skinned;
        skinned.m_vertices.Resize(4);
        skinned.m_indices.Resize(6);
        skinned.m_skinWeights.Resize(4);
        auto filled = [](f32 value) {
            core::Float4x4 m = core::Float4x4::Identity();
            m.m[12] = value;
            return m;
        };
        // The translation marks where a matrix came from: 1 for the shared pose, 2 for the current
        // and 3 for the previous pose of the third item.
        std::vector<core::Float4x4> shared(3, filled(1.0f));
        std::vector<core::Float4x4> own(2, filled(2.0f));
        std::vector<core::Float4x4> ownPrevious(2, filled(3.0f));
        RenderItem* a = Item(opaque.Get(), 1);
        RenderItem* b = Item(opaque.Get(), 2);
        RenderItem* c = Item(opaque.Get(), 3);
        for (RenderItem* item : {a, b, c})
            item->mesh = &skinned;
        a->skinMatrices = b->skinMatrices = shared.data();
        a->skinMatrixCount = b->skinMatrixCount = 3;
        c->skinMatrices = own.data();
        c->previousSkinMatrices = ownPrevious.data();
        c->skinMatrixCount = 2;
        RenderItem* list[3] = {a, b, c};
        core::Span<RenderItem* const> frame(list, 3);
        renderer->Prepare(3, 0);
        LogEncoder encoder(&recorder);
        renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), &encoder);
        const UploadRing& bones = renderer->Ring(MeshRenderer::kBoneRing);
        ASSERT_EQ(bones.Used(), 10u);
        // The shared pose fills slots 0 to 2 and its copy 3 to 5. The third item's current
        // matrices follow in 6 and 7, its previous ones in 8 and 9.
        const f32 expected[10] = {1, 1, 1, 1, 1, 1, 2, 2, 3, 3};
        for (u32 slot = 0; slot < 10; ++slot)
        {
            core::Float4x4 staged;
            std::memcpy(&staged, bones.Mapped() + slot * 64u, 64);
            EXPECT_EQ(staged.m[12], expected[slot]) << "bone slot " << slot;
        }
        core::Array<DrawPacket> out;
        renderer->DrawDepth(SceneDrawContext(), frame, out);
        ASSERT_EQ(out.Size(), 1u);
        ASSERT_EQ(out[0].instanceCount, 3u);
        // vertexOffsets[2] is the byte offset of this batch in the offset ring, with one record
        // per instance behind it.
        const u8* stream = renderer->Ring(MeshRenderer::kOffsetRing).Mapped() + out[0].vertexOffsets[2];
        // Current and previous offset of each instance, in matrices. The first two share a pose
        // and so read the same pair; the third starts at 6 and has its previous pose two matrices
        // further on.
        const u32 ranges[3][2] = {{0, 3}, {0, 3}, {6, 8}};
        for (u32 i = 0; i < 3; ++i)
        {
            MeshInstanceOffsets offsets;
            std::memcpy(&offsets, stream + i * sizeof(MeshInstanceOffsets), sizeof(offsets));
            EXPECT_EQ(offsets.a, ranges[i][0]) << "instance " << i;
            EXPECT_EQ(offsets.b, ranges[i][1]) << "instance " << i;
        }
        renderer->EndFrame();
    }

    // The staging ring doubles from 4096 slots until the frame's palettes fit.
    TEST_F(MeshRendererTest, BoneStagingDoublesUntilThePalettesFit)
    {
        assets::SkinnedMesh skinned;
        skinned.m_vertices.Resize(4);
        skinned.m_indices.Resize(6);
        skinned.m_skinWeights.Resize(4);
        struct Case
        {
            u32 bones;
            u32 capacity;
        };
        // A pose takes its bone count twice, for current and previous. 2 * 2048 = 4096 just fits,
        // 2 * 2049 = 4098 needs one doubling, and 2 * 5000 = 10000 needs two, as 8192 is still too
        // small.
        const Case cases[] = {{2048, 4096}, {2049, 8192}, {5000, 16384}};
        for (const Case& row : cases)
        {
            std::vector<core::Float4x4> pose(row.bones, core::Float4x4::Identity());
            RenderItem* item = Item(opaque.Get(), 1);
            item->mesh = &skinned;
            item->skinMatrices = pose.data();
            item->skinMatrixCount = row.bones;
            core::Span<RenderItem* const> frame(&item, 1);
            renderer->Prepare(1, 0);
            // Without an encoder the matrices are still staged and the ring still grows; just no
            // copy is recorded.
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
            EXPECT_EQ(renderer->Ring(MeshRenderer::kBoneRing).SlotsPerFrame(), row.capacity) << row.bones << " bones";
            EXPECT_EQ(renderer->Ring(MeshRenderer::kBoneRing).Used(), 2u * row.bones) << row.bones << " bones";
            renderer->EndFrame();
        }
    }

    // A material instance's GPU objects live while something besides the renderer holds the
    // material (shared) or while its item keeps drawing (per-item overrides); once let go they are
    // destroyed only after the frames in flight that may still bind them.
    TEST_F(MeshRendererTest, MaterialInstancesOutliveTheirLastUseByTheFramesInFlight)
    {
        MaterialOverride rough;
        rough.slot = 0;
        rough.name = core::WideString("roughness");
        struct Case
        {
            const char* name;
            bool overridden;
            // Prepares after the last use that destroy nothing, then the one that destroys.
            int quiet;
        };
        // The dropped shared material is destroyed in the second Prepare after its last draw, the
        // overridden item's instance in the fifth.
        const Case cases[] = {{"shared, material dropped", false, 1}, {"item override, item gone", true, 4}};
        for (const Case& row : cases)
        {
            core::Ref<materials::Material> own =
                materials::BuildPbrTemplate("own", core::Color(1, 0, 0, 1), 0.0f, 0.5f, "forward");
            RenderItem* item = Item(own.Get(), 7);
            if (row.overridden)
            {
                item->overrides = &rough;
                item->overrideCount = 1;
            }
            // One frame at index 0, with or without drawing the item. A frame without the draw
            // still runs Prepare and EndFrame, which is how the renderer notices that an instance
            // has gone unused.
            auto prepare = [&](bool draw) {
                renderer->Prepare(1, 0);
                if (draw)
                {
                    core::Array<DrawPacket> out;
                    renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(&item, 1), out);
                    EXPECT_EQ(out.Size(), 1u) << row.name;
                }
                renderer->EndFrame();
            };
            // The first draw creates the instance. The baseline is taken after it, so that the
            // creation itself cannot disturb the count.
            prepare(true);
            const int destroyed = recorder.Count("Device::DestroyBindGroup");
            for (int i = 0; i < 3; ++i)
                prepare(true);
            EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed) << row.name << ": in use, kept";
            // In the overridden row the test keeps its reference, so there the missing draws alone
            // let the instance go. The item's raw material pointer is not used again after this
            // line, since the later frames do not draw it.
            if (!row.overridden)
                own = nullptr; // the renderer's instance is the material's last holder
            for (int i = 0; i < row.quiet; ++i)
            {
                prepare(false);
                EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed) << row.name << ", prepare " << i;
            }
            prepare(false);
            // More than one group may go at once, so the check asks for an increase and not for an
            // exact number.
            EXPECT_GT(recorder.Count("Device::DestroyBindGroup"), destroyed) << row.name;
            // The overrides are local to this test while the item belongs to the fixture, so the
            // pointer is cleared.
            item->overrides = nullptr;
            item->overrideCount = 0;
        }
    }

    // The view block's local-shadow index is the view's own index past this frame's first
    // local-shadow slot: the shaders index the ring's window, not the frame's records.
    TEST_F(MeshRendererTest, ViewBlockLocalShadowIndexStartsAtTheFramesFirstRecord)
    {
        // Frame index 1 is used on purpose: in frame 0 the base would be 0, and a missing base
        // would go unnoticed.
        renderer->Prepare(1, 1);
        std::vector<u8> records(3 * MeshRenderer::kLocalShadowBytes, 1);
        renderer->SetLocalShadowRecords(records.data(), 3);
        ASSERT_NE(renderer->LocalShadowBase(), 0u) << "frame 1's records lie past frame 0's window";
        SceneDrawContext context;
        // The view's own first local-shadow index, counted from the start of this frame's records.
        context.firstShadowView = 2;
        RenderItem* item = Item(opaque.Get());
        core::Array<DrawPacket> out;
        renderer->Draw(context, core::Span<RenderItem* const>(&item, 1), out);
        EXPECT_EQ(renderer->LastViewConstants().localShadowIndex, renderer->LocalShadowBase() + 2u);
        renderer->EndFrame();
    }

    // Consecutive forward items share one instanced draw only when mesh, material, fade, skinning
    // and overrides agree; an item with overrides starts no batch and joins none.
    TEST_F(MeshRendererTest, ForwardRunsSplitWhereItemsDiffer)
    {
        MaterialOverride tint;
        tint.name = core::WideString("roughness");
        std::vector<core::Float4x4> pose(1, core::Float4x4::Identity());
        struct Case
        {
            const char* name;
            // Captures are not possible with a plain function pointer, so the override and the
            // pose are handed in as arguments.
            void (*change)(RenderItem& first, RenderItem& second, MaterialOverride* override, core::Float4x4* pose);
            u32 packets;
        };
        // The fade splits a run when the items disagree and not because they fade: two items at
        // 0.5 still share a draw. The same holds for poses. An override splits on either side,
        // first or second.
        const Case cases[] = {
            {"alike", [](RenderItem&, RenderItem&, MaterialOverride*, core::Float4x4*) {}, 1},
            {"second overridden",
             [](RenderItem&, RenderItem& b, MaterialOverride* o, core::Float4x4*) {
                 b.overrides = o;
                 b.overrideCount = 1;
             },
             2},
            {"first overridden",
             [](RenderItem& a, RenderItem&, MaterialOverride* o, core::Float4x4*) {
                 a.overrides = o;
                 a.overrideCount = 1;
             },
             2},
            {"second fades", [](RenderItem&, RenderItem& b, MaterialOverride*, core::Float4x4*) { b.fade = 0.5f; }, 2},
            {"both fade",
             [](RenderItem& a, RenderItem& b, MaterialOverride*, core::Float4x4*) { a.fade = b.fade = 0.5f; },
             1},
            {"one-bone poses on both",
             [](RenderItem& a, RenderItem& b, MaterialOverride*, core::Float4x4* m) {
                 a.skinMatrices = b.skinMatrices = m;
                 a.skinMatrixCount = b.skinMatrixCount = 1;
             },
             1},
            {"only the first posed",
             [](RenderItem& a, RenderItem&, MaterialOverride*, core::Float4x4* m) {
                 a.skinMatrices = m;
                 a.skinMatrixCount = 1;
             },
             2},
            {"other material", [](RenderItem&, RenderItem& b, MaterialOverride*, core::Float4x4*) { b.material = nullptr; }, 2},
        };
        for (const Case& row : cases)
        {
            renderer->Prepare(2, 0);
            // New items for each row, so that a change made by one row does not reach the next.
            RenderItem* pair[2] = {Item(opaque.Get(), 1), Item(opaque.Get(), 2)};
            row.change(*pair[0], *pair[1], &tint, pose.data());
            core::Array<DrawPacket> out;
            renderer->Draw(SceneDrawContext(), core::Span<RenderItem* const>(pair, 2), out);
            EXPECT_EQ(out.Size(), row.packets) << row.name;
            renderer->EndFrame();
        }
    }

    // The forward pass reuses the instances the depth pre-pass wrote for the same view and first
    // item, except for a fading batch, whose records it writes itself; a shadow view's records
    // (no motion) are never reused.
    TEST_F(MeshRendererTest, OnlyUnfadedForwardBatchesReuseThePrepassInstances)
    {
        const struct
        {
            f32 fade;
            u32 forwardRecords;
            // An unfaded batch after the pre-pass adds no records, a fading one adds its 2, and
            // one whose depth pass was a shadow view also adds 2.
            u8 passFlag;
        } rows[] = {{0.0f, 0u, 1}, {0.5f, 2u, 1}, {0.0f, 2u, 0}}; // the last: a shadow view's batch
        for (const auto& row : rows)
        {
            renderer->Prepare(2, 0);
            RenderItem* pair[2] = {Item(opaque.Get(), 1), Item(opaque.Get(), 2)};
            pair[0]->fade = pair[1]->fade = row.fade;
            SceneDrawContext context;
            context.passFlag = row.passFlag;
            // Stays set for both passes: it tells the forward pass that a depth pre-pass ran for
            // this view.
            context.prepass = 1;
            core::Array<DrawPacket> depth;
            renderer->DrawDepth(context, core::Span<RenderItem* const>(pair, 2), depth);
            ASSERT_EQ(depth.Size(), 1u);
            // Taken after the depth pass, so the difference below counts the records of the
            // forward pass alone.
            const u32 afterDepth = renderer->Ring(MeshRenderer::kInstanceRing).Used();
            context.passFlag = 0;
            core::Array<DrawPacket> forward;
            renderer->Draw(context, core::Span<RenderItem* const>(pair, 2), forward);
            ASSERT_EQ(forward.Size(), 1u);
            EXPECT_EQ(forward[0].instanceCount, 2u);
            EXPECT_EQ(renderer->Ring(MeshRenderer::kInstanceRing).Used() - afterDepth, row.forwardRecords)
                << row.fade << " " << int(row.passFlag);
            renderer->EndFrame();
        }
    }

    // The screen metric is radius x P11 / view depth (radius x P11 when orthographic), halved per
    // unit of LOD bias; a LOD is left only when the metric moves more than 5 % past a threshold.
    TEST_F(MeshRendererTest, ScreenMetricPicksTheLodWithHysteresis)
    {
        assets::StaticMesh lods;
        FillMesh(lods, 1);
        lods.m_lodCount = 3;
        lods.m_lodCoverage.PushBack(1.0f);
        lods.m_lodCoverage.PushBack(0.5f);
        lods.m_lodCoverage.PushBack(0.25f);
        ExtractFrame frame{core::DefaultAllocator()};
        ViewConstants perspective;
        // With -1 in element 11 and 0 in element 15, w becomes the negated view z, which makes the
        // matrix a perspective one. The orthographic view keeps its default projection.
        perspective.projection.m[11] = -1.0f;
        perspective.projection.m[15] = 0.0f;
        ViewConstants orthographic;
        RenderView perspectiveView, orthographicView;
        perspectiveView.Setup(&frame, perspective, RenderViewDesc(), 0, static_cast<u32>(rhi::TextureFormat::RGBA8Unorm), 8, 8);
        orthographicView.Setup(&frame, orthographic, RenderViewDesc(), 0, static_cast<u32>(rhi::TextureFormat::RGBA8Unorm), 8, 8);
        // The same item goes through all steps, because the level chosen last is remembered and
        // decides which side of the band applies.
        RenderItem* item = Item(opaque.Get(), 5);
        item->mesh = &lods;
        item->boundsRadius = 1.0f;
        const struct
        {
            const RenderView* view;
            f32 depth;
            f32 radius;
            f32 bias;
            u32 lod;
        } steps[] = {
            {&perspectiveView, 1.0f, 1.0f, 0.0f, 0},  // metric 1
            {&perspectiveView, 2.1f, 1.0f, 0.0f, 0},  // 0.476: under 0.5 but within 5 %, kept
            {&perspectiveView, 2.2f, 1.0f, 0.0f, 1},  // 0.455: past 5 %
            {&perspectiveView, 1.95f, 1.0f, 0.0f, 1}, // 0.513: back over, within 5 %, kept
            {&perspectiveView, 1.8f, 1.0f, 0.0f, 0},  // 0.556
            {&perspectiveView, 1.0f, 1.0f, 2.0f, 1},  // 1 x 2^-2 = 0.25: not under the last threshold
            {&perspectiveView, 5.0f, 1.0f, 0.0f, 2},  // 0.2
            {&orthographicView, 100.0f, 0.3f, 0.0f, 1}, // 0.3 whatever the depth
        };
        for (const auto& step : steps)
        {
            SceneDrawContext context;
            context.view = step.view;
            // The camera looks down the negative z axis, so a point at depth d has z = -d.
            item->boundsCenter = core::Float3{0.0f, 0.0f, -step.depth};
            item->boundsRadius = step.radius;
            item->lodBias = step.bias;
            EXPECT_EQ(renderer->SelectLod(context, *item), step.lod) << "depth " << step.depth << " bias " << step.bias;
        }
    }

    // Each kind of draw skips items of other scene renderers, even at the head of a run.
    TEST_F(MeshRendererTest, ItemsOfOtherRenderersDrawNothing)
    {
        renderer->Prepare(2, 0);
        RenderItem* list[2] = {Item(opaque.Get(), 1), Item(opaque.Get(), 2)};
        // Any id other than the renderer's own will do. The foreign item stands first, so a run
        // that took its properties from the head of the list would go wrong.
        list[0]->rendererId = renderer->Id() + 1;
        core::Span<RenderItem* const> span(list, 2);
        SceneDrawContext context;
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
        using DrawFn = void (MeshRenderer::*)(const SceneDrawContext&, core::Span<RenderItem* const>, core::Array<DrawPacket>&);
        const struct
        {
            const char* name;
            DrawFn draw;
        } kinds[] = {{"forward", &MeshRenderer::Draw}, {"depth", &MeshRenderer::DrawDepth}, {"ids", &MeshRenderer::DrawPick}};
        for (const auto& kind : kinds)
        {
            core::Array<DrawPacket> out;
            (renderer.get()->*kind.draw)(context, span, out);
            ASSERT_EQ(out.Size(), 1u) << kind.name;
            // One instance, not two: the foreign item must not be counted into the batch of the
            // second one.
            EXPECT_EQ(out[0].instanceCount, 1u) << kind.name;
        }
        renderer->EndFrame();
    }

    // Depth and id draws carry each item's pose offsets and, for ids, the entity's generation and
    // index + 1; a pre-pass feeding motion vectors keeps last frame's transform, a shadow view
    // the current one.
    TEST_F(MeshRendererTest, DepthAndIdRecordsCarryBonesEntityIdsAndHistory)
    {
        assets::SkinnedMesh skinned;
        skinned.m_vertices.Resize(4);
        skinned.m_indices.Resize(6);
        skinned.m_skinWeights.Resize(4);
        std::vector<core::Float4x4> first(2, core::Float4x4::Identity()), second(3, core::Float4x4::Identity());
        auto at = [](f32 x) {
            core::Float4x4 m = core::Float4x4::Identity();
            m.m[12] = x;
            return m;
        };
        // Generation 9 with index 4, and generation 8 with index 0. The different numbers show
        // whether the two halves are mixed up.
        RenderItem* a = Item(opaque.Get(), (u64(9) << 32) | 4u);
        RenderItem* b = Item(opaque.Get(), (u64(8) << 32) | 0u);
        a->mesh = b->mesh = &skinned;
        a->skinMatrices = first.data();
        a->skinMatrixCount = 2;
        b->skinMatrices = second.data();
        b->skinMatrixCount = 3;
        RenderItem* list[2] = {a, b};
        core::Span<RenderItem* const> pair(list, 2);
        core::Span<RenderItem* const> single(list, 1);
        // Frame 0 only builds the transform history; the checks run in frame 1, when there is a
        // last frame to compare with.
        for (u32 frame = 0; frame < 2; ++frame)
        {
            // Both items stand at x = 1 in frame 0 and at x = 2 in frame 1, so the value read back
            // tells which frame's transform was stored.
            a->transform = b->transform = at(static_cast<f32>(frame + 1));
            renderer->Prepare(2, frame);
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&pair, 1), nullptr);
            SceneDrawContext prepass;
            prepass.passFlag = 1;
            prepass.prepass = 1;
            core::Array<DrawPacket> out;
            renderer->DrawDepth(prepass, pair, out);
            ASSERT_EQ(out.Size(), 1u);
            if (frame == 0)
            {
                renderer->EndFrame();
                continue;
            }
            // Bones: a at {0, 2}, b at {4, 7} (current, then previous behind it), frame 1's window.
            const u32 base = renderer->Ring(MeshRenderer::kBoneRing).SlotsPerFrame();
            const u8* instances = renderer->Ring(MeshRenderer::kInstanceRing).Mapped();
            const u8* streams = renderer->Ring(MeshRenderer::kOffsetRing).Mapped();
            // Reads the offset record of instance i of a batch from the stream the packet binds.
            auto record = [&](const DrawPacket& packet, u32 i) {
                MeshInstanceOffsets offsets;
                std::memcpy(&offsets, streams + packet.vertexOffsets[2] + i * sizeof(offsets), sizeof(offsets));
                return offsets;
            };
            auto previousX = [&](const DrawPacket& packet) {
                MeshInstanceRecord instance;
                // The slot in the offset record is an index into the instance ring, counted in
                // records and not in bytes.
                std::memcpy(&instance, instances + record(packet, 0).slot * sizeof(instance), sizeof(instance));
                return instance.previous[12];
            };
            EXPECT_EQ(record(out[0], 1).a, base + 4u);
            EXPECT_EQ(record(out[0], 1).b, base + 7u);
            EXPECT_EQ(previousX(out[0]), 1.0f) << "the pre-pass feeds motion: last frame's transform";

            SceneDrawContext shadow;
            core::Array<DrawPacket> shadowOut;
            renderer->DrawDepth(shadow, pair, shadowOut);
            ASSERT_EQ(shadowOut.Size(), 1u);
            EXPECT_EQ(previousX(shadowOut[0]), 2.0f) << "a shadow view has no motion";

            SceneDrawContext ids;
            ids.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
            core::Array<DrawPacket> idOut;
            renderer->DrawPick(ids, pair, idOut);
            ASSERT_EQ(idOut.Size(), 1u);
            // Current bone offset, generation and index + 1. For a that is base + 0, 9 and 4 + 1 =
            // 5; for b it is base + 4, 8 and 0 + 1 = 1.
            const u32 expected[2][3] = {{base + 0u, 9u, 5u}, {base + 4u, 8u, 1u}};
            for (u32 i = 0; i < 2; ++i)
            {
                EXPECT_EQ(record(idOut[0], i).a, expected[i][0]) << "instance " << i;
                EXPECT_EQ(record(idOut[0], i).b, expected[i][1]) << "instance " << i;
                EXPECT_EQ(record(idOut[0], i).c, expected[i][2]) << "instance " << i;
            }

            core::Array<DrawPacket> alone;
            // A single item is drawn without an instance stream, so its bone offset and entity sit
            // in the object block. There the index + 1 comes before the generation, the reverse of
            // the order in the stream.
            renderer->DrawDepth(shadow, single, alone);
            ASSERT_EQ(alone.Size(), 1u);
            u32 words[4];
            std::memcpy(words, renderer->Ring(MeshRenderer::kObjectRing).Mapped() + alone[0].dynamicOffset1 + 144, 16);
            EXPECT_EQ(words[0], base + 0u) << "a single skinned draw's current bone offset";
            EXPECT_EQ(words[2], 5u);
            EXPECT_EQ(words[3], 9u);
            renderer->EndFrame();
        }
    }

    // A light list that no longer fits the frame's light slots draws its views unlit, with one
    // warning in the renderer's life; the next frame has room again.
    TEST_F(MeshRendererTest, AFullLightRingWarnsOnceAndDrawsTheViewUnlit)
    {
        WarningLines sink;
        // The text is compared in full, so it has to change together with the renderer's message.
        const std::string warning = "Render: mesh renderer: light ring full (256 slots per frame), 10 lights dropped, view drawn unlit";
        std::vector<LightRecord> first(256), second(10), third(5);
        RenderItem* item = Item(opaque.Get());
        // Draws one view with the given lights and returns the light count its view block
        // received.
        auto draw = [&](const std::vector<LightRecord>& lights) {
            SceneDrawContext context;
            context.lights = core::Span<const LightRecord>(lights.data(), lights.size());
            core::Array<DrawPacket> out;
            renderer->Draw(context, core::Span<RenderItem* const>(&item, 1), out);
            EXPECT_EQ(out.Size(), 1u) << "an unlit view still draws";
            return renderer->LastViewConstants().lightCount;
        };
        renderer->Prepare(1, 0);
        EXPECT_EQ(draw(first), 256.0f);
        // The first list has filled all 256 slots. The second is dropped as a whole and not cut
        // short, so the view gets 0 lights.
        EXPECT_EQ(draw(second), 0.0f);
        EXPECT_EQ(draw(second), 0.0f);
        // A list of another length is dropped too, but it brings no second line in the log.
        EXPECT_EQ(draw(third), 0.0f);
        EXPECT_EQ(sink.CountOf(warning), 1);
        renderer->EndFrame();
        renderer->Prepare(1, 1);
        // The window of the new frame is empty again, so all 10 lights fit.
        EXPECT_EQ(draw(second), 10.0f);
        renderer->EndFrame();
        renderer->Prepare(1, 0);
        EXPECT_EQ(draw(first), 256.0f);
        // The ring overflows again in a later frame, which shows that the warning is not armed
        // anew by Prepare.
        EXPECT_EQ(draw(second), 0.0f);
        EXPECT_EQ(sink.CountOf(warning), 1) << "once in the renderer's life";
        renderer->EndFrame();
    }

    // A batch that does not fit the instance ring is dropped with a message naming its kind, its
    // size and the slots already used; the eighth says that the rest are suppressed.
    TEST_F(MeshRendererTest, InstanceRingWarningsNameTheBatchAndStopAfterTheEighth)
    {
        // Created before the draws, since it has to be listening when the messages are sent.
        rhitest::MessageLog log;
        renderer->Prepare(1, 0); // six instance slots
        std::vector<RenderItem*> run;
        for (u64 e = 1; e <= 5; ++e)
            run.push_back(Item(opaque.Get(), e));
        core::Span<RenderItem* const> pair(run.data(), 2);
        core::Span<RenderItem* const> five(run.data(), 5);
        core::Array<DrawPacket> out;
        renderer->DrawDepth(SceneDrawContext(), pair, out);
        ASSERT_EQ(out.Size(), 1u);
        // Two of the six slots are in use, so five more do not fit. The batch is dropped entirely
        // and the used count stays at 2, the number that the later messages repeat.
        renderer->DrawDepth(SceneDrawContext(), five, out);
        // With the depth batch this makes nine dropped batches and eight messages: the eighth
        // announces the silence, and the ninth leaves no trace.
        for (int i = 0; i < 8; ++i)
            renderer->Draw(SceneDrawContext(), five, out);
        EXPECT_EQ(out.Size(), 1u) << "every batch past the first was dropped";
        std::vector<std::string> texts;
        for (const std::string& text : log.Texts())
            if (text.rfind("[MeshRenderer]", 0) == 0)
                texts.push_back(text);
        ASSERT_EQ(texts.size(), 8u);
        EXPECT_EQ(texts[0], "[MeshRenderer] the instance ring is full: a depth/shadow batch of 5 instances was dropped (2 slots "
                            "already used this frame).");
        EXPECT_EQ(texts[1], "[MeshRenderer] the instance ring is full: a forward batch of 5 instances was dropped (2 slots already "
                            "used this frame).");
        EXPECT_EQ(texts[7], texts[1] + " Further such warnings suppressed.");
        renderer->EndFrame();
    }

    // Follows the record of one multimesh: a reservation gives it a buffer before it has
    // instances, and the record goes once the set has been absent from the uploads for more than
    // kMultimeshIdleFrames frames.
    TEST_F(MeshRendererTest, MultimeshReservationRoundsUpAndIdleRecordsGo)
    {
        std::vector<core::Float4x4> transforms(4, core::Float4x4::Identity());
        InstancedRenderItem item;
        item.flagC = 1;
        item.mesh = &mesh;
        item.material = opaque.Get();
        item.rendererId = renderer->Id();
        item.instanceSetId = 77;
        item.instanceMatrices = transforms.data();
        // No instances yet, but 10 reserved. The capacity is rounded up to 16, while the count of
        // the set remains 10.
        item.instanceCount = 0;
        item.reserved[0] = 10;
        RenderItem* list[1] = {&item};
        core::Span<RenderItem* const> frame(list, 1);
        renderer->Prepare(1, 0);
        renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
        EXPECT_EQ(renderer->MultimeshCapacity(77), 16u);
        EXPECT_EQ(renderer->MultimeshInstanceSetCount(77), 10u);
        renderer->EndFrame();

        item.instanceCount = 4;
        item.reserved[0] = 0;
        // An empty item list: the frames run as usual but the multimesh does not appear in them,
        // which is what counts as idle.
        core::Span<RenderItem* const> none;
        for (u32 f = 1; f <= MeshRenderer::kMultimeshIdleFrames; ++f)
        {
            renderer->Prepare(1, f);
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&none, 1), nullptr);
            renderer->EndFrame();
        }
        EXPECT_EQ(renderer->MultimeshCount(), 1u); // 120 idle frames
        renderer->Prepare(1, 0);
        renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&none, 1), nullptr);
        renderer->EndFrame();
        EXPECT_EQ(renderer->MultimeshCount(), 0u); // the 121st
    }

    // Each instance of an animated multimesh starts at its pose's bone slots: 3 clips of 8 poses,
    // 2 bones a pose, instance i in clip i mod 6 (so clip i mod 3 of the palette). The expected
    // poses are worked out by hand from the assignment rules.
    TEST_F(MeshRendererTest, AnimatedMultimeshInstancesStartAtTheirPoses)
    {
        // Poses are numbered through the whole palette, so clip c starts at 8 * c. Sequential adds
        // i mod 8: instance 4 is in clip 1 and gets 8 + 4 = 12. Unison adds nothing. Explicit adds
        // the given index mod 8: instance 5 has 15, which is 7, and clip 2 makes it 16 + 7 = 23.
        // Without indices the explicit mode gives the same poses as the hashed one.
        const struct
        {
            const char* name;
            u8 mode;
            bool explicitPoses;
            u32 poses[12];
        } rows[] = {
            {"sequential", 1, false, {0, 9, 18, 3, 12, 21, 6, 15, 16, 1, 10, 19}},
            {"unison", 3, false, {0, 8, 16, 0, 8, 16, 0, 8, 16, 0, 8, 16}},
            {"hashed", 0, false, {0, 12, 23, 6, 13, 21, 3, 13, 23, 5, 13, 20}},
            {"explicit", 2, true, {0, 11, 22, 1, 12, 23, 2, 13, 16, 3, 14, 17}},
            {"explicit without indices", 2, false, {0, 12, 23, 6, 13, 21, 3, 13, 23, 5, 13, 20}},
        };
        assets::SkinnedMesh skinned;
        FillMesh(skinned);
        skinned.m_skinWeights.Resize(4);
        // 3 clips of 8 poses with 2 bones, 48 matrices in all.
        std::vector<core::Float4x4> palette(3 * 8 * 2, core::Float4x4::Identity());
        std::vector<core::Float4x4> transforms(12, core::Float4x4::Identity());
        u32 clips[12];
        u32 explicitPoses[12];
        for (u32 i = 0; i < 12; ++i)
        {
            // Runs to 5 although there are three clips, so the reduction to the clip count is
            // tested as well.
            clips[i] = i % 6;
            // Runs to 33, past the 8 poses of a clip, so that the wrap inside the clip is tested.
            explicitPoses[i] = i * 3;
        }
        u32 frameIndex = 0;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            InstancedRenderItem item;
            item.flagC = 1;
            item.mesh = &skinned;
            item.material = opaque.Get();
            item.rendererId = renderer->Id();
            // All rows use the same set and leave its version alone. A change of the pose
            // assignment must by itself bring the instance stream up to date.
            item.instanceSetId = 40;
            item.instanceMatrices = transforms.data();
            item.instanceCount = 12;
            item.palette = palette.data();
            item.boneCount = 2;
            item.poseCount = 8;
            item.clipCount = 3;
            item.poseAssignment = row.mode;
            item.instanceClips = clips;
            item.poseIndices = row.explicitPoses ? explicitPoses : nullptr;
            RenderItem* list[1] = {&item};
            core::Span<RenderItem* const> frame(list, 1);
            renderer->Prepare(1, frameIndex);
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
            core::Array<DrawPacket> out;
            renderer->Draw(SceneDrawContext(), frame, out);
            core::Array<DrawPacket> picks;
            renderer->DrawPick(SceneDrawContext(), frame, picks);
            ASSERT_EQ(out.Size(), 1u);
            ASSERT_EQ(picks.Size(), 1u);
            ASSERT_NE(out[0].vertexBuffers[2], nullptr);
            ASSERT_NE(picks[0].vertexBuffers[2], nullptr);
            const u8* bytes = static_cast<const u8*>(out[0].vertexBuffers[2]->Map());
            const u8* pickBytes = static_cast<const u8*>(picks[0].vertexBuffers[2]->Map());
            ASSERT_NE(bytes, nullptr);
            ASSERT_NE(pickBytes, nullptr);
            u32 first[4];
            // Serves as the base for the checks below, so that the test does not depend on where
            // the palette lies in the bone buffer.
            std::memcpy(first, bytes + out[0].vertexOffsets[2], 16); // instance 0 is on pose 0 in every row
            for (u32 i = 0; i < 12; ++i)
            {
                u32 record[4];
                u32 pick[4];
                std::memcpy(record, bytes + out[0].vertexOffsets[2] + i * 16u, 16);
                std::memcpy(pick, pickBytes + picks[0].vertexOffsets[2] + i * 16u, 16);
                EXPECT_EQ(record[0], i);
                // A pose takes two bone slots. In the sequential row instance 5 is on pose 21 and
                // so starts 42 slots after instance 0.
                EXPECT_EQ(record[1], first[1] + row.poses[i] * 2u) << "instance " << i;
                EXPECT_EQ(record[2], record[1] + 48u) << "the previous palette follows the current one";
                EXPECT_EQ(pick[0], i);
                // The id pass must read the same bones as the forward pass, or a click would miss
                // the animated shape on screen.
                EXPECT_EQ(pick[1], record[1]);
            }
            out[0].vertexBuffers[2]->Unmap();
            picks[0].vertexBuffers[2]->Unmap();
            renderer->EndFrame();
            ++frameIndex;
        }
    }

    // A multimesh whose instances outgrow its buffer gets a new buffer and new groups; frames in
    // flight may still read the old ones, so they go to the destroy queue, or, without one, the
    // renderer waits for the device before destroying them.
    TEST_F(MeshRendererTest, AGrownMultimeshRetiresItsOldBufferAndGroups)
    {
        const struct
        {
            const char* name;
            bool queue;
            bool waits;
            int destroyedAtOnce;
        } rows[] = {{"destroy queue", true, false, 0}, {"no destroy queue", false, true, 1}};
        std::vector<core::Float4x4> transforms(40, core::Float4x4::Identity());
        u64 key = 50;
        {
            // Ramps for 40 instances first, so that only the multimesh's own objects change below.
            InstancedRenderItem wide;
            wide.flagC = 1;
            wide.mesh = &mesh;
            wide.material = opaque.Get();
            wide.rendererId = renderer->Id();
            wide.instanceSetId = key;
            wide.instanceMatrices = transforms.data();
            wide.instanceCount = 40;
            RenderItem* list[1] = {&wide};
            core::Span<RenderItem* const> frame(list, 1);
            renderer->Prepare(1, 0);
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
            renderer->EndFrame();
        }
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            DeferredDestroyQueue queue;
            queue.Init(device, 2);
            renderer->SetDestroyQueue(row.queue ? &queue : nullptr);
            InstancedRenderItem item;
            item.flagC = 1;
            item.mesh = &mesh;
            item.material = opaque.Get();
            item.rendererId = renderer->Id();
            // A new set for each row, so both rows start from a small buffer of 16 instances.
            item.instanceSetId = ++key;
            item.instanceMatrices = transforms.data();
            item.instanceCount = 4;
            RenderItem* list[1] = {&item};
            core::Span<RenderItem* const> frame(list, 1);
            auto prepare = [&](u32 index) {
                renderer->Prepare(1, index);
                renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
                renderer->EndFrame();
            };
            prepare(0);
            ASSERT_EQ(renderer->MultimeshCapacity(key), 16u);
            const int waits = recorder.Count("Device::WaitIdle");
            const int buffers = recorder.Count("Device::DestroyBuffer");
            const usize queued = queue.Size();
            item.instanceCount = 40;
            // Marks the instance data as changed along with the larger count.
            item.instanceVersion = 1;
            prepare(1);
            // Capacities are multiples of 16 here: 4 instances get 16 and 40 get 48.
            EXPECT_EQ(renderer->MultimeshCapacity(key), 48u);
            EXPECT_EQ(recorder.Count("Device::WaitIdle") > waits, row.waits);
            EXPECT_EQ(recorder.Count("Device::DestroyBuffer") - buffers, row.destroyedAtOnce);
            EXPECT_EQ(queue.Size() - queued, row.queue ? 3u : 0u) << "the instance buffer and its two groups";
            // The queue is local to this loop, so the renderer has to let go of it before it is
            // destroyed. Flush then destroys what is still waiting in it.
            renderer->SetDestroyQueue(nullptr);
            queue.Flush();
        }
    }

    // A multimesh is one item with many instances, and both the forward and the id pass draw it
    // with a single packet that covers all three.
    TEST_F(MeshRendererTest, MultimeshDrawsAllInstancesInOneRecord)
    {
        std::vector<core::Float4x4> transforms(3, core::Float4x4::Identity());
        InstancedRenderItem item;
        item.flagC = 1;
        item.mesh = &mesh;
        item.material = opaque.Get();
        item.rendererId = renderer->Id();
        item.instanceSetId = 9;
        item.instanceMatrices = transforms.data();
        item.instanceCount = 3;
        RenderItem* list[1] = {&item};
        core::Span<RenderItem* const> frame(list, 1);
        renderer->Prepare(1, 0);
        renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&frame, 1), nullptr);
        core::Array<DrawPacket> out;
        renderer->Draw(SceneDrawContext(), frame, out);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_EQ(out[0].instanceCount, 3u);
        core::Array<DrawPacket> ids;
        renderer->DrawPick(SceneDrawContext(), frame, ids);
        ASSERT_EQ(ids.Size(), 1u);
        EXPECT_EQ(ids[0].instanceCount, 3u);
        renderer->EndFrame();
    }
} // namespace

#include "Render/Core/RenderSubsystem.h"
#include "Render/Compose/PassInterfaces.h"
#include "RenderTestSupport.h"

namespace
{
    using MeshRenderingCreators = rendertest::DeviceFixture;

    // With the mesh rendering creators Init runs to the composer with a real mesh renderer, the
    // tone mapping and (on first use) the pick pass.
    TEST_F(MeshRenderingCreators, InitCompletesWithTheMeshRendererAndTheToneMapping)
    {
        render::RenderCreators creators = render::DefaultRenderCreators();
        // Adds to the default creators, so it has to run before the subsystem is constructed with
        // them.
        render::AddMeshRenderingCreators(creators);
        render::RenderSubsystem render(core::DefaultAllocator(), device, 2, DataRoot(true), creators);
        render.Init();
        // Asserted and not just expected, because the next line calls through the pointer.
        ASSERT_NE(render.PassObject(RenderObjectSlot::MeshRenderer), nullptr);
        EXPECT_NE(render.PassObject(RenderObjectSlot::MeshRenderer)->AsSceneRenderer(), nullptr);
        // The mesh renderer is the one scene renderer registered with these creators.
        EXPECT_EQ(render.SceneRenderers().Size(), 1u);
        EXPECT_NE(render.PassObject(RenderObjectSlot::Tonemap), nullptr);
        EXPECT_TRUE(render.HasComposer());
        ASSERT_NE(render.PickingPass(), nullptr);
        EXPECT_NE(PassAs<PickPass>(render.PickingPass()), nullptr);
        EXPECT_NE(PassAs<TonemapPass>(render.PassObject(RenderObjectSlot::Tonemap)), nullptr);
        // Called while the device of the fixture still exists, as the subsystem's objects were
        // created on it.
        render.Deinit();
    }
} // namespace
