// Nodes that share one cascade result through the style engine (one declaration store for every
// node of a cascade key) while their other inputs differ: the inherited font size, the widget kind
// and its reflected properties, and a later change to one of them.

#include "Fonts/FontSet.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/PartStyle.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/ValueConversion.h"
#include "TestGui.h"
#include "StyleTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui;
using guitest::AnySizeFonts;
using guitest::Make;

namespace
{
    // Serves one family of any size through whichever of two handles it is told to, counting
    // the requests.
    class SwitchingFonts final : public fonts::FontSet
    {
    public:
        fonts::FontHandle* FindFont(core::StringView family, f32) override
        {
            ++requests;
            return HasFamily(family) ? (second ? &b : &a) : nullptr;
        }
        fonts::FontHandle* DefaultFont(f32) override { return second ? &b : &a; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return "Known"; }
        bool HasFamily(core::StringView name) const override { return name == "Known"; }
        fonts::FontHandle a, b;
        bool second = false;
        int requests = 0;
    };

    bool SameBits(f32 x, f32 y) { return std::memcmp(&x, &y, sizeof x) == 0; }

    // Every field of two text styles, bit for bit.
    void ExpectSameTextStyle(const TextStyle& shared, const TextStyle& fresh, const std::string& where)
    {
        EXPECT_TRUE(SameBits(shared.color.r, fresh.color.r) && SameBits(shared.color.g, fresh.color.g) &&
                    SameBits(shared.color.b, fresh.color.b) && SameBits(shared.color.a, fresh.color.a))
            << where;
        EXPECT_EQ(shared.font, fresh.font) << where;
        EXPECT_EQ(std::string(shared.fontName.CStr()), std::string(fresh.fontName.CStr())) << where;
        EXPECT_EQ(std::string(shared.fontDescription.family.CStr()), std::string(fresh.fontDescription.family.CStr())) << where;
        EXPECT_EQ(shared.fontDescription.weight, fresh.fontDescription.weight) << where;
        EXPECT_EQ(shared.fontDescription.style, fresh.fontDescription.style) << where;
        EXPECT_EQ(std::string(shared.fallbackFamilies.CStr()), std::string(fresh.fallbackFamilies.CStr())) << where;
        EXPECT_TRUE(SameBits(shared.fontSize, fresh.fontSize)) << where << ": " << shared.fontSize << " " << fresh.fontSize;
        EXPECT_EQ(shared.horizontalAlignment, fresh.horizontalAlignment) << where;
        EXPECT_EQ(shared.verticalAlignment, fresh.verticalAlignment) << where;
        EXPECT_EQ(shared.whiteSpace, fresh.whiteSpace) << where;
        EXPECT_TRUE(SameBits(shared.lineHeight, fresh.lineHeight)) << where << ": " << shared.lineHeight << " " << fresh.lineHeight;
        EXPECT_EQ(shared.lineHeightIsFactor, fresh.lineHeightIsFactor) << where;
        EXPECT_TRUE(SameBits(shared.letterSpacing, fresh.letterSpacing)) << where;
        EXPECT_EQ(shared.overflowWrap, fresh.overflowWrap) << where;
    }

    class Widget : public UIWidget
    {
    };

    template <class T>
    core::Ref<T> Add(Node* parent, const char* tag, std::initializer_list<const char*> classes)
    {
        core::Ref<T> w = Make<T>();
        w->SetTag(tag);
        for (const char* c : classes)
            w->AddClass(c);
        parent->AddChild(w.Get());
        return w;
    }

    class StyleApplySharing : public guitest::TestGui
    {
    protected:
        void SetUp() override
        {
            guitest::TestGui::SetUp();
            engine.SetFontSet(&fonts);
        }
        void Sheet(const char* text) { engine.SetThemeSheet(StyleSheet::Parse(text, "theme", nullptr)); }
        void Pass() { engine.Update(*root); }
        AnySizeFonts fonts;
        StyleEngine engine;
    };

    // Items alike but for their parent's font size: the em lengths and the inherited text size
    // follow each one's parent, for the widget kinds alike, also after one of them changes.
    TEST_F(StyleApplySharing, AlikeNodesFollowTheirOwnInheritedFontSize)
    {
        Sheet(".big { font-family: Known; font-size: 20px } .small { font-family: Known; font-size: 10px }"
              ".item { font-size: 150%; width: 2em; padding-top: 1em; border-top-style: solid; border-top-width: 0.5em;"
              " background-color: red; row-gap: 1em }");
        core::Ref<Widget> big = Add<Widget>(root.Get(), "panel", {"big"});
        core::Ref<Widget> small = Add<Widget>(root.Get(), "panel", {"small"});
        std::vector<core::Ref<Widget>> bigItems, smallItems;
        for (int i = 0; i < 4; ++i)
        {
            bigItems.push_back(Add<Widget>(big.Get(), "label", {"item"}));
            smallItems.push_back(Add<Widget>(small.Get(), "label", {"item"}));
        }
        Pass();
        auto expect = [](const Widget& w, f32 fontSize, const std::string& where) {
            EXPECT_EQ(w.GetTextStyle().fontSize, fontSize) << where;
            EXPECT_EQ(w.GetComputedStyle()->width.value, 2.0f * fontSize) << where;
            EXPECT_EQ(w.GetComputedStyle()->rowGapPx, fontSize) << where;
            EXPECT_EQ(w.GetPaddingPixels().top, fontSize) << where;
            EXPECT_EQ(w.GetBoxStyle()->borderWidths.top, 0.5f * fontSize) << where;
        };
        for (usize i = 0; i < 4; ++i)
        {
            expect(*bigItems[i], 30.0f, "big #" + std::to_string(i));
            expect(*smallItems[i], 15.0f, "small #" + std::to_string(i));
        }

        // One parent changes: its items follow, the others keep theirs.
        big->RemoveClass("big");
        big->AddClass("small");
        Pass();
        for (usize i = 0; i < 4; ++i)
        {
            expect(*bigItems[i], 15.0f, "moved #" + std::to_string(i));
            expect(*smallItems[i], 15.0f, "small again #" + std::to_string(i));
        }
        // One item changes: only it loses what the rule gave.
        smallItems[1]->RemoveClass("item");
        Pass();
        EXPECT_EQ(smallItems[1]->GetComputedStyle()->width.kind, Length::kAuto);
        EXPECT_EQ(smallItems[1]->GetBoxStyle()->borderWidths.top, 0.0f);
        expect(*smallItems[0], 15.0f, "kept");
        expect(*smallItems[2], 15.0f, "kept");
    }

