#pragma once
// Small value types shared by the GUI node code: points, rectangles, the 2D affine matrix, side
// insets, style lengths, layout constraints and the 128-bit style property mask.

#include "Core/Math/Rectangle.h"
#include "Core/Math/Vector.h"

namespace gui
{
    using Float2 = core::Float2;
    using Rect = core::Rectangle;

    // Any size at or above this counts as unbounded.
    inline constexpr f32 kUnboundedLimit = 1e29f;
    // The value that stands for an unbounded size.
    inline constexpr f32 kUnbounded = 1e30f;

    // Right edge of a rectangle.
    constexpr f32 RectRight(const Rect& r) { return r.x + r.width; }
    // Bottom edge of a rectangle.
    constexpr f32 RectBottom(const Rect& r) { return r.y + r.height; }
    // The bounding rectangle of two rectangles.
    Rect RectUnion(const Rect& a, const Rect& b);

    // 2D affine matrix {a, b, c, d, tx, ty}: (x, y) maps to (a x + c y + tx, b x + d y + ty).
    struct Transform2D
    {
        f32 a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;

        // M = M * translation.
        void Translate(f32 dx, f32 dy);
        // M = M * scale.
        void Scale(f32 sx, f32 sy);
        // M = M * rotation (radians).
        void Rotate(f32 angle);
        // M = M * T(p) * R * T(-p): a rotation about the point p of the input space.
        void RotateAround(f32 angle, f32 px, f32 py);
        void RotateAround(f32 angle, Float2 point) { RotateAround(angle, point.x, point.y); }
        // M = M * n.
        void Multiply(const Transform2D& n);
        // M = M * T(o) * S * T(-o).
        void ScaleAbout(f32 sx, f32 sy, f32 ox, f32 oy);
        // The inverse; the identity when |det| <= 1e-6.
        Transform2D Inverted() const;
        // All six values equal to the identity's (a NaN is never identity).
        bool IsIdentity() const;
        // The point mapped by the matrix.
        Float2 Apply(Float2 p) const;
        // Axis-aligned bounds of the four mapped corners.
        Rect MapRect(const Rect& r) const;
    };

    // Four side lengths {left, top, right, bottom}.
    struct Insets
    {
        f32 left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
        // All four equal to 0 (a NaN is not zero).
        bool IsZero() const { return left == 0.0f && top == 0.0f && right == 0.0f && bottom == 0.0f; }
    };

    // The outcome of resolving a length: a value or nothing.
    struct ResolvedLength
    {
        bool resolved = false;
        f32 value = 0.0f;
    };

    // Style length {kind, value, percent}. Kinds: 0 auto, 1 px, 2 percent, 3 fit-content,
    // 4 min-content, 5 max-content, 6 none, 7 px plus percent.
    struct Length
    {
        u8 kind = 0;
        f32 value = 0.0f;
        f32 percent = 0.0f;

        static constexpr u8 kAuto = 0, kPx = 1, kPercent = 2, kFitContent = 3, kMinContent = 4, kMaxContent = 5,
                            kNone = 6, kPxPercent = 7;
        static Length Px(f32 v) { return {kPx, v, 0.0f}; }
        static Length Percent(f32 v) { return {kPercent, v, 0.0f}; }
        static Length Auto() { return {}; }
        static Length None() { return {kNone, 0.0f, 0.0f}; }
        // Kind 1 the value; kind 2 base*value/100 and kind 7 base*percent/100 + value when base >= 0.
        ResolvedLength Resolve(f32 base) const;
        // Px, percent or px plus percent.
        bool IsDefinite() const { return kind == kPx || kind == kPercent || kind == kPxPercent; }
    };

    // What a parent offers a child when measuring it.
    struct LayoutConstraints
    {
        f32 minWidth = 0.0f, minHeight = 0.0f;
        f32 maxWidth = kUnbounded, maxHeight = kUnbounded;
        f32 percentBaseWidth = -1.0f, percentBaseHeight = -1.0f;
        bool exactWidth = false, exactHeight = false;

        // All six floats equal (a NaN never matches) and both flags equal.
        friend bool operator==(const LayoutConstraints& x, const LayoutConstraints& y)
        {
            return x.minWidth == y.minWidth && x.minHeight == y.minHeight && x.maxWidth == y.maxWidth &&
                   x.maxHeight == y.maxHeight && x.percentBaseWidth == y.percentBaseWidth &&
                   x.percentBaseHeight == y.percentBaseHeight && x.exactWidth == y.exactWidth &&
                   x.exactHeight == y.exactHeight;
        }
    };

    // One memoised measurement.
    struct MeasureCacheEntry
    {
        LayoutConstraints constraints;
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    // 128 style property bits as two words (bits 0-63, 64-127).
    struct StylePropertyMask
    {
        u64 words[2] = {0, 0};

        static StylePropertyMask FromBit(u32 bit)
        {
            StylePropertyMask m;
            m.words[bit / 64] = u64(1) << (bit % 64);
            return m;
        }
        bool Test(u32 bit) const { return (words[bit / 64] >> (bit % 64)) & 1u; }
        bool IsEmpty() const { return words[0] == 0 && words[1] == 0; }
        friend bool operator==(const StylePropertyMask& x, const StylePropertyMask& y)
        {
            return x.words[0] == y.words[0] && x.words[1] == y.words[1];
        }
        StylePropertyMask& operator|=(const StylePropertyMask& o)
        {
            words[0] |= o.words[0];
            words[1] |= o.words[1];
            return *this;
        }
        StylePropertyMask& operator&=(const StylePropertyMask& o)
        {
            words[0] &= o.words[0];
            words[1] &= o.words[1];
            return *this;
        }
        friend StylePropertyMask operator|(StylePropertyMask x, const StylePropertyMask& y) { return x |= y; }
        friend StylePropertyMask operator&(StylePropertyMask x, const StylePropertyMask& y) { return x &= y; }
        friend StylePropertyMask operator~(StylePropertyMask x)
        {
            x.words[0] = ~x.words[0];
            x.words[1] = ~x.words[1];
            return x;
        }
    };

    // Rounds half away from zero, with std::round's answers bit for bit (a zero keeps its sign,
    // whole, infinite and NaN values come back as they are), in line: an arrange rounds four
    // edges per node and a call to the C library each is most of that arithmetic.
    inline f32 RoundHalfAway(f32 v)
    {
        const f32 a = __builtin_fabsf(v);
        // From 2^23 on every float is whole; this also passes infinities and NaNs through.
        if (!(a < 8388608.0f))
            return v;
        f32 t = static_cast<f32>(static_cast<i32>(a));
        // Below 2^23 the fraction a - t is exact, so the half is compared without rounding.
        if (a - t >= 0.5f)
            t += 1.0f;
        return __builtin_copysignf(t, v);
    }
} // namespace gui
