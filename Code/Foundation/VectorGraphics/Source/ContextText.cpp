/*
 * Turns text into textured quads appended to the context's vertex and index arrays, and measures
 * text without drawing it. The draw calls look for a shaped run first and fall back to decoding
 * code points when shaping yields none; both routes meet in DrawWithFace. That method sets the
 * shader and texture state, lets the glyph passes append quads in local coordinates, and only then
 * transforms the new vertices. Single-line runs live in a cache owned by the context, so a pointer
 * to one is good only until the cache next changes. Wrapped text is shaped afresh on each call
 * into a run local to that call.
 */
#include "VectorGraphics/VGContext.h"

#include "Core/Containers/Hash.h"

#include "VGMath.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vg
{
    namespace
    {
        // The cache is emptied once its size exceeds this, so it holds at most 4096 runs.
        constexpr usize kMaxCachedRuns = 4095;

        // Decodes one code point at `at`, advancing it; malformed input gives U+FFFD and resumes at
        // the byte that broke the sequence.
        u32 DecodeUtf8(core::StringView text, usize& at)
        {
            const u8* bytes = reinterpret_cast<const u8*>(text.Data());
            usize size = text.Size();
            u8 lead = bytes[at++];
            if (lead < 0x80)
                return lead;
            u32 extra;
            u32 cp;
            if ((lead & 0xE0) == 0xC0)
            {
                extra = 1;
                cp = lead & 0x1F;
            }
            else if ((lead & 0xF0) == 0xE0)
            {
                extra = 2;
                cp = lead & 0x0F;
            }
            else if ((lead & 0xF8) == 0xF0)
            {
                extra = 3;
                cp = lead & 0x07;
            }
            else
            {
                return 0xFFFD;
            }
            for (u32 i = 0; i < extra; ++i)
            {
                if (at >= size || (bytes[at] & 0xC0) != 0x80)
                    return 0xFFFD;
                // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then
                // 0x82 makes it 0x82 and 0xAC makes it 0x20AC, the euro sign.
                cp = (cp << 6) | (bytes[at] & 0x3F);
                ++at;
            }
            return cp;
        }
    } // namespace

    // Appends four corners clockwise from (x0, y0) and two triangles that share the diagonal b to
    // b + 2. Dilation and softness are the same at all four corners, so they stay constant across
    // the glyph.
    void VGContext::AddGlyphQuad(const GlyphQuad& q, Color color, f32 dilation, f32 softness)
    {
        // Taken before the corners are pushed: the indices count from the start of the whole
        // vertex array.
        u32 b = static_cast<u32>(vertices.Size());
        vertices.PushBack(VGVertex(Float2(q.x0, q.y0), Float2(q.s0, q.t0), color, dilation, softness));
        vertices.PushBack(VGVertex(Float2(q.x1, q.y0), Float2(q.s1, q.t0), color, dilation, softness));
        vertices.PushBack(VGVertex(Float2(q.x1, q.y1), Float2(q.s1, q.t1), color, dilation, softness));
        vertices.PushBack(VGVertex(Float2(q.x0, q.y1), Float2(q.s0, q.t1), color, dilation, softness));
        const u32 quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        for (u32 i : quad)
            indices.PushBack(i);
    }

    // Gives the visible area in the local space the quads are built in, so that glyphs can be
    // tested before they are transformed. On false, `out` must not be used and the caller draws
    // without culling.
    bool VGContext::GlyphCullBounds(Rectangle& out) const
    {
        // Inside a layer a blur may bring in what lies outside: nothing is culled there.
        if (currentLayer >= 0 || (!hasSurfaceBounds && !state.clipActive))
            return false;
        // At least one of the two bounds exists from here on; the clip stands alone only when the
        // surface has none.
        const bool bySurface = hasSurfaceBounds;
        Rectangle device = bySurface ? surfaceBounds : state.clipRect;
        if (bySurface && state.clipActive)
            device = Rectangle::Intersection(device, state.clipRect);
        // Nothing shows through an empty clip: a rectangle at infinity culls every quad.
        if (!(device.width > 0.0f) || !(device.height > 0.0f))
        {
            // The negated tests above send a NaN size here too. No finite right edge reaches
            // infinity, so the first comparison in GlyphPass rejects each quad.
            const f32 far = std::numeric_limits<f32>::infinity();
            out = Rectangle(far, far, 0.0f, 0.0f);
            return true;
        }
        // A pixel of room: a scissor rounds the clip to whole pixels.
        out = LocalBoundsOf(Rectangle(device.x - 1.0f, device.y - 1.0f, device.width + 2.0f, device.height + 2.0f));
        // A transform that maps everything onto a line or a point culls nothing.
        return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.width) && std::isfinite(out.height);
    }

    // Emits the text once, in one colour and with one effect. A non-null `run` supplies glyph
    // indices and positions and `text` is then ignored; otherwise `text` is decoded and looked up
    // in the face. `dilation` and `softness` arrive in local units, and a null `cull` keeps all
    // the quads.
    void VGContext::GlyphPass(const GlyphRun* run, core::StringView text, const FontFace* face, f32 x, f32 y, Color c,
                              Float2 offset, f32 dilation, f32 softness, const Rectangle* cull)
    {
        bool field = face->IsDistanceField() == 1;
        f32 range = face->DistanceRange();
        auto emit = [&](GlyphQuad q) {
            // The offset is applied before the cull test, so a shadow is judged by where it lands
            // and not by where its glyph stands.
            q.x0 += offset.x;
            q.x1 += offset.x;
            q.y0 += offset.y;
            q.y1 += offset.y;
            if (cull != nullptr && (Maxf(q.x0, q.x1) < cull->x || Minf(q.x0, q.x1) > cull->x + cull->width ||
                                    Maxf(q.y0, q.y1) < cull->y || Minf(q.y0, q.y1) > cull->y + cull->height))
            {
                // Counted per pass: a glyph with a shadow and a fill, both out of view, adds two.
                ++culledGlyphs;
                return;
            }
            f32 d = 0.0f;
            f32 s = 0.0f;
            // Without a distance field both values stay zero. The x0 < x1 test also keeps the
            // division below from meeting a zero width.
            if (field && range > 0.0f && q.x0 < q.x1 && (dilation > 0.0f || softness > 0.0f))
            {
                // Converts local units to a fraction of the distance range: atlas pixels per local
                // unit, divided by the range. A glyph 32 atlas pixels wide drawn 16 units wide has
                // 2 pixels per unit; with a range of 8, k is 0.25, so a dilation of 2 becomes 0.5.
                f32 k = (q.s1 - q.s0) * face->AtlasWidth() / (q.x1 - q.x0) / range;
                d = dilation * k;
                s = softness * k;
                // The effect extends by the dilation plus half the softness. Both shrink by the
                // same factor when that passes 0.49, which keeps their proportion: d = 0.5 and s =
                // 0.25 reach 0.625, and are scaled to about 0.392 and 0.196.
                f32 reach = s / 2.0f + d;
                if (reach > 0.49f)
                {
                    d *= 0.49f / reach;
                    s *= 0.49f / reach;
                }
            }
            AddGlyphQuad(q, c, d, s);
        };
        if (run != nullptr)
        {
            for (const ShapedGlyph& glyph : *run)
            {
                // Pen positions in a run are relative to its origin, so one cached run can be
                // drawn anywhere.
                f32 penX = x + glyph.penX + glyph.offsetX;
                f32 penY = y + glyph.baselineY + glyph.offsetY;
                GlyphQuad q;
                // A glyph for which the face gives no quad is skipped; the others keep their
                // places, since each carries its own pen.
                if (face->GlyphQuadAt(glyph.glyphIndex, penX, penY, q))
                    emit(q);
            }
            return;
        }
        f32 penX = x;
        f32 penY = y;
        usize at = 0;
        while (at < text.Size())
        {
            u32 cp = DecodeUtf8(text, at);
            i32 glyph = face->GlyphIndex(cp);
            // A code point the face has no glyph for draws nothing, not even a substitute.
            if (glyph < 0)
                continue;
            GlyphQuad q;
            if (face->GlyphQuadAt(glyph, penX, penY, q))
                emit(q);
        }
    }

    // Appends the passes from back to front: shadow, outline, glow, then fill. Quads added later
    // are painted over earlier ones, so changing the order would let an effect cover the letters.
    // `c` already carries the group alpha, while the effect colours receive it here.
    void VGContext::DrawGlyphPasses(const GlyphRun* run, core::StringView text, const FontFace* face, f32 x, f32 y,
                                    Color c, const Rectangle* cull)
    {
        const VGTextEffects& e = state.effects;
        bool field = face->IsDistanceField() == 1;
        // A shadow with neither offset nor blur would lie exactly under the fill, so it is
        // skipped. A face without a distance field can still cast one, but with a hard edge.
        if (e.shadowColor.a > 0.0f && (e.shadowOffset.x != 0.0f || e.shadowOffset.y != 0.0f || e.shadowBlur > 0.0f))
            GlyphPass(run, text, face, x, y, ApplyGroupAlpha(e.shadowColor), e.shadowOffset, 0.0f,
                      field ? e.shadowBlur : 0.0f, cull);
        // The softness is half the width, so the outline reaches 1.25 times its width before the
        // limit in GlyphPass: a width of 2 gives 2 + 1 / 2 = 2.5 units.
        if (field && e.outlineWidth > 0.0f && e.outlineColor.a > 0.0f)
            GlyphPass(run, text, face, x, y, ApplyGroupAlpha(e.outlineColor), Float2(), e.outlineWidth,
                      e.outlineWidth / 2.0f, cull);
        if (field && e.glowRadius > 0.0f && e.glowColor.a > 0.0f)
            GlyphPass(run, text, face, x, y, ApplyGroupAlpha(e.glowColor), Float2(), 0.0f, e.glowRadius, cull);
        if (!e.hideFill)
            GlyphPass(run, text, face, x, y, c, Float2(), 0.0f, 0.0f, cull);
    }

    // Common end of the shaped and unshaped routes; `face` and `atlas` must not be null. `run` may
    // be null, in which case `text` is drawn.
    void VGContext::DrawWithFace(const GlyphRun* run, core::StringView text, const FontFace* face,
                                 const assets::ImageBuffer* atlas, f32 x, f32 y, Color color)
    {
        u32 slot = SlotOf(atlas);
        bool field = face->IsDistanceField() == 1;
        if (field)
        {
            // The range and atlas size belong to the distance field shader and are set before any
            // quad of this text is added.
            SetShaderKind(1);
            distanceRange = face->DistanceRange();
            atlasWidth = face->AtlasWidth();
            atlasHeight = face->AtlasHeight();
        }
        SetTextureSlot(slot);
        // Marks where this text begins, so that TransformVertices touches only the vertices added
        // below and not earlier shapes, which would otherwise be transformed twice.
        usize v = vertices.Size();
        Rectangle cull;
        const bool culling = GlyphCullBounds(cull);
        DrawGlyphPasses(run, text, face, x, y, ApplyGroupAlpha(color), culling ? &cull : nullptr);
        TransformVertices(v);
        if (field)
            SetShaderKind(0);
    }

    // Draws a run shaped beforehand, with (x, y) as the origin its pens are relative to. An empty
    // run, or a font without an atlas or a face, draws nothing.
    void VGContext::DrawGlyphRun(const GlyphRun& run, const TextFont* font, f32 x, f32 y, Color color)
    {
        if (run.IsEmpty() || font == nullptr || textService == nullptr)
            return;
        const assets::ImageBuffer* atlas = textService->FindById(font);
        if (atlas == nullptr || font->face == nullptr)
            return;
        DrawWithFace(&run, core::StringView(), font->face, atlas, x, y, color);
    }

    void VGContext::DrawCodepoints(core::StringView text, const FontFace* face, const assets::ImageBuffer* atlas,
                                   Float2 origin, Color color)
    {
        if (text.Size() == 0 || face == nullptr || atlas == nullptr)
            return;
        DrawWithFace(nullptr, text, face, atlas, origin.x, origin.y, color);
    }

    // Returns the cached run for this text and font, shaping it on a miss, or null if it can't be
    // shaped. `width` is written only on success. The pointer refers to an entry of the cache, and
    // a later call may clear or replace that entry, so use the run before asking for another.
    const GlyphRun* VGContext::ShapedRun(core::StringView text, const TextFont* font, f32& width)
    {
        if (font == nullptr || font->shaper == nullptr || font->metrics == nullptr || text.Size() == 0)
            return nullptr;
        // The font's address is mixed in, so the same text in two fonts gets two entries.
        u64 key = core::HashFnv1a(text.Data(), text.Size()) ^ core::HashInteger(reinterpret_cast<std::uintptr_t>(font));
        if (ShapedRunEntry* entry = runCache.Find(key))
        {
            // Equal keys don't prove equal text, so the text itself is compared. The metrics and
            // face pointers are compared as well, so a font whose parts were replaced is shaped
            // again. On a mismatch the new entry takes the old one's place under the same key.
            if (entry->font == font && entry->metrics == font->metrics && entry->face == font->face &&
                entry->text.Size() == text.Size() && std::memcmp(entry->text.CStr(), text.Data(), text.Size()) == 0)
            {
                width = entry->width;
                return &entry->run;
            }
        }
        // Dropping everything at once needs no record of use; texts still on screen are simply
        // shaped again. Runs returned earlier are destroyed here.
        if (runCache.Size() > kMaxCachedRuns)
            runCache.Clear();
        ShapedRunEntry entry;
        entry.key = key;
        entry.text = core::WideString(text);
        entry.font = font;
        entry.metrics = font->metrics;
        entry.face = font->face;
        if (font->shaper->Shape(entry.text.View(), entry.run) != 0)
            return nullptr;
        f32 right = 0.0f;
        // The width is the furthest right edge, whatever order the glyphs come in: pens 0 and 10
        // with advances 10 and 8 give 18.
        for (const ShapedGlyph& glyph : entry.run)
            right = Maxf(right, glyph.penX + glyph.advance);
        entry.width = right;
        // Counts shaping work, not draws: a cache hit returns before this.
        ++shapedRunCount;
        ShapedRunEntry* stored = runCache.InsertOrAssign(key, std::move(entry));
        if (stored == nullptr)
            return nullptr;
        width = stored->width;
        return &stored->run;
    }

    // `origin` is the left end of the baseline, not the top of the text: no ascent is added. If
    // shaping fails, the text is still drawn from its code points.
    void VGContext::DrawText(core::StringView text, const TextFont* font, Float2 origin, Color color)
    {
        if (font == nullptr || textService == nullptr)
            return;
        f32 width = 0.0f;
        if (const GlyphRun* run = ShapedRun(text, font, width))
        {
            DrawGlyphRun(*run, font, origin.x, origin.y, color);
            return;
        }
        const assets::ImageBuffer* atlas = textService->FindById(font);
        if (atlas != nullptr)
            DrawCodepoints(text, font->face, atlas, origin, color);
    }

    void VGContext::DrawText(core::StringView text, f32 size, Float2 origin, Color color)
    {
        if (text.Size() == 0 || textService == nullptr)
            return;
        const TextFont* font = textService->DefaultFont(size);
        if (font == nullptr)
            return;
        DrawText(text, font, origin, color);
    }

    namespace
    {
        // Values other than 1 (centre) and 2 (right) align left. In a rectangle at x = 10 and 100
        // wide, a text 40 wide starts at 40 centred and at 70 on the right. A text wider than the
        // rectangle overhangs it.
        f32 AlignX(const Rectangle& rect, f32 width, i32 horizontal)
        {
            if (horizontal == 1)
                return rect.x + (rect.width - width) / 2.0f;
            if (horizontal == 2)
                return rect.x + rect.width - width;
            return rect.x;
        }

        f32 AlignY(const Rectangle& rect, const FontMetrics& m, i32 vertical)
        {
            if (vertical == 0)
                return rect.y + m.ascent;
            if (vertical == 1)
                return rect.y + (rect.height - m.lineHeight) / 2.0f + m.ascent;
            if (vertical == 2)
                return rect.y + rect.height + m.descent;
            return rect.y;
        }
    } // namespace

    void VGContext::DrawTextAligned(core::StringView text, const TextFont* font, const Rectangle& rect, i32 horizontal,
                                    i32 vertical, Color color)
    {
        if (font == nullptr || textService == nullptr)
            return;
        const assets::ImageBuffer* atlas = textService->FindById(font);
        if (atlas == nullptr)
            return;
        f32 width = 0.0f;
        const GlyphRun* run = ShapedRun(text, font, width);
        if (run == nullptr)
        {
            DrawTextAlignedUnshaped(text, font->metrics, font->face, atlas, rect, horizontal, vertical, color);
            return;
        }
        // ShapedRun returns null for a font without metrics, so the pointer needs no check here.
        FontMetrics m = font->metrics->Metrics();
        DrawGlyphRun(*run, font, AlignX(rect, width, horizontal), AlignY(rect, m, vertical), color);
    }

    // Aligns by the advance the metrics source reports, as there is no run to take a width from.
    void VGContext::DrawTextAlignedUnshaped(core::StringView text, const FontMetricsSource* metrics, const FontFace* face,
                                            const assets::ImageBuffer* atlas, const Rectangle& rect, i32 horizontal,
                                            i32 vertical, Color color)
    {
        if (metrics == nullptr)
            return;
        FontMetrics m = metrics->Metrics();
        f32 width = metrics->Advance(text);
        DrawCodepoints(text, face, atlas, Float2(AlignX(rect, width, horizontal), AlignY(rect, m, vertical)), color);
    }

    void VGContext::DrawTextCentredV(core::StringView text, const FontMetricsSource* metrics, const FontFace* face,
                                     const assets::ImageBuffer* atlas, const Rectangle& rect, i32 horizontal,
                                     Color color)
    {
        DrawTextAlignedUnshaped(text, metrics, face, atlas, rect, horizontal, 1, color);
    }

    // `origin` is the top left of the block, unlike in DrawText, and `width` is both the wrapping
    // limit and the span lines are aligned in.
    void VGContext::DrawTextWrapped(core::StringView text, const TextFont* font, Float2 origin, f32 width, Color color,
                                    i32 horizontal)
    {
        if (text.Size() == 0 || font == nullptr || font->shaper == nullptr || textService == nullptr)
            return;
        if (textService->FindById(font) == nullptr)
            return;
        GlyphRun run;
        if (font->shaper->ShapeWrapped(text, width, run) != 0)
            return;
        if (horizontal != 0)
        {
            usize start = 0;
            while (start < run.Size())
            {
                usize end = start;
                // Glyphs of one line are neighbours with the same baselineY, so a change of value
                // marks the next line.
                while (end + 1 < run.Size() && run[end + 1].baselineY == run[start].baselineY)
                    ++end;
                f32 right = run[end].penX + run[end].advance;
                // In a width of 200, a line ending at 120 moves by 40 when centred and by 80 when
                // aligned right. The pens can be changed in place because this run isn't in the
                // cache.
                f32 shift = horizontal == 1 ? (width - right) / 2.0f : width - right;
                if (shift != 0.0f)
                {
                    for (usize i = start; i <= end; ++i)
                        run[i].penX += shift;
                }
                start = end + 1;
            }
        }
        // Lowers the first baseline by the ascent so that the text hangs below `origin`. Without
        // metrics, `origin` itself serves as the baseline.
        f32 ascent = font->metrics != nullptr ? font->metrics->Metrics().ascent : 0.0f;
        DrawGlyphRun(run, font, origin.x, origin.y + ascent, color);
    }

    // The height is that of one line whatever the text, so an empty string still measures a line
    // high.
    Float2 VGContext::MeasureText(core::StringView text, const FontMetricsSource* metrics) const
    {
        if (metrics == nullptr)
            return Float2();
        return Float2(metrics->Advance(text), metrics->Metrics().lineHeight);
    }

    f32 VGContext::TextAdvance(core::StringView text, const FontMetricsSource* metrics, const FontFace*) const
    {
        return metrics == nullptr ? 0.0f : metrics->Advance(text);
    }

    // Shapes the text as DrawTextWrapped does, so both break lines alike, but draws nothing.
    // Missing input or failed shaping gives 0.
    f32 VGContext::MeasureWrappedHeight(core::StringView text, const TextFont* font, f32 width)
    {
        if (text.Size() == 0 || font == nullptr || font->shaper == nullptr || font->metrics == nullptr)
            return 0.0f;
        GlyphRun run;
        if (font->shaper->ShapeWrapped(text, width, run) != 0)
            return 0.0f;
        FontMetrics m = font->metrics->Metrics();
        f32 lastTop = run.IsEmpty() ? 0.0f : run.Back().baselineY;
        return lastTop + m.lineHeight;
    }
} // namespace vg
