/*
 * Builds the style sheet texts the GUI is themed with. One text is the built-in theme, followed by
 * a root rule when a default font family is given; the other is a list of imports, one for each
 * theme id that is not nil. The family name passes through the string escaper first, so a quote or
 * control character in it can't end the CSS string early.
 */
#include "GameGui/Theme.h"

namespace gamegui
{
    void AppendCssString(core::WideString& out, core::StringView text)
    {
        // Bytes from 0x80 up are copied as they are, so UTF-8 sequences stay whole.
        static constexpr char kHex[] = "0123456789abcdef";
        out.AppendChar('"');
        for (usize i = 0; i < text.Size(); ++i)
        {
            const u8 byte = static_cast<u8>(text.Data()[i]);
            if (byte == '"' || byte == '\\')
            {
                out.AppendChar('\\');
                out.AppendChar(static_cast<char>(byte));
            }
            else if (byte < 0x20 || byte == 0x7F)
            {
                // The blank ends the escape, so a hex digit after it stays a character of its own.
                out.AppendChar('\\');
                // A leading zero digit is dropped: 0x0A becomes \a and a blank, 0x1F becomes \1f
                // and a blank.
                if (byte >= 0x10)
                    out.AppendChar(kHex[byte >> 4]);
                out.AppendChar(kHex[byte & 15]);
                out.AppendChar(' ');
            }
            else
                out.AppendChar(static_cast<char>(byte));
        }
        out.AppendChar('"');
    }

    core::WideString ThemeSheetText(core::StringView defaultFamily, core::Allocator* allocator)
    {
        core::WideString text(BuiltinThemeText(), allocator);
        if (defaultFamily.IsEmpty())
            return text;
        // The rule follows the built-in text because the later of two equally specific CSS rules
        // wins.
        text.Append("\n:root { font-family: ");
        AppendCssString(text, defaultFamily);
        text.Append("; font-size: var(--font-body); }\n");
        return text;
    }

    core::WideString UserSheetText(core::Span<const core::Guid> themeIds, core::Allocator* allocator)
    {
        core::WideString text(allocator);
        char guid[core::Guid::kTextLength + 1];
        for (const core::Guid& id : themeIds)
        {
            // A nil id names no theme; the others keep their order, which decides which import
            // wins.
            if (id.IsNil())
                continue;
            core::Guid::ToString(id, guid);
            text.Append("@import \"{");
            text.Append(core::StringView(guid, core::Guid::kTextLength));
            text.Append("}\";\n");
        }
        return text;
    }
} // namespace gamegui
