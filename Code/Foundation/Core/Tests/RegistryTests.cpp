#include "Core/Assert.h"
#include "Core/Reflection/ConstantRegistry.h"
#include "Core/Reflection/TypeRegistry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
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

    // The registries are process-wide and hold the engine's own types too: each test counts
    // from what was there before it, and removes what it registered (records the fixture keeps) when
    // it ends, so tests run in any order and in any process.
    class TypeRegistryTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            core::TypeRegistry::Get().SetAddListener(nullptr, nullptr);
            core::TypeRegistry::Get().SetReplaceListener(nullptr, nullptr);
            core::FactoryRegistry::Get().SetAddListener(nullptr, nullptr);
            core::FactoryRegistry::Get().SetReplaceListener(nullptr, nullptr);
            for (u64 id : m_ids)
            {
                core::FactoryRegistry::Get().Unregister(id);
                core::TypeRegistry::Get().Unregister(id);
            }
        }

        // A record of a test type, kept by the fixture until the registries have let go of it
        // in TearDown, which runs after the test body's locals are gone.
        core::TypeInfo& Record(const char* nameSpace, const char* name)
        {
            core::TypeInfo& info = m_records.emplace_back(MakeRecord(nameSpace, name));
            m_ids.push_back(info.id);
            return info;
        }

        usize m_before = core::TypeRegistry::Get().Types().Size();

    private:
        std::deque<core::TypeInfo> m_records;
        std::vector<u64> m_ids;
    };

    // The constant list, set aside for the test and put back after it.
    class ConstantRegistryTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::ConstantRegistry& constants = core::ConstantRegistry::Get();
            for (u64 i = 0; i < constants.Count(); ++i)
                m_saved.push_back(std::move(constants.At(i)));
            constants.Clear();
        }
        void TearDown() override
        {
            core::ConstantRegistry& constants = core::ConstantRegistry::Get();
            constants.Clear();
            for (core::Constant& constant : m_saved)
                constants.Add(constant.nameSpace, constant.name, constant.type, std::move(constant.value));
        }

    private:
        std::vector<core::Constant> m_saved;
    };
} // namespace

TEST_F(TypeRegistryTest, SameRecordTwiceAddsOnceDifferentRecordKeepsTheFirst)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    Events events;
    registry.SetAddListener(&OnAdd, &events);
    registry.SetReplaceListener(&OnReplace, &events);
    core::TypeInfo& first = Record("test", "Thing");
    core::TypeInfo& second = Record("test", "Thing");
    u64 version = registry.Version();
    registry.Register(&first, core::kRuntimeOwnerId);
    registry.Register(&first, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Version(), version + 1);
    EXPECT_EQ(registry.Types().Size(), m_before + 1);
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
    core::TypeInfo& loose = Record("test", "Loose");
    EXPECT_EQ(registry.Resolve(&loose), &loose);

    registry.SetAddListener(nullptr, nullptr);
    registry.SetReplaceListener(nullptr, nullptr);
    core::TypeInfo& third = Record("test", "Other");
    registry.Register(&third, core::kRuntimeOwnerId);
    registry.Register(&second, core::kRuntimeOwnerId);
    EXPECT_EQ(events.added.size(), 1u);
    EXPECT_EQ(events.replaced.size(), 1u);
}

TEST_F(TypeRegistryTest, FindByNamespaceAndName)
{
    core::TypeInfo& color = Record("rtti::test", "Color");
    core::TypeRegistry::Get().Register(&color, core::kRuntimeOwnerId);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::test", "Color"), &color);
    EXPECT_EQ(core::TypeRegistry::Get().Find(core::HashFnv1a("rtti::test::Color", 17)), &color);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::test", "Colour"), nullptr);
}

TEST_F(TypeRegistryTest, OwnersAndRuntimeTakeOver)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    core::TypeInfo& plugin = Record("plugin", "Widget");
    core::TypeInfo& engine = Record("engine", "Mesh");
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

