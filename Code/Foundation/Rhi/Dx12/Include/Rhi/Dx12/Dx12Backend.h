#pragma once
// The Direct3D 12 backend's entry points. Nothing of Direct3D appears here: the system libraries
// are opened at run time and every Direct3D object stays inside the backend.

#include "Rhi/GraphicsDevice.h"

namespace rhi::dx12
{
    // Makes an initialised Direct3D 12 backend over DXGI from `allocator` (debug layer from the options'
    // validation flag): Ok with it in `out`; OutOfMemory when it cannot be allocated; Unknown (and null)
    // when DXGI is missing, as on every system without it.
    ErrorCode CreateDxBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator);

    // The same backend with one adapter over vkd3d (Direct3D 12 over Vulkan) in place of DXGI's, for tests
    // and tools: Ok, OutOfMemory, or Unknown when libvkd3d cannot make a device.
    ErrorCode CreateVkd3dBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator);
} // namespace rhi::dx12
