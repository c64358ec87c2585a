// Spawning prefabs, the prefab factory, the payload streams and the nesting guard, and payloads
// the reader refuses.
#include "PrefabTestSupport.h"

#include "Resource/ResourceFactorySet.h"
#include "Scene/SceneModule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace prefabtest;

namespace
{
    // Callers use the result without a null check, so the scene must already have a
    // ScenePrefabSystem. The scenes from PrefabWorld::NewScene() do.
    scene::ScenePrefabSystem* Prefabs(Scene& scene) { return scene.GetSystem<scene::ScenePrefabSystem>(); }

    // Books the entities whose resources a scene asked to load.
    class EntityResourceJournal final : public scene::SceneSystem
    {
    public:
        // Only the call is written down and the manager is ignored, so the journal loads nothing
        // itself.
        void LoadEntityResources(EntityHandle entity, resource::ResourceManager*) override { loaded.push_back(entity); }
        // Handles stand in call order and repeats are kept, so a test can check both the order and
        // that no entity was asked for twice.
        std::vector<EntityHandle> loaded;
    };
} // namespace

TEST(PrefabSpawn, PlacesTheRootKeepsItsScaleAndRetargetsReferences)
{
    PrefabWorld world;
    auto scene = world.NewScene();
    EntityHandle parent = scene->CreateEntity("Parent");
    // Gives the parent a child before the spawn. Without it the test could not tell a root
    // appended at the end from one put first.
    EntityHandle earlier = scene->CreateEntity("Earlier");
    scene->SetParent(earlier, parent);
    // The journal must be in the scene before Spawn runs, or the calls made during the spawn would
    // go unrecorded.
    auto* journal = scene->CreateSystem<EntityResourceJournal>();
    // A quarter turn about y with w last: 0.70710677 is both the sine and the cosine of 45
    // degrees, so the quaternion has unit length.
    core::Quaternion rotation{0.0f, 0.70710677f, 0.0f, 0.70710677f};
    EntityHandle root = Prefabs(*scene)->Spawn(kPrefabA, {1.0f, 2.0f, 3.0f}, rotation, parent);
    ASSERT_TRUE(root.IsValid());
    // The spawned entities' resources are loaded, the root's first, then its children in order.
    ASSERT_EQ(journal->loaded.size(), 3u);
    EXPECT_EQ(journal->loaded[0], root);
    EXPECT_EQ(journal->loaded[1], scene->GetFirstChild(root));
    EXPECT_EQ(journal->loaded[2], scene->GetNextSibling(scene->GetFirstChild(root)));

    // Position and rotation must be the ones given to Spawn. The scale of 2 is not among the
    // arguments, so it can only come from the prefab's own root.
    core::Transform local = scene->GetLocalTransform(root);
    EXPECT_EQ(local.position.x, 1.0f);
    EXPECT_EQ(local.position.z, 3.0f);
    EXPECT_EQ(local.rotation.y, rotation.y);
    EXPECT_EQ(local.scale.x, 2.0f);
    EXPECT_EQ(local.scale.z, 2.0f);
    EXPECT_EQ(scene->GetParent(root), parent);
    // The sibling order under the parent is Earlier, root, nothing: a spawned root goes behind the
    // children already there.
    EXPECT_EQ(scene->GetNextSibling(earlier), root);
    EXPECT_FALSE(scene->GetNextSibling(root).IsValid());

    scene::PrefabState* state = scene->FindPrefabState(scene->GetGuid(root));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->prefab, kPrefabA);
    // 0xA1 is an id inside the payload, and the scene does not know the spawned entity by it.
    // MemberOf translates it through the instance's state into the Guid used in this scene.
    const TestA* a = scene->GetSystem<StorageA>()->Get(scene->FindByGuid(MemberOf(*state, Id(0xA1))));
    ASSERT_NE(a, nullptr);
    // A reference from one member to another must point at this instance's copy, so payload id
    // 0xA2 becomes the Guid the state gives for it.
    EXPECT_EQ(a->target.id, MemberOf(*state, Id(0xA2)));
    // The three entries cover the other kinds of reference: one to the prefab root follows the new
    // root, 0x999 is no member and stays as written, and a nil id stays nil.
    ASSERT_EQ(a->targets.Size(), 3u);
    EXPECT_EQ(a->targets[0].id, scene->GetGuid(root));
    EXPECT_EQ(a->targets[1].id, Id(0x999));
    EXPECT_TRUE(a->targets[2].id.IsNil());
    EXPECT_NE(scene->GetGuid(root), Id(0xA0));
}

