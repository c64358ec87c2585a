#pragma once
// The Vulkan backend's entry point. Nothing of the Vulkan API appears here: the loader is opened
// at run time and every Vulkan object stays inside the backend.

#include "Rhi/GraphicsDevice.h"

namespace rhi::vulkan
{
    // Makes an initialised Vulkan backend from `allocator` (validation from the options): Ok with it in
    // `out`; OutOfMemory when it cannot be allocated; Unknown (and null) when the instance cannot be made.
    ErrorCode CreateBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator);
} // namespace rhi::vulkan
