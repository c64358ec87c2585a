/*
 * Implements the clickable widgets: a shared base for text, icon, toggling, groups, repeat and
 * commands, and the concrete buttons, which mostly set defaults and draw their own marks. Early
 * presses, repeats, arrow keys and keyboard activation go through Click, while OnClick leads to
 * Activate, which flips the toggle, runs the command and then calls the click hook. Checked
 * changes pass through SetCheckedState, which also turns off the rest of the group without telling
 * anyone; SetCheckedNotify adds the callbacks and the change event. The children keep the order
 * indicator, icon, label. The indicator is a separate widget that asks its owner for its size and
 * drawing through a plain pointer.
 */
#include "Gui/Widgets/Buttons.h"

#include "Gui/Actions.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "WidgetPaint.h"

#include <algorithm>

namespace gui
{
    namespace
    {
        constexpr i32 kKeyLeft = 12, kKeyRight = 13, kKeyUp = 14, kKeyDown = 15;
        // The :checked and :indeterminate change bits.
        constexpr u32 kCheckedStateBits = 0x80 | 0x100;
        // A frame longer than this many repeat intervals repeats only this often: the rest of the
        // time is dropped, so a stalled frame (or a clock jump) cannot click for ever.
        constexpr f32 kMaxRepeatsPerFrame = 64.0f;

        // The cast is needed because GetText and IsChecked track their reader and so are not
        // const.
        core::StringView ButtonTextOf(const ButtonBase& button) { return const_cast<ButtonBase&>(button).GetText(); }
        bool ButtonCheckedOf(const ButtonBase& button) { return const_cast<ButtonBase&>(button).IsChecked(); }

    } // namespace

    ButtonBase::ButtonBase()
    {
        SetFocusable(true);
        // The look every button starts from, as style. Written in place: on a node nothing has
        // styled yet (and without a label to pass the text style to) the style setters would
        // only compare, install and ask for a new measure, which the end of this does once.
        m_textStyle.horizontalAlignment = 1;
        m_textStyle.verticalAlignment = 1;
        m_computedStyle.flexDirection = 0;
        m_computedStyle.alignItems = 3;
        m_computedStyle.columnGapPx = 6.0f;
        InvalidateMeasure();
    }

    ButtonBase::~ButtonBase()
    {
        // The group may outlive the button and lists it by plain pointer, and the indicator may be
        // held elsewhere with its plain owner pointer. Both links are cut here, or they would
        // dangle.
        if (m_group)
        {
            core::Array<ButtonBase*>& members = m_group->members;
            for (usize i = 0; i < members.Size(); ++i)
                if (members[i] == this)
                {
                    members.RemoveAt(i);
                    break;
                }
        }
        if (m_indicator)
            m_indicator->m_owner = nullptr;
    }

    void ButtonBase::DrawIndicator(GuiCanvas*, const Rect&) {}

    // ---- text ----

    core::StringView ButtonBase::GetText()
    {
        // Tracking comes before the label test, so a reader of a button without text is still told
        // when the first text arrives.
        m_textChanged.Track();
        return m_label ? m_label->GetTextBlock().GetText() : core::StringView();
    }

    void ButtonBase::SetText(core::StringView text)
    {
        // Marks the text as the user's own, which ApplyCommandPresentation then leaves alone
        // unless it is empty.
        m_textFromCommand = false;
        ApplyText(text);
    }

    void ButtonBase::ApplyText(core::StringView text)
    {
        // Parsed from a copy: text may view the label's own text.
        const AccessKeyText parsed = ParseAccessKeyText(text);
        m_accessKey = parsed.key;
        // An empty text never makes a label, but an existing label is kept and emptied, not
        // removed. The access key has already been updated in both cases.
        if (parsed.text.IsEmpty() && !m_label)
            return;
        if (!m_label)
        {
            // The label is made with its text style: a fresh label's own with the button's
            // alignment, font and colour.
            TextStyle text;
            text.horizontalAlignment = GetTextAlignment();
            text.verticalAlignment = 1;
            text.font = m_textStyle.font;
            text.fontName = m_textStyle.fontName;
            text.fontDescription = m_textStyle.fontDescription;
            text.fallbackFamilies = m_textStyle.fallbackFamilies;
            text.fontSize = m_textStyle.fontSize;
            text.color = m_textStyle.color;
            m_label = MakeChild<Label>(*this, Label::OwnedText{&text});
            m_label->SetPointerEvents(false);
            // The label goes behind whichever of the indicator and icon exist: index 0 with
            // neither, 1 with one of them, 2 with both.
            InsertChild(m_label.Get(), (m_indicator ? 1u : 0u) + (m_iconImage ? 1u : 0u));
            // Its text is empty and parsed.text is not: the range is set with the text below.
        }
        else
        {
            // The range is set before the text is compared, since two sources can parse to the
            // same visible text with a different access key range. In that case nobody is
            // notified, as the text readers see has not changed.
            m_label->SetAccessKeyRange(parsed.begin, parsed.end);
            if (m_label->GetTextBlock().GetText() == parsed.text.View())
                return;
        }
        m_label->SetText(parsed.text.View());
        m_label->SetAccessKeyRange(parsed.begin, parsed.end);
        m_textChanged.Notify();
    }

