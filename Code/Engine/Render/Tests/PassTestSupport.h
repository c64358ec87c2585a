#pragma once
// A recording device with a shader system whose compiler hands out a stub module for every
// registered program, for the tests of the passes and the mesh renderer.

#include "GraphFake.h"
#include "Shaders/ShaderSystem.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace rendertest
{
    // Compiles every source to the same few words of SPIR-V; sources containing "FAIL" fail.
    class StubCompiler final : public shaders::ShaderCompiler
    {
    public:
        core::ErrorCode Compile(const char* source, u64 length, u32, core::StringView, bool,
                                const shaders::DxcCompileOptions&, shaders::DxcCompileOutput& output) override
        {
            output = shaders::DxcCompileOutput();
            ++compiles;
            if (std::string(source, length).find("FAIL") != std::string::npos)
                return core::ErrorCode::Unknown;
            static const u8 kCode[] = {0x03, 0x02, 0x23, 0x07, 0, 3, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            output.code = static_cast<u8*>(std::malloc(sizeof(kCode)));
            std::memcpy(output.code, kCode, sizeof(kCode));
            output.codeSize = sizeof(kCode);
            output.success = true;
            return core::ErrorCode::Ok;
        }
        int compiles = 0;
    };

    class PassFixture : public GraphFixture
    {
    protected:
        void SetUp() override
        {
            GraphFixture::SetUp();
            shaders = std::make_unique<shaders::ShaderSystem>(&compiler, device);
        }
        void TearDown() override
        {
            shaders.reset();
            GraphFixture::TearDown();
        }
        // Makes the vertex and fragment stages of a program known.
        void AddProgram(const char* name)
        {
            shaders->RegisterSource(name, 0, "// vs", "main", std::nullopt);
            shaders->RegisterSource(name, 1, "// ps", "main", std::nullopt);
        }
        StubCompiler compiler;
        std::unique_ptr<shaders::ShaderSystem> shaders;
    };
} // namespace rendertest
