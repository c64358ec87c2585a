#pragma once
// The cooked shader pack ("DSPK" version 4): variants with object code, declared masks, entry
// points and effect declarations; read by the player, written by the cook tool.

#include "Core/Containers/HashMap.h"
#include "Core/Result.h"
#include "Shaders/Effects.h"

namespace core
{
    class Stream;
}

namespace shaders
{
    using core::ErrorCode;

    // One cooked variant: its key parts and its object code.
    struct ShaderPackVariant
    {
        u64 nameHash = 0;
        u32 stage = 0;
        u32 flags = 0;
        u32 format = 0;
        Array<u8> code;
    };

    // The pack format number of SPIR-V object code (DXIL is 1, WGSL 2).
    constexpr u32 kPackFormatSpirv = 0;
    // First word of every SPIR-V module.
    constexpr u32 kSpirvMagic = 0x07230203u;
    // Magic, version, generator, id bound and schema: the words every SPIR-V module starts with.
    constexpr usize kSpirvHeaderBytes = 20;
    // Largest id bound a module may declare (the usual implementation limit).
    constexpr u32 kSpirvMaxIdBound = 4194303u;
    // Null when `code` can be handed to a device as SPIR-V: its size a multiple of 4 with room for
    // the header, the magic first (little-endian), an id bound from 1 to kSpirvMaxIdBound and an
    // instruction stream whose word counts are at least 1 and end exactly at the module's end;
    // otherwise why not.
    const char* SpirvModuleFault(const u8* code, usize size);

    // FNV-1a 64 of the name's bytes.
    u64 ShaderNameHash(StringView name);
    // (name hash << 4) XOR stage.
    u64 PackStageKey(u64 nameHash, u32 stage);
    // ((((stage << 13) | flags) << 3) | format) XOR (name hash * FNV prime), wrapping.
    u64 PackVariantKey(u64 nameHash, u32 stage, u32 flags, u32 format);

    // The cooked form of all shader variants.
    class ShaderPack
    {
    public:
        static constexpr u32 kMagic = 0x4B505344u;
        static constexpr u32 kVersion = 4;

        // Replaces the contents with the stream's pack: Ok, InvalidArgument (malformed, a SPIR-V
        // variant without a SPIR-V header included, which is also logged) or Internal (the stream
        // failed). A failed read leaves what was read so far.
        ErrorCode Read(core::Stream& stream);
        // Writes the pack; Internal when any write fell short.
        ErrorCode Write(core::Stream& stream) const;

        u64 VariantCount() const { return m_variants.Size(); }
        bool IsEmpty() const { return m_variants.IsEmpty(); }
        // The code of the variant the key points to, or null.
        const Array<u8>* FindVariant(u64 nameHash, u32 stage, u32 flags, u32 format) const;
        const Array<u8>* FindVariant(StringView name, u32 stage, u32 flags, u32 format) const;
        // 0 when the stage key is absent.
        u32 DeclaredMask(u64 nameHash, u32 stage) const;
        // Empty when absent.
        StringView EntryPoint(u64 nameHash, u32 stage) const;
        // Appends every shader name.
        void ListNames(Array<WideString>& names) const;
        // The pack's effect registry.
        const EffectRegistry* Effects() const { return &m_effects; }
        // Every variant in array order.
        const Array<ShaderPackVariant>& Variants() const { return m_variants; }

        // Adds a variant, overwriting the one with the same key.
        void AddVariant(StringView name, u32 stage, u32 flags, u32 format, const u8* code, usize size);
        void SetDeclaredMask(StringView name, u32 stage, u32 mask);
        void SetEntryPoint(StringView name, u32 stage, StringView entryPoint);
        // Registers the effect; false with the registry's reason when refused.
        bool AddEffect(ShaderEffect&& effect, WideString& error);

    private:
        void Reset();

        Array<ShaderPackVariant> m_variants;
        core::HashMap<u64, u64> m_variantIndex;
        core::HashMap<u64, WideString> m_names;
        core::HashMap<u64, u32> m_declaredMasks;
        core::HashMap<u64, WideString> m_entryPoints;
        EffectRegistry m_effects;
    };
} // namespace shaders
