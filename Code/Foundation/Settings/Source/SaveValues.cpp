/*
 * Stores named values in one array sorted by key, so that lookups are binary searches and the
 * written order does not depend on the order of the set calls. The setters build a complete
 * replacement entry and pass it to Store, which finds or inserts the slot through Upsert and keeps
 * the running byte total right. Serialize uses the same sequence of keys for reading and writing,
 * and rebuilds both the order and the total after a read. LowerBound underlies every lookup by
 * key, so an entry out of order could no longer be found reliably.
 */
#include "Settings/SaveValues.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/Serializer.h"

#include <cstring>
#include <mutex>

namespace settings
{
    namespace
    {
        // The index is the SaveValueKind value, so the order must follow the enum: index 4 is
        // "floats" and Floats is 4. A new kind needs a name here, a higher kKindCount and a case
        // in VisitValue.
        constexpr const char* kKindNames[] = {"bool", "int", "float", "text", "floats"};
        constexpr u8 kKindCount = 5;
        // Entries reserved ahead of a count read from a file.
        constexpr u32 kReserveAhead = 64;

        // Zero and minus zero compare equal, so swapping one for the other is not reported as a
        // change.
        bool FloatsEqual(f32 a, f32 b)
        {
            // NaN on either side is a change.
            return a == b;
        }

        // The comparison is exact, and kind is left alone when no name matches.
        bool ParseKind(StringView name, u8& kind)
        {
            for (u8 i = 0; i < kKindCount; ++i)
            {
                if (name == StringView(kKindNames[i]))
                {
                    kind = i;
                    return true;
                }
            }
            return false;
        }

