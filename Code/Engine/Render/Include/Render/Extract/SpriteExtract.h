#pragma once
// The small extractors: sprites become SpriteItems in the frame's item list, decals become
// DecalRecords, and reflection probes ProbeRecords, at most 16 per scene and frame. Each walks
// one storage and does nothing without it. Main thread only.

#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Render/Core/ExtractFrame.h"

#include <cstddef>

namespace scene
{
    class Scene;
}

namespace render
{
    // Probes one scene hands the probe pass per frame.
    inline constexpr u32 kMaxProbesPerScene = 16;

    // A textured quad the sprite renderer draws; it begins like a RenderItem up to `entity`, so
    // that it sits in the frame's item list beside them.
    struct SpriteItem
    {
        u16 phase = 2;
        u16 rendererId = 0;
        u8 flagA = 0;
        core::Float3 boundsCenter;
        f32 boundsRadius = 0.0f;
        u32 stateKey = 0;
        u8 flagB = 1;
        u64 entity = 0;
        core::Float2 size{1.0f, 1.0f};
        core::Float4 uvRect{0.0f, 0.0f, 1.0f, 1.0f};
        // Linear.
        core::Float4 tint{1.0f, 1.0f, 1.0f, 1.0f};
        u32 orientation = 0;
        bool additive = false;
        bool worldUi = false;
        core::Float3 right{1.0f, 0.0f, 0.0f};
        core::Float3 up{0.0f, 1.0f, 0.0f};
        rhi::TextureView* texture = nullptr;
    };
    static_assert(offsetof(SpriteItem, boundsCenter) == offsetof(RenderItem, boundsCenter));
    static_assert(offsetof(SpriteItem, stateKey) == offsetof(RenderItem, stateKey));
    static_assert(offsetof(SpriteItem, entity) == offsetof(RenderItem, entity));

    // One SpriteItem per active, visible sprite with a texture view, for the sprite renderer.
    void ExtractSprites(scene::Scene* scene, ExtractFrame& frame, u16 spriteRendererId);
    // One DecalRecord per active, visible decal with a texture view.
    void ExtractDecals(scene::Scene* scene, ExtractFrame& frame);
    // The first kMaxProbesPerScene active, enabled probes in storage order.
    void ExtractReflectionProbes(scene::Scene* scene, ExtractFrame& frame);
} // namespace render
