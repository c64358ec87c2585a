// The text style from declarations: inheritance from the parent's text style, the baseline for
// "initial" and for nodes without a parent style, font requests through a recording fake font set
// and the real TrueType set over DejaVu Sans, and the keyword and number tables.

#include "Gui/Node.h"
#include "Gui/Style/TextStyleRecord.h"

#include "Fonts/FontSet.h"
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace gui;
using guitest::kContext;
using guitest::List;

namespace
{
    // Copies by pointer and length, so the view needs no terminating zero, and gtest can compare
    // and print the result.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // Knows the families it was given; hands out one handle per request and records each.
    class FakeFontSet final : public fonts::FontSet
    {
    public:
        explicit FakeFontSet(std::vector<std::string> families) : m_families(std::move(families)) {}
        // The request is recorded before the family is looked up, so a failed lookup shows in the
        // list too. The size is cut to a whole number: 20.0 under family B is stored as "B@20".
        fonts::FontHandle* FindFont(core::StringView family, f32 size) override
        {
            requests.push_back(Str(family) + "@" + std::to_string(static_cast<int>(size)));
            // Every known family and size gets the same handle, so a test can tell from the
            // pointer that this set served the font, but not for which request; the recorded
            // strings tell that.
            return HasFamily(family) ? &m_handle : nullptr;
        }
        // Neither this call nor HasFamily adds to the requests, so an empty list proves only that
        // FindFont was not called.
        fonts::FontHandle* DefaultFont(f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return "B"; }
        bool HasFamily(core::StringView name) const override
        {
            // The match is exact, including case; a set built with no families knows none.
            for (const std::string& f : m_families)
                if (Str(name) == f)
                    return true;
            return false;
        }

        // In call order, so back() is the latest request. A test that shares one set between cases
        // clears the list before it checks for silence.
        std::vector<std::string> requests;
        fonts::FontHandle m_handle;

    private:
        std::vector<std::string> m_families;
    };

    // A parent style with recognisable values, so that a field that was inherited can be told from
    // one that was not. The vertical alignment is 2 because it must not reach the child, which
    // ends at 0.
    TextStyle Parent()
    {
        TextStyle p;
        p.color = core::Color(0.5f, 0.25f, 1.0f, 1.0f);
        p.horizontalAlignment = 1;
        p.verticalAlignment = 2;
        p.whiteSpace = 3;
        p.lineHeight = 1.25f;
        p.lineHeightIsFactor = true;
        p.fontDescription.family = core::StringView("Parent");
        p.fontDescription.weight = 600;
        p.fontDescription.style = 1;
        p.fontSize = 12.0f;
        p.letterSpacing = 2.0f;
        p.overflowWrap = 1;
        return p;
    }

    // A node without locally set properties and a default baseline. Compute also passes a default
    // style as the node's current one, so a test that cares about current values has to call
    // ComputeTextStyle itself.
    struct Fixture
    {
        core::Ref<UIWidget> node = core::MakeRef<UIWidget>(core::DefaultAllocator());
        TextStyle baseline;
        // A null parent stands for a root, which falls back to the baseline; without a font set no
        // family can be looked up.
        TextStyle Compute(const StyleDeclarationList& list, const TextStyle* parent, fonts::FontSet* fonts = nullptr)
        {
            return ComputeTextStyle(list, *node, TextStyle(), baseline, parent, fonts, kContext);
        }
    };

    TEST(StyleText, WithoutDeclarationsAChildInheritsAndARootKeepsItsBaseline)
    {
        Fixture f;
        const TextStyle parent = Parent();
        const TextStyle child = f.Compute(StyleDeclarationList(), &parent);
        EXPECT_EQ(child.color.b, 1.0f);
        EXPECT_EQ(child.horizontalAlignment, 1u);
        EXPECT_EQ(child.verticalAlignment, 0u); // not inherited
        EXPECT_EQ(child.whiteSpace, 3);
        EXPECT_EQ(child.lineHeight, 1.25f);
        EXPECT_TRUE(child.lineHeightIsFactor);
        EXPECT_EQ(Str(child.fontDescription.family), "Parent");
        EXPECT_EQ(child.fontDescription.weight, 600);
        EXPECT_EQ(child.fontDescription.style, 1);
        EXPECT_EQ(child.fontSize, 12.0f);
        EXPECT_EQ(child.letterSpacing, 2.0f);
        EXPECT_EQ(child.overflowWrap, 1);
        // With no parent the same empty list yields the baseline values: alignment 3 and white
        // space 1, where the child above got 1 and 3.
        const TextStyle root = f.Compute(StyleDeclarationList(), nullptr);
        EXPECT_EQ(root.horizontalAlignment, 3u);
        EXPECT_EQ(root.whiteSpace, 1);
        EXPECT_EQ(root.color.r, 1.0f);
        StyleDeclarationList initial;
        // "initial" has to bypass the parent, whose red is 0.5, and take the baseline's 1.0.
        initial.SetDeclaration("color", "initial", StyleValue(), false);
        EXPECT_EQ(f.Compute(initial, &parent).color.r, 1.0f);
    }

