#pragma once
// Shorthand expansion: every declaration other than a custom property becomes the longhand texts
// of kStyleProperties before it is parsed. The animation and transition shorthands are read into
// their specs and written back as complete sets of longhand texts.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/Animation/Easing.h"

#include <optional>

namespace gui
{
    // One longhand of an expanded declaration; both texts are copies.
    struct ExpandedDeclaration
    {
        core::WideString name;
        core::WideString value;
    };

    // One transition as its longhands or the shorthand give it.
    struct TransitionSpec
    {
        core::WideString property{core::StringView("all")};
        f32 duration = 0.0f;
        f32 delay = 0.0f;
        EasingSpec timing = EasingSpec::Ease();
    };

    // One keyframe animation as its longhands or the shorthand give it.
    struct AnimationSpec
    {
        core::WideString name;
        f32 duration = 0.0f;
        f32 delay = 0.0f;
        EasingSpec timing = EasingSpec::Ease();
        // Negative: infinite.
        f32 iterationCount = 1.0f;
        // 0 normal, 1 reverse, 2 alternate, 3 alternate-reverse.
        u8 direction = 0;
        // 0 none, 1 forwards, 2 backwards, 3 both.
        u8 fillMode = 0;
        // 0 running, 1 paused.
        u8 playState = 0;
    };

    // Appends the longhands of a shorthand declaration, or the declaration itself (value trimmed)
    // for any other name. False, with nothing appended, when a shorthand's value breaks its grammar.
    bool ExpandShorthand(core::StringView name, core::StringView value, core::Array<ExpandedDeclaration>& out);
    // The CSS box rule over 1 to 4 tokens (top, right, bottom, left); false for 0 or more than 4.
    bool SplitFourSides(core::StringView value, core::StringView (&sides)[4]);
    // prefix + side + suffix for the four sides, with SplitFourSides' values.
    bool ExpandSides(core::StringView value, core::StringView prefix, core::StringView suffix,
                     core::Array<ExpandedDeclaration>& out);
    // Width, style and colour of a border shorthand in any order, each at most once; the parts not
    // written stay "3px", "none" and "#000000".
    bool ParseBorderShorthand(core::StringView value, core::WideString& width, core::WideString& style,
                              core::WideString& colour);

    // The items of an animation list; items without a name are dropped. "none" is empty.
    core::Array<AnimationSpec> ParseAnimationList(core::StringView value);
    // The items of a transition list. "none" is empty.
    core::Array<TransitionSpec> ParseTransitionList(core::StringView value);
    // Appends the eight animation longhands and their texts.
    void ExpandAnimationShorthand(core::StringView value, core::Array<core::WideString>& names,
                                  core::Array<core::WideString>& values);
    // Appends the four transition longhands and their texts.
    void ExpandTransitionShorthand(core::StringView value, core::Array<core::WideString>& names,
                                   core::Array<core::WideString>& values);
} // namespace gui
