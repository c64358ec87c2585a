/*
 * Exercises host file access through a mounted directory: path joining, atomic whole-file writes,
 * the mount's operations with their change notifications, and the watcher that finds changes by
 * polling. Tests work on real files in a temporary folder and compare the host's state with what
 * the API reports. Atomic writes draw temporary names from a counter shared by the whole process,
 * so tests that occupy such a name first probe for the next number. Watchers compare the scan made
 * by Poll with remembered file sizes and times, which is why some tests set modification times by
 * hand.
 */
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"

#include "HostFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

using core::DirectoryEntry;
using core::DirectoryFileSystem;
using core::ErrorCode;
using core::FileMode;
using core::StringView;
using core::WideString;

namespace
{
    // The span borrows the string's memory. A literal passed in becomes a temporary that lives to
    // the end of the full expression, long enough for the call it is an argument of, but the span
    // must not be stored.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // Sets a host file's modification time to whole seconds, so tests need not wait for the clock.
    void SetModificationTime(const std::string& path, i64 seconds)
    {
        // The entries are access time and modification time, in that order. A failed assertion
        // here leaves this helper but not the calling test.
        timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::vector<std::string> Strings(const core::Array<WideString>& paths)
    {
        std::vector<std::string> result;
        for (const WideString& path : paths)
            result.emplace_back(path.CStr(), path.Size());
        return result;
    }

    // Directories get a trailing slash so that one string shows both name and kind. Sorting is
    // needed because a host directory has no fixed listing order.
    std::vector<std::string> Names(const core::Array<DirectoryEntry>& entries)
    {
        std::vector<std::string> result;
        for (const DirectoryEntry& entry : entries)
            result.emplace_back(std::string(entry.name.CStr(), entry.name.Size()) + (entry.isDirectory ? "/" : ""));
        std::sort(result.begin(), result.end());
        return result;
    }

    // Must match the names the atomic writer builds, such as "b.xml.4321-7.tmp" for process 4321
    // and number 7. If the two drift apart, the tests occupy names that the writer never tries.
    std::string TemporaryName(const std::string& target, u64 number)
    {
        return target + "." + std::to_string(platform::ProcessId()) + "-" + std::to_string(number) + ".tmp";
    }

    // The number the next atomic write of this process gives its temporary, whatever ran before:
    // a probe write in its own folder is watched for the name of the file it creates.
    u64 NextTemporaryNumber()
    {
        coretest::TempFolder probe;
        // The watch has to exist before the probe write, since inotify reports nothing that
        // happened earlier. Non-blocking mode makes the read fail instead of hanging when no event
        // arrived.
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(watch, 0);
        EXPECT_GE(inotify_add_watch(watch, probe.Path().c_str(), IN_CREATE), 0);
        EXPECT_EQ(core::WriteFile((probe / "p").c_str(), Bytes("probe")), ErrorCode::Ok);
        alignas(inotify_event) char events[4096];
        ssize_t got = read(watch, events, sizeof(events));
        close(watch);
        std::string prefix = "p." + std::to_string(platform::ProcessId()) + "-";
        // Records vary in length: a fixed header followed by len bytes of padded name. A failed
        // read returns -1 and skips the loop, which ends in the failure below.
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            std::string name = event->len > 0 ? event->name : "";
            // rfind with position 0 is a starts-with test. stoull stops at the dot, so
            // "p.4321-7.tmp" yields 7, and one is added because the probe itself used up that
            // number.
            if (name.rfind(prefix, 0) == 0)
                return std::stoull(name.substr(prefix.size())) + 1;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        ADD_FAILURE() << "the probe's temporary was not seen";
        return 0;
    }

    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. A path
    // that cannot be examined gives 0.
    mode_t Permissions(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
} // namespace

TEST(JoinPath, JoinsRelativePathsAndKeepsAbsoluteOnes)
{
    struct Case
    {
        const char* base;
        const char* path;
        const char* expected;
    };
    // A path counts as absolute when it starts with either slash or with a letter, a colon and a
    // slash; "C:x" and "1:/x" are therefore joined. A slash is added unless the base is empty or
    // already ends in one, and dots and doubled slashes are passed through unchanged.
    const Case cases[] = {
        {"C:/game", "Assets/a.xml", "C:/game/Assets/a.xml"},
        {"C:/game/", "Assets/a.xml", "C:/game/Assets/a.xml"},
        {"C:\\game\\", "a", "C:\\game\\a"},
        {"C:/game", "D:\\x", "D:\\x"},
        {"C:/game", "/x", "/x"},
        {"C:/game", "\\x", "\\x"},
        {"C:/game", "C:x", "C:/game/C:x"},
        {"C:/game", "1:/x", "C:/game/1:/x"},
        {"", "a/b", "a/b"},
        {"base", "", "base/"},
        {"base", "./a/../b//c", "base/./a/../b//c"},
    };
    for (const Case& c : cases)
    {
        // Declared outside the inner block so that the allocator outlives the string that frees
        // its memory through it.
        coretest::CountingAllocator allocator;
        {
            WideString joined = core::JoinPath(c.base, c.path, &allocator);
            EXPECT_EQ(joined, c.expected) << c.base << " + " << c.path;
            EXPECT_EQ(joined.GetAllocator(), &allocator);
        }
    }
}

TEST(CreateParentDirectories, CreatesEveryParentButNotThePathItself)
{
    coretest::TempFolder folder;
    core::CreateParentDirectories(WideString((folder / "a/b\\c/d").c_str()));
    EXPECT_TRUE(platform::DirectoryExists((folder / "a").c_str()));
    EXPECT_TRUE(platform::DirectoryExists((folder / "a/b\\c").c_str()));
    EXPECT_FALSE(platform::DirectoryExists((folder / "a/b\\c/d").c_str()));
    // An empty path has no parents; the call just has to return.
    core::CreateParentDirectories("");
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary)
{
    coretest::TempFolder folder;
    std::string target = folder / "file.bin";
    coretest::WriteHostFile(target, "old contents");
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("new")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(target), "new");
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(target), "");
    // The listing would also show a temporary that either write had left behind, even though the
    // target's contents are right.
    EXPECT_EQ(coretest::FolderNames(folder.Path()), std::vector<std::string>{"file.bin"});
}

