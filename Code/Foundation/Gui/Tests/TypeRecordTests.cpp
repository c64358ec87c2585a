// The GUI type records: ids, base chains, the plain records, concurrent first requests, the value
// records before and after the module's registration, and records that outlive static destruction.

#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiRecords.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tweens.h"
#include "Gui/Widgets/Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    // Works the id out a second time inside the test, so the records are checked against a hash
    // that does not come from the type system. This is 64-bit FNV-1a: each byte is xored in first
    // and multiplied afterwards; the other order is FNV-1 and gives different ids. Empty text
    // returns the start value unchanged.
    u64 Fnv1a64(const char* text)
    {
        u64 hash = 0xcbf29ce484222325ull;
        for (const char* c = text; *c != '\0'; ++c)
        {
            // The cast matters where char is signed: byte 0xE9 would otherwise widen to
            // 0xFFFFFFFFFFFFFFE9 and flip the upper 56 bits of the hash as well.
            hash ^= static_cast<unsigned char>(*c);
            // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
            hash *= 0x100000001b3ull;
        }
        return hash;
    }

    // Counts how often its record is built (asked for first by the stress test only).
    std::atomic<int> g_probeBuilds{0};

    // A type of the test's own, because gui::Button cannot show a first request: an earlier test
    // in the same process may already have had its record built.
    class ProbeButton : public gui::Button
    {
        CORE_REFLECTED_OBJECT(ProbeButton, "test")
    };

    void ProbeButton::DescribeType(core::TypeBuilder<ProbeButton>& type)
    {
        // Atomic, so that if two threads ever built the record at once both builds would be
        // counted and the stress test would see 2, not a lost update.
        g_probeBuilds.fetch_add(1);
        type.Base<gui::Button>();
    }
} // namespace

TEST(GuiTypes, IdsAreTheHashOfNamespaceAndName)
{
    // The hashed text is the record's nameSpace, "::" and its name, so the "rtti::" prefix is part
    // of the id. Changing either part changes the id.
    EXPECT_EQ(core::TypeInfoOf<gui::Button>()->id, Fnv1a64("rtti::gui::Button"));
    EXPECT_EQ(core::TypeInfoOf<gui::Node>()->id, Fnv1a64("rtti::gui::Node"));
    EXPECT_EQ(core::TypeInfoOf<gui::ColorPickerArea>()->id, Fnv1a64("rtti::gui::ColorPickerArea"));
}

TEST(GuiTypes, ButtonChainEndsAtObject)
{
    // Ordered from the most derived type to the root, in step with the names below; entry i must
    // be reached after i steps along base.
    const core::TypeInfo* expected[] = {core::TypeInfoOf<gui::Button>(),  core::TypeInfoOf<gui::ButtonBase>(),
                                        core::TypeInfoOf<gui::UIWidget>(), core::TypeInfoOf<gui::UINode>(),
                                        core::TypeInfoOf<gui::Node>(),     core::TypeInfoOf<core::Object>()};
    const char* names[] = {"Button", "ButtonBase", "UIWidget", "UINode", "Node", "Object"};
    const core::TypeInfo* type = expected[0];
    // The ASSERT comes before any read through type. If the chain ended early, type would be null,
    // differ from expected[i] and leave the test before type->name is touched.
    for (usize i = 0; i < 6; ++i)
    {
        ASSERT_EQ(type, expected[i]) << i;
        EXPECT_STREQ(type->name, names[i]);
        type = type->base;
    }
    // After six steps type is the base of Object. It has to be null, since that is what ends a
    // walk up the chain.
    EXPECT_EQ(type, nullptr);
}

TEST(GuiTypes, GetTypeForwardsToTheGetter)
{
    core::Ref<gui::Button> button = core::MakeRef<gui::Button>(core::DefaultAllocator());
    // Compares addresses, not names: an instance must return the very record the getter returns,
    // so that types can be compared by pointer.
    EXPECT_EQ(button->GetType(), core::TypeInfoOf<gui::Button>());
    core::Ref<gui::ColorPickerArea> area = core::MakeRef<gui::ColorPickerArea>(core::DefaultAllocator());
    EXPECT_EQ(area->GetType(), core::TypeInfoOf<gui::ColorPickerArea>());
    core::Ref<gui::Gui> gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
    EXPECT_EQ(gui->GetType(), core::TypeInfoOf<gui::Gui>());
    // The tag is lower case while the record's name is "Button", so the two strings are not
    // interchangeable.
    EXPECT_TRUE(button->GetTag() == core::StringView("button"));
}

