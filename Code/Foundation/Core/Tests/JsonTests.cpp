/*
 * Builds JSON value trees in code and compares the text they write with hand-written or separately
 * computed strings. Small fixed cases cover layout, escaping, number text, changes of kind,
 * lookups, copies and moves. Seeded random numbers are then checked against core::FormatDouble,
 * and large trees are dumped into strings that start empty, hold a short prefix or have room
 * reserved, which must give the same bytes. The last test makes one allocation at a time fail
 * while a large tree is written. Several tests share the sample from MakeDocument, so changing it
 * also changes the golden texts.
 */
#include "Core/Json/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
    using core::WideString;
    using core::json::Kind;
    using core::json::Value;

    std::string Str(const WideString& text)
    {
        return std::string(text.CStr(), text.Size());
    }

    Value Num(f64 value)
    {
        return Value::FromNumber(value);
    }

    // {"name": "probe", "count": 3, "ratio": -2.25, "on": true, "off": false, "none": null,
    //  "list": [1, 0.5, [], {}], "inner": {"big": 1e21, "path": "a/b"}}
    Value MakeDocument()
    {
        // Default-constructed values are null; the first Set turns inner into an object and the
        // first Push turns list into an array. Keys are written in the order they are set.
        Value inner;
        inner.Set("big", Num(1e21));
        inner.Set("path", Value::FromString("a/b"));
        Value list;
        list.Push(Num(1));
        list.Push(Num(0.5));
        list.Push(Value(Kind::Array));
        list.Push(Value(Kind::Object));
        Value document;
        document.Set("name", Value::FromString("probe"));
        document.Set("count", Num(3));
        document.Set("ratio", Num(-2.25));
        document.Set("on", Value::FromBool(true));
        document.Set("off", Value::FromBool(false));
        document.Set("none", Value());
        document.Set("list", std::move(list));
        document.Set("inner", std::move(inner));
        return document;
    }

    TEST(Json, GoldenCompactOutput)
    {
        EXPECT_EQ(Str(MakeDocument().ToString(false)),
                  R"({"name":"probe","count":3,"ratio":-2.25,"on":true,"off":false,"none":null,)"
                  R"("list":[1,0.5,[],{}],"inner":{"big":1e+21,"path":"a/b"}})");
    }

    TEST(Json, GoldenIndentedOutput)
    {
        // Each level adds two blanks, empty containers stay on one line, and the text ends at the
        // closing brace without a line break.
        EXPECT_EQ(Str(MakeDocument().ToString(true)), "{\n"
                                                      "  \"name\": \"probe\",\n"
                                                      "  \"count\": 3,\n"
                                                      "  \"ratio\": -2.25,\n"
                                                      "  \"on\": true,\n"
                                                      "  \"off\": false,\n"
                                                      "  \"none\": null,\n"
                                                      "  \"list\": [\n"
                                                      "    1,\n"
                                                      "    0.5,\n"
                                                      "    [],\n"
                                                      "    {}\n"
                                                      "  ],\n"
                                                      "  \"inner\": {\n"
                                                      "    \"big\": 1e+21,\n"
                                                      "    \"path\": \"a/b\"\n"
                                                      "  }\n"
                                                      "}");
    }

    TEST(Json, ObjectWithArrayInBothModes)
    {
        Value array;
        array.Push(Num(1));
        array.Push(Num(2));
        Value object;
        object.Set("a", std::move(array));
        EXPECT_EQ(Str(object.ToString(false)), R"({"a":[1,2]})");
        EXPECT_EQ(Str(object.ToString(true)), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
    }

    TEST(Json, EmptyAndNestedEmptyContainers)
    {
        for (bool pretty : {false, true})
        {
            EXPECT_EQ(Str(Value(Kind::Array).ToString(pretty)), "[]");
            EXPECT_EQ(Str(Value(Kind::Object).ToString(pretty)), "{}");
        }
        Value nested;
        nested.Push(Value(Kind::Array));
        EXPECT_EQ(Str(nested.ToString(true)), "[\n  []\n]");
        EXPECT_EQ(Str(nested.ToString(false)), "[[]]");
    }

    TEST(Json, ScalarsAndNumbers)
    {
        struct Case
        {
            Value value;
            const char* text;
        };
        // JSON has no text for NaN or the infinities, so they are written as null. Negative zero
        // keeps its sign, and the largest double needs all 17 significant digits to be read back
        // exactly. A kind outside the enumeration writes nothing.
        const Case cases[] = {
            {Value(), "null"},
            {Value::FromBool(true), "true"},
            {Value::FromBool(false), "false"},
            {Num(1), "1"},
            {Num(0.5), "0.5"},
            {Num(-2.25), "-2.25"},
            {Num(1e21), "1e+21"},
            {Num(-0.0), "-0"},
            {Num(std::numeric_limits<f64>::quiet_NaN()), "null"},
            {Num(std::numeric_limits<f64>::infinity()), "null"},
            {Num(-std::numeric_limits<f64>::infinity()), "null"},
            {Num(std::numeric_limits<f64>::max()), "1.7976931348623157e+308"},
            {Value::FromString(""), "\"\""},
            {Value(static_cast<Kind>(9)), ""},
        };
        for (const Case& c : cases)
        {
            EXPECT_EQ(Str(c.value.ToString(false)), c.text);
            EXPECT_EQ(Str(c.value.ToString(true)), c.text);
        }
    }

    TEST(Json, EscapeTable)
    {
        struct Case
        {
            std::string input;
            const char* output;
        };
        // Control bytes without a short form become a backslash, u and four lower-case hex digits.
        // The slash, 0x7f and bytes from 0x80 up pass through unchanged, even 0xff, which is not
        // valid UTF-8. Inputs are std::string because one of them is a single zero byte.
        const Case cases[] = {
            {"plain", R"("plain")"},
            {"\"", R"("\"")"},
            {"\\", R"("\\")"},
            {"\b", R"("\b")"},
            {"\f", R"("\f")"},
            {"\n", R"("\n")"},
            {"\r", R"("\r")"},
            {"\t", R"("\t")"},
            {std::string(1, '\0'), R"("\u0000")"},
            {"\x01", R"("\u0001")"},
            {"\x1b", R"("\u001b")"},
            {"\x1f", R"("\u001f")"},
            {"\x0b", R"("\u000b")"},
            {" ", R"(" ")"},
            {"/", R"("/")"},
            {"\x7f", "\"\x7f\""},
            {"\xc3\xa9\xe2\x82\xac\xff", "\"\xc3\xa9\xe2\x82\xac\xff\""},
            {"a\"b\\c\td", R"("a\"b\\c\td")"},
        };
        for (const Case& c : cases)
        {
            // The leading character shows that EscapeString appends to its output and leaves what
            // is already there alone.
            WideString output("<");
            core::json::EscapeString(output, core::StringView(c.input.data(), c.input.size()));
            EXPECT_EQ(Str(output), std::string("<") + c.output) << c.input;
            // A string value dumps its text the same way in both modes.
            Value text = Value::FromString(WideString(core::StringView(c.input.data(), c.input.size())));
            EXPECT_EQ(Str(text.ToString(false)), c.output) << c.input;
            EXPECT_EQ(Str(text.ToString(true)), c.output) << c.input;
        }
    }

    TEST(Json, KeysAreEscapedLikeStrings)
    {
        Value object;
        object.Set("a\"b\\c\td", Num(1));
        EXPECT_EQ(Str(object.ToString(false)), R"({"a\"b\\c\td":1})");
    }

    TEST(Json, LongTextsCrossTheWriteBlock)
    {
        std::string text(10000, 'x');
        text[5000] = '"';
        text[9999] = '\n';
        Value array;
        array.Push(Value::FromString(WideString(core::StringView(text.data(), text.size()))));
        for (int i = 0; i < 2000; ++i)
            array.Push(Num(i));
        // The text is the first 5000 x, the escaped quote, the 4998 x at positions 5001 to 9998,
        // then the escaped newline.
        std::string expected = "[\"" + text.substr(0, 5000) + "\\\"" + text.substr(5001, 4998) + "\\n\"";
        for (int i = 0; i < 2000; ++i)
            expected += "," + std::to_string(i);
        expected += "]";
        EXPECT_EQ(Str(array.ToString(false)), expected);
    }

    TEST(Json, EscapeStringOfItsOwnOutput)
    {
        // The view passed as input points into the output's own storage, which appending may move.
        // The 27 characters must still be read correctly: they stay in front, and 30 more follow,
        // the extra three being the enclosing quotes and one backslash.
        WideString output("ab\"cdefghijklmnopqrstuvwxyz");
        core::json::EscapeString(output, output.View());
        EXPECT_EQ(Str(output), "ab\"cdefghijklmnopqrstuvwxyz\"ab\\\"cdefghijklmnopqrstuvwxyz\"");
    }

    TEST(Json, DumpAppendsAtTheGivenLevel)
    {
        Value array;
        array.Push(Num(1));
        WideString output("x: ");
        // The level sets the indentation of later lines, not of the opening bracket: the element
        // sits at level 3, six blanks, and the closing bracket at level 2, four blanks.
        array.Dump(output, true, 2);
        EXPECT_EQ(Str(output), "x: [\n      1\n    ]");
    }

    TEST(Json, NumberHelpers)
    {
        // All three calls append to one string. WriteNumber turns NaN into null, while
        // AppendNumberText writes inf, which is not JSON, so its callers must deal with non-finite
        // values first.
        WideString output;
        core::json::WriteNumber(output, std::numeric_limits<f64>::quiet_NaN());
        core::json::WriteNumber(output, 2.5);
        core::json::AppendNumberText(output, std::numeric_limits<f64>::infinity());
        EXPECT_EQ(Str(output), "null2.5inf");
    }

    TEST(Json, NewLineIndentsTwoBlanksPerLevel)
    {
        struct Case
        {
            int level;
            std::string text;
        };
        const Case cases[] = {{-3, "\n"}, {0, "\n"}, {1, "\n  "}, {3, "\n      "}, {40, "\n" + std::string(80, ' ')}};
        for (const Case& c : cases)
        {
            WideString output;
            core::json::NewLine(output, c.level);
            EXPECT_EQ(Str(output), c.text) << c.level;
        }
    }

    TEST(Json, SetReplacesInPlaceAndAppendsNewKeys)
    {
        Value object;
        object.Set("a", Num(1));
        object.Set("b", Num(2));
        // Setting an existing key replaces its value, even with another kind, but keeps its
        // position, so a stays ahead of b.
        object.Set("a", Value::FromString("x"));
        ASSERT_EQ(object.Size(), 2u);
        EXPECT_EQ(object.Keys()[0], "a");
        EXPECT_EQ(object.Keys()[1], "b");
        EXPECT_EQ(object.Get("a").AsString(), "x");
        EXPECT_EQ(Str(object.ToString(false)), R"({"a":"x","b":2})");
    }

    TEST(Json, PushAndSetResetOtherKinds)
    {
        // Push on a number drops the 7 and starts an array, after which AsNumber returns its
        // fallback.
        Value value = Num(7);
        value.Push(Value::FromBool(true));
        EXPECT_TRUE(value.IsArray());
        ASSERT_EQ(value.Size(), 1u);
        EXPECT_EQ(value.AsNumber(-1), -1);
        EXPECT_TRUE(value.At(0).AsBool(false));

        // Set on an array discards the elements and starts an object. The Push further down does
        // the reverse and must clear the keys too, or they would no longer match the elements.
        value.Set("k", Num(1));
        EXPECT_TRUE(value.IsObject());
        EXPECT_EQ(value.Size(), 1u);

        value.Push(Num(2));
        EXPECT_TRUE(value.IsArray());
        EXPECT_EQ(value.Keys().Size(), 0u);
        EXPECT_EQ(Str(value.ToString(false)), "[2]");
    }

    TEST(Json, LookupsOnTheWrongKindGiveNull)
    {
        // The key "0" and the index 0 are kept apart: Get does not search arrays and At does not
        // index objects. An absent key, a negative index and an index equal to the size also give
        // null.
        Value array;
        array.Push(Num(1));
        Value object;
        object.Set("0", Num(1));
        EXPECT_TRUE(array.Get("0").IsNull());
        EXPECT_TRUE(object.At(0).IsNull());
        EXPECT_TRUE(object.Get("missing").IsNull());
        EXPECT_TRUE(array.At(-1).IsNull());
        EXPECT_TRUE(array.At(1).IsNull());
        EXPECT_EQ(array.At(0).AsNumber(0), 1);
    }

    TEST(Json, KindsAndAccessorDefaults)
    {
        // On a value of another kind the accessors return the caller's fallback, so null reads as
        // whichever bool was passed in.
        Value null;
        EXPECT_EQ(null.Kind(), Kind::Null);
        EXPECT_TRUE(null.IsNull());
        EXPECT_FALSE(null.AsBool(false));
        EXPECT_TRUE(null.AsBool(true));
        EXPECT_EQ(null.AsNumber(4.5), 4.5);
        EXPECT_EQ(null.AsInteger(-9), -9);
        EXPECT_TRUE(null.AsString().IsEmpty());
        EXPECT_EQ(null.AsString().GetAllocator(), core::DefaultAllocator());
        EXPECT_EQ(null.Size(), 0u);

        EXPECT_TRUE(Value::FromBool(false).IsBool());
        EXPECT_TRUE(Num(0).IsNumber());
        EXPECT_TRUE(Value::FromString("s").IsString());
        EXPECT_EQ(Value::FromString("s").AsString(), "s");
        EXPECT_EQ(Value::FromString("s").AsNumber(2), 2);
        EXPECT_TRUE(Value(Kind::Array).IsArray());
        EXPECT_TRUE(Value(Kind::Object).IsObject());
    }

    TEST(Json, AsIntegerTruncatesAndDefinesOutOfRange)
    {
        struct Case
        {
            f64 number;
            i64 expected;
        };
        // Fractions are cut toward zero and values outside the i64 range are clamped to its ends,
        // because a plain cast is undefined there. NaN gives 0, not the fallback. The literal
        // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already
        // 9007199254740992 before the call.
        const Case cases[] = {
            {1.9, 1},
            {-1.9, -1},
            {0.0, 0},
            {-0.0, 0},
            {9007199254740993.0, 9007199254740992},
            {9223372036854774784.0, 9223372036854774784},   // largest double below 2^63
            {-9223372036854775808.0, INT64_MIN},            // -2^63 is in range
            {9223372036854775808.0, INT64_MAX},             // 2^63 is not
            {1e300, INT64_MAX},
            {-1e300, INT64_MIN},
            {std::numeric_limits<f64>::infinity(), INT64_MAX},
            {-std::numeric_limits<f64>::infinity(), INT64_MIN},
            {std::numeric_limits<f64>::quiet_NaN(), 0},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Num(c.number).AsInteger(-1), c.expected) << c.number;
    }

    TEST(Json, CopiesAreDeepAndMovesEmptyTheSource)
    {
        Value original = MakeDocument();
        Value copy = original;
        // If the copy shared its children with the original, this change would show up in both.
        copy.Set("name", Value::FromString("changed"));
        EXPECT_EQ(original.Get("name").AsString(), "probe");
        EXPECT_EQ(Str(copy.ToString(false)).find("changed") != std::string::npos, true);

        std::string before = Str(original.ToString(false));
        Value moved = std::move(original);
        EXPECT_EQ(Str(moved.ToString(false)), before);
        // A moved-from value is a usable null, which is a promise of this class and not of C++
        // moves in general.
        EXPECT_EQ(original.Size(), 0u);
        EXPECT_TRUE(original.IsNull());
        EXPECT_EQ(Str(original.ToString(false)), "null");

        // The same promise holds for move assignment of a scalar: its number must not remain
        // readable in the source.
        Value number = Num(3);
        Value taken;
        taken = std::move(number);
        EXPECT_EQ(taken.AsNumber(0), 3);
        EXPECT_TRUE(number.IsNull());
        EXPECT_EQ(number.AsNumber(-1), -1);

        Value assigned;
        assigned = moved;
        EXPECT_EQ(Str(assigned.ToString(false)), before);
    }
} // namespace

