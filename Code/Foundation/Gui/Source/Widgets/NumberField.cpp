/*
 * Runs a text field that holds a number, changed by typed arithmetic, two spin buttons, arrow and
 * page keys, the wheel or a sideways drag. User changes pass through SetValueFromUser, which
 * constrains and stores the number, and CommitValue then raises "change" if it differs from the
 * last committed one. SetValue is the way in for code and raises neither "input" nor "change". The
 * text is derived: Reformat rebuilds it from number, prefix and suffix, and BeforeCommit turns
 * edited text back into a number. m_pointerDown, m_scrubbing and m_editing decide whether the
 * mouse drags the value or edits text.
 */
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"

#include <cmath>

namespace gui
{
    namespace
    {
        constexpr f32 kButtonWidth = 16.0f;
        constexpr f32 kButtonGap = 2.0f;
        constexpr f32 kMinTextWidth = 32.0f;
        // Sideways travel, in pointer position units, below which a press still counts as a click.
        constexpr f32 kScrubThreshold = 4.0f;
        constexpr u32 kKeyEscape = 2, kKeySpace = 5, kKeyPageUp = 10, kKeyPageDown = 11, kKeyUp = 14, kKeyDown = 15;
        constexpr u32 kKeyLetterFirst = 16, kKeyDigitLast = 51;

        // Lets the property table read through a const field, although GetValue is not const
        // because it tracks its reader.
        f64 NumberValueOf(const NumberField& field) { return const_cast<NumberField&>(field).GetValue(); }

        // Callers keep the result in a local while handlers run, so a handler that drops the last
        // outside reference does not destroy the field under them. A null node or one without a
        // control block gives an empty Ref.
        core::Ref<NumberField> Hold(NumberField* node)
        {
            return node != nullptr && node->HasControlBlock() ? core::Ref<NumberField>(node) : core::Ref<NumberField>();
        }

        // Writes the shortest text of a finite double ("1e+299", "-2.5e-07") in plain positional
        // digits, which the field's own expression reader takes back to the same value.
        void AppendPositional(core::WideString& out, f64 value)
        {
            const core::WideString shortest = core::WideString::Format("{}", value);
            const core::StringView text = shortest.View();
            usize e = 0;
            while (e < text.Size() && text[e] != 'e' && text[e] != 'E')
                ++e;
            // Without an exponent the text is already positional and goes out as it is.
            if (e == text.Size())
            {
                out.Append(text);
                return;
            }
            usize at = 0;
            if (text[0] == '-')
            {
                out.Append("-");
                at = 1;
            }
            // The mantissa's digits and how many of them stand before its point.
            char digits[32];
            usize count = 0;
            // Stays -1 until a point is seen; a mantissa without one, as in 1e+299, counts wholly
            // as integer digits.
            i64 intDigits = -1;
            for (usize i = at; i < e; ++i)
            {
                if (text[i] == '.')
                    intDigits = i64(count);
                else if (count < sizeof(digits))
                    digits[count++] = text[i];
            }
            if (intDigits < 0)
                intDigits = i64(count);
            i64 exponent = 0;
            bool negative = false;
            for (usize i = e + 1; i < text.Size(); ++i)
            {
                if (text[i] == '-')
                    negative = true;
                else if (text[i] >= '0' && text[i] <= '9')
                    exponent = exponent * 10 + (text[i] - '0');
            }
            // Place of the decimal point relative to the first digit. For -2.5e-07 the digits are
            // 25 and the point is 1 - 7 = -6, which gives "0.", six zeros and "25" after the sign.
            // For 1e+299 it is 300: the 1 and then 299 zeros.
            const i64 point = intDigits + (negative ? -exponent : exponent);
            if (point <= 0)
            {
                out.Append("0.");
                for (i64 i = point; i < 0; ++i)
                    out.Append("0");
                out.Append(core::StringView(digits, count));
                return;
            }
            for (i64 i = 0; i < point; ++i)
                out.Append(i < i64(count) ? core::StringView(&digits[i], 1) : core::StringView("0"));
            // Digits left over form the fraction: 12345 with the point at 3 becomes 123.45.
            if (point < i64(count))
            {
                out.Append(".");
                out.Append(core::StringView(&digits[point], count - usize(point)));
            }
        }
    } // namespace

    NumberField::NumberField()
    {
        SetTag("numberfield");
        m_range.min = 0.0;
        m_range.max = 100.0;
        m_range.step = 1.0;
        m_upButton = MakeChild<SpinButton>(*this, true);
        m_downButton = MakeChild<SpinButton>(*this, false);
        // The handlers capture this without a reference, and the field itself holds both buttons.
        m_upButton->SetOnClick([this]() { StepSmall(1); });
        m_downButton->SetOnClick([this]() { StepSmall(-1); });
        AddChild(m_upButton.Get());
        AddChild(m_downButton.Get());
        Reformat();
    }

