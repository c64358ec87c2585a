#pragma once
// SceneRenderer: the interface of the objects that turn the draw records of their phases into GPU
// commands (mesh, sprite, terrain, vegetation, particles). A renderer's id is its index in the
// render subsystem's list. Every slot but Phases and Draw defaults to doing nothing.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"

namespace rhi
{
    class Buffer;
    class CommandEncoder;
    class TextureView;
} // namespace rhi

namespace render
{
    struct ComposerScene;
    struct DrawPacket;
    struct RenderItem;
    struct SceneDrawContext;
    struct ShadowView;

    class SceneRenderer
    {
    public:
        virtual ~SceneRenderer() = default;
        // The phase indices the renderer draws.
        virtual core::Span<const u16> Phases() const = 0;
        virtual void Prepare(u32 culledItems, u32 frameIndex)
        {
            static_cast<void>(culledItems);
            static_cast<void>(frameIndex);
        }
        // One run of a view's items with this renderer's id, into draw packets.
        virtual void Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) = 0;
        virtual void DrawDepth(const SceneDrawContext&, core::Span<RenderItem* const>, core::Array<DrawPacket>&) {}
        virtual void DrawPick(const SceneDrawContext&, core::Span<RenderItem* const>, core::Array<DrawPacket>&) {}
        virtual void SetShadowMap(rhi::TextureView*, u64) {}
        virtual void SetShadowAtlas(rhi::TextureView*, u64, u32) {}
        virtual void SetOption1(i32) {}
        virtual void SetOption2(i32) {}
        virtual void SetOption3(i32) {}
        virtual void SetOption4(i32) {}
        virtual void SetEnvironment(rhi::Buffer*, const void*, u32) {}
        // The reflection probes' prefiltered cube array (null: none) and the offset of this
        // frame's records in the buffer SetEnvironment gave.
        virtual void SetProbeArray(rhi::TextureView*, u64) {}
        virtual void SetLights(core::Span<const ShadowView>, u32) {}
        virtual void DrawInstanced(core::Span<const ComposerScene* const>, rhi::CommandEncoder*) {}
        virtual void EndFrame() {}

        u16 Id() const { return m_id; }
        void SetId(u16 id) { m_id = id; }

    private:
        u16 m_id = 0;
    };
} // namespace render
