/*
 * A Variant takes one of several forms: a plain value or counted object handled through m_ops, a
 * reference to an outside object in m_object, or a computed address found by calling m_getter.
 * Values sit in m_storage when they fit and otherwise on the heap, with the block's address in
 * m_storage; the computed form keeps its context bytes there. Copy, move and Reset keep these
 * forms and their ownership straight. The rest of the code converts numbers, resolves any form to
 * an ObjectRef and adds up the bytes a value holds.
 */
#include "Core/Reflection/Variant.h"

#include "Core/RTTI/TypeInfo.h"
#include "Core/Text/String.h"

#include <cmath>
#include <limits>

namespace core
{
    // Returns raw memory in which the caller must construct a value at once. Any earlier value
    // must already be gone, because m_storage and m_onHeap are overwritten without a look at them.
    void* Variant::AllocateStorage(usize size, usize alignment)
    {
        if (size <= kInlineSize && alignment <= 8)
        {
            m_onHeap = false;
            return m_storage;
        }
        void* block = DefaultAllocator()->Allocate(size, alignment);
        // A constructor cannot fail, and the value is constructed into this block right after.
        if (block == nullptr)
            CORE_FATAL("Variant storage cannot be allocated");
        // The block's address is kept in the first bytes of the inline storage, which is how a
        // heap value is found again.
        std::memcpy(m_storage, &block, sizeof(block));
        m_onHeap = true;
        return block;
    }

    // Copies all that describes the value but neither the value nor the owner. It releases
    // nothing, so this Variant must hold nothing when it is called.
    void Variant::TakeDescription(const Variant& other)
    {
        std::memset(m_storage, 0, sizeof(m_storage));
        m_onHeap = false;
        m_type = other.m_type;
        m_ops = other.m_ops;
        m_object = other.m_object;
        m_epoch = other.m_epoch;
        m_getter = other.m_getter;
        m_offset = other.m_offset;
        m_derived = other.m_derived;
        m_owner = nullptr;
    }

    void Variant::CopyFrom(const Variant& other)
    {
        TakeDescription(other);
        // An inline trivial value is just its bytes. A heap value cannot take this path even when
        // trivial, as copying the bytes would make two Variants share one block.
        if (m_ops != nullptr && m_ops->trivial && !other.m_onHeap)
            std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
        else if (m_ops != nullptr)
        {
            void* storage = AllocateStorage(m_ops->size, m_ops->alignment);
            m_ops->Copy(storage, other.Data());
        }
        else if (m_getter != nullptr)
        {
            // For the computed form the storage holds the getter's context, and the copy takes its
            // own reference on the owner.
            std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
            m_owner = other.m_owner;
            if (m_owner != nullptr)
                m_owner->AddRef();
        }
    }

    void Variant::MoveFrom(Variant& other)
    {
        TakeDescription(other);
        if (m_ops != nullptr)
        {
            if (other.m_onHeap)
            {
                // Only the block's address moves. The source's flag and storage are cleared below,
                // so the block has one owner again.
                std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
                m_onHeap = true;
            }
            else if (m_ops->trivial && m_ops->size <= kInlineSize && m_ops->alignment <= 8)
                std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
            else
            {
                void* storage = AllocateStorage(m_ops->size, m_ops->alignment);
                // Move leaves a constructed value behind in the source, which must be destroyed
                // before its bytes are zeroed.
                m_ops->Move(storage, other.m_storage);
                m_ops->Destroy(other.m_storage);
            }
        }
        else if (m_getter != nullptr)
        {
            std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
            // The reference changes hands, so the count is not touched.
            m_owner = other.m_owner;
            other.m_owner = nullptr;
        }
        // The source is empty now; its owner stays unless the computed form handed it over.
        std::memset(other.m_storage, 0, sizeof(other.m_storage));
        other.m_onHeap = false;
        other.m_type = nullptr;
        other.m_ops = nullptr;
        other.m_object = nullptr;
        other.m_epoch = 0;
        other.m_getter = nullptr;
        other.m_offset = 0;
        other.m_derived = false;
    }

    void Variant::Reset()
    {
        if (m_ops != nullptr)
        {
            // Fetched while m_onHeap and m_storage still describe the value; for a heap value this
            // is also the block to free.
            void* data = Data();
            if (!m_ops->trivial)
                m_ops->Destroy(data);
            if (m_onHeap)
                DefaultAllocator()->Free(data);
        }
        // The owner is released last, from a local. Release may destroy the object and run other
        // code, which then finds this Variant already empty.
        RefCounted* owner = m_owner;
        std::memset(m_storage, 0, sizeof(m_storage));
        m_onHeap = false;
        m_type = nullptr;
        m_ops = nullptr;
        m_object = nullptr;
        m_epoch = 0;
        m_getter = nullptr;
        m_offset = 0;
        m_derived = false;
        m_owner = nullptr;
        if (owner != nullptr)
            owner->Release();
    }

