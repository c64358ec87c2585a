#pragma once
// The text style the style system computes for a node from its declarations: colour, font
// (handle, requested family with its fallbacks, weight, style, size), alignment, wrapping, line
// height and letter spacing. Text properties inherit from the parent's text style; a property
// without a usable declaration takes the parent's value, or the node's baseline when it has no
// parent text style or the declaration says "initial".

#include "Core/Text/String.h"
#include "Fonts/FontSet.h"
#include "Gui/GuiTypes.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"

namespace gui
{
    // The first name of a family list, the first family the font set knows (every entry when
    // there is no font set) and the names after it joined by ", ".
    struct FontFamilyChoice
    {
        core::WideString first;
        core::WideString chosen;
        core::WideString fallback;
    };
    FontFamilyChoice ResolveFontFamilyList(core::StringView text, fonts::FontSet* fonts);

    // The node's new text style (the text-style step of ApplyDeclarations, which installs it with
    // UINode::SetTextStyle): current is what it has now, baseline its unstyled defaults,
    // parent the parent's text style (null without a parent text style). Properties whose bits are
    // locally set on the node keep current's values.
    TextStyle ComputeTextStyle(const StyleDeclarationList& declarations, const Node& node, const TextStyle& current,
                               const TextStyle& baseline, const TextStyle* parent, fonts::FontSet* fonts,
                               const LengthContext& context);

    // What one ComputeTextStyle asked the font set: whether it looked a family name up, and the
    // one font it requested (family, size) with the handle it was given.
    struct TextStyleFontQuery
    {
        bool familyLookedUp = false;
        bool requested = false;
        core::WideString family;
        f32 size = 0.0f;
        fonts::FontHandle* answer = nullptr;
    };
    // ComputeTextStyle that also reports its font set questions into query (when not null).
    TextStyle ComputeTextStyle(const StyleDeclarationList& declarations, const Node& node, const TextStyle& current,
                               const TextStyle& baseline, const TextStyle* parent, fonts::FontSet* fonts,
                               const LengthContext& context, TextStyleFontQuery* query);
} // namespace gui
