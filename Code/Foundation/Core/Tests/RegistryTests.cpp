#include "Core/Assert.h"
#include "Core/Reflection/ConstantRegistry.h"
#include "Core/Reflection/TypeRegistry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace
{
    struct Events
    {
        std::vector<u64> added;
        std::vector<std::pair<const core::TypeInfo*, const core::TypeInfo*>> replaced;
    };

    void OnAdd(void* user, u64 id) { static_cast<Events*>(user)->added.push_back(id); }
    void OnReplace(void* user, const core::TypeInfo* registered, const core::TypeInfo* offered)
    {
        static_cast<Events*>(user)->replaced.emplace_back(registered, offered);
    }

    core::TypeInfo MakeRecord(const char* nameSpace, const char* name)
    {
        core::TypeInfo info;
        info.nameSpace = nameSpace;
        info.name = name;
        info.id = core::TypeId(nameSpace, name);
        return info;
    }

    constexpr u64 kPluginOwner = 0x1234;
} // namespace

TEST(TypeRegistry, SameRecordTwiceAddsOnceDifferentRecordKeepsTheFirst)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    Events events;
    registry.SetAddListener(&OnAdd, &events);
    registry.SetReplaceListener(&OnReplace, &events);
    core::TypeInfo first = MakeRecord("test", "Thing");
    core::TypeInfo second = MakeRecord("test", "Thing");
    u64 version = registry.Version();
    registry.Register(&first, core::kRuntimeOwnerId);
    registry.Register(&first, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Version(), version + 1);
    EXPECT_EQ(registry.Types().Size(), 1u);
    EXPECT_TRUE(events.replaced.empty());
    ASSERT_EQ(events.added.size(), 1u);
    EXPECT_EQ(events.added[0], first.id);

    registry.Register(&second, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Version(), version + 1);
    EXPECT_EQ(registry.Find(first.id), &first);
    ASSERT_EQ(events.replaced.size(), 1u);
    EXPECT_EQ(events.replaced[0].first, &first);
    EXPECT_EQ(events.replaced[0].second, &second);
    EXPECT_EQ(registry.Resolve(&second), &first);
    core::TypeInfo loose = MakeRecord("test", "Loose");
    EXPECT_EQ(registry.Resolve(&loose), &loose);

    registry.SetAddListener(nullptr, nullptr);
    registry.SetReplaceListener(nullptr, nullptr);
    core::TypeInfo third = MakeRecord("test", "Other");
    registry.Register(&third, core::kRuntimeOwnerId);
    registry.Register(&second, core::kRuntimeOwnerId);
    EXPECT_EQ(events.added.size(), 1u);
    EXPECT_EQ(events.replaced.size(), 1u);
}

TEST(TypeRegistry, FindByNamespaceAndName)
{
    core::TypeInfo color = MakeRecord("rtti::core", "Color");
    core::TypeRegistry::Get().Register(&color, core::kRuntimeOwnerId);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::core", "Color"), &color);
    EXPECT_EQ(core::TypeRegistry::Get().Find(core::HashFnv1a("rtti::core::Color", 17)), &color);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::core", "Colour"), nullptr);
}

TEST(TypeRegistry, OwnersAndRuntimeTakeOver)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    core::TypeInfo plugin = MakeRecord("plugin", "Widget");
    core::TypeInfo engine = MakeRecord("engine", "Mesh");
    registry.Register(&plugin, kPluginOwner);
    registry.Register(&engine, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.OwnerOf(plugin.id), kPluginOwner);
    EXPECT_EQ(registry.OwnerOf(engine.id), core::kRuntimeOwnerId);
    EXPECT_EQ(registry.OwnerOf(12345), core::kRuntimeOwnerId);
    u64 version = registry.Version();
    registry.Register(&plugin, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.OwnerOf(plugin.id), core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Version(), version);
}

TEST(TypeRegistry, UnregisterRemovesEverywhereAndKeepsOrder)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    core::TypeInfo a = MakeRecord("t", "A");
    core::TypeInfo b = MakeRecord("t", "B");
    core::TypeInfo c = MakeRecord("t", "C");
    registry.Register(&a, core::kRuntimeOwnerId);
    registry.Register(&b, kPluginOwner);
    registry.Register(&c, core::kRuntimeOwnerId);
    u64 version = registry.Version();
    registry.Unregister(b.id);
    EXPECT_EQ(registry.Version(), version + 1);
    EXPECT_EQ(registry.Find(b.id), nullptr);
    EXPECT_EQ(registry.OwnerOf(b.id), core::kRuntimeOwnerId);
    ASSERT_EQ(registry.Types().Size(), 2u);
    EXPECT_EQ(registry.Types()[0], &a);
    EXPECT_EQ(registry.Types()[1], &c);
    registry.Unregister(b.id);
    EXPECT_EQ(registry.Version(), version + 1);
    // Registered again after removal, it counts as new.
    registry.Register(&b, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Types()[2], &b);
}

namespace
{
    class Product : public core::Object
    {
    };

