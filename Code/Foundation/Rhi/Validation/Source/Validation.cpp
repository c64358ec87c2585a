#include "Rhi/Validation/Validation.h"

#include "Rhi/Messages.h"
#include "ValidatedObjects.h"

#include <cstdint>

namespace rhi
{
    namespace
    {
        constexpr const char* kUnlabelled = "(unlabelled)";

        Fence* InnerFence(Fence* fence) { return fence != nullptr ? static_cast<ValidatedFence*>(fence)->Inner() : nullptr; }

        // The inner fences of a wait list, null entries kept null.
        core::Array<Fence*> InnerFences(Span<Fence* const> fences)
        {
            core::Array<Fence*> inner;
            inner.Reserve(fences.Size());
            for (Fence* fence : fences)
                inner.PushBack(InnerFence(fence));
            return inner;
        }

        // Records the signal on the decorator and returns the fence to hand to the inner queue.
        Fence* NoteSignal(Fence* signalFence, u64 signalValue)
        {
            if (signalFence == nullptr)
                return nullptr;
            auto* fence = static_cast<ValidatedFence*>(signalFence);
            fence->NoteSignal(signalValue);
            return fence->Inner();
        }

        // True for a creation that answered Ok with an object.
        template <class T>
        bool Succeeded(ErrorCode result, T** out)
        {
            return result == ErrorCode::Ok && out != nullptr && *out != nullptr;
        }

        // Runs an inner creation and wraps an Ok, non-null result. A wrapper that cannot be allocated
        // gives the inner object back through `release` and answers OutOfMemory.
        template <class Wrapper, class Interface, class Create, class Release, class... Extra>
        ErrorCode CreateWrapped(core::Allocator* allocator, Interface** out, Create create, Release release, Extra... extra)
        {
            Interface* inner = nullptr;
            ErrorCode result = create(&inner);
            *out = nullptr;
            if (result != ErrorCode::Ok || inner == nullptr)
                return result;
            Wrapper* wrapper = NewObject<Wrapper>(allocator, inner, extra...);
            if (wrapper == nullptr)
            {
                release(&inner);
                return ErrorCode::OutOfMemory;
            }
            *out = wrapper;
            return ErrorCode::Ok;
        }

        // Hands a wrapper's inner object to `destroyInner`, frees the wrapper and nulls the caller's pointer.
        template <class Wrapper, class Interface, class Destroy>
        void DestroyWrapped(core::Allocator* allocator, Interface** object, Destroy destroyInner)
        {
            if (object == nullptr || *object == nullptr)
                return;
            auto* wrapper = static_cast<Wrapper*>(*object);
            Interface* inner = wrapper->Inner();
            destroyInner(&inner);
            DeleteObject(allocator, wrapper);
            *object = nullptr;
        }
    } // namespace

    Backend* CreateValidatedBackend(Backend* inner, core::Allocator* allocator)
    {
        if (inner == nullptr)
        {
            RhiLogErrorText("[Validation] CreateValidatedBackend: inner is null");
            return nullptr;
        }
        return NewObject<ValidatedBackend>(allocator, inner, allocator);
    }

    // --- backend and adapter ---

    Span<Adapter* const> ValidatedBackend::enumerateAdapters()
    {
        if (!m_inner->initialized)
        {
            RhiLogErrorText("[Validation] enumerateAdapters: backend not initialized");
            return Span<Adapter* const>();
        }
        if (!m_adapters.IsEmpty())
            return Span<Adapter* const>(m_adapterView.Data(), m_adapterView.Size());
        Span<Adapter* const> inner = m_inner->enumerateAdapters();
        m_adapters.Reserve(inner.Size());
        m_adapterView.Reserve(inner.Size());
        for (Adapter* adapter : inner)
        {
            ValidatedAdapter* wrapper = NewObject<ValidatedAdapter>(m_allocator, adapter, m_allocator);
            if (wrapper == nullptr)
                continue;
            m_adapters.PushBack(wrapper);
            m_adapterView.PushBack(wrapper);
        }
        return Span<Adapter* const>(m_adapterView.Data(), m_adapterView.Size());
    }

