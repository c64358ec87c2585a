#include "WebGpuDevice.h"

#include "Core/Platform/Platform.h"
#include "Rhi/Messages.h"
#include "WebGpuBackend.h"
#include "WebGpuSwapChain.h"

#include <atomic>
#include <cstring>

namespace rhi::webgpu
{
    // --- device creation ---

    void OnRequestDevice(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* user, void*)
    {
        DeviceRequest* request = static_cast<DeviceRequest*>(user);
        if (request->abandoned != 0)
        {
            if (status == WGPURequestDeviceStatus_Success && device != nullptr)
                request->procs->wgpuDeviceRelease(device);
            DeleteObject(request->allocator, request);
            return;
        }
        if (status == WGPURequestDeviceStatus_Success)
            request->device = device;
        else
        {
            PrintableText text = Printable(message);
            RhiLogError("[webgpu] RequestDevice failed: %.*s", text.length, text.data);
        }
        request->done = 1;
    }

    void OnDeviceLost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* user, void*)
    {
        DeviceLostLink* link = static_cast<DeviceLostLink*>(user);
        if (link == nullptr)
            return;
        if (reason != WGPUDeviceLostReason_Destroyed)
        {
            if (link->device != nullptr)
                link->device->m_lost = true;
            PrintableText text = Printable(message);
            RhiLogError("[webgpu] device LOST (reason %d): %.*s", static_cast<int>(reason), text.length, text.data);
        }
        // A failed request's link waited for this call; nothing calls back with it again.
        if (link->device == nullptr && link->keeper != nullptr)
            link->keeper->ForgetLostLink(link);
    }

    void OnUncapturedError(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void*, void*)
    {
        PrintableText text = Printable(message);
        RhiLogError("[webgpu] uncaptured error (type %d): %.*s", static_cast<int>(type), text.length, text.data);
    }

    ErrorCode WebGpuAdapter::CreateDevice(const DeviceDesc&, Device** out)
    {
        *out = nullptr;
        DeviceLostLink* link = NewObject<DeviceLostLink>(m_allocator);
        if (link == nullptr)
            return ErrorCode::Unknown;
        AdapterInfo info = this->info();

        core::Array<WGPUFeatureName> features;
        if (info.limits.timestampQueries)
            features.PushBack(WGPUFeatureName_TimestampQuery);
        if (info.limits.textureCompressionBC)
            features.PushBack(WGPUFeatureName_TextureCompressionBC);
        if (info.limits.textureCompressionASTC)
            features.PushBack(WGPUFeatureName_TextureCompressionASTC);
        if (info.limits.depthClamp)
            features.PushBack(WGPUFeatureName_DepthClipControl);
        bool immediates = m_procs->wgpuAdapterHasFeature(m_adapter, WGPUNativeFeature_Immediates) != 0;
        if (immediates)
            features.PushBack(WGPUNativeFeature_Immediates);
        bool float32Filterable = m_procs->wgpuAdapterHasFeature(m_adapter, WGPUFeatureName_Float32Filterable) != 0;
        if (float32Filterable)
            features.PushBack(WGPUFeatureName_Float32Filterable);
        RhiLogInfo("WebGpuAdapter: float32-filterable %s",
                   float32Filterable ? "ENABLED" : "MISSING (rgba32f linear-sample will fail)");
        bool encoderTimestamps = info.limits.timestampQueries &&
                                 m_procs->wgpuAdapterHasFeature(m_adapter, WGPUNativeFeature_TimestampQueryInsideEncoders) != 0;
        if (encoderTimestamps)
            features.PushBack(WGPUNativeFeature_TimestampQueryInsideEncoders);

        WGPULimits limits;
        std::memset(&limits, 0xFF, sizeof(limits));
        limits.nextInChain = nullptr;
        bool haveLimits = m_procs->wgpuAdapterGetLimits(m_adapter, &limits) == WGPUStatus_Success;

        WGPUDeviceDescriptor descriptor{};
        descriptor.label = WGPUStringView{nullptr, WGPU_STRLEN};
        descriptor.requiredFeatureCount = features.Size();
        descriptor.requiredFeatures = features.Data();
        descriptor.requiredLimits = haveLimits ? &limits : nullptr;
        descriptor.defaultQueue.label = WGPUStringView{nullptr, WGPU_STRLEN};
        descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
        descriptor.deviceLostCallbackInfo.callback = &OnDeviceLost;
        descriptor.deviceLostCallbackInfo.userdata1 = link;
        descriptor.uncapturedErrorCallbackInfo.callback = &OnUncapturedError;

        WGPUDevice device = nullptr;
        DeviceRequest* request = NewObject<DeviceRequest>(m_allocator);
        if (request != nullptr)
        {
            request->allocator = m_allocator;
            request->procs = m_procs;
            WGPURequestDeviceCallbackInfo callback{};
            callback.mode = WGPUCallbackMode_AllowProcessEvents;
            callback.callback = &OnRequestDevice;
            callback.userdata1 = request;
            m_procs->wgpuAdapterRequestDevice(m_adapter, &descriptor, callback);
            m_procs->PumpEvents(m_instance, &request->done);
            if (request->done == 0)
            {
                RhiLogError("[webgpu] RequestDevice callback did not fire (pump timed out)");
                request->abandoned = 1;
            }
            else
            {
                device = request->device;
                DeleteObject(m_allocator, request);
            }
        }

        WebGpuDevice* made = device != nullptr
                                 ? NewObject<WebGpuDevice>(m_allocator, m_procs, m_instance, m_adapter, device, m_allocator)
                                 : nullptr;
        if (made == nullptr)
        {
            if (device != nullptr)
                m_procs->wgpuDeviceRelease(device);
            // The library may still report the loss of the device it never handed over, with this link.
            link->keeper = m_backend;
            m_backend->KeepLostLink(link);
            return ErrorCode::Unknown;
        }
        made->limits = info.limits;
        made->limits.timestampQueries = encoderTimestamps;
        made->limits.maxPushConstantBytes = 128;
        made->m_hasImmediates = immediates;
        link->device = made;
        made->lostLink = link;
        *out = made;
        return ErrorCode::Ok;
    }

    // --- the device ---

    WebGpuDevice::WebGpuDevice(WebGpuProcs* table, WGPUInstance instanceIn, WGPUAdapter adapterIn, WGPUDevice deviceIn,
                               core::Allocator* allocatorIn)
        : procs(table), instance(instanceIn), adapter(adapterIn), device(deviceIn), allocator(allocatorIn)
    {
        backendKind = 3;
        queue = procs->wgpuDeviceGetQueue(device);
        for (u32 kind = 0; kind < 3; ++kind)
            queues[kind].Init(procs, instance, device, queue, allocator, kind, &buffers, &statistics);
        blitter.Init(procs, device);
        char value[8];
        if (platform::GetEnvironment("ENV_WEBGPU_WGSL", value, sizeof(value)) > 0)
        {
            m_forceWgsl = true;
            m_emulatePushConstants = true;
        }
    }

    rhi::ShaderFormat WebGpuDevice::ShaderFormat()
    {
        if (m_forceWgsl || !procs->m_spirvInstance)
            return rhi::ShaderFormat::Wgsl;
        return rhi::ShaderFormat::SpirV;
    }

    Queue* WebGpuDevice::GetQueue(QueueType type, u32 index)
    {
        u32 kind = static_cast<u32>(type);
        return index == 0 && kind < 3 ? &queues[kind] : nullptr;
    }

    u32 WebGpuDevice::QueueCount(QueueType) { return 1; }

    u32 WebGpuFormatFeatures(TextureFormat format, bool compressionBC, bool compressionASTC)
    {
        constexpr u32 kColor = FormatFeature::Sampled | FormatFeature::RenderTarget | FormatFeature::Blendable |
                               FormatFeature::Filterable;
        constexpr u32 kFilterable = FormatFeature::Sampled | FormatFeature::Filterable;
        constexpr u32 kFloat32 = FormatFeature::Sampled | FormatFeature::Storage | FormatFeature::RenderTarget;
        constexpr u32 kInteger = FormatFeature::Sampled | FormatFeature::RenderTarget;
        constexpr u32 kDepth = FormatFeature::Sampled | FormatFeature::DepthStencil;
        u32 f = static_cast<u32>(format);
        // Formats the device cannot make a texture of have no features.
        if (f == 0 || f >= kTextureFormatCount || ToWGPUTextureFormat(format) == WGPUTextureFormat_Undefined)
            return 0;
        if (f >= 46 && f <= 59)
            return compressionBC ? kFilterable : 0;
        if (f >= 60 && f <= 67)
            return compressionASTC ? kFilterable : 0;
        if (f >= 40 && f <= 45)
            return kDepth;
        switch (format)
        {
        case TextureFormat::R8Unorm:
        case TextureFormat::R16Float:
        case TextureFormat::RG8Unorm:
        case TextureFormat::RG16Float:
        case TextureFormat::RGBA8Unorm:
        case TextureFormat::RGBA8UnormSrgb:
        case TextureFormat::BGRA8Unorm:
        case TextureFormat::BGRA8UnormSrgb:
        case TextureFormat::RGB10A2Unorm:
        case TextureFormat::RGBA16Float:
            return kColor;
        case TextureFormat::R8Snorm:
        case TextureFormat::RG8Snorm:
        case TextureFormat::RGBA8Snorm:
        case TextureFormat::RG11B10Ufloat:
        case TextureFormat::RGB9E5Ufloat:
            return kFilterable;
        case TextureFormat::R32Float:
        case TextureFormat::RG32Float:
        case TextureFormat::RGBA32Float:
            return kFloat32;
        default:
            return kInteger;
        }
    }

    u32 WebGpuDevice::FormatFeatures(TextureFormat format)
    {
        return WebGpuFormatFeatures(format, limits.textureCompressionBC, limits.textureCompressionASTC);
    }

    void WebGpuDevice::AddStatistic(u64& counter, i64 delta)
    {
        std::atomic_ref<u64>(counter).fetch_add(static_cast<u64>(delta), std::memory_order_relaxed);
    }

    DeviceStatistics WebGpuDevice::GetStatistics()
    {
        DeviceStatistics copy;
        u64* target = &copy.draws;
        u64* source = &statistics.draws;
        for (usize i = 0; i < sizeof(DeviceStatistics) / sizeof(u64); ++i)
            target[i] = std::atomic_ref<u64>(source[i]).load(std::memory_order_relaxed);
        return copy;
    }

    bool WebGpuDevice::MemoryBudget(u64*, u64*) { return false; }

    u32 WebGpuDevice::QueryResultSize(QueryType type) { return type == QueryType::PipelineStatistics ? 0 : 8; }

    PipelineStatistics WebGpuDevice::DecodePipelineStatistics(const void*) { return PipelineStatistics{}; }

    namespace
    {
        // Allocates a T, runs `init` on it and hands it out; on failure `release` undoes what init made.
        template <class T, class Init, class Release>
        ErrorCode MakeObject(core::Allocator* allocator, T** out, Init&& init, Release&& release)
        {
            *out = nullptr;
            T* object = NewObject<T>(allocator);
            if (object == nullptr)
                return ErrorCode::OutOfMemory;
            ErrorCode result = init(*object);
            if (result != ErrorCode::Ok)
            {
                release(*object);
                DeleteObject(allocator, object);
                return result;
            }
            *out = object;
            return ErrorCode::Ok;
        }

        // MakeObject for objects whose Release undoes a failed Init; hands the object out as its interface.
        template <class T, class Base, class Init>
        ErrorCode MakeAndHandOut(core::Allocator* allocator, Base** out, Init&& init)
        {
            T* made = nullptr;
            ErrorCode result = MakeObject<T>(allocator, &made, init, [](T& object) { object.Release(); });
            *out = made;
            return result;
        }

        // Releases the library object of *object, frees it and clears the caller's pointer.
        template <class T, class Base>
        void ReleaseAndFree(core::Allocator* allocator, Base** object)
        {
            if (*object == nullptr)
                return;
            T* own = static_cast<T*>(*object);
            own->Release();
            DeleteObject(allocator, own);
            *object = nullptr;
        }
    } // namespace

    ErrorCode WebGpuDevice::CreateBuffer(const BufferDesc& desc, Buffer** out)
    {
        WebGpuBuffer* made = nullptr;
        ErrorCode result = MakeObject<WebGpuBuffer>(
            allocator, &made, [&](WebGpuBuffer& buffer) { return buffer.Init(procs, instance, device, queue, desc); },
            [](WebGpuBuffer& buffer) { buffer.Release(); });
        *out = made;
        if (result != ErrorCode::Ok)
            return result;
        buffers.PushBack(made);
        AddStatistic(statistics.bufferBytes, i64(desc.size));
        AddStatistic(statistics.bufferCount, 1);
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuDevice::CreateTexture(const TextureDesc& desc, Texture** out)
    {
        *out = nullptr;
        // The library does not check every size; the one shared check refuses what would wrap it.
        if (TextureDescFault(desc, TextureLimits::Of(limits)) != nullptr)
            return ErrorCode::InvalidArgument;
        WebGpuTexture* made = nullptr;
        ErrorCode result = MakeObject<WebGpuTexture>(
            allocator, &made, [&](WebGpuTexture& texture) { return texture.Init(procs, device, desc); },
            [](WebGpuTexture& texture) { texture.Release(); });
        *out = made;
        if (result != ErrorCode::Ok)
            return result;
        AddStatistic(IsRenderTargetUsage(desc) ? statistics.renderTargetBytes : statistics.textureBytes,
                     i64(TextureByteSize(desc)));
        AddStatistic(statistics.textureCount, 1);
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out)
    {
        *out = nullptr;
        if (texture == nullptr)
            return ErrorCode::InvalidArgument;
        WebGpuTextureView* made = nullptr;
        ErrorCode result = MakeObject<WebGpuTextureView>(
            allocator, &made,
            [&](WebGpuTextureView& view) { return view.Init(procs, static_cast<WebGpuTexture*>(texture), desc); },
            [](WebGpuTextureView& view) { view.Release(); });
        *out = made;
        return result;
    }

    ErrorCode WebGpuDevice::CreateSampler(const SamplerDesc& desc, Sampler** out)
    {
        WebGpuSampler* made = nullptr;
        ErrorCode result = MakeObject<WebGpuSampler>(
            allocator, &made, [&](WebGpuSampler& sampler) { return sampler.Init(procs, device, desc); },
            [](WebGpuSampler& sampler) { sampler.Release(); });
        *out = made;
        return result;
    }

    ErrorCode WebGpuDevice::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out)
    {
        return MakeAndHandOut<WebGpuShaderModule>(allocator, out, [&](WebGpuShaderModule& module) {
            return module.Init(procs, device, desc);
        });
    }

    ErrorCode WebGpuDevice::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out)
    {
        return MakeAndHandOut<WebGpuBindGroupLayout>(allocator, out, [&](WebGpuBindGroupLayout& layout) {
            return layout.Init(procs, device, desc);
        });
    }

    ErrorCode WebGpuDevice::CreateBindGroup(const BindGroupDesc& desc, BindGroup** out)
    {
        return MakeAndHandOut<WebGpuBindGroup>(allocator, out,
                                               [&](WebGpuBindGroup& group) { return group.Init(procs, device, desc); });
    }

    ErrorCode WebGpuDevice::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout** out)
    {
        bool emulate = m_emulatePushConstants || !m_hasImmediates;
        return MakeAndHandOut<WebGpuPipelineLayout>(allocator, out, [&](WebGpuPipelineLayout& layout) {
            return layout.Init(procs, device, desc, emulate);
        });
    }

    ErrorCode WebGpuDevice::CreatePipelineCache(const PipelineCacheDesc&, PipelineCache** out)
    {
        *out = NewObject<WebGpuPipelineCache>(allocator);
        return *out != nullptr ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    }

    ErrorCode WebGpuDevice::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out)
    {
        return MakeAndHandOut<WebGpuRenderPipeline>(allocator, out, [&](WebGpuRenderPipeline& pipeline) {
            return pipeline.Init(procs, device, desc);
        });
    }

    ErrorCode WebGpuDevice::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out)
    {
        return MakeAndHandOut<WebGpuComputePipeline>(allocator, out, [&](WebGpuComputePipeline& pipeline) {
            return pipeline.Init(procs, device, desc);
        });
    }

    ErrorCode WebGpuDevice::createCommandPool(QueueType, CommandPool** out)
    {
        WebGpuCommandPool* pool = NewObject<WebGpuCommandPool>(allocator, procs, device, allocator, &blitter);
        *out = pool;
        if (pool == nullptr)
            return ErrorCode::OutOfMemory;
        pool->statistics = &statistics;
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuDevice::createFence(u64 initialValue, Fence** out)
    {
        *out = NewObject<WebGpuFence>(allocator, procs, instance, device, initialValue);
        return *out != nullptr ? ErrorCode::Ok : ErrorCode::OutOfMemory;
    }

    ErrorCode WebGpuDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet** out)
    {
        *out = nullptr;
        if (desc.type == QueryType::PipelineStatistics || static_cast<u32>(desc.type) > 2)
            return ErrorCode::NotSupported;
        WebGpuQuerySet* made = NewObject<WebGpuQuerySet>(allocator);
        if (made == nullptr)
            return ErrorCode::OutOfMemory;
        made->type = desc.type;
        made->count = desc.count;
        made->procs = procs;
        WGPUQuerySetDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.type = desc.type == QueryType::Timestamp ? WGPUQueryType_Timestamp : WGPUQueryType_Occlusion;
        descriptor.count = desc.count;
        made->handle = procs->wgpuDeviceCreateQuerySet(device, &descriptor);
        if (made->handle == nullptr)
        {
            DeleteObject(allocator, made);
            return ErrorCode::Unknown;
        }
        *out = made;
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out)
    {
        *out = nullptr;
        if (surface == nullptr)
            return ErrorCode::InvalidArgument;
        WebGpuSwapChain* swapChain = NewObject<WebGpuSwapChain>(allocator, procs, adapter, device, &queues[0],
                                                                static_cast<WebGpuSurface*>(surface), desc);
        if (swapChain == nullptr)
            return ErrorCode::OutOfMemory;
        ErrorCode result = swapChain->Configure(desc.width, desc.height);
        if (result != ErrorCode::Ok)
        {
            DeleteObject(allocator, swapChain);
            return result;
        }
        *out = swapChain;
        return ErrorCode::Ok;
    }

    void WebGpuDevice::DestroyBuffer(Buffer** object)
    {
        if (*object == nullptr)
            return;
        WebGpuBuffer* buffer = static_cast<WebGpuBuffer*>(*object);
        for (usize i = 0; i < buffers.Size(); ++i)
            if (buffers[i] == buffer)
            {
                buffers.RemoveAtSwap(i);
                break;
            }
        AddStatistic(statistics.bufferBytes, -i64(buffer->desc.size));
        AddStatistic(statistics.bufferCount, -1);
        buffer->Release();
        DeleteObject(allocator, buffer);
        *object = nullptr;
    }

    void WebGpuDevice::DestroyTexture(Texture** object)
    {
        if (*object == nullptr)
            return;
        WebGpuTexture* texture = static_cast<WebGpuTexture*>(*object);
        AddStatistic(IsRenderTargetUsage(texture->desc) ? statistics.renderTargetBytes : statistics.textureBytes,
                     -i64(TextureByteSize(texture->desc)));
        AddStatistic(statistics.textureCount, -1);
        texture->Release();
        DeleteObject(allocator, texture);
        *object = nullptr;
    }

    void WebGpuDevice::DestroyTextureView(TextureView** object)
    {
        if (*object == nullptr)
            return;
        WebGpuTextureView* view = static_cast<WebGpuTextureView*>(*object);
        view->Release();
        DeleteObject(allocator, view);
        *object = nullptr;
    }

    void WebGpuDevice::DestroySampler(Sampler** object)
    {
        if (*object == nullptr)
            return;
        WebGpuSampler* sampler = static_cast<WebGpuSampler*>(*object);
        sampler->Release();
        DeleteObject(allocator, sampler);
        *object = nullptr;
    }

    void WebGpuDevice::DestroyShaderModule(ShaderModule** object) { ReleaseAndFree<WebGpuShaderModule>(allocator, object); }
    void WebGpuDevice::DestroyBindGroupLayout(BindGroupLayout** object)
    {
        ReleaseAndFree<WebGpuBindGroupLayout>(allocator, object);
    }
    void WebGpuDevice::DestroyBindGroup(BindGroup** object) { ReleaseAndFree<WebGpuBindGroup>(allocator, object); }
    void WebGpuDevice::DestroyPipelineLayout(PipelineLayout** object)
    {
        ReleaseAndFree<WebGpuPipelineLayout>(allocator, object);
    }

    void WebGpuDevice::DestroyPipelineCache(PipelineCache** object)
    {
        if (*object == nullptr)
            return;
        DeleteObject(allocator, static_cast<WebGpuPipelineCache*>(*object));
        *object = nullptr;
    }

    void WebGpuDevice::DestroyRenderPipeline(RenderPipeline** object)
    {
        ReleaseAndFree<WebGpuRenderPipeline>(allocator, object);
    }
    void WebGpuDevice::DestroyComputePipeline(ComputePipeline** object)
    {
        ReleaseAndFree<WebGpuComputePipeline>(allocator, object);
    }
    void WebGpuDevice::destroyCommandPool(CommandPool** object)
    {
        ReleaseAndFree<WebGpuCommandPool>(allocator, object);
    }

    void WebGpuDevice::destroyFence(Fence** object)
    {
        if (*object == nullptr)
            return;
        DeleteObject(allocator, static_cast<WebGpuFence*>(*object));
        *object = nullptr;
    }

    void WebGpuDevice::DestroyQuerySet(QuerySet** object)
    {
        if (*object == nullptr)
            return;
        WebGpuQuerySet* set = static_cast<WebGpuQuerySet*>(*object);
        if (set->handle != nullptr)
            procs->wgpuQuerySetRelease(set->handle);
        DeleteObject(allocator, set);
        *object = nullptr;
    }

    void WebGpuDevice::DestroySwapChain(SwapChain** object) { ReleaseAndFree<WebGpuSwapChain>(allocator, object); }

    void WebGpuDevice::DestroySurface(Surface** object)
    {
        if (*object == nullptr)
            return;
        WebGpuSurface* surface = static_cast<WebGpuSurface*>(*object);
        surface->Release();
        DeleteObject(allocator, surface);
        *object = nullptr;
    }

    void WebGpuDevice::WaitIdle()
    {
        if (procs->wgpuDevicePoll != nullptr)
            procs->wgpuDevicePoll(device, 1, nullptr);
        else
            queues[0].waitIdle();
    }

    void WebGpuDevice::FlushMappedBuffers()
    {
        for (WebGpuBuffer* buffer : buffers)
            buffer->FlushIfDirty();
    }

    void WebGpuDevice::destroy()
    {
        blitter.Release();
        if (queue != nullptr)
            procs->wgpuQueueRelease(queue);
        procs->wgpuDeviceRelease(device);
        if (lostLink != nullptr)
        {
            // A pending loss callback runs here, while the link still exists.
            procs->wgpuInstanceProcessEvents(instance);
            DeleteObject(allocator, lostLink);
            lostLink = nullptr;
        }
        core::Allocator* own = allocator;
        DeleteObject(own, this);
    }
} // namespace rhi::webgpu
