// The reflected Node properties behind their setters and getters: keyword texts (cursor, touch
// action, navigation scope, pointer events, auto-translate, direction), the size and display
// setters, and the effective values found by walking the ancestors.

#include "Gui/Node.h"
#include "Gui/Style/Selectors.h"

namespace gui
{
    namespace
    {
        // A cursor is stored as its index in this table, so the order is part of the stored value.
        // "auto" must stay first, as index 0 is the fallback for unknown names and indices out of
        // range.
        const core::StringView kCursorNames[] = {
            "auto",      "default", "pointer",  "text",      "move",        "grab",        "grabbing",
            "not-allowed", "wait",  "progress", "crosshair", "help",        "ew-resize",   "ns-resize",
            "nwse-resize", "nesw-resize", "copy", "alias",   "no-drop",     "none"};
        constexpr u8 kCursorCount = sizeof(kCursorNames) / sizeof(kCursorNames[0]);

        // The space, and the control characters from tab to carriage return.
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Each bit's position is also the index of its word in TouchActionText, so the two must
        // change together.
        constexpr u8 kPanX = 1, kPanY = 2, kPinchZoom = 4, kAllTouch = 7;
    } // namespace

    core::StringView CursorName(u8 index) { return index < kCursorCount ? kCursorNames[index] : kCursorNames[0]; }

    u8 ParseCursorName(core::StringView text)
    {
        for (u8 i = 0; i < kCursorCount; ++i)
            if (kCursorNames[i] == text)
                return i;
        return 0;
    }

    // Bits beyond the three known ones are dropped first. The full mask reads "auto" and an empty
    // one "none"; 5 gives "pan-x pinch-zoom".
    core::WideString TouchActionText(u8 mask)
    {
        mask &= kAllTouch;
        if (mask == kAllTouch)
            return core::WideString("auto");
        if (mask == 0)
            return core::WideString("none");
        core::WideString text;
        const char* words[] = {"pan-x", "pan-y", "pinch-zoom"};
        for (u8 bit = 0; bit < 3; ++bit)
        {
            if ((mask & (1u << bit)) == 0)
                continue;
            if (text.Size() > 0)
                text.Append(core::StringView(" "));
            text.Append(core::StringView(words[bit]));
        }
        return text;
    }

    // Writes the mask only on success, so on false the caller's value is untouched. "auto",
    // "manipulation" and "none" must stand alone: "pan-x none" fails as an unknown word.
    // "manipulation" gives the full mask and so reads back as "auto". Repeated words are harmless,
    // since bits are only joined.
    bool ParseTouchAction(core::StringView text, u8* mask)
    {
        usize begin = 0, end = text.Size();
        while (begin < end && IsBlank(text.Data()[begin]))
            ++begin;
        while (end > begin && IsBlank(text.Data()[end - 1]))
            --end;
        core::StringView trimmed(text.Data() + begin, end - begin);
        if (trimmed.Size() == 0)
            return false;
        if (trimmed == core::StringView("auto") || trimmed == core::StringView("manipulation"))
        {
            *mask = kAllTouch;
            return true;
        }
        if (trimmed == core::StringView("none"))
        {
            *mask = 0;
            return true;
        }
        u8 bits = 0;
        usize at = 0;
        while (at < trimmed.Size())
        {
            // Only a space parts words; the other blanks are trimmed at the ends alone, so a tab
            // between two words makes them one unknown word.
            if (trimmed.Data()[at] == ' ')
            {
                ++at;
                continue;
            }
            usize wordEnd = at;
            while (wordEnd < trimmed.Size() && trimmed.Data()[wordEnd] != ' ')
                ++wordEnd;
            core::StringView word(trimmed.Data() + at, wordEnd - at);
            if (word == core::StringView("pan-x"))
                bits |= kPanX;
            else if (word == core::StringView("pan-y"))
                bits |= kPanY;
            else if (word == core::StringView("pinch-zoom"))
                bits |= kPinchZoom;
            else
                return false;
            at = wordEnd;
        }
        if (bits == 0)
            return false;
        *mask = bits;
        return true;
    }

