// Destroy operations, queues, transfer batches and the leak report of the validation layer.

#include "ValidationFixture.h"

#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace rhi;
using namespace rhitest;

namespace
{
    // Builds the full text that the tests compare for equality, so a change to the layer's wording
    // has to be repeated here. NotTracked("DestroyBuffer") gives "[Validation] DestroyBuffer:
    // resource was not tracked (double-destroy or wrong device?)".
    std::string NotTracked(const char* operation)
    {
        return std::string("[Validation] ") + operation + ": resource was not tracked (double-destroy or wrong device?)";
    }

    // One resource type: how to make one through the validated device and how to destroy it.
    struct DestroyRow
    {
        // Serves twice: NotTracked() turns it into the expected message, and with "Device::" in
        // front it is the recorder's key for the inner call.
        const char* operation;
        ValidatedDevice::LiveKind kind;
        // True when creation leaves a label entry that the destroy has to remove again.
        bool labelled;
        // The object travels as void* so that rows for unrelated types fit in one vector. Maker()
        // and Destroyer() put the real type back.
        std::function<void*(ValidatedDevice*)> make;
        std::function<void(ValidatedDevice*, void**)> destroy;
    };

    // T and Desc are deduced from the member pointer, so a row just names the create function and
    // a matching descriptor. The descriptor is captured by copy, which lets rows pass temporaries.
    template <class T, class Desc>
    std::function<void*(ValidatedDevice*)> Maker(ErrorCode (Device::*create)(const Desc&, T**), Desc desc)
    {
        return [=](ValidatedDevice* device) -> void* {
            T* object = nullptr;
            // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this
            // lambda returns a pointer. The caller checks for null instead.
            EXPECT_EQ((device->*create)(desc, &object), ErrorCode::Ok);
            return object;
        };
    }

    template <class T>
    std::function<void(ValidatedDevice*, void**)> Destroyer(void (Device::*destroy)(T**))
    {
        // The cast hands over the address of the caller's own variable, not of a copy, so the test
        // can see the destroy call set it to null.
        return [=](ValidatedDevice* device, void** object) { (device->*destroy)(reinterpret_cast<T**>(object)); };
    }

    BufferDesc SomeBuffer(const char* label)
    {
        BufferDesc desc;
        desc.size = 16;
        desc.label = label;
        return desc;
    }
} // namespace

