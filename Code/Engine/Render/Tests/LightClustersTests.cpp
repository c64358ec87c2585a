/*
 * Checks how the clustered light builder turns a viewport into a grid, packs the constants its
 * compute program reads, and manages its buffers over frames and views. The grid and constants are
 * tested as plain functions; the rest runs against a recording device. There the order is Init
 * once, then for each frame BeginFrame on the graph, Prepare and one Build per view. Build only
 * declares a pass, so tests execute it by hand with a logging encoder and use the logged dynamic
 * offset to find the constants in the mapped ring buffer.
 */
#include "PassTestSupport.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/LightClusters.h"
#include "Render/Passes/ShadowMaps.h"

#include <cmath>
#include <cstring>

using namespace render;
using namespace rendertest;

namespace
{
    // Records the dispatch of a compute pass run by hand.
    class DispatchLog final : public rhi::ComputePassEncoder
    {
    public:
        void setPipeline(rhi::ComputePipeline* p) override { pipeline = p; }
        // The offsets arrive as a view of the caller's memory, so they are copied; the tests read
        // them after the pass has returned.
        void setBindGroup(u32 index, rhi::BindGroup* group, rhi::Span<const u32> offsets) override
        {
            groupIndex = index;
            bound = group;
            dynamicOffsets.assign(offsets.Data(), offsets.Data() + offsets.Size());
        }
        void setPushConstants(u32, u32, u32, const void*) override {}
        void dispatch(u32 x, u32 y, u32 z) override
        {
            groups[0] = x;
            groups[1] = y;
            groups[2] = z;
            ++dispatches;
        }
        void dispatchIndirect(rhi::Buffer*, u64) override {}
        void memoryBarrier() override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void End() override {}

        rhi::ComputePipeline* pipeline = nullptr;
        rhi::BindGroup* bound = nullptr;
        u32 groupIndex = 99;
        std::vector<u32> dynamicOffsets;
        u32 groups[3] = {0, 0, 0};
        int dispatches = 0;
    };

    // The near plane is stored in no field of its own: it reaches the constants through the
    // projection alone. The far plane is in both places and must be the same in each.
    ViewConstants Camera(f32 nearPlane, f32 farPlane)
    {
        ViewConstants c;
        c.view = core::Float4x4::LookAt(core::Float3(0.0f, 2.0f, 5.0f), core::Float3(0.0f, 0.0f, 0.0f), core::Float3(0.0f, 1.0f, 0.0f));
        c.projection = core::Float4x4::Perspective(1.0f, 16.0f / 9.0f, nearPlane, farPlane);
        c.far = farPlane;
        return c;
    }

    // The x position doubles as the light's number, so a test can tell which light landed in a
    // given slot of the ring.
    LightRecord PointLight(f32 x)
    {
        LightRecord light;
        light.position = core::Float3(x, 1.0f, 0.0f);
        light.type = 1.0f;
        light.range = 5.0f;
        return light;
    }

    class LightClustersTest : public PassFixture
    {
    protected:
        // The base fixture must run first because it makes the shader library used here. Without
        // the registered source, Init returns an error.
        void SetUp() override
        {
            PassFixture::SetUp();
            shaders->RegisterSource(LightClusters::kProgram, 2, "// cs", "main", std::nullopt);
        }

        // Adds to the lights the frame already holds, since nothing resets it here. A test that
        // calls this in a loop therefore has one more light on each turn when it asks for one.
        void SetUpView(u32 width, u32 height, const ViewConstants& constants, u32 lights)
        {
            for (u32 i = 0; i < lights; ++i)
                frame.AddLight(PointLight(static_cast<f32>(i)));
            RenderViewDesc desc;
            view.Setup(&frame, constants, desc, 0, static_cast<u32>(rhi::TextureFormat::RGBA16Float), width, height);
        }

        ExtractFrame frame{core::DefaultAllocator()};
        RenderView view;
    };

