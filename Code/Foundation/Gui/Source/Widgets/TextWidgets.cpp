/*
 * Shows text in widgets: plain and rich labels, the preview carried while dragging, and the
 * tooltip. Each widget hands its text, style and rectangle to a text block that does the layout,
 * hit testing and painting, while the widget decides when to measure, lay out or draw again. A
 * label that points at another widget by id also parses '&' marks, and keeps the text as given
 * beside the shown text so that the marks can be read again when the target changes. Style reaches
 * the block through OnTextStyleChanged, and rich text needs its fonts and images in place before
 * it is measured or drawn.
 */
#include "Gui/Widgets/TextWidgets.h"

#include "Gui/GuiCanvas.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/NodeRecords.h"
#include "GuiTypeRecord.h"
#include "LayoutEngine.h"
#include "WidgetPaint.h"

#include <cmath>

namespace gui
{
    namespace
    {
        constexpr u32 kReplacement = 0xFFFD;

        // Decodes the UTF-8 sequence at text[i]; returns the bytes it spans. A bad lead byte spans
        // itself; a missing or non-continuation byte ends the sequence before it. Both give U+FFFD.
        usize DecodeKey(core::StringView text, usize i, u32* key)
        {
            const u8 lead = static_cast<u8>(text[i]);
            u32 extra = 0;
            u32 code = 0;
            if (lead < 0x80)
            {
                *key = lead;
                return 1;
            }
            // The high bits of the lead byte tell how many continuation bytes follow, the low bits
            // are the top of the code. For C3 A9, extra is 1 and code starts as 3; the loop makes
            // it (3 << 6) | 0x29 = 0xE9 and the result is 2.
            if ((lead & 0xE0) == 0xC0)
            {
                extra = 1;
                code = lead & 0x1F;
            }
            else if ((lead & 0xF0) == 0xE0)
            {
                extra = 2;
                code = lead & 0x0F;
            }
            else if ((lead & 0xF8) == 0xF0)
            {
                extra = 3;
                code = lead & 0x07;
            }
            else
            {
                *key = kReplacement;
                return 1;
            }
            usize n = 1;
            for (; n <= extra; ++n)
            {
                if (i + n >= text.Size() || (static_cast<u8>(text[i + n]) & 0xC0) != 0x80)
                {
                    *key = kReplacement;
                    // n counts the lead byte and the continuation bytes accepted so far. For E2 82
                    // 41 that is 2, so 0x41 is left for the caller to read as ordinary text.
                    return n;
                }
                code = (code << 6) | (static_cast<u8>(text[i + n]) & 0x3F);
            }
            *key = code;
            return n;
        }
    } // namespace

    // Copies the text without its '&' marks. "Save && &Quit" becomes "Save & Quit" with key 'q'
    // and the range 7 to 8, counted in bytes of the shown text and not of the input.
    AccessKeyText ParseAccessKeyText(core::StringView text)
    {
        AccessKeyText out;
        const usize size = text.Size();
        bool found = false;
        for (usize i = 0; i < size;)
        {
            const char ch = text[i];
            // The doubled form is tested before the single one; otherwise the second '&' would
            // itself become the access key.
            if (ch == '&' && i + 1 < size && text[i + 1] == '&')
            {
                out.text.AppendChar('&');
                i += 2;
                continue;
            }
            // The first mark decides: "&A&B" shows "A&B" with key 'a'. A '&' at the very end has
            // nothing to mark and is copied as it is.
            if (ch == '&' && i + 1 < size && !found)
            {
                u32 key = 0;
                const usize span = DecodeKey(text, i + 1, &key);
                // Only A to Z are folded to lower case; a letter outside ASCII keeps the case it
                // was written in.
                out.key = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
                out.begin = out.text.Size();
                // The input bytes are copied, not the decoded key, so a malformed sequence stays
                // unchanged in the shown text while the key is U+FFFD.
                out.text.Append(text.Data() + i + 1, span);
                out.end = out.text.Size();
                found = true;
                i += 1 + span;
                continue;
            }
            out.text.AppendChar(ch);
            ++i;
        }
        return out;
    }

