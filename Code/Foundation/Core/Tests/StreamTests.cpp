/*
 * Checks the byte streams over memory, files, file windows and buffers, and the binary reader and
 * writer on top of them. The tests pin returned byte counts, positions after success and refusal,
 * growth steps, and how failures stick. Wrappers such as BufferedStream take a pointer to their
 * source, so the source is declared first and is still alive when the wrapper's destructor flushes
 * into it. Two fakes help: one counts the calls that reach a source, the other hides size and
 * position and accepts a set number of bytes.
 */
#include "Core/IO/BinaryReader.h"
#include "Core/IO/BinaryWriter.h"
#include "Core/IO/Stream.h"

#include "HostFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using core::BinaryReader;
using core::BinaryWriter;
using core::BufferedStream;
using core::FileMode;
using core::FileRangeStream;
using core::FileStream;
using core::MemoryStream;
using core::SeekOrigin;

namespace
{
    // Copies the whole content whatever the current position, and leaves the position alone. The
    // explicit length keeps zero bytes in the result.
    std::string Contents(const MemoryStream& stream)
    {
        auto data = stream.Data();
        return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
    }

    // Writing leaves the position behind the last byte, where a read would return 0, so the stream
    // is rewound before a test uses it.
    void Fill(MemoryStream& stream, const std::string& bytes)
    {
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, SeekOrigin::Begin);
    }

    // A stream that counts source calls, over a MemoryStream.
    class CountingStream final : public core::Stream
    {
    public:
        u64 Read(void* buffer, u64 size) override
        {
            // Counted before forwarding, so a call that delivers no bytes counts too.
            ++reads;
            return inner.Read(buffer, size);
        }
        u64 Write(const void* data, u64 size) override
        {
            ++writes;
            return inner.Write(data, size);
        }
        i64 Seek(i64 offset, SeekOrigin origin) override { return inner.Seek(offset, origin); }
        i64 Tell() override { return inner.Tell(); }
        i64 Size() override { return inner.Size(); }
        bool IsOpen() const override { return true; }

        // Public so that tests can preload or inspect the bytes without raising the counters.
        MemoryStream inner;
        int reads = 0;
        int writes = 0;
    };

    // A stream that cannot tell its size or position and accepts a limited number of bytes.
    class OpaqueStream final : public core::Stream
    {
    public:
        u64 Read(void*, u64) override { return 0; }
        // Takes the smaller of size and room and lowers room by it. With room 6, a 4-byte write
        // returns 4 and leaves 2, and the next 4-byte write returns 2 and leaves 0.
        u64 Write(const void*, u64 size) override
        {
            u64 count = size < room ? size : room;
            room -= count;
            return count;
        }
        i64 Seek(i64, SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }

        // Bytes the stream will still accept. Tests change it midway to make a target that refused
        // bytes willing again.
        u64 room = 0;
    };
} // namespace

TEST(MemoryStream, GrowsFromSixtyFourAndSeeksWithinSize)
{
    MemoryStream stream;
    EXPECT_EQ(stream.Write("0123456789", 10), 10u);
    EXPECT_EQ(stream.Capacity(), 64u);
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Tell(), 10);
    // The bound is the size, 10, not the capacity, 64. A refused seek returns -1 and leaves the
    // position where it was.
    EXPECT_EQ(stream.Seek(11, SeekOrigin::Begin), -1);
    EXPECT_EQ(stream.Tell(), 10);
    EXPECT_EQ(stream.Seek(-1, SeekOrigin::Begin), -1);
    // The position just behind the last byte is valid; one further is not.
    EXPECT_EQ(stream.Seek(0, SeekOrigin::End), 10);
    EXPECT_EQ(stream.Seek(-4, SeekOrigin::Current), 6);
    // 6 + 5 = 11 lies past the size of 10, so the seek is refused and the position stays 6.
    EXPECT_EQ(stream.Seek(5, SeekOrigin::Current), -1);
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_TRUE(stream.IsOpen());
}

TEST(MemoryStream, CapacityDoublesUntilItHoldsTheWrite)
{
    MemoryStream stream;
    std::string bytes(100, 'x');
    stream.Write(bytes.data(), bytes.size());
    // Capacity starts at 64 and doubles until the write fits: 100 bytes need one doubling, to 128.
    EXPECT_EQ(stream.Capacity(), 128u);
    std::string more(300, 'y');
    stream.Write(more.data(), more.size());
    // 100 + 300 = 400 bytes: 128 doubles to 256, still too small, then to 512.
    EXPECT_EQ(stream.Capacity(), 512u);
    EXPECT_EQ(stream.Size(), 400);
    EXPECT_EQ(stream.Write("z", 0), 0u);
    EXPECT_EQ(stream.Size(), 400);
}

