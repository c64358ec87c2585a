#pragma once
// Curve keys and gradient stops: the records animated values and gradients are stored as.

#include "Core/Math/Color.h"

namespace core
{
    // How the segment that starts at a key is interpolated.
    enum class CurveKeyInterpolation : u8
    {
        Constant = 0,
        Linear = 1,
        Cubic = 2,
    };

    // How a key's tangents are recomputed by UpdateCurveTangents.
    enum class CurveTangentMode : u8
    {
        Broken = 0,
        Auto = 1,
        Smooth = 2,
        Flat = 3,
    };

    // The colour space a gradient blends in (evaluated by the modules that use gradients).
    enum class GradientInterpolation : u8
    {
        Srgb = 0,
        LinearLight = 1,
        OkLab = 2,
        Constant = 3,
    };

    // One key of a curve; tangents are slopes (value per unit of time).
    struct CurveKey
    {
        f32 time = 0.0f;
        f32 value = 0.0f;
        f32 tangentIn = 0.0f;
        f32 tangentOut = 0.0f;
        CurveKeyInterpolation interpolation = CurveKeyInterpolation::Constant;
        CurveTangentMode tangentMode = CurveTangentMode::Broken;
    };

    // An alpha value at a time of a gradient.
    struct GradientAlphaStop
    {
        f32 time = 0.0f;
        f32 alpha = 0.0f;
    };

    // A colour at a time of a gradient.
    struct GradientColorStop
    {
        f32 time = 0.0f;
        Color color;
    };

    static_assert(sizeof(CurveKey) == 20 && sizeof(GradientAlphaStop) == 8 && sizeof(GradientColorStop) == 20);
} // namespace core
