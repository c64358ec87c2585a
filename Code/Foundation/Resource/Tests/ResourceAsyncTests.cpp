#include "ResourceTestSupport.h"
#include "TestSupport.h"

#include "Core/Threading/TaskPool.h"

#include <gtest/gtest.h>

#include <thread>

using namespace resource;
using namespace resourcetest;
using core::Guid;
using core::Ref;

namespace
{
    const core::TypeInfo& ProductType() { return *core::TypeInfoOf<Product>(); }

    // The pools every asynchronous table runs on: without workers (decodes run inline on the
    // main thread) and with four workers (decodes wait at a latch until the test opens it).
    struct PoolCase
    {
        const char* label;
        u32 workers;
    };
    const PoolCase kPools[] = {{"no workers", 0}, {"four workers", 4}};

    // A before B before C, plus the diamond A' -> {B', C'} -> D'.
    std::vector<AssetSpec> Assets()
    {
        return {{Id(1), "A", 1},
                {Id(2), "B", 2},
                {Id(3), "C", 3},
                {Id(11), "TopA", 11, Id(12), Id(13)},
                {Id(12), "MidB", 12, Id(14)},
                {Id(13), "MidC", 13, Id(14)},
                {Id(14), "LeafD", 14},
                {Id(20), "Broken", 20},
                {Id(30), "User", 30, Id(31)},
                {Id(31), "Leaf", 31}};
    }

    struct Fixture
    {
        explicit Fixture(u32 workers_)
            : workers(workers_), tree(Assets()), pool(core::DefaultAllocator(), workers_),
              manager(core::DefaultAllocator(), &tree.Catalog(), &pool)
        {
            factory.probe = &probe;
            if (workers > 0)
                factory.latch = &latch;
            manager.AddFactory(&factory);
        }
        ~Fixture()
        {
            latch.Open();
        }

        // Lets every queued decode run and waits until n completions wait for the main thread.
        void DecodeAll(usize n)
        {
            if (workers == 0)
            {
                while (pool.RunOneInline())
                {
                }
            }
            else
            {
                latch.Open();
            }
            for (int i = 0; i < 10000 && manager.WaitingCount() < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(manager.WaitingCount(), n);
        }
        // Finalises with small budgets until nothing is in flight (tasks may still be winding down).
        void Settle()
        {
            for (int i = 0; i < 10000 && manager.InFlightCount() > 0; ++i)
            {
                manager.FinalizeCompleted(0.002);
                if (manager.InFlightCount() > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(manager.InFlightCount(), 0u);
        }
        int CountState(const std::vector<Ref<ResourceHandle>>& handles, ResourceHandleState state)
        {
            int count = 0;
            for (const Ref<ResourceHandle>& handle : handles)
                count += handle->State() == state ? 1 : 0;
            return count;
        }
        std::vector<Ref<ResourceHandle>> QueueABC()
        {
            return {manager.LoadAsync(ProductType(), Id(1)), manager.LoadAsync(ProductType(), Id(2)),
                    manager.LoadAsync(ProductType(), Id(3))};
        }

        u32 workers;
        LogCapture log;
        Probe probe;
        Latch latch;
        AssetTree tree;
        FakeFactory factory{true};
        core::TaskPool pool;
        ResourceManager manager;
    };

    const std::string kSettledPrefix = "Info Resource: async loads settled: ";
} // namespace

TEST(ResourceAsync, BudgetZeroFinishesExactlyOneWaitingCompletionPerCall)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        std::vector<Ref<ResourceHandle>> handles = f.QueueABC();
        EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loading), 3);
        EXPECT_EQ(f.manager.InFlightCount(), 3u);
        if (p.workers == 0)
        {
            // Without budget nothing is decoded inline.
            f.manager.FinalizeCompleted(0);
            EXPECT_EQ(f.factory.decodes.load(), 0);
            EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loading), 3);
        }
        f.DecodeAll(3);
        for (int finished = 1; finished <= 3; ++finished)
        {
            f.manager.FinalizeCompleted(0);
            EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loaded), finished);
            // The inline pool decodes in queue order, so the oldest completion is the one finished.
            if (p.workers == 0)
            {
                EXPECT_EQ(handles[finished - 1]->State(), ResourceHandleState::Loaded) << finished;
            }
            // The burst is not settled while any of its loads is still in flight.
            if (finished < 3)
            {
                EXPECT_EQ(f.log.CountPrefix(kSettledPrefix), 0) << finished;
            }
        }
        // Completions are finished in arrival order; with workers the arrival order is the
        // workers' business, so only the inline pool pins it.
        if (p.workers == 0)
        {
            EXPECT_EQ(f.factory.finalizes, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}}));
        }
        f.Settle();
        // One burst, one line, with its peak.
        EXPECT_EQ(f.log.CountPrefix(kSettledPrefix), 1);
        EXPECT_EQ(f.log.CountPrefix(kSettledPrefix + "3 in flight at the peak, "), 1);
        std::string line = f.log.Lines().back();
        EXPECT_EQ(line.substr(line.size() - 3), " ms");
    }
}

