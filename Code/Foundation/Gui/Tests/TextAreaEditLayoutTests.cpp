// A text area follows each edit by laying out only the paragraphs it touched: after every step
// of typing, deleting, pasting, line breaks, joins, undo and redo its layout and caret are those
// of a fresh layout of the same text; and the work of typing and of undoing grows with the
// edits, not with the text (counted at n and 4n lines).

#include "GuiHarness.h"

#include "Fonts/TextLayout.h"
#include "Gui/Widgets/TextWidgets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    u32 TextCommand(const char* name)
    {
        u32 index = 0;
        EXPECT_TRUE(TextEditState::FindTextCommand(name, &index)) << name;
        return index;
    }

    core::Ref<TextArea> MakeArea(GuiHarness& h)
    {
        core::Ref<TextArea> area = guitest::Make<TextArea>();
        guitest::Place(area.Get(), 10, 10, 220, 160);
        h.root->AddChild(area.Get());
        area->SetFont(h.Font(15.0f));
        h.Layout();
        return area;
    }

    // Where two layouts first differ, or empty when they are the same in every laid-out number.
    std::string Difference(const fonts::TextLayout& a, const fonts::TextLayout& b)
    {
        if (core::StringView(a.text) != core::StringView(b.text))
            return "text";
        if (a.textLines.Size() != b.textLines.Size())
            return "line count " + std::to_string(a.textLines.Size()) + " vs " + std::to_string(b.textLines.Size());
        if (a.glyphRuns.Size() != b.glyphRuns.Size())
            return "run count " + std::to_string(a.glyphRuns.Size()) + " vs " + std::to_string(b.glyphRuns.Size());
        if (a.width != b.width || a.height != b.height)
            return "size";
        for (usize i = 0; i < a.textLines.Size(); ++i)
        {
            const fonts::TextLine &x = a.textLines[i], &y = b.textLines[i];
            if (a.LineTop(i) != b.LineTop(i) || x.height != y.height || a.LineBaseline(i) != b.LineBaseline(i) || x.x != y.x ||
                x.width != y.width ||
                a.LineStart(i) != b.LineStart(i) || a.LineEnd(i) != b.LineEnd(i) || x.rtl != y.rtl)
                return "line " + std::to_string(i);
        }
        for (usize i = 0; i < a.glyphRuns.Size(); ++i)
        {
            const fonts::GlyphRun &x = a.glyphRuns[i], &y = b.glyphRuns[i];
            if (a.LineOfRun(i) != b.LineOfRun(i) || x.start != y.start || x.end != y.end || x.x != y.x || x.width != y.width ||
                x.baseline != y.baseline || x.font != y.font || x.glyphs.Size() != y.glyphs.Size())
                return "run " + std::to_string(i);
            for (usize g = 0; g < x.glyphs.Size(); ++g)
            {
                const fonts::ShapedGlyph &p = x.glyphs[g], &q = y.glyphs[g];
                if (p.glyphIndex != q.glyphIndex || p.x != q.x || p.y != q.y || p.advance != q.advance ||
                    x.clusterStarts[g] != y.clusterStarts[g] || x.clusterEnds[g] != y.clusterEnds[g])
                    return "glyph " + std::to_string(g) + " of run " + std::to_string(i);
            }
        }
        return {};
    }

    // One step of an editing script: a caret range to select (anchor, caret; -1 keeps the
    // selection), then text typed or a command.
    struct Step
    {
        i64 anchor = -1;
        i64 caret = -1;
        const char* typed = nullptr;
        const char* command = nullptr;
    };

    struct Script
    {
        const char* name;
        std::string text;
        std::vector<Step> steps;
    };

    std::string Lines(int count, const char* body)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::to_string(i) + " " + body + (i + 1 < count ? "\n" : "");
        return text;
    }
} // namespace

