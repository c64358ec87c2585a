#pragma once
// The style of a named part of a widget (a scroll bar thumb, a slider track): a box decoration,
// an opacity, flags saying which box aspects a sheet gave, and the colour and size a part's
// drawing may read, each with its flag.

#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "Gui/BoxStyle.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"

namespace vg
{
    class ImageSourceCache;
}

namespace gui
{
    class Node;

    struct PartStyle
    {
        BoxStyle m_box;
        f32 m_opacity = 1.0f;
        bool m_hasBackground = false;
        bool m_hasBorder = false;
        bool m_hasBorderColor = false;
        bool m_hasRadius = false;
        bool m_hasShadow = false;
        core::Color m_color{0.0f, 0.0f, 0.0f, 1.0f};
        bool m_hasColor = false;
        f32 m_width = 0.0f;
        f32 m_height = 0.0f;
        bool m_hasWidth = false;
        bool m_hasHeight = false;
    };

    // The part style of a part's declarations (resolved on a copy when they are raw text); the
    // given flags test whether a declaration exists, the values need a parsed value of their kind.
    // Percentage radii refer to the widget's laid-out size.
    PartStyle BuildPartStyle(const Node& widget, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                             const LengthContext& context);
} // namespace gui
