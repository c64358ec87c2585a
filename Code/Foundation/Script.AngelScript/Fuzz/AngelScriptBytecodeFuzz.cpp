// AngelScript bytecode holders from outside: the document goes through the holder's Serialize (its
// one "bytecode" field) in the encoding byte 0 picks; what reads is written back and must read back
// with the same bytes. The bytes are never handed to the library: only bytecode this process
// compiled is loaded into a context, so a context refuses every holder read here.
#include "FuzzSupport.h"
#include "ScriptFuzz.h"

#include "Core/Log.h"
#include "Script.AngelScript/AngelScriptBackend.h"

namespace
{
    core::Ref<script::ScriptBackend>& Backend()
    {
        static core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        return backend;
    }

    core::Ref<script::ScriptContext>& Context()
    {
        static core::Ref<script::ScriptContext> context = Backend()->CreateContext();
        return context;
    }

    // The holder's bytes as the serializer writes them in binary (a stable form to compare).
    std::vector<u8> Bytes(script::ScriptBytecode& holder)
    {
        return scriptfuzz::Write(holder, false);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    if (!Backend() || !Context())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool text = (data[0] & 1) != 0;
    core::Ref<script::ScriptBytecode> holder = Backend()->CreateBytecodeHolder();
    if (!holder)
        __builtin_trap();
    if (!scriptfuzz::Read(*holder, data + 1, size - 1, text))
        return 0;
    std::vector<u8> written = scriptfuzz::Write(*holder, text);
    if (written.empty())
        __builtin_trap();
    core::Ref<script::ScriptBytecode> again = Backend()->CreateBytecodeHolder();
    if (!scriptfuzz::Read(*again, written.data(), written.size(), text) || Bytes(*again) != Bytes(*holder))
        __builtin_trap();
    if (Context()->LoadBytecode(*holder) == core::ErrorCode::Ok)
        __builtin_trap();
    return 0;
}
