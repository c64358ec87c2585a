// The menu rows and scroll arrows: items with access keys, shortcuts, check marks and icons,
// submenu rows, separators, and the strips that scroll a menu while hovered.

#include "Gui/Widgets/Menus.h"

#include "Gui/Actions.h"
#include "Gui/DrawContext.h"
#include "Gui/Drawable.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

#include <algorithm>

namespace gui
{
    namespace
    {
        // The leading area holds the check mark or icon and the trailing area holds a submenu's
        // arrow; NaturalWidth and LabelBox both reserve them, so measuring and drawing have to
        // share these numbers.
        constexpr f32 kLeadingArea = 22.0f, kTrailingArea = 14.0f, kShortcutGap = 24.0f;
        // The :checked change bit.
        constexpr u32 kCheckedStateBit = 0x80;
        // The hovered strip scrolls this far a second.
        constexpr f32 kArrowSpeed = 360.0f;
        // Multiplied into the alpha of the label and shortcut colour only; the check mark and icon
        // keep theirs.
        constexpr f32 kDisabledAlpha = 0.45f;

        // x mirrored inside the row box (x, w) in right-to-left direction.
        Rect MirrorIn(const Rect& box, const Rect& row, bool rtl)
        {
            if (!rtl)
                return box;
            // The distance from the row's left edge becomes the distance from its right edge. In a
            // row at x 0 and 200 wide, a box at 22 with width 164 ends at 186 and lands at 14,
            // leaving the 22 wide gap on the right.
            return {2.0f * row.x + row.width - (box.x + box.width), box.y, box.width, box.height};
        }

        // A free function because GuiProperty takes the getter as a template argument;
        // DescribeType below pairs it with MenuItem::SetText.
        core::StringView ItemTextOf(const MenuItem& item) { return item.GetText(); }
    } // namespace

    // ---- MenuRow ----

    const core::TypeInfo* MenuRow::GetType() const { return core::TypeInfoOf<MenuRow>(); }

    void MenuRow::OnMouseEnter(GuiEvent*)
    {
        if (m_onHover)
            m_onHover();
    }

    // ---- MenuItem ----

    MenuItem::MenuItem()
    {
        SetTag("menuitem");
        SetFocusable(true);
        m_label.SetAlignment(3, 1);
        m_shortcut.SetAlignment(4, 1);
    }

    // Marks the text as the item's own, so ApplyCommandPresentation leaves it alone. An empty text
    // still lets the command's label in, since that method also fills an empty label.
    void MenuItem::SetText(core::StringView text)
    {
        m_textFromCommand = false;
        ApplyText(text);
    }

    // Shared by SetText and ApplyCommandPresentation, which each set m_textFromCommand themselves.
    // The access key range counts within the parsed text, the one the label shows, and DrawContent
    // underlines it there.
    void MenuItem::ApplyText(core::StringView text)
    {
        // Parsed from a copy: the text may view the label's own text.
        const AccessKeyText parsed = ParseAccessKeyText(text);
        m_accessKey = parsed.key;
        m_accessKeyBegin = parsed.begin;
        m_accessKeyEnd = parsed.end;
        m_label.SetText(parsed.text.View());
        InvalidateLayout();
        NotifySizeChanged();
    }

    void MenuItem::SetShortcutText(core::StringView text)
    {
        m_shortcutFromCommand = false;
        // The copy keeps the characters alive if the text views m_shortcut's own text.
        const core::WideString copy(text);
        m_shortcut.SetText(copy.View());
        InvalidateLayout();
        NotifySizeChanged();
    }

    // m_checked is kept: drawing and the state flags ask for both fields, so a checked item loses
    // its mark while it is not checkable and shows it again afterwards.
    void MenuItem::SetCheckable(bool checkable)
    {
        m_checkable = checkable;
        InvalidateLayout();
    }

    void MenuItem::SetChecked(bool checked)
    {
        // The handler hears real changes only, and a handler that sets the same value again
        // returns here instead of calling itself.
        if (checked == m_checked)
            return;
        m_checked = checked;
        MarkStateChanged(kCheckedStateBit);
        InvalidateLayout();
        if (m_onCheckedChanged)
            m_onCheckedChanged(checked);
    }