TEST(MemoryStream, WriteInsideOverwritesAndKeepsSize)
{
    MemoryStream stream;
    Fill(stream, "0123456789");
    stream.Seek(2, SeekOrigin::Begin);
    EXPECT_EQ(stream.Write("abc", 3), 3u);
    EXPECT_EQ(Contents(stream), "01abc56789");
    EXPECT_EQ(stream.Tell(), 5);
    stream.Seek(8, SeekOrigin::Begin);
    // Starts two bytes before the end: X and Y replace 8 and 9, and Z extends the size from 10 to
    // 11.
    stream.Write("XYZ", 3);
    EXPECT_EQ(Contents(stream), "01abc567XYZ");
}

TEST(MemoryStream, ReadStopsAtTheEndAndClearKeepsCapacity)
{
    MemoryStream stream;
    Fill(stream, "hello");
    char buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    // Eight bytes are asked for but two are left. A short count marks the end, and a read at the
    // end returns 0.
    EXPECT_EQ(stream.Read(buffer, 8), 2u);
    EXPECT_EQ(stream.Read(buffer, 8), 0u);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Tell(), 0);
    // Clear resets size and position but keeps the block, so refilling up to 64 bytes needs no new
    // allocation.
    EXPECT_EQ(stream.Capacity(), 64u);
}

