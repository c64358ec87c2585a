/*
 * Checks how a SceneManager owns, activates, updates and destroys scenes. CreateScene hands out a
 * pointer to a scene that the manager keeps, and DestroyScene and DestroyAll act at once.
 * RequestDestroy instead waits for the end of a running update, or of a dispatch on the deferred
 * signal of the owner given to SetGame. Systems and the created and destroyed hooks write into one
 * journal, so most ordering rules are checked as a list of strings.
 */
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/SceneManager.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using scene::Scene;
using scene::SceneManager;
using scene::SceneTiming;
using scenetest::Journal;
using scenetest::RecordingSystem;

namespace
{
    // A manager with a plain runtime object standing in for the game.
    struct ManagerFixture
    {
        ManagerFixture() { manager.SetGame(&game); }
        // Declared before the manager, so it is built first and destroyed last, and the pointer
        // given to SetGame stays valid for the manager's whole life.
        core::RuntimeObject game{core::DefaultAllocator(), "Game"};
        SceneManager manager{core::DefaultAllocator()};
    };

    // A fixed step of 0 means that the engine prescribes none, and scenes then keep their own.
    // Fields not set here, such as the time scale, keep their defaults.
    SceneTiming Timing(f32 delta, f32 fixedStep = 0.0f)
    {
        SceneTiming timing;
        timing.delta = delta;
        timing.fixedStep = fixedStep;
        return timing;
    }
} // namespace

TEST(SceneManager, MainSceneRules)
{
    ManagerFixture f;
    Scene* a = f.manager.CreateScene("A", true);
    Scene* b = f.manager.CreateScene("B", true);
    Scene* c = f.manager.CreateScene("C", false);
    // The first scene to be activated becomes the main one, and activating B later does not
    // replace it. C is created inactive, so the manager owns it but the lookup among active scenes
    // does not find it.
    EXPECT_EQ(f.manager.MainScene(), a);
    ASSERT_EQ(f.manager.ActiveScenes().Size(), 2u);
    EXPECT_EQ(f.manager.ActiveScenes()[0], a);
    EXPECT_EQ(f.manager.ActiveScenes()[1], b);
    EXPECT_EQ(a->GetGame(), &f.game);
    EXPECT_EQ(f.manager.FindActiveScene("B"), b);
    EXPECT_EQ(f.manager.FindActiveScene("C"), nullptr);

    // Taking the main scene out leaves the place empty; B is not promoted although it is still
    // active.
    f.manager.DeactivateScene(a);
    EXPECT_EQ(f.manager.MainScene(), nullptr);
    ASSERT_EQ(f.manager.ActiveScenes().Size(), 1u);
    EXPECT_EQ(f.manager.ActiveScenes()[0], b);

    // The empty place goes to the next scene that is activated, so C becomes main even though B
    // has been active for longer. Activating it a second time must not list it twice.
    f.manager.ActivateScene(c);
    EXPECT_EQ(f.manager.MainScene(), c);
    f.manager.ActivateScene(c);
    EXPECT_EQ(f.manager.ActiveScenes().Size(), 2u);

    // This scene is not owned by the manager. Activating it, or null, must be ignored. The count
    // stays 3 because A was deactivated and not destroyed.
    Scene stranger(core::DefaultAllocator(), "stranger");
    f.manager.ActivateScene(&stranger);
    f.manager.ActivateScene(nullptr);
    EXPECT_FALSE(f.manager.IsActiveScene(&stranger));
    EXPECT_FALSE(f.manager.Contains(&stranger));
    EXPECT_EQ(f.manager.SceneCount(), 3u);
}