    TEST(LightClusterGrid, CountsFollowTheViewport)
    {
        // Tiles are 16 pixels wide and partial ones count: 1080 / 16 = 67.5 gives 68 rows. With 24
        // slices that is 120 x 68 x 24 = 195840 clusters, and at 64 clusters a workgroup 3060
        // groups. The 1 x 1 view still needs one group for its 24 clusters. A zero width clears
        // the row count too, even with a height of 1080.
        const struct
        {
            u32 width, height, tilesX, tilesY;
            u64 clusters;
            u32 workgroups;
        } rows[] = {
            {1920, 1080, 120, 68, 195840, 3060},
            {1, 1, 1, 1, 24, 1},
            {17, 16, 2, 1, 48, 1},
            {640, 360, 40, 23, 22080, 345},
            {0, 1080, 0, 0, 0, 0},
        };
        for (const auto& row : rows)
        {
            ClusterGrid grid = LightClusters::GridFor(row.width, row.height);
            EXPECT_EQ(grid.tilesX, row.tilesX) << row.width;
            EXPECT_EQ(grid.tilesY, row.tilesY) << row.height;
            EXPECT_EQ(grid.clusters, row.clusters) << row.width;
            // A cluster takes 8 bytes in the offset buffer and a fixed 256 in the index buffer, so
            // the index buffer of a 1080p view comes to 50135040 bytes.
            EXPECT_EQ(grid.offsetBytes, row.clusters * 8);
            EXPECT_EQ(grid.indexBytes, row.clusters * 256);
            EXPECT_EQ(grid.workgroups, row.workgroups);
        }
    }

    // The near plane is held at 0.01 or more and the far plane at least 1 beyond it, so that the
    // logarithmic slices stay finite.
    TEST(LightClusterParams, NearAndFarAreClamped)
    {
        ClusterGrid grid = LightClusters::GridFor(1920, 1080);
        // The first row lifts a near plane of 0.001 to 0.01. In the second the far plane is just
        // 0.5 beyond the near one, so it moves out to 0.5 + 1 = 1.5. The third is within both
        // limits and passes unchanged.
        const struct
        {
            f32 nearPlane, farPlane, expectedNear, expectedFar;
        } rows[] = {
            {0.001f, 100.0f, 0.01f, 100.0f},
            {0.5f, 1.0f, 0.5f, 1.5f},
            {0.1f, 100.0f, 0.1f, 100.0f},
        };
        for (const auto& row : rows)
        {
            ClusterParams p = LightClusters::MakeParams(Camera(row.nearPlane, row.farPlane), grid, 0, 0);
            EXPECT_NEAR(p.nearPlane, row.expectedNear, 1e-5f * row.expectedFar) << row.nearPlane;
            EXPECT_NEAR(p.farPlane, row.expectedFar, 1e-4f * row.expectedFar) << row.farPlane;
            // ln(z) x scale + bias spans the 24 slices between the two planes.
            EXPECT_NEAR(std::log(p.nearPlane) * p.scale + p.bias, 0.0f, 1e-3f);
            // Uses the clamped planes from the result, not the ones passed in; with the raw near
            // plane of 0.001 the first row's slices would not start at 0.
            EXPECT_NEAR(std::log(p.farPlane) * p.scale + p.bias, 24.0f, 1e-3f);
        }
    }

    TEST(LightClusterParams, OrthographicSetsTheFlagAtOffset40)
    {
        ClusterGrid grid = LightClusters::GridFor(640, 360);
        ViewConstants perspective = Camera(0.1f, 100.0f);
        ViewConstants ortho = perspective;
        // Nothing but the projection differs between the two cameras, so the flag has to be
        // derived from that matrix.
        ortho.projection = core::Float4x4::Orthographic(20.0f, 11.25f, 0.1f, 100.0f);
        const struct
        {
            const ViewConstants* constants;
            u32 flag;
        } rows[] = {{&ortho, 1}, {&perspective, 0}};
        for (const auto& row : rows)
        {
            ClusterParams p = LightClusters::MakeParams(*row.constants, grid, 0, 0);
            // Starts at a value that is neither 0 nor 1. Reading by byte offset instead of by
            // field name pins the layout that the shader depends on.
            u32 word = 99;
            std::memcpy(&word, reinterpret_cast<const u8*>(&p) + 40, 4);
            EXPECT_EQ(word, row.flag);
        }
    }

