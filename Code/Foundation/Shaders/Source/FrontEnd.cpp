/*
 * Compiles HLSL text to SPIR-V words through glslang. A compile first turns away unsupported
 * requests, then expands effect blocks, turns the defines into a preamble, and runs parse, link,
 * binding mapping and code generation in that order, each needing the one before. Includes met
 * during the parse are answered by a callback object that lives for that one compile and keeps a
 * stack of the open files. Log text gathers along the way and reaches the caller through the
 * output's messages on success as well as failure.
 */
#include "FrontEnd.h"

#include "Shaders/Effects.h"
#include "Shaders/ShaderSourceCatalog.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace shaders
{
    namespace
    {
        // Frees the old messages before copying, so `text` must not point into them. The copy is
        // null-terminated, but the terminator is not counted in the length: "abc" takes 4 bytes
        // and gives length 3. If the allocation fails, the output is left with no messages and
        // length 0.
        void SetMessagesLocal(DxcCompileOutput& output, StringView text)
        {
            std::free(output.messages);
            output.messages = static_cast<char*>(std::malloc(text.Size() + 1));
            if (output.messages == nullptr)
            {
                output.messagesLength = 0;
                return;
            }
            if (!text.IsEmpty())
                std::memcpy(output.messages, text.Data(), text.Size());
            output.messages[text.Size()] = '\0';
            output.messagesLength = text.Size();
        }

        // Normalises an include name: '\' to '/', leading "./" removed while longer than one character.
        std::string NormaliseIncludeName(const char* name)
        {
            std::string normal(name ? name : "");
            for (char& c : normal)
                if (c == '\\')
                    c = '/';
            // Runs after the slashes are converted, so `.\.\a.h` becomes `././a.h` and then `a.h`.
            // Only leading "./" goes; one in the middle of a name stays.
            while (normal.size() > 1 && normal.compare(0, 2, "./") == 0)
                normal.erase(0, 2);
            return normal;
        }

        // Answers #include through the engine's include source, expanding effect blocks. The front
        // end follows includes without any limit of its own, so a file that includes itself, directly
        // or through others, would be expanded until memory runs out: an include nested deeper than
        // kMaxIncludeNesting, or naming a file still open further up, is refused here, and the front
        // end reports the refusal at the include line.
        class EffectIncluder final : public glslang::TShader::Includer
        {
        public:
            // The source is borrowed and may be null, in which case each include fails to load.
            explicit EffectIncluder(ShaderIncludeSource* source) : m_source(source) {}

            // Quoted and angle-bracket includes resolve alike. The including file's name and the
            // depth are ignored, so a name is not looked up relative to the file that includes it.
            IncludeResult* includeSystem(const char* name, const char*, size_t) override { return Resolve(name); }
            IncludeResult* includeLocal(const char* name, const char*, size_t) override { return Resolve(name); }
            // Takes back what Resolve handed out. Resolve answers null for a file it cannot load,
            // so null is accepted here.
            void releaseInclude(IncludeResult* result) override
            {
                if (result == nullptr)
                    return;
                // The result only points at the text inside its Content, so the two are freed
                // together.
                Content* content = static_cast<Content*>(result->userData);
                // Opened files end in reverse order, an empty one as soon as it was opened.
                if (content->opened && !m_open.empty())
                    m_open.pop_back();
                delete content;
                delete result;
            }

        private:
            struct Content
            {
                std::string text;
                // True only when a name was pushed on m_open for this result. Without it,
                // releasing a refusal would pop the name of a file that is still being read.
                bool opened = false;
            };

            // Checks depth and cycles before loading anything, then returns the file's text with
            // effect blocks expanded. A null return means the file could not be had; a refusal
            // instead carries its own reason.
            IncludeResult* Resolve(const char* rawName)
            {
                const std::string name = NormaliseIncludeName(rawName);
                // The top-level source is not on the stack, so only includes count: with
                // kMaxIncludeNesting of them open, the next is refused.
                if (m_open.size() >= kMaxIncludeNesting)
                    return Refuse("include nested deeper than " + std::to_string(kMaxIncludeNesting) + " levels");
                for (const std::string& open : m_open)
                    if (open == name)
                        return Refuse("include cycle: the file is already being included");
                WideString text;
                // The name is checked before Load is called, so the include source is not asked
                // for a name that fails the check.
                if (m_source == nullptr || !IsConfinedIncludeName(StringView(name.data(), name.size())) ||
                    !m_source->Load(StringView(name.data(), name.size()), text))
                    return nullptr;
                // On the heap because the result keeps a raw pointer to the text, which must stay
                // put until releaseInclude.
                Content* content = new Content();
                if (HasEffectLine(text))
                {
                    WideString expanded;
                    ExpandEffectBlocks(text, StringView(name.data(), name.size()), expanded);
                    content->text.assign(expanded.CStr(), expanded.Size());
                }
                else
                    content->text.assign(text.CStr(), text.Size());
                // Set together with the push, and only after a successful load, so that each push
                // is matched by one pop.
                content->opened = true;
                m_open.push_back(name);
                return new IncludeResult(name, content->text.data(), content->text.size(), content);
            }

            // A result without a header name: the front end reports its text as the include's error.
            static IncludeResult* Refuse(std::string reason)
            {
                // `opened` stays false, as nothing was pushed for a refusal.
                Content* content = new Content();
                content->text = std::move(reason);
                return new IncludeResult(std::string(), content->text.data(), content->text.size(), content);
            }

            ShaderIncludeSource* m_source;
            // Normalised names of the includes being read, outermost first.
            std::vector<std::string> m_open;
        };

        // Maps the engine's stage number to glslang's stage. An unknown number returns false and
        // leaves `language` untouched.
        bool StageLanguage(u32 stage, EShLanguage& language)
        {
            switch (stage)
            {
            case 0: language = EShLangVertex; return true;
            case 1: language = EShLangFragment; return true;
            case 2: language = EShLangCompute; return true;
            default: return false;
            }
        }
    } // namespace

    void SetMessages(DxcCompileOutput& output, StringView text) { SetMessagesLocal(output, text); }

    bool InitializeFrontEnd() { return glslang::InitializeProcess(); }

    void FinalizeFrontEnd() { glslang::FinalizeProcess(); }

    // Any result other than Ok leaves `success` as the fresh output had it, with the reason in the
    // messages where there is one. Option checks come first, so an unsupported request costs no
    // parse.
    ErrorCode CompileWithFrontEnd(const char* source, u64 sourceLength, u32 stage, StringView entryPoint, bool dxil,
                                  const DxcCompileOptions& options, DxcCompileOutput& output)
    {
        output = DxcCompileOutput();
        if (dxil)
        {
            SetMessagesLocal(output, "DXIL output is not supported: this compiler emits SPIR-V only");
            return ErrorCode::Unknown;
        }
        if (options.rowMajor)
        {
            SetMessagesLocal(output, "row-major matrices are not supported by this compiler");
            return ErrorCode::Unknown;
        }
        EShLanguage language = EShLangVertex;
        if (!StageLanguage(stage, language))
        {
            WideString message("stage ");
            message.AppendDecimal(stage);
            message.Append(" is not supported by this compiler");
            SetMessagesLocal(output, message);
            return ErrorCode::Unknown;
        }

        // A null source is compiled as empty text, whatever length was passed with it.
        StringView text(source ? source : "", source ? static_cast<usize>(sourceLength) : 0);
        // Declared out here because `text` may become a view of it, and the parse still reads
        // through that view.
        WideString expanded;
        if (HasEffectLine(text))
        {
            ExpandEffectBlocks(text, options.sourceName, expanded);
            text = expanded.View();
        }

        std::string preamble;
        for (const DxcDefine& define : options.defines)
        {
            preamble += "#define ";
            preamble.append(define.name.Data(), define.name.Size());
            preamble += ' ';
            // A define without a value becomes 1, as on a compiler command line: FOO alone gives
            // `#define FOO 1`.
            if (define.value.IsEmpty())
                preamble += '1';
            else
                preamble.append(define.value.Data(), define.value.Size());
            preamble += '\n';
        }
        const std::string entry = entryPoint.IsEmpty() ? std::string("main") : std::string(entryPoint.Data(), entryPoint.Size());
        const std::string name = options.sourceName.IsEmpty() ? std::string("shader")
                                                              : std::string(options.sourceName.Data(), options.sourceName.Size());

        // Declared before the program so that it is destroyed after it; glslang needs a linked
        // program to go before its shaders.
        glslang::TShader shader(language);
        const char* strings[] = {text.Data()};
        // The length is passed explicitly, so the source need not be null-terminated.
        const int lengths[] = {static_cast<int>(text.Size())};
        const char* names[] = {name.c_str()};
        shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
        shader.setPreamble(preamble.c_str());
        shader.setEntryPoint(entry.c_str());
        shader.setSourceEntryPoint(entry.c_str());
        // Vulkan 1.1 / SPIR-V 1.3 whatever environment is asked for: at newer SPIR-V versions the
        // front end marks read-write structured buffers in a way the validator refuses.
        shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
        shader.setHlslIoMapping(true);
        // Registers of different classes may share a number, while Vulkan bindings in one set
        // share a single number range. Each class is therefore moved by its own shift: with a
        // tShift of 100, t3 lands on binding 103. The three read-write kinds all use uShift
        // because HLSL gives them all u registers. Spaces from spaceCount upward get no shift.
        for (u32 space = 0; space < options.spaceCount; ++space)
        {
            shader.setShiftBindingForSet(glslang::EResUbo, options.bShift, space);
            shader.setShiftBindingForSet(glslang::EResTexture, options.tShift, space);
            shader.setShiftBindingForSet(glslang::EResSampler, options.sShift, space);
            shader.setShiftBindingForSet(glslang::EResUav, options.uShift, space);
            shader.setShiftBindingForSet(glslang::EResSsbo, options.uShift, space);
            shader.setShiftBindingForSet(glslang::EResImage, options.uShift, space);
        }

        const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
        EffectIncluder includer(options.includeSource);
        std::string log;
        if (!shader.parse(GetDefaultResources(), 100, false, messages, includer))
        {
            log = shader.getInfoLog();
            SetMessagesLocal(output, StringView(log.data(), log.size()));
            return ErrorCode::Unknown;
        }
        // Kept after a successful parse too, so that warnings reach the caller.
        log = shader.getInfoLog();

        glslang::TProgram program;
        program.addShader(&shader);
        const bool linked = program.link(messages);
        log += program.getInfoLog();
        // A wrong entry point is only a link warning; the binding pass then fails.
        if (!linked || !program.mapIO())
        {
            if (!linked)
                log += program.getInfoDebugLog();
            SetMessagesLocal(output, StringView(log.data(), log.size()));
            return ErrorCode::Unknown;
        }

        std::vector<unsigned int> spirv;
        spv::SpvBuildLogger logger;
        glslang::SpvOptions spvOptions;
        spvOptions.generateDebugInfo = options.debugInfo;
        spvOptions.disableOptimizer = options.optimizationLevel == 0;
        glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &spvOptions);
        log += logger.getAllMessages();
        // Set before the result is examined, so the log is available whether or not any words were
        // produced.
        SetMessagesLocal(output, StringView(log.data(), log.size()));
        if (spirv.empty())
            return ErrorCode::Unknown;
        const u64 bytes = spirv.size() * sizeof(unsigned int);
        output.code = static_cast<u8*>(std::malloc(static_cast<usize>(bytes)));
        if (output.code == nullptr)
            return ErrorCode::Unknown;
        std::memcpy(output.code, spirv.data(), static_cast<usize>(bytes));
        output.codeSize = bytes;
        // Set last, once both the code and its size are in place.
        output.success = true;
        return ErrorCode::Ok;
    }
} // namespace shaders
