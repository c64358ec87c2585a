// Prefab instance records and states: capture against baselines, both encodings, applying,
// sibling order, the scene's state list and the temporary entities of the XML form.
#include "SceneDocumentTestSupport.h"

#include "ResourceTestSupport.h"

#include "Xml/Nodes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace scenetest;
using scene::EntityHandle;
using scene::PrefabInstanceRecord;
using scene::PrefabState;
using scene::Scene;

namespace
{
    // An instance of three members (root 50, members 51 and 52 under it) with baselines taken
    // as built: 50 has test.A, 51 has test.B.
    struct Instance
    {
        // Declared before the handles and filled by its initializer, so the constructor body
        // already has a scene with its storages to build in.
        std::unique_ptr<Scene> scene = EquippedScene();
        // Not owned here: the scene takes the state over in the constructor. The pointer holds as
        // long as the scene keeps that state in its list, so a test that removes the state must
        // not use it afterwards.
        PrefabState* state = nullptr;
        EntityHandle root;
        EntityHandle first;
        EntityHandle second;

        Instance()
        {
            root = scene->CreateEntity(Id(50), "Root");
            first = scene->CreateEntity(Id(51), "First");
            second = scene->CreateEntity(Id(52), "Second");
            scene->SetParent(first, root);
            scene->SetParent(second, root);
            scene->GetSystem<StorageA>()->Add(root).count = 3;
            scene->GetSystem<StorageB>()->Add(first).flags = 8;
            core::UniquePtr<PrefabState> made = scene::MakePrefabState(scene->Allocator());
            made->prefab = Id(100);
            made->root = Id(50);
            // The member lists run parallel, with the root at index 0. Member i has prefab id 60 +
            // i and scene id 50 + i, so First is 61 in the prefab and 51 in the scene.
            // Expectations on ops and destroyed members use the 60s, expectations on entities the
            // 50s.
            for (u64 i = 0; i < 3; ++i)
            {
                made->memberSrc.PushBack(Id(60 + i));
                made->memberLive.PushBack(Id(50 + i));
            }
            made->baselineTransforms.Resize(3);
            // Runs after the components are added and before anything is changed, so that the
            // as-built values become the baselines. A component added later would count as an
            // addition of the instance.
            scene::RecaptureBaselines(*scene, *made);
            // The raw pointer has to be taken before the move below, which leaves made empty. The
            // state itself stays where it is on the heap, so the pointer remains good.
            state = made.Get();
            scene->AddPrefabState(std::move(made));
        }

        // Compares the scene as it is now with the baselines in state. The record does not follow
        // later changes, so tests make their changes first and capture afterwards.
        core::UniquePtr<PrefabInstanceRecord> Capture() { return scene::CapturePrefabInstanceRecord(*scene, *state); }
    };

    // Writes the record alone and reads it back in the same scene.
    core::UniquePtr<PrefabInstanceRecord> RoundTrip(Scene& scene, PrefabInstanceRecord& record, bool asText,
                                                    std::string* textOut = nullptr)
    {
        // Reads into a new record rather than the one written, so a field that an encoding drops
        // shows up as a difference instead of keeping its old value.
        core::UniquePtr<PrefabInstanceRecord> read = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
        if (!asText)
        {
            core::MemoryStream memory;
            core::BinarySerializer writer(&memory, core::SerializeMode::Write);
            // The last argument has to agree with the serializer: false with the binary one, true
            // with the XML one. The read call below must pass the same value.
            scene::WritePrefabInstanceRecord(writer, scene, record, false);
            // Writing leaves the stream at its end, so without the seek the reader would start
            // behind the data.
            memory.Seek(0, core::SeekOrigin::Begin);
            core::BinarySerializer reader(&memory, core::SerializeMode::Read);
            scene::ReadPrefabInstanceRecord(reader, scene, *read, false);
            // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and
            // cannot stand in a function that returns one. A failed read is reported, and the
            // caller still gets the record.
            EXPECT_TRUE(reader.Ok());
            return read;
        }
        xml::XmlSerializer writer(core::DefaultAllocator());
        scene::WritePrefabInstanceRecord(writer, scene, record, true);
        core::WideString text;
        writer.WriteText(text);
        // Set on the text path alone. A caller that asks for the binary form gets its string back
        // unchanged.
        if (textOut != nullptr)
            *textOut = Str(text.View());
        xml::Document document(core::DefaultAllocator());
        EXPECT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
        // A serializer built over a const document reads from it, while the one built from an
        // allocator above writes. The document has to outlive this reader.
        xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
        scene::ReadPrefabInstanceRecord(reader, scene, *read, true);
        EXPECT_TRUE(reader.Ok());
        return read;
    }

