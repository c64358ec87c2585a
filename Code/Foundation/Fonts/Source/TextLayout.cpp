/*
 * Turns styled text spans into lines and positioned glyph runs, and keeps a finished layout up to
 * date when its text or alignment changes. A build empties the old layout, then either lays out a
 * single word directly or cuts the text into items, measures them, splits them by writing
 * direction, fills lines, orders them visually, makes runs, and last applies ellipsis and
 * alignment. Those steps share one builder and must keep that order, because each reads widths,
 * line numbers or positions the step before it left. At the end run offsets and baselines are made
 * relative to their lines, which is what lets a later edit replace a few paragraphs and shift the
 * lines after them cheaply. Widths, metrics and runs depend on a font choice made per span, with
 * fallback faces tried per code point.
 */
#include "Fonts/TextLayout.h"

#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/TextHelpers.h"

#include "Core/Memory/ScratchAllocator.h"

#include <algorithm>
#include <cmath>

namespace fonts
{
    namespace
    {
        // The top after a line of the height: the sum stops at the largest top the steps hold, so
        // a text of lines at the height bound (2^30 px each, 2^54 steps) rises for its first 1,024
        // lines and its later lines stay at the last top instead of wrapping below the earlier ones.
        u64 TopAfter(u64 top, u64 heightSteps)
        {
            // The height is compared with the room left above top, since the sum itself would
            // already have wrapped by the time it could be tested. With top at most - 5, a height
            // of 4 gives most - 1, while a height of 9 gives most.
            const u64 most = ~u64(0);
            return heightSteps < most - top ? top + heightSteps : most;
        }

        // Limits how many fallback fonts are collected for a run, so the fallbacks list needs room
        // for this many. The face arrays handed to the shaper have one slot more, with the primary
        // face at index 0.
        constexpr usize kMaxFallbacks = 4;

        // Tab, space, no-break space and the ASCII signs between and around the letters; 33 to 64
        // takes in the digits too. These stay with the face already in use when it has them, so a
        // space or number inside text drawn by a fallback does not jump back to the primary face.
        bool IsNeutral(u32 c) { return c == 9 || c == 32 || c == 160 || (c >= 33 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126); }

        // What one shaping pass found. The defaults describe a failed pass: ok stays false, and
        // the caller then measures by plain advances instead.
        struct Measured
        {
            // Sum of the glyph advances without letter spacing, which the callers add per code
            // point.
            f32 width = 0.0f;
            // The part of width that belongs to trailing spaces.
            f32 trailing = 0.0f;
            // Bit i stands for the face FaceAt(i). It starts at 1 so that the primary face counts
            // towards line height even when no glyph came from it.
            u32 faces = 1;
            bool ok = false;
            // Where the glyphs went in the store, or -1.
            i32 kept = -1;
        };

        // Gives null both for a missing handle and for a handle without a face, so callers need to
        // test only the result.
        FontFace* FaceOf(FontHandle* h) { return h != nullptr ? h->face : nullptr; }

        // Advance of the text measured in runs of one face; marks the faces used.
        f32 MeasureWithFallbacks(const RunFont& font, core::StringView text, u32& faces)
        {
            // The primary face is marked before anything is measured, so its metrics count even if
            // fallbacks draw the whole text.
            faces |= 1;
            FontFace* primary = FaceOf(font.primary);
            // Without a primary face the width is 0, even when a fallback could have drawn the
            // text.
            if (primary == nullptr)
                return 0.0f;
            // With one face there is nothing to choose, so the text is measured in one call.
            if (font.fallbackCount == 0)
                return primary->MeasureAdvance(text);
            f32 total = 0.0f;
            usize offset = 0, runStart = 0;
            usize current = 0;
            bool first = true;
            while (offset < text.Size())
            {
                // NextCodepoint moves offset past the code point, so its start is kept here: a
                // change of face closes the open run at this byte.
                usize at = offset;
                u32 c = NextCodepoint(text, offset);
                usize face = current;
                FontFace* currentFace = FaceOf(font.FaceAt(current));
                // A neutral character the current face can draw keeps that face; other characters
                // look again from the primary down. If fallback 1 draws a Cyrillic word the
                // primary lacks, the space after it stays with face 1, and a Latin letter after
                // that goes back to face 0. The first character looks up its face in any case,
                // since current is just a starting value until then.
                if (first || !(IsNeutral(c) && currentFace != nullptr && currentFace->HasGlyph(c)))
                    face = font.FirstFaceWithGlyph(c);
                if (first)
                    current = face;
                else if (face != current)
                {
                    // Measures the run that ends just before this code point, with the face that
                    // was in use for it.
                    if (FontFace* f = FaceOf(font.FaceAt(current)))
                        total += f->MeasureAdvance(text.SubStr(runStart, at - runStart));
                    runStart = at;
                    current = face;
                }
                faces |= 1u << current;
                first = false;
            }
            // The loop adds a run only when the face changes, so the run still open at the end of
            // the text is added here.
            if (FontFace* f = FaceOf(font.FaceAt(current)))
                total += f->MeasureAdvance(text.SubStr(runStart, text.Size() - runStart));
            return total;
        }

        // With a store, the glyphs of a shaping that succeeded are kept there (Measured::kept).
        // With a block (an old run's glyphs), the shaping fills it instead of a new one.
        Measured MeasureShaped(const RunFont& font, core::StringView text, usize contentCodepoints,
                               core::Array<core::Array<ShapedGlyph>>* store, core::Array<ShapedGlyph>* block = nullptr)
        {
            Measured m;
            // Without a shaper and a face the result stays at ok false, and the caller measures by
            // advances.
            if (font.primary == nullptr || font.primary->shaper == nullptr || font.primary->face == nullptr)
                return m;
            FontFace* faces[1 + kMaxFallbacks];
            usize count = std::min<usize>(font.FaceCount(), 1 + kMaxFallbacks);
            // The faces keep the order of FaceAt, because the faceIndex of a shaped glyph is later
            // used as an index into the same list.
            for (usize i = 0; i < count; ++i)
                faces[i] = FaceOf(font.FaceAt(i));
            ShapeRequest request;
            // No position or direction is set on the request: the measured glyphs start at x 0,
            // which is what later allows an item at the start of its line to take them as they
            // are.
            request.text = text;
            request.faces = core::Span<FontFace* const>(faces, count);
            core::Array<ShapedGlyph> glyphs;
            // Moves the old glyph block into the local array, so the caller's array has given it
            // up whether or not the shaping succeeds.
            if (block != nullptr)
                glyphs = static_cast<core::Array<ShapedGlyph>&&>(*block);
            ShapeResult r = font.primary->shaper->ShapeParagraph(request, glyphs);
            if (!r)
                return m;
            m.ok = true;
            for (const ShapedGlyph& g : glyphs.AsSpan())
            {
                m.width += g.advance;
                // A cluster is the index of a code point in the text, so glyphs from
                // contentCodepoints on belong to trailing spaces. For "ab  " the content is 2 code
                // points, and the glyphs of clusters 2 and 3 are counted as trailing. A negative
                // cluster counts as 0.
                if (static_cast<usize>(g.cluster < 0 ? 0 : g.cluster) >= contentCodepoints)
                    m.trailing += g.advance;
                // The mask has 32 bits, and shifting by 32 or more would be undefined.
                if (g.faceIndex < 32)
                    m.faces |= 1u << g.faceIndex;
            }
            // The index is kept as an i32 with -1 for none, so storing stops before an index could
            // leave that range. The glyphs are then dropped and the run is shaped again later.
            if (store != nullptr && store->Size() < 0x7fffffffu)
            {
                m.kept = static_cast<i32>(store->Size());
                store->PushBack(static_cast<core::Array<ShapedGlyph>&&>(glyphs));
            }
            return m;
        }

        core::StringView WithoutTrailingSpaces(core::StringView text)
        {
            // Strips only U+0020, the same character at which the text is cut into items. A tab or
            // a no-break space at the end stays part of the content and keeps its width when a
            // line is fitted.
            usize n = text.Size();
            while (n > 0 && text[n - 1] == ' ')
                --n;
            return text.SubStr(0, n);
        }

        void MeasureItem(LayoutItem& item, f32 letterSpacing, bool keepOwnMetrics,
                         core::Array<core::Array<ShapedGlyph>>* store = nullptr, core::Array<ShapedGlyph>* block = nullptr)
        {
            // Cleared before any return, because the item may be a copy of a longer one and still
            // carry the index of that item's glyphs, which do not match its own text.
            item.measured = -1;
            // With keepOwnMetrics the old ascent, descent and gap stay as the least values for the
            // maxima below. Pieces split from a word by direction use this, so each piece keeps
            // the height of the whole word.
            if (!keepOwnMetrics)
            {
                item.width = item.trailingWidth = 0.0f;
                item.ascent = item.descent = item.lineGap = 0.0f;
            }
            if (item.font.primary == nullptr || item.font.primary->face == nullptr)
                return;
            core::StringView content = WithoutTrailingSpaces(item.text);
            // A text without trailing spaces (every word of one) is counted once.
            usize n = Utf8CountCodepoints(item.text), c = content.Size() == item.text.Size() ? n : Utf8CountCodepoints(content);
            // Starting with the primary face's bit gives an item with empty text, such as an icon,
            // the primary face's metrics.
            u32 faces = 1;
            f32 width = 0.0f, trailing = 0.0f;
            if (!item.text.IsEmpty())
            {
                Measured m = MeasureShaped(item.font, item.text, c, store, block);
                if (m.ok)
                {
                    item.measured = m.kept;
                    width = m.width;
                    trailing = m.trailing;
                    faces |= m.faces;
                }
                else
                {
                    // Used when shaping is not possible or failed. The trailing width is the whole
                    // text's measure less the content's, and both calls add to the same set of
                    // faces.
                    width = MeasureWithFallbacks(item.font, item.text, faces);
                    trailing = content.Size() == item.text.Size() ? 0.0f : width - MeasureWithFallbacks(item.font, content, faces);
                }
            }
            // Letter spacing is added for every code point, the last one included. For "ab " with
            // a spacing of 2, n is 3 and c is 2, so width grows by 6 and trailingWidth by 2.
            item.width = static_cast<f32>(n) * letterSpacing + width;
            item.trailingWidth = static_cast<f32>(n - c) * letterSpacing + trailing;
            // Only faces that supplied glyphs, and the primary, raise the item's metrics, so an
            // unused fallback with a tall ascent does not push the lines apart.
            for (usize i = 0; i < item.font.FaceCount() && i < 32; ++i)
            {
                if (!(faces & (1u << i)))
                    continue;
                FontFace* f = FaceOf(item.font.FaceAt(i));
                if (f == nullptr)
                    continue;
                FontMetrics fm = f->Metrics();
                item.ascent = std::max(item.ascent, fm.ascent);
                // Fonts may give the descent as a negative distance below the baseline, so its
                // size is taken here, and line heights can add it to the ascent.
                item.descent = std::max(item.descent, std::fabs(fm.descent));
                item.lineGap = std::max(item.lineGap, fm.lineGap);
            }
        }

        void PrimaryMetrics(LayoutItem& item)
        {
            // For items that are not measured, namely hard breaks and the default item. It
            // replaces the metrics rather than raising them, and leaves them alone when there is
            // no face.
            if (FontFace* f = FaceOf(item.font.primary))
            {
                FontMetrics fm = f->Metrics();
                item.ascent = fm.ascent;
                item.descent = std::fabs(fm.descent);
                item.lineGap = fm.lineGap;
            }
        }

