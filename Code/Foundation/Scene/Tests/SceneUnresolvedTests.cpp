// Records of component types and systems this build lacks: kept on load, written back in their
// own encoding, and re-parsed when an extension supplies what was missing.
#include "SceneDocumentTestSupport.h"

#include "ResourceTestSupport.h"

#include "Scene/SceneExtensionRegistry.h"

#include <gtest/gtest.h>

using namespace scenetest;
using scene::EntityHandle;
using scene::Scene;

namespace
{
    const char* const kKeptLine = "Warning Scene: component type 'test.Unknown' has no manager in this build - records "
                                  "kept unresolved (preserved on save)";

    // A second settings system, under the name the fixture's unresolved settings use.
    class MissingSettings final : public scene::SceneSystem
    {
    public:
        const core::TypeInfo* SettingsType() override { return core::TypeInfoOf<TestSettings>(); }
        core::StringView ModuleName() override { return "test.Missing"; }
        void SerializeSettings(core::Serializer& serializer) override
        {
            serializer.Field("gravity", settings.gravity);
            serializer.Field("quality", settings.quality);
        }
        TestSettings settings;
    };

    // Routes the extension registry to one scene, with the scene subsystem's after-attach step.
    struct OneSceneHost
    {
        explicit OneSceneHost(Scene* scene)
        {
            current = scene;
            auto& registry = scene::SceneExtensionRegistry::Instance();
            registry.SetHost([](void*, scene::SceneAction action, void* context) { action(context, current); }, nullptr);
            registry.SetAfterAttach([](void*, Scene* target) { target->ResolveUnresolved(); }, nullptr);
        }
        ~OneSceneHost()
        {
            auto& registry = scene::SceneExtensionRegistry::Instance();
            registry.SetHost(nullptr, nullptr);
            registry.SetAfterAttach(nullptr, nullptr);
        }
        static inline Scene* current = nullptr;
    };

    void AddUnknownStorage()
    {
        scene::SceneExtensionEntry entry;
        entry.name = "test.Unknown";
        entry.attach = [](Scene* scene) { scene->CreateSystem<StorageUnknown>(); };
        entry.key = core::TypeInfoOf<StorageUnknown>()->id;
        scene::SceneExtensionRegistry::Instance().Add(entry);
    }

    std::vector<std::string> UnknownLabels(Scene& scene)
    {
        std::vector<std::string> labels;
        StorageUnknown* storage = scene.GetSystem<StorageUnknown>();
        for (EntityHandle e : storage->Components())
            labels.push_back(Str(scene.GetName(e)) + "=" + Str(storage->Get(e)->label.View()));
        return labels;
    }
} // namespace

TEST(SceneUnresolved, TextRecordsLoadWithOneWarningAndDropFromBinaryWithACount)
{
    resourcetest::LogCapture log;
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count(kKeptLine), 1);
    EXPECT_EQ(log.Count("Warning Scene: settings of system 'test.Missing' kept unresolved (no such system in this "
                        "build; preserved on save)"),
              1);
    EXPECT_EQ(scene->UnresolvedComponents().Size(), 3u);
    EXPECT_EQ(SaveText(*scene), ReadData("scene_unresolved.xml"));

    log.Clear();
    std::string binary = SaveBinary(*scene);
    EXPECT_EQ(log.Count("Warning Scene: dropping 3 unresolved component record(s) captured in the other encoding "
                        "(their plugin was not loaded; load it and re-save to convert)"),
              1);
    EXPECT_EQ(log.Count("Warning Scene: dropping 1 unresolved settings record(s) captured in the other encoding "
                        "(their plugin was not loaded)"),
              1);
    auto reloaded = EquippedScene();
    ASSERT_EQ(Load(*reloaded, binary), core::ErrorCode::Ok);
    EXPECT_TRUE(reloaded->UnresolvedComponents().IsEmpty());
}

TEST(SceneUnresolved, AnExtensionResolvesTextRecordsTheLaterStoredFirst)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    OneSceneHost host(scene.get());
    AddUnknownStorage();
    EXPECT_EQ(UnknownLabels(*scene), (std::vector<std::string>{"Child=third", "Other=second", "Root=first"}));
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    EXPECT_EQ(scene->GetSystem<StorageUnknown>()->Get(scene->FindByGuid(Id(3)))->flags, 2u);
    scene::SceneExtensionRegistry::Instance().Remove(core::TypeInfoOf<StorageUnknown>()->id);
}

