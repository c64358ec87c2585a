// Prefab instances after a load, rebuilds after a prefab changed, reloading one instance, applying
// an instance to its prefab, re-targeting entity references, pending component ops and snapshots.
#include "PrefabTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace prefabtest;

namespace
{
    const core::Quaternion kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

    // The live nested state whose owner is the root.
    scene::PrefabState* NestedOf(Scene& scene, EntityHandle root)
    {
        scene::PrefabState* found = nullptr;
        core::Guid owner = scene.GetGuid(root);
        scene.VisitLivePrefabStates([&](scene::PrefabState& state) {
            if (found == nullptr && state.owner == owner)
                found = &state;
        });
        return found;
    }

    std::string Save(Scene& scene, bool asText) { return asText ? SaveText(scene) : SaveBinary(scene); }

    // A level holding an instance of B with an overridden component and a removed nested member.
    std::string SaveLevel(PrefabWorld& world, bool asText)
    {
        // The instance is moved between Holder and After, so a load has to restore its place among
        // siblings and not merely append it.
        auto level = world.NewScene("level");
        EntityHandle holder = level->CreateEntity(Id(0x900), "Holder");
        level->CreateEntity(Id(0x901), "After");
        EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
        EXPECT_TRUE(b.IsValid());
        level->MoveBefore(b, level->FindByGuid(Id(0x901)));
        scene::PrefabState* state = level->FindPrefabState(level->GetGuid(b));
        // The changed flags value becomes a component override of the outer instance.
        level->GetSystem<StorageB>()->Get(level->FindByGuid(MemberOf(*state, Id(0xB1))))->flags = 99;
        scene::PrefabState* nested = NestedOf(*level, b);
        EXPECT_NE(nested, nullptr);
        // The removed member belongs to the nested instance, so the saved level carries a change
        // at both nesting levels. The check keeps a failed expectation above from turning into a
        // null dereference.
        if (nested != nullptr)
            level->DestroyEntity(level->FindByGuid(MemberOf(*nested, Id(0xA2))));
        static_cast<void>(holder);
        return Save(*level, asText);
    }

    // Loads a level asset the application's way.
    std::unique_ptr<Scene> LoadLevel(PrefabWorld& world, core::Guid asset)
    {
        auto scene = world.NewScene("loading");
        EXPECT_EQ(scene::LoadSceneStream(*world.Catalog().FindByGuid(asset), *scene), core::ErrorCode::Ok);
        // This pass covers the entities the stream itself held; those made from prefab records do
        // not exist yet.
        scene->LoadResources(&world.Manager());
        // A second loading pass is made only when there were records, because only then does
        // instantiation add entities that the first pass could not see.
        if (scene->PrefabInstanceRecordCount() > 0)
        {
            scene::InstantiatePendingPrefabs(*scene, &world.Manager());
            scene->LoadResources(&world.Manager());
        }
        return scene;
    }

    // Writes a record to bytes so that two records can be compared as a whole instead of field by
    // field.
    std::string RecordBytes(Scene& scene, scene::PrefabInstanceRecord& record)
    {
        core::MemoryStream memory;
        core::BinarySerializer writer(&memory, core::SerializeMode::Write);
        scene::WritePrefabInstanceRecord(writer, scene, record, false);
        return Bytes(memory);
    }

    core::MemoryStream StreamOf(const std::string& bytes)
    {
        core::MemoryStream memory;
        memory.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end; readers expect to begin at the first byte.
        memory.Seek(0, core::SeekOrigin::Begin);
        return memory;
    }
} // namespace

// Saves a level, loads it the application's way and saves it again. Equal bytes show that guids,
// sibling order, the override and the removed member all survive, once for each encoding.
TEST(PrefabInstances, LoadedLevelSavesByteIdenticalInBothEncodings)
{
    for (bool asText : {false, true})
    {
        PrefabWorld world;
        std::string saved = SaveLevel(world, asText);
        world.WriteAsset(Id(0x800), "level", *core::TypeInfoOf<scene::SceneDocument>(), saved);
        auto loaded = LoadLevel(world, Id(0x800));
        EXPECT_EQ(loaded->PrefabInstanceRecordCount(), 0u);
        // Two states: the instance of B and the instance of A nested in it.
        EXPECT_EQ(loaded->PrefabStateCount(), 2u);
        EXPECT_EQ(Save(*loaded, asText), saved) << (asText ? "text" : "binary");
    }
}

// A level is loaded before its prefab exists and again completed afterwards. In between, the
// unbuilt record has to save back to the same bytes, so opening and saving such a level loses
// nothing.
TEST(PrefabInstances, MissingPrefabKeepsTheRecordUntilTheAssetExists)
{
    std::string saved;
    {
        PrefabWorld authoring;
        auto level = authoring.NewScene("level");
        EntityHandle a = level->SpawnPrefab(&authoring.Manager(), kPrefabA, EntityHandle());
        ASSERT_TRUE(a.IsValid());
        level->SetLocalPosition(a, {4.0f, 0.0f, 0.0f});
        saved = SaveBinary(*level);
    }
    // The authoring world is gone; in this one the prefab has no payload until it is written
    // further down.
    PrefabWorld world(false);
    world.WriteAsset(Id(0x800), "level", *core::TypeInfoOf<scene::SceneDocument>(), saved);
    LogCapture log;
    auto loaded = LoadLevel(world, Id(0x800));
    EXPECT_EQ(log.Count("Warning Scene: prefab instance skipped - payload for its prefab did not resolve"), 1);
    // The skipped instance stays as a record instead of being discarded with the warning.
    EXPECT_EQ(loaded->PrefabInstanceRecordCount(), 1u);
    EXPECT_EQ(SaveBinary(*loaded), saved);

    world.WritePrefab(kPrefabA, "A", PayloadA(false));
    // Rebind makes the manager take up the payload written just now.
    world.Manager().Rebind(kPrefabA);
    scene::InstantiatePendingPrefabs(*loaded, &world.Manager());
    // The second call finds no records left and must not build the instance twice; the count of 3
    // below is ARoot and its two children.
    scene::InstantiatePendingPrefabs(*loaded, &world.Manager());
    EXPECT_EQ(loaded->PrefabInstanceRecordCount(), 0u);
    EXPECT_EQ(loaded->PrefabStateCount(), 1u);
    EXPECT_EQ(loaded->EntityCount(), 3);
    EXPECT_EQ(SaveBinary(*loaded), saved);
}

