/*
 * Checks the life of scene entities: handles, Guids, names, paths, the hierarchy, and above all
 * when a destruction takes effect. DestroyEntity acts at once, while QueueDestroy takes one of
 * three paths: at once when nothing is running, at the end of an open Update, or through a call
 * put on the game object's deferred list while that list is being dispatched. Tests that care
 * about order or timing add a RecordingSystem, which writes to a Journal and runs a callback per
 * update phase. HierarchyVersion is compared as a difference from an earlier reading.
 */
#include "Core/Runtime/RuntimeObject.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using scene::EntityHandle;
using scenetest::Journal;
using scenetest::MakeScene;
using scenetest::RecordingSystem;

TEST(SceneEntities, HandlesAreReusedWithTheNextGeneration)
{
    auto scene = MakeScene();
    u64 version = scene->HierarchyVersion();
    EntityHandle first = scene->CreateEntity("a");
    EXPECT_EQ(first, EntityHandle(0, 1));
    EXPECT_EQ(scene->HierarchyVersion(), version + 1);
    scene->DestroyEntity(first);
    EntityHandle again = scene->CreateEntity("a");
    // Create, destroy and create again are three changes, one step each.
    EXPECT_EQ(scene->HierarchyVersion(), version + 3);
    // The slot is the same but its generation went from 1 to 2, which is how the old handle is
    // told from the new one.
    EXPECT_EQ(again, EntityHandle(0, 2));
    EXPECT_FALSE(scene->IsAlive(first));
    EXPECT_TRUE(scene->IsAlive(again));
    EXPECT_EQ(scene->EntityCount(), 1);
}

TEST(SceneEntities, FreedIndicesAreReusedLastInFirstOut)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    scene->CreateEntity("c");
    scene->DestroyEntity(a);
    scene->DestroyEntity(b);
    // b was freed last, so its index comes back first, then that of a.
    EXPECT_EQ(scene->CreateEntity("x").index, b.index);
    EXPECT_EQ(scene->CreateEntity("y").index, a.index);
}

TEST(SceneEntities, InvalidAndDeadHandlesGiveDefaults)
{
    auto scene = MakeScene();
    EntityHandle live = scene->CreateEntity("live");
    // In order: the value of Invalid(), the largest index with a generation, the live entity's
    // slot with a generation it has not reached, and an index beyond the single entity created.
    const EntityHandle dead[] = {EntityHandle::FromU64(0x00000000FFFFFFFFull), EntityHandle(0xFFFFFFFFu, 1),
                                 EntityHandle(live.index, 2), EntityHandle(5, 1)};
    for (EntityHandle handle : dead)
    {
        EXPECT_FALSE(handle.IsValid() && scene->IsAlive(handle));
        EXPECT_TRUE(scene->GetGuid(handle).IsNil());
        EXPECT_TRUE(scene->GetName(handle).IsEmpty());
        EXPECT_FALSE(scene->GetParent(handle).IsValid());
        // The default transform has a scale of one, not zero.
        EXPECT_EQ(scene->GetLocalTransform(handle).scale.x, 1.0f);
        // Writes through such handles must do nothing. The third handle shares its index with the
        // live entity, so without the generation check these two calls would rename and destroy
        // it; the name and count after the loop show that they don't.
        scene->SetEntityName(handle, "renamed");
        scene->DestroyEntity(handle);
    }
    EXPECT_EQ(EntityHandle::Invalid().ToU64(), 0x00000000FFFFFFFFull);
    EXPECT_EQ(scene->GetName(live), core::StringView("live"));
    EXPECT_EQ(scene->EntityCount(), 1);
}