TEST(SceneManager, SelfDestructionDuringAnUpdateIsFlushedAfterIt)
{
    // With an owner the update also runs inside its dispatch; without one only the update's own
    // deferral keeps the scene alive to the end of the frame.
    for (bool owned : {true, false})
    {
        ManagerFixture f;
        if (!owned)
            f.manager.SetGame(nullptr);
        Journal journal;
        Scene* a = f.manager.CreateScene("A", true);
        Scene* b = f.manager.CreateScene("B", true);
        auto* systemA = a->CreateSystem<RecordingSystem>(&journal, "A");
        b->CreateSystem<RecordingSystem>(&journal, "B");
        // The hook reads the scene's name, so it has to run while the scene still exists.
        f.manager.SetDestroyedHook([&](Scene* scene) { journal.push_back(std::string("destroyed ") +
                                                                           std::string(scene->Name().Data(), scene->Name().Size())); });
        // The request comes early in A's frame, so the later entries of A show that the scene goes
        // on being updated after it.
        systemA->onUpdate = [&](u8 phase) {
            if (phase == 1)
                f.manager.RequestDestroy(a);
        };
        journal.clear();
        f.manager.Update(Timing(0.1f));
        // A finishes its frame, B is updated, then A goes.
        ASSERT_GE(journal.size(), 11u) << owned;
        // Entries 0 to 4 belong to A's frame and 5 to 9 to B's, which puts the hook at 10. Had the
        // scene been deleted on request, A's last phase would be absent.
        EXPECT_EQ(journal[4], "A: update 6") << owned;
        EXPECT_EQ(journal[9], "B: update 6") << owned;
        EXPECT_EQ(journal[10], "destroyed A") << owned;
        EXPECT_FALSE(f.manager.Contains(a)) << owned;
        EXPECT_EQ(f.manager.SceneCount(), 1u) << owned;
        EXPECT_EQ(f.manager.MainScene(), nullptr) << owned;
    }
}

// The fixed update defers a scene's own destruction the same way: its steps run to the end, then
// the scene goes before the fixed update returns.
TEST(SceneManager, SelfDestructionDuringAFixedUpdateWaitsForItsEnd)
{
    struct SelfDestroying : RecordingSystem
    {
        using RecordingSystem::RecordingSystem;
        void FixedUpdate(f32 step) override
        {
            // The base class writes its entry first, so the journal shows the step ahead of
            // anything the request might cause.
            RecordingSystem::FixedUpdate(step);
            owner->RequestDestroy(scene);
        }
        // Filled in after CreateSystem, because the inherited constructors do not take it. It must
        // be set before the first fixed update uses it.
        SceneManager* owner = nullptr;
    };
    for (bool owned : {true, false})
    {
        ManagerFixture f;
        if (!owned)
            f.manager.SetGame(nullptr);
        Journal journal;
        Scene* a = f.manager.CreateScene("A", true);
        a->CreateSystem<SelfDestroying>(&journal, "A")->owner = &f.manager;
        f.manager.SetDestroyedHook([&](Scene*) { journal.push_back("destroyed"); });
        journal.clear();
        // At the standard step of 1/60 s, 0.04 s holds two whole steps. Both of them ask for
        // destruction, yet the hook runs once and after the second step.
        f.manager.FixedUpdate(Timing(0.04f));
        EXPECT_EQ(journal, (Journal{"A: fixed", "A: fixed", "destroyed"})) << owned;
        EXPECT_FALSE(f.manager.Contains(a)) << owned;
    }
}

TEST(SceneManager, RequestDestroyDuringTheOwnersDispatchWaitsForIt)
{
    ManagerFixture f;
    Scene* a = f.manager.CreateScene("A", true);
    {
        // While the guard lives, the owner's deferred signal counts as being dispatched, so the
        // request has to be queued and the scene stays.
        core::Signal::DispatchGuard guard(f.game.Deferred());
        f.manager.RequestDestroy(a);
        EXPECT_TRUE(f.manager.Contains(a));
    }
    // With no dispatch open any more, the queued destruction has been carried out by the time this
    // returns.
    f.game.Deferred().Compact();
    EXPECT_FALSE(f.manager.Contains(a));
    f.manager.RequestDestroy(nullptr);
}

TEST(SceneManager, ANewOwnerCancelsTheDestructionQueuedOnTheOldOne)
{
    // Declared first, so that it outlives the manager that ends up owned by it.
    core::RuntimeObject second(core::DefaultAllocator(), "Second");
    ManagerFixture f;
    Scene* a = f.manager.CreateScene("A", true);
    {
        core::Signal::DispatchGuard guard(f.game.Deferred());
        f.manager.RequestDestroy(a);
        // Changing the owner must take the queued call back from the old one. A call left there
        // would later reach into a manager that no longer belongs to that object. The request
        // itself lapses, so the scene survives.
        f.manager.SetGame(&second);
    }
    EXPECT_EQ(f.game.Deferred().Count(), 0u);
    f.game.Deferred().Compact();
    EXPECT_TRUE(f.manager.Contains(a));
}

