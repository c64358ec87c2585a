// Render passes, compute passes and render bundle encoders of the validation layer.

#include "ValidationFixture.h"

#include <functional>

using namespace rhi;
using namespace rhitest;

namespace
{
    // Sixteen bytes, more than the 4 and 6 byte sizes that the push constant rows pass.
    const u32 kData[4] = {};

    // Holds one command encoder for the whole test, on which the passes are begun one after the
    // other. Because it is shared, a pass has to end before the next one begins or a bundle
    // encoder is made from the command encoder; both are refused outside Recording.
    class RhiValidationPass : public RhiValidation
    {
    protected:
        void SetUp() override
        {
            RhiValidation::SetUp();
            ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
        }
        void TearDown() override
        {
            // The pool is null when SetUp failed before creating it, and then there is no encoder
            // either.
            if (pool != nullptr)
            {
                // The encoder goes before the pool that made it, and both before the base
                // TearDown, which destroys the device.
                pool->destroyCommandEncoder(&encoder);
                device->destroyCommandPool(&pool);
            }
            RhiValidation::TearDown();
        }
        RenderPassEncoder* Begin()
        {
            RenderPassDesc desc;
            desc.colorAttachmentCount = 1;
            desc.colorAttachments[0].view = Fake<TextureView>(0);
            return encoder->beginRenderPass(desc);
        }
        // A pass with what `setup` names already set: p pipeline, v viewport, s scissor, e ended.
        RenderPassEncoder* PassWith(const std::string& setup)
        {
            // The letters are looked up one by one, so their order in the string doesn't matter;
            // the calls are made in the order of the lines below. An empty string gives a pass
            // that has only begun.
            RenderPassEncoder* pass = Begin();
            if (setup.find('p') != std::string::npos)
                pass->setPipeline(Fake<RenderPipeline>(1));
            if (setup.find('v') != std::string::npos)
                pass->setViewport(0, 0, 4, 4, 0, 1);
            if (setup.find('s') != std::string::npos)
                pass->setScissor(0, 0, 4, 4);
            // Comes last because an ended pass refuses the setters above. "pvse" is thus a pass
            // that had everything a draw needs before it ended.
            if (setup.find('e') != std::string::npos)
                pass->End();
            return pass;
        }

        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
    };

    // One command on a pass or bundle prepared as `setup` says: the reports, their severities, and how
    // often the recording backend saw the command.
    template <class Encoder>
    struct Row
    {
        // Letters that only the `open` function of the test interprets; the runner just passes
        // them on and prints them in the trace.
        const char* setup;
        std::function<void(Encoder*)> call;
        std::vector<std::string> texts;
        // One entry per text, in the same order; empty when the row expects no report.
        std::vector<RhiMessageSeverity> severities;
        const char* innerOperation;
        int innerCalls;
    };

    // Runs each row on an object from `open` and hands it to `close` afterwards.
    template <class Encoder>
    void RunRows(Recorder& recorder, MessageLog& log, const std::vector<Row<Encoder>>& rows,
                 const std::function<Encoder*(const std::string&)>& open,
                 const std::function<void(Encoder*, const std::string&)>& close)
    {
        // The same encoder and recorder serve all rows, so each row takes its own starting count
        // and closes its object before the next one opens.
        for (usize i = 0; i < rows.size(); ++i)
        {
            const Row<Encoder>& row = rows[i];
            SCOPED_TRACE(testing::Message() << "row " << i << " with '" << row.setup << "'");
            // Opening may forward calls of its own. With setup "p" a setPipeline reaches the
            // backend here, which is why the log and the count are taken only afterwards.
            Encoder* object = open(row.setup);
            log.Clear();
            const int before = recorder.Count(row.innerOperation);
            row.call(object);
            EXPECT_EQ(log.Texts(), row.texts);
            // Guards the indexing below: on a different number of messages the run ends here
            // instead of reading past the list.
            ASSERT_EQ(log.messages.size(), row.severities.size());
            for (usize m = 0; m < row.severities.size(); ++m)
                EXPECT_EQ(log.messages[m].severity, row.severities[m]);
            EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
            // The setup goes along so that `close` can tell whether the object was already ended.
            close(object, row.setup);
        }
    }

    const RhiMessageSeverity E = RhiMessageSeverity::Error, I = RhiMessageSeverity::Info;
} // namespace