// Absence is told by the index alone: with the invalid index, any generation means "no entity",
// which for a parent is the root list.
TEST(SceneEntities, TheInvalidIndexWithAnyGenerationMeansNoEntity)
{
    auto scene = MakeScene();
    EntityHandle root = scene->CreateEntity("r");
    EntityHandle child = scene->CreateEntity("c");
    for (u32 generation : {0u, 1u, 7u, 0xFFFFFFFFu})
    {
        const EntityHandle none(EntityHandle::kInvalidIndex, generation);
        EXPECT_FALSE(none.IsValid()) << generation;
        // Attached to root again in each round, so that the next call really has to detach it.
        scene->SetParent(child, root);
        scene->SetParent(child, none);
        EXPECT_FALSE(scene->GetParent(child).IsValid()) << generation;
        // With no entity as the parent, the search runs over the roots.
        EXPECT_EQ(scene->FindChildByName(none, "r"), root) << generation;
    }
}

TEST(SceneEntities, GuidsAreVersionFourUniqueAndReproducibleWithASeed)
{
    auto a = MakeScene();
    auto b = MakeScene();
    a->SetRandomSeed(42);
    b->SetRandomSeed(42);
    core::Guid first = a->GetGuid(a->CreateEntity("x"));
    // The names differ on purpose: the seed decides the Guid and the name plays no part.
    EXPECT_EQ(first, b->GetGuid(b->CreateEntity("y")));
    // The version is the four bits above the lowest twelve of the high half, and the variant is
    // the top two bits of the low half, binary 10.
    EXPECT_EQ((first.high >> 12) & 0xF, 4u);
    EXPECT_EQ(first.low >> 62, 2u);
    EXPECT_FALSE(a->GetGuid(a->CreateEntity("z")) == first);
}

TEST(SceneEntities, FindByGuidAfterDestructionGivesInvalid)
{
    auto scene = MakeScene();
    core::Guid guid(1, 2);
    EntityHandle e = scene->CreateEntity(guid, "e");
    EXPECT_EQ(scene->FindByGuid(guid), e);
    scene->DestroyEntity(e);
    EXPECT_FALSE(scene->FindByGuid(guid).IsValid());
}

TEST(SceneEntities, SharedGuidEntryOnlyRemovedByTheEntityItPointsAt)
{
    auto scene = MakeScene();
    core::Guid guid(7, 7);
    EntityHandle older = scene->CreateEntity(guid, "older");
    EntityHandle newer = scene->CreateEntity(guid, "newer");
    // The later entity takes over the entry for a shared Guid. Destroying the older one must leave
    // that entry alone, or the newer one could no longer be found.
    EXPECT_EQ(scene->FindByGuid(guid), newer);
    scene->DestroyEntity(older);
    EXPECT_EQ(scene->FindByGuid(guid), newer);
    scene->DestroyEntity(newer);
    EXPECT_FALSE(scene->FindByGuid(guid).IsValid());
}

TEST(SceneEntities, EmptyNameIsFoundByTheEmptyText)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle unnamed = scene->CreateEntity("");
    scene->CreateEntity("");
    EXPECT_TRUE(scene->GetName(unnamed).IsEmpty());
    // Two entities have an empty name; the one created first is returned.
    EXPECT_EQ(scene->FindByName(""), unnamed);
    // A dead slot's name is empty too, and it is never the answer.
    scene->DestroyEntity(a);
    EXPECT_EQ(scene->FindByName(""), unnamed);
}

TEST(SceneEntities, SubtreesAreDestroyedDeepestFirst)
{
    Journal journal;
    auto scene = MakeScene();
    scene->CreateSystem<RecordingSystem>(&journal, "");
    // Drops whatever adding the system recorded, so that the comparison below sees only what
    // follows.
    journal.clear();
    EntityHandle root = scene->CreateEntity("root");
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle a1 = scene->CreateEntity("a1");
    EntityHandle a2 = scene->CreateEntity("a2");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle b1 = scene->CreateEntity("b1");
    scene->SetParent(a, root);
    scene->SetParent(a1, a);
    scene->SetParent(a2, a);
    scene->SetParent(b, root);
    scene->SetParent(b1, b);
    u64 version = scene->HierarchyVersion();
    scene->DestroyEntity(root);
    // Children come before their parent and siblings in the order they were attached: a1 and a2,
    // then a; b1, then b; root last.
    EXPECT_EQ(journal, (Journal{"destroyed a1", "destroyed a2", "destroyed a", "destroyed b1", "destroyed b",
                                "destroyed root"}));
    EXPECT_EQ(scene->EntityCount(), 0);
    // One step for each of the six entities, not one for the whole subtree.
    EXPECT_EQ(scene->HierarchyVersion(), version + 6);
    EXPECT_FALSE(scene->FirstRoot().IsValid());
}

