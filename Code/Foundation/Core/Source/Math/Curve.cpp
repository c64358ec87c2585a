/*
 * Evaluates a piecewise curve through time-sorted keys, with held, linear or cubic segments and a
 * constant value beyond either end. AddCurveKey keeps the order that evaluation relies on, and
 * UpdateCurveTangents derives the slopes that cubic segments read. Neither calls the other, so
 * derived tangents stay as they were after a key changes until UpdateCurveTangents runs again.
 */
#include "Core/Math/Curve.h"

namespace core
{
    void AddCurveKey(Array<CurveKey>& keys, const CurveKey& key)
    {
        // Searches from the end, so adding keys in time order costs one comparison each. The
        // strict > puts a key behind those with the same time: time 1 added to 0, 1, 2 lands at
        // index 2.
        usize index = keys.Size();
        while (index > 0 && keys[index - 1].time > key.time)
            --index;
        keys.Insert(index, key);
    }

    void UpdateCurveTangents(Span<CurveKey> keys)
    {
        usize n = keys.Size();
        CurveKey* k = keys.Data();
        for (usize i = 0; i < n; ++i)
        {
            switch (k[i].tangentMode)
            {
            case CurveTangentMode::Auto:
            {
                // An end key takes the place of its missing neighbour, which makes the slope
                // one-sided; a lone key gets dt = 0 and slope 0. For keys (0, 0), (1, 5), (4, 8)
                // the middle slope is 8 / 4 = 2.
                usize prev = i > 0 ? i - 1 : i;
                usize next = i + 1 < n ? i + 1 : i;
                f32 dt = k[next].time - k[prev].time;
                f32 slope = dt > 1e-6f ? (k[next].value - k[prev].value) / dt : 0.0f;
                k[i].tangentIn = slope;
                k[i].tangentOut = slope;
                break;
            }
            case CurveTangentMode::Smooth:
                k[i].tangentIn = k[i].tangentOut;
                break;
            case CurveTangentMode::Flat:
                k[i].tangentIn = 0.0f;
                k[i].tangentOut = 0.0f;
                break;
            default:
                break;
            }
        }
    }

    f32 CurveEndTime(const Array<CurveKey>& keys) { return keys.IsEmpty() ? 0.0f : keys[keys.Size() - 1].time; }

    namespace
    {
        // The value at x over n keys; shared by the single and the batch evaluation so that both
        // give the same bits.
        [[gnu::always_inline]] inline f32 EvaluateKeys(const CurveKey* k, usize n, f32 x)
        {
            if (n == 0)
                return 0.0f;
            if (n == 1)
                return k[0].value;
            if (x <= k[0].time)
                return k[0].value;
            if (x >= k[n - 1].time)
                return k[n - 1].value;

            // The last key's time is not <= x here, so the loop ends without a bounds test. Of
            // several keys with the same time, the last becomes k0.
            usize i = 0;
            while (k[i + 1].time <= x)
                ++i;
            const CurveKey& k0 = k[i];
            const CurveKey& k1 = k[i + 1];

            f32 d = k1.time - k0.time;
            if (d <= 1e-6f)
                return k1.value;
            f32 s = (x - k0.time) / d;
            switch (k0.interpolation)
            {
            case CurveKeyInterpolation::Linear:
                return k0.value + (k1.value - k0.value) * s;
            case CurveKeyInterpolation::Cubic:
            {
                // Cubic Hermite form. Tangents are slopes per unit of time, so d scales them to
                // the segment. Keys (0, 0) and (2, 4) with tangentOut 2 and tangentIn 0 give, at x
                // = 1, s = 0.5 and 0.125 * 4 + 0.5 * 4 = 2.5.
                f32 s2 = s * s;
                f32 s3 = s2 * s;
                return (2.0f * s3 - 3.0f * s2 + 1.0f) * k0.value + (s3 - 2.0f * s2 + s) * (d * k0.tangentOut) +
                       (3.0f * s2 - 2.0f * s3) * k1.value + (s3 - s2) * (d * k1.tangentIn);
            }
            default:
                return k0.value;
            }
        }
    } // namespace

    f32 EvaluateCurve(Span<const CurveKey> keys, f32 x) { return EvaluateKeys(keys.Data(), keys.Size(), x); }

    void EvaluateCurveBatch(Span<const CurveKey> keys, const f32* x, f32* out, usize count)
    {
        const CurveKey* k = keys.Data();
        usize n = keys.Size();
        if (n == 2)
        {
            // One segment: the same operations as EvaluateKeys with the branches turned into
            // selects of values computed for every x, so that the loop vectorises.
            const f32 t0 = k[0].time;
            const f32 t1 = k[1].time;
            const f32 v0 = k[0].value;
            const f32 v1 = k[1].value;
            const f32 d = t1 - t0;
            // Keys this close form a step, handled before anything divides by d.
            if (d <= 1e-6f)
            {
                for (usize i = 0; i < count; ++i)
                    out[i] = x[i] <= t0 ? v0 : v1;
                return;
            }
            switch (k[0].interpolation)
            {
            case CurveKeyInterpolation::Linear:
                for (usize i = 0; i < count; ++i)
                {
                    f32 s = (x[i] - t0) / d;
                    f32 mid = v0 + (v1 - v0) * s;
                    // Beyond the keys s leaves 0..1 and mid extrapolates; the selects replace it,
                    // testing t0 first as EvaluateKeys does.
                    out[i] = x[i] <= t0 ? v0 : (x[i] >= t1 ? v1 : mid);
                }
                return;
            case CurveKeyInterpolation::Cubic:
            {
                // Grouped as in EvaluateKeys, d times the tangent first, so that the rounding
                // agrees.
                const f32 m0 = d * k[0].tangentOut;
                const f32 m1 = d * k[1].tangentIn;
                for (usize i = 0; i < count; ++i)
                {
                    f32 s = (x[i] - t0) / d;
                    f32 s2 = s * s;
                    f32 s3 = s2 * s;
                    f32 mid = (2.0f * s3 - 3.0f * s2 + 1.0f) * v0 + (s3 - 2.0f * s2 + s) * m0 + (3.0f * s2 - 2.0f * s3) * v1 +
                              (s3 - s2) * m1;
                    out[i] = x[i] <= t0 ? v0 : (x[i] >= t1 ? v1 : mid);
                }
                return;
            }
            // Held segments leave the switch and use the general loop below.
            default:
                break;
            }
        }
        for (usize i = 0; i < count; ++i)
            out[i] = EvaluateKeys(k, n, x[i]);
    }
} // namespace core
