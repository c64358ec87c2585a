#pragma once
// RenderView: one view of one scene for one frame (matrices, description, render size and
// viewport, debug-draw lists, and the scene's items culled and sorted by a 64-bit key).
// RenderViewPool (ViewList): the views of a frame, kept and reused from frame to frame.
// Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Frame/ViewConstants.h"

#include <xmmintrin.h>

namespace scene
{
    class Scene;
}

namespace core
{
    struct Frustum;
}

namespace render
{
    class DebugDrawList;
    class ExtractFrame;
    struct RenderItem;

    // A frustum's six planes with their components apart (padded to eight with planes nothing is
    // outside of), for the sphere test of culling: all planes are tested at once, four lanes at a
    // time, without a data-dependent branch. Each distance is computed in the order of
    // Plane::SignedDistance, so the answers are the same bit for bit.
    struct CullPlanes
    {
        alignas(16) f32 nx[8];
        alignas(16) f32 ny[8];
        alignas(16) f32 nz[8];
        alignas(16) f32 d[8];

        explicit CullPlanes(const core::Frustum& frustum);
        // Wholly outside one plane: the centre's signed distance exceeds the radius.
        bool Outside(core::Float3 center, f32 radius) const
        {
            __m128 x = _mm_set1_ps(center.x);
            __m128 y = _mm_set1_ps(center.y);
            __m128 z = _mm_set1_ps(center.z);
            __m128 r = _mm_set1_ps(radius);
            __m128 a = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(nx), x), _mm_mul_ps(_mm_load_ps(ny), y)),
                                             _mm_mul_ps(_mm_load_ps(nz), z)),
                                  _mm_load_ps(d));
            __m128 b = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(nx + 4), x), _mm_mul_ps(_mm_load_ps(ny + 4), y)),
                                             _mm_mul_ps(_mm_load_ps(nz + 4), z)),
                                  _mm_load_ps(d + 4));
            return _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(a, r), _mm_cmpgt_ps(b, r))) != 0;
        }
    };

    class RenderView
    {
    public:
        struct DrawEntry
        {
            u64 key = 0;
            RenderItem* item = nullptr;
        };

        static constexpr u32 kDepthMax = 16777215;

        RenderView() = default;

        // Stores the frame, copies of the constants and description, the output, its format and
        // size; derives the viewport and whether the view renders offscreen; empties the draw list.
        void Setup(ExtractFrame* sceneFrame, const ViewConstants& constants, const RenderViewDesc& desc, u64 output,
                   u32 outputFormat, u32 width, u32 height);
        void SetSceneDebugDraw(DebugDrawList* list) { m_sceneDebugDraw = list; }
        void SetViewDebugDraw(DebugDrawList* list) { m_viewDebugDraw = list; }
        void SetScene(scene::Scene* scene) { m_scene = scene; }
        // Fills the draw list from the frame's items (culled against the frustum when `cull`),
        // sorted ascending and stably by key through `scratch`.
        void BuildDrawList(core::Array<DrawEntry>& scratch, bool cull);
        // Shifts the projection by a sub-pixel offset in normalised device units.
        void Jitter(f32 dx, f32 dy);
        static void JitterProjection(core::Float4x4& projection, f32 dx, f32 dy);
        // t clamped to [0, 1], inverted for back-to-front, times 16777215, truncated.
        static u32 DepthKey(f32 t, bool backToFront);

        ExtractFrame* SceneFrame() const { return m_sceneFrame; }
        const ViewConstants& Constants() const { return m_constants; }
        const RenderViewDesc& Desc() const { return m_desc; }
        u64 Output() const { return m_output; }
        u32 OutputFormat() const { return m_outputFormat; }
        u32 Width() const { return m_width; }
        u32 Height() const { return m_height; }
        const ViewportRect& Viewport() const { return m_viewport; }
        u32 OutputWidth() const { return m_outputWidth; }
        u32 OutputHeight() const { return m_outputHeight; }
        const ViewportRect& OutputViewport() const { return m_outputViewport; }
        bool IsOffscreen() const { return m_offscreen; }
        DebugDrawList* SceneDebugDraw() const { return m_sceneDebugDraw; }
        DebugDrawList* ViewDebugDraw() const { return m_viewDebugDraw; }
        scene::Scene* Scene() const { return m_scene; }
        core::Span<const DrawEntry> DrawList() const { return m_drawList.AsSpan(); }
        u32 ItemCount() const { return m_itemCount; }
        u32 CulledCount() const { return m_culledCount; }

    private:
        ExtractFrame* m_sceneFrame = nullptr;
        ViewConstants m_constants;
        RenderViewDesc m_desc;
        u64 m_output = 0;
        u32 m_outputFormat = 0;
        u32 m_width = 0;
        u32 m_height = 0;
        ViewportRect m_viewport;
        u32 m_outputWidth = 0;
        u32 m_outputHeight = 0;
        ViewportRect m_outputViewport;
        bool m_offscreen = false;
        DebugDrawList* m_sceneDebugDraw = nullptr;
        DebugDrawList* m_viewDebugDraw = nullptr;
        scene::Scene* m_scene = nullptr;
        core::Array<DrawEntry> m_drawList;
        u32 m_itemCount = 0;
        u32 m_culledCount = 0;
    };

    // Sorts {key, item} pairs ascending by key, stably: eight byte-wide passes from the least
    // significant, alternating with `scratch` (grown to the entries' size); fewer than two stay.
    void RadixSortByKey(core::Array<RenderView::DrawEntry>& entries, core::Array<RenderView::DrawEntry>& scratch);

    // The views of a frame; every view it ever made is kept and handed out again in order.
    class RenderViewPool
    {
    public:
        explicit RenderViewPool(core::Allocator* allocator);
        ~RenderViewPool();
        RenderViewPool(const RenderViewPool&) = delete;
        RenderViewPool& operator=(const RenderViewPool&) = delete;

        // The next unused view (a new default one when all are in use); null when none can be made.
        RenderView* Acquire();
        // No view is handed out any more; none is freed.
        void Reset() { m_used = 0; }
        u64 Count() const { return m_used; }
        u64 Capacity() const { return m_views.Size(); }
        RenderView* At(u64 index) const;

    private:
        core::Allocator* m_allocator;
        core::Array<RenderView*> m_views;
        u64 m_used = 0;
    };

    using ViewList = RenderViewPool;
} // namespace render