    ErrorCode ValidatedBackend::createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind)
    {
        if (windowHandle == nullptr)
        {
            RhiLogErrorText("[Validation] createSurface: windowHandle is null");
            *out = nullptr;
            return ErrorCode::InvalidArgument;
        }
        return m_inner->createSurface(windowHandle, secondHandle, out, windowSystemKind);
    }

    void ValidatedBackend::destroy()
    {
        for (ValidatedAdapter* adapter : m_adapters)
            DeleteObject(m_allocator, adapter);
        m_adapters.Clear();
        m_adapterView.Clear();
        m_inner->destroy();
        m_inner = nullptr;
        DeleteObject(m_allocator, this);
    }

    ErrorCode ValidatedAdapter::CreateDevice(const DeviceDesc& desc, Device** out)
    {
        return CreateWrapped<ValidatedDevice>(
            m_allocator, out, [&](Device** inner) { return m_inner->CreateDevice(desc, inner); },
            [](Device** inner) { (*inner)->destroy(); }, m_allocator);
    }

    // --- fence and swap chain ---

    bool ValidatedFence::wait(u64 value, u64 timeoutNs)
    {
        if (m_lastSignaledValue != 0 && value > m_lastSignaledValue)
            RhiLogInfo("[Validation] Fence::wait: waiting for value %llu but highest signaled is %llu",
                       static_cast<unsigned long long>(value), static_cast<unsigned long long>(m_lastSignaledValue));
        return m_inner->wait(value, timeoutNs);
    }

    void ValidatedFence::NoteSignal(u64 value)
    {
        if (m_lastSignaledValue != 0 && value <= m_lastSignaledValue)
            RhiLogInfo("[Validation] Fence signal value %llu is not monotonically increasing (last=%llu)",
                       static_cast<unsigned long long>(value), static_cast<unsigned long long>(m_lastSignaledValue));
        m_lastSignaledValue = value;
    }

    ErrorCode ValidatedSwapChain::acquireNextImage()
    {
        if (m_imageAcquired)
            RhiLogInfo("[Validation] SwapChain::acquireNextImage: image already acquired");
        ErrorCode result = m_inner->acquireNextImage();
        if (result == ErrorCode::Ok)
        {
            m_imageAcquired = 1;
            m_frameSubmitted = 0;
        }
        return result;
    }

    ErrorCode ValidatedSwapChain::present(Queue* queue)
    {
        if (m_imageAcquired && !m_frameSubmitted)
            RhiLogErrorText("[Validation] SwapChain::present: the image's frame was not submitted with Queue::SubmitFrame "
                            "(nothing waits on its acquire or signals its present)");
        if (!m_imageAcquired)
            RhiLogInfo("[Validation] SwapChain::present: no image acquired");
        m_imageAcquired = 0;
        Queue* inner = queue != nullptr ? static_cast<ValidatedQueue*>(queue)->Inner() : nullptr;
        return m_inner->present(inner);
    }

    ErrorCode ValidatedSwapChain::resize(u32 width, u32 height)
    {
        if (m_imageAcquired)
            RhiLogErrorText("[Validation] SwapChain::resize: cannot resize while image is acquired");
        if (width == 0 || height == 0)
            RhiLogErrorText("[Validation] SwapChain::resize: dimensions are zero");
        return m_inner->resize(width, height);
    }

    bool ValidatedSwapChain::MarkFrameSubmitted()
    {
        if (!m_imageAcquired)
            return false;
        m_frameSubmitted = 1;
        return true;
    }

    // --- queue and transfer batch ---

    void ValidatedQueue::submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                                Span<const u64> waitValues, Fence* signalFence, u64 signalValue)
    {
        core::Array<Fence*> waits = InnerFences(waitFences);
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submit(commandBuffers, Span<Fence* const>(waits.Data(), waits.Size()), waitValues, signal, signalValue);
    }

    void ValidatedQueue::submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue)
    {
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submit(commandBuffers, signal, signalValue);
    }

    void ValidatedQueue::submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain,
                                     Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                                     u64 signalValue)
    {
        SwapChain* innerSwapChain = nullptr;
        if (swapChain != nullptr)
        {
            auto* validated = static_cast<ValidatedSwapChain*>(swapChain);
            if (!validated->MarkFrameSubmitted())
                RhiLogErrorText("[Validation] Queue::submitFrame: the swapchain has no image acquired");
            innerSwapChain = validated->Inner();
        }
        core::Array<Fence*> waits = InnerFences(waitFences);
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submitFrame(commandBuffers, innerSwapChain, Span<Fence* const>(waits.Data(), waits.Size()), waitValues,
                             signal, signalValue);
    }

    ErrorCode ValidatedQueue::createTransferBatch(TransferBatch** out)
    {
        return CreateWrapped<ValidatedTransferBatch>(
            m_allocator, out, [this](TransferBatch** inner) { return m_inner->createTransferBatch(inner); },
            [this](TransferBatch** inner) { m_inner->destroyTransferBatch(inner); });
    }

    void ValidatedQueue::destroyTransferBatch(TransferBatch** batch)
    {
        DestroyWrapped<ValidatedTransferBatch>(m_allocator, batch,
                                               [this](TransferBatch** inner) { m_inner->destroyTransferBatch(inner); });
    }

    ErrorCode ValidatedTransferBatch::submitAsync(Fence* fence, u64 value)
    {
        Fence* inner = NoteSignal(fence, value);
        return m_inner->submitAsync(inner, value);
    }

    // --- command recording ---

    RenderBundle* ValidatedRenderBundleEncoder::finish()
    {
        RenderBundle* inner = m_inner->finish();
        if (inner == nullptr)
            return nullptr;
        m_bundle.m_inner = inner;
        return &m_bundle;
    }

    void ValidatedRenderPassEncoder::executeBundles(Span<RenderBundle* const> bundles)
    {
        core::Array<RenderBundle*> inner;
        inner.Reserve(bundles.Size());
        for (RenderBundle* bundle : bundles)
            inner.PushBack(bundle != nullptr ? static_cast<ValidatedRenderBundle*>(bundle)->m_inner : nullptr);
        m_inner->executeBundles(Span<RenderBundle* const>(inner.Data(), inner.Size()));
    }

    void ValidatedRenderPassEncoder::setMeshPipeline(MeshPipeline* pipeline)
    {
        if (MeshCommands* mesh = m_inner->meshCommands())
            mesh->setMeshPipeline(pipeline);
    }

    void ValidatedRenderPassEncoder::drawMeshTasks(u32 x, u32 y, u32 z)
    {
        if (MeshCommands* mesh = m_inner->meshCommands())
            mesh->drawMeshTasks(x, y, z);
    }

    void ValidatedRenderPassEncoder::drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (MeshCommands* mesh = m_inner->meshCommands())
            mesh->drawMeshTasksIndirect(buffer, offset, drawCount, stride);
    }

    void ValidatedRenderPassEncoder::drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer,
                                                                u64 countOffset, u32 maxDrawCount, u32 stride)
    {
        if (MeshCommands* mesh = m_inner->meshCommands())
            mesh->drawMeshTasksIndirectCount(buffer, offset, countBuffer, countOffset, maxDrawCount, stride);
    }

    ValidatedCommandEncoder::~ValidatedCommandEncoder()
    {
        for (ValidatedRenderBundleEncoder* encoder : m_bundleEncoders)
            DeleteObject(m_allocator, encoder);
    }

    RenderPassEncoder* ValidatedCommandEncoder::beginRenderPass(const RenderPassDesc& desc)
    {
        RenderPassEncoder* inner = m_inner->beginRenderPass(desc);
        if (inner == nullptr)
            return nullptr;
        m_renderPass.Open(inner);
        return &m_renderPass;
    }

    ComputePassEncoder* ValidatedCommandEncoder::beginComputePass(ComputePassDesc desc)
    {
        ComputePassEncoder* inner = m_inner->beginComputePass(desc);
        if (inner == nullptr)
            return nullptr;
        m_computePass.Open(inner);
        return &m_computePass;
    }

    RenderBundleEncoder* ValidatedCommandEncoder::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        RenderBundleEncoder* inner = m_inner->createRenderBundleEncoder(desc);
        if (inner == nullptr)
            return nullptr;
        ValidatedRenderBundleEncoder* wrapper = NewObject<ValidatedRenderBundleEncoder>(m_allocator, inner);
        if (wrapper != nullptr)
            m_bundleEncoders.PushBack(wrapper);
        return wrapper;
    }

    void ValidatedCommandEncoder::buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset,
                                            Span<const BlasTriangles> triangles, Span<const BlasAabbs> aabbs)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->buildBLAS(dst, scratch, scratchOffset, triangles, aabbs);
    }

    void ValidatedCommandEncoder::buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances,
                                            u64 instancesOffset, u32 instanceCount)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->buildTLAS(dst, scratch, scratchOffset, instances, instancesOffset, instanceCount);
    }

    void ValidatedCommandEncoder::setRayTracingPipeline(RayTracingPipeline* pipeline)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setRayTracingPipeline(pipeline);
    }

    void ValidatedCommandEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setBindGroup(index, group, dynamicOffsets);
    }

    void ValidatedCommandEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setPushConstants(stages, offset, size, data);
    }

    void ValidatedCommandEncoder::traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable,
                                            u64 missOffset, u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride,
                                            u32 width, u32 height, u32 depth)
    {
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->traceRays(rayGenTable, rayGenOffset, rayGenStride, missTable, missOffset, missStride, hitTable, hitOffset,
                          hitStride, width, height, depth);
    }

    ValidatedCommandPool::~ValidatedCommandPool() { ReleaseBundleEncoders(); }

    void ValidatedCommandPool::ReleaseBundleEncoders()
    {
        for (ValidatedRenderBundleEncoder* encoder : m_bundleEncoders)
            DeleteObject(m_allocator, encoder);
        m_bundleEncoders.Clear();
    }

    ErrorCode ValidatedCommandPool::createCommandEncoder(CommandEncoder** out)
    {
        return CreateWrapped<ValidatedCommandEncoder>(
            m_allocator, out, [this](CommandEncoder** inner) { return m_inner->createCommandEncoder(inner); },
            [this](CommandEncoder** inner) { m_inner->destroyCommandEncoder(inner); }, m_allocator);
    }

    void ValidatedCommandPool::destroyCommandEncoder(CommandEncoder** encoder)
    {
        DestroyWrapped<ValidatedCommandEncoder>(m_allocator, encoder,
                                                [this](CommandEncoder** inner) { m_inner->destroyCommandEncoder(inner); });
    }

    void ValidatedCommandPool::Reset()
    {
        ReleaseBundleEncoders();
        m_inner->Reset();
    }

    RenderBundleEncoder* ValidatedCommandPool::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        RenderBundleEncoder* inner = m_inner->createRenderBundleEncoder(desc);
        if (inner == nullptr)
            return nullptr;
        ValidatedRenderBundleEncoder* wrapper = NewObject<ValidatedRenderBundleEncoder>(m_allocator, inner);
        if (wrapper != nullptr)
            m_bundleEncoders.PushBack(wrapper);
        return wrapper;
    }

    // --- device ---

    ValidatedDevice::ValidatedDevice(Device* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator)
    {
        backendKind = inner->backendKind;
        limits = inner->limits;
        shaderGroupHandleSize = inner->shaderGroupHandleSize;
        shaderGroupHandleAlignment = inner->shaderGroupHandleAlignment;
        shaderGroupBaseAlignment = inner->shaderGroupBaseAlignment;
    }

    ValidatedDevice::~ValidatedDevice()
    {
        for (QueuePair& pair : m_queues)
            DeleteObject(m_allocator, pair.wrapper);
        m_queues.Clear();
    }

    Queue* ValidatedDevice::GetQueue(QueueType type, u32 index)
    {
        Queue* inner = m_inner->GetQueue(type, index);
        if (inner == nullptr)
            return nullptr;
        for (QueuePair& pair : m_queues)
            if (pair.inner == inner)
                return pair.wrapper;
        ValidatedQueue* wrapper = NewObject<ValidatedQueue>(m_allocator, inner, m_allocator);
        if (wrapper == nullptr)
            return nullptr;
        m_queues.PushBack(QueuePair{inner, wrapper});
        return wrapper;
    }

    void ValidatedDevice::SetLabel(const void* object, StringView label)
    {
        u64 key = reinterpret_cast<std::uintptr_t>(object);
        m_labels.InsertOrAssign(key, core::WideString(label.IsEmpty() ? StringView(kUnlabelled) : label));
    }

    StringView ValidatedDevice::LabelOf(const void* object) const
    {
        const core::WideString* label = m_labels.Find(static_cast<u64>(reinterpret_cast<std::uintptr_t>(object)));
        return label != nullptr ? StringView(*label) : StringView(kUnlabelled);
    }

    void ValidatedDevice::Track(LiveKind kind, void* object) { m_live[kind].PushBack(object); }

    bool ValidatedDevice::Untrack(LiveKind kind, void* object)
    {
        core::Array<void*>& list = m_live[kind];
        for (usize i = 0; i < list.Size(); ++i)
        {
            if (list[i] == object)
            {
                list.RemoveAt(i);
                return true;
            }
        }
        return false;
    }

    void ValidatedDevice::ForgetLabel(const void* object)
    {
        m_labels.Erase(static_cast<u64>(reinterpret_cast<std::uintptr_t>(object)));
    }

    template <class T, class Destroy>
    void ValidatedDevice::DestroyTracked(LiveKind kind, T** object, bool forgetLabel, Destroy destroy)
    {
        if (object == nullptr || *object == nullptr)
            return;
        Untrack(kind, *object);
        if (forgetLabel)
            ForgetLabel(*object);
        destroy(object);
        *object = nullptr;
    }

    ErrorCode ValidatedDevice::CreateBuffer(const BufferDesc& desc, Buffer** out)
    {
        ErrorCode result = m_inner->CreateBuffer(desc, out);
        if (Succeeded(result, out))
        {
            Track(kLiveBuffer, *out);
            SetLabel(*out, desc.label);
        }
        return result;
    }

    ErrorCode ValidatedDevice::CreateTexture(const TextureDesc& desc, Texture** out)
    {
        ErrorCode result = m_inner->CreateTexture(desc, out);
        if (Succeeded(result, out))
        {
            Track(kLiveTexture, *out);
            SetLabel(*out, desc.label);
        }
        return result;
    }

    ErrorCode ValidatedDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out)
    {
        ErrorCode result = m_inner->CreateTextureView(texture, desc, out);
        if (Succeeded(result, out))
        {
            Track(kLiveTextureView, *out);
            core::WideString label = core::WideString::Format("{}/view", LabelOf(texture));
            SetLabel(*out, label);
        }
        return result;
    }

