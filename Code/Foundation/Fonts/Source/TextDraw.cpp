// Text drawing: a laid-out text of a block onto a vector canvas. Every position comes from the
// layout, offset by the origin; this adds no layout of its own.

#include "Fonts/RichText.h"
#include "Fonts/TextBlock.h"
#include "Fonts/TextLayout.h"

#include "Core/Profiler/Profiler.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include <limits>

namespace fonts
{
    namespace
    {
        // Sets the effect fields that FromCanvas reads back. DrawLayoutRows sends the canvas's
        // effects through both, so a field added to one converter must be added to the other or it
        // is dropped on the way.
        vg::VGTextEffects ToCanvas(const TextEffects& e, const vg::VGTextEffects& base)
        {
            // Starting from a copy keeps whatever fields of the canvas struct are not assigned
            // below.
            vg::VGTextEffects out = base;
            out.outlineWidth = e.outlineWidth;
            out.outlineColor = e.outlineColor;
            out.shadowOffset = core::Float2(e.shadowOffsetX, e.shadowOffsetY);
            out.shadowBlur = e.shadowBlur;
            out.shadowColor = e.shadowColor;
            out.glowRadius = e.glowRadius;
            out.glowColor = e.glowColor;
            return out;
        }

        // Gives the canvas's current effects in the form a span's ApplyEffects takes, so a span is
        // applied on top of what the caller had already set.
        TextEffects FromCanvas(const vg::VGTextEffects& e)
        {
            TextEffects out;
            out.outlineWidth = e.outlineWidth;
            out.outlineColor = e.outlineColor;
            out.shadowOffsetX = e.shadowOffset.x;
            out.shadowOffsetY = e.shadowOffset.y;
            out.shadowBlur = e.shadowBlur;
            out.shadowColor = e.shadowColor;
            out.glowRadius = e.glowRadius;
            out.glowColor = e.glowColor;
            return out;
        }

        // These three tests decide whether a run is drawn at all in the effects pass. Each wants a
        // visible colour as well as some extent, so a width of 2 with alpha 0 counts as no
        // outline.
        bool HasOutline(const TextEffects& e) { return e.outlineWidth > 0.0f && e.outlineColor.a > 0.0f; }
        bool HasShadow(const TextEffects& e)
        {
            // With no offset and no blur a shadow would lie exactly under its own glyphs, so
            // colour alone is not enough; a blur with zero offset is.
            return e.shadowColor.a > 0.0f && (e.shadowOffsetX != 0.0f || e.shadowOffsetY != 0.0f || e.shadowBlur > 0.0f);
        }
        bool HasGlow(const TextEffects& e) { return e.glowRadius > 0.0f && e.glowColor.a > 0.0f; }

        vg::GlyphRun CanvasGlyphs(const GlyphRun& run, f32 baseline)
        {
            vg::GlyphRun out;
            for (const ShapedGlyph& g : run.glyphs)
            {
                vg::ShapedGlyph glyph;
                glyph.glyphIndex = g.glyphIndex;
                glyph.penX = g.x;
                glyph.baselineY = baseline + g.y;
                glyph.advance = g.advance;
                glyph.offsetX = g.xOffset;
                glyph.offsetY = g.yOffset;
                out.PushBack(glyph);
            }
            return out;
        }
    } // namespace

    void TextBlock::DrawRun(vg::VGContext* canvas, const TextLayout& layout, const GlyphRun& run, core::Float2 origin)
    {
        DrawRunIn(canvas, run, layout.OriginOfRun(run), origin, run.color);
    }

