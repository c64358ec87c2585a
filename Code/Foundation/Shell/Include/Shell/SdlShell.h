#pragma once
// Creation of the process's shell over the platform's windowing layer.

#include "Core/Memory/Allocator.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    class Shell;

    // Makes the shell and its main window from desc. Null only when the allocation fails; a shell
    // whose start failed exists without a main window and answers IsRunning false.
    core::UniquePtr<Shell> CreateShell(core::Allocator& allocator, const ShellDesc& desc);
} // namespace shell
