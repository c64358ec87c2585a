#pragma once
// Bidirectional levels through FriBidi, with or without the plain-prose shortcut.

#include "Fonts/TextShaper.h"

namespace fonts
{
    // Levels of one paragraph; `allowPlainPath` lets paragraphs of strong letters and plain
    // neutrals skip the library (same levels, much faster). True when the shortcut was taken.
    bool ComputeLevelsWithFriBidi(core::Span<const u32> codepoints, u8 direction, bool allowPlainPath, BidiLevels& out);
} // namespace fonts
