// Creating elements by tag: aliases in the order added, restricted factories, the Gui's own
// factory and the markup builder creating through a factory.

#include "Gui/ElementFactory.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui;

namespace
{
    std::string TypeOf(const ElementFactory& factory, const char* tag)
    {
        core::Ref<Node> node = factory.Create(core::StringView(tag), core::DefaultAllocator());
        return node ? std::string(node->GetType()->name) : std::string("-");
    }
} // namespace

TEST(ElementFactory, AliasesAndAllowedTags)
{
    RegisterGuiElementTypes();
    struct Case
    {
        bool restricted;
        std::vector<std::pair<const char*, const char*>> aliases;
        std::vector<const char*> allowed;
        const char* tag;
        const char* made;
    };
    const Case cases[] = {
        // A later alias rewrites an earlier one's result; an earlier one is not revisited.
        {false, {{"btn", "Button"}, {"Button", "Label"}}, {}, "btn", "Label"},
        {false, {{"Button", "Label"}, {"btn", "Button"}}, {}, "btn", "Button"},
        {false, {{"a", "b"}, {"b", "a"}}, {}, "a", "-"},
        // Byte for byte: no case folding.
        {false, {}, {}, "label", "-"},
        {true, {{"text", "Label"}}, {"Label"}, "text", "Label"},
        {true, {{"text", "Label"}}, {"Label"}, "Label", "Label"},
        {true, {{"text", "Label"}}, {"Label"}, "Button", "-"},
        {true, {}, {}, "Label", "-"},
        // The allowed list is checked against the resolved tag.
        {true, {{"text", "Label"}}, {"text"}, "text", "-"},
        {false, {}, {}, "RichText", "RichText"},
        {false, {}, {}, "nosuchtag", "-"},
        {false, {}, {}, "", "-"},
    };
    for (const Case& c : cases)
    {
        ElementFactory factory = c.restricted ? ElementFactory(ElementFactory::Restricted{}) : ElementFactory();
        for (const auto& alias : c.aliases)
            factory.AddAlias(alias.first, alias.second);
        for (const char* tag : c.allowed)
            factory.AllowTag(tag);
        EXPECT_EQ(TypeOf(factory, c.tag), c.made) << c.tag << " restricted " << c.restricted;
    }
}

TEST(ElementFactory, TheGuiFactoryCreatesEveryRegisteredTag)
{
    RegisterGuiElementTypes();
    core::Ref<Gui> gui = core::MakeRef<Gui>(core::DefaultAllocator());
    const ElementFactory& factory = gui->GetElementFactory();
    EXPECT_TRUE(factory.AllowsAll());
    u32 count = 0;
    ForEachElementType([&](core::StringView tag, const core::TypeInfo* type) {
        core::Ref<Node> node = factory.Create(tag, core::DefaultAllocator());
        ASSERT_TRUE(node) << std::string(tag.Data(), tag.Size());
        EXPECT_EQ(node->GetType(), type);
        ++count;
    });
    EXPECT_GE(count, 40u);
    EXPECT_FALSE(factory.Create("unregistered", core::DefaultAllocator()));
    EXPECT_FALSE(factory.Create("label", nullptr));
}

TEST(ElementFactory, MarkupCreatesThroughTheFactory)
{
    RegisterGuiElementTypes();
    const LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    ElementFactory factory{ElementFactory::Restricted{}};
    factory.AddAlias("Text", "Label");
    factory.AllowTag("Panel");
    factory.AllowTag("Label");
    core::Array<ParseProblem> problems;
    MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, lengths);
    builder.SetProblems(&problems);
    builder.SetElementFactory(&factory);
    core::Ref<Node> root = builder.Build("<Panel><Text/><Button/><Label/></Panel>");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetChildCount(), 2u);
    EXPECT_EQ(root->GetChild(0)->GetType(), core::TypeInfoOf<Label>());
    EXPECT_EQ(root->GetChild(1)->GetType(), core::TypeInfoOf<Label>());
    ASSERT_EQ(problems.Size(), 1u);
    EXPECT_NE(std::string(problems[0].message.CStr(), problems[0].message.Size()).find("Button"), std::string::npos);
    // Back to the builder's own unrestricted factory.
    builder.SetElementFactory(nullptr);
    root = builder.Build("<Panel><Button/></Panel>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetChildCount(), 1u);
}
