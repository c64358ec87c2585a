/*
 * Tests the cache that copies static and skinned meshes into pooled GPU buffers, on a fake device
 * whose recorder counts calls and can script failures. GetOrUpload returns the existing entry
 * while mesh and revision match; otherwise it takes ranges from the vertex, index and, where
 * needed, skin pools and submits a transfer batch. Ranges of a replaced or destroyed mesh are
 * retired, and Tick gives them back once the frames in flight have passed. Ranges of a failed
 * upload go back at once.
 */
#include "Assets/StaticMesh.h"
#include "Core/RefCounted.h"
#include "GraphFake.h"
#include "Render/Mesh/GpuMeshCache.h"

#include <string>

using namespace render;
using namespace rendertest;

namespace
{
    // Indices wrap at the vertex count to stay in range: 4 vertices and 6 indices give 0, 1, 2, 3,
    // 0, 1. Zero vertices is handled apart because i % 0 is undefined.
    void Fill(assets::StaticMesh& mesh, u32 vertices, u32 indices)
    {
        mesh.m_vertices.Resize(vertices);
        mesh.m_indices.Resize(indices);
        for (u32 i = 0; i < indices; ++i)
            mesh.m_indices.Set(i, vertices == 0 ? 0 : i % vertices);
    }

    class GpuMeshCacheTest : public GraphFixture
    {
    protected:
        // Counts submit calls whether or not they succeed; a scripted failure is recorded too.
        int Uploads() const { return recorder.Count("Batch::submit"); }
    };

