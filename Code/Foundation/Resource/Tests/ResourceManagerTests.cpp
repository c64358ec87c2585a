/*
 * Drives a ResourceManager through loading, rebinding, unloading, eviction and destruction, and
 * checks handle states, build counts, destructions and whole log lines. A Fixture writes small
 * documents to a temporary folder, indexes them in a catalog and registers a FakeFactory. When the
 * manager builds an asset, the factory resolves the ids its document refers to through the same
 * manager, so loads nest and the manager learns who depends on whom. The factory's loads map then
 * tells how often a name was built, the Probe tells which products died, and LogCapture compares
 * text exactly, so a reworded message fails a test just as changed behaviour does.
 */
#include "ResourceTestSupport.h"

#include <gtest/gtest.h>

using namespace resource;
using namespace resourcetest;
using core::Guid;
using core::Ref;

namespace
{
    const core::TypeInfo& ProductType() { return *core::TypeInfoOf<Product>(); }

    // A manager over a tree of ".xasset" documents with one synchronous factory.
    struct Fixture
    {
        explicit Fixture(const std::vector<AssetSpec>& assets)
            : tree(assets), manager(core::DefaultAllocator(), &tree.Catalog(), nullptr)
        {
            // The probe is handed over before the first load, because Read copies the pointer into
            // a product when it makes it.
            factory.probe = &probe;
            manager.AddFactory(&factory);
        }
        // Resolves through a local reference that is gone on return. The raw pointer stays valid
        // because the manager's table still holds the handle and the handle holds the product, so
        // use it before that instance is unloaded, evicted or replaced and released.
        Product* Get(u64 n)
        {
            ResourceRef<Product> reference(Id(n));
            reference.Resolve(manager);
            return reference.Get();
        }

        // Member order matters. Members are destroyed in reverse, so the manager goes first while
        // the factory, the tree and the probe its products report to still exist. The log comes
        // first so that it also captures what the other members write while they are built and
        // torn down.
        LogCapture log;
        Probe probe;
        AssetTree tree;
        FakeFactory factory;
        ResourceManager manager;
    };

    // "Warning Resource: " is the level and category that LogCapture::Write puts in front of a
    // message. The rest has to match the manager's wording character for character.
    std::string NoContentLine(const Guid& id) { return "Warning Resource: bind failed: no content instance for id " + GuidText(id); }
    std::string CycleLine(const Guid& id)
    {
        return "Warning Resource: bind refused: " + GuidText(id) + " is already being built (reference cycle)";
    }
} // namespace

// An id without content is named once however many referrers ask for it; another id has its own line.
TEST(ResourceManager, UnknownIdGivesAnUnavailableHandleAndWarnsOncePerId)
{
    Fixture f({});
    Ref<ResourceHandle> first = f.manager.Load(ProductType(), Id(4));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->State(), ResourceHandleState::Unavailable);
    EXPECT_EQ(first->Instance(), nullptr);
    // The failed handle is stored in the table like a good one, so a second request gets the same
    // object back.
    Ref<ResourceHandle> second = f.manager.Load(ProductType(), Id(4));
    EXPECT_EQ(second.Get(), first.Get());
    f.manager.Load(ProductType(), Id(4));
    f.manager.Load(ProductType(), Id(5));
    EXPECT_EQ(f.log.Count(NoContentLine(Id(4))), 1);
    EXPECT_EQ(f.log.Count(NoContentLine(Id(5))), 1);
    // Spells the id out once, since the other expectations build it with the same GuidText helper.
    // Id(4) has the high half 0x1004 and the low half 4, which print as "00000000-0000-1004" and
    // "0000-000000000004".
    EXPECT_EQ(NoContentLine(Id(4)),
              "Warning Resource: bind failed: no content instance for id 00000000-0000-1004-0000-000000000004");
}

