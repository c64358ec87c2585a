/*
 * Value arithmetic and comparison for the GUI: rectangles, affine transforms, lengths, box styles,
 * a style diff and the event name table. The shared data here are constants, so the only state a
 * call changes is the object it works on. Transform operations compose on the local side, so the
 * operation added last is the first one a point meets. Percentages give an empty result when their
 * base is unknown, and default box styles are recognised bit by bit so that no block is allocated
 * for them. The style diff and the name table carry literal numbers that the users of the mask and
 * the events must agree on.
 */
#include "Gui/BoxStyle.h"
#include "Gui/ComputedStyle.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiTypes.h"
#include "Gui/NodeRecords.h"
#include "Gui/Observable.h"

#include "FloatOrder.h"

#include <cmath>
#include <cstring>

namespace gui
{
    // Empty rectangles are not skipped: {0, 0, 0, 0} joined with {10, 10, 5, 5} gives {0, 0, 15,
    // 15}, so a caller that accumulates bounds has to start from a real rectangle.
    Rect RectUnion(const Rect& a, const Rect& b)
    {
        f32 x0 = LeastOf(a.x, b.x);
        f32 y0 = LeastOf(a.y, b.y);
        f32 x1 = GreatestOf(RectRight(a), RectRight(b));
        f32 y1 = GreatestOf(RectBottom(a), RectBottom(b));
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // The offset runs along the transform's own axes, not the parent's: with a = 2, Translate(5,
    // 0) adds 10 to tx.
    void Transform2D::Translate(f32 dx, f32 dy)
    {
        tx += a * dx + c * dy;
        ty += b * dx + d * dy;
    }

    // The translation stays as it is, because the scale meets a point before the existing
    // transform does.
    void Transform2D::Scale(f32 sx, f32 sy)
    {
        a *= sx;
        b *= sx;
        c *= sy;
        d *= sy;
    }

    void Transform2D::Rotate(f32 angle)
    {
        f32 cs = std::cos(angle);
        f32 sn = std::sin(angle);
        // The pairs (a, b) and (c, d) are the images of the x and y axes, so a positive quarter
        // turn carries (1, 0) to (0, 1).
        Multiply({cs, sn, -sn, cs, 0.0f, 0.0f});
    }

    // Does in one step what Translate(px, py), Rotate(angle), Translate(-px, -py) would do, and
    // leaves the image of the pivot where it was.
    void Transform2D::RotateAround(f32 angle, f32 px, f32 py)
    {
        f32 k = std::cos(angle);
        f32 s = std::sin(angle);
        // The old axes are needed twice, for the mixed new ones and for the translation at the
        // end, so they are saved before being overwritten.
        f32 oa = a, ob = b, oc = c, od = d;
        a = k * oa + s * oc;
        b = k * ob + s * od;
        c = -s * oa + k * oc;
        d = -s * ob + k * od;
        // (u, v) is the pivot minus the rotated pivot. For a quarter turn about (10, 0) it is (10,
        // -10): the pivot turns to (0, 10) and the offset brings it back to (10, 0).
        f32 u = (1.0f - k) * px + s * py;
        f32 v = (1.0f - k) * py - s * px;
        tx += oa * u + oc * v;
        ty += ob * u + od * v;
    }

    // The result applies n first and the previous transform second; swapping the two would turn
    // local operations into parent-side ones.
    void Transform2D::Multiply(const Transform2D& n)
    {
        Transform2D m = *this;
        a = m.a * n.a + m.c * n.b;
        b = m.b * n.a + m.d * n.b;
        c = m.a * n.c + m.c * n.d;
        d = m.b * n.c + m.d * n.d;
        tx = m.a * n.tx + m.c * n.ty + m.tx;
        ty = m.b * n.tx + m.d * n.ty + m.ty;
    }

    // Keeps (ox, oy) fixed. Scaling an identity by 2 about x = 10 sets tx to (1 - 2) * 10 = -10,
    // and 10 maps to 20 - 10 = 10. The translation must use the unscaled axes, hence the copies.
    void Transform2D::ScaleAbout(f32 sx, f32 sy, f32 ox, f32 oy)
    {
        f32 oa = a, ob = b, oc = c, od = d;
        a *= sx;
        b *= sx;
        c *= sy;
        d *= sy;
        tx += (1.0f - sx) * ox * oa + (1.0f - sy) * oy * oc;
        ty += (1.0f - sx) * ox * ob + (1.0f - sy) * oy * od;
    }

    Transform2D Transform2D::Inverted() const
    {
        // A nearly singular transform answers the identity instead of huge numbers: a uniform
        // scale of 0.0005 has determinant 2.5e-7 and is treated so. The negated test also sends a
        // NaN determinant down that path.
        f32 det = a * d - b * c;
        if (!(std::fabs(det) > 1e-6f))
            return Transform2D();
        f32 inv = 1.0f / det;
        Transform2D r;
        r.a = d * inv;
        r.b = -b * inv;
        r.c = -c * inv;
        r.d = a * inv;
        // The inverse axes applied to the negated translation. With a = d = 2 and tx = 10, inv is
        // 0.25 and the new tx is (0 - 20) * 0.25 = -5.
        r.tx = (c * ty - d * tx) * inv;
        r.ty = (b * tx - a * ty) * inv;
        return r;
    }

    bool Transform2D::IsIdentity() const
    {
        // An exact test with no tolerance: a transform rotated forth and back can miss it by a
        // rounding error.
        return a == 1.0f && b == 0.0f && c == 0.0f && d == 1.0f && tx == 0.0f && ty == 0.0f;
    }

    Float2 Transform2D::Apply(Float2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    Rect Transform2D::MapRect(const Rect& r) const
    {
        // The corners mapped as Apply maps them, by the same arithmetic in line (every drawn
        // node's bounds are mapped into its parent's), and their extremes taken in corner order.
        // Taking the first corner against itself, as a running extreme starting from it would,
        // answers that corner bit for bit (a NaN added to itself is that NaN), so it is left out.
        const f32 right = RectRight(r), bottom = RectBottom(r);
        const f32 x00 = a * r.x + c * r.y + tx, y00 = b * r.x + d * r.y + ty;
        const f32 x10 = a * right + c * r.y + tx, y10 = b * right + d * r.y + ty;
        const f32 x01 = a * r.x + c * bottom + tx, y01 = b * r.x + d * bottom + ty;
        const f32 x11 = a * right + c * bottom + tx, y11 = b * right + d * bottom + ty;
        // The answer is the axis-aligned box around the four corners. {0, 0, 10, 20} under a
        // quarter turn has corners (0, 0), (0, 10), (-20, 0) and (-20, 10), which gives {-20, 0,
        // 20, 10}.
        const f32 x0 = LeastOf(LeastOf(LeastOf(x00, x10), x01), x11);
        const f32 x1 = GreatestOf(GreatestOf(GreatestOf(x00, x10), x01), x11);
        const f32 y0 = LeastOf(LeastOf(LeastOf(y00, y10), y01), y11);
        const f32 y1 = GreatestOf(GreatestOf(GreatestOf(y00, y10), y01), y11);
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // A negative base stands for an unknown size: pixel lengths still resolve, while those with a
    // percentage return the empty result. A base of zero is known and resolves.
    ResolvedLength Length::Resolve(f32 base) const
    {
        switch (kind)
        {
        case kPx:
            return {true, value};
        case kPercent:
            if (base >= 0.0f)
                return {true, base * value / 100.0f};
            return {};
        // Here value holds the pixels and percent the percentage, while a plain kPercent keeps its
        // percentage in value. 50 percent plus 10 pixels of 200 is 110.
        case kPxPercent:
            if (base >= 0.0f)
                return {true, base * percent / 100.0f + value};
            return {};
        default:
            return {};
        }
    }

    // Unlike Length::Resolve this has no unknown case: the size is used as given, and a unit other
    // than the two percentage ones returns value whatever the size.
    f32 TransformLength::Resolve(f32 size) const
    {
        if (unit == kPercent)
            return value * size / 100.0f;
        if (unit == kPxPercent)
            return pixels + percent * size / 100.0f;
        return value;
    }

    const BoxStyle kDefaultBoxStyle{};

    namespace
    {
        // Same bits: these records hold only 4-byte floats, so no padding enters the compare.
        template <class T>
        bool SameBits(const T& x, const T& y)
        {
            // Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, while a NaN
            // equals the same NaN.
            static_assert(sizeof(T) % sizeof(f32) == 0 && alignof(T) == alignof(f32));
            return std::memcmp(&x, &y, sizeof(T)) == 0;
        }
    } // namespace

    bool BoxStyle::IsDefault() const
    {
        // Pins each record to its count of floats, so a field added to one of them stops the build
        // here until the comparison has been looked at again.
        static_assert(sizeof(TextOutline) == 5 * sizeof(f32) && sizeof(TextShadow) == 7 * sizeof(f32) &&
                      sizeof(TextGlow) == 5 * sizeof(f32) && sizeof(core::Color) == 4 * sizeof(f32) &&
                      sizeof(Insets) == 4 * sizeof(f32));
        const BoxStyle& d = kDefaultBoxStyle;
        const BorderImage& b = borderImage;
        const BorderImage& db = d.borderImage;
        // A mismatch in bits alone, such as a radius of -0.0, answers false. That costs
        // MakeBoxStyleBlock an allocation but loses no style.
        return SameBits(background, d.background) && layers.IsEmpty() && shadows.IsEmpty() && b.image == nullptr &&
               b.picture.Get() == nullptr && SameBits(b.source, db.source) && SameBits(b.slice, db.slice) &&
               SameBits(b.width, db.width) && b.fill == db.fill && b.repeatX == db.repeatX && b.repeatY == db.repeatY &&
               std::memcmp(borderStyles, d.borderStyles, sizeof(borderStyles)) == 0 &&
               SameBits(borderWidths, d.borderWidths) && SameBits(borderColors, d.borderColors) &&
               SameBits(radii, d.radii) && SameBits(filterBlur, d.filterBlur) && SameBits(backdropBlur, d.backdropBlur) &&
               blendMode == d.blendMode && SameBits(textOutline, d.textOutline) && SameBits(textShadow, d.textShadow) &&
               SameBits(textGlow, d.textGlow) && textEffectFlags == d.textEffectFlags;
    }

    // A null result means a default box or a failed allocation. The box is moved only once the
    // block exists, so on both null paths the caller's box is untouched.
    core::Ref<BoxStyleBlock> MakeBoxStyleBlock(BoxStyle&& box)
    {
        if (box.IsDefault())
            return nullptr;
        core::Ref<BoxStyleBlock> block = core::MakeRef<BoxStyleBlock>(core::DefaultAllocator());
        if (block)
            block->box = static_cast<BoxStyle&&>(box);
        return block;
    }

    bool BoxStyle::HasVisibleBox() const
    {
        if (background.a > 0.0f || !layers.IsEmpty() || HasBorderImage())
            return true;
        // Listed in the side order of borderColors, so that one index pairs a width with its own
        // colour. A side counts only if both are above zero.
        const f32 widths[4] = {borderWidths.top, borderWidths.right, borderWidths.bottom, borderWidths.left};
        for (usize i = 0; i < 4; ++i)
            if (borderColors[i].a > 0.0f && widths[i] > 0.0f)
                return true;
        return false;
    }

    // Not the opposite of HasVisibleBox: a transparent border 2 wide is neither visible nor empty,
    // and shadows and backdrop blur are looked at only here.
    bool BoxStyle::IsEmpty() const
    {
        return !(background.a > 0.0f) && layers.IsEmpty() && borderWidths.IsZero() && shadows.IsEmpty() &&
               !(backdropBlur > 0.0f) && !HasBorderImage();
    }

    // One distance that covers every side, built from the larger offset. Blur 10, spread 2 and
    // offset (-4, 3) reach 15 + 2 + 4 = 21. A strongly negative spread cannot bring the result
    // below zero.
    f32 BoxStyle::OuterEffectExtent() const
    {
        f32 extent = 0.0f;
        for (const BoxShadow& s : shadows)
        {
            if (s.inset)
                continue;
            const f32 ox = s.offset.x < 0.0f ? -s.offset.x : s.offset.x;
            const f32 oy = s.offset.y < 0.0f ? -s.offset.y : s.offset.y;
            const f32 reach = 1.5f * s.blur + s.spread + (ox > oy ? ox : oy);
            if (reach > extent)
                extent = reach;
        }
        return extent;
    }

    namespace
    {
        bool Same(f32 x, f32 y) { return x == y; }
        // All fields are compared, also a percent that the kind does not use, so a leftover value
        // there reads as a change.
        bool Same(const Length& x, const Length& y) { return x.kind == y.kind && x.value == y.value && x.percent == y.percent; }
        bool Same(const GridTrack& x, const GridTrack& y) { return Same(x.min, y.min) && Same(x.max, y.max) && x.flex == y.flex; }
        bool SameTracks(const core::Array<GridTrack>& x, const core::Array<GridTrack>& y)
        {
            if (x.Size() != y.Size())
                return false;
            for (usize i = 0; i < x.Size(); ++i)
                if (!Same(x[i], y[i]))
                    return false;
            return true;
        }
    } // namespace

    // Bit numbers are a contract with whoever reads the mask. Several fields may share a bit, and
    // a field without a mark here changes unnoticed.
    StylePropertyMask StyleChangeMask(const ComputedStyle& s, const ComputedStyle& n)
    {
        StylePropertyMask m;
        auto mark = [&m](u32 bit, bool differs) {
            if (differs)
                m |= StylePropertyMask::FromBit(bit);
        };
        // margins: top, right, bottom, left are bits 5-8; arrays hold left, top, right, bottom
        const u32 sideOfBit[4] = {1, 2, 3, 0};
        for (u32 i = 0; i < 4; ++i)
        {
            // Bit 5, the top margin, reads side 1, and bit 8, the left one, reads side 0.
            u32 side = sideOfBit[i];
            mark(5 + i, !Same(s.marginPx[side], n.marginPx[side]) || !Same(s.marginPercent[side], n.marginPercent[side]));
        }
        mark(9, !Same(s.width, n.width));
        mark(10, !Same(s.height, n.height));
        mark(11, !Same(s.minWidth, n.minWidth));
        mark(12, !Same(s.minHeight, n.minHeight));
        mark(13, !Same(s.maxWidth, n.maxWidth));
        mark(14, !Same(s.maxHeight, n.maxHeight));
        mark(15, !Same(s.top, n.top));
        mark(16, !Same(s.right, n.right));
        mark(17, !Same(s.bottom, n.bottom));
        mark(18, !Same(s.left, n.left));
        mark(19, !Same(s.flexBasis, n.flexBasis));
        mark(20, !Same(s.flexGrow, n.flexGrow));
        mark(21, !Same(s.flexShrink, n.flexShrink));
        mark(22, s.order != n.order);
        mark(23, s.zIndex != n.zIndex);
        mark(24, !Same(s.rowGapPx, n.rowGapPx) || !Same(s.rowGapPercent, n.rowGapPercent));
        mark(25, !Same(s.columnGapPx, n.columnGapPx) || !Same(s.columnGapPercent, n.columnGapPercent));
        mark(26, s.display != n.display);
        mark(27, s.position != n.position);
        mark(28, s.boxSizing != n.boxSizing);
        mark(29, s.overflowX != n.overflowX);
        mark(30, s.overflowY != n.overflowY);
        mark(31, s.flexDirection != n.flexDirection);
        mark(32, s.flexWrap != n.flexWrap);
        mark(33, s.justifyContent != n.justifyContent);
        mark(34, s.alignContent != n.alignContent);
        mark(35, s.alignItems != n.alignItems);
        mark(36, s.justifyItems != n.justifyItems);
        mark(37, s.alignSelf != n.alignSelf);
        mark(38, s.justifySelf != n.justifySelf);
        mark(39, s.gridAutoFlow != n.gridAutoFlow);
        mark(40, s.dock != n.dock);
        mark(41, !SameTracks(s.gridTemplateColumns, n.gridTemplateColumns) || s.columnRepeatStart != n.columnRepeatStart ||
                     s.columnRepeatCount != n.columnRepeatCount);
        mark(42, !SameTracks(s.gridTemplateRows, n.gridTemplateRows));
        mark(43, !Same(s.gridAutoRows, n.gridAutoRows));
        mark(44, !Same(s.gridAutoColumns, n.gridAutoColumns));
        mark(45, s.gridColumn.start != n.gridColumn.start || s.gridColumn.span != n.gridColumn.span);
        mark(46, s.gridRow.start != n.gridRow.start || s.gridRow.span != n.gridRow.span);
        mark(47, s.scrollBehavior != n.scrollBehavior);
        mark(48, s.overscrollBehavior != n.overscrollBehavior);
        mark(49, s.scrollbarWidth != n.scrollbarWidth);
        mark(50, s.scrollbarVisibility != n.scrollbarVisibility);
        mark(65, !Same(s.aspectRatio, n.aspectRatio));
        return m;
    }

    // A linear search for the exact name. The rows do not follow the codes, so a code must come
    // from its row and not from the row's index.
    GuiEventType EventTypeFromName(core::StringView name)
    {
        struct Row
        {
            const char* name;
            GuiEventType code;
        };
        static const Row kRows[] = {
            {"click", 11}, {"mousedown", 6}, {"mouseup", 7}, {"mouseenter", 9}, {"mouseleave", 10},
            {"mousemove", 8}, {"wheel", 12}, {"keydown", 13}, {"keyup", 14}, {"textinput", 15},
            {"focus", 16}, {"blur", 17}, {"change", 25}, {"pointercancel", 29}, {"link", 30},
            {"input", 26}, {"submit", 27}, {"composition", 31}, {"toggle", 32}, {"close", 5},
            {"contextmenu", 33}, {"scroll", 34}, {"tabclose", 35}, {"activate", 36}, {"dragstart", 22},
            {"dragend", 23}, {"dragenter", 18}, {"dragover", 19}, {"dragleave", 20}, {"drop", 21},
            {"dragquery", 24}, {"gesturestart", 37}, {"gesturechange", 38}, {"gestureend", 39},
            {"gesturecancel", 40}, {"transitionend", 41}, {"animationend", 42}, {"inputkind", 43},
            {"entered", 45},
        };
        for (const Row& row : kRows)
            if (name == core::StringView(row.name))
                return row.code;
        return -1;
    }
} // namespace gui
