// Child processes and the file browser: programs are started directly with an argument array
// (no shell, no command text), so no argument can be read as anything but itself.
#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform
{
    namespace
    {
        constexpr usize kMaxPath = 4096;
        // Room for the program, 4094 arguments and the closing null.
        constexpr u32 kMaxArguments = 4094;

        // Appends characters while there is room for them and a terminator; counts all of them.
        struct BoundedWriter
        {
            char* buffer;
            usize size;
            usize length = 0;

            void Put(char c)
            {
                if (buffer != nullptr && length + 1 < size)
                    buffer[length] = c;
                ++length;
            }
            void Terminate()
            {
                if (buffer != nullptr && size > 0)
                    buffer[length < size ? length : size - 1] = '\0';
            }
        };

        i32 WaitForChild(pid_t child)
        {
            int status = 0;
            pid_t result;
            do
                result = waitpid(child, &status, 0);
            while (result < 0 && errno == EINTR);
            if (result != child || !WIFEXITED(status))
                return -1;
            return WEXITSTATUS(status);
        }

        // Reaps a started browser without making the caller wait for it.
        void ReapChild(void* argument)
        {
            WaitForChild(static_cast<pid_t>(reinterpret_cast<intptr_t>(argument)));
        }

        // Spawn attributes that give the child the default disposition of SIGPIPE: this process
        // ignores it, and a child must not inherit that (a filter would then run on after its
        // reader went away).
        class ChildAttributes
        {
        public:
            ChildAttributes()
            {
                if (posix_spawnattr_init(&m_attributes) != 0)
                    return;
                m_initialised = true;
                sigset_t defaults;
                sigemptyset(&defaults);
                sigaddset(&defaults, SIGPIPE);
                m_ready = posix_spawnattr_setsigdefault(&m_attributes, &defaults) == 0 &&
                          posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF) == 0;
            }
            ~ChildAttributes()
            {
                if (m_initialised)
                    posix_spawnattr_destroy(&m_attributes);
            }
            ChildAttributes(const ChildAttributes&) = delete;
            ChildAttributes& operator=(const ChildAttributes&) = delete;

            bool Ready() const { return m_ready; }
            const posix_spawnattr_t* Get() const { return &m_attributes; }

        private:
            posix_spawnattr_t m_attributes;
            bool m_initialised = false;
            bool m_ready = false;
        };

        void CloseDescriptor(int descriptor)
        {
            if (descriptor >= 0)
                close(descriptor);
        }
    } // namespace

    usize QuoteArgument(const char* argument, char* buffer, usize size)
    {
        BoundedWriter out{buffer, size};
        const char* text = argument != nullptr ? argument : "";
        bool needsQuotes = text[0] == '\0' || std::strpbrk(text, " \t\"") != nullptr;
        if (!needsQuotes)
        {
            for (const char* c = text; *c != '\0'; ++c)
                out.Put(*c);
            out.Terminate();
            return out.length;
        }
        out.Put('"');
        for (const char* c = text;;)
        {
            usize backslashes = 0;
            while (*c == '\\')
            {
                ++backslashes;
                ++c;
            }
            // Backslashes before a quote (the text's own or the closing one) are doubled so that
            // they stay backslashes; elsewhere they are literal.
            usize count = (*c == '"' || *c == '\0') ? backslashes * 2 : backslashes;
            for (usize i = 0; i < count; ++i)
                out.Put('\\');
            if (*c == '\0')
                break;
            if (*c == '"')
                out.Put('\\');
            out.Put(*c);
            ++c;
        }
        out.Put('"');
        out.Terminate();
        return out.length;
    }

    i32 RunProcess(const char* program, const char* const* arguments, u32 argumentCount, char* output,
                   usize outputSize)
    {
        if (program == nullptr || program[0] == '\0' || argumentCount > kMaxArguments ||
            (arguments == nullptr && argumentCount > 0))
            return -1;

        const char* argv[kMaxArguments + 2];
        argv[0] = program;
        for (u32 i = 0; i < argumentCount; ++i)
            argv[i + 1] = arguments[i] != nullptr ? arguments[i] : "";
        argv[argumentCount + 1] = nullptr;

        bool capture = output != nullptr && outputSize > 0;
        int pipeEnds[2] = {-1, -1};
        if (capture)
        {
            output[0] = '\0';
            // Both ends close on exec; only the child's duplicates on 1 and 2 survive into it.
            if (pipe2(pipeEnds, O_CLOEXEC) != 0)
                return -1;
        }

        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
        {
            CloseDescriptor(pipeEnds[0]);
            CloseDescriptor(pipeEnds[1]);
            return -1;
        }
        bool prepared = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        if (capture)
        {
            prepared = prepared && posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO) == 0;
            prepared = prepared && posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO) == 0;
        }
        ChildAttributes attributes;
        pid_t child = -1;
        bool started = prepared && attributes.Ready() &&
                       posix_spawnp(&child, program, &actions, attributes.Get(), const_cast<char* const*>(argv),
                                    environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        CloseDescriptor(pipeEnds[1]);
        if (!started)
        {
            CloseDescriptor(pipeEnds[0]);
            return -1;
        }

        if (capture)
        {
            usize stored = 0;
            char chunk[4096];
            for (;;)
            {
                ssize_t got = read(pipeEnds[0], chunk, sizeof(chunk));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                // Output past the buffer is read and dropped so that the child never blocks on a full pipe.
                usize room = outputSize - 1 - stored;
                usize take = static_cast<usize>(got) < room ? static_cast<usize>(got) : room;
                std::memcpy(output + stored, chunk, take);
                stored += take;
            }
            output[stored] = '\0';
            CloseDescriptor(pipeEnds[0]);
        }
        return WaitForChild(child);
    }

    bool OpenPathWithProgram(const char* program, const char* path)
    {
        if (program == nullptr || program[0] == '\0' || path == nullptr || path[0] == '\0')
            return false;
        // A path that begins with "-" would be taken for an option; "./" keeps it a path.
        char argument[kMaxPath];
        usize length = std::strlen(path);
        usize prefix = path[0] == '-' ? 2 : 0;
        if (length + prefix + 1 > sizeof(argument))
            return false;
        std::memcpy(argument, "./", prefix);
        std::memcpy(argument + prefix, path, length + 1);

        const char* argv[] = {program, argument, nullptr};
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        bool prepared = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        ChildAttributes attributes;
        pid_t child = -1;
        bool started = prepared && attributes.Ready() &&
                       posix_spawnp(&child, program, &actions, attributes.Get(), const_cast<char* const*>(argv),
                                    environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!started)
            return false;
        // The browser may run for a long time: a detached thread waits for it so that it does not
        // stay behind as a zombie. Without that thread, reap it now if it already ended.
        ThreadHandle reaper = StartThread(&ReapChild, reinterpret_cast<void*>(static_cast<intptr_t>(child)));
        if (reaper != nullptr)
            CloseThread(reaper);
        else
            waitpid(child, nullptr, WNOHANG);
        return true;
    }

    bool OpenInFileExplorer(const char* path)
    {
        return OpenPathWithProgram("xdg-open", path);
    }
} // namespace platform
