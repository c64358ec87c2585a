#pragma once
// The reflected tables of the GUI value records, described by the module's type registration.

#include "Core/Reflection/Reflection.h"
#include "Gui/GuiRecords.h"

namespace gui
{
    // GuiEvent's 25 fields (id after index) and its constructor without parameters.
    void DescribeGuiEvent(core::TypeBuilder<GuiEventRecord>& type);
    // ToastRequest's 9 fields, addAction and its constructor without parameters.
    void DescribeToastRequest(core::TypeBuilder<ToastRequest>& type);
} // namespace gui
