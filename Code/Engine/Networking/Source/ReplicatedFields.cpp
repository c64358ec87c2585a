// Replicated fields: the field lists, the value codecs, component blocks and change detection.

#include "Networking/ReplicatedFields.h"

#include "Core/Containers/HashMap.h"
#include "Core/Log.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Variant.h"

#include <bit>
#include <cstring>

namespace net
{
    namespace
    {
        // The replicable types in matching order.
        enum class Kind : u8
        {
            Bool,
            Float,
            Double,
            I8,
            U8,
            I16,
            U16,
            I32,
            U32,
            I64,
            U64,
            Vec2,
            Vec3,
            Vec4,
            Quat,
            // Must stay last: its value serves as the number of real kinds, and the lookup loops
            // run up to it.
            None,
        };

        // Fifteen with the present list, Bool being 0 and Quat 14.
        constexpr u32 kKindCount = static_cast<u32>(Kind::None);

        // Maps a kind to its type info; KindOfType goes the other way by searching the table built
        // from this. A new kind needs a case here, in KindOfValue, and in the raw and Variant
        // codecs.
        const core::TypeInfo* KindType(Kind kind)
        {
            switch (kind)
            {
            case Kind::Bool: return core::TypeInfoOf<bool>();
            case Kind::Float: return core::TypeInfoOf<f32>();
            case Kind::Double: return core::TypeInfoOf<f64>();
            case Kind::I8: return core::TypeInfoOf<i8>();
            case Kind::U8: return core::TypeInfoOf<u8>();
            case Kind::I16: return core::TypeInfoOf<i16>();
            case Kind::U16: return core::TypeInfoOf<u16>();
            case Kind::I32: return core::TypeInfoOf<i32>();
            case Kind::U32: return core::TypeInfoOf<u32>();
            case Kind::I64: return core::TypeInfoOf<i64>();
            case Kind::U64: return core::TypeInfoOf<u64>();
            case Kind::Vec2: return core::TypeInfoOf<core::Float2>();
            case Kind::Vec3: return core::TypeInfoOf<core::Float3>();
            case Kind::Vec4: return core::TypeInfoOf<core::Float4>();
            case Kind::Quat: return core::TypeInfoOf<core::Quaternion>();
            case Kind::None: break;
            }
            return nullptr;
        }

        // Types are matched by the address of their type info, so a type merely laid out like a
        // supported one gives None. The null check comes first so that null can never match a
        // table entry.
        Kind KindOfType(const core::TypeInfo* type)
        {
            if (type == nullptr)
                return Kind::None;
            // The kinds' types, looked up once: every field of every block asks.
            struct Types
            {
                const core::TypeInfo* of[kKindCount];
                Types()
                {
                    for (u32 i = 0; i < kKindCount; ++i)
                        of[i] = KindType(static_cast<Kind>(i));
                }
            };
            // Built on the first call and only read afterwards.
            static const Types kTypes;
            for (u32 i = 0; i < kKindCount; ++i)
            {
                if (kTypes.of[i] == type)
                    return static_cast<Kind>(i);
            }
            return Kind::None;
        }

        template <class T>
        bool Holds(const core::Variant& value)
        {
            return value.Is<T>();
        }

        // The counterpart of KindOfType for a value in hand. It asks for the exact type held, and
        // an unsupported one gives None, which WriteReplicatedValue turns into false.
        Kind KindOfValue(const core::Variant& value)
        {
            if (Holds<bool>(value)) return Kind::Bool;
            if (Holds<f32>(value)) return Kind::Float;
            if (Holds<f64>(value)) return Kind::Double;
            if (Holds<i8>(value)) return Kind::I8;
            if (Holds<u8>(value)) return Kind::U8;
            if (Holds<i16>(value)) return Kind::I16;
            if (Holds<u16>(value)) return Kind::U16;
            if (Holds<i32>(value)) return Kind::I32;
            if (Holds<u32>(value)) return Kind::U32;
            if (Holds<i64>(value)) return Kind::I64;
            if (Holds<u64>(value)) return Kind::U64;
            if (Holds<core::Float2>(value)) return Kind::Vec2;
            if (Holds<core::Float3>(value)) return Kind::Vec3;
            if (Holds<core::Float4>(value)) return Kind::Vec4;
            if (Holds<core::Quaternion>(value)) return Kind::Quat;
            return Kind::None;
        }

