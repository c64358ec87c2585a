/*
 * Tests the pack format from both sides: packs from PackWriter are compared byte for byte and read
 * back through PackFileSystem, and packs built by hand from little-endian strings probe what a
 * mount accepts. A pack is a 32-byte header, the entries' data, then a table of names, offsets and
 * sizes that the header locates. The constructor does the mounting, so a test constructs the file
 * system, asks IsMounted, and only then relies on lookups, streams and listings. Tests write into
 * their own temporary folders, so no files pass between them.
 */
#include "Core/FileSystem/PackFileSystem.h"

#include "HostFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::DirectoryEntry;
using core::ErrorCode;
using core::FileMode;
using core::PackFileSystem;
using core::PackWriter;
using core::StringView;

namespace
{
    // The span borrows the string's memory. In a call such as Add("x", Bytes("abc")) the temporary
    // string dies at the end of the statement, so the span must not be used after it.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // Little-endian byte builders for hand-made packs.
    std::string U16(u16 value)
    {
        // Low byte first: 0x8000 becomes 00 80. The brace list builds a string of exactly two
        // characters, so zero bytes are kept.
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    }
    std::string U32(u32 value)
    {
        std::string out;
        // Shifting makes the bytes independent of the host's own byte order: U32(1) is 01 00 00
        // 00.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    }
    std::string U64(u64 value)
    {
        std::string out;
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    }

    // The defaults describe a valid empty pack whose table starts, with no bytes, right behind the
    // header. A test can then change one field and know which one caused the result.
    struct Header
    {
        u32 magic = core::kPackMagic;
        u32 version = 1;
        u64 count = 0;
        u64 tableOffset = 32;
        u64 tableSize = 0;
    };

    // The fields add up to 4 + 4 + 8 + 8 + 8 = 32 bytes, the lowest offset at which data or the
    // table may start.
    std::string HeaderBytes(const Header& header)
    {
        return U32(header.magic) + U32(header.version) + U64(header.count) + U64(header.tableOffset) +
               U64(header.tableSize);
    }

    // A record takes 28 bytes plus its name: 2 for the name length, three 8-byte numbers and 2 for
    // the flags. The size is written twice, matching the size and secondSize fields read back
    // elsewhere.
    std::string EntryBytes(const std::string& name, u64 offset, u64 size, u16 flags = 0)
    {
        return U16(static_cast<u16>(name.size())) + name + U64(offset) + U64(size) + U64(size) + U16(flags);
    }

    // A one-entry pack "f" holding "data": header, 4 data bytes at 32, then the table at 36.
    std::string OneEntryPack(u64 offset = 32, u64 size = 4, u16 flags = 0)
    {
        // Only the record takes the arguments; the data and the table stay where they are.
        // Impossible offsets and sizes can thus be tried against a fixed layout.
        std::string table = EntryBytes("f", offset, size, flags);
        Header header;
        header.count = 1;
        header.tableOffset = 36;
        header.tableSize = table.size();
        return HeaderBytes(header) + "data" + table;
    }

    std::string ReadAll(core::Stream& stream)
    {
        std::string out;
        char buffer[256];
        // Only a count of 0 ends the loop, so a short read in the middle is not mistaken for the
        // end.
        for (u64 n; (n = stream.Read(buffer, sizeof(buffer))) != 0;)
            out.append(buffer, n);
        return out;
    }

    // The slash marks directories, so one comparison of the lists covers name, kind and order.
    std::vector<std::string> Names(const core::Array<DirectoryEntry>& entries)
    {
        std::vector<std::string> result;
        for (const DirectoryEntry& entry : entries)
            result.emplace_back(std::string(entry.name.CStr(), entry.name.Size()) + (entry.isDirectory ? "/" : ""));
        return result;
    }

    // A folder holding one pack file made from the given bytes.
    struct PackFile
    {
        explicit PackFile(const std::string& bytes) : path(folder / "Content.pak")
        {
            coretest::WriteHostFile(path, bytes);
        }
        // Must stay declared before path: members are built in declaration order, and path's
        // initialiser uses the folder.
        coretest::TempFolder folder;
        std::string path;
    };
} // namespace

TEST(PackWriter, ZeroEntriesMakeExactlyTheHeader)
{
    coretest::TempFolder folder;
    std::string path = folder / "empty.pak";
    EXPECT_EQ(PackWriter().Write(path.c_str()), ErrorCode::Ok);
    // The table offset of 32 equals the file size, so an empty table at the very end is valid.
    std::string expected = std::string("RPAK") + U32(1) + U64(0) + U64(32) + U64(0);
    EXPECT_EQ(coretest::ReadHostFile(path), expected);
    // The pack is the only name left in the folder, so the writer leaves no temporary file behind.
    EXPECT_EQ(coretest::FolderNames(folder.Path()), std::vector<std::string>{"empty.pak"});

    PackFileSystem pack(path.c_str());
    EXPECT_TRUE(pack.IsMounted());
    EXPECT_EQ(pack.EntryCount(), 0u);
    core::Array<DirectoryEntry> entries;
    EXPECT_EQ(pack.List("", entries), ErrorCode::Ok);
    EXPECT_TRUE(entries.IsEmpty());
}

TEST(PackWriter, TwoEntriesLayOutByteForByte)
{
    coretest::TempFolder folder;
    std::string path = folder / "two.pak";
    PackWriter writer;
    writer.Add("x", Bytes("abc"));
    writer.Add("y", Bytes(""));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);