// Checks the commands of a render pass against what was set on it beforehand. The draw rows leave
// out one precondition after another, so the order of the checks is fixed along with their texts.
TEST_F(RhiValidationPass, RenderPassChecks)
{
    Buffer* buffer = Fake<Buffer>(2);
    QuerySet* queries = Fake<QuerySet>(3);
    // A bare pass lacks pipeline, viewport and scissor, yet its draw reports just the pipeline:
    // the first failure ends the call. On an ended pass some commands report, while blend
    // constants, stencil reference, timestamps and occlusion queries are dropped silently.
    // Severity doesn't decide forwarding for push constants: size 0 is Info and not forwarded, but
    // offset 2 with size 6 gives two Errors, since neither divides by 4, and is forwarded once.
    const std::vector<Row<RenderPassEncoder>> rows = {
        // the draw guard: ended, then pipeline, viewport, scissor
        {"", [](RenderPassEncoder* p) { p->draw(3, 1, 0, 0); }, {"[Validation] draw: no pipeline bound"}, {E}, "Pass::draw", 0},
        {"p", [](RenderPassEncoder* p) { p->drawIndexed(3, 1, 0, 0, 0); }, {"[Validation] drawIndexed: viewport not set"}, {E}, "Pass::drawIndexed", 0},
        {"pv", [](RenderPassEncoder* p) { p->draw(3, 1, 0, 0); }, {"[Validation] draw: scissor not set"}, {E}, "Pass::draw", 0},
        {"pvse", [](RenderPassEncoder* p) { p->draw(3, 1, 0, 0); }, {"[Validation] draw: render pass ended"}, {E}, "Pass::draw", 0},
        {"pvs", [](RenderPassEncoder* p) { p->draw(0, 1, 0, 0); }, {"[Validation] draw: vertexCount is 0"}, {I}, "Pass::draw", 1},
        {"pvs", [](RenderPassEncoder* p) { p->drawIndexed(0, 1, 0, 0, 0); }, {"[Validation] drawIndexed: indexCount is 0"}, {I}, "Pass::drawIndexed", 1},
        {"pvs", [](RenderPassEncoder* p) { p->drawIndirect(nullptr, 0, 1, 16); }, {"[Validation] drawIndirect: buffer is null"}, {E}, "Pass::drawIndirect", 0},
        {"pvs", [&](RenderPassEncoder* p) { p->drawIndirect(buffer, 0, 1, 16); }, {}, {}, "Pass::drawIndirect", 1},
        {"v", [&](RenderPassEncoder* p) { p->drawIndexedIndirect(buffer, 0, 1, 16); }, {"[Validation] drawIndexedIndirect: no pipeline bound"}, {E}, "Pass::drawIndexedIndirect", 0},
        {"pvs", [](RenderPassEncoder* p) { p->drawIndexedIndirect(nullptr, 0, 1, 16); }, {"[Validation] drawIndexedIndirect: buffer is null"}, {E}, "Pass::drawIndexedIndirect", 0},
        // state setters
        {"", [](RenderPassEncoder* p) { p->setPipeline(nullptr); }, {"[Validation] setPipeline: pipeline is null"}, {E}, "Pass::setPipeline", 0},
        {"e", [](RenderPassEncoder* p) { p->setPipeline(Fake<RenderPipeline>(1)); }, {"[Validation] setPipeline: render pass ended"}, {E}, "Pass::setPipeline", 0},
        {"", [](RenderPassEncoder* p) { p->setBindGroup(0, nullptr, {}); }, {"[Validation] setBindGroup: group is null"}, {E}, "Pass::setBindGroup", 0},
        {"e", [](RenderPassEncoder* p) { p->setBindGroup(0, Fake<BindGroup>(4), {}); }, {"[Validation] setBindGroup: render pass ended"}, {E}, "Pass::setBindGroup", 0},
        {"", [](RenderPassEncoder* p) { p->setVertexBuffer(0, nullptr, 0); }, {"[Validation] setVertexBuffer: buffer is null"}, {E}, "Pass::setVertexBuffer", 0},
        {"e", [&](RenderPassEncoder* p) { p->setVertexBuffer(0, buffer, 0); }, {"[Validation] setVertexBuffer: render pass ended"}, {E}, "Pass::setVertexBuffer", 0},
        {"", [](RenderPassEncoder* p) { p->setIndexBuffer(nullptr, IndexFormat::Uint16, 0); }, {"[Validation] setIndexBuffer: buffer is null"}, {E}, "Pass::setIndexBuffer", 0},
        {"e", [&](RenderPassEncoder* p) { p->setIndexBuffer(buffer, IndexFormat::Uint16, 0); }, {"[Validation] setIndexBuffer: render pass ended"}, {E}, "Pass::setIndexBuffer", 0},
        {"e", [](RenderPassEncoder* p) { p->setViewport(0, 0, 1, 1, 0, 1); }, {"[Validation] setViewport: render pass ended"}, {E}, "Pass::setViewport", 0},
        {"e", [](RenderPassEncoder* p) { p->setScissor(0, 0, 1, 1); }, {"[Validation] setScissor: render pass ended"}, {E}, "Pass::setScissor", 0},
        {"e", [](RenderPassEncoder* p) { p->setBlendConstants(1, 1, 1, 1); }, {}, {}, "Pass::setBlendConstants", 0},
        {"", [](RenderPassEncoder* p) { p->setBlendConstants(1, 1, 1, 1); }, {}, {}, "Pass::setBlendConstants", 1},
        {"e", [](RenderPassEncoder* p) { p->setStencilReference(1); }, {}, {}, "Pass::setStencilReference", 0},
        {"", [](RenderPassEncoder* p) { p->setStencilReference(1); }, {}, {}, "Pass::setStencilReference", 1},
        {"", [](RenderPassEncoder* p) { p->writeTimestamp(nullptr, 0); }, {"[Validation] writeTimestamp: querySet is null"}, {E}, "Pass::writeTimestamp", 0},
        {"e", [](RenderPassEncoder* p) { p->writeTimestamp(nullptr, 0); }, {}, {}, "Pass::writeTimestamp", 0},
        {"", [](RenderPassEncoder* p) { p->beginOcclusionQuery(nullptr, 0); }, {"[Validation] beginOcclusionQuery: querySet is null"}, {E}, "Pass::beginOcclusionQuery", 0},
        {"e", [&](RenderPassEncoder* p) { p->beginOcclusionQuery(queries, 0); }, {}, {}, "Pass::beginOcclusionQuery", 0},
        {"", [&](RenderPassEncoder* p) { p->endOcclusionQuery(queries, 0); }, {}, {}, "Pass::endOcclusionQuery", 1},
        {"e", [&](RenderPassEncoder* p) { p->endOcclusionQuery(queries, 0); }, {}, {}, "Pass::endOcclusionQuery", 0},
        {"e", [](RenderPassEncoder* p) { p->End(); }, {"[Validation] RenderPassEncoder::End: already ended"}, {E}, "Pass::End", 0},
        // push constants
        {"e", [](RenderPassEncoder* p) { p->setPushConstants(1, 0, 4, kData); }, {"[Validation] setPushConstants: render pass ended"}, {E}, "Pass::setPushConstants", 0},
        {"p", [](RenderPassEncoder* p) { p->setPushConstants(1, 0, 0, kData); }, {"[Validation] setPushConstants: size is 0"}, {I}, "Pass::setPushConstants", 0},
        {"p", [](RenderPassEncoder* p) { p->setPushConstants(1, 0, 4, nullptr); }, {"[Validation] setPushConstants: data is null but size > 0"}, {E}, "Pass::setPushConstants", 0},
        {"p", [](RenderPassEncoder* p) { p->setPushConstants(1, 2, 6, kData); },
         {"[Validation] setPushConstants: offset must be 4-byte aligned", "[Validation] setPushConstants: size must be 4-byte aligned"}, {E, E}, "Pass::setPushConstants", 1},
        {"", [](RenderPassEncoder* p) { p->setPushConstants(1, 0, 4, kData); }, {"[Validation] setPushConstants: no pipeline bound"}, {I}, "Pass::setPushConstants", 1},
        // executing bundles
        {"e", [](RenderPassEncoder* p) { p->executeBundles({}); }, {"[Validation] executeBundles: render pass ended"}, {E}, "Pass::executeBundles", 0},
        {"", [](RenderPassEncoder* p) { p->executeBundles({}); }, {}, {}, "Pass::executeBundles", 1},
    };
    // The encoder type is named explicitly because a template argument can't be deduced through
    // the conversion from a lambda to std::function.
    RunRows<RenderPassEncoder>(recorder, log, rows, [&](const std::string& setup) { return PassWith(setup); },
                               [](RenderPassEncoder* pass, const std::string& setup) {
                                   // A pass still open must be ended here, or the next row's
                                   // beginRenderPass would be refused with the encoder still in
                                   // InRenderPass. A pass with 'e' in its setup has already ended.
                                   if (setup.find('e') == std::string::npos)
                                       pass->End();
                               });
}