TEST(SceneEntities, QueuedDestructionInsideAnUpdateWaitsForItsEnd)
{
    Journal journal;
    auto scene = MakeScene();
    auto* system = scene->CreateSystem<RecordingSystem>(&journal, "");
    EntityHandle parent = scene->CreateEntity("parent");
    EntityHandle child = scene->CreateEntity("child");
    scene->SetParent(child, parent);
    bool aliveDuringUpdate = false;
    // Queues in phase 1 and looks again in phase 6 of the same update, so both entities must
    // outlive the phases in between. The child is up for destruction twice, by itself and as part
    // of its parent's subtree.
    system->onUpdate = [&](u8 phase) {
        if (phase == 1)
        {
            scene->QueueDestroy(child);
            scene->QueueDestroy(parent);
        }
        if (phase == 6)
            aliveDuringUpdate = scene->IsAlive(child) && scene->IsAlive(parent);
    };
    journal.clear();
    scene->Update(0.1f);
    EXPECT_TRUE(aliveDuringUpdate);
    EXPECT_FALSE(scene->IsAlive(child));
    EXPECT_FALSE(scene->IsAlive(parent));
    // Each entity is destroyed once; the second queued handle is skipped.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "destroyed child"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "destroyed parent"), 1);
}

// A flush that a system runs itself, in the middle of an update, leaves the update's iteration
// open: what is queued after it still waits for the end of the update.
TEST(SceneEntities, AFlushInsideAnUpdateKeepsTheIterationOpen)
{
    Journal journal;
    auto scene = MakeScene();
    auto* system = scene->CreateSystem<RecordingSystem>(&journal, "");
    EntityHandle early = scene->CreateEntity("early");
    EntityHandle late = scene->CreateEntity("late");
    bool earlyGoneAtFlush = false;
    bool lateWaited = false;
    system->onUpdate = [&](u8 phase) {
        if (phase != 2)
            return;
        scene->QueueDestroy(early);
        scene->FlushPending();
        // The explicit flush destroys early right away, although the update is still running.
        earlyGoneAtFlush = !scene->IsAlive(early);
        scene->QueueDestroy(late);
        // Were the iteration closed by the flush, this second QueueDestroy would destroy late at
        // once, while the system is still in its callback.
        lateWaited = scene->IsAlive(late) && scene->IsIterating();
    };
    scene->Update(0.1f);
    EXPECT_TRUE(earlyGoneAtFlush);
    EXPECT_TRUE(lateWaited);
    EXPECT_FALSE(scene->IsAlive(late));
    EXPECT_FALSE(scene->IsIterating());
}

TEST(SceneEntities, QueuedDestructionOutsideIterationIsImmediate)
{
    auto scene = MakeScene();
    EntityHandle e = scene->CreateEntity("e");
    // No update is open and no game object is set, so there is nothing to wait for.
    scene->QueueDestroy(e);
    EXPECT_FALSE(scene->IsAlive(e));
}

