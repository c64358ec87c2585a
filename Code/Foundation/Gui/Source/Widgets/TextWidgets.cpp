#include "Gui/Widgets/TextWidgets.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    Label::Label()
    {
        SetTag("label");
    }

    void Label::DescribeType(core::TypeBuilder<Label>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("label"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Label>());
    }

    RichText::RichText()
    {
        SetTag("richtext");
    }

    void RichText::DescribeType(core::TypeBuilder<RichText>& type)
    {
        type.Base<Label>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<RichText>());
    }

    EditableLabel::EditableLabel()
    {
        SetTag("editablelabel");
    }

    void EditableLabel::DescribeType(core::TypeBuilder<EditableLabel>& type)
    {
        type.Base<Label>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<EditableLabel>());
    }

    void DragPreview::DescribeType(core::TypeBuilder<DragPreview>& type)
    {
        type.Base<Label>();
    }

    void TextEditBase::DescribeType(core::TypeBuilder<TextEditBase>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
    }

    TextField::TextField()
    {
        SetTag("textfield");
    }

    void TextField::DescribeType(core::TypeBuilder<TextField>& type)
    {
        type.Base<TextEditBase>().TypeAttribute("accessRole", core::WideString("textbox"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TextField>());
    }

    TextArea::TextArea()
    {
        SetTag("textarea");
    }

    void TextArea::DescribeType(core::TypeBuilder<TextArea>& type)
    {
        type.Base<TextEditBase>().TypeAttribute("accessRole", core::WideString("textarea"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TextArea>());
    }

    NumberField::NumberField()
    {
        SetTag("numberfield");
    }

    void NumberField::DescribeType(core::TypeBuilder<NumberField>& type)
    {
        type.Base<TextField>().TypeAttribute("accessRole", core::WideString("spinbutton"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<NumberField>());
    }
} // namespace gui
