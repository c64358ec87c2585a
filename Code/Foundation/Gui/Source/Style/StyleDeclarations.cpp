/*
 * Holds the style declarations of one list, answers lookups by property name, and turns raw texts
 * with var() and currentcolor into final ones. Ordinary declarations, custom properties and the
 * current colour sit in three separate reference-counted stores, which copies of a list share
 * until one of them writes. Ordinary names are found through a table of slots per property row,
 * custom names by binary search over hashes. Raw text enters through SetDeclarationText, and
 * Resolve later substitutes it, expands shorthands and parses each longhand. Resolve must see
 * custom properties first, then the colour, then the rest, since each step reads what the one
 * before stored.
 */
#include "Gui/Style/StyleDeclarations.h"

#include "Core/Containers/Hash.h"
#include "Gui/Style/Shorthands.h"
#include "Style/StylePropertyTable.h"
#include "Style/StyleText.h"
#include "GuiValues/ValueParsers.h"

#include <algorithm>
#include <cstring>

namespace gui
{
    using namespace styletext;
    using namespace styletable;

    namespace
    {
        // Two names may share a hash, so code that searches by it still compares the names
        // themselves.
        u64 NameHash(StringView name) { return core::HashFnv1a(name.Data(), name.Size()); }


        StyleDeclaration MakeDeclaration(StringView name, StringView text, const StyleValue& value, bool important)
        {
            StyleDeclaration d;
            d.name = name;
            if (!text.IsEmpty())
                d.text = text;
            d.value = value;
            d.important = important;
            return d;
        }

        // Shared state of one substitution: references expanded so far across every level.
        struct VarBudget
        {
            // Passed by reference through the recursion, so siblings and nested references draw on
            // one count.
            u32 references = 0;
        };

        // Where a var( reference starts at p: the bytes match and no identifier byte precedes.
        bool ReferenceAt(StringView text, usize p)
        {
            // The size test comes first so that SubStr stays in range. In "a var(--x)" position 2
            // matches, while in "myvar(--x)" position 2 does not, because 'y' belongs to a longer
            // identifier.
            return p + 4 <= text.Size() && text.SubStr(p, 4) == "var(" && (p == 0 || !IsIdentChar(text.Data()[p - 1]));
        }

        // Copies plain runs and replaces each reference by its looked-up text or its fallback,
        // itself expanded one level deeper. False means the whole text has no usable result, and
        // out may then hold a partial one. The output is cleared before the text is read, so text
        // must not be a view into out.
        bool ExpandVarsAt(StringView text, const VarLookup& lookup, core::WideString& out, u32 depth, VarBudget& budget)
        {
            out.Clear();
            // A property whose text refers to itself yields the same text again at every level. No
            // cycle is detected as such; this limit is one of the bounds that end the recursion.
            if (depth > kMaxVarDepth)
                return false;
            const usize n = text.Size();
            usize p = 0;
            while (p < n)
            {
                // Copy the run up to the next reference as a whole.
                usize next = p;
                while (next < n && !ReferenceAt(text, next))
                    ++next;
                if (next > p)
                {
                    // Checked before the append, so out does not grow past the limit even for a
                    // moment.
                    if (out.Size() + (next - p) > kMaxSubstitutedBytes)
                        return false;
                    out.Append(text.Data() + p, next - p);
                    p = next;
                    if (p == n)
                        break;
                }
                // Depth alone does not bound the work: if each text holds two references to the
                // next, ten levels already mean about a thousand expansions. This count stops such
                // doubling.
                if (++budget.references > kMaxVarReferences)
                    return false;
                // Find the closing parenthesis and the first fallback comma.
                usize q = p + 4;
                // Starts at one for the parenthesis of the reference itself, so the scan ends at
                // its own closing one and not at that of a nested function.
                i64 nesting = 1;
                // The value n stands for no comma found, as a real comma lies before n. Just the
                // first comma at nesting 1 splits name from fallback; later ones belong to the
                // fallback.
                usize comma = n;
                for (; q < n; ++q)
                {
                    const char c = text.Data()[q];
                    if (c == '(')
                        ++nesting;
                    else if (c == ')')
                    {
                        if (--nesting == 0)
                            break;
                    }
                    else if (c == ',' && nesting == 1 && comma == n)
                        comma = q;
                }
                // The text ended before the reference was closed.
                if (q >= n)
                    return false;
                // For "var(--a, f(1, 2))" the comma is at 7 and q at 16: the name is "--a" and the
                // fallback "f(1, 2)", whose inner comma was skipped at nesting 2.
                StringView name = Slice(text, p + 4, comma < n ? comma : q).Trim();
                // A property that is found wins over the fallback even if its text is empty. With
                // neither a property nor a fallback the expansion fails.
                std::optional<core::WideString> found = lookup(name);
                core::WideString replacement;
                if (found)
                    replacement = static_cast<core::WideString&&>(*found);
                else if (comma == n)
                    return false;
                else
                    replacement = Slice(text, comma + 1, q).Trim();
                // Property texts and fallbacks take the same path here, so either may contain
                // further references.
                core::WideString expanded;
                if (!ExpandVarsAt(replacement.View(), lookup, expanded, depth + 1, budget))
                    return false;
                // The nested call limited its own output alone; together with what out already
                // holds it can still be too long.
                if (out.Size() + expanded.Size() > kMaxSubstitutedBytes)
                    return false;
                out.Append(expanded.View());
                // Goes on behind the closing parenthesis. The inserted text is already expanded
                // and is not scanned again.
                p = q + 1;
            }
            return true;
        }
    } // namespace

