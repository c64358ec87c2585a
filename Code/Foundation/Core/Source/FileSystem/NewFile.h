#pragma once
// A platform call the file writers need beyond the platform layer's OpenFile.

#include "Core/Platform/Platform.h"

namespace platform
{
    // Creates a file that did not exist, for writing: fails (-1) when anything, including a
    // symbolic link, already has that name, and never follows a link.
    FileHandle CreateNewFile(const char* path);
} // namespace platform
