// ApplyDeclarations on single widgets: what each declaration stores, what code-set values keep,
// and how an emptied list returns the node to its baseline.

#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace gui;
using guitest::kContext;
using guitest::List;

namespace
{
    // Applies the list once to a fresh widget, with no font set and under kContext, so results
    // depend on the widget's defaults and the list alone. The returned Ref owns the widget:
    // callers must hold it for as long as they use references such as *w->GetComputedStyle().
    core::Ref<UIWidget> Apply(std::initializer_list<std::pair<const char*, const char*>> declarations)
    {
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        ApplyDeclarations(*w, List(declarations), nullptr, nullptr, kContext);
        return w;
    }

    // StyleNumberToInt must settle each input that a plain cast cannot: converting a float that
    // does not fit the integer type, an infinity or a NaN is undefined in C++. The fraction is cut
    // toward zero, so -1.5 gives -1 and not -2.
    TEST(StyleApply, OrderAndZIndexTruncateSaturateAndTakeNaNAsZero)
    {
        struct Case
        {
            f32 value;
            // The lowest i32 is written as -2147483647 - 1 because the literal 2147483648 does not
            // fit an int. On the float side, 2147483648.0f is the first value past the top;
            // 2147483647 itself has no exact f32 form and would round up to it, so the bound needs
            // a row of its own.
            i32 expected;
        } cases[] = {{2.7f, 2},
                     {-1.5f, -1},
                     {3e9f, 2147483647},
                     {-3e9f, -2147483647 - 1},
                     {2147483648.0f, 2147483647},
                     {std::numeric_limits<f32>::infinity(), 2147483647},
                     {-std::numeric_limits<f32>::infinity(), -2147483647 - 1},
                     {std::numeric_limits<f32>::quiet_NaN(), 0}};
        for (const Case& c : cases)
            EXPECT_EQ(StyleNumberToInt(c.value), c.expected) << c.value;
        // The same limits reached from declaration text: both numbers lie beyond the i32 range, so
        // order and z-index must end at its two ends instead of wrapping.
        core::Ref<UIWidget> w = Apply({{"order", "9999999999"}, {"z-index", "-9999999999.5"}});
        EXPECT_EQ(w->GetComputedStyle()->order, 2147483647);
        EXPECT_EQ(w->GetComputedStyle()->zIndex, -2147483647 - 1);
    }

    // The words match by exact case after surrounding spaces are dropped: " yes " counts, "Yes"
    // and "TRUE" do not. Rows with an accepted word start from the opposite baseline, so a
    // declaration that was ignored would fail. "on" and "off" start from the value they might seem
    // to reverse and must leave it alone.
    TEST(StyleApply, EnabledReadsTheSixBooleanWordsAndOtherTextsKeepTheBaseline)
    {
        struct Case
        {
            const char* text;
            bool baseline;
            bool expected;
        } cases[] = {{"true", false, true},  {"1", false, true},    {"yes", false, true}, {" yes ", false, true},
                     {"false", true, false}, {"0", true, false},    {"no", true, false},  {"on", false, false},
                     {"TRUE", false, false}, {"off", true, true},   {"Yes", false, false}};
        for (const Case& c : cases)
        {
            core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
            {
                // The unstyled default, not a value set by code.
                ScopedStyleApply unstyled(w.Get());
                w->SetEnabled(c.baseline);
            }
            // The guard's scope has closed before this call. Had SetEnabled run outside it, the
            // value would count as set by code and the declaration would lose to it, as SetVisible
            // shows in CodeValuesSurviveAndAnEmptyListRestoresTheBaseline.
            ApplyDeclarations(*w, List({{"enabled", c.text}}), nullptr, nullptr, kContext);
            EXPECT_EQ(w->IsEnabled(), c.expected) << "'" << c.text << "'";
        }
    }

    // Readable and unreadable declarations share one list on purpose: "bogus", "sideways" and the
    // two-track grid-auto-rows must each leave their own field at its default without stopping the
    // declarations around them.
    TEST(StyleApply, LengthsKeywordsAndMargins)
    {
        core::Ref<UIWidget> w = Apply({{"width", "50%"},
                                       {"height", "calc(50% + 10px)"},
                                       {"min-width", "auto"},
                                       {"max-width", "fit-content"},
                                       {"min-height", "bogus"},
                                       {"margin-left", "auto"},
                                       {"margin-top", "2em"},
                                       {"margin-right", "10%"},
                                       {"display", "block"},
                                       {"overflow-x", "clip"},
                                       {"scroll-behavior", "smooth"},
                                       {"flex-direction", "sideways"},
                                       {"grid-auto-rows", "10px 20px"},
                                       {"grid-template-columns", "none"},
                                       {"opacity", "50%"},
                                       {"aspect-ratio", "16 / 8"}});
        const ComputedStyle& s = *w->GetComputedStyle();
        EXPECT_EQ(s.width.kind, Length::kPercent);
        EXPECT_EQ(s.width.value, 50.0f);
        // A calc that mixes units is not folded to one number: the pixel part goes to value (10)
        // and the percentage to percent (50), with kPxPercent telling readers to use both. A plain
        // percentage such as width keeps its number in value instead.
        EXPECT_EQ(s.height.kind, Length::kPxPercent);
        EXPECT_EQ(s.height.value, 10.0f);
        EXPECT_EQ(s.height.percent, 50.0f);
        EXPECT_EQ(s.minWidth.kind, Length::kAuto);
        EXPECT_EQ(s.maxWidth.kind, Length::kFitContent);
        // Rejected text is checked against a fresh ComputedStyle, not a literal, so the test still
        // holds if the default itself changes.
        EXPECT_EQ(s.minHeight.kind, ComputedStyle().minHeight.kind);
        // The margin arrays are indexed 0 for left, 1 for top and 2 for right. An auto margin
        // leaves the pixel entry at 0.
        EXPECT_EQ(s.marginPx[0], 0.0f);
        // An em is the context's font size, 16 in kContext: 2 * 16 = 32.
        EXPECT_EQ(s.marginPx[1], 32.0f);
        EXPECT_EQ(s.marginPercent[2], 10.0f);
        EXPECT_EQ(s.display, 0);
        EXPECT_EQ(s.overflowX, 1);
        // Overflow on one axis is enough to switch on child clipping for the widget; overflow-y is
        // not declared here.
        EXPECT_TRUE(w->GetClipChildren());
        EXPECT_EQ(s.scrollBehavior, 2);
        EXPECT_EQ(s.flexDirection, ComputedStyle().flexDirection);
        // "none" is a valid value that stands for no tracks, so the list is empty because it was
        // read, unlike grid-auto-rows below, where the field holds one track size and a text with
        // two is refused.
        EXPECT_TRUE(s.gridTemplateColumns.IsEmpty());
        EXPECT_EQ(s.gridAutoRows.min.kind, ComputedStyle().gridAutoRows.min.kind);
        EXPECT_EQ(w->GetOpacity(), 0.5f);
        EXPECT_EQ(s.aspectRatio, 2.0f);
    }

