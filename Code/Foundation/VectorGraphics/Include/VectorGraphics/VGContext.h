#pragma once
// The immediate-mode vector drawing context: drawing state, transform, clips, opacity, layers,
// paints, fills, strokes, images, boxes and text, all built on the CPU into the frame arrays
// (vertices, indices, batches, box vertices, layers, images) that the vector renderer draws.

#include "VectorGraphics/Path.h"
#include "VectorGraphics/TextService.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace assets
{
    class ImageBuffer;
    class OwnedImageBuffer;
}

namespace vg
{
    class Paint;
    class VectorPicture;
    struct SvgNode;
    struct SvgGradient;

    // An owned image together with the allocator that made it; destroys the image through it.
    class OwnedImage
    {
    public:
        OwnedImage() = default;
        explicit OwnedImage(assets::OwnedImageBuffer* image, core::Allocator* allocator)
            : m_image(image), m_allocator(allocator)
        {
        }
        OwnedImage(OwnedImage&& other) noexcept : m_image(other.m_image), m_allocator(other.m_allocator)
        {
            other.m_image = nullptr;
        }
        OwnedImage& operator=(OwnedImage&& other) noexcept;
        OwnedImage(const OwnedImage&) = delete;
        OwnedImage& operator=(const OwnedImage&) = delete;
        ~OwnedImage() { Reset(); }

        // Makes an image of format code 3 from the bytes.
        static OwnedImage Make(i32 width, i32 height, core::Span<const u8> bytes);
        assets::OwnedImageBuffer* Get() const { return m_image; }
        void Reset();

    private:
        assets::OwnedImageBuffer* m_image = nullptr;
        core::Allocator* m_allocator = nullptr;
    };

    // A clip path flattened in local units, its transform and its device bounds.
    struct VGClipMask
    {
        core::Array<Polyline> polygons;
        Float4x4 transform;
        Rectangle bounds;
    };

    // An open layer: what the layer moved aside and where its content begins.
    struct VGLayerFrame
    {
        VGState savedState;
        core::Array<VGClipMask> savedMasks;
        core::Array<ClipEntry> savedClipStack;
        core::Array<ClipEntry> savedMaskClips;
        core::Array<f32> savedOpacityStack;
        u32 firstBatch = 0;
        i32 layerIndex = -1;
    };

    // A shaped text run kept across frames.
    struct ShapedRunEntry
    {
        u64 key = 0;
        core::WideString text;
        const TextFont* font = nullptr;
        const FontMetricsSource* metrics = nullptr;
        const FontFace* face = nullptr;
        GlyphRun run;
        f32 width = 0.0f;
    };

    // Where a span of output began: the frame arrays' sizes and the context's batching state.
    struct VGSpanStart
    {
        u32 vertices = 0;
        u32 indices = 0;
        u32 flushed = 0;
        u32 boxVertices = 0;
        u32 batches = 0;
        u32 lastBatchCount = 0;
        u32 imageUses = 0;
        u32 layers = 0;
        u32 clipMasks = 0;
        u32 retiredImages = 0;
        u32 depths = 0; // state, clip, opacity and layer stacks together
        VGState state;
        const assets::ImageBuffer* image = nullptr; // the bound image (null: white)
        u32 shaderKind = 0;
        u32 batchMode = 0;
        u8 paintFlag = 0;
    };

    // The device bounds of three box records (x0 NaN: a corner's position is not finite).
    struct VGTriangleBounds
    {
        f32 x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    };

