// UINode: the text style and its setters, the direction state, part styles, markup attributes
// and property animations.

#include "Fonts/FontFace.h"
#include "Gui/GuiCanvas.h"
#include "Gui/Node.h"

#include <array>
#include <bit>

namespace gui
{
    namespace
    {
        // Sizes are compared first, so texts of different length are told apart without reading
        // their contents.
        bool SameText(const core::WideString& a, core::StringView b) { return a.Size() == b.Size() && a.View() == b; }

        // Compares representations, not values: 0.0f and -0.0f differ here, while a NaN matches a
        // NaN with the same bits. That is stricter than == on zeros and lets a style holding a NaN
        // equal its own copy.
        bool SameBits(f32 a, f32 b) { return std::bit_cast<u32>(a) == std::bit_cast<u32>(b); }

        // The default text style with the style's alignments, when the style is exactly that.
        const TextStyle* SharedDefaultTextStyle(const TextStyle& style)
        {
            // Five horizontal by three vertical alignments give 15 shared styles. An alignment
            // outside these ranges must be turned away before it is used as an index below.
            constexpr u32 kHorizontal = 5, kVertical = 3;
            if (style.horizontalAlignment >= kHorizontal || style.verticalAlignment >= kVertical)
                return nullptr;
            // Built once, on the first call that gets here, and kept until the program ends, so
            // callers may hold a pointer into the array without owning it.
            static const std::array<TextStyle, kHorizontal * kVertical> kDefaults = [] {
                std::array<TextStyle, kHorizontal * kVertical> defaults;
                for (u32 h = 0; h < kHorizontal; ++h)
                    for (u32 v = 0; v < kVertical; ++v)
                    {
                        // Horizontal alignment picks the group of three and vertical alignment the
                        // place in it: h = 2, v = 1 lands at 2 * 3 + 1 = 7, and the last pair, 4
                        // and 2, at 14. The lookup below must use the same formula.
                        defaults[h * kVertical + v].horizontalAlignment = h;
                        defaults[h * kVertical + v].verticalAlignment = v;
                    }
                return defaults;
            }();
            const TextStyle& candidate = kDefaults[style.horizontalAlignment * kVertical + style.verticalAlignment];
            // The candidate has the right alignments by construction, so this comparison really
            // tests the other fields. One differing field, such as a font size, gives null and the
            // caller must keep its own copy.
            return SameTextStyle(candidate, style) ? &candidate : nullptr;
        }

        // Style property bits of the locally-set mask the text setters mark.
        constexpr u32 kColor = 53, kFontFamily = 54, kFontSize = 55, kTextAlign = 56, kVerticalAlign = 57,
                      kWhiteSpace = 58, kLineHeight = 59, kLetterSpacing = 60, kFontWeight = 62, kFontStyle = 63,
                      kOverflowWrap = 64;
    } // namespace

    // Exact, bitwise equality, used to decide whether a shared style can stand in for a node's
    // own. A field added to TextStyle has to be added here and in operator== too; otherwise a
    // style differing only in that field would be replaced by the shared default.
    bool SameTextStyle(const TextStyle& a, const TextStyle& b)
    {
        return SameBits(a.color.r, b.color.r) && SameBits(a.color.g, b.color.g) && SameBits(a.color.b, b.color.b) &&
               SameBits(a.color.a, b.color.a) && a.font == b.font && SameText(a.fontName, b.fontName) &&
               a.fontDescription == b.fontDescription && SameText(a.fallbackFamilies, b.fallbackFamilies) &&
               SameBits(a.fontSize, b.fontSize) && a.horizontalAlignment == b.horizontalAlignment &&
               a.verticalAlignment == b.verticalAlignment && a.whiteSpace == b.whiteSpace &&
               SameBits(a.lineHeight, b.lineHeight) && a.lineHeightIsFactor == b.lineHeightIsFactor &&
               SameBits(a.letterSpacing, b.letterSpacing) && a.overflowWrap == b.overflowWrap;
    }

    // Equality by value, which SetTextStyle uses to drop changes that change nothing. 0.0f equals
    // -0.0f here, and a style holding a NaN is unequal even to itself, so setting it again counts
    // as a change.
    bool operator==(const TextStyle& a, const TextStyle& b)
    {
        return a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b && a.color.a == b.color.a &&
               a.font == b.font && SameText(a.fontName, b.fontName) && a.fontDescription == b.fontDescription &&
               SameText(a.fallbackFamilies, b.fallbackFamilies) &&
               a.fontSize == b.fontSize && a.horizontalAlignment == b.horizontalAlignment &&
               a.verticalAlignment == b.verticalAlignment && a.whiteSpace == b.whiteSpace &&
               a.lineHeight == b.lineHeight && a.lineHeightIsFactor == b.lineHeightIsFactor &&
               a.letterSpacing == b.letterSpacing && a.overflowWrap == b.overflowWrap;
    }