#define RHI_VALIDATED_CREATE(Operation, Desc, Object, Kind)                                                           \
    ErrorCode ValidatedDevice::Operation(const Desc& desc, Object** out)                                              \
    {                                                                                                                 \
        ErrorCode result = m_inner->Operation(desc, out);                                                            \
        if (Succeeded(result, out))                                                                                   \
            Track(Kind, *out);                                                                                        \
        return result;                                                                                                \
    }

    RHI_VALIDATED_CREATE(CreateSampler, SamplerDesc, Sampler, kLiveSampler)
    RHI_VALIDATED_CREATE(CreateShaderModule, ShaderModuleDesc, ShaderModule, kLiveShaderModule)
    RHI_VALIDATED_CREATE(CreateBindGroupLayout, BindGroupLayoutDesc, BindGroupLayout, kLiveBindGroupLayout)
    RHI_VALIDATED_CREATE(CreateBindGroup, BindGroupDesc, BindGroup, kLiveBindGroup)
    RHI_VALIDATED_CREATE(CreatePipelineLayout, PipelineLayoutDesc, PipelineLayout, kLivePipelineLayout)
    RHI_VALIDATED_CREATE(CreatePipelineCache, PipelineCacheDesc, PipelineCache, kLivePipelineCache)
    RHI_VALIDATED_CREATE(CreateRenderPipeline, RenderPipelineDesc, RenderPipeline, kLiveRenderPipeline)
    RHI_VALIDATED_CREATE(CreateComputePipeline, ComputePipelineDesc, ComputePipeline, kLiveComputePipeline)
    RHI_VALIDATED_CREATE(CreateQuerySet, QuerySetDesc, QuerySet, kLiveQuerySet)
    RHI_VALIDATED_CREATE(CreateMeshPipeline, MeshPipelineDesc, MeshPipeline, kLiveMeshPipeline)
    RHI_VALIDATED_CREATE(CreateAccelStruct, AccelStructDesc, AccelStruct, kLiveAccelStruct)
    RHI_VALIDATED_CREATE(CreateRayTracingPipeline, RayTracingPipelineDesc, RayTracingPipeline, kLiveRayTracingPipeline)
