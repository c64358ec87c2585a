#include "Gui/Widgets/Ranges.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    Slider::Slider()
    {
        SetTag("slider");
    }

    void Slider::DescribeType(core::TypeBuilder<Slider>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("slider"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Slider>());
    }

    ProgressBar::ProgressBar()
    {
        SetTag("progressbar");
    }

    void ProgressBar::DescribeType(core::TypeBuilder<ProgressBar>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("progress"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ProgressBar>());
    }

    ScrollBar::ScrollBar()
    {
        SetTag("scrollbar");
    }

    void ScrollBar::DescribeType(core::TypeBuilder<ScrollBar>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("scrollbar"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ScrollBar>());
    }
} // namespace gui