TEST(SceneUnresolved, BinaryRecordsResolveThroughTheBlobAndMissingOwnersVanish)
{
    auto scene = EquippedScene();
    resourcetest::LogCapture log;
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.bin")), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count(kKeptLine), 1);
    ASSERT_EQ(scene->UnresolvedComponents().Size(), 2u);
    EXPECT_FALSE(scene->UnresolvedComponents()[0].isText);
    // Written back unchanged in binary.
    EXPECT_EQ(SaveBinary(*scene), ReadData("scene_unresolved.bin"));
    scene->DestroyEntity(scene->FindByGuid(Id(1)));
    log.Clear();
    scene->CreateSystem<StorageUnknown>();
    scene->ResolveUnresolved();
    EXPECT_EQ(UnknownLabels(*scene), (std::vector<std::string>{"Child=two"}));
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SceneUnresolved, MalformedTextRecordWarnsAndIsConsumed)
{
    auto scene = EquippedScene();
    scene->CreateEntity(Id(1), "Owner");
    scene::UnresolvedComponentRecord record;
    record.owner = Id(1);
    record.type = core::WideString("test.Unknown");
    const char text[] = "<object name=\"data\"><u32 name=\"flags\">1</object>";
    for (const char* c = text; *c != '\0'; ++c)
        record.data.PushBack(static_cast<u8>(*c));
    record.isText = true;
    scene->AddUnresolvedComponent(std::move(record));
    resourcetest::LogCapture log;
    scene->CreateSystem<StorageUnknown>();
    scene->ResolveUnresolved();
    EXPECT_EQ(log.Count("Warning Scene: unresolved component of type 'test.Unknown' failed to re-parse"), 1);
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    EXPECT_EQ(scene->GetSystem<StorageUnknown>()->Count(), 0u);
}

TEST(SceneUnresolved, SettingsResolveOneRecordPerCall)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    scene::UnresolvedSettingsRecord copy;
    copy.system = core::WideString("test.Missing");
    copy.data = scene->UnresolvedSettings()[0].data;
    copy.isText = true;
    // The second one stored is a copy with other values.
    std::string second(reinterpret_cast<const char*>(copy.data.Data()), copy.data.Size());
    second.replace(second.find(">4</u32>"), 8, ">9</u32>");
    copy.data.Clear();
    for (char c : second)
        copy.data.PushBack(static_cast<u8>(c));
    scene->AddUnresolvedSettings(std::move(copy));
    MissingSettings* missing = scene->CreateSystem<MissingSettings>();
    scene->ResolveUnresolved();
    EXPECT_EQ(missing->settings.quality, 4u);
    EXPECT_EQ(missing->settings.gravity, 4.0f);
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    scene->ResolveUnresolved();
    EXPECT_EQ(missing->settings.quality, 9u);
    EXPECT_TRUE(scene->UnresolvedSettings().IsEmpty());
}

TEST(SceneUnresolved, TakeMovesRecordsOutInReverseAndKeepsTheRestInOrder)
{
    Scene scene(core::DefaultAllocator(), "take");
    const char* types[] = {"a", "b", "a", "c", "a"};
    for (u64 i = 0; i < 5; ++i)
    {
        scene::UnresolvedComponentRecord record;
        record.owner = Id(i + 1);
        record.type = core::WideString(types[i]);
        scene.AddUnresolvedComponent(std::move(record));
    }
    core::Array<scene::UnresolvedComponentRecord> taken;
    scene.TakeUnresolvedComponents("a", taken);
    ASSERT_EQ(taken.Size(), 3u);
    EXPECT_EQ(taken[0].owner, Id(5));
    EXPECT_EQ(taken[2].owner, Id(1));
    ASSERT_EQ(scene.UnresolvedComponents().Size(), 2u);
    EXPECT_EQ(Str(scene.UnresolvedComponents()[0].type.View()), "b");
    EXPECT_EQ(Str(scene.UnresolvedComponents()[1].type.View()), "c");
    scene::UnresolvedSettingsRecord out;
    EXPECT_FALSE(scene.TakeUnresolvedSettings("none", out));
}
