/*
 * Gathers drawing into layers that are composited as a single quad, and clips drawing to paths
 * through stencil masks or the path's bounding box. Opening a layer parks the state and the clip
 * and opacity stacks in a frame on layerStack; closing it measures the layer's batches, puts the
 * parked values back and appends the quad. Pending geometry is flushed before state changes, so
 * that it is cut under the state it was drawn with. Pushes and pops have to pair up in nesting
 * order, and a clip opened inside a layer belongs to that layer's own stacks.
 */
#include "VectorGraphics/VGContext.h"

#include "Core/Log.h"

#include "VGMath.h"

#include <algorithm>

namespace vg
{
    namespace
    {
        constexpr usize kMaxLayers = 128;

        bool HasArea(const Rectangle& r)
        {
            return r.width > 0.0f && r.height > 0.0f;
        }
    } // namespace

    // --- Layers ---

    bool VGContext::CanOpenLayer()
    {
        if (layers.Size() < kMaxLayers)
            return true;
        if (!layersFullReported)
        {
            core::Log(core::LogLevel::Warning, "VG",
                      "layers full ({} per batch), drawing past them without their effects",
                      static_cast<i64>(kMaxLayers));
            layersFullReported = true;
        }
        return false;
    }

    bool VGContext::IsLayerOpen(i32 index) const
    {
        for (const VGLayerFrame& frame : layerStack)
        {
            if (frame.layerIndex == index)
                return true;
        }
        return false;
    }

    void VGContext::PushLayer(f32 opacity, u32 blendMode, f32 blurRadius, f32 adjustA, f32 adjustB)
    {
        // Without a layer the group still takes its opacity through the opacity stack; blend mode,
        // blur and adjustments are dropped. The frame with index -1 lets the matching PopLayer
        // undo the opacity and not close an outer layer.
        if (!layersEnabled || !CanOpenLayer())
        {
            PushOpacity(opacity);
            VGLayerFrame& frame = layerStack.EmplaceBack();
            frame.layerIndex = -1;
            frame.firstBatch = 0;
            return;
        }
        // Flushed while state and currentLayer are still the outer ones, and before firstBatch is
        // read, so that earlier geometry stays out of the new layer.
        FlushBatch();
        VGLayerFrame frame;
        frame.savedState = state;
        frame.savedMasks = std::move(clipMasks);
        frame.savedClipStack = std::move(clipStack);
        frame.savedMaskClips = std::move(maskSavedClips);
        frame.savedOpacityStack = std::move(opacityStack);
        frame.firstBatch = static_cast<u32>(batches.Size());
        frame.layerIndex = static_cast<i32>(layers.Size());
        clipMasks = core::Array<VGClipMask>(frame.savedMasks.GetAllocator());
        clipStack = core::Array<ClipEntry>(frame.savedClipStack.GetAllocator());
        maskSavedClips = core::Array<ClipEntry>(frame.savedMaskClips.GetAllocator());
        opacityStack = core::Array<f32>(frame.savedOpacityStack.GetAllocator());
        state.clipActive = 0;
        state.clipMode = 0;
        state.clipRect = Rectangle();
        // Content is drawn at full strength inside the layer and the outer alpha is applied once,
        // at compositing: an outer group alpha of 0.5 and a layer opacity of 0.4 give the quad
        // 0.2.
        state.groupAlpha = 1.0f;
        VGLayer layer;
        layer.parent = currentLayer;
        layer.opacity = Clamp01(opacity);
        layer.blendMode = blendMode;
        // Kept within 0 to 32: 40 becomes 32, while a negative or NaN radius fails the first
        // comparison and becomes 0.
        layer.blurRadius = blurRadius > 0.0f ? (blurRadius < 32.0f ? blurRadius : 32.0f) : 0.0f;
        layer.backdropBlur = 0.0f;
        layer.adjustA = Maxf(adjustA, 0.0f);
        layer.adjustB = Maxf(adjustB, 0.0f);
        layers.PushBack(layer);
        currentLayer = frame.layerIndex;
        layerStack.PushBack(std::move(frame));
    }

    void VGContext::PopLayer()
    {
        if (layerStack.IsEmpty())
            return;
        if (layerStack.Back().layerIndex == -1)
        {
            layerStack.PopBack();
            PopOpacity();
            return;
        }
        FlushBatch();
        VGLayerFrame frame = std::move(layerStack.Back());
        layerStack.PopBack();
        usize index = static_cast<usize>(frame.layerIndex);
        Rectangle b = LayerContentBounds(frame.layerIndex, frame.firstBatch);
        // Room for the blur to spread: a radius of 2.5 gives ceil(7.5) = 8 units on each side, so
        // width and height grow by 16. An empty layer stays empty.
        f32 margin = ceilf(3.0f * layers[index].blurRadius);
        if (HasArea(b))
            b = Rectangle(b.x - margin, b.y - margin, b.width + 2.0f * margin, b.height + 2.0f * margin);
        layers[index].bounds = b;
        // The outer state and parent layer come back before the quad is made, as it is multiplied
        // by the outer group alpha. A layer without area adds no quad, though its record stays in
        // layers.
        state = frame.savedState;
        clipMasks = std::move(frame.savedMasks);
        clipStack = std::move(frame.savedClipStack);
        maskSavedClips = std::move(frame.savedMaskClips);
        opacityStack = std::move(frame.savedOpacityStack);
        currentLayer = layers[index].parent;
        if (HasArea(b))
            CompositeLayer(frame.layerIndex, state.groupAlpha * layers[index].opacity, layers[index].blendMode, true);
    }