TEST(PrefabSpawn, RefusalsGiveTheInvalidHandleAndCreateNothing)
{
    PrefabWorld world;
    resourcetest::AssetTree other({resourcetest::AssetSpec(resourcetest::Id(1), "doc", 3)});
    // This asset exists but is a scene document, so the refusal of 0x1234 below rests on its type
    // and not on a failed lookup.
    world.WriteAsset(Id(0x1234), "level", *core::TypeInfoOf<scene::SceneDocument>(), PayloadPlain("L"));
    auto scene = world.NewScene();
    const core::Quaternion identity{0.0f, 0.0f, 0.0f, 1.0f};
    // The first three refusals are a nil id, an asset of another type and an id that was not
    // written to the world.
    EXPECT_FALSE(Prefabs(*scene)->Spawn(core::Guid(), {}, identity, EntityHandle()).IsValid());
    EXPECT_FALSE(Prefabs(*scene)->Spawn(Id(0x1234), {}, identity, EntityHandle()).IsValid());
    EXPECT_FALSE(Prefabs(*scene)->Spawn(Id(0x4321), {}, identity, EntityHandle()).IsValid());
    // kPrefabA spawns in the test above, so here the missing resource manager alone must cause the
    // refusal.
    Prefabs(*scene)->SetResourceManager(nullptr);
    EXPECT_FALSE(Prefabs(*scene)->Spawn(kPrefabA, {}, identity, EntityHandle()).IsValid());
    // Counted after all the attempts in this scene, so an entity left behind by one of them would
    // show.
    EXPECT_EQ(scene->EntityCount(), 0);

    // This system was never added to a scene, so it has nowhere to create entities and must still
    // answer with an invalid handle.
    scene::ScenePrefabSystem detached;
    EXPECT_FALSE(detached.Spawn(kPrefabA, {}, identity, EntityHandle()).IsValid());
}

TEST(PrefabSpawn, SpawnRefUsesTheAttachedObject)
{
    PrefabWorld world;
    auto scene = world.NewScene();
    core::Array<u8> bytes;
    std::string payload = PayloadA(true);
    // The resource takes a core::Array and not a string, so the payload is copied across. The
    // array is moved into the resource below and must not be used after that.
    bytes.Resize(payload.size());
    std::memcpy(bytes.Data(), payload.data(), payload.size());
    core::Ref<scene::PrefabResource> resource =
        core::MakeRef<scene::PrefabResource>(core::DefaultAllocator(), core::DefaultAllocator(), Id(0x3333), "made", std::move(bytes));
    EXPECT_TRUE(resource->IsText());
    // Id 0x3333 was not written to the world, so a lookup by id would find nothing. The spawn can
    // succeed only through the object set on the reference.
    resource::ResourceRef<scene::PrefabResource> ref(Id(0x3333));
    ref.SetObject(resource);
    EntityHandle root = Prefabs(*scene)->SpawnRef(ref, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, EntityHandle());
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(scene->FindPrefabState(scene->GetGuid(root))->prefab, Id(0x3333));
    EXPECT_EQ(scene->ChildCount(root), 2u);
}

TEST(PrefabFactory, PublishesBinaryAsItIsAndTextAsBinaryThatInstantiatesTheSame)
{
    PrefabWorld world;
    world.WritePrefab(Id(0x70), "text", PayloadA(true));
    // Scene serials show whether a scratch scene was made in between.
    const u64 serialBefore = Scene(core::DefaultAllocator(), "before").Id();
    core::Ref<resource::ResourceHandle> binary = world.Manager().Load(*core::TypeInfoOf<scene::PrefabResource>(), kPrefabA);
    // Each new Scene takes the next serial. If "before" had 7, "after" has 8 when the load made no
    // scene, and 9 when it made a scratch scene.
    EXPECT_EQ(Scene(core::DefaultAllocator(), "after").Id(), serialBefore + 1);
    scene::PrefabResource* published = scene::PrefabResourceOf(binary.Get());
    ASSERT_NE(published, nullptr);
    // A binary payload must come through byte for byte, so it is compared with the freshly built
    // payload and not by what it instantiates.
    std::string raw = PayloadA(false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(published->Payload().Data()), published->Payload().Size()), raw);
    EXPECT_EQ(published->Name(), core::StringView("A"));

    core::Ref<resource::ResourceHandle> text = world.Manager().LoadAsync(*core::TypeInfoOf<scene::PrefabResource>(), Id(0x70));
    EXPECT_EQ(text->State(), resource::ResourceHandleState::Loading);
    // The load finishes in the background. The loop waits until its result is queued, and
    // FinalizeCompleted must then run before the handle has a resource to read.
    while (world.Manager().WaitingCount() == 0)
        std::this_thread::yield();
    world.Manager().FinalizeCompleted(10.0);
    scene::PrefabResource* transcoded = scene::PrefabResourceOf(text.Get());
    ASSERT_NE(transcoded, nullptr);
    EXPECT_FALSE(transcoded->IsText());

    // The same seed gives the same fresh Guids: both forms make identical instances.
    Scene fromText(core::DefaultAllocator(), "same");
    // Name and seed match those of the other scene. With different seeds the fresh Guids would
    // differ, and so would the saved text.
    Scene fromBinary(core::DefaultAllocator(), "same");
    for (Scene* target : {&fromText, &fromBinary})
    {
        Equip(*target, true, true, false);
        target->SetRandomSeed(11);
    }
    ASSERT_TRUE(Instantiate(fromText, PayloadA(true), Id(0x70)).IsValid());
    // Binary data can hold zero bytes, so the string is built from pointer and size. Built from
    // the pointer alone it would end at the first zero.
    std::string converted(reinterpret_cast<const char*>(transcoded->Payload().Data()), transcoded->Payload().Size());
    ASSERT_TRUE(Instantiate(fromBinary, converted, Id(0x70)).IsValid());
    // Comparing the full saved text covers entities, components and Guids at once, so data lost in
    // the conversion to binary shows up as a difference.
    EXPECT_EQ(SaveText(fromText, true), SaveText(fromBinary, true));
}

