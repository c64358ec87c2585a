#pragma once
// Timing functions: the parsed form of a CSS timing-function text, as tweens, transitions and
// keyframe animations carry it, with its reader and its writer.

#include "Core/Base.h"
#include "Core/Text/String.h"

#include <optional>

namespace gui
{
    // Kinds of a timing function; the value is the stored kind byte.
    enum class EasingKind : u8
    {
        Linear = 0,
        CubicBezier = 1,
        Steps = 2,
        Named = 3,
    };

    // Where the jumps of a steps() function fall.
    enum class StepJump : u8
    {
        JumpStart = 0,
        JumpEnd = 1,
        JumpNone = 2,
        JumpBoth = 3,
    };

    // Families of the named easings ("ease-out-bounce" and so on).
    enum class EasingFamily : u8
    {
        Sine = 0,
        Quad = 1,
        Cubic = 2,
        Quart = 3,
        Quint = 4,
        Expo = 5,
        Circ = 6,
        Back = 7,
        Elastic = 8,
        Bounce = 9,
    };

    enum class EasingMode : u8
    {
        In = 0,
        Out = 1,
        InOut = 2,
    };

    // A parsed timing function. Fields its kind does not use keep their defaults.
    struct EasingSpec
    {
        // An EasingKind code.
        u8 kind = 0;
        // The inner control points of a cubic Bezier from (0, 0) to (1, 1).
        f32 x1 = 0.0f;
        f32 y1 = 0.0f;
        f32 x2 = 1.0f;
        f32 y2 = 1.0f;
        i32 steps = 1;
        // A StepJump code.
        u8 jump = 1;
        // An EasingFamily code.
        u8 family = 1;
        // An EasingMode code.
        u8 mode = 1;
        u8 reserved = 0;

        static EasingSpec Bezier(f32 ax1, f32 ay1, f32 ax2, f32 ay2)
        {
            EasingSpec spec;
            spec.kind = static_cast<u8>(EasingKind::CubicBezier);
            spec.x1 = ax1;
            spec.y1 = ay1;
            spec.x2 = ax2;
            spec.y2 = ay2;
            return spec;
        }
        // The "ease" curve, what callers use when a text does not parse.
        static EasingSpec Ease() { return Bezier(0.25f, 0.1f, 0.25f, 1.0f); }

        friend bool operator==(const EasingSpec& a, const EasingSpec& b)
        {
            return a.kind == b.kind && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 &&
                   a.steps == b.steps && a.jump == b.jump && a.family == b.family && a.mode == b.mode;
        }
    };

    // A timing-function text: linear, ease, ease-in, ease-out, ease-in-out, step-start, step-end,
    // cubic-bezier(x1, y1, x2, y2) with x1 and x2 in [0, 1], steps(n[, position]) and the named
    // easings "ease-in-", "ease-out-" or "ease-in-out-" followed by a family name. Empty otherwise.
    std::optional<EasingSpec> ParseTimingFunction(core::StringView text);
    // The text form of a spec: keywords come back in their record form ("ease" as
    // cubic-bezier(0.25, 0.1, 0.25, 1), step-end as steps(1, jump-end)).
    core::WideString TimingFunctionToText(const EasingSpec& spec);

    namespace Easing
    {
        // The eased value of progress t (clamped to 0..1 first); kinds outside the list are linear.
        f32 Evaluate(const EasingSpec& spec, f32 t);
        // The curve parameter u whose x coordinate is x: up to 8 Newton rounds, then up to 32
        // rounds of bisection from scratch.
        f32 SolveBezierX(const EasingSpec& spec, f32 x);
    } // namespace Easing
} // namespace gui
