#include "Runtime/RunScriptContext.h"

namespace runtime
{
    RunScriptContext::RunScriptContext(core::Allocator* allocator) : m_allocator(allocator), m_lastError(allocator) {}

    void RunScriptContext::SetLastError(core::StringView text)
    {
        m_lastError = core::WideString(text, m_allocator);
    }

    core::WideString RunScriptContext::TakeLastError()
    {
        core::WideString taken = std::move(m_lastError);
        m_lastError = core::WideString(m_allocator);
        return taken;
    }

    void RunScriptContext::Tick(f32 dt)
    {
        m_deltaTime = dt;
        m_time += dt;
    }

    void RunScriptContext::Teardown()
    {
        m_gameScriptActive = false;
        m_lastError = core::WideString(m_allocator);
    }
} // namespace runtime