    // The output of a kept recording (positions relative to where its span began); shared with
    // the frames it was replayed into, so that a recording made again or dropped leaves those
    // frames' records whole. A store held by anyone
    // but its recording is never changed, and neither is the recording that has it (a recording
    // made again takes a new one): the renderer leaves records it uploaded from a store it holds in
    // place and keeps what it worked out from a replay under it.
    struct VGRecordStore : core::RefCounted
    {
        core::Array<VGBoxVertex> boxVertices;
        // The device bounds of each three records from the first (one triangle), made once when
        // the span is kept so that a frame reading the records by reference needs no pass over them.
        core::Array<VGTriangleBounds> triangles;
        // The rest of the output in one block, so that a replay reads one run of memory: each
        // batch's image (null: the white image), the batches (first less the span's first index or
        // box vertex), the indices (less the span's first vertex) and the vertices.
        core::Array<u8> payload;
        u32 batchCount = 0, indexCount = 0, vertexCount = 0;
        const assets::ImageBuffer* const* BatchImages() const
        {
            return reinterpret_cast<const assets::ImageBuffer* const*>(payload.Data());
        }
        const VGBatch* Batches() const { return reinterpret_cast<const VGBatch*>(payload.Data() + ImagesBytes()); }
        const u32* Indices() const { return reinterpret_cast<const u32*>(payload.Data() + ImagesBytes() + BatchesBytes()); }
        const VGVertex* Vertices() const
        {
            return reinterpret_cast<const VGVertex*>(payload.Data() + ImagesBytes() + BatchesBytes() + usize(indexCount) * sizeof(u32));
        }
        usize ImagesBytes() const { return usize(batchCount) * sizeof(const assets::ImageBuffer*); }
        usize BatchesBytes() const { return usize(batchCount) * sizeof(VGBatch); }
        u32 lastGrowth = 0;     // box vertices the span appended to the batch before it
        u32 exitFlushed = 0;    // flushed index count at the end less the span's first index
        u32 pendingBatch = ~0u; // the batch that took the indices pending when the span began
        bool flushed = false;   // the span cut a batch
    };

    // A run of the frame's box stream read from a kept recording's store instead of the context's
    // own array: `count` records from stream position `at`, after `own` of the context's own.
    struct VGBoxPiece
    {
        u32 at = 0;
        u32 count = 0;
        u32 own = 0;
        const VGBoxVertex* data = nullptr;
        const VGTriangleBounds* triangles = nullptr; // of each three records from `at`
    };

    // One replay of a kept recording into the frame: the recording's store (which names its
    // content: a recording made again while anyone else holds its store takes a new one), the
    // batches the replay added and the stream ranges its records went to.
    struct VGReplayMark
    {
        core::Ref<VGRecordStore> store;
        u32 firstBatch = 0;
        u32 batchCount = 0;
        u32 indexBase = 0;
        u32 indexCount = 0;
        u32 boxBase = 0;
        u32 boxCount = 0;
    };

    // A span of one frame's output kept to be copied into a later frame: what it added to the
    // frame arrays (in its store) and the context state it began and ended in. It is replayed only
    // into the same state, where drawing it again would give the same records; image pointers are
    // the text service's atlases (checked by generation).
    struct VGRecording
    {
        // The span's output; a span without any has a store made when it is first replayed.
        mutable core::Ref<VGRecordStore> boxes;
        VGState entryState;
        VGState exitState;
        VGBatch lastBatch; // the batch before the span, count aside
        const assets::ImageBuffer* entryImage = nullptr;
        const assets::ImageBuffer* exitImage = nullptr;
        const vg::TextService* service = nullptr;
        u64 textGeneration = 0;
        u32 entryShaderKind = 0, exitShaderKind = 0;
        u32 entryBatchMode = 0, exitBatchMode = 0;
        u32 settings = 0;
        u8 entryPaintFlag = 0, exitPaintFlag = 0;
        bool entryPending = false;
        bool hasLast = false;
        bool lastBoxOpen = false; // the batch before the span could take box quads
        bool valid = false;
        // The surface bounds the span was culled against (hasSurfaceBounds aside, zero).
        Rectangle surfaceBounds;
        bool hasSurfaceBounds = false;
    };

    // The drawing context; one per GUI render surface, used by one thread at a time.
    class VGContext
    {
    public:
        // The text service is not owned (null: text draws nothing).
        explicit VGContext(vg::TextService* textService = nullptr);
        ~VGContext();
        VGContext(const VGContext&) = delete;
        VGContext& operator=(const VGContext&) = delete;

