#pragma once
// What a scene's particles hand the renderer every frame: one ParticleDrawRecord per billboard or
// trail system (drawn by the particle renderer), mesh particles as the mesh renderer's instanced
// items, and particle lights as light records. The records sit in the frame's item list; the
// instance and vertex arrays they point at live in the storage until its next extraction.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Render/Core/ExtractFrame.h"

#include <cstddef>

namespace rhi
{
    class TextureView;
}

namespace particles
{
    // A renderer id no renderer has: records that would carry it are not made.
    inline constexpr u16 kNoParticleRenderer = 0xFFFF;
    // The most lights one system gives a frame (taken by striding over its particles).
    inline constexpr i32 kMaxLightsPerSystem = 200;
    // Sorting runs of this many indices are ordered by insertion before the merge passes.
    inline constexpr i32 kSortRun = 32;

    // One billboard particle as the particle renderer's vertex stage reads it: 80 bytes, floats.
    struct ParticleInstance
    {
        f32 position[3];
        f32 size[2];
        f32 rotation;
        // 2 horizontal, 1 vertical, 0 facing the camera.
        f32 facing;
        // 0: no soft fading near scene surfaces.
        f32 softDistance;
        // Linear RGB, alpha as simulated.
        f32 color[4];
        // The flipbook frame's u, v, width and height.
        f32 frame[4];
        // Stretched billboards only (zero otherwise).
        f32 velocity[3];
        f32 stretch;
    };
    static_assert(sizeof(ParticleInstance) == 80);

    // One trail ribbon vertex: world position, texture coordinate and linear colour; 36 bytes.
    struct TrailVertex
    {
        f32 position[3];
        f32 uv[2];
        f32 color[4];
    };
    static_assert(sizeof(TrailVertex) == 36);

    enum class ParticleRecordKind : u8
    {
        Billboards = 0,
        Trail = 1,
    };

    // A batch for the particle renderer. It begins like a RenderItem up to `entity` (with 0 where a
    // full item has 1 in flagA), so that it sits in the frame's item list beside them.
    struct ParticleDrawRecord
    {
        u16 phase = 2;
        u16 rendererId = kNoParticleRenderer;
        u8 flagA = 0;
        core::Float3 boundsCenter;
        f32 boundsRadius = 0.0f;
        u32 stateKey = 0;
        u8 flagB = 1;
        u64 entity = 0;
        ParticleRecordKind kind = ParticleRecordKind::Billboards;
        // ParticleInstance or TrailVertex elements.
        const void* data = nullptr;
        u32 count = 0;
        // Null: the renderer's soft dot.
        rhi::TextureView* texture = nullptr;
        // ParticleBlendMode; values above 3 draw as Alpha.
        u8 blendMode = 0;
    };
    static_assert(offsetof(ParticleDrawRecord, boundsCenter) == offsetof(render::RenderItem, boundsCenter));
    static_assert(offsetof(ParticleDrawRecord, stateKey) == offsetof(render::RenderItem, stateKey));
    static_assert(offsetof(ParticleDrawRecord, entity) == offsetof(render::RenderItem, entity));

    // The record behind a render item of the frame's list when it is a particle batch, else null.
    inline const ParticleDrawRecord* AsParticleRecord(const render::RenderItem* item)
    {
        return item != nullptr && item->flagA == 0 ? reinterpret_cast<const ParticleDrawRecord*>(item) : nullptr;
    }

    // sRGB to linear light, the formula of the sRGB transfer function.
    f32 SrgbToLinear(f32 value);

    // Orders `indices` (0 .. count-1 on entry) by `keys[index]`, largest first and stable: insertion
    // within runs of kSortRun, then bottom-up merges through `scratch`, taking from the right run
    // only when its key is strictly greater.
    void SortFarthestFirst(const f32* keys, i32* indices, i32 count, core::Array<i32>& scratch);
} // namespace particles