TEST(TextAreaEditLayout, EveryEditLeavesTheLayoutAFreshLayoutMakes)
{
    GuiHarness h(400, 300);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    // Lines long enough to wrap at the area's width, so paragraphs hold several lines.
    const std::string wrapped = Lines(12, "the quick brown fox jumps over the lazy dog and keeps on running");
    const std::string shortLines = Lines(30, "ab");
    const std::vector<Script> scripts = {
        {"typing inside a wrapped paragraph", wrapped,
         {{40, 40, "x"}, {-1, -1, "yz"}, {-1, -1, " word"}, {-1, -1, nullptr, "text.delete-backward"}, {-1, -1, "wide wide wide "}}},
        {"a line break splits a paragraph, a delete joins it again", wrapped,
         {{70, 70, nullptr, "text.newline"}, {-1, -1, nullptr, "text.newline"}, {-1, -1, nullptr, "text.delete-backward"},
          {-1, -1, nullptr, "text.delete-backward"}, {5, 5, nullptr, "text.delete-forward"}}},
        {"joining at a line feed and at the text's end", shortLines,
         {{4, 4, nullptr, "text.delete-forward"}, {0, 0, nullptr, "text.delete-forward"},
          {i64(shortLines.size()) - 2, i64(shortLines.size()) - 2, nullptr, "text.delete-forward"},
          {i64(shortLines.size()) - 2, i64(shortLines.size()) - 2, "\n"}, {-1, -1, "end"}, {-1, -1, "\n"}}},
        {"a paste of several lines over a selection across paragraphs", wrapped,
         {{30, 250, "one\ntwo two\n\nthree"}, {-1, -1, "\n"}, {0, 12, "\n\n"}}},
        {"undo and redo of typing, breaks and pastes", shortLines,
         {{10, 10, "hello"}, {-1, -1, nullptr, "text.newline"}, {20, 40, "pasted\nlines\n"}, {-1, -1, nullptr, "text.undo"},
          {-1, -1, nullptr, "text.undo"}, {-1, -1, nullptr, "text.undo"}, {-1, -1, nullptr, "text.redo"},
          {-1, -1, nullptr, "text.redo"}, {-1, -1, nullptr, "text.undo"}}},
        {"typing into an empty line and the last line", shortLines + "\n\n",
         {{i64(shortLines.size()) + 1, i64(shortLines.size()) + 1, "q"}, {-1, -1, "\n"},
          {i64(shortLines.size()) + 4, i64(shortLines.size()) + 4, "tail"}, {0, 0, "head "}}},
        {"select all and replace", shortLines, {{0, i64(shortLines.size()), "fresh\ntext"}, {-1, -1, "!"}}},
    };
    for (const Script& script : scripts)
    {
        SCOPED_TRACE(script.name);
        core::Ref<TextArea> area = MakeArea(h);
        area->SetText(core::StringView(script.text.data(), script.text.size()));
        h.Context()->SetFocus(area.Get());
        h.Layout();
        area->GetTextLayout();
        const u64 buildsBefore = area->GetTextBlock().GetLayoutWork().builds;
        usize number = 0;
        for (const Step& step : script.steps)
        {
            SCOPED_TRACE("step " + std::to_string(number++));
            if (step.anchor >= 0)
                area->GetState().SetSelection(u64(step.anchor), u64(step.caret));
            if (step.typed != nullptr)
                h.Context()->TextInput(step.typed);
            if (step.command != nullptr)
                area->ExecuteCommand(TextCommand(step.command));
            h.Layout();
            const fonts::TextLayout& kept = area->GetTextLayout();
            // A copy of the block with its settings, made to lay the same text out from scratch.
            fonts::TextBlock fresh = area->GetTextBlock();
            fresh.SetText("");
            fresh.SetText(area->GetState().Text());
            const fonts::TextLayout& full = fresh.Layout(area->GetContentRect().width);
            EXPECT_EQ(Difference(kept, full), "");
            // The caret stands where the fresh layout puts it.
            Rect caret;
            ASSERT_TRUE(area->GetCaretRect(&caret));
            const u64 line = full.LineOfOffset(area->DisplayCaret());
            const Float2 origin = area->GetTextOrigin(area->GetTextRect());
            EXPECT_EQ(caret.y, full.LineTop(usize(line)) + origin.y);
            EXPECT_EQ(caret.height, full.textLines[usize(line)].height);
            EXPECT_EQ(caret.x, full.CaretXOnLine(area->DisplayCaret(), line, area->GetState().IsTrailing()) + origin.x);
        }
        EXPECT_LT(area->GetTextBlock().GetLayoutWork().builds, buildsBefore + script.steps.size())
            << "the edits were followed, not laid out whole again";
        area->RemoveFromParent();
    }
}

namespace
{
    // The text area's own work for a run of edits at a text of `lines` lines.
    struct EditWork
    {
        u64 bytesLaidOut = 0;
        u64 paragraphs = 0;
        u64 undoBytes = 0;
        // Processor seconds per edit, for the report only (nothing is checked on it).
        f64 secondsPerEdit = 0.0;
        // Glyphs moved to new offsets without being laid out: none, as the glyphs after an edit
        // count from their lines.
        u64 glyphsMoved = 0;
    };

    std::string LongText(int lines)
    {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + " of the text\n";
        return text;
    }

