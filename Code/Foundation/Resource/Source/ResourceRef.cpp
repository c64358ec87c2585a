/*
 * Connects typed resource references to the manager and to reflection. A reference is handled
 * through the id at its start, which lets untyped code resolve, serialize, copy and collect ids
 * without knowing the product type. ResourceRefDescriptorOf decides which reflected types qualify,
 * and CollectResourceIds relies on it.
 */
#include "Resource/ResourceRef.h"

#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceManager.h"
#include "Serialization/Serializer.h"

namespace resource
{
    namespace detail
    {
        // A nil id gives an empty reference without asking the manager, so unset references cause
        // no warning.
        core::Ref<ResourceHandle> ResolveHandle(ResourceManager& manager, const core::TypeInfo& type, const core::Guid& id)
        {
            if (id.IsNil())
                return core::Ref<ResourceHandle>();
            return manager.AsyncLoads() ? manager.LoadAsync(type, id) : manager.Load(type, id);
        }

        // Returns true only if the id was changed outside write mode: reading B over A gives true,
        // reading A over A gives false.
        bool SerializeId(core::ISerializer& serializer, core::Guid& id)
        {
            core::Guid previous = id;
            serializer.Guid(id);
            return serializer.Mode() != core::SerializeMode::Write && !(previous == id);
        }

        // Every ResourceRef<T> keeps its id as its first member.
        core::Guid* GuidAddress(void* reference) { return static_cast<core::Guid*>(reference); }

        // Its address also serves as a mark: ResourceRefDescriptorOf accepts only types whose
        // GuidOf points here.
        core::Guid* GuidOfReference(void* member, const core::TypeInfo*, const core::ResourceRefInfo*)
        {
            return member != nullptr ? GuidAddress(member) : nullptr;
        }

        void CopyGuid(void* reference, const core::Guid* source)
        {
            if (reference != nullptr && source != nullptr)
                *GuidAddress(reference) = *source;
        }
    } // namespace detail

    const ResourceRefDescriptor* ResourceRefDescriptorOf(const core::TypeInfo* type)
    {
        // The GuidOf comparison must come before the cast below, as it is what shows that the info
        // really is a ResourceRefDescriptor.
        if (type == nullptr || type->resourceRef == nullptr || !type->resourceRef->isResourceRef ||
            type->resourceRef->GuidOf != &detail::GuidOfReference)
            return nullptr;
        return static_cast<const ResourceRefDescriptor*>(type->resourceRef);
    }

    // Walks from the given type up through its bases. Only properties that are themselves
    // references count; nothing inside other properties is searched.
    void CollectResourceIds(const core::TypeInfo& type, void* object, core::Array<core::Guid>& ids)
    {
        for (const core::TypeInfo* level = &type; level != nullptr; level = level->base)
        {
            for (u32 i = 0; i < level->propertyCount; ++i)
            {
                const core::PropertyInfo& property = core::PropertyAt(*level, i);
                const ResourceRefDescriptor* descriptor = ResourceRefDescriptorOf(property.type);
                if (descriptor == nullptr || !descriptor->collect || property.Address == nullptr)
                    continue;
                // The object is passed with its full type even when the property belongs to a base
                // level.
                const core::Guid* id =
                    descriptor->GuidOf(property.Address(core::ObjectRef(object, &type)), property.type, descriptor);
                if (id == nullptr || id->IsNil())
                    continue;
                // The ids array is not cleared first, so ids the caller already had in it are not
                // added again either.
                bool present = false;
                for (const core::Guid& known : ids)
                    present = present || known == *id;
                if (!present)
                    ids.PushBack(*id);
            }
        }
    }
} // namespace resource