#undef RHI_VALIDATED_CREATE

    ErrorCode ValidatedDevice::createCommandPool(QueueType type, CommandPool** out)
    {
        ErrorCode result = CreateWrapped<ValidatedCommandPool>(
            m_allocator, out, [&](CommandPool** inner) { return m_inner->createCommandPool(type, inner); },
            [this](CommandPool** inner) { m_inner->destroyCommandPool(inner); }, m_allocator);
        if (Succeeded(result, out))
            Track(kLiveCommandPool, *out);
        return result;
    }

    ErrorCode ValidatedDevice::createFence(u64 initialValue, Fence** out)
    {
        ErrorCode result = CreateWrapped<ValidatedFence>(
            m_allocator, out, [&](Fence** inner) { return m_inner->createFence(initialValue, inner); },
            [this](Fence** inner) { m_inner->destroyFence(inner); });
        if (Succeeded(result, out))
            Track(kLiveFence, *out);
        return result;
    }

    ErrorCode ValidatedDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out)
    {
        ErrorCode result = CreateWrapped<ValidatedSwapChain>(
            m_allocator, out, [&](SwapChain** inner) { return m_inner->CreateSwapChain(surface, desc, inner); },
            [this](SwapChain** inner) { m_inner->DestroySwapChain(inner); });
        if (Succeeded(result, out))
            Track(kLiveSwapChain, *out);
        return result;
    }

    void ValidatedDevice::DestroyBuffer(Buffer** object)
    {
        DestroyTracked(kLiveBuffer, object, true, [this](Buffer** o) { m_inner->DestroyBuffer(o); });
    }
    void ValidatedDevice::DestroyTexture(Texture** object)
    {
        DestroyTracked(kLiveTexture, object, true, [this](Texture** o) { m_inner->DestroyTexture(o); });
    }
    void ValidatedDevice::DestroyTextureView(TextureView** object)
    {
        DestroyTracked(kLiveTextureView, object, true, [this](TextureView** o) { m_inner->DestroyTextureView(o); });
    }

