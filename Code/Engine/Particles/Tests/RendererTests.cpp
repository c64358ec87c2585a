// The particle renderer on the recording device: batching into draw packets, ring sizing, trail
// clamping, the once-only messages, the soft dot, and bind group and pipeline retirement.

#include "PassTestSupport.h"

#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleExtract.h"
#include "Particles/ParticleRenderer.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"

#include <cstring>

#include <string>
#include <vector>

using namespace particles;
using namespace rendertest;

namespace
{
    // Runs the particle renderer against a device that records its calls, so the tests can check
    // packets, counts and object lifetimes without a GPU. A test calls Make to build the renderer,
    // adds draw records, and then runs whole frames through Prepare, Draw and EndFrame. Records
    // stay in place between frames until a test clears them, which matters because ring sizes
    // follow the peak of earlier frames. The log here gathers the renderer's messages, whatever
    // their severity, so that the tests can count how often one was given.
    struct MessageLog
    {
        std::vector<std::string> errors;
        // A plain function, as the callback carries its target in the user pointer. The text is
        // copied into a string, so the log does not depend on how long the sender keeps its
        // buffer.
        static bool Keep(void* user, rhi::RhiMessageSeverity, const char* text)
        {
            static_cast<MessageLog*>(user)->errors.push_back(text);
            return true;
        }
        // Counts messages that begin with the given text: rfind with position 0 can match only at
        // the start. Details that follow the prefix do not matter.
        int Count(const std::string& start) const
        {
            int n = 0;
            for (const std::string& e : errors)
                n += e.rfind(start, 0) == 0 ? 1 : 0;
            return n;
        }
    };

    class ParticleRendererTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            // The callback holds a pointer to this fixture's log, so TearDown has to clear it
            // before the fixture goes.
            rhi::SetRhiMessageCallback(&MessageLog::Keep, &messages);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            context.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        }
        void TearDown() override
        {
            // The renderer goes first, while the device it was built on and the message callback
            // are still there; the base fixture is torn down last.
            renderer.reset();
            rhi::SetRhiMessageCallback(nullptr, nullptr);
            PassFixture::TearDown();
        }
        // Leaving a program out makes its shaders unresolvable, which is how the tests reach the
        // renderer's missing shader paths. The 2 passed below is the number of frames in flight,
        // on which the depth group counts depend.
        void Make(bool billboardShaders = true, bool trailShaders = true)
        {
            if (billboardShaders)
                AddProgram("particle");
            if (trailShaders)
                AddProgram("particletrail");
            renderer = std::make_unique<ParticleRenderer>(device, shaders.get(), 2);
            // A failed ASSERT returns only from Make, not from the test that called it.
            ASSERT_EQ(renderer->CreateGpuObjects(), core::ErrorCode::Ok);
        }
        // Adds a zero-filled record that later frames draw again. The count means particles for
        // billboards but vertices for a trail, so Trail with 12 gets room for 12 trail vertices.
        // The returned reference stays good as more records are added, because each record has its
        // own allocation.
        ParticleDrawRecord& Record(ParticleRecordKind kind, u32 count, u8 blend = 0, rhi::TextureView* texture = nullptr)
        {
            records.push_back(std::make_unique<ParticleDrawRecord>());
            ParticleDrawRecord& r = *records.back();
            r.kind = kind;
            r.count = count;
            r.blendMode = blend;
            r.texture = texture;
            usize bytes = kind == ParticleRecordKind::Trail ? sizeof(TrailVertex) : sizeof(ParticleInstance);
            // When the outer vector grows, the inner ones are moved and keep their buffers, so the
            // data pointers in earlier records stay valid.
            data.push_back(std::vector<u8>(bytes * count, 0));
            r.data = data.back().data();
            return r;
        }
        // One frame over the records made so far; the packets of its one view. The rings hold one
        // granule (8,192 elements) from the first frame on; what a frame asks for sizes the next.
        core::Array<render::DrawPacket> Frame(u32 itemCount = 0)
        {
            core::Array<render::DrawPacket> packets;
            // Prepare comes before Draw because it settles the ring sizes and frees what old
            // frames held. The frame number rises with each call, which the checks on frames in
            // flight need.
            renderer->Prepare(itemCount, frame++);
            std::vector<render::RenderItem*> items;
            for (auto& r : records)
                items.push_back(reinterpret_cast<render::RenderItem*>(r.get()));
            renderer->Draw(context, core::Span<render::RenderItem* const>(items.data(), items.size()), packets);
            renderer->EndFrame();
            return packets;
        }

        MessageLog messages;
        render::SceneDrawContext context;
        std::unique_ptr<ParticleRenderer> renderer;
        std::vector<std::unique_ptr<ParticleDrawRecord>> records;
        std::vector<std::vector<u8>> data;
        u32 frame = 0;
    };
} // namespace

