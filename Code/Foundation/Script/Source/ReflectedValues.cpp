/*
 * Moves values between reflected properties and script-facing Variants. Reading hands out a
 * reference into the owner where the property can be changed in place and a value from the getter
 * otherwise, writing goes through the setter with a direct copy as a narrow second try, and
 * detaching turns a reference into a value of its own. Type identity is compared by pointer or by
 * id.
 */
#include "Script/ReflectedValues.h"

#include "Core/Object.h"

#include <cstring>

namespace script
{
    namespace
    {
        // Climbs the base chain and accepts a match by id as well as by address, so two records
        // for the same type count as equal. A null type gives false.
        bool DerivesFromObject(const core::TypeInfo* type)
        {
            const core::TypeInfo* object = core::TypeInfoOf<core::Object>();
            for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            {
                if (object != nullptr && (walk == object || walk->id == object->id))
                    return true;
            }
            return false;
        }

        // A structure with reflected members: read by reference.
        bool IsStructure(const core::TypeInfo* type)
        {
            return type->propertyCount > 0 && type->enumValueCount == 0 &&
                   (type->resourceRef == nullptr || !type->resourceRef->isResourceRef) && !DerivesFromObject(type);
        }

        bool SameType(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }
    } // namespace

    core::Variant DetachValue(const core::Variant& value)
    {
        // A value with no outside reference, getter or owner already stands alone and is returned
        // as it is.
        const bool refers = value.RefersOutside() || value.HasGetter() || value.Owner() != nullptr;
        const core::TypeInfo* type = value.Type();
        if (!refers || type == nullptr)
            return value;
        const core::ObjectRef object = value.AsObjectRef();
        if (object.IsNull())
            return core::Variant();
        // The byte copy comes first. If it yields nothing, the loop below builds a fresh object
        // and assigns into it.
        core::Variant copy = core::Variant::FromBytes(type, object.Object());
        if (!copy.IsEmpty())
            return copy;
        // Looks for a constructor without parameters that succeeds. A failing one lets the search
        // go on, but once an object was made and refused the assignment the search ends, and the
        // caller gets the original value, which still refers to its source.
        for (u32 i = 0; i < type->constructorCount; ++i)
        {
            const core::ConstructorInfo& constructor = type->constructors[i];
            if (constructor.paramCount != 0 || constructor.Invoke == nullptr)
                continue;
            core::Result<core::Variant> made = constructor.Invoke(core::Span<core::Variant>());
            if (!made.HasValue())
                continue;
            core::Variant fresh = std::move(made.Value());
            if (fresh.AssignFrom(object.Object()))
                return fresh;
            break;
        }
        return value;
    }

    core::Variant ReadReflectedProperty(const core::PropertyInfo& property, const core::Variant& owner)
    {
        const core::ObjectRef object = owner.AsObjectRef();
        if (object.IsNull())
            return core::Variant();
        const core::TypeInfo* type = property.type;
        // By reference, a script's change to a member of the result reaches the owner: writing x
        // of a position changes the position itself. Read-only properties and containers are left
        // out and go through Get, which keeps a read-only value from being changed behind the
        // owner's back.
        const bool byReference = (property.flags & core::kPropertyReadOnly) == 0 && type != nullptr &&
                                 property.Address != nullptr && type->elements == nullptr &&
                                 ((property.flags & core::kPropertyStoredInOwner) != 0 || IsStructure(type));
        if (byReference)
        {
            // A null address or an empty member is no error here; the read falls through to the
            // getter.
            if (void* address = property.Address(object))
            {
                core::Variant member = core::Variant::FromMember(address, type, owner);
                if (!member.IsEmpty())
                    return member;
            }
        }
        core::Variant value;
        if (property.Get != nullptr)
            property.Get(value, object);
        return value;
    }

    core::ErrorCode WriteReflectedProperty(const core::PropertyInfo& property, const core::Variant& owner,
                                           const core::Variant& value)
    {
        if ((property.flags & core::kPropertyReadOnly) != 0 || property.Set == nullptr)
            return core::ErrorCode::NotSupported;
        const core::ObjectRef object = owner.AsObjectRef();
        if (object.IsNull())
            return core::ErrorCode::InvalidArgument;
        // The setter has the first word. Success, a property that takes no writes and a full
        // container are final answers; other codes may still lead to the direct copy below.
        const core::ErrorCode set = property.Set(object, value);
        // A setter that refused the value at its cap refused it whatever holds it.
        if (set == core::ErrorCode::Ok || set == core::ErrorCode::NotSupported || set == core::ErrorCode::OutOfMemory)
            return set;
        // A value of the property's own type that the setter refused stays refused: the setter's
        // checks are never bypassed.
        const core::TypeInfo* type = property.type;
        // Past this point the value refers to an object elsewhere and has exactly the property's
        // type, so its bytes fit the destination.
        if (value.HoldsValue() || !SameType(value.Type(), type) || property.Address == nullptr)
            return set;
        const core::ObjectRef source = value.AsObjectRef();
        void* destination = property.Address(object);
        if (source.IsNull() || destination == nullptr)
            return set;
        if (type->isTriviallyCopyable)
        {
            // Source and destination can be the same member, as when a property is assigned to
            // itself, so the copy has to tolerate overlap.
            std::memmove(destination, source.Object(), type->size);
            return core::ErrorCode::Ok;
        }
        // Types that need more than a byte move are copied into a Variant first and then into the
        // property. If either step fails, the setter's own error is reported.
        core::Variant copy = core::Variant::FromBytes(type, source.Object());
        if (!copy.IsEmpty() && copy.CopyTo(destination))
            return core::ErrorCode::Ok;
        return set;
    }
} // namespace script
