/*
 * Returns the build stamp fixed at compile time, or "unknown" without one.
 */
#include "Player/BuildInfo.h"

#ifndef PLAYER_BUILD_STAMP
#define PLAYER_BUILD_STAMP "unknown"
#endif

namespace player
{
    const char* BuildStamp()
    {
        return PLAYER_BUILD_STAMP;
    }
} // namespace player