    TEST(StyleText, FontSizesAgainstTheParent)
    {
        // "Parent" has to be known here, because a list with only a font size requests the
        // inherited family.
        FakeFontSet fonts({"Parent", "B"});
        Fixture f;
        const TextStyle parent = Parent();
        struct Case
        {
            const char* size;
            // em and percent scale the parent's 12 px (2 x 12 = 24, 1.5 x 12 = 18), while rem
            // scales the 16 px root of kContext (2 x 16 = 32) and ignores the parent.
            f32 expected;
        } cases[] = {{"2em", 24.0f}, {"150%", 18.0f}, {"2rem", 32.0f}, {"10px", 10.0f}};
        for (const Case& c : cases)
            EXPECT_EQ(f.Compute(List({{"font-size", c.size}}), &parent, &fonts).fontSize, c.expected) << c.size;
        EXPECT_EQ(fonts.requests.back(), "Parent@10");
        // A size alone with no inherited family requests nothing: the font fields stay as they were.
        fonts.requests.clear();
        TextStyle unnamed = parent;
        unnamed.fontDescription.family = core::WideString();
        // The result is neither the declared 30 nor the parent's 12: the size stays at the 0 of
        // the default current style that Compute passes in.
        EXPECT_EQ(f.Compute(List({{"font-size", "30px"}}), &unnamed, &fonts).fontSize, 0.0f);
        EXPECT_TRUE(fonts.requests.empty());
        // A family without a size under a parent of size 0 asks at 16.
        unnamed.fontSize = 0.0f;
        // The returned style is dropped, since only the request it causes matters here.
        f.Compute(List({{"font-family", "B"}}), &unnamed, &fonts);
        EXPECT_EQ(fonts.requests.back(), "B@16");
    }

    TEST(StyleText, FamilyListsChooseTheFirstKnownFamily)
    {
        FakeFontSet fonts({"B"});
        struct Case
        {
            const char* text;
            bool withFonts;
            // The first usable name in the list, whether the font set knows it or not.
            const char* first;
            // The first name the set knows, or the first usable name when there is no set to ask.
            const char* chosen;
            // What follows the chosen name. Names before it are dropped: with only B known, "A, B,
            // C" leaves "C", but without a set A is chosen and "B, C" remains. If no name is
            // known, both this and the choice are empty.
            const char* fallback;
        } cases[] = {
            {"A, B, C", true, "A", "B", "C"},
            {"A, B, C", false, "A", "A", "B, C"},
            {"'A',  \"B\" , C D", true, "A", "B", "C D"},
            {"'', \"\", A, B", false, "A", "A", "B"},
            {"X, Y", true, "X", "", ""},
        };
        // The cases also fix the parsing: quotes and the spaces around a name go away, the space
        // inside "C D" stays, and empty quoted names are skipped, so A comes first in the fourth
        // case.
        for (const Case& c : cases)
        {
            const FontFamilyChoice choice = ResolveFontFamilyList(c.text, c.withFonts ? &fonts : nullptr);
            EXPECT_EQ(Str(choice.first), c.first) << c.text;
            EXPECT_EQ(Str(choice.chosen), c.chosen) << c.text;
            EXPECT_EQ(Str(choice.fallback), c.fallback) << c.text;
        }
        Fixture f;
        const TextStyle parent = Parent();
        // Family and size are declared together, so the one request has to combine the chosen
        // family with the new size, B at 20, and not with the parent's 12.
        const TextStyle style = f.Compute(List({{"font-family", "A, B, C"}, {"font-size", "20px"}}), &parent, &fonts);
        EXPECT_EQ(Str(style.fontDescription.family), "B");
        EXPECT_EQ(Str(style.fallbackFamilies), "C");
        EXPECT_EQ(style.font, &fonts.m_handle);
        EXPECT_EQ(fonts.requests.back(), "B@20");
    }

