#pragma once
// The text widgets: labels and the editable text fields. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A text with its access-key marker taken out: the shown text, the key's code point (ASCII
    // capitals lowered; 0 = none) and the byte range of the key's character in the shown text.
    struct AccessKeyText
    {
        core::WideString text;
        u32 key = 0;
        u64 begin = 0;
        u64 end = 0;
    };

    // Reads "&" markers: "&&" shows one "&"; the first single "&" before a character makes that
    // character the key and is dropped; a later "&" and a final "&" are shown as they are. Bad
    // UTF-8 after the marker gives U+FFFD as the key.
    AccessKeyText ParseAccessKeyText(core::StringView text);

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
