/*
 * Hands out shader modules by name, stage and variant flags, either compiled from source or taken
 * from a cooked pack. Requested flags are first reduced to those the shader declares, so requests
 * differing only in other flags share one cached module. Sources come from RegisterSource or on
 * demand from a provider, and share their key with the declared masks. Modules and failures are
 * cached by variant until Invalidate or ReloadChanged drops them and raises the revision of the
 * name. Effects come from the pack or from a lazy scan of the include files.
 */
#include "Shaders/ShaderSystem.h"

#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSourceCatalog.h"
#include "Shaders/VariantFlags.h"

#include <cstring>

namespace shaders
{
    namespace
    {
        constexpr u64 kPrime = 0x100000001B3ull;

        // The "%.*s" format takes its length as an int, so larger sizes are capped at the highest
        // int value.
        int ViewLength(StringView view) { return static_cast<int>(view.Size() > 0x7FFFFFFF ? 0x7FFFFFFF : view.Size()); }

        bool Contains(StringView text, StringView needle)
        {
            if (needle.Size() > text.Size())
                return false;
            for (usize i = 0; i + needle.Size() <= text.Size(); ++i)
                if (std::memcmp(text.Data() + i, needle.Data(), needle.Size()) == 0)
                    return true;
            return false;
        }
    } // namespace

    // The multiplication spreads the name hash and the stage then alters the low bits, giving each
    // stage of a name its own key: hash 1 gives 0x100000001B3 for stage 0 and 0x100000001B1 for
    // stage 2.
    u64 ShaderStageKey(u64 nameHash, u32 stage) { return static_cast<u64>(stage) ^ (nameHash * kPrime); }

    // Finds the first occurrence of the keyword anywhere in the text and combines the bits of the
    // words after it, up to the line end. No value means that there is no such line; a value of 0
    // can mean a line that lists no flags. Callers treat the two differently.
    std::optional<u32> ParseVariantLine(StringView text, StringView keyword)
    {
        if (keyword.IsEmpty() || keyword.Size() > text.Size())
            return std::nullopt;
        usize at = 0;
        bool found = false;
        for (; at + keyword.Size() <= text.Size(); ++at)
            if (std::memcmp(text.Data() + at, keyword.Data(), keyword.Size()) == 0)
            {
                found = true;
                break;
            }
        if (!found)
            return std::nullopt;
        u32 mask = 0;
        usize p = at + keyword.Size();
        const char* data = text.Data();
        const usize size = text.Size();
        while (p < size && data[p] != '\n')
        {
            // Carriage returns count as blanks, so files with CRLF line ends do not get one stuck
            // to the last word.
            while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r'))
                ++p;
            usize start = p;
            while (p < size && data[p] != ' ' && data[p] != '\t' && data[p] != '\n' && data[p] != '\r')
                ++p;
            // Trailing blanks leave an empty word, which is skipped.
            if (p > start)
                mask |= VariantFlagBit(StringView(data + start, p - start));
        }
        return mask;
    }

    // A line for the stage itself wins over the shared one, even if it lists nothing: an empty
    // "variants(vertex):" gives 0 and does not fall back. The shared keyword cannot match inside a
    // stage line, because there a bracket follows "variants" instead of a colon.
    std::optional<u32> ReadStageVariantMask(StringView text, u32 stage)
    {
        static const char* const kStageKeywords[] = {"variants(vertex):", "variants(fragment):", "variants(compute):"};
        if (stage < 3)
            if (std::optional<u32> own = ParseVariantLine(text, kStageKeywords[stage]))
                return own;
        return ParseVariantLine(text, "variants:");
    }

    // Each set bit becomes a macro defined as 1, in table order. Bits outside the table add
    // nothing.
    void DefinesForFlags(u32 flags, Array<DxcDefine>& defines)
    {
        for (const ShaderVariantFlagInfo& flag : kVariantFlags)
            if (flags & flag.bit)
                defines.PushBack(DxcDefine{flag.name, "1"});
    }

