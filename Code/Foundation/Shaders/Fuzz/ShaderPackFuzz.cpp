// Reads the input as a cooked shader pack, looks up what it holds and writes it back.
#include "FuzzSupport.h"
#include "Core/IO/Stream.h"
#include "Rhi/Messages.h"
#include "Shaders/ShaderPack.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    // Refused variants are logged; the lines are dropped here.
    rhi::SetRhiMessageCallback([](void*, rhi::RhiMessageSeverity, const char*) { return true; }, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream stream;
    if (size != 0)
        stream.Write(data, size);
    stream.Seek(0, core::SeekOrigin::Begin);
    shaders::ShaderPack pack;
    if (pack.Read(stream) != core::ErrorCode::Ok)
        return 0;
    for (const shaders::ShaderPackVariant& variant : pack.Variants())
    {
        // Whatever reads as SPIR-V is fit to hand to a device.
        if (variant.format == shaders::kPackFormatSpirv &&
            shaders::SpirvModuleFault(variant.code.Data(), variant.code.Size()) != nullptr)
            std::abort();
        (void)pack.FindVariant(variant.nameHash, variant.stage, variant.flags, variant.format);
        (void)pack.DeclaredMask(variant.nameHash, variant.stage);
        (void)pack.EntryPoint(variant.nameHash, variant.stage);
    }
    core::Array<core::WideString> names;
    pack.ListNames(names);
    core::MemoryStream written;
    if (pack.Write(written) != core::ErrorCode::Ok)
        std::abort();
    return 0;
}
