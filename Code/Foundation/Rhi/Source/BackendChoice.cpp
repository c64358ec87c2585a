/*
 * Turns a requested backend kind into a working graphics device, falling back to other kinds when
 * the requested one cannot be created. One process-wide table, indexed by kind, holds the creator
 * functions and the flags that say what is built in and what can serve on this machine. Device
 * creation tries its candidates in order, optionally wraps the backend it gets in validation, and
 * hands it to GraphicsDevice::FromBackend, which owns it from then on. A request for the null kind
 * leaves before the table is consulted.
 */
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Null/NullBackend.h"
#include "Rhi/Validation/Validation.h"

#include <utility>

#if ENGINE_RHI_VULKAN
#include "Rhi/Vulkan/VulkanBackend.h"
#endif
#if ENGINE_RHI_DX12
#include "Rhi/Dx12/Dx12Backend.h"
#endif
#if ENGINE_RHI_WEBGPU
#include "Rhi/WebGpu/WebGpuBackend.h"
#endif

namespace rhi
{
    namespace
    {
#if ENGINE_RHI_WEBGPU
        // WebGPU finds its library by itself: the front names none.
        ErrorCode CreateWebGpuBackend(const GraphicsDeviceOptions&, Backend** out, core::Allocator* allocator)
        {
            return webgpu::CreateBackend("", out, allocator);
        }
#endif

        // The null backend, and Vulkan, Direct3D 12 and WebGPU when this build has them.
        BackendCreatorTable BuiltInTable()
        {
            BackendCreatorTable table;
            // Null gets a flag but no creator, because CreateGraphicsDevice builds it directly
            // through CreateNullGraphicsDevice.
            table.compiledIn[static_cast<u32>(BackendKind::Null)] = true;
#if ENGINE_RHI_VULKAN
            table.creators[static_cast<u32>(BackendKind::Vulkan)] = &vulkan::CreateBackend;
            table.compiledIn[static_cast<u32>(BackendKind::Vulkan)] = true;
#endif
#if ENGINE_RHI_DX12
            table.creators[static_cast<u32>(BackendKind::DX12)] = &dx12::CreateDxBackend;
            table.compiledIn[static_cast<u32>(BackendKind::DX12)] = true;
#ifndef _WIN32
            // Built over vkd3d's headers, but there is no DXGI here to enumerate adapters or present.
            table.unservedHere[static_cast<u32>(BackendKind::DX12)] = true;
#endif
#endif
#if ENGINE_RHI_WEBGPU
            table.creators[static_cast<u32>(BackendKind::WebGPU)] = &CreateWebGpuBackend;
            table.compiledIn[static_cast<u32>(BackendKind::WebGPU)] = true;
            // The library is opened at run time: without it here the backend cannot serve.
            table.unservedHere[static_cast<u32>(BackendKind::WebGPU)] = !webgpu::IsLibraryAvailable();
#endif
            return table;
        }

        BackendCreatorTable& CurrentTable()
        {
            // Built on the first call, which in a WebGPU build also runs the library probe.
            static BackendCreatorTable s_table = BuiltInTable();
            return s_table;
        }

        // A null result also tells CreateBackendOfKind that the kind has no creator to look up, so
        // Null and unknown values stop there before they index the table.
        const char* CreationFailureText(BackendKind kind)
        {
            switch (kind)
            {
            case BackendKind::Vulkan:
                return "CreateGraphicsDevice: Vulkan CreateBackend failed";
            case BackendKind::DX12:
                return "CreateGraphicsDevice: DX12 CreateDxBackend failed";
            case BackendKind::WebGPU:
                return "CreateGraphicsDevice: WebGPU CreateBackend failed";
            default:
                return nullptr;
            }
        }
    } // namespace

    const char* BackendKindName(BackendKind kind)
    {
        switch (kind)
        {
        case BackendKind::Vulkan:
            return "Vulkan";
        case BackendKind::DX12:
            return "DX12";
        case BackendKind::Null:
            return "Null";
        case BackendKind::WebGPU:
            return "WebGPU";
        }
        return "?";
    }

