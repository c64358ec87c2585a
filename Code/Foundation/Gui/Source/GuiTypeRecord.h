#pragma once
// The plain form of a GUI type record: name, namespace, base, size and alignment, no members and
// no creator, kept in a static that owns nothing. For the classes that only need a record for
// GetType, the casts and the base chains.

#include "Core/RTTI/TypeInfoImpl.h"

namespace core
{
    namespace detail
    {
        inline const TypeInfo* MakePlainGuiRecord(TypeInfo& info, const char* name, const TypeInfo* base, usize size,
                                                  usize alignment)
        {
            info.name = name;
            info.nameSpace = "rtti::gui";
            info.base = base;
            info.size = static_cast<u32>(size);
            info.alignment = static_cast<u32>(alignment);
            info.id = TypeId(info.nameSpace, info.name);
            return &info;
        }
    } // namespace detail
} // namespace core

#define GUI_TYPE_RECORD(Type, Base)                                                                                    \
    template <>                                                                                                        \
    const TypeInfo* TypeInfoOf<gui::Type>()                                                                            \
    {                                                                                                                  \
        static TypeInfo info;                                                                                          \
        static const TypeInfo* const record =                                                                          \
            detail::MakePlainGuiRecord(info, #Type, TypeInfoOf<Base>(), sizeof(gui::Type), alignof(gui::Type));        \
        return record;                                                                                                 \
    }
