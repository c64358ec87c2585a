#pragma once
// The reactive table of named values a Gui shares with all its trees: bindings read keys from it
// (recording a dependency on the key), scripts and the player write them. A write wakes the
// readers of its key only when it really changes the value: numbers compare as doubles, texts
// byte by byte, anything else always counts as a change.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/String.h"
#include "Gui/Observable.h"

namespace gui
{
    // Whether writing b over a would count as no change: both empty; both numbers (double, float,
    // signed and unsigned integers, bool) with equal doubles (NaN never equal); both texts with
    // the same bytes. Anything else differs.
    bool ValuesEqual(const core::Variant& a, const core::Variant& b);

    class ValueStore : public core::RefCounted
    {
    public:
        // One key. Entries are never removed; a pointer to one lasts until the next insertion.
        struct Entry
        {
            core::WideString m_key;
            core::Variant m_value;
            bool m_hasValue = false;
            const void* m_writer = nullptr;
            core::UniquePtr<Observable> m_changed;
            // Bytes (key and text) a script's last write of the key holds against its GUI.
            u64 m_scriptBytes = 0;
            // Whether a script's call made the entry (counted in GetScriptKeyCount).
            bool m_addedByScript = false;
        };

        explicit ValueStore(core::Allocator* allocator = core::DefaultAllocator());
        ValueStore(const ValueStore&) = delete;
        ValueStore& operator=(const ValueStore&) = delete;

        // The entry with the key; appended, empty, when there is none.
        Entry& FindOrAdd(core::StringView key);
        // A copy of the value (empty for a key never written); creates the entry and records a
        // dependency of the current observer on it.
        core::Variant Get(core::StringView key);
        // A copy of the value without creating an entry or recording a dependency.
        core::Variant Peek(core::StringView key) const;
        // Whether the key was ever written; creates nothing.
        bool Has(core::StringView key) const;
        // Stores the value and wakes the key's observers when it changed (or was never written);
        // true then.
        bool Set(core::StringView key, core::Variant&& value);
        bool Set(core::StringView key, const core::Variant& value)
        {
            core::Variant copy = value;
            return Set(key, static_cast<core::Variant&&>(copy));
        }
        // Records who drives the key now (a tween's token); creates the entry.
        Entry& SetWriter(core::StringView key, const void* writer);
        // The recorded writer; null when absent (creates nothing).
        const void* GetWriter(core::StringView key) const;
        usize GetEntryCount() const { return m_entries.Size(); }
        // Makes the entry for a key a script names first; nothing when the key has one already.
        // Entries are never removed, so the count only grows.
        void AddScriptKey(core::StringView key);
        // Entries a script's call made (AddScriptKey); the engine's and documents' are not counted.
        usize GetScriptKeyCount() const { return m_scriptKeys; }
        // The bytes a script's last write of the key holds (0 for none); creates nothing.
        u64 GetScriptBytes(core::StringView key) const
        {
            const Entry* entry = Find(key);
            return entry != nullptr ? entry->m_scriptBytes : 0;
        }
        // Records them; creates the entry.
        void SetScriptBytes(core::StringView key, u64 bytes) { FindOrAdd(key).m_scriptBytes = bytes; }
        // Whether the key has an entry (written, read or driven); creates nothing.
        bool Contains(core::StringView key) const { return Find(key) != nullptr; }
        // Lookups so far, found or not (one entry looked at each): the work of every read and write.
        u64 GetEntriesExamined() const { return m_examined; }

    private:
        const Entry* Find(core::StringView key) const;
        core::Allocator* m_allocator;
        core::Array<Entry> m_entries;
        // Each key's position in m_entries: scripts and documents may name any number of keys.
        core::HashMap<core::WideString, usize> m_index;
        mutable u64 m_examined = 0;
        usize m_scriptKeys = 0;
    };
} // namespace gui
