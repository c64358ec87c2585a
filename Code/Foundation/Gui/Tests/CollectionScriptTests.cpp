// The item views' script methods through their records: refusals before anything runs, setModel
// over held and derived models, in-place editing begun by script and ended by the editor's
// submit and blur handlers, selection, a tree's rows opened and closed, and the row index a
// pointer event's script record carries; the tab records, whose moves and removals reach the
// pages through the tab view's handlers.

#include "GuiHarness.h"

#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Tweens.h"
#include "Script/ScriptBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    using core::ErrorCode;
    using core::Variant;
    using guitest::GuiHarness;
    using guitest::Str;

    // Passed to harness.Key to submit the open editor: the edit test presses it once over a
    // refused text and once over a good one.
    constexpr u32 kEnter = 1;

    // Builds the array in the order given, so a row's index in the model is its position in the
    // list: with "apple", "banana", "cherry", "date", row 2 is "cherry".
    core::Array<core::WideString> Rows(std::initializer_list<const char*> texts)
    {
        core::Array<core::WideString> rows;
        for (const char* text : texts)
            rows.PushBack(core::WideString(text));
        return rows;
    }

    // Editable text rows; "bad" is refused as an edit.
    class EditModel final : public gui::ListItemModel
    {
    public:
        // The array arrives by value and is cast to an rvalue, which lets the base constructor
        // take over its storage; the parameter must not be read after that.
        explicit EditModel(core::Array<core::WideString> rows) : ListItemModel(static_cast<core::Array<core::WideString>&&>(rows))
        {
            SetEditable(true);
        }
        bool SetData(const gui::ModelIndex& index, const gui::ModelValue& value) override
        {
            // The refusal comes before the base call, so the stored row stays as it was. A false
            // return is what makes a commit fail, and the edit test leans on that to tell submit
            // from blur.
            if (value.GetText() == core::StringView("bad"))
                return false;
            return ListItemModel::SetData(index, value);
        }
    };

    // Records the event records a script handler receives.
    class RecordSpy final : public script::IScriptDelegate
    {
    public:
        // Stores the row index when the call carries exactly one argument and that argument is an
        // event record. A call of another shape adds no entry, so a wrong argument list shows up
        // as a missing index rather than as a wrong one.
        core::Result<Variant> Invoke(core::Span<Variant> args) override
        {
            if (args.Size() == 1)
                if (const gui::GuiEventRecord* record = args[0].TryGet<gui::GuiEventRecord>())
                    indices.push_back(record->index);
            return Variant(false);
        }
        // One entry per accepted call, in call order. Its size therefore also tells how often the
        // handler ran for one click.
        std::vector<i32> indices;
    };

    // Calls the nearest record of that name along the base chain, the object typed as T.
    template <class T>
    core::Result<Variant> CallOn(T* self, const char* name, std::vector<Variant> args = {})
    {
        // Starts at T's own records and climbs to the base types, so a method of T hides one of
        // the same name further up. Names alone are matched, which lets wrong argument counts and
        // kinds reach the record's own Invoke, where the refusal tests want them. The object is
        // passed as T even when the record belongs to a base.
        for (const core::TypeInfo* t = core::TypeInfoOf<T>(); t != nullptr; t = t->base)
            for (u32 i = 0; i < t->methodCount; ++i)
                if (std::string(t->methods[i].name) == name)
                    return t->methods[i].Invoke(core::ObjectRef(self, core::TypeInfoOf<T>()),
                                                core::Span<Variant>(args.data(), args.size()));
        // A misspelled name marks the test as failed and returns NotFound. Refused() accepts
        // InvalidArgument alone, so a missing method cannot pass for a refused call.
        ADD_FAILURE() << "no method " << name;
        return ErrorCode::NotFound;
    }

    // A call that succeeds and returns false is not a refusal: beginEdit on row -1 answers that
    // way, while beginEdit with doubles fails with InvalidArgument.
    bool Refused(const core::Result<Variant>& result) { return !result && result.Error() == ErrorCode::InvalidArgument; }
    Variant Int(i32 value) { return Variant(value); }
    // The value is typed as the base ListModel whatever the model really is, so an EditModel and a
    // TreeModel reach setModel in the same wrapping. The Ref adds a holder of its own for as long
    // as the argument lives.
    Variant HeldModel(gui::ListModel* model) { return Variant(core::Ref<gui::ListModel>(model), core::TypeInfoOf<gui::ListModel>()); }

    // A list view of four rows with a focusable button to its right. The button lies outside the
    // view, so focusing it takes the focus away from an open editor, and a pointer event on it has
    // no row around its target.
    struct CollectionFixture : ::testing::Test
    {
        void SetUp() override
        {
            gui::RegisterGuiTypes();
            model = guitest::Make<EditModel>(Rows({"apple", "banana", "cherry", "date"}));
            list = guitest::Make<gui::ListView>();
            guitest::Place(list.Get(), 0, 0, 200, 160);
            harness.root->AddChild(list.Get());
            button = guitest::Make<gui::Button>();
            button->SetFocusable(true);
            guitest::Place(button.Get(), 220, 0, 60, 30);
            harness.root->AddChild(button.Get());
            // The model goes in through the script record, so each test that uses this fixture
            // first passes a successful setModel. If the assertion fails, googletest skips the
            // test body but still runs TearDown, and the list already exists by then.
            ASSERT_TRUE(CallOn(view(), "setModel", {HeldModel(model.Get())}));
            // Laid out after the model is attached: the pointer test asks for active row 2 without
            // another layout of its own.
            harness.Layout();
        }
        // Detaches the model while both objects are alive. The members go in reverse order, so the
        // model's reference is released before the harness, whose root still has the list as a
        // child.
        void TearDown() override { list->AttachModel(nullptr); }

        // The return type matters: it makes CallOn deduce ItemView, so the lookup starts at the
        // records of ItemView and the object is handed over under that type.
        gui::ItemView* view() { return list.Get(); }
        // Reads the model rather than the view, so an edit counts as committed once it has reached
        // the stored rows.
        std::string Row(usize row) { return Str(core::WideString(model->GetRowText(row))); }

        // Declared first and so destroyed last, after the references to the model, the list and
        // the button are released.
        GuiHarness harness{400.0f, 300.0f};
        core::Ref<EditModel> model;
        core::Ref<gui::ListView> list;
        core::Ref<gui::Button> button;
    };

    TEST_F(CollectionFixture, WrongCountsAndKindsAreRefusedAndChangeNothing)
    {
        // Multiple mode with one selected row makes both selection calls visible if they ran by
        // mistake: selectAll would raise the count to 4 and clearSelection would drop it to 0,
        // while the check at the end wants 1.
        list->SetSelectionModeText("multi");
        list->SetSelected(1);
        // An object held by reference like a model but of an unrelated type, so the refusal has to
        // come from the type check and not from an empty box.
        core::Ref<gui::Tween> tween = guitest::Make<gui::Tween>();
        core::Ref<gui::TreeView> tree = guitest::Make<gui::TreeView>();
        struct Case
        {
            const char* what;
            // The call sits in a function and runs inside the loop below, so a failure is reported
            // with the text of its own case.
            std::function<bool()> refused;
        };
        // Several refused numbers would be fine as values: 0.0, 1.0 and a 64-bit 0 all name
        // existing indices. They are refused for their kind, with no conversion to a 32-bit
        // integer, whereas an integer out of range is accepted and does nothing.
        const Case cases[] = {
            {"setModel with nothing in the box", [&] { return Refused(CallOn(view(), "setModel", {Variant()})); }},
            {"setModel with a tween", [&] { return Refused(CallOn(view(), "setModel", {Variant(tween)})); }},
            {"setModel with a node value", [&] { return Refused(CallOn(view(), "setModel", {gui::VariantFromNode(button.Get())})); }},
            {"setModel with a text", [&] { return Refused(CallOn(view(), "setModel", {Variant(core::WideString("rows"))})); }},
            {"setModel without arguments", [&] { return Refused(CallOn(view(), "setModel")); }},
            {"beginEdit with one index", [&] { return Refused(CallOn(view(), "beginEdit", {Int(1)})); }},
            {"beginEdit with doubles", [&] { return Refused(CallOn(view(), "beginEdit", {Variant(1.0), Variant(0.0)})); }},
            {"beginEdit with a float column", [&] { return Refused(CallOn(view(), "beginEdit", {Int(1), Variant(0.0f)})); }},
            {"beginEdit with three indices", [&] { return Refused(CallOn(view(), "beginEdit", {Int(1), Int(0), Int(0)})); }},
            {"selectAll with an argument", [&] { return Refused(CallOn(view(), "selectAll", {Variant(true)})); }},
            {"clearSelection with an argument", [&] { return Refused(CallOn(view(), "clearSelection", {Int(0)})); }},
            {"expandItem with a double", [&] { return Refused(CallOn(tree.Get(), "expandItem", {Variant(0.0)})); }},
            {"expandItem with a 64-bit index", [&] { return Refused(CallOn(tree.Get(), "expandItem", {Variant(u64(0))})); }},
            {"collapseItem without a row", [&] { return Refused(CallOn(tree.Get(), "collapseItem")); }},
        };
        for (const Case& c : cases)
            EXPECT_TRUE(c.refused()) << c.what;
        EXPECT_EQ(list->GetModel(), model.Get());
        EXPECT_FALSE(list->IsEditing());
        EXPECT_EQ(list->GetSelectedCount(), 1u);
        EXPECT_TRUE(list->IsRowSelected(1));
    }

    TEST_F(CollectionFixture, SetModelTakesDerivedModelsAndNullDetaches)
    {
        // A tree model is a list model: the view shows its top rows.
        core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
        // A parent of -1 makes a top node, so both nodes are rows that the list view shows.
        tree->AddNode(-1, "one");
        tree->AddNode(-1, "two");
        ASSERT_TRUE(CallOn(view(), "setModel", {HeldModel(tree.Get())}));
        EXPECT_EQ(list->GetModel(), tree.Get());
        EXPECT_EQ(list->GetRowCount(), 2);
        // The view holds the script's model: it outlives the caller's reference.
        gui::ListModel* held = tree.Get();
        // Drops the test's own reference. The raw pointer kept above serves for comparing
        // addresses, and reading row 1 through the view shows that the model is still alive.
        tree.Reset();
        EXPECT_EQ(list->GetModel(), held);
        EXPECT_EQ(Str(list->GetRowText(1)), "two");
        // A null reference typed as ListModel means "no model" and detaches. It differs from the
        // untyped empty value in the refusal test, which fails with InvalidArgument.
        core::Result<Variant> none = CallOn(view(), "setModel", {Variant(core::Ref<gui::ListModel>(), core::TypeInfoOf<gui::ListModel>())});
        ASSERT_TRUE(none);
        EXPECT_TRUE(none.Value().IsEmpty());
        EXPECT_EQ(list->GetModel(), nullptr);
        EXPECT_EQ(list->GetRowCount(), 0);
        // Without a model nothing can be edited.
        core::Result<Variant> edit = CallOn(view(), "beginEdit", {Int(0), Int(0)});
        ASSERT_TRUE(edit);
        // The argument kinds are right, so the call itself succeeds and the answer lies in its
        // value: false, because no editor was opened.
        EXPECT_FALSE(edit.Value().Get<bool>());
    }

    // beginEdit opens the editor; its submit handler commits, and its blur handler commits or,
    // when the commit is refused, cancels.
    TEST_F(CollectionFixture, ScriptEditsEndThroughTheEditorsSubmitAndBlur)
    {
        // -1 stands for "no cancel reported", since no row has that index. It must still be -1
        // after the two commits and become 3 after the refused blur.
        i32 cancelled = -1;
        list->SetOnEditCancelled([&](const gui::ModelIndex& index) { cancelled = index.row; });
        // The four rows are 0 to 3, so -1 and 4 are the nearest indices outside them on either
        // side.
        for (const auto& [row, expected] : {std::pair{-1, false}, std::pair{4, false}})
        {
            core::Result<Variant> outside = CallOn(view(), "beginEdit", {Int(row), Int(0)});
            ASSERT_TRUE(outside);
            EXPECT_EQ(outside.Value().Get<bool>(), expected) << row;
        }
        EXPECT_FALSE(list->IsEditing());

        core::Result<Variant> begun = CallOn(view(), "beginEdit", {Int(1), Int(0)});
        ASSERT_TRUE(begun);
        ASSERT_TRUE(begun.Value().Get<bool>());
        ASSERT_TRUE(list->IsEditing());
        // Fetched once and used again for the edits of rows 2 and 3, so the test relies on the
        // view reusing one editor for successive edits.
        gui::TextField* editor = list->GetEditor();
        ASSERT_TRUE(editor->IsFocused());
        EXPECT_EQ(Str(core::WideString(editor->GetText())), "banana");
        EXPECT_EQ(list->GetSelectedCount(), 0u) << "editing selects nothing";

        // Submit: a refused text keeps the editor open and marks it; a good one commits.
        editor->SetText("bad");
        // Enter reaches the submit handler, the commit asks EditModel::SetData, and its false
        // leaves the editor open with the "invalid" class. No cancel is reported on this path, so
        // the user can correct the text.
        harness.Key(kEnter);
        EXPECT_TRUE(list->IsEditing());
        EXPECT_TRUE(editor->HasClass("invalid"));
        editor->SetText("blueberry");
        harness.Key(kEnter);
        EXPECT_FALSE(list->IsEditing());
        EXPECT_EQ(Row(1), "blueberry");
        EXPECT_TRUE(list->IsFocused()) << "the focus goes back to the view";
        EXPECT_EQ(cancelled, -1);

        // Blur: a good text commits.
        ASSERT_TRUE(CallOn(view(), "beginEdit", {Int(2), Int(0)}).Value().Get<bool>());
        EXPECT_FALSE(editor->HasClass("invalid")) << "a new edit starts clean";
        editor->SetText("cranberry");
        // Moving the focus to the button raises the editor's blur, which commits "cranberry"
        // without an Enter.
        button->Focus();
        EXPECT_FALSE(list->IsEditing());
        EXPECT_EQ(Row(2), "cranberry");
        EXPECT_EQ(cancelled, -1);

        // Blur with a refused text: the commit fails, the edit is cancelled and the row kept.
        ASSERT_TRUE(CallOn(view(), "beginEdit", {Int(3), Int(0)}).Value().Get<bool>());
        editor->SetText("bad");
        // The same refused text that kept the editor open on submit closes it here, since the
        // editor has already lost the focus. Row 3 stays "date" and the cancel callback gets index
        // 3.
        button->Focus();
        EXPECT_FALSE(list->IsEditing());
        EXPECT_EQ(Row(3), "date");
        EXPECT_EQ(cancelled, 3);
        // Ending an edit by blur leaves the focus where the user put it, unlike submit, which
        // hands it back to the view.
        EXPECT_TRUE(button->IsFocused());
    }

    TEST_F(CollectionFixture, SelectAllOnlyInMultipleModeAndClearSelection)
    {
        list->SetSelected(2);
        // Outside multiple mode the call still succeeds and leaves the selection alone, so a
        // script gets no error to handle.
        ASSERT_TRUE(CallOn(view(), "selectAll"));
        EXPECT_EQ(list->GetSelectedCount(), 1u) << "single mode keeps its one row";
        list->SetSelectionModeText("multi");
        core::Result<Variant> all = CallOn(view(), "selectAll");
        ASSERT_TRUE(all);
        EXPECT_TRUE(all.Value().IsEmpty());
        EXPECT_EQ(list->GetSelectedCount(), 4u);
        ASSERT_TRUE(CallOn(view(), "clearSelection"));
        EXPECT_EQ(list->GetSelectedCount(), 0u);
    }

    TEST(CollectionScript, ExpandAndCollapseItemOpenShownRowsOnly)
    {
        gui::RegisterGuiTypes();
        GuiHarness harness(300.0f, 300.0f);
        core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
        // AddNode returns a node index, which serves as the parent of later nodes. The calls below
        // take shown row numbers instead: B is the third node added but sits in row 1 while A is
        // closed.
        const i32 a = tree->AddNode(-1, "A");
        tree->AddNode(a, "A1");
        const i32 b = tree->AddNode(-1, "B");
        tree->AddNode(b, "B1");
        core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
        guitest::Place(view.Get(), 0, 0, 200, 200);
        harness.root->AddChild(view.Get());
        ASSERT_TRUE(CallOn(static_cast<gui::ItemView*>(view.Get()), "setModel", {HeldModel(tree.Get())}));
        harness.Layout();
        // Four nodes but two rows, because both top nodes start closed.
        ASSERT_EQ(view->GetRowCount(), 2);
        // Rows outside the shown ones do nothing.
        for (i32 row : {-1, 2, 1000})
            ASSERT_TRUE(CallOn(view.Get(), "expandItem", {Int(row)})) << row;
        EXPECT_EQ(view->GetRowCount(), 2);
        // Row 1 is B, so the rows become A, B, B1.
        core::Result<Variant> opened = CallOn(view.Get(), "expandItem", {Int(1)});
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened.Value().IsEmpty());
        EXPECT_EQ(view->GetRowCount(), 3);
        EXPECT_TRUE(view->IsRowExpanded(1));
        // A1 goes in below A, which gives A, A1, B, B1. Row numbers taken before this call no
        // longer fit the rows after A.
        ASSERT_TRUE(CallOn(view.Get(), "expandItem", {Int(0)}));
        EXPECT_EQ(view->GetRowCount(), 4);
        // B moved down to row 2 when A opened.
        ASSERT_TRUE(CallOn(view.Get(), "collapseItem", {Int(2)}));
        // Closing B hides B1 and leaves A, A1, B.
        EXPECT_EQ(view->GetRowCount(), 3);
        ASSERT_TRUE(CallOn(view.Get(), "collapseItem", {Int(0)}));
        EXPECT_EQ(view->GetRowCount(), 2);
        EXPECT_FALSE(view->IsRowExpanded(0));
        // The harness was made first and is destroyed last, with the view still under its root, so
        // the view lets go of the model before the local references are released.
        view->AttachModel(nullptr);
    }

    // Tab moves and removals by script keep a tab view's pages in step through its bar handlers.
    TEST(CollectionScript, TabRecordsMoveAndRemovePagesThroughTheViewsHandlers)
    {
        gui::RegisterGuiTypes();
        GuiHarness harness(300.0f, 200.0f);
        core::Ref<gui::TabView> view = guitest::Make<gui::TabView>();
        guitest::Place(view.Get(), 0, 0, 300, 200);
        harness.root->AddChild(view.Get());
        // Keeps every page alive after its removal, so order() can go on comparing addresses with
        // pages that have left the host.
        std::vector<core::Ref<gui::TabPage>> pages;
        for (const char* title : {"A", "B", "C"})
        {
            pages.push_back(guitest::Make<gui::TabPage>());
            pages.back()->SetTitle(title);
            // Pages go straight into the page host; the tab count of 3 checked below shows that
            // the bar gains a tab for each of them without a call on the bar.
            view->GetPageHost()->AddChild(pages.back().Get());
        }
        // Writes one letter per child of the host, in child order, found by comparing pointers
        // with the pages made above. A removed page adds no letter, so one string shows both order
        // and membership.
        auto order = [&] {
            std::string out;
            for (u64 i = 0; i < view->GetPageHost()->GetChildCount(); ++i)
                for (usize p = 0; p < pages.size(); ++p)
                    if (view->GetPageHost()->GetChild(i) == pages[p].Get())
                        out += char('A' + p);
            return out;
        };
        gui::TabBar* bar = view->GetTabBar();
        EXPECT_EQ(CallOn(view.Get(), "pageCount").Value().Get<i32>(), 3);
        EXPECT_EQ(CallOn(bar, "tabCount").Value().Get<i32>(), 3);
        EXPECT_TRUE(Refused(CallOn(bar, "moveTab", {Variant(0.0), Variant(2.0)})));
        EXPECT_TRUE(Refused(CallOn(bar, "removeTab", {Int(0), Int(1)})));
        EXPECT_TRUE(Refused(CallOn(view.Get(), "removePage", {Variant(0.0f)})));
        EXPECT_EQ(order(), "ABC");
        // The target index counts after the tab is taken out: A leaves B, C and goes in at index
        // 2, which gives B, C, A. The test moves no page itself; the order seen in the host comes
        // from the bar's handlers.
        ASSERT_TRUE(CallOn(bar, "moveTab", {Int(0), Int(2)}));
        EXPECT_EQ(order(), "BCA");
        // Out of range or equal indices do nothing.
        for (const auto& [from, to] : {std::pair{0, 3}, std::pair{-1, 1}, std::pair{1, 1}})
            ASSERT_TRUE(CallOn(bar, "moveTab", {Int(from), Int(to)}));
        EXPECT_EQ(order(), "BCA");
        // Tab 0 is B by now, so its page goes and C, A remain.
        ASSERT_TRUE(CallOn(bar, "removeTab", {Int(0)}));
        EXPECT_EQ(order(), "CA");
        // Index 5 is an integer past the end: the call succeeds and removes no page. Index 1 in
        // the next call is A.
        ASSERT_TRUE(CallOn(view.Get(), "removePage", {Int(5)}));
        ASSERT_TRUE(CallOn(view.Get(), "removePage", {Int(1)}));
        EXPECT_EQ(order(), "C");
        EXPECT_EQ(CallOn(view.Get(), "pageCount").Value().Get<i32>(), 1);
    }

    // A pointer event's record names the model row of the nearest item row at or above its
    // target; other kinds, and targets outside rows, read -1.
    TEST_F(CollectionFixture, PointerRecordsCarryTheRowIndexAroundTheTarget)
    {
        const gui::ItemRow* row2 = list->FindActiveRow(2);
        ASSERT_NE(row2, nullptr);
        ASSERT_NE(row2->GetCell(), nullptr);
        struct Case
        {
            const char* what;
            gui::Node* target;
            i32 code;
            i32 index;
        };
        // The lookup starts at the target and goes up through its parents, so the cell and the row
        // both give 2. The view lies above the rows and gives -1, and a null target must give -1
        // as well.
        const Case cases[] = {
            {"the cell inside row 2", row2->GetCell(), gui::event::kMouseDown, 2},
            {"row 2 itself", const_cast<gui::ItemRow*>(row2), gui::event::kClick, 2},
            {"the view around the rows", list.Get(), gui::event::kClick, -1},
            {"a button outside the view", button.Get(), gui::event::kContextMenu, -1},
            {"no target", nullptr, gui::event::kMouseMove, -1},
        };
        for (const Case& c : cases)
        {
            // The event is built by hand and not dispatched, so the target has to be set here. The
            // name passed is "click" in each case, which leaves the native event and its target to
            // decide the index.
            gui::PointerEvent pointer(c.code, {5.0f, 5.0f}, 0, 1);
            pointer.target = c.target;
            EXPECT_EQ(gui::GuiEventRecord::FromNative(pointer, "click").index, c.index) << c.what;
        }
        // A key event inside a row is no pointer event.
        gui::KeyEvent key(gui::event::kKeyDown, 42, 0);
        // The same target gives 2 for a pointer event, so the -1 here comes from the kind of
        // event.
        key.target = row2->GetCell();
        EXPECT_EQ(gui::GuiEventRecord::FromNative(key, "keydown").index, -1);

        // Through a script handler on the view: a click on row 3 reads 3 as it bubbles up.
        core::Ref<RecordSpy> spy = core::MakeRef<RecordSpy>(core::DefaultAllocator());
        // Registered through the Node record "on", with the spy wrapped as the delegate interface
        // it implements, in the same way as HeldModel wraps a model as its base.
        core::Result<Variant> id = CallOn(static_cast<gui::Node*>(list.Get()), "on",
                                          {Variant(core::WideString("click")),
                                           Variant(core::Ref<script::IScriptDelegate>(spy.Get()),
                                                   core::TypeInfoOf<script::IScriptDelegate>())});
        ASSERT_TRUE(id);
        const gui::Rect r = list->GetRowRect(3);
        // The row rectangle does not include scrolling, so the vertical offset is subtracted
        // before the conversion to screen coordinates. The point lies 20 to the right of the row's
        // left edge and halfway down it.
        const gui::Float2 p = list->LocalToScreen({r.x + 20.0f, r.y + r.height * 0.5f - list->GetScrollOffset().y});
        harness.Click(p);
        ASSERT_EQ(spy->indices.size(), 1u);
        EXPECT_EQ(spy->indices[0], 3);
    }
} // namespace