    Rectangle VGContext::LayerContentBounds(i32 layer, u32 firstBatch) const
    {
        if (firstBatch >= batches.Size())
            return Rectangle();
        BoundsBuilder bounds;
        auto add = [&](Float2 p) { bounds.Add(p); };
        for (usize i = firstBatch; i < batches.Size(); ++i)
        {
            const VGBatch& batch = batches[i];
            if (batch.layer != layer || !(batch.pass == 0 || batch.pass == 2 || batch.pass > 4))
                continue;
            if (batch.shaderKind == 6)
            {
                // Box batches count in box vertices, not indices. The count is cut to what exists:
                // with 100 box vertices, a batch of 20 starting at 90 reads 10.
                const u32 boxes = BoxCount();
                if (batch.first < boxes)
                    ForBoxRuns(batch.first, std::min(batch.count, boxes - batch.first), [&](const VGBoxVertex* run, u32 n, const VGTriangleBounds*) {
                        for (u32 k = 0; k < n; ++k)
                            add(run[k].position);
                    });
                continue;
            }
            for (u32 k = batch.first; k < batch.first + batch.count && k < indices.Size(); ++k)
            {
                u32 vertex = indices[k];
                if (vertex < vertices.Size())
                    add(vertices[vertex].position);
            }
        }
        if (!bounds.any)
            return Rectangle();
        // Rounded outwards with one more unit on each side: 10.3 to 20.2 becomes 9 to 22, a width
        // of 13.
        f32 x = floorf(bounds.minX) - 1.0f;
        f32 y = floorf(bounds.minY) - 1.0f;
        return Rectangle(x, y, ceilf(bounds.maxX) + 1.0f - x, ceilf(bounds.maxY) + 1.0f - y);
    }

