// Writes the Shaders fuzz targets' seed corpora with our own writers: ShadersSeedWriter <dir>.
#include "Core/IO/Stream.h"
#include "SeedFiles.h"
#include "Serialization/BinarySerializer.h"
#include "Shaders/Effects.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderResource.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
    // Builds the seeds of three fuzz targets in memory and saves them in one subfolder per target:
    // two effect texts, a shader pack and a serialized shader source. The first text is also
    // parsed to give the pack its effect. Failures are gathered in one flag, so a failed save does
    // not stop the later seeds and shows up in the exit code.
    const char* const kEffectText = "// wind\neffect Wind : WIND {\n    float strength = 0.5 [0, 2] (gate);\n"
                                    "    float2 direction = (1, 0);\n    Color tint = (1, 0.5, 0.25);\n}\n"
                                    "float4 main() : SV_Target { return 0; }\n";
    const char* const kBrokenEffect = "effect Bad : wind {\n  half h;\n  float g (Gate);\n  float3 r [0, 1];\n};\n";

    bool Save(const std::string& dir, const std::string& name, const void* data, size_t size)
    {
        return fuzz::SaveSeed(dir + "/" + name, data, size);
    }

    // A failed creation does not throw, because the error_code overload is used; the path is
    // returned either way.
    std::string MakeDirectory(const std::string& root, const char* target)
    {
        std::string dir = root + "/" + target;
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return dir;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ShadersSeedWriter <dir>\n");
        return 2;
    }
    bool ok = true;
    const std::string root = argv[1];

    std::string dir = MakeDirectory(root, "EffectBlockFuzz");
    // strlen leaves the terminating zero out of the seed.
    ok &= Save(dir, "effect.hlsl", kEffectText, std::strlen(kEffectText));
    ok &= Save(dir, "broken.hlsl", kBrokenEffect, std::strlen(kBrokenEffect));

    dir = MakeDirectory(root, "ShaderPackFuzz");
    shaders::ShaderPack pack;
    // A SPIR-V header (magic, version 1.3, generator, id bound, schema), then one instruction
    // (OpCapability Shader, two words).
    const u8 code[] = {3, 2, 35, 7, 0, 3, 1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 2, 0, 1, 0, 0, 0};
    pack.AddVariant("Lit", 0, 0x1, shaders::kPackFormatSpirv, code, sizeof(code));
    // Only the 20 header bytes: five whole words and an empty instruction stream. Its key differs
    // from the next variant's by the format alone, so neither overwrites the other.
    pack.AddVariant("Lit", 1, 0x0, shaders::kPackFormatSpirv, code, shaders::kSpirvHeaderBytes);
    // Object code of another format is not looked into.
    pack.AddVariant("Lit", 1, 0x0, 1, code, 3);
    pack.SetDeclaredMask("Lit", 0, 0x3);
    pack.SetEntryPoint("Lit", 0, "main");
    core::Array<shaders::ParsedEffect> blocks = shaders::FindEffectBlocks(kEffectText);
    core::WideString error;
    for (shaders::ParsedEffect& block : blocks)
        ok &= pack.AddEffect(std::move(block.effect), error);
    core::MemoryStream packBytes;
    // `&=` does not short-circuit, so the pack is written even after an earlier failure.
    ok &= pack.Write(packBytes) == core::ErrorCode::Ok;
    ok &= Save(dir, "pack.dpak", packBytes.Data().Data(), packBytes.Data().Size());

    dir = MakeDirectory(root, "ShaderSourceFuzz");
    shaders::RegisterShaderAssetTypes();
    core::Ref<shaders::ShaderSource> source = core::MakeRef<shaders::ShaderSource>(core::DefaultAllocator());
    source->name = core::WideString("Lit");
    source->vertexSource = core::WideString("float4 main() : SV_Position { return 0; }");
    source->vertexEntryPoint = core::WideString("main");
    source->AddProgram(".depth", "v", "main", 1, "f", "main", 0);
    // The property arrays are parallel and Properties() goes by the shortest, so each one gets its
    // share for the single property: four defaults, two range bounds, one value elsewhere. Type 5
    // is Color, a float4 in HLSL, hence the size of 16 bytes.
    source->propertyNames.PushBack(core::WideString("tint"));
    source->propertyTypes.PushBack(5);
    for (int i = 0; i < 4; ++i)
        source->propertyDefaults.PushBack(1.0f);
    source->propertyHasRange.PushBack(0);
    source->propertyRanges.PushBack(0);
    source->propertyRanges.PushBack(1);
    source->propertyOffsets.PushBack(0);
    source->propertySizes.PushBack(16);
    source->propertyBindings.PushBack(0);
    core::MemoryStream sourceBytes;
    core::BinarySerializer writer(&sourceBytes, core::SerializeMode::Write);
    source->Serialize(writer);
    // `&&` skips the save when serialization failed, so no partial document is stored.
    ok &= writer.Ok() && Save(dir, "source.bin", sourceBytes.Data().Data(), sourceBytes.Data().Size());
    return ok ? 0 : 1;
}
