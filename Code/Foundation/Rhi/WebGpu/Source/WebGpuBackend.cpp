/*
 * Starts the WebGPU backend, lists its adapters in order of preference and makes window surfaces.
 * CreateBackend builds the object and runs Init, which loads the function table, creates the
 * instance and lists the adapters; a caller gets the backend only once all of that has worked.
 * Adapters and surfaces keep a pointer to the backend's function table, so they can be used only
 * while the backend lives. Teardown in destroy runs the other way: adapters, instance, kept
 * device-lost links, then the table, since each release call goes through it.
 */
#include "WebGpuBackend.h"
#include "Rhi/WebGpu/WebGpuBackend.h"

#include "Core/Platform/Platform.h"
#include "Rhi/AdapterOrder.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Messages.h"
#include "WebGpuDevice.h"

namespace rhi::webgpu
{
    // Types the switch does not name fall into Other, so a value added by a newer library still
    // maps to something valid.
    AdapterType FromWGPUAdapterType(WGPUAdapterType type)
    {
        switch (type)
        {
        case WGPUAdapterType_DiscreteGPU:
            return AdapterType::Discrete;
        case WGPUAdapterType_IntegratedGPU:
            return AdapterType::Integrated;
        case WGPUAdapterType_CPU:
            return AdapterType::Cpu;
        default:
            return AdapterType::Other;
        }
    }

    // Other has no case of its own and is logged as "unknown". The result is a string literal, so
    // it can go straight into a log format and is never freed.
    const char* AdapterTypeName(AdapterType type)
    {
        switch (type)
        {
        case AdapterType::Discrete:
            return "discrete";
        case AdapterType::Integrated:
            return "integrated";
        case AdapterType::Cpu:
            return "cpu";
        default:
            return "unknown";
        }
    }

    const char* BackendTypeName(WGPUBackendType type)
    {
        switch (type)
        {
        case WGPUBackendType_D3D12:
            return "d3d12";
        case WGPUBackendType_Metal:
            return "metal";
        case WGPUBackendType_Vulkan:
            return "vulkan";
        case WGPUBackendType_OpenGL:
        case WGPUBackendType_OpenGLES:
            return "gl";
        default:
            return "?";
        }
    }

    // Checks the bound after each digit, so a long digit string stops early instead of growing
    // until it wraps. With count 3, "2" gives 2, while "12" passes at 1 and fails at 12. Leading
    // zeros are accepted, signs and spaces are not, and a count of 0 rejects everything. On
    // failure *index is left untouched.
    bool ParseAdapterChoice(StringView text, usize count, usize* index)
    {
        if (text.IsEmpty())
            return false;
        usize value = 0;
        for (char c : text)
        {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<usize>(c - '0');
            if (value >= count)
                return false;
        }
        *index = value;
        return true;
    }

    // *out is null on every failure. The caller ends a successful backend with destroy(), which
    // also frees the object through the same allocator.
    ErrorCode CreateBackend(StringView libraryPath, Backend** out, core::Allocator* allocator)
    {
        *out = nullptr;
        WebGpuBackend* backend = NewObject<WebGpuBackend>(allocator, allocator);
        if (backend == nullptr)
            return ErrorCode::OutOfMemory;
        ErrorCode result = backend->Init(libraryPath);
        if (result != ErrorCode::Ok)
        {
            // Deletes the object directly instead of calling destroy(): no failing path of Init
            // leaves an instance or adapters behind, and InitLoaded has already unloaded the table
            // when it fails.
            DeleteObject(allocator, backend);
            return result;
        }
        backend->initialized = true;
        *out = backend;
        return ErrorCode::Ok;
    }

    // Does a real load into a temporary table and drops it again. No instance is made, so true
    // says nothing about whether an adapter will be found.
    bool IsLibraryAvailable()
    {
        WebGpuProcs procs;
        const bool available = procs.Load(StringView()) == ErrorCode::Ok;
        procs.Unload();
        return available;
    }

    ErrorCode WebGpuBackend::Init(StringView libraryPath)
    {
        ErrorCode loaded = m_procs.Load(libraryPath);
        if (loaded != ErrorCode::Ok)
            return loaded;
        return InitLoaded();
    }

