/*
 * Records the compiled passes into a command encoder in m_order. Around each enabled pass, Execute
 * opens the profiler scopes and debug label, lets m_states switch the resources, runs the callback
 * through the function for its pass type, and then closes everything again. A pass function
 * returns false when it recorded nothing, which decides whether once-only work may count it. After
 * the last pass that work is settled, the resources get their final transitions, and temporary
 * views and transients are handed to the release list or the pool.
 */
#include "Render/Graph/RenderGraph.h"

#include "Core/Containers/Hash.h"
#include "Core/Profiler/Profiler.h"
#include "Rhi/Interfaces.h"

#include <new>

namespace render
{
    // Compiles on demand, so callers may skip Compile. A pass that cannot be recorded is left out
    // without failing the call; the only error comes from compilation.
    core::ErrorCode RenderGraph::Execute(rhi::CommandEncoder* encoder)
    {
        if (!m_compiled && Compile() != core::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        if (encoder == nullptr)
        {
            // No pass has been recorded, so work waiting on its passes must leave the Trying state
            // here too, or it would stay there.
            SettleOnceWork();
            // Nothing will be recorded, so the transients go back now; otherwise the next BeginFrame
            // would drop their records with the textures still attached.
            ReleaseTransients();
            return core::ErrorCode::Ok;
        }
        core::Span<RenderGraphResourceRecord* const> resources = m_resources.AsSpan();
        m_states.BeginFrame(resources);
        core::Profiler& profiler = core::Profiler::Get();
        // Read once, so all passes of this call agree on whether they are profiled.
        const bool armed = profiler.IsArmed();
        GpuPassProfiler* gpu = GpuProfilerFor(encoder);

        // Maps each resource index to the position in m_order of the last pass using it, or -1.
        // These are sorted positions, unlike the declaration indices in the records: a resource
        // used at positions 0 and 3 holds 3.
        m_lastUse.Clear();
        m_lastUse.Resize(m_resources.Size(), -1);
        for (usize i = 0; i < m_order.Size(); ++i)
        {
            const RenderGraphPass* pass = m_passes[static_cast<usize>(m_order[i])];
            if (pass->culled)
                continue;
            for (const RenderGraphUsage& usage : pass->usages)
                if (usage.resource.index != 0xFFFFFFFFu && usage.resource.index < m_lastUse.Size())
                    m_lastUse[usage.resource.index] = static_cast<i32>(i);
        }

        for (usize j = 0; j < m_order.Size(); ++j)
        {
            RenderGraphPass& pass = *m_passes[static_cast<usize>(m_order[j])];
            // The enabled callback is asked at record time, after the last uses were worked out.
            // If the last user is switched off, no FinalTransition happens inside the loop, and
            // the resource is left to the FinalTransitions call after it.
            if (pass.culled || (pass.enabled && !pass.enabled()))
                continue;
            bool began = false;
            if (armed)
            {
                u32 id = ScopeIdFor(core::StringView(pass.name));
                // BeginScope may decline, so its result is kept and EndScope is called only for a
                // scope that was really opened.
                began = profiler.BeginScope(id);
                if (gpu != nullptr)
                    gpu->BeginPass(encoder, id, pass.type == RenderGraphPassType::Raster && pass.bundleExecute);
            }
            encoder->beginDebugLabel(core::StringView(pass.name), 0, 0, 0, 1);
            m_states.EnterPass(pass, resources, encoder);
            // The encoder's counter runs on across passes, so only the difference counts: 7 before
            // and 9 after means two draws of this pass were left out and its once-only work is not
            // credited.
            const u64 leftOutBefore = pass.completes.IsEmpty() ? 0 : encoder->leftOutDraws();
            bool recorded = false;
            switch (pass.type)
            {
            case RenderGraphPassType::Raster: recorded = ExecuteRasterPass(pass, encoder); break;
            case RenderGraphPassType::Compute: recorded = ExecuteComputePass(pass, encoder); break;
            case RenderGraphPassType::Encoder: recorded = ExecuteEncoderPass(pass, encoder); break;
            default: break;
            }
            // Once-only work counts the pass only when every draw of it reached the command buffer.
            if (recorded && !pass.completes.IsEmpty() && encoder->leftOutDraws() == leftOutBefore)
                for (OnceWork* work : pass.completes)
                    ++work->m_recorded;
            m_states.LeavePass(pass, resources, encoder);
            // A resource goes to its final state right after its last user, once LeavePass is
            // through. Resetting the entry to -1 keeps a pass that lists the same resource twice
            // from doing the transition twice.
            for (const RenderGraphUsage& usage : pass.usages)
            {
                u32 index = usage.resource.index;
                if (index == 0xFFFFFFFFu || index >= m_lastUse.Size() || m_lastUse[index] != static_cast<i32>(j))
                    continue;
                m_states.FinalTransition(index, resources, encoder);
                m_lastUse[index] = -1;
            }
            encoder->endDebugLabel();
            if (gpu != nullptr)
                gpu->EndPass(encoder);
            if (began)
                profiler.EndScope();
        }

        // Must follow the loop, because the recorded counts are complete only after the last pass.
        SettleOnceWork();
        if (gpu != nullptr)
            gpu->EndFrame(encoder);
        m_states.FinalTransitions(resources, encoder);
        m_states.EndFrame(resources);
        // The commands just recorded still refer to these views, so they are queued for later
        // destruction rather than destroyed now.
        core::Array<ReleaseEntry>& list = ReleaseListOfFrame();
        for (rhi::TextureView* view : m_frameViews)
            list.PushBack({nullptr, view, nullptr, nullptr});
        m_frameViews.Clear();
        // Comes last because it nulls the texture, view and buffer pointers in the same records
        // that m_states works on above.
        ReleaseTransients();
        return core::ErrorCode::Ok;
    }

    void RenderGraph::SettleOnceWork()
    {
        for (RenderGraphPass* pass : m_passes)
            for (OnceWork* work : pass->completes)
                if (work->m_state == OnceWork::State::Trying && work->m_graph == this && work->m_frame == m_frameSerial)
                    work->m_state = work->m_recorded == work->m_declared ? OnceWork::State::Done : OnceWork::State::ToDo;
    }

    // Creates the GPU profiler the first time it is needed while the CPU profiler is armed, then
    // reuses it. Null means this frame is not timed on the GPU, and callers must cope with that.
    GpuPassProfiler* RenderGraph::GpuProfilerFor(rhi::CommandEncoder* encoder)
    {
        if (m_gpuProfiler == nullptr)
        {
            if (m_gpuProfilerFailed || m_device == nullptr || !core::Profiler::Get().IsArmed())
                return nullptr;
            // Failing to get memory does not set the failed flag, so a later frame tries again.
            void* memory = m_allocator->Allocate(sizeof(GpuPassProfiler), alignof(GpuPassProfiler));
            if (memory == nullptr)
                return nullptr;
            // Built with placement new in allocator memory, so a failed Init has to run the
            // destructor by hand before the memory is freed.
            auto* created = new (memory) GpuPassProfiler(m_allocator);
            if (created->Init(m_device, static_cast<u32>(m_releaseLists.Size())) != core::ErrorCode::Ok)
            {
                // Not retried: a device without timestamps or with failing query sets stays untimed.
                created->~GpuPassProfiler();
                m_allocator->Free(memory);
                m_gpuProfilerFailed = true;
                return nullptr;
            }
            m_gpuProfiler = created;
        }
        // The profiler was set up with as many frame slots as there are release lists, and the
        // slot is picked by the same modulo as in ReleaseListOfFrame.
        return m_gpuProfiler->BeginFrame(encoder, m_frameIndex % static_cast<u32>(m_releaseLists.Size())) ? m_gpuProfiler : nullptr;
    }

    // Makes a new view on each call, for attachments that target part of a texture. The graph
    // keeps ownership through m_frameViews, and Execute passes the view to the release list, so
    // callers must not destroy it.
    rhi::TextureView* RenderGraph::SubresourceViewOf(RenderGraphResource handle, const SubresourceRange& range)
    {
        rhi::Texture* texture = TextureOf(handle);
        if (m_device == nullptr || texture == nullptr)
            return nullptr;
        rhi::TextureViewDesc desc;
        desc.dimension = range.layerCount > 1 ? rhi::TextureViewDimension::View2DArray : rhi::TextureViewDimension::View2D;
        desc.baseMipLevel = range.baseMip;
        // A count of 0 becomes 1 here, instead of running to the end of the resource as in the
        // compile step: base 2, count 0 gives a view of mip 2 alone.
        desc.mipLevelCount = range.mipCount != 0 ? range.mipCount : 1;
        desc.baseArrayLayer = range.baseLayer;
        desc.arrayLayerCount = range.layerCount != 0 ? range.layerCount : 1;
        rhi::TextureView* view = nullptr;
        if (m_device->CreateTextureView(texture, desc, &view) != core::ErrorCode::Ok || view == nullptr)
            return nullptr;
        m_frameViews.PushBack(view);
        return view;
    }

    // Takes the size from the first attachment that has one, colour before depth. If colour 0 has
    // no known size and colour 1 is 1280x720, the result is 1280x720. The outputs are written only
    // when it returns true.
    bool RenderGraph::RenderArea(const RenderGraphPass& pass, u32* width, u32* height) const
    {
        auto sizeOf = [&](RenderGraphResource handle) {
            RenderGraphResourceRecord* record = ResourceAt(handle.index);
            // The declared size is preferred. A record without one, such as an imported view,
            // falls back to the texture behind the view.
            if (record != nullptr && record->desc.width != 0 && record->desc.height != 0)
            {
                *width = record->desc.width;
                *height = record->desc.height;
                return true;
            }
            rhi::TextureView* view = ViewOf(handle);
            if (view != nullptr && view->texture != nullptr && view->texture->desc.width != 0 &&
                view->texture->desc.height != 0)
            {
                *width = view->texture->desc.width;
                *height = view->texture->desc.height;
                return true;
            }
            return false;
        };
        for (const RenderGraphColorAttachment& attachment : pass.colorAttachments)
            if (sizeOf(attachment.texture))
                return true;
        return pass.depth.present && sizeOf(pass.depth.texture);
    }

    // Checks all attachments before anything is recorded, so a pass with a missing view neither
    // runs its callbacks nor begins a render pass. True means the pass was begun and ended, even
    // if it drew nothing.
    bool RenderGraph::ExecuteRasterPass(RenderGraphPass& pass, rhi::CommandEncoder* encoder)
    {
        if (!pass.execute && !pass.bundleExecute)
            return false;
        for (const RenderGraphColorAttachment& attachment : pass.colorAttachments)
            if (ViewOf(attachment.texture) == nullptr)
                return false;
        if (pass.depth.present && ViewOf(pass.depth.texture) == nullptr)
            return false;
        core::Array<rhi::RenderBundle*> bundles;
        // Bundles are recorded before the render pass begins, so they are ready when
        // executeBundles needs them.
        if (pass.bundleExecute)
            pass.bundleExecute(*encoder, bundles);
        rhi::RenderPassDesc desc;
        for (const RenderGraphColorAttachment& attachment : pass.colorAttachments)
        {
            // Keeps the writes inside the fixed-size attachment array of the desc.
            if (desc.colorAttachmentCount == rhi::kMaxColorAttachments)
                break;
            rhi::TextureView* view = ViewOf(attachment.texture);
            // A partial range needs its own view, since the default one shows only mip 0 of layer
            // 0. If it cannot be created, the default view stays in use.
            if (!attachment.range.IsWhole())
                if (rhi::TextureView* sub = SubresourceViewOf(attachment.texture, attachment.range))
                    view = sub;
            rhi::ColorAttachment& out = desc.colorAttachments[desc.colorAttachmentCount++];
            out.view = view;
            out.resolveTarget = attachment.resolveTarget.IsValid() ? ViewOf(attachment.resolveTarget) : nullptr;
            out.loadOp = attachment.loadOp;
            out.storeOp = attachment.storeOp;
            for (int i = 0; i < 4; ++i)
                out.clearColor[i] = attachment.clearColor[i];
        }
        if (pass.depth.present)
        {
            rhi::TextureView* view = ViewOf(pass.depth.texture);
            if (!pass.depth.range.IsWhole())
                if (rhi::TextureView* sub = SubresourceViewOf(pass.depth.texture, pass.depth.range))
                    view = sub;
            desc.hasDepthStencil = true;
            desc.depthView = view;
            desc.depthLoadOp = pass.depth.depthLoadOp;
            desc.depthStoreOp = pass.depth.depthStoreOp;
            desc.clearDepth = pass.depth.clearDepth;
            desc.depthReadOnly = pass.depth.readOnly;
            desc.stencilLoadOp = pass.depth.stencilLoadOp;
            desc.stencilStoreOp = pass.depth.stencilStoreOp;
            desc.clearStencil = pass.depth.clearStencil;
            desc.stencilReadOnly = false;
        }
        // Has to match the branch below: a pass begun for bundles executes bundles, while any
        // other pass records directly into its encoder.
        desc.contents = pass.bundleExecute ? 1 : 0;
        desc.label = core::StringView(pass.name);
        rhi::RenderPassEncoder* rp = encoder->beginRenderPass(desc);
        if (rp == nullptr)
            return false;
        u32 x = 0, y = 0, width = 0, height = 0;
        // An explicit viewport wins over the attachment size. If neither gives a size, width and
        // height stay 0 and the viewport and scissor are not set.
        if (pass.hasViewport)
        {
            x = pass.viewportX;
            y = pass.viewportY;
            width = pass.viewportWidth;
            height = pass.viewportHeight;
        }
        else if (!RenderArea(pass, &width, &height))
        {
            width = 0;
            height = 0;
        }
        // A pass of bundles takes the bundles' own viewports: Vulkan refuses state commands in a
        // pass begun for secondary command buffers.
        if (width != 0 && height != 0 && !pass.bundleExecute)
        {
            rp->setViewport(static_cast<f32>(x), static_cast<f32>(y), static_cast<f32>(width), static_cast<f32>(height), 0.0f, 1.0f);
            rp->setScissor(static_cast<i32>(x), static_cast<i32>(y), width, height);
        }
        // With an empty bundle list the pass is still begun and ended, so the load and store
        // operations of its attachments take effect.
        if (pass.bundleExecute)
        {
            if (!bundles.IsEmpty())
                rp->executeBundles(core::Span<rhi::RenderBundle* const>(bundles.Data(), bundles.Size()));
        }
        else
            pass.execute(*rp);
        rp->End();
        return true;
    }

    // Compute passes have no attachments to check, so only a missing callback or a refused pass
    // encoder stops them.
    bool RenderGraph::ExecuteComputePass(RenderGraphPass& pass, rhi::CommandEncoder* encoder)
    {
        if (!pass.computeExecute)
            return false;
        rhi::ComputePassDesc desc;
        desc.label = core::StringView(pass.name);
        rhi::ComputePassEncoder* cp = encoder->beginComputePass(desc);
        if (cp == nullptr)
            return false;
        pass.computeExecute(*cp);
        cp->End();
        return true;
    }

    // The callback gets the command encoder itself with no pass open, which suits copies and
    // callbacks that begin their own passes.
    bool RenderGraph::ExecuteEncoderPass(RenderGraphPass& pass, rhi::CommandEncoder* encoder)
    {
        if (!pass.encoderExecute)
            return false;
        pass.encoderExecute(*encoder);
        return true;
    }

    // Caches profiler ids by name hash, so a name is normally registered just once and later
    // frames only do a lookup.
    u32 RenderGraph::ScopeIdFor(core::StringView name)
    {
        u64 hash = m_scopeHash != nullptr ? m_scopeHash(name) : core::HashFnv1a(name.Data(), name.Size());
        core::Profiler& profiler = core::Profiler::Get();
        // Two names can share a hash, so the stored id is checked against the real name. On a
        // mismatch the name is registered and takes over the entry, which costs a repeated
        // registration but never returns the other name's id.
        if (const u32* id = m_scopeIds.Find(hash))
            if (profiler.ScopeName(*id) == name)
                return *id;
        u32 id = profiler.RegisterScopeName(name);
        m_scopeIds.InsertOrAssign(hash, id);
        return id;
    }
} // namespace render