    // The options refer to the caller's defines and include source without owning them, so both
    // must stay alive until the compile is done.
    DxcCompileOptions VariantCompileOptions(u32 backendKind, StringView source, core::Span<const DxcDefine> defines,
                                            ShaderIncludeSource* includeSource)
    {
        const bool dx12 = backendKind == 1;
        DxcCompileOptions options;
        options.profileVersion = "6_0";
        options.targetEnvironment = backendKind == 3 ? StringView("vulkan1.1") : StringView("vulkan1.3");
        options.optimizationLevel = 3;
        options.defines = defines;
        options.includeSource = includeSource;
        // Outside DX12 the t, u and s registers would share one range of binding numbers, so each
        // kind is moved to its own block: t3 becomes 103, u3 becomes 203 and s3 becomes 303. More
        // than 100 t or u registers would run into the next block.
        if (!dx12)
        {
            options.tShift = 100;
            options.sShift = 300;
            options.uShift = 200;
        }
        options.spaceCount = dx12 ? 1 : 4;
        // A plain text search, so the words count wherever they appear in the source, comments
        // included.
        options.preserveInterface = Contains(source, "preserve-interface");
        return options;
    }

    ShaderSystem::ShaderSystem(ShaderCompiler* compiler, rhi::Device* device) : m_compiler(compiler), m_device(device) {}

    ShaderSystem::ShaderSystem(rhi::Device* device) : ShaderSystem(nullptr, device) {}

    // Modules are destroyed through the device, so the device has to outlive this object.
    ShaderSystem::~ShaderSystem()
    {
        for (auto& entry : m_modules)
            if (entry.value != nullptr)
                m_device->DestroyShaderModule(&entry.value);
        m_modules.Clear();
    }

    // Without a pack everything is compiled. With a pack, source is preferred only if there is a
    // compiler and non-empty text registered for this stage; stripped or unregistered shaders come
    // from the pack. DeclaredMask makes the same choice, and the two have to stay in step.
    rhi::ShaderModule* ShaderSystem::GetShaderModule(StringView name, u32 stage, u32 flags)
    {
        const u64 nameHash = ShaderNameHash(name);
        if (m_pack == nullptr)
            return GetCompiledModule(name, nameHash, stage, flags);
        if (m_compiler != nullptr)
        {
            const ShaderSourceEntry* entry = m_sources.Find(ShaderStageKey(nameHash, stage));
            if (entry != nullptr && !entry->source.IsEmpty())
                return GetCompiledModule(name, nameHash, stage, flags);
        }
        return GetPackedModule(name, nameHash, stage, flags);
    }

    rhi::ShaderModule* ShaderSystem::GetPackedModule(StringView name, u64 nameHash, u32 stage, u32 flags)
    {
        const u32 declared = m_pack->DeclaredMask(nameHash, stage);
        // Drops flags the shader does not declare: request 7 with declared mask 5 becomes 5, the
        // same variant as request 5.
        const u32 canonical = flags & declared;
        const VariantKey key{nameHash, stage, canonical};
        if (rhi::ShaderModule** cached = m_modules.Find(key))
            return *cached;
        if (m_failedVariants.Contains(key))
            return nullptr;
        const u32 format = PackFormat();
        const Array<u8>* code = m_pack->FindVariant(nameHash, stage, canonical, format);
        if (code != nullptr)
        {
            StringView entryPoint = m_pack->EntryPoint(nameHash, stage);
            if (entryPoint.IsEmpty())
            {
                rhi::RhiLogError("Cooked shader '%.*s' stage %u has no entry point in the pack", ViewLength(name), name.Data(),
                                 stage);
                return nullptr;
            }
            // A pack built in memory was never read, so its code is checked here as well.
            if (format == kPackFormatSpirv)
                if (const char* fault = SpirvModuleFault(code->Data(), code->Size()))
                {
                    rhi::RhiLogError("Cooked shader variant '%.*s' stage %u canon-flags %u is not SPIR-V: %s", ViewLength(name),
                                     name.Data(), stage, canonical, fault);
                    // Remembered so that later requests return at once without repeating the check
                    // and the message.
                    m_failedVariants.Insert(key, static_cast<u8>(1));
                    return nullptr;
                }
            rhi::ShaderModuleDesc desc;
            // A view into the pack's own memory, which has to stay valid while the module is
            // created.
            desc.code = core::Span<const u8>(code->Data(), code->Size());
            desc.entryPoint = entryPoint;
            rhi::ShaderModule* module = nullptr;
            if (m_device->CreateShaderModule(desc, &module) != ErrorCode::Ok || module == nullptr)
                return nullptr;
            m_modules.Insert(key, module);
            return module;
        }
        // Identifies the missing variant so that it is logged once and not on each request. The
        // lookup in the pack still runs every time before this point.
        const u64 reportKey = (static_cast<u64>(canonical) << 32) ^ (ShaderStageKey(nameHash, stage) * kPrime);
        if (m_reportedMissing.Contains(reportKey))
            return nullptr;
        m_reportedMissing.Insert(reportKey, static_cast<u8>(1));
        rhi::RhiLogError("Cooked shader variant missing from the pack (a cook-coverage bug): '%.*s' stage %u canon-flags %u "
                         "(requested %u, declaredMask %u, lookup format %u)",
                         ViewLength(name), name.Data(), stage, canonical, flags, declared, format);
        // Lists what the pack does hold for this shader and stage, which shows whether the flags
        // or the format failed to match.
        for (const ShaderPackVariant& variant : m_pack->Variants())
            if (variant.nameHash == nameHash && variant.stage == stage)
                rhi::RhiLogError("    pack has: flags %u format %u", variant.flags, variant.format);
        return nullptr;
    }

