// The render module's script surface as an AngelScript script reaches it once the player's modules
// have registered: a mesh's material slot, a debug line, a light's type and the quality levels.

#include "Player/Modules.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderScript.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Debug/DebugDrawList.h"
#include "Scene/Scene.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "ScriptFacades/Facades.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Copies each message as it is reported, so the assertions can print the first one later;
    // First gives empty text when there was none.
    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            lines.push_back(std::string(diagnostic.message.Data(), diagnostic.message.Size()));
        }
        std::string First() const { return lines.empty() ? std::string() : lines[0]; }
        std::vector<std::string> lines;
    };

    // The return value names the step that failed: 1 for the material, 3 for the light type read
    // back, 2 for the quality levels. The second write to the light's type uses a plain integer,
    // and its effect is checked from C++ after the call.
    constexpr const char* kSmoke = "int smoke(Entity mesh, Entity lamp)\n"
                                   "{\n"
                                   "    Scene s = mesh.scene;\n"
                                   "    if (!s.render.setMaterial(mesh, Guid(), 2)) return 1;\n"
                                   "    s.debugDraw.line(0, 0, 0, 1, 2, 3, 1, 0, 0);\n"
                                   "    LightComponent::of(lamp).type = LightType::Directional;\n"
                                   "    if (LightComponent::of(lamp).type != LightType::Directional) return 3;\n"
                                   "    LightComponent::of(lamp).type = 2;\n"
                                   "    array<string>@ levels = RenderQuality::levels();\n"
                                   "    if (levels.length() != 2 || levels[1] != \"High\") return 2;\n"
                                   "    return 0;\n"
                                   "}\n";
} // namespace

TEST(RenderScript, AnAngelScriptScriptReachesMeshesLightsDebugLinesAndQualityLevels)
{
    rtti::core::EnsureTypesRegistered();
    // Either hook may be null, and a module's types are registered before the module itself. This
    // loop has to come before the backend is handed the registry's types below, or the script
    // would not know the modules' types.
    for (const scene::SceneModule* module : player::LinkedModules())
    {
        if (module->registerTypes != nullptr)
            module->registerTypes();
        if (module->registerModule != nullptr)
            module->registerModule();
    }

    scene::Scene owner(core::DefaultAllocator(), "Main");
    render::RenderModule::AddSceneSystems(&owner);
    scene::EntityHandle mesh = owner.CreateEntity("Mesh");
    scene::EntityHandle camera = owner.CreateEntity("Camera");
    scene::EntityHandle lamp = owner.CreateEntity("Light");
    owner.GetSystem<render::MeshStorage>()->Add(mesh);
    owner.GetSystem<render::CameraStorage>()->Add(camera);
    owner.GetSystem<render::LightStorage>()->Add(lamp);

    render::RenderSubsystem subsystem(core::DefaultAllocator(), nullptr, 1, nullptr);
    render::RenderQualityLevels levels;
    // The script expects exactly these two, in this order: levels[1] must be "High".
    for (const char* label : {"Low", "High"})
        levels.entries.EmplaceBack().settings.label = core::WideString(label);
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    // A script context answers the services of the code it runs, as the player's run does.
    context->SetServiceResolver([&](u64 id) -> void* {
        // Services are found by type id, and any other id is answered with null. The lambda holds
        // references to the two locals; both are declared before the context, so they are
        // destroyed after this function's reference to it.
        if (id == core::TypeInfoOf<render::RenderSubsystem>()->id)
            return &subsystem;
        if (id == core::TypeInfoOf<render::RenderQualityLevels>()->id)
            return &levels;
        return nullptr;
    });
    Messages messages;
    context->SetDiagnosticSink(&messages);
    ASSERT_EQ(context->LoadSource(core::StringView(kSmoke), "RenderSmoke.as", {}), core::ErrorCode::Ok) << messages.First();

    // Each handle is paired with its scene, which is how the script gets from mesh.scene to the
    // render and debug draw calls. The order is that of smoke's parameters.
    core::Variant arguments[] = {core::Variant(script::MakeEntity(&owner, mesh)), core::Variant(script::MakeEntity(&owner, lamp))};
    core::Result<core::Variant> result = context->CallFunction("smoke", core::Span<core::Variant>(arguments, 2));
    // A call that fails to run stops the test here; a script that ran but found something wrong
    // shows up as a nonzero value below.
    ASSERT_TRUE(result) << messages.First();
    EXPECT_EQ(result.Value().Get<i32>(), 0);

    // The script set slot 2 on a mesh given no materials here, so the list has grown to hold slots
    // 0 to 2.
    EXPECT_EQ(owner.GetSystem<render::MeshStorage>()->Get(mesh)->materials.Size(), 3u);
    // The last write in the script was the integer 2, which replaced Directional.
    EXPECT_EQ(owner.GetSystem<render::LightStorage>()->Get(lamp)->type, render::LightType::Spot);
    const render::DebugDrawList* list = subsystem.DebugDrawFor(&owner);
    ASSERT_NE(list, nullptr);
    // One line is stored as two entries, one for each end. The second is the end point (1, 2, 3),
    // hence the z of 3 below.
    ASSERT_EQ(list->Lines().Size(), 2u);
    EXPECT_EQ(list->Lines()[1].position.z, 3.0f);
    // A run that returned 0 must also have reported nothing.
    EXPECT_TRUE(messages.lines.empty()) << messages.First();
}
