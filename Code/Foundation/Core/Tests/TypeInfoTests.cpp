/*
 * Checks how type records are made, shared, stored and compared. TypeInfoOf hands out one record
 * per type, and slot tables keep records under a signature id, starting in storage given to them
 * and growing through an allocator. Tests on the process-wide table leave their records in it,
 * while SmallTable builds a private table whose requests and frees can be counted. The rest covers
 * the spin lock, IsA and Cast along the chain of base records, and the reflection epoch.
 */
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "RTTI/SlotTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // Repeats the name of a type in TypeInfoOtherUnit.cpp but not its layout, so a mix-up of the
    // two records would also show in the size.
    struct Sample
    {
        int a;
        double b;
    };
    struct OtherSample
    {
        char c;
    };
    enum class SampleEnum : u8
    {
        First,
        Second
    };
} // namespace

// An id is the hash of namespace, "::" and name joined together. "rtti::core" has 10 bytes, the
// colons 2 and "Object" 6, hence the length 18 given to HashFnv1a. The literal values pin the ids
// themselves, so a change to the hash or to the joined text fails here even if both sides change
// together.
TEST(TypeInfo, IdsFollowFnv1aOfNamespaceColonsAndName)
{
    EXPECT_EQ(core::TypeId("rtti::core", "Object"), 0x312a4be144a9a0ecull);
    EXPECT_EQ(core::TypeId("rtti::core", "Float3"), 0x816658383ac0f478ull);
    EXPECT_EQ(core::TypeId("rtti::core", "Object"), core::HashFnv1a("rtti::core::Object", 18));
    EXPECT_EQ(core::kRuntimeOwnerId, 0x9acdd54854c741cbull);
    // A null text contributes no bytes.
    EXPECT_EQ(core::TypeId(nullptr, "X"), core::HashFnv1a("::X", 3));
}

// A type without a described record still gets one with its size, alignment and a nonzero id, but
// with no ops and no properties. Code that needs ops has to test for null first. Const is dropped,
// so Sample and const Sample share one record.
TEST(TypeInfo, PlaceholderRecordOfANativeType)
{
    const core::TypeInfo* info = core::TypeInfoOf<Sample>();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "<value>");
    EXPECT_STREQ(info->nameSpace, "");
    EXPECT_EQ(info->size, sizeof(Sample));
    EXPECT_EQ(info->alignment, alignof(Sample));
    EXPECT_TRUE(info->isTriviallyCopyable);
    EXPECT_NE(info->id, 0u);
    EXPECT_EQ(info->ops, nullptr);
    EXPECT_EQ(info->propertyCount, 0u);
    EXPECT_EQ(core::TypeInfoOf<const Sample>(), info);
    EXPECT_NE(core::TypeInfoOf<OtherSample>(), info);
    EXPECT_NE(core::TypeInfoOf<OtherSample>()->id, info->id);
    EXPECT_FALSE(core::TypeInfoOf<core::WideString>()->isTriviallyCopyable);
    EXPECT_EQ(core::TypeInfoOf<SampleEnum>()->size, 1u);
}

const core::TypeInfo* OtherUnitSampleType();
core::Variant OtherUnitSample();

// The spelling of a type is not enough to identify it: both names read the same, yet the records,
// ids and sizes must differ. If the two shared a record, a Variant made in the other unit would
// pass Is for this unit's Sample and be read with the wrong layout.
TEST(TypeInfo, SameSpellingInAnotherUnitIsAnotherType)
{
    // Both units name an anonymous-namespace type "Sample".
    const core::TypeInfo* here = core::TypeInfoOf<Sample>();
    const core::TypeInfo* there = OtherUnitSampleType();
    EXPECT_NE(here, there);
    EXPECT_NE(here->id, there->id);
    EXPECT_EQ(here->size, sizeof(Sample));
    EXPECT_EQ(there->size, 3 * sizeof(double));
    EXPECT_EQ(OtherUnitSampleType(), there);
    EXPECT_FALSE(OtherUnitSample().Is<Sample>());
}