    // Stores text and mask together under one key. A text without a variants line gets mask 0, so
    // it has a single variant whatever flags are requested.
    bool ShaderSystem::LoadFromProvider(StringView name, u64 key, u32 stage)
    {
        if (m_sourceProvider == nullptr)
            return false;
        ShaderSourceEntry entry;
        if (!m_sourceProvider->Load(name, stage, entry.source, entry.entryPoint))
            return false;
        // Has to be read before the entry is moved into the map on the next line.
        const u32 mask = ParseVariantLine(entry.source, "variants:").value_or(0);
        m_sources.InsertOrAssign(key, std::move(entry));
        m_declaredMasks.InsertOrAssign(key, mask);
        return true;
    }

    // Loads the source if needed, reduces the flags, then tries the cache and the failure list
    // before compiling.
    rhi::ShaderModule* ShaderSystem::GetCompiledModule(StringView name, u64 nameHash, u32 stage, u32 flags)
    {
        const u64 stageKey = ShaderStageKey(nameHash, stage);
        if (!m_sources.Contains(stageKey) && !LoadFromProvider(name, stageKey, stage))
            return nullptr;
        const u32* declared = m_declaredMasks.Find(stageKey);
        // A source registered without a mask has no entry here, and its flags then go through
        // unreduced.
        const u32 canonical = declared ? flags & *declared : flags;
        const VariantKey key{nameHash, stage, canonical};
        if (rhi::ShaderModule** cached = m_modules.Find(key))
            return *cached;
        if (m_failedVariants.Contains(key))
            return nullptr;
        // Cannot be null: the source was either present above or has just been stored by
        // LoadFromProvider.
        const ShaderSourceEntry* entry = m_sources.Find(stageKey);
        rhi::ShaderModule* module = CompileVariant(entry->source, entry->entryPoint, stage, canonical);
        if (module == nullptr)
        {
            // Without this record a broken shader would be compiled again on every request.
            // RegisterSource, Invalidate and ReloadChanged clear it, so changed text gets a new
            // try.
            m_failedVariants.Insert(key, static_cast<u8>(1));
            return nullptr;
        }
        m_modules.Insert(key, module);
        return module;
    }

