// Following an edit of a laid-out text paragraph by paragraph: the result is what a whole layout
// of the edited text makes, only the touched paragraphs are laid out, and settings that tie the
// paragraphs together are refused for the caller to lay the text out whole.

#include "Fonts/FontSet.h"
#include "Fonts/TextBlock.h"
#include "Fonts/TextLayout.h"
#include "TestFonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

using namespace fonts;
using namespace fontstest;

namespace
{
    // Every listed code point 10 px wide; line height 10.
    struct Block
    {
        FakeFace face;
        TextShaper shaper;
        FontHandle handle;

        Block() : face(Advances("abcdefghijklmnopqrstuvwxyz \xD7\x90\xD7\x91", 10.0f))
        {
            handle.face = &face;
            handle.shaper = &shaper;
        }
    };

    TextLayout BuildOf(const std::string& text, const TextLayoutParams& params)
    {
        TextSpan span;
        span.text = core::StringView(text.data(), text.size());
        return TextLayout::Build(core::Span<const TextSpan>(&span, 1), params);
    }

    bool Same(const TextLayout& a, const TextLayout& b)
    {
        if (core::StringView(a.text) != core::StringView(b.text) || a.textLines.Size() != b.textLines.Size() ||
            a.glyphRuns.Size() != b.glyphRuns.Size() || a.width != b.width || a.height != b.height)
            return false;
        for (usize i = 0; i < a.textLines.Size(); ++i)
        {
            const TextLine &x = a.textLines[i], &y = b.textLines[i];
            if (a.LineTop(i) != b.LineTop(i) || a.LineBaseline(i) != b.LineBaseline(i) || x.height != y.height || x.x != y.x ||
                x.width != y.width ||
                a.LineStart(i) != b.LineStart(i) || a.LineEnd(i) != b.LineEnd(i))
                return false;
        }
        for (usize i = 0; i < a.glyphRuns.Size(); ++i)
        {
            const GlyphRun &x = a.glyphRuns[i], &y = b.glyphRuns[i];
            if (a.LineOfRun(i) != b.LineOfRun(i) || x.start != y.start || x.end != y.end || x.x != y.x || x.baseline != y.baseline ||
                x.glyphs.Size() != y.glyphs.Size())
                return false;
            for (usize g = 0; g < x.glyphs.Size(); ++g)
                if (x.glyphs[g].x != y.glyphs[g].x || x.glyphs[g].y != y.glyphs[g].y || x.clusterStarts[g] != y.clusterStarts[g] ||
                    x.clusterEnds[g] != y.clusterEnds[g])
                    return false;
        }
        return true;
    }

    // A text of `lines` lines of "abc" laid out with the caret in its middle, typed in as a text
    // area types: a deletion takes the bytes before the caret. The work of every key is counted.
    struct LongText
    {
        TextLayoutParams params;
        std::string text;
        TextLayout layout;
        u64 caret = 0;
        TextLayoutWork work;

        LongText(FontHandle& font, u64 lines)
        {
            params.font = &font;
            for (u64 i = 0; i < lines; ++i)
                text += "abc\n";
            layout = BuildOf(text, params);
            caret = text.size() / 2 + 3;
        }

        // Moves the caret, then removes `removed` bytes before it and inserts `inserted` there.
        bool Key(i64 caretMove, u64 removed, const char* inserted)
        {
            caret = u64(i64(caret) + caretMove);
            const u64 start = caret - removed;
            const std::string put = inserted;
            text.replace(usize(start), usize(removed), put);
            caret = start + put.size();
            return TextLayout::EditParagraphs(layout, core::StringView(text.data(), text.size()), start, removed, put.size(), params,
                                              &work);
        }
    };
} // namespace

