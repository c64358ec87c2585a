/*
 * Holds named constants in one process-wide list, looked up by namespace and name with a linear
 * search. Add keeps the first entry for a pair and drops later ones.
 */
#include "Core/Reflection/ConstantRegistry.h"

#include <cstring>

namespace core
{
    ConstantRegistry& ConstantRegistry::Get()
    {
        static ConstantRegistry registry;
        return registry;
    }

    void ConstantRegistry::Add(const char* nameSpace, const char* name, const TypeInfo* type, Variant&& value)
    {
        // Taken over before the duplicate check, so the caller's value is consumed even when
        // nothing is added.
        Variant consumed(std::move(value));
        if (Find(nameSpace, name) != nullptr)
            return;
        Constant constant(name, nameSpace, type, std::move(consumed));
        m_constants.EmplaceBack(std::move(constant));
    }

    Constant* ConstantRegistry::Find(const char* nameSpace, const char* name)
    {
        // Null matches only null, which also keeps null away from strcmp.
        auto same = [](const char* a, const char* b) {
            if (a == nullptr || b == nullptr)
                return a == b;
            return std::strcmp(a, b) == 0;
        };
        for (Constant& constant : m_constants)
        {
            if (same(constant.nameSpace, nameSpace) && same(constant.name, name))
                return &constant;
        }
        return nullptr;
    }

    Constant& ConstantRegistry::At(u64 index)
    {
        // The array's own check stops an index that is still out of range.
        CORE_ASSERT(index < m_constants.Size());
        return m_constants[static_cast<usize>(index)];
    }
} // namespace core
