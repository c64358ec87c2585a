/*
 * Builds shader packs in memory, writes them to bytes and reads them back, checking the format,
 * the lookups and the error that damage gives. Bytes() and ReadBytes() carry a pack through a
 * memory stream, while Header(), Put32() and Put64() lay out files by hand. The byte offsets rely
 * on one layout: an 8-byte header, then names, declared masks, entry points, variants and effects,
 * each section led by a 32-bit count. A value that fails a check gives InvalidArgument; a stream
 * that ends after the checks passed, or takes too little, gives Internal.
 */
#include "Shaders/ShaderPack.h"

#include "Core/IO/Stream.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace shaders;
using shaderstest::SpirvStub;

namespace
{
    // Copies the written bytes out, because the span points into a stream that dies with this
    // function. A failed write is recorded but does not stop the caller, as EXPECT does not
    // return.
    std::vector<u8> Bytes(const ShaderPack& pack)
    {
        core::MemoryStream stream;
        EXPECT_EQ(pack.Write(stream), ErrorCode::Ok);
        core::Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    ErrorCode ReadBytes(ShaderPack& pack, const std::vector<u8>& bytes)
    {
        core::MemoryStream stream;
        if (!bytes.empty())
            stream.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, so without the seek the reader would find no
        // bytes.
        stream.Seek(0, core::SeekOrigin::Begin);
        return pack.Read(stream);
    }

    // Appends the low byte first whatever the host's byte order is: 0x1234 becomes 34 12 00 00.
    void Put32(std::vector<u8>& bytes, u32 value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
    }
    void Put64(std::vector<u8>& bytes, u64 value)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
    }
    // The default is the one version the reader accepts; MalformedHeaders passes its neighbours 3
    // and 5 to see both refused.
    std::vector<u8> Header(u32 version = 4)
    {
        std::vector<u8> bytes;
        Put32(bytes, ShaderPack::kMagic);
        Put32(bytes, version);
        return bytes;
    }

    // Makes an effect with one property whose 4 bytes fit the 16-byte buffer, so it reads back
    // without error. Tests that need a bad layout change the fields afterwards.
    ShaderEffect Effect(const char* name, u32 flag)
    {
        ShaderEffect effect;
        effect.name = WideString(name);
        effect.variantFlag = flag;
        effect.gateIndex = 0;
        effect.constantBufferSize = 16;
        EffectProperty& property = effect.properties.EmplaceBack();
        property.name = WideString("strength");
        property.size = 4;
        property.hasRange = 1;
        property.rangeMax = 2;
        property.defaultValue[0] = 0.5f;
        property.line = 3;
        return effect;
    }
} // namespace

TEST(ShaderPack, RoundTrip)
{
    ShaderPack pack;
    std::vector<u8> code = SpirvStub(1);
    code[20] = 5; // the instruction's opcode
    pack.AddVariant("Lit", 0, 0x1, 0, code.data(), code.size());
    // Dropping the last 4 of 24 bytes removes the only instruction and leaves the bare 20-byte
    // SPIR-V header, which still passes as a module.
    pack.AddVariant("Lit", 1, 0x0, 0, code.data(), code.size() - 4);
    pack.SetDeclaredMask("Lit", 0, 0x3);
    pack.SetEntryPoint("Lit", 0, "main");
    WideString error;
    ASSERT_TRUE(pack.AddEffect(Effect("Wind", 0x100), error));
    // The refused duplicate must not touch the stored effect: after the round trip the flag is
    // still 0x100, not 0x200.
    EXPECT_FALSE(pack.AddEffect(Effect("Wind", 0x200), error));

    ShaderPack read;
    ASSERT_EQ(ReadBytes(read, Bytes(pack)), ErrorCode::Ok);
    EXPECT_EQ(read.VariantCount(), 2u);
    const u64 hash = ShaderNameHash("Lit");
    const Array<u8>* found = read.FindVariant("Lit", 0, 0x1, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Size(), 24u);
    EXPECT_EQ((*found)[20], 5);
    // Lookup is by exact flags. 0x2 lies within the declared mask 0x3, yet no variant was added
    // for it, so nothing is found and no nearby variant is substituted.
    EXPECT_EQ(read.FindVariant(hash, 0, 0x2, 0), nullptr);
    EXPECT_EQ(read.DeclaredMask(hash, 0), 0x3u);
    // Stage 1 has a variant but no declared mask, and a missing mask reads as 0 rather than as an
    // error.
    EXPECT_EQ(read.DeclaredMask(hash, 1), 0u);
    EXPECT_EQ(std::string(read.EntryPoint(hash, 0).Data(), read.EntryPoint(hash, 0).Size()), "main");
    EXPECT_TRUE(read.EntryPoint(hash, 2).IsEmpty());
    Array<WideString> names;
    read.ListNames(names);
    ASSERT_EQ(names.Size(), 1u);
    EXPECT_EQ(names[0], "Lit");
    const ShaderEffect* wind = read.Effects()->FindByName("Wind");
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->variantFlag, 0x100u);
    EXPECT_EQ(wind->properties[0].hasRange, 1);
    EXPECT_FLOAT_EQ(wind->properties[0].defaultValue[0], 0.5f);
    EXPECT_EQ(wind->properties[0].line, 3u);
    // The same content writes the same bytes.
    EXPECT_EQ(Bytes(read), Bytes(pack));
}

