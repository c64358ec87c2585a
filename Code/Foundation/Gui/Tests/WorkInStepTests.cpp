// Work that must stay in step with its input, counted at two sizes: a menu's rows measured while
// it is built and opened, a list box's rows renumbered and its children-changed calls, a sorted
// proxy's source values read as single rows come, go and change, the entries a runner moves when
// many actions end in one frame, the rows a type-ahead asks for their text per key, and the tick
// boxes a slider draws.

#include "GuiHarness.h"

#include "Gui/Actions.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Ranges.h"

#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // A menu row that counts the times it is asked for its height (once per row per placing).
    class CountingRow final : public MenuRow
    {
    public:
        explicit CountingRow(u64* asked) : m_asked(asked) {}
        f32 RowHeight() override
        {
            ++*m_asked;
            return 20.0f;
        }
        bool IsSelectable() override { return true; }

    private:
        u64* m_asked;
    };

    u64 RowHeightsAskedToBuildAndOpen(int rows)
    {
        GuiHarness h(400, 300);
        core::Ref<Menu> menu = guitest::Make<Menu>();
        h.root->AddChild(menu.Get());
        u64 asked = 0;
        core::Array<core::Ref<CountingRow>> held;
        for (int i = 0; i < rows; ++i)
        {
            held.PushBack(guitest::Make<CountingRow>(&asked));
            menu->AddRow(held.Back().Get());
        }
        menu->OpenAt(h.root.Get(), {10, 10});
        h.Layout();
        EXPECT_TRUE(menu->IsOpen());
        EXPECT_EQ(menu->GetRowCount(), static_cast<u64>(rows));
        EXPECT_TRUE(menu->IsScrolling()) << "taller than the root";
        menu->Close();
        return asked;
    }
} // namespace

TEST(WorkInStep, AMenuPlacesItsRowsOnceAfterTheyAreIn)
{
    const u64 small = RowHeightsAskedToBuildAndOpen(500);
    const u64 large = RowHeightsAskedToBuildAndOpen(1000);
    // A few placings of every row, not one per row added.
    EXPECT_LE(small, 500u * 12u);
    EXPECT_LE(large, 1000u * 12u);
    EXPECT_LE(large, small * 5 / 2) << small << " then " << large;
}

namespace
{
    class CountingListBox final : public ListBox
    {
    public:
        void OnChildrenChanged() override
        {
            ++changes;
            ListBox::OnChildrenChanged();
        }
        u64 changes = 0;
    };

    std::string ItemList(int n)
    {
        std::string items;
        for (int i = 0; i < n; ++i)
            items += (i > 0 ? "|" : "") + std::string("row ") + std::to_string(i);
        return items;
    }

    struct ListWork
    {
        u64 renumbered = 0;
        u64 clearChanges = 0;
    };

    ListWork ListBoxWork(int n)
    {
        GuiHarness h(400, 300);
        core::Ref<CountingListBox> list = guitest::Make<CountingListBox>();
        guitest::Place(list.Get(), 0, 0, 200, 200);
        h.root->AddChild(list.Get());
        const std::string items = ItemList(n);
        list->SetItems(core::StringView(items.c_str()));
        // Filling it again clears it first.
        list->SetItems(core::StringView(items.c_str()));
        EXPECT_EQ(list->GetItemCount(), n);
        EXPECT_EQ(list->GetItem(n - 1)->GetIndex(), n - 1);
        EXPECT_EQ(guitest::Str(core::WideString(list->GetItemText(n / 2))), "row " + std::to_string(n / 2));
        ListWork work;
        work.renumbered = list->GetRowsRenumbered();
        list->SetSelectedIndex(3);
        const u64 before = list->changes;
        list->Clear();
        work.clearChanges = list->changes - before;
        EXPECT_EQ(list->GetItemCount(), 0);
        EXPECT_EQ(list->GetChildCount(), 0u);
        EXPECT_EQ(list->GetSelectedIndex(), -1);
        return work;
    }
} // namespace

TEST(WorkInStep, AListBoxFillsAndEmptiesWithoutRenumberingPerRow)
{
    for (int n : {2000, 4000})
    {
        const ListWork work = ListBoxWork(n);
        EXPECT_EQ(work.renumbered, 0u) << n << " rows appended: every number is right as it is given";
        EXPECT_EQ(work.clearChanges, 1u) << n << " rows removed in one pass";
    }

    // A row taken out from the middle still renumbers the rest, and the selection follows its row.
    GuiHarness h(400, 300);
    core::Ref<ListBox> list = guitest::Make<ListBox>();
    h.root->AddChild(list.Get());
    list->SetItems("a|b|c|d");
    list->SetSelectedIndex(3);
    list->RemoveChild(list->GetItem(1));
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetSelectedIndex(), 2);
    EXPECT_EQ(list->GetItem(2)->GetIndex(), 2);
    EXPECT_EQ(list->GetRowsRenumbered(), 3u);
}