TEST_F(RhiValidation, DestroyUntracksForgetsTheLabelAndRefusesUnknownObjects)
{
    static const u8 code[4] = {1, 2, 3, 4};
    ShaderModuleDesc moduleDesc;
    // The span is a view: copies of the descriptor still point at this array, so it has to outlive
    // the rows.
    moduleDesc.code = Span<const u8>(code, 4);
    QuerySetDesc queryDesc;
    queryDesc.count = 2;
    // Each operation appears in one row. The recorder counts below are absolute, so a second row
    // for the same operation would break the checks for a count of 1.
    const std::vector<DestroyRow> rows = {
        {"DestroyBuffer", ValidatedDevice::kLiveBuffer, true, Maker(&Device::CreateBuffer, SomeBuffer("b")), Destroyer(&Device::DestroyBuffer)},
        {"DestroyTexture", ValidatedDevice::kLiveTexture, true,
         Maker(&Device::CreateTexture, TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "t")), Destroyer(&Device::DestroyTexture)},
        {"DestroySampler", ValidatedDevice::kLiveSampler, false, Maker(&Device::CreateSampler, SamplerDesc()), Destroyer(&Device::DestroySampler)},
        {"DestroyShaderModule", ValidatedDevice::kLiveShaderModule, false, Maker(&Device::CreateShaderModule, moduleDesc), Destroyer(&Device::DestroyShaderModule)},
        {"DestroyBindGroupLayout", ValidatedDevice::kLiveBindGroupLayout, false, Maker(&Device::CreateBindGroupLayout, BindGroupLayoutDesc()),
         Destroyer(&Device::DestroyBindGroupLayout)},
        {"DestroyPipelineLayout", ValidatedDevice::kLivePipelineLayout, false, Maker(&Device::CreatePipelineLayout, PipelineLayoutDesc()),
         Destroyer(&Device::DestroyPipelineLayout)},
        {"DestroyPipelineCache", ValidatedDevice::kLivePipelineCache, false, Maker(&Device::CreatePipelineCache, PipelineCacheDesc()),
         Destroyer(&Device::DestroyPipelineCache)},
        {"DestroyQuerySet", ValidatedDevice::kLiveQuerySet, false, Maker(&Device::CreateQuerySet, queryDesc), Destroyer(&Device::DestroyQuerySet)},
    };
    for (const DestroyRow& row : rows)
    {
        SCOPED_TRACE(row.operation);
        log.Clear();
        const std::string inner = std::string("Device::") + row.operation;
        void* object = row.make(device);
        ASSERT_NE(object, nullptr);
        // Keeps the address, because the first destroy sets object to null and the last step needs
        // a stale pointer.
        void* saved = object;
        // Read after the object is made, so its own label is already counted. A labelled row has
        // to end one lower, an unlabelled row at the same number.
        const usize labels = device->LabelCount();
        row.destroy(device, &object);
        EXPECT_EQ(object, nullptr);
        // Holds because no other object of this kind is alive while the row runs.
        EXPECT_TRUE(device->LiveList(row.kind).IsEmpty());
        EXPECT_EQ(device->LabelCount(), row.labelled ? labels - 1 : labels);
        EXPECT_EQ(recorder.Count(inner), 1);
        EXPECT_TRUE(log.messages.empty());

        // Destroying through a null pointer is a quiet no-op: no message, and the inner count
        // stays at 1.
        row.destroy(device, &object);  // the caller's pointer is null now
        EXPECT_TRUE(log.messages.empty());
        EXPECT_EQ(recorder.Count(inner), 1);

        row.destroy(device, &saved);  // the stale copy: reported, never handed on
        EXPECT_EQ(saved, nullptr);
        // Comparing the whole list also proves that there is exactly one message.
        EXPECT_EQ(log.Texts(), std::vector<std::string>{NotTracked(row.operation)});
        EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Info);
        EXPECT_EQ(recorder.Count(inner), 1) << "the inner backend frees nothing twice";
    }

    // Objects this device never made: reported, not forwarded, pointer nulled; the label entry goes
    // for the types that carry labels.
    struct Foreign
    {
        const char* operation;
        // True when the refused destroy still drops the label entry, false when the entry stays as
        // it was.
        bool forgetsLabel;
        std::function<void(void**)> destroy;
    };
    // These lambdas capture the fixture by reference and use its device, so unlike in DestroyRow
    // the device is not a parameter.
    const std::vector<Foreign> foreign = {
        {"DestroyTextureView", true, [&](void** o) { device->DestroyTextureView(reinterpret_cast<TextureView**>(o)); }},
        {"DestroyBindGroup", true, [&](void** o) { device->DestroyBindGroup(reinterpret_cast<BindGroup**>(o)); }},
        {"DestroyRenderPipeline", true, [&](void** o) { device->DestroyRenderPipeline(reinterpret_cast<RenderPipeline**>(o)); }},
        {"DestroyComputePipeline", true, [&](void** o) { device->DestroyComputePipeline(reinterpret_cast<ComputePipeline**>(o)); }},
        {"DestroyMeshPipeline", false, [&](void** o) { device->DestroyMeshPipeline(reinterpret_cast<MeshPipeline**>(o)); }},
        {"DestroyAccelStruct", false, [&](void** o) { device->DestroyAccelStruct(reinterpret_cast<AccelStruct**>(o)); }},
        {"DestroyRayTracingPipeline", false, [&](void** o) { device->DestroyRayTracingPipeline(reinterpret_cast<RayTracingPipeline**>(o)); }},
    };
    // Only the address matters. The destroy call has to refuse it before reading through it, since
    // there is no real object of the row's type behind it.
    int stranger = 0;
    for (const Foreign& row : foreign)
    {
        SCOPED_TRACE(row.operation);
        log.Clear();
        // Set again for each row, because the rows that forget labels have removed the entry by
        // the time the next one starts.
        device->SetLabel(&stranger, "stranger");
        void* object = &stranger;
        row.destroy(&object);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{NotTracked(row.operation)});
        EXPECT_EQ(recorder.Count(std::string("Device::") + row.operation), 0);
        // After DestroyBindGroup the lookup falls back to "(unlabelled)", while after
        // DestroyMeshPipeline it still finds "stranger".
        EXPECT_EQ(device->LabelOf(&stranger), StringView(row.forgetsLabel ? "(unlabelled)" : "stranger"));
    }
}

