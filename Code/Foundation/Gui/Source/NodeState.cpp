// Invalidation, style hooks, properties and node transforms.

#include "ChildBoundsIndex.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"

#include <bit>
#include <cmath>

namespace gui
{
    // ---- NodeTransform ----

    Transform2D NodeTransform::GetMatrix()
    {
        if (m_matrixDirty)
        {
            Transform2D m;
            m.Translate(m_position.x, m_position.y);
            if (m_scale.x != 1.0f || m_scale.y != 1.0f)
                m.ScaleAbout(m_scale.x, m_scale.y, m_scaleOrigin.x, m_scaleOrigin.y);
            if (m_rotation != 0.0f)
            {
                m.Translate(m_rotationOrigin.x, m_rotationOrigin.y);
                m.Rotate(m_rotation);
                m.Translate(-m_rotationOrigin.x, -m_rotationOrigin.y);
            }
            if (!m_extraTransform.IsIdentity())
            {
                m.Translate(m_extraTransformOrigin.x, m_extraTransformOrigin.y);
                m.Multiply(m_extraTransform);
                m.Translate(-m_extraTransformOrigin.x, -m_extraTransformOrigin.y);
            }
            m_localMatrix = m;
            m_matrixDirty = false;
            m_inverseDirty = true;
        }
        return m_localMatrix;
    }

    Transform2D NodeTransform::GetInverseMatrix()
    {
        if (m_inverseDirty || m_matrixDirty)
        {
            m_inverseMatrix = GetMatrix().Inverted();
            m_inverseDirty = false;
        }
        return m_inverseMatrix;
    }

    void NodeTransform::SetExtraTransform(const Transform2D& m, Float2 origin)
    {
        m_extraTransform = m;
        m_extraTransformOrigin = origin;
        MarkMatrixDirty();
    }

    void Node::SetPosition(Float2 p)
    {
        bool layoutControls = m_inArrange || (m_parent != nullptr && m_parent->m_inLayout);
        if (!layoutControls)
        {
            StylePropertyMask pin = StylePropertyMask::FromBit(27) | StylePropertyMask::FromBit(18) |
                                    StylePropertyMask::FromBit(15) | StylePropertyMask::FromBit(16) |
                                    StylePropertyMask::FromBit(17);
            MarkPropertiesSet(pin);
            bool wasAbsolute = m_computedStyle.position == ComputedStyle::kPositionAbsolute;
            m_computedStyle.position = ComputedStyle::kPositionAbsolute;
            m_computedStyle.left = Length::Px(p.x);
            m_computedStyle.top = Length::Px(p.y);
            m_computedStyle.right = Length::Auto();
            m_computedStyle.bottom = Length::Auto();
            m_positionPinned = true;
            if (!wasAbsolute && m_parent != nullptr)
                m_parent->InvalidateMeasure();
        }
        if (Float2::Equals(p, m_position))
            return;
        m_position = p;
        MarkMatrixDirty();
        NotifyMoved();
    }

    void Node::SetRotation(f32 radians)
    {
        if (radians == m_rotation)
            return;
        m_rotation = radians;
        MarkMatrixDirty();
        InvalidateLayout();
    }

    void Node::SetScale(Float2 s)
    {
        if (Float2::Equals(s, m_scale))
            return;
        m_scale = s;
        MarkMatrixDirty();
        InvalidateLayout();
    }

    void Node::SetScaleOrigin(Float2 o)
    {
        m_scaleOrigin = o;
        MarkMatrixDirty();
    }

    void Node::SetRotationOrigin(Float2 o)
    {
        m_rotationOrigin = o;
        MarkMatrixDirty();
    }

    // ---- coordinates ----

    Transform2D Node::GetGlobalMatrix()
    {
        if (m_parent == nullptr)
            return GetMatrix();
        // A popup is placed in its owner's coordinates and drawn there, so hit tests and
        // coordinate mapping go through the owner as well.
        Transform2D m = m_parent->GetContentToScreenMatrix();
        m.Multiply(GetMatrix());
        return m;
    }

    Transform2D Node::GetContentToScreenMatrix()
    {
        Transform2D m = GetGlobalMatrix();
        if (m_scrollOffset.x != 0.0f || m_scrollOffset.y != 0.0f)
        {
            Float2 s = GetSnappedScrollOffset();
            m.Translate(-s.x, -s.y);
        }
        return m;
    }

