// The node and widget property tables, the setter kinds, casts and `of`, untracked writes, the
// reflected Node properties' keyword texts and effective values, and accessible roles.

#include "TestGui.h"

#include "Gui/GuiReflection.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/Tweens.h"

#include <cstring>

using guitest::Make;
using guitest::Str;

namespace
{
    // Adds nothing to TestGui; it gives the tests that need `root` or its context a suite name of
    // their own. Tests that only use detached nodes or type records are plain TEST cases.
    class GuiTree : public guitest::TestGui
    {
    };

    // Reads a property through its reflection entry, by name or alias. An unknown name gives an
    // empty Variant, so a misspelt name shows up as a failed type or text check, not as a crash.
    core::Variant Get(const char* name, gui::Node* node)
    {
        // The search starts at the node's runtime type, so a UIWidget passed as a Node still finds
        // widget properties such as "id".
        const core::PropertyInfo* property = gui::FindProperty(node->GetType(), name);
        core::Variant out;
        if (property != nullptr)
            property->Get(out, core::ObjectRef(node, gui::ValueTypeInfo()));
        return out;
    }

    // Writes through the same lookup as Get. NotFound is kept for an unknown name, so the tests
    // can tell it from InvalidArgument, which means the setter refused the value.
    core::ErrorCode Set(const char* name, gui::Node* node, const core::Variant& value)
    {
        const core::PropertyInfo* property = gui::FindProperty(node->GetType(), name);
        if (property == nullptr)
            return core::ErrorCode::NotFound;
        return property->Set(core::ObjectRef(node, gui::ValueTypeInfo()), value);
    }

    // Turns a text Variant into a std::string for comparison. Any other type, including an empty
    // Variant, gives the marker "<not text>", so a wrong type fails the comparison and is named in
    // the output.
    std::string Text(const core::Variant& value)
    {
        const core::WideString* text = value.TryGet<core::WideString>();
        return text != nullptr ? Str(*text) : std::string("<not text>");
    }

    // Invokes a static method by name and unwraps the result. A failed call returns an empty
    // Variant, which looks the same as a method that succeeded with an empty result; pass `error`
    // to tell the two apart.
    core::Variant Call(const core::TypeInfo* type, const char* method, core::Span<core::Variant> args,
                       core::ErrorCode* error = nullptr)
    {
        // Only the type's own methods are scanned, not those of its bases. This matters for `of`:
        // each table has its own, with a different result type, and a search through the bases
        // could pick up the wrong one.
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, method) != 0)
                continue;
            // The empty ObjectRef stands for "no instance", so this helper fits static methods
            // only.
            core::Result<core::Variant> result = type->methods[i].Invoke(core::ObjectRef(), args);
            // Success is written too, so a variable shared by several calls never keeps the code
            // of an earlier one.
            if (error != nullptr)
                *error = result.HasValue() ? core::ErrorCode::Ok : result.Error();
            return result.HasValue() ? result.Value() : core::Variant();
        }
        // ADD_FAILURE marks the test as failed but lets it run on; `error` is left untouched on
        // this path.
        ADD_FAILURE() << "no method " << method;
        return core::Variant();
    }

    // Runs the type's `of` cast on one value. An empty result means that the value designates no
    // node of that type.
    core::Variant Of(const core::TypeInfo* type, const core::Variant& value)
    {
        // The argument span is mutable, so the value is copied into a local array and the caller's
        // const Variant stays out of reach.
        core::Variant args[] = {value};
        return Call(type, "of", core::Span<core::Variant>(args, 1));
    }

    class RecordingObserver final : public gui::Observer
    {
    public:
        // Only counts. A test compares the count with the number of writes it made, so a missing
        // notification and a doubled one both fail.
        void Invalidate() override { ++changes; }
        int changes = 0;
    };

    // A test type with a read-only and a writable property whose setter records the observer.
    gui::Observer* g_observerSeenBySetter = reinterpret_cast<gui::Observer*>(1);
    // Raised by CountReadOnlySet; it has to stay 0 when an untracked write is aimed at the
    // read-only property.
    int g_readOnlySets = 0;

    class Probe : public gui::Node
    {
        CORE_REFLECTED_OBJECT(Probe, "test")
        f32 GetValue() const { return m_value; }
        void SetValue(f32 value)
        {
            // The observer is captured while the setter runs, the only moment at which its
            // temporary removal can be seen. The global starts as the non-null address 1, never
            // dereferenced, so a null found later proves that the setter ran.
            g_observerSeenBySetter = gui::CurrentObserver();
            m_value = value;
        }

    private:
        f32 m_value = 0.0f;
    };

    // A read-only entry still gets a setter here, so that an unwanted call leaves a trace in the
    // counter instead of going unnoticed.
    core::ErrorCode CountReadOnlySet(core::ObjectRef, const core::Variant&)
    {
        ++g_readOnlySets;
        return core::ErrorCode::NotSupported;
    }
    // Ignores the object and yields a constant, since the "fixed" property has no storage behind
    // it.
    void ReadFixed(core::Variant& out, core::ObjectRef) { out = core::Variant(1.0f); }

    void Probe::DescribeType(core::TypeBuilder<Probe>& type)
    {
        // Links the record to Node's, which lets lookups on Probe go on into Node's table, for
        // example for "tab-index".
        type.Base<gui::Node>();
        // The "css" attribute is the alias that FindProperty accepts besides the name; the
        // "access" attribute is the key that FindAccessProperty searches by. Both are stored as
        // WideString.
        gui::GuiProperty<&Probe::GetValue, &Probe::SetValue>(type, "value")
            .Attribute("css", core::WideString("probe-value"))
            .Attribute("access", core::WideString("value"));
        // Written out by hand because the entry needs the read-only flag together with a setter of
        // its own. The closing null and 0 are an empty attribute list and its count.
        type.PropertyEntry(core::PropertyInfo{"fixed", core::TypeInfoOf<f32>(), core::kPropertyReadOnly, &ReadFixed,
                                              &CountReadOnlySet, nullptr, nullptr, 0});
    }
} // namespace