        // --- Frame and settings ---
        void BeginFrame();
        // Another service empties the shaped-run cache.
        void SetTextService(vg::TextService* service);
        void SetGradientShaders(bool on) { gradientShaders = on; }
        void SetBoxShader(bool on) { boxShader = on; }
        void SetLayersEnabled(bool on) { layersEnabled = on; }
        void SetStencilFills(bool on) { stencilFills = on; }
        void SetPixelSnapping(bool on) { pixelSnapping = on; }
        void SetTolerance(f32 value) { tolerance = value; }
        // The target's pixels (device units): text wholly outside them, or outside the clip,
        // adds nothing to the frame. Unset, only the clip culls.
        void SetSurfaceBounds(const Rectangle& bounds)
        {
            surfaceBounds = bounds;
            hasSurfaceBounds = true;
        }
        void ClearSurfaceBounds() { hasSurfaceBounds = false; }
        // Glyph quads left out for lying outside the surface and the clip (since construction).
        u64 CulledGlyphCount() const { return culledGlyphs; }
        vg::TextService* TextService() const { return textService; }
        u64 ShapedRunCount() const { return shapedRunCount; }

        // --- Transform (each new operation applies to local coordinates first) ---
        void Translate(f32 x, f32 y);
        void Scale(f32 sx, f32 sy);
        void Rotate(f32 angle);
        void ResetTransform();
        void SetTransform(const Float4x4& transform);
        Float4x4 GetTransform() const { return state.transform; }
        bool IsAxisAligned() const;
        Float2 AxisScale() const;
        Float2 MapPoint(Float2 p) const;
        Rectangle MapRect(const Rectangle& r) const;
        // Maps the positions of the vertices from `first` on.
        void TransformVertices(usize first);
        f32 FlattenTolerance() const;
        f32 FringeWidth() const;

        // --- State, clip rectangle, opacity ---
        void Save();
        void Restore();
        void PushClip(const Rectangle& rect);
        void PopClip();
        void PushOpacity(f32 alpha);
        void PopOpacity();
        // In line: a box asks it for each of its five colours.
        Color ApplyGroupAlpha(Color c) const
        {
            if (state.groupAlpha >= 1.0f)
                return c;
            c.a *= state.groupAlpha;
            return c;
        }
        void ApplyGroupAlphaFrom(usize firstVertex);

        // --- Text effects ---
        void SetTextEffects(const VGTextEffects& effects);
        void ResetTextEffects();
        void SetTextFillHidden(bool hidden) { state.effects.hideFill = hidden ? 1 : 0; }
        bool TextFillHidden() const { return state.effects.hideFill != 0; }
        VGTextEffects& TextEffects() { return state.effects; }

        // --- Pending batch ---
        u32 ImageSlot(const assets::ImageBuffer* image);
        void SetTextureSlot(u32 slot);
        void SetShaderKind(u32 kind);
        void SetPaintFlag(u8 flag);
        void SetBatchMode(u32 mode);
        void SetSolid();
        // Cuts the indices since the last cut into one batch.
        VGContext& FlushBatch();
        void AppendBatch(usize first, u8 pass, u32 fillRule);
        // Binds a paint: 0 not a gradient, 1 ramp coordinate, 2 radial, 3 conic shader.
        i32 SelectPaint(const Paint& paint);

