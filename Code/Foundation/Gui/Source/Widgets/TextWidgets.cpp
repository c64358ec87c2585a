#include "Gui/Widgets/TextWidgets.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    namespace
    {
        constexpr u32 kReplacement = 0xFFFD;

        // Decodes the UTF-8 sequence at text[i]; returns the bytes it spans. A bad lead byte spans
        // itself; a missing or non-continuation byte ends the sequence before it. Both give U+FFFD.
        usize DecodeKey(core::StringView text, usize i, u32* key)
        {
            const u8 lead = static_cast<u8>(text[i]);
            u32 extra = 0;
            u32 code = 0;
            if (lead < 0x80)
            {
                *key = lead;
                return 1;
            }
            if ((lead & 0xE0) == 0xC0)
            {
                extra = 1;
                code = lead & 0x1F;
            }
            else if ((lead & 0xF0) == 0xE0)
            {
                extra = 2;
                code = lead & 0x0F;
            }
            else if ((lead & 0xF8) == 0xF0)
            {
                extra = 3;
                code = lead & 0x07;
            }
            else
            {
                *key = kReplacement;
                return 1;
            }
            usize n = 1;
            for (; n <= extra; ++n)
            {
                if (i + n >= text.Size() || (static_cast<u8>(text[i + n]) & 0xC0) != 0x80)
                {
                    *key = kReplacement;
                    return n;
                }
                code = (code << 6) | (static_cast<u8>(text[i + n]) & 0x3F);
            }
            *key = code;
            return n;
        }
    } // namespace

    AccessKeyText ParseAccessKeyText(core::StringView text)
    {
        AccessKeyText out;
        const usize size = text.Size();
        bool found = false;
        for (usize i = 0; i < size;)
        {
            const char ch = text[i];
            if (ch == '&' && i + 1 < size && text[i + 1] == '&')
            {
                out.text.AppendChar('&');
                i += 2;
                continue;
            }
            if (ch == '&' && i + 1 < size && !found)
            {
                u32 key = 0;
                const usize span = DecodeKey(text, i + 1, &key);
                out.key = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
                out.begin = out.text.Size();
                out.text.Append(text.Data() + i + 1, span);
                out.end = out.text.Size();
                found = true;
                i += 1 + span;
                continue;
            }
            out.text.AppendChar(ch);
            ++i;
        }
        return out;
    }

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
