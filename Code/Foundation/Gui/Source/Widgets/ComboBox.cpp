/*
 * Runs a field that shows one chosen text and opens a drop-down list of choices beneath the same
 * selection state. Clicks, arrow keys, typed characters and activated list rows end in
 * SelectByUser, which goes through SetSelected and sends a change event only if the index really
 * moved. SetSelected refreshes the shown text, then notifies the tracked signal and the callback.
 * The list is built at the first opening, and from then on edits to the choices are mirrored into
 * it so that row numbers and choice indices agree. Code that runs outside callbacks holds a
 * reference to the widget, because a listener may release it.
 */
#include "Core/Log.h"
#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/TextHelpers.h"
#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Menus.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        // Both values lie below the first range in TypesCharacter, so the arrow keys are never
        // taken as typed text.
        constexpr i32 kKeyUp = 14, kKeyDown = 15;
        // The arrow's room beside the text.
        constexpr f32 kArrowRoom = 16.0f;

        // Keys that type a character: taken so that no shortcut claims them and their text
        // reaches the type-ahead. The lock, print-screen, pause, menu and numpad-enter keys are not.
        bool TypesCharacter(i32 key)
        {
            return (key >= 16 && key <= 41) || (key >= static_cast<i32>(GuiKey::kDigit0) && key <= 51) ||
                   (key >= 76 && key <= 86) || (key >= 93 && key <= 106) || key == 108;
        }

        // The property getters take a const widget, while GetSelected is non-const because it
        // tracks a signal; the cast bridges the two.
        core::WideString ComboItemsOf(const ComboBox& combo) { return combo.GetItems(); }
        i32 ComboSelectedOf(const ComboBox& combo) { return const_cast<ComboBox&>(combo).GetSelected(); }
        core::StringView ComboPlaceholderOf(const ComboBox& combo) { return combo.GetPlaceholder(); }
    } // namespace

    ComboBox::ComboBox()
    {
        SetTag("combobox");
        SetFocusable(true);
        m_textBlock.SetAlignment(3, 1);
    }

    ComboBox::~ComboBox() = default;

    namespace
    {
        // The flag belongs to the caller, so each combo box logs this once however many additions
        // are refused.
        void WarnChoicesFull(bool* warned)
        {
            if (*warned)
                return;
            *warned = true;
            core::Log(core::LogLevel::Warning, "GUI", "a combo box holds at most {} choices, as its list does",
                      ListBox::kMaxItems);
        }
    } // namespace

    // Replaces the choices from one delimited text and drops the selection. Both limits are tested
    // before anything is cleared, so a refused text leaves the old choices, the list and the
    // selection as they were.
    core::ErrorCode ComboBox::SetItems(core::StringView text)
    {
        // The parts are views into this copy, so it must live until the last AddItem. It also
        // keeps the text intact if the caller passed a view of something cleared below.
        const core::WideString copy(text);
        const core::Array<core::StringView> parts = SplitItemList(copy.View());
        // The choices and the drop-down list share the list's cap: a choice the list cannot
        // hold could be selected and never shown.
        if (parts.Size() > static_cast<usize>(ListBox::kMaxItems))
        {
            WarnChoicesFull(&m_warnedFull);
            return core::ErrorCode::OutOfMemory;
        }
        // Tested with the new count while the old choices still stand; the charge itself is made
        // only after the rows have been added.
        if (!ScriptRowsFit(m_scriptRows, parts.Size()))
            return core::ErrorCode::OutOfMemory;
        // The choices and the list are emptied together, since AddItem appends to both and would
        // otherwise leave their rows out of step.
        m_items.Clear();
        if (m_popupList)
            m_popupList->Clear();
        for (core::StringView part : parts)
            AddItem(part);
        m_scriptRows.Charge(Gui::CurrentScriptLedger(), &ScriptRowLedger::nodes, m_items.Size());
        if (m_selectedIndex == -1)
            return core::ErrorCode::Ok;
        // Assigned directly rather than through SetSelected: observers of the signal are told, but
        // m_onSelectionChanged does not run and no change event is sent.
        m_selectedIndex = -1;
        UpdateShownText();
        m_selectedSignal.Notify();
        InvalidateLayout();
        return core::ErrorCode::Ok;
    }

    bool ComboBox::AddItem(core::StringView text)
    {
        if (m_items.Size() >= static_cast<usize>(ListBox::kMaxItems))
        {
            WarnChoicesFull(&m_warnedFull);
            return false;
        }
        m_items.PushBack(core::WideString(text));
        // Row i of the list must be choice i, as activated rows come back as plain indices. Before
        // the first opening there is no list, and EnsurePopupList copies the choices in the same
        // order.
        if (m_popupList)
            m_popupList->AddItem(text);
        InvalidateMeasure();
        return true;
    }

    // Joins the choices with a bar, so "Red", "Green" and "Blue" read back as "Red|Green|Blue". No
    // choices give an empty text.
    core::WideString ComboBox::GetItems() const
    {
        core::WideString joined;
        for (usize i = 0; i < m_items.Size(); ++i)
        {
            if (i > 0)
                joined.Append("|");
            joined.Append(m_items[i].View());
        }
        return joined;
    }

    void ComboBox::SetSelected(i32 index)
    {
        // An index out of range is ignored, not clamped; with 3 choices, -1 to 2 are accepted and
        // -1 clears the selection. Setting the current index again does nothing, which stops
        // two-way bindings from echoing.
        if (index < -1 || index >= GetItemCount() || index == m_selectedIndex)
            return;
        // The index and text are updated before anyone is notified, so an observer that reads the
        // widget back sees the new choice.
        m_selectedIndex = index;
        UpdateShownText();
        InvalidateLayout();
        m_selectedSignal.Notify();
        if (m_onSelectionChanged)
        {
            // The callback may release the last outside reference to this widget, so it is held
            // until the call returns.
            core::Ref<ComboBox> hold = paint::Hold(this);
            m_onSelectionChanged(index);
        }
    }

    // The route for choices made by a person: the same as SetSelected, plus a change event that
    // code-driven selection does not send.
    void ComboBox::SelectByUser(i32 index)
    {
        const i32 before = m_selectedIndex;
        core::Ref<ComboBox> hold = paint::Hold(this);
        SetSelected(index);
        // Compares the index itself, so a refused index, an unchanged one, or a callback that put
        // the old choice back sends no event.
        if (m_selectedIndex == before)
            return;
        GuiEvent change(event::kChange);
        DispatchEvent(change);
    }

    bool ComboBox::SelectAndClose(i32 index)
    {
        // The change listeners run inside SelectByUser and may drop the widget, yet ClosePopup
        // still needs it afterwards.
        core::Ref<ComboBox> hold = paint::Hold(this);
        SelectByUser(index);
        // Closes even when the chosen row was already selected, and returns whether the popup was
        // closed.
        return ClosePopup();
    }

    i32 ComboBox::GetSelected()
    {
        // Reading through this method ties the reader to the signal that SetSelected and SetItems
        // notify. Code inside the class reads m_selectedIndex directly and is not tracked.
        m_selectedSignal.Track();
        return m_selectedIndex;
    }

    core::StringView ComboBox::GetSelectedText() const
    {
        // The view points into m_items, so it holds only until the choices change. With nothing
        // selected it is empty; the placeholder is not returned.
        return m_selectedIndex >= 0 ? m_items[usize(m_selectedIndex)].View() : core::StringView();
    }

    void ComboBox::SetPlaceholder(core::StringView text)
    {
        m_placeholder = core::WideString(text);
        UpdateShownText();
    }

    void ComboBox::SetPlaceholderColor(const core::Color& color)
    {
        m_placeholderColor = color;
        UpdateShownText();
    }

    // Copies the selected choice or the placeholder into the text block, with the matching colour.
    // It must run after any change to the index, placeholder or colours, because drawing uses the
    // block and does not look at the choices.
    void ComboBox::UpdateShownText()
    {
        if (m_selectedIndex >= 0)
        {
            m_textBlock.SetText(m_items[usize(m_selectedIndex)].View());
            m_textBlock.SetColor(GetTextColor());
        }
        else
        {
            m_textBlock.SetText(m_placeholder.View());
            m_textBlock.SetColor(m_placeholderColor);
        }
        InvalidateLayout();
    }

    void ComboBox::EnsurePopupList()
    {
        if (m_popupList)
            return;
        m_popupList = core::MakeRef<ListBox>(core::DefaultAllocator());
        // The list keeps its own text colour.
        ApplyTextStyleTo(m_popupList.Get(), false);
        m_popupList->SetRowHeight(m_popupRowHeight);
        // Choices added before the first opening are copied here; later ones reach the list
        // through AddItem.
        for (const core::WideString& item : m_items)
            m_popupList->AddItem(item.View());
        // The list lives as long as the combo box and is no child of it while closed.
        m_popupList->SetOnActivate([this](i32 row) { SelectAndClose(row); });
    }

    void ComboBox::OpenPopup()
    {
        GuiContext* context = GetContext();
        // With no choices or no context nothing opens, which OnActivate reports as false.
        if (context == nullptr || m_items.IsEmpty())
            return;
        core::Ref<ComboBox> hold = paint::Hold(this);
        EnsurePopupList();
        {
            // The width is taken again at each opening, so the list matches a combo box that has
            // been resized since. The height is left unset and only capped, so a short list is not
            // stretched to the maximum.
            ScopedStyleApply apply(m_popupList.Get());
            ComputedStyle style = *m_popupList->GetComputedStyle();
            style.width = Length::Px(GetSize().x);
            style.height = Length();
            style.maxHeight = Length::Px(m_popupMaxHeight);
            m_popupList->SetComputedStyle(style);
        }
        // The selection may have moved by keys or code while the list was closed, so it is brought
        // up to date just before showing.
        if (m_selectedIndex >= 0)
            m_popupList->SetSelectedIndex(m_selectedIndex);
        PopupOptions options;
        options.kind = 0;
        options.takesFocus = true;
        options.anchor = this;
        options.side = 0;
        options.align = 0;
        options.fit = true;
        options.sizeToContent = true;
        context->OpenPopup(this, m_popupList.Get(), static_cast<PopupOptions&&>(options));
    }

    bool ComboBox::ClosePopup()
    {
        GuiContext* context = GetContext();
        // No list exists until the first opening, so there is nothing to close and the result is
        // false.
        if (context == nullptr || !m_popupList)
            return false;
        return context->ClosePopup(m_popupList.Get(), popupreason::kCode);
    }

    bool ComboBox::IsPopupOpen()
    {
        if (!m_popupList)
            return false;
        // Asks the context of the list, not of the combo box; a list that belongs to no context
        // counts as closed.
        GuiContext* context = m_popupList->GetContext();
        return context != nullptr && context->IsPopupOpen(m_popupList.Get());
    }

    // The width follows the widest choice, not the shown one, so selecting another choice does not
    // resize the widget. With choices 60 and 85 wide the result is 85 + 24 = 109. Without a usable
    // font only the 24 and a line height of 20 remain.
    Float2 ComboBox::MeasureContent(Float2)
    {
        fonts::FontHandle* font = GetFont();
        f32 widest = 0.0f;
        if (font != nullptr && font->face != nullptr)
            for (const core::WideString& item : m_items)
            {
                const f32 w = font->face->MeasureAdvance(item.View());
                widest = w > widest ? w : widest;
            }
        const f32 height = font != nullptr && font->face != nullptr ? font->face->Metrics().lineHeight : 20.0f;
        return {widest + 24.0f, height};
    }

    f32 ComboBox::GetBaseline(Float2 size)
    {
        // Uses the same insets and arrow room as the drawing, with sizes kept from going below 0
        // in a very small widget.
        const Insets insets = GetInsets();
        const f32 w = size.x - insets.left - insets.right - kArrowRoom;
        const f32 h = size.y - insets.top - insets.bottom;
        return m_textBlock.FirstBaseline(Rect{insets.left, insets.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f});
    }

    void ComboBox::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        if (canvas == nullptr)
            return;
        const BoxStyle* box = GetBoxStyle();
        // The widget's own background colour is a fallback, used only when the box style has
        // neither a visible background nor layers.
        if (!(box->background.a > 0.0f || !box->layers.IsEmpty()))
            canvas->FillRect(r, m_backgroundColor);
        const Rect c = GetContentRect();
        const bool rtl = IsRightToLeft();
        const f32 textWidth = c.width - kArrowRoom > 0.0f ? c.width - kArrowRoom : 0.0f;
        // The arrow's room moves to the left in right-to-left text. For content 100 wide starting
        // at 0, the text takes 0 to 84 and the arrow 88 to 96; right to left, the text takes 16 to
        // 100 and the arrow 4 to 12.
        const Rect text{rtl ? c.x + c.width - textWidth : c.x, c.y, textWidth, c.height};
        if (vg::VGContext* context = canvas->VectorContext(); context != nullptr && m_textBlock.HasFont())
            m_textBlock.Draw(context, text);
        const f32 x = rtl ? c.x + 4.0f : c.x + c.width - 12.0f;
        // Centres the triangle, which is 5 high and points down: in content 25 high it starts 10
        // below the top.
        const f32 y = c.y + (c.height - 5.0f) * 0.5f;
        const Float2 arrow[3] = {{x, y}, {x + 8.0f, y}, {x + 4.0f, y + 5.0f}};
        paint::FillPolygon(canvas, arrow, 3, m_arrowColor);
    }

    bool ComboBox::WantsTextInput() { return IsEnabledInTree() && !m_items.IsEmpty(); }

    void ComboBox::OnClick(GuiEvent* event)
    {
        if (event == nullptr)
            return;
        event->handled = true;
        // A click toggles, so clicking the field while its list is open closes the list.
        if (IsPopupOpen())
            ClosePopup();
        else
            OpenPopup();
    }

    void ComboBox::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        // Keys aimed at another node are left alone, so this handler does not act on keys meant
        // for the list.
        if (key == nullptr || key->target != this || m_items.IsEmpty())
            return;
        core::Ref<ComboBox> hold = paint::Hold(this);
        // The modifiers must be exactly Alt; Alt together with another modifier fails here and at
        // the test below, and is left unhandled.
        if (key->key == kKeyDown && key->modifiers == static_cast<i32>(GuiKeyModifier::kAlt))
        {
            event->handled = true;
            OpenPopup();
            return;
        }
        if (key->modifiers != 0)
            return;
        const i32 count = GetItemCount();
        if (key->key == kKeyDown)
        {
            // From no selection (-1) the first press picks choice 0. At the last choice the key
            // stays unhandled, so something else may use it.
            if (m_selectedIndex + 1 < count)
            {
                SelectByUser(m_selectedIndex + 1);
                event->handled = true;
            }
            return;
        }
        if (key->key == kKeyUp)
        {
            // Does nothing at choice 0 or with no selection, so the up key never clears the
            // choice.
            if (m_selectedIndex > 0)
            {
                SelectByUser(m_selectedIndex - 1);
                event->handled = true;
            }
            return;
        }
        if (TypesCharacter(key->key))
            event->handled = true;
    }

    void ComboBox::OnTextInput(GuiEvent* event)
    {
        const TextInputEvent* input = static_cast<const TextInputEvent*>(event);
        if (input == nullptr || input->target != this || m_items.IsEmpty() || input->text.IsEmpty())
            return;
        // Taken even when no choice matches, so the text does not go on to another handler.
        event->handled = true;
        // Each keystroke searches on its own, from the choice after the current one round to it.
        const core::WideString first(input->text.SubStr(0, fonts::Utf8NextCodepointStart(input->text, 0)));
        const i64 n = GetItemCount();
        for (i64 j = 1; j <= n; ++j)
        {
            // Adding n keeps the sum non-negative when nothing is selected. With 4 choices and 2
            // selected the order is 3, 0, 1, 2; with -1 it is 0, 1, 2, 3. The current choice comes
            // last, so repeating a letter steps through the choices that start with it.
            const i64 candidate = (m_selectedIndex + j + n) % n;
            if (StartsWithCaseless(m_items[usize(candidate)].View(), first.View()))
            {
                core::Ref<ComboBox> hold = paint::Hold(this);
                SelectByUser(static_cast<i32>(candidate));
                return;
            }
        }
    }

    bool ComboBox::OnActivate()
    {
        core::Ref<ComboBox> hold = paint::Hold(this);
        OpenPopup();
        return IsPopupOpen();
    }

    // The font and direction go into the text block before the shown text is set again. The new
    // font changes the measured width, hence the new measure, and an existing list gets the same
    // style except for its colour.
    void ComboBox::OnTextStyleChanged()
    {
        const TextStyle& style = GetTextStyle();
        m_textBlock.SetFont(style.font);
        m_textBlock.SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
        m_textBlock.SetDirection(GetDirectionState()[0], GetDirectionState()[1]);
        UpdateShownText();
        m_arrowColor = GetTextColor();
        if (m_popupList)
            ApplyTextStyleTo(m_popupList.Get(), false);
        InvalidateMeasure();
    }

    void ComboBox::DescribeType(core::TypeBuilder<ComboBox>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("combobox")).TypeAttribute("accessActivate", true);
        GuiProperty<&ComboItemsOf, &ComboBox::SetItems>(type, "items")
            .Attribute("css", core::WideString("items"))
            .Attribute("rows", core::WideString("nodes"));
        // The setter is SetSelected, so a bound value updates the widget without sending the
        // change event of a user's choice.
        GuiProperty<&ComboSelectedOf, &ComboBox::SetSelected>(type, "selected")
            .Attribute("css", core::WideString("selected"))
            .Attribute("twoWay", true);
        GuiProperty<&ComboPlaceholderOf, &ComboBox::SetPlaceholder>(type, "placeholder")
            .Attribute("css", core::WideString("placeholder"))
            .Attribute("translatable", true);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ComboBox>());
    }
} // namespace gui
