// The GUI's script surface through its method records: the table dump, argument checks and
// results of the invokers, script constructors, the event records handlers receive, node script
// methods and context menus, property bindings and translated attributes, and the gui facade.

#include "GuiHarness.h"

#include "Core/Runtime/ServiceContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiService.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/ValueConversion.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/Toasts.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Tweens.h"
#include "I18n/Localization.h"
#include "I18n/StringTable.h"
#include "Script/RegisterTypes.h"
#include "Script/ScriptBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    using core::ErrorCode;
    using core::Variant;
    using core::WideString;
    using guitest::GuiHarness;
    using guitest::Str;

    // A script callable that records its calls and answers a fixed result (or fails).
    class SpyDelegate final : public script::IScriptDelegate
    {
    public:
        // The call is recorded before the failure switch is looked at, so a failing call still
        // raises calls and replaces last. Tests rely on that to tell a handler that ran and failed
        // from one that was not reached.
        core::Result<Variant> Invoke(core::Span<Variant> args) override
        {
            ++calls;
            // Arguments of the previous call are dropped here, so last describes the latest call
            // alone. A pointer taken into last, as the event tests do with TryGet, is good only
            // until the spy is invoked again.
            last.clear();
            for (const Variant& arg : args)
                last.push_back(arg);
            if (fails)
                return ErrorCode::Unknown;
            return result;
        }
        // An empty Variant stands for a callable that returned nothing. Tests change this between
        // calls to see how the caller treats a new answer.
        Variant result;
        // While this is set, result is ignored and each call answers ErrorCode::Unknown.
        bool fails = false;
        int calls = 0;
        std::vector<Variant> last;
    };

    // With no argument the spy answers an empty value, which is how the tests model a script
    // function without a return value.
    core::Ref<SpyDelegate> MakeSpy(Variant result = Variant())
    {
        core::Ref<SpyDelegate> spy = core::MakeRef<SpyDelegate>(core::DefaultAllocator());
        spy->result = std::move(result);
        return spy;
    }
    // Boxes the spy under the interface's type, not under SpyDelegate, because that is the type
    // the delegate parameters are declared with. The box holds its own reference, so the spy lives
    // on while a listener or binding keeps a copy.
    Variant Held(const core::Ref<SpyDelegate>& spy)
    {
        return Variant(core::Ref<script::IScriptDelegate>(spy.Get()), core::TypeInfoOf<script::IScriptDelegate>());
    }
    // A null reference that still carries the delegate type. It is not the same as an empty
    // Variant: the typed null passes the argument check and reaches the method, which then gives
    // its own answer, such as 0 from on or false from bind.
    Variant NullDelegate() { return Variant(core::Ref<script::IScriptDelegate>(), core::TypeInfoOf<script::IScriptDelegate>()); }
    Variant Text(const char* text) { return Variant(WideString(text)); }
    // A box that refers to the characters without owning them, as opposed to Text, which holds its
    // own wide string. The callers pass literals, so the characters outlive the call.
    Variant View(const char* text) { return Variant(core::StringView(text)); }

    // The type's own record of that name (and parameter count when given).
    const core::MethodInfo* MethodOf(const core::TypeInfo* type, const char* name, i32 params = -1)
    {
        // Records are tried in table order and the first match wins. With params left at -1 the
        // count is not compared, so for an overloaded name this gives whichever record the table
        // lists first.
        for (u32 i = 0; i < type->methodCount; ++i)
            if (std::string(type->methods[i].name) == name && (params < 0 || type->methods[i].paramCount == u32(params)))
                return &type->methods[i];
        return nullptr;
    }

    // Calls the nearest record of that name along the base chain.
    core::Result<Variant> Call(const core::TypeInfo* type, const char* name, void* self, std::vector<Variant> args)
    {
        // The search stops at the first type that has the name, and the record found there decides
        // alone: if it refuses the arguments, no base type is tried. The object is passed under
        // the starting type, not under the base that owned the record, so the invoker sees what
        // the caller named.
        for (const core::TypeInfo* t = type; t != nullptr; t = t->base)
            if (const core::MethodInfo* method = MethodOf(t, name))
                return method->Invoke(core::ObjectRef(self, type), core::Span<Variant>(args.data(), args.size()));
        // A misspelt or removed method fails the test here by name. The NotFound that follows is
        // not InvalidArgument, so Refused cannot mistake a missing method for a refused call.
        ADD_FAILURE() << "no method " << name << " on " << type->name;
        return ErrorCode::NotFound;
    }
    // The lookup starts at the pointer's static type, not at the object's real class. That is why
    // tests cast a widget to gui::Node* when they mean Node's own record, or a sequence to
    // gui::TweenGroup* when they mean the group's.
    template <class T>
    core::Result<Variant> CallOn(T* self, const char* name, std::vector<Variant> args = {})
    {
        return Call(core::TypeInfoOf<T>(), name, self, std::move(args));
    }
    // Static records get no object, so self is null; the type only tells where the name is looked
    // up.
    core::Result<Variant> CallStatic(const core::TypeInfo* type, const char* name, std::vector<Variant> args = {})
    {
        return Call(type, name, nullptr, std::move(args));
    }

    // Only InvalidArgument counts as refusing the arguments. A call that ran and failed for
    // another reason, such as OutOfMemory from a cap, gives false here.
    bool Refused(const core::Result<Variant>& result) { return !result && result.Error() == ErrorCode::InvalidArgument; }

    // ---- the table dump ----

    // Core value types read by their script spelling (their native records carry no name here).
    std::string TypeName(const core::TypeInfo* type)
    {
        // Null reaches this for a type without a base, a method that declares no result type and a
        // parameter without a type getter, so the dump prints none for each of them.
        if (type == nullptr)
            return "none";
        const std::pair<const core::TypeInfo*, const char*> spellings[] = {
            {core::TypeInfoOf<bool>(), "bool"},
            {core::TypeInfoOf<i32>(), "int"},
            {core::TypeInfoOf<i64>(), "int64"},
            {core::TypeInfoOf<u64>(), "uint64"},
            {core::TypeInfoOf<f32>(), "float"},
            {core::TypeInfoOf<f64>(), "double"},
            {core::TypeInfoOf<WideString>(), "string"},
            {core::TypeInfoOf<Variant>(), "any"},
            {core::TypeInfoOf<core::Color>(), "Color"},
            {core::TypeInfoOf<script::IScriptDelegate>(), "delegate"},
        };
        // Types are compared by address, which works because TypeInfoOf gives one record per type.
        // Types missing from the table fall through to the name in their own record.
        for (const auto& [known, name] : spellings)
            if (known == type)
                return name;
        return type->name;
    }

    // Text is quoted so that the string "true" and the bool true read differently in the dump. A
    // value of a type not handled here prints as ?, so the dump shows that the attribute exists
    // but not what it holds.
    std::string ValueText(const Variant& value)
    {
        if (const WideString* text = value.TryGet<WideString>())
            return "\"" + Str(*text) + "\"";
        if (const bool* flag = value.TryGet<bool>())
            return *flag ? "true" : "false";
        // Attribute values can hold a plain character pointer as well as an engine string. Both
        // print the same way, so the dump does not depend on which one a table uses.
        if (const char* const* literal = value.TryGet<const char*>())
            return std::string("\"") + *literal + "\"";
        return "?";
    }

    // Formats a parameter list for the dump, leaving out a name that is null or empty. An int
    // called index followed by an unnamed float gives "(int index, float)", and no parameters give
    // "()".
    std::string Params(const core::ParamInfo* params, u32 count)
    {
        std::string out = "(";
        for (u32 i = 0; i < count; ++i)
            out += (i > 0 ? ", " : "") + TypeName(params[i].type != nullptr ? params[i].type() : nullptr) +
                   (params[i].name != nullptr && params[i].name[0] != '\0' ? std::string(" ") + params[i].name : "");
        return out + ")";
    }

    // Counts a method once however many Node parameters it has, and only for a parameter declared
    // as exactly gui::Node. One declared with a class derived from Node does not count.
    bool HasNodeParameter(const core::MethodInfo& method)
    {
        for (u32 i = 0; i < method.paramCount; ++i)
            if (method.params[i].type != nullptr && method.params[i].type() == core::TypeInfoOf<gui::Node>())
                return true;
        return false;
    }

    // Collects the element types the GUI lists, a fixed set named below, and the bases of both
    // that belong to the GUI namespace.
    std::vector<const core::TypeInfo*> GuiTypes()
    {
        // Plain TEST cases have no fixture to register the types, so it is done here. This runs
        // several times in one process, even within one test, so registration has to stand being
        // repeated.
        gui::RegisterGuiTypes();
        std::set<const core::TypeInfo*> found;
        // Climbs the base chain and stops at the first type outside the GUI namespace, so core
        // bases stay out of the dump. Most widgets share bases such as Node; the set keeps one
        // entry for each. A null namespace is read as an empty one.
        auto add = [&](const core::TypeInfo* type) {
            for (; type != nullptr && std::string(type->nameSpace != nullptr ? type->nameSpace : "") == "rtti::gui";
                 type = type->base)
                found.insert(type);
        };
        gui::ForEachElementType([&](core::StringView, const core::TypeInfo* type) { add(type); });
        // These are named by hand so that the dump covers them whether or not the element listing
        // gives them. Overlap does no harm because the set drops duplicates. A new scriptable type
        // that is not an element, nor a base of one listed, has to be added here to be checked.
        for (const core::TypeInfo* type :
             {core::TypeInfoOf<gui::Gui>(), core::TypeInfoOf<gui::SceneRoot>(), core::TypeInfoOf<gui::GuiEventRecord>(),
              core::TypeInfoOf<gui::ToastRequest>(), core::TypeInfoOf<gui::ListModel>(), core::TypeInfoOf<gui::Tween>(),
              core::TypeInfoOf<gui::TweenParallel>(), core::TypeInfoOf<gui::TweenSequence>(),
              core::TypeInfoOf<gui::ButtonIndicator>(), core::TypeInfoOf<gui::SpinButton>(),
              core::TypeInfoOf<gui::DragPreview>(), core::TypeInfoOf<gui::DragLayer>(),
              core::TypeInfoOf<gui::MarkupChildHost>(), core::TypeInfoOf<gui::SplitterHandle>(),
              core::TypeInfoOf<gui::TabStrip>()})
            add(type);
        // The set is ordered by address, which can differ from run to run. Sorting by name gives
        // the golden file a stable order.
        std::vector<const core::TypeInfo*> types(found.begin(), found.end());
        std::sort(types.begin(), types.end(),
                  [](const core::TypeInfo* a, const core::TypeInfo* b) { return std::string(a->name) < std::string(b->name); });
        return types;
    }

    // Writes every table as text and compares it with the stored dump. Entries are printed in
    // table order, so reordering properties or methods changes the result just as renaming them
    // does, and the golden file must then change with the code.
    TEST(ScriptTables, EveryGuiTypeMatchesTheGoldenDumpAndItsRecordCounts)
    {
        std::ostringstream out;
        // Totals over all types, printed as the dump's last line. A method can add to several: one
        // that is static and takes a Node raises records, statics and nodeArguments by one each.
        u32 records = 0, statics = 0, queries = 0, nodeArguments = 0;
        for (const core::TypeInfo* type : GuiTypes())
        {
            out << "type " << type->name << " : " << TypeName(type->base) << "\n";
            for (u32 i = 0; i < type->attributeCount; ++i)
                out << "  attribute " << type->attributes[i].name << " = " << ValueText(type->attributes[i].value) << "\n";
            for (u32 i = 0; i < type->propertyCount; ++i)
            {
                const core::PropertyInfo& property = type->properties[i];
                out << "  property " << property.name << " " << TypeName(property.type) << " flags " << property.flags;
                for (u32 a = 0; a < property.attributeCount; ++a)
                    out << " " << property.attributes[a].name << "=" << ValueText(property.attributes[a].value);
                out << "\n";
            }
            for (u32 i = 0; i < type->methodCount; ++i)
            {
                const core::MethodInfo& method = type->methods[i];
                ++records;
                statics += method.isStatic ? 1 : 0;
                queries += method.extraFlag != 0 ? 1 : 0;
                nodeArguments += HasNodeParameter(method) ? 1 : 0;
                out << "  method " << method.name << (method.isStatic ? " static" : "") << (method.extraFlag ? " const" : "")
                    << " " << Params(method.params, method.paramCount) << " -> "
                    << TypeName(method.resultType != nullptr ? method.resultType() : nullptr)
                    << (method.overloadedName != nullptr ? " overloaded" : "")
                    << (method.operatorKind != core::OperatorKind::None ? " operator" : "") << "\n";
                // A method called without an object cannot also promise to leave its object
                // unchanged, so no record may carry both marks.
                EXPECT_FALSE(method.isStatic && method.extraFlag != 0) << type->name << "." << method.name;
            }
            // A constructor has no name to print, so its parameter list alone stands for it. The
            // creator printed after it is a separate field: a type can have either, both or
            // neither.
            for (u32 i = 0; i < type->constructorCount; ++i)
                out << "  constructor " << Params(type->constructors[i].params, type->constructors[i].paramCount) << "\n";
            out << "  creator " << (type->creator != nullptr ? "yes" : "no") << "\n";
        }
        out << "records " << records << " static " << statics << " const " << queries << " node-argument "
            << nodeArguments << "\n";
        EXPECT_TRUE(GuiHarness::MatchesGoldenText("Script/Tables.txt", out.str()));
    }

    TEST(ScriptTables, OfIsTheLastRecordOfEveryTypeThatHasOne)
    {
        for (const core::TypeInfo* type : GuiTypes())
            for (u32 i = 0; i < type->methodCount; ++i)
                if (std::string(type->methods[i].name) == "of")
                {
                    // With 12 records the cast has to sit at index 11. This also rules out two of
                    // them in one type, because only one can be last.
                    EXPECT_EQ(i + 1, type->methodCount) << type->name;
                    EXPECT_TRUE(type->methods[i].isStatic);
                    // An ASSERT and not an EXPECT, because params[0] is read next and would not
                    // exist for a method without parameters.
                    ASSERT_EQ(type->methods[i].paramCount, 1u);
                    EXPECT_EQ(type->methods[i].params[0].type(), core::TypeInfoOf<gui::Node>());
                    // Any node may be passed in, and the declared result is the type that owns the
                    // record. That lets a script go from a Node to, say, a Button.
                    EXPECT_EQ(type->methods[i].resultType(), type);
                }
        // No two records of one type share a script name, static-ness and parameter count.
        for (const core::TypeInfo* type : GuiTypes())
            EXPECT_EQ(script::FirstDuplicateMethodName(*type), nullptr) << type->name;
        // Types that only show what they inherit have none of their own.
        for (const core::TypeInfo* type : {core::TypeInfoOf<gui::SpinButton>(), core::TypeInfoOf<gui::ButtonIndicator>(),
                                           core::TypeInfoOf<gui::DragPreview>(), core::TypeInfoOf<gui::DragLayer>()})
            EXPECT_EQ(MethodOf(type, "of"), nullptr) << type->name;
        // Exactly these types cast by script; element types such as the markup data items
        // (TableItem, TreeItem) and the tab bar's inner parts do not.
        const std::set<std::string> castable = {
            "Button",      "ButtonBase",  "CheckBox",   "ColorPicker",    "ColorSwatch", "ComboBox",     "EditableLabel",
            "Expander",    "Image",       "ItemView",   "Label",          "ListBox",     "ListView",     "Menu",
            "MenuBar",     "MenuItem",    "MessageBox", "Node",           "NumberField", "Panel",        "ProgressBar",
            "RadioButton", "RangeWidget", "RichText",   "SceneRoot",      "ScrollBar",   "ScrollView",   "Separator",
            "Slider",      "Spacer",      "Splitter",   "SplitterHandle", "Tab",         "TabBar",       "TabPage",
            "TabView",     "TableView",   "TextArea",   "TextEditBase",   "TextField",   "ToastHost",    "ToggleSwitch",
            "TreeView",    "UINode",      "UIWidget",   "Window"};
        // A set silently swallows a name listed twice, so the size check catches a duplicate or a
        // dropped entry in the list above before the comparison.
        ASSERT_EQ(castable.size(), 46u);
        std::set<std::string> withOf;
        for (const core::TypeInfo* type : GuiTypes())
            if (MethodOf(type, "of") != nullptr)
                withOf.insert(type->name);
        // Comparing whole sets fails both ways: when a listed type loses its cast and when an
        // unlisted one gains it. Adding a castable widget therefore means adding its name and
        // raising the count.
        EXPECT_EQ(withOf, castable);
        // The plain form keeps the any-value parameter of set; postContent records Node.
        const core::MethodInfo* set = MethodOf(core::TypeInfoOf<gui::Gui>(), "set");
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->params[1].type(), core::TypeInfoOf<Variant>());
        const core::MethodInfo* post = MethodOf(core::TypeInfoOf<gui::ToastHost>(), "postContent");
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(post->params[0].type(), core::TypeInfoOf<gui::ToastRequest>());
        EXPECT_EQ(post->params[1].type(), core::TypeInfoOf<gui::Node>());
    }

    // ---- invokers ----

    class ScriptInvokeTest : public ::testing::Test
    {
    protected:
        // Builds root > panel > button, label. Many tests lean on the details: the panel has
        // exactly two children with the button at index 0, the button has the id "ok", and the
        // label has no id.
        void SetUp() override
        {
            gui::RegisterGuiTypes();
            panel = guitest::Make<gui::Panel>();
            button = guitest::Make<gui::Button>();
            button->SetId("ok");
            label = guitest::Make<gui::Label>();
            panel->AddChild(button.Get());
            panel->AddChild(label.Get());
            harness.root->AddChild(panel.Get());
        }

        // Declared first so that it is destroyed last: the widget references below are released
        // while the GUI they were attached to still exists.
        GuiHarness harness{200.0f, 100.0f};
        // These references own the widgets apart from the tree, so a test may remove a node from
        // its parent and still inspect it.
        core::Ref<gui::Panel> panel;
        core::Ref<gui::Button> button;
        core::Ref<gui::Label> label;
    };

    // Each row makes one bad call, and the checks after the loop look at the objects the calls
    // aimed at. Refusal must come from the argument check, before anything has changed.
    TEST_F(ScriptInvokeTest, WrongCountsAndKindsAreRefusedBeforeTheBodyRuns)
    {
        core::Ref<SpyDelegate> spy = MakeSpy(Variant(true));
        core::Ref<gui::Tween> tween = guitest::Make<gui::Tween>();
        // Built as ListItemModel but held as ListModel, so the calls below start their lookup at
        // ListModel's records.
        core::Ref<gui::ListModel> model = core::Ref<gui::ListModel>(core::MakeRef<gui::ListItemModel>(core::DefaultAllocator()));
        gui::ToastRequest request;
        struct Case
        {
            const char* what;
            // Calls are wrapped in functions so that they run in the loop, where a failure can be
            // reported with the row's name.
            std::function<bool()> refused;
        };
        // The rows show that argument kinds are matched without numeric conversion: childAt wants
        // an int and refuses 1.0, delay wants a float and refuses the int 1. An empty box is
        // refused as well, unlike a typed null reference.
        const Case cases[] = {
            {"childCount with an argument", [&] { return Refused(CallOn(panel.Get(), "childCount", {Variant(i32(0))})); }},
            {"addClass with an int", [&] { return Refused(CallOn(button.Get(), "addClass", {Variant(i32(3))})); }},
            {"addClass with nothing in the box", [&] { return Refused(CallOn(button.Get(), "addClass", {Variant()})); }},
            {"addClass with a bool", [&] { return Refused(CallOn(button.Get(), "addClass", {Variant(true)})); }},
            {"on with a text for the handler", [&] { return Refused(CallOn(button.Get(), "on", {Text("click"), Text("f")})); }},
            {"on with an int name", [&] { return Refused(CallOn(button.Get(), "on", {Variant(i32(11)), Held(spy)})); }},
            {"on with a node for the handler", [&] {
                 return Refused(CallOn(button.Get(), "on", {Text("click"), gui::VariantFromNode(label.Get())}));
             }},
            {"childAt with a double", [&] { return Refused(CallOn(panel.Get(), "childAt", {Variant(1.0)})); }},
            {"Tween.delay with an int", [&] { return Refused(CallOn(tween.Get(), "delay", {Variant(i32(1))})); }},
            {"ListModel.get with a float", [&] { return Refused(CallOn(model.Get(), "get", {Variant(0.0f)})); }},
            {"ListModel.add with two texts", [&] { return Refused(CallOn(model.Get(), "add", {Text("a"), Text("b")})); }},
            {"addAction with views", [&] {
                 // addAction accepts engine strings only. Views are refused here although text
                 // parameters such as addClass's take them, so the two kinds of text argument are
                 // not interchangeable everywhere.
                 return Refused(Call(core::TypeInfoOf<gui::ToastRequest>(), "addAction", &request, {View("a"), View("b"), View("c")}));
             }},
            {"getNumber without a key", [&] { return Refused(CallStatic(core::TypeInfoOf<gui::Gui>(), "getNumber")); }},
            {"getNumber with two keys", [&] { return Refused(CallStatic(core::TypeInfoOf<gui::Gui>(), "getNumber", {Text("a"), Text("b")})); }},
            {"TweenGroup.add with a node", [&] {
                 core::Ref<gui::TweenSequence> group = guitest::Make<gui::TweenSequence>();
                 return Refused(CallOn(static_cast<gui::TweenGroup*>(group.Get()), "add", {gui::VariantFromNode(button.Get())}));
             }},
            {"TweenGroup.add with a group", [&] {
                 // add takes a single Tween. A parallel group is not one, so groups cannot be
                 // nested through this method.
                 core::Ref<gui::TweenSequence> group = guitest::Make<gui::TweenSequence>();
                 return Refused(CallOn(static_cast<gui::TweenGroup*>(group.Get()), "add",
                               {Variant(core::Ref<gui::TweenParallel>(guitest::Make<gui::TweenParallel>()))}));
             }},
        };
        for (const Case& c : cases)
            EXPECT_TRUE(c.refused()) << c.what;
        // Had any body run, it would show here: a called spy, a click listener, the int 3 turned
        // into a class name, a row in the model or an action on the toast.
        EXPECT_EQ(spy->calls, 0);
        EXPECT_FALSE(button->HasEventListener(gui::event::kClick));
        EXPECT_FALSE(button->HasClass("3"));
        EXPECT_EQ(model->ScriptCount(), 0);
        EXPECT_TRUE(request.actions.IsEmpty());
    }

    // Covers calls that must succeed. The type written on the result box matters as much as the
    // value, because it is the type a script sees the object as.
    TEST_F(ScriptInvokeTest, TextParametersTakeViewsAndNodeResultsAreTypedAsDeclared)
    {
        ASSERT_TRUE(CallOn(button.Get(), "addClass", {View("hot")}));
        EXPECT_TRUE(button->HasClass("hot"));
        core::Result<Variant> has = CallOn(button.Get(), "hasClass", {Text("hot")});
        ASSERT_TRUE(has);
        EXPECT_EQ(has.Value().Get<bool>(), true);
        // The strings of addAction take engine strings.
        gui::ToastRequest request;
        ASSERT_TRUE(Call(core::TypeInfoOf<gui::ToastRequest>(), "addAction", &request, {Text("undo"), Text("Undo"), Text("edit.undo")}));
        ASSERT_EQ(request.actions.Size(), 1u);
        EXPECT_EQ(Str(request.actions[0].command), "edit.undo");

        core::Result<Variant> found = CallOn(static_cast<gui::Node*>(panel.Get()), "find", {View("ok")});
        ASSERT_TRUE(found);
        // The node found is a Button, but the result is boxed as the declared Node. A script that
        // needs the button's own methods has to go through Button.of.
        EXPECT_EQ(found.Value().Type(), core::TypeInfoOf<gui::Node>());
        EXPECT_EQ(gui::NodeFromVariant(found.Value()), button.Get());
        // A widget finds itself by its own id.
        EXPECT_EQ(gui::NodeFromVariant(CallOn(static_cast<gui::Node*>(button.Get()), "find", {Text("ok")}).Value()), button.Get());

        // of: the node typed as the type, or an empty value (not an error).
        core::Result<Variant> of = CallStatic(core::TypeInfoOf<gui::Button>(), "of", {gui::VariantFromNode(button.Get())});
        ASSERT_TRUE(of);
        EXPECT_EQ(of.Value().Type(), core::TypeInfoOf<gui::Button>());
        core::Result<Variant> notButton = CallStatic(core::TypeInfoOf<gui::Button>(), "of", {gui::VariantFromNode(label.Get())});
        // The call itself succeeds with an empty value. A script can thus test a node's kind
        // without having to handle an error.
        ASSERT_TRUE(notButton);
        EXPECT_TRUE(notButton.Value().IsEmpty());

        // childAt: both ends of the range give nothing.
        EXPECT_EQ(gui::NodeFromVariant(CallOn(static_cast<gui::Node*>(panel.Get()), "childAt", {Variant(i32(1))}).Value()), label.Get());
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(panel.Get()), "childAt", {Variant(i32(-1))}).Value().IsEmpty());
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(panel.Get()), "childAt", {Variant(i32(2))}).Value().IsEmpty());
        // Two children make 0 and 1 the valid indexes, which is why -1 and 2 above are the first
        // values outside the range on each side.
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(panel.Get()), "childCount").Value().Get<i32>(), 2);
    }

    // Object parameters accept a typed null and a reference to a derived class. What a null then
    // means is up to the method.
    TEST_F(ScriptInvokeTest, ObjectParametersTakeNullAndDerivedReferences)
    {
        core::Ref<gui::TweenSequence> group = guitest::Make<gui::TweenSequence>();
        // The same object seen as its base class, so that CallOn starts at TweenGroup. It owns
        // nothing; group keeps the object alive.
        gui::TweenGroup* asGroup = group.Get();
        core::Ref<gui::Tween> tween = guitest::Make<gui::Tween>();
        // Null passes and reaches the operation (which ignores it).
        EXPECT_TRUE(CallOn(asGroup, "add", {Variant(core::Ref<gui::Tween>(), core::TypeInfoOf<gui::Tween>())}));
        // The null add reported success, so only the child count shows that nothing was stored.
        EXPECT_EQ(group->GetChildren().Size(), 0u);
        core::Result<Variant> added = CallOn(asGroup, "add", {Variant(tween)});
        ASSERT_TRUE(added);
        EXPECT_EQ(group->GetChildren().Size(), 1u);
        // The builder answers the same group, so calls chain.
        EXPECT_EQ(added.Value().HeldObject(), static_cast<core::RefCounted*>(asGroup));
        // A sequence is a group: play accepts it.
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(button.Get()), "play", {Variant(group)}));
        // A null handler is ignored by onFinished; the tween still chains.
        core::Result<Variant> chained = CallOn(tween.Get(), "onFinished", {NullDelegate()});
        // The call returns the tween even though the handler was ignored, so a chain of builder
        // calls is not broken by a null in the middle.
        ASSERT_TRUE(chained);
        EXPECT_EQ(chained.Value().Type(), core::TypeInfoOf<gui::Tween>());
    }

    // Two ways to make a tween appear here: createTween only builds one, while tween also starts
    // it. stopAnimation tells them apart, since it answers true only when something was running.
    TEST_F(ScriptInvokeTest, NodeTweensChainRunAndStopAndDestroyRemovesTheNode)
    {
        gui::Node* node = label.Get();
        core::Result<Variant> made = CallOn(node, "createTween", {Text("opacity"), View("0"), Variant(1.0f), Text("linear")});
        ASSERT_TRUE(made);
        ASSERT_EQ(made.Value().Type(), core::TypeInfoOf<gui::Tween>());
        // Takes an extra reference to the tween inside the result box, so it can be inspected and
        // configured by later calls.
        core::Ref<gui::Tween> tween = gui::Unbox<core::Ref<gui::Tween>>(made.Value());
        ASSERT_TRUE(tween);
        // Not started: nothing to stop yet; the builder steps answer the same tween.
        EXPECT_EQ(CallOn(node, "stopAnimation", {Text("opacity")}).Value().Get<bool>(), false);
        core::Result<Variant> delayed = CallOn(tween.Get(), "delay", {Variant(0.5f)});
        ASSERT_TRUE(delayed);
        EXPECT_EQ(delayed.Value().HeldObject(), static_cast<core::RefCounted*>(tween.Get()));
        EXPECT_EQ(CallOn(tween.Get(), "isDone").Value().Get<bool>(), false);

        core::Result<Variant> running = CallOn(node, "tween", {Text("opacity"), Text("0"), Variant(1.0f), Text("linear")});
        ASSERT_TRUE(running);
        core::Ref<gui::Tween> started = gui::Unbox<core::Ref<gui::Tween>>(running.Value());
        ASSERT_TRUE(started);
        // A quarter of the tween's duration of 1.0 passes, so it is under way but not finished
        // when it is stopped.
        harness.Step(0.25);
        EXPECT_FALSE(started->IsDone());
        EXPECT_EQ(CallOn(node, "stopAnimation", {Text("opacity")}).Value().Get<bool>(), true);
        // Stopping early leaves the tween marked done. Code that polls isDone therefore cannot
        // tell a stopped tween from one that ran to its end.
        EXPECT_TRUE(started->IsDone());

        // play of a null group does nothing; destroy takes the node out of its parent.
        EXPECT_TRUE(CallOn(node, "play", {Variant(core::Ref<gui::TweenGroup>(), core::TypeInfoOf<gui::TweenGroup>())}));
        ASSERT_TRUE(CallOn(node, "destroy"));
        // A zero-length step runs before the check, so the test does not demand that destroy
        // detaches the node at once. The fixture's own reference keeps the label alive to be asked
        // for its parent.
        harness.Step(0.0);
        EXPECT_EQ(label->GetParent(), nullptr);
    }

    // A container that builds markup with its own builder.
    class BuildingPanel final : public gui::Panel
    {
    public:
        // The returned pointer refers to a member, so it is good for as long as the panel itself.
        // Node.add finds its builder through this override; the plain Panel used first in the next
        // test offers none.
        gui::MarkupBuilder* GetMarkupBuilder() override { return &builder; }
        gui::MarkupBuilder builder{core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    };

    TEST_F(ScriptInvokeTest, AddBuildsMarkupIntoTheContentNode)
    {
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(panel.Get()), "add", {Text("<Label/>")}).Value().IsEmpty())
            << "no markup builder: nothing is added";
        // The two fixture children are still the only ones, so the empty result really meant that
        // nothing was built.
        EXPECT_EQ(panel->GetChildCount(), 2u);
        core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
        harness.root->AddChild(host.Get());
        core::Result<Variant> added = CallOn(static_cast<gui::Node*>(host.Get()), "add", {View("<Button id='made'/>")});
        ASSERT_TRUE(added);
        EXPECT_EQ(added.Value().Type(), core::TypeInfoOf<gui::Node>());
        gui::Node* made = gui::NodeFromVariant(added.Value());
        ASSERT_NE(made, nullptr);
        // Markup added to a node becomes its child straight away, with no further call to attach
        // it.
        EXPECT_EQ(made->GetParent(), host.Get());
        EXPECT_TRUE(core::IsA<gui::Button>(static_cast<core::Object*>(made)));
        // Markup that cannot be parsed gives an empty value and not an error, the same answer as
        // having no builder.
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(host.Get()), "add", {Text("<NoSuchElement")}).Value().IsEmpty());
    }

    // ---- constructors and Unbox ----

    TEST(ScriptConstructors, DefaultsArgumentsAndDistinctObjects)
    {
        gui::RegisterGuiTypes();
        const core::TypeInfo* toast = core::TypeInfoOf<gui::ToastRequest>();
        ASSERT_EQ(toast->constructorCount, 1u);
        // An empty span means no arguments. The constructor counts them like any method: the
        // single int passed further down is refused.
        core::Result<Variant> made = toast->constructors[0].Invoke(core::Span<Variant>());
        ASSERT_TRUE(made);
        // A ToastRequest is stored by value in the box, so this pointer leads into made and is
        // good only while made lives and is not reassigned.
        const gui::ToastRequest* request = made.Value().TryGet<gui::ToastRequest>();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->duration, -1.0f);
        EXPECT_EQ(request->severity, gui::ToastSeverity::Info);
        Variant one(i32(1));
        EXPECT_TRUE(Refused(toast->constructors[0].Invoke(core::Span<Variant>(&one, 1))));

        const core::TypeInfo* list = core::TypeInfoOf<gui::ListModel>();
        ASSERT_EQ(list->constructorCount, 1u);
        core::Result<Variant> model = list->constructors[0].Invoke(core::Span<Variant>());
        ASSERT_TRUE(model);
        EXPECT_EQ(model.Value().Type(), list);
        // One reference means the box is the sole owner. A constructor that kept or leaked a
        // reference would give 2 here, and the model would outlive the script that made it.
        EXPECT_EQ(static_cast<core::RefCounted*>(model.Value().HeldObject())->RefCount(), 1);

        for (const core::TypeInfo* group : {core::TypeInfoOf<gui::TweenSequence>(), core::TypeInfoOf<gui::TweenParallel>()})
        {
            ASSERT_EQ(group->constructorCount, 1u);
            // Two calls in a row must give two objects. A shared instance would mix the tweens of
            // unrelated scripts.
            core::Result<Variant> a = group->constructors[0].Invoke(core::Span<Variant>());
            core::Result<Variant> b = group->constructors[0].Invoke(core::Span<Variant>());
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a.Value().Type(), group);
            EXPECT_NE(a.Value().HeldObject(), b.Value().HeldObject());
            EXPECT_TRUE(Refused(group->constructors[0].Invoke(core::Span<Variant>(&one, 1))));
        }
    }

    // Unbox answers a null reference both for a box of the wrong type and for a typed null, so the
    // caller cannot tell the two apart and only has to test for null.
    TEST(ScriptConstructors, UnboxTakesOnlyTheClassOrItsDerivedOnes)
    {
        core::Ref<gui::TweenSequence> sequence = guitest::Make<gui::TweenSequence>();
        const Variant held(sequence);
        // Counted after held has taken its reference, so the difference measured below comes from
        // Unbox alone: it returns a new owning reference and leaves the box as it was.
        const i32 before = sequence->RefCount();
        core::Ref<gui::TweenGroup> group = gui::Unbox<core::Ref<gui::TweenGroup>>(held);
        EXPECT_EQ(group.Get(), sequence.Get());
        EXPECT_EQ(sequence->RefCount(), before + 1);
        EXPECT_FALSE(gui::Unbox<core::Ref<gui::TweenGroup>>(Variant(core::Ref<gui::Tween>(guitest::Make<gui::Tween>()))));
        EXPECT_FALSE(gui::Unbox<core::Ref<gui::ListModel>>(Variant(core::Ref<gui::ListModel>(), core::TypeInfoOf<gui::ListModel>())));
        EXPECT_FALSE(gui::Unbox<core::Ref<gui::TweenGroup>>(Variant(i32(4))));
    }

    // ---- the script view of events ----

    TEST_F(ScriptInvokeTest, FromNativeFillsWhatEachKindCarries)
    {
        // Positions come from layout, and localX below is compared with the button's place on the
        // screen.
        harness.Layout();
        // The last two arguments are the button and the modifiers. The position is in root space;
        // the record carries it as x and y and adds a local pair measured from the node being
        // notified.
        gui::PointerEvent click(gui::event::kClick, {5.0f, 6.0f}, 1, 2);
        click.target = button.Get();
        click.currentTarget = button.Get();
        click.phase = gui::GuiEventPhase::Bubble;
        click.pointerKind = 1;
        gui::GuiEventRecord pointer = gui::GuiEventRecord::FromNative(click, "click");
        EXPECT_EQ(Str(pointer.type), "click");
        EXPECT_EQ(Str(pointer.id), "ok");
        EXPECT_EQ(Str(pointer.phase), "bubble");
        EXPECT_EQ(Str(pointer.pointer), "touch");
        EXPECT_EQ(pointer.button, 1);
        // The button is not inside an item row, so there is no row to report and index stays at
        // -1.
        EXPECT_EQ(pointer.index, -1);
        EXPECT_EQ(pointer.x, 5.0f);
        // Local space belongs to currentTarget, the node whose listener runs, and not to target.
        // With the node's origin at x = 2, for example, a pointer at 5 would give localX 3.
        EXPECT_EQ(pointer.localX, 5.0f - button->LocalToScreen({0.0f, 0.0f}).x);

        gui::WheelEvent wheel({1.0f, 2.0f}, {0.0f, -3.0f}, 2);
        gui::GuiEventRecord wheelRecord = gui::GuiEventRecord::FromNative(wheel, "wheel");
        EXPECT_EQ(wheelRecord.deltaY, -3.0f);
        EXPECT_EQ(wheelRecord.modifiers, 0);
        EXPECT_EQ(Str(wheelRecord.phase), "target");
        EXPECT_EQ(wheelRecord.x, 0.0f) << "no current node: no position";

        // A gesture that has set nothing must read as no change, and for factors that is 1 and not
        // 0. A script multiplying by scale would otherwise collapse its content.
        gui::GestureEvent gesture(gui::event::kGestureChange, {0.0f, 0.0f});
        gui::GuiEventRecord gestureRecord = gui::GuiEventRecord::FromNative(gesture, "gesturechange");
        EXPECT_EQ(gestureRecord.scale, 1.0f);
        EXPECT_EQ(gestureRecord.scaleDelta, 1.0f);
        EXPECT_EQ(Str(gestureRecord.pointer), "touch");

        struct ToggleCase
        {
            bool open;
            u8 reason;
            const char* word;
        };
        // An opened popup ignores the reason. For a closed one, 0 to 4 each have a word, and a
        // number beyond those, such as 9, falls back to "code" and so does not leave the text
        // empty.
        for (const ToggleCase& t : {ToggleCase{true, 0, "open"}, ToggleCase{false, 0, "code"}, ToggleCase{false, 1, "escape"},
                                    ToggleCase{false, 2, "outside-press"}, ToggleCase{false, 3, "replaced"},
                                    ToggleCase{false, 4, "owner-removed"}, ToggleCase{false, 9, "code"}})
        {
            gui::ToggleEvent toggle(t.open, t.reason);
            EXPECT_EQ(Str(gui::GuiEventRecord::FromNative(toggle, "toggle").text), t.word);
        }

        gui::CustomEvent custom("keysreleased", "ctrl-k");
        gui::GuiEventRecord customRecord = gui::GuiEventRecord::FromNative(custom, "keysreleased");
        EXPECT_EQ(Str(customRecord.type), "keysreleased");
        EXPECT_EQ(Str(customRecord.text), "ctrl-k");

        // The id comes from the event's target, and the label has none, so the record's id is
        // empty. The pointer field stays empty too, since a key event has no pointing device.
        gui::KeyEvent key(gui::event::kKeyDown, 42, 3);
        key.target = label.Get();
        gui::GuiEventRecord keyRecord = gui::GuiEventRecord::FromNative(key, "keydown");
        EXPECT_EQ(keyRecord.key, 42);
        EXPECT_EQ(keyRecord.modifiers, 3);
        EXPECT_TRUE(keyRecord.pointer.IsEmpty());
        EXPECT_TRUE(keyRecord.id.IsEmpty());

        // A kind the code does not name carries type, phase and id only; a plain event object
        // under a pointer code is not read as one.
        gui::GuiEvent focus(gui::event::kFocus);
        focus.target = button.Get();
        gui::GuiEventRecord focusRecord = gui::GuiEventRecord::FromNative(focus, "focus");
        EXPECT_EQ(Str(focusRecord.id), "ok");
        // The code says click but the object is only the base class. FromNative has to check the
        // real class before reading pointer fields, since those would lie beyond the end of this
        // object.
        gui::GuiEvent bare(gui::event::kClick);
        EXPECT_EQ(gui::GuiEventRecord::FromNative(bare, "click").clickCount, 0);
    }

    // A pointer event inside an item row carries that row's model index, from the row itself or
    // anything under it.
    TEST_F(ScriptInvokeTest, PointerRecordsCarryTheRowTheyHappenIn)
    {
        core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
        // The view needs a size before layout, because only rows it has made active can be found
        // afterwards. 90 units of height leave room for all three rows here.
        guitest::Place(view.Get(), 0, 0, 150, 90);
        panel->AddChild(view.Get());
        // The bar separates items, so this makes rows 0, 1 and 2.
        view->SetItems("one|two|three");
        harness.Layout();
        for (i32 row = 0; row < 3; ++row)
        {
            gui::ItemRow* element = view->FindActiveRow(row);
            ASSERT_NE(element, nullptr);
            // The cell sits inside the row, so passing for both targets shows that the row is
            // looked for among the target's ancestors and not just at the target.
            for (gui::Node* target : {static_cast<gui::Node*>(element), static_cast<gui::Node*>(element->GetCell())})
            {
                ASSERT_NE(target, nullptr);
                gui::PointerEvent press(gui::event::kMouseDown, {4.0f, 4.0f}, 0, 0);
                press.target = target;
                EXPECT_EQ(gui::GuiEventRecord::FromNative(press, "mousedown").index, row);
            }
        }
    }

    // Every field each kind carries lands in its own field of the record.
    TEST_F(ScriptInvokeTest, FromNativeCopiesEveryFieldOfItsKind)
    {
        harness.Layout();
        label->SetPosition({12.0f, 20.0f}); // root and local space differ at the listening node
        // Taken after the label has moved, and used in every local check below. The two ASSERTs on
        // origin make sure neither part is 0; with a zero origin, a record that copied root
        // coordinates into the local fields would pass unnoticed.
        const gui::Float2 origin = label->LocalToScreen({0.0f, 0.0f});
        ASSERT_NE(origin.y, 0.0f) << "the fixture must tell root from local space";

        // The numbers are chosen to differ from one another: button 2, clickCount 3, modifiers 6.
        // Two fields swapped in the copy cannot cancel out.
        gui::PointerEvent press(gui::event::kMouseDown, {5.0f, 30.0f}, 2, 6);
        press.target = button.Get();
        press.currentTarget = label.Get();
        press.clickCount = 3;
        gui::GuiEventRecord pointer = gui::GuiEventRecord::FromNative(press, "mousedown");
        EXPECT_EQ(pointer.button, 2);
        EXPECT_EQ(pointer.clickCount, 3);
        EXPECT_EQ(pointer.modifiers, 6);
        EXPECT_EQ(Str(pointer.pointer), "mouse");
        EXPECT_EQ(pointer.y, 30.0f);
        // The button is the target but the label is listening, so the label's origin is
        // subtracted. Were origin.y 20, a pointer at 30 would give 10.
        EXPECT_EQ(pointer.localY, 30.0f - origin.y);
        ASSERT_NE(origin.x, 0.0f);
        EXPECT_EQ(pointer.x, 5.0f);
        EXPECT_EQ(pointer.localX, 5.0f - origin.x);

        struct DragCase
        {
            u8 effect;
            const char* word;
            Variant value;
            const char* text;
        };
        // The rows settle which text a drop reports. A value that is itself text wins, even when
        // empty, so "held" and "" are reported as they are. The int 7 and the empty value are no
        // text, so the record falls back to the data's own "plain".
        const DragCase drags[] = {{0, "none", Text("held"), "held"},
                                  {1, "copy", Variant(i32(7)), "plain"},
                                  {2, "move", Variant(), "plain"},
                                  {3, "link", Text(""), ""}};
        for (const DragCase& d : drags)
        {
            // The event only points at this data, so it has to outlive the FromNative call. The
            // record is read afterwards and must hold its own copy of the strings.
            gui::DragData data;
            data.type = core::WideString("text/row");
            data.value = d.value;
            data.text = core::WideString("plain");
            gui::DragEvent drop(gui::event::kDrop, &data);
            drop.target = button.Get();
            drop.currentTarget = label.Get();
            drop.effect = d.effect;
            drop.position = {7.0f, 31.0f};
            drop.modifiers = 5;
            drop.index = 4;
            gui::GuiEventRecord record = gui::GuiEventRecord::FromNative(drop, "drop");
            EXPECT_EQ(Str(record.dragType), "text/row") << d.word;
            EXPECT_EQ(Str(record.effect), d.word);
            EXPECT_EQ(Str(record.text), d.text) << d.word;
            EXPECT_EQ(record.index, 4) << d.word;
            EXPECT_EQ(record.modifiers, 5) << d.word;
            EXPECT_EQ(record.x, 7.0f) << d.word;
            EXPECT_EQ(record.localY, 31.0f - origin.y) << d.word;
        }
        // A drag without data must not be dereferenced: the type stays empty. Index reads 0 here,
        // not the -1 that records of other kinds show when they have none.
        gui::DragEvent empty(gui::event::kDragOver, nullptr);
        gui::GuiEventRecord emptyRecord = gui::GuiEventRecord::FromNative(empty, "dragover");
        EXPECT_TRUE(emptyRecord.dragType.IsEmpty());
        EXPECT_EQ(emptyRecord.index, 0);

        gui::GestureEvent gesture(gui::event::kGestureChange, {9.0f, 32.0f});
        gesture.currentTarget = label.Get();
        // Kind 0 reads as "mouse". The gesture in the earlier test left this unset and read as
        // "touch", so the word follows the event's field and is not fixed for gestures.
        gesture.pointerKind = 0;
        gesture.scale = 2.0f;
        gesture.rotation = 0.5f;
        gesture.translation = {3.0f, 4.0f};
        gesture.scaleDelta = 1.25f;
        gesture.rotationDelta = 0.125f;
        gesture.delta = {-1.0f, -2.0f};
        gui::GuiEventRecord turned = gui::GuiEventRecord::FromNative(gesture, "gesturechange");
        // got and want are matched by position, so a field added to one must be added at the same
        // place in the other. The failure message gives that position.
        const f32 got[] = {turned.scale,        turned.rotation,      turned.translationX, turned.translationY,
                           turned.scaleDelta,   turned.rotationDelta, turned.deltaX,       turned.deltaY,
                           turned.x,            turned.localY};
        const f32 want[] = {2.0f, 0.5f, 3.0f, 4.0f, 1.25f, 0.125f, -1.0f, -2.0f, 9.0f, 32.0f - origin.y};
        for (usize i = 0; i < std::size(want); ++i)
            EXPECT_EQ(got[i], want[i]) << "gesture field " << i;
        EXPECT_EQ(Str(turned.pointer), "mouse");

        gui::WheelEvent wheel({1.0f, 33.0f}, {2.5f, -3.0f}, 2);
        wheel.currentTarget = label.Get();
        gui::GuiEventRecord wheelRecord = gui::GuiEventRecord::FromNative(wheel, "wheel");
        EXPECT_EQ(wheelRecord.deltaX, 2.5f);
        EXPECT_EQ(wheelRecord.y, 33.0f);
        EXPECT_EQ(wheelRecord.localY, 33.0f - origin.y);

        struct TextCase
        {
            const char* name;
            std::function<gui::GuiEventRecord()> make;
            const char* text;
            f32 elapsed;
            i32 index;
        };
        // Each event dies inside its function, before the record is compared, so the record may
        // not refer back into it. Kinds without a time or an index must leave elapsed at 0 and
        // index at -1.
        const TextCase texts[] = {
            {"textinput", [] { return gui::GuiEventRecord::FromNative(gui::TextInputEvent("typed"), "textinput"); }, "typed", 0.0f, -1},
            {"link", [] { return gui::GuiEventRecord::FromNative(gui::LinkEvent("page#2"), "link"); }, "page#2", 0.0f, -1},
            {"composition", [] { return gui::GuiEventRecord::FromNative(gui::CompositionEvent("kana", 2), "composition"); }, "kana", 0.0f, -1},
            {"transitionend", [] {
                 return gui::GuiEventRecord::FromNative(gui::TransitionEvent(gui::event::kTransitionEnd, "opacity", 0.75f), "transitionend");
             }, "opacity", 0.75f, -1},
            {"animationend", [] {
                 return gui::GuiEventRecord::FromNative(gui::TransitionEvent(gui::event::kAnimationEnd, "pulse", 1.5f), "animationend");
             }, "pulse", 1.5f, -1},
            {"tabclose", [] { return gui::GuiEventRecord::FromNative(gui::TabCloseEvent(3), "tabclose"); }, "", 0.0f, 3},
            {"activate", [] { return gui::GuiEventRecord::FromNative(gui::ActivateEvent(5, gui::ModelIndex{}), "activate"); }, "", 0.0f, 5},
        };
        for (const TextCase& t : texts)
        {
            gui::GuiEventRecord record = t.make();
            EXPECT_EQ(Str(record.type), t.name);
            EXPECT_EQ(Str(record.text), t.text) << t.name;
            EXPECT_EQ(record.elapsed, t.elapsed) << t.name;
            EXPECT_EQ(record.index, t.index) << t.name;
        }
    }

    // ---- node script methods ----

    TEST_F(ScriptInvokeTest, OnListensByCodeOrCustomNameAndTrueStopsThePath)
    {
        gui::Node* node = label.Get(); // a button takes its clicks itself
        core::Ref<SpyDelegate> own = MakeSpy(Variant(true));
        core::Ref<SpyDelegate> outer = MakeSpy(Variant(true));
        core::Ref<SpyDelegate> capital = MakeSpy();
        // 0 is the answer for no listener made, here for an empty name and next for a null
        // handler. A real registration gives a number above 0.
        EXPECT_EQ(CallOn(node, "on", {Text(""), Held(own)}).Value().Get<i32>(), 0);
        EXPECT_EQ(CallOn(node, "on", {Text("click"), NullDelegate()}).Value().Get<i32>(), 0);
        EXPECT_GT(CallOn(node, "on", {Text("click"), Held(own)}).Value().Get<i32>(), 0);
        // Event names are matched with their case. "Click" is not the built-in click, so it
        // registers as a custom name that a real click does not reach.
        EXPECT_GT(CallOn(node, "on", {Text("Click"), Held(capital)}).Value().Get<i32>(), 0);
        EXPECT_GT(CallOn(static_cast<gui::Node*>(panel.Get()), "on", {Text("click"), Held(outer)}).Value().Get<i32>(), 0);
        node->Click();
        // An ASSERT, since last[0] is read next and would be out of range had the spy not been
        // called.
        ASSERT_EQ(own->calls, 1);
        const gui::GuiEventRecord* record = own->last[0].TryGet<gui::GuiEventRecord>();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Str(record->type), "click");
        EXPECT_EQ(Str(record->phase), "target");
        EXPECT_EQ(outer->calls, 0) << "true stops the event";
        EXPECT_EQ(capital->calls, 0) << "a custom name no click reaches";
        // 1, a text or a failed call do not stop it.
        for (Variant answer : {Variant(i32(1)), Text("true"), Variant(false)})
        {
            own->result = answer;
            node->Click();
        }
        own->fails = true;
        node->Click();
        // The first click was stopped by true. The three other answers and the one failing call
        // each let the click bubble, which makes 4. The int 1 and the text "true" show that only a
        // real bool true stops an event.
        EXPECT_EQ(outer->calls, 4);
        const gui::GuiEventRecord* bubbled = outer->last[0].TryGet<gui::GuiEventRecord>();
        ASSERT_NE(bubbled, nullptr);
        EXPECT_EQ(Str(bubbled->phase), "bubble");
        // DispatchCustomEvent carries a name and a text, and both arrive in the record as type and
        // text.
        node->DispatchCustomEvent("Click", "x");
        EXPECT_EQ(capital->calls, 1);
        // A custom listener answers only its own name: same bytes, same length.
        for (const char* other : {"click", "CLICK", "Clic", "Clicks", ""})
            node->DispatchCustomEvent(other, "x");
        EXPECT_EQ(capital->calls, 1) << "names that differ in case or length";
        const gui::GuiEventRecord* custom = capital->last[0].TryGet<gui::GuiEventRecord>();
        ASSERT_NE(custom, nullptr);
        EXPECT_EQ(Str(custom->type), "Click");
        EXPECT_EQ(Str(custom->text), "x");
    }

    // Command handlers follow the same rule as event handlers: true ends the search, while nothing
    // returned or a failed call passes the command on to the next node outward.
    TEST_F(ScriptInvokeTest, OnCommandTrueHandlesTheCommandAndStopsIt)
    {
        harness.root->SetFocusable(true);
        button->SetFocusable(true);
        // The command is run from the root but reaches the button's handler first, because the
        // search begins at the focused widget and goes outward through the panel.
        button->Focus();
        core::Ref<SpyDelegate> inner = MakeSpy(Variant(true));
        core::Ref<SpyDelegate> outer = MakeSpy(Variant(true));
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(button.Get()), "onCommand", {Text("save"), NullDelegate()}).Value().Get<i32>(), 0);
        ASSERT_GT(CallOn(static_cast<gui::Node*>(button.Get()), "onCommand", {Text("save"), Held(inner)}).Value().Get<i32>(), 0);
        ASSERT_GT(CallOn(static_cast<gui::Node*>(panel.Get()), "onCommand", {Text("save"), Held(outer)}).Value().Get<i32>(), 0);
        EXPECT_TRUE(harness.root->RunCommand("save"));
        EXPECT_EQ(inner->calls, 1);
        EXPECT_EQ(outer->calls, 0);
        inner->result = Variant();
        EXPECT_TRUE(harness.root->RunCommand("save"));
        EXPECT_EQ(outer->calls, 1) << "nothing returned: the command goes on outward";
        outer->fails = true;
        inner->fails = true;
        // Both handlers were invoked and failed, and a failure counts as not handled. The caller
        // therefore learns that nobody took the command.
        EXPECT_FALSE(harness.root->RunCommand("save"));
    }

    TEST_F(ScriptInvokeTest, NodeReferencesPopupsAndParents)
    {
        core::Ref<gui::Label> doomed = guitest::Make<gui::Label>();
        panel->AddChild(doomed.Get());
        // The box does not keep the node alive. Once the tree and the local reference have let go
        // of it, the box answers null, so a script holding on to a removed node gets nothing and
        // not a dangling object.
        const Variant kept = gui::VariantFromNode(doomed.Get());
        EXPECT_EQ(gui::NodeFromVariant(kept), doomed.Get());
        panel->RemoveChild(doomed.Get());
        doomed.Reset();
        EXPECT_EQ(gui::NodeFromVariant(kept), nullptr);

        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(harness.root.Get()), "parent").Value().IsEmpty());
        EXPECT_EQ(gui::NodeFromVariant(CallOn(static_cast<gui::Node*>(button.Get()), "parent").Value()), panel.Get());
        // childAt: null before the first child and past the last.
        const i32 count = panel->GetChildCountInt();
        ASSERT_GT(count, 0);
        // After the doomed label is gone the panel has two children again, so count is 2: -1 and 2
        // are outside, and count - 1 is the last child.
        EXPECT_TRUE(CallOn(panel.Get(), "childAt", {Variant(i32(-1))}).Value().IsEmpty());
        EXPECT_TRUE(CallOn(panel.Get(), "childAt", {Variant(count)}).Value().IsEmpty());
        EXPECT_EQ(gui::NodeFromVariant(CallOn(panel.Get(), "childAt", {Variant(count - 1)}).Value()),
                  panel->GetChild(static_cast<u64>(count - 1)));

        gui::Node* node = button.Get();
        // A node cannot open its own parent as a popup. The answer is false in a successful call,
        // so the script sees a plain no and not an error.
        core::Result<Variant> ofParent = CallOn(node, "popup", {gui::VariantFromNode(panel.Get())});
        ASSERT_TRUE(ofParent);
        EXPECT_EQ(ofParent.Value().Get<bool>(), false);
        EXPECT_FALSE(harness.Context()->IsPopupOpen(panel.Get()));
        // Unlike most parameters, this one is not refused for its kind: an int gives false from
        // the method itself.
        EXPECT_EQ(CallOn(node, "popup", {Variant(i32(3))}).Value().Get<bool>(), false);
        core::Ref<gui::Label> hidden = guitest::Make<gui::Label>();
        hidden->SetDisplayed(false);
        harness.root->AddChild(hidden.Get());
        // Opening also turns on the display of a node that was hidden, so a popup can sit hidden
        // in the tree until it is needed.
        EXPECT_EQ(CallOn(node, "popup", {gui::VariantFromNode(hidden.Get())}).Value().Get<bool>(), true);
        EXPECT_TRUE(hidden->IsDisplayed());
        EXPECT_TRUE(harness.Context()->IsPopupOpen(hidden.Get()));
        // True only when there was something to close, so the second call in a row gives false.
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(hidden.Get()), "closePopup").Value().Get<bool>(), true);
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(hidden.Get()), "closePopup").Value().Get<bool>(), false);
    }

    TEST_F(ScriptInvokeTest, ALeavingAncestorRefusesFocus)
    {
        button->SetFocusable(true);
        EXPECT_TRUE(button->CanTakeFocus());
        // While an ancestor is leaving, everything below it refuses focus, though the button's own
        // settings have not changed.
        panel->SetLeavingForTest(true);
        EXPECT_FALSE(button->CanTakeFocus());
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(panel.Get()), "focus").Value().Get<bool>(), false);
        // The refused request is not lost: the context remembers the panel as the node waiting for
        // focus.
        EXPECT_EQ(harness.Context()->GetDeferredFocus(), panel.Get());
        panel->SetLeavingForTest(false);
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(panel.Get()), "focus").Value().Get<bool>(), true);
        // Focus was asked for on the panel but lands on the button, the focusable widget inside
        // it.
        EXPECT_TRUE(button->IsFocused());
    }

    TEST_F(ScriptInvokeTest, TheContextMenuOpensAtThePointerIsReusedAndNeverOnceRemoved)
    {
        core::Ref<gui::Menu> menu = guitest::Make<gui::Menu>();
        menu->SetId("menu");
        harness.root->AddChild(menu.Get());
        button->SetContextMenu(WideString("menu"));
        harness.Layout();
        // Carries the place where the menu should open, passed by address to OpenContextMenu. The
        // same event serves all the openings in this test.
        gui::PointerEvent press(gui::event::kContextMenu, {30.0f, 20.0f}, 1, 0);
        // This and the next three checks confirm what opening needs: the id can be found from the
        // root, the button is attached, it names the menu, and the object really is a Menu. A
        // failure then shows which condition was missing.
        ASSERT_EQ(harness.root->FindById("menu"), menu.Get());
        ASSERT_NE(button->GetContext(), nullptr);
        ASSERT_EQ(Str(button->GetContextMenu()), "menu");
        ASSERT_NE(core::Cast<gui::Menu>(static_cast<core::Object*>(menu.Get())), nullptr);
        ASSERT_TRUE(button->OpenContextMenu(&press));
        EXPECT_TRUE(harness.Context()->IsPopupOpen(menu.Get()));
        harness.Context()->ClosePopup(menu.Get(), 0);
        // Renamed, the cached menu still answers.
        menu->SetId("other");
        // Nothing has the id "menu" any more, so this opening can only come from the menu the
        // button remembered the first time.
        ASSERT_TRUE(button->OpenContextMenu(&press));
        harness.Context()->ClosePopup(menu.Get(), 0);
        // Removed from the tree it never opens, and the widget kept nothing alive.
        harness.root->RemoveChild(menu.Get());
        // Counted after the removal, so an unchanged number after the refused opening shows that
        // the attempt took no new reference to a menu outside the tree.
        const i32 count = menu->RefCount();
        EXPECT_FALSE(button->OpenContextMenu(&press));
        EXPECT_EQ(menu->RefCount(), count);
        // A label is no menu.
        label->SetId("menu");
        // The id now leads to a node in the tree, but a Label. The class is checked as well as the
        // id, so nothing opens.
        EXPECT_FALSE(button->OpenContextMenu(&press));
    }

    // Under a scaled root the menu opens where the pointer is in the root's own units.
    TEST_F(ScriptInvokeTest, TheContextMenuOpensAtThePointerUnderAScaledRoot)
    {
        core::Ref<gui::Menu> menu = guitest::Make<gui::Menu>();
        menu->SetId("menu");
        harness.root->AddChild(menu.Get());
        button->SetContextMenu(WideString("menu"));
        harness.root->SetScale({2.0f, 2.0f});
        harness.Layout();
        // The pointer is given in screen units. With the root scaled by 2, the point (60, 40) is
        // (30, 20) in the root's units, where the menu is expected.
        gui::PointerEvent press(gui::event::kContextMenu, {60.0f, 40.0f}, 1, 0);
        ASSERT_TRUE(button->OpenContextMenu(&press));
        // Opening asks for a position, and this second layout is run before it is read. The
        // tolerance of 0.5 below allows for rounding.
        harness.Layout();
        EXPECT_NEAR(menu->GetPosition().x, 30.0f, 0.5f);
        EXPECT_NEAR(menu->GetPosition().y, 20.0f, 0.5f);
    }

    // ---- bindings and translated attributes ----

    class BindingFixture : public ScriptInvokeTest
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first: it registers the types and builds the tree that the
            // tests here attach their bindings to.
            ScriptInvokeTest::SetUp();
            ASSERT_TRUE(table.SetText("greet", "en", "Hello"));
            ASSERT_TRUE(table.SetText("greet", "de", "Hallo"));
            // Placeholder 0 stands for the count and 1 for the first extra argument. The singular
            // form leaves 0 out because its text already says one.
            ASSERT_TRUE(table.SetForm("items", "en", i18n::PluralForm::One, "one item {1}"));
            ASSERT_TRUE(table.SetForm("items", "en", i18n::PluralForm::Other, "{0} items {1}"));
            // This rule sends the count 1 to the One form. Other counts take Other, so 3 gives "3
            // items" and 1 gives "one item".
            ASSERT_TRUE(table.SetRule("en", "one: n = 1", nullptr));
            localization.AddTable(&table);
            localization.SetLanguage("en");
            harness.gui->SetLocalization(&localization);
        }
        // The localization is a member of this class and the harness of the base, so the
        // localization is destroyed first. Detaching it here keeps the GUI from holding a pointer
        // to a dead object.
        void TearDown() override { harness.gui->SetLocalization(nullptr); }
        // Runs the updates waiting for the next frame without letting time pass, so that bindings
        // catch up but animations do not move.
        void Flush() { harness.Step(0.0); }

        // Declared before localization, which holds its address, so the table is destroyed after
        // it.
        i18n::StringTable table;
        i18n::Localization localization;
    };

    TEST_F(BindingFixture, BindPropertyFindsAliasesRefusesReadOnlyAndConverts)
    {
        core::Ref<gui::Slider> slider = guitest::Make<gui::Slider>();
        panel->AddChild(slider.Get());
        // The hyphenated attribute spelling finds the same property as its usual name. The value
        // is there right after the call, so binding applies it once immediately, without waiting
        // for a frame.
        EXPECT_TRUE(slider->BindProperty("allow-greater", core::Function<Variant()>([] { return Variant(true); })));
        EXPECT_TRUE(slider->GetAllowGreater());
        EXPECT_FALSE(slider->BindProperty("no-such", core::Function<Variant()>([] { return Variant(); })));
        core::Ref<gui::ToastHost> host = guitest::Make<gui::ToastHost>();
        EXPECT_FALSE(host->BindProperty("shownCount", core::Function<Variant()>([] { return Variant(i32(1)); })));
        // A refused binding leaves nothing behind on the widget, neither an entry nor a later
        // update.
        EXPECT_EQ(host->GetBindingCount(), 0u);
        // "12.6" on an int property gives 13; a text that is no number leaves it.
        core::Ref<gui::Slider> ticks = guitest::Make<gui::Slider>();
        // Shared ownership, because the binding keeps the function for longer than this statement
        // and the string has to stay alive with it.
        auto text = std::make_shared<std::string>("12.6");
        EXPECT_TRUE(ticks->BindProperty("ticks", core::Function<Variant()>([text] { return Text(text->c_str()); })));
        EXPECT_EQ(ticks->GetTicks(), 13);
        for (Variant unreadable : {Text("many"), Variant()})
        {
            // Binding succeeds because the property exists and can be written. Whether a value
            // converts is decided each time it is read, and a bad one leaves the last good value,
            // 13, in place.
            EXPECT_TRUE(ticks->BindProperty("ticks", core::Function<Variant()>([unreadable] { return unreadable; })));
            EXPECT_EQ(ticks->GetTicks(), 13) << "a value that does not convert leaves the property";
        }
        // Two-way only where the property says so.
        EXPECT_FALSE(ticks->BindTwoWay("ticks", core::Function<void(const Variant&)>([](const Variant&) {})));
        // The write-back function captures this by reference. It is declared before the field, so
        // it outlives the field and its binding.
        WideString written;
        core::Ref<gui::TextField> field = guitest::Make<gui::TextField>();
        EXPECT_TRUE(field->BindTwoWay("text", core::Function<void(const Variant&)>([&](const Variant& v) {
            written = gui::VariantToText(v);
        })));
        field->SetText("typed");
        Flush();
        EXPECT_EQ(Str(written), "typed");
    }

    // Walks one label through a language change, a switched-off translation and a data binding,
    // with further labels for missing keys, trees without a GUI and plural counts.
    TEST_F(BindingFixture, TranslatedAttributesFollowTheLanguageTheCountAndTheTree)
    {
        gui::Node* node = label.Get();
        // Not translatable: refused, nothing recorded.
        EXPECT_FALSE(button->ApplyAttribute("name", "greet", core::Ref<gui::ValueStore>(), std::nullopt, {}, ""));
        // The arguments after the key are a store, an optional count, extra arguments and a
        // fallback text. This call uses the key alone.
        ASSERT_TRUE(node->ApplyAttribute("text", "greet", core::Ref<gui::ValueStore>(), std::nullopt, {}, ""));
        EXPECT_EQ(Str(label->GetText()), "Hello");
        ASSERT_NE(node->FindTranslationSource("text"), nullptr);
        // A change of language marks the translated texts as out of date, and they are rewritten
        // at the next update, hence the Flush before each comparison.
        localization.SetLanguage("de");
        Flush();
        EXPECT_EQ(Str(label->GetText()), "Hallo");
        // A key the language lacks shows the fallback; without one, the key's own handling.
        core::Ref<gui::Label> missing = guitest::Make<gui::Label>();
        panel->AddChild(missing.Get());
        ASSERT_TRUE(missing->ApplyAttribute("text", "absent", core::Ref<gui::ValueStore>(), std::nullopt, {}, "Spare"));
        EXPECT_EQ(Str(missing->GetText()), "Spare");
        core::Ref<gui::Label> bare = guitest::Make<gui::Label>();
        panel->AddChild(bare.Get());
        ASSERT_TRUE(bare->ApplyAttribute("text", "absent", core::Ref<gui::ValueStore>(), std::nullopt, {}, ""));
        EXPECT_EQ(Str(bare->GetText()), "absent") << "the localisation answers a missing key with the key";
        // Outside a tree: the fallback, else the key itself.
        core::Ref<gui::Label> loose = guitest::Make<gui::Label>();
        // This label is never added to a tree, so it has no GUI to ask for a localization and
        // shows the key. The same attribute on the attached label above gave "Hello".
        ASSERT_TRUE(loose->ApplyAttribute("text", "greet", core::Ref<gui::ValueStore>(), std::nullopt, {}, ""));
        EXPECT_EQ(Str(loose->GetText()), "greet");

        // A count bound to a store entry picks the plural form, placeholder 0 shows it.
        localization.SetLanguage("en");
        core::Ref<gui::ValueStore> store = *harness.gui->GetStoreRef();
        store->Set("n", Variant(i32(3)));
        core::Ref<gui::Label> counted = guitest::Make<gui::Label>();
        panel->AddChild(counted.Get());
        core::Array<gui::TranslationArgument> arguments;
        // The flag tells whether the text names a store entry. With false, "left" is used as it
        // stands; the count below is given with true, so "n" is looked up in the store.
        arguments.PushBack(gui::TranslationArgument{WideString("left"), false});
        ASSERT_TRUE(counted->ApplyAttribute("text", "items", store, gui::TranslationArgument{WideString("n"), true},
                                            static_cast<core::Array<gui::TranslationArgument>&&>(arguments), ""));
        // n is 3, so the rule does not match and Other is used: "{0} items {1}" becomes "3 items
        // left".
        EXPECT_EQ(Str(counted->GetText()), "3 items left");
        store->Set("n", Variant(i32(1)));
        Flush();
        // Writing 1 to the store is enough to choose the form again: "one item {1}" becomes "one
        // item left".
        EXPECT_EQ(Str(counted->GetText()), "one item left");

        // autoTranslate "off" on an ancestor turns the subtree's texts into keys or fallbacks.
        panel->SetAutoTranslateText(WideString("off"));
        Flush();
        EXPECT_EQ(Str(label->GetText()), "greet");
        EXPECT_EQ(Str(missing->GetText()), "Spare");
        panel->SetAutoTranslateText(WideString("inherit"));
        Flush();
        EXPECT_EQ(Str(label->GetText()), "Hello");

        // Binding the property to data drops its translation.
        EXPECT_TRUE(node->BindProperty("text", core::Function<Variant()>([] { return Text("plain"); })));
        // A property has one source at a time. Were the translation kept, the language change
        // below would overwrite the bound "plain" with "Hallo".
        EXPECT_EQ(node->FindTranslationSource("text"), nullptr);
        localization.SetLanguage("de");
        Flush();
        EXPECT_EQ(Str(label->GetText()), "plain");
    }

    TEST_F(BindingFixture, MarkupKeysBindTheirTranslatedText)
    {
        gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        // Set before Build, because the count of the third label is an expression that reads n
        // from this store.
        builder.SetDataContext(*harness.gui->GetStoreRef());
        harness.gui->GetStore().Set("n", Variant(i32(5)));
        // One leading @ makes the value a translation key. Two stand for a literal @, so label b
        // shows "@greet" and is not translated. Label c adds a count from the data and the
        // argument "now", which gives "5 items now".
        core::Ref<gui::Node> built = builder.Build(
            "<Panel><Label id='a' text='@greet'/><Label id='b' text='@@greet'/>"
            "<Label id='c' text='@items' text-count='{{ n }}' text-args='now'/></Panel>");
        ASSERT_TRUE(built);
        // Translations come from the tree's GUI, so the built nodes have to be attached before the
        // texts are read.
        panel->AddChild(built.Get());
        Flush();
        // Expects the id to exist and to belong to a Label; any other case would dereference null.
        auto text = [&](const char* id) { return Str(core::Cast<gui::Label>(static_cast<core::Object*>(built->FindById(id)))->GetText()); };
        EXPECT_EQ(text("a"), "Hello");
        EXPECT_EQ(text("b"), "@greet");
        EXPECT_EQ(text("c"), "5 items now");
    }

    TEST_F(BindingFixture, ScriptBindFollowsTheCallableAndRefusesNull)
    {
        core::Ref<SpyDelegate> source = MakeSpy(Text("from script"));
        // A null callable is turned down with false, and the property keeps whatever source it
        // had.
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(label.Get()), "bind", {Text("text"), NullDelegate()}).Value().Get<bool>(), false);
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(label.Get()), "bind", {Text("text"), Held(source)}).Value().Get<bool>(), true);
        EXPECT_EQ(Str(label->GetText()), "from script");
        // A failing source leaves the property as it was.
        source->fails = true;
        // The binding is accepted although its source fails at once: bind reports whether the
        // property could be bound, not whether a value arrived.
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(label.Get()), "bind", {Text("text"), Held(source)}).Value().Get<bool>(), true);
        EXPECT_EQ(Str(label->GetText()), "from script");
        // bindData reads and writes the Gui's store.
        core::Ref<gui::TextField> field = guitest::Make<gui::TextField>();
        panel->AddChild(field.Get());
        harness.gui->GetStore().Set("name", Text("Ann"));
        // bindData works in both directions. It copies "Ann" into the field straight away, and an
        // edit of the field goes back to the store with the next update.
        EXPECT_EQ(CallOn(static_cast<gui::Node*>(field.Get()), "bindData", {Text("text"), View("name")}).Value().Get<bool>(), true);
        EXPECT_EQ(Str(field->GetText()), "Ann");
        field->SetText("Bo");
        Flush();
        EXPECT_EQ(Str(gui::VariantToText(harness.gui->GetStore().Get("name"))), "Bo");
    }

    // ---- the gui facade ----

    class FacadeFixture : public ScriptInvokeTest
    {
    protected:
        void SetUp() override
        {
            ScriptInvokeTest::SetUp();
            // The static gui methods find the running GUI through this service, so it must know
            // the root before a test makes the context current.
            service.SetRoot(harness.root.Get());
            // Built here but not made current. Each test decides with ScopedCurrentContext whether
            // its calls run inside a GUI, which is how the neutral results can be tested with the
            // same fixture.
            context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
            gui::GuiService* entry = &service;
            // The resolver holds a bare pointer to service. context is declared after service and
            // is therefore released first, so the fixture's context does not outlast what it
            // points to. Requests for any other service id get null.
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
        }
        // Calls a static method of the gui facade by its script name, through the same records a
        // script would use.
        core::Result<Variant> Gui(const char* name, std::vector<Variant> args = {})
        {
            return CallStatic(core::TypeInfoOf<gui::Gui>(), name, std::move(args));
        }

        gui::GuiService service;
        core::Ref<core::ServiceContext> context;
    };

    TEST_F(FacadeFixture, OutsideAGuiEveryMethodGivesItsNeutralResult)
    {
        struct Case
        {
            const char* name;
            std::vector<Variant> args;
            // Compared as text so that one table can hold methods with numbers, bools, strings and
            // objects as results.
            const char* expected; // the result as text; "" for an empty value
        };
        // No context is current, so each call has to succeed with a harmless default: 0, false, an
        // empty text, or the key itself for translations. keyText needs no GUI at all and still
        // puts the modifiers in order, turning "shift-ctrl-s" into "Ctrl+Shift+S".
        const std::vector<Case> cases = {
            {"root", {}, ""},
            {"getNumber", {Text("hp")}, "0"},
            {"getText", {Text("hp")}, ""},
            {"tr", {Text("greet")}, "greet"},
            {"trCount", {Text("greet"), Variant(i32(2))}, "greet"},
            {"language", {}, ""},
            {"getBool", {Text("hp")}, "false"},
            {"set", {Text("hp"), Variant(i32(1))}, ""},
            {"inputKind", {}, "pointer"},
            {"tween", {Text("hp"), Variant(1.0), Variant(1.0f), Text("linear")}, ""},
            {"isCommandChecked", {Text("save")}, "false"},
            {"runCommand", {Text("save")}, "false"},
            {"bindKey", {Text("ctrl-k"), Text("save"), Text("")}, "false"},
            {"keyText", {Text("shift-ctrl-s")}, "Ctrl+Shift+S"},
        };
        for (const Case& c : cases)
        {
            core::Result<Variant> result = Gui(c.name, c.args);
            ASSERT_TRUE(result) << c.name;
            const Variant& value = result.Value();
            // A typed null object, as root may give here, is mapped to the empty text first;
            // everything else goes through the normal conversion.
            const std::string text = value.HoldsObject() && value.HeldObject() == nullptr ? "" : Str(gui::VariantToText(value));
            EXPECT_EQ(text, c.expected) << c.name;
        }
        // A GUI does exist in the fixture, so this checks that the set call above did not reach it
        // without a current context.
        EXPECT_TRUE(harness.gui->GetStore().Get("hp").IsEmpty());
        EXPECT_EQ(harness.gui->GetCommandMap().Find("save"), nullptr);
    }

    TEST_F(FacadeFixture, ValuesCommandsKeysAndCapture)
    {
        // Makes the fixture's context current until the end of the test body. Without it the calls
        // below would give the neutral results of the test before.
        core::ScopedCurrentContext current(context.Get());
        EXPECT_EQ(gui::NodeFromVariant(Gui("root").Value()), harness.root.Get());
        EXPECT_EQ(Gui("root").Value().Type(), core::TypeInfoOf<gui::Node>());

        ASSERT_TRUE(Gui("set", {View("hp"), Variant(i32(42))}));
        // One stored int can be read three ways: the number 42.0, the text "42" and true. A text
        // that is no number, like "Ann" below, reads as 0.
        EXPECT_EQ(Gui("getNumber", {Text("hp")}).Value().Get<f64>(), 42.0);
        EXPECT_EQ(Str(Gui("getText", {Text("hp")}).Value().Get<WideString>()), "42");
        EXPECT_EQ(Gui("getBool", {Text("hp")}).Value().Get<bool>(), true);
        Gui("set", {Text("name"), Text("Ann")});
        EXPECT_EQ(Gui("getNumber", {Text("name")}).Value().Get<f64>(), 0.0);

        // The same value again, and 3.0 after 3, notify once.
        int notified = 0;
        harness.gui->GetStore().Get("n");
        // The observer's first run records which entries it reads, and a later change of one runs
        // it again. Its queue function gives null, and the counts below are read without a frame
        // in between, so the reruns happen within the write itself.
        gui::Observer watcher(core::Function<void()>([&] {
                                  harness.gui->GetStore().Get("n");
                                  ++notified;
                              }),
                              core::Function<gui::ObserverQueue*()>([] { return static_cast<gui::ObserverQueue*>(nullptr); }));
        watcher.Run();
        // Discards the first run made by Run, so that only reruns caused by writes are counted.
        notified = 0;
        Gui("set", {Text("n"), Variant(i32(3))});
        Gui("set", {Text("n"), Variant(i32(3))});
        Gui("set", {Text("n"), Variant(3.0)});
        // The first write changes an empty entry to 3 and notifies. The second is equal, and 3.0
        // counts as equal to the int 3, so neither notifies again.
        EXPECT_EQ(notified, 1);

        Gui("defineCommand", {Text("save"), Text("")});
        // An empty label falls back to the command's name. Defining the same command again updates
        // its label and does not make a second command.
        EXPECT_EQ(Str(harness.gui->GetCommandMap().Find("save")->GetLabel()), "save");
        Gui("defineCommand", {Text("save"), Text("Save file")});
        EXPECT_EQ(Str(harness.gui->GetCommandMap().Find("save")->GetLabel()), "Save file");
        EXPECT_EQ(Gui("isCommandChecked", {Text("never")}).Value().Get<bool>(), false);
        // Asking about an unknown command answers false and creates nothing, whereas
        // setCommandChecked makes the command when it is missing.
        EXPECT_EQ(harness.gui->GetCommandMap().Find("never"), nullptr);
        Gui("setCommandChecked", {Text("grid"), Variant(true)});
        EXPECT_EQ(Gui("isCommandChecked", {Text("grid")}).Value().Get<bool>(), true);

        EXPECT_EQ(Gui("bindKey", {Text("ctrl-k ctrl-c"), Text("save"), Text("")}).Value().Get<bool>(), true);
        EXPECT_EQ(Gui("bindKey", {Text("ctrl-K"), Text("save"), Text("")}).Value().Get<bool>(), false);
        // A text that cannot be read as a key chord gives an empty string and not an error.
        EXPECT_EQ(Str(Gui("keyText", {Text("no chord")}).Value().Get<WideString>()), "");

        harness.Context()->SetInputKind(2);
        EXPECT_EQ(Str(Gui("inputKind").Value().Get<WideString>()), "pad");
        harness.Context()->SetInputKind(1);
        EXPECT_EQ(Str(Gui("inputKind").Value().Get<WideString>()), "keyboard");

        // A second capture sends "" to the first; Escape cancels.
        core::Ref<SpyDelegate> first = MakeSpy();
        core::Ref<SpyDelegate> second = MakeSpy();
        ASSERT_TRUE(Gui("captureKey", {Held(first)}));
        ASSERT_TRUE(Gui("captureKey", {Held(second)}));
        // Only one capture can wait at a time. The first callable learned that it was replaced in
        // the very call that started the second, before any key was pressed.
        ASSERT_EQ(first->calls, 1);
        EXPECT_EQ(Str(first->last[0].Get<WideString>()), "");
        // Letter codes are indexed from a, so 'k' - 'a' is 10. The chord is reported in the
        // lower-case form that bindKey accepts.
        harness.Key(gui::GuiKey::kLetters['k' - 'a'], gui::GuiKeyModifier::kCtrl);
        ASSERT_EQ(second->calls, 1);
        EXPECT_EQ(Str(second->last[0].Get<WideString>()), "ctrl-k");
        core::Ref<SpyDelegate> third = MakeSpy();
        Gui("captureKey", {Held(third)});
        harness.Key(2); // Escape
        ASSERT_EQ(third->calls, 1);
        EXPECT_EQ(Str(third->last[0].Get<WideString>()), "");
        // Cancelling ends the capture as well as telling the callable, so the next key goes its
        // normal way.
        EXPECT_FALSE(harness.Context()->IsCapturingKey());
    }

    // A script's reads are tracked: a binding that read a key never set (which leaves an empty
    // entry) follows its first set, and one that asked whether a command is checked follows the
    // command's later definition. Each row counts the observer's runs after the write.
    TEST_F(FacadeFixture, ReadsOfUnknownKeysAndCommandsFollowTheirFirstWrite)
    {
        core::ScopedCurrentContext current(context.Get());
        struct Case
        {
            const char* read;
            const char* name;
            const char* write;
            Variant value;
        };
        // Each row pairs a read with the write that must wake it, for the three typed reads of a
        // store entry and for a command's checked state.
        const Case cases[] = {
            {"getNumber", "hp", "set", Variant(i32(42))},
            {"getText", "who", "set", Text("Ann")},
            {"getBool", "on", "set", Variant(true)},
            {"isCommandChecked", "grid", "setCommandChecked", Variant(true)},
        };
        for (const Case& c : cases)
        {
            int runs = 0;
            gui::Observer watcher(core::Function<void()>([&] {
                                      static_cast<void>(Gui(c.read, {Text(c.name)}));
                                      ++runs;
                                  }),
                                  core::Function<gui::ObserverQueue*()>([] { return static_cast<gui::ObserverQueue*>(nullptr); }));
            watcher.Run();
            // Only store reads are checked for an entry. Asking about an unknown command makes
            // none, so the last row has to be woken in another way.
            if (std::string(c.write) == "set")
            {
                EXPECT_TRUE(harness.gui->GetStore().Contains(c.name)) << c.read << ": the read leaves an empty entry";
            }
            runs = 0;
            ASSERT_TRUE(Gui(c.write, {Text(c.name), c.value})) << c.write;
            // At least one run is required and not exactly one, so the observer is allowed to run
            // more than once for a single write.
            EXPECT_GE(runs, 1) << c.read << " then " << c.write;
        }
    }

    // What scripts make lives outside their memory budget, so it is capped per GUI: the rows of
    // all script-made models together, and the actions running once a script starts a tween. Past
    // a cap the call fails and adds nothing; rows given back make room again.
    // The command setters reach the running GUI's command (made on first mention) and notify
    // only a change; runCommand answers whether the command was handled there.
    TEST_F(FacadeFixture, CommandSettersNotifyOnlyAChangeAndRunCommandReportsHandling)
    {
        // These calls come before the context is made current on purpose. They must succeed as
        // calls and yet leave the harness's command map untouched.
        for (const char* setter : {"setCommandEnabled", "setCommandChecked"})
            ASSERT_TRUE(Gui(setter, {Text("outside"), Variant(true)})) << setter;
        ASSERT_TRUE(Gui("setCommandDisabledReason", {Text("outside"), Text("busy")}));
        EXPECT_EQ(harness.gui->GetCommandMap().Find("outside"), nullptr) << "no running GUI: nothing is made";

        core::ScopedCurrentContext current(context.Get());
        struct Case
        {
            const char* name;
            const char* setter;
            Variant value;
            int notifications; // after the same call twice
            std::function<std::string(gui::Command&)> read;
        };
        const auto enabled = [](gui::Command& c) { return std::string(c.IsEnabled() ? "on" : "off"); };
        const auto checked = [](gui::Command& c) { return std::string(c.IsChecked() ? "on" : "off"); };
        const auto reason = [](gui::Command& c) { return guitest::Str(core::WideString(c.GetDisabledReason())); };
        // Each setter is tried with a value that differs from a new command's state and with one
        // that equals it. New commands are enabled, unchecked and without a reason, so rows b, d
        // and f notify nobody. Every row has its own command name, so no state carries over.
        const Case cases[] = {
            {"a", "setCommandEnabled", Variant(false), 1, enabled},
            {"b", "setCommandEnabled", Variant(true), 0, enabled},
            {"c", "setCommandChecked", Variant(true), 1, checked},
            {"d", "setCommandChecked", Variant(false), 0, checked},
            {"e", "setCommandDisabledReason", Text("busy"), 1, reason},
            {"f", "setCommandDisabledReason", Text(""), 0, reason},
        };
        // Matched to cases by position, so a row added there needs its text added here at the same
        // place.
        const char* const expected[] = {"off", "on", "on", "off", "busy", ""};
        for (usize i = 0; i < std::size(cases); ++i)
        {
            const Case& c = cases[i];
            // The command is defined first, so that the observer below has an object to read and
            // the setter changes that one instead of making it.
            ASSERT_TRUE(Gui("defineCommand", {Text(c.name), Text("")}));
            gui::Command* command = harness.gui->GetCommandMap().Find(c.name);
            ASSERT_NE(command, nullptr) << c.setter;
            int notified = 0;
            gui::Observer watcher(core::Function<void()>([&] {
                                      // Reading the one property under test subscribes the
                                      // observer to it alone, so the count is not raised by other
                                      // changes to the command.
                                      c.read(*command);
                                      ++notified;
                                  }),
                                  core::Function<gui::ObserverQueue*()>([] { return static_cast<gui::ObserverQueue*>(nullptr); }));
            watcher.Run();
            notified = 0;
            ASSERT_TRUE(Gui(c.setter, {Text(c.name), c.value}));
            // The repeated call is the point of the test: the value is already there, so it must
            // not notify again.
            ASSERT_TRUE(Gui(c.setter, {Text(c.name), c.value}));
            EXPECT_EQ(notified, c.notifications) << c.setter << " " << c.name;
            EXPECT_EQ(c.read(*command), expected[i]) << c.setter << " " << c.name;
        }
        ASSERT_TRUE(Gui("setCommandChecked", {Text("fresh"), Variant(true)}));
        ASSERT_NE(harness.gui->GetCommandMap().Find("fresh"), nullptr);
        // A command made by a setter gets its own name as label, the same as one defined with an
        // empty label.
        EXPECT_STREQ(Str(harness.gui->GetCommandMap().Find("fresh")->GetLabel()).c_str(), "fresh");
        EXPECT_EQ(Gui("isCommandChecked", {Text("fresh")}).Value().Get<bool>(), true);

        EXPECT_EQ(Gui("runCommand", {Text("save")}).Value().Get<bool>(), false) << "nobody handles it";
        button->SetFocusable(true);
        // Until now nothing handled the command. With the button focused, the search for a handler
        // starts there and finds the one added next.
        button->Focus();
        core::Ref<SpyDelegate> handler = MakeSpy(Variant(true));
        ASSERT_GT(CallOn(static_cast<gui::Node*>(button.Get()), "onCommand", {Text("save"), Held(handler)}).Value().Get<i32>(), 0);
        EXPECT_EQ(Gui("runCommand", {Text("save")}).Value().Get<bool>(), true);
        EXPECT_EQ(handler->calls, 1);
    }

    // The model part fills the row cap exactly with two models and checks refusal, return of rows
    // and clearing. The tween part then does the same for the actions scripts start.
    TEST_F(FacadeFixture, ScriptMadeRowsAndTweensAreCappedPerGui)
    {
        core::ScopedCurrentContext current(context.Get());
        const core::TypeInfo* list = core::TypeInfoOf<gui::ListModel>();
        // Makes models through the script constructor while the context is current, so that their
        // rows are counted by this GUI. The result box dies inside the function, which leaves the
        // returned reference as the sole owner.
        auto make = [&] {
            core::Result<Variant> made = list->constructors[0].Invoke(core::Span<Variant>());
            return made ? gui::Unbox<core::Ref<gui::ListModel>>(made.Value()) : core::Ref<gui::ListModel>();
        };
        core::Ref<gui::ListModel> a = make();
        core::Ref<gui::ListModel> b = make();
        ASSERT_TRUE(a && b);
        gui::ScriptRowLedger* ledger = harness.gui->GetScriptRowLedger();
        const u64 cap = gui::Gui::kMaxScriptModelRows;
        // The first model takes all but 40000 rows, the second takes 39999, and the insert after
        // them takes the last place. The numbers are unsigned, so the cap has to stay above 40000
        // for this to work.
        for (u64 i = 0; i < cap - 40000; ++i)
            ASSERT_EQ(a->ScriptAdd("row"), ErrorCode::Ok);
        for (u64 i = 0; i < 39999; ++i)
            ASSERT_EQ(b->ScriptAdd("row"), ErrorCode::Ok);
        // An insert is charged like an add, so this is the row that reaches the cap.
        EXPECT_TRUE(CallOn(b.Get(), "insert", {Variant(i32(0)), Text("last")}));
        EXPECT_EQ(ledger->rows, cap);
        // Both models are full although neither holds the whole cap by itself: the limit is on the
        // sum. insert must refuse just as add does.
        for (gui::ListModel* model : {a.Get(), b.Get()})
        {
            const i32 before = model->ScriptCount();
            core::Result<Variant> add = CallOn(model, "add", {Text("over")});
            ASSERT_FALSE(add);
            EXPECT_EQ(add.Error(), ErrorCode::OutOfMemory);
            core::Result<Variant> insert = CallOn(model, "insert", {Variant(i32(0)), Text("over")});
            ASSERT_FALSE(insert);
            EXPECT_EQ(insert.Error(), ErrorCode::OutOfMemory);
            EXPECT_EQ(model->ScriptCount(), before) << "nothing added";
        }
        EXPECT_EQ(ledger->rows, cap);
        // The row given back by one model is taken up by the other, which brings the total to the
        // cap again.
        EXPECT_TRUE(CallOn(b.Get(), "remove", {Variant(i32(0))}));
        EXPECT_TRUE(CallOn(a.Get(), "add", {Text("fits again")}));
        b.Reset();
        // The first model held cap - 40000 rows and gained one. The other's remaining 39999 leave
        // the count when its last reference goes.
        EXPECT_EQ(ledger->rows, cap - 40000 + 1) << "a model gone gives its rows back";
        EXPECT_TRUE(CallOn(a.Get(), "clear"));
        EXPECT_EQ(ledger->rows, 0u);

        // Tweens: superseded ones stay on the runner until the next frame, so a loop retargeting
        // ten keys reaches the cap within the frame.
        gui::ActionRunner* runner = harness.gui->GetActionRunner();
        usize started = 0;
        ErrorCode refusal = ErrorCode::Ok;
        // Runs a little past the cap and ends at the first refusal. The ten keys repeat, so nearly
        // all of these tweens replace an earlier one that is still being counted.
        for (usize i = 0; i < gui::Gui::kMaxScriptTweens + 10; ++i)
        {
            core::Result<Variant> tween =
                Gui("tween", {Text(("k" + std::to_string(i % 10)).c_str()), Variant(100.0), Variant(1.0f), Text("linear")});
            if (!tween)
            {
                refusal = tween.Error();
                break;
            }
            ++started;
        }
        EXPECT_EQ(refusal, ErrorCode::OutOfMemory);
        EXPECT_LE(runner->GetCount(), gui::Gui::kMaxScriptTweens);
        // The lower bound makes sure that the refusal comes near the cap and not much too early.
        EXPECT_GE(started, gui::Gui::kMaxScriptTweens - 16);
        // Tweens on nodes draw on the same allowance as tweens of store values, so this one is
        // refused although the node has none running.
        core::Result<Variant> nodeTween = CallOn(static_cast<gui::Node*>(button.Get()), "tween",
                                                 {Text("opacity"), Text("0.5"), Variant(1.0f), Text("linear")});
        ASSERT_FALSE(nodeTween);
        EXPECT_EQ(nodeTween.Error(), ErrorCode::OutOfMemory);
        // One frame lets the runner drop the replaced tweens. About one per key is left, which
        // makes room for the call at the end.
        harness.Step(0.016);
        EXPECT_LE(runner->GetCount(), 16u) << "the superseded tweens are gone";
        EXPECT_TRUE(Gui("tween", {Text("k0"), Variant(100.0), Variant(1.0f), Text("linear")}));
    }

    // The engine's own actions fill the runner past the cap: scripts still get their whole share,
    // and the room their ended actions held comes back.
    TEST_F(FacadeFixture, EngineActionsLeaveTheScriptsTheirWholeRunnerShare)
    {
        core::ScopedCurrentContext current(context.Get());
        gui::ActionRunner* runner = harness.gui->GetActionRunner();
        const usize cap = gui::Gui::kMaxScriptTweens;
        // An action whose function answers true goes on running, so these stay on the runner to
        // the end. They are started directly and not through a script call, and must not count
        // against the scripts.
        for (usize i = 0; i < cap + 5; ++i)
            runner->Run(core::Ref<gui::Action>(core::MakeRef<gui::TickAction>(
                core::DefaultAllocator(), core::Function<bool(i64)>([](i64) { return true; }))));
        auto storeTween = [&](usize i) {
            return Gui("tween", {Text(("s" + std::to_string(i)).c_str()), Variant(1.0), Variant(1.0f), Text("linear")});
        };
        // Starts cap - 1 tweens, one short of the share. Each has its own key, so none replaces
        // another and all of them count.
        for (usize i = 0; i + 1 < cap; ++i)
            ASSERT_TRUE(storeTween(i)) << i;
        // A spring is charged after it starts: it takes the last place.
        ASSERT_TRUE(CallOn(static_cast<gui::Node*>(button.Get()), "springTo",
                           {Text("opacity"), Text("0.5"), Variant(170.0f), Variant(26.0f), Variant(1.0f)}));
        EXPECT_EQ(runner->GetScriptCount(), cap);
        // cap + 5 engine actions and cap script ones. The runner as a whole may go past the cap,
        // since only the script share is limited.
        EXPECT_EQ(runner->GetCount(), 2 * cap + 5);
        struct Starter
        {
            const char* what;
            std::function<ErrorCode()> start; // Ok, or the refusal
        };
        // Reduces a call to its error code, so that starters with different results can be
        // compared in one table.
        const auto code = [](const core::Result<Variant>& result) { return result ? ErrorCode::Ok : result.Error(); };
        // Each of these is run twice: first with the share used up, when all are refused, and
        // again at the end, when all must start.
        const Starter starters[] = {
            {"gui tween", [&] { return code(storeTween(cap)); }},
            {"node tween",
             [&] {
                 return code(CallOn(static_cast<gui::Node*>(label.Get()), "tween",
                                    {Text("opacity"), Text("0.5"), Variant(1.0f), Text("linear")}));
             }},
            {"node springTo",
             [&] {
                 return code(CallOn(static_cast<gui::Node*>(label.Get()), "springTo",
                                    {Text("opacity"), Text("0.5"), Variant(170.0f), Variant(26.0f), Variant(1.0f)}));
             }},
        };
        for (const Starter& starter : starters)
        {
            EXPECT_EQ(starter.start(), ErrorCode::OutOfMemory) << starter.what;
        }
        EXPECT_EQ(runner->GetScriptCount(), cap) << "a refused start adds nothing";
        // Stopping the spring gives its place back once the runner drops it.
        EXPECT_TRUE(CallOn(static_cast<gui::Node*>(button.Get()), "stopAnimation", {Text("opacity")}));
        // Stopping marks the spring as finished, but its place is given back only when the runner
        // drops it, which takes a frame.
        harness.Step(0.016);
        EXPECT_EQ(runner->GetScriptCount(), cap - 1);
        EXPECT_EQ(starters[2].start(), ErrorCode::Ok) << "the spring's place is free again";
        // The store tweens end and the spring settles: all their room comes back, the engine's
        // actions run on.
        harness.Step(2.0);
        EXPECT_EQ(runner->GetScriptCount(), 0u);
        EXPECT_EQ(runner->GetCount(), cap + 5);
        for (const Starter& starter : starters)
            EXPECT_EQ(starter.start(), ErrorCode::Ok) << starter.what;
    }

    // A store the engine or a document filled past the cap still takes the scripts' whole share of
    // new keys, by every call that makes one.
    TEST_F(FacadeFixture, EngineStoreKeysLeaveTheScriptsTheirWholeKeyShare)
    {
        core::ScopedCurrentContext current(context.Get());
        gui::ValueStore& store = harness.gui->GetStore();
        const usize cap = gui::Gui::kMaxStoreKeysForScripts;
        // Written straight to the store and not through the facade, so these keys are not charged
        // to scripts although they already exceed the cap.
        for (usize i = 0; i < cap + 3; ++i)
            static_cast<void>(store.Set(core::StringView(("e" + std::to_string(i)).c_str()), Variant(1.0)));
        // Stops after cap - 4 keys, which leaves exactly one place for each of the four calls in
        // the table below. Adding a call there means leaving one more place here.
        for (usize i = 0; i + 4 < cap; ++i)
            ASSERT_TRUE(Gui("set", {Text(("s" + std::to_string(i)).c_str()), Variant(2.0)})) << i;
        struct Adder
        {
            const char* what;
            std::function<bool(const std::string&)> add; // false when the call was refused
        };
        // Reading is listed beside writing because a read of an unknown key makes an empty entry,
        // and so does binding to one. Each of them must be charged like set.
        const Adder adders[] = {
            {"set", [&](const std::string& key) { return static_cast<bool>(Gui("set", {Text(key.c_str()), Variant(2.0)})); }},
            {"getNumber", [&](const std::string& key) { return static_cast<bool>(Gui("getNumber", {Text(key.c_str())})); }},
            {"getText", [&](const std::string& key) { return static_cast<bool>(Gui("getText", {Text(key.c_str())})); }},
            {"bindData",
             [&](const std::string& key) {
                 return static_cast<bool>(CallOn(static_cast<gui::Node*>(label.Get()), "bindData", {Text("text"), Text(key.c_str())}));
             }},
        };
        for (const Adder& adder : adders)
        {
            const std::string key = std::string("in-") + adder.what;
            EXPECT_TRUE(adder.add(key)) << adder.what;
            EXPECT_TRUE(store.Contains(core::StringView(key.c_str()))) << adder.what;
        }
        // The four calls have used the last four places, so the share is now exactly full and the
        // next round has to fail.
        EXPECT_EQ(store.GetScriptKeyCount(), cap);
        for (const Adder& adder : adders)
        {
            const std::string key = std::string("over-") + adder.what;
            // The result is left out of account on purpose: what matters for all four is that no
            // entry appears. That set also reports a refusal is checked after the loop.
            adder.add(key);
            EXPECT_FALSE(store.Contains(core::StringView(key.c_str()))) << adder.what << ": no key past the cap";
        }
        EXPECT_FALSE(Gui("set", {Text("over"), Variant(2.0)}));
        EXPECT_EQ(store.GetScriptKeyCount(), cap);
        // The limit is on new keys only. A script may still overwrite an existing entry, whether
        // the engine or a script made it, and the count does not move.
        EXPECT_TRUE(Gui("set", {Text("e0"), Variant(3.0)})) << "an engine key is still written";
        EXPECT_TRUE(Gui("set", {Text("s0"), Variant(3.0)})) << "a script key is still written";
        EXPECT_EQ(store.GetScriptKeyCount(), cap);
    }

    TEST_F(FacadeFixture, TranslationsThroughTheGuisLocalization)
    {
        core::ScopedCurrentContext current(context.Get());
        // The GUI has no localization yet, so the key comes back even though a GUI is running.
        EXPECT_EQ(Str(Gui("tr", {Text("greet")}).Value().Get<WideString>()), "greet");
        i18n::StringTable table;
        ASSERT_TRUE(table.SetText("greet", "en", "Hello"));
        // Only the Other form is given and no rule is set, so the count 4 uses it: "{0} items"
        // becomes "4 items".
        ASSERT_TRUE(table.SetForm("items", "en", i18n::PluralForm::Other, "{0} items"));
        i18n::Localization localization;
        localization.AddTable(&table);
        localization.SetLanguage("en");
        harness.gui->SetLocalization(&localization);
        EXPECT_EQ(Str(Gui("tr", {Text("greet")}).Value().Get<WideString>()), "Hello");
        EXPECT_EQ(Str(Gui("trCount", {Text("items"), Variant(i32(4))}).Value().Get<WideString>()), "4 items");
        EXPECT_EQ(Str(Gui("language").Value().Get<WideString>()), "en");
        // table and localization are locals that end with this body, while the harness lives on
        // until the fixture is destroyed. The GUI has to let go of them first.
        harness.gui->SetLocalization(nullptr);
    }
} // namespace
