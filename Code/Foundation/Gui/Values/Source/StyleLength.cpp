/*
 * Turns a CSS length into a plain number, scaling relative units by the context's sizes and
 * percentages by the caller's base; text is parsed first and then takes the same path.
 */
#include "GuiValues/StyleLength.h"

#include "GuiValues/ValueParsers.h"

namespace gui
{
    f32 ResolveLength(const CssLength& length, const LengthContext& context, f32 base)
    {
        switch (static_cast<LengthUnit>(length.unit))
        {
        case LengthUnit::Em:
            return length.value * context.fontSize;
        case LengthUnit::Rem:
            return length.value * context.rootFontSize;
        case LengthUnit::Vw:
            return context.viewportWidth * length.value / 100.0f;
        case LengthUnit::Vh:
            return context.viewportHeight * length.value / 100.0f;
        case LengthUnit::Percent:
            return base * length.value / 100.0f;
        case LengthUnit::Calc:
        {
            // Calc keeps one coefficient per unit, so calc(100% - 20px) on a base of 300 gives -20
            // + 300 = 280. Zero terms are skipped, so an infinite size cannot turn the sum into
            // NaN through 0 * infinity.
            f32 sum = 0.0f;
            if (length.px != 0.0f)
                sum += length.px;
            if (length.em != 0.0f)
                sum += length.em * context.fontSize;
            if (length.rem != 0.0f)
                sum += length.rem * context.rootFontSize;
            if (length.vw != 0.0f)
                sum += context.viewportWidth * length.vw / 100.0f;
            if (length.vh != 0.0f)
                sum += context.viewportHeight * length.vh / 100.0f;
            if (length.percent != 0.0f)
                sum += base * length.percent / 100.0f;
            return sum;
        }
        // Pixels, and unit numbers with no case here, come back unscaled.
        default:
            return length.value;
        }
    }

    std::optional<f32> ResolveLengthText(core::StringView text, const LengthContext& context, f32 base)
    {
        std::optional<CssLength> length = ParseLength(text);
        if (!length)
            return std::nullopt;
        return ResolveLength(*length, context, base);
    }
} // namespace gui
