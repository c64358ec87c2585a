#include "Runtime/CurrentContext.h"

#include "Core/Runtime/RuntimeObject.h"

namespace runtime
{
    namespace
    {
        // The run whose script call this thread is executing.
        thread_local const RunContext* t_current = nullptr;
    } // namespace

    void* CurrentContext::Get(u64 typeId)
    {
        if (t_current == nullptr || t_current->game == nullptr)
            return nullptr;
        return t_current->game->FindAttachment(typeId);
    }

    const RunContext* CurrentContext::Current()
    {
        return t_current;
    }

    CurrentContextScope::CurrentContextScope(const RunContext* context) : m_previous(t_current)
    {
        t_current = context;
    }

    CurrentContextScope::~CurrentContextScope()
    {
        t_current = m_previous;
    }
} // namespace runtime