        // Copies the bits without converting the number: the double 1.0 becomes
        // 0x3FF0000000000000, not 1. FromBits64 reverses it exactly, NaN bits included.
        template <class T>
        u64 Bits64(T value)
        {
            static_assert(sizeof(T) == 8);
            u64 bits;
            std::memcpy(&bits, &value, sizeof(bits));
            return bits;
        }

        template <class T>
        T FromBits64(u64 bits)
        {
            static_assert(sizeof(T) == 8);
            T value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        }

        // Only the name is compared. The attribute's value is not looked at, so its presence alone
        // marks a property.
        bool HasAttribute(const core::PropertyInfo& property, const char* name)
        {
            for (u32 i = 0; i < property.attributeCount; ++i)
            {
                if (property.attributes[i].name != nullptr && std::strcmp(property.attributes[i].name, name) == 0)
                    return true;
            }
            return false;
        }

        // One type's field list, and whether its block is the fields' bytes laid end to end (every
        // field a whole number of bytes, in place in the object), with that block's size.
        struct FieldList
        {
            // Pointers into the type's own property array, in its order, which is also the order
            // on the wire. The type info must therefore live as long as the cache.
            core::Array<const core::PropertyInfo*> fields;
            bool packed = false;
            // Summed for every list, but it is a block size only when packed is true.
            u32 packedBytes = 0;
        };

        // Each list has its own allocation, so a list's address stays put as the table grows.
        using FieldCache = core::HashMap<const core::TypeInfo*, core::UniquePtr<FieldList>>;

        // The process-wide field lists: an entry, once made, never changes.
        struct FieldLists
        {
            FieldCache byType;
            // The last type asked for: blocks come type after type of the same kind.
            const core::TypeInfo* lastType = nullptr;
            // The entry belonging to lastType; the two are always set together.
            const FieldList* last = nullptr;
        };

        // One table for the whole process, built on first use.
        FieldLists& Cache()
        {
            static FieldLists cache;
            return cache;
        }

        // The field's value written straight from its member; the same bits as through a Variant.
        void WriteRaw(WireWriter& writer, Kind kind, const void* p)
        {
            const u8* bytes = static_cast<const u8*>(p);
            switch (kind)
            {
            case Kind::Bool: writer.WriteBool(LoadValue<bool>(p)); break;
            case Kind::Float: writer.WriteFloat(LoadValue<f32>(p)); break;
            case Kind::Double:
            case Kind::I64:
            // A double is loaded as its 8 raw bytes, giving the same wire value as Bits64 in the
            // Variant path.
            case Kind::U64: writer.WriteU64(LoadValue<u64>(p)); break;
            case Kind::I8:
            // Signed and unsigned integers of one width share a case because only the bits travel:
            // an i8 of -1 goes out as 0xFF and is -1 again once stored in an i8.
            case Kind::U8: writer.WriteU8(LoadValue<u8>(p)); break;
            case Kind::I16:
            case Kind::U16: writer.WriteU16(LoadValue<u16>(p)); break;
            case Kind::I32:
            case Kind::U32: writer.WriteU32(LoadValue<u32>(p)); break;
            case Kind::Vec2:
            case Kind::Vec3:
            case Kind::Vec4:
            case Kind::Quat:
            {
                // Vectors and quaternions are taken as consecutive floats; a Vec3 is read at
                // offsets 0, 4 and 8.
                const u32 count = kind == Kind::Vec2 ? 2 : kind == Kind::Vec3 ? 3 : 4;
                for (u32 i = 0; i < count; ++i)
                    writer.WriteFloat(LoadValue<f32>(bytes + 4 * i));
                break;
            }
            case Kind::None: break;
            }
        }

