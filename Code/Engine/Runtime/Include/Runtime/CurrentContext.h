#pragma once
// The calling thread's current context seen from the runtime: while a script call of a run
// executes, the core's per-thread slot holds that run's `RunContext`, which resolves type ids to
// the attachments of the run's Game. Any other context in the slot answers through its own resolver.

#include "Core/Runtime/ServiceContext.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace runtime
{
    // The context a run's script calls make current: it resolves a type id to the object its Game
    // attached under that id. The Game is not owned; null resolves nothing.
    class RunContext final : public core::ServiceContext
    {
    public:
        RunContext();
        RunContext(const RunContext&) = delete;
        RunContext& operator=(const RunContext&) = delete;

        core::RuntimeObject* game = nullptr;
    };

    class CurrentContext
    {
    public:
        // The object the thread's current context resolves under the type id; null when the thread
        // has no current context or nothing answers.
        static void* Get(u64 typeId);
        template <class T>
        static T* Get()
        {
            return static_cast<T*>(Get(core::TypeInfoOf<T>()->id));
        }
    };
} // namespace runtime
