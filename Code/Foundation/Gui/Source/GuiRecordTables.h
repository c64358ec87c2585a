#pragma once
// The reflected tables of the GUI value records, described by the module's type registration.

#include "Core/Reflection/Reflection.h"
#include "Gui/GuiRecords.h"

#include <cmath>

namespace gui
{
    // GuiEvent's 25 fields (id after index) and its constructor without parameters.
    void DescribeGuiEvent(core::TypeBuilder<GuiEventRecord>& type);
    // ToastRequest's 9 fields, addAction and its constructor without parameters.
    void DescribeToastRequest(core::TypeBuilder<ToastRequest>& type);

    // Stores a value given to an enum member as every enum setter does: any integer kind's low
    // bits, or a finite double truncated toward zero that fits in int64; NaN, infinities, doubles
    // outside int64 and other kinds are refused and store nothing.
    // The core helper takes only int64 and double (and saturates doubles), so this converts first
    // and hands on to it; it goes once the helper takes every kind itself.
    template <class M>
    bool StoreEnumValue(M& member, const core::Variant& value)
    {
        auto store = [&member](i64 number) { return core::detail::StoreEnum(member, core::Variant(number)); };
        if (const i64* v = value.TryGet<i64>())
            return store(*v);
        if (const u64* v = value.TryGet<u64>())
            return store(static_cast<i64>(*v));
        if (const i32* v = value.TryGet<i32>())
            return store(*v);
        if (const u32* v = value.TryGet<u32>())
            return store(*v);
        if (const i16* v = value.TryGet<i16>())
            return store(*v);
        if (const u16* v = value.TryGet<u16>())
            return store(*v);
        if (const i8* v = value.TryGet<i8>())
            return store(*v);
        if (const u8* v = value.TryGet<u8>())
            return store(*v);
        if (const f64* v = value.TryGet<f64>())
        {
            constexpr f64 kTwo63 = 9223372036854775808.0;
            const f64 truncated = std::trunc(*v);
            if (!(truncated >= -kTwo63 && truncated < kTwo63))
                return false;
            return core::detail::StoreEnum(member, value);
        }
        return false;
    }
} // namespace gui
