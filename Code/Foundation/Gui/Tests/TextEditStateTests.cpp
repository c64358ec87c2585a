#include "Gui/Clipboard.h"
#include "Gui/Widgets/TextEditing.h"
#include "Fonts/TextHelpers.h"
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    class TestClipboard final : public Clipboard
    {
    public:
        bool HasText() override { return has; }
        void GetText(core::WideString* out) override { *out = text.View(); }
        void SetText(core::StringView value) override
        {
            text = value;
            has = true;
            ++writes;
        }
        core::WideString text;
        bool has = false;
        int writes = 0;
    };

    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // A state holding the text with the caret at the end.
    TextEditState Make(core::StringView text, bool multiline = false)
    {
        TextEditState s;
        s.SetMultiline(multiline);
        s.SetText(text);
        return s;
    }

    u32 CommandIndex(const char* name)
    {
        u32 index = 99;
        EXPECT_TRUE(TextEditState::FindTextCommand(name, &index)) << name;
        return index;
    }

    const std::string kFlagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string kFlagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
} // namespace

TEST(TextEditState, GraphemeClustersStepCountAndDelete)
{
    struct Case
    {
        std::string text;
        u64 clusters;
        u64 prevFromEnd;
    };
    const Case cases[] = {
        {"e\xCC\x81", 1, 0},
        {kFlagDE, 1, 0},
        {kFlagDE + kFlagFR, 2, 8},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1, 0}, // two emoji joined by U+200D
        {"a\r\n", 2, 1},
        {"\r\r", 2, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases)
    {
        core::StringView text(c.text.data(), c.text.size());
        EXPECT_EQ(CountGraphemes(text), c.clusters) << c.text;
        EXPECT_EQ(PrevGraphemeBoundary(text, text.Size()), c.prevFromEnd) << c.text;
        TextEditState s = Make(text);
        s.Execute(CommandIndex("text.delete-backward"), nullptr);
        EXPECT_EQ(s.Text().Size(), c.prevFromEnd) << c.text;
    }
    // Offsets inside a code point or a cluster snap back to its start.
    TextEditState s = Make("xe\xCC\x81y");
    EXPECT_EQ(s.Snap(3), 1u);
    EXPECT_EQ(s.Snap(2), 1u);
    EXPECT_EQ(s.Snap(4), 4u);
    EXPECT_EQ(s.Snap(99), 5u);
}

TEST(TextEditState, EditsThatJoinClustersKeepTheCaretOnABoundary)
{
    // A letter typed before a combining mark joins it: the caret goes past the whole cluster.
    TextEditState s = Make("\xCC\x81");
    s.SetCaret(0, false, false);
    EXPECT_TRUE(s.InsertTyped("e"));
    EXPECT_EQ(s.Caret(), 3u);
    // A raw text's stray continuation byte joins the inserted character.
    s.SetText("\x9C" "b");
    s.SetCaret(0, false, false);
    EXPECT_TRUE(s.InsertTyped("\xEF\xBF\xBD"));
    EXPECT_EQ(s.Caret(), 4u);
    EXPECT_TRUE(IsCaretStop(s.Text(), s.Caret()));
    // Deleting the letter between a joiner and an emoji joins them: the caret snaps back.
    const std::string joined = "\xF0\x9F\x91\xA9\xE2\x80\x8D" "a" "\xF0\x9F\x92\xBB";
    s.SetText(core::StringView(joined.data(), joined.size()));
    s.SetCaret(8, false, false);
    EXPECT_TRUE(s.Execute(CommandIndex("text.delete-backward"), nullptr));
    EXPECT_TRUE(IsCaretStop(s.Text(), s.Caret()));
    EXPECT_EQ(s.Caret(), 0u);
    // A raw line that starts with a stray continuation byte: a vertical move lands past it.
    TextEditState m = Make("ab\n\x9C" "cd", true);
    m.SetCaret(0, false, false);
    EXPECT_TRUE(m.Execute(CommandIndex("text.move-down"), nullptr));
    EXPECT_EQ(m.Caret(), 4u);
}

