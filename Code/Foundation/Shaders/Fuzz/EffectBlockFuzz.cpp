// Expands the effect blocks of any text and checks that the text outside the blocks is kept.
#include "FuzzSupport.h"
#include "Shaders/Effects.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView text(reinterpret_cast<const char*>(data), size);
    core::WideString out;
    core::Array<shaders::ParsedEffect> blocks = shaders::ExpandEffectBlocks(text, "fuzz/path\"\\.hlsli", out);
    u64 previousEnd = 0;
    for (const shaders::ParsedEffect& block : blocks)
    {
        // Blocks come in order, inside the text, and each is either clean or reports errors.
        if (block.begin < previousEnd || block.end > size || block.begin > block.end)
            std::abort();
        previousEnd = block.end;
        if (block.errors.IsEmpty())
        {
            if (block.effect.gateIndex >= block.effect.properties.Size() || block.effect.constantBufferSize % 16 != 0)
                std::abort();
        }
    }
    if (blocks.IsEmpty() && !(out == text))
        std::abort();
    return 0;
}