    // Types `keys` characters in the middle of the text, a frame after each.
    EditWork Typing(GuiHarness& h, int lines, int keys)
    {
        core::Ref<TextArea> area = MakeArea(h);
        const std::string text = LongText(lines);
        area->SetText(core::StringView(text.data(), text.size()));
        h.Context()->SetFocus(area.Get());
        area->SetCaret(text.size() / 2, true);
        h.Layout();
        area->GetTextLayout();
        const fonts::TextLayoutWork before = area->GetTextBlock().GetLayoutWork();
        const std::clock_t started = std::clock();
        for (int k = 0; k < keys; ++k)
        {
            h.Context()->TextInput(k % 8 == 7 ? "\n" : "x");
            h.Layout();
            Rect caret;
            area->GetCaretRect(&caret);
        }
        const fonts::TextLayoutWork& after = area->GetTextBlock().GetLayoutWork();
        EXPECT_EQ(area->GetState().Text().Size(), text.size() + usize(keys));
        EditWork work{after.bytesLaidOut - before.bytesLaidOut, after.paragraphs - before.paragraphs, 0,
                      f64(std::clock() - started) / CLOCKS_PER_SEC / keys, after.glyphsMoved - before.glyphsMoved};
        area->RemoveFromParent();
        return work;
    }

    // Makes `steps` undo steps in the middle of the text (the clock moves on between them), then
    // undoes them all, a frame after each.
    EditWork Undoing(GuiHarness& h, int lines, int steps)
    {
        core::Ref<TextArea> area = MakeArea(h);
        const std::string text = LongText(lines);
        area->SetText(core::StringView(text.data(), text.size()));
        h.Context()->SetFocus(area.Get());
        area->SetCaret(text.size() / 2, true);
        const u32 backspace = TextCommand("text.delete-backward");
        for (int k = 0; k < steps; ++k)
        {
            // Typing, line breaks and deletions, so undo takes text out and puts it back.
            if (k % 4 == 3)
                area->ExecuteCommand(backspace);
            else
                h.Context()->TextInput(k % 4 == 1 ? "\n" : "yy");
            area->TickBlink(2.0);
        }
        h.Layout();
        area->GetTextLayout();
        const fonts::TextLayoutWork before = area->GetTextBlock().GetLayoutWork();
        const u64 undoBefore = area->GetState().Undo().BytesBuilt();
        const u32 undo = TextCommand("text.undo");
        const std::clock_t started = std::clock();
        for (int k = 0; k < steps; ++k)
        {
            area->ExecuteCommand(undo);
            h.Layout();
        }
        EXPECT_TRUE(area->GetState().Text() == core::StringView(text.data(), text.size())) << "every step undone";
        const fonts::TextLayoutWork& after = area->GetTextBlock().GetLayoutWork();
        EditWork work{after.bytesLaidOut - before.bytesLaidOut, after.paragraphs - before.paragraphs,
                      area->GetState().Undo().BytesBuilt() - undoBefore, f64(std::clock() - started) / CLOCKS_PER_SEC / steps,
                      after.glyphsMoved - before.glyphsMoved};
        area->RemoveFromParent();
        return work;
    }
} // namespace

TEST(TextAreaEditLayout, TypingAndUndoWorkGrowsWithTheEditsNotTheText)
{
    GuiHarness h(400, 300);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    // A row types (or undoes) one edit per 2500 lines: 10 at 25k lines, 40 at 100k. Laying out
    // only the touched paragraphs makes the work grow four times; a whole layout per edit, or a
    // copy of the text per undo, sixteen times.
    struct Row
    {
        const char* name;
        EditWork (*run)(GuiHarness&, int, int);
    };
    const Row rows[] = {{"typing at 25k and 100k lines", &Typing}, {"undo at 25k and 100k lines", &Undoing}};
    EXPECT_GT(Undoing(h, 100, 8).undoBytes, 0u) << "undoing a deletion writes the deleted bytes back";
    for (const Row& row : rows)
    {
        const int n = 25000;
        const EditWork small = row.run(h, n, n / 2500);
        const EditWork large = row.run(h, 4 * n, 4 * n / 2500);
        std::printf("%s: bytes laid out %llu -> %llu, paragraphs %llu -> %llu, undo bytes %llu -> %llu, ms per edit %.3f -> %.3f, "
                    "glyphs moved %llu -> %llu\n",
                    row.name,
                    static_cast<unsigned long long>(small.bytesLaidOut), static_cast<unsigned long long>(large.bytesLaidOut),
                    static_cast<unsigned long long>(small.paragraphs), static_cast<unsigned long long>(large.paragraphs),
                    static_cast<unsigned long long>(small.undoBytes), static_cast<unsigned long long>(large.undoBytes),
                    small.secondsPerEdit * 1e3, large.secondsPerEdit * 1e3, static_cast<unsigned long long>(small.glyphsMoved),
                    static_cast<unsigned long long>(large.glyphsMoved));
        EXPECT_GT(small.paragraphs, 0u) << row.name;
        EXPECT_LE(large.bytesLaidOut, 5 * small.bytesLaidOut) << row.name;
        EXPECT_LE(large.paragraphs, 5 * small.paragraphs) << row.name;
        EXPECT_LE(large.undoBytes, 5 * small.undoBytes) << row.name;
        // The lines after an edit shift with it and their glyphs with them, untouched.
        EXPECT_EQ(small.glyphsMoved, 0u) << row.name;
        EXPECT_EQ(large.glyphsMoved, 0u) << row.name;
    }
}

