#pragma once
// WideString, the engine's owned UTF-8 byte string with 23 characters inline, and StringView.

#include "Core/Memory/Allocator.h"
#include "Core/Memory/CopyBytes.h"

#include <cstring>

namespace core
{
    class WideString;

    // A non-owning {data, size} view of bytes; not necessarily NUL-terminated.
    class StringView
    {
    public:
        constexpr StringView() = default;
        constexpr StringView(const char* data, usize size) : m_data(data), m_size(size) {}
        // From a NUL-terminated text (null gives the empty view).
        constexpr StringView(const char* text) : m_data(text), m_size(text ? __builtin_strlen(text) : 0) {}
        StringView(const WideString& string);

        char operator[](usize index) const
        {
            if (!CORE_CHECK(index < m_size))
                return '\0';
            return m_data[index];
        }
        // The view {data + offset, count}; asserts (and yields the empty view) past the end.
        StringView SubStr(usize offset, usize count) const
        {
            if (!CORE_CHECK(offset + count <= m_size))
                return StringView();
            return StringView(m_data + offset, count);
        }
        // True when the view ends with `ending` (always for an empty ending).
        bool EndsWith(StringView ending) const
        {
            return m_size >= ending.m_size &&
                   (ending.m_size == 0 || std::memcmp(m_data + m_size - ending.m_size, ending.m_data, ending.m_size) == 0);
        }
        // Without leading and trailing ' ' and '\t'..'\r'.
        StringView Trim() const;
        // Without leading and trailing ' ', '\t', '\n' and '\r' (vertical tab and form feed stay).
        StringView TrimAsciiBlanks() const;

        constexpr const char* Data() const { return m_data; }
        constexpr usize Size() const { return m_size; }
        constexpr bool IsEmpty() const { return m_size == 0; }
        constexpr const char* begin() const { return m_data; }
        constexpr const char* end() const { return m_data + m_size; }