    // Takes the colour apart from the run so that a shared layout can be drawn in the block's own
    // colour. The unshaped branch returns before any Save, and the italic Save is matched at the
    // end, so the canvas state is balanced on both paths.
    void TextBlock::DrawRunIn(vg::VGContext* canvas, const GlyphRun& run, RunOrigin line, core::Float2 origin,
                              const core::Color& color)
    {
        const f32 baseline = line.baseline + run.baseline;
        vg::TextService* service = canvas->TextService();
        // Without a text service the font stays null and is passed on to the canvas as null.
        const vg::TextFont* font = service != nullptr ? service->FontOfHandle(run.font) : nullptr;
        if (run.unshaped)
        {
            const core::StringView plain = PlainText();
            // Run offsets count from the start of their line, so the line's offset is added to
            // index the plain text: a line at 40 with a run 3 to 8 draws bytes 43 to 48, the end
            // excluded.
            const u64 start = line.offset + run.start, end = line.offset + run.end;
            // A range that does not fit the present plain text draws nothing instead of reading
            // past its end.
            if (start <= end && end <= plain.Size())
                canvas->DrawText(plain.SubStr(static_cast<usize>(start), static_cast<usize>(end - start)), font,
                                 core::Float2(origin.x + run.x, origin.y + baseline), color);
            return;
        }
        const bool italic = run.synthItalic != 0;
        if (italic)
        {
            // A shear that keeps the baseline in place, applied in the text's own coordinates.
            canvas->Save();
            core::Float4x4 shear = core::Float4x4::Identity();
            // With B = origin.y + baseline, x becomes x + 0.2 * (B - y). For B = 100 a point at y
            // = 90 moves 2 to the right, one at y = 100 stays and one at y = 105 moves 1 to the
            // left. Both factors must change together, or the baseline itself would slide.
            shear.m[4] = -0.2f;
            shear.m[12] = 0.2f * (origin.y + baseline);
            canvas->SetTransform(core::Float4x4::Mul(shear, canvas->GetTransform()));
        }
        const vg::GlyphRun glyphs = CanvasGlyphs(run, line.baseline);
        canvas->DrawGlyphRun(glyphs, font, origin.x, origin.y, color);
        // Bold is imitated by a second copy of the same glyphs shifted right. It is left out while
        // the fill is hidden, so the effects pass does not lay a second shadow or glow over the
        // first.
        if (run.synthBold && !canvas->TextFillHidden())
        {
            // The shift grows with the font size but never drops under 0.5: size 48 gives 2, size
            // 10 would give about 0.42 and uses 0.5.
            const f32 step = run.size / 24.0f > 0.5f ? run.size / 24.0f : 0.5f;
            canvas->DrawGlyphRun(glyphs, font, origin.x + step, origin.y, color);
        }
        if (italic)
            canvas->Restore();
    }

    namespace
    {
        // The runs [first, end) of the lines the layout's rows [top, bottom) cross: every run when
        // runs are not in line order.
        void RunsInRows(const TextLayout& layout, f32 top, f32 bottom, usize* first, usize* end)
        {
            *first = 0;
            *end = layout.glyphRuns.Size();
            // Run indices can be derived from line indices only when runs follow line order;
            // otherwise the full range set above stands, which draws more than needed but misses
            // nothing.
            if (!layout.runsInLineOrder || layout.textLines.IsEmpty())
                return;
            usize firstLine = 0, endLine = 0;
            layout.LinesInRows(top, bottom, &firstLine, &endLine);
            *first = layout.FirstRunOfLine(firstLine);
            *end = layout.FirstRunOfLine(endLine);
        }
    } // namespace

    void TextBlock::DrawLayout(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin)
    {
        // The two infinities are the exact values DrawLayoutRows tests for to take every run
        // without looking up lines.
        DrawLayoutRows(canvas, layout, origin, -std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::infinity());
    }