// The plain records: name, namespace, base, no members, no creator.
TEST(GuiTypes, PlainRecordsCarryOnlyTheirPlace)
{
    struct Case
    {
        const core::TypeInfo* type;
        const char* name;
        const core::TypeInfo* base;
    };
    const Case cases[] = {
        {core::TypeInfoOf<gui::ColorPickerArea>(), "ColorPickerArea", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::ToastCard>(), "ToastCard", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::ItemRow>(), "ItemRow", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::TemplateRowContent>(), "TemplateRowContent", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::Action>(), "Action", core::TypeInfoOf<core::Object>()},
        {core::TypeInfoOf<gui::ButtonIndicator>(), "ButtonIndicator", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::TableHeaderCell>(), "TableHeaderCell", core::TypeInfoOf<gui::Label>()},
        {core::TypeInfoOf<gui::TableRowContent>(), "TableRowContent", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::TreeArrow>(), "TreeArrow", core::TypeInfoOf<gui::UIWidget>()},
        {core::TypeInfoOf<gui::TreeRowContent>(), "TreeRowContent", core::TypeInfoOf<gui::UIWidget>()},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_STREQ(c.type->nameSpace, "rtti::gui");
        EXPECT_EQ(c.type->base, c.base) << c.name;
        // The counts cover a type's own members only. ColorPickerArea has 0 although it descends
        // from Node, which has at least the stickToEnd property.
        EXPECT_EQ(c.type->propertyCount, 0u) << c.name;
        EXPECT_EQ(c.type->methodCount, 0u) << c.name;
        EXPECT_EQ(c.type->attributeCount, 0u) << c.name;
        // A creator is not inherited either: TableHeaderCell has none, while its base Label has
        // one.
        EXPECT_EQ(c.type->creator, nullptr) << c.name;
    }
}

TEST(GuiTypes, ScriptNameOfTheGuiObject)
{
    const core::Attribute* attribute = gui::FindTypeAttribute(core::TypeInfoOf<gui::Gui>(), "scriptName");
    ASSERT_NE(attribute, nullptr);
    // TryGet gives a pointer to the stored value, and that value is itself a const char*, hence
    // the two levels. It must be checked for null before *name is read.
    const char* const* name = attribute->value.TryGet<const char*>();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(*name, "gui");
}

TEST(GuiTypes, TypeRecordStress)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Both vectors get their full size before a thread starts. Each thread then writes only its
    // own element and nothing reallocates, so no lock is needed.
    std::vector<const core::TypeInfo*> seen(kThreads, nullptr);
    std::vector<const core::TypeInfo*> probes(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load())
            {
            }
            // The probe is asked for first, right after the release, because its record is the one
            // that no other test has requested. The Button request then also runs concurrently,
            // but may find a finished record.
            probes[i] = core::TypeInfoOf<ProbeButton>();
            seen[i] = core::TypeInfoOf<gui::Button>();
        });
    }
    // Waits until all eight threads are spinning on go. Without this, the first threads could
    // finish their requests before the last ones had started, and nothing would overlap.
    while (ready.load() != kThreads)
    {
    }
    go.store(true);
    // Joining also makes the threads' plain writes to seen and probes visible here, so the checks
    // must stay below it.
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(probes[i], probes[0]);
    }
    // One build for eight simultaneous requests. If the test is repeated in the same process the
    // count stays at 1, but only the first round exercises the race.
    EXPECT_EQ(g_probeBuilds.load(), 1);
    EXPECT_EQ(probes[0]->base, seen[0]);
    EXPECT_EQ(seen[0]->base, core::TypeInfoOf<gui::ButtonBase>());
    EXPECT_EQ(seen[0]->base->base, core::TypeInfoOf<gui::UIWidget>());
}