TEST(PrefabFactory, KeepsTextWhenAComponentHasNoStorage)
{
    PrefabWorld world;
    LogCapture log;
    // One component in this payload has no storage in the world's setup. The reader skips such
    // components, so a conversion through a scene would lose its data; keeping the text preserves
    // it.
    world.WritePrefab(Id(0x71), "odd", PayloadA(true, 5, true));
    core::Ref<resource::ResourceHandle> handle = world.Manager().Load(*core::TypeInfoOf<scene::PrefabResource>(), Id(0x71));
    scene::PrefabResource* resource = scene::PrefabResourceOf(handle.Get());
    ASSERT_NE(resource, nullptr);
    EXPECT_TRUE(resource->IsText());
    EXPECT_EQ(log.Count("Info Scene: PrefabFactory: a prefab kept as text, 1 of its components have no manager here"), 1);
}

TEST(PrefabFactory, DecodeRefusesOtherTypesAndEmptySidecars)
{
    PrefabWorld world;
    world.WriteAsset(Id(0x72), "level", *core::TypeInfoOf<scene::SceneDocument>(), PayloadPlain("L"));
    world.WritePrefab(Id(0x73), "empty", "");
    // DecodeEntry is tried directly on a factory without a scene setup, so type and payload are
    // judged without any conversion.
    scene::PrefabFactory factory(core::DefaultAllocator(), nullptr);
    EXPECT_FALSE(factory.DecodeEntry(*world.Catalog().FindByGuid(Id(0x72))));
    EXPECT_FALSE(factory.DecodeEntry(*world.Catalog().FindByGuid(Id(0x73))));

    // Entries over the same sidecar that differ from the prefab type only in its namespace or
    // its name are no prefabs.
    world.WritePrefab(Id(0x76), "twin", PayloadPlain("T"));
    struct Case
    {
        const char* typeNamespace;
        const char* typeName;
        bool decodes;
    };
    // The first row shows that the sidecar itself decodes, so each later refusal is due to the
    // type. "rtti::scenes" would slip past a check that compared only the start of the namespace.
    for (Case c : {Case{"rtti::scene", "PrefabDocument", true}, Case{"rtti::other", "PrefabDocument", false},
                   Case{"rtti::scenes", "PrefabDocument", false}, Case{"rtti::scene", "SceneDocument", false},
                   Case{"", "PrefabDocument", false}})
    {
        // The entry is built by hand with the Guid of the prefab just written. The same sidecar is
        // therefore read each time and only the type names vary.
        core::AssetEntry twin(&world.Catalog(), &world.Catalog().Root(), Id(0x76), "twin", c.typeNamespace, c.typeName);
        EXPECT_EQ(static_cast<bool>(factory.DecodeEntry(twin)), c.decodes) << c.typeNamespace << " " << c.typeName;
    }
    // Without a scene setup a text prefab stays text.
    world.WritePrefab(Id(0x74), "text", PayloadA(true));
    core::Ref<core::RefCounted> product = factory.Load(world.Manager(), *world.Catalog().FindByGuid(Id(0x74)));
    ASSERT_TRUE(product);
    EXPECT_TRUE(core::Cast<scene::PrefabResource>(product.Get())->IsText());
}

