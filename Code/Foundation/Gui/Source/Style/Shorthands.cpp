/*
 * Expands CSS-style shorthand declarations into the longhand declarations they stand for.
 * ExpandShorthand picks a branch by property name, splits the value into top-level tokens, and
 * appends name and value pairs to the caller's array; a name with no branch passes through as a
 * single declaration. Parts left out of a border, flex, background, transition or animation value
 * are filled with default text. Transitions and animations take a longer path: the text is parsed
 * into a list of specs, then written back as one comma-separated list per longhand. A false return
 * means that nothing was appended.
 */
#include "Gui/Style/Shorthands.h"

#include "Gui/Style/StyleValues.h"
#include "GuiValues/ValueParsers.h"
#include "Style/StyleText.h"

namespace gui
{
    using namespace styletext;

    namespace
    {
        // The order is a contract: index i here names the same side as index i in the array filled
        // by SplitFourSides.
        constexpr const char* kSides[] = {"top", "right", "bottom", "left"};
        // Clockwise from the top left, so that SplitFourSides can serve border-radius too: its
        // four slots are matched to these names by index.
        constexpr const char* kCorners[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
        constexpr const char* kBorderStyles[] = {"solid", "none", "hidden", "dashed", "dotted", "double"};

        // Callers often pass views of joined temporary strings, which end with the calling
        // statement.
        void Append(core::Array<ExpandedDeclaration>& out, core::StringView name, core::StringView value)
        {
            ExpandedDeclaration& d = out.PushBack(ExpandedDeclaration{});
            d.name = name;
            d.value = value;
        }

        core::WideString Join(core::StringView a, core::StringView b, core::StringView c)
        {
            core::WideString text(a);
            text.Append(b);
            text.Append(c);
            return text;
        }

        // Made only of digits, '.', '-' and '+'.
        bool IsNumberToken(StringView token)
        {
            // Without this test an empty token would run through the loop unchecked and count as a
            // number.
            if (token.IsEmpty())
                return false;
            // A unit makes the token fail: "1.5" passes, while "10px" stops at 'p'. ExpandFlex
            // relies on this to tell factors from a basis.
            for (char c : token)
                if (!(IsDigit(c) || c == '.' || c == '-' || c == '+'))
                    return false;
            return true;
        }

        // One or two tokens: the first and the last.
        bool ExpandPair(StringView value, StringView first, StringView second, core::Array<ExpandedDeclaration>& out)
        {
            // The token count is checked before the first append, so a rejected value leaves the
            // output as it was.
            core::Array<StringView> tokens = SplitTopLevel(value, ' ');
            if (tokens.Size() < 1 || tokens.Size() > 2)
                return false;
            Append(out, first, tokens[0]);
            // With one token, Back() is that same token, so "hidden" sets both names; "4px 8px"
            // gives 4px to the first and 8px to the second.
            Append(out, second, tokens.Back());
            return true;
        }

        // Emits all three longhands whatever the value holds. An empty value keeps the starting
        // texts 0, 1 and auto; the single word "none" gives 0 0 auto, and "auto" gives 1 1 auto.
        void ExpandFlex(StringView value, core::Array<ExpandedDeclaration>& out)
        {
            core::Array<StringView> tokens = SplitTopLevel(value, ' ');
            StringView grow = "0", shrink = "1", basis = "auto";
            if (tokens.Size() == 1 && tokens[0] == "none")
                shrink = "0";
            else if (tokens.Size() == 1 && tokens[0] == "auto")
                grow = shrink = "1";
            else
            {
                // Counts the factors taken so far: the first number is grow, the second shrink.
                // Any other token is a basis candidate, kept apart by whether a number came before
                // it.
                u32 numbers = 0;
                StringView basisBefore, basisAfter;
                for (StringView token : tokens)
                {
                    // The limit of two lets a unitless third value be the basis: in "1 1 0" the
                    // last token no longer counts as a factor and lands in basisAfter. In "2 10px"
                    // grow is 2, shrink stays 1 and the basis is 10px.
                    if (numbers < 2 && IsNumberToken(token))
                    {
                        (numbers == 0 ? grow : shrink) = token;
                        ++numbers;
                    }
                    else if (numbers == 0)
                        basisBefore = token;
                    else
                        basisAfter = token;
                }
                // A basis written before the numbers stays unless another follows them.
                if (!basisAfter.IsEmpty())
                    basis = basisAfter;
                else if (!basisBefore.IsEmpty())
                    basis = basisBefore;
                else if (numbers > 0)
                    basis = "0px";
            }
            Append(out, "flex-grow", grow);
            Append(out, "flex-shrink", shrink);
            Append(out, "flex-basis", basis);
        }

        // Treats the value as comma-separated layers, of which only the last may be the colour.
        // "url(a), #fff" gives the colour #fff and the image list "url(a)"; "#fff" alone gives the
        // image "none".
        bool ExpandBackground(StringView value, core::Array<ExpandedDeclaration>& out)
        {
            core::Array<StringView> layers = SplitTopLevel(value, ',');
            if (layers.IsEmpty())
                return false;
            usize imageCount = layers.Size();
            StringView colour = "transparent";
            // The whole last layer must parse as a colour. If it does, it is taken off the image
            // count so that it does not show up in the image list as well; otherwise the colour
            // stays transparent.
            if (ParseColor(layers.Back()))
            {
                colour = layers.Back();
                --imageCount;
            }
            // The images are joined again with a uniform ", " whatever spacing the source used,
            // and keep their order.
            core::WideString image;
            for (usize i = 0; i < imageCount; ++i)
            {
                if (i > 0)
                    image.Append(", ", 2);
                image.Append(layers[i]);
            }
            if (imageCount == 0)
                image = StringView("none");
            Append(out, "background-color", colour);
            Append(out, "background-image", image.View());
            return true;
        }

        // Pairs the arrays by index, so values must hold at least as many entries as names. Both
        // expanders push to the two arrays in step.
        void AppendPairs(const core::Array<core::WideString>& names, const core::Array<core::WideString>& values,
                         core::Array<ExpandedDeclaration>& out)
        {
            for (usize i = 0; i < names.Size(); ++i)
                Append(out, names[i].View(), values[i].View());
        }

        // Appends ", " before every item but the first.
        void AppendItem(core::WideString& list, const core::WideString& item)
        {
            if (!list.IsEmpty())
                list.Append(", ", 2);
            list.Append(item.View());
        }

        core::WideString Seconds(f32 value) { return core::WideString::Format("{}s", value); }

        // Tokens of one list item: blanks outside parentheses and quotes split.
        core::Array<core::Array<StringView>> ListItems(StringView value)
        {
            // The outer array has one entry per comma-separated item, the inner one that item's
            // tokens: "a 1s, b 2s" gives two items of two tokens. A value of just "none" gives no
            // items, which the callers treat as an empty list.
            core::Array<core::Array<StringView>> items;
            value = value.Trim();
            if (value == "none")
                return items;
            for (StringView item : SplitTopLevel(value, ','))
                items.PushBack(SplitTopLevel(item, ' '));
            return items;
        }
    } // namespace

