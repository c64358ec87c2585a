#pragma once
// Transitions and keyframe animations as a restyle starts them: the specs read from the longhand
// texts, the comparison of a widget's previous and new declarations that starts one transition per
// changed, appearing or disappearing property, and the widget's style animation made on demand.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/Animation/StyleAnimation.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleDeclarations.h"

namespace gui
{
    class UIWidget;

    // The property list drives; the other lists are read at the item's index modulo their length.
    core::Array<TransitionSpec> BuildTransitionSpecs(core::StringView properties, core::StringView durations,
                                                     core::StringView timings, core::StringView delays);
    // The name list drives as above; "none" items give no spec.
    core::Array<AnimationSpec> BuildAnimationSpecs(core::StringView names, core::StringView durations,
                                                   core::StringView timings, core::StringView delays,
                                                   core::StringView iterations, core::StringView directions,
                                                   core::StringView fills, core::StringView playStates);

    // What one restyle hands to the transition start.
    struct TransitionContext
    {
        core::Ref<StyleAnimation>* animation = nullptr;
        UIWidget* widget = nullptr;
        const StyleDeclarationList* list = nullptr;
        StyleApplyContext apply;
        bool* created = nullptr;
    };

    // The widget's style animation, made (with the new list as its base) when the widget has an
    // action runner; whether the slot holds one.
    bool EnsureStyleAnimation(TransitionContext& context);
    void StartTransitions(core::Span<const TransitionSpec> specs, const StyleDeclarationList& previous,
                          const StyleDeclarationList& next, TransitionContext& context);
} // namespace gui
