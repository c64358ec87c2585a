// Replicated fields and networked components: field lists and their one warning, the bit layout
// of blocks, raw patterns kept exactly, truncated blocks, change detection, and the id rules.

#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"
#include "Core/IO/Stream.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using namespace nettest;

    // Yields the bare field block of a reflected object: packed field bits only, with no key, type
    // or length in front. The size checks below rely on this, and a partly filled last byte counts
    // as a whole one.
    template <class T>
    core::Array<u8> BlockOf(T& value)
    {
        net::WireWriter writer;
        net::WriteReplicatedFields(writer, core::ObjectRef(&value, core::TypeInfoOf<T>()));
        core::Array<u8> out;
        // The writer dies with this function, so its bytes are copied into an array that the
        // caller owns.
        for (u8 b : writer.Bytes())
            out.PushBack(b);
        return out;
    }
} // namespace

TEST(ReplicatedFields, AnUnsupportedFieldIsLeftOutWithOneWarningAndTheRestStillTravels)
{
    RegisterTestTypes();
    // The capture has to be in place before the first field query, because the warning is expected
    // exactly once over all the uses below.
    resourcetest::LogCapture log;
    // Asked twice on purpose: the second query, and the write through BlockOf later, must give the
    // same one-field list without logging again.
    EXPECT_EQ(net::ReplicatedFieldsOf(core::TypeInfoOf<Tagged>()).Size(), 1u);
    EXPECT_EQ(net::ReplicatedFieldsOf(core::TypeInfoOf<Tagged>()).Size(), 1u);
    Tagged tagged;
    tagged.point = core::Float3(1.0f, 2.0f, 3.0f);
    // Three f32 values of 4 bytes each make 12. The excluded field leaves no gap or placeholder in
    // the block.
    EXPECT_EQ(BlockOf(tagged).Size(), 12u);
    EXPECT_EQ(log.Count("Warning Net: replicated field 'tag' on 'Tagged' has an unsupported type - excluded from replication"), 1);
    // A type without replicated fields is cached empty.
    EXPECT_TRUE(net::ReplicatedFieldsOf(core::TypeInfoOf<net::NetworkComponent>()).IsEmpty());
    // A null type is a valid question with the answer no. WideString has type info of its own, so
    // being a known type is not enough to be replicable.
    EXPECT_FALSE(net::IsReplicableType(nullptr));
    EXPECT_FALSE(net::IsReplicableType(core::TypeInfoOf<core::WideString>()));
}

TEST(ReplicatedFields, FieldsPackWithoutAlignmentAndPadOnlyTheLastByte)
{
    RegisterTestTypes();
    Packed packed;
    packed.on = true;
    packed.count = 0xABCD;
    core::Array<u8> block = BlockOf(packed);
    // 1 bit plus 16 bits is 17, which rounds up to three bytes. 0xABCD shifted left by one, with
    // the bool in bit 0, is 0x1579B, so the bytes are 9B 57 01.
    ASSERT_EQ(block.Size(), 3u);
    // Bit 0 the bool, then the u16 from bit 1.
    const u32 bits = block[0] | (block[1] << 8) | (block[2] << 16);
    EXPECT_EQ(bits & 1u, 1u);
    EXPECT_EQ((bits >> 1) & 0xFFFFu, 0xABCDu);
    // The seven bits left over in the third byte must be zero, so equal field values give equal
    // bytes.
    EXPECT_EQ(bits >> 17, 0u);

    Packed back;
    net::WireReader reader(block.AsSpan());
    // The result counts fields, not bytes or bits: one bool and one u16 make 2.
    EXPECT_EQ(net::ReadReplicatedFields(reader, core::ObjectRef(&back, core::TypeInfoOf<Packed>())), 2u);
    EXPECT_TRUE(back.on);
    EXPECT_EQ(back.count, 0xABCD);

    net::NetworkedTransform transform;
    // Position takes 12 bytes, rotation 16 and scale 12, all f32 values, which gives 40 with no
    // padding.
    EXPECT_EQ(BlockOf(transform).Size(), 40u);
}