TEST(ShaderPack, KeysAreStable)
{
    // Golden keys: a pack written by one process is found by another.
    EXPECT_EQ(ShaderNameHash(""), 0xcbf29ce484222325ull);
    // The stage takes the low 4 bits below the name hash: 0x10 shifted left by 4, plus 2, is
    // 0x102.
    EXPECT_EQ(PackStageKey(0x10, 2), 0x102ull);
    // A name hash of 0 leaves just the packed part, with the stage above 13 bits of flags and 3
    // low bits for the format: (0x2000 | 5) << 3 is 0x10028. The next check zeroes those parts
    // instead, to show what the hash alone contributes.
    EXPECT_EQ(PackVariantKey(0, 1, 0x5, 0), ((1ull << 13 | 5) << 3));
    EXPECT_EQ(PackVariantKey(1, 0, 0, 0), 0x100000001b3ull);
}

// The two codes differ in length, so the size tells which one survived. Adding a variant under a
// used key replaces the code and leaves the count at 1, unlike reading a file that holds the key
// twice.
TEST(ShaderPack, AddVariantOverwritesSameKey)
{
    ShaderPack pack;
    const u8 a[] = {1};
    const u8 b[] = {2, 2};
    pack.AddVariant("S", 0, 0, 0, a, 1);
    pack.AddVariant("S", 0, 0, 0, b, 2);
    EXPECT_EQ(pack.VariantCount(), 1u);
    EXPECT_EQ(pack.FindVariant("S", 0, 0, 0)->Size(), 2u);
}

TEST(ShaderPack, EmptyPackReadsButIsEmpty)
{
    std::vector<u8> bytes = Header();
    // One zero count for each of the five sections. All five must be present even when nothing
    // follows them.
    for (int i = 0; i < 5; ++i)
        Put32(bytes, 0);
    ShaderPack pack;
    EXPECT_EQ(ReadBytes(pack, bytes), ErrorCode::Ok);
    EXPECT_TRUE(pack.IsEmpty());
}

TEST(ShaderPack, MalformedHeaders)
{
    ShaderPack pack;
    EXPECT_EQ(ReadBytes(pack, Header(3)), ErrorCode::InvalidArgument);
    EXPECT_EQ(ReadBytes(pack, Header(5)), ErrorCode::InvalidArgument);
    // Seven bytes end inside the version word. A cut header counts as malformed, not as a stream
    // failure.
    EXPECT_EQ(ReadBytes(pack, {'D', 'S', 'P', 'K', 4, 0, 0}), ErrorCode::InvalidArgument);
    EXPECT_EQ(ReadBytes(pack, {}), ErrorCode::InvalidArgument);
    std::vector<u8> wrongMagic = Header();
    wrongMagic[0] = 'X';
    EXPECT_EQ(ReadBytes(pack, wrongMagic), ErrorCode::InvalidArgument);
}

