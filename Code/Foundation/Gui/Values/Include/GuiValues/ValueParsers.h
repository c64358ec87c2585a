#pragma once
// The small parsers of style text: numbers, flags, lengths (with calc()) and colours. Pure
// functions over the caller's text; failure is an empty optional.

#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "GuiValues/StyleLength.h"

#include <optional>

namespace gui
{
    // A leading decimal number (no exponent); whatever follows it is ignored.
    std::optional<f32> ParseNumber(core::StringView text);
    // The whole text (blanks around it aside) as a double, exponents allowed.
    std::optional<f64> ParseDouble(core::StringView text);
    // "true", "1", "yes" / "false", "0", "no", case-sensitive.
    std::optional<bool> ParseBool(core::StringView text);
    // A number with an optional unit (px, em, rem, vw, vh, %), or a calc() expression.
    std::optional<CssLength> ParseLength(core::StringView text);
    // A colour: #rgb, #rrggbb, #rrggbbaa, rgb()/rgba(), hsl()/hsla(), color-mix() or a name.
    std::optional<core::Color> ParseColor(core::StringView text);
    // Splits hsl() arguments at commas, or at spaces and slashes; at most four; returns the count.
    u32 SplitColorArguments(core::StringView inner, core::StringView (&out)[4]);
} // namespace gui