// Calls queued on the owner's deferred signal while the manager updates (here by a destroyed
// hook that clears up an entity of another scene) run before the update returns.
TEST(SceneManager, DeferredCallsQueuedDuringTheUpdateRunBeforeItReturns)
{
    ManagerFixture f;
    Scene* a = f.manager.CreateScene("A", true);
    Scene* b = f.manager.CreateScene("B", true);
    auto* system = a->CreateSystem<RecordingSystem>(nullptr, "");
    scene::EntityHandle follower = b->CreateEntity("follower");
    // The hook fires while A is being destroyed at the end of the update and queues new work on
    // the owner's signal. Running just the calls that were queued earlier would leave the follower
    // alive when Update returns.
    f.manager.SetDestroyedHook([&](Scene* scene) {
        if (scene == a)
            b->QueueDestroy(follower);
    });
    system->onUpdate = [&](u8 phase) {
        if (phase == 1)
            f.manager.RequestDestroy(a);
    };
    f.manager.Update(Timing(0.1f));
    EXPECT_FALSE(f.manager.Contains(a));
    EXPECT_FALSE(b->IsAlive(follower));
    EXPECT_EQ(f.game.Deferred().Count(), 0u);
}

TEST(SceneManager, TimeScalesMultiplyAndZeroStopsFixedSteps)
{
    ManagerFixture f;
    Journal journal;
    Scene* a = f.manager.CreateScene("A", true);
    auto* system = a->CreateSystem<RecordingSystem>(&journal, "");
    a->SetTimeScale(0.5f);
    f.manager.SetTimeScale(2.0f);
    SceneTiming timing = Timing(0.1f);
    timing.timeScale = 3.0f;
    f.manager.Update(timing);
    // The frame's, the manager's and the scene's scale are multiplied: 0.1 * 3 * 2 * 0.5 gives 0.3
    // s.
    EXPECT_FLOAT_EQ(system->lastDt, 0.1f * 3.0f * 2.0f * 0.5f);

    for (f32 scale : {0.0f, -1.0f})
    {
        // A negative scale is stored as 0, so both rounds behave alike. Systems are still updated,
        // with a delta of 0: lastDt was 0.3 before the first round and has to be overwritten.
        f.manager.SetTimeScale(scale);
        EXPECT_EQ(f.manager.TimeScale(), 0.0f);
        journal.clear();
        f.manager.Update(Timing(0.1f));
        f.manager.FixedUpdate(Timing(0.1f));
        EXPECT_EQ(system->lastDt, 0.0f);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "fixed"), 0);
    }

    // The fixed update scales by the scene's own time scale too: 0.1 s runs four steps at scale 1,
    // one at 0.25 (a quarter of 0.1 s is one and a half steps) and none at 0.
    struct FixedCase
    {
        f32 sceneScale;
        i64 steps;
    };
    f.manager.SetTimeScale(1.0f);
    // At scale 1 the 0.1 s would hold six steps of 1/60 s, so the expected four are the limit per
    // update and not the quotient.
    for (FixedCase c : {FixedCase{1.0f, 4}, FixedCase{0.25f, 1}, FixedCase{0.0f, 0}})
    {
        Scene* fresh = f.manager.CreateScene("fixed", true);
        Journal steps;
        fresh->CreateSystem<RecordingSystem>(&steps, "");
        fresh->SetTimeScale(c.sceneScale);
        steps.clear();
        f.manager.FixedUpdate(Timing(0.1f));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "fixed"), c.steps) << c.sceneScale;
        // Removes the scene before its journal goes out of scope, and keeps it from being stepped
        // along with the scene of the next case.
        f.manager.DestroyScene(fresh);
    }
}