    // One rule for two widget kinds: the property only a check box reflects lands on the check
    // boxes alone, and each kind keeps its own baseline for what the rule leaves out.
    TEST_F(StyleApplySharing, AWidgetKindsOwnReflectedPropertyStaysWithThatKind)
    {
        Sheet(".x { checked: true; width: 30px }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {});
        std::vector<core::Ref<CheckBox>> boxes;
        std::vector<core::Ref<Widget>> plain;
        for (int i = 0; i < 3; ++i)
        {
            boxes.push_back(Add<CheckBox>(panel.Get(), "checkbox", {"x"}));
            plain.push_back(Add<Widget>(panel.Get(), "label", {"x"}));
        }
        Pass();
        for (usize i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(boxes[i]->IsCheckedUntracked()) << i;
            EXPECT_EQ(boxes[i]->GetComputedStyle()->width.value, 30.0f) << i;
            EXPECT_EQ(plain[i]->GetComputedStyle()->width.value, 30.0f) << i;
            EXPECT_TRUE(plain[i]->GetStyledProperties().IsEmpty()) << i;
        }
        // One check box leaves the rule: it returns to unchecked, the others stay checked.
        boxes[0]->RemoveClass("x");
        Pass();
        EXPECT_FALSE(boxes[0]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[1]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[2]->IsCheckedUntracked());
        // Code unchecks another one: the style never takes it back.
        boxes[1]->SetChecked(false);
        boxes[1]->MarkStyleDirty(false);
        Pass();
        EXPECT_FALSE(boxes[1]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[2]->IsCheckedUntracked());
    }

    // Many alike items under parents of differing text styles (the items' text styles are shared
    // between alike nodes), each compared field by field with one item styled alone (a fresh
    // computation: its store is applied once), for a table of sheets.
    TEST(StyleApplySharingTable, SharedTextStylesEqualFreshOnes)
    {
        const char* parents = ".a { color: #102030; font-family: Known; font-size: 20px; letter-spacing: 1px; font-weight: 300 }"
                              ".b { color: #405060; font-size: 12px; line-height: 2; text-align: right; font-style: italic }"
                              ".c { color: #708090; font-family: Known; font-size: 16px; white-space: normal; letter-spacing: -0px;"
                              " font-weight: 600; line-height: 150% }";
        struct Case
        {
            const char* name;
            const char* item;
        };
        const Case cases[] = {
            {"inherits everything", ".item { width: 5px }"},
            {"own colour", ".item { color: #abcdef }"},
            {"em size asks the font set", ".item { font-size: 1.5em }"},
            {"percent line height over a requested size", ".item { font-size: 8px; line-height: 50% }"},
            {"initial keywords", ".item { color: initial; font-weight: initial; letter-spacing: initial; line-height: initial }"},
            {"relative weights", ".item { font-weight: bolder; font-style: normal }"},
            {"a family list", ".item { font-family: Missing, Known, Other; font-size: 9px }"},
            {"alignment and wrapping", ".item { text-align: center; vertical-align: middle; overflow-wrap: anywhere; white-space: pre }"},
            {"em letter spacing and length line height", ".item { letter-spacing: 0.25em; line-height: 2em }"},
        };
        const char* parentClasses[] = {"a", "b", "c"};
        for (const Case& c : cases)
        {
            const std::string sheet = std::string(parents) + c.item;
            auto makeGui = []() {
                core::Ref<Gui> gui = Make<Gui>();
                core::Ref<Gui> handed = gui;
                return Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
            };
            // Shared: four items under each of three parents, two rounds of the parents.
            AnySizeFonts fonts;
            core::Ref<SceneRoot> root = makeGui();
            StyleEngine engine;
            engine.SetFontSet(&fonts);
            engine.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
            std::vector<std::pair<int, core::Ref<Widget>>> items;
            for (int round = 0; round < 2; ++round)
                for (int p = 0; p < 3; ++p)
                {
                    core::Ref<Widget> parent = Add<Widget>(root.Get(), "panel", {parentClasses[p]});
                    for (int i = 0; i < 4; ++i)
                        items.push_back({p, Add<Widget>(parent.Get(), "label", {"item"})});
                }
            engine.Update(*root);
            // Fresh: one item alone under each parent kind, in an engine of its own.
            for (int p = 0; p < 3; ++p)
            {
                core::Ref<SceneRoot> aloneRoot = makeGui();
                StyleEngine alone;
                alone.SetFontSet(&fonts);
                alone.SetThemeSheet(StyleSheet::Parse(sheet.c_str(), "theme", nullptr));
                core::Ref<Widget> parent = Add<Widget>(aloneRoot.Get(), "panel", {parentClasses[p]});
                core::Ref<Widget> item = Add<Widget>(parent.Get(), "label", {"item"});
                alone.Update(*aloneRoot);
                for (usize i = 0; i < items.size(); ++i)
                    if (items[i].first == p)
                        ExpectSameTextStyle(items[i].second->GetTextStyle(), item->GetTextStyle(),
                                            std::string(c.name) + " under ." + parentClasses[p] + " #" + std::to_string(i));
            }
        }
    }

    // Alike items share a text style until one input differs: a parent's colour, one item's
    // inline style, one item's own colour set by code, one item moved to another parent.
    TEST_F(StyleApplySharing, ASharedTextStyleFollowsEachInputThatChanges)
    {
        Sheet(".red { color: #ff0000 } .blue { color: #0000ff } .item { font-size: 12px; font-family: Known }");
        core::Ref<Widget> red = Add<Widget>(root.Get(), "panel", {"red"});
        core::Ref<Widget> blue = Add<Widget>(root.Get(), "panel", {"blue"});
        std::vector<core::Ref<Widget>> items;
        for (int i = 0; i < 6; ++i)
            items.push_back(Add<Widget>(i < 3 ? red.Get() : blue.Get(), "label", {"item"}));
        Pass();
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(items[i]->GetTextStyle().color.r, i < 3 ? 1.0f : 0.0f) << i;
            EXPECT_EQ(items[i]->GetTextStyle().fontSize, 12.0f) << i;
            EXPECT_EQ(items[i]->GetTextStyle().font, &fonts.handle) << i;
        }

        red->RemoveClass("red");
        red->AddClass("blue");
        items[4]->SetInlineDeclaration("color", "#00ff00");
        items[5]->SetTextColor(core::Color(0.5f, 0.5f, 0.5f, 1.0f));
        Pass();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(items[i]->GetTextStyle().color.b, 1.0f) << i;
        EXPECT_EQ(items[4]->GetTextStyle().color.g, 1.0f);
        EXPECT_EQ(items[4]->GetTextStyle().color.b, 0.0f);
        EXPECT_EQ(items[5]->GetTextStyle().color.r, 0.5f);

        // An item moved under a parent of another colour takes that one.
        core::Ref<Widget> green = Add<Widget>(root.Get(), "panel", {});
        green->SetTextColor(core::Color(0.0f, 1.0f, 0.0f, 1.0f));
        items[0]->RemoveFromParent();
        green->AddChild(items[0].Get());
        Pass();
        EXPECT_EQ(items[0]->GetTextStyle().color.g, 1.0f);
        EXPECT_EQ(items[0]->GetTextStyle().color.b, 0.0f);
        EXPECT_EQ(items[1]->GetTextStyle().color.b, 1.0f);
    }

    // Alike items in runs under one parent, alternating between parents, and under more parents
    // than a store keeps text styles for: each takes its own parent's colour, also once the
    // parents' colours move on by one and the oldest kept styles are replaced.
    TEST_F(StyleApplySharing, AlikeItemsTakeTheirOwnParentsTextStyleInRunsAndAlternating)
    {
        // No family is named, so the store keeps the text styles it makes.
        Sheet(".item { letter-spacing: 1px; width: 4px }");
        constexpr int kParents = 70;
        auto colourOf = [](int i) { return core::Color(static_cast<f32>(i % kParents) / 128.0f, 0.25f, 0.5f, 1.0f); };
        std::vector<core::Ref<Widget>> parents;
        std::vector<std::pair<int, core::Ref<Widget>>> items;
        for (int p = 0; p < kParents; ++p)
        {
            parents.push_back(Add<Widget>(root.Get(), "panel", {}));
            parents.back()->SetTextColor(colourOf(p));
            // A run of three under this parent.
            for (int i = 0; i < 3; ++i)
                items.push_back({p, Add<Widget>(parents.back().Get(), "label", {"item"})});
        }
        // Alternating: one item under each of two parents in turn.
        for (int i = 0; i < 6; ++i)
            items.push_back({i % 2, Add<Widget>(parents[static_cast<usize>(i % 2)].Get(), "label", {"item"})});
        auto expectColours = [&](int shift, const char* when) {
            for (usize i = 0; i < items.size(); ++i)
            {
                const TextStyle& style = items[i].second->GetTextStyle();
                const core::Color want = colourOf(items[i].first + shift);
                EXPECT_TRUE(style.color.r == want.r && style.color.g == want.g && style.color.b == want.b)
                    << when << " item " << i << " under parent " << items[i].first << ": " << style.color.r;
                EXPECT_EQ(style.letterSpacing, 1.0f) << when << " item " << i;
            }
        };
        Pass();
        expectColours(0, "first pass");
        for (int p = 0; p < kParents; ++p)
            parents[static_cast<usize>(p)]->SetTextColor(colourOf(p + 1));
        Pass();
        expectColours(1, "after the parents changed");
    }

