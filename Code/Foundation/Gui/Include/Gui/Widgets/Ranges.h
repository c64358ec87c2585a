#pragma once
// The range widgets: sliders, progress bars and scroll bars. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A value picked along a track.
    class Slider : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(Slider, "rtti::gui")
        Slider();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }
    };

    // A bar showing progress.
    class ProgressBar : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(ProgressBar, "rtti::gui")
        ProgressBar();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }
    };

    // A scroll bar.
    class ScrollBar : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(ScrollBar, "rtti::gui")
        ScrollBar();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }
    };
} // namespace gui