// Pins the names and the order of Node's own table. A property added, removed or moved there needs
// the same change in this list and in both uses of 30.
TEST(GuiProperties, NodeTableInOrder)
{
    const char* names[] = {"x",          "y",         "width",       "height",     "visible",    "dropTypes",
                           "displayed",  "enabled",   "opacity",     "stickToEnd", "navUp",      "navDown",
                           "navLeft",    "navRight",  "navNext",     "navPrev",    "navScope",   "navDefault",
                           "tabIndex",   "focusGroup", "tabCaptures", "command",   "keyContext", "pointerEvents",
                           "cursor",     "touchAction", "autoTranslate", "lang",   "direction",  "mirrorOnRtl"};
    const core::TypeInfo* node = core::TypeInfoOf<gui::Node>();
    // An ASSERT, not an EXPECT: with a shorter table the loop below would read past its end.
    ASSERT_EQ(node->propertyCount, 30u);
    for (u32 i = 0; i < 30; ++i)
    {
        EXPECT_STREQ(node->properties[i].name, names[i]);
        // Flags of 0 mean, among other things, that no entry is read-only. The null Address means
        // that values are reached through the getter and setter, not through a pointer to the
        // field.
        EXPECT_EQ(node->properties[i].flags, 0u) << names[i];
        EXPECT_EQ(node->properties[i].Address, nullptr) << names[i];
    }
    EXPECT_EQ(node->properties[0].attributeCount, 0u);
    EXPECT_EQ(node->properties[0].attributes, nullptr);
    // A count covers the type's own entries only. UINode adds none, yet Node's entries can still
    // be found from it through the chain.
    EXPECT_EQ(core::TypeInfoOf<gui::UIWidget>()->propertyCount, 15u);
    EXPECT_EQ(core::TypeInfoOf<gui::UINode>()->propertyCount, 0u);
    // `of` closes every node table: static, one parameter recorded as Node, the table's own type.
    for (const core::TypeInfo* type : {node, core::TypeInfoOf<gui::UINode>(), core::TypeInfoOf<gui::UIWidget>(),
                                       core::TypeInfoOf<gui::SceneRoot>(), core::TypeInfoOf<gui::Button>()})
    {
        // Guards the index below: with a count of 0, methodCount - 1 would wrap round to a huge
        // unsigned value.
        ASSERT_GE(type->methodCount, 1u) << type->name;
        const core::MethodInfo& of = type->methods[type->methodCount - 1];
        EXPECT_STREQ(of.name, "of");
        EXPECT_TRUE(of.isStatic);
        ASSERT_EQ(of.paramCount, 1u);
        // The parameter type is Node in every table, while the result type differs from table to
        // table; that is what makes `of` a checked cast.
        EXPECT_EQ(of.params[0].type(), node);
        EXPECT_EQ(of.resultType(), type);
    }
}

TEST(GuiProperties, FindByNameOrAlias)
{
    const core::TypeInfo* widget = core::TypeInfoOf<gui::UIWidget>();
    // The hyphenated alias and the name lead to the same entry, and its `name` stays the
    // camel-case one whichever was asked for.
    EXPECT_STREQ(gui::FindProperty(widget, "stick-to-end")->name, "stickToEnd");
    EXPECT_STREQ(gui::FindProperty(widget, "stickToEnd")->name, "stickToEnd");
    EXPECT_STREQ(gui::FindProperty(widget, "direction")->name, "direction");
    EXPECT_EQ(gui::FindProperty(widget, "Direction"), nullptr);
    EXPECT_STREQ(gui::FindProperty(widget, "aria-labelledby")->name, "ariaLabelledBy");
    EXPECT_STREQ(gui::FindProperty(widget, "ariaLabelledBy")->name, "ariaLabelledBy");
    // An alias is stored text, not derived from the name. Hyphenating ariaLabelledBy at each
    // capital would give this spelling, which is not found; the alias is "aria-labelledby".
    EXPECT_EQ(gui::FindProperty(widget, "aria-labelled-by"), nullptr);
    // A lookup goes from a type to its bases, never down to derived types, so a UIWidget property
    // is unknown to Node.
    EXPECT_EQ(gui::FindProperty(core::TypeInfoOf<gui::Node>(), "aria-labelledby"), nullptr);
    const core::PropertyInfo* tooltip = gui::FindProperty(widget, "tooltip");
    // Only the presence of the attribute is tested: the tooltip carries it, the id does not.
    EXPECT_NE(gui::FindPropertyAttribute(*tooltip, "translatable"), nullptr);
    EXPECT_EQ(gui::FindPropertyAttribute(*gui::FindProperty(widget, "id"), "translatable"), nullptr);
}