    // ---- plain properties ----

    void ButtonBase::SetToggle(bool toggle)
    {
        if (toggle == m_toggle)
            return;
        m_toggle = toggle;
        // A plain button cannot stay checked. This clears the indeterminate state too, even if the
        // button was not checked.
        if (!toggle)
            SetCheckedState(false);
    }

    bool ButtonBase::IsChecked()
    {
        m_checkedChanged.Track();
        return m_checked;
    }

    void ButtonBase::SetChecked(bool checked)
    {
        // Checking a button that is not a toggle is ignored, while unchecking is always let
        // through. Setting it from here raises no toggled callback and no change event; those
        // belong to SetCheckedNotify.
        if (m_toggle || !checked)
            SetCheckedState(checked);
    }

    void ButtonBase::SetIndeterminate(bool indeterminate)
    {
        // Leaves m_checked as it is, so both flags can be set at once. The next call of
        // SetCheckedState ends the indeterminate state, whichever value it brings.
        if (indeterminate == m_indeterminate)
            return;
        m_indeterminate = indeterminate;
        MarkCheckedStateChanged();
    }

    core::StringView ButtonBase::GetActionOn() const
    {
        return m_actionOn == 1 ? core::StringView("press") : core::StringView("release");
    }

    void ButtonBase::SetActionOn(core::StringView mode) { m_actionOn = mode == core::StringView("press") ? 1 : 0; }

    // Written so that a NaN fails the test and gives 0, as a negative delay does.
    void ButtonBase::SetRepeatDelay(f32 seconds) { m_repeatDelay = seconds > 0.0f ? seconds : 0.0f; }

    // The floor of 0.01 keeps the repeat loop finite: it subtracts the interval until too little
    // time is left, which an interval of 0 would never reach. A NaN gives the floor as well.
    void ButtonBase::SetRepeatInterval(f32 seconds) { m_repeatInterval = seconds >= 0.01f ? seconds : 0.01f; }

    void ButtonBase::SetIcon(core::StringView source)
    {
        m_icon = core::WideString(source);
        UpdateIcon();
    }

    void ButtonBase::SetCheckedIcon(core::StringView source)
    {
        m_checkedIcon = core::WideString(source);
        UpdateIcon();
    }

    // ---- children ----

    void ButtonBase::UpdateIcon()
    {
        // The checked icon is used only while checked and only if there is one; otherwise the
        // plain icon stands in. With just a checked icon set, the source is empty while unchecked,
        // so the image is removed and made again on the next check.
        const core::WideString& source = m_checked && !m_checkedIcon.IsEmpty() ? m_checkedIcon : m_icon;
        if (source.IsEmpty())
        {
            SetIconDrawable(core::Ref<Drawable>());
            return;
        }
        EnsureIcon();
        m_iconImage->SetSrc(source.View());
    }

    void ButtonBase::EnsureIcon()
    {
        if (m_iconImage)
            return;
        m_iconImage = MakeChild<Image>(*this);
        m_iconImage->SetTag("icon");
        m_iconImage->SetPointerEvents(false);
        m_iconImage->SetObjectFit("contain");
        InsertChild(m_iconImage.Get(), m_indicator ? 1u : 0u);
    }

    void ButtonBase::SetIconDrawable(core::Ref<Drawable> drawable)
    {
        if (drawable)
        {
            EnsureIcon();
            m_iconImage->SetDrawable(static_cast<core::Ref<Drawable>&&>(drawable));
            return;
        }
        if (!m_iconImage)
            return;
        // The member is given up before the removal, so code that runs during it finds no icon,
        // and later child positions are counted without one. The local reference keeps the image
        // alive until RemoveChild is done.
        core::Ref<Image> icon = static_cast<core::Ref<Image>&&>(m_iconImage);
        RemoveChild(icon.Get());
    }

    void ButtonBase::EnsureIndicator()
    {
        if (m_indicator)
            return;
        m_indicator = MakeChild<ButtonIndicator>(*this, this);
        // Index 0 pushes an existing icon and label back, so the child order holds whichever of
        // them was made first.
        InsertChild(m_indicator.Get(), 0);
    }

