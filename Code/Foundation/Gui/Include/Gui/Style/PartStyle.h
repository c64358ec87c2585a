#pragma once
// The style of a named part of a widget (a scroll bar thumb, a slider track) from the part's
// declarations: a box decoration, an opacity, flags saying which box aspects a sheet gave, and the
// colour and size a part's drawing may read, each with its flag (the record is the node's
// PartStyle).

#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"

namespace vg
{
    class ImageSourceCache;
}

namespace gui
{
    // The part style of a part's declarations (resolved on a copy when they are raw text); the
    // given flags test whether a declaration exists, the values need a parsed value of their kind.
    // Percentage radii refer to the widget's laid-out size.
    PartStyle BuildPartStyle(const Node& widget, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                             const LengthContext& context);

    // Builds the part style of the part's declarations and stores it in the widget under the part's
    // name (UINode::SetPartStyle: replaces or appends, notifies the widget, invalidates layout).
    void ApplyPartStyle(UINode& widget, core::StringView part, const StyleDeclarationList& declarations,
                        vg::ImageSourceCache* images, const LengthContext& context);
} // namespace gui
