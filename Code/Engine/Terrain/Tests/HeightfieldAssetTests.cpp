// Heightfield assets written by our writers into a temporary catalog and imported by the factory.

#include "TerrainTestSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Threading/TaskPool.h"

using namespace terraintest;
using terrain::Heightfield;
using terrain::HeightfieldSource;

namespace
{
    // Tests build their own Catalog, so one id serves them all without clashing.
    const core::Guid kId{0x1111000000000001ull, 0x8000000000000001ull};

    // One row of a length table. The size goes into the source document, the two byte counts set
    // how long the heights and holes data are, and expectedSize 0 means the result must be an
    // empty field.
    struct Import
    {
        const char* name;
        i32 size;
        usize heightBytes;
        usize holeBytes;
        i32 expectedSize;
    };

    // Writes a source document with a fixed box of 64 by 32 and heights -10 to 90; later tests
    // assert those same numbers, so change them together. The size is stored as given, valid or
    // not, which lets a test pair a bad size with any data.
    core::AssetEntry* WriteField(Catalog& catalog, i32 size, const std::vector<u8>& heights,
                                 const std::vector<u8>& holes, const core::Guid& id = kId)
    {
        HeightfieldSource source;
        source.size = size;
        source.worldSize = {64, 32};
        source.minY = -10;
        source.maxY = 90;
        core::AssetEntry* entry = catalog.Add(id, "Field", source);
        // An empty vector leaves the sidecar out altogether instead of writing one of length zero.
        // That is how the cases without heights or holes are made.
        if (!heights.empty())
            Catalog::Sidecar(entry, "heights", heights);
        if (!holes.empty())
            Catalog::Sidecar(entry, "holes", holes);
        return entry;
    }
} // namespace

TEST(HeightfieldAsset, SizesAndSidecarLengths)
{
    // A 65 field has 65 * 65 = 4225 samples: 8450 bytes of heights at two bytes each and 4225
    // bytes of holes at one. The 64 and 128 rows carry data of the right length, so only the size
    // itself can be the reason for refusal. -63 and 0x7FFFFFC1 are both a multiple of 64 plus one,
    // so they pass a bare remainder test and must fail for another reason.
    const Import cases[] = {
        {"65 with 8450 and 4225 bytes", 65, 8450, 4225, 65},
        {"64 with matching sidecars", 64, 64 * 64 * 2, 64 * 64, 0},
        {"128 with matching sidecars", 128, 128 * 128 * 2, 128 * 128, 0},
        {"129 heights one byte short", 129, 129 * 129 * 2 - 1, 129 * 129, 0},
        {"129 heights one byte long", 129, 129 * 129 * 2 + 1, 129 * 129, 0},
        {"65 holes one byte short", 65, 8450, 4224, 0},
        {"65 without holes", 65, 8450, 0, 0},
        {"65 without heights", 65, 0, 4225, 0},
        {"negative size", -63, 8450, 4225, 0},
        {"largest size", 0x7FFFFFC1, 8450, 4225, 0},
    };
    for (const Import& c : cases)
    {
        Catalog catalog;
        core::AssetEntry* entry = WriteField(catalog, c.size, Bytes(c.heightBytes, 1), Bytes(c.holeBytes));
        ASSERT_NE(entry, nullptr) << c.name;
        core::Ref<Heightfield> field = terrain::ImportHeightfield(*entry, core::DefaultAllocator());
        // Refused data still yields a field object, only an empty one. Null is kept for a source
        // of the wrong type, as AnotherSourceTypeGivesNull checks.
        ASSERT_TRUE(field) << c.name;
        EXPECT_EQ(field->Size(), c.expectedSize) << c.name;
        EXPECT_EQ(field->IsEmpty(), c.expectedSize == 0) << c.name;
    }
}