// A payload that exists but does not read is an error that names the prefab's Guid, unlike a
// payload that does not resolve, which is only a warning.
TEST(PrefabInstances, ATextPrefabCutShortIsNamedWhenItsInstanceIsNotBuilt)
{
    std::string saved;
    {
        PrefabWorld authoring;
        auto level = authoring.NewScene("level");
        ASSERT_TRUE(level->SpawnPrefab(&authoring.Manager(), kPrefabA, EntityHandle()).IsValid());
        saved = SaveBinary(*level);
    }
    PrefabWorld world(false);
    world.WriteAsset(Id(0x800), "level", *core::TypeInfoOf<scene::SceneDocument>(), saved);
    std::string text = PayloadA(true);
    // Half of the text leaves elements unclosed, so the payload resolves but cannot be parsed.
    world.WritePrefab(kPrefabA, "A", text.substr(0, text.size() / 2));
    LogCapture log;
    auto loaded = LoadLevel(world, Id(0x800));
    EXPECT_EQ(loaded->PrefabStateCount(), 0u);
    // Room for the 36 characters of a Guid's text and the terminating zero.
    char id[37];
    core::Guid::ToString(kPrefabA, id);
    EXPECT_EQ(log.Count(std::string("Error Scene: prefab ") + id + " payload does not read - its instance is not created"),
              1);
}

// The nested A could be built, since its prefab is there, but its owner B cannot. Both records
// have to wait, or the nested instance would come up without the instance it belongs to.
TEST(PrefabInstances, NestedRecordOfASkippedOwnerWaitsWithIt)
{
    std::string saved;
    {
        PrefabWorld authoring;
        auto level = authoring.NewScene("level");
        ASSERT_TRUE(level->SpawnPrefab(&authoring.Manager(), kPrefabB, EntityHandle()).IsValid());
        saved = SaveBinary(*level);
    }
    PrefabWorld world(false);
    // Only A is written; B stays missing.
    world.WritePrefab(kPrefabA, "A", PayloadA(false));
    world.WriteAsset(Id(0x800), "level", *core::TypeInfoOf<scene::SceneDocument>(), saved);
    LogCapture log;
    auto loaded = LoadLevel(world, Id(0x800));
    EXPECT_EQ(loaded->PrefabInstanceRecordCount(), 2u);
    EXPECT_EQ(loaded->EntityCount(), 0);
    // An owner that is itself still a waiting record does not count as lost, so the standalone
    // fallback must not start.
    EXPECT_EQ(CountContaining(log, "lost its owner"), 0);
    EXPECT_EQ(SaveBinary(*loaded), saved);
}

// The changed prefab A is nested in B, so the rebuild goes through the outer instance. The test
// follows what must survive: guids, the root's position and place, and entities the user hung
// under prefab members, including one whose parent disappears.
TEST(PrefabInstances, RebuildAfterAChangeKeepsGuidsAndUserChildren)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    level->SetLocalPosition(b, {10.0f, 0.0f, 0.0f});
    EntityHandle next = level->CreateEntity(Id(0x702), "NextToB");
    scene::PrefabState* nested = NestedOf(*level, b);
    ASSERT_NE(nested, nullptr);
    // Guids are copied out now, because the rebuild replaces the entities and their states; only
    // the Guids stay usable afterwards.
    core::Guid child1 = MemberOf(*nested, Id(0xA1));
    core::Guid child2 = MemberOf(*nested, Id(0xA2));
    EntityHandle user = level->CreateEntity(Id(0x700), "UserChild");
    level->SetParent(user, level->FindByGuid(child1));
    level->SetLocalPosition(user, {0.0f, 0.0f, 5.0f});
    EntityHandle orphan = level->CreateEntity(Id(0x701), "UserUnderChild2");
    level->SetParent(orphan, level->FindByGuid(child2));
    // World positions are read next, so the transforms have to be computed first.
    level->UpdateWorldTransforms();
    core::Float3 userWorld = level->GetWorldPosition(user);
    core::Guid bGuid = level->GetGuid(b);

    // A changes: AChild1's count becomes 42 and AChild2 is gone.
    Scene changed(core::DefaultAllocator(), "A");
    // The new payload is made by editing an instance of A in a scratch scene and saving it as the
    // applied prefab, so the template ids, such as 0xA1, stay the same as in the old one.
    Equip(changed, true, true, false);
    {
        std::string a = PayloadA(false, 42);
        ASSERT_TRUE(Instantiate(changed, a, kPrefabA).IsValid());
    }
    scene::PrefabState* edited = changed.FindPrefabState(changed.GetGuid(changed.FindByName("ARoot")));
    changed.DestroyEntity(changed.FindByGuid(MemberOf(*edited, Id(0xA2))));
    core::MemoryStream newA;
    core::ErrorCode result = core::ErrorCode::Ok;
    scene::SaveAppliedPrefabDocument(result, changed, *edited, newA, {}, false);
    std::string newPayload = Bytes(newA);
    world.WritePrefab(kPrefabA, "A", newPayload);
    // Both the asset and the manager's binding are renewed, so a payload opened by id matches the
    // span passed to the rebuild.
    world.Manager().Rebind(kPrefabA);

    scene::PrefabPayloads resolver(&world.Manager());
    // A prefab that no instance uses rebuilds nothing, so the empty payload does not matter.
    EXPECT_EQ(scene::RebuildPrefabInstances(*level, Id(0x12345), core::Span<const u8>(), &resolver.Function()), 0u);
    u32 rebuilt = scene::RebuildPrefabInstances(
        *level, kPrefabA, core::Span<const u8>(reinterpret_cast<const u8*>(newPayload.data()), newPayload.size()),
        &resolver.Function());
    // The count is of rebuilt outer instances: B is rebuilt once, and its nested A with it.
    EXPECT_EQ(rebuilt, 1u);
    // Each payload stream the resolver opened has been released by the time the rebuild returns.
    EXPECT_EQ(resolver.OpenCount(), 0u);
    level->FlushPending();
    EntityHandle newB = level->FindByGuid(bGuid);
    ASSERT_TRUE(newB.IsValid());
    // The entity is new although its Guid is the old one, so handles kept across a rebuild must be
    // looked up again.
    EXPECT_NE(newB, b);
    // The position set in the level wins over the template's.
    EXPECT_EQ(level->GetLocalTransform(newB).position.x, 10.0f);
    // The rebuilt root keeps its place among its siblings.
    EXPECT_EQ(level->GetNextSibling(newB), next);
    EntityHandle newChild1 = level->FindByGuid(child1);
    ASSERT_TRUE(newChild1.IsValid());
    // The level never overrode this count, so it takes the template's new 42.
    EXPECT_EQ(level->GetSystem<StorageA>()->Get(newChild1)->count, 42);
    EXPECT_FALSE(level->FindByGuid(child2).IsValid());
    EntityHandle userNow = level->FindByGuid(Id(0x700));
    ASSERT_TRUE(userNow.IsValid());
    EXPECT_EQ(level->GetParent(userNow), newChild1);
    level->UpdateWorldTransforms();
    core::Float3 after = level->GetWorldPosition(userNow);
    // Compared with a tolerance, since world positions are computed through the parent chain.
    EXPECT_NEAR(after.x, userWorld.x, 1e-4f);
    EXPECT_NEAR(after.z, userWorld.z, 1e-4f);
    // Its member is gone from the new content: the child hangs under the new root.
    EXPECT_EQ(level->GetParent(level->FindByGuid(Id(0x701))), newB);
}

