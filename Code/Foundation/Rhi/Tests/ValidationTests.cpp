/*
 * Drives the validation layer's decorators over a recording backend and compares two things: the
 * messages that reach the log and the calls that reach the inner objects. The recorder counts
 * calls under names such as "Device::CreateBuffer" and can be given the result of a coming call.
 * The log is mostly compared as a whole list, in order, so an extra message fails a test just as a
 * missing one does. Fence and swap chain misuse is reported yet still forwarded, whereas a null
 * window or an uninitialized backend stops the call. Tracking state lives in the wrappers, hence
 * the casts to the validated types to read it.
 */
#include "ValidationFixture.h"

using namespace rhi;
using namespace rhitest;


TEST(RhiValidationBackend, NullInnerIsReported)
{
    MessageLog log;
    EXPECT_EQ(CreateValidatedBackend(nullptr, core::DefaultAllocator()), nullptr);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] CreateValidatedBackend: inner is null"});
    EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Error);
}

TEST(RhiValidationBackend, AdaptersAreWrappedOnceAndAskedAgainWhenThereWereNone)
{
    MessageLog log;
    Recorder recorder;
    auto* inner = new RecBackend(&recorder);
    // Makes the first enumeration come back empty, which the wrapper must not keep as its final
    // answer.
    recorder.noAdapters = true;
    Backend* backend = CreateValidatedBackend(inner, core::DefaultAllocator());
    EXPECT_TRUE(backend->initialized);
    EXPECT_TRUE(backend->enumerateAdapters().IsEmpty());
    recorder.noAdapters = false;
    Span<Adapter* const> first = backend->enumerateAdapters();
    Span<Adapter* const> second = backend->enumerateAdapters();
    ASSERT_EQ(first.Size(), 1u);
    EXPECT_EQ(first.Data(), second.Data());
    EXPECT_EQ(first[0], second[0]);
    // The caller gets the wrapper, not the inner adapter; a device made through the inner adapter
    // would bypass the checks.
    EXPECT_NE(first[0], inner->m_adapter);
    // One call for the empty answer and one for `first`; `second` is served from the kept
    // wrappers, so the count stays at 2.
    EXPECT_EQ(recorder.Count("Backend::enumerateAdapters"), 2) << "asked again only after an empty answer";

    // The flag is cleared on the inner backend only. The wrapper copied it when it was
    // constructed, so the refusal below shows that enumeration looks at the inner flag, and does
    // so even when wrapped adapters are already kept.
    inner->initialized = false;
    Span<Adapter* const> refused = backend->enumerateAdapters();
    EXPECT_EQ(refused.Data(), nullptr);
    EXPECT_EQ(refused.Size(), 0u);
    EXPECT_EQ(recorder.Count("Backend::enumerateAdapters"), 2);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] enumerateAdapters: backend not initialized"});
    // Destroying the wrapper also destroys the inner backend, which is why `inner` is never
    // deleted here.
    backend->destroy();
    EXPECT_EQ(recorder.liveBackends, 0);
}

TEST_F(RhiValidation, SurfaceWithoutWindowIsRefused)
{
    // A non-null marker that is never dereferenced: the null check after the call then proves that
    // the out pointer was written on refusal.
    Surface* surface = reinterpret_cast<Surface*>(0x10);
    EXPECT_EQ(backend->createSurface(nullptr, nullptr, &surface, 2), ErrorCode::InvalidArgument);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(recorder.Count("Backend::createSurface"), 0);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] createSurface: windowHandle is null"});

    // The recording backend needs no real window, so the fixture's address serves as a non-null
    // handle.
    ASSERT_EQ(backend->createSurface(this, nullptr, &surface, 2), ErrorCode::Ok);
    EXPECT_EQ(recorder.Count("Backend::createSurface"), 1);
    device->DestroySurface(&surface);
    EXPECT_EQ(recorder.Count("Device::DestroySurface"), 1);
}

