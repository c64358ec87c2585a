#pragma once
// Replicated fields: reflected properties carrying the attribute "net.replicated", encoded as raw
// bit patterns (no quantisation) into one byte block per component, the block's key, and the
// per-peer change detection of whole blocks. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/RTTI/TypeInfo.h"
#include "Net/WireStream.h"
#include "Scene/Component.h"

#include <cstring>

namespace net
{
    // The property attribute that makes a reflected field replicated.
    inline constexpr const char* kReplicatedAttribute = "net.replicated";

    // True for the fifteen replicable value types (bool, float, double, the eight integers,
    // Float2, Float3, Float4, Quaternion); false for null and every other type.
    bool IsReplicableType(const core::TypeInfo* type);
    // The type's own replicated fields in declaration order, scanned once per type and cached for
    // the process; an unsupported field is left out with one Warning.
    core::Span<const core::PropertyInfo* const> ReplicatedFieldsOf(const core::TypeInfo* type);
    // The block size of a type whose block is its replicated fields' bytes end to end (every
    // field a plain member of whole bytes, on a little-endian host); 0 for any other type.
    u32 PackedBlockBytes(const core::TypeInfo* type);
    // True when the type has a replicated float, double, Float2, Float3, Float4 or Quaternion field.
    bool IsSmoothableType(const core::TypeInfo* type);

    // Writes the held value's bit pattern; false, writing nothing, for an unsupported type.
    bool WriteReplicatedValue(WireWriter& writer, const core::Variant& value);
    // Reads a value of the declared type into out; false, reading nothing, for an unsupported
    // type. The reader's overflow flag is the caller's to check.
    bool ReadReplicatedValue(WireReader& reader, const core::TypeInfo* type, core::Variant& out);
    // The object's replicated fields in order; the count written (0 without a type).
    u32 WriteReplicatedFields(WireWriter& writer, core::ObjectRef object);
    // Reads and applies fields in order, stopping at the first incomplete one; read-only fields
    // are consumed but not applied. The count consumed (0 without a type).
    u32 ReadReplicatedFields(WireReader& reader, core::ObjectRef object);

    // The FNV-1a 32 hash of a storage's name: the key of its blocks.
    u32 ComponentNetKey(core::StringView storageName);

    // One block of a per-entity baseline.
    struct ReplicatedBlock
    {
        u32 key = 0;
        core::Array<u8> bytes;
        // The snapshot that last wrote the block (kept by the replicator).
        u64 stamp = 0;
    };

    // One changed block to send: the storage name (a view of the storage's own) and a copy.
    struct ChangedBlock
    {
        core::StringView name;
        core::Array<u8> bytes;
    };

    // The entity's block of the storage into out; false when the storage yields none.
    bool WriteReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity, core::Array<u8>& out);
    // The same, encoding through the caller's scratch writer (emptied first).
    bool WriteReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity, core::Array<u8>& out,
                         WireWriter& scratch);
    // Appends the block of a component replicated by its reflected fields to out; false,
    // appending nothing, when it has none (or no type).
    bool AppendReplicatedComponent(core::ObjectRef component, core::Array<u8>& out, WireWriter& scratch);
    // Applies a received block to the entity, adding a default component when the storage
    // replicates by reflected fields and the entity has none; the component written by fields
    // (null for a storage that encodes its own blocks).
    core::ObjectRef ReadReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity,
                                   core::Span<const u8> bytes);
    // A value of T from its bytes at p (any alignment).
    template <class T>
    T LoadValue(const void* p)
    {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    }
    // Copies size bytes (inline for the sizes of replicable values).
    inline void CopyValueBytes(void* to, const void* from, u32 size)
    {
        switch (size)
        {
        case 1: std::memcpy(to, from, 1); return;
        case 2: std::memcpy(to, from, 2); return;
        case 4: std::memcpy(to, from, 4); return;
        case 8: std::memcpy(to, from, 8); return;
        case 12: std::memcpy(to, from, 12); return;
        case 16: std::memcpy(to, from, 16); return;
        default: std::memcpy(to, from, size); return;
        }
    }
    // Whether size bytes are alike (inline for the sizes of replicable values).
    inline bool SameValueBytes(const void* a, const void* b, u32 size)
    {
        switch (size)
        {
        case 1: return std::memcmp(a, b, 1) == 0;
        case 2: return std::memcmp(a, b, 2) == 0;
        case 4: return std::memcmp(a, b, 4) == 0;
        case 8: return std::memcmp(a, b, 8) == 0;
        case 12: return std::memcmp(a, b, 12) == 0;
        case 16: return std::memcmp(a, b, 16) == 0;
        default: return std::memcmp(a, b, size) == 0;
        }
    }
    // The storage's block for the entity: appended to changed unless old holds the same bytes
    // under its key, and appended to blocks either way. old may be null (a peer without a record).
    void CollectChangedComponent(scene::ComponentStorage<void>& storage, scene::EntityHandle entity,
                                 const core::Array<ReplicatedBlock>* old, core::Array<ChangedBlock>& changed,
                                 core::Array<ReplicatedBlock>& blocks);
} // namespace net
