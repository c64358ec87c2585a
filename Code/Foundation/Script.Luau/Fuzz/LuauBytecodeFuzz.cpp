// Luau bytecode holders from outside: the document goes through the holder's Serialize (its one
// "bytecode" field) in the encoding byte 0 picks; what reads is written back and must read back
// with the same bytes. A holder read from a document is never handed to the virtual machine: a
// context refuses to load it.
#include "FuzzSupport.h"
#include "ScriptFuzz.h"

#include "Core/Log.h"
#include "Script.Luau/LuauBackend.h"

namespace
{
    core::Ref<script::ScriptBackend>& Backend()
    {
        static core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
        return backend;
    }

    core::Ref<script::ScriptContext>& Context()
    {
        static core::Ref<script::ScriptContext> context = Backend()->CreateContext();
        return context;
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
    if (Context()->LoadBytecode(*holder) != core::ErrorCode::InvalidArgument)
        __builtin_trap();
    std::vector<u8> written = scriptfuzz::Write(*holder, text);
    if (written.empty())
        __builtin_trap();
    core::Ref<script::ScriptBytecode> again = Backend()->CreateBytecodeHolder();
    if (!scriptfuzz::Read(*again, written.data(), written.size(), text) ||
        scriptfuzz::Write(*again, false) != scriptfuzz::Write(*holder, false))
        __builtin_trap();
    return 0;
}