// Follows the encoder's state through a render pass and a compute pass, to show that a stale End
// can't close the pass that is open now.
TEST_F(RhiValidationPass, EndPutsTheEncoderBackToRecordingOnce)
{
    RenderPassEncoder* pass = Begin();
    auto* validated = static_cast<ValidatedCommandEncoder*>(encoder);
    EXPECT_EQ(validated->State(), EncoderState::InRenderPass);
    pass->End();
    EXPECT_EQ(validated->State(), EncoderState::Recording);
    // Possible only because the End above returned the encoder to Recording.
    ComputePassEncoder* compute = encoder->beginComputePass(ComputePassDesc());
    log.Clear();
    pass->End();  // the ended render pass: reported, and the encoder stays in its compute pass
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] RenderPassEncoder::End: already ended"});
    EXPECT_EQ(validated->State(), EncoderState::InComputePass);
    // The begin is refused because the compute pass is still open, so it doesn't change the state
    // either; the compute pass is ended on the next line.
    EXPECT_EQ(encoder->beginRenderPass(RenderPassDesc()), pass) << "a refused begin hands back the same decorator";
    compute->End();
    EXPECT_EQ(validated->State(), EncoderState::Recording);
    // Two End calls were made on the render pass, but the second stopped in the layer.
    EXPECT_EQ(recorder.Count("Pass::End"), 1);
    EXPECT_EQ(recorder.Count("Compute::End"), 1);
}

