#pragma once
// TouchGuide: the widget under every other layer of the main GUI root that shows where the input
// map's touch controls are. It starts hidden; the touch input it reacts to is not built yet.

#include "Gui/Node.h"

namespace gamegui
{
    class TouchGuide final : public gui::UIWidget
    {
    public:
        // Element tag "touchguide", a stack filling its parent, hidden, taking no pointer input.
        TouchGuide();
        ~TouchGuide() override = default;
    };
} // namespace gamegui
