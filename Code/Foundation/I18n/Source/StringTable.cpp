/*
 * Stores translated texts as a grid: each entry is a key with one cell per locale, and a cell's
 * position equals its locale's position in m_locales. Adding or removing a locale therefore
 * touches the cells of all entries, and a new entry starts with as many cells as there are
 * locales. Lookups go through FindEntry and FindLocale to a cell, which holds a plain text or a
 * set of plural forms flagged by bits. m_keyIndex only speeds up key lookup and must be rebuilt
 * whenever entry positions or keys change. Serialize uses one path for reading and writing and
 * restores the grid's shape from incomplete data.
 */
#include "I18n/StringTable.h"

#include "Core/Containers/Hash.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/Serializer.h"

#include <mutex>
#include <utility>

namespace i18n
{
    namespace
    {
        // Elements reserved ahead of a count read from a file.
        constexpr u32 kReserveAhead = 64;
        constexpr const char* kDirectionNames[] = {"", "ltr", "rtl"};

        u64 Fnv1aKeyHash(StringView key) { return core::HashFnv1a(key.Data(), key.Size()); }

        bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
        // Maps one character to one character, making "de_CH" and "DE-ch" equal in SameLocale.
        // Only ASCII case is folded, independent of the C locale.
        char Fold(char c)
        {
            if (c == '_')
                return '-';
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }

        // True for an empty part as well, so callers check the size alongside it.
        bool AllLetters(StringView part)
        {
            for (char c : part)
                if (!IsAsciiLetter(c))
                    return false;
            return true;
        }
        bool AllDigits(StringView part)
        {
            for (char c : part)
                if (!IsAsciiDigit(c))
                    return false;
            return true;
        }