        // The value read straight into the member.
        void ReadRaw(WireReader& reader, Kind kind, void* p)
        {
            u8* bytes = static_cast<u8*>(p);
            // The number of bytes stored follows from the reader's return type, so each case must
            // call the read whose width matches the member. Copying bytes puts no alignment demand
            // on the target.
            auto store = [](void* at, auto value) { std::memcpy(at, &value, sizeof(value)); };
            switch (kind)
            {
            case Kind::Bool: store(p, reader.ReadBool()); break;
            case Kind::Float: store(p, reader.ReadFloat()); break;
            case Kind::Double:
            case Kind::I64:
            case Kind::U64: store(p, reader.ReadU64()); break;
            case Kind::I8:
            case Kind::U8: store(p, reader.ReadU8()); break;
            case Kind::I16:
            case Kind::U16: store(p, reader.ReadU16()); break;
            case Kind::I32:
            case Kind::U32: store(p, reader.ReadU32()); break;
            case Kind::Vec2:
            case Kind::Vec3:
            case Kind::Vec4:
            case Kind::Quat:
            {
                const u32 count = kind == Kind::Vec2 ? 2 : kind == Kind::Vec3 ? 3 : 4;
                // Room for the largest kind, of which only 4 * count bytes are copied on: a Vec3
                // stores 12 and leaves the bytes behind it untouched.
                f32 values[4];
                for (u32 i = 0; i < count; ++i)
                    values[i] = reader.ReadFloat();
                std::memcpy(bytes, values, 4 * count);
                break;
            }
            case Kind::None: break;
            }
        }

        // Fields that are plain data members are read and written in place.
        bool IsDirect(const core::PropertyInfo& field)
        {
            // Properties without an address function, or flagged as stored in their owner, go
            // through Get and Set with a Variant instead.
            return field.Address != nullptr && (field.flags & core::kPropertyStoredInOwner) == 0;
        }

        // Floating-point kinds only: a point between two values makes sense for them, but not for
        // a bool or for an integer such as an index.
        bool IsSmoothableKind(Kind kind)
        {
            return kind == Kind::Float || kind == Kind::Double || kind == Kind::Vec2 || kind == Kind::Vec3 ||
                   kind == Kind::Vec4 || kind == Kind::Quat;
        }
    } // namespace

    bool IsReplicableType(const core::TypeInfo* type)
    {
        return KindOfType(type) != Kind::None;
    }

    namespace
    {
        // A bool goes through WriteBool and does not count as whole bytes, so a single replicated
        // bool switches packing off for its type.
        bool IsByteKind(Kind kind) { return kind != Kind::Bool && kind != Kind::None; }
        // Declared ahead of its definition because ReplicatedFieldsOf calls it first.
        const FieldList* FieldsEntry(const core::TypeInfo* type);
    } // namespace

    // The span points into the cached list, which is neither moved nor changed once made, so
    // callers may keep it. It is empty for a null type and for a type without replicated fields.
    core::Span<const core::PropertyInfo* const> ReplicatedFieldsOf(const core::TypeInfo* type)
    {
        const FieldList* entry = FieldsEntry(type);
        if (entry == nullptr)
            return {};
        return core::Span<const core::PropertyInfo* const>(entry->fields.Data(), entry->fields.Size());
    }

