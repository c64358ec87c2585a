#pragma once
// The clipboard text widgets cut, copy and paste through. The host installs one on a GuiContext;
// without one, paste is unavailable.

#include "Core/Text/String.h"

namespace gui
{
    class Clipboard
    {
    public:
        Clipboard() = default;
        Clipboard(const Clipboard&) = delete;
        Clipboard& operator=(const Clipboard&) = delete;
        virtual ~Clipboard() = default;

        virtual bool HasText() = 0;
        virtual void GetText(core::WideString* out) = 0;
        virtual void SetText(core::StringView text) = 0;
    };
} // namespace gui
