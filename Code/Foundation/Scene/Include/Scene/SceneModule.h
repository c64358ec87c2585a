#pragma once
// Scene modules: the static descriptor through which each linked engine module announces its
// scene setup, type registration and resource factory groups, and the module set that derives
// the distinct factory groups and the dependency-ordered scene extensions from them.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace core
{
    class Allocator;
} // namespace core

namespace resource
{
    struct ResourceFactoryGroup;
    class ResourceFactorySet;
    class FactoryServices;
} // namespace resource

namespace scene
{
    class Scene;
    struct SceneExtension;

    // One module's static descriptor (constant data, or filled once by its getter; never freed).
    struct SceneModule
    {
        core::StringView name;
        // Modules whose scene setup must run before this one's.
        core::Span<const SceneModule* const> dependsOn;
        // Gives a new scene the module's systems and storages, or null.
        void (*setupScene)(Scene* scene);
        // Registers the module's reflected types (runs its body once per process), or null.
        void (*registerTypes)();
        // Registers the module with the engine's registries, or null.
        void (*registerModule)();
        core::Span<const resource::ResourceFactoryGroup* const> factoryGroups;

        // Orders the entries so that each follows its dependencies, the input order breaking
        // ties; a cycle is reported and broken by emitting the first pending entry.
        static core::Array<SceneExtension> SortByDependsOn(core::Span<SceneExtension* const> entries);
    };

    // One entry of the ordered extension list (plain data).
    struct SceneExtension
    {
        core::StringView name;
        void (*attach)(Scene* scene) = nullptr;
        void (*notify)() = nullptr;
        // Filled only while a set is being built; empty in the ordered list.
        core::Array<SceneExtension*> dependencies;
    };

    // The modules' ordered scene extensions.
    class SceneExtensions
    {
    public:
        // Every entry's attach in order, then the process-wide registry's entries.
        void Apply(Scene* scene) const;
        // Every entry's notify in order, then the registry's NotifyAll.
        void NotifyAll() const;

        core::Array<SceneExtension> entries;
    };

    // What the module registry derives from the linked and registered modules (rebuilt whole).
    class SceneModuleSet
    {
    public:
        // The modules in input order, the distinct groups (first of a name wins) and the
        // extensions of the modules that have setupScene or registerTypes, in dependency order.
        static SceneModuleSet Build(core::Span<const SceneModule* const> modules);

        // Each module's registerModule, in module order.
        void RegisterModules() const;
        // Each group's registerTypes, in group order.
        void RegisterFactoryGroupTypes() const;
        core::Span<const resource::ResourceFactoryGroup* const> FactoryGroups() const { return m_factoryGroups.AsSpan(); }
        // The number of factory descriptors over all groups.
        u64 FactoryCount() const;
        // Hands the groups to the set, which creates the factories still missing.
        void AddFactoriesTo(resource::ResourceFactorySet& set, core::Allocator* allocator,
                            const resource::FactoryServices& services) const;
        const SceneExtensions& Extensions() const { return m_extensions; }
        void NotifyExtensions() const { m_extensions.NotifyAll(); }
        core::Span<const SceneModule* const> Modules() const { return m_modules.AsSpan(); }

    private:
        core::Array<const SceneModule*> m_modules;
        core::Array<const resource::ResourceFactoryGroup*> m_factoryGroups;
        SceneExtensions m_extensions;
    };
} // namespace scene
