#pragma once
// MarkupSource: where a Gui finds markup documents by name (screens pushed by name, for one). The
// host installs one; the Gui does not own it.

#include "Core/Text/String.h"

namespace gui
{
    class MarkupSource
    {
    public:
        virtual ~MarkupSource() = default;
        // Fills out with the markup text the name stands for; false, leaving out as it was, when
        // nothing is found.
        virtual bool FindMarkup(core::StringView name, core::WideString& out) = 0;
    };
} // namespace gui