        // --- Fills and lines ---
        void FillRect(const Rectangle& rect, Color color);
        void DrawLine(Float2 from, Float2 to, Color color, f32 width);
        void AddSolidQuad(f32 x0, f32 y0, f32 x1, f32 y1, Color color);
        void BeginPath();
        void MoveTo(f32 x, f32 y) { path.MoveTo(x, y); }
        void MoveTo(Float2 p) { path.MoveTo(p); }
        void LineTo(f32 x, f32 y) { path.LineTo(x, y); }
        void LineTo(Float2 p) { path.LineTo(p); }
        void QuadTo(f32 cx, f32 cy, f32 x, f32 y) { path.QuadTo(cx, cy, x, y); }
        void QuadTo(Float2 c, Float2 p) { path.QuadTo(c, p); }
        void CubicTo(f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y) { path.CubicTo(c1x, c1y, c2x, c2y, x, y); }
        void CubicTo(Float2 c1, Float2 c2, Float2 p) { path.CubicTo(c1, c2, p); }
        void ArcTo(f32 rx, f32 ry, f32 rotation, bool largeArc, bool sweep, f32 x, f32 y)
        {
            path.ArcTo(rx, ry, rotation, largeArc, sweep, x, y);
        }
        void ClosePath() { path.Close(); }
        Float2 CurrentPoint() const { return path.current; }
        void Fill(Color color, u32 fillRule, bool antialias);
        void FillPaint(const Paint& paint, u32 fillRule, bool antialias);
        void FillPath(const VGPathData& path, Color color, u32 fillRule, bool antialias);
        void FillPathPaint(const VGPathData& path, const Paint& paint, u32 fillRule, bool antialias);
        void FillPolygon(const core::Array<Float2>& points, Color color);
        void FillCircle(Float2 centre, f32 radius, Color color);
        void FillEllipse(Float2 centre, f32 rx, f32 ry, Color color);
        void FillRegularPolygon(Float2 centre, f32 radius, i32 count, Color color);
        void FillStar(Float2 centre, f32 outerRadius, f32 innerRadius, i32 points, Color color);
        void FillRoundedRect(const Rectangle& rect, const f32 radii[4], Color color);
        void FillRoundedRectUniform(const Rectangle& rect, f32 radius, Color color);
        void StencilFill(const core::Array<Polyline>& polylines, u32 fillRule, Color color, const Paint* paint);
        Rectangle StencilWrite(const core::Array<Polyline>& polylines, u32 fillRule);
        void FillBorderSide(Float2 a, Float2 b, Float2 c, Float2 d, const VGPathData& ring, Color color);
        void FillInnerCorners(const Rectangle& inner, const f32 radii[4], const f32 widths[4], const Color colors[4],
                              const VGPathData& ring);
        void StrokeRectInside(const Rectangle& rect, Color color, f32 width);
        void StrokeRoundedRectInside(const Rectangle& rect, const f32 radii[4], Color color, f32 width);
        void StrokeRoundedRectInsideUniform(const Rectangle& rect, f32 radius, Color color, f32 width);
        void AppendRectBatch(const Rectangle& rect, u8 pass);
        void ClearStencilRect(const Rectangle& rect);

        // --- Strokes ---
        void StrokePath(const VGPathData& path, Color color, const StrokeStyle& style, core::Span<const f32> dashes,
                        bool antialias);
        void Stroke(Color color, f32 width);
        void StrokeWithStyle(Color color, const StrokeStyle& style, core::Span<const f32> dashes, bool antialias);
        void StrokeCircle(Float2 centre, f32 radius, Color color, f32 width);
        void StrokeEllipse(Float2 centre, f32 rx, f32 ry, Color color, f32 width);
        void StrokeRect(const Rectangle& rect, Color color, f32 width);
        void StrokeRoundedRect(const Rectangle& rect, const f32 radii[4], Color color, f32 width);
        void StrokeRoundedRectUniform(const Rectangle& rect, f32 radius, Color color, f32 width);
        void DrawBoxPaths(const Rectangle& rect, const f32 radii[4], Color fill, const f32 borderWidths[4],
                          const Color borderColors[4]);

        // --- Images ---
        void DrawImageRect(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src, Color tint);
        void DrawImage(const assets::ImageBuffer* image, const Rectangle& dst);
        void DrawImageAt(const assets::ImageBuffer* image, Float2 position);
        void DrawImageAt(const assets::ImageBuffer* image, Float2 position, Color tint);
        void DrawImageSnapped(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src, Color tint);
        void DrawImageRounded(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                              const f32 radii[4], Color tint);
        void FillPathWithImage(const VGPathData& path, const assets::ImageBuffer* image, const Rectangle& dst,
                               const Rectangle& src, Color tint);
        void DrawImageNineSlice(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                const f32 insets[4], Color tint);
        void DrawRenderedImage(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                               Color tint);
        void DrawRenderedImageAlpha(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                    f32 alpha);
        void AddImageQuad(const Rectangle& dst, const Rectangle& src, u32 width, u32 height, Color color);

        // --- Vector pictures ---
        // Stretches the picture over the rectangle; a tint replaces every fill and stroke colour.
        void DrawPicture(const VectorPicture& picture, const Rectangle& rect, const Color* tint = nullptr);
        // One node and what it holds; gradients are looked up in the picture when it is given.
        void DrawSvgNode(const SvgNode& node, const Color* tint, const VectorPicture* picture);
        // Upright text at a device pixel size, anchored through the current transform.
        void DrawSvgText(const SvgNode& node, const Color* tint);
        // Fills with a gradient of at least one stop, placed on the path's bounds unless in user space.
        void FillPathWithGradient(const VGPathData& path, const SvgGradient& gradient);
        // The font service pictures draw their text through (null: no text).
        vg::TextService* Fonts() const { return textService; }

