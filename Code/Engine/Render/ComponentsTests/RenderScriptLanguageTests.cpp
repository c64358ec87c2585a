// The render facade's script bounds as each language meets them: a material override and a debug
// label at their bounds are kept, one byte past is refused with the cap's message and stores
// nothing.

#include "Core/Reflection/CoreTypes.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderScript.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Debug/DebugDrawList.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptLanguageTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // The script texts below carry these bounds as literal numbers, which a constant cannot reach
    // inside a string. If either bound changes, the build stops here until the lengths 1024, 1025,
    // 4096 and 4097 in both languages are changed with it.
    static_assert(render::kScriptMaterialNameBytes == 1024 && render::kScriptDebugLabelBytes == 4096,
                  "the scripts below spell the bounds out");

    // Each script: an override name and a label at their bounds (kept), then the override name a
    // byte longer (refused, which ends the call), in `material`; the label a byte longer in `label`.
    constexpr const char* kLuau = "function material(mesh)\n"
                                  "    local s = mesh.scene\n"
                                  "    s.render:setMaterialFloat(mesh, 0, string.rep('n', 1024), 1.0)\n"
                                  "    s.debugDraw:text(1, 2, 3, string.rep('l', 4096), 1, 1, 1)\n"
                                  "    s.render:setMaterialFloat(mesh, 0, string.rep('n', 1025), 1.0)\n"
                                  "end\n"
                                  "function label(mesh)\n"
                                  "    mesh.scene.debugDraw:text(1, 2, 3, string.rep('l', 4097), 1, 1, 1)\n"
                                  "end\n";
    // Repeat stands in for Luau's string.rep. It appends c n times, so with a one-byte c the
    // result is exactly n bytes long and both languages present the same lengths.
    constexpr const char* kAngelScript = "string Repeat(const string &in c, int n)\n"
                                         "{\n"
                                         "    string text = \"\";\n"
                                         "    for (int i = 0; i < n; ++i) text += c;\n"
                                         "    return text;\n"
                                         "}\n"
                                         "void material(Entity mesh)\n"
                                         "{\n"
                                         "    Scene s = mesh.scene;\n"
                                         "    s.render.setMaterialFloat(mesh, 0, Repeat(\"n\", 1024), 1.0f);\n"
                                         "    s.debugDraw.text(1, 2, 3, Repeat(\"l\", 4096), 1, 1, 1);\n"
                                         "    s.render.setMaterialFloat(mesh, 0, Repeat(\"n\", 1025), 1.0f);\n"
                                         "}\n"
                                         "void label(Entity mesh)\n"
                                         "{\n"
                                         "    mesh.scene.debugDraw.text(1, 2, 3, Repeat(\"l\", 4097), 1, 1, 1);\n"
                                         "}\n";
} // namespace

TEST(RenderScriptLanguages, BothLanguagesReadTheRefusalsAndNothingIsStored)
{
    // The name in each row is appended to the checks as c.what, which tells a failure in one
    // language from a failure in the other.
    const languagetest::Language cases[] = {
        {"Luau", &script::CreateLuauBackend, "Bounds.luau", kLuau},
        {"AngelScript", &script::CreateAngelScriptBackend, "Bounds.as", kAngelScript},
    };
    for (const languagetest::Language& c : cases)
    {
        // Both registrations come before the scene gets its render systems. They run again on the
        // second pass, so they have to tolerate being repeated.
        rtti::core::EnsureTypesRegistered();
        render::RegisterRenderModule();
        scene::Scene owner(core::DefaultAllocator(), "Main");
        render::RenderModule::AddSceneSystems(&owner);
        const scene::EntityHandle mesh = owner.CreateEntity("Mesh");
        // The override is stored in the entity's mesh component, so that component must exist
        // before the script runs. It is read back at the end.
        owner.GetSystem<render::MeshStorage>()->Add(mesh);
        // Declared before the loaded script, so it is destroyed after it: the service resolver
        // hands out this object's address for as long as the context exists.
        render::RenderSubsystem subsystem(core::DefaultAllocator(), nullptr, 1, nullptr);

        languagetest::Messages messages;
        languagetest::Loaded loaded;
        // A fatal failure inside Load would only return from Load. The wrapper ends the test too,
        // before the context is used.
        ASSERT_NO_FATAL_FAILURE(languagetest::Load(c, messages, loaded, [&](script::ScriptContext& context) {
            // Services are looked up by reflected type id. The render subsystem is the single one
            // provided here, and any other id gets null.
            context.SetServiceResolver([&](u64 id) -> void* {
                return id == core::TypeInfoOf<render::RenderSubsystem>()->id ? &subsystem : nullptr;
            });
        }));
        const core::Ref<script::ScriptContext>& context = loaded.context;

        core::Variant entity(script::MakeEntity(&owner, mesh));
        // No value means the call failed. Its first two statements had already run by then, and
        // what they stored stays, which the storage checks below count on.
        EXPECT_FALSE(context->CallFunction("material", core::Span<core::Variant>(&entity, 1)).HasValue()) << c.what;
        EXPECT_TRUE(messages.Has("'setMaterialFloat' refused: it is over its cap")) << c.what;
        // The oversized label has a function of its own because the refused override ends the
        // other one, so a statement placed after it would not run.
        EXPECT_FALSE(context->CallFunction("label", core::Span<core::Variant>(&entity, 1)).HasValue()) << c.what;
        EXPECT_TRUE(messages.Has("'text' refused: it is over its cap")) << c.what;

        const render::MeshComponent* component = owner.GetSystem<render::MeshStorage>()->Get(mesh);
        // Both calls name slot 0 but differ in the parameter name. One entry with a 1024-byte name
        // shows that the longer name neither added an entry nor replaced the first.
        ASSERT_EQ(component->overrides.Size(), 1u) << c.what;
        EXPECT_EQ(component->overrides[0].name.Size(), render::kScriptMaterialNameBytes) << c.what;
        const render::DebugDrawList* list = subsystem.DebugDrawFor(&owner);
        ASSERT_NE(list, nullptr) << c.what;
        EXPECT_EQ(list->Labels().Size(), 1u) << c.what;
        // This is the text of the list's labels taken together, so exactly 4096 bytes means that
        // the refused label left no part of itself behind.
        EXPECT_EQ(list->TextBytes().Size(), render::kScriptDebugLabelBytes) << c.what;
    }
}

