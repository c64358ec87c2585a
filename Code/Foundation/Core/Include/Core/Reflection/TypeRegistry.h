#pragma once
// The process-wide type and factory registries: records and create functions by type id, the owner
// of each type, and one add and one replace listener each (the plugin loader's hooks).

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/RTTI/TypeInfo.h"
#include "Core/RefCounted.h"
#include "Core/Threading/Thread.h"

#include <atomic>

namespace core
{
    // Owner id of the engine's own types: FNV-1a 64 of "Runtime".
    inline constexpr u64 kRuntimeOwnerId = HashFnv1a("Runtime", 7);

    // Called with the id of each newly registered type or factory.
    using RegistryAddListener = void (*)(void* user, u64 typeId);
    // Called when a different record is offered for a registered id (the registered one stays).
    using RegistryReplaceListener = void (*)(void* user, const TypeInfo* registered, const TypeInfo* offered);

    // Every registered type record by id, in registration order, with its owner.
    class TypeRegistry
    {
    public:
        // The registry, made on first use.
        static TypeRegistry& Get();

        // Adds type under its id; the first registration of an id wins (see the replace listener).
        void Register(TypeInfo* type, u64 ownerId);
        // Removes the id; an unknown id changes nothing.
        void Unregister(u64 typeId);
        TypeInfo* Find(u64 typeId) const;
        // Find by the id of nameSpace, "::" and name.
        TypeInfo* Find(const char* nameSpace, const char* name) const;
        // Find by the text a user or script wrote: the first registered type whose "displayName"
        // attribute is text ("Aim IK"), else the first whose name is text ("AimIkComponent"), else
        // null. Display names go first so that what editors show is what scripts may write.
        TypeInfo* FindByText(StringView text) const;
        // The registered record with type's id, else type itself.
        TypeInfo* Resolve(TypeInfo* type) const;
        // Every registered record, in registration order.
        const Array<TypeInfo*>& Types() const { return m_types; }
        // The recorded owner, or kRuntimeOwnerId.
        u64 OwnerOf(u64 typeId) const;
        // Counts successful registrations and unregistrations.
        u64 Version() const { return m_version.load(std::memory_order_acquire); }
        // Replace the one listener of each kind; (null, null) removes it. These are the registry's
        // add and replace hooks: there are no second names for them.
        void SetAddListener(RegistryAddListener listener, void* user);
        void SetReplaceListener(RegistryReplaceListener listener, void* user);

    private:
        TypeRegistry() = default;

        Mutex m_mutex;
        HashMap<u64, TypeInfo*> m_byId;
        RegistryAddListener m_addListener = nullptr;
        void* m_addUser = nullptr;
        RegistryReplaceListener m_replaceListener = nullptr;
        void* m_replaceUser = nullptr;
        Array<TypeInfo*> m_types;
        HashMap<u64, u64> m_owners;
        std::atomic<u64> m_version{0};
    };

    // Makes an instance of a registered type.
    using FactoryFunction = Ref<RefCounted> (*)();

    struct FactoryEntry
    {
        FactoryFunction create;
        const TypeInfo* type;
    };

    // Create functions by type id.
    class FactoryRegistry
    {
    public:
        static FactoryRegistry& Get();

        // Adds the factory; a present id keeps its entry (and reaches the replace listener).
        void Register(const TypeInfo* type, FactoryFunction create);
        // The create function's result, or null when no factory is registered.
        Ref<RefCounted> Create(u64 typeId) const;
        bool Has(u64 typeId) const;
        void Unregister(u64 typeId);
        void SetAddListener(RegistryAddListener listener, void* user);
        void SetReplaceListener(RegistryReplaceListener listener, void* user);

    private:
        FactoryRegistry() = default;

        Mutex m_mutex;
        HashMap<u64, FactoryEntry> m_factories;
        RegistryAddListener m_addListener = nullptr;
        void* m_addUser = nullptr;
        RegistryReplaceListener m_replaceListener = nullptr;
        void* m_replaceUser = nullptr;
    };
} // namespace core
