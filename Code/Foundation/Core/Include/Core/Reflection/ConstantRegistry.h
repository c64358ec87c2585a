#pragma once
// Named constants of reflection namespaces (for example the rtti::core mathematical constants).

#include "Core/Containers/Array.h"
#include "Core/Reflection/Variant.h"

namespace core
{
    // One constant. Owns only its value: the texts and the type record must outlive the registry.
    struct Constant
    {
        Constant(const char* name_, const char* nameSpace_, const TypeInfo* type_, Variant&& value_)
            : name(name_), nameSpace(nameSpace_), type(type_), value(std::move(value_))
        {
        }
        Constant(Constant&& other) noexcept = default;
        Constant& operator=(Constant&& other) noexcept = default;

        const char* name;
        const char* nameSpace;
        const TypeInfo* type;
        Variant value;
    };

    // The process-wide list of named constants, in the order added.
    class ConstantRegistry
    {
    public:
        static ConstantRegistry& Get();

        // Appends the constant unless (nameSpace, name) is present; the value is consumed either way.
        void Add(const char* nameSpace, const char* name, const TypeInfo* type, Variant&& value);
        // The first constant with exactly these texts, or null.
        Constant* Find(const char* nameSpace, const char* name);
        // The constant at index; asserts "index < m_constants.Size()".
        Constant& At(u64 index);
        u64 Count() const { return m_constants.Size(); }
        // Destroys every constant in index order; keeps the block.
        void Clear() { m_constants.Clear(); }

    private:
        ConstantRegistry() = default;

        Array<Constant> m_constants;
    };
} // namespace core
