/*
 * Checks how shorthand style declarations are split into longhand name and value pairs, by
 * comparing text rather than the arrays themselves. Each table row goes through one of two
 * helpers, which run the expansion into a fresh array and flatten the result to a string; the test
 * then compares it with the wanted string. The order of the pairs is therefore part of what is
 * checked, as are default values and normalised spellings. The animation and transition parsers
 * are also called directly where the helpers don't show the names or the parsed items.
 */
#include "Gui/Style/Shorthands.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui;

namespace
{
    // "name=value;" for each pair, or "false" when the expansion fails.
    std::string Expand(const char* name, const char* value)
    {
        core::Array<ExpandedDeclaration> out;
        // A failed expansion must also leave the array empty: pairs left behind give "false with
        // pairs", which matches no row that wants "false".
        if (!ExpandShorthand(name, value, out))
            return out.IsEmpty() ? "false" : "false with pairs";
        // A successful expansion with no pairs gives an empty string, so it stays distinct from
        // "false"; the empty "flex-flow" row relies on this.
        std::string text;
        for (const ExpandedDeclaration& d : out)
            text += std::string(d.name.CStr()) + "=" + d.value.CStr() + ";";
        return text;
    }

    // The value texts only, joined by '|'.
    std::string Values(const char* name, const char* value)
    {
        core::Array<ExpandedDeclaration> out;
        // Unlike Expand, this gives "false" whether or not pairs were left behind, so rows about
        // failure are better checked through Expand.
        if (!ExpandShorthand(name, value, out))
            return "false";
        std::string text;
        for (const ExpandedDeclaration& d : out)
            text += (text.empty() ? "" : "|") + std::string(d.value.CStr());
        return text;
    }
} // namespace

TEST(StyleShorthands, BoxSidesPairsAndPassThrough)
{
    struct Case
    {
        const char* name;
        const char* value;
        const char* want;
    };
    // Missing sides are copied from those given: in "1px 2px 3px" the left side repeats the right
    // one's 2px. Spaces inside parentheses don't split a value, so the calc() row counts as two
    // values. Too many values fail, and an empty value fails for "padding" but not for
    // "flex-flow". Names that aren't shorthands pass through with the value trimmed at its ends;
    // matching is case-sensitive, so "Padding" is one of them.
    const Case cases[] = {
        {"padding", "4px 8px", "padding-top=4px;padding-right=8px;padding-bottom=4px;padding-left=8px;"},
        {"margin", "1px 2px 3px", "margin-top=1px;margin-right=2px;margin-bottom=3px;margin-left=2px;"},
        {"margin", "1px 2px 3px 4px 5px", "false"},
        {"padding", "", "false"},
        {"padding", "calc(1px + 2px) 4px",
         "padding-top=calc(1px + 2px);padding-right=4px;padding-bottom=calc(1px + 2px);padding-left=4px;"},
        {"inset", "1px", "top=1px;right=1px;bottom=1px;left=1px;"},
        {"border-width", "1px 2px 3px 4px",
         "border-top-width=1px;border-right-width=2px;border-bottom-width=3px;border-left-width=4px;"},
        {"border-color", "red", "border-top-color=red;border-right-color=red;border-bottom-color=red;border-left-color=red;"},
        {"border-style", "solid dashed",
         "border-top-style=solid;border-right-style=dashed;border-bottom-style=solid;border-left-style=dashed;"},
        {"border-radius", "4px 8px",
         "border-top-left-radius=4px;border-top-right-radius=8px;border-bottom-right-radius=4px;border-bottom-left-radius=8px;"},
        {"border-radius", "1px / 2px", "border-top-left-radius=1px;border-top-right-radius=/;border-bottom-right-radius=2px;border-bottom-left-radius=/;"},
        {"gap", "4px", "row-gap=4px;column-gap=4px;"},
        {"gap", "1px 2px 3px", "false"},
        {"overflow", "hidden auto", "overflow-x=hidden;overflow-y=auto;"},
        {"overflow", "", "false"},
        {"margin-inline", "4px", "margin-inline-start=4px;margin-inline-end=4px;"},
        {"padding-inline", "1px 2px", "padding-inline-start=1px;padding-inline-end=2px;"},
        {"inset-inline", "auto", "inset-inline-start=auto;inset-inline-end=auto;"},
        {"flex-flow", "column wrap", "flex-direction=column;flex-wrap=wrap;"},
        {"flex-flow", "", ""},
        {"color", "  red  ", "color=red;"},
        {"Padding", "1px", "Padding=1px;"},
        {"--x", " a b ", "--x=a b;"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, so the message has to identify the
    // row.
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.name, c.value), c.want) << c.name << ": " << c.value;
}

