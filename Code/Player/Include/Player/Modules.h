#pragma once
// The engine modules linked into the player: the fixed table of fifteen descriptors, the module
// registry that builds the module set from the table and the modules added at run time, its
// fan-outs, and the registrar through which plugins add modules. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Plugins/PluginPartHost.h"
#include "Scene/SceneModule.h"

namespace plugins
{
    class PluginRegistry;
} // namespace plugins

namespace player
{
    // The number of modules linked into this build.
    inline constexpr usize kLinkedModuleCount = 15;

    // The linked descriptors in table order: render, animation, particles, physics, terrain,
    // vegetation, navigation, audio, script, net, spline, prefabs, input, run, gui.
    core::Span<const scene::SceneModule* const> LinkedModules();

    // The process-wide module registry (built on first use, lives until exit).
    class ModuleRegistry
    {
    public:
        // The registry; the first call builds the set.
        static ModuleRegistry& Instance();
        // The set again from the table and the added modules.
        static void Rebuild();
        // Adds a module at run time: its id, or 0 when it has a scene setup (refused, nothing changes).
        static u64 Add(const scene::SceneModule* module);
        // Takes the added module of that id out; an unknown id is ignored.
        static void Remove(u64 id);
        static const scene::SceneModuleSet& ModuleSet();
        // The set's ordered scene extensions.
        static const scene::SceneExtensions& OrderedSceneModules();
        // Every scene extension's setup, then the run-time extensions, on the scene.
        static void AttachModules(scene::Scene* scene);
        // Every resource group's type registration.
        static void RegisterResourceTypes();
        // The scene extensions' type registrations and notifications.
        static void InitSceneModules();
        // Every module's own registration, in set order (scene callbacks or not).
        static void RegisterModules();

    private:
        struct Added
        {
            u64 id;
            const scene::SceneModule* module;
        };
        ModuleRegistry() = default;
        // The one registry without building its set.
        static ModuleRegistry& Storage();

        core::Array<Added> m_added;
        u64 m_nextId = 1;
        scene::SceneModuleSet m_set;
        bool m_built = false;
    };

    // Adds modules for plugins and takes them back when the plugin registry undoes a part.
    class ModuleRegistrar final : public plugins::PluginRegistrationRecorder
    {
    public:
        ModuleRegistrar() = default;
        // Frees the handles only: the modules it added stay.
        ~ModuleRegistrar() override = default;

        // True when the module was added (its handle is recorded while a recording runs).
        bool Register(const scene::SceneModule* module);
        void BeginRecording(core::Array<u64>* handles) override;
        void EndRecording() override;
        // Removes the handle's module; an unknown handle is ignored.
        void Release(u64 handle);
        void Undo(u64 handle) override { Release(handle); }
        usize HandleCount() const { return m_handles.Size(); }

    private:
        struct Handle
        {
            u64 handle;
            u64 moduleId;
        };
        core::Array<Handle> m_handles;
        core::Array<u64>* m_recording = nullptr;
        u64 m_nextHandle = 1;
    };

    // The registrar becomes a service and the first recorder of the plugin registry; false (and
    // nothing published) once a plugin part is loaded.
    bool PublishModuleRegistrar(ModuleRegistrar& registrar, plugins::PluginRegistry& registry);
} // namespace player
