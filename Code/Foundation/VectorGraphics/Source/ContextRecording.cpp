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

        // The transform is compared by its bytes, so 0.0 and -0.0 count as different; a mismatch
        // only costs drawing the span again. A field added to VGState that affects output has to
        // be compared here too.
        bool SameState(const VGState& a, const VGState& b)
        {
            return std::memcmp(a.transform.m, b.transform.m, sizeof a.transform.m) == 0 &&
                   SameRectangle(a.clipRect, b.clipRect) && a.clipMode == b.clipMode && a.clipActive == b.clipActive &&
                   a.groupAlpha == b.groupAlpha && a.batchValue == b.batchValue && SameEffects(a.effects, b.effects);
        }

        // Batches of this kind measure first and count in box vertices, the others in indices, so
        // the recording code shifts the two by different bases.
        constexpr u32 kBoxKind = 6;

        // Appends n records, growing the array by doubling (frames reuse it); nothing when the
        // room cannot be had.
        template <class T>
        void AppendRecords(core::Array<T>& to, const T* from, usize n)
        {
            if (n == 0)
                return;
            const usize size = to.Size();
            // With 90 of 100 places used, adding 20 reserves 200, while adding 300 reserves the
            // exact 390.
            if (size + n > to.Capacity())
                to.Reserve(size + n > 2 * to.Capacity() ? size + n : 2 * to.Capacity());
            // The caller can tell only by the unchanged size, which is what AppendStore compares.
            if (to.Capacity() < size + n)
                return;
            to.AppendCopies(from, n);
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
        // std::min and std::max can pass over a NaN corner, so finiteness is tracked separately.
        // The NaN in x0 marks the whole triangle as having no usable bounds.
        if (!finite)
            b.x0 = std::numeric_limits<f32>::quiet_NaN();
        return b;
    }

    // Box vertices may lie in several runs, the context's own and those borrowed from stores, so
    // they are copied run by run; out must have room for count vertices.
    void VGContext::CopyBoxes(u32 first, u32 count, VGBoxVertex* out) const
    {
        ForBoxRuns(first, count, [&out](const VGBoxVertex* run, u32 n, const VGTriangleBounds*) {
            std::memcpy(static_cast<void*>(out), run, usize(n) * sizeof(VGBoxVertex));
            out += n;
        });
    }

    // One bit for each switch: gradient shaders and layers alone give 1 + 4 = 5. ReplaySpan
    // refuses a recording whose value differs, so a new switch that changes output needs a bit
    // here.
    u32 VGContext::SpanSettings() const
    {
        return (gradientShaders ? 1u : 0u) | (boxShader ? 2u : 0u) | (layersEnabled ? 4u : 0u) |
               (stencilFills ? 8u : 0u) | (pixelSnapping ? 16u : 0u);
    }

    // Takes marks only and flushes nothing, so geometry may still be pending. EndSpan measures the
    // span as what lies beyond these marks.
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
        // The five stack depths are packed with powers of 7: two saved states, one clip and one
        // layer give 2 + 7 + 343 = 352. EndSpan must use the same weights.
        s.depths = static_cast<u32>(stateStack.Size() + clipStack.Size() * 7 + opacityStack.Size() * 49 +
                                    layerStack.Size() * 343 + maskSavedClips.Size() * 2401);
        s.state = state;
        s.image = textureSlot == 0 || textureSlot >= images.Size() ? nullptr : images[textureSlot];
        s.shaderKind = shaderKind;
        s.batchMode = batchMode;
        s.paintFlag = paintFlag;
        return s;
    }

    // Looks for a spare that nobody else refers to; one still shared is passed over and may be
    // free at a later call. The gap is filled with the last spare, so order isn't kept.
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

    // The caller's reference ends up empty in each case. When the list is full or can't grow, the
    // store isn't kept here and goes with its last reference.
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
        // Cleared first, so that each early return leaves a recording that ReplaySpan refuses.
        out.valid = false;
        // The store names the recording's content: one that a frame or the renderer still holds
        // is left to them before anything of the recording changes.
        if (out.boxes && out.boxes->RefCount() > 1)
            ParkStore(out.boxes);
        const u32 depths = static_cast<u32>(stateStack.Size() + clipStack.Size() * 7 + opacityStack.Size() * 49 +
                                            layerStack.Size() * 343 + maskSavedClips.Size() * 2401);
        // A span can be kept only if it left the stack depths and the counts of layers, masks and
        // image changes as they were, and ends outside a stencil mask. A count below its mark
        // means that the marks no longer fit the arrays.
        if (s.imageUses != imageUses || s.layers != layers.Size() || s.clipMasks != clipMasks.Size() ||
            s.retiredImages != retiredImages.Size() || s.depths != depths || state.clipMode == 2 ||
            batches.Size() < s.batches || vertices.Size() < s.vertices || indices.Size() < s.indices ||
            BoxCount() < s.boxVertices || flushedIndexCount < s.flushed || textureSlot >= images.Size())
            return;
        u32 lastGrowth = 0;
        out.hasLast = s.batches > 0;
        if (out.hasLast)
        {
            const VGBatch& last = batches[s.batches - 1];
            // Only a box batch grows after it was cut, and only by whole quads of the span.
            if (last.count < s.lastBatchCount || (last.count != s.lastBatchCount && last.shaderKind != kBoxKind))
                return;
            lastGrowth = last.count - s.lastBatchCount;
            out.lastBatch = last;
            // Open means that the batch ended at the last box vertex when the span began, so that
            // new boxes could join it. If it held 6 then and holds 12 now, the growth of 6 is kept
            // apart for the replay to add to its own last batch.
            out.lastBoxOpen = last.shaderKind == kBoxKind && last.first + s.lastBatchCount == s.boxVertices;
            if (lastGrowth != 0 && !out.lastBoxOpen)
                return;
        }
        if (!CopySpan(s, lastGrowth, out))
            return;
        out.entryPending = s.indices > s.flushed;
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
        // Ties the recording to the text service's present generation; ReplaySpan refuses it once
        // that number has moved on.
        out.textGeneration = textService != nullptr ? textService->Generation() : 0;
        out.settings = SpanSettings();
        out.surfaceBounds = hasSurfaceBounds ? surfaceBounds : Rectangle();
        out.hasSurfaceBounds = hasSurfaceBounds;
        out.valid = true;
    }

    // Copies the span into one store with positions counted from the span's start, so that
    // AppendStore can add new bases. A false return may leave the store half filled, but the
    // recording stays invalid.
    bool VGContext::CopySpan(const VGSpanStart& s, u32 lastGrowth, VGRecording& out) const
    {
        if (!out.boxes)
            out.boxes = TakeStore();
        if (!out.boxes)
            return false;
        VGRecordStore& store = *out.boxes;
        store.lastGrowth = lastGrowth;
        const u32 pending = s.indices - s.flushed;
        store.pendingBatch = ~0u;
        // The batches are checked before the block is sized.
        for (usize i = s.batches; i < batches.Size(); ++i)
        {
            const VGBatch& b = batches[i];
            // Refuses what depends on more than the span itself: other passes, stencil clipping,
            // other layers, batches that name a layer in blurLayer, and boxes that begin before
            // the span.
            if (b.pass != 0 || b.clipMode == 2 || b.layer != currentLayer || b.blurLayer != -1 ||
                b.textureSlot >= images.Size() || (b.shaderKind == kBoxKind && b.first < s.boxVertices))
                return false;
            if (b.shaderKind != kBoxKind && b.first < s.indices)
            {
                // The span's first cut takes the indices that were pending when it began.
                if (b.first != s.flushed || b.count < pending || store.pendingBatch != ~0u)
                    return false;
                store.pendingBatch = static_cast<u32>(i - s.batches);
            }
        }
        const u32 vertexBase = s.vertices;
        for (usize i = s.indices; i < indices.Size(); ++i)
            // Every index names a vertex of the span, so that a replay's records are its own.
            if (indices[i] < vertexBase || indices[i] >= vertices.Size())
                return false;
        store.batchCount = static_cast<u32>(batches.Size() - s.batches);
        store.indexCount = static_cast<u32>(indices.Size() - s.indices);
        store.vertexCount = static_cast<u32>(vertices.Size() - s.vertices);
        // One block holds images, batches, indices and vertices in that order; the copying below
        // has to keep to it, since the replay reads the parts back by their place in the block.
        const usize bytes = store.ImagesBytes() + store.BatchesBytes() + usize(store.indexCount) * sizeof(u32) +
                            usize(store.vertexCount) * sizeof(VGVertex);
        store.payload.Clear();
        if (bytes > store.payload.Capacity())
            store.payload.Reserve(bytes);
        if (store.payload.Capacity() < bytes)
            return false;
        store.payload.Resize(bytes);
        u8* at = store.payload.Data();
        for (usize i = s.batches; i < batches.Size(); ++i)
        {
            const assets::ImageBuffer* image = batches[i].textureSlot == 0 ? nullptr : images[batches[i].textureSlot];
            std::memcpy(static_cast<void*>(at), &image, sizeof image);
            at += sizeof image;
        }
        for (usize i = s.batches; i < batches.Size(); ++i)
        {
            VGBatch b = batches[i];
            if (b.shaderKind == kBoxKind)
                b.first -= s.boxVertices;
            else if (b.first < s.indices)
            {
                // Indices pending at the start aren't part of the span. With 100 flushed and 112
                // present then, 12 were pending: a first cut of 30 from 100 is kept as 18 from 0,
                // and the replay adds its own pending count.
                b.first = 0;
                b.count -= pending;
            }
            else
                b.first -= s.indices;
            std::memcpy(static_cast<void*>(at), &b, sizeof b);
            at += sizeof b;
        }
        for (usize i = s.indices; i < indices.Size(); ++i)
        {
            const u32 index = indices[i] - vertexBase;
            std::memcpy(at, &index, sizeof index);
            at += sizeof index;
        }
        if (store.vertexCount != 0)
            std::memcpy(static_cast<void*>(at), vertices.Data() + s.vertices, usize(store.vertexCount) * sizeof(VGVertex));
        const u32 boxCount = BoxCount() - s.boxVertices;
        core::Array<VGBoxVertex>& boxes = store.boxVertices;
        boxes.Clear();
        if (boxCount > boxes.Capacity())
            boxes.Reserve(boxCount);
        if (boxes.Capacity() < boxCount)
            return false;
        ForBoxRuns(s.boxVertices, boxCount,
                   [&boxes](const VGBoxVertex* run, u32 n, const VGTriangleBounds*) { boxes.AppendCopies(run, n); });
        if (boxes.Size() != boxCount)
            return false;
        recordsKept += usize(store.vertexCount) + store.indexCount + boxCount;
        core::Array<VGTriangleBounds>& triangles = store.triangles;
        triangles.Clear();
        if (boxCount / 3 > triangles.Capacity())
            triangles.Reserve(boxCount / 3);
        if (triangles.Capacity() < boxCount / 3)
            return false;
        // Entry k covers box vertices 3k to 3k + 2, so the two arrays can be walked side by side.
        for (u32 t = 0; t + 3 <= boxCount; t += 3)
            triangles.PushBack(TriangleBounds(boxes.Data() + t));
        store.flushed = flushedIndexCount != s.flushed;
        // Only meaningful when the span cut a batch: with indices starting at 112 and a final
        // flush at 130 it is 18. Without a cut the unsigned difference can wrap, and AppendStore
        // doesn't read it.
        store.exitFlushed = flushedIndexCount - s.indices;
        return !(store.flushed && flushedIndexCount < s.indices);
    }

    // On false the frame's output and drawing state are as before, and the caller has to draw the
    // content itself.
    bool VGContext::ReplaySpan(const VGRecording& r)
    {
        // What shaped the output at recording must hold again: text service and generation,
        // settings, surface bounds, image, shader and paint values, and state. Pending indices
        // must be present in both cases or in neither, because the span's first cut takes them in.
        if (!r.valid || r.service != textService || (textService != nullptr && textService->Generation() != r.textGeneration) ||
            r.settings != SpanSettings() || r.hasSurfaceBounds != hasSurfaceBounds ||
            (hasSurfaceBounds && !SameRectangle(r.surfaceBounds, surfaceBounds)) || r.entryShaderKind != shaderKind || r.entryBatchMode != batchMode ||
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
            // Whether the last batch is open decides if the span's first boxes joined it or began
            // a batch of their own, so both sides must agree.
            const bool boxOpen = last.shaderKind == kBoxKind && last.first + last.count == BoxCount();
            if (boxOpen != r.lastBoxOpen)
                return false;
        }
        // A span without output has a store from its first replay on: the store names it.
        if (!r.boxes)
            r.boxes = TakeStore();
        if (!r.boxes)
            return false;
        // A span keeps only batches of the layer it was drawn in.
        if (r.boxes->batchCount != 0 && r.boxes->Batches()[0].layer != currentLayer)
            return false;
        if (!AppendStore(r.boxes))
            return false;
        // Set only after the append worked. Drawing goes on as if the span had just been drawn,
        // with the image's slot looked up for this context.
        state = r.exitState;
        textureSlot = SlotOf(r.exitImage);
        shaderKind = r.exitShaderKind;
        batchMode = r.exitBatchMode;
        paintFlag = r.exitPaintFlag;
        return true;
    }

    // Appends the geometry first and checks the sizes once, before batches are added, so that
    // undoing needs only shorter arrays and the last batch's old count.
    bool VGContext::AppendStore(const core::Ref<VGRecordStore>& store)
    {
        const VGRecordStore& r = *store;
        const u32 v0 = static_cast<u32>(vertices.Size());
        const u32 i0 = static_cast<u32>(indices.Size());
        const u32 b0 = BoxCount();
        const u32 ownBoxes = static_cast<u32>(boxVertices.Size());
        const u32 boxCount = static_cast<u32>(r.boxVertices.Size());
        // By reference: the frame reads the recording's store where the copy would have gone.
        const bool byReference = replayByReference && boxCount != 0;
        const u32 pending = i0 - flushedIndexCount;
        const u32 flushed0 = flushedIndexCount;
        if (r.lastGrowth != 0)
            batches.Back().count += r.lastGrowth;
        AppendRecords(vertices, r.Vertices(), r.vertexCount);
        AppendRecords(indices, r.Indices(), r.indexCount);
        u32* appended = indices.Data();
        // Kept indices count from the span's first vertex: with 500 vertices already here, 3
        // becomes 503. If the append failed the size is still i0 and nothing is touched.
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
            // Both arrays get a new entry or neither does, as the rollback pops them together. The
            // held reference keeps the piece's pointers alive, and it makes EndSpan take another
            // store instead of overwriting this one.
            if (boxPieces.Capacity() > pieces && heldStores.Capacity() > held)
            {
                VGBoxPiece piece;
                piece.at = b0;
                piece.count = boxCount;
                piece.own = ownBoxes;
                piece.data = r.boxVertices.Data();
                piece.triangles = r.triangles.Data();
                boxPieces.PushBack(piece);
                heldStores.PushBack(store);
                pieceBoxes += boxCount;
                pieced = true;
            }
        }
        else if (boxCount != 0)
            AppendRecords(boxVertices, r.boxVertices.Data(), boxCount);
        if (vertices.Size() != v0 + r.vertexCount || indices.Size() != i0 + r.indexCount ||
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
            if (r.lastGrowth != 0)
                batches.Back().count -= r.lastGrowth;
            return false;
        }
        const VGBatch* kept = r.Batches();
        const assets::ImageBuffer* const* keptImages = r.BatchImages();
        for (usize i = 0; i < r.batchCount; ++i)
        {
            VGBatch b = kept[i];
            b.textureSlot = SlotOf(keptImages[i]);
            if (b.shaderKind == kBoxKind)
                b.first += b0;
            else if (i == r.pendingBatch)
            {
                // The first cut takes in what is pending here: with 40 flushed and 52 present, a
                // kept batch of 18 from 0 becomes 30 from 40.
                b.first = flushed0;
                b.count += pending;
            }
            else
                b.first += i0;
            batches.PushBack(b);
        }
        // In the same example an exitFlushed of 18 becomes 70. Without a cut the flush mark stays
        // and the pending range just grows.
        if (r.flushed)
            flushedIndexCount = r.exitFlushed + i0;
        // The replay is marked (when there is room) so that work done on this content in an
        // earlier frame can be found again.
        if (replays.Size() == replays.Capacity())
            replays.Reserve(replays.Capacity() < 8 ? 16 : 2 * replays.Capacity());
        // Leaving out the mark doesn't fail the replay, since the batches are already in place.
        // Those batches are also why firstBatch is worked back from the end.
        if (replays.Size() < replays.Capacity())
        {
            VGReplayMark mark;
            mark.store = store;
            mark.firstBatch = static_cast<u32>(batches.Size() - r.batchCount);
            mark.batchCount = r.batchCount;
            mark.indexBase = i0;
            mark.indexCount = r.indexCount;
            mark.boxBase = b0;
            mark.boxCount = boxCount;
            replays.PushBack(std::move(mark));
        }
        return true;
    }
} // namespace vg
