// Asynchronous scene loads of a Game over real scene documents, prefabs and a resource manager
// whose slow loads wait at a latch.

#include "PrefabTestSupport.h"

#include "Resource/ResourceManager.h"
#include "Runtime/Game.h"

#include <chrono>
#include <thread>

namespace
{
    using namespace prefabtest;
    using runtime::Game;
    using runtime::PendingSceneLoad;

    // Ids are kept apart by range: slow assets count up from 0x700, scene assets start at 0x800
    // and entities at 0x900. Up to 256 slow loads fit before they would reach kLevel.
    const core::Guid kLevel = Id(0x800);
    const core::Guid kOther = Id(0x810);
    const core::Guid kBroken = Id(0x820);

    // The prefab world, a Game whose new scenes get the test storages and the prefab system, a
    // level holding an instance of prefab B, a plain level, a broken one, and slow assets.
    class SceneLoads : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            {
                auto level = world.NewScene("level");
                level->CreateEntity(Id(0x900), "Holder");
                EXPECT_TRUE(level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle()).IsValid());
                world.WriteAsset(kLevel, "level", *core::TypeInfoOf<scene::SceneDocument>(), SaveBinary(*level));
            }
            {
                auto other = world.NewScene("other");
                other->CreateEntity(Id(0x901), "Lonely");
                world.WriteAsset(kOther, "other", *core::TypeInfoOf<scene::SceneDocument>(), SaveBinary(*other));
            }
            // XML whose elements are never closed, so the asset is found in the catalog but its
            // document cannot be read.
            world.WriteAsset(kBroken, "broken", *core::TypeInfoOf<scene::SceneDocument>(), "<root><unclosed");
            // Runs for each scene the game creates, so it must be set before the first load. A
            // loaded scene needs its storages and a prefab system that knows the manager before
            // its prefab instances can be built.
            game.Scenes().SetCreatedHook([this](Scene* scene) {
                Equip(*scene, true, true, false);
                scene->CreateSystem<scene::ScenePrefabSystem>()->SetResourceManager(&world.Manager());
            });
            slow.latch = &latch;
            world.Manager().AddFactory(&slow);
        }

        void TearDown() override
        {
            // Opened first, because a test may end with a load still waiting there, as the one
            // that destroys a queued scene does. The handles are let go only after the manager is
            // flushed.
            latch.Open();
            world.Manager().FlushAll();
            handles.clear();
        }

        // The lookup is dereferenced directly, so the id must already be in the catalog.
        core::AssetEntry& Asset(core::Guid id) { return *world.Catalog().FindByGuid(id); }

        // Starts one more slow load (it waits at the latch).
        void StartSlowLoad()
        {
            // The handle count gives both id and name: the first load is 0x700 "slow0", the next
            // 0x701 "slow1". The push at the end of this method moves both on.
            core::Guid id = Id(0x700 + handles.size());
            // A name of its own: a second asset under the same name would be the first one again.
            const std::string name = "slow" + std::to_string(handles.size());
            core::AssetEntry* entry = world.Catalog().Root().CreateAssetWithGuid(
                id, core::StringView(name.c_str()), *core::TypeInfoOf<resourcetest::SourceDocument>());
            EXPECT_EQ(entry->Guid(), id);
            resourcetest::SourceDocument document;
            EXPECT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
            handles.push_back(world.Manager().LoadAsync(*core::TypeInfoOf<resourcetest::Product>(), id));
        }

        // Opens the latch and finishes every slow load on this thread.
        void FinishSlowLoads()
        {
            latch.Open();
            // Waits until every started load is ready to be finalized, in at most 2,000 sleeps of
            // 1 ms, so a load that never gets there fails the test instead of hanging it.
            for (int i = 0; i < 2000 && world.Manager().WaitingCount() < handles.size(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            world.Manager().FinalizeCompleted(10.0);
        }

        // Members are destroyed in reverse order, so the game goes first and the world last; the
        // scenes' prefab systems hold a pointer to the world's manager.
        PrefabWorld world;
        resourcetest::Latch latch;
        resourcetest::FakeFactory slow{true};
        std::vector<core::Ref<resource::ResourceHandle>> handles;
        Game game;
    };
} // namespace

TEST_F(SceneLoads, BeginFinishAndSetCurrentBuildThePrefabInstances)
{
    PendingSceneLoad pending = game.BeginSceneLoad(Asset(kLevel), world.Manager());
    ASSERT_FALSE(pending.failed);
    ASSERT_NE(pending.scene, nullptr);
    // Nothing slow is in flight, so the load has nothing to wait for. The scene is still inactive
    // until it is made current.
    EXPECT_TRUE(pending.IsFinished());
    EXPECT_EQ(pending.Progress(), 1.0f);
    EXPECT_FALSE(game.Scenes().IsActiveScene(pending.scene));
    Scene* scene = game.FinishSceneLoad(pending);
    ASSERT_EQ(scene, pending.scene);
    game.SetCurrentScene(scene);
    EXPECT_EQ(game.CurrentScene(), scene);
    EXPECT_TRUE(game.Scenes().IsActiveScene(scene));
    EXPECT_EQ(scene->GetGame(), &game);
    EXPECT_EQ(scene->PrefabInstanceRecordCount(), 0u);
    EXPECT_EQ(scene->PrefabStateCount(), 2u);
    EXPECT_TRUE(scene->FindByGuid(Id(0x900)).IsValid());
}

