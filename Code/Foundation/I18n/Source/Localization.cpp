/*
 * Resolves a text key by walking the current language from its most specific locale to its least,
 * then the fallback language the same way, asking the last added table first at each step. The
 * text found passes through pseudo-localisation and, in the overloads that take arguments, through
 * placeholder formatting. A key without text takes the same path with itself as the text. Plural
 * lookups choose the form by the locale that answered, not by the language asked for. Setters
 * store their change before notifying, so a callback already reads the new state.
 */
#include "I18n/Localization.h"

#include "Core/Containers/Hash.h"
#include "Core/Log.h"
#include "Core/Reflection/Variant.h"
#include "I18n/StringTable.h"

#include <utility>

namespace i18n
{
    namespace
    {
        constexpr const char* kCategory = "I18N";

        u64 HashText(StringView text) { return core::HashFnv1a(text.Data(), text.Size()); }

        // Appends nothing and returns false when the variant yields no T, so calls can be chained
        // with || until one type matches.
        template <class T>
        bool AppendNumber(WideString& target, const core::Variant& argument)
        {
            if (const T* value = argument.TryGet<T>())
            {
                target.AppendFormat("{}", *value);
                return true;
            }
            return false;
        }
    } // namespace

    // "zh-Hant-TW" gives "zh-Hant", then "zh", then empty, which ends the loops that climb with
    // it. The result views the caller's characters and lives only as long as they do.
    StringView ParentLocale(StringView locale)
    {
        for (usize i = locale.Size(); i > 0; --i)
        {
            char c = locale.Data()[i - 1];
            if (c == '-' || c == '_')
                return StringView(locale.Data(), i - 1);
        }
        return StringView();
    }

    WideString ArgumentText(const core::Variant& argument)
    {
        WideString text;
        if (const bool* flag = argument.TryGet<bool>())
        {
            text = WideString(*flag ? "true" : "false");
            return text;
        }
        if (AppendNumber<i32>(text, argument) || AppendNumber<u32>(text, argument) || AppendNumber<i64>(text, argument) ||
            AppendNumber<u64>(text, argument) || AppendNumber<f32>(text, argument) || AppendNumber<f64>(text, argument))
            return text;
        if (const WideString* string = argument.TryGet<WideString>())
            return *string;
        if (const StringView* view = argument.TryGetStringView())
            return WideString(*view);
        // An argument of any other type ends here with an empty text, so its placeholder vanishes
        // from the output.
        return text;
    }

    // One pass from left to right; inserted argument text is not scanned again, so braces inside
    // an argument stay as they are. With 7 as argument 0, "{{{0}}}" becomes "{7}": "{{" gives "{",
    // "{0}" gives 7, "}}" gives "}".
    WideString FormatText(StringView text, core::Span<const core::Variant> arguments)
    {
        WideString result;
        const char* data = text.Data();
        usize size = text.Size();
        usize i = 0;
        while (i < size)
        {
            char c = data[i];
            // Tested before placeholders, so "{{0}}" yields the literal "{0}" and not argument 0.
            if ((c == '{' || c == '}') && i + 1 < size && data[i + 1] == c)
            {
                result.Append(&c, 1);
                i += 2;
                continue;
            }
            if (c == '{')
            {
                usize j = i + 1;
                u64 number = 0;
                bool tooBig = false;
                while (j < size && data[j] >= '0' && data[j] <= '9')
                {
                    // The value stops growing past this bound, so a long run of digits cannot wrap
                    // round to a valid index. The remaining digits are still read to reach the
                    // closing brace.
                    if (number > 1000000000ull)
                        tooBig = true;
                    else
                        number = number * 10 + static_cast<u64>(data[j] - '0');
                    ++j;
                }
                // At least one digit is required: "{}" and "{name}" fall through and are copied
                // character by character.
                if (j > i + 1 && j < size && data[j] == '}')
                {
                    // With two arguments "{1}" is replaced, while "{2}" is copied whole, braces
                    // included, which leaves the gap visible.
                    if (!tooBig && number < arguments.Size())
                        result.Append(ArgumentText(arguments[static_cast<usize>(number)]).View());
                    else
                        result.Append(data + i, j + 1 - i);
                    i = j + 1;
                    continue;
                }
            }
            result.Append(&c, 1);
            ++i;
        }
        return result;
    }

    void Localization::SetLanguage(StringView locale)
    {
        m_language = WideString(locale);
        // There is no test for an unchanged locale: setting the same one again notifies again.
        NotifyListeners();
    }

    void Localization::SetFallbackLanguage(StringView locale)
    {
        m_fallbackLanguage = WideString(locale);
        NotifyListeners();
    }

    void Localization::AddTable(const StringTable* table)
    {
        if (table == nullptr)
            return;
        // The order of this array is the priority: lookups read it from the back, so a later table
        // overrides an earlier one for the same locale.
        m_tables.PushBack(table);
        NotifyListeners();
    }

    void Localization::RemoveTable(const StringTable* table)
    {
        for (usize i = 0; i < m_tables.Size(); ++i)
        {
            // Only the first match goes, so a table added twice needs two removals. Listeners hear
            // nothing when the table was not there.
            if (m_tables[i] == table)
            {
                m_tables.RemoveAt(i);
                NotifyListeners();
                return;
            }
        }
    }

