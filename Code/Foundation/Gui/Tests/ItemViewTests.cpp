// The item views' row machinery on a list view in the harness: only the rows touching the
// viewport plus one above and one below exist, elements are pooled and never made again while
// scrolling, lazily measured heights, the top row held still when rows are inserted above, grid
// columns, ScrollToRow, the layout and items properties, and the model's notifications.

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Collections.h"

#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    core::Array<core::WideString> Texts(i32 count, const char* prefix = "row ")
    {
        core::Array<core::WideString> rows;
        for (i32 i = 0; i < count; ++i)
            rows.PushBack(core::WideString((prefix + std::to_string(i)).c_str()));
        return rows;
    }

    // A widget of a fixed measured height (a row content of known size).
    class TallCell final : public UIWidget
    {
    public:
        explicit TallCell(f32 height) : m_height(height) {}
        Float2 MeasureContent(Float2) override { return {10.0f, m_height}; }

    private:
        f32 m_height;
    };

    // A list view of `rows` text rows in a harness root, `width` x `height`.
    struct ViewFixture
    {
        ViewFixture(i32 rows, f32 width = 200.0f, f32 height = 240.0f) : h(400, 400)
        {
            model = guitest::Make<ListItemModel>(Texts(rows));
            view = guitest::Make<ListView>();
            guitest::Place(view.Get(), 0, 0, width, height);
            h.root->AddChild(view.Get());
            view->AttachModel(model.Get());
            h.Layout();
        }
        ~ViewFixture()
        {
            view->AttachModel(nullptr);
        }

        // The rows the pass must realise at scroll offset y: the one holding y less one, up to
        // the first row starting at or past the viewport's bottom.
        ::testing::AssertionResult RealisedRowsMatch()
        {
            const RowMetrics& metrics = view->GetRowMetrics();
            const f32 y = view->GetScrollOffset().y;
            const f32 bottom = y + view->GetContentRect().height;
            const i32 n = view->GetRowCount();
            i32 first = static_cast<i32>(metrics.RowAt(y));
            if (first > 0)
                --first;
            i32 last = first;
            while (last < n - 1 && metrics.GetOffset(static_cast<u64>(last)) < bottom)
                ++last;
            const auto& active = view->GetActiveRows();
            if (active.Size() != static_cast<usize>(last - first + 1))
                return ::testing::AssertionFailure() << "at " << y << ": " << active.Size() << " rows, wanted rows "
                                                     << first << ".." << last;
            for (usize i = 0; i < active.Size(); ++i)
            {
                ItemRow* row = active[i].Get();
                const i32 want = first + static_cast<i32>(i);
                if (row->GetRow() != want || row->GetKey() != view->GetRowKey(want) || !row->IsDisplayed())
                    return ::testing::AssertionFailure() << "at " << y << ": slot " << i << " shows row " << row->GetRow();
                const Rect rect = view->GetRowRect(want);
                if (row->GetPosition().y != rect.y || row->GetSize().y != rect.height)
                    return ::testing::AssertionFailure() << "row " << want << " placed at " << row->GetPosition().y;
                Label* label = core::Cast<Label>(static_cast<core::Object*>(row->GetCell()));
                if (label == nullptr || guitest::Str(core::WideString(label->GetText())) != "row " + std::to_string(want))
                    return ::testing::AssertionFailure() << "row " << want << " shows the wrong text";
            }
            return ::testing::AssertionSuccess();
        }

        GuiHarness h;
        core::Ref<ListItemModel> model;
        core::Ref<ListView> view;
    };
} // namespace

