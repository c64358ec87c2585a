#include "Core/Math/Curve.h"

namespace core
{
    void AddCurveKey(Array<CurveKey>& keys, const CurveKey& key)
    {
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

    f32 EvaluateCurve(Span<const CurveKey> keys, f32 x)
    {
        usize n = keys.Size();
        if (n == 0)
            return 0.0f;
        const CurveKey* k = keys.Data();
        if (n == 1)
            return k[0].value;
        if (x <= k[0].time)
            return k[0].value;
        if (x >= k[n - 1].time)
            return k[n - 1].value;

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
            f32 s2 = s * s;
            f32 s3 = s2 * s;
            return (2.0f * s3 - 3.0f * s2 + 1.0f) * k0.value + (s3 - 2.0f * s2 + s) * (d * k0.tangentOut) +
                   (3.0f * s2 - 2.0f * s3) * k1.value + (s3 - s2) * (d * k1.tangentIn);
        }
        default:
            return k0.value;
        }
    }
} // namespace core