TEST(ResourceManager, BuildPendingQueryTurnsTheWarningIntoADebugLine)
{
    Fixture f({});
    // The query answers true for id 4 alone, so id 5 shows that a missing asset the query does not
    // claim still gets the warning.
    f.manager.SetBuildPendingQuery([](const Guid& id) { return id == Id(4); });
    f.manager.Load(ProductType(), Id(4));
    f.manager.Load(ProductType(), Id(5));
    // LogCapture sets the logger to Debug, so this line reaches the sink whatever level was in
    // force before the test.
    EXPECT_EQ(f.log.Count("Debug Resource: bind waits: " + GuidText(Id(4)) + " is not built yet"), 1);
    EXPECT_EQ(f.log.Count(NoContentLine(Id(4))), 0);
    EXPECT_EQ(f.log.Count(NoContentLine(Id(5))), 1);
}

TEST(ResourceManager, AFactoryThatBuildsNothingIsReportedWithTheAssetAndItsReason)
{
    Fixture f({{Id(1), "Cut"}, {Id(2), "Whole"}});
    // Read compares this name before it makes a product, so the factory's Load is called and
    // returns an empty Ref.
    f.factory.failing.push_back("Cut");
    Ref<ResourceHandle> cut = f.manager.Load(ProductType(), Id(1));
    EXPECT_EQ(cut->State(), ResourceHandleState::Unavailable);
    EXPECT_EQ(cut->Instance(), nullptr);
    // The warning names the asset by its catalog path, so the expected text is built from the
    // entry and the path is then pinned on its own.
    const std::string path = Str(f.tree.Catalog().FindByGuid(Id(1))->Path().View());
    EXPECT_EQ(path, "Cut.xasset");
    EXPECT_EQ(f.log.Count("Warning Resource: bind failed: the Product factory built nothing for " + GuidText(Id(1)) +
                          " ('" + path + "'): its data is missing, damaged or cut short"),
              1);
    // A factory that builds says nothing.
    f.log.Clear();
    EXPECT_NE(f.Get(2), nullptr);
    EXPECT_EQ(f.log.CountPrefix("Warning"), 0);
}

TEST(ResourceManager, MissingFactoryIsReportedUnlessSilenced)
{
    Fixture f({{Id(1), "Rock", 3}});
    // The fixture's factory makes Product, and nothing makes OtherProduct. The handle is created
    // all the same and carries the type that was asked for, not the one a factory could have
    // delivered.
    Ref<ResourceHandle> handle = f.manager.Load(*core::TypeInfoOf<OtherProduct>(), Id(1));
    EXPECT_EQ(handle->State(), ResourceHandleState::Unavailable);
    EXPECT_EQ(handle->TypeId(), core::TypeInfoOf<OtherProduct>()->id);
    const std::string line = "Warning Resource: bind failed: no resource factory registered for the product type of 'Rock' "
                             "('test'::'SourceDocument') - host is missing an AddFactory";
    EXPECT_EQ(f.log.Count(line), 1);
    f.manager.SetReportMissingFactories(false);
    f.manager.Load(*core::TypeInfoOf<OtherProduct>(), Id(1));
    // Still the one line from the first load: the request made after silencing added none.
    EXPECT_EQ(f.log.Count(line), 1);
}

// An id whose handle was made for one product type, asked for as an unrelated one (two assets given
// the same id, say): the reference stays unresolved, and the log says why. A derived type is no
// mismatch.
TEST(ResourceManager, AnIdAskedForAsAnUnrelatedTypeIsReported)
{
    for (bool asyncLoads : {false, true})
    {
        SCOPED_TRACE(asyncLoads ? "LoadAsync" : "Load");
        Fixture f({{Id(1), "Rock", 3}});
        f.manager.SetAsyncLoads(asyncLoads);
        // Gives the id a handle with a Product behind it, which the two differently typed requests
        // below then meet.
        ASSERT_NE(f.Get(1), nullptr);
        // SpecialProduct derives from Product, so the types are related and no warning is due,
        // although the instance is a plain Product.
        ResourceRef<SpecialProduct> special(Id(1));
        special.Resolve(f.manager);
        EXPECT_EQ(f.log.CountPrefix("Warning"), 0);
        ResourceRef<OtherProduct> other(Id(1));
        other.Resolve(f.manager);
        EXPECT_TRUE(other.IsUnresolved());
        EXPECT_EQ(f.log.Count("Warning Resource: load of " + GuidText(Id(1)) + " as 'OtherProduct' finds a 'Product' under that id"), 1);
        // A total of one also shows that the mismatch is not reported a second time as a missing
        // OtherProduct factory.
        EXPECT_EQ(f.log.CountPrefix("Warning"), 1);
    }
}