    Variant Variant::FromBytes(const TypeInfo* type, const void* bytes)
    {
        Variant result;
        if (type == nullptr || type->ops == nullptr || bytes == nullptr)
            return result;
        result.m_ops = type->ops;
        void* storage = result.AllocateStorage(type->ops->size, type->ops->alignment);
        // The bytes are copied without the type's Copy operation, so they must be able to stand as
        // a value on their own. m_type stays null and Type falls back to the operations table.
        std::memcpy(storage, bytes, type->ops->size);
        return result;
    }

    Variant Variant::FromMember(void* member, const TypeInfo* memberType, const Variant& holder)
    {
        if (member == nullptr || memberType == nullptr)
            return Variant();
        if (holder.m_getter != nullptr)
        {
            void* base = holder.ResolveGetter();
            if (base == nullptr)
                return Variant();
            // ResolveGetter already includes the holder's offset, so only the distance from there
            // is added. With the getter's base at 1000, a holder offset of 8 and a member at 1024,
            // the delta is 16 and the new offset is 24.
            return WithOffset(holder, memberType,
                              static_cast<u64>(static_cast<char*>(member) - static_cast<char*>(base)));
        }
        Variant result;
        if (holder.m_object != nullptr)
            result = holder;
        else if (holder.HoldsObject())
            result = holder; // copying the counted-object form takes one more strong reference
        else
            return Variant();
        // AsObjectRef looks at m_object before the counted object, so the result leads to the
        // member while the copied reference keeps the object alive. A holder with a plain value
        // got an empty Variant above.
        result.m_object = member;
        result.m_type = memberType;
        // Stamped with the current epoch, which AsObjectRef relies on when it checks whether the
        // reference is still current.
        result.m_epoch = ReflectionEpoch();
        return result;
    }

    Variant Variant::WithOffset(const Variant& computed, const TypeInfo* type, u64 delta)
    {
        if (computed.m_getter == nullptr || type == nullptr)
            return Variant();
        Variant result(computed);
        result.m_type = type;
        // Offsets add up, so a member of a member is still found from one getter call. Context and
        // owner come along with the copy.
        result.m_offset += delta;
        result.m_derived = true;
        return result;
    }

    Variant Variant::Computed(Getter getter, const TypeInfo* type, const void* context, usize contextSize,
                              RefCounted* owner)
    {
        Variant result;
        // The context has to fit in the inline storage, as the computed form has no heap path. It
        // is copied, so the caller's buffer may go away afterwards.
        if (getter == nullptr || !CORE_CHECK(contextSize <= kInlineSize))
            return result;
        result.m_getter = getter;
        result.m_type = type;
        if (context != nullptr && contextSize != 0)
            std::memcpy(result.m_storage, context, contextSize);
        result.SetOwner(owner);
        return result;
    }

    const TypeInfo* Variant::Type() const
    {
        // An explicit type wins, since a member reference made from a counted object still carries
        // that object's operations.
        if (m_type != nullptr)
            return m_type;
        if (m_ops != nullptr && m_ops->Type != nullptr)
            return m_ops->Type(nullptr);
        return nullptr;
    }

    void* Variant::ResolveGetter() const
    {
        if (m_getter == nullptr)
            return nullptr;
        // The getter runs on each call and its address is not cached. A null base is returned as
        // null, before the offset could turn it into a false address.
        void* base = m_getter(*this);
        if (base == nullptr)
            return nullptr;
        return static_cast<char*>(base) + m_offset;
    }

    void* Variant::HeldObject() const
    {
        if (!HoldsObject() || m_ops == nullptr)
            return nullptr;
        return static_cast<const Ref<RefCounted>*>(Data())->Get();
    }

    void Variant::SetOwner(RefCounted* owner)
    {
        // The new owner is counted before the old one is released. If both are the same object
        // with a count of 1, it goes to 2 and back to 1 and never reaches 0.
        if (owner != nullptr)
            owner->AddRef();
        RefCounted* old = m_owner;
        m_owner = owner;
        if (old != nullptr)
            old->Release();
    }

