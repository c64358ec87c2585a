#pragma once
// The game kit's element types ("Prompt", "Screen" and "Screens") and their registration.

#include "GameGui/GameKit/BindingNames.h"
#include "GameGui/GameKit/Prompt.h"
#include "GameGui/GameKit/Screens.h"

namespace gamegui
{
    // Registers ScreenStack (markup "Screens"), Screen and Prompt with the GUI's element registry,
    // in that order, once per process; later calls return at once.
    void RegisterGameKitElements();
} // namespace gamegui