    // Spreads one to four tokens over top, right, bottom and left, with missing sides copied from
    // the opposite or first one. For "1px 2px 3px" the left side repeats the right, giving 1px,
    // 2px, 3px, 2px. With no tokens or more than four it returns false and leaves sides alone.
    bool SplitFourSides(StringView value, StringView (&sides)[4])
    {
        core::Array<StringView> t = SplitTopLevel(value, ' ');
        const usize n = t.Size();
        if (n == 0 || n > 4)
            return false;
        sides[0] = t[0];
        sides[1] = n >= 2 ? t[1] : t[0];
        sides[2] = n >= 3 ? t[2] : t[0];
        // Left falls back to right when there is one, and to the single value otherwise.
        sides[3] = n == 4 ? t[3] : (n >= 2 ? t[1] : t[0]);
        return true;
    }

    // Builds each name as prefix, side, suffix: "border-" and "-width" with "1px 2px" give
    // border-top-width 1px, border-right-width 2px, border-bottom-width 1px and border-left-width
    // 2px.
    bool ExpandSides(StringView value, StringView prefix, StringView suffix, core::Array<ExpandedDeclaration>& out)
    {
        StringView sides[4];
        if (!SplitFourSides(value, sides))
            return false;
        for (u32 i = 0; i < 4; ++i)
            Append(out, Join(prefix, kSides[i], suffix).View(), sides[i]);
        return true;
    }