TEST(PrefabFactory, ATranscodedPayloadCarriesNoSystemSettings)
{
    // The scratch scene's systems have settings; a payload that carried them would lose its nested
    // instances when read.
    PrefabWorld world;
    world.WritePrefab(Id(0x75), "nesting", PayloadB(true));
    scene::SceneSetupService setup;
    // The last argument adds systems with settings to the scratch scene. With false, as in most
    // other tests, there would be no settings that could leak into the payload.
    setup.setup = [](Scene* target) { Equip(*target, true, true, true); };
    scene::PrefabFactory factory(core::DefaultAllocator(), &setup);
    core::Ref<core::RefCounted> product = factory.Load(world.Manager(), *world.Catalog().FindByGuid(Id(0x75)));
    scene::PrefabResource* resource = core::Cast<scene::PrefabResource>(product.Get());
    ASSERT_NE(resource, nullptr);
    ASSERT_FALSE(resource->IsText());
    std::string converted(reinterpret_cast<const char*>(resource->Payload().Data()), resource->Payload().Size());
    LogCapture log;
    Scene scene(core::DefaultAllocator(), "s");
    // The reading scene is equipped like the scratch scene, so a missing system cannot be the
    // reason for a message in the log.
    Equip(scene, true, true, true);
    ASSERT_TRUE(Instantiate(scene, converted, Id(0x75)).IsValid());
    // Zero here means that the nested section was accepted. The single message below shows that
    // its record was then reached and dropped only because no resolver was passed; with an empty
    // section both counts would be zero.
    EXPECT_EQ(CountContaining(log, "nested-instance section is not in the current format"), 0);
    EXPECT_EQ(CountContaining(log, "nested prefab record skipped - payload did not resolve"), 1);
}

TEST(PrefabFactory, ModuleDescriptorMakesTheFactoryWithTheSetupService)
{
    const scene::SceneModule& module = scene::PrefabsModule();
    EXPECT_EQ(module.name, core::StringView("prefabs"));
    ASSERT_EQ(module.factoryGroups.Size(), 1u);
    const resource::ResourceFactoryGroup& group = *module.factoryGroups[0];
    EXPECT_EQ(group.name, core::StringView("scene"));
    group.RunRegisterTypes();
    ASSERT_EQ(group.factories.Size(), 1u);
    EXPECT_EQ(group.factories[0].productType(), core::TypeInfoOf<scene::PrefabResource>());
    EXPECT_EQ(group.factories[0].sourceType(), core::TypeInfoOf<scene::PrefabDocument>());
    EXPECT_EQ(group.factories[0].marker, 1u);
    // The setup service is optional: with no services at all the factory is still made.
    resource::FactoryServices none;
    EXPECT_TRUE(group.factories[0].Create(core::DefaultAllocator(), none));

    // Made with the setup service it finds, the factory turns a text prefab into binary.
    PrefabWorld world;
    world.WritePrefab(Id(0x75), "text", PayloadA(true));
    resource::FactoryServices services;
    // Services are found by type id and passed as raw pointers, so the world keeps ownership and
    // must outlive the factory. The cast is needed because Setup() gives a const object.
    services.Add(group.factories[0].serviceType()->id, const_cast<scene::SceneSetupService*>(&world.Setup()));
    core::UniquePtr<resource::ResourceFactory> made = group.factories[0].Create(core::DefaultAllocator(), services);
    ASSERT_TRUE(made);
    core::Ref<core::RefCounted> product = made->Load(world.Manager(), *world.Catalog().FindByGuid(Id(0x75)));
    ASSERT_NE(core::Cast<scene::PrefabResource>(product.Get()), nullptr);
    EXPECT_FALSE(core::Cast<scene::PrefabResource>(product.Get())->IsText());

    Scene scene(core::DefaultAllocator(), "set up");
    // The module's own hook, not the test support, must add the prefab system to a plain scene.
    module.setupScene(&scene);
    EXPECT_NE(scene.GetSystem<scene::ScenePrefabSystem>(), nullptr);
    const core::TypeInfo* document = core::TypeInfoOf<scene::PrefabDocument>();
    ASSERT_EQ(document->attributeCount, 1u);
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(document->id));
}

