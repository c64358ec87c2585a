#pragma once
// The "{}" formatter: each "{}" takes the next argument's text; "{{" and "}}" are literal braces;
// there are no format specifications. Types format themselves through FormatWriter. Also the
// core's number texts (Core/Text/NumberText.h).

#include "Core/Text/FormatWriter.h"
#include "Core/Text/NumberText.h"
#include "Core/Text/String.h"

namespace core
{
    // The formatter's own growable text buffer (64 bytes, then doubling).
    class FormatBuffer
    {
    public:
        FormatBuffer() : m_allocator(DefaultAllocator()) {}
        explicit FormatBuffer(Allocator* allocator) : m_allocator(allocator) {}
        FormatBuffer(const FormatBuffer&) = delete;
        FormatBuffer& operator=(const FormatBuffer&) = delete;
        ~FormatBuffer()
        {
            if (m_data != nullptr)
                m_allocator->Free(m_data);
        }

        // Room for n characters plus the terminator.
        void EnsureCapacity(usize n);
        void Append(const char* data, usize length)
        {
            if (length == 0)
                return;
            if (m_size + length + 1 > m_capacity)
            {
                EnsureCapacity(m_size + length);
                if (m_size + length + 1 > m_capacity)
                    return;
            }
            std::memcpy(m_data + m_size, data, length);
            m_size += length;
            m_data[m_size] = '\0';
        }
        void Append(const char* text) { Append(text, std::strlen(text)); }
        void AppendChar(char c)
        {
            if (m_size + 2 > m_capacity)
            {
                EnsureCapacity(m_size + 1);
                if (m_size + 2 > m_capacity)
                    return;
            }
            m_data[m_size++] = c;
            m_data[m_size] = '\0';
        }
        // Appends the "{}" expansion.
        template <class... Args>
        void AppendFormat(const char* format, const Args&... args);

        const char* CStr() const { return m_data != nullptr ? m_data : ""; }
        StringView View() const { return StringView(CStr(), m_size); }
        usize Size() const { return m_size; }
        usize Capacity() const { return m_capacity; }
        bool IsEmpty() const { return m_size == 0; }
        void Clear()
        {
            m_size = 0;
            if (m_data != nullptr)
                m_data[0] = '\0';
        }

        // Appends a literal run of the format (formatter use), ending with the capacity that
        // appending its characters one at a time would reach.
        void AppendLiteralRun(const char* data, usize length)
        {
            if (length == 0)
                return;
            usize needed = m_size + length + 1;
            if (needed > m_capacity)
            {
                usize target = m_capacity;
                while (target < needed)
                    target = target == 0 ? 64 : target * 2;
                EnsureCapacity(target - 1);
                if (needed > m_capacity)
                    return;
            }
            std::memcpy(m_data + m_size, data, length);
            m_size += length;
            m_data[m_size] = '\0';
        }

    private:
        char* m_data = nullptr;
        usize m_size = 0;
        usize m_capacity = 0;
        Allocator* m_allocator;
    };

    // "{} KB" or "{}.{} MB".
    WideString FormatByteSize(u64 bytes);

    template <class... Args>
    void FormatBuffer::AppendFormat(const char* format, const Args&... args)
    {
        format::Expand(*this, format, args...);
    }
} // namespace core