        core::Ref<core::RefCounted> MakeEmpty()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<SaveValues>(core::DefaultAllocator()).Get());
        }

        // Reads or writes the value of one entry in its kind's form.
        void VisitValue(core::Serializer& s, SaveValue& value)
        {
            s.Key("value");
            switch (static_cast<SaveValueKind>(value.kind))
            {
            case SaveValueKind::Bool: s.Scalar(value.boolValue); break;
            case SaveValueKind::Int: s.Scalar(value.intValue); break;
            case SaveValueKind::Float: s.Scalar(value.floatValue); break;
            case SaveValueKind::Text: s.String(value.textValue); break;
            // Serialize handles unknown entries itself through RawData, so they do not get here.
            case SaveValueKind::Unknown: break;
            case SaveValueKind::Floats:
            {
                // On a write this is the number of elements to follow; on a read BeginArray
                // replaces it with the number in the document.
                u32 count = static_cast<u32>(value.floatsValue.Size());
                s.BeginArray(count);
                if (s.Mode() == core::SerializeMode::Read)
                {
                    value.floatsValue.Clear();
                    if (!s.Ok())
                        count = 0;
                    // Checking Ok on each pass ends the loop at the first failed element, however
                    // large the count claims to be. That element is still appended as 0, but
                    // Serialize then discards the whole entry.
                    for (u32 i = 0; i < count && s.Ok(); ++i)
                    {
                        f32 element = 0.0f;
                        s.Scalar(element);
                        value.floatsValue.PushBack(element);
                    }
                }
                else
                {
                    for (f32& element : value.floatsValue)
                        s.Scalar(element);
                }
                s.EndArray();
                break;
            }
            }
        }
    } // namespace

    const char* SaveValueKindName(u8 kind)
    {
        // The bound check covers Unknown (0xff), which would otherwise index far past the table.
        return kind < kKindCount ? kKindNames[kind] : nullptr;
    }

    u64 SaveValueBytes(const SaveValue& value)
    {
        // Fields the kind does not use are empty and add 0, so one sum fits every kind. The key
        // "spawn" with three floats gives 5 + 12 = 17; a bool, int or single float counts its key
        // alone.
        return value.key.Size() + value.textValue.Size() + value.floatsValue.Size() * sizeof(f32) +
               value.unknownKindName.Size() + value.unknownRest.Size();
    }

    bool SaveKeyLess(StringView a, StringView b)
    {
        usize shared = a.Size() < b.Size() ? a.Size() : b.Size();
        // An empty view may have a null pointer, which memcmp must not be given even for a length
        // of 0.
        int order = shared == 0 ? 0 : std::memcmp(a.Data(), b.Data(), shared);
        if (order != 0)
            return order < 0;
        // Equal over the shared length, the shorter key goes first: "ab" against "abc" compares 2
        // < 3 and is less.
        return a.Size() < b.Size();
    }

    void SaveValues::DescribeType(core::TypeBuilder<SaveValues>& type)
    {
        type.Base<core::ISerializable>().DataVersion(1, 1, false);
    }

    // Returns the first index whose key is not less than the given one, or the size when all are
    // less. With "a", "c", "e" and the key "d", middle 1 moves low to 2, middle 2 moves high to 2,
    // and 2 is where "d" belongs.
    usize SaveValues::LowerBound(StringView key) const
    {
        usize low = 0;
        usize high = m_values.Size();
        while (low < high)
        {
            usize middle = low + (high - low) / 2;
            if (SaveKeyLess(m_values[middle].key.View(), key))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    const SaveValue* SaveValues::FindConst(StringView key) const
    {
        usize at = LowerBound(key);
        // The lower bound is also returned for a missing key, so both the range and the key must
        // be checked before the entry is used.
        return at < m_values.Size() && m_values[at].key.View() == key ? &m_values[at] : nullptr;
    }

    SaveValue* SaveValues::Find(StringView key)
    {
        // The pointer lasts only until entries are next inserted or removed. Code writing through
        // it must leave the key and the field sizes alone, because the order and m_contentBytes
        // are not updated from here.
        return const_cast<SaveValue*>(FindConst(key));
    }

    bool SaveValues::Has(StringView key) const
    {
        return FindConst(key) != nullptr;
    }

    bool SaveValues::GetBool(StringView key, bool fallback) const
    {
        const SaveValue* value = FindConst(key);
        // Without the kind check a text entry would answer with its unused boolValue, false,
        // instead of the fallback.
        return value != nullptr && value->kind == static_cast<u8>(SaveValueKind::Bool) ? value->boolValue : fallback;
    }

    i32 SaveValues::GetInt(StringView key, i32 fallback) const
    {
        const SaveValue* value = FindConst(key);
        return value != nullptr && value->kind == static_cast<u8>(SaveValueKind::Int) ? value->intValue : fallback;
    }

    f32 SaveValues::GetFloat(StringView key, f32 fallback) const
    {
        const SaveValue* value = FindConst(key);
        if (value == nullptr)
            return fallback;
        if (value->kind == static_cast<u8>(SaveValueKind::Float))
            return value->floatValue;
        // Integers beyond 24 bits may be rounded: 16777217 comes back as 16777216.
        if (value->kind == static_cast<u8>(SaveValueKind::Int))
            return static_cast<f32>(value->intValue);
        return fallback;
    }

    WideString SaveValues::GetText(StringView key, StringView fallback) const
    {
        const SaveValue* value = FindConst(key);
        if (value != nullptr && value->kind == static_cast<u8>(SaveValueKind::Text))
            return value->textValue;
        return WideString(fallback);
    }

    core::Array<f32> SaveValues::GetFloats(StringView key) const
    {
        const SaveValue* value = FindConst(key);
        if (value != nullptr && value->kind == static_cast<u8>(SaveValueKind::Floats))
            return value->floatsValue;
        // A missing key, another kind and a stored empty list all give an empty array; Has tells
        // whether the key exists.
        return core::Array<f32>();
    }

    SaveValue& SaveValues::Upsert(StringView key)
    {
        usize at = LowerBound(key);
        m_lastUpsertInserted = !(at < m_values.Size() && m_values[at].key.View() == key);
        if (m_lastUpsertInserted)
        {
            SaveValue fresh;
            fresh.key = WideString(key);
            // A fresh entry holds nothing but its key, so this equals SaveValueBytes(fresh) and
            // the total is already right when Store subtracts the entry.
            m_contentBytes += key.Size();
            m_values.Insert(at, std::move(fresh));
        }
        return m_values[at];
    }

    bool SaveValues::Store(SaveValue&& replacement, bool same)
    {
        SaveValue& entry = Upsert(replacement.key.View());
        // This must be worked out before the move below overwrites the old kind. The caller's same
        // compares one field only: setting false over an int entry finds boolValue equal, and the
        // kind is what reveals the change.
        bool changed = m_lastUpsertInserted || entry.kind != replacement.kind || !same;
        // The old size has to come off while the old entry is still there. Replacing the text
        // "Ada" under "score" with an int takes off 8 and adds 5.
        m_contentBytes -= SaveValueBytes(entry);
        entry = std::move(replacement);
        m_contentBytes += SaveValueBytes(entry);
        return changed;
    }

    template <class T>
    bool SaveValues::SetScalar(StringView key, SaveValueKind kind, T SaveValue::*field, T value)
    {
        // This pointer is used only while the arguments of Store are evaluated; the insertion
        // inside Store may move the entries.
        const SaveValue* old = FindConst(key);
        SaveValue replacement;
        replacement.key = WideString(key);
        replacement.kind = static_cast<u8>(kind);
        replacement.*field = value;
        // Equality as the type has it: a NaN float is never equal, so it is always a change.
        return Store(std::move(replacement), old != nullptr && old->*field == value);
    }

    bool SaveValues::SetBool(StringView key, bool value)
    {
        return SetScalar(key, SaveValueKind::Bool, &SaveValue::boolValue, value);
    }

    bool SaveValues::SetInt(StringView key, i32 value)
    {
        return SetScalar(key, SaveValueKind::Int, &SaveValue::intValue, value);
    }

    bool SaveValues::SetFloat(StringView key, f32 value)
    {
        return SetScalar(key, SaveValueKind::Float, &SaveValue::floatValue, value);
    }

    bool SaveValues::SetText(StringView key, StringView value)
    {
        const SaveValue* old = FindConst(key);
        SaveValue replacement;
        replacement.key = WideString(key);
        replacement.kind = static_cast<u8>(SaveValueKind::Text);
        replacement.textValue = WideString(value);
        return Store(std::move(replacement), old != nullptr && old->textValue.View() == value);
    }

    bool SaveValues::SetFloats(StringView key, core::Span<const f32> values)
    {
        const SaveValue* old = FindConst(key);
        bool same = old != nullptr && old->floatsValue.Size() == values.Size();
        // Equal sizes are established first, so the index is valid in both lists, and the loop
        // stops at the first difference.
        for (usize i = 0; same && i < values.Size(); ++i)
            same = FloatsEqual(old->floatsValue[i], values[i]);
        SaveValue replacement;
        replacement.key = WideString(key);
        replacement.kind = static_cast<u8>(SaveValueKind::Floats);
        for (f32 value : values)
            replacement.floatsValue.PushBack(value);
        return Store(std::move(replacement), same);
    }

    bool SaveValues::Remove(StringView key)
    {
        usize at = LowerBound(key);
        if (at >= m_values.Size() || m_values[at].key.View() != key)
            return false;
        m_contentBytes -= SaveValueBytes(m_values[at]);
        m_values.RemoveAt(at);
        return true;
    }

    bool SaveValues::Clear()
    {
        bool had = !m_values.IsEmpty();
        m_values.Clear();
        m_contentBytes = 0;
        return had;
    }

    void SaveValues::Serialize(core::Serializer& s)
    {
        s.Key("values");
        u32 count = static_cast<u32>(m_values.Size());
        s.BeginArray(count);
        if (s.Mode() == core::SerializeMode::Read)
        {
            // The old entries go before anything is read, so a read that fails later leaves just
            // the entries completed up to that point.
            m_values.Clear();
            if (!s.Ok())
                count = 0;
            // The count comes from the document, so it may claim billions; at most 64 entries are
            // reserved and the array then grows with what is really read.
            m_values.Reserve(count < kReserveAhead ? count : kReserveAhead);
            for (u32 i = 0; i < count && s.Ok(); ++i)
            {
                SaveValue value;
                WideString kindName;
                s.BeginObject();
                s.Key("key");
                s.String(value.key);
                s.Key("kind");
                s.String(kindName);
                // The kind must be read before the value, since it decides which form the value is
                // read in.
                u8 kind = 0;
                if (ParseKind(kindName.View(), kind))
                {
                    value.kind = kind;
                    VisitValue(s, value);
                }
                else if (s.IsText())
                {
                    // Another build's kind: the rest of the entry is kept as it stands.
                    value.kind = static_cast<u8>(SaveValueKind::Unknown);
                    value.unknownKindName = std::move(kindName);
                    s.RawData(value.unknownRest);
                }
                else
                {
                    // The binary form gives no length by which the unknown value could be kept
                    // or skipped: the document is refused rather than read past it wrongly.
                    s.SetError(core::ErrorCode::NotSupported);
                }
                s.EndObject();
                // An entry that failed part way is not stored.
                if (!s.Ok())
                    break;
                // Placing each entry by search restores the order even when the document is
                // unsorted. Of two entries with the same key, the later one wins.
                usize at = LowerBound(value.key.View());
                if (at < m_values.Size() && m_values[at].key.View() == value.key.View())
                    m_values[at] = std::move(value);
                else
                    m_values.Insert(at, std::move(value));
            }
            // Counted anew from the entries kept, which stays right when a duplicate replaced an
            // earlier entry or an error ended the loop early.
            m_contentBytes = 0;
            for (const SaveValue& value : m_values)
                m_contentBytes += SaveValueBytes(value);
        }
        else
        {
            for (SaveValue& value : m_values)
            {
                const bool unknown = value.kind == static_cast<u8>(SaveValueKind::Unknown);
                if (unknown && !s.IsText())
                {
                    // What was kept is text, which the binary form has no place for.
                    s.SetError(core::ErrorCode::NotSupported);
                    break;
                }
                s.BeginObject();
                s.Key("key");
                s.String(value.key);
                WideString kindName(unknown ? value.unknownKindName.View()
                                            : StringView(SaveValueKindName(value.kind) != nullptr ? SaveValueKindName(value.kind) : "int"));
                s.Key("kind");
                s.String(kindName);
                // The kept text takes the place of the value, after key and kind, just where the
                // read picked it up.
                if (unknown)
                    s.RawData(value.unknownRest);
                else
                    VisitValue(s, value);
                s.EndObject();
            }
        }
        s.EndArray();
    }

    void RegisterSettingsTypes()
    {
        // The flag is shared by all callers: one runs the registration, and others arriving
        // meanwhile wait until it is done.
        static std::once_flag registered;
        std::call_once(registered, [] {
            core::RegisterType<SaveValues>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SaveValues>(), &MakeEmpty);
        });
    }
} // namespace settings