TEST_F(RhiValidationPass, ExecuteBundlesUnwrapsAndStopsAtANullEntry)
{
    // The 4 by 4 size gives both bundles a viewport of their own; without it executeBundles would
    // report them and the log check below would fail.
    RenderBundleEncoderDesc desc;
    desc.viewportWidth = 4;
    desc.viewportHeight = 4;
    // Both are made before the pass begins, because an encoder inside a pass refuses to create
    // bundle encoders.
    RenderBundleEncoder* first = encoder->createRenderBundleEncoder(desc);
    RenderBundleEncoder* second = encoder->createRenderBundleEncoder(desc);
    RenderBundle* bundles[] = {first->finish(), second->finish()};
    ASSERT_NE(bundles[0], nullptr);
    RenderPassEncoder* pass = PassWith("pvs");
    log.Clear();
    pass->executeBundles(Span<RenderBundle* const>(bundles, 2));
    EXPECT_TRUE(log.messages.empty());
    // The recording backend must receive the inner bundles, in the order of the list, and not the
    // decorators that the test holds.
    ASSERT_EQ(recorder.executedBundles.size(), 2u);
    EXPECT_EQ(recorder.executedBundles[0], static_cast<ValidatedRenderBundle*>(bundles[0])->Inner());
    EXPECT_EQ(recorder.executedBundles[1], static_cast<ValidatedRenderBundle*>(bundles[1])->Inner());

    // The null comes after a valid entry, to show that the bundle before it isn't executed either.
    RenderBundle* withNull[] = {bundles[0], nullptr};
    pass->executeBundles(Span<RenderBundle* const>(withNull, 2));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] executeBundles: bundle 1 is null"});
    // The 1 is from the first, valid list.
    EXPECT_EQ(recorder.Count("Pass::executeBundles"), 1) << "none of the list is executed";
    // Executing changes none of the pass's flags.
    log.Clear();
    // A draw is silent only while pipeline, viewport and scissor all count as set, so one draw
    // checks the three flags together.
    pass->draw(3, 1, 0, 0);
    EXPECT_TRUE(log.messages.empty());
    pass->End();
}