    core::Span<const StylePropertyInfo> GetStyleProperties()
    {
        return core::Span<const StylePropertyInfo>(kStyleProperties, sizeof(kStyleProperties) / sizeof(kStyleProperties[0]));
    }

    const StylePropertyInfo* FindStyleProperty(StringView name)
    {
        // A negative row means the name is not in the table, which callers see as null.
        const i32 row = RowOfName(name);
        return row >= 0 ? &kStyleProperties[row] : nullptr;
    }

    // The same row number indexes rowSlots in DeclarationStore, so callers can look it up once and
    // pass it along.
    i32 StylePropertyRow(StringView name) { return RowOfName(name); }

    bool IsAnimatableStyleProperty(StringView name)
    {
        const StylePropertyInfo* info = FindStyleProperty(name);
        // Keyword and Raw kinds are excluded, and so is a name the table does not list.
        return info != nullptr && info->kind != static_cast<u8>(K::Keyword) && info->kind != static_cast<u8>(K::Raw);
    }

    bool IsCustomPropertyName(StringView name)
    {
        // The two dashes alone already count. The size is tested before the bytes are read.
        return name.Size() >= 2 && name.Data()[0] == '-' && name.Data()[1] == '-';
    }

    // Gives a default value both for a name outside the table and for text that does not parse, so
    // the caller cannot tell the two apart from the result.
    StyleValue ParseDeclarationValue(StringView name, StringView text)
    {
        StyleValue value;
        const StylePropertyInfo* info = FindStyleProperty(name);
        if (info == nullptr)
            return value;
        // On failure a fresh value is returned instead of the local one, so nothing the parser may
        // have written before giving up gets out.
        if (!ParseStyleValue(info->kind, text, value))
            return StyleValue();
        return value;
    }

    // ---- CustomPropertyStore ----

    CustomPropertyStore::CustomPropertyStore(const CustomPropertyStore& other)
        : core::RefCounted(), m_entries(other.m_entries.GetAllocator())
    {
        // The copy reserves once and keeps the order of the entries, so the new store is sorted by
        // hash from the start.
        m_entries.Reserve(other.m_entries.Size());
        for (const CustomPropertyEntry& entry : other.m_entries)
            m_entries.PushBack(entry);
    }

    // Binary search for the first entry whose hash is not less than the given one, or the size if
    // there is none. With hashes 3, 7, 7, 9 a search for 7 gives 1, the start of the run of equal
    // hashes. It relies on the entries being in ascending order of hash.
    usize CustomPropertyStore::LowerBound(u64 hash) const
    {
        usize low = 0, high = m_entries.Size();
        while (low < high)
        {
            usize mid = low + (high - low) / 2;
            if (m_entries[mid].hash < hash)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // Walks the run of equal hashes and compares names. The pointer leads into the entry array, so
    // do not keep it across a change of the store.
    const StyleDeclaration* CustomPropertyStore::Find(StringView name) const
    {
        const u64 hash = NameHash(name);
        for (usize i = LowerBound(hash); i < m_entries.Size() && m_entries[i].hash == hash; ++i)
            if (m_entries[i].declaration.name == name)
                return &m_entries[i].declaration;
        return nullptr;
    }

    // Updates the entry of this name or inserts a new one, keeping one entry per name. Custom
    // properties carry text alone; their parsed value stays the default.
    void CustomPropertyStore::Set(StringView name, StringView text, bool important)
    {
        const u64 hash = NameHash(name);
        const usize at = LowerBound(hash);
        for (usize i = at; i < m_entries.Size() && m_entries[i].hash == hash; ++i)
        {
            StyleDeclaration& d = m_entries[i].declaration;
            if (!(d.name == name))
                continue;
            // An important entry yields to another important one, not to a normal one. In all
            // other cases the later set wins.
            if (d.important && !important)
                return;
            d.text = text;
            d.important = important;
            return;
        }
        CustomPropertyEntry entry;
        entry.hash = hash;
        entry.declaration = MakeDeclaration(name, text, StyleValue(), important);
        // Inserting at the lower bound keeps the hashes ascending, which LowerBound needs.
        m_entries.Insert(at, static_cast<CustomPropertyEntry&&>(entry));
    }

    // Fills an empty store with the same result as calling Set for each item in turn, but sorts
    // once and appends, where single inserts would shift the tail of the array again and again.
    void CustomPropertyStore::SetMany(core::Span<const CustomPropertySet> sets)
    {
        // Into a store with entries, or a few, one by one.
        if (!m_entries.IsEmpty() || sets.Size() < 8)
        {
            for (const CustomPropertySet& set : sets)
                Set(set.name, set.text, set.important);
            return;
        }
        struct Item
        {
            u64 hash;
            // Index in the given span. It breaks ties in the sort, so equal hashes keep their
            // original order although std::sort is not stable.
            usize order;
        };
        core::Array<Item> items;
        items.Reserve(sets.Size());
        for (usize i = 0; i < sets.Size(); ++i)
            items.PushBack(Item{NameHash(sets[i].name), i});
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return a.hash != b.hash ? a.hash < b.hash : a.order < b.order; });
        // One run of equal hashes at a time: each name's sets in order as Set takes them, then the
        // names from the one first set last, as Set's insertion in front of equal hashes leaves them.
        struct Named
        {
            // Index of the set that introduced the name; it decides the position among equal
            // hashes.
            usize first;
            // Index of the set whose text is kept, which may be a later one than first.
            usize winner;
            bool important;
        };
        core::Array<Named> run;
        m_entries.Reserve(sets.Size());
        for (usize start = 0; start < items.Size();)
        {
            usize end = start;
            while (end < items.Size() && items[end].hash == items[start].hash)
                ++end;
            run.Clear();
            for (usize i = start; i < end; ++i)
            {
                const CustomPropertySet& set = sets[items[i].order];
                Named* same = nullptr;
                for (Named& n : run)
                    if (sets[n.first].name == set.name)
                        same = &n;
                if (same == nullptr)
                    run.PushBack(Named{items[i].order, items[i].order, set.important});
                else if (!same->important || set.important)
                {
                    // The same rule as in Set: for one name set to "a" important, "b" normal and
                    // "c" important, "b" is passed over and "c" becomes the winner.
                    same->winner = items[i].order;
                    same->important = set.important;
                }
            }
            // If A and then B arrive with the same hash, Set would put B in front of A. Walking
            // the run backwards appends B, then A, and so gives the same order.
            for (usize k = run.Size(); k > 0; --k)
            {
                const Named& n = run[k - 1];
                CustomPropertyEntry entry;
                entry.hash = items[start].hash;
                entry.declaration = MakeDeclaration(sets[n.first].name, sets[n.winner].text, StyleValue(), n.important);
                m_entries.PushBack(static_cast<CustomPropertyEntry&&>(entry));
            }
            start = end;
        }
    }

