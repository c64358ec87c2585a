// Scene documents: golden files and round trips, the header and prefab-section refusals, hostile
// counts, and the reader's repairs.
#include "SceneDocumentTestSupport.h"

#include "ResourceTestSupport.h"
#include "Scene/Prefabs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace scenetest;
using scene::EntityHandle;
using scene::Scene;

namespace
{
    // Compared with the logged line as a whole, so it has to match the reader's wording exactly.
    // The placeholder stays in so that one text serves every version.
    const char* const kVersionText =
        "Error Scene: scene stream is not in the current format (version {} - expected 3); re-save it with the build "
        "that wrote it";

    std::string VersionLine(int version)
    {
        // VersionLine(2) gives "(version 2 - expected 3)". The placeholder must stay in the text:
        // without it find returns npos and replace throws.
        std::string text = kVersionText;
        return text.replace(text.find("{}"), 2, std::to_string(version));
    }

    // Little-endian byte writer for hand-made binary documents.
    struct Bytes
    {
        std::string data;
        // Like the methods below, appends to this object and returns it, so calls chain. A chain
        // begun on a shared prefix would change that prefix, which is why the tests write
        // Bytes(prefix) and extend the copy.
        Bytes& U8(u8 v)
        {
            data.push_back(static_cast<char>(v));
            return *this;
        }
        Bytes& U32(u32 v)
        {
            // Lowest byte first whatever the host's own order: 0x12345678 becomes 78 56 34 12.
            for (int i = 0; i < 4; ++i)
                data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
            return *this;
        }
        Bytes& Str(const std::string& s)
        {
            // The length comes first, in bytes, and no terminator follows: "E" is 01 00 00 00 45.
            U32(static_cast<u32>(s.size()));
            data += s;
            return *this;
        }
        Bytes& Id(u64 n)
        {
            // Both halves get the same number, matching the Id helper used in the expectations.
            // Id(0) is sixteen zero bytes, the nil id, which as a parent means that the entity is
            // a root.
            for (int half = 0; half < 2; ++half)
                for (int i = 0; i < 8; ++i)
                    data.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
            return *this;
        }
        Bytes& Header(u32 magic = scene::kSceneDocumentMagic, u32 version = 3) { return U32(magic).U32(version); }
        Bytes& Identity()
        {
            // Position, rotation with its w last, then scale: ten floats, 40 bytes.
            const f32 values[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
            for (f32 v : values)
            {
                u32 bits;
                // Copies the bit pattern, since a cast would convert the value; U32 then fixes the
                // byte order. 1.0f comes out as 00 00 80 3F.
                std::memcpy(&bits, &v, 4);
                U32(bits);
            }
            return *this;
        }
        Bytes& Entity(u64 id, const std::string& name, u64 parent)
        {
            // Field order of an entity record: id, name, own active flag, parent, transform. That
            // is 16 + 4 + 1 + 16 + 40 = 77 bytes plus the letters of the name.
            return Id(id).Str(name).U8(1).Id(parent).Identity();
        }
    };

    // A chain of `count` entities, each the child of the one before (ids 1 to count), listed parents
    // first or children first; the one in the middle is inactive.
    std::string ChainDocument(u32 count, bool parentsFirst)
    {
        Bytes doc = Bytes().Header().Str("Chain").U32(count);
        for (u32 k = 0; k < count; ++k)
        {
            // For a count of 4 the ids run 1, 2, 3, 4 or 4, 3, 2, 1. In the second order each
            // record names a parent that has not been read yet.
            u32 n = parentsFirst ? k + 1 : count - k;
            // Entity 1 gets parent 0, the nil id, and so becomes the root. With 4000 entities the
            // inactive one is 2000.
            doc.Id(n).Str("E").U8(n == count / 2 ? 0 : 1).Id(n - 1).Identity();
        }
        // No components, no settings, then prefab mode 4 with no instance records.
        return doc.U32(0).U32(0).U8(4).U32(0).data;
    }