// The two lambdas have equal text but distinct closure types, so neither the source text nor the
// size may decide which record is used.
TEST(TypeInfo, EveryLambdaHasARecordOfItsOwn)
{
    auto first = [] { return 1; };
    auto second = [] { return 1; };
    EXPECT_NE(core::TypeInfoOf<decltype(first)>(), core::TypeInfoOf<decltype(second)>());
    EXPECT_NE(core::TypeInfoOf<decltype(first)>()->id, core::TypeInfoOf<decltype(second)>()->id);
    EXPECT_EQ(core::TypeInfoOf<decltype(first)>(), core::TypeInfoOf<decltype(first)>());
}

// The type is local to this test, so no other test has asked for its record and the threads race
// to make it for the first time.
TEST(TypeInfo, SameRecordAcrossCallsAndRacingThreads)
{
    struct Raced
    {
        int x;
    };
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const core::TypeInfo*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // A spin barrier: no thread goes on until all 8 have arrived, which makes their first
            // calls overlap as closely as possible.
            while (ready.load() < kThreads)
            {
            }
            // Each thread writes its own element and the vector is read after the joins, so the
            // elements need no lock.
            seen[i] = core::TypeInfoOf<Raced>();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const core::TypeInfo* info : seen)
        EXPECT_EQ(info, seen[0]);
    EXPECT_EQ(core::TypeInfoOf<Raced>(), seen[0]);
}

