/*
 * Provides the lookups and the stored form of the records passed between the plugin registry, the
 * part host and the plugins. The searches return the first match or null, and
 * ProjectPluginEntry::Serialize defines how one plugin of the project list is written and read.
 */
#include "Plugins/PluginRecords.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Plugins/StoredArrays.h"
#include "Serialization/Serializer.h"

namespace plugins
{
    void* PluginContext::FindService(u64 typeId) const
    {
        for (const PluginService& service : services)
        {
            if (service.typeId == typeId)
                return service.service;
        }
        return nullptr;
    }

    // The same instance that the part host listens to, so types added through it are booked for
    // the part being registered.
    core::TypeRegistry& PluginTypeRegistry()
    {
        return core::TypeRegistry::Get();
    }

    core::FactoryRegistry& PluginFactoryRegistry()
    {
        return core::FactoryRegistry::Get();
    }

    const PluginPartDescriptor* PluginEntry::FindLinkedPart(PluginPartKind kind) const
    {
        for (usize i = 0; i < linkedParts.Size(); ++i)
        {
            // Each search runs the entry functions again up to the match, so they must tolerate
            // repeated calls. Null functions and null descriptors are passed over.
            const PluginPartDescriptor* descriptor = linkedParts[i] != nullptr ? linkedParts[i]() : nullptr;
            if (descriptor != nullptr && descriptor->kind == kind)
                return descriptor;
        }
        return nullptr;
    }

    const PluginPartLibrary* PluginEntry::FindLibrary(PluginPartKind kind) const
    {
        for (usize i = 0; i < libraries.Size(); ++i)
        {
            if (libraries[i].kind == kind)
                return &libraries[i];
        }
        return nullptr;
    }

    void ProjectPluginEntry::Serialize(core::Serializer& s)
    {
        s.Field("id", id);
        s.Field("path", path);
        VisitStringArray(s, "platforms", platforms);
        // The plugin's own settings: one opaque section, handed to its context as it stands.
        s.Key("settings");
        s.BeginObject();
        s.BeginSection();
        // Settings left from before must not mix with those being read; when writing they are the
        // data and have to stay.
        if (s.Mode() == core::SerializeMode::Read)
            settings.Clear();
        s.RawData(settings);
        s.EndSection();
        s.EndObject();
    }

    // A library must export its entry under exactly this name: id "lights" with the Engine kind
    // gives "PluginPart_lights_Engine".
    WideString MakePartEntryName(StringView id, PluginPartKind kind, core::Allocator* allocator)
    {
        WideString name(allocator);
        name.Append("PluginPart_");
        name.Append(id);
        name.Append("_");
        name.Append(PartKindName(kind));
        return name;
    }
} // namespace plugins
