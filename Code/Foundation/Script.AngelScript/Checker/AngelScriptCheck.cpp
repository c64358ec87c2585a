// angelscript-check: compiles AngelScript modules for a host in a process of its own, so that a
// source on which the library's compiler crashes, runs away or exhausts its heap ends this process
// and not its host. The host sends on standard input, one after another, requests of its script
// memory budget, a stack size, a time limit, the interface it registered (the library's
// configuration text, sent again only when it changed) and one module's sections. For each, this
// program compiles the sections on a thread with that stack, with every block the library takes
// counted against the budget, and answers "compiled" once the library came back (whether or not
// the sources had errors), then waits for the next. A heap past the budget answers "budget" and
// ends the process (exit status 3); a compile past the time limit ends it by SIGALRM; the end of
// standard input ends it with status 0.
#include <angelscript.h>
#include <angelscript/scripthelper.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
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

    struct Request
    {
        as::asIScriptEngine* engine = nullptr;
        std::vector<std::string> names;
        std::vector<std::string> texts;
        bool compiled = false;
    };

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

    void* Compile(void* argument)
    {
        auto& request = *static_cast<Request*>(argument);
        as::asIScriptModule* module = request.engine->GetModule("check", as::asGM_ALWAYS_CREATE);
        if (module == nullptr)
            return nullptr;
        for (size_t i = 0; i < request.texts.size(); ++i)
            module->AddScriptSection(request.names[i].c_str(), request.texts[i].data(), request.texts[i].size());
        module->Build();
        module->Discard();
        request.compiled = true;
        return nullptr;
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
    as::asSetGlobalMemoryFunctions(&Allocate, &Free);
    const std::string magic = "angelscript-check 2\n";
    as::asIScriptEngine* engine = nullptr;
    for (;;)
    {
        std::string header(magic.size(), '\0');
        if (!ReadExactly(header.data(), header.size()))
            _exit(0);
        unsigned long long budget = 0, stack = 0, seconds = 0, count = 0;
        std::string interface;
        if (header != magic || !Number(budget) || !Number(stack) || !Number(seconds) || !Text(interface))
            return 2;
        Request request;
        if (!Number(count))
            return 2;
        for (unsigned long long i = 0; i < count; ++i)
        {
            std::string name, text;
            if (!Text(name) || !Text(text))
                return 2;
            request.names.push_back(std::move(name));
            request.texts.push_back(std::move(text));
        }
        // The time limit covers configuring and compiling; SIGALRM ends the process.
        alarm(unsigned(seconds > 0 ? seconds : 1));
        g_cap = budget;
        // An interface comes with the first request and whenever the host's registrations changed.
        if (!interface.empty())
        {
            if (engine != nullptr)
                engine->ShutDownAndRelease();
            engine = Configure(interface);
        }
        std::string().swap(interface);
        if (engine == nullptr)
            return 2;
        request.engine = engine;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t(stack < (1u << 20) ? (1u << 20) : stack));
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &Compile, &request) != 0)
            return 2;
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        alarm(0);
        if (!request.compiled)
            return 2;
        Say("compiled\n");
    }
}
