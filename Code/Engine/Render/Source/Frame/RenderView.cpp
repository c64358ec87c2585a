/*
 * Holds the state of one rendered view and turns the items of an extracted scene frame into a
 * sorted draw list. Setup stores the camera, output and viewport; Jitter may then shift the stored
 * projection; BuildDrawList culls against it, packs phase, state and depth into a 64-bit key per
 * item, and radix-sorts the result. RenderViewPool owns the views and reuses them, so an acquired
 * view may carry old state until Setup runs.
 */
#include "Render/Frame/RenderView.h"

#include "Core/Assert.h"
#include "Core/Math/Frustum.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"

#include <new>

namespace render
{
    // Spreads six planes over per-component arrays of eight, so that Outside can treat all entries
    // alike.
    CullPlanes::CullPlanes(const core::Frustum& frustum)
    {
        for (int i = 0; i < 8; ++i)
        {
            // The two padding planes put every point at distance -FLT_MAX: never outside.
            bool real = i < 6;
            nx[i] = real ? frustum.planes[i].normal.x : 0.0f;
            ny[i] = real ? frustum.planes[i].normal.y : 0.0f;
            nz[i] = real ? frustum.planes[i].normal.z : 0.0f;
            d[i] = real ? frustum.planes[i].d : -3.4028235e38f;
        }
    }

    // Points are row vectors here, so the view matrix comes first and translations sit in row 3.
    core::Float4x4 ViewConstants::ViewProjection() const { return core::Float4x4::Mul(view, projection); }

    void RenderView::Setup(ExtractFrame* sceneFrame, const ViewConstants& constants, const RenderViewDesc& desc, u64 output,
                           u32 outputFormat, u32 width, u32 height)
    {
        m_sceneFrame = sceneFrame;
        m_constants = constants;
        m_desc = desc;
        m_output = output;
        m_outputFormat = outputFormat;
        m_width = width;
        m_height = height;

        const ViewportRect& rect = desc.viewportRect;
        ViewportRect viewport;
        viewport.x = rect.width > 0 ? rect.x : 0;
        viewport.y = rect.width > 0 ? rect.y : 0;
        viewport.width = rect.width != 0 ? rect.width : width;
        viewport.height = rect.height != 0 ? rect.height : height;
        m_viewport = viewport;
        // The output's own size and rectangle are kept apart because an offscreen view replaces
        // the working ones below: with a 1920x1080 output and a 960x540 target, m_width becomes
        // 960 while m_outputWidth stays 1920.
        m_outputWidth = width;
        m_outputHeight = height;
        m_outputViewport = viewport;

        // Only the target's size, rectangle and handle make a view offscreen: a window's
        // pre-rotation is the presentation's business and keeps the view on screen.
        const RenderTargetLayout& target = desc.target;
        bool wholeRect = target.rect.x == 0.0f && target.rect.y == 0.0f && target.rect.z == 1.0f && target.rect.w == 1.0f;
        m_offscreen = target.width != 0 && target.height != 0 &&
                      (target.width != viewport.width || target.height != viewport.height || !wholeRect || target.handle != 0);
        if (m_offscreen)
        {
            m_width = target.width;
            m_height = target.height;
            m_viewport = ViewportRect{0, 0, target.width, target.height};
        }
        // The old entries point at items of the previous scene frame.
        m_drawList.Clear();
    }

    u32 RenderView::DepthKey(f32 t, bool backToFront)
    {
        // Written so that a NaN fails the first comparison and becomes 0.
        f32 clamped = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
        // Flipping the depth lets one ascending sort serve both orders: t = 0.25 becomes 0.75, so
        // farther items get smaller keys.
        if (backToFront)
            clamped = 1.0f - clamped;
        return static_cast<u32>(clamped * static_cast<f32>(kDepthMax));
    }

