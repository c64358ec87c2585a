#pragma once
// The display texts of input bindings: the one vocabulary prompts, the input system's describe
// and anything else that names a binding use. Fixed English texts, not localised.

#include "Core/Text/String.h"
#include "Input/InputMap.h"

namespace gamegui
{
    // The input kind a binding belongs to: 2 pad (pad buttons, axes, sticks), 0 pointer (touch
    // regions and sticks), 1 keyboard for every other source (mouse bindings count as keyboard).
    u8 BindingInputKind(const input::InputBinding& binding);
    // "keyboard" for 1, "pad" for 2, "pointer" for every other value.
    core::StringView GetInputKindName(u8 kind);

    // "A".."Z", "0".."9", "F1".."F24", the named keys, else "Key#" and the code.
    core::WideString GetKeyDisplayName(u32 code);
    // "Pad South" for 0 to "Pad Misc" for 20, else "Pad Button".
    core::WideString GetPadButtonDisplayName(u32 code);
    // The text of one binding by its source; "?" for a source outside the list.
    core::WideString GetBindingDisplayName(const input::InputBinding& binding);
    // The display name with ASCII capitals lowered and blanks turned into "-" ("pad-south").
    core::WideString GetBindingStyleName(const input::InputBinding& binding);
    // The same rule applied to a display text.
    core::WideString BindingStyleNameOf(core::StringView displayName);
} // namespace gamegui