// The payload of A is given, but with a null resolver B's own template cannot be fetched. The
// instance must then stay exactly as it was, not be torn down and left unbuilt.
TEST(PrefabInstances, RebuildLeavesAnInstanceWhoseTemplateDoesNotResolve)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    EntityHandle user = level->CreateEntity(Id(0x700), "UserChild");
    level->SetParent(user, b);
    i32 before = level->EntityCount();
    LogCapture log;
    std::string payload = PayloadA(false, 42);
    u32 rebuilt = scene::RebuildPrefabInstances(
        *level, kPrefabA, core::Span<const u8>(reinterpret_cast<const u8*>(payload.data()), payload.size()), nullptr);
    EXPECT_EQ(rebuilt, 0u);
    EXPECT_EQ(log.Count("Warning Scene: instance referencing the changed prefab could not rebuild - its own template did "
                        "not resolve"),
              1);
    // The same handle, not just the same Guid: the root was not destroyed and made anew.
    EXPECT_EQ(b, level->FindByGuid(level->GetGuid(b)));
    EXPECT_EQ(level->EntityCount(), before);
    EXPECT_EQ(level->GetParent(user), b);
}

// Three sibling instances are made and only the middle one is reloaded, so both its neighbours
// show whether it keeps its place. Bad payloads are tried first and must leave it as it is.
TEST(PrefabInstances, ReloadRebuildsOneInstanceInPlaceOrRefusesABadPayload)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle roots[3];
    for (EntityHandle& root : roots)
        root = level->SpawnPrefab(&world.Manager(), kPrefabA, EntityHandle());
    level->SetLocalPosition(roots[1], {0.0f, 7.0f, 0.0f});
    core::Guid middle = level->GetGuid(roots[1]);
    core::Guid child1 = MemberOf(*level->FindPrefabState(middle), Id(0xA1));

    std::string good = PayloadA(false, 77);
    const core::Span<const u8> goodSpan(reinterpret_cast<const u8*>(good.data()), good.size());
    // The payload is good, but the Guid names a member and not an instance root, so the reload is
    // refused.
    EXPECT_FALSE(level->ReloadPrefabInstance(child1, goodSpan, nullptr));
    // Three ways to be unreadable: plain text, well-formed XML that is not a prefab document, and
    // the first 6 bytes of a good payload.
    for (std::string bad : {std::string("garbage"), std::string("<root><u32 name=\"magic\">1</u32>"), good.substr(0, 6)})
    {
        i32 count = level->EntityCount();
        EXPECT_FALSE(level->ReloadPrefabInstance(
            middle, core::Span<const u8>(reinterpret_cast<const u8*>(bad.data()), bad.size()), nullptr));
        EXPECT_EQ(level->EntityCount(), count);
        // The old handle still answers, so the payload was judged before anything was destroyed.
        EXPECT_EQ(level->FindByGuid(middle), roots[1]);
        EXPECT_NE(level->FindPrefabState(middle), nullptr);
    }
    EXPECT_TRUE(level->ReloadPrefabInstance(middle, goodSpan, nullptr));
    EntityHandle now = level->FindByGuid(middle);
    ASSERT_TRUE(now.IsValid());
    EXPECT_EQ(level->GetNextSibling(roots[0]), now);
    EXPECT_EQ(level->GetNextSibling(now), roots[2]);
    // The instance's own placement is kept while the count below comes from the new payload.
    EXPECT_EQ(level->GetLocalTransform(now).position.y, 7.0f);
    EXPECT_EQ(level->GetSystem<StorageA>()->Get(level->FindByGuid(child1))->count, 77);
}

// Here the instance has a parent and a nested instance. Reloading the outer one must also bring
// back the nested members under their old Guids, or references to them from elsewhere in the level
// would break.
TEST(PrefabInstances, ReloadKeepsTheParentAndTheNestedInstancesMembers)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle holder = level->CreateEntity(Id(0x900), "Holder");
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, holder);
    ASSERT_TRUE(b.IsValid());
    const core::Guid root = level->GetGuid(b);
    scene::PrefabState* nested = NestedOf(*level, b);
    ASSERT_NE(nested, nullptr);
    // Copied by value: after the reload the nested state is searched for again, not reached
    // through the old pointer.
    const core::Guid nestedRoot = nested->root;
    const core::Guid nestedChild = MemberOf(*nested, Id(0xA1));

    std::string payload = PayloadB(false);
    // The payload passed in covers only B; the resolver supplies the template of the nested A.
    scene::PrefabPayloads resolver(&world.Manager());
    ASSERT_TRUE(level->ReloadPrefabInstance(
        root, core::Span<const u8>(reinterpret_cast<const u8*>(payload.data()), payload.size()), &resolver.Function()));
    level->FlushPending();

    EntityHandle now = level->FindByGuid(root);
    ASSERT_TRUE(now.IsValid());
    EXPECT_EQ(level->GetParent(now), holder);
    // The nested instance comes back with the Guids its members had, under the new root.
    scene::PrefabState* again = NestedOf(*level, now);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->root, nestedRoot);
    EXPECT_EQ(MemberOf(*again, Id(0xA1)), nestedChild);
    EXPECT_EQ(level->GetParent(level->FindByGuid(nestedRoot)), now);
}

