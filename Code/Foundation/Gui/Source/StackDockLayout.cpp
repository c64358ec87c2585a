// The stack and dock layout modes.

#include "LayoutEngine.h"

namespace gui
{
    namespace
    {
        bool Unbounded(f32 v) { return v >= kUnboundedLimit; }
        // Zero on the child means it has no alignment of its own: self 0 with container 4 gives 4,
        // self 3 with container 4 gives 3.
        u8 EffectiveAlign(u8 self, u8 container) { return self != 0 ? self : container; }
        f32 Max(f32 a, f32 b) { return a > b ? a : b; }

        // These values must match the numbers stored in the computed style's dock field. Start and
        // end are logical sides, turned into left or right before placement.
        constexpr u8 kFill = 0, kLeft = 1, kTop = 2, kRight = 3, kBottom = 4, kStart = 5, kEnd = 6;
    } // namespace

    // Lays all children over one another in the same area. The result is the content size even
    // when arranging, not the area the children were aligned in.
    Float2 LayoutEngine::RunStack(const LayoutContext& ctx)
    {
        const ComputedStyle& s = *ctx.style;
        const Float2 bases{PercentBase(ctx.availableWidth), PercentBase(ctx.availableHeight)};
        core::Array<Node*> children;
        CollectFlowChildren(ctx.node, &children);
        Float2 size{0.0f, 0.0f};
        for (Node* child : children)
        {
            // The children overlap, so each axis takes the largest outer size, not the sum: 100x20
            // and 60x50 give 100x50.
            const Float2 outer = ctx.node->MeasureOuter(child, ctx.availableWidth, ctx.availableHeight, bases);
            size.x = Max(size.x, outer.x);
            size.y = Max(size.y, outer.y);
        }
        if (!ctx.arrange)
            return size;
        // An unbounded axis aligns within the content size instead, since end and centre offsets
        // need a finite room.
        const f32 areaW = Unbounded(ctx.availableWidth) ? size.x : ctx.availableWidth;
        const f32 areaH = Unbounded(ctx.availableHeight) ? size.y : ctx.availableHeight;
        for (Node* child : children)
        {
            const ComputedStyle& cs = *child->GetComputedStyle();
            const Insets m = ItemMargins(ctx, child);
            const f32 roomW = Max(areaW - m.left - m.right, 0.0f), roomH = Max(areaH - m.top - m.bottom, 0.0f);
            const u8 h = EffectiveAlign(cs.justifySelf, s.justifyItems), v = EffectiveAlign(cs.alignSelf, s.alignItems);
            // Stretch (4) only imposes a size on an auto dimension; a child with a size of its own
            // keeps it and sits at the start, as its offset is 0.
            const bool fillW = h == 4 && cs.width.kind == Length::kAuto, fillH = v == 4 && cs.height.kind == Length::kAuto;
            const Float2 measured = child->MeasureWith(fillW ? &roomW : nullptr, fillH ? &roomH : nullptr, roomW, roomH, bases);
            // With a room of 200 and a child of 50, end (2) gives 150 and centre (3) gives 75. A
            // child larger than its room gets a negative offset: 250 centred in 200 starts at -25.
            auto offset = [](u8 align, f32 room, f32 got) { return align == 2 ? room - got : align == 3 ? (room - got) * 0.5f : 0.0f; };
            PlaceChild(ctx, child, m.left + offset(h, roomW, measured.x), m.top + offset(v, roomH, measured.y), measured.x,
                       measured.y);
        }
        return size;
    }

