// Command pools and command encoders of the validation layer over the recording backend.

#include "ValidationFixture.h"

#include <functional>

using namespace rhi;
using namespace rhitest;

namespace
{
    // Adds a graphics command pool and a real pipeline statistics query set to the shared device
    // fixture. The tests get their encoders from NewEncoder or EncoderIn, run commands on them,
    // then compare the captured log with the expected texts and the recorder's counts with the
    // expected number of forwarded calls. There is no TearDown here, so each test destroys its
    // pool as its last step. A pool left behind by a failed ASSERT is still in the device's live
    // lists, and the base TearDown destroys it from there.
    class RhiValidationEncoder : public RhiValidation
    {
    protected:
        void SetUp() override
        {
            // The base goes first because it creates `device`, which the next line needs.
            RhiValidation::SetUp();
            ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            // The layer compares the set's type before it accepts a statistics query, so this has
            // to be a filled-in QuerySet and not a Fake pointer. With a count of 4 the valid
            // indices are 0 to 3; the tests use 0 to 2.
            statistics.type = QueryType::PipelineStatistics;
            statistics.count = 4;
        }
        // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a
        // failed creation the caller gets the null pointer back. The caller hands the encoder back
        // with pool->destroyCommandEncoder.
        CommandEncoder* NewEncoder()
        {
            CommandEncoder* encoder = nullptr;
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            return encoder;
        }
        // One attachment with a non-null view is the least that begins a pass without a report.
        // With no attachment the layer logs an Info message, and that would upset the tests that
        // expect an empty log.
        RenderPassDesc PassDesc()
        {
            RenderPassDesc desc;
            desc.colorAttachmentCount = 1;
            desc.colorAttachments[0].view = Fake<TextureView>(0);
            return desc;
        }
        // An encoder brought into `state` the ordinary way.
        CommandEncoder* EncoderIn(EncoderState state)
        {
            // A new encoder is already in Recording, so that state needs no branch below. The pass
            // encoders and the command buffer made on the way are dropped, because the callers
            // only look at the parent encoder. Callers clear the log and take their counts after
            // this returns, since the preparation itself reaches the recording backend.
            CommandEncoder* encoder = NewEncoder();
            if (state == EncoderState::InRenderPass)
                encoder->beginRenderPass(PassDesc());
            else if (state == EncoderState::InComputePass)
                encoder->beginComputePass(ComputePassDesc());
            else if (state == EncoderState::Finished)
                encoder->finish();
            return encoder;
        }

        CommandPool* pool = nullptr;
        // Held by value in the fixture, so the tables can pass its address from their lambdas for
        // as long as the test runs.
        QuerySet statistics;
    };

    // The text goes into the expected messages as well as the traces, so the spelling must match
    // what the layer prints after "got".
    const char* StateText(EncoderState state)
    {
        switch (state)
        {
        case EncoderState::Recording: return "Recording";
        case EncoderState::InRenderPass: return "InRenderPass";
        case EncoderState::InComputePass: return "InComputePass";
        // Finished shares the default label, which gives every path a return value.
        default: return "Finished";
        }
    }

    // One row of the command table. The expected messages are built from `name` and `setup`, so a
    // new row states no texts of its own; its call only has to be valid, and silent, on an encoder
    // in Recording.
    struct Command
    {
        const char* name;             // the name the messages print
        const char* innerOperation;   // the recording encoder's count
        // Receives an encoder already brought into the state under test. It makes two commands
        // where the second is valid only after the first, and then `setup` names the first.
        std::function<void(CommandEncoder*)> call;
        const char* setup = nullptr;  // a command the call makes first (refused alike outside Recording)
    };
} // namespace

