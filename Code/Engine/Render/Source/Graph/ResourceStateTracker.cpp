/*
 * Follows the state of the graph's resources through a frame and emits the barriers between
 * passes. BeginFrame seeds the states from records and history, EnterPass and LeavePass bring them
 * up to date around a pass, the final transitions move textures to their requested end state, and
 * EndFrame writes the result back for the next frame. Texture states are keyed by texture pointer,
 * so records that share a texture share its state, while m_resourceStates is keyed by resource
 * index. Barriers gather in two pending lists until Flush hands them to the encoder in one call.
 */
#include "Render/Graph/ResourceStateTracker.h"

#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"

namespace render
{
    // Subresources lie mip by mip within a layer: with 4 mips, mip 1 of layer 2 is index 1 + 2 * 4
    // = 9. The mip must be below mipCount, or the index falls into the next layer. An empty array
    // means the whole texture is in uniformState.
    u32 TextureSubresourceStates::StateAt(u32 mip, u32 layer) const
    {
        usize index = static_cast<usize>(mip) + static_cast<usize>(layer) * mipCount;
        return !perSubresource.IsEmpty() && index < perSubresource.Size() ? perSubresource[index] : uniformState;
    }

    void TextureSubresourceStates::SetAll(u32 state)
    {
        uniformState = state;
        perSubresource.Clear();
    }

    // Returns to the compact uniform form once the values agree, which lets the next whole-texture
    // transition use a single barrier instead of one per subresource.
    void TextureSubresourceStates::Collapse()
    {
        if (perSubresource.IsEmpty())
            return;
        for (u32 value : perSubresource)
            if (value != perSubresource[0])
                return;
        // SetAll takes the state by value, so the element is read before the array holding it is
        // cleared.
        SetAll(perSubresource[0]);
    }

    void TextureSubresourceStates::SetRange(const SubresourceRange& range, u32 state)
    {
        // A count of 0 means up to the last mip, and an end past the texture is cut back: base 1
        // with count 9 on 4 mips ends at 4. Layers follow the same rule.
        u32 mipEnd = range.mipCount == 0 ? mipCount : (range.baseMip + range.mipCount < mipCount ? range.baseMip + range.mipCount : mipCount);
        u32 layerEnd = range.layerCount == 0 ? layerCount
                                             : (range.baseLayer + range.layerCount < layerCount ? range.baseLayer + range.layerCount : layerCount);
        // A range that spans the texture replaces the old states outright, so no array is needed
        // even if one existed.
        if (range.baseMip == 0 && range.baseLayer == 0 && mipEnd == mipCount && layerEnd == layerCount)
        {
            SetAll(state);
            return;
        }
        // The array is created when a part first departs from the uniform state. It is filled with
        // the old state so that subresources outside the range keep theirs.
        if (perSubresource.IsEmpty())
        {
            if (state == uniformState)
                return;
            perSubresource.Resize(static_cast<usize>(mipCount) * layerCount, uniformState);
        }
        for (u32 l = range.baseLayer; l < layerEnd; ++l)
            for (u32 m = range.baseMip; m < mipEnd; ++m)
                perSubresource[m + static_cast<usize>(l) * mipCount] = state;
        Collapse();
    }

    // Takes the saved states only if their number fits this texture: 4 mips and 6 layers need
    // exactly 24. Any other size belongs to a different shape, and the whole texture gets the
    // fallback. mipCount and layerCount must be set before the call.
    void TextureSubresourceStates::Load(core::Span<const u32> saved, u32 fallback)
    {
        if (saved.Size() == static_cast<usize>(mipCount) * layerCount)
        {
            perSubresource.Clear();
            for (u32 value : saved)
                perSubresource.PushBack(value);
            Collapse();
            return;
        }
        SetAll(fallback);
    }

    ResourceStateTracker::~ResourceStateTracker() { Clear(); }

    // The map holds raw pointers that the tracker owns, so the states are deleted before the map
    // forgets them.
    void ResourceStateTracker::Clear()
    {
        m_resourceStates.Clear();
        for (auto& entry : m_textureStates)
            delete entry.value;
        m_textureStates.Clear();
    }

