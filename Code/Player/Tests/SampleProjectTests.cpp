// The sample project Samples/Demo is made by our own writers: each test writes one part again
// into a temporary folder and compares it byte for byte with the checked-in file.
// PLAYER_UPDATE_SAMPLE=1 writes the checked-in files instead.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Math/Guid.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Input/InputMap.h"
#include "InputRecords.h"
#include "Player/PlayerPaths.h"
#include "Project/ProjectSettings.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/PrefabState.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
    // The sample's fixed ids.
    constexpr core::Guid kSceneId{0x5a3c1d2e4f604a71ull, 0x8b9c0d1e2f304152ull};
    constexpr core::Guid kPrefabId{0x6b4d2e3f50714b82ull, 0x9cad1e2f30415263ull};
    constexpr core::Guid kInputMapId{0x7c5e3f4061824c93ull, 0xadbe2f3041526374ull};

    core::Guid EntityId(u64 n)
    {
        return core::Guid(0x1000000000004000ull + (n << 16), 0x8000000000000000ull + n);
    }

    std::string SampleDir()
    {
        return std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo";
    }

    bool Updating()
    {
        const char* value = std::getenv("PLAYER_UPDATE_SAMPLE");
        return value != nullptr && std::string(value) == "1";
    }

    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string ProjectText()
    {
        project::ProjectSettings settings;
        settings.name = core::WideString("Demo");
        settings.engineVersion = core::WideString("0.1.0");
        settings.defaultSceneId = kSceneId;
        settings.defaultScene = core::WideString("Scenes/Main");
        settings.defaultInputMapId = kInputMapId;
        settings.windowWidth = 640;
        settings.windowHeight = 360;
        core::WideString text = project::WriteProjectSettings(settings);
        return std::string(text.CStr(), text.Size());
    }

    input::InputMapResource InputMap()
    {
        input::InputMapResource map;
        input::InputActionSet set;
        set.name = core::WideString("Gameplay");
        auto action = [](const char* name, u8 kind, u32 key) {
            input::InputAction a;
            a.name = core::WideString(name);
            a.kind = kind;
            input::InputBinding binding;
            binding.source = static_cast<u8>(input::InputBindingSource::Key);
            binding.code = key;
            a.bindings.PushBack(binding);
            return a;
        };
        // Key numbers of the shell: letters A-Z are 1-26, Space is 65.
        set.actions.PushBack(action("Jump", 0, 65));
        input::InputAction move = action("MoveX", 1, 0);
        move.bindings[0].source = static_cast<u8>(input::InputBindingSource::KeyComposite);
        move.bindings[0].negX = 1;  // A
        move.bindings[0].posX = 4;  // D
        set.actions.PushBack(std::move(move));
        map.Sets().PushBack(std::move(set));
        return map;
    }

    // The startup scene: a named hierarchy with the player's camera and two instances of the
    // crate prefab.
    void BuildScene(scene::Scene& scene)
    {
        render::RenderModule::AddSceneSystems(&scene);
        scene::EntityHandle world = scene.CreateEntity(EntityId(1), "World");
        scene::EntityHandle ground = scene.CreateEntity(EntityId(2), "Ground");
        scene::EntityHandle light = scene.CreateEntity(EntityId(3), "Light");
        scene::EntityHandle crates = scene.CreateEntity(EntityId(4), "Crates");
        scene::EntityHandle player = scene.CreateEntity(EntityId(5), "Player");
        scene::EntityHandle camera = scene.CreateEntity(EntityId(6), "Camera");
        scene.SetParent(ground, world);
        scene.SetParent(light, world);
        scene.SetParent(crates, world);
        scene.SetParent(camera, player);
        scene.SetLocalPosition(light, core::Float3{0.0f, 10.0f, 0.0f});
        scene.SetLocalPosition(player, core::Float3{0.0f, 1.0f, -5.0f});
        scene.SetLocalPosition(camera, core::Float3{0.0f, 1.5f, 0.0f});
        static_cast<render::CameraStorage*>(scene.FindStorage(core::TypeInfoOf<render::CameraComponent>()))->Add(camera);
        for (u64 i = 0; i < 2; ++i)
        {
            core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
            record->prefab = kPrefabId;
            record->parent = EntityId(4);
            record->transform.position = core::Float3{i == 0 ? -2.0f : 2.0f, 0.5f, 0.0f};
            record->rootLive = EntityId(10 + i);
            scene.AddPrefabInstanceRecord(std::move(record));
        }
    }

    void BuildPrefab(scene::Scene& scene, scene::EntityHandle& root)
    {
        root = scene.CreateEntity(EntityId(20), "Crate");
        scene::EntityHandle lid = scene.CreateEntity(EntityId(21), "Lid");
        scene.SetParent(lid, root);
        scene.SetLocalPosition(lid, core::Float3{0.0f, 0.5f, 0.0f});
    }

    std::string SceneSidecar()
    {
        scene::Scene scene(core::DefaultAllocator(), "Main");
        BuildScene(scene);
        core::MemoryStream stream;
        EXPECT_EQ(scene::SaveSceneDocument(scene, stream, true), core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    std::string PrefabSidecar()
    {
        scene::Scene scene(core::DefaultAllocator(), "Crate");
        scene::EntityHandle root;
        BuildPrefab(scene, root);
        core::MemoryStream stream;
        core::ErrorCode result = core::ErrorCode::Ok;
        scene::SaveSubtreeDocument(result, scene, root, stream, true);
        EXPECT_EQ(result, core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // Writes the content assets into root/Content through a catalog, as the editor would.
    void WriteContent(const std::string& root)
    {
        std::string content = root + "/Content";
        core::CreateParentDirectories((content + "/Scenes/x").c_str());
        core::CreateParentDirectories((content + "/Prefabs/x").c_str());
        core::CreateParentDirectories((content + "/Input/x").c_str());
        core::DirectoryFileSystem fs(content.c_str());
        core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetFolder& top = catalog.Root();
        scene::RegisterPrefabTypes();

        scene::SceneDocument sceneDocument;
        sceneDocument.name = core::WideString("Main");
        core::AssetEntry* sceneEntry =
            top.GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(kSceneId, "Main", *core::TypeInfoOf<scene::SceneDocument>());
        ASSERT_NE(sceneEntry, nullptr);
        ASSERT_EQ(sceneEntry->WriteDocument(sceneDocument), core::ErrorCode::Ok);
        std::string sceneBytes = SceneSidecar();
        ASSERT_EQ(sceneEntry->WriteSidecar("scene",
                                           core::Span<const u8>(reinterpret_cast<const u8*>(sceneBytes.data()), sceneBytes.size()),
                                           true),
                  core::ErrorCode::Ok);

        scene::PrefabDocument prefabDocument;
        prefabDocument.name = core::WideString("Crate");
        core::AssetEntry* prefabEntry = top.GetOrCreateSubfolder("Prefabs")->CreateAssetWithGuid(
            kPrefabId, "Crate", *core::TypeInfoOf<scene::PrefabDocument>());
        ASSERT_NE(prefabEntry, nullptr);
        ASSERT_EQ(prefabEntry->WriteDocument(prefabDocument), core::ErrorCode::Ok);
        std::string prefabBytes = PrefabSidecar();
        ASSERT_EQ(prefabEntry->WriteSidecar(
                      "scene", core::Span<const u8>(reinterpret_cast<const u8*>(prefabBytes.data()), prefabBytes.size()),
                      true),
                  core::ErrorCode::Ok);

        input::InputMapResource map = InputMap();
        core::AssetEntry* mapEntry = top.GetOrCreateSubfolder("Input")->CreateAssetWithGuid(
            kInputMapId, "Default", *core::TypeInfoOf<input::InputMapResource>());
        ASSERT_NE(mapEntry, nullptr);
        ASSERT_EQ(mapEntry->WriteDocument(map), core::ErrorCode::Ok);
    }

    // The cooked input map: a binary envelope in root/Cooked, which the player loads first.
    void WriteCooked(const std::string& root)
    {
        std::string cooked = root + "/Cooked";
        core::CreateParentDirectories((cooked + "/Input/x").c_str());
        core::DirectoryFileSystem fs(cooked.c_str());
        core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        input::InputMapResource map = InputMap();
        core::AssetEntry* mapEntry = catalog.Root().GetOrCreateSubfolder("Input")->CreateAssetWithGuid(
            kInputMapId, "Default", *core::TypeInfoOf<input::InputMapResource>());
        ASSERT_NE(mapEntry, nullptr);
        ASSERT_EQ(mapEntry->WriteDocument(map), core::ErrorCode::Ok);
    }

    void WriteProjectFile(const std::string& root)
    {
        std::ofstream out(root + "/Project.xml", std::ios::binary);
        out << ProjectText();
    }

    // Every file of the sample, relative to its folder.
    const char* const kSampleFiles[] = {
        "Project.xml",
        "Content/Scenes/Main.xasset",
        "Content/Scenes/Main.scene.data",
        "Content/Prefabs/Crate.xasset",
        "Content/Prefabs/Crate.scene.data",
        "Content/Input/Default.xasset",
        "Cooked/Input/Default.rasset",
    };

    class SampleProject : public ::testing::TestWithParam<const char*>
    {
    };

    TEST_P(SampleProject, FileIsWhatOurWritersMake)
    {
        if (Updating())
        {
            WriteProjectFile(SampleDir());
            WriteContent(SampleDir());
            WriteCooked(SampleDir());
        }
        coretest::TempFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        WriteProjectFile(folder.Path());
        WriteContent(folder.Path());
        WriteCooked(folder.Path());
        std::string expected = ReadAll(SampleDir() + "/" + GetParam());
        ASSERT_FALSE(expected.empty()) << GetParam() << " is missing (PLAYER_UPDATE_SAMPLE=1 writes it)";
        EXPECT_EQ(ReadAll(folder / GetParam()), expected) << GetParam();
    }

    INSTANTIATE_TEST_SUITE_P(Files, SampleProject, ::testing::ValuesIn(kSampleFiles));

    TEST(SampleProject, ProjectFileReadsAsTheDemo)
    {
        core::DirectoryFileSystem fs(SampleDir().c_str());
        project::ProjectSettings settings;
        ASSERT_EQ(player::ReadProjectSettingsFile(fs, settings, "Project.xml"), core::ErrorCode::Ok);
        EXPECT_EQ(settings.name.View(), core::StringView("Demo"));
        EXPECT_EQ(settings.defaultSceneId, kSceneId);
        EXPECT_EQ(settings.defaultInputMapId, kInputMapId);
    }

    TEST(SampleProject, SceneSidecarReadsBackWithItsHierarchyCameraAndBothInstances)
    {
        core::FileStream stream((SampleDir() + "/Content/Scenes/Main.scene.data").c_str(), core::FileMode::Read);
        ASSERT_TRUE(stream.IsOpen());
        scene::Scene scene(core::DefaultAllocator(), "Read");
        render::RenderModule::AddSceneSystems(&scene);
        ASSERT_EQ(scene::ReadSceneDocument(stream, scene), core::ErrorCode::Ok);
        EXPECT_TRUE(scene.IsAlive(scene.FindByPath("World/Crates")));
        scene::EntityHandle camera = scene.FindByPath("Player/Camera");
        EXPECT_TRUE(scene.IsAlive(camera));
        scene::ComponentStorage<void>* cameras = scene.FindStorage(core::TypeInfoOf<render::CameraComponent>());
        ASSERT_NE(cameras, nullptr);
        EXPECT_EQ(cameras->Count(), 1u);
        EXPECT_TRUE(cameras->Has(camera));
        // The document keeps the two instances as records; the prefabs module builds them.
        EXPECT_EQ(scene.PrefabInstanceRecordCount(), 2u);
    }

    TEST(SampleProject, JumpIsTheSpaceBarInBothStoredMaps)
    {
        // The USB usage number of the space bar, which the shell turns into its key number.
        constexpr i32 kSpaceScancode = 44;
        input::RegisterInputTypes();
        struct Stored
        {
            const char* folder;
            bool binary;
            const char* extension;
        };
        const Stored maps[] = {{"Content", false, ".xasset"}, {"Cooked", true, ".rasset"}};
        for (const Stored& stored : maps)
        {
            core::DirectoryFileSystem fs((SampleDir() + "/" + stored.folder).c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs,
                                       stored.binary ? core::SerializerFactory(&core::BinarySerializerFactory)
                                                     : core::SerializerFactory(&xml::XmlSerializerFactory),
                                       stored.extension, core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            core::Ref<core::ISerializable> document = catalog.LoadByGuid(kInputMapId);
            auto* map = dynamic_cast<input::InputMapResource*>(document.Get());
            ASSERT_NE(map, nullptr) << stored.folder;
            ASSERT_EQ(map->Sets().Size(), 1u) << stored.folder;
            const input::InputAction& jump = map->Sets()[0].actions[0];
            EXPECT_EQ(jump.name.View(), core::StringView("Jump")) << stored.folder;
            ASSERT_EQ(jump.bindings.Size(), 1u) << stored.folder;
            EXPECT_EQ(static_cast<i32>(jump.bindings[0].code), shell::detail::KeyCodeFromScancode(kSpaceScancode))
                << stored.folder;
        }
    }
} // namespace