TEST(ReplicatedFields, DoublesTravelAsTheirExactBitPatterns)
{
    RegisterTestTypes();
    // Values that a careless conversion would damage: a quiet NaN with a payload, a negative
    // signaling NaN, negative zero, and 1.0 with its lowest mantissa bit set, which a trip through
    // f32 would lose.
    const u64 patterns[] = {0x7FF8000000000001ull, 0xFFF0000000000123ull, 0x8000000000000000ull, 0x3FF0000000000001ull};
    for (u64 pattern : patterns)
    {
        Precise precise;
        // The pattern is copied in as raw bytes, since converting the integer to a double would
        // keep the number and not the bits.
        std::memcpy(&precise.value, &pattern, sizeof(pattern));
        core::Array<u8> block = BlockOf(precise);
        ASSERT_EQ(block.Size(), 8u);
        // Low half first.
        EXPECT_EQ(block[0], static_cast<u8>(pattern));
        EXPECT_EQ(block[7], static_cast<u8>(pattern >> 56));
        Precise back;
        net::WireReader reader(block.AsSpan());
        net::ReadReplicatedFields(reader, core::ObjectRef(&back, core::TypeInfoOf<Precise>()));
        u64 read;
        // The comparison is made on integers, because a NaN never equals itself and -0.0 equals
        // 0.0, so comparing doubles would fail in the first case and miss a lost sign in the
        // second.
        std::memcpy(&read, &back.value, sizeof(read));
        EXPECT_EQ(read, pattern);
    }
}

namespace
{
    // Every replicable type but bool travels as its little-endian memory image, LSB first.
    template <class T>
    std::vector<u8> ImageOf(const T& value)
    {
        // Takes sizeof(T) bytes, so it matches the wire only for types without padding: Float3 has
        // to be exactly 12 bytes to agree with the 96 bits expected of it.
        std::vector<u8> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        return bytes;
    }
} // namespace

TEST(ReplicatedFields, EveryReplicableValueKeepsItsWidthOrderAndTypeThroughAVariant)
{
    // Rows built with ImageOf copy the machine's own byte order, so on a big-endian host they
    // would not describe the wire format.
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "images are little-endian";
    RegisterTestTypes();
    // One row per replicable type. The bit count is the exact payload before padding, while the
    // image is whole bytes: a bool counts 1 bit but fills an image of one byte.
    struct Case
    {
        const char* name;
        core::Variant value;
        u64 bits;
        std::vector<u8> image;
    };
    // The casts fix which type each Variant holds, as a plain -2 would be an int. Negative
    // integers show two's complement on the wire, so an i16 of -2 is 0xFFFE and goes out as FE FF.
    const Case cases[] = {
        {"bool", core::Variant(true), 1, {0x01}},
        {"f32", core::Variant(-1.5f), 32, ImageOf(-1.5f)},
        {"f64", core::Variant(-0.0), 64, ImageOf(-0.0)},
        {"i8", core::Variant(static_cast<i8>(-2)), 8, {0xFE}},
        {"u8", core::Variant(static_cast<u8>(0xA5)), 8, {0xA5}},
        {"i16", core::Variant(static_cast<i16>(-2)), 16, {0xFE, 0xFF}},
        {"u16", core::Variant(static_cast<u16>(0xABCD)), 16, {0xCD, 0xAB}},
        {"i32", core::Variant(static_cast<i32>(-3)), 32, {0xFD, 0xFF, 0xFF, 0xFF}},
        {"u32", core::Variant(static_cast<u32>(0x01020304)), 32, {0x04, 0x03, 0x02, 0x01}},
        {"i64", core::Variant(static_cast<i64>(-0x0102030405060708ll)), 64, ImageOf(static_cast<i64>(-0x0102030405060708ll))},
        {"u64", core::Variant(static_cast<u64>(0x0102030405060708ull)), 64, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"Float2", core::Variant(core::Float2(1.0f, -2.0f)), 64, ImageOf(core::Float2(1.0f, -2.0f))},
        {"Float3", core::Variant(core::Float3(1.0f, 2.0f, 3.0f)), 96, ImageOf(core::Float3(1.0f, 2.0f, 3.0f))},
        {"Float4", core::Variant(core::Float4(1.0f, 2.0f, 3.0f, 4.0f)), 128, ImageOf(core::Float4(1.0f, 2.0f, 3.0f, 4.0f))},
        {"Quaternion", core::Variant(core::Quaternion(0.1f, 0.2f, 0.3f, 0.9f)), 128,
         ImageOf(core::Quaternion(0.1f, 0.2f, 0.3f, 0.9f))},
    };
    for (const Case& c : cases)
    {
        net::WireWriter writer;
        ASSERT_TRUE(net::WriteReplicatedValue(writer, c.value)) << c.name;
        EXPECT_EQ(writer.BitCount(), c.bits) << c.name;
        const core::Span<const u8> written = writer.Bytes();
        EXPECT_EQ(std::vector<u8>(written.Data(), written.Data() + written.Size()), c.image) << c.name;

        // Read back as the declared type: the same type, and the same bits when written again.
        net::WireReader reader(written);
        // The block holds no type tag: f32, i32 and u32 all take the same 32 bits. The reader
        // therefore has to be told the declared type, and the empty variant takes its type from
        // that.
        core::Variant back;
        ASSERT_TRUE(net::ReadReplicatedValue(reader, c.value.Type(), back)) << c.name;
        EXPECT_TRUE(reader.Ok()) << c.name;
        // This holds for the bool too: after one bit is read, the rest of that byte is padding and
        // no longer counts as remaining.
        EXPECT_EQ(reader.Remaining(), 0u) << c.name;
        EXPECT_EQ(back.Type(), c.value.Type()) << c.name;
        // Writing the value a second time compares it bit for bit without an equality test for
        // each type, and it also notices when -0.0 comes back as 0.0.
        net::WireWriter again;
        ASSERT_TRUE(net::WriteReplicatedValue(again, back)) << c.name;
        const core::Span<const u8> rewritten = again.Bytes();
        EXPECT_EQ(std::vector<u8>(rewritten.Data(), rewritten.Data() + rewritten.Size()), c.image) << c.name;
    }

    // Anything else writes nothing, reads nothing and leaves the target alone.
    net::WireWriter writer;
    EXPECT_FALSE(net::WriteReplicatedValue(writer, core::Variant(core::WideString("tag"))));
    EXPECT_EQ(writer.BitCount(), 0u);
    const u8 bytes[] = {0xFF, 0xFF};
    net::WireReader reader(bytes, sizeof(bytes));
    // Loaded with a known value first, so that a refused read which still cleared or replaced the
    // target would show.
    core::Variant kept(7.0f);
    EXPECT_FALSE(net::ReadReplicatedValue(reader, core::TypeInfoOf<core::WideString>(), kept));
    // Remaining counts bytes. Both are still there, so a refused type does not move the reader and
    // the caller can go on from the same place.
    EXPECT_EQ(reader.Remaining(), 2u);
    EXPECT_EQ(kept.Get<f32>(), 7.0f);
}

