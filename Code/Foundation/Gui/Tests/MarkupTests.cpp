// Markup documents built with the registered element types, styled by Theme.css through the style
// engine, laid out and drawn to a recording canvas (goldens beside the fixtures; GUI_UPDATE_GOLDEN=1
// rewrites them); the builder's problems; templates and their bindings; a 512-deep document; elements
// built from markup against the same attributes applied by hand through the general apply.

#include "Gui/GuiReflection.h"
#include "Gui/ElementFactory.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/ValueConversion.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::Make;

namespace
{
    // Copies by size, so the view needs no terminating zero.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // Binary mode keeps line ends as they are on disk, since goldens are compared byte for byte. A
    // file that cannot be opened reads as an empty string, so a lacking golden shows up as a
    // mismatch and not as an error of its own.
    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The builders and the apply by hand share this one context, so a relative length resolves to
    // the same number on both sides of a comparison.
    const LengthContext kMarkupLengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    // Builds the text and gives each problem as "kind:line message", in the order reported. The
    // node goes out through `built` when the caller passes a place for it; without one it is
    // released on return.
    std::vector<std::string> Problems(const char* text, core::Ref<Node>* built = nullptr)
    {
        // The element types must be registered before a build looks up a tag. Each test that
        // builds does this itself, so any of them can run alone or in any order.
        RegisterGuiElementTypes();
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        // The builder is given the address of the array, so the array has to outlive the build.
        builder.SetProblems(&problems);
        core::Ref<Node> node = builder.Build(text);
        // A failed build is passed on too: the caller's reference becomes null and cannot keep a
        // node from an earlier call.
        if (built != nullptr)
            *built = node;
        std::vector<std::string> out;
        for (const ParseProblem& p : problems)
            out.push_back(std::to_string(p.kind) + ":" + std::to_string(p.line) + " " + Str(p.message));
        return out;
    }

    // The parameter is a fixture's base name: name.xml is the input and name.txt beside it the
    // expected log.
    class MarkupGolden : public guitest::TestGui, public ::testing::WithParamInterface<const char*>
    {
    };

    TEST_P(MarkupGolden, BuildsStylesLaysOutAndDraws)
    {
        RegisterGuiElementTypes();
        const std::string base = std::string(ENGINE_TEST_DATA_DIR) + "/Markup/";
        const std::string markup = ReadFile(base + GetParam() + ".xml");
        // The theme is not checked for being empty as the markup is; if it were, the difference
        // would show in the logged drawing.
        const std::string theme = ReadFile(base + "Theme.css");
        ASSERT_FALSE(markup.empty());
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetProblems(&problems);
        core::Ref<Node> built = builder.Build(core::StringView(markup.data(), markup.size()));
        ASSERT_TRUE(built);
        // The root, the viewport and both canvases use the same 200 by 120, so nothing in the log
        // depends on a size set elsewhere.
        guitest::FixedSize(root.Get(), 200, 120);
        root->AddChild(built.Get());
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse(core::StringView(theme.data(), theme.size()), "theme", nullptr));
        // Styles come first, then layout, then drawing: layout reads the computed styles and
        // drawing the laid-out places, so another order would record stale results.
        engine.Update(*root);
        root->SetViewportSize(200, 120);
        root->LayoutPass();
        RecordingCanvas canvas({0, 0, 200, 120});
        root->Draw(&canvas);
        std::string log;
        // Problems go into the golden instead of failing the test at once, so a fixture may hold
        // faulty markup on purpose and pin what is reported for it.
        for (const ParseProblem& p : problems)
            log += "problem " + std::to_string(p.kind) + ":" + std::to_string(p.line) + " " + Str(p.message) + "\n";
        log += "restyled " + std::to_string(engine.GetRestyledCount()) + "\n" + Str(canvas.Log());
        // A second pass after a changed theme keeps the inline declarations.
        engine.SetThemeSheet(StyleSheet::Parse("button { width: 30px }", "theme", nullptr));
        engine.Update(*root);
        root->LayoutPass();
        // A fresh canvas keeps the first drawing out of the second half of the log.
        RecordingCanvas again({0, 0, 200, 120});
        root->Draw(&again);
        log += "---\n" + Str(again.Log());

