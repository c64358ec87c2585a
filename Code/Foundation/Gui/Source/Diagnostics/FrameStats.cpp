// The one-line text of a root's frame statistics.

#include "Gui/FrameStats.h"

#include "Core/Text/Format.h"

namespace gui
{
    namespace
    {
        // Whole microseconds, rounded half up; negative or NaN durations read 0.
        u64 Microseconds(f64 ms)
        {
            // The added 0.5 makes the later truncating cast round: 0.0014 ms becomes 1.9 and reads
            // 1, 0.0016 ms becomes 2.1 and reads 2.
            const f64 us = ms * 1000.0 + 0.5;
            // NaN fails both comparisons, so it lands on 0. The upper bound sits just under 2^64,
            // because casting a double that does not fit u64 is undefined; such huge values read 0
            // too.
            return us >= 1.0 && us < 1.8e19 ? static_cast<u64>(us) : 0;
        }
    } // namespace

    void FrameStats::Format(core::WideString& out) const
    {
        core::FormatBuffer text;
        text.AppendFormat("style {} us ({} restyled), layout {} us ({} laid out), draw {} us ({} drawn, {} culled, "
                          "{} vertices, {} commands)",
                          Microseconds(styleMs), restyled, Microseconds(layoutMs), laidOut, Microseconds(drawMs), drawn,
                          culled, vertices, commands);
        text.Append("; asked by:");
        // The reasons are not exclusive: each set flag adds its own word, so a frame may end in
        // "asked by: redraw layout".
        if (!AnyReason())
            text.Append(" nothing");
        if (reasonRedraw)
            text.Append(" redraw");
        if (reasonLayout)
            text.Append(" layout");
        if (reasonPending)
            text.Append(" pending");
        if (reasonHeldDirection)
            text.Append(" held-direction");
        if (reasonAnimation)
        {
            text.Append(" animation (");
            text.Append(animationName.CStr(), animationName.Size());
            text.Append(")");
        }
        if (reasonOverlay)
            text.Append(" overlay");
        out = core::WideString(text.View());
    }
} // namespace gui
