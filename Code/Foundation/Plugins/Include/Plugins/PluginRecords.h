#pragma once
// The records the plugin registry, the part host and the project settings share: host services,
// part descriptors and entry functions, plugin contexts, known plugins and project list entries.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Plugins/PluginManifest.h"

namespace core
{
    class Serializer;
    class SubsystemRegistry;
    class TypeRegistry;
    class FactoryRegistry;
} // namespace core

namespace plugins
{
    struct PluginContext;

    // One service a host offers to plugins: the id of its reflected interface type and the service.
    struct PluginService
    {
        u64 typeId = 0;
        void* service = nullptr;
    };

    // What a part's entry function gives: static data of the part's own code, never freed by the engine.
    struct PluginPartDescriptor
    {
        const char* pluginId;                   // the plugin the part belongs to
        PluginPartKind kind;                    // which part this is
        void (*Register)(PluginContext* context);   // adds everything the part brings; required
        void (*Unregister)(PluginContext* context); // optional; runs before the registrations are undone
    };

    // A part's entry: no arguments, the part's descriptor (the same one on every call) or null.
    using PluginPartEntry = const PluginPartDescriptor* (*)();

    // The object a plugin may keep in its context; destroyed with the context.
    class PluginObject
    {
    public:
        virtual ~PluginObject() = default;
    };

    // One per loaded plugin, owned by the registry; every part of the plugin receives it.
    struct PluginContext
    {
        PluginHostKind hostKind = PluginHostKind::Player;
        core::SubsystemRegistry* subsystems = nullptr;       // the engine's subsystem registry, not owned
        WideString id;                                       // the plugin's id
        core::Span<const PluginService> services;            // the registry's service table
        core::Array<u8> settings;                            // the project entry's settings section
        core::UniquePtr<PluginObject> pluginObject;          // set by the plugin's own code
        u8 flag = 1;                                         // 1 once made
        core::Allocator* allocator = nullptr;                // the registry's allocator

        PluginHostKind HostKind() const { return hostKind; }
        core::SubsystemRegistry* Subsystems() const { return subsystems; }
        StringView Id() const { return id.View(); }
        PluginObject* Object() const { return pluginObject.Get(); }
        u8 Flag() const { return flag; }
        core::Allocator* GetAllocator() const { return allocator; }
        // The service offered under that type id, or null.
        void* FindService(u64 typeId) const;
    };

    // The process-wide registries a part registers into (the host's, across the library boundary).
    core::TypeRegistry& PluginTypeRegistry();
    core::FactoryRegistry& PluginFactoryRegistry();

    // A dynamic library that holds one part of a plugin.
    struct PluginPartLibrary
    {
        PluginPartKind kind = PluginPartKind::Engine;
        WideString path;
    };

    // One known plugin: its manifest, the part entries compiled into the build, its part libraries.
    struct PluginEntry
    {
        core::Ref<PluginManifest> manifest;
        core::Array<PluginPartEntry> linkedParts;
        core::Array<PluginPartLibrary> libraries;

        // The first non-null descriptor of that kind from the linked entries, in order, or null.
        const PluginPartDescriptor* FindLinkedPart(PluginPartKind kind) const;
        // The first library of that kind, or null.
        const PluginPartLibrary* FindLibrary(PluginPartKind kind) const;
    };

    // What a build that links a plugin supplies: its manifest text and its part entries.
    struct LinkedPluginManifest
    {
        const char* manifestXml;       // NUL-terminated
        const PluginPartEntry* entries;
        usize entryCount;
    };

    // One element of a project's plugin list: the plugin to enable, its folder relative to the
    // project folder, the platforms it is enabled on (all when empty) and its opaque settings.
    struct ProjectPluginEntry
    {
        WideString id;
        WideString path;
        core::Array<WideString> platforms;
        core::Array<u8> settings;

        // Reads or writes "id", "path", "platforms" and the "settings" section, in that order.
        void Serialize(core::Serializer& serializer);
    };

    // "PluginPart_" + id + "_" + the kind's name, on allocator.
    WideString MakePartEntryName(StringView id, PluginPartKind kind, core::Allocator* allocator);
} // namespace plugins
