// Luau source text from outside, as a script class asset carries it: loaded into a fresh context
// under a small memory cap and call budget, then every function it left as a global is called
// with no arguments. Any outcome but a crash, a leak or a hang is fine.
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "LuauInternal.h"

#include <string>
#include <vector>

namespace
{
    core::Ref<script::ScriptBackend>& Backend()
    {
        static core::Ref<script::ScriptBackend> backend = [] {
            core::Ref<script::ScriptBackend> made = script::CreateLuauBackend(core::DefaultAllocator());
            script::ScriptLimits limits;
            limits.budgetSeconds = 0.02;
            limits.memoryBytes = 8u << 20;
            if (made)
                made->SetLimits(limits);
            return made;
        }();
        return backend;
    }

    class QuietSink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic&) override {}
    };

    // The names of the global functions of the context's state.
    std::vector<std::string> GlobalFunctions(script::LuauContext& context)
    {
        std::vector<std::string> names;
        lua_State* state = context.State();
        if (!lua_checkstack(state, 4))
            return names;
        lua_pushglobaltable(state);
        lua_pushnil(state);
        while (lua_next(state, -2) != 0)
        {
            if (lua_type(state, -2) == LUA_TSTRING && lua_type(state, -1) == LUA_TFUNCTION)
            {
                size_t size = 0;
                const char* name = lua_tolstring(state, -2, &size);
                names.emplace_back(name, size);
            }
            lua_pop(state, 1);
        }
        lua_pop(state, 1);
        return names;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    if (!Backend())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::Ref<script::ScriptContext> context = Backend()->CreateContext();
    if (!context)
        return 0;
    QuietSink sink;
    context->SetDiagnosticSink(&sink);
    auto& luau = static_cast<script::LuauContext&>(*context);
    const std::vector<std::string> before = GlobalFunctions(luau);
    context->LoadSource(core::StringView(reinterpret_cast<const char*>(data), size), "Fuzz", {});
    for (const std::string& name : GlobalFunctions(luau))
    {
        bool known = false;
        for (const std::string& old : before)
            known = known || old == name;
        if (!known)
            context->CallFunction(core::StringView(name.data(), name.size()), {});
    }
    Backend()->UpdateCoroutines(0.1);
    Backend()->UpdateCoroutines(0.1);
    if (luau.CallDepth() != 0)
        __builtin_trap();
    return 0;
}
