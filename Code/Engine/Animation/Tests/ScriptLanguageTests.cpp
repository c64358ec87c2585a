// The bone-name bound as each script language meets it: a name at the bound is kept, one a byte
// longer is refused with the property's cap message and the name stays.

#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/Scene.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptBounds.h"

#include <gtest/gtest.h>

#include <memory>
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
        }
        bool Has(const char* text) const
        {
            for (const std::string& line : lines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }
        std::vector<std::string> lines;
    };

    static_assert(script::kMaxScriptNameBytes == 4096, "the scripts below spell the bound out");

    constexpr const char* kLuau = "function rename(e)\n"
                                  "    BoneAttachmentComponent.of(e).bone = string.rep('b', 4096)\n"
                                  "    BoneAttachmentComponent.of(e).bone = string.rep('b', 4097)\n"
                                  "end\n";
    constexpr const char* kAngelScript = "void rename(Entity e)\n"
                                         "{\n"
                                         "    string name = \"\";\n"
                                         "    for (int i = 0; i < 4096; ++i) name += \"b\";\n"
                                         "    BoneAttachmentComponent::of(e).bone = name;\n"
                                         "    BoneAttachmentComponent::of(e).bone = name + \"b\";\n"
                                         "}\n";
} // namespace

TEST(AnimationScriptLanguages, BothLanguagesReadTheBoneNameRefusalAndTheNameStays)
{
    struct Case
    {
        const char* what;
        core::Ref<script::ScriptBackend> (*make)(core::Allocator*);
        const char* name;
        const char* source;
    };
    const Case cases[] = {
        {"Luau", &script::CreateLuauBackend, "Bone.luau", kLuau},
        {"AngelScript", &script::CreateAngelScriptBackend, "Bone.as", kAngelScript},
    };
    for (const Case& c : cases)
    {
        rtti::core::EnsureTypesRegistered();
        ASSERT_TRUE(animation::RegisterAnimationComponents());
        auto owner = std::make_unique<scene::Scene>(core::DefaultAllocator(), "bones");
        animation::CreateAnimationSceneSystems(owner.get());
        const scene::EntityHandle sword = owner->CreateEntity("Sword");
        owner->GetSystem<animation::BoneAttachmentStorage>()->Add(sword).bone = core::WideString("Hand");

        core::Ref<script::ScriptBackend> backend = c.make(core::DefaultAllocator());
        ASSERT_TRUE(backend) << c.what;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            backend->AddType(type);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        ASSERT_TRUE(context) << c.what;
        Messages messages;
        context->SetDiagnosticSink(&messages);
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.what << ": " << (messages.lines.empty() ? "" : messages.lines[0]);

        core::Variant entity(script::MakeEntity(owner.get(), sword));
        EXPECT_FALSE(context->CallFunction("rename", core::Span<core::Variant>(&entity, 1)).HasValue()) << c.what;
        EXPECT_TRUE(messages.Has("property 'bone' refused the value: it is over the property's cap"))
            << c.what << ": " << (messages.lines.empty() ? "no message" : messages.lines[0]);
        EXPECT_EQ(owner->GetSystem<animation::BoneAttachmentStorage>()->Get(sword)->bone.Size(), script::kMaxScriptNameBytes) << c.what;
    }
}