TEST(ShaderPack, CountsAreCheckedAgainstRemainingBytes)
{
    std::vector<u8> bytes = Header();
    Put32(bytes, 1);
    // A name entry needs at least 12 bytes, 8 for its key and 4 for its length. With 11 left, a
    // count of 1 cannot be true and is refused before any entry is read.
    bytes.resize(bytes.size() + 11, 0);
    ShaderPack pack;
    EXPECT_EQ(ReadBytes(pack, bytes), ErrorCode::InvalidArgument);

    std::vector<u8> huge = Header();
    // The largest possible count with no bytes behind it. Multiplying it by the entry size in 32
    // bits would wrap, so the comparison has to hold for this value too.
    Put32(huge, 0xFFFFFFFFu);
    EXPECT_EQ(ReadBytes(pack, huge), ErrorCode::InvalidArgument);
}

TEST(ShaderPack, VariantCodeSizeMustFit)
{
    // Writes three empty sections and one variant record. codeSize is what the record claims and
    // present is how many bytes really follow; present may not exceed the stub's 24 bytes, since
    // it offsets an iterator into them.
    auto build = [](u32 codeSize, u32 present) {
        std::vector<u8> bytes = Header();
        Put32(bytes, 0);
        Put32(bytes, 0);
        Put32(bytes, 0);
        Put32(bytes, 1);
        Put64(bytes, 7);
        Put32(bytes, 0);
        Put32(bytes, 0);
        Put32(bytes, 0);
        Put32(bytes, codeSize);
        const std::vector<u8> code = SpirvStub(1);
        bytes.insert(bytes.end(), code.begin(), code.begin() + present);
        return bytes;
    };
    ShaderPack pack;
    // The effects count follows the code: 4 bytes that the code size must not swallow.
    std::vector<u8> fits = build(24, 24);
    Put32(fits, 0);
    EXPECT_EQ(ReadBytes(pack, fits), ErrorCode::Ok);
    EXPECT_EQ(pack.VariantCount(), 1u);
    // The record claims 25 bytes with 24 left in the stream, so the size check refuses it before
    // the code is read.
    EXPECT_EQ(ReadBytes(pack, build(25, 24)), ErrorCode::InvalidArgument);
    // Exactly fitting code, then no effects count: the stream fails afterwards.
    EXPECT_EQ(ReadBytes(pack, build(24, 24)), ErrorCode::Internal);
}

// The count check passes here, because 8 + 4 + 3 = 15 bytes remain and one entry needs 12. The
// name then claims 40 bytes and finds 3, so it is the stream that fails, which gives Internal
// instead of InvalidArgument.
TEST(ShaderPack, StreamEndingInsideANameIsInternal)
{
    std::vector<u8> bytes = Header();
    Put32(bytes, 1);
    Put64(bytes, 1);
    Put32(bytes, 40);
    bytes.insert(bytes.end(), {'a', 'b', 'c'});
    ShaderPack pack;
    EXPECT_EQ(ReadBytes(pack, bytes), ErrorCode::Internal);
}

TEST(ShaderPack, DuplicateVariantKeysPointAtTheLater)
{
    ShaderPack source;
    const std::vector<u8> code = SpirvStub();
    source.AddVariant("S", 0, 0, 0, code.data(), code.size());
    std::vector<u8> bytes = Bytes(source);
    // Duplicate the one variant record (name section: 4 + 8 + 4 + 1; masks and entry points empty).
    const usize variantsAt = 8 + 4 + 8 + 4 + 1 + 4 + 4;
    // The 24 bytes ahead of the code are the 8-byte key and four 32-bit words, the last of them
    // the code size.
    const usize recordSize = 24 + code.size();
    std::vector<u8> twice(bytes.begin(), bytes.begin() + variantsAt);
    Put32(twice, 2);
    std::vector<u8> record(bytes.begin() + variantsAt + 4, bytes.begin() + variantsAt + 4 + recordSize);
    twice.insert(twice.end(), record.begin(), record.end());
    // Marks the second copy so the two can be told apart. This is the last byte of the SPIR-V
    // header, which the module check does not object to, so the read still succeeds.
    record.back() = 9;
    twice.insert(twice.end(), record.begin(), record.end());
    // The slices taken above stop before the effects count, so it has to be added again.
    Put32(twice, 0);
    ShaderPack pack;
    ASSERT_EQ(ReadBytes(pack, twice), ErrorCode::Ok);
    // Both records are kept and counted, but the key leads to the later one.
    EXPECT_EQ(pack.VariantCount(), 2u);
    EXPECT_EQ(pack.FindVariant("S", 0, 0, 0)->Back(), 9);
}

