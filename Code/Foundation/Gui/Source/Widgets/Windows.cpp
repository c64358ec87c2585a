#include "Gui/Widgets/Windows.h"

#include "Gui/GuiReflection.h"
#include "GuiTypeRecord.h"

namespace gui
{
    Window::Window()
    {
        SetTag("window");
    }

    void Window::DescribeType(core::TypeBuilder<Window>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("window"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Window>());
    }

    MessageBox::MessageBox()
    {
        SetTag("messagebox");
    }

    void MessageBox::DescribeType(core::TypeBuilder<MessageBox>& type)
    {
        type.Base<Window>().TypeAttribute("accessRole", core::WideString("dialog"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MessageBox>());
    }

    ToastHost::ToastHost()
    {
        SetTag("toasthost");
    }

    void ToastHost::DescribeType(core::TypeBuilder<ToastHost>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ToastHost>());
    }

    const core::TypeInfo* ToastCard::GetType() const { return core::TypeInfoOf<ToastCard>(); }

    ColorSwatch::ColorSwatch()
    {
        SetTag("colorswatch");
    }

    void ColorSwatch::DescribeType(core::TypeBuilder<ColorSwatch>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("button")).TypeAttribute("accessActivate", true);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ColorSwatch>());
    }

    ColorPicker::ColorPicker()
    {
        SetTag("colorpicker");
    }

    void ColorPicker::DescribeType(core::TypeBuilder<ColorPicker>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("group"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ColorPicker>());
    }

    const core::TypeInfo* ColorPickerArea::GetType() const { return core::TypeInfoOf<ColorPickerArea>(); }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ToastCard, gui::UIWidget)
    GUI_TYPE_RECORD(ColorPickerArea, gui::UIWidget)
} // namespace core
