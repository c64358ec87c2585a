/*
 * Builds a Direct3D 12 backend, finds the adapters it can run on and reports what they can do.
 * Both Create functions end in MakeBackend, which allocates a DxBackend, runs the DXGI or the
 * vkd3d initialisation and destroys the object again on failure. With DXGI, candidates are
 * gathered, ranked by OrderDxgiAdapters as plain data and then turned into DxAdapter objects; with
 * vkd3d one adapter is made directly. m_adapters owns those objects, while m_adapterOrder lists
 * the same pointers in the order callers see. The debug layer is requested before the first device
 * is made, and an adapter is probed on first demand.
 */
#include "DxBackend.h"

#include "DxDeclarations.h"
#include "DxDevice.h"
#include "DxPlatform.h"
#include "Rhi/Messages.h"

#include <cstdio>

namespace rhi::dx12
{
    namespace
    {
        // Picks one to four bytes by the size of the code point: U+00E9 becomes C3 A9, U+20AC
        // becomes E2 82 AC and U+1F600 becomes F0 9F 98 80. Surrogates are not checked here;
        // Utf16ToUtf8 replaces lone ones before calling.
        void AppendUtf8(core::WideString& out, u32 codePoint)
        {
            char bytes[4];
            usize count = 0;
            if (codePoint < 0x80)
                bytes[count++] = char(codePoint);
            else if (codePoint < 0x800)
            {
                bytes[count++] = char(0xC0 | (codePoint >> 6));
                bytes[count++] = char(0x80 | (codePoint & 0x3F));
            }
            else if (codePoint < 0x10000)
            {
                bytes[count++] = char(0xE0 | (codePoint >> 12));
                bytes[count++] = char(0x80 | ((codePoint >> 6) & 0x3F));
                bytes[count++] = char(0x80 | (codePoint & 0x3F));
            }
            else
            {
                bytes[count++] = char(0xF0 | (codePoint >> 18));
                bytes[count++] = char(0x80 | ((codePoint >> 12) & 0x3F));
                bytes[count++] = char(0x80 | ((codePoint >> 6) & 0x3F));
                bytes[count++] = char(0x80 | (codePoint & 0x3F));
            }
            out.Append(bytes, count);
        }