    TextLookup Localization::Lookup(StringView key) const
    {
        const StringView languages[2] = {m_language.View(), m_fallbackLanguage.View()};
        for (StringView language : languages)
        {
            // The locale loop is outside the table loop, so a "pt-BR" text in the oldest table
            // beats a "pt" text in the newest. An empty language is skipped at once.
            for (StringView locale = language; !locale.IsEmpty(); locale = ParentLocale(locale))
            {
                for (usize t = m_tables.Size(); t > 0; --t)
                {
                    // The returned locale is a view into m_language or m_fallbackLanguage, so it
                    // must not be kept across a change of either.
                    if (const WideString* text = m_tables[t - 1]->TextCell(key, locale))
                        return TextLookup{text, m_tables[t - 1], locale};
                }
            }
        }
        return TextLookup{};
    }

    StringView Localization::FinishText(StringView key, StringView text)
    {
        if (!m_pseudo.enabled)
            return text;
        // One buffer serves every disguised text, which is why the next lookup invalidates the
        // view returned here.
        m_pseudoText = PseudoTransform(m_pseudo, key, text);
        return m_pseudoText.View();
    }

    StringView Localization::MissingText(StringView key)
    {
        u64 hash = HashText(key);
        // The language plays no part in this test: a key reported in one language is not recorded
        // again after a switch to another.
        if (!m_reportedKeys.Contains(hash))
        {
            m_reportedKeys.Insert(hash, u8(0));
            m_missingTexts.PushBack(MissingTextRecord{WideString(key), m_language});
            core::Log(core::LogLevel::Warning, kCategory, "no text for '{}' in '{}'", key, m_language.View());
        }
        return FinishText(key, key);
    }

    StringView Localization::Text(StringView key)
    {
        TextLookup found = Lookup(key);
        if (found.text == nullptr)
            return MissingText(key);
        return FinishText(key, found.text->View());
    }

    WideString Localization::Text(StringView key, core::Span<const core::Variant> arguments)
    {
        // Formatting comes after the disguise, so argument values appear undisguised and the
        // placeholders have to survive PseudoTransform.
        return FormatText(Text(key), arguments);
    }

    StringView Localization::TextForCount(StringView key, i64 count)
    {
        TextLookup found = Lookup(key);
        if (found.text == nullptr)
            return MissingText(key);
        // TextCell has supplied the plain text or the Other form; it stays in use when the chosen
        // form is absent from the cell.
        const WideString* text = found.text;
        if (found.table->IsPlural(key))
        {
            // Uses the locale that answered: an "en" fallback text shown to a "pl" user follows
            // the rule for "en".
            PluralForm form = PluralCategory(found.locale, count);
            if (const WideString* chosen = found.table->Form(key, found.locale, form))
                text = chosen;
        }
        return FinishText(key, text->View());
    }

    WideString Localization::TextForCount(StringView key, i64 count, core::Span<const core::Variant> arguments)
    {
        return FormatText(TextForCount(key, count), arguments);
    }

    PluralForm Localization::PluralCategory(StringView locale, i64 count)
    {
        for (StringView part = locale; !part.IsEmpty(); part = ParentLocale(part))
        {
            for (usize t = m_tables.Size(); t > 0; --t)
            {
                // The rule may come from a different table than the text; the most specific locale
                // with a rule decides.
                if (const PluralRule* rule = m_tables[t - 1]->Rule(part))
                    return rule->Evaluate(count);
            }
        }
        u64 hash = HashText(locale);
        // Warns once per locale for the life of the object, since ClearMissingTexts leaves this
        // map alone.
        if (!m_reportedRuleLocales.Contains(hash))
        {
            m_reportedRuleLocales.Insert(hash, u8(0));
            core::Log(core::LogLevel::Warning, kCategory, "no plural rule for '{}': every count shows the other form", locale);
        }
        return PluralForm::Other;
    }

    bool Localization::IsRightToLeft(StringView locale) const
    {
        for (StringView part = locale; !part.IsEmpty(); part = ParentLocale(part))
        {
            for (usize t = m_tables.Size(); t > 0; --t)
            {
                TextDirection direction = m_tables[t - 1]->Direction(part);
                // An explicit left-to-right ends the search as well, so a specific locale can
                // override its parent.
                if (direction != TextDirection::Unspecified)
                    return direction == TextDirection::RightToLeft;
            }
        }
        return false;
    }

    void Localization::ClearMissingTexts()
    {
        m_missingTexts.Clear();
        // Cleared together with the records, or keys already reported would never be recorded
        // again.
        m_reportedKeys.Clear();
    }

    void Localization::SetPseudoLocalization(PseudoLocalizationSettings&& settings)
    {
        m_pseudo = std::move(settings);
        NotifyListeners();
    }

    u32 Localization::Subscribe(core::Function<void()> callback)
    {
        // NotifyListeners calls each callback without testing it, so an empty one must not get
        // into the list.
        CORE_CHECK_MSG(static_cast<bool>(callback), "Localization::Subscribe needs a callback");
        ++m_lastListenerId;
        auto listener = std::make_shared<LanguageListener>();
        listener->id = m_lastListenerId;
        listener->callback = std::move(callback);
        m_listeners.PushBack(std::move(listener));
        return m_lastListenerId;
    }

    void Localization::Unsubscribe(u32 id)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i]->id == id)
            {
                m_listeners.RemoveAt(i);
                return;
            }
        }
    }

    void Localization::NotifyListeners()
    {
        // The count is read again before each call, so a listener added meanwhile runs in this pass.
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            // Held while it runs: the callback may subscribe (moving the array) or unsubscribe itself.
            std::shared_ptr<LanguageListener> listener = m_listeners[i];
            listener->callback();
        }
    }
} // namespace i18n