TEST(ShaderPack, RepeatedEffectNameIsMalformed)
{
    ShaderPack source;
    WideString error;
    ASSERT_TRUE(source.AddEffect(Effect("Wind", 0x100), error));
    // AddEffect refuses a repeated name, so the file can only be made by writing two names of
    // equal length and patching one. The length word in front of the name then stays correct.
    ASSERT_TRUE(source.AddEffect(Effect("Wine", 0x200), error));
    std::vector<u8> bytes = Bytes(source);
    // Rename the second effect to the first one's name (same length).
    for (usize i = bytes.size() - 4; i > 0; --i)
        if (std::memcmp(&bytes[i], "Wine", 4) == 0)
        {
            bytes[i + 3] = 'd';
            break;
        }
    ShaderPack pack;
    EXPECT_EQ(ReadBytes(pack, bytes), ErrorCode::InvalidArgument);
}

// Effect layouts come from the file: a buffer above 64 KiB, or a sized property reaching past its
// effect's buffer, makes the pack malformed instead of sizing later blocks from it.
TEST(ShaderPack, EffectLayoutsMustFitTheirBuffer)
{
    struct Case
    {
        u32 bufferSize;
        u32 offset;
        u32 size;
        ErrorCode expected;
    };
    // The limits are inclusive: 12 + 4 = 16 fits and 13 + 4 = 17 does not. Offset 0xFFFFFFFF plus
    // 4 would wrap to 3 in 32 bits and seem to fit, so the check must not add that way. 65552 is
    // the buffer limit plus 16.
    const Case cases[] = {
        {16, 12, 4, ErrorCode::Ok},
        {65536, 65532, 4, ErrorCode::Ok},
        {16, 0, 0, ErrorCode::Ok},
        {65552, 0, 4, ErrorCode::InvalidArgument},
        {0xFFFFFFF0u, 0, 4, ErrorCode::InvalidArgument},
        {16, 13, 4, ErrorCode::InvalidArgument},
        {16, 0xFFFFFFFFu, 4, ErrorCode::InvalidArgument},
    };
    for (const Case& c : cases)
    {
        ShaderPack source;
        WideString error;
        ShaderEffect effect = Effect("Wind", 0x100);
        effect.constantBufferSize = c.bufferSize;
        effect.properties[0].offset = c.offset;
        effect.properties[0].size = c.size;
        // AddEffect takes the bad layouts without complaint; they are refused when the pack is
        // read, so the error is expected there.
        ASSERT_TRUE(source.AddEffect(std::move(effect), error));
        ShaderPack pack;
        EXPECT_EQ(ReadBytes(pack, Bytes(source)), c.expected) << c.bufferSize << " " << c.offset << " " << c.size;
    }
}

