// Writes the AngelScript fuzz target's seed corpus with our own writers:
// ScriptAngelScriptSeedWriter <dir>.
#include "ScriptFuzz.h"
#include "SeedFiles.h"

#include "Script.AngelScript/AngelScriptBackend.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ScriptAngelScriptSeedWriter <dir>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/AngelScriptBytecodeFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    if (error || !backend)
        return 1;
    core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(
        "class Game\n{\n  int runs = 0;\n  void launch() { runs++; }\n}\nint main() { array<int> a(2); return a[1]; }\n",
        "Seed.as");
    core::Ref<script::ScriptBytecode> empty = backend->CreateBytecodeHolder();
    if (!compiled || !empty)
        return 1;
    bool ok = true;
    for (bool text : {false, true})
    {
        const std::string kind = text ? "xml" : "binary";
        std::vector<u8> full = scriptfuzz::MakeInput(text, scriptfuzz::Write(*compiled.Value(), text));
        std::vector<u8> none = scriptfuzz::MakeInput(text, scriptfuzz::Write(*empty, text));
        ok &= fuzz::SaveSeed(dir + "/compiled-" + kind, full.data(), full.size());
        ok &= fuzz::SaveSeed(dir + "/empty-" + kind, none.data(), none.size());
    }
    return ok ? 0 : 1;
}