TEST(ResourceAsync, PositiveBudgetOnAPoolWithoutWorkersDecodesInlineUntilSpent)
{
    Fixture f(0);
    f.factory.decodeSleepMilliseconds = 5;
    std::vector<Ref<ResourceHandle>> handles = f.QueueABC();
    f.manager.FinalizeCompleted(0.001);
    EXPECT_EQ(f.factory.decodes.load(), 1);
    EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loaded), 1);
    f.manager.FinalizeCompleted(10.0);
    EXPECT_EQ(f.factory.decodes.load(), 3);
    EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loaded), 3);
    EXPECT_EQ(f.manager.InFlightCount(), 0u);
    EXPECT_EQ(f.log.CountPrefix(kSettledPrefix + "3 in flight at the peak, "), 1);
}

TEST(ResourceAsync, SynchronousLoadOfALoadingIdCompletesItAndLeavesTheOthersQueued)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        std::vector<Ref<ResourceHandle>> handles = f.QueueABC();
        f.latch.Open();
        Ref<ResourceHandle> b = f.manager.Load(ProductType(), Id(2));
        EXPECT_EQ(b.Get(), handles[1].Get());
        EXPECT_EQ(b->State(), ResourceHandleState::Loaded);
        EXPECT_EQ(static_cast<Product*>(b->Instance())->value, 2);
        EXPECT_EQ(handles[0]->State(), ResourceHandleState::Loading);
        EXPECT_EQ(handles[2]->State(), ResourceHandleState::Loading);
        EXPECT_EQ(f.factory.loads.size(), 0u); // completed through Decode and Finalize, not Load

        f.manager.FlushAll();
        EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loaded), 3);
        f.Settle();
    }
}

TEST(ResourceAsync, FinalizeAndFlushFromAnotherThreadTripTheAssertion)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        std::vector<Ref<ResourceHandle>> handles = f.QueueABC();
        for (int which = 0; which < 2; ++which)
        {
            coretest::RecordingHook hook;
            std::thread other([&f, which] {
                if (which == 0)
                    f.manager.FinalizeCompleted(1.0);
                else
                    f.manager.FlushAll();
            });
            other.join();
            EXPECT_TRUE(hook.SawOnly("Thread::CurrentId() == m_mainThreadId",
                                     "ResourceManager async finalize/pump must run on the main thread"));
            // The call was skipped: nothing was finished on the wrong thread.
            EXPECT_EQ(f.CountState(handles, ResourceHandleState::Loading), 3);
        }
        f.latch.Open();
        f.manager.FlushAll();
        f.Settle();
    }
}