TEST_F(GuiTree, SetterKinds)
{
    core::Ref<gui::UIWidget> w = Make<gui::UIWidget>();
    // A float property takes only a float.
    EXPECT_EQ(Set("opacity", w.Get(), core::Variant(i32(1))), core::ErrorCode::InvalidArgument);
    // Even a double that a float holds exactly is refused, as no numeric conversion takes place.
    // The check that follows shows that both refused writes left the opacity at 1.
    EXPECT_EQ(Set("opacity", w.Get(), core::Variant(f64(0.5))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(w->GetOpacity(), 1.0f);
    EXPECT_EQ(Set("opacity", w.Get(), core::Variant(0.5f)), core::ErrorCode::Ok);
    EXPECT_EQ(w->GetOpacity(), 0.5f);
    EXPECT_TRUE(Get("opacity", w.Get()).Is<f32>());
    // An empty Variant is refused everywhere, text setters included.
    for (const char* name : {"x", "visible", "tabIndex", "cursor", "navUp", "id", "role"})
        EXPECT_EQ(Set(name, w.Get(), core::Variant()), core::ErrorCode::InvalidArgument) << name;
    // A StringView reaches only the text setters.
    core::Variant view{core::StringView("target")};
    EXPECT_EQ(Set("navUp", w.Get(), view), core::ErrorCode::Ok);
    EXPECT_EQ(Str(core::WideString(w->GetNavUp())), "target");
    EXPECT_EQ(Set("id", w.Get(), view), core::ErrorCode::Ok);
    EXPECT_EQ(Text(Get("id", w.Get())), "target");
    // role and dropTypes are text as well, but their setters want a WideString. The view that
    // navUp and id have just accepted is refused here, and role takes its value two lines on as a
    // WideString.
    EXPECT_EQ(Set("role", w.Get(), view), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set("dropTypes", w.Get(), view), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set("role", w.Get(), core::Variant(core::WideString("button"))), core::ErrorCode::Ok);
    EXPECT_EQ(Text(Get("role", w.Get())), "button");
    // The text in x is refused; x keeps its value.
    EXPECT_EQ(Set("x", w.Get(), core::Variant(core::WideString("10"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(w->GetX(), 0.0f);
}

// A stored byte other than 0 or 1 reaches a bool setter as true, never as the raw byte.
TEST(GuiProperties, BoolSetterNormalisesTheStoredByte)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    // Starts from false, so that the later true can only come from the write.
    node->SetVisible(false);
    // Built as a bool so that its type passes the setter's check; only the stored byte is changed
    // afterwards.
    core::Variant two(false);
    *static_cast<u8*>(two.Data()) = 2;
    EXPECT_EQ(Set("visible", node.Get(), two), core::ErrorCode::Ok);
    EXPECT_TRUE(node->IsVisible());
    u8 stored = 0;
    core::Variant read = Get("visible", node.Get());
    // The raw byte is copied out because a comparison as bool could hide a stored 2.
    std::memcpy(&stored, read.Data(), 1);
    EXPECT_EQ(stored, 1u);
}

// An untracked write sets the current observer aside for the duration of the setter and puts it
// back afterwards. The test covers the three ways in: a writable property, a read-only one and a
// plain callable.
TEST(GuiProperties, InvokeUntrackedClearsAndRestoresTheObserver)
{
    core::Ref<Probe> probe = Make<Probe>();
    RecordingObserver observer;
    gui::SetCurrentObserver(&observer);
    gui::InvokeUntracked(*gui::FindProperty(probe->GetType(), "value"), probe.Get(), core::Variant(2.0f));
    EXPECT_EQ(probe->GetValue(), 2.0f);
    EXPECT_EQ(g_observerSeenBySetter, nullptr);
    EXPECT_EQ(gui::CurrentObserver(), &observer);
    // A property flagged read-only is skipped without its setter being called, and the observer is
    // still in place afterwards.
    gui::InvokeUntracked(*gui::FindProperty(probe->GetType(), "fixed"), probe.Get(), core::Variant(2.0f));
    EXPECT_EQ(g_readOnlySets, 0);
    EXPECT_EQ(gui::CurrentObserver(), &observer);
    // Seeded with the observer, so that the null expected below proves both that the callable ran
    // and that it saw no observer.
    gui::Observer* seen = &observer;
    gui::InvokeUntracked([&](const core::Variant&) { seen = gui::CurrentObserver(); }, core::Variant());
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(gui::CurrentObserver(), &observer);
    // The observer is a local object while the current observer outlives the test; left set, it
    // would point to a dead object in the tests that follow.
    gui::SetCurrentObserver(nullptr);
}

TEST(GuiCasts, CastsFollowTheRecords)
{
    core::Ref<gui::Button> button = Make<gui::Button>();
    core::Ref<gui::CheckBox> check = Make<gui::CheckBox>();
    core::Ref<gui::ButtonBase> base = Make<gui::ButtonBase>();
    core::Ref<gui::Tab> tab = Make<gui::Tab>();
    core::Ref<gui::DragLayer> layer = Make<gui::DragLayer>();
    // Held as a ListModel although the object is a ListItemModel, so the check further down relies
    // on the runtime record.
    core::Ref<gui::ListModel> model = Make<gui::ListItemModel>();
    core::Ref<gui::TweenSequence> tween = Make<gui::TweenSequence>();
    core::Object* none = nullptr;
    // The casts start from core::Object pointers, which keeps the static type out of the result.
    EXPECT_EQ(core::Cast<gui::Button>(static_cast<core::Object*>(button.Get())), button.Get());
    // CheckBox and Button both derive from ButtonBase but not from each other, so a cast between
    // them gives null. So does the cast from a plain ButtonBase down to Button.
    EXPECT_EQ(core::Cast<gui::Button>(static_cast<core::Object*>(check.Get())), nullptr);
    EXPECT_EQ(core::Cast<gui::Button>(static_cast<core::Object*>(base.Get())), nullptr);
    EXPECT_EQ(core::Cast<gui::ButtonBase>(static_cast<core::Object*>(tab.Get())), tab.Get());
    EXPECT_EQ(core::Cast<gui::ButtonBase>(static_cast<core::Object*>(check.Get())), check.Get());
    // A DragLayer is a Node but not a UIWidget, so code that walks the children of a node cannot
    // take each of them for a widget.
    EXPECT_EQ(core::Cast<gui::UIWidget>(static_cast<core::Object*>(layer.Get())), nullptr);
    EXPECT_EQ(core::Cast<gui::Node>(static_cast<core::Object*>(layer.Get())), layer.Get());
    EXPECT_FALSE(core::IsA<gui::Node>(static_cast<core::Object*>(model.Get())));
    EXPECT_FALSE(core::IsA<gui::Node>(static_cast<core::Object*>(tween.Get())));
    EXPECT_TRUE(core::IsA<gui::ListModel>(static_cast<core::Object*>(model.Get())));
    EXPECT_TRUE(core::IsA<gui::TweenGroup>(static_cast<core::Object*>(tween.Get())));
    EXPECT_TRUE(core::IsA<gui::Action>(static_cast<core::Object*>(tween.Get())));
    // A null object is of no type: the test answers false and does not dereference it.
    EXPECT_FALSE(core::IsA<gui::Node>(none));
    // A separate copy of a record with the same id is accepted.
    core::TypeInfo copy = *core::TypeInfoOf<gui::Button>();
    // The copy is tried once as the type of the object and once as the type asked for, since
    // comparing addresses on either side would fail.
    EXPECT_TRUE(core::IsA(&copy, core::TypeInfoOf<gui::ButtonBase>()));
    EXPECT_TRUE(core::IsA(core::TypeInfoOf<gui::Button>(), &copy));
}

TEST_F(GuiTree, OfTypesTheSameNode)
{
    core::Ref<gui::Button> button = Make<gui::Button>();
    core::Ref<gui::CheckBox> check = Make<gui::CheckBox>();
    core::Ref<gui::DragLayer> layer = Make<gui::DragLayer>();
    // The nodes have to be in the tree before VariantFromNode is called, because a node outside
    // any GUI gives an empty value.
    root->AddChild(button.Get());
    root->AddChild(check.Get());
    root->AddChild(layer.Get());
    const core::TypeInfo* nodeType = core::TypeInfoOf<gui::Node>();
    const core::TypeInfo* buttonType = core::TypeInfoOf<gui::Button>();

    core::Variant asNode = gui::VariantFromNode(button.Get(), nodeType);
    EXPECT_EQ(asNode.Type(), nodeType);
    // The cast checks the runtime type of the node and returns a new value with a narrower type;
    // the node itself stays the same.
    core::Variant asButton = Of(buttonType, asNode);
    EXPECT_EQ(asButton.Type(), buttonType);
    EXPECT_EQ(gui::NodeFromVariant(asButton), button.Get());
    EXPECT_EQ(gui::NodeFromVariant(asNode), button.Get()); // the caller's value is unchanged
    EXPECT_EQ(Of(nodeType, asButton).Type(), nodeType);

    core::Variant checkNode = gui::VariantFromNode(check.Get(), nodeType);
    // A node of another class is no error: the cast succeeds with an empty value, and a script can
    // test for that.
    EXPECT_TRUE(Of(buttonType, checkNode).IsEmpty());
    EXPECT_EQ(Of(core::TypeInfoOf<gui::ButtonBase>(), checkNode).Type(), core::TypeInfoOf<gui::ButtonBase>());
    EXPECT_EQ(Of(core::TypeInfoOf<gui::UIWidget>(), checkNode).Type(), core::TypeInfoOf<gui::UIWidget>());
    EXPECT_TRUE(Of(core::TypeInfoOf<gui::SceneRoot>(), checkNode).IsEmpty());

    core::Variant layerNode = gui::VariantFromNode(layer.Get(), nodeType);
    EXPECT_EQ(Of(nodeType, layerNode).Type(), nodeType);
    EXPECT_TRUE(Of(core::TypeInfoOf<gui::UIWidget>(), layerNode).IsEmpty());

    // Values that designate no node.
    core::Ref<gui::TweenSequence> tween = Make<gui::TweenSequence>();
    // In turn: nothing, a number, text, an object that is no node, and a strong Ref to a real
    // node. Even the last is refused, as `of` accepts the handle values made by VariantFromNode
    // and not a Ref.
    for (const core::Variant& value :
         {core::Variant(), core::Variant(42.0), core::Variant(core::WideString("Button")), core::Variant(tween),
          core::Variant(core::Ref<gui::Node>(button))})
        EXPECT_TRUE(Of(nodeType, value).IsEmpty());
    // A reference to a node that is typed as a class outside the node tree designates no node.
    EXPECT_TRUE(Of(nodeType, gui::VariantFromNode(button.Get(), core::TypeInfoOf<gui::TweenSequence>())).IsEmpty());

    // A destroyed node.
    root->RemoveChild(check.Get());
    // With the node out of the tree, this was the last strong reference. The handle in checkNode
    // does not keep the node alive, so it resolves to null from here on.
    check.Reset();
    EXPECT_EQ(gui::NodeFromVariant(checkNode), nullptr);
    EXPECT_TRUE(Of(nodeType, checkNode).IsEmpty());

    // Wrong argument counts fail before the cast runs.
    core::ErrorCode error = core::ErrorCode::Ok;
    // Zero arguments here and two below: both give InvalidArgument, although the two values are
    // valid nodes.
    Call(buttonType, "of", core::Span<core::Variant>(), &error);
    EXPECT_EQ(error, core::ErrorCode::InvalidArgument);
    core::Variant two[] = {asNode, asNode};
    Call(buttonType, "of", core::Span<core::Variant>(two, 2), &error);
    EXPECT_EQ(error, core::ErrorCode::InvalidArgument);

    // A node outside any GUI has no handle, so no value.
    core::Ref<gui::Button> loose = Make<gui::Button>();
    EXPECT_TRUE(gui::VariantFromNode(loose.Get()).IsEmpty());
    EXPECT_TRUE(gui::VariantFromNode(nullptr).IsEmpty());
}

TEST(NodeProperties, CursorNames)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    struct Case
    {
        const char* text;
        u8 index;
        const char* readBack;
    };
    // One node goes through the cases in turn, so the order counts. The empty text follows "none"
    // and reads back "auto", which shows that an unknown text resets the cursor instead of keeping
    // the old one. "Pointer" fails on its capital.
    const Case cases[] = {{"Pointer", 0, "auto"}, {"not-allowed", 7, "not-allowed"}, {"none", 19, "none"},
                          {"", 0, "auto"},        {"pointer", 2, "pointer"}};
    for (const Case& c : cases)
    {
        // An unknown keyword still returns Ok; only a value of the wrong type is an error.
        EXPECT_EQ(Set("cursor", node.Get(), core::Variant(core::WideString(c.text))), core::ErrorCode::Ok);
        EXPECT_EQ(node->GetCursorIndex(), c.index) << c.text;
        EXPECT_EQ(Text(Get("cursor", node.Get())), c.readBack);
    }
    EXPECT_EQ(gui::CursorName(19), core::StringView("none"));
    // Index 19 is the last one, so 20 is ignored and the 2 left by the final "pointer" case stays.
    node->SetCursor(20);
    EXPECT_EQ(node->GetCursorIndex(), 2u);
}

TEST(NodeProperties, TouchActionTexts)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    struct Case
    {
        const char* text;
        u8 mask;
        const char* readBack;
    };
    // The mask adds 1 for pan-x, 2 for pan-y and 4 for pinch-zoom: "pan-x pinch-zoom" is 1 + 4 =
    // 5. Reading back follows the order of the bits, not that of the input, and 7 reads as "auto".
    // One unknown word, as in "pan-x zoom", turns the whole text into 7.
    const Case cases[] = {{"pan-x pinch-zoom", 5, "pan-x pinch-zoom"},
                          {"pan-y  pan-x", 3, "pan-x pan-y"},
                          {"pan-x zoom", 7, "auto"},
                          {"", 7, "auto"},
                          {" none\t", 0, "none"},
                          {"manipulation", 7, "auto"},
                          {"pan-y", 2, "pan-y"}};
    for (const Case& c : cases)
    {
        // No case expects a mask of 1, so a write that did nothing would fail in every case.
        node->SetTouchAction(1);
        // Written by the alias and read back by the name, so both have to reach the same property.
        EXPECT_EQ(Set("touch-action", node.Get(), core::Variant(core::WideString(c.text))), core::ErrorCode::Ok);
        EXPECT_EQ(node->GetTouchAction(), c.mask) << c.text;
        EXPECT_EQ(Text(Get("touchAction", node.Get())), c.readBack) << c.text;
    }
}

TEST(NodeProperties, KeywordProperties)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    struct Case
    {
        const char* property;
        const char* text;
        const char* readBack;
    };
    // Keyword properties compare case-sensitively and fall back to a default on an unknown text:
    // "Wrap" after a stored "wrap" reads "none", not "wrap". The lang, command, drop-types and
    // key-context texts are kept as given.
    const Case cases[] = {
        {"pointer-events", "NONE", "auto"}, {"pointer-events", "none", "none"},  {"pointer-events", "auto", "auto"},
        {"nav-scope", "wrap", "wrap"},      {"nav-scope", "Wrap", "none"},       {"nav-scope", "contain", "contain"},
        {"auto-translate", "off", "off"},   {"auto-translate", "x", "inherit"}, {"direction", "rtl", "rtl"},
        {"direction", "auto", "auto"},      {"direction", "RTL", "inherit"},    {"lang", "fr", "fr"},
        {"command", "app.quit", "app.quit"}, {"drop-types", "a b", "a b"},     {"key-context", "editor", "editor"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Set(c.property, node.Get(), core::Variant(core::WideString(c.text))), core::ErrorCode::Ok) << c.property;
        EXPECT_EQ(Text(Get(c.property, node.Get())), c.readBack) << c.property << " " << c.text;
    }
    EXPECT_EQ(Set("stick-to-end", node.Get(), core::Variant(true)), core::ErrorCode::Ok);
    EXPECT_TRUE(node->GetStickToEnd());
    EXPECT_EQ(Set("tab-index", node.Get(), core::Variant(i32(3))), core::ErrorCode::Ok);
    EXPECT_EQ(node->GetTabIndex(), 3);
    EXPECT_EQ(Set("focus-group", node.Get(), core::Variant(true)), core::ErrorCode::Ok);
    node->SetNavScope(0);
    // The stored scope is 0 on a node that is a focus group, yet the effective one is 2; code that
    // acts on the scope has to ask for the effective value.
    EXPECT_EQ(node->GetEffectiveNavScope(), 2u);
}

TEST_F(GuiTree, DisplayedRestoresTheSavedMode)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    root->AddChild(node.Get());
    guitest::Style(node.Get(), [](gui::ComputedStyle& s) { s.display = 1; }); // grid
    EXPECT_EQ(Set("displayed", node.Get(), core::Variant(false)), core::ErrorCode::Ok);
    EXPECT_FALSE(node->IsDisplayed());
    // Hiding the node by code marks bit 26, just as other writes by code mark the bits of their
    // properties.
    EXPECT_TRUE(node->IsPropertySet(26));
    // Hiding twice is the point here: the second call must not save the hidden mode over the grid
    // mode, or showing the node again would not bring back 1.
    node->SetDisplayed(false);
    node->SetDisplayed(true);
    EXPECT_EQ(node->GetComputedStyle()->display, 1u);
}

TEST_F(GuiTree, EffectiveValuesWalkTheAncestors)
{
    core::Ref<gui::Node> parent = Make<gui::Node>();
    core::Ref<gui::Node> child = Make<gui::Node>();
    core::Ref<gui::Node> sibling = Make<gui::Node>();
    root->AddChild(parent.Get());
    parent->AddChild(child.Get());
    parent->AddChild(sibling.Get());

    parent->SetTouchAction(0);
    child->SetTouchAction(7);
    // The child allows everything with 7, but the 0 of its parent wins: a node cannot allow again
    // what an ancestor has ruled out.
    EXPECT_EQ(child->GetEffectiveTouchAction(), 0u);

    parent->SetDirectionText(core::WideString("rtl"));
    child->SetDirectionText(core::WideString("auto"));
    // "auto" on the child does not cut off the inherited direction, so it is right to left through
    // its parent while still counting as automatic.
    EXPECT_TRUE(child->IsRightToLeft());
    EXPECT_TRUE(child->IsDirectionAuto());
    EXPECT_FALSE(parent->IsDirectionAuto());

    parent->SetAutoTranslateText(core::WideString("off"));
    child->SetAutoTranslateText(core::WideString("always"));
    // The nearest explicit setting decides: "always" on the child beats the "off" above it, while
    // the sibling has none of its own and takes the "off".
    EXPECT_TRUE(child->ShouldAutoTranslate());
    EXPECT_FALSE(sibling->ShouldAutoTranslate());

    parent->SetLang(core::WideString("de"));
    EXPECT_EQ(Str(child->GetLanguage()), "de");

    // A reader depends on the auto-translate settings of every node it passed.
    RecordingObserver observer;
    gui::SetCurrentObserver(&observer);
    EXPECT_FALSE(sibling->ShouldAutoTranslate());
    gui::SetCurrentObserver(nullptr);
    // Two dependencies: the sibling and its parent, whose "off" ends the walk before it reaches
    // the root.
    EXPECT_EQ(observer.DependencyCount(), 2u);
    // The observer is no longer current but still registered with what it read, so this one write
    // must reach it exactly once.
    parent->SetAutoTranslate(1);
    EXPECT_EQ(observer.changes, 1);
}

TEST_F(GuiTree, Roles)
{
    core::Ref<gui::Panel> panel = Make<gui::Panel>();
    EXPECT_EQ(gui::AccessibleRoleOf(panel.Get()), core::StringView("none"));
    panel->SetRole(core::WideString("button"));
    EXPECT_EQ(gui::AccessibleRoleOf(panel.Get()), core::StringView("button"));
    panel->SetRole(core::WideString("Button"));
    // Role names are case-sensitive. "Button" is no known role, so the panel reads "none" again,
    // as it did before any role was set.
    EXPECT_EQ(gui::AccessibleRoleOf(panel.Get()), core::StringView("none"));

    core::Ref<gui::Tab> tab = Make<gui::Tab>();
    EXPECT_EQ(gui::AccessibleRoleOf(tab.Get()), core::StringView("tab"));
    EXPECT_TRUE(gui::IsAccessActivatable(tab.Get()));
    tab->SetEnabled(false);
    // Being activatable depends on the state as well as the class: the same tab stops being so
    // once it is disabled.
    EXPECT_FALSE(gui::IsAccessActivatable(tab.Get()));

    core::Ref<gui::CheckBox> check = Make<gui::CheckBox>();
    EXPECT_EQ(gui::AccessibleRoleOf(check.Get()), core::StringView("checkbox"));
    EXPECT_TRUE(gui::IsAccessActivatable(check.Get()));
    EXPECT_FALSE(gui::IsAccessActivatable(panel.Get()));

    EXPECT_EQ(gui::AccessibleRoleOf(root.Get()), core::StringView("window"));
    core::Ref<gui::DragLayer> layer = Make<gui::DragLayer>();
    EXPECT_EQ(gui::AccessibleRoleOf(layer.Get()), core::StringView("none"));
    EXPECT_EQ(gui::AccessibleRoleNames().Size(), 31u);
}

TEST(GuiArguments, ChecksDoNotConvert)
{
    core::Ref<gui::ListModel> noModel;
    // A null reference passes because its Variant still carries the class ListModel; the check is
    // about the type, not about having an object.
    EXPECT_TRUE(gui::IsObjectArgument<gui::ListModel>(core::Variant(noModel)));
    EXPECT_FALSE(gui::IsObjectArgument<gui::ListModel>(core::Variant(42.0)));
    core::Ref<gui::TweenGroup> group = Make<gui::TweenGroup>();
    core::Ref<gui::TweenSequence> sequence = Make<gui::TweenSequence>();
    // A TweenGroup is not a Tween, whereas a TweenSequence counts as a TweenGroup because it
    // derives from it.
    EXPECT_FALSE(gui::IsObjectArgument<gui::Tween>(core::Variant(group)));
    EXPECT_TRUE(gui::IsObjectArgument<gui::TweenGroup>(core::Variant(sequence)));
    EXPECT_TRUE(gui::IsAnyArgument(core::Variant()));

    EXPECT_FALSE(gui::IsToastRequestArgument(core::Variant()));
    gui::ToastRequest request;
    request.title = core::WideString("Saved");
    core::Variant held(request);
    EXPECT_TRUE(gui::IsToastRequestArgument(held));
    EXPECT_EQ(Str(gui::TryGetToastRequest(held)->title), "Saved");
    core::Variant severity(gui::ToastSeverity::Warning);
    EXPECT_FALSE(gui::IsToastRequestArgument(severity));
    ASSERT_NE(gui::TryGetToastSeverity(severity), nullptr);
    EXPECT_EQ(*gui::TryGetToastSeverity(severity), gui::ToastSeverity::Warning);
    EXPECT_TRUE(gui::IsUInt64Argument(core::Variant(u64(5))));
    EXPECT_FALSE(gui::IsUInt64Argument(core::Variant(i32(5))));
    // A signed 64-bit value is refused although it has the same size and 5 fits both types. The
    // accessor returns null, so callers have to test the pointer before they read it.
    EXPECT_EQ(gui::TryGetUInt64(core::Variant(i64(5))), nullptr);
    EXPECT_EQ(Text(gui::VariantFromText("abc")), "abc");

    // A script result that is an empty reference still names its declared class; a held one
    // names the object's own class.
    const core::Variant noTween = gui::detail::ScriptResult<core::Ref<gui::Tween>>::Box(core::Ref<gui::Tween>());
    EXPECT_EQ(noTween.Type(), core::TypeInfoOf<gui::Tween>());
    EXPECT_EQ(noTween.HeldObject(), nullptr);
    const core::Variant ofGroup = gui::detail::ScriptResult<core::Ref<gui::TweenGroup>>::Box(core::Ref<gui::TweenGroup>(sequence));
    EXPECT_EQ(ofGroup.Type(), core::TypeInfoOf<gui::TweenSequence>());
}

TEST(GuiArguments, TheFirstAttributeOfANameCounts)
{
    // Two attributes of one name: lookups take the first, by exact, case-sensitive name.
    core::Attribute attributes[] = {{"css", core::Variant(core::WideString("first"))},
                                    {"css", core::Variant(core::WideString("second"))}};
    // The accessors can be null because the lookup reads only the attribute list. The count of 2
    // has to match the array.
    core::PropertyInfo property{"value", core::TypeInfoOf<f64>(), 0, nullptr, nullptr, nullptr, attributes, 2};
    const core::Attribute* found = gui::FindPropertyAttribute(property, "css");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(found->value), "first");
    EXPECT_EQ(gui::FindPropertyAttribute(property, "CSS"), nullptr);
}

