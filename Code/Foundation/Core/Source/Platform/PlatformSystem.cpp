// Environment, system facts, clocks, virtual memory, random bytes and dynamic libraries.
#include "Core/Platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // A console whose reader went away (the output piped into a program that stopped reading)
        // must cost the record, not the process: writes then fail with EPIPE instead of raising
        // SIGPIPE. Done once, before the first console write; children get the default back.
        void IgnoreBrokenPipes()
        {
            // A function-local static is initialised once even when several threads arrive
            // together, so repeated calls change no signal setting after the first.
            static const bool s_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
            (void)s_ignored;
        }

        // One complete write of the bytes, retried across interruptions and partial writes.
        i32 WriteAll(int descriptor, const void* data, usize count)
        {
            // A null pointer with a count of zero passes this test, skips the loop and reports
            // success.
            if (data == nullptr && count > 0)
                return 0;
            const char* bytes = static_cast<const char*>(data);
            usize done = 0;
            while (done < count)
            {
                // Each pass resumes after the bytes already taken. If 10 bytes are asked for and
                // the first write takes 4, the next starts at offset 4 with 6 left.
                ssize_t written = write(descriptor, bytes + done, count - done);
                if (written < 0 && errno == EINTR)
                    continue;
                // A result of zero counts as failure too, since retrying without progress could
                // loop forever. Bytes written before the failure stay written.
                if (written <= 0)
                    return 0;
                done += static_cast<usize>(written);
            }
            return 1;
        }

        // The GetEnvironment convention for a known value: its length; copied with a terminator
        // only when it fits, otherwise the buffer is left holding no value.
        usize ReturnText(const char* value, usize length, char* buffer, usize size)
        {
            if (buffer != nullptr && size > 0)
            {
                // The test is strict because the terminator needs a byte of its own. A value of
                // length 4 needs a buffer of 5, and with a buffer of 4 the caller gets an empty
                // string and the result 4.
                if (length < size)
                {
                    std::memcpy(buffer, value, length);
                    buffer[length] = '\0';
                }
                else
                {
                    buffer[0] = '\0';
                }
            }
            return length;
        }
    } // namespace

    i32 WriteStdout(const void* data, usize count)
    {
        IgnoreBrokenPipes();
        return WriteAll(STDOUT_FILENO, data, count);
    }

    i32 WriteStderr(const void* data, usize count)
    {
        IgnoreBrokenPipes();
        return WriteAll(STDERR_FILENO, data, count);
    }

    usize ExecutablePath(char* buffer, usize size)
    {
        if (buffer == nullptr || size == 0)
            return 0;
        ssize_t length = readlink("/proc/self/exe", buffer, size);
        // readlink neither terminates its result nor reports a cut. A length equal to the buffer
        // size may therefore be a cut path, and it leaves no room for the terminator, so it is
        // refused.
        if (length <= 0 || static_cast<usize>(length) >= size)
            return 0;
        buffer[length] = '\0';
        return static_cast<usize>(length);
    }

    // Unlike ExecutablePath, this keeps as much of a long path as fits. A result equal to the
    // buffer size means the path was cut, while a smaller nonzero one is the full length.
    usize ModuleFileName(char* buffer, usize size)
    {
        if (buffer == nullptr || size == 0)
            return 0;
        ssize_t length = readlink("/proc/self/exe", buffer, size);
        if (length <= 0)
            return 0;
        if (static_cast<usize>(length) >= size)
        {
            // Cut to the buffer and terminated; the result is the buffer's size.
            buffer[size - 1] = '\0';
            return size;
        }
        buffer[length] = '\0';
        return static_cast<usize>(length);
    }

    // The result is the full length even when the copy is cut, so a result of at least the buffer
    // size tells the caller that text is missing. A null or empty buffer asks for the length
    // alone.
    usize CurrentDirectory(char* buffer, usize size)
    {
        char path[4096];
        // A working directory longer than the local buffer is reported as a failure.
        if (getcwd(path, sizeof(path)) == nullptr)
            return 0;
        usize length = std::strlen(path);
        if (buffer != nullptr && size > 0)
        {
            usize copied = length < size - 1 ? length : size - 1;
            std::memcpy(buffer, path, copied);
            buffer[copied] = '\0';
        }
        return length;
    }

    usize GetEnvironment(const char* name, char* buffer, usize size)
    {
        if (name == nullptr || name[0] == '\0')
            return 0;
        const char* value = std::getenv(name);
        // An unset variable and an empty one both give 0. The buffer is not touched on this path,
        // so callers must test the result before reading it.
        if (value == nullptr || value[0] == '\0')
            return 0;
        return ReturnText(value, std::strlen(value), buffer, size);
    }

    namespace
    {
        // ResetEnvironmentCache is what advances this counter; SetEnvironment leaves it as it is.
        // Only a difference between two readings carries meaning, and the value wraps to 0 after
        // the largest u32.
        std::atomic<u32> s_environmentCacheGeneration{0};
    } // namespace

    u32 EnvironmentCacheGeneration() { return s_environmentCacheGeneration.load(std::memory_order_acquire); }

    void ResetEnvironmentCache() { s_environmentCacheGeneration.fetch_add(1, std::memory_order_acq_rel); }

    bool SetEnvironment(const char* name, const char* value)
    {
        // An equals sign separates name from value in the environment block, so it cannot be part
        // of a name.
        if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr)
            return false;
        // Null removes the variable, and removing one that is not set also succeeds. An empty
        // string is stored as a value, though GetEnvironment then reports it like an unset one.
        if (value == nullptr)
            return unsetenv(name) == 0;
        return setenv(name, value, 1) == 0;
    }

    usize TempDirectory(char* buffer, usize size)
    {
        // A TMPDIR value too long for the buffer still returns its nonzero length, with an empty
        // string in the buffer. The fallback is therefore used only when the variable is unset or
        // empty, not when it does not fit.
        usize length = GetEnvironment("TMPDIR", buffer, size);
        if (length != 0)
            return length;
        static constexpr char kFallback[] = "/tmp";
        return ReturnText(kFallback, sizeof(kFallback) - 1, buffer, size);
    }

    usize LocalAppDataDirectory(char* buffer, usize size)
    {
        // A relative value is invalid by the XDG rules and ignored, as an empty one is.
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data != nullptr && data[0] == '/')
            return GetEnvironment("XDG_DATA_HOME", buffer, size);
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return 0;
        static constexpr char kSuffix[] = "/.local/share";
        char path[4096];
        usize homeLength = std::strlen(home);
        // The size of the suffix includes its terminator, so passing this check leaves room for
        // the whole joined string.
        if (homeLength + sizeof(kSuffix) > sizeof(path))
            return 0;
        std::memcpy(path, home, homeLength);
        std::memcpy(path + homeLength, kSuffix, sizeof(kSuffix));
        // The terminator is taken off again for the reported length. A home of "/home/u" gives 7 +
        // 14 - 1 = 20.
        return ReturnText(path, homeLength + sizeof(kSuffix) - 1, buffer, size);
    }

    u32 ProcessId()
    {
        return static_cast<u32>(getpid());
    }

    void Sleep(u32 milliseconds)
    {
        // 1500 milliseconds become 1 second and 500000000 nanoseconds, since nanosleep rejects a
        // nanosecond part of a full second or more. An interrupted call stores the unslept time
        // back in the same variable, so the retry does not begin the whole wait again.
        timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
        {
        }
    }

    u32 CpuCount()
    {
        long count = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf reports failure as -1, and the result is kept at 1 or more so that callers can
        // divide by it or size a pool with it.
        return count < 1 ? 1u : static_cast<u32>(count);
    }

    usize PageSize()
    {
        long size = sysconf(_SC_PAGESIZE);
        return size < 1 ? 4096u : static_cast<usize>(size);
    }

    // The mapping's length is kept in a header page in front of the pages handed out, so that a
    // release needs only the pointer.
    void* ReserveMemory(usize size)
    {
        if (size == 0)
            return nullptr;
        usize page = PageSize();
        // Rounding up and adding the header can add almost two pages, so larger sizes are refused
        // before the sum can wrap.
        if (size > SIZE_MAX - 2 * page)
            return nullptr;
        // With 4096-byte pages, a request for 5000 bytes rounds to 8192 and takes 12288 with the
        // header page.
        usize total = (size + page - 1) / page * page + page;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
        *static_cast<usize*>(base) = total;
        return static_cast<char*>(base) + page;
    }

    void ReleaseMemory(void* pointer)
    {
        if (pointer == nullptr)
            return;
        // The pointer must be exactly the one ReserveMemory returned, because the header is found
        // one page below it. The length is read from that header before munmap removes it.
        char* base = static_cast<char*>(pointer) - PageSize();
        munmap(base, *reinterpret_cast<usize*>(base));
    }

    // After a failure the front of the buffer may already hold random bytes, so its content must
    // not be used unless the result is true.
    bool RandomBytes(void* buffer, usize count)
    {
        if (count == 0)
            return true;
        if (buffer == nullptr)
            return false;
        char* bytes = static_cast<char*>(buffer);
        usize done = 0;
        while (done < count)
        {
            // With flags of 0 the call waits until the kernel's random source is ready. It may
            // deliver fewer bytes than asked for, hence the loop.
            ssize_t got = getrandom(bytes + done, count - done, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<usize>(got);
        }
        return true;
    }

    const char* PlatformName()
    {
        return "Linux64";
    }

    const char* ExecutableSuffix()
    {
        return "";
    }

    const char* LibrarySuffix()
    {
        return ".so";
    }

    void StartupHook()
    {
        IgnoreBrokenPipes();
    }

    void UserFilesWritten() {}

    // Nanoseconds from an arbitrary starting point, so only differences mean anything. Changes to
    // the wall clock do not move it backwards, and PerformanceFrequency must stay in step with
    // this unit.
    i64 PerformanceCounter()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<i64>(now.tv_sec) * 1000000000LL + static_cast<i64>(now.tv_nsec);
    }

    i64 PerformanceFrequency()
    {
        return 1000000000LL;
    }

    // Whole seconds since the Unix epoch. This clock can be set forwards or backwards, so
    // intervals belong to PerformanceCounter.
    i64 WallClock()
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<i64>(now.tv_sec);
    }

    // The result is the local zone's offset from UTC in seconds at that instant, daylight saving
    // included, and not a time. Two hours east gives 7200, and a failed conversion gives 0, the
    // same as UTC.
    i64 LocalTime(i64 unixSeconds)
    {
        time_t instant = static_cast<time_t>(unixSeconds);
        tm local{};
        if (localtime_r(&instant, &local) == nullptr)
            return 0;
        return static_cast<i64>(local.tm_gmtoff);
    }

    void* LoadLibrary(const char* path)
    {
        // A null name would make dlopen return a handle to the main program instead of failing.
        if (path == nullptr || path[0] == '\0')
            return nullptr;
        // Binding at once makes a library with an unresolved function fail here, not at a later
        // call. Local scope keeps its symbols from resolving references in libraries loaded
        // afterwards.
        return dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }

    void UnloadLibrary(void* library)
    {
        if (library != nullptr)
            dlclose(library);
    }

    void* FindSymbol(void* library, const char* name)
    {
        // A null handle is the default search scope to dlsym on Linux, so without this check a
        // failed load could still find symbols elsewhere in the process.
        if (library == nullptr || name == nullptr)
            return nullptr;
        return dlsym(library, name);
    }
} // namespace platform
