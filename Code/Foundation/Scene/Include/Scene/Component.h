#pragma once
// Component storages. ComponentStorage<> is the interface: a SceneSystem that holds the components
// of one type in one scene. ComponentStorage<T> is its common implementation, which each module
// instantiates once per component type it defines (with its own name and, where needed, hooks):
// the components densely packed, found by entity through a direct index and a generation check,
// removed by swapping with the last, started at the beginning of the frame after they were added.
// A record type with `static constexpr bool kCountsWrites = true` has its storage count every call
// that may change a record or the storage's order (Writes()): a finding about the records holds
// while the count stands, which lets a reader skip reading them again.
//
// Storage hooks also run for scene documents: writing a prefab instance record as XML reads each
// changed component into a temporary top-level entity "__op_write" to write its fields, and
// reading one fills a temporary "__op_read" to take its binary form. Each is made once per record,
// its component removed again after each op, and queued for destruction when the record is done
// (destroyed at once unless the scene is in the middle of an update), so OnComponentAdded and
// OnComponentRemoved see these entities come and go.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Scene/Detail/SparseIndex.h"
#include "Scene/SceneSystem.h"
#include "Serialization/Serializer.h"

#include <type_traits>
#include <utility>

namespace scene
{
    template <class T = void>
    class ComponentStorage;

    // The storage interface: the scene-system operations first, then eighteen of its own.
    template <>
    class ComponentStorage<void> : public SceneSystem
    {
    public:
        ComponentStorage<void>* AsComponentStorage() override { return this; }
        // A destroyed entity loses its component at once.
        void OnEntityDestroyed(EntityHandle entity) override { Remove(entity); }

        // Whether the entity holds a component that is not pending removal.
        virtual bool Has(EntityHandle entity) = 0;
        // Removes the entity's component now (pending or not); nothing when it has none.
        virtual void Remove(EntityHandle entity) = 0;
        // Marks the component for removal at the next flush; false when the entity has none.
        virtual bool MarkPendingRemove(EntityHandle entity) = 0;
        // Removes every component marked for removal, in marking order.
        virtual void FlushPendingRemovals() = 0;
        // Starts the components added since the last call (OnComponentStart).
        virtual void FlushAdded() {}
        // Number of stored components (pending removals included).
        virtual u32 Count() = 0;
        // The component record's type.
        virtual const core::TypeInfo* ComponentType() = 0;
        // The entities holding a component, in storage order.
        virtual core::Span<const EntityHandle> Components() = 0;
        // The entities whose components are pending removal, in marking order (none by default).
        virtual core::Span<const EntityHandle> PendingRemovals() { return {}; }
        // {component, its type}, or {null, null} when the entity has none.
        virtual core::ObjectRef GetComponent(EntityHandle entity)
        {
            static_cast<void>(entity);
            return core::ObjectRef();
        }
        // Adds a default component unless the entity has one; true when added.
        virtual bool AddDefault(EntityHandle entity)
        {
            static_cast<void>(entity);
            return false;
        }
        // Whether documents write and look up this storage.
        virtual bool IsSaved() { return false; }
        // The storage name documents use ("physics.RigidBody", "mesh" ...).
        virtual core::StringView Name() { return core::StringView(); }
        // Writes or reads the entity's component (nothing when it has none).
        virtual void SerializeComponent(core::Serializer& serializer, EntityHandle entity)
        {
            static_cast<void>(serializer);
            static_cast<void>(entity);
        }
        // Reads into the entity's component, adding it when absent.
        virtual void DeserializeComponent(core::Serializer& serializer, EntityHandle entity)
        {
            static_cast<void>(serializer);
            static_cast<void>(entity);
        }
        // The entity's component alone in binary form (the component blob), replacing out.
        void WriteComponentBlob(EntityHandle entity, core::Array<u8>& out);
        // Reads a component blob into the entity's component, adding it when absent. False when
        // the bytes do not read cleanly (data versions that do not fit the type, or malformed
        // bytes): the component is then left as it was, and removed again when this call added it.
        bool ReadComponentBlob(EntityHandle entity, core::Span<const u8> bytes);
        // DeserializeComponent, all or nothing: false when the serializer is not Ok afterwards, and
        // the component is then left as it was (removed again when this call added it).
        bool DeserializeComponentWhole(core::Serializer& serializer, EntityHandle entity);
        // Hook: a component was added (its default values are in place).
        virtual void OnComponentAdded(void* component, EntityHandle entity)
        {
            static_cast<void>(component);
            static_cast<void>(entity);
        }
        // Hook: an added component starts, at the beginning of the next scene update.
        virtual void OnComponentStart(void* component, EntityHandle entity)
        {
            static_cast<void>(component);
            static_cast<void>(entity);
        }
        // Hook: a component was taken out of the storage; it is destroyed after the hook.
        virtual void OnComponentRemoved(void* component, EntityHandle entity)
        {
            static_cast<void>(component);
            static_cast<void>(entity);
        }
    };

