// AngelScript source text from outside, as a script class asset carries it (or built from a shape,
// a depth or count and a fragment, or several modules: AngelScriptSourceShapes.h): compiled, with
// every registered type bound, into a fresh context per module under a small memory cap and call
// budget (global initialisers run inside it), the contexts of the modules before still alive, then
// every global function of the modules that takes no arguments is called. The
// load goes through the compile guard, so the library's compiler in this process only sees what
// its check in a child process survived. Any outcome but a crash, a leak or a hang is fine.
#include "AngelScriptSourceShapes.h"
#include "FuzzSupport.h"

#include "AngelScriptInternal.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "ScriptFacades/Facades.h"

#include <string>
#include <vector>

namespace
{
    core::Ref<script::ScriptBackend>& Backend()
    {
        static core::Ref<script::ScriptBackend> backend = [] {
            // Every registered type is bound, the facades among them, so the sample's scripts build.
            script::RegisterScriptFacadeTypes();
            core::Ref<script::ScriptBackend> made = script::CreateAngelScriptBackend(core::DefaultAllocator());
            for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
                if (made)
                    made->AddType(type);
            script::ScriptLimits limits;
            limits.budgetSeconds = 0.02;
            limits.memoryBytes = 64u << 20;
            if (made)
            {
                made->SetLimits(limits);
                // The checks of an input's modules (each asked twice at most when the wall clock
                // runs out) and the compiles after them stay inside the fuzzer's 10 s per input;
                // a fresh checker configures itself first, outside that.
                static_cast<script::angel::AngelBackend&>(*made).Guard().SetSeconds(1);
                static_cast<script::angel::AngelBackend&>(*made).Guard().SetWallSeconds(1, 60);
                // An input may stall the checker past its bound twice: it is refused, and the
                // checker stays asked, so no later input reaches this process's compiler unchecked.
                static_cast<script::angel::AngelBackend&>(*made).Guard().SetGiveUpWhenLate(false);
            }
            return made;
        }();
        return backend;
    }

    class QuietSink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic&) override {}
    };

    // The names of the functions without parameters that the engine's modules hold now.
    std::vector<std::string> CallableFunctions()
    {
        std::vector<std::string> names;
        auto& backend = static_cast<script::angel::AngelBackend&>(*Backend());
        AngelScript::asIScriptEngine* engine = backend.Engine();
        for (AngelScript::asUINT m = 0; m < engine->GetModuleCount(); ++m)
        {
            AngelScript::asIScriptModule* module = engine->GetModuleByIndex(m);
            for (AngelScript::asUINT f = 0; module != nullptr && f < module->GetFunctionCount(); ++f)
            {
                AngelScript::asIScriptFunction* function = module->GetFunctionByIndex(f);
                if (function != nullptr && function->GetParamCount() == 0 && function->GetName() != nullptr)
                    names.emplace_back(function->GetName());
            }
        }
        return names;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    if (!Backend())
        __builtin_trap();
    // The checker configures itself at its first check: asked here, outside any input's time, so
    // that on a busy host the first input is not the one that waits for it.
    core::Ref<script::ScriptContext> warm = Backend()->CreateContext();
    if (warm)
    {
        QuietSink sink;
        warm->SetDiagnosticSink(&sink);
        constexpr char kWarm[] = "void warm() {}";
        (void)warm->LoadSource(core::StringView(kWarm, sizeof(kWarm) - 1), "Warm.as", {});
        warm->SetDiagnosticSink(nullptr);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    std::vector<core::Ref<script::ScriptContext>> contexts;
    QuietSink sink;
    for (const std::string& source : angelfuzz::Modules(data, size))
    {
        core::Ref<script::ScriptContext> context = Backend()->CreateContext();
        if (!context)
            break;
        context->SetDiagnosticSink(&sink);
        if (context->LoadSource(core::StringView(source.data(), source.size()), "Fuzz.as", {}) == core::ErrorCode::Ok)
            for (const std::string& name : CallableFunctions())
                context->CallFunction(core::StringView(name.data(), name.size()), {});
        contexts.push_back(std::move(context));
    }
    Backend()->UpdateCoroutines(0.1);
    Backend()->UpdateCoroutines(0.1);
    contexts.clear();
    Backend()->CollectGarbage();
    return 0;
}