    // Needs a filled m_procs. Finding no adapter is not an error: the result is still Ok and
    // enumerateAdapters then returns an empty span.
    ErrorCode WebGpuBackend::InitLoaded()
    {
        WGPUInstanceExtras extras{};
        extras.chain.sType = WGPUSType_InstanceExtras;
        extras.backends = WGPUInstanceBackend_Primary;
        const WGPUInstanceFeatureName spirv = WGPUInstanceFeatureName_ShaderSourceSPIRV;
        WGPUInstanceDescriptor descriptor{};
        descriptor.nextInChain = &extras.chain;
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = &spirv;
        m_instance = m_procs.wgpuCreateInstance(&descriptor);
        // Must be recorded before the retry below overwrites m_instance, because only the first
        // attempt asks for SPIR-V. An instance from the retry therefore leaves the flag false.
        m_procs.m_spirvInstance = m_instance != nullptr;
        if (m_instance == nullptr)
        {
            // Drops only the feature request; the extras chain with the backend selection stays in
            // place for the second attempt.
            descriptor.requiredFeatureCount = 0;
            descriptor.requiredFeatures = nullptr;
            m_instance = m_procs.wgpuCreateInstance(&descriptor);
        }
        if (m_instance == nullptr)
        {
            RhiLogError("WebGpuBackend: wgpuCreateInstance returned null");
            m_procs.Unload();
            return ErrorCode::Unknown;
        }
        ListAdapters();
        return ErrorCode::Ok;
    }

    // Works in two stages: wrap the handles in library order in `listed`, then fill m_adapters in
    // the order callers will see. Every entry of `listed` has to reach m_adapters, because
    // destroy() releases and deletes only what it finds there.
    void WebGpuBackend::ListAdapters()
    {
        // With a null output array the call only returns the count; the second call fills the
        // array.
        size_t count = m_procs.wgpuInstanceEnumerateAdapters(m_instance, nullptr, nullptr);
        if (count == 0)
            return;
        core::Array<WGPUAdapter> handles;
        handles.Resize(count, nullptr);
        size_t filled = m_procs.wgpuInstanceEnumerateAdapters(m_instance, nullptr, handles.Data());
        // The second call may return fewer adapters than the first announced. Cutting the array
        // keeps the null padding from being wrapped as adapters.
        if (filled < count)
            handles.Resize(filled);

        core::Array<WebGpuAdapter*> listed;
        for (WGPUAdapter handle : handles)
        {
            WebGpuAdapter* adapter = NewObject<WebGpuAdapter>(m_allocator, this, handle);
            if (adapter == nullptr)
            {
                // No wrapper exists to carry this handle to destroy(), so it is released here and
                // the remaining adapters are still listed.
                m_procs.wgpuAdapterRelease(handle);
                continue;
            }
            listed.PushBack(adapter);
        }
        // The logged number is the index into `listed`, the same one ENV_WEBGPU_ADAPTER is checked
        // against, so a user can copy it from the log.
        for (usize i = 0; i < listed.Size(); ++i)
        {
            AdapterInfo info = listed[i]->info();
            core::WideString name(StringView(info.name));
            RhiLogInfo("[webgpu] adapter %u: '%s' (%s, %s)", static_cast<u32>(i), name.CStr(),
                       AdapterTypeName(info.type), BackendTypeName(listed[i]->BackendType()));
        }

        char value[64];
        usize length = platform::GetEnvironment("ENV_WEBGPU_ADAPTER", value, sizeof(value));
        bool set = length > 0;
        usize chosen = 0;
        // The length test comes before the view is built, so a value that does not fit the 64-byte
        // buffer is rejected and the view never reaches past it.
        bool valid = set && length < sizeof(value) && ParseAdapterChoice(StringView(value, length), listed.Size(), &chosen);
        if (valid)
        {
            // The chosen adapter leads; the others keep the library's order behind it. The type sort
            // orders only the default list, so the device is made on the adapter that was asked for.
            m_adapters.PushBack(listed[chosen]);
            for (usize i = 0; i < listed.Size(); ++i)
                if (i != chosen)
                    m_adapters.PushBack(listed[i]);
            RhiLogInfo("[webgpu] ENV_WEBGPU_ADAPTER=%u", static_cast<u32>(chosen));
            return;
        }
        if (set)
            RhiLogError("[webgpu] ENV_WEBGPU_ADAPTER is not a valid index into the list above - using the default order");

        const WGPUBackendType backendClasses[2] = {WGPUBackendType_D3D12, WGPUBackendType_Vulkan};
        const AdapterType typeClasses[4] = {AdapterType::Discrete, AdapterType::Integrated, AdapterType::Other,
                                            AdapterType::Cpu};
        // Both properties are read once per adapter, since each BackendType() call queries the
        // library and the loops below compare them many times.
        core::Array<WGPUBackendType> backends;
        core::Array<AdapterType> types;
        for (WebGpuAdapter* adapter : listed)
        {
            backends.PushBack(adapter->BackendType());
            types.PushBack(adapter->info().type);
        }
        // Each pass picks one backend and type pair: D3D12 first, then Vulkan, then the rest, and
        // within each discrete, integrated, other, CPU. A discrete Vulkan adapter, for example, is
        // added at backendClass 1 in the first type pass. An adapter matches exactly one pair, so
        // it is added once.
        for (u32 backendClass = 0; backendClass < 3; ++backendClass)
            for (AdapterType typeClass : typeClasses)
                for (usize i = 0; i < listed.Size(); ++i)
                {
                    u32 ofBackend = backends[i] == backendClasses[0] ? 0 : backends[i] == backendClasses[1] ? 1 : 2;
                    AdapterType type = types[i];
                    bool knownType = type == AdapterType::Discrete || type == AdapterType::Integrated ||
                                     type == AdapterType::Other || type == AdapterType::Cpu;
                    // A type outside the four known ones is taken in the CPU pass; without this it
                    // would match no pass and be lost from the list.
                    if (ofBackend == backendClass && (type == typeClass || (!knownType && typeClass == AdapterType::Cpu)))
                        m_adapters.PushBack(listed[i]);
                }
        // The type sort runs over the list already ordered by backend.
        SortAdaptersByType(m_adapters);
    }