    // The reference is to the live table, so a later SetBackendCreators changes what its holder
    // sees.
    const BackendCreatorTable& GetBackendCreators() { return CurrentTable(); }

    // Null restores the built-in table by building it afresh, so the WebGPU library probe runs
    // again where it applies.
    void SetBackendCreators(const BackendCreatorTable* table) { CurrentTable() = table != nullptr ? *table : BuiltInTable(); }

    bool IsBackendCompiledIn(BackendKind kind)
    {
        u32 index = static_cast<u32>(kind);
        // The bound is tested first, so a value outside 0 to 3 gives false instead of reading past
        // the flags.
        return index < 4 && CurrentTable().compiledIn[index];
    }

    bool CanBackendServeHere(BackendKind kind)
    {
        // The compiled-in test must stay on the left: it is also the range check for the index
        // into unservedHere.
        return IsBackendCompiledIn(kind) && !CurrentTable().unservedHere[static_cast<u32>(kind)];
    }

    bool CreateBackendOfKind(BackendKind kind, const GraphicsDeviceOptions& options, Backend** out)
    {
        *out = nullptr;
        const char* failure = CreationFailureText(kind);
        if (failure == nullptr)
            return false;
        BackendCreator creator = CurrentTable().creators[static_cast<u32>(kind)];
        Backend* backend = nullptr;
        // A kind without a creator is treated as NotSupported and so shares the log and return
        // path of a creator that failed.
        ErrorCode result = creator != nullptr ? creator(options, &backend, core::DefaultAllocator()) : ErrorCode::NotSupported;
        // Ok with a null backend counts as failure too, so true always comes with a usable
        // pointer.
        if (result != ErrorCode::Ok || backend == nullptr)
        {
            RhiLogErrorText(failure);
            return false;
        }
        *out = backend;
        return true;
    }

    core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceOptions& options)
    {
        // This path passes on only the frame count; the validation wrapper and the requested
        // limits below do not take part in it.
        if (options.backend == BackendKind::Null)
            return CreateNullGraphicsDevice(options.framesInFlight);

        // The requested kind goes first and the fixed fallback order follows. A DX12 request gives
        // DX12, Vulkan, DX12, WebGPU, and the loop skips the third entry as a repeat.
        const BackendKind candidates[4] = {options.backend, BackendKind::Vulkan, BackendKind::DX12, BackendKind::WebGPU};
        Backend* backend = nullptr;
        BackendKind chosen = options.backend;
        for (u32 i = 0; i < 4 && backend == nullptr; ++i)
        {
            BackendKind kind = candidates[i];
            if (i > 0 && kind == options.backend)
                continue;
            // Only the compiled-in flag is tested here. A kind marked as unserved is still tried,
            // and its creator's failure moves the loop on.
            if (!IsBackendCompiledIn(kind))
            {
                RhiLogInfo("CreateGraphicsDevice: %s backend is not compiled into this build%s", BackendKindName(kind),
                           i == 0 ? " (it was the requested one)" : "");
                continue;
            }
            if (CreateBackendOfKind(kind, options, &backend))
                chosen = kind;
            else
                backend = nullptr;
        }

        if (backend == nullptr)
        {
            RhiLogErrorText("CreateGraphicsDevice: no usable graphics backend. Requested backend unavailable and every "
                            "compiled-in fallback failed - run with --dx12 / --vulkan / --webgpu to force one, or "
                            "--null-gpu for headless.");
            return ErrorCode::Unknown;
        }
        if (chosen != options.backend)
            RhiLogInfo("CreateGraphicsDevice: %s unavailable; using %s instead", BackendKindName(options.backend),
                       BackendKindName(chosen));

        if (options.validation)
        {
            Backend* validated = CreateValidatedBackend(backend, core::DefaultAllocator());
            if (validated == nullptr)
            {
                // The wrapper could not be made: the inner backend is still ours to release.
                backend->destroy();
                return ErrorCode::Unknown;
            }
            backend = validated;
        }
        // FromBackend destroys the backend when it fails, so nothing is left to release here.
        return GraphicsDevice::FromBackend(backend, options.framesInFlight, options.requested);
    }
} // namespace rhi
