// angelscript-check: compiles AngelScript modules for a host in a process of its own, so that a
// source on which the library's compiler crashes, runs away or exhausts its heap ends this process
// and not its host. The host sends on standard input, one after another, requests of its script
// memory budget, a stack size, a processor-time limit, the interface it registered (the library's
// configuration text, sent again only when it changed), the modules its engine holds that declare
// shared entities (in the order it built them; sent once, later named by their id alone) and one
// module's sections. For each, this program configures itself when an interface came (outside the
// limit, saying "configured" when done), builds the host's modules it does not hold yet, then
// discards the ones the host let go, scans the module's sources for the shapes that stop the
// library's compiler and compiles the sections, each step on a thread with
// that stack, with every block the library takes counted against the budget and with at most the
// limit of processor time. It answers "compiled" once the library came back (whether or not the
// sources had errors), or "fault <section> <line> <message>" for a shape the scan found, and waits
// for the next request. The ends it reports itself: a heap past the budget answers "budget" (exit
// status 3), a crash answers "stopped" (exit status 4), the processor-time limit answers "time"
// (exit status 5); a request it cannot read or an interface it cannot configure ends it with
// status 2, the end of standard input with status 0.
#include <angelscript.h>
#include <angelscript/scripthelper.h>

#include "AngelScriptSourceScan.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
    namespace as = AngelScript;

    // The heap the library compiles in: one count, one cap (the host's budget). Single-threaded: only
    // the compile thread allocates once the request is read.
    unsigned long long g_used = 0;
    unsigned long long g_cap = ~0ull;
    constexpr size_t kHeader = 16;

    void Say(const char* text)
    {
        const size_t size = std::strlen(text);
        size_t written = 0;
        while (written < size)
        {
            const ssize_t step = write(1, text + written, size - written);
            if (step <= 0)
                return;
            written += size_t(step);
        }
    }

    void* Allocate(size_t size)
    {
        if (size > g_cap - g_used)
        {
            Say("budget\n");
            _exit(3);
        }
        auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (block == nullptr)
        {
            Say("budget\n");
            _exit(3);
        }
        g_used += size;
        const unsigned long long recorded = size;
        std::memcpy(block, &recorded, sizeof(recorded));
        return block + kHeader;
    }

    void Free(void* block)
    {
        if (block == nullptr)
            return;
        unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
        unsigned long long size = 0;
        std::memcpy(&size, start, sizeof(size));
        g_used -= size;
        std::free(start);
    }

    // Literals compile to this one constant: nothing runs here, so no string needs its bytes.
    class Strings final : public as::asIStringFactory
    {
    public:
        const void* GetStringConstant(const char*, as::asUINT) override { return &m_constant; }
        int ReleaseStringConstant(const void*) override { return 0; }
        int GetRawStringData(const void*, char*, as::asUINT* length) const override
        {
            if (length != nullptr)
                *length = 0;
            return 0;
        }

    private:
        unsigned char m_constant[16] = {};
    };

    void Quiet(const as::asSMessageInfo*, void*) {}

    // Reads exactly size bytes; false at the end of the input.
    bool ReadExactly(char* data, size_t size)
    {
        while (size > 0)
        {
            const ssize_t got = read(0, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= size_t(got);
        }
        return true;
    }

    // Reads "<number>\n".
    bool Number(unsigned long long& value)
    {
        value = 0;
        for (int digits = 0; digits <= 20; ++digits)
        {
            char c = 0;
            if (!ReadExactly(&c, 1))
                return false;
            if (c == '\n')
                return digits > 0;
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + unsigned(c - '0');
        }
        return false;
    }

    // Reads "<size>\n<bytes>", at most limit bytes.
    bool Text(std::string& out, unsigned long long limit = 1ull << 32)
    {
        unsigned long long size = 0;
        if (!Number(size) || size > limit)
            return false;
        out.resize(size_t(size));
        return size == 0 || ReadExactly(out.data(), size_t(size));
    }

    // An end this process reports itself: the word on standard output, then the status.
    [[noreturn]] void End(const char* word, int status)
    {
        Say(word);
        _exit(status);
    }

    void OnCrash(int) { End("stopped\n", 4); }
    void OnProcessorLimit(int) { End("time\n", 5); }

    // Room for the crash handler where a compile that overflowed its stack can still run it, unless
    // the thread has such room already (a sanitizer's, which it frees itself).
    void AddSignalStack()
    {
        static thread_local unsigned char room[64 * 1024];
        stack_t present{};
        if (sigaltstack(nullptr, &present) == 0 && (present.ss_flags & SS_DISABLE) == 0)
            return;
        stack_t alternate{};
        alternate.ss_sp = room;
        alternate.ss_size = sizeof(room);
        sigaltstack(&alternate, nullptr);
    }

    void Handle(int signal, void (*handler)(int))
    {
        struct sigaction action{};
        action.sa_handler = handler;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }

    // The processor time of this process, counted by the kernel, limits each step: how busy the
    // machine is changes the wall clock, not this.
    class ProcessorLimit
    {
    public:
        bool Make()
        {
            sigevent event{};
            event.sigev_notify = SIGEV_SIGNAL;
            event.sigev_signo = SIGXCPU;
            return timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &m_timer) == 0;
        }
        // Seconds of processor time from now on; 0 stops the limit.
        void Arm(unsigned long long seconds)
        {
            itimerspec spec{};
            spec.it_value.tv_sec = time_t(seconds);
            timer_settime(m_timer, 0, &spec, nullptr);
        }

    private:
        timer_t m_timer{};
    };

    struct Section
    {
        std::string name;
        std::string text;
    };

    // One step of a request on the compile thread.
    struct Step
    {
        as::asIScriptEngine* engine = nullptr;
        as::asIScriptModule* module = nullptr;
        const std::vector<Section>* sections = nullptr;
        // Scans the first `scanned` sections before compiling; a fault found is said instead.
        unsigned long long scanned = 0;
        const script::angel::EngineNames* names = nullptr;
        std::string fault;
        // Keeps the built module (one of the host's) instead of discarding it.
        bool keep = false;
        // The library built the sections without an error.
        bool built = false;
        bool done = false;
    };

    void* RunStep(void* argument)
    {
        AddSignalStack();
        auto& step = *static_cast<Step*>(argument);
        if (step.scanned > 0)
        {
            std::vector<core::StringView> texts;
            for (unsigned long long i = 0; i < step.scanned && i < step.sections->size(); ++i)
                texts.push_back(core::StringView((*step.sections)[i].text.data(), (*step.sections)[i].text.size()));
            script::angel::ScanFault fault;
            if (script::angel::FindScanFault(core::Span<const core::StringView>(texts.data(), texts.size()), *step.names, fault))
            {
                step.fault = "fault " + std::to_string(fault.section) + " " + std::to_string(fault.line) + " " + fault.message + "\n";
                step.done = true;
                return nullptr;
            }
        }
        for (const Section& section : *step.sections)
            step.module->AddScriptSection(section.name.c_str(), section.text.data(), section.text.size());
        step.built = step.module->Build() >= 0;
        if (!step.keep)
            step.module->Discard();
        step.done = true;
        return nullptr;
    }

    // Runs the step on a thread with the stack, under the processor-time limit; false when no
    // thread could start.
    bool RunOnStack(Step& step, unsigned long long stack, ProcessorLimit& limit, unsigned long long seconds)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t(stack < (1u << 20) ? (1u << 20) : stack));
        pthread_t thread;
        limit.Arm(seconds > 0 ? seconds : 1);
        const bool started = pthread_create(&thread, &attributes, &RunStep, &step) == 0;
        if (started)
            pthread_join(thread, nullptr);
        limit.Arm(0);
        pthread_attr_destroy(&attributes);
        return started && step.done;
    }

    as::asIScriptEngine* Configure(const std::string& interface)
    {
        as::asIScriptEngine* engine = as::asCreateScriptEngine(ANGELSCRIPT_VERSION);
        if (engine == nullptr)
            return nullptr;
        engine->SetMessageCallback(as::asFUNCTION(&Quiet), nullptr, as::asCALL_CDECL);
        static Strings strings;
        std::istringstream config(interface);
        if (as::ConfigEngineFromStream(engine, config, "interface", &strings) < 0)
        {
            engine->ShutDownAndRelease();
            return nullptr;
        }
        return engine;
    }
} // namespace

