/*
 * Trims string views and grows and appends to a string that keeps its text inline or in a heap
 * block. Appends go through a capacity step that ends in Reserve, then copy the bytes and rewrite
 * the terminator. Reserve reports failure only by leaving the capacity as it was, so callers check
 * the capacity again before writing. Numbers are first formatted into a stack buffer and then
 * appended as plain characters.
 */
#include "Core/Text/String.h"

namespace core
{
    namespace
    {
        bool IsTrimSpace(char c)
        {
            // The range '\t' to '\r' also covers vertical tab and form feed, which IsAsciiBlank
            // leaves in place.
            return c == ' ' || (c >= '\t' && c <= '\r');
        }
        bool IsAsciiBlank(char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        }

        template <class Predicate>
        StringView TrimBy(StringView view, Predicate isBlank)
        {
            usize begin = 0;
            usize end = view.Size();
            while (begin < end && isBlank(view.Data()[begin]))
                ++begin;
            // Stopping at begin keeps an all-blank view from running backwards past its start; it
            // ends up empty.
            while (end > begin && isBlank(view.Data()[end - 1]))
                --end;
            return view.SubStr(begin, end - begin);
        }
    } // namespace

    StringView StringView::Trim() const
    {
        return TrimBy(*this, IsTrimSpace);
    }

    StringView StringView::TrimAsciiBlanks() const
    {
        return TrimBy(*this, IsAsciiBlank);
    }

    void WideString::Reserve(usize n)
    {
        if (n <= Capacity())
            return;
        // n excludes the terminator. The largest usize would wrap n + 1 to 0, so it is treated as
        // a failed allocation.
        char* newData = n + 1 == 0 ? nullptr : static_cast<char*>(m_allocator->Allocate(n + 1, 1));
        if (!CORE_CHECK_MSG(newData != nullptr, "WideString allocation failed"))
            return;
        // The old text, terminator included, must be copied before its block is freed and the heap
        // fields are overwritten.
        std::memcpy(newData, CStr(), m_size + 1);
        if (m_heap)
            m_allocator->Free(m_storage.heap.data);
        m_storage.heap.data = newData;
        m_storage.heap.capacity = n;
        m_heap = 1;
    }

    void WideString::Grow(usize needed)
    {
        usize capacity = Capacity();
        if (capacity >= needed)
            return;
        Reserve(GrownCapacity(capacity, needed, false));
    }

    void WideString::Append(const char* data, usize length)
    {
        if (length == 0)
            return;
        const char* text = CStr();
        if (data >= text && data <= text + m_size)
        {
            // The source may lie in this string's own text, which growing can free. An offset
            // survives the move: data at text + 2 becomes the new text + 2.
            usize offset = static_cast<usize>(data - text);
            Grow(m_size + length);
            if (m_size + length > Capacity())
                return;
            data = CStr() + offset;
        }
        else
        {
            Grow(m_size + length);
            if (m_size + length > Capacity())
                return;
        }
        char* buffer = Buffer();
        std::memmove(buffer + m_size, data, length);
        m_size += length;
        buffer[m_size] = '\0';
    }

    void WideString::AppendLiteralRun(const char* data, usize length)
    {
        if (length == 0)
            return;
        usize needed = m_size + length;
        usize capacity = Capacity();
        if (capacity < needed)
        {
            usize target = GrownCapacity(capacity, needed, true);
            const char* text = CStr();
            bool inside = data >= text && data <= text + m_size;
            usize offset = inside ? static_cast<usize>(data - text) : 0;
            Reserve(target);
            // After a failed Reserve the string stays unchanged and nothing is appended.
            if (Capacity() < target)
                return;
            if (inside)
                data = CStr() + offset;
        }
        char* buffer = Buffer();
        std::memmove(buffer + m_size, data, length);
        m_size += length;
        buffer[m_size] = '\0';
    }

    void WideString::AppendChars(const char* data, usize length)
    {
        AppendLiteralRun(data, length);
    }

    void WideString::AppendDecimal(u32 value)
    {
        AppendDecimal(static_cast<u64>(value));
    }

    void WideString::AppendDecimal(u64 value)
    {
        char buffer[32];
        char* end = buffer + sizeof(buffer);
        char* begin = format::WriteUnsigned(end, value);
        AppendChars(begin, static_cast<usize>(end - begin));
    }

    void WideString::AppendDecimal(i32 value)
    {
        AppendDecimal(static_cast<i64>(value));
    }

    void WideString::AppendDecimal(i64 value)
    {
        char buffer[32];
        char* end = buffer + sizeof(buffer);
        // Negating in unsigned arithmetic also works for the smallest i64, giving
        // 9223372036854775808, where negating the signed value would overflow.
        u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
        char* begin = format::WriteUnsigned(end, magnitude);
        // The digits end at the buffer's end, so the sign goes just before them; 19 digits and a
        // sign fit easily in 32.
        if (value < 0)
            *--begin = '-';
        AppendChars(begin, static_cast<usize>(end - begin));
    }

    void WideString::AppendFloat(f32 value)
    {
        char buffer[48];
        usize length = FormatFloat(buffer, sizeof(buffer), value);
        // A length of 0 means formatting failed, and the string is left as it is.
        if (length != 0)
            AppendChars(buffer, length);
    }
} // namespace core