    // Joins each op as source id, type, op and blob size, in list order and with a space after
    // each. Removing test.B from First gives "61:test.B:2:0 ", where 2 is the removal and 0 says
    // that it carries no bytes. Callers that do not care about the size compare a prefix that ends
    // before it.
    std::string OpsText(const PrefabInstanceRecord& record)
    {
        std::string text;
        for (const scene::ComponentOp& op : record.componentOps)
            text += std::to_string(op.src.low) + ":" + Str(op.type.View()) + ":" + std::to_string(op.op) + ":" +
                    std::to_string(op.blob.Size()) + " ";
        return text;
    }
} // namespace

TEST(ScenePrefabRecords, CaptureFollowsTheDifferencesInBothEncodings)
{
    // One change to a new instance and what the record should then say. The change is a plain
    // function pointer, so the lambdas in the table cannot capture and work through the Instance
    // they are given.
    struct Case
    {
        const char* what;
        void (*change)(Instance&);
        bool placement;
        std::string destroyed;
        // Counts moved members other than the root. A moved root sets placement instead and adds
        // nothing here, as the second and third rows show.
        usize overrides;
        // Empty means that no op is expected; otherwise exactly one op whose text starts with
        // this. Op 0 stands for data that differs from the baseline, 1 for an added component and
        // 2 for a removed one.
        std::string ops;
    };
    // Deleting First also takes its test.B away, yet that row expects no op 2: the entry in
    // destroyed covers the components of the member. The member list keeps its three entries in
    // that case too.
    const Case cases[] = {
        {"unchanged", [](Instance&) {}, false, "", 0, ""},
        {"root moved", [](Instance& i) { i.scene->SetLocalPosition(i.root, {1, 0, 0}); }, true, "", 0, ""},
        {"member moved", [](Instance& i) { i.scene->SetLocalPosition(i.first, {0, 2, 0}); }, false, "", 1, ""},
        {"member deleted", [](Instance& i) { i.scene->DestroyEntity(i.first); }, false, "61", 0, ""},
        {"one byte differs", [](Instance& i) { i.scene->GetSystem<StorageA>()->Get(i.root)->count = 4; }, false, "", 0,
         "60:test.A:0:"},
        {"added", [](Instance& i) { i.scene->GetSystem<StorageA>()->Add(i.second); }, false, "", 0, "62:test.A:1:"},
        {"removed", [](Instance& i) { i.scene->GetSystem<StorageB>()->Remove(i.first); }, false, "", 0,
         "61:test.B:2:0 "},
        // Baselines taken again after the changes: the instance matches them once more.
        {"re-baselined",
         [](Instance& i) {
             // Moving the root as well shows that placement is judged against the root's baseline
             // and not against a zero position.
             i.scene->SetLocalPosition(i.root, {1, 0, 0});
             i.scene->SetLocalPosition(i.first, {0, 2, 0});
             i.scene->GetSystem<StorageA>()->Get(i.root)->count = 4;
             scene::RecaptureBaselines(*i.scene, *i.state);
         },
         false, "", 0, ""},
        // An op this build could not apply is carried into every capture, after the captured ones.
        {"pending op",
         [](Instance& i) {
             // No storage in this scene has this type, so the op cannot come from comparing
             // components. Its three bytes make the expected text exact, "61:test.Odd:1:3 ", size
             // and trailing space included.
             scene::ComponentOp op;
             op.src = Id(61);
             op.type = core::WideString("test.Odd");
             op.op = 1;
             op.blob.PushBack(1);
             op.blob.PushBack(2);
             op.blob.PushBack(3);
             i.state->pendingOps.PushBack(op);
         },
         false, "", 0, "61:test.Odd:1:3 "},
    };
    for (const Case& c : cases)
    {
        // A new instance for each case, since a change left over from one row would show up as a
        // difference in the next.
        Instance instance;
        c.change(instance);
        core::UniquePtr<PrefabInstanceRecord> record = instance.Capture();
        for (bool asText : {false, true})
        {
            core::UniquePtr<PrefabInstanceRecord> read = RoundTrip(*instance.scene, *record, asText);
            // The captured record and the copy read back must meet the same expectations. If both
            // fail, the capture is at fault; if just the second does, the encoding is.
            for (const PrefabInstanceRecord* r : {record.Get(), read.Get()})
            {
                SCOPED_TRACE(std::string(c.what) + (asText ? " text" : " binary"));
                EXPECT_EQ(r->placement, c.placement);
                EXPECT_EQ(r->prefab, Id(100));
                EXPECT_EQ(r->rootLive, Id(50));
                EXPECT_EQ(r->memberSrc.Size(), 3u);
                std::string destroyed;
                // The ids are joined without a separator, which is enough while no row destroys
                // more than one member.
                for (const core::Guid& id : r->destroyed)
                    destroyed += std::to_string(id.low);
                EXPECT_EQ(destroyed, c.destroyed);
                EXPECT_EQ(r->overrideSrc.Size(), c.overrides);
                std::string ops = OpsText(*r);
                // Blob sizes of data-carrying ops are not pinned here; the prefix is.
                EXPECT_EQ(ops.substr(0, c.ops.size()), c.ops);
                // Needed beside the prefix check: for a row without ops the prefix has length 0
                // and matches whatever was captured, so this count is what catches an unwanted op.
                EXPECT_EQ(r->componentOps.Size(), c.ops.empty() ? 0u : 1u);
            }
            // Rows with an op that carries data also compare its bytes, which the prefix leaves
            // open. Removals are passed over because they have no blob.
            if (!c.ops.empty() && !record->componentOps.IsEmpty() && record->componentOps[0].op != 2)
            {
                // Fatal, because the lines below index the first op and an empty list would be
                // read out of bounds.
                ASSERT_EQ(read->componentOps.Size(), 1u);
                EXPECT_EQ(read->componentOps[0].blob.Size(), record->componentOps[0].blob.Size());
                EXPECT_TRUE(std::equal(read->componentOps[0].blob.begin(), read->componentOps[0].blob.end(),
                                       record->componentOps[0].blob.begin()));
            }
        }
    }
}

