/*
 * Turns CSS-style timing text into an EasingSpec, turns a spec back into text, and evaluates a
 * spec at a progress value. ParseTimingFunction fills in the kind and only the fields that kind
 * needs. TimingFunctionToText and Easing::Evaluate later switch on that kind. Named curves travel
 * as a family and a mode number, so the name tables, the parser and the case numbers in Named have
 * to agree on one order. No state outlives a call; each result depends on the arguments alone.
 */
#include "Gui/Animation/Easing.h"

#include "Gui/Style/StyleValues.h"
#include "GuiValues/ValueParsers.h"
#include "Style/StyleText.h"

#include <cmath>

namespace gui
{
    using namespace styletext;

    namespace
    {
        // The position in this table is the family number kept in the spec, and Named picks its
        // formula from it. Moving an entry changes which curve a name plays unless the cases move
        // with it.
        constexpr const char* kFamilyNames[] = {"sine", "quad", "cubic", "quart",   "quint",
                                                "expo", "circ", "back",  "elastic", "bounce"};
        // Indexed by mode: 0 in, 1 out, 2 in-out. Named relies on the same order within each group
        // of three cases.
        constexpr const char* kModePrefixes[] = {"ease-in-", "ease-out-", "ease-in-out-"};
        // Indexed by the numeric value of StepJump, so the order here must match the enumerators.
        constexpr const char* kJumpNames[] = {"jump-start", "jump-end", "jump-none", "jump-both"};

        EasingSpec Steps(i32 count, StepJump jump)
        {
            EasingSpec spec;
            spec.kind = static_cast<u8>(EasingKind::Steps);
            spec.steps = count;
            spec.jump = static_cast<u8>(jump);
            return spec;
        }
    } // namespace

    // Returns nullopt for anything it cannot read in full, including a known function with a wrong
    // argument count or an argument out of range. The keywords are tried before the text is split
    // as a function call.
    std::optional<EasingSpec> ParseTimingFunction(StringView text)
    {
        text = text.Trim();
        // Named easings: the longest prefix is tried first; an unknown family falls through.
        static constexpr u8 kPrefixOrder[] = {2, 0, 1};
        // With "ease-in-" tried first, "ease-in-out-sine" would leave "out-sine", match no family
        // and be rejected.
        for (u8 mode : kPrefixOrder)
        {
            StringView prefix(kModePrefixes[mode]);
            if (text.Size() <= prefix.Size() || !StartsWith(text, prefix))
                continue;
            StringView rest = Tail(text, prefix.Size());
            for (u8 family = 0; family < 10; ++family)
            {
                if (rest == kFamilyNames[family])
                {
                    EasingSpec spec;
                    spec.kind = static_cast<u8>(EasingKind::Named);
                    spec.family = family;
                    spec.mode = mode;
                    return spec;
                }
            }
            // Leaving the loop is not yet a failure: "ease-in-out" is too short for the longest
            // prefix, matches "ease-in-" with "out" left over, and is then found among the
            // keywords below.
            break;
        }
        // A default-constructed spec stands for linear, so the defaults of EasingSpec must keep
        // describing that curve.
        if (text == "linear")
            return EasingSpec{};
        if (text == "ease")
            return EasingSpec::Ease();
        if (text == "ease-in")
            return EasingSpec::Bezier(0.42f, 0.0f, 1.0f, 1.0f);
        if (text == "ease-out")
            return EasingSpec::Bezier(0.0f, 0.0f, 0.58f, 1.0f);
        if (text == "ease-in-out")
            return EasingSpec::Bezier(0.42f, 0.0f, 0.58f, 1.0f);
        if (text == "step-start")
            return Steps(1, StepJump::JumpStart);
        if (text == "step-end")
            return Steps(1, StepJump::JumpEnd);

        StringView name, argText;
        if (!SplitFunctionCall(text, name, argText))
            return std::nullopt;
        core::Array<StringView> args = SplitTopLevel(argText, ',');
        if (name == "cubic-bezier")
        {
            if (args.Size() != 4)
                return std::nullopt;
            f32 v[4];
            for (u32 i = 0; i < 4; ++i)
            {
                std::optional<f32> number = ParseNumber(args[i]);
                if (!number)
                    return std::nullopt;
                v[i] = *number;
            }
            // Both x values must lie in 0..1, which keeps x from running backwards along the curve
            // and gives each progress one solution. The y values are free, so a curve may
            // overshoot. Written as a negated conjunction, the test also rejects NaN.
            if (!(v[0] >= 0.0f && v[0] <= 1.0f && v[2] >= 0.0f && v[2] <= 1.0f))
                return std::nullopt;
            return EasingSpec::Bezier(v[0], v[1], v[2], v[3]);
        }
        if (name == "steps")
        {
            if (args.Size() < 1 || args.Size() > 2)
                return std::nullopt;
            // The count is read as a float, so "2.5" parses here and is turned away by the floor
            // test. The limit is 2^31 because the largest i32 has no exact float; anything below
            // it converts without overflow.
            std::optional<f32> count = ParseNumber(args[0]);
            // Whole counts only, and within the integer range.
            if (!count || !(*count >= 1.0f) || !(*count < 2147483648.0f) || std::floor(*count) != *count)
                return std::nullopt;
            StepJump jump = StepJump::JumpEnd;
            if (args.Size() == 2)
            {
                StringView position = args[1];
                if (position == "jump-start" || position == "start")
                    jump = StepJump::JumpStart;
                else if (position == "jump-end" || position == "end")
                    jump = StepJump::JumpEnd;
                else if (position == "jump-none")
                    jump = StepJump::JumpNone;
                else if (position == "jump-both")
                    jump = StepJump::JumpBoth;
                else
                    return std::nullopt;
            }
            // Without a jump at either end, n steps have n - 1 rises between them; a single step
            // would have none to divide by.
            if (jump == StepJump::JumpNone && *count < 2.0f)
                return std::nullopt;
            return Steps(static_cast<i32>(*count), jump);
        }
        return std::nullopt;
    }