    core::Ref<core::RefCounted> MakeProduct()
    {
        return core::Ref<core::RefCounted>(core::MakeRef<Product>(core::DefaultAllocator()));
    }
    core::Ref<core::RefCounted> MakeNothing() { return core::Ref<core::RefCounted>(); }
} // namespace

TEST(FactoryRegistry, RegisterCreateAndUnregister)
{
    core::FactoryRegistry& factories = core::FactoryRegistry::Get();
    Events events;
    factories.SetAddListener(&OnAdd, &events);
    factories.SetReplaceListener(&OnReplace, &events);
    core::TypeInfo product = MakeRecord("t", "Product");
    core::TypeInfo twin = MakeRecord("t", "Product");
    EXPECT_FALSE(factories.Has(product.id));
    EXPECT_FALSE(factories.Create(product.id));
    factories.Register(&product, &MakeProduct);
    factories.Register(&product, &MakeNothing);
    factories.Register(&twin, &MakeNothing);
    EXPECT_TRUE(factories.Has(product.id));
    core::Ref<core::RefCounted> made = factories.Create(product.id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->RefCount(), 1);
    ASSERT_EQ(events.added.size(), 1u);
    ASSERT_EQ(events.replaced.size(), 1u);
    EXPECT_EQ(events.replaced[0].first, &product);
    EXPECT_EQ(events.replaced[0].second, &twin);
    factories.Unregister(product.id);
    EXPECT_FALSE(factories.Has(product.id));
    factories.Unregister(product.id);
    factories.SetAddListener(nullptr, nullptr);
    factories.SetReplaceListener(nullptr, nullptr);
}

namespace
{
    // What a plugin loader does around a plugin part: listen while the part registers, collect
    // what it added and every collision, stop listening, and on unload remove in reverse order.
    struct FakePluginLoad
    {
        struct Collision
        {
            const core::TypeInfo* registered;
            const core::TypeInfo* offered;
            bool factory;
        };
        std::vector<u64> types;
        std::vector<u64> factories;
        std::vector<Collision> collisions;

        static void TypeAdded(void* user, u64 id) { static_cast<FakePluginLoad*>(user)->types.push_back(id); }
        static void FactoryAdded(void* user, u64 id) { static_cast<FakePluginLoad*>(user)->factories.push_back(id); }
        static void TypeReplaced(void* user, const core::TypeInfo* registered, const core::TypeInfo* offered)
        {
            static_cast<FakePluginLoad*>(user)->collisions.push_back({registered, offered, false});
        }
        static void FactoryReplaced(void* user, const core::TypeInfo* registered, const core::TypeInfo* offered)
        {
            static_cast<FakePluginLoad*>(user)->collisions.push_back({registered, offered, true});
        }

        template <class Entry>
        void Load(Entry entry)
        {
            core::TypeRegistry::Get().SetAddListener(&TypeAdded, this);
            core::TypeRegistry::Get().SetReplaceListener(&TypeReplaced, this);
            core::FactoryRegistry::Get().SetAddListener(&FactoryAdded, this);
            core::FactoryRegistry::Get().SetReplaceListener(&FactoryReplaced, this);
            entry();
            core::TypeRegistry::Get().SetAddListener(nullptr, nullptr);
            core::TypeRegistry::Get().SetReplaceListener(nullptr, nullptr);
            core::FactoryRegistry::Get().SetAddListener(nullptr, nullptr);
            core::FactoryRegistry::Get().SetReplaceListener(nullptr, nullptr);
        }

        void Unload()
        {
            for (auto it = factories.rbegin(); it != factories.rend(); ++it)
                core::FactoryRegistry::Get().Unregister(*it);
            for (auto it = types.rbegin(); it != types.rend(); ++it)
                core::TypeRegistry::Get().Unregister(*it);
        }
    };
} // namespace

