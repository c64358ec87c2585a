/*
 * Puts a checking layer around the Rhi interfaces: wrappers test arguments and call order, log
 * what they find, and forward to the inner object they hold. Wrapping starts at
 * CreateValidatedBackend and spreads downwards, since the backend wraps its adapters, an adapter
 * its device, and the device its queues, command pools, fences and swap chains. Buffers, textures,
 * pipelines and similar resources are not wrapped; the device lists them by address so that
 * destruction and leaks can be checked. Wrapped objects are unwrapped with unchecked static_casts
 * before they reach an inner call, so callers must pass fences, queues and swap chains that came
 * from this layer. Fences remember their last signal value and swap chains their acquire and
 * submit state, which queue and transfer batch calls update.
 */
#include "Rhi/Validation/Validation.h"

#include "Rhi/Messages.h"
#include "ValidatedObjects.h"

#include <cstdint>

namespace rhi
{
    namespace
    {
        // Stands in for an empty or unknown label, so log lines and derived view names have text
        // to show.
        constexpr const char* kUnlabelled = "(unlabelled)";

        // The downcast is unchecked: a non-null fence must be a ValidatedFence. Null passes
        // through as null, so callers need no test of their own.
        Fence* InnerFence(Fence* fence) { return fence != nullptr ? static_cast<ValidatedFence*>(fence)->Inner() : nullptr; }

        // The inner fences of a wait list, null entries kept null.
        core::Array<Fence*> InnerFences(Span<Fence* const> fences)
        {
            core::Array<Fence*> inner;
            inner.Reserve(fences.Size());
            // Keeping nulls in place preserves positions, so entry i still pairs with entry i of
            // the wait values that are forwarded beside this list.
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
            // The value is recorded when the work is handed over, not when the GPU reaches it, so
            // the fence's checks compare against promised signals and not completed ones.
            fence->NoteSignal(signalValue);
            return fence->Inner();
        }

        // True for a creation that answered Ok with an object.
        template <class T>
        bool Succeeded(ErrorCode result, T** out)
        {
            // Ok alone is not enough, because CreateWrapped passes on an Ok result even when the
            // inner call produced no object. Testing the pointer keeps null out of the live lists.
            return result == ErrorCode::Ok && out != nullptr && *out != nullptr;
        }

        // Runs an inner creation and wraps an Ok, non-null result. A wrapper that cannot be allocated
        // gives the inner object back through `release` and answers OutOfMemory.
        template <class Wrapper, class Interface, class Create, class Release, class... Extra>
        ErrorCode CreateWrapped(core::Allocator* allocator, Interface** out, Create create, Release release, Extra... extra)
        {
            Interface* inner = nullptr;
            // The inner object lands in a local first, so the caller's pointer only ever receives
            // the wrapper or null. `out` itself must not be null, as it is written on every path.
            ErrorCode result = create(&inner);
            *out = nullptr;
            // The inner result is returned unchanged, with the caller's pointer already null. This
            // covers a failed creation as well as an Ok that brought no object.
            if (result != ErrorCode::Ok || inner == nullptr)
                return result;
            // The wrapper's constructor receives the inner object first and then the extra
            // arguments, which for the adapter, device and command pool wrappers is the allocator
            // they need for their own children.
            Wrapper* wrapper = NewObject<Wrapper>(allocator, inner, extra...);
            if (wrapper == nullptr)
            {
                // At this point nothing else refers to the inner object, so it would leak if it
                // were not given back here.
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
            // Wrapper must be the type the object was created as, since the cast is not checked at
            // run time.
            auto* wrapper = static_cast<Wrapper*>(*object);
            Interface* inner = wrapper->Inner();
            // The inner pointer is read out before the wrapper is freed, and its address is passed
            // on because the inner destroy calls take a pointer to a pointer. Whatever they write
            // there touches only this local.
            destroyInner(&inner);
            DeleteObject(allocator, wrapper);
            *object = nullptr;
        }
    } // namespace

    // Entry point of the layer. The allocator is passed twice: once to allocate the wrapper, and
    // once for the wrapper to keep, because ValidatedBackend::destroy frees itself and its
    // adapters through it. A null result means either a null inner backend or a failed allocation.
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
        // The flag is read from the inner backend at each call rather than copied, so it reflects
        // the state at the time of the call.
        if (!m_inner->initialized)
        {
            RhiLogErrorText("[Validation] enumerateAdapters: backend not initialized");
            return Span<Adapter* const>();
        }
        // Adapters are wrapped once and then reused, so repeated calls return the same pointers.
        // If the first call found no adapters the list is still empty and the next call asks the
        // inner backend again.
        if (!m_adapters.IsEmpty())
            return Span<Adapter* const>(m_adapterView.Data(), m_adapterView.Size());
        Span<Adapter* const> inner = m_inner->enumerateAdapters();
        // Two parallel lists are kept: m_adapters has the concrete type that destroy needs for
        // deletion, while m_adapterView holds base pointers, because an array of ValidatedAdapter
        // pointers cannot be viewed as a span of Adapter pointers.
        m_adapters.Reserve(inner.Size());
        m_adapterView.Reserve(inner.Size());
        for (Adapter* adapter : inner)
        {
            ValidatedAdapter* wrapper = NewObject<ValidatedAdapter>(m_allocator, adapter, m_allocator);
            // An adapter whose wrapper could not be allocated is left out of the result, so the
            // returned span can be shorter than the inner one and indices may then differ.
            if (wrapper == nullptr)
                continue;
            m_adapters.PushBack(wrapper);
            m_adapterView.PushBack(wrapper);
        }
        return Span<Adapter* const>(m_adapterView.Data(), m_adapterView.Size());
    }

