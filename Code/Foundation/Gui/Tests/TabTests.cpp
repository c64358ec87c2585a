// Tab bars, tab views and tab drags on the harness: selection kept valid as tabs come and go,
// close requests and vetoes, close displays, overflow and the list button, keys in both writing
// directions, local reordering, "gui/tab" drops between bars and views, and pages moving with
// their tabs.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/ColorPicker.h"
#include "Gui/Widgets/Toasts.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Tabs.h"

#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kTab = 4, kPageDown = 11, kEnd = 9;

    struct BarFixture
    {
        // The harness is 40 wider than the bar. The listeners capture this, so a fixture has to
        // stay where it was built.
        explicit BarFixture(int tabs = 3, f32 width = 400.0f) : h(width + 40.0f, 200)
        {
            bar = guitest::Make<TabBar>();
            guitest::Place(bar.Get(), 0, 0, width, 24);
            h.root->AddChild(bar.Get());
            // Reads the selection while the event runs, so the log also proves that the new index
            // is already set when listeners are told.
            bar->AddEventListener(event::kChange, [this](GuiEvent&) { log.push_back("change " + std::to_string(bar->GetSelectedIndex())); });
            bar->AddEventListener(event::kTabClose, [this](GuiEvent& e) {
                const i32 index = static_cast<TabCloseEvent&>(e).index;
                log.push_back("tabclose " + std::to_string(index));
                // Marking the event as handled keeps the tab open. With veto at -1 no index
                // matches and each close goes through.
                if (index == veto)
                    e.handled = true;
            });
            for (int i = 0; i < tabs; ++i)
                Add(std::string(1, static_cast<char>('A' + i)));
            // Gives the tabs their positions before a test aims the pointer at them. A tab added
            // later needs another Layout.
            h.Layout();
        }
        Tab* Add(const std::string& text)
        {
            // Index -1 appends. The fixed width of 60 is what the overflow and drop positions in
            // the tests are worked out from.
            Tab* tab = bar->AddTab(-1, core::StringView(text.c_str()));
            guitest::FixedSize(tab, 60, 24);
            return tab;
        }
        // The labels joined in tab order, so one string compare checks count and order at once.
        std::string Texts()
        {
            std::string out;
            for (i32 i = 0; i < bar->GetTabCount(); ++i)
                out += std::string(bar->GetTab(i)->GetText().Data(), bar->GetTab(i)->GetText().Size());
            return out;
        }

        GuiHarness h;
        core::Ref<TabBar> bar;
        std::vector<std::string> log;
        i32 veto = -1;
    };

    struct ViewFixture
    {
        ViewFixture() : h(500, 300)
        {
            view = guitest::Make<TabView>();
            guitest::Place(view.Get(), 0, 0, 400, 200);
            h.root->AddChild(view.Get());
            // The view and its inner bar log under different names, which shows which of the two
            // gets the close request. Here veto is a plain switch for all tabs, not an index.
            view->AddEventListener(event::kTabClose, [this](GuiEvent& e) {
                log.push_back("view tabclose " + std::to_string(static_cast<TabCloseEvent&>(e).index));
                e.handled = veto;
            });
            view->GetTabBar()->AddEventListener(event::kTabClose, [this](GuiEvent&) { log.push_back("bar tabclose"); });
            view->AddEventListener(event::kChange, [this](GuiEvent&) { log.push_back("view change"); });
        }
        TabPage* AddPage(const char* title)
        {
            core::Ref<TabPage> page = guitest::Make<TabPage>();
            // The title is set before the page joins the host. The host keeps the page alive after
            // the local reference ends, so the returned pointer is valid while the page stays
            // there.
            page->SetTitle(title);
            view->GetPageHost()->AddChild(page.Get());
            return page.Get();
        }
        std::string Texts()
        {
            std::string out;
            TabBar* bar = view->GetTabBar();
            for (i32 i = 0; i < bar->GetTabCount(); ++i)
                out += std::string(bar->GetTab(i)->GetText().Data(), bar->GetTab(i)->GetText().Size()) + ",";
            return out;
        }
        // Pages in host order, with a star after each displayed one and "?" for a child that is
        // not a TabPage: "A,B*," means that B shows.
        std::string Pages()
        {
            std::string out;
            for (u64 i = 0; i < view->GetPageHost()->GetChildCount(); ++i)
            {
                TabPage* page = core::Cast<TabPage>(static_cast<core::Object*>(view->GetPageHost()->GetChild(i)));
                out += (page != nullptr ? std::string(page->GetTitle().Data(), page->GetTitle().Size()) : std::string("?")) +
                       (view->GetPageHost()->GetChild(i)->IsDisplayed() ? "*" : "") + ",";
            }
            return out;
        }

        GuiHarness h;
        core::Ref<TabView> view;
        std::vector<std::string> log;
        bool veto = false;
    };

    // Starts a drag of the tab and offers it to the bar at the insertion index.
    struct Drag
    {
        explicit Drag(Tab* tab)
        {
            // The tab fills in the request and its payload. A false result means that the tab may
            // not be dragged.
            started = tab->OnDragStart(&request);
        }
        bool Offer(TabBar* target, i32 index)
        {
            DropQuery query;
            // The query only points at the payload, so the Drag object has to live until the drop
            // is done.
            query.data = &request.payload;
            return target->AcceptTabDrop(&query, index);
        }
        DragRequest request;
        bool started = false;
    };
} // namespace