TEST(ResourceManager, OneHandleObjectPerIdAndRepeatedLoadsDoNotRebuild)
{
    Fixture f({{Id(1), "Rock", 3}});
    Ref<ResourceHandle> a = f.manager.Load(ProductType(), Id(1));
    Ref<ResourceHandle> b = f.manager.Load(ProductType(), Id(1));
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_TRUE(f.manager.IsKnown(Id(1)));
    EXPECT_EQ(f.factory.loads["Rock"], 1);
    EXPECT_FALSE(f.factory.knownWhileLoading); // Load stores a new handle only after its bind
    EXPECT_EQ(a->State(), ResourceHandleState::Loaded);
    EXPECT_EQ(static_cast<Product*>(a->Instance())->value, 3);
    // The three owners are the manager's table, a and b.
    EXPECT_EQ(a->RefCount(), 3);
}

TEST(ResourceManager, DiamondRebindsEachNodeOnce)
{
    // A uses B and C, both use D.
    Fixture f({{Id(1), "A", 1, Id(2), Id(3)}, {Id(2), "B", 2, Id(4)}, {Id(3), "C", 3, Id(4)}, {Id(4), "D", 4}});
    // Loading A builds B and C from inside A's own build, and both ask for D. The second request
    // finds D's handle already there, so D is built once and ends up with two dependents, B and C.
    ASSERT_NE(f.Get(1), nullptr);
    EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}));
    ASSERT_EQ(f.manager.Dependents(Id(4)).Size(), 2u);

    // A is reached from D by two paths, through B and through C. Its count must go from 1 to 2; a
    // rebuild per path would make it 3.
    EXPECT_TRUE(f.manager.Rebind(Id(4)));
    EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"A", 2}, {"B", 2}, {"C", 2}, {"D", 2}}));
    // The edges survive the rebuild.
    EXPECT_EQ(f.manager.Dependents(Id(4)).Size(), 2u);
    EXPECT_EQ(f.manager.Dependents(Id(2)).Size(), 1u);
    // No handle exists for id 9, so there is nothing to rebind and the call reports false.
    EXPECT_FALSE(f.manager.Rebind(Id(9)));
}

// A user that stops using a resource, by being rebuilt without it or by being unloaded, is no
// longer rebuilt when that resource changes.
TEST(ResourceManager, AnEdgeGoesWhenItsUserLetsGo)
{
    // loadsOfA is the total at the end. Rebuilding A without the reference gives 2 (the first load
    // and its own rebind), unloading it gives 1, and the rebind of B must add nothing in either
    // case.
    struct Case
    {
        const char* label;
        bool unload;
        int loadsOfA;
        ResourceHandleState stateOfA;
    };
    const Case cases[] = {{"rebuilt without the reference", false, 2, ResourceHandleState::Loaded},
                          {"unloaded", true, 1, ResourceHandleState::Unavailable}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Fixture f({{Id(1), "A", 1, Id(2)}, {Id(2), "B", 2}});
        Ref<ResourceHandle> a = f.manager.Load(ProductType(), Id(1));
        ASSERT_EQ(f.manager.Dependents(Id(2)).Size(), 1u);
        if (c.unload)
            f.manager.Unload(Id(1));
        else
        {
            // Rewrites A's document without the id of B. The edge disappears with the rebind, when
            // A's build no longer resolves B.
            f.tree.Write({Id(1), "A", 1});
            EXPECT_TRUE(f.manager.Rebind(Id(1)));
        }
        EXPECT_EQ(f.manager.Dependents(Id(2)).Size(), 0u);
        // B itself can still be rebuilt; the point is that A is left alone by it.
        EXPECT_TRUE(f.manager.Rebind(Id(2)));
        EXPECT_EQ(f.factory.loads["A"], c.loadsOfA);
        EXPECT_EQ(a->State(), c.stateOfA);
    }
}

