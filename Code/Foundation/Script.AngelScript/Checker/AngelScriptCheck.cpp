// angelscript-check: compiles one module's AngelScript sections in a process of its own, so that a
// source on which the library's compiler crashes, runs away or exhausts its heap ends this process
// and not its host. The host writes on standard input the interface it registered (the library's
// configuration text), its script memory budget, a stack size and the sections; this program
// configures an engine from that text, compiles with every block the library takes counted against
// the budget, on a thread with that stack, under a processor time limit, and prints "compiled" when
// the library came back (whether or not the sources had errors). Its exit status is 0 then; a heap
// past the budget prints "budget" and exits with 3; every other ending is the host's to read.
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
        std::string config;
        std::vector<std::string> names;
        std::vector<std::string> texts;
        bool compiled = false;
    };

    // Reads "<number>\n" at the cursor.
    bool Number(const std::string& bytes, size_t& at, unsigned long long& value)
    {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos || end == at || end - at > 20)
            return false;
        value = 0;
        for (size_t i = at; i < end; ++i)
        {
            if (bytes[i] < '0' || bytes[i] > '9')
                return false;
            value = value * 10 + unsigned(bytes[i] - '0');
        }
        at = end + 1;
        return true;
    }

    bool Text(const std::string& bytes, size_t& at, std::string& out)
    {
        unsigned long long size = 0;
        if (!Number(bytes, at, size) || size > bytes.size() - at)
            return false;
        out.assign(bytes, at, size_t(size));
        at += size_t(size);
        return true;
    }

    void* Compile(void* argument)
    {
        auto& request = *static_cast<Request*>(argument);
        as::asSetGlobalMemoryFunctions(&Allocate, &Free);
        as::asIScriptEngine* engine = as::asCreateScriptEngine(ANGELSCRIPT_VERSION);
        if (engine == nullptr)
            return nullptr;
        engine->SetMessageCallback(as::asFUNCTION(&Quiet), nullptr, as::asCALL_CDECL);
        static Strings strings;
        std::istringstream config(request.config);
        if (as::ConfigEngineFromStream(engine, config, "interface", &strings) < 0)
            return nullptr;
        as::asIScriptModule* module = engine->GetModule("check", as::asGM_ALWAYS_CREATE);
        if (module == nullptr)
            return nullptr;
        for (size_t i = 0; i < request.texts.size(); ++i)
            module->AddScriptSection(request.names[i].c_str(), request.texts[i].data(), request.texts[i].size());
        module->Build();
        request.compiled = true;
        return nullptr;
    }
} // namespace

int main()
{
    // A crash leaves no core file behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::string bytes;
    char buffer[1 << 16];
    for (;;)
    {
        const ssize_t got = read(0, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        bytes.append(buffer, size_t(got));
    }
    Request request;
    size_t at = 0;
    unsigned long long budget = 0, stack = 0, seconds = 0, count = 0;
    const std::string magic = "angelscript-check 1\n";
    if (bytes.compare(0, magic.size(), magic) != 0)
        return 2;
    at = magic.size();
    if (!Number(bytes, at, budget) || !Number(bytes, at, stack) || !Number(bytes, at, seconds) ||
        !Text(bytes, at, request.config) || !Number(bytes, at, count))
        return 2;
    for (unsigned long long i = 0; i < count; ++i)
    {
        std::string name, text;
        if (!Text(bytes, at, name) || !Text(bytes, at, text))
            return 2;
        request.names.push_back(std::move(name));
        request.texts.push_back(std::move(text));
    }
    std::string().swap(bytes);
    // Processor time past the limit ends the process (SIGXCPU, then SIGKILL a second later).
    rlimit cpu{rlim_t(seconds), rlim_t(seconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    g_cap = budget;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t(stack < (1u << 20) ? (1u << 20) : stack));
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &Compile, &request) != 0)
        return 2;
    pthread_join(thread, nullptr);
    if (!request.compiled)
        return 2;
    Say("compiled\n");
    // No teardown: what the library holds goes with the process, and leak checkers stay quiet.
    _exit(0);
}