// ---- the bar ----

TEST(TabBarTest, SelectionBeforeTabsAndAutoSelection)
{
    BarFixture f(0);
    // The index is out of range while the bar is empty. It is kept, and it takes effect when the
    // third tab arrives.
    f.bar->SetSelectedIndex(2);
    for (const char* t : {"A", "B", "C"})
        f.Add(t);
    EXPECT_EQ(f.bar->GetSelectedIndex(), 2);
    EXPECT_TRUE(f.bar->GetTab(2)->IsSelected());
    EXPECT_TRUE(f.log.empty()) << "system selections raise nothing";

    BarFixture g(0);
    g.Add("A");
    g.Add("B");
    // Without a request the first tab added becomes the selected one, and the second does not take
    // over.
    EXPECT_EQ(g.bar->GetSelectedIndex(), 0);
    EXPECT_FALSE(g.bar->GetTab(1)->IsSelected());
    EXPECT_EQ(g.bar->GetTab(0)->GetWidgetStateFlags(true), widgetstate::kChecked);
    // -1 clears the selection on purpose, and the bar does not select a first tab again.
    g.bar->SetSelectedIndex(-1);
    EXPECT_EQ(g.bar->GetSelectedIndex(), -1);
    EXPECT_TRUE(g.log.empty());
    // SelectIndex acts like the user and raises a change; SetSelectedIndex above sets the same
    // state silently.
    g.bar->SelectIndex(1);
    EXPECT_EQ(g.log, std::vector<std::string>{"change 1"});
}

TEST(TabBarTest, ClosingKeepsASelectionAndListenersCanVeto)
{
    BarFixture f;
    f.bar->SetSelectedIndex(1);
    // C moves from index 2 to 1 and becomes selected. The index stays the same, so no change is
    // raised.
    f.bar->CloseTab(1);
    EXPECT_EQ(f.Texts(), "AC");
    EXPECT_EQ(f.bar->GetSelectedIndex(), 1) << "the successor takes the place";
    EXPECT_EQ(f.log, std::vector<std::string>{"tabclose 1"}) << "and no change";
    f.bar->CloseTab(1);
    f.bar->CloseTab(0);
    EXPECT_EQ(f.bar->GetTabCount(), 0);
    EXPECT_EQ(f.bar->GetSelectedIndex(), -1);

    BarFixture g;
    g.veto = 0;
    g.bar->CloseTab(0);
    EXPECT_EQ(g.Texts(), "ABC");
    g.bar->GetTab(2)->SetClosable(false);
    // A tab that is not closable is not even asked about: the log below holds no "tabclose 2".
    g.bar->CloseTab(2);
    EXPECT_EQ(g.Texts(), "ABC") << "not closable";
    g.bar->RemoveTab(2);
    // An index past the end is ignored.
    g.bar->RemoveTab(7);
    EXPECT_EQ(g.Texts(), "AB");
    EXPECT_EQ(g.log, std::vector<std::string>{"tabclose 0"}) << "removeTab raises nothing";

    // Close-all from the last to the first; a veto keeps its tab.
    BarFixture c;
    c.veto = 1;
    c.bar->SetCloseAll(true);
    EXPECT_TRUE(c.bar->GetCloseAllButton()->IsDisplayed());
    // Going backwards keeps the remaining indexes valid. B is kept at index 1, so A is still index
    // 0 when its turn comes.
    c.bar->CloseAll();
    EXPECT_EQ(c.Texts(), "B");
    EXPECT_EQ(c.log, (std::vector<std::string>{"tabclose 2", "tabclose 1", "tabclose 0"}));
    c.bar->GetTab(0)->SetClosable(false);
    EXPECT_FALSE(c.bar->GetCloseAllButton()->IsDisplayed()) << "nothing closable";
}