TEST(ParticleSoftDot, CentreTexelsAre243AndCornersAndEdgeMiddlesZero)
{
    std::vector<u8> dot(64 * 64 * 4);
    ParticleRenderer::BuildSoftDot(dot.data());
    // Alpha is the fourth byte of a texel in a 64 by 64 image: row 31, column 31 is byte (31 * 64
    // + 31) * 4 + 3 = 8063.
    auto alpha = [&dot](u32 row, u32 column) { return dot[(row * 64 + column) * 4 + 3]; };
    // The middle of an even-sized image lies between texels 31 and 32, so four texels are equally
    // near to it. They share one value, and none reaches the full 255.
    for (u32 r : {31u, 32u})
        for (u32 c : {31u, 32u})
            EXPECT_EQ(alpha(r, c), 243u);
    for (auto rc : {std::pair<u32, u32>{0, 0}, {0, 63}, {63, 0}, {63, 63}, {0, 31}, {31, 0}, {63, 32}, {32, 63}})
        EXPECT_EQ(alpha(rc.first, rc.second), 0u) << rc.first << "," << rc.second;
    // The colour is full even in a corner whose alpha is 0, so the shape of the dot lies in its
    // alpha.
    EXPECT_EQ(dot[0], 255u);
}

TEST(ParticleBlend, FactorsAndLabelsPerModeAndAboveThreeIsAlpha)
{
    using F = rhi::BlendFactor;
    auto u = [](F f) { return static_cast<u32>(f); };
    struct Case
    {
        u8 mode;
        ParticleBlendState state;
        const char* label;
    };
    // Modes 4 and 255 are the nearest and farthest values past the last mode, and both must give
    // the alpha row. Multiply uses the target's colour as source factor and zero for the target,
    // which yields source times target.
    const Case cases[] = {
        {0, {u(F::SrcAlpha), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)}, "particle.alpha"},
        {1, {u(F::SrcAlpha), u(F::One), u(F::One), u(F::One)}, "particle.additive"},
        {2, {u(F::One), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)}, "particle.premultiplied"},
        {3, {u(F::Dst), u(F::Zero), u(F::DstAlpha), u(F::Zero)}, "particle.multiply"},
        {4, {u(F::SrcAlpha), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)}, "particle.alpha"},
        {255, {u(F::SrcAlpha), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)}, "particle.alpha"},
    };
    for (const Case& c : cases)
    {
        ParticleBlendState s = ParticleRenderer::BlendStateFor(c.mode);
        EXPECT_EQ(s.srcColor, c.state.srcColor) << int(c.mode);
        EXPECT_EQ(s.dstColor, c.state.dstColor) << int(c.mode);
        EXPECT_EQ(s.srcAlpha, c.state.srcAlpha) << int(c.mode);
        EXPECT_EQ(s.dstAlpha, c.state.dstAlpha) << int(c.mode);
        EXPECT_STREQ(ParticleRenderer::PipelineNameFor(c.mode), c.label);
    }
}

// The soft dot's texels count as uploaded only once a submit took them: without a transfer
// queue at creation, or with a submit that fails, each frame tries again until one succeeds.
TEST_F(ParticleRendererTest, TheSoftDotIsUploadedAgainUntilASubmitTakesIt)
{
    // Set before Make, so that the upload at creation finds no queue.
    recorder.noQueue = true;
    Make();
    EXPECT_FALSE(renderer->SoftDotUploaded());
    Frame();
    EXPECT_FALSE(renderer->SoftDotUploaded());
    recorder.noQueue = false;
    // Makes just the next submit fail. The frame after that submits again and succeeds, which
    // gives the two submits and two texture writes counted below; the fourth frame adds none.
    recorder.Push("Batch::submit", core::ErrorCode::Unknown);
    Frame();
    EXPECT_FALSE(renderer->SoftDotUploaded());
    Frame();
    EXPECT_TRUE(renderer->SoftDotUploaded());
    Frame();
    EXPECT_EQ(recorder.Count("Batch::submit"), 2) << "once taken, never again";
    EXPECT_EQ(recorder.Count("Batch::writeTexture"), 2);
}

