// Writes the script fuzz targets' seed corpora with our own writers: ScriptSeedWriter <dir>.
#include "ScriptFuzz.h"
#include "SeedFiles.h"

#include "Script/ScriptClass.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return !error && !bytes.empty() && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    script::ScriptPropertyDesc Property(const char* name, u64 hash, u8 kind)
    {
        script::ScriptPropertyDesc desc;
        desc.name = core::WideString(name);
        desc.hash = hash;
        desc.type = kind;
        desc.defaultValue.kind = kind;
        return desc;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ScriptSeedWriter <dir>\n");
        return 2;
    }
    script::RegisterScriptResources();
    const std::string root = argv[1];
    bool ok = true;
    for (bool text : {false, true})
    {
        const std::string kind = text ? "text" : "binary";

        script::ScriptClassSource empty;
        ok &= Save(root + "/ScriptClassAssetFuzz", "empty-" + kind, scriptfuzz::MakeInput(text, scriptfuzz::Write(empty, text)));

        // Every property kind, includes, bytecode, handlers.
        script::ScriptClassSource full;
        full.language = core::WideString("angelscript");
        full.className = core::WideString("Player");
        full.sourceName = core::WideString("Scripts/Player.as");
        full.source = core::WideString("class Player { float speed = 2; void onUpdate(float dt) {} }");
        full.includes.PushBack(script::ScriptIncludeFile{core::WideString("common.as"), core::WideString("int shared;")});
        for (u32 i = 0; i < 40; ++i)
            full.bytecode.PushBack(static_cast<u8>(i * 13));
        for (u8 k = 0; k <= 9; ++k)
        {
            script::ScriptPropertyDesc desc = Property("p", 100u + k, k);
            desc.defaultValue.number = 1.5;
            desc.defaultValue.boolean = true;
            desc.defaultValue.text = core::WideString("label");
            desc.defaultValue.vector = core::Float3{1, 2, 3};
            desc.defaultValue.guid = core::Guid(k, 7);
            desc.replicated = (k & 1) != 0;
            full.properties.PushBack(desc);
        }
        full.handlers.PushBack(core::WideString("onStart"));
        full.handlers.PushBack(core::WideString("onUpdate"));
        full.usesCoroutines = true;
        ok &= Save(root + "/ScriptClassAssetFuzz", "full-" + kind, scriptfuzz::MakeInput(text, scriptfuzz::Write(full, text)));
    }
    return ok ? 0 : 1;
}