    // A shared text style holds the font the font set gave: when the set answers otherwise, every
    // alike node styled after that (restyled or new) gets the new answer, and each one still asks the set.
    TEST_F(StyleApplySharing, ASharedTextStyleAsksTheFontSetAgain)
    {
        SwitchingFonts switching;
        engine.SetFontSet(&switching);
        Sheet(".panel { font-family: Known; font-size: 10px } .item { font-size: 12px }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {"panel"});
        std::vector<core::Ref<Widget>> items;
        for (int i = 0; i < 4; ++i)
            items.push_back(Add<Widget>(panel.Get(), "label", {"item"}));
        Pass();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(items[i]->GetTextStyle().font, &switching.a) << i;
        switching.second = true;
        switching.requests = 0;
        for (int i = 0; i < 4; ++i)
            items[i]->MarkStyleDirty(false);
        // New alike items have every input the first ones had.
        for (int i = 0; i < 3; ++i)
            items.push_back(Add<Widget>(panel.Get(), "label", {"item"}));
        Pass();
        for (usize i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->GetTextStyle().font, &switching.b) << i;
        EXPECT_GE(switching.requests, 7);
    }

    // A reflected property whose text reads the length context (em) follows a change of the
    // inherited font size although its text stays the same; one in pixels keeps its value, and
    // one that code changed stays code's.
    TEST_F(StyleApplySharing, AReflectedLengthFollowsItsContextUnderTheSameText)
    {
        Sheet(".big { font-family: Known; font-size: 20px } .small { font-family: Known; font-size: 10px }"
              ".em { size: 2em } .px { size: 7px }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {"big"});
        core::Ref<Spacer> em = Add<Spacer>(panel.Get(), "spacer", {"em"});
        core::Ref<Spacer> px = Add<Spacer>(panel.Get(), "spacer", {"px"});
        core::Ref<Spacer> taken = Add<Spacer>(panel.Get(), "spacer", {"px"});
        Pass();
        EXPECT_EQ(em->GetSize(), 40.0f);
        EXPECT_EQ(px->GetSize(), 7.0f);
        EXPECT_EQ(taken->GetSize(), 7.0f);
        taken->SetSize(3.0f);
        panel->RemoveClass("big");
        panel->AddClass("small");
        px->MarkStyleDirty(false);
        taken->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(em->GetSize(), 20.0f);
        EXPECT_EQ(px->GetSize(), 7.0f);
        EXPECT_EQ(taken->GetSize(), 3.0f);
        // The declaration goes away: the value returns to what it was before style set it.
        px->RemoveClass("px");
        Pass();
        EXPECT_EQ(px->GetSize(), Make<Spacer>()->GetSize());
    }

    // A node's first application of a list that names no property of the table (nothing, or only
    // reflected and custom names) leaves the table's properties as they are without running
    // their steps; for a table of nodes and lists it ends in the state the full steps give (the
    // same list applied to a twin whose baseline was captured before, so the full steps run).
    TEST(StyleApplyFirstApplication, ATableFreeListEndsAsTheFullStepsDo)
    {
        struct Case
        {
            const char* name;
            std::vector<std::pair<const char*, const char*>> declarations;
            std::function<core::Ref<UINode>()> make;
            // Changes made while style applies (so that no property counts as set by code).
            std::function<void(UINode&)> prepare;
        };
        auto widget = []() -> core::Ref<UINode> { return Make<Widget>(); };
        auto spacer = []() -> core::Ref<UINode> { return Make<Spacer>(); };
        auto check = []() -> core::Ref<UINode> { return Make<CheckBox>(); };
        auto nothing = [](UINode&) {};
        const Case cases[] = {
            {"nothing", {}, widget, nothing},
            {"custom only", {{"--accent", "red"}}, widget, nothing},
            {"a reflected length", {{"size", "7px"}}, spacer, nothing},
            {"a reflected em length", {{"size", "2em"}}, spacer, nothing},
            {"a reflected flag", {{"checked", "true"}}, check, nothing},
            {"an unknown name", {{"no-such-property", "3"}}, widget, nothing},
            {"a padding percentage", {}, widget,
             [](UINode& n) { n.SetPadding({1.0f, 2.0f, 3.0f, 4.0f}, {0.0f, 10.0f, 0.0f, 0.0f}); }},
            {"a direction style would clear", {}, widget, [](UINode& n) { n.SetDirection(2); }},
            {"an opacity unequal to itself", {}, widget, [](UINode& n) { n.SetOpacity(std::nanf("")); }},
            {"a padding pixel unequal to itself", {}, widget,
             [](UINode& n) { n.SetPadding({0.0f, std::nanf(""), 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}); }},
            {"an opacity and a layout field off their defaults", {}, widget,
             [](UINode& n) {
                 n.SetOpacity(0.5f);
                 ComputedStyle style = *n.GetComputedStyle();
                 style.flexShrink = 3.0f;
                 n.SetComputedStyle(style);
             }},
            {"a layout field unequal to itself", {}, widget,
             [](UINode& n) {
                 ComputedStyle style = *n.GetComputedStyle();
                 style.flexGrow = std::nanf("");
                 n.SetComputedStyle(style);
             }},
            {"a text size unequal to itself", {}, widget,
             [](UINode& n) {
                 TextStyle style = n.GetTextStyle();
                 style.fontSize = std::nanf("");
                 n.SetTextStyle(style);
             }},
            {"a text style changed after its baseline was taken", {}, widget,
             [](UINode& n) {
                 n.GetBaseTextStyle();
                 TextStyle style = n.GetTextStyle();
                 style.letterSpacing = 3.0f;
                 style.color = core::Color(0.0f, 0.0f, 1.0f, 1.0f);
                 n.SetTextStyle(style);
             }},
            {"hidden and disabled", {}, widget,
             [](UINode& n) {
                 n.SetVisible(false);
                 n.SetEnabled(false);
                 n.SetClipChildren(true);
             }},
        };
        const LengthContext context{16.0f, 12.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        for (const Case& c : cases)
            for (bool withParent : {false, true})
            {
                const std::string where = std::string(c.name) + (withParent ? " under a parent" : " alone");
                StyleDeclarationList list;
                for (const auto& d : c.declarations)
                    list.SetDeclarationText(d.first, d.second, false);
                list.Resolve(nullptr);
                core::Ref<Widget> parentA = Make<Widget>(), parentB = Make<Widget>();
                parentA->SetTextColor(core::Color(0.25f, 0.5f, 0.75f, 1.0f));
                parentB->SetTextColor(core::Color(0.25f, 0.5f, 0.75f, 1.0f));
                core::Ref<UINode> first = c.make(), full = c.make();
                for (UINode* n : {first.Get(), full.Get()})
                {
                    ScopedStyleApply apply(n);
                    c.prepare(*n);
                }
                if (withParent)
                {
                    parentA->AddChild(first.Get());
                    parentB->AddChild(full.Get());
                }
                full->CaptureStyleSnapshot();
                ApplyDeclarations(*first, list, nullptr, nullptr, context);
                ApplyDeclarations(*full, list, nullptr, nullptr, context);

                EXPECT_TRUE(SameBits(first->GetOpacity(), full->GetOpacity())) << where;
                EXPECT_EQ(first->GetDirection(), full->GetDirection()) << where;
                const PaddingValues px[2] = {first->GetPaddingPixels(), full->GetPaddingPixels()};
                const PaddingValues pc[2] = {first->GetPaddingPercents(), full->GetPaddingPercents()};
                EXPECT_EQ(std::memcmp(&px[0], &px[1], sizeof px[0]), 0) << where;
                EXPECT_EQ(std::memcmp(&pc[0], &pc[1], sizeof pc[0]), 0) << where;
                const ComputedStyle& a = *first->GetComputedStyle();
                const ComputedStyle& b = *full->GetComputedStyle();
                EXPECT_TRUE(SameBits(a.flexGrow, b.flexGrow)) << where;
                EXPECT_TRUE(StyleChangeMask(a, b).IsEmpty() || !(a.flexGrow == a.flexGrow)) << where;
                EXPECT_EQ(first->GetClipChildren(), full->GetClipChildren()) << where;
                EXPECT_EQ(first->IsEnabled(), full->IsEnabled()) << where;
                EXPECT_EQ(first->IsVisible(), full->IsVisible()) << where;
                EXPECT_EQ(first->IsBoxStyleFromStyles(), full->IsBoxStyleFromStyles()) << where;
                EXPECT_EQ(first->IsStyleTransformFromStyles(), full->IsStyleTransformFromStyles()) << where;
                ExpectSameTextStyle(first->GetTextStyle(), full->GetTextStyle(), where);
                for (u32 bit = 0; bit < 128; ++bit)
                    EXPECT_EQ(first->IsPropertySet(bit), full->IsPropertySet(bit)) << where << " bit " << bit;
                ASSERT_EQ(first->GetStyledProperties().Size(), full->GetStyledProperties().Size()) << where;
                for (usize i = 0; i < first->GetStyledProperties().Size(); ++i)
                    EXPECT_EQ(std::string(first->GetStyledProperties()[i].applied.CStr()),
                              std::string(full->GetStyledProperties()[i].applied.CStr()))
                        << where;
                if (Spacer* s = core::Cast<Spacer>(static_cast<core::Object*>(first.Get())))
                {
                    EXPECT_EQ(s->GetSize(), static_cast<Spacer*>(full.Get())->GetSize()) << where;
                }
                if (CheckBox* box = core::Cast<CheckBox>(static_cast<core::Object*>(first.Get())))
                {
                    EXPECT_EQ(box->IsCheckedUntracked(), static_cast<CheckBox*>(full.Get())->IsCheckedUntracked()) << where;
                }
            }
    }

    // The first application of an empty list to a node whose values were captured at their
    // defaults skips the check for values unequal to themselves; a node holding such a value (or
    // values off their defaults) is still told of it as the full steps tell a twin whose
    // baseline was captured before: the same draw versions of node and parent.
    TEST(StyleApplyFirstApplication, AValueUnequalToItselfInvalidatesAsTheFullStepsDo)
    {
        struct Case
        {
            const char* name;
            void (*prepare)(UINode&);
        };
        const Case cases[] = {
            {"defaults", [](UINode&) {}},
            {"an opacity unequal to itself", [](UINode& n) { n.SetOpacity(std::nanf("")); }},
            {"a padding pixel unequal to itself",
             [](UINode& n) { n.SetPadding({0.0f, 0.0f, std::nanf(""), 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}); }},
            {"a layout field unequal to itself",
             [](UINode& n) {
                 ComputedStyle style = *n.GetComputedStyle();
                 style.flexBasis.value = std::nanf("");
                 n.SetComputedStyle(style);
             }},
            {"values off their defaults",
             [](UINode& n) {
                 n.SetOpacity(0.5f);
                 ComputedStyle style = *n.GetComputedStyle();
                 style.flexShrink = 3.0f;
                 n.SetComputedStyle(style);
             }},
        };
        for (const Case& c : cases)
        {
            core::Ref<Widget> parents[2] = {Make<Widget>(), Make<Widget>()};
            core::Ref<Widget> nodes[2] = {Make<Widget>(), Make<Widget>()};
            u64 before[2], parentBefore[2];
            for (int i = 0; i < 2; ++i)
            {
                {
                    ScopedStyleApply apply(nodes[i].Get());
                    c.prepare(*nodes[i]);
                }
                parents[i]->AddChild(nodes[i].Get());
                parents[i]->SetSize({100, 100});
                nodes[i]->SetSize({10, 10});
                if (i == 1)
                    nodes[i]->CaptureStyleSnapshot();
                before[i] = nodes[i]->GetDrawVersion();
                parentBefore[i] = parents[i]->GetDrawVersion();
            }
            for (int i = 0; i < 2; ++i)
                ApplyDeclarations(*nodes[i], StyleDeclarationList(), nullptr, nullptr, guitest::kContext);
            EXPECT_EQ(nodes[0]->GetDrawVersion() != before[0], nodes[1]->GetDrawVersion() != before[1]) << c.name;
            EXPECT_EQ(parents[0]->GetDrawVersion() != parentBefore[0], parents[1]->GetDrawVersion() != parentBefore[1])
                << c.name;
            EXPECT_EQ(nodes[0]->NeedsLayout(), nodes[1]->NeedsLayout()) << c.name;
            EXPECT_EQ(parents[0]->NeedsLayout(), parents[1]->NeedsLayout()) << c.name;
        }
    }

    // A reflected property is found wherever its declaration sits among table and unknown names
    // (first, between, last, past hundreds of unknown names, after a removal moved it, after a
    // working copy of the list changed a value), and a list that no longer holds it gives the
    // property its value from before style set it; the check box's other table properties
    // apply as a list of the table names alone applies them to a twin.
    TEST(StyleApplyReflected, AReflectedPropertyIsFoundWhereverTheListHoldsIt)
    {
        const LengthContext context{16.0f, 12.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        using Names = std::vector<std::pair<std::string, std::string>>;
        const Names table = {{"width", "30px"}, {"opacity", "0.5"}, {"padding-top", "3px"}, {"color", "#102030"}};
        auto makeList = [](const Names& names) {
            StyleDeclarationList list;
            for (const auto& d : names)
                list.SetDeclarationText(core::StringView(d.first.data(), d.first.size()),
                                        core::StringView(d.second.data(), d.second.size()), false);
            list.Resolve(nullptr);
            return list;
        };
        Names unknown;
        for (int i = 0; i < 300; ++i)
            unknown.push_back({"no-such-" + std::to_string(i), "1"});
        struct Case
        {
            std::string name;
            Names names;
            // Turns the list made of names into the one applied.
            std::function<void(StyleDeclarationList&)> edit;
        };
        auto keep = [](StyleDeclarationList&) {};
        Names between = table, last = table, past = unknown;
        between.insert(between.begin() + 2, {"checked", "true"});
        last.push_back({"checked", "true"});
        past.push_back({"checked", "true"});
        past.insert(past.end(), table.begin(), table.end());
        const Case cases[] = {
            {"first", Names{{"checked", "true"}, {"width", "30px"}, {"opacity", "0.5"}}, keep},
            {"between", between, keep},
            {"last", last, keep},
            {"past 300 unknown names", past, keep},
            {"moved by a removal", between, [](StyleDeclarationList& l) { l.Remove("width"); }},
            {"in a working copy with a changed value",
             between,
             [](StyleDeclarationList& l) {
                 StyleDeclarationList working;
                 working.CopyIntoOwnStore(l);
                 working.Set("opacity", ParseDeclarationValue("opacity", "0.25"));
                 working.Set("flex-grow", ParseDeclarationValue("flex-grow", "2"));
                 l = working;
             }},
        };
        for (const Case& c : cases)
        {
            StyleDeclarationList list = makeList(c.names);
            c.edit(list);
            // The twin gets the same list without the reflected name.
            StyleDeclarationList plain = list;
            plain.Remove("checked");
            core::Ref<CheckBox> box = Make<CheckBox>(), twin = Make<CheckBox>();
            ApplyDeclarations(*box, list, nullptr, nullptr, context);
            ApplyDeclarations(*twin, plain, nullptr, nullptr, context);
            EXPECT_TRUE(box->IsCheckedUntracked()) << c.name;
            EXPECT_FALSE(twin->IsCheckedUntracked()) << c.name;
            ASSERT_EQ(box->GetStyledProperties().Size(), 1u) << c.name;
            EXPECT_EQ(std::string(box->GetStyledProperties()[0].applied.CStr()), "true") << c.name;
            EXPECT_TRUE(SameBits(box->GetOpacity(), twin->GetOpacity())) << c.name;
            EXPECT_TRUE(StyleChangeMask(*box->GetComputedStyle(), *twin->GetComputedStyle()).IsEmpty()) << c.name;
            const PaddingValues padding[2] = {box->GetPaddingPixels(), twin->GetPaddingPixels()};
            EXPECT_EQ(std::memcmp(&padding[0], &padding[1], sizeof padding[0]), 0) << c.name;
            ExpectSameTextStyle(box->GetTextStyle(), twin->GetTextStyle(), c.name);
            // The declaration leaves (the list keeps only table names, or nothing at all): the
            // box is unchecked again.
            ApplyDeclarations(*box, plain, nullptr, nullptr, context);
            EXPECT_FALSE(box->IsCheckedUntracked()) << c.name << " after the removal";
            EXPECT_TRUE(box->GetStyledProperties()[0].applied.IsEmpty()) << c.name << " after the removal";
            ApplyDeclarations(*box, list, nullptr, nullptr, context);
            EXPECT_TRUE(box->IsCheckedUntracked()) << c.name << " declared again";
            StyleDeclarationList none = list;
            none.Remove("checked");
            for (const auto& d : c.names)
                none.Remove(core::StringView(d.first.data(), d.first.size()));
            none.Remove("flex-grow");
            ASSERT_TRUE(none.Declarations().IsEmpty()) << c.name;
            ApplyDeclarations(*box, none, nullptr, nullptr, context);
            EXPECT_FALSE(box->IsCheckedUntracked()) << c.name << " under an empty list";
        }
    }

    // A node's first application of a list whose only table name was removed again runs as for a
    // table-free list, and ends as the full steps do on a twin; one whose table name stays
    // applies it.
    TEST(StyleApplyFirstApplication, ARemovedTableNameLeavesATableFreeList)
    {
        const LengthContext context{16.0f, 12.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        for (bool removed : {true, false})
        {
            StyleDeclarationList list;
            list.SetDeclarationText("size", "7px", false);
            list.SetDeclarationText("width", "30px", false);
            list.Resolve(nullptr);
            if (removed)
                list.Remove("width");
            core::Ref<Spacer> first = Make<Spacer>(), full = Make<Spacer>();
            full->CaptureStyleSnapshot();
            ApplyDeclarations(*first, list, nullptr, nullptr, context);
            ApplyDeclarations(*full, list, nullptr, nullptr, context);
            const std::string where = removed ? "removed" : "kept";
            EXPECT_EQ(first->GetSize(), 7.0f) << where;
            EXPECT_EQ(full->GetSize(), 7.0f) << where;
            EXPECT_EQ(first->GetComputedStyle()->width.value, removed ? full->GetComputedStyle()->width.value : 30.0f)
                << where;
            EXPECT_TRUE(StyleChangeMask(*first->GetComputedStyle(), *full->GetComputedStyle()).IsEmpty()) << where;
            for (u32 bit = 0; bit < 128; ++bit)
                EXPECT_EQ(first->IsPropertySet(bit), full->IsPropertySet(bit)) << where << " bit " << bit;
        }
    }

    // An animation's list (its base with opacity and transform values set each frame) applied over
    // the base takes what the base's store keeps for the other steps: over frames in which the
    // node's size, the length context, its parent's text style and a property code set change,
    // with an alike node applying the base itself in between, it ends as a twin that applies a
    // copy of the same list with a store of its own (a fresh computation) does.
    TEST(StyleApplyOverBase, AListOverASharedBaseEndsAsAFreshApplication)
    {
        AnySizeFonts fonts;
        StyleDeclarationList base;
        const std::pair<const char*, const char*> declarations[] = {
            {"width", "50%"},           {"padding-top", "1em"},
            {"font-size", "1.5em"},     {"font-family", "Known"},
            {"color", "#102030"},       {"background-color", "#405060"},
            {"border-top-left-radius", "20%"}, {"border-top-width", "0.5em"},
            {"border-top-style", "solid"}, {"opacity", "0.9"},
            {"transform", "translate(2px, 3px)"}, {"row-gap", "1em"},
        };
        for (const auto& d : declarations)
            base.SetDeclarationText(d.first, d.second, false);
        base.Resolve(nullptr);
        ASSERT_TRUE(base.IsResolved());
        core::Ref<Widget> parentKept = Make<Widget>(), parentFresh = Make<Widget>();
        core::Ref<Widget> kept = Make<Widget>(), fresh = Make<Widget>(), alike = Make<Widget>();
        parentKept->AddChild(kept.Get());
        parentKept->AddChild(alike.Get());
        parentFresh->AddChild(fresh.Get());
        StyleDeclarationList working;
        for (int frame = 0; frame < 8; ++frame)
        {
            const std::string where = "frame " + std::to_string(frame);
            const LengthContext context{16.0f, frame < 4 ? 12.0f : 18.0f, 800.0f, 600.0f, 0.0f, 0.0f};
            if (frame == 2)
                for (Widget* n : {kept.Get(), fresh.Get()})
                    n->SetSize(Float2(80.0f, 40.0f));
            if (frame == 3)
                for (Widget* p : {parentKept.Get(), parentFresh.Get()})
                    p->SetTextColor(core::Color(0.25f, 0.5f, 0.75f, 1.0f));
            if (frame == 5)
                for (Widget* n : {kept.Get(), fresh.Get()})
                    n->SetPadding({1.0f, 2.0f, 3.0f, 4.0f}, {0.0f, 0.0f, 0.0f, 0.0f});
            if (frame == 0 || frame == 6)
                working.CopyIntoOwnStore(base);
            const std::string opacity = std::to_string(0.1 * frame);
            const std::string transform = "translate(" + std::to_string(frame) + "px, 1em) scale(1.5)";
            working.Set("opacity", ParseDeclarationValue("opacity", opacity.c_str()));
            if (frame % 2 == 1)
                working.Set("transform", ParseDeclarationValue("transform", transform.c_str()));
            if (frame == 4)
                working.Set("transform-origin", ParseDeclarationValue("transform-origin", "10px 20%"));
            ApplyDeclarations(*alike, base, nullptr, &fonts, context);
            ApplyDeclarationsOver(*kept, working, base, nullptr, &fonts, context);
            StyleDeclarationList own;
            own.CopyIntoOwnStore(working);
            ApplyDeclarations(*fresh, own, nullptr, &fonts, context);

            EXPECT_TRUE(SameBits(kept->GetOpacity(), fresh->GetOpacity())) << where;
            EXPECT_TRUE(StyleChangeMask(*kept->GetComputedStyle(), *fresh->GetComputedStyle()).IsEmpty()) << where;
            const PaddingValues padding[2] = {kept->GetPaddingPixels(), fresh->GetPaddingPixels()};
            EXPECT_EQ(std::memcmp(&padding[0], &padding[1], sizeof padding[0]), 0) << where;
            ExpectSameTextStyle(kept->GetTextStyle(), fresh->GetTextStyle(), where);
            const BoxStyle& a = *kept->GetBoxStyle();
            const BoxStyle& b = *fresh->GetBoxStyle();
            EXPECT_EQ(std::memcmp(&a.background, &b.background, sizeof a.background), 0) << where;
            EXPECT_EQ(std::memcmp(a.radii, b.radii, sizeof a.radii), 0) << where << ": " << a.radii[0] << " " << b.radii[0];
            EXPECT_EQ(std::memcmp(&a.borderWidths, &b.borderWidths, sizeof a.borderWidths), 0) << where;
            EXPECT_EQ(std::memcmp(a.borderColors, b.borderColors, sizeof a.borderColors), 0) << where;
            const StyleTransform& ta = *kept->GetStyleTransform();
            const StyleTransform& tb = *fresh->GetStyleTransform();
            ASSERT_EQ(ta.ops.Size(), tb.ops.Size()) << where;
            for (usize i = 0; i < ta.ops.Size(); ++i)
                EXPECT_EQ(std::memcmp(&ta.ops[i], &tb.ops[i], sizeof ta.ops[i]), 0) << where << " op " << i;
            EXPECT_EQ(std::memcmp(&ta.originX, &tb.originX, sizeof ta.originX), 0) << where;
            EXPECT_EQ(std::memcmp(&ta.originY, &tb.originY, sizeof ta.originY), 0) << where;
            for (u32 bit = 0; bit < 128; ++bit)
                EXPECT_EQ(kept->IsPropertySet(bit), fresh->IsPropertySet(bit)) << where << " bit " << bit;
        }
        // The values that vary made it through (the test would pass on a node styled by neither).
        EXPECT_NEAR(kept->GetOpacity(), 0.7f, 1e-6f);
        EXPECT_EQ(kept->GetTextStyle().fontSize, 24.0f);
        EXPECT_EQ(kept->GetBoxStyle()->radii[0], 8.0f);
    }

    // Alike check boxes share their parts' styles, each one's percentage radius still taken of
    // its own size, and every part style equals one built fresh from the same declarations.
    TEST_F(StyleApplySharing, SharedPartStylesFollowEachNodesSizeAndEqualFreshOnes)
    {
        Sheet(".x::box { border-radius: 50%; background-color: #ff0000; border-top-width: 1em; opacity: 0.5 }"
              ".x::mark { color: #00ff00; width: 4px; height: 2em }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {});
        std::vector<core::Ref<CheckBox>> boxes;
        const f32 sizes[] = {20.0f, 20.0f, 40.0f, 20.0f, 40.0f, 10.0f};
        for (f32 size : sizes)
        {
            core::Ref<CheckBox> box = Add<CheckBox>(panel.Get(), "checkbox", {"x"});
            box->SetSize(Float2(size, size));
            boxes.push_back(box);
        }
        Pass();
        for (usize i = 0; i < boxes.size(); ++i)
        {
            const std::string where = "box #" + std::to_string(i);
            const PartStyle& box = boxes[i]->FindPartStyle("box");
            const PartStyle& mark = boxes[i]->FindPartStyle("mark");
            EXPECT_EQ(box.m_box.radii[0], sizes[i] / 2.0f) << where;
            EXPECT_TRUE(box.m_hasBackground && box.m_hasBorder && box.m_hasRadius) << where;
            EXPECT_EQ(box.m_opacity, 0.5f) << where;
            EXPECT_TRUE(mark.m_hasColor && mark.m_hasWidth && mark.m_hasHeight) << where;
            EXPECT_EQ(mark.m_width, 4.0f) << where;

            // The same declarations built fresh for this node.
            const LengthContext context{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            StyleDeclarationList list;
            list.SetDeclarationText("border-radius", "50%", false);
            list.SetDeclarationText("background-color", "#ff0000", false);
            list.SetDeclarationText("border-top-width", "1em", false);
            list.SetDeclarationText("opacity", "0.5", false);
            list.Resolve(nullptr);
            const PartStyle fresh = BuildPartStyle(*boxes[i], list, nullptr, context);
            for (usize c = 0; c < 4; ++c)
                EXPECT_TRUE(SameBits(box.m_box.radii[c], fresh.m_box.radii[c])) << where << " corner " << c;
            EXPECT_EQ(box.m_box.borderWidths.top, fresh.m_box.borderWidths.top) << where;
            EXPECT_EQ(box.m_box.background.r, fresh.m_box.background.r) << where;
            EXPECT_EQ(box.m_hasBorderColor, fresh.m_hasBorderColor) << where;
            EXPECT_EQ(box.m_hasShadow, fresh.m_hasShadow) << where;
        }
        // One box grows: only its radius follows.
        boxes[1]->SetSize(Float2(30.0f, 30.0f));
        for (const core::Ref<CheckBox>& b : boxes)
            b->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(boxes[1]->FindPartStyle("box").m_box.radii[0], 15.0f);
        EXPECT_EQ(boxes[0]->FindPartStyle("box").m_box.radii[0], 10.0f);
        EXPECT_EQ(boxes[3]->FindPartStyle("box").m_box.radii[0], 10.0f);
    }

    // Alike check boxes hold one part style between them; one whose part code restyles, or whose
    // size its percentage radius reads changes, gets a style of its own and the others keep theirs.
    TEST_F(StyleApplySharing, APartStyleHeldByAlikeNodesChangesForOneAlone)
    {
        Sheet(".x::box { border-radius: 50%; background-color: #ff0000 }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {});
        std::vector<core::Ref<CheckBox>> boxes;
        for (int i = 0; i < 4; ++i)
        {
            boxes.push_back(Add<CheckBox>(panel.Get(), "checkbox", {"x"}));
            boxes.back()->SetSize(Float2(20.0f, 20.0f));
        }
        Pass();
        EXPECT_EQ(&boxes[2]->FindPartStyle("box"), &boxes[3]->FindPartStyle("box"));
        PartStyle own;
        own.m_hasBackground = true;
        own.m_box.background = core::Color(0.0f, 0.0f, 1.0f, 1.0f);
        boxes[2]->SetPartStyle("box", own);
        boxes[1]->SetSize(Float2(40.0f, 40.0f));
        boxes[1]->MarkStyleDirty(false);
        Pass();
        EXPECT_EQ(boxes[2]->FindPartStyle("box").m_box.background.b, 1.0f);
        EXPECT_EQ(boxes[1]->FindPartStyle("box").m_box.radii[0], 20.0f);
        for (int i : {0, 3})
        {
            EXPECT_EQ(boxes[i]->FindPartStyle("box").m_box.background.r, 1.0f) << i;
            EXPECT_EQ(boxes[i]->FindPartStyle("box").m_box.background.b, 0.0f) << i;
            EXPECT_EQ(boxes[i]->FindPartStyle("box").m_box.radii[0], 10.0f) << i;
        }
    }

    // A widget with one part, "knob".
    class KnobWidget : public UIWidget
    {
    public:
        void ListParts(core::Array<core::StringView>* out) override { out->PushBack("knob"); }
    };

    // Everything applying a list and a part list gives a node, compared with a twin's, bit for bit
    // where a value is a float.
    void ExpectSameApplication(UIWidget& shared, UIWidget& fresh, const std::string& where)
    {
        EXPECT_TRUE(SameBits(shared.GetOpacity(), fresh.GetOpacity())) << where;
        EXPECT_EQ(shared.GetDirection(), fresh.GetDirection()) << where;
        EXPECT_EQ(shared.IsRightToLeft(), fresh.IsRightToLeft()) << where;
        EXPECT_TRUE(StyleChangeMask(*shared.GetComputedStyle(), *fresh.GetComputedStyle()).IsEmpty()) << where;
        const PaddingValues pixels[2] = {shared.GetPaddingPixels(), fresh.GetPaddingPixels()};
        const PaddingValues percents[2] = {shared.GetPaddingPercents(), fresh.GetPaddingPercents()};
        EXPECT_EQ(std::memcmp(&pixels[0], &pixels[1], sizeof pixels[0]), 0) << where;
        EXPECT_EQ(std::memcmp(&percents[0], &percents[1], sizeof percents[0]), 0) << where;
        EXPECT_EQ(shared.GetClipChildren(), fresh.GetClipChildren()) << where;
        EXPECT_EQ(shared.IsEnabled(), fresh.IsEnabled()) << where;
        EXPECT_EQ(shared.IsVisible(), fresh.IsVisible()) << where;
        ExpectSameTextStyle(shared.GetTextStyle(), fresh.GetTextStyle(), where);
        const BoxStyle& a = *shared.GetBoxStyle();
        const BoxStyle& b = *fresh.GetBoxStyle();
        EXPECT_EQ(std::memcmp(&a.background, &b.background, sizeof a.background), 0) << where;
        EXPECT_EQ(std::memcmp(a.radii, b.radii, sizeof a.radii), 0) << where;
        EXPECT_EQ(std::memcmp(&a.borderWidths, &b.borderWidths, sizeof a.borderWidths), 0) << where;
        EXPECT_EQ(std::memcmp(a.borderColors, b.borderColors, sizeof a.borderColors), 0) << where;
        EXPECT_EQ(std::memcmp(a.borderStyles, b.borderStyles, sizeof a.borderStyles), 0) << where;
        EXPECT_EQ(shared.IsBoxStyleFromStyles(), fresh.IsBoxStyleFromStyles()) << where;
        const StyleTransform& ta = *shared.GetStyleTransform();
        const StyleTransform& tb = *fresh.GetStyleTransform();
        ASSERT_EQ(ta.ops.Size(), tb.ops.Size()) << where;
        for (usize i = 0; i < ta.ops.Size(); ++i)
            EXPECT_EQ(std::memcmp(&ta.ops[i], &tb.ops[i], sizeof ta.ops[i]), 0) << where << " op " << i;
        EXPECT_EQ(std::memcmp(&ta.originX, &tb.originX, sizeof ta.originX), 0) << where;
        for (u32 bit = 0; bit < 128; ++bit)
            EXPECT_EQ(shared.IsPropertySet(bit), fresh.IsPropertySet(bit)) << where << " bit " << bit;
        const core::Array<StyledPropertyRecord>& ra = shared.GetStyledProperties();
        const core::Array<StyledPropertyRecord>& rb = fresh.GetStyledProperties();
        ASSERT_EQ(ra.Size(), rb.Size()) << where;
        for (usize i = 0; i < ra.Size(); ++i)
        {
            EXPECT_EQ(std::string(ra[i].name.CStr()), std::string(rb[i].name.CStr())) << where;
            EXPECT_EQ(std::string(ra[i].applied.CStr()), std::string(rb[i].applied.CStr())) << where << " " << ra[i].name.CStr();
            EXPECT_EQ(std::string(VariantToText(ra[i].original).CStr()), std::string(VariantToText(rb[i].original).CStr()))
                << where;
            EXPECT_EQ(ra[i].takenOver, rb[i].takenOver) << where;
            EXPECT_EQ(ra[i].settled, rb[i].settled) << where;
        }
        if (auto* box = core::Cast<CheckBox>(static_cast<core::Object*>(&shared)))
        {
            EXPECT_EQ(box->IsCheckedUntracked(), core::Cast<CheckBox>(static_cast<core::Object*>(&fresh))->IsCheckedUntracked())
                << where;
        }
        if (auto* bar = core::Cast<RangeWidget>(static_cast<core::Object*>(&shared)))
        {
            EXPECT_EQ(bar->GetValueUntracked(), core::Cast<RangeWidget>(static_cast<core::Object*>(&fresh))->GetValueUntracked())
                << where;
        }
        if (auto* spacer = core::Cast<Spacer>(static_cast<core::Object*>(&shared)))
        {
            EXPECT_TRUE(SameBits(spacer->GetSize(), core::Cast<Spacer>(static_cast<core::Object*>(&fresh))->GetSize())) << where;
        }
        core::Array<core::StringView> parts;
        shared.ListParts(&parts);
        for (core::StringView part : parts)
        {
            const PartStyle& pa = shared.FindPartStyle(part);
            const PartStyle& pb = fresh.FindPartStyle(part);
            const std::string at = where + " part " + std::string(part.Data(), part.Size());
            EXPECT_EQ(std::memcmp(&pa.m_box.background, &pb.m_box.background, sizeof pa.m_box.background), 0) << at;
            EXPECT_EQ(std::memcmp(pa.m_box.radii, pb.m_box.radii, sizeof pa.m_box.radii), 0) << at;
            EXPECT_TRUE(SameBits(pa.m_opacity, pb.m_opacity) && SameBits(pa.m_width, pb.m_width) &&
                        SameBits(pa.m_height, pb.m_height))
                << at;
            EXPECT_EQ(pa.m_hasBackground, pb.m_hasBackground) << at;
            EXPECT_EQ(pa.m_hasRadius, pb.m_hasRadius) << at;
            EXPECT_EQ(pa.m_hasWidth, pb.m_hasWidth) << at;
            EXPECT_EQ(pa.m_hasColor, pb.m_hasColor) << at;
        }
    }

    // Five alike nodes take one list (and one part list) after one another, so that the later ones
    // are served what the store kept from the earlier; the fourth differs from the others in one
    // input (the list's content, its parent's text style, the length context's font size, its
    // kind, a reflected property code set, its part's state, its size), and each one ends, over two
    // rounds of application, as a twin that applies a copy of its lists with stores of their own
    // (a fresh computation) does.
    TEST(StyleApplySharingTable, AlikeNodesEndAsAFreshApplicationWhicheverInputDiffers)
    {
        AnySizeFonts fonts;
        auto makeList = [](std::initializer_list<std::pair<const char*, const char*>> declarations) {
            StyleDeclarationList list;
            for (const auto& d : declarations)
                list.SetDeclarationText(d.first, d.second, false);
            list.Resolve(nullptr);
            return list;
        };
        const StyleDeclarationList base = makeList({
            {"width", "2em"},           {"height", "10px"},          {"padding-left", "3px"},
            {"padding-inline-start", "1em"}, {"margin-top", "1px"},  {"opacity", "0.75"},
            {"background-color", "#223344"}, {"border-top-left-radius", "25%"}, {"border-top-width", "2px"},
            {"border-top-style", "solid"}, {"transform", "translate(1px, 1em)"}, {"overflow-x", "hidden"},
            {"font-size", "1.5em"},     {"line-height", "2"},        {"checked", "true"},
            {"value", "0.25"},          {"visibility", "visible"},   {"size", "2em"},
        });
        const StyleDeclarationList other = makeList({
            {"width", "3em"}, {"height", "7px"}, {"color", "#ff0000"}, {"opacity", "0.5"}, {"enabled", "false"},
            {"checked", "false"}, {"value", "0.5"}, {"direction", "rtl"}, {"padding-inline-end", "2px"},
        });
        const StyleDeclarationList reflectedOnly = makeList({{"checked", "true"}, {"value", "0.75"}});
        const StyleDeclarationList knob = makeList({{"background-color", "#00ff00"}, {"border-radius", "50%"}, {"width", "1em"}});
        const StyleDeclarationList knobHover =
            makeList({{"background-color", "#0000ff"}, {"border-radius", "50%"}, {"width", "3px"}, {"opacity", "0.5"}});
        const StyleDeclarationList parentLists[3] = {
            makeList({{"color", "#102030"}, {"font-family", "Known"}, {"font-size", "20px"}}),
            makeList({{"color", "#405060"}, {"font-family", "Known"}, {"font-size", "12px"}, {"text-align", "right"},
                      {"direction", "rtl"}}),
            makeList({{"color", "#708090"}, {"font-family", "Known"}, {"font-size", "20px"}, {"white-space", "normal"}}),
        };
        enum class Kind
        {
            Knob,
            Check,
            Bar,
            Spacer
        };
        struct Case
        {
            const char* name;
            Kind kind = Kind::Knob;      // of every node
            Kind oddKind = Kind::Knob;   // of the fourth
            int list = 0;                // 0 base, 2 the reflected names alone, for every node
            bool oddList = false;        // the fourth takes `other`
            int oddParent = 0;
            f32 oddFontSize = 0.0f;      // 0: its parent's
            bool oddCodeValue = false;   // code set the reflected property first
            bool oddHover = false;       // its part is hovered
            Float2 oddSize{40.0f, 20.0f};
        };
        const Case cases[] = {
            {"alike"},
            {"list content", Kind::Knob, Kind::Knob, 0, true},
            {"parent text style", Kind::Knob, Kind::Knob, 0, false, 2},
            {"parent text style, size and direction", Kind::Knob, Kind::Knob, 0, false, 1},
            {"font-size context", Kind::Knob, Kind::Knob, 0, false, 0, 30.0f},
            {"font-size context, reflected length", Kind::Spacer, Kind::Spacer, 0, false, 0, 30.0f},
            {"node kind: a check box among knobs", Kind::Knob, Kind::Check},
            {"node kind: a bar among check boxes", Kind::Check, Kind::Bar},
            {"node kind, table-free list", Kind::Knob, Kind::Check, 2},
            {"reflected property code set", Kind::Check, Kind::Check, 0, false, 0, 0.0f, true},
            {"reflected property code set, table-free list", Kind::Bar, Kind::Bar, 2, false, 0, 0.0f, true},
            {"part state", Kind::Knob, Kind::Knob, 0, false, 0, 0.0f, false, true},
            {"size", Kind::Check, Kind::Check, 0, false, 0, 0.0f, false, false, Float2(10.0f, 30.0f)},
        };
        auto make = [](Kind kind) -> core::Ref<UIWidget> {
            switch (kind)
            {
            case Kind::Check: return core::Ref<UIWidget>(Make<CheckBox>());
            case Kind::Bar: return core::Ref<UIWidget>(Make<ProgressBar>());
            case Kind::Spacer: return core::Ref<UIWidget>(Make<Spacer>());
            default: return core::Ref<UIWidget>(Make<KnobWidget>());
            }
        };
        for (const Case& c : cases)
        {
            const StyleDeclarationList& common = c.list == 2 ? reflectedOnly : base;
            // Shared: two parents, five nodes under them; fresh: a twin of each parent and node.
            core::Ref<Widget> parents[3] = {Make<Widget>(), Make<Widget>(), Make<Widget>()};
            for (int p = 0; p < 3; ++p)
                ApplyDeclarations(*parents[p], parentLists[p], nullptr, &fonts, LengthContext{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f});
            std::vector<core::Ref<UIWidget>> nodes, twins;
            std::vector<core::Ref<Widget>> twinParents;
            for (int i = 0; i < 5; ++i)
            {
                const bool odd = i == 3;
                const int parent = odd ? c.oddParent : 0;
                core::Ref<Widget> twinParent = Make<Widget>();
                StyleDeclarationList ownParent;
                ownParent.CopyIntoOwnStore(parentLists[parent]);
                ApplyDeclarations(*twinParent, ownParent, nullptr, &fonts, LengthContext{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f});
                twinParents.push_back(twinParent);
                for (int side = 0; side < 2; ++side)
                {
                    core::Ref<UIWidget> n = make(odd ? c.oddKind : c.kind);
                    (side == 0 ? parents[parent].Get() : twinParent.Get())->AddChild(n.Get());
                    n->SetSize(odd ? c.oddSize : Float2(40.0f, 20.0f));
                    if (odd && c.oddCodeValue)
                    {
                        if (auto* box = core::Cast<CheckBox>(static_cast<core::Object*>(n.Get())))
                            box->SetChecked(true);
                        if (auto* bar = core::Cast<RangeWidget>(static_cast<core::Object*>(n.Get())))
                            bar->SetValue(0.75);
                    }
                    (side == 0 ? nodes : twins).push_back(n);
                }
            }
            for (int round = 0; round < 2; ++round)
                for (int i = 0; i < 5; ++i)
                {
                    const bool odd = i == 3;
                    const std::string where = std::string(c.name) + ", round " + std::to_string(round) + ", node " + std::to_string(i);
                    const StyleDeclarationList& list = odd && c.oddList ? other : common;
                    const StyleDeclarationList& part = odd && c.oddHover ? knobHover : knob;
                    const f32 fontSize = odd && c.oddFontSize > 0.0f ? c.oddFontSize : odd && c.oddParent == 1 ? 12.0f : 20.0f;
                    const LengthContext context{16.0f, fontSize * 1.5f, 800.0f, 600.0f, 0.0f, 0.0f};
                    ApplyDeclarations(*nodes[i], list, nullptr, &fonts, context);
                    StyleDeclarationList own, ownPart;
                    own.CopyIntoOwnStore(list);
                    ownPart.CopyIntoOwnStore(part);
                    ApplyDeclarations(*twins[i], own, nullptr, &fonts, context);
                    core::Array<core::StringView> names;
                    nodes[i]->ListParts(&names);
                    for (core::StringView name : names)
                    {
                        ApplyPartStyle(*nodes[i], name, part, nullptr, context);
                        ApplyPartStyle(*twins[i], name, ownPart, nullptr, context);
                    }
                    ExpectSameApplication(*nodes[i], *twins[i], where);
                }
            // What the lists give made it through (the test would pass on nodes styled by neither).
            if (c.list == 0)
            {
                EXPECT_EQ(nodes[0]->GetComputedStyle()->width.value, 60.0f) << c.name;
                EXPECT_EQ(nodes[0]->GetTextStyle().fontSize, 30.0f) << c.name;
                EXPECT_EQ(nodes[0]->GetBoxStyle()->radii[0], 5.0f) << c.name;
            }
            if (c.kind == Kind::Check)
            {
                EXPECT_TRUE(core::Cast<CheckBox>(static_cast<core::Object*>(nodes[4].Get()))->IsCheckedUntracked()) << c.name;
            }
            EXPECT_EQ(nodes[4]->FindPartStyle("knob").m_hasBackground, c.kind == Kind::Knob) << c.name;
        }
    }
} // namespace

namespace
{
    // Alike bars and check boxes take their reflected values from one store's parse over three
    // rounds; between the first two rounds code changes one node's value (to another value, to
    // the very value style applied, or through a setter call that stores what it was given), and
    // one list asks for a value the bar's setter clamps. Each node ends every round as a twin that
    // applies a copy of its list with a store of its own does: the same values, records and
    // takeovers.
    TEST(StyleApplySharingTable, ReflectedValuesReadBackAsAFreshApplicationDoes)
    {
        auto makeList = [](std::initializer_list<std::pair<const char*, const char*>> declarations) {
            StyleDeclarationList list;
            for (const auto& d : declarations)
                list.SetDeclarationText(d.first, d.second, false);
            list.Resolve(nullptr);
            return list;
        };
        const StyleDeclarationList plain = makeList({{"width", "10px"}, {"value", "0.3"}, {"checked", "true"}});
        const StyleDeclarationList clamped = makeList({{"width", "10px"}, {"value", "150"}, {"checked", "false"}});
        enum class Code
        {
            None,
            Other,
            Same,
        };
        struct Case
        {
            const char* name;
            const StyleDeclarationList* list;
            bool check;
            Code code;
        };
        const Case cases[] = {
            {"bars alike", &plain, false, Code::None},
            {"a bar's value changed by code", &plain, false, Code::Other},
            {"a bar's value set by code to the applied one", &plain, false, Code::Same},
            {"a clamped value", &clamped, false, Code::None},
            {"a clamped value changed by code", &clamped, false, Code::Other},
            {"check boxes alike", &plain, true, Code::None},
            {"a check box changed by code", &plain, true, Code::Other},
        };
        const LengthContext context{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        for (const Case& c : cases)
        {
            std::vector<core::Ref<UIWidget>> nodes, twins;
            for (int i = 0; i < 8; ++i)
            {
                core::Ref<UIWidget> n = c.check ? core::Ref<UIWidget>(Make<CheckBox>()) : core::Ref<UIWidget>(Make<ProgressBar>());
                (i % 2 == 0 ? nodes : twins).push_back(n);
            }
            for (int round = 0; round < 3; ++round)
            {
                if (round == 1 && c.code != Code::None)
                    for (const std::vector<core::Ref<UIWidget>>* side : {&nodes, &twins})
                    {
                        UIWidget* odd = (*side)[2].Get();
                        if (auto* box = core::Cast<CheckBox>(static_cast<core::Object*>(odd)))
                            box->SetChecked(c.code == Code::Same ? box->IsCheckedUntracked() : !box->IsCheckedUntracked());
                        if (auto* bar = core::Cast<RangeWidget>(static_cast<core::Object*>(odd)))
                            bar->SetValue(c.code == Code::Same ? bar->GetValueUntracked() : 0.7);
                    }
                for (usize i = 0; i < nodes.size(); ++i)
                {
                    ApplyDeclarations(*nodes[i], *c.list, nullptr, nullptr, context);
                    StyleDeclarationList own;
                    own.CopyIntoOwnStore(*c.list);
                    ApplyDeclarations(*twins[i], own, nullptr, nullptr, context);
                    ExpectSameApplication(*nodes[i], *twins[i],
                                          std::string(c.name) + ", round " + std::to_string(round) + ", node " + std::to_string(i));
                }
            }
            // What the list gives made it through, and code's change stayed.
            if (!c.check && c.list == &plain)
            {
                EXPECT_EQ(core::Cast<RangeWidget>(static_cast<core::Object*>(nodes[0].Get()))->GetValueUntracked(), 0.3)
                    << c.name;
                EXPECT_EQ(core::Cast<RangeWidget>(static_cast<core::Object*>(nodes[2].Get()))->GetValueUntracked(),
                          c.code == Code::Other ? 0.7 : 0.3)
                    << c.name;
            }
        }
    }
} // namespace

namespace
{
    // Alike nodes under one parent take one list whose font size asks nothing of the font set (the
    // parent names no family), so each keeps the font it held: a node styled before by another
    // list keeps that list's font and size, one never styled keeps its defaults. The store's text
    // entry made for the one must not serve the other, whether the memo holds few entries (compared
    // straight away) or many (filtered by their keys first).
    TEST(StyleApplySharingTable, ATextEntryServesOnlyANodeHoldingTheSameCurrentStyle)
    {
        AnySizeFonts fonts;
        auto makeList = [](std::initializer_list<std::pair<const char*, const char*>> declarations) {
            StyleDeclarationList list;
            for (const auto& d : declarations)
                list.SetDeclarationText(d.first, d.second, false);
            list.Resolve(nullptr);
            return list;
        };
        const StyleDeclarationList sized = makeList({{"font-size", "12px"}, {"width", "4px"}});
        const StyleDeclarationList known = makeList({{"font-family", "Known"}, {"font-size", "20px"}});
        const LengthContext context{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        for (int crowd : {0, 5})
        {
            core::Ref<Widget> parent = Make<Widget>();
            // Nodes under parents of their own colours fill the memo with entries first.
            std::vector<core::Ref<Widget>> others;
            for (int i = 0; i < crowd; ++i)
            {
                core::Ref<Widget> otherParent = Make<Widget>();
                otherParent->SetTextColor(core::Color(0.1f * static_cast<f32>(i), 0.0f, 0.0f, 1.0f));
                core::Ref<Widget> n = Make<Widget>();
                otherParent->AddChild(n.Get());
                ApplyDeclarations(*n, sized, nullptr, &fonts, context);
                others.push_back(otherParent);
                others.push_back(n);
            }
            core::Ref<Widget> warm = Make<Widget>(), plain = Make<Widget>(), styled = Make<Widget>();
            core::Ref<Widget> plainTwin = Make<Widget>(), styledTwin = Make<Widget>();
            for (Widget* n : {warm.Get(), plain.Get(), styled.Get(), plainTwin.Get(), styledTwin.Get()})
                parent->AddChild(n);
            ApplyDeclarations(*styled, known, nullptr, &fonts, context);
            ApplyDeclarations(*styledTwin, known, nullptr, &fonts, context);
            ASSERT_EQ(styled->GetTextStyle().fontSize, 20.0f);
            ApplyDeclarations(*warm, sized, nullptr, &fonts, context);
            ApplyDeclarations(*plain, sized, nullptr, &fonts, context);
            ApplyDeclarations(*styled, sized, nullptr, &fonts, context);
            for (Widget* twin : {plainTwin.Get(), styledTwin.Get()})
            {
                StyleDeclarationList own;
                own.CopyIntoOwnStore(sized);
                ApplyDeclarations(*twin, own, nullptr, &fonts, context);
            }
            const std::string where = "crowd " + std::to_string(crowd);
            ExpectSameTextStyle(plain->GetTextStyle(), plainTwin->GetTextStyle(), where + ", plain");
            ExpectSameTextStyle(styled->GetTextStyle(), styledTwin->GetTextStyle(), where + ", styled");
            EXPECT_EQ(styled->GetTextStyle().fontSize, 20.0f) << where;
        }
    }
} // namespace
