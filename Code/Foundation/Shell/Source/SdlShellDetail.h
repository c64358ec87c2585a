#pragma once
// Pure decisions of the SDL adapter, kept apart so they can be checked without a platform.

#include "Core/Base.h"

namespace shell::detail
{
    // True for the platform's touch devices that are touchpads (indirect absolute or relative):
    // their fingers are not screen touches.
    bool IsIndirectTouchDevice(i32 platformDeviceType);
    // The platform's system cursor for a CursorShape (0-19); -1 for other values.
    i32 SystemCursorForShape(i32 shape);
} // namespace shell::detail
