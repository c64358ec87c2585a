// The item views' type-ahead search and row visitors over a fake view: repeated letters cycle,
// longer prefixes refine from the current row, a pause starts anew, rows the model will not let be
// selected never match; the visitors reach the held rows and then the spare ones.

#include "TestGui.h"

#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"

#include <string>
#include <vector>

using namespace gui;

namespace
{
    // A model whose odd rows cannot be selected.
    class OddRowsLocked final : public ListItemModel
    {
    public:
        // ListItemModel takes over the caller's array, so the texts passed in must not be read
        // afterwards.
        explicit OddRowsLocked(core::Array<core::WideString> rows) : ListItemModel(static_cast<core::Array<core::WideString>&&>(rows)) {}
        bool IsSelectable(const ModelIndex& index) const override { return index.row % 2 == 0; }
    };

    // Stands in for a real item view: the tests fill its public fields directly, and the search
    // and the row visitors reach them through the ItemViewRows overrides.
    class FakeView final : public ItemViewRows
    {
    public:
        explicit FakeView(std::vector<std::string> texts) : rows(static_cast<std::vector<std::string>&&>(texts)) {}

        i32 GetViewRowCount() override { return static_cast<i32>(rows.size()); }
        ListModel* GetViewModel() override { return model; }
        ModelIndex GetRowModelIndex(i32 row) override { return ModelIndex{row, 0, -1}; }
        core::WideString GetRowDisplayText(i32 row) override
        {
            // Counts each text request, so a test can tell whether a row was skipped before its
            // text was fetched.
            ++textReads;
            // The index is unchecked: row must lie in 0 to GetViewRowCount() - 1.
            return core::WideString(core::StringView(rows[usize(row)].c_str()));
        }
        core::Span<const core::Ref<ItemRow>> GetRowWidgets() override { return held.AsSpan(); }
        usize GetSpareRowKindCount() override { return spares.Size(); }
        core::Span<const core::Ref<ItemRow>> GetSpareRowWidgets(usize kind) override { return spares[kind].AsSpan(); }

        std::vector<std::string> rows;
        // Borrowed pointer that may be null; a model set here must outlive its use by the view.
        ListModel* model = nullptr;
        i32 textReads = 0;
        core::Array<core::Ref<ItemRow>> held;
        core::Array<core::Array<core::Ref<ItemRow>>> spares;
    };

    // Rows 2 and 5 share the letter b and rows 0 and 1 share a in different case; the expected
    // rows below depend on this order.
    const std::vector<std::string> kFruit = {"apple", "Avocado", "banana", "cherry", "date", "Bread", "fig"};
} // namespace

TEST(ItemViewTypeAhead, RepeatedLettersCycleAndLongerPrefixesRefine)
{
    FakeView view(kFruit);
    const i32 n = view.GetViewRowCount();
    struct Step
    {
        const char* text;
        // Absolute time of the keystroke; the gap to the previous step decides whether the text is
        // appended or starts over. A gap of 1.0 still appends, giving "bc" and no match, while 1.5
        // starts over.
        f32 time;
        // Selected row when the key arrives, -1 for none. A single letter looks after this row, so
        // "b" from 2 finds 5 and from 5 wraps to 2; a longer prefix tests this row first, so "br"
        // from 5 stays on 5.
        i32 current;
        i32 found;
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"b twice from row 2", {{"b", 0.0f, 2, 5}, {"b", 0.5f, 5, 2}, {"b", 0.9f, 2, 5}}},
        {"br refines from the current row", {{"b", 0.0f, -1, 2}, {"r", 0.2f, 5, 5}, {"e", 0.4f, 5, 5}}},
        {"br from nothing selected starts at row 0", {{"b", 0.0f, -1, 2}, {"r", 0.3f, -1, 5}}},
        {"a pause starts a new search", {{"b", 0.0f, 2, 5}, {"c", 1.5f, 5, 3}, {"a", 3.0f, 3, 0}}},
        {"within a second the buffer grows", {{"b", 0.0f, 2, 5}, {"c", 1.0f, 5, -1}}},
        {"case is folded", {{"A", 0.0f, 0, 1}, {"V", 0.1f, 1, 1}}},
        {"no match", {{"z", 0.0f, 3, -1}}},
        {"empty text", {{"", 0.0f, 3, -1}}},
    };
    for (const auto& c : cases)
    {
        // A fresh search per case, because the typed text and its time carry over from step to
        // step.
        ItemViewTypeAhead typeAhead;
        for (const Step& s : c.steps)
            EXPECT_EQ(typeAhead.Find(s.text, s.time, n, s.current, view), s.found) << c.name << ": " << s.text;
    }
    ItemViewTypeAhead typeAhead;
    EXPECT_EQ(typeAhead.Find("a", 0.0f, 0, -1, view), -1) << "no rows";
    // With a row count of 0 the typed letter must not stay in the buffer, where it would prefix
    // the next key.
    EXPECT_EQ(guitest::Str(typeAhead.GetBuffer()), "") << "nothing typed into an empty view";
}

