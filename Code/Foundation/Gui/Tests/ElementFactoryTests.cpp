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

    // The element lives in the allocator it was made with, as a markup tree lives in its loader's.
    core::HeapAllocator own;
    core::Ref<Node> label = factory.Create("Label", &own);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->MemoryAllocator(), &own);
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

// A load makes each element as its factory makes the tag, however often the tag repeats and
// however many distinct tags it holds; what the factory answers is asked again at the next load.
TEST(ElementFactory, ALoadMakesRepeatedTagsAsItsFactoryDoesAtEachLoad)
{
    RegisterGuiElementTypes();
    const LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    ElementFactory factory{ElementFactory::Restricted{}};
    factory.AddAlias("Text", "Label");
    factory.AllowTag("Panel");
    factory.AllowTag("Label");
    factory.AllowTag("CheckBox");
    factory.AllowTag("Button");
    // More distinct tags than a load remembers, the known ones between them; long enough for
    // a load made in an arena.
    std::vector<std::string> tags;
    for (int i = 0; i < 90; ++i)
    {
        const char* cycle[] = {"Text", "Button", "Label", "CheckBox", "Slider"};
        tags.push_back(i % 6 == 5 ? "Unknown" + std::to_string(i) : cycle[i % 6 % 5]);
    }
    std::string markup = "<Panel>";
    for (const std::string& tag : tags)
        markup += "<" + tag + "/>";
    markup += "</Panel>";
    core::Array<ParseProblem> problems;
    MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, lengths);
    builder.SetProblems(&problems);
    builder.SetElementFactory(&factory);
    for (int load = 0; load < 3; ++load)
    {
        // Between loads the factory changes: a new alias, then one tag allowed no more.
        if (load == 1)
            factory.AddAlias("Label", "CheckBox");
        if (load == 2)
            builder.SetElementFactory(nullptr);
        const ElementFactory& asked = load == 2 ? ElementFactory() : factory;
        std::vector<std::string> expected, made;
        usize refused = 0;
        for (const std::string& tag : tags)
        {
            const std::string type = TypeOf(asked, tag.c_str());
            if (type == "-")
                ++refused;
            else
                expected.push_back(type);
        }
        problems.Clear();
        core::Ref<Node> root = builder.Build(core::StringView(markup.data(), markup.size()));
        ASSERT_TRUE(root) << load;
        for (u64 i = 0; i < root->GetChildCount(); ++i)
            made.push_back(root->GetChild(i)->GetType()->name);
        EXPECT_EQ(made, expected) << load;
        EXPECT_EQ(problems.Size(), refused) << load;
    }
}
