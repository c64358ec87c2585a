/*
 * Adds ambient occlusion to a render graph: one pass makes raw occlusion from depth and normals,
 * two blur passes smooth it along x and then y, and a separate apply pass combines it with a color
 * texture into a new target. Init must succeed first, as it makes the layouts and sampler that the
 * pipelines and bind groups need. Declare also renews pipelines after shader changes and ages
 * replaced bind groups, while DeclareApply uses the pipelines as they are. The passes' callbacks
 * all end in Draw, which looks up views and takes its bind group from a shared cache.
 */
#include "Render/Passes/AoPass.h"

#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render::post
{
    namespace
    {
        // The names, the push sizes, m_pipelines and m_pipelineLayouts are all indexed by the
        // Program value, so their orders must change together.
        constexpr const char* kNames[4] = {"ao_gtao", "ao_ssao", "ao_blur", "ao_apply"};
        constexpr u32 kPushSizes[4] = {sizeof(GtaoConstants), sizeof(SsaoConstants), sizeof(AoBlurConstants), sizeof(AoApplyConstants)};
        // The multipliers make a cache key depend on the order of its two ids. A plain XOR would
        // give a pair and its swap the same key, and 0 for two equal ids.
        constexpr u64 kApplyMultiplier = 0x100000001b3ull;
        constexpr u64 kBlurMultiplier = 0xcbf29ce484222325ull;

        // Lifts 0 to 1, so a loop count can't be empty: Clamp(0, 8) is 1 and Clamp(12, 8) is 8.
        u32 Clamp(u32 value, u32 high) { return value == 0 ? 1u : (value > high ? high : value); }
        // The last diagonal element is 0 in a perspective matrix and 1 in an orthographic one.
        bool Orthographic(const core::Float4x4& p) { return p(3, 3) != 0.0f; }
    } // namespace

    // Width and height must not be zero, since both are divisors; Declare checks this before
    // calling.
    GtaoConstants MakeGtaoConstants(const AoDeclare& args)
    {
        GtaoConstants c;
        std::memcpy(c.invProjection, args.inverseProjection.m, sizeof(c.invProjection));
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        c.radius = args.radius;
        c.intensity = args.intensity;
        c.projScaleY = args.projection(1, 1);
        // Keeps the low six bits, so the value repeats every 64 frames: frame 130 gives 2.
        c.frameIndex = args.frameIndex & 63u;
        c.debugMode = static_cast<i32>(args.debugMode);
        c.orthographic = Orthographic(args.projection) ? 1u : 0u;
        // tiers[1] and tiers[2] serve this mode, while the SSAO constants take tiers[0].
        c.directionCount = Clamp(args.tiers[1], 8);
        c.stepCount = Clamp(args.tiers[2], 16);
        return c;
    }

    // Has the same need for a nonzero size as MakeGtaoConstants, and also passes the projection's
    // scale and offset on both axes.
    SsaoConstants MakeSsaoConstants(const AoDeclare& args)
    {
        SsaoConstants c;
        std::memcpy(c.invProjection, args.inverseProjection.m, sizeof(c.invProjection));
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        bool ortho = Orthographic(args.projection);
        // An off-center orthographic matrix keeps its shift in the translation entries (3, 0) and
        // (3, 1), a perspective one in (2, 0) and (2, 1). A centered projection gives 0 for both.
        c.projOffset[0] = ortho ? -args.projection(3, 0) : args.projection(2, 0);
        c.projOffset[1] = ortho ? -args.projection(3, 1) : args.projection(2, 1);
        c.projScaleX = args.projection(0, 0);
        c.projScaleY = args.projection(1, 1);
        c.radius = args.radius;
        c.intensity = args.intensity;
        c.sampleCount = Clamp(args.tiers[0], 16);
        c.debugMode = static_cast<i32>(args.debugMode);
        c.orthographic = ortho ? 1u : 0u;
        return c;
    }

    AoPass::AoPass(const RenderObjectArgs& args) : AoPass(args.device, args.shaders) {}

    // Stores the pointers and makes no GPU objects; that waits for Init, which can report failure.
    AoPass::AoPass(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_bindGroups(core::DefaultAllocator()), m_retired(core::DefaultAllocator())
    {
    }

    AoPass::~AoPass() { Release(); }

    // On failure the objects already stored in members stay there until Release frees them.
    core::ErrorCode AoPass::Init()
    {
        rhi::PipelineLayout* first = nullptr;
        if (!CreateLayouts(m_device, 2, 1, kPushSizes[0], "ao.layout", &m_layout, &first, 3u))
        {
            // This layout is still held by a local and Release wouldn't find it, so it is
            // destroyed here. m_layout is a member and is left to Release.
            if (first != nullptr)
                m_device->DestroyPipelineLayout(&first);
            return core::ErrorCode::Unknown;
        }
        m_pipelineLayouts[0] = first;
        bool ok = true;
        // Program 0 got its layout from CreateLayouts. The others share the bind group layout but
        // differ in push constant size, so each has a pipeline layout of its own.
        for (u32 i = 1; i < kPrograms; ++i)
        {
            rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, kPushSizes[i]};
            rhi::PipelineLayoutDesc desc;
            desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_layout, 1);
            desc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
            desc.label = "ao.pipelineLayout";
            if (m_device->CreatePipelineLayout(desc, &m_pipelineLayouts[i]) != core::ErrorCode::Ok || m_pipelineLayouts[i] == nullptr)
                ok = false;
        }
        if (!ok)
            return core::ErrorCode::Unknown;
        m_sampler = CreateClampSampler(m_device, rhi::FilterMode::Nearest, "ao.sampler");
        if (m_sampler == nullptr)
            return core::ErrorCode::Unknown;
        bool built = BuildPipelines();
        return built ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Replaces all four pipelines and goes on after a failure, so one broken shader doesn't keep
    // the others from being built. A failed slot is null, which Declare and Draw test for.
    bool AoPass::BuildPipelines()
    {
        bool all = true;
        for (u32 i = 0; i < kPrograms; ++i)
        {
            // Frames in flight may still draw with the pipelines being replaced.
            RetirePipeline(m_device, m_destroyQueue, m_pipelines[i]);
            // The apply pass writes HDR color; the other programs write a single occlusion
            // channel.
            rhi::ColorTargetState target = ColorTarget(i == kApply ? rhi::TextureFormat::RGBA16Float : rhi::TextureFormat::R8Unorm);
            m_pipelines[i] = CreateFullScreenPipeline(m_device, m_shaders, kNames[i], m_pipelineLayouts[i],
                                                      core::Span<const rhi::ColorTargetState>(&target, 1), nullptr, kNames[i]);
            all = all && m_pipelines[i] != nullptr;
        }
        return all;
    }

    // Destroys everything at once, without the destroy queue, so no frame may still be using these
    // objects. Bind groups go before the sampler and layout they were made with.
    void AoPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_bindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_bindGroups.Clear();
        for (RetiredGroup& retired : m_retired)
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
        m_retired.Clear();
        for (rhi::RenderPipeline*& pipeline : m_pipelines)
            if (pipeline != nullptr)
                m_device->DestroyRenderPipeline(&pipeline);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        for (rhi::PipelineLayout*& layout : m_pipelineLayouts)
            if (layout != nullptr)
                m_device->DestroyPipelineLayout(&layout);
        if (m_layout != nullptr)
            m_device->DestroyBindGroupLayout(&m_layout);
    }

    // Ages the replaced bind groups by one step per new frame index and destroys those whose wait
    // is over.
    void AoPass::RetireBindGroups(u32 frameIndex)
    {
        // Several Declare calls in one frame must count as one step, or groups would be destroyed
        // too early. The comparison is signed and 64 bits wide, so a negative m_lastFrame matches
        // no frame index.
        if (static_cast<i64>(frameIndex) == m_lastFrame)
            return;
        m_lastFrame = frameIndex;
        usize kept = 0;
        for (usize i = 0; i < m_retired.Size(); ++i)
        {
            RetiredGroup entry = m_retired[i];
            // A group retired with 4 counts down to 3, 2 and 1, and is destroyed on the fourth new
            // frame.
            if (entry.framesLeft < 2)
            {
                m_device->DestroyBindGroup(&entry.group);
                continue;
            }
            --entry.framesLeft;
            // Survivors are packed to the front in place; kept doesn't pass i, so no unread entry
            // is overwritten.
            m_retired[kept++] = entry;
        }
        m_retired.Resize(kept);
    }

    // The cache has one entry per first view, which also remembers the second view and the key.
    // Null is returned if a view is missing or the group can't be made.
    rhi::BindGroup* AoPass::GetBindGroup(rhi::TextureView* first, rhi::TextureView* second, u64 key)
    {
        if (first == nullptr || second == nullptr)
            return nullptr;
        u64 mapKey = reinterpret_cast<u64>(first);
        CachedGroup* cached = m_bindGroups.Find(mapKey);
        // Comparing the addresses isn't enough, because a new view can be given the address of a
        // destroyed one. The key, built from allocation ids, tells them apart.
        if (cached != nullptr && cached->group != nullptr && cached->second == second && cached->key == key)
            return cached->group;
        if (cached != nullptr && cached->group != nullptr)
        {
            // Earlier frames may still draw with the old group, so it waits in m_retired instead
            // of being destroyed now.
            m_retired.PushBack(RetiredGroup{cached->group, 4});
            // Cleared at once, because the creation below may fail; the entry would then still
            // offer a group that m_retired now owns.
            cached->group = nullptr;
        }
        rhi::TextureView* views[2] = {first, second};
        rhi::BindGroup* group = CreateBindGroup(m_device, m_layout, core::Span<rhi::TextureView* const>(views, 2),
                                                core::Span<rhi::Sampler* const>(&m_sampler, 1), "ao.bindGroup");
        if (group == nullptr)
            return nullptr;
        m_bindGroups.InsertOrAssign(mapKey, CachedGroup{group, second, key});
        return group;
    }

    // Called from the execute callbacks. If the group or pipeline is missing it draws nothing, and
    // as the targets are opened with DontCare their content is then undefined.
    void AoPass::Draw(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource first, RenderGraphResource second,
                      u64 multiplier, Program program, const void* constants, u32 size)
    {
        u64 key = graph.AllocationIdOf(first) ^ (graph.AllocationIdOf(second) * multiplier);
        rhi::BindGroup* group = GetBindGroup(graph.ViewOf(first), graph.ViewOf(second), key);
        if (group == nullptr || m_pipelines[program] == nullptr)
            return;
        pass.setPipeline(m_pipelines[program]);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, size, constants);
        // Three vertices without a vertex buffer: one triangle covering the screen.
        pass.draw(3, 1, 0, 0);
    }

    // Returns the occlusion texture, or an empty resource when mode is 0, the size is zero, or
    // shaders or a pipeline are missing. Mode 1 picks GTAO and any other nonzero mode SSAO.
    RenderGraphResource AoPass::Declare(RenderGraph& graph, const AoDeclare& args)
    {
        if (args.mode == 0 || args.width == 0 || args.height == 0 || m_shaders == nullptr)
            return RenderGraphResource();
        // One sum stands for all four shaders, so a single rising revision is enough to trigger a
        // rebuild.
        u64 sum = 0;
        for (const char* name : {"ao_apply", "ao_blur", "ao_ssao", "ao_gtao"})
            sum += m_shaders->Revision(name);
        if (sum != m_revisionSum)
        {
            BuildPipelines();
            // Stored even if the rebuild failed, so a broken shader isn't built again each frame
            // but on the next revision change.
            m_revisionSum = sum;
        }
        // All four pipelines are required, including the generator that the chosen mode doesn't
        // use.
        for (rhi::RenderPipeline* pipeline : m_pipelines)
            if (pipeline == nullptr)
                return RenderGraphResource();
        RetireBindGroups(args.frameIndex);
        u32 w = args.width, h = args.height;
        const u32 r8 = static_cast<u32>(rhi::TextureFormat::R8Unorm);
        RenderGraphTextureDesc desc(r8, w, h);
        RenderGraphResource raw = graph.CreateTexture("ao.raw", desc);
        RenderGraphResource tmp = graph.CreateTexture("ao.tmp", desc);
        RenderGraphResource result = graph.CreateTexture("ao.ao", desc);

        bool gtao = args.mode == 1;
        GtaoConstants gtaoConstants = MakeGtaoConstants(args);
        SsaoConstants ssaoConstants = MakeSsaoConstants(args);
        RenderGraph* graphPtr = &graph;
        // Copied into locals so that the execute callback can capture them by value; args may be
        // gone when it runs. The graph is held by pointer and must outlive the callback.
        RenderGraphResource depth = args.depth, normal = args.normal;
        graph.AddPass("ao.gen", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // The full-screen triangle writes every texel: nothing to clear (under queries the CPU
            // driver clears a cleared target in full before drawing over it).
            b.SetColorAttachment(0, raw, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.ReadTexture(depth);
            b.ReadTexture(normal);
            b.SetViewport(0, 0, w, h);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, depth, normal, gtao, gtaoConstants, ssaoConstants](rhi::RenderPassEncoder& pass) {
                if (gtao)
                    Draw(pass, *graphPtr, depth, normal, kApplyMultiplier, kGtao, &gtaoConstants, sizeof(gtaoConstants));
                else
                    Draw(pass, *graphPtr, depth, normal, kApplyMultiplier, kSsao, &ssaoConstants, sizeof(ssaoConstants));
            });
        });
        // Debug modes from 2 up show the generator's output, so the blur passes aren't added.
        if (args.debugMode >= 2)
            return raw;
        // The blur is split into a pass along x and one along y. The second reads what the first
        // wrote, so tmp is needed: a pass can't sample the texture it draws to.
        DeclareBlur(graph, raw, depth, tmp, w, h, 1.0f, 0.0f);
        DeclareBlur(graph, tmp, depth, result, w, h, 0.0f, 1.0f);
        return result;
    }

    // The direction (dx, dy) picks the axis, and the texel size turns it into one pixel: at a
    // width of 1920 the x step is 1/1920.
    void AoPass::DeclareBlur(RenderGraph& graph, RenderGraphResource input, RenderGraphResource depth, RenderGraphResource output, u32 width,
                             u32 height, f32 dx, f32 dy)
    {
        AoBlurConstants c;
        c.direction[0] = dx;
        c.direction[1] = dy;
        c.texelSize[0] = 1.0f / static_cast<f32>(width);
        c.texelSize[1] = 1.0f / static_cast<f32>(height);
        RenderGraph* graphPtr = &graph;
        graph.AddPass("ao.blur", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, output, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.ReadTexture(input);
            b.ReadTexture(depth);
            b.SetViewport(0, 0, width, height);
            b.SetNeverCull();
            // The constants are captured by value, since c is a local that is gone when the pass
            // runs.
            b.SetExecute([this, graphPtr, input, depth, c](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, input, depth, kBlurMultiplier, kBlur, &c, sizeof(c));
            });
        });
    }

    // Draws into a new texture because color is sampled at the same time; the caller must go on
    // with the returned one. With a zero size nothing is added and color comes back unchanged.
    RenderGraphResource AoPass::DeclareApply(RenderGraph& graph, RenderGraphResource color, RenderGraphResource ao, u32 width, u32 height,
                                             f32 strength)
    {
        if (width == 0 || height == 0)
            return color;
        RenderGraphTextureDesc desc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), width, height);
        RenderGraphResource applied = graph.CreateTexture("ao.applied", desc);
        AoApplyConstants c;
        c.strength = strength;
        c.deviceFlag = 0.0f;
        RenderGraph* graphPtr = &graph;
        graph.AddPass("ao.apply", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, applied, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.ReadTexture(color);
            b.ReadTexture(ao);
            b.SetViewport(0, 0, width, height);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, color, ao, c](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, color, ao, kApplyMultiplier, kApply, &c, sizeof(c));
            });
        });
        return applied;
    }
} // namespace render::post