TEST(HeightfieldAsset, BuildRefusesSpansOfAnotherLength)
{
    // Build is reachable with spans that were not read through the exact-length sidecar reader.
    HeightfieldSource source;
    source.size = 65;
    // 8451 bytes halve to 4225 samples in integer division, so a check on the sample count alone
    // would let the stray byte through; the length has to be compared in bytes. 8454 is a whole
    // number of samples, but two too many.
    const Import cases[] = {
        {"exact", 65, 8450, 4225, 65},
        {"heights one byte long", 65, 8451, 4225, 0},
        {"heights two samples long", 65, 8454, 4225, 0},
        {"heights one byte short", 65, 8449, 4225, 0},
        {"holes one byte long", 65, 8450, 4226, 0},
    };
    for (const Import& c : cases)
    {
        std::vector<u8> heights = Bytes(c.heightBytes, 3);
        std::vector<u8> holes = Bytes(c.holeBytes);
        core::Ref<Heightfield> field =
            source.Build(core::Span<const u8>(heights.data(), heights.size()),
                         core::Span<const u8>(holes.data(), holes.size()), core::DefaultAllocator());
        ASSERT_TRUE(field) << c.name;
        EXPECT_EQ(field->Size(), c.expectedSize) << c.name;
    }
}

TEST(HeightfieldAsset, SamplesAndHolesArriveAsWritten)
{
    Catalog catalog;
    std::vector<u16> samples(65 * 65, 0);
    // Index 65 * 3 + 2 is column 2 of row 3, matching RawHeight(2, 3) with x first. Swapped
    // coordinates would read index 133, which is 0, and the two unequal bytes of 0xABCD would
    // expose a swapped byte order.
    samples[65 * 3 + 2] = 0xABCD;
    std::vector<u8> holes(65 * 65, 0);
    // Holes are written as 1 here but read back as 0xFF further down: a nonzero byte is normalised
    // on the way in.
    holes[10] = 1;
    holes[4000] = 1;
    core::AssetEntry* entry = WriteField(catalog, 65, SampleBytes(samples), holes);
    core::Ref<Heightfield> field = terrain::ImportHeightfield(*entry, core::DefaultAllocator());
    ASSERT_EQ(field->Size(), 65);
    EXPECT_EQ(field->RawHeight(2, 3), 0xABCD);
    EXPECT_EQ(field->WorldSize().x, 64.0f);
    Resources resources(catalog.Get());
    // The same asset loaded through the manager has to agree with the direct import. The handle
    // stays in scope for as long as the raw pointer taken from it is used.
    core::Ref<resource::ResourceHandle> handle = terrain::LoadHeightfield(resources.Manager(), kId);
    const Heightfield* managed = core::Cast<Heightfield>(handle->Instance());
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->RawHeight(2, 3), 0xABCD);
    EXPECT_EQ(field->WorldSize().y, 32.0f);
    EXPECT_EQ(field->MinY(), -10.0f);
    EXPECT_EQ(field->MaxY(), 90.0f);
    EXPECT_EQ(field->HoleCount(), 2u);
    EXPECT_EQ(field->Holes()[10], 0xFF);
    EXPECT_EQ(field->Holes()[4000], 0xFF);

    // Written back through FillFrom and the views, it reads the same.
    HeightfieldSource again;
    // FillFrom has to bring the size over, since Build checks the span lengths against it. The
    // holes go back in as 0xFF rather than 1 and must still count as two.
    again.FillFrom(*field);
    core::Ref<Heightfield> copy = again.Build(field->HeightBytes(), field->Holes(), core::DefaultAllocator());
    ASSERT_EQ(copy->Size(), 65);
    EXPECT_EQ(copy->RawHeight(2, 3), 0xABCD);
    EXPECT_EQ(copy->HoleCount(), 2u);
}

TEST(HeightfieldAsset, BinSidecarIsReadAloneAndDataWins)
{
    Catalog catalog;
    // With no heights written here, the sidecar added next is the only one the import can find.
    core::AssetEntry* entry = WriteField(catalog, 65, {}, Bytes(4225));
    Catalog::Sidecar(entry, "heights", SampleBytes(std::vector<u16>(65 * 65, 7)), false);
    core::Ref<Heightfield> field = terrain::ImportHeightfield(*entry, core::DefaultAllocator());
    ASSERT_EQ(field->Size(), 65);
    EXPECT_EQ(field->RawHeight(0, 0), 7);

    // This writes heights again in the other stored form. The values 7 and 9 tell the two apart,
    // so reading 9 shows that this form takes precedence when it is present.
    Catalog::Sidecar(entry, "heights", SampleBytes(std::vector<u16>(65 * 65, 9)), true);
    field = terrain::ImportHeightfield(*entry, core::DefaultAllocator());
    ASSERT_EQ(field->Size(), 65);
    EXPECT_EQ(field->RawHeight(0, 0), 9);
}

