#pragma once
// The layout modes behind Node::LayoutContent and Node::MeasureContent.

#include "Gui/Node.h"

#include "FloatOrder.h"

namespace gui
{
    // What every layout mode receives.
    struct LayoutContext
    {
        Node* node = nullptr;
        const ComputedStyle* style = nullptr;
        f32 availableWidth = kUnbounded;
        f32 availableHeight = kUnbounded;
        f32 originX = 0.0f;
        f32 originY = 0.0f;
        bool arrange = false;
        bool rightToLeft = false;
    };

    // Layout mode dispatch and the flex mode.
    class LayoutEngine
    {
    public:
        // Content size (measure) or placement of the children (arrange) by the container's display.
        static Float2 Run(const LayoutContext& ctx);
        static Float2 RunFlex(const LayoutContext& ctx);
        static Float2 RunGrid(const LayoutContext& ctx);
        static Float2 RunStack(const LayoutContext& ctx);
        static Float2 RunDock(const LayoutContext& ctx);
        static void PlaceChild(const LayoutContext& ctx, Node* child, f32 x, f32 y, f32 w, f32 h);
        static void CollectFlowChildren(Node* node, core::Array<Node*>* out);
        static Insets ItemMargins(const LayoutContext& ctx, Node* child);
        static f32 ColumnGap(const LayoutContext& ctx);
        static f32 RowGap(const LayoutContext& ctx);
        // (lead, between) for a justify/align-content value.
        static void Distribute(u8 mode, f32 free, usize count, f32* lead, f32* between);
    };

    // 1e30 when available is unbounded, else max(available - taken, 0).
    inline f32 ContentAvailable(f32 available, f32 taken)
    {
        if (available >= kUnboundedLimit)
            return kUnbounded;
        f32 v = available - taken;
        return v > 0.0f ? v : 0.0f;
    }
    // -1 for an unbounded size, else the size.
    inline f32 PercentBase(f32 available) { return available >= kUnboundedLimit ? -1.0f : available; }
    // Length::Resolve in line, by the same arithmetic: a measure resolves six lengths and a flex
    // item three more, almost all of them pixels or auto.
    inline ResolvedLength ResolveLength(const Length& l, f32 base)
    {
        switch (l.kind)
        {
        case Length::kPx: return {true, l.value};
        case Length::kPercent:
            if (base >= 0.0f)
                return {true, base * l.value / 100.0f};
            return {};
        case Length::kPxPercent:
            if (base >= 0.0f)
                return {true, base * l.percent / 100.0f + l.value};
            return {};
        default: return {};
        }
    }
    // Nodes laid out on this thread so far.
    u64& ThreadLayoutCounter();
    // Contents measured (measures the cache did not answer) on this thread so far.
    u64& ThreadMeasureCounter();
    // Nodes arranged on this thread so far.
    u64& ThreadArrangeCounter();
    // Children read on this thread so far to find those below a change that arrange again.
    u64& ThreadChildrenReadCounter();
} // namespace gui