TEST(ParagraphEdit, AnEditFollowedParagraphByParagraphIsTheWholeLayoutOfTheEditedText)
{
    Block b;
    struct Case
    {
        const char* name;
        std::string text;
        u64 start;
        u64 removed;
        std::string inserted;
        f32 width;
        i32 alignment;
        // Paragraphs the edit lays out again.
        u64 paragraphs;
    };
    const std::string three = "abc def ghi\njkl mno\npqr stu vwx";
    const Case cases[] = {
        {"a letter inside the middle paragraph", three, 14, 0, "z", 0.0f, 0, 1},
        {"a letter that makes the paragraph wrap once more", three, 14, 0, "zzzz", 60.0f, 0, 1},
        {"a line feed splits a paragraph", three, 15, 0, "\n", 60.0f, 0, 2},
        {"deleting a line feed joins two", three, 11, 1, "", 60.0f, 0, 1},
        {"a paste of lines over text of two paragraphs", three, 5, 10, "one\ntwo\n\nthree ", 60.0f, 1, 4},
        {"typing after a last line feed", three + "\n", 32, 0, "end", 60.0f, 2, 1},
        {"a line feed at the very end", three, 31, 0, "\n", 0.0f, 0, 2},
        {"an empty paragraph gets text", "ab\n\ncd", 3, 0, "xy", 0.0f, 0, 1},
        {"the first paragraph empties", "ab\ncd", 0, 2, "", 0.0f, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextLayoutParams params;
        params.font = &b.handle;
        params.maxWidth = c.width;
        params.alignment = c.alignment;
        TextLayout layout = BuildOf(c.text, params);
        std::string edited = c.text;
        edited.replace(usize(c.start), usize(c.removed), c.inserted);
        TextLayoutWork work;
        ASSERT_TRUE(TextLayout::EditParagraphs(layout, core::StringView(edited.data(), edited.size()), c.start, c.removed,
                                               c.inserted.size(), params, &work));
        EXPECT_TRUE(Same(layout, BuildOf(edited, params)));
        EXPECT_EQ(work.paragraphs, c.paragraphs);
        EXPECT_LT(work.bytesLaidOut, edited.size()) << "the untouched paragraphs are not laid out";
    }
    // An edit moves no line of a later block, whatever bytes or lines it adds: the later blocks'
    // offsets take its bytes and rows. Of its own block it moves the fewer side, here the one
    // later line, once for its bytes and once for its rows.
    struct Moves
    {
        u64 removed;
        const char* inserted;
        u64 linesMoved;
    };
    for (const Moves& m : {Moves{2, "zz", 0}, Moves{0, "z", 1}, Moves{1, "", 1}, Moves{0, "\n", 2}})
    {
        TextLayoutParams params;
        params.font = &b.handle;
        TextLayout layout = BuildOf(three, params);
        std::string edited = three;
        edited.replace(13, usize(m.removed), m.inserted);
        TextLayoutWork work;
        ASSERT_TRUE(TextLayout::EditParagraphs(layout, core::StringView(edited.data(), edited.size()), 13, m.removed,
                                               std::string(m.inserted).size(), params, &work));
        EXPECT_TRUE(Same(layout, BuildOf(edited, params)));
        EXPECT_EQ(work.linesMoved, m.linesMoved) << m.inserted;
    }
}

TEST(ParagraphEdit, EditsHereAndThereLeaveEveryLineAtItsBytes)
{
    // Keys in one place and before or after it, each moving the later lines through their
    // blocks. Each step is checked against a whole layout of its text.
    Block b;
    TextLayoutParams params;
    params.font = &b.handle;
    params.maxWidth = 60.0f;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "ab cd ef gh " + std::to_string(i) + "\n";
    TextLayout layout = BuildOf(text, params);
    struct Edit
    {
        const char* name;
        u64 paragraph;
        u64 removed;
        const char* inserted;
    };
    const Edit edits[] = {
        {"a letter in the middle", 6, 0, "z"},
        {"a deletion before it", 2, 2, ""},
        {"a letter after it", 9, 0, "yy"},
        {"a line feed far after", 11, 0, "\n"},
        {"a paste at the start", 0, 0, "one two three four\nfive"},
        {"a letter where the shift starts", 1, 0, "x"},
        {"a deletion that takes a line feed back", 7, 1, ""},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        u64 start = 0;
        for (u64 p = 0; p < e.paragraph; ++p)
            start = text.find('\n', usize(start)) + 1;
        start += 3;
        text.replace(usize(start), usize(e.removed), e.inserted);
        ASSERT_TRUE(TextLayout::EditParagraphs(layout, core::StringView(text.data(), text.size()), start, e.removed,
                                               std::string(e.inserted).size(), params, nullptr));
        const TextLayout whole = BuildOf(text, params);
        EXPECT_TRUE(Same(layout, whole));
        for (usize i = 0; i < whole.textLines.Size() && i < layout.textLines.Size(); ++i)
            EXPECT_EQ(layout.LineOfOffset(whole.LineStart(i)), i) << "line " << i;
    }
}

TEST(ParagraphEdit, ALetterMovesNoLineOfALaterBlock)
{
    // Letters, backspaces and a jump of the caret a few lines on, in the middle of texts of 25k
    // and 100k lines: the lines a key touches are its own and at most half of its block's,
    // whatever the text's length.
    Block b;
    struct Key
    {
        i64 caretMove;
        u64 removed;
        const char* inserted;
    };
    const Key keys[] = {{0, 0, "z"}, {0, 0, "zz"}, {0, 2, ""}, {0, 0, "q"}, {20, 0, "y"}, {0, 1, ""}, {-40, 0, "w"}, {0, 0, "v"}};
    for (const u64 lines : {25000u, 100000u})
    {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        LongText t(b.handle, lines);
        for (const Key& key : keys)
            ASSERT_TRUE(t.Key(key.caretMove, key.removed, key.inserted));
        const TextLayoutWork& work = t.work;
        const TextLayout& layout = t.layout;
        const std::string& text = t.text;
        const u64 caret = t.caret;
        const TextLayoutParams& params = t.params;
        std::printf("%llu lines: lines moved %llu over %zu keys\n", static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(work.linesMoved), sizeof(keys) / sizeof(keys[0]));
        EXPECT_LE(work.linesMoved, u64(sizeof(keys) / sizeof(keys[0])) * (fonts::BlockArray<fonts::TextLine>::kBlockMax / 2))
            << "a letter moves at most half a block of later lines";
        // The last line and the caret's read as the text's offsets.
        const usize last = layout.textLines.Size() - 2;
        EXPECT_EQ(layout.LineStart(last), text.size() - 4);
        EXPECT_EQ(layout.LineOfOffset(text.size() - 2), last);
        EXPECT_EQ(layout.CaretX(caret, false), 10.0f * f32(caret - layout.LineStart(usize(layout.LineOfOffset(caret)))));
        if (lines == 25000u)
        {
            EXPECT_TRUE(Same(layout, BuildOf(text, params)));
        }
    }
}

TEST(ParagraphEdit, SettingsThatTieParagraphsTogetherAreLeftToAWholeLayout)
{
    Block b;
    const std::string text = "abc\ndef\nghi";
    struct Case
    {
        const char* name;
        i32 lineClamp;
        u8 textOverflow;
        u8 direction;
    };
    const Case cases[] = {
        {"a line clamp", 2, 0, 1},
        {"overflow marks", 0, 1, 1},
        {"right-to-left text", 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextLayoutParams params;
        params.font = &b.handle;
        params.maxWidth = 100.0f;
        params.lineClamp = c.lineClamp;
        params.textOverflow = c.textOverflow;
        params.direction = c.direction;
        TextLayout layout = BuildOf(text, params);
        std::string after = text;
        after.insert(5, "x");
        const TextLayout untouched = layout;
        EXPECT_FALSE(TextLayout::EditParagraphs(layout, core::StringView(after.data(), after.size()), 5, 0, 1, params, nullptr));
        EXPECT_TRUE(Same(layout, untouched)) << "a refused edit leaves the layout as it was";
    }
}

TEST(ParagraphEdit, AKeyMovesNoGlyphOfTheTextAfterIt)
{
    // The same keys typed in the middle of texts of 25k and 100k lines (TextLayoutBenchmark's
    // key row goes on to 400k): letters, line feeds that split the line, deletions that join it
    // again. The glyphs after the edited
    // paragraph count from their lines, so no key writes any of them: the glyphs a key touches
    // are its paragraph's, whatever the text's length. Reading the text after an edit through
    // the queries gives the offsets of the text, not of a line.
    Block b;
    struct Key
    {
        u64 removed;
        const char* inserted;
    };
    const Key keys[] = {{0, "z"}, {0, "zz"}, {0, "\n"}, {0, "q"}, {2, ""}, {0, "\n\n"}, {1, ""}, {0, "y"}};
    u64 touchedAtFirst = 0;
    for (const u64 lines : {25000u, 100000u})
    {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        LongText t(b.handle, lines);
        for (const Key& key : keys)
            ASSERT_TRUE(t.Key(0, key.removed, key.inserted));
        const TextLayoutWork& work = t.work;
        const TextLayout& layout = t.layout;
        const std::string& text = t.text;
        const u64 caret = t.caret;
        const TextLayoutParams& params = t.params;
        const u64 touched = work.glyphsMoved + work.glyphsLaidOut;
        std::printf("%llu lines: glyphs moved %llu, laid out %llu, lines moved %llu, runs renumbered %llu over %zu keys\n",
                    static_cast<unsigned long long>(lines), static_cast<unsigned long long>(work.glyphsMoved),
                    static_cast<unsigned long long>(work.glyphsLaidOut), static_cast<unsigned long long>(work.linesMoved),
                    static_cast<unsigned long long>(work.runsMoved), sizeof(keys) / sizeof(keys[0]));
        EXPECT_EQ(work.glyphsMoved, 0u);
        EXPECT_GT(work.glyphsLaidOut, 0u);
        if (touchedAtFirst == 0)
            touchedAtFirst = touched;
        EXPECT_LE(touched, touchedAtFirst) << "the keys touch their paragraphs' glyphs alone";
        // A place on the last line of text (the one after the last line feed is empty) and the
        // caret's line read as the text's offsets.
        const u64 last = layout.textLines.Size() - 2;
        EXPECT_EQ(layout.HitTest(25.0f, layout.LineTop(usize(last)) + 1.0f, nullptr), layout.LineStart(usize(last)) + 2);
        EXPECT_EQ(layout.CaretX(layout.LineStart(usize(last)) + 3, false), 30.0f);
        EXPECT_EQ(layout.CaretX(caret, false), 10.0f * f32(caret - layout.LineStart(usize(layout.LineOfOffset(caret)))));
        if (lines == 25000u)
        {
            EXPECT_TRUE(Same(layout, BuildOf(text, params)));
        }
    }
}

TEST(ParagraphEdit, AKeyMovesTheTextBytesOfItsEditAlone)
{
    // A text block of 25k and 100k lines typed in its middle, as a text area types: the block's
    // text and its layout's each keep a gap at the last edit, and the widest line is found again
    // from the widths kept, so a key's own work (text bytes moved or gathered, line widths read,
    // lines and runs moved) is that of its edit whatever the text's length; a key that adds or
    // removes a line renumbers the runs between it and the last key alone, the later ones owing
    // the change. A first letter and backspace bring the gaps from the text's end and count the
    // widths once, before the count.
    Block b;
    struct Key
    {
        i64 caretMove;
        u64 removed;
        const char* inserted;
    };
    const Key letters[] = {{0, 0, "z"}, {0, 1, ""}, {0, 0, "zz"}, {0, 2, ""}, {20, 0, "y"}, {0, 1, ""}, {-40, 0, "w"}, {0, 1, ""}};
    const Key lineFeeds[] = {{0, 0, "\n"}, {0, 0, "q"}, {0, 2, ""}, {8, 0, "\n\n"}, {0, 2, ""}};
    u64 lettersAtFirst = 0, bytesAtFirst = 0, renumberedAtFirst = 0;
    for (const u64 lines : {25000u, 100000u})
    {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        std::string text;
        for (u64 i = 0; i < lines; ++i)
            text += "abc\n";
        TextBlock block;
        block.SetFont(&b.handle);
        block.SetWhiteSpace(3);
        block.SetText(core::StringView(text.data(), text.size()));
        (void)block.Layout(220.0f);
        u64 caret = text.size() / 2 + 3;
        auto type = [&](const Key& key) {
            caret = u64(i64(caret) + key.caretMove);
            const u64 start = caret - key.removed;
            const std::string put = key.inserted;
            text.replace(usize(start), usize(key.removed), put);
            block.EditText(start, key.removed, core::StringView(put.data(), put.size()));
            caret = start + put.size();
            const TextLayout& layout = block.Layout(220.0f);
            EXPECT_EQ(layout.CaretX(caret, false), 10.0f * f32(caret - layout.LineStart(usize(layout.LineOfOffset(caret)))));
        };
        type({0, 0, "z"});
        type({0, 1, ""});
        auto own = [](const TextLayoutWork& w) { return w.bytesMoved + w.linesMeasured + w.linesMoved + w.runsMoved; };
        const TextLayoutWork warm = block.GetLayoutWork();
        for (const Key& key : letters)
            type(key);
        const TextLayoutWork typed = block.GetLayoutWork();
        for (const Key& key : lineFeeds)
            type(key);
        const TextLayoutWork& done = block.GetLayoutWork();
        const u64 letterWork = own(typed) - own(warm);
        const u64 bytes = done.bytesMoved + done.linesMeasured - warm.bytesMoved - warm.linesMeasured;
        const u64 renumbered = done.runsMoved - typed.runsMoved;
        std::printf("%llu lines: letters' own work %llu; with line feeds: bytes moved and widths read %llu, lines moved %llu, "
                    "runs renumbered %llu\n",
                    static_cast<unsigned long long>(lines), static_cast<unsigned long long>(letterWork),
                    static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(done.linesMoved - typed.linesMoved),
                    static_cast<unsigned long long>(renumbered));
        EXPECT_EQ(done.builds, 1u) << "every key followed its edit";
        if (lettersAtFirst == 0)
        {
            lettersAtFirst = letterWork;
            bytesAtFirst = bytes;
            renumberedAtFirst = renumbered;
        }
        EXPECT_LE(f64(letterWork), 1.2 * f64(lettersAtFirst));
        EXPECT_LE(f64(bytes), 1.2 * f64(bytesAtFirst));
        EXPECT_LE(f64(renumbered), 1.2 * f64(renumberedAtFirst));
        // The block's text and layout read as the typed text's.
        EXPECT_EQ(std::string(block.GetText().Data(), block.GetText().Size()), text);
        if (lines == 25000u)
        {
            TextBlock fresh;
            fresh.SetFont(&b.handle);
            fresh.SetWhiteSpace(3);
            fresh.SetText(core::StringView(text.data(), text.size()));
            EXPECT_TRUE(Same(block.Layout(220.0f), fresh.Layout(220.0f)));
        }
    }
}

TEST(ParagraphEdit, ALineFeedMovesTheLinesAndRunsBetweenItAndTheLastKey)
{
    // Line feeds, deletions that join lines again, a paste of lines and jumps of the caret a few
    // lines on, in the middle of texts of 25k and 100k lines: the lines' and runs' arrays are
    // kept in blocks whose offsets take the edit's bytes and rows, so the lines and runs a key
    // moves in the arrays and the lines whose tops it sums are those of its blocks, whatever the
    // text's length.
    Block b;
    struct Key
    {
        i64 caretMove;
        u64 removed;
        const char* inserted;
    };
    const Key keys[] = {{0, 0, "\n"},     {0, 0, "z"},  {0, 1, ""},   {-12, 0, "\n\n"}, {0, 2, ""},
                        {30, 0, "a\nb\n"}, {0, 4, ""}, {-20, 0, "\n"}, {0, 1, ""}};
    u64 relocatedAtFirst = 0;
    for (const u64 lines : {25000u, 100000u})
    {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        LongText t(b.handle, lines);
        ASSERT_TRUE(t.Key(0, 0, "a\nb\n"));
        ASSERT_TRUE(t.Key(0, 4, ""));
        const TextLayoutWork warm = t.work;
        for (const Key& key : keys)
            ASSERT_TRUE(t.Key(key.caretMove, key.removed, key.inserted));
        const u64 relocatedLines = t.work.linesRelocated - warm.linesRelocated;
        const u64 relocatedRuns = t.work.runsRelocated - warm.runsRelocated;
        const u64 moved = t.work.linesMoved - warm.linesMoved;
        std::printf("%llu lines: lines moved in their array %llu, runs %llu, lines given new bytes or tops %llu over %zu keys\n",
                    static_cast<unsigned long long>(lines), static_cast<unsigned long long>(relocatedLines),
                    static_cast<unsigned long long>(relocatedRuns), static_cast<unsigned long long>(moved), sizeof(keys) / sizeof(keys[0]));
        EXPECT_GT(relocatedLines, 0u) << "a line feed moves the later lines of its block";
        EXPECT_GT(relocatedRuns, 0u);
        if (relocatedAtFirst == 0)
            relocatedAtFirst = relocatedLines + relocatedRuns + moved;
        EXPECT_LE(f64(relocatedLines + relocatedRuns + moved), 1.2 * f64(relocatedAtFirst));
        // Every line and run reads as a whole layout's across the blocks, and drawing's pieces
        // cover the runs in order, one a block.
        const TextLayout& layout = t.layout;
        EXPECT_EQ(layout.LineStart(layout.textLines.Size() - 2), t.text.size() - 4);
        EXPECT_EQ(layout.CaretX(t.caret, false), 10.0f * f32(t.caret - layout.LineStart(usize(layout.LineOfOffset(t.caret)))));
        usize pieces = 0, covered = 0;
        for (usize at = 0; at < layout.glyphRuns.Size(); ++pieces)
        {
            const core::Span<const GlyphRun> piece = layout.glyphRuns.Piece(at, layout.glyphRuns.Size());
            for (usize i = 0; i < piece.Size(); ++i)
                covered += &piece[i] == &layout.glyphRuns[at + i] ? 1 : 0;
            at += piece.Size();
        }
        EXPECT_EQ(covered, layout.glyphRuns.Size());
        EXPECT_EQ(pieces, layout.glyphRuns.BlockCount());
        EXPECT_LE(pieces, 8 * layout.glyphRuns.Size() / fonts::BlockArray<GlyphRun>::kBlockMax + 2) << "blocks stay a quarter full";
        if (lines == 25000u)
        {
            EXPECT_TRUE(Same(layout, BuildOf(t.text, t.params)));
        }
    }
}

TEST(ParagraphEdit, LineTopsSumHeightsExactlyWithinTheirBound)
{
    // Tops are sums of the heights in steps of 2^-24 px: a height from half a pixel up is held
    // exactly, and a line height beyond 2^30 px (or not finite) counts as that bound, so no sum
    // or conversion overflows; an edit that adds a line gives the later lines the tops a whole
    // layout gives them.
    Block b;
    struct Case
    {
        const char* name;
        f32 lineHeight;
        f32 secondTop;
    };
    const Case cases[] = {
        {"a fraction of a pixel held exactly", 0.75f, 0.75f},
        {"a height of many bits", 17.4609375f, 17.4609375f},
        {"the bound itself", 1073741824.0f, 1073741824.0f},
        {"beyond the bound", 1e30f, 1073741824.0f},
        {"an infinite height", std::numeric_limits<f32>::infinity(), 1073741824.0f},
        {"the font's own height", 0.0f, 10.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextLayoutParams params;
        params.font = &b.handle;
        params.lineHeight = c.lineHeight;
        TextLayout layout = BuildOf("ab\ncd\nef", params);
        ASSERT_EQ(layout.textLines.Size(), 3u);
        EXPECT_EQ(layout.LineTop(0), 0.0f);
        EXPECT_EQ(layout.LineTop(1), c.secondTop);
        EXPECT_TRUE(std::isfinite(layout.height));
        const std::string edited = "ab\ncd\n\nef";
        ASSERT_TRUE(TextLayout::EditParagraphs(layout, core::StringView(edited.data(), edited.size()), 6, 0, 1, params, nullptr));
        EXPECT_EQ(layout.LineTop(3), BuildOf(edited, params).LineTop(3));
        EXPECT_EQ(layout.height, BuildOf(edited, params).height);
    }
}

TEST(ParagraphEdit, LineTopsAtTheHeightBoundRiseThroughManyLines)
{
    // 600 lines at the bound sum past 2^63 steps: every top still rises, whole and edited, and
    // the layout's height lies below none of them.
    Block b;
    TextLayoutParams params;
    params.font = &b.handle;
    params.lineHeight = 1e30f;
    std::string text = "a";
    for (int i = 1; i < 600; ++i)
        text += "\na";
    TextLayout layout = BuildOf(text, params);
    const std::string edited = "a\n" + text;
    TextLayout added = BuildOf(text, params);
    ASSERT_TRUE(TextLayout::EditParagraphs(added, core::StringView(edited.data(), edited.size()), 0, 0, 2, params, nullptr));
    for (const TextLayout* l : {&layout, &added})
    {
        SCOPED_TRACE(l == &layout ? "built" : "edited");
        ASSERT_EQ(l->textLines.Size(), l == &layout ? 600u : 601u);
        for (usize i = 1; i < l->textLines.Size(); ++i)
            ASSERT_GT(l->LineTop(i), l->LineTop(i - 1)) << "line " << i;
        EXPECT_GT(l->height, 0.0f);
        EXPECT_GE(l->height, l->LineTop(l->textLines.Size() - 1));
    }
}

TEST(ParagraphEdit, RandomEditsAtFarPlacesReadAsAFreshLayout)
{
    // A text of many blocks of lines and runs (wrapped paragraphs of several lines among short
    // ones), edited at random places far apart: letters, line feeds, deletions that join lines,
    // pastes of many lines and deletions across blocks. After each edit the layout equals a whole
    // layout of its text.
    Block b;
    TextLayoutParams params;
    params.font = &b.handle;
    params.maxWidth = 120.0f;
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += i % 7 == 0 ? "ab cd ef gh ij kl mn op " + std::to_string(i) + "\n" : "abc " + std::to_string(i) + "\n";
    TextLayout layout = BuildOf(text, params);
    ASSERT_GT(layout.glyphRuns.BlockCount(), 3u);
    std::mt19937 random(1842);
    for (int step = 0; step < 40; ++step)
    {
        const usize start = random() % (text.size() + 1);
        usize removed = 0;
        std::string put;
        switch (random() % 5)
        {
        case 0: put = "z"; break;
        case 1: put = "\n"; break;
        case 2: removed = std::min<usize>(1, text.size() - start); break;
        case 3:
            for (usize n = random() % 1500; n > 0; --n)
                put += "pq rs\n";
            break;
        default: removed = std::min<usize>(random() % 6000, text.size() - start); break;
        }
        SCOPED_TRACE(std::to_string(step) + ": " + std::to_string(removed) + " bytes at " + std::to_string(start) + " for " +
                     std::to_string(put.size()));
        text.replace(start, removed, put);
        ASSERT_TRUE(TextLayout::EditParagraphs(layout, core::StringView(text.data(), text.size()), start, removed, put.size(), params,
                                               nullptr));
        ASSERT_TRUE(Same(layout, BuildOf(text, params)));
    }
}

TEST(ParagraphEdit, AKeyAfterAFarJumpCostsWhatItEdits)
{
    // Line feeds typed half a text away from the last key and taken back, in texts of 25k and
    // 100k lines: the lines and runs the keys move or give new bytes, rows and line numbers are
    // those of their blocks, as many at 4x the length as at 1x.
    Block b;
    u64 workAt[2] = {};
    const u64 sizes[2] = {25000u, 100000u};
    for (usize s = 0; s < 2; ++s)
    {
        SCOPED_TRACE(std::to_string(sizes[s]) + " lines");
        LongText t(b.handle, sizes[s]);
        const i64 jump = 4 * i64(sizes[s] / 4);
        struct Key
        {
            i64 caretMove;
            u64 removed;
            const char* inserted;
        };
        const Key keys[] = {{jump, 0, "\n"}, {0, 1, ""}, {-jump, 0, "\n"}, {0, 1, ""}};
        for (int round = 0; round < 3; ++round)
            for (const Key& key : keys)
                ASSERT_TRUE(t.Key(key.caretMove, key.removed, key.inserted));
        const TextLayoutWork& w = t.work;
        workAt[s] = w.linesMoved + w.runsMoved + w.linesRelocated + w.runsRelocated;
        std::printf("%llu lines: lines and runs moved or given new places %llu over 12 keys\n",
                    static_cast<unsigned long long>(sizes[s]), static_cast<unsigned long long>(workAt[s]));
        EXPECT_LE(workAt[s], 12u * 4u * BlockArray<TextLine>::kBlockMax);
        EXPECT_EQ(t.layout.LineStart(t.layout.textLines.Size() - 2), t.text.size() - 4);
        EXPECT_EQ(t.layout.LineOfOffset(t.caret + u64(jump)), (t.caret + u64(jump)) / 4);
    }
    EXPECT_LE(f64(workAt[1]), 2.0 * f64(workAt[0]));
}