    void ButtonBase::SetGroup(core::Ref<ButtonGroup> group)
    {
        if (group.Get() == m_group.Get())
            return;
        // The old group must drop its plain pointer before the reference to it is replaced. A null
        // group just leaves the old one, and joining changes no checked state by itself.
        if (m_group)
        {
            core::Array<ButtonBase*>& members = m_group->members;
            for (usize i = 0; i < members.Size(); ++i)
                if (members[i] == this)
                {
                    members.RemoveAt(i);
                    break;
                }
        }
        m_group = static_cast<core::Ref<ButtonGroup>&&>(group);
        if (m_group)
            m_group->members.PushBack(this);
    }

    // ---- activation and the checked state ----

    void ButtonBase::Activate()
    {
        // The click hook or a command may drop the last reference to the button.
        core::Ref<ButtonBase> hold = paint::Hold(this);
        const bool hasCommand = !GetCommand().IsEmpty();
        // A command-bound toggle shows the command's checked state; it does not flip itself.
        if (m_toggle && !hasCommand)
        {
            // An indeterminate toggle always becomes checked first, whatever m_checked holds. A
            // checked one goes off only when it is not exclusive, so clicking the chosen radio
            // button again leaves it chosen, though the click hook below still runs.
            if (!m_checked || m_indeterminate)
                SetCheckedNotify(true);
            else if (!IsExclusive())
                SetCheckedNotify(false);
        }
        if (hasCommand)
            RunOwnCommand();
        if (m_onClick)
            m_onClick();
    }

    bool ButtonBase::IsExclusive() const
    {
        // A group decides alone through allowNone and overrides m_exclusive and the name. Without
        // a group, a name is enough to make a toggle exclusive.
        if (m_group)
            return !m_group->allowNone;
        return m_exclusive || !m_name.IsEmpty();
    }

    void ButtonBase::MarkCheckedStateChanged()
    {
        MarkStateChanged(kCheckedStateBits);
        InvalidateLayout();
        // The indicator draws from this button's state but is a widget of its own, so it has to be
        // told separately.
        if (m_indicator)
            m_indicator->InvalidateLayout();
    }

    void ButtonBase::SetCheckedState(bool checked)
    {
        if (checked == m_checked)
        {
            // The same value can still end the indeterminate state. That is no checked change, so
            // neither observers nor OnCheckedChanged hear of it, but a checked button still goes
            // on to clear its group.
            if (!m_indeterminate)
                return;
            m_indeterminate = false;
            MarkCheckedStateChanged();
        }
        else
        {
            // Both flags are written before anyone is told, so observers that read the button back
            // see the finished state.
            m_checked = checked;
            m_indeterminate = false;
            MarkCheckedStateChanged();
            if (!m_checkedIcon.IsEmpty())
                UpdateIcon();
            m_checkedChanged.Notify();
            OnCheckedChanged();
        }
        // Reads the field, not the argument, because an observer may have unchecked the button
        // again by now. It also ends the recursion below: a member being turned off never touches
        // the rest of the group.
        if (!m_checked)
            return;
        // The other toggles of the group go off silently: no "change", no callbacks.
        core::Array<ButtonBase*> group;
        CollectGroup(&group);
        for (ButtonBase* member : group)
            if (member != this && member->m_toggle)
                member->SetCheckedState(false);
    }

    void ButtonBase::SetCheckedNotify(bool checked)
    {
        const bool before = m_checked;
        SetCheckedState(checked);
        // Compares the state itself, so a call that only ended the indeterminate state reports
        // nothing.
        if (m_checked == before)
            return;
        if (m_onToggled)
            m_onToggled(m_checked);
        // The group hears only of the member that became checked, not of the one that went off for
        // it. The order is fixed: the button's own callback, the group's, then the change event.
        if (m_checked && m_group && m_group->onChange)
            m_group->onChange(this);
        GuiEvent change(event::kChange);
        DispatchEvent(change);
    }

