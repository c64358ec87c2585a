#pragma once
// The painters of the GUI's debug overlays: labels, redraw flashes and the navigation, focus and
// hover overlays a root draws over its tree (SceneRoot::DrawRedrawFlashes, DrawNavigationDebug).

#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "Gui/GuiTypes.h"

namespace vg
{
    struct TextFont;
}

namespace gui
{
    class GuiCanvas;

    // A label 16 high and 7 per byte plus 8 wide on a dark box, above the rectangle when there is
    // room (its top at least 16), else at its top; nothing without a font or text.
    void DrawDebugLabel(GuiCanvas* canvas, const vg::TextFont* font, const Rect& r, core::StringView text,
                        const core::Color& color);
    // The opacity of a redraw flash of that age in seconds: 0.35 fading to 0 at half a second;
    // negative once it is gone.
    f32 RedrawFlashAlpha(f64 ageSeconds);
    // A navigation candidate's score as its label shows it: truncated to an integer, "~" and the
    // rest for the scores of 1,000,000 and more.
    core::WideString FormatNavScore(f32 score);
    // One device pixel in drawing units: 1 / max(0.01, scale).
    f32 HairlineWidth(f32 scale);
} // namespace gui
