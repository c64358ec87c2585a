/*
 * Makes a bloom texture by drawing a color texture down a chain of ever smaller levels and then
 * adding each level back onto the next larger one. Declare sizes the chain and adds its passes
 * through AddStep; their callbacks run Execute, which picks the pipeline and a cached bind group.
 * The result is the first level, at half the input size. Init must succeed before that, because it
 * makes the layouts and sampler. Pipelines and bind groups that get replaced go through the
 * destroy queue helpers.
 */
#include "Render/Passes/BloomPass.h"

#include "Render/Passes/PostHelpers.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

namespace render::post
{
    namespace
    {
        constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
    } // namespace

    // Counts levels for as long as the last one is larger than 8 on both sides. 1920x1080 starts
    // at 960x540 and stops at 15x8, the seventh level, if the limit allows that many. The result
    // is at least 1, even for 0 levels, and stays within kMaxLevels, which sizes the arrays in
    // Declare.
    u32 BloomLevelCount(u32 width, u32 height, u32 levels)
    {
        u32 n = 1;
        if (levels >= 1)
        {
            u32 limit = levels < BloomPass::kMaxLevels ? levels : BloomPass::kMaxLevels;
            u32 w = width / 2, h = height / 2;
            while (n < limit && w > 8 && h > 8)
            {
                ++n;
                w /= 2;
                h /= 2;
            }
        }
        return n;
    }

    BloomPass::BloomPass(const RenderObjectArgs& args) : BloomPass(args.device, args.shaders) {}