TEST(ItemView, HundredThousandRowsRealiseOnlyTheViewportAndOneRowEachSide)
{
    ViewFixture f(100000);
    ASSERT_TRUE(f.RealisedRowsMatch());
    // Rows 0 to 9 fill 240 px, row 10 starts at the bottom edge; none above the first.
    EXPECT_EQ(f.view->GetActiveRows().Size(), 11u);
    usize most = 0;
    for (i32 step = 0; step < 400; ++step)
    {
        f.view->SetScrollOffset({0.0f, f.view->GetScrollOffset().y + 37.0f});
        f.h.Layout();
        ASSERT_TRUE(f.RealisedRowsMatch()) << "step " << step;
        most = f.view->GetActiveRows().Size() > most ? f.view->GetActiveRows().Size() : most;
    }
    EXPECT_EQ(most, 13u);
    // Jumps both ways, past the end and back to the top.
    for (f32 y : {1.0e6f, 2399000.0f, 5.0f, 0.0f, 1234567.0f})
    {
        f.view->SetScrollOffset({0.0f, y});
        f.h.Layout();
        ASSERT_TRUE(f.RealisedRowsMatch()) << "at " << y;
    }
    EXPECT_EQ(f.view->GetScrollOffset().y, 1234567.0f);
    // No more elements than the most rows realised at once: the rest came from the pool.
    EXPECT_EQ(f.view->GetRowsCreated(), most);
    EXPECT_EQ(f.view->GetContentExtent().y, 2400000.0f);
    // Idle rows stay children of the view, hidden.
    EXPECT_EQ(f.view->GetChildCount(), f.view->GetRowsCreated());
}

TEST(ItemView, LazilyMeasuredHeightsCountTheEstimateUntilMeasured)
{
    ViewFixture f(10, 200, 100);
    StyleEngine engine;
    engine.SetThemeSheet(StyleSheet::Parse("listview { padding: 0px }", "theme", nullptr));
    f.view->SetRowHeight(0.0f);
    EXPECT_EQ(f.view->GetContentHeight(), 240.0f); // ten unmeasured rows of the estimate
    f.view->SetRowFunctions({}, [](i32) { return core::Ref<UIWidget>(guitest::Make<TallCell>(40.0f).Get()); },
                            [](UIWidget*, const ModelIndex&) {});
    f.h.Layout();
    // Rows made in this pass wait for their style: their heights count, their flags stay clear,
    // and the next pass measures them again.
    EXPECT_EQ(f.view->GetRowMetrics().HeightAt(0), 40.0f);
    EXPECT_FALSE(f.view->GetRowMetrics().IsMeasured(0));
    engine.Update(*f.h.root);
    f.h.Layout();
    // Rows 0 to 2 touch 100 px once measured at 40, row 3 is the one below: four measured.
    ASSERT_EQ(f.view->GetActiveRows().Size(), 4u);
    for (u64 r = 0; r < 10; ++r)
    {
        EXPECT_EQ(f.view->GetRowMetrics().IsMeasured(r), r < 4) << r;
        EXPECT_EQ(f.view->GetRowMetrics().HeightAt(r), r < 4 ? 40.0f : 24.0f) << r;
    }
    EXPECT_EQ(f.view->GetContentHeight(), 4 * 40.0f + 6 * 24.0f);
    EXPECT_EQ(f.view->GetActiveRows()[3]->GetPosition().y, 120.0f);
    // A data change measures the row again; a text-style change measures all of them.
    f.model->SetRowText(1, "changed");
    EXPECT_FALSE(f.view->GetRowMetrics().IsMeasured(1));
    f.h.Layout();
    EXPECT_TRUE(f.view->GetRowMetrics().IsMeasured(1));
    f.view->OnTextStyleChanged();
    for (u64 r = 0; r < 10; ++r)
    {
        EXPECT_FALSE(f.view->GetRowMetrics().IsMeasured(r)) << r;
        EXPECT_EQ(f.view->GetRowMetrics().HeightAt(r), 24.0f) << r;
    }
}