    NumberField::~NumberField() = default;

    f64 NumberField::GetValue()
    {
        // Registers the read with the observable that SetValueInternal and Reconstrain notify.
        // Code inside this class reads m_range.value directly and so skips the tracking.
        m_valueObservable.Track();
        return m_range.value;
    }

    // Stores a constrained number and notifies observers, but raises no event and leaves the text
    // alone; callers do both. Returns true only if something changed.
    bool NumberField::SetValueInternal(f64 x)
    {
        // Outside numbers that are not finite have no place in the range.
        if (!std::isfinite(x))
            return false;
        // Rounding comes before clamping, so the limits have the last word.
        const f64 y = RangeWidget::ClampValue(m_range, m_integer ? RoundHalfAwayExact(x) : x);
        // A blank field accepts even the number it already holds, because showing it again is a
        // change.
        if (y == m_range.value && !m_blank)
            return false;
        m_range.value = y;
        m_blank = false;
        m_valueObservable.Notify();
        return true;
    }

    void NumberField::SetValue(f64 x)
    {
        // Cleared before the call below, so a blank field given its old number shows it again
        // without notifying observers.
        m_blank = false;
        m_forceChange = false;
        // Moving the committed value along keeps the next CommitValue from reporting a number that
        // code has set.
        if (SetValueInternal(x))
            m_committedValue = m_range.value;
        Reformat();
    }

    // Applies the current limits to the stored number after a range setting changes. An altered
    // number counts as committed, so observers hear of it but no "change" follows, and a blank
    // field stays blank.
    void NumberField::Reconstrain()
    {
        const f64 before = m_range.value;
        m_range.value = RangeWidget::ClampValue(m_range, m_integer ? RoundHalfAwayExact(before) : before);
        if (m_range.value != before)
        {
            m_committedValue = m_range.value;
            m_valueObservable.Notify();
        }
        Reformat();
    }

    void NumberField::SetMin(f64 min)
    {
        m_range.min = min;
        Reconstrain();
    }

    void NumberField::SetMax(f64 max)
    {
        m_range.max = max;
        Reconstrain();
    }

    void NumberField::SetStep(f64 step)
    {
        // Negative steps and NaN become 0. A step of 0 turns off the arrow and page keys, and
        // dragging then takes its scale from the range.
        m_range.step = step > 0.0 ? step : 0.0;
        Reconstrain();
    }

    void NumberField::SetPage(f64 page)
    {
        m_range.page = page > 0.0 ? page : 0.0;
        Reconstrain();
    }

    void NumberField::SetAllowGreater(bool allow)
    {
        m_range.allowGreater = allow;
        Reconstrain();
    }

    void NumberField::SetAllowLesser(bool allow)
    {
        m_range.allowLesser = allow;
        Reconstrain();
    }

    void NumberField::SetInteger(bool integer)
    {
        m_integer = integer;
        // SetValue rounds the current number at once when integer mode comes on; unlike
        // Reconstrain it also ends the blank state.
        SetValue(m_range.value);
    }

    void NumberField::SetPrefix(core::StringView prefix)
    {
        m_prefix = prefix;
        Reformat();
    }

    void NumberField::SetSuffix(core::StringView suffix)
    {
        m_suffix = suffix;
        Reformat();
    }

    void NumberField::SetBlank(bool blank)
    {
        if (blank == m_blank)
            return;
        // Blanking hides the number but keeps it in m_range, and taking it as committed leaves no
        // pending "change" behind.
        m_committedValue = m_range.value;
        m_blank = blank;
        m_forceChange = false;
        Reformat();
    }

    void NumberField::SetValueFromUser(f64 x, bool notify)
    {
        // Read before SetValueInternal, which clears m_blank on success.
        const bool wasBlank = m_blank;
        if (!SetValueInternal(x))
            return;
        // If a blank field holds 5 and the user enters 5, the number equals the committed one, so
        // this flag is what makes CommitValue still raise "change".
        if (wasBlank)
            m_forceChange = true;
        if (!notify)
            return;
        // The callback may release the field, and the dispatch after it still needs it.
        core::Ref<NumberField> hold = Hold(this);
        if (m_onInput)
            m_onInput(m_range.value);
        GuiEvent input(event::kInput);
        DispatchEvent(input);
    }

