#pragma once
// Reading and writing reflected values the way both script backends do: a property of a structure
// type is read by reference so that a script can write through it; values handed to engine code are
// detached from the objects they refer to; a write that the setter refuses for a value that only
// refers to an object of the property's type is made as an in-place copy.

#include "Core/Reflection/Variant.h"
#include "Core/RTTI/TypeInfo.h"

namespace script
{
    // A Variant that refers to no outside object when that can be arranged: a value copy of the
    // designated object (empty when the object is gone), else V itself.
    core::Variant DetachValue(const core::Variant& value);

    // The property's value: a reference to the member for writable structure members reachable by
    // address, else a copy through the getter; empty when the owner is gone.
    core::Variant ReadReflectedProperty(const core::PropertyInfo& property, const core::Variant& owner);

    // Sets the property through its setter. NotSupported (read-only) and a refused value of the
    // property's own type are returned as they are; a refused value that only refers to an object of
    // the property's type is copied into the member in place (its bytes for plain values); anything
    // else returns the setter's error.
    core::ErrorCode WriteReflectedProperty(const core::PropertyInfo& property, const core::Variant& owner,
                                           const core::Variant& value);

    // Elements a script may add to one engine container (an array property's add): an add to a
    // container already holding this many is refused ("'<property>_add' refused: it is over its
    // cap") and nothing is inserted, so a script's add loop cannot grow an engine object past it.
    inline constexpr u64 kMaxScriptContainerElements = 65536;
} // namespace script