TEST(ItemView, RowsInsertedAboveLeaveTheViewStillAndRemovalsMoveTheAnchor)
{
    ViewFixture f(200, 200, 120);
    f.view->SetRowHeight(0.0f);
    f.view->SetRowFunctions({}, [](i32) { return core::Ref<UIWidget>(guitest::Make<TallCell>(30.0f).Get()); },
                            [](UIWidget*, const ModelIndex&) {});
    f.h.Layout();
    f.view->ScrollToRow(100, ScrollAlign::Top);
    f.view->SetScrollOffset({0.0f, f.view->GetScrollOffset().y + 10.0f});
    f.h.Layout();
    const i32 anchor = f.view->GetScrollAnchorRow();
    ItemRow* top = f.view->FindActiveRow(anchor);
    ASSERT_NE(top, nullptr);
    const i64 key = top->GetKey();
    const f32 screenY = top->GetPosition().y - f.view->GetScrollOffset().y;
    EXPECT_EQ(f.view->GetScrollAnchorOffset(), 10.0f);

    // Three rows above the viewport, of the estimated height until measured.
    f.model->Insert(5, "a");
    f.model->Insert(5, "b");
    f.model->Insert(5, "c");
    f.h.Layout();
    EXPECT_EQ(f.view->GetScrollAnchorRow(), anchor + 3);
    ItemRow* same = f.view->FindActiveRow(anchor + 3);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetKey(), key);
    EXPECT_EQ(same->GetPosition().y - f.view->GetScrollOffset().y, screenY);

    // Removing rows that hold the anchor puts it at the first removed row, offset 0.
    for (i32 i = 0; i < 4; ++i)
        f.model->RemoveAt(static_cast<usize>(anchor + 1));
    EXPECT_EQ(f.view->GetScrollAnchorRow(), anchor + 1);
    EXPECT_EQ(f.view->GetScrollAnchorOffset(), 0.0f);
    // Removing rows below the anchor keeps it.
    f.model->RemoveAt(150);
    EXPECT_EQ(f.view->GetScrollAnchorRow(), anchor + 1);
}

namespace
{
    // Tells one removal of a block of rows, as a model that drops several rows at once does.
    class BlockRemovalModel final : public ListItemModel
    {
    public:
        using ListItemModel::ListItemModel;
        void TellRemoved(i32 first, i32 count) { NotifyRowsRemoved(ModelIndex{}, first, count); }
    };
} // namespace

// One removal of a block: an anchor inside it goes to the block's first row with offset 0, an
// anchor past it moves up by the block's length, an anchor before it stays.
TEST(ItemView, ABlockRemovalMovesTheAnchorByWhereItLies)
{
    struct Case
    {
        const char* name;
        i32 first;
        i32 count;
        i32 wantRow;
        f32 wantOffset;
    };
    // The anchor is row 50, 10 px into it.
    const Case cases[] = {
        {"anchor inside", 48, 5, 48, 0.0f},
        {"anchor first of the block", 50, 3, 50, 0.0f},
        {"anchor past the block", 40, 5, 45, 10.0f},
        {"anchor just past the block", 45, 5, 45, 10.0f},
        {"anchor before the block", 51, 5, 50, 10.0f},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(400, 400);
        core::Ref<BlockRemovalModel> model = guitest::Make<BlockRemovalModel>(Texts(100));
        core::Ref<ListView> view = guitest::Make<ListView>();
        guitest::Place(view.Get(), 0, 0, 200, 240);
        h.root->AddChild(view.Get());
        view->AttachModel(model.Get());
        h.Layout();
        view->SetScrollOffset({0.0f, 50 * 24.0f + 10.0f});
        h.Layout();
        ASSERT_EQ(view->GetScrollAnchorRow(), 50) << c.name;
        ASSERT_EQ(view->GetScrollAnchorOffset(), 10.0f) << c.name;
        model->TellRemoved(c.first, c.count);
        EXPECT_EQ(view->GetScrollAnchorRow(), c.wantRow) << c.name;
        EXPECT_EQ(view->GetScrollAnchorOffset(), c.wantOffset) << c.name;
        view->AttachModel(nullptr);
    }
}