TEST(SceneEntities, QueuedDestructionDuringTheOwnersDispatchRunsAfterIt)
{
    // Declared before the scene and so destroyed after it, which keeps the pointer given to
    // SetGame valid for the scene's whole life.
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    auto scene = MakeScene();
    scene->SetGame(&game);
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    {
        // While the guard lives, the deferred list counts as being dispatched, and queued
        // destructions must wait.
        core::Signal::DispatchGuard guard(game.Deferred());
        scene->QueueDestroy(a);
        scene->QueueDestroy(b);
        EXPECT_TRUE(scene->IsAlive(a));
        // Two queued entities share a single deferred call, which destroys both when it runs.
        EXPECT_EQ(game.Deferred().Count(), 1u);
    }
    game.Deferred().Compact();
    EXPECT_FALSE(scene->IsAlive(a));
    EXPECT_FALSE(scene->IsAlive(b));
}

TEST(SceneEntities, DestroyedSceneLeavesItsOwnersDeferredCalls)
{
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    auto scene = MakeScene();
    scene->SetGame(&game);
    EntityHandle a = scene->CreateEntity("a");
    {
        core::Signal::DispatchGuard guard(game.Deferred());
        scene->QueueDestroy(a);
        // The scene goes away while its flush is still queued on the game object, and has to take
        // that call back.
        scene.reset();
    }
    EXPECT_EQ(game.Deferred().Count(), 0u);
    // Runs what is left on the list; a call left behind would reach into the destroyed scene.
    game.Deferred().Compact();
}

TEST(SceneEntities, FindByPathCases)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    scene->CreateEntity("x");
    scene->SetParent(b, a);
    struct Case
    {
        const char* path;
        EntityHandle expected;
    };
    // Empty parts between slashes are skipped, so leading, doubled and trailing slashes change
    // nothing, and a path without names finds nothing. The first name is looked up among the
    // roots: "b" fails because b is a child of a, and "a/x" fails because x is itself a root.
    const Case cases[] = {
        {"a/b", b}, {"/a/b", b}, {"a//b/", b}, {"a", a}, {"", EntityHandle()}, {"///", EntityHandle()},
        {"a/x", EntityHandle()}, {"b", EntityHandle()}, {"a/b/c", EntityHandle()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene->FindByPath(c.path), c.expected) << c.path;
}

TEST(SceneEntities, RenameCountsAsAHierarchyChange)
{
    auto scene = MakeScene();
    EntityHandle e = scene->CreateEntity("before");
    u64 version = scene->HierarchyVersion();
    // At 48 characters the name doesn't fit the inline size it mentions, so it must be stored,
    // read back and found in full by other means.
    scene->SetEntityName(e, "a name longer than the inline twenty-three bytes");
    EXPECT_EQ(scene->GetName(e), core::StringView("a name longer than the inline twenty-three bytes"));
    EXPECT_EQ(scene->HierarchyVersion(), version + 1);
    EXPECT_EQ(scene->FindByName("a name longer than the inline twenty-three bytes"), e);
}

TEST(SceneEntities, NewOwnerCancelsTheFlushQueuedOnTheOldOne)
{
    core::RuntimeObject first(core::DefaultAllocator(), "First");
    core::RuntimeObject second(core::DefaultAllocator(), "Second");
    auto scene = MakeScene();
    scene->SetGame(&first);
    EntityHandle a = scene->CreateEntity("a");
    {
        core::Signal::DispatchGuard guard(first.Deferred());
        scene->QueueDestroy(a);
        // Changing the owner with a flush still pending must take the call off the first list, or
        // the old owner would later run it for a scene it no longer owns.
        scene->SetGame(&second);
    }
    EXPECT_EQ(first.Deferred().Count(), 0u);
    EXPECT_EQ(scene->GameEventBus(), &second.Events());
    {
        core::Signal::DispatchGuard guard(second.Deferred());
        scene->QueueDestroy(a);
        // The cancelled flush must not count as still pending: queuing again puts a new call on
        // the second owner's list, and that call destroys the entity.
        EXPECT_EQ(second.Deferred().Count(), 1u);
    }
    second.Deferred().Compact();
    EXPECT_FALSE(scene->IsAlive(a));
}