TEST(WriteFileAtomic, TemporariesAreNumberedInCallOrderAndATakenNameIsSkipped)
{
    coretest::TempFolder folder;
    std::string target = folder / "b.xml";
    // The probe must come directly before the writes it predicts, because any other atomic write
    // in this process would advance the counter.
    u64 first = NextTemporaryNumber();
    // Something already holds the second write's temporary name (left by an earlier process with
    // this id): that write moves on to the next number instead of failing.
    ASSERT_TRUE(platform::CreateDirectory(TemporaryName(target, first + 1).c_str()));
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("one")), ErrorCode::Ok);
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("two")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(target), "two");
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("three")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(target), "three");
    // The taken name was not ours and stays; the next number was the third write's.
    EXPECT_EQ(coretest::FolderNames(folder.Path()),
              (std::vector<std::string>{"b.xml", "b.xml." + std::to_string(platform::ProcessId()) + "-" +
                                                     std::to_string(first + 1) + ".tmp"}));
    // The first write uses number first, the second fails on first + 1 and takes first + 2, the
    // third takes first + 3. This probe then uses first + 4 and returns the number after it.
    EXPECT_EQ(NextTemporaryNumber(), first + 5);
}

TEST(WriteFileAtomic, GivesUpAfterABoundedNumberOfTakenNames)
{
    coretest::TempFolder folder;
    std::string target = folder / "t";
    coretest::WriteHostFile(target, "kept");
    u64 first = NextTemporaryNumber();
    // Occupies 64 consecutive names, so a writer that tried a 65th would succeed and fail the
    // test. Raising the retry limit above 64 means raising this count too.
    for (u64 n = first; n < first + 64; ++n)
        ASSERT_TRUE(platform::CreateDirectory(TemporaryName(target, n).c_str()));
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("data")), ErrorCode::Internal);
    EXPECT_EQ(coretest::ReadHostFile(target), "kept");
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTemporary)
{
    coretest::TempFolder folder;
    std::string target = folder / "target";
    // A file cannot be renamed over a directory, so the write gets as far as its last step and
    // fails there. By then the temporary exists and has to be removed again.
    ASSERT_TRUE(platform::CreateDirectory(target.c_str()));
    coretest::WriteHostFile(target + "/inside", "x");
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("data")), ErrorCode::Internal);
    EXPECT_EQ(coretest::FolderNames(folder.Path()), std::vector<std::string>{"target"});
    EXPECT_EQ(coretest::ReadHostFile(target + "/inside"), "x");
}