TEST(ResourceManager, SelfReferenceIsRefusedAndAddsNoEdge)
{
    // The document names its own id, so the request for A arrives while the factory is still
    // inside A's Load. That inner request is refused, and the outer build carries on and succeeds.
    Fixture f({{Id(1), "A", 1, Id(1)}});
    Ref<ResourceHandle> handle = f.manager.Load(ProductType(), Id(1));
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    EXPECT_EQ(f.manager.Dependents(Id(1)).Size(), 0u);
    EXPECT_EQ(f.log.Count(CycleLine(Id(1))), 1);
    EXPECT_EQ(f.factory.loads["A"], 1);
}

TEST(ResourceManager, ReferenceCycleEndsWithTheRefusalAndOneStoredHandle)
{
    // A -> B -> A, with the references resolved through Load and through LoadAsync.
    for (bool asyncLoads : {false, true})
    {
        SCOPED_TRACE(asyncLoads ? "LoadAsync" : "Load");
        Fixture f({{Id(1), "A", 1, Id(2)}, {Id(2), "B", 2, Id(1)}});
        f.manager.SetAsyncLoads(asyncLoads);
        // Load of A calls the factory, which resolves B, whose own build asks for A again. That
        // third request is refused, the nesting unwinds, and both products end up built once with
        // a single warning.
        Ref<ResourceHandle> a = f.manager.Load(ProductType(), Id(1));
        EXPECT_EQ(a->State(), ResourceHandleState::Loaded);
        EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
        EXPECT_EQ(f.log.Count(CycleLine(Id(1))), 1);
        EXPECT_EQ(f.log.CountPrefix("Warning"), 1);

        // B got a stand-in handle for A that was never stored; the table holds A's own handle.
        auto* b = static_cast<Product*>(f.manager.Load(ProductType(), Id(2))->Instance());
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->uses.size(), 1u);
        EXPECT_NE(b->uses[0].Get(), a.Get());
        EXPECT_EQ(b->uses[0]->State(), ResourceHandleState::Unavailable);
        EXPECT_EQ(f.manager.Load(ProductType(), Id(1)).Get(), a.Get());

        // A rebind walks the ring once: B still has its instance while A is rebuilt.
        f.log.Clear();
        EXPECT_TRUE(f.manager.Rebind(Id(1)));
        // Both counts go from 1 to 2 and no further, so the rebuild stops after one turn of the
        // ring.
        EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"A", 2}, {"B", 2}}));
        EXPECT_TRUE(f.log.Lines().empty());
        // After the rebind the two products hold each other's handles; break that ring.
        f.manager.Evict(Id(1));
        // A handle owns its product and the product's uses list owns the other handle, so the
        // counts in such a ring cannot reach zero by themselves. Evicting the products breaks it.
        f.manager.Evict(Id(2));
    }
}

