#pragma once
// Runs one source in each script language against the reflected types: the backend, a context
// that knows every registered type and a sink holding what it reported. Shared by the tests of
// the modules whose facades scripts reach in both languages.

#include "Core/Reflection/TypeRegistry.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace languagetest
{
    // What a context reported, one "line: message" each.
    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            lines.push_back(std::to_string(diagnostic.line) + ": " + std::string(diagnostic.message.Data(), diagnostic.message.Size()));
        }
        bool Has(const char* text) const
        {
            for (const std::string& line : lines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }
        std::string First(const char* none = "") const { return lines.empty() ? std::string(none) : lines[0]; }
        std::vector<std::string> lines;
    };

    // One language's backend and a source written in it.
    struct Language
    {
        const char* what;
        core::Ref<script::ScriptBackend> (*make)(core::Allocator*);
        const char* name;
        const char* source;
    };

    // The backend and the context a source was loaded into.
    struct Loaded
    {
        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
    };

    // Makes `language`'s backend, hands it every registered type, makes a context (given to
    // `prepare` before anything is loaded) reporting into `messages`, and loads the source.
    inline void Load(const Language& language, Messages& messages, Loaded& loaded,
                     const std::function<void(script::ScriptContext&)>& prepare = {})
    {
        loaded.backend = language.make(core::DefaultAllocator());
        ASSERT_TRUE(loaded.backend) << language.what;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            loaded.backend->AddType(type);
        loaded.context = loaded.backend->CreateContext();
        ASSERT_TRUE(loaded.context) << language.what;
        if (prepare)
            prepare(*loaded.context);
        loaded.context->SetDiagnosticSink(&messages);
        ASSERT_EQ(loaded.context->LoadSource(language.source, language.name, {}), core::ErrorCode::Ok)
            << language.what << ": " << messages.First();
    }
} // namespace languagetest
