// The mesh extraction driver on a real job system (serial below 256 components, chunks above) and
// the per-thread arenas and lists it writes.

#include "Core/Threading/JobSystem.h"
#include "ExtractTestSupport.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/MeshExtract.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <tuple>

using namespace render;
using namespace extracttest;

namespace
{
    // Bumped from whichever thread runs a job, hence atomic. A test calls CountJobs just before
    // the extraction it measures, removes the hooks after it and only then reads the total.
    std::atomic<int> g_jobsRun{0};

    // Counts the jobs the pools run from here on.
    void CountJobs()
    {
        // Static because SetJobHooks takes the address: the table has to outlive this call. The
        // lambda captures nothing and reaches the counter as a global.
        static const core::JobHookFunctions hooks{[]() {
                                                      g_jobsRun.fetch_add(1);
                                                      return false;
                                                  },
                                                  nullptr};
        // Zeroed before the hooks go in, so a count left by an earlier test can't leak into this
        // one.
        g_jobsRun = 0;
        core::SetJobHooks(&hooks);
    }

    // With startThreads off, nothing but the calling thread can run jobs, which makes the order of
    // chunks and the slot they write predictable.
    core::JobSystemConfig NoThreads()
    {
        core::JobSystemConfig config;
        config.logicalProcessors = 1;
        config.startThreads = false;
        return config;
    }

    // A scene of n meshes at x = offset, every second one with an opaque and a transparent slot.
    struct ManyMeshes
    {
        // Yields n + ceil(n / 2) items, since each even mesh splits into an opaque item and a
        // transparent copy: 255 meshes give 383, 256 give 384. The row index i becomes the y
        // position, so a mesh can be recognised by its transform, while offset tells whole scenes
        // apart by x.
        ManyMeshes(u32 n, f32 offset = 0.0f)
        {
            for (u32 i = 0; i < n; ++i)
            {
                scene::EntityHandle e = s.Entity(Float3(offset, static_cast<f32>(i), 0));
                if (i % 2 == 0)
                    s.AddMesh(e, cube, {opaque, transparent});
                else
                    s.AddMesh(e, cube, {opaque});
                entities.push_back(e);
            }
        }
        ExtractScene s;
        core::Ref<assets::StaticMesh> cube = CubeMesh();
        core::Ref<materials::Material> opaque = BlendMaterial(0);
        core::Ref<materials::Material> transparent = BlendMaterial(2);
        std::vector<scene::EntityHandle> entities;
    };

