#pragma once
// A small JSON document model (trees of json::Value) and its text writer. There is no reader.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace core::json
{
    class TextSink;

    // The kind of a value.
    enum class Kind : u8
    {
        Null = 0,
        Bool = 1,
        Number = 2,
        String = 3,
        Array = 4,
        Object = 5,
    };

    // One JSON value. It owns its text, items and keys; copies are deep, moves take the storage.
    class Value
    {
    public:
        // Null, with false, 0, an empty text and no items or keys, on the default allocator.
        Value() = default;
        Value(const Value& other) = default;
        Value& operator=(const Value& other) = default;
        // Takes the storage over and leaves the source the default Null value.
        Value(Value&& other) noexcept;
        Value& operator=(Value&& other) noexcept;
        ~Value() = default;
        // An empty value of the given kind (false, 0, "", [] or {}).
        explicit Value(json::Kind kind) : m_kind(kind) {}
        // A Bool value.
        static Value FromBool(bool value);
        // A Number value.
        static Value FromNumber(f64 value);
        // A String value holding the text.
        static Value FromString(WideString text);

        json::Kind Kind() const { return m_kind; }
        bool IsNull() const { return m_kind == json::Kind::Null; }
        bool IsBool() const { return m_kind == json::Kind::Bool; }
        bool IsNumber() const { return m_kind == json::Kind::Number; }
        bool IsString() const { return m_kind == json::Kind::String; }
        bool IsArray() const { return m_kind == json::Kind::Array; }
        bool IsObject() const { return m_kind == json::Kind::Object; }

        // The bool of a Bool value, else `fallback`.
        bool AsBool(bool fallback) const;
        // The number of a Number value, else `fallback`.
        f64 AsNumber(f64 fallback) const;
        // The number truncated toward zero (NaN gives 0, values beyond the range the nearest
        // limit) of a Number value, else `fallback`.
        i64 AsInteger(i64 fallback) const;
        // A copy of the text of a String value, else an empty string.
        WideString AsString() const;

        // Number of items (array elements or object members).
        usize Size() const { return m_items.Size(); }
        // The elements of an array, or the member values of an object.
        const core::Array<Value>& Items() const { return m_items; }
        // The member keys of an object; Keys()[i] names Items()[i].
        const core::Array<WideString>& Keys() const { return m_keys; }
        // A copy of the element at index of an array, else Null.
        Value At(i64 index) const;
        // A copy of the member named `key` of an object, else Null.
        Value Get(StringView key) const;

        // Appends an element; a value of another kind first becomes an empty array.
        void Push(Value value);
        // Sets a member, replacing an equal key in place or appending; a value of another kind
        // first becomes an empty object.
        void Set(WideString key, Value value);

        // Appends the text of this value; `pretty` puts each element on its own indented line.
        void Dump(WideString& output, bool pretty, int level) const;
        // The text of this value in a new string on the default allocator.
        WideString ToString(bool pretty) const;

    private:
        void ResetTo(json::Kind kind);
        void DumpTo(TextSink& sink, bool pretty, int level) const;

        json::Kind m_kind = json::Kind::Null;
        bool m_bool = false;
        f64 m_number = 0.0;
        WideString m_text;
        core::Array<Value> m_items;
        core::Array<WideString> m_keys;
    };

    // Appends the text in quotation marks with quotes, backslashes and control bytes escaped.
    void EscapeString(WideString& output, StringView text);
    // Appends "null" for NaN and the infinities, else the shortest round-trip text.
    void WriteNumber(WideString& output, f64 value);
    // Appends the shortest round-trip text with no check for non-finite values.
    void AppendNumberText(WideString& output, f64 value);
    // Appends a line feed and two blanks per level (none when level <= 0).
    void NewLine(WideString& output, int level);
} // namespace core::json
