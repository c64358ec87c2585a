#include "Core/Runtime/ServiceContext.h"

namespace core
{
    ServiceContext** CurrentContextSlot()
    {
        // One slot per thread: a script call on another thread sees its own, null, slot.
        static thread_local ServiceContext* slot = nullptr;
        return &slot;
    }
} // namespace core
