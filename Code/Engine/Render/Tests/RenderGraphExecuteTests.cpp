/*
 * Runs whole graphs through Execute on the fixture's device and compares what was recorded: the
 * encoder's log holds labels, barriers and pass begins as text, while the recorder counts calls by
 * name. Resources start in a known state, passes are added between BeginFrame and Execute, and the
 * expected barriers follow from the state each use leaves behind. Where a test creates its own
 * texture, it destroys it only after the graph is gone or has moved to another frame. The last
 * test follows once-only work from its declaration through Execute and EndFrame into the next
 * frame.
 */
#include "Core/Profiler/Profiler.h"
#include "GraphFake.h"

#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    using RenderGraphExecute = GraphFixture;
    using Log = std::vector<std::string>;

    // Keeps only the lines that start with "barrier", in recorded order; rfind with position 0
    // tests the prefix alone. A line such as "barrier T0:8->16[m1+1,l0+1]" gives the texture, the
    // old and new state, then base and count for mips and for layers, with "all" for everything
    // from the base on.
    Log Barriers(const LogEncoder& encoder)
    {
        Log out;
        for (const std::string& line : encoder.log)
            if (line.rfind("barrier", 0) == 0)
                out.push_back(line);
        return out;
    }

    // In the log kSR appears as 8 and kRT as 32.
    const u32 kSR = rhi::ResourceState::ShaderRead, kRT = rhi::ResourceState::RenderTarget;

    // The texture goes from state 0 to render target for the draw, then to shader read for the
    // sample. Each barrier must come after its pass's label and before the pass begins, so the
    // whole log is compared and not just the barrier lines.
    TEST_F(RenderGraphExecute, RenderTargetThenSampledGivesTwoWholeBarriersInOrder)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 64, 64);
        RenderGraphResource t = graph.CreateTexture("t", desc);
        graph.AddPass("draw", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // The draw has no keep flag of its own; it survives culling because "sample" reads its
            // target and has side effects.
            b.SetColorAttachment(0, t, rhi::LoadOp::Clear, rhi::StoreOp::Store).SetExecute([](rhi::RenderPassEncoder&) {});
        });
        graph.AddPass("sample", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.ReadTexture(t).SetSideEffects().SetComputeExecute([](rhi::ComputePassEncoder&) {});
        });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(encoder.log, (Log{"label draw", "barrier T0:0->32[m0+all,l0+all]", "beginRenderPass draw", "endLabel",
                                    "label sample", "barrier T0:32->8[m0+all,l0+all]", "beginComputePass sample",
                                    "endLabel"}));
        ASSERT_EQ(encoder.passes.size(), 1u);
        EXPECT_EQ(encoder.passes[0].colorAttachmentCount, 1u);
        // The draw callback is empty, so this viewport comes from the graph itself.
        EXPECT_EQ(recorder.Count("Pass::setViewport"), 1);
        EXPECT_EQ(recorder.Count("Pass::End"), 1);
        EXPECT_EQ(recorder.Count("Compute::End"), 1);
    }

    // One row of the barrier table: an imported texture, the uses made of it in pass order, and
    // the barrier lines they should leave.
    struct TrackerCase
    {
        const char* name;
        u32 mips;
        // Without a value the import is tracked from state 0.
        std::optional<u32> initial;
        // With a value, one more barrier takes the texture to this state after its last user;
        // without one it stays as that user left it.
        std::optional<u32> finalState;
        std::vector<std::pair<RenderGraphAccess, SubresourceRange>> passes; // one usage per pass
        Log expect;
    };

    // A barrier is expected when the state changes, or when an access both reads and writes even
    // though the state stays the same (32->32, 64->64). A plain write in an unchanged state needs
    // none. In the last row mip 1 goes from 8 to 16 and back to 8, so all three mips agree again
    // and the whole write takes a single barrier instead of one per mip.
    TEST_F(RenderGraphExecute, BarrierTable)
    {
        // A default range stands for the whole texture and is logged as m0+all,l0+all.
        const SubresourceRange whole{};
        const TrackerCase cases[] = {
            {"storage on one mip, then whole read", 3, kSR, std::nullopt,
             {{RenderGraphAccess::StorageWrite, {1, 1, 0, 1}}, {RenderGraphAccess::ReadTexture, whole}},
             {"barrier T0:8->16[m1+1,l0+1]", "barrier T0:16->8[m1+1,l0+1]"}},
            {"read-write forces a barrier on the same state", 1, kRT, std::nullopt,
             {{RenderGraphAccess::ColorAttachmentReadWrite, whole}}, {"barrier T0:32->32[m0+all,l0+all]"}},
            {"plain write in the same state queues none", 1, kRT, std::nullopt,
             {{RenderGraphAccess::ColorAttachmentWrite, whole}}, {}},
            {"present to render target", 1, u32(rhi::ResourceState::Present), std::nullopt,
             {{RenderGraphAccess::ColorAttachmentWrite, whole}}, {"barrier T0:2048->32[m0+all,l0+all]"}},
            {"final state right after the last user", 1, std::nullopt, u32(rhi::ResourceState::Present),
             {{RenderGraphAccess::ColorAttachmentWrite, whole}},
             {"barrier T0:0->32[m0+all,l0+all]", "barrier T0:32->2048[m0+all,l0+all]"}},
            {"zero count from a base means all remaining", 4, kSR, std::nullopt,
             {{RenderGraphAccess::StorageWrite, {2, 0, 0, 0}}}, {"barrier T0:8->16[m2+all,l0+all]"}},
            {"depth read-write forces a barrier on the same state", 1, u32(rhi::ResourceState::DepthWrite), std::nullopt,
             {{RenderGraphAccess::DepthAttachmentReadWrite, whole}}, {"barrier T0:64->64[m0+all,l0+all]"}},
            {"states that agree again collapse to one whole barrier", 3, kSR, std::nullopt,
             {{RenderGraphAccess::StorageWrite, {1, 1, 0, 1}},
              {RenderGraphAccess::ReadTexture, {1, 1, 0, 1}},
              {RenderGraphAccess::StorageWrite, whole}},
             {"barrier T0:8->16[m1+1,l0+1]", "barrier T0:16->8[m1+1,l0+1]", "barrier T0:8->16[m0+all,l0+all]"}},
        };
        for (const TrackerCase& c : cases)
        {
            recorder.calls.clear();
            rhi::TextureDesc td = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 16, 16, 1, "imp");
            // Set per row, since some ranges start at mip 1 or 2 and need a texture with that many
            // mips.
            td.mipLevels = c.mips;
            rhi::Texture* texture = nullptr;
            ASSERT_EQ(device->CreateTexture(td, &texture), rhi::ErrorCode::Ok);
            {
                // The graph lives in an inner scope so that it is gone before the texture it
                // imported is destroyed.
                RenderGraph graph(core::DefaultAllocator(), device, 2);
                LogEncoder encoder(&recorder);
                graph.BeginFrame(0);
                // The rows are const, so the states are copied here and the copies are moved into
                // the import.
                std::optional<u32> initial = c.initial, finalState = c.finalState;
                RenderGraphResource h = graph.ImportTexture("imp", texture, nullptr, std::move(finalState), std::move(initial));
                for (const auto& [access, range] : c.passes)
                    graph.AddPass("p", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                        // Most rows give no final state, and a pass that only writes such an
                        // import would be culled and leave no barrier to compare.
                        b.SetNeverCull();
                        // The usage is pushed directly instead of through a builder call, so a row
                        // can name any access and range, even a depth access in an encoder pass
                        // with no attachment.
                        b.Pass()->usages.PushBack({h, access, range});
                    });
                ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok) << c.name;
                EXPECT_EQ(Barriers(encoder), c.expect) << c.name;
            }
            device->DestroyTexture(&texture);
        }
    }

    // The first read takes the buffer from 0 to 8. The second finds it already in 8 and only
    // reads, so nothing is queued. A buffer's line carries no mip or layer range.
    TEST_F(RenderGraphExecute, BufferReadTwiceGetsOneBarrier)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphResource buf = graph.CreateBuffer("b", RenderGraphBufferDesc{64, rhi::BufferUsage::Storage});
        for (int i = 0; i < 2; ++i)
            graph.AddPass("r", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) { b.ReadBuffer(buf).SetNeverCull(); });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(Barriers(encoder), (Log{"barrier B:0->8"}));
    }

    // The import's final state keeps the pass from being culled, so it is the enabled check that
    // leaves it out. Not even its label is logged, nor the transition its copy would need; the one
    // barrier goes straight from 0 to CopySrc, which is 512.
    TEST_F(RenderGraphExecute, DisabledPassRecordsNothingButItsResourcesReachTheirFinalState)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        rhi::Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 8, 8, 1, "o"), &texture),
                  rhi::ErrorCode::Ok);
        {
            graph.BeginFrame(0);
            RenderGraphResource out = graph.ImportTexture("out", texture, nullptr, u32(rhi::ResourceState::CopySrc), std::nullopt);
            graph.AddPass("off", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                // The callback fails the test if it is ever run.
                b.CopyTo(out).SetEnabled([] { return false; }).SetEncoderExecute([](rhi::CommandEncoder&) { ADD_FAILURE(); });
            });
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            EXPECT_EQ(encoder.log, (Log{"barrier T0:0->512[m0+all,l0+all]"}));
            EXPECT_EQ(graph.StateOf(out), u32(rhi::ResourceState::CopySrc));
            // This graph outlives the texture, so the frame that imported it is ended and a new
            // one begun before the texture is destroyed.
            graph.EndFrame();
            graph.BeginFrame(1);
        }
        device->DestroyTexture(&texture);
    }

    // An attachment view covers one mip. In the first case the zero counts do not widen the view
    // to the remaining mips and layers, as they would for a barrier: it becomes one mip and one
    // layer at mip 2. In the second case four layers at mip 0 turn the view into a 2D array.
    TEST_F(RenderGraphExecute, SubresourceViewsForMipAndLayerRanges)
    {
        struct Case
        {
            SubresourceRange range;
            rhi::TextureViewDimension dimension;
            u32 baseMip, mipCount, layerCount;
        };
        const Case cases[] = {
            {{2, 0, 0, 0}, rhi::TextureViewDimension::View2D, 2, 1, 1},
            {{0, 1, 0, 4}, rhi::TextureViewDimension::View2DArray, 0, 1, 4},
        };
        for (const Case& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(0);
            RenderGraphTextureDesc desc(18, 64, 64);
            desc.mipLevels = 4;
            desc.arrayLayers = 4;
            RenderGraphResource t = graph.CreateTexture("t", desc);
            graph.AddPass("draw", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, t, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0, 0, 0, 1}, c.range)
                    .SetNeverCull()
                    .SetExecute([](rhi::RenderPassEncoder&) {});
            });
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            ASSERT_EQ(encoder.passes.size(), 1u);
            // The view can still be read after Execute because it has only been queued for
            // release, as the last check in the loop shows.
            rhi::TextureView* view = encoder.passes[0].colorAttachments[0].view;
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->desc.dimension, c.dimension);
            EXPECT_EQ(view->desc.baseMipLevel, c.baseMip);
            EXPECT_EQ(view->desc.mipLevelCount, c.mipCount);
            EXPECT_EQ(view->desc.arrayLayerCount, c.layerCount);
            EXPECT_EQ(graph.ReleaseListSize(0), 1u); // the view waits for its frame slot
        }
    }

    // What the render pass is begun with: the resolve target's view beside its multisampled colour,
    // and a read-only depth.
    TEST_F(RenderGraphExecute, ARasterPassBeginsWithItsResolveTargetAndReadOnlyDepth)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphTextureDesc colorDesc(18, 64, 32), depthDesc(40, 64, 32);
        RenderGraphResource msaa = graph.CreateTexture("msaa", colorDesc);
        RenderGraphTextureDesc resolvedDesc(18, 64, 32);
        RenderGraphResource resolved = graph.CreateTexture("resolved", resolvedDesc);
        RenderGraphResource depth = graph.CreateTexture("depth", depthDesc);
        // Filled in by the pass callback, which looks up the view while the pass is being
        // recorded, and compared with the begun pass afterwards.
        rhi::TextureView* resolvedView = nullptr;
        graph.AddPass("p", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, msaa, rhi::LoadOp::Clear, rhi::StoreOp::Store)
                .SetResolveTarget(0, resolved)
                .SetDepthAttachmentReadOnly(depth)
                .SetNeverCull()
                .SetExecute([&](rhi::RenderPassEncoder&) { resolvedView = graph.ViewOf(resolved); });
        });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        ASSERT_EQ(encoder.passes.size(), 1u);
        const rhi::RenderPassDesc& desc = encoder.passes[0];
        ASSERT_NE(resolvedView, nullptr);
        EXPECT_EQ(desc.colorAttachments[0].resolveTarget, resolvedView);
        // Store was asked for, but giving the attachment a resolve target changed it to Discard.
        EXPECT_EQ(desc.colorAttachments[0].storeOp, rhi::StoreOp::Discard);
        EXPECT_TRUE(desc.hasDepthStencil);
        EXPECT_TRUE(desc.depthReadOnly);
        // Making the depth read-only leaves the stencil flag alone.
        EXPECT_FALSE(desc.stencilReadOnly);
    }

    // Three raster passes without a usable attachment. "gap" names slot 2 with an invalid handle,
    // so only its label pair is logged and its callback must not run. "empty" has no attachments
    // at all and still begins. "bundles" begins too, but its callback adds no bundle, so there is
    // nothing to execute.
    TEST_F(RenderGraphExecute, RasterPassEdgeCases)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        graph.AddPass("gap", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(2, RenderGraphResource{}, rhi::LoadOp::Clear, rhi::StoreOp::Store)
                .SetNeverCull()
                .SetExecute([](rhi::RenderPassEncoder&) { ADD_FAILURE(); });
        });
        graph.AddPass("empty", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetNeverCull().SetExecute([](rhi::RenderPassEncoder&) {});
        });
        graph.AddPass("bundles", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetNeverCull().SetBundleExecute([](rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&) {});
        });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(encoder.log, (Log{"label gap", "endLabel", "label empty", "beginRenderPass empty", "endLabel",
                                    "label bundles", "beginRenderPass bundles", "endLabel"}));
        // Neither pass that begins has an attachment to take a size from, so no viewport is set.
        EXPECT_EQ(recorder.Count("Pass::setViewport"), 0);
        EXPECT_EQ(recorder.Count("Pass::executeBundles"), 0);
        ASSERT_EQ(encoder.passes.size(), 2u);
        // Since "gap" never began, index 1 is the bundle pass; its contents value tells the
        // encoder that bundles will fill it.
        EXPECT_EQ(encoder.passes[1].contents, 1u);
    }

    // A second Execute in the same frame returns Ok but does not repeat the work: no new texture
    // is made for t, and the draw callback, whose pass needs t as its target, does not run again.
    TEST_F(RenderGraphExecute, SecondExecuteCompilesNothingAndSeesNoTransients)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 64, 64);
        RenderGraphResource t = graph.CreateTexture("t", desc);
        int runs = 0;
        graph.AddPass("draw", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, t, rhi::LoadOp::Clear, rhi::StoreOp::Store).SetNeverCull().SetExecute([&](rhi::RenderPassEncoder&) { ++runs; });
        });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 1);
    }

    // Gives every name the same hash, so only a comparison of the names themselves can tell two
    // scopes apart.
    u64 CollidingHash(core::StringView) { return 42; }

    TEST_F(RenderGraphExecute, ScopeIdsAreSharedByNameAndSurviveHashCollisions)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        // Installed before the first id is asked for, so both names are stored under the same
        // hash.
        graph.SetScopeHashForTesting(&CollidingHash);
        u32 a = graph.ScopeIdFor("graph.test.alpha");
        u32 b = graph.ScopeIdFor("graph.test.beta");
        EXPECT_NE(a, b);
        // Asking again after both names are stored shows that the lookup finds the right entry
        // among colliding ones, whichever was added first.
        EXPECT_EQ(graph.ScopeIdFor("graph.test.alpha"), a);
        EXPECT_EQ(graph.ScopeIdFor("graph.test.beta"), b);
    }

    // When a transient cannot be created, only the pass that needs it as an attachment is dropped.
    // A pass that merely reads it still runs and has to cope with a null view, and Execute as a
    // whole reports Ok.
    TEST_F(RenderGraphExecute, MissingAttachmentSkipsThePassAndReadersSeeNull)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        // Queues one failure for the device's texture creation, which the graph asks for during
        // Execute.
        recorder.Push("Device::CreateTexture", core::ErrorCode::OutOfMemory);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 64, 64);
        RenderGraphResource t = graph.CreateTexture("t", desc);
        // Starts as a non-null marker that is never dereferenced, so finding null later proves
        // that the reader's callback ran and stored it.
        rhi::TextureView* seen = reinterpret_cast<rhi::TextureView*>(1);
        graph.AddPass("draw", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, t, rhi::LoadOp::Clear, rhi::StoreOp::Store).SetExecute([](rhi::RenderPassEncoder&) { ADD_FAILURE(); });
        });
        graph.AddPass("read", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
            b.ReadTexture(t).SetNeverCull().SetEncoderExecute([&](rhi::CommandEncoder&) { seen = graph.ViewOf(t); });
        });
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(seen, nullptr);
        EXPECT_TRUE(encoder.passes.empty());
    }

    // Transient textures are reused from frame to frame. The graph is built with 2 frames, so the
    // first two may create textures, and the three after them must manage with what already
    // exists.
    TEST_F(RenderGraphExecute, TwoHundredPassFrameCreatesNoTextureAfterItsSecondFrame)
    {
        LogEncoder encoder(&recorder);
        int createdAfterSecond = 0;
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        for (u32 frame = 0; frame < 5; ++frame)
        {
            graph.BeginFrame(frame);
            RenderGraphResource prev{};
            const RenderGraphSize sizes[] = {RenderGraphSize::Full, RenderGraphSize::Half, RenderGraphSize::Quarter};
            for (u32 p = 0; p < 200; ++p)
            {
                // The size cycles with the pass index, so the chain needs textures of three
                // different sizes in turn.
                RenderGraphTextureDesc desc(18, sizes[p % 3]);
                desc.mipLevels = 2;
                RenderGraphResource next = graph.CreateTexture("chain", desc);
                graph.AddPass("pass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    // The first pass of a frame has nothing before it to read. Each later one
                    // reads its predecessor's texture, which makes one chain of 200 dependent
                    // passes.
                    if (prev.IsValid())
                        b.ReadTexture(prev);
                    // Each pass writes a single mip, 0 for even and 1 for odd indices, so
                    // attachment views of part of a texture are exercised too.
                    b.SetColorAttachment(0, next, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0, 0, 0, 1}, {p % 2, 1, 0, 1});
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                    // Passes 9, 19 and so on up to 199 have side effects. As the last pass is one
                    // of them, the chain of reads keeps all the others from being culled.
                    if (p % 10 == 9)
                        b.SetSideEffects();
                });
                prev = next;
            }
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            if (frame == 1)
                createdAfterSecond = recorder.Count("Device::CreateTexture");
        }
        // Without this check the next one would also pass if no texture had ever been created.
        EXPECT_GT(createdAfterSecond, 0);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), createdAfterSecond);
    }
    // Frame 0 writes only mip 1, which leaves mip 0 in state 0 and mip 1 in 16. Frame 1 writes
    // both mips: only mip 0 needs a barrier, as mip 1 is already in 16. After that pass the whole
    // texture moves from 16 to 8 because it was marked.
    TEST_F(RenderGraphExecute, PersistentStatesCarryOverAndShaderReadAfterWriteTransitionsAfterThePass)
    {
        rhi::TextureDesc td = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 8, 8, 1, "hist");
        td.mipLevels = 2;
        rhi::Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(td, &texture), rhi::ErrorCode::Ok);
        {
            // Scoped so that the graph, which keeps the texture's history across frames, is
            // destroyed before the texture.
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(0);
            RenderGraphResource h = graph.ImportPersistentTexture("hist", texture, nullptr);
            graph.AddPass("write", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                b.WriteStorage(h, SubresourceRange{1, 1, 0, 1}).SetNeverCull();
            });
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            // The mips ended the frame in different states, so the history holds one state for
            // each of the two.
            EXPECT_EQ(graph.ResolveResource(h)->history->subresourceStates.Size(), 2u);

            // The next frame starts from the saved per-mip states; marked writes end in ShaderRead.
            encoder.log.clear();
            graph.BeginFrame(1);
            // Marked after BeginFrame and before the pass that writes. The handle from frame 0
            // still serves here, since a persistent import is not declared anew.
            graph.MarkShaderReadAfterWrite(h.index);
            graph.AddPass("write", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                b.WriteStorage(h).SetNeverCull();
            });
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            EXPECT_EQ(Barriers(encoder), (Log{"barrier T0:0->16[m0+1,l0+1]", "barrier T0:16->8[m0+all,l0+all]"}));
            EXPECT_EQ(graph.StateOf(h), kSR);
            // Both mips now share one state, so no per-mip list is kept.
            EXPECT_TRUE(graph.ResolveResource(h)->history->subresourceStates.IsEmpty());
            graph.EndFrame();
        }
        device->DestroyTexture(&texture);
    }
} // namespace

