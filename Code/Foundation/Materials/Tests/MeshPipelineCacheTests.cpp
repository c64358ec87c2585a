/*
 * Checks how the pipeline cache turns a key, a layout and an override format into one render
 * pipeline, using a recording device whose log shows the creations, destructions and full
 * descriptions. The tests put a Pipelines fixture under a cache, ask for pipelines, then compare
 * the cache's own counters with the recorder's. They cover reuse, the mapping from key fields to
 * the description, replacement after a shader revision, remembered failures and odd key values.
 * The cache is declared after the fixture, so it is destroyed while device and shader system still
 * exist.
 */
#include "Materials/MeshPipelineCache.h"
#include "Shaders/ShaderSystem.h"

#include "RecordingDevice.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

using materials::MeshPipelineCache;
using materials::PipelineKey;

namespace
{
    // The shader system over a counting compiler on the recording device: "lit" has both stages,
    // "depthonly" only a vertex stage.
    struct Pipelines
    {
        // Member order matters: rec and compiler are declared before system, so they are already
        // constructed when its constructor receives them, and they are destroyed after it.
        Pipelines() : system(&compiler, rec.device)
        {
            system.RegisterSource("lit", 0, "vs", "main", std::nullopt);
            system.RegisterSource("lit", 1, "ps", "main", std::nullopt);
            system.RegisterSource("depthonly", 0, "vs", "main", std::nullopt);
        }

        materialstest::RecordingDevice rec;
        shaderstest::CountingCompiler compiler;
        shaders::ShaderSystem system;
    };

    // Gives distinct non-null addresses, 0x1000 for 1 and 0x2000 for 2, with no layout object
    // behind them. They serve as identities only and must not be dereferenced.
    rhi::PipelineLayout* FakeLayout(usize n) { return reinterpret_cast<rhi::PipelineLayout*>(0x1000 * n); }
} // namespace

TEST(MeshPipelineCache, OneCreationPerKeyLayoutAndOverride)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    PipelineKey key = PipelineKey::OpaqueMesh("lit", 0);
    rhi::RenderPipeline* first = cache.GetPipeline(key, FakeLayout(1), 0);
    ASSERT_NE(first, nullptr);
    // An equal key from another name buffer finds the same entry.
    std::string name = "lit";
    PipelineKey copy = PipelineKey::OpaqueMesh(core::StringView(name.data(), name.size()), 0);
    EXPECT_EQ(cache.GetPipeline(copy, FakeLayout(1), 0), first);
    EXPECT_EQ(cache.CreationCount(), 1u);
    EXPECT_EQ(p.rec.recorder.Count("Device::CreateRenderPipeline"), 1);

    // The layout alone and the last argument alone must each lead to a separate pipeline: 1 + 1 +
    // 1 gives the 3 creations and 3 entries expected below.
    rhi::RenderPipeline* otherLayout = cache.GetPipeline(key, FakeLayout(2), 0);
    rhi::RenderPipeline* overridden = cache.GetPipeline(key, FakeLayout(1), 34);
    EXPECT_NE(otherLayout, first);
    EXPECT_NE(overridden, first);
    EXPECT_EQ(cache.CreationCount(), 3u);
    EXPECT_EQ(cache.EntryCount(), 3u);
    ASSERT_EQ(p.rec.recorder.pipelines.size(), 3u);
    // Records are in creation order: 0 is the first pipeline, 1 the other layout, 2 the override.
    // The override 34 replaces the format of target 0, which is BGRA8Unorm when the argument is 0.
    EXPECT_EQ(p.rec.recorder.pipelines[2].colorTargets[0].format, rhi::TextureFormat::RGBA16Float);
    EXPECT_EQ(p.rec.recorder.pipelines[0].colorTargets[0].format, rhi::TextureFormat::BGRA8Unorm);
    EXPECT_EQ(p.rec.recorder.pipelines[0].label, "lit");

    // Clear destroys the live pipelines at once, without waiting for ticks.
    cache.Clear();
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(p.rec.recorder.Count("Device::DestroyRenderPipeline"), 3);
}

