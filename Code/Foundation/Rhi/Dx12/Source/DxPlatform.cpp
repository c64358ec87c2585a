#include "DxPlatform.h"

#include "Core/Platform/DynamicLibrary.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/Threading/Thread.h"
#include "DxCom.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    namespace
    {
        // A fence event: set from vkd3d's fence thread, waited on by the device's thread.
        struct DxEvent
        {
            core::Mutex mutex;
            core::ConditionVariable signalled;
            bool set = false;
        };

        HRESULT SignalEvent(HANDLE event)
        {
            auto* target = static_cast<DxEvent*>(event);
            if (target == nullptr)
                return E_INVALIDARG;
            target->mutex.Lock();
            target->set = true;
            target->signalled.NotifyAll();
            target->mutex.Unlock();
            return S_OK;
        }

        HANDLE CreateEvent() { return DxNew<DxEvent>(core::DefaultAllocator()); }

        void ResetEvent(HANDLE event)
        {
            auto* target = static_cast<DxEvent*>(event);
            target->mutex.Lock();
            target->set = false;
            target->mutex.Unlock();
        }

        bool WaitEvent(HANDLE event, u64 timeoutNs)
        {
            auto* target = static_cast<DxEvent*>(event);
            const bool forever = timeoutNs == ~u64(0);
            core::Stopwatch clock;
            target->mutex.Lock();
            while (!target->set)
            {
                if (forever)
                {
                    target->signalled.Wait(target->mutex);
                    continue;
                }
                i64 ran = clock.Elapsed();
                u64 elapsed = ran > 0 ? u64(ran) : 0;
                if (elapsed >= timeoutNs)
                    break;
                target->signalled.WaitFor(target->mutex, f64(timeoutNs - elapsed) * 1e-9);
            }
            bool wasSet = target->set;
            target->set = false;
            target->mutex.Unlock();
            return wasSet;
        }

        void CloseEvent(HANDLE event) { DeleteObject(core::DefaultAllocator(), static_cast<DxEvent*>(event)); }

        // libvkd3d stays mapped once opened: devices keep threads and Vulkan objects inside it.
        struct Vkd3d
        {
            PFN_vkd3d_create_device createDevice = nullptr;
            PFN_vkd3d_serialize_root_signature serializeRootSignature = nullptr;
        };

        const Vkd3d& Library()
        {
            static const Vkd3d s_library = [] {
                Vkd3d library;
                void* handle = core::DynamicLibrary::OpenHandle("libvkd3d.so.1");
                if (handle == nullptr)
                    return library;
                library.createDevice =
                    reinterpret_cast<PFN_vkd3d_create_device>(platform::FindSymbol(handle, "vkd3d_create_device"));
                library.serializeRootSignature = reinterpret_cast<PFN_vkd3d_serialize_root_signature>(
                    platform::FindSymbol(handle, "vkd3d_serialize_root_signature"));
                return library;
            }();
            return s_library;
        }

        HRESULT CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID iid, void** device)
        {
            (void)adapter; // vkd3d picks the Vulkan device itself
            const Vkd3d& library = Library();
            if (library.createDevice == nullptr)
                return kDxNotImplemented;
            vkd3d_instance_create_info instanceInfo{};
            instanceInfo.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
            instanceInfo.pfn_signal_event = &SignalEvent;
            instanceInfo.wchar_size = sizeof(WCHAR);
            vkd3d_device_create_info deviceInfo{};
            deviceInfo.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
            deviceInfo.minimum_feature_level = level;
            deviceInfo.instance_create_info = &instanceInfo;
            if (device == nullptr)
            {
                // A test only: make the device and drop it again.
                void* probe = nullptr;
                HRESULT result = library.createDevice(&deviceInfo, iid, &probe);
                if (SUCCEEDED(result) && probe != nullptr)
                    static_cast<IUnknown*>(probe)->Release();
                return result;
            }
            return library.createDevice(&deviceInfo, iid, device);
        }

        HRESULT NotImplementedInterface(REFIID, void** out)
        {
            if (out != nullptr)
                *out = nullptr;
            return kDxNotImplemented;
        }

        HRESULT NotImplementedFactory(UINT, REFIID, void** out)
        {
            if (out != nullptr)
                *out = nullptr;
            return kDxNotImplemented;
        }

        HRESULT SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                       ID3DBlob** blob, ID3DBlob** errors)
        {
            const Vkd3d& library = Library();
            if (library.serializeRootSignature == nullptr)
                return kDxNotImplemented;
            return library.serializeRootSignature(desc, version, blob, errors);
        }

        DxPlatform& Current()
        {
            static DxPlatform s_platform = DefaultDxPlatform();
            return s_platform;
        }
    } // namespace

    DxPlatform DefaultDxPlatform()
    {
        DxPlatform platform;
        platform.createDevice = &CreateDevice;
        platform.getDebugInterface = &NotImplementedInterface;
        platform.createDxgiFactory2 = &NotImplementedFactory;
        platform.serializeRootSignature = &SerializeRootSignature;
        platform.createEvent = &CreateEvent;
        platform.resetEvent = &ResetEvent;
        platform.waitEvent = &WaitEvent;
        platform.closeEvent = &CloseEvent;
        return platform;
    }

    const DxPlatform& GetDxPlatform() { return Current(); }

    bool WaitForFenceValue(ID3D12Fence* fence, HANDLE event, u64 value, u64 timeoutNs)
    {
        constexpr u64 kRecheckNs = 5000000;
        if (fence->GetCompletedValue() >= value)
            return true;
        if (event == nullptr)
            return false;
        const DxPlatform& platform = GetDxPlatform();
        // Cleared before arming, and the fence read again after waking: a signal left by an earlier
        // wait cannot end this one early. An event that was never armed would never be signalled: a
        // refused request ends the wait.
        auto arm = [&] {
            platform.resetEvent(event);
            return SUCCEEDED(fence->SetEventOnCompletion(value, event));
        };
        if (!arm())
            return fence->GetCompletedValue() >= value;
        const bool forever = timeoutNs == ~u64(0);
        core::Stopwatch clock;
        for (;;)
        {
            const i64 ran = clock.Elapsed();
            const u64 elapsed = ran > 0 ? u64(ran) : 0;
            const u64 left = forever ? kRecheckNs : (elapsed < timeoutNs ? timeoutNs - elapsed : 0);
            const bool woke = platform.waitEvent(event, left < kRecheckNs ? left : kRecheckNs);
            if (fence->GetCompletedValue() >= value)
                return true;
            if (!forever && left <= kRecheckNs)
                return false;
            // A signal that came before the value could be read used up the arming: armed again.
            if (woke && !arm())
                return fence->GetCompletedValue() >= value;
        }
    }

    void SetDxPlatform(const DxPlatform* platform) { Current() = platform != nullptr ? *platform : DefaultDxPlatform(); }
} // namespace rhi::dx12
