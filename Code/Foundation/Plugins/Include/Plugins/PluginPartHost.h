#pragma once
// The part host: holds the loaded plugin parts and books everything each part registers (types,
// factories and the items of the host program's registration recorders) so that a part can be
// taken out again exactly, newest first.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Plugins/PluginRecords.h"

namespace core
{
    struct TypeInfo;
}

namespace plugins
{
    // A registry of the host program that plugins may add to and that books what they add.
    class PluginRegistrationRecorder
    {
    public:
        virtual ~PluginRegistrationRecorder() = default;
        // From now on every item added is also appended, as its 64-bit key, to items.
        virtual void BeginRecording(core::Array<u64>* items) = 0;
        // Stops booking.
        virtual void EndRecording() = 0;
        // Removes that item from the registry.
        virtual void Undo(u64 item) = 0;
    };

    // One loaded part and what it booked.
    struct LoadedPluginPart
    {
        const PluginPartDescriptor* descriptor = nullptr;
        PluginContext* context = nullptr;            // not owned
        void* library = nullptr;                     // owned; null for a linked part
        core::Array<u64> typeIds;                    // types the part added, in order
        core::Array<u64> factoryIds;                 // factories the part added, in order
        core::Array<core::Array<u64>> recorded;      // per recorder (same index), the items it booked
    };

    // What activating a part gives: its descriptor, or an error text.
    struct PartActivation
    {
        const PluginPartDescriptor* descriptor = nullptr;
        WideString error;

        bool Ok() const { return descriptor != nullptr; }
    };

    // The dynamic-library calls the host makes (the platform's by default).
    struct PluginLibraryCalls
    {
        void* (*load)(const char* path);
        void* (*find)(void* library, const char* name);
        void (*unload)(void* library);
    };

    class PluginPartHost
    {
    public:
        PluginPartHost();
        // Unloads every part, freeing the libraries.
        ~PluginPartHost();
        PluginPartHost(const PluginPartHost&) = delete;
        PluginPartHost& operator=(const PluginPartHost&) = delete;

        // The folder part libraries are loaded from: relative library paths resolve against it, and
        // a library whose real path lies outside it is refused. Empty: every library is refused.
        void SetLibraryFolder(StringView folder);
        // Replaces the dynamic-library calls (null entries keep the platform's).
        void SetLibraryCalls(const PluginLibraryCalls& calls);

        // Appends a recorder (not owned); null is ignored. Added while no plugin is loaded.
        void AddRecorder(PluginRegistrationRecorder* recorder);
        // Withdraws every item the recorder booked for the held parts (newest part first, each
        // part's items last first), then forgets the recorder. Unknown recorders change nothing.
        void RemoveRecorder(PluginRegistrationRecorder* recorder);

        // Activates a part compiled into the build.
        PartActivation RegisterLinkedPart(const PluginPartDescriptor* descriptor, PluginContext* context);
        // Loads the library at path (inside the library folder), looks up entryName and activates
        // the part it gives; the library is freed on any failure.
        PartActivation LoadLibraryPart(StringView path, StringView entryName, PluginContext* context);
        // Registers the part while booking what it adds; a part whose types collide is undone and
        // destroyed (its library freed) and the collision text returned. Takes the part over.
        PartActivation Activate(LoadedPluginPart&& part);
        // Withdraws everything booked for the part: recorder items, then factories, then types,
        // each newest first.
        void Undo(LoadedPluginPart& part);
        // Unloads the newest parts until mark remain: Unregister, Undo, then destruction (with
        // freeLibraries false the libraries stay loaded for the rest of the process).
        void UnloadFrom(usize mark, bool freeLibraries);
        // UnloadFrom(0, freeLibraries).
        void UnloadAll(bool freeLibraries);

        usize PartCount() const { return m_parts.Size(); }
        // The id of the plugin whose part booked that type id (first part in activation order), or empty.
        StringView TypeOwner(u64 typeId) const;
        // Appends the booked type ids of every part of that plugin, parts in activation order.
        void TypesOf(StringView pluginId, core::Array<u64>& out) const;

    private:
        struct Booking;

        WideString CollisionText(const LoadedPluginPart& part, const core::TypeInfo* held, const core::TypeInfo* offered,
                                 u8 registry) const;
        void Destroy(LoadedPluginPart& part, bool freeLibrary);
        bool ResolveLibraryPath(StringView path, WideString& canonical) const;

        core::Array<LoadedPluginPart> m_parts;
        core::Array<PluginRegistrationRecorder*> m_recorders; // a removed recorder leaves a null slot
        WideString m_libraryFolder;
        PluginLibraryCalls m_calls;
    };
} // namespace plugins