    // Leaves m_onCheckedChanged uncalled, for states that come from the command through
    // ApplyCommandState rather than from a toggle of the item.
    void MenuItem::SetCheckedQuiet(bool checked)
    {
        if (checked != m_checked)
            MarkStateChanged(kCheckedStateBit);
        m_checked = checked;
        InvalidateLayout();
    }

    void MenuItem::SetIcon(core::Ref<Drawable> icon)
    {
        m_icon = static_cast<core::Ref<Drawable>&&>(icon);
        InvalidateLayout();
    }

    // Called after a change of text or font, when NaturalWidth may give another result and whoever
    // laid out the menu may have to measure again.
    void MenuItem::NotifySizeChanged()
    {
        if (m_onSizeChanged)
            m_onSizeChanged();
    }

    // A label of 80 and a shortcut of 40 give 80 + 22 + 14 + 40 + 24 = 180. A text without a font
    // counts as zero wide, so the result is only final once OnTextStyleChanged has set the fonts.
    f32 MenuItem::NaturalWidth()
    {
        f32 width = (m_label.HasFont() ? m_label.NaturalWidth() : 0.0f) + kLeadingArea + kTrailingArea;
        if (!m_shortcut.IsEmpty())
            width += (m_shortcut.HasFont() ? m_shortcut.NaturalWidth() : 0.0f) + kShortcutGap;
        return width;
    }

    // Runs in a fixed order: the command or the toggle, then m_onActivate, then the event, and
    // m_afterActivate last, so that handlers see the new check state.
    void MenuItem::Activate()
    {
        // Handlers may close or destroy the menus: the item and every ancestor stay alive until
        // the end.
        core::Array<core::Ref<Node>> held;
        // Nodes without a control block are passed over, as a Ref is made here only for those that
        // have one.
        for (Node* n = this; n != nullptr; n = n->GetParent())
            if (n->HasControlBlock())
                held.PushBack(core::Ref<Node>(n));
        // An item with a command does not toggle itself; its check mark follows the state the
        // command reports through ApplyCommandState.
        if (!GetCommand().IsEmpty())
            RunOwnCommand();
        else if (m_checkable)
            SetChecked(!m_checked);
        if (m_onActivate)
            m_onActivate();
        ActivateEvent activate(-1, ModelIndex{});
        Node::SendEvent(this, activate);
        // This member is read after arbitrary handlers have run, which is why the references in
        // held must last to the end of the method.
        if (m_afterActivate)
            m_afterActivate();
    }

    void MenuItem::OnClick(GuiEvent* event)
    {
        // Marked before Activate, because its handlers may take the menus down. A null event is
        // allowed and still activates the item.
        if (event != nullptr)
            event->handled = true;
        Activate();
    }

    bool MenuItem::OnActivate()
    {
        Activate();
        return true;
    }

    // The state must not be null. Its checked value is taken only by a checkable item.
    void MenuItem::ApplyCommandState(const CommandState* state)
    {
        SetEnabled(state->enabled);
        if (m_checkable)
            SetCheckedQuiet(state->checked);
    }

    // A null label or shortcut means the command has none: a text that is empty or came from a
    // command is then set to empty, while the item's own text stays.
    void MenuItem::ApplyCommandPresentation(const core::StringView* label, const core::StringView* icon,
                                            const core::StringView* shortcut)
    {
        // The command's icon, loaded once per source; an empty source leaves the icon alone, and
        // a detached item loads nothing until its tree offers an image source.
        if (icon != nullptr && !icon->IsEmpty() && !(m_icon && m_iconFromCommand.View() == *icon))
        {
            if (ImageSourceCache* images = GetImageSourceCache())
            {
                const core::WideString source(*icon);
                if (core::Ref<Drawable> loaded = Image::CreateDrawable(images, source.View()))
                {
                    SetIcon(static_cast<core::Ref<Drawable>&&>(loaded));
                    // Recorded only after a successful load, so a source that failed is tried
                    // again on the next call, and one that loaded is skipped while the icon is
                    // set.
                    m_iconFromCommand = source;
                }
            }
        }
        // Texts the item was given win over the command's.
        if (m_label.IsEmpty() || m_textFromCommand)
        {
            ApplyText(label != nullptr ? *label : core::StringView());
            m_textFromCommand = true;
        }
        if (m_shortcut.IsEmpty() || m_shortcutFromCommand)
        {
            const core::WideString copy(shortcut != nullptr ? *shortcut : core::StringView());
            m_shortcut.SetText(copy.View());
            m_shortcutFromCommand = true;
            InvalidateLayout();
            NotifySizeChanged();
        }
    }