    namespace
    {
        constexpr u8 kCursorPointer = 2;

        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // The result views the caller's characters and is valid as long as they are. Text made of
        // blanks alone gives an empty view.
        core::StringView TrimBlanks(core::StringView text)
        {
            usize begin = 0, end = text.Size();
            while (begin < end && IsBlank(text[begin]))
                ++begin;
            while (end > begin && IsBlank(text[end - 1]))
                --end;
            return core::StringView(text.Data() + begin, end - begin);
        }

        // GetText is not const because it records the read; the cast lets a property getter that
        // takes a const label go through the same tracking.
        core::StringView LabelTextOf(const Label& label) { return const_cast<Label&>(label).GetText(); }
        bool LabelRichOf(const Label& label) { return label.IsRich(); }
        core::WideString LabelOverflowOf(const Label& label) { return label.GetTextOverflow(); }
        i32 LabelClampOf(const Label& label) { return label.GetLineClamp(); }
    } // namespace

    Label::Label()
    {
        SetTag("label");
        // A label is measured unbounded and drawn in its box: text that no width changes is laid out once.
        m_textBlock.SetShareLayoutAcrossWidths(true);
        // Start-aligned and middle, as style; written in place as Label(OwnedText) does.
        if (m_textStyle.horizontalAlignment != 3 || m_textStyle.verticalAlignment != 1)
        {
            m_textStyle.horizontalAlignment = 3;
            m_textStyle.verticalAlignment = 1;
            OnTextStyleChanged();
            InvalidateMeasure();
        }
    }

    Label::Label(OwnedText owned)
    {
        SetTag("text");
        m_textBlock.SetShareLayoutAcrossWidths(true);
        // Without a style the label keeps its defaults, and returns before flexGrow is set or a
        // measure is asked for.
        if (owned.style == nullptr)
            return;
        // Written in place: on a node nothing has styled yet the style setters would only
        // compare, install and ask for a new measure, which the end of this does once.
        m_computedStyle.flexGrow = 1.0f;
        if (!(*owned.style == m_textStyle))
        {
            m_textStyle = *owned.style;
            OnTextStyleChanged();
        }
        InvalidateMeasure();
    }

    Label::~Label() = default;

    // Track records the read, and Notify in SetText tells the readers when the shown text changes.
    // For a label with a target this is the text without its marks.
    core::StringView Label::GetText()
    {
        m_observable.Track();
        return m_textBlock.GetText();
    }

    // Created on first need, so a label without a target carries no extra state. It must be called
    // before the shown text is altered, because a new state takes its source text from the block.
    Label::AccessKeyState& Label::AccessKeys()
    {
        if (!m_accessKeys)
        {
            m_accessKeys = core::MakeUnique<AccessKeyState>(core::DefaultAllocator());
            // Until now the text as given was the shown text.
            m_accessKeys->sourceText = core::WideString(m_textBlock.GetText());
        }
        return *m_accessKeys;
    }

    // The view points into the stored id, so it must not be kept across SetFor.
    core::StringView Label::GetFor() const { return m_accessKeys ? m_accessKeys->forId.View() : core::StringView(); }

    u64 Label::GetAccessKeyBegin() const { return m_accessKeys ? m_accessKeys->begin : 0; }

    u64 Label::GetAccessKeyEnd() const { return m_accessKeys ? m_accessKeys->end : 0; }

    u32 Label::GetAccessKey() { return m_accessKeys && !m_accessKeys->forId.IsEmpty() ? m_accessKeys->key : 0; }

    void Label::SetText(core::StringView text)
    {
        // Marks are parsed for a plain label that has a target. Otherwise '&' is an ordinary
        // character, and "&Name" is shown with it.
        if (!m_accessKeys || m_accessKeys->forId.IsEmpty() || m_rich)
        {
            // Without the access-key state the shown text is the text as given.
            if (m_accessKeys)
                m_accessKeys->sourceText = core::WideString(text);
            if (m_textBlock.GetText() == text)
                return;
            if (m_rich)
                m_textBlock.SetRichText(text);
            else
                m_textBlock.SetText(text);
        }
        else
        {
            // Parsed from a copy: text may view the source text itself.
            AccessKeyText parsed = ParseAccessKeyText(text);
            m_accessKeys->sourceText = core::WideString(text);
            // Key and range are stored before the shown texts are compared. Going from "&Save" to
            // "S&ave" still shows "Save", but the key changes from 's' to 'a' and the range from
            // 0..1 to 1..2; returning earlier would keep the old underline.
            m_accessKeys->key = parsed.key;
            SetAccessKeyRange(parsed.begin, parsed.end);
            if (m_textBlock.GetText() == parsed.text.View())
                return;
            m_textBlock.SetText(parsed.text.View());
        }
        // The label's own output changes; the layout it asks for tells the ancestors if it moves them.
        InvalidateMeasure();
        // Reached when the shown text differs, so setting the same text again neither wakes the
        // readers of GetText nor costs a measure.
        m_observable.Notify();
    }

