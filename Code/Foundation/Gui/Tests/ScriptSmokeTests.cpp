// The GUI's script surface through both language backends: the gui facade, typed casts, event
// handlers, bindings and key capture, and the declarations each backend writes.

#include "GuiHarness.h"

#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiService.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Toasts.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Tweens.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "Script/RegisterTypes.h"
#include "Script/ScriptBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using guitest::GuiHarness;
    using guitest::Str;

    // Runs GUI scripts through the AngelScript and Luau backends and checks, from the C++ side,
    // what they did to the widgets. Tests build a widget tree in a GuiHarness, hand its root to a
    // GuiService, register the reachable types on a backend, create a context whose resolver
    // answers with that service, and load a source string. Script functions are then called by
    // name with Variants, and results are read from the return value, the widgets, or the GUI's
    // ledger of script-held models, actions and text bytes. Diagnostics gather in a Collect sink,
    // so tests can demand silence, a warning or a particular refusal text. The fixture runs shared
    // tests once per language; the standalone tests build their own setup because they need extra
    // types, other sources or a fresh ledger.
    class Collect final : public script::ScriptDiagnosticSink
    {
    public:
        // Keeps a copy of the message text, for warnings and errors alike. A non-empty list
        // therefore does not mean that a load failed: the number tests expect a successful load
        // with a message in the sink.
        void Report(const script::ScriptDiagnostic& diagnostic) override { messages.push_back(Str(diagnostic.message)); }
        std::vector<std::string> messages;
    };

    // The types a GUI script reaches in these tests.
    std::vector<const core::TypeInfo*> SurfaceTypes()
    {
        // This runs on each call, several times in one test program, so the registration has to
        // bear being repeated.
        gui::RegisterGuiTypes();
        // A script can use a type by name once that type has been added to its backend. Tests that
        // need TabBar, TextArea, ToastRequest, Panel or the concrete tween groups add them on top
        // of this list.
        return {core::TypeInfoOf<gui::Gui>(),        core::TypeInfoOf<gui::Node>(),     core::TypeInfoOf<gui::UINode>(),
                core::TypeInfoOf<gui::UIWidget>(),   core::TypeInfoOf<gui::ButtonBase>(), core::TypeInfoOf<gui::Button>(),
                core::TypeInfoOf<gui::Label>(),      core::TypeInfoOf<gui::GuiEventRecord>(), core::TypeInfoOf<gui::Tween>(),
                core::TypeInfoOf<gui::TweenGroup>(), core::TypeInfoOf<gui::ListModel>(), core::TypeInfoOf<gui::ItemView>(),
                core::TypeInfoOf<gui::ListView>(),   core::TypeInfoOf<gui::TreeView>()};
    }

    // A Luau context over the service's GUI with the surface types and the extra one, reporting to sink.
    core::Ref<script::ScriptContext> LuauOver(gui::GuiService& service, const core::TypeInfo* extra, Collect& sink)
    {
        // The local backend reference is dropped on return, so callers hold the context alone.
        core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
        for (const core::TypeInfo* type : SurfaceTypes())
            backend->AddType(type);
        // The extra type may already be among the surface types: the warning test passes Label,
        // which is then added twice.
        backend->AddType(extra);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        // The context gets the address of the sink, and the resolver below captures the address of
        // the service. Callers declare both before the context, so that both outlive it.
        context->SetDiagnosticSink(&sink);
        gui::GuiService* entry = &service;
        context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
            // Any id other than GuiService's is answered with null. Through this one service the
            // script's gui.root() reaches the root the test gave to SetRoot.
            return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
        }));
        return context;
    }

    // One parameter of the fixture. A further language needs a source that defines the functions
    // the shared tests call by name, with the same results, or Call reports a failure there.
    struct Language
    {
        // Becomes the last part of the gtest name, so it has to be unique among the parameters and
        // made of plain letters and digits.
        const char* name;
        // A factory rather than a backend, so that each test starts with a new one and no types or
        // script state carry over.
        core::Ref<script::ScriptBackend> (*create)(core::Allocator*);
        const char* source;
        const char* facadeName; // how the declarations name the facade
    };

    // Handlers here are global functions passed as handles such as @onClick, and they leave their
    // results in globals that clicks(), captured() and pressed() return. The global handle made
    // keeps the script's ListModel referenced after fillList() returns. pressedRow starts at -2,
    // so a handler that did not run cannot be mistaken for a row.
    const char kAngelSource[] = R"(
int hits = 0;
string keys = "none";
bool onClick(GuiEvent e) { hits++; return true; }
string caption() { return "bound"; }
void onKey(const string &in text) { keys = text; }
double storeAndRead() { gui::set("hp", 42); return gui::getNumber("hp"); }
string readText() { return gui::getText("hp"); }
bool castButton() { Node@ found = gui::root().find("ok"); return Button::of(found) !is null && Label::of(found) is null; }
int listen() { return gui::root().find("ok").on("click", @onClick); }
bool bindLabel() { return gui::root().find("caption").bind("text", @caption); }
void capture() { gui::captureKey(@onKey); }
int clicks() { return hits; }
string captured() { return keys; }
ListModel@ made;
int pressedRow = -2;
bool onRow(GuiEvent e) { pressedRow = e.index; return false; }
int fillList() { @made = ListModel(); made.add("one"); made.add("two"); made.add("three"); ListView::of(gui::root().find("list")).setModel(made); return made.count(); }
bool edit(int row) { return ListView::of(gui::root().find("edit")).beginEdit(row, 0); }
void openTree() { TreeView::of(gui::root().find("tree")).expandItem(0); }
int listenRows() { return gui::root().find("edit").on("click", @onRow); }
int pressed() { return pressedRow; }
)";

    // Defines the same function names as the AngelScript source, with closures over locals in
    // place of global handlers. The last three functions serve the Luau number test alone. TabBar
    // is not registered in the fixture, which does no harm there because the name is needed only
    // when removeTabWith is called.
    const char kLuauSource[] = R"(