        // Creates a throwaway direct queue and tries the call itself. The two clock values are
        // discarded, since only success matters, and the queue is released on return.
        bool CalibrationWorks(ID3D12Device* device)
        {
            D3D12_COMMAND_QUEUE_DESC desc{};
            desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
            DxComPtr<ID3D12CommandQueue> queue;
            if (FAILED(device->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, queue.PutVoid())) || !queue)
                return false;
            UINT64 gpu = 0;
            UINT64 cpu = 0;
            return SUCCEEDED(queue->GetClockCalibration(&gpu, &cpu));
        }
    } // namespace

    core::WideString Utf16ToUtf8(const WCHAR* text, usize count)
    {
        core::WideString out;
        usize i = 0;
        while (i < count && text[i] != 0)
        {
            // The cast to u16 gives an unsigned 16-bit value before widening, so the surrogate
            // range tests hold whatever type WCHAR is.
            u32 unit = u16(text[i++]);
            // i has already moved past the high half, so it must be checked against count before
            // the low half is read. A terminator there is no low surrogate, so the pair is refused
            // and the loop then ends.
            if (unit >= 0xD800 && unit <= 0xDBFF && i < count && u16(text[i]) >= 0xDC00 && u16(text[i]) <= 0xDFFF)
            {
                u32 low = u16(text[i++]);
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            }
            else if (unit >= 0xD800 && unit <= 0xDFFF)
                AppendUtf8(out, 0xFFFD);
            else
                AppendUtf8(out, unit);
        }
        return out;
    }

    // Asks the device three separate questions and treats a refused query as a missing feature, so
    // a runtime that does not know a newer options structure still yields a usable probe. The
    // numeric limits further down are constants set for every device, even when the first query
    // fails.
    DxProbe ProbeCapabilities(ID3D12Device* device, u64 dedicatedVideoMemory, bool haveDxgi)
    {
        DxProbe probe;
        if (device == nullptr)
            return probe;
        DeviceLimits& limits = probe.limits;
        D3D12_FEATURE_DATA_D3D12_OPTIONS options{};
        if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))))
        {
            // Tier 3 is the level at which Direct3D 12 lets shaders reach the whole descriptor
            // heap in every stage, which large bindless ranges rely on.
            limits.bindless = options.ResourceBindingTier >= D3D12_RESOURCE_BINDING_TIER_3;
            limits.timestampQueries = true;
            limits.timestampCalibration = CalibrationWorks(device);
            // This follows the origin of the adapter, not the device: the figures come from DXGI,
            // and DxAdapter::MemoryBudget has nothing to ask without it.
            limits.memoryBudget = haveDxgi;
            limits.pipelineStatisticsQueries = true;
            limits.multiDrawIndirect = true;
            limits.depthClamp = true;
            limits.wireframe = true;
            limits.textureCompressionBC = true;
            limits.independentBlend = true;
            limits.multiViewport = true;
        }
        D3D12_FEATURE_DATA_D3D12_OPTIONS7 options7{};
        // The tier is read only after a successful query, because && stops at the first failure.
        probe.meshShaders = SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS7, &options7, sizeof(options7))) &&
                            options7.MeshShaderTier != 0;
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
        probe.rayTracing =
            SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5))) &&
            options5.RaytracingTier != D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
        limits.meshShaders = probe.meshShaders;
        limits.rayTracing = probe.rayTracing;

        limits.maxBindGroups = 32;
        limits.maxUniformBuffers = 1000000;
        // Push constants become 32-bit root constants, so 128 bytes take 32 of the 64 DWORDs a
        // root signature may hold.
        limits.maxPushConstantBytes = 128;
        limits.maxTextureDimension2D = 16384;
        limits.maxTextureArrayLayers = 2048;
        limits.maxComputeWorkgroupSizeX = 1024;
        limits.maxComputeWorkgroupSizeY = 1024;
        limits.maxComputeWorkgroupSizeZ = 64;
        limits.maxComputeWorkgroupsPerDimension = 65535;
        // Direct3D 12 requires constant buffer views to start on a 256-byte boundary;
        // BufferCbvDesc adds the offset as given and depends on callers keeping to this.
        limits.minUniformBufferOffsetAlignment = 256;
        limits.minStorageBufferOffsetAlignment = 16;
        limits.timestampPeriodNs = 1;
        // Without dedicated memory (an integrated or software adapter) the size says nothing: keep the default.
        if (dedicatedVideoMemory != 0)
            limits.maxStorageBufferRange = dedicatedVideoMemory;
        return probe;
    }

    // Works on descriptions and test results alone, without touching DXGI. For candidates 0
    // integrated, 1 discrete, 2 software and 3 discrete, kept is 0, 1, 3 and preferred is 1, 3, 0.
    DxgiAdapterOrder OrderDxgiAdapters(Span<const DxgiCandidate> candidates)
    {
        constexpr u32 kSoftwareAdapter = 2;
        DxgiAdapterOrder order;
        for (usize i = 0; i < candidates.Size(); ++i)
            if ((candidates[i].desc.flags & kSoftwareAdapter) == 0 && SUCCEEDED(candidates[i].deviceTest))
                order.kept.PushBack(u32(i));
        // Discrete adapters (with dedicated memory) first, each group in enumeration order.
        for (bool discrete : {true, false})
            for (u32 index : order.kept)
                if ((candidates[index].desc.dedicatedVideoMemory != 0) == discrete)
                    order.preferred.PushBack(index);
        return order;
    }

    bool DxgiMemoryBudget(bool haveAdapter3, HRESULT query, const DxVideoMemoryInfo& info, u64* budget, u64* usage)
    {
        if (!haveAdapter3 || FAILED(query))
            return false;
        *budget = info.budget;
        *usage = info.currentUsage;
        return true;
    }

    // --- backend ---

    DxBackend::~DxBackend()
    {
        // destroy() empties this list before it deletes the backend, so the loop has work only
        // when the object is deleted by another route.
        for (DxAdapter* adapter : m_adapters)
            DeleteObject(m_allocator, adapter);
    }

    Span<Adapter* const> DxBackend::enumerateAdapters()
    {
        // The span looks straight into m_adapterOrder, so it and the adapters behind it last no
        // longer than the backend.
        return Span<Adapter* const>(m_adapterOrder.Data(), m_adapterOrder.Size());
    }

    ErrorCode DxBackend::createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind)
    {
        (void)secondHandle;
        (void)windowSystemKind;
        *out = nullptr;
        if (windowHandle == nullptr)
        {
            RhiLogErrorText("DxBackend: window handle is null");
            return ErrorCode::InvalidArgument;
        }
        // The backend keeps no record of the surface, so destroy() does not free it. The window
        // handle is stored as given and stays the caller's.
        DxSurfaceImpl* surface = DxNew<DxSurfaceImpl>(m_allocator);
        if (surface == nullptr)
            return ErrorCode::OutOfMemory;
        surface->windowHandle = windowHandle;
        *out = surface;
        return ErrorCode::Ok;
    }

    // Adapters go before the factory because each holds a plain pointer to it. The object frees
    // itself in the last statement, so neither this function nor its caller may touch the backend
    // afterwards.
    void DxBackend::destroy()
    {
        for (DxAdapter* adapter : m_adapters)
            DeleteObject(m_allocator, adapter);
        m_adapters.Clear();
        m_adapterOrder.Clear();
        m_factory.Reset();
        DeleteObject(m_allocator, this);
    }

    // Must run before any device is created, since Direct3D 12 applies the debug layer only to
    // devices made after it is enabled. Both initialisers therefore call it first.
    void DxBackend::WriteDebugLayerLine(bool debugLayer)
    {
        m_debugLayer = debugLayer;
        if (debugLayer)
            std::fputs("[DX12] debug layer: ENABLED - this build has device validation enabled, which is known to be "
                       "slow. For real numbers run a Release build with device validation off (without --gpu-validation, "
                       "or with --no-gpu-validation).\n",
                       stderr);
        else
            std::fputs("[DX12] debug layer: DISABLED\n", stderr);
        if (debugLayer)
        {
            DxComPtr<ID3D12Debug> debug;
            // A system without the debug interface is no error: start-up carries on without the
            // layer.
            if (SUCCEEDED(GetDxPlatform().getDebugInterface(IID_ID3D12Debug, debug.PutVoid())) && debug)
                debug->EnableDebugLayer();
        }
    }

    ErrorCode DxBackend::Initialize(bool debugLayer)
    {
        WriteDebugLayerLine(debugLayer);
        // The debug choice is passed on to the factory as its creation flag as well.
        HRESULT result =
            GetDxPlatform().createDxgiFactory2(debugLayer ? 1u : 0u, kIidDxgiFactory4, m_factory.PutVoid());
        if (FAILED(result) || !m_factory)
        {
            m_factory.Reset();
            RhiLogError("DxBackend: CreateDXGIFactory2 failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        // Finding no adapter is not a failure: the backend still reports Ok and enumerateAdapters
        // returns an empty span.
        EnumerateAdapters();
        initialized = true;
        return ErrorCode::Ok;
    }

    void DxBackend::EnumerateAdapters()
    {
        struct Found
        {
            // Keeps the DXGI reference beside the plain data, so an index from OrderDxgiAdapters
            // finds both.
            DxComPtr<DxgiAdapter> adapter;
            DxgiCandidate candidate;
        };
        core::Array<Found> found(m_allocator);
        // The factory answers DXGI_ERROR_NOT_FOUND past the last adapter; any other refusal ends the
        // walk as well, so a failing factory cannot keep it going.
        for (UINT index = 0;; ++index)
        {
            DxComPtr<DxgiAdapter> adapter;
            HRESULT result = m_factory->lpVtbl->EnumAdapters1(m_factory.Get(), index, adapter.Put());
            if (FAILED(result) || !adapter)
                break;
            DxgiAdapterDesc1 desc1{};
            Found entry;
            // An adapter that will not describe itself stays in the running with an all-zero
            // description, so it is tested like the rest and ranks with those lacking dedicated
            // memory.
            if (FAILED(adapter->lpVtbl->GetDesc1(adapter.Get(), &desc1)))
                desc1 = DxgiAdapterDesc1{};
            DxAdapterDesc& desc = entry.candidate.desc;
            // All 128 units are copied whether or not a terminator is among them; getInfo passes
            // the array length as a bound when it converts the name.
            for (usize i = 0; i < 128; ++i)
                desc.description[i] = desc1.Description[i];
            desc.vendorId = desc1.VendorId;
            desc.deviceId = desc1.DeviceId;
            desc.dedicatedVideoMemory = desc1.DedicatedVideoMemory;
            desc.flags = desc1.Flags;
            // Software rasterisers are left out before any device is made on them.
            entry.candidate.deviceTest =
                (desc.flags & kDxgiAdapterFlagSoftware) != 0
                    ? kDxgiErrorNotFound
                    : GetDxPlatform().createDevice(reinterpret_cast<IUnknown*>(adapter.Get()), D3D_FEATURE_LEVEL_12_0,
                                                   IID_ID3D12Device, nullptr);
            entry.adapter = static_cast<DxComPtr<DxgiAdapter>&&>(adapter);
            found.PushBack(static_cast<Found&&>(entry));
        }

        // Entries keep their positions in this copy, so the indices in the order apply to found as
        // well.
        core::Array<DxgiCandidate> candidates(m_allocator);
        for (const Found& entry : found)
            candidates.PushBack(entry.candidate);
        const DxgiAdapterOrder order = OrderDxgiAdapters(Span<const DxgiCandidate>(candidates.Data(), candidates.Size()));
        core::Array<DxAdapter*> byCandidate(m_allocator);
        // Indexed by candidate, with null for adapters that were left out or could not be
        // allocated, so the preferred order can be mapped onto objects below.
        byCandidate.Resize(found.Size(), nullptr);
        for (u32 index : order.kept)
        {
            Found& entry = found[index];
            DxgiAdapter* taken = entry.adapter.Get();
            // DxAdapter adopts the pointer without adding a reference, while the entry still
            // releases its own when found goes away. This extra reference is the one the adapter
            // takes over.
            taken->AddRef();
            // The first allocator provides the memory and the second is the constructor's
            // argument. The feature level is the one the candidate was tested at, so later devices
            // ask for no more than was proven.
            DxAdapter* adapter = DxNew<DxAdapter>(m_allocator, m_allocator, taken, m_factory.Get(), entry.candidate.desc,
                                                  D3D_FEATURE_LEVEL_12_0, true);
            if (adapter == nullptr)
            {
                // The constructor never ran, so nobody adopted the extra reference and it is given
                // back here. The remaining adapters are still tried.
                taken->Release();
                continue;
            }
            byCandidate[index] = adapter;
            m_adapters.PushBack(adapter);
        }
        for (u32 index : order.preferred)
            if (byCandidate[index] != nullptr)
                m_adapterOrder.PushBack(byCandidate[index]);
    }

    ErrorCode DxBackend::InitializeVkd3d(bool debugLayer)
    {
        WriteDebugLayerLine(debugLayer);
        // Passing no output pointer only asks whether a device could be made. The level matches
        // the one given to the adapter below.
        HRESULT result = GetDxPlatform().createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr);
        if (FAILED(result))
        {
            RhiLogError("DxBackend: D3D12CreateDevice failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        DxAdapterDesc desc;
        const char name[] = "vkd3d";
        // Copies the five letters without the terminator; the rest of the description is already
        // zero and ends the text.
        for (usize i = 0; i + 1 < sizeof(name); ++i)
            desc.description[i] = WCHAR(name[i]);
        // With no DXGI adapter, no factory and haveDxgi false, MemoryBudget answers false and the
        // probe leaves the memory budget off.
        DxAdapter* adapter = DxNew<DxAdapter>(m_allocator, m_allocator, nullptr, nullptr, desc, D3D_FEATURE_LEVEL_11_0, false);
        if (adapter == nullptr)
            return ErrorCode::OutOfMemory;
        m_adapters.PushBack(adapter);
        m_adapterOrder.PushBack(adapter);
        initialized = true;
        return ErrorCode::Ok;
    }

    namespace
    {
        // Writes the backend to out only once initialisation has succeeded. On failure destroy()
        // releases whatever was built, including the object, and every error but OutOfMemory is
        // reported as Unknown.
        ErrorCode MakeBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator, bool vkd3d)
        {
            *out = nullptr;
            DxBackend* backend = DxNew<DxBackend>(allocator, allocator);
            if (backend == nullptr)
                return ErrorCode::OutOfMemory;
            ErrorCode result = vkd3d ? backend->InitializeVkd3d(options.validation) : backend->Initialize(options.validation);
            if (result != ErrorCode::Ok)
            {
                backend->destroy();
                return result == ErrorCode::OutOfMemory ? result : ErrorCode::Unknown;
            }
            *out = backend;
            return ErrorCode::Ok;
        }
    } // namespace

    ErrorCode CreateDxBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator)
    {
        return MakeBackend(options, out, allocator, false);
    }

    ErrorCode CreateVkd3dBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator)
    {
        return MakeBackend(options, out, allocator, true);
    }

    // --- adapter ---

    DxAdapter::DxAdapter(core::Allocator* owner, DxgiAdapter* dxgiAdapter, DxgiFactory* dxgiFactory,
                         const DxAdapterDesc& description, D3D_FEATURE_LEVEL level, bool dxgi)
        : allocator(owner), adapter(DxComPtr<DxgiAdapter>::Adopt(dxgiAdapter)), factory(dxgiFactory), desc(description),
          minimumLevel(level), haveDxgi(dxgi)
    {
    }

    bool DxAdapter::MemoryBudget(u64* budget, u64* usage)
    {
        if (!adapter)
            return false;
        // The same declared type serves both interfaces, so QueryVideoMemoryInfo may be called
        // only through the pointer this QueryInterface returns.
        DxComPtr<DxgiAdapter> adapter3;
        const bool haveAdapter3 =
            SUCCEEDED(adapter->lpVtbl->QueryInterface(adapter.Get(), kIidDxgiAdapter3, adapter3.PutVoid())) && adapter3;
        DxgiQueryVideoMemoryInfo raw{};
        // Without the interface the query is given a failure code, so DxgiMemoryBudget refuses it
        // and leaves the caller's values alone.
        HRESULT query = haveAdapter3 ? adapter3->lpVtbl->QueryVideoMemoryInfo(adapter3.Get(), 0,
                                                                              kDxgiMemorySegmentGroupLocal, &raw)
                                     : kDxNotImplemented;
        DxVideoMemoryInfo info;
        info.budget = raw.Budget;
        info.currentUsage = raw.CurrentUsage;
        return DxgiMemoryBudget(haveAdapter3, query, info, budget, usage);
    }

    // The first call pays for creating a device, which is released as soon as the probe is done.
    // The returned reference points into the adapter and lives as long as it does.
    const DxProbe& DxAdapter::Probe()
    {
        if (!m_probed)
        {
            DxComPtr<ID3D12Device> device;
            if (SUCCEEDED(GetDxPlatform().createDevice(reinterpret_cast<IUnknown*>(adapter.Get()), minimumLevel,
                                                       IID_ID3D12Device, device.PutVoid())))
                m_probe = ProbeCapabilities(device.Get(), desc.dedicatedVideoMemory, haveDxgi);
            // Set even when no device could be made, so a failure is remembered as the default
            // capabilities and not tried again.
            m_probed = true;
        }
        return m_probe;
    }

    void DxAdapter::getInfo(AdapterInfo& out)
    {
        out.name = Utf16ToUtf8(desc.description, sizeof(desc.description) / sizeof(WCHAR));
        out.vendorId = desc.vendorId;
        out.deviceId = desc.deviceId;
        // The same test as in OrderDxgiAdapters, so adapters listed first are the ones reported as
        // Discrete. The vkd3d adapter has no memory figure and reports Integrated.
        out.type = desc.dedicatedVideoMemory != 0 ? AdapterType::Discrete : AdapterType::Integrated;
        out.limits = Probe().limits;
    }

    ErrorCode DxAdapter::CreateDevice(const DeviceDesc& deviceDesc, Device** out)
    {
        *out = nullptr;
        DxDevice* device = DxNew<DxDevice>(allocator, allocator);
        if (device == nullptr)
            return ErrorCode::OutOfMemory;
        // The device is handed over only when fully initialised; otherwise it is deleted, out
        // stays null and the precise error is reduced to Unknown.
        if (device->Initialize(this, deviceDesc) != ErrorCode::Ok)
        {
            DeleteObject(allocator, device);
            return ErrorCode::Unknown;
        }
        *out = device;
        return ErrorCode::Ok;
    }
} // namespace rhi::dx12