    // Answers for mip 0 of layer 0, even when other subresources differ. An untracked texture
    // gives 0, the same value as a tracked one with no known state.
    u32 ResourceStateTracker::TextureState(rhi::Texture* texture) const
    {
        TextureSubresourceStates* const* found = m_textureStates.Find(texture);
        return found == nullptr ? 0 : (*found)->StateAt(0, 0);
    }

    // Discards what the last frame tracked, so anything to be carried over must have reached the
    // records or their history through EndFrame.
    void ResourceStateTracker::BeginFrame(Resources resources)
    {
        Clear();
        for (usize i = 0; i < resources.Size(); ++i)
        {
            RenderGraphResourceRecord* record = resources[i];
            if (record == nullptr)
                continue;
            // Persistent resources resume from their history and imported ones from the state on
            // the record. Other origins, and a history marked unknown, start at 0.
            u32 initial = 0;
            if (record->origin == RenderGraphResourceOrigin::Persistent)
                initial = record->history == nullptr ? 0 : (record->history->stateUnknown ? 0 : record->history->state);
            else if (record->origin == RenderGraphResourceOrigin::Imported)
                initial = record->state;
            m_resourceStates.InsertOrAssign(static_cast<i32>(i), initial);
            if (record->kind != RenderGraphResourceKind::Texture || record->texture == nullptr)
                continue;
            rhi::Texture* texture = record->texture;
            // Another record already brought in this texture. A known state from this record
            // overrides the shared one; a 0 says nothing, so the record takes over the shared
            // state instead, unless that one is split by subresource.
            if (TextureSubresourceStates** existing = m_textureStates.Find(texture))
            {
                if (initial != 0)
                    (*existing)->SetAll(initial);
                else if ((*existing)->perSubresource.IsEmpty() && (*existing)->uniformState != 0)
                    m_resourceStates.InsertOrAssign(static_cast<i32>(i), (*existing)->uniformState);
                continue;
            }
            auto* states = new TextureSubresourceStates();
            // A count of 0 in the description is treated as 1, so there is at least one
            // subresource to track.
            states->mipCount = texture->desc.mipLevels > 0 ? texture->desc.mipLevels : 1;
            states->layerCount = texture->desc.arrayLayers > 0 ? texture->desc.arrayLayers : 1;
            states->uniformState = initial;
            // A split left by the last frame is restored here, or the first barriers would name a
            // wrong before state for some mips or layers.
            if (record->history != nullptr && !record->history->stateUnknown &&
                !record->history->subresourceStates.IsEmpty())
                states->Load(record->history->subresourceStates.AsSpan(), initial);
            m_textureStates.Insert(texture, states);
        }
    }

    // Queues barriers but does not update the states, since it needs the old ones as the before
    // values. The caller must record the new state afterwards. With force set, a barrier is queued
    // even if the state stays the same.
    void ResourceStateTracker::TransitionTexture(TextureSubresourceStates& states, rhi::Texture* texture,
                                                 const SubresourceRange& range, u32 state, bool force)
    {
        if (states.perSubresource.IsEmpty())
        {
            u32 old = states.uniformState;
            if (old == state && !force)
                return;
            rhi::TextureBarrier barrier;
            barrier.texture = texture;
            barrier.before = old;
            barrier.after = state;
            // The barrier uses an all-ones count for everything from the base on, where the
            // graph's range uses 0, so the counts are translated.
            if (range.IsWhole())
            {
                barrier.baseMip = 0;
                barrier.mipCount = ~u32(0);
                barrier.baseLayer = 0;
                barrier.layerCount = ~u32(0);
            }
            else
            {
                barrier.baseMip = range.baseMip;
                barrier.mipCount = range.mipCount == 0 ? ~u32(0) : range.mipCount;
                barrier.baseLayer = range.baseLayer;
                barrier.layerCount = range.layerCount == 0 ? ~u32(0) : range.layerCount;
            }
            m_pendingTextureBarriers.PushBack(barrier);
            return;
        }
        // The sum is taken in 64 bits so it cannot wrap: base 1 with count 0xFFFFFFFF gives
        // 0x100000000, which exceeds the mip count and falls back to the last mip.
        u64 mipEnd = range.mipCount != 0 && u64(range.baseMip) + range.mipCount <= states.mipCount
                         ? u64(range.baseMip) + range.mipCount : states.mipCount;
        u64 layerEnd = range.layerCount != 0 && u64(range.baseLayer) + range.layerCount <= states.layerCount
                           ? u64(range.baseLayer) + range.layerCount : states.layerCount;
        // Subresources of a split texture can have different before states, so each gets its own
        // barrier. With mips 0 and 1 in ShaderRead and 2 in RenderTarget, going to ShaderRead
        // queues a barrier for mip 2 alone.
        for (u32 l = range.baseLayer; l < layerEnd; ++l)
            for (u32 m = range.baseMip; m < mipEnd; ++m)
            {
                u32 old = states.StateAt(m, l);
                if (old == state && !force)
                    continue;
                rhi::TextureBarrier barrier;
                barrier.texture = texture;
                barrier.before = old;
                barrier.after = state;
                barrier.baseMip = m;
                barrier.mipCount = 1;
                barrier.baseLayer = l;
                barrier.layerCount = 1;
                m_pendingTextureBarriers.PushBack(barrier);
            }
    }

