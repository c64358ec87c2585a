#pragma once
// Number-to-text helpers every profiler widget uses.

#include "Core/Text/String.h"

namespace profiler
{
    // The value in fixed notation with exactly that many decimals (negative counts as 0); an
    // empty text when it does not fit the 64-byte buffer.
    core::WideString FormatFixed(f64 value, i32 decimals, core::Allocator* allocator);
    // A counter value by its kind (core::CounterKind): KiB/MiB/GiB for bytes, "ms", "%", else the
    // value rounded half away from zero.
    core::WideString FormatCounterValue(f64 value, u8 kind, core::Allocator* allocator);
    // Milliseconds of a tick count at a rate (0 counts as 1), in double precision.
    f64 TicksToMilliseconds(u64 ticks, u64 ticksPerSecond);
} // namespace profiler
