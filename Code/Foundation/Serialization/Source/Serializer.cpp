/*
 * Holds what the serializer formats share: the first error, a stack of data versions, and ways to
 * store Guids, version lists, string lists and byte arrays through calls such as Key, BeginArray,
 * Scalar and String. The same body serves reading and writing, with the mode deciding the
 * direction, so both follow one order of keys. DataVersions compares the stored versions with the
 * running types and opens a version scope, which stays until PopDataVersions closes it.
 */
#include "Serialization/Serializer.h"

#include "Core/RTTI/TypeInfo.h"
#include "Core/Text/NumberText.h"

namespace core
{
    namespace
    {
        // Entries of one object's data-version list, built on the stack.
        constexpr usize kMaxDataVersions = 16;
        // Elements reserved ahead of their arrival; counts from a document never reserve more.
        constexpr usize kReserveAhead = 4096;
        // Bytes moved per Blob when a large byte array is read in pieces.
        constexpr usize kBlobChunk = 65536;

    } // namespace

    const char* ScalarKindName(ScalarKind kind)
    {
        switch (kind)
        {
        case ScalarKind::Bool: return "bool";
        case ScalarKind::I8: return "i8";
        case ScalarKind::U8: return "u8";
        case ScalarKind::I16: return "i16";
        case ScalarKind::U16: return "u16";
        case ScalarKind::I32: return "i32";
        case ScalarKind::U32: return "u32";
        case ScalarKind::I64: return "i64";
        case ScalarKind::U64: return "u64";
        case ScalarKind::F32: return "f32";
        case ScalarKind::F64: return "f64";
        }
        return "scalar";
    }

    Serializer::Serializer(SerializeMode mode) : m_mode(mode) {}

    Serializer::~Serializer() = default;

    // Looks only in the innermost scope, which runs from its start to the end of the entries. With
    // starts 0 and 3 and five entries, it searches entries 3 and 4. A type not listed there gives
    // 0, even if an outer scope lists it.
    u32 Serializer::DataVersionOf(u64 typeId) const
    {
        if (m_scopeStarts.IsEmpty())
            return 0;
        for (usize i = m_scopeStarts.Back(); i < m_entries.Size(); ++i)
        {
            if (m_entries[i].typeId == typeId)
                return m_entries[i].version;
        }
        return 0;
    }

    u32 Serializer::DataVersion() const
    {
        if (m_scopeStarts.IsEmpty())
            return 0;
        // The first entry of a scope is the object's own type, because DataVersions puts it there.
        // In an empty scope the start equals the size, hence the range test.
        usize start = m_scopeStarts.Back();
        return start < m_entries.Size() ? m_entries[start].version : 0;
    }

    // All scopes share one flat array, and a scope is just its start index. An empty list still
    // opens a scope, so each push pairs with one pop.
    void Serializer::PushDataVersions(const DataVersionEntry* entries, usize count)
    {
        m_scopeStarts.PushBack(m_entries.Size());
        for (usize i = 0; i < count; ++i)
            m_entries.PushBack(entries[i]);
    }

    void Serializer::PopDataVersions()
    {
        if (m_scopeStarts.IsEmpty())
            return;
        usize start = m_scopeStarts.Back();
        m_scopeStarts.PopBack();
        m_entries.Resize(start);
    }

    void Serializer::SetError(ErrorCode code)
    {
        // The first error stays, since later ones often only follow from it.
        if (m_error == ErrorCode::Ok)
            m_error = code;
    }

    // The text form, for formats that don't store Guids their own way. On read, text of the wrong
    // length or with a wrong character leaves the id untouched and sets no error here.
    void Serializer::Guid(core::Guid& id)
    {
        WideString text;
        if (m_mode == SerializeMode::Write)
        {
            char buffer[core::Guid::kTextLength + 1];
            core::Guid::ToString(id, buffer);
            text.Append(buffer, core::Guid::kTextLength);
            String(text);
            return;
        }
        String(text);
        if (text.Size() != core::Guid::kTextLength)
            return;
        u64 halves[2] = {0, 0};
        usize digits = 0;
        for (usize i = 0; i < core::Guid::kTextLength; ++i)
        {
            char c = text[i];
            // The dashes of the 8-4-4-4-12 grouping.
            if (i == 8 || i == 13 || i == 18 || i == 23)
            {
                if (c != '-')
                    return;
                continue;
            }
            i32 value = HexDigitValue(c);
            if (value < 0)
                return;
            // Digits 0 to 15 fill the high half and the later ones the low half. Each shifts the
            // half by four bits, so 1, 2, 3 become 0x123.
            u64& half = halves[digits / 16];
            half = (half << 4) | static_cast<u64>(value);
            ++digits;
        }
        id = core::Guid(halves[0], halves[1]);
    }