TEST(GuiTypes, ValueRecordsAreCompletedInPlace)
{
    // Both pointers are taken before RegisterGuiTypes runs here, so the later checks read through
    // addresses that a caller could have kept from before.
    const core::TypeInfo* event = core::TypeInfoOf<gui::GuiEventRecord>();
    const core::TypeInfo* severity = core::TypeInfoOf<gui::ToastSeverity>();
    // Until the registration (which another test of the process may have run) the records are
    // placeholders.
    if (std::strcmp(event->name, "<value>") == 0)
    {
        EXPECT_STREQ(event->nameSpace, "");
        EXPECT_STREQ(severity->name, "<value>");
    }
    // Stands outside the condition because the size is known to a placeholder as well as to a
    // completed record.
    EXPECT_EQ(severity->size, 1u);
    gui::RegisterGuiTypes();
    // Registration must fill in the existing record and not make a new one; otherwise a pointer
    // kept from earlier would go on naming a placeholder.
    EXPECT_EQ(core::TypeInfoOf<gui::GuiEventRecord>(), event);
    EXPECT_STREQ(event->name, "GuiEvent");
    EXPECT_STREQ(event->nameSpace, "rtti::gui");
    // The id follows the registered name "GuiEvent", not the C++ name GuiEventRecord.
    EXPECT_EQ(event->id, Fnv1a64("rtti::gui::GuiEvent"));
    EXPECT_STREQ(severity->name, "ToastSeverity");
    // An ASSERT, because the next line indexes entry 3, the last of the four.
    ASSERT_EQ(severity->enumValueCount, 4u);
    EXPECT_STREQ(severity->enumValues[3].name, "Error");
    EXPECT_STREQ(core::TypeInfoOf<gui::ToastRequest>()->name, "ToastRequest");
}

TEST(GuiTypes, ValueTypeInfoStaysAPlaceholder)
{
    const core::TypeInfo* value = gui::ValueTypeInfo();
    EXPECT_EQ(gui::ValueTypeInfo(), value);
    EXPECT_STREQ(value->name, "<value>");
    EXPECT_STREQ(value->nameSpace, "");
    EXPECT_EQ(value->propertyCount, 0u);
    gui::RegisterGuiTypes();
    // Unlike the value records in the previous test, this one keeps its placeholder name after
    // registration.
    EXPECT_STREQ(value->name, "<value>");
}

namespace
{
    // Runs after the statics made later than its registration are destroyed.
    void CheckRecordsAtExit()
    {
        const core::TypeInfo* severity = core::TypeInfoOf<gui::ToastSeverity>();
        const core::PropertyInfo* stick = gui::FindProperty(core::TypeInfoOf<gui::Node>(), "stick-to-end");
        // The order of the conditions guards the reads: the count is checked before enumValues[2]
        // is indexed, and stick is checked for null before its name. The lookup takes the dashed
        // spelling, while the record holds "stickToEnd".
        bool ok = severity->enumValueCount == 4 && std::strcmp(severity->enumValues[2].name, "Warning") == 0 &&
                  stick != nullptr && std::strcmp(stick->name, "stickToEnd") == 0;
        if (!ok)
        {
            std::fputs("GUI records were destroyed before exit handlers ran\n", stderr);
            // Test results are already settled when exit handlers run, so only the exit status can
            // report a failure. _Exit sets it at once without running further handlers; calling
            // exit again from a handler is undefined.
            std::_Exit(1);
        }
    }
} // namespace

// Records, the lists they point into and the slot copies sharing them stay readable while other
// statics are destroyed: exit handlers and destructors of statics may still ask for types.
TEST(GuiTypes, RecordsStayValidDuringStaticDestruction)
{
    // Must come before the registration below. Handlers and static destructors run in reverse
    // order, so statics first made by RegisterGuiTypes are destroyed before the check runs. With
    // the two calls swapped, the check would run too early to notice.
    ASSERT_EQ(std::atexit(&CheckRecordsAtExit), 0);
    gui::RegisterGuiTypes();
    // Shows that the lookup works while the process is still running, so a failure in the handler
    // points to destruction and not to an unregistered property.
    EXPECT_NE(gui::FindProperty(core::TypeInfoOf<gui::Node>(), "stick-to-end"), nullptr);
}

