// Script class assets from outside: the document goes through ScriptClassSource::Serialize in the
// encoding byte 0 picks; a class that reads is converted as a loaded class would be, written back
// and must read back with the same contents.
#include "FuzzSupport.h"
#include "ScriptFuzz.h"

#include "Core/Log.h"
#include "Script/ScriptClass.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    script::RegisterScriptResources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool text = (data[0] & 1) != 0;
    script::ScriptClassSource source;
    if (!scriptfuzz::Read(source, data + 1, size - 1, text))
        return 0;
    script::ScriptClass loaded;
    static_cast<script::ScriptClassData&>(loaded) = static_cast<const script::ScriptClassData&>(source);
    loaded.SetName();
    for (const script::ScriptPropertyDesc& desc : loaded.properties)
    {
        (void)script::ToVariant(desc.defaultValue, desc.type, nullptr);
        (void)loaded.FindProperty(desc.hash);
    }
    std::vector<u8> written = scriptfuzz::Write(source, text);
    if (written.empty())
        __builtin_trap();
    script::ScriptClassSource again;
    if (!scriptfuzz::Read(again, written.data(), written.size(), text))
        __builtin_trap();
    if (again.includes.Size() != source.includes.Size() || again.properties.Size() != source.properties.Size() ||
        again.handlers.Size() != source.handlers.Size() || again.bytecode.Size() != source.bytecode.Size() ||
        again.source.View() != source.source.View() || again.usesCoroutines != source.usesCoroutines)
        __builtin_trap();
    return 0;
}
