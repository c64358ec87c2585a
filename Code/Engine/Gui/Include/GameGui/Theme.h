#pragma once
// The texts of the two engine-wide style sheets: the theme sheet (the built-in dark theme with
// its light, more-contrast and reduced-motion blocks, then a root font rule for the active font
// set) and the user sheet (one import line per project theme).

#include "Core/Containers/Span.h"
#include "Core/Math/Guid.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"

namespace gamegui
{
    // The built-in theme text, compiled into the program (ASCII, begins with a newline).
    core::StringView BuiltinThemeText();

    // Appends text as one double-quoted CSS string: '"' and '\' get a backslash, control bytes
    // (below 0x20 and 0x7F) a hex escape ended by a blank, so no text can close the string.
    void AppendCssString(core::WideString& out, core::StringView text);

    // The theme sheet's text in the allocator: the built-in text, then, when the family is not
    // empty, ":root { font-family: <family as a CSS string>; font-size: var(--font-body); }".
    core::WideString ThemeSheetText(core::StringView defaultFamily, core::Allocator* allocator);

    // The user sheet's text in the allocator: "@import \"{<guid>}\";" and a newline per id, in
    // order; nil ids are skipped.
    core::WideString UserSheetText(core::Span<const core::Guid> themeIds, core::Allocator* allocator);
} // namespace gamegui