TEST(ReplicatedFields, ATruncatedBlockAppliesTheCompleteFieldsAndNoneAfter)
{
    RegisterTestTypes();
    net::NetworkedTransform sent;
    sent.position = core::Float3(1.0f, 2.0f, 3.0f);
    sent.rotation = core::Quaternion(0.5f, 0.5f, 0.5f, 0.5f);
    sent.scale = core::Float3(4.0f, 5.0f, 6.0f);
    core::Array<u8> block = BlockOf(sent);
    struct Case
    {
        usize bytes;
        u32 fields;
    };
    // The fields end at bytes 12, 28 and 40. With 28 bytes, position and rotation are complete.
    // With 27, rotation lacks its last byte and only position counts. With 39, scale lacks one
    // byte, so the count stays at 2.
    const Case cases[] = {{39, 2}, {28, 2}, {27, 1}, {12, 1}, {11, 0}, {0, 0}};
    for (const Case& c : cases)
    {
        net::NetworkedTransform received;
        net::WireReader reader(block.Data(), c.bytes);
        EXPECT_EQ(net::ReadReplicatedFields(reader, core::ObjectRef(&received, core::TypeInfoOf<net::NetworkedTransform>())), c.fields)
            << c.bytes;
        // A field is applied whole or not at all. With 11 bytes the x of position has fully
        // arrived, yet it keeps its default of 0 because z is cut short.
        EXPECT_EQ(received.position.x, c.fields >= 1 ? 1.0f : 0.0f) << c.bytes;
        // The default rotation has w at 1, so the 0.5 that was sent tells an applied rotation from
        // an untouched one.
        EXPECT_EQ(received.rotation.w, c.fields >= 2 ? 0.5f : 1.0f) << c.bytes;
        // No row reaches byte 40, so scale keeps its default in every case, even at 39 bytes where
        // its x and y are complete.
        EXPECT_EQ(received.scale.x, 1.0f) << c.bytes;
    }
}

