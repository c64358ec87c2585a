/*
 * Turns what the script backend reports and logs into plain strings a test can compare, reads two
 * clocks, and gives each test a fresh backend and context. SetUp runs Make, which creates the
 * backend, calls the Bind hook, then creates the context and attaches the fixture's sink to it.
 * Load, Call and Number work on that context, while its diagnostics gather in the sink. TearDown
 * drops the context before the backend.
 */
#pragma once
// Shared fixtures of the Luau backend tests: a recording diagnostic sink, a log recorder, the
// thread's CPU clock and a backend with one context.

#include "LuauInternal.h"

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace luautest
{
    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Holds its own copies of the text, so an entry doesn't depend on how long the reported views
    // stay valid.
    struct Recorded
    {
        u32 severity;
        std::string section;
        i32 line;
        i32 column;
        std::string message;
        std::vector<std::string> stack;
    };

    class RecordingSink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            Recorded recorded{diagnostic.severity,  Str(diagnostic.section), diagnostic.line, diagnostic.column,
                              Str(diagnostic.message), {}};
            for (const script::ScriptStackFrame& frame : diagnostic.stack)
                recorded.stack.push_back(Str(frame.function.View()) + "@" + Str(frame.source.View()) + ":" +
                                         std::to_string(frame.line));
            all.push_back(std::move(recorded));
        }
        std::string Messages() const
        {
            std::string text;
            for (const Recorded& recorded : all)
                text += recorded.message + "\n";
            return text;
        }
        std::vector<Recorded> all;
    };

    class LogRecorder final : public core::LogSink
    {
    public:
        LogRecorder() { core::Logger::Get().AddSink(this); }
        ~LogRecorder() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        std::vector<std::string> lines;
    };

    // CPU seconds the calling thread has spent: what a step or a clean-up costs on a busy host.
    // The log's lines while it lives, as "<level> <category>: <message>".
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        // A copy would never have been added to the logger, yet its destructor would still ask for
        // removal.
        LogLines(const LogLines&) = delete;
        LogLines& operator=(const LogLines&) = delete;
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) + ": " +
                            std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    inline f64 WallSeconds()
    {
        timespec now{};
        // The monotonic clock has an arbitrary zero, so only the difference of two readings means
        // anything. 2 s and 500000000 ns give 2.5.
        clock_gettime(CLOCK_MONOTONIC, &now);
        return f64(now.tv_sec) + f64(now.tv_nsec) * 1e-9;
    }

    inline f64 ThreadSeconds()
    {
        timespec now{};
        // Time spent asleep or preempted isn't counted; both readings of an interval must come
        // from the same thread.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return f64(now.tv_sec) + f64(now.tv_nsec) * 1e-9;
    }

    inline bool EndsWith(const std::string& text, const std::string& ending)
    {
        // The size test comes first because the unsigned subtraction would wrap for a text shorter
        // than the ending. An empty ending matches every text.
        return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
    }

    class LuauTest : public ::testing::Test
    {
    protected:
        void SetUp() override { Make(); }

        // A failed ASSERT returns from here at once, so a null backend or context is never used
        // below; called from SetUp, it also keeps the test body from running.
        void Make()
        {
            backend = script::CreateLuauBackend(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            Bind();
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
        }
        // Types added before the context is made.
        virtual void Bind() {}

        script::LuauContext& Luau() { return static_cast<script::LuauContext&>(*context); }
        script::LuauScriptManager& Manager() { return static_cast<script::LuauScriptManager&>(*backend); }

        void Load(const char* source, const char* name = "Test")
        {
            // The ASSERT leaves only Load: the calling test goes on after a failure unless it
            // checks for one itself.
            ASSERT_EQ(context->LoadSource(source, name, {}), core::ErrorCode::Ok) << sink.Messages();
        }

        template <class... Args>
        core::Result<core::Variant> Call(const char* name, Args... args)
        {
            // The span passed below points into this vector, which therefore has to live until the
            // call returns. Without arguments both are empty.
            std::vector<core::Variant> values{core::Variant(args)...};
            return context->CallFunction(name, core::Span<core::Variant>(values.data(), values.size()));
        }

        f64 Number(const char* name) { return context->GetGlobal(name).Get<f64>(); }

        void SetBudget(f64 seconds)
        {
            // Starts from the limits in force, so that only the budget changes.
            script::ScriptLimits limits = backend->Limits();
            limits.budgetSeconds = seconds;
            backend->SetLimits(limits);
        }

        void TearDown() override
        {
            // Members are destroyed in reverse order, the sink first, so the context, which was
            // given the sink's address, is let go here while the sink still exists.
            context = core::Ref<script::ScriptContext>();
            backend = core::Ref<script::ScriptBackend>();
        }

        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        RecordingSink sink;
    };
} // namespace luautest