    // Only windowHandle is required; secondHandle is forwarded untested. The surface is returned
    // as the inner backend made it, without a wrapper, which is why CreateSwapChain can hand it
    // straight to the inner device.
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
        // Wrappers go first, while the inner backend that owns the adapters behind them still
        // exists. Adapter spans returned earlier are invalid from here on.
        for (ValidatedAdapter* adapter : m_adapters)
            DeleteObject(m_allocator, adapter);
        m_adapters.Clear();
        m_adapterView.Clear();
        m_inner->destroy();
        m_inner = nullptr;
        // The object frees itself, so it must have been allocated from m_allocator, as
        // CreateValidatedBackend does, and no member may be touched after this line.
        DeleteObject(m_allocator, this);
    }

    ErrorCode ValidatedAdapter::CreateDevice(const DeviceDesc& desc, Device** out)
    {
        // If the wrapper cannot be allocated, the inner device is released through its own destroy
        // method, unlike fences or pools, which go back through the device that made them.
        return CreateWrapped<ValidatedDevice>(
            m_allocator, out, [&](Device** inner) { return m_inner->CreateDevice(desc, inner); },
            [](Device** inner) { (*inner)->destroy(); }, m_allocator);
    }

    // --- fence and swap chain ---

    bool ValidatedFence::wait(u64 value, u64 timeoutNs)
    {
        // Zero stands for no signal recorded yet and silences the check. With a last signal of 5,
        // waiting for 8 is logged and waiting for 5 is not. It is only information, since the
        // signal may still be submitted from elsewhere, and the wait goes ahead either way.
        if (m_lastSignaledValue != 0 && value > m_lastSignaledValue)
            RhiLogInfo("[Validation] Fence::wait: waiting for value %llu but highest signaled is %llu",
                       static_cast<unsigned long long>(value), static_cast<unsigned long long>(m_lastSignaledValue));
        return m_inner->wait(value, timeoutNs);
    }

    // Called by queue submissions and TransferBatch::submitAsync through the free NoteSignal
    // helper, before the inner call is made.
    void ValidatedFence::NoteSignal(u64 value)
    {
        // Equal values count as not increasing: after 5, both 5 and 4 are logged while 6 is not.
        if (m_lastSignaledValue != 0 && value <= m_lastSignaledValue)
            RhiLogInfo("[Validation] Fence signal value %llu is not monotonically increasing (last=%llu)",
                       static_cast<unsigned long long>(value), static_cast<unsigned long long>(m_lastSignaledValue));
        // The newest value is stored even when it is lower, so later checks compare with the
        // latest signal.
        m_lastSignaledValue = value;
    }

    // Starts the cycle the other methods check: acquireNextImage, then Queue::submitFrame, then
    // present.
    ErrorCode ValidatedSwapChain::acquireNextImage()
    {
        if (m_imageAcquired)
            RhiLogInfo("[Validation] SwapChain::acquireNextImage: image already acquired");
        ErrorCode result = m_inner->acquireNextImage();
        // The state moves only on success. A failed acquire leaves the flags as they were, and a
        // successful one clears the submitted mark left by the previous frame.
        if (result == ErrorCode::Ok)
        {
            m_imageAcquired = 1;
            m_frameSubmitted = 0;
        }
        return result;
    }

    // Checks that the acquired image went through submitFrame, then ends the cycle. The findings
    // are only logged; the inner swap chain still gets the call and its result is returned.
    ErrorCode ValidatedSwapChain::present(Queue* queue)
    {
        if (m_imageAcquired && !m_frameSubmitted)
            RhiLogErrorText("[Validation] SwapChain::present: the image's frame was not submitted with Queue::SubmitFrame "
                            "(nothing waits on its acquire or signals its present)");
        if (!m_imageAcquired)
            RhiLogInfo("[Validation] SwapChain::present: no image acquired");
        // Cleared before the inner present and whatever it returns, so the next frame has to
        // acquire again. The submitted mark may stay set, because it is read only together with
        // m_imageAcquired and the next successful acquire resets it.
        m_imageAcquired = 0;
        // The inner swap chain knows only inner queues, so the wrapper must be taken off first; a
        // null queue stays null.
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

    // Called by ValidatedQueue::submitFrame. Returns false, leaving the state alone, when no image
    // is acquired, and the queue turns that into a report.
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
        // The two lists are read as pairs, so differing sizes leave some fence or value without
        // its partner.
        if (waitFences.Size() != waitValues.Size())
            RhiLogErrorText("[Validation] Queue::submit: waitFences and waitValues count mismatch");
        if (signalFence == nullptr)
            RhiLogErrorText("[Validation] Queue::submit: signalFence is null");
        // The array must stay alive until the inner submit returns, because the span passed below
        // points into it.
        core::Array<Fence*> waits = InnerFences(waitFences);
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submit(commandBuffers, Span<Fence* const>(waits.Data(), waits.Size()), waitValues, signal, signalValue);
    }

    void ValidatedQueue::submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue)
    {
        // Unlike the overload with wait fences, this one drops the submission when the signal
        // fence is null: nothing reaches the inner queue.
        if (signalFence == nullptr)
        {
            RhiLogErrorText("[Validation] Queue::submit: signalFence is null");
            return;
        }
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submit(commandBuffers, signal, signalValue);
    }

    void ValidatedQueue::submit(Span<CommandBuffer* const> commandBuffers)
    {
        // Every null entry is reported with its index before the list is forwarded as it is.
        for (usize i = 0; i < commandBuffers.Size(); ++i)
            if (commandBuffers[i] == nullptr)
                RhiLogError("[Validation] Queue::submit: commandBuffer[%zu] is null", static_cast<size_t>(i));
        m_inner->submit(commandBuffers);
    }

    // Submits the work that belongs to an acquired swap chain image. Beyond the checks of submit,
    // it marks the frame as submitted on the swap chain wrapper, which is the mark
    // ValidatedSwapChain::present looks for.
    void ValidatedQueue::submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain,
                                     Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                                     u64 signalValue)
    {
        SwapChain* innerSwapChain = nullptr;
        if (swapChain != nullptr)
        {
            auto* validated = static_cast<ValidatedSwapChain*>(swapChain);
            // Marking has to happen through the wrapper, before it is exchanged for the inner swap
            // chain, which carries none of this state.
            if (!validated->MarkFrameSubmitted())
                RhiLogErrorText("[Validation] Queue::submitFrame: the swapchain has no image acquired");
            innerSwapChain = validated->Inner();
        }
        if (waitFences.Size() != waitValues.Size())
            RhiLogErrorText("[Validation] Queue::submitFrame: waitFences and waitValues count mismatch");
        if (signalFence == nullptr)
            RhiLogErrorText("[Validation] Queue::submitFrame: signalFence is null");
        core::Array<Fence*> waits = InnerFences(waitFences);
        Fence* signal = NoteSignal(signalFence, signalValue);
        m_inner->submitFrame(commandBuffers, innerSwapChain, Span<Fence* const>(waits.Data(), waits.Size()), waitValues,
                             signal, signalValue);
    }

    ErrorCode ValidatedQueue::createTransferBatch(TransferBatch** out)
    {
        // A batch whose wrapper could not be allocated is handed back to this same inner queue,
        // the one that created it.
        return CreateWrapped<ValidatedTransferBatch>(
            m_allocator, out, [this](TransferBatch** inner) { return m_inner->createTransferBatch(inner); },
            [this](TransferBatch** inner) { m_inner->destroyTransferBatch(inner); });
    }

    void ValidatedQueue::destroyTransferBatch(TransferBatch** batch)
    {
        // Frees the inner batch and the wrapper and nulls the caller's pointer; a null batch is
        // ignored.
        DestroyWrapped<ValidatedTransferBatch>(m_allocator, batch,
                                               [this](TransferBatch** inner) { m_inner->destroyTransferBatch(inner); });
    }

    // A rejected write returns before the counter and the inner call, so m_pendingWrites counts
    // only writes that were really forwarded. submit and submitAsync use that count to notice an
    // empty batch.
    void ValidatedTransferBatch::writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data)
    {
        if (m_destroyed)
            return RhiLogErrorText("[Validation] TransferBatch::writeBuffer: batch already destroyed");
        if (destination == nullptr)
            return RhiLogErrorText("[Validation] TransferBatch::writeBuffer: dst is null");
        // Empty data is reported as information and skipped, not treated as an error.
        if (data.Size() == 0)
            return ReportInfo("[Validation] TransferBatch::writeBuffer: data is empty");
        ++m_pendingWrites;
        m_inner->writeBuffer(destination, destinationOffset, data);
    }

    void ValidatedTransferBatch::writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout,
                                              Extent3D extent, u32 mipLevel, u32 arrayLayer)
    {
        if (m_destroyed)
            return RhiLogErrorText("[Validation] TransferBatch::writeTexture: batch already destroyed");
        if (destination == nullptr)
            return RhiLogErrorText("[Validation] TransferBatch::writeTexture: dst is null");
        if (data.Size() == 0)
            return ReportInfo("[Validation] TransferBatch::writeTexture: data is empty");
        // Only width and height are tested; the depth of the extent is left to the inner batch.
        if (extent.width == 0 || extent.height == 0)
            return RhiLogErrorText("[Validation] TransferBatch::writeTexture: extent is zero");
        ++m_pendingWrites;
        m_inner->writeTexture(destination, data, layout, extent, mipLevel, arrayLayer);
    }

    ErrorCode ValidatedTransferBatch::submit()
    {
        if (m_destroyed)
        {
            RhiLogErrorText("[Validation] TransferBatch::submit: batch already destroyed");
            return ErrorCode::Unknown;
        }
        // An empty submit is reported but still forwarded, so the caller gets the inner batch's
        // result.
        if (m_pendingWrites == 0)
            ReportInfo("[Validation] TransferBatch::submit: no pending writes");
        // Counting starts again for the next round. The reset does not depend on the inner result,
        // so a failed submit also leaves the count at zero.
        m_pendingWrites = 0;
        return m_inner->submit();
    }

    // Differs from submit in needing a fence: a null one is refused with Unknown before any state
    // changes, so the pending count survives.
    ErrorCode ValidatedTransferBatch::submitAsync(Fence* fence, u64 value)
    {
        if (m_destroyed)
        {
            RhiLogErrorText("[Validation] TransferBatch::submitAsync: batch already destroyed");
            return ErrorCode::Unknown;
        }
        if (fence == nullptr)
        {
            RhiLogErrorText("[Validation] TransferBatch::submitAsync: fence is null");
            return ErrorCode::Unknown;
        }
        if (m_pendingWrites == 0)
            ReportInfo("[Validation] TransferBatch::submitAsync: no pending writes");
        m_pendingWrites = 0;
        // Comes after the checks, so a refused call leaves the fence's recorded value alone. The
        // inner batch gets the unwrapped fence with the same value.
        Fence* inner = NoteSignal(fence, value);
        return m_inner->submitAsync(inner, value);
    }

    void ValidatedTransferBatch::reset()
    {
        // Writes recorded before a reset no longer count, so a submit right after it is reported
        // as having none pending.
        m_pendingWrites = 0;
        m_inner->reset();
    }

    void ValidatedTransferBatch::destroy()
    {
        if (m_destroyed)
            return ReportInfo("[Validation] TransferBatch::destroy: already destroyed");
        // The wrapper outlives this call and is freed by ValidatedQueue::destroyTransferBatch.
        // Until then the flag lets writes, submits and a second destroy be caught instead of
        // forwarded.
        m_destroyed = 1;
        m_inner->destroy();
    }

    // --- device ---

    ValidatedDevice::ValidatedDevice(Device* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator)
    {
        // These are plain data members of Device, not virtual calls, so callers would read the
        // wrapper's own values. They are copied once here, and CreateTexture checks against this
        // copy of the limits.
        backendKind = inner->backendKind;
        limits = inner->limits;
        shaderGroupHandleSize = inner->shaderGroupHandleSize;
        shaderGroupHandleAlignment = inner->shaderGroupHandleAlignment;
        shaderGroupBaseAlignment = inner->shaderGroupBaseAlignment;
    }

    // Frees any queue wrappers that are left. After ValidatedDevice::destroy the list is already
    // empty and the loop does nothing.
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
        // One wrapper is kept per inner queue, so asking twice for the same queue returns the same
        // pointer. The match is on the inner pointer and not on type and index, so two requests
        // that resolve to one inner queue share a wrapper too.
        for (QueuePair& pair : m_queues)
            if (pair.inner == inner)
                return pair.wrapper;
        ValidatedQueue* wrapper = NewObject<ValidatedQueue>(m_allocator, inner, m_allocator);
        if (wrapper == nullptr)
            return nullptr;
        // The device owns the wrapper from here on; callers do not free queues.
        m_queues.PushBack(QueuePair{inner, wrapper});
        return wrapper;
    }

    void ValidatedDevice::SetLabel(const void* object, StringView label)
    {
        // Labels are keyed by object address. An existing entry is overwritten, so an object that
        // reuses an address does not keep the old name.
        u64 key = reinterpret_cast<std::uintptr_t>(object);
        m_labels.InsertOrAssign(key, core::WideString(label.IsEmpty() ? StringView(kUnlabelled) : label));
    }

    StringView ValidatedDevice::LabelOf(const void* object) const
    {
        const core::WideString* label = m_labels.Find(static_cast<u64>(reinterpret_cast<std::uintptr_t>(object)));
        return label != nullptr ? StringView(*label) : StringView(kUnlabelled);
    }

    // One list is kept per kind, holding the pointer the caller was given: the wrapper for pools,
    // fences and swap chains, the inner object for the rest. Untrack must be called with that same
    // pointer and kind.
    void ValidatedDevice::Track(LiveKind kind, void* object) { m_live[kind].PushBack(object); }

    bool ValidatedDevice::Untrack(LiveKind kind, void* object)
    {
        core::Array<void*>& list = m_live[kind];
        // A linear search that compares addresses without dereferencing them, so even a stale
        // pointer can be looked up. It stops at the first match, because removing an element
        // shifts the ones after it.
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

    // Returns true when the device has been destroyed, telling the caller to stop. A null name
    // suppresses the report but not the answer.
    bool ValidatedDevice::GuardDestroyed(const char* name) const
    {
        if (!m_destroyed)
            return false;
        if (name != nullptr)
            RhiLogError("[Validation] %s: device destroyed", name);
        return true;
    }

    // Common path for destroying unwrapped resources. Only an object found in the live list of its
    // kind reaches the inner device; an unknown one is logged and not destroyed. The caller's
    // pointer is nulled in both cases.
    template <class T, class Destroy>
    void ValidatedDevice::DestroyTracked(const char* name, LiveKind kind, T** object, bool forgetLabel, Destroy destroy)
    {
        if (object == nullptr || *object == nullptr)
            return;
        // Untracking and forgetting the label come before the destroy call, because they need the
        // address in *object and the inner call receives the same pointer to change.
        const bool tracked = Untrack(kind, *object);
        if (!tracked)
            RhiLogInfo("[Validation] %s: resource was not tracked (double-destroy or wrong device?)", name);
        if (forgetLabel)
            ForgetLabel(*object);
        if (tracked)
            destroy(object);
        *object = nullptr;
    }

    // Counterpart of DestroyTracked for pools, fences and swap chains, which have a wrapper to
    // free as well as an inner object.
    template <class Wrapper, class T, class Destroy>
    void ValidatedDevice::DestroyWrapper(LiveKind kind, T** object, Destroy destroyInner)
    {
        if (object == nullptr || *object == nullptr)
            return;
        // The list holds wrapper addresses, so the entry is removed while *object still points at
        // the wrapper.
        Untrack(kind, *object);
        DestroyWrapped<Wrapper>(m_allocator, object, destroyInner);
    }

    // Refuses a creation: the report, a null object and InvalidArgument.
    template <class T>
    static ErrorCode Refuse(T** out, const char* text)
    {
        // Used before the inner device is called, so there is nothing to release. `out` must not
        // be null.
        RhiLogErrorText(text);
        *out = nullptr;
        return ErrorCode::InvalidArgument;
    }

    // The destroyed-device answer of a creation (the report is the guard's).
    template <class T>
    static ErrorCode Gone(T** out)
    {
        *out = nullptr;
        return ErrorCode::Unknown;
    }

    // True when the stage names no entry point and its module declares none.
    static bool NoEntryPoint(const ShaderStageDesc& stage)
    {
        // The module is dereferenced when the stage has no entry point, so callers must have ruled
        // out a null module first.
        return stage.entryPoint.IsEmpty() && StringView(stage.module->entryPoint).IsEmpty();
    }

    ErrorCode ValidatedDevice::CreateBuffer(const BufferDesc& desc, Buffer** out)
    {
        if (GuardDestroyed("CreateBuffer"))
            return Gone(out);
        if (desc.size == 0)
            return Refuse(out, "[Validation] CreateBuffer: size is 0");
        // Usage is a bit mask, so Storage is found even when combined with other usages. It is
        // refused with both CPU-visible memory kinds below.
        const bool storage = (desc.usage & BufferUsage::Storage) != 0;
        if (storage && desc.memory == MemoryUsage::CpuToGpu)
            return Refuse(out, "[Validation] CreateBuffer: Storage usage is not compatible with CpuToGpu memory. DX12 "
                               "UPLOAD heaps cannot have ALLOW_UNORDERED_ACCESS. Use StorageRead for read-only "
                               "structured buffers, or GpuOnly memory with a staging copy pattern.");
        if (storage && desc.memory == MemoryUsage::GpuToCpu)
            return Refuse(out, "[Validation] CreateBuffer: Storage usage is not compatible with GpuToCpu memory. DX12 "
                               "READBACK heaps cannot have ALLOW_UNORDERED_ACCESS.");
        // Buffers are not wrapped: the caller receives the inner object itself, and the device
        // only records its address and label.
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
        if (GuardDestroyed("CreateTexture"))
            return Gone(out);
        // TextureDescFault answers null for an acceptable description and otherwise the text to
        // log.
        if (const char* fault = TextureDescFault(desc, TextureLimits::Of(limits)))
        {
            RhiLogError("[Validation] CreateTexture: %s", fault);
            *out = nullptr;
            return ErrorCode::InvalidArgument;
        }
        // Undefined means no second view format is wanted. Otherwise only the twin of the base
        // format passes: a UNORM texture may name the sRGB form of the same format, and the
        // reverse, but no unrelated format.
        if (desc.alternateViewFormat != TextureFormat::Undefined &&
            desc.alternateViewFormat != FormatSrgbTwin(desc.format))
            return Refuse(out, "[Validation] CreateTexture: alternateViewFormat must be the format's sRGB or UNORM twin");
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
        if (GuardDestroyed("CreateTextureView"))
            return Gone(out);
        if (texture == nullptr)
            return Refuse(out, "[Validation] CreateTextureView: texture is null");
        // The texture is looked up by address first, because its description may be read only if
        // it is still alive. That is why the format check sits in the else branch.
        bool known = false;
        for (void* live : m_live[kLiveTexture])
            known = known || live == texture;
        if (!known)
        {
            RhiLogErrorText("[Validation] CreateTextureView: texture has been destroyed or was not created by this device");
        }
        else
        {
            const TextureFormat twin = FormatSrgbTwin(texture->desc.format);
            // A view in the texture's own format or with Undefined passes. For a UNORM texture, an
            // sRGB view passes only if the texture was created with that sRGB format as
            // alternateViewFormat.
            if (desc.format != TextureFormat::Undefined && desc.format == twin &&
                desc.format != texture->desc.alternateViewFormat)
                return Refuse(out, "[Validation] CreateTextureView: a view in the texture's sRGB or UNORM twin needs "
                                   "TextureDesc::alternateViewFormat");
        }
        ErrorCode result = m_inner->CreateTextureView(texture, desc, out);
        if (Succeeded(result, out))
        {
            Track(kLiveTextureView, *out);
            // The view takes its name from the texture: one labelled "Shadow" gives "Shadow/view",
            // and one without a label gives "(unlabelled)/view". The text is built before SetLabel
            // changes the map it was looked up in.
            core::WideString label = core::WideString::Format("{}/view", LabelOf(texture));
            SetLabel(*out, label);
        }
        return result;
    }

    ErrorCode ValidatedDevice::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out)
    {
        if (GuardDestroyed("CreateShaderModule"))
            return Gone(out);
        if (desc.code.Size() == 0)
            return Refuse(out, "[Validation] CreateShaderModule: code is empty");
        ErrorCode result = m_inner->CreateShaderModule(desc, out);
        if (Succeeded(result, out))
            Track(kLiveShaderModule, *out);
        return result;
    }

    // Checks the entries against the layout. A missing layout or a wrong count refuses the
    // creation, while a null resource in an entry is only logged and the inner device still
    // decides.
    ErrorCode ValidatedDevice::CreateBindGroup(const BindGroupDesc& desc, BindGroup** out)
    {
        if (GuardDestroyed("CreateBindGroup"))
            return Gone(out);
        if (desc.layout == nullptr)
            return Refuse(out, "[Validation] CreateBindGroup: layout is null");
        Span<const BindGroupLayoutEntry> layoutEntries = desc.layout->entries();
        // A range test on the enum's numeric values, so it relies on the bindless types being
        // declared next to each other.
        auto bindless = [](BindingType type) {
            return static_cast<u32>(type) >= static_cast<u32>(BindingType::BindlessSampledTextures) &&
                   static_cast<u32>(type) <= static_cast<u32>(BindingType::BindlessStorageTextures);
        };
        // Bindless layout entries take no entry in the description. A layout of three entries
        // whose second is bindless therefore expects an entryCount of 2.
        u32 expected = 0;
        for (const BindGroupLayoutEntry& entry : layoutEntries)
            expected += bindless(entry.type) ? 0 : 1;
        if (desc.entryCount != expected)
        {
            RhiLogError("[Validation] CreateBindGroup: entry count (%u) does not match non-bindless layout entry count (%u)",
                        static_cast<unsigned>(desc.entryCount), static_cast<unsigned>(expected));
            *out = nullptr;
            return ErrorCode::InvalidArgument;
        }
        // k indexes the supplied entries and advances only for layout entries that are not
        // bindless. In a layout of three with the second bindless, the third is matched with
        // entries[1]. The count check above keeps k below entryCount.
        u32 k = 0;
        for (const BindGroupLayoutEntry& layoutEntry : layoutEntries)
        {
            if (bindless(layoutEntry.type))
                continue;
            const BindGroupEntry& entry = desc.entries[k];
            // The cases are the numeric values of BindingType, so reordering that enum would make
            // these checks look at the wrong member.
            switch (static_cast<u32>(layoutEntry.type))
            {
            case 0: case 1: case 2:
                if (entry.buffer == nullptr)
                    RhiLogError("[Validation] CreateBindGroup: entry [%u] expects a buffer but Buffer is null", k);
                break;
            case 3: case 4: case 5:
                if (entry.textureView == nullptr)
                    RhiLogError("[Validation] CreateBindGroup('%.*s'): entry [%u] expects a texture view but TextureView is "
                                "null",
                                static_cast<int>(desc.label.Size()), desc.label.Data(), k);
                break;
            case 6: case 7:
                if (entry.sampler == nullptr)
                    RhiLogError("[Validation] CreateBindGroup: entry [%u] expects a sampler but Sampler is null", k);
                break;
            case 12:
                if (entry.accelStruct == nullptr)
                    RhiLogError("[Validation] CreateBindGroup: entry [%u] expects an acceleration structure but "
                                "AccelStruct is null",
                                k);
                break;
            // Other types are not checked, but they still use up an entry, so k advances for them
            // as well.
            default:
                break;
            }
            ++k;
        }
        ErrorCode result = m_inner->CreateBindGroup(desc, out);
        if (Succeeded(result, out))
            Track(kLiveBindGroup, *out);
        return result;
    }

    ErrorCode ValidatedDevice::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out)
    {
        if (GuardDestroyed("CreateRenderPipeline"))
            return Gone(out);
        if (desc.layout == nullptr)
            return Refuse(out, "[Validation] CreateRenderPipeline: layout is null");
        if (desc.vertex.module == nullptr)
            return Refuse(out, "[Validation] CreateRenderPipeline: vertex shader module is null");
        // The fragment stage is examined only when it is present and has a module, since
        // NoEntryPoint reads through the module pointer. The vertex module was tested just above
        // for the same reason.
        if (NoEntryPoint(desc.vertex) || (desc.hasFragment && desc.fragment.module != nullptr && NoEntryPoint(desc.fragment)))
            return Refuse(out, "[Validation] CreateRenderPipeline: a stage names no entry point and its module declares none");
        ErrorCode result = m_inner->CreateRenderPipeline(desc, out);
        if (Succeeded(result, out))
            Track(kLiveRenderPipeline, *out);
        return result;
    }

    // The module test must stay ahead of NoEntryPoint, which dereferences it.
    ErrorCode ValidatedDevice::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out)
    {
        if (GuardDestroyed("CreateComputePipeline"))
            return Gone(out);
        if (desc.layout == nullptr)
            return Refuse(out, "[Validation] CreateComputePipeline: layout is null");
        if (desc.compute.module == nullptr)
            return Refuse(out, "[Validation] CreateComputePipeline: compute shader module is null");
        if (NoEntryPoint(desc.compute))
            return Refuse(out, "[Validation] CreateComputePipeline: the stage names no entry point and its module declares none");
        ErrorCode result = m_inner->CreateComputePipeline(desc, out);
        if (Succeeded(result, out))
            Track(kLiveComputePipeline, *out);
        return result;
    }

    ErrorCode ValidatedDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet** out)
    {
        if (GuardDestroyed("CreateQuerySet"))
            return Gone(out);
        if (desc.count == 0)
            return Refuse(out, "[Validation] CreateQuerySet: count is 0");
        ErrorCode result = m_inner->CreateQuerySet(desc, out);
        if (Succeeded(result, out))
            Track(kLiveQuerySet, *out);
        return result;
    }

    // The creations whose only check is the destroyed-device guard (`Name` null: no report).
