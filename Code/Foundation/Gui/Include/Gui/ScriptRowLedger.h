#pragma once
// The rows that the script-made models of one GUI hold together.

#include "Core/RefCounted.h"
#include "Core/Base.h"

namespace gui
{
    // Shared by a GUI and the models its scripts made; each model adds the rows it holds and takes
    // them back when it goes.
    class ScriptRowLedger final : public core::RefCounted
    {
    public:
        u64 rows = 0;
    };
} // namespace gui
