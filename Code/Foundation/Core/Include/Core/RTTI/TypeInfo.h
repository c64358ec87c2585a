#pragma once
// Type records: the one description of every reflected type and of its members, the typed object
// pointer ObjectRef, the derives-from check and the reflection epoch.

#include "Core/Base.h"
#include "Core/Containers/Hash.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"

namespace core
{
    class Variant;
    class Object;
    class Allocator;
    struct Guid;
    struct TypeInfo;
    template <class T>
    class Ref;

    // Signature id of a described type: FNV-1a 64 of the namespace, "::" and the name.
    constexpr u64 TypeId(const char* nameSpace, usize nameSpaceSize, const char* name, usize nameSize)
    {
        u64 hash = HashFnv1a(nameSpace, nameSpaceSize);
        hash = HashFnv1a("::", 2, hash);
        return HashFnv1a(name, nameSize, hash);
    }
    // The same for NUL-terminated texts (null counts as empty).
    constexpr u64 TypeId(const char* nameSpace, const char* name)
    {
        return TypeId(nameSpace, nameSpace != nullptr ? __builtin_strlen(nameSpace) : 0, name,
                      name != nullptr ? __builtin_strlen(name) : 0);
    }

    // {object, its type record}; empty when object is null. Passed by value to accessors and calls.
    struct ObjectRef
    {
        ObjectRef() = default;
        ObjectRef(void* object_, const TypeInfo* type_) : object(object_), type(type_) {}

        void* Object() const { return object; }
        const TypeInfo* Type() const { return type; }
        bool IsNull() const { return object == nullptr; }

        void* object = nullptr;
        const TypeInfo* type = nullptr;
    };

    // Copy, move and destroy of one native value type, with its size and alignment (one per type).
    struct TypeOps
    {
        void (*Copy)(void* destination, const void* source);
        void (*Move)(void* destination, void* source); // the source stays a valid value
        void (*Destroy)(void* value);
        const TypeInfo* (*Type)(const void* ignored);
        u32 size;
        u32 alignment;
        bool trivial = false; // copied and moved bytewise, destroyed by doing nothing
    };

    // PropertyInfo::flags bits. Bit 1 means Collection everywhere; an object stored inside its
    // owner has a bit of its own after the last one used.
    enum PropertyFlags : u32
    {
        kPropertyReadOnly = 1u << 0,      // not written through reflection
        kPropertyCollection = 1u << 1,    // the member's type has element access
        kPropertyStoredInOwner = 1u << 2, // designates an object stored inside its owner, reachable by address
    };

    // OperatorKind of a method: what operator a static method stands for.
    enum class OperatorKind : u8
    {
        None = 0,
        Add = 1,
        Sub = 2,
        Mul = 3,
        Div = 4,
        Neg = 5,
        Equals = 6,
    };

    // A named attribute with its value (texts, bools...).
    struct Attribute;
    // A named constant of a type, with the constant's type and value.
    struct NamedValue;

    // One reflected data member or accessor pair.
    struct PropertyInfo
    {
        const char* name;
        const TypeInfo* type;
        u32 flags;
        void (*Get)(Variant& out, ObjectRef owner);
        ErrorCode (*Set)(ObjectRef owner, const Variant& value);
        void* (*Address)(ObjectRef owner); // null for accessor-served properties
        const Attribute* attributes;
        u32 attributeCount;
    };

    // One parameter of a method or constructor; name is "" when unnamed.
    struct ParamInfo
    {
        const TypeInfo* (*type)();
        const char* name;
    };

    // One reflected method; static methods ignore self.
    struct MethodInfo
    {
        const char* name;
        const TypeInfo* (*resultType)(); // null for no result
        const ParamInfo* params;
        u32 paramCount;
        bool isStatic;
        u8 extraFlag;
        Result<Variant> (*Invoke)(ObjectRef self, Span<Variant> args);
        const char* overloadedName; // the name scripts see, or null
        OperatorKind operatorKind;
        // The same call without boxing, for methods whose parameters and result are all plain
        // numbers or bools (null for the rest): args[i] addresses a value of exactly parameter i's
        // type (at any alignment) and result (unused without one) receives the result's bytes. It
        // does what Invoke does given Variants of exactly those types; false where Invoke fails (a
        // member called through a self that designates nothing).
        bool (*InvokeNumbers)(ObjectRef self, const void* const* args, void* result);
    };

