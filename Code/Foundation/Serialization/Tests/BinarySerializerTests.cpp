/*
 * Pins down the byte layout and the failure behaviour of BinarySerializer by writing to a
 * MemoryStream, comparing raw bytes and reading them back. Values lie back to back in
 * little-endian order without names or type tags, so a reader must ask for the same types in the
 * same order as the writer. Strings, arrays and sections begin with a u32 length. Reader and
 * writer share the position of the stream, which is why tests rewind between the two. Damaged
 * input is built by hand, and the failure tests expect an error on the serializer instead of a
 * crash or a large allocation.
 */
#include "Serialization/BinarySerializer.h"
#include "SerializerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace core;
using serializationtest::MakeType;

namespace
{
    // Copies the whole content whatever the current position is, so it works right after writing
    // as well as after a partial read.
    std::vector<u8> Bytes(const MemoryStream& stream)
    {
        Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    // Writing leaves the position at the end; without the seek the first read would find nothing.
    MemoryStream StreamOf(const std::vector<u8>& bytes)
    {
        MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, SeekOrigin::Begin);
        return stream;
    }

    // Covers the different value kinds in one object. The order in Visit is the stored layout, so
    // a change here also needs new golden bytes.
    struct Sample
    {
        bool flag = false;
        i16 small = 0;
        u32 number = 0;
        f32 ratio = 0;
        WideString name;
        Guid id;
        Array<u8> bytes;
        Array<WideString> tags;

        void Visit(Serializer& s)
        {
            s.Field("flag", flag);
            s.Field("small", small);
            s.Field("number", number);
            s.Field("ratio", ratio);
            s.Field("name", name);
            s.Field("id", id);
            s.Field("bytes", bytes);
            s.Field("tags", tags);
        }
    };

    Sample MakeSample()
    {
        // The values make byte order and width visible: -2 shows two's complement, 1.5 has an
        // exact float pattern, and the Guid has sixteen different bytes.
        Sample sample;
        sample.flag = true;
        sample.small = -2;
        sample.number = 7;
        sample.ratio = 1.5f;
        sample.name = WideString("hi");
        sample.id = Guid(0x0102030405060708ull, 0x1112131415161718ull);
        sample.bytes.PushBack(0xAB);
        sample.bytes.PushBack(0xCD);
        sample.tags.PushBack(WideString("x"));
        return sample;
    }
} // namespace

TEST(BinarySerializer, GoldenBytesOfSample)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        Sample sample = MakeSample();
        sample.Visit(writer);
        EXPECT_TRUE(writer.Ok());
    }
    // Nothing is padded: 1 + 2 + 4 + 4 + 6 + 16 + 6 + 9 = 48 bytes. The last 9 are the element
    // count, the length of the one string and its single character.
    const std::vector<u8> expected = {
        0x01,                                           // bool
        0xFE, 0xFF,                                     // i16 -2
        0x07, 0x00, 0x00, 0x00,                         // u32 7
        0x00, 0x00, 0xC0, 0x3F,                         // f32 1.5
        0x02, 0x00, 0x00, 0x00, 'h', 'i',               // string
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // Guid high half
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, // Guid low half
        0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD,             // byte array: count, one blob
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'x', // string array
    };
    EXPECT_EQ(Bytes(stream), expected);

    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    Sample back;
    back.Visit(reader);
    ASSERT_TRUE(reader.Ok());
    Sample original = MakeSample();
    EXPECT_EQ(back.flag, original.flag);
    EXPECT_EQ(back.small, original.small);
    EXPECT_EQ(back.number, original.number);
    EXPECT_EQ(back.ratio, original.ratio);
    EXPECT_EQ(back.name, original.name);
    EXPECT_EQ(back.id, original.id);
    // Asserted, not just expected, because the next line indexes into the array.
    ASSERT_EQ(back.bytes.Size(), 2u);
    EXPECT_EQ(back.bytes[1], 0xCD);
    ASSERT_EQ(back.tags.Size(), 1u);
    EXPECT_EQ(back.tags[0], "x");
}

// The two u32 values are stored as 01 00 00 00 02 00 00 00. Read as one u64, the first lands in
// the low half and the second in the high half, since nothing in the data marks where a value
// ends.
TEST(BinarySerializer, SkippedValueDesynchronisesLaterValues)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        u32 a = 1, b = 2;
        writer.Scalar(a);
        writer.Scalar(b);
    }
    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    u64 both = 0;
    reader.Scalar(both);
    EXPECT_EQ(both, (2ull << 32) | 1u);
}

