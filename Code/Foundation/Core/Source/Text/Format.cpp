#include "Core/Text/Format.h"

#include "Text/DoubleText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace core
{
    void FormatBuffer::EnsureCapacity(usize n)
    {
        usize needed = n + 1;
        if (m_capacity >= needed)
            return;
        usize newCapacity = m_capacity == 0 ? 64 : m_capacity * 2;
        if (newCapacity < needed)
            newCapacity = needed;
        auto* newData = static_cast<char*>(m_allocator->Allocate(newCapacity, 1));
        if (!CORE_CHECK_MSG(newData != nullptr, "FormatBuffer allocation failed"))
            return;
        if (m_data != nullptr)
        {
            std::memcpy(newData, m_data, m_size + 1);
            m_allocator->Free(m_data);
        }
        else
        {
            newData[0] = '\0';
        }
        m_data = newData;
        m_capacity = newCapacity;
    }

    namespace
    {
        // Copies text into the caller's buffer when it fits whole; 0 otherwise.
        usize CopyOut(char* buffer, usize size, const char* text, usize length)
        {
            if (buffer == nullptr || length > size)
                return 0;
            std::memcpy(buffer, text, length);
            return length;
        }

        // The fewest significant digits that read back to the value, in fixed notation or in
        // exponent notation (sign and at least two exponent digits), whichever is shorter, fixed
        // on a tie. The digits come from the shortest exponent form: the plain shortest form would
        // write a large whole number with all of its exact digits (2^60 as 1152921504606846976
        // where 1152921504606847000 reads back the same).
        template <class T>
        usize ShortestText(char* buffer, usize size, T value)
        {
            char scientific[48];
            std::to_chars_result result =
                std::to_chars(scientific, scientific + sizeof(scientific), value, std::chars_format::scientific);
            if (result.ec != std::errc())
                return 0;
            usize scientificLength = static_cast<usize>(result.ptr - scientific);
            const char* exponentMark = static_cast<const char*>(std::memchr(scientific, 'e', scientificLength));
            if (exponentMark == nullptr) // inf, nan
                return CopyOut(buffer, size, scientific, scientificLength);

            // Split into sign, significant digits and the decimal exponent of the first digit.
            const char* p = scientific;
            bool negative = *p == '-';
            if (negative)
                ++p;
            char digits[24];
            usize digitCount = 0;
            for (; p < exponentMark; ++p)
            {
                if (*p != '.' && digitCount < sizeof(digits))
                    digits[digitCount++] = *p;
            }
            int exponent = 0;
            std::from_chars(exponentMark[1] == '+' ? exponentMark + 2 : exponentMark + 1, result.ptr, exponent);

            // The fixed form, built beside the exponent form.
            char fixed[400];
            usize length = 0;
            if (negative)
                fixed[length++] = '-';
            if (exponent < 0)
            {
                fixed[length++] = '0';
                fixed[length++] = '.';
                for (int i = -1; i > exponent; --i)
                    fixed[length++] = '0';
                for (usize i = 0; i < digitCount; ++i)
                    fixed[length++] = digits[i];
            }
            else
            {
                usize whole = static_cast<usize>(exponent) + 1;
                for (usize i = 0; i < whole; ++i)
                    fixed[length++] = i < digitCount ? digits[i] : '0';
                if (digitCount > whole)
                {
                    fixed[length++] = '.';
                    for (usize i = whole; i < digitCount; ++i)
                        fixed[length++] = digits[i];
                }
            }
            if (length <= scientificLength)
                return CopyOut(buffer, size, fixed, length);
            return CopyOut(buffer, size, scientific, scientificLength);
        }

        constexpr f64 kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                        1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

        // Writes digits × 10^exponent (digits without trailing zeros unless 0) the way the
        // shortest formatter lays it out: fixed or scientific, whichever is shorter, fixed on a tie.
        usize LayOutDecimal(char* out, bool negative, u64 digits, int exponent)
        {
            char text[24];
            char* end = text + sizeof(text);
            char* first = format::WriteUnsigned(end, digits);
            int count = static_cast<int>(end - first);
            int scientificExponent = exponent + count - 1;
            int magnitude = scientificExponent < 0 ? -scientificExponent : scientificExponent;
            int exponentDigits = magnitude >= 100 ? 3 : 2;
            int scientificLength = count + (count > 1 ? 1 : 0) + 2 + exponentDigits;
            int fixedLength;
            if (exponent >= 0)
                fixedLength = count + exponent;
            else if (scientificExponent >= 0)
                fixedLength = count + 1;
            else
                fixedLength = 2 + (-scientificExponent - 1) + count;

            char* p = out;
            if (negative)
                *p++ = '-';
            if (fixedLength <= scientificLength)
            {
                if (exponent >= 0)
                {
                    std::memcpy(p, first, static_cast<usize>(count));
                    p += count;
                    for (int i = 0; i < exponent; ++i)
                        *p++ = '0';
                }
                else if (scientificExponent >= 0)
                {
                    int whole = scientificExponent + 1;
                    std::memcpy(p, first, static_cast<usize>(whole));
                    p += whole;
                    *p++ = '.';
                    std::memcpy(p, first + whole, static_cast<usize>(count - whole));
                    p += count - whole;
                }
                else
                {
                    *p++ = '0';
                    *p++ = '.';
                    for (int i = 0; i < -scientificExponent - 1; ++i)
                        *p++ = '0';
                    std::memcpy(p, first, static_cast<usize>(count));
                    p += count;
                }
            }
            else
            {
                *p++ = first[0];
                if (count > 1)
                {
                    *p++ = '.';
                    std::memcpy(p, first + 1, static_cast<usize>(count - 1));
                    p += count - 1;
                }
                *p++ = 'e';
                *p++ = scientificExponent < 0 ? '-' : '+';
                if (magnitude >= 100)
                    *p++ = static_cast<char>('0' + magnitude / 100);
                *p++ = static_cast<char>('0' + magnitude / 10 % 10);
                *p++ = static_cast<char>('0' + magnitude % 10);
            }
            return static_cast<usize>(p - out);
        }

        // The shortest text of integers below 2^53 and of decimals with a few digits (the common
        // numbers of a document), identical to the general path; 0 when the value is not one.
        //
        // A decimal n / 10^k reads back as the value exactly when the correctly rounded quotient
        // equals it. While |value × 10^k| < 2^50 the round-trip interval is narrower than half a
        // unit at that scale and the product is off by less than 1/8, so the nearest integer is
        // the only candidate: the first k that passes gives the fewest digits, as the formatter does.
        usize ShortDecimalText(char* out, f64 value)
        {
            constexpr f64 kTwoTo50 = 1125899906842624.0;
            constexpr f64 kTwoTo53 = 9007199254740992.0;
            bool negative = std::signbit(value);
            f64 magnitude = negative ? -value : value;
            if (!(magnitude < kTwoTo53))
                return 0;
            if (magnitude == 0.0)
                return LayOutDecimal(out, negative, 0, 0);
            u64 whole = static_cast<u64>(magnitude);
            if (static_cast<f64>(whole) == magnitude)
            {
                int exponent = 0;
                while (whole % 10 == 0)
                {
                    whole /= 10;
                    ++exponent;
                }
                return LayOutDecimal(out, negative, whole, exponent);
            }
            for (int k = 1; k < static_cast<int>(sizeof(kPowersOfTen) / sizeof(kPowersOfTen[0])); ++k)
            {
                f64 scaled = magnitude * kPowersOfTen[k];
                if (!(scaled < kTwoTo50))
                    return 0;
                u64 candidate = static_cast<u64>(scaled);
                if (scaled - static_cast<f64>(candidate) >= 0.5)
                    ++candidate;
                if (static_cast<f64>(candidate) / kPowersOfTen[k] == magnitude)
                    return LayOutDecimal(out, negative, candidate, -k);
            }
            return 0;
        }
    } // namespace

    usize FormatFloat(char* buffer, usize size, f32 value)
    {
        return ShortestText(buffer, size, value);
    }

    usize FormatDouble(char* buffer, usize size, f64 value)
    {
        // The common numbers of a document take the quick path; its longest text is 25 characters,
        // and it writes nothing when it declines the value.
        constexpr usize kQuickRoom = 32;
        if (buffer != nullptr && size >= kQuickRoom)
        {
            usize length = ShortDecimalText(buffer, value);
            return length != 0 ? length : ShortestText(buffer, size, value);
        }
        char quick[kQuickRoom];
        usize length = ShortDecimalText(quick, value);
        if (length != 0)
            return CopyOut(buffer, size, quick, length);
        return ShortestText(buffer, size, value);
    }

    usize GeneralDoubleText(char* buffer, usize size, f64 value)
    {
        return ShortestText(buffer, size, value);
    }

    usize FormatFixed(char* buffer, usize size, f64 value, i32 decimals)
    {
        if (decimals < 0)
            decimals = 0;
        std::to_chars_result result = std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, decimals);
        if (result.ec != std::errc())
            return 0;
        return static_cast<usize>(result.ptr - buffer);
    }

    WideString FormatByteSize(u64 bytes)
    {
        // Tenths of a mebibyte, rounded: (bytes * 10 + 2^19) / 2^20, split so that no step wraps.
        u64 tenths = bytes / 1048576 * 10 + ((bytes % 1048576) * 10 + 524288) / 1048576;
        if (tenths >= 10)
            return WideString::Format("{}.{} MB", tenths / 10, tenths % 10);
        u64 kib = (bytes + 512) / 1024;
        return WideString::Format("{} KB", kib <= 1 ? u64{1} : kib);
    }
} // namespace core