    // Each docked child takes a strip off the remaining rectangle, so the order of the children
    // decides who gets the corners.
    Float2 LayoutEngine::RunDock(const LayoutContext& ctx)
    {
        const f32 A = ctx.availableWidth, B = ctx.availableHeight;
        const Float2 bases{PercentBase(A), PercentBase(B)};
        core::Array<Node*> flow, ordered;
        CollectFlowChildren(ctx.node, &flow);
        // Fill children go last, whatever their place among the siblings, so that they get what
        // the edges leave; within each group the order is kept.
        for (Node* child : flow)
            if (child->GetComputedStyle()->dock != kFill)
                ordered.PushBack(child);
        for (Node* child : flow)
            if (child->GetComputedStyle()->dock == kFill)
                ordered.PushBack(child);
        const bool rtl = ctx.node->IsRightToLeft();
        // L, R, T and Bt are the thicknesses already taken at each edge; W and H are the largest
        // total extents any child has needed so far.
        f32 L = 0.0f, R = 0.0f, T = 0.0f, Bt = 0.0f, W = 0.0f, H = 0.0f;
        for (Node* child : ordered)
        {
            const ComputedStyle& cs = *child->GetComputedStyle();
            u8 side = cs.dock;
            if (side == kStart)
                side = rtl ? kRight : kLeft;
            else if (side == kEnd)
                side = rtl ? kLeft : kRight;
            // The width is the percentage base for the margins of all four sides, vertical ones
            // included.
            const Insets m = child->ResolveMargins(PercentBase(A));
            const f32 rw = ContentAvailable(A, L + R), rh = ContentAvailable(B, T + Bt);
            f32 imposedW = 0.0f, imposedH = 0.0f;
            // Top and bottom strips span the remaining width, left and right ones the remaining
            // height, and fill spans both. An unbounded axis has no finite size to impose, so the
            // child measures itself there.
            const bool fillW = (side == kFill || side == kTop || side == kBottom) && cs.width.kind == Length::kAuto && !Unbounded(rw);
            const bool fillH = (side == kFill || side == kLeft || side == kRight) && cs.height.kind == Length::kAuto && !Unbounded(rh);
            if (fillW)
                imposedW = ContentAvailable(rw, m.left + m.right);
            if (fillH)
                imposedH = ContentAvailable(rh, m.top + m.bottom);
            const Float2 measured = child->MeasureWith(fillW ? &imposedW : nullptr, fillH ? &imposedH : nullptr,
                                                       ContentAvailable(rw, m.left + m.right),
                                                       ContentAvailable(rh, m.top + m.bottom), bases);
            const f32 ow = measured.x + m.left + m.right, oh = measured.y + m.top + m.bottom;
            switch (side)
            {
            // Fill moves no edge, so several fill children share the same rectangle and overlap.
            case kFill:
                PlaceChild(ctx, child, L + m.left, T + m.top, measured.x, measured.y);
                W = Max(W, L + R + ow);
                H = Max(H, T + Bt + oh);
                break;
            case kLeft:
                PlaceChild(ctx, child, L + m.left, T + m.top, measured.x, measured.y);
                L += ow;
                // The height needed counts the strips already above and below: after a top strip
                // of 30, a left child of 100 needs 130.
                H = Max(H, T + Bt + oh);
                break;
            case kTop:
                PlaceChild(ctx, child, L + m.left, T + m.top, measured.x, measured.y);
                T += oh;
                W = Max(W, L + R + ow);
                break;
            case kRight:
                // Measured back from the far edge: a width of 300 with 40 taken at the right and
                // an outer width of 60 starts the margin box at 200. Without a bound there is no
                // far edge, so the child goes to the near side.
                PlaceChild(ctx, child, Unbounded(A) ? L + m.left : A - R - ow + m.left, T + m.top, measured.x, measured.y);
                R += ow;
                H = Max(H, T + Bt + oh);
                break;
            case kBottom:
                PlaceChild(ctx, child, L + m.left, Unbounded(B) ? T + m.top : B - Bt - oh + m.top, measured.x, measured.y);
                Bt += oh;
                W = Max(W, L + R + ow);
                break;
            default: break; // measured, neither placed nor counted
            }
        }
        // Strips may add up to less than one child needed across them: a 50x100 left child, then a
        // 200x30 top child, give L 50, W 250, T 30 and H 100, so 250x100.
        return {Max(L + R, W), Max(T + Bt, H)};
    }
} // namespace gui
