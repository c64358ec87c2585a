#include "Gui/Widgets/Buttons.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    void ButtonBase::DescribeType(core::TypeBuilder<ButtonBase>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("button")).TypeAttribute("accessActivate", true);
        AddOfMethod(type);
    }

    Button::Button()
    {
        SetTag("button");
    }

    void Button::DescribeType(core::TypeBuilder<Button>& type)
    {
        type.Base<ButtonBase>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Button>());
    }

    CheckBox::CheckBox()
    {
        SetTag("checkbox");
    }

    void CheckBox::DescribeType(core::TypeBuilder<CheckBox>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("checkbox"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<CheckBox>());
    }

    RadioButton::RadioButton()
    {
        SetTag("radio");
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
    }

    void ToggleSwitch::DescribeType(core::TypeBuilder<ToggleSwitch>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("switch"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ToggleSwitch>());
    }

    void SpinButton::DescribeType(core::TypeBuilder<SpinButton>& type)
    {
        type.Base<ButtonBase>();
    }

    void ButtonIndicator::DescribeType(core::TypeBuilder<ButtonIndicator>& type)
    {
        type.Base<UIWidget>();
    }

    void ExpanderHeader::DescribeType(core::TypeBuilder<ExpanderHeader>& type)
    {
        type.Base<ButtonBase>();
    }
} // namespace gui