    void Label::SetRich(bool rich)
    {
        if (rich == m_rich)
            return;
        m_rich = rich;
        // Copied, because the block is about to replace the text that its own view would point at.
        const core::WideString current(m_textBlock.GetText());
        if (rich)
            m_textBlock.SetRichText(current.View());
        else
            m_textBlock.SetText(current.View());
        InvalidateMeasure();
        InvalidateLayout();
    }

    // An unchanged id returns at once, so an empty id on a label without state does not create
    // one. Any other change reads the source text again: with a target "&Name" shows "Name", and
    // when the target is emptied the '&' comes back.
    void Label::SetFor(core::StringView id)
    {
        if (GetFor() == id)
            return;
        AccessKeyState& keys = AccessKeys();
        keys.forId = core::WideString(id);
        keys.key = 0;
        SetAccessKeyRange(0, 0);
        // Emptied so that SetText does not find the old shown text equal and return before the
        // block is filled again.
        m_textBlock.SetText(core::StringView());
        // SetText writes to keys.sourceText, so it is given a view of a copy.
        const core::WideString source = keys.sourceText;
        SetText(source.View());
    }

    // Blanks around the keyword are ignored, so " ellipsis " selects 1. An unknown or empty
    // keyword selects 0, which GetTextOverflow reports as "clip".
    void Label::SetTextOverflow(core::StringView keyword)
    {
        const core::StringView text = TrimBlanks(keyword);
        u8 mode = 0;
        if (text == core::StringView("ellipsis"))
            mode = 1;
        else if (text == core::StringView("ellipsis-start"))
            mode = 2;
        else if (text == core::StringView("ellipsis-middle"))
            mode = 3;
        m_textBlock.SetTextOverflow(mode);
        InvalidateLayout();
    }

    // The inverse of the mapping in SetTextOverflow; a new mode has to be added to both.
    core::WideString Label::GetTextOverflow() const
    {
        switch (m_textBlock.GetTextOverflow())
        {
        case 1:
            return core::WideString("ellipsis");
        case 2:
            return core::WideString("ellipsis-start");
        case 3:
            return core::WideString("ellipsis-middle");
        default:
            return core::WideString("clip");
        }
    }

