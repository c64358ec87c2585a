/*
 * Exercises the platform layer's file, folder, rename, listing and path-copy calls, mostly against
 * real files. WriteText puts known text on disk and ReadText reads it back through the same layer,
 * so a test can compare what a handle reported with what the file then holds. Tests that touch the
 * disk work inside their own coretest::TempFolder and share no state, so their order does not
 * matter. Handles, sizes, positions and byte counts report failure as -1, the yes-or-no calls as
 * false, and callers can rely on exactly these values.
 */
#include "Core/Platform/Platform.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using platform::FileHandle;

namespace
{
    // ASSERT needs a function that returns void, and it leaves only this helper. After a failure
    // here the calling test still goes on, with whatever is on disk.
    void WriteText(const std::string& path, const std::string& text)
    {
        FileHandle file = platform::OpenFile(path.c_str(), core::FileMode::Write);
        ASSERT_NE(file, -1);
        ASSERT_EQ(platform::WriteFile(file, text.data(), static_cast<u32>(text.size())), static_cast<i64>(text.size()));
        platform::CloseFile(file);
    }

    // An unopenable file gives "<missing>", which keeps it apart from an empty file, which gives
    // "". The loop ends on 0 at the end of the file and also on -1.
    std::string ReadText(const std::string& path)
    {
        FileHandle file = platform::OpenFile(path.c_str(), core::FileMode::Read);
        if (file == -1)
            return "<missing>";
        std::string text;
        // Longer texts span many reads: the 100000 characters of the copy test need at least 1563
        // of them.
        char chunk[64];
        i64 got;
        while ((got = platform::ReadFile(file, chunk, sizeof(chunk))) > 0)
            text.append(chunk, static_cast<usize>(got));
        platform::CloseFile(file);
        return text;
    }

    // One row of the open-mode table. A null `after` also means that the original text must
    // survive.
    struct ModeCase
    {
        const char* name;
        core::FileMode mode;
        bool existing;      // the file holds "old-text" before the open
        bool opens;         // a handle comes back
        const char* after;  // the file's text after writing "new" (when writable), or null when writes fail
    };
} // namespace

TEST(PlatformFiles, OpenModesCreateTruncateAndAppend)
{
    // Traced for "new" written over "old-text": Write empties the file first and leaves "new";
    // ReadWrite starts at offset 0 and replaces only "old", leaving "new-text"; Append leaves
    // "old-textnew". The value 9 opens a file that exists, but neither creates one nor allows
    // writing.
    const ModeCase cases[] = {
        {"read missing", core::FileMode::Read, false, false, nullptr},
        {"read existing", core::FileMode::Read, true, true, nullptr},
        {"write missing", core::FileMode::Write, false, true, "new"},
        {"write existing truncates", core::FileMode::Write, true, true, "new"},
        {"readwrite missing", core::FileMode::ReadWrite, false, true, "new"},
        {"readwrite existing keeps the rest", core::FileMode::ReadWrite, true, true, "new-text"},
        {"append missing", core::FileMode::Append, false, true, "new"},
        {"append existing", core::FileMode::Append, true, true, "old-textnew"},
        {"other value missing", static_cast<core::FileMode>(9), false, false, nullptr},
        {"other value existing", static_cast<core::FileMode>(9), true, true, nullptr},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so a file left by one row cannot turn up in a "missing" row.
        coretest::TempFolder folder;
        std::string path = folder / "file.bin";
        if (c.existing)
            WriteText(path, "old-text");
        FileHandle file = platform::OpenFile(path.c_str(), c.mode);
        EXPECT_EQ(file != -1, c.opens);
        EXPECT_EQ(platform::IsValidFile(file), c.opens);
        // The rows that fail to open all begin without a file, so this checks that a refused open
        // leaves no empty file behind.
        if (file == -1)
        {
            EXPECT_FALSE(platform::FileExists(path.c_str()));
            continue;
        }
        i64 written = platform::WriteFile(file, "new", 3);
        EXPECT_EQ(written, c.after != nullptr ? 3 : -1);
        platform::CloseFile(file);
        // ReadText opens the path anew, so the check sees the file itself and not the state of the
        // handle that wrote it.
        EXPECT_EQ(ReadText(path), c.after != nullptr ? std::string(c.after) : std::string("old-text"));
    }
}

