/*
 * Resolves a type id to a service of the calling run, by asking the current context, whose
 * resolver searches the attachments of its game.
 */
#include "Runtime/CurrentContext.h"

#include "Core/Runtime/RuntimeObject.h"

namespace runtime
{
    RunContext::RunContext()
    {
        SetServiceResolver([this](u64 typeId) -> void* { return game != nullptr ? game->FindAttachment(typeId) : nullptr; });
    }

    void* CurrentContext::Get(u64 typeId)
    {
        core::ServiceContext* context = *core::CurrentContextSlot();
        return context != nullptr ? context->ResolveService(typeId) : nullptr;
    }
} // namespace runtime
