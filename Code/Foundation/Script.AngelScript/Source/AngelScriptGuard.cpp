#include "AngelScriptInternal.h"
#include "Script.AngelScript/AngelScriptBackend.h"

#include "Core/Log.h"

#include <angelscript/scripthelper.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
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

        const char* const kVerdictWords[] = {"unchecked", "passed", "stopped", "time", "budget", "fault"};
        constexpr u32 kStoredWords = 6;

        // A scan fault's message as the checker or a stored verdict gives it: one line of text.
        constexpr usize kMaxFaultMessage = 512;

        // "<section> <line> <message>" into the outcome; false when it is not of that form.
        bool ParseFault(const std::string& text, CompileGuard::Outcome& outcome)
        {
            const usize first = text.find(' ');
            const usize second = first == std::string::npos ? first : text.find(' ', first + 1);
            if (second == std::string::npos || first == 0 || first > 12 || second - first - 1 == 0 || second - first - 1 > 11)
                return false;
            u64 section = 0;
            i64 line = 0;
            for (usize i = 0; i < first; ++i)
            {
                if (text[i] < '0' || text[i] > '9')
                    return false;
                section = section * 10 + u64(text[i] - '0');
            }
            for (usize i = first + 1; i < second; ++i)
            {
                if (text[i] < '0' || text[i] > '9')
                    return false;
                line = line * 10 + i64(text[i] - '0');
            }
            std::string message = text.substr(second + 1);
            if (message.empty() || message.size() > kMaxFaultMessage || line > i64(0x7fffffff) ||
                message.find('\n') != std::string::npos)
                return false;
            outcome.verdict = CompileGuard::Verdict::Faulted;
            outcome.section = usize(section);
            outcome.line = i32(line);
            outcome.message = std::move(message);
            return true;
        }

        // Signals a process raises on itself when it crashes: the checker stopped on the source.
        bool IsOwnCrash(int signal)
        {
            return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
                   signal == SIGTRAP || signal == SIGSYS;
        }

        // What an ended checker did, as the log says it.
        std::string EndedHow(pid_t waited, int status, const std::string& line)
        {
            if (waited > 0 && WIFSIGNALED(status))
                return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
            if (waited > 0 && WIFEXITED(status) && line.empty())
                return "exited with status " + std::to_string(WEXITSTATUS(status)) + " without an answer";
            if (waited > 0 && WIFEXITED(status))
                return "answered '" + line + "' and exited with status " + std::to_string(WEXITSTATUS(status));
            return "closed its end without an answer";
        }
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
        case Verdict::CheckOutOfTime:
            return "the compile check ran out of time before the checker could finish (the machine is too busy); the script is not loaded";
        case Verdict::Interrupted:
            return "the compile check was ended from outside the checker; the script is not loaded";
        case Verdict::Ended:
        case Verdict::EndedBefore:
            return "the compile check was ended as the program quits; the script is not loaded";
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
        m_childHeld.clear();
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
        // This end never blocks: every wait on the checker goes through poll with the deadline.
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        ++m_runs;
        m_childConfigured = false;
        m_child = child;
        m_socket = ends[0];
        m_childInterfaceKey = ~0ull;
        m_childHeld.clear();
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

    bool CompileGuard::Available()
    {
        if (!m_enabled)
            return false;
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
        return !m_checker.empty() && !m_startFailureReported;
    }

    void CompileGuard::NoteBuilt(const as::asIScriptModule* module, core::Span<const GuardSection> sections)
    {
        if (module == nullptr || module->GetName() == nullptr)
            return;
        // Only shared entities outlive their module or reach into another one.
        bool shares = false;
        for (const GuardSection& section : sections)
            shares = shares || section.text.find("shared") != std::string::npos;
        if (!shares)
        {
            m_held.erase(module->GetName());
            return;
        }
        HeldModule held;
        held.order = m_builds++;
        core::Sha256 hasher;
        for (const GuardSection& section : sections)
        {
            const std::string sizes = std::to_string(section.name.size()) + " " + std::to_string(section.text.size()) + "\n";
            hasher.Update(core::Span<const u8>(reinterpret_cast<const u8*>(sizes.data()), sizes.size()));
            hasher.Update(core::Span<const u8>(reinterpret_cast<const u8*>(section.name.data()), section.name.size()));
            hasher.Update(core::Span<const u8>(reinterpret_cast<const u8*>(section.text.data()), section.text.size()));
        }
        core::Sha256Hash digest;
        hasher.Final(digest.bytes);
        held.digest = Hex(digest);
        held.sections.assign(sections.begin(), sections.end());
        for (asUINT f = 0; f < module->GetFunctionCount(); ++f)
            if (const as::asIScriptFunction* function = module->GetFunctionByIndex(f); function != nullptr && function->IsShared())
                held.entities.push_back(SharedEntity{true, function->GetId(), function->GetDeclaration(true, true)});
        for (asUINT t = 0; t < module->GetObjectTypeCount(); ++t)
            if (const as::asITypeInfo* type = module->GetObjectTypeByIndex(t); type != nullptr && (type->GetFlags() & as::asOBJ_SHARED) != 0)
                held.entities.push_back(SharedEntity{false, type->GetTypeId(), type->GetName()});
        m_held[module->GetName()] = std::move(held);
    }

    bool CompileGuard::StillHeld(const as::asIScriptEngine* engine, const HeldModule& held)
    {
        for (const SharedEntity& entity : held.entities)
        {
            if (entity.function)
            {
                const as::asIScriptFunction* function = engine->GetFunctionById(entity.id);
                if (function != nullptr && function->IsShared() && entity.declaration == function->GetDeclaration(true, true))
                    return true;
            }
            else if (const as::asITypeInfo* type = engine->GetTypeInfoById(entity.id);
                     type != nullptr && (type->GetFlags() & as::asOBJ_SHARED) != 0 && entity.declaration == type->GetName())
                return true;
        }
        return false;
    }

    CompileGuard::Outcome CompileGuard::Check(as::asIScriptEngine* engine, u64 registrations,
                                              core::Span<const GuardSection> sections, usize scanned, u64 budgetBytes,
                                              const as::asIScriptModule* building)
    {
        if (!Available())
            return Outcome{Verdict::Passed, 0, 0, {}};
        if (IsEnded())
        {
            // No checker outlives the quit, an idle one neither.
            StopChild();
            return Outcome{Verdict::EndedBefore, 0, 0, {}};
        }
        // Said once as the first check begins, so that a run shows its sources go through the
        // check while it runs (CI looks for it).
        if (!m_inUseReported)
            core::Log(core::LogLevel::Info, "Script", "AngelScript: sources go through the compile check ('{}')", kCheckerName);
        m_inUseReported = true;

        // The modules the engine still holds that declare shared entities, in their build order,
        // and those it let go whose shared entities outlive them (another module or an object
        // holds them): a fresh checker is given them too. The others are forgotten.
        std::unordered_set<std::string> live;
        for (asUINT m = 0; m < engine->GetModuleCount(); ++m)
            if (const as::asIScriptModule* module = engine->GetModuleByIndex(m); module != nullptr && module != building &&
                                                                                 module->GetName() != nullptr)
                live.insert(module->GetName());
        std::vector<const HeldModule*> held;
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            if (live.count(it->first) == 0 && !StillHeld(engine, it->second))
            {
                it = m_held.erase(it);
                continue;
            }
            held.push_back(&it->second);
            ++it;
        }
        std::sort(held.begin(), held.end(), [](const HeldModule* a, const HeldModule* b) { return a->order < b->order; });

        const std::string& interface = Interface(engine, registrations);
        std::string head;
        AppendNumber(head, budgetBytes);
        AppendNumber(head, CheckerStackBytes());
        AppendNumber(head, m_seconds);
        std::string body;
        AppendNumber(body, scanned);
        AppendNumber(body, sections.Size());
        for (const GuardSection& section : sections)
        {
            AppendField(body, core::StringView(section.name.data(), section.name.size()));
            AppendField(body, core::StringView(section.text.data(), section.text.size()));
        }
        // The verdict's name: the library's version, the limits, the interface, the modules
        // compiled before and the sources.
        core::Sha256 hasher;
        auto hash = [&](const std::string& text) {
            hasher.Update(core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
        };
        hash(std::string(ANGELSCRIPT_VERSION_STRING) + " 3\n");
        hash(CheckerIdentity());
        hash(head);
        hash(std::to_string(interface.size()) + "\n");
        hash(interface);
        hash(std::to_string(held.size()) + "\n");
        for (const HeldModule* module : held)
            hash(module->digest + "\n");
        hash(body);
        core::Sha256Hash digest;
        hasher.Final(digest.bytes);
        const std::string key = Hex(digest);

        if (const auto known = m_verdicts.find(key); known != m_verdicts.end())
            return known->second;
        Outcome outcome = ReadStored(key);
        if (outcome.verdict == Verdict::Faulted && outcome.section >= scanned)
            outcome = Outcome{};
        if (outcome.verdict == Verdict::Unchecked)
        {
            outcome = Run(head, interface, registrations, held, body);
            if (outcome.verdict == Verdict::Unchecked)
            {
                // The checker could not start, refused the request or never finished configuring
                // itself: said once, it is not asked again, and this source and the later ones go
                // on as without a checker.
                if (!m_startFailureReported && !m_startFailure.empty())
                    core::Log(core::LogLevel::Warning, "Script",
                              "AngelScript: '{}' {} before it configured itself: it is not asked again and sources compile "
                              "without the compile check",
                              m_checker.c_str(), m_startFailure.c_str());
                else if (!m_startFailureReported && m_configureFailed)
                    core::Log(core::LogLevel::Warning, "Script",
                              "AngelScript: '{}' did not configure itself within {} s, twice: it is not asked again and sources "
                              "compile without the compile check",
                              m_checker.c_str(), m_lateSeconds);
                else if (!m_startFailureReported && m_answerFailed)
                    core::Log(core::LogLevel::Warning, "Script",
                              "AngelScript: '{}' did not answer within {} s, twice in a row: it is not asked again and sources "
                              "compile without the compile check",
                              m_checker.c_str(), m_lateSeconds);
                else if (!m_startFailureReported)
                    core::Log(core::LogLevel::Warning, "Script",
                              "AngelScript: '{}' did not check the source: sources compile without the compile check", m_checker.c_str());
                m_startFailureReported = true;
                return Outcome{};
            }
            if (outcome.verdict == Verdict::Faulted && outcome.section >= scanned)
                return Outcome{Verdict::Stopped, 0, 0, {}};
            // A wall-clock time-out or an end from outside says nothing of the source: asked again.
            if (outcome.verdict == Verdict::CheckOutOfTime || outcome.verdict == Verdict::Interrupted ||
                outcome.verdict == Verdict::Ended || outcome.verdict == Verdict::EndedBefore)
                return outcome;
            Store(key, outcome);
        }
        m_verdicts.emplace(key, outcome);
        return outcome;
    }

    const std::string& CompileGuard::CheckerIdentity()
    {
        if (m_checkerIdentity.empty())
        {
            struct stat info{};
            m_checkerIdentity = std::to_string(m_checker.size()) + " " + m_checker + "\n";
            if (stat(m_checker.c_str(), &info) == 0)
                m_checkerIdentity += std::to_string(u64(info.st_dev)) + " " + std::to_string(u64(info.st_ino)) + " " +
                                     std::to_string(i64(info.st_size)) + " " + std::to_string(i64(info.st_mtim.tv_sec)) + "." +
                                     std::to_string(i64(info.st_mtim.tv_nsec)) + "\n";
        }
        return m_checkerIdentity;
    }

    u64 CompileGuard::StepsWallSeconds() const
    {
        const u64 wall = m_wallSeconds > 0 ? m_wallSeconds : m_seconds * kWallPerCheckSecond;
        return wall > 0 ? wall : 1;
    }

    CompileGuard::Exchange CompileGuard::Send(const std::string& request, bool configures, Clock::time_point until,
                                              std::string& answer)
    {
        // The request is written and the one-line answer read under the wall-clock deadline, so
        // that a checker that stopped reading holds nothing up past it either. A checker that
        // configures itself first has the configuring bound until it says it is done, and the
        // steps' bound from then on; neither goes past the try's own end.
        const u64 wall = StepsWallSeconds();
        // The bound the deadline keeps, as the log says it: the step's own, or the try's.
        u64 bound = 0;
        auto from = [&](u64 seconds) {
            const Clock::time_point own = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 1);
            bound = own < until ? (seconds > 0 ? seconds : 1) : m_waitBound;
            return own < until ? own : until;
        };
        Clock::time_point deadline = from(configures ? m_configureWallSeconds : wall);
        bool configuring = configures;
        usize sent = 0;
        Clock::time_point graceUntil = Clock::time_point::max();
        m_stepsAsked.fetch_add(configures ? 2 : 1, std::memory_order_relaxed);
        for (;;)
        {
            if (configuring && answer.compare(0, 11, "configured\n") == 0)
            {
                answer.erase(0, 11);
                configuring = false;
                m_childConfigured = true;
                deadline = from(wall);
                m_stepsAnswered.fetch_add(1, std::memory_order_relaxed);
            }
            if (!configuring && answer.find('\n') != std::string::npos)
            {
                m_stepsAnswered.fetch_add(1, std::memory_order_relaxed);
                return Exchange::Answered;
            }
            // A program that quits waits for the checker's answer only a moment: an honest check
            // under way as the quit comes still answers, a held one is dropped.
            if (IsEnded() && graceUntil == Clock::time_point::max())
                graceUntil = Clock::now() + std::chrono::milliseconds(kEndGraceMilliseconds);
            if (Clock::now() >= graceUntil)
                return Exchange::Dropped;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
            {
                m_lateSeconds = bound;
                return configuring ? Exchange::Unconfigured : Exchange::Late;
            }
            pollfd wait{m_socket, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
            // Woken often enough to see an end soon.
            const int ready = poll(&wait, 1, int(left > kEndPollMilliseconds ? kEndPollMilliseconds : left));
            if (ready < 0 && errno != EINTR)
                return Exchange::Ended;
            if (ready <= 0)
                continue;
            if ((wait.revents & POLLOUT) != 0 && sent < request.size())
            {
                const ssize_t step = send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (step > 0)
                    sent += usize(step);
                else if (step < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    return Exchange::Ended;
            }
            if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char buffer[256];
                const ssize_t got = recv(m_socket, buffer, sizeof(buffer), 0);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (got <= 0)
                    return Exchange::Ended;
                if (answer.size() < kMaxFaultMessage + 64)
                    answer.append(buffer, usize(got));
            }
        }
    }

    CompileGuard::Outcome CompileGuard::Run(const std::string& head, const std::string& interface, u64 registrations,
                                            const std::vector<const HeldModule*>& held, const std::string& body)
    {
        // A checker that did not finish by the wall clock, or that something outside ended (before
        // or during the check), says nothing of the source: a fresh checker is asked once more.
        // A late try counts toward the checker's give-up across checks: two in a row end its use.
        Outcome outcome;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (IsEnded())
                return Outcome{attempt == 0 ? Verdict::EndedBefore : Verdict::Ended, 0, 0, {}};
            const Clock::time_point until =
                m_waitBound > 0 ? Clock::now() + std::chrono::seconds(m_waitBound) : Clock::time_point::max();
            if (m_child < 0 && !StartChild())
                return Outcome{};
            // The interface and each held module go once per checker.
            std::string request = "angelscript-check 3\n" + head;
            const bool known = m_childInterfaceKey == registrations;
            AppendField(request, known ? core::StringView() : core::StringView(interface.data(), interface.size()));
            if (!known)
            {
                // It configures itself anew from this interface before anything else.
                m_childHeld.clear();
                m_childConfigured = false;
            }
            AppendNumber(request, held.size());
            std::vector<u64> orders;
            for (const HeldModule* module : held)
            {
                const std::string id = std::to_string(module->order);
                AppendField(request, core::StringView(id.data(), id.size()));
                const bool has = std::find(m_childHeld.begin(), m_childHeld.end(), module->order) != m_childHeld.end();
                AppendNumber(request, has ? 0 : module->sections.size());
                if (!has)
                    for (const GuardSection& section : module->sections)
                    {
                        AppendField(request, core::StringView(section.name.data(), section.name.size()));
                        AppendField(request, core::StringView(section.text.data(), section.text.size()));
                    }
                orders.push_back(module->order);
            }
            request += body;
            ++m_checks;
            std::string answer;
            const Exchange answered = Send(request, !known, until, answer);
            const std::string line = answered == Exchange::Answered ? answer.substr(0, answer.find('\n')) : std::string();
            if (line == "compiled" || (line.compare(0, 6, "fault ") == 0 && ParseFault(line.substr(6), outcome)))
            {
                m_lateInARow = 0;
                m_unconfiguredInARow = 0;
                m_childInterfaceKey = registrations;
                m_childHeld = std::move(orders);
                return line == "compiled" ? Outcome{Verdict::Passed, 0, 0, {}} : outcome;
            }
            // Anything else ends this checker; the next check starts another. One that closed its
            // end is ending (a sanitizer's report takes a while) and has the steps' bound to do
            // so; past it, or when it was late, it is killed.
            close(m_socket);
            m_socket = -1;
            int status = 0;
            pid_t waited = 0;
            Exchange exchange = answered == Exchange::Unconfigured ? Exchange::Late : answered;
            // A check the program ended is not waited for: its checker is killed at once.
            const bool dropped = exchange == Exchange::Dropped;
            if (dropped)
                exchange = Exchange::Late;
            if (exchange != Exchange::Late)
            {
                const Clock::time_point own = Clock::now() + std::chrono::seconds(StepsWallSeconds());
                const Clock::time_point ending = own < until ? own : until;
                while ((waited = waitpid(m_child, &status, WNOHANG)) == 0 && Clock::now() < ending && !IsEnded())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (waited == 0)
                {
                    exchange = Exchange::Late;
                    m_lateSeconds = std::min(StepsWallSeconds(), m_waitBound > 0 ? m_waitBound : StepsWallSeconds());
                }
            }
            if (exchange == Exchange::Late)
            {
                kill(m_child, SIGKILL);
                do
                    waited = waitpid(m_child, &status, 0);
                while (waited < 0 && errno == EINTR);
            }
            m_child = -1;
            m_childInterfaceKey = ~0ull;
            m_childHeld.clear();
            if (dropped)
                return Outcome{Verdict::Ended, 0, 0, {}};
            if (exchange == Exchange::Late)
            {
                if (NoteLate(answered))
                    return Outcome{};
                outcome = Outcome{Verdict::CheckOutOfTime, 0, 0, {}};
                continue;
            }
            m_lateInARow = 0;
            m_unconfiguredInARow = 0;
            // A checker that ended on its own before it configured itself (an exit, a crash, no
            // answer) failed on the interface or on nothing at all: it says nothing of the source.
            // One something outside ended is asked again as below.
            const bool endedFromOutside = waited > 0 && WIFSIGNALED(status) && !IsOwnCrash(WTERMSIG(status));
            if (!m_childConfigured && !endedFromOutside)
            {
                m_startFailure = EndedHow(waited, status, line);
                return Outcome{};
            }
            // The ends the checker reports: its word, else its own exit status or crash signal.
            if (line == "budget" || (waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 3))
                return Outcome{Verdict::OverBudget, 0, 0, {}};
            if (line == "time" || (waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 5) ||
                (waited > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
                return Outcome{Verdict::OutOfTime, 0, 0, {}};
            // A request the checker could not read, or an interface it could not configure.
            if (line.empty() && waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 2)
                return Outcome{};
            if (line == "stopped" || (waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
                (waited > 0 && WIFSIGNALED(status) && IsOwnCrash(WTERMSIG(status))))
                return Outcome{Verdict::Stopped, 0, 0, {}};
            outcome = Outcome{Verdict::Interrupted, 0, 0, {}};
        }
        return outcome;
    }

    bool CompileGuard::NoteLate(Exchange exchange)
    {
        // One late twice in a row is taken for a checker that cannot work here (it waits on
        // something that never comes, or the host starves it past every bound): asked again, it
        // would hold every later source up as long.
        ++m_lateInARow;
        m_unconfiguredInARow = exchange == Exchange::Unconfigured ? m_unconfiguredInARow + 1 : 0;
        if (m_lateInARow < 2 || (!m_giveUpWhenLate && m_unconfiguredInARow < 2))
            return false;
        m_configureFailed = m_unconfiguredInARow >= 2;
        m_answerFailed = !m_configureFailed;
        return true;
    }

    CompileGuard::Outcome CompileGuard::ReadStored(const std::string& key) const
    {
        if (m_cacheFolder.empty())
            return Outcome{};
        // Whatever stands in the folder under the verdict's name, only a regular file no longer
        // than a verdict is read, and nothing waits to open it (a pipe, a device): anything else,
        // or a read that fails, is passed over as a damaged verdict.
        const std::string path = m_cacheFolder + "/" + key;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            return Outcome{};
        char text[kMaxFaultMessage + 64] = {};
        struct stat info{};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 || u64(info.st_size) >= sizeof(text))
        {
            close(fd);
            return Outcome{};
        }
        usize size = 0;
        bool failed = false;
        for (;;)
        {
            const ssize_t got = read(fd, text + size, sizeof(text) - 1 - size);
            if (got < 0 && errno == EINTR)
                continue;
            failed = got < 0;
            if (got <= 0)
                break;
            size += usize(got);
            if (size == sizeof(text) - 1)
                break;
        }
        if (failed)
        {
            close(fd);
            return Outcome{};
        }
        // A verdict read is a verdict used: it is the last one pruned.
        futimens(fd, nullptr);
        close(fd);
        const std::string stored(text, size);
        Outcome outcome;
        if (stored.compare(0, 6, "fault\n") == 0)
        {
            if (!ParseFault(stored.substr(6), outcome))
                return Outcome{};
            return outcome;
        }
        for (u32 v = 1; v < kStoredWords - 1; ++v)
            if (stored == kVerdictWords[v])
                return Outcome{Verdict(v), 0, 0, {}};
        return Outcome{};
    }

    void CompileGuard::Store(const std::string& key, const Outcome& outcome)
    {
        if (m_cacheFolder.empty() || u32(outcome.verdict) == 0 || u32(outcome.verdict) >= kStoredWords)
            return;
        for (usize slash = m_cacheFolder.find('/', 1); ; slash = m_cacheFolder.find('/', slash + 1))
        {
            mkdir(m_cacheFolder.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos)
                break;
        }
        const std::string path = m_cacheFolder + "/" + key;
        const std::string partial = path + ".partial";
        // Made afresh: what another run left under the name (a pipe that would wait for a reader
        // among it) is not opened.
        unlink(partial.c_str());
        const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return;
        std::string text = kVerdictWords[u32(outcome.verdict)];
        if (outcome.verdict == Verdict::Faulted)
            text += "\n" + std::to_string(outcome.section) + " " + std::to_string(outcome.line) + " " + outcome.message;
        const bool written = WriteAll(fd, text.data(), text.size());
        close(fd);
        // Whole or not at all: a verdict file is renamed into place once written.
        if (!written || rename(partial.c_str(), path.c_str()) != 0)
        {
            unlink(partial.c_str());
            return;
        }
        if (m_storedCount != ~usize(0))
            ++m_storedCount;
        if (m_storedCount == ~usize(0) || m_storedCount > m_storedLimit)
            Prune();
    }

    void CompileGuard::Prune()
    {
        // Listed at the first store of the process and whenever the count passed the bound; down
        // to three quarters of it, so the next listing waits a quarter of the bound's stores.
        DIR* listing = opendir(m_cacheFolder.c_str());
        if (listing == nullptr)
            return;
        ++m_folderListings;
        std::vector<std::pair<i64, std::string>> files;
        while (dirent* entry = readdir(listing))
        {
            if (entry->d_name[0] == '.')
                continue;
            struct stat info{};
            const std::string path = m_cacheFolder + "/" + entry->d_name;
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                files.emplace_back(i64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, entry->d_name);
        }
        closedir(listing);
        m_storedCount = files.size();
        if (files.size() <= m_storedLimit)
            return;
        const usize keep = m_storedLimit - m_storedLimit / 4;
        std::sort(files.begin(), files.end());
        for (usize f = 0; f + keep < files.size(); ++f)
            if (unlink((m_cacheFolder + "/" + files[f].second).c_str()) == 0)
                --m_storedCount;
    }
} // namespace script::angel

namespace script
{
    void SetAngelScriptCheckQuit(ScriptBackend& backend, core::Ref<core::CancelToken> quit)
    {
        if (auto* angel = dynamic_cast<angel::AngelBackend*>(&backend))
            angel->Guard().SetQuit(std::move(quit));
    }

    void SetAngelScriptCheckWait(ScriptBackend& backend, u64 seconds)
    {
        if (auto* angel = dynamic_cast<angel::AngelBackend*>(&backend))
            angel->Guard().SetWaitBound(seconds);
    }
} // namespace script
