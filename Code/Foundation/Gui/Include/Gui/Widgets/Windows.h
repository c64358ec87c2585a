#pragma once
// Windows, message boxes, toasts and the colour widgets. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A movable window.
    class Window : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Window, "rtti::gui")
        Window();
    };

    // A window with a message and buttons.
    class MessageBox : public Window
    {
        CORE_REFLECTED_OBJECT(MessageBox, "rtti::gui")
        MessageBox();
    };

    // Shows toast cards.
    class ToastHost : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ToastHost, "rtti::gui")
        ToastHost();
    };

    // One toast shown by a toast host.
    class ToastCard : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
    };

    // A patch of colour.
    class ColorSwatch : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ColorSwatch, "rtti::gui")
        ColorSwatch();
    };

    // A colour picker.
    class ColorPicker : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ColorPicker, "rtti::gui")
        ColorPicker();
    };

    // The saturation and value area of a colour picker.
    class ColorPickerArea : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ToastCard>();
    template <>
    const TypeInfo* TypeInfoOf<gui::ColorPickerArea>();
} // namespace core
