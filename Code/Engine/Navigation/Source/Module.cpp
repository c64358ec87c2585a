// The "navigation" scene module: descriptor, scene setup, registrations and resource group.

#include "Navigation/NavigationModule.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Navigation/NavComponents.h"
#include "Navigation/NavSceneSystem.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"

namespace navigation
{
    namespace
    {
        // Presents navigation to the scene code as one static descriptor, which ties together the
        // scene setup, the type and script registration and the resource group with its zone
        // factory. Setup registers the types before it creates the two storages and the navigation
        // system. Script registration builds on the plain type registration and can be called
        // repeatedly.
        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        core::UniquePtr<resource::ResourceFactory> MakeZoneFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            // The allocator appears twice because the first creates the factory object and the
            // second is handed to its constructor.
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<NavigationZoneFactory>(allocator, allocator));
        }

        // The entries hold functions rather than type pointers, so type information is looked up
        // when it is needed and not during static initialisation, when it may not be described
        // yet.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&TypeOf<NavigationZoneResource>, &TypeOf<NavigationZoneSource>, nullptr, &MakeZoneFactory, nullptr, 0},
        };
    } // namespace

    void RegisterNavigationTypes() { RegisterNavigationComponentTypes(); }

    void RegisterNavigationScriptTypes()
    {
        // Must come first, since it describes NavAgentComponent. The lambda below then puts that
        // description in the registry and exposes it to scripts.
        RegisterNavigationTypes();
        static const bool registered = [] {
            const core::TypeInfo* agent = core::TypeInfoOf<NavAgentComponent>();
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(agent), core::kRuntimeOwnerId);
            script::RegisterFacadeType(agent);
            script::RegisterFacadeName("NavAgentComponent");
            return true;
        }();
        static_cast<void>(registered);
    }

    void SetupNavigationScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        RegisterNavigationTypes();
        scene->CreateSystem<NavZoneStorage>();
        scene->CreateSystem<NavAgentStorage>();
        scene->CreateSystem<NavigationSceneSystem>();
    }

    const resource::ResourceFactoryGroup& NavigationResourceGroup()
    {
        // The group refers to kFactories through a span and copies nothing, which works because
        // both live until the program ends.
        static const resource::ResourceFactoryGroup group{"navigation", &RegisterNavigationResourceTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }

    const scene::SceneModule* NavigationModule()
    {
        // The module keeps only a span over this array, so the array has to be static as well.
        // Callers get a pointer that stays valid and must not be freed.
        static const resource::ResourceFactoryGroup* const groups[] = {&NavigationResourceGroup()};
        static const scene::SceneModule module{"navigation",
                                               {},
                                               &SetupNavigationScene,
                                               &RegisterNavigationTypes,
                                               &RegisterNavigationScriptTypes,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        return &module;
    }
} // namespace navigation