    // The span points into m_adapters, which is filled during init and cleared by destroy(), so it
    // must not be kept beyond that.
    Span<Adapter* const> WebGpuBackend::enumerateAdapters() { return Span<Adapter* const>(m_adapters.Data(), m_adapters.Size()); }

    ErrorCode WebGpuBackend::createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind)
    {
        *out = nullptr;
        // All three source structs are declared outside the switch because the descriptor only
        // points to the chosen one, which must still exist when the surface is created.
        WGPUSurfaceSourceWindowsHWND win32{};
        WGPUSurfaceSourceXlibWindow xlib{};
        WGPUSurfaceSourceWaylandSurface wayland{};
        WGPUSurfaceDescriptor descriptor{};
        descriptor.label = WGPUStringView{nullptr, WGPU_STRLEN};
        switch (windowSystemKind)
        {
        case kWindowSystemWin32:
            win32.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
            win32.hwnd = windowHandle;
            descriptor.nextInChain = &win32.chain;
            break;
        case kWindowSystemWayland:
            wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
            wayland.display = secondHandle;
            wayland.surface = windowHandle;
            descriptor.nextInChain = &wayland.chain;
            break;
        default:
            // An unrecognised kind is treated as Xlib if it brings a second handle, which serves
            // as the display; without one it is NotSupported.
            if (windowSystemKind != kWindowSystemX11 && secondHandle == nullptr)
                return ErrorCode::NotSupported;
            xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
            xlib.display = secondHandle;
            // An X11 window is an integer id, carried here in the pointer's value and not as an
            // address.
            xlib.window = reinterpret_cast<uint64_t>(windowHandle);
            descriptor.nextInChain = &xlib.chain;
            break;
        }
        WGPUSurface surface = m_procs.wgpuInstanceCreateSurface(m_instance, &descriptor);
        if (surface == nullptr)
            return ErrorCode::Unknown;
        WebGpuSurface* made = NewObject<WebGpuSurface>(m_allocator, &m_procs, surface);
        if (made == nullptr)
        {
            // The wrapper would have owned the library surface, so without it the surface is
            // released here.
            m_procs.wgpuSurfaceRelease(surface);
            return ErrorCode::OutOfMemory;
        }
        *out = made;
        return ErrorCode::Ok;
    }

    // The backend takes ownership of the link and later frees it with m_allocator, so it must have
    // been allocated from there.
    void WebGpuBackend::KeepLostLink(void* link) { m_lostLinks.PushBack(link); }

    // Only a link found in the list is freed; an unknown pointer is left alone. The swap removal
    // changes the order, which does not matter because links are looked up by value.
    void WebGpuBackend::ForgetLostLink(void* link)
    {
        for (usize i = 0; i < m_lostLinks.Size(); ++i)
            if (m_lostLinks[i] == link)
            {
                m_lostLinks.RemoveAtSwap(i);
                m_allocator->Free(link);
                return;
            }
    }

    void WebGpuBackend::FreeLostLinks()
    {
        for (void* link : m_lostLinks)
            m_allocator->Free(link);
        m_lostLinks.Clear();
    }

    void WebGpuBackend::destroy()
    {
        for (Adapter* adapter : m_adapters)
        {
            // The cast holds because ListAdapters puts only WebGpuAdapter objects into m_adapters.
            WebGpuAdapter* own = static_cast<WebGpuAdapter*>(adapter);
            m_procs.wgpuAdapterRelease(own->handle());
            DeleteObject(m_allocator, own);
        }
        m_adapters.Clear();
        if (m_instance != nullptr)
            m_procs.wgpuInstanceRelease(m_instance);
        m_instance = nullptr;
        // Once the instance is gone no callback can come with a kept link.
        FreeLostLinks();
        m_procs.Unload();
        // Copied to a local because the member disappears with the object being deleted. Nothing
        // may touch the backend after this.
        core::Allocator* allocator = m_allocator;
        DeleteObject(allocator, this);
    }

    void WebGpuAdapter::getInfo(AdapterInfo& out)
    {
        WGPUAdapterInfo info{};
        info.vendor = info.architecture = info.device = info.description = WGPUStringView{nullptr, WGPU_STRLEN};
        m_procs->wgpuAdapterGetInfo(m_adapter, &info);
        PrintableText name = Printable(info.device);
        // The name is copied into out before wgpuAdapterInfoFreeMembers, since the strings in info
        // belong to the library and end there.
        out.name = core::WideString(StringView(name.data, static_cast<usize>(name.length)));
        out.vendorId = info.vendorID;
        out.deviceId = info.deviceID;
        out.type = FromWGPUAdapterType(info.adapterType);
        m_procs->wgpuAdapterInfoFreeMembers(info);

        WGPULimits limits;
        // All bits set is the value webgpu.h defines as an undefined limit, for both 32-bit and
        // 64-bit fields. The fill also turns nextInChain into a bad pointer, so it is reset before
        // the call.
        std::memset(&limits, 0xFF, sizeof(limits));
        limits.nextInChain = nullptr;
        // If the query fails, out.limits keeps the values the caller passed in.
        if (m_procs->wgpuAdapterGetLimits(m_adapter, &limits) == WGPUStatus_Success)
        {
            DeviceLimits& to = out.limits;
            to.maxBindGroups = limits.maxBindGroups;
            to.maxUniformBuffers = limits.maxSampledTexturesPerShaderStage;
            to.maxTextureDimension2D = limits.maxTextureDimension2D;
            to.maxTextureArrayLayers = limits.maxTextureArrayLayers;
            to.maxComputeWorkgroupSizeX = limits.maxComputeWorkgroupSizeX;
            to.maxComputeWorkgroupSizeY = limits.maxComputeWorkgroupSizeY;
            to.maxComputeWorkgroupSizeZ = limits.maxComputeWorkgroupSizeZ;
            to.maxComputeWorkgroupsPerDimension = limits.maxComputeWorkgroupsPerDimension;
            to.minUniformBufferOffsetAlignment = limits.minUniformBufferOffsetAlignment;
            to.minStorageBufferOffsetAlignment = limits.minStorageBufferOffsetAlignment;
            to.maxStorageBufferRange = limits.maxBufferSize;
        }

        WGPUSupportedFeatures features{};
        m_procs->wgpuAdapterGetFeatures(m_adapter, &features);
        // Flags are only ever switched on here; a feature the adapter lacks leaves its flag as it
        // came in.
        for (size_t i = 0; i < features.featureCount; ++i)
        {
            switch (features.features[i])
            {
            case WGPUFeatureName_DepthClipControl:
                out.limits.depthClamp = true;
                break;
            case WGPUFeatureName_TextureCompressionBC:
                out.limits.textureCompressionBC = true;
                break;
            case WGPUFeatureName_TextureCompressionASTC:
                out.limits.textureCompressionASTC = true;
                break;
            case WGPUFeatureName_TimestampQuery:
                out.limits.timestampQueries = true;
                break;
            default:
                break;
            }
        }
        m_procs->wgpuSupportedFeaturesFreeMembers(features);
        // Set without a query, as independent blending is not among the features checked above.
        out.limits.independentBlend = true;
    }

    // Asks the library on every call. The type is a plain enum value, so it stays valid after the
    // info's strings are freed.
    WGPUBackendType WebGpuAdapter::BackendType()
    {
        WGPUAdapterInfo info{};
        info.vendor = info.architecture = info.device = info.description = WGPUStringView{nullptr, WGPU_STRLEN};
        m_procs->wgpuAdapterGetInfo(m_adapter, &info);
        WGPUBackendType type = info.backendType;
        m_procs->wgpuAdapterInfoFreeMembers(info);
        return type;
    }

    // Clearing the handle makes a second call do nothing. The wrapper itself is not deleted, and
    // the backend's table must still be loaded.
    void WebGpuSurface::Release()
    {
        if (m_surface != nullptr)
            m_procs->wgpuSurfaceRelease(m_surface);
        m_surface = nullptr;
    }
} // namespace rhi::webgpu
