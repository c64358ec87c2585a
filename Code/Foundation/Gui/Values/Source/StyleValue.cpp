/*
 * Interpolates between two style values. Interpolate copies a, lets BlendField overwrite the one
 * field that the kind selects, and returns the copy. When the kinds differ or the blend fails, it
 * returns a or b whole, switching at t = 0.5.
 */
#include "GuiValues/StyleValue.h"

#include "GuiValues/StyleBlend.h"

namespace gui
{
    namespace
    {
        // t is not clamped, so values outside 0 to 1 extrapolate: Mix(10, 20, 2) is 30.
        f32 Mix(f32 a, f32 b, f32 t) { return a + (b - a) * t; }

        // Replaces the field of the kind in `result` (a copy of a) by the blend of a and b; false
        // when the kind has no blend or its blend fails.
        bool BlendField(const StyleValue& a, const StyleValue& b, f32 t, const LengthContext* context,
                        StyleValue& result)
        {
            switch (static_cast<StyleValueKind>(a.kind))
            {
            case StyleValueKind::Number:
                result.number = Mix(a.number, b.number, t);
                return true;
            case StyleValueKind::Colour:
                result.colour = {Mix(a.colour.r, b.colour.r, t), Mix(a.colour.g, b.colour.g, t),
                                 Mix(a.colour.b, b.colour.b, t), Mix(a.colour.a, b.colour.a, t)};
                return true;
            case StyleValueKind::Length:
            {
                std::optional<CssLength> length = BlendLength(a.length, b.length, t, context);
                if (length)
                    result.length = *length;
                return length.has_value();
            }
            case StyleValueKind::Origin:
            {
                // Both coordinates are blended before either is stored, so an origin is never left
                // half blended.
                std::optional<CssLength> x = BlendLength(a.origin[0], b.origin[0], t, context);
                std::optional<CssLength> y = BlendLength(a.origin[1], b.origin[1], t, context);
                if (!x || !y)
                    return false;
                result.origin[0] = *x;
                result.origin[1] = *y;
                return true;
            }
            case StyleValueKind::Shadows:
                return BlendShadowList(a.shadows, b.shadows, t, context, result.shadows);
            case StyleValueKind::Transforms:
                return BlendTransformList(a.transforms, b.transforms, t, context, result.transforms);
            case StyleValueKind::ImageLayers:
                return BlendImageLayers(a.imageLayers, b.imageLayers, t, result.imageLayers);
            case StyleValueKind::Filters:
                return BlendFilterList(a.filters, b.filters, t, context, result.filters);
            // Keywords land here, as does any other kind without a case, and so they step.
            default:
                return false;
            }
        }
    } // namespace

    StyleValue StyleValue::Interpolate(const StyleValue& a, const StyleValue& b, f32 t, const LengthContext* context)
    {
        // Chosen from t alone, so it also covers t below 0 (a) and above 1 (b).
        const StyleValue& step = t < 0.5f ? a : b;
        if (a.kind != b.kind)
            return step;
        // The list blends write straight into this copy, so after a failure it is dropped and the
        // step is returned.
        StyleValue result(a);
        if (!BlendField(a, b, t, context, result))
            return step;
        return result;
    }
} // namespace gui