    void ButtonBase::CollectGroup(core::Array<ButtonBase*>* out)
    {
        out->Clear();
        // A group object wins over the name. With neither, the list stays empty, so the toggle
        // stands alone and checking it clears nobody.
        if (m_group)
        {
            for (ButtonBase* member : m_group->members)
                out->PushBack(member);
            return;
        }
        if (m_name.IsEmpty())
            return;
        // Depth first in child order from the root, this button included.
        core::Array<Node*> stack;
        // The search covers the whole tree, so toggles with the same name exclude each other
        // wherever they sit.
        stack.PushBack(GetRoot());
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            ButtonBase* button = core::Cast<ButtonBase>(static_cast<core::Object*>(n));
            // A button that has a group object is left out even if its name matches. Buttons that
            // are not toggles are listed too, which is why SetCheckedState tests m_toggle on each
            // member.
            if (button != nullptr && !button->m_group && button->m_name.View() == m_name.View())
                out->PushBack(button);
            // Pushed last to first, since the stack gives back the newest first: for children A
            // and B, B goes in before A and A is visited first. The arrow keys rely on this order.
            for (usize i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
    }

    // ---- pointer ----

    void ButtonBase::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        // Only press and repeat buttons act here; others leave the event unhandled and act on the
        // click.
        if (pointer == nullptr || pointer->button != 0 || !(m_actionOn == 1 || m_repeat))
            return;
        event->handled = true;
        // The release that ends this press must not activate the button a second time.
        if (GuiContext* context = GetContext())
            context->CancelClick();
        core::Ref<ButtonBase> hold = paint::Hold(this);
        Click();
        if (m_repeat)
            StartRepeat();
    }

    // Only disarms. The running tick sees this on its next turn and ends itself, and a new press
    // before then arms the same tick again.
    void ButtonBase::OnMouseUp(GuiEvent*) { m_repeatArmed = false; }

    void ButtonBase::OnPointerCancel(GuiEvent*) { m_repeatArmed = false; }

    void ButtonBase::OnClick(GuiEvent* event)
    {
        if (event != nullptr)
            event->handled = true;
        Activate();
    }

