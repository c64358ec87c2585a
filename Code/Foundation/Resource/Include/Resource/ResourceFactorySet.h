#pragma once
// Registration of the resource factories that the linked modules declare: static descriptors in
// named groups, the services their creators look up, and the application's set that creates the
// factories once, keeps them and registers them with a manager.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"

namespace core
{
    struct TypeInfo;
} // namespace core

namespace resource
{
    class ResourceFactory;
    class ResourceManager;
    class FactoryServices;

    // Static record from which one factory is made.
    struct ResourceFactoryDescriptor
    {
        const core::TypeInfo* (*productType)();
        const core::TypeInfo* (*sourceType)();
        // The service its creator looks up in FactoryServices, or null.
        const core::TypeInfo* (*serviceType)();
        // Makes the factory; empty when it cannot be made (for example, its service is missing).
        core::UniquePtr<ResourceFactory> (*Create)(core::Allocator* allocator, const FactoryServices& services);
        // Further source types by index, or null.
        const core::TypeInfo* (*extraSourceType)(u32 index);
        // 1 on the prefab factory's descriptor, 0 on all others.
        usize marker;
    };

    // A module's named group of factory descriptors (static).
    struct ResourceFactoryGroup
    {
        core::StringView name;
        // Registers the reflected types of the group's resource kinds, or null.
        void (*registerTypes)();
        core::Span<const ResourceFactoryDescriptor> factories;

        core::Span<const ResourceFactoryDescriptor> Factories() const { return factories; }
        // Calls registerTypes when it is set.
        void RunRegisterTypes() const;
    };

    // What factory creators may look up, by type id. Pointers are borrowed.
    class FactoryServices
    {
    public:
        virtual ~FactoryServices() = default;
        // The pointer of the first pair with that id, or null.
        virtual void* Find(u64 typeId) const;
        // Appends {typeId, service} when the service is not null.
        void Add(u64 typeId, void* service);

    private:
        struct Entry
        {
            u64 typeId;
            void* service;
        };
        core::Array<Entry> m_entries;
    };

    // The application's factories: created from the groups' descriptors, owned until Clear.
    class ResourceFactorySet
    {
    public:
        ResourceFactorySet() = default;
        // Clear.
        ~ResourceFactorySet();
        ResourceFactorySet(const ResourceFactorySet&) = delete;
        ResourceFactorySet& operator=(const ResourceFactorySet&) = delete;

        // Creates the factories still missing, the first descriptor of a product type winning;
        // descriptors whose creator gives nothing are remembered as pending.
        void AddModuleFactories(core::Span<const ResourceFactoryGroup* const> groups, core::Allocator* allocator,
                                const FactoryServices& services);
        // AddFactory of every owned factory, in creation order.
        void RegisterWith(ResourceManager& manager) const;
        bool HasFactoryFor(u64 typeId) const;
        // Destroys every factory and forgets the pending descriptors.
        void Clear();
        void RememberPending(const ResourceFactoryDescriptor* descriptor);
        void ForgetPending(const ResourceFactoryDescriptor* descriptor);
        core::Span<const ResourceFactoryDescriptor* const> PendingDescriptors() const { return m_pending.AsSpan(); }
        usize FactoryCount() const { return m_owned.Size(); }
        ResourceFactory* FactoryAt(usize index) const { return m_owned[index].Get(); }

    private:
        core::Array<core::UniquePtr<ResourceFactory>> m_owned;
        core::Array<const ResourceFactoryDescriptor*> m_pending;
    };
} // namespace resource