TEST(ReplicatedFields, AReadOnlyFieldTravelsButIsNeverApplied)
{
    RegisterTestTypes();
    Guarded sent;
    sent.speed = 3.0f;
    sent.fixed = 9.0f;
    const core::Array<u8> block = BlockOf(sent);
    // Both f32 fields are in the block, the read-only one included. The receiver must step over
    // the same bits, or the fields behind it would be read from the wrong place.
    ASSERT_EQ(block.Size(), 8u);

    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    auto* storage = scene.CreateSystem<GuardedStorage>("test.Guarded");
    scene::EntityHandle e = scene.CreateEntity("e");
    // Both ways in: the field reader on an object, and a storage's block apply.
    for (const bool throughStorage : {false, true})
    {
        // The first pass adds the component and the second finds it again, so both routes work on
        // the same stored object.
        Guarded& received = storage->Has(e) ? *storage->Get(e) : storage->Add(e);
        // Without this reset the second pass would start with the speed applied by the first, and
        // would succeed even if the storage route did nothing.
        received = Guarded{};
        // Differs from the 9 that is sent, so an overwrite of the read-only field would be
        // visible.
        received.fixed = 1.0f;
        if (throughStorage)
        {
            net::ReadReplicated(*storage, e, block.AsSpan());
        }
        else
        {
            net::WireReader reader(block.AsSpan());
            // The read-only field is counted because its bits were consumed, even though its value
            // is dropped. The count thus says how far the block was read, not how many fields
            // changed.
            EXPECT_EQ(net::ReadReplicatedFields(reader, core::ObjectRef(&received, core::TypeInfoOf<Guarded>())), 2u);
        }
        EXPECT_EQ(received.speed, 3.0f) << throughStorage;
        EXPECT_EQ(received.fixed, 1.0f) << throughStorage;
    }
    manager.DestroyAll();
}

TEST(ReplicatedFields, AnUnchangedBlockIsNotResentButStaysInTheBaseline)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    scene::EntityHandle e = scene.CreateEntity("e");
    Add<Packed>(scene, e).count = 5;
    auto* storage = scene.FindStorageByName("test.Packed");
    ASSERT_NE(storage, nullptr);

    core::Array<net::ChangedBlock> changed;
    core::Array<net::ReplicatedBlock> blocks;
    // With no baseline there is nothing to compare with, so the component counts as changed. The
    // call fills two lists: what to send, and the blocks that serve as the next baseline.
    net::CollectChangedComponent(*storage, e, nullptr, changed, blocks);
    EXPECT_EQ(changed.Size(), 1u);
    ASSERT_EQ(blocks.Size(), 1u);
    EXPECT_EQ(blocks[0].key, net::ComponentNetKey("test.Packed"));

    core::Array<net::ChangedBlock> again;
    core::Array<net::ReplicatedBlock> next;
    net::CollectChangedComponent(*storage, e, &blocks, again, next);
    EXPECT_TRUE(again.IsEmpty());
    // The block is recorded even though it was not sent. If it were missing here, the next
    // comparison would find no earlier block and send the component again.
    EXPECT_EQ(next.Size(), 1u);

    Add<Packed>(scene, e).on = true;
    // The list of changes was left empty by the previous call, so the one entry checked below
    // comes from the bool being switched on, which flips bit 0 of the block.
    net::CollectChangedComponent(*storage, e, &next, again, blocks);
    EXPECT_EQ(again.Size(), 1u);
    // A storage the entity has nothing in contributes nothing.
    core::Array<net::ReplicatedBlock> none;
    // The baseline is null, so the empty result comes from the missing component and not from a
    // match with an earlier block.
    net::CollectChangedComponent(*scene.FindStorageByName("test.Mixed"), e, nullptr, again, none);
    EXPECT_TRUE(none.IsEmpty());
    manager.DestroyAll();
}