TEST_F(RhiValidation, DeviceCopiesTheInnerBaseDataAndKeepsOneQueueWrapper)
{
    EXPECT_EQ(device->backendKind, 0u) << "copied from the inner device";
    Queue* first = device->GetQueue(QueueType::Graphics, 0);
    // Another index that leads to the same inner queue must give the same wrapper, so that queue
    // pointers can be compared and no second wrapper is made.
    Queue* second = device->GetQueue(QueueType::Graphics, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<ValidatedQueue*>(first)->Inner(), &static_cast<RecDevice*>(device->Inner())->m_queue);
    // A missing queue comes back as plain null, not as a wrapper around null, and is not reported.
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 0), nullptr);
    EXPECT_EQ(device->QueueCount(QueueType::Graphics), 1u);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(RhiValidation, LabelsOfBuffersTexturesAndViews)
{
    BufferDesc bufferDesc;
    bufferDesc.size = 64;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    EXPECT_EQ(device->LabelOf(buffer), StringView("(unlabelled)"));

    Texture* unlabelled = nullptr;
    Texture* albedo = nullptr;
    device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, ""), &unlabelled);
    device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "albedo"), &albedo);
    TextureView* view1 = nullptr;
    TextureView* view2 = nullptr;
    // A view's label is built from its texture's label plus "/view" at creation, so the texture
    // must still have its label stored: "albedo" gives "albedo/view", an empty label gives
    // "(unlabelled)/view".
    device->CreateTextureView(unlabelled, TextureViewDesc(), &view1);
    device->CreateTextureView(albedo, TextureViewDesc(), &view2);
    EXPECT_EQ(device->LabelOf(view1), StringView("(unlabelled)/view"));
    EXPECT_EQ(device->LabelOf(view2), StringView("albedo/view"));
    EXPECT_EQ(device->LabelOf(this), StringView("(unlabelled)")) << "unknown objects read as unlabelled";

    // The validated device hands out the inner object itself.
    TextureView* direct = nullptr;
    EXPECT_EQ(device->Inner()->CreateTextureView(albedo, TextureViewDesc(), &direct), ErrorCode::Ok);
    EXPECT_EQ(direct->texture, albedo);
    // This view was made behind the validated device's back and is not tracked there, so it has to
    // be destroyed by the inner device; the validated one would report it and not hand it on.
    device->Inner()->DestroyTextureView(&direct);

    device->DestroyTextureView(&view1);
    device->DestroyTextureView(&view2);
    device->DestroyTexture(&unlabelled);
    device->DestroyTexture(&albedo);
    device->DestroyBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    // Labels are stored under the object's address, so one left behind could turn up on a later
    // object allocated at the same place.
    EXPECT_EQ(device->LabelCount(), 0u);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(RhiValidation, CreateAndDestroyLeaveTheLiveListsAsBefore)
{
    Sampler* keep = nullptr;
    device->CreateSampler(SamplerDesc(), &keep);
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc(), &sampler), ErrorCode::Ok);
    Sampler* third = nullptr;
    device->CreateSampler(SamplerDesc(), &third);
    ASSERT_EQ(device->LiveList(ValidatedDevice::kLiveSampler).Size(), 3u);
    device->DestroySampler(&sampler);
    // A reference to the device's own list, not a copy.
    const core::Array<void*>& samplers = device->LiveList(ValidatedDevice::kLiveSampler);
    ASSERT_EQ(samplers.Size(), 2u);
    EXPECT_EQ(samplers[0], keep) << "removal keeps the order of the others";
    EXPECT_EQ(samplers[1], third);

    CommandPool* pool = nullptr;
    Fence* fence = MakeFence();
    SwapChain* chain = MakeSwapChain();
    device->createCommandPool(QueueType::Graphics, &pool);
    EXPECT_EQ(device->LiveList(ValidatedDevice::kLiveCommandPool)[0], pool) << "the wrapper is tracked";
    EXPECT_EQ(device->LiveList(ValidatedDevice::kLiveFence)[0], fence);
    EXPECT_EQ(device->LiveList(ValidatedDevice::kLiveSwapChain)[0], chain);
    device->destroyCommandPool(&pool);
    device->destroyFence(&fence);
    device->DestroySwapChain(&chain);
    EXPECT_EQ(recorder.Count("Device::destroyCommandPool"), 1);
    EXPECT_EQ(recorder.Count("Device::destroyFence"), 1);
    EXPECT_EQ(recorder.Count("Device::DestroySwapChain"), 1);
    EXPECT_EQ(pool, nullptr);
    for (u32 kind = 0; kind < ValidatedDevice::kLiveKindCount; ++kind)
    {
        // `keep` and `third` are still alive at this point, so the sampler list is the one that
        // may hold entries.
        if (kind != ValidatedDevice::kLiveSampler)
        {
            EXPECT_TRUE(device->LiveList(static_cast<ValidatedDevice::LiveKind>(kind)).IsEmpty()) << kind;
        }
    }
    device->DestroySampler(&keep);
    device->DestroySampler(&third);
}