    // The data is packed without padding: x fills bytes 32 to 34, and y, being empty, sits at 35,
    // where the table begins too. Each record is 28 + 1 bytes, 58 in all.
    std::string table = U16(1) + "x" + U64(32) + U64(3) + U64(3) + U16(0) + //
                        U16(1) + "y" + U64(35) + U64(0) + U64(0) + U16(0);
    std::string expected = std::string("RPAK") + U32(1) + U64(2) + U64(35) + U64(58) + "abc" + table;
    EXPECT_EQ(table.size(), 58u);
    EXPECT_EQ(coretest::ReadHostFile(path), expected);

    PackFileSystem pack(path.c_str());
    ASSERT_TRUE(pack.IsMounted());
    ASSERT_EQ(pack.EntryCount(), 2u);
    const core::PackEntry* x = pack.Find("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->offset, 32u);
    EXPECT_EQ(x->size, 3u);
    EXPECT_EQ(x->secondSize, 3u);
    EXPECT_EQ(pack.Find("y")->offset, 35u);
    // An empty entry still opens to a real stream of size 0, which callers can tell apart from the
    // empty result of a failed Open.
    auto stream = pack.Open("y", FileMode::Read);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Size(), 0);
}

TEST(PackWriter, RefusesNamesLongerThanTheLengthFieldWithoutWriting)
{
    coretest::TempFolder folder;
    std::string path = folder / "long.pak";
    PackWriter writer;
    // The name length is stored in 16 bits, where 65536 would wrap to 0 and corrupt the table. The
    // empty folder below shows that the refusal comes before any file is created.
    writer.Add(std::string(65536, 'n').c_str(), Bytes("x"));
    EXPECT_EQ(writer.Write(path.c_str()), ErrorCode::InvalidArgument);
    EXPECT_TRUE(coretest::FolderNames(folder.Path()).empty());

    PackWriter longest;
    // The largest length the field can hold has to work for reading as well as writing.
    std::string name(65535, 'n');
    longest.Add(name.c_str(), Bytes("x"));
    ASSERT_EQ(longest.Write(path.c_str()), ErrorCode::Ok);
    PackFileSystem pack(path.c_str());
    ASSERT_TRUE(pack.IsMounted());
    EXPECT_TRUE(pack.Exists(name.c_str()));
}

