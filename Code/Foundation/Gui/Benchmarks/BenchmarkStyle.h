#pragma once

// What the GUI benchmarks share to set up their screens.

#include "Gui/Node.h"

namespace guibench
{
    // Sets fields of a node's computed style as a style pass would, without making them local.
    template <class F>
    void Style(gui::Node* n, F&& change)
    {
        gui::ScopedStyleApply apply(n);
        gui::ComputedStyle s = *n->GetComputedStyle();
        change(s);
        n->SetComputedStyle(s);
    }
} // namespace guibench
