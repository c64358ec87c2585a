// Row templates of the item views written in markup: placeholders of the row's index, its item
// and its columns, literal braces that are not placeholders, the template chosen by a type column,
// rows pooled per template, and templates under widgets that take none.

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    const LengthContext kLengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    core::Ref<Node> Build(const char* markup)
    {
        RegisterGuiElementTypes();
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, kLengths);
        core::Array<ParseProblem> problems;
        builder.SetProblems(&problems);
        core::Ref<Node> node = builder.Build(markup);
        for (const ParseProblem& p : problems)
            ADD_FAILURE() << guitest::Str(p.message);
        return node;
    }

    // Name and kind columns: people of kind link, file and folder.
    core::Ref<TableModel> People()
    {
        core::Ref<TableModel> model = guitest::Make<TableModel>();
        core::Array<core::WideString> columns;
        columns.PushBack(core::WideString("Name"));
        columns.PushBack(core::WideString("kind"));
        model->SetColumns(static_cast<core::Array<core::WideString>&&>(columns));
        const char* const rows[][2] = {{"Ada", "folder"}, {"Bo", "file"}, {"Cy", "link"}, {"Anna", "link"}, {"Di", ""}};
        for (const auto& row : rows)
        {
            core::Array<ModelValue> cells;
            cells.PushBack(ModelValue(core::StringView(row[0])));
            cells.PushBack(ModelValue(core::StringView(row[1])));
            model->AppendRow(static_cast<core::Array<ModelValue>&&>(cells));
        }
        return model;
    }

    // The text of the first label under a row's content.
    std::string RowText(ItemView* view, i32 row)
    {
        ItemRow* element = view->FindActiveRow(row);
        if (element == nullptr || element->GetCell() == nullptr)
            return "<no row>";
        UIWidget* cell = element->GetCell();
        if (cell->GetChildCount() == 0)
            return "<empty>";
        Label* label = core::Cast<Label>(static_cast<core::Object*>(cell->GetChild(0)));
        return label != nullptr ? guitest::Str(core::WideString(label->GetText())) : "<not a label>";
    }
} // namespace

TEST(ItemViewTemplates, PlaceholdersTypesAndLiteralBraces)
{
    GuiHarness h(300, 300);
    core::Ref<Node> built = Build(R"(<ListView row-type-column="kind">
  <template><Label text="Row {{index}}: {{ item.Name }}!"/></template>
  <template type="folder"><Label text="Folder {{item.Name}} at {{ index }}"/></template>
  <template type="file"><Label text="{{  item}}!"/></template>
</ListView>)");
    ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(built.Get()));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetTemplateCount(), 3);
    EXPECT_EQ(guitest::Str(core::WideString(view->GetRowTypeColumn())), "kind");
    guitest::Place(view, 0, 0, 200, 200);
    h.root->AddChild(view);
    core::Ref<TableModel> model = People();
    view->AttachModel(model.Get());
    h.Layout();

    struct Case
    {
        i32 row;
        i32 kind;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "Folder Ada at 0"},
        // Two blanks after the braces are no placeholder: the attribute is applied as written.
        {1, 2, "{{  item}}!"},
        {2, 0, "Row 2: Cy!"},
        {3, 0, "Row 3: Anna!"},
        {4, 0, "Row 4: Di!"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(view->GetRowKind(c.row), c.kind) << c.row;
        EXPECT_EQ(RowText(view, c.row), c.text) << c.row;
        EXPECT_EQ(view->FindActiveRow(c.row)->GetKind(), c.kind) << c.row;
        EXPECT_EQ(guitest::Str(view->FindActiveRow(c.row)->GetCell()->GetTag()), "templaterow");
    }
    // Rebinding keeps the built nodes: a changed cell only refills its bindings.
    Node* before = view->FindActiveRow(3)->GetCell()->GetChild(0);
    model->SetCell(3, 0, ModelValue(core::StringView("Anne")));
    h.Layout();
    EXPECT_EQ(view->FindActiveRow(3)->GetCell()->GetChild(0), before);
    EXPECT_EQ(RowText(view, 3), "Row 3: Anne!");
    // A column no header names gives the untyped template to every row.
    view->SetRowTypeColumn("missing");
    h.Layout();
    EXPECT_EQ(RowText(view, 0), "Row 0: Ada!");
    view->AttachModel(nullptr);
}

