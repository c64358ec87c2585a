#pragma once
// The system calls of the Direct3D 12 backend, replaceable as a whole (tests put fakes in).
// On Linux, device creation and root-signature serialisation go to libvkd3d (D3D12 over Vulkan);
// there is no debug layer, no DXGI and no shader compiler, and events are the backend's own.

#include "DxHeaders.h"
#include "Rhi/Types.h"

namespace rhi::dx12
{
    // The HRESULT of a call that this platform does not offer.
    inline constexpr HRESULT kDxNotImplemented = static_cast<HRESULT>(0x80004001);

    struct DxPlatform
    {
        // D3D12CreateDevice: `adapter` may be null (the default adapter); a null `device` only tests.
        HRESULT (*createDevice)(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID iid, void** device) = nullptr;
        // D3D12GetDebugInterface.
        HRESULT (*getDebugInterface)(REFIID iid, void** debug) = nullptr;
        // CreateDXGIFactory2.
        HRESULT (*createDxgiFactory2)(UINT flags, REFIID iid, void** factory) = nullptr;
        // D3D12SerializeRootSignature.
        HRESULT (*serializeRootSignature)(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                          ID3DBlob** blob, ID3DBlob** errors) = nullptr;
        // D3DCompile of HLSL text (entry point, target such as "vs_5_0"); null where there is no compiler.
        HRESULT (*compileShader)(const void* source, SIZE_T size, const char* entry, const char* target, ID3DBlob** code,
                                 ID3DBlob** errors) = nullptr;
        // An auto-reset event, not signalled; null when it cannot be made.
        HANDLE (*createEvent)() = nullptr;
        // Clears a pending signal.
        void (*resetEvent)(HANDLE event) = nullptr;
        // Waits up to `timeoutNs` (all ones: forever) and consumes the signal; true when it was signalled.
        bool (*waitEvent)(HANDLE event, u64 timeoutNs) = nullptr;
        void (*closeEvent)(HANDLE event) = nullptr;
    };

    // The calls in use: the built-in ones unless replaced.
    const DxPlatform& GetDxPlatform();
    // Replaces the calls (copied); null restores the built-in ones. Call before devices are made.
    void SetDxPlatform(const DxPlatform* platform);
    // The built-in calls of this system.
    DxPlatform DefaultDxPlatform();

    // Waits until `fence` reaches `value`, or `timeoutNs` passes (all ones: no end), with `event`
    // armed for it; true when reached. The fence is read again at least every few milliseconds, as
    // a completion whose signal came before the event was armed again would otherwise be waited for
    // forever.
    bool WaitForFenceValue(ID3D12Fence* fence, HANDLE event, u64 value, u64 timeoutNs);
} // namespace rhi::dx12