TEST(ByteSpanStream, SeeksWithinTheBytesOnly)
{
    const u8 bytes[4] = {1, 2, 3, 4};
    scene::ByteSpanStream stream(bytes, 4);
    struct Case
    {
        i64 offset;
        core::SeekOrigin origin;
        i64 expected;
    };
    // The rows run in order on one stream, so relative seeks depend on the rows before. From 2,
    // one forward gives 3; two more would give 5, past the 4 bytes, so -1. Adding INT64_MAX to 3
    // would overflow and must be refused too. An unknown origin counts from the start: offset 2
    // gives 2, not 5.
    const Case cases[] = {
        {4, core::SeekOrigin::Begin, 4},   {5, core::SeekOrigin::Begin, -1},   {-1, core::SeekOrigin::Begin, -1},
        {0, core::SeekOrigin::End, 4},     {-4, core::SeekOrigin::End, 0},     {1, core::SeekOrigin::End, -1},
        {2, core::SeekOrigin::Begin, 2},   {1, core::SeekOrigin::Current, 3},  {2, core::SeekOrigin::Current, -1},
        {INT64_MAX, core::SeekOrigin::Current, -1}, {2, static_cast<core::SeekOrigin>(7), 2},
    };
    i64 position = 0;
    for (const Case& c : cases)
    {
        i64 got = stream.Seek(c.offset, c.origin);
        EXPECT_EQ(got, c.expected) << c.offset;
        // A refused seek must leave the position alone, so the expected position moves only on
        // success and Tell is checked after every row.
        if (got >= 0)
            position = got;
        EXPECT_EQ(stream.Tell(), position);
    }
    u8 out[8] = {};
    stream.Seek(1, core::SeekOrigin::Begin);
    // From offset 1 only three of the four bytes are left, so a request for eight is cut short,
    // and the first byte read is 2.
    EXPECT_EQ(stream.Read(out, 8), 3u);
    EXPECT_EQ(out[0], 2);
    // The stream is read-only: a write reports zero bytes written.
    EXPECT_EQ(stream.Write(out, 1), 0u);
    EXPECT_TRUE(stream.IsOpen());
}

TEST(ByteSpanStream, KeepsItsResourceAliveAfterTheHandleIsUnloaded)
{
    PrefabWorld world;
    // Declared outside the block so that it outlives the handle. From then on the stream itself
    // has to keep the payload's memory alive.
    core::UniquePtr<scene::ByteSpanStream> stream;
    {
        core::Ref<resource::ResourceHandle> handle = world.Manager().Load(*core::TypeInfoOf<scene::PrefabResource>(), kPrefabA);
        stream = scene::PrefabResourceOf(handle.Get())->OpenStream();
    }
    world.Manager().Unload(kPrefabA);
    // Several rounds give a deferred release time to happen. Reading the stream before that would
    // prove nothing about who keeps the bytes alive.
    for (int i = 0; i < 10; ++i)
        world.Manager().CollectDeferredReleases();
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    // Reading the whole prefab touches the payload after the unload, and a valid root shows that
    // the bytes are still intact.
    EXPECT_TRUE(scene::InstantiatePrefabPayload(scene, *stream, kPrefabA, EntityHandle(), nullptr, nullptr, nullptr, true)
                    .IsValid());
}

TEST(PrefabPayloads, RefusesSelfNestingAndDepthBeyondSixteen)
{
    PrefabWorld world;
    LogCapture log;
    auto scene = world.NewScene();
    EntityHandle root = Prefabs(*scene)->Spawn(kPrefabS, {}, {0.0f, 0.0f, 0.0f, 1.0f}, EntityHandle());
    ASSERT_TRUE(root.IsValid());
    // Only the inner instance is refused. The resolver warns about the cycle, the reader then
    // warns that the record got no stream, and the outer root stays as the one entity.
    EXPECT_EQ(log.Count("Warning Scene: PrefabPayloads: a prefab nests itself; its nested instance was refused"), 1);
    EXPECT_EQ(log.Count("Warning Scene: nested prefab record skipped - payload did not resolve (no resolver or missing asset)"), 1);
    EXPECT_EQ(scene->EntityCount(), 1);

    scene::PrefabPayloads resolver(&world.Manager());
    // The resolver counts the streams that are still alive as open nesting levels. Holding them
    // here imitates sixteen prefabs being read inside one another.
    core::Array<core::UniquePtr<core::Stream>> open;
    scene::PrefabInstanceRecord record;
    for (u64 i = 1; i <= 16; ++i)
    {
        record.prefab = ChainId(i);
        open.PushBack(resolver.Resolve(record));
        ASSERT_TRUE(open.Back()) << i;
    }
    // With sixteen streams open, one more would be the seventeenth level, so it is refused before
    // any load starts.
    record.prefab = ChainId(17);
    EXPECT_FALSE(resolver.Resolve(record));
    EXPECT_EQ(log.Count("Warning Scene: PrefabPayloads: a prefab is nested deeper than 16; refused"), 1);
    // A refused prefab is not loaded.
    EXPECT_FALSE(world.Manager().IsKnown(ChainId(17)));
    // Prefab 3 is still among the open streams and the depth is still sixteen, so the cycle rule
    // and the depth rule both stand against it.
    record.prefab = ChainId(3);
    EXPECT_FALSE(resolver.Resolve(record));
    // Destroying a stream gives its level back: the count falls from 16 to 15, and prefab 17,
    // refused before, now resolves.
    open.PopBack();
    EXPECT_EQ(resolver.OpenCount(), 15u);
    record.prefab = ChainId(17);
    // The returned stream is a temporary that dies at the end of this statement, so the count is
    // back at 15 on the next line.
    EXPECT_TRUE(resolver.Resolve(record));
    EXPECT_EQ(resolver.OpenCount(), 15u);
    record.prefab = core::Guid();
    // A nil id is refused silently, so the total number of log lines must not change.
    size_t before = log.Lines().size();
    EXPECT_FALSE(resolver.Resolve(record));
    EXPECT_EQ(log.Lines().size(), before);
}

