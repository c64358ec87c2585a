#pragma once
// What the scripts of one GUI made and still hold together: the rows of their models and their
// tween actions.

#include "Core/RefCounted.h"
#include "Core/Base.h"

namespace gui
{
    // Shared by a GUI and the models and actions its scripts made; each model adds the rows it
    // holds and each action itself, and takes them back when it goes.
    class ScriptRowLedger final : public core::RefCounted
    {
    public:
        u64 rows = 0;
        u64 actions = 0;
    };
} // namespace gui
