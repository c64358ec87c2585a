/*
 * Brings up a D3D12 device with its descriptor heaps, queues and indirect signatures, then makes
 * and destroys the objects built on it. Initialize creates the native device and passes it to
 * InitializeWith, which also takes one made elsewhere. Most create calls go through MakeObject and
 * most destroy calls through DestroyObject, so a half-made object is released the same way as a
 * finished one. Queues order GPU work with fences. The device's statistics are shared with its
 * queues and are adjusted here with atomic operations. ReleaseAll drains the queues before it
 * releases the heaps and signatures.
 */
#include "DxDevice.h"

#include "DxSwapChain.h"

#include "DxCommands.h"
#include "DxDeclarations.h"
#include "DxEncoders.h"
#include "DxFormat.h"
#include "DxBindings.h"
#include "DxPipelines.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxTransfer.h"
#include "Rhi/Messages.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rhi::dx12
{
    namespace
    {
        // Graphics, and any value not named here, gives a direct list, the kind that accepts
        // compute and copy work too. Queues and transfer batches both take their type from here,
        // because D3D12 runs a list only on a queue of the same type.
        D3D12_COMMAND_LIST_TYPE ListTypeOf(QueueType type)
        {
            switch (type)
            {
            case QueueType::Compute:
                return D3D12_COMMAND_LIST_TYPE_COMPUTE;
            case QueueType::Transfer:
                return D3D12_COMMAND_LIST_TYPE_COPY;
            default:
                return D3D12_COMMAND_LIST_TYPE_DIRECT;
            }
        }

        // Answers a create call for a feature the device lacks. The out pointer is cleared, so a
        // caller that ignores the code finds null and not an old pointer.
        template <class T>
        ErrorCode NotBuilt(T** out)
        {
            *out = nullptr;
            return ErrorCode::NotSupported;
        }
    } // namespace

    namespace
    {
        // Each byte of the label one UTF-16 unit (no UTF-8 decoding), then the terminator.
        core::Array<WCHAR> WideLabel(StringView label)
        {
            core::Array<WCHAR> name;
            name.Reserve(label.Size() + 1);
            // The cast through u8 keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9, where a
            // signed char would extend to 0xFFE9.
            for (usize i = 0; i < label.Size(); ++i)
                name.PushBack(WCHAR(u8(label.Data()[i])));
            name.PushBack(WCHAR(0));
            return name;
        }
    } // namespace

    void SetDxObjectName(ID3D12Object* object, StringView label)
    {
        if (object == nullptr || label.Size() == 0)
            return;
        // The wide copy is a temporary that lives until the end of the statement, which is long
        // enough for the call.
        object->SetName(WideLabel(label).Data());
    }

    // The same rules for a pipeline library. Its interface is called through a C-style function
    // table, so the object is also passed as the first argument.
    void SetDxObjectName(DxPipelineLibrary* library, StringView label)
    {
        if (library == nullptr || label.Size() == 0)
            return;
        library->lpVtbl->SetName(library, WideLabel(label).Data());
    }

    // --- queue ---

    ErrorCode DxQueue::Init(ID3D12Device* device, QueueType queueType, DeviceStatistics* stats, core::Allocator* allocator)
    {
        type = queueType;
        // The counters and the allocator are only borrowed from the device, which deletes its
        // queues in ReleaseAll before it goes away itself.
        m_statistics = stats;
        m_device = device;
        m_allocator = allocator;
        D3D12_COMMAND_QUEUE_DESC desc{};
        desc.Type = ListTypeOf(queueType);
        // A queue that cannot be made is left out by the device without a message.
        if (FAILED(device->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, m_queue.PutVoid())) || !m_queue)
            return ErrorCode::Unknown;
        // This fence is the one waitIdle signals; submit signals the fence its caller passes in.
        if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, m_fence.PutVoid())) || !m_fence)
            return ErrorCode::Unknown;
        // The failure returns leave earlier members in place. The device calls Shutdown after a
        // failed Init, and that tests each member before using it.
        m_event = GetDxPlatform().createEvent();
        if (m_event == nullptr)
            return ErrorCode::Unknown;
        UINT64 frequency = 0;
        // A failed query does not fail the queue; the period is then worked out from a frequency
        // of 0.
        if (FAILED(m_queue->GetTimestampFrequency(&frequency)))
            frequency = 0;
        m_timestampPeriod = TimestampPeriodOf(frequency);
        return ErrorCode::Ok;
    }

    // Waits first, because the queue and fence must not be released while the GPU still works with
    // them. The wait needs all three parts, so a queue whose Init stopped half way skips it. All
    // three are null at the end, which makes a second call harmless.
    void DxQueue::Shutdown()
    {
        if (m_queue && m_fence && m_event != nullptr)
            waitIdle();
        m_fence.Reset();
        m_queue.Reset();
        if (m_event != nullptr)
            GetDxPlatform().closeEvent(m_event);
        m_event = nullptr;
    }

    void DxQueue::waitIdle()
    {
        if (!m_queue || !m_fence || m_event == nullptr)
            return;
        // The signal is queued behind all work submitted so far, so once the fence reaches the new
        // value that work is done. If the last value was 4, this call signals 5 and waits for 5.
        u64 value = ++m_fenceValue;
        // Without the signal nothing would raise the fence to this value, and the wait below might
        // never end.
        if (FAILED(m_queue->Signal(m_fence.Get(), value)))
            return;
        WaitForFenceValue(m_fence.Get(), m_event, value, ~u64(0));
    }

    void DxQueue::submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                         Span<const u64> waitValues, Fence* signalFence, u64 signalValue)
    {
        if (!m_queue)
            return;
        // These waits happen on the GPU: Wait returns at once and holds back what the queue is
        // given afterwards, so it must come before ExecuteCommandLists. Fences and values are
        // paired by index and the shorter span decides, so three fences with two values give two
        // waits.
        for (usize i = 0; i < waitFences.Size() && i < waitValues.Size(); ++i)
            if (waitFences[i] != nullptr)
                m_queue->Wait(static_cast<DxFence*>(waitFences[i])->NativeFence(), waitValues[i]);
        if (commandBuffers.Size() != 0)
        {
            core::Array<ID3D12CommandList*> lists;
            // Sized for the largest case; the count that comes back decides how many entries are
            // executed.
            lists.Resize(commandBuffers.Size(), nullptr);
            const usize count = CollectCommandLists(commandBuffers, lists.Data());
            if (count != 0)
                m_queue->ExecuteCommandLists(UINT(count), lists.Data());
        }
        // Queued after the lists, so the fence reaches signalValue once they have finished. It is
        // signalled even when there was no list to run, so an empty submit still releases whoever
        // waits on the fence.
        if (signalFence != nullptr)
            m_queue->Signal(static_cast<DxFence*>(signalFence)->NativeFence(), signalValue);
    }

    void DxQueue::submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue)
    {
        submit(commandBuffers, {}, {}, signalFence, signalValue);
    }

    void DxQueue::submit(Span<CommandBuffer* const> commandBuffers) { submit(commandBuffers, {}, {}, nullptr, 0); }

    void DxQueue::submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain,
                              Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                              u64 signalValue)
    {
        (void)swapChain;
        // The swap chain plays no part in the submission; a frame is queued like any other work.
        submit(commandBuffers, waitFences, waitValues, signalFence, signalValue);
    }

    ErrorCode DxQueue::createTransferBatch(TransferBatch** out)
    {
        *out = nullptr;
        DxTransferBatch* batch = DxNew<DxTransferBatch>(m_allocator);
        if (batch == nullptr)
            return ErrorCode::OutOfMemory;
        // A missing native queue is tested only after the allocation, so both failures share one
        // cleanup.
        if (!m_queue || batch->Init(m_device, m_queue.Get(), ListTypeOf(type)) != ErrorCode::Ok)
        {
            batch->destroy();
            DeleteObject(m_allocator, batch);
            return ErrorCode::Unknown;
        }
        batch->SetStatistics(m_statistics);
        *out = batch;
        return ErrorCode::Ok;
    }

    // The batch is deleted through this queue's allocator, so it has to come from a queue that
    // uses the same one. Clearing the caller's pointer makes a second call with it do nothing.
    void DxQueue::destroyTransferBatch(TransferBatch** batch)
    {
        if (batch == nullptr || *batch == nullptr)
            return;
        auto* typed = static_cast<DxTransferBatch*>(*batch);
        typed->destroy();
        DeleteObject(m_allocator, typed);
        *batch = nullptr;
    }

    f32 DxQueue::timestampPeriod() { return m_timestampPeriod; }

    // Reads the GPU and CPU clocks at one moment, so that times from one can be placed on the
    // other. The outputs are written only on success.
    bool DxQueue::calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp)
    {
        UINT64 gpu = 0;
        UINT64 cpu = 0;
        if (!m_queue || FAILED(m_queue->GetClockCalibration(&gpu, &cpu)))
            return false;
        *gpuTimestamp = gpu;
        *cpuTimestamp = cpu;
        return true;
    }

    // --- device ---

    DxDevice::DxDevice(core::Allocator* owner) : allocator(owner) {}

    // Covers a device whose setup stopped part way and was never given to destroy().
    DxDevice::~DxDevice() { ReleaseAll(); }

    // A negative delta works through unsigned wrap-around: -5 becomes 2^64 - 5, and adding that to
    // 12 leaves 7. Relaxed order is enough for a plain count, but it orders no other memory, so a
    // counter must not be used to tell that an object is ready.
    void DxDevice::AddStatistic(u64& counter, i64 delta)
    {
        std::atomic_ref<u64>(counter).fetch_add(static_cast<u64>(delta), std::memory_order_relaxed);
    }

    ErrorCode DxDevice::Initialize(DxAdapter* owner, const DeviceDesc& desc)
    {
        // Kept as a plain pointer and used again by MemoryBudget and CreateSwapChain, so the
        // adapter must still exist when those run.
        adapter = owner;
        ID3D12Device* created = nullptr;
        HRESULT result = GetDxPlatform().createDevice(reinterpret_cast<IUnknown*>(owner->adapter.Get()), owner->minimumLevel,
                                                      IID_ID3D12Device, reinterpret_cast<void**>(&created));
        if (FAILED(result) || created == nullptr)
        {
            RhiLogError("DxDevice: D3D12CreateDevice failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        return InitializeWith(created, owner->Probe(), desc);
    }

    // Sets up everything that hangs on an existing native device. A failure returns at once and
    // leaves what was made so far in the members, where ReleaseAll finds it; the caller still has
    // to destroy the device object.
    ErrorCode DxDevice::InitializeWith(ID3D12Device* created, const DxProbe& probe, const DeviceDesc& desc)
    {
        // Stored before anything can fail, so that each early return below leaves the native
        // device for ReleaseAll to let go.
        device = DxComPtr<ID3D12Device>::Adopt(created);
        ID3D12Device* d = device.Get();

        // The debug layer's message store, when there is one; two clear-value complaints about
        // deliberately mismatched clears are never stored.
        if (SUCCEEDED(d->QueryInterface(kIidInfoQueue, infoQueue.PutVoid())) && infoQueue)
        {
            D3D12_MESSAGE_ID denied[] = {D3D12_MESSAGE_ID_CLEARRENDERTARGETVIEW_MISMATCHINGCLEARVALUE,
                                         D3D12_MESSAGE_ID_CLEARDEPTHSTENCILVIEW_MISMATCHINGCLEARVALUE};
            D3D12_INFO_QUEUE_FILTER filter{};
            filter.DenyList.NumIDs = 2;
            filter.DenyList.pIDList = denied;
            infoQueue->lpVtbl->AddStorageFilterEntries(infoQueue.Get(), &filter);
        }
        else
            infoQueue.Reset();

        // The heaps every view, sampler, bind group and staging block draws from, made once at full size.
        struct PoolStep
        {
            DxCpuDescriptorPool* pool;
            D3D12_DESCRIPTOR_HEAP_TYPE type;
            u32 capacity;
        };
        // No flag means CPU-only; D3D12 does not allow shader-visible render target or depth heaps
        // at all. The pools do not grow: with 64 depth descriptors in use, the next Allocate on
        // dsvPool returns the null handle.
        const PoolStep pools[] = {
            {&rtvPool, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 256},
            {&dsvPool, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 64},
            {&viewPool, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4096},
            {&samplerPool, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 256},
        };
        for (const PoolStep& step : pools)
            if (step.pool->Init(d, step.type, step.capacity, D3D12_DESCRIPTOR_HEAP_FLAG_NONE) != ErrorCode::Ok)
            {
                RhiLogError("DxDevice: CreateDescriptorHeap failed (0x%08X)", static_cast<unsigned>(step.pool->lastResult()));
                return ErrorCode::Unknown;
            }
        struct RangeStep
        {
            DxDescriptorRangeAllocator* heap;
            D3D12_DESCRIPTOR_HEAP_TYPE type;
            u32 capacity;
            bool shaderVisible;
        };
        // A command list can have only one shader-visible heap of each type bound at a time, so
        // each type gets one large heap shared by all users. 2048 is the D3D12 maximum for a
        // shader-visible sampler heap. The CPU-only pair is where bind groups get their
        // descriptors from.
        const RangeStep ranges[] = {
            {&gpuViewHeap, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1000000, true},
            {&gpuSamplerHeap, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2048, true},
            {&cpuViewHeap, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 65536, false},
            {&cpuSamplerHeap, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2048, false},
        };
        for (const RangeStep& step : ranges)
            if (step.heap->Init(d, step.type, step.capacity, step.shaderVisible) != ErrorCode::Ok)
            {
                RhiLogError("DxDevice: CreateDescriptorHeap failed (0x%08X)", static_cast<unsigned>(step.heap->lastResult()));
                return ErrorCode::Unknown;
            }

        // Queues: at least one graphics queue; a queue that cannot be made ends the queues of its type.
        const u32 counts[3] = {desc.EffectiveGraphicsQueueCount(), desc.computeQueueCount, desc.transferQueueCount};
        // The index doubles as the QueueType value, so counts has to follow the order of the enum.
        // A break leaves the inner loop only: if the second of three compute queues fails, the
        // first one stays and the transfer queues are still tried.
        for (u32 t = 0; t < 3; ++t)
            for (u32 i = 0; i < counts[t]; ++i)
            {
                DxQueue* queue = DxNew<DxQueue>(allocator);
                if (queue == nullptr)
                    break;
                if (queue->Init(d, static_cast<QueueType>(t), &statistics, allocator) != ErrorCode::Ok)
                {
                    // Init may have made the native queue or the fence before it failed, so these
                    // are let go before the object is deleted.
                    queue->Shutdown();
                    DeleteObject(allocator, queue);
                    break;
                }
                queues[t].PushBack(queue);
            }

        // One signature per indirect argument kind; with no root arguments they serve every pipeline.
        struct SignatureStep
        {
            DxComPtr<ID3D12CommandSignature>* signature;
            D3D12_INDIRECT_ARGUMENT_TYPE type;
            u32 stride;
        };
        // The strides are the sizes of the D3D12 argument structs: a draw has four 32-bit values
        // (16 bytes), an indexed draw five (20) and a dispatch three (12). Indirect buffers are
        // read at this spacing, so whoever fills them must pack them the same way.
        const SignatureStep signatures[] = {
            {&drawSignature, D3D12_INDIRECT_ARGUMENT_TYPE_DRAW, 16},
            {&drawIndexedSignature, D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED, 20},
            {&dispatchSignature, D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH, 12},
        };
        for (const SignatureStep& step : signatures)
        {
            D3D12_INDIRECT_ARGUMENT_DESC argument{};
            argument.Type = step.type;
            D3D12_COMMAND_SIGNATURE_DESC signatureDesc{};
            signatureDesc.ByteStride = step.stride;
            signatureDesc.NumArgumentDescs = 1;
            signatureDesc.pArgumentDescs = &argument;
            signatureDesc.NodeMask = 0;
            HRESULT result =
                d->CreateCommandSignature(&signatureDesc, nullptr, IID_ID3D12CommandSignature, step.signature->PutVoid());
            if (FAILED(result))
            {
                RhiLogError("DxDevice: CreateCommandSignature failed (0x%08X)", static_cast<unsigned>(result));
                return ErrorCode::Unknown;
            }
        }

        // Without a shader compiler the blit stays unavailable; the device does not depend on it.
        CompileBlitShaders(*this);

        // These flags decide later what CreateMeshPipeline, CreateAccelStruct and
        // CreateRayTracingPipeline do: while a flag is false, they answer NotSupported.
        meshShaders = probe.meshShaders;
        rayTracing = probe.rayTracing;
        if (meshShaders)
        {
            // Without it indirect mesh draws record nothing; direct ones still do.
            D3D12_INDIRECT_ARGUMENT_DESC argument{};
            argument.Type = D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH_MESH;
            D3D12_COMMAND_SIGNATURE_DESC signatureDesc{};
            // Three 32-bit thread group counts, as for a dispatch.
            signatureDesc.ByteStride = 12;
            signatureDesc.NumArgumentDescs = 1;
            signatureDesc.pArgumentDescs = &argument;
            if (FAILED(d->CreateCommandSignature(&signatureDesc, nullptr, IID_ID3D12CommandSignature,
                                                 meshSignature.PutVoid())))
                meshSignature.Reset();
        }
        backendKind = static_cast<u32>(BackendKind::DX12);
        limits = probe.limits;
        // Derived from the limits set just above, so the order matters. CreateTexture tests each
        // description against the result.
        textureLimits = TextureLimits::Of(limits);
        // These are D3D12's fixed sizes: a shader identifier takes 32 bytes, records start at
        // multiples of 32 and tables at multiples of 64. A table holding a single 32-byte record
        // is thus followed by 32 bytes of padding before the next table.
        if (rayTracing)
        {
            shaderGroupHandleSize = 32;
            shaderGroupHandleAlignment = 32;
            shaderGroupBaseAlignment = 64;
        }
        return ErrorCode::Ok;
    }

    // Returns null for an unknown type and for an index past the queues that could be made, which
    // may be fewer than the description asked for. QueueCount gives the real number.
    Queue* DxDevice::GetQueue(QueueType type, u32 index)
    {
        u32 t = static_cast<u32>(type);
        if (t >= 3 || index >= queues[t].Size())
            return nullptr;
        return queues[t][index];
    }

    u32 DxDevice::QueueCount(QueueType type)
    {
        u32 t = static_cast<u32>(type);
        return t < 3 ? u32(queues[t].Size()) : 0;
    }

    u32 DxDevice::FormatFeatures(TextureFormat format)
    {
        if (!device)
            return 0;
        DxDeviceFeatureSource source(device.Get());
        return QueryFormatFeatures(source, format);
    }

    // Without a device the answer is 1, which agrees with SupportsSampleCount: that accepts 0 and
    // 1 without asking the device.
    u32 DxDevice::MaxSampleCount()
    {
        if (!device)
            return 1;
        DxDeviceFeatureSource source(device.Get());
        return QueryMaxSampleCount(source);
    }

    bool DxDevice::SupportsSampleCount(u32 count)
    {
        if (count <= 1)
            return true;
        if (!device)
            return false;
        DxDeviceFeatureSource source(device.Get());
        return QuerySampleCount(source, count);
    }

    DeviceStatistics DxDevice::GetStatistics()
    {
        DeviceStatistics copy;
        // Walks the struct as a run of u64 counters, so draws has to stay the first member and
        // each member has to be a u64. Every counter is read atomically, but not all at one
        // moment: a texture made meanwhile can show up in the bytes and not yet in the count.
        u64* target = &copy.draws;
        u64* source = &statistics.draws;
        for (usize i = 0; i < sizeof(DeviceStatistics) / sizeof(u64); ++i)
            target[i] = std::atomic_ref<u64>(source[i]).load(std::memory_order_relaxed);
        return copy;
    }

    // Without an adapter the answer is false and neither output is written.
    bool DxDevice::MemoryBudget(u64* budget, u64* usage)
    {
        return adapter != nullptr && adapter->MemoryBudget(budget, usage);
    }

    // Occlusion and timestamp queries resolve to one 64-bit value each, while pipeline statistics
    // resolve to a whole struct.
    u32 DxDevice::QueryResultSize(QueryType type)
    {
        return type == QueryType::PipelineStatistics ? u32(sizeof(D3D12_QUERY_DATA_PIPELINE_STATISTICS)) : 8u;
    }

    // Copies field by field, because the layout of the result differs from D3D12's; the geometry,
    // hull and domain shader counts are not carried over. The data must be as large as
    // QueryResultSize says for this query type. Null gives a default record.
    PipelineStatistics DxDevice::DecodePipelineStatistics(const void* rawResult)
    {
        PipelineStatistics out;
        if (rawResult == nullptr)
            return out;
        const auto* raw = static_cast<const D3D12_QUERY_DATA_PIPELINE_STATISTICS*>(rawResult);
        out.inputAssemblyVertices = raw->IAVertices;
        out.inputAssemblyPrimitives = raw->IAPrimitives;
        out.vertexShaderInvocations = raw->VSInvocations;
        out.clippingPrimitives = raw->CPrimitives;
        out.fragmentShaderInvocations = raw->PSInvocations;
        out.computeShaderInvocations = raw->CSInvocations;
        return out;
    }

    namespace
    {
        // Allocates, initialises and hands out one object, or destroys the half-made one and answers Unknown.
        template <class T, class Base, class InitFn>
        ErrorCode MakeObject(core::Allocator* allocator, Base** out, InitFn&& init)
        {
            *out = nullptr;
            T* object = DxNew<T>(allocator);
            if (object == nullptr)
                return ErrorCode::OutOfMemory;
            if (init(*object) != ErrorCode::Ok)
            {
                // Release gets an object whose init stopped part way, so the Release of each type
                // used here has to cope with missing parts. The code that init returned is not
                // passed on.
                object->Release();
                DeleteObject(allocator, object);
                return ErrorCode::Unknown;
            }
            *out = object;
            return ErrorCode::Ok;
        }

        // Releases what the object holds before deleting it and then clears the caller's pointer.
        // A null pointer, or one cleared by an earlier call, does nothing.
        template <class T, class Base>
        void DestroyObject(core::Allocator* allocator, Base** object)
        {
            if (object == nullptr || *object == nullptr)
                return;
            T* typed = static_cast<T*>(*object);
            typed->Release();
            DeleteObject(allocator, typed);
            *object = nullptr;
        }

        // Deletes without calling Release first; shader modules, bind group layouts and surfaces
        // go this way.
        template <class T>
        void DestroyPlain(core::Allocator* allocator, T** object)
        {
            if (object == nullptr || *object == nullptr)
                return;
            DeleteObject(allocator, *object);
            *object = nullptr;
        }

        // Creation and destruction both count through this function, so the bytes added for a
        // texture are worked out the same way as the bytes taken off.
        u64 TextureStatisticBytes(const TextureDesc& desc) { return TextureByteSize(desc); }
    } // namespace

    ErrorCode DxDevice::CreateBuffer(const BufferDesc& desc, Buffer** out)
    {
        ErrorCode result = MakeObject<DxBuffer>(allocator, out, [&](DxBuffer& buffer) {
            return buffer.Init(device.Get(), desc);
        });
        // Only a finished buffer is counted. DestroyBuffer takes the same two amounts off again,
        // so a change to one has to be made in the other.
        if (result == ErrorCode::Ok)
        {
            auto* buffer = static_cast<DxBuffer*>(*out);
            SetDxObjectName(buffer->Resource(), desc.label);
            AddStatistic(statistics.bufferBytes, i64(desc.size));
            AddStatistic(statistics.bufferCount, 1);
        }
        return result;
    }

    ErrorCode DxDevice::CreateTexture(const TextureDesc& desc, Texture** out)
    {
        *out = nullptr;
        // Drivers do not check sizes; the one shared check refuses what would crash or wrap them.
        if (TextureDescFault(desc, textureLimits) != nullptr)
            return ErrorCode::InvalidArgument;
        ErrorCode result = MakeObject<DxTexture>(allocator, out, [&](DxTexture& texture) {
            return texture.Init(device.Get(), desc);
        });
        if (result == ErrorCode::Ok)
        {
            SetDxObjectName(static_cast<DxTexture*>(*out)->Resource(), desc.label);
            // The usage picks one of two byte counters. DestroyTexture makes the same choice from
            // the texture's own description; if the two tests differed, one counter would creep up
            // and the other would wrap below zero.
            AddStatistic(IsRenderTargetUsage(desc) ? statistics.renderTargetBytes : statistics.textureBytes,
                         i64(TextureStatisticBytes(desc)));
            AddStatistic(statistics.textureCount, 1);
        }
        return result;
    }

    ErrorCode DxDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out)
    {
        *out = nullptr;
        if (texture == nullptr)
        {
            RhiLogErrorText("DxDevice: cast to DxTextureImpl failed");
            return ErrorCode::Unknown;
        }
        return MakeObject<DxTextureView>(allocator, out, [&](DxTextureView& view) {
            // Init gives no result here, so the lambda answers Ok and MakeObject can fail only for
            // lack of memory.
            view.Init(device.Get(), static_cast<DxTexture*>(texture), desc, &viewPool, &rtvPool, &dsvPool);
            return ErrorCode::Ok;
        });
    }

    ErrorCode DxDevice::CreateSampler(const SamplerDesc& desc, Sampler** out)
    {
        return MakeObject<DxSampler>(allocator, out, [&](DxSampler& sampler) {
            return sampler.Init(device.Get(), desc, &samplerPool);
        });
    }

    ErrorCode DxDevice::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out)
    {
        *out = nullptr;
        DxShaderModule* module = DxNew<DxShaderModule>(allocator);
        if (module == nullptr)
            return ErrorCode::OutOfMemory;
        module->Init(desc);
        // Kept as a wide string, the form in which D3D12 state objects take their export names.
        module->entryPoint = core::WideString(desc.entryPoint);
        *out = module;
        return ErrorCode::Ok;
    }

    ErrorCode DxDevice::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out)
    {
        *out = nullptr;
        DxBindGroupLayout* layout = DxNew<DxBindGroupLayout>(allocator);
        if (layout == nullptr)
            return ErrorCode::OutOfMemory;
        layout->Init(desc);
        *out = layout;
        return ErrorCode::Ok;
    }

    ErrorCode DxDevice::CreateBindGroup(const BindGroupDesc& desc, BindGroup** out)
    {
        return MakeObject<DxBindGroup>(allocator, out, [&](DxBindGroup& group) {
            // Set before Init, so the log is already in place while the group is being filled.
            // View descriptors come from the CPU-only heap, whereas for samplers the group is
            // given both the CPU-only and the shader-visible heap.
            group.SetChangeLog(&viewChanges);
            return group.Init(device.Get(), desc, &cpuViewHeap, &cpuSamplerHeap, &gpuSamplerHeap);
        });
    }

    ErrorCode DxDevice::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout** out)
    {
        ErrorCode result = MakeObject<DxPipelineLayout>(allocator, out, [&](DxPipelineLayout& layout) {
            return layout.Init(device.Get(), desc);
        });
        // MakeObject turns each init failure into Unknown, so this message covers all of them.
        // OutOfMemory is returned without one.
        if (result == ErrorCode::Unknown)
            RhiLogErrorText("DxDevice: createPipelineLayout failed");
        else if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxPipelineLayout*>(*out)->RootSignature(), desc.label);
        return result;
    }

    ErrorCode DxDevice::CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache** out)
    {
        ErrorCode result = MakeObject<DxPipelineCache>(allocator, out, [&](DxPipelineCache& cache) {
            return cache.Init(device.Get(), desc);
        });
        // A cache without a library object stays unnamed, since SetDxObjectName skips null.
        if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxPipelineCache*>(*out)->Library(), desc.label);
        return result;
    }

    ErrorCode DxDevice::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out)
    {
        ErrorCode result = MakeObject<DxRenderPipeline>(allocator, out, [&](DxRenderPipeline& pipeline) {
            return pipeline.Init(device.Get(), desc);
        });
        if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxRenderPipeline*>(*out)->PipelineState(), desc.label);
        return result;
    }

    ErrorCode DxDevice::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out)
    {
        ErrorCode result = MakeObject<DxComputePipeline>(allocator, out, [&](DxComputePipeline& pipeline) {
            return pipeline.Init(device.Get(), desc);
        });
        if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxComputePipeline*>(*out)->PipelineState(), desc.label);
        return result;
    }
    ErrorCode DxDevice::createCommandPool(QueueType type, CommandPool** out)
    {
        return MakeObject<DxCommandPool>(allocator, out, [&](DxCommandPool& pool) { return pool.Init(this, type); });
    }

    ErrorCode DxDevice::createFence(u64 initialValue, Fence** out)
    {
        return MakeObject<DxFence>(allocator, out, [&](DxFence& fence) { return fence.Init(device.Get(), initialValue); });
    }

    ErrorCode DxDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet** out)
    {
        ErrorCode result = MakeObject<DxQuerySet>(allocator, out, [&](DxQuerySet& set) { return set.Init(device.Get(), desc); });
        if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxQuerySet*>(*out)->Heap(), desc.label);
        return result;
    }

    ErrorCode DxDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out)
    {
        *out = nullptr;
        if (surface == nullptr)
        {
            RhiLogErrorText("DxDevice: cast to DxSurfaceImpl failed");
            return ErrorCode::Unknown;
        }
        // DXGI ties a D3D12 swap chain to a command queue where older APIs pass the device. The
        // first graphics queue is used, so without one there can be no chain.
        if (queues[0].IsEmpty() || queues[0][0] == nullptr)
            return ErrorCode::Unknown;
        // Swap chains are DXGI's: a device made without a DXGI adapter (vkd3d's) has no factory to make one.
        DxgiFactory* factory = adapter != nullptr ? adapter->factory : nullptr;
        if (factory == nullptr)
            return ErrorCode::NotSupported;
        // The allocator appears twice: once to hold the chain and once as an argument for its
        // constructor. MakeObject passes no constructor arguments, so its cleanup is written out
        // by hand below.
        DxSwapChain* chain = DxNew<DxSwapChain>(allocator, allocator);
        if (chain == nullptr)
            return ErrorCode::OutOfMemory;
        const DxSwapChainPools pools{&viewPool, &rtvPool, &dsvPool};
        if (chain->Create(device.Get(), factory, queues[0][0]->commandQueue(), static_cast<DxSurfaceImpl*>(surface)->windowHandle,
                          desc, pools) != ErrorCode::Ok)
        {
            chain->Release();
            DeleteObject(allocator, chain);
            return ErrorCode::Unknown;
        }
        *out = chain;
        return ErrorCode::Ok;
    }

    void DxDevice::DestroyBuffer(Buffer** object)
    {
        // The size is read before DestroyObject, which deletes the buffer. That is why null is
        // tested here as well: the test inside DestroyObject would come too late for this read. A
        // 256-byte buffer added 256 and 1, and now takes the same off.
        if (object != nullptr && *object != nullptr)
        {
            AddStatistic(statistics.bufferBytes, -i64((*object)->desc.size));
            AddStatistic(statistics.bufferCount, -1);
        }
        DestroyObject<DxBuffer>(allocator, object);
    }

    void DxDevice::DestroyTexture(Texture** object)
    {
        if (object != nullptr && *object != nullptr)
        {
            // This refers to the description inside the texture, so it must not be used after
            // DestroyObject below.
            const TextureDesc& desc = (*object)->desc;
            AddStatistic(IsRenderTargetUsage(desc) ? statistics.renderTargetBytes : statistics.textureBytes,
                         -i64(TextureStatisticBytes(desc)));
            AddStatistic(statistics.textureCount, -1);
        }
        DestroyObject<DxTexture>(allocator, object);
    }

    // The type named in each call must be the one its create method made, because DestroyObject
    // casts to it without a check.
    void DxDevice::DestroyTextureView(TextureView** object) { DestroyObject<DxTextureView>(allocator, object); }
    void DxDevice::DestroySampler(Sampler** object) { DestroyObject<DxSampler>(allocator, object); }
    void DxDevice::DestroyShaderModule(ShaderModule** object) { DestroyPlain(allocator, object); }
    void DxDevice::DestroyBindGroupLayout(BindGroupLayout** object) { DestroyPlain(allocator, object); }
    void DxDevice::DestroyBindGroup(BindGroup** object) { DestroyObject<DxBindGroup>(allocator, object); }
    void DxDevice::DestroyPipelineLayout(PipelineLayout** object) { DestroyObject<DxPipelineLayout>(allocator, object); }
    void DxDevice::DestroyPipelineCache(PipelineCache** object) { DestroyObject<DxPipelineCache>(allocator, object); }
    void DxDevice::DestroyRenderPipeline(RenderPipeline** object) { DestroyObject<DxRenderPipeline>(allocator, object); }
    void DxDevice::DestroyComputePipeline(ComputePipeline** object) { DestroyObject<DxComputePipeline>(allocator, object); }
    void DxDevice::destroyCommandPool(CommandPool** object) { DestroyObject<DxCommandPool>(allocator, object); }
    void DxDevice::destroyFence(Fence** object) { DestroyObject<DxFence>(allocator, object); }
    void DxDevice::DestroyQuerySet(QuerySet** object) { DestroyObject<DxQuerySet>(allocator, object); }
    void DxDevice::DestroySwapChain(SwapChain** object) { DestroyObject<DxSwapChain>(allocator, object); }
    void DxDevice::DestroySurface(Surface** object) { DestroyPlain(allocator, object); }

    ErrorCode DxDevice::CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline** out)
    {
        // Tested before anything is allocated, so a device without mesh shaders only clears the
        // out pointer.
        if (!meshShaders)
            return NotBuilt(out);
        ErrorCode result = MakeObject<DxMeshPipeline>(allocator, out, [&](DxMeshPipeline& pipeline) {
            return pipeline.Init(device.Get(), desc);
        });
        if (result == ErrorCode::Ok)
            SetDxObjectName(static_cast<DxMeshPipeline*>(*out)->PipelineState(), desc.label);
        return result;
    }

    void DxDevice::DestroyMeshPipeline(MeshPipeline** object) { DestroyObject<DxMeshPipeline>(allocator, object); }

    ErrorCode DxDevice::CreateAccelStruct(const AccelStructDesc& desc, AccelStruct** out)
    {
        if (!rayTracing)
            return NotBuilt(out);
        return MakeObject<DxAccelStruct>(allocator, out,
                                         [&](DxAccelStruct& accel) { return accel.Init(device.Get(), desc); });
    }

    void DxDevice::DestroyAccelStruct(AccelStruct** object) { DestroyObject<DxAccelStruct>(allocator, object); }

    ErrorCode DxDevice::CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline** out)
    {
        if (!rayTracing)
            return NotBuilt(out);
        return MakeObject<DxRayTracingPipeline>(allocator, out, [&](DxRayTracingPipeline& pipeline) {
            return pipeline.Init(device.Get(), desc);
        });
    }

    void DxDevice::DestroyRayTracingPipeline(RayTracingPipeline** object)
    {
        DestroyObject<DxRayTracingPipeline>(allocator, object);
    }

    // Copies the identifiers of groupCount groups, starting at firstGroup, packed 32 bytes apart.
    // Three groups from firstGroup 2 need 96 bytes, and groups 2, 3 and 4 land at offsets 0, 32
    // and 64. A shader table that needs wider spacing has to be laid out by the caller.
    ErrorCode DxDevice::GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount,
                                              Span<u8> out)
    {
        if (!rayTracing)
            return ErrorCode::NotSupported;
        auto* dx = static_cast<DxRayTracingPipeline*>(pipeline);
        // Casting a null pointer gives null again, so testing after the cast is enough.
        if (dx == nullptr || dx->Properties() == nullptr)
        {
            RhiLogErrorText("DxDevice: pipeline or properties is null");
            return ErrorCode::Unknown;
        }
        constexpr u64 kHandleSize = 32;
        // Multiplied in 64 bits: in 32 bits, 0x08000000 groups times 32 would wrap to 0 and fit
        // any span.
        if (u64(out.Size()) < u64(groupCount) * kHandleSize)
        {
            RhiLogErrorText("DxDevice: output buffer too small for shader group handles");
            return ErrorCode::Unknown;
        }
        // Handles written before a failure stay in the span.
        for (u32 i = 0; i < groupCount; ++i)
        {
            // Widened before adding, so a firstGroup of 0xFFFFFFFF plus 1 fails the range test and
            // does not wrap round to group 0.
            const u64 group = u64(firstGroup) + i;
            if (group >= dx->GroupCount())
            {
                RhiLogErrorText("DxDevice: shader group index out of range");
                return ErrorCode::Unknown;
            }
            const void* identifier = dx->GroupIdentifier(usize(group));
            if (identifier == nullptr)
            {
                RhiLogErrorText("DxDevice: GetShaderIdentifier returned null");
                return ErrorCode::Unknown;
            }
            std::memcpy(out.Data() + usize(i) * kHandleSize, identifier, kHandleSize);
        }
        return ErrorCode::Ok;
    }

    // GetDeviceRemovedReason returns S_OK as long as the device works. An object without a native
    // device does not count as lost.
    bool DxDevice::IsLost() { return device && FAILED(device->GetDeviceRemovedReason()); }

    void DxDevice::WaitIdle()
    {
        // The queues are waited on one after another, so they are all idle at the end only if
        // nobody submits in the meantime. The messages are printed afterwards, which takes in what
        // the debug layer stored while that work ran.
        for (auto& list : queues)
            for (DxQueue* queue : list)
                queue->waitIdle();
        PrintDebugMessages();
    }

    void DxDevice::PrintDebugMessages()
    {
        if (!infoQueue)
            return;
        DxInfoQueue* store = infoQueue.Get();
        const UINT64 count = store->lpVtbl->GetNumStoredMessages(store);
        for (UINT64 i = 0; i < count; ++i)
        {
            SIZE_T size = 0;
            // A null buffer asks only for the size. Anything smaller than the struct is skipped,
            // because its fields are read below.
            if (FAILED(store->lpVtbl->GetMessage(store, i, nullptr, &size)) || size < sizeof(D3D12_MESSAGE))
                continue;
            // The record and its text come as one block of the size asked for.
            auto* message = static_cast<D3D12_MESSAGE*>(std::malloc(size));
            if (message == nullptr)
                continue;
            // Severity numbers rise as messages get less serious: 0 is corruption, 1 error, 2
            // warning and 3 info. The comparison keeps the first three, which are also the only
            // valid indexes into kSeverity.
            if (SUCCEEDED(store->lpVtbl->GetMessage(store, i, message, &size)) &&
                u32(message->Severity) <= u32(D3D12_MESSAGE_SEVERITY_WARNING) && message->pDescription != nullptr)
            {
                static const char* const kSeverity[] = {"CORRUPT", "ERROR", "WARN"};
                std::fprintf(stderr, "[DX12 %s] %.*s\n", kSeverity[message->Severity],
                             int(message->DescriptionByteLength), message->pDescription);
            }
            std::free(message);
        }
        // Empties the store, so the next call does not print the same messages again.
        store->lpVtbl->ClearStoredMessages(store);
    }

    void DxDevice::ReleaseAll()
    {
        // Queues go first: Shutdown waits for each of them, so the GPU is done with the heaps and
        // signatures released below. Clearing the lists lets this run a second time, as from the
        // destructor, without deleting a queue twice.
        for (auto& list : queues)
        {
            for (DxQueue* queue : list)
            {
                queue->Shutdown();
                DeleteObject(allocator, queue);
            }
            list.Clear();
        }
        blit.Release();
        drawSignature.Reset();
        drawIndexedSignature.Reset();
        meshSignature.Reset();
        dispatchSignature.Reset();
        cpuViewHeap.Release();
        cpuSamplerHeap.Release();
        gpuViewHeap.Release();
        gpuSamplerHeap.Release();
        rtvPool.Release();
        dsvPool.Release();
        viewPool.Release();
        samplerPool.Release();
        // Let go after the heaps and signatures that were made from it. The info queue holds its
        // own COM reference, so it can still be released after this.
        device.Reset();
        infoQueue.Reset();
    }

    void DxDevice::destroy()
    {
        // Shutdown would wait for the queues as well, but this call also prints the stored
        // messages, which has to happen before ReleaseAll drops the info queue.
        WaitIdle();
        ReleaseAll();
        // The object is gone after this line, so neither this method nor the caller may use the
        // device again.
        DeleteObject(allocator, this);
    }
} // namespace rhi::dx12