TEST(StyleShorthands, BorderFlexAndBackground)
{
    struct Case
    {
        const char* name;
        const char* value;
        const char* want;
    };
    // Border parts may come in any order, but two widths or two styles fail, and so does an empty
    // value. A background colour is recognised when it is a whole comma-separated item: "#fff"
    // after two images becomes the colour, while "url(a.png) red" stays one image text and the
    // colour falls back to transparent.
    const Case cases[] = {
        {"border-left", "1px solid #fff", "border-left-width=1px;border-left-style=solid;border-left-color=#fff;"},
        {"border-top", "red 2px dashed", "border-top-width=2px;border-top-style=dashed;border-top-color=red;"},
        {"border-top", "1px 2px", "false"},
        {"border-top", "solid dashed", "false"},
        {"border-top", "", "false"},
        {"border-top", "4 dotted", "border-top-width=4;border-top-style=dotted;border-top-color=#000000;"},
        {"background", "red", "background-color=red;background-image=none;"},
        {"background", "url(a.png), url(b.png), #fff",
         "background-color=#fff;background-image=url(a.png), url(b.png);"},
        {"background", "url(a.png)", "background-color=transparent;background-image=url(a.png);"},
        {"background", "url(a.png) red", "background-color=transparent;background-image=url(a.png) red;"},
        {"background", " , ", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.name, c.value), c.want) << c.name << ": " << c.value;

    // One given part still yields twelve values, width, style and colour for four sides, with 3px
    // and #000000 filled in.
    EXPECT_EQ(Values("border", "solid"), "3px|solid|#000000|3px|solid|#000000|3px|solid|#000000|3px|solid|#000000");
    // The prefix is 21 + 24 + 21 characters for the three top declarations plus 13 for
    // "border-right-", 79 in all; a change to the wanted text needs a new length.
    EXPECT_EQ(Expand("border", "red 2px dashed").substr(0, 79),
              "border-top-width=2px;border-top-style=dashed;border-top-color=red;border-right-");
    EXPECT_EQ(Expand("border", "1px 2px"), "false");

    // Values come out as grow, shrink, basis. With numbers alone the basis becomes 0px, while a
    // lone length leaves grow at 0. A third number is taken as the basis, and of two lengths the
    // later one wins: "120px 2 3em" gives 3em.
    const Case flex[] = {
        {"flex", "none", "0|0|auto"},      {"flex", "auto", "1|1|auto"},     {"flex", "2", "2|1|0px"},
        {"flex", "2 3", "2|3|0px"},        {"flex", "1 2 3", "1|2|3"},       {"flex", "1 1 120px", "1|1|120px"},
        {"flex", "1 auto", "1|1|auto"},    {"flex", "120px", "0|1|120px"},   {"flex", "", "0|1|auto"},
        {"flex", "120px 2", "2|1|120px"},  {"flex", "120px 2 3em", "2|1|3em"},
    };
    for (const Case& c : flex)
        EXPECT_EQ(Values(c.name, c.value), c.want) << c.value;
}

TEST(StyleShorthands, AnimationTexts)
{
    struct Case
    {
        const char* value;
        const char* want;
    };
    // The first time is the duration and the last one the delay, so "1s 2s 3s" gives 1s and 3s. An
    // item without a name gives the same texts as "none", dropping its 1s. Comma-separated items
    // are regrouped by property, which is why "a 1s, b 2s" starts "a, b|1s, 2s".
    const Case cases[] = {
        {"spin 2s linear infinite", "spin|2s|linear|0s|infinite|normal|none|running"},
        {"fade 200ms 1s", "fade|0.2s|cubic-bezier(0.25, 0.1, 0.25, 1)|1s|1|normal|none|running"},
        {"fade 1s 2s 3s", "fade|1s|cubic-bezier(0.25, 0.1, 0.25, 1)|3s|1|normal|none|running"},
        {"none", "none|0s|ease|0s|1|normal|none|running"},
        {"1s ease", "none|0s|ease|0s|1|normal|none|running"},
        {"a 1s, b 2s alternate",
         "a, b|1s, 2s|cubic-bezier(0.25, 0.1, 0.25, 1), cubic-bezier(0.25, 0.1, 0.25, 1)|0s, 0s|1, 1|normal, "
         "alternate|none, none|running, running"},
        {"fade 3x", "fade|0s|cubic-bezier(0.25, 0.1, 0.25, 1)|0s|3|normal|none|running"},
        {"fade -2", "fade|0s|cubic-bezier(0.25, 0.1, 0.25, 1)|0s|1|normal|none|running"},
        {"none 1s both paused step-end reverse",
         "none|1s|steps(1, jump-end)|0s|1|reverse|both|paused"},
        {"pulse 1s steps(4)", "pulse|1s|steps(4, jump-end)|0s|1|normal|none|running"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Values("animation", c.value), c.want) << c.value;

    core::Array<core::WideString> names, values;
    ExpandAnimationShorthand("x 1s", names, values);
    // Must stop the test on a mismatch, since the checks below index up to 7.
    ASSERT_EQ(names.Size(), 8u);
    EXPECT_STREQ(names[0].CStr(), "animation-name");
    EXPECT_STREQ(names[7].CStr(), "animation-play-state");
}

TEST(StyleShorthands, TransitionTexts)
{
    struct Case
    {
        const char* value;
        const char* want;
    };
    // An item without a property applies to "all". Known easing keywords are written out as their
    // curve, but "ease-in-out-back" keeps its name.
    const Case cases[] = {
        {"opacity 0.3s", "opacity|0.3s|cubic-bezier(0.25, 0.1, 0.25, 1)|0s"},
        {"0.3s", "all|0.3s|cubic-bezier(0.25, 0.1, 0.25, 1)|0s"},
        {"none", "none|0s|ease|0s"},
        {"opacity 1s, transform 2s ease-in 0.5s",
         "opacity, transform|1s, 2s|cubic-bezier(0.25, 0.1, 0.25, 1), cubic-bezier(0.42, 0, 1, 1)|0s, 0.5s"},
        {"width 1s ease-in-out-back", "width|1s|ease-in-out-back|0s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Values("transition", c.value), c.want) << c.value;
    core::Array<TransitionSpec> list = ParseTransitionList("opacity 1s, 2s");
    // The second item has only a time, yet it must still produce an entry; the index below depends
    // on it.
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_STREQ(list[1].property.CStr(), "all");
}