TEST(MemoryStream, BytesLiveOnTheGivenAllocator)
{
    coretest::CountingAllocator allocator;
    {
        MemoryStream stream(&allocator);
        stream.Write("abc", 3);
        // The first write puts one block on the allocator passed in. The inner scope ends the
        // stream's life so that the count can be seen to drop to 0 again.
        EXPECT_EQ(allocator.live, 1);
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(FileStream, WritesReadsSeeksAndReportsAFailedOpen)
{
    coretest::TempFolder folder;
    std::string path = folder / "file.bin";
    {
        FileStream stream(path.c_str(), FileMode::Write);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.Write("abcdef", 6), 6u);
        EXPECT_EQ(stream.Tell(), 6);
        EXPECT_TRUE(stream.Flush());
    }
    FileStream stream(path.c_str(), FileMode::Read);
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Seek(2, SeekOrigin::Begin), 2);
    char buffer[8] = {};
    // From offset 2 of 6 bytes, four remain although eight were requested.
    EXPECT_EQ(stream.Read(buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(stream.Read(buffer, 8), 0u);
    // A stream opened for reading accepts no bytes and reports that through the count.
    EXPECT_EQ(stream.Write("x", 1), 0u);

    // A failed open shows in IsOpen, and later calls stay harmless: counts are 0, positions and
    // sizes -1, Flush is false.
    FileStream missing((folder / "missing.bin").c_str(), FileMode::Read);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Read(buffer, 1), 0u);
    EXPECT_EQ(missing.Write("x", 1), 0u);
    EXPECT_EQ(missing.Seek(0, SeekOrigin::Begin), -1);
    EXPECT_EQ(missing.Size(), -1);
    EXPECT_FALSE(missing.Flush());
}

TEST(FileRangeStream, IsClosedWhenTheFileIsShorterThanTheWindow)
{
    coretest::TempFolder folder;
    std::string path = folder / "file.bin";
    coretest::WriteHostFile(path, std::string(120, 'a'));
    // The window would end at 150, past the 120 bytes of the file.
    EXPECT_FALSE(FileRangeStream(path.c_str(), 100, 50).IsOpen());
    // The sum of offset and size wraps around in 64 bits: the largest value plus 2 is 1, which
    // would seem to fit into 120 bytes. The bounds check must not depend on that sum.
    EXPECT_FALSE(FileRangeStream(path.c_str(), ~0ull, 2).IsOpen());
    EXPECT_FALSE(FileRangeStream((folder / "missing").c_str(), 0, 0).IsOpen());
    EXPECT_TRUE(FileRangeStream(path.c_str(), 100, 20).IsOpen());
    // An empty window exactly at the end of the file is valid, as is the window above it that ends
    // there.
    EXPECT_TRUE(FileRangeStream(path.c_str(), 120, 0).IsOpen());
}

TEST(FileRangeStream, ReadsStopAtTheWindowsEnd)
{
    coretest::TempFolder folder;
    std::string path = folder / "file.bin";
    coretest::WriteHostFile(path, "0123456789abcdef");
    // The window covers file offsets 4 to 9, the bytes 456789. Positions and size are relative to
    // the window, so its first byte is at position 0.
    FileRangeStream stream(path.c_str(), 4, 6);
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.Size(), 6);
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    // Two bytes are left in the window. The file goes on with abcdef, which must not leak into the
    // result.
    EXPECT_EQ(stream.Read(buffer, 16), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(stream.Read(buffer, 16), 0u);
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(stream.Write("x", 1), 0u);

    // 7 is past the window size of 6, although the file has a byte there. Refused seeks leave the
    // position at 6.
    EXPECT_EQ(stream.Seek(7, SeekOrigin::Begin), -1);
    EXPECT_EQ(stream.Seek(-1, SeekOrigin::Begin), -1);
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(stream.Seek(-2, SeekOrigin::End), 4);
    EXPECT_EQ(stream.Read(buffer, 16), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // The read before ended at 6, so -5 leads to position 1, which is file offset 5.
    EXPECT_EQ(stream.Seek(-5, SeekOrigin::Current), 1);
    EXPECT_EQ(stream.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '5');
}

TEST(BufferedStream, SeekAfterReadLeavesSourceJustAfterTheDeliveredBytes)
{
    MemoryStream source;
    Fill(source, std::string("0123456789abcdefghijklmnopqrstuvwxyz"));
    BufferedStream stream(&source, 16);
    char buffer[10] = {};
    EXPECT_EQ(stream.Read(buffer, 10), 10u);
    // The 10-byte read made the buffer fetch 16 from the source. Tell on the buffered stream must
    // report the 10 delivered bytes, not how far the source has moved.
    EXPECT_EQ(source.Tell(), 16);
    EXPECT_EQ(stream.Tell(), 10);
    // Even a seek by 0 drops the 6 bytes that were fetched but not delivered and moves the source
    // back from 16 to 10. Code that goes on with the source directly relies on this.
    EXPECT_EQ(stream.Seek(0, SeekOrigin::Current), 10);
    EXPECT_EQ(source.Tell(), 10);
}

TEST(BufferedStream, ManySmallReadsMakeOneSourceReadPerBuffer)
{
    CountingStream source;
    std::string bytes(64, 'q');
    source.inner.Write(bytes.data(), bytes.size());
    source.inner.Seek(0, SeekOrigin::Begin);
    BufferedStream stream(&source, 32);
    char c = 0;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(stream.Read(&c, 1), 1u);
    // 64 one-byte reads through a 32-byte buffer make two fills. The count is taken before the
    // read past the end, which may ask the source again.
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(stream.Read(&c, 1), 0u);
    EXPECT_EQ(stream.Read(&c, 0), 0u);
}

TEST(BufferedStream, DestructionFlushesPendingWrites)
{
    CountingStream source;
    {
        BufferedStream stream(&source, 4);
        EXPECT_EQ(stream.Write("abcdef", 6), 6u);
        // The 4-byte buffer went out once with abcd, while ef is still waiting.
        EXPECT_EQ(source.writes, 1);
        EXPECT_EQ(stream.Tell(), 6);
        // Tell counts the two waiting bytes, but Size reports the 4 that have reached the source,
        // so the two can differ until a flush.
        EXPECT_EQ(stream.Size(), 4);
    }
    // The destructor made the second source write, with ef.
    EXPECT_EQ(source.writes, 2);
    EXPECT_EQ(Contents(source.inner), "abcdef");
}

TEST(BufferedStream, SwitchingFromReadToWriteWritesAtTheLogicalPosition)
{
    MemoryStream source;
    Fill(source, "0123456789");
    {
        BufferedStream stream(&source, 8);
        char buffer[3] = {};
        EXPECT_EQ(stream.Read(buffer, 3), 3u);
        // The 3-byte read filled the 8-byte buffer, so the source is ahead of the caller. The
        // write has to land at 3, right after the delivered bytes, and not where the source
        // stands.
        EXPECT_EQ(stream.Write("XY", 2), 2u);
        EXPECT_EQ(stream.Tell(), 5);
        // Flush puts XY at offsets 3 and 4 and leaves the source at 5, so the following read goes
        // on with 56.
        stream.Flush();
        EXPECT_EQ(source.Tell(), 5);
        EXPECT_EQ(stream.Read(buffer, 2), 2u);
        EXPECT_EQ(std::string(buffer, 2), "56");
    }
    EXPECT_EQ(Contents(source), "012XY56789");
}

TEST(BufferedStream, ZeroSizeBufferUsesOneByte)
{
    MemoryStream source;
    {
        // A requested size of 0 must still give a working stream: all three bytes are accepted and
        // have arrived once it is destroyed.
        BufferedStream stream(&source, 0);
        EXPECT_EQ(stream.Write("abc", 3), 3u);
        EXPECT_TRUE(stream.IsOpen());
    }
    EXPECT_EQ(Contents(source), "abc");
}

TEST(BufferedStream, AFailedBufferAllocationPassesBytesStraightThrough)
{
    // Created before the stream, so that it is in place when the constructor reports the failed
    // allocation.
    coretest::RecordingHook hook;
    MemoryStream source;
    {
        // The largest usize value cannot be allocated. The stream must stay usable without a
        // buffer and keep its position right for writes, seeks and reads.
        BufferedStream stream(&source, ~usize{0});
        EXPECT_TRUE(hook.SawOnly("newData != nullptr", "Array allocation failed"));
        EXPECT_EQ(stream.Write("abc", 3), 3u);
        EXPECT_EQ(stream.Tell(), 3);
        EXPECT_EQ(stream.Seek(1, SeekOrigin::Begin), 1);
        char buffer[4] = {};
        // From position 1 of 3 bytes, two remain.
        EXPECT_EQ(stream.Read(buffer, 4), 2u);
        EXPECT_EQ(std::string(buffer, 2), "bc");
        EXPECT_EQ(stream.Tell(), 3);
    }
    EXPECT_EQ(Contents(source), "abc");
}

TEST(BufferedStream, ASourceThatAcceptsNothingFailsEveryLaterWrite)
{
    OpaqueStream target; // room 0: accepts nothing
    BufferedStream stream(&target, 8);
    BinaryWriter writer(&stream);
    EXPECT_TRUE(writer.Write(u32{1})); // still in the buffer
    // The flush is the first time the target is asked, and it takes nothing. Write returned true
    // above because 4 bytes fit into the 8-byte buffer, so success there does not mean that the
    // bytes have arrived.
    stream.Flush();
    EXPECT_FALSE(writer.Write(u32{2}));
    EXPECT_FALSE(writer.Ok());
    // The failure stays, also once the target would accept bytes again.
    target.room = 100;
    EXPECT_EQ(stream.Write("abc", 3), 0u);
    stream.Flush();
    // Room is still 100, so neither the write nor the flush offered the target a byte after the
    // failure.
    EXPECT_EQ(target.room, 100u);
}

TEST(BufferedStream, AShortFlushInsideAWriteFailsThatWrite)
{
    OpaqueStream target;
    target.room = 5;
    BufferedStream stream(&target, 4);
    EXPECT_EQ(stream.Write("abcd", 4), 4u); // the first full buffer went out whole
    // One byte of room is left after abcd. The next full buffer, efgh, is taken short, and the
    // call reports 0 rather than a partial count. The one-byte write after it fails as well.
    EXPECT_EQ(stream.Write("efghij", 6), 0u);
    EXPECT_EQ(stream.Write("k", 1), 0u);
}

TEST(BinaryReader, ReadsRawValuesInMachineOrder)
{
    MemoryStream stream;
    BinaryWriter writer(&stream);
    writer.Write(u8{0x12});
    writer.Write(u16{0x3456});
    writer.Write(u32{0x789ABCDE});
    writer.Write(i64{-2});
    writer.Write(1.5f);
    writer.Write(2.25);
    EXPECT_TRUE(writer.Ok());
    // The values lie back to back, without padding or type marks: 27 bytes, so the reader must ask
    // for the same types in the same order.
    EXPECT_EQ(stream.Size(), 1 + 2 + 4 + 8 + 4 + 8);
    // The expected bytes have the lowest byte first, as little-endian machines store them: 0x3456
    // becomes 56 34. The first seven bytes cover the u8, the u16 and the u32.
    EXPECT_EQ(Contents(stream).substr(0, 7), std::string("\x12\x56\x34\xDE\xBC\x9A\x78", 7));

    stream.Seek(0, SeekOrigin::Begin);
    BinaryReader reader(&stream);
    u8 a = 0;
    u16 b = 0;
    u32 c = 0;
    i64 d = 0;
    f32 e = 0;
    f64 f = 0;
    EXPECT_TRUE(reader.Read(a) && reader.Read(b) && reader.Read(c));
    EXPECT_TRUE(reader.Read(d) && reader.Read(e) && reader.Read(f));
    EXPECT_EQ(a, 0x12);
    EXPECT_EQ(b, 0x3456);
    EXPECT_EQ(c, 0x789ABCDEu);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, 1.5f);
    EXPECT_EQ(f, 2.25);
}

TEST(BinaryReader, ShortReadKeepsArrivedBytesThenZeroFillsLaterReads)
{
    MemoryStream stream;
    Fill(stream, "ab");
    BinaryReader reader(&stream);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(reader.Read(buffer, 4));
    // The two bytes that arrived are kept, and the rest of the caller's buffer is left as it was.
    EXPECT_EQ(std::string(buffer, 4), "abxx");
    EXPECT_FALSE(reader.Ok());
    // Starts with all bits set, so the zero below shows that a reader that has already failed
    // still clears the value instead of leaving it untouched.
    u32 value = 0xFFFFFFFFu;
    EXPECT_FALSE(reader.Read(value));
    EXPECT_EQ(value, 0u);
    // Once failed, a reader refuses even an empty read. A new reader on an empty stream accepts
    // one, so the failure belongs to the reader and not to the stream's end.
    EXPECT_FALSE(reader.Read(buffer, 0));
    MemoryStream empty;
    BinaryReader fresh(&empty);
    EXPECT_TRUE(fresh.Read(buffer, 0));
}

TEST(BinaryReader, CanReadTrustsSmallLengthsAndStreamsThatCannotTell)
{
    MemoryStream stream;
    Fill(stream, std::string(5000, 'a'));
    stream.Seek(100, SeekOrigin::Begin);
    BinaryReader reader(&stream);
    EXPECT_TRUE(reader.CanRead(4096));
    // 5000 bytes minus position 100 leaves exactly 4900; one more is refused.
    EXPECT_TRUE(reader.CanRead(4900));
    EXPECT_FALSE(reader.CanRead(4901));
    OpaqueStream opaque;
    // With no size to compare against, CanRead answers true even for 2^40 bytes. A true result
    // therefore does not prove that the bytes exist, and callers must limit what they reserve on
    // it.
    EXPECT_TRUE(BinaryReader(&opaque).CanRead(1ull << 40));
}

TEST(BinaryReader, ReadStringRoundTrips)
{
    MemoryStream stream;
    BinaryWriter writer(&stream);
    EXPECT_TRUE(writer.WriteString("hello"));
    EXPECT_TRUE(writer.WriteString(""));
    stream.Seek(0, SeekOrigin::Begin);
    BinaryReader reader(&stream);
    // Starts with old content to show that reading replaces the text instead of appending to it.
    core::WideString text("old");
    EXPECT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text, "hello");
    EXPECT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text, "");
    // Both strings are consumed, so no length is left to read: the call fails and the text is
    // empty.
    EXPECT_FALSE(reader.ReadString(text));
    EXPECT_EQ(text, "");
}