    std::vector<std::string> EntityNames(Scene& scene)
    {
        // Goes through the roots in sibling order and appends each subtree, so a single comparison
        // checks both the grouping and the order of the entities.
        std::vector<std::string> names;
        for (EntityHandle top = scene.FirstRoot(); top.IsValid(); top = scene.GetNextSibling(top))
        {
            core::Array<EntityHandle> subtree;
            scene::CollectSubtree(scene, top, subtree);
            for (EntityHandle e : subtree)
                names.push_back(Str(scene.GetName(e)));
        }
        return names;
    }
} // namespace

// ---- golden files and round trips

TEST(SceneDocument, XmlGoldensReadAndWriteBackUnchanged)
{
    // The flag has to be the one the file was written with, as it selects what the save puts into
    // the document; with the other one the text would differ although the load was right.
    for (auto [file, snapshot] : {std::pair{"scene_records.xml", false}, {"scene_snapshot.xml", true},
                                  {"scene_unresolved.xml", false}})
    {
        auto scene = EquippedScene();
        ASSERT_EQ(Load(*scene, ReadData(file)), core::ErrorCode::Ok) << file;
        EXPECT_EQ(SaveText(*scene, snapshot), ReadData(file)) << file;
    }
}

TEST(SceneDocument, XmlToBinaryToXmlIsUnchangedAndBinaryMatchesItsGolden)
{
    // Goes from text to a scene, to binary, to a second scene and back to text. The binary is also
    // compared with its own file, so two errors that cancel each other out between writer and
    // reader are still noticed.
    for (auto [xmlFile, binFile, snapshot] : {std::tuple{"scene_records.xml", "scene_records.bin", false},
                                              {"scene_snapshot.xml", "scene_snapshot.bin", true}})
    {
        auto fromText = EquippedScene();
        ASSERT_EQ(Load(*fromText, ReadData(xmlFile)), core::ErrorCode::Ok);
        std::string binary = SaveBinary(*fromText, snapshot);
        EXPECT_EQ(binary, ReadData(binFile)) << binFile;
        // A new scene, so that the text written from it can hold only what the binary carried.
        auto fromBinary = EquippedScene();
        ASSERT_EQ(Load(*fromBinary, binary), core::ErrorCode::Ok);
        EXPECT_EQ(SaveText(*fromBinary, snapshot), ReadData(xmlFile)) << xmlFile;
    }
}

TEST(SceneDocument, BinaryGoldensReadAndWriteBackUnchanged)
{
    for (auto [file, snapshot] : {std::pair{"scene_records.bin", false}, {"scene_snapshot.bin", true},
                                  {"scene_unresolved.bin", false}, {"empty_scene.bin", false}})
    {
        // The settings system is left out for the empty scene, because its settings would be saved
        // too and the bytes would no longer match. The two storages may stay: with no components
        // they add no records.
        auto scene = EquippedScene(true, true, std::string(file) != "empty_scene.bin");
        ASSERT_EQ(Load(*scene, ReadData(file)), core::ErrorCode::Ok) << file;
        EXPECT_EQ(SaveBinary(*scene, snapshot), ReadData(file)) << file;
    }
}

TEST(SceneDocument, BinarySizesFollowTheLayout)
{
    // An empty scene: magic, version, name, three zero counts, the mode and a zero count.
    Scene empty(core::DefaultAllocator(), "Empty");
    // 4 magic + 4 version + 4 name length + 12 for three counts + 1 mode + 4 for the last count =
    // 29, plus the five letters of "Empty".
    EXPECT_EQ(SaveBinary(empty).size(), 29u + 5u);
    EXPECT_EQ(ReadData("empty_scene.bin").size(), 29u + 5u);

    // One entity as a prefab document: the name at the top and in the entity record.
    Scene scene(core::DefaultAllocator(), "s");
    EntityHandle crate = scene.CreateEntity(Id(9), "Crate");
    core::MemoryStream memory;
    // Starts as a failure, so a save that never sets its result cannot pass the check below.
    core::ErrorCode result = core::ErrorCode::Unknown;
    scene::SaveSubtreeDocument(result, scene, crate, memory, false);
    EXPECT_EQ(result, core::ErrorCode::Ok);
    // 29 bytes of frame as for the empty scene, plus 77 for the entity record, make 106. "Crate"
    // is five letters and is stored twice. The scene's own name "s" is not part of the sum, since
    // the document takes the entity's name.
    EXPECT_EQ(memory.Data().Size(), 106u + 2u * 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Data().Data()), memory.Data().Size()),
              ReadData("prefab_one.bin"));
}

namespace
{
    // A stream that takes at most `room` bytes in all and reports how many it took.
    class CappedStream final : public core::Stream
    {
    public:
        explicit CappedStream(u64 room) : m_room(room) {}
        u64 Read(void*, u64) override { return 0; }
        u64 Write(const void*, u64 size) override
        {
            // Takes what still fits and reports just that: with room for 8, a write of 20 returns
            // 8 and every later one returns 0. No error is raised, so a caller learns of the loss
            // only by comparing the returned size.
            const u64 taken = size < m_room ? size : m_room;
            m_room -= taken;
            m_written += taken;
            return taken;
        }
        // Ignores its arguments and gives the end of what was taken; the stream can only be
        // appended to.
        i64 Seek(i64, core::SeekOrigin) override { return static_cast<i64>(m_written); }
        i64 Tell() override { return static_cast<i64>(m_written); }
        i64 Size() override { return static_cast<i64>(m_written); }
        bool IsOpen() const override { return true; }

    private:
        u64 m_room;
        u64 m_written = 0;
    };
} // namespace

TEST(SceneDocument, AShortWriteOfTheXmlTextIsReported)
{
    Scene scene(core::DefaultAllocator(), "Short");
    scene.CreateEntity(Id(9), "Crate");
    struct Case
    {
        u64 room;
        core::ErrorCode expected;
    };
    // The whole text fits; all but its last byte; only a few bytes.
    core::MemoryStream whole;
    // Measures the full text first, so the cases follow the real size and need no change when the
    // format grows.
    ASSERT_EQ(scene::SaveSceneDocument(scene, whole, true), core::ErrorCode::Ok);
    const u64 size = whole.Data().Size();
    // One byte short is the sharpest case: nearly everything arrives, and only a check of the last
    // write's result can tell.
    for (Case c : {Case{size, core::ErrorCode::Ok}, Case{size - 1, core::ErrorCode::Unknown},
                   Case{8, core::ErrorCode::Unknown}})
    {
        CappedStream stream(c.room);
        EXPECT_EQ(scene::SaveSceneDocument(scene, stream, true), c.expected) << c.room;
    }
}

