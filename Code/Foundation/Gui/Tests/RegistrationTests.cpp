// The element-type registry and the module's registration: order, lookups, refusals, the
// "element" attribute, the type registry's records, and creating elements from an allocator.

#include "Core/Log.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiRecords.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Tests compare this list with the registry as a whole and use it together with kStyleTags by
    // index, so both arrays must change at the same position. The style tag is not always the
    // lower-case name: RadioButton has "radio" and ToggleSwitch has "switch". The count 40 is also
    // written out in several tests.
    const char* const kElementOrder[] = {
        "Label",      "Button",     "CheckBox",  "RadioButton",   "Slider",    "ProgressBar", "TextField",
        "Panel",      "ScrollView", "Image",     "ListBox",       "Window",    "ComboBox",    "RichText",
        "TextArea",   "ToggleSwitch", "Separator", "Spacer",      "NumberField", "EditableLabel", "Expander",
        "Tab",        "TabBar",     "TabPage",   "TabView",       "ListView",  "Menu",        "MenuItem",
        "MenuSeparator", "MenuBar", "TreeView",  "TreeItem",      "TableView", "TableItem",   "ScrollBar",
        "MessageBox", "Splitter",   "ColorSwatch", "ColorPicker", "ToastHost"};
    // The lower-case tags the constructors give the widgets for style matching, in the same order.
    const char* const kStyleTags[] = {
        "label",      "button",     "checkbox",  "radio",         "slider",    "progressbar", "textfield",
        "panel",      "scrollview", "image",     "listbox",       "window",    "combobox",    "richtext",
        "textarea",   "switch",     "separator", "spacer",        "numberfield", "editablelabel", "expander",
        "tab",        "tabbar",     "tabpage",   "tabview",       "listview",  "menu",        "menuitem",
        "menuseparator", "menubar", "treeview",  "treeitem",      "tableview", "tableitem",   "scrollbar",
        "messagebox", "splitter",   "colorswatch", "colorpicker", "toasthost"};

    struct RecordingSink final : core::LogSink
    {
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Lower levels are dropped, so other log output can't disturb the comparison. The
            // views are copied by length, as they need not end in a zero and may not outlive the
            // call.
            if (level == core::LogLevel::Error)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " +
                                std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // The logger holds the address of the member sink, so a scope must stay where it was built.
    // The destructor's body runs before the members are destroyed, so the sink is removed while it
    // still exists.
    struct SinkScope
    {
        RecordingSink sink;
        SinkScope() { core::Logger::Get().AddSink(&sink); }
        ~SinkScope() { core::Logger::Get().RemoveSink(&sink); }
    };

    // Copies the tags out in the order the registry visits them, so comparing the vectors checks
    // the order too.
    std::vector<std::string> Tags()
    {
        std::vector<std::string> tags;
        gui::ForEachElementType([&](core::StringView tag, const core::TypeInfo*) {
            tags.push_back(std::string(tag.Data(), tag.Size()));
        });
        return tags;
    }

    usize GuiRecordsInTypeRegistry()
    {
        usize count = 0;
        core::TypeRegistry& registry = core::TypeRegistry::Get();
        // Both conditions are needed: the namespace leaves out the test types declared here, and
        // the owner leaves out records registered under another owner.
        for (core::TypeInfo* type : registry.Types())
            if (std::string(type->nameSpace) == "rtti::gui" && registry.OwnerOf(type->id) == core::kRuntimeOwnerId)
                ++count;
        return count;
    }

    // A creatable node of another namespace whose element tag is "Label".
    class Label : public gui::UIWidget
    {
        CORE_REFLECTED_OBJECT(Label, "test")
    };
    // It has a Node base and a creator, so it passes the element check and is refused for its tag
    // alone.
    void Label::DescribeType(core::TypeBuilder<Label>& type)
    {
        type.Base<gui::UIWidget>().Creator(core::CreatorOf<Label>());
    }

    // Element attributes: a text one names the tag; a number does not; only the first counts.
    class Tagged : public gui::UIWidget
    {
        CORE_REFLECTED_OBJECT(Tagged, "test")
    };
    void Tagged::DescribeType(core::TypeBuilder<Tagged>& type)
    {
        type.Base<gui::UIWidget>().TypeAttribute("element", core::WideString("Screens")).Creator(core::CreatorOf<Tagged>());
    }
    class NumberTagged : public gui::UIWidget
    {
        CORE_REFLECTED_OBJECT(NumberTagged, "test")
    };
    // The first "element" attribute is a number, so it can't name the tag, and the text after it
    // is not looked at. The tag therefore falls back to the type name, "NumberTagged".
    void NumberTagged::DescribeType(core::TypeBuilder<NumberTagged>& type)
    {
        type.Base<gui::UIWidget>()
            .TypeAttribute("element", i32(7))
            .TypeAttribute("element", core::WideString("Later"))
            .Creator(core::CreatorOf<NumberTagged>());
    }

    // Counts the blocks it hands out and takes back; refuses every request after `limit`.
    class CountingAllocator final : public core::Allocator
    {
    public:
        // The default limit is the largest usize, which in practice means no limit.
        explicit CountingAllocator(usize limit = ~usize(0)) : m_limit(limit) {}
        void* Allocate(usize size, usize alignment) override
        {
            ++requests;
            // Refused requests raise requests but not allocations. With a limit of 1 the first
            // call succeeds and the second returns null, leaving requests at 2 and allocations at
            // 1.
            if (allocations >= m_limit)
                return nullptr;
            ++allocations;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override
        {
            // Freeing null gives no block back, so counting it would spoil the comparison of frees
            // with allocations.
            if (pointer != nullptr)
                ++frees;
            core::DefaultAllocator()->Free(pointer);
        }
        usize requests = 0, allocations = 0, frees = 0;

    private:
        usize m_limit;
    };

    // Counts the node itself and everything below it, so a node with two childless children gives
    // 3. The allocator test expects one block for each.
    usize NodesIn(gui::Node* node)
    {
        usize count = 1;
        for (u64 i = 0; i < node->GetChildCount(); ++i)
            count += NodesIn(node->GetChild(i));
        return count;
    }
} // namespace

TEST(GuiRegistration, FortyElementTypesInOrder)
{
    gui::RegisterGuiTypes();
    std::vector<std::string> expected(std::begin(kElementOrder), std::end(kElementOrder));
    EXPECT_EQ(Tags(), expected);
    EXPECT_EQ(gui::FindElementType("Button"), core::TypeInfoOf<gui::Button>());
    // Lookup is case-sensitive and finds registered elements only.
    EXPECT_EQ(gui::FindElementType("button"), nullptr);
    EXPECT_EQ(gui::FindElementType("TextEditBase"), nullptr);
    // More than the 40 elements, because the type registry also holds module types that can't be
    // created by tag.
    EXPECT_EQ(GuiRecordsInTypeRegistry(), 55u);

    // Taken after the first registration, so any change of version would come from the repeated
    // calls, which must leave both the list and the registry alone.
    u64 version = core::TypeRegistry::Get().Version();
    gui::RegisterGuiTypes();
    gui::RegisterGuiElementTypes();
    EXPECT_EQ(Tags(), expected);
    EXPECT_EQ(core::TypeRegistry::Get().Version(), version);
}

TEST(GuiRegistration, SameTypeTwiceIsOneEntryAndOneAnnouncement)
{
    // The element list is the process's: whatever other tests registered is put back as it was.
    std::vector<const core::TypeInfo*> before;
    // The types are collected first and removed afterwards, so the list is not changed while it is
    // being walked.
    gui::ForEachElementType([&](core::StringView, const core::TypeInfo* type) { before.push_back(type); });
    for (const core::TypeInfo* type : before)
        gui::UnregisterElementType(type);
    ASSERT_TRUE(Tags().empty());

    EXPECT_TRUE(gui::RegisterElementType(core::TypeInfoOf<gui::Button>()));
    u64 version = core::TypeRegistry::Get().Version();
    // Registering the same type again still returns true; only the unchanged version and the
    // single tag show that nothing was added.
    EXPECT_TRUE(gui::RegisterElementType(core::TypeInfoOf<gui::Button>()));
    EXPECT_EQ(core::TypeRegistry::Get().Version(), version);
    EXPECT_EQ(Tags(), std::vector<std::string>{"Button"});
    gui::UnregisterElementType(core::TypeInfoOf<gui::Button>());
    EXPECT_TRUE(Tags().empty());
    // Removing a type that is no longer registered must do nothing.
    gui::UnregisterElementType(core::TypeInfoOf<gui::Button>());

    // Registering in the saved order restores the positions too, which the ordered comparison in
    // other tests needs.
    for (const core::TypeInfo* type : before)
        gui::RegisterElementType(type);
}

TEST(GuiRegistration, RefusalsAreLoggedAndChangeNothing)
{
    gui::RegisterGuiElementTypes();
    u64 version = core::TypeRegistry::Get().Version();
    // Opened after the module's registration, so that only messages from the four calls below are
    // recorded.
    SinkScope scope;
    EXPECT_FALSE(gui::RegisterElementType(core::TypeInfoOf<gui::ButtonBase>()));
    EXPECT_FALSE(gui::RegisterElementType(core::TypeInfoOf<gui::ListModel>()));
    EXPECT_FALSE(gui::RegisterElementType(core::TypeInfoOf<gui::ColorPickerArea>()));
    // This type fails for another reason than the three before it: its tag already belongs to
    // gui::Label, which must keep it.
    EXPECT_FALSE(gui::RegisterElementType(core::TypeInfoOf<Label>()));
    const std::vector<std::string> expected = {
        "GUI: 'ButtonBase' is not an element type: a reflected Node type with a creator",
        "GUI: 'ListModel' is not an element type: a reflected Node type with a creator",
        "GUI: 'ColorPickerArea' is not an element type: a reflected Node type with a creator",
        "GUI: the element tag 'Label' is taken by another type (rtti::gui); not registered"};
    EXPECT_EQ(scope.sink.lines, expected);
    EXPECT_EQ(Tags().size(), 40u);
    EXPECT_EQ(gui::FindElementType("Label"), core::TypeInfoOf<gui::Label>());
    EXPECT_EQ(core::TypeRegistry::Get().Version(), version);
}

TEST(GuiRegistration, ElementAttributeNamesTheTag)
{
    EXPECT_EQ(gui::ElementTagOf(core::TypeInfoOf<Tagged>()), core::StringView("Screens"));
    EXPECT_EQ(gui::ElementTagOf(core::TypeInfoOf<NumberTagged>()), core::StringView("NumberTagged"));
    EXPECT_EQ(gui::ElementTagOf(core::TypeInfoOf<gui::Button>()), core::StringView("Button"));
    EXPECT_TRUE(gui::RegisterElementType(core::TypeInfoOf<Tagged>()));
    EXPECT_TRUE(gui::RegisterElementType(core::TypeInfoOf<NumberTagged>()));
    EXPECT_EQ(gui::FindElementType("Screens"), core::TypeInfoOf<Tagged>());
    // A tag given by the attribute replaces the type name, so the type can't be found under both.
    EXPECT_EQ(gui::FindElementType("Tagged"), nullptr);
    EXPECT_EQ(gui::FindElementType("NumberTagged"), core::TypeInfoOf<NumberTagged>());
    EXPECT_EQ(gui::FindElementType("Later"), nullptr);
}

// Each element is one block from the given allocator (its own children come from the same one) and
// every block goes back to it once.
TEST(GuiRegistration, ElementsAreMadeFromTheGivenAllocator)
{
    gui::RegisterGuiElementTypes();
    for (usize i = 0; i < 40; ++i)
    {
        const char* tag = kElementOrder[i];
        // A new allocator for each tag starts the counts at zero. It is declared before the
        // element because the element gives its blocks back to it.
        CountingAllocator allocator;
        core::Ref<gui::Node> element = gui::CreateElement(tag, &allocator);
        ASSERT_NE(element.Get(), nullptr) << tag;
        EXPECT_STREQ(element->GetType()->name, tag);
        EXPECT_TRUE(static_cast<gui::UIWidget*>(element.Get())->GetTag() == core::StringView(kStyleTags[i])) << tag;
        EXPECT_EQ(element->MemoryAllocator(), &allocator) << tag;
        EXPECT_EQ(allocator.allocations, NodesIn(element.Get())) << tag;
        // Drops the only reference, so the whole tree must be gone before the frees are compared.
        element.Reset();
        EXPECT_EQ(allocator.frees, allocator.allocations) << tag;
    }
    CountingAllocator allocator;
    // The returned reference is a temporary that dies at the end of this statement, so the one
    // block has already been freed when the next lines count.
    EXPECT_EQ(gui::CreateElement("Label", &allocator)->GetChildCount(), 0u);
    EXPECT_EQ(allocator.allocations, 1u);
    EXPECT_EQ(allocator.frees, 1u);
    EXPECT_EQ(gui::CreateElement("NoSuchElement", &allocator).Get(), nullptr);
}

TEST(GuiRegistration, ARefusingAllocatorMakesNothing)
{
    gui::RegisterGuiElementTypes();
    // A limit of 0 refuses even the first request, so no constructor gets as far as making
    // children.
    CountingAllocator refusing(0);
    usize empty = 0;
    for (const char* tag : kElementOrder)
    {
        if (gui::CreateElement(tag, &refusing).Get() == nullptr)
            ++empty;
        // A failed creation must leave nothing in this slot, and checking inside the loop names
        // the tag that did.
        EXPECT_EQ(*core::PendingControlBlock(), nullptr) << tag;
    }
    EXPECT_EQ(empty, 40u);
    // One request for each element: creation gives up after the first refusal and does not try
    // again.
    EXPECT_EQ(refusing.requests, 40u);
    EXPECT_EQ(refusing.allocations, 0u);
}

TEST(GuiRegistration, ChildrenComeFromTheOwnersAllocator)
{
    // Declared first so that it outlives the view and the tab, which return their blocks to it
    // when the test ends.
    CountingAllocator allocator;
    core::Ref<gui::TabView> view = core::MakeRef<gui::TabView>(&allocator);
    ASSERT_NE(view->GetTabBar(), nullptr);
    EXPECT_EQ(view->GetTabBar()->MemoryAllocator(), &allocator);
    EXPECT_EQ(view->GetPageHost()->MemoryAllocator(), &allocator);
    // The parts are tied to the widget that made them as well as to its allocator: the page host
    // names the view as its owner, and the close button has the tab as its parent.
    EXPECT_EQ(view->GetPageHost()->GetOwner(), view.Get());
    core::Ref<gui::Tab> tab = core::MakeRef<gui::Tab>(&allocator);
    EXPECT_EQ(tab->GetCloseButton()->MemoryAllocator(), &allocator);
    EXPECT_EQ(tab->GetCloseButton()->GetParent(), tab.Get());
}

// A constructor never goes on with a part it could not make.
TEST(GuiRegistrationDeathTest, AFailedChildIsFatal)
{
    // The statement runs in a child process, so its abort does not end the test program, and the
    // text is matched against what the child writes to stderr. The single block goes to the tab
    // itself, so the request for its child is the one refused.
    EXPECT_DEATH(
        {
            CountingAllocator oneBlock(1);
            core::Ref<gui::Tab> tab = core::MakeRef<gui::Tab>(&oneBlock);
        },
        "GUI child allocation failed");
}
