#pragma once
// The "{}" expansion machinery behind WideString::AppendFormat, WideString::Format and
// FormatBuffer::AppendFormat. Included by Core/Text/String.h once WideString is complete; include
// Core/Text/Format.h or Core/Text/String.h instead of this header.

#include "Core/Text/FormatWriter.h"
#include "Core/Text/NumberText.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace core
{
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

        // The sink of WideString::Format: a fixed stack buffer that records the capacity a
        // WideString growing by the same appends would reach, so the result is made with one
        // allocation of exactly that capacity. Past the buffer's size the text moves into the
        // string itself, which continues from that capacity by the same rule.
        class FormatResultSink
        {
        public:
            static constexpr usize kSize = 512;

            void Append(const char* data, usize length) { Add(data, length, false); }
            void AppendLiteralRun(const char* data, usize length) { Add(data, length, true); }

            // The finished string.
            WideString Finish()
            {
                if (m_spilled)
                    return std::move(m_string);
                MoveIntoString();
                return std::move(m_string);
            }

        private:
            void Add(const char* data, usize length, bool oneAtATime)
            {
                // An empty view may carry no pointer at all, which memcpy must never see.
                if (length == 0)
                    return;
                if (!m_spilled && length > kSize - m_size)
                {
                    MoveIntoString();
                    m_spilled = true;
                }
                if (m_spilled)
                {
                    if (oneAtATime)
                        m_string.AppendLiteralRun(data, length);
                    else
                        m_string.Append(data, length);
                    return;
                }
                usize needed = m_size + length;
                if (m_capacity < needed)
                    m_capacity = WideString::GrownCapacity(m_capacity, needed, oneAtATime);
                std::memcpy(m_buffer + m_size, data, length);
                m_size += length;
            }
            void MoveIntoString()
            {
                if (m_capacity > WideString::kInlineCapacity)
                    m_string.Reserve(m_capacity);
                m_string.Append(m_buffer, m_size);
            }

            char m_buffer[kSize];
            usize m_size = 0;
            usize m_capacity = WideString::kInlineCapacity;
            bool m_spilled = false;
            WideString m_string;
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
    void WideString::AppendFormat(const char* format, const Args&... args)
    {
        format::Expand(*this, format, args...);
    }

    template <class... Args>
    WideString WideString::Format(const char* format, const Args&... args)
    {
        format::FormatResultSink sink;
        format::Expand(sink, format, args...);
        return sink.Finish();
    }
} // namespace core
