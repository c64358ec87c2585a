/*
 * Turns the descriptors of module factory groups into factories, skipping product types already
 * covered, and owns the results. A descriptor whose creation yields nothing is kept as pending,
 * and a later AddModuleFactories call with its group tries it again. RegisterWith gives the
 * manager plain pointers, so the manager must be finished with them before Clear or the destructor
 * runs.
 */
#include "Resource/ResourceFactorySet.h"

#include "Core/RTTI/TypeInfo.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"

namespace resource
{
    void ResourceFactoryGroup::RunRegisterTypes() const
    {
        if (registerTypes != nullptr)
            registerTypes();
    }

    // Scans in insertion order, so if a type id was added twice the first service wins.
    void* FactoryServices::Find(u64 typeId) const
    {
        for (const Entry& entry : m_entries)
        {
            if (entry.typeId == typeId)
                return entry.service;
        }
        return nullptr;
    }

    // Null services are dropped here, so a null from Find means that no service is present under
    // that id.
    void FactoryServices::Add(u64 typeId, void* service)
    {
        if (service != nullptr)
            m_entries.PushBack(Entry{typeId, service});
    }

    ResourceFactorySet::~ResourceFactorySet() { Clear(); }

    void ResourceFactorySet::AddModuleFactories(core::Span<const ResourceFactoryGroup* const> groups,
                                                core::Allocator* allocator, const FactoryServices& services)
    {
        for (const ResourceFactoryGroup* group : groups)
        {
            if (group == nullptr)
                continue;
            for (const ResourceFactoryDescriptor& descriptor : group->Factories())
            {
                const core::TypeInfo* product = descriptor.productType != nullptr ? descriptor.productType() : nullptr;
                // The first factory for a product wins; a later descriptor for the same product is
                // skipped and no longer counts as pending.
                if (product == nullptr || HasFactoryFor(product->id))
                {
                    ForgetPending(&descriptor);
                    continue;
                }
                core::UniquePtr<ResourceFactory> factory;
                if (descriptor.Create != nullptr)
                    factory = descriptor.Create(allocator, services);
                if (!factory)
                {
                    // Only the descriptor's address is kept, so the descriptor must stay in place
                    // while it is pending.
                    RememberPending(&descriptor);
                    continue;
                }
                ForgetPending(&descriptor);
                if (m_owned.Capacity() == 0)
                    m_owned.Reserve(8);
                m_owned.PushBack(std::move(factory));
            }
        }
    }

    void ResourceFactorySet::RegisterWith(ResourceManager& manager) const
    {
        for (const core::UniquePtr<ResourceFactory>& factory : m_owned)
            manager.AddFactory(factory.Get());
    }

    // Compares against the product type each created factory reports, not against the descriptor
    // it came from.
    bool ResourceFactorySet::HasFactoryFor(u64 typeId) const
    {
        for (const core::UniquePtr<ResourceFactory>& factory : m_owned)
        {
            const core::TypeInfo* product = factory->ProductType();
            if (product != nullptr && product->id == typeId)
                return true;
        }
        return false;
    }

    void ResourceFactorySet::Clear()
    {
        // Destroys the factories one by one in the order they were made, before the array itself
        // is emptied.
        for (core::UniquePtr<ResourceFactory>& factory : m_owned)
            factory.Reset();
        m_owned.Clear();
        m_pending.Clear();
    }

    void ResourceFactorySet::RememberPending(const ResourceFactoryDescriptor* descriptor)
    {
        for (const ResourceFactoryDescriptor* known : m_pending)
        {
            if (known == descriptor)
                return;
        }
        m_pending.PushBack(descriptor);
    }

    void ResourceFactorySet::ForgetPending(const ResourceFactoryDescriptor* descriptor)
    {
        for (usize i = 0; i < m_pending.Size(); ++i)
        {
            if (m_pending[i] == descriptor)
            {
                m_pending.RemoveAt(i);
                return;
            }
        }
    }
} // namespace resource