// Block keys are the 32-bit FNV-1a hashes of the storage names: tools that read baselines and
// replay captures key blocks the same way, so the hash is pinned by its published test values.
TEST(ReplicatedFields, BlockKeysAreTheFnv1aHashesOfTheStorageNames)
{
    // FNV-1a XORs each byte into the hash before multiplying by the prime 0x01000193. Swapping the
    // two steps leaves the empty name unchanged but alters the other rows, so the longer names pin
    // the order.
    struct Row
    {
        const char* name;
        u32 key;
    };
    const Row rows[] = {
        {"", 0x811C9DC5u},        // the offset basis alone
        {"a", 0xE40C292Cu},
        {"foobar", 0xBF9CF968u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(net::ComponentNetKey(row.name), row.key) << '"' << row.name << '"';
}

TEST(NetworkIds, SceneIdsComeFromGuidsAndSpawnsFollowTheLargest)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    EXPECT_EQ(net::NetworkIdFromGuid(core::Guid()), 1u);
    const core::Guid guid(0x0123456789ABCDEFull, 0x0FEDCBA987654321ull);
    // Works the expected id out independently: the multiplication wraps at 64 bits, and the shift
    // folds the upper half into the lower, so that the cast to 32 bits does not simply discard the
    // upper half.
    u64 x = (guid.low * 0x9E3779B97F4A7C15ull) ^ guid.high;
    x ^= x >> 32;
    EXPECT_EQ(net::NetworkIdFromGuid(guid), static_cast<u32>(x));

    scene::EntityHandle placed = scene.CreateEntity(guid, "placed");
    Add<net::NetworkComponent>(scene, placed);
    // This entity already carries id 40, which the assignment must keep. The one above has none
    // set, so its id is derived from its guid.
    scene::EntityHandle fixed = Networked(scene, "fixed", 0.0f, 40);

    net::NetworkIdTable server;
    net::AssignSceneNetworkIds(scene, server, net::NetSide::Server);
    EXPECT_EQ(Get<net::NetworkComponent>(scene, placed)->id.value, static_cast<u32>(x));
    EXPECT_EQ(Get<net::NetworkComponent>(scene, fixed)->id.value, 40u);
    // Either id may be the larger one, depending on the hash, so the expected mark is computed
    // instead of assumed.
    const u32 largest = std::max<u32>(40u, static_cast<u32>(x));
    EXPECT_EQ(server.highestId, largest);

    net::NetworkIdTable client;
    net::AssignSceneNetworkIds(scene, client, net::NetSide::Client);
    // A client table maps both entities but leaves its highest id at 0, as only the server side
    // tracks the mark from which new spawn ids are taken.
    EXPECT_EQ(client.highestId, 0u);
    EXPECT_EQ(client.Size(), 2u);

    scene::EntityHandle spawned = scene.CreateEntity("spawned");
    const core::Guid prefab(5, 6);
    // The spawn takes the highest id plus one and moves the mark up, which keeps it clear of the
    // ids that scene entities already hold. Owner and prefab are stored on the component in the
    // same call.
    EXPECT_EQ(net::RegisterNetworkedSpawn(server, scene, spawned, prefab, 3), largest + 1);
    EXPECT_EQ(Get<net::NetworkComponent>(scene, spawned)->owner, 3u);
    EXPECT_TRUE(Get<net::NetworkComponent>(scene, spawned)->prefab == prefab);
    // Registered again without a prefab: the id and the prefab stay, the owner follows.
    EXPECT_EQ(net::RegisterNetworkedSpawn(server, scene, spawned, core::Guid(), 4), largest + 1);
    EXPECT_TRUE(Get<net::NetworkComponent>(scene, spawned)->prefab == prefab);
    EXPECT_EQ(Get<net::NetworkComponent>(scene, spawned)->owner, 4u);
    // Registering the same entity twice uses up one id, not two: the mark has moved by one in
    // total.
    EXPECT_EQ(server.highestId, largest + 1);
    manager.DestroyAll();
}

TEST(NetworkIds, AnIdAlreadyMappedToAnotherLiveEntityStaysWithTheFirst)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    // Both entities ask for id 9. The mapping stays with the one created first, and the other is
    // reported in the log instead of replacing it or receiving a new id.
    scene::EntityHandle first = Networked(scene, "first", 0.0f, 9);
    scene::EntityHandle second = Networked(scene, "second", 0.0f, 9);
    resourcetest::LogCapture log;
    net::NetworkIdTable table;
    net::AssignSceneNetworkIds(scene, table, net::NetSide::Server);
    EXPECT_TRUE(*table.Find(9u) == first);
    EXPECT_FALSE(*table.Find(9u) == second);
    EXPECT_EQ(log.Count("Warning Net: network id 9 of 'second' is taken by 'first'; it is not replicated"), 1);
    manager.DestroyAll();
}

