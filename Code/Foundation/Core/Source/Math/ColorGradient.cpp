#include "Core/Math/ColorGradient.h"

#include <cmath>

namespace core
{
    f32 SrgbToLinear(f32 c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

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

        template <class Stop>
        Bracket Find(Span<const Stop> stops, f32 t)
        {
            usize n = stops.Size();
            Bracket b;
            if (n == 1 || t <= stops[0].time)
                return b;
            if (t >= stops[n - 1].time)
            {
                b.left = b.right = n - 1;
                return b;
            }
            usize i = 0;
            while (i + 1 < n && stops[i + 1].time <= t)
                ++i;
            b.left = i;
            b.right = i + 1;
            f32 gap = stops[i + 1].time - stops[i].time;
            b.fraction = gap > 0.000001f ? (t - stops[i].time) / gap : 1.0f;
            return b;
        }

        f32 Mix(f32 a, f32 b, f32 f) { return a + (b - a) * f; }

        // Linear sRGB to Oklab and back, with the published matrices.
        Float3 LinearToOkLab(Float3 c)
        {
            f32 l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
            f32 m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
            f32 s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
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

        Float3 Decode(const Color& c) { return {SrgbToLinear(c.r), SrgbToLinear(c.g), SrgbToLinear(c.b)}; }
        f32 Clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
    } // namespace

    Float4 EvaluateColorGradient(Span<const GradientColorStop> colors, Span<const GradientAlphaStop> alphas,
                                 GradientInterpolation interpolation, f32 t)
    {
        Float4 result(1.0f, 1.0f, 1.0f, 1.0f);
        if (colors.Size() > 0)
        {
            Bracket b = Find(colors, t);
            const Color& l = colors[b.left].color;
            const Color& r = colors[b.right].color;
            f32 f = b.fraction;
            switch (interpolation)
            {
            case GradientInterpolation::Srgb:
                result.x = Mix(l.r, r.r, f);
                result.y = Mix(l.g, r.g, f);
                result.z = Mix(l.b, r.b, f);
                break;
            case GradientInterpolation::LinearLight:
            {
                Float3 a = Decode(l);
                Float3 c = Decode(r);
                result.x = LinearToSrgb(Mix(a.x, c.x, f));
                result.y = LinearToSrgb(Mix(a.y, c.y, f));
                result.z = LinearToSrgb(Mix(a.z, c.z, f));
                break;
            }
            case GradientInterpolation::OkLab:
            {
                Float3 a = LinearToOkLab(Decode(l));
                Float3 c = LinearToOkLab(Decode(r));
                Float3 mixed = OkLabToLinear({Mix(a.x, c.x, f), Mix(a.y, c.y, f), Mix(a.z, c.z, f)});
                result.x = LinearToSrgb(Clamp01(mixed.x));
                result.y = LinearToSrgb(Clamp01(mixed.y));
                result.z = LinearToSrgb(Clamp01(mixed.z));
                break;
            }
            case GradientInterpolation::Constant:
                result.x = l.r;
                result.y = l.g;
                result.z = l.b;
                break;
            default:
                break;
            }
        }
        if (alphas.Size() > 0)
        {
            Bracket b = Find(alphas, t);
            f32 l = alphas[b.left].alpha;
            result.w = interpolation == GradientInterpolation::Constant ? l : Mix(l, alphas[b.right].alpha, b.fraction);
        }
        return result;
    }
} // namespace core