TEST(ResourceAsync, RepeatedLoadAsyncQueuesOneTaskAndFallbacksSettleAtOnce)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        Ref<ResourceHandle> first = f.manager.LoadAsync(ProductType(), Id(1));
        Ref<ResourceHandle> second = f.manager.LoadAsync(ProductType(), Id(1));
        EXPECT_EQ(first.Get(), second.Get());
        EXPECT_EQ(f.manager.InFlightCount(), 1u);

        // No entry, no factory for the type: settled on return.
        EXPECT_EQ(f.manager.LoadAsync(ProductType(), Id(99))->State(), ResourceHandleState::Unavailable);
        EXPECT_EQ(f.manager.LoadAsync(*core::TypeInfoOf<OtherProduct>(), Id(2))->State(), ResourceHandleState::Unavailable);

        f.latch.Open();
        f.manager.FlushAll();
        EXPECT_EQ(f.factory.decodes.load(), 1);
        EXPECT_EQ(first->State(), ResourceHandleState::Loaded);
        // Loaded: a further LoadAsync returns it unchanged.
        EXPECT_EQ(f.manager.LoadAsync(ProductType(), Id(1)).Get(), first.Get());
        EXPECT_EQ(f.manager.InFlightCount() <= 1u, true);
        f.Settle();
    }

    // A synchronous-only factory binds at once, with the new handle already in the table.
    AssetTree tree(Assets());
    core::TaskPool pool(core::DefaultAllocator(), 0);
    FakeFactory sync;
    ResourceManager manager(core::DefaultAllocator(), &tree.Catalog(), &pool);
    manager.AddFactory(&sync);
    Ref<ResourceHandle> handle = manager.LoadAsync(ProductType(), Id(1));
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    EXPECT_TRUE(sync.knownWhileLoading);
    EXPECT_EQ(manager.InFlightCount(), 0u);

    // No pool: every load is synchronous.
    FakeFactory async(true);
    ResourceManager poolless(core::DefaultAllocator(), &tree.Catalog(), nullptr);
    poolless.AddFactory(&async);
    EXPECT_EQ(poolless.LoadAsync(ProductType(), Id(1))->State(), ResourceHandleState::Loaded);
    EXPECT_EQ(async.decodes.load(), 0);
}

TEST(ResourceAsync, LateLeafRebuildsEachDependentWithAFreshVisitedList)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        // Built synchronously first: the edges TopA -> MidB, MidC -> LeafD exist.
        ASSERT_EQ(f.manager.Load(ProductType(), Id(11))->State(), ResourceHandleState::Loaded);
        f.manager.Unload(Id(14));
        Ref<ResourceHandle> leaf = f.manager.LoadAsync(ProductType(), Id(14));
        EXPECT_EQ(leaf->State(), ResourceHandleState::Loading);
        int notified = 0;
        leaf->SetOnLoaded([&notified] { ++notified; });
        f.latch.Open();
        f.manager.FlushAll();
        EXPECT_EQ(notified, 1);
        // MidB and MidC each rebuilt once; TopA once for each of them.
        EXPECT_EQ(f.factory.loads,
                  (std::map<std::string, int>{{"TopA", 3}, {"MidB", 2}, {"MidC", 2}, {"LeafD", 1}}));
        EXPECT_FALSE(f.manager.AsyncLoads()); // restored after the rebuild
        f.Settle();
        // The products refer to the one leaf handle.
        auto* mid = static_cast<Product*>(f.manager.Load(ProductType(), Id(12))->Instance());
        ASSERT_EQ(mid->uses.size(), 1u);
        EXPECT_EQ(mid->uses[0].Get(), leaf.Get());
    }
}

