// Hot reload in the development layout: files changed on disk while the player runs are folded
// into the catalogs at the framework's polling pace and rebound; a distribution never polls.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Input/InputMap.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "PlayerTestSupport.h"
#include "Project/ProjectSettings.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
    // The sample's input map and crate prefab.
    constexpr core::Guid kInputMapId{0x7c5e3f4061824c93ull, 0xadbe2f3041526374ull};
    constexpr core::Guid kPrefabId{0x6b4d2e3f50714b82ull, 0x9cad1e2f30415263ull};

    std::string ReadAll(const std::string& path)
    {
        // Binary mode keeps the line endings as they are on disk, so text that is read, edited and
        // written back differs only in the replaced part. A file that does not open gives an empty
        // string and no error; EditCratePrefab then stops because its search finds nothing.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A file written within the same clock tick as the last scan is still seen as changed.
    void MoveModificationTimeOn(const std::string& path)
    {
        // The new time is counted from the file's own time and not from the clock, so this has to
        // run after the last write to the file; a later write would set the time afresh.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    }

    // The player application on a folder (no shell, no device), with a scratch user folder.
    struct Running
    {
        explicit Running(const std::string& folder)
        {
            // The variable belongs to the whole process, so it has to be set before Start, and the
            // Running built last decides its value while two are alive.
            EXPECT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
            player::PlayerOptions options;
            options.projectPath = core::WideString(folder.c_str());
            app = core::MakeUnique<player::PlayerApp>(core::DefaultAllocator(), std::move(options));
            engine.Start(*app, nullptr, nullptr);
        }
        // The body runs before any member is destroyed, so the application still exists while the
        // engine shuts down. The members then go in reverse order: app, engine, log, home.
        ~Running() { engine.Shutdown(); }

        // Calls the application directly with a fixed step, so a test counts updates and does not
        // depend on how fast the machine runs.
        void Update() { app->Update(engine, 0.016f); }

        coretest::TempFolder home;
        playertest::LogRecorder log;
        player::Engine engine{core::DefaultAllocator()};
        core::UniquePtr<player::PlayerApp> app;
    };

    // The key number the game's first action set binds to "Jump"; 0 without one.
    u32 JumpKey(player::PlayerApp& app)
    {
        const core::Array<input::InputActionSet>& sets = app.MainGame().InputActions().Sets();
        // The checks stand in the order of the indexing below: each one makes the next index
        // valid. The lookup goes by position (set 0, action 0, binding 0) and compares no names.
        if (sets.IsEmpty() || sets[0].actions.IsEmpty() || sets[0].actions[0].bindings.IsEmpty())
            return 0;
        return sets[0].actions[0].bindings[0].code;
    }

    // The local height of the lid of a crate spawned now from the prefab.
    f32 SpawnedLidHeight(scene::Scene& scene)
    {
        scene::ScenePrefabSystem* prefabs = scene.GetSystem<scene::ScenePrefabSystem>();
        // -1 stands for a missing prefab system here and for a missing lid below. The heights the
        // tests expect, 0.5 and 0.75, are positive, so a failure cannot pass for a result.
        if (prefabs == nullptr)
            return -1.0f;
        // Each call leaves one more crate in the scene. The measured crate is the fresh one, so
        // the height follows the prefab as it is bound now and not as it was for earlier crates.
        scene::EntityHandle crate =
            prefabs->Spawn(kPrefabId, core::Float3{0.0f, 0.0f, 0.0f}, core::Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, {});
        // The search starts at the new crate, so the lids of crates spawned by earlier calls are
        // not found.
        scene::EntityHandle lid = scene.FindChildByName(crate, "Lid");
        return scene.IsAlive(lid) ? scene.GetLocalTransform(lid).position.y : -1.0f;
    }

    // Rewrites the cooked input map of the project with Jump on key 66 and a second set.
    void EditCookedInputMap(const std::string& project)
    {
        // The catalog below works through the global registries, so the input types are registered
        // before it loads the document.
        input::RegisterInputTypes();
        std::string cooked = project + "/Cooked";
        // The catalog is given the address of this object, so it is declared first and is
        // destroyed after the catalog.
        core::DirectoryFileSystem fs(cooked.c_str());
        core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::Ref<core::ISerializable> document = catalog.LoadByGuid(kInputMapId);
        // The cast gives null both for a document that did not load and for one of another type,
        // so one check covers the two. The pointer is only borrowed: document keeps the map alive
        // until the write.
        auto* map = dynamic_cast<input::InputMapResource*>(document.Get());
        // A fatal assertion leaves only this helper; the calling test records the failure and goes
        // on.
        ASSERT_NE(map, nullptr);
        // The same position that JumpKey reads, so the change shows there once the map is bound
        // again.
        map->Sets()[0].actions[0].bindings[0].code = 66;
        input::InputActionSet menu;
        menu.name = core::WideString("Menu");
        // The sample's one set becomes two, which is the count the test later expects in the log
        // line about the bound map.
        map->Sets().PushBack(std::move(menu));
        core::AssetEntry* entry = catalog.FindByGuid(kInputMapId);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(*map), core::ErrorCode::Ok);
        MoveModificationTimeOn(cooked + "/Input/Default.rasset");
    }

    // Lifts the crate's lid in the prefab's text sidecar from 0.5 to 0.75.
    void EditCratePrefab(const std::string& project)
    {
        std::string path = project + "/Content/Prefabs/Crate.scene.data";
        std::string text = ReadAll(path);
        const std::string from = "<f32 name=\"y\">0.5</f32>";
        size_t at = text.find(from);
        // Without this check a missing text would reach replace with npos, which throws
        // std::out_of_range.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "<f32 name=\"y\">0.75</f32>");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. That has to happen before the time is moved on, or the late write would
        // overwrite the moved time.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        MoveModificationTimeOn(path);
    }

    TEST(HotReload, ChangedAssetsOfTheDevelopmentLayoutAreBoundWithinOnePollingPeriod)
    {
        coretest::TempFolder folder;
        std::string project = folder / "Demo";
        // The test edits project files, so it works on a copy of the sample. The recursive option
        // is needed because a plain copy of a directory leaves out its subdirectories.
        std::filesystem::copy(std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo", project,
                              std::filesystem::copy_options::recursive);
        Running run(project);
        // Startup takes a varying number of updates, so the loop ends on activation or when the
        // clock runs out; the sleep is skipped once the scene is active.
        for (playertest::StartupClock clock; clock.Running() && run.app->IsActivationPending();)
        {
            run.Update();
            if (run.app->IsActivationPending())
                platform::Sleep(1);
        }
        scene::Scene* active = run.app->ActiveScene();
        ASSERT_NE(active, nullptr);
        // The space bar.
        EXPECT_EQ(JumpKey(*run.app), 65u);
        // 0.5 and 0.75 are exact in binary floating point, so the heights can be compared without
        // a tolerance.
        EXPECT_EQ(SpawnedLidHeight(*active), 0.5f);

        // Both files change before the next update, so a single scan finds them together. An
        // update in between could split them over two polls, and the log line with 2 modified
        // would not appear.
        EditCookedInputMap(project);
        EditCratePrefab(project);
        u32 updates = 0;
        // Stops as soon as the new key is bound. If that does not happen within one interval, the
        // loop ends and the key check below fails.
        while (updates < player::App::kAssetPollInterval && JumpKey(*run.app) != 66u)
        {
            run.Update();
            ++updates;
        }
        EXPECT_LE(updates, player::App::kAssetPollInterval);
        EXPECT_EQ(JumpKey(*run.app), 66u);
        EXPECT_TRUE(run.log.Saw("[Info] App: assets changed on disk: 0 added, 2 modified, 0 removed"));
        EXPECT_TRUE(run.log.Saw("[Info] Player: input map bound (2 set(s))"));
        // The scene pointer from before the edits is used again: the reload has to leave the scene
        // in place and change only what later spawns produce.
        EXPECT_EQ(SpawnedLidHeight(*active), 0.75f);
    }

    TEST(HotReload, TheWatchersArePolledOnEverySixtiethUpdateAndNeverForADistribution)
    {
        coretest::TempFolder pack;
        {
            core::PackWriter writer;
            const u8 bytes[] = {1, 2, 3};
            writer.Add("readme.txt", core::Span<const u8>(bytes, 3));
            ASSERT_EQ(writer.Write((pack / "Content.pak").c_str()), core::ErrorCode::Ok);
            project::ProjectSettings settings;
            settings.name = core::WideString("Packed");
            core::WideString text = project::WriteProjectSettings(settings);
            std::ofstream(pack / "player.xml") << std::string(text.CStr(), text.Size());
        }
        coretest::TempFolder folder;
        {
            project::ProjectSettings settings;
            settings.name = core::WideString("Folder");
            core::WideString text = project::WriteProjectSettings(settings);
            std::ofstream(folder / "Project.xml") << std::string(text.CStr(), text.Size());
        }
        // The two folders differ in form: this one has a pack and player.xml, the other only
        // Project.xml. Both applications live side by side and get the same number of updates, so
        // only the form can explain different poll counts.
        Running distribution(pack.Path());
        Running development(folder.Path());
        ASSERT_TRUE(distribution.app->IsDistribution());
        ASSERT_FALSE(development.app->IsDistribution());
        // The one extra update tells apart where counting starts. With an interval of 60 there are
        // 121 updates: polls on 60 and 120 make the expected 2, while polls on 1, 61 and 121 would
        // make 3.
        for (u32 i = 0; i < 2 * player::App::kAssetPollInterval + 1; ++i)
        {
            distribution.Update();
            development.Update();
        }
        EXPECT_EQ(distribution.app->AssetPolls(), 0u);
        EXPECT_EQ(development.app->AssetPolls(), 2u);
    }
} // namespace
