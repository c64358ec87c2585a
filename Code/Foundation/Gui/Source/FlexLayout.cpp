// Layout mode dispatch and the flex mode.

#include "LayoutEngine.h"

#include "Core/Memory/ScratchAllocator.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Working state of one child during a run. Main is the axis the items follow and cross the
        // other one; basis is the starting main size, target the final one, and both leave out the
        // margins. hasMin says that minMain holds a value, from the style or worked out while
        // shrinking.
        struct FlexItem
        {
            Node* node = nullptr;
            Insets margins;
            f32 mainMargin = 0.0f, crossMargin = 0.0f;
            f32 basis = 0.0f, target = 0.0f, cross = 0.0f, baseline = 0.0f;
            f32 minMain = 0.0f;
            bool hasMin = false;
            f32 maxMain = kUnbounded;
            // The item's own grow and shrink factors, read once with the rest of its style.
            f32 grow = 0.0f, shrink = 0.0f;
            bool frozen = false;
            bool stretch = false;
            // The cross size is known from the basis measure: the item's own size is fixed in both
            // directions, so a measure at its final main size answers the same cross size.
            bool crossKnown = false;
            u8 align = 0;
        };

        // A run of consecutive entries in the item list, given by index and count.
        struct FlexLine
        {
            u64 first = 0;
            u64 count = 0;
            f32 cross = 0.0f;
            f32 baseline = 0.0f;
        };

        u8 EffectiveAlign(u8 self, u8 container) { return self != 0 ? self : container; }
        bool Unbounded(f32 v) { return v >= kUnboundedLimit; }
    } // namespace

    Float2 LayoutEngine::Run(const LayoutContext& ctx)
    {
        // A display value without a case of its own is laid out as flex.
        switch (ctx.style->display)
        {
        case 1: return RunGrid(ctx);
        case 2: return RunStack(ctx);
        case 3: return RunDock(ctx);
        case ComputedStyle::kDisplayNone: return {0.0f, 0.0f};
        default: return RunFlex(ctx);
        }
    }

    // Positions are relative to the context's origin. The comparisons turn negative and NaN sizes
    // into 0, and a measuring pass places nothing.
    void LayoutEngine::PlaceChild(const LayoutContext& ctx, Node* child, f32 x, f32 y, f32 w, f32 h)
    {
        if (!ctx.arrange)
            return;
        child->Arrange({ctx.originX + x, ctx.originY + y, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f});
    }

    // Appends to the list without clearing it, so entries already there take part in the ordering
    // and should be in order themselves.
    void LayoutEngine::CollectFlowChildren(Node* node, core::Array<Node*>* out)
    {
        // One allocation for the list rather than one per doubling.
        out->Reserve(out->Size() + static_cast<usize>(node->GetChildCount()));
        // Children in document order unless an order says otherwise: the sort runs only once an
        // order is out of step (a stable insertion of each later child from there on).
        bool sorted = true;
        i32 lastOrder = out->IsEmpty() ? 0 : out->Back()->GetComputedStyle()->order;
        for (u64 i = 0; i < node->GetChildCount(); ++i)
        {
            Node* child = node->GetChild(i);
            if (!child->IsInFlow())
                continue;
            const i32 order = child->GetComputedStyle()->order;
            if (sorted && !out->IsEmpty() && order < lastOrder)
                sorted = false;
            lastOrder = order;
            out->PushBack(child);
            if (sorted)
                continue;
            // Once an insertion has happened, the last order seen need not be the largest in the
            // list, so every later child is walked back. Orders 0, 2, 1 become 0, 1, 2 with one
            // swap. The strict comparison keeps equal orders in document order.
            for (usize j = out->Size() - 1; j > 0; --j)
            {
                if ((*out)[j]->GetComputedStyle()->order < (*out)[j - 1]->GetComputedStyle()->order)
                {
                    Node* t = (*out)[j];
                    (*out)[j] = (*out)[j - 1];
                    (*out)[j - 1] = t;
                }
                else
                    break;
            }
        }
    }

    // One base, taken from the available width, serves all four sides. Right to left swaps the
    // horizontal pair: 5 left and 10 right become 10 left and 5 right.
    Insets LayoutEngine::ItemMargins(const LayoutContext& ctx, Node* child)
    {
        Insets m = child->ResolveMargins(PercentBase(ctx.availableWidth));
        if (ctx.rightToLeft)
        {
            f32 t = m.left;
            m.left = m.right;
            m.right = t;
        }
        return m;
    }

    // A gap of 4 px plus 10 percent in a width of 200 is 24. With an unbounded width the
    // percentage has nothing to refer to and is dropped.
    f32 LayoutEngine::ColumnGap(const LayoutContext& ctx)
    {
        const ComputedStyle& s = *ctx.style;
        return Unbounded(ctx.availableWidth) ? s.columnGapPx : s.columnGapPx + s.columnGapPercent * 0.01f * ctx.availableWidth;
    }

    f32 LayoutEngine::RowGap(const LayoutContext& ctx)
    {
        const ComputedStyle& s = *ctx.style;
        return Unbounded(ctx.availableHeight) ? s.rowGapPx : s.rowGapPx + s.rowGapPercent * 0.01f * ctx.availableHeight;
    }

    // Splits free space into an offset before the first entry and an addition to every gap. For 60
    // free and 3 entries, mode 3 gives gaps of 30, mode 4 gives 20 with a lead of 10, and mode 5
    // gives 15 for both. Other modes pack at the start.
    void LayoutEngine::Distribute(u8 mode, f32 free, usize count, f32* lead, f32* between)
    {
        *lead = 0.0f;
        *between = 0.0f;
        // Overflow arrives as negative space: mode 1 pushes all of it out at the start, mode 2
        // half at each end, and the spacing modes fall back to the start. The early return also
        // keeps a count of 0 out of the divisions.
        if (free <= 0.0f || count == 0)
        {
            if (mode == 1)
                *lead = free;
            else if (mode == 2)
                *lead = free / 2.0f;
            return;
        }
        switch (mode)
        {
        case 1: *lead = free; break;
        case 2: *lead = free * 0.5f; break;
        case 3:
            if (count >= 2)
                *between = free / static_cast<f32>(count - 1);
            break;
        case 4:
            *between = free / static_cast<f32>(count);
            *lead = *between * 0.5f;
            break;
        case 5: *lead = *between = free / static_cast<f32>(count + 1); break;
        default: break;
        }
    }

    // Measures and arranges through the same steps: basis sizes, line breaking, growing or
    // shrinking, cross sizes, then placement. Only an arranging run places children, and it also
    // gives a single line the full cross size and reports grown sizes. The result is the extent of
    // the laid out content.
    Float2 LayoutEngine::RunFlex(const LayoutContext& ctx)
    {
        const ComputedStyle& s = *ctx.style;
        const bool row = s.flexDirection == 0 || s.flexDirection == 2;
        const bool reversed = s.flexDirection == 2 || s.flexDirection == 3;
        // A and C are the room along the main and cross axes, g the gap between items of a line
        // and gc the gap between lines.
        const f32 A = row ? ctx.availableWidth : ctx.availableHeight;
        const f32 C = row ? ctx.availableHeight : ctx.availableWidth;
        const f32 g = row ? ColumnGap(ctx) : RowGap(ctx);
        const f32 gc = row ? RowGap(ctx) : ColumnGap(ctx);
        const Float2 bases{PercentBase(ctx.availableWidth), PercentBase(ctx.availableHeight)};
        const f32 baseA = PercentBase(A);

        // A container of a few children lays out without allocating its lists.
        core::ScratchAllocator<640> scratch;
        // The lists take their memory from scratch, which is declared first so that it is
        // destroyed last.
        core::Array<Node*> children(&scratch);
        CollectFlowChildren(ctx.node, &children);
        core::Array<FlexItem> items(&scratch);
        items.Reserve(children.Size());
        for (usize i = 0; i < children.Size(); ++i)
        {
            Node* child = children[i];
            const ComputedStyle& cs = *child->GetComputedStyle();
            FlexItem it;
            it.node = child;
            it.margins = ItemMargins(ctx, child);
            f32 h = it.margins.left + it.margins.right;
            f32 v = it.margins.top + it.margins.bottom;
            it.mainMargin = row ? h : v;
            it.crossMargin = row ? v : h;
            it.align = EffectiveAlign(cs.alignSelf, s.alignItems);
            it.grow = cs.flexGrow;
            it.shrink = cs.flexShrink;
            const Length& crossSize = row ? cs.height : cs.width;
            // Only an item with an automatic cross size stretches; one with a set size keeps it
            // and sits at the start of the line.
            it.stretch = it.align == 4 && crossSize.kind == Length::kAuto;
            ResolvedLength basis = ResolveLength(cs.flexBasis, baseA);
            if (basis.resolved)
                it.basis = basis.value;
            else
            {
                // The main size is measured without a limit, but with the cross size imposed when
                // the item will stretch, so that content whose length depends on its cross size
                // gives a fitting basis.
                f32 cmax = ContentAvailable(C, it.crossMargin);
                bool imposeCross = it.stretch && !Unbounded(C);
                const u8 cachedBefore = child->m_measureCacheCount, nextBefore = child->m_measureCacheNext;
                Float2 m = row ? child->MeasureWith(nullptr, imposeCross ? &cmax : nullptr, kUnbounded, cmax, bases)
                               : child->MeasureWith(imposeCross ? &cmax : nullptr, nullptr, cmax, kUnbounded, bases);
                it.basis = row ? m.x : m.y;
                // An item whose width and height are set in pixels measures to a cross size that
                // comes from its style and the bases alone (no content is read, nothing stretches
                // or is imposed), so the measure at its final main size is left out. Only when it
                // reads no percentage, and only after a measure that was worked out (it stored an
                // entry and recorded the bases the left-out one would have recorded).
                const bool measured = child->m_measureCacheCount != cachedBefore || child->m_measureCacheNext != nextBefore;
                if (measured && !imposeCross && cs.width.kind == Length::kPx && cs.height.kind == Length::kPx &&
                    !child->MeasureReadsPercentBases())
                {
                    it.cross = row ? m.y : m.x;
                    it.crossKnown = true;
                }
            }
            // Without a style minimum hasMin stays false, and the costlier content minimum is
            // worked out only if the line has to shrink.
            ResolvedLength mn = ResolveLength(row ? cs.minWidth : cs.minHeight, baseA);
            if (mn.resolved)
            {
                it.minMain = mn.value;
                it.hasMin = true;
            }
            ResolvedLength mx = ResolveLength(row ? cs.maxWidth : cs.maxHeight, baseA);
            it.maxMain = mx.resolved ? mx.value : kUnbounded;
            items.PushBack(it);
        }

        core::Array<FlexLine> lines(&scratch);
        lines.Reserve(4);
        // Without a main limit nothing can wrap. Both branches leave at least one line, even with
        // no items, which the later count minus one relies on.
        if (s.flexWrap == 0 || Unbounded(A))
            lines.PushBack(FlexLine{0, items.Size(), 0.0f, 0.0f});
        else
        {
            FlexLine line;
            f32 used = 0.0f;
            for (usize i = 0; i < items.Size(); ++i)
            {
                f32 size = items[i].basis + items[i].mainMargin;
                // The half unit absorbs rounding. With A 100 and a gap of 10, sizes 50 and 40 fill
                // the line exactly, and a following 30 starts a new one. The count test lets an
                // oversized item have a line to itself instead of leaving an empty line before it.
                if (line.count > 0 && used + g + size > A + 0.5f)
                {
                    lines.PushBack(line);
                    line = FlexLine{i, 0, 0.0f, 0.0f};
                    used = 0.0f;
                }
                used += (line.count > 0 ? g : 0.0f) + size;
                ++line.count;
            }
            lines.PushBack(line);
        }

        f32 M = 0.0f;
        for (usize li = 0; li < lines.Size(); ++li)
        {
            FlexLine& line = lines[li];
            const usize n = static_cast<usize>(line.count);
            // This pointer stays valid because the item list no longer grows after the first loop.
            FlexItem* lineItems = items.Data() + line.first;
            const f32 L = n > 0 ? static_cast<f32>(n - 1) * g : 0.0f;
            f32 U0 = L;
            for (usize i = 0; i < n; ++i)
            {
                lineItems[i].target = lineItems[i].basis;
                lineItems[i].frozen = false;
                U0 += lineItems[i].basis + lineItems[i].mainMargin;
            }
            f32 growth = 0.0f;
            if (!Unbounded(A))
            {
                f32 free = A - U0;
                if (free > 0.0f)
                {
                    f32 G = 0.0f;
                    for (usize i = 0; i < n; ++i)
                        G += lineItems[i].grow;
                    if (G > 0.0f)
                    {
                        // Space is shared by weight: 60 free with factors 1 and 2 adds 20 and 40.
                        // Since the weights are divided by their sum, a lone factor of 0.5 takes
                        // all of it. Maximums are applied later, without sharing out again what
                        // they cut off.
                        for (usize i = 0; i < n; ++i)
                            lineItems[i].target += free * lineItems[i].grow / G;
                        growth = free;
                    }
                }
                else if (free < 0.0f)
                {
                    // A round that freezes nothing ends the loop, so each repeat has at least one
                    // more frozen item and n + 1 rounds are enough.
                    for (usize round = 0; round < n + 1; ++round)
                    {
                        f32 U = L, S = 0.0f;
                        for (usize i = 0; i < n; ++i)
                        {
                            const FlexItem& it = lineItems[i];
                            f32 shrink = it.shrink;
                            bool fixed = it.frozen || shrink <= 0.0f;
                            // Items still able to shrink count at their basis, not at the last
                            // round's target, because each round works out their shrink afresh.
                            U += it.mainMargin + (fixed ? it.target : it.basis);
                            if (!fixed)
                                S += it.basis * shrink;
                        }
                        f32 overflow = U - A;
                        // The second test also guards the division by S below.
                        if (overflow <= 0.0f || S <= 0.0f)
                            break;
                        bool froze = false;
                        for (usize i = 0; i < n; ++i)
                        {
                            FlexItem& it = lineItems[i];
                            const ComputedStyle& cs = *it.node->GetComputedStyle();
                            if (it.frozen || it.shrink <= 0.0f)
                                continue;
                            // The automatic minimum is the insets plus the content measured with
                            // no main room, or the insets alone for overflow 2 and 3. It is stored
                            // in the item, so later rounds do not measure again.
                            if (!it.hasMin)
                            {
                                Insets in = it.node->GetInsets();
                                f32 mainInsets = row ? in.left + in.right : in.top + in.bottom;
                                f32 crossInsets = row ? in.top + in.bottom : in.left + in.right;
                                u8 overflowMain = row ? cs.overflowX : cs.overflowY;
                                f32 minimum = mainInsets;
                                if (overflowMain != 2 && overflowMain != 3)
                                {
                                    f32 crossAvail = ContentAvailable(C, crossInsets + it.crossMargin);
                                    Float2 content = it.node->MeasureContentCached(row ? Float2{0.0f, crossAvail}
                                                                                       : Float2{crossAvail, 0.0f});
                                    minimum += row ? content.x : content.y;
                                }
                                // A set main size caps the automatic minimum, so wide content
                                // cannot hold the item above the size its style asks for.
                                ResolvedLength size = ResolveLength(row ? cs.width : cs.height, baseA);
                                if (size.resolved)
                                    minimum = LeastOf(minimum, size.value);
                                it.minMain = minimum;
                                it.hasMin = true;
                            }
                            // Shrinking is weighted by basis. Bases 120 and 60 with factor 1 in
                            // 120 overflow by 60 and become 80 and 40. If the first has a minimum
                            // of 90 it freezes there, the next round finds 30 too much, and the
                            // second ends at 30.
                            it.target = it.basis - it.shrink * overflow * it.basis / S;
                            if (it.target <= it.minMain)
                            {
                                it.target = it.minMain;
                                it.frozen = true;
                                froze = true;
                            }
                        }
                        if (!froze)
                            break;
                    }
                }
            }
            f32 U = L;
            f32 maxBaseline = 0.0f, maxDescent = 0.0f;
            for (usize i = 0; i < n; ++i)
            {
                FlexItem& it = lineItems[i];
                const ComputedStyle& cs = *it.node->GetComputedStyle();
                if (!it.hasMin && it.target < 0.0f)
                    it.target = 0.0f;
                else
                    it.target = LeastOf(it.target, it.maxMain);
                // The pixel minimum comes after the maximum and so wins over it: a maximum of 50
                // with a minimum of 80 gives 80.
                const Length& minLen = row ? cs.minWidth : cs.minHeight;
                if (minLen.kind == Length::kPx && it.target < minLen.value)
                    it.target = minLen.value;
                // The cross size may depend on the final main size, as with wrapped text, so the
                // item is measured again with its target imposed. A row item that does not stretch
                // gets no cross limit.
                if (!it.crossKnown)
                {
                    f32 crossMax = (!row || it.stretch) ? ContentAvailable(C, it.crossMargin) : kUnbounded;
                    Float2 m = row ? it.node->MeasureWith(&it.target, nullptr, it.target, crossMax, bases)
                                   : it.node->MeasureWith(nullptr, &it.target, crossMax, it.target, bases);
                    it.cross = row ? m.y : m.x;
                }
                line.cross = GreatestOf(line.cross, it.cross + it.crossMargin);
                U += it.target + it.mainMargin;
                if (row && it.align == 5)
                {
                    // Baselines are counted from the item's outer top edge, hence the added
                    // margin; placement subtracts the same sum.
                    it.baseline = it.node->GetBaseline({it.target, it.cross}) + it.margins.top;
                    maxBaseline = GreatestOf(maxBaseline, it.baseline);
                    maxDescent = GreatestOf(maxDescent, it.cross + it.crossMargin - it.baseline);
                }
            }
            line.baseline = maxBaseline;
            // Aligned baselines can need more room than the tallest item: 20 above and 5 below
            // next to 12 above and 15 below need 35, though neither item is over 27.
            line.cross = GreatestOf(line.cross, maxBaseline + maxDescent);
            f32 contribution = U;
            // When measuring, space taken by growing is left out, or a growing child would make
            // the container claim all the room offered. Items of 100 grown to 300 report
            // max(min(100, 300), 300 - 200), which is 100.
            if (!ctx.arrange && growth > 0.0f)
                contribution = GreatestOf(LeastOf(U0, U), U - growth);
            M = GreatestOf(M, contribution);
        }

        // A single line fills the container so that items align within its whole cross size. While
        // measuring it keeps its content size, from which the container's own size can follow.
        if (lines.Size() == 1 && !Unbounded(C) && ctx.arrange)
            lines[0].cross = C;
        f32 T = static_cast<f32>(lines.Size() - 1) * gc;
        for (usize li = 0; li < lines.Size(); ++li)
            T += lines[li].cross;

        if (ctx.arrange)
        {
            f32 lineLead = 0.0f, lineBetween = 0.0f;
            if (!Unbounded(C) && lines.Size() > 1)
            {
                // Mode 6 shares spare room equally among the lines: 30 left over for two lines
                // adds 15 to each. With nothing to spare, Distribute handles it like any mode it
                // has no case for.
                if (s.alignContent == 6 && C - T > 0.0f)
                {
                    f32 extra = (C - T) / static_cast<f32>(lines.Size());
                    for (usize li = 0; li < lines.Size(); ++li)
                        lines[li].cross += extra;
                }
                else
                    Distribute(s.alignContent, C - T, lines.Size(), &lineLead, &lineBetween);
            }
            // The extent against which reversed directions are mirrored; without a main limit it
            // is the longest line.
            const f32 E = Unbounded(A) ? M : A;
            f32 crossOffset = lineLead;
            for (usize k = 0; k < lines.Size(); ++k)
            {
                // Wrap mode 2 stacks the lines from last to first; the items within a line keep
                // their order.
                const FlexLine& line = lines[s.flexWrap == 2 ? lines.Size() - 1 - k : k];
                const usize n = static_cast<usize>(line.count);
                FlexItem* lineItems = items.Data() + line.first;
                const f32 L = n > 0 ? static_cast<f32>(n - 1) * g : 0.0f;
                f32 free = 0.0f;
                if (!Unbounded(A))
                {
                    f32 used = L;
                    for (usize i = 0; i < n; ++i)
                        used += lineItems[i].target + lineItems[i].mainMargin;
                    // Worked out again from the final targets, since minimums and maximums may
                    // have changed what growing or shrinking left. Without a main limit there is
                    // no free space to justify.
                    free = A - used;
                }
                f32 lead, between;
                Distribute(s.justifyContent, free, n, &lead, &between);
                f32 p = lead;
                for (usize i = 0; i < n; ++i)
                {
                    FlexItem& it = lineItems[i];
                    const ComputedStyle& cs = *it.node->GetComputedStyle();
                    // Room is the line's cross size less the item's margins. For a room of 40 and
                    // an item of 20, align 2 shifts by 20 and align 3 by 10; unlisted values stay
                    // at the start.
                    f32 room = line.cross - it.crossMargin;
                    f32 crossSize = it.cross;
                    f32 offset = 0.0f;
                    switch (it.align)
                    {
                    case 2: offset = room - it.cross; break;
                    case 3: offset = (room - it.cross) * 0.5f; break;
                    case 4:
                        if (it.stretch)
                        {
                            crossSize = room;
                            // A stretched item still respects its cross maximum, and then sits at
                            // the start of the line.
                            ResolvedLength mx = ResolveLength(row ? cs.maxHeight : cs.maxWidth, PercentBase(C));
                            if (mx.resolved)
                                crossSize = LeastOf(crossSize, mx.value);
                        }
                        break;
                    case 5:
                        // Moves the item down until its baseline meets the line's: 20 against 12
                        // gives 8. Columns compute no baselines, so there the item stays at the
                        // start.
                        if (row)
                            offset = line.baseline - it.baseline;
                        break;
                    default: break;
                    }
                    // The cursor p runs forward in both cases, and reversing mirrors the item's
                    // outer box. With E 200, p 0, a target of 50 and margins of 10, the box starts
                    // at 140 and ends at 200.
                    f32 m = reversed ? E - p - it.target - it.mainMargin : p;
                    if (row)
                        PlaceChild(ctx, it.node, m + it.margins.left, crossOffset + offset + it.margins.top, it.target,
                                   crossSize);
                    else
                        PlaceChild(ctx, it.node, crossOffset + offset + it.margins.left, m + it.margins.top, crossSize,
                                   it.target);
                    // The distributed space comes on top of the style's gap, not in place of it.
                    p += it.mainMargin + it.target + g + between;
                }
                crossOffset += gc + line.cross + lineBetween;
            }
        }
        // M and T are main and cross extents, so a column swaps them to return width first.
        return row ? Float2{M, T} : Float2{T, M};
    }
} // namespace gui