// Every GUI class with its base, and whether it is an element type (it has a creator).
TEST(GuiTypes, EveryClassHasItsBase)
{
    struct Row
    {
        const core::TypeInfo* type;
        const char* base;
        bool element;
    };
// T is used as a type and so must be a class in gui, while B is only a string compared with the
// base record's name.
#define ROW(T, B, E) Row{core::TypeInfoOf<gui::T>(), B, E}
    const Row rows[] = {
        ROW(Button, "ButtonBase", true),         ROW(ButtonBase, "UIWidget", false),
        ROW(ButtonIndicator, "UIWidget", false), ROW(CheckBox, "ButtonBase", true),
        ROW(ColorPicker, "UIWidget", true),      ROW(ColorPickerArea, "UIWidget", false),
        ROW(ColorSwatch, "UIWidget", true),      ROW(ComboBox, "UIWidget", true),
        ROW(DragLayer, "Node", false),           ROW(DragPreview, "Label", false),
        ROW(EditableLabel, "Label", true),       ROW(Expander, "UIWidget", true),
        ROW(ExpanderHeader, "ButtonBase", false), ROW(Gui, "Object", false),
        ROW(Image, "UIWidget", true),            ROW(ItemView, "UIWidget", false),
        ROW(Label, "UIWidget", true),            ROW(ListBox, "UIWidget", true),
        ROW(ListBoxItem, "Label", false),
        ROW(ListModel, "Object", false),         ROW(ListView, "ItemView", true),
        ROW(MarkupChildHost, "UIWidget", false), ROW(Menu, "UIWidget", true),
        ROW(MenuBar, "UIWidget", true),          ROW(MenuItem, "MenuRow", true),
        ROW(MenuSeparator, "MenuRow", true),     ROW(MessageBox, "Window", true),
        ROW(Node, "Object", false),              ROW(NumberField, "TextField", true),
        ROW(Panel, "UIWidget", true),            ROW(ProgressBar, "RangeWidget", true),
        ROW(RadioButton, "ButtonBase", true),    ROW(RangeWidget, "UIWidget", false),
        ROW(RichText, "Label", true),            ROW(SceneRoot, "Node", false),
        ROW(ScrollBar, "RangeWidget", true),     ROW(ScrollView, "UIWidget", true),
        ROW(Separator, "UIWidget", true),        ROW(Slider, "RangeWidget", true),
        ROW(Spacer, "UIWidget", true),           ROW(SpinButton, "ButtonBase", false),
        ROW(Splitter, "UIWidget", true),         ROW(SplitterHandle, "UIWidget", false),
        ROW(Tab, "ButtonBase", true),            ROW(TabBar, "UIWidget", true),
        ROW(TabCloseAllButton, "ButtonBase", false), ROW(TabCloseButton, "ButtonBase", false),
        ROW(TabListButton, "ButtonBase", false), ROW(TabPage, "Panel", true),
        ROW(TabPageHost, "Panel", false),        ROW(TabStrip, "Panel", false),
        ROW(TabView, "UIWidget", true),          ROW(TableItem, "UIWidget", true),
        ROW(TableView, "ItemView", true),        ROW(TextArea, "TextEditBase", true),
        ROW(TextEditBase, "UIWidget", false),    ROW(TextField, "TextEditBase", true),
        ROW(ToastCard, "UIWidget", false),       ROW(ToastHost, "UIWidget", true),
        ROW(ToggleSwitch, "ButtonBase", true),   ROW(TreeItem, "UIWidget", true),
        ROW(TreeView, "ItemView", true),         ROW(Tween, "Action", false),
        ROW(TweenGroup, "Action", false),        ROW(TweenParallel, "TweenGroup", false),
        ROW(TweenSequence, "TweenGroup", false), ROW(UINode, "Node", false),
        ROW(UIWidget, "UINode", false),          ROW(Window, "UIWidget", true),
        ROW(MenuRow, "UIWidget", false),         ROW(ItemRow, "UIWidget", false),
        ROW(TemplateRowContent, "UIWidget", false),
        ROW(Action, "Object", false)};
#undef ROW
    usize elements = 0;
    for (const Row& row : rows)
    {
        // Guards the read of base->name. Object is not in the table, as its base is null.
        ASSERT_NE(row.type->base, nullptr) << row.type->name;
        EXPECT_STREQ(row.type->base->name, row.base) << row.type->name;
        EXPECT_STREQ(row.type->nameSpace, "rtti::gui");
        EXPECT_EQ(row.type->creator != nullptr, row.element) << row.type->name;
        elements += row.element ? 1 : 0;
    }
    // Counts the rows marked true, so adding or removing an element type in the table means
    // changing this number too.
    EXPECT_EQ(elements, 40u);
}
