#pragma once
// Small text helpers shared by the style parsers.

#include "Core/Text/String.h"

namespace gui::styletext
{
    using core::StringView;

    // A space or one of \t through \r.
    inline bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
    inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    // Letters, digits, '-' and '_'.
    inline bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '_'; }
    inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    inline bool StartsWith(StringView text, StringView prefix)
    {
        return text.Size() >= prefix.Size() && text.SubStr(0, prefix.Size()) == prefix;
    }
    // The text after the first n bytes.
    inline StringView Tail(StringView text, usize n) { return StringView(text.Data() + n, text.Size() - n); }
    // The text without its last n bytes.
    inline StringView DropLast(StringView text, usize n) { return StringView(text.Data(), text.Size() - n); }
    inline StringView Slice(StringView text, usize begin, usize end)
    {
        return StringView(text.Data() + begin, end - begin);
    }
    // One pair of matching quotes (double or single) removed from a text of two or more bytes.
    inline StringView Unquote(StringView text)
    {
        if (text.Size() >= 2)
        {
            char first = text.Data()[0];
            if ((first == '"' || first == '\'') && text.Data()[text.Size() - 1] == first)
                return Slice(text, 1, text.Size() - 1);
        }
        return text;
    }
} // namespace gui::styletext