TEST(MeshPipelineCache, DescriptionFollowsTheKey)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    // The variant bits 0x1 have to reach the compiler as the define SKINNED=1, which is looked up
    // in the last compile call further down.
    PipelineKey key = PipelineKey::TransparentMesh("lit", 0x1);
    key.vertexLayout = 5;
    key.instanced = 1;
    key.colorCount = 3;
    key.colorFormats[1] = 18;
    key.colorFormats[2] = 34;
    key.writeMask = 0x7;
    // With this flag at 0 the mask 0x7 applies to target 0, while target 1 gets 0 and so writes
    // nothing.
    key.writeMaskAllTargets = 0;
    key.depthBias = -4;
    key.depthBiasSlope = 1.25f;
    key.sampleCount = 4;
    key.frontFace = 1;
    key.cullMode = 2;
    key.topology = static_cast<u32>(rhi::PrimitiveTopology::LineList);
    key.polygonMode = 1;
    ASSERT_NE(cache.GetPipeline(key, FakeLayout(1), 0), nullptr);
    // A reference into the recorder's list, which later creations append to, so it is used only up
    // to the loops below.
    const rhitest::RecordedPipeline& made = p.rec.recorder.pipelines.back();
    // Two vertex buffers with strides 52 and 24 come first, and the instanced flag adds the third,
    // which steps per instance. Their order is part of the check.
    ASSERT_EQ(made.vertexBuffers.size(), 3u);
    EXPECT_EQ(made.vertexBuffers[0].stride, 52u);
    EXPECT_EQ(made.vertexBuffers[1].stride, 24u);
    EXPECT_EQ(made.vertexBuffers[2].stepMode, rhi::VertexStepMode::Instance);
    ASSERT_EQ(made.colorTargets.size(), 3u);
    EXPECT_TRUE(made.colorTargets[0].blendEnable);
    EXPECT_EQ(made.colorTargets[0].srcColorFactor, rhi::BlendFactor::SrcAlpha);
    EXPECT_EQ(made.colorTargets[0].dstColorFactor, rhi::BlendFactor::OneMinusSrcAlpha);
    EXPECT_EQ(made.colorTargets[0].srcAlphaFactor, rhi::BlendFactor::One);
    EXPECT_EQ(made.colorTargets[0].dstAlphaFactor, rhi::BlendFactor::OneMinusSrcAlpha);
    EXPECT_EQ(made.colorTargets[0].colorOperation, rhi::BlendOperation::Add);
    EXPECT_EQ(made.colorTargets[0].alphaOperation, rhi::BlendOperation::Add);
    EXPECT_EQ(made.desc.topology, rhi::PrimitiveTopology::LineList);
    EXPECT_EQ(made.desc.fillMode, rhi::FillMode::Wireframe);
    EXPECT_EQ(made.colorTargets[0].writeMask, 0x7);
    EXPECT_FALSE(made.colorTargets[1].blendEnable);
    EXPECT_EQ(made.colorTargets[1].writeMask, 0);
    EXPECT_EQ(made.colorTargets[2].format, rhi::TextureFormat::RGBA16Float);
    EXPECT_TRUE(made.desc.hasFragment);
    EXPECT_EQ(made.desc.cullMode, rhi::CullMode::Front);
    EXPECT_EQ(made.desc.frontFace, rhi::FrontFace::Clockwise);
    EXPECT_TRUE(made.desc.depthClip);
    EXPECT_TRUE(made.desc.hasDepthStencil);
    EXPECT_TRUE(made.desc.depthStencil.depthTestEnable);
    // The transparent key tests depth but does not write it, so one transparent surface does not
    // hide another drawn later. With Greater, the larger depth value wins.
    EXPECT_FALSE(made.desc.depthStencil.depthWriteEnable);
    EXPECT_EQ(made.desc.depthStencil.depthCompare, rhi::CompareFunction::Greater);
    EXPECT_EQ(made.desc.depthStencil.format, rhi::TextureFormat::Depth32Float);
    EXPECT_EQ(made.desc.depthStencil.depthBias, -4);
    EXPECT_EQ(made.desc.depthStencil.depthBiasSlopeScale, 1.25f);
    EXPECT_EQ(made.desc.depthStencil.stencilReadMask, 0xFF);
    EXPECT_EQ(made.desc.depthStencil.stencilFront.compare, rhi::CompareFunction::Always);
    EXPECT_EQ(made.desc.sampleCount, 4u);
    EXPECT_EQ(made.desc.sampleMask, 0xFFFFFFFFu);
    // The shader system compiled the variant asked for.
    EXPECT_NE(p.compiler.calls.back().defines.find("SKINNED=1"), std::string::npos);

    // Blend codes and depth modes.
    struct Case
    {
        u8 blend;
        bool enabled;
        // src is compared with the color source factor and dst with the alpha destination factor.
        // Row 4, for example, expects Dst as color source and Zero as alpha destination.
        rhi::BlendFactor src, dst;
    };
    using F = rhi::BlendFactor;
    // Codes 0, 1 and 6 leave blending off and both checked factors at Zero. No two rows share a
    // code, so back() is the pipeline of the current row.
    for (Case c : {Case{0, false, F::Zero, F::Zero}, Case{1, false, F::Zero, F::Zero}, Case{3, true, F::One, F::One},
                   Case{4, true, F::Dst, F::Zero}, Case{5, true, F::One, F::OneMinusSrcAlpha}, Case{6, false, F::Zero, F::Zero}})
    {
        PipelineKey k = PipelineKey::OpaqueMesh("lit", 0);
        k.blendMode = c.blend;
        ASSERT_NE(cache.GetPipeline(k, FakeLayout(1), 0), nullptr);
        const rhi::ColorTargetState& target = p.rec.recorder.pipelines.back().colorTargets[0];
        EXPECT_EQ(target.blendEnable, c.enabled) << int(c.blend);
        EXPECT_EQ(target.srcColorFactor, c.src) << int(c.blend);
        EXPECT_EQ(target.dstAlphaFactor, c.dst) << int(c.blend);
    }
    // Mode 0 has no depth state at all, mode 3 writes depth without testing it, and mode 7 keeps a
    // depth state that neither tests nor writes.
    for (u8 mode : {0, 3, 7})
    {
        PipelineKey k = PipelineKey::OpaqueMesh("lit", 0);
        k.depthMode = mode;
        ASSERT_NE(cache.GetPipeline(k, FakeLayout(1), 0), nullptr);
        const rhitest::RecordedPipeline& m = p.rec.recorder.pipelines.back();
        EXPECT_EQ(m.desc.hasDepthStencil, mode != 0);
        EXPECT_EQ(m.desc.depthStencil.depthWriteEnable, mode == 3);
        EXPECT_FALSE(m.desc.depthStencil.depthTestEnable);
    }
}