TEST(BinaryReader, ImplausibleStringLengthFailsWithoutAllocating)
{
    MemoryStream stream;
    // Claims 5000 bytes while 100 follow. The stream can tell its size, so the claim is refused
    // before any memory is requested.
    u32 length = 5000;
    stream.Write(&length, 4);
    std::string rest(100, 'r');
    stream.Write(rest.data(), rest.size());
    stream.Seek(0, SeekOrigin::Begin);

    coretest::CountingAllocator allocator;
    core::WideString text(&allocator);
    BinaryReader reader(&stream);
    EXPECT_FALSE(reader.ReadString(text));
    EXPECT_FALSE(reader.Ok());
    EXPECT_TRUE(allocator.requests.empty());
    // Just the 4 length bytes were consumed; no string bytes were read.
    EXPECT_EQ(stream.Tell(), 4);
}

TEST(BinaryReader, PlausibleStringLengthReservesThenFailsOnTheFirstMissingByte)
{
    MemoryStream stream;
    // Passes where 5000 fails in the test above, although 100 bytes follow in both. A length this
    // small is accepted unproven, at the cost of one modest reservation.
    u32 length = 4000;
    stream.Write(&length, 4);
    std::string rest(100, 'r');
    stream.Write(rest.data(), rest.size());
    stream.Seek(0, SeekOrigin::Begin);

    coretest::CountingAllocator allocator;
    core::WideString text(&allocator);
    BinaryReader reader(&stream);
    EXPECT_FALSE(reader.ReadString(text));
    EXPECT_FALSE(reader.Ok());
    ASSERT_EQ(allocator.requests.size(), 1u);
    EXPECT_GE(allocator.requests[0].size, 4000u);
    // The bytes that arrived before the failure stay in the text, so callers must check the result
    // and not the size.
    EXPECT_EQ(text.Size(), 100u);
    EXPECT_EQ(text, core::StringView(rest.data(), rest.size()));
}

