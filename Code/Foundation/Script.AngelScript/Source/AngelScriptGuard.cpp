#include "AngelScriptInternal.h"

#include "Core/Log.h"

#include <angelscript/scripthelper.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace script::angel
{
    namespace
    {
        constexpr const char* kCheckerName = "angelscript-check";

        // The checker beside this program (a copied build), else the one this build made.
        std::string FindChecker(std::string& problem)
        {
            std::vector<std::string> candidates;
            char self[4096];
            const ssize_t size = readlink("/proc/self/exe", self, sizeof(self) - 1);
            if (size > 0)
            {
                std::string path(self, usize(size));
                const usize slash = path.rfind('/');
                if (slash != std::string::npos)
                    candidates.push_back(path.substr(0, slash + 1) + kCheckerName);
            }
#ifdef ANGELSCRIPT_CHECKER_PATH
            candidates.push_back(ANGELSCRIPT_CHECKER_PATH);
#endif
            return LocateChecker(core::Span<const std::string>(candidates.data(), candidates.size()), problem);
        }

        // The compile in process runs on this thread's stack; the checker gets half of what the
        // main thread may grow to, so a source that passes there has room to spare here.
        u64 CheckerStackBytes()
        {
            rlimit limit{};
            u64 bytes = 8u << 20;
            if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                bytes = u64(limit.rlim_cur);
            bytes /= 2;
            return bytes < (1u << 20) ? (1u << 20) : (bytes > (64u << 20) ? (64u << 20) : bytes);
        }

        void AppendNumber(std::string& out, u64 value)
        {
            out += std::to_string(value);
            out += '\n';
        }

        void AppendField(std::string& out, core::StringView text)
        {
            AppendNumber(out, text.Size());
            out.append(text.Data(), text.Size());
        }

        bool WriteAll(int fd, const char* data, usize size)
        {
            while (size > 0)
            {
                const ssize_t step = write(fd, data, size);
                if (step < 0 && errno == EINTR)
                    continue;
                if (step <= 0)
                    return false;
                data += step;
                size -= usize(step);
            }
            return true;
        }

        std::string Hex(const core::Sha256Hash& hash)
        {
            static const char kDigits[] = "0123456789abcdef";
            std::string text;
            for (u8 byte : hash.bytes)
            {
                text += kDigits[byte >> 4];
                text += kDigits[byte & 15];
            }
            return text;
        }

        const char* const kVerdictWords[] = {"unchecked", "passed", "stopped", "time", "budget"};
    } // namespace

    const char* CompileGuard::Refusal(Verdict verdict)
    {
        switch (verdict)
        {
        case Verdict::Stopped:
            return "the script compiler stopped on this source; the script is not loaded";
        case Verdict::OutOfTime:
            return "the script compiler ran out of time on this source; the script is not loaded";
        case Verdict::OverBudget:
            return "the script compiler went over the script memory budget on this source; the script is not loaded";
        default:
            return nullptr;
        }
    }

    const std::string& CompileGuard::Interface(as::asIScriptEngine* engine, u64 registrations)
    {
        if (registrations != m_interfaceKey || m_interface.empty())
        {
            std::ostringstream out;
            as::WriteConfigToStream(engine, out);
            m_interface = out.str();
            m_interfaceKey = registrations;
        }
        return m_interface;
    }

    CompileGuard::~CompileGuard() { StopChild(); }

    void CompileGuard::StopChild()
    {
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
        if (m_child > 0)
        {
            kill(m_child, SIGKILL);
            int status = 0;
            while (waitpid(m_child, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
        m_child = -1;
        m_childInterfaceKey = ~0ull;
    }

    bool CompileGuard::StartChild()
    {
        int ends[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* arguments[] = {const_cast<char*>(m_checker.c_str()), nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, m_checker.c_str(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (spawned != 0)
        {
            close(ends[0]);
            return false;
        }
        ++m_runs;
        m_child = child;
        m_socket = ends[0];
        m_childInterfaceKey = ~0ull;
        return true;
    }

    std::string LocateChecker(core::Span<const std::string> candidates, std::string& problem)
    {
        problem.clear();
        for (const std::string& path : candidates)
        {
            struct stat info{};
            if (stat(path.c_str(), &info) != 0)
                continue;
            if (S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
            {
                problem.clear();
                return path;
            }
            if (!problem.empty())
                continue;
            if (!S_ISREG(info.st_mode))
                problem = "'" + path + "' is not a file";
            else
                problem = "'" + path + "' cannot be run (" + std::strerror(errno) + "): make it executable";
        }
        return std::string();
    }

    CompileGuard::Verdict CompileGuard::Check(as::asIScriptEngine* engine, u64 registrations,
                                             core::Span<const GuardSection> sections, u64 budgetBytes)
    {
        if (!m_enabled)
            return Verdict::Passed;
        if (!m_searched)
        {
            m_searched = true;
            std::string problem;
            m_checker = FindChecker(problem);
            if (m_checker.empty() && problem.empty())
                core::Log(core::LogLevel::Warning, "Script",
                          "AngelScript: '{}' was not found beside the program: sources compile without the compile check", kCheckerName);
            else if (m_checker.empty())
                core::Log(core::LogLevel::Warning, "Script", "AngelScript: the compile check {}: sources compile without it",
                          problem.c_str());
        }
        if (m_checker.empty())
            return Verdict::Passed;

        const std::string& interface = Interface(engine, registrations);
        std::string head;
        AppendNumber(head, budgetBytes);
        AppendNumber(head, CheckerStackBytes());
        AppendNumber(head, m_seconds);
        std::string body;
        AppendNumber(body, sections.Size());
        for (const GuardSection& section : sections)
        {
            AppendField(body, core::StringView(section.name.data(), section.name.size()));
            AppendField(body, core::StringView(section.text.data(), section.text.size()));
        }
        // The verdict's name: the library's version, the limits, the interface and the sources.
        core::Sha256 hasher;
        auto hash = [&](const std::string& text) {
            hasher.Update(core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
        };
        hash(std::string(ANGELSCRIPT_VERSION_STRING) + "\n");
        hash(head);
        hash(std::to_string(interface.size()) + "\n");
        hash(interface);
        hash(body);
        core::Sha256Hash digest;
        hasher.Final(digest.bytes);
        const std::string key = Hex(digest);

        if (const auto known = m_verdicts.find(key); known != m_verdicts.end())
            return known->second;
        Verdict verdict = ReadStored(key);
        if (verdict == Verdict::Unchecked)
        {
            verdict = Run(head, interface, registrations, body);
            if (verdict == Verdict::Unchecked)
            {
                // The checker could not start or refused the request: said once, and the sources
                // compile as before.
                if (!m_startFailureReported)
                    core::Log(core::LogLevel::Warning, "Script",
                              "AngelScript: '{}' did not check the source: sources compile without the compile check", m_checker.c_str());
                m_startFailureReported = true;
                return Verdict::Passed;
            }
            Store(key, verdict);
        }
        // Said once, so that a run shows its sources went through the check (CI looks for it).
        if (!m_inUseReported)
            core::Log(core::LogLevel::Info, "Script", "AngelScript: sources go through the compile check ('{}')", kCheckerName);
        m_inUseReported = true;
        m_verdicts.emplace(key, verdict);
        return verdict;
    }

    CompileGuard::Verdict CompileGuard::Run(const std::string& head, const std::string& interface, u64 registrations,
                                            const std::string& body)
    {
        // A checker that ended between checks (killed from outside) is replaced once: the request
        // it could not take says nothing of the source.
        bool sent = false;
        Clock::time_point deadline;
        for (int attempt = 0; attempt < 2 && !sent; ++attempt)
        {
            if (attempt > 0)
                StopChild();
            if (m_child < 0 && !StartChild())
                return Verdict::Unchecked;
            // The interface goes once per checker, and again when the registrations changed.
            std::string request = "angelscript-check 2\n" + head;
            const bool known = m_childInterfaceKey == registrations;
            AppendField(request, known ? core::StringView() : core::StringView(interface.data(), interface.size()));
            request += body;
            deadline = Clock::now() + std::chrono::seconds(m_seconds);
            sent = true;
            for (usize at = 0; at < request.size();)
            {
                const ssize_t step = send(m_socket, request.data() + at, request.size() - at, MSG_NOSIGNAL);
                if (step < 0 && errno == EINTR)
                    continue;
                if (step <= 0)
                {
                    sent = false;
                    break;
                }
                at += usize(step);
            }
            // Nothing read yet: a checker already gone shows as a closed socket.
            if (sent && attempt == 0)
            {
                pollfd gone{m_socket, POLLIN, 0};
                char peek = 0;
                if (poll(&gone, 1, 0) > 0 && recv(m_socket, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                    sent = false;
            }
        }
        ++m_checks;

        // The answer is one line, read until the checker ends it, closes its end or the wall clock
        // runs out.
        std::string answer;
        bool late = false;
        while (sent && answer.find('\n') == std::string::npos)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
            {
                late = true;
                break;
            }
            pollfd wait{m_socket, POLLIN, 0};
            const int ready = poll(&wait, 1, int(left));
            if (ready <= 0)
                continue;
            char buffer[64];
            const ssize_t got = recv(m_socket, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (answer.size() < 256)
                answer.append(buffer, usize(got));
        }
        if (answer == "compiled\n")
        {
            m_childInterfaceKey = registrations;
            return Verdict::Passed;
        }
        // Anything else ends this checker; the next check starts another.
        close(m_socket);
        m_socket = -1;
        if (late)
            kill(m_child, SIGKILL);
        int status = 0;
        pid_t waited = -1;
        do
            waited = waitpid(m_child, &status, 0);
        while (waited < 0 && errno == EINTR);
        m_child = -1;
        m_childInterfaceKey = ~0ull;
        if (late || (waited > 0 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGALRM || WTERMSIG(status) == SIGXCPU)))
            return Verdict::OutOfTime;
        if (answer.find("budget\n") != std::string::npos)
            return Verdict::OverBudget;
        // A request the checker could not read, or an interface it could not configure.
        if (waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 2)
            return Verdict::Unchecked;
        return Verdict::Stopped;
    }

    CompileGuard::Verdict CompileGuard::ReadStored(const std::string& key) const
    {
        if (m_cacheFolder.empty())
            return Verdict::Unchecked;
        const std::string path = m_cacheFolder + "/" + key;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Verdict::Unchecked;
        char word[16] = {};
        const ssize_t got = read(fd, word, sizeof(word) - 1);
        close(fd);
        for (u32 v = 1; got > 0 && v < sizeof(kVerdictWords) / sizeof(kVerdictWords[0]); ++v)
            if (std::strcmp(word, kVerdictWords[v]) == 0)
                return Verdict(v);
        return Verdict::Unchecked;
    }

    void CompileGuard::Store(const std::string& key, Verdict verdict)
    {
        // A verdict of the time limit depends on how busy the machine was: asked again next run.
        if (m_cacheFolder.empty() || verdict == Verdict::OutOfTime)
            return;
        for (usize slash = m_cacheFolder.find('/', 1); ; slash = m_cacheFolder.find('/', slash + 1))
        {
            mkdir(m_cacheFolder.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos)
                break;
        }
        const std::string path = m_cacheFolder + "/" + key;
        const std::string partial = path + ".partial";
        const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const char* word = kVerdictWords[u32(verdict)];
        const bool written = WriteAll(fd, word, std::strlen(word));
        close(fd);
        // Whole or not at all: a verdict file is renamed into place once written.
        if (!written || rename(partial.c_str(), path.c_str()) != 0)
            unlink(partial.c_str());
    }
} // namespace script::angel