    // Lays the fields this part sets over a copy of base; groups whose flag is off keep the values
    // of base, and base itself is not modified.
    BoxStyle PartStyle::Over(const BoxStyle& base) const
    {
        BoxStyle out = base;
        if (m_hasBackground)
        {
            // Colour and layers travel together, so a part that sets only a background colour also
            // replaces the layers of base instead of leaving them on top of the new colour.
            out.background = m_box.background;
            out.layers = m_box.layers;
        }
        if (m_hasBorder)
            out.borderWidths = m_box.borderWidths;
        // Setting the border brings its colours along, but setting only the colour keeps the
        // widths of base: a base border 2 wide stays 2 wide and is merely recoloured.
        if (m_hasBorder || m_hasBorderColor)
            for (int i = 0; i < 4; ++i)
                out.borderColors[i] = m_box.borderColors[i];
        if (m_hasRadius)
            for (int i = 0; i < 4; ++i)
                out.radii[i] = m_box.radii[i];
        if (m_hasShadow)
            out.shadows = m_box.shadows;
        return out;
    }

    // ---- text style ----

    void UINode::SetTextStyle(const TextStyle& style)
    {
        // The text setters all end here, so this one test spares a node the restyle and the new
        // measure when a setter repeats the current value.
        if (style == m_textStyle)
            return;
        m_textStyle = style;
        // The style is marked dirty only when the change comes from outside a style pass. Marking
        // it during the pass would ask for another pass because of the pass's own result.
        if (!IsApplyingStyle())
            MarkStyleDirty(true);
        // Runs after m_textStyle is assigned, so an override that reads the style sees the new
        // one.
        OnTextStyleChanged();
        // Invalidating the measure invalidates the layout too.
        InvalidateMeasure();
    }

    void UINode::SetTextColor(const core::Color& color)
    {
        // Marked before SetTextStyle, whose early return would otherwise skip it: setting the
        // colour the node already has still records the colour as set locally. The other setters
        // follow the same order.
        MarkPropertiesSet(StylePropertyMask::FromBit(kColor));
        TextStyle s = m_textStyle;
        s.color = color;
        SetTextStyle(s);
    }

