/*
 * Checks how the shadow maps are sized, created, replaced and handed to the render graph, using
 * the recorder's call counts as evidence. Textures and pipelines are made on first use; a change
 * of size, view count or shader takes effect at the next request for the object. The replaced
 * object then goes to the destroy queue, or is destroyed after a device wait when there is no
 * queue. Generation numbers tell users of a map that it has been remade.
 */
#include "PassTestSupport.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ShadowMaps.h"

#include <string>

using namespace render;
using namespace rendertest;

namespace
{
    using ShadowMapsTest = PassFixture;

    // Cascades are clamped to 256..4096 and tiles to 128..1024, each independently of the other.
    // Zero gives the minimum, and 768 passes unchanged, so sizes are not forced to powers of two.
    TEST_F(ShadowMapsTest, SizesAreHeldToTheirRange)
    {
        ShadowMaps maps(device, 2);
        const struct
        {
            u32 cascade, tile, expectedCascade, expectedTile;
        } rows[] = {{100, 2000, 256, 1024}, {1024, 512, 1024, 512}, {768, 256, 768, 256}, {0, 0, 256, 128}, {8000, 100, 4096, 128}};
        for (const auto& row : rows)
        {
            maps.SetSizes(row.cascade, row.tile);
            EXPECT_EQ(maps.CascadeResolution(), row.expectedCascade);
            EXPECT_EQ(maps.TileSize(), row.expectedTile);
            // The atlas is four tiles on a side, so the largest tile of 1024 gives 4096.
            EXPECT_EQ(maps.AtlasSize(), 4 * row.expectedTile);
        }
    }