    TEST(StyleText, LineHeightWeightStyleAndKeywords)
    {
        Fixture f;
        TextStyle parent = Parent();
        // Percentages below resolve against this size: 150% of 20 is 30.
        parent.fontSize = 20.0f;
        struct LineCase
        {
            const char* text;
            f32 value;
            // A bare number stays a factor, while a percentage or a length becomes a fixed height.
            // "-2" is raised to 0 but is still a factor, "normal" is a plain 0, and unreadable
            // text keeps the inherited factor 1.25.
            bool factor;
        } lines[] = {{"1.5", 1.5f, true}, {"150%", 30.0f, false}, {"24px", 24.0f, false}, {"-2", 0.0f, true},
                     {"normal", 0.0f, false}, {"bogus", 1.25f, true}};
        for (const LineCase& c : lines)
        {
            StyleDeclarationList list;
            // The raw text goes in with a default StyleValue, so the result depends on how the
            // text itself is read.
            list.SetDeclaration("line-height", c.text, StyleValue(), false);
            const TextStyle s = f.Compute(list, &parent);
            EXPECT_EQ(s.lineHeight, c.value) << c.text;
            EXPECT_EQ(s.lineHeightIsFactor, c.factor) << c.text;
        }
        struct WeightCase
        {
            u16 parentWeight;
            const char* text;
            // "bolder" and "lighter" move to a step that depends on the parent's weight, not by a
            // fixed amount: 300 goes up to 400, but 400 goes up to 700. The out-of-range 1001 is
            // ignored and leaves the parent's 500, and 350.9 loses its fraction.
            u16 expected;
        } weights[] = {{400, "bolder", 700}, {600, "bolder", 900}, {300, "bolder", 400}, {600, "lighter", 400},
                       {800, "lighter", 700}, {400, "lighter", 100}, {500, "1001", 500}, {500, "350.9", 350},
                       {500, "bold", 700}, {500, "normal", 400}};
        for (const WeightCase& c : weights)
        {
            parent.fontDescription.weight = c.parentWeight;
            StyleDeclarationList list;
            list.SetDeclaration("font-weight", c.text, StyleValue(), false);
            EXPECT_EQ(f.Compute(list, &parent).fontDescription.weight, c.expected) << c.text << " under " << c.parentWeight;
        }
        struct KeywordCase
        {
            const char* name;
            const char* text;
            // A pointer to member lets one table check different fields of the result.
            u32 TextStyle::*field;
            u32 expected;
        } keywords[] = {{"text-align", "justify", &TextStyle::horizontalAlignment, 0},
                        {"text-align", "centre", &TextStyle::horizontalAlignment, 1},
                        {"text-align", "sideways", &TextStyle::horizontalAlignment, 1},
                        {"vertical-align", "center", &TextStyle::verticalAlignment, 1},
                        {"vertical-align", "sideways", &TextStyle::verticalAlignment, 0}};
        // An unknown keyword acts as if nothing was declared, so "sideways" gives the inherited 1
        // for text-align but 0 for vertical-align, which does not inherit.
        for (const KeywordCase& c : keywords)
        {
            StyleDeclarationList list;
            list.SetDeclaration(c.name, c.text, StyleValue(), false);
            EXPECT_EQ(f.Compute(list, &parent).*c.field, c.expected) << c.name << ": " << c.text;
        }
        StyleDeclarationList oblique;
        oblique.SetDeclaration("font-style", "oblique 10deg", StyleValue(), false);
        // Set to 0 so that the expected 1 can come only from the declaration; the angle after
        // "oblique" does not stop the keyword from matching.
        parent.fontDescription.style = 0;
        EXPECT_EQ(f.Compute(oblique, &parent).fontDescription.style, 1);
        StyleDeclarationList spacing;
        spacing.SetDeclaration("letter-spacing", "0.5em", StyleValue(), false);
        spacing.SetDeclaration("white-space", "pre-line", StyleValue(), false);
        spacing.SetDeclaration("overflow-wrap", "anywhere", StyleValue(), false);
        // Parent() already holds 3 for white space and 1 for overflow wrap, so it is left out here
        // to keep inheritance from passing for a parsed value. The em is the 16 px of kContext:
        // 0.5 x 16 = 8.
        const TextStyle s = f.Compute(spacing, nullptr);
        EXPECT_EQ(s.letterSpacing, 8.0f);
        EXPECT_EQ(s.whiteSpace, 3);
        EXPECT_EQ(s.overflowWrap, 1);
    }