#include <cstring>
#include <random>

namespace
{
    const f64 kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

    std::string Formatted(f64 value)
    {
        // FormatDouble returns the length of the text, which bounds the string, so the buffer
        // needs no terminator.
        char buffer[48];
        return std::string(buffer, core::FormatDouble(buffer, sizeof(buffer), value));
    }

    // ASSERT_EQ leaves this helper but not the calling test, so the loops go on after a mismatch.
    // Hexfloat prints the exact value, so a failing number can be reproduced.
    void ExpectSameAsFormatter(f64 value)
    {
        WideString output;
        core::json::AppendNumberText(output, value);
        ASSERT_EQ(Str(output), Formatted(value)) << std::hexfloat << value;
    }

    // The writer's number text must be byte for byte the formatter's shortest text.
    TEST(Json, NumberTextMatchesTheFormatter)
    {
        // Picked for the edges: the smallest subnormal, the smallest normal and the largest
        // double, sums such as 0.1 + 0.2 that need 17 digits, and integers around 2^53, where
        // doubles stop holding each whole number.
        const f64 fixed[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.2, 0.3, 0.1 + 0.2, 1e-4, 1e-3, 1e-5, 1e-7, 1e5, 1e4,
                             1e15, 1e16, 1e21, 1e22, 1e23, 123456789012345.0, 1234.5678, 9007199254740991.0,
                             9007199254740992.0, 9007199254740993.0, 1125899906842623.5, 1125899906842624.5,
                             4503599627370495.5, 0.30000000000000004, 2.2250738585072014e-308, 5e-324,
                             1.7976931348623157e308, 123e-20, 0.000123, 100.25, 1e-17, 3.0517578125e-05};
        for (f64 value : fixed)
        {
            ExpectSameAsFormatter(value);
            ExpectSameAsFormatter(-value);
        }

        // The fixed seed gives the same numbers on each run, so a failure can be repeated.
        std::mt19937_64 random(12345);
        for (int i = 0; i < 200000; ++i)
        {
            u64 bits = random();
            f64 value;
            switch (i % 5)
            {
            case 0: // any bit pattern that is a finite double
                std::memcpy(&value, &bits, sizeof(value));
                // About one pattern in 2048 is an infinity or NaN. The continue belongs to the for
                // loop, so the round ends without a comparison.
                if (!std::isfinite(value))
                    continue;
                break;
            case 1: // integers of every size up to 2^64
                // The shift is 0 to 63, which keeps it below the width of u64, where shifting is
                // defined.
                value = static_cast<f64>(bits >> (bits % 64));
                break;
            case 2: // decimals with 0 to 17 places
            {
                // The remainder is taken before the shift, so digits is below 10^18 and then loses
                // 0 to 59 bits. With digits 12345 and bits % 18 equal to 2, the value is 12345 /
                // 100 = 123.45.
                u64 digits = (bits >> 8) % 1000000000000000000ull >> ((bits >> 3) % 60);
                value = static_cast<f64>(digits) / kPowers[bits % 18];
                break;
            }
            case 3: // dyadic fractions
                // A 24-bit integer divided by a power of two up to 2^39 is exact in a double, for
                // example 3 / 8 = 0.375.
                value = static_cast<f64>(bits >> 40) / static_cast<f64>(1ull << (bits % 40));
                break;
            default: // a short decimal scaled by a power of ten in the double range
                // bits >> 50 is at most 16383, so the exponent runs from -30 to 29. The text
                // "1234e-5" gives 0.01234.
                value = std::stod(std::to_string(bits % 100000) + "e" + std::to_string(static_cast<int>(bits >> 50) % 60 - 30));
                break;
            }
            ExpectSameAsFormatter(value);
            ExpectSameAsFormatter(-value);
        }
    }
} // namespace

