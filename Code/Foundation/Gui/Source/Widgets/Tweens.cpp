#include "Gui/Widgets/Tweens.h"

#include "Gui/Widgets/Models.h"
#include "GuiTypeRecord.h"

namespace gui
{
    void Tween::DescribeType(core::TypeBuilder<Tween>& type) { type.Base<Action>(); }
    void TweenGroup::DescribeType(core::TypeBuilder<TweenGroup>& type) { type.Base<Action>(); }
    void TweenParallel::DescribeType(core::TypeBuilder<TweenParallel>& type) { type.Base<TweenGroup>(); }
    void TweenSequence::DescribeType(core::TypeBuilder<TweenSequence>& type) { type.Base<TweenGroup>(); }
    void ListModel::DescribeType(core::TypeBuilder<ListModel>& type) { type.Base<core::Object>(); }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(Action, Object)
} // namespace core