TEST(ResourceManager, UnloadKeepsTheOldInstanceForEightTicks)
{
    Fixture f({{Id(1), "Rock", 3}});
    Ref<ResourceHandle> handle = f.manager.Load(ProductType(), Id(1));
    f.manager.Unload(Id(1));
    EXPECT_EQ(handle->State(), ResourceHandleState::Unavailable);
    EXPECT_EQ(handle->Instance(), nullptr);
    // Unload empties the handle at once and moves the instance to the deferred list, so whoever
    // still has a raw pointer to it keeps a live object for a while.
    EXPECT_EQ(f.manager.DeferredReleaseCount(), 1u);
    // Seven collections must leave the instance alive, and the eighth, after the loop, destroys
    // it.
    for (int tick = 1; tick <= 7; ++tick)
    {
        f.manager.CollectDeferredReleases();
        EXPECT_EQ(f.probe.Count("~Rock"), 0) << "tick " << tick;
    }
    f.manager.CollectDeferredReleases();
    EXPECT_EQ(f.probe.Count("~Rock"), 1);
    EXPECT_EQ(f.manager.DeferredReleaseCount(), 0u);

    // The handle stays; the next Load binds it again.
    EXPECT_EQ(f.manager.Load(ProductType(), Id(1)).Get(), handle.Get());
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    f.manager.Unload(Id(7)); // unknown: nothing
}

TEST(ResourceManager, EvictDropsTheInstanceAtOnceAndTheNextLoadBindsAgain)
{
    Fixture f({{Id(1), "Rock", 3}});
    Ref<ResourceHandle> handle = f.manager.Load(ProductType(), Id(1));
    EXPECT_TRUE(f.manager.Evict(Id(1)));
    // Id 2 was not loaded, so there is no instance to drop.
    EXPECT_FALSE(f.manager.Evict(Id(2)));
    EXPECT_EQ(f.probe.Count("~Rock"), 1);
    // Unlike Unload, Evict leaves the state at Loaded while the instance is gone, so the state
    // alone does not prove that Instance() is set.
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    EXPECT_EQ(handle->Instance(), nullptr);
    f.manager.Load(ProductType(), Id(1));
    EXPECT_NE(handle->Instance(), nullptr);
    EXPECT_EQ(f.factory.loads["Rock"], 2);
}

TEST(ResourceManager, LastFactoryOfATypeWinsAndSourceQueriesFindIt)
{
    // The trailing true makes Leaf an OtherDocument, a source type that neither factory here
    // reads.
    Fixture f({{Id(1), "Rock", 3}, {Id(2), "Leaf", 4, Guid(), Guid(), true}});
    FakeFactory second;
    second.loadsFromSource = true;
    f.manager.AddFactory(&second);
    // A null factory is accepted without effect; the lookups below still find the second one.
    f.manager.AddFactory(nullptr);
    f.manager.Load(ProductType(), Id(1));
    EXPECT_EQ(f.factory.loads["Rock"], 0);
    EXPECT_EQ(second.loads["Rock"], 1);
    EXPECT_TRUE(f.manager.HasFactory(ProductType().id));

    EXPECT_EQ(f.manager.FindFactoryBySource("test", "SourceDocument"), &second);
    // A name that is one letter short and a namespace in another case both miss, so the lookup
    // compares whole names and minds case.
    EXPECT_EQ(f.manager.FindFactoryBySource("test", "SourceDocumen"), nullptr);
    EXPECT_EQ(f.manager.FindFactoryBySource("Test", "SourceDocument"), nullptr);
    EXPECT_TRUE(f.manager.AcceptsSource("test", "SourceDocument"));
    EXPECT_FALSE(f.manager.AcceptsSource("test", "OtherDocument"));
    EXPECT_EQ(f.manager.ProductTypeOf(Id(1)), &ProductType());
    EXPECT_EQ(f.manager.ProductTypeOf(Id(2)), nullptr); // no factory reads OtherDocument
    EXPECT_EQ(f.manager.ProductTypeOf(Id(3)), nullptr);
    // The caller gives no product type here, so it has to come from a factory for the asset's
    // source type. Without such a factory (id 2) or without a catalog entry (id 3) the result is
    // an empty Ref.
    EXPECT_FALSE(f.manager.LoadAsyncById(Id(2)));
    EXPECT_FALSE(f.manager.LoadAsyncById(Id(3)));
    EXPECT_EQ(f.manager.LoadAsyncById(Id(1))->State(), ResourceHandleState::Loaded);
}

