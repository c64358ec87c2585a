#pragma once
// The list-model interface behind the item views. Skeleton: its reflected record; the model
// operations are filled in by the model code.

#include "Core/Reflection/Reflection.h"

namespace gui
{
    // A list of rows that item views show.
    class ListModel : public core::Object
    {
        CORE_REFLECTED_OBJECT(ListModel, "rtti::gui")
    };
} // namespace gui