        // First strong direction: 1 left to right, 2 right to left, 0 none.
        u8 FirstStrongDirection(const core::Array<u32>& cps)
        {
            for (u32 c : cps.AsSpan())
            {
                // The Hebrew and Arabic blocks with their neighbours, and the presentation forms
                // further up. Digits, spaces and ASCII punctuation match neither test, so "12 "
                // before a Hebrew letter still gives 2.
                if ((c >= 0x590 && c <= 0x8ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff))
                    return 2;
                // 0xd7 and 0xf7 are the multiplication and division signs, which sit among the
                // Latin letters but carry no direction.
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xc0 && c <= 0x58f && c != 0xd7 && c != 0xf7) ||
                    (c >= 0x900 && c <= 0x1fff) || (c >= 0x3040 && c <= 0xfb1c))
                    return 1;
            }
            return 0;
        }

        // The runs of the layout a build replaces: the new runs and the glyphs measuring shapes
        // take their blocks rather than new ones, so a text laid out again in the same layout
        // allocates nothing for its runs while it has no more runs and glyphs than the last.
        struct SpareRuns
        {
            core::Array<GlyphRun> runs;
            // Runs [0, glyphsTaken) gave their glyph blocks to measuring, [0, runsTaken) the rest
            // of their blocks to new runs: the new text's n-th item and run take the old n-th
            // run's, of the room the old text's n-th needed.
            usize glyphsTaken = 0;
            usize runsTaken = 0;

            // A glyph block for measuring to fill, or null when none is left.
            core::Array<ShapedGlyph>* GlyphBlock() { return glyphsTaken < runs.Size() ? &runs[glyphsTaken++].glyphs : nullptr; }
            // A new run with the blocks of the next spare one, emptied.
            GlyphRun Take()
            {
                GlyphRun run;
                if (runsTaken >= runs.Size())
                    return run;
                // Only the three arrays are taken from the old run. Everything else in the new run
                // keeps its default, so the old text's span, colour or unshaped mark cannot leak
                // in. The glyph block may already have gone to measuring, in which case this run
                // starts without one.
                GlyphRun& old = runs[runsTaken++];
                run.glyphs = static_cast<core::Array<ShapedGlyph>&&>(old.glyphs);
                run.clusterStarts = static_cast<core::Array<u64>&&>(old.clusterStarts);
                run.clusterEnds = static_cast<core::Array<u64>&&>(old.clusterEnds);
                // Emptying drops the old elements but keeps their room, which is the point of
                // taking the arrays over.
                run.glyphs.Clear();
                run.clusterStarts.Clear();
                run.clusterEnds.Clear();
                return run;
            }
        };

        // The state of one pass over the text. Place and EndLine fill items and lines, MakeRuns
        // turns the placed items into runs, and the ellipsis steps then work on the runs alone.
        // Builders are set up by listing values in member order, so a member added or moved here
        // has to be matched in LayoutOfSpans and ApplyEllipsis.
        struct Builder
        {
            core::Span<const TextSpan> spans;
            const TextLayoutParams& params;
            // The layout being built (a new one, or an old one emptied with its blocks kept).
            TextLayout& layout;
            // At first the items in text order, later the placed items with cut words in pieces.
            // Their text is a view into the spans, which must therefore live as long as the
            // builder.
            core::Array<LayoutItem> items;
            // For each finished line, the index in items of its first item.
            core::Array<usize> lineStarts;
            // Supplies the metrics of a line that has no item at all, such as the one after a
            // final line feed.
            LayoutItem defaultItem;
            // Index in items of the first item on the line being filled; it equals items.Size()
            // while that line is empty.
            usize lineStart = 0;
            // Where the next item goes on the open line. It includes the trailing spaces of the
            // items before.
            f32 x = 0.0f;
            // Text offset at which the next line begins: after the line feed for a hard break, or
            // directly after the last item for a wrapped line.
            u64 nextLineStart = 0;
            // Set once the line clamp is reached and another line would begin: no more lines.
            bool stopped = false;
            // The glyphs measuring shaped, by LayoutItem::measured: a run that shapes the same
            // text at the same place takes them instead of shaping it again.
            core::Array<core::Array<ShapedGlyph>> measuredGlyphs;
            // The code point offsets of the item MakeRuns is at.
            core::Array<u64> offsets;
            // Whether lines note their first item (lineStarts), which only visual ordering reads.
            bool keepLineStarts = true;
            // The sum of the lines' heights so far, in steps: the next line's top.
            u64 topSteps = 0;
            // Blocks of the replaced layout's runs, or null.
            SpareRuns* spare = nullptr;

            void FinishLine(usize end);
            void EndLine(usize end);
            bool ClampReached() const;
            void Place(LayoutItem item);
            f32 PrefixWidth(const LayoutItem& item, core::StringView prefix) const;
            usize BreakOffsetForWidth(const LayoutItem& item) const;
            void MakeRuns(bool rtlWork, usize keptLines);
            void ShiftLine(u64 line, f32 dx);
            f32 ClipLineToRange(u64 line, f32 x0, f32 x1, f32* keptLeft);
            void AppendEllipsisRun(u64 line, f32 atX, const GlyphRun& model, u64 offset);
            void ApplyEllipsis(u64 line, f32 width, u8 mode, bool forced, bool rtl);
        };

        void ShiftLineOf(TextLayout& layout, u64 line, f32 dx);

        // Where the line starts for the parameters' alignment and width.
        // A line's height and baseline from its tallest metrics, or centred in a set line height.
        // The baseline of a line of that height placed at top by those metrics.
        void PlaceLine(TextLine& line, u64 topSteps, f32 ascent, f32 descent, f32 gap, const TextLayoutParams& params)
        {
            // The top is kept in whole steps and not as a float, so the tops of later lines can be
            // moved by adding a difference without rounding.
            line.storedTop = topSteps;
            line.ascent = ascent;
            line.descent = descent;
            line.height = params.lineHeight > 0.0f ? params.lineHeight : ascent + descent + gap;
            // A set line height shares the spare room equally above and below the text. With a
            // height of 30, an ascent of 12 and a descent of 4, centring is 7 and the baseline
            // lies 19 below the top. A height of 10 gives -3 and a baseline at 9, so the text
            // reaches past the line on both sides. A natural height leaves its gap below the
            // descent.
            line.centring = params.lineHeight > 0.0f ? (line.height - (ascent + descent)) * 0.5f : 0.0f;
        }

        // A line's top and baseline in a layout being built, whose blocks add nothing yet.
        f32 BuiltTop(const TextLine& line) { return TopOfSteps(line.storedTop); }
        f32 BuiltBaseline(const TextLine& line) { return BuiltTop(line) + line.ascent + line.centring; }

        f32 AlignedLineX(const TextLine& line, const TextLayoutParams& params)
        {
            const bool rtl = line.rtl != 0;
            // Values 3 and 4 follow the direction of the line and become left (0) or right (2): 3
            // is the side where reading starts and 4 the side where it ends.
            i32 align = params.alignment;
            if (align == 3)
                align = rtl ? 2 : 0;
            else if (align == 4)
                align = rtl ? 0 : 2;
            const bool hasWidth = params.maxWidth > 0.0f;
            f32 lineX = 0.0f;
            // Line widths leave out trailing spaces, so these do not disturb centring or right
            // alignment. A line wider than the limit gets a negative x: a width of 120 in 100 is
            // centred at -10. Without a limit there is nothing to align to, and x stays 0.
            if (hasWidth && align == 1)
                lineX = (params.maxWidth - line.width) * 0.5f;
            else if (hasWidth && align == 2)
                lineX = params.maxWidth - line.width;
            return lineX;
        }

        void Builder::FinishLine(usize end)
        {
            // The first item is noted before lineStart moves on at the end; ordering the line
            // visually needs this index.
            if (keepLineStarts)
                lineStarts.PushBack(lineStart);
            f32 ascent = 0.0f, descent = 0.0f, gap = 0.0f;
            bool content = false;
            for (usize i = lineStart; i < end; ++i)
            {
                const LayoutItem& it = items[i];
                ascent = std::max(ascent, it.ascent);
                descent = std::max(descent, it.descent);
                gap = std::max(gap, it.lineGap);
                content = content || !it.isBreak;
            }
            // A line without words or icons takes the metrics of its hard break, so an empty line
            // is as tall as the text it stands in. When there is no item either, the default item
            // serves.
            if (!content)
            {
                const LayoutItem& m = lineStart < items.Size() ? items[lineStart] : defaultItem;
                ascent = m.ascent;
                descent = m.descent;
                gap = m.lineGap;
            }
            TextLine line;
            PlaceLine(line, topSteps, ascent, descent, gap, params);
            line.width = x;
            // Drops the trailing spaces of the last item that is not a break. For "foo " and "bar
            // " on one line, the space after foo still counts and the one after bar does not.
            for (usize i = end; i > lineStart; --i)
                if (!items[i - 1].isBreak)
                {
                    line.width -= items[i - 1].trailingWidth;
                    break;
                }
            line.storedStart = nextLineStart;
            // With no items the loop below leaves the end where the start is, so an empty line
            // covers no text.
            line.storedEnd = line.storedStart;
            u64 index = layout.textLines.Size();
            for (usize i = lineStart; i < end; ++i)
            {
                LayoutItem& it = items[i];
                it.line = index;
                if (it.isBreak)
                {
                    // The line ends at the line feed and the next one starts one byte after it.
                    // For "ab\ncd" the first line covers 0 to 2 and the second starts at 3.
                    line.storedEnd = it.offset;
                    nextLineStart = it.offset + 1;
                }
                else
                {
                    // An icon takes three bytes of the text, the UTF-8 length of U+FFFC. This must
                    // agree with the step by which LayoutOfSpans advances for an icon, or the
                    // offsets after it would drift.
                    line.storedEnd = it.offset + (it.isIcon ? 3 : it.text.Size());
                    nextLineStart = line.storedEnd;
                }
            }
            layout.textLines.PushBack(line);
            topSteps = TopAfter(topSteps, HeightSteps(line.height));
            // Brought up to date with every line, so the height is right whichever line turns out
            // to be the last.
            layout.height = TopOfSteps(topSteps);
            lineStart = end;
            x = 0.0f;
        }

        bool Builder::ClampReached() const
        {
            // A clamp of 0 means no limit. With a clamp of 2 this turns true once two lines are
            // finished.
            return params.lineClamp > 0 && layout.textLines.Size() >= static_cast<usize>(params.lineClamp);
        }

        // Lines past the clamp are never made: the layout is marked clamped instead.
        void Builder::EndLine(usize end)
        {
            // The mark is set when another line is asked for, not when the last allowed one is
            // finished. With a clamp of 1, "a" is not clamped, while "a\n" is, since the empty
            // line after the feed cannot be made.
            if (ClampReached())
            {
                layout.clamped = true;
                stopped = true;
                return;
            }
            FinishLine(end);
        }

        f32 Builder::PrefixWidth(const LayoutItem& item, core::StringView prefix) const
        {
            usize cps = Utf8CountCodepoints(prefix);
            // No store is given, so trial widths leave no glyphs behind. The sum must match
            // MeasureItem's, with the same letter spacing per code point, or a cut piece could
            // come out wider than it was when it was tried.
            Measured m = MeasureShaped(item.font, prefix, cps, nullptr);
            f32 width = m.width;
            if (!m.ok)
            {
                u32 faces = 1;
                width = MeasureWithFallbacks(item.font, prefix, faces);
            }
            return static_cast<f32>(cps) * params.letterSpacing + width;
        }

        // The longest prefix, ending at a grapheme boundary, that fits the width; at least one
        // grapheme. The boundaries are tried 1, 2, 4 ... graphemes out until one does not fit,
        // then halved between the last two, so a cut measures text in proportion to what fits
        // the line and never the rest of the word.
        usize Builder::BreakOffsetForWidth(const LayoutItem& item) const
        {
            core::StringView text = item.text;
            core::Array<usize> bounds;
            GraphemeWalker graphemes(text, 0);
            // The first grapheme is accepted without being measured. That guarantees progress:
            // even in a width too narrow for one character, a cut takes something off the word.
            bounds.PushBack(graphemes.Next());
            // A prefix exactly as wide as the limit fits.
            auto fits = [&](usize index) { return !(params.maxWidth < PrefixWidth(item, text.SubStr(0, bounds[index]))); };
            usize lo = 0, hi = 0, step = 1;
            for (;;)
            {
                // Suppose 5 graphemes of 10 fit. Indices 1 and 3 fit and 7 does not, so lo is 3
                // and hi is 7. Halving tries 5, which fails, and 4, which fits, and the result is
                // bounds[4], the end of the fifth grapheme.
                usize want = lo + step;
                // Boundaries are found only as far as the next trial needs, so a very long word is
                // not walked to its end for each line.
                while (bounds.Size() <= want && bounds.Back() < text.Size())
                    bounds.PushBack(graphemes.Next());
                if (want >= bounds.Size())
                    want = bounds.Size() - 1;
                // The last boundary is already known to fit, so the returned offset is the length
                // of the text, which Place reads as nothing to cut. A text of one grapheme ends
                // here at once.
                if (want == lo)
                    return bounds[lo];
                if (!fits(want))
                {
                    hi = want;
                    break;
                }
                lo = want;
                step *= 2;
            }
            // Throughout, lo is a boundary that is accepted and hi one that does not fit, so the
            // answer is lo once they are neighbours.
            while (hi - lo > 1)
            {
                usize mid = lo + (hi - lo) / 2;
                if (fits(mid))
                    lo = mid;
                else
                    hi = mid;
            }
            return bounds[lo];
        }

        // Puts one item on the lines. A word too wide for a line of its own is cut piece by
        // piece; the rest after a cut is measured only once it fits, so a long word costs
        // work in proportion to its length.
        void Builder::Place(LayoutItem item)
        {
            const bool hasWidth = params.maxWidth > 0.0f;
            const f32 ls = params.letterSpacing;
            // Turns false after a cut, when the item's width and glyphs still describe the text
            // before the cut and must not be used.
            bool measured = true;
            while (!stopped)
            {
                // Checked before anything is appended, so no item lands on a line past the clamp;
                // EndLine then marks the layout clamped and stops the builder.
                if (ClampReached())
                {
                    EndLine(items.Size());
                    return;
                }
                const usize i = items.Size();
                if (item.isBreak)
                {
                    // The break belongs to the line it ends, hence i + 1. It is also what gives
                    // that line a height when nothing else is on it.
                    items.PushBack(item);
                    EndLine(i + 1);
                    return;
                }
                if (params.wraps)
                {
                    // The rest of a cut word: its first grapheme did not fit after the piece.
                    const bool overflows = measured ? x + item.width - item.trailingWidth > params.maxWidth
                                                    : !WithoutTrailingSpaces(item.text).IsEmpty() || x > params.maxWidth;
                    // Trailing spaces may hang past the limit: at x 60, an item of width 45 with 5
                    // of spaces reaches exactly 100 and stays in a width of 100. An item that is
                    // first on its line is not sent on, since a fresh line would offer no more
                    // room and the loop would not end.
                    if (hasWidth && i > lineStart && overflows)
                    {
                        EndLine(i);
                        continue;
                    }
                    // A word is cut only when it starts its line, so it has first been moved down
                    // from a line it shared. With 10 graphemes of 10 in a width of 45, the pieces
                    // hold 4, 4 and 2: two cuts are made, and the last rest fits and is placed
                    // below like a normal item.
                    if (params.breakLongWords && hasWidth && !item.isIcon && i == lineStart &&
                        (!measured || item.width - item.trailingWidth > params.maxWidth))
                    {
                        usize o = BreakOffsetForWidth(item);
                        // An offset equal to the text's length means that the text fits or is a
                        // single grapheme; it is then placed whole.
                        if (o < item.text.Size())
                        {
                            LayoutItem piece = item;
                            piece.text = item.text.SubStr(0, o);
                            // The piece is measured with the store, so the run made for it can
                            // take these glyphs instead of shaping them again.
                            MeasureItem(piece, ls, false, &measuredGlyphs);
                            piece.x = x;
                            x += piece.width;
                            items.PushBack(piece);
                            item.text = item.text.SubStr(o, item.text.Size() - o);
                            // Moves the offset along with the text, so that the rest still points
                            // at its own bytes. Clearing measured makes the next turn end this
                            // line before the rest is placed.
                            item.offset += o;
                            measured = false;
                            continue;
                        }
                    }
                }
                // The rest of a cut word is measured here, once it is known to stay on this line.
                if (!measured)
                    MeasureItem(item, ls, false, &measuredGlyphs);
                item.x = x;
                x += item.width;
                items.PushBack(item);
                return;
            }
        }

        void Builder::ShiftLine(u64 line, f32 dx) { ShiftLineOf(layout, line, dx); }

        void ShiftLineOf(TextLayout& layout, u64 line, f32 dx)
        {
            // Runs and their glyphs both carry x values counted from the layout's left edge, so
            // they have to move together. That holds during a build and in a finished layout
            // alike, which is why Realign can use this too.
            for (usize r = 0; r < layout.glyphRuns.Size(); ++r)
            {
                if (layout.LineOfRun(r) != line)
                    continue;
                GlyphRun& run = layout.glyphRuns[r];
                run.x += dx;
                for (ShapedGlyph& g : run.glyphs.AsSpan())
                    g.x += dx;
            }
            for (core::Array<TextBox>* boxes : {&layout.icons, &layout.underlines, &layout.links})
                for (TextBox& b : boxes->AsSpan())
                    if (b.line == line)
                        b.x += dx;
        }

        f32 Builder::ClipLineToRange(u64 line, f32 x0, f32 x1, f32* keptLeft)
        {
            // The kept edges start at the opposite ends of the range. If nothing is kept, the
            // result is x0 and keptLeft becomes x1.
            f32 r = x0, l = x1;
            for (usize k = 0; k < layout.glyphRuns.Size();)
            {
                GlyphRun& run = layout.glyphRuns[k];
                // Runs that were not shaped stay whole, as do the runs of other lines.
                if (layout.LineOfRun(k) != line || run.unshaped)
                {
                    ++k;
                    continue;
                }
                core::Array<ShapedGlyph> glyphs;
                core::Array<u64> starts, ends;
                for (usize i = 0; i < run.glyphs.Size(); ++i)
                {
                    const ShapedGlyph& g = run.glyphs[i];
                    // A glyph is kept only if it lies wholly inside, give or take a hundredth of a
                    // pixel for rounding. In a range from 0 to 50, a glyph at 45 with an advance
                    // of 8 ends at 53 and goes.
                    if (g.x >= x0 - 0.01f && g.x + g.advance <= x1 + 0.01f)
                    {
                        glyphs.PushBack(g);
                        starts.PushBack(run.clusterStarts[i]);
                        ends.PushBack(run.clusterEnds[i]);
                        r = std::max(r, g.x + g.advance);
                        l = std::min(l, g.x);
                    }
                }
                // A run left without glyphs is removed. The index stays, because the next run has
                // moved into its place.
                if (glyphs.IsEmpty())
                {
                    layout.glyphRuns.RemoveAt(k);
                    continue;
                }
                // The run's box is taken again from its first and last kept glyphs, which lie in
                // order from left to right.
                run.x = glyphs[0].x;
                run.width = glyphs.Back().x + glyphs.Back().advance - run.x;
                run.glyphs = std::move(glyphs);
                run.clusterStarts = std::move(starts);
                run.clusterEnds = std::move(ends);
                ++k;
            }
            for (core::Array<TextBox>* boxes : {&layout.icons, &layout.underlines, &layout.links})
            {
                bool icons = boxes == &layout.icons;
                for (usize k = 0; k < boxes->Size();)
                {
                    TextBox& b = (*boxes)[k];
                    if (b.line != line)
                    {
                        ++k;
                        continue;
                    }
                    f32 left = std::max(x0, b.x), right = std::min(x1, b.x + b.width);
                    // An icon cannot be drawn in part, so it is kept whole or dropped. Underlines
                    // and links are cut to the range and go only when nothing of them is left.
                    if (right <= left || (icons && !(b.x >= x0 - 0.01f && b.x + b.width <= x1 + 0.01f)))
                    {
                        boxes->RemoveAt(k);
                        continue;
                    }
                    b.x = left;
                    b.width = right - left;
                    // Only icons and glyphs move the kept edges, so the ellipsis is placed against
                    // visible content and not against the end of a link box.
                    if (icons)
                    {
                        r = std::max(r, right);
                        l = std::min(l, left);
                    }
                    ++k;
                }
            }
            if (keptLeft != nullptr)
                *keptLeft = l;
            return r;
        }

        void Builder::AppendEllipsisRun(u64 line, f32 atX, const GlyphRun& model, u64 offset)
        {
            FontHandle* font = model.font;
            // Without a font that can shape there is no ellipsis run, and the line keeps just its
            // clipped text.
            if (font == nullptr || font->shaper == nullptr || font->face == nullptr)
                return;
            GlyphRun run;
            run.font = font;
            run.color = model.color;
            run.size = model.size;
            run.synthBold = model.synthBold;
            run.synthItalic = model.synthItalic;
            run.baseline = layout.LineBaseline(static_cast<usize>(line));
            run.x = atX;
            run.storedLine = line;
            // The mark comes from no span, and its text range is empty at the given offset, so it
            // stands for no bytes of the text.
            run.span = -1;
            run.start = run.end = offset;
            ShapeResult r = font->shaper->ShapeRun(*font->face, EllipsisText(font), atX, run.baseline, run.glyphs);
            if (!r)
                return;
            for (const ShapedGlyph& g : run.glyphs.AsSpan())
            {
                run.clusterStarts.PushBack(offset);
                run.clusterEnds.PushBack(offset);
                run.width += g.advance;
            }
            layout.glyphRuns.PushBack(std::move(run));
        }

        void Builder::ApplyEllipsis(u64 line, f32 width, u8 mode, bool forced, bool rtl)
        {
            // Looks for the leftmost and rightmost usable runs, whose font and colour the mark
            // will copy. A line without shaped glyphs is left as it is.
            const GlyphRun* firstRun = nullptr;
            const GlyphRun* lastRun = nullptr;
            for (usize r = 0; r < layout.glyphRuns.Size(); ++r)
                if (const GlyphRun& run = layout.glyphRuns[r]; layout.LineOfRun(r) == line && !run.unshaped && !run.glyphs.IsEmpty())
                {
                    if (firstRun == nullptr)
                        firstRun = &run;
                    lastRun = &run;
                }
            if (firstRun == nullptr)
                return;
            // Taken as copies, since clipping removes and rewrites runs in the very list these
            // pointers lead into.
            GlyphRun first = *firstRun, last = *lastRun;
            // The last line of a clamped text gets its mark where reading ends: on the left for a
            // right-to-left line and on the right otherwise.
            if (forced)
                mode = rtl ? 2 : 1;
            FontHandle* font = mode == 2 ? first.font : last.font;
            f32 e = font != nullptr && font->face != nullptr ? font->face->MeasureAdvance(EllipsisText(font)) : 0.0f;
            TextLine& tl = layout.textLines[static_cast<usize>(line)];
            f32 f = tl.width;
            // The room left for text beside the mark, or 0 when the mark alone fills the width.
            f32 t = std::max(width - e, 0.0f);
            u64 lineStart = tl.storedStart, lineEnd = tl.storedEnd;
            if (mode == 1)
            {
                // A forced mark may follow a line that fits. In a width of 100 with a mark of 10
                // and text of 80, all 80 are kept and the line becomes 90 wide. Text of 120 is
                // clipped to 90.
                f32 keep = forced && width >= e + f ? f : t;
                f32 k = ClipLineToRange(line, 0.0f, keep, nullptr);
                AppendEllipsisRun(line, k, last, lineEnd);
                layout.textLines[static_cast<usize>(line)].width = e + k;
            }
            else if (mode == 2)
            {
                f32 l = 0.0f;
                // Keeps the end of the line. With a width of 100, a mark of 10 and text of 150,
                // the range starts at 60. If the first whole glyph begins at 64, the text moves by
                // -54 to start at 10, and the line becomes 96 wide. The extra pixel on the right
                // keeps the last glyph in despite rounding.
                ClipLineToRange(line, f - t, f + 1.0f, &l);
                ShiftLine(line, e - l);
                AppendEllipsisRun(line, 0.0f, first, lineStart);
                layout.textLines[static_cast<usize>(line)].width = f - l + e;
            }
            else
            {
                f32 h = t * 0.5f;
                // The head and the tail are both cut from the full line, so the layout is copied
                // before the first clip. The head stays in this layout, and the tail is clipped
                // and moved in the copy.
                TextLayout copied = layout;
                Builder copy{spans, params, copied, {}, {}, {}, 0, 0.0f, 0, false, {}, {}, true};
                f32 k = ClipLineToRange(line, 0.0f, h, nullptr);
                f32 l = 0.0f;
                copy.ClipLineToRange(line, f - h, f + 1.0f, &l);
                // With a width of 100, a mark of 10 and text of 150, each half gets 45. If the
                // head ends at 42 and the tail starts at 108, the tail moves by -56 to 52, just
                // after the mark, and the line becomes 94 wide.
                f32 d = e + k - l;
                copy.ShiftLine(line, d);
                // Brings over the tail's runs. Those of other lines and those not shaped are still
                // in this layout and would be doubled. The runs go to the end of the list, so it
                // may no longer be in line order.
                for (usize r = 0; r < copy.layout.glyphRuns.Size(); ++r)
                    if (copy.layout.LineOfRun(r) == line && !copy.layout.glyphRuns[r].unshaped)
                        layout.glyphRuns.PushBack(std::move(copy.layout.glyphRuns[r]));
                core::Array<TextBox>* mine[] = {&layout.icons, &layout.underlines, &layout.links};
                core::Array<TextBox>* theirs[] = {&copy.layout.icons, &copy.layout.underlines, &copy.layout.links};
                for (usize b = 0; b < 3; ++b)
                    for (const TextBox& box : theirs[b]->AsSpan())
                        if (box.line == line)
                            mine[b]->PushBack(box);
                AppendEllipsisRun(line, k, last, lineStart);
                layout.textLines[static_cast<usize>(line)].width = f - l + e + k;
            }
            layout.textLines[static_cast<usize>(line)].ellipsized = 1;
        }

        void SplitRunByFace(GlyphRun& whole, const RunFont& font, BlockArray<GlyphRun>& out)
        {
            // Makes a run for each stretch of neighbouring glyphs with the same face. Face indices
            // 0 0 1 0 give three runs, because joining the two parts of face 0 would put glyphs
            // out of order.
            for (usize i = 0; i < whole.glyphs.Size();)
            {
                usize j = i;
                u8 face = whole.glyphs[i].faceIndex;
                while (j < whole.glyphs.Size() && whole.glyphs[j].faceIndex == face)
                    ++j;
                GlyphRun run;
                // An index beyond the font's faces is drawn with the primary.
                run.font = face < font.FaceCount() ? font.FaceAt(face) : font.primary;
                run.color = whole.color;
                run.size = whole.size;
                run.synthBold = whole.synthBold;
                run.synthItalic = whole.synthItalic;
                run.unshaped = whole.unshaped;
                run.baseline = whole.baseline;
                run.storedLine = whole.storedLine;
                run.span = whole.span;
                // Bounds and text range are taken as minima and maxima over the stretch, since in
                // right-to-left text later glyphs may stand for earlier bytes.
                f32 minX = whole.glyphs[i].x, maxX = whole.glyphs[i].x + whole.glyphs[i].advance;
                u64 start = whole.clusterStarts[i], end = whole.clusterEnds[i];
                for (usize k = i; k < j; ++k)
                {
                    const ShapedGlyph& g = whole.glyphs[k];
                    minX = std::min(minX, g.x);
                    maxX = std::max(maxX, g.x + g.advance);
                    start = std::min(start, whole.clusterStarts[k]);
                    end = std::max(end, whole.clusterEnds[k]);
                    run.glyphs.PushBack(g);
                    run.clusterStarts.PushBack(whole.clusterStarts[k]);
                    run.clusterEnds.PushBack(whole.clusterEnds[k]);
                }
                run.x = minX;
                run.width = maxX - minX;
                run.start = start;
                run.end = end;
                out.PushBack(std::move(run));
                i = j;
            }
        }

        // The item's glyphs shaped on its line from its x: by its one face, or by its faces in its
        // direction where fallbacks or right-to-left work ask for the paragraph steps.
        ShapeResult ShapeItemRun(const LayoutItem& it, f32 baseline, bool rtlWork, core::Array<ShapedGlyph>& glyphs)
        {
            FontHandle* h = it.font.primary;
            // The plain case gives no direction and no list of faces. The caller has already made
            // sure that the font, its shaper and its face exist.
            if (!rtlWork && it.font.fallbackCount == 0)
                return h->shaper->ShapeRun(*h->face, it.text, it.x, baseline, glyphs);
            FontFace* faces[1 + kMaxFallbacks];
            usize count = std::min<usize>(it.font.FaceCount(), 1 + kMaxFallbacks);
            for (usize f = 0; f < count; ++f)
                faces[f] = FaceOf(it.font.FaceAt(f));
            ShapeRequest request;
            request.text = it.text;
            request.faces = core::Span<FontFace* const>(faces, count);
            request.direction = it.direction;
            request.x = it.x;
            request.y = baseline;
            return h->shaper->ShapeParagraph(request, glyphs);
        }

        // The run of a text item with a font on its line (runs, where fallback faces split it),
        // appended to runs; the glyphs measuring kept for the item are taken when they fit.
        // offsets is the caller's scratch for the item's code point offsets.
        void AppendItemRuns(const LayoutItem& it, const core::Color& color, const TextLine& line, const TextLayoutParams& params,
                            bool rtlWork, core::Array<core::Array<ShapedGlyph>>& measuredGlyphs, core::Array<u64>& offsets,
                            BlockArray<GlyphRun>& runs, SpareRuns* spare)
        {
            const f32 ls = params.letterSpacing;
            const f32 baseline = BuiltBaseline(line);
            // Both callers pass only items that have a primary font. The run may bring the emptied
            // blocks of an old run, and its fields are then filled for this item in the terms of
            // the whole layout.
            GlyphRun run = spare != nullptr ? spare->Take() : GlyphRun();
            run.font = it.font.primary;
            run.color = color;
            run.size = it.font.size;
            run.synthBold = it.font.synthBold;
            run.synthItalic = it.font.synthItalic;
            run.baseline = baseline;
            run.x = it.x;
            run.width = it.width;
            run.start = it.offset;
            run.end = it.offset + it.text.Size();
            run.storedLine = it.line;
            run.span = it.span;
            offsets.Reserve(it.text.Size() + 1);
            Utf8CodepointOffsets(it.text, it.offset, offsets);
            // There is one offset per code point and one for the end. A text at offset 5 with a
            // one-byte and a two-byte character gives 5, 6 and 8, so n is 2 and offsets[n] is the
            // end.
            usize n = offsets.Size() - 1;
            FontHandle* h = it.font.primary;
            bool shaped = false;
            if (h->shaper != nullptr && h->face != nullptr)
            {
                // Starts as a success, so that glyphs taken over from measuring count as shaped
                // without another call.
                ShapeResult r = 0.0f;
                // Measuring shaped the item's text with its one face from x 0; at x 0
                // the glyphs are the run's but for their y.
                const bool measuredHere = it.measured >= 0 && static_cast<usize>(it.measured) < measuredGlyphs.Size() &&
                                          !measuredGlyphs[static_cast<usize>(it.measured)].IsEmpty() && it.x == 0.0f &&
                                          !std::signbit(it.x) && h->shaper->ShapesRunsAsParagraphs();
                // The kept glyphs were shaped from x 0, without a direction, and hold no letter
                // spacing yet, so they fit an item that starts its line with one face. Anything
                // else is shaped again where it stands.
                if (!rtlWork && it.font.fallbackCount == 0 && measuredHere)
                {
                    // The glyphs are moved out, so a measured entry can serve one run only. Their
                    // y is set now, since the baseline was not known when the item was measured.
                    run.glyphs = static_cast<core::Array<ShapedGlyph>&&>(measuredGlyphs[static_cast<usize>(it.measured)]);
                    for (ShapedGlyph& g : run.glyphs.AsSpan())
                        g.y = baseline;
                }
                else
                {
                    // Shaped again here: into the measured glyphs' block, emptied, when the run
                    // brought none.
                    if (it.measured >= 0 && static_cast<usize>(it.measured) < measuredGlyphs.Size() && run.glyphs.Capacity() == 0)
                    {
                        run.glyphs = static_cast<core::Array<ShapedGlyph>&&>(measuredGlyphs[static_cast<usize>(it.measured)]);
                        run.glyphs.Clear();
                    }
                    r = ShapeItemRun(it, baseline, rtlWork, run.glyphs);
                }
                shaped = r.HasValue();
                if (shaped)
                {
                    run.clusterStarts.Reserve(run.glyphs.Size());
                    run.clusterEnds.Reserve(run.glyphs.Size());
                    for (ShapedGlyph& g : run.glyphs.AsSpan())
                    {
                        // Cluster numbers are held within 0 to n before they are used as indices
                        // into offsets, whatever the shaper returned.
                        i64 s = std::clamp<i64>(g.cluster, 0, static_cast<i64>(n));
                        i64 e = std::clamp<i64>(static_cast<i64>(g.cluster) + g.clusterLength, 0, static_cast<i64>(n));
                        run.clusterStarts.PushBack(offsets[static_cast<usize>(s)]);
                        run.clusterEnds.PushBack(offsets[static_cast<usize>(e)]);
                        // Each glyph moves by the spacing of the code points before it and grows
                        // by that of the code points it covers. With a spacing of 2, a ligature at
                        // cluster 1 covering two code points moves by 2 and gains 4. The total
                        // agrees with the item's measured width.
                        g.x += static_cast<f32>(s) * ls;
                        g.advance += static_cast<f32>(e - s) * ls;
                    }
                }
            }
            if (!shaped)
            {
                // Marks the run as standing in for shaped text. It gets one entry per code point,
                // so that positions in the text can still be found, and the ellipsis steps leave
                // it alone.
                run.unshaped = 1;
                run.glyphs.Clear();
                FontFace* face = h->face;
                f32 before = 0.0f;
                for (usize j = 0; j < n; ++j)
                {
                    core::StringView upTo = it.text.SubStr(0, static_cast<usize>(offsets[j + 1] - it.offset));
                    // An advance is the difference between two prefix measures, not the measure of
                    // a single character, so the entries add up to the measure of the whole text.
                    // Without a face the advances are 0.
                    f32 after = (face != nullptr ? face->MeasureAdvance(upTo) : 0.0f) + static_cast<f32>(j + 1) * ls;
                    ShapedGlyph g;
                    g.cluster = static_cast<i32>(j);
                    g.x = it.x + before;
                    g.y = baseline;
                    g.advance = face != nullptr ? after - before : 0.0f;
                    run.glyphs.PushBack(g);
                    run.clusterStarts.PushBack(offsets[j]);
                    run.clusterEnds.PushBack(offsets[j + 1]);
                    before = after;
                }
            }
            // A run drawn by one font needs no split. Where fallbacks took part, every resulting
            // run must name the one font its glyphs come from.
            if (shaped && it.font.fallbackCount > 0)
                SplitRunByFace(run, it.font, runs);
            else
                runs.PushBack(std::move(run));
        }

        void Builder::MakeRuns(bool rtlWork, usize keptLines)
        {
            // A run per text item with a font (more only where fallback faces split one).
            usize runCount = 0;
            for (const LayoutItem& it : items.AsSpan())
                runCount += !it.isBreak && !it.isIcon && it.line < keptLines && it.font.primary != nullptr ? 1 : 0;
            layout.glyphRuns.Reserve(layout.glyphRuns.Size() + runCount);
            for (usize i = 0; i < items.Size(); ++i)
            {
                LayoutItem& it = items[i];
                if (it.isBreak || it.line >= keptLines)
                    continue;
                const TextSpan& span = spans[static_cast<usize>(it.span)];
                // A span's own colour goes before that of the whole text.
                core::Color color = span.hasColor ? span.color : params.color;
                const TextLine& line = layout.textLines[static_cast<usize>(it.line)];
                if (it.isIcon)
                {
                    // An icon is a square of the font size standing on the baseline, so its top is
                    // the baseline less that size.
                    layout.icons.PushBack({it.x, BuiltBaseline(line) - it.font.size, it.font.size, it.font.size, it.span, it.line, {1, 1, 1, 1}});
                }
                else if (it.font.primary != nullptr)
                    AppendItemRuns(it, color, line, params, rtlWork, measuredGlyphs, offsets, layout.glyphRuns, spare);
                f32 contentWidth = it.width - it.trailingWidth;
                if (span.underline && contentWidth > 0.0f && it.font.primary != nullptr && it.font.primary->face != nullptr)
                {
                    FontMetrics fm = it.font.primary->face->Metrics();
                    // When another item follows on the line, the underline runs on under the
                    // spaces to meet it. The last item's underline stops with its content.
                    bool joins = i + 1 < items.Size() && !items[i + 1].isBreak && items[i + 1].line == it.line;
                    // In a right-to-left item the trailing spaces lie on the left, so the line has
                    // to begin after them. An item at -5 with 5 of trailing spaces gets its
                    // underline from 0.
                    TextBox box{joins ? it.x : ((it.level & 1) ? it.x + it.trailingWidth : it.x), BuiltBaseline(line) + fm.underlineOffset,
                                joins ? it.width : contentWidth, fm.underlineThickness, it.span, it.line, color};
                    layout.underlines.PushBack(box);
                }
                // The box takes the full line height and the trailing spaces, so a pointer between
                // two words of a link still hits it.
                if (!span.link.IsEmpty())
                    layout.links.PushBack({it.x, BuiltTop(line), it.width, line.height, it.span, it.line, {1, 1, 1, 1}});
            }
        }
    } // namespace

    usize RunFont::FirstFaceWithGlyph(u32 codepoint) const
    {
        // Tries the primary first and then the fallbacks in their order. If none has the character
        // the answer is 0, so the primary draws it in its own way.
        for (usize i = 0; i < FaceCount(); ++i)
            if (FontFace* f = FaceOf(FaceAt(i)); f != nullptr && f->HasGlyph(codepoint))
                return i;
        return 0;
    }

    // Keeps no glyphs, so a run made from an item measured this way is shaped again.
    void LayoutItem::Measure(f32 letterSpacing) { MeasureItem(*this, letterSpacing, false); }

    // Goes up in steps instead of adding a fixed amount: 100 gives 400, 400 gives 700 and 600
    // gives 900.
    u16 BolderWeight(u16 weight) { return weight < 350 ? 400 : (weight < 550 ? 700 : 900); }

    usize FontWeightMatchOrder(i32 weight, i32 (&out)[9])
    {
        // Rounds to the nearest hundred within 100 to 900: 349 becomes 300 and 350 becomes 400.
        // All nine weights are then written once, starting with the wanted one.
        i32 w = (std::clamp(weight, 100, 900) + 50) / 100 * 100;
        w = std::min(w, 900);
        usize n = 0;
        if (w < 400)
        {
            // Light weights look for lighter ones first: 300 gives 300, 200, 100 and then 400 up
            // to 900.
            for (i32 c = w; c >= 100; c -= 100)
                out[n++] = c;
            for (i32 c = w + 100; c <= 900; c += 100)
                out[n++] = c;
        }
        else if (w <= 500)
        {
            // Middle weights go up to 500, then down, and try the bold ones last: 400 gives 400,
            // 500, 300, 200, 100 and then 600 up to 900.
            for (i32 c = w; c <= 500; c += 100)
                out[n++] = c;
            for (i32 c = w - 100; c >= 100; c -= 100)
                out[n++] = c;
            for (i32 c = 600; c <= 900; c += 100)
                out[n++] = c;
        }
        else
        {
            // Bold weights look for bolder ones first: 700 gives 700, 800, 900 and then 600 down
            // to 100.
            for (i32 c = w; c <= 900; c += 100)
                out[n++] = c;
            for (i32 c = w - 100; c >= 100; c -= 100)
                out[n++] = c;
        }
        return n;
    }

    FaceMatch MatchFontFace(FontSet* set, core::StringView family, i32 weight, bool italic)
    {
        i32 order[9];
        usize count = FontWeightMatchOrder(weight, order);
        if (set != nullptr)
        {
            // Variant 0 tries the italic names at all weights before variant 1 tries the upright
            // ones. A true italic of another weight is thus preferred to slanting an upright face
            // of the right weight.
            for (i32 variant = italic ? 0 : 1; variant < 2; ++variant)
            {
                for (usize i = 0; i < count; ++i)
                {
                    core::WideString name = ConcatToString(family, "");
                    name.Append(FontWeightSuffix(order[i]));
                    if (variant == 0)
                        name.Append(" Italic", 7);
                    if (set->HasFamily(name))
                    {
                        FaceMatch m;
                        m.name = std::move(name);
                        // Boldness is imitated only when a bold weight was asked for and a lighter
                        // face was found. A family that has just weight 400, asked for 700, is
                        // reached at the end of 700, 800, 900, 600, 500, 400 and marked for it.
                        m.synthBold = weight >= 600 && order[i] < 600;
                        m.synthItalic = italic && variant == 1;
                        return m;
                    }
                }
            }
        }
        // No matching name, or no font set to ask: the bare family name is returned, and both bold
        // and italic are left to imitation.
        FaceMatch m;
        m.name = family;
        m.synthBold = weight > 599;
        m.synthItalic = italic;
        return m;
    }

    void AddFallbackFamilies(core::StringView list, RunFont& font, const TextLayoutParams& params)
    {
        if (params.fontSet == nullptr)
            return;
        usize start = 0;
        // Runs one step past the end, so that the last name is closed without a comma after it.
        for (usize i = 0; i <= list.Size(); ++i)
        {
            if (i < list.Size() && list[i] != ',')
                continue;
            auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
            usize a = start, b = i;
            start = i + 1;
            while (a < b && blank(list[a]))
                ++a;
            while (b > a && blank(list[b - 1]))
                --b;
            // One pair of matching quotes around the name is removed, and blanks just inside the
            // quotes go too. A lone quote stays part of the name.
            if (b - a >= 2 && (list[a] == '"' || list[a] == '\'') && list[b - 1] == list[a])
            {
                ++a;
                --b;
                while (a < b && blank(list[a]))
                    ++a;
                while (b > a && blank(list[b - 1]))
                    --b;
            }
            // Empty entries are skipped, and once the list is full the remaining names are passed
            // over.
            if (a == b || font.fallbackCount >= kMaxFallbacks)
                continue;
            core::StringView name = list.SubStr(a, b - a);
            if (!params.fontSet->HasFamily(name))
                continue;
            FontHandle* f = params.fontSet->FindFont(name, font.size);
            // A font that was not found, is the primary or is already in the list adds nothing, so
            // the list holds each font once and in the order of the names.
            bool listed = f == nullptr || f == font.primary;
            for (usize k = 0; k < font.fallbackCount; ++k)
                listed = listed || font.fallbacks[k] == f;
            if (!listed)
                font.fallbacks[font.fallbackCount++] = f;
        }
    }

    RunFont ResolveRunFont(const TextSpan& span, const TextLayoutParams& params)
    {
        RunFont font;
        font.size = span.hasSize ? span.size : params.size;
        u16 weight = span.bold ? BolderWeight(params.weight) : params.weight;
        bool italic = span.italic || params.style != 0;
        // Plain text at normal weight takes the font it was given and asks the font set only for
        // fallbacks.
        if (!span.hasSize && !span.hasFamily && weight == 400 && !italic)
        {
            font.primary = params.font;
            if (params.fontSet != nullptr && font.primary != nullptr)
                AddFallbackFamilies(params.familyList, font, params);
            return font;
        }
        // Without a font set no other size or style can be found. The given font is used at its
        // own size, a span's size is dropped, and weight and slant are imitated.
        if (params.fontSet == nullptr)
        {
            font.primary = params.font;
            font.size = params.size;
            font.synthBold = weight >= 600;
            font.synthItalic = italic;
            return font;
        }
        core::StringView family = span.hasFamily ? core::StringView(span.family) : core::StringView(params.family);
        FaceMatch match = MatchFontFace(params.fontSet, family, weight, italic);
        font.synthBold = match.synthBold;
        font.synthItalic = match.synthItalic;
        font.primary = params.fontSet->FindFont(match.name, font.size);
        // When the matched name gives no font the given one steps in; the imitation flags from the
        // match stay.
        if (font.primary == nullptr)
            font.primary = params.font;
        if (font.primary == nullptr)
            return font;
        // When a span names its own family, the family of the whole text becomes the first
        // fallback, ahead of those in the list.
        if (span.hasFamily && !params.family.IsEmpty() && font.fallbackCount < kMaxFallbacks && params.fontSet->HasFamily(params.family))
        {
            FontHandle* f = params.fontSet->FindFont(params.family, font.size);
            if (f != nullptr && f != font.primary)
                font.fallbacks[font.fallbackCount++] = f;
        }
        AddFallbackFamilies(params.familyList, font, params);
        return font;
    }

    namespace
    {
        // A text of one word: one plain span with no blank, line end or byte of a right-to-left
        // script, laid out left to right with no overflow marks and no cutting of long words. It
        // makes one line of one run, which OneWordLayout makes without the lists of items, lines
        // and glyphs the general steps keep.
        bool IsOneWord(core::Span<const TextSpan> spans, const TextLayoutParams& params)
        {
            if (spans.Size() != 1 || params.textOverflow != 0 || params.direction == 2 || (params.direction == 0 && params.inheritedRtl))
                return false;
            // Cutting a long word could make more than one line, which the one-word path does not
            // handle.
            if (params.wraps && params.breakLongWords && params.maxWidth > 0.0f)
                return false;
            const TextSpan& span = spans[0];
            if (span.HasIcon() || span.underline || !span.link.IsEmpty() || span.text.IsEmpty())
                return false;
            // In UTF-8, code points below U+0580 use no byte of 0xd6 or more, and the
            // right-to-left scripts start after them. SplitItemsByBidi uses the same limit. The
            // cast matters where char is signed.
            for (char c : core::StringView(span.text))
                if (c == ' ' || c == '\n' || static_cast<u8>(c) >= 0xd6)
                    return false;
            return true;
        }

        // Build's steps for one word, in its order and arithmetic: the item measured, its line
        // ended, its run made and the line aligned.
        void OneWordLayout(TextLayout& layout, core::Span<const TextSpan> spans, const TextLayoutParams& params, SpareRuns& spare)
        {
            // Declared before the arrays that take memory from it, so that it is destroyed after
            // them.
            core::ScratchAllocator<512> scratch;
            core::Array<core::Array<ShapedGlyph>> measuredGlyphs(&scratch);
            core::Array<u64> offsets(&scratch);
            const TextSpan& span = spans[0];
            // SpansPlainText's text of one span that is no icon.
            layout.text = core::StringView(span.text);
            layout.textLines.Reserve(1);
            measuredGlyphs.Reserve(1);
            LayoutItem it;
            it.text = span.text;
            it.font = ResolveRunFont(span, params);
            MeasureItem(it, params.letterSpacing, false, &measuredGlyphs, spare.GlyphBlock());
            f32 x = 0.0f;
            x += it.width;

            TextLine line;
            // The maxima with 0 repeat what FinishLine does when it starts its maxima at 0, so
            // both paths give the same line.
            PlaceLine(line, 0, std::max(0.0f, it.ascent), std::max(0.0f, it.descent), std::max(0.0f, it.lineGap), params);
            line.width = x - it.trailingWidth;
            line.storedEnd = it.text.Size();
            layout.textLines.PushBack(line);
            layout.height = TopOfSteps(HeightSteps(line.height));

            if (it.font.primary != nullptr)
            {
                layout.glyphRuns.Reserve(1);
                const core::Color color = span.hasColor ? span.color : params.color;
                AppendItemRuns(it, color, layout.textLines[0], params, false, measuredGlyphs, offsets, layout.glyphRuns, &spare);
            }
            const f32 lineX = AlignedLineX(layout.textLines[0], params);
            // Aligned after the run is made: the item sits at x 0 until then, which lets the run
            // take the glyphs measured there, and the shift then moves everything at once.
            layout.textLines[0].x = lineX;
            if (lineX != 0.0f)
                ShiftLineOf(layout, 0, lineX);
            layout.width = std::max(layout.width, layout.textLines[0].width);
        }

        void LayoutOfSpans(TextLayout& layout, core::Span<const TextSpan> spans, const TextLayoutParams& params, SpareRuns& spare)
        {
            // The builder's own lists (not the layout's) die with the call: a short text builds them
            // without allocating. Declared first, so it outlives them.
            core::ScratchAllocator<2048> scratch;
            Builder b{spans, params, layout, {}, {}, {}, 0, 0.0f, 0, false, {}, {}, true, 0, &spare};
            b.items = core::Array<LayoutItem>(&scratch);
            b.lineStarts = core::Array<usize>(&scratch);
            b.measuredGlyphs = core::Array<core::Array<ShapedGlyph>>(&scratch);
            b.offsets = core::Array<u64>(&scratch);
            b.layout.text = SpansPlainText(spans);
            f32 ls = params.letterSpacing;
            // Blocks of the sizes the text needs: at most an item per blank run or hard break (two)
            // and one more per span, and a line per hard break and one more (all there are unless
            // the text wraps).
            {
                usize items = 0, breaks = 0;
                for (const TextSpan& span : spans)
                {
                    ++items;
                    for (char c : core::StringView(span.text))
                    {
                        // A safe upper count. "a b\nc" gives 1 for the span, 1 for the space and 2
                        // for the line feed; the 4 items are "a ", "b", the break and "c".
                        items += c == ' ' ? 1 : (c == '\n' ? 2 : 0);
                        breaks += c == '\n' ? 1 : 0;
                    }
                }
                b.items.Reserve(items);
                b.measuredGlyphs.Reserve(items);
                b.layout.textLines.Reserve(breaks + 1);
            }

            // Items: words with their trailing spaces, icons and hard breaks.
            u64 running = 0;
            for (usize s = 0; s < spans.Size(); ++s)
            {
                const TextSpan& span = spans[s];
                RunFont font = ResolveRunFont(span, params);
                // Appends one measured item, or nothing for an empty text. The font is resolved
                // once per span and copied into each of its items.
                auto word = [&](core::StringView text, u64 offset) {
                    if (text.IsEmpty())
                        return;
                    LayoutItem& it = b.items.EmplaceBack();
                    it.span = static_cast<i32>(s);
                    it.text = text;
                    it.offset = offset;
                    it.font = font;
                    MeasureItem(it, ls, false, &b.measuredGlyphs, spare.GlyphBlock());
                };
                if (span.HasIcon())
                {
                    LayoutItem& it = b.items.EmplaceBack();
                    it.span = static_cast<i32>(s);
                    it.offset = running;
                    it.font = font;
                    it.isIcon = 1;
                    // Measuring an item without text supplies the font's metrics. The width is set
                    // afterwards because measuring resets it, and the ascent is raised so that the
                    // line has room for the square icon.
                    it.Measure(ls);
                    it.width = font.size;
                    it.ascent = std::max(font.size, it.ascent);
                    running += 3;
                    continue;
                }
                core::StringView text = span.text;
                usize cut = 0;
                for (usize i = 0; i < text.Size();)
                {
                    if (text[i] == '\n')
                    {
                        // The word before the line feed goes in first, so the items stay in text
                        // order. For two feeds in a row it is empty and just the break is added.
                        word(text.SubStr(cut, i - cut), running + cut);
                        LayoutItem& br = b.items.EmplaceBack();
                        br.span = static_cast<i32>(s);
                        br.offset = running + i;
                        br.font = font;
                        br.isBreak = 1;
                        PrimaryMetrics(br);
                        cut = ++i;
                    }
                    else if (text[i] == ' ')
                    {
                        // Spaces belong to the word before them: "ab  cd" gives "ab  " at offset 0
                        // and "cd" at 4. Spaces at the start of the text make an item of their
                        // own.
                        while (i < text.Size() && text[i] == ' ')
                            ++i;
                        word(text.SubStr(cut, i - cut), running + cut);
                        cut = i;
                    }
                    else
                        ++i;
                }
                word(text.SubStr(cut, text.Size() - cut), running + cut);
                running += text.Size();
            }
            // Done before lines are filled, since a word with two directions becomes several items
            // whose widths are measured anew.
            bool rtlWork = SplitItemsByBidi(b.items, params.direction, params.inheritedRtl != 0, ls);
            b.keepLineStarts = rtlWork;
            if (rtlWork)
                b.lineStarts.Reserve(b.layout.textLines.Capacity());
            // An unstyled span gives the metrics of the text's own font for lines that hold no
            // item.
            b.defaultItem.font = ResolveRunFont(TextSpan(), params);
            PrimaryMetrics(b.defaultItem);

            // Lines, made up to the line clamp.
            bool hasWidth = params.maxWidth > 0.0f;
            // The items are moved aside because Place writes a new list, which may be longer when
            // words are cut.
            core::Array<LayoutItem> source = static_cast<core::Array<LayoutItem>&&>(b.items);
            b.items = core::Array<LayoutItem>(&scratch);
            b.items.Reserve(source.Size());
            for (usize i = 0; i < source.Size() && !b.stopped; ++i)
                b.Place(source[i]);
            // Ends the line still open. An empty text gets one line this way, and a text ending in
            // a line feed gets an empty last line.
            if (!b.stopped &&
                (b.lineStart < b.items.Size() || b.layout.textLines.IsEmpty() || (!b.items.IsEmpty() && b.items.Back().isBreak)))
                b.EndLine(b.items.Size());
            usize kept = b.layout.textLines.Size();
            if (b.layout.clamped)
                b.layout.height = TopOfSteps(TopAfter(b.layout.textLines.Back().storedTop, HeightSteps(b.layout.textLines.Back().height)));

            // Visual order.
            if (rtlWork)
            {
                bool rtlDefault = params.direction == 2 || (params.direction == 0 && params.inheritedRtl);
                for (usize l = 0; l < kept; ++l)
                {
                    // Ordering needs the range of items on each line, which was noted because
                    // keepLineStarts was set before the lines were made.
                    usize first = b.lineStarts[l];
                    usize end = l + 1 < b.lineStarts.Size() ? b.lineStarts[l + 1] : b.items.Size();
                    OrderLineVisually(b.items, first, end, rtlDefault, b.layout.textLines[l]);
                }
            }

            // Comes after ordering, which sets the items' x, and before the ellipsis, which clips
            // the finished runs.
            b.MakeRuns(rtlWork, kept);

            // Ellipsis and alignment.
            for (usize l = 0; l < kept; ++l)
            {
                bool rtl = b.layout.textLines[l].rtl != 0;
                u8 mode = params.textOverflow;
                // The overflow side is given in reading order, while ApplyEllipsis works in visual
                // order, so start and end change places for a right-to-left line.
                if (rtl && (mode == 1 || mode == 2))
                    mode = mode == 1 ? 2 : 1;
                bool forced = b.layout.clamped && l + 1 == kept && params.textOverflow != 0;
                // The small margin keeps rounding in the summed widths from putting a mark on a
                // line that fits.
                if (hasWidth && params.textOverflow != 0 && (forced || b.layout.textLines[l].width > params.maxWidth + 0.01f))
                    b.ApplyEllipsis(l, params.maxWidth, mode, forced, rtl);
                // Alignment waits for the ellipsis, which clips from x 0 and changes the line's
                // width.
                const f32 lineX = AlignedLineX(b.layout.textLines[l], params);
                b.layout.textLines[l].x = lineX;
                if (lineX != 0.0f)
                    b.ShiftLine(l, lineX);
                b.layout.width = std::max(b.layout.width, b.layout.textLines[l].width);
            }
            b.layout.bidi = rtlWork;
            // Checked rather than assumed, since the ellipsis steps add runs at the end of the
            // list. EditParagraphs refuses a layout whose runs are out of order.
            for (usize r = 1; r < b.layout.glyphRuns.Size() && b.layout.runsInLineOrder; ++r)
                b.layout.runsInLineOrder = b.layout.LineOfRun(r - 1) <= b.layout.LineOfRun(r);
        }
    } // namespace

    namespace
    {
        // The steps place runs in the layout's terms; a finished layout keeps each run's offsets
        // and baselines from its line's, which an edit of other lines then leaves alone.
        void PlaceRunsOnTheirLines(TextLayout& layout)
        {
            for (usize r = 0; r < layout.glyphRuns.Size(); ++r)
            {
                GlyphRun& run = layout.glyphRuns[r];
                // For a line starting at byte 100 with its baseline at 30, a run from 104 to 110
                // becomes 4 to 10 with baseline 0. This may run only once per build, as a second
                // pass would subtract the line's place again. The x values stay as they are.
                const RunOrigin origin = layout.OriginOfRun(r);
                run.start -= origin.offset;
                run.end -= origin.offset;
                for (u64& c : run.clusterStarts.AsSpan())
                    c -= origin.offset;
                for (u64& c : run.clusterEnds.AsSpan())
                    c -= origin.offset;
                run.baseline -= origin.baseline;
                for (ShapedGlyph& g : run.glyphs.AsSpan())
                    g.y -= origin.baseline;
            }
        }
    } // namespace

    u64 HeightSteps(f32 height)
    {
        // 2^-24 px holds every float from half a pixel up; 2^30 px a line bounds the steps
        // (a height beyond it, or not a number, counts as that bound or nothing).
        constexpr f64 kStepsPerPixel = 16777216.0;
        constexpr f64 kMostSteps = 1073741824.0 * kStepsPerPixel;
        const f64 steps = f64(height) * kStepsPerPixel;
        // Written as a negated test so that a height that is not a number also gives 0. A height
        // of 20 px gives 335,544,320 steps.
        if (!(steps > 0.0))
            return 0;
        return u64(steps < kMostSteps ? steps : kMostSteps);
    }

    // Read unsigned: every top a sum reaches is one (a signed read made the tops past 2^63 steps,
    // the 513th line at the height bound, negative).
    f32 TopOfSteps(u64 steps) { return f32(f64(steps) * (1.0 / 16777216.0)); }

    TextLayout TextLayout::Build(const core::Array<TextSpan>& spans, const TextLayoutParams& params)
    {
        return Build(spans.AsSpan(), params);
    }

    TextLayout TextLayout::Build(core::Span<const TextSpan> spans, const TextLayoutParams& params)
    {
        TextLayout layout;
        Rebuild(layout, spans, params);
        return layout;
    }

    namespace
    {
        // Empties the layout for a build: a new layout's fields, its arrays' blocks kept; its runs
        // go to spare with their blocks. (A field TextLayout gains is reset here too.)
        void ClearKeepingBlocks(TextLayout& layout, core::Array<GlyphRun>& spare)
        {
            // The runs are moved out before the list is cleared, which would otherwise destroy
            // their blocks. The text is not reset here, because both layout paths assign it.
            spare.Reserve(layout.glyphRuns.Size());
            for (GlyphRun& run : layout.glyphRuns)
                spare.PushBack(static_cast<GlyphRun&&>(run));
            layout.textLines.Clear();
            layout.glyphRuns.Clear();
            layout.icons.Clear();
            layout.underlines.Clear();
            layout.links.Clear();
            layout.width = 0.0f;
            layout.height = 0.0f;
            layout.clamped = false;
            layout.bidi = false;
            layout.runsInLineOrder = true;
            // An empty map means that the widths have not been counted; EditParagraphs fills it
            // when it first needs it.
            layout.lineWidths.clear();
        }
    } // namespace

    void TextLayout::Rebuild(TextLayout& layout, core::Span<const TextSpan> spans, const TextLayoutParams& params)
    {
        // The old runs wait on the stack for the new ones to take their blocks (a few runs
        // without a heap block of their own).
        core::ScratchAllocator<1024> scratch;
        SpareRuns spare{core::Array<GlyphRun>(&scratch)};
        ClearKeepingBlocks(layout, spare.runs);
        if (IsOneWord(spans, params))
            OneWordLayout(layout, spans, params, spare);
        else
            LayoutOfSpans(layout, spans, params, spare);
        // Both paths leave runs in the terms of the whole layout, so this has to come last.
        PlaceRunsOnTheirLines(layout);
    }

    TextLayout TextLayout::Realigned(const TextLayout& unaligned, const TextLayoutParams& params)
    {
        // Without wrapping or overflow marks the width moves nothing but the lines' alignment,
        // which Build applies last: the same steps on a copy give Build's layout exactly.
        TextLayout layout = unaligned;
        Realign(layout, params);
        return layout;
    }

    void TextLayout::Realign(TextLayout& layout, const TextLayoutParams& params)
    {
        // Adds the full alignment offset to glyphs and boxes, so the lines must still be at x 0
        // when this is called. A second call on the same layout would move them again. Line widths
        // and the layout's width stay as they are.
        for (usize l = 0; l < layout.textLines.Size(); ++l)
        {
            const f32 lineX = AlignedLineX(layout.textLines[l], params);
            layout.textLines[l].x = lineX;
            if (lineX != 0.0f)
                ShiftLineOf(layout, l, lineX);
        }
    }

    namespace
    {
        // Where the layout's last line ends, in steps: the sum of every height.
        u64 EndTopSteps(const TextLayout& layout)
        {
            // Needs at least one line.
            const usize last = layout.textLines.Size() - 1;
            return TopAfter(layout.LineTopSteps(last), HeightSteps(layout.textLines[last].height));
        }

        // The first line starting at or after the offset (lines come in text order).
        usize FirstLineFrom(const TextLayout& layout, u64 offset)
        {
            usize lo = 0, hi = layout.textLines.Size();
            while (lo < hi)
            {
                const usize mid = lo + (hi - lo) / 2;
                if (layout.LineStart(mid) < offset)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;
        }

        // One line of the width more (`add`) or fewer in the kept widths.
        void CountLineWidth(std::map<f32, u64>& widths, f32 width, bool add)
        {
            if (add)
            {
                ++widths[width];
                return;
            }
            // A width is erased when its last line goes, so the largest key left is a width some
            // line really has.
            const auto found = widths.find(width);
            if (found != widths.end() && --found->second == 0)
                widths.erase(found);
        }
    } // namespace

    bool TextLayout::EditParagraphs(TextLayout& layout, core::StringView text, u64 start, u64 removed, u64 inserted,
                                    const TextLayoutParams& params, TextLayoutWork* work)
    {
        const usize oldSize = layout.text.Size();
        // Here text is the whole new text, and its size must agree with the edit. Comparing
        // removed with what is left after start avoids a sum that could overflow.
        if (start > oldSize || removed > oldSize - start || text.Size() != oldSize - removed + inserted)
            return false;
        return EditParagraphs(layout, start, removed, text.SubStr(usize(start), usize(inserted)), params, work);
    }

    bool TextLayout::EditParagraphs(TextLayout& layout, u64 start, u64 removed, core::StringView insertedBytes,
                                    const TextLayoutParams& params, TextLayoutWork* work)
    {
        // The edit works by laying out the touched paragraphs alone and putting them in place of
        // the old ones. Each return of false comes before the first change to the layout, so the
        // caller then still has the old layout and can build anew.
        const BlockText& old = layout.text;
        const u64 inserted = insertedBytes.Size();
        // Clamps, overflow marks and the bidirectional steps make a line depend on lines before
        // it; boxes (icons, underlines, links) only come from spans a plain text has none of.
        if (params.lineClamp != 0 || params.textOverflow != 0 || layout.clamped || layout.bidi || !layout.runsInLineOrder ||
            layout.textLines.IsEmpty() || !layout.icons.IsEmpty() || !layout.underlines.IsEmpty() || !layout.links.IsEmpty() ||
            old.IsEmpty())
            return false;
        if (start > old.Size() || removed > old.Size() - start || old.Size() - removed + inserted == 0)
            return false;
        // The paragraphs the edit touched: from the line feed before it to the one after it.
        u64 paraStart = start;
        while (paraStart > 0 && old[usize(paraStart - 1)] != '\n')
            --paraStart;
        // The search starts after the removed bytes, so removing a line feed takes in both
        // paragraphs it kept apart. In "ab\ncd\nef", an edit at 4 covers bytes 3 to 6, the line
        // feed included.
        u64 paraEnd = start + removed;
        while (paraEnd < old.Size() && old[usize(paraEnd)] != '\n')
            ++paraEnd;
        const bool last = paraEnd == old.Size();
        if (!last)
            ++paraEnd;
        const usize firstLine = FirstLineFrom(layout, paraStart);
        const usize endLine = last ? layout.textLines.Size() : FirstLineFrom(layout, paraEnd);
        // The first line found must begin exactly where the paragraph does, or the lines could not
        // be exchanged as a block.
        if (firstLine >= endLine || layout.LineStart(firstLine) != paraStart)
            return false;
        // The edited paragraphs gathered in one piece: what the edit kept before and after it
        // around the inserted bytes.
        TextSpan span;
        core::WideString scratch;
        span.text = old.Range(usize(paraStart), usize(start - paraStart), scratch);
        span.text.Append(insertedBytes);
        span.text.Append(old.Range(usize(start + removed), usize(paraEnd - start - removed), scratch));
        // The paragraphs are laid out as one plain span with these parameters, so they must be the
        // ones the rest of the layout was built with.
        TextLayout made = Build(core::Span<const TextSpan>(&span, 1), params);
        if (made.bidi || made.clamped || !made.runsInLineOrder || made.textLines.IsEmpty() || !made.icons.IsEmpty() ||
            !made.underlines.IsEmpty() || !made.links.IsEmpty())
            return false;
        // A paragraph laid out alone ends in an empty line after its line feed, which belongs to
        // the paragraph after it.
        if (!last)
        {
            // The extra last line may be dropped only if it is there and no run belongs to it.
            if (made.textLines.Size() < 2 || made.FirstRunOfLine(made.textLines.Size() - 1) != made.glyphRuns.Size())
                return false;
            made.textLines.PopBack();
        }
        if (work != nullptr)
        {
            for (char c : core::StringView(span.text))
                work->paragraphs += c == '\n' ? 1 : 0;
            work->paragraphs += last ? 1 : 0;
            work->bytesLaidOut += span.text.Size();
            for (const GlyphRun& run : made.glyphRuns)
                work->glyphsLaidOut += run.glyphs.Size();
        }

        const usize oldLines = endLine - firstLine;
        const usize newLines = made.textLines.Size();
        // Removing 3 bytes and inserting 1 gives 2^64 - 2; adding that to an offset of 10 wraps
        // round to 8.
        const u64 shift = inserted - removed; // modulo 2^64: adding it moves an offset back or on
        const u64 lineShift = u64(newLines) - u64(oldLines);
        // The old widths are read, and taken out of the kept counts, while the old lines are still
        // in place.
        f32 oldWidest = 0.0f;
        const bool widthsKept = !layout.lineWidths.empty();
        for (usize i = 0; i < oldLines; ++i)
        {
            oldWidest = std::max(oldWidest, layout.textLines[firstLine + i].width);
            if (widthsKept)
                CountLineWidth(layout.lineWidths, layout.textLines[firstLine + i].width, false);
        }
        if (widthsKept)
            for (const TextLine& line : made.textLines)
                CountLineWidth(layout.lineWidths, line.width, true);
        // Looked up before the splice, since line numbers mean something else afterwards.
        const usize firstRun = layout.FirstRunOfLine(firstLine);
        const usize endRun = layout.FirstRunOfLine(endLine);

        // The new lines in place of the old, at the text's offsets and rows; their runs keep their
        // places relative to them. Later tops move by what the edited lines' heights changed by.
        const u64 firstTop = layout.LineTopSteps(firstLine);
        // The tops after the edit move by the difference between these two ends, so both are
        // worked out from the old lines and the new paragraphs before anything is replaced.
        const u64 oldEndTop = last ? EndTopSteps(layout) : layout.LineTopSteps(endLine);
        const u64 newEndTop = TopAfter(firstTop, EndTopSteps(made));
        for (TextLine& line : made.textLines)
        {
            // The new lines were built as if the text began with them, so their offsets and tops
            // are moved to the paragraph's place.
            line.storedStart += paraStart;
            line.storedEnd += paraStart;
            line.storedTop = TopAfter(line.storedTop, firstTop);
        }
        for (GlyphRun& run : made.glyphRuns)
            run.storedLine += firstLine;
        // The new lines and runs take the old ones' places, settled; the later lines move by the
        // edit's byte shift and change of tops, and the later runs by its line shift, through
        // the offsets of their blocks (their runs count from them, so stay as they are).
        const usize newRuns = made.glyphRuns.Size();
        const u64 linesRelocatedBefore = layout.textLines.Moved();
        const u64 runsRelocatedBefore = layout.glyphRuns.Moved();
        layout.textLines.Splice(firstLine, oldLines, made.textLines);
        layout.glyphRuns.Splice(firstRun, endRun - firstRun, made.glyphRuns);
        const usize afterLine = firstLine + newLines;
        // For lines, field 0 is moved by the byte shift and field 1 by the change of tops. For
        // runs, field 0 is the line number.
        const u64 linesMoved =
            layout.textLines.AddFrom(afterLine, 0, shift) + layout.textLines.AddFrom(afterLine, 1, newEndTop - oldEndTop);
        const u64 runsMoved = layout.glyphRuns.AddFrom(firstRun + newRuns, 0, lineShift);
        layout.height = TopOfSteps(EndTopSteps(layout));
        // The widest line: one of the new lines, or the widest the kept widths hold when the
        // widest went (the first such edit counts every line's width once).
        f32 widest = 0.0f;
        for (usize i = 0; i < newLines; ++i)
            widest = std::max(widest, layout.textLines[firstLine + i].width);
        u64 linesMeasured = 0;
        // If a new line is at least as wide as the layout, it sets the width. If neither the new
        // nor the old lines reach it, another line still holds it and nothing changes. Only when
        // the widest line was among those replaced must the others be asked.
        if (widest >= layout.width)
            layout.width = widest;
        else if (oldWidest >= layout.width)
        {
            // Counted after the splice, so the new lines are already in it. Kept widths were
            // brought up to date above instead.
            if (!widthsKept)
            {
                for (const TextLine& line : layout.textLines)
                    CountLineWidth(layout.lineWidths, line.width, true);
                linesMeasured = layout.textLines.Size();
            }
            layout.width = layout.lineWidths.rbegin()->first;
        }
        const u64 textMovedBefore = layout.text.BytesMoved();
        // The text is changed after the paragraph search and the gathering above, which read the
        // old bytes.
        layout.text.Replace(usize(start), usize(removed), insertedBytes);
        if (work != nullptr)
        {
            work->bytesMoved += layout.text.BytesMoved() - textMovedBefore + span.text.Size();
            work->linesMoved += linesMoved;
            work->runsMoved += runsMoved;
            work->linesRelocated += layout.textLines.Moved() - linesRelocatedBefore;
            work->runsRelocated += layout.glyphRuns.Moved() - runsRelocatedBefore;
            work->linesMeasured += linesMeasured;
        }
        return true;
    }

    bool TextLayout::RealignMovesNothing(const TextLayout& layout, const TextLayoutParams& params)
    {
        // True when the lines are at x 0 and would stay there under these parameters, so
        // realigning could be skipped.
        for (const TextLine& line : layout.textLines)
            if (line.x != 0.0f || AlignedLineX(line, params) != 0.0f)
                return false;
        return true;
    }

    i32 TextLayout::LinkSpanAt(f32 x, f32 y) const
    {
        // The left and top edges belong to a box and the right and bottom edges do not, so a point
        // on the border of two neighbouring boxes hits just one. The first match wins, and -1
        // means no link.
        for (const TextBox& b : links.AsSpan())
            if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height)
                return b.span;
        return -1;
    }

    bool SplitItemsByBidi(core::Array<LayoutItem>& items, u8 direction, bool inheritedRtl, f32 letterSpacing)
    {
        bool baseRtl = direction == 2 || (direction == 0 && inheritedRtl);
        // Left-to-right text without a byte of 0xd6 or more cannot hold right-to-left letters, so
        // the items are left untouched and the costly steps are skipped.
        if (!baseRtl)
        {
            bool high = false;
            for (const LayoutItem& it : items.AsSpan())
                for (char c : it.text)
                    high = high || static_cast<u8>(c) >= 0xd6;
            if (!high)
                return false;
        }
        BidiLevelProvider* provider = GetBidiLevelProvider();
        bool result = baseRtl;
        core::Array<LayoutItem> out;
        for (usize p = 0; p < items.Size();)
        {
            usize pe = p;
            while (pe < items.Size() && !items[pe].isBreak)
                ++pe;
            // Three lists in step: the code point, the item it came from and its byte offset
            // inside that item. They lead from a change of level back to the place where the item
            // is cut.
            core::Array<u32> cps;
            core::Array<usize> owner;
            core::Array<usize> byteAt;
            for (usize i = p; i < pe; ++i)
            {
                if (items[i].isIcon)
                {
                    // An icon takes part as U+FFFC, the object replacement character, so it gets a
                    // level from the text around it.
                    cps.PushBack(0xfffc);
                    owner.PushBack(i);
                    byteAt.PushBack(0);
                    continue;
                }
                usize offset = 0;
                while (offset < items[i].text.Size())
                {
                    byteAt.PushBack(offset);
                    owner.PushBack(i);
                    cps.PushBack(NextCodepoint(items[i].text, offset));
                }
            }
            u8 dir = direction;
            // Without a fixed direction the first strong letter decides, and failing that the
            // inherited direction.
            if (dir != 1 && dir != 2)
            {
                u8 strong = FirstStrongDirection(cps);
                dir = strong != 0 ? strong : (inheritedRtl ? 2 : 1);
            }
            BidiLevels levels;
            bool fromProvider = provider != nullptr && !cps.IsEmpty();
            u8 paragraphLevel = dir == 2 ? 1 : 0;
            if (fromProvider)
            {
                provider->ComputeLevels(cps.AsSpan(), dir, levels);
                paragraphLevel = levels.paragraphLevel;
            }
            // Makes sure there is a level for every code point, even with no provider or with too
            // few levels from it.
            while (levels.levels.Size() < cps.Size())
                levels.levels.PushBack(fromProvider ? paragraphLevel : 0);
            result = result || paragraphLevel != 0;
            usize k = 0;
            for (usize i = p; i < pe; ++i)
            {
                LayoutItem& it = items[i];
                usize first = k;
                while (k < cps.Size() && owner[k] == i)
                    ++k;
                // An item without code points has no level of its own and takes that of the
                // paragraph.
                if (first == k)
                {
                    LayoutItem copy = it;
                    copy.level = copy.paragraphLevel = paragraphLevel;
                    out.PushBack(copy);
                    continue;
                }
                for (usize a = first; a < k;)
                {
                    usize e = a;
                    while (e < k && levels.levels[e] == levels.levels[a])
                        ++e;
                    LayoutItem copy = it;
                    copy.level = levels.levels[a];
                    copy.paragraphLevel = paragraphLevel;
                    // Odd levels run right to left (2) and even ones left to right (1). Without a
                    // provider the direction stays 0.
                    copy.direction = fromProvider ? static_cast<u8>((copy.level & 1) + 1) : 0;
                    result = result || copy.level != 0;
                    bool whole = a == first && e == k;
                    // An item with levels 0 0 0 1 1 1 over six one-byte letters becomes two items,
                    // the second starting 3 bytes on. An item of a single level keeps its measure
                    // and its kept glyphs, while a piece is measured again and keeps none.
                    if (!whole && !it.isIcon)
                    {
                        usize from = byteAt[a];
                        usize to = e < k ? byteAt[e] : it.text.Size();
                        copy.text = it.text.SubStr(from, to - from);
                        copy.offset = it.offset + from;
                        if (copy.font.primary != nullptr)
                            MeasureItem(copy, letterSpacing, true);
                    }
                    out.PushBack(copy);
                    a = e;
                }
            }
            if (pe < items.Size())
            {
                LayoutItem br = items[pe];
                br.level = br.paragraphLevel = paragraphLevel;
                out.PushBack(br);
            }
            p = pe + 1;
        }
        items = std::move(out);
        return result;
    }

    void OrderLineVisually(core::Array<LayoutItem>& items, usize first, usize end, bool rtlDefault, TextLine& line)
    {
        // An empty line has no item to ask, so it takes the direction of the text as a whole.
        if (first >= end)
        {
            line.rtl = rtlDefault ? 1 : 0;
            return;
        }
        line.rtl = items[first].paragraphLevel & 1;
        core::Array<usize> lineItems;
        // Breaks take no room on the line and are left out of the ordering.
        for (usize i = first; i < end; ++i)
            if (!items[i].isBreak)
                lineItems.PushBack(i);
        if (lineItems.IsEmpty())
            return;
        u8 paragraph = items[lineItems[0]].paragraphLevel;
        BidiLevels levels;
        levels.paragraphLevel = paragraph;
        // Each item stands in as one letter, so ordering works on whole items. Blank items at the
        // end of the line are handled by the loop below.
        core::Array<u32> letters;
        for (usize idx : lineItems.AsSpan())
        {
            levels.levels.PushBack(items[idx].level);
            letters.PushBack('a');
        }
        // Items of nothing but spaces at the line's end take the paragraph's level, so they hang
        // at the side where reading ends. The loop stops at the first item from the back that
        // shows something.
        for (usize k = lineItems.Size(); k > 0; --k)
        {
            const LayoutItem& it = items[lineItems[k - 1]];
            if (it.isIcon || it.text.IsEmpty() || it.width - 0.001f > it.trailingWidth)
                break;
            levels.levels[k - 1] = paragraph;
        }
        core::Array<LevelRun> runs;
        ReorderLevelRuns(levels, letters, 0, lineItems.Size(), runs);
        usize lastLogical = lineItems.Back();
        f32 pen = 0.0f;
        for (const LevelRun& run : runs.AsSpan())
        {
            bool rtl = run.level & 1;
            for (u64 n = 0; n < run.end - run.start; ++n)
            {
                // A right-to-left run is walked backwards: items 0, 1 and 2 are placed from the
                // left as 2, 1, 0.
                u64 k = rtl ? run.end - 1 - n : run.start + n;
                LayoutItem& it = items[lineItems[static_cast<usize>(k)]];
                bool last = lineItems[static_cast<usize>(k)] == lastLogical;
                // The spaces at the end of the line do not move the pen, as the line's width
                // leaves them out too.
                f32 advance = last ? it.width - it.trailingWidth : it.width;
                f32 shift = last && (it.level & 1) ? it.trailingWidth : 0.0f;
                // In a right-to-left item the spaces lie left of the word, so the item starts that
                // much earlier. At pen 0, with a width of 40 and 10 of spaces, x is -10, the word
                // fills 0 to 30 and the pen moves to 30.
                it.x = pen - shift;
                pen += advance;
            }
        }
    }
} // namespace fonts