TEST_F(RhiValidationEncoder, EveryCommandAgainstTheFourStates)
{
    // Without this the ray tracing rows would not reach the recording backend, and the build
    // commands would report that the inner encoder lacks support, even in Recording.
    recorder.rayTracing = true;
    // The arguments must be non-null, or the null checks would add reports of their own while
    // Recording. The commands here receive these pointers as plain handles.
    Buffer* buffer = Fake<Buffer>(1);
    Texture* texture = Fake<Texture>(2);
    QuerySet* timestamps = Fake<QuerySet>(3);
    // Every command listed is accepted in Recording only. The names are the ones the layer prints,
    // which differ from the method name where two objects share one: setBindGroup on the ray
    // tracing interface reports as "RT setBindGroup". The lambdas capture by reference, which is
    // fine because the table and the objects it uses live in the same test body.
    const std::vector<Command> guarded = {
        {"beginRenderPass", "Encoder::beginRenderPass", [&](CommandEncoder* e) { e->beginRenderPass(PassDesc()); }},
        {"beginComputePass", "Encoder::beginComputePass", [&](CommandEncoder* e) { e->beginComputePass(ComputePassDesc()); }},
        {"createRenderBundleEncoder", "Encoder::createRenderBundleEncoder",
         [&](CommandEncoder* e) { e->createRenderBundleEncoder(RenderBundleEncoderDesc()); }},
        {"barrier", "Encoder::barrier", [&](CommandEncoder* e) { e->barrier(BarrierDesc()); }},
        {"copyBufferToBuffer", "Encoder::copyBufferToBuffer", [&](CommandEncoder* e) { e->copyBufferToBuffer(buffer, 0, buffer, 0, 4); }},
        {"copyBufferToTexture", "Encoder::copyBufferToTexture",
         [&](CommandEncoder* e) { e->copyBufferToTexture(buffer, texture, BufferTextureCopy()); }},
        {"copyTextureToBuffer", "Encoder::copyTextureToBuffer",
         [&](CommandEncoder* e) { e->copyTextureToBuffer(texture, buffer, BufferTextureCopy()); }},
        {"copyTextureToTexture", "Encoder::copyTextureToTexture",
         [&](CommandEncoder* e) { e->copyTextureToTexture(texture, texture, TextureCopy()); }},
        {"blit", "Encoder::blit", [&](CommandEncoder* e) { e->blit(texture, texture); }},
        {"generateMipmaps", "Encoder::generateMipmaps", [&](CommandEncoder* e) { e->generateMipmaps(texture); }},
        {"resolveTexture", "Encoder::resolveTexture", [&](CommandEncoder* e) { e->resolveTexture(texture, texture); }},
        {"resetQuerySet", "Encoder::resetQuerySet", [&](CommandEncoder* e) { e->resetQuerySet(timestamps, 0, 1); }},
        {"writeTimestamp", "Encoder::writeTimestamp", [&](CommandEncoder* e) { e->writeTimestamp(timestamps, 0); }},
        {"beginPipelineStatisticsQuery", "Encoder::beginPipelineStatisticsQuery",
         [&](CommandEncoder* e) { e->beginPipelineStatisticsQuery(&statistics, 0); }},
        {"endPipelineStatisticsQuery", "Encoder::endPipelineStatisticsQuery",
         [&](CommandEncoder* e) {
             // An end is accepted only for the set and index that are open, so the row opens index
             // 0 first. Without it the end would report a mismatch in Recording instead of passing
             // silently.
             e->beginPipelineStatisticsQuery(&statistics, 0);
             e->endPipelineStatisticsQuery(&statistics, 0);
         },
         "beginPipelineStatisticsQuery"},
        {"resolveQuerySet", "Encoder::resolveQuerySet", [&](CommandEncoder* e) { e->resolveQuerySet(timestamps, 0, 1, buffer, 0); }},
        {"buildBLAS", "RT::buildBLAS", [&](CommandEncoder* e) { e->rayTracing()->buildBLAS(Fake<AccelStruct>(4), buffer, 0, {}, {}); }},
        {"buildTLAS", "RT::buildTLAS",
         [&](CommandEncoder* e) { e->rayTracing()->buildTLAS(Fake<AccelStruct>(4), buffer, 0, buffer, 0, 1); }},
        {"setRayTracingPipeline", "RT::setRayTracingPipeline",
         [&](CommandEncoder* e) { e->rayTracing()->setRayTracingPipeline(Fake<RayTracingPipeline>(5)); }},
        {"RT setBindGroup", "RT::setBindGroup", [&](CommandEncoder* e) {
             // Binding a group with no ray tracing pipeline is forwarded but reported, so the
             // pipeline comes first to keep the Recording case silent.
             e->rayTracing()->setRayTracingPipeline(Fake<RayTracingPipeline>(5));
             e->rayTracing()->setBindGroup(0, Fake<BindGroup>(6), {});
         },
         "setRayTracingPipeline"},
        {"RT setPushConstants", "RT::setPushConstants", [&](CommandEncoder* e) {
             // Static storage lets the lambda use the value without a capture and keeps the
             // address valid after the call. The size of 4 passed below is exactly this one u32.
             static const u32 data = 0;
             e->rayTracing()->setRayTracingPipeline(Fake<RayTracingPipeline>(5));
             e->rayTracing()->setPushConstants(1, 0, 4, &data);
         },
         "setRayTracingPipeline"},
        {"traceRays", "RT::traceRays", [&](CommandEncoder* e) {
             // Here the pipeline is required for the call to go through at all: without one,
             // traceRays is refused and the inner count would stay at 0. Of the three buffers only
             // the first has to be non-null.
             e->rayTracing()->setRayTracingPipeline(Fake<RayTracingPipeline>(5));
             e->rayTracing()->traceRays(buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
         },
         "setRayTracingPipeline"},
    };
    // The finish check at the end of this test picks its expected texts by position in this array,
    // so the order here and in `finishTexts` must stay the same.
    const EncoderState states[] = {EncoderState::Recording, EncoderState::InRenderPass, EncoderState::InComputePass,
                                   EncoderState::Finished};
    // Crosses each command with the four states on a fresh encoder, so a pass or query that one
    // case leaves open can't reach the next.
    for (const Command& command : guarded)
    {
        for (EncoderState state : states)
        {
            SCOPED_TRACE(std::string(command.name) + " while " + StateText(state));
            CommandEncoder* encoder = EncoderIn(state);
            // Cleared after the encoder is prepared, so that only what the command itself logs is
            // compared.
            log.Clear();
            // The counts run on through the whole test, and preparing an encoder can raise them
            // too. For beginRenderPass in InRenderPass, EncoderIn already made one inner call;
            // taking the count afterwards leaves a difference of 0 for the refused command.
            const int before = recorder.Count(command.innerOperation);
            command.call(encoder);
            // Stays empty for Recording, where the command must pass without a message.
            std::vector<std::string> expected;
            const std::string name = command.name;
            // Finished has its own text, so it is picked out before the wrong-state text that the
            // two pass states share. For barrier inside a render pass the result is "[Validation]
            // barrier: wrong state (expected Recording, got InRenderPass)".
            if (state == EncoderState::Finished)
                expected.push_back("[Validation] " + name + ": encoder already finished");
            else if (state != EncoderState::Recording)
                expected.push_back("[Validation] " + name + ": wrong state (expected Recording, got " + StateText(state) + ")");
            // Takes the part from the first colon on and puts the setup command's name in front of
            // it. For "RT setBindGroup" on a finished encoder, ": encoder already finished" is cut
            // out and "[Validation] setRayTracingPipeline: encoder already finished" goes in at
            // the front, because that call is made first. The "[Validation]" prefix holds no
            // colon, so the first one found ends the command name.
            if (command.setup != nullptr && !expected.empty())  // the command in front was refused the same way
                expected.insert(expected.begin(), "[Validation] " + std::string(command.setup) + expected[0].substr(expected[0].find(':')));
            EXPECT_EQ(log.Texts(), expected);
            for (const MessageLog::Message& message : log.messages)
                EXPECT_EQ(message.severity, RhiMessageSeverity::Error);
            // Counts only the command under test. In Recording its setup command is forwarded as
            // well, but under another operation name, so the difference is still 1.
            EXPECT_EQ(recorder.Count(command.innerOperation) - before, state == EncoderState::Recording ? 1 : 0);
            if (state == EncoderState::Recording)
            {
                // Only the two begin commands move the encoder out of Recording. Creating a bundle
                // encoder, the queries and the ray tracing commands leave it there.
                EXPECT_EQ(static_cast<ValidatedCommandEncoder*>(encoder)->State(),
                          name == "beginRenderPass"    ? EncoderState::InRenderPass
                          : name == "beginComputePass" ? EncoderState::InComputePass
                                                       : EncoderState::Recording);
            }
            else
            {
                EXPECT_EQ(static_cast<ValidatedCommandEncoder*>(encoder)->State(), state) << "a refused command changes nothing";
            }
            // Also destroys encoders whose pass is still open. Whatever that might log isn't
            // compared, because the log is cleared again before the next command.
            pool->destroyCommandEncoder(&encoder);
        }
    }

    // Labels are not tied to Recording: only a finished encoder drops them.
    for (EncoderState state : states)
    {
        SCOPED_TRACE(StateText(state));
        CommandEncoder* encoder = EncoderIn(state);
        log.Clear();
        const int begins = recorder.Count("Encoder::beginDebugLabel");
        const int ends = recorder.Count("Encoder::endDebugLabel");
        const int inserts = recorder.Count("Encoder::insertDebugLabel");
        // Begin and end are paired, so in the three unfinished states the end finds its match and
        // the log stays empty.
        encoder->beginDebugLabel("a", 1, 1, 1, 1);
        encoder->endDebugLabel();
        encoder->insertDebugLabel("b", 1, 1, 1, 1);
        const bool finished = state == EncoderState::Finished;
        // Three calls but two reports: a finished encoder drops insertDebugLabel without a
        // message.
        const std::vector<std::string> refused = {"[Validation] beginDebugLabel: encoder finished",
                                                  "[Validation] endDebugLabel: encoder finished"};
        EXPECT_EQ(log.Texts(), finished ? refused : std::vector<std::string>());
        EXPECT_EQ(recorder.Count("Encoder::beginDebugLabel") - begins, finished ? 0 : 1);
        EXPECT_EQ(recorder.Count("Encoder::endDebugLabel") - ends, finished ? 0 : 1);
        EXPECT_EQ(recorder.Count("Encoder::insertDebugLabel") - inserts, finished ? 0 : 1);
        pool->destroyCommandEncoder(&encoder);
    }

    // finish in each state: an open pass is reported and the encoder still finishes.
    const std::vector<std::vector<std::string>> finishTexts = {
        {},
        {"[Validation] finish: render pass still open"},
        {"[Validation] finish: compute pass still open"},
        {"[Validation] finish: encoder already finished"},
    };
    // The same index picks the state and its expected text, so i == 3 below means the encoder had
    // already finished.
    for (usize i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(StateText(states[i]));
        CommandEncoder* encoder = EncoderIn(states[i]);
        log.Clear();
        const int before = recorder.Count("Encoder::finish");
        CommandBuffer* buffer = encoder->finish();
        EXPECT_EQ(log.Texts(), finishTexts[i]);
        // An open pass is reported but still yields a command buffer; only the repeated finish
        // returns null.
        EXPECT_EQ(buffer == nullptr, i == 3);
        // For the finished case EncoderIn has already made the one inner finish before the count
        // is taken, so the second adds 0.
        EXPECT_EQ(recorder.Count("Encoder::finish") - before, i == 3 ? 0 : 1);
        EXPECT_EQ(static_cast<ValidatedCommandEncoder*>(encoder)->State(), EncoderState::Finished);
        pool->destroyCommandEncoder(&encoder);
    }
    device->destroyCommandPool(&pool);
}

// Runs each bad or borderline argument on a new encoder in Recording, so the state guard lets it
// through and the argument check is what answers. Most refusals are Errors with no inner call,
// while the Info rows are forwarded. The last row breaks that pattern: a missing color view is an
// Error, yet the pass still begins.
TEST_F(RhiValidationEncoder, NullArgumentsOfEncoderCommands)
{
    Buffer* buffer = Fake<Buffer>(1);
    Texture* texture = Fake<Texture>(2);
    QuerySet* timestamps = Fake<QuerySet>(3);
    // Unlike the command table above, a row spells out its expected texts, severity and inner
    // count, because a report doesn't tell by itself whether the command was forwarded.
    struct Row
    {
        std::function<void(CommandEncoder*)> call;
        std::vector<std::string> texts;
        RhiMessageSeverity severity;
        const char* innerOperation;
        // Is 1 where the layer reports and forwards the command all the same.
        int innerCalls;
    };
    const RhiMessageSeverity error = RhiMessageSeverity::Error;
    // The first row has a null source, a null destination and a size of 0, but expects one
    // message: the first check that fails ends the call. The third row shows the size check alone,
    // which is Info and lets the copy through.
    const std::vector<Row> rows = {
        {[&](CommandEncoder* e) { e->copyBufferToBuffer(nullptr, 0, nullptr, 0, 0); }, {"[Validation] copyBufferToBuffer: src is null"}, error, "Encoder::copyBufferToBuffer", 0},
        {[&](CommandEncoder* e) { e->copyBufferToBuffer(buffer, 0, nullptr, 0, 4); }, {"[Validation] copyBufferToBuffer: dst is null"}, error, "Encoder::copyBufferToBuffer", 0},
        {[&](CommandEncoder* e) { e->copyBufferToBuffer(buffer, 0, buffer, 0, 0); }, {"[Validation] copyBufferToBuffer: size is 0"}, RhiMessageSeverity::Info, "Encoder::copyBufferToBuffer", 1},
        {[&](CommandEncoder* e) { e->copyBufferToTexture(nullptr, texture, {}); }, {"[Validation] copyBufferToTexture: src is null"}, error, "Encoder::copyBufferToTexture", 0},
        {[&](CommandEncoder* e) { e->copyBufferToTexture(buffer, nullptr, {}); }, {"[Validation] copyBufferToTexture: dst is null"}, error, "Encoder::copyBufferToTexture", 0},
        {[&](CommandEncoder* e) { e->copyTextureToBuffer(nullptr, buffer, {}); }, {"[Validation] copyTextureToBuffer: src is null"}, error, "Encoder::copyTextureToBuffer", 0},
        {[&](CommandEncoder* e) { e->copyTextureToBuffer(texture, nullptr, {}); }, {"[Validation] copyTextureToBuffer: dst is null"}, error, "Encoder::copyTextureToBuffer", 0},
        {[&](CommandEncoder* e) { e->copyTextureToTexture(nullptr, texture, {}); }, {"[Validation] copyTextureToTexture: src is null"}, error, "Encoder::copyTextureToTexture", 0},
        {[&](CommandEncoder* e) { e->copyTextureToTexture(texture, nullptr, {}); }, {"[Validation] copyTextureToTexture: dst is null"}, error, "Encoder::copyTextureToTexture", 0},
        {[&](CommandEncoder* e) { e->blit(texture, nullptr); }, {"[Validation] blit: src or dst is null"}, error, "Encoder::blit", 0},
        {[&](CommandEncoder* e) { e->generateMipmaps(nullptr); }, {"[Validation] generateMipmaps: texture is null"}, error, "Encoder::generateMipmaps", 0},
        {[&](CommandEncoder* e) { e->resolveTexture(nullptr, texture); }, {"[Validation] resolveTexture: src or dst is null"}, error, "Encoder::resolveTexture", 0},
        {[&](CommandEncoder* e) { e->resetQuerySet(nullptr, 0, 1); }, {"[Validation] resetQuerySet: querySet is null"}, error, "Encoder::resetQuerySet", 0},
        {[&](CommandEncoder* e) { e->writeTimestamp(nullptr, 0); }, {"[Validation] writeTimestamp: querySet is null"}, error, "Encoder::writeTimestamp", 0},
        {[&](CommandEncoder* e) { e->resolveQuerySet(nullptr, 0, 1, buffer, 0); }, {"[Validation] resolveQuerySet: querySet is null"}, error, "Encoder::resolveQuerySet", 0},
        {[&](CommandEncoder* e) { e->resolveQuerySet(timestamps, 0, 1, nullptr, 0); }, {"[Validation] resolveQuerySet: dst is null"}, error, "Encoder::resolveQuerySet", 0},
        {[&](CommandEncoder* e) { e->endDebugLabel(); }, {"[Validation] endDebugLabel: no matching begin"}, error, "Encoder::endDebugLabel", 0},
        {[&](CommandEncoder* e) {
             // The flag alone doesn't count as an attachment; without a view the pass is reported
             // as having none. It is only Info, so the pass still begins.
             RenderPassDesc desc;
             desc.hasDepthStencil = true;  // flagged, but without a view
             e->beginRenderPass(desc);
         },
         {"[Validation] beginRenderPass: no color or depth attachment"}, RhiMessageSeverity::Info, "Encoder::beginRenderPass", 1},
        {[&](CommandEncoder* e) {
             // PassDesc fills view 0 and the row fills view 2, so with a count of 3 just index 1
             // is null. That shows the check looks at every index below the count and names the
             // one that is missing.
             RenderPassDesc desc = PassDesc();
             desc.colorAttachmentCount = 3;
             desc.colorAttachments[2].view = Fake<TextureView>(0);
             e->beginRenderPass(desc);
         },
         {"[Validation] beginRenderPass: color attachment 1 view is null"}, error, "Encoder::beginRenderPass", 1},
    };
    for (usize i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        // A new encoder per row is needed because the last two rows leave a render pass open, and
        // a later command on the same encoder would be refused for its state.
        CommandEncoder* encoder = NewEncoder();
        log.Clear();
        const int before = recorder.Count(row.innerOperation);
        row.call(encoder);
        EXPECT_EQ(log.Texts(), row.texts);
        // Keeps the access to messages[0] below from reading an empty list. Each row expects
        // exactly one text, so the first message is the only severity to check.
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages[0].severity, row.severity);
        EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
        pool->destroyCommandEncoder(&encoder);
    }
    device->destroyCommandPool(&pool);
}