TEST(BinarySerializer, StoredBoolOtherThanZeroOrOneIsNormalised)
{
    MemoryStream stream = StreamOf({0x02, 0xFF, 0x00});
    BinarySerializer reader(&stream, SerializeMode::Read);
    // Each start value is the opposite of the expected result, so a value the reader left alone
    // would be noticed.
    bool values[3] = {false, false, true};
    for (bool& value : values)
        reader.Scalar(value);
    EXPECT_TRUE(reader.Ok());
    u8 raw[3];
    // Looks at the stored byte itself. A bool holding 2 or 0xFF would have undefined behaviour
    // when read as a bool, so comparing with true could not show the difference.
    std::memcpy(raw, values, 3);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[2], 0);
}

TEST(BinarySerializer, ArrayCountPlausibility)
{
    struct Case
    {
        u32 count;
        bool countPasses;
    };
    // Up to 4096 passes without asking the stream; one more is checked against the bytes left.
    for (Case c : {Case{5000, false}, Case{4000, true}, Case{4096, true}, Case{4097, false}})
    {
        // A count followed by 100 bytes of elements. Counts of 4097 and 5000 exceed both the 4096
        // limit and those 100 bytes, so they fail at once.
        std::vector<u8> bytes(4 + 100, 0);
        std::memcpy(bytes.data(), &c.count, 4);
        MemoryStream stream = StreamOf(bytes);
        BinarySerializer reader(&stream, SerializeMode::Read);
        u32 count = 0;
        reader.BeginArray(count);
        if (!c.countPasses)
        {
            EXPECT_EQ(reader.Error(), ErrorCode::Internal);
            // A refused count becomes 0, so a loop that runs up to it does nothing.
            EXPECT_EQ(count, 0u);
            continue;
        }
        EXPECT_TRUE(reader.Ok());
        EXPECT_EQ(count, c.count);
        // The count passes; the elements run out at the first short read.
        u32 element = 0;
        // The 100 bytes hold 25 u32 elements, so the 26th read fails. Checking Ok stops the loop
        // there instead of going through thousands of empty rounds.
        for (u32 i = 0; i < count && reader.Ok(); ++i)
            reader.Scalar(element);
        EXPECT_EQ(reader.Error(), ErrorCode::Internal);
    }
}

// A declared length must be compared with the bytes left before memory is reserved for it;
// otherwise four damaged bytes could ask for almost 4 GB.
TEST(BinarySerializer, ImplausibleLengthsFailWithoutAllocating)
{
    // A byte array of 5000 with 100 bytes left, and a string of 4 GB with 100 bytes left.
    for (u32 declared : {5000u, 0xFFFFFFF0u})
    {
        std::vector<u8> bytes(4 + 100, 'a');
        std::memcpy(bytes.data(), &declared, 4);
        MemoryStream stream = StreamOf(bytes);
        // Shared by the string and the array below, so a single check at the end proves that
        // neither requested memory.
        serializationtest::CountingAllocator counting;
        BinarySerializer reader(&stream, SerializeMode::Read);
        WideString text(&counting);
        reader.String(text);
        EXPECT_EQ(reader.Error(), ErrorCode::Internal);
        EXPECT_TRUE(text.IsEmpty());

        // A new reader is needed as well as the rewind, because the first one keeps its error.
        stream.Seek(0, SeekOrigin::Begin);
        BinarySerializer arrays(&stream, SerializeMode::Read);
        Array<u8> data(&counting);
        arrays.Field("data", data);
        EXPECT_EQ(arrays.Error(), ErrorCode::Internal);
        EXPECT_EQ(data.Size(), 0u);
        EXPECT_EQ(counting.requested, 0u);
    }
}

// This stream reports -1 as its size, so a length cannot be checked in advance. The string may
// therefore grow only as data arrives: 0xFFFFFFF0 bytes are declared, 100 arrive, and the capacity
// stays within 64 KiB.
TEST(BinarySerializer, HugeLengthsFromUnsizedStreamsGrowOnlyWithArrivingBytes)
{
    std::vector<u8> bytes(4 + 100, 'a');
    u32 declared = 0xFFFFFFF0u;
    std::memcpy(bytes.data(), &declared, 4);
    MemoryStream inner = StreamOf(bytes);
    serializationtest::UnsizedStream stream(inner);
    BinarySerializer reader(&stream, SerializeMode::Read);
    WideString text;
    reader.String(text);
    EXPECT_EQ(reader.Error(), ErrorCode::Internal);
    EXPECT_EQ(text.Size(), 100u);
    EXPECT_LE(text.Capacity(), 65536u);

    // Rewinds the inner stream, since Seek on the wrapper moves nothing.
    inner.Seek(0, SeekOrigin::Begin);
    BinarySerializer sections(&stream, SerializeMode::Read);
    sections.BeginSection();
    EXPECT_EQ(sections.Error(), ErrorCode::Internal);
    // Starts at 5 so the zero below shows that a read after the failed section still overwrites
    // its target.
    u32 value = 5;
    sections.Scalar(value);
    EXPECT_EQ(value, 0u);
    sections.EndSection();

    inner.Seek(0, SeekOrigin::Begin);
    BinarySerializer arrays(&stream, SerializeMode::Read);
    Array<u8> data;
    arrays.Field("data", data);
    EXPECT_EQ(arrays.Error(), ErrorCode::Internal);
    EXPECT_LE(data.Size(), 65536u);
}

