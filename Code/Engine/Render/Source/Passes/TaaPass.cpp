/*
 * Adds a full-screen pass to the render graph that combines the current color, velocity and depth
 * with the result kept from an earlier frame. Init creates the layouts, samplers and pipeline.
 * Declare then picks the read and write side of a history slot's texture pair and registers a
 * callback that reaches Execute when the graph runs. The callback carries its own copies of the
 * chosen view, pipeline and constants, since Declare swaps the pair before it runs. When Declare
 * cannot set up the pass it returns the input color, so callers can use its result either way.
 */
#include "Render/Passes/TaaPass.h"

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render::post
{
    namespace
    {
        constexpr const char* kProgram = "taa";
    } // namespace

    TaaPass::TaaPass(const RenderObjectArgs& args) : TaaPass(args.device, args.shaders) {}

    TaaPass::TaaPass(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_bindGroups(core::DefaultAllocator())
    {
    }

    TaaPass::~TaaPass() { Release(); }

    // A failure part-way leaves the objects made so far in the members, where the destructor frees
    // them through Release.
    core::ErrorCode TaaPass::Init()
    {
        // The depth (texture 3) is read unfiltered.
        if (!CreateLayouts(m_device, 4, 2, sizeof(TaaConstants), "taa.layout", &m_layout, &m_pipelineLayout, 1u << 3))
            return core::ErrorCode::Unknown;
        m_point = CreateClampSampler(m_device, rhi::FilterMode::Nearest, nullptr);
        m_linear = CreateClampSampler(m_device, rhi::FilterMode::Linear, nullptr);
        if (m_point == nullptr || m_linear == nullptr || m_shaders == nullptr)
            return core::ErrorCode::Unknown;
        // Target 0 is the resolved color and target 1 the copy kept for the next frame, in the
        // order Declare attaches them.
        rhi::ColorTargetState targets[2] = {ColorTarget(rhi::TextureFormat::RGBA16Float), ColorTarget(rhi::TextureFormat::RGBA16Float)};
        m_pipeline = CreateFullScreenPipeline(m_device, m_shaders, kProgram, m_pipelineLayout,
                                              core::Span<const rhi::ColorTargetState>(targets, 2), nullptr, "taa");
        m_revision = m_shaders->Revision(kProgram);
        return m_pipeline != nullptr ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Destroys at once, without the destroy queue, so no submitted frame may still be using these
    // objects. Bind groups go before the views and samplers they refer to.
    void TaaPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_bindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_bindGroups.Clear();
        for (TaaHistory& history : m_history)
            DropHistory(history, false);
        if (m_pipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_pipeline);
        m_revision = 0;
        if (m_point != nullptr)
            m_device->DestroySampler(&m_point);
        if (m_linear != nullptr)
            m_device->DestroySampler(&m_linear);
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    // Keeps the textures and only drops the claim that their contents are usable: the next pass
    // declared on the slot gets historyValid 0. An out-of-range slot is ignored.
    void TaaPass::InvalidateHistory(u32 slot)
    {
        if (slot < kHistorySlots)
            m_history[slot].valid = false;
    }

    // Returns a slot to its empty state. Objects go to the queue if deferred is set and a queue
    // exists, otherwise they are destroyed on the spot. Each view goes before its texture, and the
    // zeroed size makes EnsureHistory create the pair again.
    void TaaPass::DropHistory(TaaHistory& history, bool deferred)
    {
        for (u32 i = 0; i < 2; ++i)
        {
            // A frame in flight may still read the old history.
            if (history.views[i] != nullptr)
            {
                if (deferred && m_destroyQueue != nullptr)
                    m_destroyQueue->PushTextureView(history.views[i]);
                else
                    m_device->DestroyTextureView(&history.views[i]);
                history.views[i] = nullptr;
            }
            if (history.textures[i] != nullptr)
            {
                if (deferred && m_destroyQueue != nullptr)
                    m_destroyQueue->PushTexture(history.textures[i]);
                else
                    m_device->DestroyTexture(&history.textures[i]);
                history.textures[i] = nullptr;
            }
            history.states[i] = 0;
        }
        history.width = history.height = 0;
        history.valid = false;
    }

    bool TaaPass::EnsureHistory(TaaHistory& history, u32 width, u32 height)
    {
        // Checking textures[0] alone is enough, because a failed creation below drops both
        // textures: the pair exists whole or not at all.
        if (history.textures[0] != nullptr && history.width == width && history.height == height)
            return true;
        DropHistory(history, true);
        for (u32 i = 0; i < 2; ++i)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA16Float, width, height, 1, "taa.history");
            rhi::TextureViewDesc viewDesc;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            if (m_device->CreateTexture(desc, &history.textures[i]) != core::ErrorCode::Ok || history.textures[i] == nullptr ||
                m_device->CreateTextureView(history.textures[i], viewDesc, &history.views[i]) != core::ErrorCode::Ok ||
                history.views[i] == nullptr)
            {
                // Also frees the half that did succeed, for instance texture 0 when texture 1
                // fails. The size stays 0, so the next call tries again.
                DropHistory(history, true);
                return false;
            }
        }
        history.states[0] = history.states[1] = 0;
        history.width = width;
        history.height = height;
        history.current = 0;
        history.valid = false;
        return true;
    }

    RenderGraphResource TaaPass::Declare(RenderGraph& graph, const TaaDeclare& args)
    {
        if (args.historySlot >= kHistorySlots || args.width == 0 || args.height == 0 || m_shaders == nullptr)
            return args.color;
        u64 revision = m_shaders->Revision(kProgram);
        if (revision != m_revision)
        {
            // Frames in flight may still draw with the old pipeline.
            RetirePipeline(m_device, m_destroyQueue, m_pipeline);
            rhi::ColorTargetState targets[2] = {ColorTarget(rhi::TextureFormat::RGBA16Float), ColorTarget(rhi::TextureFormat::RGBA16Float)};
            m_pipeline = CreateFullScreenPipeline(m_device, m_shaders, kProgram, m_pipelineLayout,
                                                  core::Span<const rhi::ColorTargetState>(targets, 2), nullptr, "taa");
            // Stored even if creation failed, so a shader that does not build is not retried every
            // frame; the pass is skipped until the revision changes again.
            m_revision = revision;
        }
        if (m_pipeline == nullptr)
            return args.color;
        TaaHistory& history = m_history[args.historySlot];
        if (!EnsureHistory(history, args.width, args.height))
            return args.color;

        RenderGraphTextureDesc desc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), args.width, args.height);
        RenderGraphResource resolved = graph.CreateTexture("taa.resolved", desc);
        // The texture at current is written and the other one read. With current 0, texture 0 is
        // written and 1 read; the swap at the end sets current to 1, so the next frame reads
        // texture 0.
        u32 cur = history.current, prev = cur ^ 1u;
        constexpr u32 kRead = rhi::ResourceState::ShaderRead;
        constexpr u32 kTarget = rhi::ResourceState::RenderTarget;
        RenderGraphResource histPrev = graph.ImportTexture("taa.histPrev", history.textures[prev], history.views[prev],
                                                           std::optional<u32>(kRead), std::optional<u32>(history.states[prev]));
        history.states[prev] = kRead;
        RenderGraphResource histCur = graph.ImportTexture("taa.histCur", history.textures[cur], history.views[cur],
                                                          std::optional<u32>(kTarget), std::optional<u32>(history.states[cur]));
        history.states[cur] = kTarget;

        TaaConstants c;
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        c.blendFactor = args.blendFactor;
        // A history whose last write was left out (or never executed) holds nothing to blend with.
        c.historyValid = history.valid && history.fill.Done() ? 1.0f : 0.0f;
        c.varianceGamma = args.varianceGamma;
        c.tuning = args.extra;
        c.nearPlane = args.nearPlane;
        // A far plane that is not beyond the near plane is replaced: near 0.1 with far 0 gives
        // 1000.
        c.farPlane = args.farPlane > args.nearPlane ? args.farPlane : 1000.0f;
        c.orthographic = args.orthographic ? 1u : 0u;
        m_lastConstants = c;

        // Taken now because history.current flips before the callback runs; looking it up there
        // would pick the wrong side.
        rhi::TextureView* previousView = history.views[prev];
        rhi::RenderPipeline* pipeline = m_pipeline;
        RenderGraph* graphPtr = &graph;
        // Has to come after the Done() test above, which asks about the write declared earlier and
        // not the one starting here.
        history.fill.Begin(graph);
        RenderGraphResource inputs[3] = {args.color, args.velocity, args.depth};
        graph.AddPass("taa", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // The full-screen triangle writes every texel of both targets: nothing to clear. With two
            // targets the CPU driver cannot drop a clear under the draw, so it cost a fill of both.
            b.SetColorAttachment(0, resolved, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.SetColorAttachment(1, histCur, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.ReadTexture(args.color);
            b.ReadTexture(histPrev);
            b.ReadTexture(args.velocity);
            b.ReadDepth(args.depth);
            // histCur is meant for a later frame, a use this graph does not contain, so the pass
            // is exempted from culling.
            b.SetNeverCull();
            b.Completes(history.fill);
            b.SetExecute([this, graphPtr, inputs, previousView, pipeline, c](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, inputs, previousView, pipeline, c);
            });
        });
        history.current = prev;
        history.valid = true;
        return resolved;
    }

    void TaaPass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[3], rhi::TextureView* previous,
                          rhi::RenderPipeline* pipeline, const TaaConstants& constants)
    {
        rhi::TextureView* views[3];
        u64 key[kKeyWords] = {};
        for (u32 i = 0; i < 3; ++i)
        {
            // Input 2 is the depth, read through a depth-only view if the graph has one and
            // through its ordinary view otherwise.
            views[i] = i == 2 ? graph.DepthOnlyViewOf(inputs[i]) : nullptr;
            if (views[i] == nullptr)
                views[i] = graph.ViewOf(inputs[i]);
            if (views[i] == nullptr)
                return;
            key[i] = reinterpret_cast<u64>(views[i]);
            // A view pointer alone could match a different texture whose view landed at a recycled
            // address; the allocation id tells them apart.
            key[3 + i] = graph.AllocationIdOf(inputs[i]);
        }
        if (previous == nullptr)
            return;
        // Keyed by the history view, each side of a slot's pair keeps its own group, so the swap
        // every frame does not force a rebuild.
        u64 mapKey = reinterpret_cast<u64>(previous);
        CachedGroup* cached = m_bindGroups.Find(mapKey);
        rhi::BindGroup* group = nullptr;
        if (cached != nullptr && std::memcmp(cached->key, key, sizeof(key)) == 0)
            group = cached->group;
        else
        {
            if (cached != nullptr)
            {
                // A frame in flight may still sample through the old group.
                rhi::BindGroup* old = cached->group;
                // The group pointer is copied out first because the entry is gone after Erase.
                // Erasing before the new group is made means a failed creation leaves no entry
                // leading to a retired group.
                m_bindGroups.Erase(mapKey);
                RetireBindGroup(m_device, m_destroyQueue, old);
            }
            // The history sits between color and the other inputs, which puts depth at texture 3,
            // the binding Init marked as unfiltered.
            rhi::TextureView* bound[4] = {views[0], previous, views[1], views[2]};
            rhi::Sampler* samplers[2] = {m_point, m_linear};
            group = CreateBindGroup(m_device, m_layout, core::Span<rhi::TextureView* const>(bound, 4),
                                    core::Span<rhi::Sampler* const>(samplers, 2), "taa.bindGroup");
            if (group == nullptr)
                return;
            CachedGroup entry;
            entry.group = group;
            std::memcpy(entry.key, key, sizeof(key));
            m_bindGroups.InsertOrAssign(mapKey, entry);
        }
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(TaaConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }
} // namespace render::post