    void NumberField::CommitValue()
    {
        if (m_range.value == m_committedValue && !m_forceChange)
            return;
        core::Ref<NumberField> hold = Hold(this);
        // Both are settled before the handlers run, so a handler that commits again without a new
        // number returns at once instead of recursing.
        m_committedValue = m_range.value;
        m_forceChange = false;
        if (m_onChange)
            m_onChange(m_range.value);
        GuiEvent change(event::kChange);
        DispatchEvent(change);
    }

    core::WideString NumberField::FormatValue(f64 x) const
    {
        // The step decides how many decimals are shown; the stored number keeps its full
        // precision.
        const i32 d = m_integer ? 0 : RangeWidget::StepDecimals(m_range.step);
        const f64 k = std::pow(10.0, d);
        // Doubles this large have no fraction to round; scaling them would overflow to infinity.
        const f64 scaled = x * k;
        // With two decimals, 1.239 scales to 123.9, rounds to 124 and shows as 1.24.
        const f64 c = std::isfinite(scaled) ? RoundHalfAwayExact(scaled) / k : x;
        core::WideString text(m_prefix.View());
        // Whole numbers beyond the exact range of a 64-bit integer are written as doubles.
        if (d == 0 && std::isfinite(c) && std::fabs(c) < 9.2e18)
            text.AppendDecimal(static_cast<i64>(c));
        else
            AppendPositional(text, c);
        text.Append(m_suffix.View());
        return text;
    }

    void NumberField::Reformat()
    {
        if (m_blank)
            SetText(core::StringView());
        else
            SetText(FormatValue(m_range.value).View());
    }

    void NumberField::StepBy(f64 delta)
    {
        if (!IsEnabledInTree())
            return;
        core::Ref<NumberField> hold = Hold(this);
        // Starts from the stored number, not from text still being typed, which Reformat then
        // replaces. At a limit nothing changes, so no "input" is raised.
        SetValueFromUser(m_range.value + delta, true);
        m_editing = false;
        Reformat();
        CommitValue();
    }

    void NumberField::StepSmall(i32 direction) { StepBy(f64(direction) * m_range.SmallStep()); }

    // Turns the edited text into the number before the text itself is committed. With prefix "$",
    // both "$3*4" and "3*4" give 12, since prefix and suffix are optional in the input. Text that
    // does not parse is replaced by the last number, unless the field is blank.
    void NumberField::BeforeCommit()
    {
        core::StringView v = GetState().Text().Trim();
        if (!m_prefix.IsEmpty() && v.Size() >= m_prefix.Size() && v.SubStr(0, m_prefix.Size()) == m_prefix.View())
            v = v.SubStr(m_prefix.Size(), v.Size() - m_prefix.Size()).Trim();
        if (!m_suffix.IsEmpty() && v.EndsWith(m_suffix.View()))
            v = v.SubStr(0, v.Size() - m_suffix.Size()).Trim();
        f64 parsed = 0.0;
        if (ParseNumberExpression(v, &parsed))
            SetValueFromUser(parsed, false);
        else if (m_blank)
            return; // the typed text stays and commits as text
        Reformat();
        CommitValue();
        // One commit raises one "change": the value's, not a second one for the text.
        MarkTextCommitted();
    }

    bool NumberField::ShowsButtons() const
    {
        const Insets insets = GetInsets();
        // The text must keep 32 units beside a button and its gap: a field 60 wide with insets of
        // 4 on both sides leaves 34 and shows the buttons, while one 57 wide leaves 31 and hides
        // them.
        return GetSize().x - insets.left - insets.right - (kButtonWidth + kButtonGap) >= kMinTextWidth;
    }

    void NumberField::ArrangeButtons()
    {
        const bool shows = ShowsButtons();
        m_upButton->SetVisible(shows);
        m_downButton->SetVisible(shows);
        if (!shows)
            return;
        const Float2 size = GetSize();
        const Insets border = GetBorderWidths();
        // The buttons sit inside the border at the trailing edge, which is the left one in
        // right-to-left layout. GetTextRect has to reserve the same strip.
        const f32 x = IsRightToLeft() ? border.left : size.x - border.right - kButtonWidth;
        const f32 inner = size.y - border.top - border.bottom;
        const f32 h = inner > 0.0f ? inner : 0.0f;
        m_upButton->Arrange({x, border.top, kButtonWidth, h * 0.5f});
        // Taking the remainder instead of a second half makes the two heights add up to h.
        m_downButton->Arrange({x, border.top + h * 0.5f, kButtonWidth, h - h * 0.5f});
    }

    void NumberField::Layout() { ArrangeButtons(); }