// Captures what an instance changed relative to the template given, not relative to what it was
// built from. Against the same content the record is empty; against a template saying 42, the
// untouched count of 5 becomes a change.
TEST(PrefabApply, ComparesANestedInstanceWithItsCurrentTemplate)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    scene::PrefabState* nested = NestedOf(*level, b);
    ASSERT_NE(nested, nullptr);

    core::MemoryStream same = StreamOf(PayloadA(false));
    core::UniquePtr<scene::PrefabInstanceRecord> record = scene::CaptureAppliedPrefabRecord(*level, *nested, same);
    EXPECT_TRUE(record->destroyed.IsEmpty());
    EXPECT_TRUE(record->overrideSrc.IsEmpty());
    EXPECT_TRUE(record->componentOps.IsEmpty());
    EXPECT_FALSE(record->placement);

    for (bool asText : {false, true})
    {
        core::MemoryStream changed = StreamOf(PayloadA(asText, 42));
        record = scene::CaptureAppliedPrefabRecord(*level, *nested, changed);
        ASSERT_EQ(record->componentOps.Size(), 1u) << asText;
        // In these records op 0 is a changed component, 1 an added one and 2 a removed one, as the
        // other capture and pending-op tests show.
        EXPECT_EQ(record->componentOps[0].op, 0);
        EXPECT_EQ(record->componentOps[0].src, Id(0xA1));
        EXPECT_EQ(record->componentOps[0].type.View(), core::StringView("test.A"));
    }
    level->FlushPending();
    // Comparing must leave no helper entity behind in the level once pending work is flushed.
    EXPECT_FALSE(level->FindByName("__template_read").IsValid());

    LogCapture log;
    std::string old = PayloadA(false);
    // With this byte changed the template is no longer accepted as the current format, as the
    // error expected below says.
    old[4] = 2;
    core::MemoryStream oldStream = StreamOf(old);
    // The count goes from 5 to 6 so that the baseline diff has something to record; two empty
    // records would prove little.
    level->GetSystem<StorageA>()->Get(level->FindByGuid(MemberOf(*nested, Id(0xA1))))->count = 6;
    record = scene::CaptureAppliedPrefabRecord(*level, *nested, oldStream);
    EXPECT_EQ(log.Count("Error Scene: apply-to-prefab: the child template is not in the current format - falling back to "
                        "the baseline diff (re-save it)"),
              1);
    core::UniquePtr<scene::PrefabInstanceRecord> baseline = scene::CapturePrefabInstanceRecord(*level, *nested);
    // The fallback must give the same bytes as a plain capture against the baseline.
    EXPECT_EQ(RecordBytes(*level, *record), RecordBytes(*level, *baseline));
}

namespace
{
    // A storage that documents do not write: apply-to-prefab records no op for it.
    class UnsavedStorage final : public scene::ComponentStorage<TestB>
    {
    public:
        UnsavedStorage() : ComponentStorage<TestB>("test.Unsaved") {}
        i32 Order() override { return 25; }
    };
} // namespace

// Saves the outer instance as a prefab document and reads it back in another scene to inspect the
// nested record. It runs once with a resolver for the nested template and once without.
TEST(PrefabApply, TheAppliedDocumentComparesNestedInstancesWithTheirTemplateWhenOneResolves)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    scene::PrefabState* outer = level->FindPrefabState(level->GetGuid(b));
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(NestedOf(*level, b), nullptr);
    // Taken before saving: this is the id the nested root has inside B, and the saved record is
    // expected to use it in place of the level's live Guid.
    const core::Guid nestedSrcRoot = NestedOf(*level, b)->nestedSrcRoot;
    ASSERT_FALSE(nestedSrcRoot.IsNil());
    // The nested root moved ahead of BChild: its next sibling is a member of the outer instance.
    level->MoveBefore(level->FindByGuid(NestedOf(*level, b)->root), level->FindByGuid(MemberOf(*outer, Id(0xB1))));

    // The nested member still holds the count it was made with (5); its prefab now says 42, so
    // only a comparison with the template sees the instance's value as a change to keep.
    struct Case
    {
        bool resolves;
        usize ops;
        int warnings;
    };
    // With the template, 5 differs from 42 and gives one op. Without it the comparison falls back
    // to the baseline, where 5 equals 5: no op, but one warning.
    for (Case c : {Case{true, 1, 0}, Case{false, 0, 1}})
    {
        scene::NestedPayloadResolver resolver;
        if (c.resolves)
            resolver = [](const scene::PrefabState&) -> core::UniquePtr<core::Stream> {
                std::string bytes = PayloadA(false, 42);
                core::UniquePtr<core::MemoryStream> stream = core::MakeUnique<core::MemoryStream>(core::DefaultAllocator());
                stream->Write(bytes.data(), bytes.size());
                // The resolver's stream has to be handed over rewound, ready to be read from its
                // start.
                stream->Seek(0, core::SeekOrigin::Begin);
                return stream;
            };
        LogCapture log;
        core::MemoryStream applied;
        // Preset to Unknown, so the Ok checked below must have been written by the call.
        core::ErrorCode result = core::ErrorCode::Unknown;
        scene::SaveAppliedPrefabDocument(result, *level, *outer, applied, resolver, false);
        ASSERT_EQ(result, core::ErrorCode::Ok);
        EXPECT_EQ(CountContaining(log, "apply-to-prefab: nested template unresolved"), c.warnings) << c.resolves;

        applied.Seek(0, core::SeekOrigin::Begin);
        Scene prefab(core::DefaultAllocator(), "prefab");
        Equip(prefab, true, true, false);
        ASSERT_EQ(scene::ReadSceneDocument(applied, prefab), core::ErrorCode::Ok);
        // Reading a document does not instantiate, so the nested instance is still a record that
        // can be examined.
        ASSERT_EQ(prefab.PrefabInstanceRecordCount(), 1u);
        const scene::PrefabInstanceRecord& nested = *prefab.PrefabInstanceRecords()[0];
        // In the prefab's own ids: the nested root is its id inside B, hanging under B's root.
        EXPECT_EQ(nested.rootLive, nestedSrcRoot);
        EXPECT_EQ(nested.parent, Id(0xB0));
        // 0xB1 is BChild, the sibling the nested root was moved ahead of, given by its id in the
        // prefab and not by its live Guid.
        EXPECT_EQ(nested.nextSibling, Id(0xB1));
        // Within B's own document the nested instance is a direct one, so it names no owner.
        EXPECT_TRUE(nested.owner.IsNil());
        ASSERT_EQ(nested.componentOps.Size(), c.ops) << c.resolves;
        if (c.ops == 1)
        {
            EXPECT_EQ(nested.componentOps[0].op, 0);
            EXPECT_EQ(nested.componentOps[0].src, Id(0xA1));
        }
    }

    // A plain prefab document of the same subtree names the nested root by its id inside B too.
    Scene copy(core::DefaultAllocator(), "copy");
    Equip(copy, true, true, false);
    ASSERT_EQ(Load(copy, SaveSubtree(*level, b, false)), core::ErrorCode::Ok);
    ASSERT_EQ(copy.PrefabInstanceRecordCount(), 1u);
    EXPECT_EQ(copy.PrefabInstanceRecords()[0]->rootLive, nestedSrcRoot);
    // As a direct instance of the copied document, the record carries no nested source root
    // either.
    EXPECT_TRUE(copy.PrefabInstanceRecords()[0]->nestedSrcRoot.IsNil());
}