TEST(BinarySerializer, EmptyStringIsFourZeroBytes)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        WideString empty;
        writer.String(empty);
    }
    EXPECT_EQ(Bytes(stream), (std::vector<u8>{0, 0, 0, 0}));
    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    // Old content shows that reading an empty string clears the target instead of leaving it.
    WideString text("old");
    reader.String(text);
    EXPECT_TRUE(reader.Ok());
    EXPECT_TRUE(text.IsEmpty());
}

TEST(BinarySerializer, EmptyByteArrayWritesCountOnly)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        Array<u8> empty;
        writer.Field("bytes", empty);
    }
    EXPECT_EQ(Bytes(stream), (std::vector<u8>{0, 0, 0, 0}));
    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    Array<u8> back;
    back.PushBack(9);
    reader.Field("bytes", back);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(back.Size(), 0u);
}

// The outer length is 1 + 2 + 4 + 4 = 11: the u8, the u16, the inner length prefix and the inner
// u32. The final 9 lies outside both sections.
TEST(BinarySerializer, SectionsAreLengthPrefixedAndSkippable)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        writer.BeginSection();
        u8 a = 1;
        u16 b = 2;
        u32 c = 3;
        writer.Scalar(a);
        writer.Scalar(b);
        writer.BeginSection();
        writer.Scalar(c);
        writer.EndSection();
        writer.EndSection();
        u8 after = 9;
        writer.Scalar(after);
        EXPECT_TRUE(writer.Ok());
    }
    EXPECT_EQ(Bytes(stream), (std::vector<u8>{11, 0, 0, 0, 1, 2, 0, 4, 0, 0, 0, 3, 0, 0, 0, 9}));

    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    reader.BeginSection();
    u8 a = 0;
    reader.Scalar(a);
    // Only 1 of the 11 bytes was read. Ending the section skips the other 10, including the inner
    // section that was never opened, so the next read finds the 9. This lets a reader ignore
    // trailing data it does not know.
    reader.EndSection();
    u8 after = 0;
    reader.Scalar(after);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(after, 9);
}

TEST(BinarySerializer, RawDataRoundTripReproducesDocument)
{
    MemoryStream original;
    {
        BinarySerializer writer(&original, SerializeMode::Write);
        writer.BeginSection();
        u32 x = 0x11223344;
        WideString s("abc");
        writer.Scalar(x);
        writer.String(s);
        writer.EndSection();
    }
    original.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&original, SerializeMode::Read);
    reader.BeginSection();
    Array<u8> raw;
    EXPECT_TRUE(reader.RawData(raw));
    reader.EndSection();
    EXPECT_TRUE(reader.Ok());
    // 4 bytes for the u32, 4 for the string length and 3 characters. The section's own length is
    // not included; writing the raw bytes inside a new section adds it again, which makes the copy
    // identical.
    EXPECT_EQ(raw.Size(), 11u);
    EXPECT_EQ(raw[0], 0x44);

    MemoryStream copy;
    {
        BinarySerializer writer(&copy, SerializeMode::Write);
        writer.BeginSection();
        EXPECT_TRUE(writer.RawData(raw));
        writer.EndSection();
    }
    EXPECT_EQ(Bytes(copy), Bytes(original));

    // After a value was read, only the unread rest comes out: the string, its length first.
    original.Seek(0, SeekOrigin::Begin);
    BinarySerializer partial(&original, SerializeMode::Read);
    partial.BeginSection();
    u32 first = 0;
    partial.Scalar(first);
    Array<u8> rest;
    EXPECT_TRUE(partial.RawData(rest));
    // 11 bytes less the 4 already read. Index 0 is the low byte of the string length, and index 4
    // is the first character.
    ASSERT_EQ(rest.Size(), 7u);
    EXPECT_EQ(rest[0], 3u);
    EXPECT_EQ(rest[4], u8('a'));
}

