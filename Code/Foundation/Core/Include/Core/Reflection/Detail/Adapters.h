#pragma once
// The adapters the reflection builder generates from native members and functions: argument checks
// and unboxing, method, constructor and maker invokers, member and accessor access, and the one
// rule by which a number is stored where an enum is expected. Include Core/Reflection/Reflection.h
// instead of this header.

#include "Core/Containers/Array.h"
#include "Core/Reflection/Variant.h"

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace core
{
    namespace detail
    {
        template <class... P>
        struct TypeList
        {
        };

        // What the builder needs to know of a callable given as a template argument.
        template <class F>
        struct CallableTraits;
        template <class R, class... P>
        struct CallableTraits<R (*)(P...)>
        {
            using Result = R;
            using Params = TypeList<P...>;
            static constexpr bool kMember = false;
            static constexpr bool kConst = false;
        };
        template <class R, class... P>
        struct CallableTraits<R (*)(P...) noexcept> : CallableTraits<R (*)(P...)>
        {
        };
        template <class R, class C, class... P>
        struct CallableTraits<R (C::*)(P...)>
        {
            using Result = R;
            using Params = TypeList<P...>;
            static constexpr bool kMember = true;
            static constexpr bool kConst = false;
        };
        template <class R, class C, class... P>
        struct CallableTraits<R (C::*)(P...) const> : CallableTraits<R (C::*)(P...)>
        {
            static constexpr bool kConst = true;
        };
        template <class R, class C, class... P>
        struct CallableTraits<R (C::*)(P...) noexcept> : CallableTraits<R (C::*)(P...)>
        {
        };
        template <class R, class C, class... P>
        struct CallableTraits<R (C::*)(P...) const noexcept> : CallableTraits<R (C::*)(P...) const>
        {
        };
        // A captureless lambda is a free function.
        template <class L>
            requires requires { &L::operator(); }
        struct CallableTraits<L> : CallableTraits<decltype(+std::declval<L>())>
        {
        };

        template <class T>
        using Bare = std::remove_cvref_t<T>;

        // The owner type of a getter: its first parameter's type, bare.
        template <class L>
        struct FirstOwner;
        template <class P0, class... P>
        struct FirstOwner<TypeList<P0, P...>>
        {
            using Type = Bare<P0>;
        };

        // The record a parameter or result of type P is described by.
        template <class P>
        const TypeInfo* ParamType()
        {
            return TypeInfoOf<Bare<P>>();
        }

        // The plain number and bool types a typed method entry passes unboxed.
        template <class T>
        inline constexpr bool IsNumberValue =
            std::is_same_v<T, bool> || std::is_same_v<T, i8> || std::is_same_v<T, i16> || std::is_same_v<T, i32> ||
            std::is_same_v<T, i64> || std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, u32> ||
            std::is_same_v<T, u64> || std::is_same_v<T, f32> || std::is_same_v<T, f64>;

        // A number read from an address of any alignment (script stacks keep eight-byte numbers
        // on four-byte boundaries).
        template <class D>
        D LoadNumber(const void* address)
        {
            D value;
            std::memcpy(&value, address, sizeof(D));
            return value;
        }

        template <class T>
        struct IsArrayType : std::false_type
        {
        };
        template <class E>
        struct IsArrayType<Array<E>> : std::true_type
        {
            using Element = E;
        };

        // The number an enum takes from a value: any integer kind (widened to 64 bits), or a double
        // that is finite and inside the 64-bit range, truncated toward zero. False for anything
        // else (NaN, infinities and doubles beyond the range included).
        inline bool EnumNumber(const Variant& value, i64& number)
        {
            if (const i64* v = value.TryGet<i64>())
                number = *v;
            else if (const i32* v = value.TryGet<i32>())
                number = *v;
            else if (const i16* v = value.TryGet<i16>())
                number = *v;
            else if (const i8* v = value.TryGet<i8>())
                number = *v;
            else if (const u64* v = value.TryGet<u64>())
                number = static_cast<i64>(*v);
            else if (const u32* v = value.TryGet<u32>())
                number = *v;
            else if (const u16* v = value.TryGet<u16>())
                number = *v;
            else if (const u8* v = value.TryGet<u8>())
                number = *v;
            else if (const f64* real = value.TryGet<f64>())
                return TruncateFiniteToI64(*real, number);
            else
                return false;
            return true;
        }

        // The one rule for storing a value given where an enum is expected (members, accessor
        // setters, method arguments): the enum itself, or the low bytes of EnumNumber's number.
        // InvalidArgument, with nothing stored, for any other value.
        template <class M>
        ErrorCode StoreEnum(M& target, const Variant& value)
        {
            static_assert(std::is_enum_v<M>);
            if (value.Is<M>())
            {
                target = value.Get<M>();
                return ErrorCode::Ok;
            }
            i64 number = 0;
            if (!EnumNumber(value, number))
                return ErrorCode::InvalidArgument;
            target = static_cast<M>(static_cast<std::underlying_type_t<M>>(number));
            return ErrorCode::Ok;
        }

        template <class P>
        bool ArgMatches(const Variant& arg);

        // Whether arg is an Array<Variant> whose every element can be passed as an E.
        template <class E>
        bool ElementsMatch(const Variant& arg)
        {
            const Array<Variant>* elements = arg.TryGet<Array<Variant>>();
            if (elements == nullptr)
                return false;
            for (const Variant& element : *elements)
            {
                if (!ArgMatches<E>(element))
                    return false;
            }
            return true;
        }

        // Whether one argument can be passed as a P. A container parameter also takes an
        // Array<Variant> of element values (what script arrays arrive as).
        template <class P>
        bool ArgMatches(const Variant& arg)
        {
            using D = Bare<P>;
            if constexpr (std::is_same_v<D, Variant>)
                return true;
            else if constexpr (IsArrayType<D>::value && !std::is_same_v<D, Array<Variant>>)
                return arg.Is<D>() || ElementsMatch<typename IsArrayType<D>::Element>(arg);
            else if constexpr (std::is_enum_v<D>)
            {
                i64 number = 0;
                return arg.Is<D>() || EnumNumber(arg, number);
            }
            else if constexpr (IsRefType<D>::value)
            {
                if (!arg.HoldsObject())
                    return false;
                return arg.HeldObject() == nullptr || IsA(arg.Type(), TypeInfoOf<typename IsRefType<D>::Object>());
            }
            else
                return arg.Is<D>();
        }

        // The argument as the function receives it. An Array<Variant> given for a container
        // parameter is first replaced, in place, by the container of its converted elements.
        template <class P>
        decltype(auto) Unbox(Variant& arg)
        {
            using D = Bare<P>;
            if constexpr (std::is_same_v<D, Variant>)
                return (arg);
            else if constexpr (IsArrayType<D>::value && !std::is_same_v<D, Array<Variant>>)
            {
                if (Array<Variant>* elements = arg.TryGet<Array<Variant>>())
                {
                    D converted;
                    converted.Reserve(elements->Size());
                    for (Variant& element : *elements)
                        converted.PushBack(Unbox<typename IsArrayType<D>::Element>(element));
                    arg = Variant(std::move(converted));
                }
                return (arg.Get<D>());
            }
            else if constexpr (std::is_enum_v<D>)
            {
                // A number given for an enum parameter is replaced, in place, by the enum value.
                if (!arg.Is<D>())
                {
                    D converted{};
                    StoreEnum(converted, arg);
                    arg = Variant(converted);
                }
                return (arg.Get<D>());
            }
            else if constexpr (IsRefType<D>::value)
            {
                using O = typename IsRefType<D>::Object;
                return D(static_cast<O*>(static_cast<RefCounted*>(arg.HeldObject())));
            }
            else
                return (arg.Get<D>());
        }
    } // namespace detail

    // True when every args[i] can be passed as Pi, tested in order; the caller checks the count.
    template <class... P>
    bool ArgsMatch([[maybe_unused]] Span<Variant> args)
    {
        [[maybe_unused]] usize index = 0;
        return (detail::ArgMatches<P>(args[index++]) && ...);
    }

    // The parameter list of P... with empty names: built once, never freed; empty for no parameters.
    template <class... P>
    Span<const ParamInfo> StaticParamList()
    {
        if constexpr (sizeof...(P) == 0)
            return Span<const ParamInfo>();
        else
        {
            static const ParamInfo list[] = {ParamInfo{&TypeInfoOf<detail::Bare<P>>, ""}...};
            return Span<const ParamInfo>(list, sizeof...(P));
        }
    }

    namespace detail
    {
        template <class P>
        struct StaticParams;
        template <class... P>
        struct StaticParams<TypeList<P...>>
        {
            static Span<const ParamInfo> Get() { return StaticParamList<P...>(); }
            static constexpr usize kCount = sizeof...(P);
        };

        // The invoke function of a method F of T (Declared: the result type of a Variant result).
        template <class T, auto F, class Declared, class Params = typename CallableTraits<decltype(F)>::Params>
        struct MethodAdapter;
        template <class T, auto F, class Declared, class... P>
        struct MethodAdapter<T, F, Declared, TypeList<P...>>
        {
            using Traits = CallableTraits<decltype(F)>;
            using R = typename Traits::Result;
            static_assert(!std::is_same_v<Bare<R>, Variant> || !std::is_void_v<Declared>,
                          "a method returning a Variant names its declared result type");

            static constexpr auto ResultType()
            {
                if constexpr (std::is_void_v<R>)
                    return static_cast<const TypeInfo* (*)()>(nullptr);
                else if constexpr (std::is_same_v<Bare<R>, Variant>)
                    return &TypeInfoOf<Declared>;
                else
                    return &TypeInfoOf<Bare<R>>;
            }

            // Every parameter a number or bool taken by value or const reference, the result none
            // or a number or bool: such methods also get InvokeNumbers.
            static constexpr bool kNumbersOnly =
                ((IsNumberValue<Bare<P>> && (std::is_same_v<P, Bare<P>> || std::is_same_v<P, const Bare<P>&>)) && ...) &&
                (std::is_void_v<R> || IsNumberValue<Bare<R>>);

            static bool InvokeNumbers([[maybe_unused]] ObjectRef self, [[maybe_unused]] const void* const* args,
                                      [[maybe_unused]] void* result)
            {
                if constexpr (!kNumbersOnly)
                    return false;
                else
                {
                    if constexpr (Traits::kMember)
                    {
                        if (self.object == nullptr)
                            return false;
                    }
                    CallNumbers(self, args, result, std::index_sequence_for<P...>());
                    return true;
                }
            }

            template <usize... I>
            static void CallNumbers([[maybe_unused]] ObjectRef self, [[maybe_unused]] const void* const* args,
                                    [[maybe_unused]] void* result, std::index_sequence<I...>)
            {
                if constexpr (std::is_void_v<R>)
                {
                    if constexpr (Traits::kMember)
                        std::invoke(F, *static_cast<T*>(self.object), LoadNumber<Bare<P>>(args[I])...);
                    else
                        std::invoke(F, LoadNumber<Bare<P>>(args[I])...);
                }
                else
                {
                    Bare<R> value;
                    if constexpr (Traits::kMember)
                        value = std::invoke(F, *static_cast<T*>(self.object), LoadNumber<Bare<P>>(args[I])...);
                    else
                        value = std::invoke(F, LoadNumber<Bare<P>>(args[I])...);
                    std::memcpy(result, &value, sizeof(value));
                }
            }

            static Result<Variant> Invoke(ObjectRef self, Span<Variant> args)
            {
                if (args.Size() != sizeof...(P))
                    return ErrorCode::InvalidArgument;
                if (!ArgsMatch<P...>(args))
                    return ErrorCode::InvalidArgument;
                // A member called through a value that designates nothing (a component removed
                // since a script took it) never reaches its body.
                if constexpr (Traits::kMember)
                {
                    if (self.object == nullptr)
                        return ErrorCode::InvalidArgument;
                }
                return Call(self, args, std::index_sequence_for<P...>());
            }

            template <usize... I>
            static decltype(auto) CallNative([[maybe_unused]] ObjectRef self, [[maybe_unused]] Span<Variant> args,
                                             std::index_sequence<I...>)
            {
                if constexpr (Traits::kMember)
                    return std::invoke(F, *static_cast<T*>(self.object), Unbox<P>(args[I])...);
                else
                    return std::invoke(F, Unbox<P>(args[I])...);
            }

            template <usize... I>
            static Result<Variant> Call(ObjectRef self, Span<Variant> args, std::index_sequence<I...> sequence)
            {
                if constexpr (std::is_void_v<R>)
                {
                    CallNative(self, args, sequence);
                    return Variant();
                }
                else if constexpr (std::is_same_v<Bare<R>, Variant>)
                {
                    Variant result = CallNative(self, args, sequence);
                    // A run-time typed result passes only when it is exactly the declared type.
                    if (result.Type() == TypeInfoOf<Declared>())
                        return result;
                    return Variant();
                }
                else
                    return Variant(Bare<R>(CallNative(self, args, sequence)));
            }
        };

        // The constructor function of T(P...).
        template <class T, class... P>
        struct ConstructorAdapter
        {
            static Result<Variant> Invoke(Span<Variant> args)
            {
                if (args.Size() != sizeof...(P))
                    return ErrorCode::InvalidArgument;
                if (!ArgsMatch<P...>(args))
                    return ErrorCode::InvalidArgument;
                return Make(args, std::index_sequence_for<P...>());
            }
            template <usize... I>
            static Result<Variant> Make([[maybe_unused]] Span<Variant> args, std::index_sequence<I...>)
            {
                if constexpr (sizeof...(P) == 0)
                    return Variant(T());
                else
                    return Variant(T(Unbox<P>(args[I])...));
            }
        };

        // The constructor function of a type made by a native function Make(P...) -> T.
        template <class T, auto Make, class Params = typename CallableTraits<decltype(Make)>::Params>
        struct MakerAdapter;
        template <class T, auto Make, class... P>
        struct MakerAdapter<T, Make, TypeList<P...>>
        {
            static_assert(std::is_same_v<Bare<typename CallableTraits<decltype(Make)>::Result>, T>,
                          "a constructor function returns the type");
            static Result<Variant> Invoke(Span<Variant> args)
            {
                if (args.Size() != sizeof...(P))
                    return ErrorCode::InvalidArgument;
                if (!ArgsMatch<P...>(args))
                    return ErrorCode::InvalidArgument;
                return Make_(args, std::index_sequence_for<P...>());
            }
            template <usize... I>
            static Result<Variant> Make_([[maybe_unused]] Span<Variant> args, std::index_sequence<I...>)
            {
                return Variant(T(std::invoke(Make, Unbox<P>(args[I])...)));
            }
        };

        template <class M>
        struct MemberPointerTraits;
        template <class C, class M>
        struct MemberPointerTraits<M C::*>
        {
            using Member = M;
        };

        // Get, Set and Address of the data member Member of T.
        template <class T, auto Member>
        struct MemberAccess
        {
            using M = typename MemberPointerTraits<decltype(Member)>::Member;

            static M& Field(ObjectRef owner) { return static_cast<T*>(owner.object)->*Member; }
            static void Get(Variant& out, ObjectRef owner) { out = Variant(Field(owner)); }
            static ErrorCode Set(ObjectRef owner, const Variant& value)
            {
                if (value.Is<M>())
                {
                    Field(owner) = value.Get<M>();
                    return ErrorCode::Ok;
                }
                if constexpr (std::is_enum_v<M>)
                    return StoreEnum(Field(owner), value);
                else
                    return ErrorCode::InvalidArgument;
            }
            static void* Address(ObjectRef owner) { return &Field(owner); }
        };

        // Get and Set of a property served by accessor functions (Setter may be nullptr).
        template <class T, auto Getter, auto Setter>
        struct AccessorAccess
        {
            using M = Bare<std::invoke_result_t<decltype(Getter), const T&>>;

            static void Get(Variant& out, ObjectRef owner)
            {
                out = Variant(M(std::invoke(Getter, *static_cast<const T*>(owner.object))));
            }
            static ErrorCode Set([[maybe_unused]] ObjectRef owner, [[maybe_unused]] const Variant& value)
            {
                if constexpr (std::is_null_pointer_v<decltype(Setter)>)
                    return ErrorCode::NotSupported;
                else if constexpr (std::is_enum_v<M>)
                {
                    M converted{};
                    const ErrorCode stored = StoreEnum(converted, value);
                    if (stored == ErrorCode::Ok)
                        std::invoke(Setter, *static_cast<T*>(owner.object), converted);
                    return stored;
                }
                else
                {
                    if (!value.Is<M>())
                        return ErrorCode::InvalidArgument;
                    std::invoke(Setter, *static_cast<T*>(owner.object), value.Get<M>());
                    return ErrorCode::Ok;
                }
            }
        };

        // The element operations of an array of values: count, read, write, insert, remove and reorder
        // in place. Indices come from scripts and editors: past the end, Get gives an empty value,
        // ElementAt an empty reference and the changes InvalidArgument; nothing grows beyond what is asked.
        template <class E>
        struct ArrayElements
        {
            using List = Array<E>;

            static List& Of(ObjectRef container) { return *static_cast<List*>(container.object); }
            static u64 Count(ObjectRef container) { return container.IsNull() ? 0 : Of(container).Size(); }
            static void Get(Variant& out, ObjectRef container, u64 index)
            {
                out = index < Count(container) ? Variant(Of(container)[static_cast<usize>(index)]) : Variant();
            }
            static ErrorCode Set(ObjectRef container, u64 index, const Variant& value)
            {
                if (index >= Count(container) || !value.Is<E>())
                    return ErrorCode::InvalidArgument;
                Of(container)[static_cast<usize>(index)] = value.Get<E>();
                return ErrorCode::Ok;
            }
            static void InsertDefault(ObjectRef& out, ObjectRef container, u64 index)
            {
                if (container.IsNull() || index > Count(container))
                {
                    out = ObjectRef();
                    return;
                }
                E& inserted = Of(container).Insert(static_cast<usize>(index), E());
                out = ObjectRef(&inserted, TypeInfoOf<E>());
            }
            static ErrorCode RemoveAt(ObjectRef container, u64 index)
            {
                if (index >= Count(container))
                    return ErrorCode::InvalidArgument;
                Of(container).RemoveAt(static_cast<usize>(index));
                return ErrorCode::Ok;
            }
            // Carries the element step by step, so the ones in between keep their order.
            static ErrorCode Move(ObjectRef container, u64 from, u64 to)
            {
                const u64 count = Count(container);
                if (from >= count || to >= count)
                    return ErrorCode::InvalidArgument;
                List& list = Of(container);
                for (u64 at = from; at < to; ++at)
                    std::swap(list[static_cast<usize>(at)], list[static_cast<usize>(at + 1)]);
                for (u64 at = from; at > to; --at)
                    std::swap(list[static_cast<usize>(at)], list[static_cast<usize>(at - 1)]);
                return ErrorCode::Ok;
            }
            static void ElementAt(ObjectRef& out, ObjectRef container, u64 index)
            {
                out = index < Count(container) ? ObjectRef(&Of(container)[static_cast<usize>(index)], TypeInfoOf<E>())
                                               : ObjectRef();
            }
            static const ElementAccess* Table()
            {
                static const ElementAccess access = {TypeInfoOf<E>(), &Count,     &Get,       &Set,    0,      nullptr,
                                                     nullptr,         &InsertDefault, &RemoveAt, &Move, &ElementAt, nullptr};
                return &access;
            }
        };

        template <class T>
        inline constexpr TypeCreator kCreator = {[](Ref<Object>& out, Allocator* allocator) {
            out = Ref<Object>(MakeRef<T>(allocator));
        }};
    } // namespace detail
} // namespace core