#define RHI_VALIDATED_CREATE(Operation, Name, Desc, Object, Kind)                                                     \
    ErrorCode ValidatedDevice::Operation(const Desc& desc, Object** out)                                              \
    {                                                                                                                 \
        if (GuardDestroyed(Name))                                                                                     \
            return Gone(out);                                                                                         \
        ErrorCode result = m_inner->Operation(desc, out);                                                             \
        if (Succeeded(result, out))                                                                                   \
            Track(Kind, *out);                                                                                        \
        return result;                                                                                                \
    }

    // The kind given here must equal the one in the matching destroy line further down. Otherwise
    // Untrack would miss the object, and DestroyTracked would not pass it to the inner device.
    RHI_VALIDATED_CREATE(CreateSampler, "CreateSampler", SamplerDesc, Sampler, kLiveSampler)
    RHI_VALIDATED_CREATE(CreateBindGroupLayout, "CreateBindGroupLayout", BindGroupLayoutDesc, BindGroupLayout,
                         kLiveBindGroupLayout)
    RHI_VALIDATED_CREATE(CreatePipelineLayout, "CreatePipelineLayout", PipelineLayoutDesc, PipelineLayout,
                         kLivePipelineLayout)
    RHI_VALIDATED_CREATE(CreatePipelineCache, "CreatePipelineCache", PipelineCacheDesc, PipelineCache, kLivePipelineCache)
    RHI_VALIDATED_CREATE(CreateMeshPipeline, nullptr, MeshPipelineDesc, MeshPipeline, kLiveMeshPipeline)
    RHI_VALIDATED_CREATE(CreateAccelStruct, nullptr, AccelStructDesc, AccelStruct, kLiveAccelStruct)
    RHI_VALIDATED_CREATE(CreateRayTracingPipeline, nullptr, RayTracingPipelineDesc, RayTracingPipeline,
                         kLiveRayTracingPipeline)
