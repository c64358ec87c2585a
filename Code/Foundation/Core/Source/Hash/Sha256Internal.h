#pragma once
// The two compression routines behind Sha256, exposed so that tests can check both on any machine.

#include "Core/Base.h"

namespace core::sha256
{
    // The plain C++ compression of `count` 64-byte blocks into the eight state words.
    void CompressPortable(u32* state, const u8* blocks, usize count);
    // True when this processor has the SHA instructions CompressAccelerated needs.
    bool HasAcceleration();
    // The same compression through the SHA instructions; call only when HasAcceleration.
    void CompressAccelerated(u32* state, const u8* blocks, usize count);
} // namespace core::sha256