TEST(ResourceManager, CollectUnloadedAppendsAndStatsCountByType)
{
    Fixture f({{Id(1), "Rock", 3}, {Id(2), "Leaf", 4}});
    Ref<ResourceHandle> rock = f.manager.Load(ProductType(), Id(1));
    f.manager.Load(ProductType(), Id(2)); // only the table holds it
    f.manager.Load(ProductType(), Id(3)); // no entry
    f.manager.Load(*core::TypeInfoOf<OtherProduct>(), Id(1)); // same handle, already has an instance

    core::Array<Guid> unloaded;
    // An entry put in beforehand shows that CollectUnloaded appends to the list and does not clear
    // it.
    unloaded.PushBack(Id(9));
    f.manager.CollectUnloaded(unloaded);
    ASSERT_EQ(unloaded.Size(), 2u);
    EXPECT_EQ(unloaded[0], Id(9));
    EXPECT_EQ(unloaded[1], Id(3));

    core::Array<ResourceTypeStats> stats;
    // CollectStats does the opposite: this placeholder is gone afterwards, and one row for the
    // single product type remains.
    stats.PushBack(ResourceTypeStats{});
    f.manager.CollectStats(stats);
    ASSERT_EQ(stats.Size(), 1u);
    EXPECT_EQ(stats[0].type, &ProductType());
    // Rock and Leaf are loaded. Rock is held by this test, so Leaf is the one unreferenced handle.
    // Id 3 has no instance and counts under withoutInstance alone, although the table is its sole
    // owner too.
    EXPECT_EQ(stats[0].loaded, 2u);
    EXPECT_EQ(stats[0].unreferenced, 1u);
    EXPECT_EQ(stats[0].withoutInstance, 1u);
    EXPECT_EQ(stats[0].loading, 0u);
}

TEST(ResourceManager, AssetChangesRebindTheChangedIdsAndTheirUsers)
{
    Fixture f({{Id(1), "A", 1, Id(2)}, {Id(2), "B", 2}, {Id(3), "C", 3}});
    ASSERT_NE(f.Get(1), nullptr);
    f.tree.Write({Id(2), "B", 20});
    core::AssetChangeSet changes;
    changes.modified.PushBack(Id(2));
    changes.modified.PushBack(Id(3)); // no handle: left alone
    changes.removed.PushBack(Id(8));
    f.manager.OnAssetsChanged(changes);
    // This Get finds B bound again already, so it adds no build to the counts checked next.
    EXPECT_EQ(f.Get(2)->value, 20);
    // A was not in the change set; it is rebuilt because it uses B. C has no entry in the map,
    // since it was never loaded.
    EXPECT_EQ(f.factory.loads, (std::map<std::string, int>{{"A", 2}, {"B", 2}}));
    // The replaced instances wait for their ticks.
    EXPECT_EQ(f.manager.DeferredReleaseCount(), 2u);
}

TEST(ResourceManager, DestructionReleasesTablesAndDeferredInstances)
{
    // The probe and the kept handle live outside the inner block, so they can be examined after
    // the manager is gone.
    Probe probe;
    Ref<ResourceHandle> kept;
    {
        AssetTree tree({{Id(1), "Rock", 3}, {Id(2), "Leaf", 4}});
        FakeFactory factory;
        factory.probe = &probe;
        ResourceManager manager(core::DefaultAllocator(), &tree.Catalog(), nullptr);
        manager.AddFactory(&factory);
        kept = manager.Load(ProductType(), Id(1));
        manager.Load(ProductType(), Id(2));
        // Puts the two products in different places before destruction: Rock waits in the deferred
        // list, Leaf is still held through the table.
        manager.Unload(Id(1));
        EXPECT_EQ(probe.Count("~Rock"), 0);
        EXPECT_EQ(probe.Count("~Leaf"), 0);
    }
    EXPECT_EQ(probe.Count("~Rock"), 1);
    EXPECT_EQ(probe.Count("~Leaf"), 1);
    // The table has let go of its reference, which leaves the test's own.
    EXPECT_EQ(kept->RefCount(), 1);
}