TEST(WorkInStep, RemovingAllChildrenIsOnePassThatCleansUpAsSingleRemovals)
{
    GuiHarness h(400, 300);
    std::vector<std::string> log;
    core::Ref<guitest::LoggingNode> parent = guitest::Make<guitest::LoggingNode>(&log, "parent");
    h.root->AddChild(parent.Get());
    core::Ref<guitest::LoggingNode> a = guitest::Make<guitest::LoggingNode>(&log, "a");
    core::Ref<guitest::LoggingNode> b = guitest::Make<guitest::LoggingNode>(&log, "b");
    parent->AddChild(a.Get());
    parent->AddChild(b.Get());
    b->SetFocusable(true);
    h.Context()->SetFocus(b.Get());
    ASSERT_EQ(h.Context()->GetFocused(), b.Get());
    log.clear();
    parent->RemoveAllChildren();
    EXPECT_EQ(parent->GetChildCount(), 0u);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(h.Context()->GetFocused(), nullptr) << "the focus left with its node";
    EXPECT_EQ(log, (std::vector<std::string>{"b.OnBlur", "a.OnParentChanged(detached)", "b.OnParentChanged(detached)",
                                             "parent.OnChildrenChanged"}));
    EXPECT_EQ(parent->IndexOfChild(a.Get()), -1);
    // The children may go elsewhere afterwards.
    h.root->AddChild(a.Get());
    EXPECT_EQ(h.root->IndexOfChild(a.Get()), static_cast<i64>(h.root->GetChildCount() - 1));
}

namespace
{
    // A table that counts the values read from it.
    class CountingTable final : public TableModel
    {
    public:
        ModelValue Data(const ModelIndex& index, u32 role) const override
        {
            ++reads;
            return TableModel::Data(index, role);
        }
        mutable u64 reads = 0;
    };

    struct Heard final : ListModelObserver
    {
        void OnModelReset() override { ++resets; }
        void OnRowsInserted(const ModelIndex&, i32, i32) override { ++singles; }
        void OnRowsRemoved(const ModelIndex&, i32, i32) override { ++singles; }
        void OnRowsMoved(const ModelIndex&, i32, i32, i32) override { ++singles; }
        void OnDataChanged(const ModelIndex&, i32, i32) override { ++singles; }
        u64 resets = 0;
        u64 singles = 0;
    };

    core::Array<ModelValue> Cells(i64 key, i64 tag)
    {
        core::Array<ModelValue> cells;
        cells.PushBack(ModelValue(key));
        cells.PushBack(ModelValue(tag));
        return cells;
    }

    std::vector<i32> Map(const SortProxyModel& proxy)
    {
        std::vector<i32> rows;
        for (u64 i = 0; i < proxy.RowCount(ModelIndex()); ++i)
            rows.push_back(proxy.SourceRow(static_cast<i32>(i)));
        return rows;
    }

    struct ProxyWork
    {
        u64 reads = 0;
        u64 resets = 0;
    };

    // Appends n rows with scattered (and repeated) keys one at a time, then inserts, removes and
    // edits single rows; the map must equal a fresh sort of the same rows.
    ProxyWork SortedProxyWork(int n, i32 order)
    {
        core::Ref<CountingTable> table = guitest::Make<CountingTable>();
        core::Array<core::WideString> titles;
        titles.PushBack(core::WideString("key"));
        titles.PushBack(core::WideString("tag"));
        table->SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
        SortProxyModel proxy(table.Get());
        proxy.Sort(0, order);
        Heard heard;
        proxy.AddObserver(&heard);
        table->reads = 0;
        for (int i = 0; i < n; ++i)
            table->AppendRow(Cells((i * 7919) % (n / 2 + 1), i));
        for (int i = 0; i < 20; ++i)
        {
            table->InsertRow((i * 37) % n, Cells(i % 5, -i));
            table->RemoveRow((i * 53) % n);
            table->SetCell((i * 11) % n, 0, ModelValue(static_cast<i64>((i * 31) % n)));
            table->SetCell((i * 13) % n, 1, ModelValue(static_cast<i64>(i)));
        }
        ProxyWork work{table->reads, heard.resets};
        EXPECT_GT(heard.singles, static_cast<u64>(n));
        SortProxyModel fresh(table.Get());
        fresh.Sort(0, order);
        EXPECT_EQ(Map(proxy), Map(fresh)) << n << " rows, order " << order;
        proxy.RemoveObserver(&heard);
        return work;
    }
} // namespace

