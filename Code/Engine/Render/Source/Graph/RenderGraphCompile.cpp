/*
 * Turns the declared passes into an executable order and gives the transient resources their
 * device objects. Compile runs the steps in a fixed sequence: usage is counted, unneeded passes
 * are culled, dependencies are derived from overlapping reads and writes, the surviving passes are
 * sorted into m_order, and only then are textures and buffers created or taken from the pool. The
 * steps talk to each other through the resource records and the culled flag and dependency list of
 * each pass. At the end of a frame the transients go back to the pool or onto a per-frame release
 * list, which DestroyReleased empties later.
 */
#include "Render/Graph/RenderGraph.h"

#include "Core/Log.h"
#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        // Both ranges are half-open, so neighbours do not overlap: mips [0, 2) and [2, 4) give
        // false, [0, 3) and [2, 4) give true.
        bool Overlap(u64 a0, u64 a1, u64 b0, u64 b1) { return a0 < b1 && b0 < a1; }
        // Exclusive end of a range. A count of 0 means "up to the end of the resource", so base 1,
        // count 0 of 4 mips ends at 4. The sum is 64-bit so that a large base plus count cannot
        // wrap round.
        u64 End(u32 base, u32 count, u32 extent) { return count == 0 ? extent : u64(base) + count; }

        // A depth-only view needs a depth aspect: the combined depth-stencil formats have one, Stencil8 has not.
        bool WantsDepthOnlyView(rhi::TextureFormat format)
        {
            return format == rhi::TextureFormat::Depth24PlusStencil8 || format == rhi::TextureFormat::Depth32FloatStencil8;
        }

        // The record's default view (mip 0 of layer 0), or its depth-only twin labelled "RGDepthOnlyView".
        bool CreateFirstMipView(rhi::Device* device, rhi::Texture* texture, bool depthOnly, rhi::TextureView** out)
        {
            rhi::TextureViewDesc desc;
            desc.dimension = rhi::TextureViewDimension::View2D;
            desc.mipLevelCount = 1;
            desc.arrayLayerCount = 1;
            if (depthOnly)
            {
                desc.aspect = rhi::TextureAspect::DepthOnly;
                desc.label = "RGDepthOnlyView";
            }
            *out = nullptr;
            // A result of Ok without a view also counts as failure. The out pointer is null
            // whenever this returns false, which lets AllocateTransients ignore the result and
            // rely on the pointer.
            if (device->CreateTextureView(texture, desc, out) != core::ErrorCode::Ok || *out == nullptr)
            {
                *out = nullptr;
                return false;
            }
            return true;
        }
    } // namespace

    // Buffers and unknown indices count as a single mip and layer, so the range code can treat
    // them like a texture with one subresource.
    void RenderGraph::Extent(u32 index, u32* mips, u32* layers) const
    {
        *mips = 1;
        *layers = 1;
        RenderGraphResourceRecord* record = ResourceAt(index);
        if (record == nullptr || record->kind == RenderGraphResourceKind::Buffer)
            return;
        // An attached texture has the last word on its size. During Compile a transient usually
        // has none yet, because allocation is the final step, and the declared desc is used
        // instead.
        if (record->texture != nullptr)
        {
            *mips = record->texture->desc.mipLevels;
            *layers = record->texture->desc.arrayLayers;
            return;
        }
        *mips = record->desc.mipLevels;
        *layers = record->desc.arrayLayers;
    }

    // Two ranges overlap only if they meet in both mips and layers. With 4 mips, base 1 count 0 is
    // [1, 4) and base 3 count 1 is [3, 4), so they share mip 3; they still do not overlap if one
    // covers layer 0 and the other layer 1.
    bool RenderGraph::RangesOverlap(u32 index, const SubresourceRange& a, const SubresourceRange& b) const
    {
        // A whole range meets anything on the same resource, so the extent need not be looked up.
        // Callers compare the resource handles themselves before asking.
        if (a.IsWhole() || b.IsWhole())
            return true;
        u32 mips, layers;
        Extent(index, &mips, &layers);
        return Overlap(a.baseMip, End(a.baseMip, a.mipCount, mips), b.baseMip, End(b.baseMip, b.mipCount, mips)) &&
               Overlap(a.baseLayer, End(a.baseLayer, a.layerCount, layers), b.baseLayer,
                       End(b.baseLayer, b.layerCount, layers));
    }

    // The order of the steps matters: dependencies are built for kept passes only, so culling must
    // come first, and the sort needs the finished dependency lists. If the sort fails, nothing has
    // been allocated and m_compiled is not set.
    core::ErrorCode RenderGraph::Compile()
    {
        // An empty graph succeeds without setting m_compiled, so Execute will call Compile again,
        // which is cheap.
        if (m_passes.IsEmpty())
            return core::ErrorCode::Ok;
        GatherUsageStatistics();
        CullPasses();
        BuildDependencies();
        if (!SortPasses())
            return core::ErrorCode::Unknown;
        AllocateTransients();
        m_compiled = true;
        return core::ErrorCode::Ok;
    }

    // Runs before culling, so the counts include passes that are culled afterwards. Pass numbers
    // here are declaration indices, not positions in m_order; Execute works out its own last uses
    // for the sorted order.
    void RenderGraph::GatherUsageStatistics()
    {
        for (usize p = 0; p < m_passes.Size(); ++p)
        {
            i32 i = static_cast<i32>(p);
            for (const RenderGraphUsage& usage : m_passes[p]->usages)
            {
                RenderGraphResourceRecord* record = ResourceAt(usage.resource.index);
                if (record == nullptr)
                    continue;
                record->useCount += 1;
                // A negative firstUse means "not used yet". Passes are visited in ascending order,
                // so the first one to touch the record normally sets it for good.
                if (record->firstUse < 0 || record->firstUse > i)
                    record->firstUse = i;
                if (i > record->lastUse)
                    record->lastUse = i;
                if (AccessWrites(usage.access))
                    record->lastWriter = i;
                if (AccessReads(usage.access))
                    record->lastReader = i;
            }
        }
    }

    // Starts with every pass culled unless it has side effects or writes a resource with a
    // requested final state, then walks back from those roots to the passes that feed them. A pass
    // whose output nobody kept reads stays culled.
    void RenderGraph::CullPasses()
    {
        const usize count = m_passes.Size();
        core::Array<core::Array<RenderGraphUsage>> reads(m_allocator);
        core::Array<core::Array<RenderGraphUsage>> writes(m_allocator);
        core::Array<u32> work(m_allocator);
        for (usize p = 0; p < count; ++p)
        {
            RenderGraphPass* pass = m_passes[p];
            // One array per pass is added even if it stays empty, so that reads[p] and writes[p]
            // line up with m_passes[p].
            reads.EmplaceBack(m_allocator);
            writes.EmplaceBack(m_allocator);
            pass->CollectReads(reads[p]);
            pass->CollectWrites(writes[p]);
            pass->culled = !pass->HasSideEffects();
            if (pass->culled)
            {
                // A final state means the contents are wanted after the graph has run, so writing
                // such a resource is reason enough to keep the pass.
                for (const RenderGraphUsage& w : writes[p])
                {
                    RenderGraphResourceRecord* record = ResourceAt(w.resource.index);
                    if (record != nullptr && record->finalState.has_value())
                    {
                        pass->culled = false;
                        break;
                    }
                }
            }
            if (!pass->culled)
                work.PushBack(static_cast<u32>(p));
        }
        // Keeping a pass keeps every writer of what it reads, transitively: a worklist reaches the
        // same fixed point as sweeping all passes until nothing changes, without the repeated sweeps.
        while (!work.IsEmpty())
        {
            u32 p = work.Back();
            work.PopBack();
            for (const RenderGraphUsage& r : reads[p])
            {
                if (!r.resource.IsValid())
                    continue;
                // Looks at all passes, not just those before the reader. Passes already kept are
                // skipped, and a pass is queued only when its flag flips, so it enters the
                // worklist at most once and the loop must end.
                for (usize k = count; k-- > 0;)
                {
                    RenderGraphPass* writer = m_passes[k];
                    if (!writer->culled)
                        continue;
                    for (const RenderGraphUsage& x : writes[k])
                    {
                        if (x.resource == r.resource && RangesOverlap(r.resource.index, r.range, x.range))
                        {
                            writer->culled = false;
                            work.PushBack(static_cast<u32>(k));
                            break;
                        }
                    }
                }
            }
        }
    }

    // Adds an edge from each kept pass to the earlier kept passes it must follow: the writers
    // whose data it reads, and the readers and writers of what it overwrites. The edges added here
    // point to lower indices, so they cannot form a cycle among themselves.
    void RenderGraph::BuildDependencies()
    {
        const usize count = m_passes.Size();
        core::Array<core::Array<RenderGraphUsage>> reads(m_allocator);
        core::Array<core::Array<RenderGraphUsage>> writes(m_allocator);
        for (usize p = 0; p < count; ++p)
        {
            // Culled passes get empty arrays, which keeps the indices aligned with m_passes.
            reads.EmplaceBack(m_allocator);
            writes.EmplaceBack(m_allocator);
            if (m_passes[p]->culled)
                continue;
            m_passes[p]->CollectReads(reads[p]);
            m_passes[p]->CollectWrites(writes[p]);
        }
        core::Array<u8> flags(m_allocator);
        for (usize j = 0; j < count; ++j)
        {
            RenderGraphPass* pass = m_passes[j];
            if (pass->culled)
                continue;
            for (const RenderGraphUsage& r : reads[j])
            {
                if (r.resource.index == 0xFFFFFFFFu || r.resource.index >= m_resources.Size())
                    continue;
                u32 mips, layers;
                Extent(r.resource.index, &mips, &layers);
                // Resolves a count of 0 to the rest of the resource: base 1 of 4 mips gives 3. The
                // fallback of 1 for a base beyond the end avoids an unsigned subtraction that
                // would wrap to a huge size.
                u32 mipCount = r.range.mipCount != 0 ? r.range.mipCount : (r.range.baseMip < mips ? mips - r.range.baseMip : 1);
                u32 layerCount = r.range.layerCount != 0 ? r.range.layerCount
                                                         : (r.range.baseLayer < layers ? layers - r.range.baseLayer : 1);
                // One flag for each mip and layer read, set while its latest writer is still
                // unknown. Walking backwards, the nearest writer claims a flag first. Say pass 5
                // reads mips 0 to 3, pass 3 wrote mips 0 and 1, pass 2 wrote mip 0 and pass 1
                // wrote everything: pass 3 clears two flags, pass 2 none, pass 1 the last two, so
                // pass 5 depends on 3 and 1.
                flags.Clear();
                flags.Resize(static_cast<usize>(mipCount) * layerCount, u8(1));
                usize remaining = flags.Size();
                for (usize k = j; k-- > 0 && remaining > 0;)
                {
                    if (m_passes[k]->culled)
                        continue;
                    // Set only if this pass supplies something still outstanding. A writer whose
                    // data was fully replaced before the read gets no direct edge.
                    bool cleared = false;
                    for (const RenderGraphUsage& x : writes[k])
                    {
                        if (!(x.resource == r.resource))
                            continue;
                        u64 xm1 = End(x.range.baseMip, x.range.mipCount, mips);
                        u64 xl1 = End(x.range.baseLayer, x.range.layerCount, layers);
                        for (u32 m = 0; m < mipCount; ++m)
                            for (u32 l = 0; l < layerCount; ++l)
                            {
                                u8& flag = flags[static_cast<usize>(m) * layerCount + l];
                                if (flag == 0)
                                    continue;
                                u64 mip = u64(r.range.baseMip) + m;
                                u64 layer = u64(r.range.baseLayer) + l;
                                // Flags are counted from the start of the read range, so the base
                                // is added back before comparing with the writer's absolute range.
                                if (x.range.IsWhole() ||
                                    (mip >= x.range.baseMip && mip < xm1 && layer >= x.range.baseLayer && layer < xl1))
                                {
                                    flag = 0;
                                    --remaining;
                                    cleared = true;
                                }
                            }
                    }
                    if (cleared)
                        pass->AddDependency(static_cast<u32>(k));
                }
            }
            // Overwriting needs edges too: an earlier reader must see the old contents, and an
            // earlier writer must not land on top of the new ones.
            for (const RenderGraphUsage& w : writes[j])
            {
                if (!w.resource.IsValid())
                    continue;
                // Walks back over readers until it meets an overlapping writer. If pass 4 writes
                // what passes 2 and 3 read and pass 1 wrote, it gets edges to 3, 2 and 1 and stops
                // there.
                for (usize k = j; k-- > 0;)
                {
                    if (m_passes[k]->culled)
                        continue;
                    bool a = false, b = false;
                    for (const RenderGraphUsage& x : writes[k])
                        if (x.resource == w.resource && RangesOverlap(w.resource.index, w.range, x.range))
                            a = true;
                    for (const RenderGraphUsage& x : reads[k])
                        if (x.resource == w.resource && RangesOverlap(w.resource.index, w.range, x.range))
                            b = true;
                    if (a || b)
                        pass->AddDependency(static_cast<u32>(k));
                    if (a)
                        break;
                }
            }
        }
    }

    // Topological sort: passes with no open dependencies enter a queue, and each pass taken from
    // it releases its successors. With pass 2 depending on pass 0 and pass 1 free, the queue
    // starts as 0, 1 and the order becomes 0, 1, 2.
    bool RenderGraph::SortPasses()
    {
        m_order.Clear();
        const usize count = m_passes.Size();
        core::Array<u32> inDegree(m_allocator);
        inDegree.Resize(count, 0u);
        core::Array<core::Array<u32>> successors(m_allocator);
        for (usize p = 0; p < count; ++p)
            successors.EmplaceBack(m_allocator);
        usize kept = 0;
        for (usize j = 0; j < count; ++j)
        {
            if (m_passes[j]->culled)
                continue;
            ++kept;
            for (u32 d : m_passes[j]->dependencies)
            {
                if (d >= count)
                    continue;
                // The edge is stored and counted once per list entry, so a dependency listed twice
                // is also subtracted twice and the count still reaches zero.
                successors[d].PushBack(static_cast<u32>(j));
                inDegree[j] += 1;
            }
        }
        core::Array<u32> queue(m_allocator);
        for (usize j = 0; j < count; ++j)
            if (!m_passes[j]->culled && inDegree[j] == 0)
                queue.PushBack(static_cast<u32>(j));
        // The queue grows while it is read, so its size must be checked afresh on each turn.
        // Entries are never removed; head merely moves past them.
        for (usize head = 0; head < queue.Size(); ++head)
        {
            u32 p = queue[head];
            m_passes[p]->orderPosition = static_cast<i32>(m_order.Size());
            m_order.PushBack(static_cast<i32>(p));
            for (u32 s : successors[p])
                if (--inDegree[s] == 0)
                    queue.PushBack(s);
        }
        // Passes on a cycle, or waiting for a culled pass, never reach an in-degree of zero and
        // are missing from m_order, so the two counts differ and Compile fails.
        return kept == m_order.Size();
    }

    // --- transients ---

    bool RenderGraph::CreateTransientTexture(RenderGraphResourceRecord& record)
    {
        rhi::TextureDesc desc = record.desc.ToTextureDesc(core::StringView(record.name));
        rhi::TextureFormat format = desc.format;
        // Added on top of the declared usage, so that a later pass can sample the result and
        // CreateFirstMipView has an attachable texture to work on.
        desc.usage |= rhi::TextureUsage::Sampled;
        // Stencil8 has no depth aspect but is still a depth-stencil attachment, never a colour target.
        if (rhi::IsDepthFormat(format) || format == rhi::TextureFormat::Stencil8)
            desc.usage |= rhi::TextureUsage::DepthStencil;
        else
            desc.usage |= rhi::TextureUsage::RenderTarget;
        rhi::Texture* texture = nullptr;
        if (m_device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return false;
        // From here on each failure must undo what was already created, views before their
        // texture. The record is filled in only once everything exists, so it never holds half a
        // set.
        rhi::TextureView* view = nullptr;
        if (!CreateFirstMipView(m_device, texture, false, &view))
        {
            m_device->DestroyTexture(&texture);
            return false;
        }
        rhi::TextureView* depthOnly = nullptr;
        if (WantsDepthOnlyView(format) && !CreateFirstMipView(m_device, texture, true, &depthOnly))
        {
            m_device->DestroyTextureView(&view);
            m_device->DestroyTexture(&texture);
            return false;
        }
        record.texture = texture;
        record.view = view;
        record.depthOnlyView = depthOnly;
        record.state = 0;
        return true;
    }

    // Gives each used transient its device object. One failed allocation does not stop the others
    // or fail Compile; a raster pass that finds no view for an attachment is skipped by Execute.
    void RenderGraph::AllocateTransients()
    {
        if (m_device == nullptr)
            return;
        u32 attempts = 0, failures = 0, poolHits = 0;
        core::WideString failedName(m_allocator);
        u32 failedWidth = 0, failedHeight = 0;
        for (RenderGraphResourceRecord* record : m_resources)
        {
            // Imported resources belong to someone else, and a record with no declared use needs
            // no memory.
            if (record == nullptr || record->origin != RenderGraphResourceOrigin::Transient || record->useCount == 0)
                continue;
            if (record->kind == RenderGraphResourceKind::Texture)
            {
                // The key is the plain desc, without the usage bits CreateTransientTexture adds.
                // ReleaseTransients builds it the same way, so a texture goes back under the key
                // it is looked up by.
                rhi::TextureDesc key = record->desc.ToTextureDesc(core::StringView(record->name));
                rhi::TextureFormat format = key.format;
                if (m_pool != nullptr && m_pool->Acquire(key, &record->texture, &record->view, &record->allocationId))
                {
                    poolHits += 1;
                    // The pool hands over a texture with one view, so the depth-only view is made
                    // anew on each hit. If that fails, the pointer is simply null.
                    if (WantsDepthOnlyView(format))
                        CreateFirstMipView(m_device, record->texture, true, &record->depthOnlyView);
                    continue;
                }
                attempts += 1;
                if (!CreateTransientTexture(*record))
                {
                    failures += 1;
                    // Only the first failure is described in detail; the summary after the loop
                    // covers the rest in a single warning.
                    if (failedName.Size() == 0)
                    {
                        failedName = core::WideString(core::StringView(record->name), m_allocator);
                        failedWidth = record->desc.width;
                        failedHeight = record->desc.height;
                    }
                }
                m_allocationSerial += 1;
                record->allocationId = m_allocationSerial;
            }
            else
            {
                rhi::BufferDesc desc;
                desc.size = record->bufferDesc.size;
                desc.usage = record->bufferDesc.usage;
                desc.memory = rhi::MemoryUsage::GpuOnly;
                desc.label = core::StringView(record->name);
                rhi::Buffer* buffer = nullptr;
                if (m_device->CreateBuffer(desc, &buffer) == core::ErrorCode::Ok && buffer != nullptr)
                {
                    record->buffer = buffer;
                    record->state = 0;
                }
            }
        }
        if (failures > 0)
            core::Log(core::LogLevel::Warning, "RenderGraph", "transient alloc FAILED {}/{} (poolHit={}); first fail '{}' {}x{}",
                      failures, attempts, poolHits, core::StringView(failedName), failedWidth, failedHeight);
    }

    // The slot depends on the frame index: with 2 lists, frames 5 and 7 both use slot 1. At least
    // one list must exist, or the modulo divides by zero.
    core::Array<ReleaseEntry>& RenderGraph::ReleaseListOfFrame()
    {
        return m_releaseLists[m_frameIndex % m_releaseLists.Size()];
    }

    // Detaches the objects from the transient records. Pointers are nulled as they are handed on,
    // so a second call finds nothing left to release.
    void RenderGraph::ReleaseTransients()
    {
        core::Array<ReleaseEntry>& list = ReleaseListOfFrame();
        for (RenderGraphResourceRecord* record : m_resources)
        {
            if (record == nullptr || record->origin != RenderGraphResourceOrigin::Transient)
                continue;
            if (record->kind == RenderGraphResourceKind::Texture && record->texture != nullptr)
            {
                // Pooled textures keep their first view and can be acquired again. Without a pool,
                // or without a view, the texture goes to the release list for deferred
                // destruction.
                if (m_pool != nullptr && record->view != nullptr)
                {
                    m_pool->Release(record->desc.ToTextureDesc(core::StringView(record->name)), record->texture,
                                    record->view, record->allocationId);
                    // The pool does not take the depth-only view, so it is destroyed through the
                    // list while its texture lives on.
                    if (record->depthOnlyView != nullptr)
                        list.PushBack({nullptr, record->depthOnlyView, nullptr, nullptr});
                }
                else
                    list.PushBack({record->texture, record->view, record->depthOnlyView, nullptr});
                record->texture = nullptr;
                record->view = nullptr;
                record->depthOnlyView = nullptr;
            }
            else if (record->kind == RenderGraphResourceKind::Buffer && record->buffer != nullptr)
            {
                list.PushBack({nullptr, nullptr, nullptr, record->buffer});
                record->buffer = nullptr;
            }
        }
    }

    void RenderGraph::DestroyList(core::Array<ReleaseEntry>& list)
    {
        if (m_device != nullptr)
        {
            for (ReleaseEntry& entry : list)
            {
                // Views go before the texture they were created from. Null members are normal,
                // since an entry may carry just a buffer or a single view.
                if (entry.secondView != nullptr)
                    m_device->DestroyTextureView(&entry.secondView);
                if (entry.view != nullptr)
                    m_device->DestroyTextureView(&entry.view);
                if (entry.texture != nullptr)
                    m_device->DestroyTexture(&entry.texture);
                if (entry.buffer != nullptr)
                    m_device->DestroyBuffer(&entry.buffer);
            }
        }
        list.Clear();
    }

    // Call this only when the GPU has finished the frames that used this slot, and before the slot
    // is filled again; the entries are destroyed at once.
    void RenderGraph::DestroyReleased(u32 frameIndex)
    {
        DestroyList(m_releaseLists[frameIndex % m_releaseLists.Size()]);
    }
} // namespace render
