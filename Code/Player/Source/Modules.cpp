/*
 * Collects the descriptors of the linked modules in one fixed table and builds from them, together
 * with modules added at run time, the set that scenes, resource types and registrations are served
 * from. The set is built on first use and again after each Add or Remove. ModuleRegistrar gives
 * plugins access to this with handles of its own, which a recording collects so that they can be
 * released later. PublishModuleRegistrar connects the registrar and a recorder for scene
 * extensions to the plugin registry.
 */
#include "Player/Modules.h"

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/PropertyAnimation.h"
#include "Audio/AudioAssets.h"
#include "Audio/AudioSceneModule.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Fonts/FontResource.h"
#include "GameGui/GuiComponents.h"
#include "Input/InputMap.h"
#include "Particles/ParticleEffectComponent.h"
#include "Physics/PhysicsModule.h"
#include "Input/InputScript.h"
#include "Navigation/NavigationModule.h"
#include "Networking/NetModule.h"
#include "Plugins/PluginRegistry.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderScript.h"
#include "Resource/ResourceFactorySet.h"
#include "Runtime/RunModule.h"
#include "Scene/Prefabs.h"
#include "Scene/SceneSubsystem.h"
#include "Splines/Spline.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "Script/BehaviorSystem.h"
#include "Script/ScriptClass.h"
#include "Script/ScriptComponent.h"
#include "ScriptFacades/Facades.h"
#include "VectorGraphics/VectorImage.h"

#include <mutex>

namespace player
{
    namespace
    {
        using Group = resource::ResourceFactoryGroup;
        using GroupList = core::Span<const Group* const>;

        // The animation module's real groups: skeletons, clips and graphs; property animation clips.
        const Group* const kAnimationGroups[] = {&animation::AnimationAssetGroup(),
                                                 &animation::PropertyAnimationAssetGroup()};

        // Modules not built yet have no other callbacks; their descriptors keep the table's order.
        // The animation module: every scene's animation storages, the component types (and their
        // script facade names), its asset group and property animation's.
        void RegisterAnimationModule() { static_cast<void>(animation::RegisterAnimationComponents()); }
        // The descriptor refers to kAnimationGroups through a span and does not hold the groups
        // itself, so the array stands above it and lives as long.
        const scene::SceneModule kAnimationModule{"animation", {}, &animation::CreateAnimationSceneSystems,
                                                  &animation::RegisterAnimationComponentTypes, &RegisterAnimationModule,
                                                  GroupList(kAnimationGroups)};
        const scene::SceneModule kRunModule{"run", {}, nullptr, nullptr, &runtime::RunModule::Register, {}};

        // The render module's descriptor: its scene storages and settings systems, its types, its
        // script surface (component facades, SceneRender, DebugDraw, RenderQuality) and its seven
        // factory groups (meshes, models, materials, textures, images, shaders, profiles).
        const scene::SceneModule* RenderDescriptor()
        {
            // Built on the first call, not at program start, because FactoryGroups() runs as part
            // of it. Being static, it keeps the returned address valid for the table that stores
            // it.
            static const scene::SceneModule module{"render", {}, &render::RenderModule::AddSceneSystems,
                                                   &render::RegisterRenderTypes, &render::RegisterRenderModule,
                                                   render::RenderModule::FactoryGroups()};
            return &module;
        }

        // The script module: each scene's script storage, behaviour and level-script systems, script
        // class assets and the built-in script facades.
        void RegisterScriptModuleTypes()
        {
            script::RegisterScriptComponentTypes();
            script::RegisterScriptResources();
            script::RegisterScriptFacadeTypes();
        }

        const scene::SceneModule* ScriptModule()
        {
            static const Group* const groups[] = {&script::ScriptResourceGroup()};
            static const scene::SceneModule module{"script", {}, &script::CreateScriptSceneSystems, &RegisterScriptModuleTypes,
                                                   &script::RegisterSceneScriptsFacade, GroupList(groups)};
            return &module;
        }

        // The GUI module's descriptor: its component storages, types and script surface, and the
        // document and style-sheet, vector image and font groups.
        const scene::SceneModule* GuiDescriptor() { return gamegui::GuiModule(); }

