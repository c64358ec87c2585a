// The item view's in-place editing and row realisation as a user meets them, on the harness: an
// edit through synthetic keys and clicks in one golden log (Glue/ItemEditing.log: refusals, Enter,
// a refused commit, blurs, a removed row), a list of no rows, the top row held still while the
// rows above it are measured, and what a row element paints (Glue/ItemRowCanvas.txt).

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TreeView.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kEnter = 1, kEscape = 2, kF2 = 53;

    core::Array<core::WideString> Texts(std::initializer_list<const char*> texts)
    {
        core::Array<core::WideString> rows;
        for (const char* t : texts)
            rows.PushBack(core::WideString(t));
        return rows;
    }

    // Text rows that count their writes, refuse the text "bad", and can lose a row's key without
    // telling anyone (a model whose rows went away between two notifications).
    class EditModel final : public ListItemModel
    {
    public:
        explicit EditModel(core::Array<core::WideString> rows) : ListItemModel(static_cast<core::Array<core::WideString>&&>(rows)) {}
        bool SetData(const ModelIndex& index, const ModelValue& value) override
        {
            ++writes;
            if (value.GetText() == core::StringView("bad"))
                return false;
            return ListItemModel::SetData(index, value);
        }
        ModelIndex FindKey(i64 key) override { return lost.count(key) != 0 ? ModelIndex() : ListItemModel::FindKey(key); }

        int writes = 0;
        std::set<i64> lost;
    };

    struct EditFixture
    {
        EditFixture() : h(400, 300)
        {
            model = guitest::Make<EditModel>(Texts({"apple", "banana", "cherry", "date", "elder", "fig", "grape"}));
            view = guitest::Make<ListView>();
            guitest::Place(view.Get(), 10, 10, 200, 240);
            h.root->AddChild(view.Get());
            other = guitest::Make<Button>();
            guitest::Place(other.Get(), 250, 10, 100, 30);
            h.root->AddChild(other.Get());
            view->SetOnEditCancelled([this](const ModelIndex& index) { cancelled.push_back(index.row); });
            view->AttachModel(model.Get());
            h.Layout();
        }
        ~EditFixture() { view->AttachModel(nullptr); }

        std::string Focus()
        {
            Node* focused = h.Context()->GetFocused();
            if (focused == nullptr)
                return "-";
            if (focused == view.Get())
                return "view";
            if (view->GetEditor() != nullptr && focused == view->GetEditor())
                return "editor";
            return focused == other.Get() ? "button" : "other";
        }

        std::string Rows()
        {
            std::string s;
            for (usize i = 0; i < model->GetRowCount(); ++i)
                s += (i ? "|" : "") + guitest::Str(core::WideString(model->GetRowText(i)));
            return s;
        }

        // What the edit looks like now: the answer of the step, the edit state, the editor, the
        // focus, the model's rows and writes, and the cancel notifications since the last line.
        void Line(const std::string& what, const std::string& answer = "")
        {
            h.Layout();
            log += what + (answer.empty() ? "" : " -> " + answer) + ": ";
            TextField* editor = view->GetEditor();
            if (view->IsEditing())
                log += "editing row " + std::to_string(view->FindRowByKey(view->GetEditKey())) + " column " +
                       std::to_string(view->GetEditColumn());
            else
                log += "idle";
            if (editor == nullptr)
                log += ", no editor";
            else
            {
                log += std::string(", editor ") + (editor->IsDisplayed() ? "shown" : "hidden");
                if (editor->IsDisplayed())
                    log += " \"" + guitest::Str(core::WideString(editor->GetText())) + "\"" + (editor->HasClass("invalid") ? " invalid" : "");
            }
            log += ", focus " + Focus() + ", rows " + Rows() + ", writes " + std::to_string(model->writes);
            for (i32 row : cancelled)
                log += ", cancelled " + std::to_string(row);
            cancelled.clear();
            log += "\n";
        }

        static std::string Answer(bool b) { return b ? "true" : "false"; }

        void Type(const char* text)
        {
            view->GetEditor()->SelectAll();
            h.Context()->TextInput(text);
        }

        GuiHarness h;
        core::Ref<EditModel> model;
        core::Ref<ListView> view;
        core::Ref<Button> other;
        std::vector<i32> cancelled;
        std::string log;
    };
} // namespace

