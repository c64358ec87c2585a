/*
 * Pins down the exact text, length and capacity that the formatting code produces. Some tests
 * follow how FormatBuffer and WideString grow; others run tables through placeholder expansion,
 * shortest and fixed number output, parsing and byte sizes. Shortest output is also compared with
 * std::to_chars and read back through ParseDouble over a repeatable pseudo-random series. The
 * number functions write into the caller's buffer and return the length, or 0 when the text does
 * not fit.
 */
#include "Core/Text/Format.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using core::FormatBuffer;
using core::WideString;

namespace
{
    struct Point
    {
        int x, y;
    };
    // Lets a Point stand for a {} argument. The formatting code finds it by argument-dependent
    // lookup, so it has to stay in the same namespace as Point.
    void AppendFormatArgument(core::FormatWriter& writer, const Point& p)
    {
        WideString text = WideString::Format("({}, {})", p.x, p.y);
        writer.Write(text.CStr(), text.Size());
    }
} // namespace

TEST(FormatBuffer, GrowsFromSixtyFourByDoubling)
{
    coretest::CountingAllocator allocator;
    FormatBuffer buffer(&allocator);
    EXPECT_STREQ(buffer.CStr(), "");
    EXPECT_EQ(buffer.Size(), 0u);
    buffer.Append("", 0);
    // Appending nothing must not allocate; until there is text to store, the buffer has asked for
    // no memory.
    EXPECT_TRUE(allocator.requests.empty());

    // 63 characters and the terminator fill the first 64 bytes exactly, so one more character
    // forces the step to 128.
    std::string text(63, 'a');
    buffer.Append(text.c_str());
    EXPECT_EQ(buffer.Capacity(), 64u);
    buffer.AppendChar('b');
    EXPECT_EQ(buffer.Capacity(), 128u);
    ASSERT_EQ(allocator.requests.size(), 2u);
    EXPECT_EQ(allocator.requests[0].size, 64u);
    EXPECT_EQ(allocator.requests[1].size, 128u);
    EXPECT_EQ(buffer.Size(), 64u);
    EXPECT_EQ(buffer.CStr()[64], '\0');

    // Clear drops the text but keeps the memory, so growth goes on from 128. The 300 characters
    // and the terminator then need 301, more than the doubled 256.
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Capacity(), 128u);
    std::string big(300, 'c');
    buffer.Append(big.data(), big.size()); // doubling is not enough: exactly what is needed
    EXPECT_EQ(buffer.Capacity(), 301u);
}

TEST(FormatBuffer, LiteralCharactersGrowLikeSingleAppends)
{
    coretest::CountingAllocator allocator;
    FormatBuffer buffer(&allocator);
    std::string literal(100, 'l');
    buffer.AppendFormat(literal.c_str()); // one character at a time: 64, then 128
    EXPECT_EQ(buffer.Capacity(), 128u);
    std::string argument(300, 'a');
    buffer.AppendFormat("{}", argument.c_str()); // an argument is one range: exactly 401
    EXPECT_EQ(buffer.Capacity(), 401u);
    EXPECT_EQ(buffer.View(), core::StringView((literal + argument).c_str()));
    // Each growth frees the block it replaces: 64, 128 and 401 were requested in turn and one
    // block is left.
    EXPECT_EQ(allocator.live, 1);
}

