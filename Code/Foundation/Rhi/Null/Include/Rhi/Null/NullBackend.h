#pragma once
// The null backend: every object exists and every creation succeeds, no command does any work,
// and the device statistics are kept as a real backend keeps them. For headless runs. Its one
// adapter reports the limits it was made with, and its devices hold textures to them as a driver
// would, so code run on it meets the refusals it would meet on a GPU. Pipelines created while
// deferral is on are made only when it is turned off: until then their draws are left out and
// counted, as on a driver still making them.

#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Rhi/GraphicsDevice.h"

namespace rhi
{
    class Backend;

    // Creates the null backend from `allocator` (initialised at once), its adapter reporting `limits`;
    // OutOfMemory and null when it cannot.
    ErrorCode CreateNullBackend(Backend** out, core::Allocator* allocator, const DeviceLimits& limits = DeviceLimits());
    // A graphics device on a new null backend (default allocator, default limits).
    core::Result<core::UniquePtr<GraphicsDevice>> CreateNullGraphicsDevice(u32 framesInFlight);
} // namespace rhi