    BloomPass::BloomPass(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_bindGroups(core::DefaultAllocator())
    {
    }

    BloomPass::~BloomPass() { Release(); }

    // Reports success only if both pipelines exist. What was made before a failure stays in the
    // members for Release.
    core::ErrorCode BloomPass::Init()
    {
        if (!CreateLayouts(m_device, 1, 1, sizeof(BloomConstants), "bloom.layout", &m_layout, &m_pipelineLayout))
            return core::ErrorCode::Unknown;
        m_sampler = CreateClampSampler(m_device, rhi::FilterMode::Linear, "bloom.sampler");
        if (m_sampler == nullptr)
            return core::ErrorCode::Unknown;
        RebuildPipelines();
        // With the sum at 0, the first Declare builds the pipelines again if the shader revisions
        // add up to anything else.
        m_revisionSum = 0;
        return m_down != nullptr && m_up != nullptr ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Destroys at once, not through the queue, so the GPU must be done with these objects. Bind
    // groups go before the layout and sampler they were made with.
    void BloomPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_bindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_bindGroups.Clear();
        if (m_down != nullptr)
            m_device->DestroyRenderPipeline(&m_down);
        if (m_up != nullptr)
            m_device->DestroyRenderPipeline(&m_up);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    void BloomPass::RebuildPipelines()
    {
        // Frames in flight may still draw with the old pipelines.
        RetirePipeline(m_device, m_destroyQueue, m_down);
        RetirePipeline(m_device, m_destroyQueue, m_up);
        rhi::ColorTargetState plain = ColorTarget(rhi::TextureFormat::RGBA16Float);
        // The up pipeline blends additively, so it adds to what a level already holds. With the
        // plain target it would overwrite the result of the down pass.
        rhi::ColorTargetState additive = ColorTarget(rhi::TextureFormat::RGBA16Float, true);
        m_down = CreateFullScreenPipeline(m_device, m_shaders, "bloom_ds", m_pipelineLayout,
                                          core::Span<const rhi::ColorTargetState>(&plain, 1), nullptr, "bloom_ds");
        m_up = CreateFullScreenPipeline(m_device, m_shaders, "bloom_us", m_pipelineLayout,
                                        core::Span<const rhi::ColorTargetState>(&additive, 1), nullptr, "bloom_us");
    }

    // Returns an empty resource if a side is 3 or less, or if shaders or a pipeline are missing.
    // Otherwise it adds n down passes and n - 1 up passes.
    RenderGraphResource BloomPass::Declare(RenderGraph& graph, RenderGraphResource color, u32 width, u32 height, f32 threshold, f32 knee,
                                           u32 levels)
    {
        if (width <= 3 || height <= 3 || m_shaders == nullptr)
            return RenderGraphResource();
        u64 sum = m_shaders->Revision("bloom_us") + m_shaders->Revision("bloom_ds");
        if (sum != m_revisionSum)
        {
            // A failed rebuild is tried again only after the next change of a revision.
            RebuildPipelines();
            m_revisionSum = sum;
        }
        if (m_down == nullptr || m_up == nullptr)
            return RenderGraphResource();

        // The level sizes below must be halved the same way as in BloomLevelCount, since n was
        // chosen from them.
        u32 n = BloomLevelCount(width, height, levels);
        RenderGraphResource mips[kMaxLevels];
        u32 widths[kMaxLevels], heights[kMaxLevels];
        u32 w = width, h = height;
        for (u32 k = 0; k < n; ++k)
        {
            w = w / 2 > 0 ? w / 2 : 1;
            h = h / 2 > 0 ? h / 2 : 1;
            widths[k] = w;
            heights[k] = h;
            RenderGraphTextureDesc desc(kHdr, w, h);
            mips[k] = graph.CreateTexture("bloom.mip", desc);
        }
        for (u32 k = 0; k < n; ++k)
        {
            BloomConstants c;
            // The texel size is that of the texture being sampled, not of the target. For a width
            // of 1920 the first step uses 1/1920 and the second 1/960.
            u32 sw = k == 0 ? width : widths[k - 1];
            u32 sh = k == 0 ? height : heights[k - 1];
            c.texelSize[0] = 1.0f / static_cast<f32>(sw);
            c.texelSize[1] = 1.0f / static_cast<f32>(sh);
            c.threshold = threshold;
            c.knee = knee;
            // Marks the step that reads the input color; later steps read levels that have already
            // been through it.
            c.firstPass = k == 0 ? 1u : 0u;
            AddStep(graph, true, k == 0 ? color : mips[k - 1], mips[k], widths[k], heights[k], c);
        }
        // Runs from small to large, so a level has received all smaller ones before it is added to
        // the next. With 3 levels, level 2 goes onto 1, then 1 onto 0. The index is signed so that
        // it can fall below 0; a single level gives -1 and no up pass.
        for (i32 k = static_cast<i32>(n) - 2; k >= 0; --k)
        {
            BloomConstants c;
            c.texelSize[0] = 1.0f / static_cast<f32>(widths[k + 1]);
            c.texelSize[1] = 1.0f / static_cast<f32>(heights[k + 1]);
            // Fixed values: the caller's threshold and knee reach the down passes alone.
            c.threshold = 1.0f;
            c.knee = 0.5f;
            AddStep(graph, false, mips[k + 1], mips[k], widths[k], heights[k], c);
        }
        return mips[0];
    }

    // Adds one pass that samples source and draws to target. An up pass loads its target, because
    // the down result in it is what the draw adds to.
    void BloomPass::AddStep(RenderGraph& graph, bool down, RenderGraphResource source, RenderGraphResource target, u32 width, u32 height,
                            const BloomConstants& constants)
    {
        RenderGraph* graphPtr = &graph;
        graph.AddPass(down ? "bloom.down" : "bloom.up", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // A down pass's draw covers its whole level with blending off, so the level is not
            // cleared first: on the CPU driver that clear costs about as much as drawing a small
            // level. Only a pass whose bind group could not be made leaves its level undefined.
            if (down)
                b.SetColorAttachment(0, target, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            else
                b.SetColorAttachment(0, target, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.ReadTexture(source);
            b.SetViewport(0, 0, width, height);
            b.SetNeverCull();
            // The constants are copied into the callback, as the caller's object is a loop local
            // that is gone by the time the pass runs.
            b.SetExecute([this, graphPtr, down, source, constants](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, down, source, constants);
            });
        });
    }

    // Does nothing if the bind group or pipeline is missing. A skipped up pass leaves its level
    // with the down result, so the chain goes on without the smaller levels.
    void BloomPass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, bool down, RenderGraphResource source,
                            const BloomConstants& constants)
    {
        rhi::BindGroup* group = GetBindGroup(graph.ViewOf(source), graph.AllocationIdOf(source));
        rhi::RenderPipeline* pipeline = down ? m_down : m_up;
        if (group == nullptr || pipeline == nullptr)
            return;
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(BloomConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }

    // Caches one group per view address. The identity, an allocation id, guards against a new view
    // that was given the address of an old one.
    rhi::BindGroup* BloomPass::GetBindGroup(rhi::TextureView* view, u64 identity)
    {
        if (view == nullptr)
            return nullptr;
        u64 key = reinterpret_cast<u64>(view);
        CachedGroup* cached = m_bindGroups.Find(key);
        if (cached != nullptr && cached->group != nullptr && cached->identity == identity)
            return cached->group;
        if (cached != nullptr && cached->group != nullptr)
            // A frame in flight may still sample through the old group.
            RetireBindGroup(m_device, m_destroyQueue, cached->group);
        rhi::BindGroup* group = CreateBindGroup(m_device, m_layout, core::Span<rhi::TextureView* const>(&view, 1),
                                                core::Span<rhi::Sampler* const>(&m_sampler, 1), "bloom.bindGroup");
        if (group == nullptr)
        {
            // The old group has been handed over for retirement, so its entry must go; a later
            // lookup could otherwise return it.
            if (cached != nullptr)
                m_bindGroups.Erase(key);
            return nullptr;
        }
        // May move entries inside the map, so cached must not be used after this line.
        m_bindGroups.InsertOrAssign(key, CachedGroup{group, identity});
        return group;
    }
} // namespace render::post