TEST(PlatformFiles, AppendWritesLandAtTheEndAfterASeek)
{
    coretest::TempFolder folder;
    std::string path = folder / "log.txt";
    FileHandle file = platform::OpenFile(path.c_str(), core::FileMode::Append);
    ASSERT_NE(file, -1);
    // A seek of 0 from Current moves nothing and only reports the position.
    EXPECT_EQ(platform::SeekFile(file, 0, core::SeekOrigin::Current), 0); // first write lands at offset 0
    EXPECT_EQ(platform::WriteFile(file, "ab", 2), 2);
    // The seek succeeds and reports 0, yet the next write still goes to the end: "cd" follows "ab"
    // instead of replacing it.
    EXPECT_EQ(platform::SeekFile(file, 0, core::SeekOrigin::Begin), 0);
    EXPECT_EQ(platform::WriteFile(file, "cd", 2), 2);
    platform::CloseFile(file);
    EXPECT_EQ(ReadText(path), "abcd");
}

TEST(PlatformFiles, AppendHandleOnAnExistingFileStartsAtTheEnd)
{
    coretest::TempFolder folder;
    std::string path = folder / "log.txt";
    WriteText(path, "old-text");
    FileHandle file = platform::OpenFile(path.c_str(), core::FileMode::Append);
    ASSERT_NE(file, -1);
    // "old-text" has 8 characters, so the position is 8 before any write and 8 + 3 = 11 after
    // "new".
    EXPECT_EQ(platform::SeekFile(file, 0, core::SeekOrigin::Current), 8);
    EXPECT_EQ(platform::WriteFile(file, "new", 3), 3);
    EXPECT_EQ(platform::SeekFile(file, 0, core::SeekOrigin::Current), 11);
    platform::CloseFile(file);
    EXPECT_EQ(ReadText(path), "old-textnew");
}

TEST(PlatformFiles, ReadOnlyAndNoAccessHandlesRefuseTheOtherDirection)
{
    coretest::TempFolder folder;
    std::string path = folder / "data.bin";
    WriteText(path, "0123456789");
    FileHandle reader = platform::OpenFile(path.c_str(), core::FileMode::Read);
    EXPECT_EQ(platform::WriteFile(reader, "x", 1), -1);
    platform::CloseFile(reader);

    // Append gives a handle that writes only; reading through it is an error (-1), not an end of
    // file (0).
    FileHandle writer = platform::OpenFile(path.c_str(), core::FileMode::Append);
    char byte;
    EXPECT_EQ(platform::ReadFile(writer, &byte, 1), -1);
    platform::CloseFile(writer);

    // A mode value outside the named ones still yields a handle on an existing file. It can be
    // asked for the size, here the 10 digits, but a read is refused.
    FileHandle none = platform::OpenFile(path.c_str(), static_cast<core::FileMode>(7));
    ASSERT_NE(none, -1);
    EXPECT_EQ(platform::ReadFile(none, &byte, 1), -1);
    EXPECT_EQ(platform::FileSize(none), 10);
    platform::CloseFile(none);
}