        const std::string path = base + GetParam() + ".txt";
        // The golden is written before it is compared, so a run that rewrites compares the log
        // with itself. The inner block closes the stream, which puts the bytes on disk before
        // ReadFile opens the same path.
        if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
        {
            std::ofstream out(path, std::ios::binary);
            out << log;
        }
        EXPECT_EQ(log, ReadFile(path));
        root->RemoveChild(built.Get());
    }
    // A name added here needs its .xml in the Markup folder, and its .txt can be produced by one
    // run with the update variable set.
    INSTANTIATE_TEST_SUITE_P(Fixtures, MarkupGolden, ::testing::Values("Toolbar"));

    TEST(Markup, Problems)
    {
        // A kind of 1 marks text the parser refused and 0 a problem with a name. Kind alone does
        // not tell whether a node comes back: an unknown inner attribute leaves the panel built,
        // an unknown root element leaves nothing.
        struct Case
        {
            const char* text;
            // The last two cases differ by one at-sign. With a single one the value is a key, and
            // label-count and label-args belong to it, so only label is reported. With two the
            // value is plain text, and label-count is reported as an unknown name of its own.
            std::vector<std::string> problems;
            bool built;
        } cases[] = {
            {"<Panel>\n<Label>\n</Panel>", {"1:3 the markup does not parse: Opening and closing tags do not match"}, false},
            // The reader refuses a document without an element itself.
            {"<!-- only a comment -->", {"1:1 the markup does not parse: Document has no root element"}, false},
            {"<Foo><Label/></Foo>", {"0:1 no element <Foo>; it and what it holds are left out"}, false},
            {"<Panel>\n  <Button colr=\"red\"/>\n</Panel>", {"0:2 <Button> has no attribute or style property 'colr'"}, true},
            {"<Panel id=\"a\" class=\"x y\" nav-up=\"#b\" padding=\"1px\"/>", {}, true},
            {"<Panel label=\"@key\" label-count=\"3\" label-args=\"a, {{b}}\"/>",
             {"0:1 <Panel> has no attribute or style property 'label'"},
             true},
            {"<Panel label=\"@@key\" label-count=\"3\"/>",
             {"0:1 <Panel> has no attribute or style property 'label'",
              "0:1 <Panel> has no attribute or style property 'label-count'"},
             true},
        };
        for (const Case& c : cases)
        {
            // Declared inside the loop, so each case starts from a null reference and a node from
            // the case before cannot satisfy the check.
            core::Ref<Node> built;
            EXPECT_EQ(Problems(c.text, &built), c.problems) << c.text;
            EXPECT_EQ(static_cast<bool>(built), c.built) << c.text;
        }
        core::Ref<Node> panel;
        Problems("<Panel id=\"a\" class=\"x y\" tooltip=\"@@at\" opacity=\"0.5\"/>", &panel);
        UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(panel.Get()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Str(w->GetId()), "a");
        EXPECT_TRUE(w->HasClass("y"));
        // Two at-signs at the start stand for one literal at-sign, so the value is stored as text
        // and not looked up as a key.
        EXPECT_EQ(Str(w->GetTooltip()), "@at");
        EXPECT_EQ(w->GetOpacity(), 0.5f);
        // The id and the classes are set on the widget directly; the tooltip and the opacity are
        // the two that stay as inline declarations.
        ASSERT_EQ(w->GetInlineDeclarations().Size(), 2u);
    }

    // Every piece of a node's state the builder's apply and attributes write, as text, with its
    // children's; two nodes built alike give the same text.
    std::string StateOf(Node& node, const ComputedStyle& fresh)
    {
        std::string out = std::string(node.GetType()->name) + "{";
        // Lists the numbers of the set bits, so differences in bits 3 and 17 read "3,17,". A
        // failed comparison then names the property bits instead of showing two opaque masks.
        const auto mask = [&](const ComputedStyle& style) {
            const StylePropertyMask m = StyleChangeMask(fresh, style);
            std::string bits;
            for (u32 bit = 0; bit < 128; ++bit)
                if (m.Test(bit))
                    bits += std::to_string(bit) + ",";
            return bits;
        };
        out += "style " + mask(*node.GetComputedStyle());
        // The snapshot is printed beside the live state, so two nodes that look alike now but hold
        // different snapshots still give different texts.
        const StyleSnapshot& snapshot = node.GetStyleSnapshot();
        out += " snapshot " + std::to_string(snapshot.valid) + "/" + std::to_string(snapshot.opacity) + "/" +
               mask(snapshot.computed) + "/" + std::to_string(snapshot.visible) + std::to_string(snapshot.enabled) +
               std::to_string(snapshot.clipChildren);
        for (f32 p : snapshot.padding)
            out += "/" + std::to_string(p);
        // Pixels and percents are kept apart, so a padding of 3px and one of 3% cannot print the
        // same.
        const PaddingValues px = node.GetPaddingPixels(), pc = node.GetPaddingPercents();
        out += " padding " + std::to_string(px.left) + "," + std::to_string(px.top) + "," + std::to_string(px.right) +
               "," + std::to_string(px.bottom) + " " + std::to_string(pc.left) + "," + std::to_string(pc.top) + "," +
               std::to_string(pc.right) + "," + std::to_string(pc.bottom);
        // The flags run together as digits without separators. That stays readable by position as
        // long as the order is kept, and both sides of a comparison go through this same code.
        out += " opacity " + std::to_string(node.GetOpacity()) + " flags " + std::to_string(node.IsVisible()) +
               std::to_string(node.IsEnabled()) + std::to_string(node.GetClipChildren()) +
               std::to_string(node.GetDirection()) + std::to_string(node.IsBoxStyleFromStyles()) +
               std::to_string(node.IsStyleTransformFromStyles());
        // A node that is not a UINode simply lacks this part. Two nodes of different kinds would
        // already differ in the type name at the front.
        if (UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(&node)))
        {
            const TextStyle& text = ui->GetTextStyle();
            out += " text " + std::to_string(text.horizontalAlignment) + std::to_string(text.verticalAlignment) + " " +
                   Str(text.fontDescription.family) + "@" + std::to_string(text.fontSize) + "/" +
                   std::to_string(text.fontDescription.weight) + "/" + std::to_string(text.color.r) +
                   std::to_string(text.color.a) + "/" + std::to_string(text.lineHeight);
            // Attributes, inline declarations and styled records print in stored order, so the
            // same entries in another order count as a difference.
            for (const MarkupAttribute& a : ui->GetAttributes())
                out += " attr " + Str(a.name) + "=" + Str(a.value);
            for (const InlineDeclaration& d : ui->GetInlineDeclarations())
                out += " inline " + Str(d.name) + "=" + Str(d.value);
            // The original value is printed with the applied one: a record that shows the right
            // value now but would restore a wrong one later still fails the comparison.
            for (const StyledPropertyRecord& r : ui->GetStyledProperties())
                out += " styled " + Str(r.name) + " " + Str(VariantToText(r.original)) + "->" + Str(r.applied) +
                       (r.takenOver ? " taken" : "");
        }
        if (UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(&node)))
        {
            out += " tag " + Str(w->GetTag()) + " id " + Str(w->GetId());
            for (const core::WideString& c : w->GetClasses())
                out += " ." + Str(c);
        }
        // Each child prints inside its parent's braces, so a child moved to another level changes
        // the text even when the nodes themselves are the same.
        for (u64 i = 0; i < node.GetChildCount(); ++i)
            out += " " + StateOf(*node.GetChild(i), fresh);
        return out + "}";
    }

    TEST(Markup, ElementsBuildLikeTheirAttributesAppliedByHand)
    {
        RegisterGuiElementTypes();
        using Attributes = std::vector<std::pair<const char*, const char*>>;
        // A vector of pairs keeps the attributes as written. A sorted map would lose the order,
        // which StateOf prints, and with it cases such as padding placed after opacity.
        struct Case
        {
            const char* tag;
            Attributes attributes;
        } cases[] = {
            {"Panel", {}},
            {"Label", {}},
            {"Label", {{"text", "Hello"}, {"class", "a b a"}, {"id", "x"}}},
            {"Button", {{"text", "Go"}, {"class", "hot"}}},
            {"CheckBox", {{"text", "On"}, {"checked", "true"}}},
            {"CheckBox", {{"checked", "false"}}},
            {"ProgressBar", {{"value", "0.300000"}}},
            {"ProgressBar", {{"value", "7"}, {"width", "40px"}}},
            // Style properties, shorthands, text properties.
            {"Panel", {{"width", "50%"}, {"margin", "1px 2px"}, {"display", "grid"}, {"grid-template-columns", "1fr 2fr"}}},
            {"Panel", {{"padding", "3px 4%"}, {"opacity", "0.5"}, {"visibility", "hidden"}, {"overflow", "hidden"}}},
            {"Label", {{"gap", "7px 2%"}, {"color", "red"}, {"font-size", "20px"}, {"line-height", "1.5"}}},
            {"Button", {{"background-color", "#123456"}, {"border", "1px solid blue"}, {"transform", "rotate(10deg)"}}},
            {"Label", {{"direction", "rtl"}, {"text-align", "end"}, {"enabled", "false"}}},
            // Names nothing knows and an escaped at-sign.
            {"Panel", {{"colr", "red"}, {"nav-up", "#b"}, {"tooltip", "@@at"}}},
            // More inline pairs than the builder keeps on its stack, and more attributes than a
            // node's first block holds, between classes with a repeat.
            {"Panel",
             {{"class", "a b a c"}, {"width", "40px"}, {"height", "10px"}, {"opacity", "0.5"}, {"padding", "1px"},
              {"margin", "2px"}, {"gap", "3px"}}},
            {"ProgressBar", {{"value", "0.5"}, {"min", "0"}, {"max", "2"}, {"width", "40px"}, {"height", "5px"}}},
        };
        for (const Case& c : cases)
        {
            // Writes the case as a single element that closes itself. Values are put between the
            // quotes as they are, so a case must not use quotes, ampersands or opening angle
            // brackets in them.
            std::string markup = std::string("<") + c.tag;
            for (const auto& [name, value] : c.attributes)
                markup += std::string(" ") + name + "=\"" + value + "\"";
            markup += "/>";
            core::Ref<Node> built;
            // The returned problems are dropped here because some cases use unknown names on
            // purpose; only the resulting state matters.
            Problems(markup.c_str(), &built);
            ASSERT_TRUE(built) << markup;

            // By hand: every attribute through the element's own handling or into the inline list,
            // then the list applied through a copy that walks every reader of the layout style (an
            // undeclared extra name keeps the list from being empty and changes nothing else).
            core::Ref<Node> slow = ElementFactory().Create(c.tag, core::DefaultAllocator());
            ASSERT_TRUE(slow);
            UIWidget* ui = core::Cast<UIWidget>(static_cast<core::Object*>(slow.Get()));
            // The hand-made side uses UIWidget calls throughout, so a tag whose element is no
            // widget cannot be listed as a case.
            ASSERT_NE(ui, nullptr);
            StyleDeclarationList inlines;
            for (const auto& [name, value] : c.attributes)
            {
                const core::StringView n(name), v(value);
                // These two never enter the inline list. Everything else is first offered to the
                // element's own handling and becomes a declaration only when that refuses it.
                if (n == "id")
                    ui->SetId(v);
                else if (n == "class")
                    ui->AddClasses(v);
                else if (!ui->ApplyMarkupAttribute(n, v.Size() > 1 && v.Data()[0] == '@' ? v.SubStr(1, v.Size() - 1) : v))
                {
                    // Takes off one leading at-sign, so "@@at" becomes "@at". A lone "@" is kept,
                    // since the size must be above 1. The cases hold no single-sign keys, which
                    // would need a lookup and not a cut.
                    const core::StringView text = v.Size() > 1 && v.Data()[0] == '@' ? v.SubStr(1, v.Size() - 1) : v;
                    // A refused attribute is recorded three times: in the list that is applied
                    // below, as an attribute and as an inline declaration. StateOf prints the last
                    // two, so leaving one out fails even if the looks agree. Unknown names such as
                    // colr take the same way.
                    inlines.SetDeclarationText(n, text, false);
                    ui->SetAttribute(n, text);
                    ui->SetInlineDeclaration(n, text);
                }
            }
            inlines.SetDeclarationText("x-walks-every-reader", "1", false);
            const StyleDeclarationList& unresolved = inlines;
            // Applied once after the loop, so all declarations take effect together, with the same
            // length context the builder was given.
            ApplyDeclarations(*ui, unresolved, nullptr, nullptr, kMarkupLengths);

            const ComputedStyle fresh;
            EXPECT_EQ(StateOf(*built, fresh), StateOf(*slow, fresh)) << markup;
        }
    }

    // Everything StateOf reads plus the values behind its style bits: the computed style, the
    // snapshot's, the box decoration and the bar's value.
    std::string ValuesOf(Node& a, Node& b)
    {
        std::string out;
        // Comparing the two styles with each other catches values that StateOf misses: widths of
        // 40px and 50px both differ from the default, but also from one another, and so set a bit
        // here.
        const auto differ = [&out](const char* what, const ComputedStyle& x, const ComputedStyle& y) {
            const StylePropertyMask m = StyleChangeMask(x, y);
            for (u32 bit = 0; bit < 128; ++bit)
                if (m.Test(bit))
                    out += std::string(what) + " bit " + std::to_string(bit) + "; ";
        };
        differ("style", *a.GetComputedStyle(), *b.GetComputedStyle());
        differ("snapshot", a.GetStyleSnapshot().computed, b.GetStyleSnapshot().computed);
        // The box decoration is compared on its own, by corner radii, background, top and left
        // border widths and number of layers, because a shared list may carry it over from one
        // element to the next.
        const BoxStyle &x = *a.GetBoxStyle(), &y = *b.GetBoxStyle();
        for (usize i = 0; i < 4; ++i)
            if (!(x.radii[i] == y.radii[i]))
                out += "radius; ";
        if (!(x.background.r == y.background.r && x.background.g == y.background.g && x.background.b == y.background.b &&
              x.background.a == y.background.a) ||
            !(x.borderWidths.top == y.borderWidths.top && x.borderWidths.left == y.borderWidths.left) ||
            x.layers.Size() != y.layers.Size())
            out += "box; ";
        // Text styles are compared only when both are UINodes; a difference in kind is left to
        // StateOf, which prints the type.
        UINode* ua = core::Cast<UINode>(static_cast<core::Object*>(&a));
        UINode* ub = core::Cast<UINode>(static_cast<core::Object*>(&b));
        if (ua != nullptr && ub != nullptr && !(ua->GetTextStyle() == ub->GetTextStyle()))
            out += "text; ";
        // Walks the children in pairs and stops at the shorter list. A differing child count goes
        // unnoticed here, so callers check StateOf as well.
        for (u64 i = 0; i < a.GetChildCount() && i < b.GetChildCount(); ++i)
            out += ValuesOf(*a.GetChild(i), *b.GetChild(i));
        return out;
    }

    // Elements of one load with the same inline declarations share one resolved list (and what
    // applying it derives): each must come out exactly as the same element built on its own.
    TEST(Markup, AlikeInlineDeclarationsBuildLikeElementsBuiltAlone)
    {
        RegisterGuiElementTypes();
        // The entries are near repeats on purpose. Some lists are the same, some differ in one
        // value or only in order, and Button and Label carry the same width and colour on
        // different types. With rtl the inline start is the right side, without it the left, so
        // the same padding must not be shared between those two.
        std::vector<std::string> children = {
            R"m(<ProgressBar value="0.3"/>)m",
            R"m(<ProgressBar value="0.3"/>)m",
            R"m(<ProgressBar value="0.7"/>)m",
            R"m(<ProgressBar value="0.3"/>)m",
            R"m(<CheckBox text="C" checked="true"/>)m",
            R"m(<CheckBox text="D" checked="true"/>)m",
            R"m(<CheckBox text="C" checked="false"/>)m",
            R"m(<Panel width="40px" padding="1px 2px" background-color="#123456" border-radius="3px"/>)m",
            R"m(<Panel width="40px" padding="1px 2px" background-color="#123456" border-radius="3px"/>)m",
            R"m(<Panel padding="1px 2px" width="40px" background-color="#123456" border-radius="3px"/>)m",
            R"m(<Panel width="40px" padding="1px 2px" background-color="#654321" border-radius="25%"/>)m",
            R"m(<Label margin="2px 3px" font-size="12px" line-height="1.5" text="x"/>)m",
            R"m(<Label margin="2px 3px" font-size="12px" line-height="1.5" text="y"/>)m",
            R"m(<Label margin="2px 4px" font-size="12px" line-height="1.5" text="x"/>)m",
            R"m(<Panel width="50%" opacity="0.5"/>)m",
            R"m(<Panel width="50%" opacity="0.25"/>)m",
            R"m(<Button width="30px" color="red" text="b"/>)m",
            R"m(<Label width="30px" color="red" text="l"/>)m",
            R"m(<Panel direction="rtl" padding-inline-start="4px"/>)m",
            R"m(<Panel direction="rtl" padding-inline-start="4px"/>)m",
            R"m(<Panel padding-inline-start="4px"/>)m",
            R"m(<Panel class="a" opacity="0.5"><Label opacity="0.5" text="in"/></Panel>)m",
        };
        // Past the number of lists a load shares: each later one is its element's own.
        for (int i = 0; i < 70; ++i)
            children.push_back("<ProgressBar value=\"0." + std::to_string(i) + "\" width=\"" + std::to_string(i) + "px\"/>");
        // The 70 bars added above all differ in width: i = 5 gives "0.5" with 5px and i = 50 gives
        // "0.50" with 50px. So each needs a list of its own, even where the value is the same
        // number.
        std::string all = "<Panel>";
        for (const std::string& child : children)
            all += child;
        all += "</Panel>";
        core::Ref<Node> together;
        const std::vector<std::string> problems = Problems(all.c_str(), &together);
        // The inner condition keeps the message from indexing an empty vector, since it is
        // evaluated on success only as far as the choice of text.
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
        ASSERT_TRUE(together);
        // The loop pairs child i with children[i], so one dropped element would shift all later
        // comparisons; the test stops here instead.
        ASSERT_EQ(together->GetChildCount(), children.size());
        const ComputedStyle fresh;
        for (usize i = 0; i < children.size(); ++i)
        {
            // The lone element is wrapped in a Panel too, so both copies have the same kind of
            // parent and differ only in what was loaded beside them.
            core::Ref<Node> alone;
            Problems(("<Panel>" + children[i] + "</Panel>").c_str(), &alone);
            ASSERT_TRUE(alone && alone->GetChildCount() == 1) << children[i];
            Node& a = *together->GetChild(i);
            Node& b = *alone->GetChild(0);
            // Both checks are needed: StateOf covers structure, records and which properties are
            // set, ValuesOf the values behind them.
            EXPECT_EQ(StateOf(a, fresh), StateOf(b, fresh)) << children[i];
            EXPECT_EQ(ValuesOf(a, b), "") << children[i];
        }
    }

    // Two bars built from one shared list, then one's inline value changes: the next style pass
    // shows it on that bar alone.
    TEST(Markup, ABarBuiltFromASharedListChangesAlone)
    {
        RegisterGuiElementTypes();
        core::Ref<Node> built;
        Problems(R"m(<Panel><ProgressBar value="0.3" width="20px"/><ProgressBar value="0.3" width="20px"/></Panel>)m", &built);
        ASSERT_TRUE(built && built->GetChildCount() == 2);
        StyleEngine engine;
        // Brings both bars to a settled state first, so the second update has just the change of
        // one bar to work on.
        engine.Update(*built);
        UINode* first = core::Cast<UINode>(static_cast<core::Object*>(built->GetChild(0)));
        UINode* second = core::Cast<UINode>(static_cast<core::Object*>(built->GetChild(1)));
        ASSERT_TRUE(first != nullptr && second != nullptr);
        // One change is a style property and one the bar's own property, so both ways out of the
        // shared list are tried. Writing into the shared list itself would move the second bar as
        // well.
        first->SetInlineDeclaration("width", "30px");
        first->SetInlineDeclaration("value", "0.6");
        engine.Update(*built);
        EXPECT_EQ(first->GetComputedStyle()->width.value, 30.0f);
        EXPECT_EQ(second->GetComputedStyle()->width.value, 20.0f);
        // Finds the property by its style name on the node's real type and reads it as text. The
        // check for a null getter is there because a property need not be readable.
        const auto valueOf = [](UINode* node) {
            const core::PropertyInfo* property = FindCssProperty(node->GetType(), "value");
            core::Variant value;
            if (property != nullptr && property->Get != nullptr)
                property->Get(value, core::ObjectRef(static_cast<Node*>(node), node->GetType()));
            return Str(VariantToText(value));
        };
        EXPECT_EQ(valueOf(first), "0.6");
        EXPECT_EQ(valueOf(second), "0.3");
    }

    TEST(Markup, LongRunsOfChildrenKeepTheirOrder)
    {
        // More children than a child list's first block, with a template, an unknown element and a
        // text among them; and an element whose own children (a button's label) come first.
        std::string markup = "<Panel>";
        // The template goes in after l5 and the unknown element after l9. Neither becomes a child,
        // so 21 labels remain and l6 and l10 must follow their neighbours without a gap.
        for (int i = 0; i < 21; ++i)
        {
            markup += "<Label id=\"l" + std::to_string(i) + "\"/>";
            if (i == 5)
                markup += "<template type=\"row\"><Label/></template>";
            if (i == 9)
                markup += "<Nothing/>";
        }
        markup += "</Panel>";
        core::Ref<Node> built;
        const std::vector<std::string> problems = Problems(markup.c_str(), &built);
        ASSERT_TRUE(built);
        // One problem in all: the template is accepted silently. The line is 1 because the whole
        // markup is written without line breaks.
        EXPECT_EQ(problems, std::vector<std::string>{"0:1 no element <Nothing>; it and what it holds are left out"});
        ASSERT_EQ(built->GetChildCount(), 21u);
        for (u64 i = 0; i < built->GetChildCount(); ++i)
        {
            UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(built->GetChild(i)));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(Str(w->GetId()), "l" + std::to_string(i));
            // The parent is checked beside the order, since a child linked into the list without
            // its parent set would pass the id check.
            EXPECT_EQ(w->GetParent(), built.Get());
        }

        // The text attribute makes the button create a label of its own, so the content node ends
        // up with 1 + 12 = 13 children.
        std::string button = "<Button text=\"Go\">";
        for (int i = 0; i < 12; ++i)
            button += "<Label id=\"b" + std::to_string(i) + "\"/>";
        button += "</Button>";
        core::Ref<Node> withLabel;
        Problems(button.c_str(), &withLabel);
        ASSERT_TRUE(withLabel);
        ASSERT_EQ(withLabel->GetContentNode()->GetChildCount(), 13u);
        // The button's own label is known by the tag "text" and has to stay in front of the
        // children from the markup.
        UIWidget* first = core::Cast<UIWidget>(static_cast<core::Object*>(withLabel->GetContentNode()->GetChild(0)));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Str(first->GetTag()), "text");
        // Starts at 1 to pass over that label, so child 1 is b0 and child 12 is b11.
        for (u64 i = 1; i < 13; ++i)
            EXPECT_EQ(Str(core::Cast<UIWidget>(static_cast<core::Object*>(withLabel->GetContentNode()->GetChild(i)))->GetId()),
                      "b" + std::to_string(i - 1));
    }

    // A button's label is made in one step where it used to take several (alignment, layout
    // style, the button's font and colour): whatever the button's text style and alignment, it
    // must come out as the label those steps make, with nothing of it counted as set on it.
    TEST(Markup, AButtonsLabelComesOutAsTheStepsItReplacesMakeIt)
    {
        RegisterGuiElementTypes();
        const ComputedStyle fresh;
        // Variant 0 leaves the button as created, 1 gives it a text style and 2 an alignment; with
        // three tags that makes nine buttons.
        for (const char* tag : {"Button", "CheckBox", "RadioButton"})
            for (int variant = 0; variant < 3; ++variant)
            {
                core::Ref<Node> made = ElementFactory().Create(tag, core::DefaultAllocator());
                ButtonBase* button = core::Cast<ButtonBase>(static_cast<core::Object*>(made.Get()));
                ASSERT_NE(button, nullptr) << tag;
                if (variant == 1)
                {
                    // A styled font and colour (as style, like a sheet gives them).
                    ScopedStyleApply apply(button);
                    // Copies the current style, changes it and sets it back whole, so fields not
                    // named here keep the button's defaults. The values are unusual ones, so a
                    // field that is not carried over to the label cannot match by chance.
                    TextStyle style = button->GetTextStyle();
                    style.fontSize = 21.0f;
                    style.color = core::Color(0.2f, 0.4f, 0.6f, 1.0f);
                    style.fontName = core::WideString("Serif");
                    style.fontDescription.family = core::WideString("Serif");
                    style.fontDescription.weight = 700;
                    style.fallbackFamilies = core::WideString("Sans");
                    style.letterSpacing = 3.0f;
                    button->SetTextStyle(style);
                }
                else if (variant == 2)
                    button->SetTextAlignment(4, 2);
                // The text is set last, after the variant's style or alignment, so the label has
                // to take over what the button already holds. The label is fetched only after
                // this.
                button->SetText("Go");
                Label* label = button->GetLabel();
                ASSERT_NE(label, nullptr);

                // This label is never added to a button. It is built step by step through public
                // calls and serves as the expected value.
                core::Ref<Label> steps = guitest::Make<Label>();
                steps->SetTag("text");
                steps->SetPointerEvents(false);
                {
                    // Inside this scope the setters work as a style would, so they do not mark the
                    // properties as set on the label. The braces end the scope before the button's
                    // text style is applied.
                    ScopedStyleApply apply(steps.Get());
                    // The first value follows the button and the second is fixed at 1, so the 2
                    // that variant 2 gives the button as its second value is not what the label
                    // gets.
                    steps->SetTextAlignment(button->GetTextAlignment(), 1);
                    // The style is copied, changed in one field and set back, which leaves the
                    // rest of the label's computed style as it was.
                    ComputedStyle style = *steps->GetComputedStyle();
                    style.flexGrow = 1.0f;
                    steps->SetComputedStyle(style);
                }
                button->ApplyTextStyleTo(steps.Get(), true);
                steps->SetText("Go");

                const std::string what = std::string(tag) + " variant " + std::to_string(variant);
                EXPECT_EQ(StateOf(*label, fresh), StateOf(*steps, fresh)) << what;
                // StateOf prints only some of the text fields, for instance red and alpha of the
                // colour. The full comparison also covers the rest, such as letter spacing and
                // fallback families.
                EXPECT_TRUE(label->GetTextStyle() == steps->GetTextStyle()) << what;
                EXPECT_EQ(label->GetComputedStyle()->flexGrow, 1.0f) << what;
                // A property counted as set on the label would keep later styles from reaching it,
                // so every bit has to agree, not just those the variants touch.
                for (u32 bit = 0; bit < 128; ++bit)
                    EXPECT_EQ(label->IsPropertySet(bit), steps->IsPropertySet(bit)) << what << " bit " << bit;
                EXPECT_EQ(label->GetPointerEvents(), steps->GetPointerEvents()) << what;
                // The text block keeps its own alignment and colour. They are compared separately
                // because the label's style could be right while the block was never told.
                const fonts::TextBlock &a = label->GetTextBlock(), &b = steps->GetTextBlock();
                EXPECT_EQ(a.GetAlignment(), b.GetAlignment()) << what;
                EXPECT_EQ(a.GetVerticalAlignment(), b.GetVerticalAlignment()) << what;
                EXPECT_TRUE(a.GetColor().r == b.GetColor().r && a.GetColor().g == b.GetColor().g &&
                            a.GetColor().b == b.GetColor().b && a.GetColor().a == b.GetColor().a)
                    << what;
                EXPECT_EQ(Str(a.GetText()), "Go") << what;
                EXPECT_EQ(label->GetParent(), button) << what;
            }
    }

    class MarkupClasses : public guitest::TestGui
    {
    };

    // A class list is marked once for all its new names: a list that adds a name restyles the
    // node and changes what it draws, one that adds none leaves it clean, and the sheet's rule
    // for a name added last reaches the node.
    TEST_F(MarkupClasses, AListWithANewNameRestylesAndOneWithoutLeavesTheNodeClean)
    {
        // The panel joins the tree before the first update, so that update clears its mark and the
        // checks below start from a clean node.
        core::Ref<Panel> panel = guitest::Make<Panel>();
        root->AddChild(panel.Get());
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse(".c { opacity: 0.5; }", "theme", nullptr));
        engine.Update(*root);
        ASSERT_FALSE(panel->NeedsRestyle());

        // The version is only compared with an earlier reading, never with a fixed number, so it
        // may rise by any amount.
        u64 version = panel->GetDrawVersion();
        // A repeat inside the list counts once: "a b a" gives two classes.
        panel->AddClasses("a b a");
        ASSERT_EQ(panel->GetClassCount(), 2u);
        EXPECT_TRUE(panel->NeedsRestyle());
        // The mark also has to reach the parent, because an update starting at the root relies on
        // it to find the changed child.
        EXPECT_TRUE(root->ChildNeedsRestyle());
        EXPECT_GT(panel->GetDrawVersion(), version);
        engine.Update(*root);
        // Neither a nor b matches the sheet's rule, so the restyle happens but the opacity stays
        // at its default of 1.
        EXPECT_EQ(panel->GetOpacity(), 1.0f);
        ASSERT_FALSE(panel->NeedsRestyle());

        // Read again after the update, so only the next two calls can move it. Extra blanks, names
        // already there and an empty list must all leave the node untouched.
        version = panel->GetDrawVersion();
        panel->AddClasses("  b a ");
        panel->AddClasses("");
        EXPECT_EQ(panel->GetClassCount(), 2u);
        EXPECT_FALSE(panel->NeedsRestyle());
        EXPECT_EQ(panel->GetDrawVersion(), version);

        // One known and one new name: b is passed over and c is appended as the third class. A
        // check that looked at the first name alone would miss it.
        panel->AddClasses("b c");
        ASSERT_EQ(panel->GetClassCount(), 3u);
        EXPECT_EQ(Str(panel->GetClasses()[2]), "c");
        EXPECT_TRUE(panel->NeedsRestyle());
        EXPECT_TRUE(root->ChildNeedsRestyle());
        EXPECT_GT(panel->GetDrawVersion(), version);
        engine.Update(*root);
        EXPECT_EQ(panel->GetOpacity(), 0.5f);
    }

    TEST(Markup, TemplatesParseAndFormat)
    {
        struct Case
        {
            // Blanks inside the braces are trimmed and those in the literal text are kept, so "a
            // {{ count }} b" gives "a ", "count" and " b". Closing braces without an opening pair
            // are plain text, while an empty expression or an unclosed pair fails.
            const char* text;
            bool parses;
            std::vector<std::string> segments;
        } cases[] = {{"", true, {}},
                     {"plain", true, {"L:plain"}},
                     {"a {{ count }} b", true, {"L:a ", "E:count", "L: b"}},
                     {"x }} y", true, {"L:x }} y"}},
                     {"{{}}", false, {}},
                     {"{{  }}", false, {}},
                     {"a {{b", false, {}}};
        for (const Case& c : cases)
        {
            core::Array<TemplateSegment> segments;
            EXPECT_EQ(ParseTemplate(c.text, segments), c.parses) << c.text;
            // After a failed parse nothing is promised about the segments, so they are not
            // compared.
            if (!c.parses)
                continue;
            std::vector<std::string> got;
            // Prefixes each segment with E for an expression and L for a literal, so one vector of
            // strings checks the kinds, the texts and their order.
            for (const TemplateSegment& s : segments)
                got.push_back((s.kind == 1 ? "E:" : "L:") + Str(s.text.View()));
            EXPECT_EQ(got, c.segments) << c.text;
        }
        // These pin what counts as a reference: any name beginning with item does, so itemCount is
        // included, while item after two blanks is not.
        EXPECT_TRUE(HasItemReference("{{ item.name }}"));
        EXPECT_TRUE(HasItemReference("{{itemCount}}"));
        EXPECT_FALSE(HasItemReference("{{  item}}"));

        // Numbers print in their shortest form: 3.0 loses its fraction, and large values switch to
        // an exponent, so 1e15 reads "1e+15".
        struct Text
        {
            core::Variant value;
            const char* text;
        } texts[] = {{core::Variant(0.5f), "0.5"},
                     {core::Variant(3.0), "3"},
                     {core::Variant(1e15), "1e+15"},
                     {core::Variant(1e300), "1e+300"},
                     {core::Variant(std::numeric_limits<f32>::infinity()), "inf"},
                     {core::Variant(true), "true"},
                     {core::Variant(static_cast<i32>(-7)), "-7"}};
        for (const Text& t : texts)
            EXPECT_EQ(Str(TemplateValueText(t.value).View()), t.text) << t.text;

        // Blanks are trimmed outside the braces as well as inside. Empty braces do not fail here
        // as they do in ParseTemplate but come back with kind 0.
        EXPECT_EQ(ParseKeyArgument("  {{ n }} ").kind, 1);
        EXPECT_EQ(Str(ParseKeyArgument("  {{ n }} ").text.View()), "n");
        EXPECT_EQ(ParseKeyArgument("{{}}").kind, 0);
    }

    class MarkupBindings : public guitest::TestGui
    {
    };

    TEST_F(MarkupBindings, ALabelFollowsTheStore)
    {
        RegisterGuiElementTypes();
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        // The builder shares the gui's own store, so values set through gui->GetStore() are the
        // ones its bindings follow.
        builder.SetDataContext(core::Ref<ValueStore>(&gui->GetStore()));
        // Set before the build, so the tooltip can be checked straight after it, without an update
        // in between. The key target has no value yet at that point.
        gui->GetStore().Set("count", core::Variant(static_cast<i32>(12)));
        core::Ref<Node> label = builder.Build("<Label tooltip=\"{{count}} items\" nav-up=\"{{ target }}\"/>");
        ASSERT_TRUE(label);
        root->AddChild(label.Get());
        UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(label.Get()));
        EXPECT_EQ(Str(w->GetTooltip()), "12 items");
        // Both keys change before one update, and the new texts are read only after it. The
        // binding for target was made while its key was unset and must still pick up the first
        // value.
        gui->GetStore().Set("count", core::Variant(static_cast<i32>(13)));
        gui->GetStore().Set("target", core::Variant(core::WideString("#x")));
        gui->Update(0);
        EXPECT_EQ(Str(w->GetTooltip()), "13 items");
        EXPECT_EQ(Str(w->GetNavUp()), "#x");

        core::Array<TemplateBinding> rows;
        // This builder has no data context but a place for bindings. The expressions are recorded
        // there, one entry for each attribute in the order written, for the caller to fill in.
        MarkupBuilder row(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        row.SetTemplateBindings(&rows);
        core::Ref<Node> cell = row.Build("<Label tooltip=\"{{ item.name }}\" nav-up=\"{{index}}\"/>");
        ASSERT_EQ(rows.Size(), 2u);
        // A binding names its node and attribute, which is what a caller needs to write the value
        // later, as the call with "#y" does by hand.
        EXPECT_EQ(rows[0].node, cell.Get());
        EXPECT_EQ(Str(rows[1].attribute.View()), "nav-up");
        cell->SetMarkupAttribute("nav-up", "#y");
        root->RemoveChild(label.Get());
    }

    TEST_F(MarkupBindings, AnExpressionAloneBindsTheKeyBothWays)
    {
        // One expression and nothing else binds the store key itself: the value keeps its type and
        // a change of the property goes back to the store; with a literal beside it, text only.
        RegisterGuiElementTypes();
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetDataContext(core::Ref<ValueStore>(&gui->GetStore()));
        gui->GetStore().Set("on", core::Variant(true));
        core::Ref<Node> node = builder.Build("<CheckBox checked=\"{{ on }}\" tooltip=\"{{on}}!\"/>");
        ASSERT_TRUE(node);
        root->AddChild(node.Get());
        CheckBox* box = core::Cast<CheckBox>(static_cast<core::Object*>(node.Get()));
        ASSERT_NE(box, nullptr);
        // The box takes the bool itself, while the tooltip has an exclamation mark beside the
        // expression and therefore becomes the text "true!".
        EXPECT_TRUE(box->IsChecked());
        EXPECT_EQ(Str(box->GetTooltip()), "true!");
        // Goes against the usual direction: the property changes first, the update carries it to
        // the store, and the store's value is turned into text only to compare it.
        box->SetChecked(false);
        gui->Update(0);
        EXPECT_EQ(Str(VariantToText(gui->GetStore().Get("on")).View()), "false");
        root->RemoveChild(node.Get());
    }

    TEST_F(MarkupBindings, ADeepDocumentBuildsRestylesLaysOutAndDraws)
    {
        RegisterGuiElementTypes();
        std::string text;
        // All the opening tags come first, so each panel lies inside the one before it. The
        // paddings ask for 512 x 2 = 1024 pixels across, far more than the 200 of the viewport, so
        // layout has to cope with running out of room.
        for (int i = 0; i < 512; ++i)
            text += "<Panel padding=\"1px\">";
        for (int i = 0; i < 512; ++i)
            text += "</Panel>";
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetProblems(&problems);
        core::Ref<Node> deep = builder.Build(core::StringView(text.data(), text.size()));
        // The message falls back to an empty string when no problem was reported, so a failed
        // build cannot index an empty array.
        ASSERT_TRUE(deep) << (problems.IsEmpty() ? std::string() : Str(problems[0].message.View()));
        root->AddChild(deep.Get());
        StyleEngine engine;
        // The second rule makes the engine look for a panel above each panel, which puts matching
        // under the same depth as building and layout.
        engine.SetThemeSheet(StyleSheet::Parse("panel { display: flex } panel panel { opacity: 0.9 }", "theme", nullptr));
        engine.Update(*root);
        // Each panel is restyled exactly once. A higher count would mean that work repeats with
        // depth, a lower one that the walk stopped early.
        EXPECT_EQ(engine.GetRestyledCount(), 512);
        root->SetViewportSize(200, 120);
        root->LayoutPass();
        RecordingCanvas canvas({0, 0, 200, 120});
        // The drawing is not compared with anything; the point is that all passes get through 512
        // levels.
        root->Draw(&canvas);
        root->RemoveChild(deep.Get());
    }
    // A load's elements are told apart as if each were built alone: its problems are theirs, and
    // elements with inline lists that differ only in where their names and values split (or in
    // a length's digits) keep their own declarations.
    TEST(Markup, ALoadReportsAndDeclaresEachElementAsItAlone)
    {
        // Joined without lengths, "min-width" with "1px" and "min-" with "width1px" both read
        // "min-width1px", so a lookup by joined text would confuse them. The same tag with a known
        // and an unknown name, or two tags with the same name, must not share an answer either.
        const std::vector<std::string> children = {
            // A name one type knows and another does not, either first.
            R"m(<ProgressBar value="0.5"/>)m",
            R"m(<Panel value="0.5"/>)m",
            R"m(<ProgressBar value="0.2"/>)m",
            R"m(<Panel value="1"/>)m",
            R"m(<Label checked="true" text="a"/>)m",
            R"m(<CheckBox checked="true" text="a"/>)m",
            R"m(<Label checked="false" text="b"/>)m",
            // A shorthand whose value decides, and a misspelt name between known ones.
            R"m(<Panel padding="1px"/>)m",
            R"m(<Panel padding="nothing at all"/>)m",
            R"m(<Panel colr="red" color="red"/>)m",
            R"m(<Panel colr="blue"/>)m",
            // Splits and lengths that would run together without each piece's length ahead.
            R"m(<Panel width="10px" height="1px"/>)m",
            R"m(<Panel width="1px" height="10px"/>)m",
            R"m(<Panel width="1px" height="10px"/>)m",
            R"m(<Panel width="1234567890px"/>)m",
            R"m(<Panel width="123456789px"/>)m",
            R"m(<Panel min-width="1px"/>)m",
            R"m(<Panel min-="width1px"/>)m",
            R"m(<Panel min-width="1px" width="2px"/>)m",
            R"m(<Panel width="2px" min-width="1px"/>)m",
        };
        std::string all = "<Panel>";
        // Gathered by building each child alone, in the order the children stand in the large
        // load. Everything is on one line in both builds, so the line numbers agree as well.
        std::vector<std::string> expected;
        for (const std::string& child : children)
        {
            all += child;
            for (const std::string& problem : Problems(("<Panel>" + child + "</Panel>").c_str()))
                expected.push_back(problem);
        }
        // Long enough for a load made in an arena.
        for (int i = 0; i < 70; ++i)
            all += "<Panel/>";
        all += "</Panel>";
        core::Ref<Node> together;
        // The full list has to match, so a problem may not be dropped because a like one came
        // earlier: the Panel with value 0.5 and the one with value 1 each report theirs.
        EXPECT_EQ(Problems(all.c_str(), &together), expected);
        ASSERT_TRUE(together);
        const ComputedStyle fresh;
        // Runs over the listed children only; the 70 bare panels at the end are there for the size
        // of the load and are not compared.
        for (usize i = 0; i < children.size(); ++i)
        {
            core::Ref<Node> alone;
            Problems(("<Panel>" + children[i] + "</Panel>").c_str(), &alone);
            ASSERT_TRUE(alone && alone->GetChildCount() == 1) << children[i];
            EXPECT_EQ(StateOf(*together->GetChild(i), fresh), StateOf(*alone->GetChild(0), fresh)) << children[i];
            EXPECT_EQ(ValuesOf(*together->GetChild(i), *alone->GetChild(0)), "") << children[i];
        }
    }
} // namespace