    Float2 Node::LocalToScreen(Float2 p) { return GetGlobalMatrix().Apply(p); }
    Float2 Node::ScreenToLocal(Float2 p) { return GetGlobalMatrix().Inverted().Apply(p); }

    bool Node::ContainsScreenPoint(Float2 p)
    {
        Float2 q = ScreenToLocal(p);
        return 0.0f <= q.x && q.x <= m_size.x && 0.0f <= q.y && q.y <= m_size.y;
    }

    Float2 Node::LocalToRoot(Float2 p) { return GetRoot()->ScreenToLocal(LocalToScreen(p)); }

    Insets Node::GetPadding() const
    {
        bool anyPercent = m_paddingPercent[0] != 0.0f || m_paddingPercent[1] != 0.0f || m_paddingPercent[2] != 0.0f ||
                          m_paddingPercent[3] != 0.0f;
        // Nearly every padding is in pixels: those are answered without the per-side arithmetic.
        if (!(anyPercent && m_paddingPercentBase > 0.0f))
            return {m_paddingPixels[0], m_paddingPixels[1], m_paddingPixels[2], m_paddingPixels[3]};
        f32 side[4];
        for (int i = 0; i < 4; ++i)
            side[i] = m_paddingPixels[i] + m_paddingPercent[i] * m_paddingPercentBase * 0.01f;
        return {side[0], side[1], side[2], side[3]};
    }

    Insets Node::GetInsets() const
    {
        Insets p = GetPadding();
        const Insets& b = Box().borderWidths;
        return {p.left + b.left, p.top + b.top, p.right + b.right, p.bottom + b.bottom};
    }