        // The input module's registration: its asset types, and the "Input" script type under its
        // facade name.
        void RegisterInputModule()
        {
            input::RegisterInputTypes();
            input::RegisterInputScriptType();
            script::RegisterFacadeName("Input");
        }

        // The input module's descriptor: its real resource group, registered once.
        const scene::SceneModule* InputModule()
        {
            static const Group* const groups[] = {&input::InputResourceGroup()};
            static const scene::SceneModule module{"input", {}, nullptr, nullptr, &RegisterInputModule, GroupList(groups)};
            return &module;
        }

        // The number of initialisers in Table() has to match kLinkedModuleCount: one too many does
        // not compile, while one too few leaves a null pointer at the end, which Rebuild would
        // pass on.
        struct LinkedTable
        {
            const scene::SceneModule* modules[kLinkedModuleCount];
        };

        const LinkedTable& Table()
        {
            // Rebuild hands the modules to SceneModuleSet::Build in this order, ahead of those
            // added at run time.
            static const LinkedTable table{{RenderDescriptor(), &kAnimationModule, particles::ParticlesModule(), physics::PhysicsModule(),
                                            &terrain::TerrainSceneModule(), &terrain::VegetationSceneModule(), navigation::NavigationModule(), &audio::AudioSceneModule(),
                                            ScriptModule(), net::NetModule(), spline::SplineModule(), &scene::PrefabsModule(), InputModule(),
                                            &kRunModule, GuiDescriptor()}};
            return table;
        }

        // Books the scene extensions a plugin adds, so the plugin registry can take them back.
        class SceneExtensionHost final : public plugins::PluginRegistrationRecorder
        {
        public:
            // This class keeps no state of its own: each call goes to the one
            // SceneExtensionRecorder, which writes the booked items to the caller's array until
            // EndRecording.
            void BeginRecording(core::Array<u64>* items) override
            {
                scene::SceneExtensionRecorder::Instance().BeginRecording(items);
            }
            void EndRecording() override { scene::SceneExtensionRecorder::Instance().EndRecording(); }
            void Undo(u64 item) override { static_cast<void>(scene::SceneExtensionRecorder::Instance().Unregister(item)); }
        };
    } // namespace

    // The span views the static table, so callers may keep it. Modules added at run time are not
    // in it; ModuleSet() covers both.
    core::Span<const scene::SceneModule* const> LinkedModules()
    {
        const LinkedTable& table = Table();
        return core::Span<const scene::SceneModule* const>(table.modules, kLinkedModuleCount);
    }

    // Gives the registry without building it. Rebuild has to come through here: it runs inside
    // Instance()'s call_once, and calling Instance() from there would enter the same once flag
    // again and never return.
    ModuleRegistry& ModuleRegistry::Storage()
    {
        static ModuleRegistry registry;
        return registry;
    }

    // The first caller builds the set, and other threads arriving meanwhile wait until it is
    // complete. The once flag covers this first build only, not later changes by Add and Remove.
    ModuleRegistry& ModuleRegistry::Instance()
    {
        ModuleRegistry& registry = Storage();
        static std::once_flag built;
        std::call_once(built, [] { Rebuild(); });
        return registry;
    }

    // Starts from nothing each time: the linked modules first, then the added ones in the order
    // they came. With 15 linked and 2 added, Build gets 17. The result is assigned to the same
    // member, so a reference from ModuleSet() sees the new contents.
    void ModuleRegistry::Rebuild()
    {
        ModuleRegistry& registry = Storage();
        core::Array<const scene::SceneModule*> modules;
        for (const scene::SceneModule* module : LinkedModules())
            modules.PushBack(module);
        for (const Added& added : registry.m_added)
            modules.PushBack(added.module);
        registry.m_set = scene::SceneModuleSet::Build(modules.AsSpan());
        registry.m_built = true;
    }

