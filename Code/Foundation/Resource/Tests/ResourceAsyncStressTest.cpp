// Many ids decoded on four workers, finalised with small budgets, while late leaves rebuild their
// users; run under ThreadSanitizer by tools/test-tsan.

#include "ResourceTestSupport.h"

#include "Core/Threading/TaskPool.h"

#include <gtest/gtest.h>

#include <thread>

using namespace resource;
using namespace resourcetest;
using core::Guid;
using core::Ref;

namespace
{
    // Runs one round in which 160 users, each naming two of 48 leaves, load asynchronously while
    // the loop plays the main thread's frames. Some frames unload and requeue a leaf or load a
    // user synchronously, so queued, forced and rebuilt loads overlap in the same tables. The
    // final flush completes whatever the frame cap left over; after it the users must be bound to
    // loaded leaves and the deferred releases must drain. The manager is declared after the log,
    // catalog, factory and pool, so it is destroyed before them.
    void RunRound()
    {
        constexpr u64 kLeaves = 48;
        constexpr u64 kUsers = 160;
        LogCapture log;
        MemoryCatalog catalog;
        FakeFactory factory(true);
        for (u64 i = 0; i < kLeaves + kUsers; ++i)
        {
            std::string name = (i < kLeaves ? "leaf" : "user") + std::to_string(i);
            catalog.Add(Id(i), name);
            // User 50 gets leaves 2 and 14 (350 % 48). For ids divisible by 8 both formulas give
            // the same leaf, as with 48, which gets leaf 0 twice; such a user must still end up
            // with two entries in its uses.
            if (i >= kLeaves)
                factory.extraUses[name] = {Id(i % kLeaves), Id((i * 7) % kLeaves)};
        }
        core::TaskPool pool(core::DefaultAllocator(), 4);
        ResourceManager manager(core::DefaultAllocator(), &catalog, &pool);
        manager.AddFactory(&factory);
        // What the users load while they are finalised is queued as well.
        manager.SetAsyncLoads(true);

        std::vector<Ref<ResourceHandle>> users;
        for (u64 i = kLeaves; i < kLeaves + kUsers; ++i)
            users.push_back(manager.LoadAsync(*core::TypeInfoOf<Product>(), Id(i)));

        u64 frames = 0;
        for (; frames < 20000 && manager.InFlightCount() > 0; ++frames)
        {
            manager.FinalizeCompleted(0.0002);
            manager.CollectDeferredReleases();
            // Now and then: reload a leaf (its users rebuild when it arrives) and force one load.
            if (frames % 7 == 3 && frames < 200)
            {
                // Frames 3, 10, 17 and so on up to 199 reach this. The modulo keeps the id below
                // 48, so it is always a leaf: frame 52 reloads leaf 4. The limit of 200 stops new
                // work from being queued, so the in-flight count can fall to zero.
                manager.Unload(Id(frames % kLeaves));
                manager.LoadAsync(*core::TypeInfoOf<Product>(), Id(frames % kLeaves));
            }
            if (frames % 11 == 5)
                manager.Load(*core::TypeInfoOf<Product>(), Id(kLeaves + frames % kUsers));
            std::this_thread::yield();
        }
        manager.FlushAll();
        ASSERT_EQ(manager.InFlightCount(), 0u);

        for (const Ref<ResourceHandle>& handle : users)
        {
            ASSERT_EQ(handle->State(), ResourceHandleState::Loaded);
            auto* product = static_cast<Product*>(handle->Instance());
            ASSERT_EQ(product->uses.size(), 2u);
            for (const Ref<ResourceHandle>& use : product->uses)
                EXPECT_EQ(use->State(), ResourceHandleState::Loaded);
        }
        EXPECT_GE(log.CountPrefix("Info Resource: async loads settled: "), 1);
        EXPECT_EQ(log.CountPrefix("Warning"), 0);
        for (int tick = 0; tick < 8; ++tick)
            manager.CollectDeferredReleases();
        EXPECT_EQ(manager.DeferredReleaseCount(), 0u);
    }
} // namespace

TEST(ResourceAsyncStressTest, ManyIdsOnFourWorkersWithDependentsRebinding)
{
    // An ASSERT inside RunRound only returns from that function, so the loop itself has to look
    // for a failure before it starts another round.
    for (int round = 0; round < 10 && !::testing::Test::HasFailure(); ++round)
        RunRound();
}

