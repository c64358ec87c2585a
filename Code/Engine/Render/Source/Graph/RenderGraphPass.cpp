/*
 * Collects what one graph pass touches and how it runs. The builder's setters fill in the pass
 * behind m_pass and return the builder, so calls can be chained. Texture and buffer accesses go
 * through Use into the usage list, which ResourceStateTracker walks to place barriers, while
 * attachments are also kept as records with their load and store ops. CollectReads and
 * CollectWrites later merge both sources into flat lists, so a change to how a setter records an
 * attachment affects the barriers as well as the reported reads and writes.
 */
#include "Render/Graph/RenderGraph.h"

namespace render
{
    RenderGraphPass::RenderGraphPass(core::StringView name_, RenderGraphPassType type_, core::Allocator* allocator)
        : name(name_, allocator), type(type_), usages(allocator), colorAttachments(allocator), dependencies(allocator),
          completes(allocator)
    {
    }

    // Appends to out without clearing it or removing duplicates. A color texture that is loaded
    // and stored appears twice, once through its read-write usage and once through its attachment
    // record.
    void RenderGraphPass::CollectReads(core::Array<RenderGraphUsage>& out) const
    {
        for (const RenderGraphUsage& usage : usages)
            if (AccessReads(usage.access))
                out.PushBack(usage);
        // An attachment loaded but not stored gets no usage from SetColorAttachment, so this loop
        // is what reports that read.
        for (const RenderGraphColorAttachment& attachment : colorAttachments)
            if (attachment.loadOp == rhi::LoadOp::Load)
                out.PushBack({attachment.texture, RenderGraphAccess::ReadTexture, attachment.range});
        // A depth buffer loaded and then discarded is recorded as a plain write usage, so the read
        // has to be derived from the load op here.
        if (depth.present && (depth.depthLoadOp == rhi::LoadOp::Load || depth.readOnly))
            out.PushBack({depth.texture, RenderGraphAccess::DepthAttachmentRead, depth.range});
    }

    void RenderGraphPass::CollectWrites(core::Array<RenderGraphUsage>& out) const
    {
        // Depth attachment usages are left to the depth rule below: a depth buffer whose contents are
        // discarded at the end of the pass is no product of it.
        for (const RenderGraphUsage& usage : usages)
            if (AccessWrites(usage.access) && usage.access != RenderGraphAccess::DepthAttachmentWrite &&
                usage.access != RenderGraphAccess::DepthAttachmentReadWrite)
                out.PushBack(usage);
        // A resolve source is marked Discard and is passed over here; its resolve target is
        // reported by the usage loop above, through the write usage that SetResolveTarget records.
        for (const RenderGraphColorAttachment& attachment : colorAttachments)
            if (attachment.storeOp == rhi::StoreOp::Store)
                out.PushBack({attachment.texture, RenderGraphAccess::ColorAttachmentWrite, attachment.range});
        // The readOnly test is needed because SetDepthAttachmentReadOnly fills in a Store op,
        // which would otherwise make a pass that just tests depth look like a producer of it.
        if (depth.present && depth.depthStoreOp == rhi::StoreOp::Store && !depth.readOnly)
            out.PushBack({depth.texture, RenderGraphAccess::DepthAttachmentWrite, depth.range});
    }

    // Adds the index unless it is already listed. The scan is linear over this pass's own
    // dependencies.
    void RenderGraphPass::AddDependency(u32 index)
    {
        for (u32 existing : dependencies)
            if (existing == index)
                return;
        dependencies.PushBack(index);
    }

