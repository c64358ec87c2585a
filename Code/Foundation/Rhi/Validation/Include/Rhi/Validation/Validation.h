#pragma once
// The validation layer: a decorator around any backend that checks calls and tracks live objects.

#include "Core/Memory/Allocator.h"

namespace rhi
{
    class Backend;

    // Wraps `inner` (owned by the wrapper from then on); wrappers come from `allocator`. Null when
    // `inner` is null (reported) or the wrapper cannot be allocated (the inner backend is left as it was).
    Backend* CreateValidatedBackend(Backend* inner, core::Allocator* allocator);
} // namespace rhi