TEST(ItemView, GridColumnsShareTheContentWidth)
{
    struct Case
    {
        f32 width;
        i32 columns;
        f32 cellWidth;
    };
    for (const Case c : {Case{150, 1, 150}, Case{200, 2, 100}, Case{291, 3, 97}, Case{95, 1, 95}})
    {
        ViewFixture f(10, c.width, 200);
        f.view->SetLayoutText("grid");
        f.h.Layout();
        EXPECT_EQ(f.view->GetColumnsPerRow(), c.columns) << c.width;
        const Rect second = f.view->GetRowRect(1);
        EXPECT_EQ(second.width, c.cellWidth) << c.width;
        EXPECT_EQ(second.x, c.columns > 1 ? c.cellWidth : 0.0f) << c.width;
        EXPECT_EQ(second.y, c.columns > 1 ? 0.0f : 96.0f) << c.width;
        EXPECT_EQ(f.view->GetContentHeight(), static_cast<f32>((10 + c.columns - 1) / c.columns) * 96.0f);
        // One line below the viewport (200 px of 96 px lines: lines 0 to 2, one more below).
        const i32 lines = (10 + c.columns - 1) / c.columns;
        const i32 want = (lines < 4 ? lines : 4) * c.columns;
        EXPECT_EQ(f.view->GetActiveRows().Size(), static_cast<usize>(want < 10 ? want : 10)) << c.width;
    }
    // Right to left, the first cell is on the right.
    ViewFixture f(10, 200, 200);
    f.view->SetLayoutText("grid");
    f.view->SetDirectionText("rtl");
    f.h.Layout();
    EXPECT_EQ(f.view->GetRowRect(0).x, 100.0f);
}

TEST(ItemView, LayoutAndSizeTexts)
{
    ViewFixture f(3);
    struct Case
    {
        const char* text;
        bool grid;
    };
    for (const Case c : {Case{" grid ", true}, Case{"Grid", false}, Case{"grid\t\n", true}, Case{"gridx", false},
                         Case{"", false}, Case{"list", false}})
    {
        f.view->SetLayoutText(c.text);
        EXPECT_EQ(f.view->IsGridLayout(), c.grid) << c.text;
        EXPECT_EQ(guitest::Str(f.view->GetLayoutText()), c.grid ? "grid" : "list");
    }
    f.view->SetCellWidth(0.0f);
    EXPECT_EQ(f.view->GetCellWidth(), 1.0f);
    f.view->SetCellHeight(-5.0f);
    EXPECT_EQ(f.view->GetCellHeight(), 1.0f);
    for (const f32 estimate : {0.0f, 0.5f, -2.0f})
    {
        f.view->SetEstimatedRowHeight(estimate);
        EXPECT_EQ(f.view->GetEstimatedRowHeight(), 1.0f) << estimate << ": at least one pixel";
    }
    f.view->SetRowHeight(-3.0f);
    EXPECT_EQ(f.view->GetRowHeight(), 0.0f);
    EXPECT_EQ(f.view->GetScrollStep(), 1.0f); // the estimate steps a variable-height list
    f.view->SetSelectionModeText(" multi ");
    EXPECT_TRUE(f.view->IsMultiSelect());
    f.view->SetSelectionModeText("Multi");
    EXPECT_FALSE(f.view->IsMultiSelect());
}

TEST(ItemView, ScrollToRowPlacesTheRowByAlignment)
{
    // 100 rows of 24 in a 240 px viewport; a row taller than the viewport is row 50 (300 px).
    struct Case
    {
        const char* name;
        f32 start;
        i32 row;
        ScrollAlign align;
        f32 want;
    };
    const Case cases[] = {
        {"top", 0, 20, ScrollAlign::Top, 480},
        {"center", 0, 20, ScrollAlign::Center, 480 + 12 - 120},
        {"bottom", 0, 20, ScrollAlign::Bottom, 480 + 24 - 240},
        {"nearest below", 0, 20, ScrollAlign::Nearest, 504 - 240},
        {"nearest above", 1000, 20, ScrollAlign::Nearest, 480},
        {"nearest in view", 400, 20, ScrollAlign::Nearest, 400},
        {"unknown acts as nearest", 0, 20, static_cast<ScrollAlign>(9), 504 - 240},
        {"tall row below shows its top", 0, 50, ScrollAlign::Nearest, 1200},
        {"top clamped at the end", 0, 99, ScrollAlign::Top, 2400 + 276 - 240},
        {"negative row", 300, -1, ScrollAlign::Top, 300},
        {"row past the end", 300, 100, ScrollAlign::Top, 300},
    };
    for (const Case& c : cases)
    {
        ViewFixture f(100);
        f.view->SetRowHeight(0.0f);
        f.view->SetRowFunctions({},
                                [](i32) {
                                    return core::Ref<UIWidget>(guitest::Make<TallCell>(24.0f).Get());
                                },
                                [](UIWidget*, const ModelIndex&) {});
        ASSERT_TRUE(const_cast<RowMetrics&>(f.view->GetRowMetrics()).SetHeight(50, 300.0f, true));
        f.view->SetScrollOffset({0.0f, c.start});
        f.h.Layout();
        f.view->ScrollToRow(c.row, c.align);
        f.h.Layout();
        EXPECT_EQ(f.view->GetScrollOffset().y, c.want) << c.name;
        if (c.row >= 0 && c.row < 100)
        {
            EXPECT_NE(f.view->FindActiveRow(c.row), nullptr) << c.name;
        }
    }
}

