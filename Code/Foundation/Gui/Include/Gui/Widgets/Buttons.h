#pragma once
// The pressable widgets: buttons, check boxes, radio buttons, switches and their parts. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // Base of the pressable widgets.
    class ButtonBase : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ButtonBase, "rtti::gui")
    };

    // A push button.
    class Button : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(Button, "rtti::gui")
        Button();
    };

    // A check box.
    class CheckBox : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(CheckBox, "rtti::gui")
        CheckBox();
    };

    // A radio button.
    class RadioButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(RadioButton, "rtti::gui")
        RadioButton();
    };

    // An on/off switch.
    class ToggleSwitch : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(ToggleSwitch, "rtti::gui")
        ToggleSwitch();
    };

    // The step buttons of a number field.
    class SpinButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(SpinButton, "rtti::gui")
    };

    // The check mark or dot a check box or radio button draws.
    class ButtonIndicator : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ButtonIndicator, "rtti::gui")
    };

    // The header button of an expander.
    class ExpanderHeader : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(ExpanderHeader, "rtti::gui")
    };
} // namespace gui