// The word classes at the edges of their listed ranges.
TEST(TextEditState, WordClassesAtTheEdgesOfTheirRanges)
{
    using C = TextCharClass;
    struct Case
    {
        u32 codepoint;
        C cls;
    };
    const Case cases[] = {
        {0x0a, C::LineBreak},    {0x0d, C::LineBreak},    {0x09, C::Space},        {0x20, C::Space},
        {0xa0, C::Space},        {0x2000, C::Space},      {0x200b, C::Space},      {0x3000, C::Space},
        {'0', C::Word},          {'_', C::Word},          {'z', C::Word},          {0x7f, C::Punctuation},
        {0x01, C::Punctuation},  {'-', C::Punctuation},   {0x80, C::Word},         {0x9f, C::Word},
        {0xa1, C::Punctuation},  {0xaa, C::Word},         {0xb5, C::Word},         {0xba, C::Word},
        {0xbf, C::Punctuation},  {0xc0, C::Word},         {0xd7, C::Punctuation},  {0xf7, C::Punctuation},
        {0x200c, C::Word},       {0x200f, C::Word},       {0x2010, C::Punctuation}, {0x206f, C::Punctuation},
        {0x2070, C::Word},       {0x3001, C::Punctuation}, {0x303f, C::Punctuation}, {0x4e00, C::Word},
        {0xff01, C::Punctuation}, {0xff0f, C::Punctuation}, {0xff10, C::Word},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharClassOf(c.codepoint), c.cls) << std::hex << c.codepoint;
    // A no-break space parts two words like a space.
    EXPECT_EQ(NextWordStop("foo\xC2\xA0" "bar", 0), 5u);
}

// Left and Right with a selection collapse it to the end the arrow points at on screen, and a
// trailing affinity asked for sticks only to an offset that already stood on a boundary.
TEST(TextEditState, CollapsingFollowsTheLineDirectionAndAffinityNeedsABoundary)
{
    struct RightToLeft : TextCaretMover
    {
        bool MoveVisual(u64, bool, i32, u64*, bool*) override { return false; }
        bool IsRightToLeftAt(u64) override { return true; }
    } rtl;
    struct Case
    {
        const char* command;
        bool rightToLeft;
        u64 caret;
    };
    const Case cases[] = {
        {"text.move-left", false, 1}, {"text.move-right", false, 4}, {"text.move-left", true, 4}, {"text.move-right", true, 1},
    };
    for (const Case& c : cases)
    {
        TextEditState s = Make("abcdef");
        if (c.rightToLeft)
            s.SetCaretMover(&rtl);
        s.SetSelection(1, 4);
        EXPECT_TRUE(s.Execute(CommandIndex(c.command), nullptr));
        EXPECT_EQ(s.Caret(), c.caret) << c.command << " rtl " << c.rightToLeft;
        EXPECT_FALSE(s.HasSelection());
    }
    TextEditState s = Make("e\xCC\x81x"); // e, a combining acute, x
    s.SetCaret(1, false, true);
    EXPECT_EQ(s.Caret(), 0u);
    EXPECT_FALSE(s.IsTrailing()) << "snapped back from inside the cluster";
    s.SetCaret(3, false, true);
    EXPECT_TRUE(s.IsTrailing());
}

TEST(TextEditState, WordStopsAndDoubleClickRuns)
{
    EXPECT_EQ(NextWordStop("foo, bar", 0), 5u);
    EXPECT_EQ(PrevWordStart("foo, bar", 8), 5u);
    EXPECT_EQ(NextWordStop("foo\nbar", 0), 3u);
    EXPECT_EQ(NextWordStop("foo\nbar", 3), 4u);
    EXPECT_EQ(PrevWordStart("foo\nbar", 4), 3u);
    EXPECT_EQ(PrevWordStart("foo\n  bar", 6), 4u);
    EXPECT_EQ(PrevWordStart("x", 0), 0u);

    struct Case
    {
        const char* text;
        u64 at, start, end;
    };
    const Case cases[] = {
        {"one  two", 4, 3, 5},   // both spaces between two words
        {"one  two", 1, 0, 3},   // a word
        {"ab\ncd", 2, 0, 2},     // end of a line: the run before it
        {"ab\n\ncd", 3, 3, 3},   // an empty line: nothing
        {"ab, cd", 8, 4, 6},     // past the end clamps
        {"", 0, 0, 0},
        {"a..b", 2, 1, 3},
    };
    for (const Case& c : cases)
    {
        TextEditState s = Make(c.text);
        s.SelectWordAt(c.at);
        u64 start = 0, end = 0;
        s.SelectionRange(&start, &end);
        EXPECT_EQ(start, c.start) << c.text << " @" << c.at;
        EXPECT_EQ(end, c.end) << c.text << " @" << c.at;
    }
}