    // Appends the quad and its batch directly, so the caller must have flushed: indices still
    // pending would be jumped over when flushedIndexCount moves to the end. The layer's bounds
    // must be final, since they give the corners.
    void VGContext::CompositeLayer(i32 layer, f32 alpha, u32 blendMode, bool clipped)
    {
        const VGLayer& record = layers[static_cast<usize>(layer)];
        const Rectangle& b = record.bounds;
        Color color(1.0f, 1.0f, 1.0f, alpha);
        u32 first = static_cast<u32>(vertices.Size());
        u32 firstIndex = static_cast<u32>(indices.Size());
        const Float2 corners[4] = {{b.x, b.y}, {b.x + b.width, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
        const Float2 uvs[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
        for (i32 k = 0; k < 4; ++k)
            vertices.PushBack(VGVertex::Composite(corners[k], uvs[k], color, record.adjustA, record.adjustB));
        const u32 quad[6] = {first, first + 1, first + 2, first, first + 2, first + 3};
        for (u32 index : quad)
            indices.PushBack(index);
        VGBatch batch = MakeBatch(firstIndex, 6, 0, 1);
        batch.batchMode = blendMode;
        batch.shaderKind = 5;
        batch.paintFlag = 0;
        batch.blurLayer = layer;
        if (!clipped)
        {
            batch.clipRect = Rectangle();
            batch.clipMode = 0;
            batch.clipWithMasks = 0;
            batch.batchValue = 0;
        }
        batches.PushBack(batch);
        flushedIndexCount = static_cast<u32>(indices.Size());
    }

    // --- Clip paths ---

    void VGContext::UpdateClipMode()
    {
        state.clipMode = !clipMasks.IsEmpty() ? 2u : (state.clipActive ? 1u : 0u);
    }

    // Writes the polygons first, under clip mode 2 when chained, then a rectangle in pass 3. The
    // mask's own transform is put in for this, since a rebuild in PopClipPath may run under a
    // different one; the caller's values are restored at the end.
    Rectangle VGContext::RenderClipMask(VGClipMask& mask, bool chained, const Rectangle& previous)
    {
        Float4x4 savedTransform = state.transform;
        Rectangle savedRect = state.clipRect;
        u8 savedActive = state.clipActive;
        u32 savedMode = state.clipMode;
        state.transform = mask.transform;
        state.clipActive = 0;
        state.clipMode = chained ? 2u : 0u;
        Rectangle written = StencilWrite(mask.polygons, kFillNonZero);
        state.clipMode = 0;
        // Chained, the second step covers the whole previous mask and not just the new shape, so
        // the part of the old mask outside the new shape is reached as well.
        Rectangle resolve = chained ? previous : written;
        if (HasArea(resolve))
            AppendRectBatch(resolve, 3);
        state.transform = savedTransform;
        state.clipRect = savedRect;
        state.clipActive = savedActive;
        state.clipMode = savedMode;
        return chained ? Rectangle::Intersection(written, previous) : written;
    }

    void VGContext::PushClipPath(const VGPathData& clipPath)
    {
        core::Array<Polyline> polygons;
        clipPath.Flatten(FlattenTolerance(), polygons);
        if (stencilFills)
        {
            FlushBatch();
            VGClipMask mask;
            mask.polygons = std::move(polygons);
            mask.transform = state.transform;
            bool chained = !clipMasks.IsEmpty();
            Rectangle previous = chained ? clipMasks.Back().bounds : Rectangle();
            mask.bounds = RenderClipMask(mask, chained, previous);
            clipMasks.PushBack(std::move(mask));
        }
        else
        {
            // Without stencil fills the path clips as its bounding box in device space, narrowed
            // by the rectangle already active. A circle therefore clips as its square.
            BoundsBuilder mapped;
            for (const Polyline& polygon : polygons)
            {
                for (const Float2& point : polygon.points)
                    mapped.Add(MapPoint(point));
            }
            FlushBatch();
            maskSavedClips.PushBack(ClipEntry{state.clipRect, state.clipActive});
            Rectangle bounds = mapped.Get();
            if (state.clipActive)
                bounds = Rectangle::Intersection(bounds, state.clipRect);
            state.clipRect = bounds;
            state.clipActive = 1;
        }
        UpdateClipMode();
    }

    void VGContext::PopClipPath()
    {
        FlushBatch();
        if (!maskSavedClips.IsEmpty() && clipMasks.IsEmpty())
        {
            state.clipRect = maskSavedClips.Back().rect;
            state.clipActive = maskSavedClips.Back().active;
            maskSavedClips.PopBack();
        }
        else if (!clipMasks.IsEmpty())
        {
            // Removing the newest mask clears its area and draws the remaining ones again from the
            // oldest up. With A, B and C, popping C redraws A and then B against A's renewed
            // bounds, so the cost grows with nesting depth.
            Rectangle b = clipMasks.Back().bounds;
            clipMasks.PopBack();
            if (HasArea(b))
                ClearStencilRect(b);
            for (usize i = 0; i < clipMasks.Size(); ++i)
            {
                bool chained = i > 0;
                Rectangle previous = chained ? clipMasks[i - 1].bounds : Rectangle();
                clipMasks[i].bounds = RenderClipMask(clipMasks[i], chained, previous);
            }
        }
        UpdateClipMode();
    }

    // Compares in device space, where clipRect lives. Only the rectangle is asked: stencil masks
    // don't set clipActive, so true means possibly visible.
    bool VGContext::IsRectVisible(const Rectangle& rect) const
    {
        if (!state.clipActive)
            return true;
        if (state.clipRect.width <= 0.0f || state.clipRect.height <= 0.0f)
            return false;
        return MapRect(rect).Intersects(state.clipRect);
    }

    // False means there is no rectangle to limit drawing and out is left alone; true with an empty
    // out means nothing can show.
    bool VGContext::ClipBoundsLocal(Rectangle& out) const
    {
        if (!state.clipActive)
            return false;
        const Rectangle& c = state.clipRect;
        if (c.width <= 0.0f || c.height <= 0.0f)
        {
            out = Rectangle();
            return true;
        }
        out = LocalBoundsOf(c);
        return true;
    }

    // An identity transform returns the rectangle unrounded. Otherwise the four corners go through
    // the inverse and are boxed: with a scale of 2 and an offset of 10, device 10 to 30 becomes
    // local 0 to 10. Under rotation the box is larger than the area itself.
    Rectangle VGContext::LocalBoundsOf(const Rectangle& device) const
    {
        const Float4x4 identity = Float4x4::Identity();
        bool isIdentity = true;
        for (i32 i = 0; i < 16; ++i)
            isIdentity = isIdentity && state.transform.m[i] == identity.m[i];
        if (isIdentity)
            return device;
        Float4x4 inverse = Float4x4::Inverse(state.transform);
        const f32* m = inverse.m;
        const Rectangle& c = device;
        const Float2 corners[4] = {{c.x, c.y}, {c.x + c.width, c.y}, {c.x + c.width, c.y + c.height}, {c.x, c.y + c.height}};
        BoundsBuilder bounds;
        for (const Float2& p : corners)
            bounds.Add(Float2(m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]));
        return bounds.Get();
    }
} // namespace vg
