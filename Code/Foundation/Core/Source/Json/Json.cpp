#include "Core/Json/Json.h"

#include "Core/Text/NumberText.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace core::json
{
    // Collects output in a local block and hands it to the string in large pieces, so that the
    // per-character work is a store and a bounds check.
    class TextSink
    {
    public:
        explicit TextSink(WideString& output) : m_output(output) {}
        // A sink that may hold a large text aside instead of growing the output (see Spill).
        TextSink(WideString& output, bool maySpill)
            : m_output(output), m_maySpill(maySpill)
        {
        }
        TextSink(const TextSink&) = delete;
        TextSink& operator=(const TextSink&) = delete;
        ~TextSink()
        {
            Flush();
            Settle();
        }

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
            CopySmall(m_buffer + m_size, data, length);
            m_size += length;
        }
        // Room for `length` more characters at the returned position; Commit says how many were used.
        CORE_FORCEINLINE char* Claim(usize length)
        {
            if (CORE_UNLIKELY(length > kCapacity - m_size))
                Flush();
            return m_buffer + m_size;
        }
        CORE_FORCEINLINE void Commit(usize length) { m_size += length; }
        void Flush()
        {
            if (CORE_UNLIKELY(ShouldSpill(m_size)))
                Spill(m_buffer, m_size);
            else
                m_output.Append(m_buffer, m_size);
            m_size = 0;
        }

    private:
        static constexpr usize kCapacity = 4096;
        // Below this the output's doublings are few and cheap.
        static constexpr usize kSpillFrom = 64 * 1024;
        // Small enough to be served from the allocator's reused blocks rather than fresh pages.
        static constexpr usize kBlockSize = 64 * 1024;
        // Each block starts with the pointer to the next one; the text follows.
        static constexpr usize kBlockText = kBlockSize - sizeof(char*);

        // A large output grown by allocate-copy-free doubling goes through many reallocations,
        // the late ones on fresh pages. Once the output would have to grow past kSpillFrom, the
        // rest of the text goes into a chain of fixed blocks instead, and Settle moves it into
        // the output after one allocation of the exact final size.
        CORE_FORCEINLINE bool ShouldSpill(usize length) const
        {
            if (m_first != nullptr)
                return true;
            usize needed = m_output.Size() + length;
            return m_maySpill && needed > m_output.Capacity() && needed >= kSpillFrom;
        }

        CORE_NOINLINE void Spill(const char* data, usize length)
        {
            while (length > 0)
            {
                if (m_first == nullptr || m_lastUsed == kBlockText)
                {
                    auto* block = static_cast<char*>(m_output.GetAllocator()->Allocate(kBlockSize, alignof(char*)));
                    if (block == nullptr)
                    {
                        // No room aside: give up on it and let the output grow as usual.
                        Settle();
                        m_maySpill = false;
                        m_output.Append(data, length);
                        return;
                    }
                    char* none = nullptr;
                    std::memcpy(block, &none, sizeof(none));
                    if (m_first == nullptr)
                        m_first = block;
                    else
                        std::memcpy(m_last, &block, sizeof(block));
                    m_last = block;
                    m_lastUsed = 0;
                }
                usize piece = kBlockText - m_lastUsed < length ? kBlockText - m_lastUsed : length;
                std::memcpy(m_last + sizeof(char*) + m_lastUsed, data, piece);
                m_lastUsed += piece;
                m_held += piece;
                data += piece;
                length -= piece;
            }
        }

        // Moves the text held aside into the output and frees the blocks.
        void Settle()
        {
            if (m_first == nullptr)
                return;
            m_output.Reserve(m_output.Size() + m_held);
            char* block = m_first;
            while (block != nullptr)
            {
                char* next;
                std::memcpy(&next, block, sizeof(next));
                m_output.Append(block + sizeof(char*), next == nullptr ? m_lastUsed : kBlockText);
                m_output.GetAllocator()->Free(block);
                block = next;
            }
            m_first = nullptr;
            m_last = nullptr;
            m_lastUsed = 0;
            m_held = 0;
        }

        // Most pieces are a few bytes long: copy those inline instead of calling memcpy.
        static CORE_FORCEINLINE void CopySmall(char* to, const char* from, usize length)
        {
            if (length >= 8 && length <= 16)
            {
                u64 head, tail;
                std::memcpy(&head, from, 8);
                std::memcpy(&tail, from + length - 8, 8);
                std::memcpy(to, &head, 8);
                std::memcpy(to + length - 8, &tail, 8);
            }
            else if (length >= 4 && length < 8)
            {
                u32 head, tail;
                std::memcpy(&head, from, 4);
                std::memcpy(&tail, from + length - 4, 4);
                std::memcpy(to, &head, 4);
                std::memcpy(to + length - 4, &tail, 4);
            }
            else if (length < 4)
            {
                for (usize i = 0; i < length; ++i)
                    to[i] = from[i];
            }
            else
            {
                std::memcpy(to, from, length);
            }
        }

        CORE_NOINLINE void WriteLong(const char* data, usize length)
        {
            Flush();
            if (length >= kCapacity)
            {
                if (ShouldSpill(length))
                    Spill(data, length);
                else
                    m_output.Append(data, length);
                return;
            }
            std::memcpy(m_buffer, data, length);
            m_size = length;
        }

        WideString& m_output;
        // The blocks of text held aside, first to last, the characters used in the last one
        // and in all of them.
        char* m_first = nullptr;
        char* m_last = nullptr;
        usize m_lastUsed = 0;
        usize m_held = 0;
        bool m_maySpill = false;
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
        // Bytes escaped per claim of the sink; six output characters each at most.
        constexpr usize kEscapePiece = 512;
        constexpr char kLineFeedAndBlanks[] = "\n                                                               ";
        constexpr char kBlanks[] = "                                                                ";

        // Writes one byte of a string by the escape table; returns the position after it.
        CORE_FORCEINLINE char* EscapeByte(char* out, u8 byte)
        {
            char letter = kEscapes.letters[byte];
            if (CORE_LIKELY(letter == 0))
            {
                *out = static_cast<char>(byte);
                return out + 1;
            }
            out[0] = '\\';
            if (letter == 'u')
            {
                out[1] = 'u';
                out[2] = '0';
                out[3] = '0';
                out[4] = kHexDigits[byte >> 4];
                out[5] = kHexDigits[byte & 15];
                return out + 6;
            }
            out[1] = letter;
            return out + 2;
        }

        void EscapeTo(TextSink& sink, StringView text)
        {
            const auto* p = reinterpret_cast<const u8*>(text.Data());
            const u8* end = p + text.Size();
            sink.Put('"');
            while (p < end)
            {
                // A piece that fits the sink even if every byte takes the six-character form.
                usize piece = static_cast<usize>(end - p);
                if (piece > kEscapePiece)
                    piece = kEscapePiece;
                char* start = sink.Claim(piece * 6);
                char* out = start;
                for (const u8* pieceEnd = p + piece; p < pieceEnd; ++p)
                    out = EscapeByte(out, *p);
                sink.Commit(static_cast<usize>(out - start));
            }
            sink.Put('"');
        }

        void NumberTextTo(TextSink& sink, f64 value)
        {
            // Straight into the sink: the longest shortest text of a double is 24 characters.
            char* out = sink.Claim(48);
            sink.Commit(FormatDouble(out, 48, value));
        }

        void NumberTo(TextSink& sink, f64 value)
        {
            if (!(value >= -DBL_MAX && value <= DBL_MAX))
                sink.Write("null", 4);
            else
                NumberTextTo(sink, value);
        }

        // Prefetches the cache lines of a block, up to a bound that keeps the requests in flight.
        CORE_FORCEINLINE void PrefetchLines(const void* block, usize bytes)
        {
            const char* p = static_cast<const char*>(block);
            usize count = bytes < 512 ? bytes : 512;
            for (usize offset = 0; offset < count; offset += 64)
                __builtin_prefetch(p + offset);
        }

        // Asks for the lines of a container's item and key blocks ahead of their use: the blocks
        // of a large tree are scattered over the heap, and waiting on each one dominates the walk.
        CORE_FORCEINLINE void PrefetchBlocks(const Value& value)
        {
            PrefetchLines(value.Items().Data(), value.Items().Size() * sizeof(Value));
            PrefetchLines(value.Keys().Data(), value.Keys().Size() * sizeof(WideString));
        }

        // The same for the children of a container, whose own item block should be in cache.
        CORE_FORCEINLINE void PrefetchChildBlocks(const Value& value)
        {
            for (const Value& item : value.Items())
                PrefetchBlocks(item);
        }

        // Run while item i is written: item i + 4's blocks are requested, and item i + 2's children,
        // whose addresses arrived with the earlier request.
        CORE_FORCEINLINE void PrefetchAhead(const Value& value, usize i)
        {
            usize count = value.Items().Size();
            const Value* items = value.Items().Data();
            if (i + 4 < count)
                PrefetchBlocks(items[i + 4]);
            if (i + 2 < count)
                PrefetchChildBlocks(items[i + 2]);
        }

        void NewLineTo(TextSink& sink, int level)
        {
            if (level >= 0 && level <= 31)
            {
                // A line feed and up to 62 blanks as one fixed-size copy.
                char* out = sink.Claim(64);
                std::memcpy(out, kLineFeedAndBlanks, 64);
                sink.Commit(1 + static_cast<usize>(level) * 2);
                return;
            }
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

    Value::Value(Value&& other) noexcept
        : m_kind(other.m_kind), m_bool(other.m_bool), m_number(other.m_number), m_text(std::move(other.m_text)),
          m_items(std::move(other.m_items)), m_keys(std::move(other.m_keys))
    {
        other.m_kind = json::Kind::Null;
        other.m_bool = false;
        other.m_number = 0.0;
    }

    Value& Value::operator=(Value&& other) noexcept
    {
        if (this != &other)
        {
            m_kind = other.m_kind;
            m_bool = other.m_bool;
            m_number = other.m_number;
            m_text = std::move(other.m_text);
            m_items = std::move(other.m_items);
            m_keys = std::move(other.m_keys);
            other.m_kind = json::Kind::Null;
            other.m_bool = false;
            other.m_number = 0.0;
        }
        return *this;
    }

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
        {
            usize count = m_items.Size();
            const Value* items = m_items.Data();
            if (count == 0)
            {
                sink.Write("[]", 2);
                break;
            }
            sink.Put('[');
            PrefetchBlocks(*this);
            if (count > 1)
                PrefetchChildBlocks(items[1]);
            for (usize i = 0; i < count; ++i)
            {
                PrefetchAhead(*this, i);
                if (i != 0)
                    sink.Put(',');
                if (pretty)
                    NewLineTo(sink, level + 1);
                items[i].DumpTo(sink, pretty, level + 1);
            }
            if (pretty)
                NewLineTo(sink, level);
            sink.Put(']');
            break;
        }
        case json::Kind::Object:
        {
            usize count = m_keys.Size();
            const Value* items = m_items.Data();
            const WideString* keys = m_keys.Data();
            if (count == 0)
            {
                sink.Write("{}", 2);
                break;
            }
            sink.Put('{');
            PrefetchChildBlocks(*this);
            // Keys are unique, so the member named keys[i] is items[i]: no lookup or copy.
            for (usize i = 0; i < count; ++i)
            {
                if (i != 0)
                    sink.Put(',');
                if (pretty)
                    NewLineTo(sink, level + 1);
                EscapeTo(sink, keys[i].View());
                if (pretty)
                    sink.Write(": ", 2);
                else
                    sink.Put(':');
                items[i].DumpTo(sink, pretty, level + 1);
            }
            if (pretty)
                NewLineTo(sink, level);
            sink.Put('}');
            break;
        }
        }
    }

    void Value::Dump(WideString& output, bool pretty, int level) const
    {
        TextSink sink(output, true);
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
        auto begin = reinterpret_cast<std::uintptr_t>(output.CStr());
        auto source = reinterpret_cast<std::uintptr_t>(text.Data());
        if (source >= begin && source <= begin + output.Size())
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
