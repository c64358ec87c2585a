#pragma once
// The WebGPU backend's entry point. The WebGPU library is opened at run time; nothing of it appears here.

#include "Core/Memory/Allocator.h"
#include "Rhi/Interfaces.h"

namespace rhi::webgpu
{
    // Loads the WebGPU library (`libraryPath` first when not empty, then the usual places), makes an
    // instance and lists its adapters; the backend comes from `allocator` and is the caller's until
    // destroy(). NotFound without a library, NotSupported when it lacks an entry point, Unknown when it
    // makes no instance, OutOfMemory when the backend cannot be allocated.
    ErrorCode CreateBackend(StringView libraryPath, Backend** out, core::Allocator* allocator);
    // True when the usual places hold a WebGPU library with every entry point (opened to see,
    // then closed again).
    bool IsLibraryAvailable();
} // namespace rhi::webgpu