TEST(TypeRegistry, PluginLoaderCollectsThroughTheListeners)
{
    core::TypeInfo engineType = MakeRecord("engine", "Shared");
    core::TypeRegistry::Get().Register(&engineType, core::kRuntimeOwnerId);
    core::FactoryRegistry::Get().Register(&engineType, &MakeProduct);

    core::TypeInfo first = MakeRecord("plugin", "First");
    core::TypeInfo second = MakeRecord("plugin", "Second");
    core::TypeInfo clash = MakeRecord("engine", "Shared");
    FakePluginLoad load;
    load.Load([&] {
        core::TypeRegistry::Get().Register(&first, kPluginOwner);
        core::TypeRegistry::Get().Register(&second, kPluginOwner);
        core::TypeRegistry::Get().Register(&clash, kPluginOwner);
        core::FactoryRegistry::Get().Register(&first, &MakeProduct);
        core::FactoryRegistry::Get().Register(&clash, &MakeNothing);
    });
    EXPECT_EQ(load.types, (std::vector<u64>{first.id, second.id}));
    EXPECT_EQ(load.factories, (std::vector<u64>{first.id}));
    ASSERT_EQ(load.collisions.size(), 2u);
    EXPECT_EQ(load.collisions[0].registered, &engineType);
    EXPECT_EQ(load.collisions[0].offered, &clash);
    EXPECT_FALSE(load.collisions[0].factory);
    EXPECT_TRUE(load.collisions[1].factory);
    EXPECT_EQ(core::TypeRegistry::Get().OwnerOf(first.id), kPluginOwner);

    // Registrations after the load reach no listener.
    core::TypeInfo later = MakeRecord("engine", "Later");
    core::TypeRegistry::Get().Register(&later, core::kRuntimeOwnerId);
    EXPECT_EQ(load.types.size(), 2u);

    load.Unload();
    EXPECT_EQ(core::TypeRegistry::Get().Find(first.id), nullptr);
    EXPECT_EQ(core::TypeRegistry::Get().Find(second.id), nullptr);
    EXPECT_FALSE(core::FactoryRegistry::Get().Has(first.id));
    EXPECT_EQ(core::TypeRegistry::Get().Find(engineType.id), &engineType);
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(engineType.id));
    ASSERT_EQ(core::TypeRegistry::Get().Types().Size(), 2u);
    EXPECT_EQ(core::TypeRegistry::Get().Types()[1], &later);
}

TEST(ConstantRegistry, AddFindAndFirstWins)
{
    core::ConstantRegistry& constants = core::ConstantRegistry::Get();
    constants.Add("ns", "Answer", core::TypeInfoOf<int>(), core::Variant(42));
    core::Ref<Product> product = core::MakeRef<Product>(core::DefaultAllocator());
    core::Variant second(product);
    EXPECT_EQ(product->RefCount(), 2);
    constants.Add("ns", "Answer", core::TypeInfoOf<int>(), std::move(second));
    EXPECT_EQ(product->RefCount(), 1); // the refused value was destroyed
    EXPECT_TRUE(second.IsEmpty());
    EXPECT_EQ(constants.Count(), 1u);
    core::Constant* found = constants.Find("ns", "Answer");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value.Get<int>(), 42);
    EXPECT_EQ(found->type, core::TypeInfoOf<int>());
    EXPECT_EQ(&constants.At(0), found);
    EXPECT_EQ(constants.Find("ns", "answer"), nullptr);
    EXPECT_EQ(constants.Find("other", "Answer"), nullptr);
    constants.Clear();
    EXPECT_EQ(constants.Count(), 0u);
    EXPECT_EQ(constants.Find("ns", "Answer"), nullptr);
    // Clearing keeps the block: the next constant lands where the first one was.
    constants.Add("ns", "Again", core::TypeInfoOf<int>(), core::Variant(7));
    EXPECT_EQ(&constants.At(0), found);
    constants.Clear();
}

TEST(ConstantRegistry, NinthConstantMovesTheFirstEight)
{
    core::ConstantRegistry& constants = core::ConstantRegistry::Get();
    static const char* const names[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"};
    for (int i = 0; i < 8; ++i)
        constants.Add("ns", names[i], core::TypeInfoOf<core::WideString>(),
                      core::Variant(core::WideString::Format("value {} long enough for the heap", i)));
    core::Constant* before = constants.Find("ns", "c3");
    core::Constant* atBefore = &constants.At(0);
    constants.Add("ns", names[8], core::TypeInfoOf<int>(), core::Variant(8));
    EXPECT_EQ(constants.Count(), 9u);
    core::Constant* after = constants.Find("ns", "c3");
    EXPECT_NE(after, before);
    EXPECT_NE(&constants.At(0), atBefore);
    for (int i = 0; i < 8; ++i)
    {
        core::Constant& constant = constants.At(i);
        EXPECT_STREQ(constant.name, names[i]);
        EXPECT_STREQ(constant.nameSpace, "ns");
        EXPECT_EQ(constant.type, core::TypeInfoOf<core::WideString>());
        EXPECT_EQ(constant.value.Get<core::WideString>(),
                  core::WideString::Format("value {} long enough for the heap", i));
    }
}

TEST(ConstantRegistryDeathTest, AtBeyondTheCountStops)
{
    EXPECT_DEATH(core::ConstantRegistry::Get().At(0), "index < m_constants.Size\\(\\)");
}

namespace
{
    // Lets every failed check go on, printing its expression first.
    bool PrintAndGoOn(const char* expression, const char*, const char*, int, const char*)
    {
        std::fprintf(stderr, "check failed: %s\n", expression);
        return false;
    }
} // namespace

TEST(ConstantRegistryDeathTest, AtGoesOnToTheArrayCheckWhenAHookLetsItPass)
{
    EXPECT_DEATH(
        {
            core::SetAssertionHandler(&PrintAndGoOn);
            core::ConstantRegistry::Get().Add("ns", "One", core::TypeInfoOf<int>(), core::Variant(1));
            core::ConstantRegistry::Get().At(1);
        },
        "check failed: index < m_constants\\.Size\\(\\).*check failed: index < m_size.*Array index out of range");
}