TEST_F(ParticleRendererTest, BillboardsBillboardsTrailBillboardsGiveThreePackets)
{
    Make();
    Record(ParticleRecordKind::Billboards, 3);
    Record(ParticleRecordKind::Billboards, 4);
    Record(ParticleRecordKind::Trail, 12);
    Record(ParticleRecordKind::Billboards, 5);
    // Already the first frame draws: its rings hold a granule rather than one element.
    core::Array<render::DrawPacket> packets = Frame();
    // The first two records share kind, blend mode and texture and merge into 3 + 4 = 7 instances.
    // The last one matches them too but stays apart, because joining it across the trail would
    // change the draw order.
    ASSERT_EQ(packets.Size(), 3u);
    EXPECT_EQ(packets[0].instanceCount, 7u);
    EXPECT_EQ(packets[0].indexCount, 6u);
    EXPECT_EQ(packets[0].indexFormat, static_cast<u32>(rhi::IndexFormat::Uint16));
    EXPECT_NE(packets[0].bindGroup2, nullptr);
    // A trail is drawn as one instance with one index for each of its vertices, while billboards
    // repeat a quad of six indices per particle.
    EXPECT_EQ(packets[1].indexCount, 12u);
    EXPECT_EQ(packets[1].instanceCount, 1u);
    EXPECT_EQ(packets[1].indexFormat, static_cast<u32>(rhi::IndexFormat::Uint32));
    EXPECT_EQ(packets[1].bindGroup2, nullptr);
    EXPECT_EQ(packets[2].instanceCount, 5u);
    // The difference is checked and not the offset itself, which depends on where the frame's part
    // of the ring begins. The second billboard batch follows the first seven instances directly;
    // the trail between them takes no instance space.
    EXPECT_EQ(packets[2].vertexOffsets[0] - packets[0].vertexOffsets[0], 7u * sizeof(ParticleInstance));
    EXPECT_TRUE(packets[0].hasDynamicOffset0);
}

TEST_F(ParticleRendererTest, DifferentBlendModesOrTexturesSplitBatchesAndEmptyBatchesDrawNothing)
{
    Make();
    // The third record names the soft dot's view while the second leaves its texture null. They
    // share a blend mode, so only the texture can split them.
    rhi::TextureView* other = renderer->SoftDotView();
    Record(ParticleRecordKind::Billboards, 1, 0);
    Record(ParticleRecordKind::Billboards, 1, 1);
    Record(ParticleRecordKind::Billboards, 1, 1, other);
    Record(ParticleRecordKind::Billboards, 0, 2);
    Record(ParticleRecordKind::Billboards, 0, 2);
    Frame();
    core::Array<render::DrawPacket> packets = Frame();
    // Three records of one particle each give three packets; the two empty ones at the end merge
    // into a batch of 0 and give none.
    EXPECT_EQ(packets.Size(), 3u);
    EXPECT_EQ(renderer->InstancesThisFrame(), 3u) << "empty batches count nothing";
}

TEST_F(ParticleRendererTest, TheViewBlockHoldsTheMatricesAndThreeProjectionElementsTable)
{
    // Every element of every matrix differs, so a transposed or misplaced read shows.
    render::ViewConstants constants;
    // Elements are numbered by row times four plus column, so [2][2] is element 10 and reads 110,
    // [3][2] is element 14 and reads 114, and [2][3] is element 11 and reads 111. Swapping the
    // last two would show at once.
    for (u32 i = 0; i < 16; ++i)
        constants.projection.m[i] = 100.0f + static_cast<f32>(i);
    render::RenderView view;
    view.Setup(nullptr, constants, render::RenderViewDesc(), 0, context.colorFormat, 64, 64);
    for (u32 i = 0; i < 16; ++i)
    {
        context.viewProjection.m[i] = 1.0f + static_cast<f32>(i);
        context.viewMatrix.m[i] = -1.0f - static_cast<f32>(i);
    }
    struct Case
    {
        const char* name;
        const render::RenderView* view;
        f32 p22, p32, p23;
    };
    const Case cases[] = {
        {"a view: elements [2][2], [3][2], [2][3]", &view, 110.0f, 114.0f, 111.0f},
        {"no view", nullptr, 1.0f, 0.0f, 0.0f},
    };
    Make();
    Record(ParticleRecordKind::Billboards, 1, 1);
    for (const Case& c : cases)
    {
        context.view = c.view;
        core::Array<render::DrawPacket> packets = Frame();
        ASSERT_EQ(packets.Size(), 1u) << c.name;
        ASSERT_NE(renderer->ViewBuffer(), nullptr);
        const u8* mapped = static_cast<const u8*>(renderer->ViewBuffer()->Map());
        ASSERT_NE(mapped, nullptr);
        ParticleViewConstants block;
        // The block is found through the packet's dynamic offset, as the bind group would find it,
        // since different frames may use different places in the buffer. Copying it out avoids
        // reading a struct through a byte pointer.
        std::memcpy(&block, mapped + packets[0].dynamicOffset0, sizeof(block));
        for (u32 i = 0; i < 16; ++i)
        {
            EXPECT_EQ(block.viewProjection.m[i], context.viewProjection.m[i]) << c.name << " " << i;
            EXPECT_EQ(block.view.m[i], context.viewMatrix.m[i]) << c.name << " " << i;
        }
        EXPECT_EQ(block.projection22, c.p22) << c.name;
        EXPECT_EQ(block.projection32, c.p32) << c.name;
        EXPECT_EQ(block.projection23, c.p23) << c.name;
        EXPECT_EQ(block.modeAndDepth, 1.0f) << c.name << ": the additive mode, no scene depth";
    }
    // The view is local to this test while the context belongs to the fixture, so the pointer is
    // cleared before the view goes.
    context.view = nullptr;
}

