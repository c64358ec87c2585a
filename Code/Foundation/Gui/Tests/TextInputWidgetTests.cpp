// The text inputs on the harness: events of typing and committing, composition, masking,
// commands through key chords and the clipboard, caret blink, one-line scrolling and the
// multi-line area's rows, visual lines, pages and wheel.

#include "GuiHarness.h"

#include "Gui/Clipboard.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Shell/SdlShell.h"
#include "Shell/Shell.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kBackspace = 3, kHome = 8, kEnd = 9, kPageDown = 11;

    // A clipboard held in memory. Whether it has text follows the flag and not the length, so an
    // empty text that was set still counts as text.
    class TestClipboard final : public Clipboard
    {
    public:
        bool HasText() override { return has; }
        void GetText(core::WideString* out) override { *out = text.View(); }
        void SetText(core::StringView value) override
        {
            text = value;
            has = true;
        }
        core::WideString text;
        bool has = false;
    };

    // Sets no font, so a test that depends on glyph widths or on the caret's rectangle has to load
    // one and set it. The returned reference lets the test go on using the node beside its place
    // under the root.
    template <class T>
    core::Ref<T> AddPlaced(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, ht);
        h.root->AddChild(node.Get());
        return node;
    }

    // Records the order in which a node raises its events. The listeners capture this, so a log
    // must stay where it is once Listen has run and must be alive whenever the node raises one of
    // the three events.
    struct EventLog
    {
        std::vector<std::string> lines;
        void Listen(Node* node)
        {
            node->AddEventListener(event::kInput, [this](GuiEvent&) { lines.push_back("input"); });
            node->AddEventListener(event::kChange, [this](GuiEvent&) { lines.push_back("change"); });
            node->AddEventListener(event::kSubmit, [this](GuiEvent&) { lines.push_back("submit"); });
        }
        // Gives the events in order of arrival, parted by single spaces, such as "input change";
        // an empty string means that none came.
        std::string Joined() const
        {
            std::string out;
            for (const std::string& l : lines)
                out += (out.empty() ? "" : " ") + l;
            return out;
        }
    };

    // Copies by length, since a view need not end in a null byte.
    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }
} // namespace

TEST(TextFieldTest, TypingRaisesInputAndBlurCommitsOnce)
{
    GuiHarness h(300, 100);
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    core::Ref<TextField> other = AddPlaced<TextField>(h, 10, 50, 200, 24);
    EventLog log;
    log.Listen(field.Get());
    std::vector<std::string> calls;
    field->SetOnInput([&](core::StringView t) { calls.push_back("onInput " + Str(t)); });
    field->SetOnChange([&](core::StringView t) { calls.push_back("onChange " + Str(t)); });
    h.Layout();
    // Text set from code is silent: the events are for edits by the user.
    field->SetText("set");
    EXPECT_EQ(log.Joined(), "");
    // Emptied again so that the typed letters alone make up the committed "ab".
    field->SetText("");
    h.Context()->SetFocus(field.Get());
    EXPECT_TRUE(h.Context()->TextInput("a"));
    EXPECT_TRUE(h.Context()->TextInput("b"));
    // Typing raises input at once, while change waits until the focus leaves.
    h.Context()->SetFocus(other.Get());
    EXPECT_EQ(log.Joined(), "input input change");
    // Two onInput calls, one per letter, and a single onChange for the whole edit.
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "onChange ab");
    h.Context()->SetFocus(field.Get());
    h.Context()->SetFocus(other.Get());
    EXPECT_EQ(log.Joined(), "input input change") << "a second blur commits nothing";

    // Enter submits after the commit; a backspace through its chord edits.
    h.Context()->SetFocus(field.Get());
    h.Key(kBackspace);
    EXPECT_EQ(Str(field->GetText()), "a");
    h.Key(GuiHarness::kEnter);
    // The backspace added "input"; Enter added "change" for the pending edit and then "submit",
    // with the focus still in the field.
    EXPECT_EQ(log.Joined(), "input input change input change submit");
    field->SetEnabled(false);
    EXPECT_FALSE(h.Context()->TextInput("z"));
    EXPECT_EQ(Str(field->GetText()), "a");
}