TEST_F(GuiTree, VisibleSetToItsValueMarksButDoesNotNotify)
{
    core::Ref<gui::Node> node = Make<gui::Node>();
    root->AddChild(node.Get());
    root->RunLayoutPasses();
    EXPECT_FALSE(node->IsPropertySet(52));
    EXPECT_EQ(Set("visible", node.Get(), core::Variant(true)), core::ErrorCode::Ok);
    // The value was true already, so nothing changes but the mark: bit 52 records that code has
    // set the property.
    EXPECT_TRUE(node->IsPropertySet(52));
    EXPECT_TRUE(node->IsVisible());
    // A width set by code becomes the style width.
    EXPECT_EQ(Set("width", node.Get(), core::Variant(40.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(node->GetComputedStyle()->width.kind, gui::Length::kPx);
    EXPECT_EQ(node->GetComputedStyle()->width.value, 40.0f);
    EXPECT_TRUE(node->IsPropertySet(9));
    EXPECT_EQ(Set("x", node.Get(), core::Variant(12.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(node->GetX(), 12.0f);
    EXPECT_TRUE(Get("x", node.Get()).Is<f32>());
}

TEST_F(GuiTree, MarginFocusRingAndDragStateSetters)
{
    core::Ref<gui::Node> parent = Make<gui::Node>();
    core::Ref<gui::Node> node = Make<gui::Node>();
    root->AddChild(parent.Get());
    parent->AddChild(node.Get());
    // Lays everything out first, so that the parent needing layout again further down is the
    // effect of the margin.
    root->RunLayoutPasses();

    // Margins go into the style, drop its percentages and mark bits 5 to 8 (top, right, bottom, left).
    guitest::Style(node.Get(), [](gui::ComputedStyle& s) { s.marginPercent[1] = 10.0f; });
    // Component i goes to marginPx[i], so side 1 becomes 2 px and loses the 10 percent set just
    // before.
    node->SetMargin({1, 2, 3, 4});
    const gui::ComputedStyle* style = node->GetComputedStyle();
    const f32 want[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(style->marginPx[i], want[i]) << i;
        EXPECT_EQ(style->marginPercent[i], 0.0f) << i;
    }
    for (u32 bit : {5u, 6u, 7u, 8u})
        EXPECT_TRUE(node->IsPropertySet(bit)) << bit;
    // A margin takes room in the parent, so the parent has to be laid out again and its cached
    // measurements are dropped.
    EXPECT_TRUE(parent->NeedsLayout());
    EXPECT_EQ(parent->GetMeasureCacheCount(), 0u);

    // The drag states mark their pseudo-class bits on change only.
    root->RunLayoutPasses();
    node->ClearStyleFlags();
    node->SetDropTarget(true);
    EXPECT_TRUE(node->IsDropTarget());
    EXPECT_EQ(node->GetStateChanges(), 0x80000u);
    node->SetDragSource(true);
    // Changes add up until the flags are cleared: 0x80000 for the drop target plus 0x100000 for
    // the drag source gives 0x180000.
    EXPECT_EQ(node->GetStateChanges(), 0x180000u);
    node->ClearStyleFlags();
    node->SetDropTarget(true);
    node->SetDragSource(true);
    EXPECT_EQ(node->GetStateChanges(), 0u);
    node->SetDropTarget(false);
    node->SetDragSource(false);
    EXPECT_FALSE(node->IsDropTarget() || node->IsDragSource());

    // The focus ring: stored always, restyled only while focused.
    node->ClearStyleFlags();
    node->SetFocusVisible(true);
    // Without focus the request has no visible effect: no state change is recorded and the node
    // still reports no ring.
    EXPECT_EQ(node->GetStateChanges(), 0u);
    EXPECT_FALSE(node->IsFocusVisible());
    node->SetFocusable(true);
    // The input kind has to be set before the focus moves, and the node has to be focusable by
    // then. With kind 0, the pointer, focus brings no ring.
    root->GetContext()->SetInputKind(1);
    root->GetContext()->SetFocus(node.Get());
    EXPECT_TRUE(node->IsFocusVisible());
    node->ClearStyleFlags();
    node->SetFocusVisible(false);
    // While the node has focus, turning the ring off marks 0x10, so the style is worked out again.
    EXPECT_EQ(node->GetStateChanges(), 0x10u);
    EXPECT_FALSE(node->IsFocusVisible());
}

TEST_F(GuiTree, TreeQueriesOfVisibilityFocusAndInertness)
{
    core::Ref<gui::Node> parent = Make<gui::Node>();
    core::Ref<gui::Node> child = Make<gui::Node>();
    root->AddChild(parent.Get());
    parent->AddChild(child.Get());
    child->SetFocusable(true);

    EXPECT_TRUE(child->IsVisibleInTree());
    parent->SetDisplayed(false);
    EXPECT_FALSE(child->IsVisibleInTree());
    parent->SetDisplayed(true);
    EXPECT_TRUE(child->IsVisibleInTree());

    // Focus from the pointer shows no ring.
    root->GetContext()->SetInputKind(0);
    root->GetContext()->SetFocus(child.Get());
    // "Within" includes the node itself, so both the focused child and its parent answer true.
    EXPECT_TRUE(child->HasFocusWithin());
    EXPECT_TRUE(parent->HasFocusWithin());
    EXPECT_FALSE(child->IsFocusVisible());

    EXPECT_FALSE(child->IsAnyAncestorLeavingOrInert());
    parent->SetInert(true);
    EXPECT_TRUE(child->IsAnyAncestorLeavingOrInert());
    // Inertness is inherited from the parent but kept apart from leaving, so only the combined
    // query is true.
    EXPECT_FALSE(child->IsAnyAncestorLeaving());
}

TEST(GuiProperties, AccessibleFieldsAndAliasesAlongTheChain)
{
    const core::TypeInfo* probe = core::TypeInfoOf<Probe>();
    // Searched by the text of the "access" attribute, which for this property happens to equal its
    // name.
    EXPECT_STREQ(gui::FindAccessProperty(probe, "value")->name, "value");
    EXPECT_EQ(gui::FindAccessProperty(probe, "name"), nullptr);
    EXPECT_STREQ(gui::FindProperty(probe, "probe-value")->name, "value");
    // Base entries are reached through the chain; the derived type's list holds only its own.
    EXPECT_STREQ(gui::FindProperty(probe, "tab-index")->name, "tabIndex");
    // The two are "value" and "fixed"; "tab-index" above was found in Node's table, not in a copy
    // held by Probe.
    EXPECT_EQ(probe->propertyCount, 2u);
    EXPECT_EQ(gui::FindTypeAttribute(probe, "accessRole"), nullptr);
    EXPECT_NE(gui::FindTypeAttribute(core::TypeInfoOf<gui::CheckBox>(), "accessActivate"), nullptr);
}
