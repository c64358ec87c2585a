#pragma once
// Template bodies of ResourceRef and its descriptor; included by Resource/ResourceRef.h only.

#include "Core/Object.h"

namespace resource
{
    namespace detail
    {
        // The handle for the id through the manager, or null for a nil id.
        core::Ref<ResourceHandle> ResolveHandle(ResourceManager& manager, const core::TypeInfo& type, const core::Guid& id);
        // Moves the id through the serializer; true when a read changed it.
        bool SerializeId(core::ISerializer& serializer, core::Guid& id);
        // The first entry of every descriptor: every ResourceRef keeps its id first.
        core::Guid* GuidOfReference(void* member, const core::TypeInfo* type, const core::ResourceRefInfo* info);
        core::Guid* GuidAddress(void* reference);
        void CopyGuid(void* reference, const core::Guid* source);
    } // namespace detail

    template <class T>
    void ResourceRef<T>::SetId(const core::Guid& id)
    {
        if (id == m_id)
            return;
        m_id = id;
        Release();
    }

    template <class T>
    void ResourceRef<T>::Resolve(ResourceManager& manager)
    {
        // The new handle is stored before the previous one goes.
        core::Ref<ResourceHandle> resolved = detail::ResolveHandle(manager, *core::TypeInfoOf<T>(), m_id);
        m_handle = std::move(resolved);
    }

    template <class T>
    T* ResourceRef<T>::Get() const
    {
        if (m_object)
            return m_object.Get();
        if (!m_handle)
            return nullptr;
        return core::Cast<T>(m_handle->Instance());
    }

    template <class T>
    bool ResourceRef<T>::IsUnresolved() const
    {
        return !m_id.IsNil() && !m_object && Get() == nullptr;
    }

    template <class T>
    void ResourceRef<T>::Release()
    {
        m_handle.Reset();
        m_object.Reset();
    }

    template <class T>
    void ResourceRef<T>::Serialize(core::ISerializer& serializer)
    {
        if (detail::SerializeId(serializer, m_id))
            Release();
    }
} // namespace resource