    // A name has at most one entry, so the search stops at the first match. An absent name changes
    // nothing.
    void CustomPropertyStore::Remove(StringView name)
    {
        const u64 hash = NameHash(name);
        for (usize i = LowerBound(hash); i < m_entries.Size() && m_entries[i].hash == hash; ++i)
        {
            if (m_entries[i].declaration.name == name)
            {
                m_entries.RemoveAt(i);
                return;
            }
        }
    }

    // Compares position by position, which works because both stores are sorted by hash. The order
    // within a run of equal hashes therefore counts, and importance does not.
    bool CustomPropertyStore::Equals(const CustomPropertyStore& other) const
    {
        if (m_entries.Size() != other.m_entries.Size())
            return false;
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            const CustomPropertyEntry& a = m_entries[i];
            const CustomPropertyEntry& b = other.m_entries[i];
            if (a.hash != b.hash || !(a.declaration.name == b.declaration.name) ||
                !(a.declaration.text == b.declaration.text))
                return false;
        }
        return true;
    }

    // ---- StyleDeclarationList ----

    DeclarationStore::DeclarationStore(core::Allocator* allocator, const DeclarationStore& other, usize room)
        : items(allocator)
    {
        // Takes the larger of the two sizes, so a room of zero still fits all the entries.
        items.Reserve(room > other.items.Size() ? room : other.items.Size());
        for (const StyleDeclaration& d : other.items)
            items.PushBack(d);
        // The slots hold positions, not pointers, and the entries were copied in the same order,
        // so the bytes stay valid. The name map is not copied; FindOrdinary builds it when needed.
        std::memcpy(rowSlots, other.rowSlots, sizeof rowSlots);
        hasUnlisted = other.hasUnlisted;
        scanAll = other.scanAll;
        examined = other.examined;
    }

    // Shares the stores through the assignment operator; declarations are copied when one of the
    // lists writes.
    StyleDeclarationList::StyleDeclarationList(const StyleDeclarationList& other) { *this = other; }

    // The colour flag of the source has to be cleared, because FindDeclaration dereferences the
    // box whenever the flag is set.
    StyleDeclarationList::StyleDeclarationList(StyleDeclarationList&& other) noexcept
        : m_declarations(static_cast<core::Ref<DeclarationStore>&&>(other.m_declarations)),
          m_customProperties(static_cast<core::Ref<CustomPropertyStore>&&>(other.m_customProperties)),
          m_currentColor(static_cast<core::Ref<CurrentColorBox>&&>(other.m_currentColor)),
          m_hasCurrentColor(other.m_hasCurrentColor), m_resolved(other.m_resolved)
    {
        // The colour went with the box.
        other.m_hasCurrentColor = false;
    }

    // Looks at the box and not at m_hasCurrentColor. Remove clears the flag but keeps the box, so
    // the flag tells whether the colour counts.
    const StyleDeclaration& StyleDeclarationList::CurrentColor() const
    {
        static const StyleDeclaration kNone;
        return m_currentColor ? m_currentColor->declaration : kNone;
    }

    // A shared box is replaced by a new one rather than copied, since the whole declaration is
    // overwritten anyway. The flag is left to the caller, which must set it.
    void StyleDeclarationList::WriteCurrentColor(StyleDeclaration&& declaration)
    {
        if (!m_currentColor || m_currentColor->RefCount() >= 2)
        {
            core::Allocator* allocator = core::DefaultAllocator();
            m_currentColor = core::MakeRef<CurrentColorBox>(allocator);
        }
        m_currentColor->declaration = static_cast<StyleDeclaration&&>(declaration);
    }

    // Without a store this refers to a static empty array, so callers can iterate without a null
    // test.
    const core::Array<StyleDeclaration>& StyleDeclarationList::Declarations() const
    {
        static const core::Array<StyleDeclaration> kNone;
        return m_declarations ? m_declarations->items : kNone;
    }

    // Remembers the answer of a test in the store, so all lists that share it profit. The test
    // must depend on the array alone, and one value of which must always go with the same test, or
    // a cached answer would be wrong. OwnDeclarations forgets the answers.
    bool StyleDeclarationList::TestDeclarations(DeclarationTest which,
                                                bool (*test)(const core::Array<StyleDeclaration>&)) const
    {
        if (!m_declarations)
            return test(Declarations());
        // A value of 2 gives the bit 4. The masks are eight bits wide, and testsKnown also holds
        // kFontSizeBit, so a new test needs a bit of its own below 8.
        const u8 bit = static_cast<u8>(1u << static_cast<u32>(which));
        if ((m_declarations->testsKnown & bit) == 0)
        {
            if (test(m_declarations->items))
                m_declarations->testsTrue = static_cast<u8>(m_declarations->testsTrue | bit);
            else
                m_declarations->testsTrue = static_cast<u8>(m_declarations->testsTrue & ~bit);
            m_declarations->testsKnown = static_cast<u8>(m_declarations->testsKnown | bit);
        }
        return (m_declarations->testsTrue & bit) != 0;
    }

    // Gives this list a store it may write to: a new one if it has none, a copy if others hold it
    // too, else the present one. Room matters just for the copy. Positions found before the call
    // stay valid, references into the array do not. The row slots and the name map are not
    // updated, so whoever adds or removes entries must call NoteRow or ReindexRows.
    core::Array<StyleDeclaration>& StyleDeclarationList::OwnDeclarations(usize room)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        if (!m_declarations)
            m_declarations = core::MakeRef<DeclarationStore>(allocator, allocator);
        else if (m_declarations->RefCount() >= 2)
            m_declarations = core::MakeRef<DeclarationStore>(allocator, allocator, *m_declarations, room);
        // The caller is about to change the entries, so the cached answers, including the font
        // size, no longer hold.
        m_declarations->testsKnown = 0;
        ++m_declarations->changes;
        return m_declarations->items;
    }

    // Rebuilds the whole index from the array, as needed once positions have shifted.
    void StyleDeclarationList::ReindexRows()
    {
        if (!m_declarations)
            return;
        DeclarationStore& store = *m_declarations;
        std::memset(store.rowSlots, 0, sizeof store.rowSlots);
        store.hasUnlisted = false;
        store.scanAll = false;
        // With the map gone NoteRow skips it in the loop below, and the next lookup that needs it
        // builds it afresh.
        store.names.Reset();
        for (usize i = 0; i < store.items.Size(); ++i)
            NoteRow(RowOfName(store.items[i].name.View()), i);
    }

    // Records the entry at position in the index. The entry must already be in the array with its
    // name set, because the name is read from there.
    void StyleDeclarationList::NoteRow(i32 row, usize position)
    {
        DeclarationStore& store = *m_declarations;
        // An entry appended: the first position of its name stays the first.
        if (store.names)
            ++store.examined;
        if (store.names && !store.names->Contains(store.items[position].name.View()))
            store.names->InsertOrAssign(core::WideString(store.items[position].name.View()), static_cast<u32>(position));
        // Slots store the position plus one, so zero can mean absent: position 0 is kept as 1.
        // Position 65534 would give 0xFFFF and sets scanAll instead, after which FindOrdinary no
        // longer trusts the slots for any row.
        if (row < 0)
            store.hasUnlisted = true;
        else if (position + 1 >= 0xFFFF)
            store.scanAll = true;
        else
            store.rowSlots[row] = static_cast<u16>(position + 1);
    }

    // Finds the position of an ordinary declaration, or -1. The row must be the one RowOfName
    // gives for the name, as the slot path does not compare names. The order of attempts is row
    // slot, then a scan of a short array, then a hash map. Although const, it may build the map
    // and counts its work in examined.
    isize StyleDeclarationList::FindOrdinary(StringView name, i32 row) const
    {
        if (!m_declarations)
            return -1;
        const DeclarationStore& store = *m_declarations;
        // An empty slot is 0 and so turns into -1 without a further test.
        if (row >= 0 && !store.scanAll)
            return static_cast<isize>(store.rowSlots[row]) - 1;
        // If no name outside the table was ever noted, there is nothing to search.
        if (row < 0 && !store.hasUnlisted)
            return -1;
        const core::Array<StyleDeclaration>& items = Declarations();
        // Below this size a plain scan is used and no map is built.
        constexpr usize kIndexedNames = 16;
        if (items.Size() < kIndexedNames)
        {
            for (usize i = 0; i < items.Size(); ++i)
            {
                ++store.examined;
                if (items[i].name == name)
                    return static_cast<isize>(i);
            }
            return -1;
        }
        if (!store.names)
        {
            store.names = core::MakeUnique<core::HashMap<core::WideString, u32>>(core::DefaultAllocator());
            // Goes backwards so that for a repeated name the earliest position is written last and
            // stays, the same answer the scan gives.
            for (usize i = items.Size(); i-- > 0;)
                store.names->InsertOrAssign(core::WideString(items[i].name.View()), static_cast<u32>(i));
            store.examined += items.Size();
        }
        ++store.examined;
        const u32* at = store.names->Find(name);
        return at != nullptr ? static_cast<isize>(*at) : -1;
    }

    // The caller must have checked that the name is not declared yet; nothing here looks for
    // duplicates.
    void StyleDeclarationList::Append(StyleDeclaration&& declaration, i32 row)
    {
        // A shared store copied for an append keeps room for a few more: the declarations are
        // large and move one by one when the array grows.
        core::Array<StyleDeclaration>& items = OwnDeclarations(Declarations().Size() + 4);
        items.PushBack(static_cast<StyleDeclaration&&>(declaration));
        NoteRow(row, items.Size() - 1);
    }

    StyleDeclarationList& StyleDeclarationList::operator=(const StyleDeclarationList& other)
    {
        if (this == &other)
            return *this;
        m_declarations = other.m_declarations;
        m_customProperties = other.m_customProperties;
        m_currentColor = other.m_currentColor;
        m_hasCurrentColor = other.m_hasCurrentColor;
        m_resolved = other.m_resolved;
        return *this;
    }

    // Clears the source's colour flag for the same reason as the move constructor: its box has
    // gone.
    StyleDeclarationList& StyleDeclarationList::operator=(StyleDeclarationList&& other) noexcept
    {
        if (this == &other)
            return *this;
        m_declarations = static_cast<core::Ref<DeclarationStore>&&>(other.m_declarations);
        m_customProperties = static_cast<core::Ref<CustomPropertyStore>&&>(other.m_customProperties);
        m_currentColor = static_cast<core::Ref<CurrentColorBox>&&>(other.m_currentColor);
        m_hasCurrentColor = other.m_hasCurrentColor;
        other.m_hasCurrentColor = false;
        m_resolved = other.m_resolved;
        return *this;
    }

    // Takes the same contents as an assignment, but copies the ordinary declarations into a store
    // of this list's own, reusing its array where possible. Custom properties and the colour box
    // are still shared.
    void StyleDeclarationList::CopyIntoOwnStore(const StyleDeclarationList& other)
    {
        if (this == &other)
            return;
        // The present store can be reused if nobody else holds it; otherwise writing to it would
        // change the other lists.
        if (!m_declarations || m_declarations->RefCount() >= 2 || m_declarations == other.m_declarations)
        {
            core::Allocator* allocator = core::DefaultAllocator();
            m_declarations = core::MakeRef<DeclarationStore>(allocator, allocator);
        }
        const core::Array<StyleDeclaration>& from = other.Declarations();
        m_declarations->testsKnown = 0;
        ++m_declarations->changes;
        core::Array<StyleDeclaration>& items = m_declarations->items;
        // With 5 entries here and 3 there, 3 are assigned and 2 popped; with 3 here and 5 there, 3
        // are assigned and 2 pushed.
        const usize common = items.Size() < from.Size() ? items.Size() : from.Size();
        for (usize i = 0; i < common; ++i)
            items[i] = from[i];
        while (items.Size() > from.Size())
            items.PopBack();
        if (from.Size() > items.Capacity())
            items.Reserve(from.Size());
        for (usize i = common; i < from.Size(); ++i)
            items.PushBack(from[i]);
        DeclarationStore& store = *m_declarations;
        // The map describes the former names and positions.
        store.names.Reset();
        if (const DeclarationStore* source = other.m_declarations.Get())
        {
            // Both arrays now have the same order, so the source's slots fit and no name has to be
            // looked up.
            std::memcpy(store.rowSlots, source->rowSlots, sizeof store.rowSlots);
            store.hasUnlisted = source->hasUnlisted;
            store.scanAll = source->scanAll;
        }
        else
        {
            // Without a source store the array is empty now, and so must the index be.
            std::memset(store.rowSlots, 0, sizeof store.rowSlots);
            store.hasUnlisted = false;
            store.scanAll = false;
        }
        m_customProperties = other.m_customProperties;
        m_currentColor = other.m_currentColor;
        m_hasCurrentColor = other.m_hasCurrentColor;
        m_resolved = other.m_resolved;
    }

    // Drops this list's references, so other lists sharing the stores keep their contents. An
    // empty list has nothing left to resolve and counts as resolved.
    void StyleDeclarationList::Clear()
    {
        m_declarations.Reset();
        m_customProperties.Reset();
        m_currentColor.Reset();
        m_hasCurrentColor = false;
        m_resolved = true;
    }

    // Shares the ordinary declarations alone; custom properties, colour and the resolved flag stay
    // as they are.
    void StyleDeclarationList::ShareDeclarations(const StyleDeclarationList& other)
    {
        if (this == &other)
            return;
        m_declarations = other.m_declarations;
    }

    // Picks the store by the form of the name. The pointer leads into that store and should not be
    // kept across a change of the list.
    const StyleDeclaration* StyleDeclarationList::FindDeclaration(StringView name) const
    {
        if (IsCustomPropertyName(name))
        {
            // This test sits inside the custom branch, so kCurrentColorProperty has to begin with
            // two dashes to be reached.
            if (name == kCurrentColorProperty)
                return m_hasCurrentColor ? &m_currentColor->declaration : nullptr;
            return m_customProperties ? m_customProperties->Find(name) : nullptr;
        }
        const isize at = FindOrdinary(name, RowOfName(name));
        return at >= 0 ? &m_declarations->items[static_cast<usize>(at)] : nullptr;
    }

    // For callers that already know the row; it saves the table lookup and the custom name test.
    const StyleDeclaration* StyleDeclarationList::FindDeclarationByScan(StringView name, i32 row) const
    {
        // A name in the table is never a custom property's.
        if (row < 0)
            return FindDeclaration(name);
        const isize at = FindOrdinary(name, row);
        return at >= 0 ? &m_declarations->items[static_cast<usize>(at)] : nullptr;
    }

    // Null means either that the name is not declared or that its value has kind None.
    // FindDeclaration tells the two apart.
    const StyleValue* StyleDeclarationList::Find(StringView name) const
    {
        const StyleDeclaration* d = FindDeclaration(name);
        if (d == nullptr || d->value.kind == static_cast<u32>(StyleValueKind::None))
            return nullptr;
        return &d->value;
    }

    // Parses the font size text once and keeps the result in the store for all lists sharing it.
    // Null means no such declaration or one that is not a plain length. The pointer leads into the
    // store.
    const CssLength* StyleDeclarationList::FontSizeLength() const
    {
        if (!m_declarations)
            return nullptr;
        const DeclarationStore& store = *m_declarations;
        if ((store.testsKnown & DeclarationStore::kFontSizeBit) == 0)
        {
            static constexpr i32 kRow = RowOfName("font-size");
            const isize at = FindOrdinary("font-size", kRow);
            std::optional<CssLength> length;
            if (at >= 0)
                length = ParseLength(store.items[static_cast<usize>(at)].text.View().Trim());
            // A failed parse is recorded too, so it is not tried again until the store changes.
            store.hasFontSizeLength = length.has_value();
            store.fontSizeLength = length.has_value() ? *length : CssLength{};
            store.testsKnown = static_cast<u8>(store.testsKnown | DeclarationStore::kFontSizeBit);
        }
        return store.hasFontSizeLength ? &store.fontSizeLength : nullptr;
    }

    // A declared but empty text is returned as it is; the fallback serves undeclared names. The
    // view refers to the stored text.
    StringView StyleDeclarationList::GetText(StringView name, StringView fallback) const
    {
        const StyleDeclaration* d = FindDeclaration(name);
        return d != nullptr ? d->text.View() : fallback;
    }

    usize StyleDeclarationList::Count() const
    {
        // The colour is counted by its flag, because the box can outlive a Remove.
        return Declarations().Size() + (m_hasCurrentColor ? 1 : 0) + (m_customProperties ? m_customProperties->Count() : 0);
    }

    // On an existing entry this replaces the parsed value and leaves text and importance alone,
    // without testing whether the entry is important. A new entry gets no text.
    void StyleDeclarationList::Set(StringView name, const StyleValue& value)
    {
        const i32 row = RowOfName(name);
        if (const isize at = FindOrdinary(name, row); at >= 0)
        {
            // The position was found before a possible copy of the store and still fits, since
            // copying keeps the order.
            OwnDeclarations()[static_cast<usize>(at)].value = value;
            return;
        }
        Append(MakeDeclaration(name, StringView(), value, false), row);
    }

    // Routes by name to the colour box, the custom store or the ordinary array. The value is
    // dropped for custom properties, and the colour is overwritten whatever its importance.
    void StyleDeclarationList::SetDeclaration(StringView name, StringView text, const StyleValue& value, bool important)
    {
        // Must come before the custom test, which would otherwise send the colour to the custom
        // store.
        if (name == kCurrentColorProperty)
        {
            WriteCurrentColor(MakeDeclaration(name, text, value, important));
            m_hasCurrentColor = true;
            return;
        }
        if (IsCustomPropertyName(name))
        {
            MutableCustomProperties().Set(name, text, important);
            return;
        }
        const i32 row = RowOfName(name);
        if (const isize at = FindOrdinary(name, row); at >= 0)
        {
            // Read through the shared store on purpose: a refused write returns before
            // OwnDeclarations would copy everything.
            if (m_declarations->items[static_cast<usize>(at)].important && !important)
                return;
            StyleDeclaration* d = &OwnDeclarations()[static_cast<usize>(at)];
            d->text = text;
            d->value = value;
            d->important = important;
            return;
        }
        Append(MakeDeclaration(name, text, value, important), row);
    }

    // Variant for a caller that knows the row, which must be that of the name. It is quick for
    // names not yet declared.
    void StyleDeclarationList::SetDeclaration(StringView name, StringView text, const StyleValue& value, bool important,
                                              i32 row)
    {
        // A name in the table is never custom; one already declared takes the general path.
        if (row < 0 || FindOrdinary(name, row) >= 0)
        {
            SetDeclaration(name, text, value, important);
            return;
        }
        // Built in place: a declaration is large, and most of a cascade's stores are appends.
        core::Array<StyleDeclaration>& items = OwnDeclarations(Declarations().Size() + 4);
        StyleDeclaration& d = items.EmplaceBack();
        d.name = name;
        if (!text.IsEmpty())
            d.text = text;
        d.value = value;
        d.important = important;
        // Comes last because NoteRow reads the name from the entry, which must be set by then.
        NoteRow(row, items.Size() - 1);
    }

    // Splits a shorthand and stores each longhand with its own parsed value. If the expansion
    // fails nothing is set; if one longhand does not parse, its text is still stored with a
    // default value.
    void StyleDeclarationList::SetFromText(StringView name, StringView text, bool important)
    {
        core::Array<ExpandedDeclaration> longhands;
        if (!ExpandShorthand(name, text, longhands))
            return;
        for (const ExpandedDeclaration& longhand : longhands)
            SetDeclaration(longhand.name.View(), longhand.value.View(),
                           ParseDeclarationValue(longhand.name.View(), longhand.value.View()), important);
    }

    // Rebuilds the ordinary declarations from their raw texts. A declaration whose text cannot be
    // resolved is left out of the result. Lookups during the rebuild fall back to the parent list,
    // which may be null.
    void StyleDeclarationList::Resolve(const StyleDeclarationList* parent)
    {
        // The old store stays alive (and unchanged) while the new declarations are set.
        const core::Ref<DeclarationStore> held = static_cast<core::Ref<DeclarationStore>&&>(m_declarations);
        // From here on the setters build a new store, so iterating over the held one is not
        // disturbed by their writes.
        m_declarations = core::Ref<DeclarationStore>();
        static const core::Array<StyleDeclaration> kNone;
        const core::Array<StyleDeclaration>& taken = held ? held->items : kNone;
        // Custom properties go first, because var() in the later steps looks them up in this list.
        for (const StyleDeclaration& d : taken)
            if (IsCustomPropertyName(d.name.View()))
                SetDeclaration(d.name.View(), d.text.View(), StyleValue(), d.important);
        // The colour precedes the rest, since currentcolor in other properties reads it from this
        // list.
        for (const StyleDeclaration& d : taken)
            if (d.name.View() == "color")
                ResolveCurrentColor(*this, d.text.View(), parent);
        for (const StyleDeclaration& d : taken)
        {
            if (IsCustomPropertyName(d.name.View()))
                continue;
            core::WideString resolved;
            // Shorthands are expanded after substitution: a margin of "var(--m)" cannot be split
            // into sides before the reference is replaced.
            if (ResolveDeclarationText(*this, d.name.View(), d.text.View(), parent, resolved))
                SetFromText(d.name.View(), resolved.View(), d.important);
        }
        m_resolved = true;
    }

    // Stores raw text without a parsed value and marks the list as needing Resolve.
    void StyleDeclarationList::SetDeclarationText(StringView name, StringView text, bool important)
    {
        SetDeclaration(name, text, StyleValue(), important);
        m_resolved = false;
    }

    void StyleDeclarationList::Remove(StringView name)
    {
        if (name == kCurrentColorProperty)
        {
            // The flag is enough; the box may be shared with other lists and is left untouched.
            m_hasCurrentColor = false;
            return;
        }
        if (IsCustomPropertyName(name))
        {
            // Looks first, so that removing an absent name does not copy a shared store.
            if (m_customProperties && m_customProperties->Find(name) != nullptr)
                MutableCustomProperties().Remove(name);
            return;
        }
        if (const isize at = FindOrdinary(name, RowOfName(name)); at >= 0)
            RemoveAt(static_cast<usize>(at));
    }

    void StyleDeclarationList::RemoveAt(usize index)
    {
        OwnDeclarations().RemoveAt(index);
        // Entries behind the removed one have moved down by one, so their slots and the name map
        // would point to the wrong places.
        ReindexRows();
    }

    void StyleDeclarationList::Reserve(usize count)
    {
        // Passing the count lets a shared store be copied with the full room at once. The test
        // below serves a new store or one already owned.
        core::Array<StyleDeclaration>& items = OwnDeclarations(count);
        if (count > items.Capacity())
            items.Reserve(count);
    }

    // The counterpart of OwnDeclarations for custom properties. Fetch the reference anew for each
    // write, as a copy of the list made in between shares the store again.
    CustomPropertyStore& StyleDeclarationList::MutableCustomProperties()
    {
        core::Allocator* allocator = core::DefaultAllocator();
        if (!m_customProperties)
            m_customProperties = core::MakeRef<CustomPropertyStore>(allocator, allocator);
        else if (m_customProperties->RefCount() >= 2)
            m_customProperties = core::MakeRef<CustomPropertyStore>(allocator, *m_customProperties);
        return *m_customProperties;
    }

    // Adds what the parent has and this list lacks: the colour and custom properties. Own entries
    // win, even over important ones of the parent, and ordinary declarations are not inherited
    // here.
    void StyleDeclarationList::InheritFrom(const StyleDeclarationList& parent)
    {
        if (!m_hasCurrentColor && parent.m_hasCurrentColor)
        {
            m_currentColor = parent.m_currentColor;
            m_hasCurrentColor = true;
        }
        if (!parent.m_customProperties || parent.m_customProperties->Count() == 0)
            return;
        if (!m_customProperties || m_customProperties->Count() == 0)
        {
            // With no custom properties of its own the list shares the parent's store, which costs
            // no copy until one side writes.
            m_customProperties = parent.m_customProperties;
            return;
        }
        for (const CustomPropertyEntry& entry : parent.m_customProperties->Entries())
        {
            const StringView name = entry.declaration.name.View();
            // If both lists share one store every name is found, so the store being iterated is
            // not written to. The first missing name detaches a shared store before the insert.
            if (m_customProperties->Find(name) == nullptr)
                MutableCustomProperties().Set(name, entry.declaration.text.View(), entry.declaration.important);
        }
    }

    // Tells whether two lists would pass on the same colour and custom properties. Texts are
    // compared, importance is not.
    bool StyleDeclarationList::InheritablesEqual(const StyleDeclarationList& other) const
    {
        if (m_hasCurrentColor != other.m_hasCurrentColor)
            return false;
        if (m_hasCurrentColor && m_currentColor.Get() != other.m_currentColor.Get() &&
            !(m_currentColor->declaration.text == other.m_currentColor->declaration.text))
            return false;
        // Also covers two lists without any store.
        if (m_customProperties.Get() == other.m_customProperties.Get())
            return true;
        const usize a = m_customProperties ? m_customProperties->Count() : 0;
        const usize b = other.m_customProperties ? other.m_customProperties->Count() : 0;
        if (a != b)
            return false;
        // A count of zero may come from a missing store, so it is tested before the dereference;
        // equal counts above zero mean both exist.
        return a == 0 || m_customProperties->Equals(*other.m_customProperties);
    }

    // ---- var() ----

    std::optional<core::WideString> VarResolver::Lookup(StringView name) const
    {
        // The own list is asked before the parent. A declared name with empty text is a result,
        // while nullopt lets the expansion use the fallback.
        if (own != nullptr)
            if (const StyleDeclaration* d = own->FindDeclaration(name))
                return d->text;
        if (parent != nullptr)
            if (const StyleDeclaration* d = parent->FindDeclaration(name))
                return d->text;
        return std::nullopt;
    }

    bool ExpandVars(StringView text, const VarLookup& lookup, core::WideString& out, u32 depth)
    {
        // Each call starts with a full budget; the limit on references applies to one text, not to
        // a whole list.
        VarBudget budget;
        return ExpandVarsAt(text, lookup, out, depth, budget);
    }

    // Copies text without references directly and spares it the expansion. False means a reference
    // could not be resolved or a limit was hit.
    bool SubstituteVars(const StyleDeclarationList& own, StringView text, const StyleDeclarationList* parent,
                        core::WideString& out)
    {
        bool mentions = false;
        // A rougher test than ReferenceAt: "myvar(" passes here too, and the expansion then copies
        // it as plain text.
        for (usize i = 0; text.Size() > 3 && i + 4 <= text.Size() && !mentions; ++i)
            mentions = text.SubStr(i, 4) == "var(";
        if (!mentions)
        {
            out = text;
            return true;
        }
        VarResolver resolver{&own, parent};
        // The resolver is captured by value but holds pointers, so both lists must outlive the
        // lookup, as they do during this call.
        VarLookup lookup([resolver](StringView name) { return resolver.Lookup(name); });
        return ExpandVars(text, lookup, out, 0);
    }

    // ---- currentcolor ----

    namespace
    {
        bool CurrentColorAt(StringView text, usize p)
        {
            static constexpr char kKeyword[] = "currentcolor";
            // The keyword has 12 letters, and the comparison ignores case by lowering the text.
            if (p + 12 > text.Size())
                return false;
            for (usize i = 0; i < 12; ++i)
                if (Lower(text.Data()[p + i]) != kKeyword[i])
                    return false;
            return true;
        }
    } // namespace

    bool ContainsCurrentColor(StringView text)
    {
        for (usize p = 0; p + 12 <= text.Size(); ++p)
            if (CurrentColorAt(text, p))
                return true;
        return false;
    }

    // Copies the text with the list's colour in place of each keyword. It fails if a keyword
    // occurs and the list is null or has no colour; out may then hold the part before it. Text
    // must not be a view into out, which is cleared first.
    bool ReplaceCurrentColor(StringView text, const StyleDeclarationList* list, core::WideString& out)
    {
        out.Clear();
        usize p = 0;
        while (p < text.Size())
        {
            if (CurrentColorAt(text, p))
            {
                const StyleDeclaration* colour = list != nullptr ? list->FindDeclaration(kCurrentColorProperty) : nullptr;
                if (colour == nullptr)
                    return false;
                // The inserted text is not scanned again, so a colour that itself contains the
                // keyword cannot cause a loop.
                out.Append(colour->text.View());
                p += 12;
            }
            else
                out.AppendChar(text.Data()[p++]);
        }
        return true;
    }

    // Substitutes var() first, because a custom property may bring in currentcolor. On failure the
    // caller should not use out.
    bool ResolveDeclarationText(const StyleDeclarationList& list, StringView property, StringView text,
                                const StyleDeclarationList* parent, core::WideString& out)
    {
        core::WideString substituted;
        if (!SubstituteVars(list, text, parent, substituted))
            return false;
        if (ContainsCurrentColor(substituted.View()))
            return ReplaceCurrentColor(substituted.View(), property == "color" ? parent : &list, out);
        out = static_cast<core::WideString&&>(substituted);
        return true;
    }

    bool ResolveCurrentColor(StyleDeclarationList& list, StringView colourText, const StyleDeclarationList* parent)
    {
        core::WideString resolved;
        if (!ResolveDeclarationText(list, "color", colourText, parent, resolved))
            return false;
        list.WriteCurrentColor(MakeDeclaration(kCurrentColorProperty, resolved.View(), StyleValue(), false));
        list.m_hasCurrentColor = true;
        return true;
    }
} // namespace gui
