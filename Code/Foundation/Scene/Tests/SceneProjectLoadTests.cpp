// The application's project load over the real module set: group types, manager, source filter,
// services, factories and registration, then frames and the shutdown order.

#include "ProjectLoadHarness.h"

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Scene/SceneModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Null outside the test body, and Event then drops its text, so a destructor that runs at any
    // other time writes nowhere.
    std::vector<std::string>* g_events = nullptr;
    void Event(const std::string& text)
    {
        if (g_events != nullptr)
            g_events->push_back(text);
    }

    class Widget : public core::Object
    {
        CORE_REFLECTED_OBJECT(Widget, "test")
        ~Widget() override { Event("~widget"); }
    };
    void Widget::DescribeType(core::TypeBuilder<Widget>& type) { type.Base<core::Object>(); }

    class WidgetFactory final : public resource::ResourceFactory
    {
    public:
        ~WidgetFactory() override { Event("~factory"); }
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<Widget>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<Widget>(); }
        // Makes a new widget on each call and ignores the entry, so no asset data is needed.
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry&) override
        {
            return core::MakeRef<Widget>(core::DefaultAllocator());
        }
    };

    // One asset, of the widget's own type.
    class OneAsset final : public core::IAssetCatalog
    {
    public:
        OneAsset() : m_root(nullptr, nullptr, core::StringView()), m_entry(nullptr, nullptr, core::Guid(1, 1), "w", "test", "Widget") {}
        core::AssetFolder& Root() override { return m_root; }
        core::AssetEntry* FindByPath(core::StringView) override { return nullptr; }
        // The one lookup that can succeed: Guid(1, 1) gives the entry, any other id gives null,
        // and a path never finds anything.
        core::AssetEntry* FindByGuid(const core::Guid& id) override { return id == m_entry.Guid() ? &m_entry : nullptr; }
        core::Ref<core::ISerializable> LoadByGuid(const core::Guid&) override { return {}; }

    private:
        core::AssetFolder m_root;
        core::AssetEntry m_entry;
    };

    // The types are given as functions, so Widget's type info is asked for when the table is used
    // and not while this constant is built.
    const resource::ResourceFactoryDescriptor kWidgetFactories[] = {
        {[] { return core::TypeInfoOf<Widget>(); }, [] { return core::TypeInfoOf<Widget>(); }, nullptr,
         [](core::Allocator* allocator, const resource::FactoryServices& services) {
             // The text shows whether the service added under id 42 got as far as the creation of
             // the factory.
             Event(services.Find(42) != nullptr ? "create with service" : "create");
             return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<WidgetFactory>(allocator));
         },
         nullptr, 0}};
    const resource::ResourceFactoryGroup kWidgets{"widgets", [] { Event("group types"); },
                                                  core::Span<const resource::ResourceFactoryDescriptor>(kWidgetFactories)};
    const resource::ResourceFactoryGroup* const kGroups[] = {&kWidgets};
} // namespace

TEST(SceneProjectLoad, ModuleSetFactoriesReachTheManagerAndShutdownRunsInOrder)
{
    std::vector<std::string> events;
    g_events = &events;
    scene::SceneModule module{"widgets", {}, nullptr, nullptr, nullptr,
                              core::Span<const resource::ResourceFactoryGroup* const>(kGroups)};
    const scene::SceneModule* modules[] = {&module};
    scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
    OneAsset content;
    {
        // The inner scope ends the harness before the last check. Its destructor does the shutdown
        // and still writes to events and uses content, so both are declared outside.
        resourcetest::ProjectLoadHarness<scene::SceneModuleSet> app(set, &content, nullptr, nullptr);
        resource::FactoryServices services;
        int service = 0;
        services.Add(42, &service);
        // The callback is missing from the events right after the load and comes first in those of
        // the shutdown, so it is held until then.
        app.LoadProject(services, [] { Event("filter cleared"); });
        EXPECT_EQ(events, (std::vector<std::string>{"group types", "create with service"}));
        core::Ref<resource::ResourceHandle> handle = app.Manager().Load(*core::TypeInfoOf<Widget>(), core::Guid(1, 1));
        EXPECT_EQ(handle->State(), resource::ResourceHandleState::Loaded);
        // Drops only the test's own reference. The widget has to survive the next frame: a
        // "~widget" written there would be lost in the clear and missing from the last check.
        handle.Reset();
        app.Frame();
        events.clear();
    }
    // The loaded widget has to go before the factory that made it.
    EXPECT_EQ(events, (std::vector<std::string>{"filter cleared", "~widget", "~factory"}));
    // The vector ends with this function, so the global must not keep its address.
    g_events = nullptr;
}
