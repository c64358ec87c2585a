/*
 * Replaces the compiler, the source files and the graphics device with small objects whose input a
 * test sets and whose record it reads. MemorySources supplies text, CountingCompiler logs the
 * request and answers with the bytes of SpirvStub, and NullDevice provides the device for the
 * resulting modules. MessageCapture works beside them through a process-wide callback, so it sees
 * messages only while it exists.
 */
#pragma once
// Stand-ins shared by the shader system and host tests: a counting compiler, an in-memory
// source provider, the null device and a capture of the device layer's messages.

#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Null/NullBackend.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/ShaderSourceCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace shaderstest
{
    using namespace shaders;

    // The least a device takes for SPIR-V: the five header words (magic, version 1.3, generator 0,
    // id bound 1, schema 0), then `extraWords` one-word instructions.
    inline std::vector<u8> SpirvStub(usize extraWords = 0)
    {
        // Words are stored lowest byte first, so the first four bytes read 0x07230203. The header
        // takes 20 bytes, and the id bound starts at byte 12.
        std::vector<u8> code = {0x03, 0x02, 0x23, 0x07, 0, 3, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        // Each added word is 0x00010000: a length of one word in the upper half and opcode 0, a
        // no-op, in the lower. SpirvStub(3) gives 20 + 12 = 32 bytes.
        for (usize i = 0; i < extraWords; ++i)
            code.insert(code.end(), {0, 0, 1, 0});
        return code;
    }

    // Records every compile; fails sources that contain "FAIL".
    class CountingCompiler final : public ShaderCompiler
    {
    public:
        // Source, entry and defines are copied into strings, so a test can compare them after
        // Compile has returned.
        struct Call
        {
            std::string source;
            std::string entry;
            u32 stage;
            bool dxil;
            std::string defines;
            DxcCompileOptions options;
        };

        // The call is recorded before the outcome is decided, so failed compiles count too.
        // Success depends on the source text alone; stage, entry and options are only recorded.
        ErrorCode Compile(const char* source, u64 length, u32 stage, StringView entry, bool dxil,
                          const DxcCompileOptions& options, DxcCompileOutput& output) override
        {
            output = DxcCompileOutput();
            Call call{std::string(source, length), std::string(entry.Data(), entry.Size()), stage, dxil, "", options};
            for (const DxcDefine& define : options.defines)
                call.defines += std::string(define.name.Data(), define.name.Size()) + "=" +
                                std::string(define.value.Data(), define.value.Size()) + ";";
            calls.push_back(call);
            if (call.source.find("FAIL") != std::string::npos)
            {
                // Gives two kinds of failure: plain FAIL returns a message buffer that holds just
                // the terminator, while SILENT leaves messages as the reset output has it.
                if (call.source.find("SILENT") == std::string::npos)
                {
                    output.messages = static_cast<char*>(std::malloc(1));
                    output.messages[0] = '\0';
                }
                return ErrorCode::Unknown;
            }
            // The same minimal module is returned for any source that passes, since the tests look
            // at requests and not at generated code. The buffer comes from malloc and is left to
            // the output.
            const std::vector<u8> code = SpirvStub();
            output.code = static_cast<u8*>(std::malloc(code.size()));
            std::memcpy(output.code, code.data(), code.size());
            output.codeSize = code.size();
            output.success = true;
            return ErrorCode::Ok;
        }

        std::vector<Call> calls;
    };

    // Sources and includes held in memory.
    class MemorySources final : public ShaderSourceProvider, public ShaderIncludeSource
    {
    public:
        bool Load(StringView name, u32 stage, WideString& source, WideString& entryPoint) override
        {
            // Counted before the lookup, so that requests for absent sources show up as well.
            ++loads;
            auto it = stages.find({std::string(name.Data(), name.Size()), stage});
            if (it == stages.end())
                return false;
            source = WideString(StringView(it->second.c_str()));
            entryPoint = WideString("main");
            return true;
        }
        void ListShaders(Array<WideString>&) override {}
        void ListIncludes(Array<WideString>& paths) override
        {
            // The map yields paths in sorted order, which makes the order of effects and their
            // messages predictable.
            for (const auto& [path, text] : includes)
                paths.PushBack(WideString(StringView(path.c_str())));
        }
        bool PollChanges(Array<WideString>& names) override
        {
            // The names are added whatever pollResult says, so a test can offer changes together
            // with a failed poll. The list is not cleared and is reported again at the next poll.
            for (const std::string& name : changed)
                names.PushBack(WideString(StringView(name.c_str())));
            return pollResult;
        }
        // The include overload is told apart by its parameters and leaves the loads counter alone.
        bool Load(StringView path, WideString& text) override
        {
            auto it = includes.find(std::string(path.Data(), path.Size()));
            if (it == includes.end())
                return false;
            text = WideString(StringView(it->second.c_str()));
            return true;
        }

        // Keyed by shader name and stage, so each stage of a shader has its own text.
        std::map<std::pair<std::string, u32>, std::string> stages;
        std::map<std::string, std::string> includes;
        std::vector<std::string> changed;
        bool pollResult = false;
        int loads = 0;
    };

    // A null device for the length of a test.
    struct NullDevice
    {
        NullDevice()
        {
            // EXPECT is used because the ASSERT macros return from the function, which a
            // constructor does not allow.
            EXPECT_EQ(rhi::CreateNullBackend(&backend, core::DefaultAllocator()), ErrorCode::Ok);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), ErrorCode::Ok);
        }
        ~NullDevice()
        {
            // The device was created from the backend's adapter, so it goes first.
            device->destroy();
            backend->destroy();
        }
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
    };

    // Captures the device layer's lines as "I:text" / "E:text" while alive.
    struct MessageCapture
    {
        // The callback keeps a pointer to this object, and the destructor sets it to null instead
        // of restoring an earlier one. Use one capture at a time.
        MessageCapture() { rhi::SetRhiMessageCallback(&Take, this); }
        ~MessageCapture() { rhi::SetRhiMessageCallback(nullptr, nullptr); }
        static bool Take(void* user, rhi::RhiMessageSeverity severity, const char* text)
        {
            // The user pointer brings the object back into this static function. Any severity
            // other than Info is marked E:, so warnings are not told apart from errors.
            static_cast<MessageCapture*>(user)->lines.push_back(
                std::string(severity == rhi::RhiMessageSeverity::Info ? "I:" : "E:") + text);
            return true;
        }
        std::vector<std::string> lines;
    };
} // namespace shaderstest
