#include "Gui/Widgets/Containers.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    Panel::Panel()
    {
        SetTag("panel");
    }

    void Panel::DescribeType(core::TypeBuilder<Panel>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Panel>());
    }

    ScrollView::ScrollView()
    {
        SetTag("scrollview");
    }

    void ScrollView::DescribeType(core::TypeBuilder<ScrollView>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("scrollview"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ScrollView>());
    }

    Image::Image()
    {
        SetTag("image");
    }

    void Image::DescribeType(core::TypeBuilder<Image>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("image"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Image>());
    }

    Separator::Separator()
    {
        SetTag("separator");
    }

    void Separator::DescribeType(core::TypeBuilder<Separator>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("separator"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Separator>());
    }

    Spacer::Spacer()
    {
        SetTag("spacer");
    }

    void Spacer::DescribeType(core::TypeBuilder<Spacer>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Spacer>());
    }

    Expander::Expander()
    {
        SetTag("expander");
    }

    void Expander::DescribeType(core::TypeBuilder<Expander>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("group"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Expander>());
    }

    Splitter::Splitter()
    {
        SetTag("splitter");
    }

    void Splitter::DescribeType(core::TypeBuilder<Splitter>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Splitter>());
    }

    void SplitterHandle::DescribeType(core::TypeBuilder<SplitterHandle>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("separator"));
        AddOfMethod(type);
    }
} // namespace gui