TEST(SceneDocument, XmlWritesTheNilGuidInFullAndBytesOneElementEach)
{
    std::string text = ReadData("scene_records.xml");
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, text), core::ErrorCode::Ok);
    std::string saved = SaveText(*scene);
    EXPECT_NE(saved.find("<string name=\"parent\">00000000-0000-0000-0000-000000000000</string>"), std::string::npos);
    // Each byte of a blob is an element of its own, on its own line, and the count attribute gives
    // their number.
    EXPECT_NE(saved.find("<array name=\"blob\" count=\"3\">\n\t\t\t\t\t<u8>1</u8>"), std::string::npos);
    // Shortest text that reads back exactly.
    EXPECT_NE(saved.find("<f32 name=\"value\">0.1</f32>"), std::string::npos);
    // The nine significant digits a float can need are not always written: eight are enough here
    // to get the same float back.
    EXPECT_NE(saved.find("<f32 name=\"y\">0.70710677</f32>"), std::string::npos);
}

TEST(SceneDocument, LoadedContentMatchesTheRecords)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_records.xml")), core::ErrorCode::Ok);
    EXPECT_EQ(Str(scene->Name()), "Records");
    EntityHandle root = scene->FindByGuid(Id(1));
    EntityHandle child = scene->FindByGuid(Id(2));
    ASSERT_TRUE(child.IsValid());
    EXPECT_EQ(scene->GetParent(child), root);
    EXPECT_FALSE(scene->IsActiveSelf(child));
    // Compared for equality, not within a tolerance, because the text form must give back exactly
    // the same float.
    EXPECT_EQ(scene->GetLocalTransform(child).position.y, 0.1f);
    TestA* a = scene->GetSystem<StorageA>()->Get(child);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 7);
    // The references resolve to the loaded entities.
    EXPECT_EQ(scene->FindByGuid(a->target.id), root);
    ASSERT_EQ(a->targets.Size(), 2u);
    EXPECT_EQ(scene->FindByGuid(a->targets[1].id), child);
    EXPECT_EQ(Str(scene->GetSystem<StorageB>()->Get(scene->FindByGuid(Id(3)))->label.View()), "crate & lid");
    EXPECT_EQ(scene->GetSystem<SettingsSystem>()->settings.quality, 3u);
    ASSERT_EQ(scene->PrefabInstanceRecordCount(), 1u);
    const scene::PrefabInstanceRecord& record = *scene->PrefabInstanceRecords()[0];
    // Three ops with three kinds of content: one with a converted component, one with exactly
    // three raw bytes and one with no data.
    EXPECT_EQ(record.componentOps.Size(), 3u);
    // In memory every op holds the binary form.
    EXPECT_FALSE(record.componentOps[0].blob.IsEmpty());
    EXPECT_EQ(record.componentOps[1].blob.Size(), 3u);
    EXPECT_TRUE(record.componentOps[2].blob.IsEmpty());
}

TEST(SceneDocument, EachEntityKeepsItsOwnActiveFlagUnderAnInactiveParent)
{
    for (bool asText : {false, true})
    {
        Scene scene(core::DefaultAllocator(), "Active");
        EntityHandle parent = scene.CreateEntity(Id(1), "Off");
        EntityHandle child = scene.CreateEntity(Id(2), "On");
        scene.SetParent(child, parent);
        scene.SetActive(parent, false);
        // Makes sure the child is off through its parent alone before saving. Otherwise the test
        // could not tell a stored own flag from an inherited one.
        ASSERT_FALSE(scene.IsActive(child));

        auto loaded = EquippedScene();
        ASSERT_EQ(Load(*loaded, asText ? SaveText(scene) : SaveBinary(scene)), core::ErrorCode::Ok) << asText;
        EntityHandle off = loaded->FindByGuid(Id(1));
        EntityHandle on = loaded->FindByGuid(Id(2));
        // IsActiveSelf is the entity's own flag; IsActive also depends on the parents above it.
        EXPECT_FALSE(loaded->IsActiveSelf(off)) << asText;
        // Turning the parent back on brings the child back: its own flag was stored, not the one
        // it inherited.
        EXPECT_TRUE(loaded->IsActiveSelf(on)) << asText;
        loaded->SetActive(off, true);
        EXPECT_TRUE(loaded->IsActive(on)) << asText;
    }
}

TEST(SceneDocument, TheNameReadReplacesTheScenesEvenWhenEmpty)
{
    for (bool asText : {false, true})
    {
        for (const char* name : {"New", ""})
        {
            Scene source(core::DefaultAllocator(), name);
            auto loaded = EquippedScene();
            // Gives the target a name that differs from both stored ones, so a name that was
            // skipped stays visible as "Old". The empty name matters most: a reader that took it
            // for "no name" would leave the old one.
            loaded->SetName("Old");
            ASSERT_EQ(Load(*loaded, asText ? SaveText(source) : SaveBinary(source)), core::ErrorCode::Ok);
            EXPECT_EQ(Str(loaded->Name()), name) << asText;
        }
    }
}