// Bundles inherit no viewport or scissor from the pass that executes them (Vulkan's secondary
// command buffers do not), so what counts is each bundle's own viewport, not the pass's.
TEST_F(RhiValidationPass, ExecuteBundlesReportsEachBundleWithoutItsOwnViewport)
{
    // Local to this test and unrelated to the template of the same name above, which it hides
    // here.
    struct Row
    {
        // Setup letters for PassWith.
        const char* pass;
        // One bundle per entry: true gives it a 4 by 4 viewport, false a size of 0 by 0.
        std::vector<bool> ownViewport;
        std::vector<std::string> expected;
    };
    // The rows vary the pass and the bundles independently. A pass with everything set doesn't
    // help a bundle without a viewport, and a bare pass doesn't harm one that has it. The last row
    // has two such bundles and expects two reports, so the check goes on after the first one,
    // unlike the check for null entries.
    const Row rows[] = {
        // A bundle pass sets no state of its own; bundles that carry the viewport need none.
        {"", {true, true}, {}},
        {"pvs", {true}, {}},
        // The pass's viewport does not reach a bundle.
        {"pvs", {false, true},
         {"[Validation] executeBundles: bundle 0 sets no viewport - bundles inherit no viewport or scissor from the pass"}},
        {"", {true, false, false},
         {"[Validation] executeBundles: bundle 1 sets no viewport - bundles inherit no viewport or scissor from the pass",
          "[Validation] executeBundles: bundle 2 sets no viewport - bundles inherit no viewport or scissor from the pass"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pass);
        std::vector<RenderBundle*> bundles;
        for (bool own : row.ownViewport)
        {
            RenderBundleEncoderDesc desc;
            // A zero size is how a bundle states no viewport of its own, and executeBundles
            // reports that bundle by its index.
            desc.viewportWidth = own ? 4 : 0;
            desc.viewportHeight = own ? 4 : 0;
            bundles.push_back(encoder->createRenderBundleEncoder(desc)->finish());
        }
        // Begun only now, since the bundle encoders above need the command encoder in Recording.
        RenderPassEncoder* pass = PassWith(row.pass);
        log.Clear();
        // The count carries over from the rows before, so it is compared with its value before the
        // call.
        int executed = recorder.Count("Pass::executeBundles");
        pass->executeBundles(Span<RenderBundle* const>(bundles.data(), bundles.size()));
        EXPECT_EQ(log.Texts(), row.expected);
        EXPECT_EQ(recorder.Count("Pass::executeBundles"), executed + 1) << "reported bundles are still executed";
        // Returns the encoder to Recording for the bundles of the next row.
        pass->End();
    }
}

// Runs twice, first with a recording backend that has no mesh shaders and then with one that does.
// The layer offers the mesh interface in both cases.
TEST_F(RhiValidationPass, MeshCommands)
{
    // Viewport and scissor are set but no pipeline, so the pipeline is what the first draw below
    // lacks.
    RenderPassEncoder* pass = PassWith("vs");
    MeshCommands* mesh = pass->meshCommands();
    ASSERT_NE(mesh, nullptr) << "offered even when the backend has none";
    log.Clear();
    mesh->drawMeshTasks(1, 1, 1);
    mesh->setMeshPipeline(nullptr);
    // Reported because there is nothing to forward to, yet the layer marks a pipeline as bound.
    // The two draws that follow depend on that.
    mesh->setMeshPipeline(Fake<MeshPipeline>(5));
    mesh->drawMeshTasks(1, 1, 1);  // passes the guard, then nothing to forward to
    pass->draw(3, 1, 0, 0);        // a mesh pipeline satisfies the draw guard too
    std::vector<std::string> expected = {
        "[Validation] drawMeshTasks: no pipeline bound",
        "[Validation] setMeshPipeline: pipeline is null",
        "[Validation] setMeshPipeline: inner encoder does not support mesh shaders",
    };
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(recorder.Count("Pass::draw"), 1);
    pass->End();

    // Switched on between the passes, before the second one begins.
    recorder.meshShaders = true;
    pass = PassWith("pvs");
    log.Clear();
    // Fetched again for the new pass instead of reusing the pointer from before.
    mesh = pass->meshCommands();
    mesh->setMeshPipeline(Fake<MeshPipeline>(5));  // replaces the graphics pipeline of "pvs"
    pass->draw(3, 1, 0, 0);                         // still passes: either pipeline satisfies the guard
    // Forwarded although one dimension is 0. A compute dispatch with a zero dimension gives an
    // Info message; this gives none.
    mesh->drawMeshTasks(0, 1, 1);
    mesh->drawMeshTasksIndirect(nullptr, 0, 1, 16);
    // The first buffer is valid and the second is null; either one missing gives the same text.
    mesh->drawMeshTasksIndirectCount(Fake<Buffer>(2), 0, nullptr, 0, 1, 16);
    mesh->drawMeshTasksIndirect(Fake<Buffer>(2), 0, 1, 16);
    pass->End();
    // The pointer from meshCommands() can still be called after End, and its calls are refused
    // like those of the pass itself.
    mesh->setMeshPipeline(Fake<MeshPipeline>(5));
    mesh->drawMeshTasksIndirectCount(Fake<Buffer>(2), 0, Fake<Buffer>(2), 0, 1, 16);
    expected = {
        "[Validation] drawMeshTasksIndirect: buffer is null",
        "[Validation] drawMeshTasksIndirectCount: buffer is null",
        "[Validation] setMeshPipeline: render pass ended",
        "[Validation] drawMeshTasksIndirectCount: render pass ended",
    };
    EXPECT_EQ(log.Texts(), expected);
    // The null pipeline, the one without inner support and the one after End were not forwarded,
    // which leaves the single call in the second pass.
    EXPECT_EQ(recorder.Count("Mesh::setMeshPipeline"), 1);
    // One draw in each of the two passes.
    EXPECT_EQ(recorder.Count("Pass::draw"), 2);
    EXPECT_EQ(recorder.Count("Mesh::drawMeshTasks"), 1) << "zero sizes are not examined";
    EXPECT_EQ(recorder.Count("Mesh::drawMeshTasksIndirect"), 1);
    // One call had a null buffer and the other came after End.
    EXPECT_EQ(recorder.Count("Mesh::drawMeshTasksIndirectCount"), 0);
}

// Same scheme as the render pass rows, but a dispatch needs only a pipeline.
TEST_F(RhiValidationPass, ComputePassChecks)
{
    // Setup: p pipeline, e ended.
    Buffer* buffer = Fake<Buffer>(2);
    // After End, setBindGroup, setPushConstants, memoryBarrier and writeTimestamp are dropped
    // without a message, even with a null argument, so the end is checked before the arguments.
    // Without a pipeline, setBindGroup and setPushConstants give Info and are forwarded, while a
    // dispatch gives an Error and is not. Push constants of size 0 pass silently here, where a
    // render pass reports and drops them. Offset 2 with size 6 is reported twice and still
    // forwarded once. A dispatch of 1, 1, 0 is Info and goes through.
    const std::vector<Row<ComputePassEncoder>> rows = {
        {"", [](ComputePassEncoder* c) { c->setPipeline(nullptr); }, {"[Validation] compute setPipeline: pipeline is null"}, {E}, "Compute::setPipeline", 0},
        {"e", [](ComputePassEncoder* c) { c->setPipeline(Fake<ComputePipeline>(1)); }, {"[Validation] compute setPipeline: pass ended"}, {E}, "Compute::setPipeline", 0},
        {"e", [](ComputePassEncoder* c) { c->setBindGroup(0, nullptr, {}); }, {}, {}, "Compute::setBindGroup", 0},
        {"", [](ComputePassEncoder* c) { c->setBindGroup(0, nullptr, {}); }, {"[Validation] compute setBindGroup: group is null"}, {E}, "Compute::setBindGroup", 0},
        {"", [](ComputePassEncoder* c) { c->setBindGroup(0, Fake<BindGroup>(4), {}); }, {"[Validation] compute setBindGroup: no pipeline bound"}, {I}, "Compute::setBindGroup", 1},
        {"e", [](ComputePassEncoder* c) { c->setPushConstants(1, 0, 4, kData); }, {}, {}, "Compute::setPushConstants", 0},
        {"", [](ComputePassEncoder* c) { c->setPushConstants(1, 0, 4, kData); }, {"[Validation] compute setPushConstants: no pipeline bound"}, {I}, "Compute::setPushConstants", 1},
        {"p", [](ComputePassEncoder* c) { c->setPushConstants(1, 0, 0, kData); }, {}, {}, "Compute::setPushConstants", 1},
        {"p", [](ComputePassEncoder* c) { c->setPushConstants(1, 0, 4, nullptr); }, {"[Validation] compute setPushConstants: data is null"}, {E}, "Compute::setPushConstants", 0},
        {"p", [](ComputePassEncoder* c) { c->setPushConstants(1, 2, 6, kData); },
         {"[Validation] compute setPushConstants: offset not 4-byte aligned", "[Validation] compute setPushConstants: size not 4-byte aligned"}, {E, E}, "Compute::setPushConstants", 1},
        {"pe", [](ComputePassEncoder* c) { c->dispatch(1, 1, 1); }, {"[Validation] dispatch: pass ended"}, {E}, "Compute::dispatch", 0},
        {"", [](ComputePassEncoder* c) { c->dispatch(1, 1, 1); }, {"[Validation] dispatch: no pipeline bound"}, {E}, "Compute::dispatch", 0},
        {"p", [](ComputePassEncoder* c) { c->dispatch(1, 1, 0); }, {"[Validation] dispatch: zero dimension"}, {I}, "Compute::dispatch", 1},
        {"pe", [&](ComputePassEncoder* c) { c->dispatchIndirect(buffer, 0); }, {"[Validation] dispatchIndirect: pass ended"}, {E}, "Compute::dispatchIndirect", 0},
        {"", [&](ComputePassEncoder* c) { c->dispatchIndirect(buffer, 0); }, {"[Validation] dispatchIndirect: no pipeline bound"}, {E}, "Compute::dispatchIndirect", 0},
        {"p", [](ComputePassEncoder* c) { c->dispatchIndirect(nullptr, 0); }, {"[Validation] dispatchIndirect: buffer is null"}, {E}, "Compute::dispatchIndirect", 0},
        {"e", [](ComputePassEncoder* c) { c->memoryBarrier(); }, {}, {}, "Compute::memoryBarrier", 0},
        {"", [](ComputePassEncoder* c) { c->memoryBarrier(); }, {}, {}, "Compute::memoryBarrier", 1},
        {"e", [](ComputePassEncoder* c) { c->writeTimestamp(nullptr, 0); }, {}, {}, "Compute::writeTimestamp", 0},
        {"", [](ComputePassEncoder* c) { c->writeTimestamp(nullptr, 0); }, {"[Validation] compute writeTimestamp: querySet is null"}, {E}, "Compute::writeTimestamp", 0},
        {"e", [](ComputePassEncoder* c) { c->End(); }, {"[Validation] ComputePassEncoder::End: already ended"}, {E}, "Compute::End", 0},
    };
    RunRows<ComputePassEncoder>(
        recorder, log, rows,
        [&](const std::string& setup) {
            // Needs the encoder in Recording, which the closing function below restores after each
            // row.
            ComputePassEncoder* compute = encoder->beginComputePass(ComputePassDesc());
            if (setup.find('p') != std::string::npos)
                compute->setPipeline(Fake<ComputePipeline>(1));
            // After the pipeline, because an ended pass refuses to take one.
            if (setup.find('e') != std::string::npos)
                compute->End();
            return compute;
        },
        [](ComputePassEncoder* compute, const std::string& setup) {
            // Ends what the row left open. A row with 'e' ended its pass during the setup, and a
            // second End would add a report.
            if (setup.find('e') == std::string::npos)
                compute->End();
        });
}

// A bundle's draw guard asks for a pipeline but for no viewport or scissor: a bundle made from a
// default description with just a pipeline draws without a report. A missing viewport comes up
// later, when a pass executes the bundle.
TEST_F(RhiValidationPass, BundleEncoderChecks)
{
    // Setup: p pipeline, f finished.
    Buffer* buffer = Fake<Buffer>(2);
    // Once finished, a bundle refuses both setters and draws with the same text. Push constants
    // need no pipeline here, and a null pointer is accepted when the size is 0; with size 4 it is
    // an Error and not forwarded. Offset 2 with size 6 gives two Errors and is forwarded, as on a
    // render pass. Zero vertex or index counts are Info only.
    const std::vector<Row<RenderBundleEncoder>> rows = {
        {"", [](RenderBundleEncoder* b) { b->draw(3, 1, 0, 0); }, {"[Validation] bundle draw: no pipeline bound"}, {E}, "Bundle::draw", 0},
        {"p", [](RenderBundleEncoder* b) { b->draw(3, 1, 0, 0); }, {}, {}, "Bundle::draw", 1},
        {"p", [](RenderBundleEncoder* b) { b->draw(0, 1, 0, 0); }, {"[Validation] bundle draw: vertexCount is 0"}, {I}, "Bundle::draw", 1},
        {"pf", [](RenderBundleEncoder* b) { b->draw(3, 1, 0, 0); }, {"[Validation] bundle draw: bundle already finished"}, {E}, "Bundle::draw", 0},
        {"", [](RenderBundleEncoder* b) { b->drawIndexed(3, 1, 0, 0, 0); }, {"[Validation] bundle drawIndexed: no pipeline bound"}, {E}, "Bundle::drawIndexed", 0},
        {"p", [](RenderBundleEncoder* b) { b->drawIndexed(0, 1, 0, 0, 0); }, {"[Validation] bundle drawIndexed: indexCount is 0"}, {I}, "Bundle::drawIndexed", 1},
        {"", [&](RenderBundleEncoder* b) { b->drawIndirect(buffer, 0, 1, 16); }, {"[Validation] bundle drawIndirect: no pipeline bound"}, {E}, "Bundle::drawIndirect", 0},
        {"p", [](RenderBundleEncoder* b) { b->drawIndirect(nullptr, 0, 1, 16); }, {"[Validation] bundle drawIndirect: buffer is null"}, {E}, "Bundle::drawIndirect", 0},
        {"pf", [&](RenderBundleEncoder* b) { b->drawIndexedIndirect(buffer, 0, 1, 16); }, {"[Validation] bundle drawIndexedIndirect: bundle already finished"}, {E}, "Bundle::drawIndexedIndirect", 0},
        {"p", [](RenderBundleEncoder* b) { b->drawIndexedIndirect(nullptr, 0, 1, 16); }, {"[Validation] bundle drawIndexedIndirect: buffer is null"}, {E}, "Bundle::drawIndexedIndirect", 0},
        {"", [](RenderBundleEncoder* b) { b->setPipeline(nullptr); }, {"[Validation] bundle setPipeline: pipeline is null"}, {E}, "Bundle::setPipeline", 0},
        {"f", [](RenderBundleEncoder* b) { b->setPipeline(Fake<RenderPipeline>(1)); }, {"[Validation] bundle setPipeline: bundle already finished"}, {E}, "Bundle::setPipeline", 0},
        {"", [](RenderBundleEncoder* b) { b->setBindGroup(0, nullptr, {}); }, {"[Validation] bundle setBindGroup: group is null"}, {E}, "Bundle::setBindGroup", 0},
        {"f", [](RenderBundleEncoder* b) { b->setBindGroup(0, Fake<BindGroup>(4), {}); }, {"[Validation] bundle setBindGroup: bundle already finished"}, {E}, "Bundle::setBindGroup", 0},
        {"", [](RenderBundleEncoder* b) { b->setPushConstants(1, 0, 0, nullptr); }, {}, {}, "Bundle::setPushConstants", 1},
        {"", [](RenderBundleEncoder* b) { b->setPushConstants(1, 0, 4, nullptr); }, {"[Validation] bundle setPushConstants: data is null but size > 0"}, {E}, "Bundle::setPushConstants", 0},
        {"", [](RenderBundleEncoder* b) { b->setPushConstants(1, 2, 6, kData); },
         {"[Validation] bundle setPushConstants: offset must be 4-byte aligned", "[Validation] bundle setPushConstants: size must be 4-byte aligned"}, {E, E}, "Bundle::setPushConstants", 1},
        {"f", [](RenderBundleEncoder* b) { b->setPushConstants(1, 0, 4, kData); }, {"[Validation] bundle setPushConstants: bundle already finished"}, {E}, "Bundle::setPushConstants", 0},
        {"", [](RenderBundleEncoder* b) { b->setVertexBuffer(0, nullptr, 0); }, {"[Validation] bundle setVertexBuffer: buffer is null"}, {E}, "Bundle::setVertexBuffer", 0},
        {"f", [&](RenderBundleEncoder* b) { b->setVertexBuffer(0, buffer, 0); }, {"[Validation] bundle setVertexBuffer: bundle already finished"}, {E}, "Bundle::setVertexBuffer", 0},
        {"", [](RenderBundleEncoder* b) { b->setIndexBuffer(nullptr, IndexFormat::Uint32, 0); }, {"[Validation] bundle setIndexBuffer: buffer is null"}, {E}, "Bundle::setIndexBuffer", 0},
        {"f", [&](RenderBundleEncoder* b) { b->setIndexBuffer(buffer, IndexFormat::Uint32, 0); }, {"[Validation] bundle setIndexBuffer: bundle already finished"}, {E}, "Bundle::setIndexBuffer", 0},
    };
    RunRows<RenderBundleEncoder>(
        recorder, log, rows,
        [&](const std::string& setup) {
            // Made straight from the command encoder with no pass open. Creating it leaves the
            // encoder in Recording, so there is nothing to close between rows and the closing
            // function is empty.
            RenderBundleEncoder* bundle = encoder->createRenderBundleEncoder(RenderBundleEncoderDesc());
            if (setup.find('p') != std::string::npos)
                bundle->setPipeline(Fake<RenderPipeline>(1));
            // Finishing comes last, as a finished bundle would refuse the pipeline.
            if (setup.find('f') != std::string::npos)
                bundle->finish();
            return bundle;
        },
        [](RenderBundleEncoder*, const std::string&) {});
}

// Finish does its work once per bundle encoder. A repeated call is reported and hands back the
// first result, whether that was a bundle or null.
TEST_F(RhiValidationPass, ASecondBundleFinishReturnsTheFirstBundle)
{
    RenderBundleEncoder* bundleEncoder = pool->createRenderBundleEncoder(RenderBundleEncoderDesc());
    RenderBundle* first = bundleEncoder->finish();
    ASSERT_NE(first, nullptr);
    // The same pointer comes back and the inner finish isn't called again, as the count below
    // shows.
    EXPECT_EQ(bundleEncoder->finish(), first);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Validation] bundle finish: already finished"});
    EXPECT_EQ(recorder.Count("Bundle::finish"), 1);

    log.Clear();
    // Arranges for the next inner finish to return null. It has to be queued after the first
    // bundle is done, so that only `failing` meets it.
    recorder.Push("Bundle::finish", ErrorCode::Ok, true);
    RenderBundleEncoder* failing = pool->createRenderBundleEncoder(RenderBundleEncoderDesc());
    EXPECT_EQ(failing->finish(), nullptr);
    // A failed finish isn't tried again: the encoder counts as finished, so this reports a
    // repeated finish and returns the stored null.
    EXPECT_EQ(failing->finish(), nullptr);
    const std::vector<std::string> expected = {"[Validation] bundle finish: inner returned null",
                                               "[Validation] bundle finish: already finished"};
    EXPECT_EQ(log.Texts(), expected);
    // One inner call for each of the two bundle encoders, though finish was called four times.
    EXPECT_EQ(recorder.Count("Bundle::finish"), 2);
}
