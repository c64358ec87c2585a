#include "Core/Object.h"

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<Object>()
    {
        static const TypeInfo* const record = [] {
            static TypeInfo info;
            info.name = "Object";
            info.nameSpace = "rtti::core";
            info.size = 16;
            info.alignment = 8;
            info.id = TypeId(info.nameSpace, info.name);
            return &info;
        }();
        return record;
    }

    template <>
    const TypeInfo* TypeInfoOf<ISerializable>()
    {
        static const TypeInfo* const record = [] {
            static TypeInfo info;
            info.name = "ISerializable";
            info.nameSpace = "rtti::core";
            info.base = TypeInfoOf<Object>();
            info.size = 16;
            info.alignment = 8;
            info.dataVersion = 0;
            info.id = TypeId(info.nameSpace, info.name);
            return &info;
        }();
        return record;
    }

    const TypeInfo* Object::GetType() const { return TypeInfoOf<Object>(); }

    const TypeInfo* ISerializable::GetType() const { return TypeInfoOf<ISerializable>(); }
} // namespace core