TEST(SceneManager, EngineFixedStepIsAdopted)
{
    ManagerFixture f;
    Journal journal;
    Scene* a = f.manager.CreateScene("A", true);
    Scene* b = f.manager.CreateScene("B", true);
    auto* system = a->CreateSystem<RecordingSystem>(&journal, "");
    b->SetFixedStep(0.05f, 2);
    // No engine step is given, so a keeps the default of 1/60 s and b the 0.05 s it was set to.
    f.manager.FixedUpdate(Timing(0.0f, 0.0f));
    EXPECT_EQ(a->FixedStep(), 1.0f / 60.0f);
    EXPECT_EQ(b->FixedStep(), 0.05f);

    // A step above 0 replaces the step of both scenes, and the system must already be called with
    // the new value in this same update.
    f.manager.FixedUpdate(Timing(0.1f, 1.0f / 30.0f));
    EXPECT_EQ(a->FixedStep(), 1.0f / 30.0f);
    EXPECT_EQ(b->FixedStep(), 1.0f / 30.0f);
    EXPECT_EQ(system->lastStep, 1.0f / 30.0f);
    // At most four steps now, whatever the scene had before.
    EXPECT_EQ(b->FixedUpdate(1.0f), 4u);
}

TEST(SceneManager, DestroyAllReportsBackwardsAndDeletesForwards)
{
    ManagerFixture f;
    Journal journal;
    for (const char* name : {"A", "B", "C"})
    {
        Scene* scene = f.manager.CreateScene(name, true);
        // Systems are destroyed with their scene: the journal shows the deletion order.
        struct Witness : RecordingSystem
        {
            using RecordingSystem::RecordingSystem;
            ~Witness() override { Write("deleted"); }
        };
        scene->CreateSystem<Witness>(&journal, name);
        scene->StartSystems();
    }
    f.manager.SetDestroyedHook([&](Scene* scene) {
        journal.push_back(std::string("hook ") + std::string(scene->Name().Data(), scene->Name().Size()));
    });
    journal.clear();
    f.manager.DestroyAll();
    // The hooks for all scenes run before the first deletion, last created first, so a hook can
    // still reach the other scenes. Deletion then follows creation order. No stop entry appears
    // although the systems were started, unlike with DestroyScene.
    EXPECT_EQ(journal, (Journal{"hook C", "hook B", "hook A", "A: deleted", "B: deleted", "C: deleted"}));
    EXPECT_EQ(f.manager.SceneCount(), 0u);
    EXPECT_EQ(f.manager.MainScene(), nullptr);
    EXPECT_TRUE(f.manager.ActiveScenes().IsEmpty());
}

TEST(SceneManager, DestroySceneStopsReportsAndDeletes)
{
    ManagerFixture f;
    Journal journal;
    Scene* a = f.manager.CreateScene("A", true);
    a->CreateSystem<RecordingSystem>(&journal, "");
    a->StartSystems();
    f.manager.SetDestroyedHook([&](Scene*) { journal.push_back("hook"); });
    journal.clear();
    f.manager.DestroyScene(a);
    // Systems are stopped before the hook runs, so the hook sees a scene that is at rest but not
    // yet deleted.
    EXPECT_EQ(journal, (Journal{"stop", "hook"}));
    EXPECT_EQ(f.manager.SceneCount(), 0u);
}

TEST(SceneManager, DestroySceneOfAnotherManagerDoesNothing)
{
    ManagerFixture f;
    SceneManager other(core::DefaultAllocator());
    Journal journal;
    Scene* foreign = other.CreateScene("foreign", true);
    foreign->CreateSystem<RecordingSystem>(&journal, "");
    foreign->StartSystems();
    f.manager.SetDestroyedHook([&](Scene*) { journal.push_back("hook"); });
    journal.clear();
    // Ownership has to be checked before anything else happens. The foreign scene must stay
    // started, its systems must not hear a stop, and this manager's hook must stay silent. Null is
    // ignored in the same way.
    f.manager.DestroyScene(foreign);
    f.manager.DestroyScene(nullptr);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(foreign->IsStarted());
    EXPECT_TRUE(other.Contains(foreign));
}

TEST(SceneManager, CreatedHookSeesEveryNewScene)
{
    ManagerFixture f;
    Journal journal;
    f.manager.SetCreatedHook([&](Scene* scene) {
        journal.push_back(std::string(scene->Name().Data(), scene->Name().Size()));
        // The owner must be set on the scene before the hook is called, so that the hook can rely
        // on it. The hook runs for inactive scenes as well.
        EXPECT_EQ(scene->GetGame(), &f.game);
    });
    f.manager.CreateScene("one", false);
    f.manager.CreateScene("two", true);
    EXPECT_EQ(journal, (Journal{"one", "two"}));
}