TEST(TabBarTest, CloseDisplaysAndMiddleClicks)
{
    struct Case
    {
        const char* mode;
        bool displayed;
        bool visibleOnUnselected;
        // Mode names are trimmed but case-sensitive: " selected\t" works, while "Always" is
        // unknown and acts like "never". In the "never" rows the cross is not displayed at all, so
        // its separate visible flag stays true.
        bool middleCloses;
    } cases[] = {{"always", true, true, true}, {" selected\t", true, false, true}, {"hover", true, false, true},
                 {"never", false, true, false}, {"Always", false, true, false}};
    for (const Case& c : cases)
    {
        BarFixture f;
        f.bar->SetCloseDisplay(c.mode);
        Tab* selected = f.bar->GetTab(0);
        Tab* other = f.bar->GetTab(1);
        EXPECT_EQ(other->GetCloseButton()->IsDisplayed(), c.displayed) << c.mode;
        // Read before the pointer moves onto the tab, so the cross of the "hover" row is still
        // hidden. It is displayed but not visible.
        EXPECT_EQ(other->GetCloseButton()->IsVisible(), c.visibleOnUnselected) << c.mode;
        EXPECT_TRUE(selected->GetCloseButton()->IsVisible()) << c.mode;
        // Crosses that come or go can change the layout, so the centre is taken after a new one.
        f.h.Layout();
        const Float2 p = GuiHarness::Centre(other);
        f.h.Move(p);
        // The secondary button (1) is the context menu's, never a close.
        f.h.Press(p, 1);
        f.h.Release(p, 1);
        EXPECT_EQ(f.bar->GetTabCount(), 3) << c.mode;
        f.h.Press(p, 2);
        f.h.Release(p, 2);
        EXPECT_EQ(f.bar->GetTabCount(), c.middleCloses ? 2 : 3) << c.mode;
    }
    // The cross closes its tab without selecting it.
    BarFixture f;
    // Crosses on unselected tabs have to be visible here, because the click goes to tab 2 while
    // tab 0 is selected.
    f.bar->SetCloseDisplay("always");
    f.h.Layout();
    TabCloseButton* cross = f.bar->GetTab(2)->GetCloseButton();
    f.h.Click(GuiHarness::Centre(cross));
    EXPECT_EQ(f.Texts(), "AB");
    EXPECT_EQ(f.bar->GetSelectedIndex(), 0);
    EXPECT_EQ(f.log, std::vector<std::string>{"tabclose 2"});
}

TEST(TabBarTest, TheListButtonShowsOnOverflow)
{
    // Three tabs of 60 with two gaps of 2 take 184 of the 200 pixels. A fourth makes it 246, and
    // the tabs overflow.
    BarFixture f(3, 200);
    EXPECT_FALSE(f.bar->GetListButton()->IsDisplayed()) << "180 px of tabs fit";
    f.Add("D");
    f.h.Layout();
    EXPECT_TRUE(f.bar->GetListButton()->IsDisplayed());
    f.bar->RemoveTab(3);
    f.h.Layout();
    EXPECT_FALSE(f.bar->GetListButton()->IsDisplayed());
    // The text is trimmed before it is matched and stored, so the getter below returns it without
    // the spaces.
    f.bar->SetListDisplay(" always ");
    f.h.Layout();
    EXPECT_TRUE(f.bar->GetListButton()->IsDisplayed());
    EXPECT_EQ(std::string(f.bar->GetListDisplay().Data()), "always");
}

TEST(TabBarTest, TheTabListChecksTheSelectedTabAndSelectsThePickedOne)
{
    BarFixture f(3, 200);
    f.bar->SelectIndex(1);
    f.bar->ShowTabList();
    gui::Menu* menu = core::Cast<gui::Menu>(static_cast<core::Object*>(f.bar->GetListMenu()));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOpen());
    ASSERT_EQ(menu->GetRowCount(), 3u);
    for (u64 i = 0; i < 3; ++i)
    {
        gui::MenuItem* row = core::Cast<gui::MenuItem>(static_cast<core::Object*>(menu->GetRow(i)));
        ASSERT_NE(row, nullptr);
        // Rows follow tab order, so only row 1, the selected tab, has a check mark.
        EXPECT_EQ(row->IsChecked(), i == 1) << "row " << i;
    }
    // A second click replaces the list; the first one closes.
    f.bar->ShowTabList();
    gui::Menu* second = core::Cast<gui::Menu>(static_cast<core::Object*>(f.bar->GetListMenu()));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, menu);
    EXPECT_TRUE(second->IsOpen());
    // Runs the row as a click would. Row 2 stands for tab 2, which becomes selected.
    core::Cast<gui::MenuItem>(static_cast<core::Object*>(second->GetRow(2)))->Activate();
    EXPECT_EQ(f.bar->GetSelectedIndex(), 2);
    EXPECT_FALSE(second->IsOpen()) << "activating an item closes its menu";
}