TEST(WriteFileAtomic, NeverWritesThroughALinkAtTheTemporaryName)
{
    coretest::TempFolder folder;
    std::string target = folder / "target";
    std::string victim = folder / "victim";
    coretest::WriteHostFile(victim, "precious");
    // The link sits exactly where the next write will create its temporary. Opening that name
    // without demanding a new file would follow the link and overwrite the victim.
    std::string planted = TemporaryName(target, NextTemporaryNumber());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("data")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(victim), "precious");
    EXPECT_EQ(coretest::ReadHostFile(target), "data");
    // The link is not ours, so it is left alone.
    struct stat info;
    // lstat examines the link itself; stat would follow it and describe the victim.
    EXPECT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(WriteFileAtomic, AReplacedFileKeepsItsPermissions)
{
    coretest::TempFolder folder;
    // The replacement is a different file on disk, so the old mode has to be carried over to it.
    // Setting the mode with chmod makes the starting point independent of the process's umask.
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}})
    {
        SCOPED_TRACE(mode);
        std::string target = folder / ("file" + std::to_string(mode));
        coretest::WriteHostFile(target, "old");
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        EXPECT_EQ(core::WriteFile(target.c_str(), Bytes("new")), ErrorCode::Ok);
        EXPECT_EQ(coretest::ReadHostFile(target), "new");
        EXPECT_EQ(Permissions(target), mode);
    }
    // A new file gets the usual permissions of a new file.
    mode_t mask = umask(022);
    umask(mask);
    std::string fresh = folder / "fresh";
    EXPECT_EQ(core::WriteFile(fresh.c_str(), Bytes("x")), ErrorCode::Ok);
    EXPECT_EQ(Permissions(fresh), 0666 & ~mask);
}

TEST(WriteFileAtomic, WritesMoreThanOneSystemCallCanTake)
{
    // Past 2 GiB a single write call comes back short. The bytes are untouched anonymous memory,
    // so they cost no physical memory to hold.
    constexpr usize kSize = (usize{2} << 30) + 4096 + 3;
    // Reading is all the write needs, so the mapping is read-only. Linux moves at most 2 GiB -
    // 4096 bytes per call, which leaves 8195 bytes here for a further one.
    void* memory = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    coretest::TempFolder folder;
    std::string target = folder / "large";
    EXPECT_EQ(core::WriteFile(target.c_str(), core::Span<const u8>(static_cast<const u8*>(memory), kSize)),
              ErrorCode::Ok);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // Checks the length, not the bytes: a writer that stopped after one short call would leave a
    // smaller file. The temporary folder needs room for more than 2 GiB.
    EXPECT_EQ(static_cast<usize>(info.st_size), kSize);
    munmap(memory, kSize);
}

TEST(WriteFileAtomic, MissingFolderFailsWithInternal)
{
    coretest::TempFolder folder;
    // This function does not create missing parents; the mount's writer, tested below, does.
    EXPECT_EQ(core::WriteFile((folder / "missing/file").c_str(), Bytes("x")), ErrorCode::Internal);
    EXPECT_TRUE(coretest::FolderNames(folder.Path()).empty());
}

