#pragma once
// The backend, its adapters and window surfaces.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "DxDeclarations.h"
#include "Rhi/Dx12/Dx12Backend.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // UTF-16 text up to its terminator (or `count` units) as UTF-8; an unpaired surrogate becomes U+FFFD.
    core::WideString Utf16ToUtf8(const WCHAR* text, usize count);

    // What an adapter is, as DXGI describes it.
    struct DxAdapterDesc
    {
        WCHAR description[128] = {};
        u32 vendorId = 0;
        u32 deviceId = 0;
        u64 dedicatedVideoMemory = 0;
        u32 flags = 0;
    };

    // What the capability probe found beyond the limits (the device keeps these too).
    struct DxProbe
    {
        DeviceLimits limits;
        bool meshShaders = false;
        bool rayTracing = false;
    };

    // The capabilities of a device: the defaults when there is none; else every flag that
    // D3D12_OPTIONS allows, bindless only at resource binding tier 3, the memory budget only with DXGI,
    // timestamp calibration only when a queue calibrates, mesh shaders and ray tracing by their tiers.
    DxProbe ProbeCapabilities(ID3D12Device* device, u64 dedicatedVideoMemory, bool haveDxgi);

    // One adapter as DXGI enumerates it, with the answer of its test device at feature level 12_0.
    struct DxgiCandidate
    {
        DxAdapterDesc desc;
        HRESULT deviceTest = 0;
    };

    // The adapters enumeration keeps (indices into the candidates): in enumeration order, and in
    // preference order (discrete before integrated, ties kept in enumeration order).
    struct DxgiAdapterOrder
    {
        core::Array<u32> kept;
        core::Array<u32> preferred;
    };

    // Leaves out software adapters (flag 2) and those whose test device failed, then ranks the rest.
    DxgiAdapterOrder OrderDxgiAdapters(Span<const DxgiCandidate> candidates);

    // What QueryVideoMemoryInfo reported for the local segment.
    struct DxVideoMemoryInfo
    {
        u64 budget = 0;
        u64 currentUsage = 0;
    };

    // The memory budget from IDXGIAdapter3's answers: true with both written only when the adapter
    // offered the interface and the query succeeded; otherwise false with both untouched.
    bool DxgiMemoryBudget(bool haveAdapter3, HRESULT query, const DxVideoMemoryInfo& info, u64* budget, u64* usage);

    class DxSurfaceImpl final : public Surface
    {
    public:
        void* windowHandle = nullptr;
    };

    class DxAdapter;

    class DxBackend final : public Backend
    {
    public:
        explicit DxBackend(core::Allocator* allocator) : m_allocator(allocator), m_adapters(allocator), m_adapterOrder(allocator) {}
        ~DxBackend() override;

        Span<Adapter* const> enumerateAdapters() override;
        ErrorCode createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind) override;
        void destroy() override;

        // Writes the debug-layer line, asks for the debug layer and makes the DXGI factory.
        ErrorCode Initialize(bool debugLayer);
        // Initialises with one vkd3d adapter in place of DXGI's.
        ErrorCode InitializeVkd3d(bool debugLayer);

        core::Allocator* allocator() const { return m_allocator; }

        // The factory's adapters: software ones and those refusing a 12_0 device left out, the rest in
        // enumeration order and, for enumerateAdapters, discrete before integrated.
        void EnumerateAdapters();

    private:
        void WriteDebugLayerLine(bool debugLayer);

        core::Allocator* m_allocator;
        DxComPtr<DxgiFactory> m_factory;
        bool m_debugLayer = false;
        core::Array<DxAdapter*> m_adapters;
        core::Array<Adapter*> m_adapterOrder;
    };

    class DxAdapter final : public Adapter
    {
    public:
        // `adapter` is DXGI's, its reference taken over (null for vkd3d); `factory` is borrowed;
        // `minimumLevel` is the feature level devices are made at.
        DxAdapter(core::Allocator* allocator, DxgiAdapter* adapter, DxgiFactory* factory, const DxAdapterDesc& desc,
                  D3D_FEATURE_LEVEL minimumLevel, bool haveDxgi);

        void getInfo(AdapterInfo& out) override;
        ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) override;

        // The probe, made once on a temporary device.
        const DxProbe& Probe();

        // The local segment's budget and use from IDXGIAdapter3; false without DXGI or when refused.
        bool MemoryBudget(u64* budget, u64* usage);

        core::Allocator* allocator;
        DxComPtr<DxgiAdapter> adapter;
        DxgiFactory* factory;
        DxAdapterDesc desc;
        D3D_FEATURE_LEVEL minimumLevel;
        bool haveDxgi;

    private:
        DxProbe m_probe;
        bool m_probed = false;
    };
} // namespace rhi::dx12