namespace
{
    using RenderGraphOnceWork = GraphFixture;

    // Once-only work is done only when the Execute of the frame that declared its try recorded
    // every pass named for it; each way of leaving a pass unrecorded leaves the work to do.
    TEST_F(RenderGraphOnceWork, IsDoneOnlyWhenItsFrameRecordedEveryPassOfIt)
    {
        // The ways in which a frame can fail to record a pass of the work, with None as the case
        // where everything is recorded.
        enum class Miss
        {
            None,
            NotExecuted,
            NoEncoder,
            Culled,
            Disabled,
            DrawLeftOut,
            MissingTarget
        };
        const struct
        {
            const char* name;
            Miss miss;
        } rows[] = {
            {"every pass recorded", Miss::None},         {"the frame never executed", Miss::NotExecuted},
            {"executed without an encoder", Miss::NoEncoder}, {"a pass culled", Miss::Culled},
            {"a pass disabled", Miss::Disabled},         {"a draw the device left out", Miss::DrawLeftOut},
            {"a pass without its target", Miss::MissingTarget},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            // A new graph and a new OnceWork for each row, so no try is carried over from the row
            // before.
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            OnceWork work;
            // The device makes the pipeline only after the frame when it is asked to defer.
            inner->SetDeferredPipelines(row.miss == Miss::DrawLeftOut);
            rhi::RenderPipeline* pipeline = nullptr;
            // Creation returns Ok even while pipelines are deferred; the lack of a ready pipeline
            // shows only when the draw is recorded.
            ASSERT_EQ(inner->CreateRenderPipeline(rhi::RenderPipelineDesc(), &pipeline), rhi::ErrorCode::Ok);
            graph.BeginFrame(0);
            // Work that has never been tried is due. Begin then ties a try to this frame, and the
            // passes that belong to it are named afterwards.
            ASSERT_TRUE(work.Due(graph));
            work.Begin(graph);
            EXPECT_FALSE(work.Due(graph)) << "this frame's try is declared";
            RenderGraphTextureDesc desc(18, 64, 64);
            // An import with no texture behind it cannot serve as a colour target, so the pass is
            // skipped in Execute although it was declared normally.
            RenderGraphResource target = row.miss == Miss::MissingTarget ? graph.ImportTexture("gone", nullptr, nullptr)
                                                                          : graph.CreateTexture("target", desc);
            graph.AddPass("draw", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                // Completes names this pass as part of the work from inside its own setup.
                b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store).Completes(work);
                // Nothing reads the target, so leaving out SetNeverCull is enough to have the pass
                // culled.
                if (row.miss != Miss::Culled)
                    b.SetNeverCull();
                if (row.miss == Miss::Disabled)
                    b.SetEnabled([] { return false; });
                b.SetExecute([pipeline](rhi::RenderPassEncoder& pass) {
                    pass.setPipeline(pipeline);
                    pass.draw(3, 1, 0, 0);
                });
            });
            // The pass count before an AddPass is the index the new pass will get, so this marks
            // where the second group begins.
            const u32 first = graph.PassCount();
            graph.AddPass("dispatch", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
                b.SetSideEffects().SetComputeExecute([](rhi::ComputePassEncoder& pass) { pass.dispatch(1, 1, 1); });
            });
            // The other way to name passes: those added from index first on, here just the
            // dispatch, join the work without their setup knowing of it. The dispatch is recorded
            // whenever the draw alone is missed, so one missing pass is enough to leave the work
            // undone.
            graph.PassesComplete(first, work);
            if (row.miss == Miss::NoEncoder)
            {
                // Execute reports Ok without an encoder, so its return value alone does not show
                // that anything was recorded.
                EXPECT_EQ(graph.Execute(nullptr), core::ErrorCode::Ok);
            }
            else if (row.miss != Miss::NotExecuted)
            {
                EXPECT_EQ(graph.Execute(NullEncoder()), core::ErrorCode::Ok);
            }
            graph.EndFrame();
            // The switch belongs to the fixture's device, which all rows share, so it is turned
            // off again once the frame is over.
            inner->SetDeferredPipelines(false);
            const bool recorded = row.miss == Miss::None;
            EXPECT_EQ(work.Done(), recorded);
            graph.BeginFrame(1);
            // A frame that missed a pass makes the work due again as soon as the next frame
            // begins; a finished one stays quiet.
            EXPECT_EQ(work.Due(graph), !recorded) << "to do again in the next frame";
            // Redo makes the work due again even in the row where it was done, and takes effect
            // within the current frame.
            work.Redo();
            EXPECT_TRUE(work.Due(graph)) << "asked for again";
            // Only Begin starts a try, and it was called once; neither the new frame nor Redo adds
            // to the count.
            EXPECT_EQ(work.Tries(), 1u);
            graph.EndFrame();
            // The test owns the pipeline, and the draw callback captured its pointer, so it is
            // destroyed only after the frames have ended.
            inner->DestroyRenderPipeline(&pipeline);
        }
    }
} // namespace
