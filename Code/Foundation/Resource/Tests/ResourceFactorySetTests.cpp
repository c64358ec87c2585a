/*
 * Checks how factory descriptors from several module groups become one set of resource factories,
 * and how a project load uses that set from start to shutdown. Descriptors are taken in group
 * order: the first usable one for a product type wins, and those that cannot be made yet stay
 * pending for a later call. The project tests drive the same groups through ProjectLoadHarness,
 * where the registered factories also decide which source entries the content lookup shows.
 * Creators and type callbacks are plain functions, so they reach the running test through two
 * globals.
 */
#include "ProjectLoadHarness.h"
#include "ResourceTestSupport.h"

#include "Core/Threading/TaskPool.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace resource;
using namespace resourcetest;
using core::Guid;
using core::Ref;

namespace
{
    // Copied into each factory CreateFake makes. The test that sets it points it at a local Probe,
    // so it must be put back to null before that test returns.
    Probe* g_probe = nullptr;
    int g_registeredTypes = 0;
    // The service the "needy" creator looks for.
    const core::TypeInfo* ServiceType() { return core::TypeInfoOf<OtherProduct>(); }

    // Async and Source make the instantiations distinguishable: a test tells which descriptor won
    // by asking the factory for SupportsAsync or by seeing whether source entries become visible.
    template <bool Async, bool Source = false>
    core::UniquePtr<ResourceFactory> CreateFake(core::Allocator* allocator, const FactoryServices&)
    {
        // Held as FakeFactory first because probe and loadsFromSource are set on the concrete
        // type; ownership then moves into the base pointer.
        core::UniquePtr<FakeFactory> factory = core::MakeUnique<FakeFactory>(allocator, Async);
        factory->probe = g_probe;
        factory->loadsFromSource = Source;
        return core::UniquePtr<ResourceFactory>(std::move(factory));
    }
    // Returns an empty pointer while the service is absent. The set takes that as "not yet" and
    // keeps the descriptor pending, so a later AddModuleFactories call can try again.
    core::UniquePtr<ResourceFactory> CreateNeedy(core::Allocator* allocator, const FactoryServices& services)
    {
        if (services.Find(ServiceType()->id) == nullptr)
            return core::UniquePtr<ResourceFactory>();
        return core::UniquePtr<ResourceFactory>(
            core::MakeUnique<FakeFactory>(allocator, false, core::TypeInfoOf<OtherProduct>(), core::TypeInfoOf<OtherDocument>()));
    }
    const core::TypeInfo* ProductOf() { return core::TypeInfoOf<Product>(); }
    const core::TypeInfo* OtherOf() { return core::TypeInfoOf<OtherProduct>(); }
    const core::TypeInfo* SourceOf() { return core::TypeInfoOf<SourceDocument>(); }
    const core::TypeInfo* OtherSourceOf() { return core::TypeInfoOf<OtherDocument>(); }
    const core::TypeInfo* NoType() { return nullptr; }
    void CountTypes() { ++g_registeredTypes; }

    // The three rows cover a plain factory, one that depends on a service, and one whose product
    // type resolves to null. The last yields neither a factory nor a pending entry.
    const ResourceFactoryDescriptor kFirstModule[] = {
        {&ProductOf, &SourceOf, nullptr, &CreateFake<true>, nullptr, 0},
        {&OtherOf, &OtherSourceOf, &ServiceType, &CreateNeedy, nullptr, 0},
        {&NoType, &SourceOf, nullptr, &CreateFake<false>, nullptr, 0},
    };
    // The first row competes with the first module for Product; the second has no creator, so it
    // can only wait until another descriptor supplies OtherProduct.
    const ResourceFactoryDescriptor kSecondModule[] = {
        {&ProductOf, &SourceOf, nullptr, &CreateFake<false, true>, nullptr, 1},
        {&OtherOf, &OtherSourceOf, nullptr, nullptr, nullptr, 0},
    };
    const ResourceFactoryGroup kFirstGroup = {"first", &CountTypes, core::Span<const ResourceFactoryDescriptor>(kFirstModule)};
    // Has no type callback, so RunRegisterTypes must cope with null; running both groups raises
    // g_registeredTypes by one only.
    const ResourceFactoryGroup kSecondGroup = {"second", nullptr, core::Span<const ResourceFactoryDescriptor>(kSecondModule)};

    // What the engine's module set offers the application, over a fixed list of groups.
    struct FakeModuleSet
    {
        // The order matters: it decides which module's Product factory is made.
        std::vector<const ResourceFactoryGroup*> groups{&kFirstGroup, &kSecondGroup};
        void RegisterFactoryGroupTypes()
        {
            for (const ResourceFactoryGroup* group : groups)
                group->RunRegisterTypes();
        }
        void AddFactoriesTo(ResourceFactorySet& set, core::Allocator* allocator, const FactoryServices& services)
        {
            set.AddModuleFactories(core::Span<const ResourceFactoryGroup* const>(groups.data(), groups.size()), allocator,
                                   services);
        }
    };

