#pragma once
// The font file check that runs before the TrueType parser sees new bytes. The parser trusts
// every offset and count in the file, so everything it reads is proven in bounds here first.

#include "Core/Containers/Span.h"
#include "Core/Result.h"

namespace fonts
{
    // Checks the first font of the file; writes where its table directory starts. Ok, or
    // InvalidArgument for anything damaged, truncated or unsupported (CFF outlines included).
    core::ErrorCode CheckFontData(core::Span<const u8> bytes, u32& fontOffset);
} // namespace fonts
