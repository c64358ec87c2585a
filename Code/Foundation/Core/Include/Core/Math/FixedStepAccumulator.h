#pragma once
// Turns variable frame times into a whole number of fixed simulation steps per frame.

#include "Core/Base.h"

namespace core
{
    // False for the infinities and NaN (all exponent bits set), true otherwise.
    bool IsFinite(f32 value);

    // Collects frame time and hands it out in fixed steps, at most `maxSteps` per frame; the
    // owner may rewrite `step` and `maxSteps` before any call.
    struct FixedStepAccumulator
    {
        // Length of one step in seconds; 0 or less disables the accumulator.
        f32 step = 0.0f;
        // The most steps one Advance returns; a longer backlog is dropped, not carried.
        u32 maxSteps = 0;
        // Time not yet consumed by steps; in [0, step) after each Advance when step > 0.
        f32 accumulated = 0.0f;

        // Adds the frame time (ignored unless positive and finite) and returns the steps to run now.
        u32 Advance(f32 dt);
        // The fraction of a step left over, for interpolating between the last two fixed states.
        f32 Alpha() const;
    };
} // namespace core
