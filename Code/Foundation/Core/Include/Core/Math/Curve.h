#pragma once
// Operations on curve key lists: Arrays of CurveKey whose times never decrease.

#include "Core/Containers/Array.h"
#include "Core/Math/CurveKey.h"

namespace core
{
    // Inserts `key` after every key whose time is less than or equal to its time.
    void AddCurveKey(Array<CurveKey>& keys, const CurveKey& key);
    // Rewrites the tangents of each key by its tangent mode (Auto, Smooth, Flat; Broken keeps them).
    void UpdateCurveTangents(Span<CurveKey> keys);
    // Time of the last key; 0 for an empty list.
    f32 CurveEndTime(const Array<CurveKey>& keys);
    // The curve's value at time x; 0 for an empty list.
    f32 EvaluateCurve(Span<const CurveKey> keys, f32 x);
    // out[i] = EvaluateCurve(keys, x[i]) for count values, bit for bit, without a call per value.
    void EvaluateCurveBatch(Span<const CurveKey> keys, const f32* x, f32* out, usize count);
} // namespace core