// A mismatched source type is the case where the import returns null, so a caller can tell it from
// bad data, which gives an empty field.
TEST(HeightfieldAsset, AnotherSourceTypeGivesNull)
{
    Catalog catalog;
    terrain::SplatWeightsSource other;
    other.width = 65;
    core::AssetEntry* entry = catalog.Add(kId, "Other", other);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(terrain::ImportHeightfield(*entry, core::DefaultAllocator()));
}

TEST(HeightfieldAsset, LoadAndDecodeAgreeWithAnyWorkerCount)
{
    Catalog catalog;
    std::vector<u16> samples(65 * 65);
    // The largest value is 4224 * 13 = 54912, which fits in a u16. No two samples are equal, so
    // any shifted or reordered sample shows up in the byte comparisons.
    for (usize i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<u16>(i * 13);
    std::vector<u8> holes(65 * 65, 0);
    holes[77] = 3;
    core::AssetEntry* entry = WriteField(catalog, 65, SampleBytes(samples), holes);
    terrain::HeightfieldFactory factory(core::DefaultAllocator());
    EXPECT_TRUE(factory.SupportsAsync());
    EXPECT_EQ(factory.ProductType(), core::TypeInfoOf<Heightfield>());
    EXPECT_EQ(factory.SourceType(), core::TypeInfoOf<HeightfieldSource>());
    Resources resources(catalog.Get());
    // The factory offers two routes to the same product: Load in one call, or Decode followed by
    // Finalize. Both start from the same entry and must end with identical bytes.
    core::Ref<core::RefCounted> loaded = factory.Load(resources.Manager(), *entry);
    core::Ref<core::RefCounted> decoded = factory.Decode(*entry);
    // The address is noted before the move empties the reference. Finalize must hand back the very
    // object that Decode made, not a copy.
    core::RefCounted* decodedObject = decoded.Get();
    core::Ref<core::RefCounted> finalized = factory.Finalize(resources.Manager(), std::move(decoded));
    EXPECT_EQ(finalized.Get(), decodedObject);
    EXPECT_FALSE(decoded);
    const Heightfield* a = core::Cast<Heightfield>(loaded.Get());
    const Heightfield* b = core::Cast<Heightfield>(finalized.Get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Different ids prove that these are two objects, so the comparisons below do not compare a
    // buffer with itself.
    EXPECT_NE(a->Id(), b->Id());
    // This must stop the test on a mismatch, because the byte comparisons take their length from
    // the first field only.
    ASSERT_EQ(a->Size(), b->Size());
    EXPECT_EQ(std::memcmp(a->HeightBytes().Data(), b->HeightBytes().Data(), a->HeightBytes().Size()), 0);
    EXPECT_EQ(std::memcmp(a->Holes().Data(), b->Holes().Data(), a->Holes().Size()), 0);

    // Through the resource manager, with and without a worker pool, the same field.
    for (u32 workers : {0u, 2u})
    {
        core::TaskPool* pool = nullptr;
        // Declared ahead of the manager so that it is destroyed after it; the manager holds a
        // plain pointer to the pool. With 0 workers that pointer stays null and async loading is
        // switched off below.
        std::unique_ptr<core::TaskPool> owned;
        if (workers != 0)
        {
            owned = std::make_unique<core::TaskPool>(core::DefaultAllocator(), workers);
            pool = owned.get();
        }
        resource::ResourceFactorySet set;
        const resource::ResourceFactoryGroup* groups[] = {&terrain::HeightfieldResourceGroup()};
        // The factories have to be in the set before RegisterWith passes them to the manager, and
        // the manager needs them before it can load a heightfield.
        set.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups, 1), core::DefaultAllocator(),
                               resource::FactoryServices());
        resource::ResourceManager manager(core::DefaultAllocator(), &catalog.Get(), pool);
        set.RegisterWith(manager);
        manager.SetAsyncLoads(workers != 0);
        core::Ref<resource::ResourceHandle> handle = manager.LoadAsync(*core::TypeInfoOf<Heightfield>(), kId);
        // With workers the load may still be running when LoadAsync returns, so the instance is
        // read only after the flush.
        manager.FlushAll();
        const Heightfield* field = core::Cast<Heightfield>(handle->Instance());
        ASSERT_NE(field, nullptr) << workers;
        EXPECT_EQ(std::memcmp(field->HeightBytes().Data(), a->HeightBytes().Data(), a->HeightBytes().Size()), 0);
        EXPECT_EQ(field->HoleCount(), 1u);
    }
}