// Makes one change of each kind to a nested instance and checks how the record lists it, with the
// template in binary and in text. A second, smaller template then shows what happens to members it
// does not know.
TEST(PrefabApply, TemplateCaptureRecordsAddedRemovedDestroyedAndAMovedRoot)
{
    PrefabWorld world;
    auto level = world.NewScene();
    level->CreateSystem<UnsavedStorage>();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    scene::PrefabState* nested = NestedOf(*level, b);
    ASSERT_NE(nested, nullptr);
    EntityHandle root = level->FindByGuid(nested->root);
    // The template's root has no test.A, so this is an added component; the test.B removed on the
    // next line was in the template.
    level->GetSystem<StorageA>()->Add(root);
    level->GetSystem<StorageB>()->Remove(root);
    level->GetSystem<UnsavedStorage>()->Add(root);
    level->DestroyEntity(level->FindByGuid(MemberOf(*nested, Id(0xA2))));
    level->SetLocalPosition(root, {7.0f, 0.0f, 0.0f});

    for (bool asText : {false, true})
    {
        core::MemoryStream payload = StreamOf(PayloadA(asText));
        core::UniquePtr<scene::PrefabInstanceRecord> record = scene::CaptureAppliedPrefabRecord(*level, *nested, payload);
        EXPECT_TRUE(record->placement) << asText;
        // The root's place is the record's own transform, never a member override.
        EXPECT_TRUE(record->overrideSrc.IsEmpty()) << asText;
        ASSERT_EQ(record->destroyed.Size(), 1u) << asText;
        EXPECT_EQ(record->destroyed[0], Id(0xA2));
        // Two ops and not three: the component added in UnsavedStorage is left out.
        ASSERT_EQ(record->componentOps.Size(), 2u) << asText;
        EXPECT_EQ(record->componentOps[0].src, Id(0xA0));
        EXPECT_EQ(record->componentOps[0].type.View(), core::StringView("test.A"));
        EXPECT_EQ(record->componentOps[0].op, 1);
        EXPECT_EQ(record->componentOps[1].type.View(), core::StringView("test.B"));
        EXPECT_EQ(record->componentOps[1].op, 2);
        // A removal needs only the member and the type, so it carries no data.
        EXPECT_TRUE(record->componentOps[1].blob.IsEmpty());
    }

    // A member the template no longer holds keeps its place as an override and its components
    // as added ones, even standing at the identity.
    Scene shrunk(core::DefaultAllocator(), "A");
    Equip(shrunk, true, true, false);
    // This template holds nothing but the root 0xA0, so the live member 0xA1 has no counterpart in
    // it.
    core::MemoryStream smaller = StreamOf(SaveSubtree(shrunk, shrunk.CreateEntity(Id(0xA0), "ARoot"), false));
    core::UniquePtr<scene::PrefabInstanceRecord> record = scene::CaptureAppliedPrefabRecord(*level, *nested, smaller);
    EXPECT_EQ(level->GetLocalTransform(level->FindByGuid(MemberOf(*nested, Id(0xA1)))).position.x, 0.0f);
    // Only 0xA1 is listed: 0xA2 was destroyed in the level, and the root's place goes into the
    // record's own transform.
    ASSERT_EQ(record->overrideSrc.Size(), 1u);
    EXPECT_EQ(record->overrideSrc[0], Id(0xA1));
    bool added = false;
    // Searched for instead of indexed, since the other ops in this record are not what is tested.
    for (const scene::ComponentOp& op : record->componentOps)
        added = added || (op.src == Id(0xA1) && op.type.View() == core::StringView("test.A") && op.op == 1);
    EXPECT_TRUE(added);
}

// Checks a single reference and a list of references against one map. The component object is
// reused, so each case first resets both fields.
TEST(PrefabApply, RemapEntityRefsRewritesOnlyMappedIds)
{
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    EntityHandle entity = scene.CreateEntity("E");
    TestA& a = scene.GetSystem<StorageA>()->Add(entity);
    struct Case
    {
        core::Guid before;
        core::Guid after;
    };
    // A nil id stays nil, 1 becomes 101, and 2 has no entry and stays 2.
    const Case cases[] = {{core::Guid(), core::Guid()}, {Id(1), Id(101)}, {Id(2), Id(2)}};
    scene::GuidMap map;
    map.InsertOrAssign(Id(1), Id(101));
    // A nil key is put into the map on purpose: an empty reference must stay empty even then, and
    // not become 555.
    map.InsertOrAssign(core::Guid(), Id(555));
    for (const Case& c : cases)
    {
        a.target.id = c.before;
        a.targets.Clear();
        a.targets.PushBack({c.before});
        // A second element that maps in every case, so the walk is seen to go past the first one.
        a.targets.PushBack({Id(1)});
        scene::RemapEntityRefs(scene.GetSystem<StorageA>(), entity, map);
        EXPECT_EQ(a.target.id, c.after);
        EXPECT_EQ(a.targets[0].id, c.after);
        EXPECT_EQ(a.targets[1].id, Id(101));
    }
    // A storage or entity without a component is left alone.
    scene::RemapEntityRefs(scene.GetSystem<StorageB>(), entity, map);
    scene::RemapEntityRefs(nullptr, entity, map);
}

// An op for a component type the scene has no storage for waits in the prefab state. The test
// resolves once without the storage and once with it.
TEST(PrefabPendingOps, ApplyOnceTheirStorageExists)
{
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    EntityHandle root = Instantiate(scene, PayloadA(false), kPrefabA);
    ASSERT_TRUE(root.IsValid());
    scene::PrefabState* state = scene.FindPrefabState(scene.GetGuid(root));
    // A separate scene with the storage is used only to produce the component data the op carries.
    Scene source(core::DefaultAllocator(), "src");
    source.CreateSystem<StorageUnknown>();
    EntityHandle holder = source.CreateEntity("h");
    source.GetSystem<StorageUnknown>()->Add(holder).flags = 31;
    scene::ComponentOp op;
    op.src = Id(0xA2);
    op.type = core::WideString("test.Unknown");
    op.op = 1;
    source.GetSystem<StorageUnknown>()->WriteComponentBlob(holder, op.blob);
    state->pendingOps.PushBack(op);
    scene::ComponentOp gone = op;
    // No member of the instance has this source id, so the op can never find its target.
    gone.src = Id(0x4444);
    state->pendingOps.PushBack(gone);

    scene.ResolveUnresolved();
    // Without the storage both ops are kept, including the one without a target.
    EXPECT_EQ(state->pendingOps.Size(), 2u);
    scene.CreateSystem<StorageUnknown>();
    scene.ResolveUnresolved();
    // With the storage present the first op is applied and the one without a member is dropped;
    // neither stays behind to be tried again.
    EXPECT_TRUE(state->pendingOps.IsEmpty());
    const TestB* added = scene.GetSystem<StorageUnknown>()->Get(scene.FindByGuid(MemberOf(*state, Id(0xA2))));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->flags, 31u);
}