    // Accepts width, style and colour in any order, each at most once. "solid red" yields 3px,
    // solid and red. An empty value, a repeated part or an unknown token returns false.
    bool ParseBorderShorthand(StringView value, core::WideString& width, core::WideString& style,
                              core::WideString& colour)
    {
        // Used for the parts the value does not name, so a successful parse always yields three
        // texts.
        StringView w = "3px", s = "none", c = "#000000";
        bool hasWidth = false, hasStyle = false, hasColour = false;
        core::Array<StringView> tokens = SplitTopLevel(value, ' ');
        for (StringView token : tokens)
        {
            bool isStyle = false;
            for (const char* keyword : kBorderStyles)
                isStyle = isStyle || token == keyword;
            // Each branch also asks that its slot is still free. A second token of the same kind
            // therefore drops through to the later tests and, if none takes it, rejects the whole
            // value.
            if (!hasStyle && isStyle)
            {
                s = token;
                hasStyle = true;
            }
            else if (!hasWidth && ParseLength(token))
            {
                w = token;
                hasWidth = true;
            }
            else if (!hasColour && ParseColor(token))
            {
                c = token;
                hasColour = true;
            }
            else
                return false;
        }
        if (tokens.IsEmpty())
            return false;
        // The outputs are written only once every token has been accepted, so a failed parse
        // leaves the caller's strings unchanged.
        width = w;
        style = s;
        colour = c;
        return true;
    }

    // Appends the longhands of one declaration to out and keeps what is already there. Each branch
    // that can fail validates the value before its first append, so a false return never leaves
    // half of an expansion behind.
    bool ExpandShorthand(StringView name, StringView value, core::Array<ExpandedDeclaration>& out)
    {
        value = value.Trim();
        if (name == "border")
        {
            core::WideString width, style, colour;
            if (!ParseBorderShorthand(value, width, style, colour))
                return false;
            // One parsed triple is repeated for the four sides, which makes twelve declarations.
            for (const char* side : kSides)
            {
                Append(out, Join("border-", side, "-width").View(), width.View());
                Append(out, Join("border-", side, "-style").View(), style.View());
                Append(out, Join("border-", side, "-color").View(), colour.View());
            }
            return true;
        }
        // For a single side the property name itself is the prefix: "border-top" leads to
        // border-top-width, border-top-style and border-top-color.
        for (const char* side : kSides)
        {
            if (name == Join("border-", side, "").View())
            {
                core::WideString width, style, colour;
                if (!ParseBorderShorthand(value, width, style, colour))
                    return false;
                Append(out, Join(name, "-width", "").View(), width.View());
                Append(out, Join(name, "-style", "").View(), style.View());
                Append(out, Join(name, "-color", "").View(), colour.View());
                return true;
            }
        }
        if (name == "border-width")
            return ExpandSides(value, "border-", "-width", out);
        if (name == "border-color")
            return ExpandSides(value, "border-", "-color", out);
        if (name == "border-style")
            return ExpandSides(value, "border-", "-style", out);
        if (name == "padding")
            return ExpandSides(value, "padding-", "", out);
        if (name == "inset")
            return ExpandSides(value, "", "", out);
        if (name == "overflow")
            return ExpandPair(value, "overflow-x", "overflow-y", out);
        if (name == "gap")
            return ExpandPair(value, "row-gap", "column-gap", out);
        if (name == "flex")
        {
            ExpandFlex(value, out);
            return true;
        }
        if (name == "flex-flow")
        {
            for (StringView token : SplitTopLevel(value, ' '))
            {
                // The wrap keywords are recognised by name and every other token is taken as the
                // direction, so the two may come in either order: "row wrap" appends
                // flex-direction row, then flex-wrap wrap.
                const bool wrap = token == "wrap" || token == "nowrap" || token == "wrap-reverse";
                Append(out, wrap ? "flex-wrap" : "flex-direction", token);
            }
            return true;
        }
        if (name == "margin")
            return ExpandSides(value, "margin-", "", out);
        if (name == "margin-inline" || name == "padding-inline" || name == "inset-inline")
            return ExpandPair(value, Join(name, "-start", "").View(), Join(name, "-end", "").View(), out);
        if (name == "border-radius")
        {
            StringView corners[4];
            if (!SplitFourSides(value, corners))
                return false;
            // Values are given from the top left clockwise: "4px 8px" puts 4px on top-left and
            // bottom-right, 8px on the other two corners.
            for (u32 i = 0; i < 4; ++i)
                Append(out, Join("border-", kCorners[i], "-radius").View(), corners[i]);
            return true;
        }
        if (name == "transition" || name == "animation")
        {
            core::Array<core::WideString> names, values;
            if (name == "transition")
                ExpandTransitionShorthand(value, names, values);
            else
                ExpandAnimationShorthand(value, names, values);
            AppendPairs(names, values, out);
            return true;
        }
        if (name == "background")
            return ExpandBackground(value, out);
        // Not a shorthand handled above: the declaration is kept under its own name with the
        // trimmed value. Its value is not checked here, so true does not mean that it is valid.
        Append(out, name, value);
        return true;
    }