// Asking twice for one signature returns the same record. The second call changes just its size
// and alignment, from 4 and 4 to 12 and 8; the name and id 77 of the first call stay. Any later
// caller's size therefore overwrites the stored one, which is why other tests pass the old size
// again when they look a record up.
TEST(TypeInfo, SlotWithKnownIdKeepsRecordAndTakesSizeAndAlignment)
{
    core::TypeInfo first;
    first.id = 77;
    first.name = "first";
    first.size = 4;
    first.alignment = 4;
    core::TypeInfo* a = core::TypeInfoSlot(0x1234'5678'9abc'def1ull, first);
    core::TypeInfo second;
    second.name = "second";
    second.size = 12;
    second.alignment = 8;
    core::TypeInfo* b = core::TypeInfoSlot(0x1234'5678'9abc'def1ull, second);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b->name, "first");
    EXPECT_EQ(b->id, 77u);
    EXPECT_EQ(b->size, 12u);
    EXPECT_EQ(b->alignment, 8u);
}

TEST(TypeInfo, ZeroSignatureFailsItsAssertion)
{
    // The hook records the failed assertion and lets the call return, so its null result can be
    // checked too.
    coretest::RecordingHook hook;
    core::TypeInfo record;
    EXPECT_EQ(core::TypeInfoSlot(0, record), nullptr);
    EXPECT_TRUE(hook.SawOnly("signatureId != 0", "signature ids are never 0"));
    EXPECT_EQ(hook.Records()[0].function, "TypeInfoSlot");
}

// Growth comes when an insertion would fill more than half the table: 8192 of 16384 entries still
// fit, and the next one doubles the capacity to 32768. Records sit in pool blocks of 4096 apart
// from the entries, so growing moves entries but leaves record addresses valid. The table is
// shared by the process and must not have passed 8192 entries before this test starts.
TEST(TypeInfo, TableGrowsPastStaticCapacityWithoutMovingRecords)
{
    core::detail::SlotTable& table = core::detail::GlobalSlotTable();
    EXPECT_EQ(table.Capacity(), 16384u);
    std::vector<std::pair<u64, core::TypeInfo*>> made;
    u64 next = 0x5000'0000'0000'0000ull;
    // The loop runs up to a total count instead of a fixed number of insertions, because earlier
    // tests and type lookups have already put records in this table.
    while (table.Count() < 8192)
    {
        core::TypeInfo record;
        record.size = static_cast<u32>(made.size());
        made.emplace_back(next, core::TypeInfoSlot(next, record));
        ++next;
    }
    EXPECT_EQ(table.Capacity(), 16384u);
    EXPECT_EQ(table.BlockCount(), 2u); // 8192 records fill two pool blocks
    core::TypeInfo record;
    made.emplace_back(next, core::TypeInfoSlot(next, record));
    EXPECT_EQ(table.Count(), 8193u);
    EXPECT_EQ(table.Capacity(), 32768u);
    EXPECT_EQ(table.BlockCount(), 3u);
    // The last record is left out because it was stored with a default size, not with its index.
    // The others are looked up with the size they were made with, so the lookup leaves them
    // unchanged.
    for (usize i = 0; i + 1 < made.size(); ++i)
    {
        core::TypeInfo same;
        same.size = static_cast<u32>(i);
        ASSERT_EQ(core::TypeInfoSlot(made[i].first, same), made[i].second);
    }
}

namespace
{
    // Owns the starting storage of a private table. The table gets raw pointers to entries and
    // block, so both are declared before it: they are built first and destroyed last. The trailing
    // () zeroes the entries. Whatever the table requests from the allocator later is not freed by
    // these members, so each test hands that back itself.
    struct SmallTable
    {
        explicit SmallTable(u64 capacity, core::Allocator* allocator)
            : entries(new core::detail::SlotEntry[capacity]()), block(new core::detail::RecordBlock()),
              table(entries.get(), capacity, block.get(), allocator)
        {
        }
        std::unique_ptr<core::detail::SlotEntry[]> entries;
        std::unique_ptr<core::detail::RecordBlock> block;
        core::detail::SlotTable table;
    };
} // namespace

// The caller's block holds 4096 records, so record 4097 needs a heap block. That record lies at
// the very start of the new block, which is why its address can be passed to Free at the end.
TEST(TypeInfo, SecondPoolBlockLeavesEarlierRecordsInPlace)
{
    coretest::CountingAllocator allocator;
    SmallTable small(16384, &allocator);
    std::vector<core::TypeInfo*> records;
    for (u64 id = 1; id <= 4097; ++id)
    {
        core::TypeInfo record;
        record.size = static_cast<u32>(id);
        records.push_back(small.table.Slot(id, record));
    }
    EXPECT_EQ(small.table.BlockCount(), 2u);
    // The single request is the block: 4097 entries are below half of 16384, so the entry table
    // did not grow.
    ASSERT_EQ(allocator.requests.size(), 1u);
    EXPECT_EQ(allocator.requests[0].size, sizeof(core::detail::RecordBlock));
    EXPECT_EQ(records[0], &small.block->records[0]);
    EXPECT_EQ(records[4095], &small.block->records[4095]);
    for (u64 id = 1; id <= 4097; ++id)
    {
        core::TypeInfo record;
        record.size = static_cast<u32>(id);
        EXPECT_EQ(small.table.Slot(id, record), records[id - 1]);
    }
    // The heap block is never freed (records live for the process); hand it back here.
    allocator.Free(records[4096]);
}

// The first 4096 records fit in the caller's block and ask for no memory, so the failing allocator
// is first met at record 4097. The statement runs in a child process, which leaves this one
// unaffected.
TEST(TypeInfoDeathTest, PoolBlockThatCannotBeAllocatedStops)
{
    EXPECT_DEATH(
        {
            coretest::CountingAllocator allocator;
            allocator.failAll = true;
            SmallTable small(16384, &allocator);
            for (u64 id = 1; id <= 4097; ++id)
                small.table.Slot(id, core::TypeInfo());
        },
        "type record pool block cannot be allocated");
}

// Two entries fit in a table of 4. The third would pass the half and needs a larger table, which
// the allocator refuses.
TEST(TypeInfoDeathTest, TableThatCannotGrowStops)
{
    EXPECT_DEATH(
        {
            coretest::CountingAllocator allocator;
            allocator.failAll = true;
            SmallTable small(4, &allocator);
            for (u64 id = 1; id <= 3; ++id)
                small.table.Slot(id, core::TypeInfo());
        },
        "type slot table cannot grow");
}

// The ids are multiples of 4 and so share their low two bits; each must still be found again after
// three moves to a larger table.
TEST(TypeInfo, SmallTableGrowsAndFreesOnlyHeapTables)
{
    coretest::CountingAllocator allocator;
    SmallTable small(4, &allocator);
    std::vector<core::TypeInfo*> records;
    for (u64 id = 1; id <= 9; ++id)
        records.push_back(small.table.Slot(id * 4, core::TypeInfo()));
    // 4 -> 8 (at 3 entries) -> 16 (at 5) -> 32 (at 9); the first table is the caller's.
    EXPECT_EQ(small.table.Capacity(), 32u);
    // The requests are the tables of 8, 16 and 32 entries; nine records fit in the caller's block.
    // Those of 8 and 16 are freed when replaced.
    EXPECT_EQ(allocator.requests.size(), 3u);
    EXPECT_EQ(allocator.frees, 2);
    for (u64 id = 1; id <= 9; ++id)
        EXPECT_EQ(small.table.Slot(id * 4, core::TypeInfo()), records[id - 1]);
    EXPECT_EQ(allocator.live, 1); // the current table stays for the process
    allocator.Free(small.table.Entries());
}

// Exchange stores a state and returns the one before it, 1 for held and 0 for free. Exchange(0)
// thus releases the lock and Exchange(1) on a free lock takes it. The lock is not reentrant:
// TryLock fails even for the thread that holds it, and Lock there would spin forever.
TEST(TypeInfo, SpinLockOperations)
{
    core::SpinLock lock;
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.TryLock());
    EXPECT_EQ(lock.Exchange(0), 1u);
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
    lock.Lock();
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
    EXPECT_EQ(lock.Exchange(1), 0u);
    lock.Unlock();
}

// The counter is a plain int, so the lock alone keeps increments from being lost: 4 threads times
// 10000 gives 40000.
TEST(TypeInfo, SpinLockSerialisesThreads)
{
    core::SpinLock lock;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
            {
                lock.Lock();
                ++counter;
                lock.Unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

// The walk goes from the first type through its bases and compares ids, not addresses, so
// rootTwin, a separate record with id 10, counts as leaf's root. It goes upward only, and a null
// on either side gives false.
TEST(TypeInfo, IsAWalksBasesAndMatchesIds)
{
    core::TypeInfo root;
    root.id = 10;
    core::TypeInfo middle;
    middle.id = 11;
    middle.base = &root;
    core::TypeInfo leaf;
    leaf.id = 12;
    leaf.base = &middle;
    core::TypeInfo rootTwin;
    rootTwin.id = 10;
    core::TypeInfo stranger;
    stranger.id = 13;
    EXPECT_TRUE(core::IsA(&leaf, &root));
    EXPECT_TRUE(core::IsA(&leaf, &leaf));
    EXPECT_TRUE(core::IsA(&leaf, &rootTwin));
    EXPECT_FALSE(core::IsA(&root, &leaf));
    EXPECT_FALSE(core::IsA(&leaf, &stranger));
    EXPECT_FALSE(core::IsA(nullptr, &root));
    EXPECT_FALSE(core::IsA(&leaf, nullptr));
}

namespace
{
    // Adds no type record of its own, so its objects report the record of ISerializable, the
    // nearest base that has one.
    class Concrete final : public core::ISerializable
    {
    public:
        void Serialize(core::Serializer&) override {}
    };
} // namespace

// These records are described ones, unlike the placeholders: they carry names, a namespace and
// fixed ids. Object ends the chain with a null base, and ISerializable adds no bytes to its 16.
TEST(TypeInfo, RootRecords)
{
    const core::TypeInfo* object = core::TypeInfoOf<core::Object>();
    EXPECT_STREQ(object->name, "Object");
    EXPECT_STREQ(object->nameSpace, "rtti::core");
    EXPECT_EQ(object->id, 0x312a4be144a9a0ecull);
    EXPECT_EQ(object->size, 16u);
    EXPECT_EQ(object->alignment, 8u);
    EXPECT_EQ(object->base, nullptr);
    EXPECT_EQ(object->propertyCount + object->methodCount, 0u);
    EXPECT_EQ(sizeof(core::Object), 16u);

    const core::TypeInfo* serializable = core::TypeInfoOf<core::ISerializable>();
    EXPECT_STREQ(serializable->name, "ISerializable");
    EXPECT_EQ(serializable->base, object);
    EXPECT_EQ(serializable->size, 16u);
    EXPECT_EQ(serializable->dataVersion, 0u);
    EXPECT_EQ(serializable->id, core::TypeId("rtti::core", "ISerializable"));

    core::Ref<Concrete> made = core::MakeRef<Concrete>(core::DefaultAllocator());
    EXPECT_EQ(made->GetType(), serializable);
    EXPECT_EQ(made->SourceText().Data(), nullptr);
    EXPECT_EQ(made->SourceText().Size(), 0u);
    EXPECT_TRUE(core::IsA<core::Object>(made.Get()));
    EXPECT_TRUE(core::IsA<core::ISerializable>(made.Get()));
    EXPECT_EQ(core::Cast<core::ISerializable>(made.Get()), made.Get());
    EXPECT_EQ(core::Cast<core::ISerializable>(static_cast<core::Object*>(nullptr)), nullptr);
    EXPECT_FALSE(core::IsA<core::Object>(static_cast<core::Object*>(nullptr)));
}

namespace
{
    // Counted but not derived from Object, to show that a RefCounted pointer alone does not make a
    // cast succeed.
    class Plain final : public core::RefCounted
    {
    };
} // namespace

// Here the static type says nothing about Object, so the answer has to come from the object at run
// time. Null input gives false or null, without a stop.
TEST(TypeInfo, IsAAndCastOfCountedObjects)
{
    // What a factory hands out is a counted reference of the root class.
    core::Ref<core::RefCounted> made(core::MakeRef<Concrete>(core::DefaultAllocator()));
    core::RefCounted* counted = made.Get();
    EXPECT_TRUE(core::IsA<core::ISerializable>(counted));
    EXPECT_TRUE(core::IsA<core::Object>(counted));
    EXPECT_EQ(core::Cast<core::ISerializable>(counted), static_cast<core::ISerializable*>(made.Get()));
    const core::RefCounted* constant = counted;
    EXPECT_NE(core::Cast<core::ISerializable>(constant), nullptr);

    core::Ref<core::RefCounted> plain(core::MakeRef<Plain>(core::DefaultAllocator()));
    EXPECT_FALSE(core::IsA<core::Object>(plain.Get()));
    EXPECT_EQ(core::Cast<core::Object>(plain.Get()), nullptr);
    EXPECT_FALSE(core::IsA<core::Object>(static_cast<core::RefCounted*>(nullptr)));
    EXPECT_EQ(core::Cast<core::Object>(static_cast<core::RefCounted*>(nullptr)), nullptr);
}

TEST(TypeInfo, ObjectRefBasics)
{
    int value = 3;
    core::ObjectRef ref(&value, core::TypeInfoOf<int>());
    EXPECT_EQ(ref.Object(), &value);
    EXPECT_EQ(ref.Type(), core::TypeInfoOf<int>());
    EXPECT_FALSE(ref.IsNull());
    EXPECT_TRUE(core::ObjectRef().IsNull());
}

// The epoch belongs to the process and other tests raise it, so its starting value can be seen
// only in a fresh process.
TEST(TypeInfo, EpochStartsAtZeroAndGrows)
{
    CORETEST_IN_FRESH_PROCESS({
        EXPECT_EQ(core::ReflectionEpoch(), 0u);
        ++core::ReflectionEpoch();
        EXPECT_EQ(core::ReflectionEpoch(), 1u);
    });
}

// An empty record has counts of zero, so index 0 is already out of range for all three accessors.
TEST(TypeInfoDeathTest, MemberAccessorsStopOnABadIndex)
{
    core::TypeInfo empty;
    EXPECT_DEATH(core::PropertyAt(empty, 0), "index < type.propertyCount");
    EXPECT_DEATH(core::MethodAt(empty, 0), "index < type.methodCount");
    EXPECT_DEATH(core::ConstructorAt(empty, 0), "index < type.constructorCount");
}