// One statistics query may be open at a time, and an end must name the same set and the same index
// as the begin. The first encoder breaks these rules in turn and the second follows them.
TEST_F(RhiValidationEncoder, PipelineStatisticsQueriesPairUp)
{
    // A real object, because its type is what the layer must reject.
    QuerySet other;
    other.type = QueryType::Timestamp;
    CommandEncoder* encoder = NewEncoder();
    // Opens index 1, the only call of this group that is forwarded. The next begin is refused
    // because a query is open. The two after it are refused for their set, although the query is
    // open then too, so the set is checked before the nesting.
    encoder->beginPipelineStatisticsQuery(&statistics, 1);
    encoder->beginPipelineStatisticsQuery(&statistics, 2);
    encoder->beginPipelineStatisticsQuery(&other, 2);
    encoder->beginPipelineStatisticsQuery(nullptr, 2);
    // Right set, wrong index (2 while 1 is open); the next line has the right index but the wrong
    // set. Neither closes the query, which is why finish reports it as still open.
    encoder->endPipelineStatisticsQuery(&statistics, 2);
    encoder->endPipelineStatisticsQuery(&other, 1);
    // An open query is only reported: the command buffer is still returned.
    EXPECT_NE(encoder->finish(), nullptr);
    const std::vector<std::string> expected = {
        "[Validation] beginPipelineStatisticsQuery: one is already open (they do not nest)",
        "[Validation] beginPipelineStatisticsQuery: needs a PipelineStatistics query set",
        "[Validation] beginPipelineStatisticsQuery: needs a PipelineStatistics query set",
        "[Validation] endPipelineStatisticsQuery: does not match the open query",
        "[Validation] endPipelineStatisticsQuery: does not match the open query",
        "[Validation] finish: a pipeline statistics query is still open",
    };
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(recorder.Count("Encoder::beginPipelineStatisticsQuery"), 1);
    EXPECT_EQ(recorder.Count("Encoder::endPipelineStatisticsQuery"), 0);
    pool->destroyCommandEncoder(&encoder);

    // A fresh encoder shows that a second query is fine once the first is closed.
    encoder = NewEncoder();
    encoder->beginPipelineStatisticsQuery(&statistics, 1);
    encoder->endPipelineStatisticsQuery(&statistics, 1);
    encoder->beginPipelineStatisticsQuery(&statistics, 2);
    encoder->endPipelineStatisticsQuery(&statistics, 2);
    // Drops the six messages of the first encoder, so the check below covers finish alone. That
    // both pairs were accepted shows in the count of ends.
    log.Clear();
    encoder->finish();
    EXPECT_TRUE(log.messages.empty());
    // None from the first encoder plus two from this one.
    EXPECT_EQ(recorder.Count("Encoder::endPipelineStatisticsQuery"), 2);
    pool->destroyCommandEncoder(&encoder);
    device->destroyCommandPool(&pool);
}

