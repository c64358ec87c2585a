// The bone-name bound as each script language meets it: a name at the bound is kept, one a byte
// longer is refused with the property's cap message and the name stays.

#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Core/Reflection/CoreTypes.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptBounds.h"
#include "ScriptLanguageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    // Stops the build when the bound changes, because the script texts hold 4096 and 4097 as plain
    // digits and would otherwise test the wrong lengths.
    static_assert(script::kMaxScriptNameBytes == 4096, "the scripts below spell the bound out");

    // The order matters: the 4096-byte name must be stored first so that the 4097-byte one has a
    // full-length name to leave in place.
    constexpr const char* kLuau = "function rename(e)\n"
                                  "    BoneAttachmentComponent.of(e).bone = string.rep('b', 4096)\n"
                                  "    BoneAttachmentComponent.of(e).bone = string.rep('b', 4097)\n"
                                  "end\n";
    // The loop appends one byte 4096 times, so name sits at the bound and name + "b" is 4097
    // bytes.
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
    const languagetest::Language cases[] = {
        {"Luau", &script::CreateLuauBackend, "Bone.luau", kLuau},
        {"AngelScript", &script::CreateAngelScriptBackend, "Bone.as", kAngelScript},
    };
    for (const languagetest::Language& c : cases)
    {
        // Registration comes before Load, which hands the backend only the types registered by
        // then.
        rtti::core::EnsureTypesRegistered();
        ASSERT_TRUE(animation::RegisterAnimationComponents());
        auto owner = std::make_unique<scene::Scene>(core::DefaultAllocator(), "bones");
        animation::CreateAnimationSceneSystems(owner.get());
        const scene::EntityHandle sword = owner->CreateEntity("Sword");
        owner->GetSystem<animation::BoneAttachmentStorage>()->Add(sword).bone = core::WideString("Hand");

        // Declared before loaded and so destroyed after it, since the context is given this sink's
        // address.
        languagetest::Messages messages;
        languagetest::Loaded loaded;
        // An ASSERT inside Load returns from Load alone; this wrapper ends the test too, before a
        // null context is used.
        ASSERT_NO_FATAL_FAILURE(languagetest::Load(c, messages, loaded));
        const core::Ref<script::ScriptContext>& context = loaded.context;

        core::Variant entity(script::MakeEntity(owner.get(), sword));
        EXPECT_FALSE(context->CallFunction("rename", core::Span<core::Variant>(&entity, 1)).HasValue()) << c.what;
        EXPECT_TRUE(messages.Has("property 'bone' refused the value: it is over the property's cap"))
            << c.what << ": " << messages.First("no message");
        // "Hand" has 4 characters, so 4096 shows that the first write was taken, and not 4097 that
        // the second was refused.
        EXPECT_EQ(owner->GetSystem<animation::BoneAttachmentStorage>()->Get(sword)->bone.Size(), script::kMaxScriptNameBytes) << c.what;
    }
}