TEST(TextEditState, WordStopsAcrossARunOfFlags)
{
    // Flags are word characters; a stop walks over the whole run in pairs.
    for (usize flags : {usize(3), usize(400)})
    {
        std::string text = "go, ";
        for (usize i = 0; i < 2 * flags; ++i)
            text += "\xF0\x9F\x87\xA6";
        text += " x";
        const core::StringView view(text.data(), text.size());
        const u64 runEnd = 4 + 8 * flags;
        EXPECT_EQ(PrevWordStart(view, runEnd), 4u);
        EXPECT_EQ(PrevWordStart(view, runEnd + 1), 4u);
        EXPECT_EQ(NextWordStop(view, 4), runEnd + 1);
        EXPECT_EQ(PrevGraphemeBoundary(view, runEnd), runEnd - 8);
        EXPECT_EQ(PrevGraphemeBoundary(view, runEnd - 4), runEnd - 8); // inside a flag
        TextEditState s = Make(text.c_str());
        s.SelectWordAt(4 + 8 * (flags / 2));
        u64 start = 0, end = 0;
        s.SelectionRange(&start, &end);
        EXPECT_EQ(start, 4u);
        EXPECT_EQ(end, runEnd);
    }
}

TEST(TextEditState, PastingLineBreaksFiltersAndLimits)
{
    TextEditState single = Make("");
    EXPECT_TRUE(single.Insert("a\r\nb\rc", TextEditKind::Other));
    EXPECT_EQ(single.Text(), "a b c");
    TextEditState multi = Make("", true);
    EXPECT_TRUE(multi.Insert("a\r\nb\rc", TextEditKind::Other));
    EXPECT_EQ(multi.Text(), "a\nb\nc");

    TextEditState digits = Make("");
    digits.SetFilter(TextInputFilter::DigitsFilter());
    EXPECT_TRUE(digits.Insert("1 2\n3 4\t5\x01", TextEditKind::Other));
    EXPECT_EQ(digits.Text(), "12345");
    TextEditState hex = Make("", true);
    hex.SetFilter(TextInputFilter::HexDigitsFilter());
    hex.Insert("fG\t0\n", TextEditKind::Other);
    EXPECT_EQ(hex.Text(), "f0\n"); // the line feed of a multi-line editor is never filtered
    TextEditState none = Make("");
    none.Insert("a\tb\x7f\x02", TextEditKind::Other);
    EXPECT_EQ(none.Text(), "a\tb\x7f");
    TextEditState bad = Make("");
    bad.Insert("\xC3", TextEditKind::Other);
    EXPECT_EQ(bad.Text(), "\xEF\xBF\xBD");

    TextEditState limited = Make("ab");
    limited.SetMaxLength(3);
    EXPECT_TRUE(limited.InsertTyped("xyz"));
    EXPECT_EQ(limited.Text(), "abx");
    EXPECT_FALSE(limited.InsertTyped("q"));
    limited.SetSelection(0, 1);
    EXPECT_TRUE(limited.InsertTyped("xyz"));
    EXPECT_EQ(limited.Text(), "xbx");
    limited.SetText("ab");
    limited.SetSelection(0, 1);
    EXPECT_TRUE(limited.InsertTyped("xyz"));
    EXPECT_EQ(limited.Text(), "xyb");
    TextEditState flags = Make("ab");
    flags.SetMaxLength(3);
    const std::string two = kFlagDE + kFlagFR;
    EXPECT_TRUE(flags.InsertTyped(core::StringView(two.data(), two.size())));
    EXPECT_EQ(Str(flags.Text()), "ab" + kFlagDE);

    // A view the filter empties leaves a selection alone; an empty view deletes it.
    TextEditState sel = Make("hello");
    sel.SetFilter(TextInputFilter::DigitsFilter());
    sel.SetSelection(1, 3);
    EXPECT_FALSE(sel.Insert("xy", TextEditKind::Typing));
    EXPECT_TRUE(sel.HasSelection());
    EXPECT_TRUE(sel.Insert("", TextEditKind::Typing));
    EXPECT_EQ(sel.Text(), "hlo");
    EXPECT_EQ(sel.Caret(), 1u);
    TextEditState quiet = Make("abc");
    EXPECT_FALSE(quiet.Insert("", TextEditKind::Typing));
}