        // Factory handed to the registry by RegisterI18nTypes. The temporary reference lives until
        // the end of the full expression, by which time the returned one holds the table.
        core::Ref<core::RefCounted> MakeEmpty()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<StringTable>(core::DefaultAllocator()).Get());
        }

        StringTableCell EmptyCell() { return StringTableCell(); }
    } // namespace

    // Accepts a language of 2 or 3 letters, then an optional script of 4 letters, then an optional
    // region of 2 letters or 3 digits, as in "zh-Hant-TW" or "es-419". Letter case is not checked,
    // and '-' and '_' both separate.
    bool IsValidLocaleId(StringView id)
    {
        StringView parts[4];
        usize count = 0;
        usize start = 0;
        // Runs one step past the last character so that the final part is closed like the others.
        // An empty id yields one empty part, which the language check rejects.
        for (usize i = 0; i <= id.Size(); ++i)
        {
            if (i == id.Size() || id.Data()[i] == '-' || id.Data()[i] == '_')
            {
                // Checked before storing: a fourth part is refused here and never written to the
                // array.
                if (count == 3)
                    return false;
                parts[count++] = StringView(id.Data() + start, i - start);
                start = i + 1;
            }
        }
        if (parts[0].Size() < 2 || parts[0].Size() > 3 || !AllLetters(parts[0]))
            return false;
        usize next = 1;
        // The script is optional, so a part that does not fit is not an error yet; it is tried as
        // the region next. In "pt-BR", "BR" has 2 letters and goes on to that check.
        if (next < count && parts[next].Size() == 4 && AllLetters(parts[next]))
            ++next;
        if (next < count)
        {
            StringView region = parts[next];
            bool letters = region.Size() == 2 && AllLetters(region);
            bool digits = region.Size() == 3 && AllDigits(region);
            if (!letters && !digits)
                return false;
            ++next;
        }
        // Parts left over after the region make the id invalid, as in "de-AT-CH".
        return next == count;
    }

    // Comparing sizes first is enough because Fold never changes the length.
    bool SameLocale(StringView a, StringView b)
    {
        if (a.Size() != b.Size())
            return false;
        for (usize i = 0; i < a.Size(); ++i)
            if (Fold(a.Data()[i]) != Fold(b.Data()[i]))
                return false;
        return true;
    }

    void StringTable::DescribeType(core::TypeBuilder<StringTable>& type)
    {
        type.Base<core::ISerializable>();
    }

    // Fails for a malformed id and for one already present in another spelling, such as "pt_br"
    // beside "pt-BR".
    bool StringTable::AddLocale(StringView id)
    {
        if (!IsValidLocaleId(id) || HasLocale(id))
            return false;
        StringTableLocale locale;
        locale.id = WideString(id);
        m_locales.PushBack(std::move(locale));
        // The new locale sits at the end of m_locales, so each entry gets its empty cell at the
        // end too. Without this, indexing by locale would run past the cells.
        for (StringTableEntry& entry : m_entries)
            entry.cells.PushBack(EmptyCell());
        return true;
    }

    // Returns the position of the locale, adding it if needed, or -1 when the id is malformed.
    i64 StringTable::EnsureLocale(StringView id)
    {
        i64 index = FindLocale(id);
        if (index >= 0)
            return index;
        if (!AddLocale(id))
            return -1;
        return static_cast<i64>(m_locales.Size() - 1);
    }

    bool StringTable::RemoveLocale(StringView id)
    {
        i64 index = FindLocale(id);
        if (index < 0)
            return false;
        m_locales.RemoveAt(static_cast<usize>(index));
        // The same position is removed from every entry; otherwise later locales would show their
        // neighbour's texts.
        for (StringTableEntry& entry : m_entries)
            entry.cells.RemoveAt(static_cast<usize>(index));
        return true;
    }

    i64 StringTable::FindLocale(StringView id) const
    {
        for (usize i = 0; i < m_locales.Size(); ++i)
            if (SameLocale(m_locales[i].id.View(), id))
                return static_cast<i64>(i);
        return -1;
    }

    void StringTable::SetDirection(StringView id, TextDirection direction)
    {
        i64 index = FindLocale(id);
        if (index >= 0)
            m_locales[static_cast<usize>(index)].direction = direction;
    }

    TextDirection StringTable::Direction(StringView id) const
    {
        i64 index = FindLocale(id);
        return index >= 0 ? m_locales[static_cast<usize>(index)].direction : TextDirection::Unspecified;
    }

    // A failure is described in error when one is given, either here for an unknown locale or by
    // Parse for a bad rule.
    bool StringTable::SetRule(StringView id, StringView ruleText, PluralRuleError* error)
    {
        i64 index = FindLocale(id);
        if (index < 0)
        {
            if (error != nullptr)
            {
                error->message = WideString("no such locale in the table");
                error->position = 0;
            }
            return false;
        }
        StringTableLocale& locale = m_locales[static_cast<usize>(index)];
        if (!locale.rule.Parse(ruleText, error))
            return false;
        // Raised only after a successful parse, so a locale without a rule still reports none
        // after a failed attempt.
        locale.hasRule = true;
        return true;
    }

    // Lowers the flag and leaves the parsed rule in place; Rule tests the flag before handing out
    // the address.
    void StringTable::ClearRule(StringView id)
    {
        i64 index = FindLocale(id);
        if (index >= 0)
            m_locales[static_cast<usize>(index)].hasRule = false;
    }

    // The pointer refers into m_locales, so do not keep it across adding or removing locales.
    const PluralRule* StringTable::Rule(StringView id) const
    {
        i64 index = FindLocale(id);
        if (index < 0 || !m_locales[static_cast<usize>(index)].hasRule)
            return nullptr;
        return &m_locales[static_cast<usize>(index)].rule;
    }

    // An existing entry is returned as it is, even when its plural flag differs from the argument,
    // so callers must check the flag. The pointer refers into m_entries and should not be kept
    // across later additions or removals.
    StringTableEntry* StringTable::AddEntry(StringView key, bool plural)
    {
        i64 found = FindEntry(key);
        if (found >= 0)
            return &m_entries[static_cast<usize>(found)];
        StringTableEntry entry;
        entry.key = WideString(key);
        entry.plural = plural;
        entry.cells.Resize(m_locales.Size());
        m_entries.PushBack(std::move(entry));
        u32 index = static_cast<u32>(m_entries.Size() - 1);
        // When two keys share a hash, the later one takes the slot; FindEntry still reaches the
        // earlier one by scanning.
        m_keyIndex.InsertOrAssign((m_hash != nullptr ? m_hash : &Fnv1aKeyHash)(key), index);
        return &m_entries.Back();
    }

    bool StringTable::RemoveEntry(StringView key)
    {
        i64 index = FindEntry(key);
        if (index < 0)
            return false;
        m_entries.RemoveAt(static_cast<usize>(index));
        // Entries behind the removed one have moved down by one, so their stored positions are out
        // of date.
        RebuildIndex();
        return true;
    }

    // Refuses a newKey that is already taken, which keeps keys unique. Renaming a key to itself is
    // refused for the same reason.
    bool StringTable::RenameEntry(StringView oldKey, StringView newKey)
    {
        i64 index = FindEntry(oldKey);
        if (index < 0 || HasEntry(newKey))
            return false;
        m_entries[static_cast<usize>(index)].key = WideString(newKey);
        RebuildIndex();
        return true;
    }

    // The index gives a candidate that counts only if its position exists and its key matches. If
    // keys A and B at positions 0 and 1 share a hash, the index holds 1; looking up A fails the
    // comparison and the scan returns 0. An absent key costs a full scan.
    i64 StringTable::FindEntry(StringView key) const
    {
        const u32* stored = m_keyIndex.Find((m_hash != nullptr ? m_hash : &Fnv1aKeyHash)(key));
        if (stored != nullptr && *stored < m_entries.Size() && m_entries[*stored].key.View() == key)
            return static_cast<i64>(*stored);
        // Another key under the same hash, or none: the entries in order decide.
        for (usize i = 0; i < m_entries.Size(); ++i)
            if (m_entries[i].key.View() == key)
                return static_cast<i64>(i);
        return -1;
    }

    bool StringTable::IsPlural(StringView key) const
    {
        i64 index = FindEntry(key);
        return index >= 0 && m_entries[static_cast<usize>(index)].plural;
    }

    bool StringTable::SetText(StringView key, StringView locale, StringView text)
    {
        // Resolved before the entry, so a malformed locale id does not leave a new, empty entry
        // behind.
        i64 localeIndex = EnsureLocale(locale);
        if (localeIndex < 0)
            return false;
        StringTableEntry* entry = AddEntry(key, false);
        // An entry is either plain or plural for all its locales. SetForm refuses plain entries in
        // the same way.
        if (entry->plural)
            return false;
        StringTableCell& cell = entry->cells[static_cast<usize>(localeIndex)];
        cell.present = true;
        cell.text = WideString(text);
        return true;
    }

    bool StringTable::SetForm(StringView key, StringView locale, PluralForm form, StringView text)
    {
        // The enum value serves as array position and bit number, so it is checked before either
        // use.
        u8 bit = static_cast<u8>(form);
        if (bit >= kPluralFormCount)
            return false;
        i64 localeIndex = EnsureLocale(locale);
        if (localeIndex < 0)
            return false;
        StringTableEntry* entry = AddEntry(key, true);
        if (!entry->plural)
            return false;
        StringTableCell& cell = entry->cells[static_cast<usize>(localeIndex)];
        cell.formTexts[bit] = WideString(text);
        // The bit is what marks a form as set, so an empty text can be stored on purpose. Forms 1
        // and 5 together give 0x22.
        cell.forms = static_cast<u8>(cell.forms | (1u << bit));
        return true;
    }

    // Only looks up: null means the key or the locale is unknown, and nothing is created.
    StringTableCell* StringTable::MutableCell(StringView key, StringView locale)
    {
        i64 entry = FindEntry(key);
        i64 localeIndex = FindLocale(locale);
        if (entry < 0 || localeIndex < 0)
            return nullptr;
        return &m_entries[static_cast<usize>(entry)].cells[static_cast<usize>(localeIndex)];
    }

    void StringTable::ClearCell(StringView key, StringView locale)
    {
        if (StringTableCell* cell = MutableCell(key, locale))
            *cell = EmptyCell();
    }

    const StringTableCell* StringTable::Cell(StringView key, StringView locale) const
    {
        // Casting const away is harmless here because MutableCell changes nothing and the result
        // is returned as const again.
        return const_cast<StringTable*>(this)->MutableCell(key, locale);
    }

    bool StringTable::HasText(StringView key, StringView locale) const
    {
        const StringTableCell* cell = Cell(key, locale);
        // An empty string that was set counts as text; only the flag and the form bits decide.
        return cell != nullptr && (cell->present || cell->forms != 0);
    }

    // A plain text wins; a plural cell answers with its Other form. A cell that has only One gives
    // null, which a caller can tell apart from an empty text.
    const WideString* StringTable::TextCell(StringView key, StringView locale) const
    {
        const StringTableCell* cell = Cell(key, locale);
        if (cell == nullptr)
            return nullptr;
        if (cell->present)
            return &cell->text;
        constexpr u8 other = static_cast<u8>(PluralForm::Other);
        if ((cell->forms & (1u << other)) != 0)
            return &cell->formTexts[other];
        return nullptr;
    }

    // Gives exactly the requested form, with no step back to Other.
    const WideString* StringTable::Form(StringView key, StringView locale, PluralForm form) const
    {
        const StringTableCell* cell = Cell(key, locale);
        u8 bit = static_cast<u8>(form);
        if (cell == nullptr || bit >= kPluralFormCount || (cell->forms & (1u << bit)) == 0)
            return nullptr;
        return &cell->formTexts[bit];
    }

    // Lists the form numbers, in ascending order, that the cell should have but lacks. Other is
    // always wanted; the rest only if the rule names them, so a null rule asks for Other alone.
    // With an unknown key or locale, all wanted forms are missing.
    core::Array<u8> StringTable::MissingForms(StringView key, StringView locale, const PluralRule* rule) const
    {
        const StringTableCell* cell = Cell(key, locale);
        core::Array<u8> missing;
        for (u8 i = 0; i < kPluralFormCount; ++i)
        {
            PluralForm form = static_cast<PluralForm>(i);
            bool wanted = form == PluralForm::Other || (rule != nullptr && rule->Has(form));
            if (wanted && (cell == nullptr || (cell->forms & (1u << i)) == 0))
                missing.PushBack(i);
        }
        return missing;
    }

    void StringTable::RebuildIndex()
    {
        m_keyIndex.Clear();
        KeyHash hash = m_hash != nullptr ? m_hash : &Fnv1aKeyHash;
        for (usize i = 0; i < m_entries.Size(); ++i)
            m_keyIndex.InsertOrAssign(hash(m_entries[i].key.View()), static_cast<u32>(i));
    }

    // Null selects the built-in hash. The stored hashes came from the previous function, so the
    // index is built anew.
    void StringTable::SetKeyHash(KeyHash hash)
    {
        m_hash = hash;
        RebuildIndex();
    }

    void StringTable::Serialize(core::Serializer& s)
    {
        const bool reading = s.Mode() == core::SerializeMode::Read;
        // Bad data that was repaired is reported once everything is read: the serializer's error
        // stops the loops below, and a repair must not cost the locales and entries after it.
        bool repaired = false;
        s.DataVersions(*core::TypeInfoOf<StringTable>());
        if (reading)
        {
            m_locales.Clear();
            m_entries.Clear();
        }

        s.Key("locales");
        u32 localeCount = static_cast<u32>(m_locales.Size());
        // When reading, the count comes from the data; when writing, it is the table's own.
        s.BeginArray(localeCount);
        if (reading)
        {
            if (!s.Ok())
                localeCount = 0;
            // A damaged count could be huge, so at most 64 elements are reserved up front and the
            // array grows as elements really arrive.
            m_locales.Reserve(localeCount < kReserveAhead ? localeCount : kReserveAhead);
        }
        for (u32 i = 0; i < localeCount && s.Ok(); ++i)
        {
            StringTableLocale scratch;
            // Reading fills a scratch object that is appended once complete; writing goes straight
            // to the stored one. The same calls serve both directions, which keeps the field order
            // identical.
            StringTableLocale& locale = reading ? scratch : m_locales[i];
            WideString ruleText(locale.rule.Source());
            // The direction is stored by name, not number; a value outside the table is written as
            // the empty name.
            WideString direction(kDirectionNames[static_cast<u8>(locale.direction) < 3 ? static_cast<u8>(locale.direction) : 0]);
            s.BeginObject();
            s.Key("id");
            s.String(locale.id);
            s.Key("hasRule");
            s.Scalar(locale.hasRule);
            s.Key("rule");
            s.String(ruleText);
            s.Key("direction");
            s.String(direction);
            s.EndObject();
            if (!reading)
                continue;
            // Starts from Unspecified, so a name that matches neither entry leaves the direction
            // open.
            locale.direction = TextDirection::Unspecified;
            for (u8 d = 1; d < 3; ++d)
                if (direction.View() == StringView(kDirectionNames[d]))
                    locale.direction = static_cast<TextDirection>(d);
            // A rule that does not compile is kept with no categories: every count shows Other.
            if (locale.hasRule && !locale.rule.Parse(ruleText.View(), nullptr))
                repaired = true;
            m_locales.PushBack(std::move(locale));
        }
        s.EndArray();

        s.Key("entries");
        u32 entryCount = static_cast<u32>(m_entries.Size());
        s.BeginArray(entryCount);
        if (reading)
        {
            if (!s.Ok())
                entryCount = 0;
            m_entries.Reserve(entryCount < kReserveAhead ? entryCount : kReserveAhead);
        }
        for (u32 i = 0; i < entryCount && s.Ok(); ++i)
        {
            StringTableEntry scratch;
            StringTableEntry& entry = reading ? scratch : m_entries[i];
            s.BeginObject();
            s.Key("key");
            s.String(entry.key);
            s.Key("plural");
            s.Scalar(entry.plural);
            s.Key("cells");
            u32 cellCount = static_cast<u32>(entry.cells.Size());
            s.BeginArray(cellCount);
            if (reading && !s.Ok())
                cellCount = 0;
            for (u32 c = 0; c < cellCount && s.Ok(); ++c)
            {
                StringTableCell cellScratch;
                StringTableCell& cell = reading ? cellScratch : entry.cells[c];
                s.BeginObject();
                s.Key("present");
                s.Scalar(cell.present);
                s.Key("text");
                s.String(cell.text);
                s.Key("forms");
                s.Scalar(cell.forms);
                for (u8 f = 0; f < kPluralFormCount; ++f)
                {
                    // All forms are written, set or not, so a cell's layout does not depend on its
                    // bits.
                    s.Key(PluralFormName(static_cast<PluralForm>(f)));
                    s.String(cell.formTexts[f]);
                }
                s.EndObject();
                if (reading)
                {
                    // Bits above the six categories name no form: HasText must not see them.
                    cell.forms = static_cast<u8>(cell.forms & ((1u << kPluralFormCount) - 1u));
                    // Only as many cells as there are locales are kept; the rest are read and dropped.
                    if (entry.cells.Size() < m_locales.Size())
                        entry.cells.PushBack(std::move(cell));
                }
            }
            s.EndArray();
            s.EndObject();
            if (!reading)
                continue;
            // With 3 locales and 2 stored cells, the entry gets a third, empty cell below and the
            // data is reported as repaired.
            if (cellCount != m_locales.Size())
                repaired = true;
            entry.cells.Resize(m_locales.Size());
            m_entries.PushBack(std::move(entry));
        }
        s.EndArray();
        // The index still describes the entries from before the read, so it is rebuilt even if
        // reading stopped early.
        if (reading)
            RebuildIndex();
        if (repaired)
            s.SetError(core::ErrorCode::InvalidArgument);
        s.PopDataVersions();
    }

    // May be called repeatedly and from several threads: the first call registers, and others
    // return once that is finished.
    void RegisterI18nTypes()
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            core::RegisterType<StringTable>(core::kRuntimeOwnerId);
            // The factory lets the registry create a StringTable from its type information alone.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<StringTable>(), &MakeEmpty);
        });
    }
} // namespace i18n