    // Takes family name and pixel size from the face, which is why both the family and the size
    // are marked as set. With a null font or a font without a face, the name is emptied and the
    // size becomes 0, though the handle is stored as given.
    void UINode::SetFont(fonts::FontHandle* font)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kFontFamily));
        MarkPropertiesSet(StylePropertyMask::FromBit(kFontSize));
        TextStyle s = m_textStyle;
        s.font = font;
        if (font != nullptr && font->face != nullptr)
        {
            s.fontName = core::WideString(font->face->FamilyName());
            s.fontSize = font->face->PixelHeight();
        }
        else
        {
            s.fontName = core::WideString();
            s.fontSize = 0.0f;
        }
        // The family and the fallback list from an earlier style are cleared so that they cannot
        // compete with the handle. Weight and style in the description are kept.
        s.fontDescription.family = core::WideString();
        s.fallbackFamilies = core::WideString();
        SetTextStyle(s);
    }

    // Both axes are set and marked together; a caller that wants to change one must pass the
    // current value of the other.
    void UINode::SetTextAlignment(u32 horizontal, u32 vertical)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kTextAlign));
        MarkPropertiesSet(StylePropertyMask::FromBit(kVerticalAlign));
        TextStyle s = m_textStyle;
        s.horizontalAlignment = horizontal;
        s.verticalAlignment = vertical;
        SetTextStyle(s);
    }

    void UINode::SetWhiteSpace(u8 mode)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kWhiteSpace));
        TextStyle s = m_textStyle;
        s.whiteSpace = mode;
        SetTextStyle(s);
    }

    // The flag is part of the comparison in operator==, so going from 1.5 as a factor to 1.5 as a
    // plain value is a real change and measures the node again.
    void UINode::SetLineHeight(f32 value, bool isFactor)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kLineHeight));
        TextStyle s = m_textStyle;
        s.lineHeight = value > 0.0f ? value : 0.0f; // a negative value or a NaN gives 0
        s.lineHeightIsFactor = isFactor;
        SetTextStyle(s);
    }

    void UINode::SetLetterSpacing(f32 value)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kLetterSpacing));
        TextStyle s = m_textStyle;
        s.letterSpacing = value;
        SetTextStyle(s);
    }

    // Clamps to the range 1 to 1000: 0 becomes 1, 1200 becomes 1000 and 700 stays as it is.
    void UINode::SetFontWeight(u16 weight)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kFontWeight));
        TextStyle s = m_textStyle;
        s.fontDescription.weight = weight < 1 ? 1 : (weight > 1000 ? 1000 : weight);
        SetTextStyle(s);
    }

    void UINode::SetFontStyle(u8 style)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kFontStyle));
        TextStyle s = m_textStyle;
        s.fontDescription.style = style;
        SetTextStyle(s);
    }

    void UINode::SetOverflowWrap(u8 mode)
    {
        MarkPropertiesSet(StylePropertyMask::FromBit(kOverflowWrap));
        TextStyle s = m_textStyle;
        s.overflowWrap = mode;
        SetTextStyle(s);
    }

    // Copies the font fields, and the colour on request, onto the target. The target keeps its own
    // alignment, white space, line height, letter spacing and wrapping, and since no property is
    // marked here, the copied values do not count as set locally through this call.
    void UINode::ApplyTextStyleTo(UINode* target, bool withColor)
    {
        if (target == nullptr)
            return;
        // Must stay alive until SetTextStyle on the target has returned, since that call asks
        // whether a style is being applied.
        ScopedStyleApply apply(target);
        TextStyle s = target->m_textStyle;
        s.font = m_textStyle.font;
        s.fontName = m_textStyle.fontName;
        s.fontDescription = m_textStyle.fontDescription;
        s.fallbackFamilies = m_textStyle.fallbackFamilies;
        s.fontSize = m_textStyle.fontSize;
        if (withColor)
            s.color = m_textStyle.color;
        target->SetTextStyle(s);
    }

    // The base is captured on the first call and never refreshed here, so that call has to come
    // before anything changes m_textStyle that should not belong to the base.
    const TextStyle& UINode::GetBaseTextStyle()
    {
        if (m_baseTextStyle == nullptr)
        {
            // Most nodes capture a fresh style that differs from the default at most in its
            // alignment: those point at one shared copy instead of holding their own.
            m_baseTextStyle = SharedDefaultTextStyle(m_textStyle);
            if (m_baseTextStyle == nullptr)
            {
                // m_ownBaseTextStyle owns the copy, while m_baseTextStyle only points at it or at
                // a shared default. Code that releases the copy must reset the pointer as well.
                m_ownBaseTextStyle = core::MakeUnique<TextStyle>(core::DefaultAllocator(), m_textStyle);
                m_baseTextStyle = m_ownBaseTextStyle.Get();
            }
        }
        return *m_baseTextStyle;
    }

    // Encodes the direction as one of four distinct pairs: auto gives {0, 0} for left to right and
    // {0, 1} for right to left, an explicit direction gives {1, 0} or {2, 0}. A switch from auto
    // to explicit is therefore seen even when the resulting direction is the same.
    void UINode::ComputeDirectionState(u8 out[2])
    {
        const bool rtl = IsRightToLeft();
        if (IsDirectionAuto())
        {
            out[0] = 0;
            out[1] = rtl ? 1 : 0;
        }
        else
        {
            out[0] = rtl ? 2 : 1;
            out[1] = 0;
        }
    }

    // Compares the new direction pair with the remembered one, so an inherited change that leaves
    // the direction alone costs no new measure.
    void UINode::OnInheritedChanged()
    {
        u8 next[2];
        ComputeDirectionState(next);
        if (next[0] == m_directionState[0] && next[1] == m_directionState[1])
            return;
        // Stored before the notification, so an override of OnTextStyleChanged finds the current
        // state and a nested call does not see the same change twice.
        m_directionState[0] = next[0];
        m_directionState[1] = next[1];
        OnTextStyleChanged();
        InvalidateMeasure();
        InvalidateLayout();
    }

    // ---- part styles ----

    const PartStyle& UINode::FindPartStyle(core::StringView part) const
    {
        static const PartStyle kDefault;
        for (usize i = 0; i < m_partStyles.Size(); ++i)
            if (SameText(m_partStyles[i].name, part))
                return m_partStyles[i].style ? m_partStyles[i].style->style : kDefault;
        return kDefault;
    }

    void UINode::SetPartStyle(core::StringView part, const PartStyle& style)
    {
        // The style is copied into a block of its own. If the block cannot be made, the null
        // reference is still stored, and FindPartStyle then answers with the default.
        core::Ref<PartStyleBlock> block = core::MakeRef<PartStyleBlock>(core::DefaultAllocator());
        if (block)
            block->style = style;
        SetPartStyle(part, static_cast<core::Ref<PartStyleBlock>&&>(block));
    }

    // Takes a ready block, so a caller can hand the same block to several nodes. An existing entry
    // is replaced in place, which keeps each name in the list once.
    void UINode::SetPartStyle(core::StringView part, core::Ref<PartStyleBlock> style)
    {
        bool found = false;
        for (usize i = 0; i < m_partStyles.Size(); ++i)
            if (SameText(m_partStyles[i].name, part))
            {
                m_partStyles[i].style = static_cast<core::Ref<PartStyleBlock>&&>(style);
                found = true;
                break;
            }
        if (!found)
        {
            // Most widgets style one or two parts: no room for eight entries up front.
            if (m_partStyles.Capacity() == 0)
                m_partStyles.Reserve(2);
            m_partStyles.PushBack(NamedPartStyle{core::WideString(part), static_cast<core::Ref<PartStyleBlock>&&>(style)});
        }
        // Called once the entry is in place, so an override that looks the part up gets the new
        // style. There is no equality test: setting the same block again still notifies and
        // invalidates the layout.
        OnPartStyleChanged(part);
        InvalidateLayout();
    }

    // ---- inline declarations ----

    namespace
    {
        using NameIndex = core::HashMap<core::WideString, u32>;
        // Lists this long are searched through an index of their names: markup may give one
        // element thousands of attributes.
        constexpr usize kIndexedNames = 16;

        // The position of the entry named name, or -1; the index is made when the list is long.
        template <class Entry>
        isize FindNamed(const core::Array<Entry>& entries, core::UniquePtr<NameIndex>& index, core::StringView name,
                        u64& examined)
        {
            // Short lists are scanned and never build an index. examined adds up the names looked
            // at: a miss among 15 entries adds 15.
            if (entries.Size() < kIndexedNames)
            {
                for (usize i = 0; i < entries.Size(); ++i)
                {
                    ++examined;
                    if (SameText(entries[i].name, name))
                        return static_cast<isize>(i);
                }
                return -1;
            }
            // Built on the first lookup that finds 16 or more entries, and again after a removal
            // has dropped it. That first lookup on 16 entries adds 16 for the build and 1 for the
            // search; later ones add 1.
            if (!index)
            {
                index = core::MakeUnique<NameIndex>(core::DefaultAllocator());
                for (usize i = 0; i < entries.Size(); ++i)
                    index->InsertOrAssign(entries[i].name, static_cast<u32>(i));
                examined += entries.Size();
            }
            ++examined;
            const u32* at = index->Find(name);
            return at != nullptr ? static_cast<isize>(*at) : -1;
        }

        // Keeps the index in step with an entry just appended.
        template <class Entry>
        void NoteAppended(const core::Array<Entry>& entries, core::UniquePtr<NameIndex>& index)
        {
            // Call it right after the append, since it takes the last entry and its position.
            // Without it an existing index would miss the new name, and the next set of that name
            // would append a duplicate.
            if (index)
                index->InsertOrAssign(entries.Back().name, static_cast<u32>(entries.Size() - 1));
        }
    } // namespace

    void UINode::SetInlineDeclaration(core::StringView name, core::StringView value)
    {
        const isize at = FindNamed(m_inlineDeclarations, m_inlineIndex, name, m_namesExamined);
        // An existing declaration keeps its place in the list and only its value changes, so the
        // positions held by the index stay right.
        if (at >= 0)
            m_inlineDeclarations[static_cast<usize>(at)].value = core::WideString(value);
        else
        {
            // A node holds one or two as a rule: no room for eight large entries up front.
            if (m_inlineDeclarations.Capacity() == 0)
                m_inlineDeclarations.Reserve(2);
            m_inlineDeclarations.PushBack(InlineDeclaration{core::WideString(name), core::WideString(value)});
            NoteAppended(m_inlineDeclarations, m_inlineIndex);
        }
        MarkStyleDirty(false);
    }

    bool UINode::RemoveInlineDeclaration(core::StringView name)
    {
        const isize at = FindNamed(m_inlineDeclarations, m_inlineIndex, name, m_namesExamined);
        if (at < 0)
            return false;
        m_inlineDeclarations.RemoveAt(static_cast<usize>(at));
        // Removal moves later entries down by one: with entry 3 gone, the former entry 4 sits at 3
        // and the index would point past it. Dropping the index makes the next long lookup rebuild
        // it.
        m_inlineIndex.Reset();
        MarkStyleDirty(false);
        return true;
    }

    void UINode::DrawBackdrop(GuiCanvas* canvas, const Rect& r)
    {
        // A black box at 45 percent alpha is what shows when no "backdrop" part is set; a part
        // style replaces only the groups it sets.
        const BoxStyle base(core::Color(0.0f, 0.0f, 0.0f, 0.45f), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->DrawPartBox(base, FindPartStyle("backdrop"), r);
    }

    void GuiCanvas::DrawPartBox(const BoxStyle& base, const PartStyle& part, const Rect& r)
    {
        // Written as a negated test so that a NaN opacity draws nothing, just like zero or a
        // negative one.
        if (!(part.m_opacity > 0.0f))
            return;
        // Kept in a variable so that push and pop stay paired. An opacity of 1 or more needs no
        // push.
        const bool faded = part.m_opacity < 1.0f;
        if (faded)
            PushOpacity(part.m_opacity);
        // A part the sheet sets no box field of draws the widget's own box: no copy of it.
        if (!part.m_hasBackground && !part.m_hasBorder && !part.m_hasBorderColor && !part.m_hasRadius && !part.m_hasShadow)
            DrawBox(base, r, true);
        else
            DrawBox(part.Over(base), r, true);
        if (faded)
            PopOpacity();
    }

    // ---- attributes ----

    void UINode::SetAttribute(core::StringView name, core::StringView value)
    {
        const isize at = FindNamed(m_attributes, m_attributeIndex, name, m_namesExamined);
        if (at >= 0)
        {
            MarkupAttribute& attribute = m_attributes[static_cast<usize>(at)];
            // An unchanged value returns before MarkIdentityChanged, so markup that writes the
            // same attributes again causes no follow-up work.
            if (SameText(attribute.value, value))
                return;
            attribute.value = core::WideString(value);
            MarkIdentityChanged();
            return;
        }
        // A node holds one or two as a rule: no room for eight large entries up front.
        if (m_attributes.Capacity() == 0)
            m_attributes.Reserve(2);
        m_attributes.PushBack(MarkupAttribute{core::WideString(name), core::WideString(value)});
        NoteAppended(m_attributes, m_attributeIndex);
        MarkIdentityChanged();
    }

    void UINode::RemoveAttribute(core::StringView name)
    {
        const isize at = FindNamed(m_attributes, m_attributeIndex, name, m_namesExamined);
        if (at < 0)
            return;
        m_attributes.RemoveAt(static_cast<usize>(at));
        // Positions after the removed attribute have shifted, so the index is rebuilt on demand,
        // as for inline declarations.
        m_attributeIndex.Reset();
        MarkIdentityChanged();
    }

    // ---- property animations ----

    PropertyAnimation* UINode::FindAnimation(core::StringView name)
    {
        for (usize i = 0; i < m_animations.Size(); ++i)
            if (SameText(m_animations[i].name, name))
                return &m_animations[i];
        return nullptr;
    }

    PropertyAnimation* UINode::AddAnimation(PropertyAnimation&& animation)
    {
        MarkAnimationsDirty();
        // Names stay unique: an animation with a known name replaces the old one in place. The
        // name must be looked up before the move, which may empty it.
        if (PropertyAnimation* existing = FindAnimation(animation.name))
        {
            *existing = static_cast<PropertyAnimation&&>(animation);
            return existing;
        }
        return &m_animations.PushBack(static_cast<PropertyAnimation&&>(animation));
    }

    bool UINode::RemoveAnimation(core::StringView name)
    {
        for (usize i = 0; i < m_animations.Size(); ++i)
            if (SameText(m_animations[i].name, name))
            {
                m_animations.RemoveAt(i);
                // Marked only when something was removed; an unknown name leaves the node
                // untouched.
                MarkAnimationsDirty();
                return true;
            }
        return false;
    }

    bool UINode::ApplyMarkupAttribute(core::StringView, core::StringView) { return false; }
    bool UINode::ApplyMarkupTemplate(core::StringView, core::StringView) { return false; }
    void UINode::ListParts(core::Array<core::StringView>*) {}
    void UINode::OnPartStyleChanged(core::StringView) {}
} // namespace gui