TEST(TextEditState, UndoGroupingOnTheClock)
{
    const u32 undo = CommandIndex("text.undo");
    auto typeThree = [](TextEditState& s, f64 pauseBeforeThird, bool moveBetween) {
        s.SetClock(0.0);
        s.InsertTyped("a");
        s.SetClock(0.5);
        s.InsertTyped("b");
        if (moveBetween)
            s.SetCaret(s.Caret(), false, false);
        s.SetClock(0.5 + pauseBeforeThird);
        s.InsertTyped("c");
    };
    TextEditState s = Make("");
    typeThree(s, 0.5, false);
    EXPECT_TRUE(s.Execute(undo, nullptr));
    EXPECT_EQ(s.Text(), "");
    s = Make("");
    typeThree(s, 1.1, false);
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "ab");
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "");
    s = Make("");
    typeThree(s, 0.1, true);
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "ab");
    s.Execute(CommandIndex("text.redo"), nullptr);
    EXPECT_EQ(s.Text(), "abc");
    EXPECT_EQ(s.Caret(), 3u);

    const u32 back = CommandIndex("text.delete-backward");
    s = Make("abcdef");
    s.Execute(back, nullptr);
    s.Execute(back, nullptr);
    s.Execute(back, nullptr);
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "abcdef");
    s = Make("abcdef");
    s.SetCaret(3, false, false);
    s.Execute(back, nullptr);
    s.Execute(CommandIndex("text.delete-forward"), nullptr);
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "abdef");
    s = Make("one two three");
    s.Execute(back, nullptr);
    s.Execute(CommandIndex("text.delete-word-backward"), nullptr);
    EXPECT_EQ(s.Text(), "one two ");
    s.Execute(undo, nullptr);
    EXPECT_EQ(s.Text(), "one two thre");

    // The history does not survive a text set from outside.
    s = Make("abc");
    s.InsertTyped("d");
    s.SetText("new");
    const u64 revision = s.Revision();
    EXPECT_TRUE(s.Execute(undo, nullptr));
    EXPECT_EQ(s.Text(), "new");
    EXPECT_EQ(s.Revision(), revision);
}

// Each paste records what it put, not the whole text: pasting into a large text keeps every step
// and holds only the pasted bytes, well within the history's byte budget.
TEST(TextEditState, PastesIntoALargeTextKeepTheHistoryWithinItsBudget)
{
    const std::string big(3 * 1024 * 1024, 'q');
    TextEditState s = Make(core::StringView(big.data(), big.size()), true);
    TestClipboard clipboard;
    clipboard.SetText("pasted text ");
    const u32 paste = CommandIndex("text.paste");
    for (int i = 0; i < 12; ++i)
    {
        ASSERT_TRUE(s.Execute(paste, &clipboard));
        EXPECT_LE(s.Undo().HeldBytes(), fonts::TextUndoStack::ByteBudget(s.Text().Size()));
    }
    EXPECT_EQ(s.Undo().UndoCount(), 12u);
    EXPECT_EQ(s.Undo().HeldBytes(), 12u * 12u);
    // One undo takes back the last paste; all of them give the text back.
    ASSERT_TRUE(s.UndoRedo(true));
    EXPECT_EQ(s.Text().Size(), big.size() + 11 * 12);
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(s.UndoRedo(true));
    EXPECT_EQ(s.Text().Size(), big.size());
    EXPECT_EQ(s.Undo().UndoCount(), 0u);
}