TEST(HeightfieldAsset, SourceRoundTripsAndRefusesOtherDataVersions)
{
    Catalog catalog;
    // No sidecars are needed, because this test reads the document and never imports the field.
    core::AssetEntry* entry = WriteField(catalog, 129, {}, {});
    core::Ref<core::ISerializable> document = entry->LoadDocument();
    const HeightfieldSource* source = core::Cast<HeightfieldSource>(document.Get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->size, 129);
    EXPECT_EQ(source->worldSize.y, 32.0f);
    // The stored keys, in the order every stored form visits them.
    ExpectInOrder(catalog.DocumentText("Field"),
                  {"<i32 name=\"size\">129<", "<object name=\"worldSize\">", "<f32 name=\"x\">64<", "<f32 name=\"y\">32<",
                   "<f32 name=\"minY\">-10<", "<f32 name=\"maxY\">90<"});
    // Only the type information is checked here; no document of another version is loaded. A
    // change to the stored keys has to be weighed against both the version and the refusal of
    // older data.
    EXPECT_EQ(core::TypeInfoOf<HeightfieldSource>()->dataVersion, 2u);
    EXPECT_STREQ(core::TypeInfoOf<Heightfield>()->nameSpace, "rtti::heightfield");
    EXPECT_FALSE(core::TypeInfoOf<HeightfieldSource>()->acceptsOlderData);
    // Creating the source from its type id alone shows that the type is registered with the
    // factory registry.
    core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(core::TypeInfoOf<HeightfieldSource>()->id);
    ASSERT_NE(core::Cast<HeightfieldSource>(made.Get()), nullptr);
}

TEST(HeightfieldAsset, ValidSizes)
{
    struct Case
    {
        i32 size;
        bool valid;
    };
    // A valid size is a multiple of 64 plus one, and at least 65. 97 and 161 are one more than a
    // multiple of 32 only, while 1 and -63 satisfy the remainder rule but are too small.
    const Case cases[] = {{65, true},   {129, true},  {193, true}, {1, false},  {64, false},
                          {66, false},  {97, false},  {161, false}, {0, false}, {-63, false}};
    for (const Case& c : cases)
        EXPECT_EQ(terrain::IsValidHeightfieldSize(c.size), c.valid) << c.size;
}

TEST(HeightfieldAsset, SidecarsOfAnotherLengthAreRefusedBeforeAllocating)
{
    Catalog catalog;
    // 100 bytes is no valid length for a 65 field. That does not matter here, since the reader is
    // given the expected length by its caller and nothing is imported.
    core::AssetEntry* entry = WriteField(catalog, 65, Bytes(100, 5), {});
    struct Case
    {
        const char* name;
        u64 expected;
        bool read;
    };
    // 2^63 stands for the length a hostile size asks for: refused by the stream's size alone.
    const Case cases[] = {{"exact", 100, true}, {"longer", 101, false}, {"shorter", 99, false}, {"huge", u64(1) << 63, false}};
    for (const Case& c : cases)
    {
        // A fresh array for each case starts with no capacity, so the check below can tell whether
        // a refused read allocated anything.
        core::Array<u8> out;
        EXPECT_EQ(terrain::ReadSidecarExact(*entry, core::StringView("heights"), c.expected, out), c.read) << c.name;
        EXPECT_EQ(out.Size(), c.read ? 100u : 0u) << c.name;
        if (!c.read)
        {
            // An empty array could still have reserved memory. Zero capacity shows that the length
            // was compared before any buffer was made.
            EXPECT_EQ(out.Capacity(), 0u) << c.name;
        }
    }
    // An expected length of 0 does not make an absent sidecar acceptable: missing and empty are
    // different answers.
    core::Array<u8> out;
    EXPECT_FALSE(terrain::ReadSidecarExact(*entry, core::StringView("holes"), 0, out)); // missing
}