TEST(DirectoryFileSystem, WriteFileCreatesFoldersAndNotifiesWithTheMountPath)
{
    coretest::TempFolder folder;
    // The root does not exist yet; the first write through the mount creates it along with the
    // subfolders.
    DirectoryFileSystem mount((folder / "root").c_str());
    std::vector<std::string> notified;
    mount.SetChangeCallback([&notified](StringView path) { notified.emplace_back(path.Data(), path.Size()); });
    EXPECT_EQ(mount.Root(), StringView((folder / "root").c_str()));
    EXPECT_FALSE(mount.Exists("a"));

    EXPECT_EQ(mount.Writer()->WriteFile("a/b/c.bin", Bytes("payload")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(folder / "root/a/b/c.bin"), "payload");
    EXPECT_EQ(coretest::FolderNames(folder / "root/a/b"), std::vector<std::string>{"c.bin"});
    // One write gives one notification, with the path as the caller gave it rather than the host
    // path. The folders created on the way are not reported.
    EXPECT_EQ(notified, std::vector<std::string>{"a/b/c.bin"});
    EXPECT_TRUE(mount.Exists("a"));
    EXPECT_TRUE(mount.Exists("a/b/c.bin"));
    EXPECT_FALSE(mount.Exists("a/b/d.bin"));
}

TEST(DirectoryFileSystem, OpenReadsAndWritesThroughTheMountAllocator)
{
    coretest::TempFolder folder;
    coretest::CountingAllocator allocator;
    {
        DirectoryFileSystem mount(folder.Path().c_str(), &allocator);
        {
            // The inner scope closes the writing stream before the file is opened for reading, so
            // the contents are complete by then.
            auto stream = mount.Open("f.txt", FileMode::Write);
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream.GetAllocator(), &allocator);
            EXPECT_EQ(stream->Write("hello", 5), 5u);
        }
        auto stream = mount.Open("f.txt", FileMode::Read);
        ASSERT_TRUE(stream);
        char buffer[8] = {};
        // Asking for 8 bytes of a 5-byte file returns the 5 that are there; the count tells the
        // caller where the data ends.
        EXPECT_EQ(stream->Read(buffer, 8), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        EXPECT_FALSE(mount.Open("missing.txt", FileMode::Read));
        // The empty path names the mount's root, a directory, which cannot be opened as a stream.
        EXPECT_FALSE(mount.Open("", FileMode::Read));
    }
    // The stream and the mount are gone by now, so a count above zero would be a leak.
    EXPECT_EQ(allocator.live, 0);
}

TEST(DirectoryFileSystem, ListerReportsEntriesAndMissingDirectories)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    coretest::WriteHostFile(folder / "x.png", "x");
    ASSERT_TRUE(platform::CreateDirectory((folder / "sub").c_str()));

    core::Array<DirectoryEntry> entries;
    // The empty path lists the root itself. Entries carry bare names, and contents of subfolders
    // are not included.
    EXPECT_EQ(mount.Lister()->List("", entries), ErrorCode::Ok);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"sub/", "x.png"}));
    entries.Clear();
    EXPECT_EQ(mount.Lister()->List("sub", entries), ErrorCode::Ok);
    EXPECT_TRUE(entries.IsEmpty());
    // A missing directory is told apart from an empty one by the result code, since both leave the
    // list empty.
    EXPECT_EQ(mount.Lister()->List("missing", entries), ErrorCode::NotFound);
    EXPECT_TRUE(entries.IsEmpty());
}

TEST(DirectoryFileSystem, WriterOperationsReportAndNotify)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    std::vector<std::string> notified;
    mount.SetChangeCallback([&notified](StringView path) { notified.emplace_back(path.Data(), path.Size()); });
    core::FileWriter* writer = mount.Writer();

    // Creating a directory that already exists succeeds and notifies again, which is why "d/e"
    // opens the expected list twice.
    EXPECT_EQ(writer->CreateDirectory("d/e"), ErrorCode::Ok);
    EXPECT_EQ(writer->CreateDirectory("d/e"), ErrorCode::Ok);
    EXPECT_TRUE(platform::DirectoryExists((folder / "d/e").c_str()));
    coretest::WriteHostFile(folder / "blocker", "x");
    // A file in the way is neither success nor NotFound, and it causes no notification.
    EXPECT_EQ(writer->CreateDirectory("blocker"), ErrorCode::Unknown);

    EXPECT_EQ(writer->WriteFile("d/f.txt", Bytes("f")), ErrorCode::Ok);
    // The target's folder "g" does not exist and is created by the rename. Both the old and the
    // new path are then notified, in that order.
    EXPECT_EQ(writer->Rename("d/f.txt", "g/h.txt"), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(folder / "g/h.txt"), "f");
    EXPECT_EQ(writer->Rename("d/f.txt", "g/i.txt"), ErrorCode::NotFound);

    EXPECT_EQ(writer->Delete("g/h.txt"), ErrorCode::Ok);
    EXPECT_EQ(writer->Delete("g/h.txt"), ErrorCode::NotFound);
    EXPECT_EQ(writer->RemoveDirectory("d/e"), ErrorCode::Ok);
    EXPECT_EQ(writer->RemoveDirectory("d/e"), ErrorCode::NotFound);

    // The failed calls above leave no trace in this list: a notification means that something was
    // carried out.
    EXPECT_EQ(notified, (std::vector<std::string>{"d/e", "d/e", "d/f.txt", "d/f.txt", "g/h.txt", "g/h.txt", "d/e"}));
}

