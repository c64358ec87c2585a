/*
 * Maps the names of shader variant flags to their bits through one fixed table.
 */
#include "Shaders/VariantFlags.h"

namespace shaders
{
    // Each bit appears once. The rows do not follow bit order: GBUFFER is fourth but has 0x80.
    const ShaderVariantFlagInfo kVariantFlags[kVariantFlagCount] = {
        {"SKINNED", 0x1},        {"INSTANCED", 0x2},      {"ALPHA_TEST", 0x4},       {"GBUFFER", 0x80},
        {"NORMAL_MAP", 0x8},     {"EMISSIVE", 0x10},      {"VERTEX_COLORS", 0x20},   {"RECEIVE_SHADOWS", 0x40},
        {"WIND", 0x100},         {"HOLES", 0x200},        {"DITHER", 0x400},
    };

    // Gives 0 for an unknown word, which no flag uses as its bit.
    u32 VariantFlagBit(StringView word)
    {
        for (const ShaderVariantFlagInfo& flag : kVariantFlags)
            if (word == StringView(flag.name))
                return flag.bit;
        return 0;
    }
} // namespace shaders