    i64 Variant::ReadInteger() const
    {
        const TypeInfo* type = Type();
        if (type == nullptr || m_ops == nullptr)
            return 0;
        const void* data = Data();
        // The width alone picks the case, and each is read as signed: a u8 of 200 comes back as
        // -56. Other sizes give 0.
        switch (type->size)
        {
        case 1: {
            i8 v;
            std::memcpy(&v, data, 1);
            return v;
        }
        case 2: {
            i16 v;
            std::memcpy(&v, data, 2);
            return v;
        }
        case 4: {
            i32 v;
            std::memcpy(&v, data, 4);
            return v;
        }
        case 8: {
            i64 v;
            std::memcpy(&v, data, 8);
            return v;
        }
        default:
            return 0;
        }
    }

    ObjectRef Variant::AsObjectRef() const
    {
        if (m_getter != nullptr)
        {
            void* address = ResolveGetter();
            return address != nullptr ? ObjectRef(address, Type()) : ObjectRef();
        }
        // A reference from an older epoch gives a null ObjectRef, so its address is not handed
        // out.
        if (m_object != nullptr)
            return IsReferenceCurrent() ? ObjectRef(m_object, Type()) : ObjectRef();
        if (HoldsObject())
            return ObjectRef(HeldObject(), Type());
        if (m_ops == nullptr)
            return ObjectRef();
        // The result points into this Variant's own storage and is good only until the Variant is
        // changed, moved or destroyed.
        return ObjectRef(const_cast<void*>(Data()), Type());
    }

    bool Variant::AssignFrom(const void* source)
    {
        if (!IsPlainValue() || source == nullptr)
            return false;
        void* data = Data();
        // Assigning a value to itself must be skipped, because Destroy would end the source before
        // Copy reads it. The source has to be a live value of the held type, as only its address
        // is known here.
        if (source != data)
        {
            m_ops->Destroy(data);
            m_ops->Copy(data, source);
        }
        return true;
    }

    bool Variant::CopyTo(void* destination) const
    {
        if (!IsPlainValue() || destination == nullptr)
            return false;
        const void* data = Data();
        if (destination != data)
        {
            // The destination must already hold a live value of this type, since it is destroyed
            // first; raw memory will not do.
            m_ops->Destroy(destination);
            m_ops->Copy(destination, data);
        }
        return true;
    }

    namespace
    {
        // Truncation toward zero into [low, high]; values beyond saturate and NaN gives 0, so that
        // no input reaches an undefined conversion.
        i64 TruncateSaturated(f64 x, i64 low, i64 high)
        {
            // NaN fails every ordered comparison, so without this test it would reach the cast at
            // the end.
            if (std::isnan(x))
                return 0;
            if (x <= static_cast<f64>(low))
                return low;
            // high + 1 is a power of two for every range used here, so the comparison is exact.
            if (x >= static_cast<f64>(high) + 1.0)
                return high;
            // Only values above low and below high + 1 get here, so 2147483647.9 still truncates
            // to 2147483647 for the 32-bit range.
            return static_cast<i64>(x);
        }