    // Zero and negative counts both reach the block as 0. A clamp can change the height of the
    // text, so a new measure is needed besides the layout.
    void Label::SetLineClamp(i32 lines)
    {
        m_textBlock.SetLineClamp(lines > 0 ? lines : 0);
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Label::SetAccessKeyRange(u64 begin, u64 end)
    {
        // Clearing the range of a label that has no state leaves it without one.
        if (m_accessKeys || begin != 0 || end != 0)
        {
            AccessKeyState& keys = AccessKeys();
            keys.begin = begin;
            keys.end = end;
        }
        // An empty range takes the underline off at once. A range with characters in it is handed
        // to the block by DrawContent, which knows whether access keys are shown.
        if (begin >= end)
            m_textBlock.SetUnderlineRange(0, 0);
        InvalidateLayout();
    }

    // Takes the size as an argument because GetBaseline asks about a size the label may not have
    // yet. A 100 by 20 label with insets of 8 left, 4 top, 24 right and 4 bottom gives 68 by 12 at
    // (8, 4). Insets larger than the label give zero, not a negative size.
    Rect Label::ContentRect(Float2 size) const
    {
        const Insets insets = GetInsets();
        const f32 width = size.x - insets.left - insets.right;
        const f32 height = size.y - insets.top - insets.bottom;
        return Rect{insets.left, insets.top, width > 0.0f ? width : 0.0f, height > 0.0f ? height : 0.0f};
    }

    void Label::UpdateRichResources()
    {
        if (!m_rich)
            return;
        // Font tags in the markup resolve through the GUI's font set; pictures come from the
        // GUI's image source.
        if (FontSet* fonts = GetFontSet())
            m_textBlock.SetFontSet(fonts);
        m_textBlock.SetImageSource(GetImageSourceCache());
    }

    // An empty label with a font keeps the height of one line, so it does not collapse when its
    // text is cleared. Without a font the size is zero.
    Float2 Label::MeasureContent(Float2 available)
    {
        // Fonts and images go in before the text is sized, since they can change its width and
        // height.
        UpdateRichResources();
        if (!m_textBlock.HasFont() || m_textBlock.IsEmpty())
            return {0.0f, m_textBlock.HasFont() ? m_textBlock.EffectiveLineHeight() : 0.0f};
        // Alike labels measured in one layout take one layout of their text.
        GuiContext* context = GetContext();
        const fonts::TextSize size = m_textBlock.SizeForWidth(available.x, context != nullptr ? context->GetTextLayoutShare() : nullptr);
        return {size.width, size.height};
    }

    f32 Label::GetBaseline(Float2 size) { return m_textBlock.FirstBaseline(ContentRect(size)); }

    fonts::TextSize Label::GetNaturalTextSize() { return m_textBlock.NaturalSize(); }

    void Label::GetVisualBounds(Rect* out)
    {
        UIWidget::GetVisualBounds(out);
        if (ClipsChildren() || !m_textBlock.HasFont() || m_textBlock.IsEmpty())
            return;
        // Text that overflows an unclipped label is drawn, so it is repainted and not culled.
        const Rect content = ContentRect(GetSize());
        const fonts::TextLayout& layout = m_textBlock.LayoutForRect(content);
        const Float2 origin = m_textBlock.TextOriginOf(content, layout);
        // The width is at least that of the content rectangle: with content 50 wide, text 80 wide
        // gives 80 and text 30 wide still gives 50.
        const Rect text{origin.x, origin.y, layout.width > content.width ? layout.width : content.width, layout.height};
        *out = RectUnion(*out, text);
    }

    void Label::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        UpdateRichResources();
        vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr;
        if (context == nullptr || !m_textBlock.HasFont())
            return;
        // The access key's character is underlined only while the GUI shows access keys.
        const u64 keyBegin = GetAccessKeyBegin(), keyEnd = GetAccessKeyEnd();
        // Set again on each draw, because access keys can be switched on or off without any change
        // to this label's text or range.
        if (keyBegin < keyEnd && AreAccessKeysShown())
            m_textBlock.SetUnderlineRange(keyBegin, keyEnd);
        else
            m_textBlock.SetUnderlineRange(0, 0);
        // Read once, so that the push and the pop below agree.
        const bool clip = ClipsChildren();
        if (clip)
            canvas->PushClip(GetLocalRect());
        m_textBlock.Draw(context, ContentRect(GetSize()));
        if (clip)
            canvas->PopClip();
    }

    u8 Label::GetCursor() { return m_linkHovered ? kCursorPointer : UIWidget::GetCursor(); }

    // Clears what OnMouseMove recorded; otherwise the label would go on answering with the pointer
    // cursor after the mouse has left a link.
    void Label::OnMouseLeave(GuiEvent*) { m_linkHovered = false; }

    void Label::OnMouseMove(GuiEvent* event)
    {
        // The cast is unchecked, so this handler must be given pointer events. The position is
        // converted from screen to local space, because the content rectangle is in the label's
        // own space.
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        m_linkHovered = m_rich && pointer != nullptr &&
                        !m_textBlock.LinkAt(ContentRect(GetSize()), ScreenToLocal(pointer->position)).IsEmpty();
    }

    void Label::OnClick(GuiEvent* event)
    {
        if (!m_rich || event == nullptr)
            return;
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        // The link is copied before the event goes out, since a handler may change the text it
        // came from.
        const core::WideString link(m_textBlock.LinkAt(ContentRect(GetSize()), ScreenToLocal(pointer->position)));
        if (link.IsEmpty())
            return;
        event->handled = true;
        LinkEvent raised(link.View());
        DispatchEvent(raised);
    }

