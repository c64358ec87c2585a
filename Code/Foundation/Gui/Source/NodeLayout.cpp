// Measure, arrange, the default Layout and the root layout loop.

#include "LayoutEngine.h"

#include "Gui/GuiContext.h"

#include "Fonts/TextBlock.h"

#include <cmath>

namespace gui
{
    // Counts layouts of nodes that have children, per thread. RunLayoutPasses reads it before and
    // after its loop and returns the difference.
    u64& ThreadLayoutCounter()
    {
        thread_local u64 counter = 0;
        return counter;
    }

    // Counts content measures that were really run: a Measure answered from its cache, or settled
    // by the style's sizes, does not reach it.
    u64& ThreadMeasureCounter()
    {
        thread_local u64 counter = 0;
        return counter;
    }

    // Counts Arrange calls, including those that find nothing to do. The outer call on a root that
    // only opens the text share returns before counting, so the root counts once.
    u64& ThreadArrangeCounter()
    {
        thread_local u64 counter = 0;
        return counter;
    }

    // Counts the children ArrangeChangedChildren looks at, whether or not they arrange again.
    u64& ThreadChildrenReadCounter()
    {
        thread_local u64 counter = 0;
        return counter;
    }

    namespace
    {
        // The text layout share of one measure or arrange of a root, open in its context for the
        // duration; the pass runs again inside the scope.
        struct TextShareScope
        {
            fonts::TextLayoutShare share;
            GuiContext* context;
            // The context is handed the address of a member of this object, so the destructor
            // takes it back before the share itself is destroyed.
            explicit TextShareScope(GuiContext* c) : context(c) { context->SetTextLayoutShare(&share); }
            ~TextShareScope() { context->SetTextLayoutShare(nullptr); }
        };

        // The context of a root whose measure or arrange opens a share, or null.
        GuiContext* ContextToShareIn(Node& node, bool isRoot)
        {
            if (!isRoot)
                return nullptr;
            GuiContext* context = node.GetContext();
            return context != nullptr && context->GetTextLayoutShare() == nullptr ? context : nullptr;
        }
    } // namespace

    // Opens the node's layout scope for the duration: what its descendants read of the root and
    // of the direction is worked out once here, not on every measure below it.
    struct Node::LayoutScope
    {
        Node& node;
        explicit LayoutScope(Node& n) : node(n)
        {
            // Scopes nest, and only the outermost works the values out. It must do so before the
            // count goes up: GetLayoutPixelRatio and IsRightToLeft answer from these fields as
            // soon as the count is above zero, and would return stale ones.
            if (node.m_layoutScopes == 0)
            {
                node.m_scopeRatio = node.GetLayoutPixelRatio();
                node.m_scopeRightToLeft = node.IsRightToLeft();
            }
            ++node.m_layoutScopes;
        }
        ~LayoutScope() { --node.m_layoutScopes; }
        LayoutScope(const LayoutScope&) = delete;
        LayoutScope& operator=(const LayoutScope&) = delete;
    };

    // Walks up to the nearest ancestor with an open scope and takes its stored ratio. Without one
    // the walk ends at the root, which is asked directly.
    f32 Node::GetLayoutPixelRatio()
    {
        Node* node = this;
        for (;;)
        {
            if (node->m_layoutScopes > 0)
                return node->m_scopeRatio;
            if (node->m_parent == nullptr)
                return node->GetPixelRatio();
            node = node->m_parent;
        }
    }

    // A dry run of the layout engine: arrange is false, and the result is the size the children
    // need in the given room.
    Float2 Node::MeasureContent(Float2 available)
    {
        if (m_children.IsEmpty())
            return {0.0f, 0.0f};
        LayoutContext ctx;
        ctx.node = this;
        ctx.style = &m_computedStyle;
        ctx.availableWidth = available.x;
        ctx.availableHeight = available.y;
        ctx.arrange = false;
        LayoutScope scope(*this);
        // Displays 3 and 4 are given no right-to-left flag, here and in LayoutContent, so that
        // measuring and arranging run the engine with the same setting.
        ctx.rightToLeft = (m_computedStyle.display == 3 || m_computedStyle.display == 4) ? false : IsRightToLeft();
        return LayoutEngine::Run(ctx);
    }

