#pragma once
// Text layout: styled spans and block settings to lines, positioned glyph runs and the boxes of
// icons, underlines and links, with wrapping, bidirectional order, clamping, ellipsis and alignment.

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Fonts/BlockArray.h"
#include "Fonts/BlockText.h"
#include "Fonts/RichText.h"
#include "Fonts/TextShaper.h"

#include <map>

namespace fonts
{
    struct FontHandle;
    class FontSet;

    // What a text block asks of the layout.
    struct TextLayoutParams
    {
        FontHandle* font = nullptr;
        FontSet* fontSet = nullptr;
        core::WideString family;
        // Comma-separated fallback families.
        core::WideString familyList;
        u16 weight = 400;
        u8 style = 0;
        f32 size = 16.0f;
        core::Color color{1, 1, 1, 1};
        // 0 left, 1 centre, 2 right, 3 start, 4 end.
        i32 alignment = 0;
        u8 wraps = 1;
        f32 maxWidth = 0.0f;
        f32 lineHeight = 0.0f;
        f32 letterSpacing = 0.0f;
        u8 breakLongWords = 0;
        i32 lineClamp = 0;
        // 0 clip, 1 ellipsis at the end, 2 at the start, 3 in the middle.
        u8 textOverflow = 0;
        // 0 automatic, 1 left to right, 2 right to left.
        u8 direction = 1;
        u8 inheritedRtl = 0;
    };

    // One laid-out line; offsets are bytes of the layout's plain text.
    struct TextLine
    {
        // The line's top less what its block of the layout's lines adds, in steps of 2^-24 px
        // (modulo 2^64): read it and the baseline through `TextLayout::LineTop` and `LineBaseline`. Tops
        // are sums of the heights before in these steps, which hold a line's height exactly, so
        // an edit moves the later tops by its change of height exactly, without summing them.
        u64 storedTop = 0;
        f32 height = 0.0f;
        // What the baseline adds to the top after the ascent: the share of a set line height
        // that centres the line.
        f32 centring = 0.0f;
        f32 x = 0.0f;
        f32 width = 0.0f;
        // The line's bytes less what its block of the layout's lines adds: read them through
        // `TextLayout::LineStart` and `TextLayout::LineEnd`.
        u64 storedStart = 0;
        u64 storedEnd = 0;
        // The metrics the line was placed by, which moving it up or down places it by again.
        f32 ascent = 0.0f;
        f32 descent = 0.0f;
        u8 ellipsized = 0;
        u8 rtl = 0;
    };

    // Glyphs of one font on one line. Their x positions are in layout coordinates; their byte
    // offsets (start, end, the clusters') count from their line's start and their baselines
    // (the run's and each glyph's y) from their line's baseline, so that an edit moving a line to
    // other bytes or rows moves the line alone. `TextLayout::OriginOfRun` gives what to add.
    struct GlyphRun
    {
        FontHandle* font = nullptr;
        core::Array<ShapedGlyph> glyphs;
        core::Array<u64> clusterStarts;
        core::Array<u64> clusterEnds;
        core::Color color{1, 1, 1, 1};
        f32 size = 0.0f;
        u8 synthBold = 0;
        u8 synthItalic = 0;
        u8 unshaped = 0;
        f32 baseline = 0.0f;
        f32 x = 0.0f;
        f32 width = 0.0f;
        u64 start = 0;
        u64 end = 0;
        // The run's line less what its block of the layout's runs adds: read it through
        // `TextLayout::LineOfRun`.
        u64 storedLine = 0;
        i32 span = 0;
    };

    // A block of a layout's lines adds to its lines' bytes (offset 0) and tops (offset 1), so an
    // edit moves the later lines by adding to the later blocks alone.
    template <>
    struct BlockOffsets<TextLine>
    {
        static constexpr usize kCount = 2;
        static void Add(TextLine& line, usize which, u64 delta)
        {
            if (which == 0)
            {
                line.storedStart += delta;
                line.storedEnd += delta;
            }
            else
                line.storedTop += delta;
        }
    };

    // A block of a layout's runs adds to its runs' line numbers.
    template <>
    struct BlockOffsets<GlyphRun>
    {
        static constexpr usize kCount = 1;
        static void Add(GlyphRun& run, usize, u64 delta) { run.storedLine += delta; }
    };

    // Where a line's runs stand: their offsets and baselines are relative to it.
    struct RunOrigin
    {
        u64 offset = 0;
        f32 baseline = 0.0f;
    };