    // The span borrows the vector's storage, so the vector must stay alive and unchanged in size
    // while the span is in use.
    core::Span<const ResourceFactoryGroup* const> Groups(const std::vector<const ResourceFactoryGroup*>& groups)
    {
        return core::Span<const ResourceFactoryGroup* const>(groups.data(), groups.size());
    }
} // namespace

TEST(ResourceFactorySet, FirstDescriptorOfAProductTypeWinsAndCreatorsWithoutServiceWait)
{
    ResourceFactorySet set;
    FactoryServices services;
    services.Add(ServiceType()->id, nullptr); // a null service is not added
    std::vector<const ResourceFactoryGroup*> groups{&kFirstGroup, &kSecondGroup};
    set.AddModuleFactories(Groups(groups), core::DefaultAllocator(), services);

    ASSERT_EQ(set.FactoryCount(), 1u);
    EXPECT_TRUE(set.FactoryAt(0)->SupportsAsync()); // the first module's, not the second's
    EXPECT_TRUE(set.HasFactoryFor(ProductOf()->id));
    EXPECT_FALSE(set.HasFactoryFor(OtherOf()->id));
    // The needy creator and the second module's creator-less descriptor wait; the skipped
    // duplicate of Product does not.
    ASSERT_EQ(set.PendingDescriptors().Size(), 2u);
    EXPECT_EQ(set.PendingDescriptors()[0], &kFirstModule[1]);
    EXPECT_EQ(set.PendingDescriptors()[1], &kSecondModule[1]);

    // The service arrives: a later call makes exactly what is missing.
    int service = 0;
    services.Add(ServiceType()->id, &service);
    set.AddModuleFactories(Groups(groups), core::DefaultAllocator(), services);
    // Product is not made again. The needy creator now succeeds, which also settles the
    // creator-less descriptor for the same type, so both leave the pending list.
    ASSERT_EQ(set.FactoryCount(), 2u);
    EXPECT_TRUE(set.HasFactoryFor(OtherOf()->id));
    EXPECT_EQ(set.PendingDescriptors().Size(), 0u);

    ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    set.RegisterWith(manager);
    EXPECT_TRUE(manager.HasFactory(ProductOf()->id));
    EXPECT_TRUE(manager.HasFactory(OtherOf()->id));

    set.Clear();
    EXPECT_EQ(set.FactoryCount(), 0u);
    ResourceManager fresh(core::DefaultAllocator(), nullptr, nullptr);
    set.RegisterWith(fresh);
    EXPECT_FALSE(fresh.HasFactory(ProductOf()->id));
}

TEST(ResourceFactorySet, PendingListKeepsOrderAndHoldsEachDescriptorOnce)
{
    ResourceFactorySet set;
    set.RememberPending(&kFirstModule[0]);
    set.RememberPending(&kFirstModule[1]);
    set.RememberPending(&kFirstModule[0]);
    set.RememberPending(&kSecondModule[0]);
    // The list is first module 0, first module 1, second module 0 at this point, since the
    // repeated entry was ignored. Removing the head keeps the order of the rest, and forgetting a
    // descriptor that was never remembered changes nothing.
    set.ForgetPending(&kFirstModule[0]);
    set.ForgetPending(&kSecondModule[1]);
    ASSERT_EQ(set.PendingDescriptors().Size(), 2u);
    EXPECT_EQ(set.PendingDescriptors()[0], &kFirstModule[1]);
    EXPECT_EQ(set.PendingDescriptors()[1], &kSecondModule[0]);
}

TEST(ResourceFactorySet, ServicesAnswerTheFirstPairOfAnId)
{
    FactoryServices services;
    int a = 0;
    int b = 0;
    services.Add(5, &a);
    // A second pair for an id neither replaces the first nor counts as an error.
    services.Add(5, &b);
    services.Add(6, &b);
    EXPECT_EQ(services.Find(5), &a);
    EXPECT_EQ(services.Find(6), &b);
    EXPECT_EQ(services.Find(7), nullptr);
}

