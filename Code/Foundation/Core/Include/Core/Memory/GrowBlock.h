#pragma once
// Growing a block where its allocator can, its bytes kept: a block of the process heap grows by
// the C runtime's reallocation, which extends it where it stands or, for a large block, maps its
// pages at a new address without copying them, so growing a big block costs its new bytes alone.

#include "Core/Memory/Allocator.h"

namespace core
{
    // `block` (allocated from `allocator` with `alignment`) grown to `size` bytes, its bytes kept,
    // possibly at a new address (the old one then invalid). Null when the allocator cannot grow
    // blocks (only the process heap, `DefaultAllocator`, can, and for alignments every block of
    // the C heap has) or the room could not be had: the block is then unchanged and still held.
    void* GrowBlock(Allocator* allocator, void* block, usize size, usize alignment);
} // namespace core