    // The encoder is not touched when nothing is pending. The description holds spans into the
    // pending lists, so they may be cleared only after the barrier call.
    void ResourceStateTracker::Flush(rhi::CommandEncoder* encoder)
    {
        if (!m_pendingTextureBarriers.IsEmpty() || !m_pendingBufferBarriers.IsEmpty())
        {
            rhi::BarrierDesc desc;
            desc.buffers = m_pendingBufferBarriers.AsSpan();
            desc.textures = m_pendingTextureBarriers.AsSpan();
            encoder->barrier(desc);
        }
        m_pendingTextureBarriers.Clear();
        m_pendingBufferBarriers.Clear();
    }

    // Must run before the pass's commands are recorded. Usages are applied in order, so a second
    // usage of a resource starts from the state the first one left.
    void ResourceStateTracker::EnterPass(const RenderGraphPass& pass, Resources resources, rhi::CommandEncoder* encoder)
    {
        m_pendingTextureBarriers.Clear();
        m_pendingBufferBarriers.Clear();
        for (const RenderGraphUsage& usage : pass.usages)
        {
            u32 i = usage.resource.index;
            if (i == 0xFFFFFFFFu || i >= resources.Size() || resources[i] == nullptr)
                continue;
            RenderGraphResourceRecord* record = resources[i];
            u32 state = AccessState(usage.access);
            // Two passes in a row that read and write the same texture stay in one state, yet the
            // second must see the first one's results. The forced barrier orders them.
            bool force = usage.access == RenderGraphAccess::StorageReadWrite ||
                         usage.access == RenderGraphAccess::DepthAttachmentReadWrite ||
                         usage.access == RenderGraphAccess::ColorAttachmentReadWrite;
            if (record->kind == RenderGraphResourceKind::Texture && record->texture != nullptr)
            {
                TextureSubresourceStates** states = m_textureStates.Find(record->texture);
                if (states == nullptr)
                    continue;
                // The transition comes first because it reads the old states that SetRange then
                // overwrites.
                TransitionTexture(**states, record->texture, usage.range, state, force);
                (*states)->SetRange(usage.range, state);
                m_resourceStates.InsertOrAssign(static_cast<i32>(i), state);
            }
            else if (record->kind == RenderGraphResourceKind::Buffer && record->buffer != nullptr)
            {
                // Buffers have no subresources, so the entry under the resource index is their
                // whole state; a missing one counts as 0.
                u32* current = m_resourceStates.Find(static_cast<i32>(i));
                u32 old = current != nullptr ? *current : 0;
                if (old == state)
                    continue;
                rhi::BufferBarrier barrier;
                barrier.buffer = record->buffer;
                barrier.before = old;
                barrier.after = state;
                m_pendingBufferBarriers.PushBack(barrier);
                m_resourceStates.InsertOrAssign(static_cast<i32>(i), state);
            }
        }
        Flush(encoder);
    }

