#pragma once
// The pressable widgets: buttons, check boxes, radio buttons, switches and their parts.
// ButtonBase holds everything they share: activation by press, release, keys and access keys,
// auto-repeat while held, the toggle state with exclusive groups, command binding, and three
// optional children in a row (an indicator the subclass draws, an icon image, a text label).

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"

namespace gui
{
    class ButtonBase;
    class ButtonIndicator;

    // An exclusive group attached from code (markup groups buttons by name). Members register
    // themselves through ButtonBase::SetGroup and leave on destruction; the group never owns them.
    class ButtonGroup : public core::RefCounted
    {
    public:
        // The members in joining order.
        core::Array<ButtonBase*> members;
        // Activating the checked member unchecks it.
        bool allowNone = false;
        // Called with the member a user activation checked.
        core::Function<void(ButtonBase*)> onChange;
    };

    // Base of the pressable widgets.
    class ButtonBase : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ButtonBase, "rtti::gui")
        ButtonBase();
        ~ButtonBase() override;

        // ---- added virtual operations ----
        // The indicator's measured size (20 x 20 unless a subclass says otherwise).
        virtual Float2 GetIndicatorSize() { return {20.0f, 20.0f}; }
        // Paints the indicator into its content rectangle; nothing by default.
        virtual void DrawIndicator(GuiCanvas* canvas, const Rect& content);
        // Called after the checked state changed.
        virtual void OnCheckedChanged() {}

        // ---- reflected properties ----
        // The label's shown text (access-key markers removed); records a dependency on it.
        core::StringView GetText();
        // Markers in the text give the button its access key; the label is made on the first
        // non-empty text.
        void SetText(core::StringView text);
        bool IsToggle() const { return m_toggle; }
        // Turning it off also unchecks the button.
        void SetToggle(bool toggle);
        // Records a dependency on the checked state.
        bool IsChecked();
        bool IsCheckedUntracked() const { return m_checked; }
        // Only a toggle button can be checked this way; raises nothing, calls no callback.
        void SetChecked(bool checked);
        bool IsIndeterminate() const { return m_indeterminate; }
        void SetIndeterminate(bool indeterminate);
        core::StringView GetName() const { return m_name.View(); }
        void SetName(core::StringView name) { m_name = core::WideString(name); }
        // "press" or "release"; anything but "press" means release.
        core::StringView GetActionOn() const;
        void SetActionOn(core::StringView mode);
        bool IsRepeat() const { return m_repeat; }
        void SetRepeat(bool repeat) { m_repeat = repeat; }
        f32 GetRepeatDelay() const { return m_repeatDelay; }
        // Below 0 becomes 0.
        void SetRepeatDelay(f32 seconds);
        f32 GetRepeatInterval() const { return m_repeatInterval; }
        // Below 0.01 (and NaN) becomes 0.01.
        void SetRepeatInterval(f32 seconds);
        core::StringView GetIcon() const { return m_icon.View(); }
        void SetIcon(core::StringView source);
        core::StringView GetCheckedIcon() const { return m_checkedIcon.View(); }
        void SetCheckedIcon(core::StringView source);

        // ---- code hooks and operations ----
        void SetOnClick(core::Function<void()> fn) { m_onClick = static_cast<core::Function<void()>&&>(fn); }
        void SetOnToggled(core::Function<void(bool)> fn) { m_onToggled = static_cast<core::Function<void(bool)>&&>(fn); }
        // Leaves the old group's list and joins the new one's (null: none).
        void SetGroup(core::Ref<ButtonGroup> group);
        ButtonGroup* GetGroup() const { return m_group.Get(); }
        // Non-null: the icon image shows the drawable; null: the icon image goes away.
        void SetIconDrawable(core::Ref<Drawable> drawable);
        // Makes the indicator child once, at index 0.
        void EnsureIndicator();
        // What a click, an access key, Enter or Space does: flips a toggle (unless a command
        // decides), runs the command, calls the click hook.
        void Activate();
        // Sets the state silently (no "change", no callback); checking unchecks the rest of the
        // group.
        void SetCheckedState(bool checked);
        // SetCheckedState, then, when the state changed, the toggled hook, the group's on-change
        // and "change".
        void SetCheckedNotify(bool checked);
        // The group object's members, else the buttons of the tree with the same name (this one
        // included), else nothing.
        void CollectGroup(core::Array<ButtonBase*>* out);
        // Activation cannot uncheck the button.
        bool IsExclusive() const;
        void SetExclusive(bool exclusive) { m_exclusive = exclusive; }
        Label* GetLabel() const { return m_label.Get(); }
        Image* GetIconImage() const { return m_iconImage.Get(); }
        ButtonIndicator* GetIndicator() const { return m_indicator.Get(); }
        bool IsTextFromCommand() const { return m_textFromCommand; }
        bool IsRepeatTicking() const { return m_repeatTicking; }
        Observable& GetCheckedObservable() { return m_checkedChanged; }

        // ---- overrides ----
        u32 GetAccessKey() override { return m_accessKey; }
        f32 GetBaseline(Float2 size) override;
        bool IsPreferredInFocusGroup() override { return m_checked && IsExclusive(); }
        void ApplyCommandState(const CommandState* state) override;
        void ApplyCommandPresentation(const core::StringView* label, const core::StringView* icon,
                                      const core::StringView* shortcut) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnClick(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        bool OnActivate() override;
        void OnPointerCancel(GuiEvent* event) override;
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        void OnTextStyleChanged() override;
        u32 GetWidgetStateFlags(bool forSelectors) override;

    private:
        void ApplyText(core::StringView text);
        void StartRepeat();
        void UpdateIcon();
        void EnsureIcon();
        void MarkCheckedStateChanged();

        core::Function<void()> m_onClick;
        core::Function<void(bool)> m_onToggled;
        core::Ref<ButtonGroup> m_group;
        core::WideString m_name;
        core::WideString m_icon;
        core::WideString m_checkedIcon;
        core::Ref<Label> m_label;
        u32 m_accessKey = 0;
        core::Ref<Image> m_iconImage;
        core::Ref<ButtonIndicator> m_indicator;
        Observable m_checkedChanged;
        Observable m_textChanged;
        u8 m_actionOn = 0; // 1 press, 0 release
        bool m_toggle = false;
        bool m_checked = false;
        bool m_indeterminate = false;
        bool m_exclusive = false;
        bool m_textFromCommand = false;
        bool m_repeat = false;
        bool m_repeatArmed = false;
        bool m_repeatTicking = false;
        f32 m_repeatDelay = 0.5f;
        f32 m_repeatInterval = 0.08f;
        f32 m_repeatElapsed = 0.0f;
    };

    // A push button.
    class Button : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(Button, "rtti::gui")
        Button();
    };

    // A check box: a rounded square with a check mark, or a dash while indeterminate.
    class CheckBox : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(CheckBox, "rtti::gui")
        CheckBox();

        // Default border colour of the box and colour of the mark (the parts override them).
        void SetBoxColor(const core::Color& color);
        void SetMarkColor(const core::Color& color);

        void ListParts(core::Array<core::StringView>* out) override;
        void DrawIndicator(GuiCanvas* canvas, const Rect& r) override;

    private:
        core::Color m_boxColor{0.6f, 0.65f, 0.72f, 1.0f};
        core::Color m_markColor{0.31f, 0.63f, 0.85f, 1.0f};
    };

    // A radio button: a ring with a dot while checked; exclusive within its group.
    class RadioButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(RadioButton, "rtti::gui")
        RadioButton();

        void SetRingColor(const core::Color& color);
        void SetDotColor(const core::Color& color);

        void ListParts(core::Array<core::StringView>* out) override;
        void DrawIndicator(GuiCanvas* canvas, const Rect& r) override;

    private:
        core::Color m_ringColor{0.6f, 0.65f, 0.72f, 1.0f};
        core::Color m_dotColor{0.31f, 0.63f, 0.85f, 1.0f};
    };

    // An on/off switch: a pill-shaped track with a round knob at the end of its state.
    class ToggleSwitch : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(ToggleSwitch, "rtti::gui")
        ToggleSwitch();

        void SetKnobColor(const core::Color& color);
        void SetTrackColors(const core::Color& off, const core::Color& on);

        void ListParts(core::Array<core::StringView>* out) override;
        Float2 GetIndicatorSize() override { return {36.0f, 20.0f}; }
        void DrawIndicator(GuiCanvas* canvas, const Rect& r) override;

    private:
        core::Color m_trackOffColor{0.32f, 0.35f, 0.4f, 1.0f};
        core::Color m_trackOnColor{0.31f, 0.63f, 0.85f, 1.0f};
        core::Color m_knobColor{0.94f, 0.96f, 0.98f, 1.0f};
    };

    // A step button of a number field: not focusable, repeats while held, paints a triangle.
    class SpinButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(SpinButton, "rtti::gui")
        SpinButton() : SpinButton(true) {}
        explicit SpinButton(bool up);
        ~SpinButton() override;

        bool IsUp() const { return m_up; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        bool m_up = true;
    };

    // The check mark or dot a check box or radio button draws: measured and painted by its owner.
    class ButtonIndicator : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ButtonIndicator, "rtti::gui")
        ButtonIndicator() = default;
        // The owner is not counted: it holds the indicator and outlives it as its parent.
        explicit ButtonIndicator(ButtonBase* owner);

        ButtonBase* GetOwner() const { return m_owner; }
        Float2 MeasureContent(Float2 available) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;

    private:
        friend class ButtonBase;
        ButtonBase* m_owner = nullptr;
    };

    // The header button of an expander: its indicator is a chevron pointing to the inline end
    // while collapsed and down while expanded.
    class ExpanderHeader : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(ExpanderHeader, "rtti::gui")
        ExpanderHeader();

        // The chevron's direction; redraws it.
        void SetExpanded(bool expanded);
        bool IsExpanded() const { return m_expanded; }

        // A drag hovering a collapsed header opens it with a click at its centre.
        bool OnLongPress(Float2 point) override;
        void ListParts(core::Array<core::StringView>* out) override;
        Float2 GetIndicatorSize() override { return {12.0f, 12.0f}; }
        void DrawIndicator(GuiCanvas* canvas, const Rect& r) override;

    private:
        bool m_expanded = false;
    };
} // namespace gui