    // Turns the value into one spec per named animation. Tokens are recognised by form, not by
    // position: "fade 2s 1s infinite" gives the name fade, duration 2, delay 1 and iteration count
    // -1. Fields that no token sets keep the values of a fresh AnimationSpec.
    core::Array<AnimationSpec> ParseAnimationList(StringView value)
    {
        core::Array<AnimationSpec> list;
        for (const core::Array<StringView>& tokens : ListItems(value))
        {
            AnimationSpec spec;
            bool hasDuration = false, hasName = false;
            for (StringView token : tokens)
            {
                // The first time is the duration and the second the delay, so their relative order
                // matters even when other tokens stand between them. A further time overwrites the
                // delay.
                if (std::optional<f32> time = ParseTime(token))
                {
                    (hasDuration ? spec.delay : spec.duration) = *time;
                    hasDuration = true;
                }
                else if (token == "infinite")
                    spec.iterationCount = -1.0f;
                else if (std::optional<f32> count =
                             (IsDigit(token.Data()[0]) || token.Data()[0] == '.') ? ParseNumber(token) : std::nullopt)
                    spec.iterationCount = *count < 0.0f ? 0.0f : *count;
                else if (token == "normal")
                    spec.direction = 0;
                else if (token == "reverse")
                    spec.direction = 1;
                else if (token == "alternate")
                    spec.direction = 2;
                else if (token == "alternate-reverse")
                    spec.direction = 3;
                else if (token == "forwards")
                    spec.fillMode = 1;
                else if (token == "backwards")
                    spec.fillMode = 2;
                else if (token == "both")
                    spec.fillMode = 3;
                else if (token == "running")
                    spec.playState = 0;
                else if (token == "paused")
                    spec.playState = 1;
                else if (std::optional<EasingSpec> timing = ParseTimingFunction(token))
                    spec.timing = *timing;
                else if (!hasName)
                {
                    // Reached only by tokens that no earlier test took, so a word such as
                    // "reverse" is read as a keyword and not as a name. Once a name is set,
                    // further unknown tokens are ignored.
                    spec.name = token;
                    hasName = true;
                }
            }
            // An item without a name is dropped, and the remaining items close up, so an index in
            // the result need not match the item's place in the text.
            if (hasName)
                list.PushBack(static_cast<AnimationSpec&&>(spec));
        }
        return list;
    }

    // Works like ParseAnimationList with fewer kinds of token: "opacity 0.2s ease 1s" gives the
    // property opacity, duration 0.2, the ease timing and delay 1.
    core::Array<TransitionSpec> ParseTransitionList(StringView value)
    {
        core::Array<TransitionSpec> list;
        for (const core::Array<StringView>& tokens : ListItems(value))
        {
            TransitionSpec spec;
            bool hasDuration = false, hasProperty = false;
            for (StringView token : tokens)
            {
                if (std::optional<f32> time = ParseTime(token))
                {
                    (hasDuration ? spec.delay : spec.duration) = *time;
                    hasDuration = true;
                }
                else if (std::optional<EasingSpec> timing = ParseTimingFunction(token))
                    spec.timing = *timing;
                else if (!hasProperty)
                {
                    // The first token that is neither a time nor a timing function is the
                    // property; later ones of that sort are ignored.
                    spec.property = token;
                    hasProperty = true;
                }
            }
            // Unlike animations, an item that names no property is still kept, with the property a
            // fresh TransitionSpec has.
            list.PushBack(static_cast<TransitionSpec&&>(spec));
        }
        return list;
    }