    // Compiles one variant and creates its module, returning null on any failure. Once Compile has
    // run, every way out releases the output exactly once.
    rhi::ShaderModule* ShaderSystem::CompileVariant(StringView source, StringView entryPoint, u32 stage, u32 flags)
    {
        if (m_compiler == nullptr)
            return nullptr;
        Array<DxcDefine> defines;
        DefinesForFlags(flags, defines);
        const bool dx12 = m_device->backendKind == 1;
        const DxcCompileOptions options = VariantCompileOptions(
            m_device->backendKind, source, core::Span<const DxcDefine>(defines.Data(), defines.Size()), m_includeSource);

        DxcCompileOutput output;
        const ErrorCode result =
            m_compiler->Compile(source.Data(), source.Size(), stage, entryPoint, dx12, options, output);
        if (result != ErrorCode::Ok || !output.success)
        {
            if (output.messages != nullptr)
                rhi::RhiLogError("Shader variant compile failed: %s", output.messages);
            DxcCompiler::ReleaseOutput(output);
            return nullptr;
        }
        if (PackFormat() == kPackFormatSpirv)
            if (const char* fault = SpirvModuleFault(output.code, static_cast<usize>(output.codeSize)))
            {
                rhi::RhiLogError("Shader variant compile gave no SPIR-V module (stage %u, flags %u): %s", stage, flags, fault);
                DxcCompiler::ReleaseOutput(output);
                return nullptr;
            }
        rhi::ShaderModuleDesc desc;
        desc.code = core::Span<const u8>(output.code, static_cast<usize>(output.codeSize));
        desc.entryPoint = entryPoint;
        rhi::ShaderModule* module = nullptr;
        const ErrorCode created = m_device->CreateShaderModule(desc, &module);
        // Comes after the module is created, since desc.code points into this output.
        DxcCompiler::ReleaseOutput(output);
        return created == ErrorCode::Ok ? module : nullptr;
    }

    // Asks the pack or the sources by the same rule as GetShaderModule. On the source side a
    // stored mask comes first, then the registered text, then the provider; an unknown shader
    // gives 0.
    u32 ShaderSystem::DeclaredMask(StringView name, u32 stage)
    {
        const u64 nameHash = ShaderNameHash(name);
        const u64 key = ShaderStageKey(nameHash, stage);
        const ShaderSourceEntry* entry = m_sources.Find(key);
        if (m_pack != nullptr && !(m_compiler != nullptr && entry != nullptr && !entry->source.IsEmpty()))
            return m_pack->DeclaredMask(nameHash, stage);
        if (const u32* mask = m_declaredMasks.Find(key))
            return *mask;
        if (entry != nullptr)
            return ReadStageVariantMask(entry->source, stage).value_or(0);
        if (m_sourceProvider != nullptr && LoadFromProvider(name, key, stage))
            return *m_declaredMasks.Find(key);
        return 0;
    }

    u64 ShaderSystem::Revision(StringView name) const
    {
        const u64* revision = m_revisions.Find(ShaderNameHash(name));
        return revision ? *revision : 0;
    }

    // Replaces text, entry point and mask of one stage and allows failed variants of the name to
    // be tried again. Modules already built stay cached, so Invalidate has to follow for the new
    // text to take effect.
    void ShaderSystem::RegisterSource(StringView name, u32 stage, StringView source, StringView entryPoint,
                                      std::optional<u32> mask)
    {
        const u64 nameHash = ShaderNameHash(name);
        const u64 key = ShaderStageKey(nameHash, stage);
        m_sources.InsertOrAssign(key, ShaderSourceEntry{WideString(source), WideString(entryPoint)});
        if (mask)
            m_declaredMasks.InsertOrAssign(key, *mask);
        else
            m_declaredMasks.Erase(key);
        ClearFailures(nameHash);
    }

    void ShaderSystem::ForgetSources(StringView name)
    {
        const u64 nameHash = ShaderNameHash(name);
        for (u32 stage = 0; stage < 3; ++stage)
        {
            m_sources.Erase(ShaderStageKey(nameHash, stage));
            m_declaredMasks.Erase(ShaderStageKey(nameHash, stage));
        }
    }

    // Destroys the modules of this name in all stages and returns how many there were. Pointers
    // handed out earlier are dead afterwards; a holder can notice by comparing Revision. The
    // revision rises even if nothing was cached.
    u32 ShaderSystem::Invalidate(StringView name)
    {
        const u64 nameHash = ShaderNameHash(name);
        Array<VariantKey> dropped;
        for (auto& entry : m_modules)
            if (entry.key.nameHash == nameHash)
            {
                if (entry.value != nullptr)
                    m_device->DestroyShaderModule(&entry.value);
                dropped.PushBack(entry.key);
            }
        // Keys are erased in a second pass, so the map is not changed while it is being walked.
        for (const VariantKey& key : dropped)
            m_modules.Erase(key);
        ClearFailures(nameHash);
        BumpRevision(nameHash);
        return static_cast<u32>(dropped.Size());
    }