TEST(TextFieldTest, CompositionSplicesIntoTheSelectionUntilCommitted)
{
    GuiHarness h(300, 100);
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    h.Layout();
    field->SetText("one two");
    h.Context()->SetFocus(field.Get());
    // Offsets are bytes: 4 to 7 covers "two", which the composition will stand in for on display.
    field->GetState().SetSelection(4, 7);
    // Two characters of three bytes each, with the composition's cursor given in characters. One
    // character past offset 4 is therefore display offset 4 + 3 = 7.
    EXPECT_TRUE(h.Context()->Composition("\xE3\x81\x8B\xE3\x81\xAA", 1));
    EXPECT_TRUE(field->IsComposing());
    EXPECT_EQ(Str(field->GetTextBlock().GetText()), "one \xE3\x81\x8B\xE3\x81\xAA");
    EXPECT_EQ(field->DisplayCaret(), 7u) << "after the first composed character";
    EXPECT_EQ(Str(field->GetText()), "one two") << "the text itself waits for the commit";
    // The selection has to last through the composition, because the commit replaces it.
    EXPECT_TRUE(field->HasSelection());
    // The end of the selected word maps to the end of the composition: 4 + 6 bytes = 10.
    EXPECT_EQ(field->ModelToDisplay(7), 10u);
    EXPECT_EQ(field->DisplayToModel(10), 4u) << "the composition's end still maps to its start";
    // Offset 6 lies inside the composed text, which has no counterpart in the model, so it falls
    // back to the composition's start.
    EXPECT_EQ(field->DisplayToModel(6), 4u);
    // Committed text ends the composition and takes the place of "two", which is still selected.
    h.Context()->TextInput("\xE5\x8F\xAF");
    EXPECT_FALSE(field->IsComposing());
    EXPECT_EQ(Str(field->GetText()), "one \xE5\x8F\xAF");
    h.Context()->Composition("x", 1);
    h.Context()->Composition("", 0);
    EXPECT_FALSE(field->IsComposing()) << "an empty composition ends it";
    h.Context()->Composition("y", 1);
    h.Context()->SetFocus(nullptr);
    EXPECT_FALSE(field->IsComposing()) << "blur drops it";
    EXPECT_EQ(Str(field->GetText()), "one \xE5\x8F\xAF");
}

TEST(TextFieldTest, PasswordMasksClustersAndNeverCopies)
{
    GuiHarness h(300, 100);
    TestClipboard clipboard;
    clipboard.SetText("keep");
    h.Context()->SetClipboard(&clipboard);
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    field->SetPassword(true);
    h.Layout();
    // The e and its combining acute are one cluster of 1 + 2 bytes and z is another, so two
    // bullets are shown for three codepoints.
    field->SetText("e\xCC\x81z");
    EXPECT_EQ(Str(field->GetTextBlock().GetText()), "\xE2\x80\xA2\xE2\x80\xA2");
    // The first cluster and the first bullet both take three bytes, so offset 3 is the same
    // boundary in both texts.
    EXPECT_EQ(field->ModelToDisplay(3), 3u);
    EXPECT_EQ(field->DisplayToModel(3), 3u);
    h.Context()->SetFocus(field.Get());
    EXPECT_TRUE(field->IsPasswordInput());
    EXPECT_TRUE(h.Context()->IsPasswordInput());
    // A password field takes no composition, as that would show the characters in the clear.
    h.Context()->Composition("q", 1);
    EXPECT_FALSE(field->IsComposing());
    field->SelectAll();
    // The letter table starts at 'a', so 'c' - 'a' picks its entry 2.
    h.Key(GuiKey::kLetters['c' - 'a'], GuiKeyModifier::kCtrl);
    h.Key(GuiKey::kLetters['x' - 'a'], GuiKeyModifier::kCtrl);
    // Neither chord reached the clipboard, and the refused cut did not delete the selected text
    // either.
    EXPECT_EQ(Str(clipboard.text.View()), "keep");
    EXPECT_EQ(Str(field->GetText()), "e\xCC\x81z");
    // Everything is still selected from SelectAll, so the paste replaces the whole text.
    h.Key(GuiKey::kLetters['v' - 'a'], GuiKeyModifier::kCtrl);
    EXPECT_EQ(Str(field->GetText()), "keep") << "pasting into a password field works";
    // The context was given the address of a local that is destroyed before the harness, so it is
    // unhooked first.
    h.Context()->SetClipboard(nullptr);
}

