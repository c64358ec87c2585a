/*
 * Arranges its children either over its own full size or as a fixed reference-sized area that is
 * scaled uniformly and centred. Configure stores the settings and asks for a new measure when the
 * scaling inputs change; Layout then derives one scale and one rectangle and applies both to the
 * children.
 */
#include "GameGui/CanvasElement.h"

#include <cmath>

namespace gamegui
{
    CanvasElement::CanvasElement() { SetTag("canvas"); }

    void CanvasElement::Configure(i32 order, GuiScalerMode scalerMode, core::Float2 referenceResolution)
    {
        // Stored before the early return, so a change of order alone is kept without invalidating
        // the measure.
        m_order = order;
        if (scalerMode == m_scalerMode && referenceResolution.x == m_referenceResolution.x &&
            referenceResolution.y == m_referenceResolution.y)
            return;
        m_scalerMode = scalerMode;
        m_referenceResolution = referenceResolution;
        InvalidateMeasure();
    }

    void CanvasElement::Layout()
    {
        const core::Float2 size = GetSize();
        f32 scale = 1.0f;
        gui::Rect child{0.0f, 0.0f, size.x, size.y};
        const core::Float2 reference = m_referenceResolution;
        // A zero or negative extent on either side skips this block, which avoids dividing by zero
        // and leaves scale 1 with the full-size rectangle.
        if (m_scalerMode == GuiScalerMode::ReferenceResolution && reference.x > 0.0f && reference.y > 0.0f && size.x > 0.0f &&
            size.y > 0.0f)
        {
            // The smaller ratio makes the whole reference area fit. A size of 1920x1200 with a
            // reference of 1280x720 gives min(1.5, 1.667) = 1.5.
            scale = std::fmin(size.x / reference.x, size.y / reference.y);
            // std::round rounds halves away from zero.
            const f32 x0 = std::round((size.x - scale * reference.x) * 0.5f);
            // Half of the leftover space goes before the content, rounded to a whole unit. In the
            // same example y0 is (1200 - 1080) / 2 = 60 and x0 is 0.
            const f32 y0 = std::round((size.y - scale * reference.y) * 0.5f);
            // Width and height stay in reference units because the node's scale enlarges them;
            // multiplying them here as well would apply the scale twice.
            child = gui::Rect{x0, y0, reference.x, reference.y};
        }
        for (u64 i = 0; i < GetChildCount(); ++i)
        {
            gui::Node* node = GetChild(i);
            if (node == nullptr)
                continue;
            // Scaling from the top left corner keeps the child's corner at x0, y0. Origin and
            // scale are written in both modes, so a node scaled earlier returns to 1 when the mode
            // changes.
            node->SetScaleOrigin({0.0f, 0.0f});
            node->SetScale({scale, scale});
            node->Arrange(child);
        }
    }
} // namespace gamegui
