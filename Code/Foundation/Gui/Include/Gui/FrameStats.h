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
        // Widgets the style pass ran the cascade for (one that took its kept list is not counted).
        u32 restyled = 0;
        f64 layoutMs = 0.0;
        u32 laidOut = 0;
        f64 drawMs = 0.0;
        u32 drawn = 0;
        u32 culled = 0;
        u32 vertices = 0;
        u32 commands = 0;
        u64 frame = 0;

        // Whether any of the six reasons is set: the root asks for another frame exactly then.
        bool AnyReason() const
        {
            return reasonRedraw || reasonLayout || reasonPending || reasonHeldDirection || reasonAnimation || reasonOverlay;
        }
        // The one-line text: the three passes in whole microseconds with their counts, then
        // "; asked by:" and the reasons set (" nothing" when none).
        void Format(core::WideString& out) const;
    };
} // namespace gui
