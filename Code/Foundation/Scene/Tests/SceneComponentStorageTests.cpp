/*
 * Checks component storage through small scenes: how records are added, swap-removed, marked for
 * removal, started and serialized. Test hooks write "added", "start" and "removed" lines into a
 * journal, which is compared whole, so a missing, extra or reordered hook call fails the test.
 * Most tests clear the journal after their setup, so that it holds just the step under test. Later
 * tests reach the same records through variants and through reflected methods, and check that a
 * stale handle yields null or empty rather than an old record. The scene table's capacity and
 * entity index reuse are covered too.
 */
#include "Core/IO/Stream.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/ComponentServices.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneTable.h"
#include "SceneTestSupport.h"
#include "Serialization/BinarySerializer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using scene::EntityHandle;
using scenetest::Health;
using scenetest::HealthStorage;
using scenetest::Journal;
using scenetest::MakeScene;
using scenetest::RecordingSystem;

namespace
{
    // Copies the storage's dense entity order into a vector, so that a test can compare it with an
    // expected list after the storage has changed.
    std::vector<EntityHandle> Entities(HealthStorage& storage)
    {
        core::Span<const EntityHandle> span = storage.Components();
        return std::vector<EntityHandle>(span.begin(), span.end());
    }

    // A second component type, with its own storage class.
    struct Armor
    {
        i32 rating = 3;
    };
    class ArmorStorage : public scene::ComponentStorage<Armor>
    {
    public:
        // The name passed here is not enough to find the storage by: FindStorageByName("armor")
        // answers null further down.
        ArmorStorage() : ComponentStorage<Armor>("armor") {}
    };
} // namespace

TEST(SceneComponentStorage, RemovingTheFirstMovesTheLastIntoItsPlace)
{
    Journal journal;
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>(&journal);
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle c = scene->CreateEntity("c");
    storage->Add(a).points = 1;
    storage->Add(b).points = 2;
    storage->Add(c).points = 3;
    EXPECT_EQ(Entities(*storage), (std::vector<EntityHandle>{a, b, c}));
    // Removal keeps the records dense by moving the last one into the gap: {a, b, c} becomes {c,
    // b}. Order is therefore not stable across a removal, and the index of c changes from 2 to 0.
    storage->Remove(a);
    EXPECT_EQ(Entities(*storage), (std::vector<EntityHandle>{c, b}));
    EXPECT_EQ(storage->Get(c)->points, 3.0f);
    EXPECT_EQ(storage->IndexOf(c), 0u);
    EXPECT_EQ(storage->Get(a), nullptr);
    // The added hooks report 100 because they run inside Add, before the test writes points
    // through the returned reference. The removed hook still sees the value 1, so it runs before
    // the record is overwritten.
    EXPECT_EQ(journal, (Journal{"added 0 100", "added 1 100", "added 2 100", "removed 0 1"}));
    // Removing an entity that has no component changes nothing; b and c stay.
    storage->Remove(a);
    EXPECT_EQ(storage->Count(), 2u);
}

TEST(SceneComponentStorage, PendingRemovalThenAddReturnsTheOldValues)
{
    Journal journal;
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>(&journal);
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a).points = 42;
    EXPECT_TRUE(storage->MarkPendingRemove(a));
    // Marking a record that is already marked succeeds again. From here on the component is hidden
    // from Has and GetComponent, though its record is kept.
    EXPECT_TRUE(storage->MarkPendingRemove(a));
    EXPECT_FALSE(storage->Has(a));
    EXPECT_TRUE(storage->GetComponent(a).IsNull());
    EXPECT_EQ(storage->GetComponent(a).Type(), nullptr);
    journal.clear();
    // Add on a marked entity withdraws the mark and hands back the kept record, with 42 instead of
    // the default 100. No added hook runs, as the journal shows.
    Health& again = storage->Add(a);
    EXPECT_EQ(again.points, 42.0f);
    EXPECT_TRUE(storage->Has(a));
    EXPECT_TRUE(journal.empty());
    // The flush finds nothing to do because Add took the mark back. Had the mark survived, the
    // component would vanish here.
    storage->FlushPendingRemovals();
    EXPECT_TRUE(storage->Has(a));
    EXPECT_FALSE(storage->MarkPendingRemove(scene->CreateEntity("none")));
}