TEST(TabBarTest, KeysStepAndWrap)
{
    namespace M = GuiKeyModifier;
    // Ctrl+Tab and Ctrl+Shift+Tab wrap at the ends, but the arrow keys do not: Right on the last
    // tab stays at 2. Right to left swaps the arrows, so Left goes forward from 1 to 2. Adding Alt
    // to Ctrl+Tab makes the bar ignore it.
    struct Case
    {
        bool rtl;
        i32 start;
        u32 key;
        u32 modifiers;
        i32 selected;
    } cases[] = {
        {false, 2, kTab, M::kCtrl, 0},
        {false, 0, kTab, M::kCtrl | M::kShift, 2},
        {false, 1, kPageDown, M::kCtrl, 2},
        {false, 2, GuiHarness::kRight, 0, 2},
        {false, 0, kEnd, 0, 2},
        {false, 1, GuiHarness::kLeft, 0, 0},
        {true, 1, GuiHarness::kLeft, 0, 2},
        {true, 1, GuiHarness::kRight, 0, 0},
        {false, 1, kTab, M::kCtrl | M::kAlt, 1},
    };
    for (const Case& c : cases)
    {
        BarFixture f;
        if (c.rtl)
            f.bar->SetDirectionText(core::WideString("rtl"));
        f.bar->SetSelectedIndex(c.start);
        // Keys go to the focused node, so a tab has to hold the focus before the key is sent.
        f.bar->GetTab(c.start)->Focus();
        f.h.Key(c.key, c.modifiers);
        EXPECT_EQ(f.bar->GetSelectedIndex(), c.selected) << c.rtl << " " << c.key << " " << c.modifiers;
        if (c.selected != c.start)
        {
            // Focus moves along with the selection, so that the next key steps on from the new
            // tab.
            EXPECT_EQ(f.h.Context()->GetFocused(), f.bar->GetTab(c.selected));
        }
    }
    // With nothing selected, stepping counts from the first tab: Ctrl+Tab selects the second.
    BarFixture f;
    // Clears the selection, while the focus set below still brings the key to the bar.
    f.bar->SelectTab(nullptr, false);
    f.bar->GetTab(0)->Focus();
    f.h.Key(kTab, M::kCtrl);
    EXPECT_EQ(f.bar->GetSelectedIndex(), 1);
}

// ---- local reordering ----

TEST(TabDragTest, LocalReorderingStartsAtFourPixels)
{
    BarFixture f;
    f.bar->SetReorderable(true);
    f.h.Layout();
    Tab* a = f.bar->GetTab(0);
    const Float2 p = GuiHarness::Centre(a);
    f.h.Move(p);
    f.h.Press(p);
    // Three pixels are still a click; the drag begins when the distance reaches four.
    f.h.Move({p.x + 3.0f, p.y});
    EXPECT_FALSE(a->HasClass("dragging"));
    f.h.Move({p.x + 4.0f, p.y});
    EXPECT_TRUE(a->HasClass("dragging"));
    EXPECT_EQ(f.Texts(), "ABC");
    // A's middle moves from 30 to 94, just past B's middle at 92, so the two change places while
    // the button is still down.
    f.h.Move({p.x + 64.0f, p.y});
    EXPECT_EQ(f.Texts(), "BAC") << "passing B's middle swaps";
    f.h.Layout();
    f.h.Release({p.x + 64.0f, p.y});
    EXPECT_FALSE(a->HasClass("dragging"));
    EXPECT_EQ(f.bar->GetSelectedTab(), a);
    EXPECT_TRUE(f.log.empty() || f.log == std::vector<std::string>{}) << "the press selected A already";

    BarFixture g;
    g.h.Layout();
    const Float2 q = GuiHarness::Centre(g.bar->GetTab(1));
    g.h.Move(q);
    g.h.Press(q);
    // The same gesture on a bar that was not made reorderable. The press selects B, but the move
    // leaves the order alone.
    g.h.Move({q.x + 80.0f, q.y});
    g.h.Release({q.x + 80.0f, q.y});
    EXPECT_EQ(g.Texts(), "ABC") << "not reorderable";
    EXPECT_EQ(g.bar->GetSelectedIndex(), 1);
    // Moving by code does not need the reorderable setting. A goes to the end and B slides from
    // index 1 to 0, taking the selection with it.
    g.bar->MoveTab(0, 2);
    EXPECT_EQ(g.Texts(), "BCA");
    EXPECT_EQ(g.bar->GetSelectedIndex(), 0) << "the selection stays on B";
    // With three tabs, target 3 and source -1 are out of range, and both calls do nothing.
    g.bar->MoveTab(0, 3);
    g.bar->MoveTab(-1, 0);
    EXPECT_EQ(g.Texts(), "BCA");
}