local hits = 0
local keys = "none"
function storeAndRead() gui.set("hp", 42) return gui.getNumber("hp") end
function readText() return gui.getText("hp") end
function castButton() local found = gui.root():find("ok") return Button.of(found) ~= nil and Label.of(found) == nil end
function listen() return gui.root():find("ok"):on("click", function(e) hits = hits + 1 return true end) end
function bindLabel() return gui.root():find("caption"):bind("text", function() return "bound" end) end
function capture() gui.captureKey(function(text) keys = text end) end
function clicks() return hits end
function captured() return keys end
local made = nil
local pressedRow = -2
function fillList() made = ListModel.new() made:add("one") made:add("two") made:add("three") ListView.of(gui.root():find("list")):setModel(made) return made:count() end
function edit(row) return ListView.of(gui.root():find("edit")):beginEdit(row, 0) end
function openTree() TreeView.of(gui.root():find("tree")):expandItem(0) end
function listenRows() return gui.root():find("edit"):on("click", function(e) pressedRow = e.index return false end) end
function pressed() return pressedRow end
function childIdAt(x) local c = gui.root():childAt(x) if c == nil then return "nil" end return UIWidget.of(c).id end
function expandWith(x) TreeView.of(gui.root():find("tree")):expandItem(x) end
function removeTabWith(x) TabBar.of(gui.root():find("tabs")):removeTab(x) end
)";

    // Text rows a cell editor may change.
    class EditableRows final : public gui::ListItemModel
    {
    public:
        // Set in the constructor, so the model already allows edits when SetUp attaches it to the
        // view.
        EditableRows() { SetEditable(true); }
    };

    // Holds one widget tree and one loaded script per test. Scripts find the widgets by the ids
    // given in SetUp ("ok", "caption", "list", "edit", "tree"), so renaming an id means changing
    // both sources as well.
    class GuiScriptSmoke : public ::testing::TestWithParam<Language>
    {
    protected:
        // Builds and lays out the widgets first, then points the service at the root, and loads
        // the script last, when everything its functions look up is in place. The ASSERTs end
        // SetUp early on failure; gtest then skips the test body but still runs TearDown, which is
        // why the views TearDown uses are made before the first ASSERT.
        void SetUp() override
        {
            button = guitest::Make<gui::Button>();
            button->SetId("ok");
            caption = guitest::Make<gui::Label>();
            caption->SetId("caption");
            harness.root->AddChild(button.Get());
            harness.root->AddChild(caption.Get());
            // The collection views: a list the script fills, an editable list, a tree.
            list = guitest::Make<gui::ListView>();
            list->SetId("list");
            editable = guitest::Make<gui::ListView>();
            editable->SetId("edit");
            rows = guitest::Make<EditableRows>();
            for (const char* text : {"apple", "banana", "cherry"})
                rows->Append(text);
            // Attached from C++, so a test can later read a committed edit straight from rows. The
            // view with the id "list" gets no model here, because fillList() supplies one.
            editable->AttachModel(rows.Get());
            tree = guitest::Make<gui::TreeView>();
            tree->SetId("tree");
            treeModel = guitest::Make<gui::TreeModel>();
            // The inner call adds A at the top level (parent -1) and returns the index that
            // becomes the parent of A1. With B added next, the closed tree shows two rows, A and
            // B, and opening A makes it three.
            treeModel->AddNode(treeModel->AddNode(-1, "A"), "A1");
            treeModel->AddNode(-1, "B");
            tree->AttachModel(treeModel.Get());
            // The casts give the braced list a single element type. Without them the loop could
            // not deduce one from a mix of ListView and TreeView pointers.
            for (gui::ItemView* view : {static_cast<gui::ItemView*>(list.Get()), static_cast<gui::ItemView*>(editable.Get()),
                                        static_cast<gui::ItemView*>(tree.Get())})
                harness.root->AddChild(view);
            // Three columns of 60 by 60 at x = 0, 70 and 140 fill the lower part of the 200 by 100
            // harness without overlapping, so a click aimed at a row of the middle list cannot
            // land on a neighbour.
            guitest::Place(list.Get(), 0, 40, 60, 60);
            guitest::Place(editable.Get(), 70, 40, 60, 60);
            guitest::Place(tree.Get(), 140, 40, 60, 60);
            harness.Layout();
            service.SetRoot(harness.root.Get());

            backend = GetParam().create(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
            gui::GuiService* entry = &service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            // A load can fail without leaving a message, hence the check for an empty list before
            // the first message is printed.
            ASSERT_EQ(context->LoadSource(GetParam().source, "Smoke", {}), core::ErrorCode::Ok)
                << (sink.messages.empty() ? "" : sink.messages[0]);
        }

        // Members are destroyed in reverse order of declaration, so treeModel and rows give up
        // their references before tree and editable do. Detaching here means that neither view is
        // still attached to a model at that point.
        void TearDown() override
        {
            editable->AttachModel(nullptr);
            tree->AttachModel(nullptr);
        }

        // Calls a script function and turns a failed call into a test failure that carries the
        // latest diagnostic. It then returns an empty Variant instead of stopping, so the typed
        // helpers below have to cope with a missing value.
        core::Variant Call(const char* name, std::vector<core::Variant> args = {})
        {
            // The span points into args, which is this function's own copy and lives until the
            // call has returned.
            core::Result<core::Variant> result = context->CallFunction(name, core::Span<core::Variant>(args.data(), args.size()));
            EXPECT_TRUE(result) << name << ": " << (sink.messages.empty() ? "" : sink.messages.back());
            return result ? result.Value() : core::Variant();
        }
        // Reads any numeric Variant as f64, so an AngelScript int and a Luau number compare
        // against the same expected value: clicks() is an int in one language and a plain number
        // in the other.
        f64 Number(const char* name)
        {
            const core::Variant value = Call(name);
            bool ok = false;
            const f64 number = value.TryGetNumber(ok);
            EXPECT_TRUE(ok) << name;
            return number;
        }
        // A result that is not text comes back as a marker string, so the comparison in the test
        // fails with a readable value instead of a null access.
        std::string Text(const char* name)
        {
            const core::Variant value = Call(name);
            const core::WideString* text = value.TryGet<core::WideString>();
            return text != nullptr ? Str(*text) : "<no text>";
        }
        // A missing or non-boolean result counts as false. EXPECT_FALSE on a Flag still notices a
        // call that failed, because Call has recorded the failure by then.
        bool Flag(const char* name, std::vector<core::Variant> args = {})
        {
            const core::Variant value = Call(name, std::move(args));
            const bool* flag = value.TryGet<bool>();
            return flag != nullptr && *flag;
        }

        // Declared first and so destroyed last: the references to widgets and models, the service
        // and the script context go before the harness and its root.
        GuiHarness harness{200.0f, 100.0f};
        core::Ref<gui::Button> button;
        core::Ref<gui::Label> caption;
        core::Ref<gui::ListView> list;
        core::Ref<gui::ListView> editable;
        core::Ref<EditableRows> rows;
        core::Ref<gui::TreeView> tree;
        core::Ref<gui::TreeModel> treeModel;
        gui::GuiService service;
        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        Collect sink;
    };

    TEST_P(GuiScriptSmoke, FacadeCastsHandlersBindingsAndKeyCapture)
    {
        // The script stores the number 42 under "hp" and reads it back as a number. The next call
        // reads the same entry as text and expects "42", so one stored value has to answer both
        // getters.
        EXPECT_EQ(Number("storeAndRead"), 42.0);
        EXPECT_EQ(Text("readText"), "42");
        // The script finds the node with the id "ok" and asks for it as Button and as Label. The
        // flag is true when the first cast gives an object and the second gives null.
        EXPECT_TRUE(Flag("castButton"));
        // on() answers with a number, and a value above zero means that the handler was accepted.
        EXPECT_GT(Number("listen"), 0.0);
        // The handler runs inside Click(), so the count is already 1 when the next line asks the
        // script for it.
        button->Click();
        EXPECT_EQ(Number("clicks"), 1.0);
        EXPECT_TRUE(Flag("bindLabel"));
        // Read straight after bind() with no layout in between, so binding has to evaluate the
        // script's function at once.
        EXPECT_EQ(Str(caption->GetText()), "bound");
        Call("capture");
        // 'k' - 'a' is 10, the index of K in the letter table. The handler is given key and
        // modifier as the single text "ctrl-k".
        harness.Key(gui::GuiKey::kLetters['k' - 'a'], gui::GuiKeyModifier::kCtrl);
        EXPECT_EQ(Text("captured"), "ctrl-k");
        // gtest evaluates the streamed part only when the check fails, so messages[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
    }

    // setModel with a script-made model, in-place editing begun by script and ended by the
    // editor's submit and blur, a tree row opened, and the row index of a pointer event.
    TEST_P(GuiScriptSmoke, CollectionViewsModelsEditsTreesAndRowEvents)
    {
        // The function returns the model's own count. The checks after it read the view instead,
        // which shows that setModel connected the two.
        EXPECT_EQ(Number("fillList"), 3.0);
        harness.Layout();
        ASSERT_EQ(list->GetRowCount(), 3);
        EXPECT_EQ(Str(list->GetRowText(2)), "three");

        // The script's model is not editable: the view says no.
        EXPECT_FALSE(Flag("edit", {core::Variant(i32(7))}));
        // Row 1 is "banana" in the editable model. The request before it named row 7, beyond the
        // three rows there are, and had to come back false without a diagnostic.
        ASSERT_TRUE(Flag("edit", {core::Variant(i32(1))}));
        ASSERT_TRUE(editable->IsEditing());
        editable->GetEditor()->SetText("blueberry");
        harness.Key(1); // Enter submits
        EXPECT_FALSE(editable->IsEditing());
        // Read from the model and not from the view, to show that the submitted text was written
        // through to the data.
        EXPECT_EQ(Str(core::WideString(rows->GetRowText(1))), "blueberry");
        ASSERT_TRUE(Flag("edit", {core::Variant(i32(2))}));
        editable->GetEditor()->SetText("cranberry");
        // The button is made focusable first so that Focus() can take the focus away from the
        // editor. This is the second way to end an edit, with no key pressed.
        button->SetFocusable(true);
        button->Focus(); // the blur commits
        EXPECT_FALSE(editable->IsEditing());
        EXPECT_EQ(Str(core::WideString(rows->GetRowText(2))), "cranberry");

        // A and B are visible and A1 is still hidden. Expanding item 0, which is A, brings the
        // count to 3.
        ASSERT_EQ(tree->GetRowCount(), 2);
        Call("openTree");
        EXPECT_EQ(tree->GetRowCount(), 3);

        EXPECT_GT(Number("listenRows"), 0.0);
        harness.Layout();
        // The row rectangle takes no account of scrolling, so the scroll offset is subtracted
        // before converting to screen coordinates. Without that, a scrolled list would get the
        // click on another row.
        const gui::Rect r = editable->GetRowRect(2);
        harness.Click(editable->LocalToScreen({r.x + 10.0f, r.y + r.height * 0.5f - editable->GetScrollOffset().y}));
        // The handler copies the index from the event. Row 2 is "cherry", the last of the three
        // and the one just clicked.
        EXPECT_EQ(Number("pressed"), 2.0);
        EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
    }

    // A group a script makes is played, nested and cast as a TweenGroup in AngelScript as in Luau:
    // the handle of a parallel or a sequence converts to its base's.
    TEST(GuiScriptTweenGroups, AngelScriptPlaysNestsAndCastsTheGroupsItMakes)
    {
        GuiHarness harness{200.0f, 100.0f};
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        ASSERT_TRUE(backend);
        for (const core::TypeInfo* type : SurfaceTypes())
            backend->AddType(type);
        // The surface types hold the base TweenGroup. The script also constructs these two derived
        // types, so they have to be registered for the source to compile.
        backend->AddType(core::TypeInfoOf<gui::TweenParallel>());
        backend->AddType(core::TypeInfoOf<gui::TweenSequence>());
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        ASSERT_TRUE(context);
        Collect sink;
        context->SetDiagnosticSink(&sink);
        gui::GuiService* entry = &service;
        context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
            return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
        }));
        // The script covers each place where a derived handle has to become a base handle: an
        // assignment (g), an argument made on the spot, an argument already held as the base, an
        // explicit cast (c) and a call to play(). The final "c is s" compares identity, so the
        // cast must yield the same object and not a copy.
        ASSERT_EQ(context->LoadSource("TweenSequence@ kept;\n"
                                      "bool groups() {\n"
                                      "  TweenGroup@ g = TweenParallel();\n"
                                      "  TweenSequence@ s = TweenSequence();\n"
                                      "  s.addGroup(TweenParallel());\n"
                                      "  s.addGroup(g);\n"
                                      "  TweenGroup@ c = cast<TweenGroup>(s);\n"
                                      "  gui::root().play(c);\n"
                                      "  gui::root().play(TweenParallel());\n"
                                      "  @kept = s;\n"
                                      "  return c is s;\n"
                                      "}\n",
                                      "Groups.as", {}),
                  core::ErrorCode::Ok)
            << (sink.messages.empty() ? "" : sink.messages[0]);
        core::Result<core::Variant> same = context->CallFunction("groups", {});
        ASSERT_TRUE(same) << (sink.messages.empty() ? "" : sink.messages[0]);
        EXPECT_TRUE(same.Value().Get<bool>());
        // The global is declared as a TweenSequence handle but is unboxed here as a reference to
        // the base, so the conversion has to work on the C++ side too.
        core::Ref<gui::TweenGroup> kept = gui::Unbox<core::Ref<gui::TweenGroup>>(context->GetGlobal("kept"));
        ASSERT_TRUE(kept);
        // One child was passed as a temporary TweenParallel and the other through the base handle
        // g. A lost conversion would leave fewer than two.
        EXPECT_EQ(kept->GetChildren().Size(), 2u);
        EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
    }

    // A number that is no integer (NaN, an infinity, one beyond 64 bits) given for an integer
    // parameter fails the call and changes nothing; a finite one is truncated.
    TEST(GuiScriptNumbers, LuauRefusesNumbersNoIntegerHolds)
    {
        GuiHarness harness{200.0f, 100.0f};
        core::Ref<gui::Button> first = guitest::Make<gui::Button>();
        first->SetId("first");
        harness.root->AddChild(first.Get());
        core::Ref<gui::TreeView> tree = guitest::Make<gui::TreeView>();
        tree->SetId("tree");
        core::Ref<gui::TreeModel> model = guitest::Make<gui::TreeModel>();
        // A and B each have a child, so row 1 (B) can be opened later when 1.5 is truncated to 1.
        model->AddNode(model->AddNode(-1, "A"), "A1");
        model->AddNode(model->AddNode(-1, "B"), "B1");
        tree->AttachModel(model.Get());
        harness.root->AddChild(tree.Get());
        core::Ref<gui::TabBar> tabs = guitest::Make<gui::TabBar>();
        tabs->SetId("tabs");
        for (const char* title : {"a", "b", "c"})
            tabs->AddTab(-1, title);
        harness.root->AddChild(tabs.Get());
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        Collect sink;
        // TabBar is not among the surface types, and removeTabWith needs it.
        core::Ref<script::ScriptContext> context = LuauOver(service, core::TypeInfoOf<gui::TabBar>(), sink);
        ASSERT_EQ(context->LoadSource(kLuauSource, "Numbers", {}), core::ErrorCode::Ok);
        // Wraps x as a floating-point Variant, so any conversion to an integer happens where the
        // script passes the number on to the GUI.
        auto call = [&](const char* name, f64 x) {
            core::Variant arg(x);
            return context->CallFunction(name, core::Span<core::Variant>(&arg, 1));
        };
        // The last value is 2 to the power 63, one more than the largest signed 64-bit integer and
        // exactly representable as a double. It tests the edge itself, where 1e300 lies far beyond
        // it.
        const f64 refused[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 9223372036854775808.0};
        for (const f64 x : refused)
        {
            SCOPED_TRACE(x);
            // childIdAt returns the text "nil" when there is no such child. A bad number let
            // through as an out-of-range index would therefore make the call succeed, so a failed
            // call shows that the number itself was refused.
            EXPECT_FALSE(call("childIdAt", x)) << "no child is answered";
            EXPECT_FALSE(call("expandWith", x));
            EXPECT_EQ(tree->GetRowCount(), 2) << "no row opened";
            EXPECT_FALSE(call("removeTabWith", x));
            EXPECT_EQ(tabs->GetTabCount(), 3) << "no tab removed";
        }
        // 0.75 is truncated to 0, the first child of the root, whose id is "first".
        core::Result<core::Variant> truncated = call("childIdAt", 0.75);
        ASSERT_TRUE(truncated);
        EXPECT_EQ(Str(truncated.Value().Get<core::WideString>()), "first");
        // 1.5 becomes 1, which is row B while the tree is closed. Opening it adds B1, so two rows
        // become three.
        ASSERT_TRUE(call("expandWith", 1.5));
        EXPECT_EQ(tree->GetRowCount(), 3) << "row 1 opened";
        // 0.5 becomes 0 and removes one of the three tabs, which also shows that removeTabWith
        // works when given a usable number.
        ASSERT_TRUE(call("removeTabWith", 0.5));
        EXPECT_EQ(tabs->GetTabCount(), 2);
        // model is declared after tree and so releases its reference first; detaching ends the
        // link before that happens.
        tree->AttachModel(nullptr);
    }

    // A write the property refuses at its cap says so: the value had the right type.
    TEST(GuiScriptCaps, LuauSaysAWriteWasRefusedAtTheCap)
    {
        GuiHarness harness{200.0f, 100.0f};
        core::Ref<gui::ListBox> box = guitest::Make<gui::ListBox>();
        box->SetId("box");
        harness.root->AddChild(box.Get());
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        Collect sink;
        core::Ref<script::ScriptContext> context = LuauOver(service, core::TypeInfoOf<gui::ListBox>(), sink);
        ASSERT_EQ(context->LoadSource("function fill(text) ListBox.of(gui.root():find(\"box\")).items = text end\n", "Caps", {}),
                  core::ErrorCode::Ok);
        // Returns the raw result and not a pass or fail, because one call below must succeed and
        // the other must be refused.
        auto fill = [&](const std::string& text) {
            core::Variant arg(core::WideString(core::StringView(text.c_str())));
            return context->CallFunction("fill", core::Span<core::Variant>(&arg, 1));
        };
        // The property takes its items as one text split at the bars, so "a|b" gives two items.
        // That count is the state the refused write must leave alone.
        ASSERT_TRUE(fill("a|b"));
        std::string many;
        // The condition is <= and not <, which gives kMaxItems + 1 pieces, just past the cap.
        for (int i = 0; i <= gui::ListBox::kMaxItems; ++i)
            many += "x|";
        // Drops anything the first write may have reported, so the search below sees only what the
        // refused write says.
        sink.messages.clear();
        EXPECT_FALSE(fill(many));
        EXPECT_EQ(box->GetItemCount(), 2) << "the refused write changed nothing";
        bool said = false;
        for (const std::string& message : sink.messages)
        {
            said = said || message.find("property 'items' refused the value: it is over the property's cap") != std::string::npos;
            // A value of the right type must not be reported as a type mismatch, which would read
            // as this contradictory sentence.
            EXPECT_EQ(message.find("takes string, not string"), std::string::npos) << message;
        }
        EXPECT_TRUE(said);
    }

    // What a script makes and keeps outside its memory budget is capped in both languages, and
    // the error the script sees says so: a text property past the GUI's text bytes, a method past
    // its kind's cap (a toast request's buttons), a constructor past the live ones (list models).
    TEST(GuiScriptCaps, BothLanguagesSayACallOrWriteWasRefusedAtTheCap)
    {
        struct Case
        {
            const char* language;
            core::Ref<script::ScriptBackend> (*create)(core::Allocator*);
            const char* source;
            const char* makeModels; // null: the language keeps no list of them here
        };
        // The Luau source keeps its models in a table, so collection cannot free them and the
        // count climbs steadily to the cap. Both versions of buttons() make a new request on each
        // call, so the button cap is measured per request and not across calls.
        const Case cases[] = {
            {"Luau", &script::CreateLuauBackend,
             "local kept = {}\n"
             "function setText(i, text) Label.of(gui.root():childAt(i)).text = text end\n"
             "function buttons(n) local r = ToastRequest.new() for i = 1, n do r:addAction(\"a\", \"b\", \"c\") end end\n"
             "function models(n) for i = 1, n do kept[#kept + 1] = ListModel.new() end end\n",
             "models"},
            {"AngelScript", &script::CreateAngelScriptBackend,
             "void setText(int i, const string &in text) { Label::of(gui::root().childAt(i)).text = text; }\n"
             "void buttons(int n) { ToastRequest r; for (int i = 0; i < n; i++) r.addAction(\"a\", \"b\", \"c\"); }\n",
             nullptr},
        };
        const std::string megabyte(1u << 20, 'x');
        // More labels than there are megabytes in the budget, so the loop at the end must meet
        // refusals. With the 33554432 bytes named by the warning in a later test, this is 32 + 4 =
        // 36 labels.
        const int labels = static_cast<int>(gui::Gui::kMaxScriptTextBytes >> 20) + 4;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.language);
            // Harness, service, backend and context are new for each language, so the second
            // starts with its own ledger and not with what the first used up.
            GuiHarness harness{200.0f, 100.0f};
            // The temporary reference ends with the statement; the label lives on because the root
            // holds it as a child.
            for (int i = 0; i < labels; ++i)
                harness.root->AddChild(guitest::Make<gui::Label>().Get());
            gui::GuiService service;
            service.SetRoot(harness.root.Get());
            core::Ref<script::ScriptBackend> backend = c.create(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            backend->AddType(core::TypeInfoOf<gui::ToastRequest>());
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            Collect sink;
            context->SetDiagnosticSink(&sink);
            gui::GuiService* entry = &service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            ASSERT_EQ(context->LoadSource(c.source, "Caps", {}), core::ErrorCode::Ok)
                << (sink.messages.empty() ? "" : sink.messages[0]);
            // Looks for the text in the messages gathered since the last check, then clears them
            // whether or not it was found. Each refusal is thus matched against its own messages.
            auto said = [&](const std::string& text) {
                bool found = false;
                for (const std::string& message : sink.messages)
                    found = found || message.find(text) != std::string::npos;
                sink.messages.clear();
                return found;
            };

            // Exactly at the cap the call must succeed, and with one button more it must fail.
            // Testing both sides catches a limit that is off by one.
            core::Variant fits(i32(gui::ToastRequest::kMaxActions));
            EXPECT_TRUE(context->CallFunction("buttons", core::Span<core::Variant>(&fits, 1)));
            core::Variant past(i32(gui::ToastRequest::kMaxActions + 1));
            EXPECT_FALSE(context->CallFunction("buttons", core::Span<core::Variant>(&past, 1)));
            EXPECT_TRUE(said("'addAction' refused: it is over its cap"));

            if (c.makeModels != nullptr)
            {
                // Fills the allowance in one call, after which the ledger must stand exactly at
                // the cap. The single model asked for next is the first one over.
                core::Variant all(i32(gui::Gui::kMaxScriptModels));
                EXPECT_TRUE(context->CallFunction(c.makeModels, core::Span<core::Variant>(&all, 1)));
                EXPECT_EQ(harness.gui->GetScriptRowLedger()->models, gui::Gui::kMaxScriptModels);
                core::Variant one(i32(1));
                EXPECT_FALSE(context->CallFunction(c.makeModels, core::Span<core::Variant>(&one, 1)));
                EXPECT_TRUE(said("'new' refused: it is over its cap"));
                EXPECT_EQ(harness.gui->GetScriptRowLedger()->models, gui::Gui::kMaxScriptModels) << "a refused one adds nothing";
            }

            // Last: the texts fill the GUI's bytes (what the requests above still hold with them).
            const u64 room = (gui::Gui::kMaxScriptTextBytes - harness.gui->GetScriptRowLedger()->textBytes) >> 20;
            // Counts the accepted texts. Each label gets one text, so a success always adds a
            // megabyte and never replaces an earlier one.
            int set = 0;
            for (int i = 0; i < labels; ++i)
            {
                core::Variant args[] = {core::Variant(i32(i)), core::Variant(core::WideString(core::StringView(megabyte.c_str())))};
                if (context->CallFunction("setText", core::Span<core::Variant>(args, 2)))
                    ++set;
                else
                {
                    EXPECT_TRUE(said("property 'text' refused the value: it is over the property's cap")) << i;
                    // The label with the same index must still be empty, so a refusal cannot leave
                    // part of the text behind.
                    EXPECT_TRUE(core::Cast<gui::Label>(harness.root->GetChild(static_cast<u64>(i)))->GetText().IsEmpty())
                        << "a refused text adds nothing";
                }
            }
            // room is the number of whole megabytes that were still unused. With nothing held it
            // would be 32; with a single byte held it is 33554431 >> 20 = 31, and 31 of the 36
            // writes succeed.
            EXPECT_EQ(static_cast<u64>(set), room);
            // Limits what the earlier calls may still hold to at most one megabyte, so the test
            // cannot pass with a budget that was mostly used up beforehand.
            EXPECT_GE(room + 1, gui::Gui::kMaxScriptTextBytes >> 20);
            EXPECT_LE(harness.gui->GetScriptRowLedger()->textBytes, gui::Gui::kMaxScriptTextBytes);
        }
    }

    // The texts a script hands the GUI besides properties count in the same bytes in both
    // languages: a command's disabled reason and a widget's class names past the GUI's text
    // bytes are refused, the script sees why, and nothing is added.
    TEST(GuiScriptCaps, BothLanguagesCountReasonsAndClassNamesInTheGuiTextBytes)
    {
        struct Case
        {
            const char* language;
            core::Ref<script::ScriptBackend> (*create)(core::Allocator*);
            const char* source;
        };
        const Case cases[] = {
            {"Luau", &script::CreateLuauBackend,
             "function reason(name, text) gui.setCommandDisabledReason(name, text) end\n"
             "function classed(i, text) Label.of(gui.root():childAt(i)):addClass(text) end\n"},
            {"AngelScript", &script::CreateAngelScriptBackend,
             "void reason(const string &in name, const string &in text) { gui::setCommandDisabledReason(name, text); }\n"
             "void classed(int i, const string &in text) { Label::of(gui::root().childAt(i)).addClass(text); }\n"},
        };
        // 64 bytes short of a megabyte, which leaves space for small charges beside the text
        // itself. 32 such texts take 33552384 bytes, 2048 under a budget of 33554432, while a 33rd
        // would go well past it.
        const std::string megabyte((1u << 20) - 64, 'x');
        // Four more than the number of megabytes in the budget, so some calls are sure to be
        // refused.
        const int holders = static_cast<int>(gui::Gui::kMaxScriptTextBytes >> 20) + 4;
        for (const Case& c : cases)
        {
            // Each function gets its own harness and ledger. Sharing one would let the reasons use
            // up the bytes that the class names are measured against.
            for (const char* function : {"reason", "classed"})
            {
                SCOPED_TRACE(std::string(c.language) + " " + function);
                GuiHarness harness{200.0f, 100.0f};
                for (int i = 0; i < holders; ++i)
                    harness.root->AddChild(guitest::Make<gui::Label>().Get());
                gui::GuiService service;
                service.SetRoot(harness.root.Get());
                core::Ref<script::ScriptBackend> backend = c.create(core::DefaultAllocator());
                ASSERT_TRUE(backend);
                for (const core::TypeInfo* type : SurfaceTypes())
                    backend->AddType(type);
                core::Ref<script::ScriptContext> context = backend->CreateContext();
                Collect sink;
                context->SetDiagnosticSink(&sink);
                gui::GuiService* entry = &service;
                context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                    return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
                }));
                ASSERT_EQ(context->LoadSource(c.source, "Texts", {}), core::ErrorCode::Ok)
                    << (sink.messages.empty() ? "" : sink.messages[0]);
                // Fetched once and read again after each call, since the counts behind the pointer
                // change as the script runs.
                gui::ScriptRowLedger* ledger = harness.gui->GetScriptRowLedger();
                int set = 0;
                for (int i = 0; i < holders; ++i)
                {
                    const std::string name = "c" + std::to_string(i);
                    // reason takes a command name first and classed takes a child index, so the
                    // first argument depends on which function is under test. The long text is the
                    // second argument for both.
                    core::Variant args[] = {std::string(function) == "reason" ? core::Variant(core::WideString(core::StringView(name.c_str())))
                                                                              : core::Variant(i32(i)),
                                            core::Variant(core::WideString(core::StringView(megabyte.c_str())))};
                    const u64 before = ledger->textBytes;
                    if (context->CallFunction(function, core::Span<core::Variant>(args, 2)))
                    {
                        ++set;
                        continue;
                    }
                    // The wording is left open here; it is enough that a refused call reports
                    // something.
                    EXPECT_FALSE(sink.messages.empty()) << "the script hears why";
                    sink.messages.clear();
                    EXPECT_EQ(ledger->textBytes, before) << "a refused text adds nothing";
                    // Both this check and the next run for either function. The one that concerns
                    // the other function holds trivially, which saves a separate branch.
                    EXPECT_EQ(core::Cast<gui::Label>(harness.root->GetChild(static_cast<u64>(i)))->GetClassCount(), 0u);
                    // The test defines no commands itself, so a refused reason must not leave an
                    // entry under its name.
                    EXPECT_EQ(harness.gui->GetCommandMap().Find(core::StringView(name.c_str())), nullptr);
                }
                // 31 or 32 texts may fit, depending on what is charged beside the text. With 32
                // megabytes in the budget, 31 + 1 still meets the lower bound, and the next line
                // forbids a 33rd.
                EXPECT_GE(set + 1, static_cast<int>(gui::Gui::kMaxScriptTextBytes >> 20));
                EXPECT_LE(set, static_cast<int>(gui::Gui::kMaxScriptTextBytes >> 20));
                EXPECT_LE(ledger->textBytes, gui::Gui::kMaxScriptTextBytes);
            }
        }
    }

    // The class names a document set are not the script's: its addClass on each of 40 panels
    // holding 1 MB of them is charged for its own name alone.
    TEST(GuiScriptCaps, ClassNamesADocumentSetAreNotChargedToAScriptsAddClass)
    {
        GuiHarness harness{200.0f, 100.0f};
        // The number at the end keeps the names distinct although the letters repeat after 26: i =
        // 0 and i = 26 both give 4110 times the letter a, but end in 0 and 26.
        std::string words;
        // A megabyte in names, with room for one more name.
        for (int i = 0; i + 1 < static_cast<int>(gui::UIWidget::kMaxClasses); ++i)
            words += std::string(4110, static_cast<char>('a' + i % 26)) + std::to_string(i) + " ";
        const int panels = 40;
        for (int i = 0; i < panels; ++i)
        {
            core::Ref<gui::Panel> panel = guitest::Make<gui::Panel>();
            // What a document's class list sets, outside any script.
            panel->AddClasses(core::StringView(words.c_str()));
            harness.root->AddChild(panel.Get());
        }
        // Without this the test would prove nothing: if the documents' names fitted the budget,
        // the calls below would succeed even when charged for them.
        ASSERT_GT(static_cast<u64>(panels) * words.size(), gui::Gui::kMaxScriptTextBytes);
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        Collect sink;
        core::Ref<script::ScriptContext> context = LuauOver(service, core::TypeInfoOf<gui::Panel>(), sink);
        ASSERT_EQ(context->LoadSource("function classed(i) Panel.of(gui.root():childAt(i)):addClass(\"x\") end\n", "Classes", {}),
                  core::ErrorCode::Ok);
        int added = 0;
        for (int i = 0; i < panels; ++i)
        {
            core::Variant index{i32(i)};
            // A refused call adds 0 and the loop goes on, so a failure reports how many panels
            // were accepted.
            added += context->CallFunction("classed", core::Span<core::Variant>(&index, 1)) ? 1 : 0;
        }
        EXPECT_EQ(added, panels) << (sink.messages.empty() ? "" : sink.messages[0]);
        // The name "x" is one byte long, so 40 panels cost 40 bytes in all.
        EXPECT_EQ(harness.gui->GetScriptRowLedger()->textBytes, static_cast<u64>(panels)) << "one byte a panel";
    }

    // Models a script dropped count as live until its collector frees them: at the cap the running
    // context collects once and counts again, so a loop that drops what it makes never meets the
    // cap, while what it keeps is refused there as before (in AngelScript the dropped ones sit in
    // cycles that only the collector frees).
    TEST(GuiScriptCaps, DroppedModelsAreCollectedBeforeTheCapRefusesWhileKeptOnesAreRefused)
    {
        struct Case
        {
            const char* language;
            core::Ref<script::ScriptBackend> (*create)(core::Allocator*);
            const char* source;
            // The shared ending of the refusal is enough for AngelScript, while Luau's message
            // also names 'new'.
            const char* refusal;
        };
        // In AngelScript each dropped model hangs on a Cycle object that holds a handle to itself,
        // so its reference count does not reach zero when the loop body ends. The kept models form
        // a linked list from the global head, which the collector must leave alone.
        const Case cases[] = {
            {"Luau", &script::CreateLuauBackend,
             "local kept = {}\n"
             "function dropped(n) for i = 1, n do local m = ListModel.new() end end\n"
             "function keep(n) for i = 1, n do kept[#kept + 1] = ListModel.new() end end\n",
             "'new' refused: it is over its cap"},
            {"AngelScript", &script::CreateAngelScriptBackend,
             "class Cycle { Cycle@ self; ListModel@ model; }\n"
             "class Keep { ListModel@ model; Keep@ next; }\n"
             "Keep@ head;\n"
             "void dropped(int n) { for (int i = 0; i < n; i++) { Cycle c; @c.self = c; @c.model = ListModel(); } }\n"
             "void keep(int n) { for (int i = 0; i < n; i++) { Keep k; @k.model = ListModel(); @k.next = head; @head = k; } }\n",
             "refused: it is over its cap"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.language);
            GuiHarness harness{200.0f, 100.0f};
            gui::GuiService service;
            service.SetRoot(harness.root.Get());
            core::Ref<script::ScriptBackend> backend = c.create(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            Collect sink;
            context->SetDiagnosticSink(&sink);
            gui::GuiService* entry = &service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            ASSERT_EQ(context->LoadSource(c.source, "Models", {}), core::ErrorCode::Ok)
                << (sink.messages.empty() ? "" : sink.messages[0]);
            const u64 cap = gui::Gui::kMaxScriptModels;

            // Three times the cap: with 1000 allowed, 3000 models are made, so the live count has
            // to be brought down at least twice before the loop can finish.
            core::Variant many(i32(3 * cap));
            EXPECT_TRUE(context->CallFunction("dropped", core::Span<core::Variant>(&many, 1)))
                << (sink.messages.empty() ? "" : sink.messages[0]);
            // Some garbage may remain after the call, so the count is bounded here and not
            // expected to be zero.
            EXPECT_LE(harness.gui->GetScriptRowLedger()->models, cap);

            // Starts from whatever garbage the previous call left and asks for three times the
            // cap. It must fail once the kept models alone fill the allowance.
            EXPECT_FALSE(context->CallFunction("keep", core::Span<core::Variant>(&many, 1)));
            // The sink is not cleared in between, so exactly one message also shows that the
            // dropping loop and the load reported nothing.
            ASSERT_EQ(sink.messages.size(), 1u);
            EXPECT_NE(sink.messages[0].find(c.refusal), std::string::npos) << sink.messages[0];
            EXPECT_EQ(harness.gui->GetScriptRowLedger()->models, cap) << "the garbage made room, the kept ones filled it";
            // Releases the context and then its backend while the sink, the service and the
            // harness they were given still exist.
            context = core::Ref<script::ScriptContext>();
            backend = core::Ref<script::ScriptBackend>();
        }
    }

    // Each cap says its first refusal in a Warning of its own, whichever cap spoke before, and
    // its later refusals say nothing more: a script stopped at one cap and then at another
    // leaves a line for each in the log.
    TEST(GuiScriptCaps, EachCapWarnsAtItsFirstRefusal)
    {
        // Joins the global logger for as long as it lives and leaves it in the destructor. An
        // ASSERT that returns early from the test therefore cannot leave the logger with a
        // dangling sink.
        struct Warnings final : core::LogSink
        {
            Warnings() { core::Logger::Get().AddSink(this); }
            ~Warnings() override { core::Logger::Get().RemoveSink(this); }
            void Write(core::LogLevel level, core::StringView category, core::StringView message) override
            {
                // Other levels and categories are skipped, so unrelated log output cannot upset
                // the exact counts below. The text is copied because the message is passed as a
                // view.
                if (level == core::LogLevel::Warning && category == core::StringView("GUI"))
                    lines.push_back(std::string(message.Data(), message.Size()));
            }
            std::vector<std::string> lines;
        };
        GuiHarness harness{200.0f, 100.0f};
        harness.root->AddChild(guitest::Make<gui::Label>().Get());
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        Collect sink;
        core::Ref<script::ScriptContext> context = LuauOver(service, core::TypeInfoOf<gui::Label>(), sink);
        // One function for each cap: models, commands, key bindings, tweens and texts. None of
        // them should get as far as creating anything, because each cap has already been reached
        // when it is called.
        ASSERT_EQ(context->LoadSource("local kept = {}\n"
                                      "function models() kept[#kept + 1] = ListModel.new() end\n"
                                      "function command() gui.defineCommand(\"new\", \"New\") end\n"
                                      "function key() gui.bindKey(\"ctrl-k\", \"c\", \"\") end\n"
                                      "function tween() kept[#kept + 1] = gui.createTween(\"k\", 1, 1, \"linear\") end\n"
                                      "function text() Label.of(gui.root():childAt(0)).text = \"past\" end\n",
                                      "Caps", {}),
                  core::ErrorCode::Ok)
            << (sink.messages.empty() ? "" : sink.messages[0]);
        // Each cap reached as cheaply as it can be: the counts the caps read, set at their edge.
        gui::ScriptRowLedger* ledger = harness.gui->GetScriptRowLedger();
        // These three counts are plain numbers in the ledger, so they can be set without making
        // thousands of objects. Commands and key bindings have no such count here, so the loop
        // below fills them for real.
        ledger->models = gui::Gui::kMaxScriptModels;
        ledger->actions = gui::Gui::kMaxScriptActions;
        ledger->textBytes = gui::Gui::kMaxScriptTextBytes;
        for (int i = 0; i < 10000; ++i)
        {
            harness.gui->DefineCommand(core::StringView(("c" + std::to_string(i)).c_str()));
            // Each Bind of the same chord to the same command counts as a binding of its own, so
            // 10000 repeats are enough to make the script's ctrl-k the one too many.
            ASSERT_TRUE(harness.gui->GetInputMap().Bind("ctrl-j", "c0", ""));
        }
        // Created after the setup, so warnings logged while the caps were being filled are not
        // counted.
        Warnings warnings;
        const char* const calls[] = {"models", "command", "key", "tween", "text"};
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < 5; ++i)
            {
                SCOPED_TRACE(std::string(calls[i]) + (round == 0 ? " first" : " again"));
                EXPECT_FALSE(context->CallFunction(calls[i], core::Span<core::Variant>()));
                // In the first round each call adds one line, so after the third call (i = 2)
                // there are three. In the second round the calls still fail but the total stays at
                // 5.
                EXPECT_EQ(warnings.lines.size(), round == 0 ? i + 1 : 5u);
            }
        // The limits are written out as numbers, so changing a cap means changing its text here,
        // and for commands and keys the loop count above as well.
        const std::vector<std::string> said = {"scripts may hold at most 1000 list models",
                                               "scripts may define at most 10000 commands",
                                               "scripts may bind at most 10000 keys",
                                               "scripts may hold at most 10000 tweens and tween groups",
                                               "the texts scripts set may hold at most 33554432 bytes"};
        // Compares whole vectors, so the warnings must also come in the order in which the calls
        // were made.
        EXPECT_EQ(warnings.lines, said);
        // The counts were written by hand and no objects stand behind them. They go back to zero
        // before the context and the GUI are torn down.
        ledger->models = 0;
        ledger->actions = 0;
        ledger->textBytes = 0;
    }

    // An integer property or parameter of the GUI (a tab index, a bar's selection, a text area's
    // rows, a host's shown count, a tween's repeats, a list model's insert position) takes no
    // number an integer cannot hold. AngelScript converts a float for an integer in the compiled
    // code, with the library's warning, as int(x) would: the GUI gets the same integer either way
    // (the processor's out-of-range integer for NaN, an infinity or a number past it) and answers
    // it as that integer; Luau fails the call and changes nothing.
    TEST(GuiScriptNumbers, AnIntegerPropertyOrParameterTakesNoNumberAnIntegerCannotHold)
    {
        GuiHarness harness{200.0f, 100.0f};
        core::Ref<gui::TabBar> tabs = guitest::Make<gui::TabBar>();
        tabs->SetId("tabs");
        for (const char* title : {"a", "b", "c"})
            tabs->AddTab(-1, title);
        harness.root->AddChild(tabs.Get());
        core::Ref<gui::TextArea> area = guitest::Make<gui::TextArea>();
        area->SetId("area");
        harness.root->AddChild(area.Get());
        core::Ref<gui::ToastHost> toasts = guitest::Make<gui::ToastHost>();
        toasts->SetId("toasts");
        harness.root->AddChild(toasts.Get());
        gui::GuiService service;
        service.SetRoot(harness.root.Get());
        gui::GuiService* entry = &service;

        struct Case
        {
            const char* what;
            const char* angel; // a statement on the double x
            const char* luau;
            // Takes the context because the list model lives inside the script, where its count
            // has to be asked for. The other readers look at the widgets directly and ignore it.
            std::function<i64(script::ScriptContext&)> state;
            i64 after; // the state once 1.5 was given
        };
        // Each statement is written for both languages and uses the variable x. For repeats there
        // is no state to read, so the reader returns 0 and the outcome of the call is what counts.
        // For insert the list starts with "a", so 1.5 truncates to position 1 and the count
        // becomes 2; a failed count call reads as -1.
        const Case cases[] = {
            {"tabIndex", "gui::root().find(\"tabs\").tabIndex = x;", "gui.root():find(\"tabs\").tabIndex = x",
             [&](script::ScriptContext&) { return i64(tabs->GetTabIndex()); }, 1},
            {"TabBar.selected", "TabBar::of(gui::root().find(\"tabs\")).selected = x;", "TabBar.of(gui.root():find(\"tabs\")).selected = x",
             [&](script::ScriptContext&) { return i64(tabs->GetSelectedIndex()); }, 1},
            {"TextArea.rows", "TextArea::of(gui::root().find(\"area\")).rows = x;", "TextArea.of(gui.root():find(\"area\")).rows = x",
             [&](script::ScriptContext&) { return i64(area->GetRows()); }, 1},
            {"ToastHost.maxShown", "ToastHost::of(gui::root().find(\"toasts\")).maxShown = x;",
             "ToastHost.of(gui.root():find(\"toasts\")).maxShown = x", [&](script::ScriptContext&) { return i64(toasts->GetMaxShown()); }, 1},
            {"Tween.repeats", "gui::root().find(\"tabs\").createTween(\"opacity\", \"0.5\", 1, \"linear\").repeats(x);",
             "gui.root():find(\"tabs\"):createTween(\"opacity\", \"0.5\", 1, \"linear\"):repeats(x)",
             [](script::ScriptContext&) { return i64(0); }, 0},
            {"ListModel.insert", "made.insert(x, \"b\");", "made:insert(x, \"b\")", [](script::ScriptContext& context) {
                 core::Result<core::Variant> count = context.CallFunction("count", {});
                 bool ok = false;
                 return count ? i64(count.Value().TryGetNumber(ok)) : i64(-1);
             }, 2},
        };
        // Builds a context for either backend over the same service, so each context made here
        // works on the same three widgets. What one script writes is visible to the next.
        auto make = [&](core::Ref<script::ScriptBackend> backend, Collect& sink) {
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            for (const core::TypeInfo* type : {core::TypeInfoOf<gui::TabBar>(), core::TypeInfoOf<gui::TextArea>(),
                                               core::TypeInfoOf<gui::ToastHost>(), core::TypeInfoOf<gui::TextEditBase>()})
                backend->AddType(type);
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            context->SetDiagnosticSink(&sink);
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            return context;
        };
        const f64 refused[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 9223372036854775808.0};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // AngelScript: a double variable for the integer loads with the library's warning, and
            // the GUI gets what the written-out truncation gives it.
            {
                Collect sink;
                core::Ref<script::ScriptContext> context = make(script::CreateAngelScriptBackend(core::DefaultAllocator()), sink);
                // The global made is initialized while the source loads, so each context begins
                // with its own list of one item.
                const std::string prelude = "ListModel@ fresh() { ListModel@ m = ListModel(); m.add(\"a\"); return m; }\n"
                                            "ListModel@ made = fresh();\nint count() { return made.count(); }\n";
                const std::string source = prelude + "void run(double x)\n{\n    " + c.angel + "\n}\n";
                EXPECT_EQ(context->LoadSource(source.c_str(), "Numbers.as", {}), core::ErrorCode::Ok)
                    << (sink.messages.empty() ? "" : sink.messages.back());
                EXPECT_FALSE(sink.messages.empty()) << "the library's warning";
                // The same statement is compiled a second time with x as an int that was truncated
                // explicitly from the parameter. Any difference between the two contexts then
                // comes from the implicit conversion alone.
                const std::string explicitSource = prelude + "void run(double d)\n{\n    int x = int(d);\n    " + c.angel + "\n}\n";
                Collect quiet;
                core::Ref<script::ScriptContext> written = make(script::CreateAngelScriptBackend(core::DefaultAllocator()), quiet);
                EXPECT_EQ(written->LoadSource(explicitSource.c_str(), "Numbers.as", {}), core::ErrorCode::Ok)
                    << explicitSource << (quiet.messages.empty() ? "" : quiet.messages[0]);
                for (const f64 x : refused)
                {
                    core::Variant arg(x);
                    const bool ranDirect = bool(context->CallFunction("run", core::Span<core::Variant>(&arg, 1)));
                    // Read before the second context runs, because both write to the same widgets
                    // and its call would overwrite the value.
                    const i64 direct = c.state(*context);
                    const bool ranWritten = bool(written->CallFunction("run", core::Span<core::Variant>(&arg, 1)));
                    // Neither success nor failure is prescribed for such a number; the two forms
                    // must merely agree, both in the outcome and in the state they leave.
                    EXPECT_EQ(ranDirect, ranWritten) << x;
                    EXPECT_EQ(direct, c.state(*written)) << x;
                }
            }
            // Luau: the call fails and nothing changes; a finite number is truncated.
            {
                Collect sink;
                core::Ref<script::ScriptContext> context = make(script::CreateLuauBackend(core::DefaultAllocator()), sink);
                // made is a global here, so that both count() and the statement placed inside
                // run() can reach it.
                const std::string source =
                    std::string("made = ListModel.new() made:add(\"a\")\nfunction count() return made:count() end\nfunction run(x) ") + c.luau + " end\n";
                ASSERT_EQ(context->LoadSource(source.c_str(), "Numbers", {}), core::ErrorCode::Ok)
                    << (sink.messages.empty() ? "" : sink.messages[0]);
                // The AngelScript part has already changed the shared widgets by now, so the
                // comparison uses this snapshot and not a fixed starting value.
                const i64 before = c.state(*context);
                for (const f64 x : refused)
                {
                    core::Variant arg(x);
                    core::Result<core::Variant> result = context->CallFunction("run", core::Span<core::Variant>(&arg, 1));
                    EXPECT_FALSE(result) << x;
                    EXPECT_EQ(c.state(*context), before) << x;
                }
                core::Variant one(1.5);
                // The same function must accept a finite number, which shows that the refusals
                // above came from the values and not from a mistake in the statement.
                EXPECT_TRUE(context->CallFunction("run", core::Span<core::Variant>(&one, 1)));
                EXPECT_EQ(c.state(*context), c.after);
            }
        }

        // A constant the compiler folds, whether an integer holds it or not, loads with the
        // library's warning.
        struct Constant
        {
            const char* declarations;
            const char* statement;
        };
        // The constants sit on different sides of the integer limits: 3e9 is too large for 32
        // signed bits but fits 64, 1.5e19 is above the signed 64-bit maximum of about 9.22e18, and
        // 1e300 is beyond both. The others reach the integer through a folded product, a compound
        // assignment or a named constant.
        const Constant constants[] = {
            {"", "TabBar::of(gui::root().find(\"tabs\")).selected = 1e300;"},
            {"", "TabBar::of(gui::root().find(\"tabs\")).selected = -1e300;"},
            {"", "TabBar::of(gui::root().find(\"tabs\")).selected = 1.5e19;"},
            {"", "TabBar::of(gui::root().find(\"tabs\")).selected = 3e9;"},
            {"", "gui::root().find(\"tabs\").tabIndex = 1e300 * 1;"},
            {"", "gui::root().find(\"tabs\").tabIndex += 1e300;"},
            {"const double BIG = 1e300;\n", "TabBar::of(gui::root().find(\"tabs\")).selected = BIG;"},
            {"const double BIG = 1e300;\n", "gui::root().find(\"tabs\").createTween(\"opacity\", \"0.5\", 1, \"linear\").repeats(BIG);"},
        };
        for (const Constant& constant : constants)
        {
            Collect sink;
            core::Ref<script::ScriptContext> context = make(script::CreateAngelScriptBackend(core::DefaultAllocator()), sink);
            const std::string source = std::string(constant.declarations) + "void run()\n{\n    " + constant.statement + "\n}\n";
            // These sources are loaded and not run, so the outcome rests on the compiler's
            // diagnostics alone.
            EXPECT_EQ(context->LoadSource(source.c_str(), "Numbers.as", {}), core::ErrorCode::Ok)
                << source << (sink.messages.empty() ? "" : sink.messages.back());
            EXPECT_FALSE(sink.messages.empty()) << source;
        }
        Collect sink;
        core::Ref<script::ScriptContext> context = make(script::CreateAngelScriptBackend(core::DefaultAllocator()), sink);
        EXPECT_EQ(context->LoadSource("void run()\n{\n    TabBar::of(gui::root().find(\"tabs\")).selected = 2.5;\n}\n", "Numbers.as", {}),
                  core::ErrorCode::Ok);
        ASSERT_TRUE(context->CallFunction("run", {}));
        // 2.5 truncates to 2, the last of the three tabs, so the conversion that draws a warning
        // at load still gives a usable index at run time.
        EXPECT_EQ(tabs->GetSelectedIndex(), 2);
    }

    // A float converted to an integer loads with the library's warning wherever it goes: the
    // script's own variables, members and functions whatever they are named, and an engine integer
    // however the text around it reads (a comment, a line break, a loop, a function handle).
    TEST(GuiScriptNumbers, AConversionLoadsWithTheLibrarysWarningWhereverItGoes)
    {
        // Compiles a source and returns the load result; the context is then dropped. No service
        // resolver is set because none of these functions is called, and so the ids they look up
        // need not exist.
        auto load = [](const std::string& source, Collect& sink) {
            core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            for (const core::TypeInfo* type : SurfaceTypes())
                backend->AddType(type);
            for (const core::TypeInfo* type : {core::TypeInfoOf<gui::TabBar>(), core::TypeInfoOf<gui::TextArea>(),
                                               core::TypeInfoOf<gui::TextEditBase>()})
                backend->AddType(type);
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            context->SetDiagnosticSink(&sink);
            return context->LoadSource(core::StringView(source.data(), source.size()), "Numbers.as", {});
        };
        // Opening lines shared by several sources, which give them an engine object with integer
        // properties to assign to.
        const std::string tabs = "    TabBar@ t = TabBar::of(gui::root().find(\"tabs\"));\n";
        const std::string area = "    TextArea@ a = TextArea::of(gui::root().find(\"area\"));\n";
        struct Case
        {
            const char* what;
            // A std::string and not a pointer, because many sources are joined from pieces at run
            // time and the case has to own the result.
            std::string source;
        };
        // Valid code: loads, with the library's warning.
        const Case valid[] = {
            {"a local", "void run(double d)\n{\n    int selected = 0;\n    selected = d * 2;\n}\n"},
            {"a member +=", "class M { int rows = 0; }\nvoid run(double d)\n{\n    M m;\n    m.rows += d;\n}\n"},
            {"the script's own removeTab", "void removeTab(int i) {}\nvoid run(double d)\n{\n    removeTab(d * 2);\n}\n"},
            {"a class's members", "class Layout\n{\n    int index; int rows; int layer; int priority; int order; int mode;\n"
                                  "    void place(float f)\n    {\n        index = f * 2; rows = f * 2; layer = f * 2;\n"
                                  "        priority = f * 2; order = f * 2; mode = f * 2;\n    }\n}\n"},
            {"a local beside an engine call", "void run(double d)\n{\n" + tabs + "    int n = d;\n    t.selected = int(d);\n}\n"},
            {"a local given to the engine later", "void run(double d)\n{\n" + tabs + "    int n = d;\n    t.selected = n;\n}\n"},
            {"a loop beside them", "void run(double d)\n{\n" + tabs +
                                       "    for (int i = 0; i < 3; i++) { int k = i; }\n    int k = d;\n    t.tabIndex = int(d);\n}\n"},
        };
        // Several sources reuse engine names such as selected, rows and removeTab for the script's
        // own integers. The result must depend on what a name refers to and not on how it is
        // spelled.
        for (const Case& c : valid)
        {
            SCOPED_TRACE(c.what);
            Collect sink;
            EXPECT_EQ(load(c.source, sink), core::ErrorCode::Ok) << c.source << (sink.messages.empty() ? "" : sink.messages.back());
            ASSERT_FALSE(sink.messages.empty());
            // The warning has to come without the text "int(x)", in every message the load
            // produced.
            for (const std::string& message : sink.messages)
                EXPECT_EQ(message.find("int(x)"), std::string::npos) << message;
        }
        // A double for an engine integer, however the text hides it: the library's warning too.
        const Case hidden[] = {
            {"a comment with ';'", "void run(double d)\n{\n" + tabs + "    t.selected = /*;*/ d;\n}\n"},
            {"a line comment and a line break", "void run(double d)\n{\n" + tabs + "    t.selected = // ;\n        d;\n}\n"},
            {"rows behind a comment", "void run(double d)\n{\n" + area + "    a.rows = /*;*/ d;\n}\n"},
            {"a function handle", "funcdef void SetInt(int);\nvoid run(double d)\n{\n" + tabs +
                                      "    SetInt@ s = SetInt(t.set_selected);\n    s(d);\n}\n"},
            {"a comment with ')'", "void run(double d)\n{\n" + tabs + "    t.removeTab(/*)*/ d);\n}\n"},
            {"beside a loop", "void run(double d)\n{\n" + tabs + "    for (int i = 0; i < 3; i++) { int k = i; }\n    t.selected = d;\n}\n"},
        };
        // In the hidden cases a ';' or ')' inside a comment, or a line break, stands between the
        // target and the value, which would mislead a check that scanned the source text. With the
        // function handle the conversion happens in the call s(d), where no engine name appears at
        // all.
        for (const Case& c : hidden)
        {
            SCOPED_TRACE(c.what);
            Collect sink;
            EXPECT_EQ(load(c.source, sink), core::ErrorCode::Ok) << c.source << (sink.messages.empty() ? "" : sink.messages.back());
            EXPECT_FALSE(sink.messages.empty());
        }
    }

    // Checks the declarations that the backend writes from the types added in SetUp; the loaded
    // script plays no part.
    TEST_P(GuiScriptSmoke, DeclarationsListTheFacadeAndNodeMethods)
    {
        const std::string text = Str(backend->WriteDeclarations().text.View());
        // The facade's name is spelled differently in each language and comes from the parameter.
        // The remaining names must appear in both outputs, and each is searched for as a plain
        // substring.
        for (const char* expected : {GetParam().facadeName, "getNumber", "captureKey", "childCount", "onCommand", "springTo",
                                     "setModel", "beginEdit", "clearSelection", "expandItem"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected;
        const std::vector<const core::TypeInfo*> types = SurfaceTypes();
        for (const core::TypeInfo* type : types)
            EXPECT_EQ(script::FirstDuplicateMethodName(*type), nullptr) << type->name;
    }

    // Each TEST_P above runs once per entry, so the three tests give six runs. The generator at
    // the end puts the language name in place of an index, which makes a failing backend visible
    // in the test's name.
    INSTANTIATE_TEST_SUITE_P(Backends, GuiScriptSmoke,
                             ::testing::Values(Language{"AngelScript", &script::CreateAngelScriptBackend, kAngelSource, "namespace gui"},
                                               Language{"Luau", &script::CreateLuauBackend, kLuauSource, "declare gui: {"}),
                             [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });
} // namespace