// Equality here is that of floats and not of bytes: 0.0 equals -0.0 although their bits differ,
// and NaN differs from itself. A transform holding a NaN therefore counts as changed even against
// an identical baseline.
TEST(ScenePrefabRecords, TransformsCompareFloatForFloatWithNaNUnequal)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case
    {
        const char* label;
        f32 leftX;
        f32 rightX;
        f32 rightScaleZ;
        bool equal;
    };
    const Case cases[] = {
        {"same", 1.0f, 1.0f, 1.0f, true},
        {"signed zeros", 0.0f, -0.0f, 1.0f, true},
        {"NaN against itself", nan, nan, 1.0f, false},
        {"NaN against a number", nan, 1.0f, 1.0f, false},
        {"last field differs", 1.0f, 1.0f, 2.0f, false},
    };
    for (const Case& c : cases)
    {
        core::Transform a;
        core::Transform b;
        a.position.x = c.leftX;
        b.position.x = c.rightX;
        // The left scale is left at its default. Rows with 1.0 here expect equality, so they rely
        // on that default being 1; the last row sets 2.0 to show that the comparison gets as far
        // as scale.z.
        b.scale.z = c.rightScaleZ;
        // Checked in both directions, so that the answer cannot depend on which side is the
        // baseline.
        EXPECT_EQ(scene::TransformsEqual(a, b), c.equal) << c.label;
        EXPECT_EQ(scene::TransformsEqual(b, a), c.equal) << c.label;
    }
}

// With no baseline for index 0 there is nothing to compare the root with, and the capture then
// sets placement even though the root has not moved. The unchanged row of the first test shows the
// opposite result when the baseline is present.
TEST(ScenePrefabRecords, StateWithoutARootBaselineKeepsPlacement)
{
    Instance instance;
    instance.state->baselineTransforms.Clear();
    instance.state->baselineTransforms.Resize(0);
    // Member lists stay aligned for the capture walk below the root check.
    instance.state->memberSrc.Resize(0);
    instance.state->memberLive.Resize(0);
    // Puts back the root alone, at index 0 of both lists.
    instance.state->memberSrc.PushBack(Id(60));
    instance.state->memberLive.PushBack(Id(50));
    EXPECT_TRUE(instance.Capture()->placement);
}

// Produces one op of each written shape in a single record: known data, a removal, and bytes of a
// type without storage. The searches include line breaks and tabs, so a change in the order or
// nesting of the XML elements breaks them as well.
TEST(ScenePrefabRecords, XmlOpsShowKnownDataAndUnknownBytes)
{
    Instance instance;
    instance.scene->GetSystem<StorageA>()->Get(instance.root)->count = 9;
    instance.scene->GetSystem<StorageB>()->Remove(instance.first);
    core::UniquePtr<PrefabInstanceRecord> record = instance.Capture();
    scene::ComponentOp unknown;
    unknown.src = Id(62);
    unknown.type = core::WideString("test.Plugin");
    unknown.op = 1;
    unknown.blob.PushBack(7);
    // Added to the record after the capture and not to the state's pendingOps, so it is the third
    // op, behind the two captured ones in member order.
    record->componentOps.PushBack(unknown);
    std::string text;
    core::UniquePtr<PrefabInstanceRecord> read = RoundTrip(*instance.scene, *record, true, &text);
    // Op 0 of a known type: form 1 and readable data.
    EXPECT_NE(text.find("<u8 name=\"op\">0</u8>\n\t\t\t<u8 name=\"form\">1</u8>\n\t\t\t<object name=\"data\">"),
              std::string::npos);
    EXPECT_NE(text.find("<i32 name=\"count\">9</i32>"), std::string::npos);
    // Op 2 carries neither form nor data.
    EXPECT_NE(text.find("<u8 name=\"op\">2</u8>\n\t\t</object>"), std::string::npos);
    // An unknown type: form 0 and the bytes.
    EXPECT_NE(text.find("<u8 name=\"form\">0</u8>\n\t\t\t<array name=\"blob\" count=\"1\">\n\t\t\t\t<u8>7</u8>"),
              std::string::npos);
    // Twelve characters are the length of "60:test.A:0:", which leaves out the blob size behind
    // it.
    EXPECT_EQ(OpsText(*read).substr(0, 12), "60:test.A:0:");
    ASSERT_EQ(read->componentOps.Size(), 3u);
    // Index 2 is the op of the unknown type, whose single byte must come back through form 0.
    EXPECT_EQ(read->componentOps[2].blob.Size(), 1u);
}

