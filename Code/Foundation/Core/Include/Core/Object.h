#pragma once
// The two reflected root classes: Object (every reflected object class derives from it) and
// ISerializable (objects that read and write themselves through a Serializer).

#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace core
{
    class Serializer;

    // Root of the reflected object classes; GetType answers the object's dynamic type.
    class Object : public RefCounted
    {
    public:
        // The record of the object's dynamic type; classes with a record of their own override it.
        virtual const TypeInfo* GetType() const;
    };

    // An object that serializes itself.
    class ISerializable : public Object
    {
    public:
        const TypeInfo* GetType() const override;
        // Reads or writes the object's fields through the serializer.
        virtual void Serialize(Serializer& serializer) = 0;
        // The object's source text; the empty view by default.
        virtual StringView SourceText() const { return StringView(); }
    };

    // The root records: static data made once.
    template <>
    const TypeInfo* TypeInfoOf<Object>();
    template <>
    const TypeInfo* TypeInfoOf<ISerializable>();

    // True when object is not null and its dynamic type is T or derives from it.
    template <class T>
    bool IsA(const Object* object)
    {
        return object != nullptr && IsA(object->GetType(), TypeInfoOf<T>());
    }

    // The object as a T when IsA<T> holds, else null.
    template <class T>
    T* Cast(Object* object)
    {
        return IsA<T>(object) ? static_cast<T*>(object) : nullptr;
    }
    template <class T>
    const T* Cast(const Object* object)
    {
        return IsA<T>(object) ? static_cast<const T*>(object) : nullptr;
    }

    // The same for any counted object, such as what FactoryRegistry::Create makes: a counted object
    // that is no reflected Object has no type record and is never a T.
    template <class T>
    bool IsA(const RefCounted* object)
    {
        return IsA<T>(dynamic_cast<const Object*>(object));
    }
    template <class T>
    T* Cast(RefCounted* object)
    {
        return IsA<T>(object) ? static_cast<T*>(object) : nullptr;
    }
    template <class T>
    const T* Cast(const RefCounted* object)
    {
        return IsA<T>(object) ? static_cast<const T*>(object) : nullptr;
    }
} // namespace core
