/*
 * Gives bounds-checked access to a type's property, method and constructor tables.
 */
#include "Core/Reflection/Reflection.h"

namespace core
{
    const PropertyInfo& PropertyAt(const TypeInfo& type, u64 index)
    {
        // A reference cannot stand for "not found", so a bad index is fatal. Callers must compare
        // with the count first; with a count of 0, even index 0 is refused.
        if (!CORE_CHECK(index < type.propertyCount))
            CORE_FATAL("PropertyAt index out of range");
        return type.properties[index];
    }

    const MethodInfo& MethodAt(const TypeInfo& type, u64 index)
    {
        if (!CORE_CHECK(index < type.methodCount))
            CORE_FATAL("MethodAt index out of range");
        return type.methods[index];
    }

    const ConstructorInfo& ConstructorAt(const TypeInfo& type, u64 index)
    {
        if (!CORE_CHECK(index < type.constructorCount))
            CORE_FATAL("ConstructorAt index out of range");
        return type.constructors[index];
    }
} // namespace core
