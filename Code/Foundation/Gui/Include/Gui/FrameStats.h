#pragma once
// Per-frame statistics of one GUI root.

#include "Core/Text/String.h"

namespace gui
{
    // Why a frame was asked for and what the style, layout and draw passes cost.
    struct FrameStats
    {
        bool reasonRedraw = false, reasonLayout = false, reasonPending = false, reasonHeldDirection = false,
             reasonAnimation = false, reasonOverlay = false;
        core::WideString animationName;
        f64 styleMs = 0.0;
        u32 restyled = 0;
        f64 layoutMs = 0.0;
        u32 laidOut = 0;
        f64 drawMs = 0.0;
        u32 drawn = 0;
        u32 culled = 0;
        u32 vertices = 0;
        u32 commands = 0;
        u64 frame = 0;
    };
} // namespace gui
