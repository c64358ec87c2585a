#pragma once
// The engine's only contact with the operating system: files, directories, the environment,
// clocks, dynamic libraries, processes, virtual memory, random bytes and sockets. Every function
// reports failure through its result (-1, false, null or 0) and never asserts, throws or logs.
// Texts are NUL-terminated byte strings handed to the system as they are.

#include "Core/Base.h"
#include "Core/Platform/Backtrace.h"
#include "Core/Platform/PlatformThread.h"

namespace core
{
    // How a file is opened.
    enum class FileMode : u32
    {
        Read = 0,
        Write = 1,
        ReadWrite = 2,
        Append = 3,
    };

    // Where a seek offset counts from.
    enum class SeekOrigin : u32
    {
        Begin = 0,
        Current = 1,
        End = 2,
    };
} // namespace core

namespace platform
{
    using core::FileMode;
    using core::SeekOrigin;

    // An open file; -1 when none is open.
    using FileHandle = i64;
    // A socket; -1 when there is none.
    using Socket = i64;
    // The "no file" handle value.
    inline constexpr FileHandle kInvalidFile = -1;
    // The "no socket" value.
    inline constexpr Socket kInvalidSocket = -1;

    // ---- Files and directories ------------------------------------------------------------

    // Opens a file (Read: must exist; Write: created or truncated; ReadWrite: opened or created;
    // Append: opened or created, writes at the end; other values: must exist, no access). -1 on failure.
    FileHandle OpenFile(const char* path, FileMode mode);
    // Closes the handle; -1 is ignored.
    void CloseFile(FileHandle file);
    // handle != -1.
    bool IsValidFile(FileHandle file);
    // Bytes read (0 at the end of the file), -1 on failure.
    i64 ReadFile(FileHandle file, void* buffer, u32 count);
    // Bytes written, -1 on failure.
    i64 WriteFile(FileHandle file, const void* data, u32 count);
    // The new position, -1 on failure; an origin other than Current or End counts as Begin.
    i64 SeekFile(FileHandle file, i64 offset, SeekOrigin origin);
    // The file's size in bytes, -1 on failure.
    i64 FileSize(FileHandle file);
    // True when the system's buffers of the file were flushed to the device.
    bool FlushFile(FileHandle file);
    // True when the directory's entries (a rename into it, say) were flushed to the device.
    bool FlushDirectory(const char* path);
    // Tries, without waiting, to take an exclusive lock on the byte at 2^63 - 2; true when taken.
    bool LockFile(FileHandle file);
    // Releases the lock of LockFile; -1 is ignored.
    void UnlockFile(FileHandle file);
    // True when the path names an existing file that is not a directory.
    bool FileExists(const char* path);
    // True when the path names an existing directory.
    bool DirectoryExists(const char* path);
    // Size and last-write time (Unix seconds) of a file; false for a missing path or a directory.
    bool StatFile(const char* path, u64* outSize, i64* outModificationTime);
    // True when created or when a directory already exists there; parents are not created.
    bool CreateDirectory(const char* path);
    // True when the (empty) directory was removed.
    bool RemoveDirectory(const char* path);
    // The system's text for the calling thread's last failed call (e.g. "Permission denied"),
    // written with a terminator and cut to the buffer; its length (0 with a null or empty buffer).
    usize LastSystemError(char* buffer, usize size);
    // True when the file was deleted.
    bool DeleteFile(const char* path);
    // True when copied; an existing target is overwritten.
    bool CopyFile(const char* source, const char* target);
    // True when the source now has the target's name, replacing an existing target atomically.
    bool RenameFile(const char* source, const char* target);
    // One directory entry: (context, entry name, is-directory flag). The name lives during the call.
    using ListDirectoryCallback = void (*)(void* context, const char* name, bool isDirectory);
    // Calls the callback once per entry except "." and ".."; false when the directory cannot be opened.
    bool ListDirectory(const char* directory, ListDirectoryCallback callback, void* context);
    // Copies text and terminator into the buffer turning "/" into "\"; false for a null or empty text,
    // a null buffer or a buffer smaller than the text's length + 1.
    bool CopyPathSafe(const char* text, char* buffer, usize size);