// ---- drag and drop ----

TEST(TabDragTest, TabsTravelBetweenBarsOfOneGroup)
{
    BarFixture f;
    core::Ref<TabBar> second = guitest::Make<TabBar>();
    guitest::Place(second.Get(), 0, 100, 400, 24);
    f.h.root->AddChild(second.Get());
    std::vector<std::string> secondLog;
    second->AddEventListener(event::kChange, [&](GuiEvent&) { secondLog.push_back("change"); });
    for (const char* t : {"X", "Y"})
        guitest::FixedSize(second->AddTab(-1, t), 60, 24);
    // Tabs pass between bars only if both have the same group.
    f.bar->SetGroup("docs");
    second->SetGroup("docs");
    f.bar->SetSelectedIndex(1);
    f.h.Layout();

    Drag drag(f.bar->GetTab(1));
    ASSERT_TRUE(drag.started);
    EXPECT_EQ(guitest::Str(drag.request.payload.type), "gui/tab");
    EXPECT_EQ(drag.request.payload.allowedEffects, dropeffect::kAllowMove);
    EXPECT_EQ(DraggedTab(&drag.request.payload), f.bar->GetTab(1));
    // An accepted offer stores the insertion index in the target. DropTab uses that index and sets
    // it back to -1, so an offer has to come before each drop.
    EXPECT_TRUE(drag.Offer(second.Get(), 1));
    EXPECT_EQ(second->GetDropIndex(), 1);
    second->DropTab(&drag.request.payload);
    EXPECT_EQ(second->GetDropIndex(), -1);
    EXPECT_EQ(second->GetTabCount(), 3);
    EXPECT_EQ(guitest::Str(core::WideString(second->GetTab(1)->GetText())), "B");
    // The tab that arrives is selected in its new bar, which raises a change there; the old bar
    // selects C in B's place without an event.
    EXPECT_EQ(second->GetSelectedIndex(), 1);
    EXPECT_EQ(secondLog, std::vector<std::string>{"change"});
    EXPECT_EQ(f.Texts(), "AC");
    EXPECT_EQ(f.bar->GetSelectedIndex(), 1) << "the source repairs its selection";
    EXPECT_TRUE(f.log.empty()) << "silently";

    // Other groups refuse; a bar that is not reorderable refuses its own drop.
    second->SetGroup("b");
    Drag other(f.bar->GetTab(0));
    EXPECT_FALSE(other.Offer(second.Get(), 0));
    EXPECT_EQ(second->GetDropIndex(), -1);
    EXPECT_FALSE(other.Offer(f.bar.Get(), 0));
    f.bar->SetReorderable(true);
    // The index counts insertion points with the dragged tab still in place. In "AC", 2 is the
    // point after C, so A ends up last.
    EXPECT_TRUE(other.Offer(f.bar.Get(), 2));
    f.bar->DropTab(&other.request.payload);
    EXPECT_EQ(f.Texts(), "CA");
    // A drop right after itself changes nothing.
    Drag self(f.bar->GetTab(0));
    // Point 1 is the right edge of C at index 0. The offer is accepted all the same.
    EXPECT_TRUE(self.Offer(f.bar.Get(), 1));
    f.bar->DropTab(&self.request.payload);
    EXPECT_EQ(f.Texts(), "CA");
    // A bar without a group starts no drag.
    f.bar->SetGroup("");
    EXPECT_FALSE(Drag(f.bar->GetTab(0)).started);
}

