#pragma once
// The box decoration of a node: what node code reads of it (background, borders, radii, shadows,
// blur, layer effect, outer-effect extent, backdrop). The painter behind the canvas draws it.

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Gui/GuiTypes.h"

namespace gui
{
    // One box shadow.
    struct BoxShadow
    {
        Float2 offset;
        f32 blur = 0.0f;
        f32 spread = 0.0f;
        core::Color color;
        bool inset = false;
    };

    // Background, borders, radii, shadows, blur and effects of a node's box.
    struct BoxStyle
    {
        BoxStyle() = default;
        // A box with a background colour and four corner radii; everything else default.
        BoxStyle(const core::Color& background_, f32 topLeft, f32 topRight, f32 bottomRight, f32 bottomLeft)
            : background(background_), radii{topLeft, topRight, bottomRight, bottomLeft}
        {
        }

        core::Color background{0.0f, 0.0f, 0.0f, 0.0f};
        u32 backgroundLayers = 0; // count of image or gradient layers over the colour
        Insets borderWidths;
        core::Color borderColor{0.0f, 0.0f, 0.0f, 0.0f};
        f32 radii[4] = {0, 0, 0, 0}; // top-left, top-right, bottom-right, bottom-left
        core::Array<BoxShadow> shadows;
        f32 blur = 0.0f; // filter blur radius
        u8 layerEffect = 0; // 0 none
        f32 outerEffectExtent = 0.0f; // how far the outer effect reaches beyond the box
        bool backdrop = false; // filters what is already drawn behind the box

        // Paints something by itself: a visible background, background layers or a visible border.
        bool HasVisibleBox() const;
        // All four radii zero.
        bool HasSquareCorners() const { return radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0; }
    };
} // namespace gui