#include "TestSupport.h"

namespace
{
    // A random tree of every kind, with control bytes, quotes and long texts in strings and keys.
    Value RandomValue(std::mt19937_64& random, int depth)
    {
        u64 bits = random();
        // From depth 4 on, just the four scalar kinds can be drawn, which is what ends the
        // recursion.
        int kind = depth >= 4 ? static_cast<int>(bits % 4) : static_cast<int>(bits % 6);
        switch (kind)
        {
        case 0:
            return Value();
        case 1:
            return Value::FromBool((bits >> 8) & 1);
        case 2:
        {
            f64 value;
            u64 more = random();
            std::memcpy(&value, &more, sizeof(value));
            // A third of the numbers become eighths from -125000 to 124999.875. The others stay
            // raw bit patterns, which may be NaN or infinite and are then written as null.
            if ((bits >> 8) % 3 == 0)
                value = static_cast<f64>(static_cast<i64>(more % 2000000) - 1000000) / 8.0;
            return Num(value);
        }
        case 3:
        {
            // About one text in 40 is 5000 to 7999 bytes long; the others have 0 to 29 bytes.
            std::string text((bits >> 8) % 40 == 0 ? 5000 + (bits >> 16) % 3000 : (bits >> 16) % 30, ' ');
            for (char& c : text)
                c = static_cast<char>(random() % 256);
            return Value::FromString(WideString(core::StringView(text.data(), text.size())));
        }
        default:
        {
            Value container(kind == 4 ? Kind::Array : Kind::Object);
            int count = static_cast<int>((bits >> 8) % (depth == 0 ? 400 : 12));
            for (int i = 0; i < count; ++i)
            {
                // The index keeps the keys distinct, since a repeated key would replace an entry.
                // C++ leaves open which argument of Set draws from random first, so the tree can
                // differ between compilers; compare its dumps with each other, not with a fixed
                // text.
                if (kind == 4)
                    container.Push(RandomValue(random, depth + 1));
                else
                    container.Set(WideString::Format("k\t{}\"{}", i, random() % 100), RandomValue(random, depth + 1));
            }
            return container;
        }
        }
    }

