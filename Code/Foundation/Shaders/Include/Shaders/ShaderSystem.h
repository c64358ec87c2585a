#pragma once
// Resolves shader modules by name, stage and variant flags from the cooked pack or from HLSL
// sources, caches them, and counts a revision per shader name for pipeline rebuilds.

#include "Core/Containers/HashMap.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/Effects.h"

#include <optional>

namespace rhi
{
    class Device;
    class ShaderModule;
} // namespace rhi

namespace shaders
{
    class ShaderCompiler;
    class ShaderIncludeSource;
    class ShaderPack;
    class ShaderSourceProvider;

    // Cache key of one compiled or loaded variant (16 bytes, compared and hashed as bytes).
    struct VariantKey
    {
        u64 nameHash = 0;
        u32 stage = 0;
        u32 flags = 0;

        bool operator==(const VariantKey& other) const
        {
            return nameHash == other.nameHash && stage == other.stage && flags == other.flags;
        }
    };

} // namespace shaders

namespace core
{
    // FNV-1a 64 over the key's 16 bytes.
    template <>
    struct Hasher<shaders::VariantKey>
    {
        static u64 Hash(const shaders::VariantKey& key)
        {
            u8 bytes[16];
            for (u32 i = 0; i < 8; ++i)
                bytes[i] = static_cast<u8>(key.nameHash >> (8 * i));
            for (u32 i = 0; i < 4; ++i)
            {
                bytes[8 + i] = static_cast<u8>(key.stage >> (8 * i));
                bytes[12 + i] = static_cast<u8>(key.flags >> (8 * i));
            }
            return HashFnv1a(reinterpret_cast<const char*>(bytes), 16);
        }
    };
} // namespace core

namespace shaders
{
    // A stage source known to the shader system (owned copies).
    struct ShaderSourceEntry
    {
        WideString source;
        WideString entryPoint;
    };

    // stage XOR (name hash * FNV prime).
    u64 ShaderStageKey(u64 nameHash, u32 stage);
    // The mask of the first `keyword` line: its flag words OR-ed; empty when the keyword is absent.
    std::optional<u32> ParseVariantLine(StringView text, StringView keyword);
    // The stage's own "variants(<stage>):" line when present, else "variants:".
    std::optional<u32> ReadStageVariantMask(StringView text, u32 stage);
    // Appends one {flag name, "1"} define per set flag, in the flag table's order.
    void DefinesForFlags(u32 flags, Array<DxcDefine>& defines);

    // The compile request of one variant for a device backend (BackendKind number): "6_0", the
    // target environment, register shifts and spaces, and preserve-interface when the source says so.
    DxcCompileOptions VariantCompileOptions(u32 backendKind, StringView source, core::Span<const DxcDefine> defines,
                                            ShaderIncludeSource* includeSource);

    // The shader library of one host.
    class ShaderSystem
    {
    public:
        // Over a compiler (may be null) and a device, neither owned.
        ShaderSystem(ShaderCompiler* compiler, rhi::Device* device);
        // Without a compiler.
        explicit ShaderSystem(rhi::Device* device);
        // Destroys every cached module.
        ~ShaderSystem();
        ShaderSystem(const ShaderSystem&) = delete;
        ShaderSystem& operator=(const ShaderSystem&) = delete;

        // The module of (name, stage, flags), owned by the shader system; null when unavailable.
        rhi::ShaderModule* GetShaderModule(StringView name, u32 stage, u32 flags);
        // The flags the shader declares for the stage (0 when unknown).
        u32 DeclaredMask(StringView name, u32 stage);
        // The name's revision, 0 when never raised.
        u64 Revision(StringView name) const;
        // Makes a source known by code; without a mask, requests compile exactly what they ask.
        void RegisterSource(StringView name, u32 stage, StringView source, StringView entryPoint, std::optional<u32> mask);
        // Drops the sources and masks of stages 0-2 of a name.
        void ForgetSources(StringView name);
        // Destroys the name's cached modules, forgets its failures, raises its revision; returns the count dropped.
        u32 Invalidate(StringView name);
        void ClearFailures(u64 nameHash);
        void BumpRevision(u64 nameHash);
        // Polls the source provider; drops what derives from changed sources; returns the changed-name count.
        u32 ReloadChanged();
        bool HasSource(StringView name, u32 stage) const;
        // The effect registry in force: the pack's, else the one scanned from include files.
        const EffectRegistry* Effects();
        const ShaderEffect* FindEffectByFlag(u32 flag);
        const ShaderEffect* FindEffectByName(StringView name);

        // Not owned; each clears the scanned-effects state.
        void SetPack(const ShaderPack* pack);
        void SetSourceProvider(ShaderSourceProvider* provider);
        void SetIncludeSource(ShaderIncludeSource* includeSource);
        ShaderIncludeSource* IncludeSource() const { return m_includeSource; }

        // Compiles one variant for the device; a new module the caller owns, or null.
        rhi::ShaderModule* CompileVariant(StringView source, StringView entryPoint, u32 stage, u32 flags);
        // The pack format number of the device's shader format.
        u32 PackFormat() const;
        // Number of cached modules.
        usize ModuleCount() const { return m_modules.Size(); }

    private:
        rhi::ShaderModule* GetPackedModule(StringView name, u64 nameHash, u32 stage, u32 flags);
        rhi::ShaderModule* GetCompiledModule(StringView name, u64 nameHash, u32 stage, u32 flags);
        bool LoadFromProvider(StringView name, u64 key, u32 stage);
        void ScanEffects();

        ShaderCompiler* m_compiler;
        rhi::Device* m_device;
        ShaderSourceProvider* m_sourceProvider = nullptr;
        const ShaderPack* m_pack = nullptr;
        core::HashMap<u64, ShaderSourceEntry> m_sources;
        core::HashMap<u64, u32> m_declaredMasks;
        core::HashMap<u64, u8> m_reportedMissing;
        core::HashMap<VariantKey, u8> m_failedVariants;
        core::HashMap<VariantKey, rhi::ShaderModule*> m_modules;
        core::HashMap<u64, u64> m_revisions;
        ShaderIncludeSource* m_includeSource = nullptr;
        EffectRegistry m_effects;
        bool m_effectsScanned = false;
    };
} // namespace shaders