// One-character edits into texts of 25k and 100k lines: the history holds the characters the
// edits changed, the same at both sizes, where a copy of the text per step held a hundred texts;
// undoing every kept step gives back the text as it was before them.
TEST(TextEditState, OneCharacterEditsHoldTheirChangesNotTheTextAtEverySize)
{
    struct Case
    {
        int lines;
        int edits;
    };
    const Case cases[] = {{25000, 300}, {100000, 300}};
    u64 held[2] = {0, 0};
    for (usize c = 0; c < 2; ++c)
    {
        std::string text;
        for (int i = 0; i < cases[c].lines; ++i)
            text += "a line of text\n";
        TextEditState s = Make(core::StringView(text.data(), text.size()), true);
        std::string beforeKept;
        const usize limit = static_cast<usize>(s.Undo().Limit());
        for (int i = 0; i < cases[c].edits; ++i)
        {
            if (static_cast<usize>(cases[c].edits - i) == limit)
                beforeKept = std::string(s.Text().Data(), s.Text().Size());
            // Edits a second apart and at scattered places: each is a step of its own.
            s.SetClock(2.0 * i);
            s.SetSelection(0, 0);
            s.SetCaret((static_cast<u64>(i) * 7919u) % s.Text().Size(), false, false);
            if (i % 3 == 2)
                ASSERT_TRUE(s.DeleteTo(s.Caret() + 1, TextEditKind::DeleteForward));
            else
                ASSERT_TRUE(s.InsertTyped("x"));
        }
        EXPECT_EQ(s.Undo().UndoCount(), limit);
        held[c] = s.Undo().HeldBytes();
        EXPECT_EQ(held[c], limit) << cases[c].lines << " lines: one byte a step";
        for (usize i = 0; i < limit; ++i)
            ASSERT_TRUE(s.UndoRedo(true));
        EXPECT_TRUE(std::string(s.Text().Data(), s.Text().Size()) == beforeKept) << cases[c].lines << " lines";
    }
    EXPECT_EQ(held[0], held[1]);
}

TEST(TextEditState, CutCopyPasteRespectReadOnlyAndAllowCopy)
{
    TestClipboard clip;
    TextEditState s = Make("secret");
    s.SetSelection(0, 3);
    s.SetReadOnly(true);
    EXPECT_TRUE(s.Execute(CommandIndex("text.cut"), &clip));
    EXPECT_EQ(Str(clip.text.View()), "sec");
    EXPECT_EQ(s.Text(), "secret");
    EXPECT_FALSE(s.Execute(CommandIndex("text.paste"), &clip));
    EXPECT_EQ(s.Text(), "secret");

    TestClipboard masked;
    TextEditState p = Make("secret");
    p.SetAllowCopy(false);
    p.SetSelection(0, 3);
    EXPECT_TRUE(p.Execute(CommandIndex("text.cut"), &masked));
    EXPECT_TRUE(p.Execute(CommandIndex("text.copy"), &masked));
    EXPECT_EQ(masked.writes, 0);
    EXPECT_EQ(p.Text(), "secret");

    // Without a clipboard cut still deletes; paste turns line breaks into spaces.
    TextEditState q = Make("abc");
    q.SetSelection(1, 2);
    EXPECT_TRUE(q.Execute(CommandIndex("text.cut"), nullptr));
    EXPECT_EQ(q.Text(), "ac");
    clip.SetText("x\ny");
    EXPECT_TRUE(q.Execute(CommandIndex("text.paste"), &clip));
    EXPECT_EQ(q.Text(), "ax yc");
    EXPECT_FALSE(TextEditState().Execute(37, &clip));
}

