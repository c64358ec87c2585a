/*
 * Converts a 128-bit identifier, held as two 64-bit words, to and from text of 32 hex digits in
 * groups of 8-4-4-4-12. Both directions go from the most significant digit of high to the least
 * significant of low, so ToString output parses back to the same value.
 */
#include "Core/Math/Guid.h"

#include "Core/Text/Format.h"
#include "Core/Text/String.h"

namespace core
{
    namespace
    {
        constexpr char kHexDigits[] = "0123456789abcdef";


        constexpr bool IsDashPosition(usize i) { return i == 8 || i == 13 || i == 18 || i == 23; }
    } // namespace

    // The buffer needs room for 36 characters and the terminator.
    void Guid::ToString(const Guid& guid, char* buffer)
    {
        char* out = buffer;
        for (int byteIndex = 0; byteIndex < 16; ++byteIndex)
        {
            if (byteIndex == 4 || byteIndex == 6 || byteIndex == 8 || byteIndex == 10)
                *out++ = '-';
            u64 word = byteIndex < 8 ? guid.high : guid.low;
            // Most significant byte first: byte 5 is shifted down by (7 - 5) * 8 = 16 bits.
            int shift = (7 - (byteIndex & 7)) * 8;
            u8 byte = static_cast<u8>(word >> shift);
            *out++ = kHexDigits[byte >> 4];
            *out++ = kHexDigits[byte & 0xF];
        }
        *out = '\0';
    }

    bool Guid::Parse(StringView text, Guid& out)
    {
        if (text.Size() != kTextLength)
            return false;
        const char* data = text.Data();
        u64 words[2] = {0, 0};
        usize digit = 0;
        for (usize i = 0; i < kTextLength; ++i)
        {
            if (IsDashPosition(i))
            {
                if (data[i] != '-')
                    return false;
                continue;
            }
            int value = HexDigitValue(data[i]);
            if (value < 0)
                return false;
            // Digits 0 to 15 fill the high word and 16 to 31 the low one. out is written only
            // after the whole text has passed.
            u64& word = words[digit / 16];
            word = (word << 4) | static_cast<u64>(value);
            ++digit;
        }
        out.high = words[0];
        out.low = words[1];
        return true;
    }

    void AppendFormatArgument(FormatWriter& writer, const Guid& guid)
    {
        char text[Guid::kTextLength + 1];
        Guid::ToString(guid, text);
        writer.Write(text, Guid::kTextLength);
    }
} // namespace core
