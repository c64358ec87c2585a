#pragma once
// UTF-8 encoding shared by the document model and the parser.

#include "Core/Base.h"

namespace xml
{
    // Writes a code point as UTF-8 (one to four bytes) at `out`; the number of bytes written.
    usize EncodeUtf8(char* out, u32 codePoint);
} // namespace xml