    void NumberField::OnResized()
    {
        TextField::OnResized();
        ArrangeButtons();
    }

    // Cuts the content rectangle only where it would run under the buttons. With a width of 100
    // and a right border of 1 the text must end at 81, so content at 4 with width 92 shrinks to
    // 77.
    Rect NumberField::GetTextRect()
    {
        Rect r = GetContentRect();
        if (!ShowsButtons())
            return r;
        const Float2 size = GetSize();
        const Insets border = GetBorderWidths();
        if (IsRightToLeft())
        {
            const f32 left = border.left + kButtonWidth + kButtonGap;
            if (r.x < left)
            {
                // The width shrinks by as much as the left edge moves, so the right edge stays
                // put.
                r.width -= left - r.x;
                r.x = left;
            }
        }
        else
        {
            const f32 right = size.x - border.right - kButtonWidth - kButtonGap;
            if (r.x + r.width > right)
                r.width = right - r.x;
        }
        // Very narrow content could otherwise give a negative width.
        r.width = r.width > 0.0f ? r.width : 0.0f;
        return r;
    }

    void NumberField::OnKeyDown(GuiEvent* event)
    {
        auto* key = static_cast<KeyEvent*>(event);
        // Keys aimed at a child, or pressed with a modifier, keep their plain text field handling.
        if (event->target != this || key->modifiers != 0 || !IsEnabledInTree())
        {
            TextField::OnKeyDown(event);
            return;
        }
        const u32 code = u32(key->key);
        // Escape means cancel only while a press is being tracked; otherwise it falls through to
        // the text field.
        if (code == kKeyEscape && m_pointerDown)
        {
            CancelScrub();
            event->handled = true;
            return;
        }
        const bool page = code == kKeyPageUp || code == kKeyPageDown;
        const bool arrow = code == kKeyUp || code == kKeyDown;
        if ((page || arrow) && m_range.step > 0.0)
        {
            const f64 amount = page ? m_range.LargeStep() : m_range.SmallStep();
            StepBy(code == kKeyPageUp || code == kKeyUp ? amount : -amount);
            event->handled = true;
            return;
        }
        // Typing keys switch to text editing, so the next press goes to the text field instead of
        // starting a drag.
        if (code == kKeySpace || (code >= kKeyLetterFirst && code <= kKeyDigitLast))
            m_editing = true;
        TextField::OnKeyDown(event);
    }

    void NumberField::OnWheel(GuiEvent* event)
    {
        auto* wheel = static_cast<WheelEvent*>(event);
        // Requiring focus keeps a wheel turn over an unfocused field from changing its number; the
        // event stays unhandled.
        if (!m_wheelEnabled || !IsFocused() || wheel->delta.y == 0.0f)
            return;
        StepBy(f64(wheel->delta.y) * m_range.SmallStep());
        event->handled = true;
    }

    void NumberField::OnMouseDown(GuiEvent* event)
    {
        auto* pointer = static_cast<PointerEvent*>(event);
        // While text is being edited, the mouse belongs to the text field.
        if (m_editing || pointer->button != 0)
        {
            TextField::OnMouseDown(event);
            return;
        }
        Focus();
        event->handled = true;
        // The press may still become a click or a drag, so nothing changes yet. The saved number
        // and blank state are what CancelScrub goes back to.
        m_pointerDown = true;
        m_scrubStartX = pointer->position.x;
        m_scrubStartValue = m_range.value;
        m_blankAtPress = m_blank;
    }

    void NumberField::OnMouseMove(GuiEvent* event)
    {
        if (!m_pointerDown)
        {
            TextField::OnMouseMove(event);
            return;
        }
        auto* pointer = static_cast<PointerEvent*>(event);
        f32 dx = pointer->position.x - m_scrubStartX;
        if (IsRightToLeft())
            dx = -dx;
        // The threshold only guards the start; once dragging, the pointer may come back close to
        // the press point and still set the number.
        if (!m_scrubbing && std::fabs(dx) < kScrubThreshold)
            return;
        m_scrubbing = true;
        f64 s = m_range.step > 0.0 ? m_range.step : (m_range.max - m_range.min) / 200.0;
        // Four units of travel make one step: with step 1, moving 40 to the right adds 10, or 1
        // with Shift and 100 with Ctrl. With step 0 and a range of 0 to 100 the base is 0.5, so 40
        // units add 5.
        s *= 0.25;
        if ((pointer->modifiers & GuiKeyModifier::kShift) != 0)
            s *= 0.1;
        if ((pointer->modifiers & GuiKeyModifier::kCtrl) != 0)
            s *= 10.0;
        core::Ref<NumberField> hold = Hold(this);
        // Counts from the number at the press, not from the previous move. In an integer field
        // with step 1, single units of 0.25 would otherwise be rounded away one by one.
        SetValueFromUser(m_scrubStartValue + f64(dx) * s, true);
        Reformat();
    }