TEST(PrefabPayloadReader, TwoRootsAndTruncatedPayloadsLeaveNothingBehind)
{
    LogCapture log;
    Scene source(core::DefaultAllocator(), "two");
    Equip(source, true, true, false);
    source.CreateEntity(Id(1), "One");
    source.CreateEntity(Id(2), "Two");
    // Both entities were made without a parent, which gives the payload the two roots that the
    // reader has to refuse.
    std::string twoRoots = SaveBinary(source, false, false);

    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    EXPECT_FALSE(Instantiate(scene, twoRoots, Id(9)).IsValid());
    EXPECT_EQ(log.Count("Error Scene: prefab payload has more than one root - not the current single-root format; re-save "
                        "the prefab"),
              1);
    // Removals can still be pending after a failed read, so they are flushed before the entities
    // are counted.
    scene.FlushPending();
    EXPECT_EQ(scene.EntityCount(), 0);

    // Each cut says once which prefab failed to read.
    char id[37];
    // A Guid's text is 36 characters long, and the 37th place holds the terminating zero.
    core::Guid::ToString(Id(9), id);
    const std::string unreadable = std::string("Error Scene: prefab ") + id + " payload does not read - its instance is not created";
    for (bool asText : {false, true})
    {
        std::string whole = PayloadA(asText);
        // The cuts fall early, midway and near the end, so a read fails both before and after much
        // of the instance is built. A payload of 600 bytes is cut to 200, 300 and 560. It must be
        // longer than 40 bytes, or the unsigned subtraction would wrap.
        for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 40})
        {
            // The capture keeps the lines of earlier cuts, so the count is taken first and each
            // failure must add exactly one.
            int before = log.Count(unreadable);
            EXPECT_FALSE(Instantiate(scene, whole.substr(0, cut), Id(9)).IsValid());
            EXPECT_EQ(log.Count(unreadable), before + 1) << asText << " " << cut;
            scene.FlushPending();
            EXPECT_EQ(scene.EntityCount(), 0) << cut;
            EXPECT_EQ(scene.PrefabStateCount(), 0u);
        }
    }
}

TEST(PrefabPayloadReader, WrongVersionSkippedComponentsAndMissingResolver)
{
    LogCapture log;
    Scene scene(core::DefaultAllocator(), "s");
    // The second flag is off, so this scene has no storage for test.B, and the last check in this
    // test passes no resolver either.
    Equip(scene, true, false, false);
    std::string payload = PayloadA(false);
    std::string old = payload;
    // The format version follows the first four bytes of the binary payload. Writing 2 there makes
    // an old version out of otherwise valid data.
    old[4] = 2;
    EXPECT_FALSE(Instantiate(scene, old, Id(9)).IsValid());
    EXPECT_EQ(log.Count("Error Scene: prefab payload is not in the current format (version 2 - expected 3); re-save the "
                        "prefab with the build that wrote it"),
              1);
    // A component without storage costs only that component: the instance is still created and the
    // skip is logged once.
    EXPECT_TRUE(Instantiate(scene, payload, Id(9)).IsValid());
    EXPECT_EQ(log.Count("Warning Scene: prefab component record 'test.B' skipped (no owner/manager)"), 1);
    // Without a resolver the nested record is dropped with a warning, while the outer prefab still
    // gets a valid root.
    EXPECT_TRUE(Instantiate(scene, PayloadB(false), kPrefabB).IsValid());
    EXPECT_EQ(CountContaining(log, "nested prefab record skipped - payload did not resolve"), 1);
}

