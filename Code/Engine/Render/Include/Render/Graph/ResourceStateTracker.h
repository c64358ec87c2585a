#pragma once
// Current states of the graph's resources (per mip and layer for textures) and the barriers between passes.
#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi { class CommandEncoder; class Texture; }

namespace render
{
    struct RenderGraphResourceRecord;
    struct RenderGraphPass;

    // States of every mip and layer of one texture; an empty array means all are in uniformState.
    struct TextureSubresourceStates
    {
        u32 mipCount = 1, layerCount = 1;
        u32 uniformState = 0;
        core::Array<u32> perSubresource;

        u32 StateAt(u32 mip, u32 layer) const;
        void SetAll(u32 state);
        void SetRange(const SubresourceRange& range, u32 state);
        void Load(core::Span<const u32> saved, u32 fallback);
        void Collapse();
    };

    // Tracks resource states through one execution and records the barriers, batched per step.
    class ResourceStateTracker
    {
    public:
        using Resources = core::Span<RenderGraphResourceRecord* const>;
        ResourceStateTracker() = default;
        ~ResourceStateTracker();
        ResourceStateTracker(const ResourceStateTracker&) = delete;
        ResourceStateTracker& operator=(const ResourceStateTracker&) = delete;

        void BeginFrame(Resources resources);
        void EnterPass(const RenderGraphPass& pass, Resources resources, rhi::CommandEncoder* encoder);
        void LeavePass(const RenderGraphPass& pass, Resources resources, rhi::CommandEncoder* encoder);
        void FinalTransition(u32 index, Resources resources, rhi::CommandEncoder* encoder);
        void FinalTransitions(Resources resources, rhi::CommandEncoder* encoder);
        void EndFrame(Resources resources);
        // The uniform state or the state of mip 0 of layer 0; 0 for an unknown texture.
        u32 TextureState(rhi::Texture* texture) const;

    private:
        void Clear();
        void ApplyFinal(u32 index, Resources resources);
        void TransitionTexture(TextureSubresourceStates& states, rhi::Texture* texture, const SubresourceRange& range,
                               u32 state, bool force);
        void Flush(rhi::CommandEncoder* encoder);

        core::HashMap<i32, u32> m_resourceStates;
        core::HashMap<rhi::Texture*, TextureSubresourceStates*> m_textureStates;
        core::Array<rhi::TextureBarrier> m_pendingTextureBarriers;
        core::Array<rhi::BufferBarrier> m_pendingBufferBarriers;
    };
} // namespace render