    // Moves textures flagged shaderReadAfterWrite to ShaderRead right after the pass that wrote
    // them. It relies on EnterPass having recorded the state in which the pass used them. Buffers
    // are left for the next EnterPass.
    void ResourceStateTracker::LeavePass(const RenderGraphPass& pass, Resources resources, rhi::CommandEncoder* encoder)
    {
        m_pendingTextureBarriers.Clear();
        m_pendingBufferBarriers.Clear();
        for (const RenderGraphUsage& usage : pass.usages)
        {
            u32 i = usage.resource.index;
            if (!AccessWrites(usage.access) || i == 0xFFFFFFFFu || i >= resources.Size() || resources[i] == nullptr)
                continue;
            RenderGraphResourceRecord* record = resources[i];
            if (!record->shaderReadAfterWrite || record->kind != RenderGraphResourceKind::Texture ||
                record->texture == nullptr)
                continue;
            TextureSubresourceStates** states = m_textureStates.Find(record->texture);
            if (states == nullptr)
                continue;
            // Nothing is forced here, so a texture the pass lists twice with the same range gets
            // its barrier from the first usage and none from the second.
            TransitionTexture(**states, record->texture, usage.range, rhi::ResourceState::ShaderRead, false);
            (*states)->SetRange(usage.range, rhi::ResourceState::ShaderRead);
            m_resourceStates.InsertOrAssign(static_cast<i32>(i), u32(rhi::ResourceState::ShaderRead));
        }
        Flush(encoder);
    }

    // Queues the move to the record's final state without flushing, so one caller can send a
    // single resource and another can batch them. Records without a final state stay as the last
    // pass left them.
    void ResourceStateTracker::ApplyFinal(u32 index, Resources resources)
    {
        if (index >= resources.Size() || resources[index] == nullptr)
            return;
        RenderGraphResourceRecord* record = resources[index];
        if (!record->finalState.has_value() || record->kind != RenderGraphResourceKind::Texture ||
            record->texture == nullptr)
            return;
        TextureSubresourceStates** states = m_textureStates.Find(record->texture);
        if (states == nullptr)
            return;
        u32 state = *record->finalState;
        TransitionTexture(**states, record->texture, SubresourceRange{}, state, false);
        (*states)->SetAll(state);
        m_resourceStates.InsertOrAssign(static_cast<i32>(index), state);
    }

    void ResourceStateTracker::FinalTransition(u32 index, Resources resources, rhi::CommandEncoder* encoder)
    {
        m_pendingTextureBarriers.Clear();
        m_pendingBufferBarriers.Clear();
        ApplyFinal(index, resources);
        Flush(encoder);
    }

    // Batches the end-of-frame moves into one barrier call. A texture already handled by
    // FinalTransition and not used since adds nothing, as its tracked state already matches.
    void ResourceStateTracker::FinalTransitions(Resources resources, rhi::CommandEncoder* encoder)
    {
        m_pendingTextureBarriers.Clear();
        m_pendingBufferBarriers.Clear();
        for (u32 i = 0; i < resources.Size(); ++i)
            ApplyFinal(i, resources);
        Flush(encoder);
    }

    // Must follow the last transition of the frame, because the values saved here are the before
    // states of the next frame's first barriers.
    void ResourceStateTracker::EndFrame(Resources resources)
    {
        for (usize i = 0; i < resources.Size(); ++i)
        {
            RenderGraphResourceRecord* record = resources[i];
            if (record == nullptr)
                continue;
            RenderGraphHistory* history = record->history;
            TextureSubresourceStates** states = record->kind == RenderGraphResourceKind::Texture && record->texture != nullptr
                                                    ? m_textureStates.Find(record->texture) : nullptr;
            // Buffers and records without a tracked texture have a single state, taken from the
            // entry under their index.
            if (states == nullptr)
            {
                if (u32* state = m_resourceStates.Find(static_cast<i32>(i)))
                {
                    record->state = *state;
                    if (history != nullptr)
                    {
                        history->state = *state;
                        history->stateUnknown = false;
                    }
                }
                continue;
            }
            const TextureSubresourceStates& entry = **states;
            record->state = entry.perSubresource.IsEmpty() ? entry.uniformState : entry.StateAt(0, 0);
            if (history != nullptr)
            {
                history->state = record->state;
                history->stateUnknown = false;
                // An empty array is copied as well. This wipes a split saved by an earlier frame,
                // so that BeginFrame falls back to the single state.
                history->subresourceStates = entry.perSubresource;
            }
        }
    }
} // namespace render
