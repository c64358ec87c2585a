#pragma once
// The text widgets: labels and the editable text fields. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A line or block of text.
    class Label : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Label, "rtti::gui")
        Label();
    };

    // A label whose text carries inline markup.
    class RichText : public Label
    {
        CORE_REFLECTED_OBJECT(RichText, "rtti::gui")
        RichText();
    };

    // A label that turns into a text field to edit.
    class EditableLabel : public Label
    {
        CORE_REFLECTED_OBJECT(EditableLabel, "rtti::gui")
        EditableLabel();
    };

    // The default preview shown under the pointer while dragging.
    class DragPreview : public Label
    {
        CORE_REFLECTED_OBJECT(DragPreview, "rtti::gui")
    };

    // Base of the editable text widgets.
    class TextEditBase : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TextEditBase, "rtti::gui")
    };

    // A one-line text field.
    class TextField : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextField, "rtti::gui")
        TextField();
    };

    // A multi-line text field.
    class TextArea : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextArea, "rtti::gui")
        TextArea();
    };

    // A text field that holds a number.
    class NumberField : public TextField
    {
        CORE_REFLECTED_OBJECT(NumberField, "rtti::gui")
        NumberField();
    };
} // namespace gui
