// The terrain GPU caches and the holed chunk index buffers, on the recording device.
#include "Terrain/TerrainGpuCaches.h"
#include "TerrainGpuTestSupport.h"

#include <cstring>
#include <functional>

using namespace terrain;
using namespace terraintest;

namespace
{
    using CacheTest = GpuFixture;

    TEST_F(CacheTest, ASecondLookupMakesNoDeviceCallAndARevisionBumpRetiresThroughTheQueue)
    {
        core::Ref<Heightfield> field = FlatField(65);
        TerrainHeightCache cache;
        cache.SetDestroyQueue(&queue);
        recorder.textureWrites.clear();
        rhi::TextureView* first = cache.Get(device, *field, field->Revision());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->texture->desc.format, rhi::TextureFormat::R16Uint);
        ASSERT_EQ(recorder.textureWrites.size(), 1u);
        EXPECT_EQ(recorder.textureWrites[0].size(), 65u * 65u * 2u); // every 16-bit sample goes up
        int calls = Calls();
        EXPECT_EQ(cache.Get(device, *field, field->Revision()), first);
        EXPECT_EQ(Calls(), calls);

        field->MarkChanged();
        rhi::TextureView* second = cache.Get(device, *field, field->Revision());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(cache.Count(), 1u);
        EXPECT_EQ(queue.Size(), 2u); // the old view and texture
        EXPECT_EQ(Count("Device::DestroyTexture"), 0);
        cache.Clear(device);
        EXPECT_EQ(cache.Count(), 0u);
    }

    // The holes and splat caches key on the data's revision like the height cache: an edit
    // marked as a change must reach the GPU, and an unchanged stamp must not.
    TEST_F(CacheTest, HolesAndSplatCachesRebuildOnARevisionBump)
    {
        core::Ref<Heightfield> field = FlatField(65);
        PunchHoles(*field, 3, 3, 5, 5);
        core::Ref<SplatWeights> weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 8, 8);
        TerrainHolesCache holes;
        TerrainSplatCache splat;
        holes.SetDestroyQueue(&queue);
        splat.SetDestroyQueue(&queue);
        recorder.textureWrites.clear();
        rhi::TextureView* holesView = holes.Get(device, *field, field->Revision());
        ASSERT_NE(holesView, nullptr);
        EXPECT_EQ(holesView->texture->desc.format, rhi::TextureFormat::R8Unorm);
        ASSERT_EQ(recorder.textureWrites.size(), 1u);
        EXPECT_EQ(recorder.textureWrites[0].size(), 65u * 65u); // one byte a sample
        EXPECT_EQ(recorder.textureWrites[0][3 * 65 + 3], 0xFF);
        struct Case
        {
            const char* name;
            std::function<const void*()> get;
            std::function<void()> bump;
            std::function<usize()> count;
            usize retired;
        };
        const Case cases[] = {
            {"holes", [&] { return static_cast<const void*>(holes.Get(device, *field, field->Revision())); },
             [&] { field->MarkChanged(); }, [&] { return holes.Count(); }, 2},
            {"splat", [&] { return static_cast<const void*>(splat.Get(device, *weights, weights->Revision()).weights); },
             [&] { weights->MarkChanged(); }, [&] { return splat.Count(); }, 4},
        };
        for (const Case& c : cases)
        {
            const void* first = c.get();
            ASSERT_NE(first, nullptr) << c.name;
            int calls = Calls();
            EXPECT_EQ(c.get(), first) << c.name;
            EXPECT_EQ(Calls(), calls) << c.name;
            usize queued = queue.Size();
            c.bump();
            const void* second = c.get();
            ASSERT_NE(second, nullptr) << c.name;
            EXPECT_NE(second, first) << c.name;
            EXPECT_GT(Calls(), calls) << c.name;
            EXPECT_EQ(queue.Size(), queued + c.retired) << c.name; // views and textures retired
            EXPECT_EQ(c.count(), 1u) << c.name;
            int rebuilt = Calls();
            EXPECT_EQ(c.get(), second) << c.name; // the new stamp was kept
            EXPECT_EQ(Calls(), rebuilt) << c.name;
        }
        holes.Clear(device);
        splat.Clear(device);
    }

    TEST_F(CacheTest, TileScalesFillTheBufferAndAScaleBeyondTheLayersRebuildsWithANewGeneration)
    {
        core::Ref<TerrainPaletteData> data = Palette(4, 1, 3, false);
        TerrainPaletteCache cache;
        const f32 scales[2] = {2.0f, 4.0f};
        TerrainPaletteViews views = cache.Get(device, *data, core::Span<const f32>(scales, 2));
        ASSERT_NE(views.tileScales, nullptr);
        EXPECT_EQ(views.tileScales->size(), 12u); // one float a layer, whatever the scales given
        // The shaders read it as a storage buffer that the CPU writes.
        EXPECT_EQ(views.tileScales->desc.usage, rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst);
        EXPECT_EQ(views.tileScales->desc.memory, rhi::MemoryUsage::CpuToGpu);
        const f32* mapped = static_cast<const f32*>(views.tileScales->Map());
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(mapped[0], 2.0f);
        EXPECT_EQ(mapped[1], 4.0f);
        EXPECT_EQ(mapped[2], 1.0f);
        EXPECT_EQ(views.generation, 1u);
        EXPECT_NE(views.normal, nullptr);
        EXPECT_EQ(views.orm, nullptr); // no orm array: a null view beside the others
        EXPECT_EQ(views.albedo->texture->desc.format, rhi::TextureFormat::RGBA8UnormSrgb);

        const f32 more[4] = {2.0f, 4.0f, 1.0f, 8.0f};
        TerrainPaletteViews rebuilt = cache.Get(device, *data, core::Span<const f32>(more, 4));
        EXPECT_EQ(rebuilt.generation, 2u);
        EXPECT_EQ(cache.Count(), 1u);
        cache.Clear(device);
    }

    TEST_F(CacheTest, SevenMipsOnTwoLayersMakeFourteenWritesPerArrayLayerZeroFirst)
    {
        core::Ref<TerrainPaletteData> data = Palette(64, 7, 2, false);
        // Each level's bytes tell its layer and level apart.
        u64 chain = MipChainBytes(64, 7);
        for (u32 layer = 0; layer < 2; ++layer)
            std::memset(data->albedo.Data() + layer * chain, layer == 0 ? 0x11 : 0x22, static_cast<usize>(chain));
        TerrainPaletteCache cache;
        recorder.textureWrites.clear();
        ASSERT_NE(cache.Get(device, *data, {}).albedo, nullptr);
        ASSERT_EQ(recorder.textureWrites.size(), 28u); // albedo and normal
        for (u32 i = 0; i < 14; ++i)
        {
            u32 side = 64u >> (i % 7);
            EXPECT_EQ(recorder.textureWrites[i].size(), side * side * 4u) << i;
            EXPECT_EQ(recorder.textureWrites[i][0], i < 7 ? 0x11 : 0x22) << i;
        }
        cache.Clear(device);
    }

    TEST_F(CacheTest, PaletteDataBeyondItsFullChainIsNotUploaded)
    {
        // Four levels fit a side of 4 only as 4, 2, 1: the mip count 4 asks for one too many.
        core::Ref<TerrainPaletteData> data = Palette(4, 4, 1, false);
        ASSERT_TRUE(data->IsValid());
        TerrainPaletteCache cache;
        TerrainPaletteViews views = cache.Get(device, *data, {});
        EXPECT_EQ(views.albedo, nullptr);
        EXPECT_EQ(Count("Device::CreateTexture"), 0);
        EXPECT_EQ(cache.Count(), 0u);
    }

    // A texture whose texels could not be submitted is not kept as if it held them: the next
    // frame's Get makes and uploads it again, and the warning comes once.
    TEST_F(CacheTest, AMissingTransferBatchIsLoggedOncePerCacheAndTheUploadIsTriedAgain)
    {
        rendertest::LineSink sink;
        recorder.noQueue = true;
        core::Ref<Heightfield> a = FlatField(65);
        core::Ref<Heightfield> b = FlatField(65);
        TerrainHeightCache cache;
        EXPECT_EQ(cache.Get(device, *a, 1), nullptr);
        EXPECT_EQ(cache.Get(device, *b, 1), nullptr);
        EXPECT_EQ(cache.Get(device, *a, 1), nullptr);
        int warnings = 0;
        for (const std::string& line : sink.lines)
            warnings += line.rfind("Terrain: terrain.height: no transfer queue", 0) == 0 ? 1 : 0;
        EXPECT_EQ(warnings, 1);
        EXPECT_TRUE(cache.UploadWarned());
        EXPECT_EQ(Count("Device::CreateTexture"), Count("Device::DestroyTexture"));
        recorder.noQueue = false;
        // A submit that fails keeps nothing either; the one after it keeps the texture.
        recorder.Push("Batch::submit", core::ErrorCode::Unknown);
        EXPECT_EQ(cache.Get(device, *a, 1), nullptr);
        EXPECT_NE(cache.Get(device, *a, 1), nullptr);
        EXPECT_EQ(Count("Batch::submit"), 2);
        EXPECT_EQ(Count("Device::CreateTexture"), Count("Device::DestroyTexture") + 1);
        cache.Clear(device);
    }

    TEST_F(CacheTest, SplatTexturesFailingTheSecondLeavesNothing)
    {
        core::Ref<SplatWeights> weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 8, 8);
        TerrainSplatCache cache;
        recorder.scripts["Device::CreateTexture"].push_back({});
        recorder.scripts["Device::CreateTexture"].push_back({core::ErrorCode::Unknown, false});
        TerrainSplatViews views = cache.Get(device, *weights, 1);
        EXPECT_EQ(views.weights, nullptr);
        EXPECT_EQ(cache.Count(), 0u);
        EXPECT_EQ(Count("Device::DestroyTexture"), 1);
        views = cache.Get(device, *weights, 1);
        EXPECT_NE(views.indices, nullptr);
        EXPECT_EQ(views.indices->texture->desc.format, rhi::TextureFormat::RGBA8Uint);
        cache.Clear(device);
    }

    // --- holed indices ---

    struct HoledCase
    {
        const char* name;
        u32 lod;
        i32 hole[4]; // inclusive sample rectangle punched out, or x0 < 0 for none
        u32 expectedSurface;
        u32 expectedTotal;
    };

    TEST(HoledIndices, CountsFollowTheHoleRules)
    {
        const HoledCase cases[] = {
            // LOD 6: one solid sample keeps the single quad and all four skirts.
            {"lod6 mostly holes", 6, {0, 0, 63, 64}, 6, 54},
            // LOD 0: a quad goes only when its four corners are holes.
            {"lod0 one corner", 0, {0, 0, 0, 0}, 24576, 24576 + 3072},
            {"lod0 one quad", 0, {0, 0, 1, 1}, 24576 - 6, 24576 + 3072 - 6 - 24},
            // LOD 1: a quad whose corners are holes but whose middle sample is solid stays.
            {"lod1 corners only", 1, {-1, 0, 0, 0}, 6144, 6144 + 1536},
            {"lod7", 7, {0, 0, 0, 0}, 0, 0},
        };
        for (const HoledCase& c : cases)
        {
            core::Ref<Heightfield> field = FlatField(65);
            if (c.hole[0] >= 0)
                PunchHoles(*field, c.hole[0], c.hole[1], c.hole[2], c.hole[3]);
            else
            {
                for (auto [x, z] : {std::pair{0, 0}, std::pair{2, 0}, std::pair{0, 2}, std::pair{2, 2}})
                    field->SetHole(x, z, true);
            }
            core::Array<u32> indices;
            u32 surface = 99;
            BuildHoledChunkIndices(*field, 0, 0, c.lod, indices, surface, false);
            EXPECT_EQ(surface, c.expectedSurface) << c.name;
            EXPECT_EQ(indices.Size(), c.expectedTotal) << c.name;
            if (c.lod == 6 && indices.Size() == 54)
            {
                // The quad, then the skirts along z = 0, z = 64, x = 0 and x = 64, each in both windings.
                const u32 expected[54] = {0, 4160, 4224, 0, 4224, 64,
                                          0, 4225, 4289, 0, 4289, 64, 0, 4289, 4225, 0, 64, 4289,
                                          4160, 8385, 8449, 4160, 8449, 4224, 4160, 8449, 8385, 4160, 4224, 8449,
                                          0, 4225, 8385, 0, 8385, 4160, 0, 8385, 4225, 0, 4160, 8385,
                                          64, 4289, 8449, 64, 8449, 4224, 64, 8449, 4289, 64, 4224, 8449};
                for (u32 i = 0; i < 54; ++i)
                    EXPECT_EQ(indices[i], expected[i]) << i;
            }
        }
    }

    TEST_F(CacheTest, HoledRecordsOnlyForPartlyHoledChunksAndAFieldThatLostItsHolesKeepsAnEmptyEntry)
    {
        core::Ref<Heightfield> field = FlatField(129); // 2 x 2 chunks
        // Chunk 0 all holes; its shared edge makes chunks 1, 2 and 3 partly holed.
        PunchHoles(*field, 0, 0, 64, 64);
        core::Array<VegetationChunk> chunks;
        BuildVegetationChunks(*field, chunks);
        ASSERT_EQ(chunks.Size(), 4u);
        EXPECT_NE(chunks[0].allHoles, 0);
        TerrainHoledIndexCache cache;
        cache.SetDestroyQueue(&queue);
        core::Span<const HoledChunkIndices> records = cache.Get(device, *field, chunks.AsSpan(), field->Revision());
        ASSERT_EQ(records.Size(), 3u);
        for (u32 i = 0; i < 3; ++i)
        {
            EXPECT_EQ(records[i].chunk, i + 1);
            for (u32 lod = 0; lod < kTerrainLods; ++lod)
                EXPECT_NE(records[i].buffers[lod], nullptr) << lod;
        }
        // The coarsest level keeps its one quad: 6 surface indices, then four skirt pieces of 12.
        const HoledChunkIndices& coarse = records[0];
        EXPECT_EQ(coarse.indexCounts[6], 54u);
        EXPECT_EQ(coarse.surfaceIndexCounts[6], 6u);
        rhi::Buffer* buffer = coarse.buffers[6];
        EXPECT_EQ(buffer->desc.size, 216u);
        EXPECT_EQ(buffer->desc.usage, rhi::BufferUsage::Index | rhi::BufferUsage::CopyDst);
        EXPECT_EQ(buffer->desc.memory, rhi::MemoryUsage::CpuToGpu);
        const u32* written = static_cast<const u32*>(buffer->Map());
        ASSERT_NE(written, nullptr);
        const u32 head[] = {0, 4160, 4224, 0, 4224, 64, 0, 4225, 4289, 0, 4289, 64, 0, 4289, 4225, 0, 64, 4289};
        for (usize i = 0; i < 18; ++i)
            EXPECT_EQ(written[i], head[i]) << i;
        EXPECT_EQ(written[53], 4224u + 4225u); // the +X skirt's last twin
        buffer->Unmap();

        for (i32 z = 0; z < 129; ++z)
            for (i32 x = 0; x < 129; ++x)
                field->SetHole(x, z, false);
        field->MarkChanged();
        BuildVegetationChunks(*field, chunks);
        EXPECT_EQ(cache.Get(device, *field, chunks.AsSpan(), field->Revision()).Size(), 0u);
        EXPECT_EQ(cache.Count(), 1u);
        EXPECT_EQ(cache.ChunkCount(field->Id()), 0u);
        EXPECT_EQ(queue.Size(), 21u);

        core::Ref<Heightfield> plain = FlatField(65);
        core::Array<VegetationChunk> plainChunks;
        BuildVegetationChunks(*plain, plainChunks);
        EXPECT_EQ(cache.Get(device, *plain, plainChunks.AsSpan(), 1).Size(), 0u);
        EXPECT_EQ(cache.Count(), 1u);
        cache.Clear(device);
    }

    TEST_F(CacheTest, AHoledBufferThatCannotBeMadeLeavesThatLevelWithoutIndices)
    {
        core::Ref<Heightfield> field = FlatField(65);
        PunchHoles(*field, 0, 0, 1, 1);
        core::Array<VegetationChunk> chunks;
        BuildVegetationChunks(*field, chunks);
        recorder.scripts["Device::CreateBuffer"].push_back({core::ErrorCode::Unknown, false}); // LOD 0
        TerrainHoledIndexCache cache;
        core::Span<const HoledChunkIndices> records = cache.Get(device, *field, chunks.AsSpan(), field->Revision());
        ASSERT_EQ(records.Size(), 1u); // the record stays
        EXPECT_EQ(records[0].buffers[0], nullptr);
        EXPECT_EQ(records[0].indexCounts[0], 0u); // nothing to draw from a missing buffer
        EXPECT_NE(records[0].buffers[1], nullptr);
        EXPECT_GT(records[0].indexCounts[1], 0u);
        cache.Clear(device);
    }

    TEST(TileScaleHash, AnEmptyListIsTheOffsetBasis)
    {
        EXPECT_EQ(TileScaleHash({}), 14695981039346656037ull);
        const f32 one = 1.0f;
        EXPECT_NE(TileScaleHash(core::Span<const f32>(&one, 1)), TileScaleHash({}));
        // Each scale's bit pattern is folded in before the multiply, word by word.
        EXPECT_EQ(TileScaleHash(core::Span<const f32>(&one, 1)), 3414781483884328927ull);
        const f32 two[2] = {2.0f, 4.0f};
        EXPECT_EQ(TileScaleHash(core::Span<const f32>(two, 2)), 9814258820043206637ull);
    }
} // namespace
