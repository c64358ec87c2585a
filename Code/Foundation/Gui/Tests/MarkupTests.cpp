// Markup documents built with the registered element types, styled by Theme.css through the style
// engine, laid out and drawn to a recording canvas (goldens beside the fixtures; GUI_UPDATE_GOLDEN=1
// rewrites them); the builder's problems; templates and their bindings; a 512-deep document.

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Style/StyleEngine.h"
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
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    const LengthContext kMarkupLengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    std::vector<std::string> Problems(const char* text, core::Ref<Node>* built = nullptr)
    {
        RegisterGuiElementTypes();
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetProblems(&problems);
        core::Ref<Node> node = builder.Build(text);
        if (built != nullptr)
            *built = node;
        std::vector<std::string> out;
        for (const ParseProblem& p : problems)
            out.push_back(std::to_string(p.kind) + ":" + std::to_string(p.line) + " " + Str(p.message));
        return out;
    }

    class MarkupGolden : public guitest::TestGui, public ::testing::WithParamInterface<const char*>
    {
    };

    TEST_P(MarkupGolden, BuildsStylesLaysOutAndDraws)
    {
        RegisterGuiElementTypes();
        const std::string base = std::string(ENGINE_TEST_DATA_DIR) + "/Markup/";
        const std::string markup = ReadFile(base + GetParam() + ".xml");
        const std::string theme = ReadFile(base + "Theme.css");
        ASSERT_FALSE(markup.empty());
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetProblems(&problems);
        core::Ref<Node> built = builder.Build(core::StringView(markup.data(), markup.size()));
        ASSERT_TRUE(built);
        guitest::FixedSize(root.Get(), 200, 120);
        root->AddChild(built.Get());
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse(core::StringView(theme.data(), theme.size()), "theme", nullptr));
        engine.Update(*root);
        root->SetViewportSize(200, 120);
        root->LayoutPass();
        RecordingCanvas canvas({0, 0, 200, 120});
        root->Draw(&canvas);
        std::string log;
        for (const ParseProblem& p : problems)
            log += "problem " + std::to_string(p.kind) + ":" + std::to_string(p.line) + " " + Str(p.message) + "\n";
        log += "restyled " + std::to_string(engine.GetRestyledCount()) + "\n" + Str(canvas.Log());
        // A second pass after a changed theme keeps the inline declarations.
        engine.SetThemeSheet(StyleSheet::Parse("button { width: 30px }", "theme", nullptr));
        engine.Update(*root);
        root->LayoutPass();
        RecordingCanvas again({0, 0, 200, 120});
        root->Draw(&again);
        log += "---\n" + Str(again.Log());

        const std::string path = base + GetParam() + ".txt";
        if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
        {
            std::ofstream out(path, std::ios::binary);
            out << log;
        }
        EXPECT_EQ(log, ReadFile(path));
        root->RemoveChild(built.Get());
    }
    INSTANTIATE_TEST_SUITE_P(Fixtures, MarkupGolden, ::testing::Values("Toolbar"));

    TEST(Markup, Problems)
    {
        struct Case
        {
            const char* text;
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
        EXPECT_EQ(Str(w->GetTooltip()), "@at");
        EXPECT_EQ(w->GetOpacity(), 0.5f);
        ASSERT_EQ(w->GetInlineDeclarations().Size(), 2u);
    }

    TEST(Markup, TemplatesParseAndFormat)
    {
        struct Case
        {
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
            if (!c.parses)
                continue;
            std::vector<std::string> got;
            for (const TemplateSegment& s : segments)
                got.push_back((s.kind == 1 ? "E:" : "L:") + Str(s.text.View()));
            EXPECT_EQ(got, c.segments) << c.text;
        }
        EXPECT_TRUE(HasItemReference("{{ item.name }}"));
        EXPECT_TRUE(HasItemReference("{{itemCount}}"));
        EXPECT_FALSE(HasItemReference("{{  item}}"));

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
        builder.SetDataContext(core::Ref<ValueStore>(&gui->GetStore()));
        gui->GetStore().Set("count", core::Variant(static_cast<i32>(12)));
        core::Ref<Node> label = builder.Build("<Label tooltip=\"{{count}} items\" nav-up=\"{{ target }}\"/>");
        ASSERT_TRUE(label);
        root->AddChild(label.Get());
        UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(label.Get()));
        EXPECT_EQ(Str(w->GetTooltip()), "12 items");
        gui->GetStore().Set("count", core::Variant(static_cast<i32>(13)));
        gui->GetStore().Set("target", core::Variant(core::WideString("#x")));
        gui->Update(0);
        EXPECT_EQ(Str(w->GetTooltip()), "13 items");
        EXPECT_EQ(Str(w->GetNavUp()), "#x");

        core::Array<TemplateBinding> rows;
        MarkupBuilder row(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        row.SetTemplateBindings(&rows);
        core::Ref<Node> cell = row.Build("<Label tooltip=\"{{ item.name }}\" nav-up=\"{{index}}\"/>");
        ASSERT_EQ(rows.Size(), 2u);
        EXPECT_EQ(rows[0].node, cell.Get());
        EXPECT_EQ(Str(rows[1].attribute.View()), "nav-up");
        cell->SetMarkupAttribute("nav-up", "#y");
        root->RemoveChild(label.Get());
    }

    TEST_F(MarkupBindings, ADeepDocumentBuildsRestylesLaysOutAndDraws)
    {
        RegisterGuiElementTypes();
        std::string text;
        for (int i = 0; i < 512; ++i)
            text += "<Panel padding=\"1px\">";
        for (int i = 0; i < 512; ++i)
            text += "</Panel>";
        core::Array<ParseProblem> problems;
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kMarkupLengths);
        builder.SetProblems(&problems);
        core::Ref<Node> deep = builder.Build(core::StringView(text.data(), text.size()));
        ASSERT_TRUE(deep) << (problems.IsEmpty() ? std::string() : Str(problems[0].message.View()));
        root->AddChild(deep.Get());
        StyleEngine engine;
        engine.SetThemeSheet(StyleSheet::Parse("panel { display: flex } panel panel { opacity: 0.9 }", "theme", nullptr));
        engine.Update(*root);
        EXPECT_EQ(engine.GetRestyledCount(), 512);
        root->SetViewportSize(200, 120);
        root->LayoutPass();
        RecordingCanvas canvas({0, 0, 200, 120});
        root->Draw(&canvas);
        root->RemoveChild(deep.Get());
    }
} // namespace
