#include "Core/Text/Format.h"

#include <charconv>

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
        template <class T>
        usize ShortestText(char* buffer, usize size, T value)
        {
            // std::to_chars without a format picks the shorter of fixed and exponent notation,
            // fixed on a tie, with the fewest digits that read back exactly.
            std::to_chars_result result = std::to_chars(buffer, buffer + size, value);
            if (result.ec != std::errc())
                return 0;
            return static_cast<usize>(result.ptr - buffer);
        }
    } // namespace

    usize FormatFloat(char* buffer, usize size, f32 value)
    {
        return ShortestText(buffer, size, value);
    }

    usize FormatDouble(char* buffer, usize size, f64 value)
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

    namespace
    {
        bool EqualsIgnoreCase(const char* first, const char* last, const char* word)
        {
            usize length = std::strlen(word);
            if (static_cast<usize>(last - first) != length)
                return false;
            for (usize i = 0; i < length; ++i)
            {
                char c = first[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                if (c != word[i])
                    return false;
            }
            return true;
        }

        bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }

        // The accepted grammar: [-] (digits with at most one '.', at least one digit) [(e|E) [+|-] digits]
        // or [-] inf | infinity | nan in any case.
        bool MatchesNumberGrammar(const char* first, const char* last)
        {
            const char* p = first;
            if (p != last && *p == '-')
                ++p;
            if (EqualsIgnoreCase(p, last, "inf") || EqualsIgnoreCase(p, last, "infinity") ||
                EqualsIgnoreCase(p, last, "nan"))
                return true;
            usize digits = 0;
            bool point = false;
            for (; p != last; ++p)
            {
                if (IsDigit(*p))
                    ++digits;
                else if (*p == '.' && !point)
                    point = true;
                else
                    break;
            }
            if (digits == 0)
                return false;
            if (p != last && (*p == 'e' || *p == 'E'))
            {
                ++p;
                if (p != last && (*p == '+' || *p == '-'))
                    ++p;
                if (p == last || !IsDigit(*p))
                    return false;
                while (p != last && IsDigit(*p))
                    ++p;
            }
            return p == last;
        }
    } // namespace

    bool ParseDouble(const char* first, const char* last, f64& out)
    {
        if (first == nullptr || first >= last || !MatchesNumberGrammar(first, last))
            return false;
        f64 value = 0.0;
        std::from_chars_result result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last)
            return false;
        out = value;
        return true;
    }

    WideString FormatByteSize(u64 bytes)
    {
        u64 tenths = (bytes * 10 + 524288) / 1048576;
        if (tenths >= 10)
            return WideString::Format("{}.{} MB", tenths / 10, tenths % 10);
        u64 kib = (bytes + 512) / 1024;
        return WideString::Format("{} KB", kib <= 1 ? u64{1} : kib);
    }
} // namespace core