TEST_F(RhiValidation, InnerResultsPassThroughUntracked)
{
    // `operation` is both the recorder's key and the choice of call below; `result` is what the
    // inner call returns, and `nullObject` makes it hand back no object even with Ok.
    struct Row
    {
        const char* operation;
        ErrorCode result;
        bool nullObject;
    };
    const Row rows[] = {
        {"Device::CreateBuffer", ErrorCode::Ok, true},
        {"Device::CreateBuffer", ErrorCode::OutOfMemory, false},
        {"Device::createFence", ErrorCode::Ok, true},
        {"Device::CreateSwapChain", ErrorCode::Unknown, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.operation);
        recorder.Push(row.operation, row.result, row.nullObject);
        std::string op = row.operation;
        // A value that no row uses, so the comparison after the branches cannot pass by accident.
        ErrorCode result = ErrorCode::Internal;
        if (op == "Device::CreateBuffer")
        {
            BufferDesc desc;
            desc.size = 4;
            Buffer* buffer = reinterpret_cast<Buffer*>(0x10);
            result = device->CreateBuffer(desc, &buffer);
            EXPECT_EQ(buffer, nullptr);
        }
        else if (op == "Device::createFence")
        {
            Fence* fence = reinterpret_cast<Fence*>(0x10);
            result = device->createFence(0, &fence);
            EXPECT_EQ(fence, nullptr);
        }
        else
        {
            SwapChain* chain = reinterpret_cast<SwapChain*>(0x10);
            result = device->CreateSwapChain(surface, ChainDesc(), &chain);
            EXPECT_EQ(chain, nullptr);
        }
        // The code comes back unchanged even when no object does: the first row yields Ok with a
        // null buffer, so Ok alone does not promise an object.
        EXPECT_EQ(result, row.result);
    }
    for (u32 kind = 0; kind < ValidatedDevice::kLiveKindCount; ++kind)
        EXPECT_TRUE(device->LiveList(static_cast<ValidatedDevice::LiveKind>(kind)).IsEmpty());
    EXPECT_EQ(device->LabelCount(), 0u);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(RhiValidation, FenceWaitReportsValuesPastTheLastSignal)
{
    Fence* fence = MakeFence();
    auto* validated = static_cast<ValidatedFence*>(fence);
    EXPECT_TRUE(fence->wait(9, 0));
    EXPECT_TRUE(log.messages.empty()) << "nothing signalled yet";
    // Records the value in the wrapper alone, without a submission; 5 becomes the highest value a
    // wait may ask for silently.
    validated->NoteSignal(5);
    EXPECT_TRUE(fence->wait(6, 0));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] Fence::wait: waiting for value 6 but highest signaled is 5"});
    EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Info);
    // Values up to and including the recorded 5 are silent, so the single message from the wait
    // for 6 remains the only one.
    fence->wait(5, 0);
    fence->wait(3, 0);
    EXPECT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(recorder.fenceWaits, (std::vector<u64>{9, 6, 5, 3})) << "every wait reaches the inner fence";
    device->destroyFence(&fence);
}

TEST_F(RhiValidation, FenceSignalsMustGrow)
{
    Fence* fence = MakeFence();
    auto* validated = static_cast<ValidatedFence*>(fence);
    validated->NoteSignal(0);
    validated->NoteSignal(0);
    EXPECT_TRUE(log.messages.empty()) << "a recorded 0 counts as none";
    validated->NoteSignal(5);
    validated->NoteSignal(5);
    validated->NoteSignal(3);
    // A reported value is stored all the same, so the record falls from 5 to 3. That is why the 4
    // that follows counts as growth and adds no message.
    EXPECT_EQ(validated->LastSignaledValue(), 3u);
    validated->NoteSignal(4);
    std::vector<std::string> expected = {
        "[Validation] Fence signal value 5 is not monotonically increasing (last=5)",
        "[Validation] Fence signal value 3 is not monotonically increasing (last=5)",
    };
    EXPECT_EQ(log.Texts(), expected);
    device->destroyFence(&fence);
}