    // Keeps one result, keyed by the offered room alone. Whatever else changes the content's size
    // must clear m_contentCacheValid, or the old size is returned.
    Float2 Node::MeasureContentCached(Float2 available)
    {
        if (m_contentCacheValid && Float2::Equals(m_contentCacheRoom, available))
            return m_contentCacheSize;
        const Float2 content = MeasureContentSnapped(available);
        m_contentCacheRoom = available;
        m_contentCacheSize = content;
        m_contentCacheValid = true;
        return content;
    }

    // Rounds the content size up to whole device pixels, so that the later rounding in Arrange
    // does not leave the content short of room.
    Float2 Node::MeasureContentSnapped(Float2 available)
    {
        ++ThreadMeasureCounter();
        Float2 content = MeasureContent(available);
        f32 r = GetLayoutPixelRatio();
        if (content.x < kUnbounded)
            content.x = std::ceil(r * content.x - 0.001f) / r;
        if (content.y < kUnbounded)
            content.y = std::ceil(r * content.y - 0.001f) / r;
        return content;
    }

    namespace
    {
        bool TakesPercentBase(const Length& l) { return l.kind == Length::kPercent || l.kind == Length::kPxPercent; }

        // The constraints apart from the percentage bases: the whole key of a node that resolves no percentage.
        bool SameApartFromBases(const LayoutConstraints& a, const LayoutConstraints& b)
        {
            return a.minWidth == b.minWidth && a.minHeight == b.minHeight && a.maxWidth == b.maxWidth &&
                   a.maxHeight == b.maxHeight && a.exactWidth == b.exactWidth && a.exactHeight == b.exactHeight;
        }
    } // namespace

    // Says whether Measure could give another result for other percentage bases. Any length or
    // side that resolves against a base must be listed here, or Measure would return a cached size
    // that belongs to a different base.
    bool Node::MeasureReadsPercentBases() const
    {
        const ComputedStyle& s = m_computedStyle;
        if (TakesPercentBase(s.width) || TakesPercentBase(s.height) || TakesPercentBase(s.minWidth) ||
            TakesPercentBase(s.minHeight) || TakesPercentBase(s.maxWidth) || TakesPercentBase(s.maxHeight))
            return true;
        for (int i = 0; i < 4; ++i)
            if (m_paddingPercent[i] != 0.0f || s.marginPercent[i] != 0.0f)
                return true;
        return false;
    }