    void ShaderSystem::ClearFailures(u64 nameHash)
    {
        Array<VariantKey> failed;
        for (const auto& entry : m_failedVariants)
            if (entry.key.nameHash == nameHash)
                failed.PushBack(entry.key);
        for (const VariantKey& key : failed)
            m_failedVariants.Erase(key);
    }

    // The first bump stores 1, which differs from the 0 that Revision gives for a name never seen.
    void ShaderSystem::BumpRevision(u64 nameHash)
    {
        if (u64* revision = m_revisions.Find(nameHash))
            ++*revision;
        else
            m_revisions.Insert(nameHash, static_cast<u64>(1));
    }

    u32 ShaderSystem::ReloadChanged()
    {
        if (m_sourceProvider == nullptr)
            return 0;
        Array<WideString> names;
        if (!m_sourceProvider->PollChanges(names))
            return 0;
        for (const WideString& name : names)
        {
            // Forgetting the text makes the next request fetch it from the provider again;
            // Invalidate alone would recompile the old text.
            ForgetSources(name);
            Invalidate(name);
        }
        // Clears the failures of all names, not just the changed ones, so each broken variant gets
        // another try.
        m_failedVariants.Clear();
        // Effect blocks live in include files, which may be among the changes, so the next Effects
        // call scans again.
        m_effectsScanned = false;
        return static_cast<u32>(names.Size());
    }

    bool ShaderSystem::HasSource(StringView name, u32 stage) const
    {
        return m_sources.Contains(ShaderStageKey(ShaderNameHash(name), stage));
    }

    // A pack brings its own registry and takes precedence; otherwise the first call after a change
    // does the scan.
    const EffectRegistry* ShaderSystem::Effects()
    {
        if (m_pack != nullptr)
            return m_pack->Effects();
        if (!m_effectsScanned)
            ScanEffects();
        return &m_effects;
    }

    const ShaderEffect* ShaderSystem::FindEffectByFlag(u32 flag) { return Effects()->FindByFlag(flag); }

    const ShaderEffect* ShaderSystem::FindEffectByName(StringView name) { return Effects()->FindByName(name); }

    void ShaderSystem::ScanEffects()
    {
        m_effects.Clear();
        // Set before the early return, so a system lacking a provider or include source does not
        // try on every call. The setters for both reset it.
        m_effectsScanned = true;
        if (m_sourceProvider == nullptr || m_includeSource == nullptr)
            return;
        Array<WideString> paths;
        m_sourceProvider->ListIncludes(paths);
        for (const WideString& path : paths)
        {
            WideString text;
            if (!m_includeSource->Load(path, text) || !HasEffectLine(text))
                continue;
            Array<ParsedEffect> blocks = FindEffectBlocks(text);
            for (ParsedEffect& block : blocks)
            {
                // Only blocks without errors are registered; one faulty block does not keep others
                // in the same file from being used.
                if (block.errors.IsEmpty())
                {
                    WideString message;
                    if (!m_effects.Register(std::move(block.effect), message))
                        rhi::RhiLogError("Shader effect in '%.*s': %.*s", ViewLength(path), path.CStr(), ViewLength(message),
                                         message.CStr());
                    continue;
                }
                for (const EffectParseError& error : block.errors)
                    rhi::RhiLogError("Shader effect in '%.*s' line %u: %.*s", ViewLength(path), path.CStr(), error.line,
                                     ViewLength(error.message), error.message.CStr());
            }
        }
    }

    // The pack is kept as a plain pointer and not owned. It can replace the scanned effects, so
    // the scan is marked as out of date.
    void ShaderSystem::SetPack(const ShaderPack* pack)
    {
        m_pack = pack;
        m_effectsScanned = false;
    }

    void ShaderSystem::SetSourceProvider(ShaderSourceProvider* provider)
    {
        m_sourceProvider = provider;
        m_effectsScanned = false;
    }

    void ShaderSystem::SetIncludeSource(ShaderIncludeSource* includeSource)
    {
        m_includeSource = includeSource;
        m_effectsScanned = false;
    }

    // Passes on formats 1 and 2 and maps every other device format to 0. The result selects the
    // pack variant and decides whether the code is checked as SPIR-V.
    u32 ShaderSystem::PackFormat() const
    {
        const u32 format = static_cast<u32>(m_device->ShaderFormat());
        return format == 1 || format == 2 ? format : 0;
    }
} // namespace shaders