TEST(ItemViewEditing, EditsThroughKeysAndClicksGiveTheirGoldenLog)
{
    EditFixture f;
    ItemView* v = f.view.Get();

    f.log += "# refusals\n";
    f.Line("begin on row 1, the model not editable", f.Answer(v->BeginEdit(1, 0)));
    f.model->SetEditable(true);
    f.Line("begin on row -1", f.Answer(v->BeginEdit(-1, 0)));
    f.Line("begin on row 7 of 7", f.Answer(v->BeginEdit(7, 0)));
    f.Line("begin on column 1 of a one-column model", f.Answer(v->BeginEdit(1, 1)));
    v->SetCanBeginEdit([](const ModelIndex& index) { return index.row != 2; });
    f.Line("begin on row 2, which the check refuses", f.Answer(v->BeginEdit(2, 0)));

    f.log += "# Enter commits\n";
    f.h.Click(GuiHarness::Centre(v->FindActiveRow(1)));
    f.h.Key(kF2);
    f.Line("F2 on row 1");
    ItemRow* editedRow = v->FindActiveRow(1);
    EXPECT_EQ(v->GetEditor()->GetParent(), editedRow);
    const Rect cell = editedRow->GetContentRect();
    EXPECT_EQ(v->GetEditor()->GetPosition().x, cell.x);
    EXPECT_EQ(v->GetEditor()->GetPosition().y, cell.y);
    EXPECT_EQ(v->GetEditor()->GetSize().x, cell.width);
    EXPECT_TRUE(v->GetEditor()->HasClass("editor"));
    // Another row's layout leaves the editor where its own row put it.
    const Float2 before = v->GetEditor()->GetPosition();
    v->FindActiveRow(0)->Arrange({0.0f, 0.0f, 50.0f, 10.0f});
    v->FindActiveRow(0)->Layout();
    EXPECT_EQ(v->GetEditor()->GetPosition().x, before.x);
    EXPECT_EQ(v->GetEditor()->GetPosition().y, before.y);
    f.Type("kiwi");
    f.Line("typed kiwi");
    f.h.Key(kEnter);
    f.Line("Enter");

    f.log += "# a refused commit, then the blur\n";
    f.Line("begin on row 3", f.Answer(v->BeginEdit(3, 0)));
    f.Type("bad");
    f.h.Key(kEnter);
    f.Line("Enter on bad");
    f.Line("begin on row 4 while row 3 holds bad", f.Answer(v->BeginEdit(4, 0)));
    f.h.Click(GuiHarness::Centre(f.other.Get()));
    f.Line("click on the button");

    f.log += "# the blur commits a text the model takes\n";
    f.Line("begin on row 3 again", f.Answer(v->BeginEdit(3, 0)));
    f.Type("plum");
    f.h.Click(GuiHarness::Centre(f.other.Get()));
    f.Line("click on the button");

    f.log += "# a text the validate check refuses\n";
    v->SetValidateEdit([](const ModelIndex&, core::StringView text) { return text != core::StringView("no"); });
    f.Line("begin on row 4", f.Answer(v->BeginEdit(4, 0)));
    f.Type("no");
    f.h.Key(kEnter);
    f.Line("Enter on no");
    f.h.Key(kEscape);
    f.Line("Escape");
    f.Line("begin on row 4 again", f.Answer(v->BeginEdit(4, 0)));
    f.h.Key(kEscape);
    f.Line("Escape");

    f.log += "# the edited row goes away\n";
    f.Line("begin on row 5", f.Answer(v->BeginEdit(5, 0)));
    f.Type("gone");
    f.model->RemoveAt(5);
    f.Line("row 5 removed");
    f.Line("a commit after it", f.Answer(v->EndEdit(true)));
    f.Line("begin on row 5", f.Answer(v->BeginEdit(5, 0)));
    f.Type("lost");
    f.model->lost.insert(v->GetEditKey());
    f.Line("a commit once its key finds no row", f.Answer(v->EndEdit(true)));

    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/ItemEditing.log", f.log));
}