// The label depth belongs to the encoder, not to a pass: a label opened inside the pass stays open
// after the pass ends, so finish sees 2.
TEST_F(RhiValidationEncoder, LabelDepthAtFinishAndASecondFinish)
{
    CommandEncoder* encoder = NewEncoder();
    encoder->beginDebugLabel("frame", 1, 1, 1, 1);
    RenderPassEncoder* pass = encoder->beginRenderPass(PassDesc());
    // Opened on the encoder while the render pass is open, which is allowed since labels are
    // refused only after finish.
    encoder->beginDebugLabel("inside the pass", 1, 1, 1, 1);
    pass->End();
    CommandBuffer* buffer = encoder->finish();
    // The caller gets the recording encoder's own command buffer; the layer puts no decorator
    // around it.
    EXPECT_EQ(buffer, &static_cast<RecEncoder*>(static_cast<ValidatedCommandEncoder*>(encoder)->Inner())->m_commandBuffer);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] finish: 2 debug label(s) not closed"});
    EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Info);
    EXPECT_EQ(static_cast<ValidatedCommandEncoder*>(encoder)->LabelDepth(), 2) << "finish closes nothing";
    log.Clear();
    // The first finish succeeded in spite of its open labels, so this one is refused and returns
    // null.
    EXPECT_EQ(encoder->finish(), nullptr);
    // Dropped without a message, so the log below holds the finish report alone.
    encoder->insertDebugLabel("late", 1, 1, 1, 1);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] finish: encoder already finished"});
    EXPECT_EQ(recorder.Count("Encoder::finish"), 1);
    EXPECT_EQ(recorder.Count("Encoder::insertDebugLabel"), 0);
    pool->destroyCommandEncoder(&encoder);
    device->destroyCommandPool(&pool);
}