TEST(TabDragTest, TheIndicatorFollowsTheInsertionPoint)
{
    BarFixture f;
    f.bar->SetGroup("docs");
    f.bar->SetReorderable(true);
    f.h.Layout();
    // Tabs at 0, 62, 124 (2 px gaps), 60 wide: middles 30, 92, 154.
    EXPECT_EQ(f.bar->DropIndexAt({10, 5}), 0);
    EXPECT_EQ(f.bar->DropIndexAt({100, 5}), 2);
    EXPECT_EQ(f.bar->DropIndexAt({170, 5}), 3);
    Drag drag(f.bar->GetTab(0));
    DropQuery query;
    query.data = &drag.request.payload;
    // Here the bar works out the index from the position itself, unlike in Offer, which passes one
    // in.
    query.localPosition = {170, 5};
    f.bar->OnDragQuery(&query);
    EXPECT_TRUE(query.decided);
    EXPECT_EQ(query.effect, dropeffect::kMove);
    EXPECT_EQ(query.index, 3);
    RecordingCanvas canvas({0, 0, 500, 200});
    f.bar->DrawOverlay(&canvas);
    std::istringstream lines(guitest::Str(canvas.Log()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "FillRect 183 0 2 24 color 0.31 0.61 1 1") << "at the last tab's right edge";
    // Leaving the bar without a drop has to clear the index.
    f.bar->OnDragLeave(nullptr);
    EXPECT_EQ(f.bar->GetDropIndex(), -1);

    // Right to left the first tab sits at the right: a point right of its middle goes before it.
    BarFixture r;
    r.bar->SetDirectionText(core::WideString("rtl"));
    r.h.Layout();
    // Converts a tab's middle to the bar's own coordinates, the ones that DropIndexAt takes.
    // Measuring it keeps the test free of fixed positions for right-to-left layout.
    auto middle = [&](i32 i) {
        Tab* tab = r.bar->GetTab(i);
        return r.bar->ScreenToLocal(tab->LocalToScreen({tab->GetSize().x * 0.5f, 0.0f})).x;
    };
    ASSERT_GT(middle(0), middle(1));
    EXPECT_EQ(r.bar->DropIndexAt({middle(0) + 5.0f, 5}), 0);
    EXPECT_EQ(r.bar->DropIndexAt({middle(0) - 5.0f, 5}), 1);
    // Left of the last tab's middle means after it, so the index equals the tab count.
    EXPECT_EQ(r.bar->DropIndexAt({middle(2) - 5.0f, 5}), 3);
}

// ---- views ----

TEST(TabViewTest, OneTabPerPageAndTheSelectedPageShows)
{
    ViewFixture f;
    // The selection is asked for before any page exists and waits for the third one, so C shows
    // and not A.
    f.view->GetTabBar()->SetSelectedIndex(2);
    TabPage* a = f.AddPage("A");
    f.AddPage("B");
    TabPage* c = f.AddPage("C");
    EXPECT_EQ(f.Texts(), "A,B,C,");
    EXPECT_EQ(f.Pages(), "A,B,C*,");
    EXPECT_EQ(c->GetTab(), f.view->GetTabBar()->GetTab(2));
    EXPECT_EQ(f.view->GetPageCount(), 3);

    a->SetTitle("Alpha");
    // The tab already exists, and a new title reaches it at once.
    EXPECT_EQ(f.Texts(), "Alpha,B,C,");
    a->SetTabClass("x y");
    // A new class text replaces the old one, so x and y have to leave the tab when z arrives.
    a->SetTabClass("z");
    Tab* tabA = f.view->GetTabBar()->GetTab(0);
    EXPECT_TRUE(tabA->HasClass("z"));
    EXPECT_FALSE(tabA->HasClass("x"));
    EXPECT_FALSE(tabA->HasClass("y"));

    // A plain node is a page too, with an empty label.
    core::Ref<Panel> plain = guitest::Make<Panel>();
    f.view->GetPageHost()->AddChild(plain.Get());
    EXPECT_EQ(f.Texts(), "Alpha,B,C,,");

    // Moving a tab in the bar moves its page in the host too, so both orders stay equal. C is
    // still selected and displayed, now at index 1.
    f.view->GetTabBar()->MoveTab(0, 2);
    EXPECT_EQ(f.Texts(), "B,C,Alpha,,");
    EXPECT_EQ(f.Pages(), "B,C*,Alpha,?,");
    // Removes C, the page on display. Alpha slides into index 1, and its page has to be shown or
    // the view would be blank.
    f.view->RemovePage(1);
    EXPECT_EQ(f.Texts(), "B,Alpha,,");
    EXPECT_EQ(f.Pages(), "B,Alpha*,?,") << "the tab taking the place shows its page";
    EXPECT_TRUE(f.log.empty());
}

TEST(TabViewTest, ClosingAsksTheViewAndSkipsUnclosablePages)
{
    ViewFixture f;
    f.AddPage("A");
    TabPage* b = f.AddPage("B");
    f.AddPage("C");
    b->SetClosable(false);
    TabBar* bar = f.view->GetTabBar();
    bar->SetCloseDisplay("always");
    // A page that is not closable hides the cross of its tab, even with the display set to
    // "always".
    EXPECT_FALSE(bar->GetTab(1)->GetCloseButton()->IsDisplayed());
    f.veto = true;
    // The view takes the close request first and refuses it here, so page and tab both stay.
    bar->CloseTab(0);
    EXPECT_EQ(f.Texts(), "A,B,C,");
    EXPECT_EQ(f.log, std::vector<std::string>{"view tabclose 0"}) << "the bar hears nothing";
    f.veto = false;
    f.log.clear();
    // C is asked first, then A. B is skipped without a request, so the log has no "view tabclose
    // 1", and its page shows as the last one left.
    bar->CloseAll();
    EXPECT_EQ(f.Texts(), "B,");
    EXPECT_EQ(f.Pages(), "B*,");
    EXPECT_EQ(f.log, (std::vector<std::string>{"view tabclose 2", "view tabclose 0"}));
}

TEST(TabViewTest, DwellingOverATabSelectsIt)
{
    ViewFixture f;
    f.AddPage("A");
    f.AddPage("B");
    Tab* b = f.view->GetTabBar()->GetTab(1);
    // A long press on an unselected tab selects it as the user would: it returns true and raises a
    // change.
    EXPECT_TRUE(b->OnLongPress({0, 0}));
    EXPECT_EQ(f.Pages(), "A,B*,");
    EXPECT_FALSE(b->OnLongPress({0, 0})) << "selected: the ancestors are asked";
    EXPECT_EQ(f.log, std::vector<std::string>{"view change"});
}

// A page travels with its tab between views; a view's tab dropped on a plain bar lets go of
// its page when the old view removes it, so nothing reads a freed page.
TEST(TabViewTest, PagesTravelWithTheirTabsAndNeverDangle)
{
    ViewFixture f;
    f.AddPage("A");
    f.AddPage("B");
    core::Ref<TabView> second = guitest::Make<TabView>();
    guitest::Place(second.Get(), 0, 210, 400, 80);
    f.h.root->AddChild(second.Get());
    core::Ref<TabPage> c = guitest::Make<TabPage>();
    c->SetTitle("C");
    second->GetPageHost()->AddChild(c.Get());
    f.view->GetTabBar()->SetGroup("docs");
    second->GetTabBar()->SetGroup("docs");

    Drag drag(f.view->GetTabBar()->GetTab(1));
    ASSERT_TRUE(drag.Offer(second->GetTabBar(), 0));
    // The drop carries B's page into the second view along with its tab. It lands at index 0, is
    // selected, and its page shows.
    second->GetTabBar()->DropTab(&drag.request.payload);
    EXPECT_EQ(f.Texts(), "A,");
    EXPECT_EQ(second->GetTabBar()->GetTabCount(), 2);
    EXPECT_EQ(guitest::Str(core::WideString(second->GetTabBar()->GetTab(0)->GetText())), "B");
    EXPECT_EQ(second->GetTabBar()->GetSelectedIndex(), 0);
    EXPECT_TRUE(second->GetPageHost()->GetChild(0)->IsDisplayed());

    // Onto a plain bar of the group: the tab moves alone and its page leaves the old view.
    core::Ref<TabBar> plain = guitest::Make<TabBar>();
    plain->SetGroup("docs");
    f.h.root->AddChild(plain.Get());
    Tab* moved = f.view->GetTabBar()->GetTab(0);
    {
        // The inner scope ends this drag's request before the same tab is dragged again below.
        Drag away(moved);
        ASSERT_TRUE(away.Offer(plain.Get(), 0));
        plain->DropTab(&away.request.payload);
    }
    // The very same tab object moves over, so the pointer taken earlier stays valid.
    EXPECT_EQ(plain->GetTab(0), moved);
    EXPECT_EQ(f.view->GetTabBar()->GetTabCount(), 0);
    EXPECT_EQ(f.view->GetPageHost()->GetChildCount(), 0u);
    // The tab must not keep a pointer to a page that its old view has let go.
    EXPECT_EQ(moved->GetPage(), nullptr);
    // Dropping it on a view now brings no page: the tab itself moves.
    Drag back(moved);
    ASSERT_TRUE(back.Offer(f.view->GetTabBar(), 0));
    f.view->GetTabBar()->DropTab(&back.request.payload);
    EXPECT_EQ(f.view->GetTabBar()->GetTab(0), moved);
}

TEST(TabViewTest, ScriptMembers)
{
    RegisterGuiTypes();
    ViewFixture f;
    f.AddPage("A");
    f.AddPage("B");
    struct Case
    {
        const char* name;
        const char* css;
    } cases[] = {{"selected", "selected"},       {"closeDisplay", "close-display"}, {"listDisplay", "list-display"},
                 {"closeAll", "close-all"},      {"reorderable", "reorderable"},    {"group", "group"}};
    for (const core::TypeInfo* type : {core::TypeInfoOf<TabBar>(), core::TypeInfoOf<TabView>()})
        for (const Case& c : cases)
        {
            const core::PropertyInfo* byName = FindProperty(type, c.name);
            ASSERT_NE(byName, nullptr) << type->name << "." << c.name;
            // The dashed name and the script name have to find the same property object, so that
            // markup and scripts share one setter. Both the bar and the view are checked.
            EXPECT_EQ(FindProperty(type, c.css), byName);
        }
    const core::PropertyInfo* selected = FindProperty(f.view->GetType(), "selected");
    // Sets the selection the way a script does, through the property and a variant. The page on
    // display changes, but listeners hear nothing.
    EXPECT_EQ(selected->Set(core::ObjectRef(f.view.Get(), ValueTypeInfo()), core::Variant(1)), core::ErrorCode::Ok);
    EXPECT_EQ(f.Pages(), "A,B*,");
    EXPECT_TRUE(f.log.empty()) << "a script setter raises nothing";
    EXPECT_EQ(FindProperty(core::TypeInfoOf<TabPage>(), "tab-class"), FindProperty(core::TypeInfoOf<TabPage>(), "tabClass"));
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(f.view->GetTabBar()->GetTab(0))), "tab");
    // The list role belongs to the strip that holds the tabs, not to the bar around it.
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(f.view->GetTabBar()->GetStrip())), "tablist");
}

