#pragma once
// Makes a Game's run context current for a scope, as a backend does around a script call: the
// recording backend (language "fake") gives the run its context.

#include "FakeScriptBackend.h"

#include "Runtime/Game.h"

namespace runtimetest
{
    class RunScope
    {
    public:
        explicit RunScope(runtime::Game& game) : context(Make(game, journal)), m_scope(context) {}

        scripttest::ScriptJournal journal;
        script::ScriptContext* context;

    private:
        static script::ScriptContext* Make(runtime::Game& game, scripttest::ScriptJournal& journal)
        {
            scripttest::RegisterFakeBackend(journal, "fake", {"fake"});
            return game.ScriptContext().EnsureBackend("fake");
        }

        core::ScopedCurrentContext m_scope;
    };
} // namespace runtimetest