    TEST_F(GpuMeshCacheTest, UploadsOncePerIdAndRevision)
    {
        GpuMeshCache cache(device, 2);
        assets::StaticMesh mesh;
        Fill(mesh, 4, 6);
        const GpuMesh* first = cache.GetOrUpload(&mesh);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(cache.GetOrUpload(&mesh), first);
        EXPECT_EQ(Uploads(), 1);
        EXPECT_EQ(recorder.Count("Batch::writeBuffer"), 2); // vertices, indices; no skin
        EXPECT_EQ(first->indexCount, 6u);
        EXPECT_EQ(first->index32, 1u);
        EXPECT_EQ(first->vertexBytes, 4u * 52u);
        EXPECT_EQ(first->IndexByteOffset(3), first->indexOffset + 12u);
        EXPECT_EQ(first->skinBuffer, nullptr);
        EXPECT_FALSE(first->hasWeakRef); // no control block: kept until Clear

        mesh.BumpRevision();
        // The new revision replaces the entry, but the old ranges are only retired, since a frame
        // in flight may still draw from them. No tick has run, so the new vertices cannot land at
        // offset 0.
        const GpuMesh* second = cache.GetOrUpload(&mesh);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Uploads(), 2);
        EXPECT_EQ(cache.EntryCount(), 1u);
        EXPECT_EQ(cache.RetiredCount(), 1u);
        EXPECT_NE(second->vertexOffset, 0u); // the old range is not reused yet
    }

    // The index width decides the bytes taken and where a sub-range's draw starts.
    TEST_F(GpuMeshCacheTest, IndexWidthSetsBytesAndSubRangeOffsets)
    {
        const struct
        {
            bool is32Bit;
            u32 index32;
            u64 width;
        } rows[] = {{true, 1u, 4u}, {false, 0u, 2u}};
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.width);
            GpuMeshCache cache(device, 1);
            assets::StaticMesh mesh;
            mesh.m_indices.SetIs32Bit(row.is32Bit);
            Fill(mesh, 4, 6);
            const GpuMesh* entry = cache.GetOrUpload(&mesh);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->index32, row.index32);
            // Six indices take 24 bytes at 32 bits and 12 at 16 bits, so index 3 starts 12 or 6
            // bytes into the mesh's range.
            EXPECT_EQ(entry->indexBytes, 6u * row.width);
            EXPECT_EQ(entry->IndexByteOffset(3), entry->indexOffset + 3u * row.width);
            mesh.BumpRevision();
            ASSERT_NE(cache.GetOrUpload(&mesh), nullptr);
            // With one frame in flight a single tick returns the old index range, which must have
            // the size it was taken with.
            cache.Tick();
            EXPECT_EQ(cache.IndexPool().FreeBytes(), 6u * row.width);
        }
    }

    TEST_F(GpuMeshCacheTest, RetiredRangesComeBackFramesInFlightTicksLater)
    {
        struct Case
        {
            u32 framesInFlight;
            u32 ticksBeforeFree;
        };
        // Zero frames in flight counts as one: the range is due after the first tick, and the loop
        // of early checks does not run.
        for (Case c : {Case{2, 2}, Case{3, 3}, Case{0, 1}})
        {
            GpuMeshCache cache(device, c.framesInFlight);
            assets::StaticMesh mesh;
            Fill(mesh, 4, 6);
            ASSERT_NE(cache.GetOrUpload(&mesh), nullptr);
            mesh.BumpRevision();
            ASSERT_NE(cache.GetOrUpload(&mesh), nullptr);
            for (u32 tick = 1; tick < c.ticksBeforeFree; ++tick)
            {
                cache.Tick();
                EXPECT_EQ(cache.VertexPool().FreeRangeCount(), 0u) << c.framesInFlight << " tick " << tick;
            }
            cache.Tick();
            EXPECT_EQ(cache.RetiredCount(), 0u);
            EXPECT_EQ(cache.VertexPool().FreeRangeCount(), 1u) << c.framesInFlight;
            // Only the first revision's ranges are free, 208 vertex bytes and 24 index bytes; the
            // second revision still uses its own.
            EXPECT_EQ(cache.VertexPool().FreeBytes(), 4u * 52u);
            EXPECT_EQ(cache.IndexPool().FreeBytes(), 6u * 4u);
        }
    }

    TEST_F(GpuMeshCacheTest, DestroyedMeshLosesItsEntryAtTheNextTick)
    {
        GpuMeshCache cache(device, 1);
        // MakeRef gives the mesh a control block, so the cache can hold a weak reference and
        // notice the mesh's death without keeping it alive.
        core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
        Fill(*mesh, 3, 3);
        const GpuMesh* entry = cache.GetOrUpload(mesh.Get());
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->hasWeakRef);
        cache.Tick();
        EXPECT_EQ(cache.EntryCount(), 1u);
        mesh = nullptr;
        // This tick only moves the entry's ranges to the retired list. The delay starts here, so
        // with one frame in flight the bytes come back on the next tick.
        cache.Tick();
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(cache.RetiredCount(), 1u);
        cache.Tick();
        EXPECT_EQ(cache.VertexPool().FreeBytes(), 3u * 52u);
    }

    // An upload that never reached the GPU (no transfer batch, or a submit that fails) keeps
    // nothing; the next draw uploads again into the ranges given back.
    TEST_F(GpuMeshCacheTest, AnUploadNotSubmittedKeepsNothingAndTheNextDrawRetries)
    {
        // The submits column covers both tries: without a batch the first try never reaches
        // submit, which leaves 1, while a failing submit is itself a call, which makes 2.
        const struct
        {
            const char* name;
            const char* failing;
            int submits;
        } rows[] = {
            {"no transfer batch", "Queue::createTransferBatch", 1},
            {"the submit fails", "Batch::submit", 2},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            // The recorder keeps counting across rows, so each row measures from its own start.
            const int before = Uploads();
            GpuMeshCache cache(device, 2);
            assets::StaticMesh mesh;
            Fill(mesh, 4, 6);
            recorder.scripts[row.failing].push_back(Script{rhi::ErrorCode::OutOfMemory, false});
            EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
            EXPECT_EQ(cache.EntryCount(), 0u);
            // Unlike retired ranges these need no tick: nothing was submitted, so no frame can be
            // reading them.
            EXPECT_EQ(cache.VertexPool().FreeBytes(), 4u * 52u); // the ranges went back at once
            const GpuMesh* entry = cache.GetOrUpload(&mesh);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(Uploads() - before, row.submits);
            EXPECT_EQ(entry->vertexOffset, 0u); // the range given back is used again
        }
    }

    TEST_F(GpuMeshCacheTest, NotUploadableWarningsStopAfterTheEighth)
    {
        MessageLog log;
        GpuMeshCache cache(device, 2);
        assets::StaticMesh empty;
        Fill(empty, 3, 0);
        // One call past the limit: the ninth is refused like the others but logs nothing, and the
        // eighth message carries the notice that warnings stop.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(cache.GetOrUpload(&empty), nullptr);
        ASSERT_EQ(log.messages.size(), 8u);
        std::string plain = "[GpuMeshCache] mesh '<unnamed>' not uploadable: 3 vertices, 0 indices (indexed draw path "
                            "needs both non-zero) - skipping.";
        EXPECT_EQ(log.messages[0].text, plain);
        EXPECT_EQ(log.messages[6].text, plain);
        EXPECT_EQ(log.messages[7].text, plain + " Further such warnings suppressed.");
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(Uploads(), 0);
    }

    TEST_F(GpuMeshCacheTest, OversizedMeshGetsABlockOfExactlyItsSize)
    {
        GpuMeshCache cache(device, 2);
        assets::StaticMesh big;
        // The division drops less than one vertex, so 1000 more is sure to exceed the default
        // block size.
        u32 vertices = static_cast<u32>(GpuMeshCache::kVertexBlockBytes / 52) + 1000;
        Fill(big, vertices, 3);
        ASSERT_NE(cache.GetOrUpload(&big), nullptr);
        ASSERT_EQ(cache.VertexPool().BlockCount(), 1u);
        EXPECT_EQ(cache.VertexPool().BlockSizeAt(0), static_cast<u64>(vertices) * 52u);
        // Each pool sizes its blocks separately, so three indices still get a block of the default
        // size.
        EXPECT_EQ(cache.IndexPool().BlockSizeAt(0), GpuMeshCache::kIndexBlockBytes);
    }

    TEST_F(GpuMeshCacheTest, SkinnedMeshWithoutRecordsGetsNoSkinRange)
    {
        GpuMeshCache cache(device, 2);
        assets::SkinnedMesh bare;
        Fill(bare, 3, 3);
        const GpuMesh* entry = cache.GetOrUpload(&bare);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->skinBuffer, nullptr);
        // Being a SkinnedMesh is not enough: without weight records the skin pool is not touched
        // and opens no block.
        EXPECT_EQ(cache.SkinPool().BlockCount(), 0u);

        assets::SkinnedMesh skinned;
        Fill(skinned, 3, 3);
        skinned.m_skinWeights.Resize(3);
        entry = cache.GetOrUpload(&skinned);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->skinBuffer, nullptr);
        // Three records of 24 bytes each.
        EXPECT_EQ(entry->skinBytes, 72u);
    }

    TEST_F(GpuMeshCacheTest, FailedBlockGivesBackWhatWasTaken)
    {
        GpuMeshCache cache(device, 2);
        assets::StaticMesh mesh;
        Fill(mesh, 4, 6);
        // The vertex block comes, the index block does not.
        recorder.scripts["Device::CreateBuffer"].push_back(Script{});
        recorder.scripts["Device::CreateBuffer"].push_back(Script{rhi::ErrorCode::OutOfMemory, false});
        EXPECT_EQ(cache.GetOrUpload(&mesh), nullptr);
        // The vertex range was already taken when the index block failed. It has to be given back,
        // or each failed try would leak 208 bytes.
        EXPECT_EQ(cache.VertexPool().FreeBytes(), 4u * 52u);
        EXPECT_NE(cache.GetOrUpload(&mesh), nullptr);
        // Clear drops whole blocks along with the entries, with no tick in between.
        cache.Clear();
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(cache.VertexPool().BlockCount(), 0u);
    }
} // namespace