#undef RHI_VALIDATED_CREATE

    ErrorCode ValidatedDevice::createCommandPool(QueueType type, CommandPool** out)
    {
        if (GuardDestroyed("createCommandPool"))
            return Gone(out);
        ErrorCode result = CreateWrapped<ValidatedCommandPool>(
            m_allocator, out, [&](CommandPool** inner) { return m_inner->createCommandPool(type, inner); },
            [this](CommandPool** inner) { m_inner->destroyCommandPool(inner); }, m_allocator);
        // The tracked address is that of the wrapper, which is what the caller later passes to
        // destroyCommandPool.
        if (Succeeded(result, out))
            Track(kLiveCommandPool, *out);
        return result;
    }

    ErrorCode ValidatedDevice::createFence(u64 initialValue, Fence** out)
    {
        if (GuardDestroyed("createFence"))
            return Gone(out);
        // The inner fence receives initialValue, while the wrapper is built from the inner fence
        // alone.
        ErrorCode result = CreateWrapped<ValidatedFence>(
            m_allocator, out, [&](Fence** inner) { return m_inner->createFence(initialValue, inner); },
            [this](Fence** inner) { m_inner->destroyFence(inner); });
        if (Succeeded(result, out))
            Track(kLiveFence, *out);
        return result;
    }

    ErrorCode ValidatedDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out)
    {
        if (GuardDestroyed("CreateSwapChain"))
            return Gone(out);
        if (surface == nullptr)
            return Refuse(out, "[Validation] CreateSwapChain: surface is null");
        if (desc.width == 0 || desc.height == 0)
            return Refuse(out, "[Validation] CreateSwapChain: width or height is 0");
        // The surface goes through unchanged because it has no wrapper; the swap chain does get
        // one, to hold its acquire and submit state.
        ErrorCode result = CreateWrapped<ValidatedSwapChain>(
            m_allocator, out, [&](SwapChain** inner) { return m_inner->CreateSwapChain(surface, desc, inner); },
            [this](SwapChain** inner) { m_inner->DestroySwapChain(inner); });
        if (Succeeded(result, out))
            Track(kLiveSwapChain, *out);
        return result;
    }