TEST(ItemView, ItemsPropertyOwnsItsModelBesideAnAttachedOne)
{
    ViewFixture f(0);
    EXPECT_EQ(guitest::Str(f.view->GetItems()), "");
    f.view->SetItems("one| two |three|");
    EXPECT_EQ(guitest::Str(f.view->GetItems()), "one|two|three");
    EXPECT_EQ(f.view->GetRowCount(), 3);
    f.h.Layout();
    ASSERT_EQ(f.view->GetActiveRows().Size(), 3u);
    const char* const texts[] = {"one", "two", "three"};
    for (usize i = 0; i < 3; ++i)
    {
        ItemRow* row = f.view->GetActiveRows()[i].Get();
        EXPECT_EQ(guitest::Str(row->GetTag()), "listviewrow");
        ASSERT_NE(row->GetCell(), nullptr);
        EXPECT_EQ(guitest::Str(row->GetCell()->GetTag()), "listcell");
        EXPECT_EQ(guitest::Str(core::WideString(core::Cast<Label>(static_cast<core::Object*>(row->GetCell()))->GetText())), texts[i]);
    }
    // Another model attached: "items" still reads the owned rows; the empty text gives no rows.
    f.view->AttachModel(f.model.Get());
    EXPECT_EQ(guitest::Str(f.view->GetItems()), "one|two|three");
    f.view->SetItems("");
    EXPECT_EQ(f.view->GetRowCount(), 0);
    EXPECT_EQ(f.view->GetModel()->GetObserverCount(), 1u);
    EXPECT_EQ(f.model->GetObserverCount(), 0u);
    f.h.Layout();
    EXPECT_TRUE(f.view->GetActiveRows().IsEmpty());
    EXPECT_EQ(f.view->GetContentExtent().y, 0.0f);
    core::Array<i32> rows;
    f.view->GetAccessibleRows(rows);
    EXPECT_TRUE(rows.IsEmpty());
}

// A list view's labels are start-aligned, padded 8 px on both sides and let presses through to
// their row; the view's ink reaches every label.
TEST(ItemView, ListCellsAreStartAlignedPaddedAndLetPressesThrough)
{
    ViewFixture f(3);
    const auto isInk = [](core::Color c) { return c.r == 0.88f && c.g == 0.9f && c.b == 0.94f && c.a == 1.0f; };
    EXPECT_TRUE(isInk(f.view->GetTextColor()));
    ASSERT_EQ(f.view->GetActiveRows().Size(), 3u);
    for (const core::Ref<ItemRow>& row : f.view->GetActiveRows())
    {
        Label* label = core::Cast<Label>(static_cast<core::Object*>(row->GetCell()));
        ASSERT_NE(label, nullptr);
        const Insets padding = label->GetPadding();
        EXPECT_EQ(padding.left, 8.0f);
        EXPECT_EQ(padding.top, 0.0f);
        EXPECT_EQ(padding.right, 8.0f);
        EXPECT_EQ(padding.bottom, 0.0f);
        EXPECT_EQ(label->GetTextAlignment(), 3u);
        EXPECT_EQ(label->GetVerticalTextAlignment(), 1u);
        EXPECT_FALSE(label->GetPointerEvents());
        EXPECT_TRUE(isInk(label->GetTextColor()));
    }
}

// Clearing the selection forgets the anchor: a Shift+click afterwards selects only its row.
TEST(ItemView, ClearingTheSelectionForgetsTheRangeAnchor)
{
    ViewFixture f(10);
    f.view->SetSelectionModeText("multi");
    f.view->SelectOnly(2);
    f.view->ClearSelection();
    EXPECT_EQ(f.view->GetSelectedCount(), 0u);
    static_cast<void>(f.view->ClickRow(5, 1u)); // Shift
    EXPECT_EQ(f.view->GetSelectedCount(), 1u);
    EXPECT_TRUE(f.view->IsRowSelected(5));
    EXPECT_FALSE(f.view->IsRowSelected(2));
}