TEST_F(RhiValidation, WrappedObjectsAreReleasedSilently)
{
    Fence* fence = MakeFence();
    Fence* saved = fence;
    device->destroyFence(&fence);
    EXPECT_EQ(fence, nullptr);
    EXPECT_EQ(recorder.Count("Device::destroyFence"), 1);
    EXPECT_TRUE(device->LiveList(ValidatedDevice::kLiveFence).IsEmpty());
    // The pointer is null by now, so this call neither reports nor reaches the inner device, and
    // the count stays at 1.
    device->destroyFence(&fence);
    EXPECT_EQ(recorder.Count("Device::destroyFence"), 1);
    EXPECT_TRUE(log.messages.empty());
    (void)saved;  // the wrapper is gone: ASan would catch any later use of it
}

TEST_F(RhiValidation, QueueSubmitChecks)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    Fence* fence = MakeFence();
    // The recorder sits behind the validation layer and sees unwrapped pointers, so the checks at
    // the end compare against this one.
    Fence* innerFence = static_cast<ValidatedFence*>(fence)->Inner();
    RecCommandBuffer buffer;
    // Nulls at 0 and 2 around a valid entry show that each null is reported with its own index and
    // that checking goes on after the first.
    CommandBuffer* someNull[] = {nullptr, &buffer, nullptr};
    // Two waits against one value make the mismatch. The null second entry gets no message of its
    // own.
    Fence* waits[] = {fence, nullptr};
    u64 values[] = {1};
    struct Row
    {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> texts;
        // The digit tells the overloads apart: submit1 takes waits and a signal, submit2 just a
        // signal, submit3 just command buffers.
        const char* innerOperation;
        int innerCalls;
    };
    // Captured by reference and raised when a row runs, so the fence is signalled with 1, then 2,
    // and finally with 10 after the loop.
    u64 next = 1;
    // An error does not always stop the call. The signal-only overload with a null fence is held
    // back (0 inner calls), while the other faulty submits are reported and still forwarded.
    const std::vector<Row> rows = {
        {"signal-only with a null fence", [&] { queue->submit({}, nullptr, 7); },
         {"[Validation] Queue::submit: signalFence is null"}, "Queue::submit2", 0},
        {"signal-only", [&] { queue->submit({}, fence, next++); }, {}, "Queue::submit2", 1},
        {"waits with a null signal", [&] { queue->submit({}, {}, {}, nullptr, 9); },
         {"[Validation] Queue::submit: signalFence is null"}, "Queue::submit1", 1},
        {"two waits, one value", [&] { queue->submit({}, Span<Fence* const>(waits, 2), Span<const u64>(values, 1), fence, next++); },
         {"[Validation] Queue::submit: waitFences and waitValues count mismatch"}, "Queue::submit1", 1},
        {"null command buffers", [&] { queue->submit(Span<CommandBuffer* const>(someNull, 3)); },
         {"[Validation] Queue::submit: commandBuffer[0] is null", "[Validation] Queue::submit: commandBuffer[2] is null"},
         "Queue::submit3", 1},
        {"frame without image, mismatch, no signal",
         [&] {
             // Made inside the call and never acquired from, which triggers the first message.
             // Making and destroying it must log nothing, since the row compares the complete list
             // of texts.
             SwapChain* chain = MakeSwapChain();
             queue->submitFrame({}, chain, Span<Fence* const>(waits, 2), {}, nullptr, 0);
             device->DestroySwapChain(&chain);
         },
         {"[Validation] Queue::submitFrame: the swapchain has no image acquired",
          "[Validation] Queue::submitFrame: waitFences and waitValues count mismatch",
          "[Validation] Queue::submitFrame: signalFence is null"},
         "Queue::submitFrame", 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        log.Clear();
        // Rows share inner operations (submit1 appears twice), so the check uses the difference
        // and not the total.
        int before = recorder.Count(row.innerOperation);
        row.call();
        EXPECT_EQ(log.Texts(), row.texts);
        for (const MessageLog::Message& message : log.messages)
            EXPECT_EQ(message.severity, RhiMessageSeverity::Error);
        EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
    }
    // The mismatched submit reached the inner queue unwrapped and unchanged.
    queue->submit({}, Span<Fence* const>(waits, 2), Span<const u64>(values, 1), fence, 10);
    // The wrapper is replaced by its inner fence and the null stays in place, so the list keeps
    // its length of 2.
    EXPECT_EQ(recorder.waitFences, (std::vector<Fence*>{innerFence, nullptr}));
    // The single value is passed on as it is, neither padded nor used to shorten the list of
    // waits.
    EXPECT_EQ(recorder.waitValueCount, 1u);
    EXPECT_EQ(recorder.signalFence, innerFence);
    // A submit that was reported but forwarded still notes its signal value on the wrapper.
    EXPECT_EQ(static_cast<ValidatedFence*>(fence)->LastSignaledValue(), 10u);
    device->destroyFence(&fence);
}