        i32 TruncateTo32(f64 x)
        {
            return static_cast<i32>(
                TruncateSaturated(x, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
        }

        i64 TruncateTo64(f64 x)
        {
            return TruncateSaturated(x, std::numeric_limits<i64>::min(), std::numeric_limits<i64>::max());
        }

        u64 ToUnsigned64(f64 x)
        {
            constexpr f64 kTwo63 = 9223372036854775808.0;
            constexpr f64 kTwo64 = 18446744073709551616.0;
            if (std::isnan(x))
                return 0;
            // Below 2^63 the value converts through its signed truncation (negatives wrap).
            if (x < kTwo63)
                return static_cast<u64>(TruncateTo64(x));
            if (x >= kTwo64)
                return std::numeric_limits<u64>::max();
            // The upper half does not fit in an i64, so 2^63 is taken off, the rest converted and
            // the top bit set again. For 2^63 + 2048 the cast sees 2048. Below that half, -1.5
            // truncates to -1 and wraps to 2^64 - 1.
            return static_cast<u64>(static_cast<i64>(x - kTwo63)) | (u64(1) << 63);
        }
    } // namespace

    i64 detail::TruncateToI64(f64 x) { return TruncateTo64(x); }

    Variant Variant::FromNumber(f64 x, const TypeInfo* target)
    {
        if (target == TypeInfoOf<f32>())
            return Variant(static_cast<f32>(x));
        if (target == TypeInfoOf<i32>())
            return Variant(TruncateTo32(x));
        if (target == TypeInfoOf<i64>())
            return Variant(TruncateTo64(x));
        // Goes through 64 bits so that 3000000000 survives; a 32-bit truncation would stop at
        // 2147483647. Values beyond 32 bits wrap, so -1 becomes 4294967295.
        if (target == TypeInfoOf<u32>())
            return Variant(static_cast<u32>(static_cast<u64>(TruncateTo64(x))));
        if (target == TypeInfoOf<u64>())
            return Variant(ToUnsigned64(x));
        // The small integers saturate at 32 bits and then keep only their low bits: 300 becomes 44
        // as u8, and 200 becomes -56 as i8.
        if (target == TypeInfoOf<i16>())
            return Variant(static_cast<i16>(static_cast<u16>(static_cast<u32>(TruncateTo32(x)))));
        if (target == TypeInfoOf<u16>())
            return Variant(static_cast<u16>(static_cast<u32>(TruncateTo32(x))));
        if (target == TypeInfoOf<i8>())
            return Variant(static_cast<i8>(static_cast<u8>(static_cast<u32>(TruncateTo32(x)))));
        if (target == TypeInfoOf<u8>())
            return Variant(static_cast<u8>(static_cast<u32>(TruncateTo32(x))));
        if (target == TypeInfoOf<bool>())
            return Variant(x != 0.0);
        // A null target, or one not listed above, gets the number as f64.
        return Variant(x);
    }

    f64 Variant::TryGetNumber(bool& ok) const
    {
        ok = true;
        if (const f64* v = TryGet<f64>())
            return *v;
        if (const f32* v = TryGet<f32>())
            return *v;
        if (const i32* v = TryGet<i32>())
            return *v;
        // Beyond 2^53 an f64 cannot hold each integer, so large i64 and u64 values may be rounded.
        if (const i64* v = TryGet<i64>())
            return static_cast<f64>(*v);
        if (const u32* v = TryGet<u32>())
            return *v;
        if (const u64* v = TryGet<u64>())
            return static_cast<f64>(*v);
        if (const i16* v = TryGet<i16>())
            return *v;
        if (const u16* v = TryGet<u16>())
            return *v;
        if (const i8* v = TryGet<i8>())
            return *v;
        if (const u8* v = TryGet<u8>())
            return *v;
        if (const bool* v = TryGet<bool>())
            return *v ? 1.0 : 0.0;
        // The 0.0 is only a filler here; callers must read ok to tell it from a real zero.
        ok = false;
        return 0.0;
    }

    namespace
    {
        // Bounds the mutual recursion of the two functions below, so objects that refer back to
        // themselves cannot make it endless.
        constexpr u32 kHeldBytesDepth = 8;

        u64 MemberBytes(const Variant& value, u32 depth);

        // The texts, elements and members of a value reached through reflection.
        u64 ObjectMemberBytes(ObjectRef object, u32 depth)
        {
            u64 bytes = 0;
            for (const TypeInfo* type = object.Type(); type != nullptr; type = type->base)
            {
                for (u32 i = 0; i < type->propertyCount; ++i)
                {
                    const PropertyInfo& property = type->properties[i];
                    if (property.Get == nullptr)
                        continue;
                    Variant member;
                    property.Get(member, object);
                    // A property adds only what it holds, not its own fixed size. The subtraction
                    // cannot wrap, because MemberBytes does not come here with a depth of 0.
                    bytes += MemberBytes(member, depth - 1);
                }
                const ElementAccess* elements = type->elements;
                if (elements == nullptr || elements->Count == nullptr || elements->Get == nullptr)
                    continue;
                const u64 count = elements->Count(object);
                const u64 elementSize = elements->elementType != nullptr ? elements->elementType->size : 0;
                for (u64 index = 0; index < count; ++index)
                {
                    Variant element;
                    elements->Get(element, object, index);
                    // Elements add their fixed size as well. Three elements of size 16 that each
                    // hold a text of length 5 add 3 * (16 + 5) = 63.
                    bytes += elementSize + MemberBytes(element, depth - 1);
                }
            }
            return bytes;
        }

        u64 MemberBytes(const Variant& value, u32 depth)
        {
            // Texts are tested before the depth, so they still count at the deepest level.
            if (const WideString* text = value.TryGet<WideString>())
                return text->Size();
            if (const StringView* view = value.TryGetStringView())
                return view->Size();
            // Forms that hold neither a value nor an object add nothing, since what they refer to
            // belongs to something else.
            if (depth == 0 || !(value.HoldsValue() || value.HoldsObject()))
                return 0;
            const ObjectRef object = value.AsObjectRef();
            return object.IsNull() ? 0 : ObjectMemberBytes(object, depth);
        }
    } // namespace

    u64 HeldBytes(const Variant& value)
    {
        if (!(value.HoldsValue() || value.HoldsObject()))
            return 0;
        const TypeInfo* type = value.Type();
        // The fixed size is added once here for the outermost value, and the walk adds what lies
        // behind it.
        return (type != nullptr ? type->size : 0) + MemberBytes(value, kHeldBytesDepth);
    }
} // namespace core