int main()
{
    // A crash leaves no core file behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    AddSignalStack();
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        Handle(signal, &OnCrash);
    Handle(SIGXCPU, &OnProcessorLimit);
    ProcessorLimit limit;
    if (!limit.Make())
        return 2;
    as::asSetGlobalMemoryFunctions(&Allocate, &Free);
    const std::string magic = "angelscript-check 3\n";
    as::asIScriptEngine* engine = nullptr;
    script::angel::EngineNames names;
    // The host's modules this process holds, by id, in the order they were built.
    std::vector<std::pair<std::string, as::asIScriptModule*>> held;
    for (;;)
    {
        std::string header(magic.size(), '\0');
        if (!ReadExactly(header.data(), header.size()))
            _exit(0);
        unsigned long long budget = 0, stack = 0, seconds = 0, contexts = 0, scanned = 0, count = 0;
        std::string interface;
        if (header != magic || !Number(budget) || !Number(stack) || !Number(seconds) || !Text(interface) || !Number(contexts))
            return 2;
        // Each module named comes with its sections unless this process holds it already.
        std::vector<std::string> ids;
        std::vector<std::vector<Section>> contextSections;
        for (unsigned long long c = 0; c < contexts; ++c)
        {
            std::string id;
            unsigned long long sectionCount = 0;
            if (!Text(id, 64) || !Number(sectionCount))
                return 2;
            std::vector<Section> sections;
            for (unsigned long long i = 0; i < sectionCount; ++i)
            {
                Section section;
                if (!Text(section.name) || !Text(section.text))
                    return 2;
                sections.push_back(std::move(section));
            }
            ids.push_back(std::move(id));
            contextSections.push_back(std::move(sections));
        }
        std::vector<Section> sections;
        if (!Number(scanned) || !Number(count))
            return 2;
        for (unsigned long long i = 0; i < count; ++i)
        {
            Section section;
            if (!Text(section.name) || !Text(section.text))
                return 2;
            sections.push_back(std::move(section));
        }
        g_cap = budget;
        // An interface comes with the first request and whenever the host's registrations changed;
        // configuring is not part of any source's time.
        if (!interface.empty())
        {
            held.clear();
            if (engine != nullptr)
                engine->ShutDownAndRelease();
            engine = Configure(interface);
            if (engine == nullptr)
                return 2;
            names = script::angel::ReadEngineNames(engine);
            // The host's clock for the steps starts here.
            Say("configured\n");
        }
        std::string().swap(interface);
        if (engine == nullptr)
            return 2;
        // The host's engine state. Its new modules are built first, in its order, each within the
        // limit as when it was checked, and only then are the ones it let go discarded: a shared
        // entity that outlived its module there (a module still held uses it) outlives it here
        // too. A new module that does not build beside the gone ones (it declares anew what the
        // host let go) is built once more after they went, as it was built there.
        std::vector<size_t> gone;
        for (size_t h = 0; h < held.size(); ++h)
        {
            bool listed = false;
            for (const std::string& id : ids)
                listed = listed || id == held[h].first;
            if (!listed)
                gone.push_back(h);
        }
        auto discardGone = [&held, &gone] {
            for (size_t g = gone.size(); g-- > 0;)
            {
                held[gone[g]].second->Discard();
                held.erase(held.begin() + std::ptrdiff_t(gone[g]));
            }
            gone.clear();
        };
        for (size_t c = 0; c < ids.size(); ++c)
        {
            bool have = false;
            for (const auto& module : held)
                have = have || module.first == ids[c];
            if (have)
                continue;
            if (contextSections[c].empty())
                return 2;
            Step step;
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                step = Step();
                step.engine = engine;
                step.module = engine->GetModule(("host " + ids[c]).c_str(), as::asGM_ALWAYS_CREATE);
                step.sections = &contextSections[c];
                step.keep = true;
                if (step.module == nullptr || !RunOnStack(step, stack, limit, seconds))
                    return 2;
                if (step.built || gone.empty())
                    break;
                discardGone();
            }
            held.emplace_back(ids[c], step.module);
        }
        discardGone();
        Step step;
        step.engine = engine;
        step.module = engine->GetModule("check", as::asGM_ALWAYS_CREATE);
        step.sections = &sections;
        step.scanned = scanned;
        step.names = &names;
        if (step.module == nullptr || !RunOnStack(step, stack, limit, seconds))
            return 2;
        Say(step.fault.empty() ? "compiled\n" : step.fault.c_str());
    }
}
