#pragma once
// A component's typed reference to a resource: {id, the manager's handle, a directly set object},
// and the descriptor its type record carries so that reflection can find and clear references.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/RTTI/TypeInfo.h"
#include "Resource/ResourceHandle.h"

namespace core
{
    class ISerializer;
} // namespace core

namespace resource
{
    class ResourceManager;

    // A reference to a T by content id. Copies share the handle and the object; only the id is
    // meaningful outside a running manager.
    template <class T>
    class ResourceRef
    {
    public:
        ResourceRef() = default;
        explicit ResourceRef(const core::Guid& id) : m_id(id) {}

        const core::Guid& Id() const { return m_id; }
        // Replaces the id; a different id drops the handle and the object.
        void SetId(const core::Guid& id);
        // Replaces the id only: the handle and the object stay until the next Resolve.
        void ReplaceIdKeepingReferences(const core::Guid& id) { m_id = id; }
        ResourceHandle* Handle() const { return m_handle.Get(); }
        // The directly attached instance, which wins over the handle's.
        T* Object() const { return m_object.Get(); }
        void SetObject(core::Ref<T> object) { m_object = std::move(object); }

        // Asks the manager for the handle of the id (LoadAsync when it loads asynchronously); a nil
        // id only releases the handle.
        void Resolve(ResourceManager& manager);
        // Takes a handle the caller got from the manager for this id (a synchronous load, say),
        // releasing the previous handle and the directly set object.
        void Adopt(core::Ref<ResourceHandle> handle)
        {
            m_handle = std::move(handle);
            m_object.Reset();
        }
        // The object, else the handle's instance when it is a T; null otherwise.
        T* Get() const;
        // True when the id is set but no T is reachable.
        bool IsUnresolved() const;
        // Releases the handle and the object, keeping the id.
        void Release();
        // Reads or writes the id as a plain Guid; a read that changes it drops handle and object.
        void Serialize(core::ISerializer& serializer);

    private:
        core::Guid m_id;
        core::Ref<ResourceHandle> m_handle;
        core::Ref<T> m_object;
    };

    // What the type record of every ResourceRef<T> carries: where the id is, how to set it, how to
    // drop the counted members, which resource type, and whether storages collect the id.
    struct ResourceRefDescriptor : core::ResourceRefInfo
    {
        core::Guid* (*GuidAddress)(void* reference);
        void (*CopyGuid)(void* reference, const core::Guid* source);
        void (*ReleaseReferences)(void* reference);
        const core::TypeInfo* (*ResourceType)();
        bool collect;
    };

    // The descriptor of a type record when it is a resource reference of this module, else null.
    const ResourceRefDescriptor* ResourceRefDescriptorOf(const core::TypeInfo* type);
    // Appends the distinct non-nil ids of the object's resource-reference properties whose
    // descriptor is marked for collection (the type's bases included).
    void CollectResourceIds(const core::TypeInfo& type, void* object, core::Array<core::Guid>& ids);
} // namespace resource

#include "Resource/detail/ResourceRefImpl.h"