    // Serves both layout and calling code. During layout only the size changes; otherwise it also
    // becomes a pixel width and height in the style, marked as set.
    void Node::SetSizeByCode(Float2 size)
    {
        bool arranging = m_inArrange || (m_parent != nullptr && m_parent->m_inLayout);
        bool styleChanged = false;
        if (!arranging)
        {
            MarkPropertiesSet(StylePropertyMask::FromBit(9) | StylePropertyMask::FromBit(10));
            Length width = Length::Px(size.x), height = Length::Px(size.y);
            // Compared apart from the size, because the style may change while the size does not:
            // an automatic node already laid out at 100 by 50 and set to 100 by 50 turns into a
            // fixed one, and cached measures no longer hold.
            styleChanged = m_computedStyle.width.kind != width.kind || m_computedStyle.width.value != width.value ||
                           m_computedStyle.height.kind != height.kind || m_computedStyle.height.value != height.value;
            m_computedStyle.width = width;
            m_computedStyle.height = height;
        }
        bool sizeChanged = !Float2::Equals(size, m_size);
        if (sizeChanged)
        {
            m_size = size;
            NotifyResized();
        }
        if (styleChanged || (sizeChanged && !arranging))
        {
            InvalidateMeasure();
            // The parent is invalidated as well, because its own content size may rest on this
            // node's.
            if (m_parent != nullptr)
                m_parent->InvalidateMeasure();
        }
    }

    void Node::SetMargin(const PaddingValues& pixels)
    {
        // bits 5-8: top, right, bottom, left; the style's arrays: left, top, right, bottom
        MarkPropertiesSet(StylePropertyMask::FromBit(5) | StylePropertyMask::FromBit(6) | StylePropertyMask::FromBit(7) |
                          StylePropertyMask::FromBit(8));
        const f32 px[4] = {pixels.left, pixels.top, pixels.right, pixels.bottom};
        for (int i = 0; i < 4; ++i)
        {
            // The percentages are cleared, since ResolveMargins would add them to the new pixels.
            m_computedStyle.marginPx[i] = px[i];
            m_computedStyle.marginPercent[i] = 0.0f;
        }
        InvalidateMeasure();
        if (m_parent != nullptr)
            m_parent->InvalidateMeasure();
    }

    void Node::SetFocusVisible(bool visible)
    {
        if (m_focusVisible == visible)
            return;
        m_focusVisible = visible;
        // The flag is kept even without focus, but the state change is reported only while the
        // node is focused.
        if (m_focused)
            MarkStateChanged(pseudo::kFocusVisible);
    }

    void Node::SetDropTarget(bool target)
    {
        if (m_dropTarget == target)
            return;
        m_dropTarget = target;
        MarkStateChanged(pseudo::kDropTarget);
        InvalidateLayout();
    }

    void Node::SetDragSource(bool source)
    {
        if (m_dragSource == source)
            return;
        m_dragSource = source;
        MarkStateChanged(pseudo::kDragSource);
        InvalidateLayout();
    }

    void Node::SetDisplayed(bool displayed)
    {
        // Marked before the early return, so a call that repeats the current state still records
        // the property as set.
        MarkPropertiesSet(StylePropertyMask::FromBit(26));
        if (displayed == IsDisplayed())
            return;
        if (displayed)
            m_computedStyle.display = m_savedDisplay;
        else
        {
            // Reached only when the node was displayed. Without the return above, a second hide
            // would save kDisplayNone itself, and showing the node would bring back nothing.
            m_savedDisplay = m_computedStyle.display;
            m_computedStyle.display = ComputedStyle::kDisplayNone;
        }
        InvalidateMeasure();
        if (m_parent != nullptr)
            m_parent->InvalidateMeasure();
        InvalidateLayout();
    }


    core::StringView Node::GetNavScopeText() const
    {
        switch (m_navScope)
        {
        case 1:
            return "pass";
        case 2:
            return "wrap";
        case 3:
            return "contain";
        default:
            return "none";
        }
    }

    // Unknown text falls back to 0, which reads back as "none".
    void Node::SetNavScopeText(core::StringView text)
    {
        if (text == core::StringView("pass"))
            m_navScope = 1;
        else if (text == core::StringView("wrap"))
            m_navScope = 2;
        else if (text == core::StringView("contain"))
            m_navScope = 3;
        else
            m_navScope = 0;
    }

    // An explicit scope wins. Without one, a focus group acts as scope 2, the value behind "wrap".
    u8 Node::GetEffectiveNavScope() const
    {
        if (m_navScope != 0)
            return m_navScope;
        return m_focusGroup ? 2 : 0;
    }

    core::WideString Node::GetPointerEventsText() const { return core::WideString(m_pointerEvents ? "auto" : "none"); }

