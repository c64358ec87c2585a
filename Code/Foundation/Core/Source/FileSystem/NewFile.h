#pragma once
// Platform calls the file writers need beyond the platform layer's OpenFile.

#include "Core/Platform/Platform.h"

namespace platform
{
    // Creates a file that did not exist, for writing: fails (-1) when anything, including a
    // symbolic link, already has that name, and never follows a link. When given, nameTaken tells
    // whether the failure was that the name is in use (so another name may succeed).
    FileHandle CreateNewFile(const char* path, bool* nameTaken = nullptr);
    // Gives the open file the permission bits of the file at target, when one exists there;
    // false when the target exists but its bits could not be copied.
    bool CopyPermissions(const char* target, FileHandle file);
} // namespace platform
