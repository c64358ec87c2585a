#pragma once
// The "Input" script type: static methods that read actions, switch sets, drive rumble and name
// bindings on the InputActions of the calling script's context (found with QueryService).

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace input
{
    struct InputBinding;

    // Names a binding for display (the game GUI installs one); null leaves describe empty.
    using BindingNamer = core::WideString (*)(const InputBinding& binding);
    // Installs the namer describe uses (null: none).
    void SetBindingNamer(BindingNamer namer);

    // Carries no state: every method is static and acts on the context's evaluator.
    class InputScript final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Input";
        static constexpr const char* kReflectedNamespace = "rtti::engine::input";
        static void DescribeType(core::TypeBuilder<InputScript>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<InputScript>(); }
    };

    // Registers the "Input" type with the type registry (once, thread-safe).
    void RegisterInputScriptType();
} // namespace input
