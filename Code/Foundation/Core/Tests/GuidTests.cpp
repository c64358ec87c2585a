/*
 * Checks Guid's text form, parsing, random creation, formatting and hashing. A guid is two 64-bit
 * halves, high and low, written as 36 characters with high first. The random cases use small
 * generators with fixed starting values, so each run sees the same guids.
 */
#include "Core/Containers/HashMap.h"
#include "Core/Math/Guid.h"
#include "Core/Text/Format.h"

#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

using namespace core;

// Allows guids to be copied as plain bytes.
static_assert(std::is_trivially_copyable_v<Guid>);

namespace
{
    // Plays back fixed 32-bit draws.
    struct ScriptedGenerator
    {
        const u32* values;
        usize count;
        usize next = 0;
        u32 Next() { return values[next++ % count]; }
    };

    // A small xorshift stream for many different draws.
    struct XorShift
    {
        // The state must start nonzero, because shifts and exclusive ors would keep a zero at zero
        // forever.
        u32 state = 2463534242u;
        u32 Next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        }
    };
} // namespace

TEST(Guids, ToStringWritesLowerCaseTextForm)
{
    // 36 characters and the terminating zero.
    char text[37];
    // Filling with a visible character makes a missing terminator fail the comparison.
    std::memset(text, 'x', sizeof(text));
    Guid::ToString(Guid(0x0123456789abcdefull, 0xfedcba9876543210ull), text);
    EXPECT_STREQ(text, "01234567-89ab-cdef-fedc-ba9876543210");
    Guid::ToString(Guid(), text);
    EXPECT_STREQ(text, "00000000-0000-0000-0000-000000000000");
    Guid::ToString(Guid(~0ull, ~0ull), text);
    EXPECT_STREQ(text, "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Guids, ParseRoundTrip)
{
    Guid g;
    // Upper and lower case digits are both accepted; writing the guid again gives lower case.
    ASSERT_TRUE(Guid::Parse("01234567-89AB-cdef-FEDC-ba9876543210", g));
    EXPECT_EQ(g.high, 0x0123456789abcdefull);
    EXPECT_EQ(g.low, 0xfedcba9876543210ull);
    char text[37];
    Guid::ToString(g, text);
    EXPECT_STREQ(text, "01234567-89ab-cdef-fedc-ba9876543210");

    XorShift random;
    for (int i = 0; i < 200; ++i)
    {
        Guid original = Guid::NewRandom(random);
        Guid::ToString(original, text);
        Guid parsed;
        ASSERT_TRUE(Guid::Parse(text, parsed)) << text;
        EXPECT_EQ(parsed, original);
    }
}

TEST(Guids, ParseRejectsBadTextAndLeavesOutputAlone)
{
    const char* bad[] = {
        "0123456789ABcdefFEDCba9876543210",       // no dashes
        "{01234567-89AB-cdef-FEDC-ba9876543210}", // braces
        "0123456-789AB-cdef-FEDC-ba9876543210",   // dash moved one place left
        "012345678-9AB-cdef-FEDC-ba9876543210",   // dash moved one place right
        "01234567-89AB-cdef-FEDC-ba987654321g",   // not a hex digit
        "01234567-89AB-cdef-FEDC-ba987654321",    // too short
        "01234567-89AB-cdef-FEDC-ba98765432100",  // too long
        "01234567+89AB-cdef-FEDC-ba9876543210",   // wrong separator
        "01234567-89AB-cdef-FEDC- a9876543210",   // blank
        "",
    };
    for (const char* text : bad)
    {
        // Arbitrary nonzero halves, so a parser that writes or clears its output before failing is
        // noticed.
        Guid g(7, 9);
        EXPECT_FALSE(Guid::Parse(text, g)) << text;
        EXPECT_EQ(g.high, 7u) << text;
        EXPECT_EQ(g.low, 9u) << text;
    }
    // An embedded zero byte is not a digit.
    Guid g(7, 9);
    // The explicit length matters: the text has the right 36 characters and only the last is
    // wrong. Without it the view would stop at the zero byte and merely test short text again.
    EXPECT_FALSE(Guid::Parse(StringView("01234567-89ab-cdef-fedc-ba987654321\0", 36), g));
    EXPECT_EQ(g, Guid(7, 9));
}

TEST(Guids, NilAndEquality)
{
    EXPECT_TRUE(Guid().IsNil());
    EXPECT_FALSE(Guid(0, 1).IsNil());
    EXPECT_FALSE(Guid(1, 0).IsNil());
    EXPECT_TRUE(Guid::Equals(Guid(1, 2), Guid(1, 2)));
    // The same halves in swapped order are a different guid.
    EXPECT_FALSE(Guid::Equals(Guid(1, 2), Guid(2, 1)));
}

TEST(Guids, NewRandomSetsVersionAndVariant)
{
    const u32 draws[] = {0x11223344u, 0x5566F788u, 0x99AABBCCu, 0xDDEEFF00u};
    ScriptedGenerator scripted{draws, 4};
    Guid g = Guid::NewRandom(scripted);
    // One guid takes exactly four 32-bit draws, the first filling the upper half of high.
    EXPECT_EQ(scripted.next, 4u);
    // Only the top digit of the last 16 bits changes: 0xF788 becomes 0x4788.
    EXPECT_EQ(g.high, (0x112233445566F788ull & ~0xB000ull) | 0x4000ull);
    // The top two bits are forced to 10. The leading byte 0x99 already has them, so low keeps the
    // drawn value.
    EXPECT_EQ(g.low, (0x99AABBCCDDEEFF00ull & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull);

    XorShift random;
    char text[37];
    for (int i = 0; i < 500; ++i)
    {
        Guid::ToString(Guid::NewRandom(random), text);
        // Index 14 is the first digit of the third group, the version, and index 19 the first of
        // the fourth, where top bits of 10 leave only 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::strchr("89ab", text[19]), nullptr) << text;
    }
}

TEST(Guids, FormatsThroughTheFormatter)
{
    Guid g(0x0123456789abcdefull, 0xfedcba9876543210ull);
    EXPECT_EQ(WideString::Format("id {}!", g), "id 01234567-89ab-cdef-fedc-ba9876543210!");
    FormatBuffer buffer;
    buffer.AppendFormat("{}", Guid());
    EXPECT_EQ(buffer.View(), StringView("00000000-0000-0000-0000-000000000000"));
}

TEST(Guids, HashMapKeysHashTheBytesWithFnv1a)
{
    Guid g(0x0123456789abcdefull, 0xfedcba9876543210ull);
    // High comes before low, each with its least significant byte first, so the hash follows this
    // byte order and not the order of the text.
    const unsigned char bytes[16] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,
                                     0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    EXPECT_EQ(Hasher<Guid>::Hash(g), HashFnv1a(reinterpret_cast<const char*>(bytes), 16));
    EXPECT_EQ(Hasher<Guid>::Hash(Guid()), HashFnv1a("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));

    HashMap<Guid, int> map;
    XorShift random;
    Guid keys[100];
    for (int i = 0; i < 100; ++i)
    {
        keys[i] = Guid::NewRandom(random);
        ASSERT_NE(map.Insert(keys[i], i), nullptr);
    }
    // Lookups start only after all insertions, so they also cover entries moved as the table grew.
    for (int i = 0; i < 100; ++i)
    {
        const int* value = map.Find(keys[i]);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i);
    }
    // A random guid carries version 4 in high, so a high of 1 cannot match any inserted key.
    EXPECT_EQ(map.Find(Guid(1, 1)), nullptr);
}