namespace
{
    // Takes every drop, or refuses drops on a row without a reason when refuseOn is set.
    class DropRuleModel final : public ListItemModel
    {
    public:
        using ListItemModel::ListItemModel;
        DropEffect CanDrop(const ModelDropRequest& request, core::WideString&) override
        {
            return refuseOn && request.position == DropPosition::On ? DropEffect::None : DropEffect::Move;
        }
        bool refuseOn = false;
    };
} // namespace

// The pointer's place within the row picks the drop position: the top quarter before it, the
// bottom quarter after it, on it between; a model that refuses "on" without a reason is asked
// again with the nearer edge.
TEST(ItemView, DropPositionFollowsThePointersPlaceInTheRow)
{
    struct Case
    {
        f32 fraction;
        bool refuseOn;
        DropPosition want;
    };
    const Case cases[] = {
        {0.1f, false, DropPosition::Before}, {0.2f, false, DropPosition::Before}, {0.3f, false, DropPosition::On},
        {0.5f, false, DropPosition::On},     {0.7f, false, DropPosition::On},     {0.8f, false, DropPosition::After},
        {0.4f, true, DropPosition::Before},  {0.6f, true, DropPosition::After},
    };
    GuiHarness h(400, 400);
    core::Ref<DropRuleModel> model = guitest::Make<DropRuleModel>(Texts(10));
    core::Ref<ListView> view = guitest::Make<ListView>();
    guitest::Place(view.Get(), 0, 0, 200, 240);
    h.root->AddChild(view.Get());
    view->AttachModel(model.Get());
    h.Layout();
    const Rect row = view->GetRowRect(2);
    for (const Case& c : cases)
    {
        model->refuseOn = c.refuseOn;
        DropQuery query;
        query.proposedEffect = 2;
        query.localPosition = {row.x + 10.0f, row.y + c.fraction * row.height};
        DropEffect effect = DropEffect::None;
        core::WideString reason;
        const ModelDropRequest request = view->ComputeDrop(query, &effect, &reason);
        EXPECT_EQ(request.target.row, 2) << c.fraction;
        EXPECT_EQ(static_cast<i32>(request.position), static_cast<i32>(c.want)) << c.fraction << " refuse " << c.refuseOn;
        EXPECT_EQ(effect, DropEffect::Move) << c.fraction;
    }
    view->AttachModel(nullptr);
}

// A move that ends on a view of the same model leaves the rows to that model's drop; a move onto
// another model or nowhere removes the dragged rows from the source; a copy never removes them.
TEST(ItemView, AMoveRemovesTheDraggedRowsOnlyWhenAnotherModelTookThem)
{
    enum class Target
    {
        SourceView,
        ViewOfTheSameModel,
        ViewOfAnotherModel,
        Nothing
    };
    struct Case
    {
        const char* name;
        Target target;
        u8 effect;
        u64 rowsLeft;
    };
    const Case cases[] = {
        {"moved within the view", Target::SourceView, 2, 5},
        {"moved to a view of the same model", Target::ViewOfTheSameModel, 2, 5},
        {"moved to another model", Target::ViewOfAnotherModel, 2, 4},
        {"moved with no target view", Target::Nothing, 2, 4},
        {"copied to another model", Target::ViewOfAnotherModel, 1, 5},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(400, 400);
        core::Ref<ListItemModel> model = guitest::Make<ListItemModel>(Texts(5));
        core::Ref<ListItemModel> other = guitest::Make<ListItemModel>(Texts(2));
        core::Ref<ListView> source = guitest::Make<ListView>();
        core::Ref<ListView> sameModel = guitest::Make<ListView>();
        core::Ref<ListView> otherModel = guitest::Make<ListView>();
        for (ListView* view : {source.Get(), sameModel.Get(), otherModel.Get()})
        {
            guitest::Place(view, 0, 0, 200, 120);
            h.root->AddChild(view);
        }
        source->AttachModel(model.Get());
        sameModel->AttachModel(model.Get());
        otherModel->AttachModel(other.Get());
        h.Layout();
        source->SetDragType("row");
        source->SelectOnly(1);
        DragRequest request;
        request.keyboard = true;
        ASSERT_TRUE(source->OnDragStart(&request)) << c.name;
        DragEndInfo info;
        info.effect = c.effect;
        info.dropTarget = c.target == Target::SourceView           ? static_cast<Node*>(source.Get())
                          : c.target == Target::ViewOfTheSameModel ? static_cast<Node*>(sameModel.Get())
                          : c.target == Target::ViewOfAnotherModel ? static_cast<Node*>(otherModel.Get())
                                                                   : nullptr;
        source->OnDragEnd(&info, nullptr);
        EXPECT_EQ(model->RowCount({}), c.rowsLeft) << c.name;
        EXPECT_EQ(model->GetRowText(1) == core::StringView("row 1"), c.rowsLeft == 5) << c.name;
        for (ListView* view : {source.Get(), sameModel.Get(), otherModel.Get()})
            view->AttachModel(nullptr);
    }
}

