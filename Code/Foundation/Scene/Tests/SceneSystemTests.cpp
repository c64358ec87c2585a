/*
 * Tests how a scene keeps its systems and runs them: order, lookup, removal, update phases,
 * starting and stopping, fixed steps and time scale. A RecordingSystem writes a line to its
 * journal for the calls it gets, and its onUpdate callback lets a test change the scene in the
 * middle of a phase. The journal is often cleared after the set-up, so that only the lines of the
 * calls under test are counted. Destroying an entity or removing a component during an update is
 * put off until that update ends, and two tests act inside that gap.
 */
#include "SceneTestSupport.h"
#include "Scene/SceneManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using scene::EntityHandle;
using scenetest::Journal;
using scenetest::MakeScene;
using scenetest::RecordingSystem;

namespace
{
    // Distinct classes, so that each gets its own type id in the scene's system map.
    template <int N>
    class NumberedSystem : public RecordingSystem
    {
    public:
        using RecordingSystem::RecordingSystem;
    };
} // namespace

TEST(SceneSystems, SortedByOrderThenCreation)
{
    Journal journal;
    auto scene = MakeScene();
    auto* first10 = scene->CreateSystem<NumberedSystem<0>>(&journal, "first10", 10);
    auto* zero = scene->CreateSystem<NumberedSystem<1>>(&journal, "zero", 0);
    auto* second10 = scene->CreateSystem<NumberedSystem<2>>(&journal, "second10", 10);
    auto* minus5 = scene->CreateSystem<NumberedSystem<3>>(&journal, "minus5", -5);
    core::Span<scene::SceneSystem* const> systems = scene->Systems();
    ASSERT_EQ(systems.Size(), 4u);
    // Sorted as -5, 0, 10, 10: the tie goes to the system created first, even though "zero" was
    // created between the two.
    EXPECT_EQ(systems[0], minus5);
    EXPECT_EQ(systems[1], zero);
    EXPECT_EQ(systems[2], first10);
    EXPECT_EQ(systems[3], second10);
    EXPECT_EQ(scene->GetSystem<NumberedSystem<2>>(), second10);
    EXPECT_EQ(first10->scene, scene.get());
}

TEST(SceneSystems, ASecondSystemOfAClassIsTheOneFound)
{
    auto scene = MakeScene();
    auto* first = scene->CreateSystem<NumberedSystem<4>>(nullptr, "first");
    auto* second = scene->CreateSystem<NumberedSystem<4>>(nullptr, "second");
    // Lookup by type gives the newest system of a class, while the list keeps both, so the first
    // one is no longer found by its type.
    EXPECT_EQ(scene->GetSystem<NumberedSystem<4>>(), second);
    ASSERT_EQ(scene->Systems().Size(), 2u);
    EXPECT_EQ(scene->Systems()[0], first);
}

TEST(SceneSystems, RemoveSystemDestroysItWithoutStopping)
{
    Journal journal;
    auto scene = MakeScene();
    scene->CreateSystem<NumberedSystem<0>>(&journal, "a");
    auto* b = scene->CreateSystem<NumberedSystem<1>>(&journal, "b");
    scene->StartSystems();
    journal.clear();
    EXPECT_TRUE(scene->RemoveSystem(core::TypeInfoOf<NumberedSystem<0>>()->id));
    // The id no longer matches any system, so a repeated removal answers false and changes
    // nothing.
    EXPECT_FALSE(scene->RemoveSystem(core::TypeInfoOf<NumberedSystem<0>>()->id));
    // The system was started, yet its removal writes no "stop" line.
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(scene->GetSystem<NumberedSystem<0>>(), nullptr);
    ASSERT_EQ(scene->Systems().Size(), 1u);
    EXPECT_EQ(scene->Systems()[0], b);
}

// A storage removed while one of its removals waits for the end of the update: the flush there
// must not reach the storage that is gone.
TEST(SceneSystems, RemovingAStorageWithARemovalPendingLeavesNothingForTheFlush)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<scenetest::HealthStorage>();
    auto* system = scene->CreateSystem<RecordingSystem>(nullptr, "");
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a);
    bool removedComponent = false;
    bool removedSystem = false;
    system->onUpdate = [&](u8 phase) {
        // Acts in a single phase. In a later one the storage pointer would refer to a destroyed
        // object, and the second RemoveSystem would overwrite the flag with false.
        if (phase != 2)
            return;
        // Has to come before the next line, which destroys the storage this pointer refers to. It
        // answers true although the component only goes at the end of the update.
        removedComponent = scene->RemoveComponent(storage, a);
        removedSystem = scene->RemoveSystem(core::TypeInfoOf<scenetest::HealthStorage>()->id);
    };
    scene->Update(0.1f);
    EXPECT_TRUE(removedComponent);
    EXPECT_TRUE(removedSystem);
    EXPECT_EQ(scene->FindStorage(core::TypeInfoOf<scenetest::Health>()), nullptr);
    // Only the storage and its components are gone; the entity that had one lives on.
    EXPECT_TRUE(scene->IsAlive(a));
}

