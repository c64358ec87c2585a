#include "GameGui/TouchGuide.h"

namespace gamegui
{
    TouchGuide::TouchGuide()
    {
        SetTag("touchguide");
        SetPointerEvents(false);
        gui::ScopedStyleApply apply(this);
        gui::ComputedStyle style = *GetComputedStyle();
        style.display = 2;
        SetComputedStyle(style);
        SetVisible(false);
    }
} // namespace gamegui