TEST_F(TypeRegistryTest, UnregisterRemovesEverywhereAndKeepsOrder)
{
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    core::TypeInfo& a = Record("t", "A");
    core::TypeInfo& b = Record("t", "B");
    core::TypeInfo& c = Record("t", "C");
    registry.Register(&a, core::kRuntimeOwnerId);
    registry.Register(&b, kPluginOwner);
    registry.Register(&c, core::kRuntimeOwnerId);
    u64 version = registry.Version();
    registry.Unregister(b.id);
    EXPECT_EQ(registry.Version(), version + 1);
    EXPECT_EQ(registry.Find(b.id), nullptr);
    EXPECT_EQ(registry.OwnerOf(b.id), core::kRuntimeOwnerId);
    ASSERT_EQ(registry.Types().Size(), m_before + 2);
    EXPECT_EQ(registry.Types()[m_before], &a);
    EXPECT_EQ(registry.Types()[m_before + 1], &c);
    registry.Unregister(b.id);
    EXPECT_EQ(registry.Version(), version + 1);
    // Registered again after removal, it counts as new.
    registry.Register(&b, core::kRuntimeOwnerId);
    EXPECT_EQ(registry.Types()[m_before + 2], &b);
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

TEST_F(TypeRegistryTest, FactoryRegisterCreateAndUnregister)
{
    core::FactoryRegistry& factories = core::FactoryRegistry::Get();
    Events events;
    factories.SetAddListener(&OnAdd, &events);
    factories.SetReplaceListener(&OnReplace, &events);
    core::TypeInfo& product = Record("t", "Product");
    core::TypeInfo& twin = Record("t", "Product");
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

TEST_F(TypeRegistryTest, PluginLoaderCollectsThroughTheListeners)
{
    core::TypeInfo& engineType = Record("engine", "Shared");
    core::TypeRegistry::Get().Register(&engineType, core::kRuntimeOwnerId);
    core::FactoryRegistry::Get().Register(&engineType, &MakeProduct);

    core::TypeInfo& first = Record("plugin", "First");
    core::TypeInfo& second = Record("plugin", "Second");
    core::TypeInfo& clash = Record("engine", "Shared");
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
    core::TypeInfo& later = Record("engine", "Later");
    core::TypeRegistry::Get().Register(&later, core::kRuntimeOwnerId);
    EXPECT_EQ(load.types.size(), 2u);

    load.Unload();
    EXPECT_EQ(core::TypeRegistry::Get().Find(first.id), nullptr);
    EXPECT_EQ(core::TypeRegistry::Get().Find(second.id), nullptr);
    EXPECT_FALSE(core::FactoryRegistry::Get().Has(first.id));
    EXPECT_EQ(core::TypeRegistry::Get().Find(engineType.id), &engineType);
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(engineType.id));
    ASSERT_EQ(core::TypeRegistry::Get().Types().Size(), m_before + 2);
    EXPECT_EQ(core::TypeRegistry::Get().Types()[m_before + 1], &later);
}

TEST_F(ConstantRegistryTest, AddFindAndFirstWins)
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

TEST_F(ConstantRegistryTest, GrowingMovesTheEarlierConstantsWhole)
{
    // The list's block may be any size after earlier tests: add until it moves.
    core::ConstantRegistry& constants = core::ConstantRegistry::Get();
    std::vector<std::string> names;
    names.reserve(256);
    auto text = [](usize i) { return core::WideString::Format("value {} long enough for the heap", i); };
    names.push_back("c0");
    constants.Add("ns", names[0].c_str(), core::TypeInfoOf<core::WideString>(), core::Variant(text(0)));
    core::Constant* atBefore = &constants.At(0);
    bool moved = false;
    while (!moved && names.size() < 256)
    {
        names.push_back("c" + std::to_string(names.size()));
        constants.Add("ns", names.back().c_str(), core::TypeInfoOf<core::WideString>(),
                      core::Variant(text(names.size() - 1)));
        moved = &constants.At(0) != atBefore;
    }
    ASSERT_TRUE(moved);
    ASSERT_EQ(constants.Count(), names.size());
    for (usize i = 0; i < names.size(); ++i)
    {
        core::Constant& constant = constants.At(i);
        EXPECT_STREQ(constant.name, names[i].c_str());
        EXPECT_STREQ(constant.nameSpace, "ns");
        EXPECT_EQ(constant.type, core::TypeInfoOf<core::WideString>());
        EXPECT_EQ(constant.value.Get<core::WideString>(), text(i));
        EXPECT_EQ(constants.Find("ns", names[i].c_str()), &constant);
    }
}

TEST(ConstantRegistryDeathTest, AtBeyondTheCountStops)
{
    EXPECT_DEATH(core::ConstantRegistry::Get().At(core::ConstantRegistry::Get().Count()),
                 "index < m_constants.Size\\(\\)");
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
            core::ConstantRegistry::Get().At(core::ConstantRegistry::Get().Count());
        },
        "check failed: index < m_constants\\.Size\\(\\).*check failed: index < m_size.*Array index out of range");
}

TEST_F(TypeRegistryTest, FindByTextTakesTheDisplayNameBeforeTheName)
{
    // "Other" is one type's display name and another type's name: the display name wins.
    static const core::Attribute shownAs[] = {{"category", core::Variant("Tests")}, {"displayName", core::Variant("Other")}};
    static const core::Attribute wideShownAs[] = {{"displayName", core::Variant(core::WideString("Wide Shown"))}};
    core::TypeRegistry& registry = core::TypeRegistry::Get();
    core::TypeInfo& named = Record("test", "Other");
    core::TypeInfo& shown = Record("test", "Shown");
    shown.attributes = shownAs;
    shown.attributeCount = 2;
    core::TypeInfo& wide = Record("test", "WideText");
    wide.attributes = wideShownAs;
    wide.attributeCount = 1;
    registry.Register(&named, core::kRuntimeOwnerId);
    registry.Register(&shown, core::kRuntimeOwnerId);
    registry.Register(&wide, core::kRuntimeOwnerId);

    struct Case
    {
        const char* text;
        const core::TypeInfo* expected;
    };
    const Case cases[] = {
        {"Other", &shown}, {"Shown", &shown}, {"Wide Shown", &wide}, {"WideText", &wide}, {"Tests", nullptr},
        {"", nullptr},     {"other", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry.FindByText(c.text), c.expected) << c.text;
}