// A view of no rows realises none and its content is its header alone, whatever its layout.
TEST(ItemViewRealise, NoRowsLeaveTheHeaderHeight)
{
    struct Case
    {
        const char* name;
        const char* view;
        f32 header; // < 0: the view's own
        bool grid;
        f32 expected;
    } cases[] = {
        {"a list", "list", -1.0f, false, 0.0f},       {"a list in grid mode", "list", -1.0f, true, 0.0f},
        {"a table", "table", -1.0f, false, 26.0f},    {"a table with a 40 px header", "table", 40.0f, false, 40.0f},
        {"a table in grid mode", "table", -1.0f, true, 26.0f}, {"a table without a header", "table", 0.0f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(400, 300);
        core::Ref<ItemView> view;
        if (std::string(c.view) == "table")
        {
            core::Ref<TableView> table = guitest::Make<TableView>();
            table->SetColumns("Name|Level");
            if (c.header >= 0.0f)
                table->SetHeaderHeight(c.header);
            view = core::Ref<ItemView>(table.Get());
        }
        else
        {
            view = core::Ref<ItemView>(guitest::Make<ListView>().Get());
            view->SetItems("");
        }
        guitest::Place(view.Get(), 0, 0, 200, 200);
        h.root->AddChild(view.Get());
        if (c.grid)
            view->SetLayoutText("grid");
        h.Layout();
        EXPECT_EQ(view->GetRowCount(), 0) << c.name;
        EXPECT_TRUE(view->GetActiveRows().IsEmpty()) << c.name;
        EXPECT_EQ(view->GetContentExtent().y, c.expected) << c.name;
        EXPECT_EQ(view->GetRowsCreated(), 0u) << c.name;
    }
}

namespace
{
    // A row content whose measured height the binder sets.
    class HeightCell final : public UIWidget
    {
    public:
        Float2 MeasureContent(Float2) override { return {10.0f, height}; }
        f32 height = 0.0f;
    };

    // Rows of varied heights (18 to 50 px, none of them the 24 px estimate) measured lazily.
    struct AnchorFixture
    {
        AnchorFixture() : h(400, 400)
        {
            core::Array<core::WideString> rows;
            for (i32 i = 0; i < 400; ++i)
                rows.PushBack(core::WideString(("row " + std::to_string(i)).c_str()));
            model = guitest::Make<ListItemModel>(static_cast<core::Array<core::WideString>&&>(rows));
            for (i32 i = 0; i < 400; ++i)
                heights.push_back(18.0f + static_cast<f32>((i * 7) % 5) * 8.0f);
            view = guitest::Make<ListView>();
            guitest::Place(view.Get(), 0, 0, 200, 240);
            h.root->AddChild(view.Get());
            view->SetRowHeight(0.0f);
            view->SetRowFunctions({}, [](i32) { return core::Ref<UIWidget>(guitest::Make<HeightCell>().Get()); },
                                  [this](UIWidget* cell, const ModelIndex& index) {
                                      static_cast<HeightCell*>(cell)->height = heights[static_cast<usize>(index.row)];
                                      cell->InvalidateMeasure();
                                  });
            view->AttachModel(model.Get());
            h.Layout();
        }
        ~AnchorFixture() { view->AttachModel(nullptr); }

        // Where the row's element starts on screen, relative to the viewport's top; NaN when the
        // row is not realised.
        f32 ScreenTop(i32 row)
        {
            ItemRow* element = view->FindActiveRow(row);
            if (element == nullptr)
                return std::numeric_limits<f32>::quiet_NaN();
            return element->GetPosition().y - view->GetScrollOffset().y - view->GetContentRect().y;
        }

        GuiHarness h;
        core::Ref<ListItemModel> model;
        core::Ref<ListView> view;
        std::vector<f32> heights;
    };
} // namespace

// Scrolling into rows whose heights are not yet known measures them; the row at the top edge
// when the scroll happened stays where the user saw it, through every step up and down and when
// rows above it change height later.
TEST(ItemViewRealise, TheTopRowStaysWhileHeightsAboveItSettle)
{
    // Unstyled, every new row waits for its style and is measured again in each pass; styled
    // frames settle the heights as measured.
    for (const bool styled : {false, true})
    {
        AnchorFixture f;
        ItemView* v = f.view.Get();
        StyleEngine styles;
        auto frame = [&] {
            if (styled)
                styles.Update(*f.h.root);
            f.h.Layout();
        };
        frame();
        const f32 steps[] = {3000.0f, 2970.0f, 2900.0f, 2811.5f, 2700.0f, 2760.0f, 1200.0f, 1100.0f, 1000.0f};
        for (const f32 to : steps)
        {
            v->SetScrollOffset({0.0f, to});
            const i32 anchor = v->GetScrollAnchorRow();
            const f32 into = v->GetScrollAnchorOffset();
            frame();
            ASSERT_GT(anchor, 0) << to;
            EXPECT_NEAR(f.ScreenTop(anchor), -into, 0.5f) << "styled " << styled << ", scrolled to " << to << ", row " << anchor;
            EXPECT_EQ(v->GetRowMetrics().HeightAt(static_cast<u64>(anchor - 1)), f.heights[static_cast<usize>(anchor - 1)])
                << "the row above is measured";
            EXPECT_EQ(v->GetRowMetrics().HeightAt(static_cast<u64>(anchor)), f.heights[static_cast<usize>(anchor)]);
            if (styled)
            {
                EXPECT_TRUE(v->GetRowMetrics().IsMeasured(static_cast<u64>(anchor - 1))) << to;
            }
        }

        // The row above the top one grows by 30 px: the top row stays.
        const i32 anchor = v->GetScrollAnchorRow();
        const f32 at = f.ScreenTop(anchor);
        ASSERT_NE(v->FindActiveRow(anchor - 1), nullptr);
        f.heights[static_cast<usize>(anchor - 1)] += 30.0f;
        f.model->SetRowText(static_cast<usize>(anchor - 1), "taller");
        frame();
        EXPECT_NEAR(f.ScreenTop(anchor), at, 0.5f) << styled;
        EXPECT_EQ(v->GetRowMetrics().HeightAt(static_cast<u64>(anchor - 1)), f.heights[static_cast<usize>(anchor - 1)]);
        EXPECT_EQ(v->GetScrollAnchorRow(), anchor);
    }
}

// What a row element paints over its content: the view's "selection" part, by default a box of
// (0.18, 0.37, 0.62), only while the row is selected; a part of opacity 0 paints nothing.
TEST(ItemRowDraw, TheSelectionHighlightOnTheRecordingCanvas)
{
    GuiHarness h(300, 200);
    core::Ref<ListView> view = guitest::Make<ListView>();
    guitest::Place(view.Get(), 0, 0, 200, 100);
    h.root->AddChild(view.Get());
    view->SetItems("one|two|three");
    view->SelectOnly(1);
    h.Layout();
    auto draw = [&](const char* what) {
        std::string log = std::string("# ") + what + "\n";
        for (i32 row = 0; row < 3; ++row)
        {
            RecordingCanvas canvas({0, 0, 300, 200});
            ItemRow* element = view->FindActiveRow(row);
            element->DrawContent(&canvas, element->GetLocalRect());
            log += "row " + std::to_string(row) + (element->IsSelected() ? " selected" : "") + "\n" + guitest::Str(canvas.Log());
        }
        return log;
    };
    std::string log = draw("row 1 selected, no selection rule");
    EXPECT_NE(log.find("bg 0.18 0.37 0.62 1"), std::string::npos) << log;
    PartStyle half;
    half.m_opacity = 0.5f;
    half.m_box.background = core::Color(0.5f, 0.25f, 0.0f, 1.0f);
    half.m_hasBackground = true;
    view->SetPartStyle("selection", half);
    log += draw("a selection part of its own colour at opacity 0.5");
    PartStyle faded;
    faded.m_opacity = 0.0f;
    view->SetPartStyle("selection", faded);
    log += draw("a selection part of opacity 0");
    view->ClearSelection();
    view->SetPartStyle("selection", PartStyle());
    h.Layout();
    const std::string none = draw("nothing selected");
    EXPECT_EQ(none.find("DrawBox"), std::string::npos) << none;
    log += none;
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/ItemRowCanvas.txt", log));
}

// A row lays out only the editor it holds, over its own cell; and its highlight covers the whole
// row, padding included. Row 0 is given padding that row 1 lacks, so their cells differ.
TEST(ItemRowDraw, ARowPlacesOnlyItsOwnEditorAndHighlightsPastItsPadding)
{
    EditFixture f;
    f.model->SetEditable(true);
    ASSERT_TRUE(f.view->BeginEdit(1, 0));
    ItemRow* first = f.view->FindActiveRow(0);
    ItemRow* edited = f.view->FindActiveRow(1);
    TextField* editor = f.view->GetEditor();
    ASSERT_TRUE(first != nullptr && edited != nullptr && editor != nullptr);
    ASSERT_EQ(editor->GetParent(), edited);
    const Rect cell = edited->GetContentRect();
    first->SetPadding({20.0f, 3.0f, 5.0f, 3.0f});
    first->Layout();
    EXPECT_EQ(editor->GetPosition().x, cell.x) << "row 0 left row 1's editor alone";
    EXPECT_EQ(editor->GetSize().x, cell.width);

    f.view->SelectOnly(0);
    RecordingCanvas canvas({0, 0, 400, 300});
    first->DrawContent(&canvas, first->GetLocalRect());
    const Rect whole = first->GetLocalRect();
    const std::string expected = "DrawBox 0 0 " + std::to_string(static_cast<int>(whole.width)) + " " +
                                 std::to_string(static_cast<int>(whole.height)) + " bg 0.18 0.37 0.62 1";
    const std::string log = guitest::Str(canvas.Log());
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// A row element takes its view's row tag and starts idle; the list model reports the script's
// ListModel type.
TEST(ItemRowDraw, RowElementsTakeTheirViewsTag)
{
    struct Case
    {
        core::Ref<ItemView> view;
        const char* tag;
    } cases[] = {{core::Ref<ItemView>(guitest::Make<ItemView>().Get()), "itemrow"},
                 {core::Ref<ItemView>(guitest::Make<ListView>().Get()), "listviewrow"},
                 {core::Ref<ItemView>(guitest::Make<TableView>().Get()), "tablerow"},
                 {core::Ref<ItemView>(guitest::Make<TreeView>().Get()), "treerow"}};
    for (const Case& c : cases)
    {
        core::Ref<ItemRow> row = guitest::Make<ItemRow>(c.view.Get());
        EXPECT_EQ(guitest::Str(core::WideString(row->GetTag())), c.tag);
        EXPECT_EQ(row->GetOwner(), c.view.Get());
        EXPECT_EQ(row->GetCell(), nullptr);
        EXPECT_EQ(row->GetRow(), -1);
        EXPECT_EQ(row->GetKey(), -1);
        EXPECT_EQ(row->GetKind(), 0);
        EXPECT_FALSE(row->IsSelected());
        EXPECT_TRUE(row->NeedsRebind());
        EXPECT_FALSE(row->IsClaimed());
    }
    core::Ref<ListItemModel> model = guitest::Make<ListItemModel>();
    EXPECT_EQ(model->GetType(), core::TypeInfoOf<ListModel>());
    EXPECT_FALSE(model->IsEditable(ModelIndex{0, 0, -1}));
    EXPECT_EQ(model->RowCount(ModelIndex()), 0u);
}

namespace
{
    // Counts the blocks it hands out; the default allocator does the work.
    class CountingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            ++blocks;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        usize blocks = 0;
    };
} // namespace

// A view's row elements, their cells, its editor, its own list model and its template rows come
// from the view's allocator, so the view's tree lives where the view was made.
TEST(ItemViewAllocation, RowsCellsEditorAndModelComeFromTheViewsAllocator)
{
    RegisterGuiElementTypes();
    CountingAllocator allocator;
    GuiHarness h(300, 200);
    {
        core::Ref<ListView> view = core::MakeRef<ListView>(&allocator);
        guitest::Place(view.Get(), 0, 0, 200, 100);
        h.root->AddChild(view.Get());
        view->SetItems("one|two|three");
        h.Layout();
        ListModel* model = view->GetModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(static_cast<ListItemModel*>(model)->MemoryAllocator(), &allocator);
        ASSERT_EQ(view->GetActiveRows().Size(), 3u);
        for (const core::Ref<ItemRow>& row : view->GetActiveRows())
        {
            EXPECT_EQ(row->MemoryAllocator(), &allocator);
            ASSERT_NE(row->GetCell(), nullptr);
            EXPECT_EQ(row->GetCell()->MemoryAllocator(), &allocator);
        }
        static_cast<ListItemModel*>(model)->SetEditable(true);
        ASSERT_TRUE(view->BeginEdit(1, 0));
        EXPECT_EQ(view->GetEditor()->MemoryAllocator(), &allocator);
        ASSERT_TRUE(view->EndEdit(false));

        ASSERT_TRUE(view->AddTemplate("", "<Label text=\"{{item}}\"/>"));
        h.Layout();
        ASSERT_FALSE(view->GetActiveRows().IsEmpty());
        UIWidget* content = view->GetActiveRows()[0]->GetCell();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->MemoryAllocator(), &allocator);
        ASSERT_GT(content->GetChildCount(), 0u);
        EXPECT_EQ(static_cast<UIWidget*>(content->GetChild(0))->MemoryAllocator(), &allocator) << "the template's element";
        h.root->RemoveChild(view.Get());
    }
    EXPECT_GT(allocator.blocks, 10u);
}
