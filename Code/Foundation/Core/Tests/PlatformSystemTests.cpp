/*
 * Checks the platform calls that ask the system about its environment, paths, memory, clocks, time
 * zone and libraries, mostly by comparing them with the matching C library call or with a value
 * the test has just set. Text is returned through a caller's buffer plus a length, and the tests
 * fix what happens when the buffer is too small, which differs between calls. Environment
 * variables belong to the whole process, so tests that change shared ones hold a
 * coretest::EnvironmentScope while they do.
 */
#include "Core/Platform/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

// The returned length leaves out the terminator, so a value fits only when the length is less than
// the buffer size. "hello" gives 5 and needs 6 bytes.
TEST(PlatformSystem, EnvironmentLengthsAndTooSmallBuffers)
{
    ASSERT_TRUE(platform::SetEnvironment("CORE_TEST_VAR", "hello"));
    char buffer[16];
    EXPECT_EQ(platform::GetEnvironment("CORE_TEST_VAR", buffer, sizeof(buffer)), 5u);
    EXPECT_STREQ(buffer, "hello");

    // Too small: the length comes back (>= size) and the buffer holds no value.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // Five bytes hold the letters but not the terminator. The result 5 is not below the size 5,
    // which tells the caller to retry with a bigger buffer, and the first byte is cleared so that
    // stale text cannot be taken for the value.
    EXPECT_EQ(platform::GetEnvironment("CORE_TEST_VAR", small, sizeof(small)), 5u);
    EXPECT_EQ(small[0], '\0');
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(platform::GetEnvironment("CORE_TEST_VAR", nullptr, 0), 5u);

    ASSERT_TRUE(platform::SetEnvironment("CORE_TEST_VAR", ""));
    EXPECT_EQ(platform::GetEnvironment("CORE_TEST_VAR", buffer, sizeof(buffer)), 0u); // empty counts as missing
    // A null value removes the variable. The read cannot tell this from an empty value, since both
    // give 0.
    ASSERT_TRUE(platform::SetEnvironment("CORE_TEST_VAR", nullptr));
    EXPECT_EQ(platform::GetEnvironment("CORE_TEST_VAR", buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(platform::GetEnvironment(nullptr, buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(platform::SetEnvironment("", "x"));
    // An equals sign separates name and value in the environment, so it cannot be part of a name.
    EXPECT_FALSE(platform::SetEnvironment("A=B", "x"));
}

TEST(PlatformSystem, TempDirectoryPrefersTmpdirThenTmp)
{
    // Held for the whole test, because the lines below overwrite and remove TMPDIR, which other
    // code in the process may read.
    coretest::EnvironmentScope scope("TMPDIR", nullptr);
    char buffer[64];
    ASSERT_TRUE(platform::SetEnvironment("TMPDIR", "/var/scratch"));
    EXPECT_EQ(platform::TempDirectory(buffer, sizeof(buffer)), 12u);
    EXPECT_STREQ(buffer, "/var/scratch");
    ASSERT_TRUE(platform::SetEnvironment("TMPDIR", nullptr));
    EXPECT_EQ(platform::TempDirectory(buffer, sizeof(buffer)), 4u);
    EXPECT_STREQ(buffer, "/tmp");
    char small[4];
    // "/tmp" is 4 characters and needs 5 bytes, so it reports its length and leaves an empty
    // string, the same rule as for environment values.
    EXPECT_EQ(platform::TempDirectory(small, sizeof(small)), 4u);
    EXPECT_EQ(small[0], '\0');
}

// Both variables are held by scopes, as the result depends on the two together: an absolute
// XDG_DATA_HOME wins, otherwise a folder below HOME is used, and with neither the length is 0.
TEST(PlatformSystem, LocalDataFolderPrefersXdgThenHome)
{
    coretest::EnvironmentScope data("XDG_DATA_HOME", nullptr);
    coretest::EnvironmentScope home("HOME", nullptr);
    char buffer[64];
    ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", "/data/home"));
    EXPECT_EQ(platform::LocalAppDataDirectory(buffer, sizeof(buffer)), 10u);
    EXPECT_STREQ(buffer, "/data/home");
    ASSERT_TRUE(platform::SetEnvironment("HOME", "/home/player"));
    // A relative value is no data folder: as when the variable is missing, HOME's default holds.
    for (const char* data : {"relative/data", "./data", static_cast<const char*>(nullptr)})
    {
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", data));
        // 25 is the 12 characters of "/home/player" plus the 13 of "/.local/share". The null row
        // is printed as "unset" because a null char pointer must not be streamed.
        EXPECT_EQ(platform::LocalAppDataDirectory(buffer, sizeof(buffer)), 25u) << (data != nullptr ? data : "unset");
        EXPECT_STREQ(buffer, "/home/player/.local/share");
    }
    ASSERT_TRUE(platform::SetEnvironment("HOME", nullptr));
    EXPECT_EQ(platform::LocalAppDataDirectory(buffer, sizeof(buffer)), 0u);
}

// Unlike the environment calls, ExecutablePath answers 0 when the path does not fit, so a caller
// cannot learn the needed size from it. The test gets the true length from a large buffer first
// and then tries sizes around it.
TEST(PlatformSystem, ExecutablePathNeedsRoomForTheTerminator)
{
    char buffer[4096];
    usize length = platform::ExecutablePath(buffer, sizeof(buffer));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(buffer), length);
    // Depends on the test program's file name containing "CoreTests"; renaming the binary breaks
    // this check.
    EXPECT_NE(std::string(buffer).find("CoreTests"), std::string::npos);
    EXPECT_EQ(platform::FileExists(buffer), true);

    char exact[4096];
    EXPECT_EQ(platform::ExecutablePath(exact, length), 0u);    // no room for the terminator
    EXPECT_EQ(platform::ExecutablePath(exact, length + 1), length);
    EXPECT_EQ(platform::ExecutablePath(exact, 0), 0u);

    // Without the fit check the system's result comes back, cut and terminated.
    EXPECT_EQ(platform::ModuleFileName(exact, sizeof(exact)), length);
    // A cut result returns the full buffer size, 5, while the text is 4 characters and a
    // terminator. A return equal to the size therefore means the path was cut.
    EXPECT_EQ(platform::ModuleFileName(exact, 5), 5u);
    EXPECT_EQ(std::strlen(exact), 4u);
}

TEST(PlatformSystem, CurrentDirectoryCopiesWhatFits)
{
    char expected[4096];
    ASSERT_NE(getcwd(expected, sizeof(expected)), nullptr);
    usize length = std::strlen(expected);
    char buffer[4096];
    EXPECT_EQ(platform::CurrentDirectory(buffer, sizeof(buffer)), length);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(platform::CurrentDirectory(nullptr, 0), length);
    char small[3];
    // The full length comes back although only two characters and the terminator fit into three
    // bytes. Here a short buffer keeps the start of the path and is not emptied, so callers have
    // to compare the length with the size.
    EXPECT_EQ(platform::CurrentDirectory(small, sizeof(small)), length);
    EXPECT_EQ(std::string(small), std::string(expected, 2));
}

TEST(PlatformSystem, SystemFacts)
{
    EXPECT_EQ(platform::ProcessId(), static_cast<u32>(getpid()));
    EXPECT_GE(platform::CpuCount(), 1u);
    EXPECT_EQ(platform::PageSize(), static_cast<usize>(sysconf(_SC_PAGESIZE)));
    EXPECT_STREQ(platform::PlatformName(), "Linux64");
    EXPECT_STREQ(platform::ExecutableSuffix(), "");
    EXPECT_STREQ(platform::LibrarySuffix(), ".so");
    // These two return nothing to compare; the test only shows that they can be called here and
    // come back.
    platform::StartupHook();
    platform::UserFilesWritten();
}

TEST(PlatformSystem, ReservedMemoryIsWritableAndReleased)
{
    EXPECT_EQ(platform::ReserveMemory(0), nullptr);
    // The largest size cannot be met, and rounding it up to whole pages would overflow. It has to
    // give null, not a tiny block.
    EXPECT_EQ(platform::ReserveMemory(~usize{0}), nullptr);
    // Three pages and five bytes end inside a fourth page, so writing up to the last byte shows
    // that the partly used page is there as well.
    usize size = platform::PageSize() * 3 + 5;
    auto* bytes = static_cast<unsigned char*>(platform::ReserveMemory(size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % platform::PageSize(), 0u);
    EXPECT_EQ(bytes[0], 0);
    std::memset(bytes, 0xab, size);
    EXPECT_EQ(bytes[size - 1], 0xab);
    // Release takes only the address, without the size, so the caller need not remember how much
    // was reserved.
    platform::ReleaseMemory(bytes);
    platform::ReleaseMemory(nullptr);
}

TEST(PlatformSystem, RandomBytesFillTheBuffer)
{
    unsigned char first[64] = {};
    unsigned char second[64] = {};
    EXPECT_TRUE(platform::RandomBytes(first, sizeof(first)));
    EXPECT_TRUE(platform::RandomBytes(second, sizeof(second)));
    // Two independent 64-byte fills agree with a chance of 1 in 2 to the power of 512, so equal
    // buffers mean the bytes are not random. It also catches a call that reports success and
    // leaves the zeros in place.
    EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0);
    EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
    // Null is accepted only together with size 0, where there is nothing to write.
    EXPECT_FALSE(platform::RandomBytes(nullptr, 4));
}

TEST(PlatformSystem, ClocksAgreeWithTheSystem)
{
    // One thousand million counts a second makes a count one nanosecond, so the 2 ms sleep below
    // must show as at least 2000000. There is no upper limit, as a busy machine may sleep longer.
    EXPECT_EQ(platform::PerformanceFrequency(), 1000000000);
    i64 before = platform::PerformanceCounter();
    platform::Sleep(2);
    i64 after = platform::PerformanceCounter();
    EXPECT_GE(after - before, 2000000); // at least the slept time, never backwards

    i64 wall = platform::WallClock();
    i64 system = static_cast<i64>(std::time(nullptr));
    // The clocks are read one after the other in whole seconds, so a second may turn over in
    // between. One second either way is allowed for that.
    EXPECT_LE(wall - system, 1);
    EXPECT_GE(wall - system, -1);
}

// LocalTime gives the seconds to add to UTC at the given instant, not a time of day. The instant
// matters because summer time changes the offset within one zone.
TEST(PlatformSystem, LocalTimeIsTheZoneOffsetAtThatInstant)
{
    struct ZoneCase
    {
        const char* zone;
        i64 instant;
        i64 offset;
    };
    // Has to be declared before the scope for TZ. Locals are destroyed in reverse order, and
    // reloading before the variable is put back would leave the last case's zone in force for
    // later tests.
    struct ZoneReload
    {
        ~ZoneReload() { tzset(); }
    } reload; // destroyed last: reloads the zone once it is put back
    coretest::EnvironmentScope zone("TZ", nullptr);
    // The sign in a TZ string counts hours west of Greenwich, the opposite of the offset returned:
    // "CET-1" is 3600 seconds, and "EST5" is -18000. Summer time adds another 3600, giving 7200
    // for the July row.
    const ZoneCase cases[] = {
        {"UTC0", 0, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 3600},  // November: winter time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 7200},  // July: summer time
        {"EST5EDT,M3.2.0,M11.1.0", 1700000000, -5 * 3600}, // west of Greenwich is negative
    };
    for (const ZoneCase& c : cases)
    {
        SCOPED_TRACE(c.zone);
        ASSERT_TRUE(platform::SetEnvironment("TZ", c.zone));
        // The C library keeps the zone it parsed last, and changing the variable alone need not
        // make it look again.
        tzset();
        EXPECT_EQ(platform::LocalTime(c.instant), c.offset);
    }
}

TEST(PlatformSystem, LibrariesLoadFindSymbolsAndFailCleanly)
{
    void* library = platform::LoadLibrary("libc.so.6");
    ASSERT_NE(library, nullptr);
    void* symbol = platform::FindSymbol(library, "strlen");
    ASSERT_NE(symbol, nullptr);
    // Calling the symbol shows it is the real function, not just some non-null address. This has
    // to come before the unload, after which the address must not be relied on.
    EXPECT_EQ(reinterpret_cast<usize (*)(const char*)>(symbol)("four"), 4u);
    EXPECT_EQ(platform::FindSymbol(library, "no_such_symbol_here"), nullptr);
    platform::UnloadLibrary(library);

    EXPECT_EQ(platform::LoadLibrary("/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(platform::LoadLibrary("libnothing-at-all.so"), nullptr);
    EXPECT_EQ(platform::LoadLibrary(""), nullptr);
    // A null library is accepted by both calls, so the result of a failed load can be passed on
    // without a test in between.
    EXPECT_EQ(platform::FindSymbol(nullptr, "strlen"), nullptr);
    platform::UnloadLibrary(nullptr);
}

TEST(PlatformSystem, ConsoleWritesReportSuccess)
{
    // Success is any nonzero value, and writing zero bytes counts as success. Zero lengths also
    // keep the test's own output unchanged.
    EXPECT_NE(platform::WriteStdout("", 0), 0);
    EXPECT_NE(platform::WriteStderr("", 0), 0);
}