// Variant code goes to the device unchecked, and a device with validation aborts on a damaged
// module: a SPIR-V variant whose header cannot be a module's makes the pack malformed, with a line
// naming it. Other formats are not SPIR-V and are not looked into.
TEST(ShaderPack, SpirvVariantsNeedAWholeModule)
{
    struct Case
    {
        const char* label;
        std::vector<u8> code;
        u32 format;
        ErrorCode expected;
        const char* fault;
    };
    // Two one-word instructions after the 20-byte header, 28 bytes in all. The damaged modules
    // below are mostly one-byte changes to this one.
    const std::vector<u8> good = SpirvStub(2);
    // Returns a changed copy, so the cases do not affect each other. The offset must lie inside
    // the module.
    auto with = [&good](usize at, u8 value) {
        std::vector<u8> code = good;
        code[at] = value;
        return code;
    };
    std::vector<u8> ragged = good;
    ragged.pop_back();
    std::vector<u8> noBound = with(12, 0);
    // The id bound is word 3, bytes 12 to 15 with the low byte first. FF FF 3F 00 is 0x3FFFFF, or
    // 4194303, the highest bound accepted; pastCeiling holds 00 00 40 00, one more.
    std::vector<u8> ceilingBound = good;
    for (usize at = 12; at < 16; ++at)
        ceilingBound[at] = at == 14 ? 0x3F : (at == 15 ? 0 : 0xFF);
    std::vector<u8> pastCeiling = noBound;
    pastCeiling[14] = 0x40;
    // The first instruction's word count is in the high half of word 5.
    std::vector<u8> zeroCount = with(22, 0);
    // A count of 2 makes the first instruction swallow the second and end exactly at word 7, the
    // module's end. A count of 3 would need word 8, which does not exist.
    std::vector<u8> twoWords = with(22, 2);
    std::vector<u8> pastTheEnd = with(22, 3);
    const Case cases[] = {
        {"module", good, kPackFormatSpirv, ErrorCode::Ok, nullptr},
        {"header only", SpirvStub(), kPackFormatSpirv, ErrorCode::Ok, nullptr},
        {"bound at the ceiling", ceilingBound, kPackFormatSpirv, ErrorCode::Ok, nullptr},
        {"one instruction ending at the module's end", twoWords, kPackFormatSpirv, ErrorCode::Ok, nullptr},
        {"empty", {}, kPackFormatSpirv, ErrorCode::InvalidArgument, "size is not a non-zero multiple of 4"},
        {"size not a multiple of 4", ragged, kPackFormatSpirv, ErrorCode::InvalidArgument,
         "size is not a non-zero multiple of 4"},
        {"shorter than the header", std::vector<u8>(good.begin(), good.begin() + 16), kPackFormatSpirv,
         ErrorCode::InvalidArgument, "shorter than the SPIR-V header"},
        {"wrong magic", with(3, 0x08), kPackFormatSpirv, ErrorCode::InvalidArgument, "first word is not the SPIR-V magic"},
        {"byte-swapped magic", with(0, 0x07), kPackFormatSpirv, ErrorCode::InvalidArgument,
         "first word is not the SPIR-V magic"},
        {"bound 0", noBound, kPackFormatSpirv, ErrorCode::InvalidArgument, "id bound is 0"},
        {"bound past the ceiling", pastCeiling, kPackFormatSpirv, ErrorCode::InvalidArgument, "id bound is above 4194303"},
        {"word count 0", zeroCount, kPackFormatSpirv, ErrorCode::InvalidArgument, "an instruction has a word count of 0"},
        {"instruction past the end", pastTheEnd, kPackFormatSpirv, ErrorCode::InvalidArgument,
         "an instruction runs past the end of the module"},
        {"DXIL is not looked into", {1, 2, 3}, 1, ErrorCode::Ok, nullptr},
    };
    for (const Case& c : cases)
    {
        ShaderPack source;
        // AddVariant stores damaged code as it is, so the fault shows up in the read. Stage 1 and
        // flags 4 are the values the expected message quotes.
        source.AddVariant("Lit", 1, 0x4, c.format, c.code.data(), c.code.size());
        // Has to exist before the read, since it collects the lines logged while it is alive.
        shaderstest::MessageCapture capture;
        ShaderPack pack;
        EXPECT_EQ(ReadBytes(pack, Bytes(source)), c.expected) << c.label;
        if (c.fault == nullptr)
        {
            EXPECT_TRUE(capture.lines.empty()) << c.label;
            EXPECT_EQ(pack.VariantCount(), 1u) << c.label;
            continue;
        }
        EXPECT_EQ(capture.lines.size(), 1u) << c.label;
        // EXPECT_EQ above does not end the test, so indexing an empty list has to be avoided here.
        const std::string line = capture.lines.empty() ? std::string() : capture.lines[0];
        EXPECT_NE(line.find("stage 1, flags 4) is not SPIR-V: " + std::string(c.fault)), std::string::npos)
            << c.label << ": " << line;
        // A failed read leaves nothing behind, not even the sections that were read before the
        // fault.
        EXPECT_TRUE(pack.IsEmpty()) << c.label;
    }
}