TEST_F(RhiValidation, SubmissionsRecordTheirSignalsOnTheFence)
{
    Fence* fence = MakeFence();
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    queue->submit({}, fence, 3);
    // The null entry in the wait list has to be passed over without a message or a crash.
    Fence* waits[] = {fence, nullptr};
    u64 values[] = {1, 2};
    queue->submit({}, Span<Fence* const>(waits, 2), Span<const u64>(values, 2), fence, 4);
    EXPECT_EQ(static_cast<ValidatedFence*>(fence)->LastSignaledValue(), 4u);
    // The wrapper forwards completedValue, so this reads the inner fence rather than the recorded
    // number.
    EXPECT_EQ(fence->completedValue(), 4u) << "the inner fence was signalled";
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    // Nothing was written to the batch and 4 is already recorded, so this one call gives both
    // messages, the empty batch first. Neither stops it: the result is still Ok.
    EXPECT_EQ(batch->submitAsync(fence, 4), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    std::vector<std::string> expected = {
        "[Validation] TransferBatch::submitAsync: no pending writes",
        "[Validation] Fence signal value 4 is not monotonically increasing (last=4)",
    };
    EXPECT_EQ(log.Texts(), expected);
    device->destroyFence(&fence);
}

TEST_F(RhiValidation, SwapChainFrameSequence)
{
    SwapChain* chain = MakeSwapChain();
    Fence* fence = MakeFence();
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    // The correct sequence is silent.
    for (u64 value = 1; value <= 3; ++value)
    {
        ASSERT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
        // The fence value has to grow with each frame; a repeated one would be reported and break
        // the silence checked below.
        queue->submitFrameNoWait({}, chain, fence, value);
        EXPECT_EQ(chain->present(queue), ErrorCode::Ok);
    }
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(recorder.Count("SwapChain::present"), 3);

    chain->acquireNextImage();
    // Skips the submission, which is the error. The present still uses up the acquired image, so
    // the next one finds none and gives the milder Info message.
    chain->present(queue);
    chain->present(queue);
    std::vector<std::string> expected = {kNotSubmitted, "[Validation] SwapChain::present: no image acquired"};
    EXPECT_EQ(log.Texts(), expected);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Error);
    EXPECT_EQ(log.messages[1].severity, RhiMessageSeverity::Info);
    // Three from the correct frames plus the two misused ones.
    EXPECT_EQ(recorder.Count("SwapChain::present"), 5) << "both presents reached the inner swap chain";
    device->destroyFence(&fence);
    device->DestroySwapChain(&chain);
}

TEST_F(RhiValidation, FailedAcquireChangesNothing)
{
    SwapChain* chain = MakeSwapChain();
    // Sets the result of the next inner acquire, so that the failure comes from the backend and
    // not from a check in the layer.
    recorder.Push("SwapChain::acquireNextImage", kSwapChainOutOfDate);
    EXPECT_EQ(chain->acquireNextImage(), kSwapChainOutOfDate);
    // Only a successful acquire marks an image as held; otherwise the present below would complain
    // of a missing submission instead of a missing image.
    EXPECT_FALSE(static_cast<ValidatedSwapChain*>(chain)->ImageAcquired());
    chain->present(nullptr);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] SwapChain::present: no image acquired"});
    device->DestroySwapChain(&chain);
}

TEST_F(RhiValidation, AcquireTwiceResizeWhileAcquiredAndSubmitWithoutImage)
{
    SwapChain* chain = MakeSwapChain();
    Fence* fence = MakeFence();
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    queue->submitFrameNoWait({}, chain, fence, 1);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] Queue::submitFrame: the swapchain has no image acquired"});
    // Empties the log so that each following comparison covers its own step alone.
    log.Clear();

    chain->acquireNextImage();
    chain->acquireNextImage();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] SwapChain::acquireNextImage: image already acquired"});
    log.Clear();

    // Breaks two rules in one call while the image is still held. Both are reported, the held
    // image first, and the resize is forwarded regardless.
    EXPECT_EQ(chain->resize(0, 0), ErrorCode::Ok);
    std::vector<std::string> expected = {"[Validation] SwapChain::resize: cannot resize while image is acquired",
                                         "[Validation] SwapChain::resize: dimensions are zero"};
    EXPECT_EQ(log.Texts(), expected);
    ASSERT_EQ(recorder.resizes.size(), 1u);
    EXPECT_EQ(recorder.resizes[0], (std::pair<u32, u32>(0, 0)));
    EXPECT_TRUE(static_cast<ValidatedSwapChain*>(chain)->ImageAcquired()) << "resize changes no state";
    device->destroyFence(&fence);
    device->DestroySwapChain(&chain);
}

TEST_F(RhiValidation, ResizeReportsEitherZeroDimension)
{
    // A minimised window may keep one of its sides; either side at zero is reported.
    struct Row
    {
        u32 width;
        u32 height;
        bool reported;
    };
    // A row with both sides at zero expects one message, not one per side; 1x1 is the smallest
    // size that passes silently.
    const Row rows[] = {{0, 600, true}, {800, 0, true}, {0, 0, true}, {1, 1, false}, {800, 600, false}};
    // No image is acquired on this chain, so the message about resizing while acquired cannot mix
    // into the rows.
    SwapChain* chain = MakeSwapChain();
    for (const Row& row : rows)
    {
        log.Clear();
        EXPECT_EQ(chain->resize(row.width, row.height), ErrorCode::Ok);
        std::vector<std::string> expected;
        if (row.reported)
            expected.push_back("[Validation] SwapChain::resize: dimensions are zero");
        EXPECT_EQ(log.Texts(), expected) << row.width << "x" << row.height;
    }
    EXPECT_EQ(recorder.resizes.size(), std::size(rows)) << "every resize reaches the backend";
    device->DestroySwapChain(&chain);
}
