// FormatDouble's quick path for short decimals must give the general path's bytes.
#include "Core/Text/NumberText.h"
#include "Text/DoubleText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace
{
    // The formatter returns a length, which bounds the string; no terminator is relied on. A
    // mismatch prints the value in hexadecimal, which identifies the exact double.
    void ExpectSameAsGeneralPath(f64 value)
    {
        char quick[48];
        char general[48];
        std::string quickText(quick, core::FormatDouble(quick, sizeof(quick), value));
        std::string generalText(general, core::GeneralDoubleText(general, sizeof(general), value));
        ASSERT_EQ(quickText, generalText) << std::hexfloat << value;
    }
} // namespace

TEST(DoubleText, QuickPathMatchesTheGeneralPath)
{
    const f64 edges[] = {0.0,  1.0,  0.5,  0.1,  0.3,  1e-4, 1e-5, 1e15, 1e16, 1e17, 9007199254740991.0, 9007199254740992.0,
                         1125899906842623.5, 1125899906842624.5, 4503599627370495.5, 123e-20, 1e-17, 100.25};
    // Multiplying by -1 also turns the first edge into negative zero.
    for (f64 sign : {1.0, -1.0})
    {
        for (f64 value : edges)
            ExpectSameAsGeneralPath(sign * value);
    }

    // Whole numbers and decimals of every length and scale the quick path takes or declines.
    std::mt19937_64 random(777);
    for (int i = 0; i < 100000; ++i)
    {
        u64 bits = random();
        // At most 53 bits remain, so the conversion to f64 is exact, and the extra shift of 0 to
        // 52 varies the number of digits. A mantissa of 12345 with 3 places becomes 12.345.
        u64 mantissa = bits >> (11 + bits % 53);
        int places = static_cast<int>((bits >> 6) % 19);
        f64 value = static_cast<f64>(mantissa) / std::pow(10.0, places);
        ExpectSameAsGeneralPath(value);
        ExpectSameAsGeneralPath(static_cast<f64>(mantissa));
    }
}

TEST(DoubleText, QuickPathRespectsTheBufferSize)
{
    char buffer[4];
    // "0.125" needs five characters and gives 0 instead of a cut-off text, while "2.5" fits.
    EXPECT_EQ(core::FormatDouble(buffer, sizeof(buffer), 0.125), 0u);
    EXPECT_EQ(core::FormatDouble(buffer, sizeof(buffer), 2.5), 3u);
    EXPECT_EQ(std::string(buffer, 3), "2.5");
    EXPECT_EQ(core::FormatDouble(nullptr, 0, 1.0), 0u);
}