#define RHI_VALIDATED_DESTROY(Operation, Object, Kind, ForgetLabel)                                                   \
    void ValidatedDevice::Operation(Object** object)                                                                  \
    {                                                                                                                 \
        DestroyTracked(Kind, object, ForgetLabel, [this](Object** o) { m_inner->Operation(o); });                     \
    }

    RHI_VALIDATED_DESTROY(DestroySampler, Sampler, kLiveSampler, true)
    RHI_VALIDATED_DESTROY(DestroyShaderModule, ShaderModule, kLiveShaderModule, true)
    RHI_VALIDATED_DESTROY(DestroyBindGroupLayout, BindGroupLayout, kLiveBindGroupLayout, true)
    RHI_VALIDATED_DESTROY(DestroyBindGroup, BindGroup, kLiveBindGroup, true)
    RHI_VALIDATED_DESTROY(DestroyPipelineLayout, PipelineLayout, kLivePipelineLayout, true)
    RHI_VALIDATED_DESTROY(DestroyPipelineCache, PipelineCache, kLivePipelineCache, true)
    RHI_VALIDATED_DESTROY(DestroyRenderPipeline, RenderPipeline, kLiveRenderPipeline, true)
    RHI_VALIDATED_DESTROY(DestroyComputePipeline, ComputePipeline, kLiveComputePipeline, true)
    RHI_VALIDATED_DESTROY(DestroyQuerySet, QuerySet, kLiveQuerySet, true)
    RHI_VALIDATED_DESTROY(DestroyMeshPipeline, MeshPipeline, kLiveMeshPipeline, false)
    RHI_VALIDATED_DESTROY(DestroyAccelStruct, AccelStruct, kLiveAccelStruct, false)
    RHI_VALIDATED_DESTROY(DestroyRayTracingPipeline, RayTracingPipeline, kLiveRayTracingPipeline, false)