TEST(PackWriter, ReportsTheAtomicWritersError)
{
    coretest::TempFolder folder;
    PackWriter writer;
    writer.Add("a", Bytes("1"));
    // The parent folder does not exist, so the file cannot be created; the error comes out of
    // Write, not Add.
    EXPECT_EQ(writer.Write((folder / "missing/out.pak").c_str()), ErrorCode::Internal);
}

TEST(PackFileSystem, OpensEntriesAsMemoryStreamsFromThePackAllocator)
{
    coretest::TempFolder folder;
    std::string path = folder / "Content.pak";
    PackWriter writer;
    writer.Add("a/b.txt", Bytes("bee"));
    writer.Add("e.txt", Bytes("eee!"));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);

    coretest::CountingAllocator allocator;
    {
        // The inner scope destroys the streams and then the pack before the live count is checked
        // outside it.
        PackFileSystem pack(path.c_str(), &allocator);
        ASSERT_TRUE(pack.IsMounted());
        // The pack serves as its own lister; the other optional interfaces are null, because a
        // pack is read-only.
        EXPECT_EQ(pack.Lister(), static_cast<core::FileLister*>(&pack));
        EXPECT_EQ(pack.Writer(), nullptr);
        EXPECT_EQ(pack.Watchable(), nullptr);
        EXPECT_EQ(pack.Stat(), nullptr);

        auto stream = pack.Open("e.txt", FileMode::Read);
        ASSERT_TRUE(stream);
        // The stream carries the pack's allocator, so that its memory goes back to where it came
        // from.
        EXPECT_EQ(stream.GetAllocator(), &allocator);
        EXPECT_EQ(stream->Tell(), 0);
        EXPECT_EQ(ReadAll(*stream), "eee!");
        EXPECT_EQ(ReadAll(*pack.Open("a/b.txt", FileMode::Read)), "bee");

        // Any mode that could write gives an empty result, ReadWrite included, even though the
        // entry exists.
        for (FileMode mode : {FileMode::Write, FileMode::ReadWrite, FileMode::Append})
            EXPECT_FALSE(pack.Open("e.txt", mode));
        EXPECT_FALSE(pack.Open("missing", FileMode::Read));
        // Directories are only implied by entry names such as a/b.txt. They have no entry of their
        // own, so they neither open nor exist, though they can be listed.
        EXPECT_FALSE(pack.Open("a", FileMode::Read));
        EXPECT_TRUE(pack.Exists("e.txt"));
        EXPECT_FALSE(pack.Exists("a"));
        // Names are matched with their case, whatever the host file system does.
        EXPECT_FALSE(pack.Exists("E.TXT"));
    }
    EXPECT_EQ(allocator.live, 0);
}

// Mounting keeps the table, not the data: each Open goes back to the host file. Changes to the
// bytes are seen at once, while the offsets stay those of the mount.
TEST(PackFileSystem, EachOpenReadsTheHostFileAnew)
{
    PackFile file(OneEntryPack());
    PackFileSystem pack(file.path.c_str());
    ASSERT_TRUE(pack.IsMounted());
    EXPECT_EQ(ReadAll(*pack.Open("f", FileMode::Read)), "data");
    std::string changed = OneEntryPack();
    // Replaces the four data bytes at offset 32 with as many others, so the offsets read at mount
    // still fit.
    changed.replace(32, 4, "DATA");
    coretest::WriteHostFile(file.path, changed);
    EXPECT_EQ(ReadAll(*pack.Open("f", FileMode::Read)), "DATA");
    // A host file cut below the entry's data gives an empty result rather than short data.
    coretest::WriteHostFile(file.path, changed.substr(0, 34));
    EXPECT_FALSE(pack.Open("f", FileMode::Read));
}