TEST(TextEditState, VerticalMovesKeepTheColumn)
{
    TextEditState single = Make("abc");
    for (const char* name : {"text.move-up", "text.move-down", "text.move-page-up", "text.select-page-down", "text.newline"})
    {
        EXPECT_FALSE(single.Execute(CommandIndex(name), nullptr)) << name;
        EXPECT_EQ(single.Text(), "abc");
        EXPECT_EQ(single.Caret(), 3u);
    }
    TextEditState m = Make("abcd\nx\r\nabcdef", true);
    m.SetCaret(3, false, false);
    EXPECT_TRUE(m.Execute(CommandIndex("text.move-down"), nullptr));
    EXPECT_EQ(m.Caret(), 6u); // "x" is shorter: its end before the CR
    EXPECT_TRUE(m.Execute(CommandIndex("text.move-down"), nullptr));
    EXPECT_EQ(m.Caret(), 11u); // the column 3 comes back
    EXPECT_TRUE(m.Execute(CommandIndex("text.move-down"), nullptr));
    EXPECT_EQ(m.Caret(), 14u); // last line: to the end
    // Down on the last line goes to the text's length, past a trailing CR that ends the line.
    TextEditState cr = Make("ab\r", true);
    cr.SetCaret(0, false, false);
    EXPECT_TRUE(cr.Execute(CommandIndex("text.move-down"), nullptr));
    EXPECT_EQ(cr.Caret(), 3u);
    m.SetCaret(2, false, false);
    EXPECT_TRUE(m.Execute(CommandIndex("text.select-up"), nullptr));
    EXPECT_EQ(m.Caret(), 0u);
    EXPECT_EQ(m.Anchor(), 2u);
}

TEST(TextEditState, EveryCommandInEveryMode)
{
    struct Mode
    {
        const char* name;
        bool multiline, readOnly;
    };
    const Mode modes[] = {{"single", false, false}, {"multi", true, false}, {"readonly", true, true}};
    const char* text = "foo, bar\nsecond line\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81";
    std::ostringstream log;
    for (const Mode& mode : modes)
    {
        for (u32 i = 0; i < TextEditState::kCommandCount; ++i)
        {
            for (int withSelection = 0; withSelection < 2; ++withSelection)
            {
                TestClipboard clip;
                clip.SetText("P\nQ");
                clip.writes = 0;
                TextEditState s;
                s.SetMultiline(mode.multiline);
                s.SetText(text);
                s.SetReadOnly(mode.readOnly);
                s.SetCaret(6, false, false);
                if (withSelection)
                    s.SetSelection(2, 6);
                s.SetClock(1.0);
                const bool handled = s.Execute(i, &clip);
                auto shown = [](core::StringView v) {
                    std::string out = Str(v);
                    for (char& c : out)
                        if (c == '\n')
                            c = '|';
                    return out;
                };
                log << mode.name << (withSelection ? " sel " : " ") << Str(TextEditState::CommandName(i)) << ": "
                    << (handled ? "true" : "false") << " caret " << s.Caret() << " anchor " << s.Anchor() << " text \""
                    << shown(s.Text()) << "\" clip " << (clip.writes ? shown(clip.text.View()) : std::string("-")) << "\n";
            }
        }
    }
    EXPECT_TRUE(guitest::GuiHarness::MatchesGoldenText("TextCommands.txt", log.str()));
}