    // Turns constraints into a border-box size. The style's lengths are resolved first, an aspect
    // ratio may fill in a missing side, the content is measured only if a side is still open, and
    // then the style's limits and the caller's limits are applied in that order.
    Float2 Node::Measure(const LayoutConstraints& c)
    {
        // Labels of equal text in one tree lay it out once per measure or arrange of its root.
        if (GuiContext* context = ContextToShareIn(*this, m_parent == nullptr))
        {
            TextShareScope scope(context);
            return Measure(c);
        }
        // Children are offered sizes, never this node's bases, so without a percentage of its own
        // the node measures the same at any bases.
        // Whether the node reads its bases is looked up only for an entry that differs in nothing else.
        i8 anyBases = -1;
        for (u8 i = 0; i < m_measureCacheCount; ++i)
        {
            const LayoutConstraints& cached = m_measureCache[i].constraints;
            bool hit = cached == c;
            if (!hit && SameApartFromBases(cached, c))
            {
                if (anyBases < 0)
                    anyBases = MeasureReadsPercentBases() ? 0 : 1;
                hit = anyBases == 1;
            }
            if (hit)
                return {m_measureCache[i].width, m_measureCache[i].height};
        }
        // A negative width base leaves the one stored by an earlier measure in place.
        if (c.percentBaseWidth >= 0.0f)
            m_paddingPercentBase = c.percentBaseWidth;

        Float2 size{0.0f, 0.0f};
        const ComputedStyle& s = m_computedStyle;
        if (s.display != ComputedStyle::kDisplayNone)
        {
            // The insets count only toward a content-box size and the content's room: a node sized
            // by its border box in both directions never reads them.
            const bool contentBox = s.boxSizing == 1;
            const bool sizedByStyle = s.width.kind == Length::kPx && s.height.kind == Length::kPx && s.aspectRatio <= 0.0f;
            f32 H = 0.0f, V = 0.0f;
            if (contentBox || !sizedByStyle)
            {
                const Insets in = GetInsets();
                H = in.left + in.right;
                V = in.top + in.bottom;
            }
            f32 addW = contentBox ? H : 0.0f;
            f32 addH = contentBox ? V : 0.0f;
            // Style lengths become border-box sizes here. With content-box sizing the insets are
            // added, so a width of 180 with 20 of horizontal insets resolves to 200; otherwise
            // addW is 0. The minimum and maximum go through the same step and stay comparable.
            auto resolveW = [&](const Length& l) {
                ResolvedLength r = ResolveLength(l, c.percentBaseWidth);
                if (r.resolved)
                    r.value += addW;
                return r;
            };
            auto resolveH = [&](const Length& l) {
                ResolvedLength r = ResolveLength(l, c.percentBaseHeight);
                if (r.resolved)
                    r.value += addH;
                return r;
            };
            ResolvedLength W = resolveW(s.width);
            ResolvedLength Ht = resolveH(s.height);
            // The ratio holds between the box that boxSizing names, so the insets come off before
            // the division and go back on after it. With content-box sizing, insets of 20 and 10
            // and a ratio of 2, a border-box width of 200 gives (200 - 20) / 2 + 10 = 100. An
            // exact size from the caller serves as the known side when the style has none. With
            // neither side known, the ratio does nothing.
            if (s.aspectRatio > 0.0f)
            {
                f32 A = s.aspectRatio;
                if (!Ht.resolved && (W.resolved || c.exactWidth))
                {
                    f32 sw = W.resolved ? W.value : c.minWidth;
                    Ht = {true, GreatestOf(sw - addW, 0.0f) / A + addH};
                }
                else if (!W.resolved && (Ht.resolved || c.exactHeight))
                {
                    f32 sh = Ht.resolved ? Ht.value : c.minHeight;
                    W = {true, A * GreatestOf(sh - addH, 0.0f) + addW};
                }
            }
            ResolvedLength rMinW = resolveW(s.minWidth), rMinH = resolveH(s.minHeight);
            ResolvedLength rMaxW = resolveW(s.maxWidth), rMaxH = resolveH(s.maxHeight);
            f32 minW = rMinW.resolved ? rMinW.value : 0.0f;
            f32 minH = rMinH.resolved ? rMinH.value : 0.0f;
            f32 maxW = rMaxW.resolved ? rMaxW.value : kUnbounded;
            f32 maxH = rMaxH.resolved ? rMaxH.value : kUnbounded;
            // The minimum wins over a smaller maximum: a minimum of 200 with a maximum of 100 acts
            // as 200 for both.
            if (maxW < minW)
                maxW = minW;
            if (maxH < minH)
                maxH = minH;
            // Noted before the content fills W and Ht in, because from then on both are resolved
            // and a size from the style could not be told from a measured one.
            bool wExplicit = W.resolved, hExplicit = Ht.resolved;
            if (!(W.resolved && Ht.resolved))
            {
                // The room for the content: the side's own size if it is known, else the tighter
                // of the style's maximum and the caller's.
                f32 aW = W.resolved ? W.value : LeastOf(maxW, c.maxWidth);
                f32 aH = Ht.resolved ? Ht.value : LeastOf(maxH, c.maxHeight);
                if (s.width.kind == Length::kMaxContent)
                    aW = kUnbounded;
                else if (s.width.kind == Length::kMinContent)
                    aW = H;
                if (s.height.kind == Length::kMaxContent)
                    aH = kUnbounded;
                else if (s.height.kind == Length::kMinContent)
                    aH = V;
                Float2 content = MeasureContentSnapped({ContentAvailable(aW, H), ContentAvailable(aH, V)});
                if (!W.resolved)
                    W = {true, content.x + H};
                if (!Ht.resolved)
                    Ht = {true, content.y + V};
            }
            // The style's own limits come first. Comparing with the minimum before the maximum is
            // enough, since the maximum was raised to it above.
            f32 w = W.value < minW ? minW : LeastOf(W.value, maxW);
            f32 h = Ht.value < minH ? minH : LeastOf(Ht.value, maxH);
            if (c.exactWidth)
                w = c.minWidth;
            else
                w = GreatestOf(wExplicit ? w : LeastOf(w, c.maxWidth), c.minWidth);
            if (c.exactHeight)
                h = c.minHeight;
            else
                h = GreatestOf(hExplicit ? h : LeastOf(h, c.maxHeight), c.minHeight);
            size = {w, h};
        }

        // A node with kDisplayNone reaches this too, so its zero size is cached like any other.
        MeasureCacheEntry entry{c, size.x, size.y};
        if (m_measureCacheCount < 4)
            m_measureCache[m_measureCacheCount++] = entry;
        else
        {
            // With four entries filled, they are overwritten in turn. One layout may measure a
            // node under several constraints, and a single entry would be lost between them.
            m_measureCache[m_measureCacheNext] = entry;
            m_measureCacheNext = static_cast<u8>((m_measureCacheNext + 1) % 4);
        }
        return size;
    }