// Markup writes the panels' widgets by their type names and properties by name or style alias;
// a view's selection given before its pages waits for them and raises nothing.
TEST(PanelMarkupTest, BuildsSplittersTabsPickersAndHosts)
{
    RegisterGuiElementTypes();
    core::Array<ParseProblem> problems;
    MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    // The builder reports problems into this array, which the loop below turns into test failures
    // with their messages.
    builder.SetProblems(&problems);
    core::Ref<Node> built = builder.Build(
        "<Splitter axis=\"vertical\" weights=\"2, 1\"><Panel/><TabView selected=\"2\" close-display=\"hover\" group=\"docs\">"
        "<TabPage title=\"A\" tab-class=\"a b\"/><TabPage title=\"B\" closable=\"false\"/><TabPage title=\"C\"/></TabView>"
        "<ColorPicker color-value=\"#FF000080\"/><ToastHost max-shown=\"2\"/></Splitter>");
    for (const ParseProblem& p : problems)
        ADD_FAILURE() << guitest::Str(p.message);
    Splitter* splitter = core::Cast<Splitter>(static_cast<core::Object*>(built.Get()));
    ASSERT_NE(splitter, nullptr);
    EXPECT_TRUE(splitter->IsVertical());
    // The weights are read back with spaces in place of the comma, and the text holds only the two
    // given, although there are four panes.
    EXPECT_EQ(guitest::Str(splitter->GetWeights()), "2 1");
    // Panel, TabView, ColorPicker and ToastHost in the order of the markup, so the lookups below
    // use the indexes 1, 2 and 3.
    ASSERT_EQ(splitter->GetPaneCount(), 4u);
    TabView* view = core::Cast<TabView>(static_cast<core::Object*>(splitter->GetPane(1)));
    ASSERT_NE(view, nullptr);
    // The attribute is applied before the TabPage children exist, so this also proves that the
    // view holds an early selection until its pages arrive.
    EXPECT_EQ(view->GetTabBar()->GetSelectedIndex(), 2);
    EXPECT_EQ(view->GetTabBar()->GetCloseDisplayMode(), TabCloseDisplay::Hover);
    // The second name in the list reached the tab, so the text was split at the space.
    EXPECT_TRUE(view->GetTabBar()->GetTab(0)->HasClass("b"));
    EXPECT_FALSE(view->GetTabBar()->GetTab(1)->IsClosable());
    ColorPicker* picker = core::Cast<ColorPicker>(static_cast<core::Object*>(splitter->GetPane(2)));
    ASSERT_NE(picker, nullptr);
    // The last two digits are the alpha, and they have to survive both parsing and writing.
    EXPECT_EQ(guitest::Str(FormatHexColor(picker->GetColor(), true)), "#FF000080");
    ToastHost* host = core::Cast<ToastHost>(static_cast<core::Object*>(splitter->GetPane(3)));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetMaxShown(), 2);
}