// Covers two rules of applying waiting ops: entity references in the data are changed from
// template ids to live Guids, and the list is worked from its end.
TEST(PrefabPendingOps, AppliedOpsRetargetReferencesAndRemovalsRunLastFirst)
{
    // No test.A storage yet: the ops on that type wait.
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, false, true, false);
    EntityHandle root = Instantiate(scene, PayloadA(false), kPrefabA);
    ASSERT_TRUE(root.IsValid());
    scene::PrefabState* state = scene.FindPrefabState(scene.GetGuid(root));
    Scene source(core::DefaultAllocator(), "src");
    source.CreateSystem<StorageA>();
    EntityHandle holder = source.CreateEntity("h");
    TestA& value = source.GetSystem<StorageA>()->Add(holder);
    value.count = 12;
    // A template id, as prefab data holds it; no entity of the live instance has to carry it.
    value.target.id = Id(0xA1);
    scene::ComponentOp add;
    add.type = core::WideString("test.A");
    add.op = 1;
    source.GetSystem<StorageA>()->WriteComponentBlob(holder, add.blob);
    add.src = Id(0xA2);
    scene::ComponentOp removeAfter = add;
    removeAfter.src = Id(0xA0);
    removeAfter.op = 2;
    // The op was copied from an add, so its data is cleared to match a removal.
    removeAfter.blob.Clear();
    scene::ComponentOp addFirst = add;
    addFirst.src = Id(0xA0);
    // Walked from the last: the root's component is added, then removed again.
    state->pendingOps.PushBack(removeAfter);
    state->pendingOps.PushBack(addFirst);
    // The list is now remove on the root, add on the root, add on 0xA2. From the back, the root's
    // component comes and goes again; from the front it would have stayed.
    state->pendingOps.PushBack(add);

    scene.CreateSystem<StorageA>();
    scene.ResolveUnresolved();
    EXPECT_TRUE(state->pendingOps.IsEmpty());
    StorageA* storage = scene.GetSystem<StorageA>();
    const TestA* added = storage->Get(scene.FindByGuid(MemberOf(*state, Id(0xA2))));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->count, 12);
    // The reference now names this instance's own member in place of 0xA1.
    EXPECT_EQ(added->target.id, MemberOf(*state, Id(0xA1)));
    EXPECT_EQ(storage->Get(root), nullptr);
}

// The record names an owner that is neither an entity nor another waiting record. The instance is
// then built on its own, with a warning, instead of waiting forever.
TEST(PrefabInstances, ANestedRecordWhoseOwnerIsGoneSpawnsStandalone)
{
    PrefabWorld world;
    auto level = world.NewScene();
    core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(level->Allocator());
    record->prefab = kPrefabA;
    record->owner = Id(0x9999);
    record->rootLive = Id(0x123);
    // Source and live ids are paired by index: template root 0xA0 comes back as 0x123, which is
    // why the root can be found by that Guid.
    record->memberSrc.PushBack(Id(0xA0));
    record->memberLive.PushBack(Id(0x123));
    record->transform.position = {0.0f, 8.0f, 0.0f};
    level->AddPrefabInstanceRecord(std::move(record));
    LogCapture log;
    scene::InstantiatePendingPrefabs(*level, &world.Manager());
    EXPECT_EQ(log.Count("Warning Scene: nested prefab record lost its owner - spawning standalone"), 1);
    EntityHandle root = level->FindByGuid(Id(0x123));
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(level->GetName(root), core::StringView("ARoot"));
    // The recorded transform is applied to the standalone root as well.
    EXPECT_EQ(level->GetLocalTransform(root).position.y, 8.0f);
    EXPECT_EQ(level->PrefabInstanceRecordCount(), 0u);
}

// Pairs no owner and a lost owner with three parents: present, none, and one not in the level. The
// owner makes no difference; only a parent that exists is used, and otherwise the root goes to the
// top level.
TEST(PrefabInstances, ARecordHangsUnderItsRecordedParentOrAtTheTopLevel)
{
    struct Case
    {
        core::Guid owner;
        core::Guid parent;
        bool underHolder;
    };
    const core::Guid holderId = Id(0x900);
    const core::Guid lostOwner = Id(0x9999);
    const Case cases[] = {
        {core::Guid(), holderId, true},   {core::Guid(), core::Guid(), false}, {core::Guid(), Id(0x5555), false},
        {lostOwner, holderId, true},      {lostOwner, core::Guid(), false},   {lostOwner, Id(0x5555), false},
    };
    for (const Case& c : cases)
    {
        // A fresh world for each case, because every record asks for the same root Guid.
        PrefabWorld world;
        auto level = world.NewScene();
        EntityHandle holder = level->CreateEntity(holderId, "Holder");
        core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(level->Allocator());
        record->prefab = kPrefabA;
        record->owner = c.owner;
        record->parent = c.parent;
        record->rootLive = Id(0x123);
        record->memberSrc.PushBack(Id(0xA0));
        record->memberLive.PushBack(Id(0x123));
        level->AddPrefabInstanceRecord(std::move(record));
        scene::InstantiatePendingPrefabs(*level, &world.Manager());
        EntityHandle root = level->FindByGuid(Id(0x123));
        ASSERT_TRUE(root.IsValid()) << c.owner.IsNil() << c.underHolder;
        EXPECT_EQ(level->GetParent(root), c.underHolder ? holder : EntityHandle())
            << "owner " << !c.owner.IsNil() << " parent " << !c.parent.IsNil();
    }
}