// A key reads only the lines around the caret; at every offset of texts whose clusters and words
// meet line feeds (CR LF pairs, flags across lines, marks and stray bytes opening a line), the
// caret stops, cluster steps, word stops and deletions are those the whole text gives, with the
// gap anywhere.
TEST(TextEditState, TheLinesAroundAKeyAnswerAsTheWholeText)
{
    const std::string flag = "\xF0\x9F\x87\xAB"; // a regional indicator: two make one flag
    const std::string mark = "\xCC\x81";         // a combining acute accent
    const std::vector<std::string> texts = {
        "ab\r\ncd\r\n\r\nef",
        flag + flag + flag + "\n" + flag + flag + flag + "x\n" + flag,
        "one\n" + mark + "two\n\x80\x80 three\r\n" + mark,
        "word, word\n  \n\nlast word. \r\n",
        "\n\n\r\r\n\n",
    };
    const u32 left = 0, right = 1, wordLeft = 2, wordRight = 3, backspace = 25, del = 26;
    for (const std::string& raw : texts)
    {
        const core::StringView text(raw.data(), raw.size());
        SCOPED_TRACE(raw);
        for (u64 gapAt = 0; gapAt <= raw.size(); gapAt += 3)
            for (u64 at = 0; at <= raw.size(); ++at)
            {
                SCOPED_TRACE("gap " + std::to_string(gapAt) + " offset " + std::to_string(at));
                TextEditState state;
                state.SetMultiline(true);
                state.SetText(text);
                // An edit that leaves the text as it was puts the gap near gapAt.
                state.SetSelection(gapAt, gapAt);
                const u64 g = state.Caret();
                state.Insert("q", TextEditKind::Other);
                state.SetCaret(g, false, false);
                state.DeleteTo(g + 1, TextEditKind::Other);
                ASSERT_EQ(Str(state.Text()), raw);
                const auto snap = [&](u64 offset) {
                    while (offset > 0 && !IsCaretStop(text, offset))
                        --offset;
                    return offset;
                };
                const u64 snapped = snap(at);
                state.SetCaret(at, false, false);
                ASSERT_EQ(state.Caret(), snapped);
                const struct
                {
                    u32 command;
                    u64 to;
                } moves[] = {{left, PrevGraphemeBoundary(text, snapped)},
                             {right, fonts::NextGraphemeBoundary(text, usize(snapped))},
                             {wordLeft, snap(PrevWordStart(text, snapped))},
                             {wordRight, snap(NextWordStop(text, snapped))}};
                for (const auto& move : moves)
                {
                    state.SetCaret(snapped, false, false);
                    state.Execute(move.command, nullptr);
                    EXPECT_EQ(state.Caret(), move.to) << "command " << move.command;
                }
                for (u32 command : {backspace, del})
                {
                    state.SetCaret(snapped, false, false);
                    const u64 to = command == backspace ? PrevGraphemeBoundary(text, snapped)
                                                        : fonts::NextGraphemeBoundary(text, usize(snapped));
                    const u64 s = to < snapped ? to : snapped, e = to < snapped ? snapped : to;
                    state.Execute(command, nullptr);
                    EXPECT_EQ(Str(state.Text()), raw.substr(0, s) + raw.substr(e)) << "command " << command;
                    if (s != e)
                        state.Execute(32, nullptr); // undo
                    ASSERT_EQ(Str(state.Text()), raw);
                }
            }
    }
}

TEST(TextEditState, CaretStepsOverRandomTextsStopWhereTheBoundaryRuleSays)
{
    // Flags, joiners, marks, line ends, stray continuation bytes and letters: the caret walked
    // one cluster at a time both ways, after jumps and after edits (which change the runs of
    // flags it remembers), stops at exactly the boundaries the one-off rule gives.
    const char* pieces[] = {"\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xAA", "\xE2\x80\x8D", "\xCC\x81", "\r", "\n",
                            "\x80", "\xBF", "a", "\xC3\xA9", "\xF0\x9F\x91\x8D", " "};
    const u32 left = 0, right = 1;
    u32 seed = 777u;
    auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 300; ++round)
    {
        std::string raw;
        const u32 length = next() % 50;
        for (u32 i = 0; i < length; ++i)
            raw += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        TextEditState state = Make(core::StringView(raw.data(), raw.size()), true);
        for (int step = 0; step < 60; ++step)
        {
            const std::string now = Str(state.Text());
            const core::StringView text(now.data(), now.size());
            const u64 from = state.Caret();
            const u32 kind = next() % 8;
            if (kind == 0)
            {
                state.SetCaret(next() % (now.size() + 1), false, false);
                continue;
            }
            if (kind == 1)
            {
                state.Insert(pieces[next() % 3], TextEditKind::Other);
                continue;
            }
            const bool back = kind % 2 == 0;
            state.Execute(back ? left : right, nullptr);
            const u64 expected = back ? PrevGraphemeBoundary(text, from) : fonts::NextGraphemeBoundary(text, usize(from));
            ASSERT_EQ(state.Caret(), expected) << "round " << round << " step " << step << " from " << from;
        }
    }
}