#undef RHI_VALIDATED_DESTROY

    void ValidatedDevice::destroyCommandPool(CommandPool** object)
    {
        DestroyTracked(kLiveCommandPool, object, false, [this](CommandPool** o) {
            DestroyWrapped<ValidatedCommandPool>(m_allocator, o,
                               [this](CommandPool** inner) { m_inner->destroyCommandPool(inner); });
        });
    }

    void ValidatedDevice::destroyFence(Fence** object)
    {
        DestroyTracked(kLiveFence, object, false, [this](Fence** o) {
            DestroyWrapped<ValidatedFence>(m_allocator, o,
                               [this](Fence** inner) { m_inner->destroyFence(inner); });
        });
    }

    void ValidatedDevice::DestroySwapChain(SwapChain** object)
    {
        DestroyTracked(kLiveSwapChain, object, false, [this](SwapChain** o) {
            DestroyWrapped<ValidatedSwapChain>(m_allocator, o,
                               [this](SwapChain** inner) { m_inner->DestroySwapChain(inner); });
        });
    }

    void ValidatedDevice::destroy()
    {
        m_destroyed = 1;
        for (QueuePair& pair : m_queues)
            DeleteObject(m_allocator, pair.wrapper);
        m_queues.Clear();
        m_inner->destroy();
        m_inner = nullptr;
        DeleteObject(m_allocator, this);
    }
} // namespace rhi