TEST(BinaryReader, UnprovenStringLengthOnASizelessStreamReservesLittle)
{
    // Found by fuzzing the capture reader: a stream that cannot tell its size let a stored length
    // of 2.3 GB reserve the whole string before a single byte arrived.
    class SizelessStream final : public core::Stream
    {
    public:
        explicit SizelessStream(MemoryStream& inner) : m_inner(inner) {}
        // Reads are passed through; just size and position are hidden, which leaves a reader no
        // way to check a stored length beforehand.
        u64 Read(void* buffer, u64 size) override { return m_inner.Read(buffer, size); }
        u64 Write(const void*, u64) override { return 0; }
        i64 Seek(i64, SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }

    private:
        MemoryStream& m_inner;
    };

    struct Case
    {
        // The length written in front of the string, which need not match the bytes that follow.
        u32 length;
        usize bytesPresent;
        bool ok;
    };
    const Case cases[] = {
        {0x89000005u, 100, false}, // the fuzzer's length: fails at the first missing byte
        {10000, 10000, true},      // a real long string still reads whole
    };
    for (const Case& c : cases)
    {
        MemoryStream memory;
        memory.Write(&c.length, 4);
        std::string bytes(c.bytesPresent, 's');
        memory.Write(bytes.data(), bytes.size());
        memory.Seek(0, SeekOrigin::Begin);
        SizelessStream stream(memory);

        // Declared outside the inner scope so that its counts can be checked after the text has
        // released its memory.
        coretest::CountingAllocator allocator;
        {
            core::WideString text(&allocator);
            BinaryReader reader(&stream);
            EXPECT_EQ(reader.ReadString(text), c.ok) << c.length;
            EXPECT_EQ(text.Size(), c.bytesPresent) << c.length;
        }
        usize largest = 0;
        for (const auto& request : allocator.requests)
            largest = request.size > largest ? request.size : largest;
        // Memory must follow the bytes that arrive, not the claimed length. With 100 bytes present
        // the largest request may be 2 * 4196 = 8392, and with 10000 present 28192, which leaves
        // room for a first chunk and for doubling.
        EXPECT_LE(largest, 2 * (c.bytesPresent + 4096)) << c.length;
        EXPECT_EQ(allocator.live, 0);
    }
}

