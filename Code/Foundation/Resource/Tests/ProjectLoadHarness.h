#pragma once
// The application's part in resource loading, as a test fixture: project load (factory-group
// types, manager, source filter, services, factories, registration), the per-frame finalisation
// and deferred-release tick, and the shutdown order. ModuleSet offers RegisterFactoryGroupTypes
// and AddFactoriesTo (the module registry's set in the engine; a fake in these tests).

#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"

#include <functional>
#include <memory>

namespace resourcetest
{
    // Runs a callback when the last copy goes: tells when the content filter was dropped.
    struct DropSignal
    {
        std::function<void()> onDrop;
        ~DropSignal()
        {
            if (onDrop)
                onDrop();
        }
    };

    template <class ModuleSet>
    class ProjectLoadHarness
    {
    public:
        // The content is a primary catalog with a fallback of source assets (may be null).
        ProjectLoadHarness(ModuleSet& modules, core::IAssetCatalog* primary, core::IAssetCatalog* sourceAssets,
                           core::TaskPool* pool)
            : m_modules(modules), m_content(primary, sourceAssets), m_pool(pool)
        {
        }
        ~ProjectLoadHarness() { Shutdown(); }

        // Project load; `services` receives the application's services before the factories are made.
        void LoadProject(resource::FactoryServices& services, std::function<void()> onFilterDropped = {})
        {
            m_modules.RegisterFactoryGroupTypes();
            m_manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), &m_content, m_pool);
            auto signal = std::make_shared<DropSignal>();
            signal->onDrop = std::move(onFilterDropped);
            resource::ResourceManager* manager = m_manager.get();
            m_content.SetFilter([manager, signal](core::StringView typeNamespace, core::StringView typeName) {
                return manager->AcceptsSource(typeNamespace, typeName);
            });
            m_modules.AddFactoriesTo(m_factories, core::DefaultAllocator(), services);
            m_factories.RegisterWith(*m_manager);
        }

        // One frame of the application's update.
        void Frame()
        {
            if (!m_manager)
                return;
            m_manager->FinalizeCompleted(0.002);
            m_manager->CollectDeferredReleases();
        }

        // Filter first, then the manager, then the factories: no factory dies while the manager
        // can still call it.
        void Shutdown()
        {
            m_content.SetFilter(core::Function<bool(core::StringView, core::StringView)>());
            m_manager.reset();
            m_factories.Clear();
        }

        resource::ResourceManager& Manager() { return *m_manager; }
        resource::ResourceFactorySet& Factories() { return m_factories; }
        core::LayeredAssetCatalog& Content() { return m_content; }

    private:
        ModuleSet& m_modules;
        core::LayeredAssetCatalog m_content;
        core::TaskPool* m_pool;
        resource::ResourceFactorySet m_factories;
        std::unique_ptr<resource::ResourceManager> m_manager;
    };
} // namespace resourcetest