TEST(SceneSystems, PhasesRunInOrderAroundTheWorldPass)
{
    Journal journal;
    auto scene = MakeScene();
    auto* system = scene->CreateSystem<RecordingSystem>(&journal, "");
    EntityHandle e = scene->CreateEntity("e");
    bool dirtyBeforePass = false;
    bool changedAfterPass = false;
    system->onUpdate = [&](u8 phase) {
        // HasWorldChanged tells about the latest world pass, so in phase 4 it is still false
        // although the entity has already been moved. The flag stores the negation, so true means
        // the pass has not run yet.
        if (phase == 4)
            dirtyBeforePass = !scene->HasWorldChanged(e);
        if (phase == 6)
            changedAfterPass = scene->HasWorldChanged(e);
    };
    scene->SetLocalPosition(e, core::Float3(1, 0, 0));
    journal.clear();
    scene->Update(0.25f);
    // No system gets an "update 5": the world pass runs between phases 4 and 6.
    EXPECT_EQ(journal, (Journal{"update 1", "update 2", "update 3", "update 4", "update 6"}));
    EXPECT_TRUE(dirtyBeforePass);
    EXPECT_TRUE(changedAfterPass);
    EXPECT_EQ(system->lastDt, 0.25f);
    EXPECT_FALSE(scene->IsIterating());
}

TEST(SceneSystems, PlayOnlySystemsSkipWhileNotPlaying)
{
    Journal journal;
    auto scene = MakeScene();
    scene->CreateSystem<NumberedSystem<0>>(&journal, "always");
    scene->CreateSystem<NumberedSystem<1>>(&journal, "play", 0, true);
    scene->SetPlaying(false);
    journal.clear();
    scene->Update(0.1f);
    scene->FixedUpdate(1.0f / 30.0f);
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // line begins with "always".
    for (const std::string& line : journal)
        EXPECT_EQ(line.rfind("always", 0), 0u) << line;
    // Five update phases plus two fixed steps, since 1/30 holds two steps of 1/60, all from the
    // one system that still runs.
    EXPECT_EQ(journal.size(), 7u);

    scene->StartSystems();
    EXPECT_TRUE(scene->IsPlaying());
    journal.clear();
    scene->Update(0.1f);
    // Starting also turned playing on, so both systems now write five lines each.
    EXPECT_EQ(journal.size(), 10u);
}

TEST(SceneSystems, StartAndStopRunOnce)
{
    Journal journal;
    auto scene = MakeScene();
    scene->CreateSystem<RecordingSystem>(&journal, "");
    scene::EntityHandle moved = scene->CreateEntity("moved");
    scene->SetLocalPosition(moved, core::Float3(4.0f, 5.0f, 6.0f));
    journal.clear();
    scene->StopSystems();
    EXPECT_TRUE(journal.empty());
    scene->StartSystems();
    scene->StartSystems();
    EXPECT_EQ(journal, (Journal{"start"}));
    EXPECT_TRUE(scene->IsStarted());
    // Starting runs the world pass first: the cache is fresh and the entity is in the changed list.
    EXPECT_TRUE(scene->HasWorldChanged(moved));
    EXPECT_EQ(scene->ChangedEntities().Size(), 1u);
    // The entity stood at x = 0 before the pass that moved it to 4, and the previous matrix still
    // has to show that.
    EXPECT_EQ(scene->GetPreviousWorldMatrix(moved).m[12], 0.0f);
    scene->StopSystems();
    scene->StopSystems();
    EXPECT_EQ(journal, (Journal{"start", "stop"}));
    EXPECT_FALSE(scene->IsStarted());
}

TEST(SceneSystems, FixedStepTable)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case
    {
        f32 dt;
        u32 steps;
        f32 leftOver;
    };
    // 0.04 holds two steps of 1/60 and leaves about 0.0067. 0.5 holds far more than the limit of
    // four steps, and what did not run is cut to a remainder below one step instead of being
    // carried over. Zero, negative, infinite and NaN times add nothing.
    const Case cases[] = {
        {0.04f, 2, 0.04f - 2.0f / 60.0f}, {0.5f, 4, std::fmod(0.5f, 1.0f / 60.0f)}, {0.0f, 0, 0.0f},
        {-1.0f, 0, 0.0f}, {inf, 0, 0.0f}, {-inf, 0, 0.0f}, {nan, 0, 0.0f}, {1.0f / 120.0f, 0, 1.0f / 120.0f},
    };
    for (const Case& c : cases)
    {
        Journal journal;
        // Each row needs a new scene, because time left over from one row would count towards the
        // next.
        auto scene = MakeScene();
        auto* system = scene->CreateSystem<RecordingSystem>(&journal, "");
        journal.clear();
        EXPECT_EQ(scene->FixedUpdate(c.dt), c.steps) << c.dt;
        EXPECT_EQ(journal.size(), c.steps) << c.dt;
        if (c.steps > 0)
        {
            EXPECT_EQ(system->lastStep, 1.0f / 60.0f);
        }
        // FixedAlpha is the leftover as a share of one step, so multiplying by the step turns it
        // back into seconds.
        EXPECT_NEAR(scene->FixedAlpha() * scene->FixedStep(), c.leftOver, 1e-4f) << c.dt;
    }
}