        friend bool operator==(StringView a, StringView b)
        {
            return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, a.m_size) == 0);
        }

        const char* m_data = nullptr;
        usize m_size = 0;
    };

    // Owned, NUL-terminated UTF-8 text: inline up to 23 characters, then on its allocator's heap.
    class WideString
    {
    public:
        static constexpr usize kInlineCapacity = 23;

        // The capacity a string of `capacity` grows to so that `needed` characters fit (assumed
        // larger): one append takes the largest of twice the capacity, `needed` and 48; a run
        // appended one character at a time doubles it (to at least 48) until it fits.
        static constexpr usize GrownCapacity(usize capacity, usize needed, bool oneAtATime)
        {
            if (!oneAtATime)
            {
                usize grown = capacity * 2 > needed ? capacity * 2 : needed;
                return grown < 48 ? 48 : grown;
            }
            usize target = capacity;
            while (target < needed)
                target = target * 2 > 48 ? target * 2 : 48;
            return target;
        }

        // The whole inline buffer is zeroed (one store): the heap fields overlap it, and an assignment
        // that asks the capacity must never read bytes no constructor wrote.
        WideString() : m_storage{}, m_allocator(DefaultAllocator()) {}
        explicit WideString(Allocator* allocator) : m_storage{}, m_allocator(allocator) {}
        WideString(StringView view) : WideString(view, DefaultAllocator()) {}
        WideString(const char* text) : WideString(StringView(text), DefaultAllocator()) {}
        WideString(StringView view, Allocator* allocator) : m_allocator(allocator)
        {
            usize size = view.Size();
            // Short text goes straight into the inline buffer (the common case of names).
            if (size <= kInlineCapacity)
            {
                CopyShortBytes(m_storage.inlineData, view.Data(), size);
                m_storage.inlineData[size] = '\0';
                m_size = size;
                return;
            }
            m_storage.inlineData[0] = '\0';
            Append(view.Data(), size);
        }
        WideString(const WideString& other) : m_allocator(other.m_allocator)
        {
            const usize size = other.m_size;
            // A short text (the common case) is copied straight into the inline buffer.
            if (size <= kInlineCapacity)
            {
                CopyShortBytes(m_storage.inlineData, other.CStr(), size);
                m_storage.inlineData[size] = '\0';
                m_size = size;
                return;
            }
            m_storage.inlineData[0] = '\0';
            Append(other.CStr(), size);
        }
        WideString(WideString&& other) noexcept : m_allocator(other.m_allocator) { TakeStorage(other); }
        WideString& operator=(const WideString& other)
        {
            if (this != &other)
                Assign(other.CStr(), other.m_size);
            return *this;
        }
        WideString& operator=(WideString&& other) noexcept
        {
            if (this != &other)
            {
                if (m_heap)
                    m_allocator->Free(m_storage.heap.data);
                m_allocator = other.m_allocator;
                TakeStorage(other);
            }
            return *this;
        }
        WideString& operator=(StringView view)
        {
            const char* text = CStr();
            if (view.Data() >= text && view.Data() <= text + m_size)
            {
                // A view of this string's own text: clearing first would overwrite its first byte.
                std::memmove(Buffer(), view.Data(), view.Size());
                m_size = view.Size();
                Buffer()[m_size] = '\0';
                return *this;
            }
            Assign(view.Data(), view.Size());
            return *this;
        }
        ~WideString()
        {
            if (m_heap)
                m_allocator->Free(m_storage.heap.data);
            m_heap = 0;
        }

        // Moves to a heap buffer of exactly n characters when n exceeds the capacity.
        void Reserve(usize n);
        // Appends bytes; the source may lie inside this string.
        void Append(const char* data, usize length);
        void Append(StringView view) { Append(view.Data(), view.Size()); }
        // Appends bytes one at a time (each growth follows the single-character rule).
        void AppendChars(const char* data, usize length);
        void AppendChar(char c)
        {
            if (m_size + 1 > Capacity())
                Grow(m_size + 1);
            if (m_size + 1 > Capacity())
                return;
            Buffer()[m_size++] = c;
            Buffer()[m_size] = '\0';
        }
        // Appends the decimal text of a number.
        void AppendDecimal(u32 value);
        void AppendDecimal(u64 value);
        void AppendDecimal(i32 value);
        void AppendDecimal(i64 value);
        // Appends the shortest text that reads back as the same float.
        void AppendFloat(f32 value);

        // Appends the "{}" expansion of format and arguments: each "{}" takes the next argument's
        // text, "{{" and "}}" are literal braces (types format themselves through FormatWriter).
        template <class... Args>
        void AppendFormat(const char* format, const Args&... args);
        // A new string (on the default allocator) holding the "{}" expansion.
        template <class... Args>
        static WideString Format(const char* format, const Args&... args);

        // Size 0 and a NUL at the start; the buffer stays.
        void Clear()
        {
            m_size = 0;
            Buffer()[0] = '\0';
        }

        const char* CStr() const { return m_heap ? m_storage.heap.data : m_storage.inlineData; }
        char* Data() { return Buffer(); }
        char operator[](usize index) const
        {
            if (!CORE_CHECK(index < m_size))
                return '\0';
            return CStr()[index];
        }
        char& operator[](usize index)
        {
            if (!CORE_CHECK(index < m_size))
                CORE_FATAL("WideString index out of range");
            return Buffer()[index];
        }
        // Sizes first: keys of a hash table that share a tag mostly differ in size.
        bool operator==(StringView view) const
        {
            return m_size == view.Size() && (m_size == 0 || std::memcmp(CStr(), view.Data(), m_size) == 0);
        }
        bool operator==(const WideString& other) const { return *this == StringView(other); }
        bool operator==(const char* text) const { return StringView(*this) == StringView(text); }

        StringView View() const { return StringView(CStr(), m_size); }
        usize Size() const { return m_size; }
        bool IsEmpty() const { return m_size == 0; }
        usize Capacity() const { return m_heap ? m_storage.heap.capacity : kInlineCapacity; }
        bool IsOnHeap() const { return m_heap != 0; }
        Allocator* GetAllocator() const { return m_allocator; }
        const char* begin() const { return CStr(); }
        const char* end() const { return CStr() + m_size; }

        // Appends a literal run with the capacity the one-character-at-a-time rule would give.
        void AppendLiteralRun(const char* data, usize length);

    private:
        char* Buffer() { return m_heap ? m_storage.heap.data : m_storage.inlineData; }
        // Clear then Append of bytes outside this string: copied in place when they fit.
        void Assign(const char* data, usize size)
        {
            if (size <= Capacity())
            {
                char* buffer = Buffer();
                CopyBytes(buffer, data, size);
                buffer[size] = '\0';
                m_size = size;
                return;
            }
            Clear();
            Append(data, size);
        }
        // Growth for appending, for a needed length n.
        void Grow(usize needed);
        void TakeStorage(WideString& other)
        {
            if (other.m_heap)
            {
                m_storage.heap = other.m_storage.heap;
                m_heap = 1;
            }
            else
            {
                // The whole inline buffer: a fixed-size copy, no call.
                std::memcpy(m_storage.inlineData, other.m_storage.inlineData, kInlineCapacity + 1);
                m_heap = 0;
            }
            m_size = other.m_size;
            other.m_heap = 0;
            other.m_size = 0;
            other.m_storage.inlineData[0] = '\0';
        }

        union Storage
        {
            char inlineData[kInlineCapacity + 1];
            struct
            {
                char* data;
                usize capacity;
            } heap;
        } m_storage;
        usize m_size = 0;
        Allocator* m_allocator;
        u8 m_heap = 0;
    };

    inline StringView::StringView(const WideString& string) : m_data(string.CStr()), m_size(string.Size()) {}
} // namespace core

// The expansion behind AppendFormat and Format, which needs WideString complete.
#include "Core/Text/Detail/FormatExpand.h"
