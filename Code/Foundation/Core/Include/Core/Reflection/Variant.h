#pragma once
// Variant, the reflected value box: a plain value, a counted object, a reference to a member of a
// reflected object (current while the reflection epoch stands still), or a computed member found
// again on every access through a getter.

#include "Core/Object.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace core
{
    class Variant;

    namespace detail
    {
        template <class T>
        struct IsRefType : std::false_type
        {
        };
        template <class T>
        struct IsRefType<Ref<T>> : std::true_type
        {
            using Object = T;
        };

        // x truncated toward zero to 64 bits; beyond the range it saturates, and NaN gives 0.
        i64 TruncateToI64(f64 x);
        // The rule for a double given where a script-facing integer or enum is expected: true with
        // x truncated toward zero when it is finite and -2^63 <= x < 2^63; false, `out` untouched,
        // for NaN, infinities and doubles beyond the 64-bit range (the call answers
        // InvalidArgument and stores nothing).
        inline bool TruncateFiniteToI64(f64 x, i64& out)
        {
            // NaN fails both comparisons.
            if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
                return false;
            out = static_cast<i64>(x);
            return true;
        }

        // Types a Variant boxes as a plain value.
        template <class T>
        concept BoxableValue = !std::is_same_v<std::decay_t<T>, Variant> && !IsRefType<std::decay_t<T>>::value &&
                               std::is_copy_constructible_v<std::decay_t<T>> &&
                               !std::is_same_v<std::decay_t<T>, std::nullptr_t>;
    } // namespace detail

    class Variant
    {
    public:
        static constexpr usize kInlineSize = 24;

        // Computes the base address of a computed value (null when it is gone).
        using Getter = void* (*)(const Variant& self);

        // The empty form.
        Variant() = default;

        // A plain value of T (copied or moved in); string literals are stored as const char*.
        template <class T>
            requires detail::BoxableValue<T>
        Variant(T&& value)
        {
            using D = std::decay_t<T>;
            m_ops = TypeOpsOf<D>();
            void* storage = AllocateStorage(sizeof(D), alignof(D));
            new (storage) D(std::forward<T>(value));
        }

        // The counted-object form: one more strong reference; the type is the object's dynamic type.
        template <class O>
        Variant(const Ref<O>& object) : Variant(Ref<O>(object))
        {
        }
        template <class O>
        Variant(Ref<O>&& object)
        {
            static_assert(std::is_base_of_v<core::Object, O>, "a counted object in a Variant derives from Object");
            const core::Object* held = object.Get();
            m_type = held != nullptr ? held->GetType() : TypeInfoOf<core::Object>();
            m_ops = TypeOpsOf<Ref<RefCounted>>();
            void* storage = AllocateStorage(sizeof(Ref<RefCounted>), alignof(Ref<RefCounted>));
            new (storage) Ref<RefCounted>(Ref<RefCounted>::Adopt(object.Detach()));
        }
        // The counted-object form typed with the given record instead of the object's dynamic type
        // (null: the dynamic type), so that a derived object travels as its base record.
        template <class O>
        Variant(Ref<O> object, const TypeInfo* type) : Variant(std::move(object))
        {
            if (type != nullptr)
                m_type = type;
        }

        Variant(const Variant& other) { CopyFrom(other); }
        Variant(Variant&& other) noexcept { MoveFrom(other); }
        Variant& operator=(const Variant& other)
        {
            if (this != &other)
            {
                Reset();
                CopyFrom(other);
            }
            return *this;
        }
        Variant& operator=(Variant&& other) noexcept
        {
            if (this != &other)
            {
                Reset();
                MoveFrom(other);
            }
            return *this;
        }
        // A plain trivial value kept inline has nothing to release.
        ~Variant()
        {
            if (m_owner != nullptr || (m_ops != nullptr && (m_onHeap || !m_ops->trivial)))
                Reset();
        }

        // A bytewise copy of type->ops->size bytes as a plain value of the ops' type; empty when the
        // type has no ops or bytes is null.
        static Variant FromBytes(const TypeInfo* type, const void* bytes);
        // A Variant for a member of what holder designates: computed holders give computed members,
        // references and counted objects give references; plain values and empty give empty.
        static Variant FromMember(void* member, const TypeInfo* memberType, const Variant& holder);
        // A copy of a computed Variant with the type replaced and the offset moved by delta.
        static Variant WithOffset(const Variant& computed, const TypeInfo* type, u64 delta);
        // The computed form: getter(self) + offset is the value's address; up to 24 bytes of context
        // are copied into the storage; owner (may be null) is kept alive with one strong reference.
        static Variant Computed(Getter getter, const TypeInfo* type, const void* context, usize contextSize,
                                RefCounted* owner);
        // x converted to the number type target (float, int, int64, uint, uint64, int16, uint16,
        // int8, uint8, bool); the double itself for any other target. Integer targets truncate toward
        // zero; beyond the 32- or 64-bit range first truncated to, x saturates, and NaN gives 0.
        static Variant FromNumber(f64 x, const TypeInfo* target);

        // Destroys the value, frees its block, clears every field and finally releases the owner.
        void Reset();

        // Storage for a value: inline when size <= 24 and alignment <= 8, else a default-allocator block.
        void* AllocateStorage(usize size, usize alignment);
        // Where the value lives: the heap block, or the inline storage.
        void* Data() { return m_onHeap ? HeapBlock() : static_cast<void*>(m_storage); }
        const void* Data() const { return m_onHeap ? HeapBlock() : static_cast<const void*>(m_storage); }
        // The computed form's context bytes.
        const void* Context() const { return m_storage; }

        // The explicit type, else the ops' type, else null.
        const TypeInfo* Type() const;
        const TypeOps* Ops() const { return m_ops; }
        bool IsEmpty() const { return m_ops == nullptr && m_getter == nullptr; }
        bool IsOnHeap() const { return m_onHeap; }
        // Refers to a member of an outside object. Callers that also count a carried owner as a
        // reference test `IsReference() || Owner() != nullptr` themselves.
        bool IsReference() const { return m_object != nullptr; }
        // Holds a plain value of its own: value operations, no reference, no getter, no object.
        bool HoldsValue() const { return IsPlainValue(); }
        void* Object() const { return m_object; }
        u64 Epoch() const { return m_epoch; }
        // A reference made while the epoch still stands.
        bool IsReferenceCurrent() const { return m_object != nullptr && m_epoch == ReflectionEpoch(); }
        bool HasGetter() const { return m_getter != nullptr; }
        // getter(self) + offset, or null without a getter or when it yields null.
        void* ResolveGetter() const;
        u64 Offset() const { return m_offset; }
        bool IsDerived() const { return m_derived; }
        // The counted-object form.
        bool HoldsObject() const { return m_type != nullptr && m_object == nullptr && m_getter == nullptr; }
        // The held object in the counted-object form, else null.
        void* HeldObject() const;
        bool RefersOutside() const { return m_object != nullptr || m_derived; }
        // The held view when this holds a StringView value.
        const StringView* TryGetStringView() const { return TryGet<StringView>(); }
        RefCounted* Owner() const { return m_owner; }
        // Keeps owner alive (one strong reference; null allowed), releasing the previous one.
        void SetOwner(RefCounted* owner);

        // True when the stored value is a T (by its value operations, or by the type id they give).
        template <class T>
        bool Is() const
        {
            using D = std::remove_cv_t<T>;
            if (m_ops == nullptr)
                return false;
            if (m_ops == TypeOpsOf<D>())
                return true;
            const TypeInfo* held = m_ops->Type != nullptr ? m_ops->Type(nullptr) : nullptr;
            return held != nullptr && held->id == TypeInfoOf<D>()->id && Data() != nullptr;
        }
        template <class T>
        T* TryGet()
        {
            return Is<T>() ? static_cast<T*>(Data()) : nullptr;
        }
        template <class T>
        const T* TryGet() const
        {
            return Is<T>() ? static_cast<const T*>(Data()) : nullptr;
        }
        // The stored T; asserts "Variant::Get<T>() type mismatch".
        template <class T>
        T& Get()
        {
            if (!CORE_CHECK_MSG(Is<T>(), "Variant::Get<T>() type mismatch"))
                CORE_FATAL("Variant::Get<T>() type mismatch");
            return *static_cast<T*>(Data());
        }
        template <class T>
        const T& Get() const
        {
            if (!CORE_CHECK_MSG(Is<T>(), "Variant::Get<T>() type mismatch"))
                CORE_FATAL("Variant::Get<T>() type mismatch");
            return *static_cast<const T*>(Data());
        }

        // The stored value as a signed integer of Type()->size bytes (1, 2, 4 or 8); 0 otherwise.
        i64 ReadInteger() const;
        // The value as a double when it holds one of the number types or bool; ok false otherwise.
        f64 TryGetNumber(bool& ok) const;
        // What this designates as {address, type}; empty for a stale reference or a vanished value.
        ObjectRef AsObjectRef() const;
        // Plain values only: destroys the value and copy-constructs it from source; false otherwise.
        bool AssignFrom(const void* source);
        // Plain values only: destroys the value at destination and copy-constructs it from ours.
        bool CopyTo(void* destination) const;
        // The same as CopyTo: writes a copy of the held plain value into the object at address.
        bool StoreInto(void* address) const { return CopyTo(address); }

    private:
        void* HeapBlock() const
        {
            void* block;
            std::memcpy(&block, m_storage, sizeof(block));
            return block;
        }
        bool IsPlainValue() const { return m_ops != nullptr && m_type == nullptr && m_getter == nullptr; }
        // Takes every field but the value itself (empty storage, no owner reference).
        void TakeDescription(const Variant& other);
        void CopyFrom(const Variant& other);
        void MoveFrom(Variant& other);

        alignas(8) unsigned char m_storage[kInlineSize] = {};
        bool m_onHeap = false;
        const TypeInfo* m_type = nullptr;
        const TypeOps* m_ops = nullptr;
        void* m_object = nullptr;
        u64 m_epoch = 0;
        Getter m_getter = nullptr;
        u64 m_offset = 0;
        bool m_derived = false;
        RefCounted* m_owner = nullptr;
    };

    // The bytes a copy of the value holds: the size of a value it holds (an object it only refers
    // to counts nothing), its texts, and the elements and texts of its members down to eight levels.
    // A queue that keeps payloads charges this, so a record full of texts costs what it holds.
    u64 HeldBytes(const Variant& value);

    struct Attribute
    {
        const char* name;
        Variant value;
    };

    struct NamedValue
    {
        const char* name;
        const TypeInfo* type;
        Variant value;
    };
} // namespace core