    // Four layers a view, at most four views; a map big enough is kept, a bigger need remakes it,
    // and the replaced one waits in the queue while frames may still sample it.
    TEST_F(ShadowMapsTest, CascadeMapsGrowWithTheViewsAndRetireThroughTheQueue)
    {
        // Declared before the maps, so it is destroyed after them; the maps keep a pointer to it.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ShadowMaps maps(device, 2);
        maps.SetDestroyQueue(&queue);
        maps.SetSizes(1024, 512);
        rhi::TextureView* three = maps.CascadeMapView(0, 3);
        ASSERT_NE(three, nullptr);
        EXPECT_EQ(maps.CascadeLayers(0), 12u);
        EXPECT_EQ(three->texture->desc.arrayLayers, 12u);
        EXPECT_EQ(three->texture->desc.width, 1024u);
        EXPECT_EQ(three->texture->desc.format, rhi::TextureFormat::Depth32Float);
        // The generation is noted to show that a request the map already covers changes nothing,
        // neither the view nor the number.
        u64 generation = maps.Generation();
        EXPECT_EQ(maps.CascadeMapView(0, 1), three) << "one view fits the twelve layers";
        EXPECT_EQ(maps.Generation(), generation);
        EXPECT_EQ(maps.CascadeLayers(1), 0u) << "each frame slot has its own map";

        // Five views would need 20 layers, but the limit of four views holds it at 16. That is
        // still more than the 12 present, so the map is remade.
        rhi::TextureView* five = maps.CascadeMapView(0, 5);
        ASSERT_NE(five, nullptr);
        EXPECT_EQ(maps.CascadeLayers(0), 16u);
        EXPECT_NE(maps.Generation(), generation);
        // The old texture is out of use for new work but not yet destroyed; it takes exactly Delay
        // ticks until the queue lets it go.
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), 0);
        for (int i = 0; i < queue.Delay(); ++i)
            queue.Tick();
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), 1);

        // A new resolution remakes it at its next use.
        maps.SetSizes(512, 512);
        // One view would fit the sixteen layers, so only the changed resolution can cause this
        // remake.
        rhi::TextureView* smaller = maps.CascadeMapView(0, 1);
        ASSERT_NE(smaller, nullptr);
        EXPECT_EQ(smaller->texture->desc.width, 512u);
        // Destroys the texture retired just above without waiting for its ticks.
        queue.Flush();
    }

    TEST_F(ShadowMapsTest, TheAtlasHasTwoLayersOfFourByFourTiles)
    {
        ShadowMaps maps(device, 2);
        maps.SetSizes(1024, 512);
        rhi::TextureView* atlas = maps.AtlasView(1);
        ASSERT_NE(atlas, nullptr);
        // Four tiles of 512 give a side of 2048; with two layers that makes 32 tiles per atlas.
        EXPECT_EQ(atlas->texture->desc.width, 2048u);
        EXPECT_EQ(atlas->texture->desc.arrayLayers, 2u);
        // The atlas has its own counter beside the one for the cascade maps. The frame number is
        // reduced by the frames in flight, 3 % 2 = 1, so the same slot is found and nothing is
        // remade.
        u64 generation = maps.AtlasGeneration();
        EXPECT_EQ(maps.AtlasView(3), atlas) << "frame 3 uses slot 1";
        EXPECT_EQ(maps.AtlasGeneration(), generation);
        // These maps were built without a shader system, so there is nothing to make the pipeline
        // from and the answer is null.
        EXPECT_EQ(maps.TileClearPipeline(), nullptr);
    }

    // The first import starts from Undefined, the later ones from the sampled state every frame
    // leaves the map in.
    TEST_F(ShadowMapsTest, ImportsCarryTheStateTheLastFrameLeft)
    {
        // One frame in flight makes frames 0 and 1 share a slot, so the second import meets the
        // texture of the first.
        ShadowMaps maps(device, 1);
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        EXPECT_FALSE(maps.ImportCascadeMap(graph, 0).IsValid()) << "nothing to import before the map exists";
        // Importing does not create the map, so it has to be requested before the loop.
        ASSERT_NE(maps.CascadeMapView(0, 1), nullptr);
        for (u32 frame = 0; frame < 2; ++frame)
        {
            graph.BeginFrame(frame);
            RenderGraphResource map = maps.ImportCascadeMap(graph, frame);
            ASSERT_TRUE(map.IsValid());
            const RenderGraphResourceRecord& record = *graph.Resources()[map.index];
            // No pass is added to the graph, so the state seen in frame 1 comes from the import
            // bookkeeping alone. Starting from Undefined again would allow the old contents to be
            // discarded.
            EXPECT_EQ(record.state, frame == 0 ? 0u : static_cast<u32>(rhi::ResourceState::ShaderRead));
            // The final state makes the graph return the map to a sampled state, which is what the
            // next import then declares as its start.
            ASSERT_TRUE(record.finalState.has_value());
            EXPECT_EQ(*record.finalState, static_cast<u32>(rhi::ResourceState::ShaderRead));
            graph.EndFrame();
        }
    }

    TEST_F(ShadowMapsTest, TheLightingCreatorsFillTheShadowSlot)
    {
        // Starts from an empty table rather than the defaults, so the entry can only come from
        // AddLightingCreators.
        RenderCreators creators;
        AddLightingCreators(creators);
        EXPECT_NE(creators.passes[static_cast<u32>(RenderObjectSlot::ShadowResources)], nullptr);
        RenderObjectArgs args;
        args.device = device;
        args.framesInFlight = 3;
        core::UniquePtr<RenderPassObject> object =
            creators.passes[static_cast<u32>(RenderObjectSlot::ShadowResources)](core::DefaultAllocator(), args);
        // The creator returns the base type. The cast shows that the slot holds the expected
        // class, and the 3 shows that the arguments reached it.
        ShadowResources* shadows = PassAs<ShadowResources>(object.Get());
        ASSERT_NE(shadows, nullptr);
        EXPECT_EQ(shadows->FramesInFlight(), 3u);
    }

    // The pipeline is built once per program revision: a reload rebuilds it once and the old one
    // waits in the queue while atlas passes in flight may still use it.
    TEST_F(ShadowMapsTest, AReloadOfTheTileClearProgramRebuildsOnce)
    {
        // The source is no more than a comment, which is enough here because the test looks at
        // when pipelines are made and how they are described.
        shaders->RegisterSource(ShadowMaps::kTileClearProgram, 0, "// vs", "main", std::nullopt);
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ShadowMaps maps(device, 2, shaders.get());
        maps.SetDestroyQueue(&queue);
        // Counts are compared with this baseline, so pipelines made earlier do not matter.
        int before = recorder.Count("Device::CreateRenderPipeline");
        rhi::RenderPipeline* first = maps.TileClearPipeline();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(maps.TileClearPipeline(), first);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), before + 1);
        const RecordedPipeline& made = recorder.pipelines.back();
        EXPECT_EQ(made.label, "shadow.tile-clear");
        // A depth-only pipeline: no fragment stage, no colour targets and no vertex buffers, so
        // the vertex shader gets nothing but its built-in inputs.
        EXPECT_FALSE(made.desc.hasFragment);
        EXPECT_TRUE(made.colorTargets.empty());
        EXPECT_TRUE(made.vertexBuffers.empty());
        EXPECT_TRUE(made.desc.hasDepthStencil);
        EXPECT_EQ(made.desc.depthStencil.format, rhi::TextureFormat::Depth32Float);
        EXPECT_TRUE(made.desc.depthStencil.depthWriteEnable);
        // Always lets the clear overwrite whatever depth a tile holds; an ordinary comparison
        // would keep some of the old values.
        EXPECT_EQ(made.desc.depthStencil.depthCompare, rhi::CompareFunction::Always);

        // Invalidation builds nothing by itself. The next request notices the new revision and
        // rebuilds once, and the request after that gets the same pipeline.
        shaders->Invalidate(ShadowMaps::kTileClearProgram);
        rhi::RenderPipeline* second = maps.TileClearPipeline();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(maps.TileClearPipeline(), second);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), before + 2);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0) << "retired, not destroyed";
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);
    }

    // Every replacement door (more cascade layers, a new tile size, a reloaded tile-clear
    // program) hands the old object to the queue; without one it waits for the device to be
    // idle before destroying, since a frame in flight may still use it.
    TEST_F(ShadowMapsTest, ReplacedObjectsWaitInTheQueueOrForTheDevice)
    {
        shaders->RegisterSource(ShadowMaps::kTileClearProgram, 0, "// vs", "main", std::nullopt);
        // Each row first creates an object, then does the one thing that forces its replacement,
        // and names the destroy call expected for it.
        const struct
        {
            const char* name;
            const char* destroyCall;
            u64 atlasRemade; // the atlas creation count tells the tile allocator its tiles are gone
            // Plain function pointers, so the lambdas capture nothing and receive the maps and the
            // shader system as arguments. An ASSERT that fails inside one leaves only that lambda,
            // not the test.
            void (*first)(ShadowMaps&);
            void (*replace)(ShadowMaps&, shaders::ShaderSystem&);
        } doors[] = {
            {"cascade layers", "Device::DestroyTexture", 0, [](ShadowMaps& m) { ASSERT_NE(m.CascadeMapView(0, 1), nullptr); },
             [](ShadowMaps& m, shaders::ShaderSystem&) { ASSERT_NE(m.CascadeMapView(0, 2), nullptr); }},
            {"atlas tile size", "Device::DestroyTexture", 1, [](ShadowMaps& m) { ASSERT_NE(m.AtlasView(0), nullptr); },
             [](ShadowMaps& m, shaders::ShaderSystem&) {
                 // Only the tile size changes, from 512 to 256; the old atlas is replaced by the
                 // request after it, not by SetSizes.
                 m.SetSizes(1024, 256);
                 ASSERT_NE(m.AtlasView(0), nullptr);
             }},
            {"tile-clear reload", "Device::DestroyRenderPipeline", 0, [](ShadowMaps& m) { ASSERT_NE(m.TileClearPipeline(), nullptr); },
             [](ShadowMaps& m, shaders::ShaderSystem& s) {
                 s.Invalidate(ShadowMaps::kTileClearProgram);
                 ASSERT_NE(m.TileClearPipeline(), nullptr);
             }},
        };
        for (const auto& door : doors)
            for (bool queued : {true, false})
            {
                SCOPED_TRACE(std::string(door.name) + (queued ? ", queue" : ", no queue"));
                // Fresh for each combination, so nothing retired in one run is flushed in another.
                // The recorder is shared, which is why the checks below use differences.
                DeferredDestroyQueue queue;
                queue.Init(device, 2);
                ShadowMaps maps(device, 2, shaders.get());
                maps.SetDestroyQueue(queued ? &queue : nullptr);
                maps.SetSizes(1024, 512);
                door.first(maps);
                const int waits = recorder.Count("Device::WaitIdle");
                const int destroyed = recorder.Count(door.destroyCall);
                const u64 atlases = maps.AtlasGeneration();
                door.replace(maps, *shaders);
                EXPECT_EQ(maps.AtlasGeneration() - atlases, door.atlasRemade);
                // Waiting is expected only without a queue; with one, a replacement must not stall
                // the device.
                EXPECT_EQ(recorder.Count("Device::WaitIdle") > waits, !queued);
                EXPECT_EQ(recorder.Count(door.destroyCall) - destroyed, queued ? 0 : 1);
                // With a queue this raises the count from 0 to 1. Without one the queue is empty
                // and the count stays at 1, so either way the old object is destroyed exactly
                // once.
                queue.Flush();
                EXPECT_EQ(recorder.Count(door.destroyCall) - destroyed, 1);
            }
    }

    // Unlike the case without a shader system, one is present here but lacks the program. The
    // result is null on repeated requests and no creation is attempted, so callers have to check
    // the pointer.
    TEST_F(ShadowMapsTest, NoTileClearWithoutTheProgram)
    {
        ShadowMaps maps(device, 2, shaders.get());
        EXPECT_EQ(maps.TileClearPipeline(), nullptr);
        EXPECT_EQ(maps.TileClearPipeline(), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 0);
    }
} // namespace
