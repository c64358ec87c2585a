#pragma once
// Script method records of the GUI types: one invoker per method that checks the argument count and
// kinds before anything runs, converts the arguments, calls the native operation and boxes its
// result; the typed-result adapter that lets only a result of exactly the declared type through;
// and the builder step that appends the record (plain form, or the node-argument form whose
// any-value parameters are recorded as Node).
//
// The native parameter type decides the argument kind:
//   core::StringView                   text: a held WideString or StringView, viewed in place
//   const core::WideString&            string: a held WideString only
//   bool, i32, f32, f64, u64           exactly that type, no numeric conversion
//   const core::Variant&               any value
//   core::Ref<C>                       a held counted reference to a C (or derived), or null
//   const ToastRequest&                a held ToastRequest
// Member functions and free functions whose first parameter is a reference to the type (or a
// base of it) are instance methods; other free functions are static. An operation returning an
// ErrorCode, or a core::Result of its result, fails the call with the error it gives.

#include "Core/Reflection/Reflection.h"
#include "Gui/GuiReflection.h"
#include "Script/ScriptBackend.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace gui
{
    // Flags of a script method record.
    enum ScriptMethodFlags : u8
    {
        kScriptQuery = 1u << 0,        // only reports state (the record's const flag)
        kScriptTypedResult = 1u << 1,  // the result passes only when typed exactly as declared
        kScriptNodeArgument = 1u << 2, // any-value parameters are recorded as Node
    };

    // ---- argument kinds ----

    // A held WideString with storage, or a held StringView.
    inline bool IsTextArgument(const core::Variant& value)
    {
        return value.HoldsValue() && (value.TryGet<core::WideString>() != nullptr || value.TryGetStringView() != nullptr);
    }
    // A held WideString with storage.
    inline bool IsStringArgument(const core::Variant& value)
    {
        return value.HoldsValue() && value.TryGet<core::WideString>() != nullptr;
    }
    // The text argument as a view over its own bytes (the caller checked IsTextArgument).
    inline core::StringView TextArgument(const core::Variant& value)
    {
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return text->View();
        return *value.TryGetStringView();
    }
    // A counted reference that is empty or holds a script delegate.
    inline bool IsDelegateArgument(const core::Variant& value)
    {
        if (!value.HoldsObject() || value.Ops() != core::TypeOpsOf<core::Ref<core::RefCounted>>())
            return false;
        const void* held = value.HeldObject();
        return held == nullptr ||
               dynamic_cast<const script::IScriptDelegate*>(static_cast<const core::RefCounted*>(held)) != nullptr;
    }

    namespace detail
    {
        template <class R>
        struct RefUnboxer;
        template <class C>
        struct RefUnboxer<core::Ref<C>>
        {
            static core::Ref<C> Take(const core::Variant& argument)
            {
                if (!argument.HoldsObject() || argument.Ops() != core::TypeOpsOf<core::Ref<core::RefCounted>>())
                    return core::Ref<C>();
                auto* held = static_cast<core::RefCounted*>(argument.HeldObject());
                // Script delegates carry no record of their own.
                if constexpr (std::is_same_v<C, script::IScriptDelegate>)
                    return core::Ref<C>(dynamic_cast<C*>(held));
                else
                    return core::Ref<C>(core::Cast<C>(held));
            }
        };
    } // namespace detail

    // Unbox<Ref<C>>: the C a held counted reference designates (itself or derived), one reference
    // added; empty for an empty reference or anything else.
    template <class R>
    R Unbox(const core::Variant& argument)
    {
        return detail::RefUnboxer<R>::Take(argument);
    }

    namespace detail
    {
        template <class P>
        using ScriptBare = std::remove_cvref_t<P>;

        template <class P>
        struct ScriptArg
        {
            using D = ScriptBare<P>;
            static_assert(std::is_same_v<D, bool> || std::is_same_v<D, i32> || std::is_same_v<D, f32> ||
                              std::is_same_v<D, f64> || std::is_same_v<D, u64>,
                          "a GUI script parameter is text, a string, a number, any value, a reference or a toast request");
            using Declared = D;
            static bool Check(const core::Variant& value) { return value.HoldsValue() && value.TryGet<D>() != nullptr; }
            static D Get(core::Variant& value) { return *value.TryGet<D>(); }
        };
        template <>
        struct ScriptArg<core::StringView>
        {
            using Declared = core::WideString;
            static bool Check(const core::Variant& value) { return IsTextArgument(value); }
            static core::StringView Get(core::Variant& value) { return TextArgument(value); }
        };
        template <>
        struct ScriptArg<const core::WideString&>
        {
            using Declared = core::WideString;
            static bool Check(const core::Variant& value) { return IsStringArgument(value); }
            static const core::WideString& Get(core::Variant& value) { return *value.TryGet<core::WideString>(); }
        };
        template <>
        struct ScriptArg<const core::Variant&>
        {
            using Declared = core::Variant;
            static bool Check(const core::Variant&) { return true; }
            static const core::Variant& Get(core::Variant& value) { return value; }
        };
        template <>
        struct ScriptArg<core::Variant>
        {
            using Declared = core::Variant;
            static bool Check(const core::Variant&) { return true; }
            static core::Variant Get(core::Variant& value) { return value; }
        };
        template <>
        struct ScriptArg<const ToastRequest&>
        {
            using Declared = ToastRequest;
            static bool Check(const core::Variant& value) { return value.HoldsValue() && IsToastRequestArgument(value); }
            static const ToastRequest& Get(core::Variant& value) { return *value.TryGet<ToastRequest>(); }
        };
        template <class C>
        struct ScriptArg<core::Ref<C>>
        {
            using Declared = C;
            static bool Check(const core::Variant& value)
            {
                if constexpr (std::is_same_v<C, script::IScriptDelegate>)
                    return IsDelegateArgument(value);
                else
                    return IsObjectArgument<C>(value);
            }
            static core::Ref<C> Get(core::Variant& value) { return Unbox<core::Ref<C>>(value); }
        };

        template <class R>
        struct ScriptResult
        {
            using Declared = ScriptBare<R>;
            static core::Variant Box(R&& value) { return core::Variant(ScriptBare<R>(std::move(value))); }
        };
        template <class C>
        struct ScriptResult<core::Ref<C>>
        {
            using Declared = C;
            static core::Variant Box(core::Ref<C>&& value)
            {
                // An empty reference still names the declared class.
                const core::TypeInfo* type = value ? nullptr : core::TypeInfoOf<C>();
                return core::Variant(std::move(value), type);
            }
        };

        template <class... P>
        struct ScriptParams
        {
            static core::Span<const core::ParamInfo> Get()
            {
                if constexpr (sizeof...(P) == 0)
                    return core::Span<const core::ParamInfo>();
                else
                {
                    static const core::ParamInfo list[] = {
                        core::ParamInfo{&core::TypeInfoOf<typename ScriptArg<P>::Declared>, ""}...};
                    return core::Span<const core::ParamInfo>(list, sizeof...(P));
                }
            }
            static bool Check([[maybe_unused]] core::Span<core::Variant> args)
            {
                [[maybe_unused]] usize index = 0;
                // Stops at the first position that fails.
                return (ScriptArg<P>::Check(args[index++]) && ...);
            }
        };

        // Splits a callable into its self parameter (void for a static) and its script parameters.
        template <class T, class F>
        struct ScriptCallable;
        template <class T, class R, class... P>
        struct ScriptCallable<T, R (*)(P...)>
        {
            using Self = void;
            using Result = R;
            using Params = ScriptParams<P...>;
            static constexpr usize kCount = sizeof...(P);
            template <auto F>
            static R Call(void*, core::Span<core::Variant> args)
            {
                return CallWith<F>(args, std::index_sequence_for<P...>());
            }
            template <auto F, usize... I>
            static R CallWith([[maybe_unused]] core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                return F(ScriptArg<P>::Get(args[I])...);
            }
        };
        template <class T, class R, class S, class... P>
            requires(std::is_class_v<S> && std::is_base_of_v<S, T>)
        struct ScriptCallable<T, R (*)(S&, P...)>
        {
            using Self = S;
            using Result = R;
            using Params = ScriptParams<P...>;
            static constexpr usize kCount = sizeof...(P);
            template <auto F>
            static R Call(void* self, core::Span<core::Variant> args)
            {
                return CallWith<F>(self, args, std::index_sequence_for<P...>());
            }
            template <auto F, usize... I>
            static R CallWith(void* self, [[maybe_unused]] core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                return F(*static_cast<S*>(static_cast<T*>(self)), ScriptArg<P>::Get(args[I])...);
            }
        };
        template <class T, class R, class C, class... P>
        struct ScriptCallable<T, R (C::*)(P...)>
        {
            using Self = C;
            using Result = R;
            using Params = ScriptParams<P...>;
            static constexpr usize kCount = sizeof...(P);
            template <auto F>
            static R Call(void* self, core::Span<core::Variant> args)
            {
                return CallWith<F>(self, args, std::index_sequence_for<P...>());
            }
            template <auto F, usize... I>
            static R CallWith(void* self, [[maybe_unused]] core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                return std::invoke(F, *static_cast<C*>(static_cast<T*>(self)), ScriptArg<P>::Get(args[I])...);
            }
        };
        template <class T, class R, class C, class... P>
        struct ScriptCallable<T, R (C::*)(P...) const> : ScriptCallable<T, R (C::*)(P...)>
        {
        };

        // A native operation that can refuse a call returns an ErrorCode (no result) or a
        // core::Result of its result; the script sees the error, the record the result type.
        template <class R>
        struct ScriptOutcome
        {
            static constexpr bool kFallible = false;
            using Value = R;
        };
        template <>
        struct ScriptOutcome<core::ErrorCode>
        {
            static constexpr bool kFallible = true;
            using Value = void;
        };
        template <class V>
        struct ScriptOutcome<core::Result<V>>
        {
            static constexpr bool kFallible = true;
            using Value = V;
        };

        // The invoker of F: count, kinds, then the call and the boxed result.
        template <class T, auto F, class Declared>
        struct ScriptInvoker
        {
            using Callable = ScriptCallable<T, decltype(F)>;
            using Outcome = ScriptOutcome<typename Callable::Result>;
            using R = typename Outcome::Value;
            static constexpr bool kInstance = !std::is_void_v<typename Callable::Self>;

            static const core::TypeInfo* DeclaredResult()
            {
                if constexpr (std::is_void_v<R>)
                    return nullptr;
                else if constexpr (std::is_same_v<ScriptBare<R>, core::Variant>)
                    return core::TypeInfoOf<Declared>();
                else
                    return core::TypeInfoOf<typename ScriptResult<ScriptBare<R>>::Declared>();
            }
            static constexpr auto ResultGetter()
            {
                if constexpr (std::is_void_v<R>)
                    return static_cast<const core::TypeInfo* (*)()>(nullptr);
                else if constexpr (std::is_same_v<ScriptBare<R>, core::Variant>)
                {
                    static_assert(!std::is_void_v<Declared>, "a method returning a Variant names its result type");
                    return &core::TypeInfoOf<Declared>;
                }
                else
                    return &core::TypeInfoOf<typename ScriptResult<ScriptBare<R>>::Declared>;
            }

            static core::Result<core::Variant> Invoke(core::ObjectRef self, core::Span<core::Variant> args)
            {
                if (args.Size() != Callable::kCount)
                    return core::ErrorCode::InvalidArgument;
                if constexpr (Callable::kCount > 0)
                {
                    if (!Callable::Params::Check(args))
                        return core::ErrorCode::InvalidArgument;
                }
                if constexpr (kInstance)
                {
                    if (self.object == nullptr)
                        return core::ErrorCode::InvalidArgument;
                }
                if constexpr (Outcome::kFallible)
                {
                    auto outcome = Callable::template Call<F>(self.object, args);
                    if constexpr (std::is_void_v<R>)
                    {
                        if (outcome != core::ErrorCode::Ok)
                            return outcome;
                        return core::Variant();
                    }
                    else
                    {
                        if (!outcome)
                            return outcome.Error();
                        if constexpr (std::is_same_v<ScriptBare<R>, core::Variant>)
                            return core::Variant(std::move(outcome.Value()));
                        else
                            return ScriptResult<ScriptBare<R>>::Box(std::move(outcome.Value()));
                    }
                }
                else if constexpr (std::is_void_v<R>)
                {
                    Callable::template Call<F>(self.object, args);
                    return core::Variant();
                }
                else if constexpr (std::is_same_v<ScriptBare<R>, core::Variant>)
                    return core::Variant(Callable::template Call<F>(self.object, args));
                else
                    return ScriptResult<ScriptBare<R>>::Box(Callable::template Call<F>(self.object, args));
            }
        };

        // Forwards to the invoker and lets the result through only when its type is exactly the
        // declared one (no walk over bases); any other result becomes an empty value.
        template <class Invoker>
        struct TypedResultAdapter
        {
            static core::Result<core::Variant> Invoke(core::ObjectRef self, core::Span<core::Variant> args)
            {
                core::Result<core::Variant> result = Invoker::Invoke(self, core::Span<core::Variant>(args.Data(), args.Size()));
                if (!result)
                    return result.Error();
                if (result.Value().Type() == Invoker::DeclaredResult())
                    return static_cast<core::Variant&&>(result.Value());
                return core::Variant();
            }
        };
    } // namespace detail

    // The record of F as the builder appends it (flags from ScriptMethodFlags; Declared names the
    // result type of a Variant result).
    template <class T, auto F, class Declared = void>
    core::MethodInfo MakeScriptMethod(const char* name, u8 flags)
    {
        using Invoker = detail::ScriptInvoker<T, F, Declared>;
        core::Span<const core::ParamInfo> params = Invoker::Callable::Params::Get();
        core::MethodInfo method{};
        method.name = name;
        method.resultType = Invoker::ResultGetter();
        method.params = params.Data();
        method.paramCount = static_cast<u32>(params.Size());
        method.isStatic = !Invoker::kInstance;
        method.extraFlag = (flags & kScriptQuery) != 0 ? 1 : 0;
        method.Invoke = (flags & kScriptTypedResult) != 0 ? &detail::TypedResultAdapter<Invoker>::Invoke : &Invoker::Invoke;
        method.overloadedName = nullptr;
        method.operatorKind = core::OperatorKind::None;
        method.InvokeNumbers = nullptr;
        return method;
    }

    // Appends the script method record of F to the type's table, in call order. The plain form
    // points at the signature's shared parameter list; the node-argument form owns a copy whose
    // any-value parameters are recorded as Node.
    template <auto F, class Declared = void, class T>
    core::TypeBuilder<T>& ScriptMethod(core::TypeBuilder<T>& type, const char* name, u8 flags = 0)
    {
        core::MethodInfo method = MakeScriptMethod<T, F, Declared>(name, flags);
        if ((flags & kScriptNodeArgument) == 0)
        {
            type.m_data.methods.PushBack(method);
            return type;
        }
        const u32 count = method.paramCount;
        core::Array<core::ParamInfo> owned;
        owned.Reserve(count);
        for (u32 i = 0; i < count; ++i)
        {
            core::ParamInfo copy = method.params[i];
            if (copy.type != nullptr && copy.type() == core::TypeInfoOf<core::Variant>())
                copy.type = &core::TypeInfoOf<Node>;
            owned.PushBack(copy);
        }
        type.m_data.ownedParams.PushBack(std::move(owned));
        const core::Array<core::ParamInfo>& list = type.m_data.ownedParams[type.m_data.ownedParams.Size() - 1];
        method.params = count > 0 ? list.Data() : nullptr;
        type.m_data.methods.PushBack(method);
        return type;
    }

    // The constructor a script calls with no arguments: a new C from the default allocator, held
    // by the returned Variant alone (an empty reference typed C when memory ran out).
    template <class C>
    core::Result<core::Variant> ScriptConstruct(core::Span<core::Variant> args)
    {
        if (args.Size() != 0)
            return core::ErrorCode::InvalidArgument;
        core::Ref<C> made = core::MakeRef<C>(core::DefaultAllocator());
        const core::TypeInfo* type = made ? nullptr : core::TypeInfoOf<C>();
        return core::Variant(std::move(made), type);
    }
    template <class C>
    core::ConstructorInfo ScriptConstructorOf()
    {
        return core::ConstructorInfo{nullptr, 0, &ScriptConstruct<C>};
    }

    // The static "of" record (last of a node type's table): one any-value parameter recorded as
    // Node, typed result the type itself.
    template <class T>
    core::TypeBuilder<T>& ScriptOfMethod(core::TypeBuilder<T>& type)
    {
        return ScriptMethod<&ScriptOf<T>, T>(type, "of", kScriptTypedResult | kScriptNodeArgument);
    }
} // namespace gui