    // The bytes the program reads: the grid, the depth mapping, the light range, the flag, then
    // the view matrix and the inverse projection.
    TEST(LightClusterParams, GoldenBytes)
    {
        ViewConstants camera = Camera(0.1f, 100.0f);
        // Seven lights starting at slot 40 are two different numbers, so swapped fields would show
        // in the bytes.
        ClusterParams p = LightClusters::MakeParams(camera, LightClusters::GridFor(1920, 1080), 7, 40);
        static const u8 kHead[48] = {
            0x78, 0, 0, 0, 0x44, 0, 0, 0, 0x18, 0, 0, 0, 0x10, 0, 0, 0,  // 120 x 68 tiles, 24 slices, 16 pixels
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // planes and mapping, checked below
            7, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // 7 lights from slot 40, perspective, 0
        };
        const u8* bytes = reinterpret_cast<const u8*>(&p);
        // The integer parts at bytes 0 to 15 and 32 to 47 are compared exactly. The four floats
        // between them come from logarithms and a projection, so they get a tolerance that grows
        // with the value: about 0.01 for the far plane of 100.
        EXPECT_EQ(std::memcmp(bytes, kHead, 16), 0);
        EXPECT_EQ(std::memcmp(bytes + 32, kHead + 32, 16), 0);
        // 24 / ln(1000) and -ln(0.1) x that, which is 8.
        const f32 planes[4] = {0.1f, 100.0f, 3.4743557f, 8.0f};
        for (int i = 0; i < 4; ++i)
        {
            f32 value = 0.0f;
            std::memcpy(&value, bytes + 16 + 4 * i, 4);
            EXPECT_NEAR(value, planes[i], 1e-4f * (1.0f + planes[i])) << i;
        }
        EXPECT_EQ(std::memcmp(bytes + 48, camera.view.m, 64), 0);
        // The same Inverse function is used here, so the result can be compared bit for bit. The
        // view matrix fills bytes 48 to 111 and this one 112 to 175, which gives the size of 176.
        core::Float4x4 inverse = core::Float4x4::Inverse(camera.projection);
        EXPECT_EQ(std::memcmp(bytes + 112, inverse.m, 64), 0);
        EXPECT_EQ(sizeof(ClusterParams), 176u);
    }

    TEST_F(LightClustersTest, A1080pViewGetsItsBuffersAndOneDispatch)
    {
        LightClusters clusters(device, shaders.get(), 2);
        ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
        SetUpView(1920, 1080, Camera(0.1f, 100.0f), 3);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(1);
        // Prepare comes before Build in each frame; a builder that was initialised but not
        // prepared gives an empty result.
        clusters.Prepare(1);
        ASSERT_TRUE(clusters.Prepared());
        const ClusterResult& r = clusters.Build(graph, view, 1, 2);
        ASSERT_FALSE(r.IsEmpty());
        EXPECT_EQ(r.tilesX, 120u);
        EXPECT_EQ(r.tilesY, 68u);
        EXPECT_EQ(r.slices, 24u);
        EXPECT_EQ(r.tileSize, 16u);
        EXPECT_EQ(r.offsets->desc.size, 195840u * 8);
        EXPECT_EQ(r.indices->desc.size, 195840u * 256);
        // Compared for equality, so a buffer with any further usage flag would fail.
        EXPECT_EQ(r.offsets->desc.usage, static_cast<u32>(rhi::BufferUsage::Storage));
        // With two frames in flight, frame 1 and view 2 give slot 1 + 2 x 2 = 5. Each pair of
        // frame and view has its own buffers, so a view never shares them with another view or
        // with the other frame in flight.
        EXPECT_EQ(r.offsets, clusters.SlotOffsets(1 + 2 * 2)) << "slot = frame mod frames in flight + view x frames";
        EXPECT_TRUE(r.offsetsHandle.IsValid());
        EXPECT_TRUE(r.indicesHandle.IsValid());

        ASSERT_EQ(graph.PassCount(), 1u);
        const RenderGraphPass* pass = graph.PassAt(0);
        EXPECT_EQ(pass->type, RenderGraphPassType::Compute);
        // Nothing has been dispatched so far. The pass body runs when it is called here, with the
        // log standing where the graph would pass a real encoder.
        DispatchLog log;
        pass->computeExecute(log);
        EXPECT_EQ(log.dispatches, 1);
        // The count is one-dimensional: 195840 clusters / 64 = 3060 groups along x, and 1 along
        // the other two axes.
        EXPECT_EQ(log.groups[0], 3060u);
        EXPECT_EQ(log.groups[1], 1u);
        EXPECT_EQ(log.groups[2], 1u);
        EXPECT_EQ(log.pipeline, clusters.Pipeline());
        ASSERT_EQ(log.dynamicOffsets.size(), 1u);
        // The block is 176 bytes long, but blocks start at multiples of 256, so that the offset
        // can be used as a dynamic uniform offset.
        EXPECT_EQ(log.dynamicOffsets[0] % 256, 0u);

        // The light-grid record the composer hands on carries the result.
        LightGridBindings bindings = clusters.Declare(graph, view, 1, 2);
        EXPECT_EQ(bindings.clustersX, 120u);
        EXPECT_EQ(bindings.clustersZ, 24u);
        EXPECT_EQ(bindings.lightCount, 3u);
        EXPECT_TRUE(bindings.gridBuffer.IsValid());
        EXPECT_TRUE(bindings.indexBuffer.IsValid());
        ASSERT_NE(bindings.builderData, nullptr);
        // The bindings carry the builder's result as an untyped pointer; whoever reads it has to
        // cast it back to ClusterResult.
        EXPECT_EQ(static_cast<const ClusterResult*>(bindings.builderData)->offsets, r.offsets);
        graph.EndFrame();
    }