    // The common implementation for the component record T (default-constructible, movable).
    template <class T>
    class ComponentStorage : public ComponentStorage<void>
    {
    public:
        static constexpr u32 kNone = 0xFFFFFFFFu;
        static constexpr bool kCountsWrites = requires { requires T::kCountsWrites; };

        // The storage under its document name.
        explicit ComponentStorage(core::StringView name = core::StringView()) : m_name(name) {}

        // Dense position of the entity's record (pending removals included), or kNone.
        u32 IndexOf(EntityHandle entity) const
        {
            u32 position = m_index.Find(entity.index);
            if (position == kNone || !(m_entities.Data()[position] == entity))
                return kNone;
            return position;
        }
        // Dense position of the entity's record, kNone while it is pending removal.
        u32 Find(EntityHandle entity) const
        {
            u32 position = IndexOf(entity);
            if (position == kNone || IsPendingRemoval(entity))
                return kNone;
            return position;
        }
        // The entity's component, or null.
        T* Get(EntityHandle entity)
        {
            NoteWrite();
            u32 position = Find(entity);
            return position == kNone ? nullptr : &m_components[position];
        }
        // Adds a default component and returns it; a pending removal is cancelled instead and the
        // old record returned. A second add for the same entity is a programming error.
        T& Add(EntityHandle entity)
        {
            NoteWrite();
            if (!m_pendingRemovals.IsEmpty() && CancelPendingRemove(entity))
                return m_components[IndexOf(entity)];
            if (!CORE_CHECK(!HasComponent(entity)))
                return m_components[IndexOf(entity)];
            u32 position = static_cast<u32>(m_components.Size());
            T& component = m_components.EmplaceBack();
            m_entities.PushBack(entity);
            m_index.Set(entity.index, position);
            m_added.PushBack(entity);
            OnComponentAdded(&component, entity);
            return m_components[position];
        }
        // Takes the entity off the pending removals; true when it was there.
        bool CancelPendingRemove(EntityHandle entity)
        {
            NoteWrite();
            for (usize i = 0; i < m_pendingRemovals.Size(); ++i)
            {
                if (m_pendingRemovals[i] == entity)
                {
                    m_pendingRemovals.RemoveAt(i);
                    return true;
                }
            }
            return false;
        }
        // Calls f(T&, EntityHandle) for every component in dense order, skipping pending removals.
        template <class F>
        void ForEach(F&& f)
        {
            NoteWrite();
            usize count = m_components.Size();
            T* components = m_components.Data();
            const EntityHandle* entities = m_entities.Data();
            if (m_pendingRemovals.IsEmpty())
            {
                for (usize i = 0; i < count; ++i)
                    f(components[i], entities[i]);
                return;
            }
            for (usize i = 0; i < count; ++i)
            {
                if (!IsPendingRemoval(entities[i]))
                    f(components[i], entities[i]);
            }
        }
        // The dense component array (pending removals included), parallel to Components().
        core::Span<T> Dense()
        {
            NoteWrite();
            return m_components.AsSpan();
        }
        // The calls so far that may have changed a record or the storage's order (counted only
        // when T asks for it, 0 otherwise). A pointer or span such a call gave is written through
        // before the count is next read: a write through one kept longer is not counted.
        u64 Writes() const
        {
            if constexpr (kCountsWrites)
                return m_writes.count;
            else
                return 0;
        }