    // Moves the focus to the widget whose id equals GetFor. Returns false without a target,
    // without a match, and when the match is disabled or not focusable.
    bool Label::OnActivate()
    {
        const core::StringView target = GetFor();
        if (target.IsEmpty())
            return false;
        // Depth first in child order, the root itself first; the first match decides.
        core::Array<Node*> stack;
        stack.PushBack(GetRoot());
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            // The label does not match itself even if it bears the target id, but its children are
            // still searched.
            UIWidget* widget = n != this ? core::Cast<UIWidget>(static_cast<core::Object*>(n)) : nullptr;
            if (widget != nullptr && widget->GetId().View() == target)
            {
                // A match that cannot take the focus ends the search; a later widget with the same
                // id is not tried.
                if (!widget->IsEnabledInTree() || !widget->IsFocusable())
                    return false;
                widget->Focus();
                return true;
            }
            // Pushed last to first so that the first child is popped next. With children A and B
            // under the root and A1 under A, the order is root, A, A1, B.
            for (usize i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
        return false;
    }

    // The order of "text" and "for" does not matter: SetFor parses the source text again, and
    // SetText parses when a target is already set. Any value of "rich" other than exactly "true"
    // turns it off.
    bool Label::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
            SetText(value);
        else if (name == core::StringView("rich"))
            SetRich(value == core::StringView("true"));
        else if (name == core::StringView("for"))
            SetFor(value);
        else
            return UIWidget::ApplyMarkupAttribute(name, value);
        return true;
    }

    // Copies the style to the text block field by field, so a new text property has to be passed
    // on here to take effect.
    void Label::OnTextStyleChanged()
    {
        const TextStyle& style = GetTextStyle();
        m_textBlock.SetFont(style.font);
        m_textBlock.SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
        m_textBlock.SetColor(style.color);
        m_textBlock.SetAlignment(static_cast<i32>(style.horizontalAlignment), static_cast<i32>(style.verticalAlignment));
        m_textBlock.SetDirection(GetDirectionState()[0], GetDirectionState()[1]);
        m_textBlock.SetWhiteSpace(style.whiteSpace);
        m_textBlock.SetLineHeight(style.EffectiveLineHeight());
        m_textBlock.SetLetterSpacing(style.letterSpacing);
        m_textBlock.SetOverflowWrap(style.overflowWrap);
        // No invalidation here: every caller asks for a new measure (and with it a new layout)
        // right after, and a label's text style changes two or three times on its first style.
    }

    void Label::DescribeType(core::TypeBuilder<Label>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("label"));
        GuiProperty<&LabelTextOf, &Label::SetText>(type, "text")
            .Attribute("access", core::WideString("name"))
            .Attribute("translatable", true);
        GuiProperty<&UINode::GetTextColor, &UINode::SetTextColor>(type, "textColor");
        GuiProperty<&LabelRichOf, &Label::SetRich>(type, "rich");
        GuiProperty<&LabelOverflowOf, &Label::SetTextOverflow>(type, "textOverflow")
            .Attribute("css", core::WideString("text-overflow"));
        GuiProperty<&LabelClampOf, &Label::SetLineClamp>(type, "lineClamp").Attribute("css", core::WideString("line-clamp"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Label>());
    }

    RichText::RichText()
    {
        SetTag("richtext");
        SetRich(true);
    }

