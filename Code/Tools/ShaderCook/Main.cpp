// shader-cook <data root> [-o <pack>]: compiles every variant of the data root's HLSL shaders to
// SPIR-V and writes the cooked shader pack.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/Effects.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSourceCatalog.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace shaders;

namespace
{
    // This value goes into the compile options and kSpirvFormat tags the stored result, so the two
    // must keep describing the same output.
    constexpr u32 kVulkanBackend = 0;
    constexpr u32 kSpirvFormat = 0;

    // Returns 2 so that a bad command line can be told apart from a failed cook, which exits with
    // 1.
    int Usage()
    {
        std::fputs("usage: shader-cook <data root> [-o <pack>]\n", stderr);
        return 2;
    }

    // Every subset of `mask`, the empty one included, in decreasing order.
    template <class F>
    bool ForEachSubset(u32 mask, F&& visit)
    {
        // Starts at the full mask and walks down. For mask 5 (binary 101) the visits are 5, then
        // (5-1)&5 = 4, then (4-1)&5 = 1, then 0. A mask with n bits set gives 2^n visits, so each
        // extra variant flag doubles the work.
        u32 subset = mask;
        for (;;)
        {
            if (!visit(subset))
                return false;
            // Zero must be tested after the visit and before the step below: 0 - 1 wraps to all
            // ones, and masking that gives the full mask again, so the loop would never end.
            if (subset == 0)
                return true;
            subset = (subset - 1) & mask;
        }
    }

    // Compiles every variant of one catalogued stage into the pack; false after printing the error.
    bool CookStage(DxcCompiler& compiler, ShaderSourceCatalog& catalog, const ShaderSourceFile& file, ShaderPack& pack,
                   u64& variants)
    {
        WideString source;
        WideString entryPoint;
        if (!catalog.Load(file.name, file.stage, source, entryPoint))
        {
            std::fprintf(stderr, "shader-cook: cannot read %s\n", file.path.CStr());
            return false;
        }
        // The declared mask is the all-stage "variants:" line, as development mode reads it.
        const u32 mask = ParseVariantLine(source, "variants:").value_or(0);
        // A source without a "variants:" line gets mask 0 and still compiles once, with flags 0.
        pack.SetDeclaredMask(file.name, file.stage, mask);
        pack.SetEntryPoint(file.name, file.stage, entryPoint);
        // The first variant that fails returns false, which ends the walk and leaves the remaining
        // subsets uncompiled.
        return ForEachSubset(mask, [&](u32 flags) {
            Array<DxcDefine> defines;
            DefinesForFlags(flags, defines);
            // The span only views `defines`, which has to stay alive until Compile has returned.
            DxcCompileOptions options = VariantCompileOptions(
                kVulkanBackend, source, core::Span<const DxcDefine>(defines.Data(), defines.Size()), catalog.IncludeSource());
            options.sourceName = file.path;
            DxcCompileOutput output;
            const ErrorCode result =
                compiler.Compile(source.CStr(), source.Size(), file.stage, entryPoint, false, options, output);
            // Both checks are needed, as the call's own status and the outcome in `output` are
            // reported separately.
            if (result != ErrorCode::Ok || !output.success)
            {
                // `messages` can be null, and passing null to %s is undefined, hence the empty
                // string.
                std::fprintf(stderr, "%s (stage %u, flags 0x%x):\n%s\n", file.path.CStr(), file.stage, flags,
                             output.messages ? output.messages : "");
                // Released only after the messages have been printed; the success path has its own
                // release once the pack has been given the code.
                DxcCompiler::ReleaseOutput(output);
                return false;
            }
            pack.AddVariant(file.name, file.stage, flags, kSpirvFormat, output.code, static_cast<usize>(output.codeSize));
            DxcCompiler::ReleaseOutput(output);
            ++variants;
            return true;
        });
    }