    void ButtonBase::StartRepeat()
    {
        // The clock starts below zero by the delay. With a delay of 0.4 and an interval of 0.06,
        // the first repeat comes 0.46 seconds after the press, and the following ones 0.06 seconds
        // apart.
        m_repeatElapsed = -m_repeatDelay;
        m_repeatArmed = true;
        // A tick that is still running picks up the two fields just set; a second one would double
        // the rate. Without a runner, the press gives its single click and no repeats.
        if (m_repeatTicking || GetActionRunner() == nullptr)
            return;
        m_repeatTicking = true;
        // The runner drops the action with the button, so the function never outlives it.
        core::Ref<TickAction> tick = core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) {
            // Both flags are cleared together with the return of false, so the next press starts a
            // fresh tick.
            if (!m_repeatArmed || !IsEnabledInTree() || GetSceneRoot() == nullptr)
            {
                m_repeatArmed = false;
                m_repeatTicking = false;
                return false;
            }
            // Off the button the clock stands still.
            if (!IsHovered())
                return true;
            core::Ref<ButtonBase> hold = paint::Hold(this);
            // The step dt is in nanoseconds: 16000000 becomes 0.016 seconds. Dividing as f64 keeps
            // the precision until the result is small.
            m_repeatElapsed += static_cast<f32>(static_cast<f64>(dt) / 1e9);
            const f32 most = m_repeatInterval * kMaxRepeatsPerFrame;
            // The negated test also catches a NaN. With an interval of 0.06 the cap is 3.84
            // seconds, or about 64 clicks.
            if (!(m_repeatElapsed <= most))
                m_repeatElapsed = most;
            // The armed flag is read again on every round, because a click can run code that ends
            // the press. The clicks still due are then dropped.
            while (m_repeatArmed && m_repeatElapsed >= m_repeatInterval)
            {
                m_repeatElapsed -= m_repeatInterval;
                Click();
            }
            return true;
        }));
        // If the action was not taken, the flag must go back, or no later press would try again.
        if (!RunAction(tick))
            m_repeatTicking = false;
    }

    // ---- keys ----

    bool ButtonBase::OnActivate()
    {
        core::Ref<ButtonBase> hold = paint::Hold(this);
        return Click();
    }

    void ButtonBase::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (!m_toggle || key == nullptr || key->modifiers != 0)
            return;
        i32 step = 0;
        if (key->key == kKeyDown)
            step = 1;
        else if (key->key == kKeyUp)
            step = -1;
        else if (key->key == kKeyLeft || key->key == kKeyRight)
            step = ArrowStep(key->key);
        if (step == 0)
            return;
        core::Array<ButtonBase*> group;
        CollectGroup(&group);
        const usize n = group.Size();
        // With no other member to move to, the event stays unhandled and the arrow key is free for
        // others.
        if (n < 2)
            return;
        usize at = n;
        for (usize i = 0; i < n; ++i)
            if (group[i] == this)
                at = i;
        if (at == n)
            return;
        // Set before the search, so the key is used up even when no other member can take the
        // focus.
        event->handled = true;
        for (usize j = 1; j < n; ++j)
        {
            // Wraps at both ends without going below zero in unsigned arithmetic. With four
            // members, stepping back from 0 gives (4 - 1 + 0) % 4 = 3, and stepping on from 3
            // gives (3 + 1) % 4 = 0. Since j stops before n, the button never picks itself.
            ButtonBase* member = group[step > 0 ? (at + j) % n : (n - j + at) % n];
            if (!member->IsEnabledInTree() || !member->IsVisibleInTree() || !member->IsFocusable())
                continue;
            core::Ref<ButtonBase> hold = paint::Hold(member);
            member->Focus();
            // Moving the focus also selects. A member that is already checked is not clicked,
            // because that would turn it off where the group allows none.
            if (!member->m_checked)
                member->Click();
            return;
        }
    }

    // ---- commands ----

    void ButtonBase::ApplyCommandState(const CommandState* state)
    {
        SetEnabled(state->enabled);
        // Uses the silent setter: the button mirrors the command's state, so no change event is
        // raised and the command is not run again. Other toggles of the group still go off.
        if (m_toggle)
            SetCheckedState(state->checked);
    }

    void ButtonBase::ApplyCommandPresentation(const core::StringView* label, const core::StringView*, const core::StringView*)
    {
        // A text the user gave wins over the command's label.
        if (!m_textFromCommand && m_label && !m_label->GetTextBlock().GetText().IsEmpty())
            return;
        // Goes past SetText, which would mark the text as the user's and block later command
        // labels. A null label clears the text an earlier command gave.
        ApplyText(label != nullptr ? *label : core::StringView());
        m_textFromCommand = true;
    }

    // ---- markup, style, layout ----

    bool ButtonBase::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
        {
            // Text from markup counts as the user's own and so wins over a command's label.
            SetText(value);
            return true;
        }
        return UIWidget::ApplyMarkupAttribute(name, value);
    }

    void ButtonBase::OnTextStyleChanged()
    {
        if (!m_label)
            return;
        // The copied style is followed by the alignment ApplyText gives a fresh label: the
        // button's horizontal one, and 1 for vertical.
        ApplyTextStyleTo(m_label.Get(), true);
        ScopedStyleApply apply(m_label.Get());
        m_label->SetTextAlignment(GetTextAlignment(), 1);
    }

    f32 ButtonBase::GetBaseline(Float2 size)
    {
        if (!m_label || !m_label->IsDisplayed())
            return UIWidget::GetBaseline(size);
        const Insets own = GetInsets();
        const Insets inner = m_label->GetInsets();
        const Float2 laid = m_label->GetSize();
        // Before the first layout the label has no height, so one line plus its insets stands in
        // for it.
        const f32 height = laid.y > 0.0f ? laid.y : m_label->GetTextBlock().EffectiveLineHeight() + inner.top + inner.bottom;
        f32 content = size.y - own.top - own.bottom;
        if (content < 0.0f)
            content = 0.0f;
        // Centres the label in the content area. With a height of 40, insets of 5 and a label of
        // 20, the content is 30 and the offset (30 - 20) / 2 + 5 = 10, which is added to the
        // label's own baseline. A label taller than the content gives a negative first part and
        // sticks out equally above and below.
        const f32 offset = (content - height) * 0.5f + own.top;
        return m_label->GetBaseline({laid.x, height}) + offset;
    }

    u32 ButtonBase::GetWidgetStateFlags(bool)
    {
        // Both flags can be reported together, as an indeterminate button keeps its checked value.
        return (m_checked ? widgetstate::kChecked : 0u) | (m_indeterminate ? widgetstate::kIndeterminate : 0u);
    }

    void ButtonBase::DescribeType(core::TypeBuilder<ButtonBase>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("button")).TypeAttribute("accessActivate", true);
        GuiProperty<&ButtonTextOf, &ButtonBase::SetText>(type, "text")
            .Attribute("access", core::WideString("name"))
            .Attribute("translatable", true);
        GuiProperty<&ButtonBase::IsToggle, &ButtonBase::SetToggle>(type, "toggle").Attribute("css", core::WideString("toggle"));
        GuiProperty<&ButtonCheckedOf, &ButtonBase::SetChecked>(type, "checked")
            .Attribute("css", core::WideString("checked"))
            .Attribute("twoWay", true);
        GuiProperty<&ButtonBase::GetName, &ButtonBase::SetName>(type, "name").Attribute("css", core::WideString("name"));
        GuiProperty<&ButtonBase::GetActionOn, &ButtonBase::SetActionOn>(type, "actionOn")
            .Attribute("css", core::WideString("action-on"));
        GuiProperty<&ButtonBase::IsRepeat, &ButtonBase::SetRepeat>(type, "repeat").Attribute("css", core::WideString("repeat"));
        GuiProperty<&ButtonBase::GetRepeatDelay, &ButtonBase::SetRepeatDelay>(type, "repeatDelay")
            .Attribute("css", core::WideString("repeat-delay"));
        GuiProperty<&ButtonBase::GetRepeatInterval, &ButtonBase::SetRepeatInterval>(type, "repeatInterval")
            .Attribute("css", core::WideString("repeat-interval"));
        GuiProperty<&ButtonBase::GetIcon, &ButtonBase::SetIcon>(type, "icon").Attribute("css", core::WideString("icon"));
        GuiProperty<&ButtonBase::GetCheckedIcon, &ButtonBase::SetCheckedIcon>(type, "checkedIcon")
            .Attribute("css", core::WideString("checked-icon"));
        AddOfMethod(type);
    }

    Button::Button()
    {
        SetTag("button");
        // As style, in place (see ButtonBase's constructor).
        m_computedStyle.justifyContent = 2;
        InvalidateMeasure();
    }

    void Button::DescribeType(core::TypeBuilder<Button>& type)
    {
        type.Base<ButtonBase>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Button>());
    }

    namespace
    {
        // Toggled by any activation, with an indicator (its text style is the constructor's).
        void MakeIndicatorToggle(ButtonBase& button)
        {
            // Not made exclusive, unlike RadioButton, so a second click turns it off again unless
            // a group or a name forbids that.
            button.SetToggle(true);
            button.EnsureIndicator();
        }

        void AddParts(core::Array<core::StringView>* out, const char* a, const char* b)
        {
            // The views point at the characters passed in, so callers must hand over string
            // literals or text that lives at least as long as the list.
            out->PushBack(a);
            out->PushBack(b);
        }
    } // namespace

    CheckBox::CheckBox()
    {
        SetTag("checkbox");
        // Text at the start, middle aligned, as style; in place (see ButtonBase's constructor).
        m_textStyle.horizontalAlignment = 3;
        m_textStyle.verticalAlignment = 1;
        InvalidateMeasure();
        MakeIndicatorToggle(*this);
    }

    void CheckBox::SetBoxColor(const core::Color& color)
    {
        m_boxColor = color;
        InvalidateLayout();
    }

    void CheckBox::SetMarkColor(const core::Color& color)
    {
        m_markColor = color;
        InvalidateLayout();
    }

    // These names must match the ones DrawIndicator looks up with FindPartStyle. The other widgets
    // here pair the two methods in the same way.
    void CheckBox::ListParts(core::Array<core::StringView>* out) { AddParts(out, "box", "mark"); }

    void CheckBox::DrawIndicator(GuiCanvas* canvas, const Rect& r)
    {
        canvas->DrawPartBox(paint::Outline(2.0f, m_boxColor, 3.0f), FindPartStyle("box"), r);
        const PartStyle& mark = FindPartStyle("mark");
        // Tested before the checked state because both can be set, and then the dash replaces the
        // tick.
        if (IsIndeterminate())
        {
            // In a box of 20 by 20 the dash is 3.6 high and 12 wide, 4 in from the left and 8.2
            // from the top. The lower bounds keep it visible in a low box and its width from going
            // negative in a narrow one.
            const f32 h = std::max(0.18f * r.height, 2.0f);
            const Rect dash{r.x + 4.0f, r.y + (r.height - h) * 0.5f, std::max(r.width - 8.0f, 0.0f), h};
            canvas->DrawPartBox(paint::Filled(m_markColor, 1.0f), mark, dash);
            return;
        }
        if (!IsChecked())
            return;
        // The tick is laid out in the largest centred square, so a wide box does not stretch it.
        // In 30 by 20 the side is 20 and the square starts 5 in; the first point is then 4.8
        // across and 10.4 down inside it.
        const f32 side = std::min(r.width, r.height);
        const f32 ox = r.x + (r.width - side) * 0.5f, oy = r.y + (r.height - side) * 0.5f;
        const Float2 tick[3] = {{ox + 0.24f * side, oy + 0.52f * side},
                                {ox + 0.43f * side, oy + 0.70f * side},
                                {ox + 0.77f * side, oy + 0.31f * side}};
        paint::StrokePolyline(canvas, tick, 3, paint::PartBackgroundOr(mark, m_markColor), std::max(0.12f * side, 2.0f));
    }

    void CheckBox::DescribeType(core::TypeBuilder<CheckBox>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("checkbox"));
        GuiProperty<&CheckBox::IsIndeterminate, &CheckBox::SetIndeterminate>(type, "indeterminate")
            .Attribute("css", core::WideString("indeterminate"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<CheckBox>());
    }

    RadioButton::RadioButton()
    {
        SetTag("radio");
        {
            ScopedStyleApply apply(this);
            SetTextAlignment(3, 1);
        }
        SetToggle(true);
        // Keeps a chosen radio button on when it is clicked again, even without a name. Once it
        // joins a group, that group's allowNone decides instead.
        SetExclusive(true);
        EnsureIndicator();
    }

    void RadioButton::SetRingColor(const core::Color& color)
    {
        m_ringColor = color;
        InvalidateLayout();
    }

    void RadioButton::SetDotColor(const core::Color& color)
    {
        m_dotColor = color;
        InvalidateLayout();
    }

    void RadioButton::ListParts(core::Array<core::StringView>* out) { AddParts(out, "ring", "dot"); }

    void RadioButton::DrawIndicator(GuiCanvas* canvas, const Rect& r)
    {
        const f32 radius = std::min(r.width, r.height) * 0.5f;
        const f32 cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        canvas->DrawPartBox(paint::Outline(2.0f, m_ringColor, radius), FindPartStyle("ring"),
                            {cx - radius, cy - radius, 2.0f * radius, 2.0f * radius});
        if (!IsChecked())
            return;
        // The dot is half as wide as the ring: for a box of 20 by 20 the ring's radius is 10, half
        // is 5, and the dot is 10 across.
        const f32 half = radius * 0.5f;
        canvas->DrawPartBox(paint::Filled(m_dotColor, half), FindPartStyle("dot"), {cx - half, cy - half, radius, radius});
    }

    void RadioButton::DescribeType(core::TypeBuilder<RadioButton>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("radio"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<RadioButton>());
    }

    ToggleSwitch::ToggleSwitch()
    {
        SetTag("switch");
        // Text at the start, middle aligned, as style; in place (see ButtonBase's constructor).
        m_textStyle.horizontalAlignment = 3;
        m_textStyle.verticalAlignment = 1;
        InvalidateMeasure();
        MakeIndicatorToggle(*this);
    }

    void ToggleSwitch::SetKnobColor(const core::Color& color)
    {
        m_knobColor = color;
        InvalidateLayout();
    }

    void ToggleSwitch::SetTrackColors(const core::Color& off, const core::Color& on)
    {
        m_trackOffColor = off;
        m_trackOnColor = on;
        InvalidateLayout();
    }

    void ToggleSwitch::ListParts(core::Array<core::StringView>* out) { AddParts(out, "track", "knob"); }

    void ToggleSwitch::DrawIndicator(GuiCanvas* canvas, const Rect& r)
    {
        // Half the height is both the corner radius of the track and the distance of the knob's
        // centre from the end it rests at. With a track of 40 by 20 at x 0, the centre is at 10
        // when off and at 30 when on.
        const f32 k = r.height * 0.5f;
        const bool checked = IsChecked();
        canvas->DrawPartBox(paint::Filled(checked ? m_trackOnColor : m_trackOffColor, k), FindPartStyle("track"), r);
        // The knob stays 3 inside the track; in a track lower than 6 its radius stops at 0 instead
        // of turning negative.
        const f32 q = std::max(k - 3.0f, 0.0f);
        f32 x = checked ? r.x + r.width - k : r.x + k;
        // Mirrors the centre within the track: in the same 40 wide track at x 0, 30 becomes 0 + 40
        // - 30 = 10, so the on position is at the left.
        if (IsRightToLeft())
            x = 2.0f * r.x + r.width - x;
        const f32 y = r.y + k;
        canvas->DrawPartBox(paint::Filled(m_knobColor, q), FindPartStyle("knob"), {x - q, y - q, 2.0f * q, 2.0f * q});
    }

    void ToggleSwitch::DescribeType(core::TypeBuilder<ToggleSwitch>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("switch"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ToggleSwitch>());
    }

    SpinButton::SpinButton(bool up) : m_up(up)
    {
        SetTag("spinbutton");
        AddClass(up ? "up" : "down");
        SetFocusable(false);
        // Repeat also makes the button act on the press itself, so a short press gives exactly one
        // step: OnMouseDown clicks at once and cancels the click of the release.
        SetRepeat(true);
        SetRepeatDelay(0.4f);
        SetRepeatInterval(0.06f);
    }

    SpinButton::~SpinButton() = default;

    void SpinButton::ListParts(core::Array<core::StringView>* out) { out->PushBack("arrow"); }

    void SpinButton::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetContentRect();
        const PartStyle& arrow = FindPartStyle("arrow");
        // The part's opacity is already in the colour's alpha.
        const core::Color color = paint::PartBackgroundOr(arrow, core::Color(0.7f, 0.74f, 0.8f, 1.0f));
        // The arrow takes 60 percent of the width but at most 8: a content width of 10 gives 6 by
        // 3.3, and one of 20 gives 8 by 4.4.
        const f32 tw = r.width * 0.6f < 8.0f ? r.width * 0.6f : 8.0f;
        const f32 th = tw * 0.55f;
        const f32 x0 = r.x + (r.width - tw) * 0.5f, y0 = r.y + (r.height - th) * 0.5f;
        const Float2 up[3] = {{x0, y0 + th}, {x0 + tw, y0 + th}, {x0 + tw * 0.5f, y0}};
        const Float2 down[3] = {{x0, y0}, {x0 + tw, y0}, {x0 + tw * 0.5f, y0 + th}};
        paint::FillPolygon(canvas, m_up ? up : down, 3, color);
    }

    // Registers no creator, unlike Button, CheckBox, RadioButton and ToggleSwitch. ButtonIndicator
    // and ExpanderHeader leave it out as well.
    void SpinButton::DescribeType(core::TypeBuilder<SpinButton>& type) { type.Base<ButtonBase>(); }

    ButtonIndicator::ButtonIndicator(ButtonBase* owner) : m_owner(owner)
    {
        SetTag("indicator");
        SetPointerEvents(false);
    }

    // The owner is null once its button is destroyed. An indicator that is still held then
    // measures as nothing and draws nothing.
    Float2 ButtonIndicator::MeasureContent(Float2) { return m_owner != nullptr ? m_owner->GetIndicatorSize() : Float2{0.0f, 0.0f}; }

    void ButtonIndicator::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        if (m_owner != nullptr)
            m_owner->DrawIndicator(canvas, GetContentRect());
    }

    void ButtonIndicator::DescribeType(core::TypeBuilder<ButtonIndicator>& type)
    {
        type.Base<UIWidget>();
    }

    ExpanderHeader::ExpanderHeader()
    {
        SetTag("expanderheader");
        {
            ScopedStyleApply apply(this);
            SetTextAlignment(3, 1);
        }
        EnsureIndicator();
    }

    void ExpanderHeader::SetExpanded(bool expanded)
    {
        // The expanded state is separate from the checked one, and a click does not change it
        // here: it has to be set through this method. The indicator is told because its chevron
        // turns with the state.
        m_expanded = expanded;
        if (ButtonIndicator* indicator = GetIndicator())
            indicator->InvalidateLayout();
    }

    bool ExpanderHeader::OnLongPress(Float2)
    {
        // A long press acts only on a closed header. On an open one it returns false and clicks
        // nothing.
        if (m_expanded)
            return false;
        core::Ref<ExpanderHeader> hold = paint::Hold(this);
        Click();
        return true;
    }

    void ExpanderHeader::ListParts(core::Array<core::StringView>* out) { out->PushBack("chevron"); }

    void ExpanderHeader::DrawIndicator(GuiCanvas* canvas, const Rect& r)
    {
        const core::Color color = paint::PartColorOr(FindPartStyle("chevron"), core::Color(0.8f, 0.84f, 0.9f, 1.0f));
        // The chevron grows with the indicator up to a limit of 4: a box of 8 by 8 gives 3.2, and
        // one of 12 by 12 would give 4.8 and is held at 4.
        const f32 g = std::min(std::min(r.width, r.height) * 0.4f, 4.0f);
        const f32 cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        // A negative m flips the closed chevron for right-to-left text. With g at 4 its tip lies 3
        // to the right of the centre, or 3 to the left when flipped. The open chevron is symmetric
        // and needs no flip.
        const f32 m = IsRightToLeft() ? -g : g;
        if (m_expanded)
        {
            const Float2 down[3] = {{cx - g, cy - 0.5f * g}, {cx + g, cy - 0.5f * g}, {cx, cy + 0.75f * g}};
            paint::FillPolygon(canvas, down, 3, color);
            return;
        }
        const Float2 ahead[3] = {{cx - 0.5f * m, cy - g}, {cx + 0.75f * m, cy}, {cx - 0.5f * m, cy + g}};
        paint::FillPolygon(canvas, ahead, 3, color);
    }

    void ExpanderHeader::DescribeType(core::TypeBuilder<ExpanderHeader>& type)
    {
        type.Base<ButtonBase>();
    }
} // namespace gui