    // Writes a canonical form rather than the text that was parsed: "step-end" is stored as a
    // one-step spec and comes back in the steps() form. Table indices out of range fall back to a
    // valid entry, so a damaged spec cannot read past the tables.
    core::WideString TimingFunctionToText(const EasingSpec& spec)
    {
        switch (static_cast<EasingKind>(spec.kind))
        {
        case EasingKind::Linear:
            return core::WideString("linear");
        case EasingKind::CubicBezier:
            return core::WideString::Format("cubic-bezier({}, {}, {}, {})", spec.x1, spec.y1, spec.x2, spec.y2);
        case EasingKind::Steps:
            return core::WideString::Format("steps({}, {})", spec.steps,
                                            core::StringView(kJumpNames[spec.jump < 3 ? spec.jump : 3]));
        case EasingKind::Named:
        {
            core::WideString text(spec.mode < 3 ? kModePrefixes[spec.mode] : kModePrefixes[2]);
            text.Append(core::StringView(spec.family < 10 ? kFamilyNames[spec.family] : kFamilyNames[0]));
            return text;
        }
        }
        return core::WideString("ease");
    }

    namespace
    {
        // One coordinate of a cubic Bezier whose ends are fixed at 0 and 1, which is why the first
        // term is missing and the last has no factor. It serves x and y alike. For u = 0.5, p1 =
        // 0.42, p2 = 1: 0.1575 + 0.375 + 0.125 = 0.6575.
        f32 BezierCoordinate(f32 u, f32 p1, f32 p2)
        {
            const f32 v = 1.0f - u;
            return 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u;
        }

        // Derivative of BezierCoordinate by u for the x values, used as the divisor in the Newton
        // steps of SolveBezierX.
        f32 BezierSlopeX(f32 u, f32 x1, f32 x2)
        {
            const f32 v = 1.0f - u;
            return 6.0f * v * u * (x2 - x1) + 3.0f * v * v * x1 + 3.0f * u * u * (1.0f - x2);
        }

        // Divides the rises taken so far (e) by the rises in total (f). With 4 steps at t = 0.6, c
        // is floor(2.4) = 2: jump-end gives 2/4, jump-start 3/4, jump-none 2/3 and jump-both 3/5.
        f32 Steps(const EasingSpec& spec, f32 t)
        {
            const i32 n = spec.steps;
            const f32 b = n > 0 ? static_cast<f32>(n) : 1.0f;
            const f32 c = std::floor(b * t);
            const StepJump jump = static_cast<StepJump>(spec.jump);
            f32 e = jump == StepJump::JumpStart || jump == StepJump::JumpBoth ? c + 1.0f : c;
            f32 f = b;
            if (jump == StepJump::JumpNone)
                f = n > 0 ? static_cast<f32>(n) - 1.0f : 0.0f;
            else if (jump == StepJump::JumpBoth)
                f = b + 1.0f;
            if (t >= 1.0f && (jump == StepJump::JumpEnd || jump == StepJump::JumpNone))
                e = b;
            // Reached for jump-none with a count of one or less, which the parser refuses but a
            // spec built directly can hold. It avoids a division by zero and jumps only at the
            // end.
            if (f <= 0.0f)
                return t >= 1.0f ? 1.0f : 0.0f;
            // The minimum caps the last step: jump-none with 3 steps at t = 1 has e = 3 and f = 2,
            // and must give 1.
            const f32 r = std::fmin(e, f) / f;
            return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
        }