TEST(PrefabPayloadReader, MappedIdsAreTakenOnlyWhenFree)
{
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    scene.CreateEntity(Id(0x500), "Taken");
    scene::GuidMap map;
    // The map asks for Guids: the root wants 0x500, which "Taken" already holds, and the first
    // child wants 0x501, which is free.
    map.InsertOrAssign(Id(0xA0), Id(0x500));
    map.InsertOrAssign(Id(0xA1), Id(0x501));
    std::string payload = PayloadA(false);
    core::MemoryStream memory;
    memory.Write(payload.data(), payload.size());
    // Writing leaves the position at the end, so the stream must be rewound or the reader would
    // find no data.
    memory.Seek(0, core::SeekOrigin::Begin);
    EntityHandle root = scene::InstantiatePrefabPayload(scene, memory, kPrefabA, EntityHandle(), &map, nullptr, nullptr, true);
    ASSERT_TRUE(root.IsValid());
    // The taken id is not fatal: the root gets another Guid, and the child still hangs under it
    // because its parent link follows the Guid really given.
    EXPECT_NE(scene.GetGuid(root), Id(0x500));
    EXPECT_TRUE(scene.FindByGuid(Id(0x501)).IsValid());
    EXPECT_EQ(scene.GetParent(scene.FindByGuid(Id(0x501))), root);
}

namespace
{
    // Prefab N: "NRoot" with "NHolder" holding an instance of A (moved, its AChild1's count changed,
    // placed before "NAfter") and an instance of a plain prefab under that A's "AChild2".
    std::string PayloadNested()
    {
        Scene scene(core::DefaultAllocator(), "N");
        Equip(scene, true, true, false);
        EntityHandle root = scene.CreateEntity(Id(0xD0), "NRoot");
        EntityHandle holder = scene.CreateEntity(Id(0xD1), "NHolder");
        EntityHandle after = scene.CreateEntity(Id(0xD2), "NAfter");
        scene.SetParent(holder, root);
        scene.SetParent(after, holder);
        EntityHandle a = Instantiate(scene, PayloadA(false), kPrefabA, holder);
        EXPECT_TRUE(a.IsValid());
        // A was instantiated after "NAfter" already hung under the holder. The move gives it a
        // place that a reader who simply appends nested instances would get wrong.
        scene.MoveBefore(a, after);
        scene.SetLocalPosition(a, {4.0f, 5.0f, 6.0f});
        const scene::PrefabState* state = scene.FindPrefabState(scene.GetGuid(a));
        EXPECT_NE(state, nullptr);
        // The value changes on the instance and not in A's payload, so it reaches a reader only
        // through what the outer prefab records.
        scene.GetSystem<StorageA>()->Get(scene.FindByGuid(MemberOf(*state, Id(0xA1))))->count = 9;
        // The parent is looked up before Instantiate runs, so the state pointer is last read
        // before the second instance adds a state of its own.
        EntityHandle link = Instantiate(scene, PayloadPlain("Link"), ChainId(1), scene.FindByGuid(MemberOf(*state, Id(0xA2))));
        EXPECT_TRUE(link.IsValid());
        return SaveSubtree(scene, root, false);
    }

    core::UniquePtr<core::Stream> StreamOf(const std::string& bytes)
    {
        core::UniquePtr<core::Stream> stream = core::MakeUnique<core::MemoryStream>(core::DefaultAllocator());
        stream->Write(bytes.data(), bytes.size());
        stream->Seek(0, core::SeekOrigin::Begin);
        return stream;
    }
} // namespace