    // Builds the constraints for Measure. A null pointer leaves that axis free up to its maximum;
    // a given one pins it by setting minimum and maximum to the same value, and Measure then reads
    // the size from the minimum.
    Float2 Node::MeasureWith(const f32* exactWidth, const f32* exactHeight, f32 maxWidth, f32 maxHeight,
                             Float2 percentBases)
    {
        LayoutConstraints c;
        c.percentBaseWidth = percentBases.x;
        c.percentBaseHeight = percentBases.y;
        if (exactWidth != nullptr)
        {
            c.minWidth = c.maxWidth = *exactWidth;
            c.exactWidth = true;
        }
        else
            c.maxWidth = maxWidth;
        if (exactHeight != nullptr)
        {
            c.minHeight = c.maxHeight = *exactHeight;
            c.exactHeight = true;
        }
        else
            c.maxHeight = maxHeight;
        return Measure(c);
    }

    // Measures a child together with its margins: they come off the room it is offered and are
    // added back to the result. Top and bottom percentages also resolve against the width base.
    Float2 Node::MeasureOuter(Node* child, f32 availableWidth, f32 availableHeight, Float2 percentBases)
    {
        Insets m = child->ResolveMargins(percentBases.x);
        Float2 size = child->MeasureWith(nullptr, nullptr, ContentAvailable(availableWidth, m.left + m.right),
                                         ContentAvailable(availableHeight, m.top + m.bottom), percentBases);
        return {size.x + m.left + m.right, size.y + m.top + m.bottom};
    }

    // Places the node, snaps it to device pixels, and lays the children out only if the size
    // changed or a layout was flagged.
    void Node::Arrange(const Rect& rect)
    {
        if (GuiContext* context = ContextToShareIn(*this, m_parent == nullptr))
        {
            TextShareScope scope(context);
            Arrange(rect);
            return;
        }
        ++ThreadArrangeCounter();
        // Children take the ratio their parent stored when it was arranged, so a parent must be
        // arranged before its children. Only a root asks for the ratio itself.
        f32 r = m_parent != nullptr ? m_parent->m_pixelRatio : GetPixelRatio();
        m_pixelRatio = r;
        f32 x = RoundHalfAway(r * rect.x) / r;
        f32 y = RoundHalfAway(r * rect.y) / r;
        // Raised over SetPosition and NotifyResized, so that SetSizeByCode, if called on this node
        // meanwhile, does not record a layout result as a style size.
        m_inArrange = true;
        SetPosition({x, y});
        // The far edge is rounded, not the width, so that neighbours meet without a gap or an
        // overlap. At ratio 1, x 0.4 with width 10.2 gives x 0 and a right edge of 10.6 rounded to
        // 11, so the width is 11, and a neighbour starting at 10.6 also lands on 11.
        f32 w = GreatestOf(RoundHalfAway((rect.x + rect.width) * r) / r - x, 0.0f);
        f32 h = GreatestOf(RoundHalfAway((rect.y + rect.height) * r) / r - y, 0.0f);
        bool sizeChanged = !(w == m_size.x && h == m_size.y);
        if (sizeChanged)
        {
            m_size = {w, h};
            NotifyResized();
        }
        m_inArrange = false;
        if (m_mirrorOnRtl)
            UpdateMirroring();
        if (sizeChanged || m_needsLayout)
        {
            // Cleared before Layout runs, so that a flag raised again during it stays set; on a
            // root, RunLayoutPasses then goes round once more.
            m_needsLayout = false;
            m_childNeedsLayout = false;
            // While this is set, SetSizeByCode on a child counts as layout and leaves the child's
            // style and measure cache alone.
            m_inLayout = true;
            {
                LayoutScope scope(*this);
                Layout();
            }
            m_inLayout = false;
            if (!m_children.IsEmpty())
                ++ThreadLayoutCounter();
        }
        else if (m_childNeedsLayout)
        {
            // Neither the size nor this node's own layout changed, so its children keep their
            // places and only the flagged ones are visited.
            m_childNeedsLayout = false;
            LayoutScope scope(*this);
            ArrangeChangedChildren();
        }
    }

