#pragma once
// StringTable: translations of text keys into locales, with a plural rule and a writing
// direction per locale; a reflected, serialisable, reference-counted object.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "I18n/PluralRule.h"

namespace i18n
{
    // The writing direction of a locale; the file names them "", "ltr" and "rtl".
    enum class TextDirection : u8
    {
        Unspecified = 0,
        LeftToRight = 1,
        RightToLeft = 2,
    };

    // One locale column.
    struct StringTableLocale
    {
        WideString id;
        PluralRule rule;
        bool hasRule = false;
        TextDirection direction = TextDirection::Unspecified;
    };

    // The text of one key in one locale: a plain text, plural forms (bit i of `forms` for form i), or
    // nothing.
    struct StringTableCell
    {
        bool present = false;
        WideString text;
        u8 forms = 0;
        WideString formTexts[kPluralFormCount];
    };

    // One key row; one cell per locale, cell i belongs to locale i.
    struct StringTableEntry
    {
        WideString key;
        bool plural = false;
        core::Array<StringTableCell> cells;
    };

    // True for a language of 2-3 letters, an optional 4-letter script and an optional region of 2
    // letters or 3 digits, joined by '-' or '_'.
    bool IsValidLocaleId(StringView id);
    // True when the ids are equal with '_' read as '-' and ASCII capitals as small letters.
    bool SameLocale(StringView a, StringView b);

    class StringTable final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(StringTable, "rtti::foundation::i18n")

        // The hash that indexes keys (FNV-1a 64 of the key's bytes unless replaced).
        using KeyHash = u64 (*)(StringView key);

        StringTable() = default;

        bool AddLocale(StringView id);
        i64 EnsureLocale(StringView id);
        bool RemoveLocale(StringView id);
        i64 FindLocale(StringView id) const;
        bool HasLocale(StringView id) const { return FindLocale(id) >= 0; }
        usize LocaleCount() const { return m_locales.Size(); }
        StringView LocaleId(usize index) const { return m_locales[index].id.View(); }
        void SetDirection(StringView id, TextDirection direction);
        TextDirection Direction(StringView id) const;
        // Compiles and installs a rule; false (with `error` filled, may be null) when the locale is
        // absent or the text does not compile, the old rule staying.
        bool SetRule(StringView id, StringView ruleText, PluralRuleError* error);
        // The compiled rule and its text stay, unused.
        void ClearRule(StringView id);
        // The locale's rule when it has one, else null.
        const PluralRule* Rule(StringView id) const;

        // The entry of the key, added (with `plural`) when missing; valid until entries change.
        StringTableEntry* AddEntry(StringView key, bool plural);
        bool RemoveEntry(StringView key);
        bool RenameEntry(StringView oldKey, StringView newKey);
        i64 FindEntry(StringView key) const;
        bool HasEntry(StringView key) const { return FindEntry(key) >= 0; }
        usize EntryCount() const { return m_entries.Size(); }
        StringView EntryKey(usize index) const { return m_entries[index].key.View(); }
        bool IsPlural(StringView key) const;

        bool SetText(StringView key, StringView locale, StringView text);
        bool SetForm(StringView key, StringView locale, PluralForm form, StringView text);
        void ClearCell(StringView key, StringView locale);
        // The cell, or null when the key or the locale is absent.
        const StringTableCell* Cell(StringView key, StringView locale) const;
        bool HasText(StringView key, StringView locale) const;
        // The plain text, else the Other form, else null.
        const WideString* TextCell(StringView key, StringView locale) const;
        // The form when present, else null.
        const WideString* Form(StringView key, StringView locale, PluralForm form) const;
        // The forms a translator still has to supply, in category order.
        core::Array<u8> MissingForms(StringView key, StringView locale, const PluralRule* rule) const;

        void RebuildIndex();
        void Serialize(core::Serializer& serializer) override;

        // Replaces the key hash (tests force collisions with it) and rebuilds the index.
        void SetKeyHash(KeyHash hash);

    private:
        StringTableCell* MutableCell(StringView key, StringView locale);

        core::Array<StringTableLocale> m_locales;
        core::Array<StringTableEntry> m_entries;
        core::HashMap<u64, u32> m_keyIndex;
        KeyHash m_hash = nullptr;
    };

    // Registers StringTable with the type and factory registries (once, thread-safe).
    void RegisterI18nTypes();
} // namespace i18n