TEST_F(SceneLoads, IdsStartAtOneAndProgressRisesToOneWithoutPassingIt)
{
    StartSlowLoad();
    // Begun after the slow load, so total records one pending load; progress is measured against
    // that number.
    PendingSceneLoad pending = game.BeginSceneLoad(Asset(kOther), world.Manager());
    ASSERT_FALSE(pending.failed);
    EXPECT_EQ(pending.total, 1u);
    EXPECT_EQ(game.LoadSceneAsync(pending), 1u);
    std::vector<f32> seen{game.LoadProgress(1)};
    // Another load in flight pushes the pending count above the one seen at the start.
    StartSlowLoad();
    // Now two loads are pending against a total of 1. A plain (1 - 2) / 1 would give -1, but the
    // progress has to stay at 0.
    seen.push_back(game.LoadProgress(1));
    game.UpdateSceneLoads();
    EXPECT_FALSE(game.HasCurrentScene());
    EXPECT_FALSE(game.IsLoadComplete(1));
    FinishSlowLoads();
    // Progress is already 1 here, yet the scene becomes current only in the UpdateSceneLoads that
    // follows.
    seen.push_back(game.LoadProgress(1));
    EXPECT_EQ(seen, (std::vector<f32>{0.0f, 0.0f, 1.0f}));
    game.UpdateSceneLoads();
    EXPECT_EQ(game.CurrentScene(), pending.scene);
    EXPECT_TRUE(game.IsLoadComplete(1));
    EXPECT_FALSE(game.IsLoadFailed(1));
    EXPECT_EQ(game.LoadProgress(1), 1.0f);
}

TEST_F(SceneLoads, TwoLoadsFinishingInOneFrameLeaveTheSecondCurrent)
{
    std::vector<Scene*> activated;
    game.SetActivateSceneCallback([&activated](Scene* scene) { activated.push_back(scene); });
    ASSERT_TRUE(game.LoadSceneQueued(Asset(kLevel), world.Manager()));
    ASSERT_TRUE(game.LoadSceneQueued(Asset(kOther), world.Manager()));
    ASSERT_EQ(game.SceneLoads().Size(), 2u);
    // Taken before the update, which empties the queue.
    Scene* second = game.SceneLoads()[1].pending.scene;
    game.UpdateSceneLoads();
    ASSERT_EQ(activated.size(), 2u);
    EXPECT_EQ(activated[1], second);
    EXPECT_EQ(game.CurrentScene(), second);
    EXPECT_EQ(game.Scenes().MainScene(), second);
    // Both scenes are activated in queue order, and making the second current destroys the first,
    // so one is left.
    EXPECT_EQ(game.Scenes().SceneCount(), 1u);
    // This scene is gone, so its pointer serves only as an address to look up and must not be read
    // through.
    EXPECT_FALSE(game.Scenes().Contains(activated[0]));
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
}

TEST_F(SceneLoads, AFailedLoadReadsCompleteAndFailedAndStaysQueued)
{
    LogCapture log;
    PendingSceneLoad pending = game.BeginSceneLoad(Asset(kBroken), world.Manager());
    EXPECT_TRUE(pending.failed);
    EXPECT_EQ(pending.scene, nullptr);
    EXPECT_EQ(game.Scenes().SceneCount(), 0u);
    // A failed load can be queued too and gets an id like any other, which lets the caller learn
    // of the failure by asking about it.
    i32 id = static_cast<i32>(game.LoadSceneAsync(pending));
    // Two frames, to show that the update does not drop the failed entry after the first;
    // IsLoadFailed can answer only while the entry is there.
    for (int frame = 0; frame < 2; ++frame)
    {
        game.UpdateSceneLoads();
        EXPECT_TRUE(game.IsLoadComplete(id));
        EXPECT_TRUE(game.IsLoadFailed(id));
        EXPECT_EQ(game.LoadProgress(id), 1.0f);
    }
    EXPECT_EQ(game.SceneLoads().Size(), 1u);
    EXPECT_FALSE(game.LoadSceneQueued(Asset(kBroken), world.Manager()));
    EXPECT_EQ(game.Scenes().SceneCount(), 0u);
    // An id never issued reads complete, not failed.
    EXPECT_TRUE(game.IsLoadComplete(id + 5));
    EXPECT_FALSE(game.IsLoadFailed(id + 5));
}

TEST_F(SceneLoads, DestroyingAQueuedSceneDropsItsEntry)
{
    StartSlowLoad();
    PendingSceneLoad pending = game.BeginSceneLoad(Asset(kOther), world.Manager());
    i32 id = static_cast<i32>(game.LoadSceneAsync(pending));
    EXPECT_FALSE(game.IsLoadComplete(id));
    // Destroyed while its load still waits. The entry has to go with the scene, or a later update
    // would make a destroyed scene current.
    game.DestroyScene(pending.scene);
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
    // With its entry gone the id reads like one never issued: complete and not failed.
    EXPECT_TRUE(game.IsLoadComplete(id));
    EXPECT_FALSE(game.IsLoadFailed(id));
    EXPECT_EQ(game.Scenes().SceneCount(), 0u);
}

TEST_F(SceneLoads, LoadSceneNowGivesAnActiveFilledSceneWithoutQueuing)
{
    Scene* scene = game.LoadSceneNow(Asset(kLevel), world.Manager());
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(game.Scenes().IsActiveScene(scene));
    EXPECT_EQ(scene->PrefabInstanceRecordCount(), 0u);
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
    // A document that cannot be read gives null, so callers have to check before using the scene.
    EXPECT_EQ(game.LoadSceneNow(Asset(kBroken), world.Manager()), nullptr);
}