TEST(PackFileSystem, HeaderChecksLeaveThePackUnmounted)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool mounts;
    };
    // Starts from a valid header and applies one change, so a rejected case has a single cause.
    auto with = [](auto change) {
        Header header;
        change(header);
        return HeaderBytes(header);
    };
    // Each record is really 29 bytes, 58 together; the two cases that use them state 55 and 56.
    std::string twoEntries = EntryBytes("a", 32, 0) + EntryBytes("b", 32, 0);
    // The file has just 32 bytes in most cases, so a table offset of 33 is already past the end.
    // The huge values guard against wrapping sums: 32 + (2^64 - 1) wraps to 31 and would pass a
    // naive end check. Compare with what remains of the file instead of adding.
    const Case cases[] = {
        {"zero entries", with([](Header&) {}), true},
        {"missing file", "", false},
        {"short header", with([](Header&) {}).substr(0, 31), false},
        {"reversed magic", "KAPR" + with([](Header&) {}).substr(4), false},
        {"version 2", with([](Header& h) { h.version = 2; }), false},
        {"version 0", with([](Header& h) { h.version = 0; }), false},
        {"table offset 31", with([](Header& h) { h.tableOffset = 31; }), false},
        {"table offset 0", with([](Header& h) { h.tableOffset = 0; }), false},
        {"table offset past the end", with([](Header& h) { h.tableOffset = 33; }), false},
        {"table offset huge", with([](Header& h) { h.tableOffset = ~0ull; }), false},
        {"table size past the end", with([](Header& h) { h.tableSize = 1; }), false},
        {"table size huge", with([](Header& h) { h.tableSize = ~0ull; }), false},
        {"count without table", with([](Header& h) { h.count = 1; }), false},
        {"count huge", with([](Header& h) { h.count = ~0ull; }), false},
        {"count 2, table 55",
         with([](Header& h) {
             h.count = 2;
             h.tableSize = 55;
         }) + twoEntries.substr(0, 55),
         false},
        {"count 2, table 56",
         with([](Header& h) {
             // 56 is 2 * 28, the least that two records with empty names could take. The check
             // uses this minimum, so 55 fails, while 56 passes although the records run to 58.
             h.count = 2;
             h.tableSize = 56;
         }) + twoEntries,
         true},
        {"trailing bytes after the table", with([](Header&) {}) + "tail", true},
    };
    for (const Case& c : cases)
    {
        coretest::TempFolder folder;
        std::string path = folder / "p.pak";
        // This case never creates the file, unlike an empty one.
        if (c.what != std::string("missing file"))
            coretest::WriteHostFile(path, c.bytes);
        PackFileSystem pack(path.c_str());
        EXPECT_EQ(pack.IsMounted(), c.mounts) << c.what;
        if (!c.mounts)
        {
            EXPECT_EQ(pack.EntryCount(), 0u) << c.what;
            core::Array<DirectoryEntry> entries;
            // An unmounted pack answers NotFound, whereas a mounted pack without entries lists its
            // root as Ok.
            EXPECT_EQ(pack.List("", entries), ErrorCode::NotFound) << c.what;
        }
    }
}

TEST(PackFileSystem, EntryChecksLeaveThePackUnmounted)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool mounts;
    };
    std::string cut = OneEntryPack();
    // Data has to lie between the header's end at 32 and the table at 36, with both limits
    // allowed: 36 with size 0 passes, while 33 with size 4 ends at 37 and fails. The huge cases
    // would wrap if added: 32 + (2^64 - 1) is 31. Flags must be 0, and one bad entry rejects the
    // whole pack.
    const Case cases[] = {
        {"valid", OneEntryPack(), true},
        {"data ending at the table", OneEntryPack(32, 4), true},
        {"empty block at the table offset", OneEntryPack(36, 0), true},
        {"offset below the header", OneEntryPack(31, 1), false},
        {"offset 0", OneEntryPack(0, 0), false},
        {"data past the table offset", OneEntryPack(33, 4), false},
        {"offset past the table offset", OneEntryPack(37, 0), false},
        {"huge size", OneEntryPack(32, ~0ull), false},
        {"huge offset", OneEntryPack(~0ull, 1), false},
        {"flags 1", OneEntryPack(32, 4, 1), false},
        {"flags 0x8000", OneEntryPack(32, 4, 0x8000), false},
    };
    for (const Case& c : cases)
    {
        PackFile file(c.bytes);
        PackFileSystem pack(file.path.c_str());
        EXPECT_EQ(pack.IsMounted(), c.mounts) << c.what;
        EXPECT_EQ(pack.Exists("f"), c.mounts) << c.what;
        EXPECT_EQ(static_cast<bool>(pack.Open("f", FileMode::Read)), c.mounts) << c.what;
    }
}