    // Appends without merging, so a resource named twice gives two usages. Their order matters:
    // the tracker applies them in sequence, and the last one decides the state in which the pass
    // sees the resource.
    RenderGraphPassBuilder& RenderGraphPassBuilder::Use(RenderGraphResource resource, RenderGraphAccess access,
                                                        SubresourceRange range)
    {
        m_pass->usages.PushBack({resource, access, range});
        return *this;
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::ReadTexture(RenderGraphResource t, SubresourceRange r)
    {
        return Use(t, RenderGraphAccess::ReadTexture, r);
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::ReadBuffer(RenderGraphResource b)
    {
        return Use(b, RenderGraphAccess::ReadBuffer, {});
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::ReadDepth(RenderGraphResource t, SubresourceRange r)
    {
        return Use(t, RenderGraphAccess::ReadDepth, r);
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::CopyFrom(RenderGraphResource r)
    {
        return Use(r, RenderGraphAccess::CopySource, {});
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::CopyTo(RenderGraphResource r)
    {
        return Use(r, RenderGraphAccess::CopyDest, {});
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::WriteStorage(RenderGraphResource t, SubresourceRange r)
    {
        return Use(t, RenderGraphAccess::StorageWrite, r);
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::ReadWriteStorage(RenderGraphResource t, SubresourceRange r)
    {
        return Use(t, RenderGraphAccess::StorageReadWrite, r);
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::SetColorAttachment(u32 index, RenderGraphResource texture,
                                                                       rhi::LoadOp loadOp, rhi::StoreOp storeOp,
                                                                       const f32 (&clearColor)[4], SubresourceRange range)
    {
        // Slots may be set in any order. Setting index 2 on an empty list creates three entries,
        // with 0 and 1 left at their defaults until they are set themselves.
        while (m_pass->colorAttachments.Size() <= index)
            m_pass->colorAttachments.PushBack(RenderGraphColorAttachment());
        RenderGraphColorAttachment& entry = m_pass->colorAttachments[index];
        // Resetting the slot also drops a resolve target set earlier, so SetResolveTarget has to
        // come after SetColorAttachment for the same index.
        entry = RenderGraphColorAttachment();
        entry.texture = texture;
        entry.loadOp = loadOp;
        entry.storeOp = storeOp;
        for (int i = 0; i < 4; ++i)
            entry.clearColor[i] = clearColor[i];
        entry.range = range;
        // Loading makes the pass a reader of the old contents too. The read-write access also
        // makes the tracker emit a barrier when the texture is already in the render target state.
        if (storeOp == rhi::StoreOp::Store)
            Use(texture,
                loadOp == rhi::LoadOp::Load ? RenderGraphAccess::ColorAttachmentReadWrite
                                            : RenderGraphAccess::ColorAttachmentWrite,
                range);
        return *this;
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::SetColorAttachment(u32 index, RenderGraphResource texture,
                                                                       rhi::LoadOp loadOp, rhi::StoreOp storeOp)
    {
        // Opaque black is the clear color when the caller gives none, and the empty range covers
        // the whole texture.
        const f32 black[4] = {0, 0, 0, 1};
        return SetColorAttachment(index, texture, loadOp, storeOp, black, {});
    }

    // Changes the slot's store op to Discard, whatever SetColorAttachment chose before. The range
    // goes into the target's usage alone; the attachment record does not keep it.
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetResolveTarget(u32 index, RenderGraphResource target,
                                                                     SubresourceRange range)
    {
        while (m_pass->colorAttachments.Size() <= index)
            m_pass->colorAttachments.PushBack(RenderGraphColorAttachment());
        m_pass->colorAttachments[index].resolveTarget = target;
        m_pass->colorAttachments[index].storeOp = rhi::StoreOp::Discard;
        return Use(target, RenderGraphAccess::ColorAttachmentWrite, range);
    }

    // Overwrites the whole depth record, so the later of two depth setters wins, yet the usages
    // recorded by both remain in the list.
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetDepthAttachment(RenderGraphResource texture, rhi::LoadOp depthLoadOp,
                                                                       rhi::StoreOp depthStoreOp, f32 clearDepth,
                                                                       SubresourceRange range, rhi::LoadOp stencilLoadOp,
                                                                       rhi::StoreOp stencilStoreOp, u32 clearStencil)
    {
        RenderGraphDepthAttachment& d = m_pass->depth;
        d = {true, texture, depthLoadOp, depthStoreOp, clearDepth, false, stencilLoadOp, stencilStoreOp, clearStencil, range};
        // Both halves are needed for read-write: Load with Discard is recorded as
        // DepthAttachmentWrite, and so is Clear with Store.
        bool readWrite = depthLoadOp == rhi::LoadOp::Load && depthStoreOp == rhi::StoreOp::Store;
        return Use(texture, readWrite ? RenderGraphAccess::DepthAttachmentReadWrite : RenderGraphAccess::DepthAttachmentWrite,
                   range);
    }

    // Load and Store keep the depth contents intact, while the readOnly flag makes CollectReads
    // count the texture and CollectWrites leave it out.
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetDepthAttachmentReadOnly(RenderGraphResource texture,
                                                                               SubresourceRange range)
    {
        m_pass->depth = {true,  texture, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f, true, rhi::LoadOp::DontCare,
                         rhi::StoreOp::Discard, 0, range};
        return Use(texture, RenderGraphAccess::DepthAttachmentRead, range);
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::SetViewport(u32 x, u32 y, u32 width, u32 height)
    {
        m_pass->hasViewport = true;
        m_pass->viewportX = x;
        m_pass->viewportY = y;
        m_pass->viewportWidth = width;
        m_pass->viewportHeight = height;
        return *this;
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::SetSideEffects()
    {
        m_pass->sideEffects = true;
        return *this;
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetNeverCull()
    {
        m_pass->neverCull = true;
        return *this;
    }

    // Releases the old callable before taking the new one, then empties the source explicitly, so
    // the captured state does not linger in the caller's object whatever the move assignment
    // leaves there. Target and source must be different objects, since the first step would wipe
    // both.
    template <class F>
    static void MoveCallable(F& target, F& source)
    {
        target = F();
        target = std::move(source);
        source = F();
    }

    RenderGraphPassBuilder& RenderGraphPassBuilder::SetEnabled(core::Function<bool()>&& c)
    {
        MoveCallable(m_pass->enabled, c);
        return *this;
    }
    // Fills its own slot and leaves the bundle, compute and encoder callbacks as they are; setting
    // one kind does not clear another.
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetExecute(core::Function<void(rhi::RenderPassEncoder&)>&& c)
    {
        MoveCallable(m_pass->execute, c);
        return *this;
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetBundleExecute(
        core::Function<void(rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&)>&& c)
    {
        MoveCallable(m_pass->bundleExecute, c);
        return *this;
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetComputeExecute(core::Function<void(rhi::ComputePassEncoder&)>&& c)
    {
        MoveCallable(m_pass->computeExecute, c);
        return *this;
    }
    RenderGraphPassBuilder& RenderGraphPassBuilder::SetEncoderExecute(core::Function<void(rhi::CommandEncoder&)>&& c)
    {
        MoveCallable(m_pass->encoderExecute, c);
        return *this;
    }
    // Appends the index as given, without the duplicate check of AddDependency, so the same pass
    // can be listed twice.
    RenderGraphPassBuilder& RenderGraphPassBuilder::DependsOn(u32 passIndex)
    {
        m_pass->dependencies.PushBack(passIndex);
        return *this;
    }

    // Stores the address of work, which must therefore outlive the pass's use of it. Declaring the
    // same work twice raises the count by two and adds two entries, so count and list stay in
    // step.
    RenderGraphPassBuilder& RenderGraphPassBuilder::Completes(OnceWork& work)
    {
        ++work.m_declared;
        m_pass->completes.PushBack(&work);
        return *this;
    }
} // namespace render