TEST(TextFieldTest, CaretBlinksInHalfSecondsAndRestartsOnMoves)
{
    GuiHarness h(300, 100);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    field->SetFont(h.Font(16.0f));
    field->SetText("abc");
    h.Layout();
    h.Context()->SetFocus(field.Get());
    // This short frame puts the later checks 16 ms past the half-second marks (0.516, 1.016 and
    // 1.516 s), clear of the moment at which the caret flips.
    h.Step(0.016);
    EXPECT_TRUE(field->IsCaretOn());
    h.Advance(0.5, 0.05);
    EXPECT_FALSE(field->IsCaretOn());
    h.Advance(0.5, 0.05);
    EXPECT_TRUE(field->IsCaretOn());
    h.Advance(0.5, 0.05);
    EXPECT_FALSE(field->IsCaretOn());
    // Sent while the caret is off: a move has to show it at once instead of waiting for the next
    // half second.
    h.Key(GuiHarness::kLeft);
    EXPECT_TRUE(field->IsCaretOn());
    Rect caret;
    ASSERT_TRUE(field->GetCaretRect(&caret));
    EXPECT_EQ(caret.width, 1.5f);
    EXPECT_GT(caret.height, 0.0f);
}

TEST(TextFieldTest, ScrollKeepsTheCaretInsideAndReturnsOnBlur)
{
    GuiHarness h(300, 100);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 60, 24);
    field->SetFont(h.Font(16.0f));
    h.Layout();
    h.Context()->SetFocus(field.Get());
    // Twenty wide letters at 16 px cannot fit into a field 60 px wide, so it has to scroll.
    for (int i = 0; i < 20; ++i)
        h.Context()->TextInput("w");
    h.Layout();
    Rect caret;
    field->GetCaretRect(&caret);
    const Rect r = field->GetTextRect();
    EXPECT_GT(field->GetScrollX(), 0.0f);
    EXPECT_NEAR(caret.x, r.x + r.width - 1.5f, 0.01f) << "the caret stays 1.5 px inside the right edge";
    // Home brings the scroll fully back to zero, not just far enough to show the caret.
    h.Key(kHome);
    EXPECT_EQ(field->GetScrollX(), 0.0f);
    h.Key(kEnd);
    EXPECT_GT(field->GetScrollX(), 0.0f);
    h.Context()->SetFocus(nullptr);
    // The caret was left at the end, yet a field without focus shows its text from the start.
    EXPECT_EQ(field->GetScrollX(), 0.0f);
}

TEST(TextAreaTest, RowsVisualLinesPagesAndWheel)
{
    GuiHarness h(400, 300);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<TextArea> area = AddPlaced<TextArea>(h, 10, 10, 200, 100);
    area->SetFont(h.Font(16.0f));
    area->GetTextBlock().SetLineHeight(16.0f);
    area->SetRows(5);
    // Five rows of 16 px each give the height of 80.
    EXPECT_EQ(area->MeasureContent({0, 0}).y, 80.0f);
    // Zero rows are raised to one.
    area->SetRows(0);
    EXPECT_EQ(area->GetRows(), 1);
    // Lines of 20 px in an area 100 px high make a page of exactly five lines, which the offsets
    // below rely on.
    area->GetTextBlock().SetLineHeight(20.0f);
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "line " + std::to_string(i) + "\n";
    text += "last";
    area->SetText(core::StringView(text.data(), text.size()));
    h.Layout();
    EventLog log;
    log.Listen(area.Get());
    h.Context()->SetFocus(area.Get());
    area->SetCaret(0, true);
    EXPECT_EQ(area->GetState().PageLines(), 5);
    h.Key(kPageDown);
    EXPECT_EQ(area->GetState().Caret(), 35u) << "five lines down";
    h.Key(GuiHarness::kDown);
    h.Key(GuiHarness::kUp);
    EXPECT_EQ(area->GetState().Caret(), 35u);
    h.Key(kEnd);
    // End goes to the end of the visual line, 35 + 6, in front of its line break.
    EXPECT_EQ(area->GetState().Caret(), 41u);
    EXPECT_GT(area->GetScrollY(), 0.0f) << "the caret line is kept in view";
    h.Key(GuiHarness::kEnter);
    EXPECT_EQ(area->GetState().Text().Size(), text.size() + 1) << "Enter breaks the line";
    // Plain Enter inserts a line break, so committing and submitting from the keyboard needs Ctrl.
    h.Key(GuiHarness::kEnter, GuiKeyModifier::kCtrl);
    EXPECT_EQ(log.Joined(), "input change submit");
    area->SetCaret(0, true);
    // On the first line there is nowhere to go up to, and the caret stays at 0.
    h.Key(GuiHarness::kUp);
    EXPECT_EQ(area->GetState().Caret(), 0u);
    EXPECT_EQ(area->GetScrollY(), 0.0f);
    // The wheel scrolls while it can and hands the event on at the ends.
    int bubbled = 0;
    // The listener on the root counts the wheel events that the area did not keep for itself.
    h.root->AddEventListener(event::kWheel, [&](GuiEvent&) { ++bubbled; });
    h.Move({50, 50});
    h.Context()->Wheel({50, 50}, {0, 1}, 0);
    EXPECT_EQ(bubbled, 1) << "already at the top: the parent gets the wheel";
    h.Context()->Wheel({50, 50}, {0, -1}, 0);
    // One notch moves three lines of 20 px. The text now has 14 lines, 280 px in all, so the end
    // of the scroll range is not reached.
    EXPECT_EQ(area->GetScrollY(), 60.0f);
    EXPECT_EQ(bubbled, 1);
}