namespace
{
    // Text bytes the area's edit state and its undo moved or copied for `keys` keys in the middle
    // of the text (letters, backspaces, a line break, then undos), a frame after each.
    u64 EditStateBytes(GuiHarness& h, TextArea& area, int keys)
    {
        const TextEditState& state = area.GetState();
        const u64 before = state.BytesMoved() + area.GetState().Undo().BytesBuilt();
        const u64 sizeBefore = state.TextSize();
        const u32 backspace = TextCommand("text.delete-backward");
        const u32 undo = TextCommand("text.undo");
        for (int k = 0; k < keys; ++k)
        {
            if (k % 5 == 3)
                area.ExecuteCommand(backspace);
            else
                h.Context()->TextInput(k % 10 == 9 ? "\n" : "x");
            if (k % 4 == 0)
                area.TickBlink(2.0); // a new undo step now and then
            h.Layout();
            Rect caret;
            area.GetCaretRect(&caret);
        }
        const u64 sizeTyped = state.TextSize();
        for (int k = 0; k < 4; ++k)
        {
            area.ExecuteCommand(undo);
            h.Layout();
        }
        EXPECT_GT(sizeTyped, sizeBefore);
        EXPECT_LT(state.TextSize(), sizeTyped) << "the undos took text back";
        return state.BytesMoved() + area.GetState().Undo().BytesBuilt() - before;
    }

    // The work of EditStateBytes without a limit, then with a length limit the text stays within,
    // at a text of `lines` lines; the first key, which moves the text into blocks, and the first key
    // under the limit, which counts the text's clusters once, are not counted.
    void EditStateWork(GuiHarness& h, int lines, int keys, u64 work[2])
    {
        // Without a font (the state's work is the same, and laying out 100k lines is not the row's point).
        core::Ref<TextArea> area = guitest::Make<TextArea>();
        guitest::Place(area.Get(), 10, 10, 220, 160);
        h.root->AddChild(area.Get());
        const std::string text = LongText(lines);
        area->SetText(core::StringView(text.data(), text.size()));
        h.Context()->SetFocus(area.Get());
        area->SetCaret(text.size() / 2, true);
        h.Context()->TextInput("w");
        h.Layout();
        work[0] = EditStateBytes(h, *area, keys);
        area->GetState().SetMaxLength(10'000'000);
        h.Context()->TextInput("w");
        work[1] = EditStateBytes(h, *area, keys);
        // The count kept through the keys and undos is the text's: a limit two clusters above it
        // takes two of three letters.
        const u64 size = area->GetState().TextSize();
        area->GetState().SetMaxLength(CountGraphemes(area->GetState().Text()) + 2);
        h.Context()->TextInput("abc");
        EXPECT_EQ(area->GetState().TextSize(), size + 2) << "the kept count follows the edits";
        area->RemoveFromParent();
    }
} // namespace

TEST(TextAreaEditLayout, TheEditStateMovesTheBytesOfItsKeysAloneAtAnyLength)
{
    GuiHarness h(400, 300);
    // The same keys at 25k and 100k lines: the state's text is kept in blocks, so a key moves at
    // most the bytes of its block, and reads only the lines around it.
    constexpr int kKeys = 40;
    u64 small[2] = {}, large[2] = {};
    EditStateWork(h, 25000, kKeys, small);
    EditStateWork(h, 100000, kKeys, large);
    const char* const names[2] = {"no length limit", "a length limit the text stays within"};
    for (int row = 0; row < 2; ++row)
    {
        std::printf("%s: edit state bytes for %d keys and 4 undos %llu -> %llu (%.2fx)\n", names[row], kKeys,
                    static_cast<unsigned long long>(small[row]), static_cast<unsigned long long>(large[row]),
                    small[row] == 0 ? 0.0 : f64(large[row]) / f64(small[row]));
        EXPECT_GT(small[row], 0u) << names[row];
        // A move of the text's tail per key would be about 500 KB at 25k lines, 2 MB at 100k.
        EXPECT_LE(large[row], small[row] + small[row] / 4) << names[row];
        EXPECT_LT(large[row], u64(kKeys + 4) * fonts::BlockText::kBlockBytes) << names[row];
    }
}