    TEST(StyleText, LocallySetPropertiesKeepTheirValues)
    {
        Fixture f;
        // These two bits together cover the colour and the font weight, the two properties
        // declared below.
        f.node->MarkPropertiesSet(StylePropertyMask::FromBit(53) | StylePropertyMask::FromBit(62));
        TextStyle current;
        current.color = core::Color(0.0f, 1.0f, 0.0f, 1.0f);
        // Unlike both the declared bold (700) and the parent's 600, so a surviving 250 can come
        // only from the current style.
        current.fontDescription.weight = 250;
        const TextStyle parent = Parent();
        const TextStyle s = ComputeTextStyle(List({{"color", "red"}, {"font-weight", "bold"}}), *f.node, current,
                                                  f.baseline, &parent, nullptr, kContext);
        EXPECT_EQ(s.color.g, 1.0f);
        EXPECT_EQ(s.fontDescription.weight, 250);
    }

    // A list without any ordinary declaration takes a shorter way than one whose declarations name
    // no text property; both must give the same style, field by field and bit for bit, whichever text
    // properties code set, with or without a parent, from a current style unlike both the parent
    // and the baseline, and neither asks the font set anything.
    TEST(StyleText, AnEmptyListGivesWhatAListWithoutTextPropertiesGives)
    {
        TextStyle current;
        current.color = core::Color(0.1f, 0.2f, 0.3f, 0.4f);
        current.horizontalAlignment = 2;
        current.verticalAlignment = 1;
        current.whiteSpace = 2;
        current.lineHeight = 30.0f;
        current.lineHeightIsFactor = false;
        current.fontDescription.family = core::StringView("Current family with a long name past the inline room");
        current.fallbackFamilies = core::StringView("Current fallback");
        current.fontName = core::StringView("current-name");
        current.fontDescription.weight = 800;
        current.fontDescription.style = 0;
        current.fontSize = 31.0f;
        // Negative zero equals positive zero under ==, so only the bit comparison below notices if
        // one way of computing turns it into the other.
        current.letterSpacing = -0.0f;
        current.overflowWrap = 0;
        // Three separate handles, so the pointer in a result shows whether its font came from the
        // current style, the parent or the baseline.
        fonts::FontHandle currentFont, parentFont, baselineFont;
        current.font = &currentFont;
        TextStyle parent = Parent();
        parent.font = &parentFont;
        parent.fallbackFamilies = core::StringView("Parent fallback");
        TextStyle baseline;
        baseline.color = core::Color(0.9f, 0.8f, 0.7f, 0.6f);
        baseline.verticalAlignment = 2;
        baseline.fontDescription.family = core::StringView("Baseline");
        baseline.fontSize = 9.0f;
        baseline.lineHeight = 0.5f;
        baseline.lineHeightIsFactor = true;
        baseline.letterSpacing = 3.0f;
        baseline.font = &baselineFont;
        // The numbers are not contiguous: 61 is not among them, so a range loop would not do. A
        // new text property needs its bit here and in the full mask below.
        const u32 textBits[] = {53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64};
        // No bit set, each bit alone, the font pair, and all of them.
        std::vector<std::vector<u32>> masks = {{}, {54, 55}, {53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64}};
        for (u32 bit : textBits)
            masks.push_back({bit});
        const StyleDeclarationList empty;
        const StyleDeclarationList nothingTextual = List({{"width", "3px"}, {"--custom", "red"}});
        // Custom properties alone (a part's inherited current colour among them) hold nothing a
        // text property reads either.
        const StyleDeclarationList customOnly = List({{"--custom", "red"}, {"--gui-current-color", "#102030"}});
        // Makes sure List kept both custom properties; if it had dropped them, the "custom only"
        // run would merely repeat the empty one.
        ASSERT_EQ(customOnly.Count(), 2u);
        const std::pair<const StyleDeclarationList*, const char*> quickLists[] = {{&empty, "empty"},
                                                                                 {&customOnly, "custom only"}};
        // The casts give both entries one type, without which the braced list could not be
        // deduced. Two parents, 14 masks (three listed and eleven single bits) and two quick lists
        // make 56 comparisons.
        for (const TextStyle* from : {static_cast<const TextStyle*>(nullptr), static_cast<const TextStyle*>(&parent)})
            for (const std::vector<u32>& mask : masks)
            {
                // A fresh node for each mask, so that marks from the previous one cannot carry
                // over.
                core::Ref<UIWidget> node = core::MakeRef<UIWidget>(core::DefaultAllocator());
                for (u32 bit : mask)
                    node->MarkPropertiesSet(StylePropertyMask::FromBit(bit));
                // The set knows the parent, baseline and current families, so any lookup would
                // succeed as well as be recorded. Both ways of computing share it, so the check
                // for no requests covers both.
                FakeFontSet fonts({"Parent", "Baseline", "Current family with a long name past the inline room"});
                // The reference result: "width" is an ordinary declaration but no text property,
                // so this list takes the longer way.
                const TextStyle full = ComputeTextStyle(nothingTextual, *node, current, baseline, from, &fonts, kContext);
                for (const auto& [quickList, quickName] : quickLists)
                {
                const TextStyle quick = ComputeTextStyle(*quickList, *node, current, baseline, from, &fonts, kContext);
                // Names the failing combination, for example "custom only, no parent 54 55".
                std::string where = std::string(quickName) + (from != nullptr ? ", parent" : ", no parent");
                for (u32 bit : mask)
                    where += " " + std::to_string(bit);
                auto bits = [](f32 v) {
                    u32 b;
                    // Copying the bytes reads the float's representation without breaking the
                    // aliasing rules.
                    std::memcpy(&b, &v, 4);
                    return b;
                };
                EXPECT_EQ(bits(quick.color.r), bits(full.color.r)) << where;
                EXPECT_EQ(bits(quick.color.a), bits(full.color.a)) << where;
                EXPECT_EQ(quick.font, full.font) << where;
                EXPECT_EQ(Str(quick.fontName), Str(full.fontName)) << where;
                EXPECT_EQ(Str(quick.fontDescription.family), Str(full.fontDescription.family)) << where;
                EXPECT_EQ(Str(quick.fallbackFamilies), Str(full.fallbackFamilies)) << where;
                EXPECT_EQ(quick.fontDescription.weight, full.fontDescription.weight) << where;
                EXPECT_EQ(quick.fontDescription.style, full.fontDescription.style) << where;
                EXPECT_EQ(bits(quick.fontSize), bits(full.fontSize)) << where;
                EXPECT_EQ(quick.horizontalAlignment, full.horizontalAlignment) << where;
                EXPECT_EQ(quick.verticalAlignment, full.verticalAlignment) << where;
                EXPECT_EQ(quick.whiteSpace, full.whiteSpace) << where;
                EXPECT_EQ(bits(quick.lineHeight), bits(full.lineHeight)) << where;
                EXPECT_EQ(quick.lineHeightIsFactor, full.lineHeightIsFactor) << where;
                EXPECT_EQ(bits(quick.letterSpacing), bits(full.letterSpacing)) << where;
                EXPECT_EQ(quick.overflowWrap, full.overflowWrap) << where;
                EXPECT_TRUE(fonts.requests.empty()) << where;
                }
            }
    }

#ifdef GUI_TEST_FONT
    // Built only when GUI_TEST_FONT is defined, since it has to name a font file that can be read.
    TEST(StyleText, TheTrueTypeSetServesDejaVuSans)
    {
        std::ifstream file(GUI_TEST_FONT, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened gives an empty vector, which the next check stops at. The bytes are
        // declared before the set and so outlive it, whether or not the set copies them.
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        fonts::TrueTypeFontSet set;
        ASSERT_EQ(set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), fonts::FontBakeSettings()),
                  core::ErrorCode::Ok);
        Fixture f;
        // "Missing" was never added and is passed over, the quoted name matches the one given to
        // AddFontData, and "serif" is left as the fallback.
        const TextStyle s =
            f.Compute(List({{"font-family", "Missing, 'DejaVu Sans', serif"}, {"font-size", "20px"}}), nullptr, &set);
        EXPECT_NE(s.font, nullptr);
        EXPECT_EQ(Str(s.fontDescription.family), "DejaVu Sans");
        EXPECT_EQ(Str(s.fallbackFamilies), "serif");
        EXPECT_EQ(s.fontSize, 20.0f);
    }
#endif
} // namespace
