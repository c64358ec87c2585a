/*
 * Keeps two process-wide registries keyed by type id: one for type records, one for functions that
 * create objects. In both, the first registration of an id stays, and a later one with a different
 * record is only reported to the replace listener. The type registry also keeps a list in
 * registration order, an owner per type and a version that moves when a type is added or removed.
 * Records are stored as pointers and stay the caller's property.
 */
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Reflection/Variant.h"

namespace core
{
    namespace
    {
        class MutexHold
        {
        public:
            // Locks for the length of a scope, so each early return in the functions below also
            // unlocks. Copying is deleted because a copy would unlock the same mutex twice.
            explicit MutexHold(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
            ~MutexHold() { m_mutex.Unlock(); }
            MutexHold(const MutexHold&) = delete;
            MutexHold& operator=(const MutexHold&) = delete;

        private:
            Mutex& m_mutex;
        };
    } // namespace

    TypeRegistry& TypeRegistry::Get()
    {
        static TypeRegistry registry;
        return registry;
    }

    void TypeRegistry::Register(TypeInfo* type, u64 ownerId)
    {
        if (!CORE_CHECK(type != nullptr))
            return;
        MutexHold hold(m_mutex);
        if (TypeInfo** stored = m_byId.Find(type->id))
        {
            // The stored record stays in place; the listener receives both and may act on the
            // difference. Registering the same record again is silent.
            if (*stored != type && m_replaceListener != nullptr)
                m_replaceListener(m_replaceUser, *stored, type);
            // A runtime registration takes the type over: one first added by a module loses its
            // owner entry, and OwnerOf then gives the runtime id. The reverse does not happen, so
            // a module cannot claim a type that is already present.
            if (ownerId == kRuntimeOwnerId)
                m_owners.Erase(type->id);
            return;
        }
        m_byId.Insert(type->id, type);
        m_types.PushBack(type);
        m_version.fetch_add(1, std::memory_order_acq_rel);
        if (ownerId != kRuntimeOwnerId)
            m_owners.InsertOrAssign(type->id, ownerId);
        // Called last, when the map, list, version and owner are all up to date, but still under
        // the lock.
        if (m_addListener != nullptr)
            m_addListener(m_addUser, type->id);
    }

    void TypeRegistry::Unregister(u64 typeId)
    {
        MutexHold hold(m_mutex);
        TypeInfo* const* stored = m_byId.Find(typeId);
        if (stored == nullptr)
            return;
        // Copied out before the erase, because stored points into the map and is not valid
        // afterwards.
        TypeInfo* type = *stored;
        m_byId.Erase(typeId);
        m_owners.Erase(typeId);
        m_version.fetch_add(1, std::memory_order_acq_rel);
        // By identity: no record is read, so records whose storage is already gone (a finished
        // scope's, an unloaded module's) can still be unregistered.
        for (usize i = 0; i < m_types.Size(); ++i)
        {
            if (m_types[i] == type)
            {
                m_types.RemoveAt(i);
                break;
            }
        }
    }

    TypeInfo* TypeRegistry::Find(u64 typeId) const
    {
        TypeInfo* const* stored = m_byId.Find(typeId);
        return stored != nullptr ? *stored : nullptr;
    }

    TypeInfo* TypeRegistry::Find(const char* nameSpace, const char* name) const
    {
        // The id is computed from the two names, so this succeeds only for a record registered
        // under that same id.
        return Find(TypeId(nameSpace, name));
    }

    // Searches in two passes, so a displayName on any type wins over a plain type name on any
    // other. Within a pass the earliest registered type wins, and the namespace plays no part.
    TypeInfo* TypeRegistry::FindByText(StringView text) const
    {
        for (TypeInfo* type : m_types)
        {
            for (u32 i = 0; i < type->attributeCount; ++i)
            {
                const Attribute& attribute = type->attributes[i];
                if (attribute.name == nullptr || StringView(attribute.name) != StringView("displayName"))
                    continue;
                // The attribute may hold either string form, so both are tried; a value of another
                // type is passed over.
                if (const WideString* shown = attribute.value.TryGet<WideString>())
                {
                    if (shown->View() == text)
                        return type;
                }
                else if (const char* const* shown = attribute.value.TryGet<const char*>())
                {
                    if (*shown != nullptr && StringView(*shown) == text)
                        return type;
                }
            }
        }
        for (TypeInfo* type : m_types)
        {
            if (type->name != nullptr && StringView(type->name) == text)
                return type;
        }
        return nullptr;
    }

    TypeInfo* TypeRegistry::Resolve(TypeInfo* type) const
    {
        if (type == nullptr)
            return nullptr;
        // Maps a record to the registered one with the same id, so duplicates of one type lead to
        // a single record. An unregistered type is returned as it came.
        TypeInfo* registered = Find(type->id);
        return registered != nullptr ? registered : type;
    }

    u64 TypeRegistry::OwnerOf(u64 typeId) const
    {
        const u64* owner = m_owners.Find(typeId);
        // A missing entry means runtime-owned, so an unknown id gives the same answer.
        return owner != nullptr ? *owner : kRuntimeOwnerId;
    }

    void TypeRegistry::SetAddListener(RegistryAddListener listener, void* user)
    {
        MutexHold hold(m_mutex);
        m_addListener = listener;
        m_addUser = user;
    }

    void TypeRegistry::SetReplaceListener(RegistryReplaceListener listener, void* user)
    {
        MutexHold hold(m_mutex);
        m_replaceListener = listener;
        m_replaceUser = user;
    }

    FactoryRegistry& FactoryRegistry::Get()
    {
        static FactoryRegistry registry;
        return registry;
    }

    void FactoryRegistry::Register(const TypeInfo* type, FactoryFunction create)
    {
        if (!CORE_CHECK(type != nullptr))
            return;
        MutexHold hold(m_mutex);
        if (FactoryEntry* stored = m_factories.Find(type->id))
        {
            // The first create function stays in use even when the new record differs.
            if (stored->type != type && m_replaceListener != nullptr)
                m_replaceListener(m_replaceUser, stored->type, type);
            return;
        }
        m_factories.Insert(type->id, FactoryEntry{create, type});
        if (m_addListener != nullptr)
            m_addListener(m_addUser, type->id);
    }

    Ref<RefCounted> FactoryRegistry::Create(u64 typeId) const
    {
        const FactoryEntry* entry = m_factories.Find(typeId);
        // An unknown id and an entry with a null function both give an empty Ref, so Has can be
        // true while Create still returns nothing.
        if (entry == nullptr || entry->create == nullptr)
            return Ref<RefCounted>();
        return entry->create();
    }

    bool FactoryRegistry::Has(u64 typeId) const { return m_factories.Contains(typeId); }

    void FactoryRegistry::Unregister(u64 typeId)
    {
        MutexHold hold(m_mutex);
        m_factories.Erase(typeId);
    }

    void FactoryRegistry::SetAddListener(RegistryAddListener listener, void* user)
    {
        MutexHold hold(m_mutex);
        m_addListener = listener;
        m_addUser = user;
    }

    void FactoryRegistry::SetReplaceListener(RegistryReplaceListener listener, void* user)
    {
        MutexHold hold(m_mutex);
        m_replaceListener = listener;
        m_replaceUser = user;
    }
} // namespace core