        // --- Boxes, shadows, backdrop blur ---
        void DrawBox(const Rectangle& rect, const f32 radii[4], Color fill, const f32 borderWidths[4],
                     const Color borderColors[4]);
        void DrawBoxUniformBorder(const Rectangle& rect, const f32 radii[4], Color fill, const f32 borderWidths[4],
                                  Color borderColor);
        void AddBoxQuad(const VGBoxVertex& box, const Float2 positions[4], const Float2 locals[4]);
        void DrawBoxShadow(const Rectangle& rect, const f32 radii[4], f32 blur, Color color, bool inset);
        // The inset shadow of the rounded rect cast inside the box: over the whole box, dark away
        // from the rect and fading across its edge; nothing outside the box's rectangle. Blur 0
        // gives a crisp edge.
        void DrawInsetBoxShadow(const Rectangle& box, const Rectangle& rect, const f32 radii[4], f32 blur, Color color);
        void DrawBackdropBlur(const Rectangle& rect, const f32 radii[4], f32 blur);

        // --- Layers ---
        void PushLayer(f32 opacity, u32 blendMode, f32 blurRadius, f32 adjustA, f32 adjustB);
        void PopLayer();
        bool CanOpenLayer();
        bool IsLayerOpen(i32 index) const;
        Rectangle LayerContentBounds(i32 layer, u32 firstBatch) const;
        void CompositeLayer(i32 layer, f32 alpha, u32 blendMode, bool clipped);

        // --- Clip paths ---
        void PushClipPath(const VGPathData& clipPath);
        void PopClipPath();
        void UpdateClipMode();
        Rectangle RenderClipMask(VGClipMask& mask, bool chained, const Rectangle& previous);
        bool IsRectVisible(const Rectangle& rect) const;
        bool ClipBoundsLocal(Rectangle& out) const;
        // The local bounds of a device rectangle under the current transform.
        Rectangle LocalBoundsOf(const Rectangle& device) const;

        // --- Text ---
        void DrawGlyphRun(const GlyphRun& run, const TextFont* font, f32 x, f32 y, Color color);
        void DrawText(core::StringView text, const TextFont* font, Float2 origin, Color color);
        void DrawText(core::StringView text, f32 size, Float2 origin, Color color);
        void DrawTextAligned(core::StringView text, const TextFont* font, const Rectangle& rect, i32 horizontal,
                             i32 vertical, Color color);
        void DrawTextCentredV(core::StringView text, const FontMetricsSource* metrics, const FontFace* face,
                              const assets::ImageBuffer* atlas, const Rectangle& rect, i32 horizontal, Color color);
        void DrawTextAlignedUnshaped(core::StringView text, const FontMetricsSource* metrics, const FontFace* face,
                                     const assets::ImageBuffer* atlas, const Rectangle& rect, i32 horizontal,
                                     i32 vertical, Color color);
        void DrawTextWrapped(core::StringView text, const TextFont* font, Float2 origin, f32 width, Color color,
                             i32 horizontal);
        // The same with {x, y, width} in one record.
        void DrawTextWrapped(core::StringView text, const TextFont* font, core::Float3 box, Color color, i32 horizontal)
        {
            DrawTextWrapped(text, font, Float2(box.x, box.y), box.z, color, horizontal);
        }
        void DrawCodepoints(core::StringView text, const FontFace* face, const assets::ImageBuffer* atlas,
                            Float2 origin, Color color);
        // The cached run of a text in a font (null when it cannot be shaped); writes its width.
        const GlyphRun* ShapedRun(core::StringView text, const TextFont* font, f32& width);
        void AddGlyphQuad(const GlyphQuad& quad, Color color, f32 dilation, f32 softness);
        Float2 MeasureText(core::StringView text, const FontMetricsSource* metrics) const;
        f32 TextAdvance(core::StringView text, const FontMetricsSource* metrics, const FontFace* face) const;
        f32 MeasureWrappedHeight(core::StringView text, const TextFont* font, f32 width);