    // Only the exact text "none" turns pointer events off; any other text turns them on.
    void Node::SetPointerEventsText(const core::WideString& text) { SetPointerEvents(!(text == "none")); }

    // An index out of range is ignored and keeps the current cursor, unlike an unknown name in
    // SetCursorText, which resets it to "auto".
    void Node::SetCursor(u8 index)
    {
        if (index < kCursorCount)
            m_cursor = index;
    }

    core::WideString Node::GetCursorText() const { return core::WideString(CursorName(m_cursor)); }

    void Node::SetCursorText(const core::WideString& text) { m_cursor = ParseCursorName(text); }

    core::WideString Node::GetTouchActionText() const { return TouchActionText(m_touchAction); }

    // Text that does not parse allows every touch action; the earlier mask is not kept.
    void Node::SetTouchActionText(const core::WideString& text)
    {
        u8 mask = kAllTouch;
        if (!ParseTouchAction(text, &mask))
            mask = kAllTouch;
        SetTouchAction(mask);
    }

    // An action is allowed only if the node and all its ancestors allow it. A node with the full
    // mask under a "pan-y" parent gets "pan-y" alone, and "pan-x" under "pan-y" leaves nothing.
    u8 Node::GetEffectiveTouchAction() const
    {
        u8 mask = kAllTouch;
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            mask &= n->m_touchAction;
        return mask;
    }

    void Node::SetAutoTranslate(u8 mode)
    {
        // Modes above 2 count as 0, which inherits.
        if (mode > 2)
            mode = 0;
        if (m_autoTranslate == mode)
            return;
        m_autoTranslate = mode;
        // Observers live in the rare state, so a node without one has nobody to notify.
        if (m_rare)
            m_rare->autoTranslateObservers.Notify();
    }

    core::WideString Node::GetAutoTranslateText() const
    {
        return core::WideString(m_autoTranslate == 1 ? "always" : m_autoTranslate == 2 ? "off" : "inherit");
    }

    void Node::SetAutoTranslateText(const core::WideString& text)
    {
        SetAutoTranslate(text == "always" ? 1 : text == "off" ? 2 : 0);
    }

    // The nearest ancestor with its own mode decides, the node itself included; with none, the
    // answer is true. Each node on the way is tracked before its mode is read, because setting a
    // mode on any of them later would change the answer.
    bool Node::ShouldAutoTranslate()
    {
        for (Node* n = this; n != nullptr; n = n->m_parent)
        {
            // Only a current observer stores a dependency, so only then is the rare state needed.
            if (CurrentObserver() != nullptr)
                n->Rare().autoTranslateObservers.Track();
            if (n->m_autoTranslate != 0)
                return n->m_autoTranslate == 1;
        }
        return true;
    }

    void Node::SetLang(const core::WideString& lang)
    {
        // Compared without asking for the rare state, so Rare() is called only when the language
        // really changes.
        if (RareOrEmpty().lang == lang)
            return;
        Rare().lang = lang;
        MarkStyleDirty(true);
    }

    // The nearest language that is not empty wins. The walk remembers the last node it saw, so
    // without a match the root supplies the default.
    core::WideString Node::GetLanguage()
    {
        Node* last = this;
        for (Node* n = this; n != nullptr; n = n->m_parent)
        {
            if (n->m_rare && n->m_rare->lang.Size() > 0)
                return n->m_rare->lang;
            last = n;
        }
        return last->GetDefaultLanguage();
    }

    core::WideString Node::GetDirectionText() const
    {
        switch (m_direction)
        {
        case 1:
            return core::WideString("ltr");
        case 2:
            return core::WideString("rtl");
        case 3:
            return core::WideString("auto");
        default:
            return core::WideString("inherit");
        }
    }

    // Text other than the three keywords, "inherit" included, sets 0.
    void Node::SetDirectionText(const core::WideString& text)
    {
        SetDirection(text == "rtl" ? 2 : text == "ltr" ? 1 : text == "auto" ? 3 : 0);
    }

    // The nearest direction that is set decides, so an explicit "ltr" or "rtl" below an "auto"
    // ancestor gives false. IsRightToLeft differs: it passes over 3 and looks further up.
    bool Node::IsDirectionAuto() const
    {
        for (const Node* n = this; n != nullptr; n = n->m_parent)
            if (n->m_direction != 0)
                return n->m_direction == 3;
        return false;
    }
} // namespace gui