TEST(SceneDocument, EntityRefResolvesAfterBinaryAndTextRoundTrips)
{
    for (bool asText : {false, true})
    {
        Scene source(core::DefaultAllocator(), "refs");
        Equip(source);
        EntityHandle target = source.CreateEntity("Target");
        EntityHandle holder = source.CreateEntity("Holder");
        // The entities were created without a given id, so the reference takes whatever id the
        // scene assigned to Target.
        source.GetSystem<StorageA>()->Add(holder).target.id = source.GetGuid(target);
        std::string bytes = asText ? SaveText(source) : SaveBinary(source);
        auto loaded = EquippedScene();
        ASSERT_EQ(Load(*loaded, bytes), core::ErrorCode::Ok);
        EntityHandle reloadedHolder = loaded->FindByName("Holder");
        TestA* a = loaded->GetSystem<StorageA>()->Get(reloadedHolder);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(loaded->FindByGuid(a->target.id), loaded->FindByName("Target"));
    }
}

// ---- refusals

TEST(SceneDocument, HeaderRefusalsLeaveTheSceneUntouched)
{
    struct Case
    {
        u32 magic;
        u32 version;
        int reported;
    };
    // A document of another version names its version; one whose magic is wrong reports version 0.
    for (Case c : {Case{scene::kSceneDocumentMagic, 2, 2}, Case{0x12345678, 3, 0}, Case{0x12345678, 2, 0}})
    {
        for (bool asText : {false, true})
        {
            std::string doc;
            // Both forms carry a name after the header, and the binary one an entity as well, so a
            // reader that went on past a refused header would change the scene and be caught
            // below.
            if (asText)
                doc = "<root><u32 name=\"magic\">" + std::to_string(c.magic) + "</u32><u32 name=\"version\">" +
                      std::to_string(c.version) + "</u32><string name=\"name\">X</string></root>";
            else
                doc = Bytes().Header(c.magic, c.version).Str("X").U32(1).Entity(1, "E", 0).data;
            // Made anew for each document, so the counts below belong to one load.
            resourcetest::LogCapture log;
            auto scene = EquippedScene();
            EXPECT_EQ(Load(*scene, doc), core::ErrorCode::NotSupported);
            EXPECT_EQ(log.Count(VersionLine(c.reported)), 1);
            // Together with the line above: the expected message appears once, and no second one
            // with another version stands beside it.
            EXPECT_EQ(log.CountPrefix("Error Scene: scene stream is not in the current format"), 1);
            EXPECT_EQ(scene->EntityCount(), 0);
            // The name EquippedScene gives, not the "X" of the document.
            EXPECT_EQ(Str(scene->Name()), "loaded");
        }
    }
}