    // One reflected constructor; Invoke boxes the new value.
    struct ConstructorInfo
    {
        const ParamInfo* params;
        u32 paramCount;
        Result<Variant> (*Invoke)(Span<Variant> args);
    };

    // One enumerator.
    struct EnumValue
    {
        const char* name;
        i64 value;
    };

    // ElementAccess::flags bit: elements are objects created by type (InsertNew and Accepts apply).
    inline constexpr u32 kElementsCreatedByType = 1u << 0;

    // Element access of an indexable type; null entries are operations not offered.
    struct ElementAccess
    {
        const TypeInfo* elementType;
        u64 (*Count)(ObjectRef container);
        void (*Get)(Variant& out, ObjectRef container, u64 index);
        ErrorCode (*Set)(ObjectRef container, u64 index, const Variant& value);
        u32 flags;
        void (*InsertNew)(ObjectRef& out, ObjectRef container, u64 index, const TypeInfo* type);
        bool (*Accepts)(ObjectRef container, const TypeInfo* type); // defined and read by the registering subsystem
        void (*InsertDefault)(ObjectRef& out, ObjectRef container, u64 index);
        ErrorCode (*RemoveAt)(ObjectRef container, u64 index);
        ErrorCode (*Move)(ObjectRef container, u64 from, u64 to);
        void (*ElementAt)(ObjectRef& out, ObjectRef container, u64 index);
        void* reserved;
    };

    // How reflection creates an object of a type; subsystems derive to add entries of their own.
    struct TypeCreator
    {
        // Makes a new instance as MakeRef does (control block and object in one block of allocator).
        void (*Create)(Ref<Object>& out, Allocator* allocator);
    };

    // Descriptor carried by typed resource-reference types. The resource module derives from it and
    // owns everything past these two parts.
    struct ResourceRefInfo
    {
        // The Guid that the member (of the given type) refers to, or null.
        Guid* (*GuidOf)(void* member, const TypeInfo* type, const ResourceRefInfo* info);
        bool isResourceRef;
    };

    // The type record. Never freed; everything it points to lives as long as the process.
    struct TypeInfo
    {
        u64 id = 0;
        const char* name = nullptr;
        const char* nameSpace = nullptr;
        u32 size = 0;
        u32 alignment = 0;
        const TypeInfo* base = nullptr;
        const PropertyInfo* properties = nullptr;
        u32 propertyCount = 0;
        const MethodInfo* methods = nullptr;
        u32 methodCount = 0;
        const EnumValue* enumValues = nullptr;
        u32 enumValueCount = 0;
        const Attribute* attributes = nullptr;
        u32 attributeCount = 0;
        const ElementAccess* elements = nullptr;
        const NamedValue* constants = nullptr;
        u32 constantCount = 0;
        const ConstructorInfo* constructors = nullptr;
        u32 constructorCount = 0;
        const TypeCreator* creator = nullptr;
        u32 dataVersion = 0;
        u32 minDataVersion = 0;
        bool acceptsOlderData = false;
        const ResourceRefInfo* resourceRef = nullptr;
        bool isTriviallyCopyable = false;
        bool isComponent = false;
        const TypeOps* ops = nullptr;
    };

    // The property at index; asserts "index < type.propertyCount".
    const PropertyInfo& PropertyAt(const TypeInfo& type, u64 index);
    // The method at index; asserts "index < type.methodCount".
    const MethodInfo& MethodAt(const TypeInfo& type, u64 index);
    // The constructor at index; asserts "index < type.constructorCount".
    const ConstructorInfo& ConstructorAt(const TypeInfo& type, u64 index);

    // True when type or one of its bases is target, or carries target's id; false for null.
    bool IsA(const TypeInfo* type, const TypeInfo* target);

    // The process-wide reflection epoch: moved by whoever mutates reflected containers.
    u64& ReflectionEpoch();
} // namespace core
