/*
 * Checks the parts of text entry that work without a widget or a GUI context: the per-codepoint
 * input filter, case folding with the type-ahead row search, and the arithmetic parser for number
 * entry. Most checks walk a table of inputs and expected results, with the input streamed out so
 * that a failure names its row. The filter and the type-ahead buffer carry state from call to
 * call, so their tests are sequences whose lines cannot be reordered. The parser reports success
 * by its return value and hands the number back through a pointer.
 */
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TextEditing.h"
#include "Gui/Widgets/TextWidgets.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui;

TEST(TextInputFilter, AcceptsByMode)
{
    struct Case
    {
        u32 codepoint;
        bool none, digits, hex;
    };
    // The rows sit on both sides of the ASCII ranges: '/' and ':' enclose the digits, '@' and 'G'
    // the upper hex letters, '`' and 'g' the lower ones. 0x660 and 0xff10 are digits in Unicode
    // but not in ASCII, so they are refused. 0x100 + '0' has '0' as its low byte and would pass if
    // the codepoint were cut to 8 bits.
    const Case cases[] = {
        {'0', true, true, true},   {'9', true, true, true},    {'/', true, false, false}, {':', true, false, false},
        {'A', true, false, true},  {'F', true, false, true},   {'G', true, false, false}, {'Z', true, false, false},
        {'a', true, false, true},  {'f', true, false, true},   {'g', true, false, false}, {'@', true, false, false},
        {'`', true, false, false}, {'\t', true, false, false}, {0, true, false, false},   {0x660, true, false, false},
        {0xff10, true, false, false}, {0x100 + '0', true, false, false},
    };
    TextInputFilter none;
    const TextInputFilter digits = TextInputFilter::DigitsFilter();
    const TextInputFilter hex = TextInputFilter::HexDigitsFilter();
    for (const Case& c : cases)
    {
        EXPECT_EQ(none.Accepts(c.codepoint), c.none) << c.codepoint;
        EXPECT_EQ(digits.Accepts(c.codepoint), c.digits) << c.codepoint;
        EXPECT_EQ(hex.Accepts(c.codepoint), c.hex) << c.codepoint;
    }
    TextInputFilter unknown;
    // A mode number that matches none of the known modes filters nothing.
    unknown.SetMode(7);
    EXPECT_TRUE(unknown.Accepts('x'));
}

TEST(TextInputFilter, CustomCallableSurvivesModeChanges)
{
    TextInputFilter filter;
    filter.SetMode(TextInputFilter::Custom);
    EXPECT_TRUE(filter.Accepts('q')); // no callable: everything passes
    int calls = 0;
    // The counter shows whether the filter asked the callable or decided by itself.
    core::Function<bool(u32)> vowels = [&calls](u32 c) {
        ++calls;
        return c == 'a' || c == 'e';
    };
    filter.SetCustom(std::move(vowels));
    // The source is empty afterwards, so the filter has taken the callable over.
    EXPECT_FALSE(static_cast<bool>(vowels));
    EXPECT_EQ(filter.Mode(), TextInputFilter::Custom);
    EXPECT_TRUE(filter.Accepts('a'));
    EXPECT_FALSE(filter.Accepts('b'));
    filter.SetMode(TextInputFilter::Digits);
    EXPECT_TRUE(filter.Accepts('5'));
    // Still the two calls for 'a' and 'b': in Digits mode '5' is judged without the callable.
    EXPECT_EQ(calls, 2);
    filter.SetMode(TextInputFilter::Custom);
    // The callable outlived the Digits mode, and it refuses the '5' that mode accepted.
    EXPECT_FALSE(filter.Accepts('5'));
    filter.SetCustom(std::move(filter.custom)); // handing in its own callable keeps it
    EXPECT_TRUE(filter.Accepts('e'));
    EXPECT_EQ(calls, 4);
}