TEST(ScenePrefabRecords, FormZeroOpRoundTripsIntoABuildThatKnowsTheType)
{
    // Written where "test.B" is unknown: the bytes go out as they are.
    Instance full;
    // Changes the data of a component that has a baseline, which gives one op 0 for test.B.
    full.scene->GetSystem<StorageB>()->Get(full.first)->label = core::WideString("changed");
    core::UniquePtr<PrefabInstanceRecord> record = full.Capture();
    ASSERT_EQ(record->componentOps.Size(), 1u);
    // The middle false leaves test.B out of this scene, while the other storages are there.
    auto lacking = EquippedScene(true, false, true);
    xml::XmlSerializer writer(core::DefaultAllocator());
    // The scene given to the writer decides the form, not the one the record was captured from.
    // This scene has no test.B, so the same op that the full scene would write readably goes out
    // as bytes.
    scene::WritePrefabInstanceRecord(writer, *lacking, *record, true);
    core::WideString text;
    writer.WriteText(text);
    EXPECT_NE(Str(text.View()).find("<u8 name=\"form\">0</u8>"), std::string::npos);

    // Read where it is known: the op keeps the same bytes, and is written readably from then on.
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
    xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
    core::UniquePtr<PrefabInstanceRecord> read = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
    scene::ReadPrefabInstanceRecord(reader, *full.scene, *read, true);
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(read->componentOps.Size(), 1u);
    // The form of std::equal with both ends also fails when the lengths differ, so no separate
    // size check is needed.
    EXPECT_TRUE(std::equal(read->componentOps[0].blob.begin(), read->componentOps[0].blob.end(),
                           record->componentOps[0].blob.begin(), record->componentOps[0].blob.end()));
    std::string again;
    // Just the text is wanted here, so the returned record is dropped. Finding the label in clear
    // shows that the bytes read from form 0 are still understood as test.B data.
    RoundTrip(*full.scene, *read, true, &again);
    EXPECT_NE(again.find("<string name=\"label\">changed</string>"), std::string::npos);
}

// The reverse of the test above. Form 1 holds named fields instead of the blob, and a scene
// without the type's storage does not keep them: the op is dropped with a warning, where form 0
// would have kept its bytes.
TEST(ScenePrefabRecords, FormOneOpOfAnUnknownTypeIsDroppedWithAWarning)
{
    Instance instance;
    instance.scene->GetSystem<StorageB>()->Get(instance.first)->flags = 1;
    core::UniquePtr<PrefabInstanceRecord> record = instance.Capture();
    xml::XmlSerializer writer(core::DefaultAllocator());
    scene::WritePrefabInstanceRecord(writer, *instance.scene, *record, true);
    core::WideString text;
    writer.WriteText(text);
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
    auto lacking = EquippedScene(true, false, true);
    // Starts listening after the write, so the counted warning can come from the read alone.
    resourcetest::LogCapture log;
    xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
    core::UniquePtr<PrefabInstanceRecord> read = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
    scene::ReadPrefabInstanceRecord(reader, *lacking, *read, true);
    EXPECT_TRUE(read->componentOps.IsEmpty());
    EXPECT_EQ(log.Count("Warning Scene: dropping override of unknown component type 'test.B'"), 1);
}

TEST(ScenePrefabRecords, NoTemporaryEntitySurvivesASaveOrALoad)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_records.xml")), core::ErrorCode::Ok);
    EXPECT_FALSE(HasEntityNamed(*scene, "__op_read"));
    // Taken between load and save, so an entity left behind by the save shows in the count below
    // even if it has another name.
    i32 count = scene->EntityCount();
    std::string text = SaveText(*scene);
    EXPECT_EQ(text.find("__op_"), std::string::npos);
    EXPECT_FALSE(HasEntityNamed(*scene, "__op_write"));
    EXPECT_EQ(scene->EntityCount(), count);
    // Looks at the storage as well as the entities: a component left over from a temporary entity
    // would raise the count above one.
    EXPECT_EQ(scene->GetSystem<StorageA>()->Count(), 1u);
}