        bool Has(EntityHandle entity) override { return Find(entity) != kNone; }
        void Remove(EntityHandle entity) override
        {
            u32 position = IndexOf(entity);
            if (position == kNone)
                return;
            NoteWrite();
            if (!m_pendingRemovals.IsEmpty())
                CancelPendingRemove(entity);
            T removed(std::move(m_components[position]));
            u32 last = static_cast<u32>(m_components.Size() - 1);
            if (position != last)
            {
                m_components[position] = std::move(m_components[last]);
                m_entities[position] = m_entities[last];
                m_index.Set(m_entities[position].index, position);
            }
            m_components.PopBack();
            m_entities.PopBack();
            m_index.Erase(entity.index);
            OnComponentRemoved(&removed, entity);
        }
        bool MarkPendingRemove(EntityHandle entity) override
        {
            if (IndexOf(entity) == kNone)
                return false;
            NoteWrite();
            if (!IsPendingRemoval(entity))
                m_pendingRemovals.PushBack(entity);
            return true;
        }
        void FlushPendingRemovals() override
        {
            core::Array<EntityHandle> pending(std::move(m_pendingRemovals));
            for (EntityHandle entity : pending)
                Remove(entity);
        }
        // Moves the list out first, so that components a start hook adds start next frame.
        void FlushAdded() override
        {
            if (m_added.IsEmpty())
                return;
            NoteWrite();
            core::Array<EntityHandle> added(std::move(m_added));
            for (EntityHandle entity : added)
            {
                u32 position = Find(entity);
                if (position != kNone)
                    OnComponentStart(&m_components[position], entity);
            }
        }
        u32 Count() override { return static_cast<u32>(m_components.Size()); }
        const core::TypeInfo* ComponentType() override { return core::TypeInfoOf<T>(); }
        core::Span<const EntityHandle> Components() override { return m_entities.AsSpan(); }
        core::Span<const EntityHandle> PendingRemovals() override { return m_pendingRemovals.AsSpan(); }
        core::ObjectRef GetComponent(EntityHandle entity) override
        {
            T* component = Get(entity);
            return component == nullptr ? core::ObjectRef() : core::ObjectRef(component, core::TypeInfoOf<T>());
        }
        bool AddDefault(EntityHandle entity) override
        {
            if (Has(entity))
                return false;
            Add(entity);
            return true;
        }
        core::StringView Name() override { return m_name; }
        void SerializeComponent(core::Serializer& serializer, EntityHandle entity) override
        {
            if (T* component = Get(entity))
                SerializeRecord(serializer, *component);
        }
        void DeserializeComponent(core::Serializer& serializer, EntityHandle entity) override
        {
            T* component = Get(entity);
            SerializeRecord(serializer, component != nullptr ? *component : Add(entity));
        }

    protected:
        core::Array<T> m_components;
        core::Array<EntityHandle> m_entities;
        // Entity index -> dense position.
        detail::SparseIndex m_index;
        core::Array<EntityHandle> m_added;
        core::Array<EntityHandle> m_pendingRemovals;
        core::WideString m_name;

        // Counts a call that may change a record or the order (a derived storage's own doors too).
        void NoteWrite()
        {
            if constexpr (kCountsWrites)
                ++m_writes.count;
        }

    private:
        // The count, taking no room in a storage that does not keep it.
        struct WriteCount
        {
            u64 count = 0;
        };
        struct NoWriteCount
        {
        };
        [[no_unique_address]] std::conditional_t<kCountsWrites, WriteCount, NoWriteCount> m_writes;
        bool HasComponent(EntityHandle entity) const { return IndexOf(entity) != kNone; }
        bool IsPendingRemoval(EntityHandle entity) const
        {
            for (EntityHandle pending : m_pendingRemovals)
            {
                if (pending == entity)
                    return true;
            }
            return false;
        }
        // The data versions of T, then T's own visitor (a member Serialize(Serializer&)) when it has one.
        static void SerializeRecord(core::Serializer& serializer, T& component)
        {
            serializer.DataVersions(*core::TypeInfoOf<T>());
            if constexpr (requires { component.Serialize(serializer); })
                component.Serialize(serializer);
            serializer.PopDataVersions();
        }
    };
} // namespace scene