// Covers the checks of the ray tracing commands themselves, on encoders in Recording, both with
// and without ray tracing in the recording backend.
TEST_F(RhiValidationEncoder, RayTracingChecks)
{
    Buffer* buffer = Fake<Buffer>(1);
    AccelStruct* accel = Fake<AccelStruct>(4);
    static const u32 data = 0;
    // `innerRayTracing` decides whether the recording backend offers ray tracing for the row; the
    // other fields give the call, its expected texts and the inner count.
    struct Row
    {
        bool innerRayTracing;
        std::function<void(RayTracingCommands*)> call;
        std::vector<std::string> texts;
        const char* innerOperation;
        int innerCalls;
    };
    // Shared by the rows that need a bound pipeline. It has an effect even where the recording
    // backend has no ray tracing: the layer stays silent, forwards nothing and still counts the
    // pipeline as bound.
    auto bind = [](RayTracingCommands* rt) { rt->setRayTracingPipeline(Fake<RayTracingPipeline>(5)); };
    // Without a pipeline, setBindGroup and setPushConstants are reported and still forwarded,
    // while traceRays is refused. A null group is reported ahead of the missing pipeline, as that
    // row expects one text only. The push constant row with offset 2 and size 3 draws no alignment
    // report, unlike the same command on a render pass. In the last row the pipeline check passes
    // without inner support, so traceRays ends with no message and no inner call.
    const std::vector<Row> rows = {
        {true, [&](RayTracingCommands* rt) { rt->buildBLAS(nullptr, nullptr, 0, {}, {}); }, {"[Validation] buildBLAS: dst is null"}, "RT::buildBLAS", 0},
        {true, [&](RayTracingCommands* rt) { rt->buildBLAS(accel, nullptr, 0, {}, {}); }, {"[Validation] buildBLAS: scratch is null"}, "RT::buildBLAS", 0},
        {false, [&](RayTracingCommands* rt) { rt->buildBLAS(accel, buffer, 0, {}, {}); },
         {"[Validation] buildBLAS: inner encoder does not support ray tracing"}, "RT::buildBLAS", 0},
        {true, [&](RayTracingCommands* rt) { rt->buildTLAS(accel, buffer, 0, nullptr, 0, 1); }, {"[Validation] buildTLAS: null argument"}, "RT::buildTLAS", 0},
        {true, [&](RayTracingCommands* rt) { rt->buildTLAS(accel, nullptr, 0, buffer, 0, 1); }, {"[Validation] buildTLAS: null argument"}, "RT::buildTLAS", 0},
        {false, [&](RayTracingCommands* rt) { rt->buildTLAS(accel, buffer, 0, buffer, 0, 1); },
         {"[Validation] buildTLAS: inner encoder does not support ray tracing"}, "RT::buildTLAS", 0},
        {true, [&](RayTracingCommands* rt) { rt->setRayTracingPipeline(nullptr); }, {"[Validation] setRayTracingPipeline: pipeline is null"}, "RT::setRayTracingPipeline", 0},
        {false, bind, {}, "RT::setRayTracingPipeline", 0},
        {true, [&](RayTracingCommands* rt) { rt->setBindGroup(0, nullptr, {}); }, {"[Validation] RT setBindGroup: group is null"}, "RT::setBindGroup", 0},
        {true, [&](RayTracingCommands* rt) { rt->setBindGroup(0, Fake<BindGroup>(6), {}); }, {"[Validation] RT setBindGroup: no RT pipeline bound"}, "RT::setBindGroup", 1},
        {true, [&](RayTracingCommands* rt) { rt->setPushConstants(1, 2, 3, &data); }, {"[Validation] RT setPushConstants: no RT pipeline bound"}, "RT::setPushConstants", 1},
        {true, [&](RayTracingCommands* rt) { bind(rt); rt->setPushConstants(1, 0, 4, nullptr); }, {"[Validation] RT setPushConstants: data is null"}, "RT::setPushConstants", 0},
        {true, [&](RayTracingCommands* rt) { rt->traceRays(buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1); }, {"[Validation] traceRays: no RT pipeline bound"}, "RT::traceRays", 0},
        {true, [&](RayTracingCommands* rt) { bind(rt); rt->traceRays(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1); }, {"[Validation] traceRays: raygenSBT is null"}, "RT::traceRays", 0},
        {false, [&](RayTracingCommands* rt) { bind(rt); rt->traceRays(buffer, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1); }, {}, "RT::traceRays", 0},
    };
    for (usize i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        // Set before the encoder is made, so the whole row runs with one value.
        recorder.rayTracing = row.innerRayTracing;
        CommandEncoder* encoder = NewEncoder();
        log.Clear();
        const int before = recorder.Count(row.innerOperation);
        // Must hold for the rows without inner support too, since the next line calls through the
        // pointer.
        ASSERT_NE(encoder->rayTracing(), nullptr) << "the decorator always offers ray tracing";
        row.call(encoder->rayTracing());
        EXPECT_EQ(log.Texts(), row.texts);
        EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
        pool->destroyCommandEncoder(&encoder);
    }
    device->destroyCommandPool(&pool);
}

