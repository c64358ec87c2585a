// The Gui's value store and the change rule shared with ValuesEqual.

#include "Gui/ValueStore.h"

namespace gui
{
    namespace
    {
        // Hands out a view into the variant's own text, so the result must not outlive v. When v
        // holds no text it returns false and leaves out unwritten.
        bool ReadText(const core::Variant& v, core::StringView* out)
        {
            if (const core::WideString* s = v.TryGet<core::WideString>())
            {
                *out = s->View();
                return true;
            }
            if (const core::StringView* s = v.TryGetStringView())
            {
                *out = *s;
                return true;
            }
            return false;
        }
    } // namespace

    bool ValuesEqual(const core::Variant& a, const core::Variant& b)
    {
        if (a.IsEmpty() || b.IsEmpty())
            return a.IsEmpty() && b.IsEmpty();
        bool aNumber = false, bNumber = false;
        const f64 x = a.TryGetNumber(aNumber);
        const f64 y = b.TryGetNumber(bNumber);
        // Numbers compare by value, so a NaN equals nothing, itself included, and setting it twice
        // counts as two changes.
        if (aNumber && bNumber)
            return x == y;
        core::StringView s, t;
        if (ReadText(a, &s) && ReadText(b, &t))
            return s.Size() == t.Size() && s == t;
        // Values that are neither two numbers nor two texts differ even from themselves, so Set
        // stores them and notifies each time.
        return false;
    }

    ValueStore::ValueStore(core::Allocator* allocator) : m_allocator(allocator), m_entries(allocator), m_index(allocator) {}

    const ValueStore::Entry* ValueStore::Find(core::StringView key) const
    {
        // A miss looks at the index as a hit does: both count.
        ++m_examined;
        const usize* at = m_index.Find(key);
        if (at == nullptr)
            return nullptr;
        return &m_entries[*at];
    }

    ValueStore::Entry& ValueStore::FindOrAdd(core::StringView key)
    {
        if (const Entry* found = Find(key))
            return *const_cast<Entry*>(found);
        Entry entry;
        entry.m_key = core::WideString(key);
        entry.m_changed = core::MakeUnique<Observable>(m_allocator);
        // The size before the push is the position the new entry gets, so this must come first.
        // The returned reference holds only until the next key is added, which may move the array.
        m_index.InsertOrAssign(core::WideString(key), m_entries.Size());
        return m_entries.PushBack(static_cast<Entry&&>(entry));
    }

    void ValueStore::AddScriptKey(core::StringView key)
    {
        if (Find(key) != nullptr)
            return;
        // A key that Get or Set made earlier is not counted as the script's.
        FindOrAdd(key).m_addedByScript = true;
        ++m_scriptKeys;
    }

    core::Variant ValueStore::Get(core::StringView key)
    {
        // Reading a missing key adds it, so that the reader can be tracked before a value exists.
        // Has does not count such an entry as set.
        Entry& entry = FindOrAdd(key);
        entry.m_changed->Track();
        return entry.m_value;
    }

    core::Variant ValueStore::Peek(core::StringView key) const
    {
        const Entry* entry = Find(key);
        return entry != nullptr ? entry->m_value : core::Variant();
    }

    bool ValueStore::Has(core::StringView key) const
    {
        const Entry* entry = Find(key);
        return entry != nullptr && entry->m_hasValue;
    }

    bool ValueStore::Set(core::StringView key, core::Variant&& value)
    {
        Entry& entry = FindOrAdd(key);
        // The first Set is a change even when it stores an empty value; comparing alone would
        // match the entry Get made.
        if (entry.m_hasValue && ValuesEqual(entry.m_value, value))
            return false;
        entry.m_value = static_cast<core::Variant&&>(value);
        entry.m_hasValue = true;
        // Notify walks a copy: observers may read (and so add) keys while they are told.
        Observable* changed = entry.m_changed.Get();
        // From here entry may be stale, because an added key can move the array. The Observable
        // has its own allocation and stays where it is.
        changed->Notify();
        return true;
    }

    ValueStore::Entry& ValueStore::SetWriter(core::StringView key, const void* writer)
    {
        Entry& entry = FindOrAdd(key);
        entry.m_writer = writer;
        return entry;
    }

    const void* ValueStore::GetWriter(core::StringView key) const
    {
        const Entry* entry = Find(key);
        return entry != nullptr ? entry->m_writer : nullptr;
    }
} // namespace gui
