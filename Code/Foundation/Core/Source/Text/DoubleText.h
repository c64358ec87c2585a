#pragma once
// The general shortest-text path of FormatDouble without its quick path for short decimals, so
// tests can hold the two to the same bytes.

#include "Core/Base.h"

namespace core
{
    // Shortest round-trip text of a double by the general path; 0 when it does not fit.
    usize GeneralDoubleText(char* buffer, usize size, f64 value);
} // namespace core