    namespace
    {
    // Tries the last type, then the table, and only then builds the list from the type's
    // properties. Types without replicated fields are stored too, with an empty list, so neither
    // the scan nor its warnings are repeated for them.
    const FieldList* FieldsEntry(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return nullptr;
        FieldLists& cache = Cache();
        // The null check above matters here as well: lastType starts as null, and a null type
        // would otherwise match it.
        if (type == cache.lastType)
            return cache.last;
        if (const core::UniquePtr<FieldList>* found = cache.byType.Find(type))
        {
            cache.lastType = type;
            cache.last = found->Get();
            return cache.last;
        }
        core::Array<const core::PropertyInfo*> fields;
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& property = type->properties[i];
            if (!HasAttribute(property, kReplicatedAttribute))
                continue;
            // An unsupported field is left out of the list, so writer and reader both pass it over
            // and stay in step.
            if (IsReplicableType(property.type))
                fields.PushBack(&property);
            else
                core::Log(core::LogLevel::Warning, "Net",
                          "replicated field '{}' on '{}' has an unsupported type - excluded from replication",
                          core::StringView(property.name != nullptr ? property.name : ""),
                          core::StringView(type->name != nullptr ? type->name : ""));
        }
        FieldList list;
        // An empty list is not packed, which lets PackedBlockBytes answer 0 for it.
        list.packed = !fields.IsEmpty();
        for (const core::PropertyInfo* field : fields)
        {
            const Kind kind = KindOfType(field->type);
            // One field that fails clears the flag for good. For NetworkedTransform the sizes add
            // up to 12 + 16 + 12 = 40.
            list.packed = list.packed && IsByteKind(kind) && IsDirect(*field);
            list.packedBytes += field->type->size;
        }
        list.fields = std::move(fields);
        core::UniquePtr<FieldList>* stored = cache.byType.Insert(type, core::MakeUnique<FieldList>(core::DefaultAllocator(), std::move(list)));
        // With no entry stored, the last-type pair is left as it was and the next call builds the
        // list again.
        if (stored == nullptr || !*stored)
            return nullptr;
        cache.lastType = type;
        cache.last = stored->Get();
        return cache.last;
    }
    } // namespace

    namespace
    {
        // False when a field has no address; the bit reader then applies the whole block (the
        // fields copied so far get the same values again).
        bool ReadPackedFields(const FieldList& entry, core::Span<const u8> bytes, core::ObjectRef component)
        {
            const u8* at = bytes.Data();
            usize left = bytes.Size();
            for (const core::PropertyInfo* field : entry.fields)
            {
                const u32 size = field->type->size;
                // A block cut short ends the copy but still counts as handled, as the bit reader
                // would stop at the same field. With 20 of a transform's 40 bytes, position takes
                // 12, rotation needs 16 and finds 8, so rotation and scale keep their old values.
                if (left < size)
                    break;
                // A read-only field is not written, but its bytes are still stepped over below so
                // that the fields after it line up.
                if ((field->flags & core::kPropertyReadOnly) == 0)
                {
                    void* p = field->Address(component);
                    if (p == nullptr)
                        return false;
                    CopyValueBytes(p, at, size);
                }
                at += size;
                left -= size;
            }
            return true;
        }
    } // namespace

    // Zero tells the caller that the type has no fixed byte layout to rely on and its block must
    // come from the bit writer.
    u32 PackedBlockBytes(const core::TypeInfo* type)
    {
        // On a big-endian machine the members' bytes are not in wire order, so no type is treated
        // as packed there.
        if constexpr (std::endian::native != std::endian::little)
            return 0;
        const FieldList* entry = FieldsEntry(type);
        return entry != nullptr && entry->packed ? entry->packedBytes : 0;
    }

    // One smoothable field is enough; the others may be of any replicable kind.
    bool IsSmoothableType(const core::TypeInfo* type)
    {
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(type))
        {
            if (IsSmoothableKind(KindOfType(field->type)))
                return true;
        }
        return false;
    }

    // Must produce the same bits as WriteRaw and be read back by ReadReplicatedValue in the same
    // order and widths. An unsupported value writes nothing and returns false.
    bool WriteReplicatedValue(WireWriter& writer, const core::Variant& value)
    {
        switch (KindOfValue(value))
        {
        case Kind::Bool: writer.WriteBool(value.Get<bool>()); return true;
        case Kind::Float: writer.WriteFloat(value.Get<f32>()); return true;
        // Sent as raw bits, so the receiver gets exactly the same double.
        case Kind::Double: writer.WriteU64(Bits64(value.Get<f64>())); return true;
        case Kind::I8: writer.WriteU8(static_cast<u8>(value.Get<i8>())); return true;
        case Kind::U8: writer.WriteU8(value.Get<u8>()); return true;
        case Kind::I16: writer.WriteU16(static_cast<u16>(value.Get<i16>())); return true;
        case Kind::U16: writer.WriteU16(value.Get<u16>()); return true;
        case Kind::I32: writer.WriteI32(value.Get<i32>()); return true;
        case Kind::U32: writer.WriteU32(value.Get<u32>()); return true;
        case Kind::I64: writer.WriteU64(static_cast<u64>(value.Get<i64>())); return true;
        case Kind::U64: writer.WriteU64(value.Get<u64>()); return true;
        case Kind::Vec2:
        {
            const core::Float2& v = value.Get<core::Float2>();
            writer.WriteFloat(v.x);
            writer.WriteFloat(v.y);
            return true;
        }
        case Kind::Vec3:
        {
            const core::Float3& v = value.Get<core::Float3>();
            writer.WriteFloat(v.x);
            writer.WriteFloat(v.y);
            writer.WriteFloat(v.z);
            return true;
        }
        case Kind::Vec4:
        {
            const core::Float4& v = value.Get<core::Float4>();
            writer.WriteFloat(v.x);
            writer.WriteFloat(v.y);
            writer.WriteFloat(v.z);
            writer.WriteFloat(v.w);
            return true;
        }
        case Kind::Quat:
        {
            // The order x, y, z, w is part of the format: WriteRaw takes the same four floats from
            // memory, and the reader fills them in this order.
            const core::Quaternion& q = value.Get<core::Quaternion>();
            writer.WriteFloat(q.x);
            writer.WriteFloat(q.y);
            writer.WriteFloat(q.z);
            writer.WriteFloat(q.w);
            return true;
        }
        case Kind::None: break;
        }
        return false;
    }

    // The wire carries no type tags, so the type must come from the receiver's own property. True
    // means only that the type is supported; the caller has to ask reader.Ok() to learn whether
    // the data sufficed.
    bool ReadReplicatedValue(WireReader& reader, const core::TypeInfo* type, core::Variant& out)
    {
        switch (KindOfType(type))
        {
        case Kind::Bool: out = core::Variant(reader.ReadBool()); return true;
        case Kind::Float: out = core::Variant(reader.ReadFloat()); return true;
        case Kind::Double: out = core::Variant(FromBits64<f64>(reader.ReadU64())); return true;
        // Undoes the cast made when writing: 0xFF becomes -1 again.
        case Kind::I8: out = core::Variant(static_cast<i8>(reader.ReadU8())); return true;
        case Kind::U8: out = core::Variant(reader.ReadU8()); return true;
        case Kind::I16: out = core::Variant(static_cast<i16>(reader.ReadU16())); return true;
        case Kind::U16: out = core::Variant(reader.ReadU16()); return true;
        case Kind::I32: out = core::Variant(reader.ReadI32()); return true;
        case Kind::U32: out = core::Variant(reader.ReadU32()); return true;
        case Kind::I64: out = core::Variant(static_cast<i64>(reader.ReadU64())); return true;
        case Kind::U64: out = core::Variant(reader.ReadU64()); return true;
        case Kind::Vec2:
        {
            // Filled by separate statements because the order of the reads matters, and C++ does
            // not fix the order in which function arguments are evaluated.
            core::Float2 v;
            v.x = reader.ReadFloat();
            v.y = reader.ReadFloat();
            out = core::Variant(v);
            return true;
        }
        case Kind::Vec3:
        {
            core::Float3 v;
            v.x = reader.ReadFloat();
            v.y = reader.ReadFloat();
            v.z = reader.ReadFloat();
            out = core::Variant(v);
            return true;
        }
        case Kind::Vec4:
        {
            core::Float4 v;
            v.x = reader.ReadFloat();
            v.y = reader.ReadFloat();
            v.z = reader.ReadFloat();
            v.w = reader.ReadFloat();
            out = core::Variant(v);
            return true;
        }
        case Kind::Quat:
        {
            core::Quaternion q;
            q.x = reader.ReadFloat();
            q.y = reader.ReadFloat();
            q.z = reader.ReadFloat();
            q.w = reader.ReadFloat();
            out = core::Variant(q);
            return true;
        }
        case Kind::None: break;
        }
        return false;
    }

    // Writes the fields one after another with nothing between them to say which is which, so the
    // reader must work from the same field list in the same order. The result counts the fields
    // written, not bytes.
    u32 WriteReplicatedFields(WireWriter& writer, core::ObjectRef object)
    {
        if (object.Type() == nullptr)
            return 0;
        u32 written = 0;
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(object.Type()))
        {
            if (IsDirect(*field))
            {
                // Even a direct field may have no address for this object; it then falls through
                // to the getter below.
                if (const void* p = field->Address(object))
                {
                    WriteRaw(writer, KindOfType(field->type), p);
                    ++written;
                    continue;
                }
            }
            if (field->Get == nullptr)
                continue;
            core::Variant value;
            field->Get(value, object);
            // A getter may hand back a value of an unsupported type; it adds nothing to the stream
            // and is not counted.
            if (WriteReplicatedValue(writer, value))
                ++written;
        }
        return written;
    }

    // Applies fields in list order and stops at the first one the data does not cover; those
    // before it stay applied. The result counts the fields taken from the stream, including
    // read-only ones that were read but not set.
    u32 ReadReplicatedFields(WireReader& reader, core::ObjectRef object)
    {
        if (object.Type() == nullptr)
            return 0;
        u32 consumed = 0;
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(object.Type()))
        {
            // Read-only fields take the Variant path below, where they are read without being
            // stored.
            if (IsDirect(*field) && (field->flags & core::kPropertyReadOnly) == 0)
            {
                void* p = field->Address(object);
                // A field cut short is not applied: read into a copy first.
                alignas(8) u8 value[16];
                // The 16 bytes above fit the largest kinds, Vec4 and Quat, with four floats of 4
                // bytes each.
                const Kind kind = KindOfType(field->type);
                if (p != nullptr && kind != Kind::None)
                {
                    ReadRaw(reader, kind, value);
                    // Checked after the read and before the copy, so the member keeps its old
                    // value when the data ran out.
                    if (!reader.Ok())
                        break;
                    std::memcpy(p, value, field->type->size);
                    ++consumed;
                    continue;
                }
            }
            core::Variant value;
            if (!ReadReplicatedValue(reader, field->type, value) || !reader.Ok())
                break;
            // Whether the field may be set or not, its value has already been read, which keeps
            // the reader in place for the next one. The setter's result is ignored and the field
            // still counts.
            if ((field->flags & core::kPropertyReadOnly) == 0 && field->Set != nullptr)
                static_cast<void>(field->Set(object, value));
            ++consumed;
        }
        return consumed;
    }

    // A 32-bit FNV-1a hash, so a block can be labelled with a number in place of the storage's
    // name. Peers agree on the key as long as the names match; renaming a storage changes it. The
    // name "a" gives 0xE40C292C.
    u32 ComponentNetKey(core::StringView storageName)
    {
        u32 hash = 0x811C9DC5u;
        for (char c : storageName)
        {
            // The cast makes the key independent of whether char is signed on the platform.
            hash ^= static_cast<u8>(c);
            hash *= 0x01000193u;
        }
        return hash;
    }

    // Captures one component as a block of bytes that replaces the contents of out. False means
    // there is nothing to replicate: no name to build a key from, no such component, or no
    // replicated fields.
    bool WriteReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity, core::Array<u8>& out)
    {
        if (storage.Name().IsEmpty())
            return false;
        // A storage with its own replication decides the contents itself, and the reflected fields
        // are not consulted. Has is asked first, so Capture runs only for an entity that owns the
        // component.
        if (scene::ComponentReplication* own = storage.QueryReplication())
            return storage.Has(entity) && own->Capture(entity, out);
        core::ObjectRef component = storage.GetComponent(entity);
        if (component.IsNull() || component.Type() == nullptr || ReplicatedFieldsOf(component.Type()).IsEmpty())
            return false;
        WireWriter writer;
        WriteReplicatedFields(writer, component);
        core::Span<const u8> bytes = writer.Bytes();
        out.Resize(bytes.Size());
        if (!bytes.IsEmpty())
            std::memcpy(out.Data(), bytes.Data(), bytes.Size());
        return true;
    }

    // Does the work of the overload above, but through a writer the caller keeps, so that many
    // components can be captured without a new writer for each.
    bool WriteReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity, core::Array<u8>& out,
                         WireWriter& scratch)
    {
        if (storage.Name().IsEmpty())
            return false;
        if (scene::ComponentReplication* own = storage.QueryReplication())
            return storage.Has(entity) && own->Capture(entity, out);
        // Needed because AppendReplicatedComponent adds behind whatever the array already holds.
        out.Clear();
        return AppendReplicatedComponent(storage.GetComponent(entity), out, scratch);
    }

    // Adds one component's block behind the bytes already in out, so several blocks can share an
    // array. Packed types are copied member by member; the rest go through the scratch writer,
    // whose earlier contents are dropped.
    bool AppendReplicatedComponent(core::ObjectRef component, core::Array<u8>& out, WireWriter& scratch)
    {
        if (component.IsNull() || component.Type() == nullptr)
            return false;
        const FieldList* entry = FieldsEntry(component.Type());
        if (entry == nullptr || entry->fields.IsEmpty())
            return false;
        const usize start = out.Size();
        // Byte-sized fields written least significant bit first are their little-endian bytes.
        if constexpr (std::endian::native == std::endian::little)
        {
            if (entry->packed)
            {
                out.Resize(start + entry->packedBytes);
                // An array that did not reach the requested size is not written to.
                if (out.Size() != start + entry->packedBytes)
                    return false;
                u8* at = out.Data() + start;
                for (const core::PropertyInfo* field : entry->fields)
                {
                    // Address can be called without a check because a packed list holds only
                    // direct fields; its result may still be null.
                    const void* p = field->Address(component);
                    if (p == nullptr)
                    {
                        // Takes the half-written block off again, so the caller's earlier bytes
                        // are all that remains.
                        out.Resize(start);
                        return false;
                    }
                    CopyValueBytes(at, p, field->type->size);
                    at += field->type->size;
                }
                return true;
            }
        }
        // Reached for types that are not packed, and for all types on a big-endian machine.
        scratch.Reset();
        WriteReplicatedFields(scratch, component);
        core::Span<const u8> bytes = scratch.Bytes();
        out.Resize(start + bytes.Size());
        if (out.Size() != start + bytes.Size())
            return false;
        if (!bytes.IsEmpty())
            std::memcpy(out.Data() + start, bytes.Data(), bytes.Size());
        return true;
    }

    // Applies a block to the entity's component, adding a default one first if it is missing. The
    // returned reference is empty when the storage does its own replication, and null when no
    // component could be had.
    core::ObjectRef ReadReplicated(scene::ComponentStorage<void>& storage, scene::EntityHandle entity,
                                   core::Span<const u8> bytes)
    {
        if (scene::ComponentReplication* own = storage.QueryReplication())
        {
            // With its own replication a storage is asked to apply a block only for a component
            // that is already there; none is added on this path.
            if (storage.Has(entity))
                static_cast<void>(own->Apply(entity, bytes));
            return {};
        }
        core::ObjectRef component = storage.GetComponent(entity);
        if (component.IsNull())
        {
            storage.AddDefault(entity);
            // Fetched again because the first reference was null; it may still be null, which the
            // next check covers.
            component = storage.GetComponent(entity);
        }
        if (component.IsNull() || component.Type() == nullptr)
            return component;
        // A block of byte-sized fields holds their little-endian bytes end to end: each complete
        // field is copied in place, stopping at the first one cut short.
        if constexpr (std::endian::native == std::endian::little)
        {
            const FieldList* entry = FieldsEntry(component.Type());
            // When the packed copy gives up, the bit reader below starts over from the first byte.
            if (entry != nullptr && entry->packed && ReadPackedFields(*entry, bytes, component))
                return component;
        }
        WireReader reader(bytes);
        ReadReplicatedFields(reader, component);
        return component;
    }

    // Captures the component and compares it with the block kept under the same key from before.
    // Without earlier blocks, or without one under this key, it counts as changed.
    void CollectChangedComponent(scene::ComponentStorage<void>& storage, scene::EntityHandle entity,
                                 const core::Array<ReplicatedBlock>* old, core::Array<ChangedBlock>& changed,
                                 core::Array<ReplicatedBlock>& blocks)
    {
        core::Array<u8> bytes;
        if (!WriteReplicated(storage, entity, bytes))
            return;
        const u32 key = ComponentNetKey(storage.Name());
        bool unchanged = false;
        if (old != nullptr)
        {
            for (const ReplicatedBlock& block : *old)
            {
                if (block.key != key)
                    continue;
                // Sizes are compared first, so memcmp never reads past the shorter block. The
                // empty case is split off because memcmp must not be given null pointers, even for
                // zero bytes.
                unchanged = block.bytes.Size() == bytes.Size() &&
                            (bytes.IsEmpty() || std::memcmp(block.bytes.Data(), bytes.Data(), bytes.Size()) == 0);
                // Only the first block under the key is compared.
                break;
            }
        }
        // Has to come before the push below, which moves the bytes away.
        if (!unchanged)
            changed.PushBack(ChangedBlock{storage.Name(), bytes});
        // Added whether changed or not, so that blocks is a complete basis for the next
        // comparison; listing only the changed ones would make the others look new next time.
        blocks.PushBack(ReplicatedBlock{key, std::move(bytes), 0});
    }
} // namespace net
