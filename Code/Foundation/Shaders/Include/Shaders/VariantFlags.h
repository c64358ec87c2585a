#pragma once
// Shader stages and the variant flag table that selects shader variants.

#include "Core/Base.h"
#include "Core/Text/String.h"

namespace shaders
{
    using core::StringView;

    // Pipeline stage of a shader; 5 to 10 are stages compiled as libraries.
    enum class ShaderStage : u32
    {
        Vertex = 0,
        Fragment = 1,
        Compute = 2,
        Mesh = 3,
        Amplification = 4,
    };

    // One named variant flag: its preprocessor symbol and its bit.
    struct ShaderVariantFlagInfo
    {
        const char* name;
        u32 bit;
    };

    // Number of named variant flags.
    inline constexpr u32 kVariantFlagCount = 11;
    // The named flags in their fixed walking order ("GBUFFER" stands before "NORMAL_MAP").
    extern const ShaderVariantFlagInfo kVariantFlags[kVariantFlagCount];

    // The bit of the flag whose name equals `word` exactly (case-sensitive); 0 when none does.
    u32 VariantFlagBit(StringView word);
} // namespace shaders