TEST(PlatformFiles, SeeksReadsAndSize)
{
    coretest::TempFolder folder;
    std::string path = folder / "data.bin";
    WriteText(path, "0123456789");
    FileHandle file = platform::OpenFile(path.c_str(), core::FileMode::ReadWrite);
    ASSERT_NE(file, -1);
    EXPECT_EQ(platform::FileSize(file), 10);

    struct SeekCase
    {
        i64 offset;
        u32 origin;
        i64 expected;
    };
    // The rows run in order on one handle, so the Current row depends on the one before it: 4 + 2
    // = 6. The End row counts from the size, 10 - 3 = 7. Origin 7 gives 3, the plain offset,
    // whatever the position was.
    const SeekCase cases[] = {
        {4, 0, 4},    // Begin
        {2, 1, 6},    // Current
        {-3, 2, 7},   // End
        {3, 7, 3},    // any other origin counts from the start
        {-1, 0, -1},  // before the start
        {-20, 2, -1}, // before the start from the end
        {15, 0, 15},  // past the end is allowed
    };
    for (const SeekCase& c : cases)
    {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(platform::SeekFile(file, c.offset, static_cast<core::SeekOrigin>(c.origin)), c.expected);
    }

    char buffer[8] = {};
    EXPECT_EQ(platform::SeekFile(file, 8, core::SeekOrigin::Begin), 8);
    // Only two of the ten bytes lie after offset 8, so a request for 8 returns 2. A short read is
    // not an error.
    EXPECT_EQ(platform::ReadFile(file, buffer, sizeof(buffer)), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(platform::ReadFile(file, buffer, sizeof(buffer)), 0); // end of the file
    // Zero-length transfers return 0 on a valid handle, so a 0 from ReadFile means the end only
    // when bytes were asked for.
    EXPECT_EQ(platform::ReadFile(file, buffer, 0), 0);
    EXPECT_EQ(platform::WriteFile(file, buffer, 0), 0);
    EXPECT_TRUE(platform::FlushFile(file));
    platform::CloseFile(file);
}

TEST(PlatformFiles, TheInvalidHandleFailsEverywhere)
{
    char buffer[4];
    EXPECT_FALSE(platform::IsValidFile(-1));
    EXPECT_EQ(platform::ReadFile(-1, buffer, 4), -1);
    EXPECT_EQ(platform::WriteFile(-1, buffer, 4), -1);
    EXPECT_EQ(platform::SeekFile(-1, 0, core::SeekOrigin::Begin), -1);
    EXPECT_EQ(platform::FileSize(-1), -1);
    EXPECT_FALSE(platform::FlushFile(-1));
    EXPECT_FALSE(platform::LockFile(-1));
    // These two return nothing; the test is that they come back at all when given -1.
    platform::UnlockFile(-1);
    platform::CloseFile(-1);
    // A null or empty path fails at the open, even in Write mode, which would otherwise create a
    // file.
    EXPECT_EQ(platform::OpenFile(nullptr, core::FileMode::Read), -1);
    EXPECT_EQ(platform::OpenFile("", core::FileMode::Write), -1);
}

TEST(PlatformFiles, AFolderNeverOpensAsAFile)
{
    coretest::TempFolder folder;
    // 9 is among them because it opens an existing file in the mode table; a folder is refused
    // even so.
    for (u32 mode : {0u, 1u, 2u, 3u, 9u})
    {
        SCOPED_TRACE(mode);
        EXPECT_EQ(platform::OpenFile(folder.Path().c_str(), static_cast<core::FileMode>(mode)), -1);
    }
    // The attempts, Write included, must leave the folder in place.
    EXPECT_TRUE(platform::DirectoryExists(folder.Path().c_str()));
}

// The lock belongs to the handle, not to the process: both handles live in this one process and
// still shut each other out. LockFile also must not wait, since the holder is released later on
// this same thread and a waiting call would hang here. A handle opened for reading can take the
// lock too.
TEST(PlatformFiles, LockIsExclusiveBetweenHandles)
{
    coretest::TempFolder folder;
    std::string path = folder / "lock";
    WriteText(path, "");
    FileHandle first = platform::OpenFile(path.c_str(), core::FileMode::ReadWrite);
    FileHandle second = platform::OpenFile(path.c_str(), core::FileMode::Read);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    EXPECT_TRUE(platform::LockFile(first));
    EXPECT_FALSE(platform::LockFile(second));
    platform::UnlockFile(first);
    EXPECT_TRUE(platform::LockFile(second));
    platform::CloseFile(second); // closing releases the lock
    EXPECT_TRUE(platform::LockFile(first));
    platform::CloseFile(first);
}

TEST(PlatformFiles, ExistsAndStatTellFilesFromFolders)
{
    coretest::TempFolder folder;
    std::string file = folder / "f.txt";
    std::string sub = folder / "sub";
    std::string missing = folder / "missing";
    WriteText(file, "hello");
    ASSERT_TRUE(platform::CreateDirectory(sub.c_str()));

    EXPECT_TRUE(platform::FileExists(file.c_str()));
    EXPECT_FALSE(platform::FileExists(sub.c_str()));
    EXPECT_FALSE(platform::FileExists(missing.c_str()));
    EXPECT_FALSE(platform::DirectoryExists(file.c_str()));
    EXPECT_TRUE(platform::DirectoryExists(sub.c_str()));
    EXPECT_FALSE(platform::DirectoryExists(missing.c_str()));
    EXPECT_FALSE(platform::FileExists(nullptr));
    EXPECT_FALSE(platform::DirectoryExists(""));

    struct stat info;
    // The system's own stat serves as the independent reference for the modification time,
    // compared in whole seconds.
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    u64 size = 0;
    i64 time = 0;
    EXPECT_TRUE(platform::StatFile(file.c_str(), &size, &time));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(time, static_cast<i64>(info.st_mtim.tv_sec));
    // StatFile answers for files only; a folder fails just as a missing path does.
    EXPECT_FALSE(platform::StatFile(sub.c_str(), &size, &time));
    EXPECT_FALSE(platform::StatFile(missing.c_str(), &size, &time));
}

TEST(PlatformFiles, DirectoriesAreCreatedAndRemovedOneLevelAtATime)
{
    coretest::TempFolder folder;
    std::string sub = folder / "sub";
    std::string deep = folder / "a/b";
    std::string file = folder / "file";
    WriteText(file, "x");

    EXPECT_TRUE(platform::CreateDirectory(sub.c_str()));
    // Creating a folder that exists counts as success, so callers need not check first. The
    // removals below are stricter: a second delete or remove of the same path fails.
    EXPECT_TRUE(platform::CreateDirectory(sub.c_str())); // already there
    EXPECT_FALSE(platform::CreateDirectory(file.c_str())); // a file is in the way
    EXPECT_FALSE(platform::CreateDirectory(deep.c_str())); // parents are not created
    EXPECT_FALSE(platform::CreateDirectory(""));

    // The inner file is what makes the first RemoveDirectory fail; once it is deleted, the same
    // call succeeds.
    WriteText(sub + "/inner", "x");
    EXPECT_FALSE(platform::RemoveDirectory(sub.c_str())); // not empty
    EXPECT_FALSE(platform::DeleteFile(sub.c_str()));      // not a file
    EXPECT_TRUE(platform::DeleteFile((sub + "/inner").c_str()));
    EXPECT_FALSE(platform::DeleteFile((sub + "/inner").c_str()));
    EXPECT_TRUE(platform::RemoveDirectory(sub.c_str()));
    EXPECT_FALSE(platform::DirectoryExists(sub.c_str()));
    EXPECT_FALSE(platform::RemoveDirectory(sub.c_str()));
}

TEST(PlatformFiles, CopyOverwritesButNeverOntoItself)
{
    coretest::TempFolder folder;
    std::string source = folder / "source";
    std::string target = folder / "target";
    std::string big(100000, 'q');
    // One odd character near the start makes a shifted copy compare unequal, which a run of equal
    // letters would not.
    big[5] = 'x';
    WriteText(source, big);
    WriteText(target, "old target text that is longer");

    EXPECT_TRUE(platform::CopyFile(source.c_str(), target.c_str()));
    EXPECT_EQ(ReadText(target), big);
    // Opening the target for a copy normally empties it, which would destroy the source when both
    // are the same file. The call must refuse and leave all 100000 characters.
    EXPECT_FALSE(platform::CopyFile(source.c_str(), source.c_str()));
    EXPECT_EQ(ReadText(source), big);
    EXPECT_FALSE(platform::CopyFile((folder / "missing").c_str(), target.c_str()));
    EXPECT_FALSE(platform::CopyFile(folder.Path().c_str(), target.c_str()));
}

TEST(PlatformFiles, RenameReplacesTheTargetWhileAReaderHoldsIt)
{
    coretest::TempFolder folder;
    std::string source = folder / "new";
    std::string target = folder / "current";
    WriteText(source, "fresh");
    WriteText(target, "stale");
    // The reader must be open before the rename. Rename moves only the name, and the replaced
    // file's content lives on until its last handle closes.
    FileHandle reader = platform::OpenFile(target.c_str(), core::FileMode::Read);
    ASSERT_NE(reader, -1);

    EXPECT_TRUE(platform::RenameFile(source.c_str(), target.c_str()));
    EXPECT_FALSE(platform::FileExists(source.c_str()));
    EXPECT_EQ(ReadText(target), "fresh");

    char buffer[8] = {};
    EXPECT_EQ(platform::ReadFile(reader, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "stale"); // the open reader keeps what it opened
    platform::CloseFile(reader);

    // The first rename took the source name away, so nothing is left to move.
    EXPECT_FALSE(platform::RenameFile(source.c_str(), target.c_str()));
}

TEST(PlatformFiles, ListDirectoryReportsEntriesButNeverDots)
{
    coretest::TempFolder folder;
    WriteText(folder / "a.txt", "1");
    WriteText(folder / ".hidden", "1");
    ASSERT_TRUE(platform::CreateDirectory((folder / "sub").c_str()));
    // A link to a folder is expected as a directory below, so the flag describes what the link
    // points to.
    ASSERT_EQ(symlink((folder / "sub").c_str(), (folder / "link").c_str()), 0);

    std::vector<std::pair<std::string, bool>> entries;
    // The lambda captures nothing; the vector reaches it through the context pointer. emplace_back
    // builds a std::string from the name, so the entries own their text after the callback
    // returns.
    auto collect = [](void* context, const char* name, bool isDirectory) {
        static_cast<std::vector<std::pair<std::string, bool>>*>(context)->emplace_back(name, isDirectory);
    };
    EXPECT_TRUE(platform::ListDirectory(folder.Path().c_str(), collect, &entries));
    // The system lists entries in no fixed order, so they are sorted before the comparison. The
    // dot sorts ahead of the letters.
    std::sort(entries.begin(), entries.end());
    std::vector<std::pair<std::string, bool>> expected = {
        {".hidden", false}, {"a.txt", false}, {"link", true}, {"sub", true}};
    EXPECT_EQ(entries, expected);

    entries.clear();
    // An empty folder is a success without callbacks, unlike a missing path, a file or null, which
    // return false.
    EXPECT_TRUE(platform::ListDirectory((folder / "sub").c_str(), collect, &entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::ListDirectory((folder / "missing").c_str(), collect, &entries));
    EXPECT_FALSE(platform::ListDirectory((folder / "a.txt").c_str(), collect, &entries));
    EXPECT_FALSE(platform::ListDirectory(nullptr, collect, &entries));
}

TEST(PlatformFiles, CopyPathSafeTurnsSlashesAndChecksTheRoom)
{
    char buffer[8];
    EXPECT_TRUE(platform::CopyPathSafe("a/b/c", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "a\\b\\c");
    EXPECT_TRUE(platform::CopyPathSafe("1234567", buffer, 8)); // exactly the text and its terminator
    EXPECT_STREQ(buffer, "1234567");
    // Eight characters need nine bytes with the terminator, so the call fails instead of passing
    // off a cut path as whole.
    EXPECT_FALSE(platform::CopyPathSafe("12345678", buffer, 8));
    EXPECT_FALSE(platform::CopyPathSafe("", buffer, 8));
    EXPECT_FALSE(platform::CopyPathSafe(nullptr, buffer, 8));
    EXPECT_FALSE(platform::CopyPathSafe("a", nullptr, 8));
}
