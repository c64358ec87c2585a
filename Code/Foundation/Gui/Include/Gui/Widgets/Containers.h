#pragma once
// The container and decoration widgets: panels, scroll views, images, separators, spacers,
// expanders and splitters. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A plain container.
    class Panel : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Panel, "rtti::gui")
        Panel();
    };

    // A container that scrolls its content.
    class ScrollView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ScrollView, "rtti::gui")
        ScrollView();
    };

    // An image.
    class Image : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Image, "rtti::gui")
        Image();
    };

    // A dividing line.
    class Separator : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Separator, "rtti::gui")
        Separator();
    };

    // Empty space.
    class Spacer : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Spacer, "rtti::gui")
        Spacer();
    };

    // A header that shows or hides its content.
    class Expander : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Expander, "rtti::gui")
        Expander();
    };

    // Panes with draggable handles between them.
    class Splitter : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Splitter, "rtti::gui")
        Splitter();
    };

    // The handle between two panes of a splitter.
    class SplitterHandle : public UIWidget
    {
        CORE_REFLECTED_OBJECT(SplitterHandle, "rtti::gui")
    };
} // namespace gui
