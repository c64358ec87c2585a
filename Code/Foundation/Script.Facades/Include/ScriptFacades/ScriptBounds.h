#pragma once
// What modules use to bound what a script stores through their types: a text property whose
// longer writes are refused, and a static method answering an ErrorCode whose refusal becomes the
// script call's error. Both refuse with OutOfMemory, which the script reads as "property 'name'
// refused the value: it is over the property's cap" or "'name' refused: it is over its cap".

#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include <utility>

namespace script
{
    // The longest name a script may give a component's text property that names something of the
    // scene's assets (a bone, an audio bus): far longer than any real name, short enough that a
    // script cannot make one component hold megabytes.
    inline constexpr usize kMaxScriptNameBytes = 4096;

    namespace detail
    {
        template <class T, auto Member, usize MaxBytes>
        struct CappedTextAccess
        {
            using Access = core::detail::MemberAccess<T, Member>;
            static_assert(std::is_same_v<typename Access::M, core::WideString>, "a capped text property is a WideString member");

            static core::ErrorCode Set(core::ObjectRef owner, const core::Variant& value)
            {
                if (value.Is<core::WideString>() && value.Get<core::WideString>().Size() > MaxBytes)
                    return core::ErrorCode::OutOfMemory;
                return Access::Set(owner, value);
            }
        };

        template <auto F, class Params = typename core::detail::CallableTraits<decltype(F)>::Params>
        struct RefusingStatic;
        template <auto F, class... P>
        struct RefusingStatic<F, core::detail::TypeList<P...>>
        {
            static core::Result<core::Variant> Invoke(core::ObjectRef, core::Span<core::Variant> args)
            {
                if (args.Size() != sizeof...(P) || !core::ArgsMatch<P...>(args))
                    return core::ErrorCode::InvalidArgument;
                return Call(args, std::index_sequence_for<P...>());
            }

            template <usize... I>
            static core::Result<core::Variant> Call(core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                const core::ErrorCode code = F(core::detail::Unbox<P>(args[I])...);
                if (code != core::ErrorCode::Ok)
                    return code;
                return core::Variant();
            }
        };
    } // namespace detail

    // A WideString data member as a property (as TypeBuilder::Property<Member> makes it) whose
    // write of a text over MaxBytes is refused with OutOfMemory and changes nothing. Attributes
    // chain on as after Property.
    template <class T, auto Member, usize MaxBytes = kMaxScriptNameBytes>
    core::TypeBuilder<T>& CappedTextProperty(core::TypeBuilder<T>& type, const char* name)
    {
        using Capped = detail::CappedTextAccess<T, Member, MaxBytes>;
        return type.PropertyEntry(core::PropertyInfo{name, core::TypeInfoOf<core::WideString>(), 0, &Capped::Access::Get, &Capped::Set,
                                                     &Capped::Access::Address, nullptr, 0});
    }

    // A static function answering an ErrorCode as a script method with no result: Ok answers
    // nothing, anything else is the call's error. Parameter names are all given or none.
    template <auto F, class T, class... Names>
    core::TypeBuilder<T>& RefusingStaticMethod(core::TypeBuilder<T>& type, const char* name, Names... names)
    {
        using Params = typename core::detail::CallableTraits<decltype(F)>::Params;
        core::MethodInfo method{};
        method.name = name;
        method.isStatic = true;
        method.Invoke = &detail::RefusingStatic<F>::Invoke;
        method.operatorKind = core::OperatorKind::None;
        const core::Span<const core::ParamInfo> list = core::detail::StaticParams<Params>::Get();
        if constexpr (sizeof...(Names) == 0)
            return type.MethodEntry(method, list);
        else
        {
            static_assert(sizeof...(Names) == core::detail::StaticParams<Params>::kCount, "name every parameter or none");
            const char* given[] = {names...};
            core::ParamInfo named[sizeof...(Names)];
            for (usize i = 0; i < sizeof...(Names); ++i)
                named[i] = core::ParamInfo{list[i].type, given[i]};
            return type.MethodEntry(method, core::Span<const core::ParamInfo>(named, sizeof...(Names)));
        }
    }
} // namespace script
