/*
 * Plays a script language in tests without running any code. FakeBackend creates a FakeContext,
 * which creates FakeInstance objects, and they all share one ScriptJournal that both records the
 * calls and decides which of them fail. Error texts go to the RunScriptContext through
 * SetLastError, while the return value carries just an error code. The journal and the run context
 * are held by reference and must outlive these objects.
 */
#pragma once
// A script backend that runs no language: it records every compile, instantiation and method
// call in a journal and fails the ones a test names, leaving an error text like a real backend.

#include "Runtime/RunScriptContext.h"
#include "Runtime/ScriptHost.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace runtimetest
{
    struct ScriptJournal
    {
        // Compiles, instantiations and method calls in the order they happened, across all
        // contexts and instances.
        std::vector<std::string> lines;
        // Methods the "Game" class has.
        std::set<std::string> methods{"launch", "update", "exit"};
        // Methods whose call fails, with the error text they leave (may be empty).
        std::map<std::string, std::string> failing;
        // Compilation fails with this text when set (the text may be empty).
        bool compileFails = false;
        // Used when compileFails is set; if empty, the failure leaves no text behind.
        std::string compileError;
        // When false, Instantiate finds no class even for "Game".
        bool hasGameClass = true;
    };

    class FakeInstance final : public runtime::ScriptInstance
    {
    public:
        FakeInstance(ScriptJournal& journal, runtime::RunScriptContext& run) : m_journal(journal), m_run(run) {}

        // Logs the call, then answers from the journal: NotFound for a method not listed, Internal
        // for one listed as failing, otherwise an empty value.
        core::Result<core::Variant> CallMethod(core::StringView name, core::Span<core::Variant> args) override
        {
            std::string method(name.Data(), name.Size());
            std::ostringstream line;
            line << method << "(";
            for (usize i = 0; i < args.Size(); ++i)
            {
                // Floats and 32-bit integers are printed and other types become "?". A call of
                // update with 0.5f is logged as "update(0.5)"; several arguments follow one
                // another without a separator.
                if (const f32* value = args[i].TryGet<f32>())
                    line << *value;
                else if (const i32* number = args[i].TryGet<i32>())
                    line << *number;
                else
                    line << "?";
            }
            line << ")";
            // Recorded before the lookup, so calls to missing methods show up as well.
            m_journal.lines.push_back(line.str());
            // Tested before the failing list, so a method has to be in both collections for its
            // error text to be used.
            if (m_journal.methods.count(method) == 0)
                return core::ErrorCode::NotFound;
            auto failing = m_journal.failing.find(method);
            if (failing != m_journal.failing.end())
            {
                // An empty text leaves the last error as it was, which lets a test cover a failure
                // that comes without a message.
                if (!failing->second.empty())
                    m_run.SetLastError(core::StringView(failing->second.c_str()));
                return core::ErrorCode::Internal;
            }
            return core::Variant();
        }

        // Knows the single property "level", with the value 3; other names give NotFound.
        core::Result<core::Variant> Property(core::StringView name) override
        {
            if (name == core::StringView("level"))
                return core::Variant(i32(3));
            return core::ErrorCode::NotFound;
        }

    private:
        ScriptJournal& m_journal;
        runtime::RunScriptContext& m_run;
    };

    class FakeContext final : public runtime::ScriptContext
    {
    public:
        FakeContext(ScriptJournal& journal, runtime::RunScriptContext& run) : m_journal(journal), m_run(run) {}

        // Path, source and include count go into one line: source "x" from "a.fake" without
        // includes gives "compile a.fake x includes 0". The line is written whether or not the
        // compile is set to fail.
        core::ErrorCode LoadSource(core::StringView source, core::StringView path,
                                   core::Span<const runtime::ScriptInclude> includes) override
        {
            m_journal.lines.push_back("compile " + std::string(path.Data(), path.Size()) + " " +
                                      std::string(source.Data(), source.Size()) + " includes " +
                                      std::to_string(includes.Size()));
            if (!m_journal.compileFails)
                return core::ErrorCode::Ok;
            if (!m_journal.compileError.empty())
                m_run.SetLastError(core::StringView(m_journal.compileError.c_str()));
            return core::ErrorCode::InvalidArgument;
        }

        // An unknown class gives a null reference and sets no error text. The constructor
        // arguments are ignored and not recorded.
        core::Ref<runtime::ScriptInstance> Instantiate(core::StringView className, core::Span<core::Variant>) override
        {
            m_journal.lines.push_back("new " + std::string(className.Data(), className.Size()));
            if (!m_journal.hasGameClass || className != core::StringView("Game"))
                return core::Ref<runtime::ScriptInstance>();
            return core::Ref<runtime::ScriptInstance>(core::MakeRef<FakeInstance>(core::DefaultAllocator(), m_journal, m_run));
        }

    private:
        ScriptJournal& m_journal;
        runtime::RunScriptContext& m_run;
    };

    class FakeBackend final : public runtime::ScriptBackend
    {
    public:
        explicit FakeBackend(ScriptJournal& journal) : m_journal(journal) {}
        // Without the dot, as BackendForFile compares it, so "main.fake" selects this backend.
        core::StringView Extension() const override { return "fake"; }
        // Each call makes a new context, but the journal is the same, so its lines carry on after
        // a teardown.
        core::Ref<runtime::ScriptContext> CreateContext(runtime::RunScriptContext& run) override
        {
            return core::Ref<runtime::ScriptContext>(core::MakeRef<FakeContext>(core::DefaultAllocator(), m_journal, run));
        }

    private:
        ScriptJournal& m_journal;
    };
} // namespace runtimetest
