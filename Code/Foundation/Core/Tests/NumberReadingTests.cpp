// The C-locale number readers every text format shares.
#include "Core/Text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // The output starts at 7 so that a failed read which still writes something, even 0, is
    // caught. Readers take a begin and an end pointer.
    template <class T, class Read>
    void ExpectRead(Read read, const char* text, bool ok, T expected)
    {
        T out = T(7);
        EXPECT_EQ(read(text, text + std::strlen(text), out), ok) << text;
        if (ok)
            EXPECT_EQ(out, expected) << text;
        else
            EXPECT_EQ(out, T(7)) << text;
    }
} // namespace

TEST(NumberReading, IntegersAsStrtollAndStrtoull)
{
    constexpr i64 kMax = std::numeric_limits<i64>::max();
    constexpr i64 kMin = std::numeric_limits<i64>::min();
    struct Case
    {
        const char* text;
        bool ok;
        i64 signedValue;
        u64 unsignedValue;
    };
    // Overflow succeeds and saturates: 2^63 becomes kMax when signed but fits unsigned. A minus
    // sign wraps an unsigned value, so -5 gives 2^64 - 5. Only base ten is read, and reading stops
    // at the first other character: 0x10 yields 0.
    const Case cases[] = {
        {"42", true, 42, 42},
        {" \t\n+17xyz", true, 17, 17},
        {"-5", true, -5, 0 - u64{5}},
        {"9223372036854775808", true, kMax, 9223372036854775808ull},
        {"-9223372036854775808", true, kMin, 9223372036854775808ull},
        {"99999999999999999999", true, kMax, std::numeric_limits<u64>::max()},
        {"-99999999999999999999", true, kMin, std::numeric_limits<u64>::max()},
        {"", false, 0, 0},
        {"+-3", false, 0, 0},
        {"x1", false, 0, 0},
        {"0x10", true, 0, 0},
    };
    for (const Case& c : cases)
    {
        ExpectRead<i64>(&core::ReadInt64, c.text, c.ok, c.signedValue);
        ExpectRead<u64>(&core::ReadUInt64, c.text, c.ok, c.unsignedValue);
    }
}

TEST(NumberReading, FloatsAsStrtod)
{
    constexpr f64 kInf = std::numeric_limits<f64>::infinity();
    struct Case
    {
        const char* text;
        bool ok;
        f64 value;
    };
    // A hex prefix without digits still reads its zero. Overflow gives infinity and underflow
    // gives 0, both as successes; only text without a number fails.
    const Case cases[] = {
        {"1.5", true, 1.5},       {"  -2.25e2 rest", true, -225.0}, {"0x1.8p1", true, 3.0},
        {"0x", true, 0.0},        {"-0xg", true, -0.0},            {"1e999", true, kInf},
        {"-1e999", true, -kInf},  {"1e-999", true, 0.0},           {"inf", true, kInf},
        {"0x1p99999", true, kInf}, {".", false, 0.0},               {"--1", false, 0.0},
        {"", false, 0.0},          {"e5", false, 0.0},
    };
    for (const Case& c : cases)
        ExpectRead<f64>(&core::ReadDouble, c.text, c.ok, c.value);

    // 1e39 fits a double but exceeds the float maximum of about 3.4e38, so it becomes infinity and
    // still succeeds.
    f32 narrow = 0;
    const char* big = "1e39";
    ASSERT_TRUE(core::ReadFloat(big, big + 4, narrow));
    EXPECT_TRUE(std::isinf(narrow));
    // NaN never equals itself, so ExpectRead could not check it.
    f64 nan = 0;
    const char* text = "nan";
    ASSERT_TRUE(core::ReadDouble(text, text + 3, nan));
    EXPECT_TRUE(std::isnan(nan));
}
