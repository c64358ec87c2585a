/*
 * Checks that key chords survive the trip between text and the code, modifier and pad fields of a
 * KeyChord. ParseKeyChord reads a spelling, FormatKeyChord writes the canonical one, and
 * FormatKeyChordDisplay writes the form shown to people. Tables pin the accepted and refused
 * spellings, and the last test runs every code from 0 to 127 with every modifier set through the
 * writer and back through the parser. An empty canonical text marks a chord without a name, and
 * that test relies on it to skip such codes.
 */
#include "Gui/KeyChord.h"

#include <gtest/gtest.h>

using namespace gui;

namespace
{
    // The view borrows the text. A temporary returned by a writer lives until the end of the
    // comparison it is used in, which is long enough.
    core::StringView View(const core::WideString& text) { return text.View(); }
} // namespace

TEST(KeyChord, ParsesWritesAndShowsTheEdgeCases)
{
    struct Case
    {
        const char* text;
        KeyChord want;
        const char* canonical;
        const char* display;
    };
    // The middle number is a bit set: shift 1, ctrl 2, alt 4, super 8, so ctrl-alt-shift is 7. The
    // two writers order modifiers differently: canonical text puts shift before alt, display text
    // puts Alt before Shift. Blanks around a chord, a doubled modifier and a leading zero as in
    // "f01" are accepted and written back normalised.
    const Case cases[] = {
        {"ctrl-s", {36, 2, false}, "ctrl-s", "Ctrl+S"},
        {"shift-ctrl-s", {36, 3, false}, "ctrl-shift-s", "Ctrl+Shift+S"},
        {"ctrl-alt-shift-delete", {6, 7, false}, "ctrl-shift-alt-delete", "Ctrl+Alt+Shift+Del"},
        {" alt-f4 ", {55, 4, false}, "alt-f4", "Alt+F4"},
        {"\talt-f4\r\n", {55, 4, false}, "alt-f4", "Alt+F4"},
        {"ctrl-ctrl-s", {36, 2, false}, "ctrl-s", "Ctrl+S"},
        {"return", {1, 0, false}, "enter", "Enter"},
        {"f1", {52, 0, false}, "f1", "F1"},
        {"f12", {63, 0, false}, "f12", "F12"},
        {"f24", {75, 0, false}, "f24", "F24"},
        {"f01", {52, 0, false}, "f1", "F1"},
        {"pad-lb", {6, 0, true}, "pad-lb", "Pad LB"},
        {"pad-south", {0, 0, true}, "pad-south", "Pad South"},
        {"ctrl-minus", {76, 2, false}, "ctrl-minus", "Ctrl+-"},
        {"backslash", {80, 0, false}, "backslash", "\\"},
        {"super-back", {117, 8, false}, "super-back", "Super+Back"},
        {"a", {16, 0, false}, "a", "A"},
        {"v", {18, 0, false}, "v", "V"},
        {"0", {42, 0, false}, "0", "0"},
        {"9", {51, 0, false}, "9", "9"},
    };
    for (const Case& c : cases)
    {
        std::optional<KeyChord> got = ParseKeyChord(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
        EXPECT_EQ(View(FormatKeyChord(*got)), core::StringView(c.canonical)) << c.text;
        EXPECT_EQ(View(FormatKeyChordDisplay(*got)), core::StringView(c.display)) << c.text;
    }
}

TEST(KeyChord, RefusedSpellings)
{
    // Spellings are lower case throughout, pad buttons take no modifiers, function keys run from
    // f1 to f24, and blanks are allowed around a chord but not inside it.
    const char* const refused[] = {"Ctrl-S", "CTRL-s", "ctrl-S", "Enter",    "pad-South", "ctrl-",   "-s",
                                   "a-b",    "ctrl-pad-south",   "f0",       "f25",       "f100",    "F1",
                                   "pad-",   "pad-x",  "",         "   ",      "ctrl--s",   "ctrl -s",
                                   "pad-lb-", "f1a",   "ab",       "meta-s"};
    for (const char* text : refused)
    {
        EXPECT_FALSE(ParseKeyChord(text).has_value()) << '"' << text << '"';
    }
}

TEST(KeyChord, NamelessCodesWriteNothingAndShowTheirPrefixes)
{
    EXPECT_EQ(View(FormatKeyChord({0, 0, false})), core::StringView(""));
    EXPECT_EQ(View(FormatKeyChord({0, 2, false})), core::StringView(""));
    EXPECT_EQ(View(FormatKeyChordDisplay({0, 0, false})), core::StringView(""));
    // The display writer puts out its prefix before it looks for a name, while the canonical
    // writer gives nothing for a nameless key.
    EXPECT_EQ(View(FormatKeyChordDisplay({0, 2, false})), core::StringView("Ctrl+"));
    // Pad buttons are 0 to 7, so 8 is the first one without a name.
    EXPECT_EQ(View(FormatKeyChord({8, 0, true})), core::StringView(""));
    EXPECT_EQ(View(FormatKeyChordDisplay({8, 0, true})), core::StringView("Pad "));
    // Bits beyond the four modifiers are ignored by both writers.
    EXPECT_EQ(View(FormatKeyChord({36, 0x12, false})), core::StringView("ctrl-s"));
    EXPECT_EQ(View(FormatKeyChordDisplay({36, 0x12, false})), core::StringView("Ctrl+S"));
}

TEST(KeyChord, TablesHaveTheirShape)
{
    // One more than the 57 named codes counted below, because "enter" and "return" share code 1.
    EXPECT_EQ(sizeof(kNamedKeys) / sizeof(kNamedKeys[0]), 58u);
    EXPECT_EQ(kNamedKeys[33].code, 117u);
    EXPECT_EQ(core::StringView(kNamedKeys[33].name), core::StringView("back"));
    // Entry i has to describe button i, so that the table can be indexed by the button.
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<u32>(kPadButtonNames[i].button), i);
}

TEST(KeyChord, EveryNamedChordParsesBackToItself)
{
    u32 named = 0;
    for (u32 code = 0; code < 128; ++code)
    {
        for (u32 modifiers = 0; modifiers < 16; ++modifiers)
        {
            const KeyChord chord{code, modifiers, false};
            core::WideString text = FormatKeyChord(chord);
            if (text.Size() == 0)
                continue;
            // Counting guards the skip above: a key that lost its name would otherwise drop out of
            // the test unnoticed. The total is 117 keys times 16, or 1872.
            ++named;
            std::optional<KeyChord> back = ParseKeyChord(text.View());
            ASSERT_TRUE(back.has_value()) << text.View().Data();
            EXPECT_EQ(*back, chord) << text.View().Data();
        }
    }
    // 57 named codes, 26 letters, 10 digits and 24 function keys, each with 16 modifier sets.
    EXPECT_EQ(named, (57u + 26u + 10u + 24u) * 16u);
    for (u32 button = 0; button < 8; ++button)
    {
        const KeyChord chord{button, 0, true};
        core::WideString text = FormatKeyChord(chord);
        ASSERT_NE(text.Size(), 0u);
        std::optional<KeyChord> back = ParseKeyChord(text.View());
        ASSERT_TRUE(back.has_value()) << text.View().Data();
        EXPECT_EQ(*back, chord);
    }
}