TEST_F(RhiValidation, TransferBatchChecks)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    Fence* fence = MakeFence();
    rhi::Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(SomeBuffer(""), &buffer), ErrorCode::Ok);
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, ""), &texture), ErrorCode::Ok);
    const u8 bytes[4] = {1, 2, 3, 4};
    const Span<const u8> data(bytes, 4);

    struct Row
    {
        const char* name;
        std::function<ErrorCode(TransferBatch*)> call;  // Ok for the operations without a result
        std::vector<std::string> texts;
        // Looked at only when the row logs something; in rows without texts the value is a filler.
        RhiMessageSeverity severity;
        ErrorCode result;
        const char* innerOperation;
        int innerCalls;
        // The count that the wrapper keeps itself. An accepted write raises it from 0 to 1, a
        // refused one leaves it at 0.
        u32 pendingAfter;
    };
    auto write = [&](rhi::Buffer* dst, Span<const u8> span) {
        // The inner lambda copies dst and span because the parameters of write are gone when the
        // row runs. The span still points into bytes, which lives until the test ends.
        return [=](TransferBatch* batch) {
            batch->writeBuffer(dst, 0, span);
            return ErrorCode::Ok;
        };
    };
    // Width and depth vary while the height stays 4, so a row can make exactly one dimension zero.
    auto writeTexture = [&](Texture* dst, Span<const u8> span, u32 width, u32 depth) {
        return [=](TransferBatch* batch) {
            batch->writeTexture(dst, span, TextureDataLayout(), Extent3D{width, 4, depth}, 0, 0);
            return ErrorCode::Ok;
        };
    };
    const RhiMessageSeverity error = RhiMessageSeverity::Error, info = RhiMessageSeverity::Info;
    // Width 0 is refused but depth 0 is accepted as a write. Submitting nothing is just an Info
    // message and is still forwarded, whereas submitAsync without a fence is refused and returns
    // Unknown.
    const std::vector<Row> rows = {
        {"write", write(buffer, data), {}, info, ErrorCode::Ok, "Batch::writeBuffer", 1, 1},
        {"write to null", write(nullptr, data), {"[Validation] TransferBatch::writeBuffer: dst is null"}, error, ErrorCode::Ok, "Batch::writeBuffer", 0, 0},
        {"write nothing", write(buffer, {}), {"[Validation] TransferBatch::writeBuffer: data is empty"}, info, ErrorCode::Ok, "Batch::writeBuffer", 0, 0},
        {"texture depth 0 counts", writeTexture(texture, data, 4, 0), {}, info, ErrorCode::Ok, "Batch::writeTexture", 1, 1},
        {"texture width 0", writeTexture(texture, data, 0, 1), {"[Validation] TransferBatch::writeTexture: extent is zero"}, error, ErrorCode::Ok, "Batch::writeTexture", 0, 0},
        {"texture to null", writeTexture(nullptr, data, 4, 1), {"[Validation] TransferBatch::writeTexture: dst is null"}, error, ErrorCode::Ok, "Batch::writeTexture", 0, 0},
        {"texture of nothing", writeTexture(texture, {}, 4, 1), {"[Validation] TransferBatch::writeTexture: data is empty"}, info, ErrorCode::Ok, "Batch::writeTexture", 0, 0},
        {"submit of nothing", [](TransferBatch* b) { return b->submit(); }, {"[Validation] TransferBatch::submit: no pending writes"}, info, ErrorCode::Ok, "Batch::submit", 1, 0},
        {"async without fence", [](TransferBatch* b) { return b->submitAsync(nullptr, 1); }, {"[Validation] TransferBatch::submitAsync: fence is null"}, error, ErrorCode::Unknown, "Batch::submitAsync", 0, 0},
        {"async of nothing", [&](TransferBatch* b) { return b->submitAsync(fence, 3); }, {"[Validation] TransferBatch::submitAsync: no pending writes"}, info, ErrorCode::Ok, "Batch::submitAsync", 1, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TransferBatch* batch = nullptr;
        // A new batch per row starts with no pending writes, so pendingAfter does not depend on
        // the order of the rows.
        ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        log.Clear();
        int before = recorder.Count(row.innerOperation);
        EXPECT_EQ(row.call(batch), row.result);
        EXPECT_EQ(log.Texts(), row.texts);
        // Rows that expect silence have no first message to read.
        if (!log.messages.empty())
        {
            EXPECT_EQ(log.messages[0].severity, row.severity);
        }
        EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
        EXPECT_EQ(static_cast<ValidatedTransferBatch*>(batch)->PendingWrites(), row.pendingAfter);
        queue->destroyTransferBatch(&batch);
    }

    // A refused write leaves the count alone, so the next submit still reports it; a write, then submit, is quiet.
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    log.Clear();
    batch->writeBuffer(buffer, 0, data);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    EXPECT_TRUE(log.messages.empty());
    // Gives reset() something to drop; without this write the check for 0 would prove nothing
    // about it.
    batch->writeBuffer(buffer, 0, data);
    batch->reset();
    EXPECT_EQ(static_cast<ValidatedTransferBatch*>(batch)->PendingWrites(), 0u);
    queue->destroyTransferBatch(&batch);
    // Released by hand so that none of these objects is still on the device's live lists when the
    // test ends.
    device->DestroyBuffer(&buffer);
    device->DestroyTexture(&texture);
    device->destroyFence(&fence);
}