namespace
{
    // A stream that takes at most `limit` bytes and counts every byte it was offered.
    class ShortStream final : public core::Stream
    {
    public:
        explicit ShortStream(u64 limit) : m_limit(limit) {}
        u64 Read(void*, u64) override { return 0; }
        // Offered bytes are counted in full even when few are taken. With a limit of 10 and 8
        // taken, a write of 4 adds 4 to the offered count, takes 2 and returns 2; later writes
        // return 0.
        u64 Write(const void* data, u64 size) override
        {
            m_offered += size;
            const u64 room = m_limit > m_taken ? m_limit - m_taken : 0;
            const u64 taken = size < room ? size : room;
            m_taken += taken;
            (void)data;
            return taken;
        }
        // Seeking and reading fail, so a pack must be writable front to back to succeed on this
        // stream.
        i64 Seek(i64, core::SeekOrigin) override { return -1; }
        i64 Tell() override { return static_cast<i64>(m_taken); }
        i64 Size() override { return static_cast<i64>(m_taken); }
        bool IsOpen() const override { return true; }
        u64 Offered() const { return m_offered; }

    private:
        u64 m_limit;
        u64 m_taken = 0;
        u64 m_offered = 0;
    };

    // Puts something in each of the five sections, so a write cut short has real data to lose in
    // the later ones.
    ShaderPack SmallPack()
    {
        ShaderPack pack;
        const std::vector<u8> code = SpirvStub(1);
        pack.AddVariant("Lit", 0, 0x1, 0, code.data(), code.size());
        pack.SetDeclaredMask("Lit", 0, 0x3);
        pack.SetEntryPoint("Lit", 0, "main");
        WideString error;
        EXPECT_TRUE(pack.AddEffect(Effect("Wind", 0x100), error));
        return pack;
    }
} // namespace

// A stream that takes fewer bytes than asked anywhere makes the write Internal, and every later
// section is still offered to it (a cook reports the failure without losing track of the size).
TEST(ShaderPack, AShortWriteIsInternalAndTheRestIsStillOffered)
{
    const ShaderPack pack = SmallPack();
    const u64 full = Bytes(pack).size();
    // Full is the control case. One byte less fails only at the very end, 8 stops right after the
    // header, and 0 fails from the first write.
    const u64 limits[] = {full, full - 1, 8, 0};
    for (u64 limit : limits)
    {
        ShortStream stream(limit);
        EXPECT_EQ(pack.Write(stream), limit == full ? ErrorCode::Ok : ErrorCode::Internal) << "limit " << limit;
        // Equality rules out both stopping at the first failure and offering the refused bytes a
        // second time.
        EXPECT_EQ(stream.Offered(), full) << "limit " << limit;
    }
}

// A read starts from an empty pack: nothing of an earlier read survives into the next one.
TEST(ShaderPack, ReadingAgainForgetsTheEarlierPack)
{
    ShaderPack pack;
    ASSERT_EQ(ReadBytes(pack, Bytes(SmallPack())), ErrorCode::Ok);
    ShaderPack other;
    const std::vector<u8> code = SpirvStub();
    // Shares neither name nor stage with the first pack, so anything still found under Lit must be
    // left over from the earlier read.
    other.AddVariant("Sky", 1, 0, 0, code.data(), code.size());
    ASSERT_EQ(ReadBytes(pack, Bytes(other)), ErrorCode::Ok);
    const u64 lit = ShaderNameHash("Lit");
    EXPECT_EQ(pack.VariantCount(), 1u);
    EXPECT_EQ(pack.FindVariant("Lit", 0, 0x1, 0), nullptr);
    EXPECT_NE(pack.FindVariant("Sky", 1, 0, 0), nullptr);
    EXPECT_EQ(pack.DeclaredMask(lit, 0), 0u);
    EXPECT_TRUE(pack.EntryPoint(lit, 0).IsEmpty());
    EXPECT_EQ(pack.Effects()->FindByName("Wind"), nullptr);
    Array<WideString> names;
    pack.ListNames(names);
    ASSERT_EQ(names.Size(), 1u);
    EXPECT_EQ(names[0], "Sky");
}