        // --- Recorded spans ---
        // Marks the start of a span of output.
        VGSpanStart BeginSpan() const;
        // Keeps the output since the start; leaves `out` invalid when the span cannot be replayed
        // (layers, clip masks, stencil passes, images other than atlases, unbalanced state).
        void EndSpan(const VGSpanStart& start, VGRecording& out) const;
        // Appends a recording when the context is in the state it began in; false (nothing
        // appended) otherwise.
        bool ReplaySpan(const VGRecording& recording);
        // Images asked for by anything but text (spans using them are not kept).
        u32 ImageUses() const { return imageUses; }
        // Replayed spans' box records stay in their recordings' stores (held until the next
        // BeginFrame, read through the box stream's pieces) instead of being copied.
        void SetReplayByReference(bool on) { replayByReference = on; }

        // --- The box stream (own records and pieces replayed by reference) ---
        // Records in the frame's box stream.
        u32 BoxCount() const { return static_cast<u32>(boxVertices.Size()) + pieceBoxes; }
        // Vertices and box records of the frame.
        usize RecordCount() const { return vertices.Size() + BoxCount(); }
        // Calls visit(records, n, triangles) for the contiguous runs of `count` records from
        // stream position `first` (the range lies in the stream), in order; `triangles` (null
        // for the context's own records) holds the bounds of each whole three from the run's start.
        template <class Visit>
        void ForBoxRuns(u32 first, u32 count, Visit&& visit) const
        {
            ForBoxSources(first, count, [&visit](const VGBoxVertex* run, u32 n, const VGTriangleBounds* triangles, bool) {
                visit(run, n, triangles);
            });
        }
        // The same with visit(records, n, triangles, kept): `kept` for runs read from a kept
        // recording's store (records that stay where and as they are while the store is held).
        template <class Visit>
        void ForBoxSources(u32 first, u32 count, Visit&& visit) const;
        // Copies `count` records from stream position `first` (in the stream) to `out`.
        void CopyBoxes(u32 first, u32 count, VGBoxVertex* out) const;

        // --- Frame data (read by the renderer) ---
        core::Array<VGVertex> vertices;
        core::Array<u32> indices;
        core::Array<VGBatch> batches;
        core::Array<VGBoxVertex> boxVertices;   // own box records, the stream less its pieces
        core::Array<VGBoxPiece> boxPieces;      // in stream order
        core::Array<core::Ref<VGRecordStore>> heldStores; // what the pieces read, until BeginFrame
        u32 pieceBoxes = 0;                     // records in the pieces
        core::Array<VGReplayMark> replays;      // in batch order, until BeginFrame
        // Stores that recordings made again left to the frames holding them, taken again (with
        // their arrays' room) once nobody else holds them: re-recording allocates nothing.
        mutable core::Array<core::Ref<VGRecordStore>> spareStores;
        static constexpr usize kSpareStores = 16;
        mutable u64 storesMade = 0; // stores allocated so far (a count of the recordings' allocations)
        // Records (vertices, indices and box records) EndSpan copied so far (a count of the
        // recordings' own work).
        mutable u64 recordsKept = 0;
        // A store nobody else holds (a parked one when there is one, else a new one; null when
        // none can be had), emptied.
        core::Ref<VGRecordStore> TakeStore() const;
        // Parks a store a recording lets go of (dropped when the park is full).
        void ParkStore(core::Ref<VGRecordStore>& store) const;
        core::Array<VGLayer> layers;
        core::Array<const assets::ImageBuffer*> images;
        core::Array<const assets::ImageBuffer*> retiredImages;
        f32 distanceRange = 4.0f;
        f32 atlasWidth = 512.0f;
        f32 atlasHeight = 512.0f;

