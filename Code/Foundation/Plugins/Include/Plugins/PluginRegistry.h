#pragma once
// The plugin registry: the plugins a host program can load, and the resolver that decides which of
// a project's enabled plugins load, in which order, and why the others do not.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Plugins/PluginPartHost.h"
#include "Plugins/PluginRecords.h"

namespace plugins
{
    // One plugin that did not load and why; every reason begins with "plugin '<id>'".
    struct PluginRefusal
    {
        WideString id;
        WideString reason;
    };

    // What one Resolve did: ids loaded (in load order), refusals (one per id, in order of refusal)
    // and ids the project does not enable on this platform (in list order).
    struct PluginResolveResult
    {
        core::Array<WideString> loaded;
        core::Array<PluginRefusal> refused;
        core::Array<WideString> skipped;
    };

    class PluginRegistry
    {
    public:
        // Empty tables. libraryFolder confines part libraries (the project folder in the player).
        PluginRegistry(core::Allocator* allocator, core::SubsystemRegistry* subsystems, PluginHostKind hostKind,
                       StringView engineVersion, StringView platformName, StringView libraryFolder);
        // UnloadAll(true), then everything is freed.
        ~PluginRegistry();
        PluginRegistry(const PluginRegistry&) = delete;
        PluginRegistry& operator=(const PluginRegistry&) = delete;

        // Offers a service under a type id (a present id gets the new pointer); false once any
        // plugin is loaded, as the contexts see the table from then on.
        bool AddService(u64 typeId, void* service);
        // A plugin found in a folder: takes the manifest over (null adds nothing) and copies the libraries.
        void AddFolder(core::Ref<PluginManifest> manifest, core::Span<const PluginPartLibrary> libraries);
        // Plugins linked into the build: Ok, or Internal (and nothing added) when a manifest does not read.
        core::ErrorCode AddLinkedManifests(core::Span<const LinkedPluginManifest> linked);
        // Adds a plugin, one entry per id: a linked plugin replaces a folder plugin of its id; else
        // the first added stays.
        void AddEntry(PluginEntry&& entry);
        // Validates, orders and loads the enabled plugins of the project list; keeps a copy as LastResult.
        PluginResolveResult Resolve(core::Span<const ProjectPluginEntry> projectList);
        // Unloads every part newest first (libraries stay loaded when freeLibraries is false),
        // destroys the contexts and forgets the loaded ids and the last result.
        void UnloadAll(bool freeLibraries);

        // "" when every part this host loads has a linked entry or a library, else the reason.
        WideString CheckPartsBuilt(const PluginEntry& entry) const;
        // Loads the parts of a plugin with its context; "" on success, else the reason, with
        // every part of the plugin undone and no context left.
        WideString LoadParts(const PluginEntry& entry, const ProjectPluginEntry& projectEntry);

        const PluginEntry* FindEntry(StringView id) const;
        bool HasPlugin(StringView id) const { return FindEntry(id) != nullptr; }
        const PluginManifest* FindManifest(StringView id) const;
        bool IsLoaded(StringView id) const;
        PluginHostKind HostKind() const { return m_hostKind; }
        StringView PlatformName() const { return m_platform.View(); }
        const core::Array<WideString>& LoadedIds() const { return m_loadedIds; }
        const PluginResolveResult& LastResult() const { return m_lastResult; }
        PluginPartHost& PartHost() { return m_partHost; }
        // The context of a loaded plugin, or null.
        PluginContext* FindContext(StringView id) const;
        // That context's plugin object, or null.
        PluginObject* GetPluginObject(StringView id) const;
        // That context's flag; 1 when the plugin has no context.
        u8 ContextFlag(StringView id) const;
        StringView TypeOwner(u64 typeId) const { return m_partHost.TypeOwner(typeId); }
        void TypesOf(StringView id, core::Array<u64>& out) const { m_partHost.TypesOf(id, out); }

    private:
        struct Accepted;

        WideString CheckDependencies(const PluginManifest& manifest, const core::Array<Accepted>& accepted,
                                     const PluginResolveResult& result) const;
        void RemoveContext(PluginContext* context);

        core::Allocator* m_allocator;
        core::SubsystemRegistry* m_subsystems;
        PluginHostKind m_hostKind;
        WideString m_engineVersion;
        WideString m_platform;
        PluginPartHost m_partHost;
        core::Array<PluginService> m_services;
        core::Array<PluginEntry> m_entries;
        core::Array<core::UniquePtr<PluginContext>> m_contexts;
        core::Array<WideString> m_loadedIds;
        PluginResolveResult m_lastResult;
    };
} // namespace plugins
