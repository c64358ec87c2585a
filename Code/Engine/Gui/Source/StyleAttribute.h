#pragma once
// A style property the engine's own widgets set in code, as the markup loader sets one written
// inline: kept as the attribute and declared on the node, so that the cascade applies it.

#include "Gui/Node.h"

namespace gamegui
{
    // A value the node already declares leaves its style alone (widgets that set theirs every
    // frame restyle only when a value changes).
    inline void SetStyleAttribute(gui::UINode& node, core::StringView name, core::StringView value)
    {
        for (const gui::InlineDeclaration& declaration : node.GetInlineDeclarations())
            if (declaration.name.View() == name && declaration.value.View() == value)
                return;
        node.SetAttribute(name, value);
        node.SetInlineDeclaration(name, value);
    }
} // namespace gamegui