    void Serializer::DataVersions(const TypeInfo& type)
    {
        DataVersionEntry running[kMaxDataVersions];
        usize runningCount = 0;
        running[runningCount++] = {type.id, type.dataVersion};
        // The object's own type is listed even at version 0, but a base at version 0 is left out.
        // The own type counts towards the limit of 16.
        for (const TypeInfo* base = type.base; base != nullptr && runningCount < kMaxDataVersions; base = base->base)
        {
            if (base->dataVersion != 0)
                running[runningCount++] = {base->id, base->dataVersion};
        }

        DataVersionEntry stored[kMaxDataVersions];
        if (m_mode == SerializeMode::Write)
        {
            for (usize i = 0; i < runningCount; ++i)
                stored[i] = running[i];
        }

        Key("dataVersions");
        u32 count = static_cast<u32>(runningCount);
        BeginArray(count);
        // On read BeginArray replaces the count with the stored one, so it is capped to the stack
        // array. The uncapped count is still compared below, so 20 stored entries do not fit.
        usize storedCount = count < kMaxDataVersions ? count : kMaxDataVersions;
        for (usize i = 0; i < storedCount; ++i)
        {
            Key("type");
            Scalar(&stored[i].typeId, ScalarKind::U64);
            Key("version");
            Scalar(&stored[i].version, ScalarKind::U32);
        }
        EndArray();

        if (m_mode == SerializeMode::Read)
        {
            // The stored list must name the same types in the same order, and the first mismatch
            // ends the loop.
            bool fits = count == runningCount;
            for (usize i = 0; fits && i < runningCount; ++i)
            {
                if (stored[i].typeId != running[i].typeId)
                    fits = false;
                else if (stored[i].version != running[i].version)
                {
                    // Only the object's own type may be older; its bases must match exactly. With
                    // a minimum of 2 and a running version of 5, stored 2 to 4 are accepted, while
                    // 1 and 6 are not.
                    bool olderAccepted = i == 0 && type.acceptsOlderData && type.minDataVersion <= stored[i].version &&
                                         stored[i].version < running[i].version;
                    fits = olderAccepted;
                }
            }
            if (!fits)
                SetError(ErrorCode::NotSupported);
        }
        // The stored versions are pushed, not the running ones, so DataVersion tells loading code
        // how old its data is. This happens after a mismatch too, so the matching pop still finds
        // its scope.
        PushDataVersions(stored, storedCount);
    }

    void Serializer::Field(const char* name, Array<WideString>& values)
    {
        Key(name);
        u32 count = static_cast<u32>(values.Size());
        BeginArray(count);
        if (m_mode == SerializeMode::Read)
        {
            // After an error the count means nothing, so the list is just emptied.
            if (!Ok())
                count = 0;
            values.Clear();
            // A count of a million reserves 4096 places, and the array grows further only as
            // strings arrive.
            values.Reserve(count < kReserveAhead ? count : kReserveAhead);
            for (u32 i = 0; i < count; ++i)
            {
                WideString text;
                String(text);
                // The string that failed is dropped, while those read before it stay.
                if (!Ok())
                    break;
                values.PushBack(std::move(text));
            }
        }
        else
        {
            for (usize i = 0; i < values.Size(); ++i)
                String(values[i]);
        }
        EndArray();
    }

    void Serializer::Field(const char* name, Array<u8>& bytes)
    {
        Key(name);
        u32 count = static_cast<u32>(bytes.Size());
        BeginArray(count);
        bool reading = m_mode == SerializeMode::Read;
        if (reading && !Ok())
            count = 0;
        // Formats with sections take the bytes as one run. The others get one U8 scalar per byte,
        // further below.
        if (HasSections())
        {
            if (!reading)
            {
                if (count != 0)
                    Blob(bytes.Data(), count);
            }
            else if (count <= kBlobChunk)
            {
                bytes.Resize(count);
                if (count != 0)
                    Blob(bytes.Data(), count);
            }
            else
            {
                // A large count is taken in pieces, so the array never grows past what arrived.
                bytes.Clear();
                usize done = 0;
                // A failed Blob ends the loop here, before room for another piece is made.
                while (done < count && Ok())
                {
                    usize piece = count - done < kBlobChunk ? count - done : kBlobChunk;
                    bytes.Resize(done + piece);
                    Blob(bytes.Data() + done, piece);
                    done += piece;
                }
            }
            EndArray();
            return;
        }
        if (reading)
        {
            bytes.Clear();
            bytes.Reserve(count < kReserveAhead ? count : kReserveAhead);
            for (u32 i = 0; i < count; ++i)
            {
                u8 value = 0;
                Scalar(&value, ScalarKind::U8);
                if (!Ok())
                    break;
                bytes.PushBack(value);
            }
        }
        else
        {
            for (usize i = 0; i < bytes.Size(); ++i)
                Scalar(&bytes[i], ScalarKind::U8);
        }
        EndArray();
    }
} // namespace core