// Frames already submitted may still use a pipeline whose shader has changed, so the cache retires
// it for a number of ticks instead of destroying it at once. The constructor's last argument is
// that number: with 2, the first tick destroys nothing and the second destroys the old pipeline.
TEST(MeshPipelineCache, RevisionBumpRetiresTheOldPipelineForTwoTicks)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    PipelineKey key = PipelineKey::OpaqueMesh("lit", 0);
    rhi::RenderPipeline* old = cache.GetPipeline(key, FakeLayout(1), 0);
    ASSERT_NE(old, nullptr);
    p.system.Invalidate("lit");
    rhi::RenderPipeline* fresh = cache.GetPipeline(key, FakeLayout(1), 0);
    ASSERT_NE(fresh, nullptr);
    // Two creations but one entry: the new pipeline takes over the entry of the old one, which
    // moves to the retired ones.
    EXPECT_EQ(cache.CreationCount(), 2u);
    EXPECT_EQ(cache.EntryCount(), 1u);
    EXPECT_EQ(cache.RetiredCount(), 1u);
    cache.Tick();
    EXPECT_EQ(p.rec.recorder.Count("Device::DestroyRenderPipeline"), 0);
    cache.Tick();
    EXPECT_EQ(p.rec.recorder.Count("Device::DestroyRenderPipeline"), 1);
    EXPECT_EQ(cache.RetiredCount(), 0u);
    // The end of the old pipeline must leave the entry alone: the same key still finds the
    // replacement.
    EXPECT_EQ(cache.GetPipeline(key, FakeLayout(1), 0), fresh);

    // A requested 0 frames counts as 1: destroyed by the first tick.
    MeshPipelineCache quick(&p.system, p.rec.device, 0);
    ASSERT_NE(quick.GetPipeline(key, FakeLayout(1), 0), nullptr);
    p.system.Invalidate("lit");
    ASSERT_NE(quick.GetPipeline(key, FakeLayout(1), 0), nullptr);
    quick.Tick();
    EXPECT_EQ(quick.RetiredCount(), 0u);
}