TEST(SceneComponentStorage, SecondAddIsCaughtThroughTheAssertHook)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>();
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a).points = 7;
    coretest::RecordingHook hook;
    // The assert reports the second Add, but the call still returns. It must answer the existing
    // record, with its 7 points, and not append a second one for the entity.
    Health& same = storage->Add(a);
    EXPECT_TRUE(hook.SawOnly("!HasComponent(entity)"));
    EXPECT_EQ(same.points, 7.0f);
    EXPECT_EQ(storage->Count(), 1u);
    EXPECT_NE(hook.Records()[0].file.find("Scene/Component"), std::string::npos);
    EXPECT_EQ(hook.Records()[0].function, "Add");
}

TEST(SceneComponentStorage, RemoveComponentDuringUpdateIsDeferredToItsEnd)
{
    Journal journal;
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>(&journal);
    auto* system = scene->CreateSystem<RecordingSystem>(nullptr, "");
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a);
    bool removed = false;
    bool hiddenAtOnce = false;
    bool recordStillThere = false;
    // Starts as true so that the false expected below proves the second call was made and refused.
    bool secondRemove = true;
    system->onUpdate = [&](u8 phase) {
        if (phase != 2)
            return;
        // Inside an update the component is hidden at once, while its record stays until the
        // update ends. This keeps the dense array from shifting under code that is walking it. A
        // second request finds no visible component and returns false.
        removed = scene->RemoveComponent(storage, a);
        hiddenAtOnce = !storage->Has(a);
        recordStillThere = storage->Count() == 1;
        secondRemove = scene->RemoveComponent(storage, a);
    };
    journal.clear();
    scene->Update(0.1f);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_TRUE(recordStillThere);
    EXPECT_FALSE(secondRemove);
    EXPECT_EQ(storage->Count(), 0u);
    // The component was added before this update, so it is started first and its deferred removal
    // follows.
    EXPECT_EQ(journal, (Journal{"start 0 100", "removed 0 100"}));
}

TEST(SceneComponentStorage, RemoveComponentDuringTheOwnersDispatchRunsAfterIt)
{
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    auto scene = MakeScene();
    // Ties the scene to the game's deferred queue. The game is declared before the scene, so it is
    // destroyed after it.
    scene->SetGame(&game);
    auto* storage = scene->CreateSystem<HealthStorage>();
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a);
    {
        // While the guard lives the game counts as dispatching, so a removal is accepted but the
        // record remains. The inner scope ends the guard before the queue is compacted.
        core::Signal::DispatchGuard guard(game.Deferred());
        EXPECT_TRUE(scene->RemoveComponent(storage, a));
        EXPECT_EQ(storage->Count(), 1u);
    }
    game.Deferred().Compact();
    EXPECT_EQ(storage->Count(), 0u);
    EXPECT_TRUE(scene->RemoveComponent(storage, a) == false);
}

TEST(SceneComponentStorage, ComponentsStartAtTheNextUpdateAndHookAddsWaitAnotherFrame)
{
    Journal journal;
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>(&journal);
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle gone = scene->CreateEntity("gone");
    storage->Add(a);
    storage->Add(gone);
    // Removed before any update, so no start line for this entity may appear in the journal.
    storage->Remove(gone);
    // Adds a component from within the start hook. The new one must not join the round of starts
    // in progress: the first update logs the start of a and the adding of b, the second logs just
    // the start of b.
    storage->onStart = [&](EntityHandle started) {
        if (started == a)
            storage->Add(b);
    };
    journal.clear();
    scene->Update(0.1f);
    EXPECT_EQ(journal, (Journal{"start 0 100", "added 1 100"}));
    journal.clear();
    scene->Update(0.1f);
    EXPECT_EQ(journal, (Journal{"start 1 100"}));
}

// Removed from another scene's update, while the owner dispatches: the removal waits, and the
// component, added before this frame, is removed at its scene's update without being started.
TEST(SceneComponentStorage, AComponentRemovedBeforeItsFirstFrameIsNeverStarted)
{
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    scene::SceneManager manager(core::DefaultAllocator());
    manager.SetGame(&game);
    scene::Scene* first = manager.CreateScene("first", true);
    scene::Scene* second = manager.CreateScene("second", true);
    Journal journal;
    auto* system = first->CreateSystem<RecordingSystem>(nullptr, "");
    auto* storage = second->CreateSystem<HealthStorage>(&journal);
    EntityHandle e = second->CreateEntity("e");
    storage->Add(e);
    // The outcome depends on this phase of the first scene running before the second scene starts
    // its components; otherwise a start line would precede the removal.
    system->onUpdate = [&](u8 phase) {
        if (phase == 1)
            second->RemoveComponent(storage, e);
    };
    journal.clear();
    scene::SceneTiming timing;
    timing.delta = 0.1f;
    manager.Update(timing);
    EXPECT_EQ(journal, (Journal{"removed 0 100"}));
    EXPECT_FALSE(storage->Has(e));
}

