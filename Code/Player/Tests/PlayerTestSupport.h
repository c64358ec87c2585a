#pragma once
// Test stand-ins for the player library: a log sink that keeps console lines, an application and
// a subsystem that journal every call, and a syntax check for JSON text.

#include "Core/Log.h"
#include "Core/Runtime/Subsystem.h"
#include "Player/App.h"
#include "Player/Engine.h"

#include <chrono>
#include <string>
#include <vector>

namespace playertest
{
    using Journal = std::vector<std::string>;

    // Keeps every record as its console line (without the line feed) while it is installed.
    class LogRecorder final : public core::LogSink
    {
    public:
        LogRecorder() { core::Logger::Get().AddSink(this); }
        ~LogRecorder() override { core::Logger::Get().RemoveSink(this); }
        LogRecorder(const LogRecorder&) = delete;
        LogRecorder& operator=(const LogRecorder&) = delete;

        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            core::WideString line;
            core::FormatLogLine(line, level, category, message);
            std::string text(line.CStr(), line.Size());
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            lines.push_back(text);
        }
        bool Saw(const std::string& line) const
        {
            for (const std::string& entry : lines)
            {
                if (entry == line)
                    return true;
            }
            return false;
        }
        // True when some line contains the text.
        bool SawPart(const std::string& part) const
        {
            for (const std::string& entry : lines)
            {
                if (entry.find(part) != std::string::npos)
                    return true;
            }
            return false;
        }

        // True when the lines were written one right after another, in this order.
        bool SawInTurn(const std::vector<std::string>& run) const
        {
            for (usize start = 0; start + run.size() <= lines.size(); ++start)
            {
                usize matched = 0;
                while (matched < run.size() && lines[start + matched] == run[matched])
                    ++matched;
                if (matched == run.size())
                    return true;
            }
            return false;
        }

        std::vector<std::string> lines;
    };

    inline std::string Number(f32 value)
    {
        return std::to_string(value);
    }

    // Journals every engine call with its arguments; `exitFromInitialize` >= 0 requests that exit.
    class RecordingApp : public player::IApp
    {
    public:
        explicit RecordingApp(Journal& journal, player::AppTiming timing = {}) : journal(journal), timing(timing) {}

        player::AppTiming GetTiming() override
        {
            journal.push_back("app timing");
            return timing;
        }
        player::RenderWindowDesc GetSwapChainDesc() override
        {
            journal.push_back("app swapchain");
            return {};
        }
        void Initialize(player::Engine& engine) override
        {
            journal.push_back("app initialize");
            if (exitFromInitialize >= 0)
                engine.RequestExit(exitFromInitialize);
        }
        void LoadProject(player::Engine&) override { journal.push_back("app load"); }
        void Start(player::Engine&) override { journal.push_back("app start"); }
        void Update(player::Engine&, f32 dt) override { journal.push_back("app update " + Number(dt)); }
        void FixedUpdate(player::Engine&, f32 step) override { journal.push_back("app fixed " + Number(step)); }
        void OnSuspend() override { journal.push_back("app suspend"); }
        void OnResume() override { journal.push_back("app resume"); }
        void OnShutdown(player::Engine&) override { journal.push_back("app onshutdown"); }
        void Shutdown(player::Engine&) override { journal.push_back("app shutdown"); }

        Journal& journal;
        player::AppTiming timing;
        i32 exitFromInitialize = -1;
    };

    // Journals the calls of the registry.
    class RecordingSubsystem : public core::Subsystem
    {
    public:
        explicit RecordingSubsystem(Journal& journal) : journal(journal) {}

        void PreUpdate(f32 dt) override { journal.push_back("sub pre " + Number(dt)); }
        void Update(f32 dt) override { journal.push_back("sub update " + Number(dt)); }
        void PostUpdate(f32 dt) override { journal.push_back("sub post " + Number(dt)); }
        void EndFrame() override { journal.push_back("sub endframe"); }
        void Pause() override { journal.push_back("sub pause"); }
        void Resume() override { journal.push_back("sub resume"); }
        void Init() override { journal.push_back("sub init"); }
        void Start() override { journal.push_back("sub start"); }
        void Stop() override { journal.push_back("sub stop"); }
        void Deinit() override { journal.push_back("sub deinit"); }

        Journal& journal;
    };

    // The scope names of the profiler's latest frame in closing order; empty when there is no frame.
    std::vector<std::string> LatestFrameScopeNames();

    // True when the whole text is one well-formed JSON value.
    bool IsWellFormedJson(const std::string& text);

    // How long a test lets a start-up run before it gives up: the game script compiles on a thread
    // of its own, waiting on its checker, as long as the host makes it take.
    class StartupClock
    {
    public:
        bool Running() const { return std::chrono::steady_clock::now() - m_began < std::chrono::minutes(2); }

    private:
        std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
    };

    // The text as one word for sh.
    std::string ShellQuote(const std::string& text);
    // The player built beside the tests, linked (else copied) into the folder `bin` (made), with a
    // stand-in `angelscript-check` beside it, the sh script that begins "#!/bin/sh", then a line
    // appending its process id to `pids`, then `body`: the player finds it beside itself. The
    // copy's path.
    std::string PlayerBesideChecker(const std::string& bin, const std::string& pids, const std::string& body);
    // A shell script that starts `command` (one simple command writing its output to the files) in
    // the background, waits until the files hold every one of the lines (parts of lines), then
    // `after` seconds more, and quits it as a user does (SIGTERM), its exit code written to
    // `codeFile`. What a run needs to see is a line: its loading time varies with the host. A run
    // that ends first keeps its own code; one that never shows the lines is quit after two minutes.
    std::string QuitOnceSeen(const std::string& command, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& lines, double after, const std::string& codeFile);
} // namespace playertest
