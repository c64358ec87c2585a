#pragma once
// The HLSL front end behind DxcCompiler, kept in its own file: the front end's libraries are built
// without type information, and so is the file that derives from their classes.

#include "Shaders/DxcCompiler.h"

namespace shaders
{
    // Starts the front end's process-wide state (counted: one call per compiler).
    bool InitializeFrontEnd();
    // Ends one InitializeFrontEnd.
    void FinalizeFrontEnd();
    // Replaces the output's messages with a copy of `text`.
    void SetMessages(DxcCompileOutput& output, StringView text);
    // The whole compile of DxcCompiler::Compile.
    ErrorCode CompileWithFrontEnd(const char* source, u64 sourceLength, u32 stage, StringView entryPoint, bool dxil,
                                  const DxcCompileOptions& options, DxcCompileOutput& output);
} // namespace shaders