    // Appends eight names and eight values in matching order, even for "none", so that every
    // animation longhand is set. Existing entries in both arrays stay.
    void ExpandAnimationShorthand(StringView value, core::Array<core::WideString>& names,
                                  core::Array<core::WideString>& values)
    {
        static constexpr const char* kNames[] = {
            "animation-name",            "animation-duration",  "animation-timing-function", "animation-delay",
            "animation-iteration-count", "animation-direction", "animation-fill-mode",       "animation-play-state"};
        static constexpr const char* kDefaults[] = {"none", "0s", "ease", "0s", "1", "normal", "none", "running"};
        // The order matches the numbers ParseAnimationList stores in direction; kFillModes does
        // the same for fillMode, with 0 as "none".
        static constexpr const char* kDirections[] = {"normal", "reverse", "alternate", "alternate-reverse"};
        static constexpr const char* kFillModes[] = {"none", "forwards", "backwards", "both"};
        // One growing list per longhand, indexed like kNames. Every spec adds an entry to the
        // lists, so entry i of each list describes the same animation.
        core::WideString texts[8];
        core::Array<AnimationSpec> list = ParseAnimationList(value);
        for (const AnimationSpec& spec : list)
        {
            AppendItem(texts[0], spec.name);
            AppendItem(texts[1], Seconds(spec.duration));
            AppendItem(texts[2], TimingFunctionToText(spec.timing));
            AppendItem(texts[3], Seconds(spec.delay));
            // A negative count is the mark ParseAnimationList stores for "infinite", and it is
            // turned back into the keyword here.
            AppendItem(texts[4], spec.iterationCount < 0.0f ? core::WideString("infinite")
                                                            : core::WideString::Format("{}", spec.iterationCount));
            // The mask keeps the index inside the four-entry table whatever number the spec holds;
            // the next line does the same.
            AppendItem(texts[5], core::WideString(kDirections[spec.direction & 3]));
            AppendItem(texts[6], core::WideString(kFillModes[spec.fillMode & 3]));
            AppendItem(texts[7], core::WideString(spec.playState == 1 ? "paused" : "running"));
        }
        // The list is empty for "none" and also when no item had a name. The other seven texts are
        // then empty too and take their defaults below.
        if (list.IsEmpty())
            texts[0] = StringView("none");
        for (u32 i = 0; i < 8; ++i)
        {
            names.PushBack(core::WideString(kNames[i]));
            values.PushBack(texts[i].IsEmpty() ? core::WideString(kDefaults[i]) : texts[i]);
        }
    }

    // The four-longhand counterpart of ExpandAnimationShorthand: lists run in parallel, one entry
    // per transition, and names and values are pushed in step.
    void ExpandTransitionShorthand(StringView value, core::Array<core::WideString>& names,
                                   core::Array<core::WideString>& values)
    {
        static constexpr const char* kNames[] = {"transition-property", "transition-duration",
                                                 "transition-timing-function", "transition-delay"};
        static constexpr const char* kDefaults[] = {"", "0s", "ease", "0s"};
        core::WideString texts[4];
        core::Array<TransitionSpec> list = ParseTransitionList(value);
        for (const TransitionSpec& spec : list)
        {
            AppendItem(texts[0], spec.property);
            AppendItem(texts[1], Seconds(spec.duration));
            AppendItem(texts[2], TimingFunctionToText(spec.timing));
            AppendItem(texts[3], Seconds(spec.delay));
        }
        // With no transitions the result is property "none" with 0s, ease and 0s, the last three
        // coming from kDefaults.
        if (list.IsEmpty())
            texts[0] = StringView("none");
        for (u32 i = 0; i < 4; ++i)
        {
            names.PushBack(core::WideString(kNames[i]));
            values.PushBack(texts[i].IsEmpty() ? core::WideString(kDefaults[i]) : texts[i]);
        }
    }
} // namespace gui