    // Markup goes through the public setters, so texts written there count as the item's own and
    // win over the command's.
    bool MenuItem::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
        {
            SetText(value);
            return true;
        }
        if (name == core::StringView("shortcut"))
        {
            SetShortcutText(value);
            return true;
        }
        return MenuRow::ApplyMarkupAttribute(name, value);
    }

    // The name has to match the one DrawContent hands to FindPartStyle.
    void MenuItem::ListParts(core::Array<core::StringView>* out) { out->PushBack("highlight"); }

    // Both text blocks get the same font and direction, which changes their widths, so the size is
    // announced too. The colour is only a start value: DrawContent sets it again before drawing
    // the texts.
    void MenuItem::OnTextStyleChanged()
    {
        const TextStyle& style = GetTextStyle();
        for (fonts::TextBlock* block : {&m_label, &m_shortcut})
        {
            block->SetFont(style.font);
            block->SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
            block->SetDirection(GetDirectionState()[0], GetDirectionState()[1]);
            block->SetColor(style.color);
        }
        InvalidateLayout();
        NotifySizeChanged();
    }

    u32 MenuItem::GetWidgetStateFlags(bool) { return m_checkable && m_checked ? widgetstate::kChecked : 0u; }

    // The box shared by label and shortcut, between the two side areas. A row narrower than 36
    // gets a width of zero instead of a negative one.
    Rect MenuItem::LabelBox(const Rect& r)
    {
        const Rect box{r.x + kLeadingArea, r.y, std::max(0.0f, r.width - kLeadingArea - kTrailingArea), r.height};
        return MirrorIn(box, r, IsRightToLeft());
    }

    // Painted back to front: highlight, then the check mark or else the icon, then the texts. The
    // check mark and icon share the leading area, so a checked item shows no icon.
    void MenuItem::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetLocalRect();
        const bool rtl = IsRightToLeft();
        if (IsHighlighted())
            canvas->DrawPartBox(paint::Filled(m_highlightColor, 0.0f), FindPartStyle("highlight"), r);
        if (m_checkable && m_checked)
        {
            // 11 is the middle of the 22 wide leading area. Only the centre is mirrored; the tick
            // keeps its shape in right-to-left rows.
            const f32 cx = rtl ? r.x + r.width - 11.0f : r.x + 11.0f;
            const f32 cy = r.y + r.height * 0.5f;
            const Float2 mark[3] = {{cx - 4.0f, cy}, {cx - 1.0f, cy + 3.5f}, {cx + 5.0f, cy - 4.0f}};
            paint::StrokePolyline(canvas, mark, 3, m_checkColor, 1.6f);
        }
        else if (m_icon)
        {
            if (DrawContext* dc = canvas->AsDrawContext())
                m_icon->Draw(*dc, MirrorIn({r.x + 4.0f, r.y + (r.height - 14.0f) * 0.5f, 14.0f, 14.0f}, r, rtl));
        }
        // Without a vector context or a label font neither text is drawn, the shortcut included.
        vg::VGContext* context = canvas->VectorContext();
        if (context == nullptr || !m_label.HasFont())
            return;
        // A disabled item's texts are drawn faint.
        core::Color color = GetTextColor();
        if (!IsEnabledInTree())
            color.a *= kDisabledAlpha;
        m_label.SetColor(color);
        m_shortcut.SetColor(color);
        const Rect label = LabelBox(r);
        // The else branch is needed because the label keeps its underline range between draws.
        if (m_accessKey != 0 && m_accessKeyBegin < m_accessKeyEnd && AreAccessKeysShown())
            m_label.SetUnderlineRange(m_accessKeyBegin, m_accessKeyEnd);
        else
            m_label.SetUnderlineRange(0, 0);
        if (m_shortcut.IsEmpty())
        {
            m_label.Draw(context, label);
            return;
        }
        // With a label box of 164 and a shortcut of 40, 64 is kept for shortcut and gap and the
        // label gets 100. In a narrow row the label shrinks to zero before the shortcut loses
        // room.
        const f32 u = std::min(m_shortcut.NaturalWidth() + kShortcutGap, label.width);
        const f32 rest = std::max(0.0f, label.width - u);
        m_label.Draw(context, rtl ? Rect{label.x + u, r.y, rest, r.height} : Rect{label.x, r.y, rest, r.height});
        m_shortcut.Draw(context, label);
    }

    void MenuItem::DescribeType(core::TypeBuilder<MenuItem>& type)
    {
        type.Base<MenuRow>().TypeAttribute("accessRole", core::WideString("menuitem")).TypeAttribute("accessActivate", true);
        GuiProperty<&ItemTextOf, &MenuItem::SetText>(type, "text")
            .Attribute("access", core::WideString("name"))
            .Attribute("translatable", true);
        GuiProperty<&MenuItem::IsCheckable, &MenuItem::SetCheckable>(type, "checkable")
            .Attribute("css", core::WideString("checkable"));
        // Setting this property runs SetChecked, so reflection and styles also trigger
        // m_onCheckedChanged.
        GuiProperty<&MenuItem::IsChecked, &MenuItem::SetChecked>(type, "checked").Attribute("css", core::WideString("checked"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MenuItem>());
    }

    // ---- MenuSubItem ----

    const core::TypeInfo* MenuSubItem::GetType() const { return core::TypeInfoOf<MenuSubItem>(); }

    MenuSubItem::MenuSubItem()
    {
        SetTag("menusubmenu");
        // Right opens the submenu left to right, left does right to left; the other way the
        // command goes on to the menu, which closes an open submenu.
        AddCommandHandler("menu.right", [this] { return !IsRightToLeft() && OnActivate(); });
        AddCommandHandler("menu.left", [this] { return IsRightToLeft() && OnActivate(); });
    }

    // While open, the submenu is a child of this row, so the row stays highlighted after focus has
    // moved into the submenu.
    bool MenuSubItem::IsHighlighted()
    {
        if (IsFocused())
            return true;
        Node* submenu = m_submenu;
        return submenu != nullptr && submenu->GetParent() == this;
    }

    // Passes false where OnActivate passes true, so the receiver can tell the two ways of opening
    // apart. None of MenuItem's activation steps run for a submenu row.
    void MenuSubItem::Activate()
    {
        if (m_onOpen)
            m_onOpen(false);
    }

    bool MenuSubItem::OnActivate()
    {
        if (m_onOpen)
            m_onOpen(true);
        // True even without a callback: the command counts as used and does not travel on to the
        // menu.
        return true;
    }

    void MenuSubItem::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        MenuItem::DrawContent(canvas, r);
        const Rect box = GetLocalRect();
        // The arrow sits in the trailing area: in a row 200 wide it runs from 189 to its tip at
        // 194, and mirrored from 11 to its tip at 6.
        const f32 dx = box.x + box.width - 11.0f;
        const f32 ty = box.y + (box.height - 8.0f) * 0.5f;
        Float2 arrow[3] = {{dx, ty}, {dx, ty + 8.0f}, {dx + 5.0f, ty + 4.0f}};
        if (IsRightToLeft())
            for (Float2& p : arrow)
                p.x = 2.0f * box.x + box.width - p.x;
        paint::FillPolygon(canvas, arrow, 3, m_chevronColor);
    }

    // ---- MenuSeparator ----

    MenuSeparator::MenuSeparator()
    {
        SetTag("menuseparator");
        SetFocusable(false);
    }

    void MenuSeparator::SetLineColor(const core::Color& color)
    {
        m_lineColor = color;
        InvalidateLayout();
    }

    // The same name is looked up in DrawContent.
    void MenuSeparator::ListParts(core::Array<core::StringView>* out) { out->PushBack("line"); }

    void MenuSeparator::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetLocalRect();
        // A line one unit high at half height, inset by 8 on both sides; rows narrower than 16 get
        // zero width.
        canvas->DrawPartBox(paint::Filled(m_lineColor, 0.0f), FindPartStyle("line"),
                            {r.x + 8.0f, r.y + r.height * 0.5f, std::max(0.0f, r.width - 16.0f), 1.0f});
    }

    void MenuSeparator::DescribeType(core::TypeBuilder<MenuSeparator>& type)
    {
        type.Base<MenuRow>().TypeAttribute("accessRole", core::WideString("separator"));
        type.Creator(core::CreatorOf<MenuSeparator>());
    }

    // ---- MenuScrollArrow ----

    const core::TypeInfo* MenuScrollArrow::GetType() const { return core::TypeInfoOf<MenuScrollArrow>(); }

    MenuScrollArrow::MenuScrollArrow(bool up) : m_up(up)
    {
        SetTag("menuscroll");
        SetFocusable(false);
        SetAriaHidden(true);
    }

    void MenuScrollArrow::SetColors(const core::Color& background, const core::Color& glyph)
    {
        m_backgroundColor = background;
        m_glyphColor = glyph;
        InvalidateLayout();
    }

    // The flag fades the arrow. The scrolling in OnStateChanged looks at hover alone, so the
    // receiver of m_onScroll has to hold the offset within its range.
    void MenuScrollArrow::SetScrollEnabled(bool enabled)
    {
        if (enabled == m_enabled)
            return;
        m_enabled = enabled;
        InvalidateLayout();
    }

    void MenuScrollArrow::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetLocalRect();
        canvas->FillRect(r, m_backgroundColor);
        const f32 cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        // The sign flips the triangle: pointing up, the base lies 3 below the centre and the tip 3
        // above it.
        const f32 tip = m_up ? -3.0f : 3.0f;
        const Float2 glyph[3] = {{cx - 5.0f, cy - tip}, {cx + 5.0f, cy - tip}, {cx, cy + tip}};
        core::Color color = m_glyphColor;
        color.a *= m_enabled ? 1.0f : 0.35f;
        paint::FillPolygon(canvas, glyph, 3, color);
    }

    // Runs on each state change, not just hover, so m_autoScrolling makes sure one hover starts a
    // single tick action.
    void MenuScrollArrow::OnStateChanged(bool on)
    {
        UIWidget::OnStateChanged(on);
        if (!IsHovered() || m_autoScrolling)
            return;
        m_autoScrolling = true;
        // The runner drops the action with the strip, so the function never outlives it.
        core::Ref<TickAction> tick = core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) {
            // Hover is asked again on each tick. Returning false ends the action, and the cleared
            // flag lets the next hover start a new one.
            if (!IsHovered())
            {
                m_autoScrolling = false;
                return false;
            }
            // The step is in nanoseconds: 16 ms give 0.016 s and a scroll of 5.76, negative for
            // the upward strip. Scaling by time keeps the speed the same at any frame rate.
            const f32 seconds = static_cast<f32>(static_cast<f64>(dt) / 1e9);
            if (m_onScroll)
                m_onScroll(seconds * (m_up ? -kArrowSpeed : kArrowSpeed));
            return true;
        }));
        // If the action was not taken up, the flag is cleared so that a later state change can try
        // again.
        if (!RunAction(tick))
            m_autoScrolling = false;
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(MenuRow, gui::UIWidget)
    GUI_TYPE_RECORD(MenuSubItem, gui::MenuItem)
    GUI_TYPE_RECORD(MenuScrollArrow, gui::UIWidget)
} // namespace core