    TEST_F(LightClustersTest, EmptyResults)
    {
        // Each row breaks one condition and keeps the others good: a view index without a slot, a
        // viewport without width, and a frame without Prepare.
        const struct
        {
            const char* name;
            u32 width, height, viewIndex;
            bool prepare;
        } rows[] = {
            {"view index 8", 640, 360, 8, true},
            {"no size", 0, 360, 0, true},
            {"not prepared", 640, 360, 0, false},
        };
        for (const auto& row : rows)
        {
            // A new builder for each row, so that an earlier Prepare cannot count for the row that
            // leaves it out.
            LightClusters clusters(device, shaders.get(), 1);
            ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
            SetUpView(row.width, row.height, Camera(0.1f, 100.0f), 1);
            RenderGraph graph(core::DefaultAllocator(), device, 1);
            graph.BeginFrame(0);
            if (row.prepare)
                clusters.Prepare(0);
            // An empty result is still a valid reference. No pass enters the graph, and Declare
            // then hands on a null builder pointer and invalid handles, which a consumer can test
            // for.
            const ClusterResult& r = clusters.Build(graph, view, 0, row.viewIndex);
            EXPECT_TRUE(r.IsEmpty()) << row.name;
            EXPECT_FALSE(r.offsetsHandle.IsValid()) << row.name;
            EXPECT_EQ(r.tilesX, 0u) << row.name;
            EXPECT_EQ(graph.PassCount(), 0u) << row.name;
            LightGridBindings bindings = clusters.Declare(graph, view, 0, row.viewIndex);
            EXPECT_EQ(bindings.builderData, nullptr) << row.name;
            EXPECT_FALSE(bindings.gridBuffer.IsValid()) << row.name;
            graph.EndFrame();
        }
    }

