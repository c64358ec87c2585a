#pragma once
// Colour gradients: colour stops and alpha stops along a parameter, blended in a chosen colour space.
// One routine serves every gradient user (GUI model values, particle colour curves).

#include "Core/Containers/Span.h"
#include "Core/Math/CurveKey.h"
#include "Core/Math/Vector.h"

namespace core
{
    // The sRGB transfer function (IEC 61966-2-1), decoding one channel to linear light.
    f32 SrgbToLinear(f32 c);
    // The inverse: one linear-light channel encoded as sRGB.
    f32 LinearToSrgb(f32 c);

    // The RGBA colour at t. Starts from opaque white; colour stops give red, green and blue (their
    // own alpha is ignored), alpha stops give alpha. Each list is bracketed on its own: one stop, or
    // t at or before the first or at or after the last, takes that end stop; otherwise the pair around
    // t, mixed by the fraction (1 when the pair is at most 1e-6 apart). The stops are expected in
    // ascending time order and are not sorted here.
    Float4 EvaluateColorGradient(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas,
                                 GradientInterpolation interpolation, f32 t);
    // out[i] = EvaluateColorGradient(colors, alphas, interpolation, t[i]) for count values, bit for
    // bit, without a call per value.
    void EvaluateColorGradientBatch(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas,
                                    GradientInterpolation interpolation, const f32* t, Float4* out, usize count);
} // namespace core
