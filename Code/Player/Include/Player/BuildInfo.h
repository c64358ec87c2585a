#pragma once
// What the build compiled into the program.

namespace player
{
    // The build stamp (a revision and a date, as the build system supplies them).
    const char* BuildStamp();
} // namespace player
