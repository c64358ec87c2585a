#pragma once
// Localization: turns text keys into the text of the current language through a stack of string
// tables, with plural forms, numbered arguments, pseudo-localisation and change listeners.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Text/String.h"
#include "I18n/PluralRule.h"
#include "I18n/PseudoLocalization.h"

#include <memory>

namespace core
{
    class Variant;
}

namespace i18n
{
    class StringTable;

    // A key reported without text, with the language current at that moment.
    struct MissingTextRecord
    {
        WideString key;
        WideString language;
    };

    // The result of a lookup: the text (null when none), the table and the locale that answered.
    struct TextLookup
    {
        const WideString* text = nullptr;
        const StringTable* table = nullptr;
        StringView locale;
    };

    // A subscribed change callback.
    struct LanguageListener
    {
        u32 id = 0;
        core::Function<void()> callback;
    };

    // The locale one step less specific (before the last '-' or '_'), or empty.
    StringView ParentLocale(StringView locale);
    // The text with "{{", "}}" unescaped and "{n}" replaced by argument n when there is one.
    WideString FormatText(StringView text, core::Span<const core::Variant> arguments);
    // The text of one argument: booleans, integers, floats and texts; anything else is empty.
    WideString ArgumentText(const core::Variant& argument);

    class Localization
    {
    public:
        Localization() = default;
        Localization(const Localization&) = delete;
        Localization& operator=(const Localization&) = delete;

        void SetLanguage(StringView locale);
        void SetFallbackLanguage(StringView locale);
        StringView Language() const { return m_language.View(); }
        StringView FallbackLanguage() const { return m_fallbackLanguage.View(); }
        // Tables are not owned; the caller keeps each alive until it removes it.
        void AddTable(const StringTable* table);
        void RemoveTable(const StringTable* table);

        TextLookup Lookup(StringView key) const;
        bool HasText(StringView key) const { return Lookup(key).text != nullptr; }
        // Views valid until the table changes or, with pseudo-localisation on, the next lookup.
        StringView Text(StringView key);
        WideString TextCopy(StringView key) { return WideString(Text(key)); }
        WideString Text(StringView key, core::Span<const core::Variant> arguments);
        StringView TextForCount(StringView key, i64 count);
        WideString TextForCount(StringView key, i64 count, core::Span<const core::Variant> arguments);
        PluralForm PluralCategory(StringView locale, i64 count);
        bool IsRightToLeft() const { return IsRightToLeft(m_language.View()); }
        bool IsRightToLeft(StringView locale) const;
        // The key itself, reported once (Warning) until ClearMissingTexts.
        StringView MissingText(StringView key);
        const core::Array<MissingTextRecord>& MissingTexts() const { return m_missingTexts; }
        void ClearMissingTexts();

        // Changed in place, notifying nobody.
        PseudoLocalizationSettings& PseudoLocalization() { return m_pseudo; }
        void SetPseudoLocalization(PseudoLocalizationSettings&& settings);

        // Ids start at 1 and are not reused.
        u32 Subscribe(core::Function<void()> callback);
        void Unsubscribe(u32 id);

    private:
        StringView FinishText(StringView key, StringView text);
        void NotifyListeners();

        core::Array<const StringTable*> m_tables;
        WideString m_language;
        WideString m_fallbackLanguage;
        core::Array<MissingTextRecord> m_missingTexts;
        core::HashMap<u64, u8> m_reportedKeys;
        core::HashMap<u64, u8> m_reportedRuleLocales;
        PseudoLocalizationSettings m_pseudo;
        WideString m_pseudoText;
        // Shared so that a callback running stays alive when it unsubscribes itself.
        core::Array<std::shared_ptr<LanguageListener>> m_listeners;
        u32 m_lastListenerId = 0;
    };
} // namespace i18n