    void Node::ArrangeChangedChildren()
    {
        // Only the children below a change arrange again; the others would find nothing to do
        // (at their place and size, with nothing flagged), but cost a visit each. The noted ones
        // are those; a child that mirrors is visited whatever it noted, so its parent reads all.
        if (m_layoutNotes.all || m_mirroredChildren > 0)
        {
            // Emptied before the walk, so that what is noted while a child arranges is kept for
            // the next one.
            m_layoutNotes.Reset();
            for (usize i = 0; i < m_children.Size(); ++i)
            {
                ++ThreadChildrenReadCounter();
                Node* child = m_children[i].Get();
                if (child->m_needsLayout || child->m_childNeedsLayout || child->m_mirrorOnRtl)
                    child->Rearrange();
            }
            return;
        }
        // In child order, as the whole walk goes; a child noted while an earlier one arranges
        // is arranged in this walk when it comes later, as the whole walk would.
        u64 next = 0;
        while (Node* child = TakeNotedChild(m_layoutNotes, next))
        {
            ++ThreadChildrenReadCounter();
            // Taken before the child arranges, as its arrange may change the list of children.
            next = static_cast<u64>(IndexOfChild(child)) + 1;
            if (child->m_needsLayout || child->m_childNeedsLayout || child->m_mirrorOnRtl)
            {
                // Keeps the child alive if its own arrange takes it out of the tree.
                core::Ref<Node> hold(child);
                child->Rearrange();
            }
            if (m_layoutNotes.all)
            {
                // More changed than the notes hold: the rest of the children are read, and all of
                // them at the next walk (the notes before this one are not known any more).
                for (usize i = static_cast<usize>(next); i < m_children.Size(); ++i)
                {
                    ++ThreadChildrenReadCounter();
                    Node* later = m_children[i].Get();
                    if (later->m_needsLayout || later->m_childNeedsLayout || later->m_mirrorOnRtl)
                        later->Rearrange();
                }
                return;
            }
        }
    }

    // Adds the percentage share to the pixel share of each side: 4 pixels plus 10 percent of a
    // base of 200 is 24. One base serves all four sides, and a base of zero or less drops the
    // percentages.
    Insets Node::ResolveMargins(f32 base) const
    {
        const ComputedStyle& s = m_computedStyle;
        bool anyPercent = s.marginPercent[0] != 0.0f || s.marginPercent[1] != 0.0f || s.marginPercent[2] != 0.0f ||
                          s.marginPercent[3] != 0.0f;
        // Nearly every margin is in pixels: those are answered without the per-side arithmetic.
        if (base <= 0.0f || !anyPercent)
            return {s.marginPx[0], s.marginPx[1], s.marginPx[2], s.marginPx[3]};
        f32 side[4];
        for (int i = 0; i < 4; ++i)
            side[i] = s.marginPx[i] + s.marginPercent[i] * base * 0.01f;
        return {side[0], side[1], side[2], side[3]};
    }

    Insets Node::GetMarginPixels() const
    {
        const ComputedStyle& s = m_computedStyle;
        return {s.marginPx[0], s.marginPx[1], s.marginPx[2], s.marginPx[3]};
    }

    // True for children that the layout engine's placement applies to; LayoutContent uses it to
    // choose which ones to mirror.
    bool Node::IsInFlow() const
    {
        return IsDisplayed() && !m_excludedFromLayout && m_computedStyle.position != ComputedStyle::kPositionAbsolute;
    }

    // The nearest explicit direction wins. A node's own direction is read before its open scope,
    // so the stored value serves only nodes that do not decide for themselves. Direction 3 does
    // not decide here: the walk passes over it like an unset one.
    bool Node::IsRightToLeft()
    {
        Node* node = this;
        for (;;)
        {
            if (node->m_direction == 1 || node->m_direction == 2)
                return node->m_direction == 2;
            if (node->m_layoutScopes > 0)
                return node->m_scopeRightToLeft;
            if (node->m_parent == nullptr)
                return node->IsDefaultRightToLeft();
            node = node->m_parent;
        }
    }