TEST(ItemViewTypeAhead, RowsTheModelDoesNotLetBeSelectedNeverMatch)
{
    FakeView view({"bat", "bee", "cat", "bull", "bark"});
    core::Array<core::WideString> texts;
    for (const std::string& row : view.rows)
        texts.PushBack(core::WideString(core::StringView(row.c_str())));
    OddRowsLocked model(static_cast<core::Array<core::WideString>&&>(texts));
    view.model = &model;
    ItemViewTypeAhead typeAhead;
    EXPECT_EQ(typeAhead.Find("b", 0.0f, 5, 0, view), 4) << "rows 1 and 3 are locked";
    // The search wraps past the end to row 0; locked rows 1 and 3 are passed over again.
    EXPECT_EQ(typeAhead.Find("b", 0.1f, 5, 4, view), 0);
    EXPECT_EQ(typeAhead.Find("c", 5.0f, 5, -1, view), 2);
    // Only rows 0, 2 and 4 are selectable, so one pass needs three reads; reading all five rows
    // would fail the check below.
    const i32 reads = view.textReads;
    EXPECT_EQ(typeAhead.Find("bu", 9.0f, 5, -1, view), -1) << "bull is locked";
    EXPECT_LT(view.textReads - reads, 5) << "locked rows are not asked for their text";
    // Rows past the view's count are never selectable, whatever the search asks for.
    EXPECT_FALSE(IsViewRowSelectable(view, 5));
    EXPECT_FALSE(IsViewRowSelectable(view, -1));
    view.model = nullptr;
    EXPECT_TRUE(IsViewRowSelectable(view, 3)) << "without a model every row can be selected";
}

TEST(ItemViewRowVisitors, VisitHeldRowsThenSpareRowsOfEveryKind)
{
    core::Ref<SceneRoot> root = guitest::Make<SceneRoot>(guitest::Make<Gui>());
    FakeView view({});
    auto row = [] { return guitest::Make<ItemRow>(nullptr); };
    view.held.PushBack(row());
    view.held.PushBack(row());
    // Two kinds holding one and two spares, so a visitor that stops after the first kind or the
    // first spare misses a row.
    view.spares.Resize(2);
    view.spares[0].PushBack(row());
    view.spares[1].PushBack(row());
    view.spares[1].PushBack(row());
    // Raw pointers stay valid throughout because the view's own references keep the rows alive,
    // even after they are detached.
    std::vector<ItemRow*> all = {view.held[0].Get(), view.held[1].Get(), view.spares[0][0].Get(), view.spares[1][0].Get(),
                                 view.spares[1][1].Get()};
    for (ItemRow* r : all)
        root->AddChild(r);

    MarkRowsForRebind(view);
    for (ItemRow* r : all)
        EXPECT_TRUE(r->NeedsRebind());

    core::Ref<Label> source = guitest::Make<Label>();
    source->SetTextColor(core::Color(1.0f, 0.0f, 0.0f, 1.0f));
    ApplyTextStyleToRows(view, source.Get(), true);
    for (ItemRow* r : all)
        EXPECT_EQ(r->GetTextColor().r, 1.0f);
    // A null source must be accepted; the call only has to return.
    ApplyTextStyleToRows(view, nullptr, true);
    // The style is copied whole: its size, and its colour only when asked for.
    {
        ScopedStyleApply apply(source.Get());
        TextStyle style = source->GetTextStyle();
        style.fontSize = 19.0f;
        style.color = core::Color(0.25f, 0.5f, 0.75f, 1.0f);
        source->SetTextStyle(style);
    }
    // Without the colour flag the new size 19 arrives, but green remains 0 from the earlier red
    // instead of becoming 0.5.
    ApplyTextStyleToRows(view, source.Get(), false);
    for (ItemRow* r : all)
    {
        EXPECT_EQ(r->GetTextStyle().fontSize, 19.0f);
        EXPECT_EQ(r->GetTextColor().g, 0.0f) << "the colour stays";
    }
    ApplyTextStyleToRows(view, source.Get(), true);
    for (ItemRow* r : all)
        EXPECT_EQ((std::vector<f32>{r->GetTextColor().r, r->GetTextColor().g, r->GetTextColor().b}), (std::vector<f32>{0.25f, 0.5f, 0.75f}));

    // A draw clears each row's changed mark; the visitor sets it again on every row.
    gui::RecordingCanvas canvas({0, 0, 100, 100});
    root->LayoutPass();
    root->Draw(&canvas);
    // Asserts rather than expects: a mark left over from before would make the check after
    // InvalidateRowLayouts pass without proving anything.
    for (ItemRow* r : all)
        ASSERT_FALSE(r->ChangedSinceDraw());
    InvalidateRowLayouts(view);
    for (ItemRow* r : all)
        EXPECT_TRUE(r->ChangedSinceDraw());

    DetachRowWidgets(view);
    for (ItemRow* r : all)
        EXPECT_EQ(r->GetParent(), nullptr);
    EXPECT_EQ(root->GetChildCount(), 0u);
}