        // Four parabolas of equal curvature. Each branch shifts t to the middle of its arc and
        // lifts it so that neighbouring arcs meet at 1: at t = 1/2.75 the second gives 0.25 +
        // 0.75.
        f32 BounceOut(f32 t)
        {
            if (t < 0.36363637f)
                return 7.5625f * t * t;
            if (t < 0.72727275f)
            {
                t -= 0.54545456f;
                return 7.5625f * t * t + 0.75f;
            }
            if (t < 0.90909094f)
            {
                t -= 0.8181818f;
                return 7.5625f * t * t + 0.9375f;
            }
            t -= 0.95454544f;
            return 7.5625f * t * t + 0.984375f;
        }

        // The index is family * 3 + mode, so "ease-out-cubic" is 2 * 3 + 1 = 7. Expects t within
        // 0..1, as Evaluate passes it; the square roots of the circ cases would yield NaN beyond
        // that.
        f32 Named(u32 index, f32 t)
        {
            constexpr f32 kPi = 3.1415927f, kHalfPi = 1.5707964f, kTwoPi = 6.2831855f;
            // Doubled progress for the in-out cases: below 1 it runs the first half, and u - 2
            // then goes from -1 to 0 for the second.
            const f32 u = 2.0f * t;
            switch (index)
            {
            case 0: return 1.0f - std::cos(t * kHalfPi);
            case 1: return std::sin(t * kHalfPi);
            case 2: return -0.5f * (std::cos(kPi * t) - 1.0f);
            case 3: return t * t;
            case 4: return -t * (t - 2.0f);
            case 5: return u < 1.0f ? 0.5f * u * u : -0.5f * ((u - 1.0f) * (u - 3.0f) - 1.0f);
            case 6: return t * t * t;
            case 7: return (t - 1.0f) * (t - 1.0f) * (t - 1.0f) + 1.0f;
            case 8:
            {
                const f32 a = u - 2.0f;
                return u < 1.0f ? 0.5f * u * u * u : 0.5f * (a * a * a + 2.0f);
            }
            case 9: return t * t * t * t;
            case 10:
            {
                const f32 a = t - 1.0f;
                return -(a * a * a * a - 1.0f);
            }
            case 11:
            {
                const f32 a = u - 2.0f;
                return u < 1.0f ? 0.5f * u * u * u * u : -0.5f * (a * a * a * a - 2.0f);
            }
            case 12: return t * t * t * t * t;
            case 13:
            {
                const f32 a = t - 1.0f;
                return a * a * a * a * a + 1.0f;
            }
            case 14:
            {
                const f32 a = u - 2.0f;
                return u < 1.0f ? 0.5f * u * u * u * u * u : 0.5f * (a * a * a * a * a + 2.0f);
            }
            // The exponential alone would start at 2^-10, about 0.001, so the start is pinned to
            // an exact 0. The next two cases pin their ends for the same reason.
            case 15: return t == 0.0f ? 0.0f : std::exp2(10.0f * (t - 1.0f));
            case 16: return t == 1.0f ? 1.0f : 1.0f - std::exp2(-10.0f * t);
            case 17:
                if (t == 0.0f)
                    return 0.0f;
                if (t == 1.0f)
                    return 1.0f;
                return u < 1.0f ? 0.5f * std::exp2(10.0f * (u - 1.0f)) : 0.5f * (2.0f - std::exp2(-10.0f * (u - 1.0f)));
            case 18: return -(std::sqrt(1.0f - t * t) - 1.0f);
            case 19: return std::sqrt(1.0f - (t - 1.0f) * (t - 1.0f));
            case 20:
                return u < 1.0f ? -0.5f * (std::sqrt(1.0f - u * u) - 1.0f)
                                : 0.5f * (std::sqrt(1.0f - (u - 2.0f) * (u - 2.0f)) + 1.0f);
            // Dips below zero before rising: t = 0.5 gives 0.25 * (1.35079 - 1.70158), about
            // -0.088. The two constants differ by exactly 1 so that the curve ends on 1.
            case 21: return t * t * (2.70158f * t - 1.70158f);
            case 22:
            {
                const f32 a = t - 1.0f;
                return a * a * (2.70158f * a + 1.70158f) + 1.0f;
            }
            case 23:
            {
                const f32 a = u - 2.0f;
                return u < 1.0f ? 0.5f * u * u * (3.5949094f * u - 2.5949094f)
                                : 0.5f * (a * a * (3.5949094f * a + 2.5949094f) + 2.0f);
            }
            case 24:
                if (t == 0.0f || t == 1.0f)
                    return t;
                // The shift 0.075 is a quarter of the period 0.3, which puts the sine at -1 when t
                // reaches 1 and makes the curve arrive at 1.
                return -(std::exp2(10.0f * (t - 1.0f)) * std::sin((t - 1.0f - 0.075f) * kTwoPi / 0.3f));
            case 25:
                if (t == 0.0f || t == 1.0f)
                    return t;
                return std::exp2(-10.0f * t) * std::sin((t - 0.075f) * kTwoPi / 0.3f) + 1.0f;
            case 26:
            {
                if (t == 0.0f || t == 1.0f)
                    return t;
                // At the midpoint a is 0 and the sine is -1, so both branches give 0.5 and join
                // without a jump.
                const f32 a = u - 1.0f;
                const f32 s = std::sin((a - 0.1125f) * kTwoPi / 0.45f);
                return u < 1.0f ? -0.5f * s * std::exp2(10.0f * a) : 0.5f * s * std::exp2(-10.0f * a) + 1.0f;
            }
            case 27: return 1.0f - BounceOut(1.0f - t);
            case 28: return BounceOut(t);
            case 29: return t < 0.5f ? 0.5f * (1.0f - BounceOut(1.0f - 2.0f * t)) : 0.5f * BounceOut(2.0f * t - 1.0f) + 0.5f;
            default: return t;
            }
        }
    } // namespace