TEST(WorkInStep, ASortedProxyPlacesSingleRowsWithoutSortingAgain)
{
    for (i32 order : {1, 2})
    {
        const ProxyWork small = SortedProxyWork(1000, order);
        const ProxyWork large = SortedProxyWork(2000, order);
        EXPECT_EQ(small.resets, 0u);
        EXPECT_EQ(large.resets, 0u);
        // About log2(n) reads per row placed (the edits and inserts in the middle shift numbers
        // only), not a read of every row per change.
        EXPECT_LE(small.reads, 1000u * 16u) << order;
        EXPECT_LE(large.reads, 2000u * 16u) << order;
        EXPECT_LE(large.reads, small.reads * 5 / 2) << order;
    }

    // Unsorted, a row goes where the source puts it.
    core::Ref<TableModel> table = guitest::Make<TableModel>();
    SortProxyModel proxy(table.Get());
    for (int i = 0; i < 4; ++i)
        table->AppendRow(Cells(i, i));
    table->InsertRow(1, Cells(9, 9));
    table->RemoveRow(3);
    EXPECT_EQ(Map(proxy), (std::vector<i32>{0, 1, 2, 3}));
}

namespace
{
    // Runs n actions of which every other one ends in the first frame; the entries moved.
    u64 EntriesMovedWhenHalfEnd(int n)
    {
        ActionRunner runner;
        int ticks = 0;
        for (int i = 0; i < n; ++i)
        {
            const bool ends = i % 2 == 0;
            runner.Run(guitest::Make<TickAction>(core::Function<bool(i64)>([&ticks, ends](i64) {
                ++ticks;
                return !ends;
            })));
        }
        runner.Update(1000, {});
        EXPECT_EQ(ticks, n);
        EXPECT_EQ(runner.GetCount(), static_cast<usize>(n / 2));
        // The rest end in the next frame, in start order.
        runner.Clear();
        EXPECT_EQ(runner.GetCount(), 0u);
        return runner.GetEntriesMoved();
    }
} // namespace

TEST(WorkInStep, ActionsEndingTogetherAreDroppedInOnePass)
{
    const u64 small = EntriesMovedWhenHalfEnd(20000);
    const u64 large = EntriesMovedWhenHalfEnd(40000);
    EXPECT_LE(small, 20000u);
    EXPECT_LE(large, 40000u);

    // An action that ends another and starts one mid-pass: the ended one is skipped, the new
    // one runs in the same pass, and the order of the rest is kept.
    ActionRunner runner;
    std::vector<std::string> log;
    core::Ref<TickAction> second;
    core::Ref<TickAction> first = guitest::Make<TickAction>(core::Function<bool(i64)>([&](i64) {
        log.push_back("first");
        second->Finish();
        runner.Run(guitest::Make<TickAction>(core::Function<bool(i64)>([&](i64) {
            log.push_back("late");
            return false;
        })));
        return false;
    }));
    second = guitest::Make<TickAction>(core::Function<bool(i64)>([&](i64) {
        log.push_back("second");
        return true;
    }));
    core::Ref<TickAction> third = guitest::Make<TickAction>(core::Function<bool(i64)>([&](i64) {
        log.push_back("third");
        return true;
    }));
    runner.Run(first);
    runner.Run(second);
    runner.Run(third);
    runner.Update(1000, {});
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third", "late"}));
    ASSERT_EQ(runner.GetCount(), 1u);
    EXPECT_EQ(runner.GetActions()[0].Get(), third.Get());

    // A runner cleared from inside an update runs nothing more of what it held.
    log.clear();
    runner.Run(guitest::Make<TickAction>(core::Function<bool(i64)>([&](i64) {
        log.push_back("clears");
        runner.Clear();
        return true;
    })));
    runner.Update(1000, {});
    EXPECT_EQ(log, (std::vector<std::string>{"third", "clears"}));
    EXPECT_EQ(runner.GetCount(), 0u);
}

namespace
{
    struct TypeAheadWork
    {
        std::vector<i32> found;
        std::vector<u64> askedPerKey;
    };

