/*
 * Tests GPU picking from request to result. A request names a view key and a pixel rectangle,
 * DeclareRequests turns the pending requests of one key into an id pass and a copy to a readback
 * buffer, and Update polls the frame slot until the readback may be decoded. TakeResult then hands
 * the hits out once. The fixture's DrawFrame runs the middle part on a LogEncoder, while the tests
 * call Update themselves to control which slot comes next. The static helpers for clipping, row
 * pitch, crop and decoding are checked on their own numbers, and the last test goes through
 * RenderSubsystem instead.
 */
#include "GraphFake.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/GpuPickPass.h"

#include <cstring>

using namespace render;
using namespace rendertest;

namespace
{
    // What the draw callback saw. calls adds up over all draws, while crop and rect hold just the
    // latest one.
    struct DrawLog
    {
        int calls = 0;
        core::Float4x4 crop;
        PickRect rect;
    };

    // The draw callback given to DeclareRequests. context is the pointer passed along with it,
    // here the fixture's DrawLog, so the cast is valid only when &draws (or another DrawLog) was
    // supplied.
    void RecordDraw(void* context, rhi::RenderPassEncoder*, const core::Float4x4& crop, const PickRect& rect, const RenderView*)
    {
        auto* log = static_cast<DrawLog*>(context);
        ++log->calls;
        log->crop = crop;
        log->rect = rect;
    }

