#pragma once
// SaveValues: a settings section of free-form named values (booleans, integers, floats, texts
// and float lists), kept sorted by key. The game's save file holds one.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace settings
{
    using core::StringView;
    using core::WideString;

    // The kind of one value; the file names them "bool", "int", "float", "text", "floats".
    enum class SaveValueKind : u8
    {
        Bool = 0,
        Int = 1,
        Float = 2,
        Text = 3,
        Floats = 4,
        // A kind this build does not know (another build's): the entry is kept as it was read, so
        // that a file shared between builds loses nothing. No getter reads it; a setter replaces it.
        Unknown = 0xff,
    };

    // One named value; only the field of its kind is meaningful.
    struct SaveValue
    {
        WideString key;
        u8 kind = static_cast<u8>(SaveValueKind::Int);
        bool boolValue = false;
        i32 intValue = 0;
        f32 floatValue = 0.0f;
        WideString textValue;
        core::Array<f32> floatsValue;
        // Kind Unknown: the kind's name and everything that followed it in the entry, as text
        // the text form writes back unchanged.
        WideString unknownKindName;
        core::Array<u8> unknownRest;
    };

    // The file's name of a kind; null for a value outside the table (Unknown included).
    const char* SaveValueKindName(u8 kind);
    // The bytes one entry holds, as SaveValues::ContentBytes counts them.
    u64 SaveValueBytes(const SaveValue& value);
    // True when the keys sort a before b (bytes unsigned, a prefix first).
    bool SaveKeyLess(StringView a, StringView b);

    class SaveValues final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SaveValues, "rtti::foundation::settings")

        SaveValues() = default;

        SaveValue* Find(StringView key);
        bool Has(StringView key) const;
        bool GetBool(StringView key, bool fallback) const;
        // A Float entry is not converted.
        i32 GetInt(StringView key, i32 fallback) const;
        // An Int entry is converted.
        f32 GetFloat(StringView key, f32 fallback) const;
        WideString GetText(StringView key, StringView fallback) const;
        core::Array<f32> GetFloats(StringView key) const;
        // Each setter replaces the entry whole; true when anything changed.
        bool SetBool(StringView key, bool value);
        bool SetInt(StringView key, i32 value);
        bool SetFloat(StringView key, f32 value);
        bool SetText(StringView key, StringView value);
        bool SetFloats(StringView key, core::Span<const f32> values);
        // False when the key does not exist.
        bool Remove(StringView key);
        // True when there was an entry.
        bool Clear();
        // "values": one object {"key", "kind", "value"} per entry in key order. An entry of an
        // unknown kind is kept whole from the text form and written back as it was; the binary
        // form holds no length to keep or skip one by, so there it fails with NotSupported.
        void Serialize(core::Serializer& serializer) override;

        const core::Array<SaveValue>& Values() const { return m_values; }
        // The bytes the entries hold: keys, texts, 4 a float, and what entries of unknown kinds
        // keep; kept up to date by every setter, Remove, Clear and a read.
        u64 ContentBytes() const { return m_contentBytes; }
        // Whether the last setter inserted a new key.
        bool LastUpsertInserted() const { return m_lastUpsertInserted; }

    private:
        usize LowerBound(StringView key) const;
        const SaveValue* FindConst(StringView key) const;
        // The entry of the key, inserted (kind Int, zero) when missing.
        SaveValue& Upsert(StringView key);
        // A one-field setter.
        template <class T>
        bool SetScalar(StringView key, SaveValueKind kind, T SaveValue::*field, T value);
        // Stores the replacement at the key's entry; returns whether it differs.
        bool Store(SaveValue&& replacement, bool same);

        core::Array<SaveValue> m_values;
        u64 m_contentBytes = 0;
        bool m_lastUpsertInserted = false;
    };

    // Registers SaveValues with the type and factory registries (once, thread-safe).
    void RegisterSettingsTypes();
} // namespace settings