// A is used twice here: nested inside B by the prefab, and once more by the level under a member
// of B. Rebuilding B destroys that member, so the level's own instance must be carried over along
// with it.
TEST(PrefabInstances, RebuildBringsBackAnInstanceTheSceneSpawnedUnderAMember)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    core::Guid bChild = MemberOf(*level->FindPrefabState(level->GetGuid(b)), Id(0xB1));
    // Under the member: a plain entity, an instance of A, another plain entity.
    EntityHandle before = level->CreateEntity(Id(0x710), "Before");
    level->SetParent(before, level->FindByGuid(bChild));
    EntityHandle added = level->SpawnPrefab(&world.Manager(), kPrefabA, level->FindByGuid(bChild));
    ASSERT_TRUE(added.IsValid());
    EntityHandle after = level->CreateEntity(Id(0x711), "After");
    level->SetParent(after, level->FindByGuid(bChild));
    level->SetLocalPosition(added, {0.0f, 0.0f, 6.0f});
    core::Guid addedGuid = level->GetGuid(added);
    // The member's Guid is kept to find the same child again in the rebuilt instance.
    core::Guid addedChild1 = MemberOf(*level->FindPrefabState(addedGuid), Id(0xA1));

    std::string newPayload = PayloadA(false, 42);
    world.WritePrefab(kPrefabA, "A", newPayload);
    world.Manager().Rebind(kPrefabA);
    scene::PrefabPayloads resolver(&world.Manager());
    u32 rebuilt = scene::RebuildPrefabInstances(
        *level, kPrefabA, core::Span<const u8>(reinterpret_cast<const u8*>(newPayload.data()), newPayload.size()),
        &resolver.Function());
    // One entry: the added instance is rebuilt with the instance it lies in.
    EXPECT_EQ(rebuilt, 1u);
    level->FlushPending();
    EntityHandle member = level->FindByGuid(bChild);
    EntityHandle again = level->FindByGuid(addedGuid);
    ASSERT_TRUE(again.IsValid());
    // It was really rebuilt, not left standing: same Guid, new entity.
    EXPECT_NE(again, added);
    EXPECT_EQ(level->GetParent(again), member);
    EXPECT_EQ(level->GetLocalTransform(again).position.z, 6.0f);
    EXPECT_NE(level->FindPrefabState(addedGuid), nullptr);
    // The carried-over instance is built from the new payload too, so its child shows 42 and not
    // the old count.
    EXPECT_EQ(level->GetSystem<StorageA>()->Get(level->FindByGuid(addedChild1))->count, 42);
    // It keeps its place between the two plain entities.
    EXPECT_EQ(level->GetFirstChild(member), level->FindByGuid(Id(0x710)));
    EXPECT_EQ(level->GetNextSibling(level->FindByGuid(Id(0x710))), again);
    EXPECT_EQ(level->GetNextSibling(again), level->FindByGuid(Id(0x711)));
}

// Pins the size of a snapshot without entities, so a change to its layout shows up here at once.
TEST(PrefabSnapshot, EmptySceneHasTheMinimalLayout)
{
    Scene scene(core::DefaultAllocator(), "Empty");
    core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(scene);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->Size(), 29u + 5u);
    // The buffer holds no spare capacity, so a kept snapshot costs only its own bytes.
    EXPECT_EQ(snapshot->Capacity(), snapshot->Size());
    // 34 bytes less 5 is index 29: the mode byte opens the part after the first 29 bytes.
    EXPECT_EQ((*snapshot)[snapshot->Size() - 5], scene::kPrefabModeStates);
}

// Moves the instance and adds an entity after the capture; the restore has to undo both. Comparing
// full text saves covers guids and states without naming each field.
TEST(PrefabSnapshot, InstancesRoundTripWithGuidsStatesAndBaselines)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle b = level->SpawnPrefab(&world.Manager(), kPrefabB, EntityHandle());
    ASSERT_TRUE(b.IsValid());
    std::string before = SaveText(*level, true);
    core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(*level);
    ASSERT_TRUE(snapshot);
    level->SetLocalPosition(b, {1.0f, 2.0f, 3.0f});
    level->CreateEntity("Extra");
    core::ErrorCode result = core::ErrorCode::Unknown;
    scene::RestoreSceneSnapshot(snapshot->AsSpan(), result, *level, &world.Manager());
    EXPECT_EQ(result, core::ErrorCode::Ok);
    // Both the outer and the nested instance come back as instances, not as plain entities.
    EXPECT_EQ(level->PrefabStateCount(), 2u);
    EXPECT_EQ(SaveText(*level, true), before);
}

namespace
{
    // Restores a snapshot from inside its Update, once.
    class RestoringSystem final : public scene::SceneSystem
    {
    public:
        // The scene is kept because Update is not handed one.
        void OnAttach(Scene* scene) override { m_scene = scene; }
        void Update(u8 phase, f32) override
        {
            // Acts in the first phase only, so the later phases of the same update run on the
            // restored scene.
            if (phase != 1 || snapshot == nullptr)
                return;
            scene::RestoreSceneSnapshot(snapshot->AsSpan(), result, *m_scene, nullptr);
            // Cleared so that a further update does not restore again.
            snapshot = nullptr;
        }
        // Borrowed from the test, which keeps the snapshot alive through the update.
        core::Array<u8>* snapshot = nullptr;
        core::ErrorCode result = core::ErrorCode::Unknown;

    private:
        Scene* m_scene = nullptr;
    };
} // namespace

// A restore during an update replaces entities while removals are deferred. The restored ones must
// still get their original Guids, even though the replaced ones carried the same.
TEST(PrefabSnapshot, RestoreDuringAnUpdateKeepsEveryGuid)
{
    PrefabWorld world;
    auto level = world.NewScene();
    EntityHandle a = level->SpawnPrefab(&world.Manager(), kPrefabA, EntityHandle());
    ASSERT_TRUE(a.IsValid());
    level->CreateEntity(Id(0x600), "Plain");
    std::string before = SaveText(*level, true);
    core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(*level);
    RestoringSystem* system = level->CreateSystem<RestoringSystem>();
    system->snapshot = snapshot.Get();
    level->Update(0.016f);
    EXPECT_EQ(system->result, core::ErrorCode::Ok);
    // Three entities of A and the plain one; nothing of the replaced set is counted after the
    // update.
    EXPECT_EQ(level->EntityCount(), 4);
    EXPECT_EQ(SaveText(*level, true), before);
}

// The header is checked before anything is changed, so damage there costs nothing. Offsets 0 and 4
// are tried one at a time, each on a fresh copy.
TEST(PrefabSnapshot, DamagedHeaderLeavesTheSceneUnchanged)
{
    PrefabWorld world;
    auto level = world.NewScene();
    ASSERT_TRUE(level->SpawnPrefab(&world.Manager(), kPrefabA, EntityHandle()).IsValid());
    core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(*level);
    std::string before = SaveText(*level, true);
    for (usize at : {usize(0), usize(4)})
    {
        core::Array<u8> damaged = *snapshot;
        // XOR with a non-zero value always changes the byte, whatever it was.
        damaged[at] ^= 0x5A;
        // Preset to Ok, so the error must come from the call.
        core::ErrorCode result = core::ErrorCode::Ok;
        scene::RestoreSceneSnapshot(damaged.AsSpan(), result, *level, nullptr);
        EXPECT_EQ(result, core::ErrorCode::NotSupported);
        EXPECT_EQ(SaveText(*level, true), before);
    }
    // Damage past the header is the reader's error.
    core::Array<u8> cut = *snapshot;
    cut.Resize(cut.Size() / 2);
    core::ErrorCode result = core::ErrorCode::Ok;
    scene::RestoreSceneSnapshot(cut.AsSpan(), result, *level, nullptr);
    // Only the error is checked: once the header has passed, the scene is no longer promised to be
    // unchanged.
    EXPECT_EQ(result, core::ErrorCode::Internal);
}