TEST(PackFileSystem, EntriesBeforeAFailedOneAreNeverServed)
{
    // The first record is valid and the second fails on its flags, so parsing stops after one
    // entry was accepted.
    std::string table = EntryBytes("good", 32, 0) + EntryBytes("bad", 32, 0, 1);
    Header header;
    header.count = 2;
    header.tableSize = table.size();
    PackFile file(HeaderBytes(header) + table);
    PackFileSystem pack(file.path.c_str());
    EXPECT_FALSE(pack.IsMounted());
    // The accepted entry is still counted although the pack is unmounted. Lookups must therefore
    // depend on the mount state, and a nonzero count does not mean the pack is usable.
    EXPECT_EQ(pack.EntryCount(), 1u);
    EXPECT_FALSE(pack.Exists("good"));
    EXPECT_FALSE(pack.Open("good", FileMode::Read));
}

TEST(PackFileSystem, EveryTruncationOfAPackFailsToMount)
{
    coretest::TempFolder folder;
    std::string path = folder / "full.pak";
    PackWriter writer;
    writer.Add("dir/one", Bytes("first entry"));
    writer.Add("two", Bytes("2"));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);
    std::string full = coretest::ReadHostFile(path);
    // The table comes last in the file, so each cut loses part of the header or the table.
    // Trailing data that nothing describes would not be noticed.
    for (usize length = 0; length < full.size(); ++length)
    {
        coretest::WriteHostFile(path, full.substr(0, length));
        EXPECT_FALSE(PackFileSystem(path.c_str()).IsMounted()) << length;
        // The same cut seen through a window of the whole file.
        coretest::WriteHostFile(path, full);
        // An explicit length of 0 has to fail like the other cuts; it does not stand for the whole
        // file.
        EXPECT_FALSE(PackFileSystem(path.c_str(), 0, length).IsMounted()) << length;
    }
    EXPECT_TRUE(PackFileSystem(path.c_str()).IsMounted());
}

TEST(PackFileSystem, HostileTablesNeverCrashOrAllocateWithoutBound)
{
    // A long table of records that each claim the longest name, over a file too short for them.
    Header header;
    header.count = 1000;
    // Passes the check of count against table size, 1000 * 28, so the parser gets as far as the
    // records. The first one claims a name of 65535 bytes in a table of only 28000.
    header.tableSize = 28 * 1000;
    std::string table = U16(0xFFFF) + std::string(100, 'n');
    table.resize(header.tableSize, '\xFF');
    PackFile file(HeaderBytes(header) + table);
    coretest::CountingAllocator allocator;
    {
        PackFileSystem pack(file.path.c_str(), &allocator);
        EXPECT_FALSE(pack.IsMounted());
    }
    usize largest = 0;
    for (const auto& request : allocator.requests)
        largest = request.size > largest ? request.size : largest;
    // Bounds memory by what one name can need and the number of requests by a small constant.
    // Reserving room for a count taken from the file, before its records are read, could break
    // both.
    EXPECT_LE(largest, 65535u);
    EXPECT_LE(allocator.requests.size(), 4u);
    EXPECT_EQ(allocator.live, 0);

    // Every single-byte change of a valid pack either mounts or does not; nothing else happens.
    coretest::TempFolder folder;
    std::string path = folder / "p.pak";
    PackWriter writer;
    writer.Add("a/b", Bytes("xyz"));
    writer.Add("c", Bytes("12345"));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);
    std::string valid = coretest::ReadHostFile(path);
    for (usize i = 0; i < valid.size(); ++i)
    {
        // The values cover zero, one and the edges of the signed and unsigned byte ranges, in each
        // position of the file.
        for (u8 value : {u8{0x00}, u8{0x01}, u8{0x7F}, u8{0x80}, u8{0xFF}})
        {
            std::string bytes = valid;
            bytes[i] = static_cast<char>(value);
            coretest::WriteHostFile(path, bytes);
            PackFileSystem pack(path.c_str());
            if (pack.IsMounted())
            {
                core::Array<DirectoryEntry> entries;
                EXPECT_EQ(pack.List("", entries), ErrorCode::Ok);
                // The result is dropped because a changed byte may rename the entry or alter its
                // range; finishing normally is all that is asked.
                for (usize e = 0; e < pack.EntryCount(); ++e)
                    pack.Open("c", FileMode::Read);
            }
        }
    }
}