TEST(SceneComponentStorage, DestroyingAnEntityRemovesItsComponentsAtOnce)
{
    auto scene = MakeScene();
    auto* health = scene->CreateSystem<HealthStorage>();
    auto* armor = scene->CreateSystem<ArmorStorage>();
    EntityHandle a = scene->CreateEntity("a");
    health->Add(a);
    armor->Add(a);
    scene->DestroyEntity(a);
    // No update or flush comes between the destruction and these checks, so both storages must
    // have dropped their records within DestroyEntity.
    EXPECT_EQ(health->Count(), 0u);
    EXPECT_EQ(armor->Count(), 0u);
}

TEST(SceneComponentStorage, ForEachSkipsPendingRemovals)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>();
    std::vector<EntityHandle> all;
    for (int i = 0; i < 4; ++i)
    {
        all.push_back(scene->CreateEntity("e"));
        storage->Add(all.back()).points = static_cast<f32>(i);
    }
    storage->MarkPendingRemove(all[1]);
    f32 sum = 0;
    storage->ForEach([&](Health& h, EntityHandle) { sum += h.points; });
    // Entity 1 is marked but its record is still stored. Visiting it would give 0 + 1 + 2 + 3 = 6
    // instead of 5.
    EXPECT_EQ(sum, 0.0f + 2.0f + 3.0f);
}

TEST(SceneComponentStorage, FindStorageByTypeAndByName)
{
    auto scene = MakeScene();
    auto* health = scene->CreateSystem<HealthStorage>();
    auto* armor = scene->CreateSystem<ArmorStorage>();
    EXPECT_EQ(scene->FindStorage(core::TypeInfoOf<Health>()), health);
    EXPECT_EQ(scene->FindStorage(core::TypeInfoOf<Armor>()), armor);
    EXPECT_EQ(scene->FindStorage(nullptr), nullptr);
    EXPECT_EQ(scene->FindStorage(core::TypeInfoOf<int>()), nullptr);
    EXPECT_EQ(scene->FindStorageByName("health"), health);
    EXPECT_EQ(scene->FindStorageByName("armor"), nullptr); // not saved
    // The lookup by name is case-sensitive.
    EXPECT_EQ(scene->FindStorageByName("Health"), nullptr);
    EXPECT_TRUE(health->AddDefault(scene->CreateEntity("x")));
}

TEST(SceneComponentVariant, FollowsSwapRemovesAndIsNullAfterTheSceneIsGone)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    storage->Add(a);
    storage->Add(b).points = 9;
    core::Variant variant = scene->GetComponentVariant(b, core::TypeInfoOf<Health>());
    ASSERT_FALSE(variant.IsEmpty());
    EXPECT_EQ(variant.Type(), core::TypeInfoOf<Health>());
    EXPECT_EQ(variant.AsObjectRef().Object(), storage->Get(b));
    // Moves the record of b into the first place, so its address changes. The variant must look
    // the component up anew at each AsObjectRef; a remembered pointer would now be stale.
    storage->Remove(a);
    EXPECT_EQ(variant.AsObjectRef().Object(), storage->Get(b));
    EXPECT_EQ(static_cast<Health*>(variant.AsObjectRef().Object())->points, 9.0f);
    storage->MarkPendingRemove(b);
    // A pending removal hides the component from variants as well, until it is cancelled.
    EXPECT_TRUE(variant.AsObjectRef().IsNull());
    storage->CancelPendingRemove(b);

    // The copy is taken while the component is visible, so its null answer below comes from the
    // scene being gone and not from the copying.
    core::Variant copy = variant;
    scene.reset();
    EXPECT_TRUE(variant.AsObjectRef().IsNull());
    EXPECT_TRUE(copy.AsObjectRef().IsNull());
}

TEST(SceneComponentVariant, NeverUsesARemovedStorage)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>();
    EntityHandle a = scene->CreateEntity("a");
    storage->Add(a);
    core::Variant variant = scene->GetComponentVariant(a, core::TypeInfoOf<Health>());
    EXPECT_FALSE(variant.AsObjectRef().IsNull());
    EXPECT_TRUE(scene->RemoveSystem(core::TypeInfoOf<HealthStorage>()->id));
    EXPECT_TRUE(variant.AsObjectRef().IsNull());
    auto* fresh = scene->CreateSystem<HealthStorage>();
    fresh->Add(a).points = 5;
    // The variant made before the removal finds the component in the replacement storage, since it
    // resolves by scene, entity and type and is not bound to one storage object.
    EXPECT_EQ(variant.AsObjectRef().Object(), fresh->Get(a));
}