    class PickPassTest : public GraphFixture
    {
    protected:
        // Declares the view's pending requests into a fresh graph and runs it.
        u32 DrawFrame(GpuPickPass& pass, u64 key, u32 slot, u32 width = 1280, u32 height = 720)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 3);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(slot);
            // The return value counts the requests of this key that will be drawn. Requests that
            // complete without a draw, such as clipped-out or failed ones, are not in it.
            u32 drawn = pass.DeclareRequests(graph, key, core::Float4x4::Identity(), core::Float4x4::Identity(), width, height,
                                     static_cast<u32>(rhi::TextureFormat::Depth32Float), slot, &RecordDraw, &draws, nullptr);
            EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            // The encoder is new in each call, so its whole log can be added to the running total
            // without counting a copy twice.
            copies += static_cast<int>(std::count(encoder.log.begin(), encoder.log.end(), std::string("copyTextureToBuffer")));
            return drawn;
        }
        DrawLog draws;
        int copies = 0;
    };

    TEST_F(PickPassTest, OnePixelGetsA256ByteReadbackAndAFullCrop)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        // Ids start at 1, which leaves 0 free to mean no request.
        u32 id = pass.Request(7, PickRect{640, 360, 1, 1});
        ASSERT_EQ(id, 1u);
        EXPECT_EQ(pass.CountPending(), 1u);
        EXPECT_EQ(pass.CountPendingFor(7), 1u);
        EXPECT_EQ(pass.CountPendingFor(8), 0u);
        EXPECT_EQ(DrawFrame(pass, 7, 0), 1u);
        // One pixel takes 8 bytes, and the row is padded to 256.
        EXPECT_EQ(pass.ReadbackSizeOf(id), 256u);
        EXPECT_EQ(pass.StateOf(id), PickState::InFlight);
        EXPECT_EQ(draws.calls, 1);
        EXPECT_EQ(copies, 1);
        // The scale is view size over rectangle size: 1280 / 1 horizontally and 720 / 1
        // vertically.
        EXPECT_EQ(draws.crop.m[0], 1280.0f);
        EXPECT_EQ(draws.crop.m[5], 720.0f);
        EXPECT_EQ(GpuPickPass::RowPitch(1), 256u);
        // 33 pixels x 8 bytes = 264, which rounds up to 512, while 32 x 8 = 256 fits exactly and
        // must not grow by another step.
        EXPECT_EQ(GpuPickPass::RowPitch(33), 512u);
        EXPECT_EQ(GpuPickPass::RowPitch(32), 256u);
    }

    // The crop maps the rectangle's part of the view onto the whole clip space: its top-left corner
    // to (-1, 1) and its bottom-right corner to (1, -1).
    TEST_F(PickPassTest, TheCropProjectionFillsClipSpaceWithTheRectangle)
    {
        const u32 W = 1280, H = 720;
        // A single pixel in the middle, a corner, a rectangle touching the bottom edge (600 + 120
        // = 720) and the whole view, where the crop has to change nothing.
        for (const PickRect& r : {PickRect{640, 360, 1, 1}, PickRect{0, 0, 10, 20}, PickRect{100, 600, 50, 120}, PickRect{0, 0, W, H}})
        {
            const core::Float4x4 crop = GpuPickPass::CropProjection(core::Float4x4::Identity(), r, W, H);
            // Takes a pixel position to clip space with y pointing up, then applies the crop's
            // scale and its translation from row 3. For the pixel at x = 640 the left edge is 0
            // and the right edge 2 / 1280; scaled by 1280 they are 0 and 2, and the offset of -1
            // makes them -1 and 1.
            auto clip = [&](f32 px, f32 py) {
                const f32 ndcX = px * 2.0f / static_cast<f32>(W) - 1.0f;
                const f32 ndcY = 1.0f - py * 2.0f / static_cast<f32>(H);
                return std::pair<f32, f32>{ndcX * crop(0, 0) + crop(3, 0), ndcY * crop(1, 1) + crop(3, 1)};
            };
            const auto topLeft = clip(static_cast<f32>(r.x), static_cast<f32>(r.y));
            const auto bottomRight = clip(static_cast<f32>(r.x + static_cast<i32>(r.width)), static_cast<f32>(r.y + static_cast<i32>(r.height)));
            EXPECT_NEAR(topLeft.first, -1.0f, 1e-3f) << r.x << "," << r.y;
            EXPECT_NEAR(topLeft.second, 1.0f, 1e-3f) << r.x << "," << r.y;
            EXPECT_NEAR(bottomRight.first, 1.0f, 1e-3f) << r.x << "," << r.y;
            EXPECT_NEAR(bottomRight.second, -1.0f, 1e-3f) << r.x << "," << r.y;
        }
    }

    TEST_F(PickPassTest, ClippingKeepsThePartInsideTheViewport)
    {
        struct Case
        {
            PickRect in;
            bool inside;
            PickRect out;
        };
        // In the first row x runs from -2 to 1, so two columns remain, and y from 715 to 724, so
        // five rows remain above 720. In the fifth row x + width exceeds the largest i32, and the
        // sum must not wrap round into the viewport. Rejected rectangles come back unchanged.
        const Case cases[] = {
            {{-2, 715, 4, 10}, true, {0, 715, 2, 5}},
            {{5, -3, 4, 4}, true, {5, 0, 4, 1}},
            {{1270, 710, 100, 100}, true, {1270, 710, 10, 10}},
            {{-10, -10, 5, 5}, false, {-10, -10, 5, 5}},
            {{2147483600, 0, 100, 1}, false, {2147483600, 0, 100, 1}},
            {{0, 0, 1280, 0}, false, {0, 0, 1280, 0}},
        };
        for (const Case& c : cases)
        {
            PickRect r = c.in;
            EXPECT_EQ(GpuPickPass::ClipRect(r, 1280, 720), c.inside) << c.in.x << "," << c.in.y;
            // Positions are signed and sizes unsigned; i64 holds both, so one comparison covers
            // all four values.
            EXPECT_EQ((std::vector<i64>{r.x, r.y, r.width, r.height}), (std::vector<i64>{c.out.x, c.out.y, c.out.width, c.out.height}))
                << c.in.x << "," << c.in.y;
        }
    }

    // The id target is cleared to nothing and its depth to far (depth is reversed); the copy keeps
    // the padded row pitch the decoder reads with.
    TEST_F(PickPassTest, TheIdPassClearsToFarAndTheCopyKeepsThePaddedPitch)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        pass.Request(5, PickRect{10, 20, 33, 3});
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        ASSERT_EQ(pass.DeclareRequests(graph, 5, core::Float4x4::Identity(), core::Float4x4::Identity(), 1280, 720,
                                       static_cast<u32>(rhi::TextureFormat::Depth32Float), 0, &RecordDraw, &draws, nullptr),
                  1u);
        // The pass is inspected between DeclareRequests and Execute, while the graph's frame still
        // holds its declaration.
        const RenderGraphPass* ids = graph.PassAt(0);
        ASSERT_EQ(core::StringView(ids->name), core::StringView("pick.ids"));
        EXPECT_EQ(ids->colorAttachments[0].loadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(ids->depth.depthLoadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(ids->depth.clearDepth, 0.0f);
        EXPECT_EQ(ids->depth.depthStoreOp, rhi::StoreOp::Discard);
        // The id target is only as large as the rectangle, 33 x 3, and not the 1280 x 720 view;
        // the crop projection enlarges the rectangle to fill it.
        EXPECT_EQ((std::vector<u32>{ids->viewportX, ids->viewportY, ids->viewportWidth, ids->viewportHeight}), (std::vector<u32>{0, 0, 33, 3}));
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        ASSERT_EQ(encoder.textureToBufferRegions.size(), 1u);
        const rhi::BufferTextureCopy& region = encoder.textureToBufferRegions[0];
        // 33 x 8 = 264 bytes are padded to 512 per row. Width stays 33, since the padding is part
        // of the pitch and not of the copied texels.
        EXPECT_EQ((std::vector<u32>{region.bytesPerRow, region.rowsPerImage, region.width, region.height, region.depth}),
                  (std::vector<u32>{512, 3, 33, 3, 1}));
    }

    // A cancelled request whose readback is still in flight keeps its record until the readback is
    // done: a new request must not take it (and its buffer) before then.
    TEST_F(PickPassTest, ACancelledInFlightRecordIsNotReusedBeforeItsReadback)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        pass.Request(4, PickRect{0, 0, 1, 1});
        ASSERT_EQ(DrawFrame(pass, 4, 0), 1u);
        // Cancel takes the view key, not the request id.
        pass.Cancel(4);
        pass.Request(6, PickRect{0, 0, 1, 1});
        EXPECT_EQ(pass.RecordCount(), 2u);
        // The draw used slot 0, so Update(1) changes nothing for it and Update(0) ends its
        // readback. Only then is the record free, and the request for key 7 takes it without
        // raising the count.
        pass.Update(1);
        pass.Update(0);
        pass.Request(7, PickRect{0, 0, 1, 1});
        EXPECT_EQ(pass.RecordCount(), 2u);
    }

    TEST_F(PickPassTest, ReadBackWhenTheFrameSlotComesAgain)
    {
        struct Case
        {
            u32 framesInFlight;
            u32 drawSlot;
            u32 updatesBeforeDone; // updates after the draw frame until the result is there
        };
        // The expected count equals the frames in flight. A draw in slot 1 of 3 sees the updates
        // 2, 0 and 1, and the third one completes it; with a single slot the very next update
        // does.
        for (Case c : {Case{3, 1, 3}, Case{2, 0, 2}, Case{1, 0, 1}})
        {
            GpuPickPass pass(core::DefaultAllocator(), device, c.framesInFlight);
            u32 id = pass.Request(5, PickRect{0, 0, 2, 2});
            // Update comes before the draw in a frame. Nothing is in flight yet, so this call
            // cannot finish the request.
            pass.Update(c.drawSlot);
            ASSERT_EQ(DrawFrame(pass, 5, c.drawSlot), 1u);
            u32 slot = c.drawSlot;
            for (u32 i = 1; i < c.updatesBeforeDone; ++i)
            {
                slot = (slot + 1) % c.framesInFlight;
                pass.Update(slot);
                EXPECT_TRUE(pass.IsPending(id)) << c.framesInFlight << " update " << i;
            }
            slot = (slot + 1) % c.framesInFlight;
            pass.Update(slot);
            EXPECT_FALSE(pass.IsPending(id)) << c.framesInFlight;
            PickResult result;
            ASSERT_TRUE(pass.TakeResult(id, result)) << c.framesInFlight;
            EXPECT_TRUE(result.ok);
            // Taking a result gives up its id, so a second take finds nothing.
            EXPECT_FALSE(pass.TakeResult(id, result));
        }
    }

    TEST_F(PickPassTest, DecodesDistinctEntitiesInOrder)
    {
        const u32 pitch = 256;
        std::vector<u8> data(pitch * 2, 0);
        // A pixel is two 32-bit words: the low one is the entity index plus one, the high one the
        // generation. The offset of one keeps entity 0 apart from a cleared pixel.
        auto put = [&](u32 row, u32 column, u32 low, u32 high) {
            std::memcpy(&data[row * pitch + column * 8], &low, 4);
            std::memcpy(&data[row * pitch + column * 8 + 4], &high, 4);
        };
        put(0, 0, 5, 2);
        put(0, 1, 0, 7); // nothing drawn
        put(0, 2, 5, 2);
        put(1, 0, 1, 0); // entity index 0
        put(1, 1, 5, 3);
        core::Array<PickHit> hits;
        // Row 0 repeats the entity (5, 2) and has one empty pixel, whose high word of 7 is ignored
        // because its low word is 0. Row 1 adds two entities. Index 4 appears with generations 2
        // and 3, which count as different hits, so three remain in order of first appearance.
        GpuPickPass::DecodeIds(data.data(), 3, 2, pitch, hits);
        ASSERT_EQ(hits.Size(), 3u);
        EXPECT_EQ(hits[0], (PickHit{4, 2}));
        EXPECT_EQ(hits[1], (PickHit{0, 0}));
        EXPECT_EQ(hits[2], (PickHit{4, 3}));
        // Null data must also empty the array, or the hits of the previous decode would remain in
        // it.
        GpuPickPass::DecodeIds(nullptr, 3, 2, pitch, hits);
        EXPECT_EQ(hits.Size(), 0u);
    }

    TEST_F(PickPassTest, MappedReadbackBecomesTheResult)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 1);
        u32 id = pass.Request(5, PickRect{10, 10, 2, 1});
        ASSERT_EQ(DrawFrame(pass, 5, 0), 1u);
        rhi::Buffer* readback = pass.ReadbackOf(id);
        ASSERT_NE(readback, nullptr);
        u8* bytes = static_cast<u8*>(readback->Map());
        ASSERT_NE(bytes, nullptr);
        // What the GPU would have written: entity 41 of generation 9 under both pixels.
        const u32 pixel[2] = {42, 9};
        // 42 is index 41 plus one. The two pixels lie 8 bytes apart in the same row and name the
        // same entity, so a single hit is expected.
        std::memcpy(bytes, pixel, 8);
        std::memcpy(bytes + 8, pixel, 8);
        readback->Unmap();
        // With one frame in flight the next update of slot 0 already completes the readback, and
        // it has to come after the bytes were written.
        pass.Update(0);
        PickResult result;
        ASSERT_TRUE(pass.TakeResult(id, result));
        EXPECT_TRUE(result.ok);
        ASSERT_EQ(result.hits.Size(), 1u);
        EXPECT_EQ(result.hits[0], (PickHit{41, 9}));
    }

    TEST_F(PickPassTest, ClippingAndExpiry)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        // The rectangle beyond the right edge and the one without width finish during DrawFrame as
        // good results with no hits. Only the one across the corner is drawn, cut to 2 x 5 at (0,
        // 715).
        u32 outside = pass.Request(3, PickRect{2000, 10, 4, 4});
        u32 empty = pass.Request(3, PickRect{10, 10, 0, 4});
        u32 edge = pass.Request(3, PickRect{-2, 715, 4, 10});
        EXPECT_EQ(DrawFrame(pass, 3, 0), 1u);
        PickResult result;
        ASSERT_TRUE(pass.TakeResult(outside, result));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.hits.Size(), 0u);
        ASSERT_TRUE(pass.TakeResult(empty, result));
        EXPECT_EQ(draws.rect.x, 0);
        EXPECT_EQ(draws.rect.y, 715);
        EXPECT_EQ(draws.rect.width, 2u);
        EXPECT_EQ(draws.rect.height, 5u);
        EXPECT_EQ(pass.StateOf(edge), PickState::InFlight);

        // No frame draws key 99, so this request can only grow old. It is still pending after
        // exactly kMaxPendingAge updates, and the next one ends it with ok false, which tells
        // expiry apart from an empty hit list.
        u32 stale = pass.Request(99, PickRect{0, 0, 1, 1});
        for (u32 i = 0; i < GpuPickPass::kMaxPendingAge; ++i)
            pass.Update(i % 2);
        EXPECT_EQ(pass.StateOf(stale), PickState::Pending);
        pass.Update(0);
        ASSERT_TRUE(pass.TakeResult(stale, result));
        EXPECT_FALSE(result.ok);
    }

    TEST_F(PickPassTest, IdsWrapPastZeroAndCancelFreesRecords)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        // The counter starts at the largest u32, so the next id would be 0. That value is skipped
        // and 1 follows.
        pass.SetNextIdForTesting(4294967295u);
        EXPECT_EQ(pass.Request(1, PickRect{0, 0, 1, 1}), 4294967295u);
        EXPECT_EQ(pass.Request(1, PickRect{0, 0, 1, 1}), 1u);
        // For the pass itself 0 is a key like any other; RenderSubsystem is stricter, as the last
        // test shows.
        EXPECT_EQ(pass.Request(0, PickRect{0, 0, 1, 1}), 2u);
        EXPECT_FALSE(pass.IsPending(0));

        u32 drawn = pass.Request(4, PickRect{0, 0, 1, 1});
        ASSERT_EQ(DrawFrame(pass, 4, 0), 1u);
        // Both key-1 requests were never drawn, so their records are free at once. The key-4
        // record is in flight and needs slot 0 to come round again.
        pass.Cancel(1);
        pass.Cancel(4);
        EXPECT_EQ(pass.CountPending(), 1u); // the key-0 request
        EXPECT_FALSE(pass.IsPending(drawn)); // its id is gone; the record finishes its readback
        pass.Update(1);
        pass.Update(0);
        // Two records for key 1 and one each for keys 0 and 4 make four. Three of them are free by
        // now, exactly enough for the next three requests.
        EXPECT_EQ(pass.RecordCount(), 4u);
        // Freed records are reused: no new record for the next requests.
        pass.Request(6, PickRect{0, 0, 1, 1});
        pass.Request(6, PickRect{0, 0, 1, 1});
        pass.Request(6, PickRect{0, 0, 1, 1});
        EXPECT_EQ(pass.RecordCount(), 4u);
    }

    TEST_F(PickPassTest, FailedReadbackCompletesAtOnce)
    {
        GpuPickPass pass(core::DefaultAllocator(), device, 2);
        u32 id = pass.Request(2, PickRect{0, 0, 8, 8});
        // The readback buffer cannot be made, so nothing is declared for the request and it ends
        // with ok false in the same frame, without waiting for an update.
        recorder.scripts["Device::CreateBuffer"].push_back(Script{core::ErrorCode::OutOfMemory, false});
        EXPECT_EQ(DrawFrame(pass, 2, 0), 0u);
        PickResult result;
        ASSERT_TRUE(pass.TakeResult(id, result));
        EXPECT_FALSE(result.ok);
    }

    TEST_F(PickPassTest, GrownReadbackRetiresTheOldBufferThroughTheQueue)
    {
        // The queue is declared before the pass and is therefore destroyed after it, so the
        // pointer held by the pass stays valid.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        GpuPickPass pass(core::DefaultAllocator(), device, 1);
        pass.SetDestroyQueue(&queue);
        u32 first = pass.Request(2, PickRect{0, 0, 1, 1});
        DrawFrame(pass, 2, 0);
        pass.Update(0);
        PickResult result;
        ASSERT_TRUE(pass.TakeResult(first, result));
        // The finished record is taken again, but 64 x 64 pixels need 512 x 64 = 32768 bytes where
        // it holds 256. The small buffer has to be replaced, and it waits in the queue instead of
        // being destroyed at once.
        pass.Request(2, PickRect{0, 0, 64, 64});
        DrawFrame(pass, 2, 0);
        EXPECT_EQ(queue.Size(), 1u);
        EXPECT_EQ(recorder.Count("Device::DestroyBuffer"), 0);
        // Flush comes last, so that whatever ReleaseAll puts into the queue is destroyed as well.
        pass.ReleaseAll();
        queue.Flush();
    }
} // namespace

#include "Render/Core/RenderSubsystem.h"

namespace
{
    TEST_F(PickPassTest, RenderSubsystemForwardsPicksToItsPickPass)
    {
        RenderCreators creators;
        // Without a creator in the Picking slot there is no pass to forward to, and requests
        // answer 0.
        RenderSubsystem none(core::DefaultAllocator(), device, 2, nullptr, creators);
        EXPECT_EQ(none.RequestPick(9, 0, 0, 1, 1), 0u); // no pick pass

        creators.passes[static_cast<u32>(RenderObjectSlot::Picking)] = &CreatePickPass;
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr, creators);
        // The subsystem turns down key 0, although the pass behind it would accept that key.
        EXPECT_EQ(render.RequestPick(0, 0, 0, 1, 1), 0u);
        u32 id = render.RequestPick(9, 10, 20, 1, 1);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(render.IsPickPending(id));
        PickResult result;
        // The request was never drawn, so there is no result to take, and asking for one leaves it
        // pending until CancelPicks.
        EXPECT_FALSE(render.TakePickResult(id, result));
        render.CancelPicks(9);
        EXPECT_FALSE(render.IsPickPending(id));
    }
} // namespace