    void RichText::DescribeType(core::TypeBuilder<RichText>& type)
    {
        type.Base<Label>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<RichText>());
    }

    DragPreview::DragPreview()
    {
        SetTag("dragpreview");
        ScopedStyleApply apply(this);
        SetTextAlignment(3, 1);
        // The right side is wider to leave space for the mark. In a preview 100 wide the text ends
        // at 76, and the mark, centred at 86 with a reach of 6, runs from 80 to 92.
        SetPadding({8.0f, 4.0f, 24.0f, 4.0f});
    }

    // Asks for a layout but no measure: the mark sits in padding that is reserved whatever the
    // effect is, so the size stays the same.
    void DragPreview::SetDropEffect(u8 effect)
    {
        if (effect == m_effect)
            return;
        m_effect = effect;
        InvalidateLayout();
    }

    // The name must match the one DrawContent passes to FindPartStyle for the mark's colour.
    void DragPreview::ListParts(core::Array<core::StringView>* out) { out->PushBack("effect"); }

    void DragPreview::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        Label::DrawContent(canvas, r);
        // A move draws no mark. A copy gets a plus, a link an arrow, and any other value the
        // crossed ring at the end.
        if (m_effect == dropeffect::kMove)
            return;
        const core::Color color = paint::PartBackgroundOr(FindPartStyle("effect"), GetTextColor());
        const Float2 size = GetSize();
        const f32 cx = size.x - 14.0f, cy = size.y * 0.5f;
        if (m_effect == dropeffect::kCopy)
        {
            const Float2 across[2] = {{cx - 6.0f, cy}, {cx + 6.0f, cy}};
            const Float2 down[2] = {{cx, cy - 6.0f}, {cx, cy + 6.0f}};
            paint::StrokePolyline(canvas, across, 2, color, 1.8f);
            paint::StrokePolyline(canvas, down, 2, color, 1.8f);
            return;
        }
        if (m_effect == dropeffect::kLink)
        {
            const Float2 shaft[2] = {{cx - 6.0f, cy + 6.0f}, {cx + 6.0f, cy - 6.0f}};
            const Float2 head[3] = {{cx + 1.0f, cy - 6.0f}, {cx + 6.0f, cy - 6.0f}, {cx + 6.0f, cy - 1.0f}};
            paint::StrokePolyline(canvas, shaft, 2, color, 1.8f);
            paint::StrokePolyline(canvas, head, 3, color, 1.8f);
            return;
        }
        // 4.2 is about 6 times the cosine of 45 degrees, so the slash ends on the ring of radius
        // 6.
        const Float2 slash[2] = {{cx - 4.2f, cy - 4.2f}, {cx + 4.2f, cy + 4.2f}};
        paint::StrokePolyline(canvas, slash, 2, color, 1.8f);
        // 24 segments need 25 points: the last one, at a full turn, falls on the first and closes
        // the ring.
        Float2 ring[25];
        for (i32 i = 0; i <= 24; ++i)
        {
            const f32 angle = static_cast<f32>(i) * 6.2831853f / 24.0f;
            ring[i] = {cx + 6.0f * std::cos(angle), cy + 6.0f * std::sin(angle)};
        }
        paint::StrokePolyline(canvas, ring, 25, color, 1.8f);
    }

    void DragPreview::DescribeType(core::TypeBuilder<DragPreview>& type)
    {
        type.Base<Label>();
    }

    // ---- tooltip ----

    const core::TypeInfo* Tooltip::GetType() const { return core::TypeInfoOf<Tooltip>(); }

    Tooltip::Tooltip()
    {
        SetTag("tooltip");
        // Keeps the tooltip from taking the pointer away from the widget beneath it.
        SetPointerEvents(false);
        {
            ScopedStyleApply apply(this);
            SetPadding({6.0f, 3.0f, 6.0f, 3.0f});
            SetBoxStyle(BoxStyle(m_background, 0, 0, 0, 0), false);
        }
        // Set on the block directly. OnTextStyleChanged below passes no alignment on, so this one
        // stays in force.
        m_textBlock.SetAlignment(3, 1);
    }

    void Tooltip::SetText(core::StringView text)
    {
        m_textBlock.SetText(text);
        InvalidateLayout();
        InvalidateMeasure();
    }

    // The available width is ignored: a tooltip asks for the natural size of its text however
    // little space is offered.
    Float2 Tooltip::MeasureContent(Float2)
    {
        if (!m_textBlock.HasFont())
            return {0.0f, 0.0f};
        const fonts::TextSize size = m_textBlock.NaturalSize();
        return {size.width, size.height};
    }

    void Tooltip::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr;
        if (context != nullptr && m_textBlock.HasFont())
            m_textBlock.Draw(context, GetContentRect());
    }

    // Unlike the label's version, this asks for the measure and the layout itself.
    void Tooltip::OnTextStyleChanged()
    {
        const TextStyle& style = GetTextStyle();
        m_textBlock.SetFont(style.font);
        m_textBlock.SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
        m_textBlock.SetDirection(GetDirectionState()[0], GetDirectionState()[1]);
        m_textBlock.SetColor(style.color);
        InvalidateMeasure();
        InvalidateLayout();
    }

} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(Tooltip, gui::UIWidget)
} // namespace core