TEST_F(RhiValidation, DestroyedTransferBatchRefusesWritesAndSubmits)
{
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    Fence* fence = MakeFence();
    // Gives the fence a known value of 2, so that a refused submitAsync with 5 would show if it
    // were noted.
    static_cast<ValidatedFence*>(fence)->NoteSignal(2);
    rhi::Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(SomeBuffer(""), &buffer), ErrorCode::Ok);
    const u8 bytes[4] = {};
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    // Ends the batch but keeps the wrapper: the pointer stays usable and the calls below are
    // answered by it. The wrapper is given back later through destroyTransferBatch().
    batch->destroy();
    EXPECT_EQ(recorder.Count("Batch::destroy"), 1);
    log.Clear();

    batch->writeBuffer(buffer, 0, Span<const u8>(bytes, 4));
    // Null target, no data and a default extent, yet one message is expected: the check for a
    // destroyed batch comes before the argument checks and ends the call.
    batch->writeTexture(nullptr, {}, TextureDataLayout(), Extent3D{}, 0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Unknown);
    EXPECT_EQ(batch->submitAsync(fence, 5), ErrorCode::Unknown);
    // Six calls follow the destroy but five messages are expected; reset() is the one that stays
    // silent.
    batch->reset();
    batch->destroy();
    std::vector<std::string> expected = {
        "[Validation] TransferBatch::writeBuffer: batch already destroyed",
        "[Validation] TransferBatch::writeTexture: batch already destroyed",
        "[Validation] TransferBatch::submit: batch already destroyed",
        "[Validation] TransferBatch::submitAsync: batch already destroyed",
        "[Validation] TransferBatch::destroy: already destroyed",
    };
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(log.messages.back().severity, RhiMessageSeverity::Info);
    EXPECT_EQ(static_cast<ValidatedFence*>(fence)->LastSignaledValue(), 2u) << "a refused submit notes no value";
    // Counts cannot be negative, so a sum of 0 proves that none of the four operations reached the
    // inner batch.
    EXPECT_EQ(recorder.Count("Batch::writeBuffer") + recorder.Count("Batch::writeTexture") + recorder.Count("Batch::submit") +
                  recorder.Count("Batch::submitAsync"),
              0);
    EXPECT_EQ(recorder.Count("Batch::reset"), 1) << "reset still reaches the inner batch";
    EXPECT_EQ(recorder.Count("Batch::destroy"), 1);

    // Still required after destroy(): the queue takes the wrapper back and nulls the pointer,
    // without a second Batch::destroy.
    queue->destroyTransferBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    EXPECT_EQ(recorder.Count("Queue::destroyTransferBatch"), 1);
    device->DestroyBuffer(&buffer);
    device->destroyFence(&fence);
}