    // Leaves out displays 3 and 4, as LayoutContent never mirrors their children and their
    // overflow does not run to the left.
    bool Node::HasRightToLeftScroll()
    {
        const ComputedStyle& s = m_computedStyle;
        bool scrollsX = s.overflowX == 2 || s.overflowX == 3;
        return scrollsX && s.display != 3 && s.display != 4 && IsRightToLeft();
    }

    // Places the children in a fixed order: the engine lays out the flow, right-to-left mirroring
    // follows, then the absolute children, and last the relative offsets and the scroll extent,
    // which needs the final positions.
    void Node::LayoutContent()
    {
        const ComputedStyle& s = m_computedStyle;
        Rect content = GetContentRect();
        // A leaf has nothing for a layout mode to place: only its (empty) extent is set.
        if (m_children.IsEmpty())
        {
            // The right-to-left extent counts from the right edge and is never less than the
            // content width, so an empty node reports that width, the same as the formula at the
            // end gives without children.
            const Float2 extent = HasRightToLeftScroll() ? Float2{GreatestOf(content.width, 0.0f), 0.0f} : Float2{0.0f, 0.0f};
            // The same extent with no scroll offset (always in range), no smooth scroll and no end to
            // stick to leaves the scroll state as it is: nothing to set.
            if (Float2::Equals(extent, m_contentExtent) && m_scrollOffset.x == 0.0f && m_scrollOffset.y == 0.0f &&
                !m_smoothActive && !IsStuckToEnd())
                return;
            SetContentExtent(extent);
            return;
        }
        LayoutContext ctx;
        ctx.node = this;
        ctx.style = &s;
        // A scrolling axis offers unbounded room, so the content takes its full size and the
        // excess becomes the scroll range.
        ctx.availableWidth = (s.overflowX == 2 || s.overflowX == 3) ? kUnbounded : content.width;
        ctx.availableHeight = (s.overflowY == 2 || s.overflowY == 3) ? kUnbounded : content.height;
        ctx.originX = content.x;
        ctx.originY = content.y;
        ctx.arrange = true;
        ctx.rightToLeft = (s.display == 3 || s.display == 4) ? false : IsRightToLeft();
        LayoutEngine::Run(ctx);

        // The engine's left-to-right positions are reflected within the content box. With content
        // x 10 and width 100, a child at 15 that is 20 wide moves to 10 + 100 - 5 - 20 = 85,
        // keeping its gap of 5 on the other side. This comes before the relative offsets, which
        // are therefore not reflected.
        if (ctx.rightToLeft)
        {
            for (usize i = 0; i < m_children.Size(); ++i)
            {
                Node* child = m_children[i].Get();
                if (!child->IsInFlow())
                    continue;
                f32 x = content.x + content.width - (child->m_position.x - content.x) - child->m_size.x;
                child->m_inArrange = true;
                child->SetPosition({x, child->m_position.y});
                child->m_inArrange = false;
            }
        }

        const Insets& border = Box().borderWidths;
        // Absolute children resolve against the box inside the borders, padding included, while
        // the flow uses the content box.
        f32 areaW = GreatestOf(m_size.x - border.left - border.right, 0.0f);
        f32 areaH = GreatestOf(m_size.y - border.top - border.bottom, 0.0f);
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            Node* child = m_children[i].Get();
            if (!child->IsDisplayed())
                continue;
            if (child->m_excludedFromLayout)
            {
                // An excluded child is only arranged again. It is not measured or positioned here
                // and does not count toward the extent.
                child->Rearrange();
                continue;
            }
            const ComputedStyle& cs = child->m_computedStyle;
            if (cs.position != ComputedStyle::kPositionAbsolute)
                continue;
            Insets m = child->ResolveMargins(areaW);
            ResolvedLength l = cs.left.Resolve(areaW), r = cs.right.Resolve(areaW);
            ResolvedLength t = cs.top.Resolve(areaH), b = cs.bottom.Resolve(areaH);
            f32 imposedW = 0.0f, imposedH = 0.0f;
            const f32* exactW = nullptr;
            const f32* exactH = nullptr;
            // An automatic width with both edges given is stretched between them: in an area of
            // 200 with left 10, right 20 and no margins, the child gets exactly 170. A width from
            // the style, or a missing edge, leaves the size to Measure.
            if (cs.width.kind == Length::kAuto && l.resolved && r.resolved)
            {
                imposedW = GreatestOf(areaW - l.value - r.value - m.left - m.right, 0.0f);
                exactW = &imposedW;
            }
            if (cs.height.kind == Length::kAuto && t.resolved && b.resolved)
            {
                imposedH = GreatestOf(areaH - t.value - b.value - m.top - m.bottom, 0.0f);
                exactH = &imposedH;
            }
            Float2 size = child->MeasureWith(exactW, exactH, kUnbounded, kUnbounded, {areaW, areaH});
            // Left wins when both edges are given, and top likewise. With neither, the child sits
            // at the start of the content box. Offsets count from the inner edge of the border, so
            // the border is added back to reach node coordinates.
            f32 x = l.resolved   ? l.value + border.left + m.left
                    : r.resolved ? m_size.x - border.right - r.value - size.x - m.right
                                 : m.left + content.x;
            f32 y = t.resolved   ? t.value + border.top + m.top
                    : b.resolved ? m_size.y - border.bottom - b.value - size.y - m.bottom
                                 : m.top + content.y;
            // The flag is put back after the arrange, so being placed here does not change it.
            bool pinned = child->m_positionPinned;
            child->Arrange({x, y, size.x, size.y});
            child->m_positionPinned = pinned;
        }

