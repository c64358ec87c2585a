#pragma once
// The backend, its adapters and window surfaces.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "Rhi/WebGpu/WebGpuBackend.h"
#include "WebGpuProcs.h"

namespace rhi::webgpu
{
    class WebGpuAdapter;

    // The adapter's type as the interface names it (discrete GPU 1 -> 0, integrated 2 -> 1, CPU 3 -> 2, else 3).
    AdapterType FromWGPUAdapterType(WGPUAdapterType type);
    // "discrete", "integrated", "cpu" or "unknown".
    const char* AdapterTypeName(AdapterType type);
    // "d3d12", "metal", "vulkan", "gl" or "?".
    const char* BackendTypeName(WGPUBackendType type);
    // Reads an adapter choice: true with the index when every character is a digit and the number is
    // below `count`.
    bool ParseAdapterChoice(StringView text, usize count, usize* index);

    class WebGpuBackend final : public Backend
    {
    public:
        explicit WebGpuBackend(core::Allocator* allocator) : m_allocator(allocator) {}
        ~WebGpuBackend() override = default;

        Span<Adapter* const> enumerateAdapters() override;
        ErrorCode createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind) override;
        void destroy() override;

        // Loads the library, makes the instance (with the SPIR-V feature when the library has it) and
        // lists the adapters.
        ErrorCode Init(StringView libraryPath);
        // Makes the instance and lists the adapters over an already filled table (tests fill it from a fake).
        ErrorCode InitLoaded();

        core::Allocator* allocator() const { return m_allocator; }
        WebGpuProcs& procs() { return m_procs; }
        WGPUInstance instance() const { return m_instance; }

        // Device-lost links of requests that failed: the library may still call back with them, so they
        // stay here until that call came or the instance is released.
        void KeepLostLink(void* link);
        void ForgetLostLink(void* link);

    private:
        void ListAdapters();
        void FreeLostLinks();

        core::Allocator* m_allocator;
        WebGpuProcs m_procs;
        WGPUInstance m_instance = nullptr;
        core::Array<Adapter*> m_adapters;
        core::Array<void*> m_lostLinks;
    };

    class WebGpuAdapter final : public Adapter
    {
    public:
        WebGpuAdapter(WebGpuBackend* backend, WGPUAdapter adapter)
            : m_backend(backend), m_procs(&backend->procs()), m_instance(backend->instance()), m_adapter(adapter),
              m_allocator(backend->allocator())
        {
        }

        void getInfo(AdapterInfo& out) override;
        ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) override;

        // The library backend the adapter runs on (4 Direct3D 12, 6 Vulkan, ...).
        WGPUBackendType BackendType();
        WGPUAdapter handle() const { return m_adapter; }

    private:
        WebGpuBackend* m_backend;
        WebGpuProcs* m_procs;
        WGPUInstance m_instance;
        WGPUAdapter m_adapter;
        core::Allocator* m_allocator;
    };

    class WebGpuSurface final : public Surface
    {
    public:
        WebGpuSurface(WebGpuProcs* procs, WGPUSurface surface) : m_procs(procs), m_surface(surface) {}
        // Releases the library surface once.
        void Release();
        WGPUSurface handle() const { return m_surface; }

    private:
        WebGpuProcs* m_procs;
        WGPUSurface m_surface;
    };
} // namespace rhi::webgpu
