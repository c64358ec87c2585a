#pragma once
// Actions and tweens: the base of everything an action runner ticks, property tweens and their
// groups. Skeletons: their reflected records; the running is filled in by the animation code.

#include "Core/Reflection/Reflection.h"

namespace gui
{
    // Something an action runner ticks until it finishes.
    class Action : public core::Object
    {
    public:
        const core::TypeInfo* GetType() const override;
    };

    // A property animated from one value to another.
    class Tween : public Action
    {
        CORE_REFLECTED_OBJECT(Tween, "rtti::gui")
    };

    // Tweens run together or one after the other.
    class TweenGroup : public Action
    {
        CORE_REFLECTED_OBJECT(TweenGroup, "rtti::gui")
    };

    // Runs its tweens at the same time.
    class TweenParallel : public TweenGroup
    {
        CORE_REFLECTED_OBJECT(TweenParallel, "rtti::gui")
    };

    // Runs its tweens one after the other.
    class TweenSequence : public TweenGroup
    {
        CORE_REFLECTED_OBJECT(TweenSequence, "rtti::gui")
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::Action>();
} // namespace core