        f32 maxRight = 0.0f, maxBottom = 0.0f, minLeft = 0.0f;
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            Node* child = m_children[i].Get();
            if (!child->IsDisplayed() || child->m_excludedFromLayout)
                continue;
            const ComputedStyle& cs = child->m_computedStyle;
            if (cs.position == ComputedStyle::kPositionRelative)
            {
                ResolvedLength l = cs.left.Resolve(content.width), r = cs.right.Resolve(content.width);
                ResolvedLength t = cs.top.Resolve(content.height), b = cs.bottom.Resolve(content.height);
                // Left wins over right and top over bottom; a right offset moves the child the
                // other way, so right 5 means -5.
                f32 dx = l.resolved ? l.value : r.resolved ? -r.value : 0.0f;
                f32 dy = t.resolved ? t.value : b.resolved ? -b.value : 0.0f;
                f32 ratio = m_pixelRatio;
                // The position was snapped by Arrange already, so the offset is snapped too, or
                // the sum would fall between device pixels.
                dx = RoundHalfAway(dx * ratio) / ratio;
                dy = RoundHalfAway(dy * ratio) / ratio;
                if (dx != 0.0f || dy != 0.0f)
                {
                    child->m_inArrange = true;
                    // Only the child moves. Its siblings keep their places, but the extent below
                    // is taken from the shifted position.
                    child->SetPosition({child->m_position.x + dx, child->m_position.y + dy});
                    child->m_inArrange = false;
                }
            }
            Insets m = child->ResolveMargins(content.width);
            maxRight = GreatestOf(maxRight, child->m_position.x + child->m_size.x + m.right - content.x);
            maxBottom = GreatestOf(maxBottom, child->m_position.y + child->m_size.y + m.bottom - content.y);
            minLeft = LeastOf(minLeft, child->m_position.x - m.left - content.x);
        }
        Float2 extent{maxRight, maxBottom};
        // Mirrored overflow has negative coordinates. In a content width of 100, 250 of content
        // reaches from -150 to 100, so the extent is 100 + 150 = 250, and GetMaxScroll gives 150.
        if (HasRightToLeftScroll())
            extent.x = GreatestOf(content.width, maxRight) - minLeft;
        SetContentExtent(extent);
    }

    // Measures and arranges from the root until nothing is flagged. Handlers and layouts may flag
    // new work, so the loop repeats, but a tree that keeps invalidating itself is cut off after 8
    // passes and may still be flagged on return. Returns how many nodes with children were laid
    // out.
    i32 Node::RunLayoutPasses()
    {
        u64 before = ThreadLayoutCounter();
        for (int pass = 0; pass < 8 && (m_needsLayout || m_childNeedsLayout); ++pass)
        {
            LayoutConstraints c;
            Float2 size = Measure(c);
            Arrange({m_position.x, m_position.y, size.x, size.y});
        }
        return static_cast<i32>(ThreadLayoutCounter() - before);
    }
} // namespace gui