        // --- Context state ---
        OwnedImage whiteImage;
        core::HashMap<u64, OwnedImage> rampCache;
        core::Array<OwnedImage> retiredRamps;
        VGPath path;
        vg::TextService* textService;
        core::HashMap<u64, ShapedRunEntry> runCache;
        u64 shapedRunCount = 0;
        core::Array<VGState> stateStack;
        VGState state;
        core::Array<VGClipMask> clipMasks;
        core::Array<ClipEntry> maskSavedClips;
        core::Array<ClipEntry> clipStack;
        core::Array<VGLayerFrame> layerStack;
        i32 currentLayer = -1;
        core::Array<f32> opacityStack;
        u32 batchMode = 0;
        u32 shaderKind = 0;
        u8 paintFlag = 0;
        bool gradientShaders = false;
        bool boxShader = false;
        bool layersEnabled = false;
        bool layersFullReported = false;
        bool stencilFills = false;
        bool replayByReference = false;
        u32 textureSlot = 0;
        u32 lastSlot = 0; // the slot SlotOf found last (checked before use)
        u32 flushedIndexCount = 0;
        u32 imageUses = 0;
        f32 tolerance = 0.05f;
        bool pixelSnapping = true;
        Rectangle surfaceBounds;
        bool hasSurfaceBounds = false;
        u64 culledGlyphs = 0;
        // The flattened points one drawing of a picture makes before the rest comes out coarsely.
        u64 maxPicturePoints = u64(4) << 20;
        // The flattened points the picture being drawn may still make (null outside pictures).
        FlattenBudget* pictureBudget = nullptr;

    private:
        u32 SlotOf(const assets::ImageBuffer* image);
        // Appends a store's output as ReplaySpan does; false (nothing appended) when out of memory.
        bool AppendStore(const core::Ref<VGRecordStore>& store);
        // Copies the output since the start into out's own store; false when it cannot be kept.
        bool CopySpan(const VGSpanStart& start, u32 lastGrowth, VGRecording& out) const;
        u32 SpanSettings() const;
        VGBatch MakeBatch(u32 first, u32 count, u8 pass, u32 fillRule) const;
        void DrawWithFace(const GlyphRun* run, core::StringView text, const FontFace* face,
                          const assets::ImageBuffer* atlas, f32 x, f32 y, Color color);
        void DrawGlyphPasses(const GlyphRun* run, core::StringView text, const FontFace* face, f32 x, f32 y, Color c,
                             const Rectangle* cull);
        void GlyphPass(const GlyphRun* run, core::StringView text, const FontFace* face, f32 x, f32 y, Color c,
                       Float2 offset, f32 dilation, f32 softness, const Rectangle* cull);
        // What glyphs must touch to be drawn, in local units; false when nothing bounds them.
        bool GlyphCullBounds(Rectangle& out) const;
    };

    // Nearest whole number, halves away from zero.
    f32 Nearest(f32 x);
    // The bounds of the three records from `corners`.
    VGTriangleBounds TriangleBounds(const VGBoxVertex* corners);

    template <class Visit>
    void VGContext::ForBoxSources(u32 first, u32 count, Visit&& visit) const
    {
        const u32 end = first + count;
        // The first piece ending after `first`.
        usize lo = 0, hi = boxPieces.Size();
        while (lo < hi)
        {
            const usize mid = (lo + hi) / 2;
            if (boxPieces[mid].at + boxPieces[mid].count <= first)
                lo = mid + 1;
            else
                hi = mid;
        }
        usize p = lo;
        u32 k = first;
        while (k < end)
        {
            if (p < boxPieces.Size() && boxPieces[p].at <= k)
            {
                const VGBoxPiece& piece = boxPieces[p];
                const u32 stop = end < piece.at + piece.count ? end : piece.at + piece.count;
                const u32 offset = k - piece.at;
                visit(piece.data + offset, stop - k,
                      piece.triangles != nullptr && offset % 3 == 0 ? piece.triangles + offset / 3 : nullptr, true);
                k = stop;
                ++p;
                continue;
            }
            // Own records: those after the piece before, up to the next piece.
            const u32 stop = p < boxPieces.Size() && boxPieces[p].at < end ? boxPieces[p].at : end;
            const u32 own = p == 0 ? k : boxPieces[p - 1].own + (k - (boxPieces[p - 1].at + boxPieces[p - 1].count));
            visit(boxVertices.Data() + own, stop - k, static_cast<const VGTriangleBounds*>(nullptr), false);
            k = stop;
        }
    }
} // namespace vg