TEST(ResourceProjectLoad, LoadsFramesAndShutsDownInOrder)
{
    LogCapture log;
    Probe probe;
    g_probe = &probe;
    // The counter outlives a single test, so it starts from zero here for the exact check below.
    g_registeredTypes = 0;
    AssetTree tree({{Id(1), "A", 1, Id(2)}, {Id(2), "B", 2}, {Id(3), "C", 3}});
    MemoryCatalog sources;
    sources.Add(Id(50), "Draft");
    sources.Add(Id(51), "Sketch", "test", "OtherDocument");
    core::TaskPool pool(core::DefaultAllocator(), 0);
    FakeModuleSet modules;
    {
        ProjectLoadHarness<FakeModuleSet> app(modules, &tree.Catalog(), &sources, &pool);
        FactoryServices services;
        int sceneSetup = 0;
        // This is not the service CreateNeedy asks for, so OtherProduct stays without a factory
        // and the count below is one.
        services.Add(core::TypeId("test", "SceneSetup"), &sceneSetup);
        app.LoadProject(services, [&probe] { probe.Record("filter cleared"); });
        EXPECT_EQ(g_registeredTypes, 1);
        ASSERT_EQ(app.Factories().FactoryCount(), 1u);
        ResourceManager& manager = app.Manager();
        EXPECT_TRUE(manager.HasFactory(ProductOf()->id));

        // The source filter lets through what a factory reads from source, nothing else.
        EXPECT_NE(app.Content().FindByGuid(Id(1)), nullptr);
        EXPECT_EQ(app.Content().FindByGuid(Id(50)), nullptr); // the first module's factory does not read source
        EXPECT_EQ(app.Content().FindByGuid(Id(51)), nullptr);

        // Queued loads finish over the frames.
        Ref<ResourceHandle> a = manager.LoadAsync(*ProductOf(), Id(1));
        // The pool has no workers, so the decode has to happen inside Frame. The limit of ten
        // keeps a load that never finishes from hanging the test.
        for (int frame = 0; frame < 10 && manager.InFlightCount() > 0; ++frame)
            app.Frame();
        EXPECT_EQ(a->State(), ResourceHandleState::Loaded);
        EXPECT_EQ(log.CountPrefix("Info Resource: async loads settled: 1 in flight at the peak"), 1);

        // Many rebinds: the replaced instances are released on their eighth frame, so the list
        // stays bounded.
        usize most = 0;
        for (int frame = 0; frame < 100; ++frame)
        {
            manager.Rebind(Id(2));
            app.Frame();
            most = std::max(most, manager.DeferredReleaseCount());
        }
        EXPECT_LE(most, 2u * 8u); // B and its user A are replaced each frame
        // Each rebind replaces one B, but the latest ones may still be waiting for their eighth
        // frame, so at least 92 of the 100 must be gone.
        EXPECT_GE(probe.Count("~B"), 100 - 8);
        // Drops the test's own handle before the harness goes, and clears the events so that the
        // first and last ones recorded belong to the shutdown.
        a.Reset();
        probe.events.clear();
    }
    // Filter, then the manager (its products), then the factories.
    ASSERT_FALSE(probe.events.empty());
    EXPECT_EQ(probe.events.front(), "filter cleared");
    EXPECT_EQ(probe.events.back(), "~factory");
    EXPECT_EQ(probe.Count("~factory"), 1);
    EXPECT_NE(std::find(probe.events.begin(), probe.events.end(), "~B"), probe.events.end());
    EXPECT_NE(std::find(probe.events.begin(), probe.events.end(), "~A"), probe.events.end());
    g_probe = nullptr;
}

TEST(ResourceProjectLoad, SourceFilterFollowsTheRegisteredFactories)
{
    AssetTree tree({{Id(1), "A", 1}});
    MemoryCatalog sources;
    sources.Add(Id(50), "Draft");
    sources.Add(Id(51), "Sketch", "test", "OtherDocument");
    FakeModuleSet modules;
    // With the groups swapped, CreateFake<false, true> supplies Product, so the Draft entry passes
    // the filter. Sketch stays hidden because OtherProduct still has no factory: one descriptor
    // lacks a creator, the other its service.
    modules.groups = {&kSecondGroup, &kFirstGroup}; // now the source-reading factory comes first
    ProjectLoadHarness<FakeModuleSet> app(modules, &tree.Catalog(), &sources, nullptr);
    FactoryServices services;
    app.LoadProject(services);
    EXPECT_NE(app.Content().FindByGuid(Id(50)), nullptr);
    EXPECT_EQ(app.Content().FindByGuid(Id(51)), nullptr);
    // The entry is not only visible but loadable: the id exists in the source catalog alone, and
    // without a pool the load completes synchronously.
    EXPECT_EQ(app.Manager().Load(*ProductOf(), Id(50))->State(), ResourceHandleState::Loaded);
    app.Shutdown();
    // Without the filter the fallback answers nothing.
    EXPECT_EQ(app.Content().FindByGuid(Id(50)), nullptr);
}