// Two instances built alike, where the source is changed and captured and the record is then
// applied to the untouched one. Since both start from the same baselines, whatever differs in the
// second afterwards came through the record.
TEST(ScenePrefabRecords, ApplyingARecordReplaysItsDifferences)
{
    Instance source;
    source.scene->SetLocalPosition(source.second, {0, 5, 0});
    source.scene->DestroyEntity(source.first);
    source.scene->GetSystem<StorageA>()->Get(source.root)->count = 11;
    // References in the prefab's ids: applied, they name the members' scene Guids; others stay.
    source.scene->GetSystem<StorageA>()->Get(source.root)->target.id = Id(62);
    source.scene->GetSystem<StorageA>()->Get(source.root)->targets.PushBack({Id(61)});
    source.scene->GetSystem<StorageA>()->Get(source.root)->targets.PushBack({Id(0x999)});
    source.scene->GetSystem<StorageB>()->Add(source.second).flags = 4;
    core::UniquePtr<PrefabInstanceRecord> record = source.Capture();
    scene::ComponentOp unknown;
    unknown.src = Id(62);
    unknown.type = core::WideString("test.Plugin");
    unknown.op = 1;
    record->componentOps.PushBack(unknown);
    // Kept out of the first record on purpose. In the same record it would remove the component
    // whose count and references are checked below.
    scene::ComponentOp removeA;
    removeA.src = Id(60);
    removeA.type = core::WideString("test.A");
    removeA.op = 2;

    Instance fresh;
    // Ids are translated through the state's member lists: 62 is at index 2 of memberSrc, so
    // target becomes 52 from index 2 of memberLive. 0x999 is in no list and stays as it is.
    scene::ApplyPrefabInstanceRecord(*fresh.scene, fresh.state, *record);
    EXPECT_FALSE(fresh.scene->IsAlive(fresh.first));
    EXPECT_EQ(fresh.scene->GetLocalTransform(fresh.second).position.y, 5.0f);
    EXPECT_EQ(fresh.scene->GetSystem<StorageA>()->Get(fresh.root)->count, 11);
    EXPECT_EQ(fresh.scene->GetSystem<StorageA>()->Get(fresh.root)->target.id, Id(52));
    ASSERT_EQ(fresh.scene->GetSystem<StorageA>()->Get(fresh.root)->targets.Size(), 2u);
    // Translated from 61 to 51 although this record also destroys First. The mapping follows the
    // member lists and does not ask whether the member is alive.
    EXPECT_EQ(fresh.scene->GetSystem<StorageA>()->Get(fresh.root)->targets[0].id, Id(51));
    EXPECT_EQ(fresh.scene->GetSystem<StorageA>()->Get(fresh.root)->targets[1].id, Id(0x999));
    EXPECT_EQ(fresh.scene->GetSystem<StorageB>()->Get(fresh.second)->flags, 4u);
    // No storage here takes test.Plugin, so the op waits in the state, from where later captures
    // carry it on.
    ASSERT_EQ(fresh.state->pendingOps.Size(), 1u);
    EXPECT_EQ(Str(fresh.state->pendingOps[0].type.View()), "test.Plugin");

    // This record has no member list of its own, so source id 60 can be resolved to the root
    // through the state alone.
    PrefabInstanceRecord removal;
    removal.componentOps.PushBack(removeA);
    scene::ApplyPrefabInstanceRecord(*fresh.scene, fresh.state, removal);
    EXPECT_FALSE(fresh.scene->GetSystem<StorageA>()->Has(fresh.root));
}

TEST(ScenePrefabRecords, RestoreSiblingOrderMovesAndStopsOnContradictions)
{
    auto scene = EquippedScene();
    EntityHandle parent = scene->CreateEntity(Id(1), "P");
    EntityHandle a = scene->CreateEntity(Id(2), "A");
    EntityHandle b = scene->CreateEntity(Id(3), "B");
    EntityHandle c = scene->CreateEntity(Id(4), "C");
    for (EntityHandle e : {a, b, c})
        scene->SetParent(e, parent);
    // Each pair names an entity and the sibling it should stand directly before. From A, B, C the
    // first pair gives C, A, B. The nil in the second pair does not send A to the end, or the
    // check that A follows C would fail.
    const scene::SiblingPair restore[] = {{Id(4), Id(2)}, {Id(2), core::Guid()}};
    scene::RestoreSiblingOrder(*scene, core::Span<const scene::SiblingPair>(restore, 2));
    EXPECT_EQ(scene->GetFirstChild(parent), c);
    EXPECT_EQ(scene->GetNextSibling(c), a);

    // Putting B before D takes it from behind A: the next pass puts A back before B.
    scene->MoveBefore(b, scene->GetFirstChild(parent));
    scene->MoveBefore(a, scene->GetFirstChild(parent));
    scene->MoveBefore(b, a);
    EntityHandle d = scene->CreateEntity(Id(5), "D");
    scene->SetParent(d, parent);
    scene->MoveBefore(c, a);
    // B, C, A, D.
    const scene::SiblingPair chained[] = {{Id(2), Id(3)}, {Id(3), Id(5)}};
    // The first pass turns B, C, A, D into A, B, C, D and then, for the second pair, into A, C, B,
    // D, which parts A from B again. The second pass gives C, A, B, D, where both pairs hold. A
    // single pass would not be enough.
    scene::RestoreSiblingOrder(*scene, core::Span<const scene::SiblingPair>(chained, 2));
    EXPECT_EQ(scene->GetNextSibling(a), b);
    EXPECT_EQ(scene->GetNextSibling(b), d);
    EXPECT_EQ(scene->GetFirstChild(parent), c);

    // Each wants to stand before the other: the passes end after count + 1.
    const scene::SiblingPair contradict[] = {{Id(2), Id(3)}, {Id(3), Id(2)}};
    // Meeting either pair breaks the other, so a loop that waited for a stable order would not
    // end. With two pairs the limit is three passes. The order left behind is not checked, just
    // that the parent still has its four children.
    scene::RestoreSiblingOrder(*scene, core::Span<const scene::SiblingPair>(contradict, 2));
    EXPECT_EQ(scene->ChildCount(parent), 4u);
}