TEST(MeshPipelineCache, DepthOnlyAndMissingStages)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    // This shader has no fragment stage, so the key needs depthOnly. The pipeline then has neither
    // a fragment stage nor color targets.
    PipelineKey depth = PipelineKey::OpaqueMesh("depthonly", 0);
    depth.depthOnly = 1;
    ASSERT_NE(cache.GetPipeline(depth, FakeLayout(1), 0), nullptr);
    EXPECT_FALSE(p.rec.recorder.pipelines.back().desc.hasFragment);
    EXPECT_TRUE(p.rec.recorder.pipelines.back().colorTargets.empty());

    // No fragment module: null, remembered without another attempt at the same revision.
    PipelineKey missing = PipelineKey::OpaqueMesh("depthonly", 0);
    EXPECT_EQ(cache.GetPipeline(missing, FakeLayout(1), 0), nullptr);
    EXPECT_EQ(cache.GetPipeline(missing, FakeLayout(1), 0), nullptr);
    // The counter includes failed attempts: the depth pipeline and one try for the missing stage
    // make 2, though only one pipeline was recorded.
    EXPECT_EQ(cache.CreationCount(), 2u);
    EXPECT_EQ(p.rec.recorder.pipelines.size(), 1u);
    // A device error is remembered the same way.
    p.rec.recorder.Push("Device::CreateRenderPipeline", core::ErrorCode::OutOfMemory);
    // The queued error is used up by the one device call that follows, so the retry after the new
    // revision can succeed.
    PipelineKey refused = PipelineKey::OpaqueMesh("lit", 0);
    EXPECT_EQ(cache.GetPipeline(refused, FakeLayout(1), 0), nullptr);
    EXPECT_EQ(cache.GetPipeline(refused, FakeLayout(1), 0), nullptr);
    // The two device calls are the depth pipeline and the refused one. The key with the missing
    // stage never got as far as the device, and the repeated request made no call.
    EXPECT_EQ(p.rec.recorder.Count("Device::CreateRenderPipeline"), 2);
    // A new revision tries again.
    p.system.Invalidate("lit");
    EXPECT_NE(cache.GetPipeline(refused, FakeLayout(1), 0), nullptr);
}

TEST(MeshPipelineCache, NineColorTargetsUseEight)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    PipelineKey key = PipelineKey::OpaqueMesh("lit", 0);
    // A count of 9 is cut to 8 instead of failing the creation. The loop fills formats 0 to 7, the
    // ones those eight targets read.
    key.colorCount = 9;
    for (u32 i = 0; i < 8; ++i)
        key.colorFormats[i] = 18;
    ASSERT_NE(cache.GetPipeline(key, FakeLayout(1), 0), nullptr);
    const rhitest::RecordedPipeline& made = p.rec.recorder.pipelines.back();
    ASSERT_EQ(made.colorTargets.size(), 8u);
    // All targets take the mask by default.
    EXPECT_EQ(made.colorTargets[7].writeMask, 0x0F);
}

// NaN is unequal to itself, so a plain == on the slope would miss in each of the 5 rounds and
// create 5 pipelines. Keys with a NaN slope have to compare and hash as equal.
TEST(MeshPipelineCache, NanSlopeKeysShareOnePipeline)
{
    Pipelines p;
    MeshPipelineCache cache(&p.system, p.rec.device, 2);
    PipelineKey key = PipelineKey::OpaqueMesh("lit", 0);
    key.depthBiasSlope = std::numeric_limits<f32>::quiet_NaN();
    for (int frame = 0; frame < 5; ++frame)
        ASSERT_NE(cache.GetPipeline(key, FakeLayout(1), 0), nullptr);
    EXPECT_EQ(cache.CreationCount(), 1u);
    EXPECT_EQ(cache.EntryCount(), 1u);
    // The two zeros compare equal but differ in their bits, so hashing the raw bits would separate
    // them. Sharing one pipeline raises the count from 1 to 2, not to 3.
    key.depthBiasSlope = -0.0f;
    cache.GetPipeline(key, FakeLayout(1), 0);
    key.depthBiasSlope = 0.0f;
    cache.GetPipeline(key, FakeLayout(1), 0);
    EXPECT_EQ(cache.CreationCount(), 2u);
}
