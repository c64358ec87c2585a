#pragma once
// Run-time HLSL compilation to SPIR-V: the options record, its argument-list form, and the
// compiler object (built on the linked glslang front end).

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class Allocator;
}

namespace shaders
{
    using core::Array;
    using core::ErrorCode;
    using core::Span;
    using core::StringView;
    using core::WideString;

    class ShaderIncludeSource;

    // One preprocessor define; an empty value means "1".
    struct DxcDefine
    {
        StringView name;
        StringView value;
    };

    // Deepest #include nesting a compile follows (the main source is level 0). A deeper include, or
    // one naming a file that is still being included, is refused at its include line.
    constexpr u32 kMaxIncludeNesting = 32;

    // What one compile asks for; strings are views the caller keeps alive for the call.
    struct DxcCompileOptions
    {
        StringView profileVersion;
        StringView targetEnvironment;
        u32 optimizationLevel = 3;
        bool debugInfo = false;
        bool rowMajor = false;
        Span<const DxcDefine> defines;
        Span<const StringView> includeFolders;
        ShaderIncludeSource* includeSource = nullptr;
        u32 bShift = 0;
        u32 tShift = 0;
        u32 sShift = 0;
        u32 uShift = 0;
        u32 spaceCount = 0;
        bool preserveInterface = false;
        StringView sourceName;
    };

    // Object code and messages of one compile; free with DxcCompiler::ReleaseOutput.
    struct DxcCompileOutput
    {
        u8* code = nullptr;
        u64 codeSize = 0;
        char* messages = nullptr;
        u64 messagesLength = 0;
        bool success = false;
    };

    // Profile prefix of a stage: "vs", "ps", "cs", "ms", "as", "lib" (5-10), else "vs".
    const char* StageProfilePrefix(u32 stage);
    // The compiler argument list that the options stand for, in its fixed order.
    Array<WideString> BuildCompileArguments(StringView entryPoint, u32 stage, bool dxil, const DxcCompileOptions& options);

    // What the shader system compiles through (the HLSL compiler, or a stand-in in tests).
    class ShaderCompiler
    {
    public:
        virtual ~ShaderCompiler() = default;
        // Compiles one source: Ok with object code, Unknown otherwise; `output` always filled.
        virtual ErrorCode Compile(const char* source, u64 sourceLength, u32 stage, StringView entryPoint, bool dxil,
                                  const DxcCompileOptions& options, DxcCompileOutput& output) = 0;
    };

    // The HLSL compiler.
    class DxcCompiler final : public ShaderCompiler
    {
    public:
        // Sets `compiler` to a new compiler from `allocator`; Unknown (with a line on standard
        // error) when the compiler cannot start. The library path is unused: the compiler is linked.
        static ErrorCode Create(StringView libraryPath, DxcCompiler*& compiler, core::Allocator* allocator);
        // Releases the compiler and frees it through its allocator; null does nothing.
        static void Destroy(DxcCompiler* compiler);
        // Frees the output's buffers and zeroes it.
        static void ReleaseOutput(DxcCompileOutput& output);

        // Compiles `source` (effect blocks expanded first): Ok when object code was produced,
        // Unknown otherwise; `output` always filled, messages included.
        ErrorCode Compile(const char* source, u64 sourceLength, u32 stage, StringView entryPoint, bool dxil,
                          const DxcCompileOptions& options, DxcCompileOutput& output) override;

    private:
        explicit DxcCompiler(core::Allocator* allocator) : m_allocator(allocator) {}

        core::Allocator* m_allocator;
    };
} // namespace shaders