TEST(ScenePrefabRecords, StateListCompactsAndFindsMembers)
{
    Instance instance;
    core::UniquePtr<PrefabState> orphan = scene::MakePrefabState(instance.scene->Allocator());
    // No entity has this id. Adding the state, counting it and finding it by root id all work
    // regardless; it takes the member lookup below to drop it, so the two checks before that
    // lookup must stay ahead of it.
    orphan->root = Id(999);
    instance.scene->AddPrefabState(std::move(orphan));
    EXPECT_EQ(instance.scene->PrefabStateCount(), 2u);
    EXPECT_NE(instance.scene->FindPrefabState(Id(999)), nullptr);
    scene::PrefabMemberLookup found = instance.scene->FindPrefabMember(Id(52));
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.state, instance.state);
    // The index into the member lists: Second is 52 at index 2.
    EXPECT_EQ(found.member, 2u);
    // The walk dropped the state whose root does not exist.
    EXPECT_EQ(instance.scene->PrefabStateCount(), 1u);
    EXPECT_FALSE(instance.scene->FindPrefabMember(Id(1234)).found);

    StorageA* a = instance.scene->GetSystem<StorageA>();
    StorageB* b = instance.scene->GetSystem<StorageB>();
    // The numbers passed here are member indexes, not ids: 0 is the root, 1 is First and 2 is
    // Second. The checks build on one another, each starting from the changes made before it.
    EXPECT_FALSE(instance.scene->IsComponentOverridden(*instance.state, 0, a));
    a->Get(instance.root)->value = 1.0f;
    EXPECT_TRUE(instance.scene->IsComponentOverridden(*instance.state, 0, a));
    b->Remove(instance.first);
    EXPECT_TRUE(instance.scene->IsComponentOverridden(*instance.state, 1, b));
    a->Add(instance.second);
    EXPECT_TRUE(instance.scene->IsComponentOverridden(*instance.state, 2, a));
    // A storage the prefab gave the member nothing of, and the member has none of: no override,
    // whatever baselines of other storages the member has.
    EXPECT_FALSE(instance.scene->IsComponentOverridden(*instance.state, 0, b));
    EXPECT_FALSE(instance.scene->IsComponentOverridden(*instance.state, 2, b));
    // A member that is gone has lost what the prefab gave it.
    instance.scene->GetSystem<StorageB>()->Add(instance.first).flags = 8;
    // Adding the component again with the baseline's flags of 8 ends the override. What counts is
    // the present content against the baseline, not that the component was removed in between.
    EXPECT_FALSE(instance.scene->IsComponentOverridden(*instance.state, 1, b));
    instance.scene->DestroyEntity(instance.first);
    EXPECT_TRUE(instance.scene->IsComponentOverridden(*instance.state, 1, b));
    EXPECT_FALSE(instance.scene->IsComponentOverridden(*instance.state, 1, a));

    // Removal goes by the root's scene id. The scene owned the state, so instance.state is not
    // used from here on.
    instance.scene->RemovePrefabState(Id(50));
    EXPECT_EQ(instance.scene->PrefabStateCount(), 0u);
}