    // The text as written into a string that already has room for it, so it never grows.
    WideString DumpWithRoom(const Value& value, const char* prefix, bool pretty, int level)
    {
        WideString output(prefix);
        // The reserved room has to exceed the largest dump made through this helper, or the string
        // would grow after all.
        output.Reserve(64 * 1024 * 1024);
        value.Dump(output, pretty, level);
        return output;
    }

    // Fails the one request with the given number (counting from 0).
    class FailOneAllocator final : public core::Allocator
    {
    public:
        explicit FailOneAllocator(int failing) : m_failing(failing) {}
        void* Allocate(usize size, usize alignment) override
        {
            // The count goes on after the failure, so later requests succeed.
            if (m_count++ == m_failing)
            {
                m_failed = true;
                return nullptr;
            }
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        // Stays false when fewer requests were made than the failing number, so a test can tell
        // whether a failure really took place.
        bool Failed() const { return m_failed; }

    private:
        bool m_failed = false;
        int m_failing;
        int m_count = 0;
    };

    // A large output written into a fresh or small string grows differently from one written into
    // a string with room; the text must be the same byte for byte.
    TEST(Json, LargeOutputIsTheSameHowEverTheStringGrows)
    {
        Value golden(Kind::Array);
        for (int i = 0; i < 3000; ++i)
            golden.Push(MakeDocument());
        std::mt19937_64 random(2024);
        Value randomTree(Kind::Array);
        while (randomTree.ToString(false).Size() < 600 * 1024)
            randomTree.Push(RandomValue(random, 0));

        for (bool pretty : {false, true})
        {
            SCOPED_TRACE(pretty);
            // The expected text is put together from one document, without the large write being
            // tested. Inside the array each document sits one level deeper, so two blanks go after
            // each of its line breaks.
            std::string one = Str(MakeDocument().ToString(pretty));
            std::string expected = pretty ? "[\n  " : "[";
            // Stepping by 3 passes the line break and its two new blanks, so the same break is not
            // found again. The compact text has no breaks and stays as it is.
            for (usize at = 0; (at = one.find('\n', at)) != std::string::npos; at += 3)
                one.replace(at, 1, "\n  ");
            for (int i = 0; i < 3000; ++i)
                expected += (i == 0 ? "" : pretty ? ",\n  " : ",") + one;
            expected += pretty ? "\n]" : "]";
            ASSERT_GT(expected.size(), 256u * 1024u);
            EXPECT_EQ(Str(golden.ToString(pretty)), expected);
            EXPECT_EQ(Str(DumpWithRoom(golden, "", pretty, 0)), expected);

            for (const Value* value : {&golden, &randomTree})
            {
                // The reference begins with the three characters of the prefix, which substr(3)
                // drops below for the string that starts empty.
                std::string reference = Str(DumpWithRoom(*value, "x: ", pretty, 3));
                WideString fresh = value->ToString(pretty);
                EXPECT_EQ("x: " + Str(fresh), Str(DumpWithRoom(*value, "x: ", pretty, 0)));
                WideString appended("x: ");
                value->Dump(appended, pretty, 3);
                EXPECT_EQ(Str(appended), reference);
                // Written aside and moved in at once: the string holds exactly the text.
                EXPECT_EQ(appended.Capacity(), appended.Size());

                // One live block after the dump means that working blocks were released and the
                // string alone still holds memory. Once the inner scope ends, that block must be
                // gone too.
                coretest::CountingAllocator counting;
                {
                    WideString counted(&counting);
                    value->Dump(counted, pretty, 3);
                    EXPECT_EQ(Str(counted), reference.substr(3));
                    EXPECT_EQ(counting.live, 1);
                }
                EXPECT_EQ(counting.live, 0);
            }
        }
    }