    Rect Node::GetContentRect() const
    {
        Insets i = GetInsets();
        f32 w = m_size.x - (i.left + i.right);
        f32 h = m_size.y - (i.top + i.bottom);
        return {i.left, i.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
    }

    Float2 Node::GetSnappedScrollOffset() const
    {
        f32 r = m_pixelRatio;
        return {RoundHalfAway(r * m_scrollOffset.x) / r, RoundHalfAway(r * m_scrollOffset.y) / r};
    }


    const StyleTransform kDefaultStyleTransform{};

    namespace
    {
        bool SameLength(const TransformLength& x, const TransformLength& y)
        {
            return std::bit_cast<u32>(x.value) == std::bit_cast<u32>(y.value) && x.unit == y.unit &&
                   std::bit_cast<u32>(x.pixels) == std::bit_cast<u32>(y.pixels) &&
                   std::bit_cast<u32>(x.percent) == std::bit_cast<u32>(y.percent);
        }
    } // namespace

    void Node::SetStyleTransform(core::Array<TransformOp>&& ops, const TransformLength& originX,
                                 const TransformLength& originY, u8 flag)
    {
        const StyleTransform& none = kDefaultStyleTransform;
        if (ops.IsEmpty() && flag == none.flag && SameLength(originX, none.originX) &&
            SameLength(originY, none.originY))
            m_styleTransform.Reset();
        else
        {
            if (!m_styleTransform)
                m_styleTransform = core::MakeUnique<StyleTransform>(core::DefaultAllocator());
            if (m_styleTransform)
            {
                m_styleTransform->ops = static_cast<core::Array<TransformOp>&&>(ops);
                m_styleTransform->originX = originX;
                m_styleTransform->originY = originY;
                m_styleTransform->flag = flag;
            }
        }
        ops = core::Array<TransformOp>();
        UpdateStyleTransform();
    }

    void Node::UpdateStyleTransform()
    {
        const StyleTransform& t = *GetStyleTransform();
        f32 ox = t.originX.Resolve(m_size.x);
        f32 oy = t.originY.Resolve(m_size.y);
        Transform2D e;
        for (usize i = 0; i < t.ops.Size(); ++i)
        {
            const TransformOp& op = t.ops[i];
            switch (op.kind)
            {
            case 0: e.Translate(op.x.Resolve(m_size.x), op.y.Resolve(m_size.y)); break;
            case 1: e.Rotate(op.values[0]); break;
            case 2: e.Scale(op.values[0], op.values[1]); break;
            case 3: e.Multiply({1.0f, std::tan(op.values[1]), std::tan(op.values[0]), 1.0f, 0.0f, 0.0f}); break;
            case 4: e.Multiply({op.values[0], op.values[1], op.values[2], op.values[3], op.values[4], op.values[5]}); break;
            default: break;
            }
        }
        if (m_mirrored)
            e.Multiply({-1.0f, 0.0f, 0.0f, 1.0f, m_size.x - 2.0f * ox, 0.0f});
        SetExtraTransform(e, {ox, oy});
        InvalidateLayout();
    }

    void Node::UpdateMirroring()
    {
        bool m = m_mirrorOnRtl && IsRightToLeft();
        if (m == m_mirrored)
            return;
        m_mirrored = m;
        UpdateStyleTransform();
    }

    void Node::SetMirrorOnRtl(bool on)
    {
        if (m_mirrorOnRtl == on)
            return;
        m_mirrorOnRtl = on;
        if (m_parent != nullptr)
        {
            if (on)
                ++m_parent->m_mirroredChildren;
            else
                --m_parent->m_mirroredChildren;
        }
        UpdateMirroring();
    }

    void Node::SetDirection(u8 direction)
    {
        // A set from code is kept even when it names the present value.
        MarkPropertiesSet(StylePropertyMask::FromBit(61));
        if (m_direction == direction)
            return;
        m_direction = direction;
        RunInheritedChanged();
        UpdateMirroring();
        InvalidateMeasure();
    }

    void Node::SetPadding(const PaddingValues& pixels, const PaddingValues& percent)
    {
        const f32 px[4] = {pixels.left, pixels.top, pixels.right, pixels.bottom};
        const f32 pc[4] = {percent.left, percent.top, percent.right, percent.bottom};
        // bits 1-4: top, right, bottom, left; arrays: left, top, right, bottom
        const u32 bitOfSide[4] = {4, 1, 2, 3};
        bool changed = false;
        for (int i = 0; i < 4; ++i)
        {
            // A set from code is kept even when it names the present value.
            MarkPropertiesSet(StylePropertyMask::FromBit(bitOfSide[i]));
            if (m_paddingPixels[i] == px[i] && m_paddingPercent[i] == pc[i])
                continue;
            m_paddingPixels[i] = px[i];
            m_paddingPercent[i] = pc[i];
            changed = true;
        }
        if (changed)
            InvalidateMeasure();
    }

    // ---- invalidation ----

    void Node::MarkAccessibilityDirty()
    {
        m_accessibilityDirty = true;
        for (Node* p = m_parent; p != nullptr && !p->m_accessibilityChildDirty; p = p->m_parent)
            p->m_accessibilityChildDirty = true;
    }

    void Node::InvalidateLayout()
    {
        InvalidateDraw(true);
    }

    void Node::InvalidatePaint()
    {
        InvalidateDraw(false);
    }

    void Node::InvalidateDraw(bool ancestors)
    {
        // A node invalidates many times while it is built, styled and laid out for the first
        // time: each call costs one walk up, with the calls that mostly find nothing to do
        // (an ancestor flagged already, no child index, no redraw to ask) answered in line.
        m_accessibilityDirty = true;
        for (Node* p = m_parent; p != nullptr && !p->m_accessibilityChildDirty; p = p->m_parent)
            p->m_accessibilityChildDirty = true;
        MarkChangedSinceDraw();
        m_drawBoundsValid = false;
        m_laidOutSinceDraw = true;
        // One walk up moves the draw versions on, drops what the ancestors keep of this node's
        // bounds (their own draw bounds, their index over many children) and finds whether the
        // node shows. Only a shown node marks its ancestors changed, and only for a change
        // beyond its own paint: above a hidden one nothing is redrawn for the change, which
        // shows once the hidden ancestor shows or the node draws again.
        ++m_drawVersion;
        bool shown = m_visible && IsDisplayed();
        Node* below = this;
        for (Node* p = m_parent; p != nullptr; p = p->m_parent)
        {
            p->NoteChildDrawChange(below);
            p->m_drawBoundsValid = false;
            if (p->m_childBoundsIndex != nullptr && !p->m_childBoundsRebuildAll)
                p->MarkChildBoundsDirty(below);
            shown = shown && p->m_visible && p->IsDisplayed();
            below = p;
        }
        if (ancestors && shown && m_layoutPropagationSuspended == 0)
            for (Node* p = m_parent; p != nullptr; p = p->m_parent)
                p->MarkChangedSinceDraw();
        // The root is looked up only by a node that was drawn and has no redraw asked yet.
        if (m_drawnLastFrame && !m_redrawRequested)
            RequestRedraw(nullptr);
    }

    void Node::ForgetBoundsAbove()
    {
        Node* below = this;
        for (Node* p = m_parent; p != nullptr; p = p->m_parent)
        {
            p->m_drawBoundsValid = false;
            p->MarkChildBoundsDirty(below);
            below = p;
        }
    }

    void Node::PropagateBoundsChange()
    {
        Node* below = this;
        ++m_drawVersion;
        for (Node* p = m_parent; p != nullptr; p = p->m_parent)
        {
            p->NoteChildDrawChange(below);
            p->MarkChangedSinceDraw();
            p->m_drawBoundsValid = false;
            p->MarkChildBoundsDirty(below);
            below = p;
        }
    }

    void Node::RequestRedraw(Node* root)
    {
        if (!m_drawnLastFrame || m_redrawRequested)
            return;
        m_redrawRequested = true;
        MarkDrawChanged();
        Node* target = root != nullptr ? root : GetRoot();
        target->AddDirtyRect(m_lastDrawnRect);
    }

    void Node::InvalidateMeasure()
    {
        m_measureCacheCount = 0;
        m_contentCacheValid = false;
        m_needsLayout = true;
        Node* node = this;
        // A node out of layout (a popup, a drag preview) is placed on its own: its size never
        // moves its parent's other children.
        while (!node->HasDefiniteSize() && node->m_parent != nullptr && !node->m_excludedFromLayout)
        {
            Node* left = node;
            node = node->m_parent;
            node->m_needsLayout = true;
            if (left->m_computedStyle.position == ComputedStyle::kPositionAbsolute)
                break;
            node->m_measureCacheCount = 0;
            node->m_contentCacheValid = false;
        }
        // Each ancestor notes the child on the way, so its layout visits that child alone.
        for (Node *p = node->m_parent, *below = node; p != nullptr; below = p, p = p->m_parent)
        {
            p->m_layoutNotes.Note(below);
            if (p->m_childNeedsLayout)
                break;
            p->m_childNeedsLayout = true;
        }
        // The ancestors paint again only when the layout this asks for moves or sizes them (their
        // own setters tell them); a node whose box holds changes its own output alone.
        InvalidatePaint();
    }

    void Node::InvalidateMeasureTree()
    {
        m_measureCacheCount = 0;
        m_contentCacheValid = false;
        m_needsLayout = true;
        for (usize i = 0; i < m_children.Size(); ++i)
            m_children[i]->InvalidateMeasureTree();
        InvalidateMeasure();
    }

    void Node::MarkAncestorsForRestyle()
    {
        // Each ancestor notes the child on the way, so its style pass visits that child alone.
        for (Node *p = m_parent, *below = this; p != nullptr; below = p, p = p->m_parent)
        {
            p->m_styleNotes.Note(below);
            if (p->m_childNeedsRestyle)
                break;
            p->m_childNeedsRestyle = true;
        }
    }

    void Node::MarkStyleDirty(bool subtree)
    {
        m_needsRestyle = true;
        m_restyleBeyondState = true;
        m_restyleSubtree = m_restyleSubtree || subtree;
        MarkAncestorsForRestyle();
    }

    void Node::MarkAnimationsDirty()
    {
        m_animationDirty = true;
        MarkAncestorsForRestyle();
    }

    void Node::MarkStateChanged(u32 bits)
    {
        // The style pass restyles the node only when some rule can see these bits change on it.
        m_stateChanges |= bits;
        m_needsRestyle = true;
        MarkAncestorsForRestyle();
    }

    void Node::SetStateFlags(u32 flags)
    {
        u32 changed = flags ^ m_stateFlags;
        if (changed == 0)
            return;
        m_stateFlags = flags;
        u32 bits = changed;
        if (changed & 0x8)
            bits |= 0x20;
        if (changed & 0x10)
            bits |= 0x2;
        MarkStateChanged(bits);
    }

    void Node::MarkPropertiesSet(const StylePropertyMask& mask)
    {
        if (!m_applyingStyle)
            m_locallySetProperties |= mask;
    }

    void Node::ClearPropertiesSet(const StylePropertyMask& mask)
    {
        m_locallySetProperties &= ~mask;
        MarkStyleDirty(false);
    }

    void Node::SetComputedStyle(const ComputedStyle& style)
    {
        if (m_applyingStyle && !m_resolvingStyle)
            AdoptCodeDefaults(style);
        // An unchanged style still asks for a new measure here.
        if (InstallStyledComputedStyle(style))
            return;
        InvalidateMeasure();
        if (m_parent != nullptr)
            m_parent->InvalidateMeasure();
    }

    void Node::ClearStyleFlags()
    {
        m_needsRestyle = false;
        m_restyleBeyondState = false;
        m_restyleSubtree = false;
        m_childNeedsRestyle = false;
        m_animationDirty = false;
        m_structureChanged = false;
        m_identityChanged = false;
        m_stateChanges = 0;
        m_styledOnce = true;
    }

    void Node::MarkChildrenChanged()
    {
        m_childBoundsRebuildAll = true;
        m_zIndexScanValid = false;
        m_childBoundsDirty.Clear();
        MarkChildListChanged();
    }

    void Node::MarkChildListChanged()
    {
        MarkDrawChanged();
        MarkAccessibilityDirty();
        m_structureChanged = true;
        MarkStyleDirty(false);
    }

    bool Node::NotDrawnThisFrame()
    {
        u32 f = GetDrawFrame();
        return f != 0 && f != GetLastDrawFrame();
    }

    // ---- properties ----

    bool Node::IsVisibleInTree() const
    {
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            if (!n->m_visible || !n->IsDisplayed())
                return false;
        return true;
    }

    bool Node::IsAnyAncestorLeavingOrInert() const
    {
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            if (n->m_leaving || n->m_inert)
                return true;
        return false;
    }

    bool Node::IsAnyAncestorLeaving() const
    {
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            if (n->m_leaving)
                return true;
        return false;
    }

    bool Node::IsEnabledInTree() const
    {
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            if (!n->m_enabled)
                return false;
        return true;
    }

    void Node::SetVisible(bool visible)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(52));
        if (m_visible == visible)
            return;
        m_visible = visible;
        NotifyVisibilityChanged();
    }

    void Node::SetEnabled(bool enabled)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(51));
        if (m_enabled == enabled)
            return;
        m_enabled = enabled;
        NotifyEnabledChanged();
    }

    void Node::SetOpacity(f32 opacity)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(0));
        if (m_opacity == opacity)
            return;
        m_opacity = opacity;
        InvalidatePaint();
    }

    void Node::SetHovered(bool hovered)
    {
        if (m_hovered == hovered)
            return;
        m_hovered = hovered;
        OnStateChanged(hovered);
    }

    void Node::SetPressed(bool pressed)
    {
        if (m_pressed == pressed)
            return;
        m_pressed = pressed;
        OnStateChanged(pressed);
    }

    void Node::SetClipChildren(bool clip)
    {
        // Set by code, the clip wins over the sheets' overflow as opacity does; a widget's own
        // default set inside a ScopedStyleApply after the first style pass becomes the value the
        // next passes return to when no rule sets overflow.
        MarkPropertiesSet(StylePropertyMask::FromBit(29) | StylePropertyMask::FromBit(30));
        if (m_applyingStyle)
            AdoptCodeClipDefault(clip);
        InstallStyledClipChildren(clip);
    }

    void Node::InstallStyledClipChildren(bool clip)
    {
        if (m_clipChildren == clip)
            return;
        m_clipChildren = clip;
        InvalidateLayout();
    }

    void Node::SetExcludedFromLayout(bool excluded)
    {
        if (m_excludedFromLayout == excluded)
            return;
        m_excludedFromLayout = excluded;
        // Leaving or joining the flow changes the parent's layout.
        if (m_parent != nullptr)
            m_parent->InvalidateMeasure();
        InvalidateMeasure();
    }

    void Node::SetInert(bool inert)
    {
        if (m_inert == inert)
            return;
        m_inert = inert;
        if (inert)
            if (GuiContext* context = GetContext())
                context->OnNodeRemoved(this);
    }

    void Node::SetBoxStyle(BoxStyle&& box, bool fromStyles)
    {
        // A block only this node holds is rewritten in place; a shared one is left to its holders.
        if (m_boxStyle && m_boxStyle->RefCount() == 1 && !box.IsDefault())
            m_boxStyle->box = static_cast<BoxStyle&&>(box);
        else
            m_boxStyle = MakeBoxStyleBlock(static_cast<BoxStyle&&>(box));
        m_boxStyleFromStyles = fromStyles;
        InvalidatePaint();
    }

    void Node::SetBoxStyle(core::Ref<BoxStyleBlock> box, bool fromStyles)
    {
        m_boxStyle = static_cast<core::Ref<BoxStyleBlock>&&>(box);
        m_boxStyleFromStyles = fromStyles;
        InvalidatePaint();
    }

    void Node::SetSize(Float2 size)
    {
        if (Float2::Equals(size, m_size))
            return;
        m_size = size;
        NotifyResized();
        InvalidateMeasure();
    }
} // namespace gui