TEST(NetworkedComponents, DocumentsKeepIdAuthorityPrefabAndTransformButNotTheOwner)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    scene::EntityHandle e = scene.CreateEntity("e");
    net::NetworkComponent& identity = Add<net::NetworkComponent>(scene, e);
    identity.id.value = 42;
    identity.authority = net::NetworkAuthority::Client;
    identity.prefab = core::Guid(5, 6);
    // Set to something other than the default, so that the 0 read back later proves the owner was
    // left out of the document.
    identity.owner = 5;
    net::NetworkedTransform& transform = Add<net::NetworkedTransform>(scene, e);
    transform.position = core::Float3(1.0f, 2.0f, 3.0f);
    transform.rotation = core::Quaternion(0.5f, -0.5f, 0.5f, -0.5f);
    transform.scale = core::Float3(4.0f, 5.0f, 6.0f);
    for (const bool asText : {false, true})
    {
        core::MemoryStream stream;
        ASSERT_EQ(scene::SaveSceneDocument(scene, stream, asText), core::ErrorCode::Ok) << asText;
        if (asText)
        {
            // Stored files name the fields, in the components' order.
            const std::string text(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
            // Each search starts where the previous key was found, so a key that exists but comes
            // too early fails. This checks the order of the keys, not how they are nested.
            usize at = 0;
            for (const char* key : {"\"id\"", "\"authority\"", "\"prefab\"", "\"position\"", "\"rotation\"", "\"scale\""})
            {
                const usize found = text.find(key, at);
                ASSERT_NE(found, std::string::npos) << key << " in " << text;
                at = found;
            }
        }
        // Saving leaves the stream at its end, so it has to be rewound before the same stream can
        // be read.
        stream.Seek(0, core::SeekOrigin::Begin);
        // Each format is read into a fresh scene. With a shared one, the second pass would find
        // the components of the first and the counts of 1 would fail.
        scene::Scene& read = *manager.CreateScene(asText ? "text" : "binary", false);
        // The storages have to exist before the document is read, since the lookups below use the
        // returned pointers without a null check.
        net::SetupNetScene(&read);
        ASSERT_EQ(scene::ReadSceneDocument(stream, read), core::ErrorCode::Ok) << asText;
        auto* identities = static_cast<scene::ComponentStorage<net::NetworkComponent>*>(
            read.FindStorage(core::TypeInfoOf<net::NetworkComponent>()));
        auto* transforms = static_cast<scene::ComponentStorage<net::NetworkedTransform>*>(
            read.FindStorage(core::TypeInfoOf<net::NetworkedTransform>()));
        ASSERT_EQ(identities->Count(), 1u) << asText;
        ASSERT_EQ(transforms->Count(), 1u) << asText;
        const net::NetworkComponent& backIdentity = identities->Dense()[0];
        EXPECT_EQ(backIdentity.id.value, 42u) << asText;
        EXPECT_EQ(backIdentity.authority, net::NetworkAuthority::Client) << asText;
        EXPECT_TRUE(backIdentity.prefab == core::Guid(5, 6)) << asText;
        EXPECT_EQ(backIdentity.owner, 0u) << asText;
        const net::NetworkedTransform& backTransform = transforms->Dense()[0];
        // Flattened so that the index in a failure message names the part: 0 to 2 position, 3 to 6
        // rotation, 7 to 9 scale. The mixed signs in the rotation would expose a reader that flips
        // or reorders components.
        const f32 floats[] = {backTransform.position.x, backTransform.position.y, backTransform.position.z,
                              backTransform.rotation.x, backTransform.rotation.y, backTransform.rotation.z,
                              backTransform.rotation.w, backTransform.scale.x,    backTransform.scale.y,
                              backTransform.scale.z};
        const f32 expected[] = {1.0f, 2.0f, 3.0f, 0.5f, -0.5f, 0.5f, -0.5f, 4.0f, 5.0f, 6.0f};
        for (usize i = 0; i < 10; ++i)
            EXPECT_EQ(floats[i], expected[i]) << asText << " float " << i;
    }
    manager.DestroyAll();
}

