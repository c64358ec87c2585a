/*
 * Turns profiler figures into display text and raw ticks into milliseconds; FormatCounterValue
 * picks unit and precision by kind and passes the scaled number through FormatFixed.
 */
#include "ProfilerGui/ProfilerFormat.h"

#include "Core/Text/NumberText.h"

namespace profiler
{
    core::WideString FormatFixed(f64 value, i32 decimals, core::Allocator* allocator)
    {
        char buffer[64];
        const usize length = core::FormatFixed(buffer, sizeof(buffer), value, decimals < 0 ? 0 : decimals);
        return core::WideString(core::StringView(buffer, length), allocator);
    }

    core::WideString FormatCounterValue(f64 value, u8 kind, core::Allocator* allocator)
    {
        core::WideString out(allocator);
        switch (kind)
        {
        // The divisor follows the size: 1572864 gives 1.5 MiB. Negative values miss both
        // thresholds and stay in KiB.
        case 1:
            if (value >= 1073741824.0)
                out.AppendFormat("{} GiB", FormatFixed(value / 1073741824.0, 2, allocator));
            else if (value >= 1048576.0)
                out.AppendFormat("{} MiB", FormatFixed(value / 1048576.0, 1, allocator));
            else
                out.AppendFormat("{} KiB", FormatFixed(value / 1024.0, 1, allocator));
            return out;
        case 2:
            out.AppendFormat("{} ms", FormatFixed(value, 2, allocator));
            return out;
        case 3:
            out.AppendFormat("{}%", FormatFixed(value, 1, allocator));
            return out;
        default:
            break;
        }
        // Rounded half away from zero; values beyond int64 (and NaN) are held at the limits first.
        const f64 rounded = value < 0.0 ? value - 0.5 : value + 0.5;
        // NaN fails each comparison below, even the one with itself, so it keeps this 0. The two
        // limit checks come before the cast because casting an out-of-range double to i64 is
        // undefined.
        i64 whole = 0;
        if (rounded >= 9.2233720368547758e18)
            whole = INT64_MAX;
        else if (rounded <= -9.2233720368547758e18)
            whole = INT64_MIN;
        else if (rounded == rounded)
            whole = static_cast<i64>(rounded);
        out.AppendFormat("{}", whole);
        return out;
    }

    f64 TicksToMilliseconds(u64 ticks, u64 ticksPerSecond)
    {
        // A zero rate counts as one tick a second, which avoids a division by zero: 2 ticks then
        // read as 2000 ms.
        const f64 rate = ticksPerSecond == 0 ? 1.0 : static_cast<f64>(ticksPerSecond);
        return static_cast<f64>(ticks) * 1000.0 / rate;
    }
} // namespace profiler