    // Adds the effects of every include file; false after printing any effect error.
    bool CookEffects(ShaderSourceCatalog& catalog, ShaderPack& pack, u64& effects)
    {
        Array<WideString> paths;
        catalog.ListIncludes(paths);
        // Errors clear this flag but do not stop the loops, so one run reports the problems of
        // every include.
        bool ok = true;
        for (const WideString& path : paths)
        {
            WideString text;
            if (!catalog.LoadInclude(path, text) || !HasEffectLine(text))
                continue;
            Array<ParsedEffect> blocks = FindEffectBlocks(text);
            for (ParsedEffect& block : blocks)
            {
                for (const EffectParseError& error : block.errors)
                {
                    std::fprintf(stderr, "Shader effect in '%s' line %u: %s\n", path.CStr(), error.line, error.message.CStr());
                    ok = false;
                }
                // Drops only the faulty block; later blocks of the same include are still added.
                if (!block.errors.IsEmpty())
                    continue;
                WideString refusal;
                if (!pack.AddEffect(std::move(block.effect), refusal))
                {
                    std::fprintf(stderr, "Shader effect in '%s': %s\n", path.CStr(), refusal.CStr());
                    ok = false;
                    continue;
                }
                ++effects;
            }
        }
        return ok;
    }
} // namespace

// Effects are cooked first, then the stages, and everything gathers in one in-memory pack that is
// written out only if all of it succeeded.
int main(int argc, char** argv)
{
    // The count includes the program name: 2 is the data root alone, 4 adds "-o" and a path.
    if (argc != 2 && argc != 4)
        return Usage();
    std::string output;
    if (argc == 4)
    {
        if (std::strcmp(argv[2], "-o") != 0)
            return Usage();
        output = argv[3];
    }
    else
        output = std::string(argv[1]) + "/" + ShaderSystemHost::kPackPath;

    core::DirectoryFileSystem dataRoot{StringView(argv[1])};
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    if (catalog.Scan(&dataRoot, ShaderSystemHost::kSourceFolder) != ErrorCode::Ok)
    {
        std::fprintf(stderr, "shader-cook: no %s folder in %s\n", ShaderSystemHost::kSourceFolder, argv[1]);
        return 1;
    }
    DxcCompiler* compiler = nullptr;
    if (DxcCompiler::Create("", compiler, core::DefaultAllocator()) != ErrorCode::Ok)
        return 1;

    ShaderPack pack;
    u64 variants = 0;
    u64 effects = 0;
    bool ok = CookEffects(catalog, pack, effects);
    // Because `ok` is tested first, an effect error or a failed stage skips all remaining
    // compiles.
    for (const ShaderSourceFile& file : catalog.Entries())
        ok = ok && CookStage(*compiler, catalog, file, pack, variants);
    // Runs before `ok` is examined so that the compiler is destroyed on failure as well.
    DxcCompiler::Destroy(compiler);
    if (!ok)
        return 1;

    Array<WideString> names;
    catalog.ListShaders(names);
    // Serialising to memory first means the output file is not opened until the whole pack has
    // been produced, so a failed cook leaves an existing pack untouched.
    core::MemoryStream bytes;
    if (pack.Write(bytes) != ErrorCode::Ok)
        return 1;
    core::FileStream file(StringView(output.c_str()), core::FileMode::Write);
    const core::Span<const u8> data = bytes.Data();
    // The order matters: nothing is written unless the file opened, a short write counts as
    // failure, and the flush catches errors that show up only when buffered data goes out.
    if (!file.IsOpen() || file.Write(data.Data(), data.Size()) != data.Size() || !file.Flush())
    {
        std::fprintf(stderr, "shader-cook: cannot write %s\n", output.c_str());
        return 1;
    }
    // printf does not convert its arguments, so the casts make each one match its %zu or %llu.
    std::printf("cooked %zu shaders, %llu variants, %llu effects\n", static_cast<size_t>(names.Size()),
                static_cast<unsigned long long>(variants), static_cast<unsigned long long>(effects));
    return 0;
}