// An XML document of another kind (no scene header) is refused as no scene, not as a document
// with a missing field, and the check before a load tells it from a scene; XML that does not
// parse is left to the reader.
TEST(SceneDocument, AnotherXmlDocumentIsNoSceneAndNotAMissingOne)
{
    struct Case
    {
        std::string doc;
        bool may;
    };
    const std::string scene = "<root><u32 name=\"magic\">" + std::to_string(scene::kSceneDocumentMagic) +
                              "</u32><u32 name=\"version\">3</u32><string name=\"name\">X</string></root>";
    // The first entry is used again after the loop, so it has to stay the document of another
    // kind.
    const Case cases[] = {
        {"<root><string name=\"name\">Demo</string><u32 name=\"windowWidth\">1280</u32></root>", false},
        {"<root><u32 name=\"magic\">7</u32></root>", false},
        {"<root><unclosed", true},
        {scene, true},
        {Bytes().Header(scene::kSceneDocumentMagic, 3).data, true},
        {"PNG and more", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.doc);
        core::MemoryStream memory;
        memory.Write(c.doc.data(), c.doc.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        EXPECT_EQ(scene::MayBeSceneDocument(memory), c.may);
        // The check only looks: it leaves the stream where it was, so the load that follows still
        // starts at the header.
        EXPECT_EQ(memory.Tell(), 0);
    }
    resourcetest::LogCapture log;
    auto loaded = EquippedScene();
    EXPECT_EQ(Load(*loaded, cases[0].doc), core::ErrorCode::NotSupported);
    EXPECT_EQ(log.Count(VersionLine(0)), 1);
    EXPECT_EQ(loaded->EntityCount(), 0);
}

TEST(SceneDocument, EmptyStreamFailsTheBinaryHeaderCheck)
{
    // Neither document holds a tag, so the blanks alone do not count as XML and the document goes
    // on to the binary reader, which finds no header.
    for (std::string doc : {std::string(), std::string(" \r\n\t")})
    {
        core::MemoryStream memory;
        memory.Write(doc.data(), doc.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        EXPECT_FALSE(scene::LooksLikeXml(memory));
        auto scene = EquippedScene();
        EXPECT_NE(Load(*scene, doc), core::ErrorCode::Ok);
        EXPECT_EQ(scene->EntityCount(), 0);
    }
}

TEST(SceneDocument, RetiredPrefabModeFailsButKeepsWhatCameBefore)
{
    for (bool asText : {false, true})
    {
        std::string doc;
        if (asText)
        {
            doc = ReadData("scene_records.xml");
            // Changes only the mode value in a document that is otherwise complete, so the mode is
            // the one reason left for the load to fail.
            std::string mode = "<u8 name=\"prefabMode\">4</u8>";
            doc.replace(doc.find(mode), mode.size(), "<u8 name=\"prefabMode\">5</u8>");
        }
        else
            doc = Bytes().Header().Str("M").U32(1).Entity(1, "Kept", 0).U32(0).U32(0).U8(5).U32(0).data;
        resourcetest::LogCapture log;
        auto scene = EquippedScene();
        EXPECT_EQ(Load(*scene, doc), core::ErrorCode::NotSupported);
        EXPECT_EQ(log.Count("Error Scene: prefab section uses a retired layout (5) - the scene fails to load; re-save "
                            "it with the build that wrote it"),
                  1);
        // Entities stand before the prefab section in the document and are already in the scene
        // when the mode is refused. A failed load is therefore not an empty one.
        EXPECT_TRUE(scene->FindByGuid(Id(1)).IsValid());
        EXPECT_EQ(scene->PrefabInstanceRecordCount(), 0u);
    }
}

TEST(SceneDocument, HostilePrefabStateCountsEndTheReadAsAFailure)
{
    const u32 tooMany = scene::kPrefabArrayLimit + 1;
    // One entity, no components, no settings, then mode 3, the section that holds live prefab
    // states; mode 4 holds instance records.
    Bytes prefix = Bytes().Header().Str("S").U32(1).Entity(1, "Root", 0).U32(0).U32(0).U8(3);
    struct Case
    {
        std::string doc;
        const char* what;
    };
    // Each row puts the excessive count one step further in: the number of states, then the
    // members of the first state, then its baselines. The four ids before the inner counts open a
    // state record.
    const Case cases[] = {
        {Bytes(prefix).U32(tooMany).data, "prefabStates"},
        {Bytes(prefix).U32(1).Id(100).Id(1).Id(0).Id(0).U32(tooMany).data, "members"},
        {Bytes(prefix).U32(1).Id(100).Id(1).Id(0).Id(0).U32(0).U32(tooMany).data, "baselines"},
    };
    for (const Case& c : cases)
    {
        auto scene = EquippedScene();
        // Any failure will do here, since hardly a byte follows the count. The next test adds
        // padding to tell the limit's own error from running out of data.
        EXPECT_NE(Load(*scene, c.doc), core::ErrorCode::Ok) << c.what;
        // A state whose reading broke off is not added, while the entity read before it stays.
        EXPECT_EQ(scene->PrefabStateCount(), 0u) << c.what;
        EXPECT_TRUE(scene->FindByGuid(Id(1)).IsValid());
    }
}

TEST(SceneDocument, PrefabStateCountsAtTheLimitAreReadOn)
{
    // Enough zero bytes after each count that the serializer finds it plausible: at the limit the
    // read goes on and fails at the stream's end, one above it is refused unread.
    const std::string padding(scene::kPrefabArrayLimit + 1, '\0');
    Bytes prefix = Bytes().Header().Str("S").U32(0).U32(0).U32(0).U8(3);
    // A copy of the prefix that continues into the first state, up to where its member count
    // belongs.
    Bytes state = Bytes(prefix).U32(1).Id(100).Id(1).Id(0).Id(0);
    struct Case
    {
        std::string doc;
        core::ErrorCode expected;
    };
    // The rows come in pairs, at the limit and one above it. At the limit the data runs out: a
    // state opens with four ids, 64 bytes, so the padding holds at most 16,384 of the 1,048,576
    // states announced. One above, the count itself is refused.
    const Case cases[] = {
        {Bytes(prefix).U32(scene::kPrefabArrayLimit).data + padding, core::ErrorCode::Internal},
        {Bytes(prefix).U32(scene::kPrefabArrayLimit + 1).data + padding, core::ErrorCode::InvalidArgument},
        {Bytes(state).U32(scene::kPrefabArrayLimit).data + padding, core::ErrorCode::Internal},
        {Bytes(state).U32(scene::kPrefabArrayLimit + 1).data + padding, core::ErrorCode::InvalidArgument},
        {Bytes(state).U32(0).U32(scene::kPrefabArrayLimit).data + padding, core::ErrorCode::Internal},
        {Bytes(state).U32(0).U32(scene::kPrefabArrayLimit + 1).data + padding, core::ErrorCode::InvalidArgument},
    };
    // Pins the number itself; the rows above follow the constant and would pass with any value.
    EXPECT_EQ(scene::kPrefabArrayLimit, 1048576u);
    for (usize i = 0; i < std::size(cases); ++i)
    {
        auto scene = EquippedScene();
        EXPECT_EQ(Load(*scene, cases[i].doc), cases[i].expected) << "row " << i;
        // Only a refused count promises an untouched list; for the rows at the limit nothing is
        // asked about what was kept.
        if (cases[i].expected == core::ErrorCode::InvalidArgument)
        {
            EXPECT_EQ(scene->PrefabStateCount(), 0u) << "row " << i;
        }
    }
}

TEST(SceneDocument, HostileInstanceRecordCountEndsTheReadAsAFailure)
{
    Bytes doc = Bytes().Header().Str("S").U32(0).U32(0).U32(0).U8(4).U32(1);
    // One instance record up to its first array: ids and a transform, with 50 as the live root, a
    // single byte, and then the member count that is too high.
    doc.Id(100).Id(0).Identity().Id(50).Id(0).Id(0).Id(0).U8(1).U32(scene::kPrefabArrayLimit + 1);
    auto scene = EquippedScene();
    EXPECT_NE(Load(*scene, doc.data), core::ErrorCode::Ok);
    // The record keeps the fields read before the refused count.
    ASSERT_EQ(scene->PrefabInstanceRecordCount(), 1u);
    EXPECT_EQ(scene->PrefabInstanceRecords()[0]->rootLive, Id(50));
    EXPECT_TRUE(scene->PrefabInstanceRecords()[0]->memberSrc.IsEmpty());
}

TEST(SceneDocument, InstanceRecordCountsAtTheLimitAreReadOn)
{
    // Each array of an instance record, its count followed by one zero byte an entry (not the
    // entries themselves), so that the serializer finds the count plausible: at the limit the read
    // goes on and fails at the stream's end, one above it is refused unread.
    const std::string padding(scene::kPrefabArrayLimit + 1, '\0');
    Bytes record = Bytes().Header().Str("S").U32(0).U32(0).U32(0).U8(4).U32(1);
    // Ends just before the first array count, so every case below can go on from a copy of it.
    record.Id(100).Id(0).Identity().Id(50).Id(0).Id(0).Id(0).U8(1);
    // In the order they are stored, because the index also says how many counts come before the
    // one under test.
    const char* const arrays[] = {"members", "destroyed", "transformOverrides", "componentOps"};
    for (u32 index = 0; index < std::size(arrays); ++index)
    {
        for (u32 count : {scene::kPrefabArrayLimit, scene::kPrefabArrayLimit + 1})
        {
            SCOPED_TRACE(std::string(arrays[index]) + " " + std::to_string(count));
            Bytes doc(record);
            // Gives the earlier arrays a count of zero so that the reader passes over them. For
            // "transformOverrides", index 2, two zeros come first.
            for (u32 before = 0; before < index; ++before)
                doc.U32(0);
            const bool refused = count > scene::kPrefabArrayLimit;
            auto scene = EquippedScene();
            // The two error codes tell the cases apart: InvalidArgument for the count itself,
            // Internal for data that ended too soon.
            EXPECT_EQ(Load(*scene, doc.U32(count).data + padding), refused ? core::ErrorCode::InvalidArgument : core::ErrorCode::Internal);
            ASSERT_EQ(scene->PrefabInstanceRecordCount(), 1u);
            const scene::PrefabInstanceRecord& read = *scene->PrefabInstanceRecords()[0];
            EXPECT_EQ(read.rootLive, Id(50));
            // Refused means that nothing went into any of the four arrays. At the limit, entries
            // may have been read before the data ended, so nothing is claimed about them.
            if (refused)
            {
                EXPECT_TRUE(read.memberSrc.IsEmpty());
                EXPECT_TRUE(read.destroyed.IsEmpty());
                EXPECT_TRUE(read.overrideSrc.IsEmpty());
                EXPECT_TRUE(read.componentOps.IsEmpty());
            }
        }
    }
}

TEST(SceneDocument, HugeDeclaredCountsFailWithoutAllocatingForThem)
{
    // 4,000,000,000 entities in a few bytes, in both encodings, and a huge XML byte-array count.
    std::string binary = Bytes().Header().Str("H").U32(4000000000u).Entity(1, "Only", 0).data;
    std::string text = ReadData("scene_records.xml");
    // 25 is the length of the text searched for, so the old attribute is replaced as a whole and
    // the rest of the element stays as it was.
    text.replace(text.find("name=\"entities\" count=\"3\""), 25, "name=\"entities\" count=\"4000000000\"");
    std::string blob = ReadData("scene_records.xml");
    blob.replace(blob.find("name=\"blob\" count=\"3\""), 20, "name=\"blob\" count=\"4000000000\"");
    for (const std::string& doc : {binary, text, blob})
    {
        auto scene = EquippedScene();
        EXPECT_NE(Load(*scene, doc), core::ErrorCode::Ok);
        // Entities read before the failure may remain, but no more than the three the sample
        // document has.
        EXPECT_LE(scene->EntityCount(), 3);
    }
}

// ---- reader repairs

TEST(SceneDocument, DuplicateIdGetsAFreshOneAndChildrenGoUnderTheFirst)
{
    // "Kid" names parent 1, an id that two records claim. It must end up under "First", the one
    // that keeps the id.
    std::string doc = Bytes()
                          .Header()
                          .Str("D")
                          .U32(3)
                          .Entity(1, "First", 0)
                          .Entity(1, "Second", 0)
                          .Entity(2, "Kid", 1)
                          .U32(0)
                          .U32(0)
                          .U8(4)
                          .U32(0)
                          .data;
    resourcetest::LogCapture log;
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count("Warning Scene: duplicate entity guid in save for 'Second' - assigning a fresh id"), 1);
    EntityHandle second = scene->FindByName("Second");
    EXPECT_NE(scene->GetGuid(second), Id(1));
    // A nil id would also differ from 1, so it is ruled out separately.
    EXPECT_FALSE(scene->GetGuid(second).IsNil());
    EXPECT_EQ(scene->GetParent(scene->FindByName("Kid")), scene->FindByName("First"));
}

TEST(SceneDocument, AComponentOfAKnownTypeWhoseOwnerIsMissingIsDropped)
{
    // Text: the first test.A record names an entity the document does not hold.
    std::string text = ReadData("scene_records.xml");
    const std::string owner = "<string name=\"owner\">00000000-0000-0002-0000-000000000002</string>";
    // find gives the first match, so only that one owner changes; entity 2 is still in the
    // document but loses the component.
    text.replace(text.find(owner), owner.size(), "<string name=\"owner\">00000000-0000-0009-0000-000000000009</string>");
    // Binary: one entity, and a test.A record (empty blob) owned by an id that names nothing.
    std::string binary =
        Bytes().Header().Str("O").U32(1).Entity(1, "Only", 0).U32(1).Id(9).Str("test.A").U32(0).U32(0).U8(4).U32(0).data;
    for (const std::string& doc : {text, binary})
    {
        auto scene = EquippedScene();
        ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
        // Unresolved records are for types that no storage supplies. StorageA supplies this type,
        // so the record is dropped and not kept for later.
        EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
        // In the text document entity 2 exists without its component. The binary one has no entity
        // 2, so the lookup finds nothing and Get is asked with an invalid handle.
        EXPECT_EQ(scene->GetSystem<StorageA>()->Get(scene->FindByGuid(Id(2))), nullptr);
        // Saving again must not bring the lost owner back into the document.
        EXPECT_EQ(SaveText(*scene).find("00000000-0000-0009-0000-000000000009"), std::string::npos);
    }
}

TEST(SceneDocument, ParentsLinkByGuidWhateverTheOrder)
{
    // "ChildFirst" comes before its parent, so it can be linked only once all records have been
    // read. "Orphan" names an id that no record has and becomes a root.
    std::string doc = Bytes()
                          .Header()
                          .Str("P")
                          .U32(4)
                          .Entity(2, "ChildFirst", 1)
                          .Entity(1, "Parent", 0)
                          .Entity(3, "Orphan", 77)
                          .Entity(4, "Second", 1)
                          .U32(0)
                          .U32(0)
                          .U8(4)
                          .U32(0)
                          .data;
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
    EntityHandle parent = scene->FindByGuid(Id(1));
    EXPECT_EQ(scene->GetParent(scene->FindByGuid(Id(2))), parent);
    // Children of one parent keep the order of their records: 2, then 4.
    EXPECT_EQ(scene->GetNextSibling(scene->FindByGuid(Id(2))), scene->FindByGuid(Id(4)));
    EXPECT_FALSE(scene->GetParent(scene->FindByGuid(Id(3))).IsValid());
    EXPECT_EQ(EntityNames(*scene), (std::vector<std::string>{"Parent", "ChildFirst", "Second", "Orphan"}));
}

TEST(SceneDocument, DeepParentChainsLinkInLinearWork)
{
    // Each entity is linked without walking the chain above it again, whichever way the records run,
    // for a scene and for a prefab payload alike.
    const u32 count = 4000;
    for (bool parentsFirst : {true, false})
    {
        for (bool asPayload : {false, true})
        {
            auto scene = EquippedScene();
            std::string doc = ChainDocument(count, parentsFirst);
            // The counter belongs to the scene and keeps running, so only the difference over the
            // load is used.
            u64 before = scene->HierarchySteps();
            if (asPayload)
            {
                core::MemoryStream memory;
                memory.Write(doc.data(), doc.size());
                memory.Seek(0, core::SeekOrigin::Begin);
                ASSERT_TRUE(scene::InstantiatePrefabPayload(*scene, memory, Id(900), EntityHandle(), nullptr, nullptr,
                                                            nullptr, true)
                                .IsValid());
            }
            else
                ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
            // 8 steps an entity allow 32,000 in all. Walking up the whole chain for each entity
            // would take 4000 * 3999 / 2, about eight million, so the bound separates linear from
            // quadratic work with plenty of room.
            EXPECT_LE(scene->HierarchySteps() - before, 8u * count) << parentsFirst << asPayload;

            // The whole chain hangs together, and the inactive middle switches off everything below it.
            EntityHandle deepest = asPayload ? EntityHandle() : scene->FindByGuid(Id(count));
            if (asPayload)
            {
                // The payload's entities are not looked up by their stored ids; as each has a
                // single child, following first children from the root ends at the deepest one.
                for (EntityHandle e = scene->FirstRoot(); e.IsValid(); e = scene->GetFirstChild(e))
                    deepest = e;
            }
            u32 depth = 0;
            for (EntityHandle e = scene->GetParent(deepest); e.IsValid(); e = scene->GetParent(e))
                ++depth;
            // 4000 entities in one line give 3999 parents above the last. A chain that had come
            // apart would give fewer.
            EXPECT_EQ(depth, count - 1);
            EXPECT_TRUE(scene->IsActiveSelf(deepest));
            // Its own flag is on, as checked above, so it is off only because of entity 2000
            // further up. The root lies above that one and stays active.
            EXPECT_FALSE(scene->IsActive(deepest));
            EXPECT_TRUE(scene->IsActive(scene->FirstRoot()));
        }
    }
}

TEST(SceneDocument, ParentCyclesAreBrokenAtTheirLastRecord)
{
    // 1 and 2 name each other; 3 names itself; 4 -> 6 -> 5 -> 4 is a ring with 7 hanging off it.
    std::string doc = Bytes()
                          .Header()
                          .Str("C")
                          .U32(7)
                          .Entity(1, "A", 2)
                          .Entity(2, "B", 1)
                          .Entity(3, "C", 3)
                          .Entity(4, "D", 6)
                          .Entity(5, "E", 4)
                          .Entity(6, "F", 5)
                          .Entity(7, "G", 4)
                          .U32(0)
                          .U32(0)
                          .U8(4)
                          .U32(0)
                          .data;
    auto scene = EquippedScene();
    // Parents are linked in record order and a link that would close a ring is left out. A goes
    // under B, so B's link to A is dropped and B is a root. D goes under F and E under D, so F's
    // link to E is dropped. C cannot be its own parent. The load still succeeds, since this is a
    // repair.
    ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
    // The roots are B, C and F, each followed by what hangs below it. G still gets its place under
    // D, after E.
    EXPECT_EQ(EntityNames(*scene), (std::vector<std::string>{"B", "A", "C", "F", "D", "E", "G"}));
    EXPECT_EQ(scene->GetParent(scene->FindByGuid(Id(1))), scene->FindByGuid(Id(2)));
    EXPECT_FALSE(scene->GetParent(scene->FindByGuid(Id(3))).IsValid());
    EXPECT_EQ(scene->GetParent(scene->FindByGuid(Id(4))), scene->FindByGuid(Id(6)));
    EXPECT_FALSE(scene->GetParent(scene->FindByGuid(Id(6))).IsValid());
}

TEST(SceneDocument, BlankLinesBeforeTheFirstTagAreReadAsXml)
{
    std::string doc = "\r\n \t\n" + ReadData("scene_records.xml");
    core::MemoryStream memory;
    memory.Write(doc.data(), doc.size());
    // Starts inside the blank part, not at 0, to show that the check reads from the current
    // position and returns to that very place.
    memory.Seek(2, core::SeekOrigin::Begin);
    EXPECT_TRUE(scene::LooksLikeXml(memory));
    EXPECT_EQ(memory.Tell(), 2);
    // Load makes its own stream and begins at its start, so here all the blank lines come before
    // the first tag.
    auto scene = EquippedScene();
    EXPECT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
    EXPECT_EQ(scene->EntityCount(), 3);
}

TEST(SceneDocument, PeekSceneVersionReadsABinaryHeaderOnly)
{
    struct Case
    {
        std::string bytes;
        u32 version;
        i64 positionAfter;
    };
    // With the right magic the stream is left after the header, at 8, and any version is reported,
    // not just the current one. With a wrong magic, too few bytes or XML the answer is 0 and the
    // position does not move.
    const Case cases[] = {
        {Bytes().Header().data, 3, 8},
        {Bytes().Header(scene::kSceneDocumentMagic, 2).data, 2, 8},
        {Bytes().Header(0xD5C35CEFu, 3).data, 0, 0},
        {std::string("\xEE\x5C"), 0, 0},
        {std::string("<root/>"), 0, 0},
    };
    for (const Case& c : cases)
    {
        core::MemoryStream memory;
        memory.Write(c.bytes.data(), c.bytes.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        EXPECT_EQ(scene::PeekSceneVersion(memory), c.version);
        EXPECT_EQ(memory.Tell(), c.positionAfter);
    }
}

TEST(SceneDocument, EveryTruncationOfABinaryDocumentFailsCleanly)
{
    std::string whole = ReadData("scene_records.bin");
    // One capture for all lengths, so the check at the end covers every one of these loads.
    resourcetest::LogCapture log;
    // Stops one byte short of the whole document, the length at which the load has to succeed.
    // Each cut gets a new scene, so nothing is left over from the one before.
    for (usize length = 0; length < whole.size(); ++length)
    {
        auto scene = EquippedScene();
        EXPECT_NE(Load(*scene, whole.substr(0, length)), core::ErrorCode::Ok) << length;
        // No entity of this name may be left in the scene when a read breaks off, wherever the cut
        // falls.
        EXPECT_FALSE(HasEntityNamed(*scene, "__op_read"));
    }
    // A mode that did not arrive is not reported as a retired layout.
    EXPECT_EQ(log.CountPrefix("Error Scene: prefab section uses a retired layout"), 0);
}
