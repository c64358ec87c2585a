/*
 * Measures the scene's exposure into a 1x1 texture and adapts it over time from the previous
 * result. Each history slot owns two such textures that swap roles at every declaration: one is
 * read as the previous value while the other is drawn. DeclareMeasure imports both into the graph,
 * works out the constants and adds the pass; Execute later binds the scene and the previous value
 * and draws. A history counts as usable only if it is marked valid and its last measure really
 * ran, which its fill tracks.
 */
#include "Render/Passes/ExposurePass.h"

#include "Render/Passes/PostHelpers.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

namespace render::post
{
    namespace
    {
        constexpr const char* kProgram = "exposure_measure";
        constexpr u32 kShaderRead = rhi::ResourceState::ShaderRead;
    } // namespace

    ExposurePass::ExposurePass(const RenderObjectArgs& args) : ExposurePass(args.device, args.shaders, args.framesInFlight) {}

    // Zero frames in flight count as one, since the bind slot is found by a modulus.
    ExposurePass::ExposurePass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight)
    {
    }

    ExposurePass::~ExposurePass() { Release(); }

    core::ErrorCode ExposurePass::Init()
    {
        // Two textures and one sampler: Execute binds the scene first, the previous value second.
        if (!CreateLayouts(m_device, 2, 1, sizeof(ExposureConstants), "exposure.layout", &m_layout, &m_pipelineLayout))
            return core::ErrorCode::Unknown;
        m_sampler = CreateClampSampler(m_device, rhi::FilterMode::Linear, "exposure.sampler");
        return m_sampler != nullptr ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Destroys everything at once, so the GPU must be done with it. Bind groups go first, because
    // they refer to the history views and the sampler.
    void ExposurePass::Release()
    {
        if (m_device == nullptr)
            return;
        for (BindGroupSlot& slot : m_bindGroups)
        {
            if (slot.group != nullptr)
                m_device->DestroyBindGroup(&slot.group);
            slot = BindGroupSlot();
        }
        for (ExposureHistory& history : m_history)
            DropHistory(history);
        if (m_pipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_pipeline);
        m_revision = 0;
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    // Makes the slot's next measure ignore the old value, as after a camera cut. The textures are
    // kept; an index out of range is ignored here, whereas DeclareMeasure wraps it.
    void ExposurePass::InvalidateHistory(u32 slot)
    {
        if (slot < kHistorySlots)
            m_history[slot].valid = false;
    }

    // Returns the measuring pipeline and rebuilds it when the shader's revision has changed. Null
    // makes DeclareMeasure skip the frame.
    rhi::RenderPipeline* ExposurePass::GetPipeline()
    {
        if (m_shaders == nullptr || m_pipelineLayout == nullptr)
            return nullptr;
        u64 revision = m_shaders->Revision(kProgram);
        if (m_pipeline != nullptr && m_revision == revision)
            return m_pipeline;
        // Checked before anything is retired, so the old pipeline stays held while the shader is
        // unavailable.
        if (m_shaders->GetShaderModule(kProgram, 0, 0) == nullptr || m_shaders->GetShaderModule(kProgram, 1, 0) == nullptr)
            return nullptr;
        // Frames in flight may still draw with the pipeline being replaced.
        RetirePipeline(m_device, m_destroyQueue, m_pipeline);
        // Must match the format of the history textures made in EnsureHistory.
        rhi::ColorTargetState target = ColorTarget(rhi::TextureFormat::R16Float);
        m_pipeline = CreateFullScreenPipeline(m_device, m_shaders, kProgram, m_pipelineLayout,
                                              core::Span<const rhi::ColorTargetState>(&target, 1), nullptr, "exposure.measure");
        // Recorded only on success, so a failed build is tried again at the next call.
        if (m_pipeline != nullptr)
            m_revision = revision;
        return m_pipeline;
    }

    // Destroys both textures, each after its view, without waiting for frames in flight. The
    // generation is kept, so that a pair made later does not repeat the identities of this one.
    void ExposurePass::DropHistory(ExposureHistory& history)
    {
        for (u32 i = 0; i < 2; ++i)
        {
            if (history.views[i] != nullptr)
                m_device->DestroyTextureView(&history.views[i]);
            if (history.textures[i] != nullptr)
                m_device->DestroyTexture(&history.textures[i]);
            history.states[i] = 0;
        }
        history.valid = false;
    }

    bool ExposurePass::EnsureHistory(ExposureHistory& history)
    {
        // One texture stands for the pair, as a failure below drops both.
        if (history.textures[0] != nullptr)
            return true;
        for (u32 i = 0; i < 2; ++i)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::R16Float, 1, 1, 1, "exposure.adapted");
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = rhi::TextureFormat::R16Float;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            if (m_device->CreateTexture(desc, &history.textures[i]) != core::ErrorCode::Ok || history.textures[i] == nullptr ||
                m_device->CreateTextureView(history.textures[i], viewDesc, &history.views[i]) != core::ErrorCode::Ok ||
                history.views[i] == nullptr)
            {
                DropHistory(history);
                return false;
            }
        }
        history.states[0] = history.states[1] = 0;
        // Steps by two because an identity is the generation plus the texture's index. A pair at
        // generation 4 has identities 4 and 5; the next pair made in this slot gets 6 and 7.
        history.generation += 2;
        history.current = 0;
        history.valid = false;
        return true;
    }

    RenderGraphResource ExposurePass::Declare(RenderGraph& graph, const ExposureDeclare& args)
    {
        return DeclareMeasure(graph, args.color, args.historySlot, args.frameIndex, args.viewportScale, args.viewportOffset, args.timeStep,
                              args.speed, args.sceneId)
            .handle;
    }

    // Declares one measure and returns the texture it will fill. If the pipeline or the textures
    // can't be had, the result is left at its defaults and the history does not advance.
    ExposureResult ExposurePass::DeclareMeasure(RenderGraph& graph, RenderGraphResource color, u32 slot, u32 frameCounter,
                                                core::Float2 uvScale, core::Float2 uvOffset, f32 frameTime, f32 speed, u64 owner)
    {
        ExposureResult result;
        rhi::RenderPipeline* pipeline = GetPipeline();
        if (pipeline == nullptr)
            return result;
        // Indices wrap at eight: slot 9 uses history 1.
        ExposureHistory& history = m_history[slot & 7];
        if (!EnsureHistory(history))
            return result;
        // A slot taken over by another owner must not adapt from the former owner's exposure.
        if (history.owner != owner)
        {
            history.valid = false;
            history.owner = owner;
        }
        // Flips 0 and 1. If current is 0, this measure reads texture 1 and draws texture 0; the
        // swap at the end makes the next one read 0 and draw 1.
        u32 previous = history.current ^ 1u;
        u32 current = history.current;
        RenderGraphResource prevHandle = graph.ImportTexture("exposure.prev", history.textures[previous], history.views[previous],
                                                             std::optional<u32>(kShaderRead), std::optional<u32>(history.states[previous]));
        // The import is given the state the texture was in and the one to leave it in; the latter
        // is remembered here as the starting state of the next import.
        history.states[previous] = kShaderRead;
        RenderGraphResource curHandle = graph.ImportTexture("exposure.cur", history.textures[current], history.views[current],
                                                            std::optional<u32>(kShaderRead), std::optional<u32>(history.states[current]));
        history.states[current] = kShaderRead;

        ExposureConstants constants;
        constants.uvScale[0] = uvScale.x;
        constants.uvScale[1] = uvScale.y;
        constants.uvOffset[0] = uvOffset.x;
        constants.uvOffset[1] = uvOffset.y;
        // NaN fails both comparisons and counts as 0 too.
        f32 time = frameTime > 0.0f ? frameTime : 0.0f;
        f32 rate = speed > 0.0f ? speed : 0.0f;
        // The step grows with both time and speed: 0.02 s at speed 3 gives 0.06. A zero or
        // negative input gives 0.
        constants.adaptation = time * rate;
        // An adapted value whose last measure was left out (or never executed) is no value to adapt from.
        constants.historyValid = history.valid && history.fill.Done() ? 1.0f : 0.0f;
        // One bind group for each frame in flight and history slot. With 3 frames in flight, frame
        // 7 and slot 2 give 7 % 3 + 2 * 3 = 7.
        u32 bindSlot = frameCounter % m_framesInFlight + (slot & 7) * m_framesInFlight;
        m_lastConstants = constants;
        m_lastBindGroupSlot = bindSlot;

        rhi::TextureView* previousView = history.views[previous];
        RenderGraph* graphPtr = &graph;
        // Has to follow the Done test above, which asks about the previous measure, while this
        // starts tracking the new one.
        history.fill.Begin(graph);
        graph.AddPass("exposure.measure", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            b.SetColorAttachment(0, curHandle, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(color);
            b.ReadTexture(prevHandle);
            b.SetViewport(0, 0, 1, 1);
            // The next frame reads this texture through its own import, which this graph can't
            // see, so the pass must run even if nothing here reads it.
            b.SetNeverCull();
            b.Completes(history.fill);
            b.SetExecute([this, graphPtr, color, previousView, pipeline, constants, bindSlot](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, color, previousView, pipeline, constants, bindSlot);
            });
        });
        // Swaps the roles for the next call. The local `current` still names the texture drawn
        // now, and the result below relies on that.
        history.current = previous;
        history.valid = true;
        result.handle = curHandle;
        result.view = history.views[current];
        result.identity = history.generation + current;
        return result;
    }

    // Records the draw, rebuilding the slot's bind group if any of its inputs changed. It returns
    // without drawing when the slot is out of range or a view is missing.
    void ExposurePass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource color, rhi::TextureView* previous,
                               rhi::RenderPipeline* pipeline, const ExposureConstants& constants, u32 slot)
    {
        rhi::TextureView* scene = graph.ViewOf(color);
        u64 identity = graph.AllocationIdOf(color);
        if (slot >= kBindGroupSlots || scene == nullptr || previous == nullptr)
            return;
        BindGroupSlot& entry = m_bindGroups[slot];
        // The previous view alternates between two textures. Measured once a frame with 2 frames
        // in flight, a slot meets the same one each time and can keep its group; with 3 it meets
        // the other one and rebuilds. The allocation id catches a scene texture replaced behind an
        // equal view pointer.
        if (entry.group == nullptr || entry.scene != scene || entry.previous != previous || entry.identity != identity)
        {
            // The slot repeats only every framesInFlight frames: the frame that used it is done.
            if (entry.group != nullptr)
                m_device->DestroyBindGroup(&entry.group);
            rhi::TextureView* views[2] = {scene, previous};
            entry.group = CreateBindGroup(m_device, m_layout, core::Span<rhi::TextureView* const>(views, 2),
                                          core::Span<rhi::Sampler* const>(&m_sampler, 1), "exposure.bindGroup");
            if (entry.group == nullptr)
            {
                entry = BindGroupSlot();
                return;
            }
            entry.scene = scene;
            entry.previous = previous;
            entry.identity = identity;
        }
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, entry.group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(ExposureConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }
} // namespace render::post