TEST(NetworkedComponents, ReflectionWritesOnlyTransformsOfTheirDeclaredTypes)
{
    RegisterTestTypes();
    net::NetworkedTransform transform;
    net::NetworkComponent identity;
    identity.id.value = 7;
    const core::TypeInfo* transformType = core::TypeInfoOf<net::NetworkedTransform>();
    const core::TypeInfo* identityType = core::TypeInfoOf<net::NetworkComponent>();
    ASSERT_EQ(transformType->propertyCount, 3u);
    ASSERT_EQ(identityType->propertyCount, 3u);
    // The reflected properties are not the saved fields: owner is reflected but left out of
    // documents, while prefab is saved but does not appear here.
    const char* identityNames[] = {"id", "authority", "owner"};
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(identityType->properties[i].name, identityNames[i]);
        EXPECT_NE(identityType->properties[i].flags & core::kPropertyReadOnly, 0u) << identityNames[i];
    }
    struct Case
    {
        u32 property;
        core::Variant value;
        bool accepted;
    };
    // Property 0 is position, 1 rotation and 2 scale. No conversion takes place: a Float4 is
    // refused for the rotation although it also holds four floats, and a Float2 does not fill part
    // of the scale.
    const Case cases[] = {
        {0, core::Variant(core::Float3(1.0f, 2.0f, 3.0f)), true},
        {0, core::Variant(core::Quaternion(0.0f, 0.0f, 0.0f, 1.0f)), false},
        {0, core::Variant(1.5f), false},
        {1, core::Variant(core::Quaternion(0.5f, 0.5f, 0.5f, 0.5f)), true},
        {1, core::Variant(core::Float4(0.5f, 0.5f, 0.5f, 0.5f)), false},
        {2, core::Variant(core::Float3(2.0f, 2.0f, 2.0f)), true},
        {2, core::Variant(core::Float2(9.0f, 9.0f)), false},
    };
    for (const Case& c : cases)
    {
        // All rows act on the same object, so this copy is what a refused write is measured
        // against. Comparing the whole object also catches a change to a neighbouring field.
        const net::NetworkedTransform before = transform;
        const core::PropertyInfo& property = transformType->properties[c.property];
        const core::ErrorCode result = property.Set(core::ObjectRef(&transform, transformType), c.value);
        EXPECT_EQ(result, c.accepted ? core::ErrorCode::Ok : core::ErrorCode::InvalidArgument) << property.name;
        if (!c.accepted)
        {
            EXPECT_EQ(std::memcmp(&before, &transform, sizeof(transform)), 0) << property.name;
        }
    }
    // Position was set to (1, 2, 3) by the first row and then refused two wrong types, so y must
    // still be 2.
    EXPECT_EQ(transform.position.y, 2.0f);
    EXPECT_EQ(transform.rotation.x, 0.5f);
    EXPECT_EQ(transform.scale.z, 2.0f);
}