TEST(Format, Expansion)
{
    struct Case
    {
        // Owns a copy, because Format returns a temporary whose CStr pointer would dangle once the
        // table is initialised.
        std::string produced;
        const char* expected;
    };
    // A placeholder without an argument stays in the text and surplus arguments are ignored.
    // Doubled braces give one brace, even when there are no arguments, and a lone brace or a form
    // such as {:x} is copied unchanged.
    const Case cases[] = {
        {WideString::Format("{}{}", 1).CStr(), "1{}"},
        {WideString::Format("{{{}}}", 5).CStr(), "{5}"},
        {WideString::Format("{{}}").CStr(), "{}"},
        {WideString::Format("}}{}{{", 1).CStr(), "}1{"},
        {WideString::Format("a{}b").CStr(), "a{}b"},
        {WideString::Format("{:x}", 3).CStr(), "{:x}"},
        {WideString::Format("}x{", 1).CStr(), "}x{"},
        {WideString::Format("a}b{", 1).CStr(), "a}b{"},
        {WideString::Format("{} and {}", "one", 2, 3).CStr(), "one and 2"},
        {WideString::Format("{}", static_cast<const char*>(nullptr)).CStr(), "(null)"},
        {WideString::Format("{} {}", false, true).CStr(), "false true"},
        {WideString::Format("{}", std::numeric_limits<i64>::min()).CStr(), "-9223372036854775808"},
        {WideString::Format("{}", std::numeric_limits<u64>::max()).CStr(), "18446744073709551615"},
        {WideString::Format("{} {}", u16{65535}, i32{-7}).CStr(), "65535 -7"},
        {WideString::Format("{} {} {}", 0.1, -2.5f, 100.0).CStr(), "0.1 -2.5 100"},
        {WideString::Format("{} {}", 1e20, 1e-7f).CStr(), "1e+20 1e-07"},
        {WideString::Format("[{}|{}]", core::StringView("ab", 1), WideString("xyz")).CStr(), "[a|xyz]"},
        {WideString::Format("p={}", Point{1, -2}).CStr(), "p=(1, -2)"},
        {WideString::Format("").CStr(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.produced, c.expected);

    FormatBuffer buffer;
    buffer.AppendFormat("{} + {} = {}{{}}", 1, 2u, 3ull);
    EXPECT_STREQ(buffer.CStr(), "1 + 2 = 3{}");

    WideString appended("x=");
    appended.AppendFormat("{}", 42);
    EXPECT_EQ(appended, "x=42");
}

TEST(Format, LiteralCharactersGrowLikeSingleAppends)
{
    // 20 characters, then a 30-character literal: one character at a time goes 23 -> 48 -> 96.
    WideString s("01234567890123456789");
    s.AppendFormat("abcdefghijklmnopqrstuvwxyzABCD");
    EXPECT_EQ(s.Capacity(), 96u);
    EXPECT_EQ(s.Size(), 50u);
}

TEST(Format, ShortestFloatTexts)
{
    struct Case
    {
        double value;
        // Selects the float routine, and the shortest text depends on it: 0.3f held in a double is
        // about 0.3000000119, but as a float 0.3 is enough to read it back.
        bool single;
        const char* expected;
    };
    // The shorter of the plain and the exponent form is expected, and the plain one on a tie:
    // 0.001 and 1e-03 both take five characters, while 1e-05 beats 0.00001.
    const Case cases[] = {
        {0.1, false, "0.1"},        {100.0, false, "100"},       {-2.5, false, "-2.5"},
        {1e20, false, "1e+20"},     {1e-7, true, "1e-07"},       {0.0, false, "0"},
        {-0.0, false, "-0"},        {123456789.0, false, "123456789"}, {1e21, false, "1e+21"},
        {0.3f, true, "0.3"},        {16777216.0, true, "16777216"}, {3.4028234663852886e38, true, "3.4028235e+38"},
        {5e-324, false, "5e-324"},  {0.001, false, "0.001"},     {1e-5, false, "1e-05"},
        // Large whole numbers: the fewest digits that read back, not every exact digit.
        {6652218880.0, true, "6652219000"}, {1152921504606846976.0, false, "1152921504606847000"},
        {1e16, false, "1e+16"},     {123456789012345680.0, false, "123456789012345680"},
        {4294967296.0, true, "4294967300"}, {-1.5e10, false, "-1.5e+10"}, {2.5e-3, true, "0.0025"},
        {1.7976931348623157e308, false, "1.7976931348623157e+308"}, {1e22, false, "1e+22"},
    };
    for (const Case& c : cases)
    {
        char buffer[48];
        usize length = c.single ? core::FormatFloat(buffer, sizeof(buffer), static_cast<float>(c.value))
                                : core::FormatDouble(buffer, sizeof(buffer), c.value);
        EXPECT_EQ(std::string(buffer, length), c.expected) << c.value;
    }
    // 0.125 needs five characters, so nothing usable fits and the length is 0.
    char tiny[2];
    EXPECT_EQ(core::FormatDouble(tiny, sizeof(tiny), 0.125), 0u);
}

namespace
{
    // The significant digits of a number text, without the point, the exponent and outer zeros.
    std::string SignificantDigits(const std::string& text)
    {
        std::string digits;
        // Without an 'e' find returns npos, and substr then takes the whole text.
        for (char c : text.substr(0, text.find('e')))
        {
            if (c >= '0' && c <= '9')
                digits += c;
        }
        // The plain form pads with zeros that the exponent form does not have: 100 and 1e+02 both
        // become 1, 0.0025 and 2.5e-03 both become 25. A text with no digit but 0 finds no first
        // position and becomes 0.
        usize first = digits.find_first_not_of('0');
        usize last = digits.find_last_not_of('0');
        return first == std::string::npos ? std::string("0") : digits.substr(first, last - first + 1);
    }

    // Checks one value against the shortest exponent form, which holds the fewest significant
    // digits that read back: the same digits, the value read back exactly, never a longer text.
    template <class T>
    void ExpectShortest(T value)
    {
        char buffer[48];
        usize length = 0;
        if constexpr (sizeof(T) == 4)
            length = core::FormatFloat(buffer, sizeof(buffer), value);
        else
            length = core::FormatDouble(buffer, sizeof(buffer), value);
        std::string text(buffer, length);
        char reference[48];
        // Without a precision argument to_chars writes the fewest digits that read back to the
        // same value of T.
        auto end = std::to_chars(reference, reference + sizeof(reference), value, std::chars_format::scientific).ptr;
        std::string scientific(reference, static_cast<usize>(end - reference));
        EXPECT_EQ(SignificantDigits(text), SignificantDigits(scientific)) << text;
        EXPECT_LE(text.size(), scientific.size()) << text;
        double back = 0.0;
        // The result is a double, so for float it is narrowed before the comparison. A failed
        // ASSERT leaves only this helper; the calling loop goes on to the next value.
        ASSERT_TRUE(core::ParseDouble(text.data(), text.data() + text.size(), back)) << text;
        EXPECT_EQ(static_cast<T>(back), value) << text;
    }
} // namespace

TEST(Format, ShortestTextsHaveTheFewestDigitsThatReadBack)
{
    // Start of a xorshift series, fixed so that every run tests the same values. It must not be
    // zero, because shifting and xoring zero gives zero for ever.
    u64 state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 20000; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // memcpy takes over the bits without breaking the aliasing rules. They can also form NaN,
        // which does not equal itself, or infinity, which has no digits to compare, hence the
        // isfinite checks.
        double wide;
        std::memcpy(&wide, &state, sizeof(wide));
        u32 narrowBits = static_cast<u32>(state >> 32);
        float narrow;
        std::memcpy(&narrow, &narrowBits, sizeof(narrow));
        if (std::isfinite(wide))
            ExpectShortest(wide);
        if (std::isfinite(narrow))
            ExpectShortest(narrow);
        // Whole numbers are where the exact digits and the shortest ones part.
        ExpectShortest(static_cast<double>(state >> (i % 64)));
        // i % 64 keeps the shift between 0 and 63, since shifting a 64-bit value by 64 is
        // undefined. The whole numbers so range from full width down to a single bit.
        ExpectShortest(static_cast<float>(state >> (i % 64)));
    }
}

TEST(Format, FixedTexts)
{
    struct Case
    {
        double value;
        int decimals;
        const char* expected;
    };
    // 2.5 lies exactly between two results and goes to the even one, 2. A negative number of
    // decimals acts like 0, so 7.6 with -3 gives 8.
    const Case cases[] = {
        {3.14159, 2, "3.14"}, {2.5, 0, "2"},   {-1.005, 1, "-1.0"},     {1.0, 3, "1.000"},
        {7.6, -3, "8"},       {0.0, 1, "0.0"}, {1e21, 0, "1000000000000000000000"},
    };
    for (const Case& c : cases)
    {
        char buffer[64];
        usize length = core::FormatFixed(buffer, sizeof(buffer), c.value, c.decimals);
        EXPECT_EQ(std::string(buffer, length), c.expected) << c.value << " " << c.decimals;
    }
    char tiny[2];
    EXPECT_EQ(core::FormatFixed(tiny, sizeof(tiny), 123.0, 0), 0u);
}

TEST(Format, ParseDouble)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    // The whole range has to be a number: spaces, a leading plus, a second point or an unfinished
    // exponent make it fail, and so does 1e400, which is too large for a double. Digits on one
    // side of the point are enough.
    const Case cases[] = {
        {"1e3", true, 1000.0},   {"5.", true, 5.0},       {".5", true, 0.5},    {"5.5", true, 5.5},
        {"-0.25", true, -0.25},  {"1E-2", true, 0.01},    {"2e+2", true, 200.0}, {"007", true, 7.0},
        {"", false, 0},          {" 1", false, 0},        {"1 ", false, 0},     {"+1", false, 0},
        {".", false, 0},         {"-", false, 0},         {"1e", false, 0},     {"1e+", false, 0},
        {"1.2.3", false, 0},     {"0x10", false, 0},      {"1e400", false, 0},  {"abc", false, 0},
        {"nan(1)", false, 0},    {"--1", false, 0},       {"1,5", false, 0},
    };
    for (const Case& c : cases)
    {
        double out = -1.0;
        bool ok = core::ParseDouble(c.text, c.text + std::strlen(c.text), out);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
        // The value is compared only after a success that was expected; nothing is asked of it
        // after a failure.
        if (ok && c.ok)
        {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    // Infinity and NaN are accepted by name in any of these spellings, with a minus sign too, but
    // not with a suffix such as nan(1) in the table above.
    const char* specials[] = {"inf", "INF", "-Infinity", "infinity", "NaN", "-nan"};
    for (const char* text : specials)
    {
        double out = 0.0;
        EXPECT_TRUE(core::ParseDouble(text, text + std::strlen(text), out)) << text;
        EXPECT_TRUE(std::isinf(out) || std::isnan(out));
    }
}

TEST(Format, ByteSizes)
{
    struct Case
    {
        u64 bytes;
        const char* expected;
    };
    // Even 0 bytes show as 1 KB. MB starts where one decimal rounds to 1.0, at 0.95 MB or 996147.2
    // bytes: 996147 bytes are 972.8 KB, shown as 973 KB, and 996148 already show as 1.0 MB.
    const Case cases[] = {
        {0, "1 KB"},         {1, "1 KB"},          {1536, "2 KB"},     {996147, "973 KB"},
        {996148, "1.0 MB"},  {1153433, "1.1 MB"},  {1048576, "1.0 MB"}, {10ull * 1048576, "10.0 MB"},
        // Near the top of the range nothing wraps.
        {1ull << 61, "2199023255552.0 MB"}, {~0ull, "17592186044416.0 MB"}, {~0ull - 1048576 / 2, "17592186044415.5 MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::FormatByteSize(c.bytes), c.expected) << c.bytes;
}

TEST(Format, NewStringsEndWithTheCapacityOfStepwiseAppends)
{
    std::string longText(600, 'z');
    struct Case
    {
        WideString formatted;
        WideString stepwise;
    };
    // Builds the same text by appending to an empty string, as the reference for how far it grows.
    // Format must end with the same capacity, so a string does not depend on which way it was
    // made.
    auto stepwise = [](auto... args) {
        WideString s;
        s.AppendFormat(args...);
        return s;
    };
    Case cases[] = {
        {WideString::Format("short {}", 1), stepwise("short {}", 1)},
        {WideString::Format("0123456789012345678901234567890123456789 {}", "x"),
         stepwise("0123456789012345678901234567890123456789 {}", "x")},
        {WideString::Format("{}{}", "abcdefghijklmnopqrstuvwxyz", 12345678901234ull),
         stepwise("{}{}", "abcdefghijklmnopqrstuvwxyz", 12345678901234ull)},
        {WideString::Format("a{}b", longText.c_str()), stepwise("a{}b", longText.c_str())}, // past the scratch
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.formatted, c.stepwise);
        EXPECT_EQ(c.formatted.Capacity(), c.stepwise.Capacity()) << c.formatted.CStr();
        EXPECT_EQ(c.formatted.IsOnHeap(), c.stepwise.IsOnHeap());
    }
}

TEST(Format, EmptyViewsWithoutAPointerExpandToNothing)
{
    core::StringView none;
    EXPECT_EQ(core::WideString::Format("[{}|{}]", none, core::StringView("x")), "[|x]");
    // The same at the end of a longer text: the empty view must neither add to the 100 characters
    // nor disturb them.
    core::WideString longer = core::WideString::Format("{}{}", core::WideString(std::string(100, 'a').c_str()), none);
    EXPECT_EQ(longer.Size(), 100u);
}