TEST(SceneComponentVariant, EmptyWithoutAStorageOfTheType)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    // With no storage for the type, or no type, the variant itself is empty. That differs from a
    // variant that holds a reference which currently resolves to null.
    EXPECT_TRUE(scene->GetComponentVariant(a, core::TypeInfoOf<Health>()).IsEmpty());
    EXPECT_TRUE(scene->GetComponentVariant(a, nullptr).IsEmpty());
}

namespace
{
    struct Shield
    {
        f32 strength = 50.0f;
    };
    void DescribeShield(core::TypeBuilder<Shield>& type)
    {
        // Component adds three static methods to the described type, which the test calls by
        // position: 0 is of, 1 is addTo, 2 is removeFrom.
        type.Property<&Shield::strength>("strength").Component<scene::ComponentServices>();
    }
    class ShieldStorage : public scene::ComponentStorage<Shield>
    {
    };

    // Invokes a reflected method without an instance. The span points at the local argument, which
    // outlives the call. The index is not checked here, so callers must stay below methodCount.
    core::Result<core::Variant> Call(const core::TypeInfo* type, u32 method, scene::Entity entity)
    {
        core::Variant argument(entity);
        return type->methods[method].Invoke({}, core::Span<core::Variant>(&argument, 1));
    }
} // namespace

TEST(SceneComponentServices, OfAddToAndRemoveFromGoThroughTheScene)
{
    const core::TypeInfo* type = core::DescribeValueType<Shield>("test", "Shield", &DescribeShield);
    // Must be an assertion that stops the test, because the calls below index the method table up
    // to 2.
    ASSERT_EQ(type->methodCount, 3u);
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<ShieldStorage>();
    scene::Entity entity{scene->Handle(), scene->CreateEntity("e")};
    // of on an entity without the component answers nothing.
    EXPECT_TRUE(Call(type, 0, entity).Value().IsEmpty());

    // addTo answers the new component as "of" does, and the same one, values kept, when the
    // entity has it already.
    EXPECT_EQ(type->methods[1].resultType(), type);
    core::Variant added = Call(type, 1, entity).Value();
    EXPECT_EQ(added.AsObjectRef().Object(), storage->Get(entity.entity));
    // A value other than the default 50 shows whether the second addTo kept the component or
    // replaced it.
    storage->Get(entity.entity)->strength = 7.0f;
    core::Variant again = Call(type, 1, entity).Value();
    EXPECT_EQ(again.AsObjectRef().Object(), storage->Get(entity.entity));
    EXPECT_EQ(storage->Get(entity.entity)->strength, 7.0f);
    core::Variant of = Call(type, 0, entity).Value();
    EXPECT_EQ(of.AsObjectRef().Object(), storage->Get(entity.entity));
    EXPECT_EQ(Call(type, 2, entity).Value().Get<bool>(), true);
    // The variant obtained before the removal now resolves to null.
    EXPECT_TRUE(of.AsObjectRef().IsNull());

    // This scene has created one entity, so the handle with index 9 names none, and addTo must
    // answer empty.
    scene::Entity dead{scene->Handle(), scene::EntityHandle(9, 1)};
    EXPECT_TRUE(Call(type, 1, dead).Value().IsEmpty());
    // A null scene handle is tolerated even with a real entity handle: of answers empty and
    // removeFrom answers false.
    scene::Entity noScene{scene::SceneHandle(), entity.entity};
    EXPECT_TRUE(Call(type, 0, noScene).Value().IsEmpty());
    EXPECT_EQ(Call(type, 2, noScene).Value().Get<bool>(), false);
}

TEST(SceneTable, TooManyScenesAreCaughtThroughTheAssertHook)
{
    std::vector<std::unique_ptr<scene::Scene>> scenes;
    for (u32 i = 0; i < scene::SceneTable::kCapacity; ++i)
        scenes.push_back(MakeScene());
    // Holds only if no other scene is alive in the process, so a scene leaked by an earlier test
    // would show up here.
    EXPECT_EQ(scene::SceneTable::Instance().LiveCount(), scene::SceneTable::kCapacity);
    coretest::RecordingHook hook;
    auto extra = MakeScene();
    EXPECT_TRUE(hook.SawOnly("false", "more scenes alive at once than SceneTable::kCapacity"));
    EXPECT_NE(hook.Records()[0].file.find("Scene/Source/SceneImpl"), std::string::npos);
    EXPECT_EQ(hook.Records()[0].function, "Take");
    // The scene over the limit is still constructed, but gets the null handle, whose packed value
    // is 0.
    EXPECT_TRUE(extra->Handle().IsNull());
    EXPECT_EQ(extra->Handle().ToU64(), 0u);
    extra.reset();
    // Destroying a scene that never got a slot must not release one that belongs to another scene.
    EXPECT_EQ(scene::SceneTable::Instance().LiveCount(), scene::SceneTable::kCapacity);
    scenes.clear();
    EXPECT_EQ(scene::SceneTable::Instance().LiveCount(), 0u);
}