    void RenderView::BuildDrawList(core::Array<DrawEntry>& scratch, bool cull)
    {
        m_drawList.Clear();
        m_itemCount = 0;
        m_culledCount = 0;
        if (m_sceneFrame == nullptr)
            return;
        f32 invFar = m_constants.far > 0.0f ? 1.0f / m_constants.far : 1.0f;
        // Without culling the planes are never tested, so the identity matrix is just a filler.
        CullPlanes planes(core::Frustum(cull ? m_constants.ViewProjection() : core::Float4x4::Identity()));
        const core::Float4x4& view = m_constants.view;
        const RenderPhaseRegistry& phases = RenderPhaseRegistry::Get();
        for (RenderItem* item : m_sceneFrame->Items())
        {
            if (item == nullptr)
                continue;
            ++m_itemCount;
            const core::Float3 c = item->boundsCenter;
            if (cull && planes.Outside(c, item->boundsRadius))
            {
                ++m_culledCount;
                continue;
            }
            // The camera looks along negative z, so view-space z is negated: z = -25 with a far
            // distance of 100 gives 0.25.
            f32 d = -(c.x * view(0, 2) + c.y * view(1, 2) + c.z * view(2, 2) + view(3, 2)) * invFar;
            f32 t = d < 0.0f ? 0.0f : (d < 1.0f ? d : 1.0f);
            bool backToFront = phases.IsBackToFront(item->phase);
            // Back-to-front items leave the state bits at zero so that depth alone orders them
            // within a phase; other items group by state first and by depth second.
            u64 middle = backToFront ? 0 : static_cast<u64>(item->stateKey & 0xFFFFFFu);
            // Phase starts at bit 48, state fills bits 24 to 47 and depth the low 24, so DepthKey
            // must not exceed 24 bits. Phase 2 with state 5 gives 2 << 48 | 5 << 24 | depth.
            u64 key = (static_cast<u64>(item->phase) << 48) | (middle << 24) | DepthKey(t, backToFront);
            m_drawList.PushBack(DrawEntry{key, item});
        }
        RadixSortByKey(m_drawList, scratch);
    }

    void RenderView::JitterProjection(core::Float4x4& projection, f32 dx, f32 dy)
    {
        // A zero here marks a perspective projection, where the offset goes into the z row to
        // survive the divide. With w = -z, both branches move the image by -dx and -dy.
        if (projection(3, 3) == 0.0f)
        {
            projection(2, 0) += dx;
            projection(2, 1) += dy;
        }
        else
        {
            projection(3, 0) -= dx;
            projection(3, 1) -= dy;
        }
    }

    void RenderView::Jitter(f32 dx, f32 dy) { JitterProjection(m_constants.projection, dx, dy); }

    // Least-significant-byte radix sort over the eight key bytes. Each pass is stable, which keeps
    // the order of earlier passes and leaves equal keys in insertion order. The scratch array must
    // be a different one; it grows but never shrinks.
    void RadixSortByKey(core::Array<RenderView::DrawEntry>& entries, core::Array<RenderView::DrawEntry>& scratch)
    {
        usize count = entries.Size();
        if (count < 2)
            return;
        if (scratch.Size() < count)
            scratch.Resize(count);
        RenderView::DrawEntry* source = entries.Data();
        RenderView::DrawEntry* target = scratch.Data();
        for (u32 pass = 0; pass < 8; ++pass)
        {
            u32 shift = pass * 8;
            usize offsets[256] = {};
            for (usize i = 0; i < count; ++i)
                ++offsets[(source[i].key >> shift) & 0xFF];
            usize sum = 0;
            // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2.
            for (usize& offset : offsets)
            {
                usize n = offset;
                offset = sum;
                sum += n;
            }
            for (usize i = 0; i < count; ++i)
                target[offsets[(source[i].key >> shift) & 0xFF]++] = source[i];
            RenderView::DrawEntry* swap = source;
            source = target;
            target = swap;
        }
        // After an even number of passes the result is back in `entries`.
    }

    RenderViewPool::RenderViewPool(core::Allocator* allocator) : m_allocator(allocator), m_views(allocator) {}

    RenderViewPool::~RenderViewPool()
    {
        for (RenderView* view : m_views)
        {
            // Placement new built the view in allocator memory, so destruction and freeing are
            // separate steps.
            view->~RenderView();
            m_allocator->Free(view);
        }
    }

    RenderView* RenderViewPool::Acquire()
    {
        // Views below m_used are handed out and the rest are spare; memory is requested only when
        // no spare is left.
        if (m_used == m_views.Size())
        {
            void* memory = m_allocator->Allocate(sizeof(RenderView), alignof(RenderView));
            if (memory == nullptr)
                return nullptr;
            m_views.PushBack(new (memory) RenderView());
        }
        return m_views[m_used++];
    }

    RenderView* RenderViewPool::At(u64 index) const
    {
        // The bound is the number of views created, not the number handed out, so a spare view can
        // be returned too.
        CORE_ASSERT_MSG(index < m_views.Size(), "index < m_size");
        return index < m_views.Size() ? m_views[index] : nullptr;
    }
} // namespace render
