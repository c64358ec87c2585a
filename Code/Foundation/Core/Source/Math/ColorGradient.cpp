/*
 * Evaluates a gradient made of two separate stop lists, one for RGB and one for alpha, at a single
 * position or over an array of positions. The switch in the public functions turns the
 * interpolation mode into a template instance, so the per-sample code has no mode branch. Find
 * picks the two stops around t, and EvaluateIn mixes them in the chosen space and returns
 * sRGB-encoded colour. Both lists must be sorted by ascending time, because Find neither sorts nor
 * checks them.
 */
#include "Core/Math/ColorGradient.h"

#include <cmath>

namespace core
{
    // Decodes an sRGB channel to linear light; 0.5 becomes about 0.214. Negative input takes the
    // linear segment, so pow never gets a negative base, and input above 1 follows the power curve
    // unclamped.
    f32 SrgbToLinear(f32 c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

    // Inverse of SrgbToLinear; linear 0.5 becomes about 0.735.
    f32 LinearToSrgb(f32 c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

    namespace
    {
        // The left and right stop indices and the fraction between them.
        struct Bracket
        {
            usize left = 0;
            usize right = 0;
            f32 fraction = 0.0f;
        };

        // Needs at least one stop, since stops[0] is read at once; EvaluateIn checks the size
        // before it calls.
        template <class Stop>
        [[gnu::always_inline]] inline Bracket Find(Span<const Stop> stops, f32 t)
        {
            usize n = stops.Size();
            Bracket b;
            if (n == 1 || t <= stops[0].time)
                return b;
            if (t >= stops[n - 1].time)
            {
                // Both indices name the last stop and the fraction stays 0, so nothing is
                // extrapolated past the end.
                b.left = b.right = n - 1;
                return b;
            }
            // The last stop lies after t here, so the scan halts at n - 2 at the latest and i + 1
            // stays a valid index. The <= moves past stops that share a time: with times 0, 0.5,
            // 0.5, 1 and t = 0.5 the left stop is index 2, which makes a hard edge.
            usize i = 0;
            while (i + 1 < n && stops[i + 1].time <= t)
                ++i;
            b.left = i;
            b.right = i + 1;
            f32 gap = stops[i + 1].time - stops[i].time;
            // With times 0.2 and 0.6, t = 0.3 gives 0.1 / 0.4 = 0.25. A gap too small to divide by
            // gives 1, the right stop.
            b.fraction = gap > 0.000001f ? (t - stops[i].time) / gap : 1.0f;
            return b;
        }

        // For f = 1 this is a + (b - a), which rounding can leave slightly off b.
        // EvaluateSrgbTwoStops has to use the same form to match the general path.
        f32 Mix(f32 a, f32 b, f32 f) { return a + (b - a) * f; }

        // Linear sRGB to Oklab and back, with the published matrices.
        Float3 LinearToOkLab(Float3 c)
        {
            f32 l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
            f32 m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
            f32 s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
            // Channels outside 0..1 can make these sums negative. cbrt accepts that, whereas pow
            // with a fractional exponent would give NaN.
            l = std::cbrt(l);
            m = std::cbrt(m);
            s = std::cbrt(s);
            return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                    1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                    0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
        }

        Float3 OkLabToLinear(Float3 lab)
        {
            f32 l = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
            f32 m = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
            f32 s = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
            l = l * l * l;
            m = m * m * m;
            s = s * s * s;
            return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
                    -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
                    -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
        }

        // Drops the alpha of the stop's colour; output alpha comes from the alpha list alone, in
        // each mode.
        Float3 Decode(const Color& c) { return {SrgbToLinear(c.r), SrgbToLinear(c.g), SrgbToLinear(c.b)}; }
        f32 Clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
    } // namespace

    namespace
    {
        // The colour at t in one interpolation mode; the single and the batch evaluation share it
        // so that both give the same bits.
        template <GradientInterpolation Mode>
        [[gnu::always_inline]] inline Float4 EvaluateIn(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas, f32 t)
        {
            // An empty list leaves its part of this value in place: white for colours, opaque for
            // alphas.
            Float4 result(1.0f, 1.0f, 1.0f, 1.0f);
            if (colors.Size() > 0)
            {
                Bracket b = Find(colors, t);
                const Color& l = colors[b.left].color;
                const Color& r = colors[b.right].color;
                f32 f = b.fraction;
                if constexpr (Mode == GradientInterpolation::Srgb)
                {
                    result.x = Mix(l.r, r.r, f);
                    result.y = Mix(l.g, r.g, f);
                    result.z = Mix(l.b, r.b, f);
                }
                else if constexpr (Mode == GradientInterpolation::LinearLight)
                {
                    // Mixes amounts of light, not encoded values: halfway from black to white
                    // gives about 0.735, where Srgb gives 0.5.
                    Float3 a = Decode(l);
                    Float3 c = Decode(r);
                    result.x = LinearToSrgb(Mix(a.x, c.x, f));
                    result.y = LinearToSrgb(Mix(a.y, c.y, f));
                    result.z = LinearToSrgb(Mix(a.z, c.z, f));
                }
                else if constexpr (Mode == GradientInterpolation::OkLab)
                {
                    Float3 a = LinearToOkLab(Decode(l));
                    Float3 c = LinearToOkLab(Decode(r));
                    Float3 mixed = OkLabToLinear({Mix(a.x, c.x, f), Mix(a.y, c.y, f), Mix(a.z, c.z, f)});
                    // A straight line in Oklab can leave the sRGB gamut, so the channels are
                    // clamped before encoding. Halfway from black to white the lightness is 0.5,
                    // cubed to 0.125, which encodes to about 0.389.
                    result.x = LinearToSrgb(Clamp01(mixed.x));
                    result.y = LinearToSrgb(Clamp01(mixed.y));
                    result.z = LinearToSrgb(Clamp01(mixed.z));
                }
                else if constexpr (Mode == GradientInterpolation::Constant)
                {
                    result.x = l.r;
                    result.y = l.g;
                    result.z = l.b;
                }
            }
            if (alphas.Size() > 0)
            {
                // Alpha stops have their own times, so they need their own bracket. Constant holds
                // the left alpha, as it holds the left colour.
                Bracket b = Find(alphas, t);
                f32 l = alphas[b.left].alpha;
                result.w = Mode == GradientInterpolation::Constant ? l : Mix(l, alphas[b.right].alpha, b.fraction);
            }
            return result;
        }

        template <GradientInterpolation Mode>
        void EvaluateMany(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas, const f32* t, Float4* out,
                          usize count)
        {
            for (usize i = 0; i < count; ++i)
                out[i] = EvaluateIn<Mode>(colors, alphas, t[i]);
        }

        // At most two stops a list in Srgb: the bracket of Find and the mix of Mix with the branches
        // turned into selects of values computed for every t, so that the loop vectorises.
        void EvaluateSrgbTwoStops(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas, const f32* t,
                                  Float4* out, usize count)
        {
            const bool hasColors = colors.Size() > 0;
            const bool hasAlphas = alphas.Size() > 0;
            // These give the references below something to bind to when a list is empty, so the
            // loop needs no separate path for that case.
            const GradientColorStop white{0.0f, Color(1, 1, 1, 1)};
            const GradientAlphaStop opaque{0.0f, 1.0f};
            const GradientColorStop& c0 = hasColors ? colors[0] : white;
            const GradientColorStop& c1 = hasColors ? colors[colors.Size() - 1] : white;
            const GradientAlphaStop& a0 = hasAlphas ? alphas[0] : opaque;
            const GradientAlphaStop& a1 = hasAlphas ? alphas[alphas.Size() - 1] : opaque;
            const bool cSingle = colors.Size() <= 1;
            const bool aSingle = alphas.Size() <= 1;
            // Read into locals up front, because writes through out might alias the stops and
            // force a reload for each sample.
            const f32 ct0 = c0.time, ct1 = c1.time, cGap = ct1 - ct0;
            const f32 at0 = a0.time, at1 = a1.time, aGap = at1 - at0;
            const bool cWide = cGap > 0.000001f;
            const bool aWide = aGap > 0.000001f;
            const f32 r0 = c0.color.r, g0 = c0.color.g, b0 = c0.color.b, r1 = c1.color.r, g1 = c1.color.g, b1 = c1.color.b;
            const f32 alpha0 = a0.alpha, alpha1 = a1.alpha;
            for (usize i = 0; i < count; ++i)
            {
                const f32 ti = t[i];
                // The non-short-circuit | and & avoid branches. Excluding cFirst from cLast
                // repeats the order of the tests in Find, which matters when both stops have the
                // same time.
                const bool cFirst = cSingle | (ti <= ct0);
                const bool cLast = !cFirst & (ti >= ct1);
                // Equal times make this an infinity or a NaN, which the select on the next line
                // discards.
                const f32 cInside = (ti - ct0) / cGap;
                const f32 f = (cFirst | cLast) ? 0.0f : (cWide ? cInside : 1.0f);
                const bool aFirst = aSingle | (ti <= at0);
                const bool aLast = !aFirst & (ti >= at1);
                const f32 aInside = (ti - at0) / aGap;
                const f32 fa = (aFirst | aLast) ? 0.0f : (aWide ? aInside : 1.0f);
                // Outside the stops both ends select the same stop: with times 0.2 and 0.6, t =
                // 0.7 sets cLast, so lr and rr are both r1 and f is 0.
                const f32 lr = cLast ? r1 : r0, lg = cLast ? g1 : g0, lb = cLast ? b1 : b0;
                const f32 rr = cFirst ? r0 : r1, rg = cFirst ? g0 : g1, rb = cFirst ? b0 : b1;
                const f32 la = aLast ? alpha1 : alpha0;
                const f32 ra = aFirst ? alpha0 : alpha1;
                const f32 x = Mix(lr, rr, f), y = Mix(lg, rg, f), z = Mix(lb, rb, f), w = Mix(la, ra, fa);
                out[i].x = hasColors ? x : 1.0f;
                out[i].y = hasColors ? y : 1.0f;
                out[i].z = hasColors ? z : 1.0f;
                out[i].w = hasAlphas ? w : 1.0f;
            }
        }

        // An interpolation value outside the four: RGB stays white, alpha mixes linearly.
        constexpr GradientInterpolation kUnknownMode = static_cast<GradientInterpolation>(255);
    } // namespace

    Float4 EvaluateColorGradient(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas,
                                 GradientInterpolation interpolation, f32 t)
    {
        switch (interpolation)
        {
        case GradientInterpolation::Srgb:
            return EvaluateIn<GradientInterpolation::Srgb>(colors, alphas, t);
        case GradientInterpolation::LinearLight:
            return EvaluateIn<GradientInterpolation::LinearLight>(colors, alphas, t);
        case GradientInterpolation::OkLab:
            return EvaluateIn<GradientInterpolation::OkLab>(colors, alphas, t);
        case GradientInterpolation::Constant:
            return EvaluateIn<GradientInterpolation::Constant>(colors, alphas, t);
        default:
            return EvaluateIn<kUnknownMode>(colors, alphas, t);
        }
    }

    // t and out must each hold count elements; out[i] receives the colour at t[i].
    void EvaluateColorGradientBatch(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas,
                                    GradientInterpolation interpolation, const f32* t, Float4* out, usize count)
    {
        // With up to two stops a list, empty ones included, the search in Find reduces to
        // comparisons with the first and last stop.
        if (interpolation == GradientInterpolation::Srgb && colors.Size() <= 2 && alphas.Size() <= 2)
            return EvaluateSrgbTwoStops(colors, alphas, t, out, count);
        switch (interpolation)
        {
        case GradientInterpolation::Srgb:
            return EvaluateMany<GradientInterpolation::Srgb>(colors, alphas, t, out, count);
        case GradientInterpolation::LinearLight:
            return EvaluateMany<GradientInterpolation::LinearLight>(colors, alphas, t, out, count);
        case GradientInterpolation::OkLab:
            return EvaluateMany<GradientInterpolation::OkLab>(colors, alphas, t, out, count);
        case GradientInterpolation::Constant:
            return EvaluateMany<GradientInterpolation::Constant>(colors, alphas, t, out, count);
        default:
            return EvaluateMany<kUnknownMode>(colors, alphas, t, out, count);
        }
    }
} // namespace core
