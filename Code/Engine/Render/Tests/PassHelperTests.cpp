// The scene passes' declaring functions: attachments, viewport and marks of each, consecutive
// indices, and execute functions that run on copies of their setup records.
#include "GraphFake.h"
#include "Render/Compose/PassHelpers.h"
#include "Render/Frame/RenderView.h"

#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    using PassHelpers = GraphFixture;

    // Declares graph resources without a device, enough for tests that inspect or compile passes
    // but don't execute them. The view measures 320 by 240 and the textures 64 or 512 square, so a
    // viewport taken from the target instead of the view would show up in the numbers.
    struct Fixture
    {
        RenderGraph graph{core::DefaultAllocator(), nullptr, 2};
        RenderGraphResource color, depth, msaa, atlas;
        RenderView view;
        Fixture()
        {
            graph.BeginFrame(0);
            RenderGraphTextureDesc c(18, 64, 64), d(40, 64, 64), m(18, 64, 64), a(40, 512, 512);
            color = graph.CreateTexture("color", c);
            depth = graph.CreateTexture("depth", d);
            msaa = graph.CreateTexture("msaa", m);
            atlas = graph.CreateTexture("atlas", a);
            RenderViewDesc desc;
            desc.clearColor = core::Float4(0.25f, 0.5f, 0.75f, 1.0f);
            view.Setup(nullptr, ViewConstants{}, desc, 0, 0, 320, 240);
        }
    };

    // All eight passes are declared first and inspected by index afterwards. Nothing is compiled,
    // so the checks see the declarations as the helpers left them.
    TEST(PassHelperDeclarations, EachPassGetsItsAttachmentsViewportAndMarks)
    {
        Fixture f;
        u32 ui = AddWorldUiPass(f.graph, "worldui", WorldUiPassSetup{&f.view, f.depth, f.color});
        u32 cascade = AddShadowCascadePass(f.graph, "shadow.cascade1", ShadowCascadePassSetup{f.atlas, 1024, 1});
        u32 prepass = AddDepthPrepass(f.graph, "depth.prepass", DepthPrepassSetup{f.depth, &f.view});
        u32 overlay = AddSceneOverlayPass(f.graph, "scene.overlay", SceneOverlayPassSetup{f.color, f.depth});
        // A default-constructed handle stands for no depth-stencil target.
        u32 bare = AddSceneOverlayPass(f.graph, "scene.overlay.bare", SceneOverlayPassSetup{f.color, RenderGraphResource{}});
        u32 cleared = AddShadowAtlasPass(f.graph, "shadow.atlas0", ShadowAtlasPassSetup{f.atlas, 256, 0, false});
        u32 kept = AddShadowAtlasPass(f.graph, "shadow.atlas2", ShadowAtlasPassSetup{f.atlas, 256, 2, true});
        u32 resolve = AddResolvePass(f.graph, "forward.resolve", ResolvePassSetup{f.msaa, f.color});
        // Consecutive declarations give consecutive indices.
        EXPECT_EQ((std::vector<u32>{ui, cascade, prepass, overlay, bare, cleared, kept, resolve}),
                  (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7}));

        const RenderGraphPass* p = f.graph.PassAt(ui);
        ASSERT_EQ(p->colorAttachments.Size(), 1u);
        EXPECT_EQ(p->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        // The view's clear colour is passed along even though the load op keeps the existing
        // contents; 0.75 is the third component set in the fixture.
        EXPECT_EQ(p->colorAttachments[0].clearColor[2], 0.75f);
        EXPECT_TRUE(p->depth.present && p->depth.readOnly);
        EXPECT_TRUE(p->hasViewport);
        EXPECT_EQ(p->viewportWidth, 320u);
        EXPECT_EQ(p->viewportHeight, 240u);
        EXPECT_TRUE(p->sideEffects);
        // World UI sets the bundle callback in place of the plain one, because its bundles must be
        // recorded before the pass opens.
        EXPECT_TRUE(static_cast<bool>(p->bundleExecute));
        EXPECT_FALSE(static_cast<bool>(p->execute));

        p = f.graph.PassAt(cascade);
        EXPECT_TRUE(p->colorAttachments.IsEmpty());
        EXPECT_EQ(p->depth.depthLoadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(p->depth.depthStoreOp, rhi::StoreOp::Store);
        EXPECT_EQ(p->depth.clearDepth, 0.0f);
        // Cascade 1 attaches layer 1 alone, so its clear can't wipe the other cascades in the same
        // texture.
        EXPECT_EQ(p->depth.range.baseLayer, 1u);
        EXPECT_EQ(p->depth.range.layerCount, 1u);
        EXPECT_EQ(p->viewportWidth, 1024u);
        EXPECT_EQ(p->viewportHeight, 1024u);
        // Left unmarked so that the graph may cull the pass when nothing reads the map.
        EXPECT_FALSE(p->sideEffects);

        p = f.graph.PassAt(prepass);
        EXPECT_TRUE(p->depth.range.IsWhole());
        EXPECT_FALSE(p->depth.readOnly);
        EXPECT_EQ(p->viewportHeight, 240u);
        // Marked so that the prepass survives culling even when no later pass reads its depth.
        EXPECT_TRUE(p->sideEffects);

        p = f.graph.PassAt(overlay);
        // The overlay's setup carries neither a view nor a size, so there is nothing to set a
        // viewport from.
        EXPECT_FALSE(p->hasViewport);
        EXPECT_TRUE(p->depth.present);
        // Depth and stencil serve only within this pass: stencil starts cleared and depth is not
        // kept afterwards.
        EXPECT_EQ(p->depth.depthStoreOp, rhi::StoreOp::Discard);
        EXPECT_EQ(p->depth.stencilLoadOp, rhi::LoadOp::Clear);
        // Without a depth-stencil handle: a colour attachment only.
        p = f.graph.PassAt(bare);
        EXPECT_EQ(p->colorAttachments.Size(), 1u);
        EXPECT_FALSE(p->depth.present);

        // The last setup field picks the load op: false clears the layer, true loads it so that
        // what was drawn there earlier remains.
        EXPECT_EQ(f.graph.PassAt(cleared)->depth.depthLoadOp, rhi::LoadOp::Clear);
        p = f.graph.PassAt(kept);
        EXPECT_EQ(p->depth.depthLoadOp, rhi::LoadOp::Load);
        EXPECT_EQ(p->depth.depthStoreOp, rhi::StoreOp::Store);
        EXPECT_EQ(p->depth.range.baseLayer, 2u);
        EXPECT_EQ(p->viewportWidth, 256u);
        EXPECT_EQ(p->viewportHeight, 256u);

        p = f.graph.PassAt(resolve);
        // The multisampled texture is the attachment and the plain colour texture only its resolve
        // target; swapping the two handles in the setup would fail here.
        EXPECT_TRUE(p->colorAttachments[0].resolveTarget == f.color);
        EXPECT_FALSE(p->depth.present);
        EXPECT_TRUE(p->sideEffects);
    }

    // A view placed inside its target: the world-UI pass and the depth prepass take its origin too.
    TEST(PassHelperDeclarations, ViewPassesTakeTheViewportOrigin)
    {
        Fixture f;
        RenderViewDesc desc;
        // The rectangle replaces the 320 by 240 passed to Setup. Its four values all differ, so a
        // swapped origin or extent can't pass unnoticed.
        desc.viewportRect = ViewportRect{16, 8, 100, 50};
        RenderView placed;
        placed.Setup(nullptr, ViewConstants{}, desc, 0, 0, 320, 240);
        u32 ui = AddWorldUiPass(f.graph, "worldui", WorldUiPassSetup{&placed, f.depth, f.color});
        u32 prepass = AddDepthPrepass(f.graph, "depth.prepass", DepthPrepassSetup{f.depth, &placed});
        for (u32 index : {ui, prepass})
        {
            const RenderGraphPass* p = f.graph.PassAt(index);
            EXPECT_EQ(p->viewportX, 16u) << index;
            EXPECT_EQ(p->viewportY, 8u) << index;
            EXPECT_EQ(p->viewportWidth, 100u) << index;
            EXPECT_EQ(p->viewportHeight, 50u) << index;
        }
    }

    // Shadow passes carry no side effects: the graph drops them unless a later pass reads their map.
    TEST(PassHelperDeclarations, ShadowPassesAreCulledUnlessTheirMapIsRead)
    {
        // Runs the same graph with and without the reader, so the read is the only thing that can
        // change the culling result.
        for (bool read : {false, true})
        {
            SCOPED_TRACE(read);
            Fixture f;
            AddShadowCascadePass(f.graph, "shadow.cascade", ShadowCascadePassSetup{f.atlas, 512, 0});
            AddShadowAtlasPass(f.graph, "shadow.atlas", ShadowAtlasPassSetup{f.atlas, 256, 1, false});
            AddPassWithSetup(f.graph, "forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                // Side effects keep this pass alive in both runs; a reader that was itself culled
                // could not keep the shadow passes.
                b.SetColorAttachment(0, f.color, rhi::LoadOp::Clear, rhi::StoreOp::Store).SetSideEffects();
                if (read)
                    b.ReadDepth(f.atlas);
                b.SetExecute([](rhi::RenderPassEncoder&) {});
            });
            ASSERT_EQ(f.graph.Compile(), core::ErrorCode::Ok);
            // The two shadow passes write different layers, 0 and 1, of one atlas. A read of the
            // atlas therefore has to keep both.
            EXPECT_EQ(f.graph.PassAt(0)->culled, !read);
            EXPECT_EQ(f.graph.PassAt(1)->culled, !read);
            EXPECT_FALSE(f.graph.PassAt(2)->culled);
        }
    }

    // Shared state for the callbacks, reached through the setup's untyped context pointer because
    // the lambdas capture nothing. Copying a setup copies only that pointer, so this object must
    // live until Execute returns.
    struct Calls
    {
        std::vector<std::string> log;
        LogEncoder* encoder = nullptr;
    };

    // Executes a real graph against a logging encoder, to check both the order of the callbacks
    // and that they don't depend on the caller's setup records.
    TEST_F(PassHelpers, WorldUiRecordsBeforeItsPassAndExecutesRunOnCopiesOfTheirSetups)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        Calls calls;
        calls.encoder = &encoder;
        graph.BeginFrame(0);
        RenderGraphTextureDesc c(18, 64, 64), d(40, 64, 64);
        RenderGraphResource color = graph.CreateTexture("color", c);
        RenderGraphResource depth = graph.CreateTexture("depth", d);
        {
            // The view may be null: the pass is still declared and its draw callback still runs.
            DepthPrepassSetup prepass{depth, nullptr, &calls};
            prepass.draw = [](rhi::RenderPassEncoder&, const DepthPrepassSetup& s) {
                static_cast<Calls*>(s.context)->log.push_back("prepass");
            };
            AddDepthPrepass(graph, "depth.prepass", prepass);
            WorldUiPassSetup ui{nullptr, depth, color, &calls};
            ui.record = [](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&, const WorldUiPassSetup& s) {
                Calls* calls = static_cast<Calls*>(s.context);
                // The number of passes begun so far dates the recording: 1 means the prepass has
                // begun and the world-UI pass has not.
                calls->log.push_back("record after " + std::to_string(calls->encoder->passes.size()) + " passes");
            };
            AddWorldUiPass(graph, "worldui", ui);
            // The records go out of scope: the passes keep their own copies.
            prepass = DepthPrepassSetup{};
            // Overwriting the records clears their callbacks and context, so a pass that had kept
            // a reference would log nothing or fail.
            ui = WorldUiPassSetup{};
        }
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        // The world-UI bundles are recorded after the prepass began and before their own pass begins.
        EXPECT_EQ(calls.log, (std::vector<std::string>{"prepass", "record after 1 passes"}));
        EXPECT_EQ(encoder.passes.size(), 2u);
        // Nothing reads the colour or depth texture, yet both passes run, since each is marked as
        // having side effects.
        EXPECT_EQ(graph.CulledPassCount(), 0u);
    }
} // namespace
