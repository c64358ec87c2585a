#include "Core/Math/FixedStepAccumulator.h"

#include <bit>
#include <cmath>

namespace core
{
    bool IsFinite(f32 value)
    {
        return (std::bit_cast<u32>(value) & 0x7f800000u) != 0x7f800000u;
    }

    namespace
    {
        // The part of `accumulated` below one step; 0 when rounding leaves it outside [0, step).
        f32 RemainderBelowStep(f32 accumulated, f32 step)
        {
            f32 remainder = accumulated - std::floor(accumulated / step) * step;
            if (!(remainder >= 0.0f && remainder < step))
                remainder = 0.0f;
            return remainder;
        }
    } // namespace

    u32 FixedStepAccumulator::Advance(f32 dt)
    {
        if (step <= 0.0f)
        {
            accumulated = 0.0f;
            return 0;
        }
        if (dt > 0.0f && IsFinite(dt))
            accumulated += dt;

        // A backlog of more than maxSteps and a whole further step: run maxSteps, drop the rest.
        if (static_cast<f64>(accumulated / step) >= static_cast<f64>(maxSteps) + 1.0)
        {
            accumulated = RemainderBelowStep(accumulated, step);
            return maxSteps;
        }

        u32 count = 0;
        while (accumulated >= step)
        {
            f32 next = accumulated - step;
            // A step too small to change the total, or a count past the cap (only reachable
            // through rounding), ends the loop; the remainder is then put back below one step.
            if (next == accumulated || count > maxSteps)
            {
                accumulated = RemainderBelowStep(accumulated, step);
                break;
            }
            accumulated = next;
            ++count;
        }
        return count < maxSteps ? count : maxSteps;
    }

    f32 FixedStepAccumulator::Alpha() const
    {
        if (step <= 0.0f)
            return 0.0f;
        return accumulated / step;
    }
} // namespace core
