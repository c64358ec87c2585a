#pragma once
// Blends of style lengths and of the composite style lists at a fraction t (not clamped). A blend
// that reports failure leaves nothing the caller should use; the caller steps instead.

#include "GuiValues/StyleValue.h"

#include <optional>

namespace gui
{
    // A 2D affine matrix (a, b, c, d, e, f): x' = a x + c y + e, y' = b x + d y + f.
    struct Affine2D
    {
        f64 a = 1.0;
        f64 b = 0.0;
        f64 c = 0.0;
        f64 d = 1.0;
        f64 e = 0.0;
        f64 f = 0.0;
    };

    // An affine matrix taken apart: translation, rotation (radians), shear and scales.
    struct DecomposedMatrix
    {
        f64 tx = 0.0;
        f64 ty = 0.0;
        f64 angle = 0.0;
        f64 skew = 0.0;
        f64 scaleX = 1.0;
        f64 scaleY = 1.0;
    };

    // Two lengths blended in a common unit, through pixels (needs `context`, no percent) or as calc.
    std::optional<CssLength> BlendLength(const CssLength& a, const CssLength& b, f32 t, const LengthContext* context);
    // Shadow lists blended item by item; a missing item fades in from transparent.
    bool BlendShadowList(const core::Array<ShadowLayer>& a, const core::Array<ShadowLayer>& b, f32 t,
                         const LengthContext* context, core::Array<ShadowLayer>& out);
    // Filter lists blended item by item; a missing item's amount runs from or to 0.
    bool BlendFilterList(const core::Array<FilterOperation>& a, const core::Array<FilterOperation>& b, f32 t,
                         const LengthContext* context, core::Array<FilterOperation>& out);
    // Transform lists blended function by function, else as one decomposed matrix; never fails.
    bool BlendTransformList(const core::Array<TransformOperation>& a, const core::Array<TransformOperation>& b,
                            f32 t, const LengthContext* context, core::Array<TransformOperation>& out);
    // Image-layer lists of equal shape blended layer by layer.
    bool BlendImageLayers(const core::Array<StyleValuePart>& a, const core::Array<StyleValuePart>& b, f32 t,
                          core::Array<StyleValuePart>& out);

    // The matrix of a transform list; percentages are of the box (width for x, height for y).
    Affine2D ComposeTransformList(const core::Array<TransformOperation>& list, f32 boxWidth, f32 boxHeight);
    // Translation, angle, skew and scales of a matrix.
    DecomposedMatrix DecomposeMatrix(const Affine2D& m);
    // One matrix function between the composed matrices of two lists, rotating the short way.
    TransformOperation BlendDecomposed(const core::Array<TransformOperation>& a,
                                       const core::Array<TransformOperation>& b, f32 t, f32 boxWidth,
                                       f32 boxHeight);
    // A copy of `stops` with unwritten (negative) positions filled: first 0, last 1, runs spread
    // evenly between their neighbours, and a written position raised to a written predecessor's.
    // Nothing is clamped or sorted; a NaN position stays NaN and ends a run like a written one.
    core::Array<ColorStop> ResolveColorStops(const core::Array<ColorStop>& stops);
} // namespace gui
