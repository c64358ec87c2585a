#pragma once
// The calling thread's current run: set while a script call of a run executes, it resolves type
// ids to the attachments of that run's Game.

#include "Core/Base.h"
#include "Core/RTTI/TypeInfoImpl.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace runtime
{
    // The run a script call belongs to (the Game is not owned).
    struct RunContext
    {
        core::RuntimeObject* game = nullptr;
    };

    class CurrentContext
    {
    public:
        // The object attached under the type id to the current run's Game; null when the thread
        // has no current run or nothing is attached there.
        static void* Get(u64 typeId);
        template <class T>
        static T* Get()
        {
            return static_cast<T*>(Get(core::TypeInfoOf<T>()->id));
        }
        // The thread's current run record, or null.
        static const RunContext* Current();
    };

    // Makes a run current on this thread for the scope's life, restoring the previous one after.
    class CurrentContextScope
    {
    public:
        explicit CurrentContextScope(const RunContext* context);
        ~CurrentContextScope();
        CurrentContextScope(const CurrentContextScope&) = delete;
        CurrentContextScope& operator=(const CurrentContextScope&) = delete;

    private:
        const RunContext* m_previous;
    };
} // namespace runtime
