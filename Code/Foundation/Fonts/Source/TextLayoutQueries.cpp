/*
 * Answers questions about a finished layout: which line holds an offset or a height, where the
 * caret is drawn, which offset is nearest a point, where the caret steps next and what a selection
 * covers. The queries on a line's contents walk its glyphs through ForLineGlyphs, which hands each
 * one over with its cluster as text offsets. A caret place is an offset plus a trailing flag,
 * because where directions meet one offset can be drawn at two places. The binary searches need
 * lines that run down the page and forward in the text.
 */
#include "Fonts/TextHelpers.h"
#include "Fonts/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace fonts
{
    namespace
    {
        // Calls visit(glyph, start, end) for every glyph of the runs of a line that belong to a
        // span, with the text offsets of the glyph's cluster.
        template <class Visit>
        void ForLineGlyphs(const TextLayout& layout, u64 line, Visit&& visit)
        {
            // Runs in line order: only the line's own are looked at.
            const usize first = layout.runsInLineOrder ? layout.FirstRunOfLine(line) : 0;
            // Clusters are stored relative to the start of their line: on a line starting at 40, a
            // cluster 3..5 is handed on as 43..45.
            const u64 origin = line < layout.textLines.Size() ? layout.LineStart(static_cast<usize>(line)) : 0;
            for (usize r = first; r < layout.glyphRuns.Size(); ++r)
            {
                const GlyphRun& run = layout.glyphRuns[r];
                const u64 runLine = layout.LineOfRun(r);
                // A run with a negative span is skipped. With sorted runs, the first run of a
                // later line ends the walk; otherwise all runs must be looked at.
                if (runLine != line || run.span < 0)
                {
                    if (layout.runsInLineOrder && runLine > line)
                        return;
                    continue;
                }
                // A visitor that returns false ends the walk of the whole line, not just of this
                // run.
                for (usize i = 0; i < run.glyphs.Size(); ++i)
                    if (!visit(run.glyphs[i], origin + run.clusterStarts[i], origin + run.clusterEnds[i]))
                        return;
            }
        }

        // The side where reading starts: with x 10 and width 100 it is 10 for a left-to-right line
        // and 110 for a right-to-left one.
        f32 StartEdge(const TextLine& l) { return l.rtl ? l.x + l.width : l.x; }

        // One place where the caret can stand on a line: its x, and the offset and flag that draw
        // it there.
        struct CaretStop
        {
            f32 x;
            u64 offset;
            bool trailing;
        };
    } // namespace

    namespace
    {
        // The first line from `from` on that passes the test, lines failing it coming first.
        template <class Test>
        usize FirstLineWhere(usize lines, usize from, Test passes)
        {
            // The answer stays within lo..hi, so a result equal to `lines` means that no line
            // passed.
            usize lo = from, hi = lines;
            while (lo < hi)
            {
                const usize mid = lo + (hi - lo) / 2;
                if (passes(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            return lo;
        }
    } // namespace

    // Needs runs sorted by line. For a line without runs it returns the first run of a later line,
    // or the run count, so the caller still has to compare the run's line.
    usize TextLayout::FirstRunOfLine(u64 line) const
    {
        usize lo = 0, hi = glyphRuns.Size();
        while (lo < hi)
        {
            const usize mid = lo + (hi - lo) / 2;
            if (LineOfRun(mid) < line)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The origin is the text offset and baseline of the run's line. A run whose line does not
    // exist gets a default origin.
    RunOrigin TextLayout::OriginOfRun(usize run) const
    {
        const u64 line = LineOfRun(run);
        if (line >= textLines.Size())
            return {};
        return {LineStart(static_cast<usize>(line)), LineBaseline(static_cast<usize>(line))};
    }

    void TextLayout::LinesInRows(f32 top, f32 bottom, usize* first, usize* end) const
    {
        *first = FirstLineWhere(textLines.Size(), 0, [this, top](usize l) { return LineTop(l) + textLines[l].height > top; });
        *end = FirstLineWhere(textLines.Size(), *first, [this, bottom](usize l) { return LineTop(l) >= bottom; });
    }

    u64 TextLayout::LineOfOffset(u64 offset) const
    {
        if (textLines.IsEmpty())
            return 0;
        // Lines end in text order: the search starts at the first line ending at or after the
        // offset, and an offset at a line's end belongs to it unless the next line starts there.
        const usize last = textLines.Size() - 1;
        usize lo = 0, hi = textLines.Size();
        while (lo < hi)
        {
            const usize mid = lo + (hi - lo) / 2;
            if (LineEnd(mid) < offset)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (usize i = lo; i < textLines.Size(); ++i)
        {
            if (offset < LineEnd(i))
                return i;
            if (i == last || offset < LineStart(i + 1))
                return i;
        }
        return last;
    }

    // A trailing caret stands at the far edge of the glyph whose cluster ends at the offset. If no
    // glyph ends there, the answer is the same as for a leading caret.
    f32 TextLayout::CaretXOnLine(u64 offset, u64 line, bool trailing) const
    {
        if (line >= textLines.Size())
            return 0.0f;
        if (trailing)
        {
            bool found = false;
            f32 x = 0.0f;
            ForLineGlyphs(*this, line, [&](const ShapedGlyph& g, u64 s, u64 e) {
                if (e == offset && s < offset)
                {
                    x = g.rtl ? g.x : g.x + g.advance;
                    found = true;
                    return false;
                }
                return true;
            });
            if (found)
                return x;
        }
        f32 result = StartEdge(textLines[static_cast<usize>(line)]);
        bool inside = false, candidate = false;
        u64 bestEnd = 0;
        // A glyph that contains the offset decides at once. Failing that, the far edge of the
        // closest cluster before the offset is used, and with no such cluster the line's start
        // edge.
        ForLineGlyphs(*this, line, [&](const ShapedGlyph& g, u64 s, u64 e) {
            if (offset < s)
                return true;
            if (offset < e)
            {
                // An offset within a cluster divides the advance evenly by bytes: one byte into a
                // 3-byte cluster 30 wide gives x + 10, or x + 20 right to left.
                f32 f = e == s ? 0.0f : static_cast<f32>(offset - s) / static_cast<f32>(e - s);
                result = g.rtl ? g.x + g.advance * (1.0f - f) : g.x + g.advance * f;
                inside = true;
                return false;
            }
            // Glyphs need not come in text order, so the closest cluster before the offset is the
            // one with the largest end, not the last one seen.
            if (!candidate || e >= bestEnd)
            {
                candidate = true;
                bestEnd = e;
                result = g.rtl ? g.x : g.x + g.advance;
            }
            return true;
        });
        (void)inside;
        return result;
    }

    // At a wrap LineOfOffset picks the later line; to draw the end of the earlier one, call
    // CaretXOnLine with that line.
    f32 TextLayout::CaretX(u64 offset, bool trailing) const
    {
        return textLines.IsEmpty() ? 0.0f : CaretXOnLine(offset, LineOfOffset(offset), trailing);
    }

    u64 TextLayout::OffsetAtX(u64 line, f32 x, bool* trailingOut) const
    {
        if (trailingOut != nullptr)
            *trailingOut = false;
        if (line >= textLines.Size())
            return 0;
        const TextLine& l = textLines[static_cast<usize>(line)];
        u64 best = LineStart(static_cast<usize>(line));
        f32 bestDistance = std::fabs(x - StartEdge(l));
        bool trailing = false;
        u64 largestStart = LineStart(static_cast<usize>(line));
        ForLineGlyphs(*this, line, [&](const ShapedGlyph& g, u64 s, u64 e) {
            // Each glyph offers two edges. The left one is the cluster's start in left-to-right
            // text and its end in right-to-left text. On a tie the edge met first stays.
            f32 dl = std::fabs(x - g.x), dr = std::fabs(x - (g.x + g.advance));
            if (dl < bestDistance)
            {
                bestDistance = dl;
                best = g.rtl ? e : s;
                trailing = g.rtl != 0;
            }
            if (dr < bestDistance)
            {
                bestDistance = dr;
                best = g.rtl ? s : e;
                trailing = g.rtl == 0;
            }
            largestStart = std::max(largestStart, s);
            return true;
        });
        // A cluster may reach past the line, so the offset is capped. Where the next line starts
        // at this line's end, that offset would count as the next line's, so the start of the last
        // cluster is used: for 0..5 followed by 5..9, a point far right gives 4.
        u64 result = std::min(best, LineEnd(static_cast<usize>(line)));
        if (result == LineEnd(static_cast<usize>(line)) && line + 1 < textLines.Size() &&
            LineStart(static_cast<usize>(line + 1)) == result)
        {
            result = largestStart;
            trailing = false;
        }
        // The flag is passed on only where it changes the drawn position, that is, where both
        // forms of the offset have different x.
        if (trailingOut != nullptr && trailing && result > LineStart(static_cast<usize>(line)))
            *trailingOut = CaretXOnLine(result, line, true) != CaretXOnLine(result, line, false);
        return result;
    }

    u64 TextLayout::HitTest(f32 x, f32 y, bool* trailing) const
    {
        if (trailing != nullptr)
            *trailing = false;
        if (textLines.IsEmpty())
            return 0;
        // The first line whose bottom is below y (bottoms grow line by line), else the last.
        usize lo = 0, hi = textLines.Size();
        while (lo < hi)
        {
            const usize mid = lo + (hi - lo) / 2;
            if (LineTop(mid) + textLines[mid].height > y)
                hi = mid;
            else
                lo = mid + 1;
        }
        // A point above the first line uses that line and one below the last uses the last, so
        // points outside the text still give an offset.
        const usize line = lo < textLines.Size() ? lo : textLines.Size() - 1;
        return OffsetAtX(line, x, trailing);
    }

    // Moves by what is seen, not by text order: it gathers the caret places of the line, sorts
    // them by x and steps to the neighbour. Past either edge it goes to the adjoining line. On
    // false the outputs are left as they were.
    bool TextLayout::MoveCaret(u64 offset, bool trailing, i32 direction, u64& outOffset, bool& outTrailing) const
    {
        if (textLines.IsEmpty())
            return false;
        u64 line = LineOfOffset(offset);
        const TextLine& l = textLines[static_cast<usize>(line)];
        core::Array<CaretStop> stops;
        // Places less than 0.01 apart count as one and the first added is kept, so the order of
        // the additions decides which offset and flag a shared place gets.
        auto add = [&](u64 o, bool t, f32 x) {
            for (const CaretStop& s : stops.AsSpan())
                if (std::fabs(s.x - x) < 0.01f)
                    return;
            stops.PushBack({x, o, t});
        };
        add(LineStart(static_cast<usize>(line)), false, CaretXOnLine(LineStart(static_cast<usize>(line)), line, false));
        // The line's own bytes, read where they stand: a cluster outside them (an ellipsis's)
        // reads the whole text.
        core::WideString scratch;
        u64 base = LineStart(static_cast<usize>(line));
        const u64 lineEnd = std::min<u64>(std::max(base, LineEnd(static_cast<usize>(line))), text.Size());
        base = std::min<u64>(base, lineEnd);
        core::StringView plain = text.Range(static_cast<usize>(base), static_cast<usize>(lineEnd - base), scratch);
        // The first pass adds cluster starts and the second cluster ends, so where both fall on
        // one x the leading form wins.
        for (int pass = 0; pass < 2; ++pass)
        {
            ForLineGlyphs(*this, line, [&](const ShapedGlyph&, u64 s, u64 e) {
                u64 o = pass == 0 ? s : e;
                add(o, pass == 1, CaretXOnLine(o, line, pass == 1));
                if (pass == 0 && e <= text.Size())
                {
                    if (s < base || e > base + plain.Size())
                    {
                        base = 0;
                        plain = text.View();
                    }
                    usize b = static_cast<usize>(s - base);
                    GraphemeWalker graphemes(plain, b);
                    // Grapheme boundaries within the cluster become stops too, so the caret can
                    // enter a ligature: three one-byte letters in cluster 10..13 add 11 and 12,
                    // and reaching 13 ends the loop.
                    for (;;)
                    {
                        b = graphemes.Next();
                        if (b + base >= e)
                            break;
                        add(b + base, false, CaretXOnLine(b + base, line, false));
                    }
                }
                return true;
            });
        }
        for (usize i = 1; i < stops.Size(); ++i)
            for (usize j = i; j > 0 && stops[j].x < stops[j - 1].x; --j)
                std::swap(stops[j], stops[j - 1]);
        // The present caret need not match a stop, for instance inside a grapheme, so the step
        // starts from the nearest one.
        f32 current = CaretXOnLine(offset, line, trailing);
        usize nearest = 0;
        for (usize i = 1; i < stops.Size(); ++i)
            if (std::fabs(stops[i].x - current) < std::fabs(stops[nearest].x - current))
                nearest = i;
        if (direction < 0 && nearest > 0)
        {
            outOffset = stops[nearest - 1].offset;
            outTrailing = stops[nearest - 1].trailing;
            return true;
        }
        if (direction > 0 && nearest + 1 < stops.Size())
        {
            outOffset = stops[nearest + 1].offset;
            outTrailing = stops[nearest + 1].trailing;
            return true;
        }
        // Leaving a line on its start side leads to the previous line. That side is the left in
        // left-to-right lines and the right in right-to-left ones.
        bool towardsStart = l.rtl ? direction > 0 : direction <= 0;
        if (towardsStart)
        {
            if (line == 0)
                return false;
            outOffset = LineEnd(static_cast<usize>(line - 1));
            outTrailing = true;
            return true;
        }
        if (line + 1 >= textLines.Size())
            return false;
        outOffset = LineStart(static_cast<usize>(line + 1));
        outTrailing = false;
        return true;
    }

    // Each result is a horizontal interval, left edge in x and right edge in y. They come out
    // sorted and joined, and mixed directions can give several for one line.
    void TextLayout::SelectionRects(u64 start, u64 end, u64 line, core::Array<core::Float2>& out) const
    {
        out.Clear();
        if (line >= textLines.Size() || start >= end)
            return;
        ForLineGlyphs(*this, line, [&](const ShapedGlyph& g, u64 s, u64 e) {
            // A partly selected cluster gives a share of its advance: bytes 1..3 of 4 on a 40 wide
            // glyph cover x + 10 to x + 30. Since lo < hi past the check, the division below is
            // never by zero.
            u64 lo = std::max(start, s), hi = std::min(e, end);
            if (lo >= hi)
                return true;
            f32 span = static_cast<f32>(e - s);
            f32 f0 = static_cast<f32>(lo - s) / span, f1 = static_cast<f32>(hi - s) / span;
            if (g.rtl)
            {
                // Right to left, the first bytes are at the right: the share 0..0.25 becomes
                // 0.75..1.
                f32 a = 1.0f - f1, b = 1.0f - f0;
                f0 = a;
                f1 = b;
            }
            out.PushBack({g.x + g.advance * f0, g.x + g.advance * f1});
            return true;
        });
        // Joining looks only at the last interval written, so they must be in order of their left
        // edges first.
        for (usize i = 1; i < out.Size(); ++i)
            for (usize j = i; j > 0 && out[j].x < out[j - 1].x; --j)
                std::swap(out[j], out[j - 1]);
        // Joins in place, as `written` never passes i. The 0.01 bridges rounding gaps: 10..20 and
        // 20.005..30 become 10..30.
        usize written = 0;
        for (usize i = 0; i < out.Size(); ++i)
        {
            if (written > 0 && out[i].x <= out[written - 1].y + 0.01f)
                out[written - 1].y = std::max(out[written - 1].y, out[i].y);
            else
                out[written++] = out[i];
        }
        while (out.Size() > written)
            out.PopBack();
    }
} // namespace fonts
