#pragma once
// The "{}" formatter: each "{}" takes the next argument's text; "{{" and "}}" are literal braces;
// there are no format specifications. Also the core's number texts.

#include "Core/Text/String.h"

#include <type_traits>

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

    // Shortest round-trip text of a float; 0 when it does not fit. Writes no terminator.
    usize FormatFloat(char* buffer, usize size, f32 value);
    // Shortest round-trip text of a double; 0 when it does not fit.
    usize FormatDouble(char* buffer, usize size, f64 value);
    // Fixed-point text with exactly `decimals` digits after the point (negative counts as 0).
    usize FormatFixed(char* buffer, usize size, f64 value, i32 decimals);
    // True when [first, last) is exactly one number within the range of a double.
    bool ParseDouble(const char* first, const char* last, f64& out);
    // "{} KB" or "{}.{} MB".
    WideString FormatByteSize(u64 bytes);

    // Where a type formats itself: overload `void AppendFormatArgument(FormatWriter&, const T&)`
    // beside the type (found by argument-dependent lookup).
    class FormatWriter
    {
    public:
        virtual void Write(const char* data, usize length) = 0;

    protected:
        ~FormatWriter() = default;
    };

    namespace format
    {
        inline constexpr char kDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                                 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                                 "8081828384858687888990919293949596979899";

        // Writes the decimal digits of value ending at `end`; returns the first character.
        inline char* WriteUnsigned(char* end, u64 value)
        {
            while (value >= 100)
            {
                const char* pair = kDigitPairs + (value % 100) * 2;
                value /= 100;
                *--end = pair[1];
                *--end = pair[0];
            }
            if (value >= 10)
            {
                const char* pair = kDigitPairs + value * 2;
                *--end = pair[1];
                *--end = pair[0];
            }
            else
            {
                *--end = static_cast<char>('0' + value);
            }
            return end;
        }

        template <class Sink>
        class SinkWriter final : public FormatWriter
        {
        public:
            explicit SinkWriter(Sink& sink) : m_sink(sink) {}
            void Write(const char* data, usize length) override { m_sink.Append(data, length); }

        private:
            Sink& m_sink;
        };

        template <class Sink>
        inline void AppendArgument(Sink& sink, bool value)
        {
            if (value)
                sink.Append("true", 4);
            else
                sink.Append("false", 5);
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, char value)
        {
            sink.Append(&value, 1);
        }
        template <class Sink, class T>
            requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        inline void AppendArgument(Sink& sink, T value)
        {
            char buffer[32];
            char* end = buffer + sizeof(buffer);
            char* begin;
            if constexpr (std::is_signed_v<T>)
            {
                u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
                begin = WriteUnsigned(end, magnitude);
                if (value < 0)
                    *--begin = '-';
            }
            else
            {
                begin = WriteUnsigned(end, static_cast<u64>(value));
            }
            sink.Append(begin, static_cast<usize>(end - begin));
        }
        template <class Sink, class T>
            requires std::is_enum_v<T>
        inline void AppendArgument(Sink& sink, T value)
        {
            AppendArgument(sink, static_cast<std::underlying_type_t<T>>(value));
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, f32 value)
        {
            char buffer[48];
            sink.Append(buffer, FormatFloat(buffer, sizeof(buffer), value));
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, f64 value)
        {
            char buffer[48];
            sink.Append(buffer, FormatDouble(buffer, sizeof(buffer), value));
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, StringView value)
        {
            sink.Append(value.Data(), value.Size());
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, const WideString& value)
        {
            sink.Append(value.CStr(), value.Size());
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, const char* value)
        {
            if (value == nullptr)
                sink.Append("(null)", 6);
            else
                sink.Append(value, std::strlen(value));
        }
        template <class Sink>
        inline void AppendArgument(Sink& sink, char* value)
        {
            AppendArgument(sink, static_cast<const char*>(value));
        }
        template <class Sink, class T>
            requires requires(FormatWriter& writer, const T& value) { AppendFormatArgument(writer, value); }
        inline void AppendArgument(Sink& sink, const T& value)
        {
            SinkWriter<Sink> writer(sink);
            AppendFormatArgument(static_cast<FormatWriter&>(writer), value);
        }

        // Copies literal text up to the next "{}"; returns the position after it, or null at the end.
        template <class Sink>
        const char* CopyToPlaceholder(Sink& sink, const char* p)
        {
            const char* run = p;
            for (;;)
            {
                char c = *p;
                if (c == '\0')
                {
                    sink.AppendLiteralRun(run, static_cast<usize>(p - run));
                    return nullptr;
                }
                if (c == '{' || c == '}')
                {
                    if (c == '{' && p[1] == '}')
                    {
                        sink.AppendLiteralRun(run, static_cast<usize>(p - run));
                        return p + 2;
                    }
                    if (p[1] == c)
                    {
                        // "{{" or "}}": one brace, the pair consumed.
                        sink.AppendLiteralRun(run, static_cast<usize>(p - run + 1));
                        p += 2;
                        run = p;
                        continue;
                    }
                }
                ++p;
            }
        }

        // Copies the rest after the arguments ran out: "{}" stays literal, pairs still collapse.
        template <class Sink>
        void CopyRest(Sink& sink, const char* p)
        {
            const char* run = p;
            for (;;)
            {
                char c = *p;
                if (c == '\0')
                    break;
                if ((c == '{' || c == '}') && p[1] == c)
                {
                    sink.AppendLiteralRun(run, static_cast<usize>(p - run + 1));
                    p += 2;
                    run = p;
                    continue;
                }
                ++p;
            }
            sink.AppendLiteralRun(run, static_cast<usize>(p - run));
        }

        // A fixed stack buffer that records the capacity a WideString growing by the same appends
        // would end with. Stops storing (and reports overflow) past its size.
        class ScratchSink
        {
        public:
            static constexpr usize kSize = 512;

            void Append(const char* data, usize length)
            {
                usize needed = m_size + length;
                if (m_capacity < needed)
                {
                    usize doubled = m_capacity * 2;
                    usize grown = needed > doubled ? needed : doubled;
                    m_capacity = grown < 48 ? 48 : grown;
                }
                Store(data, length);
            }
            void AppendLiteralRun(const char* data, usize length)
            {
                usize needed = m_size + length;
                while (m_capacity < needed)
                    m_capacity = m_capacity * 2 > 48 ? m_capacity * 2 : 48;
                Store(data, length);
            }
            const char* Data() const { return m_buffer; }
            usize Size() const { return m_size; }
            usize Capacity() const { return m_capacity; }
            bool Overflowed() const { return m_overflow; }

        private:
            void Store(const char* data, usize length)
            {
                if (length > kSize - m_size)
                {
                    m_overflow = true;
                    m_size = kSize;
                    return;
                }
                std::memcpy(m_buffer + m_size, data, length);
                m_size += length;
            }

            char m_buffer[kSize];
            usize m_size = 0;
            usize m_capacity = WideString::kInlineCapacity;
            bool m_overflow = false;
        };

        template <class Sink, class... Args>
        void Expand(Sink& sink, const char* format, const Args&... args)
        {
            const char* p = format;
            (
                [&] {
                    if (p != nullptr)
                    {
                        p = CopyToPlaceholder(sink, p);
                        if (p != nullptr)
                            AppendArgument(sink, args);
                    }
                }(),
                ...);
            if (p != nullptr)
                CopyRest(sink, p);
        }
    } // namespace format

    template <class... Args>
    void FormatBuffer::AppendFormat(const char* format, const Args&... args)
    {
        format::Expand(*this, format, args...);
    }

    template <class... Args>
    void WideString::AppendFormat(const char* format, const Args&... args)
    {
        format::Expand(*this, format, args...);
    }

    template <class... Args>
    WideString WideString::Format(const char* format, const Args&... args)
    {
        // Expand into a stack buffer while tracking the capacity the string's own growth rule
        // would reach, then make the string with one allocation of exactly that capacity.
        format::ScratchSink scratch;
        format::Expand(scratch, format, args...);
        WideString result;
        if (scratch.Overflowed())
        {
            format::Expand(result, format, args...);
            return result;
        }
        if (scratch.Capacity() > kInlineCapacity)
            result.Reserve(scratch.Capacity());
        result.Append(scratch.Data(), scratch.Size());
        return result;
    }
} // namespace core
