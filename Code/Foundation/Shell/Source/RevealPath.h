#pragma once
// What the file browser is asked to show for a path.

#include "Core/Text/String.h"

namespace shell::detail
{
    // The absolute folder to reveal: a relative path is taken from the working directory, and a
    // file gives its folder, so that the browser shows the file rather than opening it.
    core::WideString RevealTarget(core::StringView path);
} // namespace shell::detail
