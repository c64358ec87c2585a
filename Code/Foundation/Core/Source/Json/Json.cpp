#include "Core/Json/Json.h"

#include <cfloat>
#include <utility>

namespace core::json
{
    // Collects output in a local block and hands it to the string in large pieces, so that the
    // per-character work is a store and a bounds check.
    class TextSink
    {
    public:
        explicit TextSink(WideString& output) : m_output(output) {}
        TextSink(const TextSink&) = delete;
        TextSink& operator=(const TextSink&) = delete;
        ~TextSink() { Flush(); }

        CORE_FORCEINLINE void Put(char c)
        {
            if (CORE_UNLIKELY(m_size == kCapacity))
                Flush();
            m_buffer[m_size++] = c;
        }
        CORE_FORCEINLINE void Write(const char* data, usize length)
        {
            if (CORE_UNLIKELY(length > kCapacity - m_size))
            {
                WriteLong(data, length);
                return;
            }
            std::memcpy(m_buffer + m_size, data, length);
            m_size += length;
        }
        void Flush()
        {
            m_output.Append(m_buffer, m_size);
            m_size = 0;
        }

    private:
        static constexpr usize kCapacity = 4096;

        CORE_NOINLINE void WriteLong(const char* data, usize length)
        {
            Flush();
            if (length >= kCapacity)
            {
                m_output.Append(data, length);
                return;
            }
            std::memcpy(m_buffer, data, length);
            m_size = length;
        }

        WideString& m_output;
        usize m_size = 0;
        char m_buffer[kCapacity];
    };

    namespace
    {
        // For each byte: 0 when it is written as is, 'u' for the \u00XX form, otherwise the
        // letter that follows the backslash.
        constexpr auto kEscapes = [] {
            struct Table
            {
                char letters[256] = {};
            } table;
            for (int c = 0; c < 0x20; ++c)
                table.letters[c] = 'u';
            table.letters[0x08] = 'b';
            table.letters[0x0c] = 'f';
            table.letters[0x0a] = 'n';
            table.letters[0x0d] = 'r';
            table.letters[0x09] = 't';
            table.letters[0x22] = '"';
            table.letters[0x5c] = '\\';
            return table;
        }();

        constexpr char kHexDigits[] = "0123456789abcdef";
        constexpr char kBlanks[] = "                                                                ";

        void EscapeTo(TextSink& sink, StringView text)
        {
            const auto* p = reinterpret_cast<const u8*>(text.Data());
            const u8* end = p + text.Size();
            sink.Put('"');
            while (p < end)
            {
                const u8* run = p;
                while (p < end && kEscapes.letters[*p] == 0)
                    ++p;
                if (p != run)
                    sink.Write(reinterpret_cast<const char*>(run), static_cast<usize>(p - run));
                if (p == end)
                    break;
                char letter = kEscapes.letters[*p];
                if (letter == 'u')
                {
                    const char sequence[6] = {'\\', 'u', '0', '0', kHexDigits[*p >> 4], kHexDigits[*p & 15]};
                    sink.Write(sequence, sizeof(sequence));
                }
                else
                {
                    const char sequence[2] = {'\\', letter};
                    sink.Write(sequence, sizeof(sequence));
                }
                ++p;
            }
            sink.Put('"');
        }

        void NumberTextTo(TextSink& sink, f64 value)
        {
            char buffer[48];
            sink.Write(buffer, FormatDouble(buffer, sizeof(buffer), value));
        }

        void NumberTo(TextSink& sink, f64 value)
        {
            if (!(value >= -DBL_MAX && value <= DBL_MAX))
                sink.Write("null", 4);
            else
                NumberTextTo(sink, value);
        }

        void NewLineTo(TextSink& sink, int level)
        {
            sink.Put('\n');
            if (level <= 0)
                return;
            usize blanks = static_cast<usize>(level) * 2;
            while (blanks > 0)
            {
                usize piece = blanks < sizeof(kBlanks) - 1 ? blanks : sizeof(kBlanks) - 1;
                sink.Write(kBlanks, piece);
                blanks -= piece;
            }
        }
    } // namespace

    Value Value::FromBool(bool value)
    {
        Value result(json::Kind::Bool);
        result.m_bool = value;
        return result;
    }

    Value Value::FromNumber(f64 value)
    {
        Value result(json::Kind::Number);
        result.m_number = value;
        return result;
    }

    Value Value::FromString(WideString text)
    {
        Value result(json::Kind::String);
        result.m_text = std::move(text);
        return result;
    }

    bool Value::AsBool(bool fallback) const
    {
        return m_kind == json::Kind::Bool ? m_bool : fallback;
    }

    f64 Value::AsNumber(f64 fallback) const
    {
        return m_kind == json::Kind::Number ? m_number : fallback;
    }

