// AngelScript floats converted to integers, against every type the player's modules register: a
// behaviour's own members and an engine integer alike load with the library's warning (the
// engine's integer takes what int(x) makes of the double, as any integer it is given).

#include "Player/Modules.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script/ScriptBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            lines.push_back(std::string(diagnostic.message.Data(), diagnostic.message.Size()));
            errors += diagnostic.severity == script::ScriptDiagnostic::kLoadError ? 1 : 0;
        }
        std::string Last() const { return lines.empty() ? std::string() : lines.back(); }
        std::vector<std::string> lines;
        usize errors = 0;
    };
} // namespace

TEST(PlayerScriptLoadRule, ABehavioursOwnMembersAndAnEngineIntegerLoadWithTheLibrarysWarning)
{
    rtti::core::EnsureTypesRegistered();
    for (const scene::SceneModule* module : player::LinkedModules())
    {
        if (module->registerTypes != nullptr)
            module->registerTypes();
        if (module->registerModule != nullptr)
            module->registerModule();
    }
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    auto load = [&](const std::string& source, Messages& messages) {
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        context->SetDiagnosticSink(&messages);
        return context->LoadSource(core::StringView(source.data(), source.size()), "Layout.as", {});
    };
    // Members named as engine properties are, each taking f * 2: the library's warnings only.
    Messages own;
    EXPECT_EQ(load("class Layout\n{\n    int index; int rows; int layer; int priority; int order; int mode;\n"
                   "    void place(float f)\n    {\n        index = f * 2;\n        rows = f * 2;\n        layer = f * 2;\n"
                   "        priority = f * 2;\n        order = f * 2;\n        mode = f * 2;\n    }\n}\n",
                   own),
              core::ErrorCode::Ok)
        << own.Last();
    EXPECT_EQ(own.lines.size(), 6u);
    EXPECT_EQ(own.errors, 0u) << own.Last();
    // A light's type (an engine integer) given a double, behind a comment: the library's warning.
    Messages engine;
    EXPECT_EQ(load("void aim(Entity lamp, double d)\n{\n    LightComponent::of(lamp).type = /*;*/ d;\n}\n", engine),
              core::ErrorCode::Ok)
        << engine.Last();
    EXPECT_EQ(engine.lines.size(), 1u);
    EXPECT_EQ(engine.errors, 0u) << engine.Last();
}