    // ---- Process, environment and system --------------------------------------------------

    // One direct, unbuffered write to standard output; non-zero on success.
    i32 WriteStdout(const void* data, usize count);
    // One direct, unbuffered write to standard error; non-zero on success.
    i32 WriteStderr(const void* data, usize count);
    // Full path of the running executable and its length; 0 when size is 0, on failure or when the
    // path and its terminator do not fit.
    usize ExecutablePath(char* buffer, usize size);
    // The executable's path as the system reports it, without the fit check (may be cut at size).
    usize ModuleFileName(char* buffer, usize size);
    // The working directory's length, 0 on failure; with a buffer, at most size - 1 characters and
    // a terminator are copied.
    usize CurrentDirectory(char* buffer, usize size);
    // The variable's length, 0 when missing or empty; a result >= size means the value did not fit
    // and the buffer holds no value.
    usize GetEnvironment(const char* name, char* buffer, usize size);
    // Sets (or replaces) a variable of this process; true on success.
    bool SetEnvironment(const char* name, const char* value);
    // Readers that keep an environment value for the whole process keep it while this number
    // stays the same; ResetEnvironmentCache changes it so that they read again.
    u32 EnvironmentCacheGeneration();
    // Makes every kept environment value be read again (tests that change variables call it).
    void ResetEnvironmentCache();
    // The folder for temporary files: TMPDIR, else "/tmp". Same result convention as GetEnvironment.
    usize TempDirectory(char* buffer, usize size);
    // The user's local data folder: XDG_DATA_HOME, else $HOME/.local/share. Same convention.
    usize LocalAppDataDirectory(char* buffer, usize size);
    // The process id.
    u32 ProcessId();
    // Suspends the calling thread for that many milliseconds.
    void Sleep(u32 milliseconds);
    // The number of logical processors, at least 1.
    u32 CpuCount();
    // The virtual-memory page size.
    usize PageSize();
    // Reserved and committed read-write pages, or null (also for size 0). Free with ReleaseMemory.
    void* ReserveMemory(usize size);
    // Releases a whole reservation of ReserveMemory; null is ignored.
    void ReleaseMemory(void* pointer);
    // Fills the buffer from the system's cryptographic random generator; false on failure.
    bool RandomBytes(void* buffer, usize count);
    // The running platform's name ("Linux64").
    const char* PlatformName();
    // The suffix of executable files ("" here).
    const char* ExecutableSuffix();
    // The suffix of dynamic libraries (".so").
    const char* LibrarySuffix();
    // Writes the quoted form of one command-line argument into the buffer (always terminated,
    // cut at size - 1 characters); returns the full quoted length.
    usize QuoteArgument(const char* argument, char* buffer, usize size);
    // Runs a program (found through PATH when it has no "/") with its arguments and waits for it.
    // With an output buffer, the child's standard output and error are collected (cut at
    // outputSize - 1 bytes, always terminated). The exit code, or -1 when it was not started
    // or ended by a signal.
    i32 RunProcess(const char* program, const char* const* arguments, u32 argumentCount, char* output,
                   usize outputSize);
    // Starts the system file browser on the path; true when it started.
    bool OpenInFileExplorer(const char* path);
    // Called once when the engine starts: makes a write to a closed pipe fail instead of ending the
    // process (the console writes do the same before their first write).
    void StartupHook();
    // Called after a user file was written; nothing to do on this platform.
    void UserFilesWritten();

    // ---- Clocks ---------------------------------------------------------------------------

    // The monotonic high-resolution tick count.
    i64 PerformanceCounter();
    // Ticks per second of PerformanceCounter.
    i64 PerformanceFrequency();
    // The current time in Unix seconds.
    i64 WallClock();
    // The local time zone's offset from UTC in seconds at that instant (east positive); 0 on failure.
    i64 LocalTime(i64 unixSeconds);

