#pragma once
// A script backend that runs no language: it records every compile, instantiation and call in a
// journal and fails the ones a test names, reporting them to the context's sink as a real backend
// does. Every entry into "script code" makes its context current, so that calls can look up the
// run's services; a test may run code at that point (onCall).

#include "Script/ScriptBackend.h"
#include "Script/ScriptBackendRegistry.h"

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace scripttest
{
    struct ScriptJournal
    {
        std::vector<std::string> lines;
        // Classes the loaded source defines, and the methods every instance has.
        std::set<std::string> classes{"Game"};
        std::set<std::string> methods{"launch", "update", "exit"};
        // Methods whose call fails: the message and the stack of (function, source, line) they
        // report (an empty message reports nothing).
        struct Failure
        {
            std::string message;
            std::vector<std::tuple<std::string, std::string, i32>> stack;
        };
        std::map<std::string, Failure> failing;
        // Compilation fails, reporting this message at line 3 when it is not empty.
        bool compileFails = false;
        std::string compileError;
        // A warning reported by every compile when not empty.
        std::string compileWarning;
        // Run inside every call, with the context current.
        std::function<void(const std::string& method)> onCall;
        int backendsMade = 0;
        // Clean-ups the backend was asked to open (and how many are open now), and for each
        // object that went whether one was open then.
        i32 cleanups = 0;
        i32 openCleanups = 0;
        std::vector<bool> dropsInCleanup;
        std::vector<std::string> typesAdded;
        // Run at the start of every CreateContext, on the thread that makes the context.
        std::function<void()> onCreateContext;

        ScriptJournal() = default;
        ScriptJournal(const ScriptJournal&) = delete;
        ScriptJournal& operator=(const ScriptJournal&) = delete;
        // Puts back what this journal's registrations replaced in the process-wide registry, the
        // newest first: no later code finds a backend whose journal is gone.
        ~ScriptJournal();

        // What one registration with this journal replaced: the language's entry before it, or
        // none (the language was new).
        struct Replaced
        {
            std::string language;
            bool existed = false;
            script::ScriptBackendInfo previous;
        };
        std::vector<Replaced> replaced;
    };

    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    inline std::string ArgText(const core::Variant& value)
    {
        std::ostringstream text;
        if (const f32* f = value.TryGet<f32>())
            text << *f;
        else if (const f64* d = value.TryGet<f64>())
            text << *d;
        else if (const i32* i = value.TryGet<i32>())
            text << *i;
        else if (const core::WideString* s = value.TryGet<core::WideString>())
            text << Str(s->View());
        else
            text << "?";
        return text.str();
    }

    class FakeContext;

    class FakeObject final : public script::ScriptObject
    {
    public:
        FakeObject(ScriptJournal& journal, FakeContext& context, std::string className)
            : m_journal(journal), m_context(context), m_className(std::move(className))
        {
        }
        ~FakeObject() override { m_journal.dropsInCleanup.push_back(m_journal.openCleanups > 0); }

        core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) override;

        core::Result<core::Variant> GetField(core::StringView name) override
        {
            auto field = m_fields.find(Str(name));
            if (field != m_fields.end())
                return field->second;
            if (name == core::StringView("level"))
                return core::Variant(i32(3));
            return core::ErrorCode::NotFound;
        }

    private:
        ScriptJournal& m_journal;
        FakeContext& m_context;
        std::string m_className;
        std::map<std::string, core::Variant> m_fields;
    };

    class FakeContext final : public script::ScriptContext
    {
    public:
        explicit FakeContext(ScriptJournal& journal) : m_journal(journal) {}

        void SetDiagnosticSink(script::ScriptDiagnosticSink* sink) override { m_sink = sink; }

        core::ErrorCode LoadSource(core::StringView source, core::StringView name,
                                   core::Span<const script::ScriptInclude> includes) override
        {
            core::ScopedCurrentContext current(this);
            m_journal.lines.push_back("compile " + Str(name) + " " + Str(source) + " includes " + std::to_string(includes.Size()));
            if (!m_journal.compileWarning.empty())
                Report(script::ScriptDiagnostic::kWarning, name, 2, m_journal.compileWarning, {});
            if (!m_journal.compileFails)
                return core::ErrorCode::Ok;
            if (!m_journal.compileError.empty())
                Report(script::ScriptDiagnostic::kLoadError, name, 3, m_journal.compileError, {});
            return core::ErrorCode::InvalidArgument;
        }

        void SetGlobal(core::StringView name, const core::Variant& value) override { m_globals[Str(name)] = value; }
        core::Variant GetGlobal(core::StringView name) override
        {
            auto found = m_globals.find(Str(name));
            return found != m_globals.end() ? found->second : core::Variant();
        }
        bool HasFunction(core::StringView) override { return false; }
        core::Result<core::Variant> CallFunction(core::StringView name, core::Span<core::Variant>) override
        {
            m_journal.lines.push_back("function " + Str(name));
            return core::ErrorCode::NotFound;
        }

        core::Ref<script::ScriptObject> Instantiate(core::StringView className, core::Span<core::Variant>) override
        {
            core::ScopedCurrentContext current(this);
            m_journal.lines.push_back("new " + Str(className));
            if (m_journal.classes.count(Str(className)) == 0)
                return core::Ref<script::ScriptObject>();
            return core::Ref<script::ScriptObject>(core::MakeRef<FakeObject>(core::DefaultAllocator(), m_journal, *this, Str(className)));
        }

        void Report(u32 severity, core::StringView section, i32 line, const std::string& message,
                    const std::vector<std::tuple<std::string, std::string, i32>>& frames)
        {
            std::vector<script::ScriptStackFrame> stack;
            for (const auto& [function, source, frameLine] : frames)
                stack.push_back(script::ScriptStackFrame{core::WideString(source.c_str()), core::WideString(function.c_str()), frameLine});
            script::ScriptDiagnostic diagnostic;
            diagnostic.severity = severity;
            diagnostic.section = section;
            diagnostic.line = line;
            diagnostic.message = core::StringView(message.c_str());
            diagnostic.stack = core::Span<const script::ScriptStackFrame>(stack.data(), stack.size());
            if (m_sink != nullptr)
                m_sink->Report(diagnostic);
            else
                m_journal.lines.push_back("stderr " + message);
        }

    private:
        ScriptJournal& m_journal;
        script::ScriptDiagnosticSink* m_sink = nullptr;
        std::map<std::string, core::Variant> m_globals;
    };

    inline core::Result<core::Variant> FakeObject::Call(core::StringView name, core::Span<core::Variant> args)
    {
        core::ScopedCurrentContext current(&m_context);
        std::string method = Str(name);
        std::string line = method + "(";
        for (usize i = 0; i < args.Size(); ++i)
            line += (i == 0 ? "" : ",") + ArgText(args[i]);
        line += ")";
        m_journal.lines.push_back(line);
        if (!method.empty() && method.back() == '=' && args.Size() == 1)
        {
            m_fields[method.substr(0, method.size() - 1)] = args[0];
            return core::Variant();
        }
        if (m_journal.methods.count(method) == 0)
            return core::ErrorCode::NotFound;
        if (m_journal.onCall)
            m_journal.onCall(method);
        auto failing = m_journal.failing.find(method);
        if (failing != m_journal.failing.end())
        {
            if (!failing->second.message.empty())
                m_context.Report(script::ScriptDiagnostic::kRunError, core::StringView(m_className.c_str()), 7,
                                 failing->second.message, failing->second.stack);
            return core::ErrorCode::Internal;
        }
        return core::Variant();
    }

    class FakeBackend final : public script::ScriptBackend
    {
    public:
        explicit FakeBackend(ScriptJournal& journal) : m_journal(journal) { ++m_journal.backendsMade; }

        void AddType(const core::TypeInfo*) override { ++m_typeCount; }
        core::Ref<script::ScriptContext> CreateContext() override
        {
            if (m_journal.onCreateContext)
                m_journal.onCreateContext();
            return core::Ref<script::ScriptContext>(core::MakeRef<FakeContext>(core::DefaultAllocator(), m_journal));
        }
        bool CheckClassSource(core::StringView, core::StringView, script::ScriptDiagnosticSink*) override
        {
            return !m_journal.compileFails;
        }
        void SetLimits(const script::ScriptLimits& limits) override { m_limits = limits; }
        script::ScriptLimits Limits() const override { return m_limits; }
        void BeginCleanup() override
        {
            ++m_journal.cleanups;
            ++m_journal.openCleanups;
        }
        void EndCleanup() override { --m_journal.openCleanups; }
        usize TypeCount() const { return m_typeCount; }

    private:
        ScriptJournal& m_journal;
        script::ScriptLimits m_limits;
        usize m_typeCount = 0;
    };

    // Registers the recording backend under the language with the extensions.
    inline void RegisterFakeBackend(ScriptJournal& journal, const char* language, std::vector<const char*> extensions,
                                    const char* displayName = "Fake")
    {
        script::ScriptBackendInfo info;
        info.language = core::WideString(language);
        info.displayName = core::WideString(displayName);
        for (const char* extension : extensions)
            info.extensions.PushBack(core::WideString(extension));
        ScriptJournal* target = &journal;
        info.factory = [target](core::Allocator* allocator) -> core::Ref<script::ScriptBackend> {
            return core::Ref<script::ScriptBackend>(core::MakeRef<FakeBackend>(allocator, *target));
        };
        ScriptJournal::Replaced& replaced = journal.replaced.emplace_back();
        replaced.language = language;
        for (script::ScriptBackendInfo& entry : script::ScriptBackendRegistry::Instance())
        {
            if (Str(entry.language.View()) != replaced.language)
                continue;
            // The entry keeps its language, so the registration below replaces it in place.
            replaced.existed = true;
            replaced.previous.language = entry.language;
            replaced.previous.displayName = entry.displayName;
            replaced.previous.extensions = entry.extensions;
            replaced.previous.factory = std::move(entry.factory);
            break;
        }
        script::ScriptBackendRegistry::Register(std::move(info));
    }

    inline ScriptJournal::~ScriptJournal()
    {
        core::Array<script::ScriptBackendInfo>& registry = script::ScriptBackendRegistry::Instance();
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
        {
            for (usize i = 0; i < registry.Size(); ++i)
            {
                if (Str(registry[i].language.View()) != it->language)
                    continue;
                if (it->existed)
                    registry[i] = std::move(it->previous);
                else
                    registry.RemoveAt(i);
                break;
            }
        }
    }
} // namespace scripttest