TEST(TypeAhead, FoldsCaseOverTheCoveredScripts)
{
    struct Case
    {
        u32 in, out;
    };
    // The rows test range ends and holes. 0xd7 is the multiplication sign amid the Latin-1
    // capitals and 0x3a2 is unassigned amid the Greek ones, so both stay. Cyrillic moves by 0x50
    // for 0x400 to 0x40f but by 0x20 from 0x410. In Latin Extended-A the capital is even in some
    // runs (0x136) and odd in others (0x139), while 0x178 folds back to 0xff.
    const Case cases[] = {
        {'A', 'a'},     {'Z', 'z'},     {'a', 'a'},     {'[', '['},     {0xc0, 0xe0},   {0xd7, 0xd7},   {0xde, 0xfe},
        {0x391, 0x3b1}, {0x3a2, 0x3a2}, {0x3ab, 0x3cb}, {0x410, 0x430}, {0x42f, 0x44f}, {0x400, 0x450}, {0x40f, 0x45f},
        {0x100, 0x101}, {0x101, 0x101}, {0x130, 0x130}, {0x136, 0x137}, {0x139, 0x13a}, {0x147, 0x148}, {0x148, 0x148}, {0x14a, 0x14b},
        {0x176, 0x177}, {0x178, 0xff},  {0x179, 0x17a}, {0x17d, 0x17e}, {0x17e, 0x17e}, {0x1f600, 0x1f600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldCase(c.in), c.out) << std::hex << c.in;

    EXPECT_TRUE(StartsWithCaseless("Open", ""));
    EXPECT_TRUE(StartsWithCaseless("Open", "oP"));
    EXPECT_TRUE(StartsWithCaseless("\xC3\x84pfel", "\xC3\xA4p")); // Ä against ä
    EXPECT_TRUE(StartsWithCaseless("\xD0\x81lka", "\xD1\x91"));    // Ё against ё
    // A prefix longer than the text cannot match, even though all of the text agrees with it.
    EXPECT_FALSE(StartsWithCaseless("Op", "ope"));
    EXPECT_FALSE(StartsWithCaseless("Open", "x"));
    EXPECT_TRUE(StartsWithCaseless("\xFF" "a", "\xEF\xBF\xBD")); // malformed reads as U+FFFD
}

TEST(TypeAhead, RepeatedLetterCyclesAndLongerPrefixRefines)
{
    const char* rows[] = {"Apple", "banana", "Blueberry", "", "bread", "Cherry"};
    core::Function<core::StringView(i32)> label = [&rows](i32 i) { return core::StringView(rows[i]); };
    TypeAheadBuffer buffer;
    // With no current row (-1) the search starts at the top. Repeating the letter then looks past
    // the current row, so the hits run 1, 2, 4.
    EXPECT_EQ(buffer.Find("b", 0.0f, 6, -1, label), 1);
    EXPECT_EQ(buffer.Find("b", 0.3f, 6, 1, label), 2);
    EXPECT_EQ(buffer.Find("b", 0.6f, 6, 2, label), 4);
    EXPECT_EQ(buffer.Find("b", 0.9f, 6, 4, label), 1); // wraps round
    // The buffer gathers the repeats although "bbbb" starts no row: a run of one letter searches
    // by that letter.
    EXPECT_EQ(buffer.Buffer(), "bbbb");
    // Over a second later the buffer starts afresh; "br" then refines from the current row.
    EXPECT_EQ(buffer.Find("b", 2.0f, 6, 1, label), 2);
    // "br" does not fit the current row 2, "Blueberry", so the search goes on to "bread".
    EXPECT_EQ(buffer.Find("r", 2.5f, 6, 2, label), 4);
    // "bre" still fits row 4, and a refined prefix may stay on the current row.
    EXPECT_EQ(buffer.Find("e", 2.8f, 6, 4, label), 4);
    EXPECT_EQ(buffer.Find("x", 3.0f, 6, 4, label), -1);
    EXPECT_EQ(buffer.Find("", 3.0f, 6, 4, label), -1);
    EXPECT_EQ(buffer.Find("c", 9.0f, 0, -1, label), -1);
    // The pause has dropped the earlier letters, and the capital finds "Cherry" as a small letter
    // would.
    EXPECT_EQ(buffer.Find("C", 19.0f, 6, -1, label), 5);
}

TEST(NumberExpression, EvaluatesAndRefuses)
{
    struct Case
    {
        const char* text;
        bool ok;
        f64 value;
    };
    // Operators of equal rank group from the left: 8/2/2 is (8/2)/2 = 2, not 8, and 2-3-4 is -5,
    // not 3. Signs may be stacked, but exponents such as 1e3 are refused.
    const Case cases[] = {
        {"2*(3+4)-1", true, 13.0}, {" 12 ", true, 12.0},   {"1.5", true, 1.5},    {"-2.5", true, -2.5},
        {"+-+3", true, -3.0},      {"8/2/2", true, 2.0},   {"2-3-4", true, -5.0}, {"\t( 1 + 2 ) * 3\t", true, 9.0},
        {".5", true, 0.5},         {"", false, 0},         {"  ", false, 0},      {"1..2", false, 0},
        {"1/0", false, 0},         {"1/(2-2)", false, 0},  {"(1+2", false, 0},    {"1+", false, 0},
        {"1 2", false, 0},         {"1e3", false, 0},      {"abc", false, 0},     {"()", false, 0},
        {"3)", false, 0},          {".", false, 0},
    };
    for (const Case& c : cases)
    {
        // The marker value shows that a refused expression leaves the output untouched.
        f64 value = -99.0;
        EXPECT_EQ(ParseNumberExpression(c.text, &value), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, -99.0) << c.text;
    }
}

TEST(NumberExpression, DeepNestingFailsInsteadOfRecursing)
{
    f64 value = 0.0;
    // 64 nested parentheses are the deepest accepted; one more is refused.
    std::string ok = std::string(64, '(') + "7" + std::string(64, ')');
    EXPECT_TRUE(ParseNumberExpression(core::StringView(ok.data(), ok.size()), &value));
    EXPECT_EQ(value, 7.0);
    std::string deep = std::string(65, '(') + "7" + std::string(65, ')');
    EXPECT_FALSE(ParseNumberExpression(core::StringView(deep.data(), deep.size()), &value));
    // Signs have the same limit as parentheses. An even count of minuses cancels out, so 64 of
    // them give +1.
    std::string signs = std::string(64, '-') + "1";
    EXPECT_TRUE(ParseNumberExpression(core::StringView(signs.data(), signs.size()), &value));
    EXPECT_EQ(value, 1.0);
    signs = std::string(65, '-') + "1";
    EXPECT_FALSE(ParseNumberExpression(core::StringView(signs.data(), signs.size()), &value));
    // Each factor is about 1e300 and finite; it is their product that exceeds the f64 range.
    std::string big = std::string(300, '9');
    std::string product = big + "*" + big;
    EXPECT_FALSE(ParseNumberExpression(core::StringView(product.data(), product.size()), &value)); // infinity
    std::string huge = std::string(1000, '(');
    EXPECT_FALSE(ParseNumberExpression(core::StringView(huge.data(), huge.size()), &value));
    // Signs and parentheses in turn, 200000 characters long, must also end in a refusal rather
    // than exhaust the stack.
    std::string mixed;
    for (int i = 0; i < 100000; ++i)
        mixed += "-(";
    EXPECT_FALSE(ParseNumberExpression(core::StringView(mixed.data(), mixed.size()), &value));
}