    namespace Easing
    {
        // Finds the curve parameter u whose x equals the given progress. Newton steps come first
        // as they usually settle in a few rounds; if they stall or run out, their u is discarded
        // and bisection starts afresh.
        f32 SolveBezierX(const EasingSpec& spec, f32 x)
        {
            f32 u = x;
            for (int round = 0; round < 8; ++round)
            {
                const f32 d = BezierCoordinate(u, spec.x1, spec.x2) - x;
                if (std::fabs(d) < 1e-6f)
                    return u;
                const f32 s = BezierSlopeX(u, spec.x1, spec.x2);
                // Dividing by a nearly flat slope would throw u far outside the curve.
                if (std::fabs(s) < 1e-6f)
                    break;
                u -= d / s;
            }
            // Bisection needs x to rise with u over 0..1, which holds while x1 and x2 are in that
            // range. The first probe is x itself, later ones the middle of the bracket, which
            // halves each round.
            f32 lo = 0.0f, hi = 1.0f;
            u = x;
            for (int round = 0; round < 32; ++round)
            {
                const f32 v = BezierCoordinate(u, spec.x1, spec.x2);
                if (std::fabs(v - x) < 1e-6f)
                    break;
                if (x > v)
                    lo = u;
                else
                    hi = u;
                u = (lo + hi) * 0.5f;
            }
            return u;
        }

        // Progress is clamped but the result is not: back, elastic and some Bezier curves leave
        // 0..1, and callers must cope with that.
        f32 Evaluate(const EasingSpec& spec, f32 t)
        {
            // NaN progress counts as the start.
            t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
            switch (static_cast<EasingKind>(spec.kind))
            {
            // Progress is the x of the curve, not its parameter, so u is solved for first and y is
            // then read at that u.
            case EasingKind::CubicBezier: return BezierCoordinate(SolveBezierX(spec, t), spec.y1, spec.y2);
            case EasingKind::Steps: return Steps(spec, t);
            // The mode must stay below 3, or the index lands in the next family.
            case EasingKind::Named: return Named(static_cast<u32>(spec.family) * 3u + spec.mode, t);
            default: return t;
            }
        }
    } // namespace Easing
} // namespace gui
