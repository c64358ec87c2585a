#pragma once
// The text style the style system computes for a node from its declarations: colour, font
// (handle, requested family with its fallbacks, weight, style, size), alignment, wrapping, line
// height and letter spacing. Text properties inherit from the parent's text style; a property
// without a usable declaration takes the parent's value, or the node's baseline when it has no
// parent text style or the declaration says "initial".

#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "Fonts/FontSet.h"
#include "Gui/GuiTypes.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"

namespace gui
{
    class Node;

    // The node text style record with the fallback families of the family list.
    struct StyleTextStyle
    {
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        fonts::FontHandle* font = nullptr;
        core::WideString fontName;
        // The family the font was requested with, its weight and style (0 normal, 1 italic).
        fonts::FontDescription fontDescription;
        // The families after the chosen one, joined by ", ".
        core::WideString fallbackFamilies;
        // Pixels; 0: not set.
        f32 fontSize = 0.0f;
        // 0 left, 1 center, 2 right, 3 start, 4 end.
        u32 horizontalAlignment = 3;
        // 0 top, 1 middle, 2 bottom.
        u32 verticalAlignment = 0;
        // 0 normal, 1 nowrap, 2 pre, 3 pre-wrap.
        u8 whiteSpace = 1;
        // 0 normal; pixels, or a factor of the font size when lineHeightIsFactor is set.
        f32 lineHeight = 0.0f;
        bool lineHeightIsFactor = false;
        f32 letterSpacing = 0.0f;
        // 0 normal, 1 break inside words.
        u8 overflowWrap = 0;
    };

    // The first name of a family list, the first family the font set knows (every entry when
    // there is no font set) and the names after it joined by ", ".
    struct FontFamilyChoice
    {
        core::WideString first;
        core::WideString chosen;
        core::WideString fallback;
    };
    FontFamilyChoice ResolveFontFamilyList(core::StringView text, fonts::FontSet* fonts);

    // The node's new text style: current is what it has now, baseline its unstyled defaults,
    // parent the parent's text style (null without a parent text style). Properties whose bits are
    // locally set on the node keep current's values.
    StyleTextStyle ComputeTextStyle(const StyleDeclarationList& declarations, const Node& node,
                                    const StyleTextStyle& current, const StyleTextStyle& baseline,
                                    const StyleTextStyle* parent, fonts::FontSet* fonts, const LengthContext& context);
} // namespace gui