    // Every keyword of every layout keyword property stores its number; the default of each field
    // is set apart from the answer so that an ignored keyword shows.
    TEST(StyleApply, EveryLayoutKeywordStoresItsNumber)
    {
        using Field = u8 ComputedStyle::*;
        // One row per property. The loop below runs each keyword on its own, so a new keyword
        // needs only a new pair here.
        struct Table
        {
            const char* property;
            // A pointer to member lets the same loop body seed and read back whichever field the
            // row names. It fits u8 fields only; a layout field of another type needs its own
            // test.
            Field field;
            std::vector<std::pair<const char*, u8>> keywords;
        };
        // Shared by justify-content and align-content. The flex- spellings store the same number
        // as the short ones, and "normal" is stored as stretch, 6.
        const std::vector<std::pair<const char*, u8>> content = {
            {"start", 0},        {"flex-start", 0},   {"end", 1},          {"flex-end", 1}, {"center", 2},
            {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}, {"stretch", 6},  {"normal", 6}};
        // These numbers do not line up with the content table: "auto" takes 0 here, so start is 1
        // instead of 0 and stretch is 4 instead of 6. Code that reads an items or self field must
        // not use the content numbering.
        const std::vector<std::pair<const char*, u8>> items = {
            {"auto", 0},   {"start", 1},   {"flex-start", 1}, {"end", 2},    {"flex-end", 2},
            {"center", 3}, {"stretch", 4}, {"baseline", 5},   {"normal", 4}};
        // Several keywords share a number, so the stored value cannot tell them apart afterwards:
        // display "block" is kept as flex (0), overflow "clip" as hidden (1), and
        // overscroll-behavior "none" as contain (1). The numbers need not be consecutive either:
        // scroll-behavior goes from 0 to 2.
        const Table tables[] = {
            {"display", &ComputedStyle::display, {{"flex", 0}, {"grid", 1}, {"stack", 2}, {"dock", 3}, {"none", 4}, {"block", 0}}},
            {"position", &ComputedStyle::position, {{"static", 0}, {"relative", 1}, {"absolute", 2}}},
            {"box-sizing", &ComputedStyle::boxSizing, {{"border-box", 0}, {"content-box", 1}}},
            {"overflow-x", &ComputedStyle::overflowX, {{"visible", 0}, {"hidden", 1}, {"clip", 1}, {"scroll", 2}, {"auto", 3}}},
            {"overflow-y", &ComputedStyle::overflowY, {{"visible", 0}, {"hidden", 1}, {"clip", 1}, {"scroll", 2}, {"auto", 3}}},
            {"scroll-behavior", &ComputedStyle::scrollBehavior, {{"auto", 0}, {"smooth", 2}}},
            {"overscroll-behavior", &ComputedStyle::overscrollBehavior, {{"auto", 0}, {"contain", 1}, {"none", 1}}},
            {"scrollbar-width", &ComputedStyle::scrollbarWidth, {{"auto", 0}, {"thin", 1}, {"none", 2}}},
            {"scrollbar-visibility", &ComputedStyle::scrollbarVisibility, {{"auto", 0}, {"overlay", 1}}},
            {"flex-direction", &ComputedStyle::flexDirection, {{"row", 0}, {"column", 1}, {"row-reverse", 2}, {"column-reverse", 3}}},
            {"flex-wrap", &ComputedStyle::flexWrap, {{"nowrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}}},
            {"justify-content", &ComputedStyle::justifyContent, content},
            {"align-content", &ComputedStyle::alignContent, content},
            {"align-items", &ComputedStyle::alignItems, items},
            {"justify-items", &ComputedStyle::justifyItems, items},
            {"align-self", &ComputedStyle::alignSelf, items},
            {"justify-self", &ComputedStyle::justifySelf, items},
            {"grid-auto-flow", &ComputedStyle::gridAutoFlow, {{"row", 0}, {"column", 1}}},
            {"dock", &ComputedStyle::dock, {{"fill", 0}, {"left", 1}, {"top", 2}, {"right", 3}, {"bottom", 4}, {"start", 5}, {"end", 6}}},
        };
        for (const Table& t : tables)
            for (const auto& [keyword, number] : t.keywords)
            {
                core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
                {
                    // The guard makes the seeded style the node's unstyled baseline. Installed
                    // without it, the 99 would be a value set by code, and the keyword under test
                    // would not replace it.
                    ScopedStyleApply unstyled(w.Get());
                    ComputedStyle s;
                    // 99 lies above every number in the tables. Left at the default, a keyword
                    // such as "row", stored as 0, could pass without having been read.
                    s.*t.field = 99;
                    w->SetComputedStyle(s);
                }
                ApplyDeclarations(*w, List({{t.property, keyword}}), nullptr, nullptr, kContext);
                EXPECT_EQ(int(w->GetComputedStyle()->*t.field), int(number)) << t.property << ": " << keyword;
            }
    }

    // A logical side wins over the physical side it maps to, whatever their order in the list. In
    // the first widget padding-left: 10px comes later, yet padding-inline-start: 4px is what the
    // left side keeps.
    TEST(StyleApply, LogicalSidesLandByDirection)
    {
        core::Ref<UIWidget> ltr = Apply({{"padding-inline-start", "4px"}, {"padding-left", "10px"},
                                         {"margin-inline-end", "3px"}});
        EXPECT_EQ(ltr->GetPaddingPixels().left, 4.0f);
        EXPECT_EQ(ltr->GetComputedStyle()->marginPx[2], 3.0f);
        // The direction is taken from the same list before the logical sides are placed. Under
        // rtl, inline-start is the right side, so 4 lands there and padding-left keeps its 10,
        // while margin-inline-end moves to the left, index 0.
        core::Ref<UIWidget> rtl = Apply({{"direction", "rtl"}, {"padding-inline-start", "4px"},
                                         {"margin-inline-end", "3px"}, {"padding-left", "10px"}});
        EXPECT_EQ(rtl->GetPaddingPixels().right, 4.0f);
        EXPECT_EQ(rtl->GetPaddingPixels().left, 10.0f);
        EXPECT_EQ(rtl->GetComputedStyle()->marginPx[0], 3.0f);
        // The inset pair lands the same way, after the physical side it replaces.
        for (const char* direction : {"ltr", "rtl"})
        {
            const bool rightToLeft = std::string(direction) == "rtl";
            // One logical side is written before the physical ones and the other after them, which
            // covers both orders. In ltr, start 5 replaces left 1 and end 7 replaces right 2; in
            // rtl the two logical values swap sides.
            core::Ref<UIWidget> inset = Apply({{"direction", direction}, {"inset-inline-start", "5px"},
                                               {"left", "1px"}, {"right", "2px"}, {"inset-inline-end", "7px"}});
            const ComputedStyle& s = *inset->GetComputedStyle();
            EXPECT_EQ(s.left.value, rightToLeft ? 7.0f : 5.0f) << direction;
            EXPECT_EQ(s.right.value, rightToLeft ? 5.0f : 7.0f) << direction;
        }
        // Padding keeps pixels and percentages in separate sets. A calc fills both, and a plain
        // percentage must leave the pixel side at 0, or the two would add up to more than was
        // declared.
        core::Ref<UIWidget> percent = Apply({{"padding-top", "calc(10% + 4px)"}, {"padding-bottom", "10%"}});
        EXPECT_EQ(percent->GetPaddingPixels().top, 4.0f);
        EXPECT_EQ(percent->GetPaddingPercents().top, 10.0f);
        EXPECT_EQ(percent->GetPaddingPixels().bottom, 0.0f);
        EXPECT_EQ(percent->GetPaddingPercents().bottom, 10.0f);
    }

    // The two properties treat the half they do not mention differently. A row-gap in pixels
    // writes just the pixel part, so a baseline percentage stays in force beside it; a margin in
    // pixels also clears that side's percentage.
    TEST(StyleApply, GapWithoutPercentageKeepsTheOldPercentage)
    {
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        {
            // Both percentages are seeded under the guard so that they belong to the baseline.
            // Only then does the 5 that is left or cleared afterwards show what the declarations
            // did.
            ScopedStyleApply guard(w.Get());
            ComputedStyle s;
            s.rowGapPercent = 5.0f;
            s.marginPercent[1] = 5.0f;
            w->SetComputedStyle(s);
        }
        ApplyDeclarations(*w, List({{"row-gap", "10px"}, {"margin-top", "10px"}}), nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetComputedStyle()->rowGapPx, 10.0f);
        EXPECT_EQ(w->GetComputedStyle()->rowGapPercent, 5.0f);
        EXPECT_EQ(w->GetComputedStyle()->marginPercent[1], 0.0f);
    }

    // What one application installs, for comparing a node styled through a shared declaration store
    // with one styled from a list of its own.
    struct Applied
    {
        // The members are copies, so a snapshot stays valid when the widget is styled again or
        // released.
        ComputedStyle layout;
        PaddingValues padding, paddingPercent;
        BoxStyle box;
    };

    // GetBoxStyle is dereferenced without a check, so call this only on a widget whose list
    // declared something of the box, such as a background or a border.
    Applied Read(UIWidget& w)
    {
        return Applied{*w.GetComputedStyle(), w.GetPaddingPixels(), w.GetPaddingPercents(), *w.GetBoxStyle()};
    }

    // The mask covers the layout as a whole. The gap percentage and columnRepeatStart are also
    // compared directly, so the result does not hinge on the mask reporting them.
    void ExpectSame(const Applied& a, const Applied& b, const std::string& label)
    {
        EXPECT_TRUE(StyleChangeMask(a.layout, b.layout).IsEmpty()) << label;
        EXPECT_EQ(a.layout.rowGapPercent, b.layout.rowGapPercent) << label;
        EXPECT_EQ(a.layout.columnRepeatStart, b.layout.columnRepeatStart) << label;
        EXPECT_EQ(a.padding.left, b.padding.left) << label;
        EXPECT_EQ(a.padding.top, b.padding.top) << label;
        EXPECT_EQ(a.paddingPercent.top, b.paddingPercent.top) << label;
        EXPECT_EQ(a.box.background.r, b.box.background.r) << label;
        EXPECT_EQ(a.box.borderWidths.top, b.box.borderWidths.top) << label;
        for (usize i = 0; i < 4; ++i)
            EXPECT_EQ(a.box.radii[i], b.box.radii[i]) << label << " corner " << i;
        EXPECT_EQ(a.box.shadows.Size(), b.box.shadows.Size()) << label;
    }

    // Copies of a list share its declaration store, and what the application derives from a store is
    // kept with it: nodes that differ in length context, direction, size or baseline must each get
    // what a list of their own gives them, however often the store was applied before.
    TEST(StyleApply, ASharedStoreGivesEachNodeWhatItsOwnListWould)
    {
        // Each kind of dependency has a declaration here: em needs the font size, vw the viewport,
        // margin-inline-start the direction, the 50% radius the widget's size, and row-gap the
        // baseline's percentage. A result kept from one node and handed to another that differs in
        // one of these would show up in ExpectSame.
        const std::initializer_list<std::pair<const char*, const char*>> declarations = {
            {"width", "2em"},          {"margin-inline-start", "3px"}, {"row-gap", "4px"},
            {"padding-top", "1em"},    {"background-color", "red"},    {"border-radius", "50%"},
            {"border-top-width", "1em"}, {"border-top-style", "solid"}, {"box-shadow", "0 0 2vw black"}};
        const StyleDeclarationList shared = List(declarations);
        // The order of the rows matters. "same again" repeats the inputs just used, the following
        // rows each change something the derived values depend on, and "first again" returns to
        // the first inputs after the others have used the store.
        struct Case
        {
            const char* label;
            f32 fontSize;
            f32 viewportWidth;
            bool rightToLeft;
            Float2 size;
            f32 baselineGapPercent;
        } cases[] = {{"first", 16.0f, 800.0f, false, {0, 0}, 0.0f},
                     {"same again", 16.0f, 800.0f, false, {0, 0}, 0.0f},
                     {"smaller font", 10.0f, 800.0f, false, {0, 0}, 0.0f},
                     {"narrower viewport", 10.0f, 400.0f, false, {0, 0}, 0.0f},
                     {"right to left", 16.0f, 800.0f, true, {0, 0}, 0.0f},
                     {"laid out", 16.0f, 800.0f, false, {40, 100}, 0.0f},
                     {"smaller box", 16.0f, 800.0f, false, {10, 20}, 0.0f},
                     {"own gap percentage", 16.0f, 800.0f, false, {0, 0}, 5.0f},
                     {"first again", 16.0f, 800.0f, false, {0, 0}, 0.0f}};
        // The second round starts with a store that has already served all the cases, so even its
        // first row runs against results kept from different inputs.
        for (int round = 0; round < 2; ++round)
            for (const Case& c : cases)
            {
                // Only the font size and the viewport width vary. At font size 10 the 2em width
                // becomes 20 instead of 32; at viewport width 400 the 2vw blur becomes 8 instead
                // of 16.
                const LengthContext context{16.0f, c.fontSize, c.viewportWidth, 600.0f, 0.0f, 0.0f};
                core::Ref<UIWidget> pair[2];
                for (core::Ref<UIWidget>& w : pair)
                {
                    w = core::MakeRef<UIWidget>(core::DefaultAllocator());
                    // 2 is the right-to-left value. It is set on the node and not declared, so the
                    // list gives no hint that its logical margin must land on the other side.
                    if (c.rightToLeft)
                        w->SetDirection(2);
                    // The size has to be known before the list is applied, because the 50% radius
                    // is turned into pixels during the application.
                    w->SetSize(c.size);
                    if (c.baselineGapPercent != 0.0f)
                    {
                        // With this baseline the 4px row-gap must end up beside 5 percent, while
                        // the other cases end up with 0. A layout kept from an earlier case and
                        // installed whole would lose that difference.
                        ScopedStyleApply guard(w.Get());
                        ComputedStyle s;
                        s.rowGapPercent = c.baselineGapPercent;
                        w->SetComputedStyle(s);
                    }
                }
                // The copy shares the store with every earlier pass, while the next call builds a
                // list with a store of its own and gives the expected answer. Both widgets were
                // prepared identically, so any difference comes from the sharing.
                ApplyDeclarations(*pair[0], StyleDeclarationList(shared), nullptr, nullptr, context);
                ApplyDeclarations(*pair[1], List(declarations), nullptr, nullptr, context);
                ExpectSame(Read(*pair[0]), Read(*pair[1]), c.label);
            }
        // Spot checks that the cases differ where they should.
        core::Ref<UIWidget> rtl = core::MakeRef<UIWidget>(core::DefaultAllocator());
        // ExpectSame would also pass if both sides ignored the inputs in the same way, so from
        // here on results are checked against fixed numbers. The inline-start margin of 3px must
        // be on the right, index 2, and not on the left.
        rtl->SetDirection(2);
        ApplyDeclarations(*rtl, shared, nullptr, nullptr, kContext);
        EXPECT_EQ(rtl->GetComputedStyle()->marginPx[2], 3.0f);
        EXPECT_EQ(rtl->GetComputedStyle()->marginPx[0], 0.0f);
        core::Ref<UIWidget> small = core::MakeRef<UIWidget>(core::DefaultAllocator());
        // With font size 10 the width is 2 * 10 = 20 and the top border 1 * 10 = 10.
        ApplyDeclarations(*small, shared, nullptr, nullptr, LengthContext{16.0f, 10.0f, 800.0f, 600.0f, 0.0f, 0.0f});
        EXPECT_EQ(small->GetComputedStyle()->width.value, 20.0f);
        EXPECT_EQ(small->GetBoxStyle()->borderWidths.top, 10.0f);
        // The same widget is resized and styled again from the shared store: 50% of 10 gives a
        // radius of 5, so the radius kept from the earlier size must not be used again.
        small->SetSize({10, 20});
        ApplyDeclarations(*small, shared, nullptr, nullptr, LengthContext{16.0f, 10.0f, 800.0f, 600.0f, 0.0f, 0.0f});
        EXPECT_EQ(small->GetBoxStyle()->radii[0], 5.0f);
    }

    // A list that owns its store alone changes it in place: what was derived from the old
    // declarations must not outlive them.
    TEST(StyleApply, AStoreChangedInPlaceIsDerivedAgain)
    {
        StyleDeclarationList list = List({{"width", "10px"}, {"background-color", "red"}, {"flex-grow", "2"}});
        // Repeated applications give the store derived values to keep; changing a list that had
        // not been applied yet would prove nothing.
        for (int i = 0; i < 3; ++i)
        {
            core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
            ApplyDeclarations(*w, list, nullptr, nullptr, kContext);
            EXPECT_EQ(w->GetComputedStyle()->width.value, 10.0f);
        }
        // The edits cover a changed length, a changed colour and a removal. The removal matters by
        // itself: flex-grow must fall back to its default instead of keeping the 2 derived before.
        list.SetFromText("width", "25px", false);
        list.SetFromText("background-color", "blue", false);
        list.Remove("flex-grow");
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        ApplyDeclarations(*w, list, nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetComputedStyle()->width.value, 25.0f);
        EXPECT_EQ(w->GetComputedStyle()->flexGrow, ComputedStyle().flexGrow);
        EXPECT_EQ(w->GetBoxStyle()->background.b, 1.0f);
        // Red at 0 together with blue at 1 shows that the old colour was replaced as a whole.
        EXPECT_EQ(w->GetBoxStyle()->background.r, 0.0f);
    }

    // Who owns a value is settled property by property. Opacity belongs to code from the start and
    // visibility from the middle of the test, while the width beside them goes on following each
    // list.
    TEST(StyleApply, CodeValuesSurviveAndAnEmptyListRestoresTheBaseline)
    {
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        w->SetOpacity(0.25f); // set by code before the first restyle
        // The list reaches state stored in different places: layout, padding, transform,
        // visibility, the enabled flag, direction and clipping. Each has to be returned separately
        // once its declaration is gone.
        const StyleDeclarationList first = List({{"opacity", "0.5"}, {"width", "10px"}, {"padding-left", "3px"},
                                                 {"transform", "rotate(1rad)"}, {"visibility", "hidden"},
                                                 {"enabled", "false"}, {"direction", "rtl"}, {"overflow-y", "auto"}});
        ApplyDeclarations(*w, first, nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetOpacity(), 0.25f);
        EXPECT_EQ(w->GetComputedStyle()->width.value, 10.0f);
        EXPECT_TRUE(w->IsStyleTransformFromStyles());
        EXPECT_FALSE(w->IsVisible());
        EXPECT_FALSE(w->IsEnabled());
        EXPECT_TRUE(w->GetClipChildren());
        // Until now the list had hidden the widget. This call is outside any guard, so code takes
        // visibility over and the "hidden" in the next list no longer has an effect.
        w->SetVisible(true); // set by code after a restyle
        ApplyDeclarations(*w, List({{"opacity", "0.75"}, {"visibility", "hidden"}, {"width", "20px"}}), nullptr,
                          nullptr, kContext);
        EXPECT_EQ(w->GetOpacity(), 0.25f);
        EXPECT_TRUE(w->IsVisible());
        EXPECT_EQ(w->GetComputedStyle()->width.value, 20.0f);

        // An empty list must still be applied: this call is what puts back everything the earlier
        // lists changed. Values set by code are left out of that, so opacity stays at 0.25 and
        // does not return to the default.
        ApplyDeclarations(*w, StyleDeclarationList(), nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetComputedStyle()->width.kind, Length::kAuto);
        EXPECT_EQ(w->GetPaddingPixels().right, 0.0f);
        EXPECT_EQ(w->GetPaddingPixels().left, 0.0f);
        EXPECT_FALSE(w->GetClipChildren());
        EXPECT_TRUE(w->IsEnabled());
        EXPECT_EQ(w->GetDirection(), 0);
        // The transform object can still be read after the reset; no transform means an empty ops
        // list, not a null pointer.
        EXPECT_TRUE(w->GetStyleTransform()->ops.IsEmpty());
        EXPECT_EQ(w->GetOpacity(), 0.25f);
    }

    // An origin without a transform must not be dropped. It installs a transform with no
    // operations that carries the origin, each axis with its own unit.
    TEST(StyleApply, OriginAloneInstallsAnEmptyTransform)
    {
        core::Ref<UIWidget> w = Apply({{"transform-origin", "10px 20%"}});
        EXPECT_TRUE(w->IsStyleTransformFromStyles());
        EXPECT_TRUE(w->GetStyleTransform()->ops.IsEmpty());
        EXPECT_EQ(w->GetStyleTransform()->originX.value, 10.0f);
        EXPECT_EQ(w->GetStyleTransform()->originY.unit, TransformLength::kPercent);
        EXPECT_EQ(w->GetStyleTransform()->originY.value, 20.0f);
        core::Ref<UIWidget> t = Apply({{"transform", "translate(10px, 50%) scale(2, 3)"}});
        // ASSERT rather than EXPECT, because the lines below index ops[0] and ops[1] and must not
        // run on a shorter list. The operations keep the order in which they were written.
        ASSERT_EQ(t->GetStyleTransform()->ops.Size(), 2u);
        EXPECT_EQ(t->GetStyleTransform()->ops[0].x.value, 10.0f);
        EXPECT_EQ(t->GetStyleTransform()->ops[0].y.unit, TransformLength::kPercent);
        // A translate keeps its lengths, with their units, in x and y; a scale keeps plain factors
        // in values, so index 1 is the vertical factor, 3.
        EXPECT_EQ(t->GetStyleTransform()->ops[1].values[1], 3.0f);
        EXPECT_EQ(t->GetStyleTransform()->originX.unit, TransformLength::kPercent);
    }

    // A list that still holds var() is accepted as it is. The substitution happens on a copy, so
    // the caller's list keeps var(--w) and still reports itself unresolved, while the widget gets
    // 12.
    TEST(StyleApply, UnresolvedListsResolveOnACopy)
    {
        StyleDeclarationList list;
        list.SetDeclarationText("--w", "12px", false);
        list.SetDeclarationText("width", "var(--w)", false);
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        ApplyDeclarations(*w, list, nullptr, nullptr, kContext);
        EXPECT_FALSE(list.IsResolved());
        EXPECT_EQ(w->GetComputedStyle()->width.value, 12.0f);
    }
} // namespace

namespace
{
    // Copies by length, so the view needs no terminator and the result does not depend on the
    // widget's string staying unchanged.
    std::string Nav(UIWidget& w)
    {
        const core::StringView v = w.GetNavUp();
        return std::string(v.Data(), v.Size());
    }

    // "nav-up" is a text property and "stick-to-end" a bool property of every node, styled by
    // those css names.
    TEST(StyleApply, ReflectedPropertiesAreAppliedRestoredAndReleased)
    {
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        // Set before the first application, this becomes the value to go back to and does not shut
        // the style out. That differs from SetOpacity in the test above, where a value set by code
        // beforehand wins over the declaration.
        w->SetNavUp(core::WideString("#start"));
        StyleDeclarationList styled;
        // The StyleValue is default-constructed, so the text is what gets converted to the
        // property's type.
        styled.SetDeclaration("nav-up", "#five", StyleValue(), false);
        // A name that matches no property is skipped and leaves no record, which is why exactly
        // one record is expected below.
        styled.SetDeclaration("no-such-property", "1", StyleValue(), false);
        ApplyDeclarations(*w, styled, nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*w), "#five");
        ASSERT_EQ(w->GetStyledProperties().Size(), 1u);

        // The declaration goes away: the unstyled value comes back, and the record can apply again.
        ApplyDeclarations(*w, StyleDeclarationList(), nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*w), "#start");
        ApplyDeclarations(*w, styled, nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*w), "#five");

        // Code changes it: taken over for good, whatever the declarations say later.
        w->SetNavUp(core::WideString("#seven"));
        StyleDeclarationList other;
        other.SetDeclaration("nav-up", "#nine", StyleValue(), false);
        ApplyDeclarations(*w, other, nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*w), "#seven");
        // The record outlives the takeover and keeps its place; its flag is what makes later lists
        // skip the property.
        EXPECT_TRUE(w->GetStyledProperties()[0].takenOver);
        ApplyDeclarations(*w, StyleDeclarationList(), nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*w), "#seven");

        // Code changes it and then the declaration goes away: the code's value stays, and the record
        // is taken over, so a later declaration is not applied either.
        core::Ref<UIWidget> c = core::MakeRef<UIWidget>(core::DefaultAllocator());
        c->SetNavUp(core::WideString("#start"));
        ApplyDeclarations(*c, styled, nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*c), "#five");
        c->SetNavUp(core::WideString("#seven"));
        ApplyDeclarations(*c, StyleDeclarationList(), nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*c), "#seven");
        ApplyDeclarations(*c, styled, nullptr, nullptr, kContext);
        EXPECT_EQ(Nav(*c), "#seven");

        // A text that converts to the value already held sets nothing but records it as applied.
        core::Ref<UIWidget> b = core::MakeRef<UIWidget>(core::DefaultAllocator());
        StyleDeclarationList same;
        same.SetDeclaration("stick-to-end", "false", StyleValue(), false);
        ApplyDeclarations(*b, same, nullptr, nullptr, kContext);
        // A record is expected even though the property did not change. Its applied text, "false",
        // is what tells that the style has already dealt with this property.
        ASSERT_EQ(b->GetStyledProperties().Size(), 1u);
        EXPECT_EQ(std::string(b->GetStyledProperties()[0].applied.CStr()), "false");
    }
} // namespace

