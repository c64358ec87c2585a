#pragma once
// Style lengths with their units and their resolution to pixels.

#include "Core/Base.h"
#include "Core/Text/String.h"

#include <optional>

namespace gui
{
    // Units of a style length; the value is the stored unit code.
    enum class LengthUnit : i32
    {
        Px = 0,
        Em = 1,
        Rem = 2,
        Vw = 3,
        Vh = 4,
        Percent = 5,
        Calc = 6,
    };

    // A written length: a value with its unit; a calc length is the sum of its six components.
    struct CssLength
    {
        f32 value = 0.0f;
        i32 unit = 0;
        f32 px = 0.0f;
        f32 em = 0.0f;
        f32 rem = 0.0f;
        f32 vw = 0.0f;
        f32 vh = 0.0f;
        f32 percent = 0.0f;
    };

    // What relative units resolve against.
    struct LengthContext
    {
        f32 rootFontSize = 0.0f;
        f32 fontSize = 0.0f;
        f32 viewportWidth = 0.0f;
        f32 viewportHeight = 0.0f;
        f32 boxWidth = 0.0f;
        f32 boxHeight = 0.0f;
    };

    // Pixels of a length; percentages are of `base`. Units outside 0..6 count as pixels.
    f32 ResolveLength(const CssLength& length, const LengthContext& context, f32 base);
    // ParseLength then ResolveLength; empty when the text is no length.
    std::optional<f32> ResolveLengthText(core::StringView text, const LengthContext& context, f32 base);
} // namespace gui