    using ItemKey = std::tuple<u64, u16, u32, f32>;
    // Reduces items to sorted values, so two extractions compare equal whatever order the chunks
    // finished in and whatever arena holds the items. The two items of a split mesh share entity
    // and y, so phase and stateKey have to tell them apart.
    std::vector<ItemKey> Keys(core::Span<RenderItem* const> items)
    {
        std::vector<ItemKey> keys;
        for (const RenderItem* item : items)
            keys.emplace_back(item->entity, item->phase, item->stateKey, item->transform(3, 1));
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Compares integers because relational operators on pointers into unrelated blocks have no
    // specified result. The range is half open and spans the whole block, used or not.
    bool InArena(const ExtractFrame& arena, const void* p)
    {
        auto at = reinterpret_cast<std::uintptr_t>(p);
        for (const ExtractFrame::Block& block : arena.Blocks())
        {
            auto base = reinterpret_cast<std::uintptr_t>(block.pointer);
            if (at >= base && at < base + block.size)
                return true;
        }
        return false;
    }
} // namespace

// The batch is n divided by four times the worker count, rounded up, with zero workers counted as
// one. For 256 and 7: 256 / 28 rounds up to 10, and 256 / 10 rounds up to 26 chunks. For 5000 and
// 15: 5000 / 60 gives 84, then 60 chunks. A single component still gets one chunk of one.
TEST(ParallelExtract, ChunksAimAtFourPerWorker)
{
    struct Case
    {
        u32 n, workers, batch, chunks;
    };
    const Case cases[] = {{256, 7, 10, 26}, {1000, 0, 250, 4}, {1000, 1, 250, 4}, {5000, 15, 84, 60}, {1, 8, 1, 1}};
    for (const Case& c : cases)
    {
        u32 batch = 0;
        EXPECT_EQ(MeshChunks(c.n, c.workers, batch), c.chunks) << c.n << " " << c.workers;
        EXPECT_EQ(batch, c.batch) << c.n << " " << c.workers;
    }
    u32 batch = 0;
    u32 chunks = MeshChunks(256, 7, batch);
    EXPECT_EQ(256 - (chunks - 1) * batch, 6u); // the last chunk covers 250 to 255
}

// 255 is the largest serial count. The pool has seven workers ready, so zero jobs shows that the
// driver chose the serial path and did not merely lack threads.
TEST(ParallelExtract, BelowTheThresholdItemsStaySerialInStorageOrderInSlotZero)
{
    core::JobSystem pool(core::DefaultAllocator(), 7);
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(pool.ThreadCount());
    ManyMeshes m(255);
    ExtractFrame frame(core::DefaultAllocator());
    CountJobs();
    ExtractMeshes(m.s.scene.get(), frame, workers, &pool);
    core::SetJobHooks(nullptr);
    EXPECT_EQ(g_jobsRun.load(), 0);
    core::Span<RenderItem* const> items = frame.Items();
    ASSERT_EQ(items.Size(), 255u + 128u);
    // Storage order, each split item followed by its copy.
    u32 at = 0;
    for (u32 i = 0; i < 255; ++i)
    {
        // An even mesh takes two places and an odd one takes one: mesh 0 sits at 0, mesh 1 at 2,
        // mesh 2 at 3. After mesh 254 the position reaches 383, the full size.
        EXPECT_EQ(items[at]->entity, m.entities[i].ToU64());
        at += i % 2 == 0 ? 2 : 1;
    }
    // The frame lists pointers only; the items live in the worker arena, so workers must stay
    // alive and unrewound for as long as the frame is read.
    for (RenderItem* item : items)
        EXPECT_TRUE(InArena(workers.Frame(0), item));
}

// 256 is the first count that is split, into the 26 chunks worked out above. Which worker takes
// which chunk varies from run to run, so the result is compared by sorted keys with a serial
// extraction of the same scene.
TEST(ParallelExtract, FromTheThresholdOnChunksRunOnTheWorkers)
{
    core::JobSystem pool(core::DefaultAllocator(), 7);
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(pool.ThreadCount());
    ManyMeshes m(256);
    ExtractFrame frame(core::DefaultAllocator());
    ExtractFrame serial(core::DefaultAllocator());
    ExtractWorkers one(core::DefaultAllocator());
    one.EnsureWorkers(1);
    CountJobs();
    ExtractMeshes(m.s.scene.get(), frame, workers, &pool);
    core::SetJobHooks(nullptr);
    EXPECT_EQ(g_jobsRun.load(), 26);
    // A null job system forces the serial path even at 256 components, and one slot is enough for
    // it.
    ExtractMeshes(m.s.scene.get(), serial, one, nullptr);
    EXPECT_EQ(Keys(frame.Items()), Keys(serial.Items()));
}

TEST(ParallelExtract, NoWorkersRunsEveryChunkOnTheCallerInSlotZero)
{
    core::JobSystem pool(core::DefaultAllocator(), 0, NoThreads());
    ASSERT_EQ(pool.WorkerCount(), 0u);
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(pool.ThreadCount());
    ManyMeshes m(1000);
    // Drops the transparent slot of the even meshes, leaving one item per mesh so that item counts
    // equal mesh counts.
    for (u32 i = 0; i < 1000; i += 2)
        m.s.Storage<MeshStorage>().Dense()[i].materials.Resize(1);
    ExtractFrame frame(core::DefaultAllocator());
    CountJobs();
    ExtractMeshes(m.s.scene.get(), frame, workers, &pool);
    core::SetJobHooks(nullptr);
    // Zero workers count as one, so 1000 meshes make four chunks of 250. They still go through the
    // job system, and the caller's slot, the last one, is here also slot 0.
    EXPECT_EQ(g_jobsRun.load(), 4);
    EXPECT_EQ(frame.Items().Size(), 1000u);
    EXPECT_EQ(workers.Items(0).Size(), 1000u);
}

// A chunk whose job record can't be allocated is dropped while the others still run: losing the
// first batch of 10 leaves 246 of 256 meshes.
TEST(ParallelExtract, AChunkWithoutItsRecordSkipsItsRange)
{
    coretest::CountingAllocator allocator;
    {
        core::JobSystem pool(&allocator, 7, NoThreads());
        ExtractWorkers workers(core::DefaultAllocator());
        workers.EnsureWorkers(pool.ThreadCount());
        ManyMeshes m(256);
        for (MeshComponent& c : m.s.Storage<MeshStorage>().Dense())
            c.materials.Resize(1);
        ExtractFrame frame(core::DefaultAllocator());
        // Armed only now, after the pool has made its own allocations, so that the failure hits
        // the first chunk's record. The scene, workers and frame use another allocator and can't
        // consume it.
        allocator.failNext = 1;
        ExtractMeshes(m.s.scene.get(), frame, workers, &pool);
        EXPECT_EQ(frame.Items().Size(), 246u);
        // The missing range is exactly meshes 0 to 9; everything from the eleventh entity on
        // survives.
        for (RenderItem* item : frame.Items())
            EXPECT_GE(scene::EntityHandle::FromU64(item->entity).index, m.entities[10].index);
        // Every thread that is not a worker writes the last slot.
        EXPECT_EQ(workers.Items(7).Size(), 246u);
    }
}

// Extraction empties the per-thread lists but does not rewind the arenas, so one set of workers
// can serve several scenes. EnsureWorkers does rewind them, so calling it between the two
// extractions would invalidate the first frame's items.
TEST(ParallelExtract, TheFirstOfTwoScenesKeepsItsItems)
{
    core::JobSystem pool(core::DefaultAllocator(), 3);
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(pool.ThreadCount());
    ManyMeshes a(300, 1.0f);
    ManyMeshes b(300, 2.0f);
    ExtractFrame first(core::DefaultAllocator());
    ExtractFrame second(core::DefaultAllocator());
    ExtractMeshes(a.s.scene.get(), first, workers, &pool);
    std::vector<ItemKey> before = Keys(first.Items());
    ExtractMeshes(b.s.scene.get(), second, workers, &pool);
    EXPECT_EQ(Keys(first.Items()), before);
    for (RenderItem* item : first.Items())
        EXPECT_EQ(item->transform(3, 0), 1.0f);
    for (RenderItem* item : second.Items())
        EXPECT_EQ(item->transform(3, 0), 2.0f);
}

// The frame is filled beforehand so that the reset shows: an early exit that skipped it would
// leave the old item and light in place.
TEST(ParallelExtract, ASceneWithoutMeshStorageIsReset)
{
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(1);
    ExtractFrame frame(core::DefaultAllocator());
    frame.AddItem(frame.NewItem());
    frame.AddLight(LightRecord());
    scene::Scene bare(core::DefaultAllocator(), "bare");
    ExtractMeshes(&bare, frame, workers, nullptr);
    EXPECT_EQ(frame.Items().Size(), 0u);
    EXPECT_EQ(frame.Lights().Size(), 0u);
}

TEST(ExtractWorkers, ZeroActsAsOneAndGrowingKeepsTheFirstFrames)
{
    ExtractWorkers workers(core::DefaultAllocator());
    EXPECT_EQ(workers.ActiveCount(), 0u);
    workers.EnsureWorkers(0);
    EXPECT_EQ(workers.ActiveCount(), 1u);
    EXPECT_EQ(workers.FrameCount(), 1u);

    workers.EnsureWorkers(2);
    // Addresses are noted before growing, because frames handed out earlier must not move when
    // slots are added.
    ExtractFrame* frames[2] = {&workers.Frame(0), &workers.Frame(1)};
    RenderItem* item = workers.Frame(1).NewItem();
    ASSERT_NE(item, nullptr);
    workers.Items(1).PushBack(item);
    const u8* block = workers.Frame(1).Blocks()[0].pointer;
    workers.EnsureWorkers(4);
    // The rewound arena no longer holds the item: its list must not point into it.
    EXPECT_EQ(workers.Items(1).Size(), 0u);
    EXPECT_EQ(workers.FrameCount(), 4u);
    EXPECT_EQ(&workers.Frame(0), frames[0]);
    EXPECT_EQ(&workers.Frame(1), frames[1]);
    // Rewinding keeps the block and only returns its used size to zero, so the next extraction
    // reuses the memory.
    ASSERT_EQ(workers.Frame(1).Blocks().Size(), 1u);
    EXPECT_EQ(workers.Frame(1).Blocks()[0].pointer, block);
    EXPECT_EQ(workers.Frame(1).UsedInBlock(), 0u);
}

// Shrinking lowers the active count but keeps all four slots. Merging goes by slot, then by push
// order, so slot 0 gives items 1 and 2, then slot 1 gives 0 and 3. Slots 2 and 3 are passed over
// by both merging and clearing.
TEST(ExtractWorkers, ShrinkingLeavesMergeAndClearToTheActiveWorkers)
{
    ExtractWorkers workers(core::DefaultAllocator());
    workers.EnsureWorkers(4);
    workers.EnsureWorkers(2);
    EXPECT_EQ(workers.FrameCount(), 4u);
    RenderItem items[6];
    workers.Items(1).PushBack(&items[0]);
    workers.Items(0).PushBack(&items[1]);
    workers.Items(0).PushBack(&items[2]);
    workers.Items(1).PushBack(&items[3]);
    workers.Items(2).PushBack(&items[4]);
    workers.Items(3).PushBack(&items[5]);
    // Null entries are skipped in the merge: the active lists hold five entries and the frame
    // receives four.
    workers.Items(0).PushBack(nullptr);

    ExtractFrame frame(core::DefaultAllocator());
    workers.MergeInto(frame);
    core::Span<RenderItem* const> merged = frame.Items();
    ASSERT_EQ(merged.Size(), 4u);
    EXPECT_EQ(merged[0], &items[1]);
    EXPECT_EQ(merged[1], &items[2]);
    EXPECT_EQ(merged[2], &items[0]);
    EXPECT_EQ(merged[3], &items[3]);

    workers.ClearItems();
    EXPECT_EQ(workers.Items(0).Size(), 0u);
    EXPECT_EQ(workers.Items(1).Size(), 0u);
    EXPECT_EQ(workers.Items(2).Size(), 1u);
    EXPECT_EQ(workers.Items(3).Size(), 1u);
}
