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
        constexpr const char* kFamilyNames[] = {"sine", "quad", "cubic", "quart",   "quint",
                                                "expo", "circ", "back",  "elastic", "bounce"};
        constexpr const char* kModePrefixes[] = {"ease-in-", "ease-out-", "ease-in-out-"};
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

    std::optional<EasingSpec> ParseTimingFunction(StringView text)
    {
        text = text.Trim();
        // Named easings: the longest prefix is tried first; an unknown family falls through.
        static constexpr u8 kPrefixOrder[] = {2, 0, 1};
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
            break;
        }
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
            if (!(v[0] >= 0.0f && v[0] <= 1.0f && v[2] >= 0.0f && v[2] <= 1.0f))
                return std::nullopt;
            return EasingSpec::Bezier(v[0], v[1], v[2], v[3]);
        }
        if (name == "steps")
        {
            if (args.Size() < 1 || args.Size() > 2)
                return std::nullopt;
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
            if (jump == StepJump::JumpNone && *count < 2.0f)
                return std::nullopt;
            return Steps(static_cast<i32>(*count), jump);
        }
        return std::nullopt;
    }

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
} // namespace gui
