/*
 * Holds what the script languages of one run share: the clock, the last error text, the debugger's
 * halt state and one lazily created context per backend. Backends are added first, then
 * BackendForFile picks one by file extension. Teardown drops the contexts but keeps the backends,
 * so a later lookup creates a fresh context.
 */
#include "Runtime/RunScriptContext.h"

#include "Core/Log.h"
#include "Runtime/ScriptHost.h"

namespace runtime
{
    RunScriptContext::RunScriptContext(core::Allocator* allocator)
        : m_allocator(allocator), m_languages(allocator), m_lastError(allocator)
    {
    }

    void RunScriptContext::SetLastError(core::StringView text)
    {
        m_lastError = core::WideString(text, m_allocator);
    }

    core::WideString RunScriptContext::TakeLastError()
    {
        core::WideString taken = std::move(m_lastError);
        // Assigned anew so the error is surely empty after the move and still uses this allocator.
        m_lastError = core::WideString(m_allocator);
        return taken;
    }

    void RunScriptContext::NotifyDebugger(u8 kind)
    {
        // Kind 0 resumes, 1 and 2 halt, and other kinds leave the state alone. The state changes
        // before the forward call, so the receiver already sees the new one.
        if (kind == 0)
            m_halted = false;
        else if (kind == 1 || kind == 2)
            m_halted = true;
        if (m_forward)
            m_forward(kind);
    }

    void RunScriptContext::AddBackend(ScriptBackend* backend)
    {
        if (backend != nullptr)
            m_languages.PushBack(Language{backend, core::Ref<ScriptContext>()});
    }

    // For "a/b.fake" the backward scan stops at dot = 4 and the extension is "fake". For
    // "v1.2/main" it stops at the slash, so the path has no extension and a sole backend is taken.
    core::Ref<ScriptContext> RunScriptContext::BackendForFile(core::StringView path)
    {
        Language* chosen = nullptr;
        usize dot = path.Size();
        while (dot > 0 && path[dot - 1] != '.' && path[dot - 1] != '/')
            --dot;
        if (dot > 0 && path[dot - 1] == '.')
        {
            core::StringView extension = path.SubStr(dot, path.Size() - dot);
            for (Language& language : m_languages)
            {
                if (language.backend->Extension() == extension)
                {
                    chosen = &language;
                    break;
                }
            }
        }
        else if (m_languages.Size() == 1)
            chosen = &m_languages[0];
        if (chosen == nullptr)
        {
            core::Log(core::LogLevel::Error, "Script", "no script backend matches '{}'", path);
            return core::Ref<ScriptContext>();
        }
        if (!chosen->context)
            chosen->context = chosen->backend->CreateContext(*this);
        return chosen->context;
    }

    void RunScriptContext::Tick(f32 dt)
    {
        m_deltaTime = dt;
        m_time += dt;
    }

    void RunScriptContext::Teardown()
    {
        for (Language& language : m_languages)
            language.context.Reset();
        m_keptByHost = false;
        m_lastError = core::WideString(m_allocator);
    }
} // namespace runtime
