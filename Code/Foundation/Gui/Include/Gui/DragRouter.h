#pragma once
// Routes a drag across the surfaces of a Gui: which surface lies under a position of the tree a
// drag started in, and which tree (and where in it) a surface shows.

#include "Gui/GuiTypes.h"

namespace gui
{
    class GuiContext;

    class DragRouter
    {
    public:
        virtual ~DragRouter() = default;
        // Whether a surface other than the dragging tree's own lies under position (the dragging
        // context's coordinates); surface receives the router's value for it.
        virtual bool SurfaceAt(GuiContext* from, Float2 position, Float2* surface) = 0;
        // The context that surface shows and the position in it; null when it shows no GUI tree.
        virtual GuiContext* MapSurface(Float2 surface, Float2* local) = 0;
    };
} // namespace gui