TEST(ItemView, ReattachingResetsSelectionAnchorAndScroll)
{
    ViewFixture f(100);
    f.view->SetSelectionModeText("multi");
    f.view->SelectOnly(40);
    f.view->SetScrollOffset({0.0f, 700.0f});
    f.h.Layout();
    f.view->AttachModel(f.model.Get());
    EXPECT_EQ(f.view->GetSelectedCount(), 0u);
    EXPECT_EQ(f.view->GetCurrentKey(), -1);
    EXPECT_EQ(f.view->GetScrollOffset().y, 0.0f);
    EXPECT_EQ(f.view->GetScrollAnchorRow(), 0);
    EXPECT_EQ(f.model->GetObserverCount(), 1u);
}

TEST(ItemView, SelectedKeysFollowTheirRowsThroughMovesAndDropWhenRemoved)
{
    ViewFixture f(10);
    f.view->SetSelectionModeText("multi");
    f.view->SelectOnly(2);
    f.view->ToggleSelected(5);
    const i64 two = f.view->GetRowKey(2), five = f.view->GetRowKey(5);
    f.model->MoveRow(5, 0);
    EXPECT_TRUE(f.view->IsRowSelected(0));
    EXPECT_TRUE(f.view->IsRowSelected(3));
    EXPECT_EQ(f.view->GetCurrentRow(), 0);
    f.h.Layout();
    EXPECT_TRUE(f.view->FindActiveRow(0)->IsSelected());
    f.model->RemoveAt(3);
    EXPECT_FALSE(f.view->IsKeySelected(two));
    EXPECT_TRUE(f.view->IsKeySelected(five));
    EXPECT_EQ(f.view->GetSelectedCount(), 1u);
}

// Rows that measure 0 tall take no room; a list of 100,000 of them still realises a bounded
// number of rows per pass (before the bound every row became an element).
TEST(ItemView, RowsMeasuredZeroTallRealiseABoundedNumberOfElements)
{
    ViewFixture f(100000, 200, 100);
    f.view->SetRowHeight(0.0f);
    f.view->SetRowFunctions({}, [](i32) { return core::Ref<UIWidget>(guitest::Make<TallCell>(0.0f).Get()); },
                            [](UIWidget*, const ModelIndex&) {});
    StyleEngine engine;
    engine.SetThemeSheet(StyleSheet::Parse("listview { padding: 0px }", "theme", nullptr));
    for (i32 frame = 0; frame < 80; ++frame)
    {
        f.h.Layout();
        engine.Update(*f.h.root);
    }
    f.h.Layout();
    EXPECT_LE(f.view->GetActiveRows().Size(), 103u);
    EXPECT_LE(f.view->GetRowsCreated(), 2 * 103u);
}