TEST(BinaryWriter, EmptyStringIsFourZeroBytes)
{
    MemoryStream stream;
    BinaryWriter writer(&stream);
    EXPECT_TRUE(writer.WriteString(""));
    // A string is stored as a 4-byte length and then its bytes, without an end mark, so an empty
    // one is the length 0 alone.
    EXPECT_EQ(Contents(stream), std::string(4, '\0'));
    EXPECT_TRUE(writer.Write("x", 0));
    EXPECT_EQ(stream.Size(), 4);
}

TEST(BinaryWriter, ShortWriteClearsOkButLaterWritesAreStillAttempted)
{
    OpaqueStream stream;
    stream.room = 6;
    BinaryWriter writer(&stream);
    EXPECT_TRUE(writer.Write(u32{1}));
    // Room 6 took the first value and has 2 bytes left, so this one is cut short.
    EXPECT_FALSE(writer.Write(u32{2}));
    EXPECT_EQ(stream.room, 0u);
    stream.room = 4;
    // All 4 bytes are accepted this time, as room dropping to 0 shows, but the result stays false
    // because Ok does not recover. Unlike a failed BufferedStream, the writer keeps sending.
    EXPECT_FALSE(writer.Write(u32{3}));
    EXPECT_EQ(stream.room, 0u);
    EXPECT_FALSE(writer.Ok());
}