    // The rows narrow the glyph runs only: underline boxes, the underline range and icons are
    // drawn for the whole layout. The order is effects, fills, underlines, icons, each over the
    // one before.
    void TextBlock::DrawLayoutRows(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin, f32 top, f32 bottom)
    {
        core::ProfileScope scope("GUI.Draw.Text");
        usize firstRun = 0, endRun = 0;
        if (top == -std::numeric_limits<f32>::infinity() && bottom == std::numeric_limits<f32>::infinity())
            endRun = layout.glyphRuns.Size();
        else
            RunsInRows(layout, top, bottom, &firstRun, &endRun);
        // Only rich spans carry effects or icons: a plain text draws from its layout alone.
        static const core::Array<TextSpan> kNoSpans;
        // The empty array is static because a reference to it is kept for the whole call. For
        // plain text it makes the effects pass drop out and every span lookup fail its bounds
        // check.
        const core::Array<TextSpan>& ownSpans = m_rich ? Spans() : kNoSpans;
        // A layout shared with blocks of other colours is drawn in this block's: a plain text's
        // runs and boxes all carry the colour of the block that built it.
        const bool ownColor = IsShared(layout);
        bool effects = false;
        for (const TextSpan& span : ownSpans)
            effects = effects || span.effects != 0;

        // One span with effects puts all the runs through two passes, first effects with the fill
        // hidden, then fills with effects reset. Drawn run by run in one pass, the shadow or glow
        // of a later run would cover the fill of its neighbour.
        if (effects)
        {
            const vg::VGTextEffects base = canvas->TextEffects();
            const TextEffects baseEffects = FromCanvas(base);
            canvas->Save();
            canvas->SetTextFillHidden(true);
            // The runs come a piece at a time: the runs' array is kept in blocks.
            for (usize at = firstRun; at < endRun;)
            {
                // Piece returns neighbouring runs beginning at the given index, so i counts within
                // the piece and at + i is the index in the whole layout that OriginOfRun needs.
                const core::Span<const GlyphRun> runs = layout.glyphRuns.Piece(at, endRun);
                for (usize i = 0; i < runs.Size(); ++i)
                {
                    const GlyphRun& run = runs[i];
                    const bool ownSpan = run.span >= 0 && static_cast<usize>(run.span) < ownSpans.Size();
                    // A run without a valid span still takes the canvas's own effects here, since
                    // the fill pass runs with effects reset and would lose them.
                    const TextEffects e = ownSpan ? ownSpans[static_cast<usize>(run.span)].ApplyEffects(baseEffects) : baseEffects;
                    if (!HasOutline(e) && !HasShadow(e) && !HasGlow(e))
                        continue;
                    // The base is the canvas's present state, read after the fill was hidden, so
                    // fields ToCanvas does not set carry on from there and not from the state
                    // saved before the loop.
                    canvas->SetTextEffects(ToCanvas(e, canvas->TextEffects()));
                    DrawRunIn(canvas, run, layout.OriginOfRun(at + i), origin, ownColor ? m_color : run.color);
                }
                at += runs.Size();
            }
            canvas->Restore();
            // The first Restore ends the hidden fill; this second Save lets the reset effects be
            // undone after the fill pass, leaving the caller's effects as they were.
            canvas->Save();
            canvas->ResetTextEffects();
        }
        for (usize at = firstRun; at < endRun;)
        {
            const core::Span<const GlyphRun> runs = layout.glyphRuns.Piece(at, endRun);
            for (usize i = 0; i < runs.Size(); ++i)
                DrawRunIn(canvas, runs[i], layout.OriginOfRun(at + i), origin, ownColor ? m_color : runs[i].color);
            at += runs.Size();
        }
        if (effects)
            canvas->Restore();

        for (const TextBox& box : layout.underlines)
            canvas->FillRect(core::Rectangle(origin.x + box.x, origin.y + box.y, box.width, box.height),
                             ownColor ? m_color : box.color);
        DrawUnderlineRange(canvas, layout, origin);

        if (m_imageSource == nullptr || !m_rich)
            return;
        for (const TextBox& box : layout.icons)
        {
            // The span index is checked before use, as the icon's source text lives in the span
            // and not in the box.
            if (box.span < 0 || static_cast<usize>(box.span) >= ownSpans.Size())
                continue;
            const core::StringView source = ownSpans[static_cast<usize>(box.span)].image.View();
            const core::Rectangle rect(origin.x + box.x, origin.y + box.y, box.width, box.height);
            if (vg::IsSvgSource(source))
            {
                // A source that yields no picture or image is skipped, and its box simply stays
                // empty.
                if (vg::VectorPicture* picture = m_imageSource->Get(source))
                    canvas->DrawPicture(*picture, rect);
            }
            else if (const assets::ImageBuffer* image = m_imageSource->ResolveImage(source))
            {
                canvas->DrawImage(image, rect);
            }
        }
    }

    void TextBlock::DrawUnderlineRange(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin)
    {
        const u64 underlineBegin = GetUnderlineBegin(), underlineEnd = GetUnderlineEnd();
        // The font test must come before the metrics below, which go through m_font and its face.
        if (underlineBegin >= underlineEnd || !HasFont())
            return;
        const FontMetrics metrics = m_font->face->Metrics();
        core::Array<core::Float2> spans;
        for (u64 i = 0; i < layout.textLines.Size(); ++i)
        {
            // Both ranges exclude their end, so touching is not overlapping: a line of bytes 0 to
            // 10 is skipped for an underline of 10 to 15.
            if (layout.LineEnd(usize(i)) <= underlineBegin || layout.LineStart(usize(i)) >= underlineEnd)
                continue;
            spans.Clear();
            layout.SelectionRects(underlineBegin, underlineEnd, i, spans);
            // A span holds a left edge in x and a right edge in y, not a point. Spans without
            // width are passed over.
            for (const core::Float2& span : spans)
                if (span.y > span.x)
                {
                    const f32 y = origin.y + layout.LineBaseline(usize(i)) + metrics.underlineOffset;
                    canvas->FillRect(core::Rectangle(origin.x + span.x, y, span.y - span.x, metrics.underlineThickness), m_color);
                }
        }
    }

    void TextBlock::Draw(vg::VGContext* canvas, const core::Rectangle& rect)
    {
        // The layout is looked up once, for the origin and the drawing alike.
        const TextLayout& layout = LayoutForRect(rect);
        DrawLayout(canvas, layout, TextOriginOf(rect, layout));
    }

    // No rectangle places the text here: the origin is used as given, without the step through
    // TextOriginOf.
    void TextBlock::DrawAt(vg::VGContext* canvas, core::Float2 origin) { DrawLayout(canvas, Layout(0.0f), origin); }
} // namespace fonts