// What a list draws: its rows' labels, the selection box behind a selected row (the default
// colour, then a style's part), and the drop indicator as a bar between rows, an outline on a row
// and, in grid mode, a bar beside a cell.
TEST(ItemView, SelectionAndDropIndicatorCanvasLog)
{
    ViewFixture f(6, 200, 100);
    f.view->SelectOnly(1);
    std::string log = "# selected row 1, a bar before row 3\n";
    f.view->SetDropIndicator(true, 3, DropPosition::Before);
    log += f.h.RecordLog();
    log += "# an outline on row 2, the selection in the part's colour\n";
    PartStyle part;
    part.m_box.background = core::Color(0.5f, 0.1f, 0.1f, 1.0f);
    part.m_hasBackground = true;
    f.view->SetPartStyle("selection", part);
    f.view->SetDropIndicator(true, 2, DropPosition::On);
    log += f.h.RecordLog();
    log += "# after the last row\n";
    f.view->SetDropIndicator(true, -1, DropPosition::After);
    log += f.h.RecordLog();
    log += "# grid: a bar after cell 1\n";
    f.view->SetLayoutText("grid");
    f.view->SetDropIndicator(true, 1, DropPosition::After);
    log += f.h.RecordLog();
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Collections/ListCanvas.txt", log));
}

// A view removed and destroyed while its editor holds the focus: leaving the tree takes the focus,
// which commits the edit while the view still lives; its destruction then reaches nothing.
TEST(ItemView, RemovedWhileEditingCommitsThenDestroysCleanly)
{
    GuiHarness h(300, 300);
    core::Ref<ListItemModel> model = guitest::Make<ListItemModel>(Texts(5));
    model->SetEditable(true);
    {
        core::Ref<ListView> view = guitest::Make<ListView>();
        guitest::Place(view.Get(), 0, 0, 200, 200);
        h.root->AddChild(view.Get());
        view->AttachModel(model.Get());
        h.Layout();
        ASSERT_TRUE(view->BeginEdit(2, 0));
        ASSERT_TRUE(view->GetEditor()->IsFocused());
        view->GetEditor()->SetText("typed");
        h.root->RemoveChild(view.Get());
    }
    h.Step(0.016);
    EXPECT_EQ(guitest::Str(core::WideString(model->GetRowText(2))), "typed");
    EXPECT_EQ(model->GetObserverCount(), 0u);
}

// "setModel" keeps the script's model alive while attached; a null model reference detaches, an
// empty value or another object is refused and keeps the model, and "items" still reads the
// owned rows beside it.
TEST(ItemView, SetModelKeepsTheScriptModelAlive)
{
    ViewFixture f(0);
    f.view->SetItems("own");
    const core::TypeInfo* type = core::TypeInfoOf<ItemView>();
    const core::MethodInfo* setModel = nullptr;
    for (u32 i = 0; i < type->methodCount; ++i)
        if (std::string(type->methods[i].name) == "setModel")
            setModel = &type->methods[i];
    ASSERT_NE(setModel, nullptr);
    auto call = [&](core::Variant argument) {
        return setModel->Invoke(core::ObjectRef(static_cast<ItemView*>(f.view.Get()), type), core::Span<core::Variant>(&argument, 1));
    };
    {
        core::Ref<ListModel> made(guitest::Make<ListItemModel>(Texts(4, "script ")).Get());
        ASSERT_TRUE(call(core::Variant(made, core::TypeInfoOf<ListModel>())));
    }
    f.h.Layout();
    ASSERT_EQ(f.view->GetRowCount(), 4);
    EXPECT_EQ(guitest::Str(f.view->GetRowText(3)), "script 3");
    EXPECT_EQ(guitest::Str(f.view->GetItems()), "own");
    core::Result<core::Variant> empty = call(core::Variant());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.Error(), core::ErrorCode::InvalidArgument);
    core::Ref<Label> other = guitest::Make<Label>();
    EXPECT_FALSE(call(core::Variant(core::Ref<Label>(other))));
    EXPECT_EQ(f.view->GetRowCount(), 4);
    ASSERT_TRUE(call(core::Variant(core::Ref<ListModel>(), core::TypeInfoOf<ListModel>())));
    EXPECT_EQ(f.view->GetModel(), nullptr);
    EXPECT_EQ(f.view->GetRowCount(), 0);
    f.h.Layout();
    EXPECT_TRUE(f.view->GetActiveRows().IsEmpty());
}