namespace
{
    // Notes every message into the recorder's call order, so a test can see what came before what.
    bool NoteMessage(void* user, RhiMessageSeverity, const char* text)
    {
        // user is the recorder passed to SetRhiMessageCallback(). Messages and inner calls land in
        // the same list, which is what makes their order comparable.
        static_cast<Recorder*>(user)->order.push_back(text);
        return true;
    }
} // namespace

TEST_F(RhiValidation, LeakReportListsLiveObjectsBeforeTheInnerDeviceGoes)
{
    {
#if defined(__SANITIZE_ADDRESS__)
        // These objects are leaked on purpose: the report is about them.
        __lsan::ScopedDisabler leaked;
#endif
        rhi::Buffer* staging = nullptr;
        rhi::Buffer* first = nullptr;
        rhi::Buffer* second = nullptr;
        ASSERT_EQ(device->CreateBuffer(SomeBuffer("staging"), &staging), ErrorCode::Ok);
        ASSERT_EQ(device->CreateBuffer(SomeBuffer(""), &first), ErrorCode::Ok);
        ASSERT_EQ(device->CreateBuffer(SomeBuffer("vertices"), &second), ErrorCode::Ok);
        // Destroying the oldest keeps the others in creation order in the report.
        device->DestroyBuffer(&staging);
        // The result is dropped on purpose, so one fence is still alive when the device goes.
        MakeFence();
        // The fixture's surface would otherwise still be alive and could add to the report. It has
        // to go before the list is cleared, so that its own destroy call is not recorded either.
        device->DestroySurface(&surface);
        recorder.order.clear();
        // From here on messages go to the recorder and no longer to log, so this test checks
        // recorder.order.
        SetRhiMessageCallback(&NoteMessage, &recorder);
        device->destroy();
        // The device is gone, so the fixture's pointer must not be used again.
        device = nullptr;
    }
    // Three buffers were made and one destroyed, hence 2. Buffers get a line each under their
    // count, while fences get the count alone. "Device::destroy" in last place proves that the
    // report is finished before the inner device is destroyed.
    const std::vector<std::string> expected = {
        "[Validation] Device destroyed with 2 live Buffer(s)",
        "[Validation]   live Buffer: (unlabelled)",
        "[Validation]   live Buffer: vertices",
        "[Validation] Device destroyed with 1 live Fence(s)",
        "Device::destroy",
    };
    EXPECT_EQ(recorder.order, expected);
}

TEST_F(RhiValidation, LeakReportNamesEveryLiveTextureAndView)
{
    {
#if defined(__SANITIZE_ADDRESS__)
        // These objects are leaked on purpose: the report is about them.
        __lsan::ScopedDisabler leaked;
#endif
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "shadow"), &texture),
                  ErrorCode::Ok);
        // The view gets no label of its own here; the report names it after its texture, so
        // "shadow" becomes "shadow/view".
        TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, TextureViewDesc(), &view), ErrorCode::Ok);
        device->DestroySurface(&surface);
        // Drops the creation calls and the surface's destroy, leaving just what device->destroy()
        // causes.
        recorder.order.clear();
        SetRhiMessageCallback(&NoteMessage, &recorder);
        device->destroy();
        device = nullptr;
    }
    // Textures are listed before views, each kind with its count first and its names after it.
    const std::vector<std::string> expected = {
        "[Validation] Device destroyed with 1 live Texture(s)",
        "[Validation]   live Texture: shadow",
        "[Validation] Device destroyed with 1 live TextureView(s)",
        "[Validation]   live TextureView: shadow/view",
        "Device::destroy",
    };
    EXPECT_EQ(recorder.order, expected);
}

TEST_F(RhiValidation, NothingAliveReportsNothing)
{
    rhi::Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(SomeBuffer("x"), &buffer), ErrorCode::Ok);
    device->DestroyBuffer(&buffer);
    // The surface counts as a live object too, so it has to go before the device for the report to
    // stay empty.
    device->DestroySurface(&surface);
    device->destroy();
    device = nullptr;
    // The message callback is not replaced in this test, so a leak report would show up in log.
    // The log is not cleared on the way either, so creating and destroying the buffer has to be
    // silent as well.
    EXPECT_TRUE(log.messages.empty());
}