    // Rows "x<i>" with one "zeta" at the end; "z" typed until it is found (at most 10 keys).
    TypeAheadWork FindTheLastRow(i32 n)
    {
        TypeAheadBuffer buffer;
        u64 asked = 0;
        std::string text;
        const core::Function<core::StringView(i32)> label([&](i32 row) {
            ++asked;
            text = row == n - 1 ? std::string("zeta") : "x" + std::to_string(row);
            return core::StringView(text.c_str());
        });
        TypeAheadWork work;
        for (int key = 0; key < 10; ++key)
        {
            const u64 before = asked;
            const i32 found = buffer.Find("z", 0.1f * static_cast<f32>(key), n, -1, label);
            work.found.push_back(found);
            work.askedPerKey.push_back(asked - before);
            if (found >= 0)
                break;
        }
        return work;
    }
} // namespace

TEST(WorkInStep, TypeAheadAsksABoundedNumberOfRowsPerKeyAndGoesOnAtTheNext)
{
    for (i32 n : {25000, 50000})
    {
        const TypeAheadWork work = FindTheLastRow(n);
        ASSERT_FALSE(work.found.empty());
        EXPECT_EQ(work.found.back(), n - 1) << n;
        u64 total = 0;
        for (usize i = 0; i < work.askedPerKey.size(); ++i)
        {
            EXPECT_LE(work.askedPerKey[i], static_cast<u64>(kTypeAheadRowsPerKey)) << n << " key " << i;
            total += work.askedPerKey[i];
            if (i + 1 < work.found.size())
            {
                EXPECT_EQ(work.found[i], -1);
            }
        }
        // Every row asked once over all the keys.
        EXPECT_EQ(total, static_cast<u64>(n)) << n;
    }

    // A longer prefix goes on past the rows the shorter one ruled out; a new search after a
    // pause starts over; the search wraps to rows before its start.
    TypeAheadBuffer buffer;
    const i32 n = 30000;
    u64 asked = 0;
    std::string text;
    const core::Function<core::StringView(i32)> label([&](i32 row) {
        ++asked;
        text = row == 25000 ? std::string("zebra") : row == 5 ? std::string("apple") : "x" + std::to_string(row);
        return core::StringView(text.c_str());
    });
    EXPECT_EQ(buffer.Find("z", 0.0f, n, -1, label), -1);
    EXPECT_EQ(buffer.Find("e", 0.5f, n, -1, label), -1);
    EXPECT_EQ(asked, 20000u);
    EXPECT_EQ(buffer.Find("b", 0.9f, n, -1, label), 25000);
    EXPECT_EQ(asked, 25001u);
    asked = 0;
    EXPECT_EQ(buffer.Find("a", 5.0f, n, 10, label), -1) << "rows 11 on first";
    EXPECT_EQ(buffer.Find("a", 5.5f, n, 10, label), -1);
    EXPECT_EQ(buffer.Find("a", 6.0f, n, 10, label), 5) << "wrapped round";
    EXPECT_EQ(asked, static_cast<u64>(n - 11 + 6));
}

namespace
{
    u64 TickBoxesDrawn(f32 width, i32 ticks)
    {
        GuiHarness h(width + 40.0f, 100);
        core::Ref<Slider> slider = guitest::Make<Slider>();
        guitest::Place(slider.Get(), 0, 0, width, 24);
        h.root->AddChild(slider.Get());
        h.Layout();
        slider->SetTicks(ticks);
        RecordingCanvas canvas({0, 0, width + 40.0f, 100});
        slider->DrawContent(&canvas, {});
        std::istringstream lines(guitest::Str(canvas.Log()));
        u64 boxes = 0;
        for (std::string line; std::getline(lines, line);)
            boxes += line.rfind("DrawBox", 0) == 0 && line.find(" 1 4 bg") != std::string::npos ? 1u : 0u;
        return boxes;
    }
} // namespace

TEST(WorkInStep, ASliderDrawsAtMostOneTickPerPixelOfTravel)
{
    // The travel is the width less the thumb (12 px each side at the default size).
    for (f32 width : {200.0f, 400.0f})
    {
        const u64 travel = static_cast<u64>(width - 24.0f);
        EXPECT_EQ(TickBoxesDrawn(width, 5), 5u) << width;
        EXPECT_EQ(TickBoxesDrawn(width, 100), 100u) << width;
        for (i32 ticks : {1000, 100000, 2147483647})
        {
            const u64 drawn = TickBoxesDrawn(width, ticks);
            EXPECT_LE(drawn, travel + 1) << width << " " << ticks;
            EXPECT_GE(drawn, travel / 2) << width << " " << ticks;
        }
    }
}
