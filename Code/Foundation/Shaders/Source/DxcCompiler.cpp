/*
 * Builds the command-line style argument list for one shader stage and manages the lifetime of a
 * compiler object over a shared front end. Create starts the front end before it allocates the
 * object, and Destroy ends both in the reverse order, so one successful Create needs exactly one
 * Destroy. Compile passes its parameters straight on to CompileWithFrontEnd. The buffers of a
 * DxcCompileOutput are returned through ReleaseOutput rather than through the object's allocator.
 */
#include "Shaders/DxcCompiler.h"

#include "Core/Memory/Allocator.h"
#include "FrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace shaders
{
    namespace
    {
        WideString Text(StringView a, StringView b = StringView())
        {
            WideString text(a);
            text.Append(b);
            return text;
        }

        // Adds three separate arguments: option, shift and register space. A shift of 100 in space
        // 2 becomes "-fvk-b-shift", "100", "2".
        void AppendShiftArguments(Array<WideString>& args, const char* option, u32 shift, u32 space)
        {
            // A zero shift moves nothing, so the option is left out entirely.
            if (shift == 0)
                return;
            args.PushBack(WideString(option));
            WideString value;
            value.AppendDecimal(shift);
            args.PushBack(std::move(value));
            WideString spaceText;
            spaceText.AppendDecimal(space);
            args.PushBack(std::move(spaceText));
        }

    } // namespace

    const char* StageProfilePrefix(u32 stage)
    {
        switch (stage)
        {
        case 0: return "vs";
        case 1: return "ps";
        case 2: return "cs";
        case 3: return "ms";
        case 4: return "as";
        // Stages 5 to 10 share the library profile; an unknown number such as 11 falls back to the
        // vertex prefix instead of failing.
        default: return stage >= 5 && stage <= 10 ? "lib" : "vs";
        }
    }

    Array<WideString> BuildCompileArguments(StringView entryPoint, u32 stage, bool dxil, const DxcCompileOptions& options)
    {
        Array<WideString> args;
        args.PushBack(WideString("-E"));
        args.PushBack(WideString(entryPoint.IsEmpty() ? StringView("main") : entryPoint));
        args.PushBack(WideString("-T"));
        WideString profile(StageProfilePrefix(stage));
        profile.AppendChar('_');
        profile.Append(options.profileVersion);
        args.PushBack(std::move(profile));
        // The target environment and the register shifts concern SPIR-V output alone, so a DXIL
        // request gets none of them.
        if (!dxil)
        {
            args.PushBack(WideString("-spirv"));
            if (options.preserveInterface)
                args.PushBack(WideString("-fspv-preserve-interface"));
            args.PushBack(Text("-fspv-target-env=", options.targetEnvironment));
            for (u32 space = 0; space < options.spaceCount; ++space)
            {
                AppendShiftArguments(args, "-fvk-b-shift", options.bShift, space);
                AppendShiftArguments(args, "-fvk-t-shift", options.tShift, space);
                AppendShiftArguments(args, "-fvk-s-shift", options.sShift, space);
                AppendShiftArguments(args, "-fvk-u-shift", options.uShift, space);
            }
        }
        args.PushBack(WideString(options.rowMajor ? "-Zpr" : "-Zpc"));
        static const char* const kOptimisation[] = {"-O0", "-O1", "-O2", "-O3"};
        // Levels above 3 are clamped to the last entry, so 7 gives "-O3" and the table is not read
        // past its end.
        args.PushBack(WideString(kOptimisation[options.optimizationLevel < 3 ? options.optimizationLevel : 3]));
        if (options.debugInfo)
            args.PushBack(WideString("-Zi"));
        for (const DxcDefine& define : options.defines)
        {
            WideString argument("-D");
            argument.Append(define.name);
            // Without a value the argument is just "-DNAME", with no trailing '='.
            if (!define.value.IsEmpty())
            {
                argument.AppendChar('=');
                argument.Append(define.value);
            }
            args.PushBack(std::move(argument));
        }
        // An include source takes the place of the folder list: when one is set, no "-I" is
        // passed.
        if (options.includeSource == nullptr)
            for (StringView folder : options.includeFolders)
            {
                args.PushBack(WideString("-I"));
                args.PushBack(WideString(folder));
            }
        args.PushBack(WideString("-Wno-ignored-attributes"));
        if (!options.sourceName.IsEmpty())
            args.PushBack(WideString(options.sourceName));
        return args;
    }

    ErrorCode DxcCompiler::Create(StringView, DxcCompiler*& compiler, core::Allocator* allocator)
    {
        // Cleared first, so the caller sees null on either failure path.
        compiler = nullptr;
        if (!InitializeFrontEnd())
        {
            std::fputs("foundation.shaders: glslang InitializeProcess failed\n", stderr);
            return ErrorCode::Unknown;
        }
        void* memory = allocator->Allocate(sizeof(DxcCompiler), alignof(DxcCompiler));
        if (memory == nullptr)
        {
            // Balances the InitializeFrontEnd above, since no object exists whose Destroy would do
            // it.
            FinalizeFrontEnd();
            return ErrorCode::OutOfMemory;
        }
        compiler = new (memory) DxcCompiler(allocator);
        return ErrorCode::Ok;
    }

    void DxcCompiler::Destroy(DxcCompiler* compiler)
    {
        if (compiler == nullptr)
            return;
        // Copied out first because the member is gone once the destructor has run, and the memory
        // must go back to the allocator it came from.
        core::Allocator* allocator = compiler->m_allocator;
        compiler->~DxcCompiler();
        allocator->Free(compiler);
        FinalizeFrontEnd();
    }

    void DxcCompiler::ReleaseOutput(DxcCompileOutput& output)
    {
        // Both buffers must come from the C heap. Null pointers are fine here, and the reset below
        // makes a second release of the same output harmless.
        std::free(output.code);
        std::free(output.messages);
        output = DxcCompileOutput();
    }

    ErrorCode DxcCompiler::Compile(const char* source, u64 sourceLength, u32 stage, StringView entryPoint, bool dxil,
                                   const DxcCompileOptions& options, DxcCompileOutput& output)
    {
        return CompileWithFrontEnd(source, sourceLength, stage, entryPoint, dxil, options, output);
    }
} // namespace shaders
