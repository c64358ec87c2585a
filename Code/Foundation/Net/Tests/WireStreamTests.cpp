#include "NetTestSupport.h"
#include "TestSupport.h"

#include <cmath>

using nettest::Bytes;
using nettest::ToBytes;

TEST(WireStream, BitsPackLeastSignificantFirst)
{
    net::WireWriter writer;
    writer.WriteBits(1, 1);
    writer.WriteBits(0, 1);
    writer.WriteBits(5, 3);
    EXPECT_EQ(writer.BitCount(), 5u);
    EXPECT_EQ(ToBytes(writer.Bytes()), Bytes({0x15}));
    // A second Bytes finds nothing pending and gives the same bytes.
    EXPECT_EQ(ToBytes(writer.Bytes()), Bytes({0x15}));
    EXPECT_EQ(writer.Size(), 1u);
}

TEST(WireStream, FixedWidthFieldsTable)
{
    struct Case
    {
        const char* name;
        void (*write)(net::WireWriter&);
        Bytes expected;
    };
    const Case cases[] = {
        {"u64 2^32+2", [](net::WireWriter& w) { w.WriteU64((1ull << 32) + 2); }, {2, 0, 0, 0, 1, 0, 0, 0}},
        {"u16", [](net::WireWriter& w) { w.WriteU16(0xBEEF); }, {0xEF, 0xBE}},
        {"i32 -2", [](net::WireWriter& w) { w.WriteI32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"float 1", [](net::WireWriter& w) { w.WriteFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"varuint 300", [](net::WireWriter& w) { w.WriteVarUint(300); }, {0xAC, 0x02}},
        {"varuint 127", [](net::WireWriter& w) { w.WriteVarUint(127); }, {0x7F}},
        {"varuint 128", [](net::WireWriter& w) { w.WriteVarUint(128); }, {0x80, 0x01}},
        {"varuint max", [](net::WireWriter& w) { w.WriteVarUint(0xFFFFFFFFu); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"bool then byte", [](net::WireWriter& w) { w.WriteBool(true); w.WriteU8(0xFF); }, {0xFF, 0x01}},
        {"unaligned bytes",
         [](net::WireWriter& w) {
             w.WriteBits(1, 1);
             const u8 data[] = {0x80, 0x01};
             w.WriteBytes(core::Span<const u8>(data, 2));
         },
         {0x01, 0x03, 0x00}},
        {"zero bits", [](net::WireWriter& w) { w.WriteBits(0xFFFFFFFF, 0); }, {}},
        {"32 bits", [](net::WireWriter& w) { w.WriteBits(0x89ABCDEF, 32); }, {0xEF, 0xCD, 0xAB, 0x89}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        net::WireWriter writer;
        c.write(writer);
        EXPECT_EQ(ToBytes(writer.Bytes()), c.expected);
    }
}

TEST(WireStream, ValuesRoundTripAtAnyBitOffset)
{
    for (u32 offset = 0; offset < 8; ++offset)
    {
        SCOPED_TRACE(offset);
        net::WireWriter writer;
        writer.WriteBits(0x55, offset);
        writer.WriteU64(0x0123456789ABCDEFull);
        writer.WriteVarUint(300);
        writer.WriteVarUint(0xFFFFFFFFu);
        writer.WriteFloat(-2.5f);
        writer.WriteI32(-7);
        const u8 payload[] = {1, 2, 3, 250, 0};
        writer.WriteBytes(core::Span<const u8>(payload, 5));
        writer.WriteBool(true);
        Bytes bytes = ToBytes(writer.Bytes());

        net::WireReader reader(nettest::View(bytes));
        EXPECT_EQ(reader.ReadBits(offset), offset == 0 ? 0u : 0x55u & ((1u << offset) - 1));
        EXPECT_EQ(reader.ReadU64(), 0x0123456789ABCDEFull);
        EXPECT_EQ(reader.ReadVarUint(), 300u);
        EXPECT_EQ(reader.ReadVarUint(), 0xFFFFFFFFu);
        EXPECT_EQ(reader.ReadFloat(), -2.5f);
        EXPECT_EQ(reader.ReadI32(), -7);
        u8 back[5] = {};
        reader.ReadBytes(core::Span<u8>(back, 5));
        EXPECT_EQ(Bytes(back, back + 5), Bytes(payload, payload + 5));
        EXPECT_TRUE(reader.ReadBool());
        EXPECT_TRUE(reader.Ok());
    }
}

TEST(WireStream, OverflowAfterThreeBytes)
{
    const u8 data[] = {0x34, 0x12, 0xAB};
    net::WireReader reader(data, 3);
    EXPECT_EQ(reader.ReadU16(), 0x1234u);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(reader.ReadU16(), 0xABu); // only the 8 bits that were there
    EXPECT_FALSE(reader.Ok());
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadU8(), 0u);
    EXPECT_EQ(reader.ReadVarUint(), 0u);
    EXPECT_EQ(reader.ReadSize(), 0u);
    u8 out[2] = {9, 9};
    reader.ReadBytes(core::Span<u8>(out, 2));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_FALSE(reader.Ok());
}

TEST(WireStream, AtEndAndRemainingFollowTheBitsConsumed)
{
    const u8 data[] = {0xFF, 0xFF};
    net::WireReader reader(data, 2);
    struct Step
    {
        u32 bits;
        u64 remaining;
        bool atEnd;
    };
    // Bits of a loaded byte still unread keep the reader short of its end.
    const Step steps[] = {{0, 2, false}, {3, 1, false}, {5, 1, false}, {5, 0, false}, {3, 0, true}};
    u32 consumed = 0;
    for (const Step& s : steps)
    {
        consumed += s.bits;
        SCOPED_TRACE(consumed);
        EXPECT_EQ(reader.ReadBits(s.bits), s.bits == 0 ? 0u : (1u << s.bits) - 1u);
        EXPECT_EQ(reader.Remaining(), s.remaining);
        EXPECT_EQ(reader.AtEnd(), s.atEnd);
        EXPECT_TRUE(reader.Ok());
    }
}

TEST(WireStream, ReadSizeAgainstTheBytesLeft)
{
    struct Case
    {
        usize following;
        u32 expected;
        bool ok;
    };
    const Case cases[] = {{9, 0, false}, {10, 10, true}, {11, 10, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.following);
        Bytes bytes(1 + c.following, 0);
        bytes[0] = 10;
        net::WireReader reader(nettest::View(bytes));
        EXPECT_EQ(reader.ReadSize(), c.expected);
        EXPECT_EQ(reader.Ok(), c.ok);
        EXPECT_EQ(reader.Remaining(), c.ok ? c.following : c.following);
    }
    // A size beyond the bytes left fails the reader for good, though bytes remain.
    const u8 tooLong[] = {5, 0xAB, 0xCD};
    net::WireReader stopped(tooLong, 3);
    EXPECT_EQ(stopped.ReadSize(), 0u);
    EXPECT_EQ(stopped.ReadU8(), 0u);
    EXPECT_FALSE(stopped.Ok());
    // A reader that already overflowed reads no size.
    const u8 one[] = {0};
    net::WireReader spent(one, 1);
    spent.ReadU16();
    EXPECT_EQ(spent.ReadSize(), 0u);
}

TEST(WireStream, VarUintReadsAtMostFiveGroups)
{
    // Five groups with the continuation bit on all of them: the fifth group's high bits are
    // dropped and the sixth byte is left unread.
    const u8 data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x42};
    net::WireReader reader(data, sizeof(data));
    EXPECT_EQ(reader.ReadVarUint(), 0xFFFFFFFFu);
    EXPECT_EQ(reader.ReadU8(), 0x42u);
    EXPECT_TRUE(reader.Ok());
}

TEST(WireStream, RangedFloatsTable)
{
    struct Case
    {
        f32 value;
        f32 min;
        f32 max;
        u32 bits;
        u32 written;
        f32 readBack;
    };
    const f32 nan = std::nanf("");
    const Case cases[] = {
        {10.0f, 0.0f, 10.0f, 8, 255, 10.0f},
        {5.0f, 0.0f, 10.0f, 8, 128, 128.0f / 255.0f * 10.0f},
        {-3.0f, 0.0f, 10.0f, 8, 0, 0.0f},
        {nan, 0.0f, 10.0f, 8, 0, 0.0f},
        {10.0f, 0.0f, 10.0f, 32, 4294967295u, 10.0f},
        {1e9f, 0.0f, 10.0f, 32, 4294967295u, 10.0f},
        {7.0f, 3.0f, 3.0f, 8, 0, 3.0f},
        {1.0f, 0.0f, 1.0f, 1, 1, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.value << " in [" << c.min << ", " << c.max << "] " << c.bits);
        net::WireWriter writer;
        writer.WriteFloatRanged(c.value, c.min, c.max, c.bits);
        EXPECT_EQ(writer.BitCount(), c.bits);
        Bytes bytes = ToBytes(writer.Bytes());
        net::WireReader raw(nettest::View(bytes));
        EXPECT_EQ(raw.ReadBits(c.bits), c.written);
        net::WireReader reader(nettest::View(bytes));
        EXPECT_FLOAT_EQ(reader.ReadFloatRanged(c.min, c.max, c.bits), c.readBack);
    }
}

TEST(WireStream, ContractViolationsAreReported)
{
    coretest::RecordingHook hook;
    net::WireWriter writer;
    writer.WriteBits(1, 33);
    EXPECT_TRUE(hook.SawOnly("bits <= 32", "bits <= 32"));
    EXPECT_EQ(writer.BitCount(), 0u);
    hook.Clear();
    writer.WriteFloatRanged(1.0f, 0.0f, 1.0f, 0);
    EXPECT_TRUE(hook.SawOnly("bits >= 1 && bits <= 32", "bits >= 1 && bits <= 32"));
    hook.Clear();
    const u8 data[] = {1, 2, 3, 4, 5};
    net::WireReader reader(data, 5);
    EXPECT_EQ(reader.ReadBits(40), 0u);
    EXPECT_TRUE(hook.SawOnly("bits <= 32", "bits <= 32"));
}

TEST(WireStream, ResetKeepsNothingPending)
{
    net::WireWriter writer;
    writer.WriteBits(3, 3);
    writer.WriteU32(5);
    writer.Reset();
    EXPECT_EQ(writer.BitCount(), 0u);
    writer.WriteU8(0xAA);
    EXPECT_EQ(ToBytes(writer.Bytes()), Bytes({0xAA}));
}

TEST(WireStream, RoomWrittenInPlaceKeepsTheBytesBeforeIt)
{
    // At a byte boundary the room follows the bytes so far, and what is dropped is its unused
    // tail; off a boundary (or for no bytes) there is none, and the writer is unchanged.
    net::WireWriter writer;
    writer.WriteU16(0x0201);
    u8* room = writer.AppendUnwritten(5);
    ASSERT_NE(room, nullptr);
    room[0] = 3;
    room[1] = 4;
    writer.DropLast(3);
    writer.WriteU8(5);
    EXPECT_EQ(ToBytes(writer.Bytes()), Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(writer.AppendUnwritten(0), nullptr);
    writer.WriteBits(1, 3);
    EXPECT_EQ(writer.AppendUnwritten(4), nullptr);
    writer.DropLast(1);
    EXPECT_EQ(writer.BitCount(), 43u);
    EXPECT_EQ(ToBytes(writer.Bytes()), Bytes({1, 2, 3, 4, 5, 1}));
}