// Hand-made tables: a later entry with the same key replaces the earlier one in each of the three
// keyed sections, and a has-range word of any non-zero value reads as a range.
TEST(ShaderPack, LaterKeysReplaceEarlierOnesAndAnyRangeWordIsARange)
{
    const u64 hash = ShaderNameHash("Lit");
    // Masks and entry points use this same key form, so one value serves both tables.
    const u64 stageKey = PackStageKey(hash, 0);
    // Strings are stored as a 32-bit length and the characters, without a terminating zero.
    auto putString = [](std::vector<u8>& bytes, const char* text) {
        Put32(bytes, static_cast<u32>(std::strlen(text)));
        bytes.insert(bytes.end(), text, text + std::strlen(text));
    };
    std::vector<u8> bytes = Header();
    Put32(bytes, 2);
    Put64(bytes, hash);
    putString(bytes, "Old");
    Put64(bytes, hash);
    putString(bytes, "Lit");
    Put32(bytes, 2);
    Put64(bytes, stageKey);
    Put32(bytes, 0x1);
    Put64(bytes, stageKey);
    Put32(bytes, 0x6);
    Put32(bytes, 2);
    Put64(bytes, stageKey);
    putString(bytes, "old");
    Put64(bytes, stageKey);
    putString(bytes, "main");
    Put32(bytes, 0);
    // The effects: one effect whose property's has-range word is 0x100.
    ShaderPack source;
    WideString error;
    ASSERT_TRUE(source.AddEffect(Effect("Wind", 0x100), error));
    std::vector<u8> written = Bytes(source);
    // This pack holds an effect and nothing else, so four zero counts of 4 bytes follow the 8-byte
    // header. From byte 24 on, the bytes are the effects section with its own count, ready to
    // append.
    const usize effectsAt = 8 + 4 * 4;
    std::vector<u8> effects(written.begin() + effectsAt, written.end());
    usize property = 0;
    for (usize i = 0; i + 8 <= effects.size(); ++i)
        if (std::memcmp(&effects[i], "strength", 8) == 0)
            property = i;
    // Zero can stand for not found because the section starts with its count, so no name can begin
    // at offset 0.
    ASSERT_NE(property, 0u);
    const usize hasRangeAt = property + 8 + 4 + 16;
    // The word held 1 and now reads 00 01 00 00, which is 0x100. Its low byte is zero, so a reader
    // that narrowed the word to a byte before testing it would lose the range.
    effects[hasRangeAt] = 0;
    effects[hasRangeAt + 1] = 1;
    bytes.insert(bytes.end(), effects.begin(), effects.end());

    ShaderPack pack;
    ASSERT_EQ(ReadBytes(pack, bytes), ErrorCode::Ok);
    Array<WideString> names;
    pack.ListNames(names);
    ASSERT_EQ(names.Size(), 1u);
    EXPECT_EQ(names[0], "Lit");
    // The masks were 0x1 and 0x6. Merging them would give 0x7, so 0x6 shows that the later one
    // replaces the earlier.
    EXPECT_EQ(pack.DeclaredMask(hash, 0), 0x6u);
    EXPECT_EQ(std::string(pack.EntryPoint(hash, 0).Data(), pack.EntryPoint(hash, 0).Size()), "main");
    const ShaderEffect* wind = pack.Effects()->FindByName("Wind");
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->properties[0].hasRange, 1);
}