    // ---- Dynamic libraries ----------------------------------------------------------------

    // Loads a library (a path with "/" directly, a bare name through the system search); null on failure.
    void* LoadLibrary(const char* path);
    // Unloads a library of LoadLibrary; null is ignored.
    void UnloadLibrary(void* library);
    // The exported symbol's address, or null (also for a null library).
    void* FindSymbol(void* library, const char* name);

    // ---- Sockets (IPv4; every socket is closed on exec in child processes) -----------------

    // Counts one user of the socket library; false when starting it failed.
    bool SocketsStartup();
    // Ends one user of the socket library; nothing when there is none.
    void SocketsCleanup();
    // True for a dotted-quad IPv4 text; the address in host order.
    bool ParseIPv4(const char* text, u32* outAddress);
    // The first IPv4 address of a host name or dotted quad (host order); false when none was found.
    bool ResolveHost(const char* host, u32* outAddress);
    // A non-blocking TCP socket whose connection to address:port is under way or done, or -1.
    Socket Connect(u32 address, u16 port);
    // Without waiting: 1 when connected, 0 while pending, -1 when the connection failed.
    i32 WaitSocket(Socket socket);
    // A non-blocking listening TCP socket on 127.0.0.1 (loopbackOnly) or every address, or -1;
    // the bound port and address (host order) come back through the out pointers.
    Socket Listen(u16 port, bool loopbackOnly, u16* outPort, u32* outAddress);
    // A new non-blocking socket for a waiting connection and the peer's address and port, or -1
    // (also when nothing is waiting).
    Socket Accept(Socket listener, u32* outAddress, u16* outPort);
    // Bytes received (> 0); 0 when nothing is available yet; -1 when the peer closed or on error.
    i64 Receive(Socket socket, void* buffer, usize size);
    // Bytes sent; 0 when the send would block; -1 on error (a closed peer raises no signal).
    i64 Send(Socket socket, const void* data, usize size);
    // A non-blocking UDP socket bound to every address at that port (0: any), or -1; a port in use fails.
    Socket OpenUdp(u16 port, u16* outPort);
    // The datagram's length (0 for an empty datagram); -2 when none is waiting; -1 on error.
    i64 ReceiveFrom(Socket socket, void* buffer, usize size, u32* outAddress, u16* outPort);
    // Bytes sent; 0 when it would block; -1 on error.
    i64 SendTo(Socket socket, u32 address, u16 port, const void* data, usize size);
    // Up to `count` waiting datagrams (at most 64) in one call: datagram i into buffers + i *
    // stride, its length in sizes[i] (stride + 1 when it was longer and is lost), its sender in
    // addresses[i] and ports[i]. The number taken (> 0); -2 when none is waiting; -1 on error.
    i64 ReceiveManyFrom(Socket socket, u8* buffers, usize stride, usize count, usize* sizes, u32* addresses,
                        u16* ports);
    // Sends `count` datagrams laid end to end in data (datagram i is sizes[i] bytes, to
    // addresses[i] and ports[i]) with as few system calls as it can: consecutive datagrams to one
    // address of one size (the last may be shorter) go as one segmented send where the system
    // supports it. Datagrams that cannot be sent are lost; the number handed to the system.
    usize SendManyTo(Socket socket, const u8* data, const usize* sizes, usize count, const u32* addresses,
                     const u16* ports);
    // Asks the system for a receive buffer of about `bytes` (it may grant less, or count its own
    // overhead in); the size it then reports, 0 for no socket.
    usize SetReceiveBufferSize(Socket socket, usize bytes);
    // Switches the socket to non-blocking mode.
    void SetNonBlocking(Socket socket);
    // Marks a handle (descriptor) not to be inherited by child processes.
    void SetInheritable(i64 handle);
    // Closes the socket; -1 is ignored.
    void CloseSocket(Socket socket);
} // namespace platform