// The users of a resource that arrives late are rebuilt with queued loads: what a rebuilt user
// newly refers to is decoded and finalised, not loaded on the spot.
TEST(ResourceAsync, TheUsersOfALateResourceQueueWhatTheyNewlyLoad)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        ASSERT_EQ(f.manager.Load(ProductType(), Id(30))->State(), ResourceHandleState::Loaded);
        f.manager.Unload(Id(31));
        Ref<ResourceHandle> leaf = f.manager.LoadAsync(ProductType(), Id(31));
        f.tree.Write({Id(30), "User", 30, Id(31), Id(3)});
        f.latch.Open();
        f.manager.FlushAll();
        // Built, rebuilt for the leaf, and rebuilt again once the queued C arrived.
        EXPECT_EQ(f.factory.loads["User"], 3);
        EXPECT_EQ(f.factory.loads.count("C"), 0u);
        EXPECT_EQ(f.factory.finalizes["C"], 1);
        EXPECT_EQ(f.manager.Dependents(Id(3)).Size(), 1u);
        f.Settle();
    }
}

// A queued load starts its resource's edges afresh: a user whose instance was evicted and whose
// new content no longer refers to a resource is not rebuilt when that resource changes.
TEST(ResourceAsync, AQueuedLoadDropsTheEdgesOfTheOldContent)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        ASSERT_EQ(f.manager.Load(ProductType(), Id(30))->State(), ResourceHandleState::Loaded);
        ASSERT_EQ(f.manager.Dependents(Id(31)).Size(), 1u);
        EXPECT_TRUE(f.manager.Evict(Id(30)));
        f.tree.Write({Id(30), "User", 30});
        Ref<ResourceHandle> user = f.manager.LoadAsync(ProductType(), Id(30));
        EXPECT_EQ(user->State(), ResourceHandleState::Loading);
        f.latch.Open();
        f.manager.FlushAll();
        EXPECT_EQ(user->State(), ResourceHandleState::Loaded);
        EXPECT_EQ(f.manager.Dependents(Id(31)).Size(), 0u);
        EXPECT_TRUE(f.manager.Rebind(Id(31)));
        EXPECT_EQ(f.factory.loads["User"], 1);
        f.Settle();
    }
}

// A rebuild whose factory loads a resource still in flight finishes that load on the spot; the
// finished load's users include the one being rebuilt, which takes the new resource itself and is
// neither rebuilt again nor reported as a reference cycle.
TEST(ResourceAsync, ALoadFinishedInsideAFactoryLeavesTheResourceBeingBuiltToIt)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        ASSERT_EQ(f.manager.Load(ProductType(), Id(30))->State(), ResourceHandleState::Loaded);
        f.manager.Unload(Id(31));
        Ref<ResourceHandle> leaf = f.manager.LoadAsync(ProductType(), Id(31));
        ASSERT_EQ(leaf->State(), ResourceHandleState::Loading);
        f.latch.Open();
        EXPECT_TRUE(f.manager.Rebind(Id(30)));
        EXPECT_EQ(f.log.CountPrefix("Warning Resource: bind refused"), 0);
        EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"User", 2}, {"Leaf", 1}}));
        EXPECT_EQ(leaf->State(), ResourceHandleState::Loaded);
        auto* user = static_cast<Product*>(f.manager.Load(ProductType(), Id(30))->Instance());
        ASSERT_NE(user, nullptr);
        ASSERT_EQ(user->uses.size(), 1u);
        EXPECT_EQ(user->uses[0].Get(), leaf.Get());
        f.Settle();
    }
}

