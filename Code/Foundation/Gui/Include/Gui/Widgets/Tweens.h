#pragma once
// Actions and tweens: the base of everything an action runner ticks, property tweens and their
// groups. Skeletons: their reflected records; the running is filled in by the animation code.

#include "Core/Reflection/Reflection.h"
#include "Gui/Actions.h"

namespace gui
{
    // Until the animation code runs them, tweens end at once.
    class Tween : public Action
    {
        CORE_REFLECTED_OBJECT(Tween, "rtti::gui")
        void Start() override {}
        void Finish() override {}
        void Update(i64) override {}
        bool IsDone() override { return true; }
        f32 Progress() override { return 1.0f; }
        i64 Duration() override { return 0; }
    };

    // Tweens run together or one after the other.
    class TweenGroup : public Action
    {
        CORE_REFLECTED_OBJECT(TweenGroup, "rtti::gui")
        void Start() override {}
        void Finish() override {}
        void Update(i64) override {}
        bool IsDone() override { return true; }
        f32 Progress() override { return 1.0f; }
        i64 Duration() override { return 0; }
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