TEST_F(ParticleRendererTest, NoRecordsMakeNothingNotEvenADepthGroup)
{
    Make();
    // Counted after Make, so that groups created with the renderer do not blur what the empty
    // frame adds.
    int groups = recorder.Count("Device::CreateBindGroup");
    core::Array<render::DrawPacket> packets = Frame();
    EXPECT_EQ(packets.Size(), 0u);
    EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), groups);
    EXPECT_EQ(renderer->TransientDepthGroupCount(), 0u);
}

TEST_F(ParticleRendererTest, RingsFollowThePeakRoundedToWholeGranules)
{
    Make();
    struct Case
    {
        u32 requested;
        u32 slotsNextFrame;
    };
    // 10 fits into one granule of 8192, while 8193 needs two and gives 16384. The same renderer
    // serves both cases, so the smaller request has to come first for its size to be seen.
    for (Case c : {Case{10, 8192}, Case{8193, 16384}})
    {
        records.clear();
        Record(ParticleRecordKind::Billboards, c.requested);
        Frame();
        records.clear();
        // The first frame only notes its demand; the Prepare of this second, empty frame applies
        // it.
        Frame();
        EXPECT_EQ(renderer->InstanceSlotsPerFrame(), c.slotsNextFrame) << c.requested;
    }
    // An item count beyond the peak wins.
    records.clear();
    Frame(20000);
    // An announced item count takes effect in the same frame and is used as it is: rounding 20000
    // up to granules would have given 24576.
    EXPECT_EQ(renderer->InstanceSlotsPerFrame(), 20000u);
}

TEST_F(ParticleRendererTest, ALongTrailDrawsItsFirst262144Vertices)
{
    Make();
    Record(ParticleRecordKind::Trail, 300000);
    core::Array<render::DrawPacket> first = Frame();
    EXPECT_EQ(first.Size(), 0u) << "the first frame's ring holds one granule";
    // The peak notes the clamped length of 262144, which is 32 granules, and not the 300000 asked
    // for. It is noted even though nothing was drawn, and that lets the next frame's ring hold the
    // trail.
    EXPECT_EQ(renderer->PeakTrailVertices(), 262144u);
    core::Array<render::DrawPacket> second = Frame();
    ASSERT_EQ(second.Size(), 1u);
    EXPECT_EQ(second[0].indexCount, 262144u);
    EXPECT_EQ(renderer->TrailVerticesThisFrame(), 262144u);
}

TEST_F(ParticleRendererTest, MissingBillboardShadersAreReportedOnceWhileTrailsStillDraw)
{
    Make(false, true);
    Record(ParticleRecordKind::Billboards, 2);
    Record(ParticleRecordKind::Trail, 6);
    Frame();
    // The billboard record is met again in each of the five frames, yet the message must come once
    // and the trail must still give its packet.
    for (int i = 0; i < 4; ++i)
    {
        core::Array<render::DrawPacket> packets = Frame();
        ASSERT_EQ(packets.Size(), 1u);
        EXPECT_EQ(packets[0].indexCount, 6u);
        EXPECT_EQ(packets[0].indexFormat, static_cast<u32>(rhi::IndexFormat::Uint32));
    }
    EXPECT_EQ(messages.Count("ParticleRenderer: 'particle' shaders unresolved - billboard particles will not draw"), 1);
}

