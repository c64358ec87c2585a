// Replicated script properties from a peer: the bytes are applied as a snapshot block to a live
// component of two behaviours (one with a live instance) whose class has replicated properties of
// every kind; the component then captures a block, which must apply again.
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "Script/ScriptComponent.h"

#include <vector>

namespace
{
    // A live instance that keeps assigned fields and answers them.
    class Instance final : public script::ScriptObject
    {
    public:
        core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) override
        {
            if (name.Size() < 2 || name[name.Size() - 1] != '=' || args.Size() != 1)
                return core::ErrorCode::NotFound;
            last = args[0];
            return core::Variant();
        }
        core::Result<core::Variant> GetField(core::StringView) override
        {
            if (last.IsEmpty())
                return core::ErrorCode::NotFound;
            return last;
        }
        core::Variant last;
    };

    core::Ref<script::ScriptClass> MakeClass()
    {
        core::Ref<script::ScriptClass> made = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
        made->className = core::WideString("Guard");
        for (u8 kind = 0; kind <= 9; ++kind)
        {
            script::ScriptPropertyDesc desc;
            desc.name = core::WideString("p");
            desc.hash = kind;
            desc.type = kind;
            desc.replicated = true;
            made->properties.PushBack(desc);
        }
        return made;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static core::Ref<script::ScriptClass> guard = MakeClass();
    script::ScriptComponent component;
    for (int i = 0; i < 2; ++i)
    {
        script::ScriptBehavior& behavior = component.behaviors.EmplaceBack();
        behavior.script.SetObject(guard);
    }
    component.behaviors[1].instance = core::Ref<script::ScriptObject>(core::MakeRef<Instance>(core::DefaultAllocator()));
    script::ApplyScriptProperties(component, core::Span<const u8>(data, size));
    for (const script::ScriptBehavior& behavior : component.behaviors)
    {
        if (behavior.overrides.Size() > guard->properties.Size())
            __builtin_trap();
    }
    core::Array<u8> block;
    if (!script::CaptureScriptProperties(component, block))
        __builtin_trap();
    script::ApplyScriptProperties(component, block.AsSpan());
    return 0;
}