TEST(PackFileSystem, MountsAPackEmbeddedInALargerFile)
{
    coretest::TempFolder folder;
    std::string packPath = folder / "inner.pak";
    PackWriter writer;
    writer.Add("a/b.txt", Bytes("embedded"));
    ASSERT_EQ(writer.Write(packPath.c_str()), ErrorCode::Ok);
    std::string inner = coretest::ReadHostFile(packPath);
    std::string host = folder / "game.bin";
    coretest::WriteHostFile(host, std::string(100, '\x7F') + inner + std::string(50, 'z'));

    // Offsets in the table count from the start of the window, not of the host file: data at 32 in
    // the pack lies at 132 in the file.
    PackFileSystem pack(host.c_str(), 100, inner.size());
    ASSERT_TRUE(pack.IsMounted());
    EXPECT_EQ(ReadAll(*pack.Open("a/b.txt", FileMode::Read)), "embedded");

    // Without the offset the file starts with filler bytes, so the magic does not match; a window
    // that starts one byte early fails likewise.
    EXPECT_FALSE(PackFileSystem(host.c_str()).IsMounted());
    EXPECT_FALSE(PackFileSystem(host.c_str(), 99, inner.size()).IsMounted());
    // One byte past the end of the host file is refused. The next line's window ends exactly at
    // the end, and the filler it takes in is allowed as trailing bytes.
    EXPECT_FALSE(PackFileSystem(host.c_str(), 100, inner.size() + 51).IsMounted());
    EXPECT_TRUE(PackFileSystem(host.c_str(), 100, inner.size() + 50).IsMounted());
}

TEST(PackFileSystem, ListsFilesAndSubdirectoriesByteForByte)
{
    coretest::TempFolder folder;
    std::string path = folder / "list.pak";
    PackWriter writer;
    // The last two names test the matching: A and a are different directories, and a backslash is
    // an ordinary character, so a\y is a file in the root.
    for (const char* name : {"a/b.txt", "a/c/d.txt", "e.txt", "a/c/f.txt", "A/x", "a\\y"})
        writer.Add(name, Bytes("."));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);
    PackFileSystem pack(path.c_str());
    ASSERT_TRUE(pack.IsMounted());

    struct Case
    {
        const char* directory;
        std::vector<std::string> names;
    };
    // Results follow the first appearance in the table, with no sorting, and "a/" is listed once
    // although three entries lie below it. A directory with a trailing slash, a file name and an
    // unknown name all give Ok with an empty list, so Ok does not prove that the directory exists.
    const Case cases[] = {
        {"", {"a/", "e.txt", "A/", "a\\y"}},
        {"a", {"b.txt", "c/"}},
        {"a/c", {"d.txt", "f.txt"}},
        {"A", {"x"}},
        {"a/", {}},
        {"e.txt", {}},
        {"missing", {}},
    };
    for (const Case& c : cases)
    {
        core::Array<DirectoryEntry> entries;
        EXPECT_EQ(pack.List(c.directory, entries), ErrorCode::Ok) << c.directory;
        EXPECT_EQ(Names(entries), c.names) << c.directory;
    }

    // A directory already in the output, even from before the call, is not added again.
    core::Array<DirectoryEntry> entries;
    entries.PushBack(DirectoryEntry{core::WideString("c"), true});
    entries.PushBack(DirectoryEntry{core::WideString("b.txt"), false});
    EXPECT_EQ(pack.List("a", entries), ErrorCode::Ok);
    // Only directories are checked against the output; files are appended regardless, so b.txt
    // appears twice.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"c/", "b.txt", "b.txt"}));
}

