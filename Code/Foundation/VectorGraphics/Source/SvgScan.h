#pragma once
// Character classes shared by the SVG attribute readers and the loader.

#include "VectorGraphics/Svg.h"

namespace vg::svg
{
    inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    // Space, tab, LF and CR.
    inline bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    inline bool IsNumberStart(char c) { return IsDigit(c) || c == '+' || c == '-' || c == '.'; }
    // ASCII case-insensitive equality.
    bool EqualsIgnoreCase(core::StringView a, core::StringView b);
} // namespace vg::svg