// A selection that runs on past a line's end marks the line break with a 4 px block; where a
// long line only wraps there is no line break to mark, and no block.
TEST(TextAreaTest, ASelectionMarksHardLineBreaksOnly)
{
    GuiHarness h(400, 300);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    // A lines value of 0 means that the count depends on where the font wraps, so the test just
    // asks for more than one. The third case has an empty line, whose own line break is marked
    // too.
    struct Case
    {
        const char* text;
        u64 lines;
        u64 blocks;
    } cases[] = {
        {"alpha beta gamma delta epsilon zeta eta theta", 0, 0},
        {"alpha\nbeta", 2, 1},
        {"alpha\n\nbeta", 3, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        core::Ref<TextArea> area = AddPlaced<TextArea>(h, 10, 10, 120, 200);
        area->SetFont(h.Font(16.0f));
        area->SetText(c.text);
        h.Layout();
        // The area gets the focus before it is drawn with everything selected, so each line break
        // lies inside the selection.
        h.Context()->SetFocus(area.Get());
        area->SelectAll();
        const fonts::TextLayout& layout = area->GetTextLayout();
        if (c.lines != 0)
        {
            EXPECT_EQ(layout.textLines.Size(), c.lines);
        }
        else
        {
            ASSERT_GT(layout.textLines.Size(), 1u) << "the long line wraps";
        }
        // Drawing into a recording canvas yields one line of text per operation, so the blocks can
        // be counted without comparing pixels.
        RecordingCanvas canvas({0, 0, 400, 300});
        area->DrawContent(&canvas, {});
        std::istringstream log(Str(core::StringView(canvas.Log())));
        u64 blocks = 0;
        for (std::string line; std::getline(log, line);)
        {
            std::istringstream fields(line);
            std::string op;
            f32 x = 0.0f, y = 0.0f, w = 0.0f;
            // A box line starts with the operation's name, then x, y and the width; what follows
            // is not needed.
            fields >> op >> x >> y >> w;
            // The width tells a line-break block from the wider boxes drawn for the selection.
            if (op == "DrawBox" && w == 4.0f)
                ++blocks;
        }
        EXPECT_EQ(blocks, c.blocks) << Str(core::StringView(canvas.Log()));
        // Removed so that the next case's area does not lie on top of this one.
        h.root->RemoveChild(area.Get());
    }
}

TEST(NumberFieldTest, ExpressionsCommitOnceAndFormatByTheStep)
{
    GuiHarness h(300, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 120, 24);
    core::Ref<TextField> other = AddPlaced<TextField>(h, 10, 50, 120, 24);
    h.Layout();
    // A new field shows its value before anything has been set.
    EXPECT_EQ(Str(field->GetText()), "0");
    EventLog log;
    log.Listen(field.Get());
    // Selecting everything first makes the typed text replace the old one, and moving the focus to
    // the other field triggers the commit.
    auto typeAndBlur = [&](const char* text) {
        h.Context()->SetFocus(field.Get());
        field->SelectAll();
        h.Context()->TextInput(text);
        h.Context()->SetFocus(other.Get());
    };
    // The expression is evaluated at the commit, 2 * 7 - 1 = 13, and its result replaces the typed
    // text.
    typeAndBlur("2*(3+4)-1");
    EXPECT_EQ(field->GetValue(), 13.0);
    EXPECT_EQ(Str(field->GetText()), "13");
    EXPECT_EQ(log.Joined(), "input change") << "the text's input, then one change";
    log.lines.clear();
    typeAndBlur("5");
    EXPECT_EQ(log.Joined(), "input change") << "a typed text that is already formatted still changes once";
    log.lines.clear();
    typeAndBlur("oops");
    EXPECT_EQ(field->GetValue(), 5.0);
    EXPECT_EQ(Str(field->GetText()), "5");
    EXPECT_EQ(log.Joined(), "input") << "a failed parse restores the text without a change";
    // Far beyond the nesting the parser accepts, so this is handled like any other failed parse.
    std::string deep(1000, '(');
    typeAndBlur(deep.c_str());
    EXPECT_EQ(Str(field->GetText()), "5");

    struct Case
    {
        f64 step;
        bool integer;
        f64 value;
        const char* shown;
    };
    // The step sets the number of decimals and trailing zeros are dropped: 0.25 allows two, so 1.5
    // stays "1.5". A step of 0 gives up to three, so 1.23456 becomes "1.235". Integer fields round
    // halves away from zero, 2.5 to 3 and -2.5 to -3.
    const Case cases[] = {{0.25, false, 0.25, "0.25"}, {0.25, false, 1.5, "1.5"}, {0.0, false, 1.23456, "1.235"},
                          {1.0, true, 2.5, "3"},      {1.0, true, -2.5, "-3"},  {0.0, true, 7.4, "7"}};
    for (const Case& c : cases)
    {
        // Formatting needs neither a layout nor a parent, so these fields stay outside the tree.
        core::Ref<NumberField> f = guitest::Make<NumberField>();
        // The minimum has to admit -2.5, or the limit would change the value before it is
        // formatted.
        f->SetMin(-10.0);
        f->SetStep(c.step);
        f->SetInteger(c.integer);
        f->SetValue(c.value);
        EXPECT_EQ(Str(f->GetText()), c.shown) << c.value;
    }
}

// A value whose shortest text has an exponent is written in positional digits, so the field's own
// text commits back to the same value.
TEST(NumberFieldTest, LargeAndTinyValuesCommitBackFromTheirOwnText)
{
    GuiHarness h(300, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 120, 24);
    core::Ref<TextField> other = AddPlaced<TextField>(h, 10, 50, 120, 24);
    // Limits at the largest finite values keep clamping out of the round trip.
    field->SetMin(-1.7976931348623157e308);
    field->SetMax(1.7976931348623157e308);
    h.Layout();
    struct Case
    {
        f64 step;
        bool integer;
        f64 value;
        const char* shown; // null: only the round trip is checked
    };
    // The magnitudes rule out shortcuts: -1.5e20 does not fit a 64-bit integer, 1e299 needs 300
    // digits, and 3e-8 needs eight decimals, as many as its step of 1e-8.
    const Case cases[] = {
        {1.0, true, 1e299, nullptr},
        {1.0, true, -1.5e20, "-150000000000000000000"},
        {0.5, false, 2.5e21, "2500000000000000000000"},
        {0.0, false, 1.7976931348623157e308, nullptr},
        {1e-8, false, 3e-8, "0.00000003"},
        {1e-8, false, -1.2e-7, "-0.00000012"},
        {0.25, false, 1.75, "1.75"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        field->SetStep(c.step);
        field->SetInteger(c.integer);
        field->SetValue(c.value);
        const std::string shown = Str(field->GetText());
        // The expression parser refuses exponents, so an 'e' in the text would make the field
        // reject its own value.
        EXPECT_EQ(shown.find('e'), std::string::npos) << shown;
        if (c.shown != nullptr)
        {
            EXPECT_EQ(shown, c.shown);
        }
        f64 parsed = 0.0;
        ASSERT_TRUE(ParseNumberExpression(core::StringView(shown.data(), shown.size()), &parsed)) << shown;
        // Compared exactly: the digits shown must lead back to the very same f64.
        EXPECT_EQ(parsed, c.value);
        // Focusing and leaving the field commits its own text: the value stays.
        field->SetValue(c.value);
        h.Context()->SetFocus(field.Get());
        // The text goes into the edit state with the field focused, so leaving it commits this
        // very string.
        field->GetState().SetText(core::StringView(shown.data(), shown.size()));
        h.Context()->SetFocus(other.Get());
        EXPECT_EQ(field->GetValue(), c.value);
        EXPECT_EQ(Str(field->GetText()), shown);
    }
}

// A script may hand the field a value that is no number at all (0/0) or an infinity: the field
// refuses it and keeps its value and its text rather than showing "nan" or "inf".
TEST(NumberFieldTest, NonFiniteValuesLeaveTheValueAndItsText)
{
    GuiHarness h(300, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 120, 24);
    // Reflection is a second way to the value, and it has to refuse the same numbers as SetValue.
    const core::PropertyInfo* value = FindProperty(field->GetType(), "value");
    ASSERT_NE(value, nullptr);
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const f64 inf = std::numeric_limits<f64>::infinity();
    struct Case
    {
        f64 value;
        bool integer;
        bool open; // allowGreater and allowLesser
        bool reflected;
    };
    // The open rows lift the limits, so clamping cannot turn an infinity into an ordinary number
    // there. A NaN compares false with both limits, so a plain range check would not catch it.
    const Case cases[] = {
        {nan, false, false, false}, {nan, true, false, true},  {inf, false, true, false},
        {-inf, true, true, true},   {inf, true, false, true},  {nan, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.value << " integer " << c.integer << " open " << c.open << " reflected " << c.reflected);
        field->SetInteger(c.integer);
        field->SetAllowGreater(c.open);
        field->SetAllowLesser(c.open);
        // Each case starts from a known finite value, which has to survive the refusal.
        field->SetValue(7.0);
        if (c.reflected)
            value->Set(core::ObjectRef(field.Get(), ValueTypeInfo()), core::Variant(c.value));
        else
            field->SetValue(c.value);
        EXPECT_EQ(field->GetValue(), 7.0);
        EXPECT_EQ(Str(field->GetText()), "7");
    }
}

TEST(NumberFieldTest, LimitsAffixesKeysAndButtons)
{
    GuiHarness h(300, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 120, 24);
    field->SetMax(10.0);
    h.Layout();
    // Writing to the edit state stands in for typing; focusing and leaving the field then commits
    // it.
    field->GetState().SetText("50");
    h.Context()->SetFocus(field.Get());
    h.Context()->SetFocus(nullptr);
    // The commit holds 50 to the maximum of 10 instead of refusing it.
    EXPECT_EQ(field->GetValue(), 10.0);
    // With greater values allowed, the same text passes the maximum unchanged.
    field->SetAllowGreater(true);
    field->GetState().SetText("50");
    h.Context()->SetFocus(field.Get());
    h.Context()->SetFocus(nullptr);
    EXPECT_EQ(field->GetValue(), 50.0);

    field->SetPrefix("$");
    field->SetSuffix(" kg");
    EXPECT_EQ(Str(field->GetText()), "$50 kg");
    // The affixes are taken off before parsing, and the blank left after "$" does no harm.
    field->GetState().SetText("$ 12 kg");
    h.Context()->SetFocus(field.Get());
    h.Context()->SetFocus(nullptr);
    EXPECT_EQ(field->GetValue(), 12.0);
    // The affixes may also be missing from what was typed.
    field->GetState().SetText("13");
    h.Context()->SetFocus(field.Get());
    h.Context()->SetFocus(nullptr);
    EXPECT_EQ(field->GetValue(), 13.0);

    EventLog log;
    log.Listen(field.Get());
    h.Context()->SetFocus(field.Get());
    // An arrow key steps the value and commits at once, so each press raises both input and change
    // without a blur. Up and Down cancel out, and the value is 13 again.
    h.Key(GuiHarness::kUp);
    h.Key(GuiHarness::kDown);
    EXPECT_EQ(log.Joined(), "input change input change");
    EXPECT_EQ(field->GetValue(), 13.0);

    ASSERT_NE(field->GetUpButton(), nullptr);
    EXPECT_FALSE(field->GetUpButton()->IsFocusable());
    EXPECT_TRUE(field->ShowsButtons());
    const Rect text = field->GetTextRect();
    // With the buttons shown, the text ends at least 18 px before the field's right edge at 120.
    EXPECT_LE(text.x + text.width, 120.0f - 18.0f);
    // At 49 px the field is too narrow for the buttons, and the next layout hides them.
    guitest::Place(field.Get(), 10, 10, 49, 24);
    h.Layout();
    EXPECT_FALSE(field->ShowsButtons());
    EXPECT_FALSE(field->GetUpButton()->IsVisible());
}

TEST(NumberFieldTest, ScrubbingStepsByDistanceAndEscapeRestores)
{
    GuiHarness h(400, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 300, 24);
    field->SetMax(1000.0);
    h.Layout();
    EventLog log;
    log.Listen(field.Get());
    struct Case
    {
        f32 dx;
        u32 modifiers;
        f64 value;
    };
    // Dragging takes 4 px per step, so 40 px make 10 steps of 1. Shift divides the change by ten
    // and Ctrl multiplies it by ten. At 3 px the pointer has not gone far enough to count as a
    // scrub.
    const Case cases[] = {{3, 0, 0}, {40, 0, 10}, {40, GuiKeyModifier::kShift, 1}, {40, GuiKeyModifier::kCtrl, 100}};
    for (const Case& c : cases)
    {
        field->SetValue(0.0);
        h.Context()->PointerDown({50, 20}, 0, 0);
        h.Context()->PointerMove({50 + c.dx, 20}, c.modifiers);
        EXPECT_EQ(field->GetValue(), c.value) << c.dx << " " << c.modifiers;
        h.Context()->PointerUp({50 + c.dx, 20}, 0, c.modifiers);
        EXPECT_EQ(field->IsEditing(), c.dx < 4) << "a press without a scrub enters editing";
        // Drops the focus and with it the editing a plain press began, so the next case starts
        // with a fresh press.
        h.Context()->SetFocus(nullptr);
    }
    log.lines.clear();
    // Setting the value from code logs nothing, so what follows in the log comes from the scrub
    // alone.
    field->SetValue(5.0);
    h.Context()->PointerDown({50, 20}, 0, 0);
    h.Context()->PointerMove({90, 20}, 0);
    // The scrub counts from the value at the press: 5 + 40 / 4 = 15.
    EXPECT_EQ(field->GetValue(), 15.0);
    h.Key(2); // Escape
    // Escape arrives with the pointer still down and brings back the value from before the press.
    EXPECT_EQ(field->GetValue(), 5.0);
    EXPECT_EQ(log.Joined(), "input") << "no change for a cancelled scrub";
    // The pointer is still down after the cancel, so it is released before the next scrub begins.
    h.Context()->PointerUp({90, 20}, 0, 0);
    // A blank field scrubbed and cancelled is blank again, its text empty.
    h.Context()->SetFocus(nullptr);
    field->SetBlank(true);
    h.Context()->PointerDown({50, 20}, 0, 0);
    h.Context()->PointerMove({90, 20}, 0);
    // Scrubbing gives the field a value, so it cannot stay blank while the drag goes on.
    EXPECT_FALSE(field->IsBlank());
    h.Key(2); // Escape
    EXPECT_TRUE(field->IsBlank());
    EXPECT_EQ(Str(field->GetText()), "");
    h.Context()->PointerUp({90, 20}, 0, 0);
}

TEST(NumberFieldTest, SpinButtonRepeatsAfterDelayAndInterval)
{
    GuiHarness h(300, 100);
    core::Ref<NumberField> field = AddPlaced<NumberField>(h, 10, 10, 120, 24);
    h.Layout();
    h.Step(0.016);
    SpinButton* up = field->GetUpButton();
    const Float2 centre = GuiHarness::Centre(up);
    h.Move(centre);
    h.Press(centre);
    EXPECT_EQ(field->GetValue(), 1.0) << "one step at the press";
    // Ends just short of the first repeat, so the value must still be that of the press.
    h.Advance(0.45, 0.01);
    EXPECT_EQ(field->GetValue(), 1.0);
    h.Advance(0.02, 0.01);
    EXPECT_EQ(field->GetValue(), 2.0) << "the first repeat at 0.46 s";
    // 0.53 s after the press there has been exactly one more repeat, so the interval is much
    // shorter than the first delay.
    h.Advance(0.06, 0.01);
    EXPECT_EQ(field->GetValue(), 3.0);
    h.Release(centre);
}

TEST(EditableLabelTest, CommitsOnceValidatesAndCancels)
{
    GuiHarness h(300, 100);
    core::Ref<EditableLabel> label = AddPlaced<EditableLabel>(h, 10, 10, 150, 24);
    core::Ref<TextField> other = AddPlaced<TextField>(h, 10, 50, 120, 24);
    label->SetText("Old");
    h.Layout();
    int commits = 0;
    // Counted apart from the event log, because the callback and the change event must each come
    // once per commit.
    label->SetOnCommit([&](core::StringView) { ++commits; });
    EventLog log;
    log.Listen(label.Get());

    const Float2 centre = GuiHarness::Centre(label.Get());
    // Two presses and releases at the same spot, with no time passing between them, make the
    // double click.
    h.Context()->PointerDown(centre, 0, 0);
    h.Context()->PointerUp(centre, 0, 0);
    h.Context()->PointerDown(centre, 0, 0);
    h.Context()->PointerUp(centre, 0, 0);
    ASSERT_TRUE(label->IsEditing()) << "a double click opens the edit";
    ASSERT_NE(label->GetEditor(), nullptr);
    EXPECT_TRUE(label->GetEditor()->IsFocused());
    // The edit opens with the whole text selected, so typing replaces it.
    EXPECT_EQ(Str(label->GetEditor()->GetSelectedText()), "Old");
    h.Context()->TextInput("New");
    h.Key(GuiHarness::kEnter);
    EXPECT_FALSE(label->IsEditing());
    EXPECT_EQ(Str(label->GetText()), "New");
    EXPECT_EQ(commits, 1);
    // The log listens to the label: the editor's own input events do not show up there, just the
    // label's change.
    EXPECT_EQ(log.Joined(), "change");
    EXPECT_TRUE(label->IsFocused()) << "focus returns to the label";

    label->BeginEdit();
    h.Key(GuiHarness::kEnter);
    EXPECT_EQ(commits, 1) << "an unchanged commit raises nothing";
    EXPECT_EQ(log.Joined(), "change");

    // Refuses an empty text and accepts anything else.
    label->SetValidator([](core::StringView t) { return !t.IsEmpty(); });
    label->BeginEdit();
    // The text is selected when the edit opens, so a single backspace empties it.
    h.Key(kBackspace);
    h.Key(GuiHarness::kEnter);
    // A refused Enter keeps the edit open and marks the editor, so the text can be corrected.
    EXPECT_TRUE(label->IsEditing());
    EXPECT_TRUE(label->GetEditor()->HasClass("invalid"));
    h.Context()->SetFocus(other.Get());
    EXPECT_FALSE(label->IsEditing()) << "leaving with a refused text cancels";
    EXPECT_EQ(Str(label->GetText()), "New");
    label->BeginEdit();
    // The mark from the refused attempt must not carry over into a new edit.
    EXPECT_FALSE(label->GetEditor()->HasClass("invalid"));
    h.Context()->TextInput("Other");
    // Escape drops "Other" although the validator would have accepted it.
    h.Key(2); // Escape
    EXPECT_FALSE(label->IsEditing());
    EXPECT_EQ(Str(label->GetText()), "New");
    EXPECT_EQ(log.Joined(), "change");

    h.Context()->SetFocus(label.Get());
    // F2 is the key after F1. It opens the edit only when no Ctrl is held.
    h.Key(GuiKey::kF1 + 1, GuiKeyModifier::kCtrl);
    EXPECT_FALSE(label->IsEditing()) << "Ctrl+F2 does nothing";
    h.Key(GuiKey::kF1 + 1);
    EXPECT_TRUE(label->IsEditing());
}

TEST(TextFieldTest, CopyInOneFieldPastesInAnotherThroughTheShellClipboard)
{
    // Without a display: SDL's dummy video driver and its process-local clipboard.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    shell::ShellDesc desc;
    desc.title = "Test";
    desc.width = 320;
    desc.height = 200;
    // The window is never shown; the shell is here for its clipboard.
    desc.hidden = true;
    core::UniquePtr<shell::Shell> sh = shell::CreateShell(*core::DefaultAllocator(), desc);
    ASSERT_TRUE(sh);
    if (!sh->IsRunning())
        GTEST_SKIP() << "the dummy video driver did not start";
    // Shell, clipboard and harness are declared in this order so that they are destroyed in
    // reverse, and each outlives what uses it.
    ShellClipboard clipboard(sh.Get());
    GuiHarness h(300, 100);
    h.Context()->SetClipboard(&clipboard);
    core::Ref<TextField> from = AddPlaced<TextField>(h, 10, 10, 200, 24);
    core::Ref<TextField> to = AddPlaced<TextField>(h, 10, 50, 200, 24);
    h.Layout();
    // The accented letter takes two bytes, so the trip through the system's clipboard also checks
    // that UTF-8 arrives whole.
    from->SetText("carried \xC3\xA9");
    h.Context()->SetFocus(from.Get());
    from->SelectAll();
    h.Key(GuiKey::kLetters['c' - 'a'], GuiKeyModifier::kCtrl);
    // The copied text has to outlast the source field's loss of focus.
    h.Context()->SetFocus(to.Get());
    h.Key(GuiKey::kLetters['v' - 'a'], GuiKeyModifier::kCtrl);
    EXPECT_EQ(Str(to->GetText()), "carried \xC3\xA9");
    h.Context()->SetClipboard(nullptr);
}