// A template row lays its built root over the row's content box less the root's own margins; of
// several untyped templates the first one is the default.
TEST(ItemViewTemplates, RowsFillTheirBoxLessMarginsAndTheFirstUntypedIsTheDefault)
{
    GuiHarness h(300, 300);
    core::Ref<Node> built = Build(R"(<ListView row-type-column="kind">
  <template type="file"><Label text="file {{item.Name}}"/></template>
  <template><Label margin="3px 5px 7px 11px" text="first {{item.Name}}"/></template>
  <template><Label text="second {{item.Name}}"/></template>
</ListView>)");
    ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(built.Get()));
    ASSERT_NE(view, nullptr);
    guitest::Place(view, 0, 0, 200, 200);
    h.root->AddChild(view);
    core::Ref<TableModel> model = People();
    view->AttachModel(model.Get());
    h.Layout();
    EXPECT_EQ(view->GetRowKind(1), 0);
    EXPECT_EQ(RowText(view, 1), "file Bo");
    EXPECT_EQ(view->GetRowKind(2), 1); // "link" names no template
    EXPECT_EQ(RowText(view, 2), "first Cy");

    UIWidget* cell = view->FindActiveRow(2)->GetCell();
    ASSERT_EQ(cell->GetChildCount(), 1u);
    const Rect box = cell->GetContentRect();
    ASSERT_GT(box.width, 16.0f);
    ASSERT_GT(box.height, 10.0f);
    const Node* label = cell->GetChild(0);
    EXPECT_EQ(label->GetPosition().x, box.x + 11.0f);
    EXPECT_EQ(label->GetPosition().y, box.y + 3.0f);
    EXPECT_EQ(label->GetSize().x, box.width - 16.0f);
    EXPECT_EQ(label->GetSize().y, box.height - 10.0f);
    view->AttachModel(nullptr);
}

TEST(ItemViewTemplates, EveryTemplateTypedFallsBackToTheFirst)
{
    GuiHarness h(300, 300);
    core::Ref<Node> built = Build(R"(<ListView>
  <template type="folder"><Label text="F {{item.Name}}"/></template>
  <template type="file"><Label text="f {{item.Name}}"/></template>
</ListView>)");
    ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(built.Get()));
    ASSERT_NE(view, nullptr);
    guitest::Place(view, 0, 0, 200, 200);
    h.root->AddChild(view);
    core::Ref<TableModel> model = People();
    view->AttachModel(model.Get());
    h.Layout();
    EXPECT_EQ(RowText(view, 2), "F Cy"); // no type column yet: template 0
    view->SetRowTypeColumn("kind");
    h.Layout();
    EXPECT_EQ(RowText(view, 1), "f Bo");
    EXPECT_EQ(RowText(view, 2), "F Cy"); // "link" names no template
    view->AttachModel(nullptr);
}

TEST(ItemViewTemplates, TemplatesOnlyReachItemViewsAndNeedAnElement)
{
    core::Ref<Node> panel = Build(R"(<Panel><template><Label text="x"/></template><Label text="kept"/></Panel>)");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->GetChildCount(), 1u);
    core::Ref<Node> empty = Build(R"(<ListView><template>just text</template></ListView>)");
    ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(empty.Get()));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetTemplateCount(), 0);
    // Without templates a type column changes nothing: the list's own labels stay.
    GuiHarness h(300, 300);
    guitest::Place(view, 0, 0, 200, 100);
    h.root->AddChild(view);
    view->SetItems("one|two");
    view->SetRowTypeColumn("kind");
    h.Layout();
    ASSERT_NE(view->FindActiveRow(0), nullptr);
    EXPECT_EQ(guitest::Str(view->FindActiveRow(0)->GetCell()->GetTag()), "listcell");
    // A template that does not parse leaves its rows empty; they still take their height.
    EXPECT_TRUE(view->AddTemplate("", "<Label text='unclosed'"));
    h.Layout();
    ASSERT_NE(view->FindActiveRow(1), nullptr);
    EXPECT_EQ(view->FindActiveRow(1)->GetCell()->GetChildCount(), 0u);
    EXPECT_EQ(view->FindActiveRow(1)->GetSize().y, 24.0f);
}