TEST(ScenePrefabRecords, TwoStatesOfOneRootAnswerWithTheFirst)
{
    Instance instance;
    core::UniquePtr<PrefabState> twin = scene::MakePrefabState(instance.scene->Allocator());
    twin->root = Id(50);
    twin->memberSrc.PushBack(Id(7));
    // Second is a member of both states, at index 2 of the first and index 0 of the twin, so the
    // index returned below also tells which state answered.
    twin->memberLive.PushBack(Id(52));
    twin->baselineTransforms.Resize(1);
    PrefabState* second = twin.Get();
    instance.scene->AddPrefabState(std::move(twin));
    EXPECT_EQ(instance.scene->FindPrefabState(Id(50)), instance.state);
    scene::PrefabMemberLookup found = instance.scene->FindPrefabMember(Id(52));
    EXPECT_EQ(found.state, instance.state);
    EXPECT_EQ(found.member, 2u);
    // Takes out one state per call, the first with this root, after which the twin answers for the
    // id.
    instance.scene->RemovePrefabState(Id(50));
    EXPECT_EQ(instance.scene->PrefabStateCount(), 1u);
    EXPECT_EQ(instance.scene->FindPrefabState(Id(50)), second);
}

TEST(ScenePrefabRecords, SavedSceneWritesInstancesAsRecordsAndSnapshotsAsStates)
{
    auto scene = EquippedScene();
    BuildSampleScene(*scene);
    std::string saved = SaveText(*scene);
    // Members are left out of a saved document; the instance is one record.
    EXPECT_EQ(saved.find("<string name=\"name\">Member</string>"), std::string::npos);
    EXPECT_NE(saved.find("<array name=\"prefabInstances\" count=\"1\">"), std::string::npos);
    std::string snapshot = SaveText(*scene, true);
    EXPECT_NE(snapshot.find("<string name=\"name\">Member</string>"), std::string::npos);
    EXPECT_NE(snapshot.find("<array name=\"prefabStates\" count=\"1\">"), std::string::npos);

    // The saved document reloads with a pending record holding the captured differences.
    auto loaded = EquippedScene();
    // Loaded from the binary form, while the searches above used the text, so the test covers both
    // encodings of the saved scene.
    ASSERT_EQ(Load(*loaded, SaveBinary(*scene)), core::ErrorCode::Ok);
    ASSERT_EQ(loaded->PrefabInstanceRecordCount(), 1u);
    const PrefabInstanceRecord& record = *loaded->PrefabInstanceRecords()[0];
    EXPECT_EQ(record.parent, Id(1));
    EXPECT_EQ(record.destroyed.Size(), 1u);
    EXPECT_EQ(record.overrideSrc.Size(), 1u);
    EXPECT_EQ(OpsText(record).substr(0, 12), "60:test.A:0:");
    // The snapshot reloads the state with its members.
    auto restored = EquippedScene();
    ASSERT_EQ(Load(*restored, SaveBinary(*scene, true)), core::ErrorCode::Ok);
    ASSERT_EQ(restored->PrefabStateCount(), 1u);
    // The dereference relies on the fatal count check above; the list then holds a single state,
    // expected to be the one of root 50.
    EXPECT_EQ(restored->FindPrefabState(Id(50))->memberSrc.Size(), 3u);
}

TEST(ScenePrefabRecords, SubtreeAndAppliedPrefabDocuments)
{
    auto scene = EquippedScene();
    BuildSampleScene(*scene);
    EntityHandle root = scene->FindByGuid(Id(1));

    // The subtree of Root: the nested instance becomes a record with owner and nestedSrcRoot nil.
    core::MemoryStream subtree;
    // Starts as Unknown so that a save which does not set its result fails the check.
    core::ErrorCode result = core::ErrorCode::Unknown;
    scene::SaveSubtreeDocument(result, *scene, root, subtree, true);
    ASSERT_EQ(result, core::ErrorCode::Ok);
    std::string text(reinterpret_cast<const char*>(subtree.Data().Data()), subtree.Data().Size());
    EXPECT_NE(text.find("<array name=\"systemSettings\" count=\"0\"/>"), std::string::npos);
    EXPECT_NE(text.find("<array name=\"prefabInstances\" count=\"1\">"), std::string::npos);
    EXPECT_EQ(text.find("<string name=\"name\">Member</string>"), std::string::npos);
    // An invalid handle is reported as NotFound. The stream is reused because its earlier content
    // has already been copied into text.
    scene::SaveSubtreeDocument(result, *scene, EntityHandle(), subtree, true);
    EXPECT_EQ(result, core::ErrorCode::NotFound);

    // The instance itself as its prefab: prefab ids, the baseline root transform.
    PrefabState* state = scene->FindPrefabState(Id(50));
    ASSERT_NE(state, nullptr);
    // Gives the baseline and the live root different positions, 7, 0, 0 against 3, 3, 3. Reading 7
    // back below shows that where the instance stands in the scene does not leak into the prefab.
    state->baselineTransforms[0].position = {7, 0, 0};
    scene->SetLocalPosition(scene->FindByGuid(Id(50)), {3, 3, 3});
    // Not in the member lists, so it has no prefab id to be written with. It keeps 77, while its
    // parent 51 is written as 61.
    EntityHandle added = scene->CreateEntity(Id(77), "Added");
    scene->SetParent(added, scene->FindByGuid(Id(51)));
    core::MemoryStream applied;
    scene::SaveAppliedPrefabDocument(result, *scene, *state, applied, scene::NestedPayloadResolver(), false);
    ASSERT_EQ(result, core::ErrorCode::Ok);
    applied.Seek(0, core::SeekOrigin::Begin);
    Scene prefab(core::DefaultAllocator(), "prefab");
    // The storages have to be in place before the document is read, as component data of a type
    // without storage could not be taken up.
    Equip(prefab);
    ASSERT_EQ(scene::ReadSceneDocument(applied, prefab), core::ErrorCode::Ok);
    EntityHandle prefabRoot = prefab.FindByGuid(Id(60));
    ASSERT_TRUE(prefabRoot.IsValid());
    EXPECT_EQ(prefab.GetLocalTransform(prefabRoot).position.x, 7.0f);
    EXPECT_EQ(prefab.GetParent(prefab.FindByGuid(Id(61))), prefabRoot);
    EXPECT_EQ(prefab.GetParent(prefab.FindByGuid(Id(77))), prefab.FindByGuid(Id(61)));
    EXPECT_EQ(prefab.GetSystem<StorageA>()->Get(prefabRoot)->count, 2);

    // No member lookup may come between this and the loop: that walk drops states whose root is
    // gone, and the loop still uses state.
    scene->DestroyEntity(scene->FindByGuid(Id(50)));
    // An instance whose root is gone writes nothing, in either encoding.
    for (bool asText : {false, true})
    {
        core::MemoryStream none;
        // Set back to Ok in each round, otherwise the NotFound of the first encoding would let the
        // second pass without setting anything.
        result = core::ErrorCode::Ok;
        scene::SaveAppliedPrefabDocument(result, *scene, *state, none, scene::NestedPayloadResolver(), asText);
        EXPECT_EQ(result, core::ErrorCode::NotFound) << asText;
        EXPECT_EQ(none.Data().Size(), 0u) << asText;
    }
}