// Separates two owners of bundle encoders: those made by the pool go with its reset, the one made
// by a command encoder stays with that encoder.
TEST_F(RhiValidationEncoder, PoolResetDeletesItsBundleEncodersOnly)
{
    CommandEncoder* encoder = NewEncoder();
    RenderBundleEncoder* fromPool = pool->createRenderBundleEncoder(RenderBundleEncoderDesc());
    RenderBundleEncoder* fromEncoder = encoder->createRenderBundleEncoder(RenderBundleEncoderDesc());
    ASSERT_NE(fromPool, nullptr);
    ASSERT_NE(fromEncoder, nullptr);
    // One of the pool's two bundle encoders is finished and the other is left unfinished, so the
    // reset has to remove both kinds.
    EXPECT_NE(fromPool->finish(), nullptr);
    ASSERT_NE(pool->createRenderBundleEncoder(RenderBundleEncoderDesc()), nullptr);
    auto* validatedPool = static_cast<ValidatedCommandPool*>(pool);
    // Counts fromPool and the unnamed one created above; fromEncoder is not among them.
    EXPECT_EQ(validatedPool->BundleEncoderCount(), 2u);
    // From here on `fromPool` points to a deleted object and must not be used.
    pool->Reset();
    EXPECT_EQ(recorder.Count("CommandPool::Reset"), 1);
    // Each frame resets its pool: the decorators it made go with the reset, not with the pool.
    EXPECT_EQ(validatedPool->BundleEncoderCount(), 0u);
    // The encoder and its own bundle encoder still work (ASan would catch a freed one).
    fromEncoder->setPipeline(Fake<RenderPipeline>(7));
    // Being forwarded without a report shows that the reset left the encoder in Recording.
    encoder->barrier(BarrierDesc());
    EXPECT_EQ(recorder.Count("Bundle::setPipeline"), 1);
    EXPECT_EQ(recorder.Count("Encoder::barrier"), 1);
    // The log isn't cleared anywhere in this test, so this covers the creations, the finish and
    // the reset as well.
    EXPECT_TRUE(log.messages.empty());
    pool->destroyCommandEncoder(&encoder);
    // Exactly one, from the line above: the reset destroyed no command encoder of its own accord.
    EXPECT_EQ(recorder.Count("CommandPool::destroyCommandEncoder"), 1);
    device->destroyCommandPool(&pool);
}