    void NumberField::OnMouseUp(GuiEvent* event)
    {
        if (!m_pointerDown)
        {
            TextField::OnMouseUp(event);
            return;
        }
        // The drag state is cleared before CommitValue, whose handlers may call back into the
        // field.
        m_pointerDown = false;
        if (m_scrubbing)
        {
            m_scrubbing = false;
            CommitValue();
            return;
        }
        // A press without a drag is a click: it opens text editing with the whole text selected,
        // so typing replaces it.
        m_editing = true;
        SelectAll();
        RefreshDisplay();
    }

    void NumberField::OnPointerCancel(GuiEvent* event)
    {
        // A cancelled pointer keeps and commits the dragged number, unlike Escape, which restores
        // the old one.
        if (m_scrubbing)
            CommitValue();
        m_pointerDown = false;
        m_scrubbing = false;
        TextField::OnPointerCancel(event);
    }

    void NumberField::CancelScrub()
    {
        const bool wasScrubbing = m_scrubbing;
        // Clearing the flags before releasing the capture means that, should the release reach
        // OnPointerCancel, no drag is left to commit.
        m_pointerDown = false;
        m_scrubbing = false;
        if (GuiContext* context = Context())
            context->ReleasePointerCapture(this);
        if (!wasScrubbing)
            return;
        // Observers are notified of the restored number, but no "input" is raised. The blank state
        // must be put back afterwards, because SetValueInternal clears it.
        SetValueInternal(m_scrubStartValue);
        m_blank = m_blankAtPress;
        // With the restored number taken as committed, the abandoned drag causes no later
        // "change".
        m_committedValue = m_range.value;
        m_forceChange = false;
        Reformat();
        if (m_onCancel)
            m_onCancel();
    }

    void NumberField::OnTextInput(GuiEvent* event)
    {
        m_editing = true;
        TextField::OnTextInput(event);
    }

    void NumberField::OnBlur()
    {
        TextField::OnBlur();
        // Ends text editing, so the next press can start a drag again.
        m_editing = false;
    }

    bool NumberField::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("prefix"))
        {
            SetPrefix(value);
            return true;
        }
        if (name == core::StringView("suffix"))
        {
            SetSuffix(value);
            return true;
        }
        return TextField::ApplyMarkupAttribute(name, value);
    }

    void NumberField::DescribeType(core::TypeBuilder<NumberField>& type)
    {
        type.Base<TextField>().TypeAttribute("accessRole", core::WideString("spinbutton"));
        // Bound writes go through SetValue, so they are rounded and clamped but raise no "input"
        // or "change".
        GuiProperty<&NumberValueOf, &NumberField::SetValue>(type, "value")
            .Attribute("css", core::WideString("value"))
            .Attribute("access", core::WideString("value"))
            .Attribute("twoWay", true);
        GuiProperty<&NumberField::GetMin, &NumberField::SetMin>(type, "min")
            .Attribute("css", core::WideString("min"))
            .Attribute("access", core::WideString("min"));
        GuiProperty<&NumberField::GetMax, &NumberField::SetMax>(type, "max")
            .Attribute("css", core::WideString("max"))
            .Attribute("access", core::WideString("max"));
        GuiProperty<&NumberField::GetStep, &NumberField::SetStep>(type, "step")
            .Attribute("css", core::WideString("step"))
            .Attribute("access", core::WideString("step"));
        GuiProperty<&NumberField::GetPage, &NumberField::SetPage>(type, "page").Attribute("css", core::WideString("page"));
        GuiProperty<&NumberField::IsInteger, &NumberField::SetInteger>(type, "integer")
            .Attribute("css", core::WideString("integer"));
        GuiProperty<&NumberField::GetPrefix, &NumberField::SetPrefix>(type, "prefix").Attribute("css", core::WideString("prefix"));
        GuiProperty<&NumberField::GetSuffix, &NumberField::SetSuffix>(type, "suffix").Attribute("css", core::WideString("suffix"));
        GuiProperty<&NumberField::GetAllowGreater, &NumberField::SetAllowGreater>(type, "allowGreater")
            .Attribute("css", core::WideString("allow-greater"));
        GuiProperty<&NumberField::GetAllowLesser, &NumberField::SetAllowLesser>(type, "allowLesser")
            .Attribute("css", core::WideString("allow-lesser"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<NumberField>());
    }
} // namespace gui