TEST(PackFileSystem, TheFirstOfTwoEqualNamesWins)
{
    coretest::TempFolder folder;
    std::string path = folder / "dup.pak";
    PackWriter writer;
    writer.Add("same", Bytes("first"));
    writer.Add("same", Bytes("second"));
    writer.Add("d/x", Bytes("1"));
    writer.Add("d/x", Bytes("2"));
    ASSERT_EQ(writer.Write(path.c_str()), ErrorCode::Ok);
    PackFileSystem pack(path.c_str());
    ASSERT_TRUE(pack.IsMounted());
    // Duplicates stay in the table and in the count; only lookup by name stops at the first.
    EXPECT_EQ(pack.EntryCount(), 4u);
    EXPECT_EQ(ReadAll(*pack.Open("same", FileMode::Read)), "first");
    EXPECT_EQ(pack.Find("same")->offset, 32u);
    core::Array<DirectoryEntry> entries;
    EXPECT_EQ(pack.List("d", entries), ErrorCode::Ok);
    // Both files are listed, so a listing can hold a name twice while Open reaches only the first
    // one's data.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"x", "x"}));
}

TEST(PackFileSystem, RecordsRunningPastTheStatedTableSizeAreStillReadFromTheRange)
{
    // The stated table size only bounds the entry count; a record that runs past it but not past
    // the pack is read all the same, and one that runs past the pack fails the mount.
    std::string table = EntryBytes("a/b", 32, 3) + EntryBytes("c", 35, 5);
    Header header;
    header.count = 2;
    // The eight data bytes fill 32 to 39, so the table starts at 40.
    header.tableOffset = 40;
    // The records take 31 + 29 = 60 bytes. 56 is just enough for a count of 2, so the last record
    // runs 4 bytes past the stated size.
    header.tableSize = 56;
    ASSERT_LT(header.tableSize, table.size());
    {
        PackFile file(HeaderBytes(header) + "xyz12345" + table);
        PackFileSystem pack(file.path.c_str());
        ASSERT_TRUE(pack.IsMounted());
        ASSERT_EQ(pack.EntryCount(), 2u);
        EXPECT_EQ(ReadAll(*pack.Open("a/b", FileMode::Read)), "xyz");
        EXPECT_EQ(ReadAll(*pack.Open("c", FileMode::Read)), "12345");
    }
    {
        // One byte less and the second record's flags reach past the pack itself, not just past
        // the stated size.
        PackFile file(HeaderBytes(header) + "xyz12345" + table.substr(0, table.size() - 1));
        PackFileSystem pack(file.path.c_str());
        EXPECT_FALSE(pack.IsMounted());
    }
    // Such a record is checked as every other: flags, and data that reach past the table.
    const std::string badTails[] = {EntryBytes("c", 35, 5, 1), EntryBytes("c", 35, 6)};
    // The first record is valid in both cases, so the tail causes the failure: once by its flags,
    // once by data from 35 to 41, which crosses the table at 40.
    for (const std::string& tail : badTails)
    {
        PackFile file(HeaderBytes(header) + "xyz12345" + EntryBytes("a/b", 32, 3) + tail);
        PackFileSystem pack(file.path.c_str());
        EXPECT_FALSE(pack.IsMounted());
    }
}