// RawData reports misuse through its return value and sets no error, and an EndSection without a
// matching begin is ignored. In both cases the stream stays empty.
TEST(BinarySerializer, RawDataOutsideSectionAndStrayEndSection)
{
    MemoryStream stream;
    BinarySerializer writer(&stream, SerializeMode::Write);
    Array<u8> raw;
    raw.PushBack(1);
    EXPECT_FALSE(writer.RawData(raw));
    writer.EndSection();
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(stream.Size(), 0);
}

TEST(BinarySerializer, UnknownScalarKindMovesNothing)
{
    MemoryStream stream;
    BinarySerializer writer(&stream, SerializeMode::Write);
    u64 value = 5;
    writer.Scalar(&value, static_cast<ScalarKind>(11));
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(stream.Size(), 0);
    // Puts one byte in the stream so that a reader wrongly consuming something would show up in
    // Tell.
    stream.Write("\x07", 1);
    stream.Seek(0, SeekOrigin::Begin);
    BinarySerializer reader(&stream, SerializeMode::Read);
    reader.Scalar(&value, static_cast<ScalarKind>(11));
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(stream.Tell(), 0); // nothing was taken
    EXPECT_EQ(BinarySerializer::ScalarSize(ScalarKind::F64), 8u);
    EXPECT_EQ(BinarySerializer::ScalarSize(ScalarKind::U16), 2u);
}

// The length of a section is known only when it ends, so its content is held back until then. A
// writer destroyed too early drops the held bytes, and no half-written section appears in the
// stream.
TEST(BinarySerializer, OpenSectionNeverReachesStream)
{
    MemoryStream stream;
    {
        BinarySerializer writer(&stream, SerializeMode::Write);
        writer.BeginSection();
        u32 x = 1;
        writer.Scalar(x);
    }
    EXPECT_EQ(stream.Size(), 0);
}

TEST(BinarySerializer, ReadsAfterFailureGiveZerosAndEmptyStrings)
{
    // Two bytes are too few for the u32. The error then persists, and later reads replace the old
    // values with an empty string and 0.
    MemoryStream stream = StreamOf({1, 2});
    BinarySerializer reader(&stream, SerializeMode::Read);
    u32 value = 7;
    reader.Scalar(value);
    EXPECT_EQ(reader.Error(), ErrorCode::Internal);
    WideString text("x");
    reader.String(text);
    EXPECT_TRUE(text.IsEmpty());
    u16 more = 3;
    reader.Scalar(more);
    EXPECT_EQ(more, 0);

    // A null stream is accepted on construction; the first read reports the error.
    BinarySerializer noStream(nullptr, SerializeMode::Read);
    u8 byte = 4;
    noStream.Scalar(byte);
    EXPECT_EQ(noStream.Error(), ErrorCode::Internal);
}

TEST(BinarySerializer, DamagedDocumentsNeverCrash)
{
    // Random and truncated bytes read through a visitor with arrays, strings and sections.
    u64 state = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 300; ++round)
    {
        // Lengths run from 0 to 63 and start over, so the empty document and cuts inside a value
        // both occur.
        std::vector<u8> bytes(static_cast<usize>(round % 64));
        for (u8& b : bytes)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Takes the top byte, because the low bits of such a generator repeat after short
            // periods.
            b = static_cast<u8>(state >> 56);
        }
        MemoryStream stream = StreamOf(bytes);
        BinarySerializer reader(&stream, SerializeMode::Read);
        reader.BeginSection();
        Sample sample;
        sample.Visit(reader);
        // Called even if the section failed to open. The second visit then covers reading on after
        // an error or past the section, and Ok is not checked because some random input may be
        // valid.
        reader.EndSection();
        Sample more;
        more.Visit(reader);
        // Whatever length was declared, a string cannot hold more characters than the document has
        // bytes.
        EXPECT_LE(sample.name.Size(), bytes.size());
    }
}

TEST(BinarySerializerFactory, MakesHandleInEitherMode)
{
    MemoryStream stream;
    {
        UniquePtr<SerializerHandle> handle = BinarySerializerFactory(stream, SerializeMode::Write);
        ASSERT_TRUE(handle && handle->serializer != nullptr);
        u16 value = 0x1234;
        handle->serializer->Scalar(value);
        // Completes the output through the handle before the bytes are compared.
        handle->Finish(stream);
    }
    EXPECT_EQ(Bytes(stream), (std::vector<u8>{0x34, 0x12}));
    stream.Seek(0, SeekOrigin::Begin);
    UniquePtr<SerializerHandle> handle = BinarySerializerFactory(stream, SerializeMode::Read);
    ASSERT_TRUE(handle && handle->serializer != nullptr);
    u16 back = 0;
    handle->serializer->Scalar(back);
    EXPECT_EQ(back, 0x1234);
    EXPECT_FALSE(handle->serializer->IsText());
}