    // When a block to hold the text aside cannot be had, the output grows as usual instead.
    TEST(Json, LargeOutputSurvivesAFailedAllocation)
    {
        Value golden(Kind::Array);
        for (int i = 0; i < 3000; ++i)
            golden.Push(MakeDocument());
        std::string reference = Str(DumpWithRoom(golden, "", true, 0));
        // Counts the runs that lost a request and still wrote the whole text.
        int completed = 0;
        // Each run fails a different request, so the failure moves through the growth of the
        // output step by step.
        for (int failing = 0; failing < 40; ++failing)
        {
            coretest::RecordingHook hook;
            // Declared before output so that it outlives the string, whose memory is freed through
            // it.
            FailOneAllocator allocator(failing);
            WideString output(&allocator);
            golden.Dump(output, true, 0);
            // No report means that the writer coped with the failure or never reached it, and the
            // text must be complete. Otherwise the one accepted report is that of WideString, and
            // the text is not compared.
            if (hook.Records().empty())
            {
                EXPECT_EQ(Str(output), reference) << failing;
                if (allocator.Failed())
                    ++completed;
            }
            else
            {
                EXPECT_TRUE(hook.SawOnly("newData != nullptr", "WideString allocation failed")) << failing;
            }
        }
        // Without this check the test would pass even if each failed request ended in a report.
        EXPECT_GT(completed, 0);
    }
} // namespace
