#pragma once
// Whether a serializer reads or writes; reflected under rtti::core with the core types.

#include "Core/Base.h"

namespace core
{
    // Fixed when a serializer is constructed.
    enum class SerializeMode : i32
    {
        Read = 0,
        Write = 1,
    };
} // namespace core