TEST(PrefabPayloadReader, NestedInstancesTakeTheirRecordedPlaceOrderAndValues)
{
    const std::string outer = PayloadNested();
    const std::string a = PayloadA(false);
    const std::string link = PayloadPlain("Link");
    // The lambda holds the payload strings by reference, so they must outlive the resolver. Each
    // call gives a new stream at its start, since a shared one would already be read to its end.
    scene::PrefabPayloadResolve resolve([&](const scene::PrefabInstanceRecord& record) -> core::UniquePtr<core::Stream> {
        if (record.prefab == kPrefabA)
            return StreamOf(a);
        if (record.prefab == ChainId(1))
            return StreamOf(link);
        return {};
    });
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    EntityHandle root = Instantiate(scene, outer, Id(0xDD), EntityHandle(), &resolve);
    ASSERT_TRUE(root.IsValid());
    EntityHandle holder = scene.FindByName("NHolder");
    EntityHandle nested = scene.GetFirstChild(holder);
    ASSERT_EQ(scene.GetName(nested), core::StringView("ARoot"));
    EXPECT_EQ(scene.GetName(scene.GetNextSibling(nested)), core::StringView("NAfter"));
    const core::Transform local = scene.GetLocalTransform(nested);
    EXPECT_EQ(local.position.x, 4.0f);
    EXPECT_EQ(local.position.z, 6.0f);
    // Only the position was changed before saving, so the scale of 2 from A's own root must
    // survive the recorded placement.
    EXPECT_EQ(local.scale.x, 2.0f);
    const scene::PrefabState* state = scene.FindPrefabState(scene.GetGuid(nested));
    ASSERT_NE(state, nullptr);
    // The owner ties the nested instance to the outer instance's root in this scene, not to the
    // root id stored in the payload.
    EXPECT_EQ(state->owner, scene.GetGuid(root));
    EntityHandle child1 = scene.FindByGuid(MemberOf(*state, Id(0xA1)));
    EXPECT_EQ(scene.GetSystem<StorageA>()->Get(child1)->count, 9);
    // The outer prefab's change is the nested instance's baseline: nothing differs yet.
    core::Array<u8> current;
    scene.GetSystem<StorageA>()->WriteComponentBlob(child1, current);
    // Stays false when no baseline fits, so a missing baseline fails the test just like a
    // differing one.
    bool matched = false;
    for (const scene::Baseline& baseline : state->baselines)
    {
        // A member has a baseline for each component type, so both id and type must match. The
        // sizes are compared first because std::equal with one end iterator would otherwise read
        // past a shorter blob.
        if (baseline.src == Id(0xA1) && baseline.type.View() == core::StringView("test.A"))
            matched = baseline.blob.Size() == current.Size() &&
                      std::equal(current.begin(), current.end(), baseline.blob.begin());
    }
    EXPECT_TRUE(matched);
    // The second nested instance names a member of the first as its parent.
    EXPECT_EQ(scene.GetParent(scene.FindByName("Link")), scene.FindByGuid(MemberOf(*state, Id(0xA2))));

    // A nested record whose parent the payload does not hold hangs under the outer root.
    Scene edit(core::DefaultAllocator(), "edit");
    Equip(edit, true, true, false);
    // Loaded as a scene and not instantiated, the payload keeps its nested instances as records
    // that can be edited and saved again.
    ASSERT_EQ(Load(edit, outer), core::ErrorCode::Ok);
    ASSERT_EQ(edit.PrefabInstanceRecordCount(), 2u);
    // 0x777 names no entity in the payload, so the reader has to fall back to the outer root.
    edit.PrefabInstanceRecords()[0]->parent = Id(0x777);
    Scene other(core::DefaultAllocator(), "other");
    Equip(other, true, true, false);
    EntityHandle otherRoot = Instantiate(other, SaveBinary(edit, false, false), Id(0xDD), EntityHandle(), &resolve);
    ASSERT_TRUE(otherRoot.IsValid());
    EXPECT_EQ(other.GetParent(other.FindByName("ARoot")), otherRoot);
}

TEST(PrefabPayloadReader, SettingsInThePayloadSkipTheNestedInstances)
{
    std::string payload = PayloadB(true);
    // The search text stops before the end of the tag, because an empty array may be written as
    // one self-closing tag or with a separate closing tag.
    const std::string empty = "<array name=\"systemSettings\" count=\"0\"";
    const usize at = payload.find(empty);
    ASSERT_NE(at, std::string::npos);
    const usize end = payload.find('>', at);
    const bool closed = payload[end - 1] == '/';
    // A self-closing tag ends just after its '>'. Otherwise the cut runs to the end of "</array>",
    // which is 8 characters long, so that no stray closing tag stays behind.
    const usize stop = closed ? end + 1 : payload.find("</array>", end) + 8;
    payload.replace(at, stop - at,
                    "<array name=\"systemSettings\" count=\"1\"><object><string name=\"system\">test.Settings</string>"
                    "</object></array>");
    LogCapture log;
    Scene scene(core::DefaultAllocator(), "s");
    Equip(scene, true, true, false);
    EntityHandle root = Instantiate(scene, payload, kPrefabB);
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(log.Count("Error Scene: prefab payload's nested-instance section is not in the current format - nested "
                        "instances skipped; re-save the prefab"),
              1);
    // The one state belongs to the outer instance, so the nested prefab left neither a state nor
    // its root behind.
    EXPECT_EQ(scene.PrefabStateCount(), 1u);
    EXPECT_FALSE(scene.FindByName("ARoot").IsValid());
}