// The operation's name serves twice, as text for the report and as the method called on the inner
// device, so both sides must use the same name.
#define RHI_VALIDATED_DESTROY(Operation, Object, Kind, ForgetLabel)                                                   \
    void ValidatedDevice::Operation(Object** object)                                                                  \
    {                                                                                                                 \
        DestroyTracked(#Operation, Kind, object, ForgetLabel, [this](Object** o) { m_inner->Operation(o); });         \
    }

    // The last argument says whether the label entry is erased too. Without that, a stale name
    // would stay in the map under an address that another object may get.
    RHI_VALIDATED_DESTROY(DestroyBuffer, Buffer, kLiveBuffer, true)
    RHI_VALIDATED_DESTROY(DestroyTexture, Texture, kLiveTexture, true)
    RHI_VALIDATED_DESTROY(DestroyTextureView, TextureView, kLiveTextureView, true)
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
        // The inner pool goes back to the inner device, then the wrapper is freed with
        // m_allocator, the allocator it was created from.
        DestroyWrapper<ValidatedCommandPool>(kLiveCommandPool, object,
                                             [this](CommandPool** inner) { m_inner->destroyCommandPool(inner); });
    }

    void ValidatedDevice::destroyFence(Fence** object)
    {
        DestroyWrapper<ValidatedFence>(kLiveFence, object, [this](Fence** inner) { m_inner->destroyFence(inner); });
    }

    void ValidatedDevice::DestroySwapChain(SwapChain** object)
    {
        DestroyWrapper<ValidatedSwapChain>(kLiveSwapChain, object,
                                           [this](SwapChain** inner) { m_inner->DestroySwapChain(inner); });
    }

    // Only logs what is still in the live lists; it destroys nothing.
    void ValidatedDevice::ReportLeaks() const
    {
        // Indexed by LiveKind, so the order must follow that enum, and a new kind needs a name at
        // the same position.
        static constexpr const char* kNames[kLiveKindCount] = {
            "Buffer", "Texture", "TextureView", "Sampler", "ShaderModule", "BindGroupLayout", "BindGroup",
            "PipelineLayout", "PipelineCache", "RenderPipeline", "ComputePipeline", "MeshPipeline", "AccelStruct",
            "RayTracingPipeline", "CommandPool", "Fence", "SwapChain", "QuerySet",
        };
        for (u32 kind = 0; kind < kLiveKindCount; ++kind)
        {
            const core::Array<void*>& list = m_live[kind];
            if (list.IsEmpty())
                continue;
            RhiLogInfo("[Validation] Device destroyed with %zu live %s(s)", static_cast<size_t>(list.Size()), kNames[kind]);
            // Kinds after kLiveTextureView get only the count line. The ones up to it are listed
            // one by one, as their creations above store a label for each object.
            if (kind > kLiveTextureView)
                continue;
            for (void* object : list)
            {
                StringView label = LabelOf(object);
                RhiLogInfo("[Validation]   live %s: %.*s", kNames[kind], static_cast<int>(label.Size()), label.Data());
            }
        }
    }

    void ValidatedDevice::destroy()
    {
        if (m_destroyed)
            return RhiLogErrorText("[Validation] Device::destroy: already destroyed");
        // Leaks are reported before teardown starts, while the lists and labels are still there to
        // read.
        m_destroyed = 1;
        ReportLeaks();
        for (QueuePair& pair : m_queues)
            DeleteObject(m_allocator, pair.wrapper);
        // Clearing matters because the destructor, run by the DeleteObject call below, walks the
        // same list and would otherwise free the wrappers a second time.
        m_queues.Clear();
        m_inner->destroy();
        m_inner = nullptr;
        // The device frees itself, so it must come from m_allocator, and the caller's pointer is
        // dangling once this returns.
        DeleteObject(m_allocator, this);
    }
} // namespace rhi
