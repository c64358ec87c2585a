#include "Gui/Widgets/Tweens.h"

#include "GuiTypeRecord.h"

namespace gui
{
    void Tween::DescribeType(core::TypeBuilder<Tween>& type) { type.Base<Action>(); }
    void TweenGroup::DescribeType(core::TypeBuilder<TweenGroup>& type) { type.Base<Action>(); }
    void TweenParallel::DescribeType(core::TypeBuilder<TweenParallel>& type) { type.Base<TweenGroup>(); }
    void TweenSequence::DescribeType(core::TypeBuilder<TweenSequence>& type) { type.Base<TweenGroup>(); }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(Action, Object)
} // namespace core
