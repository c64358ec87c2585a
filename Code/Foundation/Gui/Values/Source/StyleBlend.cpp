/*
 * Blends style lengths and lists between two values, and turns transform lists into matrices and
 * back. The list blends pair items by index and send their lengths through BlendLength, whose
 * failure fails the list; shadows and filters pad the shorter list, while image layers need equal
 * shapes. Transforms are tried function by function first, and when that fails both lists are
 * composed, decomposed, mixed and rebuilt as a single matrix. The functions keep no state between
 * calls. Output lists are cleared before the inputs are read, so an output must not be one of the
 * inputs.
 */
#include "GuiValues/StyleBlend.h"

#include <cmath>
#include <numbers>

namespace gui
{
    namespace
    {
        // With t outside 0 to 1 this extrapolates: from 10 to 20 at 1.5 gives 25.
        f32 Mix(f32 a, f32 b, f32 t) { return a + (b - a) * t; }
        // With both overloads present, two f64 values and an f32 fraction make an ambiguous call,
        // hence the casts of t in BlendDecomposed.
        f64 Mix(f64 a, f64 b, f64 t) { return a + (b - a) * t; }

        // Channels are mixed as stored, without premultiplying by alpha, so the colour of a fully
        // transparent end still shows in the result.
        core::Color MixColour(const core::Color& a, const core::Color& b, f32 t)
        {
            return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)};
        }

        // The six components of a length: a calc length's own, else the value in its unit's slot
        // (units outside the known ones count as pixels, as when resolving).
        void ToComponents(const CssLength& length, f32 (&out)[6])
        {
            if (length.unit == static_cast<i32>(LengthUnit::Calc))
            {
                // The slot order is that of the LengthUnit codes 0 to 5, which lets the code below
                // use a unit as an index.
                const f32 components[6] = {length.px, length.em, length.rem, length.vw, length.vh, length.percent};
                for (int i = 0; i < 6; ++i)
                    out[i] = components[i];
                return;
            }
            for (f32& component : out)
                component = 0.0f;
            const bool known = length.unit >= 0 && length.unit < static_cast<i32>(LengthUnit::Calc);
            out[known ? length.unit : 0] = length.value;
        }

        // The product applies n to a point first and m second; swapping the arguments changes the
        // result.
        Affine2D Multiply(const Affine2D& m, const Affine2D& n)
        {
            return {m.a * n.a + m.c * n.b,       m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
                    m.b * n.c + m.d * n.d,       m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
        }

        // A translation length in pixels: percent of the box side, calc as px plus its percent
        // of the box side, any other unit's value as pixels.
        f64 TranslationPixels(const CssLength& length, f32 side)
        {
            if (length.unit == static_cast<i32>(LengthUnit::Percent))
                return static_cast<f64>(side) * length.value / 100.0;
            if (length.unit == static_cast<i32>(LengthUnit::Calc))
                return static_cast<f64>(length.px) + static_cast<f64>(side) * length.percent / 100.0;
            return length.value;
        }

        // A function of the same kind that does nothing: the defaults already give zero lengths
        // and angles, scales of 1 and the identity matrix. The kind is copied so that SameShape
        // accepts the pair, and the units so that both sides of a length blend agree.
        TransformOperation IdentityOf(const TransformOperation& item)
        {
            TransformOperation identity;
            identity.kind = item.kind;
            identity.x.unit = item.x.unit;
            identity.y.unit = item.y.unit;
            return identity;
        }

        // Appends to the target, so it must come in empty for the indexes to line up.
        void FillIdentities(const core::Array<TransformOperation>& from, core::Array<TransformOperation>& to)
        {
            to.Reserve(from.Size());
            for (const TransformOperation& item : from)
                to.PushBack(IdentityOf(item));
        }

        // True when both lists have the same length and the same kind at every index.
        template <class T>
        bool SameShape(const core::Array<T>& a, const core::Array<T>& b)
        {
            if (a.Size() != b.Size())
                return false;
            for (usize i = 0; i < a.Size(); ++i)
            {
                if (a[i].kind != b[i].kind)
                    return false;
            }
            return true;
        }

        // Pairwise blend of two lists of equal shape; false when shapes differ or a length fails.
        bool BlendTransformsPairwise(const core::Array<TransformOperation>& a, const core::Array<TransformOperation>& b,
                                     f32 t, const LengthContext* context, core::Array<TransformOperation>& out)
        {
            if (!SameShape(a, b))
                return false;
            out.Clear();
            out.Reserve(a.Size());
            for (usize i = 0; i < a.Size(); ++i)
            {
                const TransformOperation& x = a[i];
                const TransformOperation& y = b[i];
                std::optional<CssLength> lx = BlendLength(x.x, y.x, t, context);
                std::optional<CssLength> ly = BlendLength(x.y, y.y, t, context);
                // Items already pushed stay in the output on this path; BlendTransformList clears
                // them before it falls back.
                if (!lx || !ly)
                    return false;
                // Starting from a copy of x carries the kind over; the fields below are then
                // overwritten.
                TransformOperation& item = out.PushBack(x);
                item.x = *lx;
                item.y = *ly;
                // Angles mix as plain numbers, so whole turns survive: 0 to 2 pi passes through pi
                // at 0.5. The decomposed path would see no rotation there.
                item.angle = Mix(x.angle, y.angle, t);
                item.angleY = Mix(x.angleY, y.angleY, t);
                item.scaleX = Mix(x.scaleX, y.scaleX, t);
                item.scaleY = Mix(x.scaleY, y.scaleY, t);
                for (int k = 0; k < 6; ++k)
                    item.matrix[k] = Mix(x.matrix[k], y.matrix[k], t);
            }
            return true;
        }

        // Expects the output to be a copy of layer a already, since only the angle and the stops
        // are written here. Gradients that differ in type, flag or stop count cannot be paired and
        // fail.
        bool BlendGradient(const StyleValuePart& a, const StyleValuePart& b, f32 t, StyleValuePart& out)
        {
            // Positions are filled in before mixing, because a negative marker mixed with a real
            // position would give a number that means nothing.
            core::Array<ColorStop> stopsA = ResolveColorStops(a.stops);
            core::Array<ColorStop> stopsB = ResolveColorStops(b.stops);
            if (a.gradientType != b.gradientType || a.gradientFlag != b.gradientFlag || stopsA.Size() != stopsB.Size())
                return false;
            out.gradientAngle = Mix(a.gradientAngle, b.gradientAngle, t);
            out.stops.Clear();
            out.stops.Reserve(stopsA.Size());
            for (usize i = 0; i < stopsA.Size(); ++i)
            {
                out.stops.PushBack(ColorStop{MixColour(stopsA[i].colour, stopsB[i].colour, t),
                                             Mix(stopsA[i].position, stopsB[i].position, t)});
            }
            return true;
        }
    } // namespace

    // Chooses among three ways. Equal units, or a zero on either side, keep the unit; different
    // units without a percentage go through pixels; a calc on either side gives a calc. Only the
    // middle way can fail.
    std::optional<CssLength> BlendLength(const CssLength& a, const CssLength& b, f32 t, const LengthContext* context)
    {
        const i32 calc = static_cast<i32>(LengthUnit::Calc);
        if (a.unit != calc && b.unit != calc)
        {
            // A zero start has no unit of its own worth keeping.
            const i32 unitA = a.value == 0.0f ? b.unit : a.unit;
            // 0px to 10em at 0.25 gives 2.5em, and 10em to 0px keeps em as well, so a zero end
            // needs no context and can meet a percentage.
            if (b.value == 0.0f || unitA == b.unit)
            {
                CssLength result;
                result.value = Mix(a.value, b.value, t);
                result.unit = unitA;
                return result;
            }
            const i32 percent = static_cast<i32>(LengthUnit::Percent);
            // Both values are nonzero here and their units differ. A percentage cannot become
            // pixels at this point, since its base is not known.
            if (context == nullptr || unitA == percent || b.unit == percent)
                return std::nullopt;
            CssLength result;
            // The base of 0 has no effect because percentages were turned away above. If 2em
            // resolves to 32 pixels, 10px to 2em at 0.5 gives 21; the result keeps the default
            // unit, pixels.
            result.value = Mix(ResolveLength(a, *context, 0.0f), ResolveLength(b, *context, 0.0f), t);
            return result;
        }
        // Mixing slot by slot needs no context: 10px to calc(50%) at 0.5 becomes a calc of 5px
        // plus 25%.
        f32 ca[6];
        f32 cb[6];
        ToComponents(a, ca);
        ToComponents(b, cb);
        CssLength result;
        result.value = 1.0f;
        result.unit = calc;
        result.px = Mix(ca[0], cb[0], t);
        result.em = Mix(ca[1], cb[1], t);
        result.rem = Mix(ca[2], cb[2], t);
        result.vw = Mix(ca[3], cb[3], t);
        result.vh = Mix(ca[4], cb[4], t);
        result.percent = Mix(ca[5], cb[5], t);
        return result;
    }

    namespace
    {
        // Blends two lists item by item into max(|a|, |b|) items; a missing item stands as
        // standIn(the other side's item). blendItem(x, y, out item) fails the whole blend.
        template <class T, class StandIn, class BlendItem>
        bool BlendPadded(const core::Array<T>& a, const core::Array<T>& b, core::Array<T>& out, StandIn standIn,
                         BlendItem blendItem)
        {
            out.Clear();
            const usize count = a.Size() > b.Size() ? a.Size() : b.Size();
            out.Reserve(count);
            for (usize i = 0; i < count; ++i)
            {
                // Held by value for the whole iteration because x or y may refer to it.
                const T stand = standIn(i < a.Size() ? a[i] : b[i]);
                const T& x = i < a.Size() ? a[i] : stand;
                const T& y = i < b.Size() ? b[i] : stand;
                // The new item starts as a copy of x, so blendItem needs to write only the fields
                // that change. A failure leaves the items pushed so far in the output.
                if (!blendItem(x, y, out.PushBack(x)))
                    return false;
            }
            return true;
        }
    } // namespace

    // Layers are paired by index, and one pair that mixes inset with outer fails the whole list.
    bool BlendShadowList(const core::Array<ShadowLayer>& a, const core::Array<ShadowLayer>& b, f32 t,
                         const LengthContext* context, core::Array<ShadowLayer>& out)
    {
        // A missing layer stands as a zero shadow in the other side's colour, transparent.
        auto standIn = [](const ShadowLayer& other) {
            ShadowLayer stand;
            // With the colour channels equal on both sides only alpha moves: a missing layer
            // against alpha 0.8 gives 0.2 at 0.25.
            stand.colour = other.colour;
            stand.colour.a = 0.0f;
            // Copied so that the inset test below passes for a padded layer.
            stand.inset = other.inset;
            return stand;
        };
        auto blendItem = [t, context](const ShadowLayer& x, const ShadowLayer& y, ShadowLayer& item) {
            if (x.inset != y.inset)
                return false;
            // The four lengths are blended in one loop through member pointers; a length added to
            // ShadowLayer has to be listed here or the result keeps x's value.
            CssLength ShadowLayer::*const lengths[4] = {&ShadowLayer::offsetX, &ShadowLayer::offsetY,
                                                         &ShadowLayer::blur, &ShadowLayer::spread};
            for (CssLength ShadowLayer::*field : lengths)
            {
                std::optional<CssLength> blended = BlendLength(x.*field, y.*field, t, context);
                if (!blended)
                    return false;
                item.*field = *blended;
            }
            item.colour = MixColour(x.colour, y.colour, t);
            return true;
        };
        return BlendPadded(a, b, out, standIn, blendItem);
    }

    // Filters are paired by index, and a pair of different kinds fails the list.
    bool BlendFilterList(const core::Array<FilterOperation>& a, const core::Array<FilterOperation>& b, f32 t,
                         const LengthContext* context, core::Array<FilterOperation>& out)
    {
        // A missing filter stands as the other side's function with a zero amount.
        auto standIn = [](const FilterOperation& other) { return FilterOperation{other.kind, CssLength{}}; };
        auto blendItem = [t, context](const FilterOperation& x, const FilterOperation& y, FilterOperation& item) {
            if (x.kind != y.kind)
                return false;
            std::optional<CssLength> amount = BlendLength(x.amount, y.amount, t, context);
            if (!amount)
                return false;
            item.amount = *amount;
            // Since t may overshoot, an amount can fall below zero: 4px to 1px at 1.5 gives -0.5,
            // stored as 0. The test reads value, which holds the amount of a non-calc length.
            if (item.amount.value < 0.0f)
                item.amount.value = 0.0f;
            return true;
        };
        return BlendPadded(a, b, out, standIn, blendItem);
    }

    bool BlendTransformList(const core::Array<TransformOperation>& a, const core::Array<TransformOperation>& b,
                            f32 t, const LengthContext* context, core::Array<TransformOperation>& out)
    {
        // An empty side stands as the identities of the other side's functions.
        core::Array<TransformOperation> identities(a.GetAllocator());
        // Runs only when exactly one side is empty; two empty lists pair up as they are and give
        // an empty result. Thanks to the identities, nothing to a full turn still spins instead of
        // collapsing into a matrix without rotation.
        if (a.IsEmpty() != b.IsEmpty())
            FillIdentities(a.IsEmpty() ? b : a, identities);
        const core::Array<TransformOperation>& x = a.IsEmpty() && !b.IsEmpty() ? identities : a;
        const core::Array<TransformOperation>& y = b.IsEmpty() && !a.IsEmpty() ? identities : b;
        if (BlendTransformsPairwise(x, y, t, context, out))
            return true;
        // Without a context the box counts as 0 by 0, so percentage translations add nothing to
        // the matrices.
        const f32 boxWidth = context != nullptr ? context->boxWidth : 0.0f;
        const f32 boxHeight = context != nullptr ? context->boxHeight : 0.0f;
        // The pairwise attempt may have left items behind.
        out.Clear();
        out.PushBack(BlendDecomposed(x, y, t, boxWidth, boxHeight));
        return true;
    }

    // Layer kinds must match at each index. Colours mix, gradients go through BlendGradient, and
    // images do not blend: they pass only when both name the same one.
    bool BlendImageLayers(const core::Array<StyleValuePart>& a, const core::Array<StyleValuePart>& b, f32 t,
                          core::Array<StyleValuePart>& out)
    {
        if (!SameShape(a, b))
            return false;
        out.Clear();
        out.Reserve(a.Size());
        for (usize i = 0; i < a.Size(); ++i)
        {
            // The copy brings along the fields that are not blended, such as text and extra, from
            // a.
            StyleValuePart& layer = out.PushBack(a[i]);
            if (a[i].kind == static_cast<u8>(ImageLayerKind::Colour))
            {
                layer.colour = MixColour(a[i].colour, b[i].colour, t);
            }
            else if (a[i].kind == static_cast<u8>(ImageLayerKind::Gradient))
            {
                if (!BlendGradient(a[i], b[i], t, layer))
                    return false;
            }
            else if (!(a[i].text.View() == b[i].text.View()))
            {
                return false;
            }
        }
        return true;
    }

    // Multiplying on the right makes the last function act on a point first. For a translation by
    // 10px followed by a scale of 2, x = 1 is doubled and then moved, giving 12.
    Affine2D ComposeTransformList(const core::Array<TransformOperation>& list, f32 boxWidth, f32 boxHeight)
    {
        Affine2D m;
        for (const TransformOperation& item : list)
        {
            // Starts as the identity, so the cases for translation, scale and skew set only the
            // two entries they need.
            Affine2D step;
            switch (static_cast<TransformKind>(item.kind))
            {
            case TransformKind::Translate:
                step.e = TranslationPixels(item.x, boxWidth);
                step.f = TranslationPixels(item.y, boxHeight);
                break;
            case TransformKind::Rotate:
                step = {std::cos(static_cast<f64>(item.angle)), std::sin(static_cast<f64>(item.angle)),
                        -std::sin(static_cast<f64>(item.angle)), std::cos(static_cast<f64>(item.angle)), 0.0, 0.0};
                break;
            case TransformKind::Scale:
                step.a = item.scaleX;
                step.d = item.scaleY;
                break;
            case TransformKind::Skew:
                // angle shears x by y and angleY shears y by x, which is why angleY lands in b and
                // angle in c.
                step.b = std::tan(static_cast<f64>(item.angleY));
                step.c = std::tan(static_cast<f64>(item.angle));
                break;
            case TransformKind::Matrix:
                step = {item.matrix[0], item.matrix[1], item.matrix[2], item.matrix[3], item.matrix[4], item.matrix[5]};
                break;
            default:
                // This continues the loop, not the switch, so an unknown kind skips the
                // multiplication and leaves the matrix as it was.
                continue;
            }
            m = Multiply(m, step);
        }
        return m;
    }

    // Splits the matrix into translation times rotation times shear times scale, the order
    // BlendDecomposed rebuilds. scaleX is a length and so not negative; a mirroring shows up in
    // scaleY. The matrix (-1, 0, 0, 1, 0, 0) gives an angle of pi, scaleX 1 and scaleY -1.
    DecomposedMatrix DecomposeMatrix(const Affine2D& m)
    {
        DecomposedMatrix out;
        out.tx = m.e;
        out.ty = m.f;
        out.scaleX = std::sqrt(m.a * m.a + m.b * m.b);
        // When the x axis has shrunk to nothing its direction says nothing about rotation. Angle
        // and skew stay 0 and scaleY takes the plain length of the y axis.
        if (out.scaleX <= 1e-12)
        {
            out.scaleX = 0.0;
            out.scaleY = std::sqrt(m.c * m.c + m.d * m.d);
            return out;
        }
        out.angle = std::atan2(m.b, m.a);
        // Turning the second column (c, d) back by the angle leaves scaleY as its y part and skew
        // times scaleY as its x part. For (0, 2, -3, 0, 0, 0) the angle is pi/2, scaleX 2 and
        // scaleY 3.
        out.scaleY = m.d * std::cos(out.angle) - m.c * std::sin(out.angle);
        // With scaleY at 0 the shear cannot be recovered, and the test avoids the division.
        out.skew = out.scaleY == 0.0 ? 0.0 : (m.d * std::sin(out.angle) + m.c * std::cos(out.angle)) / out.scaleY;
        return out;
    }

    TransformOperation BlendDecomposed(const core::Array<TransformOperation>& a,
                                       const core::Array<TransformOperation>& b, f32 t, f32 boxWidth,
                                       f32 boxHeight)
    {
        const DecomposedMatrix x = DecomposeMatrix(ComposeTransformList(a, boxWidth, boxHeight));
        const DecomposedMatrix y = DecomposeMatrix(ComposeTransformList(b, boxWidth, boxHeight));
        // The short way round: the difference wrapped into [-pi, pi].
        const f64 turn = 2.0 * std::numbers::pi;
        // From 170 to -170 degrees the plain difference is -340; the remainder makes it 20, so
        // halfway lies at 180 instead of 0.
        const f64 difference = std::remainder(y.angle - x.angle, turn);
        const f64 angle = x.angle + t * difference;
        const f64 tx = Mix(x.tx, y.tx, static_cast<f64>(t));
        const f64 ty = Mix(x.ty, y.ty, static_cast<f64>(t));
        const f64 sx = Mix(x.scaleX, y.scaleX, static_cast<f64>(t));
        const f64 sy = Mix(x.scaleY, y.scaleY, static_cast<f64>(t));
        const f64 skew = Mix(x.skew, y.skew, static_cast<f64>(t));
        const f64 cosine = std::cos(angle);
        const f64 sine = std::sin(angle);
        TransformOperation item;
        item.kind = static_cast<u8>(TransformKind::Matrix);
        // The inverse of DecomposeMatrix: the first column is the rotated x axis times sx, the
        // second the sheared and rotated y axis times sy. A change to the split there must be
        // matched here. The sums stay in f64 until the final cast.
        const f64 coefficients[6] = {sx * cosine, sx * sine, sy * (-sine + skew * cosine), sy * (cosine + skew * sine),
                                     tx, ty};
        for (int k = 0; k < 6; ++k)
            item.matrix[k] = static_cast<f32>(coefficients[k]);
        return item;
    }

    // Works on a copy in a fixed order: fill the ends, raise written positions, then spread the
    // gaps. Spreading comes last because it needs the final values on both sides of a gap.
    core::Array<ColorStop> ResolveColorStops(const core::Array<ColorStop>& stops)
    {
        core::Array<ColorStop> out(stops);
        const usize count = out.Size();
        if (count == 0)
            return out;
        // A negative position means none was written. A NaN is neither below 0 nor above anything,
        // so it stays as it is everywhere below.
        if (out[0].position < 0.0f)
            out[0].position = 0.0f;
        // The count test keeps a single stop at the 0 it was just given.
        if (count >= 2 && out[count - 1].position < 0.0f)
            out[count - 1].position = 1.0f;
        if (count < 2)
            return out;
        // A written position is never before its predecessor's; only the stop right before counts,
        // so a stop after an unwritten one keeps its own. The last stop's filled-in 1 is no written
        // position and is not raised (1.5 then none stays 1.5, 1).
        for (usize i = 1; i < count; ++i)
        {
            // The test reads the original position to tell written from filled in, but compares
            // the updated ones, so a raise carries on: 0.6, 0.2, 0.4 becomes 0.6, 0.6, 0.6. An
            // unwritten predecessor is still negative here and raises nothing.
            if (stops[i].position >= 0.0f && out[i - 1].position > out[i].position)
                out[i].position = out[i - 1].position;
        }
        // Each run of unwritten positions is spread evenly between the stops around it; the run
        // ends at the first stop that is not below 0, a NaN included.
        for (usize j = 1; j < count; ++j)
        {
            if (out[j].position >= 0.0f)
                continue;
            usize end = j;
            while (end < count && out[end].position < 0.0f)
                ++end;
            if (end == count)
                break; // cannot happen: the last stop was given a position above
            const f32 previous = out[j - 1].position;
            const f32 next = out[end].position;
            // A run of n stops has n + 1 gaps. For 0, none, none, 0.9 there are 3, and the two
            // stops land at 0.3 and 0.6. Positions may also descend: 0.8, none, 0.2 puts the
            // middle one at 0.5.
            const f32 gaps = static_cast<f32>(end - j + 1);
            for (usize k = j; k < end; ++k)
                out[k].position = (static_cast<f32>(k - j + 1) * (next - previous)) / gaps + previous;
            // The stop at end needs no filling, so the loop's increment may step past it. For a
            // NaN at j the run is empty, end equals j, and nothing is written.
            j = end;
        }
        return out;
    }
} // namespace gui