// Unlike an oversized name or label, a line that no longer fits is dropped without failing the
// call.
TEST(RenderScriptLanguages, BothLanguagesDrawNoLinePastTheFramesVertexBound)
{
    // The scripts' share stands one line below the bound: of the script's two lines the first is
    // drawn, the second is not, and neither fails the script's call.
    const languagetest::Language cases[] = {
        {"Luau", &script::CreateLuauBackend, "Lines.luau",
         "function lines(mesh)\n"
         "    local d = mesh.scene.debugDraw\n"
         "    d:line(0, 0, 0, 1, 1, 1, 1, 0, 0)\n"
         "    d:line(0, 0, 0, 2, 2, 2, 1, 0, 0)\n"
         "end\n"},
        {"AngelScript", &script::CreateAngelScriptBackend, "Lines.as",
         "void lines(Entity mesh)\n"
         "{\n"
         "    mesh.scene.debugDraw.line(0, 0, 0, 1, 1, 1, 1, 0, 0);\n"
         "    mesh.scene.debugDraw.line(0, 0, 0, 2, 2, 2, 1, 0, 0);\n"
         "}\n"},
    };
    for (const languagetest::Language& c : cases)
    {
        rtti::core::EnsureTypesRegistered();
        render::RegisterRenderModule();
        scene::Scene owner(core::DefaultAllocator(), "Main");
        render::RenderModule::AddSceneSystems(&owner);
        const scene::EntityHandle mesh = owner.CreateEntity("Mesh");
        render::RenderSubsystem subsystem(core::DefaultAllocator(), nullptr, 1, nullptr);
        // Fetched before the script runs so that its counter can be preset. The script's lines
        // must then arrive in this same list.
        render::DebugDrawList* list = subsystem.DebugDrawFor(&owner);
        ASSERT_NE(list, nullptr) << c.what;
        // A line costs two vertices. Starting at the bound minus 2, the first line brings the
        // count exactly to the bound, and the second would end 2 past it.
        list->ScriptShare().vertices = render::kScriptDebugVertices - 2;

        languagetest::Messages messages;
        languagetest::Loaded loaded;
        ASSERT_NO_FATAL_FAILURE(languagetest::Load(c, messages, loaded, [&](script::ScriptContext& context) {
            context.SetServiceResolver([&](u64 id) -> void* {
                return id == core::TypeInfoOf<render::RenderSubsystem>()->id ? &subsystem : nullptr;
            });
        }));
        const core::Ref<script::ScriptContext>& context = loaded.context;
        core::Variant entity(script::MakeEntity(&owner, mesh));
        EXPECT_TRUE(context->CallFunction("lines", core::Span<core::Variant>(&entity, 1)).HasValue()) << c.what;
        // Lines() holds vertices, so a size of 2 is one line with its two end points.
        ASSERT_EQ(list->Lines().Size(), 2u) << c.what;
        // Element 1 is the end point of the line that was kept: x is 1 for the script's first line
        // and would be 2 for its second.
        EXPECT_EQ(list->Lines()[1].position.x, 1.0f) << c.what << ": the first line is the one drawn";
        // The count stops at the bound, so the dropped line was not charged to the scripts' share.
        EXPECT_EQ(list->ScriptShare().vertices, render::kScriptDebugVertices) << c.what;
    }
}