    // An icon, underline or link rectangle.
    struct TextBox
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 width = 0.0f;
        f32 height = 0.0f;
        i32 span = 0;
        u64 line = 0;
        core::Color color{1, 1, 1, 1};
    };

    // The fonts of one span: a primary handle and up to four fallbacks.
    struct RunFont
    {
        FontHandle* primary = nullptr;
        FontHandle* fallbacks[4] = {};
        u8 fallbackCount = 0;
        f32 size = 0.0f;
        u8 synthBold = 0;
        u8 synthItalic = 0;

        FontHandle* FaceAt(usize i) const { return i == 0 ? primary : fallbacks[i - 1]; }
        usize FaceCount() const { return primary == nullptr ? 0 : 1 + fallbackCount; }
        usize FirstFaceWithGlyph(u32 codepoint) const;
    };

    // A unit of line breaking: a word with its trailing spaces, an icon or a hard break.
    struct LayoutItem
    {
        i32 span = 0;
        core::StringView text;
        u64 offset = 0;
        RunFont font;
        f32 width = 0.0f;
        f32 trailingWidth = 0.0f;
        f32 ascent = 0.0f;
        f32 descent = 0.0f;
        f32 lineGap = 0.0f;
        u8 isIcon = 0;
        u8 isBreak = 0;
        f32 x = 0.0f;
        u64 line = 0;
        u8 level = 0;
        u8 paragraphLevel = 0;
        u8 direction = 0;
        // The glyphs measuring kept for the item's text in the layout being built, or -1.
        i32 measured = -1;

        // Fills width, trailing width and metrics from the item's text and fonts.
        void Measure(f32 letterSpacing);
    };

    // Work the layouts of a text did, as its owner counts it: what was laid out (shaped) and
    // what an edit only moved.
    struct TextLayoutWork
    {
        // Whole texts laid out.
        u64 builds = 0;
        // Paragraphs (texts up to and with a line feed) laid out, by builds and edits alike.
        u64 paragraphs = 0;
        // Text bytes handed to the layout steps.
        u64 bytesLaidOut = 0;
        // Glyphs of the paragraphs edits laid out again.
        u64 glyphsLaidOut = 0;
        // Lines, runs and glyphs an edit moved to new offsets, rows or line numbers without
        // laying them out (a run moves with its line number, a glyph with its numbers).
        u64 linesMoved = 0;
        u64 runsMoved = 0;
        u64 glyphsMoved = 0;
        // Lines and runs edits moved from one place of their arrays to another: within the
        // blocks an edit fell in, or between blocks split or joined.
        u64 linesRelocated = 0;
        u64 runsRelocated = 0;
        // Lines whose widths an edit read to find the widest (once a layout, then kept).
        u64 linesMeasured = 0;
        // Text bytes edits moved or copied: within the texts' blocks an edit fell in, the
        // edited paragraphs gathered to be laid out.
        u64 bytesMoved = 0;
    };

    // Tops are kept in steps of 2^-24 px: a height's steps (every height from half a pixel up
    // exactly; bounded, so a hostile height cannot overflow a conversion), and the top of a sum
    // of steps (read unsigned: a layout's sums stop at the largest top the steps hold).
    u64 HeightSteps(f32 height);
    f32 TopOfSteps(u64 steps);

    // The layout of a text: owns its arrays and text. (Rebuild resets each field for a new text:
    // a field added here is reset there too.)
    struct TextLayout
    {
        // Lines and runs are kept in blocks, each adding to the bytes, tops and line numbers of
        // what it holds, so a key moves the lines and runs of its block and adds to the later
        // blocks, wherever the last key was. Read them by index; a reader of consecutive runs in
        // one piece takes them through `Piece`.
        BlockArray<TextLine> textLines;
        BlockArray<GlyphRun> glyphRuns;
        core::Array<TextBox> icons;
        core::Array<TextBox> underlines;
        core::Array<TextBox> links;
        // The laid-out plain text, kept in blocks once edited: readers that need the whole text
        // in one piece (`View`) join them once, and line readers take `Range`.
        BlockText text;
        f32 width = 0.0f;
        f32 height = 0.0f;
        bool clamped = false;
        // The bidirectional steps ran: a paragraph's lines then depend on the others'.
        bool bidi = false;
        // Runs come in the order of their lines (what the line queries search by).
        bool runsInLineOrder = true;
        // How many lines have each width: made by the first edit that narrows the widest line and
        // kept by the edits after it, so a later one finds the next widest without reading every line.
        std::map<f32, u64> lineWidths;

        // Lays the spans out; reads the spans and the objects the parameters point to only.
        static TextLayout Build(const core::Array<TextSpan>& spans, const TextLayoutParams& params);
        static TextLayout Build(core::Span<const TextSpan> spans, const TextLayoutParams& params);
        // Build's layout made in `layout` in place of what it held: the new lines, runs, boxes and
        // glyphs take the old ones' blocks, so a text laid out again allocates nothing for them
        // while it needs no more room than the last.
        static void Rebuild(TextLayout& layout, core::Span<const TextSpan> spans, const TextLayoutParams& params);
        // Build's layout at params' width from one built with no width by the same parameters,
        // neither wrapping nor marking overflow; a copy.
        static TextLayout Realigned(const TextLayout& unaligned, const TextLayoutParams& params);
        // Realigned's steps on the layout itself: it becomes that copy without the copying.
        static void Realign(TextLayout& unaligned, const TextLayoutParams& params);
        // Realign at params would leave the layout as it is (every line stays at x 0).
        static bool RealignMovesNothing(const TextLayout& unaligned, const TextLayoutParams& params);
        // Brings a layout Build made from one plain span of a text in step with the edit that
        // replaced `removed` bytes at `start` by `inserted` bytes, `text` being the whole edited
        // text: the paragraphs the edit touched are laid out again, later lines only move, and
        // the result is what Build makes of `text`. False (the layout unchanged) when a line
        // clamp, overflow marks, boxes or the bidirectional steps tie the paragraphs together,
        // for the caller to build anew. Work, when given, counts what it did.
        static bool EditParagraphs(TextLayout& layout, core::StringView text, u64 start, u64 removed, u64 inserted,
                                   const TextLayoutParams& params, TextLayoutWork* work);
        // The same edit given by its bytes alone: the layout's own text takes it, so the whole
        // edited text is never read in one piece.
        static bool EditParagraphs(TextLayout& layout, u64 start, u64 removed, core::StringView inserted, const TextLayoutParams& params,
                                   TextLayoutWork* work);
        // The span of the first link box holding the point, or -1.
        i32 LinkSpanAt(f32 x, f32 y) const;

        // Queries for editing and interaction; offsets are bytes of `text`, a caret is an offset
        // with a trailing flag (the trailing edge of the cluster that ends there).
        u64 LineOfOffset(u64 offset) const;
        // A line's first and end byte in `text`.
        u64 LineStart(usize line) const { return textLines[line].storedStart + textLines.Offset(line, 0); }
        u64 LineEnd(usize line) const { return textLines[line].storedEnd + textLines.Offset(line, 0); }
        // A line's top and baseline, in layout coordinates.
        u64 LineTopSteps(usize line) const { return textLines[line].storedTop + textLines.Offset(line, 1); }
        f32 LineTop(usize line) const { return TopOfSteps(LineTopSteps(line)); }
        f32 LineBaseline(usize line) const { return LineTop(line) + textLines[line].ascent + textLines[line].centring; }
        // The line of the run at an index of `glyphRuns`.
        u64 LineOfRun(usize run) const { return glyphRuns[run].storedLine + glyphRuns.Offset(run, 0); }
        // The line of a run held in this layout's `glyphRuns` (its index found by a walk over the
        // runs' blocks: loops take the index overload).
        u64 LineOfRun(const GlyphRun& run) const { return LineOfRun(glyphRuns.IndexOf(run)); }
        // The first run on the line or a later one; needs runsInLineOrder.
        usize FirstRunOfLine(u64 line) const;
        // What a run's relative offsets and baselines add to: its line's start and baseline; the
        // run given by its index of `glyphRuns`, or as a run it holds (found by a walk over the blocks).
        RunOrigin OriginOfRun(usize run) const;
        RunOrigin OriginOfRun(const GlyphRun& run) const { return OriginOfRun(glyphRuns.IndexOf(run)); }
        // The lines [first, end) that cross the rows [top, bottom): lines stack downwards.
        void LinesInRows(f32 top, f32 bottom, usize* first, usize* end) const;
        f32 CaretXOnLine(u64 offset, u64 line, bool trailing) const;
        f32 CaretX(u64 offset, bool trailing) const;
        // The caret offset nearest to x on the line; `trailing` may be null.
        u64 OffsetAtX(u64 line, f32 x, bool* trailing) const;
        u64 HitTest(f32 x, f32 y, bool* trailing) const;
        // Moves the caret one stop left (direction < 0) or right, in visual order; false when
        // there is nowhere to go.
        bool MoveCaret(u64 offset, bool trailing, i32 direction, u64& outOffset, bool& outTrailing) const;
        // The horizontal extents {x0, x1} that [start, end) covers on the line, sorted and merged.
        void SelectionRects(u64 start, u64 end, u64 line, core::Array<core::Float2>& out) const;
    };

    // A face name chosen for a family, weight and style, with what must be synthesised.
    struct FaceMatch
    {
        core::WideString name;
        u8 synthBold = 0;
        u8 synthItalic = 0;
    };

    // 400 below 350, 700 below 550, else 900.
    u16 BolderWeight(u16 weight);
    // Candidate weights in CSS matching order; returns their count (up to 9).
    usize FontWeightMatchOrder(i32 weight, i32 (&out)[9]);
    FaceMatch MatchFontFace(FontSet* set, core::StringView family, i32 weight, bool italic);
    RunFont ResolveRunFont(const TextSpan& span, const TextLayoutParams& params);
    void AddFallbackFamilies(core::StringView list, RunFont& font, const TextLayoutParams& params);

    // Cuts items where the bidirectional level changes; true when right-to-left work is needed.
    bool SplitItemsByBidi(core::Array<LayoutItem>& items, u8 direction, bool inheritedRtl, f32 letterSpacing);
    // Orders the items of one line visually (their x) and sets the line's rtl.
    void OrderLineVisually(core::Array<LayoutItem>& items, usize first, usize end, bool rtlDefault, TextLine& line);
} // namespace fonts