namespace
{
    // Counts the loading passes it is handed and which manager they named.
    class LoadCounter final : public scene::SceneSystem
    {
    public:
        // Counts passes and keeps the last manager, so a test can tell both whether loading ran
        // and what it was given.
        void LoadResources(resource::ResourceManager* resources) override
        {
            ++loads;
            last = resources;
        }
        i32 loads = 0;
        resource::ResourceManager* last = nullptr;
    };
} // namespace

// Restores the same snapshot twice, first without a manager and then with one. Settings come back
// in both cases, but resources are loaded only in the second.
TEST(PrefabSnapshot, RestoreBringsSettingsBackAndLoadsOnlyWithAManager)
{
    PrefabWorld world;
    auto level = world.NewScene();
    scenetest::SettingsSystem* settings = level->CreateSystem<scenetest::SettingsSystem>();
    LoadCounter* counter = level->CreateSystem<LoadCounter>();
    // -3.25 is exact in binary floating point, so the comparison after the restore can ask for
    // equality.
    settings->settings.gravity = -3.25f;
    settings->settings.quality = 7;
    // Records of a plugin this build lacks ride along in the snapshot, once each.
    scene::UnresolvedComponentRecord component;
    component.owner = Id(0x31);
    component.type = core::WideString("plugin.Thing");
    component.data.PushBack(7);
    level->AddUnresolvedComponent(std::move(component));
    scene::UnresolvedSettingsRecord pluginSettings;
    pluginSettings.system = core::WideString("plugin");
    pluginSettings.data.PushBack(9);
    level->AddUnresolvedSettings(std::move(pluginSettings));
    core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(*level);
    ASSERT_TRUE(snapshot);
    // Both settings are overwritten after the capture, so the old values can only come from the
    // snapshot.
    settings->settings.gravity = 1.0f;
    settings->settings.quality = 0;
    core::ErrorCode result = core::ErrorCode::Unknown;
    scene::RestoreSceneSnapshot(snapshot->AsSpan(), result, *level, nullptr);
    EXPECT_EQ(result, core::ErrorCode::Ok);
    EXPECT_EQ(settings->settings.gravity, -3.25f);
    EXPECT_EQ(settings->settings.quality, 7u);
    // No manager, no loading pass.
    EXPECT_EQ(counter->loads, 0);
    scene::RestoreSceneSnapshot(snapshot->AsSpan(), result, *level, &world.Manager());
    EXPECT_EQ(result, core::ErrorCode::Ok);
    EXPECT_EQ(counter->loads, 1);
    EXPECT_EQ(counter->last, &world.Manager());
    // Still one after two restores: the records are replaced, not appended to those already there.
    ASSERT_EQ(level->UnresolvedComponents().Size(), 1u);
    EXPECT_EQ(level->UnresolvedComponents()[0].owner, Id(0x31));
    ASSERT_EQ(level->UnresolvedSettings().Size(), 1u);
    EXPECT_EQ(Str(level->UnresolvedSettings()[0].system.View()), "plugin");
}

// One scene is reused for three loads: text behind blank lines, an asset without a stream, and
// text that does not parse. Each failure has its own error code.
TEST(PrefabLevels, LoadSceneStreamReadsTextAfterBlankLinesAndNeedsASidecar)
{
    PrefabWorld world(false);
    Scene source(core::DefaultAllocator(), "Text level");
    Equip(source, true, true, false);
    source.CreateEntity(Id(0x10), "One");
    // The blank characters come before the first tag, so the loader must skip them before it tells
    // text from binary.
    world.WriteAsset(Id(0x800), "text", *core::TypeInfoOf<scene::SceneDocument>(), "\n \r\n\t" + SaveText(source));
    auto scene = world.NewScene();
    EXPECT_EQ(scene::LoadSceneStream(*world.Catalog().FindByGuid(Id(0x800)), *scene), core::ErrorCode::Ok);
    EXPECT_EQ(scene->Name(), core::StringView("Text level"));
    EXPECT_TRUE(scene->FindByGuid(Id(0x10)).IsValid());

    // The entry is created in the catalog without any content being written for it.
    core::AssetEntry* bare = world.Catalog().Root().CreateAssetWithGuid(Id(0x801), "bare", *core::TypeInfoOf<scene::SceneDocument>());
    EXPECT_EQ(scene::LoadSceneStream(*bare, *scene), core::ErrorCode::NotFound);
    world.WriteAsset(Id(0x802), "broken", *core::TypeInfoOf<scene::SceneDocument>(), "<root><unclosed");
    EXPECT_EQ(scene::LoadSceneStream(*world.Catalog().FindByGuid(Id(0x802)), *scene), core::ErrorCode::Internal);
}

// Loads real sample content through the same calls as the small levels above, so a format change
// that breaks shipped content is noticed.
TEST(PrefabLevels, TheDemoSceneBuildsItsPrefabInstances)
{
    // The types have to be registered before the catalog reads assets that name them.
    scene::RegisterPrefabTypes();
    const std::string content = std::string(ENGINE_TEST_DATA_DIR) + "/../../../../../Samples/Demo/Content";
    core::DirectoryFileSystem files{core::StringView(content.c_str())};
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    core::AssetEntry* main = catalog.FindByPath("Scenes/Main");
    ASSERT_NE(main, nullptr);
    scene::SceneSetupService setup;
    // Gives each scene the factory sets up the same storages as the level, so the prefabs'
    // components have somewhere to go.
    setup.setup = [](Scene* target) { Equip(*target, true, true, false); };
    // The factory and the manager hold pointers to what is declared above them; destruction in
    // reverse order keeps those valid to the end.
    scene::PrefabFactory factory(core::DefaultAllocator(), &setup);
    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    manager.AddFactory(&factory);
    Scene level(core::DefaultAllocator(), "demo");
    EXPECT_EQ(scene::LoadSceneStream(*main, level), core::ErrorCode::Ok);
    // Read before instantiation, which empties the list, and used below as the expected number of
    // states.
    u32 records = level.PrefabInstanceRecordCount();
    EXPECT_GT(records, 0u);
    scene::InstantiatePendingPrefabs(level, &manager);
    EXPECT_EQ(level.PrefabInstanceRecordCount(), 0u);
    // Every record became exactly one instance state; none was skipped.
    EXPECT_EQ(level.PrefabStateCount(), records);
    level.VisitLivePrefabStates([&](scene::PrefabState& state) {
        EXPECT_TRUE(level.FindByGuid(state.root).IsValid());
        EXPECT_EQ(level.GetName(level.FindByGuid(state.root)), core::StringView("Crate"));
    });
}