TEST(NetworkedComponents, EditorTextsVersionsScriptMethodsAndAuthorityConstants)
{
    RegisterTestTypes();
    // Finds an attribute by name and returns its text, whether it is stored as a WideString or as
    // a plain C string. A missing attribute gives an empty string and one of another type gives
    // "?", so a failure message tells the two apart.
    auto text = [](const core::TypeInfo* type, const char* name) {
        for (u32 i = 0; i < type->attributeCount; ++i)
        {
            if (std::string(type->attributes[i].name) != name)
                continue;
            if (const core::WideString* value = type->attributes[i].value.TryGet<core::WideString>())
                return std::string(value->View().Data(), value->View().Size());
            if (const char* const* value = type->attributes[i].value.TryGet<const char*>())
                return std::string(*value);
            return std::string("?");
        }
        return std::string();
    };
    struct Type
    {
        const core::TypeInfo* type;
        const char* name;
        const char* displayName;
        const char* description;
    };
    const Type types[] = {
        {core::TypeInfoOf<net::NetworkComponent>(), "NetworkComponent", "Network Identity",
         "Marks the entity as networked, giving it a network id and an owner, server or client."},
        {core::TypeInfoOf<net::NetworkedTransform>(), "NetworkedTransform", "Networked Transform",
         "Sends the entity's position, rotation and scale over the network, smoothed on clients."},
    };
    for (const Type& t : types)
    {
        EXPECT_STREQ(t.type->name, t.name);
        EXPECT_EQ(text(t.type, "displayName"), t.displayName) << t.name;
        EXPECT_EQ(text(t.type, "category"), "Networking") << t.name;
        EXPECT_EQ(text(t.type, "description"), t.description) << t.name;
        EXPECT_EQ(t.type->dataVersion, 1u) << t.name;
    }
    const core::TypeInfo* identity = core::TypeInfoOf<net::NetworkComponent>();
    const char* methods[] = {"of", "addTo", "removeFrom"};
    // The count is asserted, not just expected, because the loop indexes the method table and must
    // not run past its end.
    ASSERT_EQ(identity->methodCount, 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_STREQ(identity->methods[i].name, methods[i]);
    const core::TypeInfo* authority = core::TypeInfoOf<net::NetworkAuthority>();
    // Names and numbers are both pinned, so inserting or reordering enumerators fails here.
    ASSERT_EQ(authority->enumValueCount, 2u);
    EXPECT_STREQ(authority->enumValues[0].name, "Server");
    EXPECT_EQ(authority->enumValues[0].value, 0);
    EXPECT_STREQ(authority->enumValues[1].name, "Client");
    EXPECT_EQ(authority->enumValues[1].value, 1);
}

TEST(NetworkedTransforms, CaptureAndApplySkipInactiveEntities)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    scene::EntityHandle active = Networked(scene, "active", 2.0f);
    scene::EntityHandle inactive = Networked(scene, "inactive", 3.0f);
    scene.SetActive(inactive, false);
    net::CaptureNetworkedTransforms(scene);
    EXPECT_EQ(Get<net::NetworkedTransform>(scene, active)->position.x, 2.0f);
    // Capture copies the entity's local transform into the component. The inactive entity sits at
    // x = 3, but its component still shows the default 0 because capture passed it by.
    EXPECT_EQ(Get<net::NetworkedTransform>(scene, inactive)->position.x, 0.0f);
    net::NetworkedTransform defaults;
    EXPECT_EQ(defaults.scale.y, 1.0f);
    EXPECT_EQ(defaults.rotation.w, 1.0f);

    // Component and scene now disagree for both entities, 7 against 2 and 8 against 3, so the
    // direction and reach of the apply step can be seen.
    Get<net::NetworkedTransform>(scene, active)->position.x = 7.0f;
    Get<net::NetworkedTransform>(scene, inactive)->position.x = 8.0f;
    net::ApplyNetworkedTransforms(scene);
    EXPECT_EQ(scene.GetLocalTransform(active).position.x, 7.0f);
    // Still the scene's own 3, not the 8 in the component: apply goes by the same active state as
    // capture.
    EXPECT_EQ(scene.GetLocalTransform(inactive).position.x, 3.0f);
    manager.DestroyAll();
}

TEST(ReplicatedFields, AStorageWithItsOwnEncodingIsAskedAndNeverGivenADefaultComponent)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    script::RegisterScriptComponentTypes();
    auto* scripts = scene.CreateSystem<script::ScriptComponentStorage>();
    // The storage is its own replication interface. The cast gives the base pointer, which is the
    // address the query returns.
    EXPECT_EQ(scripts->QueryReplication(), static_cast<scene::ComponentReplication*>(scripts));
    scene::EntityHandle bare = scene.CreateEntity("bare");
    scene::EntityHandle scripted = scene.CreateEntity("scripted");
    scripts->Add(scripted);
    core::Array<u8> out;
    // Nothing replicated: no block, with or without a component.
    EXPECT_FALSE(net::WriteReplicated(*scripts, bare, out));
    EXPECT_FALSE(net::WriteReplicated(*scripts, scripted, out));
    const u8 block[] = {1, 2, 3};
    // Applying a block to an entity without the component must not create one, so data that
    // arrives for a missing component is ignored.
    net::ReadReplicated(*scripts, bare, core::Span<const u8>(block, 3));
    EXPECT_FALSE(scripts->Has(bare));
    // The component is there this time but replicates nothing. The bytes are arbitrary, and
    // receiving them must not remove it.
    net::ReadReplicated(*scripts, scripted, core::Span<const u8>(block, 3));
    EXPECT_TRUE(scripts->Has(scripted));
    manager.DestroyAll();
}