TEST(SceneSystems, ZeroStepRunsNothingAndClearsTheAccumulator)
{
    auto scene = MakeScene();
    // Less than one step, so this time stays in the accumulator for the zero step to clear.
    scene->FixedUpdate(0.01f);
    scene->SetFixedStep(0.0f, 4);
    EXPECT_EQ(scene->FixedUpdate(1.0f), 0u);
    EXPECT_EQ(scene->FixedAlpha(), 0.0f);
    scene->SetFixedStep(1.0f / 60.0f, 4);
    // Had the first 0.01 been kept, this call would reach 0.02 and run a step of 1/60.
    EXPECT_EQ(scene->FixedUpdate(0.01f), 0u);
}

TEST(SceneSystems, ChangingTheStepKeepsWhatIsAccumulated)
{
    auto scene = MakeScene();
    EXPECT_EQ(scene->FixedUpdate(0.01f), 0u);
    scene->SetFixedStep(1.0f / 60.0f, 2);
    // The step is still 1/60 and only the limit went from 4 to 2. The two calls add up to 0.02,
    // which is one step; if SetFixedStep cleared the accumulator, the result would be 0.
    EXPECT_EQ(scene->FixedUpdate(0.01f), 1u);
}

TEST(SceneSystems, NegativeTimeScaleIsStoredAsZero)
{
    auto scene = MakeScene();
    EXPECT_EQ(scene->TimeScale(), 1.0f);
    scene->SetTimeScale(-2.0f);
    EXPECT_EQ(scene->TimeScale(), 0.0f);
}

TEST(SceneSystems, ATimeScaleThatIsNoFiniteNumberIsRefusedAndTheSceneAndItsManagerKeepTheirs)
{
    // Each row starts from 0.75 on the scene and on its manager: a finite scale is stored (negative
    // as 0), NaN and either infinity answer InvalidArgument and leave 0.75.
    struct Case
    {
        f32 scale;
        core::ErrorCode code;
        f32 stored;
    };
    const Case cases[] = {{2.0f, core::ErrorCode::Ok, 2.0f},
                          {-0.5f, core::ErrorCode::Ok, 0.0f},
                          {std::nanf(""), core::ErrorCode::InvalidArgument, 0.75f},
                          {INFINITY, core::ErrorCode::InvalidArgument, 0.75f},
                          {-INFINITY, core::ErrorCode::InvalidArgument, 0.75f}};
    for (const Case& c : cases)
    {
        auto scene = MakeScene();
        // 0.75 differs from the default of 1, so a refused call that reset the scale would show
        // up.
        ASSERT_EQ(scene->SetTimeScale(0.75f), core::ErrorCode::Ok);
        EXPECT_EQ(scene->SetTimeScale(c.scale), c.code) << c.scale;
        EXPECT_EQ(scene->TimeScale(), c.stored) << c.scale;
        scene::SceneManager manager(core::DefaultAllocator());
        ASSERT_EQ(manager.SetTimeScale(0.75f), core::ErrorCode::Ok);
        EXPECT_EQ(manager.SetTimeScale(c.scale), c.code) << c.scale;
        EXPECT_EQ(manager.TimeScale(), c.stored) << c.scale;
    }
}

TEST(SceneSystems, FixedUpdateInsideAnIterationKeepsItOpen)
{
    Journal journal;
    auto scene = MakeScene();
    auto* system = scene->CreateSystem<RecordingSystem>(&journal, "");
    EntityHandle e = scene->CreateEntity("e");
    bool aliveAfterInnerFixed = false;
    system->onUpdate = [&](u8 phase) {
        if (phase != 2)
            return;
        scene->QueueDestroy(e);
        // Runs one whole step nested in phase 2. When it finishes it must neither carry out the
        // queued destruction nor end the iteration, as the outer Update still has phases to run.
        scene->FixedUpdate(1.0f / 60.0f);
        aliveAfterInnerFixed = scene->IsAlive(e) && scene->IsIterating();
    };
    scene->Update(0.1f);
    EXPECT_TRUE(aliveAfterInnerFixed);
    // The end of the outer Update is what carries out the queued destruction.
    EXPECT_FALSE(scene->IsAlive(e));
}