TEST(ResourceAsync, FailedDecodeOrFinalizeLeavesTheHandleUnavailableAndDependentsAlone)
{
    struct Case
    {
        const char* label;
        bool failDecode;
    };
    const Case cases[] = {{"decode", true}, {"finalize", false}};
    for (const PoolCase& p : kPools)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(p.label) + " " + c.label);
            Fixture f(p.workers);
            ASSERT_EQ(f.manager.Load(ProductType(), Id(11))->State(), ResourceHandleState::Loaded);
            f.manager.Unload(Id(14));
            if (c.failDecode)
                f.factory.failing.push_back("LeafD");
            else
                f.factory.failFinalize = true;
            int notified = 0;
            Ref<ResourceHandle> leaf = f.manager.LoadAsync(ProductType(), Id(14));
            leaf->SetOnLoaded([&notified] { ++notified; });
            f.latch.Open();
            f.manager.FlushAll();
            EXPECT_EQ(leaf->State(), ResourceHandleState::Unavailable);
            EXPECT_EQ(notified, 0);
            EXPECT_EQ(f.factory.loads["MidB"], 1);
            EXPECT_EQ(f.factory.finalizes.count("LeafD"), c.failDecode ? 0u : 1u);
            EXPECT_EQ(f.log.CountPrefix("Warning Resource: bind failed: the Product factory built nothing for " +
                                        GuidText(Id(14)) + " ("),
                      1);
            // A failed id is queued again by the next LoadAsync.
            f.factory.failing.clear();
            f.factory.failFinalize = false;
            f.manager.LoadAsync(ProductType(), Id(14));
            f.manager.FlushAll();
            EXPECT_EQ(leaf->State(), ResourceHandleState::Loaded);
            f.Settle();
        }
    }
}

TEST(ResourceAsync, UnloadOfALoadingIdCompletesItFirst)
{
    for (const PoolCase& p : kPools)
    {
        SCOPED_TRACE(p.label);
        Fixture f(p.workers);
        Ref<ResourceHandle> handle = f.manager.LoadAsync(ProductType(), Id(1));
        f.latch.Open();
        f.manager.Unload(Id(1));
        EXPECT_EQ(handle->State(), ResourceHandleState::Unavailable);
        EXPECT_EQ(f.factory.finalizes["A"], 1);
        EXPECT_EQ(f.manager.DeferredReleaseCount(), 1u);
        f.Settle();
    }
}

TEST(ResourceAsync, DestroyingTheManagerCancelsLoadsThatHaveNotRun)
{
    Probe probe;
    AssetTree tree(Assets());
    core::TaskPool pool(core::DefaultAllocator(), 0);
    FakeFactory factory(true);
    std::vector<Ref<ResourceHandle>> handles;
    {
        ResourceManager manager(core::DefaultAllocator(), &tree.Catalog(), &pool);
        manager.AddFactory(&factory);
        handles = {manager.LoadAsync(ProductType(), Id(1)), manager.LoadAsync(ProductType(), Id(2))};
        EXPECT_EQ(handles[0]->RefCount(), 4); // the test, the table, the record, the task
    }
    EXPECT_EQ(factory.decodes.load(), 0);
    // The pool drops the cancelled tasks, and with them their captured references, when pumped.
    pool.Pump(core::TaskMessageCallback(), 0);
    for (const Ref<ResourceHandle>& handle : handles)
        EXPECT_EQ(handle->RefCount(), 1);
}

TEST(ResourceAsync, ProgressScopeAndHostFunctions)
{
    Fixture f(0);
    LoadProgress progress(f.manager);
    progress.Reset();
    EXPECT_EQ(progress.Progress(), 1.0f);

    core::Function<u64()> count = f.manager.MakeInFlightCountFunction();
    core::Function<bool(double)> finalize = f.manager.MakeFinalizeFunction();
    core::Function<void()> flush = f.manager.MakeFlushFunction();
    {
        AsyncLoadScope scope(f.manager);
        EXPECT_TRUE(f.manager.AsyncLoads());
        for (u64 n : {1, 2, 3, 11})
        {
            ResourceRef<Product> reference(Id(n));
            reference.Resolve(f.manager); // through LoadAsync inside the scope
        }
    }
    EXPECT_FALSE(f.manager.AsyncLoads());
    EXPECT_EQ(count(), 4u);
    progress.Reset();
    EXPECT_EQ(progress.Progress(), 0.0f);
    f.pool.RunOneInline();
    EXPECT_FALSE(finalize(0));
    EXPECT_EQ(progress.Progress(), 0.25f);
    flush();
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(progress.Progress(), 1.0f);
    EXPECT_TRUE(finalize(0));
}