TEST(ItemViewTemplates, MarkupListViewShowsItsItems)
{
    GuiHarness h(300, 300);
    core::Ref<Node> built = Build(R"(<ListView items="one|two|three" selection-mode="multi" row-height="30"/>)");
    ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(built.Get()));
    ASSERT_NE(view, nullptr);
    guitest::Place(view, 0, 0, 200, 200);
    h.root->AddChild(view);
    h.Layout();
    EXPECT_TRUE(view->IsMultiSelect());
    EXPECT_EQ(view->GetRowHeight(), 30.0f);
    ASSERT_EQ(view->GetActiveRows().Size(), 3u);
    EXPECT_EQ(view->GetActiveRows()[2]->GetPosition().y, 60.0f);
}

// A script's node:add chain can place a view close to the depth bound; the rows its template
// builds count their levels from the view, so the tree stays within the bound the walks over it
// are sized for, and the template's elements past it are left out. Near the root the whole
// template is built.
TEST(ItemViewTemplates, TemplateRowsCountTheirLevelsFromTheView)
{
    struct Case
    {
        u32 levelsAbove; // panels between the harness root and the view
        bool wholeTemplate;
    };
    const Case cases[] = {{4, true}, {MarkupBuilder::kMaxDepth - 20, false}};
    std::string markup;
    for (int i = 0; i < 40; ++i)
        markup += "<Panel>";
    markup += "<Label text=\"{{item}}\"/>";
    for (int i = 0; i < 40; ++i)
        markup += "</Panel>";
    for (const Case& c : cases)
    {
        GuiHarness h(300, 300);
        RegisterGuiElementTypes();
        Node* at = h.root.Get();
        for (u32 i = 0; i < c.levelsAbove; ++i)
        {
            core::Ref<Panel> panel = guitest::Make<Panel>();
            at->AddChild(panel.Get());
            at = panel.Get();
        }
        core::Ref<ListView> view = guitest::Make<ListView>();
        guitest::Place(view.Get(), 0, 0, 200, 200);
        at->AddChild(view.Get());
        ASSERT_TRUE(view->AddTemplate("", markup.c_str()));
        view->SetItems("one|two");
        h.Layout();
        ASSERT_NE(view->FindActiveRow(0), nullptr) << c.levelsAbove;
        // The deepest level under the view, walked without recursion.
        u32 viewLevel = 0;
        for (Node* up = view.Get(); up != nullptr; up = up->GetParent())
            ++viewLevel;
        u32 deepest = 0;
        std::vector<std::pair<Node*, u32>> pending{{view.Get(), viewLevel}};
        while (!pending.empty())
        {
            const auto [node, level] = pending.back();
            pending.pop_back();
            deepest = std::max(deepest, level);
            for (u64 i = 0; i < node->GetChildCount(); ++i)
                pending.emplace_back(node->GetChild(i), level + 1);
        }
        if (c.wholeTemplate)
        {
            EXPECT_EQ(RowText(view.Get(), 0), "<not a label>") << "the row's first child is the outer panel";
            EXPECT_EQ(deepest, viewLevel + 3 + 40) << "the row, its content and every level of the template";
        }
        else
        {
            EXPECT_LT(deepest, MarkupBuilder::kMaxDepth) << c.levelsAbove;
            EXPECT_GT(deepest, viewLevel + 3) << "the template's outer levels are built";
        }
    }
}
