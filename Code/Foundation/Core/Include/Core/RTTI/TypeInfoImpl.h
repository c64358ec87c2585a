#pragma once
// How native types get their one record: the process-wide slot table (TypeInfoSlot), the lazy
// getter TypeInfoOf<T> and the value operations TypeOpsOf<T>.

#include "Core/RTTI/TypeInfo.h"

#include <atomic>
#include <concepts>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    // One-byte busy-wait lock: 0 free, 1 held. No pause hint, no back-off.
    class SpinLock
    {
    public:
        void Lock()
        {
            while (m_byte.exchange(1, std::memory_order_acquire) != 0)
            {
                while (m_byte.load(std::memory_order_relaxed) != 0)
                {
                }
            }
        }
        // One exchange with 1; true when the lock was free (and is now held).
        bool TryLock() { return m_byte.exchange(1, std::memory_order_acquire) == 0; }
        // Stores 0 with release ordering.
        void Unlock() { m_byte.store(0, std::memory_order_release); }
        // Atomically exchanges the byte; returns the previous one.
        u8 Exchange(u8 value) { return m_byte.exchange(value, std::memory_order_acq_rel); }

    private:
        std::atomic<u8> m_byte{0};
    };

    // The canonical record of the native type with this signature: the stored one when the id is
    // known (its size and alignment are refreshed from record), else a pool copy of record.
    TypeInfo* TypeInfoSlot(u64 signatureId, const TypeInfo& record);

    template <class T>
    const TypeInfo* TypeInfoOf();
    template <class T>
    class TypeBuilder;

    namespace detail
    {
        // The compiler's spelling of T (inside the spelling of this function).
        template <class T>
        constexpr const char* Spelling()
        {
            return __PRETTY_FUNCTION__;
        }

        // Whether a spelling can stand for different types: types in anonymous namespaces exist once
        // per translation unit under one spelling, and lambdas or unnamed classes may share theirs.
        constexpr bool SpellingIsAmbiguous(const char* text)
        {
            const char* const markers[] = {"anonymous", "lambda", "unnamed"};
            for (const char* marker : markers)
            {
                usize length = __builtin_strlen(marker);
                for (const char* at = text; *at != '\0'; ++at)
                {
                    usize i = 0;
                    while (i < length && at[i] == marker[i])
                        ++i;
                    if (i == length)
                        return true;
                }
            }
            return false;
        }

        // The fixed signature of T: a hash of its spelling, the same in every module that names T.
        // A type whose spelling is ambiguous adds the address of a static of its own (its getter
        // is local to its translation unit, or one definition for the whole program).
        template <class T>
        u64 NativeSignature()
        {
            constexpr const char* text = Spelling<T>();
            constexpr u64 spelled = HashFnv1a(text, __builtin_strlen(text), kFnv1aOffset ^ 0x6e61746976657369ull);
            u64 hash = spelled;
            if constexpr (SpellingIsAmbiguous(text))
            {
                static const char tag = 0;
                const char* address = &tag;
                hash = HashFnv1a(reinterpret_cast<const char*>(&address), sizeof(address), spelled);
            }
            return hash == 0 ? 1 : hash;
        }

        template <class T>
        void CopyValue(void* destination, const void* source)
        {
            if constexpr (std::is_empty_v<T>)
                return;
            else if constexpr (std::is_trivially_copyable_v<T>)
                std::memcpy(destination, source, sizeof(T));
            else
                new (destination) T(*static_cast<const T*>(source));
        }
        template <class T>
        void MoveValue(void* destination, void* source)
        {
            if constexpr (std::is_empty_v<T>)
                return;
            else if constexpr (std::is_trivially_copyable_v<T>)
                std::memcpy(destination, source, sizeof(T));
            else
                new (destination) T(std::move(*static_cast<T*>(source)));
        }
        template <class T>
        void DestroyValue(void* value)
        {
            if constexpr (!std::is_empty_v<T> && !std::is_trivially_copyable_v<T>)
                static_cast<T*>(value)->~T();
            else
                static_cast<void>(value);
        }
        template <class T>
        const TypeInfo* ValueType(const void*)
        {
            return TypeInfoOf<T>();
        }

        template <class T>
        inline constexpr TypeOps kTypeOps = {&CopyValue<T>, &MoveValue<T>, &DestroyValue<T>, &ValueType<T>,
                                             static_cast<u32>(sizeof(T)), static_cast<u32>(alignof(T)),
                                             std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>};

        // Object classes described by a builder declare `static void DescribeType(TypeBuilder<T>&)`.
        template <class T>
        concept DescribedObject = requires {
            { &T::DescribeType } -> std::same_as<void (*)(TypeBuilder<T>&)>;
        };

        // Runs T's builder once and returns the finished record (defined with the builder).
        template <class T>
        TypeInfo* DescribedObjectRecord();

        // The slot record of a native type, made on first use.
        template <class T>
        TypeInfo* SlotRecord()
        {
            static TypeInfo* const record = [] {
                TypeInfo placeholder;
                placeholder.id = NativeSignature<T>();
                placeholder.name = "<value>";
                placeholder.nameSpace = "";
                placeholder.size = static_cast<u32>(sizeof(T));
                placeholder.alignment = static_cast<u32>(alignof(T));
                placeholder.isTriviallyCopyable = std::is_trivially_copyable_v<T>;
                return TypeInfoSlot(NativeSignature<T>(), placeholder);
            }();
            return record;
        }

        // The record TypeInfoOf<T> hands out, writable for the registration steps.
        template <class T>
        TypeInfo* CanonicalRecord()
        {
            if constexpr (DescribedObject<T>)
                return DescribedObjectRecord<T>();
            else
                return SlotRecord<T>();
        }
    } // namespace detail

    // The value operations of T (one constant table per type).
    template <class T>
    const TypeOps* TypeOpsOf()
    {
        return &detail::kTypeOps<std::remove_cv_t<T>>;
    }

    // The one record of T: the same pointer on every call, from any thread.
    template <class T>
    const TypeInfo* TypeInfoOf()
    {
        using U = std::remove_cv_t<T>;
        if constexpr (!std::is_same_v<U, T>)
            return TypeInfoOf<U>();
        else
            return detail::CanonicalRecord<T>();
    }
} // namespace core