    // Only the first 256 lights reach the ring and the count in the block.
    TEST_F(LightClustersTest, OfThreeHundredLightsTheFirst256AreBinned)
    {
        LightClusters clusters(device, shaders.get(), 1);
        ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
        SetUpView(640, 360, Camera(0.1f, 100.0f), 300);
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        graph.BeginFrame(0);
        clusters.Prepare(0);
        ASSERT_FALSE(clusters.Build(graph, view, 0, 0).IsEmpty());
        DispatchLog log;
        // The pass has to run before the offset is known, and the offset tells where in the ring
        // this view's constants begin.
        graph.PassAt(0)->computeExecute(log);
        ASSERT_EQ(log.dynamicOffsets.size(), 1u);
        // The params ring and the light ring are the two CpuToGpu buffers the builder made.
        const std::vector<rhi::BindGroupEntry>& entries = recorder.bindGroups.back();
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].size, 176u);
        const u8* params = static_cast<const u8*>(entries[0].buffer->Map());
        const u8* lights = static_cast<const u8*>(entries[1].buffer->Map());
        ASSERT_NE(params, nullptr);
        ASSERT_NE(lights, nullptr);
        ClusterParams p;
        std::memcpy(&p, params + log.dynamicOffsets[0], sizeof(p));
        EXPECT_EQ(p.lightCount, 256u);
        LightRecord last;
        // A light record is 64 bytes and this view's lights begin at its first slot, so the last
        // one is 255 records further on. The index is widened to 64 bits before the
        // multiplication. An x of 255 proves that the first 256 lights were kept, in order.
        std::memcpy(&last, lights + (u64(p.firstLight) + 255) * 64, sizeof(last));
        EXPECT_EQ(last.position.x, 255.0f);
        graph.EndFrame();
    }

    // Two views of a frame bin their own lights from their own first slot and report their own
    // viewport origin; the frame that comes back to a slot finds its buffers as they were.
    TEST_F(LightClustersTest, ViewsOfAFrameGetTheirOwnLightsOriginsAndKeptBuffers)
    {
        LightClusters clusters(device, shaders.get(), 2);
        ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
        SetUpView(640, 360, Camera(0.1f, 100.0f), 3);
        RenderView corner;
        RenderViewDesc desc;
        // The grid follows this rectangle and not the 640 x 360 target: 320 / 16 = 20 columns, and
        // 180 / 16 = 11.25 gives 12 rows.
        desc.viewportRect = ViewportRect{320, 180, 320, 180};
        corner.Setup(&frame, Camera(0.1f, 100.0f), desc, 0, static_cast<u32>(rhi::TextureFormat::RGBA16Float), 640, 360);
        const rhi::Buffer* kept[2] = {};
        u32 generations[2] = {};
        // With two frames in flight, frames 0 and 2 share a slot. Frame 1 is left out because it
        // would use other buffers.
        for (u32 frameIndex : {0u, 2u})
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(frameIndex);
            clusters.Prepare(frameIndex);
            const ClusterResult& whole = clusters.Build(graph, view, frameIndex, 0);
            const ClusterResult& part = clusters.Build(graph, corner, frameIndex, 1);
            ASSERT_FALSE(whole.IsEmpty());
            ASSERT_FALSE(part.IsEmpty());
            EXPECT_EQ(whole.originX, 0u);
            EXPECT_EQ(part.originX, 320u);
            EXPECT_EQ(part.originY, 180u);
            EXPECT_EQ(part.tilesX, 20u);
            EXPECT_EQ(part.tilesY, 12u);
            ASSERT_EQ(graph.PassCount(), 2u);
            u32 firstLights[2] = {};
            for (u32 pass = 0; pass < 2; ++pass)
            {
                DispatchLog log;
                graph.PassAt(pass)->computeExecute(log);
                ASSERT_EQ(log.dynamicOffsets.size(), 1u);
                // Both passes read their constants from the same ring buffer, and the dynamic
                // offset alone tells their blocks apart.
                const u8* params = static_cast<const u8*>(recorder.bindGroups.back()[0].buffer->Map());
                ASSERT_NE(params, nullptr);
                ClusterParams p;
                std::memcpy(&p, params + log.dynamicOffsets[0], sizeof(p));
                EXPECT_EQ(p.lightCount, 3u);
                firstLights[pass] = p.firstLight;
            }
            // Both views were set up from one frame with three lights, yet each uploads its own
            // copy. Just the difference between the two first slots is checked, since where the
            // ring starts may vary between frames.
            EXPECT_EQ(firstLights[1], firstLights[0] + 3u) << "the second view's lights follow the first's";
            // The first turn records the buffers and generations, and the second must find them
            // again. An unchanged generation tells users of the buffers that what they bound
            // earlier still fits.
            if (frameIndex == 0)
            {
                kept[0] = whole.offsets;
                kept[1] = part.offsets;
                generations[0] = whole.generation;
                generations[1] = part.generation;
            }
            else
            {
                EXPECT_EQ(whole.offsets, kept[0]);
                EXPECT_EQ(part.offsets, kept[1]);
                EXPECT_EQ(whole.generation, generations[0]);
                EXPECT_EQ(part.generation, generations[1]);
            }
            graph.EndFrame();
        }
    }

    // Buffers only grow; a bigger view remakes the slot's pair, which waits in the queue while
    // frames in flight may still read it, and gets a new generation.
    TEST_F(LightClustersTest, GrowingRetiresTheOldBuffersThroughTheQueue)
    {
        // Declared before the builder, which keeps a pointer to it, so the queue is destroyed
        // last.
        DeferredDestroyQueue queue;
        queue.Init(device, 1);
        LightClusters clusters(device, shaders.get(), 1);
        clusters.SetDestroyQueue(&queue);
        ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        u32 generations[3] = {};
        // At a height of 360 these widths need 22080, 11040 and 44160 clusters. The second fits in
        // the first one's buffers; the third does not and forces a new pair.
        const u32 widths[3] = {640, 320, 1280};
        for (u32 i = 0; i < 3; ++i)
        {
            SetUpView(widths[i], 360, Camera(0.1f, 100.0f), 1);
            graph.BeginFrame(i);
            clusters.Prepare(i);
            generations[i] = clusters.Build(graph, view, i, 0).generation;
            graph.EndFrame();
        }
        EXPECT_EQ(generations[0], generations[1]) << "a smaller view keeps the buffers";
        EXPECT_NE(generations[1], generations[2]);
        // Counted after the growth, so the two destroys below can come from the ticks alone: one
        // for the offset buffer and one for the index buffer.
        int destroyed = recorder.Count("Device::DestroyBuffer");
        for (int i = 0; i < queue.Delay() + 1; ++i)
            queue.Tick();
        EXPECT_EQ(recorder.Count("Device::DestroyBuffer"), destroyed + 2);
        queue.Flush();
    }

    // A reload with a module rebuilds the pipeline once; one without keeps the old pipeline.
    TEST_F(LightClustersTest, AReloadRebuildsThePipelineOnce)
    {
        LightClusters clusters(device, shaders.get(), 1);
        ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);
        clusters.Prepare(0);
        // Counted after the first Prepare, so pipelines made during start-up are left out. Of the
        // two calls after the invalidation just the first may build one; a second would mean that
        // the change was not marked as handled.
        int made = recorder.Count("Device::CreateComputePipeline");
        shaders->Invalidate(LightClusters::kProgram);
        clusters.Prepare(1);
        clusters.Prepare(2);
        EXPECT_EQ(recorder.Count("Device::CreateComputePipeline"), made + 1);
        EXPECT_NE(clusters.Pipeline(), nullptr);
    }

    TEST_F(LightClustersTest, InitFailsWithoutTheProgram)
    {
        // Takes back the source that SetUp registered. The failure shows in Init's return value,
        // so a caller must check it before using the builder.
        shaders->ForgetSources(LightClusters::kProgram);
        LightClusters clusters(device, shaders.get(), 1);
        EXPECT_NE(clusters.Init(), core::ErrorCode::Ok);
    }

    TEST_F(LightClustersTest, TheLightingCreatorsFillTheClusterSlot)
    {
        RenderCreators creators;
        AddLightingCreators(creators);
        RenderObjectArgs args;
        args.device = device;
        args.shaders = shaders.get();
        args.framesInFlight = 2;
        // The creators form a table indexed by slot. The typed cast gives null if another class
        // was registered there, and the assertion then stops the test before Init is called on the
        // wrong object.
        core::UniquePtr<RenderPassObject> object =
            creators.passes[static_cast<u32>(RenderObjectSlot::ClusteredLights)](core::DefaultAllocator(), args);
        ASSERT_NE(PassAs<ClusteredLights>(object.Get()), nullptr);
        EXPECT_EQ(object->Init(), core::ErrorCode::Ok);
    }
} // namespace