TEST(ScenePrefabRecords, AppliedDocumentCapturesNestedInstancesWithAWarning)
{
    auto scene = EquippedScene();
    BuildSampleScene(*scene);
    // An outer instance rooted at Root, whose payload made Root (10) and Child (11).
    core::UniquePtr<PrefabState> outer = scene::MakePrefabState(scene->Allocator());
    outer->prefab = Id(200);
    outer->root = Id(1);
    outer->memberSrc.PushBack(Id(10));
    outer->memberSrc.PushBack(Id(11));
    outer->memberLive.PushBack(Id(1));
    outer->memberLive.PushBack(Id(2));
    // Gives both members a slot without taking real baselines, which this test does not look at.
    outer->baselineTransforms.Resize(2);
    PrefabState* state = outer.Get();
    scene->AddPrefabState(std::move(outer));
    // Makes the sample's instance a nested one: its owner is the scene id of the outer root, and
    // 40 is the id its root has inside the outer prefab.
    scene->FindPrefabState(Id(50))->owner = Id(1);
    scene->FindPrefabState(Id(50))->nestedSrcRoot = Id(40);

    resourcetest::LogCapture log;
    core::MemoryStream applied;
    core::ErrorCode result = core::ErrorCode::Unknown;
    // The resolver is empty, so the template of the nested instance cannot be found. That costs a
    // warning but not the save, which still ends with Ok.
    scene::SaveAppliedPrefabDocument(result, *scene, *state, applied, scene::NestedPayloadResolver(), true);
    ASSERT_EQ(result, core::ErrorCode::Ok);
    EXPECT_EQ(log.Count("Warning Scene: apply-to-prefab: nested template unresolved - owner customization may be lost"),
              1);
    applied.Seek(0, core::SeekOrigin::Begin);
    Scene prefab(core::DefaultAllocator(), "prefab");
    Equip(prefab);
    ASSERT_EQ(scene::ReadSceneDocument(applied, prefab), core::ErrorCode::Ok);
    // Just the two outer members come back as entities. The members of the nested instance stay
    // out and are represented by its one record.
    EXPECT_EQ(prefab.EntityCount(), 2);
    EXPECT_TRUE(prefab.FindByGuid(Id(10)).IsValid());
    ASSERT_EQ(prefab.PrefabInstanceRecordCount(), 1u);
    const PrefabInstanceRecord& nested = *prefab.PrefabInstanceRecords()[0];
    // The record is written in the outer prefab's ids: the parent changes from 1 to 10 and the
    // root from 50 to 40. Owner and nestedSrcRoot are nil, because in the prefab's own document
    // the instance stands directly and belongs to no outer one.
    EXPECT_EQ(nested.parent, Id(10));
    EXPECT_EQ(nested.rootLive, Id(40));
    EXPECT_TRUE(nested.owner.IsNil());
    EXPECT_TRUE(nested.nestedSrcRoot.IsNil());
}