TEST(SceneComponentStorage, EntitiesAcrossIndexPagesKeepTheirComponents)
{
    auto scene = MakeScene();
    auto* storage = scene->CreateSystem<HealthStorage>();
    std::vector<EntityHandle> all;
    for (u32 i = 0; i < 10000; ++i)
        all.push_back(scene->CreateEntity(""));
    // Components go to multiples of 3, then multiples of 6 are removed, leaving 3, 9, 15 and so
    // on. For i = 9 the record must still hold 9 points, although many swap-removes have moved
    // records around; for i = 12 it must be gone.
    for (u32 i = 0; i < all.size(); i += 3)
        storage->Add(all[i]).points = static_cast<f32>(i);
    for (u32 i = 0; i < all.size(); i += 6)
        storage->Remove(all[i]);
    for (u32 i = 0; i < all.size(); ++i)
    {
        bool expected = i % 3 == 0 && i % 6 != 0;
        ASSERT_EQ(storage->Has(all[i]), expected) << i;
        if (expected)
        {
            ASSERT_EQ(storage->Get(all[i])->points, static_cast<f32>(i));
        }
    }
    // A recycled index with a newer generation does not inherit the component.
    scene->DestroyEntity(all[3]);
    EXPECT_EQ(storage->Get(all[3]), nullptr);
    EntityHandle reused = scene->CreateEntity("");
    // The freed index is handed out again, so the index alone cannot tell the two entities apart.
    // The generation must be compared as well.
    EXPECT_EQ(reused.index, all[3].index);
    EXPECT_FALSE(storage->Has(reused));
}


namespace
{
    // A versioned component with its own visitor.
    struct Beacon
    {
        u32 channel = 1;
        f32 range = 10.0f;
        // One visitor serves both directions: the serializer's mode decides whether the fields are
        // written or filled in.
        void Serialize(core::Serializer& serializer)
        {
            serializer.Field("channel", channel);
            serializer.Field("range", range);
        }
    };
    void DescribeBeacon(core::TypeBuilder<Beacon>& type)
    {
        type.Property<&Beacon::channel>("channel").Property<&Beacon::range>("range").DataVersion(2, 1, false);
    }
    class BeaconStorage : public scene::ComponentStorage<Beacon>
    {
    public:
        BeaconStorage() : ComponentStorage<Beacon>("beacon") {}
    };
} // namespace

TEST(SceneComponentStorage, ComponentsSerializeWithTheirDataVersions)
{
    core::DescribeValueType<Beacon>("test", "Beacon", &DescribeBeacon);
    auto source = MakeScene();
    auto* written = source->CreateSystem<BeaconStorage>();
    EntityHandle a = source->CreateEntity("a");
    EntityHandle bare = source->CreateEntity("bare");
    // Both values differ from the defaults 1 and 10, so finding them after reading proves that
    // they came from the stream.
    written->Add(a) = Beacon{7, 2.5f};

    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        // An entity without the component writes nothing at all, not even a header, so the stream
        // stays empty.
        written->SerializeComponent(writer, bare);
        EXPECT_EQ(stream.Size(), 0);
        written->SerializeComponent(writer, a);
        EXPECT_TRUE(writer.Ok());
    }
    EXPECT_GT(stream.Size(), 0);

    auto target = MakeScene();
    auto* read = target->CreateSystem<BeaconStorage>();
    EntityHandle b = target->CreateEntity("b");
    // Writing left the position at the end, so the stream is rewound before it is read.
    stream.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer reader(&stream, core::SerializeMode::Read);
    // The target entity has no component yet; reading creates it as well as filling it in.
    read->DeserializeComponent(reader, b);
    EXPECT_TRUE(reader.Ok());
    ASSERT_NE(read->Get(b), nullptr);
    EXPECT_EQ(read->Get(b)->channel, 7u);
    EXPECT_EQ(read->Get(b)->range, 2.5f);
}