TEST_F(ParticleRendererTest, ATrailWithoutPipelineIsReportedOnce)
{
    // Only the billboard program is added. Three frames meet the trail, so a message given per
    // frame would count 3.
    Make(true, false);
    Record(ParticleRecordKind::Trail, 6);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(messages.Count("ParticleRenderer: trail pipeline unavailable - trails will not draw"), 1);
}

TEST_F(ParticleRendererTest, ABlendByteAboveThreeDrawsWithTheAlphaPipeline)
{
    Make();
    Record(ParticleRecordKind::Billboards, 1, 9);
    core::Array<render::DrawPacket> packets = Frame();
    ASSERT_EQ(packets.Size(), 1u);
    // One pipeline in total shows that pipelines are made when a mode is first drawn, and that
    // mode 9 does not get one of its own.
    ASSERT_EQ(recorder.pipelines.size(), 1u);
    EXPECT_EQ(recorder.pipelines[0].label, "particle.alpha");
    ASSERT_EQ(recorder.pipelines[0].colorTargets.size(), 1u);
    EXPECT_EQ(recorder.pipelines[0].colorTargets[0].dstColorFactor, rhi::BlendFactor::OneMinusSrcAlpha);
    // Particles test against the depth buffer but do not write to it, so they cannot hide one
    // another. GreaterEqual suits reversed depth, where nearer surfaces hold larger values.
    EXPECT_FALSE(recorder.pipelines[0].desc.depthStencil.depthWriteEnable);
    EXPECT_EQ(recorder.pipelines[0].desc.depthStencil.depthCompare, rhi::CompareFunction::GreaterEqual);
}

TEST_F(ParticleRendererTest, ReplacedPipelinesAndStaleTextureGroupsRetireThroughTheDestroyQueue)
{
    Make();
    rhi::TextureView* view = renderer->SoftDotView();
    Record(ParticleRecordKind::Billboards, 2, 0, view);
    // Two frames fill both frames in flight with a depth group each. The third frame therefore
    // frees the oldest one, which accounts for the single group destroyed below.
    Frame();
    Frame();
    EXPECT_EQ(recorder.pipelines.size(), 1u);
    render::DeferredDestroyQueue queue;
    queue.Init(device, 2);
    renderer->SetDestroyQueue(&queue);

    // Another colour format rebuilds the mode's pipeline; the same view with a new identity (made
    // again at the same address) gets a new bind group.
    context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
    const u64 oldId = view->id;
    view->id = oldId + 1000;
    // The counts are taken just before the frame under test, so the checks below see only what
    // that frame made and destroyed.
    int destroyedPipelines = recorder.Count("Device::DestroyRenderPipeline");
    int destroyedGroups = recorder.Count("Device::DestroyBindGroup");
    int groups = recorder.Count("Device::CreateBindGroup");
    core::Array<render::DrawPacket> packets = Frame();
    ASSERT_EQ(packets.Size(), 1u);
    EXPECT_EQ(recorder.pipelines.size(), 2u);
    // The new texture group and this frame's depth group.
    EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), groups + 2);
    EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), destroyedPipelines) << "frames in flight may use it";
    EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyedGroups + 1)
        << "only the first frame's depth group; the stale texture group may still be in use";
    // The old pipeline and the stale texture group wait here; the flush then destroys them without
    // waiting for further frames.
    EXPECT_EQ(queue.Size(), 2u);
    queue.Flush();
    EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), destroyedPipelines + 1);
    // The identity is put back before the renderer releases the view.
    view->id = oldId;
    // The renderer holds a pointer to the queue, which is local to this test, so it has to go
    // before the queue does and cannot wait for TearDown.
    renderer.reset();
}

TEST_F(ParticleRendererTest, DepthGroupsLiveForTheFramesInFlight)
{
    Make();
    Record(ParticleRecordKind::Billboards, 1);
    Frame();
    // Each frame that draws billboards makes one depth group. The count goes 1, 2, 2, because from
    // the third frame on one group is freed for each one made.
    EXPECT_EQ(renderer->TransientDepthGroupCount(), 1u);
    Frame();
    EXPECT_EQ(renderer->TransientDepthGroupCount(), 2u);
    Frame();
    EXPECT_EQ(renderer->TransientDepthGroupCount(), 2u) << "the first frame's group went at the third Prepare";
}
