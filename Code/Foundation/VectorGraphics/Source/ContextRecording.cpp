// Recorded spans: a span of one frame's output kept and copied into a later frame whose context
// is in the state the span began in, so that the copy equals what drawing it again would give.

#include "VectorGraphics/VGContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vg
{
    namespace
    {
        bool SameColor(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

        bool SameEffects(const VGTextEffects& a, const VGTextEffects& b)
        {
            return a.glowRadius == b.glowRadius && SameColor(a.glowColor, b.glowColor) && a.shadowOffset.x == b.shadowOffset.x &&
                   a.shadowOffset.y == b.shadowOffset.y && a.shadowBlur == b.shadowBlur &&
                   SameColor(a.shadowColor, b.shadowColor) && a.outlineWidth == b.outlineWidth &&
                   SameColor(a.outlineColor, b.outlineColor) && a.hideFill == b.hideFill;
        }

        bool SameRectangle(const Rectangle& a, const Rectangle& b)
        {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        }

        bool SameState(const VGState& a, const VGState& b)
        {
            return std::memcmp(a.transform.m, b.transform.m, sizeof a.transform.m) == 0 &&
                   SameRectangle(a.clipRect, b.clipRect) && a.clipMode == b.clipMode && a.clipActive == b.clipActive &&
                   a.groupAlpha == b.groupAlpha && a.batchValue == b.batchValue && SameEffects(a.effects, b.effects);
        }

        constexpr u32 kBoxKind = 6;

        // Appends n records, growing the array by doubling (frames reuse it); nothing when the
        // room cannot be had.
        template <class T>
        void AppendRecords(core::Array<T>& to, const T* from, usize n)
        {
            if (n == 0)
                return;
            const usize size = to.Size();
            if (size + n > to.Capacity())
                to.Reserve(size + n > 2 * to.Capacity() ? size + n : 2 * to.Capacity());
            if (to.Capacity() < size + n)
                return;
            to.AppendCopies(from, n);
        }

        // The same into an array that holds only the copy.
        template <class T>
        void CopyRecords(core::Array<T>& to, const T* from, usize n)
        {
            to.Clear();
            AppendRecords(to, from, n);
        }
    } // namespace

    VGTriangleBounds TriangleBounds(const VGBoxVertex* corners)
    {
        VGTriangleBounds b;
        b.x0 = b.x1 = corners[0].position.x;
        b.y0 = b.y1 = corners[0].position.y;
        bool finite = true;
        for (u32 k = 0; k < 3; ++k)
        {
            const Float2 p = corners[k].position;
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
            b.x0 = std::min(b.x0, p.x);
            b.y0 = std::min(b.y0, p.y);
            b.x1 = std::max(b.x1, p.x);
            b.y1 = std::max(b.y1, p.y);
        }
        if (!finite)
            b.x0 = std::numeric_limits<f32>::quiet_NaN();
        return b;
    }

    void VGContext::CopyBoxes(u32 first, u32 count, VGBoxVertex* out) const
    {
        ForBoxRuns(first, count, [&out](const VGBoxVertex* run, u32 n, const VGTriangleBounds*) {
            std::memcpy(static_cast<void*>(out), run, usize(n) * sizeof(VGBoxVertex));
            out += n;
        });
    }

    u32 VGContext::SpanSettings() const
    {
        return (gradientShaders ? 1u : 0u) | (boxShader ? 2u : 0u) | (layersEnabled ? 4u : 0u) |
               (stencilFills ? 8u : 0u) | (pixelSnapping ? 16u : 0u);
    }

    VGSpanStart VGContext::BeginSpan() const
    {
        VGSpanStart s;
        s.vertices = static_cast<u32>(vertices.Size());
        s.indices = static_cast<u32>(indices.Size());
        s.flushed = flushedIndexCount;
        s.boxVertices = BoxCount();
        s.batches = static_cast<u32>(batches.Size());
        s.lastBatchCount = batches.IsEmpty() ? 0 : batches.Back().count;
        s.imageUses = imageUses;
        s.layers = static_cast<u32>(layers.Size());
        s.clipMasks = static_cast<u32>(clipMasks.Size());
        s.retiredImages = static_cast<u32>(retiredImages.Size());
        s.depths = static_cast<u32>(stateStack.Size() + clipStack.Size() * 7 + opacityStack.Size() * 49 +
                                    layerStack.Size() * 343 + maskSavedClips.Size() * 2401);
        s.state = state;
        s.image = textureSlot == 0 || textureSlot >= images.Size() ? nullptr : images[textureSlot];
        s.shaderKind = shaderKind;
        s.batchMode = batchMode;
        s.paintFlag = paintFlag;
        return s;
    }

    core::Ref<VGRecordStore> VGContext::TakeStore() const
    {
        for (usize i = spareStores.Size(); i-- > 0;)
        {
            if (spareStores[i]->RefCount() != 1)
                continue;
            core::Ref<VGRecordStore> store = static_cast<core::Ref<VGRecordStore>&&>(spareStores[i]);
            spareStores[i] = static_cast<core::Ref<VGRecordStore>&&>(spareStores.Back());
            spareStores.PopBack();
            store->boxVertices.Clear();
            store->triangles.Clear();
            return store;
        }
        ++storesMade;
        return core::MakeRef<VGRecordStore>(core::DefaultAllocator());
    }

    void VGContext::ParkStore(core::Ref<VGRecordStore>& store) const
    {
        if (!store)
            return;
        if (spareStores.Capacity() < kSpareStores)
            spareStores.Reserve(kSpareStores);
        if (spareStores.Size() < kSpareStores && spareStores.Size() < spareStores.Capacity())
            spareStores.PushBack(static_cast<core::Ref<VGRecordStore>&&>(store));
        store.Reset();
    }

    void VGContext::EndSpan(const VGSpanStart& s, VGRecording& out) const
    {
        out.valid = false;
        // The store names the recording's content: one that a frame or the renderer still holds
        // is left to them before anything of the recording changes.
        if (out.boxes && out.boxes->RefCount() > 1)
            ParkStore(out.boxes);
        const u32 depths = static_cast<u32>(stateStack.Size() + clipStack.Size() * 7 + opacityStack.Size() * 49 +
                                            layerStack.Size() * 343 + maskSavedClips.Size() * 2401);
        if (s.imageUses != imageUses || s.layers != layers.Size() || s.clipMasks != clipMasks.Size() ||
            s.retiredImages != retiredImages.Size() || s.depths != depths || state.clipMode == 2 ||
            batches.Size() < s.batches || vertices.Size() < s.vertices || indices.Size() < s.indices ||
            BoxCount() < s.boxVertices || flushedIndexCount < s.flushed || textureSlot >= images.Size())
            return;
        out.lastGrowth = 0;
        out.hasLast = s.batches > 0;
        if (out.hasLast)
        {
            const VGBatch& last = batches[s.batches - 1];
            // Only a box batch grows after it was cut, and only by whole quads of the span.
            if (last.count < s.lastBatchCount || (last.count != s.lastBatchCount && last.shaderKind != kBoxKind))
                return;
            out.lastGrowth = last.count - s.lastBatchCount;
            out.lastBatch = last;
            out.lastBoxOpen = last.shaderKind == kBoxKind && last.first + s.lastBatchCount == s.boxVertices;
            if (out.lastGrowth != 0 && !out.lastBoxOpen)
                return;
        }
        const u32 pending = s.indices - s.flushed;
        out.batches.Clear();
        out.batchImages.Clear();
        out.pendingBatch = ~0u;
        for (usize i = s.batches; i < batches.Size(); ++i)
        {
            VGBatch b = batches[i];
            if (b.pass != 0 || b.clipMode == 2 || b.layer != currentLayer || b.blurLayer != -1 ||
                b.textureSlot >= images.Size())
                return;
            if (b.shaderKind == kBoxKind)
            {
                if (b.first < s.boxVertices)
                    return;
                b.first -= s.boxVertices;
            }
            else if (b.first < s.indices)
            {
                // The span's first cut takes the indices that were pending when it began.
                if (b.first != s.flushed || b.count < pending || out.pendingBatch != ~0u)
                    return;
                out.pendingBatch = static_cast<u32>(out.batches.Size());
                b.first = 0;
                b.count -= pending;
            }
            else
                b.first -= s.indices;
            out.batchImages.PushBack(b.textureSlot == 0 ? nullptr : images[b.textureSlot]);
            out.batches.PushBack(b);
        }
        CopyRecords(out.indices, indices.Data() + s.indices, indices.Size() - s.indices);
        // Every index names a vertex of the span, so that a replay's records are its own.
        for (u32& index : out.indices)
        {
            if (index < s.vertices || index >= vertices.Size())
                return;
            index -= s.vertices;
        }
        CopyRecords(out.vertices, vertices.Data() + s.vertices, vertices.Size() - s.vertices);
        // The box records go to a store of the recording's own.
        const u32 boxCount = BoxCount() - s.boxVertices;
        if (!out.boxes && boxCount != 0)
            out.boxes = TakeStore();
        if (!out.boxes && boxCount != 0)
            return;
        core::Array<VGBoxVertex> none;
        core::Array<VGBoxVertex>& boxes = out.boxes ? out.boxes->boxVertices : none;
        boxes.Clear();
        if (boxCount > boxes.Capacity())
            boxes.Reserve(boxCount);
        if (boxes.Capacity() < boxCount)
            return;
        ForBoxRuns(s.boxVertices, boxCount,
                   [&boxes](const VGBoxVertex* run, u32 n, const VGTriangleBounds*) { boxes.AppendCopies(run, n); });
        if (boxes.Size() != boxCount)
            return;
        if (out.boxes)
        {
            core::Array<VGTriangleBounds>& triangles = out.boxes->triangles;
            triangles.Clear();
            if (boxCount / 3 > triangles.Capacity())
                triangles.Reserve(boxCount / 3);
            if (triangles.Capacity() < boxCount / 3)
                return;
            for (u32 t = 0; t + 3 <= boxCount; t += 3)
                triangles.PushBack(TriangleBounds(boxes.Data() + t));
        }
        out.flushed = flushedIndexCount != s.flushed;
        out.exitFlushed = flushedIndexCount - s.indices;
        if (out.flushed && flushedIndexCount < s.indices)
            return;
        out.entryPending = pending > 0;
        out.entryState = s.state;
        out.entryImage = s.image;
        out.entryShaderKind = s.shaderKind;
        out.entryBatchMode = s.batchMode;
        out.entryPaintFlag = s.paintFlag;
        out.exitState = state;
        out.exitImage = textureSlot == 0 ? nullptr : images[textureSlot];
        out.exitShaderKind = shaderKind;
        out.exitBatchMode = batchMode;
        out.exitPaintFlag = paintFlag;
        out.service = textService;
        out.textGeneration = textService != nullptr ? textService->Generation() : 0;
        out.settings = SpanSettings();
        out.valid = true;
    }

    bool VGContext::ReplaySpan(const VGRecording& r)
    {
        if (!r.valid || r.service != textService || (textService != nullptr && textService->Generation() != r.textGeneration) ||
            r.settings != SpanSettings() || r.entryShaderKind != shaderKind || r.entryBatchMode != batchMode ||
            r.entryPaintFlag != paintFlag || state.clipMode == 2 || textureSlot >= images.Size() ||
            r.entryImage != (textureSlot == 0 ? nullptr : images[textureSlot]) ||
            r.entryPending != (indices.Size() > flushedIndexCount) || r.hasLast != !batches.IsEmpty() ||
            !SameState(r.entryState, state))
            return false;
        if (r.hasLast)
        {
            const VGBatch& last = batches.Back();
            if (!SameBatchState(last, r.lastBatch))
                return false;
            const bool boxOpen = last.shaderKind == kBoxKind && last.first + last.count == BoxCount();
            if (boxOpen != r.lastBoxOpen)
                return false;
        }
        // A span keeps only batches of the layer it was drawn in.
        if (!r.batches.IsEmpty() && r.batches[0].layer != currentLayer)
            return false;
        const u32 v0 = static_cast<u32>(vertices.Size());
        const u32 i0 = static_cast<u32>(indices.Size());
        const u32 b0 = BoxCount();
        const u32 ownBoxes = static_cast<u32>(boxVertices.Size());
        const u32 boxCount = r.boxes ? static_cast<u32>(r.boxes->boxVertices.Size()) : 0u;
        // By reference: the frame reads the recording's store where the copy would have gone.
        const bool byReference = replayByReference && boxCount != 0;
        const u32 pending = i0 - flushedIndexCount;
        const u32 flushed0 = flushedIndexCount;
        if (r.hasLast)
            batches.Back().count += r.lastGrowth;
        AppendRecords(vertices, r.vertices.Data(), r.vertices.Size());
        AppendRecords(indices, r.indices.Data(), r.indices.Size());
        u32* appended = indices.Data();
        for (usize i = i0, n = indices.Size(); i < n; ++i)
            appended[i] += v0;
        bool pieced = false;
        if (byReference)
        {
            const usize pieces = boxPieces.Size(), held = heldStores.Size();
            if (boxPieces.Size() == boxPieces.Capacity())
                boxPieces.Reserve(boxPieces.Capacity() < 8 ? 16 : 2 * boxPieces.Capacity());
            if (heldStores.Size() == heldStores.Capacity())
                heldStores.Reserve(heldStores.Capacity() < 8 ? 16 : 2 * heldStores.Capacity());
            if (boxPieces.Capacity() > pieces && heldStores.Capacity() > held)
            {
                VGBoxPiece piece;
                piece.at = b0;
                piece.count = boxCount;
                piece.own = ownBoxes;
                piece.data = r.boxes->boxVertices.Data();
                piece.triangles = r.boxes->triangles.Data();
                boxPieces.PushBack(piece);
                heldStores.PushBack(r.boxes);
                pieceBoxes += boxCount;
                pieced = true;
            }
        }
        else if (boxCount != 0)
            AppendRecords(boxVertices, r.boxes->boxVertices.Data(), boxCount);
        if (vertices.Size() != v0 + r.vertices.Size() || indices.Size() != i0 + r.indices.Size() ||
            BoxCount() != b0 + boxCount)
        {
            // Out of memory: the frame stays as it was and the caller draws instead.
            vertices.Resize(v0);
            indices.Resize(i0);
            boxVertices.Resize(ownBoxes);
            if (pieced)
            {
                boxPieces.PopBack();
                heldStores.PopBack();
                pieceBoxes -= boxCount;
            }
            if (r.hasLast)
                batches.Back().count -= r.lastGrowth;
            return false;
        }
        for (usize i = 0; i < r.batches.Size(); ++i)
        {
            VGBatch b = r.batches[i];
            b.textureSlot = SlotOf(r.batchImages[i]);
            if (b.shaderKind == kBoxKind)
                b.first += b0;
            else if (i == r.pendingBatch)
            {
                b.first = flushed0;
                b.count += pending;
            }
            else
                b.first += i0;
            batches.PushBack(b);
        }
        // The replay is marked (when there is room) so that work done on this content in an
        // earlier frame can be found again; the store names the content (a span without box
        // records has one from its first replay on).
        if (!r.boxes)
            r.boxes = TakeStore();
        if (replays.Size() == replays.Capacity())
            replays.Reserve(replays.Capacity() < 8 ? 16 : 2 * replays.Capacity());
        if (replays.Size() < replays.Capacity() && r.boxes)
        {
            VGReplayMark mark;
            mark.store = r.boxes;
            mark.firstBatch = static_cast<u32>(batches.Size() - r.batches.Size());
            mark.batchCount = static_cast<u32>(r.batches.Size());
            mark.indexBase = i0;
            mark.indexCount = static_cast<u32>(r.indices.Size());
            mark.boxBase = b0;
            mark.boxCount = boxCount;
            replays.PushBack(std::move(mark));
        }
        if (r.flushed)
            flushedIndexCount = r.exitFlushed + i0;
        state = r.exitState;
        textureSlot = SlotOf(r.exitImage);
        shaderKind = r.exitShaderKind;
        batchMode = r.exitBatchMode;
        paintFlag = r.exitPaintFlag;
        return true;
    }
} // namespace vg