    i64 Value::AsInteger(i64 fallback) const
    {
        if (m_kind != json::Kind::Number)
            return fallback;
        // Converting NaN or a value outside the i64 range is undefined: give 0 and the limits.
        constexpr f64 kTwoTo63 = 9223372036854775808.0;
        if (m_number != m_number)
            return 0;
        if (m_number >= kTwoTo63)
            return INT64_MAX;
        if (m_number < -kTwoTo63)
            return INT64_MIN;
        return static_cast<i64>(m_number);
    }

    WideString Value::AsString() const
    {
        if (m_kind == json::Kind::String)
            return m_text;
        return WideString();
    }

    Value Value::At(i64 index) const
    {
        if (m_kind == json::Kind::Array && index >= 0 && static_cast<u64>(index) < m_items.Size())
            return m_items[static_cast<usize>(index)];
        return Value();
    }

    Value Value::Get(StringView key) const
    {
        if (m_kind != json::Kind::Object)
            return Value();
        for (usize i = 0; i < m_keys.Size(); ++i)
        {
            if (m_keys[i] == key)
                return m_items[i];
        }
        return Value();
    }

    void Value::ResetTo(json::Kind kind)
    {
        m_kind = kind;
        m_bool = false;
        m_number = 0.0;
        m_text.Clear();
        m_items.Clear();
        m_keys.Clear();
    }

    void Value::Push(Value value)
    {
        if (m_kind != json::Kind::Array)
            ResetTo(json::Kind::Array);
        m_items.PushBack(std::move(value));
    }

    void Value::Set(WideString key, Value value)
    {
        if (m_kind != json::Kind::Object)
            ResetTo(json::Kind::Object);
        for (usize i = 0; i < m_keys.Size(); ++i)
        {
            if (m_keys[i] == key)
            {
                m_items[i] = std::move(value);
                return;
            }
        }
        m_keys.PushBack(std::move(key));
        m_items.PushBack(std::move(value));
    }

    void Value::DumpTo(TextSink& sink, bool pretty, int level) const
    {
        switch (m_kind)
        {
        case json::Kind::Null:
            sink.Write("null", 4);
            break;
        case json::Kind::Bool:
            if (m_bool)
                sink.Write("true", 4);
            else
                sink.Write("false", 5);
            break;
        case json::Kind::Number:
            NumberTo(sink, m_number);
            break;
        case json::Kind::String:
            EscapeTo(sink, m_text.View());
            break;
        case json::Kind::Array:
            if (m_items.IsEmpty())
            {
                sink.Write("[]", 2);
                break;
            }
            sink.Put('[');
            for (usize i = 0; i < m_items.Size(); ++i)
            {
                if (i != 0)
                    sink.Put(',');
                if (pretty)
                    NewLineTo(sink, level + 1);
                m_items[i].DumpTo(sink, pretty, level + 1);
            }
            if (pretty)
                NewLineTo(sink, level);
            sink.Put(']');
            break;
        case json::Kind::Object:
            if (m_keys.IsEmpty())
            {
                sink.Write("{}", 2);
                break;
            }
            sink.Put('{');
            // Keys are unique, so the member named keys[i] is items[i]: no lookup or copy.
            for (usize i = 0; i < m_keys.Size(); ++i)
            {
                if (i != 0)
                    sink.Put(',');
                if (pretty)
                    NewLineTo(sink, level + 1);
                EscapeTo(sink, m_keys[i].View());
                if (pretty)
                    sink.Write(": ", 2);
                else
                    sink.Put(':');
                m_items[i].DumpTo(sink, pretty, level + 1);
            }
            if (pretty)
                NewLineTo(sink, level);
            sink.Put('}');
            break;
        }
    }

    void Value::Dump(WideString& output, bool pretty, int level) const
    {
        TextSink sink(output);
        DumpTo(sink, pretty, level);
    }

    WideString Value::ToString(bool pretty) const
    {
        WideString result;
        Dump(result, pretty, 0);
        return result;
    }

    void EscapeString(WideString& output, StringView text)
    {
        const char* begin = output.CStr();
        if (text.Data() >= begin && text.Data() <= begin + output.Size())
        {
            // The text lies in the output, which may move while it grows: escape a copy.
            WideString copy(text);
            TextSink sink(output);
            EscapeTo(sink, copy.View());
            return;
        }
        TextSink sink(output);
        EscapeTo(sink, text);
    }

    void WriteNumber(WideString& output, f64 value)
    {
        TextSink sink(output);
        NumberTo(sink, value);
    }

    void AppendNumberText(WideString& output, f64 value)
    {
        TextSink sink(output);
        NumberTextTo(sink, value);
    }

    void NewLine(WideString& output, int level)
    {
        TextSink sink(output);
        NewLineTo(sink, level);
    }
} // namespace core::json