TEST(DirectoryFileSystem, StatReportsFilesOnly)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    coretest::WriteHostFile(folder / "f.bin", "12345");
    SetModificationTime(folder / "f.bin", 1700000000);
    core::FileInfo info;
    ASSERT_TRUE(mount.Stat()->Stat("f.bin", info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modificationTime, 1700000000);
    // The empty path is the root directory, which exists but has no file information to give.
    EXPECT_FALSE(mount.Stat()->Stat("", info));
    EXPECT_FALSE(mount.Stat()->Stat("missing", info));
}

TEST(DirectoryFileSystem, PathsThatLeaveTheRootAreRefused)
{
    coretest::TempFolder folder;
    ASSERT_TRUE(platform::CreateDirectory((folder / "root").c_str()));
    coretest::WriteHostFile(folder / "outside.txt", "secret");
    DirectoryFileSystem mount((folder / "root").c_str());
    int notifications = 0;
    mount.SetChangeCallback([&notifications](StringView) { ++notifications; });

    std::string absolute = folder / "outside.txt";
    // Any ".." component is refused, even in "a/..", which would end at the root. The last two
    // strings pass their length explicitly because they contain a zero byte; a host call taking a
    // C string would see just ".." or "ok".
    const std::string refused[] = {
        "../outside.txt", "a/../../outside.txt", "..", "a/..", "..\\outside.txt", absolute, "\\x", "C:/x", "C:\\x",
        std::string("..\0x", 4), std::string("ok\0", 3),
    };
    for (const std::string& path : refused)
    {
        StringView view(path.data(), path.size());
        core::Array<DirectoryEntry> entries;
        core::FileInfo info;
        EXPECT_FALSE(mount.Open(view, FileMode::Read)) << path;
        EXPECT_FALSE(mount.Open(view, FileMode::Write)) << path;
        EXPECT_FALSE(mount.Exists(view)) << path;
        EXPECT_EQ(mount.List(view, entries), ErrorCode::InvalidArgument) << path;
        EXPECT_FALSE(mount.Stat(view, info)) << path;
        EXPECT_EQ(mount.WriteFile(view, Bytes("x")), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(mount.Delete(view), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(mount.CreateDirectory(view), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(mount.RemoveDirectory(view), ErrorCode::InvalidArgument) << path;
        // Both ends of a rename are checked, so neither can move a file into or out of the root.
        EXPECT_EQ(mount.Rename(view, "in.txt"), ErrorCode::InvalidArgument) << path;
        EXPECT_EQ(mount.Rename("in.txt", view), ErrorCode::InvalidArgument) << path;
    }
    EXPECT_EQ(coretest::ReadHostFile(folder / "outside.txt"), "secret");
    // Refusal has to come before any side effect: an earlier folder creation or open for writing
    // would show up here.
    EXPECT_EQ(coretest::FolderNames(folder / "root"), std::vector<std::string>{});
    EXPECT_EQ(notifications, 0);

    // Dots inside names and single dots are ordinary.
    for (const char* path : {"a..b", "...", "./x", "x/.hidden", "..a/b"})
        EXPECT_TRUE(DirectoryFileSystem::IsMountPath(path)) << path;
    // The first component begins with two dots but is a name of its own, so the check must compare
    // whole components and not prefixes.
    EXPECT_EQ(mount.WriteFile("..a/b", Bytes("ok")), ErrorCode::Ok);
    EXPECT_EQ(coretest::ReadHostFile(folder / "root/..a/b"), "ok");
}

TEST(DirectoryFileSystem, WatcherIsMadeOnceFromTheMountAllocator)
{
    coretest::TempFolder folder;
    coretest::CountingAllocator allocator;
    {
        DirectoryFileSystem mount(folder.Path().c_str(), &allocator);
        // Repeated calls give the same watcher. It is gone once the mount is destroyed, so the
        // pointer must not be kept longer than the mount.
        core::FileWatcher* watcher = mount.Watchable()->Watcher();
        ASSERT_NE(watcher, nullptr);
        EXPECT_EQ(mount.Watchable()->Watcher(), watcher);
        EXPECT_GE(allocator.live, 1);
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(DirectoryWatcher, ReportsAddedChangedAndRemovedFiles)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    ASSERT_EQ(mount.WriteFile("Assets/old.png", Bytes("old")), ErrorCode::Ok);
    core::FileWatcher* watcher = mount.Watcher();
    // Watch remembers what is already there, so the existing old.png is not reported by the first
    // Poll.
    watcher->Watch("Assets");

    core::Array<WideString> changes;
    EXPECT_FALSE(watcher->Poll(changes));
    EXPECT_TRUE(changes.IsEmpty());

    ASSERT_EQ(mount.WriteFile("Assets/x.png", Bytes("x")), ErrorCode::Ok);
    EXPECT_TRUE(watcher->Poll(changes));
    EXPECT_EQ(Strings(changes), std::vector<std::string>{"Assets/x.png"});

    // A new time is a change; the same size and time are not, even with other bytes.
    SetModificationTime(folder / "Assets/x.png", 1600000000);
    // Poll appends to the list, so it is cleared between steps to keep earlier results out of the
    // comparison.
    changes.Clear();
    EXPECT_TRUE(watcher->Poll(changes));
    EXPECT_EQ(Strings(changes), std::vector<std::string>{"Assets/x.png"});
    // Both contents are one byte long and the time is set back, so the watcher has nothing to tell
    // them apart by. The two-byte contents further down differ in size and are reported.
    coretest::WriteHostFile(folder / "Assets/x.png", "y");
    SetModificationTime(folder / "Assets/x.png", 1600000000);
    changes.Clear();
    EXPECT_FALSE(watcher->Poll(changes));
    coretest::WriteHostFile(folder / "Assets/x.png", "yy");
    SetModificationTime(folder / "Assets/x.png", 1600000000);
    EXPECT_TRUE(watcher->Poll(changes));
    EXPECT_EQ(Strings(changes), std::vector<std::string>{"Assets/x.png"});

    ASSERT_EQ(mount.Delete("Assets/x.png"), ErrorCode::Ok);
    changes.Clear();
    changes.PushBack(WideString("earlier"));
    EXPECT_TRUE(watcher->Poll(changes));
    // Existing entries survive a Poll, which lets a caller gather several watchers' changes in one
    // list. A deleted file is reported by its former path, and the next Poll no longer mentions
    // it.
    EXPECT_EQ(Strings(changes), (std::vector<std::string>{"earlier", "Assets/x.png"}));
    changes.Clear();
    EXPECT_FALSE(watcher->Poll(changes));
}

TEST(DirectoryWatcher, ScansSubdirectoriesAndTheRootWithBareNames)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    core::DirectoryWatcher watcher(&mount);
    watcher.Watch("");
    // Watching the same directory twice keeps one entry, so its changes are not reported twice.
    watcher.Watch("");
    EXPECT_EQ(watcher.Watched().Size(), 1u);

    ASSERT_EQ(mount.WriteFile("x.png", Bytes("x")), ErrorCode::Ok);
    ASSERT_EQ(mount.WriteFile("deep/er/y.png", Bytes("y")), ErrorCode::Ok);
    core::Array<WideString> changes;
    EXPECT_TRUE(watcher.Poll(changes));
    std::vector<std::string> got = Strings(changes);
    // The order of changes within one Poll follows the scan and is not fixed, hence the sort. Root
    // files come out as "x.png", with no leading slash.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"deep/er/y.png", "x.png"}));
}

TEST(DirectoryWatcher, UnwatchForgetsTheDirectory)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    ASSERT_EQ(mount.WriteFile("a/1", Bytes("1")), ErrorCode::Ok);
    ASSERT_EQ(mount.WriteFile("b/2", Bytes("2")), ErrorCode::Ok);
    core::DirectoryWatcher watcher(&mount);
    watcher.Watch("a");
    watcher.Watch("b");
    watcher.Unwatch("a");
    // Removing a directory that was never watched does nothing.
    watcher.Unwatch("never");
    ASSERT_EQ(watcher.Watched().Size(), 1u);
    EXPECT_EQ(watcher.Watched()[0], "b");

    // Adds one file and deletes a remembered one under "a", so stale records of that directory
    // would show up in the Poll below.
    ASSERT_EQ(mount.WriteFile("a/3", Bytes("3")), ErrorCode::Ok);
    ASSERT_EQ(mount.Delete("a/1"), ErrorCode::Ok);
    core::Array<WideString> changes;
    EXPECT_FALSE(watcher.Poll(changes));
    ASSERT_EQ(mount.WriteFile("b/4", Bytes("4")), ErrorCode::Ok);
    EXPECT_TRUE(watcher.Poll(changes));
    EXPECT_EQ(Strings(changes), std::vector<std::string>{"b/4"});
}

TEST(DirectoryWatcher, MountWithoutFacetsIsNeverScanned)
{
    // Overrides nothing beyond Open and Exists, so the facets come from the base class defaults.
    // Watching such a mount is allowed and simply finds no changes.
    class Bare final : public core::FileSystem
    {
    public:
        core::UniquePtr<core::Stream> Open(StringView, FileMode) override { return {}; }
        bool Exists(StringView) override { return false; }
    } bare;
    core::DirectoryWatcher watcher(&bare);
    watcher.Watch("x");
    core::Array<WideString> changes;
    EXPECT_FALSE(watcher.Poll(changes));
    EXPECT_EQ(bare.Writer(), nullptr);
    EXPECT_EQ(bare.Watchable(), nullptr);
}

TEST(FileWriter, OptionalOperationsAreNotSupportedByDefault)
{
    // Overrides just WriteFile and Delete; the remaining operations fall back to the base class,
    // which reports NotSupported rather than pretending success.
    class Minimal final : public core::FileWriter
    {
    public:
        ErrorCode WriteFile(StringView, core::Span<const u8>) override { return ErrorCode::Ok; }
        ErrorCode Delete(StringView) override { return ErrorCode::Ok; }
    } writer;
    core::FileWriter& base = writer;
    EXPECT_EQ(base.CreateDirectory("d"), ErrorCode::NotSupported);
    EXPECT_EQ(base.Rename("a", "b"), ErrorCode::NotSupported);
    EXPECT_EQ(base.RemoveDirectory("d"), ErrorCode::NotSupported);
}

TEST(DirectoryWatcher, DirectoryLinkLoopsEndInsteadOfHanging)
{
    coretest::TempFolder folder;
    DirectoryFileSystem mount(folder.Path().c_str());
    ASSERT_EQ(mount.WriteFile("x.png", Bytes("x")), ErrorCode::Ok);
    // Three links back to the root would make an unbounded scan list 3^depth directories.
    for (const char* link : {"l1", "l2", "l3"})
        ASSERT_EQ(symlink(".", (folder / link).c_str()), 0);
    core::DirectoryWatcher watcher(&mount);
    watcher.Watch("");
    core::Array<WideString> changes;
    // The scan must cut the loops at the same place each time, or an unchanged tree would appear
    // to gain or lose files.
    EXPECT_FALSE(watcher.Poll(changes));
    ASSERT_EQ(mount.Delete("x.png"), ErrorCode::Ok);
    EXPECT_TRUE(watcher.Poll(changes));
    // The deleted file may also have been seen through the links, for example as "l1/x.png", so
    // the number of reports is left open.
    EXPECT_FALSE(changes.IsEmpty());
}

TEST(HostFilesDeathTest, NamedPipesAndDevicesAreRefusedWithoutWaitingForAWriter)
{
    coretest::TempFolder folder;
    std::string pipePath = folder / "pipe";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    std::string copyPath = folder / "copy";

    // Any open that waited for a writer would hang; the alarm turns that into a failed exit.
    auto openEverything = [&]
    {
        // SIGALRM ends the process by signal, which does not count as an exit with code 0.
        alarm(10);
        int refused = 0;
        for (const char* path : {pipePath.c_str(), "/dev/null"})
        {
            // Includes numbers cast straight to FileMode, so the refusal must not depend on the
            // mode.
            for (u32 mode : {0u, 1u, 2u, 3u, 9u})
                refused += platform::OpenFile(path, static_cast<FileMode>(mode)) == -1;
            refused += !core::FileStream(path, FileMode::Read).IsOpen();
            refused += !core::FileRangeStream(path, 0, 0).IsOpen();
            refused += !platform::CopyFile(path, copyPath.c_str());
        }
        DirectoryFileSystem mount(folder.Path().c_str(), core::DefaultAllocator());
        refused += mount.Open("pipe", FileMode::Read).Get() == nullptr;
        core::PackFileSystem pack(pipePath.c_str());
        refused += !pack.IsMounted();
        // Each of the two paths gives 5 + 3 refusals, and the mount and the pack add one each: 2 *
        // 8 + 2 = 18. _Exit skips destructors, so this child process does not delete the folder
        // that its parent still uses.
        std::_Exit(refused == 18 ? 0 : 1);
    };
    // The lambda runs in a child process, so a hang ends that child and not the whole test run.
    EXPECT_EXIT(openEverything(), ::testing::ExitedWithCode(0), "");
}