#include "Gui/Style/PartStyle.h"

#include "Fonts/FontSet.h"

namespace
{
    // Knows one family; records each request.
    class OneFamilyFonts final : public fonts::FontSet
    {
    public:
        // The request is noted before the family is checked, so lookups that fail are visible too.
        // The size is cut to a whole number, giving entries such as "Known@20".
        fonts::FontHandle* FindFont(core::StringView family, f32 size) override
        {
            requests.push_back(std::string(family.Data(), family.Size()) + "@" + std::to_string(int(size)));
            // The handle is a member, so its address is valid only while this font set lives, and
            // text styles hold on to that pointer.
            return HasFamily(family) ? &handle : nullptr;
        }
        // Returns nothing, so a non-null font in a text style can only have come from FindFont.
        fonts::FontHandle* DefaultFont(f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return "Known"; }
        bool HasFamily(core::StringView name) const override { return name == "Known"; }
        fonts::FontHandle handle;
        std::vector<std::string> requests;
    };

    std::string Text(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // The text-style step installs the computed record on the node; a child inherits what its parent
    // got; code-set text properties keep their values; an empty list returns a root to its baseline.
    TEST(StyleApply, TheTextStyleIsInstalledAndInherited)
    {
        // Declared before the widgets so that it is destroyed after them; their text styles point
        // at its handle.
        OneFamilyFonts fonts;
        core::Ref<UIWidget> parent = core::MakeRef<UIWidget>(core::DefaultAllocator());
        core::Ref<UIWidget> child = core::MakeRef<UIWidget>(core::DefaultAllocator());
        parent->AddChild(child.Get());
        // A copy and not a reference, because the parent's text style changes below and this one
        // serves as the expected end state.
        const TextStyle baseline = parent->GetTextStyle();
        // The family list is walked in order. "Missing" is unknown and dropped, "Known" becomes
        // the family, and the names after it are kept as fallbacks with the quotes removed, giving
        // "Serif, Sans".
        ApplyDeclarations(*parent,
                          List({{"color", "red"}, {"font-family", "Missing, Known, Serif, 'Sans'"}, {"font-size", "20px"},
                                {"font-weight", "bold"}, {"text-align", "center"}, {"line-height", "1.5"}}),
                          nullptr, &fonts, kContext);
        const TextStyle& p = parent->GetTextStyle();
        EXPECT_EQ(p.color.r, 1.0f);
        EXPECT_EQ(p.color.g, 0.0f);
        EXPECT_EQ(p.font, &fonts.handle);
        EXPECT_EQ(Text(p.fontDescription.family), "Known");
        EXPECT_EQ(Text(p.fallbackFamilies), "Serif, Sans");
        EXPECT_EQ(p.fontSize, 20.0f);
        EXPECT_EQ(p.fontDescription.weight, 700);
        EXPECT_EQ(p.horizontalAlignment, 1u);
        EXPECT_TRUE(p.lineHeightIsFactor);
        // The line height was given as a bare factor, so it scales with the font size: 1.5 * 20 =
        // 30.
        EXPECT_EQ(p.EffectiveLineHeight(), 30.0f);

        // Without this call the child would inherit the parent's centred alignment, 1. The code
        // value has to hold against inheritance as well as against declarations.
        child->SetTextAlignment(2, 0); // set by code
        // Relative values start from the parent's computed style, so the parent must have been
        // styled first: 150% of 20 is 30, and "bolder" than 700 is 900.
        ApplyDeclarations(*child, List({{"font-size", "150%"}, {"font-weight", "bolder"}}), nullptr, &fonts, kContext);
        const TextStyle& c = child->GetTextStyle();
        EXPECT_EQ(c.color.r, 1.0f);
        EXPECT_EQ(c.fontSize, 30.0f);
        EXPECT_EQ(Text(c.fallbackFamilies), "Serif, Sans");
        EXPECT_EQ(c.fontDescription.weight, 900);
        EXPECT_EQ(c.horizontalAlignment, 2u);
        // One request per styled node. "Missing" does not appear, so the known family is picked
        // through HasFamily before any font is requested.
        EXPECT_EQ(fonts.requests, (std::vector<std::string>{"Known@20", "Known@30"}));

        ApplyDeclarations(*parent, StyleDeclarationList(), nullptr, &fonts, kContext);
        EXPECT_TRUE(parent->GetTextStyle() == baseline);
        // The base style is checked as well, since styling must change only the installed style
        // and not the defaults it is restored from.
        EXPECT_TRUE(parent->GetBaseTextStyle() == baseline);
    }

    // Equal text styles differ when only their fallback families do.
    TEST(StyleApply, FallbackFamiliesTakePartInTextStyleEquality)
    {
        TextStyle a, b;
        b.fallbackFamilies = core::WideString("Serif");
        EXPECT_FALSE(a == b);
        // Making the field empty again must restore equality, which shows that it alone caused the
        // difference.
        b.fallbackFamilies = core::WideString();
        EXPECT_TRUE(a == b);
    }

    // Records each notification and passes it on, so the widget behaves like a plain UIWidget
    // while the test can check the number and order of calls.
    class PartWidget : public UIWidget
    {
    public:
        void OnPartStyleChanged(core::StringView part) override
        {
            changes.push_back(Text(part));
            UIWidget::OnPartStyleChanged(part);
        }
        std::vector<std::string> changes;
    };

    // The part's list (resolved on a copy when raw) is built into a part style and stored under the
    // part's name: a second application replaces the entry, another name appends one.
    TEST(StyleApply, PartStylesAreStoredByName)
    {
        core::Ref<PartWidget> w = core::MakeRef<PartWidget>(core::DefaultAllocator());
        // Set before the part is styled, because the percentage radius is resolved against the
        // widget's size: 50% of 40 gives the 20 expected below.
        w->SetSize({40, 100});
        StyleDeclarationList raw;
        raw.SetDeclarationText("--c", "red", false);
        raw.SetDeclarationText("background-color", "var(--c)", false);
        raw.SetDeclarationText("border-top-left-radius", "50%", false);
        ApplyPartStyle(*w, "scrollbar-thumb", raw, nullptr, kContext);
        EXPECT_FALSE(raw.IsResolved());
        const PartStyle& thumb = w->FindPartStyle("scrollbar-thumb");
        EXPECT_TRUE(thumb.m_hasBackground);
        EXPECT_EQ(thumb.m_box.background.r, 1.0f);
        EXPECT_TRUE(thumb.m_hasRadius);
        EXPECT_EQ(thumb.m_box.radii[0], 20.0f);

        // A replacement is not a merge. This list names neither background nor radius, so the flag
        // set by the first application has to be clear afterwards.
        ApplyPartStyle(*w, "scrollbar-thumb", List({{"opacity", "0.5"}, {"height", "8px"}}), nullptr, kContext);
        ApplyPartStyle(*w, "scrollbar", List({{"color", "blue"}}), nullptr, kContext);
        // Looked up again instead of reusing thumb, since the applications in between replace one
        // entry and add another.
        const PartStyle& replaced = w->FindPartStyle("scrollbar-thumb");
        EXPECT_FALSE(replaced.m_hasBackground);
        EXPECT_EQ(replaced.m_opacity, 0.5f);
        EXPECT_TRUE(replaced.m_hasHeight);
        EXPECT_EQ(replaced.m_height, 8.0f);
        EXPECT_TRUE(w->FindPartStyle("scrollbar").m_hasColor);
        // Replacing an entry notifies the widget just as adding one does, so the thumb appears
        // twice.
        EXPECT_EQ(w->changes, (std::vector<std::string>{"scrollbar-thumb", "scrollbar-thumb", "scrollbar"}));
    }
    // A list without ordinary declarations takes the layout style straight from the baseline; it
    // must leave the node as a list that the layout's every reader misses does: fresh, after a styled
    // layout (which it undoes) and with a property code set (which it keeps).
    TEST(StyleApply, AnEmptyListAppliesLikeOneThatTheLayoutReadsNothingFrom)
    {
        const std::initializer_list<std::pair<const char*, const char*>> styled = {
            {"width", "10px"},         {"margin", "3px 4px"},   {"display", "none"},
            {"flex-grow", "2"},        {"gap", "4px 5%"},       {"grid-template-columns", "1fr 2fr"},
            {"overflow-x", "hidden"},  {"position", "absolute"}, {"left", "7px"},
            {"aspect-ratio", "2 / 1"}, {"order", "3"},           {"grid-row", "2 / 4"}};
        // History 0 is a fresh node, 1 a node with the styled layout, and 2 the same node with
        // margins then set by code.
        for (int history = 0; history < 3; ++history)
        {
            core::Ref<UIWidget> empty = core::MakeRef<UIWidget>(core::DefaultAllocator());
            core::Ref<UIWidget> walked = core::MakeRef<UIWidget>(core::DefaultAllocator());
            for (UIWidget* w : {empty.Get(), walked.Get()})
            {
                if (history >= 1)
                    ApplyDeclarations(*w, List(styled), nullptr, nullptr, kContext);
                // Outside a guard, so the margins belong to code and must survive the list applied
                // next, even though the styled list had set margins too.
                if (history == 2)
                    w->SetMargin({9.0f, 9.0f, 9.0f, 9.0f});
            }
            ApplyDeclarations(*empty, StyleDeclarationList(), nullptr, nullptr, kContext);
            // The unknown name keeps the list from being empty, so the layout is worked out in the
            // ordinary way and finds nothing to change. Its result is the reference for the empty
            // list.
            ApplyDeclarations(*walked, List({{"x-read-by-nothing", "1"}}), nullptr, nullptr, kContext);
            EXPECT_TRUE(StyleChangeMask(*empty->GetComputedStyle(), *walked->GetComputedStyle()).IsEmpty()) << history;
            EXPECT_EQ(empty->GetClipChildren(), walked->GetClipChildren()) << history;
            // The snapshot holds the layout as it was before styling, which is what the node has
            // to return to.
            const ComputedStyle& baseline = empty->GetStyleSnapshot().computed;
            const StylePropertyMask fromBaseline = StyleChangeMask(baseline, *empty->GetComputedStyle());
            // Histories 0 and 1 must match the baseline completely. History 2 must differ, because
            // the margins set by code, 9 on each side, are still there.
            EXPECT_EQ(fromBaseline.IsEmpty(), history != 2) << history;
            EXPECT_EQ(empty->GetComputedStyle()->marginPx[1], history == 2 ? 9.0f : baseline.marginPx[1]) << history;
            EXPECT_EQ(empty->GetComputedStyle()->flexGrow, baseline.flexGrow) << history;
            EXPECT_EQ(empty->GetComputedStyle()->display, baseline.display) << history;
        }
    }
    // The == operator treats 0.0 and -0.0 as equal and a NaN as different from itself. Comparing
    // the bits reverses both, which the "-0" and NaN cases below depend on.
    bool SameBits(f32 a, f32 b) { return std::bit_cast<u32>(a) == std::bit_cast<u32>(b); }

    // Field by field, floats by their bits.
    bool SameTextStyleBits(const TextStyle& a, const TextStyle& b)
    {
        // Strings are compared by content and the font by its pointer. A field added to TextStyle
        // has to be added here too, or the test would not notice when it gets lost.
        return SameBits(a.color.r, b.color.r) && SameBits(a.color.g, b.color.g) && SameBits(a.color.b, b.color.b) &&
               SameBits(a.color.a, b.color.a) && a.font == b.font && Text(a.fontName) == Text(b.fontName) &&
               Text(a.fontDescription.family) == Text(b.fontDescription.family) &&
               a.fontDescription.weight == b.fontDescription.weight && a.fontDescription.style == b.fontDescription.style &&
               Text(a.fallbackFamilies) == Text(b.fallbackFamilies) && SameBits(a.fontSize, b.fontSize) &&
               a.horizontalAlignment == b.horizontalAlignment && a.verticalAlignment == b.verticalAlignment &&
               a.whiteSpace == b.whiteSpace && SameBits(a.lineHeight, b.lineHeight) &&
               a.lineHeightIsFactor == b.lineHeightIsFactor && SameBits(a.letterSpacing, b.letterSpacing) &&
               a.overflowWrap == b.overflowWrap;
    }

    // The captured text defaults are the node's own: a node whose text style differs from the
    // fresh one in any single field (a float's sign included) keeps exactly that style as its base,
    // styled away and back; fresh nodes of any alignment share one copy that no node's later
    // changes reach.
    TEST(StyleApply, CapturedTextDefaultsAreTheNodesOwn)
    {
        // Static, so the lambdas can refer to it without a capture; nan is an ordinary local and
        // is captured by value.
        static fonts::FontHandle handle;
        const auto nan = std::numeric_limits<f32>::quiet_NaN();
        // Each entry moves the style away from the fresh one, apart from "fresh" itself. A capture
        // that wrongly took such a node for a fresh one would hand it the shared defaults and lose
        // the change.
        const std::vector<std::pair<const char*, std::function<void(TextStyle&)>>> cases = {
            {"fresh", [](TextStyle&) {}},
            {"color", [](TextStyle& s) { s.color.g = 0.5f; }},
            {"color NaN", [nan](TextStyle& s) { s.color.r = nan; }},
            {"font", [](TextStyle& s) { s.font = &handle; }},
            {"font name", [](TextStyle& s) { s.fontName = core::WideString("Known"); }},
            {"family", [](TextStyle& s) { s.fontDescription.family = core::WideString("Known"); }},
            {"weight", [](TextStyle& s) { s.fontDescription.weight = 700; }},
            {"italic", [](TextStyle& s) { s.fontDescription.style = 1; }},
            {"fallbacks", [](TextStyle& s) { s.fallbackFamilies = core::WideString("Serif"); }},
            {"size", [](TextStyle& s) { s.fontSize = 12.0f; }},
            {"size -0", [](TextStyle& s) { s.fontSize = -0.0f; }},
            {"centre middle", [](TextStyle& s) { s.horizontalAlignment = 1, s.verticalAlignment = 1; }},
            {"end bottom", [](TextStyle& s) { s.horizontalAlignment = 4, s.verticalAlignment = 2; }},
            {"alignment past the table", [](TextStyle& s) { s.horizontalAlignment = 9; }},
            {"white space", [](TextStyle& s) { s.whiteSpace = 3; }},
            {"line height", [](TextStyle& s) { s.lineHeight = 1.5f, s.lineHeightIsFactor = true; }},
            {"line height -0", [](TextStyle& s) { s.lineHeight = -0.0f; }},
            {"letter spacing -0", [](TextStyle& s) { s.letterSpacing = -0.0f; }},
            {"overflow wrap", [](TextStyle& s) { s.overflowWrap = 1; }},
        };
        core::Ref<UIWidget> fresh = core::MakeRef<UIWidget>(core::DefaultAllocator());
        ApplyDeclarations(*fresh, StyleDeclarationList(), nullptr, nullptr, kContext);
        // Points into the fresh node's defaults, so that node has to stay alive until the last
        // comparison.
        const TextStyle* shared = &fresh->GetBaseTextStyle();
        for (const auto& [name, change] : cases)
        {
            core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
            TextStyle own = w->GetTextStyle();
            change(own);
            // Through another style first: an equal style (a zero of either sign) is not stored.
            TextStyle step = own;
            // No case sets blue to 0.75, so both calls below bring a real change. Going straight
            // from a size of 0 to -0.0 would compare equal and leave the old sign in place.
            step.color.b = 0.75f;
            w->SetTextStyle(step);
            w->SetTextStyle(own);
            // Checks the setup itself: if the style did not arrive bit for bit, the comparisons
            // below would say nothing about the capture.
            ASSERT_TRUE(SameTextStyleBits(w->GetTextStyle(), own)) << name;
            ApplyDeclarations(*w, List({{"color", "#102030"}, {"letter-spacing", "2px"}, {"white-space", "pre"}}), nullptr,
                              nullptr, kContext);
            EXPECT_TRUE(SameTextStyleBits(w->GetBaseTextStyle(), own)) << name;
            // Shows that the list really took effect, including in the case whose own white space
            // is 3; otherwise an unchanged base style would prove little.
            EXPECT_EQ(w->GetTextStyle().whiteSpace, 2) << name;
            ApplyDeclarations(*w, StyleDeclarationList(), nullptr, nullptr, kContext);
            EXPECT_TRUE(SameTextStyleBits(w->GetTextStyle(), own)) << name;
            // Later changes of the node's style leave its defaults, and the shared copy, alone.
            TextStyle later = own;
            // Blue changes again and the alignment goes to 0. This runs after the defaults were
            // captured, so a base style that merely referred to the current one would follow the
            // change and fail.
            later.color.b = 0.25f;
            later.horizontalAlignment = 0;
            w->SetTextStyle(later);
            EXPECT_TRUE(SameTextStyleBits(w->GetBaseTextStyle(), own)) << name;
            EXPECT_TRUE(SameTextStyleBits(*shared, TextStyle())) << name;
        }
        core::Ref<UIWidget> other = core::MakeRef<UIWidget>(core::DefaultAllocator());
        // Compares addresses, not contents: a node created after all those changes must still be
        // given the very same copy.
        EXPECT_EQ(&other->GetBaseTextStyle(), shared);
    }
} // namespace