    // Returns the id that Remove takes, or 0 when the module is refused. Only the pointer is
    // stored, so the descriptor has to live until it is removed. Adding the same module twice
    // gives two entries with different ids.
    u64 ModuleRegistry::Add(const scene::SceneModule* module)
    {
        // A module added at run time reaches scenes through the scene-extension registry instead.
        if (module == nullptr || module->setupScene != nullptr)
            return 0;
        ModuleRegistry& registry = Instance();
        u64 id = registry.m_nextId++;
        registry.m_added.PushBack(Added{id, module});
        Rebuild();
        // The set already holds the module here, so a callback that asks the registry finds it.
        // The registrations run now, for this module alone: types, then the module's own callback,
        // then its factory groups' types.
        if (module->registerTypes != nullptr)
            module->registerTypes();
        if (module->registerModule != nullptr)
            module->registerModule();
        for (const resource::ResourceFactoryGroup* group : module->factoryGroups)
            group->RunRegisterTypes();
        return id;
    }

    // Takes the module out of the set only; the types and callbacks that Add ran are not undone.
    // An unknown id changes nothing and causes no rebuild. Linked modules have no id and cannot be
    // removed this way.
    void ModuleRegistry::Remove(u64 id)
    {
        ModuleRegistry& registry = Instance();
        for (usize i = 0; i < registry.m_added.Size(); ++i)
        {
            if (registry.m_added[i].id == id)
            {
                registry.m_added.RemoveAt(i);
                Rebuild();
                return;
            }
        }
    }

    const scene::SceneModuleSet& ModuleRegistry::ModuleSet()
    {
        return Instance().m_set;
    }

    const scene::SceneExtensions& ModuleRegistry::OrderedSceneModules()
    {
        return Instance().m_set.Extensions();
    }

    void ModuleRegistry::AttachModules(scene::Scene* scene)
    {
        OrderedSceneModules().Apply(scene);
    }

    void ModuleRegistry::RegisterResourceTypes()
    {
        ModuleSet().RegisterFactoryGroupTypes();
    }

    void ModuleRegistry::InitSceneModules()
    {
        ModuleSet().NotifyExtensions();
    }

    // Covers the modules in the set at the time of the call; one added later is registered by Add
    // itself.
    void ModuleRegistry::RegisterModules()
    {
        ModuleSet().RegisterModules();
    }

    // Handles are numbered by this registrar, apart from the registry's ids, and m_handles maps
    // one to the other. The caller learns only success or failure; the handle itself goes to the
    // active recording.
    bool ModuleRegistrar::Register(const scene::SceneModule* module)
    {
        u64 id = ModuleRegistry::Add(module);
        if (id == 0)
            return false;
        u64 handle = m_nextHandle++;
        m_handles.PushBack(Handle{handle, id});
        if (m_recording != nullptr)
            m_recording->PushBack(handle);
        return true;
    }

    // The array belongs to the caller and has to stay alive until EndRecording. Recordings do not
    // nest: a second call redirects new handles to its own array.
    void ModuleRegistrar::BeginRecording(core::Array<u64>* handles)
    {
        m_recording = handles;
    }

    void ModuleRegistrar::EndRecording()
    {
        m_recording = nullptr;
    }

    void ModuleRegistrar::Release(u64 handle)
    {
        for (usize i = 0; i < m_handles.Size(); ++i)
        {
            if (m_handles[i].handle == handle)
            {
                // Read before RemoveAt, which takes the entry away. As the handle is gone
                // afterwards, a second Release of it finds nothing and does nothing.
                u64 id = m_handles[i].moduleId;
                m_handles.RemoveAt(i);
                ModuleRegistry::Remove(id);
                return;
            }
        }
    }

    // Has to run before the host has any part, since a recorder added later would have missed that
    // part's registrations. If the service is refused, no recorder is added either. The registrar
    // is passed by address and has to outlive the registry's use of it.
    bool PublishModuleRegistrar(ModuleRegistrar& registrar, plugins::PluginRegistry& registry)
    {
        if (registry.PartHost().PartCount() != 0)
            return false;
        if (!registry.AddService(core::TypeInfoOf<ModuleRegistrar>()->id, &registrar))
            return false;
        // Static because the host is given its address, which has to stay valid after this
        // function returns.
        static SceneExtensionHost sceneExtensions;
        registry.PartHost().AddRecorder(&registrar);
        registry.PartHost().AddRecorder(&sceneExtensions);
        return true;
    }
} // namespace player
